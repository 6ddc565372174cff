// EngineWorker: the engine's one thread. Jobs run one at a time in submission order, every job's
// completion arrives on the context's thread (also after a failure and when it was cancelled), and
// a stop ends a long job at its next stop point and joins the thread.
#include "patch/EngineWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace Qt::StringLiterals;

class TestEngineWorker : public QObject {
    Q_OBJECT

private slots:
    void jobsRunOneAtATimeInOrder()
    {
        QObject context;
        // Counts the jobs inside their body at this moment. A job that reads more than 1 after its
        // own increment has met another one, which would be an overlap.
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        QList<int> started; // written on the engine thread only
        QList<int> completed;
        QThread *mainThread = QThread::currentThread();
        bool completionsOnContextThread = true;
        {
            // The jobs capture the locals above by reference, so the worker sits in an inner block
            // and is gone before any of them.
            EngineWorker worker(&context);
            for (int i = 0; i < 30; ++i) {
                worker.submit(
                    u"job"_s,
                    [&, i] {
                        // The index is captured by value, since the loop has moved on by the time
                        // a job runs.
                        if (++running > 1)
                            ++overlaps;
                        started.append(i);
                        // Uneven sleeps, so that jobs run in parallel would finish out of order:
                        // job 1 sleeps 1919 microseconds, job 2 only 838.
                        QThread::usleep(static_cast<unsigned long>((i * 7919) % 3000));
                        --running;
                    },
                    [&, i](const EngineWorker::Outcome &outcome) {
                        completionsOnContextThread &= QThread::currentThread() == mainThread && outcome.ok;
                        completed.append(i);
                    });
            }
            // Waiting here runs the event loop of the context's thread, which is what lets the
            // completions arrive.
            QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 30, 10000);
        }
        QCOMPARE(overlaps.load(), 0);
        QList<int> expected;
        for (int i = 0; i < 30; ++i)
            expected << i;
        QCOMPARE(started, expected);
        QCOMPARE(completed, expected);
        QVERIFY(completionsOnContextThread);
    }

    void failuresStillComplete()
    {
        QObject context;
        EngineWorker worker(&context);
        QList<EngineWorker::Outcome> outcomes;
        // The text of a std::exception becomes the error of the outcome.
        worker.submit(
            u"a"_s, [] { throw std::runtime_error("kaputt"); },
            [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        // A thrown value that is no std::exception has no text to pass on, so a fixed message
        // stands in for it.
        worker.submit(
            u"b"_s, [] { throw 42; }, [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        // A plain job after two failing ones shows that the engine thread outlives an exception.
        worker.submit(
            u"c"_s, [] {}, [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        QTRY_COMPARE(outcomes.size(), 3);
        // Failed and cancelled are separate states: a job that threw has neither flag set.
        QVERIFY(!outcomes.at(0).ok && !outcomes.at(0).cancelled);
        QCOMPARE(outcomes.at(0).error, u"kaputt"_s);
        QVERIFY(!outcomes.at(1).ok);
        QCOMPARE(outcomes.at(1).error, u"未知错误"_s);
        QVERIFY(outcomes.at(2).ok);
    }

    void setUpAndTearDownRunOnTheEngineThread()
    {
        QObject context;
        QThread *setUpThread = nullptr;
        QThread *tearDownThread = nullptr;
        QThread *jobThread = nullptr;
        bool onEngine = false;
        {
            EngineWorker worker(
                &context, [&] { setUpThread = QThread::currentThread(); },
                [&] { tearDownThread = QThread::currentThread(); });
            bool done = false;
            worker.submit(
                u"job"_s,
                [&] {
                    jobThread = QThread::currentThread();
                    onEngine = worker.onEngineThread();
                },
                [&](const EngineWorker::Outcome &) { done = true; });
            QTRY_VERIFY(done);
            // The same question asked from the test's thread must give the opposite answer.
            QVERIFY(!worker.onEngineThread());
        }
        // Checked after the block, because the tear-down has run only once the worker is
        // destroyed.
        QVERIFY(setUpThread && setUpThread != QThread::currentThread());
        QCOMPARE(jobThread, setUpThread);
        QCOMPARE(tearDownThread, setUpThread);
        QVERIFY(onEngine);

        // A set-up that fails fails every job with its reason.
        QString error;
        // The throw happens on the engine thread during set-up, so it reaches the caller through
        // the outcome of a job and not as an exception from the constructor.
        EngineWorker broken(&context, [] { throw std::runtime_error("no engine"); });
        bool ran = false;
        broken.submit(
            u"job"_s, [&] { ran = true; },
            [&](const EngineWorker::Outcome &outcome) { error = outcome.error; });
        QTRY_COMPARE(error, u"no engine"_s);
        QVERIFY(!ran);
    }

    // Stop during a long job: the job sees the request between its steps and ends, the queued jobs
    // are cancelled, every completion arrives, and the thread is joined.
    void stopEndsTheRunningJobAndCancelsTheRest()
    {
        QObject context;
        EngineWorker worker(&context);
        std::atomic<bool> started{false};
        // A plain int is enough: the job writes it on the engine thread, and the test reads it
        // after stop() has joined that thread.
        int steps = 0;
        QList<EngineWorker::Outcome> outcomes;
        worker.submit(
            u"long"_s,
            [&] {
                started = true;
                // Left alone the loop would sleep for at least 50 seconds (10000 steps of 5 ms),
                // so ending within the 2 seconds allowed below proves that the stop request was
                // seen.
                for (steps = 0; steps < 10000 && !worker.stopRequested(); ++steps)
                    QThread::msleep(5);
            },
            [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        bool queuedRan = false;
        worker.submit(
            u"queued"_s, [&] { queuedRan = true; },
            [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        // Without this wait the stop could come before the long job has begun, and that job would
        // then be cancelled in the queue instead of ended midway.
        QTRY_VERIFY(started.load());
        QElapsedTimer timer;
        timer.start();
        worker.stop();
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(steps < 10000);
        worker.stop(); // again: nothing happens
        // A job submitted after the stop is not dropped silently: it does not run, but its
        // completion still arrives as cancelled.
        worker.submit(
            u"late"_s, [&] { queuedRan = true; },
            [&](const EngineWorker::Outcome &outcome) { outcomes << outcome; });
        QTRY_COMPARE(outcomes.size(), 3);
        // The long job returned normally once it saw the request, so it counts as ok and not as
        // cancelled.
        QVERIFY(outcomes.at(0).ok);
        QVERIFY(outcomes.at(1).cancelled && !outcomes.at(1).ok);
        QVERIFY(outcomes.at(2).cancelled);
        QVERIFY(!queuedRan);
    }
};

QTEST_GUILESS_MAIN(TestEngineWorker)
#include "tst_engineworker.moc"
