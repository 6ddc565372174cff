#pragma once

#include "acpi/AcpiTableRecord.h"
#include "battery/AslDeclarations.h"

#include <QList>
#include <QString>

#include <optional>

// What one device block (or the Scope blocks named like a device) declares, as the scanner found it.
struct BatteryDeviceInventory {
    // A device inventory: false when the block was not found or the device's _STA only returns
    // zero. A Scope-block inventory: true when at least one block was found.
    bool valid = false;
    QString path;
    QString name; // last path segment (for Scope blocks: the name searched for)
    QList<AslNameDecl> names;
    QList<AslMethodDecl> methods;
    QList<AslRegionDecl> operationRegions;
    QList<AslFieldBlock> scopeFields;
    QList<AslMutexDecl> mutexs;
    // Only for a device whose block was found: it declares a SystemMemory OperationRegion.
    std::optional<bool> usesSystemMemory;
    AcpiTableRecordPtr table; // only for a valid Scope-block inventory: the table searched
};

// A battery (PNP0C0A) with _STA, _BST and _BIF or _BIX. It has no region or field lists.
struct BatteryDevice {
    bool valid = true;
    QString name; // last path segment
    QString path;
    QList<AslNameDecl> names;
    QList<AslMethodDecl> methods;
    QList<AslMutexDecl> mutexs;
    bool usesSystemMemory = false;
    QString scope;            // the path without its last segment
    AcpiTableRecordPtr table; // the table that declares the device
};

// An embedded controller (PNP0C09) whose _STA does not only return zero, with everything its
// Scope blocks in all loaded tables add to it.
struct EcDevice {
    bool valid = true;
    QString name;
    QString path;
    QList<AslNameDecl> names;
    QList<AslRegionDecl> operationRegions;
    QList<AslFieldBlock> scopeFields;
    QList<AslMethodDecl> methods;
    QList<AslMutexDecl> mutexs;
    QString scope;            // the path without its last segment
    AcpiTableRecordPtr table; // the table that declares the device
};
