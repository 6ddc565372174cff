#pragma once

#include "ui/panels/OptionPanel.h"
#include "ui/widgets/CustomDropdownButton.h"

#include <QList>

#include <functional>
#include <optional>

// The options of SSDT-XOSI: the Windows version the table answers _OSI for, or none to detect it
// from the DSDT. Reports the chosen osiStrings() key after its first frame and after every choice.
class XOSIPatchOptions : public OptionPanel {
    Q_OBJECT
public:
    explicit XOSIPatchOptions(std::function<void(const std::optional<QString> &)> onChanged,
                              QWidget *parent = nullptr);

    // One option per osiStrings() key, the newest version first.
    [[nodiscard]] static QList<DropdownOption> versionOptions();
    [[nodiscard]] const std::optional<QString> &selected() const { return _selected; }
    [[nodiscard]] CustomDropdownButton *dropdown() const { return _dropdown; }

private:
    void _report();

    std::function<void(const std::optional<QString> &)> _onChanged;
    std::optional<QString> _selected;
    CustomDropdownButton *_dropdown = nullptr;
};
