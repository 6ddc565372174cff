#include "efi/TableReader.h"

#include "acpi/DSDT.h"
#include "acpi/TableHeader.h"
#include "efi/TableOwnership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;

TableReader::TableReader(const DSDT &loader) : _loader(loader) {}

QList<TableReader::Read> TableReader::read(const QList<Source> &sources) const
{
    QList<Read> results(sources.size());
    QStringList digests;
    QList<qsizetype> missing; // the first source of each digest not read yet
    QSet<QString> queued;
    {
        const QMutexLocker lock(&_mutex);
        for (qsizetype i = 0; i < sources.size(); ++i) {
            digests << TableOwnership::digest(sources.at(i).bytes);
            const auto known = _byDigest.constFind(digests.last());
            if (known != _byDigest.cend())
                results[i] = *known;
            else if (!queued.contains(digests.last())) {
                // Only the first source with a given digest is queued; later ones stay empty here
                // and are filled by the last loop.
                queued.insert(digests.last());
                missing << i;
            }
        }
    }
    // idealThreadCount can return less than 1 on some systems, hence the floor. With 4 cores, a
    // setting of 8 gives 4 threads, a setting of 2 gives 2, and 0 or less gives all 4.
    const int cores = std::max(1, QThread::idealThreadCount());
    const int threads = _loader.decompileThreads > 0 ? std::min(_loader.decompileThreads, cores) : cores;
    if (threads <= 1 || missing.size() <= 1) {
        for (const qsizetype i : std::as_const(missing))
            results[i] = _readOne(sources.at(i));
    } else {
        QThreadPool pool;
        pool.setMaxThreadCount(int(std::min<qsizetype>(threads, missing.size())));
        for (const qsizetype i : std::as_const(missing)) {
            // Each task writes its own element only; the list is not resized meanwhile.
            Read *slot = &results[i];
            const Source *source = &sources.at(i);
            pool.start([this, slot, source] { *slot = _readOne(*source); });
        }
        // The tasks hold pointers into results and sources, so nothing may read or release either
        // list before they finish.
        pool.waitForDone();
    }
    const QMutexLocker lock(&_mutex);
    for (const qsizetype i : std::as_const(missing)) {
        // A temporary folder the system refused says nothing of the table: the next reading tries
        // again.
        if (!results.at(i).transient)
            _byDigest.insert(digests.at(i), results.at(i));
    }
    // A digest met twice in one call was read once.
    QHash<QString, qsizetype> firstOf;
    for (const qsizetype i : std::as_const(missing))
        firstOf.insert(digests.at(i), i);
    // For contents A, B, A with none cached, firstOf holds A at 0 and B at 1, so index 2 copies
    // result 0. A source answered from the cache has no entry, falls back to its own index and is
    // left alone.
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const qsizetype first = firstOf.value(digests.at(i), i);
        if (first != i)
            results[i] = results.at(first);
    }
    return results;
}

TableReader::Read TableReader::read(const Source &source) const
{
    return read(QList<Source>{source}).first();
}

TableReader::Read TableReader::_readOne(const Source &source) const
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
        // An empty set of declarations marks the table as read, unlike the unset value a failure
        // leaves.
        result.declarations = TableDeclarations();
        return result;
    }
    // The folder is deleted when this function returns, so whatever the caller needs must be in
    // the result by then.
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(u"tabrimont-table-XXXXXX"_s));
    if (!folder.isValid()) {
        result.problem = u"无法创建临时文件夹: "_s + folder.errorString();
        result.transient = true;
        return result;
    }
    // Only the name: the table may stand in a subfolder of ACPI.
    const QString name = QFileInfo(source.name).fileName();
    const QString path = QDir(folder.path()).filePath(name);
    QFile file(path);
    // A short write counts as a failure, and the flush brings out errors that buffering would
    // otherwise hide until the file is closed.
    if (!file.open(QIODevice::WriteOnly) || file.write(header.table) != header.table.size() ||
        !file.flush()) {
        result.problem = u"无法写入临时文件 "_s + path + u": "_s + file.errorString();
        result.transient = true;
        return result;
    }
    file.close();
    // Counted before the outcome is known, so failed runs are included; pool tasks may get here at
    // the same time.
    ++_decompiles;
    TableDecompile decompiled =
        _loader.decompileTable(path, {}, false, _loader.tool ? _loader.tool->iasl() : QString(),
                               QDir::tempPath(), {{path, header.table}});
    _loader.readListings(decompiled);
    if (!decompiled.temporaryFailure.isEmpty()) {
        result.problem = decompiled.temporaryFailure;
        result.transient = true;
        return result;
    }
    // The records are looked up by bare file name, the same name the temporary file was given.
    const AcpiTableRecordPtr record = decompiled.records.value(name);
    if (!record) {
        result.problem = u"iasl 无法反编译"_s;
        return result;
    }
    result.declarations = TableDeclarations::of(*record);
    return result;
}
