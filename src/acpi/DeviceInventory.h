#pragma once

#include <QString>
#include <QStringList>

// What a device declares directly in its block (children's blocks and nested blocks skipped).
struct DeviceInventory {
    bool valid = false; // the device's block was found
    QString device;     // the path asked for
    QStringList names;  // Name lines, trimmed
    // Each method as one text: its lines to its closing brace, each followed by "\n", trimmed.
    QStringList methods;
    QStringList operationRegions; // OperationRegion lines, trimmed
    QStringList fields;           // each Field as one text, built like a method
    QStringList devices;          // child Device lines, trimmed

    bool operator==(const DeviceInventory &) const = default;
};
