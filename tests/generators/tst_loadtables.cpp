/*
 * Builds folders of ACPI tables from ASL fixtures or corpus copies, loads them through one shared
 * SSDT, and checks the folder returned, the tables left in the store, the log lines and the files
 * written. The SSDT and a made-up "earlier" store are set up once. Before each test function and
 * data row, init puts that store, a fresh config and an empty log back, so the order of tests does
 * not matter. A typical test fills a folder, takes a log mark, calls load, and reads the messages
 * since the mark. load also watches a private temporary folder and leaves its finding in
 * _leftNothing, which a test must read before its next load.
 */
#include "support/FixtureTables.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"
#include "core/Log.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace LogMemory;
using namespace TestFiles;

// For lines with a part that varies, such as the elapsed time: the text may stand anywhere in the
// message, but the level must match whole, since the tag ends in a bracket and a space. False when
// nothing was logged since the mark.
bool loggedContaining(qsizetype from, const QString &level, const QString &text)
{
    const QStringList messages = messagesSince(from);
    const QString tag = u"["_s + level + u"] "_s;
    return std::any_of(messages.cbegin(), messages.cend(), [&](const QString &message) {
        return message.startsWith(tag) && message.contains(text);
    });
}

// Latin-1 maps each byte to one character, so no byte is lost or merged: "58545848" gives the four
// characters "XTXH".
QString fromHex(const QString &hex)
{
    return QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()));
}

// A record that stands for "what was loaded before", to see what a load leaves in the store.
AcpiTableRecordPtr earlierRecord(const QString &name)
{
    // Only the name and the signature are filled in. That is enough, because the tests look at
    // which keys are in the store, and a load that replaces the store drops this key.
    auto record = std::make_shared<AcpiTableRecord>();
    record->assembledName = name;
    record->signature = u"DSDT"_s;
    return record;
}

// The first field in which two records differ, or "" when they are equal.
QString recordDifference(const AcpiTableRecord &a, const AcpiTableRecord &b)
{
    // All comparisons are made up front, and the first false one in this order gives the name that
    // is returned. A field added to the record takes part in the serial and concurrent comparison
    // only when it gets a row here.
    const std::pair<const char *, bool> fields[] = {
        {"assembledName", a.assembledName == b.assembledName},
        {"disassembledName", a.disassembledName == b.disassembledName},
        {"table", a.table == b.table},
        {"lines", a.lines() == b.lines()},
        {"scopes", a.scopes == b.scopes},
        {"paths", a.paths == b.paths},
        {"raw", a.raw == b.raw},
        {"signature", a.signature == b.signature},
        {"revision", a.revision == b.revision},
        {"oem", a.oem == b.oem},
        {"id", a.id == b.id},
        {"oemRevision", a.oemRevision == b.oemRevision},
        {"length", a.length == b.length},
    };
    for (const auto &[name, same] : fields) {
        if (!same)
            return QString::fromLatin1(name);
    }
    // An empty name is the sign of equality, so callers test isEmpty().
    return {};
}

} // namespace

