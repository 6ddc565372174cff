#pragma once

#include "acpi/AcpiTableRecord.h"
#include "efi/BootProblem.h"
#include "efi/CloverFixes.h"
#include "efi/EfiConfig.h"
#include "efi/EfiEntries.h"
#include "efi/EfiFolder.h"
#include "efi/PatchRule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// One table of the firmware as loaded: its file name and bytes (a loaded record's `raw`).
struct FirmwareTable {
    QString name;
    QByteArray bytes;
};

// One table as the boot loader hands it to macOS.
struct BootedTable {
    enum class Origin {
        firmware,        // the firmware's, patched as the configuration says
        efi,             // a file of the EFI's table folder
        replacementDsdt, // the EFI's DSDT in the firmware's place
    };
    QString name; // the firmware's file name, or the EFI file's name as the configuration gives it
    QString file; // an EFI table's path below the configuration's folder ("ACPI/SSDT-EC.aml")
    Origin origin = Origin::firmware;
    QByteArray bytes;    // as handed on: patched, its checksum made right again
    QByteArray original; // before any patch
    QString digest;      // of bytes
    bool ours = false;   // an EFI table the program made (TableOwnership)
    // The entry that loads it (OpenCore ACPI/Add, Clover ACPI/SortedOrder or ACPI/DSDT/Name);
    // none for a firmware table and for a table Clover finds in its folder on its own.
    std::optional<EntryRef> addedBy;
    QList<int> patchedBy; // the patches that changed it: indexes into BootedAcpi::patches()
    // Of a table taken away (BootedAcpi::removed()): the entry that dropped it or that brought the
    // table now in its place (`replaced`).
    std::optional<EntryRef> removedBy;
    bool replaced = false;

    [[nodiscard]] QByteArray signature() const { return bytes.left(4); }
    [[nodiscard]] QByteArray oemId() const { return bytes.mid(10, 6); }
    [[nodiscard]] QByteArray tableId() const { return bytes.mid(16, 8); }
    [[nodiscard]] bool isDefinitionBlock() const { return signature() == "DSDT" || signature() == "SSDT"; }
};

// What one patch entry did to one table it was held against.
struct TableHit {
    QString table;
    bool filtered = false; // its TableSignature, OemTableId or TableLength exclude the table
    qint64 found = 0;
    qint64 replaced = 0;
    PatchRule::Miss miss = PatchRule::Miss::none;
};

// What one patch entry of the configuration (or of a what-if) did.
struct PatchOutcome {
    EntryRef entry;
    bool on = false;
    PatchRule::Malformed malformed = PatchRule::Malformed::none;
    // Every table the loader held it against, in load order (none when off or malformed).
    QList<TableHit> tables;
    // The EFI's tables it would change: the loaders patch the firmware's tables only.
    QStringList wouldHitAdded;
    [[nodiscard]] qint64 replaced() const;
};

// What one drop entry (OpenCore ACPI/Delete, Clover ACPI/DropTables or DropOem) took away.
struct DropOutcome {
    EntryRef entry;
    bool on = false;
    QStringList tables;
};

// The machine as the user's EFI boots it, as far as ACPI goes: the tables macOS is handed, in
// the loader's order, each with where it comes from and what the configuration did to it.
//
// OpenCore: the firmware's tables; the enabled ACPI/Delete entries take tables away (never the
// DSDT; All: every match, else the first); the enabled ACPI/Patch entries, in order, patch the
// firmware's tables that their filters name (see PatchRule; with NormalizeHeaders an OEM table id
// matches as the quirk rewrote it, too); then the enabled ACPI/Add entries load the files of
// ACPI/, in order: one whose signature is DSDT takes the DSDT's place, the others follow. The
// patches never touch an added table.
// Clover: ACPI/patched/<ACPI/DSDT/Name, else DSDT.aml> takes the firmware DSDT's place; the
// DropTables entries (Signature, TableId unpadded, Length) and DropOem take firmware tables away;
// the ACPI/DSDT/Patches not Disabled patch the DSDT and the SSDTs; then the files SortedOrder
// lists, or without one every .aml of the folder in natural order (the DSDT file and macOS's "._"
// files left out), less those DisabledAML names: an SSDT is added, another table takes the place
// of the firmware's of its signature. What Clover makes itself (its Fixes and Generate) is
// cloverMade().
//
// A value: built once, then read. with() answers "what if" without touching the value.
class BootedAcpi {
public:
    // A table a what-if adds (the merge's new tables): OpenCore appends an Add entry, Clover a
    // SortedOrder name.
    struct ExtraTable {
        QString name;
        QByteArray bytes;
        QString comment;
        bool on = true;
    };
    // Entries beside the configuration's, and entries of it to take as off.
    struct WhatIf {
        QList<PatchEntry> patches;
        QList<DeleteEntry> deletes;  // OpenCore
        QList<DropTableEntry> drops; // Clover
        QList<ExtraTable> tables;
        QList<EntryRef> off;
    };

