/*
 * Builds merge causes and answers two lookups on a finished plan: a table by its snippet name, and
 * a comment with table names as they go into the EFI.
 */
#include "patch/MergePlan.h"

using namespace Qt::StringLiterals;

MergeCause MergeCause::of(Kind kind, const QString &other, const QStringList &objects,
                          const QStringList &entries)
{
    MergeCause cause;
    cause.kind = kind;
    cause.other = other;
    cause.objects = objects;
    cause.entries = entries;
    return cause;
}

const PlannedTable *MergePlan::table(const QString &named) const
{
    for (const PlannedTable &planned : tables) {
        if (planned.snippetName == named)
            return &planned;
    }
    return nullptr;
}

QString MergePlan::asWritten(const QString &comment) const
{
    QString written = comment;
    for (const PlannedTable &planned : tables) {
        // Tables that keep their snippet name need no rewriting.
        if (planned.name != planned.snippetName && written.contains(u"requires "_s + planned.snippetName))
            written.replace(u"requires "_s + planned.snippetName, u"requires "_s + planned.name);
    }
    return written;
}
