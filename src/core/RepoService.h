#pragma once

#include "core/GitHubRelease.h"
#include "core/HostSettings.h"
#include "core/RepoChecker.h"

#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThread;

// The program's own repository.
struct RepoConfig {
    QString owner;
    QString repository;
    // The service's web address, "scheme://host[:port]".
    QString webHost;

    // The repository's web page.
    QString baseUrl() const;
    // Its releases page, offered by the update dialog.
    QString releasesUrl() const;

    static RepoConfig fromSettings(const HostSettings &settings);
};

// What the update callback receives.
struct RepoContext {
    RepoConfig repoConfig;
    GitHubRelease latestRelease;
};

// Looks for a newer release of the program. One check at a time: a request while one runs is refused;
// after a check that found nothing, requests within `minInterval` are refused too.
class RepoService {
public:
    using MessageCallback = std::function<void(const QString &message)>;
    using UpdateCallback = std::function<void(const RepoContext &context, const QString &message)>;
    // Called last, with the reason when the check failed, else with an empty text.
    using FinishedCallback = std::function<void(const QString &failure)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds minInterval{10'000};

    // The program's service, made on first use with its own HTTP client and the hosts of
    // HostSettings::fromEnvironment(); shut down with the application object.
    static RepoService &instance();

    // `clock` defaults to the steady clock; tests pass their own.
    RepoService(std::unique_ptr<RepoChecker> repoChecker, RepoConfig repoConfig, Clock clock = {});
    // Aborts a running check and waits for it.
    ~RepoService();
    RepoService(const RepoService &) = delete;
    RepoService &operator=(const RepoService &) = delete;

    // Starts a check of `currentVersion` (AppInfo::version()) and returns at once; the request runs on
    // a worker thread. The callbacks are queued to the thread of `context` (they need its event loop)
    // and dropped when `context` is destroyed first; without a context they run on the worker thread.
    // Texts: information "正在检查更新，请稍后..." (a check is running), "刚刚已检查过更新，请稍后再试"
    // (throttled), "当前 <version> 已是最新版本"; update "发现新版本：<tag>" (also when silent); error
    // "检查更新失败，请稍后重试". With `silent` only the update callback is called.
    void checkLatestRelease(const QString &currentVersion, MessageCallback onError, MessageCallback onInfo,
                            UpdateCallback onUpdate, bool silent, QObject *context,
                            FinishedCallback onFinished = {});

    bool isChecking() const;
    const RepoConfig &repoConfig() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void _runCheck(const QString &currentVersion, TimePoint started, const MessageCallback &onError,
                   const MessageCallback &onInfo, const UpdateCallback &onUpdate, bool silent,
                   const std::function<void(std::function<void()>)> &deliver,
                   const FinishedCallback &onFinished);

    std::unique_ptr<RepoChecker> _repoChecker;
    RepoConfig _repoConfig;
    Clock _clock;
    mutable QMutex _mutex;
    bool _isChecking = false;
    std::optional<TimePoint> _lastCheckTime;
    bool _lastFoundUpdate = false;
    std::unique_ptr<QThread> _worker;
};
