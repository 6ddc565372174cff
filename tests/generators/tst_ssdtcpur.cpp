// SSDT-CPUR: legacy Processor objects for boards whose CPUs are ACPI0007 devices under PLTF. The
// corpus machine of that kind gets one Processor per CPU that all load; the others stop with the
// reason; a _UID that cannot be a Processor id never reaches the table; the prebuilt template
// declares the CPUs that exist.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/Prebuilt.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-CPUR.aml"_s;
const QString comment = u"B850,B650,B550,A520 Chipset Required"_s;
const QString processor = u"[Processor]"_s;
const QString notFound = u"failed with AE_NOT_FOUND"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase cpurCase(bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-CPUR"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// (name, id, device) of each "Processor (name, id, 0x00000810, 0x06)" with its "// device" line.
QList<QStringList> processors(const QString &source)
{
    static const QRegularExpression block(
        uR"(Processor \((\w+), (\w+), 0x00000810, 0x06\)\s*\{\s*// (\S+))"_s);
    QList<QStringList> found;
    for (QRegularExpressionMatchIterator it = block.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        found.append({match.captured(1), match.captured(2), match.captured(3)});
    }
    return found;
}

void verifyEntry(const QString &outputDir)
{
    SnippetSummary snippets;
    QString error;
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    QCOMPARE(snippets.openCoreAdds, QStringList{tableFile});
    QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
    QCOMPARE(snippets.cloverOrder, QStringList{tableFile});
    QVERIFY(snippets.openCorePatches.isEmpty());
}

} // namespace

