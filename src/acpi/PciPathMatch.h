#pragma once

#include "acpi/PciPathEntry.h"

#include <QString>

// A device whose PCI path is a prefix of the path asked for.
struct PciPathMatch {
    QString acpiPath;   // the device's ACPI path, a key of the PCI path map
    PciPathEntry entry; // its entry
    bool exact = false; // its path equals the path asked for, case ignored
    int pathLength = 0; // length of its path text: the longest is the deepest known device

    bool operator==(const PciPathMatch &) const = default;
};
