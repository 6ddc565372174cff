#include "patch/MergeTableReader.h"

#include "acpi/DSDT.h"
#include "acpi/TableHeader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;

MergeTableReader::MergeTableReader(const DSDT &loader) : _loader(loader) {}

QList<MergeTableReader::Read> MergeTableReader::read(const QList<Source> &sources) const
{
    QList<Read> results(sources.size());
    const int cores = std::max(1, QThread::idealThreadCount());
    const int threads = _loader.decompileThreads > 0 ? std::min(_loader.decompileThreads, cores) : cores;
    if (threads <= 1 || sources.size() <= 1) {
        for (qsizetype i = 0; i < sources.size(); ++i)
            results[i] = _readOne(sources.at(i));
        return results;
    }
    QThreadPool pool;
    pool.setMaxThreadCount(int(std::min<qsizetype>(threads, sources.size())));
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // Each task writes its own element only; the list is not resized meanwhile.
        Read *slot = &results[i];
        const Source *source = &sources.at(i);
        pool.start([this, slot, source] { *slot = _readOne(*source); });
    }
    pool.waitForDone();
    return results;
}

MergeTableReader::Read MergeTableReader::_readOne(const Source &source) const
{
    Read result;
    result.signature = QString::fromLatin1(source.bytes.left(4));
    const TableHeaderCheck header = TableHeader::check(source.name, source.bytes);
    if (header.damaged()) {
        result.problem = *header.damage;
        return result;
    }
    // A data table (APIC, DMAR...) creates no object.
    if (result.signature != u"DSDT"_s && result.signature != u"SSDT"_s) {
        result.declarations = TableDeclarations();
        return result;
    }
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(u"tabrimont-merge-XXXXXX"_s));
    if (!folder.isValid()) {
        result.problem = u"无法创建临时文件夹: "_s + folder.errorString();
        return result;
    }
    // Only the name: the table may stand in a subfolder of ACPI.
    const QString name = QFileInfo(source.name).fileName();
    const QString path = QDir(folder.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header.table) != header.table.size() ||
        !file.flush()) {
        result.problem = u"无法写入临时文件 "_s + path + u": "_s + file.errorString();
        return result;
    }
    file.close();
    TableDecompile decompiled =
        _loader.decompileTable(path, {}, false, _loader.tool ? _loader.tool->iasl() : QString(),
                               QDir::tempPath(), {{path, header.table}});
    _loader.readListings(decompiled);
    if (!decompiled.temporaryFailure.isEmpty()) {
        result.problem = decompiled.temporaryFailure;
        return result;
    }
    const AcpiTableRecordPtr record = decompiled.records.value(name);
    if (!record) {
        result.problem = u"iasl 无法反编译"_s;
        return result;
    }
    result.declarations = TableDeclarations::of(*record);
    return result;
}
