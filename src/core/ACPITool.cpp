/*
 * Provides verified iasl and acpidump executables, copied out of the Qt resources or downloaded. A
 * check records the chosen mode and variant, fills the matching folder, verifies each file against
 * a checksum list and stores the compiler's path in one of four slots, from which iasl() picks.
 * Remote work runs as keyed tasks, so threads that want the same tool share one result. One mutex
 * guards flags, slots, cached lists, tasks and cancel tokens; it is released before file or
 * network work, because that work locks it again. The destructor waits until the count of active
 * checks is zero.
 */
#include "core/ACPITool.h"

#include "core/AtomicFile.h"
#include "core/ExecutablePermissionManager.h"
#include "core/HostSettings.h"
#include "core/Log.h"
#include "core/ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Download paths of every platform's tools, relative to the tool repository's base address.
const QMap<QString, QMap<QString, QString>> &toolTable()
{
    // Function-local static: built on first use, thread-safe by the language, and then shared by
    // reference. The outer key is a platform key, the inner key a tool name; "checksums" sits
    // beside the platforms because its list is not tied to one of them.
    static const QMap<QString, QMap<QString, QString>> table{
        {u"checksums"_s, {{u"url"_s, u"checksums.json"_s}}},
        {u"windows"_s,
         {{u"iasl"_s, u"windows/iasl.exe"_s},
          {u"iasl-legacy"_s, u"windows/iasl-legacy.exe"_s},
          {u"acpidump"_s, u"windows/acpidump.exe"_s}}},
        {u"macos"_s,
         {{u"iasl"_s, u"macos/iasl"_s},
          {u"iasl-legacy"_s, u"macos/iasl-legacy"_s},
          {u"patchmatic"_s, u"macos/patchmatic"_s}}},
        {u"linux"_s,
         {{u"iasl"_s, u"linux/iasl"_s},
          {u"iasl-legacy"_s, u"linux/iasl-legacy"_s},
          {u"acpidump"_s, u"linux/acpidump"_s}}},
    };
    return table;
}

QString toolBaseUrl()
{
    // Read on every use so that a changed environment (tests) takes effect.
    return HostSettings::fromEnvironment().toolBaseUrl();
}

// The tools of the platform the program runs on.
struct PlatformToolConfig {
    // Task keys, download paths, resource paths and checksum keys are all built from this value,
    // so it has to match an outer key of toolTable() as well as the folder name in the resources
    // and the prefix in the checksum lists.
    QString platformKey = u"linux"_s;

    QMap<QString, QString> toolMap() const { return toolTable().value(platformKey); }

    // A name the table lacks gives an empty string instead of the bare base address, which lets
    // _downloadAndExtract refuse it before any request. For "iasl" the result is the base address
    // followed by "/linux/iasl".
    QString urlOf(const QString &name) const
    {
        const QString path = toolMap().value(name);
        return path.isEmpty() ? QString() : toolBaseUrl() + u'/' + path;
    }

    QString assetOf(const QString &name) const { return u":/assets/acpitool/"_s + platformKey + u'/' + name; }
};

const PlatformToolConfig &platformConfig()
{
    static const PlatformToolConfig config;
    return config;
}

const QString acpidumpName = u"acpidump"_s;

// Id128 prints the UUID as 32 hex digits without braces or dashes, so the first 12 can go straight
// into a file name.
QString uniqueSuffix()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString describe(const std::exception &exception)
{
    return QString::fromUtf8(exception.what());
}

} // namespace

ACPITool::ACPITool(bool useLeagcyiAsl, bool useLocaliAsl) : _useLocal(useLocaliAsl), _useLegacy(useLeagcyiAsl)
{
    initialize();
}

// Cancelling comes first so that the wait does not last for whole downloads. The loop tests the
// counter again after each wake-up, since wakeAll() fires when one check ends while others may
// still be running.
ACPITool::~ACPITool()
{
    cancelAllDownloads();
    QMutexLocker locker(&_mutex);
    while (_activeChecks > 0)
        _checksEnded.wait(&_mutex);
}

