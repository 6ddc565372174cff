#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CustomTextField;

// The kinds of path a PathTextField takes.
enum class PathType {
    acpi, // \_SB.PCI0.GFX0
    pci,  // PciRoot(0x0)/Pci(0x1,0x0) or PCIROOT(0)#PCI(0100), optionally a blank and a device name
};

// A text field for one ACPI path or one PCI device path. Chinese ideographs are dropped as they
// are typed; a path in no accepted form shows the kind's error under the field and is reported as
// the empty text. After its first frame it reports its initial text once, as given.
class PathTextField : public QWidget {
    Q_OBJECT
public:
    // The extra value is always none here; the callback takes it for the panels that share it.
    using Callback = std::function<void(const QString &text, const std::optional<QString> &extra)>;

    // The field grows with its text between minWidth and maxWidth.
    PathTextField(PathType type, Callback onChanged, const QString &initialText = {},
                  const std::optional<QString> &hint = std::nullopt, int minWidth = 200, int maxWidth = 600,
                  QWidget *parent = nullptr);

    [[nodiscard]] static QString defaultHint(PathType type);
    [[nodiscard]] static QString errorText(PathType type);
    // Empty, or a path of that kind.
    [[nodiscard]] static bool isValid(PathType type, const QString &text);

    [[nodiscard]] CustomTextField *field() const { return _field; }
    [[nodiscard]] QString text() const;

private:
    CustomTextField *_field = nullptr;
};
