/*
 * Settles which new tables load and which older user tables they replace, by repeating rounds
 * until one disables nothing. Each round collects what the enabled new tables create, finds the
 * user tables this fully covers, then checks the remaining new tables against the kept user tables
 * and the firmware. Disabling a table shrinks what is provided, which can bring a superseded user
 * table back and cause new conflicts, so everything derived is computed afresh. Only the enabled
 * flags, the gathered reasons and the set of reported pinned tables carry over between rounds.
 */
#include "patch/MergeConflicts.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What a table creates whenever it loads.
QStringList created(const TableDeclarations &table)
{
    QStringList all = table.objects;
    for (const QString &path : table.otherObjects) {
        if (!all.contains(path))
            all << path;
    }
    return all;
}

// Keeps the order of `ours`, so a reported overlap lists the objects as the new table has them.
QStringList sharedOf(const QStringList &ours, const QSet<QString> &theirs)
{
    QStringList shared;
    for (const QString &path : ours) {
        if (theirs.contains(path))
            shared << path;
    }
    return shared;
}

QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// The longest path that `reference` starts with (itself included) in `objects`, or "".
QString longestKnown(const QString &reference, const QSet<QString> &objects)
{
    // Tries the full path first and drops the last segment after each miss. If `objects` holds
    // \_SB.PCI0 but nothing below it, \_SB.PCI0.LPCB.EC0 gives \_SB.PCI0 on the third try.
    QStringList segments = TableDeclarations::segments(reference);
    while (!segments.isEmpty()) {
        const QString path = TableDeclarations::key(segments.join(u'.'));
        if (objects.contains(path))
            return path;
        segments.removeLast();
    }
    return QString();
}

} // namespace

// Matches the whole key only: \_SB is predefined, \_SB.PCI0 is not. decide() relies on it so that
// a reference whose nearest known ancestor is such a name does not count as broken.
bool MergeConflicts::isPredefined(const QString &key)
{
    static const QSet<QString> names{u"\\"_s,    u"\\_SB"_s,  u"\\_GPE"_s, u"\\_PR"_s,
                                     u"\\_TZ"_s, u"\\_SI"_s,  u"\\_GL"_s,  u"\\_OSI"_s,
                                     u"\\_OS"_s, u"\\_REV"_s, u"\\_DLM"_s};
    return names.contains(key);
}

