/*
 * Tests LogFileWriter directly against real files: batching, the flush timer, rolling over to the
 * next index, clearing, listing, exporting and failures. A test usually builds a writer, calls
 * init(), writes lines and calls dispose(), which writes the rest and joins the worker, so the
 * files can be compared right afterwards; where it checks timing, it polls the file instead.
 * noTimer() takes the timer out of play, which leaves the batch size and dispose() to decide when
 * lines reach the disk. The full-disk test starts this executable again as a child, which runs
 * runChild() instead of the tests and reports through its output.
 */
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include "core/AppInfo.h"
#include "core/LogFileWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;

// A file whose size reaches this value or passes it after a flush is left for the next index.
constexpr qint64 limitBytes = 1024 * 1024;

QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/logs"_s;
}

QString logFile(int index)
{
    return logDir() + u"/log_default_"_s + QString::number(index) + u".txt"_s;
}

// A failed check returns from this helper alone: the test is marked as failed, but its function
// runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    // The file must be open for its time to be set, and ReadWrite is used because WriteOnly alone
    // would empty it.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QStringList numbered(const QString &stem, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << stem + QString::number(i);
    return lines;
}

// Each line ends in a newline, the last one included. An empty list has to give empty text, since
// the join would otherwise leave a single newline.
QByteArray asFileText(const QStringList &lines)
{
    return lines.isEmpty() ? QByteArray() : lines.join(u'\n').toUtf8() + '\n';
}

// A writer that never flushes by timer, so a test decides when lines are written.
FileWriterConfig noTimer(int batchSize = 20)
{
    FileWriterConfig config;
    // One hour, far longer than a test runs. With a batch size of 1 each line becomes a flush of
    // its own.
    config.flushIntervalMs = 60 * 60 * 1000;
    config.batchSize = batchSize;
    return config;
}

// Used by the tests and by the child alike, because both must arrive at the same log folder.
void useTestProfile()
{
    QCoreApplication::setOrganizationName(AppInfo::companyName());
    QCoreApplication::setApplicationName(AppInfo::productName());
}

// The child mode of this executable: "--child export FOLDER" exports the newest log file into
// FOLDER, "--child append" writes one batch of 20 lines, both under the file-size limit the parent
// gave it; it prints what the writer reported.
constexpr qint64 childLimitBytes = 4096;

int runChild(const QStringList &arguments)
{
    useTestProfile();
    QTextStream out(stdout);
    LogFileWriter writer(noTimer());
    writer.init();
    if (arguments.value(0) == u"export"_s) {
        writer.dispose();
        // The same function serves as error and success callback, so the parent sees whichever was
        // called; the returned path adds nothing to that.
        const auto print = [&out](const QString &text) { out << text << Qt::endl; };
        (void)writer.exportCurrentLog(print, print, arguments.value(1));
        return 0;
    }
    // Exactly one batch, so it is written in one go. The lines take 10 × 23 + 10 × 24 = 470 bytes
    // with their newlines.
    for (const QString &line : numbered(u"a line of this batch "_s, 20))
        writer.write(line);
    writer.dispose();
    // Read after dispose() has joined the worker, so a failure during the last write is already
    // recorded.
    out << writer.failure().value_or(u"no failure"_s) << Qt::endl;
    return 0;
}

} // namespace

class TestLogFileWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        useTestProfile();
        // The data folder's path holds the channel name, so a rule matching on the full path
        // would take every text file of the folder for a log file.
        qputenv("XDG_DATA_HOME", (QDir::homePath() + u"/default-profile/share"_s).toUtf8());
        QVERIFY(logDir().contains(u"default"_s));
        // cleanup() deletes this folder recursively, so it must lie below the home folder.
        QVERIFY(logDir().startsWith(QDir::homePath()));
    }

    // The writers are local to the tests and gone by now. This also runs between the rows of a
    // data-driven test, so each row starts without log files.
    void cleanup() { QDir(logDir()).removeRecursively(); }

    void writesIntoAppDataLogsFolder()
    {
        LogFileWriter writer;
        QVERIFY(!writer.isReady());
        writer.init();
        // init() makes the writer ready before it returns; there is no need to wait for the
        // worker.
        QVERIFY(writer.isReady());
        QCOMPARE(writer.logDirPath(), logDir());
        writer.write(u"一行 中文"_s);
        writer.dispose();
        QVERIFY(!writer.workerRunning());
        QCOMPARE(readFile(logFile(0)), u"一行 中文\n"_s.toUtf8());
        QVERIFY(!writer.failure());
    }

    void appendsToExistingFile()
    {
        writeFile(logFile(0), "earlier run\n");
        LogFileWriter writer(noTimer());
        writer.init();
        writer.write(u"this run"_s);
        writer.dispose();
        QCOMPARE(readFile(logFile(0)), QByteArray("earlier run\nthis run\n"));
    }

    void linesWrittenBeforeInitComeFirstInOrder()
    {
        LogFileWriter writer(noTimer());
        // Thirty lines are more than a batch, yet without init() they stay in memory and no file
        // appears.
        const QStringList early = numbered(u"early "_s, 30);
        for (const QString &line : early)
            writer.write(line);
        QVERIFY(!QFile::exists(logFile(0)));
        writer.init();
        const QStringList late = numbered(u"late "_s, 5);
        for (const QString &line : late)
            writer.write(line);
        writer.dispose();
        QCOMPARE(readFile(logFile(0)), asFileText(early + late));
    }

    void fewLinesWaitForTheFlushTimer()
    {
        LogFileWriter writer; // 200 ms, 20 lines
        writer.init();
        QElapsedTimer clock;
        clock.start();
        // One line short of a batch, so the timer is what must write them.
        const QStringList lines = numbered(u"line "_s, 19);
        for (const QString &line : lines)
            writer.write(line);
        QCOMPARE(readFile(logFile(0)), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(logFile(0)), asFileText(lines), 5000);
        // One write about 200 ms after the first line, not one per line.
        QVERIFY2(clock.elapsed() >= 180, qPrintable(QString::number(clock.elapsed())));
        writer.dispose();
    }

    void twentiethLineWritesTheBatchAtOnce()
    {
        LogFileWriter writer(noTimer());
        writer.init();
        const QStringList lines = numbered(u"line "_s, 20);
        for (int i = 0; i < 19; ++i)
            writer.write(lines[i]);
        // Longer than the default interval of 200 ms, so a timer that ignored the configured hour
        // would show up here.
        QTest::qWait(300);
        QCOMPARE(readFile(logFile(0)), QByteArray());
        writer.write(lines[19]);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(logFile(0)), asFileText(lines), 5000);

        // The next line waits again for a full batch (or the timer).
        writer.write(u"after"_s);
        QTest::qWait(100);
        QCOMPARE(readFile(logFile(0)), asFileText(lines));
        writer.dispose();
        QCOMPARE(readFile(logFile(0)), asFileText(lines + QStringList{u"after"_s}));
    }

    void disposeWritesBufferedLinesAndJoins()
    {
        LogFileWriter writer(noTimer());
        writer.init();
        // Makes sure that dispose() has a running worker to stop, so the check after it means
        // something.
        QTRY_VERIFY(writer.workerRunning());
        const QStringList lines = numbered(u"buffered "_s, 7);
        for (const QString &line : lines)
            writer.write(line);
        writer.dispose();
        QVERIFY(!writer.workerRunning());
        QCOMPARE(readFile(logFile(0)), asFileText(lines));
        // Lines after the end go nowhere and do not hang.
        writer.write(u"too late"_s);
        writer.dispose();
        QCOMPARE(readFile(logFile(0)), asFileText(lines));
    }

    void rollsOverAtLimit_data()
    {
        QTest::addColumn<qint64>("sizeAfterFirstLine");
        QTest::addColumn<bool>("nextFile");
        // Pins the comparison: a file of exactly the limit is full already, while one byte less
        // still takes the next line.
        QTest::newRow("exactly 1024 KiB") << limitBytes << true;
        QTest::newRow("one byte below") << limitBytes - 1 << false;
        QTest::newRow("above") << limitBytes + 100 << true;
    }

    void rollsOverAtLimit()
    {
        QFETCH(qint64, sizeAfterFirstLine);
        QFETCH(bool, nextFile);
        const QString first = u"first"_s;
        // The filler is seven bytes short of the wanted size, plus a newline, and "first" with its
        // newline adds the other six. For the exact limit that is 1048570 + 6 = 1048576.
        writeFile(logFile(0), QByteArray(sizeAfterFirstLine - first.size() - 2, 'x') + '\n');

        LogFileWriter writer(noTimer(1)); // every line is a flush followed by the roll-over check
        writer.init();
        writer.write(first);
        writer.write(u"second"_s);
        writer.dispose();

        const QByteArray zero = readFile(logFile(0));
        if (nextFile) {
            QCOMPARE(zero.size(), sizeAfterFirstLine);
            QVERIFY(zero.endsWith("x\nfirst\n"));
            QCOMPARE(readFile(logFile(1)), QByteArray("second\n"));
        } else {
            // "second" and its newline add 7 bytes, which takes the file from 1048575 to 1048582
            // and past the limit.
            QCOMPARE(zero.size(), sizeAfterFirstLine + 7);
            QVERIFY(zero.endsWith("x\nfirst\nsecond\n"));
            // The check after the second flush moves on, so the next file exists, still empty.
            QCOMPARE(readFile(logFile(1)), QByteArray());
        }
    }

    void startsAtIndexZeroAndMovesOneFilePerFlush()
    {
        // Full files from an earlier run: this run starts at index 0 all the same.
        writeFile(logFile(0), QByteArray(limitBytes - 1, 'a') + '\n');
        writeFile(logFile(1), QByteArray(limitBytes + 5, 'b') + '\n');
        LogFileWriter writer(noTimer(1));
        writer.init();
        // The size is checked after a flush, not before it, so "one" still goes into the full file
        // 0. The writer then moves to file 1, which is full as well but takes "two" before the
        // next move.
        writer.write(u"one"_s);
        writer.write(u"two"_s);
        writer.write(u"three"_s);
        writer.dispose();
        QVERIFY(readFile(logFile(0)).endsWith("a\none\n"));
        QVERIFY(readFile(logFile(1)).endsWith("b\ntwo\n"));
        QCOMPARE(readFile(logFile(2)), QByteArray("three\n"));
    }

    void clearDeletesOnlyTheChannelsLogFiles()
    {
        // Each name breaks a different part of the pattern: prefix, channel, digits, extension,
        // letter case or ending.
        const QStringList foreign = {
            u"notes.txt"_s,           u"default.txt"_s,       u"log_default_1.log"_s,
            u"log_default_x.txt"_s,   u"log_default_.txt"_s,  u"log_other_0.txt"_s,
            u"mylog_default_0.txt"_s, u"log_default_2.TXT"_s, u"log_default_3.txt.bak"_s};
        for (const QString &name : foreign)
            writeFile(logDir() + u'/' + name, "keep\n");
        writeFile(logFile(1), "old\n");
        // An index the writer has not opened in this run, and one of two digits, must be deleted
        // as well.
        writeFile(logFile(12), "old\n");
        QVERIFY(QDir().mkpath(logDir() + u"/log_default_5.txt"_s)); // a folder is never a log file
        writeFile(logDir() + u"/log_default_5.txt/log_default_0.txt"_s, "nested\n");

        LogFileWriter writer(noTimer());
        writer.init();
        // A single line does not fill the batch, so it is still waiting when clear() comes. It has
        // to vanish with the old files and not turn up in the new one.
        writer.write(u"before"_s);
        writer.clear();
        writer.write(u"after"_s);
        writer.dispose();

        QCOMPARE(readFile(logFile(0)), QByteArray("after\n"));
        QVERIFY(!QFile::exists(logFile(1)));
        QVERIFY(!QFile::exists(logFile(12)));
        for (const QString &name : foreign)
            QCOMPARE(readFile(logDir() + u'/' + name), QByteArray("keep\n"));
        QCOMPARE(readFile(logDir() + u"/log_default_5.txt/log_default_0.txt"_s), QByteArray("nested\n"));
    }

    void clearLeavesOneEmptyFileOfIndexZero()
    {
        writeFile(logFile(0), QByteArray(limitBytes, 'a'));
        LogFileWriter writer(noTimer(1));
        writer.init();
        // The file is at the limit before this line, so the flush is followed by the move. clear()
        // must then lead back to index 0 and not leave an empty file 1 behind.
        writer.write(u"rolls"_s); // moves on to index 1
        writer.clear();
        writer.dispose();
        QStringList names;
        for (const QFileInfo &file : writer.listLogFiles())
            names << file.fileName();
        QCOMPARE(names, QStringList{u"log_default_0.txt"_s});
        QCOMPARE(QFileInfo(logFile(0)).size(), 0);
    }

    void listsOnlyPlainLogFiles()
    {
        LogFileWriter writer(noTimer());
        writer.init();
        writer.dispose();
        // init() has already created the empty file 0, which is why the expected list holds both 0
        // and 3.
        writeFile(logFile(3), "x\n");
        writeFile(logDir() + u"/notes.txt"_s, "x\n");
        QVERIFY(QDir().mkpath(logDir() + u"/log_default_9.txt"_s));
        QStringList names;
        for (const QFileInfo &file : writer.listLogFiles())
            names << file.fileName();
        // The order of the list is not part of what is tested, so the names are sorted before the
        // comparison.
        names.sort();
        QCOMPARE(names, (QStringList{u"log_default_0.txt"_s, u"log_default_3.txt"_s}));

        QVERIFY(QDir(logDir()).removeRecursively());
        QVERIFY(writer.listLogFiles().isEmpty());
    }

    void exportCopiesNewestByModificationTime()
    {
        LogFileWriter writer(noTimer());
        writer.init();
        writer.dispose();
        writeFile(logFile(0), "zero\n");
        writeFile(logFile(1), "one\n");
        writeFile(logFile(2), "two\n");
        writeFile(logDir() + u"/notes.txt"_s, "not a log\n");
        const QDateTime now = QDateTime::currentDateTime();
        // File 1 is the newest log although file 2 has the higher index, and notes.txt is newer
        // still but is no log. Choosing by index or by time alone would therefore pick the wrong
        // file.
        setModified(logFile(0), now.addSecs(-3 * 3600));
        setModified(logFile(1), now.addSecs(-1 * 3600));
        setModified(logFile(2), now.addSecs(-2 * 3600));
        setModified(logDir() + u"/notes.txt"_s, now);

        const QString target = QDir::homePath() + u"/Desktop"_s; // need not exist yet
        writeFile(target + u"/log_default_1.txt"_s, "stale copy\n");
        QStringList errors, successes;
        const std::optional<QString> copy = writer.exportCurrentLog(
            [&](const QString &e) { errors << e; }, [&](const QString &s) { successes << s; }, target);
        QVERIFY(errors.isEmpty());
        QVERIFY(copy);
        // An earlier file of that name is never replaced: the copy takes the first free number.
        QCOMPARE(*copy, target + u"/log_default_1-1.txt"_s);
        QCOMPARE(successes, QStringList{u"文件导出成功: "_s + *copy});
        QCOMPARE(readFile(*copy), QByteArray("one\n"));
        QCOMPARE(readFile(target + u"/log_default_1.txt"_s), QByteArray("stale copy\n"));
        const std::optional<QString> again = writer.exportCurrentLog(
            [&](const QString &e) { errors << e; }, [&](const QString &s) { successes << s; }, target);
        QCOMPARE(again, std::optional<QString>(target + u"/log_default_1-2.txt"_s));
        QCOMPARE(readFile(*again), QByteArray("one\n"));
        // '-' sorts before '.', so the numbered copies come ahead of the plain name.
        QCOMPARE(QDir(target).entryList(QDir::Files),
                 (QStringList{u"log_default_1-1.txt"_s, u"log_default_1-2.txt"_s, u"log_default_1.txt"_s}));
    }

    void exportIntoMissingFolderCreatesIt()
    {
        LogFileWriter writer;
        writer.init();
        writer.write(u"line"_s);
        writer.dispose();
        const QString target = QDir::homePath() + u"/new/folder"_s;
        QVERIFY(!QFile::exists(target));
        const std::optional<QString> copy =
            writer.exportCurrentLog([](const QString &) {}, [](const QString &) {}, target);
        QVERIFY(copy);
        QCOMPARE(readFile(*copy), QByteArray("line\n"));
    }

    void exportWithoutLogFilesFails()
    {
        LogFileWriter writer(noTimer());
        writer.init();
        writer.dispose();
        // init() created this file even though nothing was written, so it has to go for the folder
        // to hold no log; notes.txt must not count as one.
        QVERIFY(QFile::remove(logFile(0)));
        writeFile(logDir() + u"/notes.txt"_s, "x\n");
        QStringList errors, successes;
        const auto copy =
            writer.exportCurrentLog([&](const QString &e) { errors << e; },
                                    [&](const QString &s) { successes << s; }, QDir::homePath());
        QVERIFY(!copy);
        QCOMPARE(errors, QStringList{u"没有日志文件"_s});
        QVERIFY(successes.isEmpty());
    }

    void exportOfWriterThatIsNotReadyFailsAtOnce()
    {
        LogFileWriter writer;
        QElapsedTimer clock;
        clock.start();
        QStringList errors;
        const auto copy =
            writer.exportCurrentLog([&](const QString &e) { errors << e; },
                                    [](const QString &) { QFAIL("no success expected"); }, QDir::homePath());
        QVERIFY(!copy);
        QCOMPARE(errors, QStringList{u"日志文件写入未就绪"_s});
        // The refusal must come straight from the call, without waiting for a worker that was
        // never started.
        QVERIFY(clock.elapsed() < 1000);
    }

    void openFailureIsReportedOnceAndDisposeStillJoins()
    {
        // Creates the log folder along the way, so opening the file is the step that fails.
        QVERIFY(QDir().mkpath(logFile(0))); // a folder where the file should be
        // Exactly one warning is allowed: ignoreMessage() uses up the first, and failOnWarning()
        // fails the test on another.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^日志文件写入失败: 无法打开日志文件: "_s));
        QTest::failOnWarning(QRegularExpression(u"日志文件写入失败"_s));
        LogFileWriter writer;
        writer.init();
        QTRY_VERIFY(writer.failure().has_value());
        QVERIFY(writer.failure()->startsWith(u"无法打开日志文件: "_s));
        // Fifty lines fill two batches and the wait covers the flush interval, so any repeated
        // report would come up before dispose().
        for (const QString &line : numbered(u"lost "_s, 50))
            writer.write(line);
        QTest::qWait(300);
        writer.dispose();
        QVERIFY(!writer.workerRunning());
    }

    // Writes onto a full disk, for real: a child under a file-size limit. An export that does not
    // fit leaves the earlier export as it was; a batch that does not fit is cut off whole, so the
    // log never ends in half a line. Both say why in words.
    void writesOntoAFullDisk_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("export") << u"export"_s;
        QTest::newRow("append") << u"append"_s;
    }

    void writesOntoAFullDisk()
    {
        QFETCH(QString, operation);
        const bool exporting = operation == u"export"_s;
        // For the export, 12289 bytes cannot fit under a limit of 4096. For the append, the file
        // holds 3997 bytes, so 99 of the batch's 470 still fit: four lines of 23 bytes and part of
        // a fifth, which must be cut off again.
        const QByteArray logged = QByteArray(exporting ? 3 * childLimitBytes : childLimitBytes - 100, 'l')
                                      .replace(0, 1, "\n")
                                      .append('\n');
        writeFile(logFile(0), logged);
        const QString target = QDir::homePath() + u"/export"_s;
        const QString earlier = target + u"/log_default_0.txt"_s;
        writeFile(earlier, "earlier export\n");

        const FileSizeLimit::ChildRun child =
            FileSizeLimit::runSelf({operation, target}, childLimitBytes, 30000);
        QVERIFY2(child.finished, qPrintable(child.out));
        const QString said = child.out;

        // In append mode this shows that even the lines that did fit were taken back.
        QCOMPARE(readFile(logFile(0)), logged);
        QCOMPARE(readFile(earlier), QByteArray("earlier export\n"));
        // Hidden files are listed too, so that a partial copy left under a hidden name would be
        // noticed.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList{u"log_default_0.txt"_s});
        // The export was to go beside the earlier one, under the next free name.
        const QString expected =
            exporting ? u"文件导出失败: "_s + target + u"/log_default_0-1.txt: 磁盘空间不足\n"_s
                      : u"无法写入日志文件: "_s + logFile(0) + u": 磁盘空间不足\n"_s;
        // Compares the whole output, so a second message from the child would fail the test as
        // well.
        QCOMPARE(said, expected);
    }

    void isLogFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isLog");
        QTest::newRow("index 0") << u"log_default_0.txt"_s << true;
        QTest::newRow("index 123") << u"log_default_123.txt"_s << true;
        QTest::newRow("no index") << u"log_default_.txt"_s << false;
        QTest::newRow("letters") << u"log_default_a.txt"_s << false;
        QTest::newRow("other channel") << u"log_other_0.txt"_s << false;
        QTest::newRow("upper-case extension") << u"log_default_0.TXT"_s << false;
        QTest::newRow("prefixed") << u"xlog_default_0.txt"_s << false;
        QTest::newRow("suffixed") << u"log_default_0.txt.old"_s << false;
        // A number parser would accept "-1", but the index must consist of digits alone.
        QTest::newRow("sign") << u"log_default_-1.txt"_s << false;
    }

    void isLogFileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, isLog);
        // The name check is static and takes the channel as an argument, so it needs neither a
        // writer nor files.
        QCOMPARE(LogFileWriter::isLogFileName(name, u"default"_s), isLog);
    }
};

// Passes runChild() along as the child mode, which writesOntoAFullDisk() depends on.
FILE_SIZE_LIMIT_TEST_MAIN(TestLogFileWriter, runChild)
#include "tst_logfilewriter.moc"
