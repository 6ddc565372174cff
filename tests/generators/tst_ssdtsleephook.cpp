// SSDT-SleepHook and the family it dispatches to: the firmware's _PTS and _WAK renamed (only their
// declarations, in the table that declares them) and replaced by dispatchers that call the hooks
// of the sources produced, then the firmware's method. On macOS, with every source: after _PTS (3)
// the lid reads closed, _WAK (3) notifies the lid and clears the flag, _PTS (5) clears PMEE; on
// fixtures and on the corpus laptops and desktops. A source that did not compile cleanly is no
// source.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/SSDT.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString zero = barInteger(0);
const QString one = barInteger(1);
const QString emptyPackage = u"[Package] Contains 2 Elements:\n[Integer] = 0000000000000000\n"
                             u"[Integer] = 0000000000000000"_s;
const QString ptsRename = u"_PTS to ZPTS rename - requires SSDT-SleepHook.aml"_s;
const QString wakRename = u"_WAK to ZWAK rename - requires SSDT-SleepHook.aml"_s;
const QString lidRename = u"_LID to XLID rename - requires SSDT-LID.aml"_s;
const QString fnok = u"\\_SB.PCI9.FNOK"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The hook flags in the order the generator takes them.
struct HookFlags {
    bool fixShutdown = false;
    bool led = false;
    bool lid = false;
    bool wakeScreen = false;
    bool needPts = false;
    bool needWak = false;
};

GeneratorCase hookCase(const QMap<QString, QString> &fixtures, const HookFlags &flags)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = fixtures;
    generatorCase.call = [flags](SSDT &ssdt) {
        ssdt.ssdtSleepHook(flags.fixShutdown, flags.led, flags.lid, flags.wakeScreen, flags.needPts,
                           flags.needWak);
    };
    generatorCase.bar.expectedTables = {u"SSDT-SleepHook.aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// The runner of the folder the kit's call writes into (its open output scope's).
RunActions runnerHere(SSDT &ssdt)
{
    return RunActions(ssdt, QFileInfo(ssdt.outputPath()).fileName());
}

// Every source, then the hook, as the program's batch runs them into one folder.
void runFamily(SSDT &ssdt, bool prebuiltShutdown)
{
    ssdt.ssdtLID();
    ssdt.ssdtWakeScreen();
    ssdt.ssdtLED();
    ssdt.ssdtFixShutdown(prebuiltShutdown);
    runnerHere(ssdt).rebuildSleepHook();
}

// The notifications of the evaluations of command, all together.

bool readSnippets(const GeneratorRun &run, SnippetSummary *snippets)
{
    QString error;
    if (GeneratorKit::readSnippets(run.outputDir, snippets, &error))
        return true;
    qWarning().noquote() << error;
    return false;
}

} // namespace

Q_DECLARE_METATYPE(HookFlags)
Q_DECLARE_METATYPE(ACPIMatchMode)