void ACPITool::initialize()
{
    bool legacy = false;
    bool local = false;
    {
        QMutexLocker locker(&_mutex);
        // Counted before any work starts and taken back on the path after the catch, so the
        // destructor cannot finish while this check still uses the fields. checkIaslValid does the
        // same.
        ++_activeChecks;
        legacy = _useLegacy;
        local = _useLocal;
    }
    try {
        _checkIaslValid(legacy, local);
        QMutexLocker locker(&_mutex);
        // An error is logged only if all four slots are empty; one compiler found by any check is
        // enough. The lock is dropped before logging.
        if (_localIaslPath.isEmpty() && _localIaslLegacyPath.isEmpty() && _remoteIaslPath.isEmpty() &&
            _remoteIaslLegacyPath.isEmpty()) {
            locker.unlock();
            Log::error(u"初始化 iasl 工具失败"_s);
        }
    } catch (const std::exception &exception) {
        Log::error(u"初始化 iasl 工具失败: "_s + describe(exception));
    }
    QMutexLocker locker(&_mutex);
    --_activeChecks;
    _checksEnded.wakeAll();
}

void ACPITool::checkIaslValid(bool useLeagcyiAsl, bool useLocaliAsl)
{
    {
        QMutexLocker locker(&_mutex);
        ++_activeChecks;
    }
    try {
        _checkIaslValid(useLeagcyiAsl, useLocaliAsl);
    } catch (const std::exception &exception) {
        // A check never raises to the engine; its failures end as empty paths and log lines.
        Log::error(u"检查 iasl 工具失败: "_s + describe(exception));
    }
    QMutexLocker locker(&_mutex);
    --_activeChecks;
    _checksEnded.wakeAll();
}

// Reads both flags and the slot under one lock, so the path belongs to a single choice. During a
// check this is the slot's previous value, and a failed check overwrites it with an empty path.
QString ACPITool::iasl() const
{
    QMutexLocker locker(&_mutex);
    if (_useLocal)
        return _useLegacy ? _localIaslLegacyPath : _localIaslPath;
    return _useLegacy ? _remoteIaslLegacyPath : _remoteIaslPath;
}

// Creates the folder on every call, which does nothing if it exists. The result of mkpath is not
// passed on: the path comes back either way, and a folder that could not be made shows up later as
// a failed copy or download.
QString ACPITool::getExecutableDir(bool local) const
{
    const QString folder = QDir(toolBaseDir()).filePath(local ? u"local"_s : u"remote"_s);
    QDir().mkpath(folder);
    return folder;
}

QString ACPITool::acpidumpPath(bool local) const
{
    return QDir(getExecutableDir(local)).filePath(acpidumpName);
}

// The tokens are swapped into a local list so that cancel() runs without the mutex, which the
// downloading threads need to wind down. Clearing the task map lets a later check start a new task
// under the same key; threads already waiting keep their own shared_future and still get the old
// task's outcome.
void ACPITool::cancelAllDownloads()
{
    QList<DownloadCancelTokenPtr> tokens;
    {
        QMutexLocker locker(&_mutex);
        tokens.swap(_cancelTokens);
        _runningTasks.clear();
    }
    for (const DownloadCancelTokenPtr &token : tokens) {
        if (!token->isCancelled())
            token->cancel();
    }
}

bool ACPITool::useLocal() const
{
    QMutexLocker locker(&_mutex);
    return _useLocal;
}

bool ACPITool::useLegacy() const
{
    QMutexLocker locker(&_mutex);
    return _useLegacy;
}

QString ACPITool::localIaslPath() const
{
    QMutexLocker locker(&_mutex);
    return _localIaslPath;
}

QString ACPITool::localIaslLegacyPath() const
{
    QMutexLocker locker(&_mutex);
    return _localIaslLegacyPath;
}

