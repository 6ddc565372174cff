#pragma once

#include <QString>
#include <QStringList>

// Reading a decompiled data table (APIC, DMAR, FACP listings of iasl).
namespace DataTableListing {

// The values of a field ("Processor ID") in every subtable of one type ("Processor Local APIC",
// the name in square brackets after "Subtable Type : "), in listing order.
QStringList fields(const QString &listing, const QString &subtable, const QString &field);

// What is wrong with the Local APIC NMI entries of an APIC listing edited from `before` ("" when
// nothing): each Processor Local APIC entry that an NMI entry named (by its Processor ID, or FF for
// all) must still be named, and none by more entries than before (one where it had none).
QString nmiCoverageProblem(const QString &before, const QString &after);

} // namespace DataTableListing