class TestSsdtSleepHook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The dispatchers for each set of sources; the hooks are called under CondRefOf, so the table
    // loads and dispatches without them. The firmware's _PTS is NotSerialized, its _WAK Serialized.
    void dispatchers_data()
    {
        QTest::addColumn<HookFlags>("flags");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QStringList>("finds");

        const QString ptsFind = u"5F50545301"_s;
        const QString wakFind = u"5F57414B09"_s;
        QTest::newRow("every source")
            << HookFlags{true, true, true, true, true, true}
            << QStringList{u"    External (ZPTS, MethodObj)\n    External (\\_SB.PCI9.PLID, MethodObj)\n"
                           u"    External (PFSH, MethodObj)\n    External (ZWAK, MethodObj)\n"
                           u"    External (\\_SB.PCI9.WLID, MethodObj)\n    External (WSCN, MethodObj)\n"
                           u"    External (WLED, MethodObj)\n\n"
                           u"    Method (_PTS, 1, NotSerialized)\n    {\n"
                           u"        If (CondRefOf (\\_SB.PCI9.PLID))\n        {\n            "
                           u"\\_SB.PCI9.PLID (Arg0)\n"
                           u"        }\n"
                           u"        If (CondRefOf (PFSH))\n        {\n            PFSH (Arg0)\n        }\n"
                           u"        ZPTS (Arg0)\n    }\n\n"
                           u"    Method (_WAK, 1, Serialized)\n    {\n"
                           u"        If (CondRefOf (\\_SB.PCI9.WLID))\n        {\n            "
                           u"\\_SB.PCI9.WLID (Arg0)\n"
                           u"        }\n"
                           u"        If (CondRefOf (WSCN))\n        {\n            WSCN (Arg0)\n        }\n"
                           u"        If (CondRefOf (WLED))\n        {\n            WLED (Arg0)\n        }\n"
                           u"        Return (ZWAK (Arg0))\n    }\n}\n"_s}
            << QStringList{u"_OSI"_s} << QStringList{ptsRename, wakRename} << QStringList{ptsFind, wakFind};
        QTest::newRow("wake screen and LED: no _PTS part")
            << HookFlags{false, true, false, true, false, true}
            << QStringList{u"External (ZWAK, MethodObj)\n    External (WSCN, MethodObj)\n"
                           u"    External (WLED, MethodObj)\n"_s,
                           u"WSCN (Arg0)\n        }\n        If (CondRefOf (WLED))"_s}
            << QStringList{u"_PTS"_s, u"ZPTS"_s, u"WLID"_s} << QStringList{wakRename} << QStringList{wakFind};
        QTest::newRow("shutdown fix: no _WAK part")
            << HookFlags{true, false, false, false, true, false}
            << QStringList{u"External (ZPTS, MethodObj)\n    External (PFSH, MethodObj)\n\n"_s}
            << QStringList{u"_WAK"_s, u"PLID"_s} << QStringList{ptsRename} << QStringList{ptsFind};
    }

    void dispatchers()
    {
        QFETCH(HookFlags, flags);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QStringList, patches);
        QFETCH(QStringList, finds);

        GeneratorCase generatorCase = hookCase({{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}}, flags);
        generatorCase.bar.expectedPatches = patches;
        // The firmware's _PTS still runs after the hooks: SLPS.
        generatorCase.bar.evaluate = {u"\\_PTS 5"_s, u"\\_WAK 3"_s, u"\\SLPS"_s};
        generatorCase.bar.expectedValues = {
            {u"\\_PTS 5"_s, barNoObject}, {u"\\_WAK 3"_s, emptyPackage}, {u"\\SLPS"_s, barInteger(5)}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-SleepHook.dsl"_s));
        QVERIFY(source.startsWith(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SLPHOOK\", 0x00000000)\n{\n"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        SnippetSummary snippets;
        QVERIFY(readSnippets(run, &snippets));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Dispatch _PTS/_WAK hooks for selected SSDTs"_s});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        QStringList found;
        for (const QByteArray &find : std::as_const(snippets.openCoreFinds))
            found << QString::fromLatin1(find.toHex().toUpper());
        QCOMPARE(found, finds);
        // Without _PTS wanted, _PTS is not even looked for.
        const QStringList lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"正在检查是否存在 _PTS 方法..."_s).size(), flags.needPts ? 1 : 0);
    }

    // _PTS in the DSDT, where an SSDT's call \_PTS (One) holds its declaration's bytes too, and a
    // Serialized _WAK with sync level 4 only in the SSDT: the walk goes on to the SSDT; the _PTS
    // rename is widened, the _WAK rename keeps its fixed form with flags 49, each bound to its table
    // (where the match mode names tables, OpenCore then looks for it in that table alone).
    void methodsInDifferentTables_data()
    {
        QTest::addColumn<ACPIMatchMode>("matchMode");
        QTest::newRow("leastStrict") << ACPIMatchMode::leastStrict;
        QTest::newRow("tableIDsAndLength") << ACPIMatchMode::tableIDsAndLength;
    }

    void methodsInDifferentTables()
    {
        QFETCH(ACPIMatchMode, matchMode);
        GeneratorCase generatorCase = hookCase({{u"DSDT.aml"_s, fixture(u"sleep_pts_in_dsdt.asl"_s)},
                                                {u"SSDT1.aml"_s, fixture(u"sleep_lid_wak_in_ssdt.asl"_s)}},
                                               HookFlags{false, false, true, false, true, true});
        AcpiConfigChanges changes;
        changes.acpiMatchMode = matchMode;
        generatorCase.config = generatorCase.config.copyWith(changes);
        generatorCase.bar.expectedPatches = QStringList{ptsRename, wakRename};
        generatorCase.bar.patchTables = {{ptsRename, u"DSDT.aml"_s}, {wakRename, u"SSDT1.aml"_s}};
        generatorCase.bar.evaluate = {u"\\_PTS 3"_s, u"\\SLPS"_s,   u"\\TPTS"_s,
                                      u"\\SLPS"_s,   u"\\_WAK 3"_s, u"\\WAKS"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(barValues(run.report.evaluations),
                 (QStringList{barNoObject, barInteger(3), barNoObject, one, emptyPackage, barInteger(3)}));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-SleepHook.dsl"_s));
        QVERIFY(source.contains(u"Method (_PTS, 1, NotSerialized)"_s));
        QVERIFY(source.contains(u"Method (_WAK, 1, Serialized)"_s));
        SnippetSummary snippets;
        QVERIFY(readSnippets(run, &snippets));
        QCOMPARE(snippets.openCoreFinds.size(), 2);
        QVERIFY2(snippets.openCoreFinds[0].contains("_PTS") &&
                     snippets.openCoreFinds[0] != QByteArray::fromHex("5F50545301"),
                 snippets.openCoreFinds[0].toHex().constData());
        QCOMPARE(snippets.openCoreFinds[1], QByteArray::fromHex("5F57414B49"));
        const QStringList lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"正在检查是否存在 _PTS 方法..."_s).size(), 1);
        QCOMPARE(lines.filter(u"正在检查是否存在 _WAK 方法..."_s).size(), 2);
        QCOMPARE(lines.filter(u"[DEBUG] 正在检查 SSDT1.aml…"_s).size(), 1);
    }

    // A wanted method that no table has: its part is left out with a warning; with neither, no table.
    void missingMethods_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<HookFlags>("flags");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<bool>("written");
        const QString noPts = u"=> 未找到 _PTS 方法, 将不生成 _PTS 调度入口和重命名补丁!"_s;
        const QString noWak = u"=> 未找到 _WAK 方法, 将不生成 _WAK 调度入口和重命名补丁!"_s;
        const QString neither = u"=> 未找到可调度的 _PTS/_WAK 方法, 已跳过 SSDT-SleepHook!\n"_s;
        QTest::newRow("no _WAK: _PTS part only")
            << u"sleep_pts_in_dsdt.asl"_s << HookFlags{false, false, true, false, true, true}
            << QStringList{noWak} << true;
        QTest::newRow("neither") << u"plug_no_cpus.asl"_s << HookFlags{false, false, true, false, true, true}
                                 << QStringList{noPts, noWak, neither} << false;
        QTest::newRow("only _WAK wanted, none there")
            << u"sleep_pts_in_dsdt.asl"_s << HookFlags{false, true, false, false, false, true}
            << QStringList{noWak, neither} << false;
    }

    void missingMethods()
    {
        QFETCH(QString, dsdt);
        QFETCH(HookFlags, flags);
        QFETCH(QStringList, warnings);
        QFETCH(bool, written);
        GeneratorCase generatorCase = hookCase({{u"DSDT.aml"_s, fixture(dsdt)}}, flags);
        generatorCase.bar.expectedPatches = QStringList{ptsRename};
        if (!written)
            generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);
        if (!written) {
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
            return;
        }
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-SleepHook.dsl"_s));
        QVERIFY(source.contains(u"Method (_PTS, 1, NotSerialized)"_s));
        QVERIFY(!source.contains(u"_WAK"_s));
    }

    // Neither dispatcher wanted: not even the checks run (no tables are loaded, yet no DSDT warning).
    void nothingWantedDoesNothing()
    {
        GeneratorCase generatorCase;
        generatorCase.call = [](SSDT &engine) { engine.ssdtSleepHook(true, true, true, true, false, false); };
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{});
        QCOMPARE(run.results.first().errors, QStringList{});
        QCOMPARE(run.results.first().lines.filter(u"正在检查"_s), QStringList{});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The whole family on one laptop, under Darwin and without it. SPME sets both PMEE bits first;
    // the firmware's own _PTS and _WAK still run after the hooks (SLPS, WAKS).
    void familyOnALaptop()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}};
        generatorCase.call = [](SSDT &ssdt) { runFamily(ssdt, false); };
        generatorCase.bar.expectedPatches = QStringList{lidRename, ptsRename, wakRename};
        generatorCase.bar.expectedDrops = QStringList{};
        const QString lid = u"\\_SB.PCI0.LPCB.LID0._LID"_s;
        const QString xhc = u"\\_SB.PCI0.XHC.PMEE"_s;
        const QString xdci = u"\\_SB.PCI0.XDCI.PMEE"_s;
        generatorCase.bar.evaluate = {u"\\SPME"_s,   u"\\_PTS 3"_s, lid,  fnok,        u"\\SLPS"_s,
                                      u"\\_WAK 3"_s, fnok,          lid,  u"\\SSTS"_s, u"\\WAKS"_s,
                                      u"\\_PTS 5"_s, xhc,           xdci, u"\\SLPS"_s};
        generatorCase.bar.evaluateOffDarwin = {u"\\SPME"_s, u"\\_PTS 3"_s, lid, fnok,       u"\\_WAK 3"_s,
                                               u"\\SSTS"_s, u"\\_PTS 5"_s, xhc, u"\\SLPS"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString three = barInteger(3);
        const QString five = barInteger(5);
        QCOMPARE(barValues(run.report.evaluations),
                 (QStringList{barNoObject, barNoObject, zero, one, three, emptyPackage, zero, one, one, three,
                              barNoObject, zero, zero, five}));
        QCOMPARE(barNotifications(run.report.evaluations, u"\\_WAK 3"_s), QStringList{u"[LID0] 0x80"_s});
        QCOMPARE(
            barValues(run.report.evaluationsOffDarwin),
            (QStringList{barNoObject, barNoObject, one, zero, emptyPackage, zero, barNoObject, one, five}));
        QCOMPARE(barNotifications(run.report.evaluationsOffDarwin, u"\\_WAK 3"_s), QStringList{});

        // SleepHook's add entry stands after its sources', in both snippets, also after a source
        // is run again on its own.
        const QStringList order{u"SSDT-LID.aml"_s, u"SSDT-WakeScreen.aml"_s, u"SSDT-LED.aml"_s,
                                u"SSDT-FixShutdown.aml"_s, u"SSDT-SleepHook.aml"_s};
        SnippetSummary snippets;
        QVERIFY(readSnippets(run, &snippets));
        QCOMPARE(snippets.openCoreAdds, order);
        QCOMPARE(snippets.cloverOrder, order);

        RunRequest request;
        request.sleepHook = true;
        const RunResult again = run.runner->run(*RunActions::find(u"SSDT-LID"_s), request);
        QVERIFY2(again.done(), qPrintable(again.reason));
        QVERIFY(again.writtenFiles.contains(u"SSDT-SleepHook.aml"_s));
        QVERIFY(readSnippets(run, &snippets));
        QCOMPARE(snippets.openCoreAdds.last(), u"SSDT-SleepHook.aml"_s);
        QCOMPARE(snippets.cloverOrder.last(), u"SSDT-SleepHook.aml"_s);
        QCOMPARE(snippets.openCoreAdds.size(), 5);
        QCOMPARE(snippets.openCorePatches.size(), 3);
    }

    // A source the hook no longer finds (its table failed this time) is dropped from the hook, and
    // without any source left the hook's table and entries go.
    void rebuildFollowsTheSources()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}};
        generatorCase.call = [](SSDT &ssdt) {
            ssdt.ssdtLED();
            runnerHere(ssdt).rebuildSleepHook();
        };
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString hook = QDir(run.outputDir).filePath(u"SSDT-SleepHook.dsl"_s);
        QVERIFY(readText(hook).contains(u"WLED (Arg0)"_s));

        run.runner->removeTableOutput(u"SSDT-LED"_s);
        run.runner->rebuildSleepHook();
        QVERIFY(!QFileInfo::exists(hook));
        QVERIFY(!QFileInfo::exists(QDir(run.outputDir).filePath(u"SSDT-SleepHook.aml"_s)));
        SnippetSummary snippets;
        QVERIFY(readSnippets(run, &snippets));
        QCOMPARE(snippets.openCoreAdds, QStringList{});
        QCOMPARE(snippets.openCorePatches, QStringList{});
        QCOMPARE(snippets.cloverOrder, QStringList{});
        QCOMPARE(snippets.cloverPatches, QStringList{});
    }

    // Under "-f" iasl writes a table despite errors: such a source is neither registered nor left
    // as a table, so the hook does not count it.
    void forcedCompileWithErrorsIsNoSource()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}};
        bool compiled = true;
        generatorCase.call = [&compiled](SSDT &ssdt) {
            GeneratedTable table;
            table.name = u"SSDT-LED"_s;
            table.source =
                SSDT::definitionBlock(u"LED"_s, u"0x00000000"_s, u"Name (WLDX, Zero)\nName (WLDX, One)"_s, 1);
            table.comment = u"Fixing LED issues - called by SSDT-SleepHook"_s;
            table.timing = SnippetTiming::whenCompiled;
            compiled = ssdt.finishTable(table);
            runnerHere(ssdt).rebuildSleepHook();
        };
        generatorCase.expectedOutcome = RunOutcome::stopped;
        QVERIFY(generatorCase.config.force);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(!compiled);
        const QStringList warnings = run.results.first().warnings;
        QVERIFY2(warnings.contains(
                     u"已强制编译 SSDT-LED.aml, 但 iasl 报告了 1 个错误, 生成的表可能无法正常工作!"_s),
                 qPrintable(warnings.join(u'\n')));
        QVERIFY2(warnings.contains(
                     u"=> SSDT-LED.aml 未生成: 编译时有错误, 不予注册, 输出文件夹中的文件保持不变"_s),
                 qPrintable(warnings.join(u'\n')));
        const QStringList files = QDir(run.outputDir).entryList(QDir::Files);
        QVERIFY2(!files.contains(u"SSDT-LED.aml"_s) && !files.contains(u"SSDT-SleepHook.aml"_s) &&
                     !files.contains(u"patches_OC.plist"_s),
                 qPrintable(files.join(u", "_s)));
    }

    // Every source the machine has, then the hook. A machine without a USB controller that has PMEE
    // gets the prebuilt shutdown fix, whose \_SB.PCI0.XHC.PMEE is guarded: _PTS (5) still reaches
    // the firmware's _PTS there.
    void corpusFamily_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("lid");             // the lid taken over; empty: none
        QTest::addColumn<bool>("led");                // SSDT-LED is made
        QTest::addColumn<QStringList>("controllers"); // custom SSDT-FixShutdown's; empty: prebuilt

        struct Row {
            const char *machine;
            QString lid;
            bool led;
            QStringList controllers;
        };
        const QStringList pci0{u"\\_SB.PCI0.XHC"_s, u"\\_SB.PCI0.XDCI"_s};
        const QList<Row> rows{
            {"acer-nitro-an515-54-coffeelake", u"\\_SB.PCI0.LPCB.LID0"_s, false,
             pci0 + QStringList{u"\\_SB.PCI0.CNVW"_s}},
            {"apple-macbookpro11-1-haswell", u"\\_SB.LID0"_s, false, {}},
            {"asrock-b450m-pro4-ryzen-desktop", QString(), false, {}},
            {"asus-k3502za-alderlake",
             u"\\_SB.LID"_s,
             false,
             {u"\\_SB.PC00.XHCI"_s, u"\\_SB.PC00.XDCI"_s, u"\\_SB.PC00.CNVW"_s}},
            {"asus-x509ja-icelake", u"\\_SB.LID0"_s, false, {}},
            {"dell-xps13-9350-skylake", u"\\_SB.LID0"_s, false, pci0},
            {"gigabyte-z390-ud-desktop", u"\\_SB.LID0"_s, false, {}},
            {"hp-elitebook855g7-ryzen-renoir", u"\\_SB.LID"_s, false, {}},
            {"intel-nuc7i5bnh-minipc", u"\\_SB.LID0"_s, false, pci0},
            {"thinkpad-e495-ryzen-picasso", u"\\_SB.LID"_s, true, {}},
            {"thinkpad-t480-kabylaker", u"\\_SB.LID"_s, true, pci0},
            {"thinkpad-x230-ivybridge", u"\\_SB.LID"_s, true, {}},
            {"hewlett-packard-envy-laptop-13-aq0xxx", u"\\_SB.LID0"_s, false, {}},
            {"hewlett-packard-mini-5101", u"\\_SB.C1D0"_s, false, {}},
            {"lenovo-13w-yoga-82s1", u"\\_SB.LID0"_s, false, {}},
            {"mechrevo-wujie14xa", u"\\_SB.LID1"_s, false, {}},
            {"notebook-p15sm-a-sm1-a", u"\\_SB.LID0"_s, false, {}},
        };
        for (const Row &row : rows) {
            if (FixtureTables::inSweep(QString::fromLatin1(row.machine)))
                QTest::newRow(row.machine)
                    << QString::fromLatin1(row.machine) << row.lid << row.led << row.controllers;
        }
    }

    void corpusFamily()
    {
        QFETCH(QString, machine);
        QFETCH(QString, lid);
        QFETCH(bool, led);
        QFETCH(QStringList, controllers);
        const bool prebuiltShutdown = controllers.isEmpty();

        GeneratorCase generatorCase;
        generatorCase.corpusMachine = machine;
        generatorCase.fixtures = {{u"SSDT-PMEE.aml"_s, fixture(u"pmee_set_for_test_ssdt.asl"_s)}};
        generatorCase.call = [prebuiltShutdown](SSDT &ssdt) { runFamily(ssdt, prebuiltShutdown); };
        generatorCase.bar.expectedDrops = QStringList{};
        QStringList tables{u"SSDT-FixShutdown.aml"_s, u"SSDT-SleepHook.aml"_s};
        QStringList patches{ptsRename};
        if (!lid.isEmpty()) {
            tables << u"SSDT-LID.aml"_s << u"SSDT-WakeScreen.aml"_s;
            patches << lidRename;
        }
        if (led)
            tables << u"SSDT-LED.aml"_s;
        if (!lid.isEmpty() || led)
            patches << wakRename;
        generatorCase.bar.expectedTables = tables;
        generatorCase.bar.expectedPatches = patches;

        QStringList evaluate{u"\\SPME"_s, u"\\_PTS 3"_s};
        QStringList expected{barNoObject, u"*"_s};
        QStringList offDarwin;
        if (!lid.isEmpty()) {
            evaluate << lid + u"._LID"_s << fnok << u"\\_WAK 3"_s << fnok;
            expected << zero << one << u"*"_s << zero;
            offDarwin << u"\\_PTS 3"_s << fnok << u"\\_WAK 3"_s;
        }
        evaluate << u"\\_PTS 5"_s;
        expected << u"*"_s;
        for (const QString &controller : std::as_const(controllers)) {
            evaluate << controller + u".PMEE"_s;
            expected << zero;
        }
        generatorCase.bar.evaluate = evaluate;
        generatorCase.bar.evaluateOffDarwin = offDarwin;
        // The firmware may notify the lid itself; WSCN adds one notification on macOS.
        const QString lidName = lid.section(u'.', -1).leftJustified(4, u'_');
        const QString notification = u'[' + lidName + u"] 0x80"_s;
        const auto wakeNotifications = [&](const GeneratorRun &made) {
            return std::pair{barNotifications(made.report.evaluations, u"\\_WAK 3"_s).count(notification),
                             barNotifications(made.report.evaluationsOffDarwin, u"\\_WAK 3"_s).count(notification)};
        };
        // Two things in acpiexec hang on the clock, not on the tables: a firmware loop that polls
        // with Sleep can pass acpiexec's loop timeout on a busy machine (AE_AML_LOOP_TIMEOUT on one
        // side only), and notify handlers run on threads of their own, so one can print after the
        // next evaluation has begun and count under it. Such a run is made again, up to twice.
        GeneratorRun run = GeneratorKit::run(generatorCase);
        for (int again = 0; again < 2; ++again) {
            QString why;
            if (!run.ok()) {
                if (!run.describe().contains(u"AE_AML_LOOP_TIMEOUT"_s))
                    break;
                why = u"a loop timed out"_s;
            } else if (!lid.isEmpty()) {
                const auto [macOS, firmware] = wakeNotifications(run);
                if (macOS == firmware + 1)
                    break;
                why = u"%1 notifications under \\_WAK 3: %2 on macOS, %3 on the firmware alone"_s.arg(
                    notification, QString::number(macOS), QString::number(firmware));
            } else {
                break;
            }
            qWarning("%s; run again", qPrintable(why));
            run = GeneratorKit::run(generatorCase);
        }
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        // What the firmware's own _PTS and _WAK return is theirs ("*"); the bar has checked that
        // they fail no more than on the firmware alone.
        QStringList values = barValues(run.report.evaluations);
        QCOMPARE(values.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (expected[i] == u"*"_s)
                values[i] = expected[i];
        }
        QCOMPARE(values, expected);
        if (!lid.isEmpty()) {
            QCOMPARE(barValues(run.report.evaluationsOffDarwin).value(1), zero);
            const auto [macOS, firmware] = wakeNotifications(run);
            QCOMPARE(macOS, firmware + 1);
        }
        const QString shutdown = readText(QDir(run.outputDir).filePath(u"SSDT-FixShutdown.dsl"_s));
        for (const QString &controller : std::as_const(controllers))
            QVERIFY(shutdown.contains(controller + u".PMEE = Zero"_s));
        QCOMPARE(shutdown.contains(u"CondRefOf (\\_SB.PCI0.XHC.PMEE)"_s), prebuiltShutdown);
    }
};

QTEST_GUILESS_MAIN(TestSsdtSleepHook)
#include "tst_ssdtsleephook.moc"
