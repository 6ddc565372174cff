// SSDT-ALS0: a fake ambient light sensor where no table has one, else the firmware sensor's _STA
// made 0x0F on macOS; the sensor may live in an SSDT, and its rename then matches there alone.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-ALS0.aml"_s;
// Values are compared as text, so the type tag and all sixteen hex digits count. In ACPI, 0x0F
// sets the four low bits of _STA: present, enabled, shown and functioning. Zero means the device
// is not there.
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;
using Values = QMap<QString, QString>;
using Tables = QMap<QString, QString>; // table file -> fixture, or patch comment -> table file

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Builds what the tests share: table names stay as keys and fixture names become full paths. The
// bar names SSDT-ALS0.aml as the one expected table and gives an explicit empty list of drops.
// Patches and evaluated values differ by case, so callers fill them in before the run.
GeneratorCase alsCase(const Tables &tables, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        generatorCase.fixtures.insert(it.key(), fixture(it.value()));
    generatorCase.action = u"SSDT-ALS0"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

// Qt Test calls initTestCase first, then each remaining slot, once per row where a slot of the
// same name ending in _data supplies rows.
class TestSsdtAls0 : public QObject {
    Q_OBJECT

private slots:
    // A failure here ends the whole run before any test, so a missing iasl is reported once rather
    // than in every row.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void tables_data()
    {
        // Each row must stream its values in the order of these columns. Tables and Values are the
        // same map type, so swapping two such columns would still compile and pass Qt's type
        // check.
        QTest::addColumn<Tables>("tables");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<Tables>("patchTables");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");

        // With no sensor to rename, the table brings a whole device and needs no patch. Its _ALI
        // of 0x012C, 300 in decimal, must evaluate to the same number padded to sixteen digits.
        // Off macOS the fake device reports zero and so stays hidden.
        QTest::newRow("no sensor") << Tables{{u"DSDT.aml"_s, u"rtc_missing.asl"_s}}
                                   << QStringList{u"Scope (_SB)"_s,
                                                  u"Device (ALS0)"_s,
                                                  u"Name (_HID, \"ACPI0008\")"_s,
                                                  u"Name (_CID, \"smc-als\")"_s,
                                                  u"Name (_ALI, 0x012C)"_s,
                                                  u"0x64,"_s}
                                   << u"Faked Ambient Light Sensor"_s << QStringList{} << Tables{}
                                   << Values{{u"\\_SB.ALS0._STA"_s, present},
                                             {u"\\_SB.ALS0._ALI"_s, u"[Integer] = 000000000000012C"_s}}
                                   << Values{{u"\\_SB.ALS0._STA"_s, absent}};
        // The original _STA is a method, so it is declared MethodObj and called with parentheses.
        // Off macOS the new _STA hands back that result, zero here. The LID0 value shows that
        // another device's _STA still evaluates under its own name after the rename.
        QTest::newRow("_STA method") << Tables{{u"DSDT.aml"_s, u"als_sta_method.asl"_s}}
                                     << QStringList{u"External (\\_SB.ALS0.XSTA, MethodObj)"_s,
                                                    u"Return (\\_SB.ALS0.XSTA ())"_s}
                                     << u"Enables ALS0 for macOS - requires _STA to XSTA rename"_s
                                     << QStringList{u"ALS0 _STA to XSTA rename"_s} << Tables{}
                                     << Values{{u"\\_SB.ALS0._STA"_s, present},
                                               {u"\\_SB.LID0._STA"_s, absent}}
                                     << Values{{u"\\_SB.ALS0._STA"_s, absent}};
        // A named integer is declared IntObj and read without parentheses. The sensor also sits
        // deeper and is called ALSD, so the path, the table comment and the patch comment must all
        // follow the device found.
        QTest::newRow("_STA name Zero")
            << Tables{{u"DSDT.aml"_s, u"als_sta_name_zero.asl"_s}}
            << QStringList{u"External (\\_SB.PCI0.ALSD.XSTA, IntObj)"_s, u"Return (\\_SB.PCI0.ALSD.XSTA)"_s}
            << u"Enables ALSD for macOS - requires _STA to XSTA rename"_s
            << QStringList{u"ALSD _STA to XSTA rename"_s} << Tables{}
            << Values{{u"\\_SB.PCI0.ALSD._STA"_s, present}} << Values{{u"\\_SB.PCI0.ALSD._STA"_s, absent}};
        // Found in the SSDT, its rename matches there alone: the DSDT holds the same _STA bytes.
        QTest::newRow("sensor in an SSDT")
            << Tables{{u"DSDT.aml"_s, u"als_dsdt_without_sensor.asl"_s},
                      {u"SSDT1.aml"_s, u"als_ssdt_sensor.asl"_s}}
            << QStringList{u"External (\\_SB.ALSS.XSTA, MethodObj)"_s}
            << u"Enables ALSS for macOS - requires _STA to XSTA rename"_s
            << QStringList{u"ALSS _STA to XSTA rename"_s}
            << Tables{{u"ALSS _STA to XSTA rename"_s, u"SSDT1.aml"_s}}
            << Values{{u"\\_SB.ALSS._STA"_s, present}, {u"\\_SB.LID0._STA"_s, absent}}
            << Values{{u"\\_SB.ALSS._STA"_s, absent}};
    }

    void tables()
    {
        QFETCH(Tables, tables);
        QFETCH(QStringList, texts);
        QFETCH(QString, comment);
        QFETCH(QStringList, patches);
        QFETCH(Tables, patchTables);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase = alsCase(tables);
        // These fields must be set before the run, since the kit receives the finished case.
        generatorCase.bar.expectedPatches = patches;
        generatorCase.bar.patchTables = patchTables;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-ALS0.dsl"_s));
        // The header must be the very first text in the source, so even a leading comment would
        // fail here.
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"ALS0\", 0x00000000)"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // Comparing whole lists also catches a second or duplicate entry.
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
    }

    // A sensor that needs nothing: a debug line, no table, no snippet entry.
    void nothingToDo_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("line");
        // The two messages end in different exclamation marks, full-width here and ASCII in the
        // next row, and both include the newline.
        QTest::newRow("_STA name 0x0F") << u"als_sta_name_0f.asl"_s << u"已正确启用_STA,无需补丁！\n"_s;
        QTest::newRow("no _STA") << u"als_without_sta.asl"_s << u"未找到，不需要补丁!\n"_s;
    }

    void nothingToDo()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, line);
        // The log is never handed to the run, so it has to exist before the run starts.
        LogLines log;
        GeneratorCase generatorCase = alsCase({{u"DSDT.aml"_s, dsdt}});
        // The shared case still lists SSDT-ALS0.aml as expected, but a stopped run writes none,
        // which the empty file list at the end confirms.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(log.has(u"DEBUG"_s, line));
        QVERIFY(log.hasPrefix(u"DEBUG"_s, u"=> 在DSDT.aml 表: "_s));
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The fake sensor whatever is loaded, registered to replace what came before.
    void prebuilt()
    {
        GeneratorCase generatorCase = alsCase({{u"DSDT.aml"_s, u"als_sta_method.asl"_s}}, true);
        generatorCase.loadFirmware = false;
        // The fake device carries its own _STA, so no rename may be asked for.
        generatorCase.bar.expectedPatches = QStringList{};
        // The firmware has an ALS0 of its own: the fake one would clash, so the bar runs beside a
        // board without one.
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"rtc_missing.asl"_s)}};
        generatorCase.bar.expectedValues = {{u"\\_SB.ALS0._STA"_s, present}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Faked Ambient Light Sensor"_s});
        // The filter matches part of a line, and the count of one also rules out a repeated build.
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-ALS0.dsl..."_s).size(), 1);
    }
};

// The test needs no display, so it runs on a core application. The moc file is included after the
// class because the class is declared in this source, not in a header.
QTEST_GUILESS_MAIN(TestSsdtAls0)
#include "tst_ssdtals0.moc"
