#pragma once

#include "core/DownloadCancelToken.h"
#include "core/FileIntegrity.h"
#include "core/HttpClientManager.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <future>
#include <memory>
#include <optional>

// Keeps the ACPI compiler (current or legacy build) and acpidump ready in a tool folder: "local"
// holds the built-in tools copied out of the packaged resources, "remote" the tools downloaded from
// the tool repository. Every tool file is checked by SHA-256 against a checksum list (the packaged
// one, or the downloaded one) before it is used.
//
// Checks block the calling thread (a remote check downloads). Any thread may call any member: a
// second check of the same downloaded tool waits for the first, and switching to the built-in tools
// cancels the running downloads of other threads.
class ACPITool {
public:
    // Runs the first check of the tools before returning.
    ACPITool(bool useLeagcyiAsl, bool useLocaliAsl);
    // Cancels running downloads and waits until checks on other threads have ended.
    ~ACPITool();
    ACPITool(const ACPITool &) = delete;
    ACPITool &operator=(const ACPITool &) = delete;

    // The first check, with the flags given to the constructor.
    void initialize();
    // Selects the compiler and checks (and if needed provides) the tools of the chosen folder.
    void checkIaslValid(bool useLeagcyiAsl, bool useLocaliAsl);
    // The compiler to run for the current choice; empty when it is not ready.
    QString iasl() const;
    // The tool folder "local" or "remote", created when missing.
    QString getExecutableDir(bool local) const;
    // acpidump in that tool folder.
    QString acpidumpPath(bool local) const;
    // Cancels every running download; the remote checks waiting on them end without a path.
    void cancelAllDownloads();

    bool useLocal() const;
    bool useLegacy() const;
    // The verified compiler of each folder and variant; empty until a check has found it.
    QString localIaslPath() const;
    QString localIaslLegacyPath() const;
    QString remoteIaslPath() const;
    QString remoteIaslLegacyPath() const;

    // The folder that holds "local" and "remote": $TABRIMONT_TOOL_DIR when set, else the executable's
    // folder when it is writable, else the per-user application-data folder.
    static QString toolBaseDir();

private:
    struct RunningTask {
        std::shared_future<QString> result;
    };
    using RunningTaskPtr = std::shared_ptr<RunningTask>;
    struct ToolInfo {
        QString name;
        QString path;
    };

    void _checkIaslValid(bool useLegacy, bool useLocal);
    QString _checkIaslAvailability(bool local, const QString &compiler);
    static QList<ToolInfo> _getTargetToolInfo(const QString &folder, const QString &compiler);
    QString _validateLocalTool(const QString &path, const QString &name, const QString &compiler);
    QString _validateRemoteTool(const QString &path, const QString &name, const QString &folder);
    QString _runTaskIfNotActive(const QString &key, const std::function<QString()> &task);
    FileVerifyStatus _verifyToolFile(const QString &path, bool remote, const QString &checksumKey);
    std::optional<QMap<QString, QString>> _loadLocalChecksums(QString *error);
    std::optional<QMap<QString, QString>> _loadRemoteChecksums(QString *error);
    void _copyLocalToolFiles(bool overwrite, const QString &compiler);
    bool _copyAssetToDir(const QString &assetPath, bool overwrite, const QString &folder);
    static bool _isACPITool(const QString &fileName);
    static bool _chmodExecutable(const QString &path);
    std::optional<QString> _downloadAndExtract(const QString &url, const QString &folder,
                                               const QString &toolPath);
    std::optional<QString> _downloadWithIdleTimeout(const QString &url, const QString &filePath,
                                                    const DownloadCancelTokenPtr &token);
    bool _extractZip(const QString &folder, const QString &file, QString *error);
    static void _logNetworkError(const HttpError &error);
    static void _logToolStatus(bool local, const QString &path);
    static void _deleteFileIfExists(const QString &path);
    // Where a tool (or "checksums") is downloaded from; empty for an unknown name.
    static QString _getDownloadUrlByName(const QString &name);
    // "linux-iasl", "linux-acpidump", ...
    static QString _getTaskKeyByName(const QString &name);
    // "linux/iasl", ... for a tool file name.
    static QString _checksumKeyForFile(const QString &fileName);
    QString &_pathSlot(bool local, bool legacy);
    static QString _compilerName(bool legacy);
    bool _useLocalNow() const;

    HttpClientManager _httpClient;
    FileIntegrity _integrity;
    std::optional<QMap<QString, QString>> _localChecksums;
    std::optional<QMap<QString, QString>> _remoteChecksums;
    QMap<QString, RunningTaskPtr> _runningTasks;
    QList<DownloadCancelTokenPtr> _cancelTokens;
    QString _localIaslPath;
    QString _localIaslLegacyPath;
    QString _remoteIaslPath;
    QString _remoteIaslLegacyPath;
    bool _useLocal;
    bool _useLegacy;

    // Guards every field above except the HTTP manager and the integrity checker.
    mutable QMutex _mutex;
    QWaitCondition _checksEnded;
    int _activeChecks = 0;
};
