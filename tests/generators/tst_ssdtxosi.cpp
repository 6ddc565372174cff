// SSDT-XOSI: XOSI answers _OSI on macOS for the Windows versions up to the chosen (or detected)
// one and hands the question on elsewhere; every _OSI of the firmware is renamed to XOSI, and an
// OSID method to XSID first. Every corpus machine gets a table that passes the bar.
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "core/AcpiConfig.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;
using Values = QMap<QString, QString>;
using Tables = QMap<QString, QString>; // table file name -> fixture

const QString tableFile = u"SSDT-XOSI.aml"_s;
const QString osiRename = u"_OSI to XOSI rename - requires SSDT-XOSI.aml"_s;
const QString osidRename = u"OSID to XSID rename - must come before _OSI to XOSI rename!"_s;
const QString yes = u"[Integer] = FFFFFFFFFFFFFFFF"_s;
const QString no = u"[Integer] = 0000000000000000"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase xosiCase(const QString &version = {}, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-XOSI"_s;
    generatorCase.request.prebuilt = prebuilt;
    if (!version.isNull())
        generatorCase.request.options = {{u"version"_s, version}};
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.everywhereRenames = {u"_OSI to XOSI"_s};
    // The firmware's _INI and _STA methods call XOSI once renamed: it must be there before they run.
    generatorCase.bar.loadWithFirmware = true;
    return generatorCase;
}

