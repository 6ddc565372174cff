#pragma once

#include "ui/panels/OptionPanel.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class SmartCheckBoxList;

// The options of SSDT-IMEI: which Intel ME device id to present, one of three choices or none.
// Reports the chosen id (none while nothing is ticked) after its first frame and after every tick.
class IMEIPatchOptions : public OptionPanel {
    Q_OBJECT
public:
    explicit IMEIPatchOptions(std::function<void(const std::optional<QString> &)> onChanged,
                              QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &selected() const { return _selected; }
    [[nodiscard]] SmartCheckBoxList *choices() const { return _choices; }

private:
    // Label -> device id, in the order shown.
    [[nodiscard]] static const QList<std::pair<QString, QString>> &_titleToValue();

    void _report();

    std::function<void(const std::optional<QString> &)> _onChanged;
    std::optional<QString> _selected;
    SmartCheckBoxList *_choices = nullptr;
};
