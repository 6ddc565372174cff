// SSDT-IMEI: the Intel ME interface at 0x00160000 where the firmware has none, on the root bus of
// the iGPU (else the first PCI root), with the fake device-id of the choice; the prebuilt texts in
// \_SB.PCI0. Devices of those addresses below a bridge are not the iGPU or the interface.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-IMEI.aml"_s;
const QString sevenSeries = u"Faking IMEI as 7-series to match Ivy Bridge CPU"_s;
const QString sixSeries = u"Faking IMEI as 6-series to match Sandy Bridge CPU"_s;
const QString prebuiltComment = u"Adds missing IMEI device to fix Ivy Bridge and Sandy Bridge graphics"_s;
const QString noSpoof = u"=> 未启用 SSDT 仿冒 IMEI，必须通过 DeviceProperties 设置 device-id!"_s;
const QString notFound = u"failed with AE_NOT_FOUND"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase imeiCase(const std::optional<QString> &deviceId, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-IMEI"_s;
    generatorCase.request.prebuilt = prebuilt;
    if (deviceId)
        generatorCase.request.options.insert(u"deviceId"_s, *deviceId);
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

void verifyEntry(const QString &outputDir, const QString &comment)
{
    SnippetSummary snippets;
    QString error;
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    QCOMPARE(snippets.openCoreAdds, QStringList{tableFile});
    QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
    QCOMPARE(snippets.cloverOrder, QStringList{tableFile});
}

// What the interface's _DSM answers for the properties: its device-id bytes, or "" without a _DSM.
QString deviceIdBytes(const GeneratorRun &run, const QString &dsm)
{
    const QString value = run.report.values.value(dsm + u" 0 0 1 0"_s);
    const qsizetype at = value.indexOf(u"0000: "_s);
    return at < 0 ? QString() : value.mid(at + 6, 11);
}

} // namespace

