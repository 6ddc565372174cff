// The odd files users' folders and disks really hold, met by the program as a user meets them
// (the developer tool, which runs the program's own load, actions and merge): a FIFO, a link to
// /dev/zero, a socket, a file larger than any table or configuration, a full temporary folder, a
// configuration with comments. Every run is a child under a time and a memory limit: it must end
// quickly and small, with the file named, and never hang, abort or drop what it cannot write back.
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LimitedRun.h"
#include "support/MergeBoot.h"
#include "support/SpecialFiles.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::treeChanges;
using TestFiles::treeSnapshot;
using TestFiles::writeFile;

// Every run ends well inside this, and within the memory limit of LimitedRun.
constexpr int runMilliseconds = 60000;
// What a run may use at most, also where its address space is not limited (the sanitizer build).
constexpr qint64 peakKilobytesAllowed = 768 * 1024;

QString describe(const LimitedRun::Outcome &run)
{
    return u"finished "_s + (run.finished ? u"yes"_s : u"no"_s) + u", exit "_s +
           QString::number(run.exitCode) + u", "_s + QString::number(run.milliseconds) + u" ms\n"_s +
           run.err + u"\n"_s + run.out.right(4000);
}

LimitedRun::Outcome runTool(const QStringList &arguments, LimitedRun::Limits limits = {})
{
    limits.milliseconds = runMilliseconds;
    return LimitedRun::run(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments, limits);
}

// Ended on its own, small, and not by an abort.
#define QVERIFY_ENDED_WELL(run)                                                                              \
    do {                                                                                                     \
        QVERIFY2((run).finished, qPrintable(describe(run)));                                                 \
        QVERIFY2((run).exitCode >= 0, qPrintable(describe(run)));                                            \
        QVERIFY2(!(run).err.contains(u"terminate called"_s), qPrintable(describe(run)));                     \
        QVERIFY2((run).peakKilobytes < peakKilobytesAllowed,                                                 \
                 qPrintable(QString::number((run).peakKilobytes)));                                          \
    } while (false)

