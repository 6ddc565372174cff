// The checker of generated tables must fail where a boot would: it is run here on hand-made output
// folders (fixture tables compiled with the real iasl, snippets written by hand in the program's
// property-list form) and on real firmware from the corpus.
#include "support/GeneratedTableBar.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One binary rename, held once and written by both snippet writers, so a test can give the two
// boot loaders the same patch or different ones. find and replace hold raw bytes, not hex text.
// tableSignature reaches only the OpenCore snippet; cloverSnippet has no key for it and drops it.
struct SnippetPatch {
    QString comment;
    QByteArray find;
    QByteArray replace;
    QByteArray tableSignature;
};

// "comment|FIND|REPLACE" or "comment|FIND|REPLACE|SIGNATURE" per patch.
QList<SnippetPatch> parsePatches(const QStringList &entries)
{
    // QStringList::value gives an empty string past the end, so a three-part entry yields an empty
    // tableSignature, which openCoreSnippet writes as an empty data element. The comment part must
    // not contain a "|" itself, or the parts after it shift by one.
    QList<SnippetPatch> patches;
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(u'|');
        patches.append({parts.value(0), QByteArray::fromHex(parts.value(1).toLatin1()),
                        QByteArray::fromHex(parts.value(2).toLatin1()), parts.value(3).toLatin1()});
    }
    return patches;
}

// Escapes text for use between tags. The ampersand has to go first: the other way round, "a<b"
// would become "a&lt;b" and then "a&amp;lt;b", and a reader would get back the wrong name.
QString xmlText(const QString &text)
{
    QString escaped = text;
    escaped.replace(u"&"_s, u"&amp;"_s).replace(u"<"_s, u"&lt;"_s);
    return escaped;
}

// Head and tail are one pair: the head leaves plist, the outer dict and the ACPI dict open, and
// the tail closes them in reverse. What a writer puts between them must be whole key and value
// pairs of the ACPI dict.
const QString plistHead = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          u"\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          u"<plist version=\"1.0\">\n"
                          u"  <dict>\n"
                          u"    <key>ACPI</key>\n"
                          u"    <dict>\n"_s;
const QString plistTail = u"    </dict>\n  </dict>\n</plist>"_s;

// Property lists carry bytes as base64, and no bytes as the self-closed element. The four bytes
// "SSDT", for example, come out as U1NEVA== inside the data tags.
QString data(const QByteArray &bytes)
{
    return bytes.isEmpty() ? u"<data/>"_s
                           : u"<data>"_s + QString::fromLatin1(bytes.toBase64()) + u"</data>"_s;
}

// Builds the ACPI section for OpenCore. Entries are written in the order of the lists, and the
// checker's messages count on it: ACPI.Add[1] in an expected failure is the second path of adds,
// ACPI.Patch[0] the first patch.
QString openCoreSnippet(const QStringList &adds, const QList<SnippetPatch> &patches)
{
    QString text = plistHead;
    text += u"      <key>Add</key>\n"_s;
    if (adds.isEmpty()) {
        text += u"      <array/>\n"_s;
    } else {
        text += u"      <array>\n"_s;
        // The paths are written as given, with no look at the output folder. The row with
        // SSDT-GONE.aml needs this to produce a snippet that names a table which isn't there.
        for (const QString &path : adds)
            text += u"        <dict>\n"
                    u"          <key>Comment</key>\n"
                    u"          <string>Table of the checker's own test</string>\n"
                    u"          <key>Enabled</key>\n"
                    u"          <true/>\n"
                    u"          <key>Path</key>\n"
                    u"          <string>"_s +
                    xmlText(path) + u"</string>\n        </dict>\n"_s;
        text += u"      </array>\n"_s;
    }
    text += u"      <key>Patch</key>\n"_s;
    if (patches.isEmpty()) {
        text += u"      <array/>\n"_s;
    } else {
        text += u"      <array>\n"_s;
        // Comment, Find, Replace and TableSignature vary from patch to patch; the other keys keep
        // fixed values so that each entry has the full set of the OpenCore form.
        for (const SnippetPatch &patch : patches)
            text += u"        <dict>\n"
                    u"          <key>Base</key>\n          <string/>\n"
                    u"          <key>BaseSkip</key>\n          <integer>0</integer>\n"
                    u"          <key>Comment</key>\n          <string>"_s +
                    xmlText(patch.comment) +
                    u"</string>\n"
                    u"          <key>Count</key>\n          <integer>0</integer>\n"
                    u"          <key>Enabled</key>\n          <true/>\n"
                    u"          <key>Find</key>\n          "_s +
                    data(patch.find) +
                    u"\n"
                    u"          <key>Limit</key>\n          <integer>0</integer>\n"
                    u"          <key>Mask</key>\n          <data/>\n"
                    u"          <key>OemTableId</key>\n          <data/>\n"
                    u"          <key>Replace</key>\n          "_s +
                    data(patch.replace) +
                    u"\n"
                    u"          <key>ReplaceMask</key>\n          <data/>\n"
                    u"          <key>Skip</key>\n          <integer>0</integer>\n"
                    u"          <key>TableLength</key>\n          <integer>0</integer>\n"
                    u"          <key>TableSignature</key>\n          "_s +
                    data(patch.tableSignature) + u"\n        </dict>\n"_s;
        text += u"      </array>\n"_s;
    }
    text += u"      <key>Delete</key>\n      <array/>\n"
            u"      <key>Quirks</key>\n      <dict>\n        <key>NormalizeHeaders</key>\n        <false/>\n"
            u"      </dict>\n"_s;
    return text + plistTail;
}

