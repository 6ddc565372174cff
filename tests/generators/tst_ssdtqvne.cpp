// SSDT-QVNE: the fixed fake wired network device, generated, compiled and registered in both
// snippets; it passes the bar on a fixture and on a real machine, and a second run leaves one entry.
#include "support/TestInternals.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Used both for the compiled file expected in the output folder and for the entry in both
// snippets, so a renamed table fails in each check.
const QString tableFile = u"SSDT-QVNE.aml"_s;
const QString addComment = u"Fake Ethernet Device for NullEthernet"_s;

QString fixture()
{
    return IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s);
}

// The empty lists state that this table needs no rename patch and no dropped table. Expected
// values are left out here: the bar only evaluates the three objects, and deviceShowsOnlyOnMacOS
// compares what they return.
GeneratorCase qvneCase()
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-QVNE"_s;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.evaluate = {u"\\QVNE._STA"_s, u"\\QVNE._HID"_s, u"\\QVNE.MAC"_s};
    return generatorCase;
}

// The one add entry of the table in both snippets, and nothing else.
void verifyOneEntry(const QString &outputDir, const QStringList &adds = {tableFile})
{
    SnippetSummary snippets;
    QString error;
    // A failing check in this helper returns from the helper only: the test is marked failed, but
    // its caller goes on with the next line.
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    // List comparison covers order and repeats, so a second SSDT-QVNE.aml entry or a swapped pair
    // fails.
    QCOMPARE(snippets.openCoreAdds, adds);
    QCOMPARE(snippets.cloverOrder, adds);
    // Comments are matched to adds by position. value() gives an empty string for an index out of
    // range, so a missing comment is a failed comparison and not an assertion.
    QCOMPARE(snippets.openCoreAddComments.value(adds.indexOf(tableFile)), addComment);
    QVERIFY(snippets.openCorePatches.isEmpty());
    QVERIFY(snippets.cloverPatches.isEmpty());
}

// The value acpiexec reports for an object of the table loaded on its own ("[Integer] = ...").
QString evaluateAlone(const QString &table, const QString &object, bool darwin)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    // The reason is returned as the value, so the caller's comparison fails and prints it.
    if (acpiexec.isEmpty())
        return u"acpiexec not found"_s;
    QProcess process;
    // For _STA on macOS this builds "osi install Darwin; evaluate \QVNE._STA; quit". The install
    // has to come first, because _STA asks for the system when it is evaluated.
    const QString batch =
        (darwin ? u"osi install Darwin; "_s : QString()) + u"evaluate "_s + object + u"; quit"_s;
    process.start(acpiexec, {u"-b"_s, batch, u"-to"_s, u"1"_s, u"-te"_s, table});
    process.waitForFinished(120'000);
    const QString output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    const qsizetype at = output.indexOf(u"Evaluation of "_s);
    // Without an evaluation in the output, all of it is returned, so the failed comparison shows
    // what acpiexec said.
    if (at < 0)
        return output;
    return output.mid(at).section(u'\n', 1, 1).trimmed();
}

} // namespace

