#pragma once

#include "generators/SSDT.h"
#include "ui/panels/OptionPanel.h"

#include <functional>

class SmartCheckBoxList;

// The options of SSDT-USBX: which of the four USB power properties go into the table, in the
// order they were ticked (the order the table writes them). All four at first; reports the ticked
// properties after its first frame and after every tick.
class USBXPatchOptions : public OptionPanel {
    Q_OBJECT
public:
    explicit USBXPatchOptions(std::function<void(const SSDT::UsbxProperties &)> onChanged,
                              QWidget *parent = nullptr);

    // "kUSBSleepPowerSupply: 0x13EC"
    [[nodiscard]] static QString label(const std::pair<QString, QString> &property);
    [[nodiscard]] const SSDT::UsbxProperties &current() const { return _current; }
    [[nodiscard]] SmartCheckBoxList *choices() const { return _choices; }

private:
    void _report();

    std::function<void(const SSDT::UsbxProperties &)> _onChanged;
    SSDT::UsbxProperties _current;
    SmartCheckBoxList *_choices = nullptr;
};
