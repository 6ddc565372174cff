#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/TableStore.h"

// The table store: every ACPI table loaded in this run, with its namespace index and queries.
class DSDT {
public:
    DSDT(bool useLeagcyiAsl, bool useLocaliAsl);

    // ---- store and DSDT lookup --------------------------------------------------------
    TableStore tables;
    bool useLocaliAsl = true;

    // The first stored record whose signature is "DSDT", or null.
    [[nodiscard]] AcpiTableRecordPtr getTableWithSignature() const;
    [[nodiscard]] AcpiTableRecordPtr getDsdt() const { return getTableWithSignature(); }
};
