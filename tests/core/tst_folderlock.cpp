// The lock that keeps two processes of the program from writing into one folder: one lock per
// folder whatever the way to it (a spelling, a link, a bind mount, a folder not made yet) and
// whoever takes it (another user, another runtime folder and home), taken without making anything
// anywhere; re-entry on the holding thread, other threads and other processes waited for (and the
// wait said once), a busy folder refused by name and holder, the locks of processes that are gone
// taken at once, a folder made or replaced by its holder still held, contenders never two at a
// time, and folders that cannot be locked refused by their name with the cause. The other
// processes are this test executable again, in a mode of its own.
#include "support/FaultInjection.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"

#include "core/FolderLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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
const char *holdThenVariable = "TABRIMONT_TEST_HOLD_THEN";
const char *raceFolderVariable = "TABRIMONT_TEST_RACE_FOLDER";
const char *raceMarkerVariable = "TABRIMONT_TEST_RACE_MARKER";
const char *tryFolderVariable = "TABRIMONT_TEST_TRY_FOLDER";
constexpr uint nobody = 65534;

// The contender's mode: takes the lock over and over, each time proving it is alone by making the
// marker (which must not exist) and removing it again. 1 when it ever found another holder.
int raceForTheLock(const QString &folder, const QString &marker)
{
    for (int round = 0; round < 120; ++round) {
        const FolderLock lock(folder, 60s);
        const int fd = ::open(QFile::encodeName(marker).constData(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "round %d: another process held the lock too (%s)\n", round,
                         std::strerror(errno));
            return 1;
        }
        ::close(fd);
        if (round % 3 == 0)
            QThread::usleep(300);
        ::unlink(QFile::encodeName(marker).constData());
    }
    return 0;
}

// The holder's mode: holds the folder's lock, says so, and lets it go after the time given (or is
// killed first). "make": the folder is made once it is held (it was not there); "replace": it is
// held as one whose folder is replaced, and is replaced by a new one.
int holdForAWhile(const QString &folder, int milliseconds, const QString &then)
{
    std::optional<FolderLock> lock;
    try {
        lock.emplace(folder, FolderLock::defaultWait,
                     then == u"replace"_s ? FolderLock::Scope::withParent : FolderLock::Scope::folder);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    if (then == u"make"_s && !QDir().mkpath(folder))
        return 1;
    if (then == u"replace"_s && (!QDir().rename(folder, folder + u"-old"_s) || !QDir().mkpath(folder)))
        return 1;
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write("held\n");
    out.flush();
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    return 0;
}

// The trier's mode: tries the lock once, briefly: 0 taken, 2 busy, 3 refused; the message on
// standard output.
int tryOnce(const QString &folder)
{
    try {
        const FolderLock lock(folder, 200ms);
    } catch (const FolderBusy &busy) {
        std::printf("%s\n", busy.what());
        return 2;
    } catch (const FolderLockError &refused) {
        std::printf("%s\n", refused.what());
        return 3;
    }
    return 0;
}

// How another process is started: as this user with this environment, with a runtime folder and
// home of its own, or as another user.
struct Way {
    QString home; // set: HOME and XDG_RUNTIME_DIR of its own
    bool asNobody = false;
};

QProcessEnvironment environmentFor(const Way &way)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!way.home.isEmpty()) {
        environment.insert(u"HOME"_s, way.home);
        environment.insert(u"XDG_RUNTIME_DIR"_s, QDir(way.home).filePath(u"runtime"_s));
    }
    return environment;
}

void startAs(QProcess &process, const Way &way, QProcessEnvironment environment)
{
    process.setProcessEnvironment(environment);
    if (way.asNobody)
        process.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                     QCoreApplication::applicationFilePath()});
    else
        process.start(QCoreApplication::applicationFilePath(), {});
}

// This executable in its holding mode, started and holding the lock once start returns.
struct Holder {
    QProcess process;

