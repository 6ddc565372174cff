/*
 * Builds a small EFI on disk and puts it through two independent boots whose tables a test can
 * compare. make() comes first and lays out the folders. boot() gives the model the firmware's
 * tables from memory, while oracle() lets EfiLoad read the same tables from the firmware folder.
 * written() turns the model's result into numbered files of the form that acpiexec's callers in
 * EfiLoad take.
 */
#include "support/EfiFixture.h"

#include "acpi/PlistParser.h"
#include "efi/EfiConfig.h"
#include "efi/EfiFolder.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // A table name may hold a subfolder, so the parent of the file is made before it is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        *error = u"cannot write "_s + path;
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes, with no error, so oracle() still gives
    // one entry per listed file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace EfiFixture {

QByteArray compile(const QString &fixture, const QString &tableName, QString *error)
{
    const IaslTable table = IaslFixture::compileFile(IaslFixture::fixturePath(u"efi"_s, fixture), tableName);
    if (!table.ok()) {
        *error = table.error;
        return {};
    }
    return table.raw;
}

Efi make(PlistType loader, const PlistDict &config, const QList<std::pair<QString, QByteArray>> &files,
         const QList<FirmwareTable> &firmware, QString *error)
{
    Efi efi;
    // The copies of an Efi share this folder, and it is deleted with the last of them. A caller
    // that keeps just the paths is left with paths to nothing; an early return below deletes it
    // too.
    efi.root = std::make_shared<QTemporaryDir>();
    if (!efi.root->isValid()) {
        *error = u"no temporary folder"_s;
        return {};
    }
    const QString boot = efi.root->filePath(loader == PlistType::clover ? u"EFI/CLOVER"_s : u"EFI/OC"_s);
    efi.config = QDir(boot).filePath(u"config.plist"_s);
    efi.tables = QDir(boot).filePath(loader == PlistType::clover ? u"ACPI/patched"_s : u"ACPI"_s);
    efi.firmware = efi.root->filePath(u"firmware"_s);
    // Both folders are made even when no table goes into them, so that an EFI without tables of
    // its own still has its table folder.
    QDir().mkpath(efi.tables);
    QDir().mkpath(efi.firmware);
    QString reason;
    if (!PlistParser().savePlist(efi.config, config, {}, &reason)) {
        *error = u"cannot write the configuration: "_s + reason;
        return {};
    }
    for (const auto &[name, bytes] : files) {
        if (!writeFile(QDir(efi.tables).filePath(name), bytes, error))
            return {};
    }
    for (const FirmwareTable &table : firmware) {
        if (!writeFile(QDir(efi.firmware).filePath(table.name), table.bytes, error))
            return {};
    }
    efi.firmwareTables = firmware;
    return efi;
}

BootedAcpi boot(const Efi &efi)
{
    const EfiConfig config = EfiConfig::read(efi.config);
    return BootedAcpi::boot(efi.firmwareTables, config, EfiFolder::read(config));
}

QList<QByteArray> oracle(PlistType loader, const Efi &efi, QString *error)
{
    const QString into = efi.root->filePath(u"oracle"_s);
    // The folder is the same for each call on one Efi, so the files of an earlier call go first.
    QDir(into).removeRecursively();
    const EfiLoad::Tables tables = loader == PlistType::clover
                                       ? EfiLoad::clover(efi.config, efi.firmware, into)
                                       : EfiLoad::openCore(efi.config, efi.firmware, into);
    if (!tables.error.isEmpty()) {
        *error = tables.error;
        return {};
    }
    QList<QByteArray> bytes;
    for (const QString &file : tables.files)
        bytes << readFile(file);
    return bytes;
}

EfiLoad::Tables written(const BootedAcpi &booted, const QString &into)
{
    EfiLoad::Tables tables;
    QDir().mkpath(into);
    for (qsizetype i = 0; i < booted.tables().size(); ++i) {
        const BootedTable &table = booted.tables().at(i);
        if (!table.isDefinitionBlock())
            continue;
        // The number is the table's place among the booted tables, so a skipped data table leaves
        // a gap: 00-, then 02-. It also keeps apart tables with the same file name from different
        // folders.
        const QString file =
            QDir(into).filePath(QString::asprintf("%02d-", int(i)) + QFileInfo(table.name).fileName());
        if (!writeFile(file, table.bytes, &tables.error))
            return tables;
        tables.files << file;
        tables.names << table.name;
    }
    return tables;
}

PlistDict openCore(const PlistArray &add, const PlistArray &patches, const PlistArray &deletes,
                   bool normalizeHeaders)
{
    PlistDict document = MergeBoot::openCoreDocument(add);
    PlistDict acpi = document.value(u"ACPI"_s).toDict();
    acpi.insert(u"Delete"_s, deletes);
    acpi.insert(u"Patch"_s, patches);
    acpi.insert(u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, normalizeHeaders}});
    // acpi is a local dictionary, so the changed section has to be put back into the document.
    document.insert(u"ACPI"_s, acpi);
    return document;
}

PlistDict add(const QString &path, bool enabled)
{
    PlistDict entry = MergeBoot::addEntry(path);
    entry.insert(u"Enabled"_s, enabled);
    return entry;
}

} // namespace EfiFixture