QString ACPITool::remoteIaslPath() const
{
    QMutexLocker locker(&_mutex);
    return _remoteIaslPath;
}

QString ACPITool::remoteIaslLegacyPath() const
{
    QMutexLocker locker(&_mutex);
    return _remoteIaslLegacyPath;
}

QString ACPITool::toolBaseDir()
{
    // An unset and an empty variable are treated alike.
    const QString fromEnvironment = qEnvironmentVariable("TABRIMONT_TOOL_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    // applicationDirPath() needs an application object, so without one the choice falls through to
    // the per-user folder. The same happens when the program sits in a directory this user cannot
    // write to, where the tools could not be stored.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath();
        const QFileInfo info(beside);
        if (!beside.isEmpty() && info.isDir() && info.isWritable())
            return beside;
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void ACPITool::_checkIaslValid(bool useLegacy, bool useLocal)
{
    {
        QMutexLocker locker(&_mutex);
        // The flags are set before cancelAllDownloads(). A download that registers its token just
        // after the cancel then still sees the local mode in its progress callback and stops
        // itself.
        _useLegacy = useLegacy;
        _useLocal = useLocal;
    }
    if (useLocal)
        cancelAllDownloads();
    const QString compiler = _compilerName(useLegacy);

    // Only the compiler's key is looked up. Checks for iasl and iasl-legacy use the keys
    // "linux-iasl" and "linux-iasl-legacy" and run side by side; they meet at "linux-acpidump",
    // where _runTaskIfNotActive makes the second one wait.
    if (!useLocal) {
        const QString key = _getTaskKeyByName(compiler);
        std::optional<std::shared_future<QString>> running;
        {
            QMutexLocker locker(&_mutex);
            if (const auto it = _runningTasks.constFind(key); it != _runningTasks.cend())
                running = it.value()->result;
        }
        if (running) {
            // The running check stores the path and logs the status.
            Log::warning(u"任务 "_s + key + u" 已在执行，等待完成..."_s);
            // Waits without the mutex, because the running task needs it to finish. If that task
            // threw, get() throws the same exception here and the public caller logs it.
            running->get();
            return;
        }
    }

    // Without overwrite this only fills in missing files and refreshes execute permission; damaged
    // ones are found and replaced by the validation that follows.
    if (useLocal)
        _copyLocalToolFiles(false, compiler);

    const QString path = _checkIaslAvailability(useLocal, compiler);
    {
        QMutexLocker locker(&_mutex);
        // The slot is chosen by this check's own arguments, not by the current flags, so a check
        // that ends after another thread changed the choice does not write into the wrong slot.
        _pathSlot(useLocal, useLegacy) = path;
    }
    _logToolStatus(useLocal, path);
}

// Both tools are validated, but only the compiler's path is returned. An acpidump that comes back
// without a path therefore does not make the compiler count as not ready.
QString ACPITool::_checkIaslAvailability(bool local, const QString &compiler)
{
    const QString folder = getExecutableDir(local);
    QString result;
    for (const ToolInfo &tool : _getTargetToolInfo(folder, compiler)) {
        const QString path = local ? _validateLocalTool(tool.path, tool.name, compiler)
                                   : _validateRemoteTool(tool.path, tool.name, folder);
        if (tool.name == compiler && !path.isEmpty())
            result = path;
    }
    return result;
}

QList<ACPITool::ToolInfo> ACPITool::_getTargetToolInfo(const QString &folder, const QString &compiler)
{
    const QDir dir(folder);
    return {{compiler, dir.filePath(compiler)}, {acpidumpName, dir.filePath(acpidumpName)}};
}

QString ACPITool::_validateLocalTool(const QString &path, const QString &name, const QString &compiler)
{
    Log::debug(u"校验内置工具 "_s + name + u"..."_s);
    const QString key = _checksumKeyForFile(QFileInfo(path).fileName());
    if (_verifyToolFile(path, false, key) == FileVerifyStatus::valid) {
        Log::debug(u"内置工具 "_s + name + u" 校验通过!"_s);
        return path;
    }
    Log::debug(u"内置工具 "_s + name + u" 无效，重新复制"_s);
    // Overwrites the compiler and acpidump together, even if just one of them failed.
    _copyLocalToolFiles(true, compiler);
    // Only a copy the packaged list vouches for is handed out.
    if (_verifyToolFile(path, false, key) == FileVerifyStatus::valid) {
        Log::debug(u"内置工具 "_s + name + u" 校验通过!"_s);
        return path;
    }
    return {};
}

QString ACPITool::_validateRemoteTool(const QString &path, const QString &name, const QString &folder)
{
    Log::debug(u"校验远程工具 "_s + name + u"..."_s);
    // The task captures its strings by value and runs on the calling thread, or not at all if
    // another thread already holds the key.
    return _runTaskIfNotActive(_getTaskKeyByName(name), [this, path, name, folder]() -> QString {
        if (_useLocalNow()) {
            Log::warning(u"已切换到内置模式,放弃远程任务 "_s + name);
            return {};
        }
        // The key comes from the tool's final name, so the temporary download is later checked
        // against the same entry, for instance "linux/iasl", despite its different file name.
        const QString key = _checksumKeyForFile(QFileInfo(path).fileName());
        const FileVerifyStatus status = _verifyToolFile(path, true, key);
        // Unknown means that no list could be read or that it has no entry for this tool. A new
        // download could not be verified either, so the task ends here. A missing file reports
        // invalid instead and goes on to the download.
        if (status == FileVerifyStatus::unknown) {
            _deleteFileIfExists(path);
            return {};
        }
        if (status == FileVerifyStatus::valid) {
            Log::debug(u"远程工具 "_s + name + u" 校验通过"_s);
            return path;
        }
        Log::error(u"远程工具 "_s + name + u" 校验失败，文件不存在或无效，重新下载"_s);
        _deleteFileIfExists(path);
        const std::optional<QString> downloaded =
            _downloadAndExtract(_getDownloadUrlByName(name), folder, path);
        if (!downloaded)
            return {};
        // The new file stays out of the tool's place, and without execute permission, until its
        // digest matched the downloaded list.
        if (_verifyToolFile(*downloaded, true, key) != FileVerifyStatus::valid) {
            _deleteFileIfExists(*downloaded);
            return {};
        }
        // Permission is set before the move, so the tool is already executable when it appears
        // under its final name.
        _chmodExecutable(*downloaded);
        // The paths are equal after a ZIP was unpacked, and then there is nothing to move.
        if (*downloaded != path) {
            if (const AtomicFile::Result failed = AtomicFile::replace(*downloaded, path)) {
                Log::error(u"下载/解压失败: "_s + failed->message());
                _deleteFileIfExists(*downloaded);
                return {};
            }
        }
        return path;
    });
}

// The first caller for a key runs the task; later callers block on its shared_future and get the
// same path or the same exception. Lookup and insert happen under one lock, so two threads cannot
// both become the first. The mutex is not held while the task runs, since the task locks it too.
QString ACPITool::_runTaskIfNotActive(const QString &key, const std::function<QString()> &task)
{
    std::promise<QString> promise;
    const auto running = std::make_shared<RunningTask>();
    {
        QMutexLocker locker(&_mutex);
        if (const auto it = _runningTasks.constFind(key); it != _runningTasks.cend()) {
            const std::shared_future<QString> other = it.value()->result;
            locker.unlock();
            Log::warning(u"任务 "_s + key + u" 已在执行，等待完成..."_s);
            return other.get();
        }
        running->result = promise.get_future().share();
        _runningTasks.insert(key, running);
    }
    const auto finish = [this, &key, &running] {
        QMutexLocker locker(&_mutex);
        // A cancel may have emptied the map and a newer task may hold the key by now.
        if (const auto it = _runningTasks.constFind(key); it != _runningTasks.cend() && it.value() == running)
            _runningTasks.erase(it);
    };
    try {
        const QString result = task();
        // The result is published before the key is removed, so a thread that finds the entry in
        // between gets it at once.
        promise.set_value(result);
        finish();
        return result;
    } catch (const std::exception &exception) {
        Log::error(key + u" 执行失败: "_s + describe(exception));
        promise.set_exception(std::current_exception());
        finish();
        throw;
    }
}

FileVerifyStatus ACPITool::_verifyToolFile(const QString &path, bool remote, const QString &checksumKey)
{
    // A missing file is invalid rather than unknown, which sends callers to copy or download it
    // without loading a list first.
    if (!QFileInfo(path).isFile())
        return FileVerifyStatus::invalid;
    QString error;
    const std::optional<QMap<QString, QString>> checksums =
        remote ? _loadRemoteChecksums(&error) : _loadLocalChecksums(&error);
    if (!checksums) {
        Log::warning(u"校验出错: "_s + error);
        return FileVerifyStatus::unknown;
    }
    const FileVerifyStatus status = _integrity.verifyAgainstList(path, *checksums, checksumKey);
    if (status == FileVerifyStatus::unknown)
        Log::warning(u"校验信息未包含 "_s + checksumKey);
    return status;
}

// The file is read and parsed outside the lock. Two threads may both do so the first time, but
// they store the same packaged list. Failures are not cached.
std::optional<QMap<QString, QString>> ACPITool::_loadLocalChecksums(QString *error)
{
    {
        QMutexLocker locker(&_mutex);
        if (_localChecksums)
            return _localChecksums;
    }
    const QString resource = u":/assets/acpitool/checksums.json"_s;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = resource + u": "_s + file.errorString();
        return std::nullopt;
    }
    std::optional<QMap<QString, QString>> checksums = FileIntegrity::parseChecksumList(file.readAll(), error);
    if (!checksums)
        return std::nullopt;
    QMutexLocker locker(&_mutex);
    _localChecksums = checksums;
    return checksums;
}

// Once parsed, the list is kept for the lifetime of this object, so later changes in the
// repository are not seen. A failed fetch yields an empty list, not nullopt, and verification
// continues with no entries.
std::optional<QMap<QString, QString>> ACPITool::_loadRemoteChecksums(QString *error)
{
    {
        QMutexLocker locker(&_mutex);
        if (_remoteChecksums)
            return _remoteChecksums;
    }
    std::optional<QString> text;
    try {
        text = _httpClient.getString(_getDownloadUrlByName(u"checksums"_s), [](const HttpError &httpError) {
            Log::error(u"获取远程信息失败: "_s + httpError.description);
        });
    } catch (const std::exception &exception) {
        *error = describe(exception);
        return std::nullopt;
    }
    // Nothing fetched: not kept, so the next verification tries again.
    if (!text || text->isEmpty())
        return QMap<QString, QString>{};
    std::optional<QMap<QString, QString>> checksums = FileIntegrity::parseChecksumList(text->toUtf8(), error);
    if (!checksums)
        return std::nullopt;
    QMutexLocker locker(&_mutex);
    _remoteChecksums = checksums;
    return checksums;
}

void ACPITool::_copyLocalToolFiles(bool overwrite, const QString &compiler)
{
    const QString folder = getExecutableDir(true);
    for (const QString &name : {compiler, acpidumpName}) {
        const QString asset = platformConfig().assetOf(name);
        if (!_copyAssetToDir(asset, overwrite, folder))
            Log::error(u"复制内置工具失败: "_s + asset + u" 到 "_s + folder);
    }
}

bool ACPITool::_copyAssetToDir(const QString &assetPath, bool overwrite, const QString &folder)
{
    // The target keeps the asset's last path part: ":/assets/acpitool/linux/iasl" becomes "iasl"
    // in the folder.
    const QString target = QDir(folder).filePath(QFileInfo(assetPath).fileName());
    const bool isTool = _isACPITool(QFileInfo(target).fileName());
    const auto fail = [&](const QString &reason) {
        Log::error(u"复制 Asset 失败 ("_s + assetPath + u" → "_s + target + u"): "_s + reason);
        return false;
    };
    // An existing file is accepted here without looking at its content; _validateLocalTool checks
    // that afterwards.
    if (QFileInfo::exists(target) && !overwrite) {
        if (isTool)
            _chmodExecutable(target);
        return true;
    }
    // The existing file is replaced only by a complete packaged copy: a missing resource keeps it,
    // and a compiler running from it keeps its own copy.
    QFile asset(assetPath);
    if (!asset.open(QIODevice::ReadOnly))
        return fail(asset.errorString());
    const QByteArray bytes = asset.readAll();
    QString aside;
    if (const AtomicFile::Result failed = AtomicFile::writeAside(target, bytes, &aside))
        return fail(failed->reason);
    // Done on the side copy, so the target never appears without its permission.
    if (isTool)
        _chmodExecutable(aside);
    if (const AtomicFile::Result failed = AtomicFile::replace(aside, target)) {
        AtomicFile::discard(aside);
        return fail(failed->reason);
    }
    return true;
}

// Compares the whole name, ignoring case: "IASL" matches, "iasl.exe" does not.
bool ACPITool::_isACPITool(const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(u".zip"_s))
        return false;
    return name == u"iasl"_s || name == u"iasl-legacy"_s || name == acpidumpName;
}

