// SSDT-PCI-DISABLE: a PCI device kept from macOS by its _OFF, by _DSM and _PS3, or by a _DSM that
// gives it (or a bridge child) a placeholder identity. Checked against the loaded tables where
// there are any; the device named by an ACPI path, its Windows location form or its PCI path;
// tables of different types load side by side.
#include "support/FixtureTables.h"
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

// The text acpiexec prints for an integer result, compared as a whole, so all sixteen hex digits
// count. 0xF sets the four low _STA bits: present, enabled, shown and functioning.
const QString present = u"[Integer] = 000000000000000F"_s;
const QString absent = u"[Integer] = 0000000000000000"_s;
// What the report holds for a method that ran and returned nothing. It differs from an integer 0,
// so an _INI that does nothing and an _STA that answers 0 cannot be confused.
const QString noObject = barNoObject;
const QString pegp = u"\\_SB.PCI0.PEG0.PEGP"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The two tables are paired with the file names they load under, and a case that names the table
// of a rename must use those same names. The map is built at the first call rather than at program
// start, and the reference stays valid for the rest of the run.
const QMap<QString, QString> &devicesFirmware()
{
    static const QMap<QString, QString> tables{{u"DSDT.aml"_s, fixture(u"pci_devices_dsdt.asl"_s)},
                                               {u"SSDT1.aml"_s, fixture(u"pci_devices_ssdt.asl"_s)}};
    return tables;
}

