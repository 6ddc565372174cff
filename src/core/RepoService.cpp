/*
 * Runs update checks one at a time on a worker thread and hands the outcome to the caller's
 * callbacks. checkLatestRelease decides under the mutex whether to refuse or start; _runCheck
 * makes the blocking request without the mutex, records the outcome under it, and passes one
 * closure to Delivery, which queues it to the context's thread. The destructor keeps cancelling
 * requests until the worker has ended.
 */
#include "core/RepoService.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <exception>

using namespace Qt::StringLiterals;

QString RepoConfig::baseUrl() const
{
    return webHost + u'/' + owner + u'/' + repository;
}

QString RepoConfig::releasesUrl() const
{
    return baseUrl() + u"/releases"_s;
}

RepoConfig RepoConfig::fromSettings(const HostSettings &settings)
{
    return RepoConfig{settings.repoOwner, settings.repoName, settings.releaseWebHost};
}

namespace {
QMutex instanceMutex;
RepoService *theInstance = nullptr;

// Resets the pointer as well, so that a later instance() call builds a new service instead of
// using a deleted one.
void deleteInstance()
{
    QMutexLocker locker(&instanceMutex);
    delete theInstance;
    theInstance = nullptr;
}

// Carries one call to the thread of the caller's context, and drops it when the context is gone by
// then. The relay lives on that thread until it has run, so posting to it from the worker is safe.
class Delivery {
public:
    explicit Delivery(QObject *context)
    {
        if (!context)
            return;
        _guard = context;
        _relay = new QObject;
        _relay->moveToThread(context->thread());
    }

    // Once per delivery.
    void send(std::function<void()> call) const
    {
        // Without a context the call runs at once on the sending thread: the worker for a result,
        // the caller's for a refusal.
        if (!_relay) {
            call();
            return;
        }
        // Queued even when sender and context share a thread, so a refusal's callbacks run after
        // checkLatestRelease has returned, not inside it.
        QMetaObject::invokeMethod(
            _relay,
            [relay = _relay, guard = _guard, call = std::move(call)] {
                if (guard)
                    call();
                relay->deleteLater();
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QObject> _guard;
    QObject *_relay = nullptr;
};
} // namespace

RepoService &RepoService::instance()
{
    QMutexLocker locker(&instanceMutex);
    if (!theInstance) {
        const HostSettings hosts = HostSettings::fromEnvironment();
        auto apiClient = std::make_unique<GitHubApiClient>(
            std::make_shared<HttpClientManager>(), hosts.releaseApiHost, hosts.repoOwner, hosts.repoName);
        theInstance = new RepoService(std::make_unique<RepoChecker>(std::move(apiClient)),
                                      RepoConfig::fromSettings(hosts));
        // Its threads must stop before the application object goes.
        if (QCoreApplication::instance())
            qAddPostRoutine(deleteInstance);
    }
    return *theInstance;
}

RepoService::RepoService(std::unique_ptr<RepoChecker> repoChecker, RepoConfig repoConfig, Clock clock)
    : _repoChecker(std::move(repoChecker)), _repoConfig(std::move(repoConfig)), _clock(std::move(clock))
{
    if (!_clock)
        _clock = [] { return std::chrono::steady_clock::now(); };
}

RepoService::~RepoService()
{
    if (!_worker)
        return;
    // The worker may not have sent its request yet when asked the first time.
    while (!_worker->wait(50))
        _repoChecker->apiClient().httpClient().cancelAll();
}

bool RepoService::isChecking() const
{
    QMutexLocker locker(&_mutex);
    return _isChecking;
}

const RepoConfig &RepoService::repoConfig() const
{
    return _repoConfig;
}

void RepoService::checkLatestRelease(const QString &currentVersion, MessageCallback onError,
                                     MessageCallback onInfo, UpdateCallback onUpdate, bool silent,
                                     QObject *context, FinishedCallback onFinished)
{
    const TimePoint now = _clock();
    const Delivery delivery(context);
    QString refusal;
    {
        QMutexLocker locker(&_mutex);
        // _isChecking is tested and set under one lock, so of two simultaneous callers one starts
        // and the other is refused.
        if (_isChecking) {
            refusal = u"正在检查更新，请稍后..."_s;
        } else if (_lastCheckTime && !_lastFoundUpdate && now - *_lastCheckTime < minInterval) {
            refusal = u"刚刚已检查过更新，请稍后再试"_s;
        } else {
            _isChecking = true;
            // The previous worker has done its work; let its thread end.
            if (_worker)
                _worker->wait();
            // Captures by value, because the arguments are references or locals of a call that may
            // return before the worker uses them.
            _worker.reset(QThread::create([=, this] {
                _runCheck(
                    currentVersion, now, onError, onInfo, onUpdate, silent,
                    [delivery](std::function<void()> call) { delivery.send(std::move(call)); }, onFinished);
            }));
            _worker->setObjectName(u"release-check"_s);
            _worker->start();
            return;
        }
    }
    // Sent after the lock is released, because without a context the callbacks run right here and
    // may call isChecking(), which takes the same non-recursive mutex.
    delivery.send([refusal, silent, onInfo, onFinished] {
        if (!silent && onInfo)
            onInfo(refusal);
        if (onFinished)
            onFinished(QString());
    });
}

void RepoService::_runCheck(const QString &currentVersion, TimePoint started, const MessageCallback &onError,
                            const MessageCallback &onInfo, const UpdateCallback &onUpdate, bool silent,
                            const std::function<void(std::function<void()>)> &deliver,
                            const FinishedCallback &onFinished)
{
    std::optional<GitHubRelease> release;
    QString failure;
    // An exception leaving the thread's function would terminate the program, so each becomes a
    // text here.
    try {
        release = _repoChecker->checkLatestRelease(currentVersion);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = u"未知错误"_s;
    }
    {
        QMutexLocker locker(&_mutex);
        // A failed check is not a check: the throttle keeps its state.
        if (failure.isEmpty()) {
            // The interval counts from the start of the check, not its end: one begun at 0 s that
            // found nothing blocks requests until 10 s, and a request at exactly 10 s passes.
            _lastCheckTime = started;
            _lastFoundUpdate = release.has_value();
        }
        // Cleared before delivery, so the callbacks do not find their own check still marked as
        // running.
        _isChecking = false;
    }

    if (!failure.isEmpty())
        qWarning("检查更新失败: %s", qUtf8Printable(failure));

    // A local copy keeps the closure from capturing the service itself, which may be destroyed
    // before the queued call runs.
    const RepoConfig config = _repoConfig;
    deliver([=] {
        if (!failure.isEmpty()) {
            if (!silent && onError)
                onError(u"检查更新失败，请稍后重试"_s);
        } else if (release) {
            if (onUpdate)
                onUpdate(RepoContext{config, *release}, u"发现新版本："_s + release->releaseTag);
        } else if (!silent && onInfo) {
            onInfo(u"当前 "_s + currentVersion + u" 已是最新版本"_s);
        }
        // Receives the exception's own text, where onError was given a fixed message; runs in
        // silent mode too.
        if (onFinished)
            onFinished(failure);
    });
}
