/*
 * Feeds small hand-written ASL snippets to the parsing helpers of SSDT, TestInternals,
 * BatteryListing and BatteryRegex and compares what comes back with exact values. Qt Test pairs
 * each slot ending in _data with the slot of the same stem: the first fills a table, the second
 * runs once per row and fetches the columns by name, so the column names and types in both must
 * agree. The other tests are single slots with their input inline. The tests share no parser
 * state; the one common setup is an environment variable that is set before the first of them.
 */
#include "support/LogLines.h"
#include "support/TestInternals.h"

#include "acpi/AcpiError.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"
#include "generators/SSDT.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Expected layout of one field unit, in an order that lets a table row be written as a brace list.
// bitOffset counts from bit 0 of the region, offset is the byte that holds the first bit, and
// byteLength is how many bytes the unit touches: 12 bits from bit 12 start in byte 1 and touch 2
// bytes.
struct Unit {
    QString name;
    int bitLength;
    qint64 bitOffset;
    qint64 offset;
    int byteLength;
};

// Turns a layout into one line, so that a failing comparison prints both layouts in full. A 16-bit
// BDC0 at bit 768 becomes "BDC0:16@768/96+2", an unnamed unit starts with the colon, and an empty
// list gives an empty string.
QString describe(const QList<Unit> &units)
{
    QStringList parts;
    for (const Unit &unit : units)
        parts.append(unit.name + u":"_s + QString::number(unit.bitLength) + u"@"_s +
                     QString::number(unit.bitOffset) + u"/"_s + QString::number(unit.offset) + u"+"_s +
                     QString::number(unit.byteLength));
    return parts.join(u' ');
}

// Copies parsed units into the plain struct so that both sides of a comparison pass through the
// same formatter. The scope is not part of the text and has to be checked separately.
QString describe(const QList<AslFieldUnit> &units)
{
    QList<Unit> plain;
    for (const AslFieldUnit &unit : units)
        plain.append({unit.name, unit.bitLength, unit.bitOffset, unit.offset, unit.byteLength});
    return describe(plain);
}

// Wraps unit lines in a fixed Field header and braces. Rows that test the header or the brace
// layout itself write out the whole text instead.
QString field(const QString &units)
{
    return u"Field (ERAM, ByteAcc, Lock, Preserve)\n{\n"_s + units + u"\n}"_s;
}

} // namespace

// The text rules of the battery scanner: field unit layout, integer literals, "returns only
// zero", and the block walker on listing lines (strings, comments, nested blocks).
class TestBatteryScanner : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