// Options as the tool takes them: acpiPath, disableMethod, type; a null value is left out.
GeneratorCase disableCase(const QString &path, const QString &method, const QString &type)
{
    // The bar gets no expected tables or patches here: a test that expects a table to be written
    // sets expectedPatches itself, while stops() leaves it unset.
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-PCI-DISABLE"_s;
    // The test is for null, not for empty: QString() leaves the key out, so the generator falls
    // back on its default, whereas an empty but non-null string would still be passed on as an
    // option.
    if (!path.isNull())
        generatorCase.request.options.insert(u"acpiPath"_s, path);
    if (!method.isNull())
        generatorCase.request.options.insert(u"disableMethod"_s, method);
    if (!type.isNull())
        generatorCase.request.options.insert(u"type"_s, type);
    // Every case starts with these fixtures. A test that only turns loadFirmware off still keeps
    // them in the case, and corpusDevices() has to clear them before it names a machine.
    generatorCase.fixtures = devicesFirmware();
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

QString source(const GeneratorRun &run, const QString &table)
{
    return readText(QDir(run.outputDir).filePath(table + u".dsl"_s));
}

// Reads the config snippets back from the output folder and compares whole lists, so a second
// entry fails as surely as a missing one. A failing check returns from this helper only: the
// failure is recorded, but the calling test goes on to its next statement.
void verifyEntry(const QString &outputDir, const QString &table, const QString &comment)
{
    SnippetSummary snippets;
    QString error;
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    QCOMPARE(snippets.openCoreAdds, QStringList{table + u".aml"_s});
    QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
    QCOMPARE(snippets.cloverOrder, QStringList{table + u".aml"_s});
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the rows for the slot of the
// same name. Most tests build a case with disableCase(), adjust its bar, pass it to
// GeneratorKit::run() and look at details only once run.ok() holds, because the output is worth
// reading only then.
class TestSsdtPciDisable : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. If it fails, Qt Test runs none of them, so a missing iasl shows
    // up as one clear failure instead of one for each row.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Each method on the loaded fixture, evaluated with acpiexec: on macOS the fake device's _INI
    // switches the card off (its _STA reads 0 afterwards), elsewhere it does nothing; the IOName
    // _DSM answers on macOS and leaves the firmware's own, renamed, to other systems.
    void methodsOnLoadedTables()
    {
        {
            // Each of the three methods has a block of its own, so the same local names can be
            // used again and no setting of one case reaches the next.
            GeneratorCase generatorCase = disableCase(pegp, u"OFF"_s, u"GPU"_s);
            generatorCase.bar.expectedPatches = QStringList{};
            generatorCase.bar.evaluate = {u"\\QVD1._INI"_s};
            // The card answers 0 only because _INI has run before, which is why _INI is listed for
            // evaluation although its own result is not compared on macOS.
            generatorCase.bar.expectedValues = {{u"\\QVD1._STA"_s, present}, {pegp + u"._STA"_s, absent}};
            // The counterpart on other systems, with both _STA values swapped: the fake device
            // reads 0 and the card keeps 0xF, so _INI must have left the card alone.
            generatorCase.bar.expectedValuesOffDarwin = {
                {u"\\QVD1._INI"_s, noObject}, {u"\\QVD1._STA"_s, absent}, {pegp + u"._STA"_s, present}};
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            QVERIFY2(run.ok(), qPrintable(run.describe()));
            verifyEntry(run.outputDir, u"SSDT-GPU-DISABLE-OFF"_s, u"GPU disabled via OFF method"_s);
            const QString text = source(run, u"SSDT-GPU-DISABLE-OFF"_s);
            QVERIFY(text.contains(u"\"TABRI\", \"OFF\", 0)"_s));
            QVERIFY(text.contains(u"External (\\_SB.PCI0.PEG0.PEGP._OFF, MethodObj)"_s));
            QVERIFY(text.contains(u"Name (_HID, \"QVD10000\")"_s));
            QVERIFY(text.contains(u"// disable discrete GPU if present"_s));
            // filter() matches substrings, so a size of 1 means that the message was logged and
            // was not repeated.
            const QStringList &lines = run.results.first().lines;
            QCOMPARE(lines.filter(u"[DEBUG] 正在创建 SSDT-GPU-DISABLE-OFF.dsl..."_s).size(), 1);
            QCOMPARE(lines.filter(u"[DEBUG] => 屏蔽方法: OFF 方法"_s).size(), 1);
        }
        {
            // The fake device of the PS3 table is NHG1 instead of QVD1, which lets an OFF table
            // and a PS3 table load together; tablesOfDifferentTypesLoadSideBySide() relies on
            // that.
            GeneratorCase generatorCase = disableCase(pegp, u"PS3"_s, u"GPU"_s);
            generatorCase.bar.expectedPatches = QStringList{};
            generatorCase.bar.evaluate = {u"\\NHG1._INI"_s};
            generatorCase.bar.expectedValues = {{u"\\NHG1._STA"_s, present}, {pegp + u"._STA"_s, absent}};
            generatorCase.bar.expectedValuesOffDarwin = {{u"\\NHG1._INI"_s, noObject},
                                                         {pegp + u"._STA"_s, present}};
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            QVERIFY2(run.ok(), qPrintable(run.describe()));
            verifyEntry(run.outputDir, u"SSDT-GPU-DISABLE-PS3"_s, u"GPU disabled via PS3 method"_s);
            const QString text = source(run, u"SSDT-GPU-DISABLE-PS3"_s);
            // These are the first three _DSM arguments in their order: UUID, revision and function
            // index.
            QVERIFY(text.contains(u"ToUUID (\"a486d8f8-0bda-471b-a72b-6042a6b5bee0\"), 0x0100, 0x1A"_s));
            // Both methods must exist before either is used: on a card with only one of them the
            // table does nothing, rather than failing on a missing object.
            QVERIFY(text.contains(u"If (LAnd (CondRefOf (\\_SB.PCI0.PEG0.PEGP._DSM), CondRefOf "
                                  u"(\\_SB.PCI0.PEG0.PEGP._PS3)))"_s));
        }
        {
            // The card has a _DSM of its own: renamed to XDSM, unique although the SSDT's BRG0 has
            // the same method bytes.
            const QString rename = u"_DSM to XDSM rename - requires SSDT-GPU-DISABLE-IOName.aml"_s;
            // The names of the rename and of the table belong together: the patch comment states
            // which .aml must be present, since renaming the firmware's _DSM without the new table
            // would leave the card with none.
            GeneratorCase generatorCase = disableCase(pegp, u"IOName"_s, u"GPU"_s);
            generatorCase.bar.expectedPatches = QStringList{rename};
            // Ties the rename to the DSDT, where the card's _DSM is declared. Applied to SSDT1 it
            // would hit the BRG0 method with the same bytes instead.
            generatorCase.bar.patchTables = {{rename, u"DSDT.aml"_s}};
            generatorCase.bar.evaluate = {pegp + u"._DSM 0 0 1 0"_s};
            // Off macOS the answer must be the firmware's own, a buffer of one byte, 0x55, which
            // the dump also shows as the letter U. It arrives through the new _DSM, which hands
            // the call on to XDSM.
            generatorCase.bar.expectedValuesOffDarwin = {
                {pegp + u"._DSM 0 0 1 0"_s, u"[Buffer] Length 01 =     0000: 55"
                                            u"                                               // U"_s}};
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            QVERIFY2(run.ok(), qPrintable(run.describe()));
            verifyEntry(run.outputDir, u"SSDT-GPU-DISABLE-IOName"_s,
                        u"GPU disabled via IOName method - requires _DSM to XDSM rename"_s);
            // The report is keyed by the full expression, arguments included, so this string has
            // to equal the one given to evaluate.
            const QString value = run.report.values.value(pegp + u"._DSM 0 0 1 0"_s);
            // Ten elements are five pairs of property name and value. Only the start and the class
            // string are compared, so the other values may change without touching this test.
            QVERIFY2(value.startsWith(u"[Package] Contains 10 Elements:"_s) &&
                         value.contains(u"\"#display\""_s),
                     qPrintable(value));
            const QString text = source(run, u"SSDT-GPU-DISABLE-IOName"_s);
            QVERIFY(text.contains(u"External (\\_SB.PCI0.PEG0.PEGP.XDSM, MethodObj)"_s));
            QVERIFY(text.contains(u"\"TABRI\", \"IOName\", 0x00000000)"_s));
        }
    }

    // IOName where the _DSM must go into a bridge child: a port with _PRT (BRG0 is taken there by
    // the SSDT, so BRG1), and a device whose _ADR overflows (its parent gets the child).
    void ioNameBridgeChild_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        // Full path of the child that carries the _DSM; the test evaluates objects below it and
        // looks for its last segment in the source.
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("deviceClass");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("_PRT")
            << u"\\_SB.PCI0.PEG0"_s << u"PCIe"_s << u"\\_SB.PCI0.PEG0.BRG1"_s << u"#pcie"_s
            << QStringList{
                   u"=> 设备 \\_SB.PCI0.PEG0 存在 _PRT 方法,可能已隐藏真实设备,将注入一个 BRG0 桥接设备!"_s,
                   u"当前设备路径 \\_SB.PCI0.PEG0 可能隐藏真实设备!"_s};
        // The child is expected beside OVF0, directly under PCI0, not below it: a device whose own
        // address overflows cannot be matched by that address, so the generator goes back to the
        // parent.
        QTest::newRow("overflow") << u"\\_SB.PCI0.OVF0"_s << u"NVMe"_s << u"\\_SB.PCI0.BRG0"_s
                                  << u"#storage"_s
                                  << QStringList{
                                         u"设备路径中存在地址 _ADR 溢出的情况!"_s,
                                         u"以下设备可能会影响属性注入:"_s, u"=> \\_SB.PCI0.OVF0"_s,
                                         u"=> 显卡设备 \\_SB.PCI0.OVF0 的 _ADR 地址存在溢出情况!"_s,
                                         u"=> 回溯至父设备路径: \\_SB.PCI0 并注入一个 BRG0 桥接设备!"_s};
    }

    // Evaluates the new child instead of reading the source alone, so a _DSM placed in the wrong
    // scope fails because its path does not exist.
    void ioNameBridgeChild()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(QString, child);
        QFETCH(QString, deviceClass);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = disableCase(path, u"IOName"_s, type);
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.evaluate = {child + u"._DSM 0 0 1 0"_s};
        generatorCase.bar.expectedValues = {{child + u"._ADR"_s, u"[Integer] = 0000000000000000"_s}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Compares the text, the number and the order of the warnings.
        QCOMPARE(run.results.first().warnings, warnings);
        // The quotes are part of the search, so "#pcie" has to be the whole string and not a piece
        // of a longer one.
        QVERIFY(run.report.values.value(child + u"._DSM 0 0 1 0"_s).contains(u'"' + deviceClass + u'"'));
        const QString table = u"SSDT-"_s + type + u"-DISABLE-IOName"_s;
        // section() with -1 takes what follows the last dot: \_SB.PCI0.PEG0.BRG1 gives BRG1, the
        // form in which a Device is declared inside a Scope.
        QVERIFY(source(run, table).contains(u"Device ("_s + child.section(u'.', -1) + u")"_s));
    }

    // Every form a device can be named in, and the spellings of method and type, make the same
    // kind of table for the same device.
    void pathFormsAndSpellings_data()
    {
        QTest::addColumn<QString>("optionKey");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("device");
        // The trailing underscore of _SB_ is only padding to four characters, so this location
        // names the same device as \_SB.PCI0.PEG0.PEGP.
        QTest::newRow("Windows location form")
            << u"acpiPath"_s << u"ACPI(_SB_)#ACPI(PCI0)#ACPI(PEG0)#ACPI(PEGP)"_s << u"OFF"_s << u"GPU"_s
            << u"SSDT-GPU-DISABLE-OFF"_s << pegp;
        // Lower-case off and gpu must still give the canonical spelling in the file name,
        // SSDT-GPU-DISABLE-OFF.
        QTest::newRow("PCI path") << u"acpiPath"_s << u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)"_s << u"off"_s
                                  << u"gpu"_s << u"SSDT-GPU-DISABLE-OFF"_s << pegp;
        // In the Windows form the first two hex digits are the device and the last two the
        // function: 1C04 is device 0x1C, function 4, the port RP05 whose child PXSX sits at 0000.
        QTest::newRow("Windows PCI path under pciPath")
            << u"pciPath"_s << u"PCIROOT(0)#PCI(1C04)#PCI(0000)"_s << u"ioname"_s << u"nvme"_s
            << u"SSDT-NVMe-DISABLE-IOName"_s << u"\\_SB.PCI0.RP05.PXSX"_s;
        QTest::newRow("relative ACPI path") << u"acpiPath"_s << u"_SB.PCI0.PEG0.PEGP"_s << u"PS3"_s
                                            << u"PCIE"_s << u"SSDT-PCIe-DISABLE-PS3"_s << pegp;
    }

    void pathFormsAndSpellings()
    {
        QFETCH(QString, optionKey);
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, type);
        QFETCH(QString, table);
        QFETCH(QString, device);
        // The null path keeps disableCase() from setting acpiPath, so the path is present only
        // under the key of the row.
        GeneratorCase generatorCase = disableCase(QString(), method, type);
        generatorCase.request.options.insert(optionKey, path);
        generatorCase.bar.expectedTables = {table + u".aml"_s};
        generatorCase.bar.expectedPatches = QStringList{};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The parenthesis is left open on purpose: an External of the device itself matches, and
        // so does one of a method below it, such as PEGP._OFF.
        QVERIFY(source(run, table).contains(u"External ("_s + device));
        // mid(1) drops the leading backslash, so the check holds whether or not the log prints
        // one. The log must contain such a line, because first() needs a list that is not empty.
        QVERIFY(run.results.first().lines.filter(u"=> 需要屏蔽的 "_s).first().endsWith(device.mid(1)));
    }

    // Without tables nothing is checked: the table is written for the path as given.
    void withoutTables_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("text");
        // No option but the path: OFF and GPU.
        QTest::newRow("defaults") << pegp << QString() << QString() << u"SSDT-GPU-DISABLE-OFF"_s
                                  << u"If (CondRefOf (\\_SB.PCI0.PEG0.PEGP._OFF))"_s;
        // The fragment spans a line break and the indentation after it, so a change in the layout
        // of the generated package fails here as well.
        QTest::newRow("IOName NVMe") << u"\\_SB.PCI0.RP05.PXSX"_s << u"IOName"_s << u"NVMe"_s
                                     << u"SSDT-NVMe-DISABLE-IOName"_s
                                     << u"\"IOName\",\n                \"#storage\""_s;
    }

    void withoutTables()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, type);
        QFETCH(QString, table);
        QFETCH(QString, text);
        GeneratorCase generatorCase = disableCase(path, method, type);
        // The generator sees no firmware, but the fixtures stay in the case.
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(source(run, table).contains(text));
        // No line about checking the device may appear; otherwise the run would have looked for it
        // in tables it was not given.
        QVERIFY(run.results.first().lines.filter(u"正在检查设备"_s).isEmpty());
    }

    // OFF and PS3 tables for every type in one folder: each fake device has a name of its own, so
    // all of them load and each runs on macOS only.
    void tablesOfDifferentTypesLoadSideBySide()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = devicesFirmware();
        // Loading would stop some of the calls below: as the rows of stops() show, RP09.NVME has
        // no _ON for OFF, and RP05.PXSX lacks what PS3 needs.
        generatorCase.loadFirmware = false;
        // The call takes the place of a single action: six generator calls on one SSDT object
        // within one run, so that all tables end up in the same folder and the same snippets.
        generatorCase.call = [](SSDT &ssdt) {
            for (const QString &method : {u"OFF"_s, u"PS3"_s}) {
                ssdt.ssdtPCIDISABLE(method, pegp, u"GPU"_s);
                ssdt.ssdtPCIDISABLE(method, u"\\_SB.PCI0.RP09.NVME"_s, u"NVMe"_s);
                ssdt.ssdtPCIDISABLE(method, u"\\_SB.PCI0.RP05.PXSX"_s, u"PCIe"_s);
            }
        };
        // Built in the order of the calls, methods outside and types inside, because the snippet
        // is compared with this list in order below. Two methods times three types give six
        // tables.
        QStringList tables;
        for (const QString &method : {u"OFF"_s, u"PS3"_s})
            for (const QString &type : {u"GPU"_s, u"NVMe"_s, u"PCIe"_s})
                tables << u"SSDT-"_s + type + u"-DISABLE-"_s + method + u".aml"_s;
        generatorCase.bar.expectedTables = tables;
        generatorCase.bar.expectedPatches = QStringList{};
        // Three names for OFF and three for PS3. If two tables shared a name, the second
        // declaration would clash when they load together.
        for (const QString &device :
             {u"\\QVD1"_s, u"\\QVD2"_s, u"\\QVD3"_s, u"\\NHG1"_s, u"\\NHG2"_s, u"\\NHG3"_s}) {
            generatorCase.bar.expectedValues.insert(device + u"._STA"_s, present);
            generatorCase.bar.expectedValuesOffDarwin.insert(device + u"._STA"_s, absent);
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAdds, tables);
    }

    // Bad options and checks that fail: one warning, nothing written.
    void stops_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("load");
        QTest::addColumn<QStringList>("warnings");
        const QString noPath = u"未提供有效PCI设备路径! 已终止操作!"_s;
        QTest::newRow("no path") << QString() << u"OFF"_s << u"GPU"_s << true << QStringList{noPath};
        const QString notAPath = u"路径 %1 不是有效的 ACPI 路径、位置路径或 PCI 路径! 已终止操作!"_s;
        // The expected message shows the path in quotes with its backslash doubled, hence the four
        // backslashes in this literal.
        QTest::newRow("lower-case segment") << u"\\_SB.pci0"_s << u"OFF"_s << u"GPU"_s << true
                                            << QStringList{notAPath.arg(u"\"\\\\_SB.pci0\""_s)};
        // One segment with neither a root nor a dot is refused, while _SB.PCI0.PEG0.PEGP without
        // its backslash is accepted in pathFormsAndSpellings().
        QTest::newRow("no path at all")
            << u"PEGP"_s << u"OFF"_s << u"GPU"_s << true << QStringList{notAPath.arg(u"\"PEGP\""_s)};
        // The part before the parenthesis would be a good path, yet the input is refused as a
        // whole and not cut down to it.
        QTest::newRow("ASL after the path") << u"_SB.PCI0.PEG0.PEGP) }"_s << u"OFF"_s << u"GPU"_s << true
                                            << QStringList{notAPath.arg(u"\"_SB.PCI0.PEG0.PEGP) }\""_s)};
        QTest::newRow("location path of no ACPI names")
            << u"ACPI(_SB_)#ACPI(P CI)"_s << u"OFF"_s << u"GPU"_s << true
            << QStringList{u"位置路径 \"ACPI(_SB_)#ACPI(P CI)\" 不是有效的 ACPI 位置路径! 已终止操作!"_s};
        // An ACPI name may contain digits but not start with one. The warning names the failing
        // segment as well as the path.
        QTest::newRow("name starting with a digit")
            << u"\\_SB.PCI0.1BAD"_s << u"OFF"_s << u"GPU"_s << true
            << QStringList{u"路径 \\_SB.PCI0.1BAD 中的 1BAD 不是有效的 ACPI 名称! 已终止操作!"_s};
        // A PCI path can be turned into an ACPI device only by looking at the loaded tables,
        // unlike an ACPI path, which withoutTables() uses as given.
        QTest::newRow("PCI path without tables")
            << u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)"_s << u"OFF"_s << u"GPU"_s << false
            << QStringList{
                   u"PCI 路径 PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0) 须先加载 ACPI 表才能找到对应的 ACPI 设备! 已终止操作!"_s};
        // 0700 reads as device 7, function 0, and the warning repeats it in the PciRoot form
        // whichever form was entered.
        QTest::newRow("PCI path of no device")
            << u"PCIROOT(0)#PCI(0700)"_s << u"OFF"_s << u"GPU"_s << true
            << QStringList{
                   u"已加载的 ACPI 表中没有位于 PCI 路径 PciRoot(0x0)/Pci(0x7,0x0) 的设备! 已终止操作!"_s};
        // The method has to match as a whole: containing OFF is not enough.
        QTest::newRow("unknown method")
            << pegp << u"xOFF"_s << u"GPU"_s << true << QStringList{u"未知的屏蔽方法: xOFF，操作已终止。"_s};
        // Method and type name the output file: a path in them never reaches it.
        QTest::newRow("method with a path") << pegp << u"OFF/../../x"_s << u"GPU"_s << true
                                            << QStringList{u"未知的屏蔽方法: OFF/../../x，操作已终止。"_s};
        QTest::newRow("unknown type")
            << pegp << u"OFF"_s << u"../SATA"_s << false
            << QStringList{u"未知的设备类型: ../SATA，仅支持 GPU、NVMe、PCIe，操作已终止。"_s};
        // The device has an _OFF, but both methods are required, so the missing _ON alone stops
        // the run, with one warning for the gap and one for the stop.
        QTest::newRow("_OFF without _ON")
            << u"\\_SB.PCI0.RP09.NVME"_s << u"OFF"_s << u"NVMe"_s << true
            << QStringList{
                   u"部分方法未找到: _ON"_s,
                   u"在 DSDT 或 SSDT 中未找到 \\_SB.PCI0.RP09.NVME 对应的 _ON 或 _OFF 方法! 已终止操作!"_s};
        QTest::newRow("no _PS3 and _DSM")
            << u"\\_SB.PCI0.RP05.PXSX"_s << u"PS3"_s << u"PCIe"_s << true
            << QStringList{
                   u"在 DSDT 或 SSDT 中未找到 \\_SB.PCI0.RP05.PXSX 对应的 _PS3 或 _DSM 方法! 已终止操作!"_s};
        QTest::newRow("IOName of no device") << u"\\_SB.PCI0.NONE"_s << u"IOName"_s << u"GPU"_s << true
                                             << QStringList{u"=> 设备 \\_SB.PCI0.NONE 不存在!"_s};
    }

    void stops()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, type);
        QFETCH(bool, load);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = disableCase(path, method, type);
        generatorCase.loadFirmware = load;
        // With this outcome run.ok() means that the generator stopped as expected; a run that
        // completes would fail.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);
        // A refused request must leave nothing behind, neither a source nor a snippet.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Devices taken from the machines' own listings: the Coffee Lake laptop's NVIDIA card (power
    // methods and a _DSM of its own in SSDT6), the Ivy Bridge laptop's card (_PS3 and _DSM), the
    // Skylake and Ice Lake laptops' graphics ports (_PRT: the _DSM goes into a BRG0 child).
    void corpusDevices_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("evaluate");
        // Table in which the card's own _DSM is renamed; empty where no rename is expected.
        QTest::addColumn<QString>("renameTable");
        const QString nitro = u"acer-nitro-an515-54-coffeelake"_s;
        // The rows are first kept in a list, so that those of machines outside the sweep can be
        // left out before they reach Qt Test.
        const QList<std::tuple<QString, QString, QString, QString, QString>> rows{
            {nitro, pegp, u"OFF"_s, u"\\QVD1._STA"_s, QString()},
            {nitro, pegp, u"IOName"_s, pegp + u"._DSM 0 0 1 0"_s, u"SSDT6.aml"_s},
            {u"thinkpad-x230-ivybridge"_s, u"\\_SB.PCI0.PEG.VID"_s, u"PS3"_s, u"\\NHG1._STA"_s, QString()},
            {u"dell-xps13-9350-skylake"_s, u"\\_SB.PCI0.PEG0"_s, u"IOName"_s,
             u"\\_SB.PCI0.PEG0.BRG0._DSM 0 0 1 0"_s, QString()},
            {u"asus-x509ja-icelake"_s, u"\\_SB.PCI0.PEG0"_s, u"IOName"_s,
             u"\\_SB.PCI0.PEG0.BRG0._DSM 0 0 1 0"_s, QString()}};
        int rowsAdded = 0;
        for (const auto &[machine, path, method, evaluate, renameTable] : rows) {
            if (!FixtureTables::inSweep(machine))
                continue;
            ++rowsAdded;
            // The method is part of the row name because one machine appears twice, once with OFF
            // and once with IOName.
            QTest::newRow(qPrintable(machine + u" "_s + method))
                << machine << path << method << evaluate << renameTable;
        }
        // With no rows at all the test would have no data to fetch, so a sweep that covers none of
        // these machines is reported as a skip.
        if (rowsAdded == 0)
            QSKIP("no machine of this table in the corpus sweep");
    }

    void corpusDevices()
    {
        QFETCH(QString, machine);
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, evaluate);
        QFETCH(QString, renameTable);
        GeneratorCase generatorCase = disableCase(path, method, u"GPU"_s);
        // Takes out the made-up tables that disableCase() put in, leaving the machine's own
        // listing as the only firmware.
        generatorCase.fixtures.clear();
        generatorCase.corpusMachine = machine;
        const QString table = u"SSDT-GPU-DISABLE-"_s + method;
        generatorCase.bar.expectedTables = {table + u".aml"_s};
        generatorCase.bar.expectedPatches = QStringList{};
        if (!renameTable.isEmpty()) {
            const QString rename = u"_DSM to XDSM rename - requires "_s + table + u".aml"_s;
            generatorCase.bar.expectedPatches = QStringList{rename};
            generatorCase.bar.patchTables = {{rename, renameTable}};
        }
        generatorCase.bar.evaluate = {evaluate};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString value = run.report.values.value(evaluate);
        // Two kinds of answer: IOName evaluates a _DSM and gets a property package, while OFF and
        // PS3 evaluate the _STA of the fake device, which must be 0xF on macOS.
        if (method == u"IOName"_s)
            QVERIFY2(value.contains(u"\"#display\""_s), qPrintable(value));
        else
            QCOMPARE(value, present);
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSsdtPciDisable)
#include "tst_ssdtpcidisable.moc"
