#include "support/FileSizeLimit.h"
#include "support/TestInternals.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "core/Log.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace LogMemory;
using namespace TestFiles;

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

const QString machineTables = u"/sys/firmware/acpi/tables"_s;

// The child mode of this executable: "--child dump-and-die OUTPUT_DIR TABLE" dumps into a new
// folder below OUTPUT_DIR through a stand-in dump tool that writes TABLE as the DSDT and then
// kills this process, as a crash or a kill -9 in the middle of a dump does.
int runChild(const QStringList &arguments)
{
    if (arguments.value(0) != u"dump-and-die"_s)
        return 2;
    SSDT ssdt;
    const QString tool = TestInternals::dumpToolPath(*ssdt.dsdt, true);
    QFile::remove(tool);
    QFile script(tool);
    if (!script.open(QIODevice::WriteOnly))
        return 2;
    script.write((u"#!/bin/sh\ncp '"_s + arguments.value(2) + u"' dsdt.dat\nkill -9 "_s +
                  QString::number(QCoreApplication::applicationPid()) + u"\nexit 0\n"_s)
                     .toUtf8());
    script.close();
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ACPIToolManager(ssdt).dumpTables(arguments.value(1));
    return 0; // not reached: the dump tool ends this process
}

} // namespace

// The table dump: this machine's own tables through the packaged acpidump (root only), and the
// renaming and failure paths through a stand-in dump tool that writes what a case needs.
class TestDumpTables : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    QTemporaryDir _work;
    std::unique_ptr<SSDT> _ssdt;
    QString _packagedTool; // the verified acpidump, kept aside while a stand-in is used
    QString _calls;        // the stand-in's argument lines

    QString toolPath() const { return TestInternals::dumpToolPath(*_ssdt->dsdt, true); }

    QString freshFolder(const QString &name)
    {
        const QString folder = QDir(_work.path()).filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    // A dump tool that records its arguments, runs `body` in the target folder and exits `code`.
    void useStandIn(const QString &body, int code = 0)
    {
        QFile::remove(_calls);
        QFile::remove(toolPath());
        const QString script = u"#!/bin/sh\necho \"$*\" >> '"_s + _calls + u"'\n"_s + body + u"\nexit "_s +
                               QString::number(code) + u"\n"_s;
        writeFile(toolPath(), script.toUtf8());
        QVERIFY(QFile::setPermissions(toolPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // A whole table file of that signature holding body, for a stand-in to copy: "cp 'PATH' x.dat".
    QString tableFile(const QByteArray &signature, const QByteArray &body)
    {
        QByteArray bytes = signature.left(4) + QByteArray(32, '\0') + body;
        qToLittleEndian<quint32>(quint32(bytes.size()), bytes.data() + 4);
        bytes[8] = 2;
        quint8 sum = 0;
        for (const char byte : std::as_const(bytes))
            sum = quint8(sum + quint8(byte));
        bytes[9] = char(quint8(0x100 - sum));
        const QString path = QDir(_work.path())
                                 .filePath(u"table-"_s + QString::fromLatin1(signature) + u'-' +
                                           QString::fromLatin1(body.toHex()) + u".bin"_s);
        writeFile(path, bytes);
        return path;
    }
    QString copyOf(const QByteArray &signature, const QByteArray &body, const QString &to)
    {
        return u"cp '"_s + tableFile(signature, body) + u"' "_s + to;
    }

    QStringList calls() const
    {
        const QString text = QString::fromUtf8(readFile(_calls)).trimmed();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        QVERIFY(_work.isValid());
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        _ssdt = std::make_unique<SSDT>();
        QVERIFY2(QFileInfo(toolPath()).isFile(), "the packaged acpidump is not ready");
        _packagedTool = QDir(_work.path()).filePath(u"acpidump.packaged"_s);
        QVERIFY(QFile::copy(toolPath(), _packagedTool));
        _calls = QDir(_work.path()).filePath(u"calls.txt"_s);
    }

    void init()
    {
        QFile::remove(toolPath());
        QVERIFY(QFile::copy(_packagedTool, toolPath()));
        QVERIFY(QFile::setPermissions(toolPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        AcpiConfig config;
        config.outputDirectory = QDir(_work.path()).filePath(u"output"_s);
        _ssdt->config = config;
    }

    // This machine's tables, dumped twice into one folder and loaded: one DSDT, named for loading.
    void dumpOfThisMachine()
    {
        const QString folder = QDir(_work.path()).filePath(u"dump/new"_s);
        QDir(folder).removeRecursively();
        if (geteuid() != 0) {
            // The real tool without root: the error line has to say why it failed.
            const qsizetype mark = logMark();
            QCOMPARE(_ssdt->dumpTables(folder), std::nullopt);
            const QStringList errors = messagesSince(mark).filter(u"[ERROR] 发生错误: "_s);
            QCOMPARE(errors.size(), 1);
            QVERIFY2(!errors.first().startsWith(u"[ERROR] 发生错误: \n(退出代码"_s),
                     qPrintable(errors.first()));
            QSKIP("acpidump needs root to read /sys/firmware/acpi/tables; run the tests as root (CI does)");
        }
        if (!QFileInfo(machineTables + u"/DSDT"_s).isReadable())
            QSKIP("this machine exposes no readable DSDT under /sys/firmware/acpi/tables");

        for (int round = 0; round < 2; ++round) {
            const qsizetype mark = logMark();
            QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
            QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"正在导出 ACPI 表..."_s));
            QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"导出 ACPI 表成功!"_s));
        }
        const QStringList names = entries(folder);
        QCOMPARE(names.filter(QRegularExpression(u"^dsdt\\."_s, QRegularExpression::CaseInsensitiveOption)),
                 QStringList{u"DSDT.aml"_s});
        for (const QString &name : names) {
            QVERIFY2(name.endsWith(u".aml"_s) && name.chopped(4) == name.chopped(4).toUpper(),
                     qPrintable(name));
            QVERIFY2(readFile(QDir(folder).filePath(name)).startsWith(name.left(4).toLatin1()),
                     qPrintable(name));
        }
        QCOMPARE(readFile(QDir(folder).filePath(u"DSDT.aml"_s)), readFile(machineTables + u"/DSDT"_s));

        const std::optional<QString> loaded = _ssdt->loadTables(folder);
        QCOMPARE(loaded, std::optional<QString>(folder));
        QVERIFY(_ssdt->dsdt->getTableWithSignature());
    }

    void renames_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("a dump of tables")
            << QStringList{u"dsdt.dat"_s, u"ssdt1.dat"_s, u"ssdt2.dat"_s, u"apic.aml"_s, u"Facp.AML"_s}
            << QStringList{u"APIC.aml"_s, u"DSDT.aml"_s, u"FACP.aml"_s, u"SSDT1.aml"_s, u"SSDT2.aml"_s};
        // The user's other files in the folder keep their names.
        QTest::newRow("other files stay")
            << QStringList{u"dsdt.dat"_s, u"notes.txt"_s, u"x.dat.bak"_s, u"sub.dat/"_s}
            << QStringList{u"DSDT.aml"_s, u"notes.txt"_s, u"sub.dat"_s, u"x.dat.bak"_s};
        QTest::newRow("already named")
            << QStringList{u"DSDT.aml"_s, u"SSDT1.aml"_s} << QStringList{u"DSDT.aml"_s, u"SSDT1.aml"_s};
    }

    void renames()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        const QString folder = freshFolder(u"renames"_s);
        for (const QString &name : std::as_const(before)) {
            if (name.endsWith(u'/'))
                QVERIFY(QDir(folder).mkdir(name.chopped(1)));
            else
                writeFile(QDir(folder).filePath(name), name.toUtf8());
        }
        useStandIn(QString());

        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
        QCOMPARE(calls(), QStringList{u"-b"_s});
        QCOMPARE(entries(folder), after);
        // Each file keeps its content under the new name.
        QCOMPARE(readFile(QDir(folder).filePath(u"DSDT.aml"_s)), before.first().toUtf8());
        QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"正在更新表名…"_s));
        QVERIFY(!messagesSince(mark).join(u'\n').contains(u"[ERROR]"_s));
    }

    // A second dump into the same folder: its DSDT replaces the first one's.
    void secondDumpReplacesTheFirst()
    {
        const QString folder = freshFolder(u"second"_s);
        writeFile(QDir(folder).filePath(u"DSDT.aml"_s), "first dump");
        writeFile(QDir(folder).filePath(u"SSDT1.aml"_s), "first dump");
        useStandIn(copyOf("DSDT", "second dump", u"dsdt.dat"_s) + u"; "_s +
                   copyOf("SSDT", "second dump", u"ssdt1.dat"_s));
        QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
        QCOMPARE(entries(folder), (QStringList{u"DSDT.aml"_s, u"SSDT1.aml"_s}));
        QCOMPARE(readFile(QDir(folder).filePath(u"DSDT.aml"_s)), readFile(tableFile("DSDT", "second dump")));
        QCOMPARE(readFile(QDir(folder).filePath(u"SSDT1.aml"_s)), readFile(tableFile("SSDT", "second dump")));
    }

    void dsdtDumpedBySignature()
    {
        const QString folder = freshFolder(u"by-signature"_s);
        useStandIn(u"if [ \"$*\" = '-b -n DSDT' ]; then "_s + copyOf("DSDT", "d", u"dsdt.dat"_s) +
                   u"; else "_s + copyOf("SSDT", "s", u"ssdt1.dat"_s) + u"; fi"_s);
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
        QCOMPARE(calls(), (QStringList{u"-b"_s, u"-b -n DSDT"_s}));
        QVERIFY(loggedMessage(mark, u"WARNING"_s, u"=> 未找到 DSDT，正在按签名导出…"_s));
        QCOMPARE(entries(folder), (QStringList{u"DSDT.aml"_s, u"SSDT1.aml"_s}));
    }

    // acpidump says nothing when a write fails (a full disk) and exits 0, leaving tables cut short:
    // the dump fails and names them, with no line of success; the program's dump into a folder of
    // its own leaves no folder to be loaded. Tables the folder held before are not its to judge.
    void dumpCutShortFails()
    {
        const QString base = freshFolder(u"cut-short"_s);
        useStandIn(u"printf 'SSDT\\060\\000\\000\\000' > ssdt1.dat; : > dsdt.dat"_s);
        qsizetype mark = logMark();
        ACPIToolManager manager(*_ssdt);
        QCOMPARE(manager.dumpTables(base), std::nullopt);
        const QStringList errors = messagesSince(mark).filter(u"[ERROR]"_s);
        QCOMPARE(errors.size(), 3);
        QVERIFY2(
            errors.at(0).startsWith(
                u"[ERROR] 导出的 DSDT.aml 不完整: 文件只有 0 字节，不足 ACPI 表头的 36 字节 (磁盘剩余 "_s),
            qPrintable(errors.join(u'\n')));
        QVERIFY2(errors.at(1).startsWith(u"[ERROR] 导出的 SSDT1.aml 不完整: 文件只有 8 字节"_s),
                 qPrintable(errors.join(u'\n')));
        QCOMPARE(errors.at(2), u"[ERROR] 导出 ACPI 表失败: 导出的表不完整"_s);
        QVERIFY(!messagesSince(mark).join(u'\n').contains(u"成功"_s));
        QVERIFY(!messagesSince(mark).join(u'\n').contains(u"ACPI 表已导出到"_s));
        QCOMPARE(entries(base), QStringList());

        const QString folder = freshFolder(u"cut-short-earlier"_s);
        writeFile(QDir(folder).filePath(u"NOTES.aml"_s), "the user's own");
        useStandIn(copyOf("DSDT", "d", u"dsdt.dat"_s));
        mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
        QVERIFY(!messagesSince(mark).join(u'\n').contains(u"[ERROR]"_s));
    }

    // A dump killed half-way leaves no ACPI-Dump-... folder to be taken for a machine: the dump is
    // written aside and put in place whole. What it left aside goes when the output directory is
    // next taken, by the next dump here.
    void killedDumpLeavesNoFolder()
    {
        const QString base = freshFolder(u"killed"_s);
        writeFile(QDir(base).filePath(u"notes.txt"_s), "the user's own");
        const FileSizeLimit::ChildRun child =
            FileSizeLimit::runSelf({u"dump-and-die"_s, base, tableFile("DSDT", "killed")}, qint64(1) << 30);
        QVERIFY2(!child.finished, qPrintable(child.out));
        QCOMPARE(entries(base).filter(u"ACPI-Dump-"_s), QStringList());
        QVERIFY(readFile(QDir(base).filePath(u"notes.txt"_s)) == "the user's own");

        useStandIn(copyOf("DSDT", "whole", u"dsdt.dat"_s));
        const std::optional<QString> dumped = ACPIToolManager(*_ssdt).dumpTables(base);
        QVERIFY(dumped);
        QCOMPARE(entries(base), (QStringList{QFileInfo(*dumped).fileName(), u"notes.txt"_s}));
        QCOMPARE(entries(*dumped), QStringList{u"DSDT.aml"_s});
        QCOMPARE(readFile(QDir(*dumped).filePath(u"DSDT.aml"_s)), readFile(tableFile("DSDT", "whole")));
    }

    void nothingDumped()
    {
        const QString folder = freshFolder(u"nothing"_s);
        writeFile(QDir(folder).filePath(u"notes.txt"_s), "x");
        useStandIn(QString());
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::nullopt);
        QVERIFY(loggedMessage(mark, u"WARNING"_s, u"当前平台提取 ACPI 表为空或不支持导出 ACPI 表！"_s));
        QCOMPARE(calls(), QStringList{u"-b"_s});
    }

    // What acpidump prints without root goes to standard error: the error line must carry it.
    void toolFails_data()
    {
        QTest::addColumn<QString>("dsdtAfterFirst");
        QTest::newRow("first run") << QString();
        QTest::newRow("second run") << u"ssdt1.dat"_s;
    }

    void toolFails()
    {
        QFETCH(QString, dsdtAfterFirst);
        const QString folder = freshFolder(u"fails"_s);
        // Nothing is renamed after a failed run.
        const QString earlier = dsdtAfterFirst.isEmpty() ? u"dsdt.dat"_s : u"ssdt9.dat"_s;
        writeFile(QDir(folder).filePath(earlier), "x");
        const QString failing = u"echo 'Could not get ACPI tables, AE_ACCESS' >&2; echo partial; exit 255"_s;
        if (dsdtAfterFirst.isEmpty())
            useStandIn(failing);
        else
            useStandIn(u"if [ \"$*\" = '-b' ]; then printf s > "_s + dsdtAfterFirst + u"; exit 0; fi; "_s +
                       failing);
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::nullopt);
        QVERIFY(loggedMessage(mark, u"ERROR"_s,
                              u"发生错误: partial\nCould not get ACPI tables, AE_ACCESS\n(退出代码 255)"_s));
        QVERIFY(!loggedMessage(mark, u"DEBUG"_s, u"正在更新表名…"_s));
        QVERIFY(entries(folder).contains(earlier));
        QCOMPARE(calls().size(), dsdtAfterFirst.isEmpty() ? 1 : 2);
    }

    void refusedTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << u"导出目录为空，已终止操作！"_s;
        QTest::newRow("blank") << u"  "_s << u"导出目录为空，已终止操作！"_s;
        QTest::newRow("a file") << u"a-file"_s << u"导出目录不存在或无法创建: "_s;
    }

    // An empty target would be the desktop itself; a file is no folder to dump into.
    void refusedTarget()
    {
        QFETCH(QString, target);
        QFETCH(QString, error);
        QString path = target;
        if (target == u"a-file"_s) {
            path = QDir(_work.path()).filePath(target);
            writeFile(path, "x");
            error += path;
        }
        const QString desktop = QDir::homePath() + u"/Desktop"_s;
        QDir().mkpath(desktop);
        writeFile(desktop + u"/dsdt.dat"_s, "x");
        useStandIn(QString());
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(path), std::nullopt);
        QVERIFY2(loggedMessage(mark, u"ERROR"_s, error), qPrintable(messagesSince(mark).join(u'\n')));
        QCOMPARE(calls(), QStringList());
        QVERIFY(QFileInfo::exists(desktop + u"/dsdt.dat"_s));
    }

    void missingTargetIsCreated()
    {
        const QString folder = QDir(_work.path()).filePath(u"not/yet/there"_s);
        useStandIn(copyOf("DSDT", "d", u"dsdt.dat"_s));
        QCOMPARE(_ssdt->dumpTables(folder), std::optional<QString>(folder));
        QCOMPARE(entries(folder), QStringList{u"DSDT.aml"_s});
    }

    void toolMissing()
    {
        QVERIFY(QFile::remove(toolPath()));
        const QString folder = freshFolder(u"no-tool"_s);
        const qsizetype mark = logMark();
        QCOMPARE(_ssdt->dumpTables(folder), std::nullopt);
        QVERIFY(loggedMessage(mark, u"WARNING"_s, u"acpidump 工具未准备就绪！已终止操作！"_s));
        QCOMPARE(entries(folder), QStringList());
    }
};

FILE_SIZE_LIMIT_TEST_MAIN(TestDumpTables, runChild)
#include "tst_dumptables.moc"
