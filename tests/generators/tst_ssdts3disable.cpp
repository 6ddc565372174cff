// SSDT-S3-Disable: the firmware's _S3 renamed to XS3 and declared again off macOS only; on macOS
// there is no _S3 and XS3 keeps the package, elsewhere _S3 answers as before.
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

// s3Case puts this one text into both the expected patches and the renames for everywhere, so a
// change of wording reaches both lists at once.
const QString rename = u"_S3 to XS3 rename - requires SSDT-S3-Disable.aml"_s;
// A sleep-state package whose first value is `type`, the others zero, as acpiexec prints it.
QString sleepPackage(const QString &type)
{
    // The first value is written with one zero fewer than the others, so `type` has to be a single
    // digit to keep the columns equal: "5" gives 0000000000000005.
    return u"[Package] Contains 4 Elements:\n[Integer] = 000000000000000"_s + type +
           u"\n[Integer] = 0000000000000000\n[Integer] = 0000000000000000\n[Integer] = 0000000000000000"_s;
}

const QString s3Package = sleepPackage(u"5"_s);

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Expectations shared by the tests, for firmware with a working _S3. The caller still sets the
// fixtures and loadFirmware, and tests for other firmware replace the values or the outcome
// afterwards.
GeneratorCase s3Case(bool prebuilt)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-S3-DISABLE"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {u"SSDT-S3-Disable.aml"_s};
    generatorCase.bar.expectedPatches = QStringList{rename};
    generatorCase.bar.everywhereRenames = {rename};
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.expectedValues = {{u"\\_S3"_s, u"failed with AE_NOT_FOUND"_s}, {u"\\XS3"_s, s3Package}};
    // Off macOS \_S3 has to yield the same package that \XS3 yields on macOS, which shows that the
    // newly declared _S3 passes the renamed object's value on.
    generatorCase.bar.expectedValuesOffDarwin = {{u"\\_S3"_s, s3Package}};
    return generatorCase;
}

} // namespace

