// The frame every generator is written on: the table header, the _OSI ("Darwin") gating forms, the
// template and path helpers, the renames, the walk over the tables, and the ending that writes,
// compiles and registers a table.
#include "support/TestInternals.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using LogMemory::logMark;

using Values = QList<std::pair<QString, QString>>;

// The fixture must keep the objects its users look up: _STA methods on EC0 and GPI0, a _STA name
// on RTC, a single _PTS and a single _WAK. uniqueRenameMatchesOnce also counts exactly three
// "_STA" byte runs in the compiled table, so another _STA added to the source breaks that test.
QString fixture()
{
    return IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s);
}

// The messages logged since mark, without time, channel and level.
QStringList messagesSince(qsizetype mark)
{
    // The mark must come from logMark() before the call under test, so that lines logged by
    // earlier tests are left out.
    QStringList messages;
    for (const QString &line : Log::width()->memoryLines().mid(mark)) {
        // The first "] [" lies between channel and level, and the next "] " closes the level.
        // "12:00 [acpi] [INFO] done" therefore gives "done". A line without both separators is
        // kept whole, so it shows up in a failed comparison instead of vanishing.
        const qsizetype level = line.indexOf(u"] ["_s);
        const qsizetype end = level < 0 ? -1 : line.indexOf(u"] "_s, level + 3);
        messages << (end < 0 ? line : line.mid(end + 2));
    }
    return messages;
}

// Used to prove that a rename's find bytes hit the firmware exactly once.
int occurrences(const QByteArray &haystack, const QByteArray &needle)
{
    int count = 0;
    // The search moves on by one byte, not by the needle's length, so overlapping matches count
    // too: "AA" in "AAA" gives 2.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++count;
    return count;
}

// The parent scope of an indexed object ("\_SB.PCI0.LPCB.EC0_._STA" -> "\_SB.PCI0.LPCB.EC0_").
QString parentOf(const QString &path)
{
    // The padding of the last segment stays, so callers clean the result before they write it into
    // ASL. A path without a dot comes back unchanged, because left() with -1 returns the whole
    // string.
    return path.left(path.lastIndexOf(u'.'));
}

// Compiles ASL text with the real iasl, without "-f"; empty on success, else iasl's output.
QString compileErrors(const QString &asl)
{
    // Source and output both live in this directory, which is deleted on return, so nothing is
    // left behind and calls do not see each other's files.
    QTemporaryDir dir;
    QFile source(dir.filePath(u"check.asl"_s));
    if (!source.open(QIODevice::WriteOnly) || source.write(asl.toUtf8()) < 0)
        return u"cannot write the source"_s;
    // Closing flushes the text to disk; iasl opens the file by name and could otherwise read an
    // incomplete source.
    source.close();
    QString error;
    // An empty result from compileAsl means failure. The fallback text matters when iasl gave no
    // output: an empty string returned here would be read as success.
    if (GeneratedTableBar::compileAsl(source.fileName(), dir.filePath(u"out"_s), false, {}, &error).isEmpty())
        return error.isEmpty() ? u"iasl failed"_s : error;
    return {};
}

// Written without the padding of "EC0_", the same form cleanPath produces for this device.
const QString ecPath = u"\\_SB.PCI0.LPCB.EC0._STA"_s;

// One table that uses every gating form, the fake-device _STA and the fixed-candidate form on the
// fixture's objects, with the renames each override needs.
void writeFormsTable(SSDT &ssdt)
{
    // value(0) yields a default entry when nothing is found, so a missing object shows as an empty
    // path below. RTC is looked up among the names because its _STA is a Name, while the other two
    // are methods.
    const NamespaceEntry ec = ssdt.dsdt->getMethodPaths(u"EC0._STA"_s).value(0);
    const NamespaceEntry gpio = ssdt.dsdt->getMethodPaths(u"GPI0._STA"_s).value(0);
    const NamespaceEntry rtc = ssdt.dsdt->getNamePaths(u"RTC._STA"_s).value(0);
    if (ec.path.isEmpty() || gpio.path.isEmpty() || rtc.path.isEmpty())
        throw AcpiError(u"the fixture's _STA objects are not indexed"_s);

    // With just a parent given, the object defaults to a method renamed to XSTA. RTC sets all four
    // members: false marks it as a name, which is read without "()", and IntObj becomes its
    // External type.
    const RenamedObject ecSta{parentOf(ec.path)};
    const RenamedObject gpioSta{parentOf(gpio.path)};
    const RenamedObject rtcSta{parentOf(rtc.path), u"XSTA"_s, false, u"IntObj"_s};
    // The parents come from the index in padded form, so the scope path is cleaned here, as it is
    // in the External lines below.
    const auto scope = [](const RenamedObject &renamed, const QString &body) {
        return SSDT::aslBlock(u"Scope ("_s + SSDT::cleanPath(renamed.parent) + u')', body);
    };

    // The Externals come first because the scopes extend devices that the firmware defines, and
    // iasl has to know these and the renamed XSTA objects before it meets them. Each gating form
    // then gets a scope of its own: the plain If/Else on EC0, orMissing on GPI0 and fallbackName
    // on RTC.
    QStringList body;
    body << SSDT::external(SSDT::cleanPath(ecSta.parent), u"DeviceObj"_s)
         << SSDT::external(SSDT::cleanPath(gpioSta.parent), u"DeviceObj"_s)
         << SSDT::external(SSDT::cleanPath(rtcSta.parent), u"DeviceObj"_s)
         << SSDT::external(SSDT::cleanPath(u"\\_SB.PCI0.XHC_"_s), u"DeviceObj"_s) << ecSta.external()
         << gpioSta.external() << rtcSta.external() << QString()
         << scope(ecSta, SSDT::darwinOverride(u"_STA"_s, ecSta, u"Zero"_s)) << QString()
         << scope(gpioSta, SSDT::darwinOverride(u"_STA"_s, gpioSta, u"0x0F"_s, SSDT::DarwinGate::orMissing))
         << QString()
         << scope(rtcSta, SSDT::darwinOverride(u"_STA"_s, rtcSta, u"Zero"_s, SSDT::DarwinGate::fallbackName,
                                               u"0x0F"_s))
         << QString()
         << SSDT::aslBlock(
                u"Scope ("_s + SSDT::cleanPath(u"\\_SB.PCI0.XHC_"_s) + u')',
                SSDT::aslBlock(u"Device (FAKE)"_s, u"Name (_ADR, 0x00990000)\n"_s + SSDT::darwinOnlySta()))
         << QString()
         << SSDT::candidateScopes({u"_SB_.PCI0.LPCB"_s, u"_SB_.PCI0.LPC0"_s, u"_SB_.PC00.LPCB"_s},
                                  u"Device (CAND)\n{\n    Name (_ADR, 0x00980000)\n}"_s);

    // Source, comment and patches have to agree: the body refers to XSTA, which exists in the
    // firmware only once the renames below are applied.
    GeneratedTable table;
    table.name = u"SSDT-FRAME"_s;
    table.source = SSDT::definitionBlock(u"FRAME"_s, u"0x00000000"_s, body.join(u'\n'));
    table.comment = u"Gating forms of the frame"_s + SSDT::requiresRename(u"_STA"_s, u"XSTA"_s);
    // All three renames replace the same name, so the line index of each declaration is what tells
    // them apart. It lets uniqueRename widen the find bytes around that one place.
    table.patches = {
        ssdt.uniqueRename(u"EC0 "_s + SSDT::renameComment(u"_STA"_s, u"XSTA"_s, table.name), u"_STA"_s,
                           u"XSTA"_s, ec.lineIndex),
        ssdt.uniqueRename(u"GPI0 "_s + SSDT::renameComment(u"_STA"_s, u"XSTA"_s, table.name), u"_STA"_s,
                           u"XSTA"_s, gpio.lineIndex),
        ssdt.uniqueRename(u"RTC "_s + SSDT::renameComment(u"_STA"_s, u"XSTA"_s, table.name), u"_STA"_s,
                           u"XSTA"_s, rtc.lineIndex),
    };
    // The result is not looked at here; the case that runs this function lists the table and the
    // patch count it expects.
    ssdt.finishTable(table);
}

