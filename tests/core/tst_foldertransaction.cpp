// A transaction over a folder: what is staged is invisible until the commit, savepoints drop what
// came after them, and whatever call of the commit fails (every write, fsync, rename, mkdir, link
// and unlink under the folder in turn, in a child process with the fault shim) or wherever the
// child is killed, the folder afterwards holds all of the change or none of it, byte for byte,
// with nothing of the transaction left once the next holder of the folder's lock has looked.
#include "support/FaultInjection.h"
#include "support/TestFiles.h"

#include "support/LogLines.h"

#include "support/PlantedJournal.h"

#include "core/FolderLock.h"
#include "core/FolderTransaction.h"
#include "core/JournalKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Everything below a folder, hidden entries too: files with their bytes and modes, folders, links.
QMap<QString, QString> snapshot(const QString &base)
{
    QMap<QString, QString> entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(base).relativeFilePath(info.filePath());
        if (info.isSymLink())
            entries.insert(relative, u"link "_s + info.symLinkTarget());
        else if (info.isDir())
            entries.insert(relative, u"folder"_s);
        else if (!info.isFile())
            entries.insert(relative, u"special"_s); // a FIFO is never opened
        else if (info.size() > (qint64(64) << 20))
            entries.insert(relative, u"large "_s + QString::number(info.size()));
        else
            entries.insert(relative, QString::number(int(info.permissions()), 16) + u' ' +
                                         QString::fromLatin1(TestFiles::readFile(info.filePath()).toHex()));
    }
    return entries;
}

QString describe(const QMap<QString, QString> &entries)
{
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        lines << it.key() + u" = "_s + it.value().left(40);
    return lines.join(u'\n');
}

// What a transaction of the folder's own leaves in or beside it (relative paths).
QStringList bookkeeping(const QString &base)
{
    QStringList found;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(u".tabrimont"_s) &&
            !QDir(base).relativeFilePath(path).section(u'/', 0, -2).contains(u".tabrimont"_s))
            found << QDir(base).relativeFilePath(path);
    }
    return found;
}

void put(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    TestFiles::writeFile(path, bytes);
}

// The folder the transactions change, as each case starts it.
void makeFixture(const QString &base)
{
    QDir(base).removeRecursively();
    const QDir results(QDir(base).filePath(u"Results"_s));
    put(results.filePath(u"a.txt"_s), "old a");
    put(results.filePath(u"b.txt"_s), "old b");
    put(results.filePath(u"sub/c.txt"_s), "old c");
    QFile::setPermissions(results.filePath(u"sub/c.txt"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    put(results.filePath(u"old/x.txt"_s), "old x");
    put(results.filePath(u"tree/z.txt"_s), "old z");
    put(QDir(base).filePath(u"Whole/w.txt"_s), "old w");
}

// A file a compiler would write into the staging folder; false when the disk refused it.
bool writeStaged(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The child's work: one transaction of each kind the program makes. 4: a staged file the
// "compiler" wrote could not be written (nothing was committed).
int runTransaction(const QString &base, const QString &which)
{
    QTextStream out(stdout);
    try {
        if (which == u"files"_s) {
            // An action's kind: files replaced, made, removed, a folder moved aside, one replaced.
            const QDir results(QDir(base).filePath(u"Results"_s));
            FolderTransaction transaction(results.path());
            transaction.write(results.filePath(u"a.txt"_s), "new a, longer than before");
            transaction.remove(results.filePath(u"b.txt"_s));
            transaction.write(results.filePath(u"sub/c.txt"_s), "new c");
            transaction.write(results.filePath(u"new/deeper/d.txt"_s), "new d");
            const QString compiled = QDir(transaction.stagingFolder()).filePath(u"e.aml"_s);
            if (!writeStaged(compiled, "compiled e"))
                return 4;
            transaction.adopt(results.filePath(u"e.aml"_s), compiled);
            transaction.move(results.filePath(u"old"_s), results.filePath(u"old-backup-1"_s));
            const QString tree = QDir(transaction.stagingFolder()).filePath(u"tree"_s);
            if (!writeStaged(QDir(tree).filePath(u"y.txt"_s), "new y"))
                return 4;
            transaction.adopt(results.filePath(u"tree"_s), tree);
            transaction.commit();
        } else {
            // A batch's kind: the folder itself replaced, the old one kept under a number.
            const QString whole = QDir(base).filePath(u"Whole"_s);
            FolderTransaction transaction(whole, FolderLock::defaultWait,
                                          FolderTransaction::Reach::wholeFolder);
            const QString staged = QDir(transaction.stagingFolder()).filePath(u"Whole"_s);
            if (!writeStaged(QDir(staged).filePath(u"w.txt"_s), "new w") ||
                !writeStaged(QDir(staged).filePath(u"v/v.txt"_s), "new v"))
                return 4;
            transaction.move(whole, QDir(base).filePath(u"Whole-backup-1"_s));
            transaction.adopt(whole, staged);
            transaction.commit();
        }
    } catch (const TransactionError &failure) {
        out << failure.message() << '\n';
        return 1;
    } catch (const std::exception &failure) {
        out << "other: " << failure.what() << '\n';
        return 2;
    }
    out << "committed\n";
    return 0;
}

// A snapshot without the files' modes: a file system without modes has none to compare.
QMap<QString, QString> withoutModes(QMap<QString, QString> entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.value() != u"folder"_s && !it.value().startsWith(u"link "_s))
            it.value() = it.value().section(u' ', 1);
    }
    return entries;
}

bool under(const QString &path, const QString &folder)
{
    return path.startsWith(folder + u'/');
}

// The rules of a durable commit of a folder, checked on the calls it made: every file staged is
// synced once after its last write and before the journal is in place, the staging folder once
// after its last new name, the journal's folder after the journal's rename and before the first
// step, every folder a step changed after that step and before the journal goes, and the journal's
// folder again after it went. Empty when they hold.
QString durabilityBroken(const QList<FaultInjection::Call> &calls, const QString &root)
{
    const QString journal = root + u"/.tabrimont.journal"_s;
    qsizetype placed = -1;
    qsizetype gone = -1;
    QString staging;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const auto &call = calls.at(i);
        if (placed < 0 && call.operation == u"rename"_s && call.to == journal) {
            placed = i;
            staging = QFileInfo(call.path).path();
        } else if (placed >= 0 && gone < 0 && call.operation == u"unlink"_s && call.path == journal) {
            gone = i;
        }
    }
    if (placed < 0 || gone < 0)
        return u"no journal was put in place and removed"_s;
    const auto syncedBetween = [&](const QString &path, qsizetype from, qsizetype to) {
        int count = 0;
        for (qsizetype i = from + 1; i < to; ++i)
            count += calls.at(i).operation == u"fsync"_s && calls.at(i).path == path;
        return count;
    };
    QMap<QString, qsizetype> lastWrite;
    qsizetype lastName = -1;
    for (qsizetype i = 0; i < placed; ++i) {
        const auto &call = calls.at(i);
        if (call.operation == u"write"_s && under(call.path, staging))
            lastWrite[call.path] = i;
        // The journal is written there after the folder's sync and leaves it by its rename.
        const bool journalText = call.path == staging + u"/journal"_s;
        if (!journalText && ((call.operation == u"link"_s && under(call.to, staging)) ||
                             (call.operation == u"write"_s && under(call.path, staging)) ||
                             (call.operation == u"mkdir"_s && under(call.path, staging))))
            lastName = i;
        if ((call.operation == u"rename"_s && !under(call.to, staging)) ||
            (call.operation == u"mkdir"_s && !under(call.path, staging) &&
             !call.path.contains(u".tabrimont.staging-"_s)))
            return u"a target changed before the journal: "_s + call.operation + u' ' + call.path;
    }
    for (auto it = lastWrite.cbegin(); it != lastWrite.cend(); ++it) {
        if (syncedBetween(it.key(), it.value(), placed) != 1)
            return it.key() + u" is not synced once between its last write and the journal"_s;
    }
    for (qsizetype i = 0; i < placed; ++i) {
        const auto &call = calls.at(i);
        if (call.operation == u"mkdir"_s && under(call.path, staging) &&
            syncedBetween(call.path, i, placed) != 1)
            return call.path + u" (a staged folder) is not synced once before the journal"_s;
    }
    if (syncedBetween(staging, lastName, placed) != 1 || syncedBetween(staging, -1, placed) != 1)
        return u"the staging folder is not synced once after its last new name"_s;
    qsizetype firstStep = gone;
    for (qsizetype i = placed + 1; i < gone; ++i) {
        const QString &operation = calls.at(i).operation;
        if (operation == u"rename"_s || operation == u"mkdir"_s) {
            firstStep = i;
            break;
        }
    }
    if (syncedBetween(root, placed, firstStep) != 1)
        return u"the journal's folder is not synced between the journal and the first step"_s;
    for (qsizetype i = placed + 1; i < gone; ++i) {
        const auto &call = calls.at(i);
        QStringList folders;
        if (call.operation == u"rename"_s) {
            folders << QFileInfo(call.to).path();
            if (!under(call.path, staging))
                folders << QFileInfo(call.path).path();
        } else if (call.operation == u"mkdir"_s) {
            folders << QFileInfo(call.path).path();
        }
        for (const QString &folder : std::as_const(folders)) {
            if (under(folder, staging) || folder == staging)
                continue;
            if (syncedBetween(folder, i, gone) < 1)
                return folder + u" is not synced after "_s + call.operation + u' ' + call.to;
        }
    }
    if (syncedBetween(root, gone, calls.size()) != 1)
        return u"the journal's folder is not synced after the commit point"_s;
    return {};
}

