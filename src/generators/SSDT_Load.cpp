#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/TableHeader.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString dsdtSignature = u"DSDT"_s;
const QString ssdtSignature = u"SSDT"_s;

void logElapsed(const QElapsedTimer &timer)
{
    const qint64 milliseconds = timer.elapsed();
    Log::debug(u"总耗时："_s + QString::number(double(milliseconds) / 1000.0, 'f', 2) + u" 秒\n"_s);
}

// A write into the pre-patch's temporary folder: one that fails ends the load, no table is at fault.
void writeTemporary(const QString &path, const QByteArray &bytes)
{
    if (const AtomicFile::Result failed = AtomicFile::write(path, bytes))
        throw TemporaryFolderError(u"无法写入临时文件 "_s + path + u": "_s + failed->reason, failed->cause());
}

// Why a candidate of a folder is no table the load takes (DSDT::tableIsValid said no). A file
// shorter than a table's header is a table cut short (`damaged` set), whatever its bytes are.
struct SkipReason {
    QString reason;
    bool damaged = false;
    bool dsdt = false;    // damaged, and what is left of it starts with the DSDT signature
    bool refused = false; // never read: a FIFO, a device, a socket, or larger than any table
};

SkipReason skipReason(const DSDT &store, const QString &folder, const QString &name)
{
    const FileReader::Result read = FileReader::read(QDir(folder).filePath(name), FileReader::maxTableBytes);
    if (read.problem == FileReader::Problem::notRegular || read.problem == FileReader::Problem::tooLarge)
        return {read.reason, false, false, true};
    if (!read.ok())
        return {u"无法读取: "_s + read.reason};
    const QByteArray &bytes = read.bytes;
    if (bytes.size() < TableHeader::headerSize)
        return {*TableHeader::check(name, bytes).damage, true, bytes.startsWith("DSDT")};
    if (DSDT::nonAsciiCountFunc(bytes) == 0)
        return {u"是文本文件，不是 ACPI 表"_s};
    return {u"签名为 \""_s + TableHeader::signatureText(bytes.left(4)) + u"\"，不是要处理的表 ("_s +
            store.allowedSignatures.join(u", "_s) + u')'};
}

// The same records under the same names, in the same order.
bool sameRecords(const TableStore &a, const TableStore &b)
{
    return a.keys() == b.keys() && a.values() == b.values();
}

// The store with the records of `current` laid over `previous` (a record of the same name wins).
TableStore merged(const TableStore &previous, const TableStore &current)
{
    TableStore store = previous;
    for (const QString &name : current.keys())
        store.insert(name, current.value(name));
    return store;
}

// Runs the decompiles of a table-set load (the iasl runs, each with the reading of its listings) on
// a pool of threads, at most one per core. The engine thread takes the results in the order of the
// serial load and commits each one (its log lines, then its records) in that order. With one thread
// there is no pool: a decompile runs on the engine thread when its result is taken, which is the
// serial load.
class DecompilePool {
    // One decompile and the reading of its listings.
    struct Task {
        std::function<void()> work;
        std::exception_ptr failure; // passed on when the result is taken
        bool done = false;          // under the pool's mutex when there is one
    };

public:
    DecompilePool(int threads, qsizetype jobs)
    {
        const int cores = std::max(1, QThread::idealThreadCount());
        const int wanted = threads > 0 ? std::min(threads, cores) : cores;
        const int count = int(std::min<qsizetype>(wanted, jobs));
        if (count > 1) {
            _pool = std::make_unique<QThreadPool>();
            _pool->setMaxThreadCount(count);
        }
    }
    ~DecompilePool() { cancel(); }
    DecompilePool(const DecompilePool &) = delete;
    DecompilePool &operator=(const DecompilePool &) = delete;

