// SSDT-FixShutdown: PFSH (5) clears PMEE of the USB controllers, the DSDT's controllers that
// declare it on macOS (custom), \_SB.PCI0.XHC's on every system where it exists (prebuilt); it does
// nothing for other states, and never fails on firmware without the field.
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

// Field values are compared in the text form that the evaluation reports use, not as numbers.
const QString zero = barInteger(0);
const QString one = barInteger(1);
const QString xhc = u"\\_SB.PCI0.XHC.PMEE"_s;
const QString xdci = u"\\_SB.PCI0.XDCI.PMEE"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Builds the case that every test here starts from: one expected table, with no patches and no
// drops. Tests then change only what differs, such as the number of runs, the firmware loading or
// the expected outcome.
GeneratorCase shutdownCase(const QString &dsdt, bool prebuilt)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-FixShutdown"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
    generatorCase.bar.expectedTables = {u"SSDT-FixShutdown.aml"_s};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

// Covers both variants of the generator in two ways: the exact source text that is written, and
// the field values seen when the compiled table is evaluated with and without macOS reported as
// the system. The last test covers the custom variant's refusal when no controller qualifies.
class TestSsdtFixShutdown : public QObject {
    Q_OBJECT

private slots:
    // The cases compile and evaluate tables, so a missing iasl fails here once instead of in every
    // test.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // XHCI has no PMEE and is skipped; XHC_ (found as XHC) and XDCI are cleared, in candidate order.
    void customListsTheControllersWithPmee()
    {
        GeneratorCase generatorCase = shutdownCase(u"shutdown_controllers.asl"_s, false);
        // The second run writes over the first one's output. The checks below therefore also show
        // that repeating the action leaves one table and one snippet entry, not duplicates.
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The whole text is compared, so a change in indentation, order or the External lines
        // fails as well. The order of the two Externals and of the two assignments follows the
        // candidate order.
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-FixShutdown.dsl"_s)),
                 u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"PFSH\", 0x00000000)\n"
                 u"{\n"
                 u"    External (\\_SB.PCI0.XHC.PMEE, FieldUnitObj)\n"
                 u"    External (\\_SB.PCI0.XDCI.PMEE, FieldUnitObj)\n"
                 u"\n"
                 u"    Method (PFSH, 1, NotSerialized)\n"
                 u"    {\n"
                 u"        If ((0x05 == Arg0))\n"
                 u"        {\n"
                 u"            If (_OSI (\"Darwin\"))\n"
                 u"            {\n"
                 u"                \\_SB.PCI0.XHC.PMEE = Zero\n"
                 u"                \\_SB.PCI0.XDCI.PMEE = Zero\n"
                 u"            }\n"
                 u"        }\n"
                 u"    }\n"
                 u"}\n"_s);
        // Only the last run's lines are read, so each message must appear once per run, not once
        // in total.
        const QStringList lines = run.results.last().lines;
        QCOMPARE(lines.filter(u"=> \\_SB.PCI0.XHCI 不支持 PMEE，已跳过"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建预编译 SSDT-FixShutdown.dsl..."_s).size(), 1);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // Comparing with a one-element list also rejects a second entry added by the repeated run.
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing Shutdown for XHC Controllers - called by SSDT-SleepHook"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-FixShutdown.aml"_s});
    }

    // SPME sets both fields first. Custom clears both on macOS only; prebuilt clears XHC's alone,
    // on every system.
    void clearsPmeeOnTheWayToS5_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QStringList>("onDarwin");  // XHC, XDCI after PFSH 4, then after PFSH 5
        QTest::addColumn<QStringList>("offDarwin"); // XHC, XDCI after PFSH 5
        // On macOS both fields stay One after PFSH 4 and become Zero after PFSH 5. Elsewhere the
        // _OSI test is false, so PFSH 5 leaves both at One.
        QTest::newRow("custom") << false << QStringList{one, one, zero, zero} << QStringList{one, one};
        // XDCI stays One in every column, because the prebuilt table names XHC alone. XHC becomes
        // Zero on both systems, since that table has no _OSI test.
        QTest::newRow("prebuilt") << true << QStringList{one, one, zero, one} << QStringList{zero, one};
    }

    void clearsPmeeOnTheWayToS5()
    {
        QFETCH(bool, prebuilt);
        QFETCH(QStringList, onDarwin);
        QFETCH(QStringList, offDarwin);
        GeneratorCase generatorCase = shutdownCase(u"sleep_laptop.asl"_s, prebuilt);
        // The prebuilt table does not depend on the DSDT's contents, so that variant is generated
        // without loading the firmware first.
        generatorCase.loadFirmware = !prebuilt;
        // The entries run in order on shared state, and each read shows what the calls before it
        // left behind. PFSH 4 comes first to show that another sleep state changes nothing, and
        // the fields are then read again after PFSH 5.
        generatorCase.bar.evaluate = {u"\\SPME"_s, u"\\PFSH 4"_s, xhc, xdci, u"\\PFSH 5"_s, xhc, xdci};
        generatorCase.bar.evaluateOffDarwin = {u"\\SPME"_s, u"\\PFSH 5"_s, xhc, xdci};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Seven evaluations give seven values. The method calls at positions 0, 1 and 4 return no
        // object, and the four field reads between and after them take onDarwin[0] to onDarwin[3].
        QCOMPARE(barValues(run.report.evaluations),
                 (QStringList{barNoObject, barNoObject, onDarwin[0], onDarwin[1], barNoObject, onDarwin[2],
                              onDarwin[3]}));
        // PFSH 4 is left out here, so there are four values: two method calls, then XHC and XDCI.
        QCOMPARE(barValues(run.report.evaluationsOffDarwin),
                 (QStringList{barNoObject, barNoObject, offDarwin[0], offDarwin[1]}));
    }

    // PFSH runs before the firmware's _PTS: without \_SB.PCI0.XHC.PMEE it must still return.
    void prebuiltWithoutTheController()
    {
        GeneratorCase generatorCase = shutdownCase(u"plug_no_cpus.asl"_s, true);
        generatorCase.loadFirmware = false;
        // The call has to complete and return nothing. CondRefOf is what makes this possible: it
        // is false for the absent field, so the assignment is never reached.
        generatorCase.bar.expectedValues = {{u"\\PFSH 5"_s, barNoObject}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\PFSH 5"_s, barNoObject}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The External line pads names to four characters with underscores, while the body uses
        // the short form. ACPI treats _SB_ and _SB, or XHC_ and XHC, as the same name, so both
        // refer to one object.
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-FixShutdown.dsl"_s)),
                 u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"PFSH\", 0x00000000)\n"
                 u"{\n"
                 u"    External (_SB_.PCI0.XHC_.PMEE, FieldUnitObj)\n"
                 u"\n"
                 u"    Method (PFSH, 1, NotSerialized)\n"
                 u"    {\n"
                 u"        If ((0x05 == Arg0))\n"
                 u"        {\n"
                 u"            If (CondRefOf (\\_SB.PCI0.XHC.PMEE))\n"
                 u"            {\n"
                 u"                \\_SB.PCI0.XHC.PMEE = Zero\n"
                 u"            }\n"
                 u"        }\n"
                 u"    }\n"
                 u"}\n"_s);
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-FixShutdown.dsl..."_s).size(),
                 1);
    }

    // The custom variant takes its controllers from the DSDT, so with no candidate left it stops
    // with a warning instead of writing an empty method.
    void noControllerWithPmee()
    {
        GeneratorCase generatorCase = shutdownCase(u"plug_no_cpus.asl"_s, false);
        // Stopping is the expected result here, so run.ok() holds although no table is produced.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"=> 未找到任何符合条件的 XHC/XHCI/XDCI/CNVW 设备！已终止操作！\n"_s});
        // A stopped run must leave no file behind, neither source nor compiled table.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtFixShutdown)
#include "tst_ssdtfixshutdown.moc"