// Builds the same content in Clover's layout: tables are plain strings under SortedOrder, patches
// sit one level deeper under DSDT, and the switch is Disabled = false where OpenCore has Enabled =
// true. A patch limited to one signature therefore becomes an unlimited one here.
QString cloverSnippet(const QStringList &adds, const QList<SnippetPatch> &patches)
{
    QString text = plistHead;
    text += u"      <key>SortedOrder</key>\n"_s;
    if (adds.isEmpty()) {
        text += u"      <array/>\n"_s;
    } else {
        text += u"      <array>\n"_s;
        for (const QString &path : adds)
            text += u"        <string>"_s + xmlText(path) + u"</string>\n"_s;
        text += u"      </array>\n"_s;
    }
    text += u"      <key>DSDT</key>\n      <dict>\n        <key>Patches</key>\n"_s;
    if (patches.isEmpty()) {
        text += u"        <array/>\n"_s;
    } else {
        text += u"        <array>\n"_s;
        for (const SnippetPatch &patch : patches)
            text += u"          <dict>\n"
                    u"            <key>Comment</key>\n            <string>"_s +
                    xmlText(patch.comment) +
                    u"</string>\n"
                    u"            <key>Disabled</key>\n            <false/>\n"
                    u"            <key>Find</key>\n            "_s +
                    data(patch.find) +
                    u"\n"
                    u"            <key>Replace</key>\n            "_s +
                    data(patch.replace) + u"\n          </dict>\n"_s;
        text += u"        </array>\n"_s;
    }
    text += u"      </dict>\n      <key>DropTables</key>\n      <array/>\n      <key>FixHeaders</key>\n"
            u"      <false/>\n"_s;
    return text + plistTail;
}

// A failed open ends the expression before write is tried, and write reports an error as -1. Empty
// text writes 0 bytes and still counts as success.
bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

QString fixture(const QString &name)
{
    return TestPaths::fixturesDir() + u"/bar/"_s + name;
}

// The action's output as a generator leaves it: the kept source, its compile (forced, as the
// program's default does), and both snippets.
void makeOutput(const QString &outputDir, const QString &source, const QString &compiledFrom,
                const QStringList &adds, const QList<SnippetPatch> &ocPatches,
                const QList<SnippetPatch> &cloverPatches)
{
    // QVERIFY in a helper returns only from the helper, so a failure here doesn't stop the test
    // that called it. Each caller has to ask QTest::currentTestFailed() straight afterwards, or it
    // would run the checker on a half-made folder.
    QVERIFY(QDir().mkpath(outputDir));
    // QFile::copy doesn't overwrite, so outputDir must not hold an SSDT-BAR.dsl yet. The callers
    // meet this by using a new temporary folder for each output.
    QVERIFY(QFile::copy(fixture(source), outputDir + u"/SSDT-BAR.dsl"_s));
    QString error;
    // The table is compiled from compiledFrom, not from the copy just made. Passing two different
    // fixtures leaves a table that doesn't belong to the source beside it. Forcing the compile
    // matters for the fixture with an error: it must still leave a table, so that the checker and
    // not this helper is what rejects it.
    QVERIFY2(!GeneratedTableBar::compileAsl(fixture(compiledFrom), outputDir, true, u"SSDT-BAR.aml"_s, &error)
                  .isEmpty(),
             qPrintable(error));
    // Both snippets get the same adds but separate patch lists, which lets a row put a rename in
    // one and leave it out of the other.
    QVERIFY(writeText(outputDir + u"/patches_OC.plist"_s, openCoreSnippet(adds, ocPatches)));
    QVERIFY(writeText(outputDir + u"/patches_Clover.plist"_s, cloverSnippet(adds, cloverPatches)));
}

