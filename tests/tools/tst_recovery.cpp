// The next run after one that was killed, as users meet it with the developer tool: a journal
// planted in a downloaded EFI folder stops the merge before anything is touched; a run as root
// killed in a user's folder is refused to the user by name (nothing changed) and undone by root's
// next run; an output folder that is a mount root, and a partition without file modes or hard
// links (FAT32, exFAT, through the fault shim), are left with nothing of a killed run once the next
// run has looked; letter case on a case-insensitive file system takes one lock.
#include "support/FaultInjection.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/mount.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QString describe(const ToolRun &run)
{
    return u"exit "_s + QString::number(run.exitCode) + u'\n' + run.err + u'\n' + run.out.right(3000);
}

// The tool, as this user or (asNobody) as uid 65534 with a home of its own.
std::unique_ptr<QProcess> startTool(const QStringList &arguments, QProcessEnvironment environment,
                                    bool asNobody, const QString &home = QString())
{
    auto process = std::make_unique<QProcess>();
    if (!home.isEmpty())
        environment.insert(u"HOME"_s, home);
    process->setProcessEnvironment(environment);
    const QString tool = QString::fromUtf8(TABRIMONT_RUN_TOOL);
    if (asNobody)
        process->start(u"setpriv"_s,
                       QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, tool} +
                           arguments);
    else
        process->start(tool, arguments);
    return process;
}

ToolRun finish(QProcess &process)
{
    ToolRun run;
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish\n"_s;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

ToolRun runTool(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                bool asNobody = false, const QString &home = QString())
{
    auto process = startTool(arguments, environment, asNobody, home);
    return finish(*process);
}

// What a killed run of the program may leave: none may stay once the next run has looked.
QStringList leftovers(const QString &base)
{
    QStringList found;
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    static const QRegularExpression stamped(u"\\.\\d{10,}\\.(aml|dsl)$"_s);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.contains(u".tabrimont"_s) || name.endsWith(u".part"_s) || name.contains(u".original-"_s) ||
            stamped.match(name).hasMatch())
            found << QDir(base).relativeFilePath(path);
    }
    return found;
}

void chownTree(const QString &top, uint uid)
{
    QVERIFY(::lchown(QFile::encodeName(top).constData(), uid, uid) == 0);
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY(::lchown(QFile::encodeName(it.next()).constData(), uid, uid) == 0);
}

// A merged OpenCore configuration reads and lists the results' table, which lies beside it.
QString mergedConsistently(const MergeBoot::Boot &boot)
{
    const PlistParseResult read = PlistParser().loadPlist(boot.config);
    if (read.status != PlistParseStatus::success)
        return u"the configuration does not read"_s;
    QStringList listed;
    for (const PlistValue &entry : read.map.value(u"ACPI"_s).toDict().value(u"Add"_s).toArray())
        listed << entry.toDict().value(u"Path"_s).toString();
    if (!listed.contains(u"SSDT-NEW.aml"_s))
        return u"SSDT-NEW.aml is not listed: "_s + listed.join(u", "_s);
    if (TestFiles::readFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)) !=
        TestFiles::readFile(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s)))
        return u"SSDT-NEW.aml is listed but not there whole"_s;
    return {};
}

