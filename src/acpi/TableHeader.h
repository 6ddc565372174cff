#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the 36-byte header of an ACPI table file says about the file, read before iasl sees it.
// iasl cannot read a table whose length field runs past the end of the file ("Table [DSDT] is too
// long for file"), and takes bytes after the table for further tables, looping on some of them
// without end; so a damaged table is refused, and a table is handed over without what follows it.
struct TableHeaderCheck {
    // Why the file cannot be read as a table (its sizes in bytes), or absent.
    std::optional<QString> damage;
    // Things to tell the user about a table that can be read: a checksum that does not match, bytes
    // after the table. Each names the table.
    QStringList warnings;
    // The table's own bytes: the file cut at the length its header gives (the file when damaged).
    QByteArray table;

    [[nodiscard]] bool damaged() const { return damage.has_value(); }
};

namespace TableHeader {

constexpr int headerSize = 36;

// Checks the header of the table file `name` (used in the messages) holding `bytes`.
[[nodiscard]] TableHeaderCheck check(const QString &name, const QByteArray &bytes);

// Why `bytes`, a table the compiler has just written, is not the table it was to be: shorter than
// a header, another signature than `signature` (not compared when empty), a header length other
// than the file's, a checksum that does not sum to zero. Absent for a whole table. A write the
// disk lost leaves a file the compiler still reports as made.
[[nodiscard]] std::optional<QString> compiledDamage(const QByteArray &bytes, const QString &signature);

// Sets the header's checksum byte so that the table's bytes sum to zero (nothing for a table too
// short to hold it).
void fixChecksum(QByteArray &table);

// A table signature as the log shows it: printable ASCII as it is, any other byte as \xNN.
[[nodiscard]] QString signatureText(const QByteArray &signature);

} // namespace TableHeader