// Find and replace are hex text, two digits per byte. The patches built with this helper keep both
// sides the same length, as a rename in a binary table must not move the bytes after it.
PatchSpec patch(const QString &comment, const QString &find, const QString &replace)
{
    PatchSpec result;
    result.comment = comment;
    result.find = find;
    result.replace = replace;
    return result;
}

// Builds a minimal table that compiles by itself, for the tests of the ending. The name has to
// start with "SSDT-" and end in four characters that form a valid ACPI name.
GeneratedTable smallTable(const QString &name, const QList<PatchSpec> &patches, bool replace = false)
{
    GeneratedTable table;
    // mid(5, 8) drops "SSDT-" and keeps at most the eight characters a table id may have, and the
    // last four become the declared object. "SSDT-RERUN" gives the id "RERUN" and the object
    // \ERUN, so the tables here do not declare the same name.
    table.name = name;
    table.source = SSDT::definitionBlock(name.mid(5, 8), u"0x00000000"_s,
                                         u"Name (\\TBLN, One)"_s.replace(u"TBLN"_s, name.right(4)));
    table.comment = name;
    table.patches = patches;
    table.replace = replace;
    return table;
}

} // namespace

// The text helpers are compared with exact ASL and, for several of them, also compiled. Renames
// are checked against the bytes of the compiled fixture, and the ending against what it leaves in
// a temporary output folder. The tests pass no results on to one another, but they share the
// process-wide log, which is why log checks start from a mark or from a fresh LogLines.
class TestGeneratorFrame : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