// The renames are in the form parsePatches reads. Find and Replace have equal length in each, so a
// rename doesn't move the bytes after it. The text before the first "|" is matched by its
// beginning in meantFor and patchTables, so rewording a comment means changing those keys too.
const QString ecRename = u"EC0 _STA to XSTA rename - requires SSDT-BAR.aml|5F53544100|5853544100"_s;
const QString xhcRename = u"XHC rename - requires SSDT-BAR.aml|5848435F|5848435A"_s;
// The pattern of ecRename without its last byte, 00. The shorter pattern fits two places in the
// fixture DSDT where the longer one fits one.
const QString bareRename = u"_STA to XSTA rename - requires SSDT-BAR.aml|5F535441|58535441"_s;
// Full ACPI paths, with the leading backslash doubled for C++. They serve both as the evaluations
// to run and as keys into the reported values.
const QString ecSta = u"\\_SB.PCI0.LPCB.EC0._STA"_s;
const QString gatedDevice = u"\\_SB.PCI0.BARD._ADR"_s;

} // namespace

// Tests the checker from both sides: sound output has to pass, and each kind of broken output has
// to fail with a message that names the cause. The fixture tests share the firmware that
// initTestCase compiles, while the _INI test and the corpus test bring their own. Each test makes
// its output folder anew, so no result depends on the order of the tests.
class TestGeneratedTableBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test pairs a slot with the one named like it plus _data, and runs the test once per row.
    // Renaming one of a pair without the other cuts the test off from its rows.
    void fixtureCases_data();
    void fixtureCases();
    void expectedValues();
    void firmwareInitialisedBeforeTheAddedTables();
    void notificationsSplicedIntoErrorLines_data();
    void notificationsSplicedIntoErrorLines();
    void corpusMachines_data();
    void corpusMachines();

private:
    // Holds the compiled firmware for the whole run and is deleted with the test object.
    QTemporaryDir _work;
    // Set in initTestCase, and read by fixtureCases and expectedValues.
    QString _firmwareDir;
};

// Qt Test skips all the test functions when this one fails, so a missing tool shows up once by
// name and not as a puzzling failure in each row.
void TestGeneratedTableBar::initTestCase()
{
    QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
    QVERIFY2(!QStandardPaths::findExecutable(u"acpiexec"_s).isEmpty(), "acpiexec (acpica-tools) is required");
    QVERIFY2(!QStandardPaths::findExecutable(u"python3"_s).isEmpty(), "python3 is required");
    QVERIFY(_work.isValid());
    _firmwareDir = _work.filePath(u"firmware"_s);
    QString error;
    // The firmware is compiled without force, unlike the added tables: an error in a firmware
    // fixture should stop the run here. The file names given here, DSDT.aml and SSDT1.aml, are
    // part of the messages the rows expect.
    QVERIFY2(!GeneratedTableBar::compileAsl(fixture(u"firmware_dsdt.asl"_s), _firmwareDir, false,
                                            u"DSDT.aml"_s, &error)
                  .isEmpty(),
             qPrintable(error));
    // This second table is in the folder for every row of fixtureCases, the passing one included.
    // It is also where the XHC rename finds its match.
    QVERIFY2(!GeneratedTableBar::compileAsl(fixture(u"firmware_ssdt_with_own_load_error.asl"_s), _firmwareDir,
                                            false, u"SSDT1.aml"_s, &error)
                  .isEmpty(),
             qPrintable(error));
}

