#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QString>

// A firmware device named PNLF and the table that declares it.
struct PnlfDeviceMatch {
    NamespaceEntry path;
    AcpiTableRecordPtr table;
    QString tableName; // the record's file name in the store
};
