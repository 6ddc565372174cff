#pragma once

#include "acpi/PlistDict.h"
#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What OpenCore's and Clover's ACPI keys of config.plist mean. This is the one place their
// section paths are spelled, with the kind each must have; the rules by which an entry is on, a
// header filter meets a table and a configuration is of one loader or the other live here too.
// Every reader of a configuration (the EFI model, the merge) asks these.
namespace LoaderSchema {

// The sections of a configuration that decide what a boot loader does with the ACPI tables.
enum class Section {
    acpi, // the ACPI dictionary itself (both loaders)
    // OpenCore
    add,              // ACPI/Add: the tables of ACPI/ to load
    deletion,         // ACPI/Delete: firmware tables to take away
    patch,            // ACPI/Patch: byte patches of the firmware's tables
    quirks,           // ACPI/Quirks
    normalizeHeaders, // ACPI/Quirks/NormalizeHeaders
    // Clover
    sortedOrder,  // ACPI/SortedOrder: the tables of ACPI/patched to load, in order
    disabledAml,  // ACPI/DisabledAML: tables of ACPI/patched not to load
    dropTables,   // ACPI/DropTables: firmware tables to take away
    fixHeaders,   // ACPI/FixHeaders
    dsdt,         // ACPI/DSDT
    dsdtName,     // ACPI/DSDT/Name: the file in ACPI/patched that replaces the firmware's DSDT
    dsdtPatches,  // ACPI/DSDT/Patches: byte patches of the DSDT and the SSDTs
    dsdtFixes,    // ACPI/DSDT/Fixes: what Clover changes in the DSDT itself
    ssdt,         // ACPI/SSDT
    ssdtGenerate, // ACPI/SSDT/Generate: the tables Clover makes itself
    ssdtDropOem,  // ACPI/SSDT/DropOem: take every SSDT of the firmware away
};

// Where a section lies and what it must be. A section that holds entries lists the kind of each.
struct SectionSpec {
    Section section = Section::acpi;
    PlistType loader = PlistType::unknown; // unknown: both
    QStringList path;
    QList<PlistValue::Type> kinds;                     // any of these
    PlistValue::Type element = PlistValue::Type::null; // an array's entries; null: not an array
};

[[nodiscard]] const SectionSpec &spec(Section section);
// The sections a configuration of that loader is read by, in the order they are read.
[[nodiscard]] QList<Section> sectionsOf(PlistType loader);
[[nodiscard]] const QStringList &path(Section section);
// "ACPI/DSDT/Patches": the section as the user's editor shows it.
[[nodiscard]] QString name(Section section);
// The value of the section in a configuration, or null when it is not there (a node on the way
// that is no dictionary included).
[[nodiscard]] const PlistValue *find(const PlistDict &root, Section section);

// The folder beside config.plist the loader takes its tables from: "ACPI" (OpenCore) or
// "ACPI/patched" (Clover); "" for an unknown loader.
[[nodiscard]] QString tableFolder(PlistType loader);

// The loader a configuration is for: Clover when its ACPI holds SortedOrder, DSDT or DropTables
// or the root holds SMBIOS; else OpenCore when its ACPI holds Add, Patch or Delete or the root
// holds PlatformInfo; else unknown (an ACPI that is no dictionary too).
[[nodiscard]] PlistType kindOf(const PlistDict &root);

// A switch as Clover reads it: <true/>, or a text starting with "y" or "Y".
[[nodiscard]] bool cloverSwitch(const PlistValue &value);
// Whether an entry of the loader's configuration is on: OpenCore's when its Enabled is true,
// Clover's unless its Disabled is switched on.
[[nodiscard]] bool isOn(PlistType loader, const PlistValue &entry);

// A header field a filter leaves open: empty or all zero bytes.
[[nodiscard]] bool isAny(const QByteArray &field);

// How a filter's OEM table id is held against a table's.
enum class IdRule {
    exact,      // OpenCore: the eight bytes, the filter's padded with zeros
    normalized, // OpenCore with NormalizeHeaders: as they stand or as the quirk rewrote them
    unpadded,   // Clover: as texts, without the zeros and blanks that pad them
};

// Which tables an entry is for: signature, OEM table id and length, each left open when empty or
// zero.
struct HeaderFilter {
    QByteArray signature;
    QByteArray tableId;
    qint64 length = 0;

    // OpenCore's TableSignature, OemTableId and TableLength of an entry.
    [[nodiscard]] static HeaderFilter ofOpenCore(const PlistDict &entry);
    // Clover's Signature, TableId and Length of a DropTables entry.
    [[nodiscard]] static HeaderFilter ofClover(const PlistDict &entry);

    // Whether the table (its bytes, header first) is one of those the filter names.
    [[nodiscard]] bool matches(const QByteArray &table, IdRule rule) const;
    // Whether some table could meet both filters (an open field meets every value).
    [[nodiscard]] bool meets(const HeaderFilter &other) const;
    [[nodiscard]] bool isOpen() const { return signature.isEmpty() && tableId.isEmpty() && length == 0; }
    bool operator==(const HeaderFilter &) const = default;
};

// Whether a loader's Delete, drops and patches may act on a table of that signature: the tables
// the root table lists and the DSDT, never the FACS, the RSDP or the root tables themselves.
[[nodiscard]] bool isListedTable(const QByteArray &signature);

} // namespace LoaderSchema
