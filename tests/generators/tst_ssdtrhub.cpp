// SSDT-RHUB: the USB root hubs switched off on macOS; a controller named XHC1, EHC1, EHC2 or PXSX
// (or one whose name occurred already) is switched off instead and declared again under a new
// name with its address. Each device is switched off once, however many hubs it has, and a
// firmware _STA is renamed to XSTA and still answers other systems.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/Prebuilt.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QMap>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Evaluated object -> value, as the bar compares them.
using Values = QMap<QString, QString>;

// The _STA value 0x0F: present, enabled, shown and functioning.
const QString on = u"[Integer] = 000000000000000F"_s;
// The text of any integer zero, so it also serves as the expected _ADR of EH01, where it means
// address zero and not a device switched off.
const QString off = u"[Integer] = 0000000000000000"_s;

// Both forms run on the same firmware, so their results can be compared. No patches are set here
// because they differ: the generated table relies on _STA renames, the prebuilt one has none.
GeneratorCase rhubCase(bool prebuilt)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"rhub_controllers.asl"_s)}};
    generatorCase.action = u"SSDT-RHUB"_s;
    generatorCase.request.prebuilt = prebuilt;
    // The prebuilt table is fixed text and is written without reading the firmware's tables.
    generatorCase.loadFirmware = !prebuilt;
    generatorCase.bar.expectedTables = {u"SSDT-RHUB.aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

// The first two tests generate the table from firmware, check the values on macOS and elsewhere
// through the bar, and then read the written source for its structure. The other two cover the
// fixed table and firmware without a hub.
class TestSsdtRhub : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots; a missing compiler fails here and no test is started.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void hubsAndRenamedControllers()
    {
        GeneratorCase generatorCase = rhubCase(false);
        // The two equal comments belong to two hubs, XHC.RHUB and XHCI.RHUB, since a comment names
        // only the last part of the path. EHC1 has no entry because it has no _STA to rename.
        const QStringList patches{u"RHUB _STA to XSTA rename"_s, u"XHC1 _STA to XSTA rename"_s,
                                  u"RHUB _STA to XSTA rename"_s};
        generatorCase.bar.expectedPatches = patches;
        // On macOS each old controller is off and its replacement is on: XHC2 stands for XHC1,
        // EH01 for EHC1. XHC2 has the address 0x00140000, PCI device 0x14 with function 0. The
        // hubs of XHC and XHCI are switched off themselves, and their controllers keep their
        // names.
        generatorCase.bar.expectedValues = {
            {u"\\_SB.PCI0.XHC.RHUB._STA"_s, off},
            {u"\\_SB.PCI0.XHC1._STA"_s, off},
            {u"\\_SB.PCI0.XHCI.RHUB._STA"_s, off},
            {u"\\_SB.PCI0.EHC1._STA"_s, off},
            {u"\\_SB.PCI0.XHC2._STA"_s, on},
            {u"\\_SB.PCI0.XHC2._ADR"_s, u"[Integer] = 0000000000140000"_s},
            {u"\\_SB.PCI0.EH01._STA"_s, on},
            {u"\\_SB.PCI0.EH01._ADR"_s, off},
        };
        // Elsewhere the firmware's _STA answers; a device that had none is present.
        generatorCase.bar.expectedValuesOffDarwin = {
            {u"\\_SB.PCI0.XHC.RHUB._STA"_s, on},
            {u"\\_SB.PCI0.XHC1._STA"_s, on},
            {u"\\_SB.PCI0.EHC1._STA"_s, on},
            {u"\\_SB.PCI0.XHC2._STA"_s, off},
        };
        // A second run leaves the snippets as one run did, although entries are kept, not replaced.
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        // This is the source as the second run left it.
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-RHUB.dsl"_s));
        // The start is compared as a whole, which fixes the order of the declarations: the parent,
        // the devices to switch off, then the renamed _STA objects. The type of each XSTA is part
        // of it, since it decides how the table may use the object.
        QVERIFY(
            source.startsWith(u"//\n// SSDT to disable RHUB/HUBN/URTH devices and rename PXSX, XHC1, EHC1, "
                              u"and EHC2 devices\n//\n"
                              u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"UsbRHUB\", 0x00001000)\n{\n"
                              u"    External (\\_SB.PCI0, DeviceObj)\n"
                              u"    External (\\_SB.PCI0.XHC.RHUB, DeviceObj)\n"
                              u"    External (\\_SB.PCI0.XHC1, DeviceObj)\n"
                              u"    External (\\_SB.PCI0.XHCI.RHUB, DeviceObj)\n"
                              u"    External (\\_SB.PCI0.EHC1, DeviceObj)\n"
                              u"    External (\\_SB.PCI0.XHC.RHUB.XSTA, IntObj)\n"
                              u"    External (\\_SB.PCI0.XHC1.XSTA, MethodObj)\n"
                              u"    External (\\_SB.PCI0.XHCI.RHUB.XSTA, MethodObj)\n\n"_s));
        // XHC1 has two hubs: it is switched off and declared again once.
        QCOMPARE(source.count(u"Scope (\\_SB.PCI0.XHC1)"_s), 1);
        // Two devices named XHC2 in one scope would clash when the table loads.
        QCOMPARE(source.count(u"Device (XHC2)"_s), 1);
        QVERIFY(!source.contains(u"XHC1.URTH"_s));
        QVERIFY(source.contains(
            u"Device (XHC2)\n        {\n            Name (_ADR, 0x00140000)  // _ADR: Address\n"_s));
        QVERIFY(source.contains(
            u"Device (EH01)\n        {\n            Name (_ADR, Zero)  // _ADR: Address\n"_s));
        // This XSTA is declared IntObj, so it is returned by name. The one of XHC1 below is a
        // MethodObj and is called with ().
        QVERIFY(source.contains(u"Return (\\_SB.PCI0.XHC.RHUB.XSTA)"_s));
        QVERIFY(source.contains(u"Return (\\_SB.PCI0.XHC1.XSTA ())"_s));
        // Four devices are switched off (XHC.RHUB, XHC1, XHCI.RHUB, EHC1) and two are new (XHC2,
        // EH01), each with one _STA.
        QCOMPARE(source.count(u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s), 6);

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Disable USB RHUB/HUBN/URTH and rename devices"_s});
        // Both RHUB renames must still be there after two runs, so entries with the same comment
        // must not be merged into one.
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        const QStringList &lines = run.results.first().lines;
        // The five are hubs, not devices switched off: one each under XHC, XHCI and EHC1, and two
        // under XHC1. The two of XHC1 and the one of EHC1 ask for a new name, which makes three
        // lines below, and the second hub of XHC1 is then skipped.
        QCOMPARE(lines.filter(u"[DEBUG] => 找到 5 个设备"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] =>  需要重命名!"_s).size(), 3);
        QCOMPARE(lines.filter(u"[DEBUG] =>  \\_SB.PCI0.XHC1 已处理，跳过"_s).size(), 1);
        QCOMPARE(lines.filter(u"[DEBUG] 正在创建 SSDT-RHUB.dsl..."_s).size(), 1);
    }

    // A controller inside a PCI root that the firmware declares only under If ((PCHA != Zero)): the
    // blocks that open a Scope on it and on its root go into If (CondRefOf (...)), so the table
    // loads where PCHA reads zero (the root is missing) and still switches the controller off and
    // re-creates it where PCHA holds. The unconditional PC00 hub keeps its plain Scope.
    void controllerDeclaredUnderCondition_data()
    {
        QTest::addColumn<QString>("regionFill");
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");
        // The bar reports a failed evaluation as a value too, so a missing object can be expected
        // like any other result.
        const QString missing = u"failed with AE_NOT_FOUND"_s;
        // PC02 does not exist in this row, so neither the old controller nor its replacement may
        // be found, while the hub under PC00 is still switched off. That shows the rest of the
        // table loaded.
        QTest::newRow("PCHA reads zero: no PC02") << QString()
                                                  << Values{{u"\\_SB.PC00.XHCI.RHUB._STA"_s, off},
                                                            {u"\\_SB.PC02.XHC2._STA"_s, missing},
                                                            {u"\\_SB.PC02.XHCI._STA"_s, missing}}
                                                  << Values{{u"\\_SB.PC00.XHCI.RHUB._STA"_s, on}};
        // With PC02 there, the row expects the same exchange as for an unconditional controller:
        // XHCI off and XHC2 on under macOS, the reverse elsewhere.
        QTest::newRow("PCHA reads one: PC02 and its controller")
            << u"0x01"_s
            << Values{{u"\\_SB.PC00.XHCI.RHUB._STA"_s, off},
                      {u"\\_SB.PC02.XHCI._STA"_s, off},
                      {u"\\_SB.PC02.XHC2._STA"_s, on},
                      {u"\\_SB.PC02.XHC2._ADR"_s, u"[Integer] = 0000000000140000"_s}}
            << Values{{u"\\_SB.PC02.XHCI._STA"_s, on}, {u"\\_SB.PC02.XHC2._STA"_s, off}};
    }

    void controllerDeclaredUnderCondition()
    {
        QFETCH(QString, regionFill);
        // The Values alias is needed here: a comma inside QMap<QString, QString> would split the
        // macro's arguments.
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);
        GeneratorCase generatorCase = rhubCase(false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"rhub_second_xhci_under_condition.asl"_s)}};
        // Only the controller under PC02 has a _STA to rename. The PC00 hub has none, so it needs
        // no patch.
        generatorCase.bar.expectedPatches = QStringList{u"XHCI _STA to XSTA rename"_s};
        // The fill changes what the firmware reads when the tables are evaluated. The source
        // checks below are the same for both rows, so one generated table has to serve both.
        generatorCase.bar.regionFill = regionFill;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-RHUB.dsl"_s));
        // PC02 is declared as well as its controller, because the new XHC2 is placed in a Scope on
        // the root. The PC00 hub follows directly with its plain Scope.
        QVERIFY(source.contains(u"    External (\\_SB.PC02, DeviceObj)\n"
                                u"    External (\\_SB.PC00.XHCI.RHUB, DeviceObj)\n"
                                u"    External (\\_SB.PC02.XHCI, DeviceObj)\n"
                                u"    External (\\_SB.PC02.XHCI.XSTA, MethodObj)\n\n"
                                u"    Scope (\\_SB.PC00.XHCI.RHUB)\n"_s));
        QVERIFY(source.contains(u"    If (CondRefOf (\\_SB.PC02.XHCI))\n    {\n"
                                u"        Scope (\\_SB.PC02.XHCI)\n        {\n"
                                u"            Method (_STA, 0, NotSerialized)  // _STA: Status\n"_s));
        // This guard tests the root and not the controller, since the root is what this Scope
        // opens.
        QVERIFY(source.contains(u"    If (CondRefOf (\\_SB.PC02))\n    {\n"
                                u"        Scope (\\_SB.PC02)\n        {\n"
                                u"            Device (XHC2)\n"_s));
        // One guard for the controller and one for its root, so the PC00 hub has none.
        QCOMPARE(source.count(u"CondRefOf"_s), 2);
    }

    // The fixed table leaves a hub with its own _STA alone (a second would not load) and switches
    // off the others it finds.
    void prebuiltSkipsHubsWithTheirOwnSta()
    {
        GeneratorCase generatorCase = rhubCase(true);
        generatorCase.bar.expectedPatches = QStringList{};
        // The firmware is the one of hubsAndRenamedControllers. There the hubs of XHC and XHCI
        // needed a _STA rename, so here they keep their own _STA and stay on under macOS. Only the
        // hub of XHC1 is free to be switched off, and the controller XHC1 itself is left as it is.
        generatorCase.bar.expectedValues = {{u"\\_SB.PCI0.XHC1.RHUB._STA"_s, off},
                                            {u"\\_SB.PCI0.XHCI.RHUB._STA"_s, on},
                                            {u"\\_SB.PCI0.XHC.RHUB._STA"_s, on}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.PCI0.XHC1.RHUB._STA"_s, on}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Disable RHUB"_s});

        const QString text = Prebuilt::ssdtRHUB();
        QVERIFY(
            text.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"RhubOff\", 0x00001000)\n"_s));
        // The paths in the order the table must test them. XHC is written XHC_ because an ACPI
        // name has four characters and a shorter one is filled up with underscores.
        const QStringList candidates{u"\\_SB.PCI0.XHCI.RHUB"_s, u"\\_SB.PCI0.XHC1.RHUB"_s,
                                     u"\\_SB.PCI0.XHC_.RHUB"_s, u"\\_SB.PC00.XHCI.RHUB"_s,
                                     u"\\_SB.PC00.XHC1.RHUB"_s, u"\\_SB.PC00.XHC_.RHUB"_s};
        qsizetype at = 0;
        for (const QString &candidate : candidates) {
            // The guard needs the hub to exist and to have no _STA of its own.
            const qsizetype next = text.indexOf(u"If (LAnd (CondRefOf ("_s + candidate +
                                                u"), LNot (CondRefOf ("_s + candidate + u"._STA))))"_s);
            // One comparison checks presence and order: a missing guard gives -1, and one placed
            // before the previous guard gives a smaller position. Starting at 0 loses nothing,
            // because the text begins with DefinitionBlock.
            QVERIFY2(next > at, qPrintable(candidate));
            at = next;
        }
    }

    void noHubStops()
    {
        GeneratorCase generatorCase = rhubCase(false);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"buttons_none.asl"_s)}};
        // Stopped is a different outcome from failed: finding no hub ends the run with a single
        // warning, and run.ok() holds because that was expected.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{u"=> 未找到任何设备！已终止操作！"_s});
        // The run stops before anything is written, so there is neither a table nor a snippet.
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtRhub)
#include "tst_ssdtrhub.moc"
