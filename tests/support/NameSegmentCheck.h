#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Whether the byte patches of an output folder change only the names they were made for: each
// place a patch changes in a DSDT or SSDT, as OpenCore (every enabled entry of patches_OC.plist,
// in order, with its table filters, Count, Skip and Limit) and Clover (every entry of
// patches_Clover.plist, all occurrences, DSDT and SSDTs) apply them, is classified against the
// name segments of the table's AML (acpi/NameSegments). A rename of a name must meet a whole name
// segment at every place; a patch that changes no name at one place must change none anywhere.
// Places in a table's header are left out.
namespace NameSegmentCheck {

struct Table {
    QString file;
    QByteArray bytes;
};

struct Patch {
    QString label; // "patches_OC.plist ACPI.Patch[3] "..."" for the messages
    QByteArray find, replace, mask, replaceMask, tableSignature, oemTableId;
    qint64 tableLength = 0, count = 0, skip = 0, limit = 0;
    bool clover = false; // applied as Clover applies it
};

// The table files of a folder (*.aml), the DSDT first.
QList<Table> readTables(const QString &folder);
// The enabled patches of both snippets of the folder; false with the reason when one cannot be read.
bool readPatches(const QString &outputDir, QList<Patch> *patches, QString *error);

// One line per fault: the patch, the table, the offset and what it changes there ("across the
// names \_SB_.OSIN", "inside the name ...", "where no name is, while it renames a name elsewhere").
// Patches of a snippet are applied to one copy of the tables in their order.
QStringList check(const QList<Table> &tables, const QList<Patch> &patches);

// readTables, readPatches and check together; a snippet that cannot be read is a fault.
QStringList checkFolder(const QString &firmwareDir, const QString &outputDir);

} // namespace NameSegmentCheck