    BootedAcpi() = default;
    // The firmware (all its tables, in the order loaded), booted under the configuration and its
    // folder. A configuration that was not read boots the firmware as it is (with its problem).
    [[nodiscard]] static BootedAcpi boot(const QList<FirmwareTable> &firmware, const EfiConfig &config,
                                         const EfiFolder &folder);
    // The firmware of a loaded table store.
    [[nodiscard]] static QList<FirmwareTable> firmwareOf(const QList<AcpiTableRecordPtr> &records);

    // The same machine with more entries (their references are marked extra and counted on after
    // the configuration's) and entries switched off.
    [[nodiscard]] BootedAcpi with(const WhatIf &whatIf) const;
    // The same, and with table files of the configuration's folder taken as not there, whatever
    // entry names them (Clover, without SortedOrder, loads its folder whole): the program's earlier
    // tables, when tables are made anew.
    [[nodiscard]] BootedAcpi with(const WhatIf &whatIf, const QStringList &offTables) const;

    [[nodiscard]] PlistType loader() const;
    // In load order: the DSDT (or the EFI's in its place) first, then as the loader lists them.
    [[nodiscard]] const QList<BootedTable> &tables() const { return _tables; }
    // Firmware tables taken away (dropped, or replaced by the EFI's), in the firmware's order.
    [[nodiscard]] const QList<BootedTable> &removed() const { return _removed; }
    // One per patch entry, the configuration's then the what-if's, in order.
    [[nodiscard]] const QList<PatchOutcome> &patches() const { return _patches; }
    [[nodiscard]] const QList<DropOutcome> &drops() const { return _drops; }
    [[nodiscard]] const QList<CloverFixes::Fix> &cloverMade() const;
    [[nodiscard]] const QList<BootProblem> &problems() const { return _problems; }
    [[nodiscard]] const EfiConfig &config() const;
    [[nodiscard]] const EfiFolder &folder() const;
    [[nodiscard]] const WhatIf &whatIf() const { return _whatIf; }

    // The booted table of that name (the firmware's file name or the EFI entry's), or null.
    [[nodiscard]] const BootedTable *table(const QString &name) const;

private:
    struct Inputs {
        QList<FirmwareTable> firmware;
        EfiConfig config;
        EfiFolder folder;
    };
    void _boot();
    void _bootOpenCore();
    void _bootClover();
    void _patch(const QList<PatchEntry> &patches);
    void _wouldHit();
    [[nodiscard]] bool _isOff(const EntryRef &ref) const;
    [[nodiscard]] bool _isOffTable(const QString &name) const;
    // Takes away the firmware's tables a drop names (the first only unless `all`).
    void _dropWhere(DropOutcome &drop, const std::function<bool(const BootedTable &)> &matches, bool all);
    // The file an entry names as a table to load, or why not (a problem is added).
    [[nodiscard]] std::optional<BootedTable> _efiTable(const QString &name,
                                                       const std::optional<EntryRef> &entry);

    std::shared_ptr<const Inputs> _inputs;
    WhatIf _whatIf;
    QStringList _offTables;
    QList<BootedTable> _tables;
    QList<BootedTable> _removed;
    QList<PatchOutcome> _patches;
    QList<DropOutcome> _drops;
    QList<BootProblem> _problems;
};
