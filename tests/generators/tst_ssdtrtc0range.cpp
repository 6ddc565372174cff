// SSDT-RTC0-RANGE: the RTC (PNP0B00) enabled on macOS and its IO ranges made adjoining, or a fake
// RTC0 where the DSDT has none; the prebuilt second RTC beside every RTC of the usual paths. Its
// renames survive the HPET fix's IRQ patches and each other in one results folder.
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

const QString tableFile = u"SSDT-RTC0-RANGE.aml"_s;
const QString rtc = u"\\_SB.PCI0.LPCB.RTC"_s;
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;
const QString nothingToDo = u"=> 已找到有效的 PNP0B00 (RTC) 设备并通过验证,无需补丁及SSDT!已终止操作！"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase rtcCase(const QString &dsdt, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
    generatorCase.action = u"SSDT-RTC0-RANGE"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

using Values = QMap<QString, QString>;

// The bytes of the table with the patch applied to every occurrence (as Clover and, without
// Count, OpenCore do).
QByteArray patched(QByteArray bytes, const QString &find, const QString &replace)
{
    return bytes.replace(QByteArray::fromHex(find.toLatin1()), QByteArray::fromHex(replace.toLatin1()));
}

int count(const QByteArray &bytes, const QString &find)
{
    return int(bytes.count(QByteArray::fromHex(find.toLatin1())));
}

} // namespace