// Each row is one output folder and the failure it must cause. The values are streamed in the
// order of the columns. The failure text is searched for within a line, so a row may give just the
// part that identifies the fault.
void TestGeneratedTableBar::fixtureCases_data()
{
    QTest::addColumn<QString>("source");       // kept SSDT-BAR.dsl
    QTest::addColumn<QString>("compiledFrom"); // what SSDT-BAR.aml is the compile of
    QTest::addColumn<QStringList>("adds");
    QTest::addColumn<QStringList>("ocPatches");
    QTest::addColumn<QStringList>("cloverPatches");
    QTest::addColumn<QStringList>("evaluate");
    QTest::addColumn<bool>("installDarwin");
    QTest::addColumn<QStringList>("meantFor"); // "comment beginning=table file"
    QTest::addColumn<QString>("failure");      // empty: the case passes the bar

    const QString gated = u"added_gated_device_and_sta.dsl"_s;
    const QString root = u"added_root_device.dsl"_s;
    const QStringList bar{u"SSDT-BAR.aml"_s};
    const QStringList none;
    const QStringList ec{ecRename};
    // The part before "=" is the beginning of ecRename's comment, the part after it the table the
    // rename has to match in.
    const QStringList ecInDsdt{u"EC0 _STA=DSDT.aml"_s};
    // The one row with an empty failure. It has the rename, the table that takes over _STA and
    // Darwin installed, and evaluates both paths; several rows below take away one of these.
    QTest::newRow("passes") << gated << gated << bar << ec << ec << QStringList{ecSta, gatedDevice} << true
                            << ecInDsdt << QString();
    QTest::newRow("declares an object the firmware has")
        << u"added_duplicate_device.dsl"_s << u"added_duplicate_device.dsl"_s << bar << none << none << none
        << true << none
        << u"[load] new error while loading SSDT-BAR.aml: Firmware Error (ACPI): Failure creating named "
           u"object "
           u"[\\_SB.PCI0.LPCB.EC0], AE_ALREADY_EXISTS"_s;
    // Without the rename the firmware's own _STA keeps its name, so the added table's method of
    // the same name collides with it on load.
    QTest::newRow("takes over _STA without the rename")
        << gated << gated << bar << none << none << QStringList{ecSta} << true << none
        << u"Failure creating named object [\\_SB.PCI0.LPCB.EC0._STA], AE_ALREADY_EXISTS"_s;
    // The shorter pattern is found twice in DSDT.aml, and a rename must match exactly once, since
    // a second hit would rename an object nobody meant.
    QTest::newRow("rename matches twice") << gated << gated << bar << QStringList{bareRename}
                                          << QStringList{bareRename} << QStringList{ecSta} << true << none
                                          << u"[rename] patches_OC.plist ACPI.Patch[0] \"_STA to XSTA rename "
                                             u"- requires SSDT-BAR.aml\": matched 2 "
                                             u"times (2 in DSDT.aml), expected exactly once"_s;
    // A single match would satisfy the count, so only meantFor shows the fault: the one hit is in
    // SSDT1.aml, while the rename is meant for DSDT.aml.
    QTest::newRow("rename meant for the DSDT matches in an SSDT")
        << root << root << bar << QStringList{xhcRename} << QStringList{xhcRename} << none << true
        << QStringList{u"XHC rename=DSDT.aml"_s}
        << u"\"XHC rename - requires SSDT-BAR.aml\" is meant for DSDT.aml but matched: 1 in SSDT1.aml"_s;
    // The added fourth part limits the rename to tables signed SSDT, but its bytes are in the
    // DSDT, so it matches nothing. The Clover list gets the plain rename because that snippet
    // can't carry the filter.
    QTest::newRow("rename filtered to tables without its bytes")
        << root << root << bar << QStringList{ecRename + u"|SSDT"_s} << ec << none << true << none
        << u"matches nothing (filter TableSignature SSDT)"_s;
    QTest::newRow("source compiles only with -f")
        << u"added_compile_error.dsl"_s << u"added_compile_error.dsl"_s << bar << none << none << none << true
        << none << u"[compile] SSDT-BAR.dsl does not compile cleanly without -f (1 errors"_s;
    // A name used inside a method is looked up when the method runs, so loading alone wouldn't
    // show this fault. The row has to list the method under evaluate.
    QTest::newRow("evaluated method calls a missing object")
        << u"added_missing_reference.dsl"_s << u"added_missing_reference.dsl"_s << bar << none << none
        << QStringList{u"\\_SB.PCI0.LPCB.EC0.BARM"_s} << true << none
        << u"[load] new error while evaluating \\_SB.PCI0.LPCB.EC0.BARM: Firmware Error (ACPI): Could not "
           u"resolve "
           u"symbol [\\_SB.PCI0.LPCB.EC0.BARM.XXST], AE_NOT_FOUND"_s;
    // Add entries are counted from 0, so the missing second table is reported as ACPI.Add[1]. The
    // first one exists and mustn't be blamed.
    QTest::newRow("snippets name a table missing from the folder")
        << gated << gated << QStringList{u"SSDT-BAR.aml"_s, u"SSDT-GONE.aml"_s} << ec << ec
        << QStringList{ecSta} << true << none
        << u"[snippet] patches_OC.plist ACPI.Add[1] points at \"SSDT-GONE.aml\", which is not in the output folder"_s;
    // The kept source is the gated fixture, but the table was compiled from the root device one.
    // The checker has to compile the source again and compare to notice.
    QTest::newRow("table beside the source is an older compile")
        << gated << root << bar << ec << ec << none << true << none
        << u"[compile] SSDT-BAR.aml in the output folder is not what SSDT-BAR.dsl compiles to"_s;
    // The rename is correct in the OpenCore snippet and absent from the Clover one. A check of
    // each snippet on its own would miss this, so the row needs the comparison between the two.
    QTest::newRow("rename only in the OpenCore snippet")
        << gated << gated << bar << ec << none << none << true << none
        << u"has no patch with the same Find/Replace in patches_Clover.plist"_s;
    // The gated device exists only when "Darwin" is installed before the table is loaded.
    QTest::newRow("Darwin not installed before the load")
        << gated << gated << bar << ec << ec << QStringList{gatedDevice} << false << none
        << u"[load] \\_SB.PCI0.BARD._ADR does not exist after the added tables are loaded"_s;
}

