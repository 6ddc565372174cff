#pragma once

#include "acpi/PlistParser.h"
#include "core/AcpiConfig.h"
#include "efi/CloverFixes.h"
#include "efi/EfiEntries.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A config.plist read once: the bytes read and their SHA-256, the document parsed from exactly
// those bytes (with what the writer needs of the parse: the notes and the values it could only
// take changed), its loader, and its ACPI sections as typed entries. A section or element of a
// kind the loader does not read is listed in `problems` and otherwise passed over, as the loader
// passes over it. Never throws: a file that cannot be read or parsed, or is for no loader this
// program knows, is a `status` with the reason in `message`.
class EfiConfig {
public:
    enum class Status {
        read,        // its entries are below
        missing,     // no file at the path
        unreadable,  // not a regular file, too large, refused by the system
        damaged,     // no property list this program reads (the reason says where)
        unknownKind, // neither OpenCore's nor Clover's
    };

    // Reads and parses the file at `path` (a link is followed).
    [[nodiscard]] static EfiConfig read(const QString &path);
    // The entries of a document held in memory (a configuration being planned), of a loader
    // given or, when unknown, the one the document says; path names it and its folder.
    [[nodiscard]] static EfiConfig
    fromDocument(const PlistDict &document, PlistType loader = PlistType::unknown, const QString &path = {});

    [[nodiscard]] bool ok() const { return status == Status::read; }

    QString path; // as given
    Status status = Status::missing;
    QString message; // why not read ("" when read)
    QByteArray bytes;
    QString digest; // SHA-256 of bytes, lower-case hex
    PlistParseResult parsed;
    PlistType kind = PlistType::unknown;

    // OpenCore.
    QList<AddEntry> add;
    QList<DeleteEntry> deletes;
    bool normalizeHeaders = false;
    // Both: OpenCore ACPI/Patch, Clover ACPI/DSDT/Patches.
    QList<PatchEntry> patches;
    // Clover.
    std::optional<QList<NamedEntry>> sortedOrder; // absent: Clover loads the whole folder
    QList<NamedEntry> disabledAml;
    QString dsdtName = QStringLiteral("DSDT.aml"); // ACPI/DSDT/Name, or its default
    bool dsdtNameGiven = false;
    QList<DropTableEntry> dropTables;
    bool dropOem = false;
    bool fixHeaders = false;
    QList<CloverFixes::Fix> fixes; // what Clover makes itself that a table of ours makes too

    QList<SectionProblem> problems;

private:
    void _readEntries();
};
