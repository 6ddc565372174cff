#pragma once

#include "efi/TableDeclarations.h"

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
// An older table of the program's (supersedable) that creates nothing the enabled new tables do
// not create too (and runs no code of its own while it loads) is superseded by them. Every other
// table of the EFI stays as it is, and each new table that creates one of its objects (or, for a
// data table, is of its kind) is added disabled. So is a new table that creates an object the
// firmware still declares once the configuration's renames and drops (with the new ones) are
// applied, or that names an object of the firmware they take away. A new table that is disabled
// supersedes nothing. A new table that is pinned stays enabled whatever it meets (the user has it
// on already); what it meets is still told.
class MergeConflicts {
public:
    // One table the boot loader would load: from the user's EFI, or from the results.
    struct Table {
        QString name;
        // Absent: the table could not be read; it is taken as it is, beside everything.
        std::optional<TableDeclarations> declarations;
        // A table of the EFI that may go for new ones: an older one of the program's.
        bool supersedable = true;
        // New tables: kept enabled whatever they meet (the configuration has them on already).
        bool pinned = false;
        // New tables: not loaded at all (the configuration has them off, or they were decided off).
        bool off = false;
        // A data table (APIC, DMAR, ...): its signature. It creates no object; two of one kind meet.
        QString dataSignature;
    };
    // The firmware's objects as it is and as the boot loader hands it on under the configuration.
    struct Firmware {
        QSet<QString> before;
        QSet<QString> after;
    };

    // A new table and a user table that create the same objects (or are data tables of one kind:
    // shared then holds the signature and sameDataTable is set).
    struct Overlap {
        int newTable = 0;
        int userTable = 0;
        QStringList shared;
        bool sameDataTable = false;
    };
    // A new table that creates objects the firmware declares as the boot loader hands it on.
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
        QList<int> disabled;                 // new tables, in their order (never a pinned one)
        QList<Overlap> overlaps;
        QList<Collision> collisions;
        QList<Broken> broken;
    };

    [[nodiscard]] static Decision decide(const QList<Table> &userTables, const QList<Table> &newTables,
                                         const std::optional<Firmware> &firmware);

    // Objects no table declares: the root and the names the ACPI interpreter makes itself.
    [[nodiscard]] static bool isPredefined(const QString &key);
};
