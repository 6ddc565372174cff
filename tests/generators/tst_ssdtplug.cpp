// SSDT-PLUG and SSDT-PLUG-ALT: the plug-in _DSM on the first CPU the firmware declares, as a
// Processor object or, for ACPI0007 CPUs, on new Processor objects; every corpus machine gets the
// form its CPUs call for and it passes the bar, and so do both prebuilt templates.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/Prebuilt.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;
using Values = QMap<QString, QString>;

// Add-entry comment of both custom forms, SSDT-PLUG and SSDT-PLUG-ALT alike; the rename note is
// appended where the firmware's _DSM has to move. The prebuilt templates have comments of their
// own.
const QString customComment =
    u"Redefines modern CPU Devices as legacy Processor objects and sets plugin-type to 1 on the first"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The action asked for and the table expected are separate arguments, because the CPUs found
// decide the form: SSDT-PLUG may write SSDT-PLUG-ALT.aml and the other way round. No patch and no
// drop is expected unless the test replaces these lists.
GeneratorCase plugCase(const QString &action, const QString &table, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = action;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {table};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// Used both for the bar and for the snippets, so the two checks cannot drift apart on the text.
const QString dsmRename = u"_DSM to XDSM rename - requires SSDT-PLUG.aml"_s;

// The one add entry, with its comment, and the patches, in both snippets.
void verifyEntry(const QString &outputDir, const QString &table, const QString &comment,
                 const QStringList &patches = {})
{
    // Each list is compared whole, in both boot loaders' snippets: exactly one table is added, and
    // there are no patches beyond those passed in. A failure here ends only this helper, not the
    // test that called it.
    SnippetSummary snippets;
    QString error;
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    QCOMPARE(snippets.openCoreAdds, QStringList{table});
    QCOMPARE(snippets.cloverOrder, QStringList{table});
    QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
    QCOMPARE(snippets.openCorePatches, patches);
    QCOMPARE(snippets.cloverPatches, patches);
}

// "Processor (<name>, <id>, ...)" blocks of a table source: name -> (id, _UID, comment path).
struct ProcessorBlock {
    // All four are the text as the source writes it, not numbers: Zero and 0x00 differ here. A
    // field whose pattern is not found in the block stays empty.
    QString name, id, uid, device;
    bool hasDsm = false;
};

// Works in two passes: the first finds the head of each block and notes where it starts, the
// second cuts the source from one start to the next and reads the rest of the fields from that
// piece. No braces are counted, so whatever stands between two Processors is counted with the
// earlier one.
QList<ProcessorBlock> processorBlocks(const QString &source)
{
    // The address 0x00000510 and length 0x06 are fixed in the pattern, so a Processor written with
    // other values is not found and shows up as a wrong block count.
    static const QRegularExpression head(uR"(Processor \((\w+), (\w+), 0x00000510, 0x06\))"_s);
    QList<ProcessorBlock> blocks;
    QRegularExpressionMatchIterator it = head.globalMatch(source);
    QList<qsizetype> starts;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        blocks.append({match.captured(1), match.captured(2), {}, {}, false});
        starts.append(match.capturedStart());
    }
    // An extra start at the end of the source gives the last block an end too, so starts.at(i + 1)
    // is valid for each i. Without blocks the loop does not run.
    starts.append(source.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString body = source.mid(starts.at(i), starts.at(i + 1) - starts.at(i));
        // Takes all up to the closing parenthesis, so Name (_UID, 0x0100) gives 0x0100.
        static const QRegularExpression uid(uR"(Name \(_UID, ([^)]+)\))"_s);
        // The first comment in the block names the firmware device that the Processor stands for;
        // only the characters up to the next space are taken.
        static const QRegularExpression device(uR"(// (\S+))"_s);
        blocks[i].uid = uid.match(body).captured(1);
        blocks[i].device = device.match(body).captured(1);
        blocks[i].hasDsm = body.contains(u"Method (_DSM, 4, NotSerialized)"_s);
    }
    return blocks;
}

} // namespace

