#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the loader keeps of an iasl listing: the cleaned text, the header fields of the table
// file and, for DSDT/SSDT, the hex lines of the bytes after the listing's last hex line.
namespace ListingReader {

// The signatures of the tables decompiled together and given a hex tail.
QStringList jointSignatures();
// The listing file iasl writes for a table file.
QString disassembledName(const QString &assembledName);
// The listing as strict UTF-8; throws AcpiError "Failed to decode data using encoding ..." otherwise.
QString decodeListing(const QByteArray &bytes, const QString &path);
// The listing file `path`, decoded as decodeListing does; throws AcpiError when it cannot be read.
QString readListing(const QString &path);
// Why the listing is not all iasl writes for a table (a write that failed part-way, on a full
// disk): a DSDT or SSDT listing (`joint`) ends with its "Table Header:" and "Table Body" lines,
// another one with its "Raw Table Data" whose hex lines reach the length it states. Absent when
// it holds all the loader reads of it.
std::optional<QString> incompleteListing(QStringView text, bool joint);
// Drops a leading "/* ... */" banner, then cuts before the last "\nTable Header:" or, when the
// text has none, before the last "\nRaw Table Data: Length"; trimmed.
QString cleanListing(const QString &text);
// Fills raw, signature, revision, oem, id, oemRevision and length from the table file's bytes.
void readHeader(AcpiTableRecord &record, const QByteArray &raw);
// One hex-tail line: three blanks, the offset (at least four upper-case hex digits), ": ", bytes.
QString hexTailLine(qint64 offset, const QByteArray &bytes);
// The hex lines for the bytes of raw after the listing's last hex line, 16 bytes a line.
QStringList hexTail(const QStringList &lines, const QByteArray &raw);
// The whole record of one table from its listing text and its file's bytes. The text is read in one
// pass that indexes each line as it is split off.
AcpiTableRecord readRecord(const QString &assembledName, const QString &listing, const QByteArray &raw);
// The same, cleaning the listing in place and keeping it as "table" (no copy of the text).
AcpiTableRecord readRecord(const QString &assembledName, QString &&listing, const QByteArray &raw);

} // namespace ListingReader
