#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/DSDT.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// One table run through the real iasl: its compiled bytes and the listing that the loader's
// decompile ("-da -dl -l", in a fresh folder) gives. `error` says what went wrong; check
// `QVERIFY2(table.ok(), qPrintable(table.error))` before using the rest.
struct IaslTable {
    QString error;
    QString fileName;                      // the table file, such as DSDT.aml
    QString amlPath;                       // the table file in the kit's folder
    QString listingPath;                   // the listing iasl wrote beside it
    QString listing;                       // the listing text as written
    QByteArray raw;                        // the table file's bytes
    QString output;                        // what iasl printed (standard output and error)
    std::shared_ptr<QTemporaryDir> folder; // keeps the files while the value lives

    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

// Compiles small ASL fixtures with the real iasl and decompiles tables exactly as the loader does:
// each run gets a fresh temporary folder as its working directory (no process chdir).
namespace IaslFixture {

// tests/fixtures/<area>/<name>
QString fixturePath(const QString &area, const QString &name);

// Compiles the .asl file into "<tableName>.aml", then decompiles that as the loader would.
IaslTable compileFile(const QString &aslPath, const QString &tableName = QStringLiteral("DSDT"));
// The table iasl makes of the .asl file with "-f": firmware that is faulty on purpose, which only a
// forced compile writes. Empty, with the reason in error, when iasl wrote nothing.
QByteArray compileForced(const QString &aslPath, QString *error);
// The table the fixture compiles to, with every `from` in its bytes replaced by `to` (as long) and
// its checksum fixed: firmware no compiler writes, such as a NameSeg with a byte ACPI forbids.
// Empty, with the reason in error, when the fixture does not compile or holds no `from`.
QByteArray compileWithBytesReplaced(const QString &aslPath, const QByteArray &from, const QByteArray &to,
                                    QString *error);
// The same for ASL given as text.
IaslTable compileText(const QString &asl, const QString &tableName = QStringLiteral("DSDT"));
// Copies an existing table file (a corpus table, say) into a fresh folder and decompiles it.
IaslTable decompileFile(const QString &amlPath);
// Decompiles several table files together, as the loader does with a DSDT and its SSDTs: one run
// with "-da", and when that fails a second one without it.
QList<IaslTable> decompileTogether(const QStringList &amlPaths);
// Decompiles one table with others as external namespace ("-e <externals> -dl -l <table>"), as the
// loader does with an SSDT and the DSDT.
IaslTable decompileWithExternals(const QString &amlPath, const QStringList &externalPaths);

// The record the loader builds from a decompiled table (clean-up, index, header, hex tail).
AcpiTableRecordPtr record(const IaslTable &table);
// Puts that record into the store under the table's file name and returns it (null on error).
AcpiTableRecordPtr storeIn(DSDT &dsdt, const IaslTable &table);

} // namespace IaslFixture
