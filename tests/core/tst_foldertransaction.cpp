// A transaction over a folder: what is staged is invisible until the commit, savepoints drop what
// came after them, and whatever call of the commit fails (every write, fsync, rename, mkdir, link
// and unlink under the folder in turn, in a child process with the fault shim) or wherever the
// child is killed, the folder afterwards holds all of the change or none of it, byte for byte,
// with nothing of the transaction left once the next holder of the folder's lock has looked.
#include "support/FaultInjection.h"
#include "support/TestFiles.h"

#include "support/LogLines.h"

#include "core/FolderLock.h"
#include "core/FolderTransaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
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
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <grp.h>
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

// Every file below a folder with its time, to tell a file that was written again with the same
// bytes from one nothing touched.
QMap<QString, QString> times(const QString &base)
{
    QMap<QString, QString> entries;
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.insert(QDir(base).relativeFilePath(it.filePath()),
                       QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch()));
    }
    return entries;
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

// What a digest of the transaction's journal says of a file's bytes.
QString fileDigest(const QByteArray &bytes)
{
    return u"file:"_s + QString::number(bytes.size()) + u':' +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const QString nonce = u"0123456789abcdef0123456789abcdef"_s;

QJsonObject stepRecord(const QString &kind, const QString &target, const QString &placed = QString())
{
    return QJsonObject{{u"kind"_s, kind},         {u"target"_s, target},   {u"outside"_s, QString()},
                       {u"source"_s, QString()},  {u"aside"_s, QString()}, {u"existed"_s, false},
                       {u"folder"_s, false},      {u"kept"_s, QString()},  {u"placed"_s, placed},
                       {u"original"_s, QString()}};
}

QJsonObject journalRecord(const QString &root, const QJsonArray &steps, const QString &staging)
{
    return QJsonObject{{u"format"_s, u"tabrimont-journal"_s},
                       {u"version"_s, 2},
                       {u"nonce"_s, nonce},
                       {u"root"_s, root},
                       {u"scope"_s, u"inside"_s},
                       {u"name"_s, QFileInfo(root).fileName()},
                       {u"staging"_s, staging},
                       {u"steps"_s, steps}};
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

    // A journal found in a folder that is none of this program's is refused whole: the run stops
    // with a line naming it and what to do, and nothing anywhere is created, moved, changed or
    // deleted, neither in the folder nor outside it (byte for byte and by time).
    void hostileJournalsAreRefused_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("taken");
        QTest::newRow("well-formed (taken)") << u"well-formed"_s << true;
        for (const char *form :
             {"absolute target", "target with ..", "target through a link", "staging elsewhere",
              "staging through ..", "staging is a link", "kept outside the staging folder",
              "move from outside", "new folder elsewhere", "version 1", "steps not a list", "unknown key",
              "nonce not repeated", "FIFO", "huge sparse", "journal is a link", "another user's",
              "outside step that is no file", "old format beside the folder"})
            QTest::newRow(form) << QString::fromLatin1(form) << false;
    }
    void hostileJournalsAreRefused()
    {
        QFETCH(QString, form);
        QFETCH(bool, taken);
        if (form == u"another user's"_s && ::geteuid() != 0)
            QSKIP("needs root to give the journal to another user");
        const QString base = _work.filePath(u"hostile-"_s + QString::number(qHash(form), 16));
        makeFixture(base);
        const QDir results(QDir(base).filePath(u"Results"_s));
        put(QDir(base).filePath(u"decoy/notes.txt"_s), "the user's notes");
        QVERIFY(QDir().mkpath(QDir(base).filePath(u"decoy/empty"_s)));
        put(QDir(base).filePath(u"docs/a.txt"_s), "the user's docs");
        QString stagingName = u".tabrimont.staging-AbC123"_s;
        put(results.filePath(stagingName + u"/journal-id"_s), nonce.toLatin1());
        QJsonObject wellFormed = stepRecord(u"file"_s, u"a.txt"_s, fileDigest("old a"));
        wellFormed[u"source"_s] = u"1-a.txt"_s;
        QJsonArray steps{wellFormed};
        QJsonObject record;
        const QString decoy = QDir(base).filePath(u"decoy/notes.txt"_s);
        if (form == u"absolute target"_s) {
            steps = {stepRecord(u"file"_s, decoy, fileDigest("the user's notes"))};
        } else if (form == u"target with .."_s) {
            steps = {stepRecord(u"file"_s, u"../decoy/notes.txt"_s, fileDigest("the user's notes"))};
        } else if (form == u"target through a link"_s) {
            QVERIFY(QFile::link(QDir(base).filePath(u"decoy"_s), results.filePath(u"linked"_s)));
            steps = {stepRecord(u"file"_s, u"linked/notes.txt"_s, fileDigest("the user's notes"))};
        } else if (form == u"staging elsewhere"_s) {
            stagingName = QDir(base).filePath(u"docs"_s);
        } else if (form == u"staging through .."_s) {
            stagingName = u"../docs"_s;
        } else if (form == u"staging is a link"_s) {
            stagingName = u".tabrimont.staging-Zz9x01"_s;
            QVERIFY(QFile::link(QDir(base).filePath(u"docs"_s), results.filePath(stagingName)));
        } else if (form == u"kept outside the staging folder"_s) {
            QJsonObject step = stepRecord(u"remove"_s, u"b.txt"_s);
            step[u"existed"_s] = true;
            step[u"kept"_s] = u"../../decoy/notes.txt"_s;
            step[u"original"_s] = fileDigest("elsewhere");
            steps = {step};
        } else if (form == u"move from outside"_s) {
            QJsonObject step = stepRecord(u"move"_s, u"moved"_s, u"folder:"_s + QString(64, u'0'));
            step[u"source"_s] = u"../decoy"_s;
            steps = {step};
        } else if (form == u"new folder elsewhere"_s) {
            steps = {stepRecord(u"makeFolder"_s, QDir(base).filePath(u"decoy/empty"_s))};
        } else if (form == u"outside step that is no file"_s) {
            QJsonObject step = stepRecord(u"remove"_s, QString());
            step[u"outside"_s] = decoy;
            step[u"existed"_s] = true;
            step[u"kept"_s] = u"kept-1"_s;
            steps = {step};
        }
        record = journalRecord(results.path(), steps, stagingName);
        if (form == u"version 1"_s)
            record[u"version"_s] = 1;
        if (form == u"steps not a list"_s)
            record[u"steps"_s] = QJsonObject{{u"a"_s, 1}};
        if (form == u"unknown key"_s)
            record[u"extra"_s] = true;
        if (form == u"nonce not repeated"_s)
            put(results.filePath(stagingName + u"/journal-id"_s), QByteArray(32, 'f'));
        const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
        QString journal = results.filePath(u".tabrimont.journal"_s);
        if (form == u"FIFO"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
        } else if (form == u"huge sparse"_s) {
            put(journal, text);
            QVERIFY(QFile::resize(journal, qint64(8) << 30));
        } else if (form == u"journal is a link"_s) {
            put(QDir(base).filePath(u"decoy/journal"_s), text);
            QVERIFY(QFile::link(QDir(base).filePath(u"decoy/journal"_s), journal));
        } else if (form == u"old format beside the folder"_s) {
            journal = QDir(base).filePath(u".Results.tabrimont.journal"_s);
            put(journal, QByteArray("{\"version\":1,\"root\":\"x\",\"staging\":\"") +
                             QFile::encodeName(QDir(base).filePath(u"docs"_s)) + "\",\"steps\":[]}");
        } else {
            put(journal, text);
        }
        if (form == u"another user's"_s)
            QCOMPARE(::lchown(QFile::encodeName(journal).constData(), 65534, 65534), 0);
        const QMap<QString, QString> before = snapshot(base);
        const QMap<QString, QString> timesBefore = times(base);
        LogLines log;
        QString refused;
        try {
            const FolderLock lock(results.path(), std::chrono::milliseconds(0));
        } catch (const FolderLockError &error) {
            refused = error.message();
            QVERIFY(error.cause().has_value());
        }
        if (taken) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            // What the step put there is taken back, and the log says so of that file alone.
            QVERIFY(!QFileInfo::exists(results.filePath(u"a.txt"_s)));
            QVERIFY2(log.hasPrefix(u"WARNING"_s, u"=> 上次写入 "_s) &&
                         log.messages().join(u'\n').contains(u"已恢复: "_s + results.filePath(u"a.txt"_s)),
                     qPrintable(log.messages().join(u'\n')));
            return;
        }
        QVERIFY2(refused.startsWith(u"发现不属于本程序的日志文件 "_s + journal), qPrintable(refused));
        QVERIFY2(refused.contains(u"已停止操作，未修改任何文件；"_s), qPrintable(refused));
        QVERIFY2(snapshot(base) == before, qPrintable(describe(snapshot(base))));
        QCOMPARE(times(base), timesBefore);
        QVERIFY(!FolderLock::heldHere(results.path()));
    }

    // The sweep of staging folders killed writers left takes only real folders of this user named
    // exactly as the transaction names them: a link of that name is never followed, and stays.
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
        put(results.filePath(u".tabrimont.staging-Old123/1-a.txt"_s), "stale");
        put(QDir(base).filePath(u".Results.tabrimont.staging-Old456/kept-1"_s), "stale");
        put(results.filePath(u".tabrimont.staging-toolong7/mine.txt"_s), "not that name");
        const QMap<QString, QString> docs = snapshot(QDir(base).filePath(u"docs2"_s));
        const QMap<QString, QString> timesOfDocs = times(QDir(base).filePath(u"docs2"_s));
        for (int round = 0; round < 2; ++round)
            const FolderLock lock(results.path());
        QCOMPARE(snapshot(QDir(base).filePath(u"docs2"_s)), docs);
        QCOMPARE(times(QDir(base).filePath(u"docs2"_s)), timesOfDocs);
        QVERIFY(QFileInfo(results.filePath(u".tabrimont.staging-Zz9x01"_s)).isSymLink());
        QVERIFY(QFileInfo(QDir(base).filePath(u".Results.tabrimont.staging-Zz9x02"_s)).isSymLink());
        QVERIFY(!QFileInfo::exists(results.filePath(u".tabrimont.staging-Old123"_s)));
        QVERIFY(!QFileInfo::exists(QDir(base).filePath(u".Results.tabrimont.staging-Old456"_s)));
        QVERIFY(QFileInfo::exists(results.filePath(u".tabrimont.staging-toolong7/mine.txt"_s)));
    }

    // A commit cut short after some of its renames (every rename from the N-th on fails, so its
    // own undo cannot finish either), then the user's own change, then the next holder: what the
    // user did stays, the original is kept aside under the name the log gives, the rest is undone;
    // a journal whose staging folder the user deleted is judged without applying anything.
    void whatTheUserDidAfterAKillStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("edited") << u"edited"_s;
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
        bool cut = false;
        for (int n = 2; n <= expected.counts.value(u"rename"_s) && !cut; ++n) {
            makeFixture(base);
            FaultInjection::Fault fault{base, u"rename"_s, n};
            fault.sticky = true;
            runChild({u"commit"_s, base, u"files"_s}, FaultInjection::environment(fault));
            cut = QFileInfo::exists(journal) && TestFiles::readFile(a) == "new a, longer than before";
        }
        QVERIFY2(cut, "no cut left the journal with a.txt replaced");
        if (change == u"edited"_s)
            put(a, "the user's own a");
        else if (change == u"deleted"_s)
            QVERIFY(QFile::remove(a));
        else
            QVERIFY(
                QDir(results.filePath(bookkeeping(results.path()).filter(u".tabrimont.staging-"_s).value(0)))
                    .removeRecursively());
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
            QVERIFY2(said.contains(u"已不存在, 无法撤销"_s) && said.contains(u"已是新内容: "_s + a),
                     qPrintable(said));
            return;
        }
        // The user's change stays, the original lies beside it, and everything else is as before.
        const QString aside = results.filePath(u"a.txt.original-1"_s);
        QCOMPARE(TestFiles::readFile(aside), QByteArray("old a"));
        if (change == u"edited"_s)
            QCOMPARE(TestFiles::readFile(a), QByteArray("the user's own a"));
        else
            QVERIFY(!QFileInfo::exists(a));
        QVERIFY2(said.contains(u"已被更改, 保持现状, 未恢复: "_s + a + u" (原文件已保存为 "_s + aside + u')'),
                 qPrintable(said));
        QVERIFY2(!said.contains(u"已恢复: "_s + a), qPrintable(said));
        state.remove(u"Results/a.txt"_s);
        state.remove(u"Results/a.txt.original-1"_s);
        QMap<QString, QString> old = expected.before;
        old.remove(u"Results/a.txt"_s);
        QVERIFY2(state == old, qPrintable(describe(state)));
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
        QVERIFY2(refused.exitCode == 1 && refused.out.contains(u"无法恢复上次中断的写入"_s),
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