struct ChildRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
};

ChildRun runChild(const QStringList &arguments, const QProcessEnvironment &environment, int killAfterMs = -1,
                  bool nobody = false)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    if (nobody) {
        // In the child itself, so that the fault shim is preloaded into this executable.
        child.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(120);
        });
    }
    child.start(QCoreApplication::applicationFilePath(), QStringList{u"--child"_s} + arguments);
    ChildRun run;
    if (killAfterMs >= 0) {
        child.waitForStarted();
        QThread::msleep(static_cast<unsigned long>(killAfterMs));
        child.kill();
    }
    if (!child.waitForFinished(60'000)) {
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : child.exitCode();
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    return run;
}

int childMain(const QStringList &arguments)
{
    if (arguments.value(0) == u"commit"_s)
        return runTransaction(arguments.value(1), arguments.value(2));
    if (arguments.value(0) == u"stage"_s) {
        // A writer that has staged, beside the folder and inside it: killed before its commit, or
        // ("wait") alive until told to go on, then committing what it staged inside.
        try {
            FolderTransaction whole(arguments.value(1), FolderLock::defaultWait,
                                    FolderTransaction::Reach::wholeFolder);
            FolderTransaction inside(arguments.value(1));
            for (FolderTransaction *transaction : {&whole, &inside}) {
                if (!writeStaged(QDir(transaction->stagingFolder()).filePath(u"e.aml"_s), "compiled e"))
                    return 4;
            }
            if (arguments.value(2) != u"wait"_s)
                ::kill(::getpid(), SIGKILL);
            std::fprintf(stdout, "staged\n");
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 5;
            inside.adopt(QDir(arguments.value(1)).filePath(u"e.aml"_s),
                         QDir(inside.stagingFolder()).filePath(u"e.aml"_s));
            inside.commit();
        } catch (const std::exception &failure) {
            std::fprintf(stdout, "%s\n", failure.what());
            return 1;
        }
        return 0;
    }
    if (arguments.value(0) == u"hold"_s) {
        // Taking the lock is what undoes a killed writer's half commit.
        try {
            const FolderLock lock(arguments.value(1));
        } catch (const std::exception &failure) {
            std::fprintf(stdout, "%s\n", failure.what());
            return 1;
        }
        return 0;
    }
    return 3;
}

} // namespace