// Qt Test runs initTestCase first, then the slots in order of declaration; a slot whose name ends
// in _data supplies the rows for the slot it is named after.
class TestSsdtS3Disable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here keeps Qt Test from running the remaining test functions.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Each form of _S3, wherever it stands, in both modes (the fixed table assumes a method and
    // reads a Name just as well).
    void s3IsGoneOnMacOSOnly_data()
    {
        // Column names and types have to match the QFETCH calls in the test. An empty `ssdt` means
        // a single table, an empty `found` skips the check of the search line.
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("found");
        QTest::newRow("Name in the DSDT") << u"sleep_states_in_dsdt.asl"_s << QString() << false
                                          << u"External (XS3, IntObj)"_s << u"=> 已在 \\_S3 找到 Name _S3!"_s;
        QTest::newRow("Method in the DSDT")
            << u"s3_method.asl"_s << QString() << false << u"External (XS3, MethodObj)"_s
            << u"=> 已在 \\_S3 找到 Method _S3!"_s;
        // The DSDT fixture goes with a second table that holds _S3, so the search has to look
        // beyond the DSDT.
        QTest::newRow("Name in an SSDT")
            << u"sleep_states_without_s3.asl"_s << u"sleep_state_s3_in_ssdt.asl"_s << false
            << u"External (XS3, IntObj)"_s << u"=> 已在 \\_S3 找到 Name _S3!"_s;
        QTest::newRow("prebuilt, Name") << u"sleep_states_in_dsdt.asl"_s << QString() << true
                                        << u"External (XS3, MethodObj)"_s << QString();
        QTest::newRow("prebuilt, Method")
            << u"s3_method.asl"_s << QString() << true << u"External (XS3, MethodObj)"_s << QString();
    }

    void s3IsGoneOnMacOSOnly()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(bool, prebuilt);
        QFETCH(QString, external);
        QFETCH(QString, found);
        GeneratorCase generatorCase = s3Case(prebuilt);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        if (!ssdt.isEmpty())
            generatorCase.fixtures.insert(u"SSDT1.aml"_s, fixture(ssdt));
        // Prebuilt rows do not load the firmware, which is why they give no `found` text; their
        // fixtures are set all the same.
        generatorCase.loadFirmware = !prebuilt;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-S3-Disable.dsl"_s));
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"S3-OFF\", 0)\n"_s));
        // Matched with its exact indentation and line breaks. The CondRefOf test encloses the _OSI
        // test, so nothing is declared when XS3 does not exist.
        QVERIFY2(source.contains(u"    "_s + external +
                                 u"\n\n    If (CondRefOf (XS3))\n    {\n        If (_OSI (\"Darwin\"))\n"_s),
                 qPrintable(source));
        // _S3 comes back as a method without arguments even in the rows where the firmware
        // declares it as a Name.
        QVERIFY(source.contains(u"Else\n        {\n            Method (_S3, 0, NotSerialized)"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{prebuilt ? u"Disable S3 Sleep Method for Darwin"_s
                                      : u"Disable S3 System State for macOS - requires _S3 to XS3 rename"_s});
        // Comparing the whole list also requires that there is exactly one find pattern, here of
        // four bytes.
        QCOMPARE(snippets.openCoreFinds, QList<QByteArray>{QByteArray::fromHex("5F53335F")});
        const QStringList &lines = run.results.first().lines;
        // Expected once in custom mode too, as the check does not depend on `prebuilt`.
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建预编译 SSDT-S3-Disable.dsl..."_s).size(), 1);
        // Without this guard an empty `found` would leave only the prefix "[DEBUG] ", and the
        // filter would count every debug line.
        if (!found.isEmpty())
            QCOMPARE(lines.filter(u"[DEBUG] "_s + found).size(), 1);
    }

    // Firmware that declares _S3 only where a flag of its own says S3 exists, with the flag off:
    // there is no XS3, so the table declares no _S3 either and the machine stays without S3,
    // without a load error; the fixed table the same.
    void s3BehindAFirmwareFlag_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::newRow("custom") << false;
        QTest::newRow("prebuilt") << true;
    }

    void s3BehindAFirmwareFlag()
    {
        QFETCH(bool, prebuilt);
        GeneratorCase generatorCase = s3Case(prebuilt);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"s3_behind_firmware_flag.asl"_s)}};
        generatorCase.loadFirmware = !prebuilt;
        const QString missing = u"failed with AE_NOT_FOUND"_s;
        // Replaces the whole map from s3Case, so the package expected under \XS3 is gone as well.
        generatorCase.bar.expectedValues = {{u"\\_S3"_s, missing}, {u"\\XS3"_s, missing}};
        // \_S5 is the control: it still has to answer with first value 7, so a lookup that fails
        // for everything cannot pass as a missing S3.
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_S3"_s, missing},
                                                     {u"\\_S5"_s, sleepPackage(u"7"_s)}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Not found because there is none, not because an _S3 asks for the missing XS3.
        for (const BarEvaluation &evaluation : run.report.evaluationsOffDarwin)
            QVERIFY2(evaluation.errors.isEmpty(), qPrintable(evaluation.errors.join(u'\n')));
        // In custom mode the search reports the Name although the flag keeps it from being
        // declared at run time.
        if (!prebuilt)
            QCOMPARE(run.results.first().lines.filter(u"[DEBUG] => 已在 \\_S3 找到 Name _S3!"_s).size(), 1);
    }

    void noS3StopsWithTheWarning()
    {
        GeneratorCase generatorCase = s3Case(false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"sleep_states_without_s3.asl"_s)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The full list is compared, so a second warning fails the test too.
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"=> 未找到 Name 或 Method _S3,当前配置不支持S3睡眠! 已终止操作!"_s});
        // QDir::Files leaves directories out: a subfolder would not fail this check, a written
        // file does.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSsdtS3Disable)
#include "tst_ssdts3disable.moc"