// The _OSI strings of the table's package, in order.
QStringList packageStrings(const QString &source)
{
    static const QRegularExpression quoted(uR"re(^\s+"([^"]+)",?(?: //.*)?$)re"_s,
                                           QRegularExpression::MultilineOption);
    QStringList strings;
    for (auto it = quoted.globalMatch(source); it.hasNext();)
        strings.append(it.next().captured(1));
    return strings;
}

QStringList osiUpTo(const QString &key)
{
    QStringList strings;
    for (const auto &[name, text] : osiStrings()) {
        strings.append(text);
        if (name == key)
            break;
    }
    return strings;
}

} // namespace

class TestSsdtXosi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The version chosen or detected decides the package; acpiexec 20200925 knows neither
    // "Windows 2021" nor "Windows 2022", so an answer of yes for them on macOS comes from XOSI.
    void custom_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("key");       // the version the table answers for
        QTest::addColumn<bool>("osid");         // an OSID method is renamed
        QTest::addColumn<QString>("detection"); // the detection line, "" for none
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");
        const QString versions = u"xosi_windows_versions.asl"_s;
        QTest::newRow("detected: Windows 11, OSID")
            << versions << QString() << u"Windows 11"_s << true
            << u"=> 已自动检测到：Windows 11（Windows 2021）"_s
            << Values{{u"\\XSID"_s, u"[Integer] = 000000000000000F"_s},
                      {u"\\XOSI \"Windows 2021\""_s, yes},
                      {u"\\XOSI \"Windows 2022\""_s, no}}
            << Values{{u"\\XSID"_s, no}, {u"\\XOSI \"Windows 2021\""_s, no}};
        QTest::newRow("chosen: Windows 10")
            << versions << u"Windows 10"_s << u"Windows 10"_s << true << QString()
            << Values{{u"\\XSID"_s, no},
                      {u"\\XOSI \"Windows 2015\""_s, yes},
                      {u"\\XOSI \"Windows 2016\""_s, no}}
            << Values{};
        QTest::newRow("chosen: last version")
            << versions << u"Windows 11, version 22H2"_s << u"Windows 11, version 22H2"_s << true << QString()
            << Values{{u"\\XOSI \"Windows 2022\""_s, yes}} << Values{{u"\\XOSI \"Windows 2022\""_s, no}};
        QTest::newRow("unknown key: detected")
            << versions << u"Windows 95"_s << u"Windows 11"_s << true
            << u"=> 已自动检测到：Windows 11（Windows 2021）"_s << Values{} << Values{};
        // Both XP entries match by substring; the later wins.
        QTest::newRow("detected: Windows XP SP1")
            << u"xosi_windows_xp_sp1.asl"_s << QString() << u"Windows XP SP1"_s << false
            << u"=> 已自动检测到：Windows XP SP1（Windows 2001 SP1）"_s
            << Values{{u"\\XOSI \"Windows 2001 SP1\""_s, yes}, {u"\\XOSI \"Windows 2001.1\""_s, no}}
            << Values{};
        // Nothing to detect: Windows 2000 alone.
        QTest::newRow("nothing detected")
            << u"xosi_no_windows_version.asl"_s << QString() << u"Windows 2000"_s << false << QString()
            << Values{{u"\\XOSI \"Windows 2000\""_s, yes}, {u"\\XOSI \"Windows 2001\""_s, no}} << Values{};
    }

    void custom()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, version);
        QFETCH(QString, key);
        QFETCH(bool, osid);
        QFETCH(QString, detection);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);

        GeneratorCase generatorCase = xosiCase(version);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        const QStringList patches = osid ? QStringList{osidRename, osiRename} : QStringList{osiRename};
        generatorCase.bar.expectedPatches = patches;
        if (osid)
            generatorCase.bar.everywhereRenames << u"OSID to XSID"_s;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-XOSI.dsl"_s));
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"XOSI\", 0x00001000)\n{\n"
                                  u"    Method (XOSI, 1, NotSerialized)\n"_s));
        QCOMPARE(packageStrings(source), osiUpTo(key));
        const QString last = osiUpTo(key).last();
        QVERIFY2(source.contains(u"\n                \""_s + last + u"\" // "_s + key + u'\n'),
                 qPrintable(source));
        QVERIFY(source.contains(u"If (_OSI (\"Darwin\"))"_s));
        QVERIFY(source.contains(u"Return (LNotEqual (Match (Local0, MEQ, Arg0, MTR, Zero, Zero), Ones))"_s));
        QVERIFY(source.contains(u"Return (_OSI (Arg0))"_s));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"_OSI override to return true through "_s + key +
                                                           u" - requires _OSI to XOSI rename"_s});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(
            lines.filter(u"[DEBUG] 正在创建支持 "_s + key + u" ("_s + last + u") 版本的 SSDT-XOSI.dsl…"_s)
                .size(),
            1);
        if (!detection.isEmpty())
            QCOMPARE(lines.filter(u"[DEBUG] "_s + detection).size(), 1);
        const QString choice = version == key ? u"=> 已手动选择用于 "_s : u"=> 已自动选择用于 "_s;
        QCOMPARE(lines.filter(u"[DEBUG] "_s + choice + key + u" ("_s + last + u") 版本的SSDT-XOSI"_s).size(),
                 1);
    }

    // Code outside methods asks _OSI while its table loads, before SSDT-XOSI exists: it keeps
    // _OSI, and each use inside a method gets a rename of its own, bound to its table and unique
    // with its neighbouring bytes, in every match mode. The firmware loads beside the table with
    // no new error, the device that code declares is there, and the renamed methods ask XOSI.
    void loadTimeCodeKeepsOsi_data()
    {
        QTest::addColumn<Tables>("firmware");
        QTest::addColumn<int>("matchMode");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("ssdtPatch"); // the rename meant for SSDT-1.aml, "" for none
        QTest::addColumn<QString>("scope");     // named in the log as code that runs as its table loads
        QTest::addColumn<Values>("onDarwin");
        const auto rename = [](const QString &path) {
            return path + u" _OSI to XOSI rename - requires SSDT-XOSI.aml"_s;
        };
        const Tables dsdt{{u"DSDT.aml"_s, fixture(u"xosi_load_time_dsdt.asl"_s)}};
        const Tables ssdt{{u"DSDT.aml"_s, fixture(u"xosi_windows_versions.asl"_s)},
                          {u"SSDT-1.aml"_s, fixture(u"xosi_load_time_ssdt.asl"_s)}};
        const QStringList modes{u"leastStrict"_s, u"lengthOnly"_s, u"tableIDsAndLength"_s,
                                u"tableIDsAndLengthAndNormalizeHeaders"_s};
        for (int mode = 0; mode < int(modes.size()); ++mode) {
            QTest::addRow("DSDT, %s", qPrintable(modes.at(mode)))
                << dsdt << mode
                << QStringList{rename(u"\\_SB.PCI0._INI"_s), rename(u"\\_SB.PCI0._INI"_s),
                               rename(u"\\_SB.PCI0.LPCB.MBT._STA"_s)}
                << QString() << u"DSDT.aml 的 \\_SB.PCI0.LPCB"_s
                << Values{{u"\\_SB.PCI0.LPCB.MBT._STA"_s, u"[Integer] = 000000000000000F"_s},
                          {u"\\OSYS"_s, u"[Integer] = 00000000000007DC"_s}};
            QTest::addRow("SSDT, %s", qPrintable(modes.at(mode)))
                << ssdt << mode
                << QStringList{osidRename,
                               rename(u"\\OSID"_s),
                               rename(u"\\_SB._INI"_s),
                               rename(u"\\_SB._INI"_s),
                               rename(u"\\_SB._INI"_s),
                               rename(u"\\_SB.PC00.PEG0.PSTA"_s)}
                << rename(u"\\_SB.PC00.PEG0.PSTA"_s) << u"SSDT-1.aml 的 \\_SB.PC00.PEG0"_s
                << Values{{u"\\_SB.PC00.PEG0.PSTA"_s, u"[Integer] = 0000000000000001"_s},
                          {u"\\_SB.PC00.PEG0.RTD3"_s, u"[Integer] = 0000000000000001"_s}};
        }
    }

    void loadTimeCodeKeepsOsi()
    {
        QFETCH(Tables, firmware);
        QFETCH(int, matchMode);
        QFETCH(QStringList, patches);
        QFETCH(QString, ssdtPatch);
        QFETCH(QString, scope);
        QFETCH(Values, onDarwin);

        GeneratorCase generatorCase = xosiCase();
        generatorCase.fixtures = firmware;
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode(matchMode);
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.everywhereRenames =
            patches.contains(osidRename) ? QStringList{u"OSID to XSID"_s} : QStringList{};
        generatorCase.bar.expectedPatches = patches;
        generatorCase.bar.expectedPatchCount = int(patches.size());
        if (!ssdtPatch.isEmpty())
            generatorCase.bar.patchTables.insert(ssdtPatch, u"SSDT-1.aml"_s);
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(run.results.first().warnings.isEmpty());
        QCOMPARE(run.results.first()
                     .lines.filter(u"[DEBUG] => "_s + scope + u" 中的代码在表加载时调用 _OSI"_s)
                     .size(),
                 1);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.cloverPatches, snippets.openCorePatches);
        QVERIFY(!snippets.openCorePatches.contains(osiRename));
    }

    // A use whose hex run also holds the name's bytes elsewhere (across the two names of \Y_OS.IABC,
    // in strings) beside code that asks _OSI as its table loads: the walk of the AML tells the
    // name from those bytes, so that use too is renamed on its own and the strings stay.
    void loadTimeCodeBesideBytesOfOsiElsewhere()
    {
        GeneratorCase generatorCase = xosiCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"xosi_load_time_dsdt.asl"_s)},
                                  {u"SSDT-2.aml"_s, fixture(u"name_uses_in_text.asl"_s)}};
        generatorCase.bar.everywhereRenames.clear();
        const auto rename = [](const QString &path) {
            return path + u" _OSI to XOSI rename - requires SSDT-XOSI.aml"_s;
        };
        generatorCase.bar.expectedPatches = QStringList{
            rename(u"\\_SB.PCI0._INI"_s), rename(u"\\_SB.PCI0._INI"_s), rename(u"\\_SB.PCI0.LPCB.MBT._STA"_s),
            rename(u"\\ASK0"_s),          rename(u"\\ASK1"_s),          rename(u"\\ASK2"_s)};
        for (const QString &method : {u"\\ASK0"_s, u"\\ASK1"_s, u"\\ASK2"_s})
            generatorCase.bar.patchTables.insert(rename(method), u"SSDT-2.aml"_s);
        // acpiexec answers no for "Linux"; XOSI hands that question on to _OSI off macOS.
        generatorCase.bar.expectedValues = {{u"\\ASK1"_s, u"[Integer] = 0000000000000001"_s}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(run.results.first().warnings.isEmpty());
        const QStringList why = run.results.first().lines.filter(u"中的字节 5F4F5349 不是 _OSI"_s);
        QCOMPARE(why.size(), 1);
        QVERIFY2(why.first().contains(u"SSDT-2.aml 的 \\Y_OS.IABC (偏移 0x"_s), qPrintable(why.first()));
    }

    // Names whose full paths hold the bytes of _OSI across two segments (\_SB.OSIN, \_TZ.OSIT)
    // beside real _OSI calls in methods, in every match mode: the rename of every _OSI would make
    // them \_SBX.OSIN and \_TZX.OSIT; each real use is renamed on its own instead, the log says
    // why, and every call resolves in acpiexec: the embedded controller's _REG, the thermal zone's
    // _TMP, the methods that ask XOSI.
    void namesHoldingOsiBytes_data()
    {
        QTest::addColumn<int>("matchMode");
        const QStringList modes{u"leastStrict"_s, u"lengthOnly"_s, u"tableIDsAndLength"_s,
                                u"tableIDsAndLengthAndNormalizeHeaders"_s};
        for (int mode = 0; mode < int(modes.size()); ++mode)
            QTest::newRow(qPrintable(modes.at(mode))) << mode;
    }

    void namesHoldingOsiBytes()
    {
        QFETCH(int, matchMode);
        GeneratorCase generatorCase = xosiCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"xosi_names_holding_osi_bytes.asl"_s)}};
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode(matchMode);
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.everywhereRenames.clear();
        const auto rename = [](const QString &path) {
            return path + u" _OSI to XOSI rename - requires SSDT-XOSI.aml"_s;
        };
        generatorCase.bar.expectedPatches =
            QStringList{rename(u"\\_SB.OSIN"_s), rename(u"\\_SB.PCI0._INI"_s)};
        // Detected: Windows 11, so XOSI says yes to "Windows 2021" on macOS, where acpiexec says no.
        generatorCase.bar.expectedValues = {
            {u"\\_SB.OSIN"_s, u"[Integer] = 0000000000000001"_s},
            {u"\\_TZ.EXTZ._TMP"_s, u"[Integer] = 0000000000000BB8"_s},
            {u"\\_SB.PCI0.LPCB.EC0.ECTZ"_s, u"[Integer] = 0000000000000BB8"_s},
            {u"\\_SB.PCI0.LPCB.EC0._REG 3 1"_s, barNoObject},
            {u"\\_SB.PCI0.LPCB.EC0.OSIT"_s, u"[Integer] = 0000000000000BB8"_s},
            {u"\\OSYS"_s, u"[Integer] = 00000000000007DC"_s}};
        generatorCase.bar.expectedValuesOffDarwin = {
            {u"\\_SB.OSIN"_s, no}, {u"\\_TZ.EXTZ._TMP"_s, u"[Integer] = 0000000000000AAC"_s}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(run.results.first().warnings.isEmpty());
        const QStringList why = run.results.first().lines.filter(u"中的字节 5F4F5349 不是 _OSI"_s);
        QCOMPARE(why.size(), 1);
        QVERIFY2(why.first().contains(u"DSDT.aml 的 \\_TZ_.OSIT (偏移 0x"_s) &&
                     why.first().contains(u"DSDT.aml 的 \\_SB_.OSIN (偏移 0x"_s),
                 qPrintable(why.first()));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.cloverPatches, snippets.openCorePatches);
    }

    // The fixed list, whatever tables are loaded; only the _OSI rename.
    void prebuilt()
    {
        GeneratorCase generatorCase = xosiCase({}, true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"xosi_windows_versions.asl"_s)}};
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{osiRename};
        generatorCase.bar.expectedValues = {{u"\\XOSI \"Microsoft Windows NT\""_s, yes},
                                            {u"\\XOSI \"Windows 2022\""_s, no},
                                            {u"\\XOSI \"Windows 2021\""_s, yes}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-XOSI.dsl"_s));
        const QStringList strings = packageStrings(source);
        QCOMPARE(strings.size(), 20);
        QCOMPARE(strings.first(), u"Windows 2001"_s);
        QCOMPARE(strings.last(), u"Microsoft WindowsME: Millennium Edition"_s);
        QVERIFY(source.contains(u"Local0 = Package ()"_s));
        QVERIFY(source.contains(u"Return ((Ones != Match (Local0, MEQ, Arg0, MTR, Zero, Zero)))"_s));
        QVERIFY(source.endsWith(u"}\n"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"_OSI override - requires _OSI to XOSI rename"_s});
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-XOSI.dsl..."_s).size(), 1);
    }

    // The fixed table beside loaded tables whose names hold the bytes of _OSI: its renames are
    // made over those tables as in the custom mode, so \_SB.OSIN and \_TZ.OSIT still resolve.
    void prebuiltBesideNamesHoldingOsiBytes()
    {
        GeneratorCase generatorCase = xosiCase({}, true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"xosi_names_holding_osi_bytes.asl"_s)}};
        generatorCase.bar.everywhereRenames.clear();
        generatorCase.bar.expectedPatches =
            QStringList{u"\\_SB.OSIN _OSI to XOSI rename - requires SSDT-XOSI.aml"_s,
                        u"\\_SB.PCI0._INI _OSI to XOSI rename - requires SSDT-XOSI.aml"_s};
        generatorCase.bar.expectedValues = {
            {u"\\_TZ.EXTZ._TMP"_s, u"[Integer] = 0000000000000BB8"_s},
            {u"\\_SB.PCI0.LPCB.EC0.ECTZ"_s, u"[Integer] = 0000000000000BB8"_s}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QCOMPARE(run.results.first().lines.filter(u"中的字节 5F4F5349 不是 _OSI"_s).size(), 1);
    }

    // Every corpus machine: its _OSI questions reach XOSI and the table loads beside the firmware.
    // Where the firmware asks _OSI in code that runs as its table loads (these AMD machines set
    // TSOS so at the root of the DSDT), each use inside a method is renamed on its own: the old
    // rename of every _OSI left that code testing CondRefOf (\XOSI) before XOSI exists.
    void corpusMachine_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("loadTimeScope"); // "" where every use lies in a method
        const QMap<QString, QString> loadTime{
            {u"asrock-b450m-pro4-ryzen-desktop"_s, u"DSDT.aml 的 \\、SSDT7.aml 的 \\"_s},
            {u"hp-elitebook855g7-ryzen-renoir"_s, u"DSDT.aml 的 \\"_s},
            {u"thinkpad-e495-ryzen-picasso"_s, u"DSDT.aml 的 \\"_s},
            {u"lenovo-13w-yoga-82s1"_s, u"DSDT.aml 的 \\"_s},
            {u"mechrevo-wujie14xa"_s, u"DSDT.aml 的 \\"_s}};
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine << loadTime.value(machine);
    }

    void corpusMachine()
    {
        QFETCH(QString, machine);
        QFETCH(QString, loadTimeScope);
        GeneratorCase generatorCase = xosiCase();
        generatorCase.corpusMachine = machine;
        if (!loadTimeScope.isEmpty())
            generatorCase.bar.everywhereRenames.clear();
        // Only this machine has an OSID method.
        if (machine == u"dell-xps13-9350-skylake"_s)
            generatorCase.bar.everywhereRenames << u"OSID to XSID"_s;
        const QString windows2000 = u"\\XOSI \"Windows 2000\""_s;
        generatorCase.bar.evaluate = {windows2000};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\XOSI \"Darwin\""_s, no}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // True is Ones, 32 bits wide beside a DSDT of revision 1.
        const QString answer = run.report.values.value(windows2000);
        QVERIFY2(answer == yes || answer == u"[Integer] = 00000000FFFFFFFF"_s, qPrintable(answer));
        const QStringList &lines = run.results.first().lines;
        QCOMPARE(lines.filter(u"[DEBUG] => "_s + loadTimeScope + u" 中的代码在表加载时调用 _OSI"_s).size(),
                 loadTimeScope.isEmpty() ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestSsdtXosi)
#include "tst_ssdtxosi.moc"
