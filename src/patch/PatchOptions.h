#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// The records an option panel reports for its action. Each is stored as it is in a QVariant
// (QVariant::fromValue) in PatchConfig::optionValue and handed on as PatchContext::optionValue;
// the action map reads it back with PatchContext::optionAs<T>(). Equal records compare equal, so
// PatchConfig notifies only when a panel reports something new.
//
// The other actions' option values are plain kinds, not records:
//   SSDT-USBX                 SSDT::UsbxProperties, the ticked properties in table order (empty:
//                             none ticked); absent runs with no property at all
//   SSDT-XOSI                 QString, the osiStrings() key chosen; absent or "" detects it
//   SSDT-APIC, SSDT-DMAR,     QString, the path of the table file to read; absent or "" reads the
//   SSDT-FACP, Check-AOAC,    first loaded table of that signature (the view model presets the
//   Check-System-State        first four after every load)
//   SSDT-Bridge               QStringList, the PCI device paths entered, in order, no duplicates
//   SSDT-IMEI                 QString, "3A1C", "3A1E" or "" (detect); absent detects it too
// A value of another kind than the one listed fails the action before its generator starts.

// SSDT-PNLF: the backlight panel's choices.
struct PnlfOptions {
    // A UID of PNLFUIDs(); absent while none is chosen (the generator then picks by platform). A
    // preset's "extra" UID takes its place.
    std::optional<int> uid;
    // The integrated GPU's ACPI path as the user typed it; "" when none is entered (the generator
    // then looks for the GPU itself).
    QString igpuPath;
    // Whether the table also declares the backlight registers of the GPU.
    bool includeRegisters = false;

    bool operator==(const PnlfOptions &) const = default;
};

// SSDT-PCI-DISABLE: the PCI device disable panel's choices.
struct PciDisableOptions {
    // The device's ACPI path (as typed; "_SB.PCI0.PEG0.PEGP" or "\_SB.PCI0...").
    QString acpiPath;
    // How the device is switched off: "OFF", "PS3" or "IOName".
    QString disableMethod;
    // What the device is: "GPU", "NVMe" or "PCIe" (names the output table, picks the IOName).
    QString type;

    bool operator==(const PciDisableOptions &) const = default;
};

// SSDT-GPU-SPOOF: the GPU spoof panel's choices.
struct GpuSpoofOptions {
    // The GPU's ACPI path.
    QString acpiPath;
    // The PCI device id to report instead of the card's own (four hexadecimal digits, such as
    // "67DF", the device part of a PciData spoof id).
    QString deviceId;
    // The model name to report ("AMD Radeon RX 580").
    QString fakeModel;

    bool operator==(const GpuSpoofOptions &) const = default;
};

Q_DECLARE_METATYPE(PnlfOptions)
Q_DECLARE_METATYPE(PciDisableOptions)
Q_DECLARE_METATYPE(GpuSpoofOptions)
