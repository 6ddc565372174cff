// SSDT-GPU-SPOOF: a graphics card's device-id (and model) on macOS through a _DSM on the card or on
// a GFX0 child. The card's own _DSM is renamed and still answers other systems; the child's name
// is one the card is free of; the id and the model cannot break the table.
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

// The card of the fixture firmware that has a _DSM of its own; three of the corpus machines have a
// card at the same path.
const QString pegp = u"\\_SB.PCI0.PEG0.PEGP"_s;
// The four arguments of a _DSM call, appended straight to the method's path, hence the leading
// space. Path and arguments together are also the key under which the report holds the answer.
const QString properties = u" 0 0 1 0"_s; // Arg2 1: the properties

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Two tables, because the devices are spread over a DSDT and an SSDT. The map is built on the
// first call and shared afterwards; callers copy it into their case and may clear that copy.
const QMap<QString, QString> &devicesFirmware()
{
    static const QMap<QString, QString> tables{{u"DSDT.aml"_s, fixture(u"pci_devices_dsdt.asl"_s)},
                                               {u"SSDT1.aml"_s, fixture(u"pci_devices_ssdt.asl"_s)}};
    return tables;
}

// Options as the tool takes them (acpiPath, deviceId, fakeModel); a null value is left out.
GeneratorCase spoofCase(const QString &path, const QString &deviceId, const QString &model = QString())
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-GPU-SPOOF"_s;
    if (!path.isNull())
        generatorCase.request.options.insert(u"acpiPath"_s, path);
    if (!deviceId.isNull())
        generatorCase.request.options.insert(u"deviceId"_s, deviceId);
    if (!model.isNull())
        generatorCase.request.options.insert(u"fakeModel"_s, model);
    generatorCase.fixtures = devicesFirmware();
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// The _DSM's answer holds the id bytes (and the model) in the form acpiexec prints them.
bool spoofs(const QString &value, const QString &idBytes, bool withModel)
{
    // Each property is a key and a value, so device-id alone makes 2 elements and device-id with
    // model makes 4. The id bytes stand low byte first, 67DF as DF 67. The last comparison works
    // both ways: the model key has to be there when a model was given and has to be missing when
    // none was.
    return value.startsWith(withModel ? u"[Package] Contains 4 Elements:"_s
                                      : u"[Package] Contains 2 Elements:"_s) &&
           value.contains(u"[String] Length 09 = \"device-id\""_s) &&
           value.contains(u"[Buffer] Length 02 =     0000: "_s + idBytes) &&
           value.contains(u"[String] Length 05 = \"model\""_s) == withModel;
}

} // namespace

