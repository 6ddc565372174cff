#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/AmlHex.h"
#include "acpi/DSDT.h"
#include "acpi/NamespaceIndex.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// "path kind" for every entry, in index order.
QStringList describe(const QList<NamespaceEntry> &entries)
{
    QStringList result;
    // Order and repeats are kept, so comparing the result also checks sorting and the number of
    // entries. The line index and the conditional mark are left out, and tests that care about
    // them look at the entries themselves.
    for (const NamespaceEntry &entry : entries)
        result.append(entry.path + u' ' + entry.kind);
    return result;
}

QStringList pathsOf(const QStringList &lines)
{
    return describe(NamespaceIndex::getPaths(lines));
}

// Returns a pointer into the caller's list, valid only while that list lives unchanged, so don't
// pass a temporary. A path can occur twice, for instance in an If and its Else; the first entry is
// then returned. An unknown path gives nullptr.
const NamespaceEntry *findEntry(const QList<NamespaceEntry> &entries, const QString &path)
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const NamespaceEntry &entry) { return entry.path == path; });
    return it == entries.end() ? nullptr : &*it;
}

// Machines of the corpus with the EC and battery devices their README lists (full paths).
struct CorpusDevices {
    // Serves three times: as the name of the test row, as the value of the machine column and as
    // the corpus folder the DSDT is read from.
    const char *machine;
    QStringList ecs;
    QStringList batteries;
};