class TestFolderTransaction : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

    // Before and after of a kind of transaction, from a run that nothing disturbs.
    struct Reference {
        QMap<QString, QString> before;
        QMap<QString, QString> after;
        QMap<QString, int> counts;
    };
    Reference reference(const QString &base, const QString &which, const QString &root)
    {
        Reference result;
        makeFixture(base);
        result.before = snapshot(base);
        const QString countFile = _work.filePath(u"counts"_s);
        const ChildRun run = runChild({u"commit"_s, base, which},
                                      FaultInjection::environment({root, u"write"_s, 0}, countFile));
        if (run.exitCode != 0)
            qWarning("%s", qPrintable(run.out));
        result.after = snapshot(base);
        result.counts = FaultInjection::counts(countFile);
        return result;
    }

    // After a child's run and the next holder's look: the whole change or none of it.
    void checkOutcome(const QString &base, const QString &root, const Reference &expected,
                      const ChildRun &run, const QString &what)
    {
        const ChildRun next = runChild({u"hold"_s, root}, QProcessEnvironment::systemEnvironment());
        QVERIFY2(next.exitCode == 0, qPrintable(what + u": "_s + next.out));
        const QMap<QString, QString> state = snapshot(base);
        QVERIFY2(bookkeeping(base).isEmpty(),
                 qPrintable(what + u": left "_s + bookkeeping(base).join(u", "_s)));
        if (run.exitCode == 0) {
            QVERIFY2(state == expected.after, qPrintable(what + u" committed, but:\n"_s + describe(state)));
        } else if (run.exitCode == 4) {
            QVERIFY2(state == expected.before,
                     qPrintable(what + u": nothing committed, but:\n"_s + describe(state)));
        } else if (run.exitCode == 1) {
            QVERIFY2(state == expected.before, qPrintable(what + u" failed ("_s + run.out.trimmed() +
                                                          u"), but:\n"_s + describe(state)));
            // One line that names the file and the cause in words.
            QVERIFY2(run.out.contains(base) && !run.out.contains(u"Unknown error"_s),
                     qPrintable(what + run.out));
        } else if (run.crashed) {
            QVERIFY2(state == expected.before || state == expected.after,
                     qPrintable(what + u" killed, then:\n"_s + describe(state)));
        } else {
            QFAIL(qPrintable(what + u": exit "_s + QString::number(run.exitCode) + u' ' + run.out));
        }
    }

    // A commit of the files kind cut after its journal is in place (every rename from the fourth
    // fails, its own undo too): the journal this user's program really leaves.
    static bool cutCommit(const QString &base)
    {
        makeFixture(base);
        FaultInjection::Fault fault{base, u"rename"_s, 4};
        fault.sticky = true;
        const ChildRun run = runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fault));
        return run.exitCode == 1 && QFileInfo::exists(QDir(base).filePath(u"Results/.tabrimont.journal"_s));
    }

    // A folder copied as a user copies it: the same names, bytes and times, new inodes.
    static bool copyTree(const QString &from, const QString &to)
    {
        return QProcess::execute(u"cp"_s, {u"-a"_s, from, to}) == 0;
    }

