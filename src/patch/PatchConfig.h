#pragma once

#include <QObject>
#include <QVariant>

// One action's binding to its option panel: whether the panel is shown and the value the panel
// last reported (or the table path the view model presets). Each is observable through its
// changed signal, which fires only when a value differs from the one held: flags and texts compare
// by value, and so does a record kind with operator==; a record kind without one notifies on every
// set.
class PatchConfig : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool panelVisible READ panelVisible WRITE setPanelVisible NOTIFY panelVisibleChanged)
    Q_PROPERTY(QVariant optionValue READ optionValue WRITE setOptionValue NOTIFY optionValueChanged)
public:
    explicit PatchConfig(QObject *parent = nullptr);

    [[nodiscard]] bool panelVisible() const { return _panelVisible; }
    void setPanelVisible(bool visible);

    // Unset (invalid) until a panel or the view model sets it; the kinds are PatchContext's.
    [[nodiscard]] QVariant optionValue() const { return _optionValue; }
    void setOptionValue(const QVariant &value);
    void clearOptionValue() { setOptionValue(QVariant()); }

signals:
    void panelVisibleChanged(bool visible);
    void optionValueChanged(const QVariant &value);

private:
    bool _panelVisible = false;
    QVariant _optionValue;
};
