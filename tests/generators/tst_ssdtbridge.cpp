// SSDT-Bridge: the PCI bridges the firmware leaves out above the requested devices, nested below
// the deepest ACPI device on each path, with names no loaded table uses; requests in both path
// forms; lines and paths that give no bridge are reported with the reason.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-Bridge.aml"_s;
const QString comment = u"Defines missing PCI bridges for property injection"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

QString adr(qint64 value)
{
    return u"[Integer] = "_s + QString::number(value, 16).toUpper().rightJustified(16, u'0');
}

GeneratorCase bridgeCase(const QStringList &lines, const QString &separator = u";"_s)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-Bridge"_s;
    generatorCase.request.options.insert(u"paths"_s, lines.join(separator));
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bridge_root_ports_dsdt.asl"_s)},
                              {u"SSDT1.aml"_s, fixture(u"bridge_names_taken_in_ssdt.asl"_s)}};
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtBridge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // One run over every kind of request: a bridge whose default name an SSDT already uses, two
    // hops sharing the outer bridge, a user name taken (by a method) and incremented, an exact
    // device (no bridge), a bridge below a deeper device, a root the tables do not have, and lines
    // that cannot be read.
    void requestsOfEveryKind()
    {
        GeneratorCase generatorCase = bridgeCase(
            {u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"_s,
             u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0) gfx"_s,
             u"PCIROOT(0)#PCI(1C00)#PCI(0001) gfx0"_s, u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s,
             u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Pci(0x2,0x0)"_s, u"PciRoot(0x1)/Pci(0x1,0x0)"_s,
             u"PciRoot(0x0)/Pci(0x1C,0x0) 1ABC"_s, u"foo"_s, u"a b c"_s},
            u"\n"_s);
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.RP01.BRG1._ADR"_s, adr(0)},
                                            {u"\\_SB.PCI0.RP01.BRG1.GFX0._ADR"_s, adr(0)},
                                            {u"\\_SB.PCI0.RP01.GFX1._ADR"_s, adr(1)},
                                            {u"\\_SB.PCI0.RP05.PXSX.BRG0._ADR"_s, adr(0x00020000)}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-Bridge.dsl"_s)),
                 uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "PCIBRG", 0x00000000)
{
    /*
     * Start copying here if you're adding this info to an existing SSDT-Bridge!
     */
    External (\_SB.PCI0.RP01, DeviceObj)
    External (\_SB.PCI0.RP05.PXSX, DeviceObj)

    Scope (\_SB.PCI0.RP01)
    {
        // Customize the following device name if needed, eg. GFX0
        Device (BRG1)
        {
            // Target Device Path:
            // PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)
            Name (_ADR, Zero)
            // User-provided name 'GFX0' supplied
            Device (GFX0)
            {
                // Target Device Path:
                // PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)
                Name (_ADR, Zero)
            }
        }
        // User-provided name 'GFX0' supplied, incremented for uniqueness
        Device (GFX1)
        {
            // Target Device Path:
            // PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)
            Name (_ADR, One)
        }
    }
    Scope (\_SB.PCI0.RP05.PXSX)
    {
        // Customize the following device name if needed, eg. GFX0
        Device (BRG0)
        {
            // Target Device Path:
            // PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Pci(0x2,0x0)
            Name (_ADR, 0x00020000)
        }
    }
}
)"_s);
        // What was left out, and why, also when the table holds the rest.
        QCOMPARE(
            run.results.last().warnings,
            (QStringList{
                u"=> 已跳过 \"PciRoot(0x0)/Pci(0x1C,0x0) 1ABC\": 设备名称 1ABC 无效, 须为 1 到 4 个字母或数字且以字母开头"_s,
                u"=> 已跳过 \"foo\": 无法识别的 PCI 路径 foo"_s,
                u"=> 已跳过 \"a b c\": 应为 PCI 路径, 或 PCI 路径加一个设备名称"_s,
                u"未找到以下路径的匹配项："_s, u"=> PciRoot(0x1)/Pci(0x1,0x0)"_s,
                u"注意,设备路径必须以以下 PciRoot() 开头，才能与当前 ACPI 表匹配："_s,
                u"=> PciRoot(0x0)"_s}));
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] => 匹配到 \\_SB.PCI0.RP01, 需要 2 个桥接设备"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] => 匹配到 \\_SB.PCI0.RP05.PXSX, 无需桥接"_s).size(), 1);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, QStringList{tableFile});
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        QCOMPARE(snippets.cloverOrder, QStringList{tableFile});
    }

    // Nothing to bridge: one log line and no table.
    // A root port declared only under If ((RP9E != Zero)): the Scope of its bridges goes into
    // If (CondRefOf (...)), so the table loads where RP9E reads zero (no RP09) and declares the
    // bridge where it holds; the Scope of the unconditional RP01 stays as it is.
    void rootPortDeclaredUnderCondition_data()
    {
        QTest::addColumn<QString>("regionFill");
        QTest::addColumn<QMap<QString, QString>>("expectedValues");
        QTest::newRow("RP9E reads zero: no RP09")
            << QString()
            << QMap<QString, QString>{{u"\\_SB.PCI0.RP01.BRG0._ADR"_s, adr(0)},
                                      {u"\\_SB.PCI0.RP09.BRG0._ADR"_s, u"failed with AE_NOT_FOUND"_s}};
        QTest::newRow("RP9E reads one: RP09")
            << u"0x01"_s
            << QMap<QString, QString>{{u"\\_SB.PCI0.RP01.BRG0._ADR"_s, adr(0)},
                                      {u"\\_SB.PCI0.RP09.BRG0._ADR"_s, adr(0)}};
    }

    void rootPortDeclaredUnderCondition()
    {
        QFETCH(QString, regionFill);
        using Values = QMap<QString, QString>;
        QFETCH(Values, expectedValues);
        GeneratorCase generatorCase = bridgeCase(
            {u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"_s, u"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)"_s});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bridge_root_port_under_condition.asl"_s)}};
        generatorCase.bar.regionFill = regionFill;
        generatorCase.bar.expectedValues = expectedValues;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-Bridge.dsl"_s)),
                 uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "PCIBRG", 0x00000000)
{
    /*
     * Start copying here if you're adding this info to an existing SSDT-Bridge!
     */
    External (\_SB.PCI0.RP01, DeviceObj)
    External (\_SB.PCI0.RP09, DeviceObj)

    Scope (\_SB.PCI0.RP01)
    {
        // Customize the following device name if needed, eg. GFX0
        Device (BRG0)
        {
            // Target Device Path:
            // PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)
            Name (_ADR, Zero)
        }
    }
    If (CondRefOf (\_SB.PCI0.RP09))
    {
        Scope (\_SB.PCI0.RP09)
        {
            // Customize the following device name if needed, eg. GFX0
            Device (BRG0)
            {
                // Target Device Path:
                // PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)
                Name (_ADR, Zero)
            }
        }
    }
}
)"_s);
    }

    // Root ports whose _ADR is a method: the address it returns where the tables give it (a name,
    // RP05's RPA5, or a constant, RP09's) places the port, so the bridge goes below it; where the
    // method returns a field of the firmware's memory (RP01), nothing is written for a path that
    // may run through it.
    void rootPortWithAdrMethod_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("device");
        QTest::newRow("name the tables give")
            << u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0) NVM0"_s << u"\\_SB.PCI0.RP05"_s << u"NVM0"_s;
        QTest::newRow("constant") << u"PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)"_s << u"\\_SB.PCI0.RP09"_s
                                  << u"BRG0"_s;
    }

    void rootPortWithAdrMethod()
    {
        QFETCH(QString, line);
        QFETCH(QString, port);
        QFETCH(QString, device);
        GeneratorCase generatorCase = bridgeCase({line});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bridge_root_port_adr_method.asl"_s)}};
        generatorCase.bar.expectedValues = {
            {port + u"._ADR"_s, adr(port.endsWith(u"RP05"_s) ? 0x001C0004 : 0x001D0000)},
            {port + u'.' + device + u"._ADR"_s, adr(0)}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first()
                     .lines.filter(u"[DEBUG] => 匹配到 "_s + port + u", 需要 1 个桥接设备"_s)
                     .size(),
                 1);
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-Bridge.dsl"_s));
        QVERIFY2(source.contains(u"External ("_s + port + u", DeviceObj)"_s), qPrintable(source));
        QVERIFY2(!source.contains(u"0x001C0004"_s) && !source.contains(u"0x001D0000"_s), qPrintable(source));
    }

    void rootPortAddressUnknown()
    {
        GeneratorCase generatorCase = bridgeCase({u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"_s});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"bridge_root_port_adr_method.asl"_s)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings,
                 (QStringList{
                     u"=> 无法确定 \\_SB.PCI0.RP01 的地址 (其 _ADR 方法的返回值无法从 ACPI 表中读出), 不知道 "
                     u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) 的第一级桥接处是否已有设备, 已跳过"_s,
                     u"无法确定是否需要桥接, 未生成 SSDT-Bridge!"_s}));
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    void stops_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("debugLine");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("no lines") << QStringList{} << u"PCI 桥接设备为空！已经终止操作！"_s << QStringList{};
        QTest::newRow("no readable line")
            << QStringList{u"PciRoot(0x0)/Pci(0x1C,0x0) toolongname"_s} << u"PCI 桥接设备为空！跳过…"_s
            << QStringList{u"=> 已跳过 \"PciRoot(0x0)/Pci(0x1C,0x0) toolongname\": 设备名称 "
                           u"toolongname 无效, 须为 1 到 4 个字母或数字且以字母开头"_s};
        // A level that no _ADR can hold (device and function are its 16-bit halves).
        QTest::newRow("level beyond an _ADR")
            << QStringList{u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x800000000000,0x0)"_s,
                           u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x10000)"_s}
            << u"PCI 桥接设备为空！跳过…"_s
            << QStringList{u"=> 已跳过 \"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x800000000000,0x0)\": "
                           u"PCI 路径中的设备号和功能号须不大于 0xFFFF"_s,
                           u"=> 已跳过 \"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x10000)\": "
                           u"PCI 路径中的设备号和功能号须不大于 0xFFFF"_s};
        QTest::newRow("devices known exactly")
            << QStringList{u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s, u"PCIROOT(0)#PCI(1C00)"_s}
            << u"无需桥接!\n"_s << QStringList{};
        QTest::newRow("no root matches")
            << QStringList{u"PciRoot(0x2)/Pci(0x1,0x0)/Pci(0x0,0x0)"_s} << u"未找到匹配项!\n"_s
            << QStringList{u"未找到以下路径的匹配项："_s, u"=> PciRoot(0x2)/Pci(0x1,0x0)/Pci(0x0,0x0)"_s,
                           u"注意,设备路径必须以以下 PciRoot() 开头，才能与当前 ACPI 表匹配："_s,
                           u"=> PciRoot(0x0)"_s};
    }

    void stops()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, debugLine);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = bridgeCase(lines);
        if (lines.isEmpty())
            generatorCase.request.options.clear();
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] "_s + debugLine).size(), 1);
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Paths read off the machines' own listings: the Ivy Bridge laptop's Wi-Fi card behind its
    // port EXP2 (0x001C0001, no child declared), in the Windows form; a graphics card behind the
    // AMD desktop's port GPP0 (0x00010001, whose only child has _ADR 0xFF) through its two switch
    // levels, named GFX0.
    void corpusPaths_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("device");
        const QList<std::tuple<QString, QString, QString>> rows{
            {u"thinkpad-x230-ivybridge"_s, u"PCIROOT(0)#PCI(1C01)#PCI(0000)"_s, u"\\_SB.PCI0.EXP2.BRG0"_s},
            {u"asrock-b450m-pro4-ryzen-desktop"_s,
             u"PciRoot(0x0)/Pci(0x1,0x1)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0) GFX0"_s,
             u"\\_SB.PCI0.GPP0.BRG0.BRG0.GFX0"_s}};
        int rowsAdded = 0;
        for (const auto &[machine, line, device] : rows) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            QTest::newRow(qPrintable(machine)) << machine << line << device;
        }
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void corpusPaths()
    {
        QFETCH(QString, machine);
        QFETCH(QString, line);
        QFETCH(QString, device);
        GeneratorCase generatorCase = bridgeCase({line});
        generatorCase.fixtures.clear();
        generatorCase.corpusMachine = machine;
        generatorCase.bar.expectedValues = {{device + u"._ADR"_s, adr(0)}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.results.first().warnings.isEmpty());
        const QString text = readText(QDir(run.outputDir).filePath(u"SSDT-Bridge.dsl"_s));
        QVERIFY(text.contains(u"Scope ("_s + device.section(u'.', 0, 2) + u")"_s));
        QCOMPARE(text.count(u"Device ("_s), device.count(u'.') - 2);
    }
};

QTEST_GUILESS_MAIN(TestSsdtBridge)
#include "tst_ssdtbridge.moc"
