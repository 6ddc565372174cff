// The next run after one that was killed, and runs side by side, as users meet them with the
// developer tool: a journal planted in a downloaded EFI folder stops the merge before anything is
// touched; a run as root killed in a user's folder is refused to the user by name (nothing
// changed) and undone by root's next run; two actions into one folder take turns whoever runs
// them and however the folder is reached; root with the user's environment keeps to its own
// folders; an output folder that is a mount root, and a partition without file modes or hard links
// (FAT32, exFAT, through the fault shim), are left with nothing of a killed run once the next run
// has looked; letter case on a case-insensitive file system takes one lock.
#include "support/FaultInjection.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"
#include "support/PlantedJournal.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"
#include "core/JournalKey.h"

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

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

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

    // A downloaded EFI folder with a journal planted beside or inside EFI/OC, in the program's
    // current format with every digest of the planter's files right, for another folder: its steps
    // would take the user's table out, put the planter's config.plist in, bring a link to a file
    // outside in as a table and a folder as a driver. The merge stops before anything is touched,
    // with one line naming the folder and what to do; the user's files elsewhere stay byte for
    // byte and by time. Once the user deleted it, the merge goes on as usual.
    void plantedJournalStopsTheMerge_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::newRow("beside EFI/OC") << true;
        QTest::newRow("inside EFI/OC") << false;
    }
    void plantedJournalStopsTheMerge()
    {
        QFETCH(bool, beside);
        const QString root = _work.filePath(beside ? u"planted-beside"_s : u"planted-inside"_s);
        QDir(root).removeRecursively();
        const MergeBoot::Boot boot = MergeBoot::makeBoot(root);
        const QString docs = QDir(root).filePath(u"home/docs"_s);
        QVERIFY(QDir().mkpath(docs));
        TestFiles::writeFile(QDir(docs).filePath(u"notes.txt"_s), "the user's notes");
        TestFiles::writeFile(QDir(boot.acpi).filePath(u"SSDT-OWN.aml"_s), "the user's own table");
        const QString folder = QFileInfo(boot.config).path();
        QVERIFY(QDir().mkpath(QDir(folder).filePath(u"Drivers"_s)));
        TestFiles::writeFile(QDir(folder).filePath(u"Drivers/OpenRuntime.efi"_s), "the user's driver");
        using PlantedJournal::Kept;
        const QString in = beside ? u"OC/"_s : QString();
        const QList<PlantedJournal::Step> steps{
            {u"file"_s, in + u"ACPI/SSDT-OWN.aml"_s},
            {u"file"_s, in + u"config.plist"_s, Kept::file, "<plist>the planter's</plist>"},
            {u"file"_s, in + u"ACPI/SSDT-LINK.aml"_s, Kept::link, QFile::encodeName(docs + u"/notes.txt"_s)},
            {u"remove"_s, in + u"Drivers/Evil.efi"_s, Kept::folder, "the planter's driver"},
        };
        // The user has run the program before: a key of theirs exists, the planter's is another.
        QVERIFY(!JournalKey::obtain().isEmpty());
        const QString journal =
            PlantedJournal::plant({folder, QDir(root).filePath(u"elsewhere/EFI/OC"_s), beside, steps, {}});
        const auto before = TestFiles::treeSnapshot(root);
        const auto timesBefore = TestFiles::treeTimes(root);
        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        const QString said =
            u"文件夹 "_s + folder + (beside ? u" 旁"_s : u" 中"_s) +
            u"的写入日志不是本程序在本机为本用户写下的 (它的签名不是本用户在本机的密钥所签)，"
            u"已停止操作，未修改任何文件；请检查该文件夹，确认无误后删除 "_s +
            journal + u" 再试"_s;
        const QStringList lines = (run.out + run.err).split(u'\n');
        QVERIFY2(lines.filter(u"的写入日志不是本程序"_s).size() == 1 && lines.filter(said).size() == 1,
                 qPrintable(describe(run)));
        const auto after = TestFiles::treeSnapshot(root);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        QCOMPARE(TestFiles::treeTimes(root), timesBefore);

        // The planter's staging folder is none of the program's: it stays where it was.
        QVERIFY(QFile::remove(journal));
        const ToolRun again = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QCOMPARE(mergedConsistently(boot), QString());
        QCOMPARE(TestFiles::readFile(QDir(boot.acpi).filePath(u"SSDT-OWN.aml"_s)),
                 QByteArray("the user's own table"));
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
        QVERIFY2(said.contains(u"文件夹 "_s + folder +
                               u" 中的写入日志不是本程序在本机为本用户写下的 (它属于另一个用户 (uid 0)"_s) &&
                     said.contains(u"请以该用户再次运行本程序以撤销那次写入，或检查后删除 "_s + journal),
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
        const QByteArray unmerged = TestFiles::readFile(boot.config);
        // The EFI as before any merge: the next merge has the table and the configuration to write
        // (a merge with nothing to change writes nothing).
        const auto unmerge = [&] {
            TestFiles::writeFile(boot.config, unmerged);
            QFile::remove(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s));
        };
        for (const QStringList &arguments :
             {QStringList{_firmware, out, u"SSDT-LID"_s}, QStringList{_firmware, out, u"SSDT-LID"_s},
              QStringList{_firmware, QDir(root).filePath(u"outdir"_s), u"--batch"_s, u"SSDT-HPET,SSDT-LID"_s,
                          u"--stability-poll"_s, u"10"_s},
              QStringList{_firmware, QDir(root).filePath(u"outdir"_s), u"--batch"_s, u"SSDT-HPET"_s,
                          u"--stability-poll"_s, u"10"_s},
              QStringList{u"--merge"_s, boot.config, boot.results},
              QStringList{u"--merge"_s, boot.config, boot.results}}) {
            if (arguments.first() == u"--merge"_s)
                unmerge();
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
            unmerge();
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

    // Two actions into one folder, the second started at a random instant of the first: by one
    // user whose two processes have different runtime folders, by root and by the user whose
    // folder it is, and through two mounts of one folder. They take turns: both finish and both
    // tables are registered in both snippets, with nothing of either left over.
    void pairsIntoOneFolderTakeTurns_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("one user, two runtime folders") << u"runtime"_s;
        QTest::newRow("root and the folder's user") << u"root and user"_s;
        QTest::newRow("one folder through two mounts") << u"bind mount"_s;
    }
    void pairsIntoOneFolderTakeTurns()
    {
        QFETCH(QString, who);
        if (who != u"runtime"_s && ::geteuid() != 0)
            QSKIP("needs root to run as another user and to mount");
        const QString shared = sharedFolder(u"pairs-"_s + QString(who).replace(u' ', u'-'));
        const QString home = QDir(shared).filePath(u"home"_s);
        const QString out = QDir(shared).filePath(u"out"_s);
        QString other = out;
        QVERIFY(QDir().mkpath(home));
        QProcessEnvironment first = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment second = first;
        bool nobody = false;
        std::optional<QScopeGuard<std::function<void()>>> unmount;
        if (who == u"runtime"_s) {
            for (const QString &runtime : {u"run-a"_s, u"run-b"_s})
                QVERIFY(QDir().mkpath(QDir(shared).filePath(runtime)));
            first.insert(u"XDG_RUNTIME_DIR"_s, QDir(shared).filePath(u"run-a"_s));
            second.insert(u"XDG_RUNTIME_DIR"_s, QDir(shared).filePath(u"run-b"_s));
        } else if (who == u"root and user"_s) {
            // The user's own home, tools and all.
            nobody = true;
            chownTree(home, 65534);
            second.insert(u"HOME"_s, home);
            second.remove(u"TABRIMONT_TOOL_DIR"_s);
        } else {
            other = QDir(shared).filePath(u"mounted"_s);
            QVERIFY(QDir().mkpath(out) && QDir().mkpath(other));
            if (::mount(QFile::encodeName(out).constData(), QFile::encodeName(other).constData(), nullptr,
                        MS_BIND, nullptr) != 0)
                QSKIP(qPrintable(u"no bind mount can be made here: "_s +
                                 QString::fromLocal8Bit(std::strerror(errno))));
            unmount.emplace([other] { ::umount2(QFile::encodeName(other).constData(), MNT_DETACH); });
        }
        QVERIFY(QDir().mkpath(out));
        // Each run's writes there slowed, so that the two overlap.
        FaultInjection::Fault slow{out, u"write"_s, 0};
        slow.slowMicroseconds = 5000;
        first = FaultInjection::environment(slow, {}, first);
        slow.folder = other;
        second = FaultInjection::environment(slow, {}, second);
        int waited = 0;
        for (int round = 0; round < 6; ++round) {
            // Emptied, not made anew: the mount stays on this folder.
            for (const QFileInfo &entry : QDir(out).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                                  QDir::System | QDir::NoDotAndDotDot))
                QVERIFY(entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                            : QFile::remove(entry.filePath()));
            if (nobody)
                chownTree(out, 65534);
            // Either one first, the other up to 0.2 s later.
            const bool aFirst = QRandomGenerator::global()->bounded(2) == 0;
            const auto pause = [] {
                QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(200)));
            };
            std::unique_ptr<QProcess> a;
            std::unique_ptr<QProcess> b;
            if (aFirst) {
                a = startTool({_firmware, out, u"SSDT-HPET"_s}, first, false);
                pause();
            }
            b = startTool({_firmware, other, u"SSDT-LID"_s}, second, nobody);
            if (!aFirst) {
                pause();
                a = startTool({_firmware, out, u"SSDT-HPET"_s}, first, false);
            }
            const ToolRun ranA = finish(*a);
            const ToolRun ranB = finish(*b);
            QVERIFY2(ranA.exitCode == 0, qPrintable(describe(ranA)));
            QVERIFY2(ranB.exitCode == 0, qPrintable(describe(ranB)));
            waited += (ranA.out + ranB.out).contains(u"正在等待另一个 Tabrimont 进程写完"_s);
            SnippetSummary snippets;
            QString error;
            QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
            const QStringList both{u"SSDT-HPET.aml"_s, u"SSDT-LID.aml"_s};
            QStringList openCore = snippets.openCoreAdds;
            QStringList clover = snippets.cloverOrder;
            openCore.sort();
            clover.sort();
            QCOMPARE(openCore, both);
            QCOMPARE(clover, both);
            QVERIFY2(leftovers(out).isEmpty(), qPrintable(leftovers(out).join(u", "_s)));
        }
        qInfo("in %d of 6 rounds one run waited for the other", waited);
    }

    // Root run with the user's environment (sudo -E) where the user swapped their configuration
    // folder and the former lock folder for links to root's own folders: root's run keeps its key
    // in root's own home, and touches nothing the links lead to. Root's home is one of the test's
    // in a mount namespace of the run's own, so that the test never writes the real one.
    void rootWithTheUsersEnvironmentStaysInItsOwnFolders()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run as root with another user's folders");
        const QString shared = sharedFolder(u"sudo-e"_s);
        const QString home = QDir(shared).filePath(u"home"_s);
        const QString decoys = QDir(shared).filePath(u"root-owned"_s);
        const QString out = QDir(shared).filePath(u"out"_s);
        QVERIFY(QDir().mkpath(QDir(decoys).filePath(u"config"_s)) &&
                QDir().mkpath(QDir(decoys).filePath(u"locks"_s)));
        TestFiles::writeFile(QDir(decoys).filePath(u"config/journal-key"_s), QByteArray(32, 'k'));
        TestFiles::writeFile(QDir(decoys).filePath(u"locks/lock"_s), "root's");
        QVERIFY(QDir().mkpath(QDir(home).filePath(u".config"_s)) &&
                QDir().mkpath(QDir(home).filePath(u".cache"_s)));
        QVERIFY(QFile::link(QDir(decoys).filePath(u"config"_s), QDir(home).filePath(u".config/tabrimont"_s)));
        QVERIFY(QFile::link(QDir(decoys).filePath(u"locks"_s),
                            QDir(home).filePath(u".cache/tabrimont-locks-0"_s)));
        chownTree(home, 65534);
        const auto before = TestFiles::treeSnapshot(decoys);
        const auto timesBefore = TestFiles::treeTimes(decoys);

        // sudo -E: root, with the user's folders in its environment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_CONFIG_HOME"_s, QDir(home).filePath(u".config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, QDir(home).filePath(u".cache"_s));
        const passwd *rootEntry = ::getpwuid(0);
        QVERIFY(rootEntry && rootEntry->pw_dir);
        // Root's home is this folder for the run alone: bound over it in a mount namespace of the
        // run's own (in the child, before the tool starts).
        const QString ownHome = QDir(_work.filePath(u"root-home"_s)).path();
        QVERIFY(QDir().mkpath(ownHome));
        QVERIFY(QFile::setPermissions(ownHome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray from = QFile::encodeName(ownHome);
        const QByteArray onto(rootEntry->pw_dir);
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setChildProcessModifier([from, onto] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(from.constData(), onto.constData(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(97);
        });
        run.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), {_firmware, out, u"SSDT-HPET"_s});
        const ToolRun ran = finish(run);
        if (ran.exitCode == 97)
            QSKIP("no mount namespace can be made here to give root a home of the test's own");
        QVERIFY2(ran.exitCode == 0, qPrintable(describe(ran)));
        const QString key = QDir(ownHome).filePath(u".config/tabrimont/journal-key"_s);
        struct stat info {};
        QVERIFY2(::lstat(QFile::encodeName(key).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
                     info.st_uid == 0 && (info.st_mode & 0777) == 0600 && info.st_size == 32,
                 qPrintable(key));
        QVERIFY(QFileInfo::exists(QDir(out).filePath(u"SSDT-HPET.aml"_s)));
        const auto after = TestFiles::treeSnapshot(decoys);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        QCOMPARE(TestFiles::treeTimes(decoys), timesBefore);
        QVERIFY(QFileInfo(QDir(home).filePath(u".config/tabrimont"_s)).isSymLink());
        QVERIFY(QFileInfo(QDir(home).filePath(u".cache/tabrimont-locks-0"_s)).isSymLink());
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
                u"; ext4 casefold and vfat need the same kernel support); one folder reached by "
                u"two names takes one lock by its inode, as tst_folderlock shows for spellings, links "
                u"and bind mounts"_s));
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
