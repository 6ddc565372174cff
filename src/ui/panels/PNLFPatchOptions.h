#pragma once

#include "patch/PatchOptions.h"
#include "ui/panels/OptionPanel.h"
#include "ui/widgets/CustomDropdownButton.h"

#include <QList>

#include <functional>

class CustomTextField;
class PathTextField;
class TipSwitch;

// The options of SSDT-PNLF: the backlight UID (typed, or chosen from the known ones), the
// integrated GPU's ACPI path and whether to add the GPU's backlight registers. Reports all three
// after its first frame and after every change; a path in no accepted form is reported as empty.
class PNLFPatchOptions : public OptionPanel {
    Q_OBJECT
public:
    explicit PNLFPatchOptions(std::function<void(const PnlfOptions &)> onChanged, QWidget *parent = nullptr);

    // One option per PNLFUIDs() row: value the UID, label "UID: 14  |  <platform>".
    [[nodiscard]] static QList<DropdownOption> uidOptions();
    // Empty, or a decimal integer from 0 to 999.
    [[nodiscard]] static bool isValidUid(const QString &text);

    [[nodiscard]] const PnlfOptions &value() const { return _value; }
    [[nodiscard]] PathTextField *pathField() const { return _pathField; }
    [[nodiscard]] CustomTextField *uidField() const { return _uidField; }
    [[nodiscard]] CustomDropdownButton *dropdown() const { return _dropdown; }
    [[nodiscard]] TipSwitch *registers() const { return _registers; }

private:
    void _showUidInDropdown();
    void _report();

    std::function<void(const PnlfOptions &)> _onChanged;
    PnlfOptions _value;
    PathTextField *_pathField = nullptr;
    CustomTextField *_uidField = nullptr;
    CustomDropdownButton *_dropdown = nullptr;
    TipSwitch *_registers = nullptr;
};