    // A decompile under way (or, without a pool, waiting for its turn).
    template <typename T> class Job {
    public:
        // Its result, decompiled and read; an exception of the work comes out here.
        T take()
        {
            _pool->_finish(*_task);
            if (_task->failure)
                std::rethrow_exception(_task->failure);
            return std::move(**_value);
        }

    private:
        friend class DecompilePool;
        Job(DecompilePool *pool, std::shared_ptr<Task> task, std::shared_ptr<std::optional<T>> value)
            : _pool(pool), _task(std::move(task)), _value(std::move(value))
        {
        }
        DecompilePool *_pool;
        std::shared_ptr<Task> _task;
        std::shared_ptr<std::optional<T>> _value;
    };

    template <typename T> Job<T> start(std::function<T()> work)
    {
        auto value = std::make_shared<std::optional<T>>();
        auto task = std::make_shared<Task>();
        task->work = [value, work = std::move(work)] { *value = work(); };
        if (_pool) {
            _pool->start([this, task] {
                _run(*task);
                const std::lock_guard lock(_mutex);
                task->done = true;
                _wake.notify_all();
            });
        }
        return Job<T>(this, std::move(task), std::move(value));
    }
    [[nodiscard]] bool concurrent() const { return _pool != nullptr; }
    // Decompiles that have not started are dropped, running ones may stop early; waits for them.
    void cancel()
    {
        _cancelled->store(true);
        if (_pool) {
            _pool->clear();
            _pool->waitForDone();
        }
    }
    [[nodiscard]] std::shared_ptr<const std::atomic_bool> cancelled() const { return _cancelled; }

private:
    // Until `task` is done: runs it here without a pool, else waits for the pool's thread.
    void _finish(Task &task)
    {
        if (!_pool) {
            if (!task.done) {
                _run(task);
                task.done = true;
            }
            return;
        }
        std::unique_lock lock(_mutex);
        _wake.wait(lock, [&task] { return task.done; });
    }

    static void _run(Task &task)
    {
        try {
            task.work();
        } catch (...) {
            task.failure = std::current_exception();
        }
    }

    std::unique_ptr<QThreadPool> _pool;
    std::shared_ptr<std::atomic_bool> _cancelled = std::make_shared<std::atomic_bool>(false);
    std::mutex _mutex;
    std::condition_variable _wake;
};

// DSDT::decompileTable and DSDT::readListings with what DSDT::loadTable reads of the engine's
// state (the compiler and the temporary directory), read once here on the engine thread. `known`
// holds the table files the load has read already, by path, which the decompiles do not read again
// (the DSDT among them, the external namespace of each SSDT).
std::function<TableDecompile(const QString &, const QStringList &, bool)>
tableDecompiler(const DSDT &store, const QHash<QString, QByteArray> &known)
{
    const DSDT *tables = &store;
    const QString compiler = store.tool ? store.tool->iasl() : QString();
    const QString temporaryRoot = QDir::tempPath();
    return [tables, compiler, temporaryRoot, known](const QString &path, const QStringList &externals,
                                                    bool logProgress) {
        TableDecompile decompiled =
            tables->decompileTable(path, externals, logProgress, compiler, temporaryRoot, known);
        tables->readListings(decompiled);
        return decompiled;
    };
}

// An SSDT decompiled with the DSDT as external namespace and, when that failed and the load is
// concurrent, alone as well (the serial load decompiles it alone when the retries come).
struct SsdtDecompile {
    TableDecompile withDsdt;
    std::optional<TableDecompile> alone;
};

} // namespace

void SSDT::registerPrePatches(const QList<PrePatch> &patches)
{
    if (patches.isEmpty())
        return;
    SnippetEntries entries;
    for (const PrePatch &patch : patches)
        entries.patches.append(
            PatchSpec{.comment = patch.comment, .find = patch.find, .replace = patch.replace});
    makePlist(entries);
}

QString SSDT::getUniqueName(const QString &fileName, const QString &folder)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot >= 0 ? fileName.mid(dot + 1) : QString();
    const QString base = extension.isEmpty() ? fileName : fileName.left(dot);
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    const QDir dir(folder);
    QString candidate = base + u"-Patched"_s + suffix;
    for (int number = 1; QFileInfo::exists(dir.filePath(candidate)); ++number)
        candidate = base + u"-Patched-"_s + QString::number(number) + suffix;
    return candidate;
}

