// SSDT-WakeScreen: WSCN notifies the lid (0x80) when macOS wakes from S3, and does nothing for
// other states or systems; the lid is searched in every table until found.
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

// Generates SSDT-WakeScreen from fixture firmware and checks both its source text and its
// behaviour in acpiexec, where the lid notification is the visible effect of WSCN. Each test
// passes its own set of tables to wakeScreenCase, which fills in what they share: one expected
// table, no patches and no drops. The sets place the lid in the DSDT, in an SSDT or nowhere, and
// the last must stop the action without writing a file.
QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The map goes from the file name a table gets in the firmware set to the path of the ASL fixture
// it is made from.
GeneratorCase wakeScreenCase(const QMap<QString, QString> &fixtures)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-WakeScreen"_s;
    generatorCase.fixtures = fixtures;
    generatorCase.bar.expectedTables = {u"SSDT-WakeScreen.aml"_s};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtWakeScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // WSCN is evaluated with 3 and 4 as macOS, then with 3 as another system. Only the first may
    // notify, so each of the two nested conditions is tested by a call that fails it alone.
    void notifiesTheLidOnWakeFromS3()
    {
        GeneratorCase generatorCase = wakeScreenCase({{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}});
        generatorCase.bar.evaluate = {u"\\WSCN 3"_s, u"\\WSCN 4"_s};
        generatorCase.bar.evaluateOffDarwin = {u"\\WSCN 3"_s};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(barNotifications(run.report.evaluations, u"\\WSCN 3"_s), QStringList{u"[LID0] 0x80"_s});
        QCOMPARE(barNotifications(run.report.evaluations, u"\\WSCN 4"_s), QStringList{});
        QCOMPARE(barNotifications(run.report.evaluationsOffDarwin, u"\\WSCN 3"_s), QStringList{});

        // The full text is compared, so a change in blanks, comments or the table header also
        // fails. The External line is needed because the lid is defined in another table.
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-WakeScreen.dsl"_s)),
                 u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"WakeS\", 0x00000000)\n"
                 u"{\n"
                 u"    External (\\_SB.PCI0.LPCB.LID0, DeviceObj)\n"
                 u"\n"
                 u"    Method (WSCN, 1, NotSerialized)\n"
                 u"    {\n"
                 u"        If (_OSI (\"Darwin\"))\n"
                 u"        {\n"
                 u"            If ((Arg0 == 0x03))\n"
                 u"            {\n"
                 u"                Notify (\\_SB.PCI0.LPCB.LID0, 0x80) // Status Change\n"
                 u"            }\n"
                 u"        }\n"
                 u"    }\n"
                 u"}\n"_s);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing WakeScreen issues - called by SSDT-SleepHook"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-WakeScreen.aml"_s});
    }

    // The DSDT is searched first, then the SSDT that has the lid; every table is named.
    void lidInAnSsdt()
    {
        GeneratorCase generatorCase =
            wakeScreenCase({{u"DSDT.aml"_s, fixture(u"sleep_pts_in_dsdt.asl"_s)},
                            {u"SSDT1.aml"_s, fixture(u"sleep_lid_wak_in_ssdt.asl"_s)}});
        generatorCase.bar.evaluate = {u"\\WSCN 3"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // If nothing was evaluated, value(0) gives an empty entry, and the comparison fails
        // instead of reading past the end of the list.
        QCOMPARE(run.report.evaluations.value(0).notifications, QStringList{u"[LID0] 0x80"_s});
        const QStringList lines = run.results.first().lines;
        // Two tables are searched, so the search line appears twice: the DSDT gives the one miss
        // and SSDT1 the one hit.
        QCOMPARE(lines.filter(u"正在检查是否存在 PNP0C0D 设备..."_s).size(), 2);
        QCOMPARE(lines.filter(u"=> 未找到 PNP0C0D 设备!"_s).size(), 1);
        QCOMPARE(lines.filter(u"=> 已在 \\_SB.PCI0.LPCB.LID0 找到 PNP0C0D 设备!"_s).size(), 1);
    }

    // With no PNP0C0D device in the only table there is nothing to notify, so the action stops
    // after the search.
    void noLid()
    {
        GeneratorCase generatorCase = wakeScreenCase({{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)}});
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The newline at the end belongs to the warning, and the comparison is exact.
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"=> 在上述所有ACPI表中均未找到 PNP0C0D 设备! 已终止操作！\n"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtWakeScreen)
#include "tst_ssdtwakescreen.moc"
