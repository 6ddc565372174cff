#pragma once

#include "patch/PatchOptions.h"
#include "ui/panels/OptionPanel.h"

#include <functional>

class PathTextField;
class RadioOptionGroup;

// The options of SSDT-PCI-DISABLE: the device's ACPI path, how it is switched off and what kind
// of device it is. Starts from its defaults and reports its whole value after its first frame and
// after every change; a path in no accepted form is reported as empty.
class PciDisable : public OptionPanel {
    Q_OBJECT
public:
    explicit PciDisable(std::function<void(const PciDisableOptions &)> onChanged, QWidget *parent = nullptr);

    [[nodiscard]] const PciDisableOptions &value() const { return _value; }
    [[nodiscard]] PathTextField *pathField() const { return _pathField; }
    [[nodiscard]] RadioOptionGroup *methods() const { return _methods; }
    [[nodiscard]] RadioOptionGroup *types() const { return _types; }

private:
    void _report();

    std::function<void(const PciDisableOptions &)> _onChanged;
    PciDisableOptions _value;
    PathTextField *_pathField = nullptr;
    RadioOptionGroup *_methods = nullptr;
    RadioOptionGroup *_types = nullptr;
};