bool ACPITool::_chmodExecutable(const QString &path)
{
    return ExecutablePermissionManager::instance().ensureExecutable(QFileInfo(path).absoluteFilePath());
}

// Returns the file to verify: the temporary download itself, or toolPath if an archive was
// unpacked into the folder. An empty optional means failure. The token is registered before the
// transfer starts so that cancelAllDownloads can reach it, and removed on both outcomes.
std::optional<QString> ACPITool::_downloadAndExtract(const QString &url, const QString &folder,
                                                     const QString &toolPath)
{
    // The last part of the address, "iasl" for one ending in "/linux/iasl". It is empty for an
    // unknown tool, whose address is empty too.
    const QString name = url.section(u'/', -1);
    if (name.isEmpty()) {
        Log::error(u"下载/解压失败: "_s + u"无效的下载地址 "_s + url);
        return std::nullopt;
    }
    // A name of its own, so that nothing is resumed from an earlier attempt and the tool's place
    // stays untouched until the new file has been verified.
    const QString target = QDir(folder).filePath(u".download-"_s + uniqueSuffix() + u'-' + name);
    const auto token = std::make_shared<DownloadCancelToken>();
    {
        QMutexLocker locker(&_mutex);
        _cancelTokens.append(token);
    }
    std::optional<QString> result;
    const std::optional<QString> downloaded = _downloadWithIdleTimeout(url, target, token);
    if (downloaded && !downloaded->isEmpty()) {
        if (name.endsWith(u".zip"_s, Qt::CaseInsensitive)) {
            QString error;
            if (_extractZip(folder, *downloaded, &error))
                result = toolPath;
            else
                Log::error(u"下载/解压失败: "_s + error);
        } else {
            result = *downloaded;
        }
    }
    {
        QMutexLocker locker(&_mutex);
        _cancelTokens.removeAll(token);
    }
    return result;
}

