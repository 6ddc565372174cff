// SSDT-GPI0: the GPIO controller's _STA method renamed to XSTA and answered 0x0F on macOS (its path
// written with \_SB however the firmware spells it); the prebuilt GPEN switch.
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

const QString tableFile = u"SSDT-GPI0.aml"_s;
// Answers are compared as text, so these carry the full width in which an integer is printed:
// sixteen hex digits, which makes 0x0F fifteen zeros and an F.
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;
using Values = QMap<QString, QString>;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Sets what the cases here share: one fixture handed over as DSDT.aml, one expected table and no
// dropped ones. Patches, values and the outcome differ, so the caller fills them in before
// GeneratorKit::run.
GeneratorCase gpioCase(const QString &dsdt, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
    generatorCase.action = u"SSDT-GPI0"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

// Three paths through one action: a table built from the firmware, a stop that leaves nothing
// behind, and the prebuilt table, for which the generator is given no firmware.
class TestSsdtGpi0 : public QObject {
    Q_OBJECT

private slots:
    // The fixtures are ASL source and have to be compiled, so a missing iasl fails here; QtTest
    // then runs none of the test functions, and the cause is reported once.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void custom()
    {
        GeneratorCase generatorCase = gpioCase(u"gpi0_sta_method.asl"_s);
        generatorCase.bar.expectedPatches = QStringList{u"GPI0 _STA to XSTA - requires SSDT-GPI0.aml"_s};
        // GPI0 changes its answer on macOS while I2C0 keeps its zero, which shows that the rename
        // did not reach the _STA of another device.
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.GPI0._STA"_s, present},
                                            {u"\\_SB.PCI0.I2C0._STA"_s, absent}};
        // Off macOS the new _STA passes the call on to XSTA, the firmware's own method, so its
        // zero comes back.
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.PCI0.GPI0._STA"_s, absent}};
        // The second run must not add its entries again: the checks below want one Add comment and
        // one Find.
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-GPI0.dsl"_s));
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"GPI0\", 0x00000000)"_s));
        for (const QString &text :
             {u"External (\\_SB.PCI0.GPI0, DeviceObj)"_s, u"External (\\_SB.PCI0.GPI0.XSTA, MethodObj)"_s,
              u"Scope (\\_SB.PCI0.GPI0)"_s, u"Return (\\_SB.PCI0.GPI0.XSTA ())"_s})
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        // The path has to read \_SB: neither padded to four characters nor with its backslash
        // doubled.
        QVERIFY(!source.contains(u"_SB_"_s));
        QVERIFY(!source.contains(u"\\\\"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Enable GPI0 device for I2C TouchPads - requires _STA to XSTA rename"_s});
        // Not unique as a bare name: widened with the bytes around it.
        QCOMPARE(snippets.openCoreFinds.size(), 1);
        // The bare name _STA takes four bytes, so a longer Find has context in it.
        QVERIFY(snippets.openCoreFinds.first().size() > 4);
    }

    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no GPI0") << u"rtc_missing.asl"_s << u"=> 未找到 GPI0 设备！已终止操作！\n"_s;
        QTest::newRow("_STA is a name") << u"gpi0_sta_name.asl"_s << u"=> 未找到 _STA 方法！已终止操作！\n"_s;
    }

    void stops()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = gpioCase(dsdt);
        // With this outcome expected, run.ok() holds for a run that stopped.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // GPEN set on macOS where the firmware has it; a firmware without it loads the table too.
    void prebuilt_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<Values>("values");
        QTest::newRow("with GPEN") << u"gpi0_sta_method.asl"_s
                                   << Values{{u"\\_SB.PCI0.GPI0._STA"_s, present}};
        // The fixture that stops the generated table in stops(): the prebuilt one does not need
        // _STA to be a method, so here it just has to load.
        QTest::newRow("without GPEN") << u"gpi0_sta_name.asl"_s << Values{};
    }

    void prebuilt()
    {
        QFETCH(QString, dsdt);
        // QFETCH is a macro and would split QMap<QString, QString> at its comma, hence the alias.
        QFETCH(Values, values);
        GeneratorCase generatorCase = gpioCase(dsdt, true);
        // The generator gets no tables, but the fixture stays in the case, since the bar needs a
        // firmware in which to evaluate GPI0._STA.
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.expectedValues = values;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-GPI0.dsl"_s));
        QVERIFY(source.startsWith(u"/*\n * Original Table Header:\n"_s));
        QVERIFY(source.contains(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"GPI0\", 0)"_s));
        QVERIFY(source.contains(u"External (GPEN, FieldUnitObj)"_s));
        // This test lets the table load without GPEN: the name is used after it is known to exist.
        QVERIFY(source.contains(u"If (CondRefOf (\\GPEN))"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Enable GPI0 device for a I2C TouchPads"_s});
    }
};

QTEST_GUILESS_MAIN(TestSsdtGpi0)
#include "tst_ssdtgpi0.moc"
