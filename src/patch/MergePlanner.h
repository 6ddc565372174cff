#pragma once

#include "acpi/PlistDict.h"
#include "core/AcpiConfig.h"
#include "efi/EfiBoundary.h"
#include "patch/MergePlan.h"
#include "efi/TableOwnership.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DSDT;

// The decisions of a merge, made from the two documents as read and the folders as they are,
// before either document changes: where each new table goes and whether it loads, which tables of
// the EFI stay (all but older ones of the program's that the new ones cover), which renames and
// drops are the user's already. Nothing is written; what was looked at is noted so that the writer
// can tell whether it is still so.
//
// The user's things are kept as they are: a table of the EFI the program did not make (see
// TableOwnership) is never replaced, superseded or switched off; a new table whose file name one
// holds goes in under a name of its own. An entry the configuration has (a table's, a rename's, a
// drop's) stays as written, on or off. A new table goes in off when it would declare what a table
// of the EFI or the firmware (as the boot loader hands it on) declares, names what the
// configuration takes away, repeats a fix Clover makes itself, or needs a rename or drop the user
// has switched off.
class MergePlanner {
public:
    struct Input {
        PlistType type = PlistType::unknown;
        const PlistDict *config = nullptr; // the configuration as read
        const PlistArray *snippetTables = nullptr;
        const PlistArray *snippetRenames = nullptr;
        const PlistArray *snippetDrops = nullptr;
        // The snippet's tables' comments, by name (Clover's snippet has none: the OpenCore one of the
        // same results folder tells).
        QHash<QString, QString> tableComments;
        QString configPath;
        QString resultsFolder;
        bool sortedOrderMissing = false; // Clover: the configuration has no SortedOrder
        bool inPlace = false;            // the tables are copied into the EFI
        // The firmware the results were made from (its loaded tables), or none.
        const DSDT *machine = nullptr;
    };

    // A link met on the merge's way that leads out of the folder: the merge refuses.
    struct Refusal {
        QString what; // the kind of path, in words ("ACPI 目录", "表 SSDT-X.aml"...)
        EfiBoundary::Link link;
    };

    struct Result {
        QList<PlannedTable> tables;    // in the snippet's order
        QList<PlannedUserTable> users; // the tables the configuration loads, in its order
        QList<PlannedEntry> renames;   // in the snippet's order
        QList<PlannedEntry> drops;
        QList<Refusal> refusals;
        QList<MergeObservation> observed;
        QString tableFolder;
        bool tableFolderExists = false;
        TableOwnership ownership; // the record as found
    };

    // Every decision; reads the folders and the tables (the loader's decompile) and writes nothing.
    [[nodiscard]] static Result decide(const Input &input);

    // What one path holds now (a link is not followed), for the writer's check that nothing changed.
    [[nodiscard]] static MergeObservation observe(const QString &path);
};
