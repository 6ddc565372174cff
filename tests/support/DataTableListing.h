#pragma once

#include <QString>
#include <QStringList>

// Reading a decompiled data table (APIC, DMAR, FACP listings of iasl).
namespace DataTableListing {

// The values of a field ("Processor ID") in every subtable of one type ("Processor Local APIC",
// the name in square brackets after "Subtable Type : "), in listing order.
QStringList fields(const QString &listing, const QString &subtable, const QString &field);

} // namespace DataTableListing