std::optional<QString> SSDT::loadTables(const QString &path, const OutputTarget &loadOutput,
                                        const QString &efiConfig)
{
    if (!checkIasl() || path.isEmpty())
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    const TableStore previous = dsdt->tables;
    const QList<PrePatch> previousApplied = appliedPrePatches;
    std::optional<BootedLoad> previousBooted = std::move(bootedLoad);
    bootedLoad.reset();
    dsdt->tables.clear();
    appliedPrePatches.clear();
    injectedTables.clear();

    // The nested load of the "ACPI" subfolder logs its own time line, also when it throws.
    bool nested = false;
    try {
        std::optional<QString> result = _loadTableSet(path, loadOutput, previous, previousApplied, nested);
        if (result && !nested)
            _notePatchedDsdt();
        // The firmware first, as any load has it; then the machine its EFI boots.
        if (result && !efiConfig.isEmpty())
            (void)_bootLoaded(efiConfig, *result, loadOutput);
        if (!nested)
            logElapsed(timer);
        // A load that failed and put the previous tables back keeps what they were loaded as.
        if (!result && sameRecords(dsdt->tables, previous))
            bootedLoad = std::move(previousBooted);
        return result;
    } catch (...) {
        if (!nested)
            logElapsed(timer);
        // A load that ended on a failure (a full temporary folder) leaves the tables as they were,
        // not half a set the actions would work on.
        dsdt->tables = previous;
        appliedPrePatches = previousApplied;
        bootedLoad = std::move(previousBooted);
        throw;
    }
}

