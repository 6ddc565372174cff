#pragma once

#include <QString>

// A device found by its _ADR value.
struct AdrDevice {
    QString parentPath; // ACPI path of the device's parent
    QString devicePath; // the device's ACPI path
    QString tableName;  // file name of the table that declares it (its key in the store)

    bool operator==(const AdrDevice &) const = default;
};