// Makes the folder for a row, fills a BarCase from its columns, then takes one of two ways: a row
// without a failure text must pass the whole bar, any other must fail with that text in a reported
// line.
void TestGeneratedTableBar::fixtureCases()
{
    QFETCH(QString, source);
    QFETCH(QString, compiledFrom);
    QFETCH(QStringList, adds);
    QFETCH(QStringList, ocPatches);
    QFETCH(QStringList, cloverPatches);
    QFETCH(QStringList, evaluate);
    QFETCH(bool, installDarwin);
    QFETCH(QStringList, meantFor);
    QFETCH(QString, failure);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    makeOutput(output.path(), source, compiledFrom, adds, parsePatches(ocPatches),
               parsePatches(cloverPatches));
    // makeOutput can only return from itself on failure, so the row is ended here.
    if (QTest::currentTestFailed())
        return;

    BarCase barCase;
    barCase.firmwareDir = _firmwareDir;
    barCase.outputDir = output.path();
    barCase.expectedTables = {u"SSDT-BAR.aml"_s};
    barCase.installDarwin = installDarwin;
    barCase.evaluate = evaluate;
    // "EC0 _STA=DSDT.aml" becomes the key "EC0 _STA" and the value "DSDT.aml". The second section
    // runs to the end of the text, so a further "=" would stay in the value.
    for (const QString &entry : meantFor)
        barCase.patchTables.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    // The patch count and the comments are expected only of the passing row. A failing row is
    // judged by its own failure text alone.
    if (failure.isEmpty()) {
        barCase.expectedPatchCount = static_cast<int>(ocPatches.size());
        QStringList comments;
        for (const SnippetPatch &patch : parsePatches(ocPatches))
            comments << patch.comment;
        barCase.expectedPatches = comments;
        QVERIFY_GENERATED_TABLES(barCase);
        return;
    }
    const BarReport report = checkGeneratedTables(barCase);
    const QString &shown = report.log;
    // The checker's log is long, so for rows that are meant to fail it is printed only when this
    // variable is set. A failed assertion shows it in any case.
    if (qEnvironmentVariableIsSet("TABRIMONT_BAR_VERBOSE"))
        qInfo().noquote() << shown;
    QVERIFY2(!report.ok, qPrintable(u"the case passed the bar:\n"_s + shown));
    // One matching line is enough. A fault may cause further failures, and the row doesn't pin
    // those down.
    const bool named = std::any_of(report.failures.cbegin(), report.failures.cend(),
                                   [&](const QString &line) { return line.contains(failure); });
    QVERIFY2(named, qPrintable(u"no failure names: "_s + failure + u"\n"_s + shown));
    // A checker that couldn't do its work also reports failures. A line marked [setup] must not
    // let a row count as caught.
    for (const QString &line : report.failures)
        QVERIFY2(!line.startsWith(u"[setup]"_s), qPrintable(line));
}