private slots:
    // Qt Test calls this once before the other slots, and a failure here keeps them from running.
    void initTestCase()
    {
        QVERIFY(_toolDir.isValid());
        // The directory belongs to the test object, so the path stays valid for all tests and is
        // removed with the object.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void fieldUnits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Offset counts bytes: 0x60 is byte 96, thus bit 768. The second unit follows 16 bits
        // later at bit 784, byte 98.
        QTest::newRow("Offset then 16-bit units")
            << field(u"    Offset (0x60),\n    BDC0,   16,\n    BFC0,   16"_s)
            << describe(QList<Unit>{{u"BDC0"_s, 16, 768, 96, 2}, {u"BFC0"_s, 16, 784, 98, 2}});
        // Unnamed units stay in the result with an empty name. WID0 covers bits 12 to 23, which is
        // the upper half of byte 1 and all of byte 2, hence a byte length of 2.
        QTest::newRow("units inside a byte")
            << field(u"    ,   4,\n    NIB0,   4,\n    ,   4,\n    WID0,   12"_s)
            << describe(QList<Unit>{
                   {{}, 4, 0, 0, 1}, {u"NIB0"_s, 4, 4, 0, 1}, {{}, 4, 8, 1, 1}, {u"WID0"_s, 12, 12, 1, 2}});
        QTest::newRow("unnamed byte moves the next unit")
            << field(u"    B0ST,   8,\n    ,   8,\n    B0RC,   8"_s)
            << describe(QList<Unit>{{u"B0ST"_s, 8, 0, 0, 1}, {{}, 8, 8, 1, 1}, {u"B0RC"_s, 8, 16, 2, 1}});
        // LOCK is also a word of the Field header (the lock rule), but between the braces it must
        // count as a unit. Dropping it would move UPDT and BDC0 down by one byte.
        QTest::newRow("a unit named LOCK, then UPDT")
            << field(u"    Offset (0x40),\n    LOCK,   8,\n    UPDT,   8,\n    BDC0,   16"_s)
            << describe(QList<Unit>{
                   {u"LOCK"_s, 8, 512, 64, 1}, {u"UPDT"_s, 8, 520, 65, 1}, {u"BDC0"_s, 16, 528, 66, 2}});
        // The nested parentheses and the comma inside AccessAs must not yield a unit or take up
        // bits, so SBDW still starts at bit 0.
        QTest::newRow("AccessAs is no unit")
            << field(u"    AccessAs (BufferAcc, AttribBytes (0x10)),\n    SBDW,   16"_s)
            << describe(QList<Unit>{{u"SBDW"_s, 16, 0, 0, 2}});
        // The descriptor brings its own braces, commas, string and numbers. None of them may end
        // the field block or pass for a unit, so GPO1 is the single result, at bit 0.
        QTest::newRow("Connection over several lines")
            << field(
                   u"    Connection (\n        GpioIo (Exclusive, PullDefault, 0x0000, 0x0000, "
                   u"IoRestrictionNone,\n"
                   u"            \"\\\\_SB.GPO0\", 0x00, ResourceConsumer, ,\n            )\n            {\n"
                   u"                0x0010\n            }\n    ),\n    GPO1,   1"_s)
            << describe(QList<Unit>{{u"GPO1"_s, 1, 0, 0, 1}});
        // Offset sets the position absolutely and may go backwards: after B1 ends at bit 136, B2
        // starts at bit 16. The units keep their source order, and a width may be hexadecimal.
        QTest::newRow("back to an earlier Offset")
            << field(u"    Offset (0x10),\n    B1,   8,\n    Offset (0x02),\n    B2,   0x10"_s)
            << describe(QList<Unit>{{u"B1"_s, 8, 128, 16, 1}, {u"B2"_s, 16, 16, 2, 2}});
        // An unreadable width still takes up 8 bits, so NEXT lands at bit 8. Contrast the next
        // row, where an empty width drops the unit and takes up nothing.
        QTest::newRow("width not a number counts 8")
            << field(u"    ODD0,   xyz,\n    NEXT,   8"_s)
            << describe(QList<Unit>{{u"ODD0"_s, 8, 0, 0, 1}, {u"NEXT"_s, 8, 8, 1, 1}});
        QTest::newRow("empty width is skipped")
            << field(u"    ODD0,  ,\n    NEXT,   8"_s) << describe(QList<Unit>{{u"NEXT"_s, 8, 0, 0, 1}});
        QTest::newRow("several units on a line")
            << u"Field (R, ByteAcc, NoLock, Preserve) { IDX0, 8, DAT0, 8 }"_s
            << describe(QList<Unit>{{u"IDX0"_s, 8, 0, 0, 1}, {u"DAT0"_s, 8, 8, 1, 1}});
        QTest::newRow("no braces") << u"Field (ERAM, ByteAcc, Lock, Preserve)"_s << QString();
    }
    void fieldUnits()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QList<AslFieldUnit> units = SSDT::_parseFieldBlock(u"\\_SB.EC0"_s, text);
        QCOMPARE(describe(units), expected);
        // The scope handed to the parser must reach each unit, unnamed ones included.
        for (const AslFieldUnit &unit : units)
            QCOMPARE(unit.scope, u"\\_SB.EC0"_s);
    }

    // The literal column says whether the strict parser accepts the text. For rejected rows the
    // value is 0, because that is what the lenient parser must return for them.
    void integerLiterals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("literal");
        QTest::addColumn<qint64>("value");
        QTest::newRow("Zero") << u"Zero"_s << true << qint64(0);
        // Surrounding blanks and letter case do not matter for the named constants.
        QTest::newRow("one") << u" one "_s << true << qint64(1);
        // Equals 4262133760, above the range of a signed 32-bit integer; it must come back
        // positive and uncut.
        QTest::newRow("hex") << u"0xFE0B0000"_s << true << qint64(0xFE0B0000);
        QTest::newRow("hex upper X") << u"0X7f"_s << true << qint64(0x7F);
        QTest::newRow("decimal") << u"255"_s << true << qint64(255);
        QTest::newRow("signed") << u"-3"_s << true << qint64(-3);
        QTest::newRow("0x alone") << u"0x"_s << false << qint64(0);
        // A sign is accepted before a decimal number, as in the row for -3, but not after the 0x
        // prefix.
        QTest::newRow("hex with a sign") << u"0x-1"_s << false << qint64(0);
        QTest::newRow("not hex") << u"0xZZ"_s << false << qint64(0);
        // Ones is an ASL constant too, yet it is not taken as a literal, unlike Zero and One.
        QTest::newRow("Ones") << u"Ones"_s << false << qint64(0);
        QTest::newRow("a name") << u"ERMB"_s << false << qint64(0);
        QTest::newRow("an expression") << u"(ERMB + 0x10)"_s << false << qint64(0);
        QTest::newRow("empty") << QString() << false << qint64(0);
        // A value too wide for 64 bits is rejected, not cut down to its low bits.
        QTest::newRow("beyond 64 bits") << u"0x1FFFFFFFFFFFFFFFF"_s << false << qint64(0);
    }
    void integerLiterals()
    {
        QFETCH(QString, text);
        QFETCH(bool, literal);
        QFETCH(qint64, value);
        const std::optional<qint64> parsed = TestInternals::tryParseAcpiIntegerLiteral(text);
        QCOMPARE(parsed.has_value(), literal);
        if (literal)
            QCOMPARE(*parsed, value);
        // A 0 from this variant can mean either a real zero or rejected text; only the optional
        // tells them apart.
        QCOMPARE(TestInternals::parseAcpiIntegerLiteral(text), value);
    }

    void onlyReturnsZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("zero");
        QTest::newRow("Zero") << u"Method (_STA, 0, NotSerialized)\n{\n    Return (Zero)\n}"_s << true;
        QTest::newRow("0x00") << u"Method (_STA, 0, NotSerialized)\n{\n    Return (0x00)\n}"_s << true;
        QTest::newRow("0") << u"Method (_STA, 0, NotSerialized)\n{\n    return ( 0 )\n}"_s << true;
        // One non-zero Return is enough for false, even when the last one returns Zero.
        QTest::newRow("zero and 0x0F")
            << u"Method (_STA, 0, NotSerialized)\n{\n    If (ECON)\n    {\n        Return (0x0F)\n    }\n"
               u"    Return (Zero)\n}"_s
            << false;
        // A method without a Return does not count as returning zero.
        QTest::newRow("no Return") << u"Method (_STA, 0, NotSerialized)\n{\n}"_s << false;
        // The argument is judged as text and not evaluated, so a call around Zero is not zero.
        QTest::newRow("an expression")
            << u"Method (_STA, 0, NotSerialized)\n{\n    Return (ToInteger (Zero))\n}"_s << false;
    }
    void onlyReturnsZero()
    {
        QFETCH(QString, text);
        QFETCH(bool, zero);
        QCOMPARE(SSDT::isMethodOnlyReturnZero(text), zero);
    }

    void returnsAndZeroValues()
    {
        // Values come back trimmed and in upper case. Each ends at the first closing parenthesis,
        // so the nested call is cut to "TOINTEGER (X", which cannot be mistaken for a zero.
        QCOMPARE(SSDT::extractReturns(u"Return (Zero) Return ( 0x0f ) Return (ToInteger (X))"_s),
                 (QStringList{u"ZERO"_s, u"0X0F"_s, u"TOINTEGER (X"_s}));
        // Any run of zeros after the prefix counts, not just the one- or two-digit spelling.
        QVERIFY(SSDT::isZeroValue(u"0X000"_s));
        QVERIFY(!SSDT::isZeroValue(u"0X0F"_s));
        // The whole string must match. A regular expression ending in a plain $ would also accept
        // a final line feed.
        QVERIFY(!SSDT::isZeroValue(u"ZERO\n"_s));
    }

    // The walker on block lines as the table store hands them out (comments cut).
    void blockWalk()
    {
        // Mixes the traps for counting braces: a carriage return on the first line, braces and a
        // parenthesis inside strings, a package over several lines, an If block, and a child
        // device with a _STA of its own.
        const QStringList lines = (u"Device (EC0)\r\n"
                                   u"{\n"
                                   u"    Name (_HID, EisaId (\"PNP0C09\"))\n"
                                   u"    Name (ECID, \"EC}{\")\n"
                                   u"    Name (PKG0, Package (0x02)\n"
                                   u"    {\n"
                                   u"        One,\n"
                                   u"        \"(\"\n"
                                   u"    })\n"
                                   u"    Mutex (ECMX, 0x0A)\n"
                                   u"    Mutex (ECM2, 10)\n"
                                   u"    Method (ECRD, 1, Serialized, 0x03)\n"
                                   u"    {\n"
                                   u"        Store (\"}\", Debug)\n"
                                   u"        Return (Arg0)\n"
                                   u"    }\n"
                                   u"    If (One)\n"
                                   u"    {\n"
                                   u"        Method (IFMT, 0, NotSerialized)\n"
                                   u"        {\n"
                                   u"        }\n"
                                   u"        OperationRegion (ECOR, EmbeddedControl, 0x20, 0x10)\n"
                                   u"    }\n"
                                   u"    Device (BAT0)\n"
                                   u"    {\n"
                                   u"        Method (_STA, 0, NotSerialized)\n"
                                   u"        {\n"
                                   u"        }\n"
                                   u"    }\n"
                                   u"    Method (_STA, 0, NotSerialized)\n"
                                   u"    {\n"
                                   u"        Return (0x0F)\n"
                                   u"    }\n"
                                   u"}"_s)
                                      .split(u'\n');
        // The flag decides whether the region inside the If block is collected. The names, mutexes
        // and methods must be the same in both passes.
        for (const bool nested : {false, true}) {
            SSDT ssdt;
            QList<AslNameDecl> names;
            QList<AslMethodDecl> methods;
            QList<AslMutexDecl> mutexes;
            QList<AslRegionDecl> regions;
            QList<AslFieldBlock> fields;
            TestInternals::collectScopeObjectsFromLines(ssdt, nested, lines, u"\\_SB.EC0"_s, names, methods,
                                                        mutexes, regions, fields);
            QCOMPARE(names.size(), 3);
            QCOMPARE(names.at(1).name, u"ECID"_s);
            QCOMPARE(names.at(2).name, u"PKG0"_s);
            QCOMPARE(names.at(2).type, u"PkgObj"_s);
            // The declaration runs on to the line that closes the package; the "(" in the string
            // must not keep it open.
            QVERIFY(names.at(2).text.endsWith(u"})"_s));
            QCOMPARE(names.at(0).text, u"Name (_HID, EisaId (\"PNP0C09\"))"_s);
            QCOMPARE(names.at(0).type, u"IntObj"_s);

            QCOMPARE(mutexes.size(), 2);
            QCOMPARE(mutexes.at(0).name, u"ECMX"_s);
            // ECMX is written 0x0A and ECM2 is written 10, and both must read as level 10.
            QCOMPARE(mutexes.at(0).level, 10);
            QCOMPARE(mutexes.at(1).level, 10);

            // Just ECRD and the outer _STA count. IFMT sits in the If block and the other _STA
            // belongs to BAT0, so both are left out whatever the flag says.
            QCOMPARE(methods.size(), 2);
            const AslMethodDecl &ecrd = methods.at(0);
            QCOMPARE(ecrd.name, u"ECRD"_s);
            QCOMPARE(ecrd.argCount, 1);
            QCOMPARE(ecrd.flags, u"Serialized"_s);
            QCOMPARE(ecrd.syncLevel, 3);
            // Counted from zero within the lines passed in: Device is 0, ECRD is 11.
            QCOMPARE(ecrd.line, 11);
            // The "}" in the Store string must not end the method early. Inner lines keep their
            // indentation.
            QVERIFY(ecrd.text.endsWith(u"Return (Arg0)\n    }"_s));
            QCOMPARE(methods.at(1).name, u"_STA"_s);
            QCOMPARE(methods.at(1).scope, u"\\_SB.EC0"_s);

            QCOMPARE(regions.size(), nested ? 1 : 0);
            if (nested)
                QCOMPARE(regions.constFirst().name, u"ECOR"_s);
            QVERIFY(fields.isEmpty());
        }
    }

    void methodHeaders_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("argCount");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("syncLevel");
        QTest::newRow("plain") << u"Method (_BST, 0, NotSerialized)"_s << u"_BST"_s << 0 << u"NotSerialized"_s
                               << 0;
        QTest::newRow("sync level") << u"Method (_BST, 0, Serialized, 4)"_s << u"_BST"_s << 0
                                    << u"Serialized"_s << 4;
        QTest::newRow("hex sync level")
            << u"Method (ECWR, 2, Serialized, 0x0F)"_s << u"ECWR"_s << 2 << u"Serialized"_s << 15;
        // When the header pattern does not match, every field keeps its default: empty name, no
        // arguments, NotSerialized, level 0.
        QTest::newRow("a path is no plain name")
            << u"Method (\\_SB.XYZ, 0, NotSerialized)"_s << QString() << 0 << u"NotSerialized"_s << 0;
        // The defaults apply as a whole: Serialized and 4 stand in the header, yet neither is
        // taken over.
        QTest::newRow("typed arguments do not match")
            << u"Method (_BST, 0, Serialized, 4, PkgObj)"_s << QString() << 0 << u"NotSerialized"_s << 0;
    }
    void methodHeaders()
    {
        QFETCH(QString, header);
        QFETCH(QString, name);
        QFETCH(int, argCount);
        QFETCH(QString, flags);
        QFETCH(int, syncLevel);
        SSDT ssdt;
        QList<AslNameDecl> names;
        QList<AslMethodDecl> methods;
        QList<AslMutexDecl> mutexes;
        QList<AslRegionDecl> regions;
        QList<AslFieldBlock> fields;
        // The header gets an empty body inside a device, so the walker meets it as a direct child
        // of the scope.
        TestInternals::collectScopeObjectsFromLines(
            ssdt, false, {u"Device (BAT0)"_s, u"{"_s, header, u"{"_s, u"}"_s, u"}"_s}, u"\\_SB.BAT0"_s, names,
            methods, mutexes, regions, fields);
        // The method is listed even if its header does not match; callers then see an empty name.
        QCOMPARE(methods.size(), 1);
        QCOMPARE(methods.constFirst().name, name);
        QCOMPARE(methods.constFirst().argCount, argCount);
        QCOMPARE(methods.constFirst().flags, flags);
        QCOMPARE(methods.constFirst().syncLevel, syncLevel);
    }

    void regionArguments()
    {
        SSDT ssdt;
        // Created before the first call, because the warnings of all four calls are compared at
        // the end.
        const LogLines log;
        // The comma and the parenthesis inside the string must not split the arguments, or the
        // length would not be read as 0x10, which is 16.
        const AslRegionDecl string = TestInternals::operationRegion(
            ssdt, u"OperationRegion (DTRG, SystemMemory, \"(,\", 0x10)"_s, u"\\_SB.EC0"_s);
        QCOMPARE(string.name, u"DTRG"_s);
        QCOMPARE(string.offsetExpression, std::optional<QString>(u"\"(,\""_s));
        QCOMPARE(string.length, 16);
        // Commas within the nested call belong to the start argument, including the one before the
        // empty last operand. The length 0x0100 is 256.
        const AslRegionDecl sum = TestInternals::operationRegion(
            ssdt, u"OperationRegion (ERMM, SystemMemory, Add (ERMB, 0x10, ), 0x0100)"_s, u"\\_SB.EC0"_s);
        QCOMPARE(sum.offsetExpression, std::optional<QString>(u"Add (ERMB, 0x10, )"_s));
        QCOMPARE(sum.length, 256);
        // A named start in SystemIO space gives offset 0 and no expression, and the warning list
        // below has no entry for it.
        const AslRegionDecl io =
            TestInternals::operationRegion(ssdt, u"OperationRegion (IDXR, SystemIO, IOBA, 2)"_s, u"\\_SB"_s);
        QCOMPARE(io.offset, 0);
        QVERIFY(!io.offsetExpression);
        const AslRegionDecl short_ =
            TestInternals::operationRegion(ssdt, u"OperationRegion (BAD0, SystemIO)"_s, u"\\_SB"_s);
        // With the offset and length absent, even the name and space that could be read are left
        // empty.
        QVERIFY(short_.name.isEmpty() && short_.space.isEmpty());
        // Warned once each for the two regions of EC or memory space with a computed start.
        QCOMPARE(
            log.messages().filter(QRegularExpression(u"^WARNING "_s)),
            (QStringList{
                u"WARNING \\_SB.EC0 的 SystemMemory OperationRegion DTRG 使用动态起始地址 \"(,\"；将保留该 "
                u"TermArg，并按 Field 相对偏移生成访问地址。"_s,
                u"WARNING \\_SB.EC0 的 SystemMemory OperationRegion ERMM 使用动态起始地址 Add (ERMB, 0x10, "
                u")；将保留该 TermArg，并按 Field 相对偏移生成访问地址。"_s}));
    }

    void listingText()
    {
        QCOMPARE(BatteryListing::normalizedLines({u"a\r"_s, u"b"_s}), (QStringList{u"a"_s, u"b"_s}));
        // A CR LF pair becomes one line feed and a lone CR also becomes one.
        QCOMPARE(BatteryListing::normalizedText(u"a\r\nb\rc"_s), u"a\nb\nc"_s);
        // Prepares lines for brace counting by taking out text that is not code: byte dump rows,
        // string contents and comments. The number 0x7D stays, as it is code.
        const QStringList code = BatteryListing::codeLines(
            {u"    Name (BRCE, 0x7D)"_s, u"    0047: 08 42 52 43 45 0A 7D                    // .BRCE.}"_s,
             u"    Store (\"{\\\"}\", Debug) // }"_s, u"    /* { "_s, u"    } */ }"_s});
        QCOMPARE(code.at(0), u"    Name (BRCE, 0x7D)"_s);
        // The dump row is emptied but not removed, so line indexes still match the input.
        QCOMPARE(code.at(1), QString());
        // The escaped quote does not close the string, so the brace after it is still string
        // content.
        QVERIFY(!code.at(2).contains(u'{') && !code.at(2).contains(u'}'));
        QVERIFY(code.at(2).startsWith(u"    Store ("_s));
        QVERIFY(!code.at(3).contains(u'{'));
        // The block comment opened on the previous line hides the first brace; the one after its
        // end is code.
        QCOMPARE(code.at(4).count(u'}'), 1);
    }

    void blockLines()
    {
        // Carries the open block comment from one call to the next, so lines must be passed in
        // order with the same variable.
        bool inBlockComment = false;
        QCOMPARE(BatteryListing::withoutLineComment(u"Store (\"a // b\", Debug) // cut"_s, inBlockComment),
                 u"Store (\"a // b\", Debug) "_s);
        // Block comments are kept, and a // inside one does not start a line comment. Just the
        // last part is cut.
        QCOMPARE(BatteryListing::withoutLineComment(u"One /* http://x */ // cut"_s, inBlockComment),
                 u"One /* http://x */ "_s);
        // The comment stays open at the end of the line, so nothing is cut and the flag turns true
        // for the next call.
        QCOMPARE(BatteryListing::withoutLineComment(u"/* open // still comment"_s, inBlockComment),
                 u"/* open // still comment"_s);
        QVERIFY(inBlockComment);
        QCOMPARE(BatteryListing::withoutLineComment(u"*/ Zero // cut"_s, inBlockComment), u"*/ Zero "_s);
        QVERIFY(!inBlockComment);

        const QStringList lines{u"    Scope (PCI0) // x"_s,
                                u"    {"_s,
                                u"    0061: 5B 82 7D 7D   // [.}}"_s,
                                u"        Name (STR0, \"a: }\")\r"_s,
                                u"        Name (BUF0, Buffer (0x02)"_s,
                                u"        {"_s,
                                u"             0x7D, 0x7D                                        // }}"_s,
                                u"        })"_s,
                                u"    }"_s,
                                u"    Name (NEXT, One)"_s};
        // Starts at the given index and stops at the brace that closes the block. The dump row is
        // left out altogether here, so positions in the result differ from those in the input.
        // Blanks before a cut comment stay, while the carriage return goes.
        QCOMPARE(BatteryListing::blockLines(lines, 0),
                 (QStringList{u"    Scope (PCI0) "_s, u"    {"_s, u"        Name (STR0, \"a: }\")"_s,
                              u"        Name (BUF0, Buffer (0x02)"_s, u"        {"_s,
                              u"             0x7D, 0x7D                                        "_s,
                              u"        })"_s, u"    }"_s}));
        // A declaration without a block yields just its own line; an index past the end yields an
        // empty list.
        QCOMPARE(BatteryListing::blockLines(lines, 9), QStringList{u"    Name (NEXT, One)"_s});
        QVERIFY(BatteryListing::blockLines(lines, 10).isEmpty());
    }

    // Qt itself treats an invalid pattern as one that does not match. The helpers must throw
    // instead, so that a broken pattern is not taken for absent text.
    void regexFailureRaises()
    {
        const QRegularExpression broken(u"(unclosed"_s);
        QVERIFY_THROWS_EXCEPTION(AcpiError, BatteryRegex::match(broken, QStringView(u"text")));
        QVERIFY_THROWS_EXCEPTION(AcpiError, BatteryRegex::matches(broken, QStringView(u"text")));
        const QRegularExpression word(u"\\w+"_s);
        QCOMPARE(BatteryRegex::matches(word, QStringView(u"ab cd")).size(), 2);
    }
};

// Runs the slots without a GUI application, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBatteryScanner)
#include "tst_batteryscanner.moc"