// Waits until path exists (a run reached that point) or the process ended.
bool waitFor(const QString &path, QProcess &process)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) && timer.elapsed() < 60'000) {
        if (process.state() == QProcess::NotRunning)
            return false;
        QThread::usleep(200);
    }
    return QFileInfo::exists(path);
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware;

    // A folder every user can enter, for what nobody writes.
    QString sharedFolder(const QString &name)
    {
        const QString path = _work.filePath(name);
        QDir(path).removeRecursively();
        if (!QDir().mkpath(path))
            return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                        QFile::ExeGroup);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_work.isValid());
        QVERIFY(QFile::setPermissions(_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther));
        GeneratorKit::useTemporaryToolDir();
        _firmware = _work.filePath(u"firmware"_s);
        QString error;
        QVERIFY2(
            !GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"tools"_s, u"fault_loop_laptop.asl"_s),
                                           _firmware, false, u"DSDT.aml"_s, &error)
                 .isEmpty(),
            qPrintable(error));
    }

    // A downloaded EFI folder with a journal planted beside and inside EFI/OC: the merge stops
    // before anything is touched, naming the journal and what to do; the folder the journal points
    // at stays byte for byte.
    void plantedJournalStopsTheMerge_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("beside EFI/OC") << u"beside"_s;
        QTest::newRow("inside EFI/OC") << u"inside"_s;
    }
    void plantedJournalStopsTheMerge()
    {
        QFETCH(QString, where);
        const QString root = _work.filePath(u"planted-"_s + where);
        QDir(root).removeRecursively();
        const MergeBoot::Boot boot = MergeBoot::makeBoot(root);
        const QString docs = QDir(root).filePath(u"home/docs"_s);
        QVERIFY(QDir().mkpath(docs));
        TestFiles::writeFile(QDir(docs).filePath(u"notes.txt"_s), "the user's notes");
        const QString folder = QFileInfo(boot.config).path();
        const QString journal = where == u"beside"_s
                                    ? QDir(QFileInfo(folder).path()).filePath(u".OC.tabrimont.journal"_s)
                                    : QDir(folder).filePath(u".tabrimont.journal"_s);
        TestFiles::writeFile(journal, "{\"version\":1,\"root\":\"x\",\"staging\":\"" +
                                          QFile::encodeName(docs) + "\",\"steps\":[]}");
        const auto before = TestFiles::treeSnapshot(root);
        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2((run.out + run.err).contains(u"发现不属于本程序的日志文件 "_s + journal) &&
                     (run.out + run.err).contains(u"请检查或删除它后重试"_s),
                 qPrintable(describe(run)));
        const auto after = TestFiles::treeSnapshot(root);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        // Once the user removed it, the merge goes on as usual.
        QVERIFY(QFile::remove(journal));
        const ToolRun again = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QVERIFY(leftovers(root).isEmpty());
    }

    // A merge as root killed in the middle of its commit in a folder of the user's: the user's
    // next runs stop with a line naming the journal as another user's, nothing changed (its kept
    // originals are root's to read); root's next run undoes it, and the user merges as usual.
    void rootKilledThenTheUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run as root and as another user");
        const QString shared = sharedFolder(u"root-then-user"_s);
        const QString home = QDir(shared).filePath(u"home"_s);
        const QString root = QDir(shared).filePath(u"boot"_s);
        QVERIFY(QDir().mkpath(home));
        const MergeBoot::Boot boot = MergeBoot::makeBoot(root);
        chownTree(root, 65534);
        chownTree(home, 65534);
        const QString folder = QFileInfo(boot.config).path();
        const QString journal = QDir(folder).filePath(u".tabrimont.journal"_s);

        FaultInjection::Fault slow{root, u"write"_s, 0};
        slow.slowMicroseconds = 100'000;
        auto killed =
            startTool({u"--merge"_s, boot.config, boot.results}, FaultInjection::environment(slow), false);
        // Killed once its commit has begun to change the folder (the backup is its first step).
        QVERIFY2(waitFor(journal, *killed) &&
                     waitFor(QDir(folder).filePath(u"config-backup-1.plist"_s), *killed),
                 "the merge as root never reached its commit");
        killed->kill();
        finish(*killed);
        QVERIFY(QFileInfo::exists(journal));
        const auto cut = TestFiles::treeSnapshot(root);

        const ToolRun user = runTool({u"--merge"_s, boot.config, boot.results},
                                     QProcessEnvironment::systemEnvironment(), true, home);
        QVERIFY2(user.exitCode == 3, qPrintable(describe(user)));
        const QString said = user.out + user.err;
        QVERIFY2(said.contains(u"发现不属于本程序的日志文件 "_s + journal) &&
                     said.contains(u"属于另一个用户 (uid 0)"_s) &&
                     said.contains(u"请以该用户再次运行本程序"_s),
                 qPrintable(describe(user)));
        const auto untouched = TestFiles::treeSnapshot(root);
        QVERIFY2(untouched == cut, qPrintable(TestFiles::treeChanges(cut, untouched)));

        // Root's next run undoes the cut commit first, then merges.
        const ToolRun rootAgain = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(rootAgain.exitCode == 0, qPrintable(describe(rootAgain)));
        QVERIFY2(rootAgain.out.contains(u"时程序被中断, 已撤销那次未完成的写入"_s),
                 qPrintable(describe(rootAgain)));
        QCOMPARE(mergedConsistently(boot), QString());
        QVERIFY(!QFileInfo::exists(journal));
        chownTree(root, 65534);

        const ToolRun merged = runTool({u"--merge"_s, boot.config, boot.results},
                                       QProcessEnvironment::systemEnvironment(), true, home);
        QVERIFY2(merged.exitCode == 0, qPrintable(describe(merged)));
        QCOMPARE(mergedConsistently(boot), QString());
        QVERIFY2(leftovers(root).isEmpty(), qPrintable(leftovers(root).join(u", "_s)));
    }

    // The output folder a mount root, so that nothing of the transaction may lie beside it on the
    // same file system: an action killed at random instants, then the next run, leaves nothing of
    // the killed one behind.
    void outputFolderThatIsAMountRoot()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root (CAP_SYS_ADMIN)");
        const QString out = _work.filePath(u"mounted"_s);
        QVERIFY(QDir().mkpath(out));
        if (::mount("tabrimont-test", QFile::encodeName(out).constData(), "tmpfs", 0, "size=64m") != 0)
            QSKIP(qPrintable(u"no tmpfs can be mounted here: "_s +
                             QString::fromLocal8Bit(std::strerror(errno))));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(out).constData(), MNT_DETACH); });
        QVERIFY2(runTool({_firmware, out, u"SSDT-LID"_s}).exitCode == 0, "the first run failed");
        FaultInjection::Fault slow{out, u"write"_s, 0};
        slow.slowMicroseconds = 3000;
        for (int round = 0; round < 6; ++round) {
            auto process =
                startTool({_firmware, out, u"SSDT-HPET"_s}, FaultInjection::environment(slow), false);
            process->waitForStarted();
            QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(400)));
            process->kill();
            finish(*process);
            const ToolRun next = runTool({_firmware, out, u"SSDT-LID"_s});
            QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
            QVERIFY2(leftovers(out).isEmpty(), qPrintable(leftovers(out).join(u", "_s)));
            SnippetSummary snippets;
            QString error;
            QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
            for (const QString &table : std::as_const(snippets.openCoreAdds))
                QVERIFY2(QFileInfo(QDir(out).filePath(table)).isFile(), qPrintable(table));
        }
    }

    // A partition without file modes or hard links (FAT32 and exFAT: chmod fails with ENOSYS or
    // EPERM, link with EPERM): actions replace their files, a batch replaces Results, merges in
    // place replace the configuration, and a merge killed there is undone by the next run.
    void partitionWithoutModesOrLinks_data()
    {
        QTest::addColumn<int>("chmodErrno");
        QTest::newRow("chmod not implemented (FUSE exFAT)") << int(ENOSYS);
        QTest::newRow("chmod not permitted (vfat)") << int(EPERM);
    }
    void partitionWithoutModesOrLinks()
    {
        QFETCH(int, chmodErrno);
        const QString root = _work.filePath(u"fat-"_s + QString::number(chmodErrno));
        QDir(root).removeRecursively();
        const MergeBoot::Boot boot = MergeBoot::makeBoot(QDir(root).filePath(u"EFI-part"_s));
        FaultInjection::Fault fat{root, u"write"_s, 0};
        fat.noChmod = chmodErrno;
        fat.noLink = EPERM;
        const QProcessEnvironment environment = FaultInjection::environment(fat);
        const QString out = QDir(root).filePath(u"out"_s);
        for (const QStringList &arguments :
             {QStringList{_firmware, out, u"SSDT-LID"_s}, QStringList{_firmware, out, u"SSDT-LID"_s},
              QStringList{_firmware, QDir(root).filePath(u"outdir"_s), u"--batch"_s, u"SSDT-HPET,SSDT-LID"_s,
                          u"--stability-poll"_s, u"10"_s},
              QStringList{_firmware, QDir(root).filePath(u"outdir"_s), u"--batch"_s, u"SSDT-HPET"_s,
                          u"--stability-poll"_s, u"10"_s},
              QStringList{u"--merge"_s, boot.config, boot.results},
              QStringList{u"--merge"_s, boot.config, boot.results}}) {
            const ToolRun run = runTool(arguments, environment);
            QVERIFY2(run.exitCode == 0, qPrintable(arguments.join(u' ') + u'\n' + describe(run)));
        }
        QVERIFY(QFileInfo::exists(QDir(root).filePath(u"EFI-part/EFI/OC/config-backup-2.plist"_s)));
        QCOMPARE(mergedConsistently(boot), QString());
        QVERIFY2(leftovers(root).isEmpty(), qPrintable(leftovers(root).join(u", "_s)));

        // Killed at random instants of a slowed merge, then the next merge.
        FaultInjection::Fault slow = fat;
        slow.slowMicroseconds = 3000;
        for (int round = 0; round < 5; ++round) {
            auto process = startTool({u"--merge"_s, boot.config, boot.results},
                                     FaultInjection::environment(slow), false);
            process->waitForStarted();
            QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(300)));
            process->kill();
            finish(*process);
            const ToolRun next = runTool({u"--merge"_s, boot.config, boot.results}, environment);
            QVERIFY2(next.exitCode == 0, qPrintable(describe(next)));
            QCOMPARE(mergedConsistently(boot), QString());
            QVERIFY2(leftovers(root).isEmpty(), qPrintable(leftovers(root).join(u", "_s)));
        }
    }

    // Out and out on a file system with case-insensitive names are one folder and take one lock.
    // Such a file system is made where the kernel offers one (a casefold tmpfs).
    void caseInsensitiveNamesTakeOneLock()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root");
        const QString mountPoint = _work.filePath(u"casefold"_s);
        QVERIFY(QDir().mkpath(mountPoint));
        if (::mount("tabrimont-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "casefold") != 0)
            QSKIP(qPrintable(
                u"this kernel offers no case-insensitive file system to mount (tmpfs casefold: "_s +
                QString::fromLocal8Bit(std::strerror(errno)) +
                u"; ext4 casefold and vfat need the same kernel support); the lock's case folding "
                u"is tested by tst_folderlock"_s));
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
        QProcess chattr;
        chattr.start(u"chattr"_s, {u"+F"_s, mountPoint});
        chattr.waitForFinished();
        QVERIFY(QDir().mkpath(QDir(mountPoint).filePath(u"Out"_s)));
        QVERIFY(QFileInfo(QDir(mountPoint).filePath(u"out"_s)).isDir());
        auto first = startTool({_firmware, QDir(mountPoint).filePath(u"Out"_s), u"SSDT-HPET"_s},
                               QProcessEnvironment::systemEnvironment(), false);
        auto second = startTool({_firmware, QDir(mountPoint).filePath(u"out"_s), u"SSDT-LID"_s},
                                QProcessEnvironment::systemEnvironment(), false);
        const ToolRun a = finish(*first);
        const ToolRun b = finish(*second);
        QVERIFY2(a.exitCode == 0 || a.exitCode == 3, qPrintable(describe(a)));
        QVERIFY2(b.exitCode == 0 || b.exitCode == 3, qPrintable(describe(b)));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(QDir(mountPoint).filePath(u"Out"_s), &snippets, &error),
                 qPrintable(error));
        QCOMPARE(snippets.openCoreAdds.size(), (a.exitCode == 0 ? 1 : 0) + (b.exitCode == 0 ? 1 : 0));
    }
};

QTEST_GUILESS_MAIN(TestRecovery)

#include "tst_recovery.moc"