// acpiexec's notify handler runs on a thread of its own and can write its line between the pieces
// of an error message (seen on a busy machine, about one run in fifty, on a laptop's \_WAK).
void TestGeneratedTableBar::notificationsSplicedIntoErrorLines_data()
{
    // In the expected text a notification is lifted out to a line of its own before the error it
    // split, and the error is whole again.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    // Each notification ends with its own line break. That break is what cuts an error in two when
    // the notification lands inside it.
    const QString notify24 =
        u"ACPI Exec: Global:    Received a System Notify on [RP24] 0x55bd3d47dbf0 Value 0x00 (Bus Check)\n"_s;
    const QString notify23 =
        u"ACPI Exec: Global:    Received a System Notify on [RP23] 0x55bd3d47c2a0 Value 0x00 (Bus Check)\n"_s;
    const QString lid =
        u"ACPI Exec: Global:    Received a Device Notify on [LID0] 0x55d0 Value 0x80 (Status Change)\n"_s;
    const QString error =
        u"Firmware Error (ACPI): Could not resolve symbol [\\_SB.TCWK], AE_NOT_FOUND (20200925/psargs-395)\n"_s;
    // Lines that arrive whole must keep their text and order; here notify24 comes after the error
    // and has to stay there.
    QTest::newRow("whole lines stay") << notify23 + error + notify24 << notify23 + error + notify24;
    QTest::newRow("after the prefix")
        << notify23 + u"Firmware Error (ACPI): "_s + notify24 +
               u"Could not resolve symbol [\\_SB.TCWK], AE_NOT_FOUND (20200925/psargs-395)\n"_s
        << notify23 + notify24 + error;
    QTest::newRow("before the location")
        << u"Firmware Error (ACPI): Could not resolve symbol [\\_SB.TCWK], AE_NOT_FOUND"_s + lid +
               u" (20200925/psargs-395)\n"_s
        << lid + error;
    // Two cuts in one error: the three pieces are joined again, and both notifications go before
    // it in the order they came.
    QTest::newRow("two in one line") << u"Firmware Error (ACPI): "_s + notify23 +
                                            u"Could not resolve symbol [\\_SB.TCWK], AE_NOT_FOUND"_s +
                                            notify24 + u" (20200925/psargs-395)\n"_s
                                     << notify23 + notify24 + error;
}

// Works on text alone, without running acpiexec, so the rare interleaving is tested the same way
// each time.
void TestGeneratedTableBar::notificationsSplicedIntoErrorLines()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(barUnspliceNotifications(output), expected);
}

// The values of evaluations under Darwin and, in a run of its own, without it.
void TestGeneratedTableBar::expectedValues()
{
    const QString gated = u"added_gated_device_and_sta.dsl"_s;
    QTemporaryDir output;
    QVERIFY(output.isValid());
    // One output serves both halves of the test. Only the expected values change between the two
    // checks.
    makeOutput(output.path(), gated, gated, {u"SSDT-BAR.aml"_s}, parsePatches({ecRename}),
               parsePatches({ecRename}));
    if (QTest::currentTestFailed())
        return;
    BarCase barCase;
    barCase.firmwareDir = _firmwareDir;
    barCase.outputDir = output.path();
    barCase.expectedTables = {u"SSDT-BAR.aml"_s};
    barCase.patchTables.insert(u"EC0 _STA"_s, u"DSDT.aml"_s);
    // The same _STA has to give 0 under Darwin and 0F, that is 15, without it. Swapped or shared
    // results between the two runs would show up here.
    barCase.expectedValues.insert(ecSta, u"[Integer] = 0000000000000000"_s);
    barCase.expectedValuesOffDarwin.insert(ecSta, u"[Integer] = 000000000000000F"_s);
    // An evaluation that fails can be expected as well. The gated device isn't there without
    // Darwin, so its path must end in AE_NOT_FOUND.
    barCase.expectedValuesOffDarwin.insert(gatedDevice, u"failed with AE_NOT_FOUND"_s);
    QVERIFY_GENERATED_TABLES(barCase);

    // insert replaces the value of an existing key, so the two _STA expectations are now the wrong
    // way round. The gated device's expectation stays as it was and still holds.
    barCase.expectedValues.insert(ecSta, u"[Integer] = 000000000000000F"_s);
    barCase.expectedValuesOffDarwin.insert(ecSta, u"[Integer] = 0000000000000000"_s);
    const BarReport report = checkGeneratedTables(barCase);
    QVERIFY(!report.ok);
    // The whole list is compared, so there must be exactly these two failures, Darwin first. A
    // third line would mean that the checker also complains about the expectation that still
    // holds.
    QCOMPARE(
        report.failures,
        QStringList({u"[value] "_s + ecSta +
                         u" under Darwin returned \"[Integer] = 0000000000000000\", expected \"[Integer] = "_s
                         u"000000000000000F\""_s,
                     u"[value] "_s + ecSta +
                         u" without Darwin returned \"[Integer] = 000000000000000F\", expected \"[Integer] "_s
                         u"= 0000000000000000\""_s}));
    // values holds the results of the Darwin run, even when they differ from what was expected.
    QCOMPARE(report.values.value(ecSta), u"[Integer] = 0000000000000000"_s);
}

