// SSDT-LED: WLED tells the firmware's _SST the working state (One) when macOS wakes from S3, and
// nothing for other states or systems; the table is the one declared with compliance revision 1.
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
// Table file name -> fixture.
using Fixtures = QMap<QString, QString>;

// Expected text for an SSTS that still holds 0, shared by the checks for the wrong sleep state and
// for systems other than macOS.
const QString zero = barInteger(0);

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Both tests start from this case. The empty lists state that the table comes with no patches and
// no drops.
GeneratorCase ledCase(const Fixtures &fixtures)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-LED"_s;
    generatorCase.fixtures = fixtures;
    generatorCase.bar.expectedTables = {u"SSDT-LED.aml"_s};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtLed : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip every test function, so a missing iasl shows up once
        // and not as a failure per row.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // _SST records its value in SSTS.
    void tellsSstTheWorkingStateOnWakeFromS3_data()
    {
        QTest::addColumn<Fixtures>("fixtures");
        QTest::addColumn<QString>("sst");
        QTest::newRow("_SST in the DSDT")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}} << u"\\_SI._SST"_s;
        // The DSDT alone is not enough here: the search has to go on into SSDT1.aml, and the table
        // must name the same path as in the first row.
        QTest::newRow("_SST only in an SSDT")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"sleep_pts_in_dsdt.asl"_s)},
                        {u"SSDT1.aml"_s, fixture(u"sleep_lid_wak_in_ssdt.asl"_s)}}
            << u"\\_SI._SST"_s;
    }

    void tellsSstTheWorkingStateOnWakeFromS3()
    {
        QFETCH(Fixtures, fixtures);
        QFETCH(QString, sst);
        GeneratorCase generatorCase = ledCase(fixtures);
        // The order matters: WLED 4 must leave SSTS at 0, and only then may WLED 3 set it to 1.
        // The other way round, the 1 would still be there when the zero is checked.
        generatorCase.bar.evaluate = {u"\\WLED 4"_s, u"\\SSTS"_s, u"\\WLED 3"_s, u"\\SSTS"_s};
        // State 3 is the one that writes on macOS, so a zero afterwards shows that the _OSI test
        // held the call back.
        generatorCase.bar.evaluateOffDarwin = {u"\\WLED 3"_s, u"\\SSTS"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // WLED returns nothing, hence no object for both calls; the results show in the reads of
        // SSTS after them.
        QCOMPARE(barValues(run.report.evaluations),
                 (QStringList{barNoObject, zero, barNoObject, barInteger(1)}));
        QCOMPARE(barValues(run.report.evaluationsOffDarwin), (QStringList{barNoObject, zero}));

        // The whole source is compared, so a change in spacing or in the revision fails too. The
        // path goes in twice, as the External declaration and as the call, here \_SI._SST (One).
        QCOMPARE(readText(QDir(run.outputDir).filePath(u"SSDT-LED.dsl"_s)),
                 u"DefinitionBlock (\"\", \"SSDT\", 1, \"TABRI\", \"LED\", 0x00000000)\n"
                 u"{\n"
                 u"    External ("_s +
                     sst +
                     u", MethodObj)\n"
                     u"\n"
                     u"    Method (WLED, 1, NotSerialized)\n"
                     u"    {\n"
                     u"        If (_OSI (\"Darwin\"))\n"
                     u"        {\n"
                     u"            If ((Arg0 == 0x03))\n"
                     u"            {\n"
                     u"                "_s +
                     sst +
                     u" (One)\n"
                     u"            }\n"
                     u"        }\n"
                     u"    }\n"
                     u"}\n"_s);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing LED issues - called by SSDT-SleepHook"_s});
    }

    // Firmware without _SST has to stop the action with one warning and leave no file behind, not
    // even a partial table.
    void noSst()
    {
        GeneratorCase generatorCase = ledCase({{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)}});
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The line break at the end is part of the expected warning.
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"=> 在上述所有ACPI表中均未找到 _SST 方法! 已终止操作！\n"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtLed)
#include "tst_ssdtled.moc"
