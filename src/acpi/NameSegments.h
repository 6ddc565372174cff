#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Where the names of a table's AML stand. A byte patch that renames a name must meet a whole name
// segment: four bytes that happen to spell the name across two segments ("\_SB.OSIN" holds
// 5F 4F 53 49 from the end of "_SB_" into "OSIN"), inside another name, in a string or a buffer
// are not it. The table's term list is walked as the AML grammar lays it out; every term is
// self-delimiting, so a method call's arguments are simply read as the terms that follow it.
namespace NameSegments {

// What a byte of the table is.
enum class Role : char {
    undecoded = 0, // not reached: the header, or after an opcode the walk does not know
    code = 1,      // opcodes, package lengths, name prefixes, flags
    name = 2,      // a byte of a four-character name segment
    data = 3,      // the bytes of an integer, a string or a buffer
};

struct NameString {
    qsizetype offset = -1;     // its first byte (a prefix, or its first segment)
    qsizetype length = 0;      // all its bytes
    QList<qsizetype> segments; // where each segment begins
    bool inMethod = false;     // lies in a method's body, which runs only when it is called
    bool declaration = false;  // names the object a declaration makes (Name, Method, a field unit...)
    QString text;              // as the bytes spell it: "\_SB_.OSIN", "^^PCI0", "_OSI"
};

struct Table {
    QByteArray roles;        // one Role per byte of the table
    QList<NameString> names; // in byte order
    QList<qsizetype> starts; // sorted: where every name segment begins
    qsizetype undecoded = 0; // bytes after the header the walk could not read

    [[nodiscard]] Role roleAt(qsizetype offset) const;
    // The start of the name segment that holds the byte, or none when the byte is no name byte.
    [[nodiscard]] std::optional<qsizetype> segmentAt(qsizetype offset) const;
    // The name string that holds the byte, or null.
    [[nodiscard]] const NameString *nameAt(qsizetype offset) const;
};

// Walks a DSDT or SSDT (its whole file, header included).
[[nodiscard]] Table decode(const QByteArray &table);

// How a patch meets the table at one place where its Find matches: only the bytes it changes
// count (Find against Replace).
enum class Hit {
    name,      // they lie in one name segment, which the matched bytes hold whole
    foreign,   // they touch a name otherwise: across two segments, or part of one
    noName,    // they touch no name (an opcode, an integer, a string, a buffer)
    undecoded, // they touch bytes the walk could not read
};

[[nodiscard]] Hit classify(const Table &table, qsizetype at, const QByteArray &find,
                           const QByteArray &replace);

// Words for a place, for the log: "\_SB_.OSIN 中" or "偏移 0x1A2B".
[[nodiscard]] QString describe(const Table &table, qsizetype offset);

} // namespace NameSegments
