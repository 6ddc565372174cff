#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/PlistValue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A byte patch (as a rule a rename) that a generated table needs, as it is handed to the two
// snippets. Fields left at their defaults take the values the boot loaders expect.
struct PatchSpec {
    // Written unchanged into both snippets. A rename's comment ends with " - requires " and the
    // file name of the table that relies on it; that is how a table's patches are found again.
    QString comment{};
    QString find{};             // AML bytes as hex text, two digits a byte, no separators
    QString replace{};          // the replacement bytes, as many as find
    bool enabled = true;        // OpenCore "Enabled"
    bool disabled = false;      // Clover "Disabled" (a patch to review by hand: enabled false, disabled true)
    AcpiTableRecordPtr table{}; // the table patched; the DSDT when null
    std::optional<QString> signature{}; // OpenCore "TableSignature" in place of the record's
    std::optional<QString> tableId{};   // OpenCore "OemTableId" in place of the record's
    std::optional<qint64> length{};     // OpenCore "TableLength" in place of the record's
    QString base{};                     // OpenCore "Base"
    qint64 baseSkip = 0;
    qint64 count = 0;
    qint64 limit = 0;
    qint64 skip = 0;
    QByteArray mask{};
    QByteArray replaceMask{};

    // Nothing set: stands for no patch and is skipped.
    [[nodiscard]] bool isEmpty() const;
};

// The ACPI add entry of a generated table.
struct AddSpec {
    QString comment{};
    bool enabled = true;
    QString path{}; // the table's .aml file name, such as SSDT-AWAC.aml
};

// A firmware table to drop (the table a generated one replaces).
struct DropSpec {
    QString comment{};                  // OpenCore "Comment"
    bool all = false;                   // OpenCore "All"
    bool enabled = true;                // OpenCore "Enabled"
    AcpiTableRecordPtr table{};         // the table dropped; the DSDT when null
    std::optional<QString> signature{}; // OpenCore "TableSignature" in place of the record's
    std::optional<QString> tableId{};   // OpenCore "OemTableId" in place of the record's
    std::optional<qint64> length{}; // "TableLength" (OpenCore) and "Length" (Clover) in place of the record's

    [[nodiscard]] bool isEmpty() const;
};

// Everything one table registers in the snippets with one call.
struct SnippetEntries {
    std::optional<AddSpec> acpi{};
    QList<DropSpec> drops{};
    QList<PatchSpec> patches{};
    // Entries equal to existing ones overwrite them in place instead of being skipped.
    bool replace = false;
};

// Table file name -> the file names whose add entries must come before it, in this order.
using AmlDependencies = QList<QPair<QString, QStringList>>;

// One entry to merge into a section of a snippet, with its label and kind word for the log.
struct SnippetItem {
    PlistValue entry{};
    QString label{};
    QString kind{};
};

// How one section of a snippet holds its entries.
struct SnippetSection {
    QStringList path;                                     // below "ACPI"; {""} is the ACPI dictionary itself
    PlistValue::Type container = PlistValue::Type::array; // array, or dict for the quirk sections
    PlistValue::Type element = PlistValue::Type::dict;    // kind of the array's entries
    // What makes two entries the same entry (equal results); none never matches anything.
    std::function<std::optional<QString>(const PlistValue &entry)> identity;
    // True when the entry's own text ties it to the table named (the add entry's file name, or a
    // rename comment ending in "requires <file>"); may be empty.
    std::function<bool(const PlistValue &entry, const QString &table)> namesTable;
    // The entry as the log names it.
    std::function<QString(const PlistValue &entry)> label;
};

// The value side of the snippet entries: bytes, table identity, dependency order, key paths.
namespace PatchEntries {

// Hex text (either case, two digits a byte, no "0x", no separators) as bytes; what names the
// value in the failure message. Throws AcpiError for empty, odd-length or non-hex text.
QByteArray hexBytes(const QString &hex, const QString &what);

// Bytes of a value: text as its character codes, data as it is, an array of integers as bytes
// (any other element gives no bytes), null as no bytes; other kinds throw AcpiError. A non-empty
// result shorter than padTo is filled with zero bytes.
QByteArray getData(const PlistValue &value, int padTo = 0);

// A header field as OpenCore sees it after NormalizeHeaders: every byte outside printable ASCII
// (the zero padding too) turned into "?".
QByteArray normalizedHeaderField(const QByteArray &field);

// The names in dependency order: each once (first occurrence), after those of its dependencies
// that are present; names without dependencies keep their order; a cycle is cut.
QStringList dependencySortedPaths(const QStringList &names, const AmlDependencies &dependencies);

// ACPI.Add (dictionaries with "Path") and Clover's SortedOrder (file names) re-ordered in place by
// dependencySortedPaths; elements without a file name keep their order after the others.
void sortAddEntriesByDependencies(PlistArray &entries, const AmlDependencies &dependencies);
void sortSortedOrderByDependencies(PlistArray &names, const AmlDependencies &dependencies);

// The list or dictionary at the key path, created when missing (intermediate keys as
// dictionaries; the last as a dictionary when its lower-case name contains "map", else a list).
// A trailing empty key means the node of the keys before it. Throws AcpiError when a node on
// the way is not a dictionary or the node found is neither list nor dictionary.
PlistValue &getOrInitAtPath(PlistDict &root, const QStringList &keys);

// The value at the key path, or null when a key is missing or a node on the way is no dictionary.
[[nodiscard]] const PlistValue *findAtPath(const PlistDict &root, const QStringList &keys);

// The node at the key path, created when missing (intermediate keys as dictionaries, the last one
// of finalType); an existing node is taken whatever its kind. Inside a list a key is a decimal
// index, optionally after "0x". Throws AcpiError on a path through a non-container or a bad index.
PlistValue &ensurePath(PlistDict &root, const QStringList &keys,
                       PlistValue::Type finalType = PlistValue::Type::array);

} // namespace PatchEntries
