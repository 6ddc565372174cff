#pragma once

#include <QWidget>

#include <functional>

class ToggleSwitch;

// A ToggleSwitch (40 x 20, primary when on) with a tooltip. It keeps its own position once shown,
// whatever value its screen gives later.
class TipSwitch : public QWidget {
    Q_OBJECT
public:
    TipSwitch(bool value, const QString &label, const QString &tooltip, std::function<void(bool)> onChanged,
              QWidget *parent = nullptr);

    [[nodiscard]] bool checked() const { return _checked; }
    // Ignored: the switch keeps its position.
    void setValue(bool value);
    [[nodiscard]] ToggleSwitch *toggle() const { return _switch; }

private:
    bool _checked;
    std::function<void(bool)> _onChanged;
    ToggleSwitch *_switch = nullptr;
};