class TestSsdtCpur : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The Ryzen laptop declares its 16 CPUs as \_SB.PLTF.C000 ... C00F: all 16 Processor objects
    // exist once the table is loaded (a Return in a Processor body ends the load after the first).
    void pltfCpusOfTheCorpus()
    {
        if (!FixtureTables::inSweep(u"hp-elitebook855g7-ryzen-renoir"_s))
            QSKIP("machine not in this sweep");
        GeneratorCase generatorCase = cpurCase();
        generatorCase.corpusMachine = u"hp-elitebook855g7-ryzen-renoir"_s;
        // Not gated: other systems see the same objects. (A missing one can only be asked for
        // there: the bar takes an evaluation that finds nothing on macOS for a missing reference.)
        generatorCase.bar.expectedValues = {{u"\\_SB.PR00"_s, processor}, {u"\\_SB.PR0F"_s, processor}};
        generatorCase.bar.expectedValuesOffDarwin = generatorCase.bar.expectedValues;
        generatorCase.bar.expectedValuesOffDarwin.insert(u"\\_SB.PR10"_s, notFound);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir);
        const QList<QStringList> blocks =
            processors(readText(QDir(run.outputDir).filePath(u"SSDT-CPUR.dsl"_s)));
        QCOMPARE(blocks.size(), 16);
        QCOMPARE(blocks.first(), (QStringList{u"PR00"_s, u"Zero"_s, u"\\_SB.PLTF.C000"_s}));
        QCOMPARE(blocks.at(10), (QStringList{u"PR0A"_s, u"0x0A"_s, u"\\_SB.PLTF.C00A"_s}));
        QCOMPARE(blocks.last(), (QStringList{u"PR0F"_s, u"0x0F"_s, u"\\_SB.PLTF.C00F"_s}));
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] => 在 \\_SB 找到父设备，正在处理…"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] 正在处理 16 个有效的处理器设备…"_s).size(), 1);
    }

    // The other kinds of corpus firmware stop with their reason and write nothing.
    void otherCorpusFirmwareStops_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("warning");
        const QString processors = u"=> 当前Processor处理器命名方案符合CPU命名规范!无需此SSDT!已终止操作!"_s;
        const QString noPltf = u"=> 不存在 PLTF 设备,当前Intel平台不需要此SSDT!已终止操作…"_s;
        // Processor objects in the DSDT, in an SSDT (AMD desktop), and ACPI0007 CPUs in \_SB itself.
        int rowsAdded = 0;
        for (const auto &[machine, warning] : {std::pair{u"thinkpad-x230-ivybridge"_s, processors},
                                               std::pair{u"asrock-b450m-pro4-ryzen-desktop"_s, processors},
                                               std::pair{u"asus-k3502za-alderlake"_s, noPltf}}) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            QTest::newRow(qPrintable(machine)) << machine << warning;
        }
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void otherCorpusFirmwareStops()
    {
        QFETCH(QString, machine);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = cpurCase();
        generatorCase.corpusMachine = machine;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // A string and a too wide _UID take free ids (the log names them), a device without _UID is
    // left out, and a name \_SB already holds is passed over.
    void uidFormsAndTakenNames()
    {
        GeneratorCase generatorCase = cpurCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"cpur_pltf_uid_forms.asl"_s)}};
        generatorCase.bar.expectedValues = {{u"\\_SB.PR00"_s, processor}, {u"\\_SB.PR05"_s, processor}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.PR05"_s, processor},
                                                     {u"\\_SB.PR06"_s, notFound}};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir);
        const QList<QStringList> blocks =
            processors(readText(QDir(run.outputDir).filePath(u"SSDT-CPUR.dsl"_s)));
        QCOMPARE(blocks, (QList<QStringList>{{u"PR00"_s, u"Zero"_s, u"\\_SB.PLTF.C000"_s},
                                             {u"PR02"_s, u"0x01"_s, u"\\_SB.PLTF.C001"_s},
                                             {u"PR03"_s, u"0x02"_s, u"\\_SB.PLTF.C002"_s},
                                             {u"PR04"_s, u"0x03"_s, u"\\_SB.PLTF.C003"_s},
                                             {u"PR05"_s, u"0x05"_s, u"\\_SB.PLTF.C005"_s}}));
        const RunResult &result = run.results.first();
        QCOMPARE(
            result.warnings,
            (QStringList{
                u"=> \\_SB.PLTF.C001 的 _UID \"CPU1\" 不是整数，不能用作处理器 ID，处理器 ID 改用 0x01"_s,
                u"=> \\_SB.PLTF.C003 的 _UID 0x0100 超出处理器 ID 的范围 (0 到 0xFF)，处理器 ID 改用 0x03"_s}));
        QCOMPARE(result.lines.filter(u"[DEBUG] => 未找到！跳过…"_s).size(), 1);
        QCOMPARE(result.lines.filter(u"[DEBUG] => \\_SB.PR01 已存在，改用下一个名称"_s).size(), 1);
    }

    void stopsWithoutUsableCpus_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("no CPU objects")
            << u"plug_no_cpus.asl"_s
            << QStringList{u"=> 未发现符合要求的 CPU 设备,无需 SSDT-CPUR 补丁!已终止操作!"_s};
        // CPUs were found, only their _UID was missing: that was logged, nothing more is said.
        QTest::newRow("PLTF CPUs without _UID") << u"cpur_pltf_without_uid.asl"_s << QStringList{};
    }

    void stopsWithoutUsableCpus()
    {
        QFETCH(QString, dsdt);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = cpurCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Without loaded tables: the 32 CPUs of the template, of which the Ryzen laptop has 16, each
    // declared where its device exists and its name is free.
    void prebuiltTemplate()
    {
        if (!FixtureTables::inSweep(u"hp-elitebook855g7-ryzen-renoir"_s))
            QSKIP("machine not in this sweep");
        GeneratorCase generatorCase = cpurCase(true);
        generatorCase.corpusMachine = u"hp-elitebook855g7-ryzen-renoir"_s;
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedValues = {{u"\\_SB.PR0B"_s, processor}, {u"\\_SB.PR0F"_s, processor}};
        generatorCase.bar.expectedValuesOffDarwin = {
            {u"\\_SB.PR0F"_s, processor}, {u"\\_SB.PR10"_s, notFound}, {u"\\_SB.PR1F"_s, notFound}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir);
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-CPUR.dsl..."_s).size(), 1);

        const QString text = Prebuilt::ssdtCPUR();
        QVERIFY(text.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"CPUR\", 0x00003000)\n{\n"
                                u"    External (_SB_.PLTF.C000, DeviceObj)\n"_s));
        QCOMPARE(text.count(u"External (_SB_.PLTF.C"_s), 32);
        QCOMPARE(processors(text).size(), 32);
        QCOMPARE(processors(text).last(), (QStringList{u"PR1F"_s, u"0x1F"_s, u"\\_SB.PLTF.C01F"_s}));
        QCOMPARE(text.count(u"External (_SB_.PR"_s), 32);
        QVERIFY(text.contains(u"If (LAnd (CondRefOf (\\_SB.PLTF.C00B), LNot (CondRefOf (\\_SB.PR0B))))\n"
                              u"        {\n            Processor (PR0B, 0x0B"_s));
        QCOMPARE(text.count(u"If (LAnd (CondRefOf (\\_SB.PLTF.C"_s), 32);
        QVERIFY(!text.contains(u"Return"_s));
    }
};

QTEST_GUILESS_MAIN(TestSsdtCpur)
#include "tst_ssdtcpur.moc"
