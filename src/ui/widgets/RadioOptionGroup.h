#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class RadioOptionItem;

struct RadioOptionData {
    QString value;
    QString label;
};

enum class RadioGroupDirection {
    row,    // side by side
    column, // stacked
    wrap,   // flowing into lines
};

// A radio group on the selected value, one item per option. A choice reports the chosen value; a
// choice without a value is ignored. The group shows what it is given: the screen sets the new
// selection after each report (setSelected).
class RadioOptionGroup : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        QList<RadioOptionData> options;
        QString selected;
        std::function<void(const QString &)> onChanged;
        RadioGroupDirection direction = RadioGroupDirection::row;
        int spacing = 8;
        int runSpacing = 6;
        double itemScale = 0.8;
    };

    explicit RadioOptionGroup(Settings settings, QWidget *parent = nullptr);

    void setSelected(const QString &value);
    [[nodiscard]] QString selected() const { return _settings.selected; }
    [[nodiscard]] QList<RadioOptionItem *> items() const { return _items; }
    // The item labelled label, or null.
    [[nodiscard]] RadioOptionItem *item(const QString &label) const;

private:
    Settings _settings;
    QList<RadioOptionItem *> _items;
};
