/*
 * Collects the tables the folder marks as the program's, then the renames whose comments name one
 * of them, for the two lookups to answer from.
 */
#include "efi/ProgramEntries.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

ProgramEntries ProgramEntries::of(const EfiConfig &config, const EfiFolder &folder)
{
    ProgramEntries found;
    for (const EfiFolder::File &file : folder.files) {
        if (file.ours)
            found.tables << file.name;
    }
    // Without such a table no rename counts, whatever its comment says.
    if (found.tables.isEmpty())
        return found;
    for (const PatchEntry &patch : config.patches) {
        const QString &comment = patch.ref.comment;
        const bool forOurs =
            std::any_of(found.tables.cbegin(), found.tables.cend(), [&](const QString &table) {
                // The text may stand anywhere in the comment, in either case. Only the file name
                // is sought: "Sub/SSDT-X.aml" is met by "requires SSDT-X.aml".
                return comment.contains(u"requires "_s + QFileInfo(table).fileName(), Qt::CaseInsensitive);
            });
        if (forOurs)
            found.renames << patch.ref;
    }
    return found;
}

bool ProgramEntries::holdsTable(const QString &name) const
{
    return std::any_of(tables.cbegin(), tables.cend(),
                       [&](const QString &table) { return table.compare(name, Qt::CaseInsensitive) == 0; });
}

bool ProgramEntries::holdsRename(const EntryRef &ref) const
{
    return std::any_of(renames.cbegin(), renames.cend(),
                       [&](const EntryRef &rename) { return rename.samePlace(ref); });
}
