// SSDT-PWRB and SSDT-SLPB: a power button (PNP0C0C) added where no table has one; the sleep button
// (PNP0C0E) made to report 0x0B on macOS, through its Name _STA, its _STA method renamed to XSTA or
// a _STA of its own, or added where there is none. Other systems see the firmware's buttons as before.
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

// Turns a bare listing name into its path among the "generators" fixtures, so the test rows can
// name files without a folder.
QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Builds the text an evaluated object is compared with: uppercase hexadecimal, padded on the left
// with zeros to 16 digits. integer(0x0B) gives "[Integer] = 000000000000000B"; a shorter number
// would not equal the evaluator's text.
QString integer(int value)
{
    return u"[Integer] = "_s + QString::number(value, 16).toUpper().rightJustified(16, u'0');
}

// The comments expected on the added table in the OpenCore snippet. The sleep button's text stands
// alone only when no rename goes with the table; firmwareSleepButton() appends the requirement
// otherwise.
const QString slpbComment = u"Spoof a PNP0C0E sleep button for macOS sleep and wake"_s;
const QString pwrbComment = u"Spoof a PNP0C0C power button for macOS sleep and wake"_s;
// Serves both as an expected patch and as the key that ties the patch to the table it applies to,
// so it has to equal the patch comment the generator writes.
const QString slpbRename = u"SLPB _STA to XSTA rename - requires SSDT-SLPB.aml"_s;

