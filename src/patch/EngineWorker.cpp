/*
 * Runs jobs one after another on a dedicated thread and reports each outcome through a callback.
 * submit() and stop() share the queue and stop flag with _loop() under _mutex, with _wake rousing
 * the loop when either changes. _loop() runs setUp, takes jobs until the flag is set, cancels what
 * is still queued and then runs tearDown. Outcomes leave through _post(), which also serves
 * submissions made after the stop.
 */
#include "patch/EngineWorker.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Rethrows the exception being handled to read its text, so it may only be called from inside a
// catch block: with no active exception, throw ends the program.
QString currentFailure()
{
    try {
        throw;
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return u"未知错误"_s;
    }
}

constexpr uint engineStackBytes = 16u * 1024u * 1024u;

} // namespace

EngineWorker::EngineWorker(QObject *context, std::function<void()> setUp, std::function<void()> tearDown)
    : _context(context), _setUp(std::move(setUp)), _tearDown(std::move(tearDown))
{
    // Created in the body, not the initializer list: _loop() uses the mutex, queue and flag, which
    // are declared after _thread and so constructed later.
    _thread.reset(QThread::create([this] { _loop(); }));
    _thread->setObjectName(u"engine"_s);
    // The property-list reader and writer recurse once per level of a document (up to the reader's
    // depth limit); the stack must not depend on what the C library picks for a thread.
    _thread->setStackSize(engineStackBytes);
    _thread->start();
}

EngineWorker::~EngineWorker()
{
    stop();
}

void EngineWorker::submit(const QString &name, Work work, Done done)
{
    {
        std::lock_guard lock(_mutex);
        if (!_stopRequested.load()) {
            _queue.push_back({name, std::move(work), std::move(done)});
            _wake.notify_one();
            return;
        }
    }
    Outcome cancelled;
    cancelled.cancelled = true;
    cancelled.error = u"已取消: 程序正在退出"_s;
    _post(done, cancelled);
}

void EngineWorker::stop()
{
    {
        std::lock_guard lock(_mutex);
        if (_joined)
            return;
        // Set under the mutex, so a submit() either queues its job before the loop's final swap or
        // sees the flag and cancels the job itself.
        _stopRequested.store(true);
        _wake.notify_all();
    }
    // Waits without holding the mutex, which _loop() needs to finish.
    _thread->wait();
    std::lock_guard lock(_mutex);
    _joined = true;
}

bool EngineWorker::onEngineThread() const
{
    return QThread::currentThread() == _thread.get();
}

void EngineWorker::_loop()
{
    if (_setUp) {
        try {
            _setUp();
        } catch (...) {
            _setUpFailure = currentFailure();
            qWarning().noquote() << u"引擎初始化失败: "_s + _setUpFailure;
        }
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopRequested.load() || !_queue.empty(); });
            if (_stopRequested.load())
                break;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        Outcome outcome;
        if (!_setUpFailure.isEmpty()) {
            outcome.error = _setUpFailure;
        } else {
            try {
                if (job.work)
                    job.work();
                outcome.ok = true;
            } catch (...) {
                outcome.error = currentFailure();
                qDebug().noquote() << job.name + u" 失败: "_s + outcome.error;
            }
        }
        _post(job.done, outcome);
    }

    // Stopped: what is still queued never starts, but its caller still hears of it.
    std::deque<Job> rest;
    {
        std::lock_guard lock(_mutex);
        rest.swap(_queue);
    }
    Outcome cancelled;
    cancelled.cancelled = true;
    cancelled.error = u"已取消: 程序正在退出"_s;
    for (const Job &job : rest)
        _post(job.done, cancelled);

    if (_tearDown) {
        try {
            _tearDown();
        } catch (...) {
            qWarning().noquote() << u"引擎关闭失败: "_s + currentFailure();
        }
    }
}

void EngineWorker::_post(const Done &done, const Outcome &outcome) const
{
    if (!done)
        return;
    // Without a context the callback runs directly on the calling thread: the engine's, or that of
    // a late submit().
    if (!_context) {
        done(outcome);
        return;
    }
    QMetaObject::invokeMethod(
        _context, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
}