// Each test starts from a fresh qvneCase() and changes only what it is about, so the tests share
// no case and can run in any order after initTestCase.
class TestSsdtQvne : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots and runs none of them if it fails.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void passesTheBarOnAFixture()
    {
        GeneratorCase generatorCase = qvneCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.checked);
        // filter() matches substrings, so the size counts the log lines that contain this text:
        // the table is created once in one run.
        QVERIFY(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-QVNE.dsl..."_s).size() == 1);
        QVERIFY(run.results.first().warnings.isEmpty());
        verifyOneEntry(run.outputDir);
    }

    void passesTheBarOnACorpusMachine()
    {
        // The expectations are the same as for the fixture, since the table does not depend on the
        // firmware it is used with.
        GeneratorCase generatorCase = qvneCase();
        generatorCase.corpusMachine = u"asrock-b450m-pro4-ryzen-desktop"_s;
        QVERIFY_GENERATOR(generatorCase);
    }

    // Run again, also after another table registered: one entry of each, as after one run.
    void runAgainLeavesOneEntry()
    {
        GeneratorCase generatorCase = qvneCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        // If the second run appended instead of finding its entry, the adds would be SSDT-QVNE.aml
        // twice, which verifyOneEntry rejects.
        generatorCase.runs = 2;
        GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyOneEntry(run.outputDir);

        // The case is reused, so the count goes back to one: the lambda below makes the repeated
        // call itself.
        generatorCase.runs = 1;
        generatorCase.call = [](SSDT &ssdt) {
            ssdt.ssdtQVNE();
            GeneratedTable other;
            other.name = u"SSDT-OTHER"_s;
            other.source = SSDT::definitionBlock(u"OTHER"_s, u"0"_s, u"Name (\\OTHR, One)"_s);
            other.comment = u"Another table"_s;
            ssdt.finishTable(other);
            // This call comes after SSDT-OTHER is registered. The expected order still has
            // SSDT-QVNE first, so its entry must be neither added again nor moved to the end.
            ssdt.ssdtQVNE();
        };
        generatorCase.bar.expectedTables = {tableFile, u"SSDT-OTHER.aml"_s};
        run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyOneEntry(run.outputDir, {tableFile, u"SSDT-OTHER.aml"_s});
    }

    // A fixed table: it needs no loaded tables, only the compiler.
    void writesWithoutLoadedTables()
    {
        GeneratorCase generatorCase = qvneCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        generatorCase.loadFirmware = false;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Shows that the generator really ran without tables, although the case still names a
        // fixture.
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());
        verifyOneEntry(run.outputDir);
    }

    void noCompilerWritesNothing()
    {
        if (QFile::exists(u":/assets/acpitool/linux/iasl-legacy"_s))
            QSKIP("a legacy compiler is packaged in this build, so choosing it leaves a compiler ready");
        GeneratorCase generatorCase = qvneCase();
        // The legacy compiler is chosen and none is packaged: no compiler is ready.
        generatorCase.config.useLeagcyiAsl = true;
        // With this outcome expected, run.ok() holds when the generator fails, so the checks below
        // look at how it failed.
        generatorCase.expectedOutcome = RunOutcome::failed;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const RunResult &result = run.results.first();
        QCOMPARE(result.errors, QStringList{u"iasl工具准备失败!请先更新或者使用内置的iasl工具!"_s});
        QVERIFY(result.writtenFiles.isEmpty());
        // The folder must hold no file at all, so a snippet or source left behind fails as well.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The device is there for macOS only; the driver's properties come from _DSM.
    void deviceShowsOnlyOnMacOS()
    {
        GeneratorCase generatorCase = qvneCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString table = QDir(run.outputDir).filePath(tableFile);
        QCOMPARE(evaluateAlone(table, u"\\QVNE._STA"_s, false), u"[Integer] = 0000000000000000"_s);
        // 0x0F sets the four lowest _STA bits: present, enabled, shown and functioning. Zero, as
        // above, means the device is absent.
        QCOMPARE(evaluateAlone(table, u"\\QVNE._STA"_s, true), u"[Integer] = 000000000000000F"_s);
        QCOMPARE(evaluateAlone(table, u"\\QVNE._HID"_s, false), u"[String] Length 08 = \"NULE0000\""_s);
        // The arguments are Arg0 to Arg3 of _DSM, and the third is the function index. Index 0 is
        // the query for supported functions, which returns a buffer; only its type and length are
        // compared.
        QVERIFY(evaluateAlone(table, u"\\QVNE._DSM 1 2 0 4"_s, false).startsWith(u"[Buffer] Length 01"_s));
        // Index 1 returns the properties as name and value in turn, so 10 elements are five
        // properties. This is the Package (0x0A) looked for in the table text.
        QCOMPARE(evaluateAlone(table, u"\\QVNE._DSM 1 2 1 4"_s, false), u"[Package] Contains 10 Elements:"_s);
    }

    void tableTextAsTheDriverExpects()
    {
        const QString text = TestInternals::ssdtQVNETable();
        QVERIFY(text.startsWith(u"/*\n * Original Table Header:\n *     Signature        \"SSDT\"\n"_s));
        QVERIFY(text.contains(u" *     Compiler Version 0x20160422 (538313762)\n */\n"_s));
        QVERIFY(text.contains(SSDT::tableHeader(u"QVNE"_s, u"0x00001000"_s) + u"\n{\n    Device (QVNE)\n"_s));
        // The buffer lengths count the closing null: "ethernet" has 8 characters and needs 0x09,
        // "QV-NullEthernet-1001" has 20 and needs 0x15. A changed string needs a changed length.
        for (const QString &property :
             {u"\"built-in\",\n                Buffer (One)"_s,
              u"\"IOName\",\n                \"ethernet\""_s,
              u"Buffer (0x09)\n                {\n                    \"ethernet\""_s,
              u"Buffer (0x15)\n                {\n                    \"QV-NullEthernet-1001\""_s,
              u"\"device_type\""_s, u"Name (_HID, \"NULE0000\")"_s, u"Return (Package (0x0A)"_s})
            QVERIFY2(text.contains(property), qPrintable(property));
        // The _STA that answers for macOS only has to be the last member of the device, indented
        // two levels, with just the closing braces after it.
        QVERIFY(text.endsWith(SSDT::indented(SSDT::darwinOnlySta(), 2) + u"\n    }\n}\n"_s));
    }
};

QTEST_GUILESS_MAIN(TestSsdtQvne)
#include "tst_ssdtqvne.moc"
