// SSDT-AWAC: the AWAC clock (ACPI000E) made absent on macOS, through STAS where its _STA reads it,
// else by a _STA of the table's own (the firmware's renamed to XSTA); the clock is looked for in the
// DSDT first, then in the SSDTs, and a rename goes to the table that declares it. The corpus
// machines with an AWAC get a table that passes the bar, the others the stop message.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-AWAC.aml"_s;
// The whole warning, compared word for word. It serves both for firmware without the clock and for
// a clock whose _STA was renamed earlier.
const QString noAwac = u"=> 未找到 ACPI000E (AWAC) 设备,无需补丁及SSDT!已终止操作!"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Holds what the single-table cases share. No table may be dropped, since the clock is hidden by
// an added table and at most a rename. The expected patches are left to the caller, because they
// depend on how the firmware declares _STA.
GeneratorCase awacCase(bool prebuilt = false)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-AWAC"_s;
    generatorCase.request.prebuilt = prebuilt;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// What acpiexec's last evaluation returned ("[Integer] = ..."), with the firmware tables of the
// folder loaded first and the generated table loaded by command, after "osi install Darwin" when
// darwin (a top-level If runs when the table loads).
QString lastValue(const QString &firmwareDir, const QString &table, const QStringList &evaluate, bool darwin)
{
    // A missing tool comes back as a text that equals no expected value, so the caller's
    // comparison fails and prints the reason.
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty())
        return u"acpiexec not found"_s;
    QStringList commands;
    if (darwin)
        commands << u"osi install Darwin"_s;
    commands << u"load "_s + table;
    // The objects are evaluated in the given order and only the last result is returned. Earlier
    // entries are there for their effect, as when \_SB._INI sets STAS before _STA reads it.
    for (const QString &object : evaluate)
        commands << u"evaluate "_s + object;
    commands << u"quit"_s;
    QStringList files;
    // Sorting by name puts DSDT.aml ahead of SSDT1.aml on the command line.
    for (const QString &file : QDir(firmwareDir).entryList({u"*.aml"_s}, QDir::Files, QDir::Name))
        files << QDir(firmwareDir).filePath(file);
    QProcess process;
    // Merging the error channel into the output lets a failed load show in the text returned
    // below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The commands go in as one batch string, for example: osi install Darwin; load <table>;
    // evaluate \_SB.AWAC._STA; quit. The closing quit ends the session, so the process does not
    // wait for input.
    process.start(acpiexec, QStringList{u"-b"_s, commands.join(u"; "_s), u"-to"_s, u"1"_s, u"-te"_s} + files);
    process.waitForFinished(120'000);
    const QString output = QString::fromUtf8(process.readAll());
    // Looks from the end, so the results of earlier evaluations are passed over. With no
    // evaluation in the output, all of it is returned and the failing comparison shows what went
    // wrong.
    const qsizetype at = output.lastIndexOf(u"Evaluation of "_s);
    if (at < 0)
        return output;
    // Section 1 is the line after the one that announces the evaluation. Trimmed of its indent, it
    // reads like [Integer] = 000000000000000F and can be compared with the constants below.
    return output.mid(at).section(u'\n', 1, 1).trimmed();
}

// _STA results as the evaluation prints them: zero hides the device, 0x0F reports it as present
// and working. The match is textual, so the digit count matters.
const QString absent = u"[Integer] = 0000000000000000"_s;
const QString present = u"[Integer] = 000000000000000F"_s;

using Values = QMap<QString, QString>;

// The board whose clock is declared in an SSDT: the DSDT holds STAS, an RTC that reports itself
// absent and a timer with the clock's _STA bytes.
const QString ssdtBoard = u"awac_in_ssdt_dsdt.asl"_s;
// Keys of the expected-value maps: the clock's status shows whether the table did its work, the
// RTC's whether it kept to the clock.
const QString clockSta = u"\\_SB.AWAC._STA"_s;
const QString rtcSta = u"\\_SB.PCI0.LPCB.RTC._STA"_s;

} // namespace