private slots:
    void initTestCase() { QVERIFY(_work.isValid()); }

    // Nothing changes before the commit; the staged changes are seen as they will be.
    void stagedChangesAreSeenButNotMade()
    {
        const QString base = _work.filePath(u"staged"_s);
        makeFixture(base);
        const QMap<QString, QString> before = snapshot(base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        std::optional<FolderTransaction> held(std::in_place, results.path());
        FolderTransaction &transaction = *held;
        transaction.write(results.filePath(u"a.txt"_s), "new a");
        transaction.remove(results.filePath(u"b.txt"_s));
        transaction.write(results.filePath(u"new/d.txt"_s), "new d");
        transaction.move(results.filePath(u"old"_s), results.filePath(u"old-backup-1"_s));
        QCOMPARE(transaction.read(results.filePath(u"a.txt"_s)), std::optional<QByteArray>("new a"));
        QCOMPARE(transaction.kind(results.filePath(u"b.txt"_s)), FolderTransaction::Kind::absent);
        QCOMPARE(transaction.kind(results.filePath(u"new"_s)), FolderTransaction::Kind::folder);
        QCOMPARE(transaction.kind(results.filePath(u"old/x.txt"_s)), FolderTransaction::Kind::absent);
        QCOMPARE(transaction.kind(results.filePath(u"old-backup-1/x.txt"_s)), FolderTransaction::Kind::file);
        QCOMPARE(transaction.read(results.filePath(u"sub/c.txt"_s)), std::optional<QByteArray>("old c"));
        // Only the staging folder inside the root is new.
        QMap<QString, QString> during = snapshot(base);
        for (const QString &name : bookkeeping(base)) {
            during.removeIf([&name](const auto &entry) {
                return entry.key() == name || entry.key().startsWith(name + u'/');
            });
        }
        QCOMPARE(during, before);

        const auto point = transaction.savepoint();
        transaction.write(results.filePath(u"late.txt"_s), "dropped");
        transaction.remove(results.filePath(u"a.txt"_s));
        transaction.rollbackTo(point);
        QCOMPARE(transaction.read(results.filePath(u"a.txt"_s)), std::optional<QByteArray>("new a"));
        QVERIFY(!transaction.exists(results.filePath(u"late.txt"_s)));

        transaction.commit();
        QCOMPARE(TestFiles::readFile(results.filePath(u"a.txt"_s)), QByteArray("new a"));
        QVERIFY(!QFileInfo::exists(results.filePath(u"b.txt"_s)));
        QVERIFY(!QFileInfo::exists(results.filePath(u"late.txt"_s)));
        QCOMPARE(TestFiles::readFile(results.filePath(u"old-backup-1/x.txt"_s)), QByteArray("old x"));
        // Nothing of it stays, and its lock never lay in or beside the folder.
        QVERIFY(bookkeeping(base).isEmpty());
        held.reset();
        QVERIFY(bookkeeping(base).isEmpty());
    }

    // A replaced file keeps its permissions; a new one follows the umask.
    void modesOfReplacedAndNewFiles()
    {
        const QString base = _work.filePath(u"modes"_s);
        makeFixture(base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        const mode_t previous = ::umask(027);
        {
            FolderTransaction transaction(results.path());
            transaction.write(results.filePath(u"sub/c.txt"_s), "new c");
            transaction.write(results.filePath(u"fresh.txt"_s), "fresh");
            transaction.commit();
        }
        ::umask(previous);
        QCOMPARE(QFile::permissions(results.filePath(u"sub/c.txt"_s)),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(results.filePath(u"fresh.txt"_s)).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
    }

    // Every call of every kind the commit makes under the folder fails once, in turn.
    void everyFailingCallLeavesAllOrNothing_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("files in a folder") << u"files"_s;
        QTest::newRow("the folder itself") << u"folder"_s;
    }
    void everyFailingCallLeavesAllOrNothing()
    {
        QFETCH(QString, which);
        const QString base = _work.filePath(u"faults-"_s + which);
        const QString root = QDir(base).filePath(which == u"files"_s ? u"Results"_s : u"Whole"_s);
        const Reference expected = reference(base, which, base);
        QVERIFY(expected.after != expected.before);
        for (const QString &operation : FaultInjection::operations()) {
            const int calls = expected.counts.value(operation);
            if (operation != u"link"_s && operation != u"unlink"_s && operation != u"chmod"_s)
                QVERIFY2(calls > 0, qPrintable(operation));
            for (int n = 1; n <= calls; ++n) {
                makeFixture(base);
                const ChildRun run =
                    runChild({u"commit"_s, base, which}, FaultInjection::environment({base, operation, n}));
                checkOutcome(base, root, expected, run, operation + u" #"_s + QString::number(n));
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // A disk that fails every rename from one on: the commit cannot even be undone at once. The
    // journal stays, and the next holder of the lock puts everything back.
    void undoThatFailsIsFinishedByTheNextHolder()
    {
        const QString base = _work.filePath(u"sticky"_s);
        const Reference expected = reference(base, u"files"_s, base);
        const int renames = expected.counts.value(u"rename"_s);
        QVERIFY(renames > 3);
        bool journalLeft = false;
        for (int n = 2; n <= renames; ++n) {
            makeFixture(base);
            FaultInjection::Fault fault{base, u"rename"_s, n};
            fault.sticky = true;
            const ChildRun run =
                runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fault));
            QCOMPARE(run.exitCode, 1);
            journalLeft |= run.out.contains(u"下次写入该文件夹时将自动恢复"_s);
            checkOutcome(base, QDir(base).filePath(u"Results"_s), expected, run,
                         u"sticky rename #"_s + QString::number(n));
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(journalLeft);
    }

    // Killed at any instant of a slow commit: the next holder finds all of it or none of it.
    void killedCommitIsWholeOrUndone()
    {
        const QString base = _work.filePath(u"killed"_s);
        const Reference expected = reference(base, u"files"_s, base);
        int killedMidway = 0;
        for (int round = 0; round < 16; ++round) {
            makeFixture(base);
            FaultInjection::Fault slow{base, u"rename"_s, 0};
            slow.slowMicroseconds = 8000;
            const int at = int(QRandomGenerator::global()->bounded(400));
            const ChildRun run =
                runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(slow), at);
            if (run.crashed && snapshot(base) != expected.before)
                ++killedMidway;
            checkOutcome(base, QDir(base).filePath(u"Results"_s), expected, run,
                         u"killed after "_s + QString::number(at) + u" ms"_s);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("killed part-way through the commit in %d of 16 rounds", killedMidway);
    }

    // The calls of a commit in the order it makes them: every sync the commit needs is there once,
    // and leaving any one of them out breaks a rule (so none is missing and none is made twice).
    void durableCallsInTheirOrder()
    {
        const QString base = _work.filePath(u"durable"_s);
        makeFixture(base);
        const QString log = _work.filePath(u"durable-calls"_s);
        QFile::remove(log);
        FaultInjection::Fault fault{base, u"write"_s, 0};
        fault.log = log;
        const ChildRun run = runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fault));
        QCOMPARE(run.exitCode, 0);
        const QList<FaultInjection::Call> calls = FaultInjection::calls(log);
        const QString root = QDir(base).filePath(u"Results"_s);
        const QString broken = durabilityBroken(calls, root);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        int syncs = 0;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls.at(i).operation != u"fsync"_s)
                continue;
            ++syncs;
            QList<FaultInjection::Call> without = calls;
            without.removeAt(i);
            QVERIFY2(!durabilityBroken(without, root).isEmpty(),
                     qPrintable(u"the sync of "_s + calls.at(i).path + u" is needed by no rule"_s));
        }
        qInfo("%d syncs for a commit of %d files", syncs, 7);
    }

    // A journal found in a folder that this program did not write there for this user is refused
    // whole, whatever it says: the run stops with one line naming the folder, why and what to do,
    // and nothing anywhere is created, moved, changed or deleted, in the folder or outside it (byte
    // for byte and by time). One the user's own program wrote for this folder is acted on.
    void hostileJournalsAreRefused_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("reason"); // empty: the journal is taken
        const QString stranger = u"它的签名不是本用户在本机的密钥所签"_s;
        const QString earlier = u"它是本程序早期版本的格式, 不带本用户的签名"_s;
        QTest::newRow("the user's own (taken)") << u"own"_s << QString();
        // A stranger's in the current format, every digest right, shaped as an attack.
        QTest::newRow("stranger's, kept original a link outside") << u"stranger link"_s << stranger;
        QTest::newRow("stranger's, kept original a folder") << u"stranger folder"_s << stranger;
        QTest::newRow("stranger's, target outside") << u"stranger outside"_s << stranger;
        QTest::newRow("stranger's, for another folder") << u"stranger root"_s << stranger;
        // One the user's program really wrote, then changed or carried elsewhere.
        QTest::newRow("the user's, altered") << u"altered"_s << stranger;
        QTest::newRow("the user's, folder copied") << u"copied"_s << u"它是为另一个文件夹 ("_s;
        QTest::newRow("the user's, folder replaced by its copy")
            << u"replaced"_s << u"它是为另一个同名文件夹写下的"_s;
        // Signed with the user's key, but nothing this program writes.
        QTest::newRow("signed, target with ..")
            << u"signed dotdot"_s << u"它指向这个文件夹之外或不是本程序写下的位置"_s;
        QTest::newRow("signed, target through a link")
            << u"signed linked"_s << u"它的路径 linked/notes.txt 经过符号链接或文件"_s;
        QTest::newRow("signed, staging record not its own")
            << u"signed record"_s << u"它与它指向的暂存文件夹不对应"_s;
        QTest::newRow("signed, staging folder a link")
            << u"signed staging link"_s << u"它指向的暂存文件夹不是本用户的文件夹"_s;
        // Not signed at all.
        QTest::newRow("earlier version") << u"version 2"_s << earlier;
        QTest::newRow("earlier version beside the folder") << u"version 1 beside"_s << earlier;
        QTest::newRow("no signature") << u"unsigned"_s << u"它没有本程序的签名"_s;
        QTest::newRow("FIFO") << u"FIFO"_s << u"它不是普通文件"_s;
        QTest::newRow("huge sparse") << u"huge sparse"_s << u"它有 8589934592 字节, 远大于本程序的日志"_s;
        QTest::newRow("journal is a link") << u"journal link"_s << u"它是一个符号链接"_s;
        QTest::newRow("another user's") << u"another user's"_s << u"它属于另一个用户 (uid 65534)"_s;
    }
    void hostileJournalsAreRefused()
    {
        QFETCH(QString, form);
        QFETCH(QString, reason);
        if (form == u"another user's"_s && ::geteuid() != 0)
            QSKIP("needs root to give the journal to another user");
        using PlantedJournal::Kept;
        const QString base = _work.filePath(u"hostile-"_s + QString::number(qHash(form), 16));
        makeFixture(base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        const QString decoy = QDir(base).filePath(u"decoy/notes.txt"_s);
        put(decoy, "the user's notes");
        put(QDir(base).filePath(u"docs/a.txt"_s), "the user's docs");
        const QByteArray own = JournalKey::obtain();
        PlantedJournal::Journal planted{results.path(), {}, false, {}, own};
        if (form == u"stranger link"_s) {
            planted.key.clear();
            planted.steps = {{u"file"_s, u"a.txt"_s, Kept::link, QFile::encodeName(decoy)}};
        } else if (form == u"stranger folder"_s) {
            planted.key.clear();
            planted.steps = {{u"remove"_s, u"b.txt"_s, Kept::folder, "not the user's"}};
        } else if (form == u"stranger outside"_s) {
            planted.key.clear();
            PlantedJournal::Step step{u"file"_s, decoy, Kept::file, "not the user's"};
            step.outside = true;
            planted.steps = {step};
        } else if (form == u"stranger root"_s) {
            planted.key.clear();
            planted.root = QFileInfo(decoy).path();
            planted.steps = {{u"file"_s, u"notes.txt"_s, Kept::file, "not the user's"}};
        } else if (form == u"signed dotdot"_s) {
            planted.steps = {{u"file"_s, u"../decoy/notes.txt"_s, Kept::file, "not the user's"}};
        } else if (form == u"signed linked"_s) {
            QVERIFY(QFile::link(QFileInfo(decoy).path(), results.filePath(u"linked"_s)));
            planted.steps = {{u"file"_s, u"linked/notes.txt"_s, Kept::file, "not the user's"}};
        } else {
            put(results.filePath(u"a.txt"_s), "a placed by the commit");
            planted.steps = {{u"file"_s, u"a.txt"_s, Kept::file, "old a"}};
        }

        QString journal = results.filePath(u".tabrimont.journal"_s);
        const QString staging = results.filePath(u".tabrimont.staging-Pl4nt3"_s);
        const QByteArray oldFormat = "{\"format\":\"tabrimont-journal\",\"version\":2,\"nonce\":\"" +
                                     QByteArray(32, 'a') + "\",\"root\":\"" +
                                     QFile::encodeName(results.path()) +
                                     "\",\"scope\":\"inside\",\"name\":\"Results\",\"staging\":"
                                     "\".tabrimont.staging-Pl4nt3\",\"steps\":[]}";
        if (form == u"altered"_s || form == u"replaced"_s) {
            QVERIFY(cutCommit(base));
            if (form == u"altered"_s) {
                QByteArray text = TestFiles::readFile(journal);
                QVERIFY(text.contains("\"target\":\"a.txt\""));
                TestFiles::writeFile(
                    journal, text.replace("\"target\":\"a.txt\"", "\"target\":\"../decoy/notes.txt\""));
            } else {
                QVERIFY(QDir().rename(results.path(), results.path() + u"-moved"_s));
                QVERIFY(copyTree(results.path() + u"-moved"_s, results.path()));
            }
        } else if (form == u"copied"_s) {
            QVERIFY(cutCommit(base + u"-source"_s));
            QVERIFY(QDir(results.path()).removeRecursively());
            QVERIFY(copyTree(base + u"-source/Results"_s, results.path()));
            reason += QDir(base + u"-source/Results"_s).path();
        } else if (form == u"version 2"_s) {
            put(QDir(staging).filePath(u"journal-id"_s), QByteArray(32, 'a'));
            put(journal, oldFormat);
        } else if (form == u"version 1 beside"_s) {
            journal = QDir(base).filePath(u".Results.tabrimont.journal"_s);
            put(journal, QByteArray(oldFormat).replace("\"version\":2", "\"version\":1"));
        } else if (form == u"unsigned"_s) {
            put(journal, QByteArray(oldFormat).replace("\"version\":2", "\"version\":3"));
        } else if (form == u"FIFO"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
        } else if (form == u"journal link"_s) {
            PlantedJournal::plant(planted);
            QVERIFY(QDir().rename(journal, QDir(base).filePath(u"decoy/journal"_s)));
            QVERIFY(QFile::link(QDir(base).filePath(u"decoy/journal"_s), journal));
        } else {
            PlantedJournal::plant(planted);
            if (form == u"huge sparse"_s)
                QVERIFY(QFile::resize(journal, qint64(8) << 30));
            else if (form == u"another user's"_s)
                QCOMPARE(::lchown(QFile::encodeName(journal).constData(), 65534, 65534), 0);
            else if (form == u"signed record"_s)
                TestFiles::writeFile(QDir(staging).filePath(u"journal-id"_s),
                                     QByteArray(32, 'a') + '\n' + QByteArray(64, '0') + '\n');
            else if (form == u"signed staging link"_s)
                QVERIFY(QDir().rename(staging, QDir(base).filePath(u"docs/staging"_s)) &&
                        QFile::link(QDir(base).filePath(u"docs/staging"_s), staging));
        }
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QString> before = snapshot(base);
        const QMap<QString, QString> timesBefore = TestFiles::treeTimes(base);
        LogLines log;
        QString refused;
        try {
            const FolderLock lock(results.path(), std::chrono::milliseconds(0));
        } catch (const FolderLockError &error) {
            refused = error.message();
            QVERIFY(error.cause().has_value());
        }
        if (reason.isEmpty()) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            // What the step put there is taken back, and the log says so of that file alone.
            QCOMPARE(TestFiles::readFile(results.filePath(u"a.txt"_s)), QByteArray("old a"));
            QVERIFY2(log.hasPrefix(u"WARNING"_s, u"=> 上次写入 "_s) &&
                         log.messages().join(u'\n').contains(u"已恢复: "_s + results.filePath(u"a.txt"_s)),
                     qPrintable(log.messages().join(u'\n')));
            QCOMPARE(TestFiles::readFile(decoy), QByteArray("the user's notes"));
            return;
        }
        const bool beside = !journal.startsWith(results.path() + u'/');
        const QString said = u"文件夹 "_s + results.path() + (beside ? u" 旁"_s : u" 中"_s) +
                             u"的写入日志不是本程序在本机为本用户写下的 ("_s + reason;
        QVERIFY2(refused.startsWith(said), qPrintable(refused));
        QVERIFY2(refused.contains(u"已停止操作，未修改任何文件；"_s) &&
                     refused.contains(u"删除 "_s + journal + u" 再试"_s),
                 qPrintable(refused));
        QVERIFY2(snapshot(base) == before, qPrintable(describe(snapshot(base))));
        QCOMPARE(TestFiles::treeTimes(base), timesBefore);
        QVERIFY(!FolderLock::heldHere(results.path()));
        // Nothing but that line was said.
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(u'\n')));
    }

    // Checking a journal never makes a key: a user who has none yet has written no journal.
    void noKeyYetMeansNoJournalOfTheUsers()
    {
        const QString base = _work.filePath(u"no-key"_s);
        makeFixture(base);
        const QString results = QDir(base).filePath(u"Results"_s);
        PlantedJournal::plant(
            {results, {}, false, {{u"remove"_s, u"b.txt"_s, PlantedJournal::Kept::file, "x"}}, {}});
        const QMap<QString, QString> before = snapshot(base);
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.remove(u"XDG_CONFIG_HOME"_s);
        const ChildRun run = runChild({u"hold"_s, results}, environment);
        QVERIFY2(run.exitCode == 1 && run.out.contains(u"本用户在本机还没有本程序的密钥"_s),
                 qPrintable(run.out));
        QCOMPARE(snapshot(base), before);
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The sweep of staging folders killed writers left takes only real folders of this user
    // that this user's program made for this folder: a link of that name is never followed and
    // stays, and so does a folder of that name the program did not make.
    void linkedStagingNamesAreNeverFollowed()
    {
        const QString base = _work.filePath(u"linked-staging"_s);
        makeFixture(base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        put(QDir(base).filePath(u"docs2/keep.txt"_s), "the user's");
        QVERIFY(
            QFile::link(QDir(base).filePath(u"docs2"_s), results.filePath(u".tabrimont.staging-Zz9x01"_s)));
        QVERIFY(QFile::link(QDir(base).filePath(u"docs2"_s),
                            QDir(base).filePath(u".Results.tabrimont.staging-Zz9x02"_s)));
        // Left by a writer killed after staging, inside and beside the folder.
        const ChildRun stale =
            runChild({u"stage"_s, results.path()}, QProcessEnvironment::systemEnvironment());
        QVERIFY2(stale.crashed, qPrintable(stale.out));
        const QStringList left = bookkeeping(base);
        const QRegularExpression stagingName(
            u"\\A(Results/)?\\.(Results\\.)?tabrimont\\.staging-[A-Za-z0-9]{6}\\z"_s);
        QVERIFY2(left.filter(stagingName).size() == 4, qPrintable(left.join(u", "_s)));
        // Of that name, but not made by the program: one killed before its record was written,
        // which is empty, goes; the others stay.
        QVERIFY(QDir().mkpath(results.filePath(u".tabrimont.staging-Emp7y0"_s)));
        put(results.filePath(u".tabrimont.staging-Old123/1-a.txt"_s), "the user's?");
        put(QDir(base).filePath(u".Results.tabrimont.staging-Old456/kept-1"_s), "the user's?");
        put(results.filePath(u".tabrimont.staging-toolong7/mine.txt"_s), "not that name");
        const QMap<QString, QString> docs = snapshot(QDir(base).filePath(u"docs2"_s));
        const QMap<QString, QString> timesOfDocs = TestFiles::treeTimes(QDir(base).filePath(u"docs2"_s));
        for (int round = 0; round < 2; ++round)
            const FolderLock lock(results.path());
        QCOMPARE(snapshot(QDir(base).filePath(u"docs2"_s)), docs);
        QCOMPARE(TestFiles::treeTimes(QDir(base).filePath(u"docs2"_s)), timesOfDocs);
        QVERIFY(QFileInfo(results.filePath(u".tabrimont.staging-Zz9x01"_s)).isSymLink());
        QVERIFY(QFileInfo(QDir(base).filePath(u".Results.tabrimont.staging-Zz9x02"_s)).isSymLink());
        for (const QString &name : left) {
            if (!name.contains(u"Zz9x0"_s))
                QVERIFY2(!QFileInfo::exists(QDir(base).filePath(name)), qPrintable(name));
        }
        QVERIFY(!QFileInfo::exists(results.filePath(u".tabrimont.staging-Emp7y0"_s)));
        QCOMPARE(TestFiles::readFile(results.filePath(u".tabrimont.staging-Old123/1-a.txt"_s)),
                 QByteArray("the user's?"));
        QCOMPARE(TestFiles::readFile(QDir(base).filePath(u".Results.tabrimont.staging-Old456/kept-1"_s)),
                 QByteArray("the user's?"));
        QVERIFY(QFileInfo::exists(results.filePath(u".tabrimont.staging-toolong7/mine.txt"_s)));
    }

    // A staging folder a live writer holds is never swept, even by a look at the folder that
    // does not wait for its lock: the writer then commits what it staged there.
    void liveStagingIsNeverSwept()
    {
        const QString base = _work.filePath(u"live-staging"_s);
        makeFixture(base);
        const QString results = QDir(base).filePath(u"Results"_s);
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {u"--child"_s, u"stage"_s, results, u"wait"_s});
        QVERIFY(writer.waitForReadyRead(30'000));
        QCOMPARE(writer.readLine().trimmed(), QByteArray("staged"));
        const QStringList staged = bookkeeping(base);
        QCOMPARE(staged.size(), 2);
        FolderTransaction::recover(results);
        QCOMPARE(bookkeeping(base), staged);
        writer.write("go\n");
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(30'000));
        QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0,
                 writer.readAll().constData());
        QCOMPARE(TestFiles::readFile(QDir(results).filePath(u"e.aml"_s)), QByteArray("compiled e"));
        QVERIFY2(bookkeeping(base).isEmpty(), qPrintable(bookkeeping(base).join(u", "_s)));
    }

    // A commit cut short after some of its renames (every rename from the N-th on fails, so its
    // own undo cannot finish either), then the user's own change, then the next holder: what the
    // user did stays, the original is kept aside under the name the log gives, the rest is undone;
    // a journal whose staging folder the user deleted is judged without applying anything. A file
    // the commit had not replaced yet, edited in place, leaves its original as it was before.
    void whatTheUserDidAfterAKillStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("edited") << u"edited"_s;
        QTest::newRow("edited in place before it was replaced") << u"in place"_s;
        QTest::newRow("replaced by a copy of the same bytes") << u"same bytes"_s;
        QTest::newRow("deleted") << u"deleted"_s;
        QTest::newRow("staging folder deleted") << u"staging"_s;
    }
    void whatTheUserDidAfterAKillStays()
    {
        QFETCH(QString, change);
        const QString base = _work.filePath(u"after-kill-"_s + change);
        const Reference expected = reference(base, u"files"_s, base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        const QString a = results.filePath(u"a.txt"_s);
        const QString journal = results.filePath(u".tabrimont.journal"_s);
        // The file the user changes: a.txt once the commit replaced it, sub/c.txt before it did.
        const bool inPlace = change == u"in place"_s;
        const QString relative = inPlace ? u"sub/c.txt"_s : u"a.txt"_s;
        const QString edited = results.filePath(relative);
        const QByteArray original = inPlace ? "old c" : "old a";
        bool cut = false;
        for (int n = 2; n <= expected.counts.value(u"rename"_s) && !cut; ++n) {
            makeFixture(base);
            FaultInjection::Fault fault{base, u"rename"_s, n};
            fault.sticky = true;
            runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fault));
            cut = QFileInfo::exists(journal) && TestFiles::readFile(a) == "new a, longer than before" &&
                  (!inPlace || TestFiles::readFile(edited) == original);
        }
        QVERIFY2(cut, "no cut left the journal with the files as this case needs them");
        if (change == u"edited"_s) {
            put(a, "the user's own a");
        } else if (inPlace) {
            QFile file(edited);
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QVERIFY(file.write("the user's own c") == 16);
        } else if (change == u"same bytes"_s) {
            put(a + u".copy"_s, TestFiles::readFile(a));
            QVERIFY(QFile::remove(a) && QFile::rename(a + u".copy"_s, a));
        } else if (change == u"deleted"_s) {
            QVERIFY(QFile::remove(a));
        } else {
            QVERIFY(
                QDir(results.filePath(bookkeeping(results.path()).filter(u".tabrimont.staging-"_s).value(0)))
                    .removeRecursively());
        }
        const QMap<QString, QString> beforeLock = snapshot(base);
        LogLines log;
        {
            const FolderLock lock(results.path());
        }
        const QString said = log.messages().join(u'\n');
        QVERIFY2(bookkeeping(base).isEmpty(), qPrintable(bookkeeping(base).join(u", "_s)));
        QMap<QString, QString> state = snapshot(base);
        if (change == u"staging"_s) {
            // Nothing put back half: every file as the cut left it, the journal gone, the log names them.
            QMap<QString, QString> left = beforeLock;
            left.remove(u"Results/.tabrimont.journal"_s);
            QCOMPARE(state, left);
            QVERIFY2(said.contains(u"保存的原文件已被删除, 无法撤销"_s) &&
                         said.contains(u"已是新内容: "_s + a),
                     qPrintable(said));
            return;
        }
        // The user's change stays, the original (as it was before the run) lies beside it, and
        // everything else is as before.
        const QString aside = edited + u".original-1"_s;
        QCOMPARE(TestFiles::readFile(aside), original);
        if (change == u"deleted"_s)
            QVERIFY(!QFileInfo::exists(a));
        else
            QCOMPARE(TestFiles::readFile(edited),
                     inPlace ? QByteArray("the user's own c")
                             : QByteArray(change == u"same bytes"_s ? "new a, longer than before"
                                                                    : "the user's own a"));
        QVERIFY2(
            said.contains(u"已被更改, 保持现状, 未恢复: "_s + edited + u" (原文件已保存为 "_s + aside + u')'),
            qPrintable(said));
        QVERIFY2(!said.contains(u"已恢复: "_s + edited), qPrintable(said));
        state.remove(u"Results/"_s + relative);
        state.remove(u"Results/"_s + relative + u".original-1"_s);
        QMap<QString, QString> old = expected.before;
        old.remove(u"Results/"_s + relative);
        QVERIFY2(state == old, qPrintable(describe(state)));
    }

    // A kept original that is no longer what the commit kept (swapped in the staging folder for a
    // link, a folder or other bytes) is never put back: its target stays as the commit left it and
    // is named, nothing the link names is touched, and every other file is put back.
    void swappedKeptOriginalIsNeverPutBack_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::newRow("link to a file elsewhere") << u"link"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("other bytes") << u"bytes"_s;
    }
    void swappedKeptOriginalIsNeverPutBack()
    {
        QFETCH(QString, swap);
        const QString base = _work.filePath(u"swapped-"_s + swap);
        QVERIFY(cutCommit(base));
        const QDir results(QDir(base).filePath(u"Results"_s));
        const QString a = results.filePath(u"a.txt"_s);
        QCOMPARE(TestFiles::readFile(a), QByteArray("new a, longer than before"));
        // The journal's first line is its record; the step of a.txt names what it kept.
        const QByteArray journal = TestFiles::readFile(results.filePath(u".tabrimont.journal"_s));
        const QJsonArray steps =
            QJsonDocument::fromJson(journal.left(journal.indexOf('\n'))).object().value(u"steps"_s).toArray();
        QString kept;
        for (const QJsonValue &step : steps) {
            if (step.toObject().value(u"target"_s) == u"a.txt"_s)
                kept = step.toObject().value(u"kept"_s).toString();
        }
        const QStringList stagings = bookkeeping(results.path()).filter(u".tabrimont.staging-"_s);
        QVERIFY(!kept.isEmpty() && stagings.size() == 1);
        const QString keptPath = QDir(results.filePath(stagings.first())).filePath(kept);
        QCOMPARE(TestFiles::readFile(keptPath), QByteArray("old a"));
        const QString decoy = QDir(base).filePath(u"decoy/notes.txt"_s);
        put(decoy, "old a");
        QVERIFY(QFile::remove(keptPath));
        if (swap == u"link"_s)
            QVERIFY(QFile::link(decoy, keptPath));
        else if (swap == u"folder"_s)
            put(QDir(keptPath).filePath(u"x"_s), "old a");
        else
            put(keptPath, "old A");
        const QMap<QString, QString> decoyBefore = snapshot(QDir(base).filePath(u"decoy"_s));
        const QMap<QString, QString> decoyTimes = TestFiles::treeTimes(QDir(base).filePath(u"decoy"_s));
        LogLines log;
        {
            const FolderLock lock(results.path());
        }
        const QString said = log.messages().join(u'\n');
        QCOMPARE(TestFiles::readFile(a), QByteArray("new a, longer than before"));
        QVERIFY2(said.contains(u"以下文件的原文件已不存在, 无法恢复, 请检查: "_s + a), qPrintable(said));
        QVERIFY2(said.contains(u"已恢复: "_s) && !said.contains(u"已恢复: "_s + a), qPrintable(said));
        QCOMPARE(TestFiles::readFile(results.filePath(u"b.txt"_s)), QByteArray("old b"));
        QCOMPARE(snapshot(QDir(base).filePath(u"decoy"_s)), decoyBefore);
        QCOMPARE(TestFiles::treeTimes(QDir(base).filePath(u"decoy"_s)), decoyTimes);
        QVERIFY2(bookkeeping(base).isEmpty(), qPrintable(bookkeeping(base).join(u", "_s)));
    }

    // A kept original the next holder cannot read is a failure that keeps the journal (never taken
    // for "absent"); once it can be read, the folder is put back whole. Run as nobody: root reads
    // everything.
    void unreadableKeptOriginalKeepsTheJournal()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run the writer as another user");
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadOther | QFile::ExeOther));
        const QString base = QDir(shared.path()).filePath(u"unreadable"_s);
        const QString home = QDir(shared.path()).filePath(u"home"_s);
        QVERIFY(QDir().mkpath(home));
        makeFixture(base);
        const QMap<QString, QString> before = snapshot(base);
        const auto giveAway = [](const QString &top) {
            QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            ::lchown(QFile::encodeName(top).constData(), 65534, 65534);
            while (it.hasNext())
                ::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534);
        };
        giveAway(base);
        giveAway(home);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        environment.remove(u"XDG_CONFIG_HOME"_s);
        FaultInjection::Fault fault{base, u"rename"_s, 4};
        fault.sticky = true;
        const ChildRun cut = runChild({u"commit"_s, base, u"files"_s},
                                      FaultInjection::environment(fault, {}, environment), -1, true);
        QCOMPARE(cut.exitCode, 1);
        const QDir results(QDir(base).filePath(u"Results"_s));
        QVERIFY(QFileInfo::exists(results.filePath(u".tabrimont.journal"_s)));
        const QString staging =
            results.filePath(bookkeeping(results.path()).filter(u".tabrimont.staging-"_s).value(0));
        QVERIFY(QFile::setPermissions(staging, QFileDevice::Permissions()));
        const QMap<QString, QString> cutState = snapshot(base);
        const ChildRun refused = runChild({u"hold"_s, results.path()}, environment, -1, true);
        QVERIFY2(refused.exitCode == 1 &&
                     refused.out.contains(u"中上次中断的写入: 无法读取它保存的原文件: "_s),
                 qPrintable(refused.out));
        QVERIFY(QFileInfo::exists(results.filePath(u".tabrimont.journal"_s)));
        QVERIFY(QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(snapshot(base), cutState);
        const ChildRun next = runChild({u"hold"_s, results.path()}, environment, -1, true);
        QVERIFY2(next.exitCode == 0, qPrintable(next.out));
        QVERIFY(bookkeeping(base).isEmpty());
        QCOMPARE(snapshot(base), before);
    }

    // A file system without modes or hard links (FAT, exFAT: chmod fails with ENOSYS, link with
    // EPERM): the commit goes on without them, and a cut commit is undone there too.
    void fileSystemWithoutModesOrLinks()
    {
        const QString base = _work.filePath(u"fat"_s);
        const Reference expected = reference(base, u"files"_s, base);
        makeFixture(base);
        FaultInjection::Fault fat{base, u"write"_s, 0};
        fat.noChmod = ENOSYS;
        fat.noLink = EPERM;
        const ChildRun run = runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fat));
        QVERIFY2(run.exitCode == 0, qPrintable(run.out));
        QCOMPARE(withoutModes(snapshot(base)), withoutModes(expected.after));
        for (int n = 2; n <= expected.counts.value(u"rename"_s); n += 3) {
            makeFixture(base);
            FaultInjection::Fault cut = fat;
            cut.operation = u"rename"_s;
            cut.at = n;
            cut.sticky = true;
            const ChildRun failed =
                runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(cut));
            QCOMPARE(failed.exitCode, 1);
            const ChildRun next =
                runChild({u"hold"_s, QDir(base).filePath(u"Results"_s)}, FaultInjection::environment(fat));
            QVERIFY2(next.exitCode == 0, qPrintable(next.out));
            QVERIFY(bookkeeping(base).isEmpty());
            QCOMPARE(withoutModes(snapshot(base)), withoutModes(expected.before));
        }
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == u"--child"_s)
        return childMain(arguments.mid(2));
    TestFolderTransaction test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foldertransaction.moc"
