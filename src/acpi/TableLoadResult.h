#pragma once

#include "acpi/TableStore.h"

#include <QStringList>

// What one DSDT::loadTable delivers: the records it stored and the tables it could not decompile.
struct TableLoadResult {
    TableStore records; // file name -> record, in the order the load named them; empty on failure
    QStringList failed; // file names of the tables whose listing was not produced
};
