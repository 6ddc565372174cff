// The lock that keeps two processes of the program from writing into one output folder: where its
// file lies, re-entry on the holding thread, other threads and other processes waited for, a busy
// folder refused by name, and locks of processes that are gone taken over. The other processes are
// this test executable again, holding a lock in a mode of its own.
#include "support/TestFiles.h"

#include "patch/OutputFolderLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/file.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const char *holdFolderVariable = "TABRIMONT_TEST_HOLD_FOLDER";
const char *holdMsVariable = "TABRIMONT_TEST_HOLD_MS";

// The child's mode: holds the folder's lock, says so, and lets it go after the time given (or is
// killed first).
int holdForAWhile(const QString &folder, int milliseconds)
{
    const OutputFolderLock lock(folder);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write("held\n");
    out.flush();
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    return 0;
}

// This executable in its holding mode, started and holding the lock once it returns.
struct Holder {
    QProcess process;

    bool start(const QString &folder, int milliseconds)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(holdFolderVariable), folder);
        environment.insert(QString::fromLatin1(holdMsVariable), QString::number(milliseconds));
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {});
        while (process.waitForReadyRead(10'000)) {
            if (process.readAllStandardOutput().contains("held"))
                return true;
        }
        return false;
    }
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Makes a file look as old as QLockFile's stale time and more.
bool age(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

} // namespace

