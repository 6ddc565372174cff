/*
 * Drives Log through its static functions and checks that the same lines turn up in three places:
 * the memory buffer, the channel and global streams, and the file on disk. The first logging call
 * or Log::width() creates the channel, so the order of calls inside a test matters. A worker
 * thread writes the file, so tests either poll it or call Log::shutdownAll(), which writes out
 * what is buffered, before they compare. Channel and files are shared state; cleanup() drops both
 * after each test so that the next one starts without them.
 */
#include "support/TestFiles.h"

#include "core/AppInfo.h"
#include "core/Log.h"
#include "core/LogFileWriter.h"
#include "core/LogStream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;

// The location depends on the organization and application names, so the result is right only once
// initTestCase() has set them.
QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/logs"_s;
}

QString logFile(int index)
{
    return logDir() + u"/log_default_"_s + QString::number(index) + u".txt"_s;
}

// micros is the part below the millisecond: a time ending in 12 ms with micros 345 stands for
// .012345 seconds.
std::chrono::system_clock::time_point timePoint(const QDateTime &local, int micros)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()) +
                                                 std::chrono::microseconds(micros));
}

// Collects the lines of a stream on a thread of its own, as a log pane on the UI thread would.
class Listener {
public:
    explicit Listener(LogStream *stream)
    {
        _thread.start();
        _receiver.moveToThread(&_thread);
        // The context object decides where the lambda runs: _receiver lives in _thread, so each
        // line is queued to that thread's event loop instead of running in the thread that logged
        // it.
        QObject::connect(
            stream, &LogStream::line, &_receiver,
            [this](const QString &line) {
                QVERIFY(QThread::currentThread() == &_thread);
                QMutexLocker lock(&_mutex);
                _lines << line;
            },
            Qt::QueuedConnection);
    }
    // The thread has to end before the members go, because a queued call may still be appending to
    // _lines. Lines not yet delivered when the loop quits can be lost, so tests wait for the
    // expected count first.
    ~Listener()
    {
        _thread.quit();
        _thread.wait();
    }
    // Returns a copy taken under the lock, since the test polls this while the receiving thread is
    // still appending.
    QStringList lines() const
    {
        QMutexLocker lock(&_mutex);
        return _lines;
    }

private:
    QThread _thread;
    QObject _receiver;
    mutable QMutex _mutex;
    QStringList _lines;
};