// SSDT::loadTables over folders and files with the real iasl: validation, the order of loads and
// retries, the pre-patch path, and what the store holds afterwards.
class TestLoadTables : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // Root of all folders the tests make: the inputs, the output directories and the loader's
    // temporary folder. QTemporaryDir removes it with everything in it at the end.
    QTemporaryDir _work;
    // Temporary folder given to the loads alone, so that whatever is found in it after a load was
    // left by that load.
    QString _loaderTemp;
    // One engine serves every test. State that a test changes in it reaches the next one unless
    // init or the test itself puts it back.
    std::unique_ptr<SSDT> _ssdt;
    // A new path for each test, deliberately not created by init: a test can then prove that
    // nothing was written there by checking that it does not exist.
    QString _outputDirectory;
    // The store as it is before every load. A load that gives up early has to bring it back, a
    // successful folder load has to replace it.
    TableStore _earlier;

    // The QVERIFY macros return from this helper only, not from the test that called it. The
    // failure is still recorded, but the caller goes on without the file.
    void compileInto(const QString &area, const QString &fixture, const QString &folder,
                     const QString &fileName)
    {
        // The compiled table is named after the target file without its last suffix, so
        // "SSDT-1.aml" compiles as "SSDT-1".
        const IaslTable table = IaslFixture::compileFile(IaslFixture::fixturePath(area, fixture),
                                                         QFileInfo(fileName).completeBaseName());
        QVERIFY2(table.ok(), qPrintable(table.error));
        QVERIFY(QDir().mkpath(folder));
        writeFile(QDir(folder).filePath(fileName), table.raw);
    }

    // Data rows of one test use the same name, so the folder is emptied first. Otherwise a table
    // written by the previous row would be loaded with this row's files. The path stays the same
    // for the same name, which lets two loads be compared line by line.
    QString freshFolder(const QString &name)
    {
        const QString folder = QDir(_work.path()).filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    // A folder with a DSDT, two SSDTs and an APIC table made from fixtures.
    QString smallMachine(const QString &name)
    {
        const QString folder = freshFolder(name);
        compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        compileInto(u"acpi"_s, u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
        compileInto(u"acpi"_s, u"ssdt_redeclaring_dsdt_method.asl"_s, folder, u"SSDT-2.aml"_s);
        compileInto(u"acpi"_s, u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        return folder;
    }

    // loadTables with the temporary folders of the load kept apart, to see nothing is left there.
    std::optional<QString> load(const QString &path)
    {
        // The variable belongs to the whole process and is inherited by the iasl processes a load
        // starts, so it is switched just around the call and put back before anything else is
        // made.
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", _loaderTemp.toLocal8Bit());
        std::optional<QString> result = _ssdt->loadTables(path);
        qputenv("TMPDIR", oldTemp);
        // Hidden entries are asked for as well, since a leftover whose name starts with a dot
        // would otherwise go unnoticed.
        const QStringList left =
            QDir(_loaderTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!left.isEmpty())
            qWarning("the load left %s in its temporary folder", qPrintable(left.join(u", "_s)));
        // Leftovers give only a warning here. A test fails on them by checking this flag, which
        // describes the latest load alone.
        _leftNothing = left.isEmpty();
        return result;
    }
    bool _leftNothing = false;

    // Compares the keys only. "EARLIER.aml" being the single key shows both that the old store
    // returned and that no table of the failed load stayed in it.
    void expectEarlierTablesBack() { QCOMPARE(_ssdt->dsdt->tables.keys(), _earlier.keys()); }

private slots:
    void initTestCase()
    {
        // Nearly every input is compiled from ASL at run time, so without iasl no test could even
        // build its folder. A failure here makes Qt Test skip all of them.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        QVERIFY(_work.isValid());
        // Set before the SSDT is constructed below, so that its tool finds the temporary folder
        // from the first moment and the user's own tool folder is left alone.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        _loaderTemp = QDir(_work.path()).filePath(u"loader-tmp"_s);
        QVERIFY(QDir().mkpath(_loaderTemp));
        _ssdt = std::make_unique<SSDT>();
        QVERIFY2(!_ssdt->dsdt->tool->iasl().isEmpty(), "the packaged iasl is not ready");
        _earlier.insert(u"EARLIER.aml"_s, earlierRecord(u"EARLIER.aml"_s));
    }

    void init()
    {
        // A mark into the log's capped memory holds only while the memory has room: each test
        // starts with it empty (a corpus machine's load writes thousands of lines).
        Log::clearAll();
        // Static, so the count runs on over tests and data rows: the first gets "output-1", the
        // next "output-2", and no test sees the files of another.
        static int round = 0;
        _outputDirectory = QDir(_work.path()).filePath(u"output-"_s + QString::number(++round));
        AcpiConfig config;
        config.outputDirectory = _outputDirectory;
        // The whole config is replaced, which also takes back options a test switched on and did
        // not reset, for example because it failed halfway.
        _ssdt->config = config;
        _ssdt->dsdt->tables = _earlier;
        // Applied pre-patches are the result of a load and would otherwise be carried from one
        // test into the next, where an empty list is expected.
        _ssdt->appliedPrePatches.clear();
        _ssdt->outputFollowsLoad = true;
    }

    void folderLoadsDsdtThenSsdtsThenOthers()
    {
        // Three files are added that must not load. The two with an .aml name are counted as
        // candidates and explained, giving 6 found, 4 valid and 2 skipped; readme.txt is not
        // counted at all.
        const QString folder = smallMachine(u"machine"_s);
        writeFile(QDir(folder).filePath(u"empty.aml"_s), QByteArray());
        writeFile(QDir(folder).filePath(u"notes.aml"_s), "plain text about this machine, no table at all\n");
        writeFile(QDir(folder).filePath(u"readme.txt"_s), "not even a candidate");

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::optional<QString>(folder));
        QVERIFY(_leftNothing);
        QCOMPARE(_ssdt->dsdt->tables.keys(),
                 (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s, u"APIC.aml"_s}));

        const QStringList messages = messagesSince(mark);
        // The complete log of the load in order, so an extra, missing or moved line fails the
        // test. The collected list puts the DSDT first and then goes by name, which is why APIC
        // stands before the SSDTs here but after them in the store.
        const QStringList expected{
            u"[DEBUG] 正在从目录 "_s + folder + u" 收集有效ACPI表..."_s,
            u"[DEBUG] 共找到 6 个ACPI表, 其中 4 个有效, 跳过 2 个 (empty.aml: 已损坏: 文件只有 0 字节，不足 ACPI 表头的 36 字节; notes.aml: 是文本文件，不是 ACPI 表):"_s,
            u"[DEBUG]    DSDT.aml"_s,
            u"[DEBUG]    APIC.aml"_s,
            u"[DEBUG]    SSDT-1.aml"_s,
            u"[DEBUG]    SSDT-2.aml"_s,
            u"[WARNING] empty.aml 已损坏: 文件只有 0 字节，不足 ACPI 表头的 36 字节，已跳过"_s,
            u"[DEBUG] "_s,
            u"[DEBUG] 正在反编译 DSDT/SSDT，并检查是否需要应用预制补丁…"_s,
            u"[DEBUG] 正在批量反编译 DSDT.aml 和 SSDT.aml 文件..."_s,
            u"[DEBUG] => DSDT.aml 反编译成功！"_s,
            u"[DEBUG] => SSDT-1.aml 反编译成功！"_s,
            // SSDT-2 declares a method of the DSDT again: it fails beside it and loads alone.
            u"[WARNING] => SSDT-2.aml 反编译失败！"_s,
            u"[DEBUG] "_s,
            u"[DEBUG] 正在单独反编译失败的.aml 文件..."_s,
            u"[DEBUG] => SSDT-2.aml 反编译成功！"_s,
            u"[DEBUG] "_s,
            u"[DEBUG] 正在反编译其他.aml文件..."_s,
            u"[DEBUG] =>  APIC.aml 反编译成功！"_s,
            u"[DEBUG] => 无需应用预制补丁!\n"_s,
            u"[DEBUG] 所有有效ACPI表反编译完成!"_s,
        };
        // The elapsed time differs on each run, so its line is taken out before the exact
        // comparison and checked for its form alone.
        QStringList withoutLoaderLines = messages;
        withoutLoaderLines.removeIf([](const QString &m) { return m.startsWith(u"[DEBUG] 总耗时："_s); });
        QCOMPARE(withoutLoaderLines, expected);
        // The message itself ends in a newline. \z matches only at the very end, whereas $ would
        // also match before a final newline and let a second one pass.
        static const QRegularExpression timeLine(u"^\\[DEBUG\\] 总耗时：\\d+\\.\\d\\d 秒\\n\\z"_s);
        QVERIFY2(timeLine.match(messages.last()).hasMatch(), qPrintable(messages.last()));
        QVERIFY(_ssdt->appliedPrePatches.isEmpty());
    }

    // Every corpus machine loads whole; the largest has the most tables to read.
    void corpusMachine_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::newRow("thinkpad-x230-ivybridge") << u"thinkpad-x230-ivybridge"_s;
        QTest::newRow("asus-k3502za-alderlake") << u"asus-k3502za-alderlake"_s;
    }

    // The tables are copied to a folder of their own first, so that the corpus itself is never the
    // folder a load works on.
    void corpusMachine()
    {
        QFETCH(QString, machine);
        const QString folder = freshFolder(u"corpus-"_s + machine);
        const QDir source(TestPaths::machineDir(machine));
        const QStringList names = source.entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        // Guards against an empty or wrong corpus folder, for which the comparisons below would
        // say little.
        QVERIFY(names.contains(u"DSDT.aml"_s));
        for (const QString &name : names)
            QVERIFY(QFile::copy(source.filePath(name), QDir(folder).filePath(name)));

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::optional<QString>(folder));
        QVERIFY(_leftNothing);
        // The store is in load order and the directory listing in name order, so the keys are
        // sorted before the two are compared. Equality means that no table was skipped and none
        // was added.
        QStringList loaded = _ssdt->dsdt->tables.keys();
        loaded.sort();
        QCOMPARE(loaded, names);
        QCOMPARE(_ssdt->dsdt->tables.keys().first(), u"DSDT.aml"_s);
        QVERIFY(!loggedContaining(mark, u"WARNING"_s, u"个非 DSDT 表反编译失败并已跳过"_s));
        // The bytes kept must be those of the file: no pre-patch was applied to the DSDT and
        // nothing was cut off any table.
        for (const AcpiTableRecordPtr &record : _ssdt->dsdt->tables)
            QCOMPARE(record->raw, readFile(QDir(folder).filePath(record->assembledName)));
        // Bare firmware: nothing of it looks injected.
        QVERIFY(_ssdt->injectedTables.isEmpty());
    }

    // Tables a boot loader injected are named at load, each with what gives it away; with
    // withoutInjectedTables the SSDTs among them are not loaded, and the log says which.
    void injectedTables_data()
    {
        // Each row sets the two header fields by which an injected table is recognised, the OEM id
        // and the table id, and whether injected tables are to be left out.
        QTest::addColumn<QString>("oem");
        QTest::addColumn<QString>("tableId");
        QTest::addColumn<bool>("leaveOut");
        QTest::addColumn<QString>("warning"); // "" for a table of the firmware

        const QString program =
            u"SSDT-7.aml (OEM TABRI) 似乎是引导器注入的表: 本程序生成的表, 并非固件原本的表"_s;
        QTest::newRow("this program's") << u"TABRI"_s << u"HPET"_s << false << program;
        QTest::newRow("this program's, left out") << u"TABRI"_s << u"HPET"_s << true << program;
        QTest::newRow("a guide's, left out")
            << u"DRTNIA"_s << u"AWAC"_s << true
            << u"SSDT-7.aml (OEM DRTNIA) 似乎是引导器注入的表: 常见教程的表, 并非固件原本的表"_s;
        // Here the table id alone gives the table away. The same OEM id with another table id, in
        // the next row, counts as firmware.
        QTest::newRow("a prebuilt table's id")
            << u"ALASKA"_s << u"CpuPlug"_s << false
            << u"SSDT-7.aml (表 ID CpuPlug) 似乎是引导器注入的表: 常见教程的预制表, 并非固件原本的表"_s;
        // The option is on in the last two rows to show that it drops only tables that were
        // recognised, not every SSDT of the folder.
        QTest::newRow("the firmware's, with the option") << u"ALASKA"_s << u"CpuSsdt"_s << true << QString();
        // Ids have to match more closely than by resemblance: HACKER merely starts like the "hack"
        // that patchedDsdt has as a guide's id, and the table stays.
        QTest::newRow("an OEM id like a guide's") << u"HACKER"_s << u"SsdtECX"_s << true << QString();
    }

    void injectedTables()
    {
        QFETCH(QString, oem);
        QFETCH(QString, tableId);
        QFETCH(bool, leaveOut);
        QFETCH(QString, warning);
        const QString folder = freshFolder(u"injected"_s);
        compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        const IaslTable injected = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \""_s + oem + u"\", \""_s + tableId +
                u"\", 0x00001000)\n{\n    External (\\_SB.PCI0, DeviceObj)\n"
                u"    Scope (\\_SB.PCI0)\n    {\n        Device (INJ0)\n        {\n"
                u"            Name (_ADR, 0x00990000)\n        }\n    }\n}\n"_s,
            u"SSDT-7"_s);
        QVERIFY2(injected.ok(), qPrintable(injected.error));
        writeFile(QDir(folder).filePath(u"SSDT-7.aml"_s), injected.raw);
        _ssdt->config.withoutInjectedTables = leaveOut;

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::optional<QString>(folder));
        _ssdt->config.withoutInjectedTables = false;
        const bool found = !warning.isEmpty();
        // The table is missing from the store only when it was both recognised and to be left out.
        // With found true and leaveOut false it loads, and with found false it loads whatever the
        // option says.
        QCOMPARE(_ssdt->dsdt->tables.contains(u"SSDT-7.aml"_s), !(found && leaveOut));
        // The filter looks for the word the injection warnings share, so a firmware table must
        // produce none of them in any wording.
        QCOMPARE(messagesSince(mark).filter(u"引导器"_s).isEmpty(), !found);
        if (!found) {
            QVERIFY(_ssdt->injectedTables.isEmpty());
            return;
        }
        QCOMPARE(_ssdt->injectedTables.size(), 1);
        QCOMPARE(_ssdt->injectedTables.constFirst().file, u"SSDT-7.aml"_s);
        QCOMPARE(_ssdt->injectedTables.constFirst().leftOut, leaveOut);
        QVERIFY(loggedMessage(mark, u"WARNING"_s, warning));
        // Exactly one of the two closing lines appears: the count of tables not loaded when they
        // are left out, or the note that the table was loaded as usual.
        QCOMPARE(loggedMessage(mark, u"WARNING"_s, u"=> 已不加载 1 个引导器注入的表: SSDT-7.aml"_s),
                 leaveOut);
        QCOMPARE(loggedContaining(mark, u"WARNING"_s, u"=> 已照常加载 SSDT-7.aml: "_s), !leaveOut);
    }

    // A DSDT a boot loader patched is named too, but it is the set's one DSDT: it stays loaded.
    void patchedDsdt_data()
    {
        // The DSDT is passed as bytes, since one of them cannot be written as ASL: it calls a
        // method that nothing declares.
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("asFile");
        QTest::addColumn<QString>("warning"); // "" for the firmware's

        QString error;
        // Old and new name are both four bytes, so the swap shifts nothing in the compiled table
        // and its length fields still fit. The result is what a boot loader's rename leaves
        // behind: calls to XOSI without a method of that name.
        const QByteArray renamedOsi = IaslFixture::compileWithBytesReplaced(
            IaslFixture::fixturePath(u"generators"_s, u"xosi_windows_versions.asl"_s), "_OSI", "XOSI",
            &error);
        QVERIFY2(!renamedOsi.isEmpty(), qPrintable(error));
        const auto compiled = [](const QString &asl) { return IaslFixture::compileText(asl).raw; };
        // %1 becomes the OEM id and %2 the name of the declared method. With XOSI for %2 the call
        // in OSID is resolved, so only the OEM id can still give the table away: "hack" does, the
        // last row's id does not.
        const QString callsXosi = u"DefinitionBlock (\"\", \"DSDT\", 2, \"%1\", \"FIRMWARE\", 1)\n{\n"
                                  u"    Method (%2, 1, NotSerialized)\n    {\n        Return (One)\n    }\n"
                                  u"    Method (OSID, 0, NotSerialized)\n    {\n"
                                  u"        Return (XOSI (\"Windows 2015\"))\n    }\n}\n"_s;

        const QString renamed =
            u"DSDT.aml (调用了未定义的 XOSI) 似乎已被引导器修改: 引导器的重命名补丁已作用于此表, "
            u"并非固件原本的表"_s;
        QTest::newRow("calls XOSI it does not declare") << renamedOsi << false << renamed;
        QTest::newRow("calls XOSI it does not declare, as a file") << renamedOsi << true << renamed;
        QTest::newRow("a guide's OEM id")
            << compiled(callsXosi.arg(u"hack"_s, u"XOSI"_s)) << false
            << u"DSDT.aml (OEM hack) 似乎已被引导器修改: 常见教程改写的 DSDT, 并非固件原本的表"_s;
        QTest::newRow("declares the XOSI it calls")
            << compiled(callsXosi.arg(u"ALASKA"_s, u"XOSI"_s)) << false << QString();
    }

    void patchedDsdt()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, asFile);
        QFETCH(QString, warning);
        // The tables are compiled while the rows are built, and a failed compile shows up as empty
        // bytes. This stops such a row before it is taken for a load error.
        QVERIFY(!table.isEmpty());
        const QString folder = freshFolder(u"patched-dsdt"_s);
        writeFile(QDir(folder).filePath(u"DSDT.aml"_s), table);
        // Leaving injected tables out is switched on to show that it does not reach the DSDT: the
        // store holds it and leftOut stays false.
        _ssdt->config.withoutInjectedTables = true;

        const qsizetype mark = logMark();
        // A file and its folder must give the same answer, because loading a single DSDT returns
        // the folder that holds it.
        QCOMPARE(load(asFile ? QDir(folder).filePath(u"DSDT.aml"_s) : folder),
                 std::optional<QString>(folder));
        _ssdt->config.withoutInjectedTables = false;
        QCOMPARE(_ssdt->dsdt->tables.keys(), QStringList{u"DSDT.aml"_s});
        if (warning.isEmpty()) {
            QVERIFY(_ssdt->injectedTables.isEmpty());
            QVERIFY(messagesSince(mark).filter(u"引导器"_s).isEmpty());
            return;
        }
        QCOMPARE(_ssdt->injectedTables.size(), 1);
        QVERIFY(_ssdt->injectedTables.constFirst().dsdt);
        QVERIFY(!_ssdt->injectedTables.constFirst().leftOut);
        QVERIFY(loggedMessage(mark, u"WARNING"_s, warning));
        QVERIFY(
            loggedMessage(mark, u"WARNING"_s,
                          u"=> DSDT 不能不加载, 生成的表以它为准: 请改用不经引导器启动时提取的 ACPI 表"_s));
    }

    void singleDsdtFile()
    {
        // The other three tables lie beside the DSDT on purpose. Naming the file loads it alone,
        // and the earlier store is replaced just as by a folder.
        const QString folder = smallMachine(u"single"_s);
        const qsizetype mark = logMark();
        QCOMPARE(load(QDir(folder).filePath(u"DSDT.aml"_s)), std::optional<QString>(folder));
        QCOMPARE(_ssdt->dsdt->tables.keys(), QStringList{u"DSDT.aml"_s});
        QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"正在加载 DSDT.aml..."_s));
        QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"已处理完成!\n"_s));
    }

    // A single file that is no DSDT joins the earlier tables; the load gives nothing.
    void singleFileThatIsNoDsdt()
    {
        // Unlike the other failed loads, this one changes the store: the APIC is added behind the
        // earlier record although the result is empty.
        const QString folder = smallMachine(u"single-apic"_s);
        const qsizetype mark = logMark();
        QCOMPARE(load(QDir(folder).filePath(u"APIC.aml"_s)), std::nullopt);
        QCOMPARE(_ssdt->dsdt->tables.keys(), (QStringList{u"EARLIER.aml"_s, u"APIC.aml"_s}));
        QVERIFY(loggedMessage(mark, u"WARNING"_s, u"无效 DSDT 文件！请重新选择一个有效 DSDT 文件!"_s));
    }

    void folderThatCannotBeLoaded_data()
    {
        QTest::addColumn<QStringList>("files"); // name=fixture, or name= for an empty file, name:text
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("earlierBack");
        // Rows with true are refused before the store is given up, or bring it back. Where valid
        // tables exist but none is a DSDT, the store ends up empty instead, so the earlier tables
        // cannot be used by mistake for the new folder.
        QTest::newRow("two DSDTs")
            << QStringList{u"DSDT.aml=dsdt_with_pci_root.asl"_s, u"DSDT-2.aml=dsdt_with_pci_root.asl"_s,
                           u"SSDT-1.aml=ssdt_extending_pci_root.asl"_s}
            << u"当前检测到多个 DSDT 文件，每次仅允许处理一个.请保留一个 DSDT 文件，其余请移除后再试.\n"_s
            << true;
        QTest::newRow("no DSDT") << QStringList{u"SSDT-1.aml=ssdt_extending_pci_root.asl"_s}
                                 << u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s
                                 << false;
        QTest::newRow("text files only")
            << QStringList{u"DSDT.aml:plain text about this machine, not a table"_s,
                           u"SSDT-1.aml:plain text about this machine, not a table either"_s}
            << u"未找到有效的 .aml 文件!\n"_s << true;
        // Too short to say what it was: damaged, and no DSDT is left.
        QTest::newRow("an empty DSDT file")
            << QStringList{u"DSDT.aml="_s, u"SSDT-1.aml=ssdt_extending_pci_root.asl"_s}
            << u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s << false;
        QTest::newRow("nothing at all") << QStringList{} << u"未找到有效的 .aml 文件!\n"_s << true;
    }

    void folderThatCannotBeLoaded()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, warning);
        QFETCH(bool, earlierBack);
        const QString folder = freshFolder(u"refused"_s);
        // The equals sign is looked for first: "DSDT.aml=x.asl" has it at 8 and splits into a file
        // name and a fixture. A text entry has none, so indexOf gives -1 and the colon splits it.
        // The text of such an entry therefore must not contain an equals sign.
        for (const QString &file : std::as_const(files)) {
            const qsizetype equals = file.indexOf(u'=');
            if (equals > 0) {
                const QString fixture = file.mid(equals + 1);
                // "DSDT.aml=" has nothing after the sign and stands for a file of zero bytes,
                // which is a different case from no file at all.
                if (fixture.isEmpty())
                    writeFile(QDir(folder).filePath(file.left(equals)), QByteArray());
                else
                    compileInto(u"acpi"_s, fixture, folder, file.left(equals));
            } else {
                const qsizetype colon = file.indexOf(u':');
                writeFile(QDir(folder).filePath(file.left(colon)), file.mid(colon + 1).toUtf8());
            }
        }

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::nullopt);
        QVERIFY(loggedMessage(mark, u"WARNING"_s, warning));
        if (earlierBack)
            expectEarlierTablesBack();
        else
            QVERIFY(_ssdt->dsdt->tables.isEmpty());
        // The elapsed time is logged for refused folders too, not only after a load that worked.
        QVERIFY(loggedContaining(mark, u"DEBUG"_s, u"总耗时："_s));
    }

    void twoDsdtsAreListed()
    {
        // Numbers in names are compared by value: DSDT9 is listed before DSDT10, though plain text
        // order would put "1" before "9". The files are written in the opposite order, so the
        // listing cannot be right by accident.
        const QString folder = freshFolder(u"two-dsdts"_s);
        compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, folder, u"DSDT10.aml"_s);
        compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, folder, u"DSDT9.aml"_s);
        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::nullopt);
        const QStringList messages = messagesSince(mark);
        const qsizetype header = messages.indexOf(u"[DEBUG] 多个带有 DSDT 签名的文件已通过验证："_s);
        QVERIFY(header >= 0);
        QCOMPARE(messages.mid(header + 1, 2),
                 (QStringList{u"[DEBUG] => DSDT9.aml"_s, u"[DEBUG] => DSDT10.aml"_s}));
    }

    // A folder without tables of its own is read from its "ACPI" subfolder; the earlier tables do
    // not come back at either level when that fails too.
    void acpiSubfolder_data()
    {
        QTest::addColumn<bool>("subfolderHasTables");
        QTest::newRow("tables in ACPI") << true;
        QTest::newRow("ACPI empty as well") << false;
    }

    void acpiSubfolder()
    {
        QFETCH(bool, subfolderHasTables);
        const QString folder = freshFolder(u"efi"_s);
        // A file that is no table, as such a folder holds in practice: the subfolder is tried when
        // there are no tables, not only when the folder is empty.
        writeFile(QDir(folder).filePath(u"config.plist"_s), "<plist/>");
        const QString acpi = QDir(folder).filePath(u"ACPI"_s);
        QVERIFY(QDir().mkpath(acpi));
        if (subfolderHasTables)
            compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, acpi, u"DSDT.aml"_s);

        const qsizetype mark = logMark();
        const std::optional<QString> result = load(folder);
        // The search of the subfolder is announced in both rows, which proves that it was really
        // entered even where it has nothing to offer.
        QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"正在从目录 "_s + acpi + u" 收集有效ACPI表..."_s));
        const QStringList messages = messagesSince(mark);
        // One time line: the level that handed over to the subfolder logs none.
        QCOMPARE(messages.filter(u"总耗时："_s).size(), 1);
        if (subfolderHasTables) {
            // The folder returned is the one the tables came from, not the one that was passed in.
            QCOMPARE(result, std::optional<QString>(acpi));
            QCOMPARE(_ssdt->dsdt->tables.keys(), QStringList{u"DSDT.aml"_s});
        } else {
            QCOMPARE(result, std::nullopt);
            QVERIFY(_ssdt->dsdt->tables.isEmpty());
        }
    }

    void pathThatDoesNotExist()
    {
        // A path that leads nowhere is reported at DEBUG level and leaves the store as it was.
        const qsizetype mark = logMark();
        QCOMPARE(load(QDir(_work.path()).filePath(u"no-such-folder"_s)), std::nullopt);
        QVERIFY(loggedMessage(mark, u"DEBUG"_s, u"传入的文件或文件夹不存在!\n"_s));
        expectEarlierTablesBack();
    }

    void emptyPathDoesNothing()
    {
        // An empty path is not treated as a missing folder: it ends the load without a single
        // message, not even the elapsed time.
        const qsizetype mark = logMark();
        QCOMPARE(load(QString()), std::nullopt);
        QCOMPARE(messagesSince(mark), QStringList());
        expectEarlierTablesBack();
    }

    // A DSDT that decompiles only after two pre-patches, beside an SSDT and a data table.
    // Decompiling the tables at once changes nothing but the time: the store, the applied
    // pre-patches and every log line are those of a load that decompiles one table after the
    // other. The fixture rows take the retry of an SSDT alone and the pre-patch path.
    void concurrentLoadEqualsSerial_data()
    {
        // The "@" marks a set built by the test itself, which keeps it apart from a corpus folder
        // of the same name.
        QTest::addColumn<QString>("machine"); // a corpus machine, or one of the fixture sets
        QTest::newRow("SSDT retried alone") << u"@retry"_s;
        QTest::newRow("DSDT pre-patched") << u"@prepatch"_s;
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void concurrentLoadEqualsSerial()
    {
        QFETCH(QString, machine);
        QString source;
        if (machine == u"@retry"_s) {
            source = smallMachine(u"source"_s);
        } else if (machine == u"@prepatch"_s) {
            source = freshFolder(u"source"_s);
            QString error;
            // The source declares objects twice, which iasl treats as an error, so the compile has
            // to be forced to get the bytes of such a firmware.
            const QByteArray firmware = IaslFixture::compileForced(
                IaslFixture::fixturePath(u"generators"_s,
                                         u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
                &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            writeFile(QDir(source).filePath(u"DSDT.aml"_s), firmware);
            compileInto(u"acpi"_s, u"ssdt_extending_pci_root.asl"_s, source, u"SSDT-1.aml"_s);
            compileInto(u"acpi"_s, u"ssdt_redeclaring_dsdt_method.asl"_s, source, u"SSDT-2.aml"_s);
            compileInto(u"acpi"_s, u"data_table_apic.asl"_s, source, u"APIC.aml"_s);
        } else {
            source = TestPaths::machineDir(machine);
        }
        // Taken once for both loads, so that the serial and the concurrent load get the same files
        // in the same order.
        const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
        QVERIFY(names.contains(u"DSDT.aml"_s));

        // Everything a load leaves behind is kept here, because the second load works on the same
        // SSDT and overwrites it.
        struct Loaded {
            std::optional<QString> result;
            TableStore tables;
            QList<PrePatch> applied;
            QStringList messages;
        };
        // Both loads read the same folder path, so that the paths in their lines are equal.
        const auto loadWith = [&](int threads, Loaded &loaded) {
            // The result goes out through the reference because QVERIFY and QCOMPARE leave a
            // function with a bare return, which a lambda returning a value could not compile. The
            // folder is rebuilt for each load, so the first one cannot hand files to the second.
            const QString folder = freshFolder(u"loaded"_s);
            for (const QString &name : names)
                QVERIFY(QFile::copy(QDir(source).filePath(name), QDir(folder).filePath(name)));
            _ssdt->dsdt->tables = _earlier;
            _ssdt->appliedPrePatches.clear();
            _ssdt->dsdt->decompileThreads = threads;
            const LogLines lines;
            loaded.result = load(folder);
            _ssdt->dsdt->decompileThreads = 0;
            QVERIFY(_leftNothing);
            QCOMPARE(loaded.result, std::optional<QString>(folder));
            loaded.tables = _ssdt->dsdt->tables;
            loaded.applied = _ssdt->appliedPrePatches;
            loaded.messages = lines.messages();
            // These messages carry the level without brackets, unlike those of messagesSince, so
            // the prefix to filter is written differently here.
            loaded.messages.removeIf([](const QString &m) { return m.startsWith(u"DEBUG 总耗时："_s); });
        };
        Loaded serial;
        loadWith(1, serial);
        // A failed check inside the lambda ends only the lambda. Without this test the comparison
        // would go on with a half-filled result and bury the first failure under others.
        if (QTest::currentTestFailed())
            return;
        Loaded concurrent;
        loadWith(0, concurrent);
        if (QTest::currentTestFailed())
            return;

        // The order of the keys is compared too: a table that finishes early on its own thread
        // must not move ahead in the store. Equal keys also mean that value(name) below finds a
        // record in both stores before it is dereferenced.
        QCOMPARE(concurrent.tables.keys(), serial.tables.keys());
        for (const QString &name : serial.tables.keys()) {
            const QString difference =
                recordDifference(*concurrent.tables.value(name), *serial.tables.value(name));
            QVERIFY2(difference.isEmpty(), qPrintable(name + u": "_s + difference));
        }
        QCOMPARE(concurrent.applied, serial.applied);
        QCOMPARE(concurrent.messages, serial.messages);
        // Two loads that both missed the intended path would also be equal. These checks make sure
        // that the pre-patch row did patch and the retry row did fail in the batch first.
        if (machine == u"@prepatch"_s)
            QVERIFY(!serial.applied.isEmpty());
        if (machine == u"@retry"_s)
            QVERIFY(serial.messages.contains(u"WARNING => SSDT-2.aml 反编译失败！"_s));
    }

    void dsdtThatNeedsPrePatches_data()
    {
        // singleFile passes the DSDT itself instead of its folder. outputFollowsLoad decides
        // whether results go below the loaded folder or to the configured output directory.
        QTest::addColumn<bool>("singleFile");
        QTest::addColumn<bool>("outputFollowsLoad");
        QTest::newRow("folder") << false << true;
        QTest::newRow("single file") << true << true;
        QTest::newRow("folder, output kept by the caller") << false << false;
    }

    void dsdtThatNeedsPrePatches()
    {
        QFETCH(bool, singleFile);
        QFETCH(bool, outputFollowsLoad);
        _ssdt->outputFollowsLoad = outputFollowsLoad;
        const QString folder = freshFolder(u"prepatch"_s);
        QString error;
        const QByteArray firmware = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        writeFile(QDir(folder).filePath(u"DSDT.aml"_s), firmware);
        // For a single file no neighbours are written, as they would not be loaded.
        if (!singleFile) {
            compileInto(u"acpi"_s, u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
            compileInto(u"acpi"_s, u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        }
        // The patched copy goes to the Results folder the actions of this load write to (the loaded
        // folder's, or the caller's own), beside an earlier one; the other one is never made.
        const QString loadedResults = QDir(folder).filePath(u"Results"_s);
        const QString callersResults = QDir(_outputDirectory).filePath(u"Results"_s);
        const QString results = outputFollowsLoad ? loadedResults : callersResults;
        const QString elsewhere = outputFollowsLoad ? _outputDirectory : loadedResults;
        // The earlier copy takes the name DSDT-Patched.aml, so the new one must become
        // DSDT-Patched-1.aml and leave the old bytes alone. Both are checked further down.
        QVERIFY(QDir().mkpath(results));
        writeFile(QDir(results).filePath(u"DSDT-Patched.aml"_s), "an earlier copy");

        const qsizetype mark = logMark();
        const std::optional<QString> result =
            load(singleFile ? QDir(folder).filePath(u"DSDT.aml"_s) : folder);
        QCOMPARE(result, std::optional<QString>(folder));
        QVERIFY(_leftNothing);

        // GPP6's pre-patch alone is not enough; GPP1's then makes it decompile.
        const QList<PrePatch> &builtIn = _ssdt->prePatches;
        // Positions 2 and 3 of the built-in list are the pre-patches for GPP6 and GPP1. Inserting
        // or moving an entry there shifts these numbers and the ones used for the plist below.
        QCOMPARE(_ssdt->appliedPrePatches, (QList<PrePatch>{builtIn.at(2), builtIn.at(3)}));
        // The expected bytes are worked out independently from the firmware: each find pattern
        // must occur exactly once, as a second match would leave open which one was meant, and is
        // replaced in place. The record must then equal this byte for byte, so nothing but the two
        // patches may have changed.
        QByteArray patched = firmware;
        for (const PrePatch &prePatch : _ssdt->appliedPrePatches) {
            const QByteArray find = QByteArray::fromHex(prePatch.find.toLatin1());
            QCOMPARE(patched.count(find), 1);
            patched.replace(patched.indexOf(find), find.size(),
                            QByteArray::fromHex(prePatch.replace.toLatin1()));
        }
        const AcpiTableRecordPtr dsdt = _ssdt->dsdt->getTableWithSignature();
        QVERIFY(dsdt);
        QCOMPARE(dsdt->assembledName, u"DSDT.aml"_s);
        QCOMPARE(dsdt->raw, patched);
        QVERIFY(std::any_of(dsdt->paths.cbegin(), dsdt->paths.cend(),
                            [](const NamespaceEntry &e) { return e.path == u"\\_SB.PCI0.GPP1.XTXH"_s; }));
        QCOMPARE(readFile(QDir(results).filePath(u"DSDT-Patched-1.aml"_s)), patched);
        QCOMPARE(readFile(QDir(results).filePath(u"DSDT-Patched.aml"_s)), QByteArray("an earlier copy"));
        // In the folder case APIC stands before SSDT-1, the reverse of an ordinary load, because
        // the SSDT succeeds only once the patched DSDT is there.
        if (singleFile) {
            QCOMPARE(_ssdt->dsdt->tables.keys(), QStringList{u"DSDT.aml"_s});
        } else {
            // The SSDT needed the patched DSDT as its external namespace.
            QCOMPARE(_ssdt->dsdt->tables.keys(),
                     (QStringList{u"DSDT.aml"_s, u"APIC.aml"_s, u"SSDT-1.aml"_s}));
        }

        // Both renames reach the snippets the user will merge from these results, and nothing is
        // written anywhere else.
        QVERIFY(!QFileInfo::exists(elsewhere));
        // Following the loaded folder affects where this load writes, but the user's configured
        // directory itself must stay unchanged in the config.
        QCOMPARE(_ssdt->config.outputDirectory, std::optional<QString>(_outputDirectory));
        // Both boot loader formats get the two renames that were applied, and no entry for a
        // pre-patch that was not.
        for (const QString &snippet : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s}) {
            const QString text = QString::fromUtf8(readFile(QDir(results).filePath(snippet)));
            QVERIFY2(text.contains(u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s), qPrintable(snippet));
            QVERIFY2(text.contains(u"GPP1.PTXH to XTXH to fix MSI's Mistake"_s), qPrintable(snippet));
            QVERIFY2(!text.contains(u"Gigabyte"_s), qPrintable(snippet));
        }
        // The snippet is parsed again rather than searched as text, which shows that it is a
        // well-formed plist, that Find and Replace are stored as data, and that the entries stand
        // in the order of application.
        const PlistParseResult openCore =
            PlistParser().loadPlist(QDir(results).filePath(u"patches_OC.plist"_s));
        QCOMPARE(openCore.status, PlistParseStatus::success);
        const PlistArray patches = openCore.map.value(u"ACPI"_s).toDict().value(u"Patch"_s).toArray();
        QCOMPARE(patches.size(), 2);
        QCOMPARE(patches.at(0).toDict().value(u"Find"_s).toData(),
                 QByteArray::fromHex(builtIn.at(2).find.toLatin1()));
        QCOMPARE(patches.at(1).toDict().value(u"Replace"_s).toData(),
                 QByteArray::fromHex(builtIn.at(3).replace.toLatin1()));

        const QStringList messages = messagesSince(mark);
        // The GPP7 entry is named in the log because it was tried, yet only two pre-patches are
        // reported as located: trying one that does not match changes nothing.
        QVERIFY(messages.contains(u"[DEBUG] 处理有问题的 DSDT 文件 ..."_s));
        QVERIFY(messages.contains(u"[DEBUG]  => GPP7 duplicate _PRW methods"_s));
        QCOMPARE(messages.filter(u"=> 已定位, 正在应用…"_s).size(), 2);
        QVERIFY(messages.contains(u"[DEBUG] => 先前问题DSDT文件反编译成功!"_s));
        QVERIFY(messages.contains(
            u"[DEBUG] => 补丁已应用到修改后的文件，文件保存在 Results 文件夹中：\n   DSDT-Patched-1.aml"_s));
        QVERIFY(messages.contains(u"[DEBUG] 所有有效ACPI表反编译完成!"_s));
        // The checksum of the bytes the pre-patches changed says nothing about the firmware.
        QVERIFY(!loggedContaining(mark, u"WARNING"_s, u"校验和"_s));
        // Eight hex digits are four bytes, the length of one ACPI name. The replacement starts
        // with the new name XTXH, which ties this entry to the path checked above.
        QCOMPARE(fromHex(builtIn.at(3).replace.mid(0, 8)), u"XTXH"_s);
    }

    // No pre-patch matches: the DSDT is named as the failure and the earlier tables come back.
    void dsdtThatNoPrePatchFixes()
    {
        const QString folder = freshFolder(u"no-prepatch"_s);
        QString error;
        const QByteArray firmware = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_object_without_prepatch.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        writeFile(QDir(folder).filePath(u"DSDT.aml"_s), firmware);
        compileInto(u"acpi"_s, u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
        // A pre-patch is entered as if the earlier tables had needed it. With an empty list the
        // test could not tell a list that was restored from one that was merely cleared.
        _ssdt->appliedPrePatches = {_ssdt->prePatches.first()};

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::nullopt);
        QVERIFY(_leftNothing);
        QVERIFY(loggedMessage(mark, u"ERROR"_s, u"DSDT.aml 反编译失败!\n"_s));
        // No pattern was found in the table, so the failure comes from having no fitting pre-patch
        // and not from one that was applied in vain.
        QVERIFY(!loggedContaining(mark, u"DEBUG"_s, u"已定位"_s));
        expectEarlierTablesBack();
        // The earlier tables come back with the renames they were loaded with.
        QCOMPARE(_ssdt->appliedPrePatches, QList<PrePatch>{_ssdt->prePatches.first()});
        // Nothing registered: no folder made for it, here or in the output directory.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(u"Results"_s)));
        QVERIFY(!QFileInfo::exists(_outputDirectory));
    }

    // The header of every table is read before iasl sees it. A table the file does not hold whole
    // is named as damaged with both sizes and never decompiled: a damaged DSDT fails the load, in
    // a folder as alone, with no pre-patch tried on it; a damaged SSDT is skipped, and the summary
    // names it. A checksum that does not match and bytes after the table are warnings naming the
    // table, which then loads (without those bytes: iasl reads them as further tables and loops on
    // these zeros without end).
    void damagedTableHeaders_data()
    {
        QTest::addColumn<QString>("table");
        // The part before the colon is the kind of damage and the part after it the amount in
        // bytes; checksum needs no amount.
        QTest::addColumn<QString>("damage"); // cut:N or cut:half, longer:N (length field), checksum, extra:N
        QTest::addColumn<bool>("singleFile");
        QTest::addColumn<bool>("damaged"); // else a warning and the table loads
        // %1 the file's size, %2 its length field, %3 their difference, %4 the stored checksum,
        // %5 the right one.
        QTest::addColumn<QString>("text");
        // These texts are shared by the rows and filled in by the test. For a damaged table they
        // are the reason alone, while the warning rows put the file name in front.
        const QString below = u"文件只有 %1 字节，不足 ACPI 表头的 36 字节"_s;
        const QString shorter = u"表头记录的长度为 %2 字节，但文件只有 %1 字节 (缺少 %3 字节)，文件不完整"_s;
        const QString checksum = u"的校验和不正确: 表头中为 %4，按内容应为 %5；iasl 仍可读取，继续加载"_s;
        const QString extra =
            u"的文件有 %1 字节，比表头记录的长度 %2 字节 多出 %3 字节；多出的字节不属于该表，只读取前 %2 字节"_s;
        QTest::newRow("DSDT cut below its header") << u"DSDT.aml"_s << u"cut:20"_s << false << true << below;
        QTest::newRow("DSDT cut to half") << u"DSDT.aml"_s << u"cut:half"_s << false << true << shorter;
        QTest::newRow("DSDT 4 KB longer than its file")
            << u"DSDT.aml"_s << u"longer:4096"_s << false << true << shorter;
        QTest::newRow("DSDT cut to half, alone") << u"DSDT.aml"_s << u"cut:half"_s << true << true << shorter;
        // 35 bytes is the largest size still below the 36 of a header, so this row holds the
        // boundary.
        QTest::newRow("DSDT cut below its header, alone")
            << u"DSDT.aml"_s << u"cut:35"_s << true << true << below;
        // Its signature is all that is left: text, but still a table cut short.
        QTest::newRow("DSDT cut to its signature") << u"DSDT.aml"_s << u"cut:4"_s << false << true << below;
        QTest::newRow("DSDT cut to its signature, alone")
            << u"DSDT.aml"_s << u"cut:4"_s << true << true << below;
        QTest::newRow("SSDT cut to its signature") << u"SSDT-1.aml"_s << u"cut:4"_s << false << true << below;
        QTest::newRow("SSDT cut to half") << u"SSDT-1.aml"_s << u"cut:half"_s << false << true << shorter;
        QTest::newRow("APIC 4 KB longer than its file")
            << u"APIC.aml"_s << u"longer:4096"_s << false << true << shorter;
        QTest::newRow("DSDT with a wrong checksum")
            << u"DSDT.aml"_s << u"checksum"_s << false << false << u"DSDT.aml "_s + checksum;
        QTest::newRow("DSDT with a wrong checksum, alone")
            << u"DSDT.aml"_s << u"checksum"_s << true << false << u"DSDT.aml "_s + checksum;
        QTest::newRow("SSDT with a wrong checksum")
            << u"SSDT-1.aml"_s << u"checksum"_s << false << false << u"SSDT-1.aml "_s + checksum;
        QTest::newRow("DSDT with zeros after it")
            << u"DSDT.aml"_s << u"extra:100"_s << false << false << u"DSDT.aml "_s + extra;
        QTest::newRow("DSDT with zeros after it, alone")
            << u"DSDT.aml"_s << u"extra:100"_s << true << false << u"DSDT.aml "_s + extra;
        QTest::newRow("APIC with zeros after it")
            << u"APIC.aml"_s << u"extra:100"_s << false << false << u"APIC.aml "_s + extra;
    }

    void damagedTableHeaders()
    {
        QFETCH(QString, table);
        QFETCH(QString, damage);
        QFETCH(bool, singleFile);
        QFETCH(bool, damaged);
        QFETCH(QString, text);
        const QString folder = smallMachine(u"damaged"_s);
        const QString file = QDir(folder).filePath(table);
        const QByteArray original = readFile(file);
        QByteArray bytes = original;
        // "cut:half" and "checksum" have no number and give 0 here, which is why "cut:half" must
        // be compared before the general "cut:" branch: that one would cut the table down to
        // nothing.
        const int amount = damage.section(u':', 1).toInt();
        // Offsets in the ACPI header: the length is a little-endian 32-bit number at byte 4, the
        // checksum the single byte 9. Adding one to the checksum always makes it wrong, and the
        // cast lets 0xFF wrap to 0x00. "longer" changes the length field but not the file.
        if (damage == u"cut:half"_s)
            bytes = bytes.left(bytes.size() / 2);
        else if (damage.startsWith(u"cut:"_s))
            bytes = bytes.left(amount);
        else if (damage.startsWith(u"longer:"_s))
            qToLittleEndian<quint32>(quint32(bytes.size() + amount), bytes.data() + 4);
        else if (damage == u"checksum"_s)
            bytes[9] = char(quint8(bytes.at(9)) + 1);
        else if (damage.startsWith(u"extra:"_s))
            bytes += QByteArray(amount, '\0');
        writeFile(file, bytes);
        const qint64 size = bytes.size();
        // A table cut to its four signature bytes has no length field to read. The 0 used instead
        // never shows, since the text for such a table mentions only the file's size.
        const qint64 length = size >= 8 ? qFromLittleEndian<quint32>(bytes.constData() + 4) : 0;
        // A char may be negative, so the value is narrowed to an unsigned byte first: -1 becomes
        // 0xFF, and 5 is padded to 0x05. Only the digits are put in upper case, not the "x".
        const auto hex = [](int value) {
            return u"0x"_s + QString::number(quint8(value), 16).toUpper().rightJustified(2, u'0');
        };
        // The difference is positive either way: a table of 200 bytes cut to 100 misses 100, and
        // one with 100 zeros after it has 100 too many. The stored checksum is read only when the
        // file reaches byte 9.
        const QStringList values{QString::number(size), QString::number(length),
                                 QString::number(std::abs(length - size)),
                                 size > 9 ? hex(bytes.at(9)) : QString(), hex(original.at(9))};
        // Replacing one placeholder after another works because no value contains a percent sign
        // that a later round could take for a placeholder.
        for (qsizetype i = 0; i < values.size(); ++i)
            text.replace(u'%' + QString::number(i + 1), values.at(i));

        // The counter runs on for the life of the engine, so the test compares it with its value
        // before the load and not with zero.
        const int iaslRuns = _ssdt->dsdt->iaslRuns;
        const qsizetype mark = logMark();
        const std::optional<QString> result = load(singleFile ? file : folder);
        QVERIFY(_leftNothing);
        const QStringList messages = messagesSince(mark);
        const QString all = messages.join(u'\n');
        // Damage to the DSDT ends the load, while damage to another table costs only that table,
        // so the two have separate expectations, down to ERROR against WARNING.
        const bool dsdtDamaged = damaged && table == u"DSDT.aml"_s;
        if (dsdtDamaged) {
            QCOMPARE(result, std::nullopt);
            QVERIFY2(messages.contains(u"[ERROR] "_s + table + u" 已损坏: "_s + text), qPrintable(all));
            expectEarlierTablesBack();
            // Not one iasl run: neither the damaged DSDT nor, without it, the others.
            QCOMPARE(_ssdt->dsdt->iaslRuns, iaslRuns);
            QVERIFY2(!all.contains(u"处理有问题的 DSDT 文件"_s) && !all.contains(u"duplicate"_s) &&
                         !all.contains(u"反编译失败"_s),
                     qPrintable(all));
        } else {
            QCOMPARE(result, std::optional<QString>(folder));
            const QString line = damaged ? u"[WARNING] "_s + table + u" 已损坏: "_s + text + u"，已跳过"_s
                                         : u"[WARNING] "_s + text;
            // Exactly once: the table is looked at more than one time on its way through a load,
            // and the user should not read the same warning twice.
            QCOMPARE(messages.count(line), 1);
            QCOMPARE(_ssdt->dsdt->tables.contains(table), !damaged);
            QVERIFY(!_ssdt->dsdt->tables.contains(u"EARLIER.aml"_s));
            if (!damaged) {
                // The table as its header gives it, hex tail and all.
                const AcpiTableRecordPtr record = _ssdt->dsdt->tables.value(table);
                // A wrong checksum is kept as it was read and not corrected in the record. Bytes
                // after the table are dropped, so there the record equals the file from before the
                // zeros were added.
                QCOMPARE(record->raw, damage == u"checksum"_s ? bytes : original);
                QCOMPARE(record->length, original.size());
            }
            QVERIFY2(!all.contains(table + u" 反编译失败"_s), qPrintable(all));
        }
        // The summary belongs to folder loads. A damaged table still counts among the 4 found,
        // which leaves 3 valid and 1 skipped; a table with a mere warning counts as valid.
        if (!singleFile) {
            const QString summary = damaged ? u"[DEBUG] 共找到 4 个ACPI表, 其中 3 个有效, 跳过 1 个 ("_s +
                                                  table + u": 已损坏: "_s + text + u"):"_s
                                            : u"[DEBUG] 共找到 4 个ACPI表, 其中 4 个有效:"_s;
            QVERIFY2(messages.contains(summary), qPrintable(all));
        }
    }

    // Every file of the folder that is not taken is named in the summary with the reason; a file
    // shorter than a table's header is a damaged table, also named in a warning. A signature's
    // bytes that are no text are shown as \xNN, never raw in the log line.
    void summaryNamesWhatItSkips()
    {
        const QString folder = freshFolder(u"skipped"_s);
        compileInto(u"acpi"_s, u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        // A real DSDT with another signature: it is long enough and clearly no text, so the
        // signature is the only reason left to skip it.
        QByteArray hpet = readFile(QDir(folder).filePath(u"DSDT.aml"_s));
        hpet.replace(0, 4, "HPET");
        writeFile(QDir(folder).filePath(u"HPET.aml"_s), hpet);
        QByteArray odd = hpet;
        // The size is given because the literal starts with a zero byte, at which a plain C string
        // would already end. The fourth byte is the letter Z, which stays readable in the log
        // beside the three escaped ones.
        odd.replace(0, 4, QByteArray("\x00\xFF\x01Z", 4));
        writeFile(QDir(folder).filePath(u"odd.aml"_s), odd);
        writeFile(QDir(folder).filePath(u"empty.aml"_s), QByteArray());
        writeFile(QDir(folder).filePath(u"notes.dat"_s), "plain text about this machine, no table at all\n");
        writeFile(QDir(folder).filePath(u"x.aml"_s), "\xFF\x01");

        const qsizetype mark = logMark();
        QCOMPARE(load(folder), std::optional<QString>(folder));
        const QStringList messages = messagesSince(mark);
        // Six files are counted, the .dat file among them, and one is valid. The reasons follow
        // the order of the names, capitals before small letters, and each is of one of three
        // kinds: a signature not wanted, a text file, or a file too short.
        QVERIFY2(messages.contains(
                     u"[DEBUG] 共找到 6 个ACPI表, 其中 1 个有效, 跳过 5 个 ("
                     "HPET.aml: 签名为 \"HPET\"，不是要处理的表 (APIC, DMAR, FACP, DSDT, SSDT); "
                     "empty.aml: 已损坏: 文件只有 0 字节，不足 ACPI 表头的 36 字节; "
                     "notes.dat: 是文本文件，不是 ACPI 表; "
                     "odd.aml: 签名为 \"\\x00\\xFF\\x01Z\"，不是要处理的表 (APIC, DMAR, FACP, DSDT, SSDT); "
                     "x.aml: 已损坏: 文件只有 2 字节，不足 ACPI 表头的 36 字节):"_s),
                 qPrintable(messages.join(u'\n')));
        // Only the two damaged files deserve a warning of their own. Text files and tables of
        // other kinds are ordinary in such a folder and appear in the summary alone.
        QCOMPARE(
            messages.filter(u"[WARNING]"_s),
            (QStringList{u"[WARNING] empty.aml 已损坏: 文件只有 0 字节，不足 ACPI 表头的 36 字节，已跳过"_s,
                         u"[WARNING] x.aml 已损坏: 文件只有 2 字节，不足 ACPI 表头的 36 字节，已跳过"_s}));
    }

    void uniqueName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << u"DSDT.aml"_s << QStringList{} << u"DSDT-Patched.aml"_s;
        // The plain name is tried first and counting starts at 1, so with "-Patched" and
        // "-Patched-1" both taken the answer is "-Patched-2".
        QTest::newRow("taken twice") << u"DSDT.aml"_s
                                     << QStringList{u"DSDT-Patched.aml"_s, u"DSDT-Patched-1.aml"_s}
                                     << u"DSDT-Patched-2.aml"_s;
        QTest::newRow("no extension") << u"DSDT"_s << QStringList{} << u"DSDT-Patched"_s;
        QTest::newRow("no extension, taken")
            << u"DSDT"_s << QStringList{u"DSDT-Patched"_s} << u"DSDT-Patched-1"_s;
        // The addition goes before the last dot only, so the earlier dot stays part of the name.
        QTest::newRow("two dots") << u"dsdt.orig.dat"_s << QStringList{} << u"dsdt.orig-Patched.dat"_s;
    }

    void uniqueName()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        const QString folder = freshFolder(u"unique"_s);
        for (const QString &name : std::as_const(existing))
            writeFile(QDir(folder).filePath(name), "x");
        // The result is a bare file name. The folder is used just to see which names are taken, so
        // a caller has to join the two itself.
        QCOMPARE(SSDT::getUniqueName(fileName, folder), expected);
    }

    // Without a compiler nothing happens: not even the store is emptied.
    void noCompiler()
    {
        _ssdt->config.useLeagcyiAsl = true;
        // The tool is made to look again for the compiler the config now asks for; the one it
        // found at the start would otherwise still count as ready.
        _ssdt->dsdt->tool->checkIaslValid(true, true);
        const qsizetype mark = logMark();
        const bool ready = _ssdt->checkIasl();
        // The case under test needs a missing compiler. Where the legacy one is present it cannot
        // be produced, so the test is skipped and not failed.
        if (ready)
            QSKIP("a legacy iasl is packaged in this build");
        QCOMPARE(_ssdt->loadTables(smallMachine(u"no-compiler"_s)), std::nullopt);
        expectEarlierTablesBack();
        // No elapsed time means that the load ended before its real start, ahead of the point
        // where it would touch the store.
        QVERIFY(!loggedContaining(mark, u"DEBUG"_s, u"总耗时："_s));
        // The tool belongs to the shared SSDT, and init resets the config but not the tool. The
        // ordinary compiler is therefore selected again here, and checked, for whatever runs
        // afterwards.
        _ssdt->dsdt->tool->checkIaslValid(false, true);
        QVERIFY(!_ssdt->dsdt->tool->iasl().isEmpty());
    }
};

// Supplies main with a core application and no windows, so the tests run without a display. The
// moc output is included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestLoadTables)
#include "tst_loadtables.moc"
