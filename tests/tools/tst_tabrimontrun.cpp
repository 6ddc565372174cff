// The developer tool: one action run from the command line as the program runs it, with an exit
// status that tells a finished action from a stop or a failure.
#include "support/FaultInjection.h"
#include "support/FileSizeLimit.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"
#include "core/FolderLock.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// fileSizeLimit > 0: the tool runs as on a disk that takes no file larger than that.
ToolRun runTool(const QStringList &arguments, qint64 fileSizeLimit = 0)
{
    QProcess process;
    if (fileSizeLimit > 0)
        FileSizeLimit::apply(process, fileSizeLimit);
    process.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    ToolRun run;
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish"_s;
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The tool run under the fault shim (and, with a log file, telling every counted call).
ToolRun runToolUnder(const QStringList &arguments, const FaultInjection::Fault &fault)
{
    QProcess process;
    FaultInjection::apply(process, fault);
    process.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    ToolRun run;
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish"_s;
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const ToolRun &run)
{
    return u"exit "_s + QString::number(run.exitCode) + u"\n"_s + run.err + u"\n"_s + run.out.right(3000);
}

// Several runs of the tool started together; each one's outcome once all have ended.
QList<ToolRun> runToolsAtOnce(const QList<QStringList> &argumentLists)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : argumentLists) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    }
    QList<ToolRun> runs;
    for (const auto &process : processes) {
        ToolRun run;
        if (process->waitForFinished(300'000)) {
            run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        } else {
            process->kill();
            process->waitForFinished();
            run.err = u"the tool did not finish\n"_s;
        }
        run.out = QString::fromUtf8(process->readAllStandardOutput());
        run.err += QString::fromUtf8(process->readAllStandardError());
        runs << run;
    }
    return runs;
}

const QString busyMessage = u"正在被另一个 Tabrimont 进程写入"_s;

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The plain files of a folder (hidden ones too) with their bytes.
// Whether some process holds the folder's lock: a lock of its own is refused while one does.
bool heldByAnyone(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QMap<QString, QByteArray> folderFiles(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.insert(name, TestFiles::readFile(QDir(folder).filePath(name)));
    return files;
}

void copyFolderFiles(const QString &from, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    const QMap<QString, QByteArray> files = folderFiles(from);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        TestFiles::writeFile(QDir(to).filePath(it.key()), it.value());
}

} // namespace