    bool start(const QString &folder, int milliseconds, const Way &way = {}, const QString &then = {})
    {
        QProcessEnvironment environment = environmentFor(way);
        environment.insert(QString::fromLatin1(holdFolderVariable), folder);
        environment.insert(QString::fromLatin1(holdMsVariable), QString::number(milliseconds));
        environment.insert(QString::fromLatin1(holdThenVariable), then);
        startAs(process, way, environment);
        while (process.waitForReadyRead(10'000)) {
            if (process.readAllStandardOutput().contains("held"))
                return true;
        }
        qWarning("%s", process.readAllStandardError().constData());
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

struct Tried {
    int exitCode = -1;
    QString said;
};

// One try at the folder's lock from another process.
Tried tryFrom(const QString &folder, const QProcessEnvironment &environment, const Way &way = {})
{
    QProcess process;
    QProcessEnvironment with = environment;
    with.insert(QString::fromLatin1(tryFolderVariable), folder);
    startAs(process, way, with);
    process.waitForFinished(30'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed()};
}

// A folder nobody else may write, which every user can enter.
bool shareable(const QString &path)
{
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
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
        QVERIFY(shareable(_work.path()));
    }

    // The lock lies on the folder itself: taking it, of a folder there or not yet made, makes
    // nothing in or beside it, in the user's home or in the temporary folder, and the lock is held
    // only while taken.
    void takingALockMakesNothing()
    {
        const QString existing = folder(u"nothing/Results"_s);
        QVERIFY(QDir().mkpath(existing));
        const QString absent = folder(u"nothing/New/Results"_s);
        const QStringList watched{folder(u"nothing"_s), QDir::homePath()};
        QList<QMap<QString, QString>> before;
        for (const QString &place : watched)
            before << TestFiles::treeTimes(place);
        for (const QString &target : {existing, absent}) {
            {
                const FolderLock lock(target);
                QVERIFY(FolderLock::heldHere(target));
                for (qsizetype i = 0; i < watched.size(); ++i)
                    QCOMPARE(TestFiles::treeTimes(watched.at(i)), before.at(i));
            }
            QVERIFY(!FolderLock::heldHere(target));
        }
        // Nor in the temporary folder, where other programs write all the time.
        QVERIFY(QDir::temp().entryList({u"tabrimont-locks*"_s}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // One folder has one lock whatever the way to it and whoever holds it: another process holds
    // it (as this user with another runtime folder and home, or as another user), and this one,
    // reaching the folder by another spelling, a link, a linked parent or a bind mount, waits and
    // is refused naming the folder and the holder.
    void oneLockWhateverTheWay_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("how");
        QTest::newRow("a trailing slash") << u"way/Results"_s << u"way/Results/"_s << QString();
        QTest::newRow("with .. on the way") << u"way/Results"_s << u"way/x/../Results"_s << QString();
        QTest::newRow("a link to the folder") << u"way/Results"_s << u"way/alias"_s << QString();
        QTest::newRow("a linked parent") << u"way/Results"_s << u"way-link/Results"_s << QString();
        QTest::newRow("another runtime folder and home")
            << u"way/Results"_s << u"way/Results"_s << u"own home"_s;
        QTest::newRow("another user") << u"way/Results"_s << u"way/Results"_s << u"nobody"_s;
        QTest::newRow("a bind mount") << u"way/Results"_s << u"bound/Results"_s << u"bind"_s;
        QTest::newRow("not made yet, through a linked parent")
            << u"way-link/New/Results"_s << u"way/New/Results"_s << QString();
        QTest::newRow("not made yet, another user") << u"way/New2"_s << u"way/New2"_s << u"nobody"_s;
    }
    void oneLockWhateverTheWay()
    {
        QFETCH(QString, held);
        QFETCH(QString, taken);
        QFETCH(QString, how);
        QVERIFY(shareable(folder(u"way/Results"_s)));
        QVERIFY(shareable(folder(u"way/x"_s)));
        if (!QFileInfo(folder(u"way/alias"_s)).isSymLink())
            QVERIFY(QFile::link(folder(u"way/Results"_s), folder(u"way/alias"_s)));
        if (!QFileInfo(folder(u"way-link"_s)).isSymLink())
            QVERIFY(QFile::link(folder(u"way"_s), folder(u"way-link"_s)));
        if ((how == u"nobody"_s || how == u"bind"_s) && ::geteuid() != 0)
            QSKIP("needs root to run as another user or to mount");
        std::optional<QScopeGuard<std::function<void()>>> unmount;
        if (how == u"bind"_s) {
            QVERIFY(QDir().mkpath(folder(u"bound"_s)));
            if (::mount(QFile::encodeName(folder(u"way"_s)).constData(),
                        QFile::encodeName(folder(u"bound"_s)).constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP(qPrintable(u"no bind mount can be made here: "_s +
                                 QString::fromLocal8Bit(std::strerror(errno))));
            unmount.emplace(std::function<void()>(
                [this] { ::umount2(QFile::encodeName(folder(u"bound"_s)).constData(), MNT_DETACH); }));
        }
        Way way;
        if (how == u"own home"_s) {
            way.home = folder(u"other-home"_s);
            QVERIFY(QDir().mkpath(QDir(way.home).filePath(u"runtime"_s)));
            QVERIFY(QFile::setPermissions(QDir(way.home).filePath(u"runtime"_s),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        way.asNobody = how == u"nobody"_s;
        Holder holder;
        QVERIFY(holder.start(folder(held), 60'000, way));
        try {
            const FolderLock lock(folder(taken), 300ms);
            QFAIL("a folder another process holds was taken");
        } catch (const FolderBusy &busy) {
            const QString message = busy.message();
            QVERIFY2(message.startsWith(u"输出文件夹 "_s +
                                        QDir::toNativeSeparators(QDir::cleanPath(folder(taken))) +
                                        u" 正在被另一个 Tabrimont 进程写入"_s),
                     qPrintable(message));
            QVERIFY2(message.contains(u"PID "_s + QString::number(holder.process.processId())),
                     qPrintable(message));
            QVERIFY2(message.contains(u"未写入任何文件"_s), qPrintable(message));
        }
        // Nothing of the other folders is held meanwhile.
        QVERIFY(QDir().mkpath(folder(u"free/x"_s)));
        const FolderLock elsewhere(folder(u"free/x"_s), 0ms);
    }

    // The holding thread takes it again (a batch runs its actions inside its own lock); another
    // thread waits for the last release, or stops when the wait runs out.
    void reentrantOnlyOnTheHoldingThread()
    {
        const QString results = folder(u"reentrant/Results"_s);
        QVERIFY(QDir().mkpath(results));
        std::optional<FolderLock> outer(std::in_place, results);
        std::optional<FolderLock> inner(std::in_place, results + u'/');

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
        QVERIFY(!FolderLock::heldHere(results));
    }

    // Another process: a writer that finishes within the wait is waited for, and the log says so
    // once; one that goes on keeps the folder, and the refusal names the folder and it.
    void anotherProcessIsWaitedFor_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("taken");
        QTest::newRow("done within the wait") << 600 << true;
        QTest::newRow("still writing") << 60'000 << false;
    }
    void anotherProcessIsWaitedFor()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, taken);
        const QString results = folder(u"process-"_s + QString::number(holdMs) + u"/Results"_s);
        QVERIFY(QDir().mkpath(results));
        Holder holder;
        QVERIFY(holder.start(results, holdMs));
        LogLines log;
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
        QCOMPARE(log.count(u"DEBUG"_s,
                           u"正在等待另一个 Tabrimont 进程写完 "_s + QDir::toNativeSeparators(results)),
                 1);
    }

    // The kernel lets the lock of a killed writer go with it: the next writer takes the folder at
    // once. A lock on the folder that is no Tabrimont's (a script's flock on it) is waited for too.
    void locksOfWritersThatAreGoneAreTakenOver()
    {
        const QString killed = folder(u"killed/Results"_s);
        QVERIFY(QDir().mkpath(killed));
        {
            Holder holder;
            QVERIFY(holder.start(killed, 60'000));
            holder.process.kill();
            QVERIFY(holder.process.waitForFinished(10'000));
        }
        {
            const FolderLock lock(killed, 0ms);
            QVERIFY(FolderLock::heldHere(killed));
        }
        const int fd = ::open(QFile::encodeName(killed).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        QVERIFY_THROWS_EXCEPTION(FolderBusy, FolderLock(killed, 200ms));
        ::close(fd);
        const FolderLock lock(killed, 0ms);
    }

    // A folder made by the one that holds its lock (its first run) stays held: the lock of a folder
    // not there yet lies on the nearest folder that is, and nobody takes the new folder by its own
    // lock while it is held so. Nor while its holder replaces it with a new one.
    void aFolderMadeOrReplacedByItsHolderStaysHeld_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("made by its holder") << u"make"_s;
        QTest::newRow("replaced by its holder") << u"replace"_s;
    }
    void aFolderMadeOrReplacedByItsHolderStaysHeld()
    {
        QFETCH(QString, then);
        const QString results = folder(u"made-"_s + then + u"/Results"_s);
        QVERIFY(QDir().mkpath(then == u"make"_s ? QFileInfo(results).path() : results));
        Holder holder;
        QVERIFY(holder.start(results, 1500, {}, then));
        QVERIFY(QFileInfo(results).isDir());
        const Tried tried = tryFrom(results, QProcessEnvironment::systemEnvironment());
        QVERIFY2(tried.exitCode == 2 && tried.said.contains(u"正在被另一个 Tabrimont 进程写入"_s),
                 qPrintable(tried.said));
        QVERIFY(holder.process.waitForFinished(10'000));
        const FolderLock lock(results, 0ms);
    }

    // Processes racing for one folder over many rounds, reaching it in different ways (a link, as
    // another user, with a runtime folder and home of their own): never two at a time. Each proves
    // it is alone by making a marker file that must not exist yet.
    void contendersNeverHoldTogether()
    {
        const QString results = folder(u"race/Results"_s);
        QVERIFY(QDir().mkpath(results));
        // Every contender may make and remove the marker.
        QVERIFY(QFile::setPermissions(results, QFileDevice::Permissions(0x7777)));
        QVERIFY(QFile::link(results, folder(u"race/alias"_s)));
        const QString marker = QDir(results).filePath(u"held"_s);
        const QString home = folder(u"race-home"_s);
        QVERIFY(QDir().mkpath(QDir(home).filePath(u"runtime"_s)));
        const bool root = ::geteuid() == 0;
        const QList<std::pair<QString, Way>> contenders{{results, {}},
                                                        {folder(u"race/alias"_s), {}},
                                                        {results, {home, false}},
                                                        {folder(u"race/alias"_s), {home, false}},
                                                        {results, {QString(), root}},
                                                        {folder(u"race/alias"_s), {QString(), root}}};
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const auto &[path, way] : contenders) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = environmentFor(way);
            environment.insert(QString::fromLatin1(raceFolderVariable), path);
            environment.insert(QString::fromLatin1(raceMarkerVariable), marker);
            startAs(*process, way, environment);
            processes.push_back(std::move(process));
        }
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(120'000));
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                     process->readAllStandardError().constData());
        }
        QVERIFY(!QFileInfo::exists(marker));
    }

    // Any folder name fits: two long names with one beginning are two folders with a lock each,
    // and the names of their bookkeeping beside them fit a file name.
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
        QVERIFY(FolderLock::besidePath(results, u".journal"_s) !=
                FolderLock::besidePath(other, u".journal"_s));
        for (const QString &suffix : {u".journal"_s, u".staging-XXXXXX"_s})
            QVERIFY(QFile::encodeName(QFileInfo(FolderLock::besidePath(results, suffix)).fileName()).size() <=
                    255);
        const FolderLock lock(results, 0ms);
        QVERIFY(FolderLock::heldHere(results));
        // The twin is another folder: its lock is free.
        std::thread elsewhere([&] { const FolderLock twinLock(other, 0ms); });
        elsewhere.join();
        std::exception_ptr failure;
        std::thread same([&] {
            try {
                const FolderLock again(results, 50ms);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        same.join();
        QVERIFY_THROWS_EXCEPTION(FolderBusy, std::rethrow_exception(failure));
    }

    // A folder of the user's inside a folder the user may pass through but not read (another
    // user's share, mode 0711) is the user's to lock: only the folder itself must be readable.
    void aFolderBelowAnUnreadableParentIsLocked()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to try as another user");
        const QString base = folder(u"pass-through"_s);
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ExeGroup | QFile::ExeOther));
        const QString results = QDir(base).filePath(u"Results"_s);
        QVERIFY(QDir().mkpath(results));
        QCOMPARE(::chown(QFile::encodeName(results).constData(), nobody, nobody), 0);
        const QMap<QString, QString> before = TestFiles::treeTimes(base);
        const Tried tried = tryFrom(results, QProcessEnvironment::systemEnvironment(), {QString(), true});
        QVERIFY2(tried.exitCode == 0, qPrintable(tried.said));
        QCOMPARE(TestFiles::treeTimes(base), before);
    }

    // A folder that cannot be locked stops the run with a line naming the folder, the cause in
    // words and what to do; nothing goes on unlocked, and nothing at the folder is followed or
    // changed. A file system without locks (a network share without them) is one of these.
    void foldersThatCannotBeLockedStop_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("below a file")
            << u"parent"_s << u"/plain-file: 该位置已有一个文件; 请选择其他文件夹"_s;
        QTest::newRow("the folder a dangling link")
            << u"dangling folder"_s << u"它是一个指向不存在位置的符号链接 ("_s;
        QTest::newRow("the folder a file") << u"file"_s << u"该位置是一个文件, 不是文件夹; 请移走它"_s;
        QTest::newRow("a file system without locks")
            << u"no locks"_s
            << u"该文件夹所在的文件系统不支持文件锁 (No locks available); 请选择本机磁盘上的文件夹"_s;
        QTest::newRow("a folder the user cannot read")
            << u"unreadable"_s << u": 没有读取权限; 请检查该文件夹的权限"_s;
    }
    void foldersThatCannotBeLockedStop()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        if (kind == u"unreadable"_s && ::geteuid() != 0)
            QSKIP("needs root to try as another user");
        const QString base = folder(u"odd-"_s + QString(kind).replace(u' ', u'-'));
        QVERIFY(shareable(base));
        QString results = QDir(base).filePath(u"Results"_s);
        if (kind == u"dangling folder"_s) {
            QVERIFY(QFile::link(QDir(base).filePath(u"nowhere"_s), results));
        } else if (kind == u"parent"_s) {
            TestFiles::writeFile(QDir(base).filePath(u"plain-file"_s), "x");
            results = QDir(base).filePath(u"plain-file/sub/Results"_s);
        } else if (kind == u"file"_s) {
            TestFiles::writeFile(results, "x");
        } else {
            QVERIFY(QDir().mkpath(results));
            if (kind == u"unreadable"_s)
                QVERIFY(
                    QFile::setPermissions(results, QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
        }
        const QMap<QString, QString> before = TestFiles::treeTimes(base);
        Tried tried;
        if (kind == u"no locks"_s) {
            FaultInjection::Fault fault{base, u"write"_s, 0};
            fault.noLock = ENOLCK;
            tried = tryFrom(results, FaultInjection::environment(fault));
        } else {
            tried = tryFrom(results, QProcessEnvironment::systemEnvironment(),
                            {QString(), kind == u"unreadable"_s});
        }
        QCOMPARE(tried.exitCode, 3);
        QVERIFY2(tried.said.startsWith(u"无法锁定文件夹 "_s + QDir::toNativeSeparators(results) + u": "_s),
                 qPrintable(tried.said));
        QVERIFY2(tried.said.contains(words), qPrintable(tried.said));
        QVERIFY2(tried.said.endsWith(u"已停止操作, 未写入任何文件"_s), qPrintable(tried.said));
        QCOMPARE(TestFiles::treeTimes(base), before);
        if (kind == u"dangling folder"_s)
            QVERIFY(!QFileInfo::exists(QDir(base).filePath(u"nowhere"_s)));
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
        return holdForAWhile(holdFolder, qEnvironmentVariableIntValue(holdMsVariable),
                             qEnvironmentVariable(holdThenVariable));
    const QString tryFolder = qEnvironmentVariable(tryFolderVariable);
    if (!tryFolder.isEmpty())
        return tryOnce(tryFolder);
    TestFolderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderlock.moc"
