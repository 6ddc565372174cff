// SSDT-EC-DESKTOP, SSDT-EC-LAPTOP and their USBX variants: the fake EC macOS expects, the desktop
// controllers switched off on macOS, a controller named EC renamed first and in every table (to
// EC0, or the next free ECn beside an EC0), the laptop _STA overrides behind disabled renames,
// and USBX declared once beside SSDT-USBX. Every corpus machine gets tables that pass the bar.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

// What _DSM returns with Arg2 1: the property package as acpiexec prints it.
QString propertyValues(const QList<std::pair<QString, QString>> &properties)
{
    QStringList lines{u"[Package] Contains "_s + QString::number(2 * properties.size()) + u" Elements:"_s};
    for (const auto &[name, value] : properties) {
        lines << u"[String] Length "_s + QString::number(name.size(), 16).toUpper().rightJustified(2, u'0') +
                     u" = \""_s + name + u'"';
        lines << u"[Integer] = "_s + value.rightJustified(16, u'0');
    }
    return lines.join(u'\n');
}

const QString fourProperties = propertyValues({{u"kUSBSleepPowerSupply"_s, u"13EC"_s},
                                               {u"kUSBSleepPortCurrentLimit"_s, u"0834"_s},
                                               {u"kUSBWakePowerSupply"_s, u"13EC"_s},
                                               {u"kUSBWakePortCurrentLimit"_s, u"0834"_s}});

using Values = QMap<QString, QString>;

const QString absent = u"[Integer] = 0000000000000000"_s;
const QString present = u"[Integer] = 000000000000000F"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

QString actionName(bool usbx, bool laptop)
{
    return SSDT::ecTableName(usbx, laptop);
}