class TestSsdtRtc0Range : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // One case per way the firmware declares its RTC; each table passes the bar and answers as
    // meant on macOS and elsewhere.
    void customForms_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");

        const QString bufx = u"Name (BUFX, ResourceTemplate ()"_s;
        QTest::newRow("range and _STA method")
            << u"rtc_sta_after_irq_descriptor.asl"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.RTC.XSTA, MethodObj)"_s,
                           u"External (\\_SB.PCI0.LPCB.RTC.XCRS, BuffObj)"_s,
                           u"Name (ZSTA, Zero)"_s,
                           u"Store (\\_SB.PCI0.LPCB.RTC.XSTA (), ZSTA)"_s,
                           bufx,
                           u"0x04,               // Length"_s,
                           u"Return (\\_SB.PCI0.LPCB.RTC.XCRS)"_s}
            << QStringList{u"0x02,               // Length"_s, u"STAS"_s, u"Name (_CRS"_s}
            << u"Fixing RTC Range - requires RTC _STA to XSTA and _CRS to XCRS rename"_s
            << QStringList{u"RTC _STA to XSTA rename"_s, u"RTC _CRS to XCRS rename"_s}
            << Values{{rtc + u"._STA"_s, present}} << Values{{rtc + u"._STA"_s, present}};
        // Both gaps closed, each to its own distance; the last range keeps its length.
        QTest::newRow("three ranges")
            << u"rtc_three_ranges.asl"_s
            << QStringList{bufx, u"0x0078,             // Range Minimum\n"
                                 u"                0x0078,             // Range Maximum\n"
                                 u"                0x01,               // Alignment\n"
                                 u"                0x02,               // Length"_s}
            << QStringList{u"XSTA"_s, u"ZSTA"_s} << u"Fixing RTC Range - requires RTC _CRS to XCRS rename"_s
            << QStringList{u"RTC _CRS to XCRS rename"_s} << Values{} << Values{};
        QTest::newRow("_STA reads STAS")
            << u"rtc_sta_reads_stas.asl"_s
            << QStringList{u"External (STAS, IntObj)"_s, u"Scope (\\)"_s,
                           u"Method (_INI, 0, NotSerialized)"_s, u"Store (One, STAS)"_s}
            << QStringList{u"XSTA"_s, u"BUFX"_s} << u"Fixing RTC Enable"_s << QStringList{}
            << Values{{u"\\_INI"_s, barNoObject}, {rtc + u"._STA"_s, present}}
            << Values{{rtc + u"._STA"_s, absent}};
        // A second \_INI would not load beside the firmware's: STAS is set as the table loads.
        QTest::newRow("_STA reads STAS, firmware \\_INI")
            << u"rtc_sta_reads_stas_root_ini.asl"_s
            << QStringList{u"Scope (\\)\n    {\n        If (_OSI (\"Darwin\"))"_s, u"Store (One, STAS)"_s}
            << QStringList{u"Method (_INI"_s} << u"Fixing RTC Enable"_s << QStringList{}
            << Values{{rtc + u"._STA"_s, present}} << Values{{rtc + u"._STA"_s, absent}};
        QTest::newRow("_CRS method, _STA name")
            << u"rtc_crs_method.asl"_s
            << QStringList{u"External (\\_SB.PCI0.LPC0.RTC.XSTA, IntObj)"_s,
                           u"Store (\\_SB.PCI0.LPC0.RTC.XSTA, ZSTA)"_s}
            << QStringList{u"BUFX"_s, u"XCRS"_s} << u"Fixing RTC Enable - requires RTC _STA to XSTA rename"_s
            << QStringList{u"RTC _STA to XSTA rename"_s} << Values{{u"\\_SB.PCI0.LPC0.RTC._STA"_s, present}}
            << Values{{u"\\_SB.PCI0.LPC0.RTC._STA"_s, absent}};
        QTest::newRow("no RTC") << u"rtc_missing.asl"_s
                                << QStringList{u"External (\\_SB.PCI0.LPCB, DeviceObj) // (from opcode)"_s,
                                               u"Device (RTC0)"_s,
                                               u"IO (Decode16, 0x0070, 0x0070, 0x01, 0x08, )"_s}
                                << QStringList{u"XSTA"_s, u"XCRS"_s} << u"RTC Fake"_s << QStringList{}
                                << Values{{u"\\_SB.PCI0.LPCB.RTC0._STA"_s, present}}
                                << Values{{u"\\_SB.PCI0.LPCB.RTC0._STA"_s, absent}};
    }

    void customForms()
    {
        QFETCH(QString, dsdt);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QString, comment);
        QFETCH(QStringList, patches);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);

        GeneratorCase generatorCase = rtcCase(dsdt);
        generatorCase.bar.expectedPatches = patches;
        // A method that returns nothing (the table's _INI) is run first and has no value to compare.
        for (auto it = onDarwin.begin(); it != onDarwin.end();) {
            if (it.value().isEmpty()) {
                generatorCase.bar.evaluate << it.key();
                it = onDarwin.erase(it);
            } else {
                ++it;
            }
        }
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        if (onDarwin.isEmpty())
            generatorCase.bar.evaluate << rtc + u"._CRS"_s;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-RTC0-RANGE.dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"RtcRange\", 0x00000000)"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        // The device is declared once, however many pieces extend it.
        QVERIFY(source.count(u"DeviceObj)"_s) <= 1);

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
    }

    // The results folder of the HPET fix and the RTC table passes the bar as a whole, in either
    // order: no rename leans on bytes another patch of the folder changes before it.
    void besideTheHpetFix_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<bool>("hpetFirst");
        QTest::addColumn<QString>("warning"); // "" for none
        QTest::newRow("HPET first") << u"rtc_sta_after_irq_descriptor.asl"_s << true << QString();
        QTest::newRow("RTC first") << u"rtc_sta_after_irq_descriptor.asl"_s << false << QString();
        // Blocked on both sides, the _CRS rename is made for the tables the earlier patches leave.
        QTest::newRow("HPET first, _CRS after _STA")
            << u"rtc_crs_after_sta.asl"_s << true
            << u"=> RTC _CRS to XCRS rename 只能在同一结果中排在它之前的补丁应用后匹配, 请勿单独禁用那些补丁!"_s;
    }

    void besideTheHpetFix()
    {
        QFETCH(QString, dsdt);
        QFETCH(bool, hpetFirst);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = rtcCase(dsdt);
        auto warnings = std::make_shared<QStringList>();
        generatorCase.call = [hpetFirst, warnings](SSDT &ssdt) {
            const auto hpet = [&ssdt] {
                const IrqDeviceList devs = ssdt.listIrqs();
                ssdt.ssdtHPET(devs, SSDT::getIrqChoice(devs, u"C"_s).targetIrqs);
            };
            LogLines log;
            if (hpetFirst)
                hpet();
            ssdt.ssdtRTC0RANGE(false);
            if (!hpetFirst)
                hpet();
            for (const QString &message : log.messages()) {
                if (message.startsWith(u"WARNING "_s))
                    warnings->append(message.mid(8));
            }
        };
        generatorCase.bar.expectedTables = {u"SSDT-HPET.aml"_s, tableFile};
        generatorCase.bar.expectedPatches =
            QStringList{u"HPET _CRS to XCRS rename"_s, u"TIMR IRQ 0 Patch"_s, u"RTC IRQ 8 Patch"_s,
                        u"RTC _STA to XSTA rename"_s, u"RTC _CRS to XCRS rename"_s};
        if (dsdt == u"rtc_crs_after_sta.asl"_s)
            generatorCase.bar.expectedPatches->removeOne(u"TIMR IRQ 0 Patch"_s);
        generatorCase.bar.expectedValues = {{rtc + u"._STA"_s, present}};
        generatorCase.bar.evaluate = {rtc + u"._CRS"_s, u"\\_SB.PCI0.LPCB.HPET._CRS"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QCOMPARE(*warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
    }

    // The fixtures show the fault: the shortest unique rename leans on a byte that a patch applied
    // before it changes (the HPET fix's IRQ 8 mask, the table's own _STA rename), and would not
    // match after it; the registered one does, once.
    void shortestRenameWouldBreak_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("name");   // the rename registered second
        QTest::addColumn<QString>("before"); // the comment of the patch applied first
        QTest::addColumn<bool>("withHpet");
        QTest::newRow("_STA after the IRQ mask")
            << u"rtc_sta_after_irq_descriptor.asl"_s << u"_STA"_s << u"RTC IRQ 8 Patch"_s << true;
        QTest::newRow("_CRS after _STA")
            << u"rtc_crs_after_sta.asl"_s << u"_CRS"_s << u"RTC _STA to XSTA rename"_s << false;
    }

    void shortestRenameWouldBreak()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(bool, withHpet);
        GeneratorCase generatorCase = rtcCase(dsdt);
        generatorCase.call = [withHpet](SSDT &ssdt) {
            if (withHpet) {
                const IrqDeviceList devs = ssdt.listIrqs();
                ssdt.ssdtHPET(devs, SSDT::getIrqChoice(devs, u"RTC:8"_s).targetIrqs);
            }
            ssdt.ssdtRTC0RANGE(false);
        };
        if (withHpet)
            generatorCase.bar.expectedTables.prepend(u"SSDT-HPET.aml"_s);
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        const AcpiTableRecordPtr table = run.ssdt->dsdt->getDsdt();
        const QList<NamespaceEntry> entries = run.ssdt->dsdt->getPathOfType(rtc + u'.' + name, QString());
        QCOMPARE(entries.size(), 1);
        const int line = run.ssdt->dsdt->findNextHex(entries.first().lineIndex).firstLine;
        const UniquePad pad = run.ssdt->dsdt->getShortestUniquePad(SSDT::nameHex(name), line);
        const QString shortest = pad.prefix + SSDT::nameHex(name) + pad.suffix;

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        const qsizetype first = snippets.openCorePatches.indexOf(before);
        const qsizetype second =
            snippets.openCorePatches.indexOf(u"RTC "_s + name + u" to X"_s + name.mid(1) + u" rename"_s);
        QVERIFY(first >= 0 && second > first);
        // The patch applied first: its Find, and its Replace with IRQ 8 freed or _STA renamed.
        const QString firstFind = QString::fromLatin1(snippets.openCoreFinds.at(first).toHex().toUpper());
        QByteArray bytes = table->raw;
        QString replace = firstFind;
        if (before.startsWith(u"RTC IRQ"_s))
            replace.replace(u"220001"_s, u"220000"_s);
        else
            replace.replace(u"5F535441"_s, u"58535441"_s);
        QCOMPARE(count(bytes, firstFind), 1);
        bytes = patched(bytes, firstFind, replace);
        QCOMPARE(count(table->raw, shortest), 1);
        QCOMPARE(count(bytes, shortest), 0);
        const QString registered = QString::fromLatin1(snippets.openCoreFinds.at(second).toHex().toUpper());
        QCOMPARE(count(bytes, registered), 1);
        QCOMPARE(count(table->raw, registered), 1);
    }

    // Each stop is one warning, with no table and no snippet entry.
    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("debugLine"); // "" for none
        QTest::newRow("nothing to do") << u"rtc_without_sta.asl"_s << nothingToDo << QString();
        // Reaching the range below would take a negative length: refused, nothing corrected.
        QTest::newRow("ranges out of order")
            << u"rtc_ranges_out_of_order.asl"_s << nothingToDo
            << u"=> IO 范围 0x0070 不在上一个范围 0x0074 之后 1 到 0xFF 个端口处, 无法验证 RTC 范围."_s;
        // The firmware's RTC is there: a fake RTC0 beside it would give macOS two clocks.
        QTest::newRow("_STA renamed before")
            << u"rtc_sta_renamed.asl"_s
            << u"=> RTC 的 _STA 已被重命名为 XSTA, 不再仿冒 RTC! 请禁用该重命名后重试, 已终止操作!"_s
            << QString();
    }

    void stops()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, warning);
        QFETCH(QString, debugLine);
        LogLines log;
        GeneratorCase generatorCase = rtcCase(dsdt);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
        if (!debugLine.isEmpty())
            QVERIFY2(log.has(u"DEBUG"_s, debugLine), qPrintable(log.messages().join(u'\n')));
        QVERIFY(!log.has(u"DEBUG"_s, u"=> 需要仿冒 RTC!"_s));
    }

    // The fixed table compiles without "-f" and loads on a board with only one of the two roots:
    // a second RTC beside each old one, the old one absent on macOS unless it has its own _STA.
    void prebuilt_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");
        QTest::newRow("\\_SB.PCI0 only") << u"board_pci0_only.asl"_s
                                         << Values{{u"\\_SB.PCI0.LPCB.RTC2._STA"_s, present},
                                                   {u"\\_SB.PCI0.LPCB.RTC._STA"_s, present},
                                                   {u"\\_SB.PCI0.SBRG.RTC1._STA"_s, present},
                                                   {u"\\_SB.PCI0.SBRG.RTC0._STA"_s, absent}}
                                         << Values{{u"\\_SB.PCI0.LPCB.RTC2._STA"_s, absent},
                                                   {u"\\_SB.PCI0.LPCB.RTC._STA"_s, present},
                                                   {u"\\_SB.PCI0.SBRG.RTC0._STA"_s, present}};
        QTest::newRow("\\_SB.PC00 only")
            << u"board_pc00_only.asl"_s
            << Values{{u"\\_SB.PC00.LPCB.RTC2._STA"_s, present}, {u"\\_SB.PC00.LPCB.RTC._STA"_s, absent}}
            << Values{{u"\\_SB.PC00.LPCB.RTC2._STA"_s, absent}, {u"\\_SB.PC00.LPCB.RTC._STA"_s, present}};
    }

    void prebuilt()
    {
        QFETCH(QString, dsdt);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase = rtcCase(dsdt, true);
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-RTC0-RANGE.dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"RtcRange\", 0x00001000)"_s));
        QCOMPARE(source.count(u"If (CondRefOf ("_s), 16);
        QCOMPARE(source.count(u", DeviceObj)"_s), 18);
        QVERIFY(source.contains(u"External (_SB_.PC00.LPC_.RTC_, DeviceObj)"_s));
        QVERIFY(source.contains(u"If (CondRefOf (\\_SB.PCI0.LPC_.RTC))"_s));
        QVERIFY(source.contains(u"Device (\\_SB.PCI0.LPC_.RTC2)"_s));
        QVERIFY(!source.contains(u"\\\\"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Fixing RTC Range"_s});
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-RTC0-RANGE.dsl..."_s).size(),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestSsdtRtc0Range)
#include "tst_ssdtrtc0range.moc"
