#pragma once

#include "patch/PatchOptions.h"
#include "ui/panels/OptionPanel.h"
#include "ui/widgets/CustomDropdownButton.h"

#include <QString>

#include <functional>
#include <optional>

class CustomTextField;
class PathTextField;

// The options of SSDT-GPU-SPOOF: the graphics device's ACPI path, the device id it is to report
// and an optional model name; the drop-down of known cards fills both. Starts from its defaults
// and reports its whole value after its first frame and after every change. A field in error
// (a path in no accepted form, an id that is not four hexadecimal digits, a model name an ASL
// string cannot hold) shows its error and is reported as empty, so it never reaches the generator.
class GpuSpoof : public OptionPanel {
    Q_OBJECT
public:
    explicit GpuSpoof(std::function<void(const GpuSpoofOptions &)> onChanged, QWidget *parent = nullptr);

    // The drop-down's options: the cards of the table from its last row to its first.
    [[nodiscard]] static QList<DropdownOption> cardOptions();
    // Four hexadecimal digits or nothing.
    [[nodiscard]] static bool isValidDeviceId(const QString &text);
    // Printable ASCII without a double quote (the name goes into an ASL string as it is).
    [[nodiscard]] static bool isValidModel(const QString &text);

    [[nodiscard]] GpuSpoofOptions value() const;
    [[nodiscard]] PathTextField *pathField() const { return _pathField; }
    [[nodiscard]] CustomTextField *deviceIdField() const { return _deviceId; }
    [[nodiscard]] CustomTextField *modelField() const { return _model; }
    [[nodiscard]] CustomDropdownButton *dropdown() const { return _dropdown; }

private:
    void _onCardChosen(const std::optional<QString> &value);
    void _keepCardWhole();
    void _report();

    std::function<void(const GpuSpoofOptions &)> _onChanged;
    QString _acpiPath;
    QString _shownCard;
    PathTextField *_pathField = nullptr;
    CustomDropdownButton *_dropdown = nullptr;
    CustomTextField *_deviceId = nullptr;
    CustomTextField *_model = nullptr;
};
