#pragma once

#include <QString>
#include <QStringList>

// The one order in which the tables are walked: the leading name first (the part before the first
// "." equals `first`, case ignored), then natural order, where a run of digits counts as a number
// (SSDT-2.aml before SSDT-10.aml).
namespace NaturalOrder {

// True when `a` comes before `b`.
bool lessThan(const QString &a, const QString &b, const QString &first = QStringLiteral("DSDT"));

QStringList sortedNicely(QStringList names, const QString &first = QStringLiteral("DSDT"));

} // namespace NaturalOrder