// Sets what the button tests share: the compiled table takes the action's name and no firmware
// table is dropped. Expected patches, values and the outcome are left to each test, because they
// depend on the firmware's buttons.
GeneratorCase buttonCase(const QString &action, const QMap<QString, QString> &fixtures, bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = action;
    generatorCase.request.prebuilt = prebuilt;
    // Keys stay the file names under which the tables are loaded; only the values, bare listing
    // names, are turned into paths.
    for (auto it = fixtures.cbegin(); it != fixtures.cend(); ++it)
        generatorCase.fixtures.insert(it.key(), fixture(it.value()));
    generatorCase.bar.expectedTables = {action + u".aml"_s};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

// Each test describes a run as a GeneratorCase, hands it to GeneratorKit::run() and checks
// run.ok() before anything else. Only then does it look at the written source, the snippets and
// the first result, so a failed run is reported through describe() and not through a missing file
// or an empty result list.
class TestSsdtButtons : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests. A failure here keeps them from running, so a
    // missing iasl shows up as one clear message.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Each way a firmware sleep button declares its status.
    void firmwareSleepButton_data()
    {
        // patchTable is read only for rows that list a patch, which is why the Name row leaves it
        // empty. warning is the second of two expected warnings; the first is the same for every
        // row.
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("patchTable");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("offDarwin");

        // The store runs once as the table loads, on macOS.
        QTest::newRow("Name _STA") << u"buttons_sleep_button_sta_name.asl"_s << QString() << QStringList{}
                                   << QString()
                                   << QStringList{u"External (\\_SB.SLPB._STA, UnknownObj)"_s,
                                                  u"Scope (\\)\n    {\n        If (_OSI (\"Darwin\"))\n"
                                                  u"        {\n            \\_SB.SLPB._STA = 0x0B\n"_s}
                                   << u"=> PNP0C0E 设备 \\_SB.SLPB 存在 _STA 名称!"_s << 0x0F;
        // A method cannot be stored into: it is renamed and still answers other systems.
        QTest::newRow("_STA method") << u"buttons_sleep_button_sta_method.asl"_s << QString()
                                     << QStringList{slpbRename} << u"DSDT.aml"_s
                                     << QStringList{u"External (\\_SB.SLPB, DeviceObj)"_s,
                                                    u"External (\\_SB.SLPB.XSTA, MethodObj)"_s,
                                                    u"Return (0x0B)"_s, u"Return (\\_SB.SLPB.XSTA ())"_s}
                                     << u"=> PNP0C0E 设备 \\_SB.SLPB 存在 _STA 方法!"_s << 0x0F;
        // Button and _STA method in an SSDT: the rename is made there, not a second _STA beside it.
        QTest::newRow("_STA method in an SSDT")
            << u"buttons_none.asl"_s << u"buttons_in_ssdt.asl"_s << QStringList{slpbRename} << u"SSDT1.aml"_s
            << QStringList{u"External (\\_SB.SLPB.XSTA, MethodObj)"_s}
            << u"=> PNP0C0E 设备 \\_SB.SLPB 存在 _STA 方法!"_s << 0x0F;
    }

    // Checks one row from three sides: the status that _STA evaluates to on macOS and elsewhere,
    // the source text that brings it about, and the comments and warnings that tell the user what
    // was done.
    void firmwareSleepButton()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QStringList, patches);
        QFETCH(QString, patchTable);
        QFETCH(QStringList, texts);
        QFETCH(QString, warning);
        QFETCH(int, offDarwin);
        QMap<QString, QString> fixtures{{u"DSDT.aml"_s, dsdt}};
        // An empty ssdt column means the firmware has a DSDT alone. Without this check a second
        // table would be added with a path made from an empty name.
        if (!ssdt.isEmpty())
            fixtures.insert(u"SSDT1.aml"_s, ssdt);
        GeneratorCase generatorCase = buttonCase(u"SSDT-SLPB"_s, fixtures);
        generatorCase.bar.expectedPatches = patches;
        // Ties each expected rename to the file that holds the method. In the SSDT row that is
        // SSDT1.aml, so a rename bound to DSDT.aml would not do.
        for (const QString &patch : std::as_const(patches))
            generatorCase.bar.patchTables.insert(patch, patchTable);
        // In _STA, 0x0B has bits 0, 1 and 3 set: present, enabled and functioning, but not shown
        // in the user interface (bit 2). 0x0F has all four, so the two expectations differ in that
        // one bit.
        generatorCase.bar.expectedValues = {{u"\\_SB.SLPB._STA"_s, integer(0x0B)}};
        generatorCase.bar.expectedValuesOffDarwin = {{u"\\_SB.SLPB._STA"_s, integer(offDarwin)}};
        // The action runs twice, while the snippet check below still expects a single table entry:
        // a repeated run must not add a second one.
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-SLPB.dsl"_s));
        // The revision is spelled with eight digits here, whereas the fixed device's source
        // checked further down ends its header in a plain 0. The two texts cannot be exchanged.
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SLPB\", 0x00000000)\n"_s));
        for (const QString &text : std::as_const(texts))
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // The suffix tells the user that the table works only together with the rename, so it is
        // expected exactly when the row lists a patch.
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{patches.isEmpty() ? slpbComment
                                               : slpbComment + u" - requires SLPB _STA to XSTA rename"_s});
        const RunResult &result = run.results.first();
        // The order counts: first that a device was found, then how it declares _STA. The
        // parentheses keep the macro from splitting the braced list at its comma.
        QCOMPARE(result.warnings,
                 (QStringList{u"=> 无需仿冒SLPB设备,已在 \\_SB.SLPB 找到 PNP0C0E 设备!"_s, warning}));
        QCOMPARE(result.lines.filter(u"[DEBUG] 正在创建 SSDT-SLPB.sdl..."_s).size(), 1);
    }

    // No button in any table: the fixed devices, in custom mode too, present on macOS only.
    void noButtonGetsTheFixedDevice_data()
    {
        // status is the value on macOS only; elsewhere each row expects 0, whichever button it
        // adds.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("PWRB custom")
            << u"SSDT-PWRB"_s << false << u"\\_SB.PWRB._STA"_s << 0x0F
            << QStringList{u"=> 在上述ACPI表中均未找到 PWRB (PNP0C0C) 设备!仿冒一个即可！\n"_s};
        // With no tables loaded there is nothing to search, so the warning about a button not
        // found, expected in custom mode, is absent.
        QTest::newRow("PWRB prebuilt")
            << u"SSDT-PWRB"_s << true << u"\\_SB.PWRB._STA"_s << 0x0F << QStringList{};
        // Only a debug line says so for the sleep button.
        QTest::newRow("SLPB custom") << u"SSDT-SLPB"_s << false << u"\\_SB.SLPB._STA"_s << 0x0B
                                     << QStringList{};
        QTest::newRow("SLPB prebuilt")
            << u"SSDT-SLPB"_s << true << u"\\_SB.SLPB._STA"_s << 0x0B << QStringList{};
    }

    // Custom and prebuilt mode go through the same checks, because a custom run that finds no
    // button is expected to deliver the same fixed device.
    void noButtonGetsTheFixedDevice()
    {
        QFETCH(QString, action);
        QFETCH(bool, prebuilt);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = buttonCase(action, {{u"DSDT.aml"_s, u"buttons_none.asl"_s}}, prebuilt);
        // Prebuilt mode works without loaded tables. The DSDT fixture stays in the case all the
        // same.
        generatorCase.loadFirmware = !prebuilt;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.expectedValues = {{path, integer(status)}};
        // A _STA of 0 means the device is not present, so the table may load on other systems
        // without showing them a new button.
        generatorCase.bar.expectedValuesOffDarwin = {{path, integer(0)}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Cuts off the five characters of "SSDT-": "SSDT-PWRB" leaves "PWRB", which serves as
        // table id, device name and last part of the path.
        const QString name = action.mid(5);
        const QString source = readText(QDir(run.outputDir).filePath(action + u".dsl"_s));
        QVERIFY(
            source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \""_s + name + u"\", 0)\n"_s));
        // Where the firmware has a device of the name, it is left alone.
        QVERIFY2(source.contains(u"    External (\\_SB."_s + name +
                                 u", DeviceObj)\n\n"
                                 u"    If (LNot (CondRefOf (\\_SB."_s +
                                 name +
                                 u")))\n    {\n"
                                 u"        Scope (\\_SB)\n        {\n            Device ("_s +
                                 name + u")\n"_s),
                 qPrintable(source));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{name == u"PWRB"_s ? pwrbComment : slpbComment});
        const RunResult &result = run.results.first();
        QCOMPARE(result.warnings, warnings);
        // Expected in custom mode too, where it shows that the run fell back on the fixed text.
        QCOMPARE(result.lines.filter(u"[DEBUG] 正在创建预编译 "_s + action + u".dsl..."_s).size(), 1);
        if (action == u"SSDT-SLPB"_s && !prebuilt)
            QCOMPARE(result.lines.filter(u"[DEBUG] => 在上述ACPI表中均未找到 SLPB (PNP0C0E) 设备!"_s).size(),
                     1);
    }

    // A power button in an SSDT only: the DSDT shows none, the SSDT does, and nothing is written.
    void powerButtonInAnSsdtStops()
    {
        GeneratorCase generatorCase =
            buttonCase(u"SSDT-PWRB"_s,
                       {{u"DSDT.aml"_s, u"buttons_none.asl"_s}, {u"SSDT1.aml"_s, u"buttons_in_ssdt.asl"_s}});
        // The case still carries its expected table from buttonCase(), so the empty output folder
        // is checked separately at the end.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const RunResult &result = run.results.first();
        QCOMPARE(result.warnings,
                 QStringList{u"=> 无需仿冒PWRB设备,已在 \\_SB.PWRB 找到 PNP0C0C 设备! 已终止操作！\n"_s});
        // Logged once, for the DSDT, before the search goes on to SSDT1.aml and finds the button
        // there.
        QCOMPARE(result.lines.filter(u"[DEBUG] => 未找到 PWRB (PNP0C0C) 设备!"_s).size(), 1);
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

// Provides a main() without a GUI application. The .moc file has to be included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSsdtButtons)
#include "tst_ssdtbuttons.moc"