// Tests of custom runs let the generator read the fixture or corpus tables and check the form it
// chose; tests of prebuilt runs write a template with loadFirmware off and use the firmware only
// to try the template beside it. prebuiltTemplateTexts() alone skips the generator run and reads
// the template strings directly.
class TestSsdtPlug : public QObject {
    Q_OBJECT

private slots:
    // A failure here keeps Qt Test from running any of the tests below, which could not compile a
    // table without iasl.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Every machine of the corpus, loaded with its run-time CPU tables: the form its CPUs call
    // for, on its first CPU, passing the bar with the _DSM evaluated on macOS.
    void corpusMachineGetsItsForm_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("firstCpu"); // the Processor scope, or the first ACPI0007 device
        // For SSDT-PLUG this lies below firstCpu. For SSDT-PLUG-ALT it lies below the new
        // Processor CP00, since the ACPI0007 device itself gets nothing.
        QTest::addColumn<QString>("dsmPath");
        // 0 stands for SSDT-PLUG, which declares no Processor; the test uses it to choose between
        // its two sets of checks.
        QTest::addColumn<int>("processors"); // Processor objects SSDT-PLUG-ALT declares
        // The table whose _DSM of the first CPU is renamed to XDSM, when the firmware has one.
        QTest::addColumn<QString>("dsmTable");

