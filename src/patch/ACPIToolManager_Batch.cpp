#include "patch/ACPIToolManager.h"

#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"
#include "core/Util.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"
#include "patch/BatchSummary.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QThread>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString sleepHookName = u"SSDT-SleepHook"_s;

QStringList snippetNames()
{
    return {u"patches_OC.plist"_s, u"patches_Clover.plist"_s};
}

// One file as the stability wait sees it.
struct FileState {
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
    bool operator==(const FileState &) const = default;
};

// Every file under dir (folders do not count), in a fixed order.
QList<FileState> snapshot(const QString &dir)
{
    QList<FileState> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.append({info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    std::sort(files.begin(), files.end(),
              [](const FileState &a, const FileState &b) { return a.path < b.path; });
    return files;
}

QString textOf(const PlistValue &value)
{
    return value.isString() ? value.toString() : value.displayText();
}

// Removes the elements of the list at keys (below "ACPI") for which drop holds; true when any went.
// Nothing happens where the path is missing or does not end in a list.
bool removeFromList(PlistDict &root, const QStringList &keys,
                    const std::function<bool(const PlistValue &)> &drop)
{
    PlistValue *node = root.find(u"ACPI"_s);
    for (const QString &key : keys) {
        if (!node || !node->isDict())
            return false;
        node = node->asDict().find(key);
    }
    if (!node || !node->isArray())
        return false;
    PlistArray &list = node->asArray();
    const qsizetype before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
    return list.size() != before;
}

// The root's ACPI list at key, or null.
const PlistArray *acpiList(const PlistDict &root, const QString &key)
{
    const PlistValue *acpi = root.find(u"ACPI"_s);
    if (!acpi || !acpi->isDict())
        return nullptr;
    const PlistValue *list = acpi->toDict().find(key);
    return list && list->isArray() ? &list->toArray() : nullptr;
}

} // namespace

void ACPIToolManager::_checkBatchFolder(const QString &folder) const
{
    if (!Util::isPlainName(folder))
        throw AcpiError(u"无效的批处理文件夹名称: \""_s + folder + u'"');
    // The batch empties and finally replaces the results folder: it cannot be the batch's own.
    if (folder == _resultsFolder)
        throw AcpiError(u"批处理文件夹不能是结果文件夹 "_s + _resultsFolder);
}

void ACPIToolManager::runPatches(const QList<ActionDescriptor> &actions, const PatchContext &base,
                                 const ContextForAction &contextForAction, const Callback &onError,
                                 const QString &outputFolder, bool copyToResults)
{
    _checkBatchFolder(outputFolder);
    const QString dir = _requireOutputDirectory();
    // A folder nothing can be written into fails the batch here, with the cause in words, rather
    // than every action one by one and then the copy.
    _checkWritable(QDir(dir).filePath(outputFolder));
    // The results folder first, always: two batches never wait for each other's second folder.
    const FolderLock holdingResults = holdOutputFolder(std::nullopt);
    const FolderLock holdingBatch = holdOutputFolder(outputFolder);
    // The batch folder starts empty; "Results" keeps what it holds until the batch's output
    // replaces it (and what the batch did not make is kept aside then, see _copyIntoResults).
    _emptyFolder(QDir(dir).filePath(outputFolder));
    // The renames that made the loaded DSDT decompile were in "Results": every table of the batch
    // was made against the renamed DSDT, so its snippets carry them too.
    if (!_engine->appliedPrePatches.isEmpty()) {
        SSDT::OutputScope scope(*_engine, outputTarget(outputFolder));
        _engine->registerPrePatches(_engine->appliedPrePatches);
        scope.commit();
    }

    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (_stopRequested())
            throw AcpiError(u"已停止生成SSDT: 程序正在退出"_s);
        if (i > 0)
            Log::debug(QString());
        const ActionDescriptor &action = actions.at(i);
        const PatchContext context = contextForAction ? contextForAction(action, base) : base;
        const auto call = [&] { runPatch(action, context, onError, outputFolder, false); };
        if (_batchSummary)
            _batchSummary->run(action.name(), QDir(dir).filePath(outputFolder), call);
        else
            call();
    }

    QStringList sources;
    for (const ActionDescriptor &action : actions) {
        const QString name = action.name();
        if (sleepHookSources().contains(name) && !sources.contains(name) &&
            _hasGeneratedSsdt(name, outputFolder))
            sources.append(name);
    }
    _rebuildSleepHook(sources, outputFolder);

    const QString source = QDir(dir).filePath(outputFolder);
    const QString target = QDir(dir).filePath(_resultsFolder);
    _waitForDirectoryStable(source);
    if (_stopRequested())
        throw AcpiError(u"已停止生成SSDT: 程序正在退出"_s);
    if (copyToResults && source != target)
        _copyIntoResults(source);
}

