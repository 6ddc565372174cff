#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// One declared object of a table: full ACPI path, declaring line, declaring keyword.
struct NamespaceEntry {
    QString path;      // always starts with one backslash, segments joined by "."
    int lineIndex = 0; // 0-based index into the record's lines
    QString kind;      // "Processor", "Device", "Method" or "Name"

    bool operator==(const NamespaceEntry &) const = default;
};

// One declaring line of a table: the line as it stands and its index.
struct ScopeLineEntry {
    QString text;
    int lineIndex = 0;

    bool operator==(const ScopeLineEntry &) const = default;
};

// One loaded table file: its listing, namespace index, raw bytes and header fields.
struct AcpiTableRecord {
    QString assembledName;    // the table file's name, also its key in the store
    QString disassembledName; // the listing file iasl writes
    QString table;            // cleaned listing text (with the hex tail for DSDT/SSDT)
    QStringList lines;        // table split at "\n"
    QList<ScopeLineEntry> scopes;
    QList<NamespaceEntry> paths; // sorted by path
    QByteArray raw;              // the whole file as read
    QString signature;           // bytes 0-3
    int revision = 0;            // byte 8
    QString oem;                 // bytes 10-15 without zero bytes
    QString id;                  // bytes 16-23 without zero bytes (OEM table id)
    quint32 oemRevision = 0;     // bytes 24-27, little-endian ("oem_revision")
    qint64 length = 0;           // size of the file in bytes
};

// Records are shared: queries hand out the stored record and no reader changes it.
using AcpiTableRecordPtr = std::shared_ptr<const AcpiTableRecord>;