class TestSsdtImei : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Each choice on a bus with the iGPU: recognised in either case, the id digit keeping its case
    // (the bytes are the same); a digit of another choice still makes the _DSM, after the warning.
    void choices_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("idLine"); // the id bytes as the table writes them, "" for no _DSM
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("3A1E") << u"3A1E"_s << u"0x3A, 0x1E, 0x00, 0x00"_s << sevenSeries << QStringList{};
        QTest::newRow("3a1e") << u"3a1e"_s << u"0x3A, 0x1e, 0x00, 0x00"_s << sevenSeries << QStringList{};
        QTest::newRow("3A1C") << u"3A1C"_s << u"0x3A, 0x1C, 0x00, 0x00"_s << sixSeries << QStringList{};
        QTest::newRow("empty: no _DSM") << QString() << QString() << sevenSeries << QStringList{noSpoof};
        QTest::newRow("other choice")
            << u"ABCD"_s << u"0x3A, 0x1D, 0x00, 0x00"_s << sevenSeries << QStringList{noSpoof};
    }

    void choices()
    {
        QFETCH(QString, choice);
        QFETCH(QString, idLine);
        QFETCH(QString, comment);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = imeiCase(choice.isNull() ? u""_s : choice);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"imei_igpu_on_root_bus.asl"_s)}};
        const QString dsm = u"\\_SB.PCI0.IMEI._DSM"_s;
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.IMEI._ADR"_s, u"[Integer] = 0000000000160000"_s}};
        if (!idLine.isEmpty())
            generatorCase.bar.evaluate = {dsm + u" 0 0 1 0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, comment);
        QCOMPARE(run.results.first().warnings, warnings);
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-IMEI.dsl"_s));
        QVERIFY(source.contains(u"External (\\_SB.PCI0, DeviceObj)"_s));
        QVERIFY(source.contains(u"Scope (\\_SB.PCI0)"_s));
        QVERIFY(!source.contains(u"_OSI"_s));
        if (idLine.isEmpty()) {
            QVERIFY(!source.contains(u"_DSM"_s));
            return;
        }
        QVERIFY(source.contains(idLine));
        QCOMPARE(deviceIdBytes(run, dsm), u"3A "_s + idLine.mid(8, 2).toUpper() + u" 00 00"_s);
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] => 找到 iGPU 设备: \\_SB.PCI0.GFX0"_s).size(), 1);
    }

    // Stops: no choice, a choice whose digit cannot stand in the table, an interface already
    // there, a bus that names another device IMEI, no bus at all.
    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("choice"); // null: no choice
        QTest::addColumn<QString>("warning");
        QTest::newRow("no choice") << u"imei_igpu_on_root_bus.asl"_s << QString() << u"请选择IMEI补丁!"_s;
        QTest::newRow("digit that is no hex")
            << u"imei_igpu_on_root_bus.asl"_s << u"3A1G"_s
            << u"=> 仿冒 device-id \"3A1G\" 无效: 最后一个字符须为十六进制数字!已终止操作!"_s;
        QTest::newRow("quote")
            << u"imei_igpu_on_root_bus.asl"_s << u"3A1\""_s
            << u"=> 仿冒 device-id \"3A1\"\" 无效: 最后一个字符须为十六进制数字!已终止操作!"_s;
        QTest::newRow("name taken")
            << u"imei_name_taken.asl"_s << u"3A1E"_s
            << u"=> \\_SB.PCI0.IMEI 已存在, 但不在地址 0x00160000, 无法添加 IMEI 设备!已终止操作!"_s;
        QTest::newRow("no PCI root") << u"imei_without_pci_root.asl"_s << u"3A1E"_s
                                     << u"=> 未找到 PCI 根设备!已终止操作!"_s;
    }

    void stops()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, choice);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = imeiCase(choice.isNull() ? std::nullopt : std::optional(choice));
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The Ivy Bridge laptop has no interface: it goes on the iGPU's bus. The AMD desktop has a
    // device at the iGPU's address only below a bridge (\_SB.PCI0.GPP2.PT02.PT22): the interface
    // goes on the first root, not on that bridge. The Kaby Lake laptop has HECI.
    void corpusMachines_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("parent"); // "" for the stop
        const QList<std::tuple<QString, QString, QString>> rows{
            {u"thinkpad-x230-ivybridge"_s, u"3A1E"_s, u"\\_SB.PCI0"_s},
            {u"asrock-b450m-pro4-ryzen-desktop"_s, u""_s, u"\\_SB.PCI0"_s},
            {u"thinkpad-t480-kabylaker"_s, u"3A1C"_s, QString()}};
        int rowsAdded = 0;
        for (const auto &[machine, choice, parent] : rows) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            QTest::newRow(qPrintable(machine)) << machine << choice << parent;
        }
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void corpusMachines()
    {
        QFETCH(QString, machine);
        QFETCH(QString, choice);
        QFETCH(QString, parent);
        GeneratorCase generatorCase = imeiCase(choice);
        generatorCase.corpusMachine = machine;
        if (parent.isEmpty())
            generatorCase.expectedOutcome = RunOutcome::stopped;
        generatorCase.bar.expectedValues = {{parent + u".IMEI._ADR"_s, u"[Integer] = 0000000000160000"_s}};
        if (!choice.isEmpty())
            generatorCase.bar.evaluate = {parent + u".IMEI._DSM 0 0 1 0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        if (parent.isEmpty()) {
            QCOMPARE(run.results.first().warnings,
                     QStringList{u"=> 已在 \\_SB.PCI0.HECI 找到 IMEI 设备, 无需桥接仿冒!已终止操作！"_s});
            return;
        }
        if (!choice.isEmpty())
            QCOMPARE(deviceIdBytes(run, parent + u".IMEI._DSM"_s), u"3A 1E 00 00"_s);
        else
            QCOMPARE(run.results.first().lines.filter(u"[DEBUG] => 未找到 iGPU 设备!"_s).size(), 1);
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-IMEI.dsl"_s));
        QVERIFY(source.contains(u"Scope ("_s + parent + u")"_s));
    }

    // Text A (an id chosen) on the Ivy Bridge laptop; text B (none) adds the device where the bus
    // has no interface, and on firmware without \_SB.PCI0 or with HECI loads and adds nothing.
    void prebuiltTexts_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("choice"); // null: none
        QTest::addColumn<bool>("added");
        const QList<std::tuple<QString, QString, bool>> rows{{u"thinkpad-x230-ivybridge"_s, u"3A1C"_s, true},
                                                             {u"thinkpad-x230-ivybridge"_s, QString(), true},
                                                             {u"thinkpad-t480-kabylaker"_s, u""_s, false},
                                                             {u"asus-k3502za-alderlake"_s, QString(), false}};
        int rowsAdded = 0;
        for (const auto &[machine, choice, added] : rows) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            QTest::newRow(qPrintable(machine + u" "_s + (choice.isNull() ? u"none"_s : choice)))
                << machine << choice << added;
        }
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void prebuiltTexts()
    {
        QFETCH(QString, machine);
        QFETCH(QString, choice);
        QFETCH(bool, added);
        GeneratorCase generatorCase = imeiCase(choice.isNull() ? std::nullopt : std::optional(choice), true);
        generatorCase.corpusMachine = machine;
        generatorCase.loadFirmware = false;
        const QString imei = u"\\_SB.PCI0.IMEI"_s;
        if (added) {
            generatorCase.bar.expectedValues = {{imei + u"._ADR"_s, u"[Integer] = 0000000000160000"_s}};
            if (!choice.isEmpty())
                generatorCase.bar.evaluate = {imei + u"._DSM 0 0 1 0"_s};
        } else {
            generatorCase.bar.expectedValuesOffDarwin = {{imei + u"._ADR"_s, notFound}};
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir, prebuiltComment);
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建预编译 SSDT-IMEI.dsl..."_s).size(), 1);
        QVERIFY(lines.indexOf(QRegularExpression(u".*正在创建预编译 SSDT-IMEI.dsl...$"_s)) <
                lines.indexOf(QRegularExpression(u".*正在收集仿冒device-id方案…$"_s)));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-IMEI.dsl"_s));
        QVERIFY(source.contains(u"External (_SB_.PCI0, DeviceObj)"_s));
        if (choice.isEmpty()) {
            QCOMPARE(run.results.first().warnings, QStringList{noSpoof});
            QVERIFY(source.contains(u"External (_SB_.PCI0.HECI, DeviceObj)"_s));
            QVERIFY(!source.contains(u"_DSM"_s));
        } else {
            QVERIFY(source.contains(u"0x3A, 0x1C, 0x00, 0x00"_s));
            QCOMPARE(deviceIdBytes(run, imei + u"._DSM"_s), u"3A 1C 00 00"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestSsdtImei)
#include "tst_ssdtimei.moc"
