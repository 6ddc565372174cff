/*
 * Forwards name sorting to NaturalOrder, passing the preferred first name along.
 */
#include "generators/SSDT.h"

#include "acpi/NaturalOrder.h"

QStringList SSDT::sortedNicely(const QStringList &names, const QString &first)
{
    return NaturalOrder::sortedNicely(names, first);
}