std::optional<QString> SSDT::_loadTableSet(const QString &path, const OutputTarget &loadOutput,
                                           const TableStore &previous, const QList<PrePatch> &previousApplied,
                                           bool &nested)
{
    const auto restorePrevious = [&] {
        dsdt->tables = previous;
        appliedPrePatches = previousApplied;
    };
    const QFileInfo given(path);

    if (given.isDir()) {
        const QDir folder(path);
        Log::debug(u"正在从目录 "_s + path + u" 收集有效ACPI表..."_s);
        QStringList candidates;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString lower = name.toLower();
            if (lower.endsWith(u".aml"_s) || lower.endsWith(u".dat"_s))
                candidates.append(name);
        }
        candidates = sortedNicely(candidates);
        QStringList valid;
        QHash<QString, QByteArray> validBytes; // by path: the tables' own bytes, header checked
        QStringList skipped;                   // "name: why"
        QHash<QString, QString> damaged;       // name -> what is wrong with its header
        QStringList headerWarnings;
        QStringList dsdtNames; // with the damaged ones: a damaged DSDT is still the set's DSDT
        const auto skipDamaged = [&](const QString &name, const QString &damage, bool isDsdt) {
            damaged.insert(name, damage);
            skipped.append(name + u": 已损坏: "_s + damage);
            if (!isDsdt)
                headerWarnings.append(name + u" 已损坏: "_s + damage + u"，已跳过"_s);
        };
        for (const QString &name : std::as_const(candidates)) {
            std::optional<QByteArray> bytes = dsdt->readValidTable(path, name);
            if (!bytes) {
                const SkipReason skip = skipReason(*dsdt, path, name);
                if (skip.refused)
                    headerWarnings.append(name + u": "_s + skip.reason + u"，已跳过"_s);
                if (!skip.damaged) {
                    skipped.append(name + u": "_s + skip.reason);
                    continue;
                }
                if (skip.dsdt)
                    dsdtNames.append(name);
                skipDamaged(name, skip.reason, skip.dsdt);
                continue;
            }
            const bool isDsdt = bytes->startsWith("DSDT");
            if (isDsdt)
                dsdtNames.append(name);
            TableHeaderCheck header = TableHeader::check(name, *bytes);
            if (header.damaged()) {
                skipDamaged(name, *header.damage, isDsdt);
                continue;
            }
            headerWarnings += header.warnings;
            valid.append(name);
            validBytes.insert(folder.filePath(name), std::move(header.table));
        }
        QString summary = u"共找到 "_s + QString::number(candidates.size()) + u" 个ACPI表, 其中 "_s +
                          QString::number(valid.size()) + u" 个有效"_s;
        if (!skipped.isEmpty())
            summary +=
                u", 跳过 "_s + QString::number(skipped.size()) + u" 个 ("_s + skipped.join(u"; "_s) + u')';
        Log::debug(summary + u':');
        for (const QString &name : std::as_const(valid))
            Log::debug(u"   "_s + name);
        for (const QString &warning : std::as_const(headerWarnings))
            Log::warning(warning);

        if (valid.isEmpty() && damaged.isEmpty()) {
            const QFileInfo subfolder(folder.filePath(u"ACPI"_s));
            if (subfolder.isDir()) {
                // The nested call starts from the store as this level left it: empty.
                nested = true;
                return loadTables(subfolder.filePath(), loadOutput);
            }
            Log::warning(u"未找到有效的 .aml 文件!\n"_s);
            restorePrevious();
            return std::nullopt;
        }

        _noteInjectedTables(valid, validBytes, folder);

        QStringList jointTables;
        QStringList otherTables;
        for (const QString &name : std::as_const(valid)) {
            const std::optional<QString> signature =
                dsdt->tableSignature(path, name, validBytes.value(folder.filePath(name)));
            if (signature && dsdt->jointSignatures.contains(*signature))
                jointTables.append(name);
            else
                otherTables.append(name);
        }
        if (dsdtNames.isEmpty()) {
            Log::warning(u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s);
            return std::nullopt;
        }
        if (dsdtNames.size() > 1) {
            Log::debug(u"多个带有 DSDT 签名的文件已通过验证："_s);
            for (const QString &name : sortedNicely(dsdtNames))
                Log::debug(u"=> "_s + name + (damaged.contains(name) ? u" (已损坏)"_s : QString()));
            Log::warning(
                u"当前检测到多个 DSDT 文件，每次仅允许处理一个.请保留一个 DSDT 文件，其余请移除后再试.\n"_s);
            restorePrevious();
            return std::nullopt;
        }

        const QString dsdtName = dsdtNames.first();
        if (damaged.contains(dsdtName)) {
            // No pre-patch mends a table that is not whole.
            Log::error(dsdtName + u" 已损坏: "_s + damaged.value(dsdtName));
            restorePrevious();
            return std::nullopt;
        }
        return _decompileSet(folder, dsdtName, jointTables, otherTables, valid, validBytes, {}, loadOutput,
                             previous, previousApplied, path);
    }

    if (const QString special = FileReader::specialFileReason(path); !special.isEmpty() && !given.isDir()) {
        // A FIFO or a device given as the DSDT is never opened: it would block or never end.
        Log::warning(path + u": "_s + special);
        restorePrevious();
        return std::nullopt;
    }

    if (given.isFile()) {
        Log::debug(u"正在加载 "_s + given.fileName() + u"..."_s);
        if (given.size() > FileReader::maxTableBytes) {
            // Refused before anything is read: no firmware table is this large.
            Log::error(given.fileName() + u": "_s + FileReader::read(path, FileReader::maxTableBytes).reason);
            restorePrevious();
            return std::nullopt;
        }
        if (given.size() < TableHeader::headerSize) {
            Log::error(
                given.fileName() + u" 已损坏: "_s +
                *TableHeader::check(given.fileName(), FileReader::readWhole(path, FileReader::maxTableBytes))
                     .damage);
            restorePrevious();
            return std::nullopt;
        }
        QHash<QString, QByteArray> checked; // the file's own bytes when it is a table at all
        if (std::optional<QByteArray> bytes = dsdt->readValidTable(path, {}, false)) {
            TableHeaderCheck header = TableHeader::check(given.fileName(), *bytes);
            if (header.damaged()) {
                Log::error(given.fileName() + u" 已损坏: "_s + *header.damage);
                restorePrevious();
                return std::nullopt;
            }
            for (const QString &warning : std::as_const(header.warnings))
                Log::warning(warning);
            checked.insert(path, std::move(header.table));
        }
        const TableLoadResult load =
            checked.isEmpty() ? dsdt->loadTable(path)
                              : dsdt->commitTableLoad(tableDecompiler(*dsdt, checked)(path, {}, true));
        if (dsdt->tableSignature(path) != dsdtSignature) {
            Log::warning(u"无效 DSDT 文件！请重新选择一个有效 DSDT 文件!"_s);
            dsdt->tables = merged(previous, dsdt->tables);
            appliedPrePatches = previousApplied;
            return std::nullopt;
        }
        QStringList single{given.fileName()};
        _noteInjectedTables(single, checked, given.absoluteDir());
        if (!load.records.isEmpty()) {
            Log::debug(u"已处理完成!\n"_s);
            return given.absolutePath();
        }
        return _loadWithPrePatches(given.absolutePath(), given.fileName(), {given.fileName()}, checked,
                                   loadOutput, previous, previousApplied);
    }

    Log::debug(u"传入的文件或文件夹不存在!\n"_s);
    restorePrevious();
    return std::nullopt;
}

