// SSDT-UPRW and SSDT-GPRW: the firmware's wake-package method renamed to XPRW and answered on macOS
// with sleep state 0 for the GPEs 0x6D and 0x0D. Where XPRW is taken (the other method's rename in
// the same results folder, an XPRW of the firmware) the method takes YPRW, and the entries say so;
// both fixes in one results folder load together; a Serialized method is renamed at its
// declaration only; a method below the root is replaced where it stands.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

QString package(const QString &first, const QString &second)
{
    return u"[Package] Contains 2 Elements:\n[Integer] = "_s + first + u"\n[Integer] = "_s + second;
}

const QString gprwRename = u"GPRW to XPRW rename - requires SSDT-GPRW.aml"_s;
const QString uprwRename = u"UPRW to YPRW rename - requires SSDT-UPRW.aml"_s;

// Runs the actions in this order into the folder the kit's call writes into (its open output
// scope's), as a preset batch does.
void runInOrder(SSDT &ssdt, const QStringList &actions, bool prebuilt)
{
    RunActions runner(ssdt, QFileInfo(ssdt.outputPath()).fileName());
    RunRequest request;
    request.prebuilt = prebuilt;
    for (const QString &action : actions)
        RunActions::find(action)->call(runner, request);
}

// The USB controller's wake package (GPE 0x6D, sleep state 3) with sleep state 0 on macOS only.
void expectXhcWakesFromNoSleepOnMacOS(BarCase &bar)
{
    bar.expectedValues.insert(u"\\_SB.PCI0.XHC._PRW"_s,
                              package(u"000000000000006D"_s, u"0000000000000000"_s));
    bar.expectedValuesOffDarwin.insert(u"\\_SB.PCI0.XHC._PRW"_s,
                                       package(u"000000000000006D"_s, u"0000000000000003"_s));
}

QString takenBy(const QString &patch, const QString &method, const QString &name)
{
    return u"=> 本结果中的补丁 \""_s + patch + u"\" 已使用 XPRW, "_s + method + u" 改为重命名为 "_s + name +
           u" (重命名补丁与表中均使用 "_s + name + u")"_s;
}

} // namespace