// Group 1 is the whole time, 2 the optional microseconds, 3 the level and 4 the message. The dot
// must match line breaks because messages may hold them, and \z is used because $ would also match
// before a final newline.
const QRegularExpression lineForm(
    uR"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?) \[default\] \[(DEBUG|WARNING|ERROR)\] (.*)\z)"_s,
    QRegularExpression::DotMatchesEverythingOption);

} // namespace

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(AppInfo::companyName());
        QCoreApplication::setApplicationName(AppInfo::productName());
        // cleanup() deletes this folder recursively, so the run stops here if it is not below the
        // home folder.
        QVERIFY(logDir().startsWith(QDir::homePath()));
    }

    void cleanup()
    {
        // Shutting down first ends the writer, so that it does not work in the folder while that
        // is being removed.
        Log::shutdownAll();
        QDir(logDir()).removeRecursively();
    }

    void formatsLine_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("micros");
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 12));
        QTest::newRow("no microseconds") << t << 0 << LogLevel::debug << u"加载 DSDT"_s
                                         << u"2024-03-05 07:08:09.012 [default] [DEBUG] 加载 DSDT"_s;
        QTest::newRow("microseconds") << t << 345 << LogLevel::warning << u"已终止操作!"_s
                                      << u"2024-03-05 07:08:09.012345 [default] [WARNING] 已终止操作!"_s;
        // The microseconds are padded to three digits, so 12 ms and 7 µs read .012007; with 0 they
        // are left out and the time ends after the milliseconds.
        QTest::newRow("padded microseconds")
            << t << 7 << LogLevel::error << u"x"_s << u"2024-03-05 07:08:09.012007 [default] [ERROR] x"_s;
        QTest::newRow("line breaks stay")
            << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999)) << 0 << LogLevel::debug
            << u"=> a\nb\n"_s << u"2023-12-31 23:59:59.999 [default] [DEBUG] => a\nb\n"_s;
        QTest::newRow("empty message") << QDateTime(QDate(2025, 1, 2), QTime(0, 0)) << 0 << LogLevel::debug
                                       << QString() << u"2025-01-02 00:00:00.000 [default] [DEBUG] "_s;
    }

    void formatsLine()
    {
        QFETCH(QDateTime, time);
        QFETCH(int, micros);
        QFETCH(LogLevel, level);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString line = Log::formatLine(timePoint(time, micros), level, message);
        QCOMPARE(line, expected);
        const QRegularExpressionMatch m = lineForm.match(line);
        QVERIFY(m.hasMatch());
        // "2024-03-05 07:08:09.012" has 23 characters, and three more digits make 26.
        QCOMPARE(m.captured(1).size(), micros == 0 ? 23 : 26);
    }

    void loggedLinesCarryLevelAndCurrentTime()
    {
        // One millisecond of slack, because the logged time is compared after being cut to whole
        // milliseconds.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        Log::debug(u"one"_s);
        Log::warning(u"two"_s);
        Log::error(u"three\n"_s);
        Log::width(LogLevel::warning, u"four"_s);
        const QStringList lines = Log::width()->memoryLines();
        QCOMPARE(lines.size(), 4);
        const QStringList levels = {u"DEBUG"_s, u"WARNING"_s, u"ERROR"_s, u"WARNING"_s};
        const QStringList messages = {u"one"_s, u"two"_s, u"three\n"_s, u"four"_s};
        for (int i = 0; i < 4; ++i) {
            const QRegularExpressionMatch m = lineForm.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(3), levels[i]);
            QCOMPARE(m.captured(4), messages[i]);
            // Zero microseconds are omitted, so a group that is present must not read "000".
            if (!m.captured(2).isEmpty())
                QVERIFY(m.captured(2) != u"000"_s);
            const QDateTime at = QDateTime::fromString(m.captured(1).left(23), u"yyyy-MM-dd HH:mm:ss.zzz"_s);
            QVERIFY(at >= before && at <= QDateTime::currentDateTime());
        }
    }

    void widthWithoutMessageLogsNothing()
    {
        // Holds because cleanup() dropped the channel of the test before; Log::width() below is
        // what creates it.
        QVERIFY(!Log::channel(u"default"_s));
        const std::shared_ptr<Log> log = Log::width();
        QVERIFY(log);
        QCOMPARE(Log::channel(u"default"_s), log);
        QCOMPARE(log->channelName(), u"default"_s);
        QCOMPARE(log->logConfig().memoryLineLimit, 2000);
        QVERIFY(log->memoryLines().isEmpty());
        QCOMPARE(Log::width(), log);
        QVERIFY(log->memoryLines().isEmpty());
    }

    void memoryKeepsTheLast2000Lines_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("1999") << 1999;
        QTest::newRow("2000") << 2000;
        QTest::newRow("2001") << 2001;
        QTest::newRow("2500") << 2500;
    }

    void memoryKeepsTheLast2000Lines()
    {
        QFETCH(int, count);
        for (int i = 0; i < count; ++i)
            Log::debug(u"line "_s + QString::number(i));
        const QStringList lines = Log::width()->memoryLines();
        QCOMPARE(lines.size(), std::min(count, 2000));
        QVERIFY(lines.constFirst().endsWith(u"] line "_s + QString::number(std::max(0, count - 2000))));
        QVERIFY(lines.constLast().endsWith(u"] line "_s + QString::number(count - 1)));
    }

    void linesReachOtherThreadsFileAndMemoryInOneOrder()
    {
        // Both listeners are connected before the first line is logged, otherwise they would miss
        // lines and not reach 900.
        Listener global(Log::logStreamAll());
        Listener channel(Log::width()->channelStream());

        // The UI thread and two engine-like threads log at once.
        auto producer = [](const QString &name) {
            for (int i = 0; i < 300; ++i)
                Log::debug(name + u' ' + QString::number(i));
        };
        std::unique_ptr<QThread> a(QThread::create(producer, u"a"_s));
        std::unique_ptr<QThread> b(QThread::create(producer, u"b"_s));
        a->start();
        b->start();
        producer(u"ui"_s);
        QVERIFY(a->wait(30000));
        QVERIFY(b->wait(30000));

        const QStringList memory = Log::width()->memoryLines();
        QCOMPARE(memory.size(), 900);
        // Delivery to the listeners is queued, so it can lag behind the producers even after they
        // have finished; memory is complete by then and is compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(global.lines().size(), 900, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(channel.lines().size(), 900, 10000);
        QCOMPARE(global.lines(), memory);
        QCOMPARE(channel.lines(), memory);
        // Each producer's own lines stay in its order.
        for (const QString &name : {u"a"_s, u"b"_s, u"ui"_s}) {
            int next = 0;
            for (const QString &line : memory) {
                // The space before the number keeps "15" from passing for "5". Counting up with
                // next shows that no line is missing, doubled or out of place.
                if (line.contains(u"] "_s + name + u' '))
                    QVERIFY(line.endsWith(u' ' + QString::number(next++)));
            }
            QCOMPARE(next, 300);
        }

        Log::shutdownAll();
        QCOMPARE(readFile(logFile(0)), (memory.join(u'\n') + u'\n').toUtf8());
    }

    void linesLoggedAtStartReachTheFileFirst()
    {
        // The first lines are logged while the writer's thread is still starting.
        for (int i = 0; i < 50; ++i)
            Log::debug(u"start "_s + QString::number(i));
        // Taken before the shutdown, after which Log::width() would make a new, empty channel.
        const QStringList memory = Log::width()->memoryLines();
        Log::shutdownAll();
        QCOMPARE(readFile(logFile(0)), (memory.join(u'\n') + u'\n').toUtf8());
    }

    void shutdownFlushesJoinsAndCloses()
    {
        // Holding the shared pointer keeps the old log usable after shutdownAll(), so its state
        // can still be checked and compared with the new channel.
        const std::shared_ptr<Log> log = Log::width();
        LogFileWriter *writer = log->fileWriter();
        // Without this wait, the later check that the worker is not running could pass simply
        // because it had never started.
        QTRY_VERIFY(writer->workerRunning());
        bool channelClosed = false;
        bool globalClosed = false;
        QObject::connect(log->channelStream(), &LogStream::closed, [&] { channelClosed = true; });
        const QMetaObject::Connection c =
            QObject::connect(Log::logStreamAll(), &LogStream::closed, [&] { globalClosed = true; });
        for (int i = 0; i < 5; ++i)
            Log::debug(u"buffered "_s + QString::number(i));
        const QStringList memory = log->memoryLines();

        Log::shutdownAll(); // well within the 200 ms the lines would otherwise wait
        // The lambda refers to a local variable, and the global stream is used again by later
        // logging, so the connection must not outlive this test.
        QObject::disconnect(c);
        QCOMPARE(readFile(logFile(0)), (memory.join(u'\n') + u'\n').toUtf8());
        QVERIFY(!writer->workerRunning());
        QVERIFY(log->disposed());
        QVERIFY(!Log::channel(u"default"_s));
        QVERIFY(channelClosed);
        QVERIFY(globalClosed);
        QVERIFY(Log::logStreamAll()->isClosed());

        // A channel made afterwards is a new one that starts empty.
        Log::debug(u"later"_s);
        QVERIFY(Log::width() != log);
        QCOMPARE(Log::width()->memoryLines().size(), 1);
        QVERIFY(!Log::logStreamAll()->isClosed());
    }

    void clearEmptiesMemoryAndFilesAndSendsMarker()
    {
        Log::debug(u"old 1"_s);
        Log::debug(u"old 2"_s);
        // The old lines must be on disk before the clear, or the test would not show that their
        // file is emptied.
        QTRY_VERIFY(readFile(logFile(0)).contains("old 2"));
        QFile other(logDir() + u"/notes.txt"_s);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();

        QStringList global, channel;
        // With no context object the lambda runs directly in the thread that emits, here the
        // test's own, so the results can be compared right after the call.
        const QMetaObject::Connection c1 =
            QObject::connect(Log::logStreamAll(), &LogStream::line, [&](const QString &l) { global << l; });
        QObject::connect(Log::width()->channelStream(), &LogStream::line,
                         [&](const QString &l) { channel << l; });
        Log::clearAll();
        QVERIFY(Log::width()->memoryLines().isEmpty());
        // The marker goes to the streams alone: memory is empty above, and the file checked below
        // holds just the new line.
        QCOMPARE(global, QStringList{u"[default] [CLEARED]"_s});
        QCOMPARE(channel, QStringList{u"[default] [CLEARED]"_s});

        Log::debug(u"new"_s);
        QCOMPARE(Log::width()->memoryLines().size(), 1);
        QCOMPARE(global.size(), 2);
        QObject::disconnect(c1);
        Log::shutdownAll();
        const QByteArray file = readFile(logFile(0));
        QVERIFY(file.endsWith("] [DEBUG] new\n"));
        QCOMPARE(file.count('\n'), 1); // no old lines, no marker
        QVERIFY(QFile::exists(logDir() + u"/notes.txt"_s));
    }

    void exportCopiesTheNewestLog()
    {
        QStringList errors, successes;
        auto onError = [&](const QString &e) { errors << e; };
        auto onSuccess = [&](const QString &s) { successes << s; };
        const QString desktop = QDir::homePath() + u"/Desktop"_s;

        QVERIFY(!Log::exportToDirectory(onError, onSuccess, desktop));
        QCOMPARE(errors, QStringList{u"日志通道不存在: default"_s});
        QVERIFY(!Log::channel(u"default"_s)); // asking does not make the channel

        errors.clear();
        Log::debug(u"exported"_s);
        // The export copies what is on disk, so the line has to be written before it is asked for.
        QTRY_VERIFY(readFile(logFile(0)).contains("exported"));
        const std::optional<QString> copy = Log::exportToDirectory(onError, onSuccess, desktop);
        QVERIFY(errors.isEmpty());
        QVERIFY(copy);
        QCOMPARE(*copy, desktop + u"/log_default_0.txt"_s);
        QCOMPARE(successes, QStringList{u"文件导出成功: "_s + *copy});
        QCOMPARE(readFile(*copy), readFile(logFile(0)));

        // Every log file gone: the export fails with the writer's text.
        QVERIFY(QFile::remove(logFile(0)));
        QVERIFY(!Log::exportToDirectory(onError, onSuccess, desktop));
        QCOMPARE(errors, QStringList{u"没有日志文件"_s});
    }

    void writerFailureKeepsMemoryAndStreams()
    {
        // A file where the log folder should be: the writer cannot create it.
        QDir().mkpath(QFileInfo(logDir()).absolutePath());
        QFile blocker(logDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Together these two calls demand exactly one warning: ignoreMessage() must be met and
        // uses up one message, and a second one makes failOnWarning() fail the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^日志文件写入失败: 无法创建日志文件夹: "_s));
        QTest::failOnWarning(QRegularExpression(u"日志文件写入失败"_s));

        QStringList streamed;
        const QMetaObject::Connection c =
            QObject::connect(Log::logStreamAll(), &LogStream::line, [&](const QString &l) { streamed << l; });
        Log::debug(u"first"_s);
        const std::shared_ptr<Log> log = Log::width();
        QTRY_VERIFY(log->fileWriter()->failure().has_value());
        // Thirty lines exceed a batch of 20 and the wait below exceeds the 200 ms flush interval,
        // so both ways to trigger a write pass after the failure without another warning.
        for (int i = 0; i < 30; ++i)
            Log::debug(u"after failure "_s + QString::number(i));
        QTest::qWait(300);
        QObject::disconnect(c);
        // One line before the failure and 30 after it.
        QCOMPARE(log->memoryLines().size(), 31);
        QCOMPARE(streamed, log->memoryLines());
        Log::shutdownAll();
        QVERIFY(!log->fileWriter()->workerRunning());
        // This path is a plain file here, not the folder cleanup() expects, so the test removes it
        // itself to leave the place free.
        QVERIFY(QFile::remove(logDir()));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