        const QString plug = u"SSDT-PLUG.aml"_s;
        const QString alt = u"SSDT-PLUG-ALT.aml"_s;
        QTest::newRow("thinkpad-x230") << u"thinkpad-x230-ivybridge"_s << plug << u"\\_PR.CPU0"_s
                                       << u"\\_PR.CPU0._DSM"_s << 0 << QString();
        // Its own CPU table gives CPU0 a _DSM already.
        QTest::newRow("macbookpro11-1") << u"apple-macbookpro11-1-haswell"_s << plug << u"\\_PR.CPU0"_s
                                        << u"\\_PR.CPU0._DSM"_s << 0 << u"SSDT3.aml"_s;
        QTest::newRow("xps13-9350") << u"dell-xps13-9350-skylake"_s << plug << u"\\_PR.CPU0"_s
                                    << u"\\_PR.CPU0._DSM"_s << 0 << QString();
        QTest::newRow("thinkpad-t480") << u"thinkpad-t480-kabylaker"_s << plug << u"\\_PR.PR00"_s
                                       << u"\\_PR.PR00._DSM"_s << 0 << QString();
        QTest::newRow("nitro-an515") << u"acer-nitro-an515-54-coffeelake"_s << plug << u"\\_SB.PR00"_s
                                     << u"\\_SB.PR00._DSM"_s << 0 << QString();
        QTest::newRow("x509ja") << u"asus-x509ja-icelake"_s << plug << u"\\_SB.PR00"_s << u"\\_SB.PR00._DSM"_s
                                << 0 << QString();
        QTest::newRow("z390-ud") << u"gigabyte-z390-ud-desktop"_s << plug << u"\\_SB.PR00"_s
                                 << u"\\_SB.PR00._DSM"_s << 0 << QString();
        QTest::newRow("nuc7i5bnh") << u"intel-nuc7i5bnh-minipc"_s << plug << u"\\_PR.PR00"_s
                                   << u"\\_PR.PR00._DSM"_s << 0 << QString();
        QTest::newRow("thinkpad-e495") << u"thinkpad-e495-ryzen-picasso"_s << plug << u"\\_PR.C000"_s
                                       << u"\\_PR.C000._DSM"_s << 0 << QString();
        // Its CPUs are declared in an SSDT, not in the DSDT.
        QTest::newRow("b450m-pro4") << u"asrock-b450m-pro4-ryzen-desktop"_s << plug << u"\\_PR.C000"_s
                                    << u"\\_PR.C000._DSM"_s << 0 << QString();
        // Here the first CPU is the device \_SB.PR00, yet the _DSM is expected on \_SB.CP00, the
        // first of 64 new Processor objects.
        QTest::newRow("k3502za") << u"asus-k3502za-alderlake"_s << alt << u"\\_SB.PR00"_s
                                 << u"\\_SB.CP00._DSM"_s << 64 << QString();
        // The firmware's CPUs sit one level down in \_SB.PLTF, but the new Processors are placed
        // directly in \_SB.
        QTest::newRow("elitebook855g7") << u"hp-elitebook855g7-ryzen-renoir"_s << alt << u"\\_SB.PLTF.C000"_s
                                        << u"\\_SB.CP00._DSM"_s << 16 << QString();
    }

    void corpusMachineGetsItsForm()
    {
        QFETCH(QString, machine);
        QFETCH(QString, table);
        QFETCH(QString, firstCpu);
        QFETCH(QString, dsmPath);
        QFETCH(int, processors);
        QFETCH(QString, dsmTable);

        // The action is SSDT-PLUG on each machine, so the table name in the row tests the
        // generator's own choice of form.
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG"_s, table);
        generatorCase.corpusMachine = machine;
        QString comment = customComment;
        // A _DSM already on the first CPU would clash with the new one. It therefore has to be
        // renamed, in the table that declares it, and the comment of the add entry has to say so.
        if (!dsmTable.isEmpty()) {
            generatorCase.bar.expectedPatches = QStringList{dsmRename};
            generatorCase.bar.patchTables = {{dsmRename, dsmTable}};
            comment += u" - requires _DSM to XDSM rename"_s;
        }
        // Arg2 0 asks for the supported functions, 1 for the properties.
        generatorCase.bar.evaluate = {dsmPath + u" 0 0 0 0"_s, dsmPath + u" 0 0 1 0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Demanded in addition to ok(), so that a run whose table was never checked does not pass
        // for a good one.
        QVERIFY(run.checked);
        QCOMPARE(run.results.first().writtenFiles.filter(u".aml"_s), QStringList{table});
        // expectedPatches always holds a list here, the empty one from plugCase() or the rename,
        // so value() can be taken.
        verifyEntry(run.outputDir, table, comment, generatorCase.bar.expectedPatches.value());

        const QString source =
            readText(QDir(run.outputDir).filePath(QString(table).replace(u".aml"_s, u".dsl"_s)));
        // SSDT-PLUG refers to the firmware's Processor as External and opens its scope, so both
        // lines must name the same path.
        if (processors == 0) {
            QVERIFY(source.contains(u"External ("_s + firstCpu + u", ProcessorObj)"_s));
            QVERIFY(source.contains(u"Scope ("_s + firstCpu + u")\n"_s));
            QVERIFY(source.contains(u"\"TABRI\", \"CpuPlug\", 0x00003000)"_s));
        } else {
            const QList<ProcessorBlock> blocks = processorBlocks(source);
            QCOMPARE(blocks.size(), processors);
            QCOMPARE(blocks.first().name, u"CP00"_s);
            // The path in the block's comment ties CP00 to the first device the firmware declares,
            // not merely to some device.
            QCOMPARE(blocks.first().device, firstCpu);
            QVERIFY(blocks.first().hasDsm);
            // The plug-in _DSM belongs on one Processor only; together with the check above this
            // proves that it is the first.
            QCOMPARE(std::count_if(blocks.cbegin(), blocks.cend(), [](const auto &b) { return b.hasDsm; }),
                     1);
            // The table ID, CpuPlugA against CpuPlug, tells the two forms apart, and it fills the
            // eight characters that ACPI allows for it.
            QVERIFY(source.contains(u"\"TABRI\", \"CpuPlugA\", 0x00003000)"_s));
        }
    }

    // The first CPU is the first declared in the table: CPU0, though CP10 comes first by path text;
    // a table with Processor objects and ACPI0007 devices gets SSDT-PLUG, from either action.
    void firstDeclaredProcessorGetsTheDsm_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("SSDT-PLUG") << u"SSDT-PLUG"_s;
        QTest::newRow("SSDT-PLUG-ALT") << u"SSDT-PLUG-ALT"_s;
    }

    // Both actions end in the same table, which shows that the action name does not force a form
    // the firmware does not call for.
    void firstDeclaredProcessorGetsTheDsm()
    {
        QFETCH(QString, action);
        GeneratorCase generatorCase = plugCase(action, u"SSDT-PLUG.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_processors_declared_out_of_order.asl"_s)}};
        generatorCase.bar.evaluate = {u"\\_PR.CPU0._DSM 0 0 1 0"_s};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, u"SSDT-PLUG.aml"_s, customComment);
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PLUG.dsl"_s));
        QVERIFY(source.contains(u"Scope (\\_PR.CPU0)"_s));
        // CP10 may not appear anywhere in the source, not even as an unused External.
        QVERIFY(!source.contains(u"CP10"_s));
        QVERIFY(!QFile::exists(QDir(run.outputDir).filePath(u"SSDT-PLUG-ALT.aml"_s)));
        const QStringList &lines = run.results.first().lines;
        // Read from the first of the two runs: one hit means that the search ended at CPU0 and
        // reported no Processor twice.
        QCOMPARE(lines.filter(u"[DEBUG] => 已找到 Processor 处理器：\\_PR.CPU0"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建 SSDT-PLUG.dsl..."_s).size(), 1);
    }

    // The firmware gives CPU0 a _DSM in an SSDT: it is renamed to XDSM, which still answers other
    // systems, and the rename matches that one declaration alone although its bytes recur elsewhere.
    void firmwareDsmOfTheCpuIsRenamed()
    {
        // Combines the out-of-order DSDT with an SSDT that adds a _DSM to CPU0, so the declaration
        // to rename is not in the table that declares the CPU.
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG"_s, u"SSDT-PLUG.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_processors_declared_out_of_order.asl"_s)},
                                  {u"SSDT1.aml"_s, fixture(u"plug_ssdt_cpu0_dsm.asl"_s)}};
        generatorCase.bar.expectedPatches = QStringList{dsmRename};
        generatorCase.bar.patchTables = {{dsmRename, u"SSDT1.aml"_s}};
        // Three methods must answer once the patch is applied: the new _DSM, the firmware's under
        // its new name, and that of \_SB.PR00, which must keep its name because the rename may not
        // touch it.
        generatorCase.bar.evaluate = {u"\\_PR.CPU0._DSM 0 0 1 0"_s, u"\\_PR.CPU0.XDSM 0 0 1 0"_s,
                                      u"\\_SB.PR00._DSM 0 0 1 0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, u"SSDT-PLUG.aml"_s, customComment + u" - requires _DSM to XDSM rename"_s,
                    {dsmRename});
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // The name _DSM alone is four bytes. A longer pattern is needed to tell this declaration
        // from the others.
        QVERIFY(snippets.openCoreFinds.first().size() > 4);
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PLUG.dsl"_s));
        QVERIFY(source.contains(u"External (\\_PR.CPU0.XDSM, MethodObj)"_s));
        // All four arguments are passed on unchanged, so the firmware's method sees the call as if
        // it had not been renamed.
        QVERIFY(source.contains(u"Return (\\_PR.CPU0.XDSM (Arg0, Arg1, Arg2, Arg3))"_s));
    }

    // ACPI0007 CPUs: one Processor per device with a _UID, in declaration order, named by position;
    // a device without _UID uses up no name; a string or too wide _UID never reaches the Processor
    // id (it would not compile, or be cut to a byte) and the log says which id it got instead.
    void acpi0007CpusGetValidProcessors()
    {
        // SSDT-PLUG is asked for, but the firmware has only ACPI0007 devices, so the other table
        // is expected.
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG"_s, u"SSDT-PLUG-ALT.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_acpi0007_uid_forms.asl"_s)}};
        generatorCase.bar.evaluate = {u"\\_SB.CP00._DSM 0 0 1 0"_s, u"\\_SB.CP00._STA"_s,
                                      u"\\_SB.CP02._UID"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, u"SSDT-PLUG-ALT.aml"_s, customComment);

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PLUG-ALT.dsl"_s));
        QVERIFY(source.contains(u"External (\\_SB, DeviceObj)"_s));
        QVERIFY(source.contains(u"Scope (\\_SB)"_s));
        const QList<ProcessorBlock> blocks = processorBlocks(source);
        // The blocks are turned into one list per field, so that a wrong order or a missing CPU
        // shows in a single comparison.
        QStringList names, ids, uids, devices;
        for (const ProcessorBlock &block : blocks) {
            names << block.name;
            ids << block.id;
            uids << block.uid;
            devices << block.device;
        }
        // Custom names count in hexadecimal: the eleventh Processor is CP0A, not CP10. The
        // prebuilt template counts in decimal instead.
        QCOMPARE(names, (QStringList{u"CP00"_s, u"CP01"_s, u"CP02"_s, u"CP03"_s, u"CP04"_s, u"CP05"_s,
                                     u"CP06"_s, u"CP07"_s, u"CP08"_s, u"CP09"_s, u"CP0A"_s}));
        QCOMPARE(devices.first(), u"\\_SB.PLTF.CPU0"_s);
        // CP10 is the device's name in the firmware. Its Processor is CP01 because only the
        // position counts.
        QCOMPARE(devices.at(1), u"\\_SB.PLTF.CP10"_s);
        QCOMPARE(devices.at(2), u"\\_SB.PLTF.STR0"_s);
        QCOMPARE(devices.at(3), u"\\_SB.PLTF.WIDE"_s);
        // NOID has no _UID and gets no Processor, and the names above still run on without a gap.
        QVERIFY(!devices.contains(u"\\_SB.PLTF.NOID"_s));
        // Valid ids stay as the listing writes them; the others take the first id no CPU uses.
        QCOMPARE(ids, (QStringList{u"Zero"_s, u"0x0A"_s, u"0x01"_s, u"0x09"_s, u"0x02"_s, u"0x03"_s,
                                   u"0x04"_s, u"0x05"_s, u"0x06"_s, u"0x07"_s, u"0x08"_s}));
        // A wide integer _UID stays; a string one cannot stand inside a Processor and takes the id.
        QCOMPARE(uids.at(2), u"0x01"_s);
        // 0x0100 is 256, one more than a Processor id of one byte can hold, but a _UID object may
        // be that large.
        QCOMPARE(uids.at(3), u"0x0100"_s);
        QCOMPARE(uids.at(1), u"0x0A"_s);
        QVERIFY(blocks.first().hasDsm);
        QVERIFY(!blocks.at(1).hasDsm);

        const RunResult &result = run.results.first();
        // One warning per replaced id. Zero and 0x0A are in use, as are 0x02 to 0x08 by the CPUs
        // that follow, so STR0 gets 0x01 and WIDE gets 0x09. The ids of later CPUs count as taken
        // too; otherwise WIDE would get 0x02 and collide.
        QCOMPARE(result.warnings.size(), 2);
        QVERIFY(result.warnings.at(0).contains(u"\\_SB.PLTF.STR0"_s) &&
                result.warnings.at(0).contains(u"0x01"_s));
        QVERIFY(result.warnings.at(1).contains(u"\\_SB.PLTF.WIDE"_s) &&
                result.warnings.at(1).contains(u"0x09"_s));
        // One device is skipped, and the next check counts eleven that are processed, the same
        // number as the names above.
        QCOMPARE(result.lines.filter(u"[DEBUG] => 未找到！跳过…"_s).size(), 1);
        QCOMPARE(result.lines.filter(u"[DEBUG] 正在处理 11 个有效的处理器设备…"_s).size(), 1);
        QCOMPARE(result.lines.filter(u"[DEBUG] => 在 \\_SB 找到父设备，正在处理…"_s).size(), 1);
    }

    // DSDT without CPUs, an SSDT whose ACPI0007 devices have no _UID, then one with Processor
    // objects: the search passes on to the last.
    void searchGoesOnThroughTheTables()
    {
        // The action asks for the ACPI0007 form, yet Processor objects in the last table decide
        // for SSDT-PLUG.
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG-ALT"_s, u"SSDT-PLUG.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)},
                                  {u"SSDT1.aml"_s, fixture(u"plug_ssdt_acpi0007_without_uid.asl"_s)},
                                  {u"SSDT2.aml"_s, fixture(u"plug_ssdt_processors.asl"_s)}};
        generatorCase.bar.evaluate = {u"\\_PR.C000._DSM 0 0 1 0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(readText(QDir(run.outputDir).filePath(u"SSDT-PLUG.dsl"_s)).contains(u"Scope (\\_PR.C000)"_s));
        const QStringList &lines = run.results.first().lines;
        // The two filters together pick the lines that name a table, and three of them mean that
        // none of the three tables was left out.
        QCOMPARE(lines.filter(u"[DEBUG] 正在检查 "_s).filter(u".aml…"_s).size(), 3);
        QCOMPARE(lines.filter(u"[DEBUG] => 未找到 ACPI0007 设备…"_s).size(), 1);
    }

    void noCpuObjectsStopsWithTheWarning()
    {
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG"_s, u"SSDT-PLUG.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        // A table name is still passed to plugCase(), but in a run that is expected to stop
        // nothing is written, as the last check shows.
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{u"未找到有效的处理器设备！"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    void customRunNeedsTheDsdt()
    {
        GeneratorCase generatorCase = plugCase(u"SSDT-PLUG"_s, u"SSDT-PLUG.aml"_s);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)}};
        // The fixture is there but not loaded, so the generator must stop for want of a DSDT
        // before it looks for CPUs. This is why the warning differs from that of the test above.
        generatorCase.loadFirmware = false;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Both templates, written without loaded tables, load beside Processor firmware and beside
    // ACPI0007 firmware (where the Device \_SB.CPU0 keeps its own _DSM: only Processors get one).
    void prebuiltTemplatesPassTheBar_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("evaluate");

        // The two templates are meant for different processor generations, so each entry comment
        // must go with its own table.
        const QString plugComment = u"Fixing Intel CPU power management for Intel 4th to 11th generation"_s;
        const QString altComment = u"Fixing Intel CPU power management for Intel 12th generation and newer"_s;
        QTest::newRow("SSDT-PLUG on Processor CPUs")
            << u"SSDT-PLUG"_s << u"plug_processors_declared_out_of_order.asl"_s << u"SSDT-PLUG.aml"_s
            << plugComment << u"\\_PR.CPU0._DSM 0 0 1 0"_s;
        // The _DSM evaluated here is the firmware's own, on a Device; it has to answer just as it
        // would without the template.
        QTest::newRow("SSDT-PLUG on ACPI0007 CPUs")
            << u"SSDT-PLUG"_s << u"plug_acpi0007_uid_forms.asl"_s << u"SSDT-PLUG.aml"_s << plugComment
            << u"\\_SB.CPU0._DSM"_s;
        QTest::newRow("SSDT-PLUG-ALT on Processor CPUs")
            << u"SSDT-PLUG-ALT"_s << u"plug_processors_declared_out_of_order.asl"_s << u"SSDT-PLUG-ALT.aml"_s
            << altComment << u"\\_SB.CP00._DSM 0 0 1 0"_s;
        // CP63 is the last Processor of the template, so its _STA answers only if the declarations
        // were loaded to the end.
        QTest::newRow("SSDT-PLUG-ALT on ACPI0007 CPUs")
            << u"SSDT-PLUG-ALT"_s << u"plug_acpi0007_uid_forms.asl"_s << u"SSDT-PLUG-ALT.aml"_s << altComment
            << u"\\_SB.CP63._STA"_s;
    }

    void prebuiltTemplatesPassTheBar()
    {
        QFETCH(QString, action);
        QFETCH(QString, firmware);
        QFETCH(QString, table);
        QFETCH(QString, comment);
        QFETCH(QString, evaluate);
        GeneratorCase generatorCase = plugCase(action, table, true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(firmware)}};
        // A template needs no firmware to be written; the fixture serves as the firmware it is
        // tried beside.
        generatorCase.loadFirmware = false;
        generatorCase.bar.evaluate = {evaluate};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, table, comment);
        // The message names the source instead of the binary: SSDT-PLUG.aml is turned into
        // SSDT-PLUG.dsl followed by three dots.
        QCOMPARE(
            run.results.first()
                .lines.filter(u"[DEBUG] 正在创建预编译 "_s + QString(table).replace(u".aml"_s, u".dsl..."_s))
                .size(),
            1);
    }

    // Current coreboot declares its CPUs in an SSDT as ACPI0007 devices \_SB.CP00 ... themselves:
    // SSDT-PLUG-ALT's Processors leave those names out (custom) or are declared only where their
    // name is free (prebuilt), so the table loads beside the firmware, with the plug-in _DSM on the
    // first Processor it declares; SSDT-PLUG loads there too.
    void corebootCpusKeepTheirNames_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("table");
        QTest::addColumn<Values>("values");
        // The answer of the plug-in _DSM, one pair of name and value. 0B is the length of
        // plugin-type, eleven characters.
        const QString plugIn = u"[Package] Contains 2 Elements:\n[String] Length 0B = \"plugin-type\"\n"
                               u"[Integer] = 0000000000000001"_s;
        const QString notFound = u"failed with AE_NOT_FOUND"_s;
        const QString firmwareHid = u"[String] Length 08 = \"ACPI0007\""_s;
        // Four CPUs hold CP00 to CP03, so the new Processors are CP04 to CP07. CP04 is the first
        // and has the _DSM, CP05 has none, CP07 carries the _UID 3 of the fourth CPU, and CP08
        // must not exist. CP00 still answers with the firmware's _HID.
        const Values custom{{u"\\_SB.CP04._DSM 0 0 1 0"_s, plugIn},
                            {u"\\_SB.CP05._DSM 0 0 1 0"_s, notFound},
                            {u"\\_SB.CP07._UID"_s, u"[Integer] = 0000000000000003"_s},
                            {u"\\_SB.CP08._STA"_s, notFound},
                            {u"\\_SB.CP00._HID"_s, firmwareHid}};
        QTest::newRow("custom SSDT-PLUG-ALT")
            << u"SSDT-PLUG-ALT"_s << false << u"SSDT-PLUG-ALT.aml"_s << custom;
        QTest::newRow("custom SSDT-PLUG") << u"SSDT-PLUG"_s << false << u"SSDT-PLUG-ALT.aml"_s << custom;
        // The template covers names up to CP63 and declares those that are free, here from CP04
        // on. Its _UID values follow the names, so CP63 answers 0x3F, which is 63, whereas the
        // custom table gives CP07 the value 3.
        QTest::newRow("prebuilt SSDT-PLUG-ALT")
            << u"SSDT-PLUG-ALT"_s << true << u"SSDT-PLUG-ALT.aml"_s
            << Values{{u"\\_SB.CP04._DSM 0 0 1 0"_s, plugIn},
                      {u"\\_SB.CP05._DSM 0 0 1 0"_s, notFound},
                      {u"\\_SB.CP00._DSM 0 0 1 0"_s, notFound},
                      {u"\\_SB.CP63._UID"_s, u"[Integer] = 000000000000003F"_s},
                      {u"\\_SB.CP00._HID"_s, firmwareHid}};
        // This template adds nothing to ACPI0007 CPUs, so it is enough that it loads and leaves
        // CP00 as it was.
        QTest::newRow("prebuilt SSDT-PLUG")
            << u"SSDT-PLUG"_s << true << u"SSDT-PLUG.aml"_s << Values{{u"\\_SB.CP00._HID"_s, firmwareHid}};
    }

    void corebootCpusKeepTheirNames()
    {
        QFETCH(QString, action);
        QFETCH(bool, prebuilt);
        QFETCH(QString, table);
        QFETCH(Values, values);
        GeneratorCase generatorCase = plugCase(action, table, prebuilt);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)},
                                  {u"SSDT1.aml"_s, fixture(u"plug_coreboot_cpus_ssdt.asl"_s)}};
        // Custom runs must read the firmware to learn which names are taken; the templates find
        // that out when they are loaded.
        generatorCase.loadFirmware = !prebuilt;
        generatorCase.bar.expectedValues = values;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        // The log is added to the failure text, because a name clash shows up only when the tables
        // are loaded.
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // What follows reads the custom source. The texts of the templates are covered by
        // prebuiltTemplateTexts().
        if (prebuilt)
            return;
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PLUG-ALT.dsl"_s));
        QStringList names, ids, devices;
        for (const ProcessorBlock &block : processorBlocks(source)) {
            names << block.name;
            ids << block.id;
            devices << block.device;
        }
        QCOMPARE(names, (QStringList{u"CP04"_s, u"CP05"_s, u"CP06"_s, u"CP07"_s}));
        // Ids start at Zero although the names start at CP04: name and id are chosen separately,
        // and the id stays that of the firmware's CPU.
        QCOMPARE(ids, (QStringList{u"Zero"_s, u"One"_s, u"0x02"_s, u"0x03"_s}));
        QCOMPARE(devices, (QStringList{u"\\_SB.CP00"_s, u"\\_SB.CP01"_s, u"\\_SB.CP02"_s, u"\\_SB.CP03"_s}));
        const QStringList &lines = run.results.first().lines;
        // Each taken name is reported once, so the search for a free name goes forward and does
        // not start again at CP00 for each CPU.
        for (const QString &taken : {u"CP00"_s, u"CP01"_s, u"CP02"_s, u"CP03"_s})
            QCOMPARE(lines.filter(u"[DEBUG] => \\_SB."_s + taken + u" 已存在，改用下一个名称"_s).size(), 1);
    }

    void prebuiltTemplateTexts()
    {
        const QString plug = Prebuilt::ssdtPLUG();
        QVERIFY(
            plug.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"CpuPlug\", 0x00001000)\n{\n"
                            u"    External (_PR_.CPU0, ProcessorObj)\n"_s));
        // The order matters: a table with several of these objects must be tried in this sequence,
        // and the loop below holds the template to it.
        const QStringList candidates{u"\\_PR.CPU0"_s, u"\\_PR.CP00"_s,      u"\\_PR.C000"_s,
                                     u"\\_PR.P000"_s, u"\\_PR.PR00"_s,      u"\\_SB.CPU0"_s,
                                     u"\\_SB.PR00"_s, u"\\_SB.SCK0.CP00"_s, u"\\_SB.SCK0.PR00"_s};
        qsizetype at = 0;
        for (const QString &candidate : candidates) {
            // The test in the template asks for object type 0x0C, a Processor, and for the absence
            // of a _DSM. A Device of the same name, or a Processor that already has the method, is
            // passed over.
            const qsizetype next =
                plug.indexOf(u"If (LAnd ((ObjectType ("_s + candidate + u") == 0x0C), LNot (CondRefOf ("_s +
                             candidate + u"._DSM))))"_s);
            // A missing candidate gives -1 and one out of order gives a smaller position, so this
            // single comparison catches both.
            QVERIFY2(next > at, qPrintable(candidate));
            at = next;
        }
        QVERIFY(!plug.contains(u"_OSI"_s));
        // One call for each of the nine candidates, which shows that none was added to the
        // template without being listed above.
        QCOMPARE(plug.count(u"Return (PMPM (Arg0, Arg1, Arg2, Arg3))"_s), 9);

        const QString alt = Prebuilt::ssdtPLUGALT();
        const QList<ProcessorBlock> blocks = processorBlocks(alt);
        QCOMPARE(blocks.size(), 64);
        QCOMPARE(blocks.at(0).name, u"CP00"_s);
        QCOMPARE(blocks.at(0).id, u"0x00"_s);
        QCOMPARE(blocks.at(0).uid, u"Zero"_s);
        // Names in the template count in decimal while the ids are hexadecimal: position 10 is
        // CP10 with id 0x0A, and position 63 is CP63 with 0x3F.
        QCOMPARE(blocks.at(10).name, u"CP10"_s);
        QCOMPARE(blocks.at(10).id, u"0x0A"_s);
        QCOMPARE(blocks.at(63).name, u"CP63"_s);
        QCOMPARE(blocks.at(63).id, u"0x3F"_s);
        QCOMPARE(blocks.at(63).uid, u"0x3F"_s);
        // Each only where the name is free; the _DSM on the first of them that is a Processor
        // without one, tried in order.
        QVERIFY(!blocks.at(0).hasDsm);
        // Two positions move through the source independently: guard follows the checks around the
        // declarations, step the chain of tests inside PLGA.
        qsizetype guard = 0;
        qsizetype step = alt.indexOf(u"Method (PLGA, 4, NotSerialized)"_s);
        QVERIFY(step > 0);
        // Builds the name from the counter, padded to two digits: 7 gives CP07.
        for (int i = 0; i < 64; ++i) {
            const QString name = u"\\_SB.CP"_s + QString::number(i).rightJustified(2, u'0');
            const qsizetype next = alt.indexOf(u"If (LNot (CondRefOf ("_s + name + u")))\n"_s, guard);
            // The check has to come before the declaration it protects, found by name and id
            // together, as in CP07, 0x07. Finding it further on would mean that it belongs to
            // another Processor.
            QVERIFY2(next >= 0 && next < alt.indexOf(blocks.at(i).name + u", "_s + blocks.at(i).id),
                     qPrintable(name));
            // One past the hit, so the next search cannot find the same check again.
            guard = next + 1;
            // The first test is an If and the others are ElseIf, so at most one branch is taken
            // and only one Processor gets the properties. The leading spaces keep the If pattern
            // from matching inside an ElseIf.
            const qsizetype test = alt.indexOf(
                (i == 0 ? u"    If (LAnd ((ObjectType ("_s : u"    ElseIf (LAnd ((ObjectType ("_s) + name +
                    u") == 0x0C), LNot (CondRefOf ("_s + name + u"._DSM))))\n"_s,
                step);
            QVERIFY2(test > step, qPrintable(name));
            step = test;
        }
        // Each of the 64 Processors hands its call to PLGA, where the choice of the one that
        // answers is made.
        QCOMPARE(alt.count(u"Return (PLGA (Arg0, Arg1, Arg2, Arg3))"_s), 64);
    }
};

QTEST_GUILESS_MAIN(TestSsdtPlug)
#include "tst_ssdtplug.moc"