// acpiexec runs the firmware's _INI before "load" adds the new tables; at boot they are there first.
// A call of a renamed method's old name that an added table declares again is no error; one that
// nothing declares is. The case also reads evaluations in order, with what they notified.
void TestGeneratedTableBar::firmwareInitialisedBeforeTheAddedTables()
{
    // A folder apart from _firmwareDir, because the DSDT here has to call the renamed method from
    // its own _INI.
    const QString firmwareDir = _work.filePath(u"firmware-ini"_s);
    QString error;
    QVERIFY2(!GeneratedTableBar::compileAsl(fixture(u"firmware_ini_calls_renamed.asl"_s), firmwareDir, false,
                                            u"DSDT.aml"_s, &error)
                  .isEmpty(),
             qPrintable(error));
    const QString rename = u"GETV to XETV rename - requires SSDT-BAR.aml|4745545600|5845545600"_s;
    // The two sources differ in what counts: the first declares GETV again, so the firmware's call
    // finds it once all tables are loaded together; the second doesn't, so the same call stays
    // broken.
    for (const QString &source : {u"added_takeover_and_notify.dsl"_s, u"added_root_device.dsl"_s}) {
        QTemporaryDir output;
        QVERIFY(output.isValid());
        makeOutput(output.path(), source, source, {u"SSDT-BAR.aml"_s}, parsePatches({rename}),
                   parsePatches({rename}));
        if (QTest::currentTestFailed())
            return;
        BarCase barCase;
        barCase.firmwareDir = firmwareDir;
        barCase.outputDir = output.path();
        barCase.expectedTables = {u"SSDT-BAR.aml"_s};
        const BarReport report = checkGeneratedTables(barCase);
        // With nothing declaring the old name, the error is real. The two filters must leave
        // exactly one line, so the failure is reported once and is put down to loading the
        // firmware tables.
        if (source == u"added_root_device.dsl"_s) {
            QVERIFY2(!report.ok, qPrintable(report.log));
            QVERIFY2(report.failures.filter(u"[load] new error while loading the firmware tables: "_s)
                             .filter(u"DEV0.GETV], AE_NOT_FOUND"_s)
                             .size() == 1,
                     qPrintable(report.failures.join(u'\n')));
            continue;
        }
        QVERIFY2(report.ok, qPrintable(report.log));
        // The error did appear in the first run. The log has to say that it was dropped because it
        // vanished with the tables loaded together, not that it was missed.
        QVERIFY(report.log.contains(u"gone when they load with the firmware"_s));

        // The order is part of the test. CNT gives 0, NTFY runs, and CNT then gives 1, so the
        // evaluations share one run and its state. GETV gives 5 from the method the added table
        // declares.
        barCase.evaluate = {u"\\CNT"_s, u"\\NTFY"_s, u"\\CNT"_s, u"\\_SB.DEV0.GETV"_s};
        // The run without Darwin starts afresh: after one NTFY its CNT is 1, where a state carried
        // over from the Darwin run would give 2.
        barCase.evaluateOffDarwin = {u"\\NTFY"_s, u"\\CNT"_s};
        const BarReport evaluated = checkGeneratedTables(barCase);
        QVERIFY2(evaluated.ok, qPrintable(evaluated.log));
        const QStringList values{u"[Integer] = 0000000000000000"_s, u"no object returned"_s,
                                 u"[Integer] = 0000000000000001"_s, u"[Integer] = 0000000000000005"_s};
        // The sizes are compared first because the loop indexes both lists, and QCOMPARE leaves
        // the test when they differ.
        QCOMPARE(evaluated.evaluations.size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            QCOMPARE(evaluated.evaluations[i].command, barCase.evaluate[i]);
            QCOMPARE(evaluated.evaluations[i].value, values[i]);
            // Only the second evaluation, NTFY, sends a notification. The others must have none,
            // so that a notification is not credited to a neighbouring command.
            QCOMPARE(evaluated.evaluations[i].notifications,
                     i == 1 ? QStringList{u"[DEV0] 0x80"_s} : QStringList{});
        }
        // The evaluations list keeps both runs of CNT, but values has one entry for each path, and
        // the later result wins: 1, not the earlier 0.
        QCOMPARE(evaluated.values.value(u"\\CNT"_s), values[2]);
        QCOMPARE(evaluated.evaluationsOffDarwin.size(), 2);
        // Without Darwin the method still counts, as the next line shows, but sends no
        // notification.
        QCOMPARE(evaluated.evaluationsOffDarwin[0].notifications, QStringList{});
        QCOMPARE(evaluated.evaluationsOffDarwin[1].value, u"[Integer] = 0000000000000001"_s);
    }
}

