#include "support/IaslFixture.h"

#include "support/TestPaths.h"

#include "acpi/ListingReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// An empty error means success. The output, with both channels merged, is also kept when iasl ran
// but ended badly, so a second attempt can add to it.
struct ProcessResult {
    QString error;
    QString output;
};

ProcessResult runIasl(const QStringList &arguments, const QString &workingDirectory)
{
    const QString iasl = TestPaths::iasl();
    if (iasl.isEmpty())
        return {u"iasl not found: install acpica-tools"_s, {}};
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(iasl, arguments);
    if (!process.waitForStarted(30000))
        return {u"iasl did not start: "_s + process.errorString(), {}};
    // Five minutes at most. Returning early destroys the QProcess, which kills an iasl that is
    // still running.
    if (!process.waitForFinished(300000))
        return {u"iasl did not finish: "_s + arguments.join(u' '), {}};
    const QString output = QString::fromUtf8(process.readAll());
    // Both are checked because the exit code says nothing reliable after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {u"iasl "_s + arguments.join(u' ') + u" failed (exit "_s +
                    QString::number(process.exitCode()) + u"):\n"_s + output,
                output};
    }
    return {{}, output};
}

// Touches the error only on failure. An empty file gives the same empty bytes without one, so the
// error is what tells the two apart.
QByteArray readAll(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read "_s + path + u": "_s + file.errorString();
        return {};
    }
    return file.readAll();
}

std::shared_ptr<QTemporaryDir> freshFolder(QString *error)
{
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid()) {
        *error = u"cannot create a temporary folder: "_s + folder->errorString();
        return nullptr;
    }
    return folder;
}

// Decompiles the files (already in `folder`) with the loader's runs and reads the results.
QList<IaslTable> decompileIn(const std::shared_ptr<QTemporaryDir> &folder, const QStringList &fileNames,
                             const QStringList &externalNames = {})
{
    QList<IaslTable> tables;
    ProcessResult run;
    if (externalNames.isEmpty()) {
        run = runIasl(QStringList{u"-da"_s, u"-dl"_s, u"-l"_s} + fileNames, folder->path());
        // iasl 20200925 refuses "-da" over several tables that share names (AE_ALREADY_EXISTS);
        // the loader then decompiles them again without it, and so does the kit.
        if (!run.error.isEmpty()) {
            const ProcessResult again = runIasl(QStringList{u"-dl"_s, u"-l"_s} + fileNames, folder->path());
            // The second run alone decides whether there is an error, while the output of both is
            // kept for messages.
            run = {again.error, run.output + again.output};
        }
    } else {
        run = runIasl(QStringList{u"-e"_s} + externalNames + QStringList{u"-dl"_s, u"-l"_s} + fileNames,
                      folder->path());
    }
    // One iasl run covers all the files, so its output and its error go to every table: if the run
    // failed, none of them gets bytes or a listing.
    for (const QString &name : fileNames) {
        IaslTable table;
        table.folder = folder;
        table.fileName = name;
        table.amlPath = QDir(folder->path()).filePath(name);
        table.listingPath = QDir(folder->path()).filePath(ListingReader::disassembledName(name));
        table.output = run.output;
        table.error = run.error;
        // ok() is asked again before each step because the one before may have set the error.
        if (table.ok())
            table.raw = readAll(table.amlPath, &table.error);
        if (table.ok() && !QFileInfo(table.listingPath).isFile())
            table.error = u"iasl wrote no listing for "_s + name + u":\n"_s + run.output;
        if (table.ok()) {
            const QByteArray listing = readAll(table.listingPath, &table.error);
            table.listing = QString::fromUtf8(listing);
        }
        tables.append(table);
    }
    return tables;
}

// Copies the table files into the folder under their own names; the names, or an error.
QStringList copyInto(const QTemporaryDir &folder, const QStringList &paths, QString *error)
{
    // An empty list of paths gives no names and no error, so callers test the error and not the
    // list.
    QStringList names;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        const QString copy = QDir(folder.path()).filePath(name);
        // Paths from different folders may end in the same file name: a/DSDT.aml and b/DSDT.aml
        // cannot both be copied, and the second one fails the whole call.
        if (names.contains(name) || !QFile::copy(path, copy)) {
            *error = u"cannot copy "_s + path;
            return {};
        }
        // Corpus files are read-only; the copy must be the user's own file, as the loader's is.
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner);
        names.append(name);
    }
    return names;
}

IaslTable failed(const QString &error)
{
    IaslTable table;
    table.error = error;
    return table;
}

} // namespace

