#include "acpi/DSDT.h"

using namespace Qt::StringLiterals;

DSDT::DSDT(bool useLeagcyiAsl, bool useLocaliAsl_) : useLocaliAsl(useLocaliAsl_)
{
    Q_UNUSED(useLeagcyiAsl);
}

AcpiTableRecordPtr DSDT::getTableWithSignature() const
{
    for (const AcpiTableRecordPtr &record : tables) {
        if (record && record->signature == u"DSDT"_s)
            return record;
    }
    return nullptr;
}
