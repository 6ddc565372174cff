#pragma once

#include "patch/TableDeclarations.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Which tables may load together after a merge, so that no object is declared twice at boot and
// no new table names what the user's configuration takes away. A pure decision on what the tables
// declare; the merge reads them and acts on the answer.
//
// A user table that creates nothing the enabled new tables do not create too (and runs no code of
// its own while it loads) is superseded by them: it goes, as one of the same name would. A user
// table that creates more stays as the user has it, and each new table that creates one of its
// objects is added disabled. So is a new table that creates an object the configuration's own
// renames bring into the firmware, or that names an object of the firmware those renames or
// drops take away. A new table that is disabled supersedes nothing.
class MergeConflicts {
public:
    // One table the boot loader would load: from the user's EFI, or from the results.
    struct Table {
        QString name;
        // Absent: the table could not be read; it is taken as it is, beside everything.
        std::optional<TableDeclarations> declarations;
        // A user table that may go for new ones (not the DSDT of an EFI that brings its own).
        bool supersedable = true;
    };
    // The firmware's objects as it is and as the boot loader hands it on under the configuration.
    struct Firmware {
        QSet<QString> before;
        QSet<QString> after;
    };

    // A new table and a user table that create the same objects.
    struct Overlap {
        int newTable = 0;
        int userTable = 0;
        QStringList shared;
    };
    // A new table that creates objects only the configuration brings into the firmware.
    struct Collision {
        int newTable = 0;
        QStringList objects;
    };
    // A new table that names `reference`, of which the firmware's `missing` (the object itself or
    // one it lies in) is gone under the configuration.
    struct Broken {
        int newTable = 0;
        QString reference;
        QString missing;
    };
    struct Decision {
        QList<int> superseded;               // user tables, in their order
        QHash<int, QList<int>> supersededBy; // a superseded user table -> the new tables that take over
        QList<int> disabled;                 // new tables, in their order
        QList<Overlap> overlaps;
        QList<Collision> collisions;
        QList<Broken> broken;
    };

    [[nodiscard]] static Decision decide(const QList<Table> &userTables, const QList<Table> &newTables,
                                         const std::optional<Firmware> &firmware);

    // Objects no table declares: the root and the names the ACPI interpreter makes itself.
    [[nodiscard]] static bool isPredefined(const QString &key);
};
