// The lock that keeps two processes of the program from writing into one folder: where its file
// lies (for any folder name, in the user's lock folder), re-entry on the holding thread, other threads and
// other processes waited for, a busy folder refused by name, lock files of processes that are gone taken at
// once and never by two at a time, a folder of the user's locked whatever its parent, and folders that cannot
// be locked refused by their name. The other processes are this test executable again, holding a lock in a
// mode of its own.
#include "support/TestFiles.h"

#include "core/FolderLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const char *holdFolderVariable = "TABRIMONT_TEST_HOLD_FOLDER";
const char *holdMsVariable = "TABRIMONT_TEST_HOLD_MS";
const char *raceFolderVariable = "TABRIMONT_TEST_RACE_FOLDER";
const char *raceMarkerVariable = "TABRIMONT_TEST_RACE_MARKER";

// The contender's mode: takes the lock over and over, each time proving it is alone by making the
// marker (which must not exist) and removing it again; now and then it leaves a lock file behind
// as a killed writer does. 1 when it ever found another holder.
int raceForTheLock(const QString &folder, const QString &marker)
{
    for (int round = 0; round < 150; ++round) {
        {
            const FolderLock lock(folder, 60s);
            const int fd = ::open(QFile::encodeName(marker).constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0) {
                std::fprintf(stderr, "round %d: another process held the lock too\n", round);
                return 1;
            }
            ::close(fd);
            if (round % 3 == 0)
                QThread::usleep(300);
            ::unlink(QFile::encodeName(marker).constData());
        }
        if (round % 7 == 0) {
            // What a writer killed between making its lock file and writing its name leaves.
            const int fd = ::open(QFile::encodeName(FolderLock::lockFilePath(folder)).constData(),
                                  O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return 0;
}

// The child's mode: holds the folder's lock, says so, and lets it go after the time given (or is
// killed first).
int holdForAWhile(const QString &folder, int milliseconds)
{
    std::optional<FolderLock> lock;
    try {
        lock.emplace(folder);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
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

// Makes a file look an hour old: how old a lock file is tells nothing.
bool age(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

} // namespace

class TestFolderLock : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

    QString folder(const QString &name) const { return _work.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(_work.isValid());
        // Lock files are planted below; the lock folder is made as the first lock makes it.
        QVERIFY(QDir().mkpath(FolderLock::lockFolder()));
    }

    // In the user's own lock folder, never in or beside the folder (whose parent may be anyone's),
    // and only while held; one folder has one lock whatever its spelling, case included.
    void lockFileLiesInTheUsersLockFolder()
    {
        const QString results = folder(u"beside/Results"_s);
        const QString lockFile = FolderLock::lockFilePath(results);
        QVERIFY(!lockFile.isEmpty());
        QCOMPARE(QFileInfo(lockFile).absolutePath(), FolderLock::lockFolder());
        QCOMPARE(FolderLock::lockFilePath(results + u'/'), lockFile);
        // Out and out on a case-insensitive file system are one folder: one lock (two case-distinct
        // folders elsewhere share it, which only makes one wait for the other).
        QCOMPARE(FolderLock::lockFilePath(folder(u"beside/RESULTS"_s)), lockFile);
        QVERIFY(FolderLock::lockFilePath(folder(u"beside/Results2"_s)) != lockFile);
        {
            const FolderLock lock(results);
            QVERIFY(QFileInfo::exists(lockFile));
            QVERIFY(FolderLock::heldHere(results));
            // Taking it makes nothing in or beside the folder.
            QVERIFY(!QFileInfo::exists(results));
            QVERIFY(!QFileInfo::exists(folder(u"beside"_s)));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(FolderLock::lockFolder()).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
        QVERIFY(!QFileInfo::exists(lockFile));
        QVERIFY(!FolderLock::heldHere(results));
    }

    // A folder the user can write is locked whatever its parent: the user's home itself, a folder
    // of the user's in a folder of root's. Run as nobody (CI runs as root, who writes anywhere).
    void writableFolderInAFolderOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make a folder of another user's");
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadOther | QFile::ExeOther));
        const QString home = QDir(shared.path()).filePath(u"home"_s);
        const QString mine = QDir(shared.path()).filePath(u"roots/mine"_s);
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(mine));
        QVERIFY(QFile::setPermissions(QDir(shared.path()).filePath(u"roots"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
        for (const QString &path : {home, mine})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        for (const QString &target : {home, mine}) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(holdFolderVariable), target);
            environment.insert(QString::fromLatin1(holdMsVariable), u"0"_s);
            environment.insert(u"HOME"_s, home);
            environment.remove(u"XDG_RUNTIME_DIR"_s);
            child.setProcessEnvironment(environment);
            child.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                       QCoreApplication::applicationFilePath()});
            QVERIFY(child.waitForFinished(30'000));
            QVERIFY2(child.exitCode() == 0 && child.readAllStandardOutput().contains("held"),
                     child.readAllStandardError().constData());
        }
        // Nothing was made beside either folder.
        QCOMPARE(QDir(QDir(shared.path()).filePath(u"roots"_s))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"mine"_s});
    }

    // A link to the folder, or a path through a linked parent, is the folder: one lock.
    void linkToTheFolderTakesItsLock()
    {
        const QString results = folder(u"linked/Results"_s);
        QVERIFY(QDir().mkpath(results));
        QVERIFY(QFile::link(results, folder(u"linked/alias"_s)));
        QVERIFY(QFile::link(folder(u"linked"_s), folder(u"linked-parent"_s)));
        const QString lockFile = FolderLock::lockFilePath(results);
        QCOMPARE(FolderLock::lockFilePath(folder(u"linked/alias"_s)), lockFile);
        QCOMPARE(FolderLock::lockFilePath(folder(u"linked-parent/Results"_s)), lockFile);
        // Not made yet: resolved as far as it exists.
        QCOMPARE(FolderLock::lockFilePath(folder(u"linked-parent/New"_s)),
                 FolderLock::lockFilePath(folder(u"linked/New"_s)));
        const FolderLock lock(results);
        std::thread other(
            [&] { QVERIFY_THROWS_EXCEPTION(FolderBusy, FolderLock(folder(u"linked/alias"_s), 100ms)); });
        other.join();
    }

    // The holding thread takes it again (a batch runs its actions inside its own lock); another
    // thread waits for the last release, or stops when the wait runs out.
    void reentrantOnlyOnTheHoldingThread()
    {
        const QString results = folder(u"reentrant/Results"_s);
        std::optional<FolderLock> outer(std::in_place, results);
        std::optional<FolderLock> inner(std::in_place, results);

        QString refused;
        std::thread impatient([&] {
            try {
                const FolderLock lock(results, 100ms);
            } catch (const FolderBusy &busy) {
                refused = busy.message();
            }
        });
        impatient.join();
        QVERIFY2(refused.contains(QDir::toNativeSeparators(results)), qPrintable(refused));

        std::atomic<bool> taken{false};
        std::thread patient([&] {
            const FolderLock lock(results, 10s);
            taken = true;
        });
        inner.reset();
        QThread::msleep(200);
        // Still held by the outer lock.
        QVERIFY(!taken);
        outer.reset();
        patient.join();
        QVERIFY(taken);
        QVERIFY(!QFileInfo::exists(FolderLock::lockFilePath(results)));
    }

    // Another process: a writer that finishes within the wait is waited for; one that goes on, also
    // however old its lock file looks, keeps the folder, and the refusal names the folder and it.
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
            QVERIFY(age(FolderLock::lockFilePath(results)));
        try {
            const FolderLock lock(results, taken ? 20s : 500ms);
            QVERIFY2(taken, "the lock of a running writer was taken");
            // The writer let it go first.
            QVERIFY(holder.process.waitForFinished(10'000));
            QCOMPARE(holder.process.exitCode(), 0);
        } catch (const FolderBusy &busy) {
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

    // A writer killed while it held the folder leaves its lock file; the kernel let its lock go, so
    // the next writer takes it at once, also a lock file that names nobody (a writer killed before
    // it wrote its name); one that a running process holds is never taken.
    void locksOfWritersThatAreGoneAreTakenOver()
    {
        const QString killed = folder(u"killed/Results"_s);
        {
            Holder holder;
            QVERIFY(holder.start(killed, 60'000));
            holder.process.kill();
            QVERIFY(holder.process.waitForFinished(10'000));
        }
        QVERIFY(QFileInfo::exists(FolderLock::lockFilePath(killed)));
        {
            const FolderLock lock(killed, 0ms);
            QVERIFY(FolderLock::heldHere(killed));
        }
        QVERIFY(!QFileInfo::exists(FolderLock::lockFilePath(killed)));

        const QString nameless = folder(u"nameless/Results"_s);
        QVERIFY(QDir().mkpath(QFileInfo(nameless).absolutePath()));
        TestFiles::writeFile(FolderLock::lockFilePath(nameless), QByteArray());
        {
            const FolderLock lock(nameless, 0ms);
            QVERIFY(FolderLock::heldHere(nameless));
        }
        QVERIFY(!QFileInfo::exists(FolderLock::lockFilePath(nameless)));

        const QString heldNameless = folder(u"held-nameless/Results"_s);
        const QString heldPath = FolderLock::lockFilePath(heldNameless);
        QVERIFY(QDir().mkpath(QFileInfo(heldPath).absolutePath()));
        TestFiles::writeFile(heldPath, QByteArray());
        QVERIFY(age(heldPath));
        {
            QFile native(heldPath);
            QVERIFY(native.open(QIODevice::ReadOnly));
            QCOMPARE(::flock(native.handle(), LOCK_EX | LOCK_NB), 0);
            QVERIFY_THROWS_EXCEPTION(FolderBusy, FolderLock(heldNameless, 300ms));
            QVERIFY(QFileInfo::exists(heldPath));
        }
        const FolderLock lock(heldNameless, 0ms);
        QVERIFY(FolderLock::heldHere(heldNameless));
    }

    // Processes racing for one folder whose lock file a killed writer left, over many rounds: never
    // two at a time. Each contender proves it is alone by making a marker file that must not exist
    // yet, and between rounds some leave a lock file behind as a killed writer would.
    void contendersNeverHoldTogether()
    {
        const QString results = folder(u"race/Results"_s);
        QVERIFY(QDir().mkpath(QFileInfo(results).absolutePath()));
        TestFiles::writeFile(FolderLock::lockFilePath(results), "PID 999999");
        const QString marker = folder(u"race/held"_s);
        std::vector<std::unique_ptr<QProcess>> contenders;
        for (int i = 0; i < 6; ++i) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(raceFolderVariable), results);
            environment.insert(QString::fromLatin1(raceMarkerVariable), marker);
            process->setProcessEnvironment(environment);
            process->start(QCoreApplication::applicationFilePath(), {});
            contenders.push_back(std::move(process));
        }
        for (const auto &process : contenders) {
            QVERIFY(process->waitForFinished(120'000));
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                     process->readAllStandardError().constData());
        }
        QVERIFY(!QFileInfo::exists(marker));
    }

    // Any folder name fits: the lock file's name keeps what fits of it and a hash of the whole,
    // so two long names with one beginning take two locks.
    void longFolderNamesTakeTheirOwnLock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("twin");
        QTest::newRow("241 bytes") << QString(241, u'a') << QString(240, u'a') + u'b';
        QTest::newRow("255 bytes") << QString(255, u'r') << QString(254, u'r') + u's';
        // 85 three-byte characters: 255 bytes, cut only between characters.
        QTest::newRow("255 bytes of CJK") << QString(85, QChar(0x7ED3)) << QString(84, QChar(0x7ED3)) + u'x';
    }
    void longFolderNamesTakeTheirOwnLock()
    {
        QFETCH(QString, name);
        QFETCH(QString, twin);
        const QString results = folder(u"long/"_s + name);
        const QString other = folder(u"long/"_s + twin);
        QVERIFY(QDir().mkpath(results));
        QVERIFY(QDir().mkpath(other));
        const QString lockFile = FolderLock::lockFilePath(results);
        QVERIFY2(QFile::encodeName(QFileInfo(lockFile).fileName()).size() <= 255, qPrintable(lockFile));
        QVERIFY(lockFile != FolderLock::lockFilePath(other));
        for (const QString &suffix : {u".journal"_s, u".staging-XXXXXX"_s, u".lock"_s})
            QVERIFY(QFile::encodeName(QFileInfo(FolderLock::besidePath(results, suffix)).fileName()).size() <=
                    255);
        const FolderLock lock(results, 0ms);
        QVERIFY(FolderLock::heldHere(results));
        QVERIFY(QFileInfo::exists(lockFile));
        // The twin is another folder: its lock is free.
        std::thread elsewhere([&] { const FolderLock twinLock(other, 0ms); });
        elsewhere.join();
        QVERIFY_THROWS_EXCEPTION(FolderBusy, [&] {
            std::exception_ptr failure;
            std::thread same([&] {
                try {
                    const FolderLock again(results, 50ms);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            same.join();
            if (failure)
                std::rethrow_exception(failure);
        }());
    }

    // A folder that cannot be locked stops the run with a line naming the folder (never the lock
    // file), the cause in words and what to do; nothing goes on unlocked, and nothing at the lock
    // path or the folder is followed or changed.
    void lockPathsThatAreNoFileStop_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("its lock path a folder") << u"folder"_s << u"被一个文件夹占用; 请删除"_s;
        QTest::newRow("its lock path a dangling link") << u"dangling"_s << u"被一个符号链接占用; 请删除"_s;
        QTest::newRow("its lock path a link to a file") << u"link"_s << u"被一个符号链接占用; 请删除"_s;
        QTest::newRow("below a file")
            << u"parent"_s << u"/plain-file: 该位置已有一个文件; 请选择其他文件夹"_s;
        QTest::newRow("the folder a dangling link")
            << u"dangling folder"_s << u"它是一个指向不存在位置的符号链接 ("_s;
    }
    void lockPathsThatAreNoFileStop()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        QString results = folder(u"odd-"_s + kind + u"/Results"_s);
        QVERIFY(QDir().mkpath(QFileInfo(results).absolutePath()));
        const QString lockFile = FolderLock::lockFilePath(results);
        QVERIFY(QDir().mkpath(FolderLock::lockFolder()));
        const QString pointedAt = folder(u"odd-"_s + kind + u"/pointed-at"_s);
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(lockFile));
        } else if (kind == u"dangling"_s) {
            QVERIFY(QFile::link(folder(u"odd-"_s + kind + u"/nowhere"_s), lockFile));
        } else if (kind == u"link"_s) {
            TestFiles::writeFile(pointedAt, "kept");
            QVERIFY(QFile::link(pointedAt, lockFile));
        } else if (kind == u"dangling folder"_s) {
            QVERIFY(QFile::link(folder(u"odd-"_s + kind + u"/nowhere"_s), results));
        } else {
            const QString file = folder(u"odd-"_s + kind + u"/plain-file"_s);
            TestFiles::writeFile(file, "x");
            results = file + u"/sub/Results"_s;
        }
        try {
            const FolderLock lock(results, 200ms);
            QFAIL("a lock was taken");
        } catch (const FolderLockError &refused) {
            const QString message = refused.message();
            QVERIFY2(message.startsWith(u"无法锁定文件夹 "_s + QDir::toNativeSeparators(results) + u": "_s),
                     qPrintable(message));
            QVERIFY2(message.contains(words), qPrintable(message));
            QVERIFY2(message.contains(u"未写入任何文件"_s) && !message.contains(lockFile),
                     qPrintable(message));
            QVERIFY(refused.cause() && refused.cause()->operation == FileCause::Operation::lock);
            QVERIFY(!FolderLock::heldHere(results));
        }
        if (kind == u"folder"_s) {
            QVERIFY(QDir().rmdir(lockFile));
        } else if (kind == u"dangling"_s || kind == u"link"_s) {
            QVERIFY(QFile::remove(lockFile));
        }
        if (kind == u"link"_s)
            QCOMPARE(TestFiles::readFile(pointedAt), QByteArray("kept"));
        if (kind == u"dangling"_s || kind == u"dangling folder"_s)
            QVERIFY(!QFileInfo::exists(folder(u"odd-"_s + kind + u"/nowhere"_s)));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString raceFolder = qEnvironmentVariable(raceFolderVariable);
    if (!raceFolder.isEmpty())
        return raceForTheLock(raceFolder, qEnvironmentVariable(raceMarkerVariable));
    const QString holdFolder = qEnvironmentVariable(holdFolderVariable);
    if (!holdFolder.isEmpty())
        return holdForAWhile(holdFolder, qEnvironmentVariableIntValue(holdMsVariable));
    TestFolderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderlock.moc"