// Most slots fill a GeneratorCase, run it through GeneratorKit and check run.ok() before they read
// the output folder, so a failed run reports its own description first. The source text, the
// snippets and the evaluated _STA values are then checked separately. Two slots also load the
// written table through lastValue, apart from the kit's checks.
class TestSsdtAwac : public QObject {
    Q_OBJECT

private slots:
    // Runs before the other slots; if iasl is missing, Qt Test stops here and runs none of them.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The machines with an AWAC (all three read STAS) get the _INI that sets it on macOS; the others
    // stop with the message and nothing written.
    void corpusMachine_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("hasAwac");
        // A machine's list decides its expected outcome: these must yield a table, those in the
        // next list the stop message. A new corpus machine has to be put in one of the two.
        const QStringList withAwac{u"acer-nitro-an515-54-coffeelake"_s, u"asus-x509ja-icelake"_s,
                                   u"asus-k3502za-alderlake"_s};
        const QStringList withoutAwac{u"thinkpad-x230-ivybridge"_s,     u"apple-macbookpro11-1-haswell"_s,
                                      u"dell-xps13-9350-skylake"_s,     u"thinkpad-t480-kabylaker"_s,
                                      u"thinkpad-e495-ryzen-picasso"_s, u"hp-elitebook855g7-ryzen-renoir"_s,
                                      u"gigabyte-z390-ud-desktop"_s,    u"asrock-b450m-pro4-ryzen-desktop"_s,
                                      u"intel-nuc7i5bnh-minipc"_s};
        for (const QString &machine : withAwac)
            QTest::newRow(qPrintable(machine)) << machine << true;
        for (const QString &machine : withoutAwac)
            QTest::newRow(qPrintable(machine)) << machine << false;
    }

    // Takes the firmware from the named corpus machine instead of fixtures. The same case is set
    // up for both kinds of machine, and hasAwac then picks the outcome and the checks that follow.
    void corpusMachine()
    {
        QFETCH(QString, machine);
        QFETCH(bool, hasAwac);
        GeneratorCase generatorCase = awacCase();
        generatorCase.corpusMachine = machine;
        // The clocks of these machines read STAS, so setting that variable is enough and no
        // firmware bytes are renamed.
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.evaluate = {u"\\_SB.AWAC._STA"_s};
        if (!hasAwac)
            generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const RunResult &result = run.results.first();
        // A stopped run has no source or snippets to read, so this branch ends the test after the
        // warning and the empty folder.
        if (!hasAwac) {
            QCOMPARE(result.warnings, QStringList{noAwac});
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
            return;
        }
        // Asked for besides ok(), and only on the path that writes a table.
        QVERIFY(run.checked);
        QVERIFY(result.warnings.isEmpty());
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-AWAC.dsl"_s));
        // These two texts mark the STAS form: the variable is declared as external and set from an
        // _INI that the table adds.
        QVERIFY(source.contains(u"External (STAS, IntObj)"_s));
        QVERIFY(source.contains(u"Method (_INI, 0, NotSerialized)"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{u"Fixing Incompatible AWAC"_s});
        // Clover's sorted order must list this one table and nothing else.
        QCOMPARE(snippets.cloverOrder, QStringList{tableFile});
    }

    // One case per way the firmware declares the clock's _STA; each table passes the bar.
    void customForms_data()
    {
        // Each row gives texts the source must contain and texts it must not contain. The second
        // list shows that a form has not picked up parts of another, such as a rename wrapper in a
        // table that only sets STAS.
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");
        QTest::addColumn<QStringList>("texts"); // texts the table must hold
        QTest::addColumn<QStringList>("absentTexts");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("patches");

        // The comment tells the user whether the table works alone or depends on the rename, so it
        // has to change together with the patches column.
        const QString plain = u"Fixing Incompatible AWAC"_s;
        const QString renamed = u"Fixing Incompatible AWAC - requires AWAC _STA to XSTA rename"_s;
        const QString initMethod = u"Method (_INI, 0, NotSerialized)"_s;
        // The simplest form: STAS is set from a new \_SB._INI. The table may not mention _STA at
        // all, because the firmware's own method stays in charge and only reads another value.
        QTest::newRow("_STA reads STAS")
            << u"awac_sta_reads_stas.asl"_s << QString()
            << QStringList{u"External (STAS, IntObj)"_s, u"Scope (_SB)"_s, initMethod, u"Store (One, STAS)"_s}
            << QStringList{u"XSTA"_s, u"_STA"_s} << plain << QStringList{};
        // A second \_SB._INI would not load: STAS is set when the table loads instead.
        QTest::newRow("_STA reads STAS, firmware has \\_SB._INI")
            << u"awac_sta_reads_stas_sb_ini.asl"_s << QString()
            << QStringList{u"External (STAS, IntObj)"_s,
                           u"Scope (_SB)\n    {\n        If (_OSI (\"Darwin\"))"_s, u"Store (One, STAS)"_s}
            << QStringList{initMethod} << plain << QStringList{};
        // The same DSDT as in the first row, yet the result changes because an SSDT brings the
        // \_SB._INI. The search for an existing _INI therefore has to cover more than the DSDT.
        QTest::newRow("_STA reads STAS, an SSDT has \\_SB._INI")
            << u"awac_sta_reads_stas.asl"_s << u"awac_ssdt_sb_ini.asl"_s
            << QStringList{u"External (STAS, IntObj)"_s, u"Store (One, STAS)"_s} << QStringList{initMethod}
            << plain << QStringList{};
        // With no _STA to keep, the table adds one that returns Zero on Darwin and 0x0F elsewhere.
        // The expected text includes line breaks and indents, so a change in the generator's
        // layout fails this row too.
        QTest::newRow("no _STA")
            << u"awac_without_sta.asl"_s << QString()
            << QStringList{u"External (\\_SB.AWAC, DeviceObj)"_s, u"Scope (\\_SB.AWAC)"_s,
                           u"Method (_STA, 0, NotSerialized)"_s,
                           u"If (_OSI (\"Darwin\"))\n            {\n                Return (Zero)\n"
                           u"            }\n            Else\n            {\n"
                           u"                Return (0x0F)"_s}
            << QStringList{u"XSTA"_s, u"STAS"_s} << plain << QStringList{};
        // The firmware's method becomes XSTA, which frees the name _STA for the table's own
        // method. ZSTA starts at 0x0F and takes the result of XSTA () when that object exists, so
        // the firmware's answer is kept off macOS.
        QTest::newRow("_STA method")
            << u"awac_sta_method_without_stas.asl"_s << QString()
            << QStringList{u"External (\\_SB.AWAC, DeviceObj)"_s,
                           u"External (\\_SB.AWAC.XSTA, MethodObj)"_s,
                           u"Name (ZSTA, 0x0F)"_s,
                           u"// Default to 0x0F - but return the result of the renamed XSTA "
                           u"if possible"_s,
                           u"Store (\\_SB.AWAC.XSTA (), ZSTA)"_s,
                           u"Return (ZSTA)"_s}
            << QStringList{u"STAS"_s} << renamed << QStringList{u"AWAC _STA to XSTA rename"_s};
        // Here _STA is a named integer and not a method. XSTA is declared as IntObj and read
        // without parentheses, and the forbidden text XSTA () makes sure the generator does not
        // call it.
        QTest::newRow("_STA name") << u"awac_sta_name.asl"_s << QString()
                                   << QStringList{u"External (\\_SB.AWAC.XSTA, IntObj)"_s,
                                                  u"Store (\\_SB.AWAC.XSTA, ZSTA)"_s}
                                   << QStringList{u"STAS"_s, u"XSTA ()"_s} << renamed
                                   << QStringList{u"AWAC _STA to XSTA rename"_s};
    }

    // Runs one firmware form and checks it from three sides: the kit's own checks, the texts in
    // the source, and the snippets for both boot loaders.
    void customForms()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absentTexts);
        QFETCH(QString, comment);
        QFETCH(QStringList, patches);

        GeneratorCase generatorCase = awacCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        if (!ssdt.isEmpty())
            generatorCase.fixtures.insert(u"SSDT1.aml"_s, fixture(ssdt));
        generatorCase.bar.expectedPatches = patches;
        // The count comes from the same column as the names: 0 for the forms that need no rename,
        // 1 for the two that turn _STA into XSTA.
        generatorCase.bar.expectedPatchCount = int(patches.size());
        generatorCase.bar.evaluate = {u"\\_SB.AWAC._STA"_s};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-AWAC.dsl"_s));
        // Pins the frame of the table, its header here and its closing brace just below, while the
        // text lists cover what lies between.
        QVERIFY(source.startsWith(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"AWAC\", 0x00000000)\n{\n"_s));
        QVERIFY(source.endsWith(u"\n}\n"_s));
        // The failure message carries the missing text and the full source, so a mismatch can be
        // read straight from the test log.
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        for (const QString &text : absentTexts)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        // OpenCore and Clover have to get the same renames: a table that relies on XSTA works only
        // where its patch is applied as well.
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        // The custom mode's line has no word for prebuilt between the verb and the file name, so
        // this filter does not match the line logged for the fixed table.
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建 SSDT-AWAC.dsl..."_s).size(), 1);
    }

    // A clock the firmware declares only under a condition: the table's Scope on it is guarded, so
    // the table loads where the clock is left out, and answers for it where it is there.
    void clockDeclaredUnderCondition_data()
    {
        // regionFill sets what the firmware's condition reads, so one DSDT serves for both states
        // of the machine.
        QTest::addColumn<QString>("regionFill");
        QTest::addColumn<QStringList>("evaluate");
        QTest::addColumn<Values>("expectedValues");
        // With the condition false the clock does not exist, and evaluating its _STA has to fail
        // with AE_NOT_FOUND. That failure is the expected value here, and the evaluate list stays
        // empty because there is no object to call.
        QTest::newRow("AWCE reads zero: no clock")
            << QString() << QStringList{} << Values{{clockSta, u"failed with AE_NOT_FOUND"_s}};
        // With the clock in place both names must resolve: _STA from the new table and XSTA from
        // the renamed firmware object.
        QTest::newRow("AWCE reads one: the clock")
            << u"0x01"_s << QStringList{clockSta, u"\\_SB.AWAC.XSTA"_s} << Values{};
    }

    void clockDeclaredUnderCondition()
    {
        QFETCH(QString, regionFill);
        QFETCH(QStringList, evaluate);
        QFETCH(Values, expectedValues);
        GeneratorCase generatorCase = awacCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"awac_under_condition.asl"_s)}};
        // Expected in both rows, including the one without a clock: the rename follows from the
        // declaration in the DSDT, not from what the condition reads at run time.
        generatorCase.bar.expectedPatches = QStringList{u"AWAC _STA to XSTA rename"_s};
        generatorCase.bar.regionFill = regionFill;
        generatorCase.bar.evaluate = evaluate;
        generatorCase.bar.expectedValues = expectedValues;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-AWAC.dsl"_s));
        // The guard has to enclose the Scope. A Scope on a path that does not exist would make the
        // load fail, and the row without the clock would fail with it.
        QVERIFY2(source.contains(u"    If (CondRefOf (\\_SB.AWAC))\n    {\n        Scope (\\_SB.AWAC)\n"_s),
                 qPrintable(source));
    }

    // A clock declared in an SSDT alone takes the branches of one in the DSDT; a rename is bound to
    // that SSDT (unique across all tables, as the timer in the DSDT has the same _STA bytes; its
    // signature and table id in the table-ID modes). The DSDT's RTC is left as it is: the table
    // sets STAS where the clock reads it, and an RTC that reports itself absent whatever STAS holds
    // stays absent (SSDT-RTC0-RANGE is the table for it).
    void clockInAnSsdt_data()
    {
        QTest::addColumn<QString>("ssdt");
        // The mode travels through the table as an int and is cast back to ACPIMatchMode in the
        // test.
        QTest::addColumn<int>("matchMode"); // ACPIMatchMode
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QStringList>("evaluate"); // first, in both runs
        QTest::addColumn<Values>("onDarwin");
        QTest::addColumn<Values>("offDarwin");

        // Shared by the two rename rows: the match mode changes how the patch is bound to its
        // table, not the source that is written.
        const QStringList renamedSta{u"External (\\_SB.AWAC, DeviceObj)"_s,
                                     u"External (\\_SB.AWAC.XSTA, MethodObj)"_s,
                                     u"Scope (\\_SB.AWAC)"_s,
                                     u"Name (ZSTA, 0x0F)"_s,
                                     u"If (CondRefOf (\\_SB.AWAC.XSTA))"_s,
                                     u"Store (\\_SB.AWAC.XSTA (), ZSTA)"_s};
        const QString renamed = u"Fixing Incompatible AWAC - requires AWAC _STA to XSTA rename"_s;
        const QStringList rename{u"AWAC _STA to XSTA rename"_s};
        // TIMR shows that the rename hit only the clock. Had its _STA bytes been changed too,
        // \_SB.PCI0.LPCB.TIMR._STA would be gone and could not return 0x0F. Off Darwin the clock
        // again gives the firmware's 0x0F, passed on through XSTA.
        QTest::newRow("_STA method") << u"awac_ssdt_sta_method.asl"_s << int(ACPIMatchMode::leastStrict)
                                     << renamedSta << renamed << rename << QStringList{}
                                     << Values{{clockSta, absent},
                                               {rtcSta, absent},
                                               {u"\\_SB.PCI0.LPCB.TIMR._STA"_s, present}}
                                     << Values{{clockSta, present}, {rtcSta, absent}};
        // Same firmware and same expected source as the row above, but the patch has to name its
        // table by signature and table ID.
        QTest::newRow("_STA method, table ids")
            << u"awac_ssdt_sta_method.asl"_s << int(ACPIMatchMode::tableIDsAndLength) << renamedSta << renamed
            << rename << QStringList{}
            << Values{{clockSta, absent}, {u"\\_SB.PCI0.LPCB.TIMR._STA"_s, present}}
            << Values{{clockSta, present}};
        // \_SB._INI is evaluated first because it sets STAS; without that step the clock's _STA
        // would read the old value on Darwin. Off Darwin the same method runs and the clock must
        // still answer 0x0F.
        QTest::newRow("_STA reads STAS")
            << u"awac_ssdt_sta_reads_stas.asl"_s << int(ACPIMatchMode::leastStrict)
            << QStringList{u"External (STAS, IntObj)"_s, u"Scope (_SB)"_s,
                           u"Method (_INI, 0, NotSerialized)"_s, u"Store (One, STAS)"_s}
            << u"Fixing Incompatible AWAC"_s << QStringList{} << QStringList{u"\\_SB._INI"_s}
            << Values{{clockSta, absent}, {rtcSta, absent}} << Values{{clockSta, present}};
        // The clock has no _STA to rename, so the patch list is empty and the table's own method
        // gives both answers.
        QTest::newRow("no _STA") << u"awac_ssdt_without_sta.asl"_s << int(ACPIMatchMode::leastStrict)
                                 << QStringList{u"External (\\_SB.AWAC, DeviceObj)"_s,
                                                u"Scope (\\_SB.AWAC)"_s, u"Method (_STA, 0, NotSerialized)"_s}
                                 << u"Fixing Incompatible AWAC"_s << QStringList{} << QStringList{}
                                 << Values{{clockSta, absent}, {rtcSta, absent}}
                                 << Values{{clockSta, present}};
    }

    void clockInAnSsdt()
    {
        QFETCH(QString, ssdt);
        QFETCH(int, matchMode);
        QFETCH(QStringList, texts);
        QFETCH(QString, comment);
        QFETCH(QStringList, patches);
        QFETCH(QStringList, evaluate);
        QFETCH(Values, onDarwin);
        QFETCH(Values, offDarwin);

        // Created before the run, since the checks further down look in it for lines logged while
        // the generator searched the tables.
        LogLines log;
        GeneratorCase generatorCase = awacCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(ssdtBoard)}, {u"SSDT1.aml"_s, fixture(ssdt)}};
        // Only the match mode is changed; the other settings keep the values of a default
        // AcpiConfig.
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode(matchMode);
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.expectedPatches = patches;
        generatorCase.bar.expectedPatchCount = int(patches.size());
        // Binds each expected rename to SSDT1.aml, so a patch aimed at the DSDT fails the case.
        // Rows without patches leave the map as it was.
        for (const QString &patch : patches)
            generatorCase.bar.patchTables.insert(patch, u"SSDT1.aml"_s);
        // The same objects are evaluated on both systems, so a difference between the two value
        // maps comes from the system and not from the calls made.
        generatorCase.bar.evaluate = evaluate;
        generatorCase.bar.evaluateOffDarwin = evaluate;
        generatorCase.bar.expectedValues = onDarwin;
        generatorCase.bar.expectedValuesOffDarwin = offDarwin;
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(run.results.first().warnings.isEmpty());
        // These two log lines show that the search went on to the SSDT and found the clock there
        // by its full path.
        QVERIFY(log.has(u"DEBUG"_s, u"正在检查 SSDT1.aml…"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 找到 \\_SB.AWAC"_s));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-AWAC.dsl"_s));
        QVERIFY(source.startsWith(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"AWAC\", 0x00000000)\n{\n"_s));
        QVERIFY(source.endsWith(u"\n}\n"_s));
        for (const QString &text : texts)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));
        // The RTC is not the clock table's business.
        QVERIFY2(!source.contains(u"RTC"_s), qPrintable(source));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments, QStringList{comment});
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        // The rename names the SSDT where the match mode names tables, and no table otherwise.
        const bool named = ACPIMatchMode(matchMode) != ACPIMatchMode::leastStrict;
        // The lists run in parallel, and the equality check on openCorePatches above keeps the
        // index in range. With tableIDsAndLength the entry reads SSDT and AWACSSDT; with
        // leastStrict both fields are empty. AWACSSDT fills all eight bytes of an ACPI table ID,
        // so no padding has to be compared.
        for (qsizetype i = 0; i < patches.size(); ++i) {
            QCOMPARE(snippets.openCoreTableSignatures.at(i), named ? QByteArray("SSDT") : QByteArray());
            QCOMPARE(snippets.openCoreTableIds.at(i), named ? QByteArray("AWACSSDT") : QByteArray());
        }
    }

    // Beside SSDT-RTC0-RANGE, which the board's absent RTC needs, macOS has the RTC and not the
    // clock: the two renames (one in the SSDT, one in the DSDT) stand together.
    void clockInAnSsdtBesideRtcRange()
    {
        // Built without awacCase, as that expects a single table and this case writes two.
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(ssdtBoard)},
                                  {u"SSDT1.aml"_s, fixture(u"awac_ssdt_sta_method.asl"_s)}};
        // Both generators run on the same SSDT object, one after the other, so their tables and
        // patches end up in one output folder.
        generatorCase.call = [](SSDT &ssdt) {
            ssdt.ssdtAWAC(false);
            ssdt.ssdtRTC0RANGE(false);
        };
        generatorCase.bar.expectedTables = {tableFile, u"SSDT-RTC0-RANGE.aml"_s};
        generatorCase.bar.expectedPatches =
            QStringList{u"AWAC _STA to XSTA rename"_s, u"RTC _STA to XSTA rename"_s};
        // Each rename is tied to the table that declares its device, so the clock's patch may not
        // land in the DSDT, nor the RTC's in the SSDT.
        generatorCase.bar.patchTables = {{u"AWAC _STA"_s, u"SSDT1.aml"_s}, {u"RTC _STA"_s, u"DSDT.aml"_s}};
        // The two devices change places: on macOS the clock gives zero and the RTC 0x0F, elsewhere
        // the clock gives 0x0F and the RTC zero, as the firmware has it.
        generatorCase.bar.expectedValues = {{clockSta, absent}, {rtcSta, present}};
        generatorCase.bar.expectedValuesOffDarwin = {{clockSta, present}, {rtcSta, absent}};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
    }

    // On macOS the clock is absent, elsewhere the firmware's answer stands; where the firmware has
    // a \_SB._INI of its own, STAS is set as the table loads and that _INI still runs.
    void clockIsAbsentOnMacOSOnly_data()
    {
        QTest::addColumn<QString>("dsdt");
        // Order matters in this column, because lastValue returns the result of the last entry.
        // _STA therefore comes after the _INI whose effect it shows.
        QTest::addColumn<QStringList>("evaluate");
        QTest::newRow("_INI sets STAS")
            << u"awac_sta_reads_stas.asl"_s << QStringList{u"\\_SB._INI"_s, u"\\_SB.AWAC._STA"_s};
        // Evaluating the firmware's _INI after the load shows that it does not undo the value the
        // table has already put in STAS.
        QTest::newRow("STAS set when loaded")
            << u"awac_sta_reads_stas_sb_ini.asl"_s << QStringList{u"\\_SB._INI"_s, u"\\_SB.AWAC._STA"_s};
        // This form answers from its own _STA and uses no variable, so nothing has to run before
        // it.
        QTest::newRow("own _STA") << u"awac_without_sta.asl"_s << QStringList{u"\\_SB.AWAC._STA"_s};
    }

    // Loads one and the same table twice, with and without the Darwin _OSI string, so the system
    // is the only thing that differs between the two results.
    void clockIsAbsentOnMacOSOnly()
    {
        QFETCH(QString, dsdt);
        QFETCH(QStringList, evaluate);
        GeneratorCase generatorCase = awacCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        // None of the three forms renames anything, so the firmware tables can be loaded unpatched
        // by lastValue.
        generatorCase.bar.expectedPatches = QStringList{};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString table = QDir(run.outputDir).filePath(tableFile);
        QCOMPARE(lastValue(run.firmwareDir, table, evaluate, true), absent);
        QCOMPARE(lastValue(run.firmwareDir, table, evaluate, false), present);
    }

    void stops_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no ACPI000E") << u"plug_no_cpus.asl"_s << QString() << noAwac;
        // Two tables without the clock: the search must go through the SSDT as well before it
        // gives up, and it still ends in one warning.
        QTest::newRow("no ACPI000E in any table") << ssdtBoard << u"awac_ssdt_sb_ini.asl"_s << noAwac;
        // A clock that already has XSTA in place of _STA counts as dealt with, and the action
        // stops with the same message as for a missing clock.
        QTest::newRow("_STA renamed before") << u"awac_sta_renamed.asl"_s << QString() << noAwac;
        QTest::newRow("_STA renamed before, in an SSDT")
            << ssdtBoard << u"awac_ssdt_sta_renamed.asl"_s << noAwac;
    }

    // An empty ssdt column leaves the DSDT as the only table. The outcome must be a stop with
    // exactly one warning and no file written.
    void stops()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = awacCase();
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        if (!ssdt.isEmpty())
            generatorCase.fixtures.insert(u"SSDT1.aml"_s, fixture(ssdt));
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The fixed table reads no loaded table: written without any, it loads beside firmware that
    // has STAS and sets it when loaded on macOS.
    void prebuiltPassesTheBar()
    {
        GeneratorCase generatorCase = awacCase(true);
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(u"awac_sta_reads_stas_sb_ini.asl"_s)}};
        // Keeps the DSDT out of the generator, while its copy in the run's firmware folder is
        // still used for the load tests at the end.
        generatorCase.loadFirmware = false;
        generatorCase.bar.expectedPatches = QStringList{};
        generatorCase.bar.evaluate = {u"\\_SB.AWAC._STA"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // Confirms that the generator had no table to read, so the source below cannot depend on
        // this firmware.
        QVERIFY(run.ssdt->dsdt->tables.isEmpty());
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-AWAC.dsl"_s));
        // The whole text is fixed and can be compared in full. It differs from the custom form in
        // its table ID, NOAWAC, and writes STAS = One in place of Store (One, STAS). The If stands
        // directly in the Scope, so it runs while the table loads.
        QCOMPARE(source, u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"NOAWAC\", 0x00000000)\n"
                         u"{\n"
                         u"    External (STAS, IntObj)\n"
                         u"\n"
                         u"    Scope (_SB)\n"
                         u"    {\n"
                         u"        If (_OSI (\"Darwin\"))\n"
                         u"        {\n"
                         u"            STAS = One\n"
                         u"        }\n"
                         u"    }\n"
                         u"}\n"_s);
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // The prebuilt table has a comment of its own, different from both comments of the custom
        // mode.
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Fixing Incompatible AWAC for intel 8th generation and newer"_s});
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-AWAC.dsl..."_s).size(), 1);
        const QString table = QDir(run.outputDir).filePath(tableFile);
        // No _INI is evaluated first, because loading the table has already set STAS. On Darwin
        // the clock then gives zero; without Darwin the condition is false, STAS is left alone and
        // the answer is 0x0F.
        QCOMPARE(lastValue(run.firmwareDir, table, {u"\\_SB.AWAC._STA"_s}, true), absent);
        QCOMPARE(lastValue(run.firmwareDir, table, {u"\\_SB.AWAC._STA"_s}, false), present);
    }
};

// Runs without a GUI. The moc include has to follow the class, since Q_OBJECT is used in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestSsdtAwac)
#include "tst_ssdtawac.moc"