namespace IaslFixture {

QString fixturePath(const QString &area, const QString &name)
{
    return TestPaths::fixturesDir() + u'/' + area + u'/' + name;
}

QByteArray compileForced(const QString &aslPath, QString *error)
{
    // The source gets a fixed name, so the result is TABLE.aml whatever the fixture is called. The
    // folder goes when the function returns; only the bytes leave it.
    QTemporaryDir folder;
    const QString source = QDir(folder.path()).filePath(u"TABLE.asl"_s);
    QFile::copy(aslPath, source);
    QProcess iasl;
    iasl.setProcessChannelMode(QProcess::MergedChannels);
    iasl.start(TestPaths::iasl(), {u"-f"_s, source});
    iasl.waitForFinished(120000);
    QFile table(QDir(folder.path()).filePath(u"TABLE.aml"_s));
    // A table that cannot be opened counts as empty, which the check below reports. Bytes that
    // were read are returned even when an error is set.
    const QByteArray aml = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    if (iasl.exitCode() != 0 || aml.isEmpty())
        *error = u"iasl -f failed: "_s + QString::fromUtf8(iasl.readAll());
    return aml;
}

QByteArray compileWithBytesReplaced(const QString &aslPath, const QByteArray &from, const QByteArray &to,
                                    QString *error)
{
    const IaslTable table = compileFile(aslPath);
    if (!table.ok()) {
        *error = table.error;
        return {};
    }
    QByteArray bytes = table.raw;
    // Equal sizes keep the length in the header and all offsets true. The least size is that of
    // the ACPI table header, so the checksum byte written below exists. The replacement then
    // changes every occurrence, not just the first.
    if (from.size() != to.size() || !bytes.contains(from) || bytes.size() < 36) {
        *error = u"cannot replace "_s + QString::fromLatin1(from) + u" in "_s + aslPath;
        return {};
    }
    bytes.replace(from, to);
    // The header's checksum makes the bytes of the whole table add up to zero.
    bytes[9] = 0;
    // Summed with the checksum byte at zero, so the old value does not count. A sum of 0x1234 has
    // the low byte 0x34 and gives 0xCC; a low byte of 0 gives 0x100, which the last mask brings
    // back to 0.
    unsigned int sum = 0;
    for (const char byte : std::as_const(bytes))
        sum += static_cast<unsigned char>(byte);
    bytes[9] = static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    return bytes;
}

IaslTable compileText(const QString &asl, const QString &tableName)
{
    QString error;
    const auto source = freshFolder(&error);
    if (!source)
        return failed(error);
    const QString aslPath = QDir(source->path()).filePath(tableName + u".asl"_s);
    QFile file(aslPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(asl.toUtf8()) < 0)
        return failed(u"cannot write "_s + aslPath);
    // Closing writes out what is still buffered before compileFile copies the file.
    file.close();
    return compileFile(aslPath, tableName);
}

IaslTable compileFile(const QString &aslPath, const QString &tableName)
{
    if (!QFileInfo(aslPath).isFile())
        return failed(u"no such ASL file: "_s + aslPath);
    QString error;
    const auto build = freshFolder(&error);
    if (!build)
        return failed(error);
    const QString sourceCopy = QDir(build->path()).filePath(tableName + u".asl"_s);
    if (!QFile::copy(aslPath, sourceCopy))
        return failed(u"cannot copy "_s + aslPath);
    // Runs inside the build folder with bare names, so the result lands there under the table's
    // name.
    const ProcessResult compiled = runIasl({u"-p"_s, tableName, tableName + u".asl"_s}, build->path());
    if (!compiled.error.isEmpty())
        return failed(compiled.error);
    const QString amlPath = QDir(build->path()).filePath(tableName + u".aml"_s);
    if (!QFileInfo(amlPath).isFile())
        return failed(u"iasl wrote no "_s + tableName + u".aml:\n"_s + compiled.output);
    IaslTable table = decompileFile(amlPath);
    table.output = compiled.output + table.output;
    return table;
}

IaslTable decompileFile(const QString &amlPath)
{
    const QList<IaslTable> tables = decompileTogether({amlPath});
    return tables.isEmpty() ? failed(u"nothing decompiled"_s) : tables.constFirst();
}

// The tables come back in the order of the paths. A failure before iasl runs gives a single failed
// table, however many paths were passed.
QList<IaslTable> decompileTogether(const QStringList &amlPaths)
{
    QString error;
    const auto folder = freshFolder(&error);
    if (!folder)
        return {failed(error)};
    const QStringList names = copyInto(*folder, amlPaths, &error);
    if (!error.isEmpty())
        return {failed(error)};
    return decompileIn(folder, names);
}

IaslTable decompileWithExternals(const QString &amlPath, const QStringList &externalPaths)
{
    QString error;
    const auto folder = freshFolder(&error);
    if (!folder)
        return failed(error);
    const QStringList names = copyInto(*folder, QStringList{amlPath} + externalPaths, &error);
    if (!error.isEmpty())
        return failed(error);
    return decompileIn(folder, names.mid(0, 1), names.mid(1)).constFirst();
}

AcpiTableRecordPtr record(const IaslTable &table)
{
    if (!table.ok())
        return nullptr;
    return std::make_shared<const AcpiTableRecord>(
        ListingReader::readRecord(table.fileName, table.listing, table.raw));
}

// A failed table gives null and leaves the store as it was. Otherwise the record is filed under
// the table's file name.
AcpiTableRecordPtr storeIn(DSDT &dsdt, const IaslTable &table)
{
    AcpiTableRecordPtr stored = record(table);
    if (stored)
        dsdt.tables.insert(table.fileName, stored);
    return stored;
}

} // namespace IaslFixture
