// A transaction over a folder: what is staged is invisible until the commit, savepoints drop what
// came after them, and whatever call of the commit fails (every write, fsync, rename, mkdir, link
// and unlink under the folder in turn, in a child process with the fault shim) or wherever the
// child is killed, the folder afterwards holds all of the change or none of it, byte for byte,
// with nothing of the transaction left once the next holder of the folder's lock has looked.
#include "support/FaultInjection.h"
#include "support/TestFiles.h"

#include "core/FolderLock.h"
#include "core/FolderTransaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <sys/stat.h>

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

// What a transaction of the folder's own leaves beside it.
QStringList bookkeeping(const QString &base)
{
    QStringList found;
    for (const QString &name : QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.contains(u".tabrimont"_s))
            found << name;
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
            FolderTransaction transaction(whole);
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

struct ChildRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
};

ChildRun runChild(const QStringList &arguments, const QProcessEnvironment &environment, int killAfterMs = -1)
{
    QProcess child;
    child.setProcessEnvironment(environment);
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
        // Only the staging folder beside the root is new.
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
        QCOMPARE(bookkeeping(base), QStringList{u".Results.tabrimont.lock"_s});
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
            if (operation != u"link"_s && operation != u"unlink"_s)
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