using MergeBoot::addEntry;
using MergeBoot::Boot;
using MergeBoot::makeBoot;
using MergeBoot::openCoreDocument;

} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware; // a DSDT compiled from a fixture
    int _round = 0;

    QString fresh(const QString &name) { return _work.filePath(name + u'-' + QString::number(++_round)); }

    QString tablesWith(const QString &kind, const QString &name)
    {
        const QString folder = fresh(u"tables"_s);
        QDir().mkpath(folder);
        writeFile(QDir(folder).filePath(u"DSDT.aml"_s), readFile(QDir(_firmware).filePath(u"DSDT.aml"_s)));
        SpecialFiles::make(kind, QDir(folder).filePath(name), "SSDT");
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_work.isValid());
        GeneratorKit::useTemporaryToolDir();
        _firmware = _work.filePath(u"firmware"_s);
        QString error;
        QVERIFY2(!GeneratedTableBar::compileAsl(
                      IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s), _firmware, false,
                      u"DSDT.aml"_s, &error)
                      .isEmpty(),
                 qPrintable(error));
    }

    // In a table folder each is named and skipped, as the loader skips what it cannot use; the
    // load and the action go on.
    void specialFilesInATableFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("fifo") << u"fifo"_s << u"不是普通文件，而是命名管道 (FIFO)，不予读取，已跳过"_s;
        QTest::newRow("link to /dev/zero")
            << u"zero"_s << u"是指向 /dev/zero 的链接，不是普通文件，而是字符设备，不予读取，已跳过"_s;
        QTest::newRow("link to a fifo") << u"link to fifo"_s << u"不是普通文件，而是命名管道 (FIFO)"_s;
        QTest::newRow("socket") << u"socket"_s << u"不是普通文件，而是套接字，不予读取，已跳过"_s;
        QTest::newRow("17 MB") << u"sparse"_s << u"文件有 17 MB (17825792 字节)，超过此类文件 16 MB 的上限"_s;
    }

    void specialFilesInATableFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const QString tables = tablesWith(kind, u"SSDT-X.aml"_s);
        const LimitedRun::Outcome run = runTool({tables, fresh(u"out"_s), u"SSDT-QVNE"_s});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"[WARNING] SSDT-X.aml: "_s) && run.out.contains(said),
                 qPrintable(describe(run)));
    }

    // Given as the table to load, or as a folder's only DSDT, it is refused: the load fails.
    void specialFileAsTheDsdt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<QString>("said");
        QTest::newRow("fifo given") << u"fifo"_s << false << u"不是普通文件，而是命名管道 (FIFO)"_s;
        QTest::newRow("link to /dev/zero given") << u"zero"_s << false << u"而是字符设备"_s;
        QTest::newRow("1 TB given") << u"huge"_s << false << u"超过此类文件 16 MB 的上限"_s;
        QTest::newRow("fifo as the folder's DSDT") << u"fifo"_s << true << u"DSDT.aml: 不是普通文件"_s;
        QTest::newRow("link to /dev/zero as the folder's DSDT")
            << u"zero"_s << true << u"DSDT.aml: 是指向 /dev/zero"_s;
    }

    void specialFileAsTheDsdt()
    {
        QFETCH(QString, kind);
        QFETCH(bool, inFolder);
        QFETCH(QString, said);
        const QString folder = fresh(u"dsdt"_s);
        QDir().mkpath(folder);
        const QString dsdt = QDir(folder).filePath(u"DSDT.aml"_s);
        QVERIFY(SpecialFiles::make(kind, dsdt, "DSDT"));
        const LimitedRun::Outcome run = runTool({inFolder ? folder : dsdt, fresh(u"out"_s), u"SSDT-QVNE"_s});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.err.contains(u"did not load"_s), qPrintable(describe(run)));
        QVERIFY2(run.out.contains(said), qPrintable(describe(run)));
    }

    // As a snippet the output folder already holds: never opened, left as it is, and named; the
    // other snippet and the table are written.
    void specialFileAsASnippet_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("snippet");
        QTest::newRow("fifo as patches_OC.plist") << u"fifo"_s << u"patches_OC.plist"_s;
        QTest::newRow("link to /dev/zero as patches_Clover.plist") << u"zero"_s << u"patches_Clover.plist"_s;
        QTest::newRow("1 TB patches_OC.plist") << u"huge"_s << u"patches_OC.plist"_s;
    }

    void specialFileAsASnippet()
    {
        QFETCH(QString, kind);
        QFETCH(QString, snippet);
        const QString out = fresh(u"out"_s);
        QDir().mkpath(out);
        const QString path = QDir(out).filePath(snippet);
        QVERIFY(SpecialFiles::make(kind, path, "<plist>"));
        const QFileInfo before(path);
        const LimitedRun::Outcome run = runTool({_firmware, out, u"SSDT-QVNE"_s});
        QVERIFY_ENDED_WELL(run);
        // The action stopped before any write, naming the snippet: the two never disagree.
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"补丁文件 "_s + path + u" 无法读取: "_s), qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"已停止操作，未写入任何文件"_s), qPrintable(describe(run)));
        const QFileInfo after(path);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.size(), before.size());
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
        const QString other =
            snippet == u"patches_OC.plist"_s ? u"patches_Clover.plist"_s : u"patches_OC.plist"_s;
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(other)));
    }

    // A merge with a configuration or a table of the results that is no plain file, or a
    // configuration larger than any: it stops with the file named and writes nothing.
    void specialFilesInAMerge_data()
    {
        QTest::addColumn<QString>("where"); // "config" or "table"
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("fifo as config.plist") << u"config"_s << u"fifo"_s << u"而是命名管道 (FIFO)"_s;
        QTest::newRow("link to /dev/zero as config.plist") << u"config"_s << u"zero"_s << u"而是字符设备"_s;
        QTest::newRow("1 TB config.plist") << u"config"_s << u"huge"_s << u"超过此类文件 64 MB 的上限"_s;
        QTest::newRow("fifo as a table of the results") << u"table"_s << u"fifo"_s << u"SSDT-NEW.aml"_s;
        QTest::newRow("link to /dev/zero as a table of the results")
            << u"table"_s << u"zero"_s << u"SSDT-NEW.aml"_s;
    }

    void specialFilesInAMerge()
    {
        QFETCH(QString, where);
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const Boot boot = makeBoot(fresh(u"boot"_s));
        const QString target =
            where == u"config"_s ? boot.config : QDir(boot.results).filePath(u"SSDT-NEW.aml"_s);
        QVERIFY(QFile::remove(target));
        QVERIFY(SpecialFiles::make(kind, target, "<plist>"));
        const auto before = treeSnapshot(boot.root);
        const LimitedRun::Outcome run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(said), qPrintable(describe(run)));
        QCOMPARE(treeChanges(before, treeSnapshot(boot.root)), QString());
    }

    // A temporary folder that cannot take the table's copy or iasl's listing of it: an error in
    // words that ends the load, never a damaged DSDT and never an abort; the batch as well.
    void fullTemporaryFolder_data()
    {
        QTest::addColumn<qint64>("room");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("batch");
        // The DSDT is 140 KB, its listing 2 MB.
        for (const bool batch : {false, true}) {
            const QString mode = batch ? u", batch"_s : QString();
            QTest::newRow(qPrintable(u"no room for the table"_s + mode))
                << qint64(64 * 1024) << u"DSDT.aml"_s << batch;
            QTest::newRow(qPrintable(u"no room for the listing"_s + mode))
                << qint64(512 * 1024) << u"DSDT.dsl"_s << batch;
        }
    }

    void fullTemporaryFolder()
    {
        QFETCH(qint64, room);
        QFETCH(QString, file);
        QFETCH(bool, batch);
        const QString tables = fresh(u"t480"_s);
        QDir().mkpath(tables);
        writeFile(QDir(tables).filePath(u"DSDT.aml"_s),
                  readFile(QDir(TestPaths::corpusDir()).filePath(u"thinkpad-t480-kabylaker/DSDT.aml"_s)));
        const QString out = fresh(u"out"_s);
        LimitedRun::Limits limits;
        limits.temporaryFolder = fresh(u"tmp"_s);
        QDir().mkpath(limits.temporaryFolder);
        // A small disk of the run's own where it can be mounted, else a file-size limit: the same
        // failed writes.
        if (LimitedRun::canMountTmpfs())
            limits.tmpfsBytes = room;
        else
            limits.fileBytes = room;
        const QStringList arguments = batch ? QStringList{tables, out, u"--batch"_s, u"SSDT-QVNE"_s}
                                            : QStringList{tables, out, u"SSDT-QVNE"_s};
        const LimitedRun::Outcome run = runTool(arguments, limits);
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"无法写入临时文件 "_s) &&
                     run.out.contains(u'/' + file + u": 磁盘空间不足"_s),
                 qPrintable(describe(run)));
        QVERIFY2(run.err.contains(u"did not load: 无法写入临时文件 "_s), qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(u"处理有问题的 DSDT 文件"_s), qPrintable(describe(run)));
        QVERIFY2(!run.out.contains(u"反编译失败"_s), qPrintable(describe(run)));
        // Nothing of the run is left in the temporary folder.
        QCOMPARE(
            QDir(limits.temporaryFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A temporary folder that cannot be made (TMPDIR names a file): the same, in its words.
    void temporaryFolderThatIsAFile()
    {
        const QString notAFolder = fresh(u"tmp-is-a-file"_s);
        writeFile(notAFolder, "x");
        LimitedRun::Limits limits;
        const LimitedRun::Outcome run = LimitedRun::run(QString::fromUtf8(TABRIMONT_RUN_TOOL),
                                                        {_firmware, fresh(u"out"_s), u"SSDT-QVNE"_s}, limits,
                                                        {{u"TMPDIR"_s, notAFolder}});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"[ERROR] 加载DSDT/ACPI失败: 无法创建临时文件夹 "_s + notAFolder),
                 qPrintable(describe(run)));
    }

    // A user's comments in config.plist are there after the merge, where they stood, and so is
    // the rest of the user's text (entries written on one line stay so); the entry the merge adds
    // goes at the end of Add, before a commented-out entry that closes it.
    void mergeKeepsTheUsersComments()
    {
        const Boot boot = makeBoot(fresh(u"boot"_s));
        PlistParser().savePlist(QDir(boot.results).filePath(u"patches_OC.plist"_s),
                                openCoreDocument({addEntry(u"SSDT-NEW.aml"_s), addEntry(u"SSDT-TWO.aml"_s)}));
        writeFile(QDir(boot.results).filePath(u"SSDT-TWO.aml"_s), "second table");
        const QByteArray config =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- edited by hand -->\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>ACPI</key>\n"
            "  <dict>\n"
            "    <key>Add</key>\n"
            "    <array>\n"
            "      <!-- my own table -->\n"
            "      <dict><key>Comment</key><string>own</string><key>Enabled</key><true/>"
            "<key>Path</key><string>SSDT-OWN.aml</string></dict>\n"
            "      <!-- the old build -->\n"
            "      <dict><key>Comment</key><string>old</string><key>Enabled</key><true/>"
            "<key>Path</key><string>SSDT-NEW.aml</string></dict>\n"
            "      <!-- <dict><key>Path</key><string>SSDT-OFF.aml</string></dict> -->\n"
            "    </array>\n"
            "    <?editor fold=\"yes\"?>\n"
            "    <key>Delete</key><array/>\n"
            "    <key>Patch</key><array/>\n"
            "    <!-- quirks as the guide says -->\n"
            "    <key>Quirks</key><dict><key>NormalizeHeaders</key><false/></dict>\n"
            "  </dict>\n"
            "  <key>PlatformInfo</key><dict><key>Automatic</key><true/></dict>\n"
            "</dict>\n"
            "</plist>\n"
            "<!-- the end -->\n";
        writeFile(boot.config, config);
        const LimitedRun::Outcome run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString merged = TestFiles::readText(boot.config);
        const qsizetype own = merged.indexOf(u"<!-- my own table -->"_s);
        const qsizetype off =
            merged.indexOf(u"<!-- <dict><key>Path</key><string>SSDT-OFF.aml</string></dict> -->"_s);
        const qsizetype old = merged.indexOf(u"<!-- the old build -->"_s);
        const qsizetype kept = merged.indexOf(u"<string>SSDT-NEW.aml</string>"_s);
        const qsizetype added = merged.indexOf(u"<string>SSDT-TWO.aml</string>"_s);
        const qsizetype quirks = merged.indexOf(u"<!-- quirks as the guide says -->"_s);
        QVERIFY2(own >= 0 && old > own && kept > old && added > kept && off > added && quirks > off,
                 qPrintable(merged));
        for (const QByteArray &line : QByteArray(config).split('\n'))
            QVERIFY2(merged.contains(QString::fromUtf8(line)), line.constData());
        QCOMPARE(merged.count(u"<!--"_s), 6);
        QVERIFY(merged.indexOf(u"<key>Quirks</key>"_s) > quirks);
        // Before the document, before a key, after the document: a processing instruction as well.
        const qsizetype edited = merged.indexOf(u"<!-- edited by hand -->"_s);
        const qsizetype fold = merged.indexOf(u"<?editor fold=\"yes\"?>"_s);
        QVERIFY2(edited >= 0 && edited < merged.indexOf(u"<plist"_s), qPrintable(merged));
        QVERIFY2(fold > off && fold < merged.indexOf(u"<key>Delete</key>"_s), qPrintable(merged));
        QVERIFY2(merged.trimmed().endsWith(u"</plist>\n<!-- the end -->"_s), qPrintable(merged));
        // The backup is the file as it was.
        QCOMPARE(readFile(QDir(boot.root).filePath(u"EFI/OC/config-backup-1.plist"_s)), config);
    }

    // What the writer could not give back as it stands stops the merge with the line and column,
    // and nothing is written: the cases users' files were seen to hold, each a whole config.plist.
    void mergeRefusesWhatItCannotWriteBack_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("said");
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        const QByteArray acpi = "<key>ACPI</key><dict><key>Add</key><array/></dict>\n";
        const auto withInside = [&](const QByteArray &inside) {
            return head + "<dict>\n" + acpi + inside + "\n</dict>\n</plist>\n";
        };
        QTest::newRow("mixed content") << withInside("<key>Note</key><string>abc<b>def</b>ghi</string>")
                                       << u"第 5 行, 第 29 列: <string> 中含有元素 <b>（混合内容）"_s;
        QTest::newRow("a value inside true") << withInside("<key>Flag</key><true>no</true>")
                                             << u"第 5 行, 第 30 列: <true> 中含有内容 \"no\""_s;
        QTest::newRow("a comment inside a string")
            << withInside("<key>Note</key><string>abc<!-- mine -->def</string>")
            << u"第 5 行, 第 39 列: <string> 的文本中含有 \"<!-- mine -->\""_s;
        QTest::newRow("a processing instruction inside a key")
            << withInside("<key>Flag<?editor x?></key><true/>")
            << u"第 5 行, 第 21 列: <key> 的文本中含有 \"<?editor x?>\""_s;
        QTest::newRow("text between values")
            << withInside("some words\n<key>Flag</key><true/>")
            << u"第 6 行, 第 1 列: (根字典) 中有不属于任何值的文本 \"some words\""_s;
        QTest::newRow("a second root")
            << head + "<dict>\n" + acpi + "</dict>\n<dict><key>Flag</key><true/></dict>\n</plist>\n"
            << u"第 6 行, 第 6 列: 根字典之后还有 <dict> 元素"_s;
        QTest::newRow("an array around the root")
            << head + "<array>\n<dict>\n" + acpi + "</dict>\n</array>\n</plist>\n"
            << u"第 3 行, 第 7 列: 未找到根字典元素: <plist> 中应为 <dict>，而是 <array>"_s;
        QTest::newRow("a string before the root")
            << head + "<string>mine</string>\n<dict>\n" + acpi + "</dict>\n</plist>\n"
            << u"第 3 行, 第 8 列: 未找到根字典元素: <plist> 中应为 <dict>，而是 <string>"_s;
    }

    void mergeRefusesWhatItCannotWriteBack()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, said);
        const Boot boot = makeBoot(fresh(u"boot"_s));
        writeFile(boot.config, document);
        const auto before = treeSnapshot(boot.root);
        const LimitedRun::Outcome run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(
            run.out.contains(u"=> 加载失败！失败原因: 解析文件内容时出错: "_s + boot.config + u' ' + said),
            qPrintable(describe(run)));
        QCOMPARE(treeChanges(before, treeSnapshot(boot.root)), QString());
    }

    // A snippet the output folder holds with what the writer could not give back: a run leaves it
    // byte for byte, names it with the line and column, and still writes the table and the other
    // snippet.
    void snippetThatCannotBeWrittenBack_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("said");
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        QTest::newRow("mixed content")
            << head + "<dict>\n<key>ACPI</key><dict><key>Add</key><array/></dict>\n"
                      "<key>Note</key><string>a<b>c</b></string>\n</dict>\n</plist>\n"
            << u"第 5 行, 第 27 列: <string> 中含有元素 <b>（混合内容）"_s;
        QTest::newRow("a second root") << head + "<dict/>\n<dict><key>ACPI</key><dict/></dict>\n</plist>\n"
                                       << u"第 4 行, 第 6 列: 根字典之后还有 <dict> 元素"_s;
        QTest::newRow("a value inside false")
            << head + "<dict>\n<key>ACPI</key><dict><key>FixHeaders</key><false>yes</false></dict>\n"
                      "</dict>\n</plist>\n"
            << u"第 4 行, 第 60 列: <false> 中含有内容 \"yes\""_s;
    }

    void snippetThatCannotBeWrittenBack()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, said);
        const QString out = fresh(u"out"_s);
        QDir().mkpath(out);
        const QString path = QDir(out).filePath(u"patches_OC.plist"_s);
        writeFile(path, document);
        const LimitedRun::Outcome run = runTool({_firmware, out, u"SSDT-QVNE"_s});
        QVERIFY_ENDED_WELL(run);
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"补丁文件 "_s + path + u" 无法读取: 解析文件内容时出错: "_s + path + u' ' +
                                  said),
                 qPrintable(describe(run)));
        QCOMPARE(readFile(path), document);
        // Nothing was written: no table that one snippet only would list.
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"SSDT-QVNE.aml"_s)));
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(u"patches_Clover.plist"_s)));
    }
};

QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