// Rows without patches leave patchTable empty, and corpusMachines then doesn't use it.
void TestGeneratedTableBar::corpusMachines_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("patches");
    QTest::addColumn<QString>("patchTable");
    QTest::addColumn<QString>("evaluate");
    QTest::addColumn<bool>("installDarwin");

    // The largest firmware of the corpus (about 2 s per acpiexec run), and one without an EC.
    QTest::newRow("asus-k3502za-alderlake") << u"asus-k3502za-alderlake"_s << u"added_root_device.dsl"_s
                                            << QStringList() << QString() << u"\\BARR._STA"_s << true;
    QTest::newRow("asrock-b450m-pro4-ryzen-desktop")
        << u"asrock-b450m-pro4-ryzen-desktop"_s << u"added_root_device.dsl"_s << QStringList() << QString()
        << u"\\BARR._STA"_s << true;
    // Firmware whose _STA fails on a missing name: renamed to XSTA and called from the new _STA,
    // the same failure shows under the new name and is still the firmware's own.
    QTest::newRow("hp-elitebook855g7-ryzen-renoir")
        << u"hp-elitebook855g7-ryzen-renoir"_s << u"added_sta_over_renamed_pep.dsl"_s
        << QStringList{u"PEP _STA to XSTA rename - requires SSDT-BAR.aml|0A0314175F53544100A00C92|"
                       u"0A0314175853544100A00C92"_s}
        << u"SSDT3.aml"_s << u"\\_SB.PEP._STA"_s << false;
}

void TestGeneratedTableBar::corpusMachines()
{
    QFETCH(QString, machine);
    QFETCH(QString, source);
    QFETCH(QStringList, patches);
    QFETCH(QString, patchTable);
    QFETCH(QString, evaluate);
    QFETCH(bool, installDarwin);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString firmwareDir = work.filePath(u"tables"_s);
    // The checker works on a copy of the machine's tables in the temporary folder, which goes away
    // at the end of the row.
    QVERIFY(GeneratedTableBar::copyTables(TestPaths::machineDir(machine), firmwareDir));
    const QString outputDir = work.filePath(u"Results"_s);
    // Source and table come from the same fixture and both snippets get the same patches, so the
    // output itself is in order. What these rows try is the checker against real firmware.
    makeOutput(outputDir, source, source, {u"SSDT-BAR.aml"_s}, parsePatches(patches), parsePatches(patches));
    if (QTest::currentTestFailed())
        return;

    BarCase barCase;
    barCase.firmwareDir = firmwareDir;
    barCase.outputDir = outputDir;
    barCase.expectedTables = {u"SSDT-BAR.aml"_s};
    barCase.installDarwin = installDarwin;
    barCase.evaluate = {evaluate};
    // Zero for the rows without patches, so a snippet that held one unexpectedly would be noticed.
    barCase.expectedPatchCount = static_cast<int>(patches.size());
    // The key is the beginning of the PEP rename's comment. It is added only when that rename is
    // in the snippets, as an entry for a patch that isn't there would have nothing to apply to.
    if (!patches.isEmpty())
        barCase.patchTables.insert(u"PEP _STA"_s, patchTable);
    // Called directly, not through the macro, so that the log can be printed for rows that pass as
    // well.
    const BarReport report = checkGeneratedTables(barCase);
    // Timings and the firmware's own errors, for whoever tunes the suite.
    qInfo().noquote() << report.log;
    QVERIFY2(report.ok, qPrintable(report.failures.join(u'\n')));
    // Guards the purpose of this row. If the firmware stopped showing errors of its own, the row
    // would still pass but no longer prove that such errors are told apart from new ones.
    if (machine.contains(u"renoir"_s))
        QVERIFY2(!report.firmwareErrors.isEmpty(), "the renoir firmware has name errors of its own");
}

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGeneratedTableBar)
#include "tst_generatedtablebar.moc"
