#pragma once

#include "acpi/PlistDict.h"
#include "core/AcpiConfig.h"
#include "efi/ResultsOrigin.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Why the merge does what it does with a table: data, worded where the user reads it (MergeSummary).
struct MergeCause {
    enum class Kind {
        sharesObjects,    // it and `other`, a table of the EFI, both declare `objects`
        sameDataTable,    // it and `other` are both data tables of kind objects.first() (APIC, DMAR...)
        firmwareDeclares, // the firmware still declares `objects` at boot; `entries`: the renames that
                          // bring them in (none: the firmware's own objects)
        referenceGone,    // it names objects.first() (objects.at(1): the reference as written), which
                          // `removal` takes away: `entries` names the renames or drops
        cloverFix,        // Clover itself makes the same fix: `entries` are the configuration's keys
        renameOff,        // a rename it needs is in the configuration as the user's own entry, off:
                          // `entries` are the user's comments
        dropOff,          // the same for a drop of the table it replaces
    };
    enum class Removal { rename, drop, efiDsdt, unknown };

    Kind kind = Kind::sharesObjects;
    QString other;
    QStringList objects;
    QStringList entries;
    Removal removal = Removal::unknown;
    // referenceGone by a rename of a name: the firmware's name the table was made with ("EC0"), and
    // the one the rename gives it at boot ("EC"; "" when the rename's bytes do not tell).
    QString firmwareName;
    QString bootName;

    // A cause of this kind with the fields most kinds carry.
    [[nodiscard]] static MergeCause of(Kind kind, const QString &other = {}, const QStringList &objects = {},
                                       const QStringList &entries = {});

    bool operator==(const MergeCause &) const = default;
};

// One table of the snippet on its way into the EFI.
struct PlannedTable {
    // What the configuration will do with it.
    enum class Fate {
        enabled,  // loaded
        disabled, // added (or kept) off: see causes, or entryOff
    };
    // What happens to its file in the table folder.
    enum class File {
        copied,       // a new file
        unchanged,    // the file there already holds these bytes
        replacesOurs, // replaces an older table of the program's, kept first (keptAt)
        notCopied,    // the configuration has no table folder, or the merge goes into the results
    };

    // What holds the snippet's name in the table folder, when it is not the program's to replace.
    enum class Holder {
        none,       // nothing, or a table of the program's: the table goes in under its own name
        usersTable, // a table the program did not make (or that was edited since)
        link,       // a link (never written through)
        other,      // a folder, a FIFO, a device
    };

    QString snippetName;          // as the snippet and the results folder name it
    QString name;                 // as it goes into the EFI: snippetName, or a name of its own
    Holder heldBy = Holder::none; // why name differs from snippetName
    Fate fate = Fate::enabled;
    File file = File::copied;
    QString keptAt; // where the file it replaces is kept
    // The configuration already had an entry of this name: it stays as the user left it.
    bool entryExisted = false;
    // ... and that entry is off, which the merge does not change.
    bool entryOff = false;
    QList<MergeCause> causes;      // why it is off (the merge's own decision)
    QList<MergeCause> keptDespite; // what it meets although the configuration has it on already
    QByteArray bytes;
    QByteArray replacedBytes; // replacesOurs: the older table's bytes, kept at keptAt

    bool operator==(const PlannedTable &) const = default;
};

// A table the configuration loads now.
struct PlannedUserTable {
    QString name;            // as the configuration names it
    QString file;            // where it lies
    qsizetype position = -1; // its entry in the configuration's table list (OpenCore)
    bool ours = false;       // an older table of the program's
    bool superseded = false; // ours, and the new tables declare everything it did: its entry goes
    QStringList by;          // the new tables that take over
    QStringList objects;     // what it declared
    QString keptAt;          // where its file goes (superseded)
    QString problem;         // why it could not be read ("" when it was)
    QByteArray bytes;        // as read

    bool operator==(const PlannedUserTable &) const = default;
};

// One rename or drop of the snippet.
struct PlannedEntry {
    enum class Fate {
        added,        // appended as the snippet has it
        addedOff,     // appended off, with the table that needs it (table)
        alreadyThere, // the user has the same one: kept as the user wrote it, nothing added
    };
    QString label; // the snippet's comment
    Fate fate = Fate::added;
    QString table;             // the table that needs it ("" when none is known)
    QStringList usersComments; // alreadyThere: the user's entries
    bool usersOn = true;       // alreadyThere: whether the user's is on
    QStringList differences;   // alreadyThere: what the user's sets otherwise ("Count", ...)

    bool operator==(const PlannedEntry &) const = default;
};

// One change the merge makes on disk, in order.
struct MergeWrite {
    enum class Kind { file, remove };
    Kind kind = Kind::file;
    QString target;
    QByteArray bytes;
    std::optional<QFileDevice::Permissions> permissions;
    // The copy must read back as `bytes` before the configuration may be replaced (the backup).
    bool verify = false;

    bool operator==(const MergeWrite &) const = default;
};

// What one path held when the merge looked: the apply step finds the same, or stops.
struct MergeObservation {
    enum class Kind { absent, file, folder, link, other };
    QString path;
    Kind kind = Kind::absent;
    QString digest;   // a file: its SHA-256
    QString linkedTo; // a link: its target

    bool operator==(const MergeObservation &) const = default;
};

// The whole merge, decided before anything is written: what the log's closing summary, the
// window's confirmation, the tool's dry run and the writer all read. Made by
// PatchMerge::planMerge; PatchMerge::applyPlan writes exactly `writes` and nothing else.
struct MergePlan {
    // What was asked.
    QString configPath; // as given
    QString configFile; // the file written (the one a link inside the folder stands for)
    QString outputDir;
    QString resultsFolder; // where the snippets and tables were taken from
    bool inPlace = false;
    std::chrono::milliseconds lockWait{0};

    PlistType type = PlistType::unknown;
    QString snippetName; // patches_OC.plist or patches_Clover.plist
    QString outputPath;  // where the configuration goes
    QString tableFolder; // ACPI (Clover: ACPI/patched) beside the configuration
    bool tableFolderExists = false;

    QList<PlannedTable> tables;
    QList<PlannedUserTable> userTables;
    QList<PlannedEntry> renames;
    QList<PlannedEntry> drops;
    QStringList quirks; // set to true
    // Clover: the names the configuration loaded from ACPI/patched without a SortedOrder, now listed.
    QStringList seeded;
    // NormalizeHeaders present but not a boolean: the closing lines say so.
    bool errorsFound = false;
    // The results were made for another EFI, for this one before it changed, or on the bare
    // firmware while the tables are loaded as an EFI boots: the plan's first line says so.
    ResultsOrigin::Difference madeFor;

    // The writes, the configuration last (in place: the backup before it).
    QList<MergeWrite> writes;
    QString backupPath;    // "" when none is made
    QByteArray configText; // the merged configuration as it will be written
    bool changesNothing = false;
    QList<MergeObservation> observed;

    // The tables going into the EFI under their snippet name or one of their own.
    [[nodiscard]] const PlannedTable *table(const QString &named) const;
    // A comment of the snippet as the configuration gets it: "requires SSDT-X.aml" names the table
    // as it goes in (SSDT-X-TABRI.aml when it takes a name of its own).
    [[nodiscard]] QString asWritten(const QString &comment) const;

    bool operator==(const MergePlan &) const = default;
};