private slots:
    // Runs before the tests; a failure here makes Qt Test skip them all, so a machine without iasl
    // gives one clear message instead of many compile errors.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_toolDir.isValid());
        // The variable has to be set before the first test calls a tool. The directory is a
        // member, so it exists as long as the test object and the path stays valid for the whole
        // run.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    // An empty expected text marks a row whose arguments must be refused with an AcpiError.
    void tableHeader_data()
    {
        QTest::addColumn<QString>("tableId");
        QTest::addColumn<QString>("oemRevision");
        QTest::addColumn<int>("compliance");
        QTest::addColumn<QString>("expected");
        QTest::newRow("QVNE") << u"QVNE"_s << u"0x00001000"_s << 2
                              << u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"QVNE\", 0x00001000)"_s;
        QTest::newRow("LED, compliance 1")
            << u"LED"_s << u"0x00000000"_s << 1
            << u"DefinitionBlock (\"\", \"SSDT\", 1, \"TABRI\", \"LED\", 0x00000000)"_s;
        // The revision is copied as written: "0" stays "0" and is not widened to 0x00000000.
        QTest::newRow("revision written 0")
            << u"S3-OFF"_s << u"0"_s << 2
            << u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"S3-OFF\", 0)"_s;
        // Eight characters is the longest id accepted; the row of nine below is the first one over
        // the limit.
        QTest::newRow("eight characters")
            << u"SBUSMCHC"_s << u"0x00001000"_s << 2
            << u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SBUSMCHC\", 0x00001000)"_s;
        // The id fills an 8-byte field of the table header: longer or unprintable ids are refused.
        QTest::newRow("nine characters") << u"CPUPLUGAL"_s << u"0"_s << 2 << QString();
        QTest::newRow("empty") << QString() << u"0"_s << 2 << QString();
        // A quote is a printable character, but it would end the ASL string literal early, so it
        // is refused as well.
        QTest::newRow("quote") << u"A\"B"_s << u"0"_s << 2 << QString();
        // Without a revision the last argument of the DefinitionBlock would be blank.
        QTest::newRow("no revision") << u"QVNE"_s << QString() << 2 << QString();
    }

    void tableHeader()
    {
        QFETCH(QString, tableId);
        QFETCH(QString, oemRevision);
        QFETCH(int, compliance);
        QFETCH(QString, expected);
        // Refusal is tested on its own and the row ends here, as there is no header to compare or
        // compile.
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AcpiError, SSDT::tableHeader(tableId, oemRevision, compliance));
            return;
        }
        QCOMPARE(SSDT::tableHeader(tableId, oemRevision, compliance), expected);
        // Each header makes a table iasl takes as it stands.
        const QString table =
            SSDT::definitionBlock(tableId, oemRevision, u"Name (\\HDRT, One)"_s, compliance);
        // The comparison above proves the text, this one proves that iasl agrees. The body
        // declares one object at the root, so the block is not empty.
        const QString errors = compileErrors(table);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    void definitionBlockIndentsTheBody()
    {
        // The body's own indentation is kept and one level is added to it. Blank lines at its end
        // are dropped, so the closing brace follows directly, and the block ends with a single
        // newline.
        QCOMPARE(
            SSDT::definitionBlock(u"AWAC"_s, u"0x00000000"_s, u"Scope (\\)\n{\n    Name (X, One)\n}\n\n"_s),
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"AWAC\", 0x00000000)\n"
            u"{\n"
            u"    Scope (\\)\n"
            u"    {\n"
            u"        Name (X, One)\n"
            u"    }\n"
            u"}\n"_s);
        // An empty body leaves just the braces, without a blank line between them.
        QCOMPARE(SSDT::aslBlock(u"Scope (\\_SB)"_s, QString()), u"Scope (\\_SB)\n{\n}"_s);
        // The second argument counts levels of four spaces, so 2 gives eight. A line of blanks
        // becomes an empty line and gets no trailing spaces.
        QCOMPARE(SSDT::indented(u"A\n  \nB"_s, 2), u"        A\n\n        B"_s);
    }

    // The helpers run while the rows are built, so an exception from one of them would come from
    // here and not from the row that uses it.
    void gatingForms_data()
    {
        QTest::addColumn<QString>("produced");
        QTest::addColumn<QString>("expected");
        // These parents are spelled in different ways on purpose, unrooted, with "_SB_" or with a
        // padded last segment. The expected texts all use the cleaned path.
        const RenamedObject gpio{u"_SB_.GPI0"_s};
        const RenamedObject awac{u"\\_SB_.AWAC"_s};
        // The two objects marked false are names, so references to them carry no "()". The last
        // member is their External type: an integer for _STA, a buffer for _CRS.
        const RenamedObject rtcName{u"\\_SB.PCI0.LPCB.RTC_"_s, u"XSTA"_s, false, u"IntObj"_s};
        const RenamedObject crsName{u"\\_SB.PCI0.LPCB.HPET"_s, u"XCRS"_s, false, u"BuffObj"_s};

        QTest::newRow("darwinIf")
            << SSDT::darwinIf(u"Return (0x0F)"_s, u"Return (Zero)"_s)
            << u"If (_OSI (\"Darwin\"))\n{\n    Return (0x0F)\n}\nElse\n{\n    Return (Zero)\n}"_s;
        QTest::newRow("darwinIf without Else")
            << SSDT::darwinIf(u"Return (0x0F)"_s) << u"If (_OSI (\"Darwin\"))\n{\n    Return (0x0F)\n}"_s;
        // Made for devices that the added table itself declares: there is no renamed original to
        // fall back on, so other systems get Zero and see the device as absent.
        QTest::newRow("darwinOnlySta") << SSDT::darwinOnlySta()
                                       << u"Method (_STA, 0, NotSerialized)\n"
                                          u"{\n"
                                          u"    If (_OSI (\"Darwin\"))\n"
                                          u"    {\n"
                                          u"        Return (0x0F)\n"
                                          u"    }\n"
                                          u"    Else\n"
                                          u"    {\n"
                                          u"        Return (Zero)\n"
                                          u"    }\n"
                                          u"}"_s;
        // The default gate relies on the rename: other systems get the result of the renamed
        // original, so XSTA has to exist when they evaluate _STA.
        QTest::newRow("override, If/Else") << SSDT::darwinOverride(u"_STA"_s, gpio, u"0x0F"_s)
                                           << u"Method (_STA, 0, NotSerialized)\n"
                                              u"{\n"
                                              u"    If (_OSI (\"Darwin\"))\n"
                                              u"    {\n"
                                              u"        Return (0x0F)\n"
                                              u"    }\n"
                                              u"    Else\n"
                                              u"    {\n"
                                              u"        Return (\\_SB.GPI0.XSTA ())\n"
                                              u"    }\n"
                                              u"}"_s;
        // If the rename was not applied, XCRS does not exist, and the LNot (CondRefOf ()) part
        // sends other systems to the new value instead of a reference that cannot be resolved. The
        // empty argument is the fallback value, which this gate does not use; the last one sets
        // the method's flag.
        QTest::newRow("override, renamed may be missing")
            << SSDT::darwinOverride(u"_CRS"_s, crsName, u"BUFX"_s, SSDT::DarwinGate::orMissing, {},
                                    u"Serialized"_s)
            << u"Method (_CRS, 0, Serialized)\n"
               u"{\n"
               u"    If (LOr (_OSI (\"Darwin\"), LNot (CondRefOf (\\_SB.PCI0.LPCB.HPET.XCRS))))\n"
               u"    {\n"
               u"        Return (BUFX)\n"
               u"    }\n"
               u"    Else\n"
               u"    {\n"
               u"        Return (\\_SB.PCI0.LPCB.HPET.XCRS)\n"
               u"    }\n"
               u"}"_s;
        // ZSTA starts with the default and is overwritten only if XSTA exists. Off macOS the
        // answer is therefore the firmware's own value when the rename is in place, and 0x0F when
        // it is not. The name is declared next to the method, not inside it.
        QTest::newRow("override, fallback name")
            << SSDT::darwinOverride(u"_STA"_s, awac, u"Zero"_s, SSDT::DarwinGate::fallbackName, u"0x0F"_s)
            << u"Name (ZSTA, 0x0F)\n"
               u"Method (_STA, 0, NotSerialized)\n"
               u"{\n"
               u"    If (_OSI (\"Darwin\"))\n"
               u"    {\n"
               u"        Return (Zero)\n"
               u"    }\n"
               u"\n"
               u"    // Default to 0x0F - but return the result of the renamed XSTA if possible\n"
               u"    If (CondRefOf (\\_SB.AWAC.XSTA))\n"
               u"    {\n"
               u"        Store (\\_SB.AWAC.XSTA (), ZSTA)\n"
               u"    }\n"
               u"\n"
               u"    Return (ZSTA)\n"
               u"}"_s;
        QTest::newRow("fallback name of a renamed name")
            << SSDT::darwinOverride(u"_STA"_s, rtcName, u"0x0F"_s, SSDT::DarwinGate::fallbackName, u"Zero"_s)
                   .section(u'\n', 9, 12)
            << u"    If (CondRefOf (\\_SB.PCI0.LPCB.RTC.XSTA))\n"
               u"    {\n"
               u"        Store (\\_SB.PCI0.LPCB.RTC.XSTA, ZSTA)\n"
               u"    }"_s;
        QTest::newRow("External of a renamed method")
            << gpio.external() << u"External (\\_SB.GPI0.XSTA, MethodObj)"_s;
        QTest::newRow("External of a renamed _STA name")
            << rtcName.external() << u"External (\\_SB.PCI0.LPCB.RTC.XSTA, IntObj)"_s;
        QTest::newRow("External of a renamed _CRS name")
            << crsName.external() << u"External (\\_SB.PCI0.LPCB.HPET.XCRS, BuffObj)"_s;
        // Both placeholder values are joined with "|" so that one row checks them. The suffix of a
        // method brings its own leading space; for a name the suffix is empty.
        QTest::newRow("placeholders of a method")
            << gpio.externalType() + u'|' + gpio.callSuffix() << u"MethodObj| ()"_s;
        QTest::newRow("placeholders of a name")
            << rtcName.externalType() + u'|' + rtcName.callSuffix() << u"IntObj|"_s;
        // At the root no dot may follow the backslash: "\ZPTS", not "\.ZPTS".
        QTest::newRow("renamed object at the root")
            << RenamedObject{u"\\"_s, u"ZPTS"_s}.reference() << u"\\ZPTS ()"_s;
    }

    void gatingForms()
    {
        QFETCH(QString, produced);
        QFETCH(QString, expected);
        QCOMPARE(produced, expected);
    }

    // The forms in a real table on firmware: it compiles without "-f", each rename is unique, and
    // acpiexec loads it beside the patched firmware and evaluates every new method.
    void gatingFormsPassTheBar()
    {
        // The fixture is handed over as the DSDT, and writeFormsTable looks its objects up there.
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        generatorCase.call = writeFormsTable;
        generatorCase.bar.expectedTables = {u"SSDT-FRAME.aml"_s};
        // One rename each for EC0, GPI0 and RTC; the FAKE and CAND devices are new and replace
        // nothing.
        generatorCase.bar.expectedPatchCount = 3;
        // The first three paths exercise the three gates, FAKE the Darwin-only _STA. CAND._ADR is
        // asked for below \_SB.PCI0.LPCB, the first of the three candidates, and can be found
        // there only if the conditional scope was entered.
        generatorCase.bar.evaluate = {ecPath, u"\\_SB.GPI0._STA"_s, u"\\_SB.PCI0.LPCB.RTC._STA"_s,
                                      u"\\_SB.PCI0.XHC.FAKE._STA"_s, u"\\_SB.PCI0.LPCB.CAND._ADR"_s};
        QVERIFY_GENERATOR(generatorCase);
    }

    // The rows fix these rules: a path starting at _SB, _SB_ or _PR_ is rooted with one backslash,
    // "_SB_" at the start is shortened, padding is cut from the last segment, and blanks around
    // the path are removed.
    void cleanPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("candidate _SB_") << u"_SB_.PCI0.LPCB"_s << u"\\_SB.PCI0.LPCB"_s;
        QTest::newRow("padded last segment") << u"\\_SB.PCI0.LPCB.EC0_"_s << u"\\_SB.PCI0.LPCB.EC0"_s;
        // Padding inside the path is harmless: ACPI fills short names up to four characters with
        // underscores, so XHC and XHC_ are the same object.
        QTest::newRow("inner padding kept") << u"_SB_.PCI0.XHC_.PMEE"_s << u"\\_SB.PCI0.XHC_.PMEE"_s;
        // The index writes "\_SB_": one backslash, never "\\_SB".
        QTest::newRow("rooted _SB_") << u"\\_SB_.PCI0.LPCB.EC0_"_s << u"\\_SB.PCI0.LPCB.EC0"_s;
        QTest::newRow("doubled backslash") << u"\\\\_SB.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0"_s;
        QTest::newRow("doubled backslash and _SB_") << u"\\\\_SB_.PCI0"_s << u"\\_SB.PCI0"_s;
        QTest::newRow("unrooted _SB") << u"_SB.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0"_s;
        QTest::newRow("clean already") << u"\\_SB.PCI0.GFX0"_s << u"\\_SB.PCI0.GFX0"_s;
        QTest::newRow("blanks around") << u"  \\_SB_.PCI0\n"_s << u"\\_SB.PCI0"_s;
        QTest::newRow("_SB_ alone") << u"_SB_"_s << u"\\_SB"_s;
        QTest::newRow("rooted _SB_ alone") << u"\\_SB_"_s << u"\\_SB"_s;
        // _PR_ gets its root but keeps its underscore; the shortening applies to _SB_ alone.
        QTest::newRow("processor scope") << u"_PR_.CPU0"_s << u"\\_PR_.CPU0"_s;
        QTest::newRow("rooted processor scope") << u"\\_PR_.CPU0"_s << u"\\_PR_.CPU0"_s;
        QTest::newRow("two padding characters") << u"\\_SB.PCI0.EC__"_s << u"\\_SB.PCI0.EC"_s;
        // One underscore has to remain, otherwise the path would end in a dot with no name after
        // it.
        QTest::newRow("segment of padding only") << u"\\_SB.PCI0.____"_s << u"\\_SB.PCI0._"_s;
        // Paths with a parent prefix and relative names depend on the scope they are used in, so
        // they lose their padding but are not rooted.
        QTest::newRow("parent prefix") << u"^^LPCB.EC0_"_s << u"^^LPCB.EC0"_s;
        QTest::newRow("relative name") << u"PCI0.LPCB"_s << u"PCI0.LPCB"_s;
        QTest::newRow("root") << u"\\"_s << u"\\"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void cleanPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(SSDT::cleanPath(path), expected);
        // Cleaning twice must change nothing, since a path may already be clean when it reaches a
        // helper that cleans it again.
        QCOMPARE(SSDT::cleanPath(expected), expected);
    }

    // Whatever form was written, iasl takes the cleaned path (without "-f"), also inside a Scope.
    void cleanPathsCompile()
    {
        const QStringList written{
            u"_SB_.PCI0.LPCB"_s,     u"\\_SB_.PCI0.LPCB.EC0_"_s, u"\\\\_SB.PCI0.GFX0"_s,
            u"\\\\_SB_.PCI0.XHC_"_s, u"_SB.PCI0.PEG0"_s,         u"  \\_SB_.PCI0.RP01 "_s,
            u"_PR_.CPU0"_s,          u"\\_SB.PCI0.____"_s,       u"\\_SB.PCI0.EC__"_s};
        // \_SB.PCI0 is declared separately because the Scope below opens it; the paths under test
        // follow.
        QStringList externals{SSDT::external(u"\\_SB.PCI0"_s, u"DeviceObj"_s)};
        QStringList tests;
        for (const QString &path : written) {
            const QString clean = SSDT::cleanPath(path);
            // The CPU path is declared as a processor, the others as devices. The choice looks at
            // the written form, which contains "_PR_" just as the cleaned one does.
            externals << SSDT::external(clean, path.contains(u"_PR_"_s) ? u"ProcessorObj"_s : u"DeviceObj"_s);
            // CondRefOf names the path without needing the object to exist. The table is compiled
            // and not loaded, so this checks the syntax of the paths and nothing about firmware.
            tests << SSDT::aslBlock(u"If (CondRefOf ("_s + clean + u"))"_s, u"Debug = One"_s);
        }
        const QString table = SSDT::definitionBlock(
            u"PATHS"_s, u"0"_s,
            externals.join(u'\n') + u"\n\n"_s +
                SSDT::aslBlock(u"Scope (\\_SB.PCI0)"_s,
                               SSDT::aslBlock(u"Method (TEST, 0, NotSerialized)"_s, tests.join(u'\n'))));
        const QString errors = compileErrors(table);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    void fixedCandidatePaths()
    {
        // The External lines keep the spelling they were given, while the tests and scopes use the
        // cleaned path. Each candidate has an If of its own rather than an Else chain, so the
        // addition goes into each scope that exists.
        QCOMPARE(SSDT::candidateScopes({u"_SB_.PCI0.LPCB"_s, u"_SB_.PC00.LPC0"_s}, u"Name (NEWN, One)"_s),
                 u"External (_SB_.PCI0.LPCB, DeviceObj)\n"
                 u"External (_SB_.PC00.LPC0, DeviceObj)\n"
                 u"\n"
                 u"If (CondRefOf (\\_SB.PCI0.LPCB))\n"
                 u"{\n"
                 u"    Scope (\\_SB.PCI0.LPCB)\n"
                 u"    {\n"
                 u"        Name (NEWN, One)\n"
                 u"    }\n"
                 u"}\n"
                 u"\n"
                 u"If (CondRefOf (\\_SB.PC00.LPC0))\n"
                 u"{\n"
                 u"    Scope (\\_SB.PC00.LPC0)\n"
                 u"    {\n"
                 u"        Name (NEWN, One)\n"
                 u"    }\n"
                 u"}"_s);
        // The addition may depend on the candidate it extends.
        const QString perCandidate = SSDT::candidateScopes(
            {u"_SB_.PCI0.EC0_"_s}, [](const QString &clean) { return u"// "_s + clean; });
        // The callback gets the cleaned path, here \_SB.PCI0.EC0 for "_SB_.PCI0.EC0_". Its text is
        // indented by eight spaces, one level for the If and one for the Scope.
        QVERIFY2(perCandidate.endsWith(u"        // \\_SB.PCI0.EC0\n    }\n}"_s), qPrintable(perCandidate));
        // A candidate that has the object already is skipped; the table compiles although it
        // declares the object it tests for further down.
        const QString guarded = SSDT::candidateScopes(
            {u"_SB_.PCI0.LPCB"_s}, SSDT::aslBlock(u"Device (DMAC)"_s, u"Name (_UID, One)"_s), u"DMAC"_s);
        // The guarded object needs an External of its own, because the condition refers to it
        // before the Device that declares it. The LNot keeps the table from declaring DMAC a
        // second time where the firmware has one.
        QVERIFY2(guarded.startsWith(
                     u"External (_SB_.PCI0.LPCB, DeviceObj)\n"
                     u"External (_SB_.PCI0.LPCB.DMAC, DeviceObj)\n\n"
                     u"If (LAnd (CondRefOf (\\_SB.PCI0.LPCB), LNot (CondRefOf (\\_SB.PCI0.LPCB.DMAC))))\n"_s),
                 qPrintable(guarded));
        const QString errors = compileErrors(SSDT::definitionBlock(u"GUARDED"_s, u"0"_s, guarded));
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    // The values are a list and not a map because their order matters: the keys are applied one
    // after the other, each to the whole text as the earlier ones left it.
    void fillTemplate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every occurrence")
            << u"External ([[DevPath]], DeviceObj)\nScope ([[DevPath]]) { Name (X, [[value]]) }"_s
            << Values{{u"DevPath"_s, u"\\_SB.PCI0"_s}, {u"value"_s, u"One"_s}}
            << u"External (\\_SB.PCI0, DeviceObj)\nScope (\\_SB.PCI0) { Name (X, One) }"_s;
        // A null value removes the placeholder, which is how a reference to a name ends up without
        // the "()" of a method call.
        QTest::newRow("null value leaves nothing")
            << u"Return (\\_SB.GPI0.XSTA[[called]])"_s << Values{{u"called"_s, QString()}}
            << u"Return (\\_SB.GPI0.XSTA)"_s;
        // The first key turns the text into "[[b]] [[b]]", and the second then fills both places,
        // the inserted one included.
        QTest::newRow("one key after the other")
            << u"[[a]] [[b]]"_s << Values{{u"a"_s, u"[[b]]"_s}, {u"b"_s, u"x"_s}} << u"x x"_s;
        // Here b comes first and gives "[[a]] [[a]]", which the pass for a turns into "y y".
        QTest::newRow("an earlier key stays filled once")
            << u"[[b]] [[a]]"_s << Values{{u"b"_s, u"[[a]]"_s}, {u"a"_s, u"y"_s}} << u"y y"_s;
        // The pass for b finds nothing, then a inserts "[[b]]". There is no second round, so that
        // text stays.
        QTest::newRow("a later key's text is not filled again")
            << u"[[a]]"_s << Values{{u"b"_s, u"z"_s}, {u"a"_s, u"[[b]]"_s}} << u"[[b]]"_s;
        // An unknown placeholder is no error; it remains visible in the generated source.
        QTest::newRow("unknown placeholder stays") << u"[[name]]"_s << Values{} << u"[[name]]"_s;
    }

    void fillTemplate()
    {
        QFETCH(QString, text);
        QFETCH(Values, values);
        QFETCH(QString, expected);
        QCOMPARE(SSDT::fillTemplate(text, values), expected);
    }

    void renameTexts()
    {
        // Each character becomes its ASCII code in two hex digits: "_" is 5F, "S" 53, "T" 54 and
        // "A" 41.
        QCOMPARE(SSDT::nameHex(u"_STA"_s), u"5F535441"_s);
        QCOMPARE(SSDT::nameHex(u"XSTA"_s), u"58535441"_s);
        QCOMPARE(SSDT::nameHex(u"_CRS"_s), u"5F435253"_s);
        QCOMPARE(SSDT::nameHex(u"XCRS"_s), u"58435253"_s);
        // The table is given by its bare name and ".aml" is added. requiresRename, in contrast,
        // brings its own " - " because it is appended to a finished comment.
        QCOMPARE(SSDT::renameComment(u"_LID"_s, u"XLID"_s, u"SSDT-LID"_s),
                 u"_LID to XLID rename - requires SSDT-LID.aml"_s);
        QCOMPARE(u"Enable GPI0 device for I2C TouchPads"_s + SSDT::requiresRename(u"_STA"_s, u"XSTA"_s),
                 u"Enable GPI0 device for I2C TouchPads - requires _STA to XSTA rename"_s);
    }

    // The last byte of each pattern is the AML method flags: argument count in bits 0 to 2,
    // Serialized in bit 3, sync level in bits 4 to 7. One argument gives 01, Serialized 09, and
    // sync level 4 on top of that 49 (0x40 + 0x08 + 0x01). Including it ties the match to a
    // declaration, not just to the four characters of the name.
    void renameMethodPatch_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<int>("syncLevel");
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replace");
        QTest::newRow("NotSerialized")
            << u"NotSerialized"_s << 0 << u"_PTS"_s << u"ZPTS"_s << u"5F50545301"_s << u"5A50545301"_s;
        QTest::newRow("Serialized") << u"Serialized"_s << 0 << u"_PTS"_s << u"ZPTS"_s << u"5F50545309"_s
                                    << u"5A50545309"_s;
        QTest::newRow("Serialized with sync level 4")
            << u"Serialized"_s << 4 << u"_WAK"_s << u"ZWAK"_s << u"5F57414B49"_s << u"5A57414B49"_s;
        // The hex digits are upper case, but the name's own letters are kept: "p" and "t" stay 70
        // and 74 and do not become 50 and 54.
        QTest::newRow("lower-case name, upper-case hex")
            << u"NotSerialized"_s << 0 << u"_ptS"_s << u"ZPTS"_s << u"5F70745301"_s << u"5A50545301"_s;
    }

    void renameMethodPatch()
    {
        QFETCH(QString, flag);
        QFETCH(int, syncLevel);
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(QString, find);
        QFETCH(QString, replace);
        const QString comment = oldName + u" to "_s + newName + u" rename - requires SSDT-SleepHook.aml"_s;
        const PatchSpec patch = TestInternals::renameMethodPatch(comment, flag, oldName, newName, syncLevel);
        QCOMPARE(patch.comment, comment);
        QCOMPARE(patch.find, find);
        QCOMPARE(patch.replace, replace);
        // A method rename is not tied to a table, unlike the result of uniqueRename, which carries
        // the record it was given.
        QVERIFY(!patch.table);
    }

    void methodFlag()
    {
        // An empty list falls back to NotSerialized, so a lookup that found nothing still gives a
        // usable flag. With several methods the first one decides and the rest are ignored, as the
        // two orders below show.
        QCOMPARE(TestInternals::methodFlag({}), u"NotSerialized"_s);
        MethodInfo serialized;
        serialized.flags = u"Serialized"_s;
        MethodInfo plain;
        plain.flags = u"NotSerialized"_s;
        QCOMPARE(TestInternals::methodFlag({serialized, plain}), u"Serialized"_s);
        QCOMPARE(TestInternals::methodFlag({plain, serialized}), u"NotSerialized"_s);
    }

    // On firmware, the method rename built from the method's own declaration matches that
    // declaration once, also for a Serialized method with a sync level (flags byte 0x49, not 0x09).
    void renameMethodPatchMatchesTheDeclarationOnce()
    {
        // The expected bytes come from a real compile, so the test notices if the flags byte built
        // for the patch differs from the one iasl writes.
        const IaslTable table = IaslFixture::compileFile(fixture());
        QVERIFY2(table.ok(), qPrintable(table.error));
        SSDT ssdt;
        QVERIFY(IaslFixture::storeIn(*ssdt.dsdt, table));
        for (const auto &[oldName, newName] :
             {std::pair{u"_PTS"_s, u"ZPTS"_s}, std::pair{u"_WAK"_s, u"ZWAK"_s}}) {
            const QList<MethodInfo> methods = ssdt.dsdt->getMethodInfo(oldName);
            // Checked before first() is used below, which needs a list that is not empty.
            QCOMPARE(methods.size(), 1);
            const PatchSpec patch = TestInternals::renameMethodPatch(u"rename"_s, TestInternals::methodFlag(methods), oldName,
                                                             newName, methods.first().syncLevel);
            // The patch holds hex text and the table raw bytes, so the pattern is decoded before
            // it is counted.
            QCOMPARE(occurrences(table.raw, QByteArray::fromHex(patch.find.toLatin1())), 1);
        }
        // Shows that the sync level matters for this fixture: a pattern built without it would end
        // in 09 and match nothing.
        QCOMPARE(occurrences(table.raw, QByteArray::fromHex("5F57414B09")), 0);
    }

    void uniqueRenameMatchesOnce()
    {
        const IaslTable table = IaslFixture::compileFile(fixture());
        QVERIFY2(table.ok(), qPrintable(table.error));
        SSDT ssdt;
        const AcpiTableRecordPtr record = IaslFixture::storeIn(*ssdt.dsdt, table);
        QVERIFY(record);
        // The bare name occurs three times, so four bytes alone cannot address one object, and
        // each find pattern has to take in bytes around its _STA.
        QCOMPARE(occurrences(table.raw, "_STA"), 3);
        for (const QString &name : {u"EC0._STA"_s, u"GPI0._STA"_s, u"RTC._STA"_s}) {
            // With an empty type the lookup finds methods and names alike, which lets the RTC name
            // share the loop with the two methods.
            QList<NamespaceEntry> entries = ssdt.dsdt->getPathOfType(name, QString());
            QCOMPARE(entries.size(), 1);
            const PatchSpec patch =
                ssdt.uniqueRename(u"c"_s, u"_STA"_s, u"XSTA"_s, entries.first().lineIndex, record);
            // Three properties make the rename usable: it matches once, it still contains the
            // name, and its replacement differs in the name's bytes alone. The bytes taken in from
            // the surroundings are written back unchanged.
            const QByteArray find = QByteArray::fromHex(patch.find.toLatin1());
            QCOMPARE(occurrences(table.raw, find), 1);
            QVERIFY(find.contains("_STA"));
            QCOMPARE(patch.replace, QString(patch.find).replace(u"5F535441"_s, u"58535441"_s));
            QCOMPARE(patch.table, record);
        }
        // Past the last hex run nothing can be widened: the search's failure passes on.
        QVERIFY_THROWS_EXCEPTION(AcpiError, ssdt.uniqueRename(u"c"_s, u"_STA"_s, u"XSTA"_s,
                                                               int(record->lines().size()) - 1, record));
    }

    void walkTablesInNaturalOrder()
    {
        const IaslTable dsdt = IaslFixture::compileFile(fixture());
        const IaslTable ssdt10 = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"T10\", 0) { Name (\\TTEN, One) }"_s,
            u"SSDT-10"_s);
        const IaslTable ssdt2 = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"T2\", 0) { Name (\\TTWO, One) }"_s,
            u"SSDT-2"_s);
        // All three compiles are checked together and their messages joined, so whichever failed
        // is named.
        QVERIFY2(dsdt.ok() && ssdt10.ok() && ssdt2.ok(), qPrintable(dsdt.error + ssdt10.error + ssdt2.error));
        // The order wanted is DSDT, SSDT-2, SSDT-10. Sorting by plain characters would put SSDT-10
        // before SSDT-2, since "1" comes before "2".
        SSDT engine;
        // Stored out of order: the walk orders them itself, the DSDT first.
        QVERIFY(IaslFixture::storeIn(*engine.dsdt, ssdt10));
        QVERIFY(IaslFixture::storeIn(*engine.dsdt, ssdt2));
        QVERIFY(IaslFixture::storeIn(*engine.dsdt, dsdt));

        qsizetype mark = logMark();
        QStringList visited;
        // The walk ends at the first table for which the callback returns true and hands that
        // table back. SSDT-10 is therefore missing from the visited list.
        const AcpiTableRecordPtr hit = TestInternals::walkTables(engine, [&](const AcpiTableRecordPtr &table) {
            visited << table->assembledName;
            return table->table.contains(u"TTWO"_s);
        });
        QVERIFY(hit);
        QCOMPARE(hit->assembledName, u"SSDT-2.aml"_s);
        QCOMPARE(visited, (QStringList{u"DSDT.aml"_s, u"SSDT-2.aml"_s}));
        // One progress line per visited table, in the same order; the table after the hit is not
        // announced.
        QCOMPARE(messagesSince(mark), (QStringList{u"正在检查 DSDT.aml…"_s, u"正在检查 SSDT-2.aml…"_s}));

        // A new mark leaves out the two lines of the first walk.
        mark = logMark();
        // When no table matches, the result is null, and all three tables have been looked at.
        QVERIFY(!TestInternals::walkTables(engine, [](const AcpiTableRecordPtr &) { return false; }));
        QCOMPARE(messagesSince(mark).size(), 3);
        QCOMPARE(messagesSince(mark).last(), u"正在检查 SSDT-10.aml…"_s);
    }

    void dispatchByThePrebuiltFlag()
    {
        // Both callbacks write to the same string, so the comparison shows which of them ran last.
        QString ran;
        SSDT engine;
        TestInternals::dispatch(engine, 
            true, [&] { ran = u"custom"_s; }, [&] { ran = u"prebuilt"_s; });
        QCOMPARE(ran, u"prebuilt"_s);
        TestInternals::dispatch(engine, 
            false, [&] { ran = u"custom"_s; }, [&] { ran = u"prebuilt"_s; });
        QCOMPARE(ran, u"custom"_s);
    }

    // A generator's own progress line wins over both standard texts, also when the table is marked
    // as prebuilt.
    void endingProgressLine_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("expected");
        QTest::newRow("custom") << false << QString() << u"正在创建 SSDT-LINE.dsl..."_s;
        QTest::newRow("prebuilt") << true << QString() << u"正在创建预编译 SSDT-LINE.dsl..."_s;
        QTest::newRow("the generator's own")
            << true << u"正在生成 SSDT-LINE..."_s << u"正在生成 SSDT-LINE..."_s;
    }

    void endingProgressLine()
    {
        QFETCH(bool, prebuilt);
        QFETCH(QString, own);
        QFETCH(QString, expected);
        // Declared before the engine so that it outlives it; the output folder has to exist as
        // long as something may write to it.
        QTemporaryDir out;
        AcpiConfig config;
        config.outputDirectory = out.path();
        SSDT ssdt(config);
        GeneratedTable table = smallTable(u"SSDT-LINE"_s, {});
        table.prebuilt = prebuilt;
        table.progressLine = own;
        // The mark is set right before the ending, and the progress line has to be the first
        // message after it. value(0) gives an empty string if nothing was logged, which fails the
        // comparison instead of crashing.
        const qsizetype mark = logMark();
        QVERIFY(ssdt.finishTable(table));
        QCOMPARE(messagesSince(mark).value(0), expected);
        QVERIFY(QFile::exists(QDir(out.path()).filePath(u"Results/SSDT-LINE.aml"_s)));
    }

    // A table that registers again (other options, other actions in between) leaves the snippets
    // as if it had run once with its latest options, also with replace off and with patches whose
    // comment does not name the table; what another table registered stays.
    void endingRegistersAsIfRunOnce()
    {
        QTemporaryDir out;
        AcpiConfig config;
        config.outputDirectory = out.path();
        SSDT ssdt(config);
        // The two IRQ comments do not name a table, so the ending cannot tell from the text that
        // they belong to SSDT-RERUN.
        const PatchSpec irqOld = patch(u"IRQ 0 patch"_s, u"22010079"_s, u"22000079"_s);
        const PatchSpec irqNew = patch(u"IRQ 8 patch"_s, u"22000179"_s, u"22000079"_s);
        // Registered by two tables. Its comment names SSDT-OTHER, although SSDT-RERUN asks for it
        // first.
        const PatchSpec shared =
            patch(u"_PTS to ZPTS rename - requires SSDT-OTHER.aml"_s, u"5F50545301"_s, u"5A50545301"_s);

        // The third call drops both patches of the first run: irqOld has to go, as no other table
        // needs it, while shared has to stay for SSDT-OTHER.
        QVERIFY(ssdt.finishTable(smallTable(u"SSDT-RERUN"_s, {irqOld, shared})));
        QVERIFY(ssdt.finishTable(smallTable(u"SSDT-OTHER"_s, {shared})));
        QVERIFY(ssdt.finishTable(smallTable(u"SSDT-RERUN"_s, {irqNew})));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(QDir(out.path()).filePath(u"Results"_s), &snippets, &error),
                 qPrintable(error));
        // Registering again keeps the table's place, so SSDT-RERUN is still first and is listed
        // once.
        QCOMPARE(snippets.openCoreAdds, (QStringList{u"SSDT-RERUN.aml"_s, u"SSDT-OTHER.aml"_s}));
        QCOMPARE(snippets.cloverOrder, (QStringList{u"SSDT-RERUN.aml"_s, u"SSDT-OTHER.aml"_s}));
        // The shared rename kept its entry from the first run and irqNew was added after it.
        // OpenCore and Clover have to end up with the same patches.
        QCOMPARE(snippets.openCorePatches, (QStringList{shared.comment, irqNew.comment}));
        QCOMPARE(snippets.cloverPatches, (QStringList{shared.comment, irqNew.comment}));
    }

    // When each timing registers, and that a table which did not compile changes nothing,
    // whatever its timing: neither this run's entries nor its table reach the folder, and an
    // earlier build stays with its entries, byte for byte. A rename another table needs stays.
    void endingTiming_data()
    {
        // The timing travels through the data table as an int and is cast back in the test.
        QTest::addColumn<int>("timing");
        QTest::addColumn<bool>("compiles");
        QTest::addColumn<bool>("builtBefore");
        const QList<std::pair<const char *, SnippetTiming>> timings{
            {"after write", SnippetTiming::afterWrite},
            {"before write", SnippetTiming::beforeWrite},
            {"when compiled", SnippetTiming::whenCompiled}};
        // Three timings, two compile results and two starting states give 12 rows, with names such
        // as "after write, failed, built before".
        for (const auto &[name, timing] : timings) {
            for (const bool compiles : {true, false}) {
                for (const bool builtBefore : {false, true}) {
                    const QByteArray row = QByteArray(name) + (compiles ? ", compiled" : ", failed") +
                                           (builtBefore ? ", built before" : "");
                    QTest::newRow(row.constData()) << int(timing) << compiles << builtBefore;
                }
            }
        }
    }

    void endingTiming()
    {
        QFETCH(int, timing);
        QFETCH(bool, compiles);
        QFETCH(bool, builtBefore);
        QTemporaryDir out;
        AcpiConfig config;
        config.outputDirectory = out.path();
        SSDT ssdt(config);
        // One patch names its table in the comment, the other does not and is shared with
        // SSDT-KEEP. That covers both ways in which an entry could be wrongly added or removed.
        const PatchSpec own = patch(u"TIME rename - requires SSDT-TIME.aml"_s, u"54494D45"_s, u"54494D46"_s);
        const PatchSpec shared = patch(u"KEEP rename"_s, u"4B454550"_s, u"4B454551"_s);
        // Built first so that the folder and its snippets hold something another table owns before
        // the call under test.
        QVERIFY(ssdt.finishTable(smallTable(u"SSDT-KEEP"_s, {shared})));
        if (builtBefore)
            QVERIFY(ssdt.finishTable(smallTable(u"SSDT-TIME"_s, {own, shared})));
        const QString results = QDir(out.path()).filePath(u"Results"_s);
        // Taken after the preparing builds and before the call under test, so a difference later
        // on can come only from that call.
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(results);

        GeneratedTable table = smallTable(u"SSDT-TIME"_s, {own, shared});
        // The unfinished Name makes iasl reject the source. Name and patches stay as they are, so
        // the failing row differs from the compiling one in its source alone.
        if (!compiles)
            table.source =
                u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"TIME\", 0)\n{\n    Name (\n}\n"_s;
        table.timing = static_cast<SnippetTiming>(timing);
        const LogLines lines;
        // The return value reports whether the table was built, for each timing.
        QCOMPARE(ssdt.finishTable(table), compiles);

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(results, &snippets, &error), qPrintable(error));
        // The table is expected in the folder if this run compiled or an earlier one did. Only the
        // rows that fail without an earlier build end up with SSDT-KEEP alone.
        const bool registered = compiles || builtBefore;
        const QStringList tables = registered ? QStringList{u"SSDT-KEEP.aml"_s, u"SSDT-TIME.aml"_s}
                                              : QStringList{u"SSDT-KEEP.aml"_s};
        // The shared rename comes first because SSDT-KEEP registered it. SSDT-TIME asks for it as
        // well, but it must not be listed twice.
        const QStringList patches =
            registered ? QStringList{shared.comment, own.comment} : QStringList{shared.comment};
        QCOMPARE(snippets.openCoreAdds, tables);
        QCOMPARE(snippets.cloverOrder, tables);
        QCOMPARE(snippets.openCorePatches, patches);
        QCOMPARE(snippets.cloverPatches, patches);
        QCOMPARE(QFileInfo::exists(QDir(results).filePath(u"SSDT-TIME.aml"_s)), registered);
        // A run that compiled may rewrite files, so the comparison with the snapshot applies to
        // the failing rows alone.
        if (compiles)
            return;
        // Not made: the folder as it was, and one line that says so.
        const QMap<QString, QByteArray> after = TestFiles::treeSnapshot(results);
        // The snapshots map file names to contents, so an added, removed or altered file shows up,
        // and treeChanges supplies the text for the failure.
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        // The wording depends on whether an earlier build is still there, and exactly one such
        // warning is expected.
        QCOMPARE(lines.count(u"WARNING"_s,
                             builtBefore
                                 ? u"=> SSDT-TIME.aml 未生成, 之前生成的 SSDT-TIME.aml 及其补丁条目保持不变"_s
                                 : u"=> SSDT-TIME.aml 未生成, 输出文件夹中的文件保持不变"_s),
                 1);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The class is declared in this
// source file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestGeneratorFrame)
#include "tst_generatorframe.moc"