MergeConflicts::Decision MergeConflicts::decide(const QList<Table> &userTables, const QList<Table> &newTables,
                                                const std::optional<Firmware> &firmware)
{
    QList<bool> enabled;
    for (const Table &table : newTables)
        enabled << (table.declarations.has_value() && !table.off);
    // Why each table was disabled, gathered over the rounds: the tables one round disables leave
    // the others fewer tables to be superseded by, never more, so a reason once found stays.
    QList<Overlap> overlaps;
    QList<Collision> collisions;
    QList<Broken> broken;
    // Pinned tables whose conflicts have been gathered.
    QSet<int> reported;

    // Ends after at most newTables.size() + 1 rounds, since each repeat needs a newly disabled
    // table and none is enabled again. Example: a user table creates A and B, new table 0 creates
    // A, and new table 1 creates B, which the firmware also declares. Round one supersedes the
    // user table but disables 1; round two keeps the user table, as B is no longer provided, and
    // disables 0 for sharing A; round three changes nothing and returns.
    for (;;) {
        Decision decision;
        // What the enabled new tables create between them.
        QSet<QString> provided;
        // Kept apart from `provided` because a user table needs a match among these objects before
        // it can be superseded, while its full coverage is tested against everything().
        QSet<QString> providedObjects;
        for (int n = 0; n < newTables.size(); ++n) {
            if (!enabled.at(n))
                continue;
            for (const QString &path : newTables.at(n).declarations->everything())
                provided.insert(path);
            for (const QString &path : newTables.at(n).declarations->objects)
                providedObjects.insert(path);
        }

        QList<bool> superseded(userTables.size(), false);
        for (int u = 0; u < userTables.size(); ++u) {
            const Table &user = userTables.at(u);
            if (!user.supersedable || !user.declarations || user.declarations->runsCodeWhenLoaded)
                continue;
            const QStringList all = user.declarations->everything();
            // Coverage alone is not enough: all_of is true for an empty list, so a table that
            // declares nothing would otherwise be superseded. The match also guarantees that
            // supersededBy gets at least one new table below.
            const bool meets =
                std::any_of(user.declarations->objects.cbegin(), user.declarations->objects.cend(),
                            [&](const QString &path) { return providedObjects.contains(path); });
            if (!meets || !std::all_of(all.cbegin(), all.cend(),
                                       [&](const QString &path) { return provided.contains(path); }))
                continue;
            superseded[u] = true;
            decision.superseded << u;
            const QSet<QString> theirs = setOf(user.declarations->objects);
            for (int n = 0; n < newTables.size(); ++n) {
                if (enabled.at(n) && !sharedOf(newTables.at(n).declarations->objects, theirs).isEmpty())
                    decision.supersededBy[u] << n;
            }
        }

        // What stays loaded beside the new tables: the firmware under the configuration and the
        // user's tables that are kept.
        QSet<QString> present = firmware ? firmware->after : QSet<QString>();
        for (int u = 0; u < userTables.size(); ++u) {
            if (!superseded.at(u) && userTables.at(u).declarations) {
                for (const QString &path : userTables.at(u).declarations->everything())
                    present.insert(path);
            }
        }
        // A firmware object that was taken away but is created again by an enabled new table, even
        // the referring one, does not make a reference broken.
        present += provided;

        bool changed = false;
        for (int n = 0; n < newTables.size(); ++n) {
            // Skipping disabled and already reported tables keeps their reasons from being
            // gathered again in later rounds.
            if (!enabled.at(n) || reported.contains(n))
                continue;
            const Table &newTable = newTables.at(n);
            const TableDeclarations &table = *newTable.declarations;
            const QStringList ours = created(table);
            bool disable = false;
            for (int u = 0; u < userTables.size(); ++u) {
                if (superseded.at(u) || !userTables.at(u).declarations)
                    continue;
                const Table &user = userTables.at(u);
                // Data tables create no objects, so sharedOf() could not detect two of one kind;
                // the signatures are compared instead.
                if (!newTable.dataSignature.isEmpty() && newTable.dataSignature == user.dataSignature) {
                    overlaps << Overlap{n, u, {newTable.dataSignature}, true};
                    disable = true;
                }
                const QStringList shared = sharedOf(ours, setOf(created(*user.declarations)));
                if (!shared.isEmpty()) {
                    overlaps << Overlap{n, u, shared};
                    disable = true;
                }
            }
            if (firmware) {
                // Whatever the firmware still declares at boot is declared twice.
                QStringList twice;
                for (const QString &path : ours) {
                    if (firmware->after.contains(path))
                        twice << path;
                }
                if (!twice.isEmpty()) {
                    collisions << Collision{n, twice};
                    disable = true;
                }
                for (const QString &reference : table.references) {
                    // Only what the firmware had before can be missing. If `before` holds
                    // \_SB.PCI0.EC0 and `after` has EC in its place, a reference to \_SB.PCI0.EC0
                    // is broken unless a loaded table creates that path; a reference with no known
                    // ancestor is passed over.
                    const QString known = longestKnown(reference, firmware->before);
                    if (known.isEmpty() || isPredefined(known) || present.contains(known))
                        continue;
                    broken << Broken{n, reference, known};
                    disable = true;
                }
            }
            if (!disable)
                continue;
            if (newTable.pinned) {
                // Told once; it stays, and what it provides stays provided.
                reported.insert(n);
                continue;
            }
            // `provided` and `present` still include this table for the rest of the round, so the
            // tables after it are judged on the same state; the next round recomputes both.
            enabled[n] = false;
            changed = true;
        }
        if (changed)
            continue;
        for (int n = 0; n < newTables.size(); ++n) {
            // Leaves out tables that were off or unreadable from the start, so the list holds only
            // those these rounds disabled.
            if (!enabled.at(n) && newTables.at(n).declarations && !newTables.at(n).off)
                decision.disabled << n;
        }
        decision.overlaps = overlaps;
        decision.collisions = collisions;
        decision.broken = broken;
        return decision;
    }
}