// Tests that succeed judge the table by evaluating its _DSM and then look at the source text;
// tests that stop compare the warnings and want an empty folder. spoofCase builds the request for
// both.
class TestSsdtGpuSpoof : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The fixtures are ASL source, so without iasl there is no firmware to test against; a
        // failure here keeps QtTest from starting the tests.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The card has a _DSM of its own: renamed to XDSM (unique although the SSDT has a _DSM of the
    // same bytes), it answers other systems while the new one answers macOS; the model's quotes
    // reach it as quotes.
    void cardWithItsOwnDsm()
    {
        // The id is typed as 67df and comes back in upper case in the file name, so the rename's
        // comment, which names the file, has to follow.
        const QString rename = u"_DSM to XDSM rename - requires SSDT-67DF-GPU-SPOOF.aml"_s;
        GeneratorCase generatorCase = spoofCase(pegp, u"67df"_s, u"AMD \"RX\" 580\\2"_s);
        generatorCase.bar.expectedPatches = QStringList{rename};
        // Ties the rename to the DSDT, where the card's own _DSM is; the SSDT holds the same four
        // bytes for another device and must not be the one patched.
        generatorCase.bar.patchTables = {{rename, u"DSDT.aml"_s}};
        // Arg2 selects the function: 1 asks for the properties, 0 asks which functions there are.
        // Both are evaluated, since the new method answers them in different branches.
        generatorCase.bar.evaluate = {pegp + u"._DSM"_s + properties, pegp + u"._DSM 0 0 0 0"_s};
        // The single byte 0x55 is the answer of the firmware's own method, so it proves that the
        // call went through XDSM. The new method would give 03 or a package. The spacing is part
        // of the printed form and has to match exactly.
        generatorCase.bar.expectedValuesOffDarwin = {
            {pegp + u"._DSM"_s + properties,
             u"[Buffer] Length 01 =     0000: 55                                               // U"_s}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString value = run.report.values.value(pegp + u"._DSM"_s + properties);
        QVERIFY2(spoofs(value, u"DF 67"_s, true), qPrintable(value));
        // The model is looked for in the text column of the dump, where the quotes and the
        // backslash appear unescaped, as they were typed.
        QVERIFY2(value.contains(u"// AMD \"RX\" 580\\2"_s), qPrintable(value));
        // The answer to function 0 is a bit mask: 0x03 has bits 0 and 1 set, for functions 0 and
        // 1.
        QVERIFY(run.report.values.value(pegp + u"._DSM 0 0 0 0"_s).contains(u"0000: 03"_s));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // Still one entry after two runs: the second must not add the table again.
        QCOMPARE(snippets.openCoreAdds, QStringList{u"SSDT-67DF-GPU-SPOOF.aml"_s});
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"GPU Spoof - requires _DSM to XDSM rename"_s});
        const QString text = readText(QDir(run.outputDir).filePath(u"SSDT-67DF-GPU-SPOOF.dsl"_s));
        QVERIFY(text.contains(u"\"TABRI\", \"GPUSPOOF\", 0x00001000)"_s));
        QVERIFY(text.contains(u"0xDF, 0x67"_s));
        // In the ASL source each quote and backslash has to be escaped. An unescaped quote after
        // AMD would end the string there and the table would not compile.
        QVERIFY(text.contains(u"\"AMD \\\"RX\\\" 580\\\\2\""_s));
        const QStringList &lines = run.results.first().lines;
        // Both lines are logged once in the first run, with the id already in upper case and the
        // model unchanged.
        QCOMPARE(lines.filter(u"[DEBUG] => 仿冒显卡ID:  67DF"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] => 仿冒显卡名称:  AMD \"RX\" 580\\2"_s).size(), 1);
    }

    // Where the _DSM goes, by the loaded tables: on the card, or on a GFX0 child for a port with
    // _PRT and for a card whose _ADR overflows (the name GFX0 is taken in both places: GFX1).
    void whereTheDsmGoes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dsm");
        QTest::addColumn<bool>("child");
        QTest::addColumn<int>("warnings");
        QTest::newRow("device without _DSM")
            << u"\\_SB.PCI0.RP05.PXSX"_s << u"\\_SB.PCI0.RP05.PXSX._DSM"_s << false << 1;
        // This form pads each name to four characters, so _SB_ has to be matched with the \_SB of
        // the tables.
        QTest::newRow("Windows location form") << u"ACPI(_SB_)#ACPI(PCI0)#ACPI(RP05)#ACPI(PXSX)"_s
                                               << u"\\_SB.PCI0.RP05.PXSX._DSM"_s << false << 1;
        // Device 2, function 0 on the root bridge; the loaded tables resolve it to GFX0, which
        // then takes the _DSM itself.
        QTest::newRow("PCI path") << u"PciRoot(0x0)/Pci(0x2,0x0)"_s << u"\\_SB.PCI0.GFX0._DSM"_s << false
                                  << 1;
        // The child sits below the port and is called GFX1, because the port already has a GFX0.
        QTest::newRow("_PRT") << u"\\_SB.PCI0.PEG0"_s << u"\\_SB.PCI0.PEG0.GFX1._DSM"_s << true << 3;
        // Here the child does not go below OVF0 but beside it, directly under PCI0, where GFX0 is
        // taken as well.
        QTest::newRow("overflow") << u"\\_SB.PCI0.OVF0"_s << u"\\_SB.PCI0.GFX1._DSM"_s << true << 6;
    }

    void whereTheDsmGoes()
    {
        QFETCH(QString, path);
        QFETCH(QString, dsm);
        QFETCH(bool, child);
        QFETCH(int, warnings);
        // No model is passed, so each row's warning count includes the one for the missing name,
        // and that one comes first.
        GeneratorCase generatorCase = spoofCase(path, u"73BF"_s);
        generatorCase.bar.evaluate = {dsm + properties};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY2(spoofs(run.report.values.value(dsm + properties), u"BF 73"_s, false),
                 qPrintable(run.report.values.value(dsm + properties)));
        const RunResult &result = run.results.first();
        QCOMPARE(result.warnings.size(), warnings);
        QCOMPARE(result.warnings.first(), u"未提供有效的仿冒显卡名称！不会注入仿冒名称!"_s);
        const QString text = readText(QDir(run.outputDir).filePath(u"SSDT-73BF-GPU-SPOOF.dsl"_s));
        // The section next to last is the device that holds the _DSM: GFX1 for
        // \_SB.PCI0.PEG0.GFX1._DSM. The table may declare it just for the child rows; in the
        // others it is PXSX or GFX0, which the firmware declares.
        QCOMPARE(text.contains(u"Device ("_s + dsm.section(u'.', -2, -2) + u")\n"_s), child);
        QCOMPARE(text.contains(u"Name (_ADR, Zero)"_s), child);
    }

    // Without tables the child is injected by the path's last name alone.
    void withoutTables_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dsm");
        // Nothing can be looked up, so the name decides: GFX0 is taken for the card itself, while
        // RP05 gets a child. The child is called GFX0 without a check whether that name is free.
        QTest::newRow("graphics name") << u"\\_SB.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0._DSM"_s;
        QTest::newRow("other name: GFX0 child") << u"\\_SB.PCI0.RP05"_s << u"\\_SB.PCI0.RP05.GFX0._DSM"_s;
    }

    void withoutTables()
    {
        QFETCH(QString, path);
        QFETCH(QString, dsm);
        GeneratorCase generatorCase = spoofCase(path, u"67DF"_s);
        // The generator sees no tables, yet the fixtures stay in the case for the evaluation of
        // the result.
        generatorCase.loadFirmware = false;
        generatorCase.bar.evaluate = {dsm + properties};
        // No _DSM was renamed, so there is no firmware method to pass other systems on to. They
        // get the function mask 03 even for Arg2 1, through the condition checked below.
        generatorCase.bar.expectedValuesOffDarwin = {
            {dsm + properties,
             u"[Buffer] Length 01 =     0000: 03                                               // ."_s}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(spoofs(run.report.values.value(dsm + properties), u"DF 67"_s, false));
        const QString text = readText(QDir(run.outputDir).filePath(u"SSDT-67DF-GPU-SPOOF.dsl"_s));
        QVERIFY(text.contains(u"Package (0x02)"_s));
        // Function 0 and a system other than Darwin share one branch, which is tested before the
        // properties are reached.
        QVERIFY(text.contains(u"If ((!Arg2 || !_OSI (\"Darwin\")))"_s));
        // The line about checking the card must be missing, since there were no tables to check it
        // in.
        QVERIFY(run.results.first().lines.filter(u"正在检查显卡设备"_s).isEmpty());
    }

    void stops_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("warning");
        const QString noPath = u"未提供有效的显卡ACPI路径! 已终止操作!"_s;
        const QString noId = u"未提供有效的仿冒显卡ID! 已终止操作!"_s;
        // The null path is left out of the options by spoofCase. The model is missing too, but the
        // run stops before it would warn about that.
        QTest::newRow("no path") << QString() << u"67DF"_s << QString() << noPath;
        // PEGPX has five characters, one more than an ACPI name can have. The warning shows the
        // path quoted, with its backslash doubled.
        QTest::newRow("malformed path")
            << u"\\_SB.PCI0.PEG0.PEGPX"_s << u"67DF"_s << QString()
            << u"路径 \"\\\\_SB.PCI0.PEG0.PEGPX\" 不是有效的 ACPI 路径、位置路径或 PCI 路径! 已终止操作!"_s;
        QTest::newRow("ASL after the path")
            << u"\\_SB.PCI0.PEGP) }"_s << u"67DF"_s << QString()
            << u"路径 \"\\\\_SB.PCI0.PEGP) }\" 不是有效的 ACPI 路径、位置路径或 PCI 路径! 已终止操作!"_s;
        QTest::newRow("no id") << pegp << QString() << QString() << noId;
        // The argument is the id in its quoted form, so a quote inside it is escaped: 73BF") is
        // reported as "73BF\")".
        const QString badId = u"仿冒显卡ID %1 无效: 须为 4 位十六进制数字! 已终止操作!"_s;
        QTest::newRow("three digits") << pegp << u"67D"_s << QString() << badId.arg(u"\"67D\""_s);
        QTest::newRow("five digits") << pegp << u"67DF0"_s << QString() << badId.arg(u"\"67DF0\""_s);
        QTest::newRow("no hex") << pegp << u"67DG"_s << QString() << badId.arg(u"\"67DG\""_s);
        // Four characters that would reach the table and the file name.
        QTest::newRow("path in the id") << pegp << u"../x"_s << QString() << badId.arg(u"\"../x\""_s);
        QTest::newRow("ASL in the id") << pegp << u"73BF\")"_s << QString() << badId.arg(u"\"73BF\\\")\""_s);
        QTest::newRow("model outside ASCII")
            << pegp << u"67DF"_s << u"Radeon™ RX"_s
            << u"仿冒显卡名称 \"Radeon™ RX\" 只能包含 ASCII 可打印字符! 已终止操作!"_s;
        // The line break is shown as \n, which keeps the warning on one line.
        QTest::newRow("model with a line break")
            << pegp << u"67DF"_s << u"RX\n580"_s
            << u"仿冒显卡名称 \"RX\\n580\" 只能包含 ASCII 可打印字符! 已终止操作!"_s;
        // The path is well formed but names no device of the fixtures. This row has a model,
        // because a missing one would add a second warning and stops() allows a single one.
        QTest::newRow("no such device") << u"\\_SB.PCI0.NONE"_s << u"67DF"_s << u"RX"_s
                                        << u"=> 在 DSDT 或 SSDT 中未找到设备 \\_SB.PCI0.NONE! 已终止操作!"_s;
    }

    void stops()
    {
        QFETCH(QString, path);
        QFETCH(QString, deviceId);
        QFETCH(QString, model);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = spoofCase(path, deviceId, model);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The whole list is compared, so the first value refused has to end the run without
        // further warnings.
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Cards taken from the machines' own listings: the Coffee Lake laptop's NVIDIA card with its
    // _DSM in SSDT6, the Skylake laptop's graphics port with _PRT, the cards of the NUC and the
    // Kaby Lake laptop without methods.
    void corpusCards_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dsm");
        QTest::addColumn<QString>("renameTable");
        // An empty last column means that no rename may be written. For the first machine it names
        // SSDT6.aml, so the rename has to be tied to that table and not to the DSDT.
        const QList<std::tuple<QString, QString, QString, QString>> rows{
            {u"acer-nitro-an515-54-coffeelake"_s, pegp, pegp + u"._DSM"_s, u"SSDT6.aml"_s},
            {u"dell-xps13-9350-skylake"_s, u"\\_SB.PCI0.PEG0"_s, u"\\_SB.PCI0.PEG0.GFX0._DSM"_s, QString()},
            {u"intel-nuc7i5bnh-minipc"_s, pegp, pegp + u"._DSM"_s, QString()},
            {u"thinkpad-t480-kabylaker"_s, pegp, pegp + u"._DSM"_s, QString()}};
        int rowsAdded = 0;
        for (const auto &[machine, path, dsm, renameTable] : rows) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            QTest::newRow(qPrintable(machine)) << machine << path << dsm << renameTable;
        }
        // A sweep without these machines is reported as skipped rather than left as an empty table
        // of rows.
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void corpusCards()
    {
        QFETCH(QString, machine);
        QFETCH(QString, path);
        QFETCH(QString, dsm);
        QFETCH(QString, renameTable);
        GeneratorCase generatorCase = spoofCase(path, u"1C8D"_s, u"GeForce GTX 1050"_s);
        // spoofCase has put the fixture tables in; they are cleared so that the firmware comes
        // from the corpus machine alone.
        generatorCase.fixtures.clear();
        generatorCase.corpusMachine = machine;
        // Without a rename table the empty expectedPatches of spoofCase stays, and a rename would
        // fail the case.
        if (!renameTable.isEmpty()) {
            const QString rename = u"_DSM to XDSM rename - requires SSDT-1C8D-GPU-SPOOF.aml"_s;
            generatorCase.bar.expectedPatches = QStringList{rename};
            generatorCase.bar.patchTables = {{rename, renameTable}};
        }
        generatorCase.bar.evaluate = {dsm + properties};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // 1C8D is stored low byte first as 8D 1C, and the model makes it four elements.
        QVERIFY2(spoofs(run.report.values.value(dsm + properties), u"8D 1C"_s, true),
                 qPrintable(run.report.values.value(dsm + properties)));
    }
};

QTEST_GUILESS_MAIN(TestSsdtGpuSpoof)
#include "tst_ssdtgpuspoof.moc"
