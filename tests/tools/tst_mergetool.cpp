// The developer tool's merge mode: the program's merge of a results folder into a config.plist
// from the command line, with an exit status that tells a merge from a stop and a failure.
#include "support/FaultInjection.h"
#include "support/FileSizeLimit.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"
#include "support/PlistLines.h"
#include "support/TestFiles.h"
#include "support/ToolRun.h"

#include "acpi/PlistParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::treeChanges;
using TestFiles::treeSnapshot;
using TestFiles::writeFile;

// The tool, as the user running the test or, with asUser, as that user (through setpriv); with a
// file-size limit every write past that size fails as on a full disk.
ToolRun runTool(const QStringList &arguments, const QString &asUser = QString(),
                const QString &home = QString(), qint64 fileSizeLimit = 0)
{
    QProcess process;
    if (fileSizeLimit > 0)
        FileSizeLimit::apply(process, fileSizeLimit);
    if (!home.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        process.setProcessEnvironment(environment);
    }
    const QString tool = QString::fromUtf8(TABRIMONT_RUN_TOOL);
    if (asUser.isEmpty())
        process.start(tool, arguments);
    else
        process.start(u"setpriv"_s,
                      QStringList{u"--reuid="_s + asUser, u"--regid="_s + asUser, u"--clear-groups"_s, tool} +
                          arguments);
    return ToolRun::finish(process, 120'000);
}

using MergeBoot::addEntry;
using MergeBoot::Boot;
using MergeBoot::makeBoot;
using MergeBoot::openCoreDocument;

QStringList addPaths(const QString &config)
{
    QStringList paths;
    const PlistDict root = PlistParser().loadPlist(config).map;
    for (const PlistValue &entry : root.value(u"ACPI"_s).toDict().value(u"Add"_s).toArray())
        paths << entry.toDict().value(u"Path"_s).toString();
    return paths;
}

} // namespace

class TestMergeTool : public QObject {
    Q_OBJECT

private slots:
    void helpDocumentsTheMerge()
    {
        const ToolRun run = runTool({u"--help"_s});
        QCOMPARE(run.exitCode, 0);
        for (const QString &part :
             {u"--merge"_s, u"--no-overwrite-efi"_s, u"--dry-run"_s, u"CONFIG_PLIST RESULTS_DIR"_s,
              u"0 merged (--dry-run: planned); 3 the merge stopped and nothing was written;"_s})
            QVERIFY2(run.out.contains(part), qPrintable(part));
    }