class TestSsdtPrw : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // A DSDT with both methods, fixed in the batch order (GPRW first): UPRW cannot take XPRW, which
    // GPRW's rename gives, and takes YPRW, so the two tables load side by side; custom and prebuilt
    // mode write the same tables and entries.
    void bothFixesInOneResultsFolder_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::newRow("custom") << false;
        QTest::newRow("prebuilt") << true;
    }

    void bothFixesInOneResultsFolder()
    {
        QFETCH(bool, prebuilt);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"prw_uprw_and_gprw.asl"_s)}};
        generatorCase.call = [prebuilt](SSDT &ssdt) {
            runInOrder(ssdt, {u"SSDT-GPRW"_s, u"SSDT-UPRW"_s}, prebuilt);
        };
        generatorCase.runs = 2;
        generatorCase.bar.expectedTables = {u"SSDT-UPRW.aml"_s, u"SSDT-GPRW.aml"_s};
        generatorCase.bar.expectedPatches = QStringList{uprwRename, gprwRename};
        generatorCase.bar.everywhereRenames = {uprwRename, gprwRename};
        generatorCase.bar.expectedDrops = QStringList{};
        const QString wakeless = package(u"000000000000006D"_s, u"0000000000000000"_s);
        generatorCase.bar.expectedValues = {
            {u"\\_SB.PCI0.XHC._PRW"_s, wakeless},
            {u"\\_SB.PCI0.GLAN._PRW"_s, wakeless},
            {u"\\GPRW 0x0D 0x04"_s, package(u"000000000000000D"_s, u"0000000000000000"_s)},
            {u"\\_SB.PCI0.HDEF._PRW"_s, package(u"000000000000001D"_s, u"0000000000000003"_s)},
        };
        generatorCase.bar.expectedValuesOffDarwin = {
            {u"\\_SB.PCI0.XHC._PRW"_s, package(u"000000000000006D"_s, u"0000000000000003"_s)},
            {u"\\_SB.PCI0.GLAN._PRW"_s, package(u"000000000000006D"_s, u"0000000000000004"_s)},
        };
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, (QStringList{u"SSDT-GPRW.aml"_s, u"SSDT-UPRW.aml"_s}));
        QCOMPARE(snippets.openCoreAddComments,
                 (QStringList{u"Fixing instant awake - requires GPRW to XPRW rename"_s,
                              u"Fixing instant awake - requires UPRW to YPRW rename"_s}));
        QCOMPARE(snippets.openCoreFinds,
                 (QList<QByteArray>{QByteArray::fromHex("4750525702"), QByteArray::fromHex("5550525702")}));
        QCOMPARE(snippets.cloverPatches, (QStringList{gprwRename, uprwRename}));

        const QString gprw = readText(QDir(run.outputDir).filePath(u"SSDT-GPRW.dsl"_s));
        QVERIFY(gprw.startsWith(u"/*\n * Original Table Header:\n"_s));
        QVERIFY(gprw.contains(u" *     OEM Table ID     \"GPRW\"\n"_s));
        QVERIFY(gprw.contains(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"GPRW\", 0x00000000)\n"_s));
        QVERIFY2(gprw.contains(u"    External (XPRW, MethodObj)    // 2 Arguments\n"
                               u"    External (GPRW, MethodObj)\n\n"
                               u"    If (LAnd (CondRefOf (XPRW), LNot (CondRefOf (GPRW))))\n    {\n"
                               u"        Method (GPRW, 2, NotSerialized)\n"_s),
                 qPrintable(gprw));
        QVERIFY(gprw.contains(u"            Return (XPRW (Arg0, Arg1))\n        }\n    }\n}\n"_s));
        const QString uprw = readText(QDir(run.outputDir).filePath(u"SSDT-UPRW.dsl"_s));
        QVERIFY(uprw.contains(u"External (YPRW, MethodObj)"_s));
        QVERIFY(!uprw.contains(u"XPRW"_s));
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建预编译 SSDT-GPRW.dsl..."_s).size(), 1);
        QCOMPARE(run.results.first().warnings, QStringList{takenBy(gprwRename, u"UPRW"_s, u"YPRW"_s)});
        if (!prebuilt)
            QCOMPARE(lines.filter(u"[DEBUG] => 已在 \\GPRW 找到 GPRW 方法！"_s).size(), 1);
    }

    // UPRW takes XPRW, as the fix is described, unless the name is taken: by the rename of the
    // method fixed before it in the folder (whichever of the two ran first keeps XPRW), or by an
    // XPRW of the firmware.
    void uprwTakesXprwWhereItIsFree_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("uprwName");
        QTest::addColumn<QStringList>("warnings");
        const QString both = u"prw_uprw_and_gprw.asl"_s;
        QTest::newRow("alone") << both << QStringList{u"SSDT-UPRW"_s} << u"XPRW"_s << QStringList{};
        QTest::newRow("before GPRW") << both << QStringList{u"SSDT-UPRW"_s, u"SSDT-GPRW"_s} << u"XPRW"_s
                                     << QStringList{takenBy(u"UPRW to XPRW rename - requires SSDT-UPRW.aml"_s,
                                                            u"GPRW"_s, u"YPRW"_s)};
        QTest::newRow("beside the firmware's XPRW")
            << u"prw_uprw_beside_xprw.asl"_s << QStringList{u"SSDT-UPRW"_s} << u"YPRW"_s
            << QStringList{
                   u"=> 已加载的 ACPI 表中已有 \\XPRW, UPRW 改为重命名为 YPRW (重命名补丁与表中均使用 YPRW)"_s};
    }

    void uprwTakesXprwWhereItIsFree()
    {
        QFETCH(QString, dsdt);
        QFETCH(QStringList, actions);
        QFETCH(QString, uprwName);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.call = [actions](SSDT &ssdt) { runInOrder(ssdt, actions, false); };
        const QString rename = u"UPRW to "_s + uprwName + u" rename - requires SSDT-UPRW.aml"_s;
        generatorCase.bar.everywhereRenames = {rename};
        if (actions.contains(u"SSDT-GPRW"_s))
            generatorCase.bar.everywhereRenames << u"GPRW to "_s;
        generatorCase.bar.expectedDrops = QStringList{};
        expectXhcWakesFromNoSleepOnMacOS(generatorCase.bar);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QVERIFY2(snippets.openCorePatches.contains(rename), qPrintable(snippets.openCorePatches.join(u'\n')));
        QVERIFY(snippets.openCoreAddComments.contains(u"Fixing instant awake - requires UPRW to "_s +
                                                      uprwName + u" rename"_s));
        const QString uprw = readText(QDir(run.outputDir).filePath(u"SSDT-UPRW.dsl"_s));
        QVERIFY2(uprw.contains(u"Return ("_s + uprwName + u" (Arg0, Arg1))"_s), qPrintable(uprw));
    }

    // Custom and prebuilt mode write byte-identical tables for a method at the root.
    void customTableIsThePrebuiltOne()
    {
        QString tables[2];
        for (const bool prebuilt : {false, true}) {
            GeneratorCase generatorCase;
            generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"prw_uprw_and_gprw.asl"_s)}};
            generatorCase.action = u"SSDT-GPRW"_s;
            generatorCase.request.prebuilt = prebuilt;
            generatorCase.bar.everywhereRenames = {gprwRename};
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            QVERIFY2(run.ok(), qPrintable(run.describe()));
            tables[prebuilt ? 1 : 0] = readText(QDir(run.outputDir).filePath(u"SSDT-GPRW.dsl"_s));
        }
        QCOMPARE(tables[0], tables[1]);
    }

    // Serialized: "GPRW" 0A also begins every call with a constant GPE, so the rename is widened
    // to the declaration's own bytes and names the DSDT; the calls keep calling GPRW.
    void serializedMethodIsRenamedAtItsDeclaration()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"prw_gprw_serialized.asl"_s)}};
        generatorCase.action = u"SSDT-GPRW"_s;
        generatorCase.bar.expectedPatches = QStringList{gprwRename};
        generatorCase.bar.patchTables = {{gprwRename, u"DSDT.aml"_s}};
        expectXhcWakesFromNoSleepOnMacOS(generatorCase.bar);
        generatorCase.bar.expectedValues.insert(u"\\_SB.PCI0.HDEF._PRW"_s,
                                                package(u"000000000000000D"_s, u"0000000000000000"_s));
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreFinds.size(), 1);
        const QByteArray find = snippets.openCoreFinds.first();
        // Not the bare name and flags byte, which the calls share.
        QVERIFY2(find.contains("GPRW") && find.size() > 4 && find != QByteArray::fromHex("475052570A"),
                 find.toHex().constData());
    }

    // The fixed table beside firmware whose method its rename does not match (a Serialized GPRW),
    // with the tables loaded: nothing is renamed, so the table declares nothing and the firmware
    // answers as before; the log says the rename finds nothing, and the table is written all the same.
    void prebuiltBesideFirmwareItDoesNotFit()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"prw_gprw_serialized.asl"_s)}};
        generatorCase.action = u"SSDT-GPRW"_s;
        generatorCase.request.prebuilt = true;
        generatorCase.bar.expectedTables = {u"SSDT-GPRW.aml"_s};
        generatorCase.bar.expectedPatches = QStringList{gprwRename};
        generatorCase.bar.unmatchedRenamesAllowed = true;
        generatorCase.bar.expectedValues = {
            {u"\\_SB.PCI0.XHC._PRW"_s, package(u"000000000000006D"_s, u"0000000000000003"_s)}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings,
                 QStringList{
                     u"=> 重命名补丁 \"GPRW to XPRW rename - requires SSDT-GPRW.aml\" (Find 4750525702) "
                     u"在已加载的 ACPI 表中没有匹配项: 此固件没有它要重命名的对象, SSDT-GPRW.aml 在此固件上"
                     u"不会生效 (仍照常写入)"_s});
    }

    // A method below the root is replaced in its own scope, where its callers find it.
    void methodBelowTheRootIsReplacedInItsScope()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"prw_gprw_in_pci0.asl"_s)}};
        generatorCase.action = u"SSDT-GPRW"_s;
        generatorCase.bar.expectedPatches = QStringList{gprwRename};
        generatorCase.bar.everywhereRenames = {gprwRename};
        expectXhcWakesFromNoSleepOnMacOS(generatorCase.bar);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-GPRW.dsl"_s));
        QVERIFY(source.contains(u"External (\\_SB.PCI0.XPRW, MethodObj)"_s));
        QVERIFY2(
            source.contains(u"If (LAnd (CondRefOf (\\_SB.PCI0.XPRW), LNot (CondRefOf (\\_SB.PCI0.GPRW))))\n"
                            u"    {\n        Scope (\\_SB.PCI0)\n        {\n"
                            u"            Method (GPRW, 2, NotSerialized)"_s),
            qPrintable(source));
    }

    void stops_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("GPRW renamed before")
            << u"SSDT-GPRW"_s << u"prw_gprw_renamed.asl"_s << QString()
            << QStringList{
                   u"=> 未找到 GPRW 方法！"_s,
                   u"=> 已找到 XPRW 方法！当前方法已经被重命名,可能非原始ACPI表!请重新获取原始ACPI表后再尝试!\n"_s};
        QTest::newRow("no UPRW") << u"SSDT-UPRW"_s << u"prw_gprw_in_pci0.asl"_s << QString()
                                 << QStringList{u"=> 未找到 UPRW 方法！"_s,
                                                u"=> 未找到 XPRW 方法！已终止操作！"_s};
        // The XPS 13 has a UPRW that takes no arguments: not a wake-package method.
        QTest::newRow("UPRW without arguments")
            << u"SSDT-UPRW"_s << QString() << u"dell-xps13-9350-skylake"_s
            << QStringList{
                   u"=> \\_SB.PCI0.UPRW 的 UPRW 方法不是带 2 个参数的唤醒方法，无需此补丁！已终止操作！"_s};
    }

    void stops()
    {
        QFETCH(QString, action);
        QFETCH(QString, dsdt);
        QFETCH(QString, machine);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase;
        if (!dsdt.isEmpty())
            generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.corpusMachine = machine;
        generatorCase.action = action;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtPrw)
#include "tst_ssdtprw.moc"