std::optional<QString> SSDT::_decompileSet(const QDir &folder, const QString &dsdtName,
                                           const QStringList &jointTables, const QStringList &otherTables,
                                           const QStringList &valid,
                                           const QHash<QString, QByteArray> &validBytes,
                                           const TableStore &decided, const OutputTarget &loadOutput,
                                           const TableStore &previous, const QList<PrePatch> &previousApplied,
                                           const QString &loadedFolder)
{
    const QString path = folder.path();
    const QString dsdtPath = folder.filePath(dsdtName);
    QStringList toDecompile;
    for (const QString &name : valid) {
        if (!decided.contains(name))
            toDecompile << name;
    }
    qsizetype jointToDecompile = 0;
    for (const QString &name : jointTables)
        jointToDecompile += decided.contains(name) ? 0 : 1;
    Log::debug(QString());
    Log::debug(u"正在反编译 DSDT/SSDT，并检查是否需要应用预制补丁…"_s);
    if (jointToDecompile == 1)
        Log::debug(u"正在反编译 "_s + toDecompile.value(0) + u" 文件..."_s);
    else
        Log::debug(u"正在批量反编译 DSDT.aml 和 SSDT.aml 文件..."_s);

    // Every table of the set starts decompiling now; an SSDT needs only the DSDT's bytes. A table
    // decided already (unchanged since it was decompiled) is taken as it is, in its place.
    const auto decompile = tableDecompiler(*dsdt, validBytes);
    DecompilePool pool(dsdt->decompileThreads, toDecompile.size());
    const bool dsdtDecided = decided.contains(dsdtName);
    std::optional<DecompilePool::Job<TableDecompile>> dsdtJob;
    if (!dsdtDecided)
        dsdtJob = pool.start<TableDecompile>([=] { return decompile(dsdtPath, {}, false); });
    std::vector<DecompilePool::Job<SsdtDecompile>> ssdtJobs;
    QStringList ssdtNames;
    for (const QString &name : std::as_const(jointTables)) {
        if (name == dsdtName)
            continue;
        if (decided.contains(name)) {
            ssdtNames.append(name);
            continue;
        }
        const QString tablePath = folder.filePath(name);
        const bool retryAtOnce = pool.concurrent();
        ssdtJobs.push_back(pool.start<SsdtDecompile>([=, cancelled = pool.cancelled()] {
            SsdtDecompile ssdt{decompile(tablePath, {dsdtPath}, false), std::nullopt};
            // No record beside the DSDT: it will be retried alone.
            if (retryAtOnce && ssdt.withDsdt.records.isEmpty() && !cancelled->load())
                ssdt.alone = decompile(tablePath, {}, false);
            return ssdt;
        }));
        ssdtNames.append(name);
    }
    std::vector<DecompilePool::Job<TableDecompile>> otherJobs;
    for (const QString &name : std::as_const(otherTables)) {
        const QString tablePath = folder.filePath(name);
        otherJobs.push_back(pool.start<TableDecompile>([=] { return decompile(tablePath, {}, false); }));
    }

    QStringList failed;
    if (dsdtDecided) {
        dsdt->tables.insert(dsdtName, decided.value(dsdtName));
    } else {
        const TableLoadResult dsdtLoad = dsdt->commitTableLoad(dsdtJob->take());
        if (dsdtLoad.records.isEmpty()) {
            // The SSDTs go again with the patched DSDT; nothing of this round is kept.
            pool.cancel();
            ssdtJobs.clear();
            otherJobs.clear();
            dsdt->tables.clear();
            return _loadWithPrePatches(path, dsdtName, toDecompile, validBytes, loadOutput, previous,
                                       previousApplied, loadedFolder);
        }
        Log::debug(u"=> "_s + dsdtName + u" 反编译成功！"_s);
        failed = dsdtLoad.failed;
    }

    std::vector<SsdtDecompile> retry;
    QStringList retryNames;
    size_t job = 0;
    for (const QString &name : std::as_const(ssdtNames)) {
        if (decided.contains(name)) {
            dsdt->tables.insert(name, decided.value(name));
            continue;
        }
        SsdtDecompile ssdt = ssdtJobs[job++].take();
        if (!dsdt->commitTableLoad(std::move(ssdt.withDsdt)).records.isEmpty()) {
            Log::debug(u"=> "_s + name + u" 反编译成功！"_s);
        } else {
            Log::warning(u"=> "_s + name + u" 反编译失败！"_s);
            retry.push_back(std::move(ssdt));
            retryNames.append(name);
        }
        Log::yieldToUi();
    }

    if (!retry.empty()) {
        Log::debug(QString());
        Log::debug(u"正在单独反编译失败的.aml 文件..."_s);
        for (size_t k = 0; k < retry.size(); ++k) {
            const QString &name = retryNames.at(qsizetype(k));
            const QString tablePath = folder.filePath(name);
            std::optional<TableDecompile> &alone = retry[k].alone;
            const TableLoadResult loaded =
                dsdt->commitTableLoad(alone ? std::move(*alone) : decompile(tablePath, {}, false));
            if (!loaded.records.isEmpty()) {
                Log::debug(u"=> "_s + name + u" 反编译成功！"_s);
            } else {
                Log::error(u"=> "_s + name + u" 反编译失败！"_s);
                if (loaded.failed.isEmpty())
                    failed.append(tablePath);
                else
                    failed += loaded.failed;
            }
            Log::yieldToUi();
        }
        Log::debug(QString());
    }

    if (!otherTables.isEmpty()) {
        Log::debug(u"正在反编译其他.aml文件..."_s);
        for (qsizetype k = 0; k < otherTables.size(); ++k) {
            const TableLoadResult other = dsdt->commitTableLoad(otherJobs[size_t(k)].take());
            failed += other.failed;
            if (!other.records.isEmpty())
                Log::debug(u"=>  "_s + otherTables.at(k) + u" 反编译成功！"_s);
            Log::yieldToUi();
        }
    }

    Log::debug(u"=> 无需应用预制补丁!\n"_s);
    if (!failed.isEmpty()) {
        QStringList names;
        for (const QString &name : std::as_const(failed))
            names.append(QFileInfo(name).fileName());
        Log::warning(u"=> "_s + QString::number(failed.size()) + u" 个非 DSDT 表反编译失败并已跳过: "_s +
                     names.join(u", "_s));
    }
    Log::debug(u"所有有效ACPI表反编译完成!"_s);
    return loadedFolder;
}