class TestTabrimontRun : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_work.isValid());
        // The tool inherits it: its packaged tools go to a folder of this test.
        GeneratorKit::useTemporaryToolDir();
        _firmware = _work.filePath(u"firmware"_s);
        QString error;
        QVERIFY2(!GeneratedTableBar::compileAsl(
                      IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s), _firmware, false,
                      u"DSDT.aml"_s, &error)
                      .isEmpty(),
                 qPrintable(error));
    }

    void helpDocumentsActionsAndExitStatus()
    {
        const ToolRun run = runTool({u"--help"_s});
        QCOMPARE(run.exitCode, 0);
        for (const QString &part : {u"TABLES_DIR"_s, u"OUT_DIR"_s, u"--prebuilt"_s, u"--option"_s,
                                    u"SSDT-QVNE"_s, u"Exit status"_s})
            QVERIFY2(run.out.contains(part), qPrintable(part));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("unknown action") << QStringList{u"-"_s, u"out"_s, u"SSDT-NOPE"_s};
        QTest::newRow("option the action does not take")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--option"_s, u"uid=1"_s};
        QTest::newRow("option without value")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--option"_s, u"uid"_s};
        QTest::newRow("unknown match mode")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--match-mode"_s, u"strict"_s};
        QTest::newRow("unknown iasl mode")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--iasl-mode"_s, u"online"_s};
        QTest::newRow("unknown iasl type")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--iasl-type"_s, u"old"_s};
        QTest::newRow("dump without its folder") << QStringList{u"--dump"_s};
        QTest::newRow("dump with a batch")
            << QStringList{u"--dump"_s, u"out"_s, u"--batch"_s, u"SSDT-QVNE"_s};
        QTest::newRow("an EFI to boot with a dump")
            << QStringList{u"--dump"_s, u"out"_s, u"--efi"_s, u"config.plist"_s};
        QTest::newRow("an EFI to boot with a merge")
            << QStringList{u"--merge"_s, u"config.plist"_s, u"out"_s, u"--efi"_s, u"config.plist"_s};
        QTest::newRow("an EFI to boot without tables")
            << QStringList{u"-"_s, u"out"_s, u"SSDT-QVNE"_s, u"--efi"_s, u"config.plist"_s};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        for (QString &argument : arguments) {
            if (argument == u"out"_s)
                argument = _work.filePath(u"usage-out"_s);
        }
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
        QVERIFY(!QFile::exists(_work.filePath(u"usage-out/SSDT-QVNE.aml"_s)));
    }

    // The compiler the preferences pick: the packaged new iasl by name works as the default does;
    // a legacy build that was not packaged stops the load with the program's own error.
    void compilerChoice()
    {
        const ToolRun chosen = runTool({u"--iasl-mode"_s, u"local"_s, u"--iasl-type"_s, u"new"_s, _firmware,
                                        _work.filePath(u"new-iasl"_s), u"SSDT-QVNE"_s});
        QVERIFY2(chosen.exitCode == 0, qPrintable(describe(chosen)));
        if (QFile::exists(QString::fromUtf8(TABRIMONT_GENERATED_ASSETS_DIR) +
                          u"/assets/acpitool/linux/iasl-legacy"_s))
            QSKIP("a legacy iasl is packaged in this build");
        const ToolRun legacy = runTool(
            {u"--iasl-type"_s, u"legacy"_s, _firmware, _work.filePath(u"legacy-iasl"_s), u"SSDT-QVNE"_s});
        QVERIFY2(legacy.exitCode == 1, qPrintable(describe(legacy)));
        QVERIFY(legacy.out.contains(u"iasl工具准备失败"_s));
    }

    // The program's "提取ACPI": this machine's tables through the packaged acpidump, then loaded.
    void dumpsThisMachine()
    {
        const QString out = _work.filePath(u"dump"_s);
        const ToolRun run = runTool({u"--dump"_s, out});
        if (!QFile::exists(u"/sys/firmware/acpi/tables/DSDT"_s) ||
            !QFileInfo(u"/sys/firmware/acpi/tables/DSDT"_s).isReadable()) {
            QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
            QSKIP("this machine's tables cannot be read here");
        }
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // Into a folder of its own below OUT_DIR.
        const QStringList folders = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        QVERIFY(folders.first().startsWith(u"ACPI-Dump-"_s));
        QVERIFY(QFile::exists(QDir(out).filePath(folders.first() + u"/DSDT.aml"_s)));
        QVERIFY(run.err.contains(u"dumped and loaded"_s));
    }

    // A DSDT that decompiles only after the built-in pre-patches: their renames are registered
    // where the tool's results go (OUT_DIR, or a batch's "Results" below it), the patched copy
    // lies beside them, and nothing is written into the table folder.
    void prePatchRenamesGoWhereTheResultsGo_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("one action") << false;
        QTest::newRow("batch") << true;
    }

    void prePatchRenamesGoWhereTheResultsGo()
    {
        QFETCH(bool, batch);
        const QString tables = _work.filePath(batch ? u"repair-batch"_s : u"repair-single"_s);
        QVERIFY(QDir().mkpath(tables));
        QString error;
        const QByteArray firmware = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TestFiles::writeFile(QDir(tables).filePath(u"DSDT.aml"_s), firmware);
        const auto before = TestFiles::treeSnapshot(tables);

        const QString out = tables + u"-out"_s;
        const ToolRun run = batch ? runTool({tables, out, u"--batch"_s, u"SSDT-QVNE"_s})
                                  : runTool({tables, out, u"SSDT-QVNE"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const auto after = TestFiles::treeSnapshot(tables);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));

        const QString results = batch ? QDir(out).filePath(u"Results"_s) : out;
        for (const QString &snippet : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s}) {
            const QString text = TestFiles::readText(QDir(results).filePath(snippet));
            QVERIFY2(text.contains(u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s), qPrintable(text));
            QVERIFY2(text.contains(u"GPP1.PTXH to XTXH to fix MSI's Mistake"_s), qPrintable(text));
            QVERIFY2(text.contains(u"SSDT-QVNE.aml"_s), qPrintable(text));
        }
        if (!batch)
            QVERIFY(QFileInfo::exists(QDir(out).filePath(u"DSDT-Patched.aml"_s)));
    }

    // A full disk while the snippets are saved: the snippets of the earlier runs stay byte for
    // byte, no temporary file is left, the log says which file failed and why, and the run fails.
    // The limit lets the action's table through but not the snippets, which are larger: the table
    // goes again, as no snippet registers it.
    void snippetSaveOnAFullDisk()
    {
        const QString out = _work.filePath(u"full-disk"_s);
        const ToolRun earlier = runTool(
            {u"-"_s, out, u"--batch"_s,
             u"SSDT-PLUG-ALT,SSDT-EC-USBX-LAPTOP,SSDT-PMC,SSDT-XOSI,SSDT-UPRW,SSDT-GPRW,SSDT-S3-DISABLE"_s,
             u"--prebuilt"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        const QString results = QDir(out).filePath(u"Results"_s);
        const QMap<QString, QByteArray> before = folderFiles(results);
        const QStringList snippets{QDir(results).filePath(u"patches_OC.plist"_s),
                                   QDir(results).filePath(u"patches_Clover.plist"_s)};

        // What the action writes when nothing stops it, in a copy of the folder.
        const QString reference = _work.filePath(u"full-disk-reference"_s);
        copyFolderFiles(results, reference);
        const ToolRun free = runTool({u"-"_s, reference, u"SSDT-AWAC"_s, u"--prebuilt"_s});
        QVERIFY2(free.exitCode == 0, qPrintable(describe(free)));
        qint64 largestTable = 0;
        for (const QString &name : {u"SSDT-AWAC.aml"_s, u"SSDT-AWAC.dsl"_s})
            largestTable = std::max(largestTable, QFileInfo(QDir(reference).filePath(name)).size());
        const qint64 smallestSnippet =
            std::min(QFileInfo(QDir(reference).filePath(u"patches_OC.plist"_s)).size(),
                     QFileInfo(QDir(reference).filePath(u"patches_Clover.plist"_s)).size());
        QVERIFY2(largestTable > 0 && largestTable < smallestSnippet,
                 qPrintable(QString::number(largestTable) + u" / "_s + QString::number(smallestSnippet)));

        const ToolRun full =
            runTool({u"-"_s, results, u"SSDT-AWAC"_s, u"--prebuilt"_s}, (largestTable + smallestSnippet) / 2);
        QVERIFY2(full.exitCode == 1, qPrintable(describe(full)));
        QVERIFY2(full.err.contains(u"SSDT-AWAC failed"_s), qPrintable(describe(full)));
        // One error names the snippet that did not fit and why; the table, its source and the
        // other snippet stay out with it.
        QVERIFY2(full.out.contains(u"[ERROR] SSDT-AWAC: 无法写入文件 "_s + snippets.first() +
                                   u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录"_s),
                 qPrintable(describe(full)));
        for (const QString &snippet : snippets)
            QVERIFY2(!full.out.contains(u"已成功保存文件到："_s + snippet), qPrintable(describe(full)));
        const QMap<QString, QByteArray> after = folderFiles(results);
        QVERIFY2(after == before, qPrintable(QStringList(after.keys()).join(u", "_s)));
    }

    // A table that cannot be written on a full disk changes nothing: the earlier build stays with
    // its entries, and the failure names the file and why.
    void failedTableKeepsSnippetsAndTablesTogether_data()
    {
        QTest::addColumn<qint64>("limit");
        // The prebuilt SSDT-PNLF's source is about 43 KB, its table about 4 KB; each snippet is over
        // 400 bytes even without its entries.
        QTest::newRow("nothing fits") << qint64(300);
        QTest::newRow("the snippets fit, the source does not") << qint64(16 * 1024);
    }

    void failedTableKeepsSnippetsAndTablesTogether()
    {
        QFETCH(qint64, limit);
        const QString out = _work.filePath(u"pnlf-full-"_s + QString::number(limit));
        const ToolRun earlier = runTool({u"-"_s, out, u"SSDT-PNLF"_s, u"--prebuilt"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        const QMap<QString, QByteArray> before = folderFiles(out);
        QVERIFY(before.contains(u"SSDT-PNLF.aml"_s));

        const ToolRun full = runTool({u"-"_s, out, u"SSDT-PNLF"_s, u"--prebuilt"_s}, limit);
        QVERIFY2(full.exitCode == 1, qPrintable(describe(full)));
        QVERIFY2(!full.out.contains(u"Unknown error"_s), qPrintable(describe(full)));
        QVERIFY2(full.out.contains(u"无法写入文件 "_s + QDir(out).filePath(u"SSDT-PNLF.dsl"_s) +
                                   u": 磁盘空间不足"_s),
                 qPrintable(describe(full)));
        const QMap<QString, QByteArray> after = folderFiles(out);
        QVERIFY2(after == before, qPrintable(QStringList(after.keys()).join(u", "_s)));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, QStringList{u"SSDT-PNLF.aml"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-PNLF.aml"_s});
    }

    // A table that compiles while one snippet cannot take its entries (the larger one does not
    // fit): neither the table nor the other snippet's entries are written, the folder is as it was.
    void tableRegisteredInOneSnippetOnlyGoes()
    {
        const QString out = _work.filePath(u"one-snippet"_s);
        const ToolRun earlier = runTool({u"-"_s, out, u"SSDT-QVNE"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        QVERIFY(QFile::remove(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
        // An OpenCore snippet far larger than the limit, with another table's entry.
        const QString openCore = QDir(out).filePath(u"patches_OC.plist"_s);
        QString text = TestFiles::readText(openCore);
        QVERIFY(text.contains(u"<string>SSDT-QVNE.aml</string>"_s));
        text.replace(u"<string>SSDT-QVNE.aml</string>"_s, u"<string>SSDT-OTHER.aml</string>"_s);
        text.replace(u"<key>Comment</key>"_s,
                     u"<key>Comment</key><string>"_s + QString(6000, u'x') + u"</string><key>Note</key>"_s);
        TestFiles::writeFile(openCore, text.toUtf8());
        TestFiles::writeFile(
            QDir(out).filePath(u"patches_Clover.plist"_s),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict/>\n</plist>\n");
        const QMap<QString, QByteArray> before = folderFiles(out);

        const ToolRun run = runTool({u"-"_s, out, u"SSDT-QVNE"_s}, 3500);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"无法写入文件 "_s + openCore + u": 磁盘空间不足"_s),
                 qPrintable(describe(run)));
        const QMap<QString, QByteArray> after = folderFiles(out);
        QVERIFY2(after == before, qPrintable(QStringList(after.keys()).join(u", "_s)));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
    }

    // Snippets that name a table no longer on disk (removed by hand), and a run of that table that
    // fails: the folder stays as the user left it (a merge refuses such snippets by name).
    void orphanedSnippetsThatCannotBeRewrittenStay()
    {
        const QString out = _work.filePath(u"orphaned"_s);
        const ToolRun earlier = runTool({u"-"_s, out, u"SSDT-QVNE"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        QVERIFY(QFile::remove(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
        const QMap<QString, QByteArray> before = folderFiles(out);

        const ToolRun run = runTool({u"-"_s, out, u"SSDT-QVNE"_s}, 300);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"磁盘空间不足"_s), qPrintable(describe(run)));
        const QMap<QString, QByteArray> after = folderFiles(out);
        QVERIFY2(after == before, qPrintable(QStringList(after.keys()).join(u", "_s)));
    }

    void tablesThatDoNotLoadFail()
    {
        const ToolRun run =
            runTool({_work.filePath(u"missing"_s), _work.filePath(u"missing-out"_s), u"SSDT-QVNE"_s});
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY(run.err.contains(u"did not load"_s));
        QVERIFY(!QFile::exists(_work.filePath(u"missing-out/SSDT-QVNE.aml"_s)));
    }

    // The tool's output passes the bar, and a second run into the same folder leaves one entry.
    void runsAnActionIntoTheFolder()
    {
        const QString out = _work.filePath(u"qvne"_s);
        for (int i = 0; i < 2; ++i) {
            const ToolRun run = runTool({_firmware, out, u"SSDT-QVNE"_s});
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            // Every log line is printed as the program logs it.
            QVERIFY(run.out.contains(u"[default] [DEBUG] 正在创建预编译 SSDT-QVNE.dsl..."_s));
            QVERIFY(run.out.contains(u"正在从目录 "_s));
            QVERIFY(run.err.contains(u"SSDT-QVNE done"_s));
        }
        BarCase bar;
        bar.firmwareDir = _firmware;
        bar.outputDir = out;
        bar.expectedTables = {u"SSDT-QVNE.aml"_s};
        bar.expectedPatches = QStringList{};
        QVERIFY_GENERATED_TABLES(bar);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, QStringList{u"SSDT-QVNE.aml"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-QVNE.aml"_s});
    }

    // --efi: the tables loaded as the EFI boots them, and the results folder records for which
    // EFI; a run on the firmware alone into it takes the record away. An EFI that cannot be
    // booted is one line, and the run goes on on the firmware.
    void efiRecordsWhatTheResultsAreFor()
    {
        const QString config = _work.filePath(u"efi/EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path() + u"/ACPI"_s));
        QVERIFY(PlistParser().savePlist(config, MergeBoot::openCoreDocument({})));
        const QString out = _work.filePath(u"efi-out"_s);
        const QString record = QDir(out).filePath(ResultsOrigin::recordName);
        const ToolRun booted = runTool({_firmware, out, u"SSDT-QVNE"_s, u"--efi"_s, config});
        QVERIFY2(booted.exitCode == 0, qPrintable(describe(booted)));
        QVERIFY2(booted.out.contains(
                     u"[DEBUG] => 已按 EFI "_s + config +
                     u" 的启动方式加载: 固件表 1 个, 已应用改名 0 个, 替换的 DSDT 无, EFI 自带的表 0 个"_s),
                 qPrintable(describe(booted)));
        const std::optional<ResultsOrigin> origin = ResultsOrigin::readFrom(out);
        QVERIFY(origin && origin->configPath == config && origin->loader == PlistType::openCore);

        const ToolRun bare = runTool({_firmware, out, u"SSDT-QVNE"_s});
        QVERIFY2(bare.exitCode == 0, qPrintable(describe(bare)));
        QVERIFY(!QFileInfo::exists(record));

        const QString broken = _work.filePath(u"efi/EFI/OC/broken.plist"_s);
        TestFiles::writeFile(broken, "not a plist");
        const ToolRun refused = runTool({_firmware, out, u"SSDT-QVNE"_s, u"--efi"_s, broken});
        QVERIFY2(refused.exitCode == 0, qPrintable(describe(refused)));
        QVERIFY2(refused.out.contains(u"[WARNING] => 无法按 EFI "_s + broken + u" 的启动方式加载: "_s) &&
                     refused.out.contains(u"; 已加载的是固件本身的表"_s),
                 qPrintable(describe(refused)));
        QVERIFY(!QFileInfo::exists(record));
        QVERIFY(QFileInfo::exists(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
    }

    // A dump of a machine booted with a guide's fake EC: the fake EC of this program would be a
    // second one (nothing is written), unless --without-injected leaves the guide's table out.
    void withoutInjectedLeavesTheirTablesOut()
    {
        const QString firmware = _work.filePath(u"dumped"_s);
        copyFolderFiles(_firmware, firmware);
        QString error;
        QVERIFY2(
            !GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"generators"_s, u"guide_ssdt_ec.asl"_s),
                                           firmware, false, u"SSDT-3.aml"_s, &error)
                 .isEmpty(),
            qPrintable(error));

        const ToolRun stopped = runTool({firmware, _work.filePath(u"ec-beside"_s), u"SSDT-EC-DESKTOP"_s});
        QVERIFY2(stopped.exitCode == 3, qPrintable(describe(stopped)));
        QVERIFY(stopped.out.contains(u"SSDT-3.aml (OEM ACDT) 似乎是引导器注入的表"_s));
        QVERIFY(stopped.out.contains(u"SSDT-EC-DESKTOP: SSDT-3.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s));

        const ToolRun made = runTool(
            {u"--without-injected"_s, firmware, _work.filePath(u"ec-without"_s), u"SSDT-EC-DESKTOP"_s});
        QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
        QVERIFY(made.out.contains(u"=> 已不加载 1 个引导器注入的表: SSDT-3.aml"_s));
        QVERIFY(QFileInfo(_work.filePath(u"ec-without/SSDT-EC-DESKTOP.aml"_s)).isFile());
    }

    // A value the engine refuses stops the action from the command line as from the window:
    // exit 3 with the warning that names it, and not one file in the output folder.
    void refusedOptionValuesStop_data()
    {
        QTest::addColumn<QString>("firmware"); // the fixture the tables are compiled from
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("reason"); // the stop's last warning, when it is not that one
        const QString renamable = u"renamable_objects.asl"_s;
        const QString hpet = u"hpet_method_crs_with_legacy_irqs.asl"_s;
        QTest::newRow("USBX: ASL in a value")
            << renamable << u"SSDT-USBX"_s
            << u"properties=kUSBSleepPowerSupply=0x13EC }) } Method (XINJ) { Sleep (0x2710) Return (Package () { 0"_s
            << u"USBX 属性 kUSBSleepPowerSupply 的值 \"0x13EC }) } Method (XINJ) { Sleep (0x2710) Return "
               u"(Package () { \"…（共 65 个字符） 无效: 须为 0 到 0xFFFFFFFF 的整数 (0x "
               u"开头的十六进制或十进制)! "
               u"已终止操作!"_s
            << QString();
        QTest::newRow("USBX: quote in a name")
            << renamable << u"SSDT-USBX"_s << u"properties=kUSB\"Sleep=0x13EC"_s
            << u"USBX 属性名 \"kUSB\\\"Sleep\" 无效: 须为 1 到 64 个可打印 ASCII 字符, 且不含 \" 和 \\! 已终止操作!"_s
            << QString();
        QTest::newRow("PNLF: negative UID")
            << renamable << u"SSDT-PNLF"_s << u"uid=-5"_s
            << u"UID -5 无效: 须为 0 到 2147483647 的整数，终止操作！"_s << QString();
        // More than an int holds: the tool names it, the engine gets no UID.
        QTest::newRow("PNLF: UID beyond 32 bits")
            << renamable << u"SSDT-PNLF"_s << u"uid=4294967296"_s
            << u"选项 uid 的值 \"4294967296\" 无效: 须为 0 到 2147483647 的整数"_s
            << u"未提供有效的 UID，终止操作！"_s;
        QTest::newRow("HPET: IRQ 999")
            << hpet << u"SSDT-HPET"_s << u"choice=RTC:999"_s
            << u"自定义IRQs 中的 \"RTC:999\" 无效: IRQ 须为 0 到 15 的整数! 已终止操作!"_s << QString();
        QTest::newRow("HPET: no such device")
            << hpet << u"SSDT-HPET"_s << u"choice=ZZZZ:8"_s
            << u"自定义IRQs 中的 \"ZZZZ:8\" 无效: 设备 \"ZZZZ\" 不在 IRQ 设备列表中! 已终止操作!"_s
            << QString();
    }

    void refusedOptionValuesStop()
    {
        QFETCH(QString, firmware);
        QFETCH(QString, action);
        QFETCH(QString, option);
        QFETCH(QString, warning);
        QFETCH(QString, reason);
        if (reason.isEmpty())
            reason = warning;
        const QString tables = _work.filePath(u"refused-"_s + QFileInfo(firmware).baseName());
        if (!QFile::exists(QDir(tables).filePath(u"DSDT.aml"_s))) {
            QString error;
            QVERIFY2(!GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"generators"_s, firmware),
                                                    tables, false, u"DSDT.aml"_s, &error)
                          .isEmpty(),
                     qPrintable(error));
        }
        const QString out = _work.filePath(u"refused-out-"_s + QString::fromUtf8(QTest::currentDataTag()));
        const ToolRun run = runTool({tables, out, action, u"--option"_s, option});
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"[WARNING] "_s + warning), qPrintable(describe(run)));
        QVERIFY2(run.err.contains(action + u" stopped: no table was written: "_s + reason),
                 qPrintable(run.err));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void runsWithoutTables()
    {
        const QString out = _work.filePath(u"no-tables"_s);
        const ToolRun run = runTool({u"-"_s, out, u"SSDT-QVNE"_s, u"--prebuilt"_s, u"--delete-dsl"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY(QFile::exists(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
        QVERIFY(!QFile::exists(QDir(out).filePath(u"SSDT-QVNE.dsl"_s)));
        QVERIFY(QFile::exists(QDir(out).filePath(u"patches_OC.plist"_s)));
        QVERIFY(QFile::exists(QDir(out).filePath(u"patches_Clover.plist"_s)));
    }

    // Sources run one by one into a folder with --sleep-hook leave one SSDT-SleepHook that calls
    // the hooks of all of them; a source that now stops loses its table and its hook.
    void sleepHookAfterSources()
    {
        const QString laptop = _work.filePath(u"laptop"_s);
        // Firmware with _PTS and _WAK but without _SST.
        const QString noSst = _work.filePath(u"no-sst"_s);
        QString error;
        QVERIFY2(
            !GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"generators"_s, u"sleep_laptop.asl"_s),
                                           laptop, false, u"DSDT.aml"_s, &error)
                 .isEmpty(),
            qPrintable(error));
        QVERIFY2(!GeneratedTableBar::compileAsl(
                      IaslFixture::fixturePath(u"generators"_s, u"lid_two_devices.asl"_s), noSst, false,
                      u"DSDT.aml"_s, &error)
                      .isEmpty(),
                 qPrintable(error));
        QVERIFY(runTool({u"--help"_s}).out.contains(u"--sleep-hook"_s));

        const QString out = _work.filePath(u"sleep"_s);
        const QString hook = QDir(out).filePath(u"SSDT-SleepHook.dsl"_s);
        for (const QString &source : {u"SSDT-LID"_s, u"SSDT-LED"_s}) {
            const ToolRun run = runTool({u"--sleep-hook"_s, laptop, out, source});
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QVERIFY(run.err.contains(u"SSDT-SleepHook.aml"_s));
        }
        QString text = TestFiles::readText(hook);
        for (const QString &call : {u"PLID (Arg0)"_s, u"WLID (Arg0)"_s, u"WLED (Arg0)"_s})
            QVERIFY2(text.contains(call), qPrintable(text));

        const ToolRun stopped = runTool({u"--sleep-hook"_s, noSst, out, u"SSDT-LED"_s});
        QVERIFY2(stopped.exitCode == 3, qPrintable(describe(stopped)));
        QVERIFY(!QFile::exists(QDir(out).filePath(u"SSDT-LED.aml"_s)));
        text = TestFiles::readText(hook);
        QVERIFY2(text.contains(u"WLID (Arg0)"_s) && !text.contains(u"WLED"_s), qPrintable(text));
        SnippetSummary snippets;
        QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, (QStringList{u"SSDT-LID.aml"_s, u"SSDT-SleepHook.aml"_s}));
        QCOMPARE(snippets.cloverOrder, (QStringList{u"SSDT-LID.aml"_s, u"SSDT-SleepHook.aml"_s}));
    }

    void batchUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("neither actions nor a preset row")
            << QStringList{u"--batch"_s, u"SSDT-NOPE"_s, u"-"_s, u"out"_s};
        QTest::newRow("an action too many")
            << QStringList{u"--batch"_s, u"SSDT-QVNE"_s, u"-"_s, u"out"_s, u"x"_s};
        QTest::newRow("option of an action not in the batch") << QStringList{
            u"--batch"_s, u"SSDT-QVNE"_s, u"--option"_s, u"SSDT-HPET:choice=O"_s, u"-"_s, u"out"_s};
        QTest::newRow("option the action does not take") << QStringList{
            u"--batch"_s, u"SSDT-QVNE"_s, u"--option"_s, u"SSDT-QVNE:uid=1"_s, u"-"_s, u"out"_s};
        QTest::newRow("option without its action") << QStringList{
            u"--batch"_s, u"SSDT-USBX"_s, u"--option"_s, u"properties=a=1"_s, u"-"_s, u"out"_s};
        QTest::newRow("sleep hook with a batch")
            << QStringList{u"--batch"_s, u"SSDT-LID"_s, u"--sleep-hook"_s, u"-"_s, u"out"_s};
    }
    void batchUsageErrors()
    {
        QFETCH(QStringList, arguments);
        for (QString &argument : arguments) {
            if (argument == u"out"_s)
                argument = _work.filePath(u"batch-usage"_s);
        }
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
        QVERIFY(!QFile::exists(_work.filePath(u"batch-usage/Results"_s)));
    }

    // A batch from the command line: the batch folder and "Results" below OUT_DIR hold the same,
    // with the options given to the action's panel; a preset row runs the items ticked at first.
    void batchRunsAsThePlatformScreenDoes()
    {
        const QString out = _work.filePath(u"batch"_s);
        const ToolRun custom = runTool({_firmware, out, u"--batch"_s, u"SSDT-USBX,SSDT-QVNE"_s, u"--option"_s,
                                        u"SSDT-USBX:properties=kUSBSleepPowerSupply=0x13EC"_s});
        QVERIFY2(custom.exitCode == 0, qPrintable(describe(custom)));
        QVERIFY2(custom.err.contains(u"Results holds: "_s), qPrintable(describe(custom)));
        const QString folder = QDir(out).filePath(u"Batch-定制SSDT"_s);
        const QString results = QDir(out).filePath(u"Results"_s);
        const QString done = u"[DEBUG] => 批量生成SSDT完成, 生成的文件已复制到: "_s + results;
        QVERIFY2(custom.out.trimmed().endsWith(done), qPrintable(describe(custom)));
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(QDir(results).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        QVERIFY(files.contains(u"SSDT-USBX.aml"_s) && files.contains(u"SSDT-QVNE.aml"_s));
        const QString usbx = TestFiles::readText(QDir(results).filePath(u"SSDT-USBX.dsl"_s));
        QVERIFY2(usbx.contains(u"kUSBSleepPowerSupply"_s) && !usbx.contains(u"kUSBWakePowerSupply"_s),
                 qPrintable(usbx));
        BarCase bar;
        bar.firmwareDir = _firmware;
        bar.outputDir = results;
        bar.expectedTables = {u"SSDT-QVNE.aml"_s, u"SSDT-USBX.aml"_s};
        QVERIFY_GENERATED_TABLES(bar);

        const ToolRun preset =
            runTool({u"-"_s, out, u"--batch"_s, u"Intel/笔记本/12代-Alder Lake-笔记本"_s, u"--prebuilt"_s});
        QVERIFY2(preset.exitCode == 0, qPrintable(describe(preset)));
        const QString presetFolder = QDir(out).filePath(u"12代-Alder Lake-笔记本-预制SSDT"_s);
        QCOMPARE(QDir(results).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QDir(presetFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name));
        // The basic and (on a laptop) the recommended items; the optional ones are not ticked.
        for (const QString &table : {u"SSDT-EC-USBX-LAPTOP.aml"_s, u"SSDT-PLUG-ALT.aml"_s, u"SSDT-PMC.aml"_s})
            QVERIFY2(QFile::exists(QDir(results).filePath(table)), qPrintable(table));
        QVERIFY(!QFile::exists(QDir(results).filePath(u"SSDT-GPI0.aml"_s)));
        QVERIFY(!QFile::exists(QDir(results).filePath(u"SSDT-QVNE.aml"_s)));

        // Nothing written at all: the batch fails, and "Results" keeps what it held.
        const auto held = TestFiles::treeSnapshot(results);
        const ToolRun empty = runTool({u"-"_s, out, u"--batch"_s, u"SSDT-HPET"_s});
        QVERIFY2(empty.exitCode == 1, qPrintable(describe(empty)));
        QVERIFY2(empty.err.contains(u"源目录不存在"_s), qPrintable(describe(empty)));
        QVERIFY(empty.out.contains(u"[ERROR] 批量生成SSDT失败: 源目录不存在"_s));
        QVERIFY(!empty.out.contains(u"批量生成SSDT完成"_s));
        // Said: "Results" is as it was, with the tables of the preset.
        const QStringList earlier = SSDT::sortedNicely(QDir(results).entryList({u"*.aml"_s}, QDir::Files));
        QVERIFY(!earlier.isEmpty());
        QVERIFY2(empty.out.contains(u"[WARNING] => 批量生成SSDT未完成, 没有生成任何表; 结果文件夹 "_s +
                                    results + u" 未改动, 仍是之前的 "_s + QString::number(earlier.size()) +
                                    u" 个表: "_s + earlier.join(u", "_s) + u'\n'),
                 qPrintable(describe(empty)));
        const auto after = TestFiles::treeSnapshot(results);
        QVERIFY2(after == held, qPrintable(TestFiles::treeChanges(held, after)));
    }

    // A batch on a full disk (every write below the output directory fails for want of room): it
    // ends with that cause and what to do, never with a missing folder; the summary names each
    // action once, with the cause; "Results" stays as it was.
    void batchOnAFullDiskSaysWhy_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::newRow("prebuilt") << true;
        QTest::newRow("custom") << false;
    }
    void batchOnAFullDiskSaysWhy()
    {
        QFETCH(bool, prebuilt);
        const QString out = _work.filePath(prebuilt ? u"full-batch-prebuilt"_s : u"full-batch-custom"_s);
        const QStringList arguments =
            prebuilt ? QStringList{u"-"_s, out, u"--batch"_s, u"SSDT-AWAC,SSDT-PLUG"_s, u"--prebuilt"_s}
                     : QStringList{_firmware, out, u"--batch"_s, u"SSDT-QVNE"_s};
        // Results of an earlier single run; the batch's own folder is yet to be made.
        const ToolRun earlier =
            runTool({u"-"_s, QDir(out).filePath(u"Results"_s), u"SSDT-AWAC"_s, u"--prebuilt"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        const auto before = TestFiles::treeSnapshot(out);

        FaultInjection::Fault disk;
        disk.folder = out;
        disk.operation = u"write"_s;
        disk.at = 2; // past the emptying of the batch folder, so that the actions run
        disk.sticky = true;
        disk.error = ENOSPC;
        const ToolRun run = runToolUnder(arguments, disk);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString batch = QDir(out).filePath(prebuilt ? u"Batch-预制SSDT"_s : u"Batch-定制SSDT"_s);
        const QString full =
            u"无法写入输出目录 "_s + batch + u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录\n"_s;
        QVERIFY2(run.out.contains(u"[ERROR] 批量生成SSDT失败: "_s + full), qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(u"源目录不存在"_s) && !run.out.contains(u"批量生成SSDT完成"_s),
                 qPrintable(describe(run)));
        const QStringList actions =
            prebuilt ? QStringList{u"SSDT-AWAC"_s, u"SSDT-PLUG"_s} : QStringList{u"SSDT-QVNE"_s};
        for (const QString &action : actions) {
            // The action's failure, then its line in the summary: the same words, the name once.
            QVERIFY2(run.out.contains(u"[ERROR] "_s + action + u": "_s + full) &&
                         run.out.contains(u"[WARNING] "_s + action + u": "_s + full),
                     qPrintable(describe(run)));
            QVERIFY2(!run.out.contains(action + u": "_s + action), qPrintable(describe(run)));
        }
        // No table made, and "Results" still holds the earlier run's, which the user is told.
        QVERIFY2(run.out.contains(u"[WARNING] => 批量生成SSDT未完成, 没有生成任何表; 结果文件夹 "_s +
                                  QDir(out).filePath(u"Results"_s) +
                                  u" 未改动, 仍是之前的 1 个表: SSDT-AWAC.aml\n"_s),
                 qPrintable(describe(run)));
        const auto after = TestFiles::treeSnapshot(out);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
    }

    // The transaction's own bookkeeping (its staging folder, its journal) failing: the line names
    // the folder the action writes into, never a hidden file of the transaction, and the folder is
    // as it was.
    void bookkeepingFailureNamesTheFolder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("call"); // what the failing call's path ends with
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("said"); // after the folder
        QTest::newRow("journal written on a full disk")
            << u"write"_s << u"/journal"_s << ENOSPC << u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录"_s;
        QTest::newRow("journal renamed into place, I/O error")
            << u"rename"_s << u"/journal"_s << EIO << u": 磁盘读写出错 (I/O 错误)"_s;
        QTest::newRow("staging folder synced, I/O error")
            << u"fsync"_s << u".tabrimont.staging-"_s << EIO << u": 磁盘读写出错 (I/O 错误)"_s;
        QTest::newRow("journal removed at the commit point, no permission")
            << u"unlink"_s << u"/.tabrimont.journal"_s << EACCES << u": 没有写入权限, 请选择可写的输出目录"_s;
    }
    void bookkeepingFailureNamesTheFolder()
    {
        QFETCH(QString, operation);
        QFETCH(QString, call);
        QFETCH(int, error);
        QFETCH(QString, said);
        const QString out = _work.filePath(u"bookkeeping-"_s + operation);
        const QStringList arguments{u"-"_s, out, u"SSDT-AWAC"_s, u"--prebuilt"_s};
        const ToolRun earlier = runTool({u"-"_s, out, u"SSDT-PLUG"_s, u"--prebuilt"_s});
        QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
        const auto before = TestFiles::treeSnapshot(out);

        // Which call of that kind the transaction's own is: counted in a copy of the folder.
        const QString copy = _work.filePath(u"bookkeeping-count-"_s + operation);
        QDir(copy).removeRecursively();
        copyFolderFiles(out, copy);
        FaultInjection::Fault counting;
        counting.folder = copy;
        counting.operation = operation;
        counting.log = _work.filePath(u"bookkeeping-"_s + operation + u".log"_s);
        QFile::remove(counting.log);
        QVERIFY(runToolUnder({u"-"_s, copy, u"SSDT-AWAC"_s, u"--prebuilt"_s}, counting).exitCode == 0);
        int at = 0;
        int seen = 0;
        for (const FaultInjection::Call &made : FaultInjection::calls(counting.log)) {
            if (made.operation != operation)
                continue;
            ++seen;
            const bool hit = operation == u"fsync"_s ? QFileInfo(made.path).fileName().startsWith(call)
                                                     : made.path.endsWith(call);
            if (hit && at == 0)
                at = seen;
        }
        QVERIFY2(at > 0, qPrintable(operation + u": no call of "_s + call));

        FaultInjection::Fault fault;
        fault.folder = out;
        fault.operation = operation;
        fault.at = at;
        fault.error = error;
        const ToolRun run = runToolUnder(arguments, fault);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        const QString line = error == EIO
                                 ? u"[ERROR] 执行失败: SSDT-AWAC, 错误: 无法写入文件夹 "_s + out + said
                                 : u"[ERROR] SSDT-AWAC: 无法写入输出目录 "_s + out + said;
        QVERIFY2(run.out.contains(line + u'\n'), qPrintable(line + u'\n' + describe(run)));
        QVERIFY2(!run.out.contains(u".tabrimont"_s), qPrintable(describe(run)));
        const auto after = TestFiles::treeSnapshot(out);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
    }

    // A batch replaces "Results" whole; what "Results" held that the batch did not make (a merged
    // configuration, a table of a single action) is kept beside it under the first free number,
    // and the log says where. Holding only what the batch makes again, it is replaced, no copy.
    void batchKeepsWhatResultsHeldAside()
    {
        const QString out = _work.filePath(u"kept-aside"_s);
        const QString results = QDir(out).filePath(u"Results"_s);
        const ToolRun single = runTool({u"-"_s, results, u"SSDT-AWAC"_s, u"--prebuilt"_s});
        QVERIFY2(single.exitCode == 0, qPrintable(describe(single)));
        TestFiles::writeFile(QDir(results).filePath(u"config.plist"_s), "merged by the user");
        const auto held = TestFiles::treeSnapshot(results);

        const QStringList batch{_firmware, out, u"--batch"_s, u"SSDT-QVNE"_s, u"--stability-poll"_s, u"20"_s};
        const ToolRun first = runTool(batch);
        QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
        const QString kept = QDir(out).filePath(u"Results-backup-1"_s);
        const auto keptNow = TestFiles::treeSnapshot(kept);
        QVERIFY2(keptNow == held, qPrintable(TestFiles::treeChanges(held, keptNow)));
        QVERIFY2(first.out.contains(u"[WARNING] => "_s + results + u" 中有本次批量生成之外的文件 ("_s) &&
                     first.out.contains(u"config.plist"_s) && first.out.contains(u"), 已原样移到: "_s + kept),
                 qPrintable(describe(first)));
        QCOMPARE(QDir(results).entryList({u"*.aml"_s}, QDir::Files), QStringList{u"SSDT-QVNE.aml"_s});

        const ToolRun again = runTool(batch);
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QVERIFY2(!again.out.contains(u"已原样移到"_s), qPrintable(describe(again)));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"Results-backup-2"_s)));
        QCOMPARE(QDir(results).entryList({u"*.aml"_s}, QDir::Files), QStringList{u"SSDT-QVNE.aml"_s});
    }

    // Another Tabrimont process writes into the folder (this test holds its lock), or the folder
    // cannot be locked at all (its disk takes no locks): every mode that would write there stops
    // with exit status 3 and a message naming the folder, and has written nothing.
    void busyFolderStopsEveryMode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("noLocks");
        QTest::addColumn<bool>("fresh"); // OUT does not exist yet: it must not afterwards either
        for (const bool noLocks : {false, true}) {
            const char *how = noLocks ? "disk without locks" : "busy";
            for (const bool fresh : {false, true}) {
                const char *out = fresh ? ", new folder" : "";
                QTest::addRow("one action, %s%s", how, out)
                    << QStringList{u"FIRMWARE"_s, u"OUT"_s, u"SSDT-AWAC"_s} << u"OUT"_s << noLocks << fresh;
                QTest::addRow("batch, %s%s", how, out)
                    << QStringList{u"FIRMWARE"_s, u"OUT"_s, u"--batch"_s, u"SSDT-AWAC"_s} << u"OUT/Results"_s
                    << noLocks << fresh;
                QTest::addRow("dump, %s%s", how, out)
                    << QStringList{u"--dump"_s, u"OUT"_s} << u"OUT"_s << noLocks << fresh;
            }
            QTest::addRow("merge into the results folder, %s", how)
                << QStringList{u"--merge"_s, u"CONFIG"_s, u"OUT"_s, u"--no-overwrite-efi"_s} << u"OUT"_s
                << noLocks << false;
        }
    }
    void busyFolderStopsEveryMode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, held);
        QFETCH(bool, noLocks);
        QFETCH(bool, fresh);
        const QString base =
            _work.filePath(u"busy-"_s + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'));
        const QString out = QDir(base).filePath(u"out"_s);
        QVERIFY(QDir().mkpath(base));
        if (!fresh) {
            // What is there already must stay as it is.
            const ToolRun first = runTool({_firmware, out, u"SSDT-QVNE"_s});
            QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
        }
        const QString config = QDir(base).filePath(u"EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QVERIFY(QFile::copy(TestPaths::configsDir() + u"/opencore-Sample.plist"_s, config));
        for (QString &argument : arguments) {
            if (argument == u"FIRMWARE"_s)
                argument = _firmware;
            else if (argument == u"OUT"_s)
                argument = out;
            else if (argument == u"CONFIG"_s)
                argument = config;
        }
        const QString heldFolder = held == u"OUT"_s ? out : QDir(out).filePath(u"Results"_s);

        std::optional<FolderLock> otherWriter;
        FaultInjection::Fault fault;
        if (noLocks) {
            // A folder not made yet is locked by the nearest one that is there.
            fault.folder = heldFolder;
            while (!QFileInfo(fault.folder).isDir())
                fault.folder = QFileInfo(fault.folder).path();
            fault.noLock = ENOLCK;
        } else {
            otherWriter.emplace(heldFolder);
        }
        const auto before = TestFiles::treeSnapshot(base);
        const ToolRun run = noLocks ? runToolUnder(arguments, fault) : runTool(arguments);
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        const QString said =
            noLocks ? u"无法锁定文件夹 "_s + QDir::toNativeSeparators(heldFolder) + u": "_s
                    : u"输出文件夹 "_s + QDir::toNativeSeparators(heldFolder) + u' ' + busyMessage;
        if (arguments.contains(u"--merge"_s)) {
            // The merge says it in its own lines, naming the folder as the results folder.
            const QString merge =
                noLocks ? u"[ERROR] => 无法写入结果目录 "_s + heldFolder + u"，已终止操作，未写入任何文件！"_s
                        : u"[ERROR] => 结果目录 "_s + heldFolder + u' ' + busyMessage +
                              u", 请等它完成后再合并！已终止操作，未写入任何文件！"_s;
            QVERIFY2(run.out.contains(merge), qPrintable(describe(run)));
            if (noLocks)
                QVERIFY2(run.out.contains(u"[ERROR] "_s + said), qPrintable(describe(run)));
        } else {
            QVERIFY2(run.err.contains(said), qPrintable(describe(run)));
        }
        const auto after = TestFiles::treeSnapshot(base);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        if (fresh)
            QVERIFY2(!QFileInfo::exists(out), qPrintable(describe(run)));
    }

    // A mistyped results folder is named and stopped at; nothing is made for it.
    void mergeFromAMistypedResultsFolder()
    {
        const QString config = _work.filePath(u"typo-efi/EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QVERIFY(QFile::copy(TestPaths::configsDir() + u"/opencore-Sample.plist"_s, config));
        const QString typo = _work.filePath(u"typo-efi/typo/Resutls"_s);
        const ToolRun run = runTool({u"--merge"_s, config, typo});
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"[WARNING] 修补ACPI路径不存在: "_s + typo), qPrintable(describe(run)));
        QVERIFY(!QFileInfo::exists(_work.filePath(u"typo-efi/typo"_s)));
    }

    // Eight actions started at once into one folder: each one either did its work, and then its
    // table is on disk and registered in both snippets, or it waited for the others, stopped with
    // exit status 3 and left nothing. The snippets register exactly the tables on disk.
    void actionsAtOnceIntoOneFolder()
    {
        const QString out = _work.filePath(u"at-once"_s);
        const QStringList actions{u"SSDT-QVNE"_s,       u"SSDT-AWAC"_s, u"SSDT-PLUG"_s,
                                  u"SSDT-EC-DESKTOP"_s, u"SSDT-PMC"_s,  u"SSDT-SBUS-MCHC"_s,
                                  u"SSDT-RTC0-RANGE"_s, u"SSDT-DTGP"_s};
        QList<QStringList> argumentLists;
        for (const QString &action : actions)
            argumentLists << QStringList{_firmware, out, action, u"--prebuilt"_s};
        const QList<ToolRun> runs = runToolsAtOnce(argumentLists);

        QStringList done;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const ToolRun &run = runs.at(i);
            const QString table = actions.at(i) + u".aml"_s;
            if (run.exitCode == 0) {
                done << table;
                QVERIFY2(QFileInfo::exists(QDir(out).filePath(table)), qPrintable(describe(run)));
            } else {
                QVERIFY2(run.exitCode == 3 && run.err.contains(busyMessage), qPrintable(describe(run)));
                QVERIFY2(!QFileInfo::exists(QDir(out).filePath(table)), qPrintable(describe(run)));
            }
        }
        QVERIFY(!done.isEmpty());
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(out, &snippets, &error), qPrintable(error));
        QCOMPARE(sorted(snippets.openCoreAdds), sorted(done));
        QCOMPARE(sorted(snippets.cloverOrder), sorted(done));
        QCOMPARE(QDir(out).entryList({u"*.aml"_s}, QDir::Files, QDir::Name), sorted(done));
        // Nobody holds the folder any more.
        QVERIFY(!heldByAnyone(out));
    }

    // Two batches at once into one output directory: "Results" afterwards is one batch's folder,
    // file for file, and its snippets register exactly that batch's tables.
    void batchesAtOnceNeverMixInResults()
    {
        const QString out = _work.filePath(u"batches-at-once"_s);
        const QList<ToolRun> runs = runToolsAtOnce(
            {{_firmware, out, u"--batch"_s, u"SSDT-QVNE,SSDT-USBX"_s},
             {_firmware, out, u"--batch"_s, u"SSDT-AWAC,SSDT-PLUG,SSDT-PMC"_s, u"--prebuilt"_s}});
        const QList<std::pair<QString, QStringList>> batches{
            {u"Batch-定制SSDT"_s, {u"SSDT-QVNE.aml"_s, u"SSDT-USBX.aml"_s}},
            {u"Batch-预制SSDT"_s, {u"SSDT-AWAC.aml"_s, u"SSDT-PLUG.aml"_s, u"SSDT-PMC.aml"_s}}};
        for (const ToolRun &run : runs)
            QVERIFY2(run.exitCode == 0 || (run.exitCode == 3 && run.err.contains(busyMessage)),
                     qPrintable(describe(run)));
        QVERIFY(runs.first().exitCode == 0 || runs.last().exitCode == 0);

        const QString results = QDir(out).filePath(u"Results"_s);
        const QStringList tables = QDir(results).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        const auto batch = std::find_if(batches.cbegin(), batches.cend(),
                                        [&tables](const auto &each) { return each.second == tables; });
        QVERIFY2(batch != batches.cend(), qPrintable(tables.join(u", "_s)));
        QCOMPARE(QDir(results).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QDir(QDir(out).filePath(batch->first)).entryList(QDir::Files | QDir::Hidden, QDir::Name));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(results, &snippets, &error), qPrintable(error));
        QCOMPARE(sorted(snippets.openCoreAdds), tables);
        QCOMPARE(sorted(snippets.cloverOrder), tables);
    }

    // A run killed in the middle of a batch holds nothing afterwards; the next run takes the
    // folder over instead of waiting for a process that is gone.
    void lockOfAKilledRunIsTakenOver()
    {
        const QString out = _work.filePath(u"killed"_s);
        QVERIFY(QDir().mkpath(out));
        QProcess batch;
        batch.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), {_firmware, out, u"--batch"_s, u"SSDT-QVNE"_s});
        QVERIFY(batch.waitForStarted());
        // The batch holds the folder "Results" is made in from its start to the end of its copy,
        // a second at least.
        while (!heldByAnyone(out) && !batch.waitForFinished(2))
            ;
        QVERIFY2(batch.state() == QProcess::Running, "the batch ended before its lock was seen");
        batch.kill();
        QVERIFY(batch.waitForFinished());
        // The kernel let its lock go with it.
        QVERIFY(!heldByAnyone(out));

        const ToolRun again = runTool({_firmware, out, u"--batch"_s, u"SSDT-QVNE"_s});
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        QVERIFY(QFileInfo::exists(QDir(out).filePath(u"Results/SSDT-QVNE.aml"_s)));
        QVERIFY(!heldByAnyone(out));
    }

    // In a batch the refused action stops alone: its warning, no SSDT-USBX file and no entry of
    // it in the snippets, while the other actions are written as usual.
    void batchStopsARefusedValueAlone()
    {
        const QString out = _work.filePath(u"batch-refused"_s);
        const ToolRun run =
            runTool({_firmware, out, u"--batch"_s, u"SSDT-USBX,SSDT-QVNE"_s, u"--option"_s,
                     u"SSDT-USBX:properties=kUSBSleepPowerSupply=0x13EC }) } Method (XINJ) { Return (0"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"[WARNING] USBX 属性 kUSBSleepPowerSupply 的值 "_s),
                 qPrintable(describe(run)));
        const QString results = QDir(out).filePath(u"Results"_s);
        const QStringList files = QDir(results).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QVERIFY2(files.contains(u"SSDT-QVNE.aml"_s), qPrintable(files.join(u", "_s)));
        QVERIFY2(files.filter(u"SSDT-USBX"_s).isEmpty(), qPrintable(files.join(u", "_s)));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(results, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, QStringList{u"SSDT-QVNE.aml"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-QVNE.aml"_s});
    }
};

QTEST_GUILESS_MAIN(TestTabrimontRun)
#include "tst_tabrimontrun.moc"