class TestOutputFolderLock : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

    QString folder(const QString &name) const { return _work.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(_work.isValid()); }

    // Beside the folder, not in it (a batch deletes and copies whole folders), and only while held.
    void lockFileLiesBesideTheFolderWhileHeld()
    {
        const QString results = folder(u"beside/Results"_s);
        const QString lockFile = _work.filePath(u"beside/.Results.tabrimont.lock"_s);
        QCOMPARE(OutputFolderLock::lockFilePath(results), lockFile);
        QCOMPARE(OutputFolderLock::lockFilePath(results + u'/'), lockFile);
        {
            const OutputFolderLock lock(results);
            QVERIFY(QFileInfo::exists(lockFile));
            QVERIFY(OutputFolderLock::heldHere(results));
            // Taking it does not make the folder.
            QVERIFY(!QFileInfo::exists(results));
        }
        QVERIFY(!QFileInfo::exists(lockFile));
        QVERIFY(!OutputFolderLock::heldHere(results));
    }

    // A link to the folder, or a path through a linked parent, is the folder: one lock.
    void linkToTheFolderTakesItsLock()
    {
        const QString results = folder(u"linked/Results"_s);
        QVERIFY(QDir().mkpath(results));
        QVERIFY(QFile::link(results, folder(u"linked/alias"_s)));
        QVERIFY(QFile::link(folder(u"linked"_s), folder(u"linked-parent"_s)));
        const QString lockFile = OutputFolderLock::lockFilePath(results);
        QCOMPARE(OutputFolderLock::lockFilePath(folder(u"linked/alias"_s)), lockFile);
        QCOMPARE(OutputFolderLock::lockFilePath(folder(u"linked-parent/Results"_s)), lockFile);
        // Not made yet: resolved as far as it exists.
        QCOMPARE(OutputFolderLock::lockFilePath(folder(u"linked-parent/New"_s)),
                 OutputFolderLock::lockFilePath(folder(u"linked/New"_s)));
        const OutputFolderLock lock(results);
        std::thread other([&] {
            QVERIFY_THROWS_EXCEPTION(OutputFolderBusy, OutputFolderLock(folder(u"linked/alias"_s), 100ms));
        });
        other.join();
    }

    // The holding thread takes it again (a batch runs its actions inside its own lock); another
    // thread waits for the last release, or stops when the wait runs out.
    void reentrantOnlyOnTheHoldingThread()
    {
        const QString results = folder(u"reentrant/Results"_s);
        std::optional<OutputFolderLock> outer(std::in_place, results);
        std::optional<OutputFolderLock> inner(std::in_place, results);

        QString refused;
        std::thread impatient([&] {
            try {
                const OutputFolderLock lock(results, 100ms);
            } catch (const OutputFolderBusy &busy) {
                refused = busy.message();
            }
        });
        impatient.join();
        QVERIFY2(refused.contains(QDir::toNativeSeparators(results)), qPrintable(refused));

        std::atomic<bool> taken{false};
        std::thread patient([&] {
            const OutputFolderLock lock(results, 10s);
            taken = true;
        });
        inner.reset();
        QThread::msleep(200);
        // Still held by the outer lock.
        QVERIFY(!taken);
        outer.reset();
        patient.join();
        QVERIFY(taken);
        QVERIFY(!QFileInfo::exists(OutputFolderLock::lockFilePath(results)));
    }

    // Another process: a writer that finishes within the wait is waited for; one that goes on, also
    // past QLockFile's stale time, keeps the folder, and the refusal names the folder and it.
    void anotherProcessIsWaitedFor_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("aged");
        QTest::addColumn<bool>("taken");
        QTest::newRow("done within the wait") << 600 << false << true;
        QTest::newRow("still writing") << 60'000 << false << false;
        QTest::newRow("still writing, its lock file old") << 60'000 << true << false;
    }
    void anotherProcessIsWaitedFor()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, aged);
        QFETCH(bool, taken);
        const QString results =
            folder(u"process-"_s + QString::number(holdMs) + (aged ? u"-aged"_s : u""_s) + u"/Results"_s);
        Holder holder;
        QVERIFY(holder.start(results, holdMs));
        if (aged)
            QVERIFY(age(OutputFolderLock::lockFilePath(results)));
        try {
            const OutputFolderLock lock(results, taken ? 20s : 500ms);
            QVERIFY2(taken, "the lock of a running writer was taken");
            // The writer let it go first.
            QVERIFY(holder.process.waitForFinished(10'000));
            QCOMPARE(holder.process.exitCode(), 0);
        } catch (const OutputFolderBusy &busy) {
            QVERIFY2(!taken, qPrintable(busy.message()));
            const QString message = busy.message();
            QVERIFY2(message.startsWith(u"输出文件夹 "_s + QDir::toNativeSeparators(results) +
                                        u" 正在被另一个 Tabrimont 进程写入"_s),
                     qPrintable(message));
            QVERIFY2(message.contains(u"PID "_s + QString::number(holder.process.processId())),
                     qPrintable(message));
            QVERIFY2(message.contains(u"未写入任何文件"_s), qPrintable(message));
        }
    }

    // A writer killed while it held the folder leaves its lock file; the next writer takes it over
    // at once. A lock file that names nobody (its writer killed before it wrote its name) is
    // respected while it is young, and taken over once it is a little older, within the usual
    // wait; one that a running process holds natively is never taken.
    void locksOfWritersThatAreGoneAreTakenOver()
    {
        const QString killed = folder(u"killed/Results"_s);
        {
            Holder holder;
            QVERIFY(holder.start(killed, 60'000));
            holder.process.kill();
            QVERIFY(holder.process.waitForFinished(10'000));
        }
        QVERIFY(QFileInfo::exists(OutputFolderLock::lockFilePath(killed)));
        {
            const OutputFolderLock lock(killed, 0ms);
            QVERIFY(OutputFolderLock::heldHere(killed));
        }
        QVERIFY(!QFileInfo::exists(OutputFolderLock::lockFilePath(killed)));

        const QString nameless = folder(u"nameless/Results"_s);
        QVERIFY(QDir().mkpath(QFileInfo(nameless).absolutePath()));
        TestFiles::writeFile(OutputFolderLock::lockFilePath(nameless), QByteArray());
        QVERIFY_THROWS_EXCEPTION(OutputFolderBusy, OutputFolderLock(nameless, 200ms));
        {
            QElapsedTimer waited;
            waited.start();
            const OutputFolderLock lock(nameless, OutputFolderLock::defaultWait);
            QVERIFY(OutputFolderLock::heldHere(nameless));
            QVERIFY2(waited.elapsed() < OutputFolderLock::defaultWait.count(),
                     "taken only as the wait ran out");
        }
        QVERIFY(!QFileInfo::exists(OutputFolderLock::lockFilePath(nameless)));

        const QString heldNameless = folder(u"held-nameless/Results"_s);
        const QString heldPath = OutputFolderLock::lockFilePath(heldNameless);
        QVERIFY(QDir().mkpath(QFileInfo(heldPath).absolutePath()));
        TestFiles::writeFile(heldPath, QByteArray());
        QVERIFY(age(heldPath));
        {
            QFile native(heldPath);
            QVERIFY(native.open(QIODevice::ReadOnly));
            QCOMPARE(::flock(native.handle(), LOCK_EX | LOCK_NB), 0);
            QVERIFY_THROWS_EXCEPTION(OutputFolderBusy, OutputFolderLock(heldNameless, 3s));
            QVERIFY(QFileInfo::exists(heldPath));
        }
        const OutputFolderLock lock(heldNameless, 0ms);
        QVERIFY(OutputFolderLock::heldHere(heldNameless));
    }

    // Where no lock file can be made at all, the writes go on unlocked, as they did before.
    void folderWithoutRoomForALockGoesOnUnlocked()
    {
        const QString file = folder(u"plain-file"_s);
        TestFiles::writeFile(file, "x");
        const QString results = file + u"/Results"_s;
        const OutputFolderLock lock(results, 0ms);
        QVERIFY(!OutputFolderLock::heldHere(results));
        QCOMPARE(TestFiles::readFile(file), QByteArray("x"));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString holdFolder = qEnvironmentVariable(holdFolderVariable);
    if (!holdFolder.isEmpty())
        return holdForAWhile(holdFolder, qEnvironmentVariableIntValue(holdMsVariable));
    TestOutputFolderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outputfolderlock.moc"