void ACPIToolManager::_emptyFolder(const QString &folder)
{
    // The folder itself goes: its bookkeeping lies beside it.
    FolderTransaction transaction(folder, outputLockWait, FolderTransaction::Reach::wholeFolder);
    transaction.remove(folder);
    transaction.commit();
}

namespace {

// The files of a folder tree by relative path (links and other special files too), folders aside.
QStringList filesOf(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Who registered what, and what the results were made for: bookkeeping of the snippets beside
// them, no work of the user's.
bool isOwnerRecord(const QString &relative)
{
    const QString name = QFileInfo(relative).fileName();
    return (name.startsWith(u".patches_"_s) && name.endsWith(u".owners.json"_s)) ||
           name == ResultsOrigin::recordName;
}

} // namespace

void ACPIToolManager::_copyIntoResults(const QString &source)
{
    const QString dir = _requireOutputDirectory();
    const QString results = QDir(dir).filePath(_resultsFolder);
    if (!QFileInfo(source).isDir()) {
        // Nothing reached the batch's folder: when its actions could not write there for a cause
        // the user can change, that is why, and what to do about it.
        if (_batchSummary && _batchSummary->writeCause()) {
            const FileCause cause{source, _batchSummary->writeCause()->error,
                                  FileCause::Operation::writeInto};
            throw AcpiError(*writeFailureWords(source, Failure{{}, cause, true}), cause);
        }
        throw AcpiError(u"源目录不存在"_s);
    }
    // The whole of it or nothing: the new "Results" is copied aside whole, then takes the old
    // one's place in one step.
    FolderTransaction transaction(results, outputLockWait, FolderTransaction::Reach::wholeFolder);
    const QString staged = QDir(transaction.stagingFolder()).filePath(_resultsFolder);
    // Links and special files are no output of a batch and are left out; the commit makes the
    // copy durable.
    Util::copyDirectory(source, staged, {.followLinks = false, .fresh = true, .shownAs = results});

    // What the old "Results" holds that this batch did not make (a merged config.plist, tables of
    // single actions) is kept beside it under the first free number, never deleted.
    QStringList notMade;
    const QFileInfo old(results);
    if (old.isSymLink() || (old.exists() && !old.isDir())) {
        notMade << _resultsFolder;
    } else if (old.isDir()) {
        for (const QString &file : filesOf(results)) {
            if (!isOwnerRecord(file) &&
                !FileReader::sameFile(QDir(results).filePath(file), QDir(staged).filePath(file)))
                notMade << file;
        }
    }
    QString backup;
    if (!notMade.isEmpty()) {
        for (int n = 1;; ++n) {
            backup = QDir(dir).filePath(_resultsFolder + u"-backup-"_s + QString::number(n));
            if (!QFileInfo::exists(backup) && !QFileInfo(backup).isSymLink())
                break;
        }
        transaction.move(results, backup);
    } else if (old.exists()) {
        transaction.remove(results);
    }
    transaction.adopt(results, staged);
    transaction.commit();
    if (!backup.isEmpty()) {
        const qsizetype shown = std::min<qsizetype>(notMade.size(), 5);
        Log::warning(
            u"=> "_s + results + u" 中有本次批量生成之外的文件 ("_s + notMade.mid(0, shown).join(u", "_s) +
            (notMade.size() > shown ? u" 等 "_s + QString::number(notMade.size()) + u" 个"_s : QString()) +
            u"), 已原样移到: "_s + backup);
    }
}

void ACPIToolManager::runPatchBatch(const QString &folder, const std::function<void()> &body)
{
    _engine->beginPlistBatch(outputTarget(folder));
    try {
        body();
        _engine->endPlistBatch(true);
    } catch (...) {
        // Nothing more is saved: the entries collected so far are dropped.
        _engine->endPlistBatch(false);
        throw;
    }
}

void ACPIToolManager::runBatch(const QList<ActionDescriptor> &actions, const PatchContext &base,
                               const ContextForAction &contextForAction, const Callback &onError,
                               const QString &outputFolder, bool prebuilt)
{
    _checkBatchFolder(outputFolder);
    (void)_requireOutputDirectory();
    _checkWritable(QDir(_requireOutputDirectory()).filePath(outputFolder));
    // Held from the first deletion to the last copy, the custom batch's snippet save between.
    const FolderLock holdingResults = holdOutputFolder(std::nullopt);
    const FolderLock holdingBatch = holdOutputFolder(outputFolder);
    BatchSummary summary(*_engine, QDir(_requireOutputDirectory()).filePath(_resultsFolder));
    const QScopedValueRollback<BatchSummary *> summarising(_batchSummary, &summary);
    const QString batchFolder = QDir(_requireOutputDirectory()).filePath(outputFolder);
    try {
        if (prebuilt) {
            runPatches(actions, base, contextForAction, onError, outputFolder);
        } else {
            runPatchBatch(outputFolder,
                          [&] { runPatches(actions, base, contextForAction, onError, outputFolder, false); });
            copyPatchOutputToResults(outputFolder);
        }
    } catch (const FolderUnavailable &) {
        summary.log(batchFolder, true);
        throw;
    } catch (const std::exception &failure) {
        // A batch that fails (every action stopped, say) still tells what each action did.
        summary.log(batchFolder, true);
        // One that could not write for a cause the user can change says what to do about it, and
        // one that failed on a hidden file of the program's names the folder instead.
        const Failure said = Failure::of(failure);
        if (const QString words = failureWords(batchFolder, said); words != said.message)
            throw AcpiError(words, said.cause);
        throw;
    } catch (...) {
        summary.log(batchFolder, true);
        throw;
    }
    // What the batch made and what it did not, then its last line; a failure is the caller's to
    // report.
    summary.log(batchFolder, false);
    Log::debug(u"=> 批量生成SSDT完成, 生成的文件已复制到: "_s +
               QDir(_requireOutputDirectory()).filePath(_resultsFolder));
}

void ACPIToolManager::copyPatchOutputToResults(const QString &folder)
{
    _checkBatchFolder(folder);
    const QString dir = _requireOutputDirectory();
    const FolderLock holdingResults = holdOutputFolder(std::nullopt);
    const FolderLock holdingSource = holdOutputFolder(folder);
    const QString source = QDir(dir).filePath(folder);
    _waitForDirectoryStable(source);
    if (_stopRequested())
        throw AcpiError(u"已停止生成SSDT: 程序正在退出"_s);
    _copyIntoResults(source);
}

void ACPIToolManager::_waitForDirectoryStable(const QString &dir)
{
    if (!QFileInfo(dir).isDir())
        return;
    QElapsedTimer waited;
    waited.start();
    QList<FileState> reference = snapshot(dir);
    int quietPolls = 0;
    while (quietPolls < 3) {
        // Sleep in short steps so that a stop request is seen soon.
        QElapsedTimer poll;
        poll.start();
        while (poll.elapsed() < stabilityPollMs) {
            if (_stopRequested())
                return;
            QThread::msleep(
                static_cast<unsigned long>(std::clamp<qint64>(stabilityPollMs - poll.elapsed(), 1, 20)));
        }
        QList<FileState> current = snapshot(dir);
        if (current == reference) {
            ++quietPolls;
        } else {
            reference = std::move(current);
            quietPolls = 0;
        }
        if (quietPolls < 3 && waited.elapsed() >= stabilityCapMs) {
            // Something keeps writing there; waiting for ever would refuse every later batch.
            Log::warning(u"=> 目录 "_s + dir + u" 在 "_s + QString::number(stabilityCapMs / 1000) +
                         u" 秒内一直在变化, 不再等待, 继续处理"_s);
            return;
        }
    }
}

void ACPIToolManager::_rebuildSleepHook(const QStringList &sources, const std::optional<QString> &folder)
{
    const bool lid = sources.contains(u"SSDT-LID"_s);
    const bool fix = sources.contains(u"SSDT-FixShutdown"_s);
    const bool wake = sources.contains(u"SSDT-WakeScreen"_s);
    const bool led = sources.contains(u"SSDT-LED"_s);
    const bool needPts = lid || fix;
    const bool needWak = lid || wake || led;
    const FolderLock holding = holdOutputFolder(folder);
    // The old hook's removal and the new hook are one change: a hook that does not compile leaves
    // the one that was there.
    SSDT::OutputScope scope(*_engine, outputTarget(folder));
    _removeSsdtArtifacts(sleepHookName, folder);
    if (needPts || needWak) {
        _engine->ssdtSleepHook(fix, led, lid, wake, needPts, needWak);
        Log::debug(QString());
    }
    scope.commit();
}

void ACPIToolManager::_rebuildSleepHookFromOutput()
{
    // The sources are read where the hook is written: no other writer in between.
    const FolderLock holding = holdOutputFolder(std::nullopt);
    QStringList sources;
    for (const QString &name : sleepHookSources()) {
        if (_hasRegisteredSsdt(name))
            sources.append(name);
    }
    _rebuildSleepHook(sources, std::nullopt);
}

void ACPIToolManager::_removeSsdtArtifacts(const QString &name, const std::optional<QString> &folder)
{
    if (!_outputDirectory())
        return;
    const FolderLock holding = holdOutputFolder(folder);
    SSDT::OutputScope scope(*_engine, outputTarget(folder));
    _engine->removeTableOutput(
        name, [&name](PlistDict &root) { return _removeSsdtFromPlist(root, name + u".aml"_s); });
    scope.commit();
}

bool ACPIToolManager::_hasRegisteredSsdt(const QString &name) const
{
    // Both are asked, the snippets first.
    const bool registered = _plistContainsSsdt(name + u".aml"_s).value_or(false);
    const bool generated = _hasGeneratedSsdt(name, std::nullopt);
    return registered && generated;
}

bool ACPIToolManager::_hasGeneratedSsdt(const QString &name, const std::optional<QString> &folder) const
{
    const auto dir = _outputDirectory();
    if (!dir)
        return false;
    // What the open output transaction will leave there, when one is open on that folder.
    return _engine->outputHolds(
        QDir(QDir(*dir).filePath(folder.value_or(_resultsFolder))).filePath(name + u".aml"_s));
}

std::optional<bool> ACPIToolManager::_plistContainsSsdt(const QString &aml) const
{
    const auto dir = _outputDirectory();
    if (!dir)
        return std::nullopt;
    const QDir results(QDir(*dir).filePath(_resultsFolder));
    bool loadedAny = false;
    for (const QString &snippet : snippetNames()) {
        // The snippet as the open output scope holds it, else as the file has it.
        PlistDict loaded;
        const PlistValue *held =
            _engine->outputScopeOpen() ? _engine->heldSnippets().find(results.filePath(snippet)) : nullptr;
        if (held && held->isDict()) {
            loaded = held->toDict();
        } else {
            PlistParseResult read = PlistParser().loadPlist(results.filePath(snippet));
            if (read.status != PlistParseStatus::success)
                continue;
            loaded = std::move(read.map);
        }
        if (const PlistArray *adds = acpiList(loaded, u"Add"_s)) {
            if (std::any_of(adds->cbegin(), adds->cend(), [&aml](const PlistValue &entry) {
                    return entry.isDict() && textOf(entry.toDict().value(u"Path"_s)) == aml;
                }))
                return true;
        }
        if (const PlistArray *order = acpiList(loaded, u"SortedOrder"_s)) {
            if (std::any_of(order->cbegin(), order->cend(),
                            [&aml](const PlistValue &entry) { return textOf(entry) == aml; }))
                return true;
        }
        loadedAny = true;
    }
    return loadedAny ? std::optional<bool>(false) : std::nullopt;
}

bool ACPIToolManager::_removeSsdtFromPlist(PlistDict &plist, const QString &aml)
{
    bool changed = removeFromList(plist, {u"Add"_s}, [&aml](const PlistValue &entry) {
        return entry.isDict() && textOf(entry.toDict().value(u"Path"_s)) == aml;
    });
    changed |= removeFromList(plist, {u"SortedOrder"_s},
                              [&aml](const PlistValue &entry) { return textOf(entry) == aml; });
    const bool sleepHook = aml == sleepHookName + u".aml"_s;
    const auto ownPatch = [&aml, sleepHook](const PlistValue &entry) {
        if (!entry.isDict())
            return false;
        const PlistValue comment = entry.toDict().value(u"Comment"_s);
        const QString text = comment.isNull() ? QString() : textOf(comment);
        return text.contains(u"requires "_s + aml) || (sleepHook && _isSleepHookRenamePatch(text));
    };
    changed |= removeFromList(plist, {u"Patch"_s}, ownPatch);
    changed |= removeFromList(plist, {u"DSDT"_s, u"Patches"_s}, ownPatch);
    return changed;
}

bool ACPIToolManager::_isSleepHookRenamePatch(const QString &comment)
{
    return comment.contains(u"_PTS to ZPTS"_s) || comment.contains(u"_WAK to ZWAK"_s);
}
