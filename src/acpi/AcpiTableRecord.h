#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

// One declared object of a table: full ACPI path, declaring line, declaring keyword.
struct NamespaceEntry {
    QString path;      // always starts with one backslash, segments joined by "."
    int lineIndex = 0; // 0-based index into the record's lines
    QString kind;      // "Processor", "Device", "Method" or "Name"
    // Declared inside an If, Else, ElseIf, While, Switch, Case or Default block of its table (at
    // any depth): the object exists only where the firmware's condition holds. DSDT::isConditional
    // also looks at the other declarations of the path and at the objects it lies in.
    bool conditional = false;

    bool operator==(const NamespaceEntry &) const = default;
};

// One declaring line of a table: the line as it stands and its index.
struct ScopeLineEntry {
    QString text;
    int lineIndex = 0;

    bool operator==(const ScopeLineEntry &) const = default;
};

// The lines of a record's text, made once by whichever reader comes first. A copy takes them only
// when they are made (a copy may still change its text).
class RecordLines {
public:
    RecordLines() = default;
    RecordLines(const RecordLines &other);
    RecordLines &operator=(const RecordLines &other);
    RecordLines(RecordLines &&other) noexcept = default;
    RecordLines &operator=(RecordLines &&other) noexcept = default;
    ~RecordLines() = default;

    const QStringList &of(const QString &table) const;
    void set(QStringList lines);

private:
    struct State {
        std::once_flag once;
        std::atomic_bool made = false;
        QStringList lines;
    };
    std::unique_ptr<State> _state = std::make_unique<State>();
};

// Where a loaded table comes from: the machine's firmware (a dump or a folder of its tables), or
// the user's EFI, whose tables a boot loader adds beside the firmware's.
enum class TableOrigin { firmware, efi };

// One loaded table file: its listing, namespace index, raw bytes and header fields.
struct AcpiTableRecord {
    QString assembledName;    // the table file's name, also its key in the store
    QString disassembledName; // the listing file iasl writes
    QString table;            // cleaned listing text (with the hex tail for DSDT/SSDT)
    QList<ScopeLineEntry> scopes;
    QList<NamespaceEntry> paths; // sorted by path
    QByteArray raw;              // the whole file as read
    QString signature;           // bytes 0-3
    int revision = 0;            // byte 8
    QString oem;                 // bytes 10-15 without zero bytes
    QString id;                  // bytes 16-23 without zero bytes (OEM table id)
    quint32 oemRevision = 0;     // bytes 24-27, little-endian ("oem_revision")
    qint64 length = 0;           // size of the file in bytes
    TableOrigin origin = TableOrigin::firmware;
    // Of a table of the EFI: its name as the configuration names it ("SSDT-EC.aml"), when that is
    // not assembledName (a firmware table of that name is loaded too).
    QString efiName;
    // The boot loader applies the configuration's renames to it: every firmware table, and of the
    // EFI's only Clover's DSDT in the firmware's place (OpenCore patches no table it adds). A
    // rename a generated table needs in a table without it never happens at boot.
    bool renamedAtBoot = true;

    // The table as a log line names it: its file name ("SSDT-3.aml"), or "EFI 中的 SSDT-EC.aml"
    // for one of the user's EFI, so that the user knows which folder to look in.
    [[nodiscard]] QString originName() const;

    // "table" split at "\n". The lines are made the first time they are asked for (the load
    // indexes the text without them, and most tables of a set are never read line by line), so
    // "table" is final before that; setLines gives them instead (a record made by hand).
    const QStringList &lines() const { return _lines.of(table); }
    void setLines(QStringList lines) { _lines.set(std::move(lines)); }

private:
    RecordLines _lines;
};

// Records are shared: queries hand out the stored record and no reader changes it.
using AcpiTableRecordPtr = std::shared_ptr<const AcpiTableRecord>;