    void mergesInPlaceAndIntoTheResults()
    {
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QByteArray original = readFile(boot.config);

        ToolRun run = runTool({u"--merge"_s, boot.config, boot.results, u"--no-overwrite-efi"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(readFile(boot.config), original);
        QCOMPARE(addPaths(QDir(boot.results).filePath(u"config.plist"_s)),
                 (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
        QVERIFY(run.out.contains(u"注意: 当前配置未设置为覆盖目标EFI模式!"_s));

        // The user made a table of that name by hand: it stays as it is, and the new table goes in
        // under a name of its own, said in the summary.
        writeFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s), "made by hand");
        run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(addPaths(boot.config), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW-TABRI.aml"_s}));
        QCOMPARE(readFile(QDir(boot.root).filePath(u"EFI/OC/config-backup-1.plist"_s)), original);
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)), QByteArray("made by hand"));
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW-TABRI.aml"_s)), QByteArray("new table"));
        QVERIFY(!QFileInfo::exists(QDir(boot.root).filePath(u"EFI/OC/ACPI-backup-1"_s)));
        QVERIFY2(run.holding({u"[WARNING] 注意: EFI 中的 SSDT-NEW.aml 不是本程序生成的表"_s,
                              u"保留原样；新表已以 SSDT-NEW-TABRI.aml 放入"_s})
                         .size() == 1,
                 qPrintable(run.describe()));
        QCOMPARE(QDir(boot.acpi).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{u"SSDT-NEW-TABRI.aml"_s, u"SSDT-NEW.aml"_s}));
        QVERIFY(run.out.contains(u"合并已完成!"_s));
    }

    // A configuration in a form of its own (tabs, CR LF, a comment of the user's) keeps it: the
    // line diff is the new entry's lines, in that form; merged again, nothing is written at all.
    void keepsTheUsersText()
    {
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        QByteArray original = PlistLines::reindented(readFile(boot.config), "\t", "\r\n", 2);
        original.replace("\t\t<key>ACPI</key>", "\t\t<!-- my own tables -->\r\n\t\t<key>ACPI</key>");
        writeFile(boot.config, original);

        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QByteArray merged = readFile(boot.config);
        const PlistLines::Diff diff = PlistLines::diff(original, merged);
        QCOMPARE(diff.removed, QList<QByteArray>());
        QCOMPARE(
            diff.added,
            (QList<QByteArray>{"\t\t\t\t<dict>\r", "\t\t\t\t\t<key>Comment</key>\r",
                               "\t\t\t\t\t<string>SSDT-NEW.aml</string>\r", "\t\t\t\t\t<key>Enabled</key>\r",
                               "\t\t\t\t\t<true/>\r", "\t\t\t\t\t<key>Path</key>\r",
                               "\t\t\t\t\t<string>SSDT-NEW.aml</string>\r", "\t\t\t\t</dict>\r"}));
        QCOMPARE(addPaths(boot.config), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
        QCOMPARE(readFile(QDir(boot.root).filePath(u"EFI/OC/config-backup-1.plist"_s)), original);

        const auto once = treeSnapshot(work.path());
        const ToolRun again = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        const auto twice = treeSnapshot(work.path());
        QVERIFY2(twice == once, qPrintable(treeChanges(once, twice)));
    }

    // --dry-run prints the plan and writes nothing; the merge then writes what the plan said, and
    // its summary says it in as many lines of the same levels, what was to come now done. A dry run
    // after that prints one line: nothing would change.
    void dryRunWritesNothing_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("in place") << true;
        QTest::newRow("into the results") << false;
    }
    void dryRunWritesNothing()
    {
        QFETCH(bool, inPlace);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        writeFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s), "made by hand");
        QStringList arguments{u"--merge"_s, boot.config, boot.results};
        if (!inPlace)
            arguments << u"--no-overwrite-efi"_s;
        const auto before = treeSnapshot(work.path());

        const ToolRun planned = runTool(arguments + QStringList{u"--dry-run"_s});
        QVERIFY2(planned.exitCode == 0, qPrintable(planned.describe()));
        const auto after = treeSnapshot(work.path());
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QVERIFY2(planned.err.contains(u"nothing was written"_s), qPrintable(planned.describe()));
        QVERIFY(!planned.out.contains(u"合并已完成"_s));
        // The lines after each header, without the time stamps.
        const auto linesAfter = [](const QString &out, const QString &header) {
            QStringList lines;
            bool on = false;
            for (const QString &line : out.split(u'\n')) {
                const qsizetype at = line.indexOf(u"] "_s, line.indexOf(u"] ["_s) + 3);
                const QString text = at < 0 ? line : line.mid(at + 2);
                if (text == header) {
                    on = true;
                    continue;
                }
                if (on && !text.isEmpty())
                    lines << line.mid(line.indexOf(u"] ["_s) + 2);
            }
            return lines;
        };
        const QStringList plan = linesAfter(planned.out, u"=> 合并计划 (尚未写入任何文件):"_s);
        QVERIFY2(plan.contains(u"[DEBUG] 将启用的新表 (1): SSDT-NEW-TABRI.aml"_s),
                 qPrintable(plan.join(u'\n')));

        const ToolRun merged = runTool(arguments);
        QVERIFY2(merged.exitCode == 0, qPrintable(merged.describe()));
        const QStringList summary = linesAfter(merged.out, u"=> 合并摘要:"_s);
        QCOMPARE(summary.size(), plan.size());
        for (qsizetype i = 0; i < plan.size(); ++i) {
            QCOMPARE(summary.at(i).section(u' ', 0, 0), plan.at(i).section(u' ', 0, 0));
            if (plan.at(i).contains(u"你需要手动"_s))
                QCOMPARE(summary.at(i), plan.at(i));
            else
                QVERIFY2(!summary.at(i).contains(u'将'), qPrintable(summary.at(i)));
        }
        QVERIFY(summary.contains(u"[DEBUG] 已启用的新表 (1): SSDT-NEW-TABRI.aml"_s));

        const ToolRun again = runTool(arguments + QStringList{u"--dry-run"_s});
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        const QStringList nothing = again.holding({u"=> 无需合并: "_s, u"不会写入任何文件"_s});
        QVERIFY2(nothing.size() == 1, qPrintable(again.describe()));
        QVERIFY2(nothing.first().contains(inPlace ? u"中已有本次合并的全部内容"_s : u"已是本次合并的结果"_s),
                 qPrintable(nothing.first()));
        QVERIFY2(again.holding({u"=> 合并计划"_s}).isEmpty(), qPrintable(again.describe()));
    }

    // The merge reads the tables the configuration loads, and with TABLES_DIR the firmware the
    // results were made from: the user's own EC table stays, and the program's goes in off beside it;
    // the backlight table, which scopes into the device the user's rename takes away, is added
    // disabled only when the firmware is known. Either merge wrote, so exits 0.
    void weighsTheUsersTables_data()
    {
        QTest::addColumn<bool>("withFirmware");
        QTest::newRow("without the firmware") << false;
        QTest::newRow("with the firmware") << true;
    }
    void weighsTheUsersTables()
    {
        QFETCH(bool, withFirmware);
        QTemporaryDir work;
        const QString firmware = QDir(work.path()).filePath(u"firmware"_s);
        QVERIFY(QDir().mkpath(firmware));
        const IaslTable dsdt =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"patch"_s, u"laptop_firmware_dsdt.asl"_s));
        QVERIFY2(dsdt.ok(), qPrintable(dsdt.error));
        writeFile(QDir(firmware).filePath(u"DSDT.aml"_s), dsdt.raw);
        const Boot boot = makeBoot(QDir(work.path()).filePath(u"boot"_s));
        QVERIFY(QFile::remove(QDir(boot.results).filePath(u"patches_OC.plist"_s)));
        QVERIFY(QFile::remove(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s)));
        for (const QStringList &action : {QStringList{u"SSDT-EC-USBX-LAPTOP"_s},
                                          QStringList{u"SSDT-PNLF"_s, u"--option"_s, u"uid=19"_s}}) {
            const ToolRun run = runTool(QStringList{firmware, boot.results} + action);
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        }
        const IaslTable own =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"patch"_s, u"user_ssdt_ec.asl"_s), u"SSDT"_s);
        QVERIFY2(own.ok(), qPrintable(own.error));
        writeFile(QDir(boot.acpi).filePath(u"SSDT-EC.aml"_s), own.raw);
        PlistDict config = openCoreDocument({addEntry(u"SSDT-EC.aml"_s)});
        PlistDict acpi = config.value(u"ACPI"_s).toDict();
        acpi.insert(u"Patch"_s, PlistArray{PlistDict{{u"Comment"_s, u"GFX0 to IGPU"_s},
                                                     {u"Count"_s, 0},
                                                     {u"Enabled"_s, true},
                                                     {u"Find"_s, QByteArray("GFX0")},
                                                     {u"Replace"_s, QByteArray("IGPU")}}});
        config.insert(u"ACPI"_s, acpi);
        QVERIFY(PlistParser().savePlist(boot.config, config));

        QStringList arguments{u"--merge"_s, boot.config, boot.results};
        if (withFirmware)
            arguments << firmware;
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(u"tabrimont-run: merged into "_s + boot.config),
                 qPrintable(run.describe()));
        QVERIFY2(run.holding({u"[WARNING] SSDT-EC-USBX-LAPTOP.aml 与 EFI 中的 SSDT-EC.aml 都定义了 "
                              u"\\_SB.PCI0.LPCB.EC"_s,
                              u"新表已以停用状态添加，SSDT-EC.aml 保持原样"_s})
                         .size() == 1,
                 qPrintable(run.describe()));
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-EC.aml"_s)), own.raw);
        QVERIFY(!QFileInfo::exists(QDir(boot.root).filePath(u"EFI/OC/ACPI-backup-1"_s)));
        const QStringList broken = run.holding({u"[WARNING] SSDT-PNLF.aml 按固件名 GFX0 生成, 而 EFI "
                                                u"把它改名为 IGPU (config.plist 的 ACPI.Patch "
                                                u"\"GFX0 to IGPU\")"_s,
                                                u"请按 EFI 加载后重新生成; 新表已以停用状态添加"_s});
        QCOMPARE(broken.size(), withFirmware ? 1 : 0);
        QStringList adds;
        const PlistDict merged = PlistParser().loadPlist(boot.config).map;
        for (const PlistValue &entry : merged.value(u"ACPI"_s).toDict().value(u"Add"_s).toArray())
            adds << entry.toDict().value(u"Path"_s).toString() +
                        (entry.toDict().value(u"Enabled"_s).toBoolean() ? QString() : u" (disabled)"_s);
        QCOMPARE(adds, (QStringList{u"SSDT-EC.aml"_s, u"SSDT-EC-USBX-LAPTOP.aml (disabled)"_s,
                                    withFirmware ? u"SSDT-PNLF.aml (disabled)"_s : u"SSDT-PNLF.aml"_s}));
    }

    // Exactly the tables the snippet registers reach ACPI/: not a macOS "._" file beside one, a
    // killed compile's working file, nor a table of the results folder no snippet names. A snippet
    // that names a hidden file or a link stops the merge, naming the entry; nothing is written.
    void copiesOnlyTheRegisteredTables_data()
    {
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QString>("refusal"); // "" when the merge goes through
        QTest::newRow("the snippet's table") << u"SSDT-NEW.aml"_s << QString();
        QTest::newRow("a hidden file") << u"._SSDT-NEW.aml"_s << u"\"._SSDT-NEW.aml\": 是隐藏文件"_s;
        QTest::newRow("a link") << u"SSDT-S.aml"_s << u"\"SSDT-S.aml\": 是一个链接, 不是普通文件"_s;
    }
    void copiesOnlyTheRegisteredTables()
    {
        QFETCH(QString, registered);
        QFETCH(QString, refusal);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QDir results(boot.results);
        writeFile(results.filePath(u"._SSDT-NEW.aml"_s), "macOS metadata");
        writeFile(results.filePath(u"SSDT-GPI0.1797480260124846.aml"_s), "a killed compile's file");
        writeFile(results.filePath(u"SSDT-EXTRA.aml"_s), "no snippet names it");
        QVERIFY(QFile::link(u"/etc/hostname"_s, results.filePath(u"SSDT-S.aml"_s)));
        PlistParser().savePlist(results.filePath(u"patches_OC.plist"_s),
                                openCoreDocument({addEntry(registered)}));
        const auto before = treeSnapshot(work.path());
        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        if (!refusal.isEmpty()) {
            QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
            QVERIFY2(run.out.contains(u"ACPI.Add 第 1 项 "_s + refusal), qPrintable(run.describe()));
            const auto after = treeSnapshot(work.path());
            QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(
            QDir(boot.acpi).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{u"SSDT-NEW.aml"_s});
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)), QByteArray("new table"));
    }

    // A configuration that is a link into its own folder is merged through it, as an editor saves
    // one: the file it points to is backed up (beside the link, where the user looks) and replaced;
    // the link stays. One that leads out of that folder is refused, nothing written: the merge
    // would rewrite a file outside the EFI.
    void symlinkedConfiguration_data()
    {
        QTest::addColumn<QString>("target"); // relative to the work folder
        QTest::addColumn<bool>("merged");
        QTest::newRow("into its own folder") << u"EFI/OC/my-config.plist"_s << true;
        QTest::newRow("out of the EFI") << u"kept/my-config.plist"_s << false;
    }
    void symlinkedConfiguration()
    {
        QFETCH(QString, target);
        QFETCH(bool, merged);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QString real = QDir(work.path()).filePath(target);
        QVERIFY(QDir().mkpath(QFileInfo(real).path()));
        QVERIFY(QFile::rename(boot.config, real));
        QVERIFY(QFile::link(real, boot.config));
        const QByteArray original = readFile(real);
        const auto before = treeSnapshot(work.path());
        const QDateTime modified = QFileInfo(real).lastModified();

        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        if (!merged) {
            QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
            QVERIFY2(
                run.out.contains(u"config.plist 本身: "_s + boot.config + u" 是一个链接，指向 "_s + real),
                qPrintable(run.describe()));
            QVERIFY2(run.out.contains(u"请删除这些链接"_s), qPrintable(run.describe()));
            const auto after = treeSnapshot(work.path());
            QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
            QCOMPARE(QFileInfo(real).lastModified(), modified);
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(QFileInfo(boot.config).isSymLink());
        QCOMPARE(QFileInfo(boot.config).symLinkTarget(), real);
        QCOMPARE(addPaths(real), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
        QCOMPARE(readFile(QDir(QFileInfo(boot.config).path()).filePath(u"config-backup-1.plist"_s)),
                 original);
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)), QByteArray("new table"));
        QVERIFY2(run.out.contains(u"是指向 "_s + real + u" 的链接, 将合并到它指向的文件"_s),
                 qPrintable(run.describe()));
    }

    // A link on the merge's way that leads out of the EFI (an unpacked archive can carry one) is
    // refused with words, and nothing is written: the EFI and the tree the link leads to stay byte
    // for byte and time for time as they were.
    void refusesLinksOutOfTheEfi_data()
    {
        QTest::addColumn<QString>("link");   // below EFI/OC
        QTest::addColumn<QString>("target"); // below the decoy folder
        QTest::addColumn<QString>("what");   // how the refusal names it
        QTest::newRow("the ACPI folder") << u"ACPI"_s << u"ACPI"_s << u"ACPI 目录"_s;
        QTest::newRow("the new table's name")
            << u"ACPI/SSDT-NEW.aml"_s << u"SSDT-NEW.aml"_s << u"表 SSDT-NEW.aml"_s;
        QTest::newRow("a table the configuration loads")
            << u"ACPI/SSDT-OWN.aml"_s << u"SSDT-OWN.aml"_s << u"EFI 中的表 SSDT-OWN.aml"_s;
        QTest::newRow("the backup's name")
            << u"config-backup-1.plist"_s << u"backup.plist"_s << u"备份名 config-backup-1.plist"_s;
        QTest::newRow("a name where a link leads nowhere yet")
            << u"config-backup-1.plist"_s << u"not-yet/backup.plist"_s << u"备份名 config-backup-1.plist"_s;
        QTest::newRow("the owner record")
            << u"tabrimont-placed-tables.json"_s << u"record.json"_s << u"本程序的记录文件"_s;
        // Into the results folder: the copy is written there, never through a link out of it.
        QTest::newRow("the copy in the results folder")
            << u"results:config.plist"_s << u"backup.plist"_s << u"结果目录中的 config.plist"_s;
    }
    void refusesLinksOutOfTheEfi()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, what);
        QTemporaryDir work;
        const Boot boot = makeBoot(QDir(work.path()).filePath(u"boot"_s));
        const QString oc = QFileInfo(boot.config).path();
        // The tree outside the EFI: files a write through the link would change.
        const QString decoy = QDir(work.path()).filePath(u"decoy"_s);
        QVERIFY(QDir().mkpath(QDir(decoy).filePath(u"ACPI"_s)));
        for (const QString &name : {u"ACPI/SSDT-NEW.aml"_s, u"ACPI/keep.txt"_s, u"SSDT-NEW.aml"_s,
                                    u"SSDT-OWN.aml"_s, u"backup.plist"_s, u"record.json"_s})
            writeFile(QDir(decoy).filePath(name), "decoy " + name.toUtf8());
        const bool intoResults = link.startsWith(u"results:"_s);
        const QString folder = intoResults ? boot.results : oc;
        const QString linkPath = QDir(folder).filePath(link.section(u':', -1));
        QFile::remove(linkPath);
        if (link == u"ACPI"_s)
            QVERIFY(QDir(boot.acpi).removeRecursively());
        const QString targetPath = QDir(decoy).filePath(target);
        QVERIFY(QFile::link(targetPath, linkPath));
        // Stamps a second in the past, so that any write shows.
        const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
        QMap<QString, QDateTime> times;
        for (const QString &path : {decoy, QDir(decoy).filePath(u"ACPI"_s)})
            times.insert(path, QFileInfo(path).lastModified());
        for (const QFileInfo &file : QDir(decoy).entryInfoList(QDir::Files) +
                                         QDir(QDir(decoy).filePath(u"ACPI"_s)).entryInfoList(QDir::Files)) {
            QFile handle(file.absoluteFilePath());
            QVERIFY(handle.open(QIODevice::ReadWrite) &&
                    handle.setFileTime(past, QFileDevice::FileModificationTime));
            times.insert(file.absoluteFilePath(), past);
        }
        const auto before = treeSnapshot(work.path());

        QStringList arguments{u"--merge"_s, boot.config, boot.results};
        if (intoResults)
            arguments << u"--no-overwrite-efi"_s;
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(u"=> 合并已拒绝: 以下链接指向 "_s + folder + u" 之外"_s),
                 qPrintable(run.describe()));
        QVERIFY2(run.out.contains(what + u": "_s + linkPath + u" 是一个链接，指向 "_s + targetPath),
                 qPrintable(run.describe()));
        QVERIFY2(run.out.contains(u"请删除这些链接"_s), qPrintable(run.describe()));
        QVERIFY(run.err.contains(u"the merge stopped; nothing was written"_s));
        const auto after = treeSnapshot(work.path());
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            QVERIFY2(QFileInfo(it.key()).lastModified() == it.value(), qPrintable(it.key()));
        QVERIFY(!QFileInfo::exists(QDir(decoy).filePath(u"not-yet"_s)));
    }

    // A name held by what the merge never writes through or over (a link that stays inside the EFI,
    // a folder): the new table goes in under a name of its own, and what holds the name stays.
    void nameHeldByALinkOrAFolder_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("a link inside the EFI") << u"link"_s;
        QTest::newRow("a folder") << u"folder"_s;
    }
    void nameHeldByALinkOrAFolder()
    {
        QFETCH(QString, holder);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QString name = QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s);
        const QString kept = QDir(boot.acpi).filePath(u"Mine/SSDT-NEW.aml"_s);
        QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
        writeFile(kept, "the user's, in a folder of theirs");
        if (holder == u"link"_s)
            QVERIFY(QFile::link(kept, name));
        else
            QVERIFY(QDir().mkpath(QDir(name).filePath(u"inside"_s)));
        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(addPaths(boot.config), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW-TABRI.aml"_s}));
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW-TABRI.aml"_s)), QByteArray("new table"));
        QCOMPARE(readFile(kept), QByteArray("the user's, in a folder of theirs"));
        if (holder == u"link"_s)
            QCOMPARE(QFileInfo(name).symLinkTarget(), kept);
        else
            QVERIFY(QFileInfo(QDir(name).filePath(u"inside"_s)).isDir());
        const QString said = holder == u"link"_s ? u" 是一个链接 (合并不会经链接写入)"_s
                                                 : u" 不是普通文件 (是目录或其他特殊文件)"_s;
        QVERIFY2(run.holding({u"注意: EFI 中的 SSDT-NEW.aml"_s + said, u"新表已以 SSDT-NEW-TABRI.aml 放入"_s})
                         .size() == 1,
                 qPrintable(run.describe()));
    }

    // 3: stopped with nothing written, also when the merge ends on a refusal; 1: it failed after
    // writing; 2: usage.
    void exitStatus_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unknown kind") << u"unknown"_s << 3 << u"=> 无法确定 config.plist 类型！"_s;
        QTest::newRow("no snippet") << u"no snippet"_s << 3 << u"patches_OC.plist"_s;
        QTest::newRow("wrong-kind section")
            << u"wrong kind"_s << 3 << u"合并plist文件失败: config.plist 中的 ACPI.Add 应为 array"_s;
        QTest::newRow("value the writer would change")
            << u"placeholder"_s << 3 << u"PlatformInfo/Generic/ROM: <data> 不是带填充的有效 Base64 文本"_s;
        QTest::newRow("ACPI folder linking out of the EFI")
            << u"acpi link"_s << 3 << u"=> 合并已拒绝: 以下链接指向 "_s;
        QTest::newRow("table whose .aml is missing")
            << u"missing"_s << 3 << u"ACPI.Add 第 2 项 \"SSDT-GPRW.aml\": 结果目录中没有这个文件"_s;
        QTest::newRow("path with ..")
            << u"parent"_s << 3 << u"ACPI.Add 第 1 项 \"../evil.aml\": 不是单纯的文件名"_s;
        QTest::newRow("path with /") << u"absolute"_s << 3
                                     << u"ACPI.Add 第 1 项 \"/etc/hostname\": 不是单纯的文件名"_s;
        QTest::newRow("snippet with nothing to merge")
            << u"empty"_s << 3 << u"=> patches_OC.plist 中没有需要合并的 SSDT 表、Patch 补丁或 Drop 补丁！"_s;
        QTest::newRow("one argument") << u"usage"_s << 2 << QString();
        QTest::newRow("no-overwrite-efi alone") << u"flag alone"_s << 2 << QString();
    }

    void exitStatus()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, logged);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        QStringList arguments{u"--merge"_s, boot.config, boot.results};
        if (fault == u"unknown"_s)
            PlistParser().savePlist(boot.config, PlistDict{{u"Misc"_s, PlistDict()}});
        else if (fault == u"no snippet"_s)
            QVERIFY(QFile::remove(QDir(boot.results).filePath(u"patches_OC.plist"_s)));
        else if (fault == u"wrong kind"_s)
            PlistParser().savePlist(boot.config, PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, PlistDict()}}}});
        else if (fault == u"placeholder"_s)
            writeFile(boot.config,
                      TestFiles::readFile(boot.config)
                          .replace("<key>Automatic</key>",
                                   "<key>Generic</key><dict><key>ROM</key><data>FILLTHISIN</data>"
                                   "</dict><key>Automatic</key>"));
        else if (fault == u"acpi link"_s) {
            const QString outside = QDir(boot.root).filePath(u"elsewhere"_s);
            QVERIFY(QDir().mkpath(outside));
            QVERIFY(QDir(boot.acpi).removeRecursively());
            QVERIFY(QFile::link(outside, boot.acpi));
        } else if (fault == u"missing"_s || fault == u"parent"_s || fault == u"absolute"_s) {
            const PlistArray add =
                fault == u"missing"_s
                    ? PlistArray{addEntry(u"SSDT-NEW.aml"_s), addEntry(u"SSDT-GPRW.aml"_s)}
                    : PlistArray{addEntry(fault == u"parent"_s ? u"../evil.aml"_s : u"/etc/hostname"_s)};
            PlistParser().savePlist(QDir(boot.results).filePath(u"patches_OC.plist"_s),
                                    openCoreDocument(add));
            // The name leads to a file that is there: it is refused as a name.
            writeFile(QDir(boot.root).filePath(u"evil.aml"_s), "outside the results");
        } else if (fault == u"empty"_s)
            writeFile(
                QDir(boot.results).filePath(u"patches_OC.plist"_s),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict/>\n</plist>");
        else if (fault == u"usage"_s)
            arguments = QStringList{u"--merge"_s, boot.config};
        else if (fault == u"flag alone"_s)
            arguments = QStringList{u"-"_s, boot.results, u"SSDT-QVNE"_s, u"--no-overwrite-efi"_s};
        const auto before = treeSnapshot(work.path());
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(logged), qPrintable(run.describe()));
        if (exitCode != 1) {
            const auto after = treeSnapshot(work.path());
            QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        }
    }

    // A configuration or snippet that is damaged, in a form the program does not read, or built to
    // harm stops the merge with the reader's reason (not "unknown kind"), exit 3, every file as it
    // was. A crash would show as an exit status of its own.
    void damagedFilesStopTheMerge_data()
    {
        QTest::addColumn<bool>("snippet"); // the snippet in the results folder, else the configuration
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // between "=> 加载失败！失败原因: " and the file's path
        QTest::newRow("configuration 30000 levels deep") << false << u"deep"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("configuration with an external entity")
            << false << u"external entity"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("configuration with an internal entity")
            << false << u"internal entity"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("truncated configuration") << false << u"truncated"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("binary configuration") << false << u"binary"_s << u"加载 "_s;
        QTest::newRow("UTF-16 configuration with byte-order mark") << false << u"utf16 bom"_s << u"加载 "_s;
        QTest::newRow("UTF-16 configuration without byte-order mark") << false << u"utf16"_s << u"加载 "_s;
        QTest::newRow("NUL-filled configuration") << false << u"nul"_s << u"加载 "_s;
        QTest::newRow("empty configuration") << false << u"empty"_s << u"加载 "_s;
        QTest::newRow("snippet 30000 levels deep") << true << u"deep"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("snippet with an external entity")
            << true << u"external entity"_s << u"解析文件内容时出错: "_s;
        QTest::newRow("truncated snippet") << true << u"truncated"_s << u"解析文件内容时出错: "_s;
    }

    void damagedFilesStopTheMerge()
    {
        QFETCH(bool, snippet);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QString target = snippet ? QDir(boot.results).filePath(u"patches_OC.plist"_s) : boot.config;
        const QByteArray original = readFile(target);
        QByteArray damaged;
        QString says;
        if (fault == u"deep"_s) {
            damaged = TestFiles::nestedPlist(30000);
            says = u"字典和数组嵌套超过 512 层"_s;
        } else if (fault == u"external entity"_s || fault == u"internal entity"_s) {
            const QByteArray entity = fault == u"internal entity"_s
                                          ? "<!ENTITY xxe \"SSDT-EVIL.aml\">"
                                          : "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">";
            damaged = QByteArray(original)
                          .replace("PropertyList-1.0.dtd\">", "PropertyList-1.0.dtd\" [" + entity + "]>")
                          .replace("<string>SSDT-NEW.aml</string>", "<string>&xxe;</string>")
                          .replace("<string>SSDT-OWN.aml</string>", "<string>&xxe;</string>");
            QVERIFY(damaged.contains("&xxe;") && damaged.contains("<!ENTITY"));
            says = u"定义了实体 xxe"_s;
        } else if (fault == u"truncated"_s) {
            damaged = original.left(original.size() / 2);
            says = u"不是格式正确的 XML 文件"_s;
        } else if (fault == u"binary"_s) {
            damaged = QByteArray("bplist00\xD1\x01\x02QaQb\x08\x0B\x0D\x00\x00\x00\x00", 22);
            says = u"二进制格式的属性列表"_s;
        } else if (fault == u"utf16 bom"_s || fault == u"utf16"_s) {
            const QString text = QString::fromUtf8(original);
            damaged = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
            if (fault == u"utf16 bom"_s)
                damaged.prepend("\xFF\xFE");
            says = fault == u"utf16"_s ? u"UTF-16 (小端, 无 BOM)"_s : u"UTF-16 (小端, 带 BOM)"_s;
        } else if (fault == u"nul"_s) {
            damaged = QByteArray(original.size(), '\0');
            says = u"全部是空字节 (NUL)"_s;
        } else if (fault == u"empty"_s) {
            says = u"文件为空"_s;
        }
        writeFile(target, damaged);
        const auto before = treeSnapshot(work.path());
        const ToolRun run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
        const QString line = u"=> 加载失败！失败原因: "_s + reason + target;
        QVERIFY2(run.out.contains(line), qPrintable(line + u"\n"_s + run.describe()));
        QVERIFY2(run.out.contains(says), qPrintable(says + u"\n"_s + run.describe()));
        QVERIFY2(!run.out.contains(u"无法确定 config.plist 类型"_s), qPrintable(run.describe()));
        QVERIFY(run.err.contains(u"the merge stopped; nothing was written"_s));
        const auto after = treeSnapshot(work.path());
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QCOMPARE(readFile(target), damaged);
    }

    // Folders the merge may not write to. Root writes anywhere, so then the tool runs as nobody.
    // The locks lie in the user's own lock folder, so read-only parents never stop the merge; a
    // configuration folder that takes no file fails the save (1), naming the file: nothing is
    // written.
    void readOnlyFolder_data()
    {
        QTest::addColumn<bool>("lockFolderWritable");
        QTest::newRow("parents read-only too") << false;
        QTest::newRow("configuration folder read-only") << true;
    }
    void readOnlyFolder()
    {
        QFETCH(bool, lockFolderWritable);
        QTemporaryDir work;
        const Boot boot = makeBoot(QDir(work.path()).filePath(u"boot"_s));
        // The tool's own log files go to a home of its own, outside what is compared.
        const QString home = QDir(work.path()).filePath(u"home"_s);
        QVERIFY(QDir().mkpath(home));
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::ExeOther;
        const auto writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(work.path(), readOnly | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(home, readOnly | writable));
        const QString folder = QFileInfo(boot.config).path();
        // The folders' parents: the boot folder and EFI.
        for (const QString &beside : {boot.root, QFileInfo(folder).path()})
            QVERIFY(QFile::setPermissions(beside,
                                          readOnly | (lockFolderWritable ? writable : QFile::WriteOwner)));
        QVERIFY(QFile::setPermissions(folder, readOnly));
        const auto before = treeSnapshot(boot.root);
        const ToolRun run =
            runTool({u"--merge"_s, boot.config, boot.results}, geteuid() == 0 ? u"65534"_s : QString(), home);
        QFile::setPermissions(folder, readOnly | QFile::WriteOwner);
        const auto after = treeSnapshot(boot.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        // The first file the merge could not put in place, named with the cause and what to do.
        QVERIFY2(run.out.contains(u"[ERROR] 无法写入文件 "_s + folder + u'/') &&
                     run.out.contains(u": 没有写入权限, 请确认该目录可以写入 (EFI 分区已挂载为可读写, "
                                      u"且你有写入权限) 后再合并\n"_s),
                 qPrintable(run.describe()));
        QVERIFY2(run.err.contains(u"the merge failed; every file is as it was"_s),
                 qPrintable(run.describe()));
    }

    // A commit whose undo cannot finish either (every rename from the N-th on fails, as on a disk
    // that went read-only) keeps its journal: the merge does not claim that every file is as it
    // was, the tool says it failed part-way, and the next merge puts the folder back and goes
    // through.
    void undoThatCannotFinishIsNotCalledClean()
    {
        QTemporaryDir work;
        const auto run = [](const QStringList &arguments, const FaultInjection::Fault &fault,
                            const QString &countFile = QString()) {
            QProcess process;
            FaultInjection::apply(process, fault, countFile);
            process.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
            ToolRun result;
            if (!process.waitForFinished(120'000)) {
                process.kill();
                process.waitForFinished();
                return result;
            }
            result.exitCode = process.exitCode();
            result.out = QString::fromUtf8(process.readAllStandardOutput());
            result.err = QString::fromUtf8(process.readAllStandardError());
            return result;
        };
        const auto boot = [&work](int n) {
            const Boot made = makeBoot(QDir(work.path()).filePath(u"boot-"_s + QString::number(n)));
            // An older table of the program's that the new one replaces: one more step to undo.
            writeFile(QDir(made.acpi).filePath(u"SSDT-NEW.aml"_s), TestFiles::programTable("older"));
            return made;
        };
        const Boot counted = boot(0);
        const QString countFile = QDir(work.path()).filePath(u"counts"_s);
        const QString folder = QFileInfo(counted.config).path();
        ToolRun first =
            run({u"--merge"_s, counted.config, counted.results}, {folder, u"rename"_s, 0}, countFile);
        QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
        const int renames = FaultInjection::counts(countFile).value(u"rename"_s);
        QVERIFY(renames > 1);
        bool kept = false;
        for (int n = 1; n <= renames && !kept; ++n) {
            const Boot b = boot(n);
            FaultInjection::Fault fault{QFileInfo(b.config).path(), u"rename"_s, n};
            fault.sticky = true;
            const ToolRun failed = run({u"--merge"_s, b.config, b.results}, fault);
            QVERIFY2(failed.exitCode == 1, qPrintable(failed.describe()));
            if (!failed.out.contains(u"下次写入该文件夹时将自动恢复"_s)) {
                QVERIFY2(failed.out.contains(u"与合并前完全相同"_s), qPrintable(failed.describe()));
                continue;
            }
            kept = true;
            QVERIFY2(!failed.out.contains(u"与合并前完全相同"_s), qPrintable(failed.describe()));
            QVERIFY2(failed.err.contains(u"the merge failed part-way"_s), qPrintable(failed.describe()));
            QVERIFY2(!failed.out.contains(u"你需要手动将"_s) && !failed.out.contains(u"合并已完成"_s),
                     qPrintable(failed.describe()));
            const ToolRun again = runTool({u"--merge"_s, b.config, b.results});
            QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
            QCOMPARE(addPaths(b.config), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
            QCOMPARE(readFile(QDir(b.acpi).filePath(u"SSDT-NEW.aml"_s)), QByteArray("new table"));
        }
        QVERIFY2(kept, "no failing rename left the journal");
    }

    // Each write of the merge made to fail for real, as on a nearly full disk: the tool runs under
    // a file-size limit, and one file of each row outgrows it. The merge takes back whatever it had
    // written: the configuration, its folder, ACPI/ and the results are byte for byte as before, no
    // file is left aside, and the failure names the file and says why in words.
    void failedWritesLeaveEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("big"); // what outgrows the limit
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("failing"); // the file named, relative to the work folder ("": none)
        QTest::addColumn<bool>("save");       // the failure is the configuration's save
        QTest::newRow("everything fits") << u"nothing"_s << true << QString() << false;
        QTest::newRow("backup") << u"config"_s << true << u"EFI/OC/config-backup-1.plist"_s << false;
        QTest::newRow("kept copy of the older table")
            << u"own table"_s << true << u"EFI/OC/ACPI-backup-1/SSDT-NEW.aml"_s << false;
        QTest::newRow("new table") << u"new table"_s << true << u"EFI/OC/ACPI/SSDT-NEW.aml"_s << false;
        QTest::newRow("configuration") << u"merged config"_s << true << u"EFI/OC/config.plist"_s << true;
        QTest::newRow("configuration into the results")
            << u"merged config"_s << false << u"out/config.plist"_s << true;
    }

    void failedWritesLeaveEverythingAsItWas()
    {
        QFETCH(QString, big);
        QFETCH(bool, inPlace);
        QFETCH(QString, failing);
        QFETCH(bool, save);
        constexpr qint64 limit = 16 * 1024;
        QTemporaryDir work;
        QTemporaryDir home; // the tool's log files, outside what is compared
        const Boot boot = makeBoot(work.path());
        const QString ownTable = QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s);
        // An older table of the program's of that name, kept aside first (and so taken back too) in
        // most rows.
        writeFile(ownTable,
                  TestFiles::programTable(big == u"own table"_s ? QByteArray(3 * limit, 'o') : "older"));
        if (big == u"config"_s || big == u"merged config"_s) {
            // "config": the backup outgrows the limit; "merged config": the backup fits, the merged
            // configuration (one Add entry more) does not.
            PlistDict root = openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)});
            const qint64 size = big == u"config"_s ? 3 * limit : limit - 20;
            const auto pad = [&](qint64 padding) {
                root.find(u"PlatformInfo"_s)->asDict().insert(u"Notes"_s, QString(padding, u'x'));
                PlistParser().savePlist(boot.config, root);
                return QFileInfo(boot.config).size();
            };
            // One padding character more is one byte more.
            const qint64 rest = pad(1) - 1;
            pad(size - rest);
            QCOMPARE(QFileInfo(boot.config).size(), size);
        } else if (big == u"new table"_s) {
            writeFile(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s), QByteArray(3 * limit, 'n'));
        }
        QStringList arguments{u"--merge"_s, boot.config, boot.results};
        if (!inPlace)
            arguments << u"--no-overwrite-efi"_s;

        const auto before = treeSnapshot(work.path());
        const ToolRun run = runTool(arguments, QString(), home.path(), limit);
        QVERIFY2(!run.out.contains(u"Unknown error"_s), qPrintable(run.describe()));
        if (failing.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QCOMPARE(readFile(ownTable), QByteArray("new table"));
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const auto after = treeSnapshot(work.path());
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        const QString named = u"无法写入文件 "_s + QDir(work.path()).filePath(failing) + u": 磁盘空间不足"_s;
        QVERIFY2(run.out.contains(save ? u"写入文件失败! 失败原因: "_s + named : named),
                 qPrintable(run.describe()));
        const QString untouched = inPlace ? boot.config + u" 和 "_s + boot.acpi + u" 目录中的文件"_s
                                          : QDir(boot.results).filePath(u"config.plist"_s);
        QVERIFY2(run.out.contains(u"=> 已终止合并，未留下任何文件: "_s + untouched + u" 与合并前完全相同"_s),
                 qPrintable(run.describe()));
        QVERIFY(run.out.contains(u"合并失败!"_s));
        QVERIFY(!run.out.contains(u"合并已完成!"_s));
        QVERIFY2(run.err.contains(u"the merge failed; every file is as it was"_s),
                 qPrintable(run.describe()));
    }

    // Two merges into one configuration at once, each with its own results: the second waits for
    // the first, so the configuration holds both, and each has a backup of what it merged into.
    void mergesAtOnceIntoOneConfiguration()
    {
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir work;
            const Boot boot = makeBoot(work.path());
            const QByteArray original = readFile(boot.config);
            const QString second = QDir(work.path()).filePath(u"out2"_s);
            QVERIFY(QDir().mkpath(second));
            PlistParser().savePlist(QDir(second).filePath(u"patches_OC.plist"_s),
                                    openCoreDocument({addEntry(u"SSDT-TWO.aml"_s)}));
            writeFile(QDir(second).filePath(u"SSDT-TWO.aml"_s), "second table");

            QProcess first;
            QProcess other;
            const QString tool = QString::fromUtf8(TABRIMONT_RUN_TOOL);
            first.start(tool, {u"--merge"_s, boot.config, boot.results});
            other.start(tool, {u"--merge"_s, boot.config, second});
            QVERIFY(first.waitForFinished(60'000) && other.waitForFinished(60'000));
            QCOMPARE(first.exitCode(), 0);
            QCOMPARE(other.exitCode(), 0);

            QStringList merged = addPaths(boot.config);
            merged.sort();
            QCOMPARE(merged, (QStringList{u"SSDT-NEW.aml"_s, u"SSDT-OWN.aml"_s, u"SSDT-TWO.aml"_s}));
            const QString folder = QFileInfo(boot.config).absolutePath();
            const QByteArray backup1 = readFile(QDir(folder).filePath(u"config-backup-1.plist"_s));
            const QString backup2 = QDir(folder).filePath(u"config-backup-2.plist"_s);
            QCOMPARE(backup1, original);
            QCOMPARE(addPaths(backup2).size(), 2);
            QCOMPARE(QDir(boot.acpi).entryList(QDir::Files | QDir::Hidden),
                     (QStringList{u"SSDT-NEW.aml"_s, u"SSDT-TWO.aml"_s}));
        }
    }
};

QTEST_GUILESS_MAIN(TestMergeTool)
#include "tst_mergetool.moc"
