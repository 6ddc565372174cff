#pragma once

#include <QString>
#include <QStringList>

// Where one ACPI device sits on the PCI buses.
struct PciPathEntry {
    // "PciRoot(0x0)/Pci(0x1C,0x4)": the root's _UID, then device and function of each level.
    QString path;
    // The device's own _ADR, or that of an ancestor, does not fit PCI numbers (a part of 0x100 or
    // more, such as function 0xFFFF for all functions).
    bool adrOverflow = false;
    // The device's own ACPI path, only on a device whose own _ADR overflows.
    QStringList devOverflow;

    bool operator==(const PciPathEntry &) const = default;
};
