/*
 * Fills a DSDT object with tables from a temporary folder, either compiled from ASL fixtures or
 * copied from a corpus machine, and lists the machines there are. Both loaders first gather their
 * files and then hand the folder to loadFolder(), which does the loading and checks the result.
 * They return an empty string on success and otherwise a message for the test to show.
 */
#include "support/FixtureTables.h"

#include "support/GeneratedTableBar.h"
#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Failed tables are reported first; after that each expected file name must be a key of the
// records, so a table that was passed over without a failure is noticed too.
QString loadFolder(DSDT &dsdt, const QString &folder, const QStringList &expected)
{
    const TableLoadResult result = dsdt.loadTable(folder, {}, false);
    if (!result.failed.isEmpty())
        return u"not decompiled: "_s + result.failed.join(u", "_s);
    for (const QString &name : expected) {
        if (!result.records.contains(name))
            return u"not loaded: "_s + name;
    }
    return {};
}

} // namespace

namespace FixtureTables {

QString loadFixtures(DSDT &dsdt, const QString &area, const QList<std::pair<QString, QString>> &tables)
{
    // The folder is deleted when this function returns, so loading has to happen before that.
    QTemporaryDir folder;
    if (!folder.isValid())
        return u"cannot create a temporary folder"_s;
    QStringList names;
    for (const auto &[asl, fileName] : tables) {
        // The table is compiled under its target name without the last suffix: "SSDT-EC.aml" gives
        // "SSDT-EC".
        const IaslTable table = IaslFixture::compileFile(IaslFixture::fixturePath(area, asl),
                                                         QFileInfo(fileName).completeBaseName());
        if (!table.ok())
            return asl + u": "_s + table.error;
        // Declared inside the loop so that each file is flushed and closed before loadFolder()
        // reads the folder.
        QFile file(QDir(folder.path()).filePath(fileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(table.raw) != table.raw.size())
            return u"cannot write "_s + file.fileName();
        names.append(fileName);
    }
    return loadFolder(dsdt, folder.path(), names);
}

QString loadCorpusMachine(DSDT &dsdt, const QString &machine)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return u"cannot create a temporary folder"_s;
    const QDir source(TestPaths::machineDir(machine));
    const QStringList names = source.entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return u"no tables in "_s + source.path();
    for (const QString &name : names) {
        if (copyCorpusTable(machine, name, folder.path()).isEmpty())
            return u"cannot copy "_s + name;
    }
    return loadFolder(dsdt, folder.path(), names);
}

QString copyCorpusMachine(const QString &machine, const QString &parent)
{
    const QString folder = QDir(parent).filePath(machine);
    if (!QDir().mkpath(folder) || !GeneratedTableBar::copyTables(TestPaths::machineDir(machine), folder))
        return {};
    // The result is ignored, since a machine without this file is fine.
    QFile::remove(QDir(folder).filePath(u"SOURCE.txt"_s));
    return folder;
}

QString copyCorpusTable(const QString &machine, const QString &fileName, const QString &folder)
{
    const QString source = QDir(TestPaths::machineDir(machine)).filePath(fileName);
    const QString copy = QDir(folder).filePath(fileName);
    // QFile::copy does not overwrite, so a file of that name already in the folder also gives an
    // empty result.
    if (!QFileInfo(source).isFile() || !QFile::copy(source, copy))
        return {};
    // Corpus files are read-only; the copy is the user's own file.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner);
    return copy;
}

QStringList corpusMachines()
{
    QStringList machines;
    for (const QString &corpus : TestPaths::corpusDirs())
        machines += QDir(corpus).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Each folder's list is sorted only by itself, and a machine may be in more than one; sorting
    // the whole puts equal names together and the next step leaves one of each.
    machines.sort();
    machines.removeDuplicates();
    return machines;
}

QStringList sweepMachines()
{
    const QStringList all = corpusMachines();
    const QString chosen = qEnvironmentVariable("TABRIMONT_CORPUS_SWEEP").trimmed();
    if (chosen.isEmpty())
        return all;
    QStringList machines;
    // Keeps the order of the variable and drops unknown names: with machines a and b, "b, a,x"
    // gives b, a. If no name is known the list is empty, unlike an unset or blank variable, which
    // selects every machine.
    for (const QString &name : chosen.split(u',', Qt::SkipEmptyParts))
        if (all.contains(name.trimmed()))
            machines << name.trimmed();
    return machines;
}

bool inSweep(const QString &machine)
{
    return sweepMachines().contains(machine);
}

} // namespace FixtureTables