// Each progress report checks whether the mode has been switched to local and, if so, cancels this
// transfer. The callback refers to local variables, so it may be used only while streamToFile is
// running.
std::optional<QString> ACPITool::_downloadWithIdleTimeout(const QString &url, const QString &filePath,
                                                          const DownloadCancelTokenPtr &token)
{
    const QString name = url.section(u'/', -1);
    bool abandoned = false;
    const std::optional<QString> result = _httpClient.streamToFile(
        url, filePath, token, [](const HttpError &error) { _logNetworkError(error); },
        [&](double percentage, const QString &speed, const QString &remaining) {
            if (_useLocalNow()) {
                abandoned = true;
                token->cancel();
                return;
            }
            Log::debug(name + u" 下载进度: "_s + QString::number(percentage, 'f', 2) + u"% | 速度: "_s +
                       speed + u" | 剩余: "_s + remaining);
        });
    // Tested ahead of the result, so the file is dropped even if the transfer completed before the
    // cancel took effect.
    if (abandoned) {
        _deleteFileIfExists(filePath);
        return std::nullopt;
    }
    return result;
}

bool ACPITool::_extractZip(const QString &folder, const QString &file, QString *error)
{
    if (!file.endsWith(u".zip"_s, Qt::CaseInsensitive))
        return true;
    Log::debug(u"开始解压: "_s + QFileInfo(file).fileName());
    if (!QFileInfo(file).isFile()) {
        *error = u"ZIP 文件不存在: "_s + file;
        return false;
    }
    const ZipExtractResult result = ZipArchive::extractAll(file, folder);
    for (const QString &entry : result.skipped)
        Log::warning(u"跳过越出目标目录的压缩条目: "_s + entry);
    // The archive is removed before the outcome is tested, so a broken one does not stay behind in
    // the tool folder.
    _deleteFileIfExists(file);
    if (!result.ok) {
        *error = result.error;
        return false;
    }
    return true;
}