std::optional<QString> SSDT::_loadWithPrePatches(const QString &folder, const QString &dsdtName,
                                                 const QStringList &validTables,
                                                 const QHash<QString, QByteArray> &tableBytes,
                                                 const OutputTarget &loadOutput, const TableStore &previous,
                                                 const QList<PrePatch> &previousApplied,
                                                 const QString &loadedFolder)
{
    const QDir source(folder);
    Log::debug(u"处理有问题的 DSDT 文件 ..."_s);
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(u"tabrimont-prepatch-XXXXXX"_s));
    if (!work.isValid())
        throw TemporaryFolderError(u"无法创建临时文件夹 "_s + QDir::tempPath() + u": "_s +
                                   AtomicFile::reasonText(work.errorString(), errno));
    const QDir temp(work.path());
    for (const QString &name : validTables) {
        // The tables as their headers were checked (each cut at its own length).
        const auto known = tableBytes.constFind(source.filePath(name));
        writeTemporary(temp.filePath(name),
                       known != tableBytes.cend()
                           ? *known
                           : FileReader::readWhole(source.filePath(name), FileReader::maxTableBytes));
    }
    const QString patchedPath = temp.filePath(dsdtName);

    Log::debug(u"检查可用的预制补丁…"_s);
    Log::debug(u"正在将 "_s + dsdtName + u" 文件加载到内存…"_s);
    QByteArray bytes = FileReader::readWhole(patchedPath, FileReader::maxTableBytes);

    // The patched DSDT and its renames go where the actions of this load write, and so where their
    // results will be merged from.
    OutputTarget target = loadOutput;
    if (outputFollowsLoad)
        target.outputDirectory = QFileInfo(loadedFolder.isEmpty() ? folder : loadedFolder).absoluteFilePath();

    Log::debug(u"正在逐个处理补丁…\n"_s);
    QList<PrePatch> applied;
    bool decompiled = false;
    for (const PrePatch &prePatch : std::as_const(prePatches)) {
        if (prePatch.prePatch.isEmpty() || prePatch.comment.isEmpty() || prePatch.find.isEmpty() ||
            prePatch.replace.isEmpty())
            continue;
        Log::debug(u" => "_s + prePatch.prePatch);
        const QByteArray find = Util::getHexBytes(prePatch.find);
        const QByteArray replace = Util::getHexBytes(prePatch.replace);
        if (!Util::containsSublist(bytes, find))
            continue;
        applied.append(prePatch);
        Log::debug(u"=> 已定位, 正在应用…"_s);
        bytes.replace(bytes.indexOf(find), find.size(), replace);
        writeTemporary(patchedPath, bytes);
        // Its header was checked before it was patched; the checksum no longer matches the bytes
        // we changed, which says nothing about the firmware.
        if (dsdt->commitTableLoad(tableDecompiler(*dsdt, {{patchedPath, bytes}})(patchedPath, {}, true))
                .records.isEmpty())
            continue;

        decompiled = true;
        Log::debug(u"=> 先前问题DSDT文件反编译成功!"_s);
        // The renames and the patched copy are one change of the output folder: both or neither.
        // The folder is made only now: a load that registers nothing leaves no folder behind.
        // Another writer of the output folder must not have its snippets changed under it: the
        // load waits for the folder, and fails as a whole when it stays busy.
        try {
            OutputScope scope(*this, target);
            FolderTransaction &transaction = output();
            const QString patchedName = getUniqueName(dsdtName, transaction.root());
            registerPrePatches(applied);
            transaction.write(QDir(transaction.root()).filePath(patchedName), bytes);
            scope.commit();
            Log::debug(u"=> 补丁已应用到修改后的文件，文件保存在 Results 文件夹中：\n   "_s + patchedName);
        } catch (const FolderUnavailable &) {
            work.remove();
            dsdt->tables = previous;
            appliedPrePatches = previousApplied;
            throw;
        } catch (const std::exception &error) {
            // The snippets and the copy are a by-product of the load: a failure there is reported
            // (nothing of them was written), the tables stay.
            Log::error(u"写入预制补丁失败: "_s + QString::fromUtf8(error.what()));
        }
        break;
    }

    if (!decompiled) {
        Log::error(dsdtName + u" 反编译失败!\n"_s);
        work.remove();
        dsdt->tables = previous;
        appliedPrePatches = previousApplied;
        return std::nullopt;
    }
    appliedPrePatches = applied;

    if (validTables.size() >= 2)
        Log::debug(u"正在加载 "_s + folder + u" 中的有效ACPI表…"_s);
    // The other tables decompile at once, each SSDT against the patched DSDT, and are committed in
    // their order with the lines of their signature test first.
    struct TableWithSignature {
        DeferredLog signatureLog;
        TableDecompile decompiled;
    };
    QHash<QString, QByteArray> known = tableBytes;
    known.insert(patchedPath, bytes);
    const auto decompile = tableDecompiler(*dsdt, known);
    const DSDT *store = dsdt.get();
    DecompilePool pool(dsdt->decompileThreads, validTables.size() - 1);
    std::vector<DecompilePool::Job<TableWithSignature>> jobs;
    for (const QString &name : validTables) {
        if (name == dsdtName)
            continue;
        const QString tablePath = source.filePath(name);
        jobs.push_back(pool.start<TableWithSignature>([=] {
            TableWithSignature table;
            const bool isSsdt = store->tableSignature(tablePath, {}, {}, table.signatureLog) == ssdtSignature;
            table.decompiled = decompile(tablePath, isSsdt ? QStringList{patchedPath} : QStringList{}, true);
            return table;
        }));
    }
    for (auto &job : jobs) {
        TableWithSignature table = job.take();
        table.signatureLog.flush();
        dsdt->commitTableLoad(std::move(table.decompiled));
        Log::yieldToUi();
    }
    Log::debug(u"所有有效ACPI表反编译完成!"_s);
    work.remove();
    return folder;
}