// The lists are complete, not samples: corpusDsdts compares them for equality, so a device missing
// here fails as surely as one missing from the index. Empty lists state that the machine has no
// such device. Their order is free because both sides are sorted before the comparison.
QList<CorpusDevices> corpusDevices()
{
    return {
        {"thinkpad-x230-ivybridge",
         {u"\\_SB.PCI0.LPC.EC"_s},
         {u"\\_SB.PCI0.LPC.EC.BAT0"_s, u"\\_SB.PCI0.LPC.EC.BAT1"_s}},
        {"apple-macbookpro11-1-haswell", {u"\\_SB.PCI0.LPCB.EC"_s}, {u"\\_SB.BAT0"_s}},
        {"dell-xps13-9350-skylake",
         {u"\\_SB.PCI0.LPCB.ECDV"_s, u"\\_SB.PCI0.LPCB.H_EC"_s},
         {u"\\_SB.BAT0"_s, u"\\_SB.BAT1"_s}},
        {"thinkpad-t480-kabylaker",
         {u"\\_SB.PCI0.LPCB.EC"_s},
         {u"\\_SB.PCI0.LPCB.EC.BAT0"_s, u"\\_SB.PCI0.LPCB.EC.BAT1"_s}},
        {"acer-nitro-an515-54-coffeelake", {u"\\_SB.PCI0.LPCB.EC0"_s}, {u"\\_SB.PCI0.LPCB.BAT1"_s}},
        {"asus-x509ja-icelake",
         {u"\\_SB.PCI0.LPCB.EC0"_s, u"\\_SB.PCI0.LPCB.H_EC"_s},
         {u"\\_SB.PCI0.LPCB.EC0.BAT0"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT0"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT1"_s,
          u"\\_SB.PCI0.LPCB.H_EC.BAT2"_s}},
        {"asus-k3502za-alderlake",
         {u"\\_SB.PC00.LPCB.EC0"_s, u"\\_SB.PC00.LPCB.H_EC"_s},
         {u"\\_SB.PC00.BAT0"_s, u"\\_SB.PC00.LPCB.BAT0"_s, u"\\_SB.PC00.LPCB.H_EC.BAT0"_s,
          u"\\_SB.PC00.LPCB.H_EC.BAT1"_s, u"\\_SB.PC00.LPCB.H_EC.BAT2"_s}},
        {"thinkpad-e495-ryzen-picasso", {u"\\_SB.PCI0.LPC0.EC0"_s}, {u"\\_SB.PCI0.LPC0.EC0.BAT0"_s}},
        {"hp-elitebook855g7-ryzen-renoir", {u"\\_SB.PCI0.LPCB.EC0"_s}, {u"\\_SB.BAT0"_s, u"\\_SB.BAT1"_s}},
        {"gigabyte-z390-ud-desktop",
         {u"\\_SB.PCI0.LPCB.H_EC"_s},
         {u"\\_SB.PCI0.LPCB.H_EC.BAT0"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT1"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT2"_s}},
        {"asrock-b450m-pro4-ryzen-desktop", {}, {}},
        {"intel-nuc7i5bnh-minipc",
         {u"\\_SB.PCI0.LPCB.H_EC"_s},
         {u"\\_SB.PCI0.LPCB.H_EC.BAT0"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT1"_s, u"\\_SB.PCI0.LPCB.H_EC.BAT2"_s}},
        // The second set.
        {"hewlett-packard-envy-laptop-13-aq0xxx",
         {u"\\_SB.PCI0.LPCB.EC0"_s},
         {u"\\_SB.PCI0.LPCB.EC0.BAT0"_s}},
        // Every name of this firmware is a code (C002...), its batteries at the root of \_SB.
        {"hewlett-packard-mini-5101", {u"\\_SB.C002.C003.C005"_s}, {u"\\_SB.C1CA"_s, u"\\_SB.C1CB"_s}},
        {"lenovo-13w-yoga-82s1", {u"\\_SB.PCI0.LPC0.EC0"_s}, {u"\\_SB.PCI0.LPC0.EC0.BAT0"_s}},
        {"mechrevo-wujie14xa", {u"\\_SB.PCI0.SBRG.EC0"_s}, {u"\\_SB.BAT0"_s}},
        {"notebook-p15sm-a-sm1-a", {u"\\_SB.PCI0.LPCB.EC"_s}, {u"\\_SB.BAT0"_s}},
    };
}

// The devices of a listing whose _HID (a Name in the device) holds `hid`.
QStringList devicesWithHid(const AcpiTableRecord &record, const QString &hid)
{
    QStringList devices;
    // Only a _HID declared as a Name counts, and only its declaring line is searched, so an id
    // given by a Method is not found. Chopping five characters removes "._HID":
    // \_SB.PCI0.LPCB.EC0._HID becomes \_SB.PCI0.LPCB.EC0. A device with two matching _HID entries
    // is listed twice, which the caller has to clear up.
    for (const NamespaceEntry &entry : record.paths) {
        if (entry.kind == u"Name" && entry.path.endsWith(u"._HID") &&
            record.lines().at(entry.lineIndex).contains(hid))
            devices.append(entry.path.chopped(5));
    }
    return devices;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows. No test leaves state in the object, so each can be run alone.
class TestNamespaceIndex : public QObject {
    Q_OBJECT
private slots:
    // The worked example of a firmware listing, line by line as the index sees it.
    void workedExample()
    {
        // The listing stops inside an open block on purpose of the last line's check: EC0 must be
        // indexed from its declaring line alone, with no closing brace to wait for.
        const QStringList lines = {
            u"DefinitionBlock (\"\", \"DSDT\", 2, \"X\", \"Y\", 0)"_s,
            u"{"_s,
            u"    Scope (_SB)"_s,
            u"    {"_s,
            u"        Device (PCI0)"_s,
            u"        {"_s,
            u"            Name (_HID, EisaId (\"PNP0A08\"))  // _HID: Hardware ID"_s,
            u"            Method (_STA, 0, NotSerialized)"_s,
            u"            {"_s,
            u"                Return (0x0F)"_s,
            u"            }"_s,
            u"            Device (LPCB)"_s,
            u"            {"_s,
            u"                Name (_ADR, 0x001F0000)"_s,
            u"            }"_s,
            u"        }"_s,
            u"    }"_s,
            u"    Scope (_SB.PCI0.LPCB)"_s,
            u"    {"_s,
            u"        Device (EC0)"_s,
        };
        const QList<NamespaceEntry> entries = NamespaceIndex::getPaths(lines);
        const QList<NamespaceEntry> expected = {
            {u"\\_SB.PCI0"_s, 4, u"Device"_s},           {u"\\_SB.PCI0.LPCB"_s, 11, u"Device"_s},
            {u"\\_SB.PCI0.LPCB.EC0"_s, 19, u"Device"_s}, {u"\\_SB.PCI0.LPCB._ADR"_s, 13, u"Name"_s},
            {u"\\_SB.PCI0._HID"_s, 6, u"Name"_s},        {u"\\_SB.PCI0._STA"_s, 7, u"Method"_s},
        };
        QCOMPARE(entries, expected);
    }

    // Rules of path building on short listings; each row is the lines and the entries expected.
    void pathRules_data()
    {
        // Column names and types have to match the QFETCH calls in pathRules. Most listings start
        // with a bare brace that stands for the definition block, and the expected entries are
        // written in sorted order.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("expected");
        // The outermost brace has no declaration before it and adds no segment, so the path is the
        // root backslash and the name.
        QTest::newRow("object in the definition block")
            << QStringList{u"{"_s, u"    Device (FOO)"_s} << QStringList{u"\\FOO Device"_s};
        // The root scope must not add an empty segment or a second backslash in front of FOO.
        QTest::newRow("Scope (\\) is dropped")
            << QStringList{u"{"_s, u"Scope (\\)"_s, u"{"_s, u"Device (FOO)"_s}
            << QStringList{u"\\FOO Device"_s};
        QTest::newRow("scope with backslash path")
            << QStringList{u"{"_s, u"Scope (\\_SB.PCI0)"_s, u"{"_s, u"Device (X)"_s}
            << QStringList{u"\\_SB.PCI0.X Device"_s};
        // Paths are compared as text, so \_SB_.PCI0 and \_SB.PCI0 are different keys; a lookup has
        // to use the spelling of the listing.
        QTest::newRow("spelling _SB_ kept")
            << QStringList{u"{"_s, u"Scope (_SB_.PCI0)"_s, u"{"_s, u"Device (X)"_s}
            << QStringList{u"\\_SB_.PCI0.X Device"_s};
        QTest::newRow("_GPE is no root marker")
            << QStringList{u"{"_s, u"Scope (_GPE)"_s, u"{"_s, u"Method (_L6F, 0, NotSerialized)"_s}
            << QStringList{u"\\_GPE._L6F Method"_s};
        // What stands outside the _SB scope is discarded: the inner device is \_SB.IN and not
        // \OUT._SB.IN.
        QTest::newRow("innermost root marker starts the path")
            << QStringList{u"{"_s, u"Device (OUT)"_s, u"{"_s, u"Scope (_SB)"_s, u"{"_s, u"Device (IN)"_s}
            << QStringList{u"\\OUT Device"_s, u"\\_SB.IN Device"_s};
        // The brace stands on the line of FOO itself, so BAR lands directly in DEV as \DEV.BAR.
        // With the brace on a line of its own, as in the While row of conditionalDeclarations, the
        // method's name is part of the path.
        QTest::newRow("block opened on the declaring line loses its segment")
            << QStringList{u"{"_s, u"Device (DEV)"_s, u"{"_s, u"Method (FOO, 0) {"_s, u"Name (BAR, 1)"_s,
                           u"}"_s}
            << QStringList{u"\\DEV Device"_s, u"\\DEV.BAR Name"_s, u"\\DEV.FOO Method"_s};
        // A Name opens no block, so its segment has to go when the next declaration comes;
        // otherwise BBB would become \AAA.BBB.
        QTest::newRow("siblings pop each other")
            << QStringList{u"{"_s, u"Name (AAA, 1)"_s, u"Name (BBB, 2)"_s}
            << QStringList{u"\\AAA Name"_s, u"\\BBB Name"_s};
        // A caret takes away what one declaration added, however many segments that was. Inside
        // EC0 the first caret removes EC0 and the second the whole of _SB.PCI0.LPCB, which leaves
        // \PEG0.PEGP.
        QTest::newRow("carets remove whole elements")
            << QStringList{u"{"_s, u"Scope (_SB.PCI0.LPCB)"_s, u"{"_s, u"Device (EC0)"_s,
                           u"{"_s, u"Scope (^^PEG0)"_s,        u"{"_s, u"Device (PEGP)"_s}
            << QStringList{u"\\PEG0.PEGP Device"_s, u"\\_SB.PCI0.LPCB.EC0 Device"_s};
        // In both lines the colon is inside a string, and still neither gives an entry. The next
        // row is the counterpart: there the only colon is in the trailing comment, and the object
        // is kept.
        QTest::newRow("colon before a comment hides the object")
            << QStringList{u"{"_s, u"Name (URL, \"http://example\")"_s, u"Name (OTM, \"12:30\")"_s}
            << QStringList{};
        QTest::newRow("colon inside a comment is cut away first")
            << QStringList{u"{"_s, u"Name (_HID, 0x01)  // _HID: Hardware ID"_s}
            << QStringList{u"\\_HID Name"_s};
        // Entries are not merged by path, so a path is no unique key: each declaration keeps its
        // own entry and its own line.
        QTest::newRow("If and Else branches give two entries")
            << QStringList{u"{"_s, u"If (One)"_s,    u"{"_s, u"Name (X, 1)"_s, u"}"_s, u"Else"_s,
                           u"{"_s, u"Name (X, 2)"_s, u"}"_s}
            << QStringList{u"\\X Name"_s, u"\\X Name"_s};
        // The comment at the end of the hex line shows the bytes as text and here contains a brace
        // and a declaration. The whole line has to be skipped, or NOPE would appear as a device.
        QTest::newRow("hex lines and External declarations are no entries")
            << QStringList{u"{"_s, u"    External (_SB_.PCI0, DeviceObj)"_s,
                           u"    0024: 5B 82 42 11 44 45 56 30      // [.B.DEV0 { Device (NOPE)"_s,
                           u"    Device (DEV0)"_s}
            << QStringList{u"\\DEV0 Device"_s};
        QTest::newRow("the last keyword of a line counts")
            << QStringList{u"{"_s, u"Device (ABC) Name (XYZ, 1)"_s} << QStringList{u"\\XYZ Name"_s};
    }

    void pathRules()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, expected);
        QCOMPARE(pathsOf(lines), expected);
    }

    // Objects of an If, ElseIf, Else, While, Switch, Case or Default block exist only where its
    // condition holds: they are marked conditional, at any depth below the block, and nothing after
    // it is. iasl writes the condition (and hex lines) between the keyword and the block's brace.
    void conditionalDeclarations_data()
    {
        // The second column names only the entries that must be marked. An entry marked by mistake
        // makes the list longer and fails the row just as a missing mark does.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("conditional");
        // The mark has to wait through the split condition and the hex line until the brace opens.
        // From there it passes down two devices to _ADR, and it ends with the If block, so LAST
        // stays unmarked.
        QTest::newRow("If over several lines, a device with a child inside")
            << QStringList{u"{"_s,
                           u"    Scope (_SB)"_s,
                           u"    {"_s,
                           u"        If ("_s,
                           u"    0045: A0 2A 92                                         // .*."_s,
                           u"LNotEqual (PCHA, Zero))"_s,
                           u"        {"_s,
                           u"            Device (PC02)"_s,
                           u"            {"_s,
                           u"                Device (XHCI)"_s,
                           u"                {"_s,
                           u"                    Name (_ADR, 0x00140000)  // _ADR: Address"_s,
                           u"                }"_s,
                           u"            }"_s,
                           u"        }"_s,
                           u"        Device (LAST)"_s}
            << QStringList{u"\\_SB.PC02 Device"_s, u"\\_SB.PC02.XHCI Device"_s,
                           u"\\_SB.PC02.XHCI._ADR Name"_s};
        QTest::newRow("brace on the keyword's line")
            << QStringList{u"{"_s, u"If (One) {"_s, u"Name (AAA, 1)"_s, u"}"_s, u"Name (BBB, 2)"_s}
            << QStringList{u"\\AAA Name"_s};
        // The empty If block must not use up the mark of the branches after it: C and D each come
        // from a block of their own, and E follows the last closing brace.
        QTest::newRow("ElseIf and Else branches")
            << QStringList{u"{"_s, u"If (X)"_s,     u"{"_s, u"}"_s,    u"ElseIf"_s, u" (LEqual (X, One))"_s,
                           u"{"_s, u"Device (C)"_s, u"}"_s, u"Else"_s, u"{"_s,      u"Device (D)"_s,
                           u"}"_s, u"Device (E)"_s}
            << QStringList{u"\\C Device"_s, u"\\D Device"_s};
        // A method body is no condition. MMMM is unmarked, and so is VVVV, which stands in the
        // method but after the While block; only WWWW is inside the loop.
        QTest::newRow("While block in a method") << QStringList{u"{"_s, u"Method (MMMM, 0, Serialized)"_s,
                                                                u"{"_s, u"While (One)"_s,
                                                                u"{"_s, u"Name (WWWW, 1)"_s,
                                                                u"}"_s, u"Name (VVVV, 1)"_s,
                                                                u"}"_s}
                                                 << QStringList{u"\\MMMM.WWWW Name"_s};
        // iasl writes a While (One) of If tests as Switch, Case and Default.
        QTest::newRow("Switch with Case and Default")
            << QStringList{u"{"_s,         u"Switch (ToInteger (PCHA))"_s,
                           u"{"_s,         u"Case (One)"_s,
                           u"{"_s,         u"Device (C)"_s,
                           u"}"_s,         u"Default"_s,
                           u"{"_s,         u"Device (D)"_s,
                           u"}"_s,         u"}"_s,
                           u"Device (E)"_s}
            << QStringList{u"\\C Device"_s, u"\\D Device"_s};
        // The If block closes within _STA, so B, declared later in the same device, must not
        // inherit a mark. The empty list also requires A and _STA to be unmarked.
        QTest::newRow("an If in a method body leaves the device alone")
            << QStringList{u"{"_s, u"Device (A)"_s,    u"{"_s, u"Method (_STA, 0, NotSerialized)"_s,
                           u"{"_s, u"If (X)"_s,        u"{"_s, u"Return (Zero)"_s,
                           u"}"_s, u"Return (0x0F)"_s, u"}"_s, u"Name (B, 1)"_s,
                           u"}"_s}
            << QStringList{};
        // If the commented If counted, it would still be waiting for its block when the brace of
        // Device (A) opens, and B would be marked.
        QTest::newRow("keywords in comments open nothing")
            << QStringList{u"{"_s,          u"// If (One)"_s, u"/*"_s,          u"If (One)"_s, u"*/"_s,
                           u"Device (A)"_s, u"{"_s,           u"Name (B, 1)"_s, u"}"_s}
            << QStringList{};
    }

    void conditionalDeclarations()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, conditional);
        QList<NamespaceEntry> marked = NamespaceIndex::getPaths(lines);
        // Removing in place keeps the index order of the rest, so the result can be compared with
        // the sorted column directly.
        marked.removeIf([](const NamespaceEntry &entry) { return !entry.conditional; });
        QCOMPARE(describe(marked), conditional);
    }

    // Strings and comments hold braces and keywords that are text, not structure.
    void bracesAndKeywordsInStringsAndComments_data()
    {
        // Most rows end with an object after the misleading text, because a miscounted brace shows
        // only there, as a wrong parent in the path.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("expected");
        // If the quoted brace counted, the closing brace would only balance it, A would stay open
        // and B would become \A.B.
        QTest::newRow("brace in a string")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Name (S, \"{\")"_s, u"}"_s, u"Device (B)"_s}
            << QStringList{u"\\A Device"_s, u"\\A.S Name"_s, u"\\B Device"_s};
        // Here the error would go the other way: counting the quoted braces would close A early,
        // and T would no longer be \A.T.
        QTest::newRow("closing brace in a string")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Name (S, \"}}\")"_s, u"Name (T, 1)"_s}
            << QStringList{u"\\A Device"_s, u"\\A.S Name"_s, u"\\A.T Name"_s};
        // After C++ unescaping the line reads Debug = "say \"{\" ". A scan that ended the string
        // at the first escaped quote would take the brace as structure and put B under A.
        QTest::newRow("escaped quote inside a string")
            << QStringList{u"{"_s,           u"Device (A)"_s, u"{"_s,         u"Debug = \"say \\\"{\\\" \""_s,
                           u"Name (T, 1)"_s, u"}"_s,          u"Device (B)"_s}
            << QStringList{u"\\A Device"_s, u"\\A.T Name"_s, u"\\B Device"_s};
        // Since the last keyword of a line counts, a scan that read strings would report FAKE in
        // place of _STR.
        QTest::newRow("keyword in a string")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Name (_STR, Unicode (\"Device (FAKE)\"))"_s}
            << QStringList{u"\\A Device"_s, u"\\A._STR Name"_s};
        QTest::newRow("brace in a block comment")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Name (X, 1) /* { */"_s, u"}"_s, u"Device (B)"_s}
            << QStringList{u"\\A Device"_s, u"\\A.X Name"_s, u"\\B Device"_s};
        // That a comment is open has to be remembered from line to line: the middle line looks
        // like a declaration with a brace and has no comment sign of its own.
        QTest::newRow("block comment over several lines")
            << QStringList{u"{"_s, u"/*"_s, u" * Device (NOPE) {"_s, u" */"_s, u"Device (B)"_s}
            << QStringList{u"\\B Device"_s};
        // Taken as a comment opener, the quoted text would swallow the closing brace and Device
        // (B), as no end of comment follows.
        QTest::newRow("comment opener inside a string")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Debug = \"/* {\""_s, u"}"_s, u"Device (B)"_s}
            << QStringList{u"\\A Device"_s, u"\\B Device"_s};
        QTest::newRow("brace after a line comment")
            << QStringList{u"{"_s, u"Device (A)"_s, u"{"_s, u"Name (X, 1) // {"_s, u"}"_s, u"Device (B)"_s}
            << QStringList{u"\\A Device"_s, u"\\A.X Name"_s, u"\\B Device"_s};
    }

    void bracesAndKeywordsInStringsAndComments()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, expected);
        QCOMPARE(pathsOf(lines), expected);
    }

    // A real iasl listing of nested scopes, every kind of declaration, thermal zones and power
    // resources (which push nothing), names in methods and If blocks, and a caret scope.
    void nestedFixture()
    {
        const IaslTable table =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"acpi"_s, u"nested_scopes_and_objects.asl"_s));
        QVERIFY2(table.ok(), qPrintable(table.error));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        // The list is in sorted order, in which capitals come before the underscore. \_TMP, \_ON,
        // \_OFF and \_STA stand at the root because the zone or resource around them adds no
        // segment. \_SB.PCI0._STA.XX shows that a method does add one, and \PEG0.PEGP comes from
        // the caret scope.
        const QStringList expected = {
            u"\\BAR Device"_s,
            u"\\BAR._ADR Name"_s,
            u"\\FOO Device"_s,
            u"\\FOO._ADR Name"_s,
            u"\\PEG0.PEGP Device"_s,
            u"\\PEG0.PEGP._ADR Name"_s,
            u"\\_GPE._L6F Method"_s,
            u"\\_OFF Method"_s,
            u"\\_ON Method"_s,
            u"\\_PR.CPU0 Processor"_s,
            u"\\_PR.CPU1 Processor"_s,
            u"\\_SB.PCI0 Device"_s,
            u"\\_SB.PCI0.LPCB Device"_s,
            u"\\_SB.PCI0.LPCB.EC0 Device"_s,
            u"\\_SB.PCI0.LPCB.EC0._HID Name"_s,
            u"\\_SB.PCI0.LPCB.INIF Name"_s,
            u"\\_SB.PCI0.LPCB._ADR Name"_s,
            u"\\_SB.PCI0.PEG0 Device"_s,
            u"\\_SB.PCI0.PEG0._ADR Name"_s,
            u"\\_SB.PCI0._HID Name"_s,
            u"\\_SB.PCI0._STA Method"_s,
            u"\\_SB.PCI0._STA.XX Name"_s,
            u"\\_STA Method"_s,
            u"\\_TMP Method"_s,
        };
        QCOMPARE(describe(record->paths), expected);
        // Every entry points at its declaring line.
        for (const NamespaceEntry &entry : record->paths) {
            // The last segment is the object's name. A path such as \BAR has no dot, so section
            // returns it whole and the backslash has to be removed. The text looked for is then
            // "Device (BAR", without a closing bracket, since a Name or Method goes on with a
            // comma.
            const QString name = entry.path.section(u'.', -1).remove(u'\\');
            QVERIFY2(record->lines().at(entry.lineIndex).contains(entry.kind + u" ("_s + name),
                     qPrintable(entry.path));
        }
    }

    // An SSDT of external scopes: its own objects under the paths its scopes name, no Externals.
    void externalScopesFixture()
    {
        const IaslTable table = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"acpi"_s, u"external_scopes_ssdt.asl"_s), u"SSDT1"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        QCOMPARE(record->signature, u"SSDT"_s);
        // PCI0, EC0 and CPU0 occur only as parts of paths: a Scope adds segments for what it
        // contains but gets no entry itself.
        const QStringList expected = {
            u"\\_PR.CPU0._DSM Method"_s, u"\\_SB.PCI0.LPCB.EC0._Q66 Method"_s,
            u"\\_SB.PCI0.X Device"_s,    u"\\_SB.PCI0.X._ADR Name"_s,
            u"\\_SB.PWRB Device"_s,      u"\\_SB.PWRB._HID Name"_s,
        };
        QCOMPARE(describe(record->paths), expected);
    }

    // Split Name values and strings with braces and keywords, as Debian's iasl writes them.
    void splitNamesAndBracesFixture()
    {
        const IaslTable table = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"acpi"_s, u"split_names_and_braces_in_strings.asl"_s));
        QVERIFY2(table.ok(), qPrintable(table.error));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        const QStringList expected = {
            u"\\_SB.DEV0 Device"_s,         u"\\_SB.DEV0.BUF0 Name"_s, u"\\_SB.DEV0.DEV1 Device"_s,
            u"\\_SB.DEV0.DEV1._ADR Name"_s, u"\\_SB.DEV0.INT0 Name"_s, u"\\_SB.DEV0.ONE0 Name"_s,
            u"\\_SB.DEV0.PKG0 Name"_s,      u"\\_SB.DEV0.STR0 Name"_s, u"\\_SB.DEV0.STR1 Name"_s,
            u"\\_SB.DEV0.TEST Method"_s,    u"\\_SB.DEV0.UUI0 Name"_s, u"\\_SB.DEV0._CRS Name"_s,
            u"\\_SB.DEV0._HID Name"_s,      u"\\_SB.DEV0._STR Name"_s, u"\\_SB.DEV2 Device"_s,
            u"\\_SB.DEV2._ADR Name"_s,
        };
        QCOMPARE(describe(record->paths), expected);

        // The type of a split Name comes from its value line.
        const QList<std::pair<QString, QString>> types = {
            {u"BUF0"_s, u"BuffObj"_s},    {u"PKG0"_s, u"PkgObj"_s},     {u"_CRS"_s, u"UnknownObj"_s},
            {u"_STR"_s, u"UnknownObj"_s}, {u"INT0"_s, u"IntObj"_s},     {u"ONE0"_s, u"IntObj"_s},
            {u"_HID"_s, u"UnknownObj"_s}, {u"STR0"_s, u"UnknownObj"_s},
        };
        for (const auto &[name, type] : types) {
            const NamespaceEntry *entry = findEntry(record->paths, u"\\_SB.DEV0."_s + name);
            QVERIFY2(entry, qPrintable(name));
            // This overload gets all lines and the index, since the value may stand below the
            // declaring line. Strings, resource templates and Unicode texts have no type of their
            // own and give UnknownObj.
            QCOMPARE(NamespaceIndex::detectNameType(record->lines(), entry->lineIndex), type);
        }
        // The declaring line alone, as the firmware's older listings would have it, has no value.
        const NamespaceEntry *buffer = findEntry(record->paths, u"\\_SB.DEV0.BUF0"_s);
        // First make sure the fixture really is split: the declaring line ends with the comma
        // after the name. nameDeclaration must then join it with the value line, with one space
        // between them and no indentation.
        QVERIFY(record->lines().at(buffer->lineIndex).trimmed().endsWith(u','));
        QCOMPARE(NamespaceIndex::nameDeclaration(record->lines(), buffer->lineIndex),
                 u"Name (BUF0, Buffer (0x04)"_s);
    }

    void detectNameType_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type");
        QTest::newRow("package") << u"Name (PKG, Package (0x02)"_s << u"PkgObj"_s;
        QTest::newRow("buffer") << u"Name (BUF, Buffer (0x10) {})"_s << u"BuffObj"_s;
        // An EISA id is packed into a 32-bit integer in AML, so this counts as a number although
        // it is written as text.
        QTest::newRow("eisaid") << u"Name (_HID, EisaId (\"PNP0C09\"))"_s << u"IntObj"_s;
        QTest::newRow("zero") << u"Name (X, Zero)"_s << u"IntObj"_s;
        // Both the keyword and the constant are matched without regard to case.
        QTest::newRow("one lower case") << u"name (x, one)"_s << u"IntObj"_s;
        QTest::newRow("ones") << u"Name (X, Ones)"_s << u"IntObj"_s;
        QTest::newRow("hex") << u"Name (X, 0x1F)"_s << u"IntObj"_s;
        QTest::newRow("decimal") << u"Name (X, 12)"_s << u"IntObj"_s;
        QTest::newRow("no comma") << u"Name (X)"_s << u"UnknownObj"_s;
        QTest::newRow("resource template") << u"Name (_CRS, ResourceTemplate ()"_s << u"UnknownObj"_s;
        QTest::newRow("hardware id text") << u"Name (_HID, \"ACPI0008\")"_s << u"UnknownObj"_s;
        // A number counts when it stands as a word of its own, even between quotes: the 2 in "Rev
        // 2" gives IntObj, while the digits of ACPI0008 in the row above are joined to letters and
        // give UnknownObj.
        QTest::newRow("text with a separate number") << u"Name (_STR, \"Rev 2\")"_s << u"IntObj"_s;
        QTest::newRow("ONEX is no constant") << u"Name (X, ONEX)"_s << u"UnknownObj"_s;
        // The type is read from what follows the comma. Without one there is no value, whatever
        // the name looks like.
        QTest::newRow("package word in the name only") << u"Name (PACKAGE)"_s << u"UnknownObj"_s;
    }

    void detectNameType()
    {
        QFETCH(QString, line);
        QFETCH(QString, type);
        QCOMPARE(NamespaceIndex::detectNameType(line), type);
        // The DSDT member has to give the same answer as the index for a single line, so a change
        // to one must hold for the other.
        QCOMPARE(DSDT::detectNameType(line), type);
    }

    // Declaring lines: every line with a keyword and " (", comments included, hex lines skipped.
    void scopes()
    {
        const QStringList lines = {
            u"{"_s,
            u"    Scope (_SB)"_s,
            u"    0024: 10 47 12 5F 53 42 5F  // Device (X)"_s,
            u"        Store (One, Local0) // Method (Y)"_s,
            u"        If (One)"_s,
            u"        DeviceX (Z)"_s,
            u"        Name(NOSP, 1)"_s,
            u"        ThermalZone (TZ0)"_s,
            u"        Processor (CPU0, 0x01, 0x00000410, 0x06) {}"_s,
        };
        // Each result holds the line unchanged, with its indentation, and its index from 0. Store
        // counts for the Method in its comment, unlike in getPaths, which ignores comments.
        // DeviceX and Name( fail because the keyword must be followed directly by a space and a
        // bracket, and ThermalZone is not among the keywords.
        const QList<ScopeLineEntry> expected = {
            {u"    Scope (_SB)"_s, 1},
            {u"        Store (One, Local0) // Method (Y)"_s, 3},
            {u"        Processor (CPU0, 0x01, 0x00000410, 0x06) {}"_s, 8},
        };
        QCOMPARE(NamespaceIndex::getScopes(lines), expected);
    }

    void extractIdTypes()
    {
        QCOMPARE(NamespaceIndex::extractIdTypes({u"_HID"_s}), QStringList{u"_HID"_s});
        // Spaces, commas and brackets around an id are stripped, lower case is raised, and items
        // with nothing left are dropped. The order of the input is kept.
        QCOMPARE(NamespaceIndex::extractIdTypes({u" (_hid, "_s, u""_s, u"  "_s, u"_cid)"_s}),
                 (QStringList{u"_HID"_s, u"_CID"_s}));
    }

    void exists()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile listing(folder.filePath(u"DSDT.dsl"_s));
        QVERIFY(listing.open(QIODevice::WriteOnly));
        listing.write("{\n}\n");
        // Closing writes out the buffered bytes. Without it the file could still have size zero on
        // disk when exists looks at it.
        listing.close();
        QFile empty(folder.filePath(u"SSDT-1.dsl"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QVERIFY(QDir(folder.path()).mkdir(u"sub"_s));

        QVERIFY(NamespaceIndex::exists(folder.path(), u"DSDT.dsl"_s));
        // The path of a file stands for its folder.
        QVERIFY(NamespaceIndex::exists(folder.filePath(u"DSDT.aml"_s), u"DSDT.dsl"_s));
        // A listing of no bytes counts as absent, and so does a directory of the right name two
        // lines below.
        QVERIFY(!NamespaceIndex::exists(folder.path(), u"SSDT-1.dsl"_s));
        QVERIFY(!NamespaceIndex::exists(folder.path(), u"SSDT-2.dsl"_s));
        QVERIFY(!NamespaceIndex::exists(folder.path(), u"sub"_s));
    }

    // The store members: the DSDT record is the default table, and no DSDT means empty results.
    void defaultTableIsTheDsdt()
    {
        DSDT dsdt(false, true);
        QVERIFY(dsdt.getPaths().isEmpty());
        auto ssdt = std::make_shared<AcpiTableRecord>();
        ssdt->signature = u"SSDT"_s;
        ssdt->setLines({u"{"_s, u"Device (SSD)"_s});
        auto first = std::make_shared<AcpiTableRecord>();
        first->signature = u"DSDT"_s;
        first->setLines({u"{"_s, u"Device (ONE)"_s});
        auto second = std::make_shared<AcpiTableRecord>();
        second->signature = u"DSDT"_s;
        second->setLines({u"{"_s, u"Device (TWO)"_s});
        dsdt.tables.insert(u"SSDT-1.aml"_s, ssdt);
        // An SSDT alone is no substitute: with no DSDT in the store the default stays empty.
        QVERIFY(dsdt.getPaths().isEmpty());
        dsdt.tables.insert(u"DSDT.aml"_s, first);
        dsdt.tables.insert(u"DSDT-2.aml"_s, second);
        // Two records carry the DSDT signature, and the one under DSDT.aml must win. Sorting the
        // keys would pick the other, as the hyphen of DSDT-2.aml comes before the dot.
        QCOMPARE(describe(dsdt.getPaths()), QStringList{u"\\ONE Device"_s});
        QCOMPARE(describe(dsdt.getPaths(ssdt)), QStringList{u"\\SSD Device"_s});
        // A null record must give an empty list and not be dereferenced.
        QCOMPARE(DSDT::getScopes(AcpiTableRecordPtr()), QList<ScopeLineEntry>());
    }

    // The fast hex-line test gives what the pattern gives, on real listings and odd lines.
    void hexTestMatchesThePattern()
    {
        const QRegularExpression pattern(AmlHex::hexLinePatternText());
        // No row states whether it is a hex line; the pattern decides, and the fast test has to
        // agree. The texts sit on its borders: digit counts, case, double spaces, tabs, a no-break
        // space and line breaks within the text.
        QStringList lines = {
            u"    0024: 10 4F 06 5C 5F 50 52 5F                          // .O.\\_PR_"_s,
            u"   8398E: A0 14 41"_s,
            u"0024: 10"_s,
            u"0024:10"_s,
            u"024: 10"_s,
            u"0024: 1"_s,
            u"0024: 10  4F"_s,
            u"0024: 10\t4F\t// x"_s,
            u"0024: 10 //"_s,
            u"0024: 10 / x"_s,
            u"0024: 10 4f"_s,
            u"0024: 10 4F x"_s,
            u"0024: 10\u00A04F"_s,
            u"0024: 10 // a\nb"_s,
            u"0024: 10 // a\r"_s,
            u"0024: "_s,
            u"00G4: 10"_s,
            u"   \t"_s,
            u""_s,
            u"Name (_HID, 0x01)  // _HID: Hardware ID"_s,
        };
        // Every line of a real listing as well.
        const IaslTable table =
            IaslFixture::decompileFile(TestPaths::corpusDir() + u"/thinkpad-e495-ryzen-picasso/DSDT.aml"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        lines += table.listing.split(u'\n');
        int hexLines = 0;
        for (const QString &line : std::as_const(lines)) {
            // The pattern gets the trimmed line but isHex the raw one, so isHex has to cope with
            // the indentation itself.
            const bool expected = pattern.match(line.trimmed()).hasMatch();
            QVERIFY2(AmlHex::isHex(line) == expected, qPrintable(line));
            hexLines += expected;
        }
        // Guards against an empty success: without many real hex lines the loop could pass by
        // agreeing on "no" throughout.
        QVERIFY(hexLines > 1000);
    }

    // The object-line match without the pattern gives what the pattern captures, on odd texts
    // and on every line of a real listing.
    void objectMatchEqualsThePattern()
    {
        const QRegularExpression pattern(NamespaceIndex::objectLinePatternText());
        // The odd texts try several keywords on one line, empty names, a keyword inside a longer
        // word, wrong spacing and lines cut short. As with the hex test, the pattern supplies the
        // expected result.
        QStringList lines = {
            u"    Device (PCI0)"_s,
            u"Name (_HID, EisaId (\"PNP0A08\"))"_s,
            u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s,
            u"Scope (_SB) { Device (EC0)"_s,
            u"Device (A) // Method (B, 1)"_s,
            u"Name (A, Name (B, 0))"_s,
            u"Device (A) Name ()"_s,
            u"Device (A) Name (,"_s,
            u"XName (ABC"_s,
            u"NameX (A)"_s,
            u"Name  (X)"_s,
            u"Name ("_s,
            u"Name (A B)"_s,
            u"Scope (\\_SB.PCI0)"_s,
            u"Processor (CPU0, 0x01, 0x00000410, 0x06)"_s,
            u"If (Name (^^A.B))"_s,
            u"Name"_s,
            u" ("_s,
            u""_s,
        };
        const IaslTable table =
            IaslFixture::decompileFile(TestPaths::corpusDir() + u"/thinkpad-e495-ryzen-picasso/DSDT.aml"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        lines += table.listing.split(u'\n');
        int declaring = 0;
        for (const QString &line : std::as_const(lines)) {
            const QRegularExpressionMatch expected = pattern.match(line);
            const std::optional<NamespaceIndex::ObjectLine> found = NamespaceIndex::matchObjectLine(line);
            QVERIFY2(found.has_value() == expected.hasMatch(), qPrintable(line));
            // Both sides agree that there is no object here, so there are no captures to compare.
            if (!found)
                continue;
            ++declaring;
            QCOMPARE(found->keyword, expected.capturedView(1));
            QCOMPARE(found->name, expected.capturedView(2));
            // A caller may pass the position of the last opening bracket. The name must be the
            // same even where that bracket belongs to something else, as in Name (_HID, EisaId
            // ("PNP0A08")), where it opens the argument of EisaId.
            const std::optional<NamespaceIndex::ObjectLine> fromLastOpen =
                NamespaceIndex::matchObjectLine(line, line.lastIndexOf(u'('));
            QVERIFY(fromLastOpen && fromLastOpen->name == found->name);
        }
        QVERIFY(declaring > 500);
    }

    // Every machine of the corpus: the index builds, is sorted, points at declaring lines and
    // holds the EC and battery devices the corpus lists.
    void corpusDsdts_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("ecs");
        QTest::addColumn<QStringList>("batteries");
        for (const CorpusDevices &row : corpusDevices())
            QTest::newRow(row.machine) << QString::fromLatin1(row.machine) << row.ecs << row.batteries;
    }

    void corpusDsdts()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, ecs);
        QFETCH(QStringList, batteries);
        const IaslTable table = IaslFixture::decompileFile(TestPaths::machineDir(machine) + u"/DSDT.aml"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        QVERIFY(record->paths.size() > 100);
        // Only the order of paths is required. Neighbours with equal paths pass, which is needed
        // because a path may be declared more than once.
        QVERIFY(
            std::is_sorted(record->paths.begin(), record->paths.end(),
                           [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.path < b.path; }));
        for (const NamespaceEntry &entry : record->paths) {
            QVERIFY2(entry.path.startsWith(u'\\') && !entry.path.startsWith(u"\\\\"), qPrintable(entry.path));
            QVERIFY2(record->lines().at(entry.lineIndex).contains(entry.kind + u" ("_s),
                     qPrintable(entry.path));
        }
        // The listing ends with its hex tail, which reaches the last byte of the table.
        QVERIFY(AmlHex::isHex(record->lines().constLast()));

        // PNP0C09 is the ACPI id of an embedded controller and PNP0C0A that of a battery. Repeats
        // are removed because one device may declare its _HID in several branches, while the
        // expected lists name it once.
        QStringList foundEcs = devicesWithHid(*record, u"PNP0C09"_s);
        QStringList foundBatteries = devicesWithHid(*record, u"PNP0C0A"_s);
        foundEcs.removeDuplicates();
        foundBatteries.removeDuplicates();
        foundEcs.sort();
        foundBatteries.sort();
        ecs.sort();
        batteries.sort();
        QCOMPARE(foundEcs, ecs);
        QCOMPARE(foundBatteries, batteries);
        for (const QString &device : ecs + batteries) {
            // The comparison above only proves that a _HID lies under each path, and a Scope could
            // hold that too. This requires the path itself to be indexed as a Device.
            const NamespaceEntry *entry = findEntry(record->paths, device);
            QVERIFY2(entry && entry->kind == u"Device", qPrintable(device));
        }
    }
};

// Runs the tests without a GUI, so no display is needed. The moc file has to be included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestNamespaceIndex)
#include "tst_namespaceindex.moc"
