// The developer tool's merge mode: the program's merge of a results folder into a config.plist
// from the command line, with an exit status that tells a merge from a stop and a failure.
#include "support/TestFiles.h"

#include "acpi/PlistParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The tool, as the user running the test or, with asUser, as that user (through setpriv).
ToolRun runTool(const QStringList &arguments, const QString &asUser = QString(),
                const QString &home = QString())
{
    QProcess process;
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
    ToolRun run;
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish: "_s + process.errorString();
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

PlistDict addEntry(const QString &path)
{
    return PlistDict{{u"Comment"_s, path}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

PlistDict openCoreDocument(const PlistArray &add)
{
    return PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, add},
                                           {u"Delete"_s, PlistArray()},
                                           {u"Patch"_s, PlistArray()},
                                           {u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, false}}}}},
                     {u"PlatformInfo"_s, PlistDict{{u"Automatic"_s, true}}}};
}

// An OpenCore boot folder and a results folder named "out" (not "Results": the tool's folder is
// whatever the caller names).
struct Boot {
    QString root;
    QString config;
    QString acpi;
    QString results;
};

Boot makeBoot(const QString &root)
{
    Boot boot{root, QDir(root).filePath(u"EFI/OC/config.plist"_s), QDir(root).filePath(u"EFI/OC/ACPI"_s),
              QDir(root).filePath(u"out"_s)};
    QDir().mkpath(boot.acpi);
    QDir().mkpath(boot.results);
    PlistParser parser;
    parser.savePlist(boot.config, openCoreDocument({addEntry(u"SSDT-OWN.aml"_s)}));
    parser.savePlist(QDir(boot.results).filePath(u"patches_OC.plist"_s),
                     openCoreDocument({addEntry(u"SSDT-NEW.aml"_s)}));
    writeFile(QDir(boot.results).filePath(u"SSDT-NEW.aml"_s), "new table");
    return boot;
}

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
        for (const QString &part : {u"--merge"_s, u"--no-overwrite-efi"_s, u"CONFIG_PLIST RESULTS_DIR"_s,
                                    u"0 merged; 3 the merge stopped and nothing was written; 1 it failed"_s})
            QVERIFY2(run.out.contains(part), qPrintable(part));
    }

    void mergesInPlaceAndIntoTheResults()
    {
        QTemporaryDir work;
        const Boot boot = makeBoot(work.path());
        const QByteArray original = readFile(boot.config);

        ToolRun run = runTool({u"--merge"_s, boot.config, boot.results, u"--no-overwrite-efi"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(readFile(boot.config), original);
        QCOMPARE(addPaths(QDir(boot.results).filePath(u"config.plist"_s)),
                 (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
        QVERIFY(run.out.contains(u"注意: 当前配置未设置为覆盖目标EFI模式!"_s));

        run = runTool({u"--merge"_s, boot.config, boot.results});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(addPaths(boot.config), (QStringList{u"SSDT-OWN.aml"_s, u"SSDT-NEW.aml"_s}));
        QCOMPARE(readFile(QDir(boot.root).filePath(u"EFI/OC/config-backup-1.plist"_s)), original);
        QCOMPARE(readFile(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)), QByteArray("new table"));
        QVERIFY(run.out.contains(u"合并已完成!"_s));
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
        QTest::newRow("table copy fails") << u"copy"_s << 1 << u"合并plist文件失败: 无法写入表文件 "_s;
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
        else if (fault == u"copy"_s)
            QVERIFY(QDir().mkpath(QDir(boot.acpi).filePath(u"SSDT-NEW.aml"_s)));
        else if (fault == u"usage"_s)
            arguments = QStringList{u"--merge"_s, boot.config};
        else if (fault == u"flag alone"_s)
            arguments = QStringList{u"-"_s, boot.results, u"SSDT-QVNE"_s, u"--no-overwrite-efi"_s};
        const auto before = treeSnapshot(work.path());
        const ToolRun run = runTool(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(logged), qPrintable(describe(run)));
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
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        const QString line = u"=> 加载失败！失败原因: "_s + reason + target;
        QVERIFY2(run.out.contains(line), qPrintable(line + u"\n"_s + describe(run)));
        QVERIFY2(run.out.contains(says), qPrintable(says + u"\n"_s + describe(run)));
        QVERIFY2(!run.out.contains(u"无法确定 config.plist 类型"_s), qPrintable(describe(run)));
        QVERIFY(run.err.contains(u"the merge stopped; nothing was written"_s));
        const auto after = treeSnapshot(work.path());
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
        QCOMPARE(readFile(target), damaged);
    }

    // A configuration folder the merge may not write to: the backup fails, nothing is written.
    // Root writes anywhere, so then the tool runs as nobody.
    void readOnlyFolder()
    {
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
        QVERIFY(QFile::setPermissions(folder, readOnly));
        const auto before = treeSnapshot(boot.root);
        const ToolRun run =
            runTool({u"--merge"_s, boot.config, boot.results}, geteuid() == 0 ? u"65534"_s : QString(), home);
        QFile::setPermissions(folder, readOnly | QFile::WriteOwner);
        QVERIFY2(run.exitCode == 3, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"合并plist文件失败: 无法写入备份文件 "_s), qPrintable(describe(run)));
        const auto after = treeSnapshot(boot.root);
        QVERIFY2(after == before, qPrintable(treeChanges(before, after)));
    }
};

QTEST_GUILESS_MAIN(TestMergeTool)
#include "tst_mergetool.moc"
