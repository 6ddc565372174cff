#pragma once

#include "acpi/DSDT.h"
#include "core/AcpiConfig.h"

#include <QString>
#include <QStringList>

#include <memory>

// The patch engine: table-set loading, namespace queries, output of generated tables and
// their boot-loader snippets, and one generator per kind of table. Runs on the engine's
// worker thread, one operation at a time.
class SSDT {
public:
    explicit SSDT(const AcpiConfig &config = AcpiConfig());
    ~SSDT();
    SSDT(const SSDT &) = delete;
    SSDT &operator=(const SSDT &) = delete;

    // ---- engine object -----------------------------------------------------------------
    AcpiConfig config;
    QString outputFolder = QStringLiteral("Results");
    std::unique_ptr<DSDT> dsdt;

    // ---- natural ordering of table names ------------------------------------------------

    // ---- table-set loading, dump, writing and compiling ---------------------------------

    // ---- patch snippets (patches_OC.plist / patches_Clover.plist) -----------------------

    // ---- PCI device paths, device inventory, system checks ------------------------------

    // ---- generator frame -------------------------------------------------------------------

    // ---- generators, one group per table ------------------------------------------------
};
