// SSDT-PNLF: the backlight device in the iGPU's scope (given, found by address below a PCI root,
// or by a common name; else at the root), with the register block on request, a firmware PNLF
// renamed to XNLF in the table that declares it, and NBCF turned on where it is found; the
// prebuilt table reads the registers of the first common iGPU that exists. The corpus machines
// get tables that pass the bar and answer 0x0B on macOS only.
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;
using Values = QMap<QString, QString>;
using Tables = QMap<QString, QString>; // table file -> fixture
using Options = QMap<QString, QString>;

const QString tableFile = u"SSDT-PNLF.aml"_s;
const QString backlight = u"[Integer] = 000000000000000B"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase pnlfCase(const Options &options, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-PNLF"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.request.options = options;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtPnlf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void pathForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized"); // _normalizePnlfPath
        QTest::addColumn<QString>("manual");     // _normalizeManualPnlfPath
        QTest::addColumn<QString>("key");        // _pnlfLookupPath
        QTest::newRow("listing form")
            << u"\\_SB_.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0"_s << u"_SB.PCI0.GFX0"_s;
        QTest::newRow("lower case") << u"_sb.pci0.gfx0"_s << u"\\_sb.pci0.gfx0"_s << u"\\_SB.PCI0.GFX0"_s
                                    << u"_SB.PCI0.GFX0"_s;
        QTest::newRow("padded segments")
            << u"\\\\_SB_.PCI0.VID_"_s << u"\\_SB.PCI0.VID"_s << u"\\_SB.PCI0.VID"_s << u"_SB.PCI0.VID"_s;
        QTest::newRow("five characters")
            << u"\\_SB.PCI0.GFX00"_s << u"\\_SB.PCI0.GFX00"_s << QString() << u"_SB.PCI0.GFX00"_s;
        QTest::newRow("digit first") << u"\\_SB.0CI0"_s << u"\\_SB.0CI0"_s << QString() << u"_SB.0CI0"_s;
        QTest::newRow("empty segments") << u"..\\"_s << QString() << QString() << QString();
        // A typed path is pasted into the table's Scope and External: a line break would end them.
        QTest::newRow("line break after a segment")
            << u"\\_SB.PCI0\n.GFX0"_s << u"\\_SB.PCI0\n.GFX0"_s << QString() << u"_SB.PCI0\n.GFX0"_s;
    }

    void pathForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QFETCH(QString, manual);
        QFETCH(QString, key);
        QCOMPARE(TestInternals::normalizePnlfPath(text), normalized);
        QCOMPARE(TestInternals::normalizeManualPnlfPath(text), manual);
        QCOMPARE(TestInternals::pnlfLookupPath(text), key);
    }

    void indentAslBlock()
    {
        QCOMPARE(SSDT::_indentAslBlock(u"\n   \n      A\n        B\n\n      C\n  \n"_s, 4),
                 u"    A\n      B\n\n    C"_s);
        QCOMPARE(SSDT::_indentAslBlock(u"\n \n"_s, 8), QString());
    }

    // The searches of the custom worker on fixtures: by address only on the PCI root itself, by
    // name also through an External of another table, and the firmware's own PNLF devices.
    void searches()
    {
        SSDT ssdt;
        QString error = FixtureTables::loadFixtures(
            *ssdt.dsdt, u"generators"_s,
            {{u"pnlf_igpu_nbcf.asl"_s, u"DSDT.aml"_s}, {u"pnlf_native_in_ssdt.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(TestInternals::pnlfPciRootPaths(ssdt), QStringList{u"\\_SB.PCI0"_s});
        QCOMPARE(TestInternals::findPnlfIgpuByAddress(ssdt), u"\\_SB.PCI0.GFX0"_s);
        QCOMPARE(TestInternals::findPnlfIgpuByCommonName(ssdt), u"\\_SB.PCI0.GFX0"_s);
        QVERIFY(TestInternals::pnlfDevicePathExists(ssdt, u"_sb_.pci0.gfx0"_s));
        QVERIFY(!TestInternals::pnlfDevicePathExists(ssdt, u"\\_SB.PCI0.IGPU"_s));
        const QList<PnlfDeviceMatch> native = TestInternals::findNativePnlfDevices(ssdt);
        QCOMPARE(native.size(), 1);
        QCOMPARE(native.first().path.path, u"\\_SB.PNLF"_s);
        QCOMPARE(native.first().tableName, u"SSDT-1.aml"_s);
        QCOMPARE(native.first().table, ssdt.dsdt->tables.value(u"SSDT-1.aml"_s));

        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false;
        SSDT bridged(AcpiConfig().copyWith(keepDsl));
        error = FixtureTables::loadFixtures(*bridged.dsdt, u"generators"_s,
                                            {{u"pnlf_igpu_behind_bridge.asl"_s, u"DSDT.aml"_s},
                                             {u"pnlf_igpu_external_only.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(TestInternals::findPnlfIgpuByAddress(bridged), QString());
        QVERIFY(TestInternals::pnlfExternalDevicePathExists(bridged, u"\\_SB.PCI0.IGPU"_s));
        QCOMPARE(TestInternals::findPnlfIgpuByCommonName(bridged), u"\\_SB.PCI0.IGPU"_s);
        QVERIFY(TestInternals::findNativePnlfDevices(bridged).isEmpty());

        // The guessed path is used and the user warned to verify it.
        const LogLines log;
        QTemporaryDir out;
        RunActions runner(bridged);
        QVERIFY(runner.setOutput(out.filePath(u"out"_s)));
        const RunResult result =
            runner.run(*RunActions::find(u"SSDT-PNLF"_s), RunRequest{false, {{u"uid"_s, u"16"_s}}});
        QVERIFY2(result.done(), qPrintable(result.reason));
        QVERIFY(
            log.has(u"DEBUG"_s, u"=> Level 2: 在 PCI 命名空间中通过设备名称推断 iGPU: \\_SB.PCI0.IGPU"_s));
        QCOMPARE(result.warnings,
                 QStringList{u"注意: iGPU 路径被猜测为 \\_SB.PCI0.IGPU\n    使用前请验证!"_s});
        QVERIFY(readText(out.filePath(u"out/SSDT-PNLF.dsl"_s)).contains(u"Scope (\\_SB.PCI0.IGPU)"_s));
    }

    // Custom tables on fixtures: each passes the bar, declares PNLF where it should and answers
    // 0x0B on macOS only.
    void custom_data()
    {
        QTest::addColumn<Tables>("tables");
        QTest::addColumn<Options>("options");
        QTest::addColumn<QString>("pnlf");      // where PNLF is declared
        QTest::addColumn<QStringList>("texts"); // the table holds them
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<Values>("onDarwin");

        const Tables igpu{{u"DSDT.aml"_s, fixture(u"pnlf_igpu_nbcf.asl"_s)}};
        const Tables withNative{{u"DSDT.aml"_s, fixture(u"pnlf_igpu_nbcf.asl"_s)},
                                {u"SSDT1.aml"_s, fixture(u"pnlf_native_in_ssdt.asl"_s)}};
        const Tables bridged{{u"DSDT.aml"_s, fixture(u"pnlf_igpu_behind_bridge.asl"_s)}};
        const QStringList nbcf{u"NBCF 0x00 to 0x01 for BrightnessKeys.kext"_s,
                               u"NBCF Zero to One for BrightnessKeys.kext"_s};
        const QString nbcfWarning =
            u"注意：已生成 NBCF 补丁(依赖BrightnessKeys.kext驱动),默认启用！如果在使用过程中遇到问题,请禁用该补丁!"_s;
        const QString gfx0 = u"\\_SB.PCI0.GFX0.PNLF"_s;

        QTest::newRow("UID 19, firmware PNLF in an SSDT")
            << withNative << Options{{u"uid"_s, u"19"_s}} << gfx0
            << QStringList{u"External (\\_SB.PCI0.GFX0, DeviceObj)"_s, u"Scope (\\_SB.PCI0.GFX0)"_s,
                           u"        Device (PNLF)\n"_s, u"Name (_UID, 0x13)"_s}
            << QStringList{u"RMP3"_s, u"_INI"_s}
            << QStringList{u"PNLF to XNLF rename - requires SSDT-PNLF.aml"_s} + nbcf
            << u"Defines PNLF device with a _UID of 19 for backlight control - requires PNLF to XNLF rename"_s
            << QStringList{nbcfWarning}
            << Values{{gfx0 + u"._STA"_s, backlight},
                      {gfx0 + u"._UID"_s, u"[Integer] = 0000000000000013"_s},
                      {u"\\_SB.XNLF._UID"_s, u"[Integer] = 000000000000000A"_s}};
        // The register block reads the iGPU's configuration through the region in its scope.
        QTest::newRow("registers")
            << igpu << Options{{u"uid"_s, u"16"_s}, {u"registers"_s, u"true"_s}} << gfx0
            << QStringList{u"        OperationRegion (RMP3, PCI_Config, Zero, 0x18)\n"_s,
                           u"Field (^RMP3, AnyAcc, NoLock, Preserve)"_s, u"BAR1,   64"_s,
                           u"Method (_INI, 0, Serialized)"_s, u"Name (_UID, 0x10)"_s}
            << QStringList{} << nbcf << u"Defines PNLF device with a _UID of 16 for backlight control"_s
            << QStringList{nbcfWarning}
            << Values{
                   {gfx0 + u"._STA"_s, backlight}, {gfx0 + u".GDID"_s, absent}, {gfx0 + u".LEVX"_s, absent}};
        // A manual path wins over the search; an unknown UID only warns.
        QTest::newRow("manual path, custom UID")
            << igpu << Options{{u"uid"_s, u"42"_s}, {u"igpu"_s, u" _sb.pci0.peg0.pegp "_s}}
            << u"\\_SB.PCI0.PEG0.PEGP.PNLF"_s
            << QStringList{u"Scope (\\_SB.PCI0.PEG0.PEGP)"_s, u"Name (_UID, 0x2A)"_s}
            << QStringList{u"GFX0"_s} << nbcf
            << u"Defines PNLF device with a _UID of 42 for backlight control"_s
            << QStringList{u"42 是一个自定义的 UID，可能需要手动定制设置，或者可能根本不受支持!"_s,
                           u"注意: iGPU 路径已手动设置为 \\_SB.PCI0.PEG0.PEGP  请在使用前务必确认该路径是否正确!"_s,
                           nbcfWarning}
            << Values{{u"\\_SB.PCI0.PEG0.PEGP.PNLF._STA"_s, backlight}};
        QTest::newRow("invalid manual path")
            << igpu << Options{{u"uid"_s, u"17"_s}, {u"igpu"_s, u"\\_SB.PCI0.GFX00"_s}} << gfx0
            << QStringList{u"Scope (\\_SB.PCI0.GFX0)"_s} << QStringList{} << nbcf
            << u"Defines PNLF device with a _UID of 17 for backlight control"_s
            << QStringList{u"无效的 iGPU 路径：\\_SB.PCI0.GFX00"_s, nbcfWarning}
            << Values{{gfx0 + u"._STA"_s, backlight}};
        // No iGPU on the PCI root: PNLF at the root, without registers even when asked.
        QTest::newRow("iGPU behind a bridge")
            << bridged << Options{{u"uid"_s, u"14"_s}, {u"registers"_s, u"true"_s}} << u"\\PNLF"_s
            << QStringList{u"{\n\n    Device (PNLF)\n"_s, u"Name (_UID, 0xE)"_s}
            << QStringList{u"External"_s, u"Scope"_s, u"RMP3"_s} << QStringList{}
            << u"Defines PNLF device with a _UID of 14 for backlight control"_s
            << QStringList{u"UID 14 平台建议提供正确的 iGPU 路径，并在需要时补充 iGPU 寄存器信息。"_s,
                           u"=> Level 3: 无法可靠定位 iGPU，将生成根级 PNLF 设备。"_s,
                           u"未定位到 iGPU，无法补充 PCI 配置及背光寄存器信息。"_s}
            << Values{{u"\\PNLF._STA"_s, backlight}};
    }

    void custom()
    {
        QFETCH(Tables, tables);
        QFETCH(Options, options);
        QFETCH(QString, pnlf);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QStringList, patches);
        QFETCH(QString, comment);
        QFETCH(QStringList, warnings);
        QFETCH(Values, onDarwin);

        GeneratorCase generatorCase = pnlfCase(options);
        generatorCase.fixtures = tables;
        generatorCase.bar.expectedPatches = patches;
        // The firmware's PNLF is renamed wherever the four bytes occur, in the table that declares it.
        if (!patches.filter(u"XNLF"_s).isEmpty()) {
            generatorCase.bar.everywhereRenames = {u"PNLF to XNLF"_s};
            generatorCase.bar.patchTables = {{u"PNLF to XNLF"_s, u"SSDT1.aml"_s}};
        }
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = {{pnlf + u"._STA"_s, absent}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PNLF.dsl"_s));
        QVERIFY(source.startsWith(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"PNLF\", 0x00000000)\n{\n"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        const RunResult &last = run.results.last();
        QCOMPARE(last.warnings, warnings);
        QCOMPARE(last.lines.filter(u"[DEBUG] 正在创建预编译 SSDT-PNLF.dsl..."_s).size(), 1);
    }

    // NBCF found in an SSDT is patched there: with table ids in the entries the patch names that
    // SSDT, and it still matches.
    void nbcfInAnSsdtNamesIt()
    {
        GeneratorCase generatorCase = pnlfCase({{u"uid"_s, u"16"_s}});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"pnlf_igpu_behind_bridge.asl"_s)},
                                  {u"SSDT1.aml"_s, fixture(u"pnlf_nbcf_in_ssdt.asl"_s)}};
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode::tableIDsAndLength;
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.expectedPatches = QStringList{u"NBCF Zero to One for BrightnessKeys.kext"_s};
        generatorCase.bar.patchTables = {{u"NBCF Zero"_s, u"SSDT1.aml"_s}};
        QVERIFY_GENERATOR(generatorCase);
    }

    // Whoever passes it (the panel, a preset's extra value, the tool), the UID is written as
    // _UID only when it is a whole number from 0 up: a negative one stops with one warning that
    // names it, and nothing is written.
    void uidValues_data()
    {
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("refused"); // the warning, "" when the table is made
        QTest::addColumn<QString>("uidText");
        QTest::addColumn<QString>("uidValue");
        const auto refusedUid = [](const QString &uid) {
            return u"UID "_s + uid + u" 无效: 须为 0 到 2147483647 的整数，终止操作！"_s;
        };
        QTest::newRow("0") << 0 << QString() << u"Name (_UID, 0x0)"_s << u"[Integer] = 0000000000000000"_s;
        QTest::newRow("largest") << std::numeric_limits<int>::max() << QString()
                                 << u"Name (_UID, 0x7FFFFFFF)"_s << u"[Integer] = 000000007FFFFFFF"_s;
        QTest::newRow("-1") << -1 << refusedUid(u"-1"_s) << QString() << QString();
        QTest::newRow("-5") << -5 << refusedUid(u"-5"_s) << QString() << QString();
        QTest::newRow("smallest") << std::numeric_limits<int>::min() << refusedUid(u"-2147483648"_s)
                                  << QString() << QString();
    }

    void uidValues()
    {
        QFETCH(int, uid);
        QFETCH(QString, refused);
        QFETCH(QString, uidText);
        QFETCH(QString, uidValue);
        GeneratorCase generatorCase = pnlfCase({});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"pnlf_igpu_nbcf.asl"_s)}};
        generatorCase.call = [uid](SSDT &ssdt) { ssdt.ssdtPNLF(false, QString(), false, uid); };
        if (!refused.isEmpty()) {
            generatorCase.expectedOutcome = RunOutcome::stopped;
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            QVERIFY2(run.ok(), qPrintable(run.describe()));
            QCOMPARE(run.results.first().warnings, QStringList{refused});
            QCOMPARE(QDir(run.outputDir).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        generatorCase.bar.expectedPatches = QStringList{u"NBCF 0x00 to 0x01 for BrightnessKeys.kext"_s,
                                                        u"NBCF Zero to One for BrightnessKeys.kext"_s};
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.GFX0.PNLF._UID"_s, uidValue}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(readText(QDir(run.outputDir).filePath(u"SSDT-PNLF.dsl"_s)).contains(uidText));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Defines PNLF device with a _UID of "_s + QString::number(uid) +
                             u" for backlight control"_s});
    }

    void noUidStops()
    {
        GeneratorCase generatorCase = pnlfCase({});
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"pnlf_igpu_nbcf.asl"_s)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{u"未提供有效的 UID，终止操作！"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The fixed table reads no loaded table; beside firmware with GFX0 its PNLF sits there and
    // works its UID out from the iGPU's device id; beside firmware without any of the common
    // iGPUs it declares nothing.
    void prebuilt_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<QStringList>("evaluate");
        // acpiexec's PCI configuration reads 0: an unknown id, the 0x056C range, UID 16.
        QTest::newRow("GFX0") << u"pnlf_igpu_nbcf.asl"_s
                              << Values{{u"\\_SB.PCI0.GFX0.PNLF._STA"_s, backlight},
                                        {u"\\_SB.PCI0.GFX0.PNLF._UID"_s, u"[Integer] = 0000000000000010"_s}}
                              << QStringList{u"\\_SB.PCI0.GFX0.PNLF._INI"_s};
        QTest::newRow("no common iGPU")
            << u"pnlf_igpu_behind_bridge.asl"_s
            << Values{{u"\\_SB.PCI0.PEG0.GFX1._ADR"_s, u"[Integer] = 0000000000020000"_s}} << QStringList{};
    }

    void prebuilt()
    {
        QFETCH(QString, dsdt);
        QFETCH(Values, onDarwin);
        QFETCH(QStringList, evaluate);
        GeneratorCase generatorCase = pnlfCase({}, true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.evaluate = evaluate;
        generatorCase.bar.expectedValues = onDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Defines PNLF device for backlight control"_s});
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PNLF.dsl"_s));
        // One iGPU at most gets the device, and its registers are that iGPU's.
        QCOMPARE(source.count(u"Device (PNLF)"_s), 4);
        QCOMPARE(source.count(u"ElseIf (CondRefOf (\\_SB.PCI0."_s), 3);
        QCOMPARE(source.count(u"OperationRegion (RMP3, PCI_Config, Zero, 0x18)"_s), 4);
        QVERIFY(source.contains(u"External (_SB_.PCI0.VID, DeviceObj)"_s));
        QVERIFY(source.contains(u"External (RMCF.LMAX, IntObj)"_s));
        QVERIFY(!source.contains(u"XNLF"_s));
    }

    // The corpus machines: PNLF in the iGPU the search finds (with its registers on the Intel
    // ones), at the root where there is none on the PCI root.
    void corpusMachine_data()
    {
        QTest::addColumn<QString>("pnlf");
        QTest::addColumn<bool>("registers");
        QTest::addColumn<bool>("native"); // the firmware has a PNLF device of its own
        const auto row = [](const char *machine, const QString &pnlf, bool registers, bool native = false) {
            if (FixtureTables::inSweep(QString::fromUtf8(machine)))
                QTest::newRow(machine) << pnlf << registers << native;
        };
        row("thinkpad-x230-ivybridge", u"\\_SB.PCI0.VID.PNLF"_s, true);
        row("apple-macbookpro11-1-haswell", u"\\_SB.PCI0.IGPU.PNLF"_s, true, true);
        row("dell-xps13-9350-skylake", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        row("thinkpad-t480-kabylaker", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        row("acer-nitro-an515-54-coffeelake", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        row("asus-x509ja-icelake", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        row("asus-k3502za-alderlake", u"\\_SB.PC00.GFX0.PNLF"_s, true);
        row("intel-nuc7i5bnh-minipc", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        row("gigabyte-z390-ud-desktop", u"\\_SB.PCI0.GFX0.PNLF"_s, false);
        row("thinkpad-e495-ryzen-picasso", u"\\PNLF"_s, false);
        // 00:02.0 of this AMD root is a PCIe bridge, taken by the address search all the same.
        row("hp-elitebook855g7-ryzen-renoir", u"\\_SB.PCI0.P020.PNLF"_s, false);
        row("hewlett-packard-envy-laptop-13-aq0xxx", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
        // The netbook's names are codes: C002 its PCI root, C088 the graphics at 00:02.0.
        row("hewlett-packard-mini-5101", u"\\_SB.C002.C088.PNLF"_s, true);
        // A PCIe bridge at 00:02.0 again.
        row("lenovo-13w-yoga-82s1", u"\\_SB.PCI0.P020.PNLF"_s, false);
        row("mechrevo-wujie14xa", u"\\PNLF"_s, false);
        row("notebook-p15sm-a-sm1-a", u"\\_SB.PCI0.GFX0.PNLF"_s, true);
    }

    void corpusMachine()
    {
        QFETCH(QString, pnlf);
        QFETCH(bool, registers);
        QFETCH(bool, native);
        GeneratorCase generatorCase =
            pnlfCase({{u"uid"_s, u"19"_s}, {u"registers"_s, registers ? u"true"_s : u"false"_s}});
        generatorCase.corpusMachine = QString::fromUtf8(QTest::currentDataTag());
        if (native)
            generatorCase.bar.everywhereRenames = {u"PNLF to XNLF"_s};
        generatorCase.bar.expectedValues = {{pnlf + u"._STA"_s, backlight}};
        generatorCase.bar.expectedValuesOffDarwin = {{pnlf + u"._STA"_s, absent}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PNLF.dsl"_s));
        QCOMPARE(source.contains(u"Field (^RMP3"_s), registers);
    }
};

QTEST_GUILESS_MAIN(TestSsdtPnlf)
#include "tst_ssdtpnlf.moc"
