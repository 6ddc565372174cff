#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

// The one thread the patch engine runs on. Jobs run there one at a time, in the order they were
// submitted, so no two ever overlap (the engine has a single output folder). Every job's
// completion is posted to the thread of the context object, also when the job threw and when it
// was cancelled at shutdown. The context object must outlive the worker (stop() joins the thread
// first); completions still queued when it is destroyed are dropped with it.
class EngineWorker {
public:
    struct Outcome {
        bool ok = false;
        bool cancelled = false; // never started: the worker was stopped first
        QString error;          // the failure's text when the job threw
    };
    using Work = std::function<void()>;
    using Done = std::function<void(const Outcome &outcome)>;

    // setUp runs first on the new thread and tearDown last (the engine is made and destroyed
    // there); when setUp throws, every job fails with its message.
    EngineWorker(QObject *context, std::function<void()> setUp = {}, std::function<void()> tearDown = {});
    ~EngineWorker();
    EngineWorker(const EngineWorker &) = delete;
    EngineWorker &operator=(const EngineWorker &) = delete;

    // Queues a job; after stop() the job is cancelled at once (its completion still posted).
    void submit(const QString &name, Work work, Done done);
    // Asks the running job to stop at its next stop point, cancels the queued ones, and waits
    // until the thread has ended. Safe to call more than once.
    void stop();
    // True once stop() was called: long jobs ask it between their steps.
    [[nodiscard]] bool stopRequested() const { return _stopRequested.load(); }
    // The calling thread is the engine thread.
    [[nodiscard]] bool onEngineThread() const;

private:
    struct Job {
        QString name;
        Work work;
        Done done;
    };
    void _loop();
    void _post(const Done &done, const Outcome &outcome) const;

    QObject *_context;
    std::function<void()> _setUp;
    std::function<void()> _tearDown;
    std::unique_ptr<QThread> _thread;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _queue;
    std::atomic<bool> _stopRequested{false};
    bool _joined = false;
    QString _setUpFailure;
};
