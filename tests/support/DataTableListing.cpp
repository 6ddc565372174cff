/*
 * Reads iasl's text listing of a data table line by line and checks that an edit kept the Local
 * APIC entries' NMI coverage. The per-processor count reads each listing twice through fields(),
 * and the two counts are then compared by position, so an edit that reorders entries is compared
 * out of step.
 */
#include "support/DataTableListing.h"

#include <QList>

#include <algorithm>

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

namespace {

// For each Processor Local APIC entry, in order, how many Local APIC NMI entries name it (by its
// Processor ID, or FF for all processors).
QList<int> nmiEntriesPerProcessor(const QString &listing)
{
    const QStringList nmis = DataTableListing::fields(listing, u"Local APIC NMI"_s, u"Processor ID"_s);
    QList<int> counts;
    // Processor IDs are compared as the listing's text. An FF entry adds one to the count of each
    // processor.
    for (const QString &processor :
         DataTableListing::fields(listing, u"Processor Local APIC"_s, u"Processor ID"_s))
        counts << int(nmis.count(processor) + nmis.count(u"FF"_s));
    return counts;
}

} // namespace

QString DataTableListing::nmiCoverageProblem(const QString &before, const QString &after)
{
    const QList<int> was = nmiEntriesPerProcessor(before);
    const QList<int> is = nmiEntriesPerProcessor(after);
    if (was.size() != is.size())
        return u"the number of Local APIC entries changed"_s;
    for (qsizetype k = 0; k < was.size(); ++k) {
        // An entry that had 0 may now have 1, since max(0, 1) is 1; one that had 2 may have 1 or
        // 2, but not 0 or 3.
        if ((was.at(k) > 0 && is.at(k) == 0) || is.at(k) > std::max(was.at(k), 1))
            return u"Local APIC entry "_s + QString::number(k) + u" had "_s + QString::number(was.at(k)) +
                   u" NMI entries and has "_s + QString::number(is.at(k));
    }
    return {};
}