GeneratorCase ecCase(bool usbx, bool laptop, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = actionName(usbx, laptop);
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {actionName(usbx, laptop) + u".aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// The devices a table switches off on macOS: the scopes that get a _STA returning Zero there.
QStringList switchedOff(const QString &source)
{
    static const QRegularExpression scope(
        uR"(Scope \(([^)]+)\)\s*\{\s*Method \(_STA, 0, NotSerialized\)\s*\{\s*If \(_OSI \("Darwin"\)\)\s*\{\s*Return \(Zero\))"_s);
    QStringList paths;
    for (auto it = scope.globalMatch(source); it.hasNext();)
        paths.append(it.next().captured(1));
    return paths;
}

// The scope the fake EC is declared in, or "" when it is not declared.
QString fakeEcScope(const QString &source)
{
    static const QRegularExpression scope(uR"(Scope \(([^)]+)\)\s*\{\s*Device \(EC\))"_s);
    return scope.match(source).captured(1);
}

QJsonValue dictValue(const QJsonValue &dict, const QString &key)
{
    for (const QJsonValue &pair : dict.toObject().value(u"dict"_s).toArray()) {
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    }
    return {};
}

// One OpenCore patch entry as the table filters and Enabled read.
struct OpenCorePatch {
    QString comment;
    bool enabled = false;
    QByteArray signature;
    QByteArray tableId;
    qint64 length = -1;
};

QList<OpenCorePatch> openCorePatches(const QString &outputDir)
{
    QString error;
    const QJsonValue root = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_OC.plist"_s), &error);
    QList<OpenCorePatch> patches;
    for (const QJsonValue &entry :
         dictValue(dictValue(root, u"ACPI"_s), u"Patch"_s).toObject().value(u"array"_s).toArray()) {
        OpenCorePatch patch;
        patch.comment = dictValue(entry, u"Comment"_s).toObject().value(u"string"_s).toString();
        patch.enabled = dictValue(entry, u"Enabled"_s).toObject().value(u"boolean"_s).toBool();
        const auto data = [&entry](const QString &key) {
            return QByteArray::fromBase64(
                dictValue(entry, key).toObject().value(u"data"_s).toString().toLatin1());
        };
        patch.signature = data(u"TableSignature"_s);
        patch.tableId = data(u"OemTableId"_s);
        patch.length =
            dictValue(entry, u"TableLength"_s).toObject().value(u"integer"_s).toString().toLongLong();
        patches.append(patch);
    }
    return patches;
}

SnippetSummary snippetsOf(const QString &outputDir)
{
    SnippetSummary snippets;
    QString error;
    if (!GeneratorKit::readSnippets(outputDir, &snippets, &error))
        qWarning().noquote() << error;
    return snippets;
}

} // namespace

class TestSsdtEc : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Every corpus machine, loaded once, runs each variant into a folder of its own; every table
    // passes the bar, the desktop switches the valid controllers off on macOS only, and the fake
    // EC answers only there.
    void corpusMachine_data()
    {
        QTest::addColumn<QStringList>("desktopOff"); // switched off by the desktop table
        QTest::addColumn<QString>("fakeEcParent");
        QTest::addColumn<bool>("laptopStops"); // a controller named EC and nothing to patch
        QTest::addColumn<bool>("withUsbx");    // the USBX variants too (a few machines: USBX is fixed text)
        const auto row = [](const char *machine, const QStringList &off, const QString &parent, bool stops,
                            bool usbx = false) {
            if (FixtureTables::inSweep(QString::fromUtf8(machine)))
                QTest::newRow(machine) << off << parent << stops << usbx;
        };
        row("thinkpad-x230-ivybridge", {u"\\_SB.PCI0.LPC.EC0"_s}, u"\\_SB.PCI0.LPC"_s, true, true);
        row("apple-macbookpro11-1-haswell", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, true);
        // Intel's H_EC lacks _GPE on these machines: not a controller to switch off.
        row("dell-xps13-9350-skylake", {u"\\_SB.PCI0.LPCB.ECDV"_s}, u"\\_SB.PCI0.LPCB"_s, false, true);
        row("thinkpad-t480-kabylaker", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, true);
        row("acer-nitro-an515-54-coffeelake", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, false);
        row("asus-x509ja-icelake", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, false);
        row("asus-k3502za-alderlake", {u"\\_SB.PC00.LPCB.EC0"_s}, u"\\_SB.PC00.LPCB"_s, false);
        row("thinkpad-e495-ryzen-picasso", {u"\\_SB.PCI0.LPC0.EC0"_s}, u"\\_SB.PCI0.LPC0"_s, false);
        row("hp-elitebook855g7-ryzen-renoir", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, false);
        row("gigabyte-z390-ud-desktop", {}, u"\\_SB.PCI0.LPCB"_s, false, true);
        // No embedded controller: the fake EC goes to the LPC bridge found by its address.
        row("asrock-b450m-pro4-ryzen-desktop", {}, u"\\_SB.PCI0.SBRG"_s, false);
        row("intel-nuc7i5bnh-minipc", {u"\\_SB.PCI0.LPCB.H_EC"_s}, u"\\_SB.PCI0.LPCB"_s, false);
        row("hewlett-packard-envy-laptop-13-aq0xxx", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, false);
        row("hewlett-packard-mini-5101", {u"\\_SB.C002.C003.C005"_s}, u"\\_SB.C002.C003"_s, false);
        row("lenovo-13w-yoga-82s1", {u"\\_SB.PCI0.LPC0.EC0"_s}, u"\\_SB.PCI0.LPC0"_s, false);
        row("mechrevo-wujie14xa", {u"\\_SB.PCI0.SBRG.EC0"_s}, u"\\_SB.PCI0.SBRG"_s, false);
        row("notebook-p15sm-a-sm1-a", {u"\\_SB.PCI0.LPCB.EC0"_s}, u"\\_SB.PCI0.LPCB"_s, true);
    }

    void corpusMachine()
    {
        QFETCH(QStringList, desktopOff);
        QFETCH(QString, fakeEcParent);
        QFETCH(bool, laptopStops);
        QFETCH(bool, withUsbx);
        const QString machine = QString::fromUtf8(QTest::currentDataTag());
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = work.filePath(u"firmware"_s);
        QVERIFY(QDir().mkpath(firmware));
        QVERIFY(GeneratedTableBar::copyTables(TestPaths::machineDir(machine), firmware));
        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false; // the bar compiles the kept source
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        QVERIFY(runner.setOutput(work.filePath(u"load"_s)));
        QVERIFY(runner.loadTables(firmware));

        for (const bool laptop : {false, true}) {
            for (const bool usbx : {false, true}) {
                if (usbx && !withUsbx)
                    continue;
                const QString name = actionName(usbx, laptop);
                const QString outputDir = work.filePath(name);
                QVERIFY(runner.setOutput(outputDir));
                const RunResult result = runner.run(*RunActions::find(name), RunRequest{});
                if (laptop && laptopStops && !usbx) {
                    QCOMPARE(result.outcome, RunOutcome::stopped);
                    QCOMPARE(result.warnings, QStringList{u"=> 已找到命名的 EC 设备, 无需仿冒!\n"_s});
                    continue;
                }
                if (laptop && laptopStops) {
                    // No fake EC, but the machine still gets its USBX: the table holds that alone.
                    QVERIFY2(result.done(), qPrintable(name + u": "_s + result.reason));
                    QCOMPARE(result.warnings, QStringList{u"=> 已找到命名的 EC 设备, 无需仿冒!\n"_s});
                    const QString source = readText(QDir(outputDir).filePath(name + u".dsl"_s));
                    QCOMPARE(fakeEcScope(source), QString());
                    BarCase bar;
                    bar.firmwareDir = firmware;
                    bar.outputDir = outputDir;
                    bar.expectedTables = {name + u".aml"_s};
                    bar.expectedDrops = QStringList{};
                    bar.expectedPatches = QStringList{};
                    bar.expectedValues = {{u"\\_SB.USBX._STA"_s, present},
                                          {u"\\_SB.USBX._DSM 0 0 1 0"_s, fourProperties}};
                    bar.expectedValuesOffDarwin = {{u"\\_SB.USBX._STA"_s, absent}};
                    const BarReport report = GeneratedTableBar::check(bar);
                    QVERIFY2(report.ok,
                             qPrintable(name + u":\n"_s + report.failures.join(u'\n') + u'\n' + report.log));
                    continue;
                }
                QVERIFY2(result.done(), qPrintable(name + u": "_s + result.reason));
                const QString source = readText(QDir(outputDir).filePath(name + u".dsl"_s));
                if (!laptop)
                    QCOMPARE(switchedOff(source), desktopOff);
                else
                    QVERIFY2(switchedOff(source).isEmpty(), qPrintable(source));

                BarCase bar;
                bar.firmwareDir = firmware;
                bar.outputDir = outputDir;
                bar.expectedTables = {name + u".aml"_s};
                bar.expectedDrops = QStringList{};
                if (readText(QDir(outputDir).filePath(u"patches_OC.plist"_s)).contains(u">EC to EC"_s))
                    bar.everywhereRenames = {u"EC to EC"_s};
                for (const QString &path : std::as_const(desktopOff))
                    if (!laptop)
                        bar.expectedValues.insert(path + u"._STA"_s, absent);
                const QString scope = fakeEcScope(source);
                QCOMPARE(scope, fakeEcParent);
                bar.expectedValues.insert(scope + u".EC._STA"_s, present);
                bar.expectedValuesOffDarwin.insert(scope + u".EC._STA"_s, absent);
                const BarReport report = GeneratedTableBar::check(bar);
                QVERIFY2(report.ok,
                         qPrintable(name + u":\n"_s + report.failures.join(u'\n') + u'\n' + report.log));
            }
        }
    }

    // Fixtures for what the corpus does not show; each table passes the bar and behaves so in acpiexec.
    void fixtures_data()
    {
        QTest::addColumn<Values>("tables");
        QTest::addColumn<bool>("laptop");
        QTest::addColumn<int>("matchMode"); // ACPIMatchMode
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<Values>("patchTables");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");

        const Values besideEc0{{u"DSDT.aml"_s, fixture(u"ec_named_ec_beside_ec0.asl"_s)},
                               {u"SSDT1.aml"_s, fixture(u"ec_ssdt_refers_to_ec.asl"_s)}};
        const QStringList besideEc0Patches{u"EC to EC1 - must come before any EC _STA to XSTA renames!"_s,
                                           u"EC _STA to XSTA rename"_s, u"EC0 _STA to XSTA rename"_s};
        const QString besideEc0Comment =
            u"Faked Embedded Controller - requires EC to EC1 and EC _STA to XSTA renames"_s;
        // EC becomes EC1 (EC0 is taken), in the SSDT that names it too; both controllers answer
        // Zero on macOS and their own _STA elsewhere.
        const Values besideEc0OnDarwin{{u"\\_SB.PCI0.LPCB.EC1._STA"_s, absent},
                                       {u"\\_SB.PCI0.LPCB.EC0._STA"_s, absent},
                                       {u"\\_SB.PCI0.LPCB.EC._STA"_s, present},
                                       {u"\\ECRD"_s, u"[Integer] = 0000000000000001"_s}};
        const Values besideEc0OffDarwin{{u"\\_SB.PCI0.LPCB.EC1._STA"_s, present},
                                        {u"\\_SB.PCI0.LPCB.EC0._STA"_s, present},
                                        {u"\\_SB.PCI0.LPCB.EC._STA"_s, absent}};
        QTest::newRow("EC beside EC0")
            << besideEc0 << false << int(ACPIMatchMode::leastStrict) << besideEc0Patches << besideEc0Comment
            << Values{} << besideEc0OnDarwin << besideEc0OffDarwin;
        // Table ids named in the entries: the _STA renames name the DSDT, the EC rename no table.
        QTest::newRow("EC beside EC0, table ids")
            << besideEc0 << false << int(ACPIMatchMode::tableIDsAndLength) << besideEc0Patches
            << besideEc0Comment << Values{{u"EC _STA"_s, u"DSDT.aml"_s}, {u"EC0 _STA"_s, u"DSDT.aml"_s}}
            << besideEc0OnDarwin << besideEc0OffDarwin;

        QTest::newRow("_STA reads STAS")
            << Values{{u"DSDT.aml"_s, fixture(u"ec_sta_reads_stas.asl"_s)}} << false
            << int(ACPIMatchMode::leastStrict) << QStringList{u"H_EC _STA to XSTA rename"_s}
            << u"Faked Embedded Controller - requires EC _STA to XSTA renames"_s << Values{}
            << Values{{u"\\_SB.PCI0.LPCB.H_EC._STA"_s, absent}, {u"\\_SB.PCI0.LPCB.EC._STA"_s, present}}
            << Values{{u"\\_SB.PCI0.LPCB.H_EC._STA"_s, present}};

        // The SSDT's controller: its rename names the SSDT and is unique across both tables (its
        // bytes alone also match GPI0's _STA in the DSDT); the fake EC joins the later table's bridge.
        const Values inSsdt{{u"DSDT.aml"_s, fixture(u"ec_bridges.asl"_s)},
                            {u"SSDT1.aml"_s, fixture(u"ec_controller_in_ssdt.asl"_s)}};
        QTest::newRow("controller in an SSDT, desktop")
            << inSsdt << false << int(ACPIMatchMode::leastStrict)
            << QStringList{u"H_EC _STA to XSTA rename"_s}
            << u"Faked Embedded Controller - requires EC _STA to XSTA renames"_s
            << Values{{u"H_EC _STA"_s, u"SSDT1.aml"_s}}
            << Values{{u"\\_SB.PCI0.ESPI.H_EC._STA"_s, absent},
                      {u"\\_SB.PCI0.LPCB.EC0._STA"_s, absent},
                      {u"\\_SB.PCI0.ESPI.EC._STA"_s, present},
                      {u"\\_SB.PCI0.GPI0._STA"_s, absent}}
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, present}, {u"\\_SB.PCI0.ESPI.EC._STA"_s, absent}};
        // A laptop keeps the controller: its rename is registered disabled and the override waits for it.
        QTest::newRow("controller in an SSDT, laptop")
            << inSsdt << true << int(ACPIMatchMode::leastStrict) << QStringList{u"H_EC _STA to XSTA rename"_s}
            << u"Faked Embedded Controller For Laptop"_s << Values{{u"H_EC _STA"_s, u"SSDT1.aml"_s}}
            << Values{{u"\\_SB.PCI0.ESPI.H_EC._STA"_s, absent}, {u"\\_SB.PCI0.ESPI.EC._STA"_s, present}}
            << Values{{u"\\_SB.PCI0.ESPI.EC._STA"_s, absent}};
        // A laptop controller named EC: no fake EC, the override behind its disabled rename.
        QTest::newRow("named EC, laptop")
            << Values{{u"DSDT.aml"_s, fixture(u"ec_laptop_named_ec.asl"_s)}} << true
            << int(ACPIMatchMode::leastStrict) << QStringList{u"EC _STA to XSTA rename"_s}
            << u"Faked Embedded Controller For Laptop"_s << Values{}
            << Values{{u"\\_SB.PCI0.LPCB.EC._STA"_s, present},
                      {u"\\_SB.PCI0.LPCB.EC._HID"_s, u"[Integer] = 00000000090CD041"_s}}
            << Values{};
        QTest::newRow("named EC, desktop")
            << Values{{u"DSDT.aml"_s, fixture(u"ec_laptop_named_ec.asl"_s)}} << false
            << int(ACPIMatchMode::leastStrict)
            << QStringList{u"EC to EC0 - must come before any EC _STA to XSTA renames!"_s,
                           u"EC _STA to XSTA rename"_s}
            << u"Faked Embedded Controller - requires EC to EC0 and EC _STA to XSTA renames"_s << Values{}
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, absent},
                      {u"\\_SB.PCI0.LPCB.EC._HID"_s, u"[String] Length 08 = \"ACID0001\""_s}}
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, present}};
    }

    void fixtures()
    {
        QFETCH(Values, tables);
        QFETCH(bool, laptop);
        QFETCH(int, matchMode);
        QFETCH(QStringList, patches);
        QFETCH(QString, comment);
        QFETCH(Values, patchTables);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);

        GeneratorCase generatorCase = ecCase(false, laptop);
        generatorCase.fixtures = tables;
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode(matchMode);
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.expectedPatches = patches;
        if (!patches.filter(QRegularExpression(u"^EC to EC"_s)).isEmpty())
            generatorCase.bar.everywhereRenames = {u"EC to EC"_s};
        generatorCase.bar.patchTables = patchTables;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const SnippetSummary snippets = snippetsOf(run.outputDir);
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        const QString name = actionName(false, laptop);
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建 "_s + name + u".dsl…"_s).size(), 1);
        const QString source = readText(QDir(run.outputDir).filePath(name + u".dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SsdtEC\", 0x00001000)\n"_s));
        // A laptop's renames wait for the user; a desktop's are on.
        for (const OpenCorePatch &patch : openCorePatches(run.outputDir))
            QVERIFY2(patch.enabled == !laptop, qPrintable(patch.comment));
    }

    // A controller declared only under If ((ECON != Zero)): the desktop table switches it off
    // inside If (CondRefOf (...)), so it loads where ECON reads zero (no controller) and still
    // switches it off where it holds; the fake EC in the unconditional bridge keeps its plain Scope.
    void controllerDeclaredUnderCondition_data()
    {
        QTest::addColumn<QString>("regionFill");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");
        QTest::newRow("ECON reads zero: no controller")
            << QString()
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, u"failed with AE_NOT_FOUND"_s},
                      {u"\\_SB.PCI0.LPCB.EC._STA"_s, present}}
            << Values{{u"\\_SB.PCI0.LPCB.EC._STA"_s, absent}};
        QTest::newRow("ECON reads one: the controller")
            << u"0x01"_s
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, absent}, {u"\\_SB.PCI0.LPCB.EC._STA"_s, present}}
            << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, present}, {u"\\_SB.PCI0.LPCB.EC._STA"_s, absent}};
    }

    void controllerDeclaredUnderCondition()
    {
        QFETCH(QString, regionFill);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase = ecCase(false, false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"ec_controller_under_condition.asl"_s)}};
        generatorCase.bar.expectedPatches = QStringList{u"EC0 _STA to XSTA rename"_s};
        generatorCase.bar.regionFill = regionFill;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(actionName(false, false) + u".dsl"_s));
        QVERIFY(source.contains(u"    If (CondRefOf (\\_SB.PCI0.LPCB.EC0))\n    {\n"
                                u"        Scope (\\_SB.PCI0.LPCB.EC0)\n"_s));
        QCOMPARE(source.count(u"CondRefOf (\\_SB.PCI0.LPCB.EC0)"_s), 1);
        QCOMPARE(fakeEcScope(source), u"\\_SB.PCI0.LPCB"_s);
        QVERIFY(source.contains(u"\n    Scope (\\_SB.PCI0.LPCB)\n"_s));
    }

    // The EC rename names no table in any match mode, as other tables refer to the controller.
    void ecRenameIsGlobal()
    {
        GeneratorCase generatorCase = ecCase(false, false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"ec_laptop_named_ec.asl"_s)}};
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.everywhereRenames = {u"EC to EC0"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QList<OpenCorePatch> patches = openCorePatches(run.outputDir);
        QCOMPARE(patches.size(), 2);
        QVERIFY(patches.at(0).comment.startsWith(u"EC to EC0"_s));
        QVERIFY(patches.at(0).signature.isEmpty() && patches.at(0).tableId.isEmpty());
        QCOMPARE(patches.at(0).length, 0);
        // The _STA rename names the DSDT.
        QCOMPARE(patches.at(1).signature, QByteArray("DSDT"));
        QVERIFY(patches.at(1).tableId.startsWith("ECLAPTOP"));
        QVERIFY(patches.at(1).length > 0);
    }

    // SSDT-USBX and an EC table with USBX in one folder, either order: SSDT-USBX loads first and
    // its USBX (one property here) is the one declared; the EC table's stays out.
    void usbxOnceBesideSsdtUsbx_data()
    {
        QTest::addColumn<bool>("usbxFirst");
        QTest::addColumn<bool>("laptop");
        QTest::addColumn<bool>("prebuilt");
        QTest::newRow("SSDT-USBX first, desktop") << true << false << false;
        QTest::newRow("EC first, desktop") << false << false << false;
        QTest::newRow("EC first, laptop") << false << true << false;
        QTest::newRow("prebuilt EC first, desktop") << false << false << true;
        QTest::newRow("SSDT-USBX first, prebuilt laptop") << true << true << true;
    }

    void usbxOnceBesideSsdtUsbx()
    {
        QFETCH(bool, usbxFirst);
        QFETCH(bool, laptop);
        QFETCH(bool, prebuilt);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"ec_bridges.asl"_s)}};
        const QString ecName = actionName(true, laptop);
        generatorCase.call = [&](SSDT &ssdt) {
            const auto usbx = [&ssdt] { ssdt.ssdtUSBX(false, {{u"kUSBSleepPowerSupply"_s, u"0x0A"_s}}); };
            if (usbxFirst)
                usbx();
            ssdt.ssdtEC(prebuilt, true, laptop);
            if (!usbxFirst)
                usbx();
        };
        generatorCase.bar.expectedTables = {u"SSDT-USBX.aml"_s, ecName + u".aml"_s};
        generatorCase.bar.expectedValues = {
            {u"\\_SB.USBX._DSM 0 0 1 0"_s, propertyValues({{u"kUSBSleepPowerSupply"_s, u"0A"_s}})}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const SnippetSummary snippets = snippetsOf(run.outputDir);
        QCOMPARE(snippets.openCoreAdds, (QStringList{u"SSDT-USBX.aml"_s, ecName + u".aml"_s}));
        QCOMPARE(snippets.cloverOrder, (QStringList{u"SSDT-USBX.aml"_s, ecName + u".aml"_s}));
    }

    // The EC table with USBX alone declares USBX with the four properties.
    void usbxAlone()
    {
        GeneratorCase generatorCase = ecCase(true, false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"ec_bridges.asl"_s)}};
        generatorCase.bar.expectedValues = {{u"\\_SB.USBX._STA"_s, present},
                                            {u"\\_SB.USBX._DSM 0 0 1 0"_s, fourProperties}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.USBX._STA"_s, absent}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(snippetsOf(run.outputDir).openCoreAddComments,
                 QStringList{u"Faked Embedded Controller with USB power property support"_s});
    }

    // The fixed tables read no loaded table and load beside firmware with and without the
    // controllers they look for.
    void prebuilt_data()
    {
        QTest::addColumn<bool>("usbx");
        QTest::addColumn<bool>("laptop");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");
        // EC0 below LPCB has no _STA: switched off on macOS.
        QTest::newRow("desktop") << false << false << u"ec_bridges.asl"_s << u"Enable EC for Desktop"_s
                                 << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, absent},
                                           {u"\\_SB.EC._STA"_s, present}}
                                 << Values{{u"\\_SB.PCI0.LPCB.EC0._STA"_s, present},
                                           {u"\\_SB.EC._STA"_s, absent}};
        // H_EC has a _STA of its own: it keeps it.
        QTest::newRow("desktop, controller with _STA")
            << false << false << u"ec_sta_reads_stas.asl"_s << u"Enable EC for Desktop"_s
            << Values{{u"\\_SB.PCI0.LPCB.H_EC._STA"_s, present}, {u"\\_SB.EC._STA"_s, present}} << Values{};
        QTest::newRow("desktop, USBX")
            << true << false << u"ec_bridges.asl"_s
            << u"Enable EC on desktop systems with USB power property support"_s
            << Values{{u"\\_SB.EC._STA"_s, present}, {u"\\_SB.USBX._DSM 0 0 1 0"_s, fourProperties}}
            << Values{};
        QTest::newRow("laptop without EC")
            << false << true << u"ec_bridges.asl"_s << u"Fake EC for Laptop"_s
            << Values{{u"\\_SB.EC._STA"_s, present}} << Values{{u"\\_SB.EC._STA"_s, absent}};
        // The firmware's EC stays the only one (the bar refuses a second).
        QTest::newRow("laptop with EC")
            << false << true << u"ec_laptop_named_ec.asl"_s << u"Fake EC for Laptop"_s
            << Values{{u"\\_SB.PCI0.LPCB.EC._STA"_s, present}} << Values{};
        // No fake EC there, but USBX all the same: the table's name promises it.
        QTest::newRow("laptop with EC, USBX")
            << true << true << u"ec_laptop_named_ec.asl"_s
            << u"Fake EC on laptop systems with USB power property support"_s
            << Values{{u"\\_SB.PCI0.LPCB.EC._STA"_s, present}, {u"\\_SB.USBX._DSM 0 0 1 0"_s, fourProperties}}
            << Values{};
        QTest::newRow("laptop without EC, USBX")
            << true << true << u"ec_bridges.asl"_s
            << u"Fake EC on laptop systems with USB power property support"_s
            << Values{{u"\\_SB.EC._STA"_s, present}, {u"\\_SB.USBX._ADR"_s, absent}} << Values{};
    }

    void prebuilt()
    {
        QFETCH(bool, usbx);
        QFETCH(bool, laptop);
        QFETCH(QString, dsdt);
        QFETCH(QString, comment);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase = ecCase(usbx, laptop, true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());
        QCOMPARE(snippetsOf(run.outputDir).openCoreAddComments, QStringList{comment});
        const QString name = actionName(usbx, laptop);
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 "_s + name + u".dsl..."_s).size(),
                 1);
        const QString source = readText(QDir(run.outputDir).filePath(name + u".dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SsdtEC\", 0x00001000)\n"_s));
        QCOMPARE(source.contains(u"Device (USBX)"_s), usbx);
        if (!laptop) {
            // Every candidate controller at every candidate bridge, as the clean path names it.
            QCOMPARE(source.count(u"._STA))\n"_s), 8 * 5);
            QVERIFY(source.contains(u"If (CondRefOf (\\_SB_.PC00.LPC.EC))"_s));
            QVERIFY(source.contains(u"External (_SB_.PCI0.SBRG.PGEC._STA, MethodObj)"_s));
        }
    }

    // Where the EC part stops, the plain variants write nothing; the USBX variants still write
    // the USBX device, alone, so that a preset row never leaves the machine without it.
    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<bool>("laptop");
        QTest::addColumn<bool>("usbx");
        QTest::addColumn<QString>("warning");
        const QString noLpc = u"=> 未能找到 LPC(B)！已终止操作！"_s;
        const QString namedEc = u"=> 已找到命名的 EC 设备, 无需仿冒!\n"_s;
        // No controller and no LPC bridge at a known address.
        QTest::newRow("no LPC bridge") << u"plug_no_cpus.asl"_s << false << false << noLpc;
        QTest::newRow("no LPC bridge, USBX") << u"plug_no_cpus.asl"_s << false << true << noLpc;
        QTest::newRow("laptop, EC present") << u"ec_named_ec_beside_ec0.asl"_s << true << false << namedEc;
        QTest::newRow("laptop, EC present, USBX")
            << u"ec_named_ec_beside_ec0.asl"_s << true << true << namedEc;
    }

    void stops()
    {
        QFETCH(QString, dsdt);
        QFETCH(bool, laptop);
        QFETCH(bool, usbx);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = ecCase(usbx, laptop);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        if (usbx) {
            generatorCase.bar.expectedPatches = QStringList{};
            generatorCase.bar.expectedValues = {{u"\\_SB.USBX._STA"_s, present},
                                                {u"\\_SB.USBX._DSM 0 0 1 0"_s, fourProperties}};
            generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.USBX._STA"_s, absent}};
        } else {
            generatorCase.expectedOutcome = RunOutcome::stopped;
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        if (!usbx) {
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
            return;
        }
        const QString source = readText(QDir(run.outputDir).filePath(actionName(usbx, laptop) + u".dsl"_s));
        QCOMPARE(fakeEcScope(source), QString());
        QVERIFY(!source.contains(u"Device (EC)"_s));
        QCOMPARE(snippetsOf(run.outputDir).openCoreAddComments,
                 QStringList{u"USB power property support (no fake EC)"_s});
    }
};

QTEST_GUILESS_MAIN(TestSsdtEc)
#include "tst_ssdtec.moc"