void SSDT::_noteInjectedTables(QStringList &valid, const QHash<QString, QByteArray> &bytes,
                               const QDir &folder)
{
    QStringList loaded;
    QStringList leftOut;
    for (const QString &name : QStringList(valid)) {
        std::optional<InjectedTable> table =
            InjectedTable::fromHeader(name, bytes.value(folder.filePath(name)));
        if (!table)
            continue;
        Log::warning(table->warning());
        injectedTables.append(*table);
        // The set has one DSDT: without it nothing could be generated (_notePatchedDsdt says so).
        if (table->dsdt)
            continue;
        if (config.withoutInjectedTables) {
            injectedTables.last().leftOut = true;
            valid.removeAll(name);
            leftOut.append(name);
        } else {
            loaded.append(name);
        }
    }
    if (!leftOut.isEmpty())
        Log::warning(u"=> 已不加载 "_s + QString::number(leftOut.size()) + u" 个引导器注入的表: "_s +
                     leftOut.join(u", "_s));
    if (!loaded.isEmpty())
        Log::warning(u"=> 已照常加载 "_s + loaded.join(u", "_s) +
                     u": 生成的表不会重复定义它们已定义的对象; 也可以选择不加载引导器注入的表后重新加载"_s);
}

void SSDT::_notePatchedDsdt()
{
    const bool noted = std::any_of(injectedTables.cbegin(), injectedTables.cend(),
                                   [](const InjectedTable &table) { return table.dsdt; });
    if (!noted) {
        const AcpiTableRecordPtr loaded = dsdt->getDsdt();
        const std::optional<InjectedTable> patched =
            loaded ? InjectedTable::fromCalls(*loaded) : std::nullopt;
        if (!patched)
            return;
        Log::warning(patched->warning());
        injectedTables.append(*patched);
    }
    Log::warning(u"=> DSDT 不能不加载, 生成的表以它为准: 请改用不经引导器启动时提取的 ACPI 表"_s);
}

std::optional<QString> SSDT::dumpTables(const QString &folder)
{
    return dsdt->dumpTables(folder);
}