void ACPITool::_logNetworkError(const HttpError &error)
{
    switch (error.kind) {
    case HttpError::Kind::socket:
        Log::error(u"网络连接异常: "_s + error.description);
        break;
    case HttpError::Kind::timeout:
        Log::error(u"网络链接超时!请稍后尝试!: "_s + error.description);
        break;
    default:
        Log::error(u"发生异常: "_s + error.description);
        break;
    }
}

void ACPITool::_logToolStatus(bool local, const QString &path)
{
    const QString prefix = local ? u"内置"_s : u"远程"_s;
    if (!path.isEmpty()) {
        Log::debug(prefix + u"工具 "_s + QFileInfo(path).fileName() + u" 准备就绪!\n"_s);
        return;
    }
    Log::error(prefix + u"工具"_s + u"未就绪！"_s +
               (local ? u"请检查工具完整性"_s : u"建议切换到内置模式"_s) + u"! \n"_s);
}

void ACPITool::_deleteFileIfExists(const QString &path)
{
    // exists() follows links and is false for a link whose target is gone; the second test catches
    // such a link so that it does not keep occupying the tool's place.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        QFile::remove(path);
}

QString ACPITool::_getDownloadUrlByName(const QString &name)
{
    if (name == u"checksums"_s) {
        const QString path = toolTable().value(u"checksums"_s).value(u"url"_s);
        return path.isEmpty() ? QString() : toolBaseUrl() + u'/' + path;
    }
    return platformConfig().urlOf(name);
}

QString ACPITool::_getTaskKeyByName(const QString &name)
{
    return platformConfig().platformKey + u'-' + name;
}

QString ACPITool::_checksumKeyForFile(const QString &fileName)
{
    return platformConfig().platformKey + u'/' + fileName;
}

// Returns a reference into the guarded fields, so the caller has to hold the mutex for as long as
// it uses it.
QString &ACPITool::_pathSlot(bool local, bool legacy)
{
    if (local)
        return legacy ? _localIaslLegacyPath : _localIaslPath;
    return legacy ? _remoteIaslLegacyPath : _remoteIaslPath;
}

QString ACPITool::_compilerName(bool legacy)
{
    return legacy ? u"iasl-legacy"_s : u"iasl"_s;
}

// Lets running remote tasks notice a switch made by another thread after they started; the flag
// passed to their own check would be out of date.
bool ACPITool::_useLocalNow() const
{
    QMutexLocker locker(&_mutex);
    return _useLocal;
}
