// SSDT-PMC and SSDT-SBUS-MCHC: the PMCR device under the LPC bridge, MCHC beside and BUS0 below the
// SMBus controller, each only where the firmware has none; the prebuilt tables guarded by their
// candidate paths, so that a board with only one of the PCI roots loads them.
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
using Values = QMap<QString, QString>;

// An ACPI _STA value is a set of bits, and the tests compare it as printed text, so all sixteen
// digits matter. 0xF sets bits 0 to 3: present, enabled, shown and functioning. 0xB is binary
// 1011, the same without bit 2, so PMCR works but stays hidden from the user interface.
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;
const QString pmcrPresent = u"[Integer] = 000000000000000B"_s;
// Shared by sbus() and prebuilt(): the generated and the prebuilt table must give the same snippet
// comment.
const QString sbusComment = u"Defines an MCHC and BUS0 device for SMBus compatibility"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The action name doubles as the table's file stem, so "SSDT-PMC" expects SSDT-PMC.aml. Whatever
// the .asl fixture is called, it goes in as DSDT.aml, which is why the expected log lines and
// warnings name that file. The two empty lists state that neither drops nor patches are expected.
GeneratorCase boardCase(const QString &action, const QString &dsdt, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
    generatorCase.action = action;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {action + u".aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.expectedPatches = QStringList{};
    return generatorCase;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row. A
// helper added here as a slot would therefore run as a test too.
class TestSsdtPmcSbus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When this check fails, Qt Test runs none of the test functions.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void pmc()
    {
        GeneratorCase generatorCase = boardCase(u"SSDT-PMC"_s, u"board_pci0_only.asl"_s);
        // The same object is expected to answer 0xB under Darwin and 0 elsewhere, so the device
        // must not show up for other systems.
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.LPCB.PMCR._STA"_s, pmcrPresent}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.PCI0.LPCB.PMCR._STA"_s, absent}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-PMC.dsl"_s));
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"PMCR\", 0x00001000)"_s));
        // The message carries the whole source, because the first missing text ends the test. The
        // memory window starts at 0xFE000000 and is 0x10000 bytes long, so its last byte is
        // 0xFE00FFFF.
        for (const QString &text : {u"External (\\_SB.PCI0.LPCB, DeviceObj)"_s, u"Scope (\\_SB.PCI0.LPCB)"_s,
                                    u"Name (_HID, EisaId (\"APP9876\"))"_s,
                                    u"Memory32Fixed (ReadWrite, 0xFE000000, 0x00010000, )"_s})
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // Comparing the whole list also catches a second or duplicate entry.
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"PMCR for native 300-series NVRAM"_s});
    }

    // Where the bus sits, and what the firmware already declares there.
    void sbus_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("foundLine");
        QTest::addColumn<bool>("withBus0");
        QTest::addColumn<Values>("values");
        // The address holds the PCI device in its high word and the function in its low word:
        // 0x001F0004 is device 31, function 4, and 0x00140000 is device 20, function 0. The blank
        // at the end of each found line belongs to the expected text.
        QTest::newRow("SBUS at 0x001F0004")
            << u"board_pci0_only.asl"_s << u"=> 在 DSDT.aml 中根据地址: 0x001F0004 找到 \\_SB.PCI0.SBUS "_s
            << true
            << Values{{u"\\_SB.PCI0.MCHC._STA"_s, present}, {u"\\_SB.PCI0.SBUS.BUS0._STA"_s, present}};
        // The audio controller at 0x001F0003 and the xHCI at 0x00140000 are passed over.
        QTest::newRow("SMBus at 0x00140000")
            << u"sbus_audio_at_31_3.asl"_s << u"=> 在 DSDT.aml 中根据地址: 0x00140000 找到 \\_SB.PCI1.SMB0 "_s
            << true
            << Values{{u"\\_SB.PCI1.MCHC._STA"_s, present}, {u"\\_SB.PCI1.SMB0.BUS0._STA"_s, present}};
        // A second BUS0 would not load: only the MCHC is added.
        QTest::newRow("BUS0 exists") << u"sbus_bus0_exists.asl"_s
                                     << u"=> 在 DSDT.aml 中根据地址: 0x001F0004 找到 \\_SB.PCI0.SBUS "_s
                                     << false << Values{{u"\\_SB.PCI0.MCHC._STA"_s, present}};
    }

    void sbus()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, foundLine);
        QFETCH(bool, withBus0);
        QFETCH(Values, values);
        LogLines log;
        GeneratorCase generatorCase = boardCase(u"SSDT-SBUS-MCHC"_s, dsdt);
        generatorCase.bar.expectedValues = values;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // The log line shows which address matched, something the table alone does not tell.
        QVERIFY2(log.has(u"DEBUG"_s, foundLine), qPrintable(log.messages().join(u'\n')));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-SBUS-MCHC.dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SBUSMCHC\", 0x00000000)"_s));
        QVERIFY(source.contains(u"// Only create MCHC if it doesn't already exist"_s));
        // Compared in both directions: the path must appear when BUS0 is added and must be missing
        // when the firmware has its own.
        QCOMPARE(source.contains(u".BUS0)"_s), withBus0);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{sbusComment});
    }

    // Nothing to add: one warning, no table, no snippet entry.
    void stops_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("warning");
        QTest::newRow("PMCR exists")
            << u"SSDT-PMC"_s << u"sbus_bus0_exists.asl"_s
            << u"=> DSDT.aml 中已有 \\_SB.PCI0.LPCB.PMCR 设备, 无需补丁及SSDT!已终止操作!"_s;
        // This fixture and the one in the row above also serve sbus_data(), so a change to their
        // LPC or SMBus devices can affect both tests.
        QTest::newRow("no LPC bridge")
            << u"SSDT-PMC"_s << u"sbus_audio_at_31_3.asl"_s << u"=> 未能找到 LPC(B)！已终止操作！"_s;
        QTest::newRow("MCHC and BUS0 exist")
            << u"SSDT-SBUS-MCHC"_s << u"sbus_and_mchc_exist.asl"_s
            << u"=> 固件已有 \\_SB.PCI0.MCHC 与 \\_SB.PCI0.SBUS.BUS0 设备, 无需补丁及SSDT!已终止操作!"_s;
        QTest::newRow("no SMBus") << u"SSDT-SBUS-MCHC"_s << u"board_pc00_only.asl"_s
                                  << u"=> 未能找到有效的总线设备,已终止操作!"_s;
    }

    void stops()
    {
        QFETCH(QString, action);
        QFETCH(QString, dsdt);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = boardCase(action, dsdt);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The full list is compared, so an extra warning fails as well as a wrong one.
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The fixed tables compile without "-f" and load beside a board with either root alone.
    void prebuilt_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<Values>("values");
        QTest::newRow("PMC, \\_SB.PCI0") << u"SSDT-PMC"_s << u"board_pci0_only.asl"_s
                                         << Values{{u"\\_SB.PCI0.LPCB.PMCR._STA"_s, pmcrPresent}};
        QTest::newRow("PMC, \\_SB.PC00") << u"SSDT-PMC"_s << u"board_pc00_only.asl"_s
                                         << Values{{u"\\_SB.PC00.LPCB.PMCR._STA"_s, pmcrPresent}};
        // The firmware's own SBUS stays alone; the missing root gets nothing.
        QTest::newRow("SBUS-MCHC, \\_SB.PCI0")
            << u"SSDT-SBUS-MCHC"_s << u"board_pci0_only.asl"_s
            << Values{{u"\\_SB.PCI0.SBUS._ADR"_s, u"[Integer] = 00000000001F0004"_s}};
        // The generator finds no SMBus controller in this same fixture, see stops_data(), so SBUS
        // itself has to come from the prebuilt table along with BUS0.
        QTest::newRow("SBUS-MCHC, \\_SB.PC00")
            << u"SSDT-SBUS-MCHC"_s << u"board_pc00_only.asl"_s
            << Values{{u"\\_SB.PC00.SBUS._STA"_s, present}, {u"\\_SB.PC00.SBUS.BUS0._STA"_s, present}};
    }

    void prebuilt()
    {
        QFETCH(QString, action);
        QFETCH(QString, dsdt);
        QFETCH(Values, values);
        GeneratorCase generatorCase = boardCase(action, dsdt, true);
        // The generator works without the firmware here. The fixture stays in the case because the
        // expected paths include objects of the board, such as the _ADR of its SBUS.
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedValues = values;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        const QString source = readText(QDir(run.outputDir).filePath(action + u".dsl"_s));
        // For SBUS-MCHC this revision tells the prebuilt table from the generated one, which has
        // 0x00000000. For PMC both have 0x00001000, and the snippet comment below makes the
        // difference.
        QVERIFY(source.contains(u"0x00001000)"_s));
        // The C++ literal stands for two backslashes in a row. A root path such as \_SB.PCI0 has
        // just one, so a doubled one means that escaping leaked into the source.
        QVERIFY(!source.contains(u"\\\\"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{action == u"SSDT-PMC"_s ? u"Native 300-series NVRAM support"_s : sbusComment});
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSsdtPmcSbus)
#include "tst_ssdtpmcsbus.moc"
