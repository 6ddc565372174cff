// SSDT-UNC: the uncore bridges (UNC0...) hidden on macOS, a firmware _STA renamed to XSTA and still
// answering other systems; other PNP0A03 bridges are left alone. The fixed table clears PRBM from an
// _INI of each bridge the firmware declares.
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

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Evaluated values are compared as text, so the 16 hex digits have to match exactly. As a _STA
// result, 0xF sets bits 0 to 3: present, enabled, shown in the UI and functioning.
const QString on = u"[Integer] = 000000000000000F"_s;
const QString off = u"[Integer] = 0000000000000000"_s;

// The flag prebuilt drives two settings that must stay opposite: the fixed table is requested
// without loading the firmware into the generator, while the custom table is built from the loaded
// DSDT. The fixture is set in both cases, since the expected values name its devices.
GeneratorCase uncCase(const QString &dsdt, bool prebuilt)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
    generatorCase.action = u"SSDT-UNC"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.loadFirmware = !prebuilt;
    generatorCase.bar.expectedTables = {u"SSDT-UNC.aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtUnc : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void uncoreBridgesAreHiddenOnMacOS()
    {
        GeneratorCase generatorCase = uncCase(u"unc_bridges.asl"_s, false);
        // Only two renames are expected for three bridges: UNC3 has no _STA whose name could clash
        // with the new one.
        const QStringList patches{u"UNC0 _STA to XSTA rename - requires SSDT-UNC.aml"_s,
                                  u"UNC1 _STA to XSTA rename - requires SSDT-UNC.aml"_s};
        generatorCase.bar.expectedPatches = patches;
        generatorCase.bar.patchTables = {{patches.at(0), u"DSDT.aml"_s}, {patches.at(1), u"DSDT.aml"_s}};
        generatorCase.bar.expectedValues = {
            {u"\\_SB.UNC0._STA"_s, off}, {u"\\_SB.UNC1._STA"_s, off}, {u"\\_SB.UNC3._STA"_s, off}};
        // Elsewhere the socket mask answers; UNC3, without a _STA of its own, stays present.
        generatorCase.bar.expectedValuesOffDarwin = {
            {u"\\_SB.UNC0._STA"_s, on}, {u"\\_SB.UNC1._STA"_s, off}, {u"\\_SB.UNC3._STA"_s, on}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-UNC.dsl"_s));
        // The prefix pins the order of the declarations: each device, then its XSTA where the
        // firmware had a _STA. UNC3 gets no XSTA line, as there is no renamed method to call.
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"UNC\", 0x00001000)\n{\n"
                                  u"    External (\\_SB.UNC0, DeviceObj)\n"
                                  u"    External (\\_SB.UNC0.XSTA, MethodObj)\n"
                                  u"    External (\\_SB.UNC1, DeviceObj)\n"
                                  u"    External (\\_SB.UNC1.XSTA, MethodObj)\n"
                                  u"    External (\\_SB.UNC3, DeviceObj)\n\n"
                                  u"    Scope (\\_SB.UNC0)\n"_s));
        QVERIFY(!source.contains(u"XPB0"_s));
        QVERIFY(source.contains(u"Return (\\_SB.UNC1.XSTA ())"_s));
        // One _STA for each of UNC0, UNC1 and UNC3, so the bridge without a firmware method is
        // hidden too.
        QCOMPARE(source.count(u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s), 3);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing Uncore Bridges with UNC0, UNC1, UNC3 _STA patching"_s});
        const RunResult &result = run.results.first();
        // The whole list is compared, so one more warning, for example about XPB0, would fail
        // here.
        QCOMPARE(result.warnings, QStringList{u"=> UNC3: _STA 方法不存在!"_s});
        QCOMPARE(result.lines.filter(u"[DEBUG] => 共找到 3 个 UNC 设备"_s).size(), 1);
        QCOMPARE(result.lines.filter(u"[DEBUG] => 跳过 \\_SB.XPB0: 不是 UNC 设备"_s).size(), 1);
    }

    // PRBM is cleared on macOS when _INI runs; UNC2, which the firmware lacks, gets no scope, and
    // UNC3 keeps its own _INI.
    void prebuiltClearsPrbmOnBridgesThatExist()
    {
        GeneratorCase generatorCase = uncCase(u"unc_bridges.asl"_s, true);
        // This table works through _INI and leaves the firmware's _STA under its own name, so
        // there is nothing to rename.
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.evaluate = {u"\\_SB.UNC0._INI"_s, u"\\_SB.UNC3._INI"_s};
        // UNC0 is the bridge that can show the clearing: its _STA gives 0xF off macOS and zero
        // once PRBM is cleared, whereas UNC1 reads zero on this fixture even off macOS. INIT
        // reading 1 shows that the firmware's _INI of UNC3 ran.
        generatorCase.bar.expectedValues = {{u"\\_SB.UNC0._STA"_s, off},
                                            {u"\\_SB.UNC3.INIT"_s, u"[Integer] = 0000000000000001"_s}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.UNC0._STA"_s, on}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-UNC.dsl"_s));
        QVERIFY(source.contains(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"UNC\", 0x00000000)\n"_s));
        // ACPI pads names to four characters with underscores, so _SB and _SB_ are the same scope.
        // The check is on text, though, and needs both spellings as they stand.
        QVERIFY(source.contains(u"    External (PRBM, IntObj)\n    External (_SB.UNC0, DeviceObj)\n"
                                u"    External (_SB_.UNC1, DeviceObj)\n"_s));
        // The first condition skips a bridge the firmware lacks; the second avoids defining _INI
        // twice under one device, which would be a name collision.
        QVERIFY(source.contains(u"If (LAnd (CondRefOf (\\_SB.UNC2), LNot (CondRefOf (\\_SB.UNC2._INI))))"_s));
        // The text does not depend on the firmware, so the assignment for the absent UNC2 is
        // counted as well; the conditions around it decide when the table loads.
        QCOMPARE(source.count(u"PRBM = Zero"_s), 4);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing Uncore Bridges (X79/C602,X99/C612 Required)"_s});
    }

    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::newRow("no PNP0A03 device") << u"buttons_none.asl"_s;
        // The root bridge comes first: the action stops although an uncore bridge follows.
        QTest::newRow("first is PCI0") << u"unc_first_is_pci0.asl"_s;
    }

    void stops()
    {
        QFETCH(QString, dsdt);
        GeneratorCase generatorCase = uncCase(dsdt, false);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Both rows must end with this one warning, whether no device matched or the first match
        // was the root bridge.
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"未找到 UNC (PNP0A03) 设备!无需 SSDT-UNC 补丁!已终止操作！\n"_s});
        // A stopped run leaves the folder without any file, snippets included.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtUnc)
#include "tst_ssdtunc.moc"
