#pragma once

#include "acpi/PlistValue.h"
#include "efi/LoaderSchema.h"

#include <QByteArray>
#include <QString>

// The entries of a configuration's ACPI sections as the boot loader reads them, each with the
// place it has in the configuration. Made by EfiConfig; the merge's what-ifs make more of them.

// Where an entry stands: its section, its index there, its Comment and what it names (a table's
// file name, a patch's or drop's label). Entries a what-if brings (BootedAcpi::with) are `extra`:
// their index counts on after the configuration's own.
struct EntryRef {
    LoaderSchema::Section section = LoaderSchema::Section::acpi;
    int index = -1; // -1: the section itself (a Clover switch, the DSDT's name)
    QString comment;
    QString name;
    bool extra = false;

    // One entry is one place (its comment and name go with it).
    [[nodiscard]] bool samePlace(const EntryRef &other) const
    {
        return section == other.section && index == other.index && extra == other.extra;
    }
    bool operator==(const EntryRef &) const = default;
};

// A section, an element of it or a key of an element that is not of the kind the loader reads
// (DisabledAML held as a text, an ACPI/Add entry that is a string, a Find that is a number). The
// loader skips what it cannot read; readers say so and decide.
struct SectionProblem {
    LoaderSchema::Section section = LoaderSchema::Section::acpi;
    int index = -1; // the element; -1: the section itself
    QString key;    // the key of the element; "": the element (or section) itself
    QList<PlistValue::Type> expected;
    PlistValue::Type found = PlistValue::Type::null;
    bool operator==(const SectionProblem &) const = default;
};

// OpenCore ACPI/Add.
struct AddEntry {
    EntryRef ref;
    QString path; // below ACPI/, as written
    bool enabled = false;
};

// OpenCore ACPI/Delete.
struct DeleteEntry {
    EntryRef ref;
    LoaderSchema::HeaderFilter filter;
    bool all = false;
    bool enabled = false;
};

// A byte patch: OpenCore ACPI/Patch or Clover ACPI/DSDT/Patches (section tells which). Clover's
// entries have no filter, Mask, Limit or Base; TgtBridge is Clover's alone.
struct PatchEntry {
    EntryRef ref;
    QByteArray find;
    QByteArray replace;
    QByteArray mask;
    QByteArray replaceMask;
    qint64 count = 0;
    qint64 skip = 0;
    qint64 limit = 0;
    QString base;
    qint64 baseSkip = 0;
    LoaderSchema::HeaderFilter filter;
    QString tgtBridge;
    bool on = false; // OpenCore: Enabled; Clover: not Disabled
};

// Clover ACPI/DropTables.
struct DropTableEntry {
    EntryRef ref;
    LoaderSchema::HeaderFilter filter;
    bool forAllOs = false;
};

// A file name a section lists: Clover's SortedOrder and DisabledAML.
struct NamedEntry {
    EntryRef ref;
    QString name;
};
