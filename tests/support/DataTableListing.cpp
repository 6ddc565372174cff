#include "support/DataTableListing.h"

using namespace Qt::StringLiterals;

QStringList DataTableListing::fields(const QString &listing, const QString &subtable, const QString &field)
{
    QStringList values;
    bool inside = false;
    for (const QString &line : listing.split(u'\n')) {
        if (line.contains(u"Subtable Type : "_s))
            inside = line.contains(u'[' + subtable + u']');
        else if (inside && line.contains(field + u" : "_s))
            values << line.section(u" : "_s, 1).trimmed();
    }
    return values;
}
