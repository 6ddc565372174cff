// SSDT-DTGP, SSDT-DMAC and SSDT-MEM2: small fixed tables written where no table has the object
// already (DMAC: custom mode only reports); the DMA controller goes under every common LPC bridge
// that exists and has none of its own.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/Prebuilt.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

// Maps a fixture source's bare name to its path in the generators folder. Callers key it by the
// file name the table has in the run, so buttons_none.asl stands in as DSDT.aml.
QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Evaluation results are compared as text, so the sixteen hex digits must stay as they are. 0x0F
// sets the four low _STA bits: present, enabled, shown in the UI and functioning.
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;

} // namespace

// Qt Test pairs each slot with the _data function of the same name and calls it once per row. The
// two data-driven tests run an action through GeneratorKit and then judge the log, the snippets
// and the output folder; the last test only reads the DMAC template's text.
class TestSsdtAuxiliary : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots. When the check in it fails, Qt Test runs none of the
    // tests, so a missing iasl shows up as one clear failure.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Nothing native in any table: each fixed table, in custom and in prebuilt mode.
    void fixedTablesWhereTheFirmwareHasNone_data()
    {
        // The rows below stream their values in this column order, and each QFETCH must name the
        // same type as its column.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("comment");
        // Only the tail of the DefinitionBlock line, from the table ID on. The test puts the
        // shared beginning in front of it.
        QTest::addColumn<QString>("header");
        QTest::addColumn<QMap<QString, QString>>("darwin");
        QTest::addColumn<QMap<QString, QString>>("offDarwin");

        const QString dtgp = u"Add DTGP method supported"_s;
        const QString mem2 = u"Fixing IGPU issues and memory mapping"_s;
        const QString dmac = u"Spoof a DMA controller for macOS LPC bus and DMA recognition"_s;
        const QMap<QString, QString> mem2Sta{{u"\\MEM2._STA"_s, present}};
        // The DTGP rows leave both value maps empty: they name no object to evaluate and rest on
        // the source text, the snippets and the kit's own checks.
        QTest::newRow("DTGP custom") << u"SSDT-DTGP"_s << false << u"buttons_none.asl"_s << dtgp
                                     << u"\"DTGP\", 0x00001000)"_s << QMap<QString, QString>{}
                                     << QMap<QString, QString>{};
        QTest::newRow("DTGP prebuilt")
            << u"SSDT-DTGP"_s << true << u"buttons_none.asl"_s << dtgp << u"\"DTGP\", 0x00001000)"_s
            << QMap<QString, QString>{} << QMap<QString, QString>{};
        // A PNP0C01 device of another name does not count.
        QTest::newRow("MEM2 custom beside LDRC")
            << u"SSDT-MEM2"_s << false << u"aux_mem2_ldrc.asl"_s << mem2 << u"\"MEM2\", 0)"_s << mem2Sta
            << QMap<QString, QString>{{u"\\MEM2._STA"_s, absent}};
        // Expects the same header, comment and _STA values as the custom row above: 0x0F under
        // Darwin and zero elsewhere.
        QTest::newRow("MEM2 prebuilt")
            << u"SSDT-MEM2"_s << true << u"buttons_none.asl"_s << mem2 << u"\"MEM2\", 0)"_s << mem2Sta
            << QMap<QString, QString>{{u"\\MEM2._STA"_s, absent}};
        // LPCB and SBRG get a DMAC each; LPC0 keeps its own.
        QTest::newRow("DMAC prebuilt")
            << u"SSDT-DMAC"_s << true << u"aux_lpc_bridges.asl"_s << dmac << u"\"DMAC\", 0x00000000)"_s
            << QMap<QString, QString>{{u"\\_SB.PCI0.LPCB.DMAC._STA"_s, present},
                                      {u"\\_SB.PCI0.SBRG.DMAC._STA"_s, present},
                                      {u"\\_SB.PCI0.LPC0.DMAC._HID"_s, u"[Integer] = 000000000002D041"_s}}
            << QMap<QString, QString>{{u"\\_SB.PCI0.LPCB.DMAC._STA"_s, absent}};
    }

    void fixedTablesWhereTheFirmwareHasNone()
    {
        QFETCH(QString, action);
        QFETCH(bool, prebuilt);
        QFETCH(QString, dsdt);
        QFETCH(QString, comment);
        QFETCH(QString, header);
        using Values = QMap<QString, QString>;
        // The alias is needed because QFETCH is a macro: the comma inside QMap<QString, QString>
        // would split its arguments.
        QFETCH(Values, darwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        // Prebuilt rows run without loading the DSDT into the generator, while custom rows let it
        // search the table first.
        generatorCase.loadFirmware = !prebuilt;
        generatorCase.action = action;
        generatorCase.request.prebuilt = prebuilt;
        generatorCase.bar.expectedTables = {action + u".aml"_s};
        // These tables only add objects, so neither a binary rename nor a dropped table may come
        // with them.
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.expectedDrops = QStringList{};
        generatorCase.bar.expectedValues = darwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(action + u".dsl"_s));
        // For MEM2 the source must begin with DefinitionBlock ("", "SSDT", 2, "TABRI", "MEM2", 0).
        // The revision is matched as written, so 0 and 0x00000000 are different texts here.
        QVERIFY2(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", "_s + header),
                 qPrintable(source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        // Custom rows expect this prebuilt line too, since both modes write the same fixed table.
        // The count of one also catches a table written twice.
        QCOMPARE(
            run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 "_s + action + u".dsl..."_s).size(), 1);
    }

    // The native object in some table stops the action; DMAC's custom mode stops in any case.
    void stops_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("notFoundLines"); // per-table lines that found nothing
        QTest::addColumn<QString>("notFound");
        // Two tables are searched: the DSDT lacks the method and logs one not-found line, then the
        // SSDT has it and the action stops. Hence notFoundLines is 1.
        QTest::newRow("DTGP in an SSDT only")
            << u"SSDT-DTGP"_s << u"buttons_none.asl"_s << u"aux_dtgp_in_ssdt.asl"_s
            << u"=> 无需创建 SSDT-DTGP,已在 \\DTGP 找到 DTGP 方法! 已终止操作！"_s << 1
            << u"=> 未找到 DTGP 方法!"_s;
        // The warning's closing line break is part of the expected text, because the warnings are
        // compared whole.
        QTest::newRow("DMAC custom, none")
            << u"SSDT-DMAC"_s << u"buttons_none.asl"_s << QString()
            << u"=> 在上述所有ACPI表中均未找到 DMA (PNP0200) 设备! 已终止操作！\n"_s << 1
            << u"=> 未找到 DMA (PNP0200) 设备!"_s;
        // The bridge LPC0 in the DSDT has the device, so the only table searched logs no not-found
        // line and the count is 0.
        QTest::newRow("DMAC custom, found")
            << u"SSDT-DMAC"_s << u"aux_lpc_bridges.asl"_s << QString()
            << u"=> 无需仿冒DMA设备,已在 \\_SB.PCI0.LPC0.DMAC 找到 PNP0200 设备! 已终止操作！\n"_s << 0
            << u"=> 未找到 DMA (PNP0200) 设备!"_s;
    }

    void stops()
    {
        QFETCH(QString, action);
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QString, warning);
        QFETCH(int, notFoundLines);
        QFETCH(QString, notFound);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        // An empty ssdt column means the case has the DSDT alone.
        if (!ssdt.isEmpty())
            generatorCase.fixtures.insert(u"SSDT1.aml"_s, fixture(ssdt));
        generatorCase.action = action;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const RunResult &result = run.results.first();
        // Comparing the whole list also fails the test when a second warning is logged.
        QCOMPARE(result.warnings, QStringList{warning});
        QCOMPARE(result.lines.filter(u"[DEBUG] "_s + notFound).size(), notFoundLines);
        // A stopped action must leave no file at all, so neither a source nor a snippet may
        // remain.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Checks the template as text, without compiling or loading it: each bridge path needs a guard
    // that asks for the bridge and for the lack of a DMAC under it.
    void dmacTemplateGuardsEachCandidate()
    {
        const QString text = Prebuilt::ssdtDMAC();
        const QStringList candidates{u"\\_SB.PCI0.LPCB"_s, u"\\_SB.PCI0.LPC"_s, u"\\_SB.PCI0.LPC0"_s,
                                     u"\\_SB.PC00.LPCB"_s, u"\\_SB.PC00.LPC"_s, u"\\_SB.PC00.LPC0"_s,
                                     u"\\_SB.PCI0.PX40"_s, u"\\_SB.PCI0.SBRG"_s};
        qsizetype at = 0;
        // The guards must stand in this list's order. A missing one gives -1 and one out of place
        // gives a smaller offset, and both fail next > at. The parenthesis after the path keeps
        // \_SB.PCI0.LPC from matching the guards of LPCB or LPC0.
        for (const QString &candidate : candidates) {
            const qsizetype next = text.indexOf(u"If (LAnd (CondRefOf ("_s + candidate +
                                                u"), LNot (CondRefOf ("_s + candidate + u".DMAC))))"_s);
            QVERIFY2(next > at, qPrintable(candidate));
            at = next;
        }
        // One device for each of the eight candidates above; a bridge added to the template
        // changes this number and the list together.
        QCOMPARE(text.count(u"Device (DMAC)"_s), 8);
        QVERIFY(text.contains(u"DMA (Compatibility, NotBusMaster, Transfer8_16, )\n"_s));
    }
};

// Starts the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSsdtAuxiliary)
#include "tst_ssdtauxiliary.moc"
