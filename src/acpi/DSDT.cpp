#include "acpi/DSDT.h"

using namespace Qt::StringLiterals;

DSDT::DSDT(bool useLeagcyiAsl, bool useLocaliAsl_) : useLocaliAsl(useLocaliAsl_)
{
    // Last, as it runs the first check of the tools.
    tool = std::make_unique<ACPITool>(useLeagcyiAsl, useLocaliAsl_);
}

AcpiTableRecordPtr DSDT::getTableWithSignature() const
{
    for (const AcpiTableRecordPtr &record : tables) {
        if (record && record->signature == u"DSDT"_s)
            return record;
    }
    return nullptr;
}
