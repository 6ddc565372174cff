/*
 * Feeds short ASL method bodies and hand-made field records to the battery body transformer and
 * compares the rewritten body, the notes or the refusal text exactly. Two tests call the scanning
 * and slot helpers directly, the others go through run(). Reads of wide fields are expected to
 * become RECB or RMCB calls and writes to become WECB calls, while a body that cannot be rewritten
 * gives an error. The last test hands a rewritten body to iasl, so the spelling expected here is
 * also tried as real ASL.
 */
#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "battery/BatteryBodyTransformer.h"

#include <QTest>

#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;

// QTest columns and QFETCH can carry these types only when the meta-type system knows them.
Q_DECLARE_METATYPE(QList<AslFieldUnit>)
Q_DECLARE_METATYPE(BatteryMethodSemantics)
using PackageSizes = QHash<QString, int>;
// The alias is needed because the macro would take the comma in QHash<QString, int> as the start
// of a second argument.
Q_DECLARE_METATYPE(PackageSizes)

namespace {

// The default scope in field() and a part of the constants below. Objects at namespace scope are
// initialised in the order they are defined, so this one must stay above those that use it.
const QString ec0 = u"\\_SB.PCI0.LPCB.EC0"_s;

// An EC field record as the dependency table makes it.
AslFieldUnit field(const QString &name, int bits, qint64 bitOffset, qint64 originOffset = 0,
                   const QString &space = u"EmbeddedControl"_s, std::optional<QString> expression = {},
                   const QString &scope = ec0, const QString &kind = u"Field"_s)
{
    // The position is kept twice, in bits and as the byte that holds the first bit. The byte count
    // includes the bits skipped in that first byte: 12 bits from bit 4 give (12 + 4 + 7) / 8 = 2,
    // and 64 bits from bit 4 give 9.
    AslFieldUnit unit;
    unit.name = name;
    unit.bitLength = bits;
    unit.bitOffset = bitOffset;
    unit.offset = bitOffset / 8;
    unit.byteLength = int((bits + bitOffset % 8 + 7) / 8);
    unit.scope = scope;
    unit.blockKind = kind;
    unit.regionName = u"ERAM"_s;
    unit.regionSpace = space;
    unit.originOffset = originOffset;
    unit.originExpression = std::move(expression);
    return unit;
}

// Fields of one EC at region offset 0x80: 16-bit BDC0 at 0x20, BFC0 at 0x22, a 128-bit string BMN0
// at 0x30, a 12-bit BCN0 at bit 4 of 0x40, a 64-bit B64 at 0x48 and a 128-bit BUN0 at bit 4.
const AslFieldUnit bdc0 = field(u"BDC0"_s, 16, 0x20 * 8, 0x80);
const AslFieldUnit bfc0 = field(u"BFC0"_s, 16, 0x22 * 8, 0x80);
const AslFieldUnit bmn0 = field(u"BMN0"_s, 128, 0x30 * 8, 0x80);
// Covers bits 516 to 527, that is the upper half of byte 0x40 and the whole of byte 0x41.
const AslFieldUnit bcn0 = field(u"BCN0"_s, 12, 0x40 * 8 + 4, 0x80);
// Starts in byte 0x50 at bit 644, so its 128 bits touch 17 bytes.
const AslFieldUnit bun0 = field(u"BUN0"_s, 128, 0x50 * 8 + 4, 0x80);

// The address is the region's start plus the field's offset, 0x80 + 0x20 = 0xA0. RECB takes its
// size in bits and B2IN takes it in bytes, hence 0x10 beside 0x02.
const QString readBdc0 = u"B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0xA0, 0x10), 0x02)"_s;
const QString readBfc0 = u"B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0xA2, 0x10), 0x02)"_s;
// Too wide for an integer, so no B2IN goes around it. The address is 0x80 + 0x30 = 0xB0, and the
// size 0x80 is 128 bits.
const QString bufferBmn0 = u"\\_SB.PCI0.LPCB.EC0.RECB (0xB0, 0x80)"_s;

// The first flag stands for _BIF and the second for _BIX. A method may carry both, and then the
// same slot number can mean a string in one package and an integer in the other.
const BatteryMethodSemantics bif{true, false, false};
const BatteryMethodSemantics bix{false, true, false};
const BatteryMethodSemantics both{true, true, false};

// The defaults describe a method with no flag set and no scope. Without a scope a field name is
// matched as text, wherever the method may stand.
BatteryBodyTransformResult run(const QString &body, const QList<AslFieldUnit> &fields,
                               const QString &method = u"_BST"_s,
                               const BatteryMethodSemantics &semantics = {},
                               const BatteryReferenceScope &scope = {})
{
    return BatteryBodyTransformer::transform(body, fields, method, semantics, scope);
}

} // namespace

// The body transformer on literal method bodies, in the legacy form the loader's listings use
// (Store (...), Index (...)) and in the C-style form.
class TestBatteryBodyTransformer : public QObject {
    Q_OBJECT

private slots:
    void rewrites_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<AslFieldUnit>>("fields");
        QTest::addColumn<QString>("method");
        QTest::addColumn<BatteryMethodSemantics>("semantics");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("notes");

        const QList<AslFieldUnit> ec{bdc0, bfc0, bmn0, bcn0};
        const QString s = ec0;

        // Reads.
        QTest::newRow("no wide field named")
            << u"Return (BST0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{} << u"Return (BST0)"_s
            << QStringList{};
        QTest::newRow("16 bits at 0x20 of a region at 0x80")
            << u"Return (^^EC0.BDC0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Return ("_s + readBdc0 + u")"_s << QStringList{};
        // A SystemMemory region is read through RMCB instead of RECB. The start is an expression,
        // so the offset is added in ASL and not folded into one number, and the blanks around the
        // expression are trimmed.
        QTest::newRow("SystemMemory region at an expression")
            << u"Return (MBDC)"_s
            << QList<AslFieldUnit>{field(u"MBDC"_s, 16, 0x20 * 8, 0, u"SystemMemory"_s, u" ERMB "_s)}
            << u"_BST"_s << BatteryMethodSemantics{}
            << u"Return (B2IN ("_s + s + u".RMCB (Add (ERMB, 0x20), 0x10), 0x02))"_s << QStringList{};
        // An offset of zero leaves the Add out. The space name is given in lower case here and
        // still selects RMCB, so it is compared without regard to case.
        QTest::newRow("expression start, field at offset 0")
            << u"Return (MBDC)"_s
            << QList<AslFieldUnit>{field(u"MBDC"_s, 16, 0, 0, u"systemmemory"_s, u"ERMB"_s)} << u"_BST"_s
            << BatteryMethodSemantics{} << u"Return (B2IN ("_s + s + u".RMCB (ERMB, 0x10), 0x02))"_s
            << QStringList{};
        // The two bytes from 0x80 + 0x40 = 0xC0 are read whole as 16 bits. Shifting right by 4
        // drops the neighbour's bits, and the mask 0xFFF keeps the 12 bits of the field.
        QTest::newRow("12 bits from bit 4")
            << u"Return (BCN0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Return (And (ShiftRight (B2IN ("_s + s + u".RECB (0xC0, 0x10), 0x02), 4), 0xFFF))"_s
            << QStringList{};
        // The upper limit of the integer form: 8 bytes at 0x80 + 0x48 = 0xC8, passed to B2IN with
        // no shift or mask.
        QTest::newRow("exactly 64 bits is an integer")
            << u"Return (B64)"_s << QList<AslFieldUnit>{field(u"B64"_s, 64, 0x48 * 8, 0x80)} << u"_BST"_s
            << BatteryMethodSemantics{} << u"Return (B2IN ("_s + s + u".RECB (0xC8, 0x40), 0x08))"_s
            << QStringList{};
        // One byte past that limit the read stays a raw buffer of 9 bytes (0x48 bits). The note
        // tells the reader that B2IN was left out.
        QTest::newRow("72 bits is a buffer")
            << u"Return (B72)"_s << QList<AslFieldUnit>{field(u"B72"_s, 72, 0x48 * 8, 0x80)} << u"_BST"_s
            << BatteryMethodSemantics{} << u"Return ("_s + s + u".RECB (0xC8, 0x48))"_s
            << QStringList{u"=> EmbeddedControl宽Buffer读取：B72 (9 字节，不执行 B2IN)"_s};
        // The first argument of Add is a source, so it is a plain read. The refusals below cover
        // the same field as the target.
        QTest::newRow("a field as the first argument of Add")
            << u"Add (BDC0, One, Local0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Add ("_s + readBdc0 + u", One, Local0)"_s << QStringList{};
        // BDC is a prefix of BDC0 and of BDCX. If it were replaced inside them, BDC0 would be read
        // at the wrong address and BDCX, which is no field here, would be broken.
        QTest::newRow("longer names first, never inside a longer identifier")
            << u"Return (Add (BDC, Add (BDC0, BDCX)))"_s
            << QList<AslFieldUnit>{field(u"BDC"_s, 16, 0x10 * 8), bdc0} << u"_BST"_s
            << BatteryMethodSemantics{}
            << u"Return (Add (B2IN ("_s + s + u".RECB (0x10, 0x10), 0x02), Add ("_s + readBdc0 +
                   u", BDCX)))"_s
            << QStringList{};

        // Writes.
        QTest::newRow("legacy Store into a field")
            << u"Store (Local0, ^^EC0.BDC0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << s + u".WECB (0xA0, 0x10, Local0)"_s
            << QStringList{u"=> EmbeddedControl寄存器写入：^^EC0.BDC0 = Local0"_s};
        // The comment after the Store stays as it was, although it names the field by its padded
        // path, and it does not get into the note either.
        QTest::newRow("legacy Store with the listing's comment")
            << u"Store (Arg0, BDC0) /* \\_SB_.PCI0.LPCB.EC0_.BDC0 */"_s << ec << u"_BST"_s
            << BatteryMethodSemantics{} << s + u".WECB (0xA0, 0x10, Arg0) /* \\_SB_.PCI0.LPCB.EC0_.BDC0 */"_s
            << QStringList{u"=> EmbeddedControl寄存器写入：BDC0 = Arg0"_s};
        // Target and value are handled differently in one statement: the target picks the WECB
        // address, while the value becomes a read inside the call. The note keeps the names as
        // written in the body.
        QTest::newRow("a wide field stored into another")
            << u"Store (BFC0, BDC0)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << s + u".WECB (0xA0, 0x10, "_s + readBfc0 + u")"_s
            << QStringList{u"=> EmbeddedControl寄存器写入：BDC0 = BFC0"_s};
        // The assignment has its line to itself, which is the form that can be rewritten. The
        // indent stays and the semicolon goes, since the statement becomes a bare method call.
        QTest::newRow("C-style assignment")
            << u"If (Arg0)\n{\n    BDC0 = (Local0 + 1);\n}"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"If (Arg0)\n{\n    "_s + s + u".WECB (0xA0, 0x10, (Local0 + 1))\n}"_s
            << QStringList{u"=> EmbeddedControl寄存器写入：BDC0 = (Local0 + 1)"_s};
        // The target is a package element and not a field, so the Store survives and only its
        // value changes. The line break between the arguments, as the listings have it, is kept
        // too.
        QTest::newRow("Store into a package element reads the field")
            << u"Store (^^EC0.BDC0, \nIndex (PBST, One))"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Store ("_s + readBdc0 + u", \nIndex (PBST, One))"_s << QStringList{};
        // Nesting by itself is no ground for refusal. Neither Store names a field, so both stay
        // and the Return after them is still rewritten.
        QTest::newRow("Store nested in a Store to no field")
            << u"Store (Store (Local0, Local1), Local2)\nReturn (BDC0)"_s << ec << u"_BST"_s
            << BatteryMethodSemantics{}
            << u"Store (Store (Local0, Local1), Local2)\nReturn ("_s + readBdc0 + u")"_s << QStringList{};

        // String slots of _BIF and _BIX, named buffers.
        const QString stringBmn0 = u"ToString ("_s + bufferBmn0 + u", 0x10)"_s;
        // A string slot wants a string and not a buffer, so the read is wrapped in ToString with
        // the field's length in bytes, 128 / 8 = 0x10. The note gives the slot in decimal.
        QTest::newRow("legacy store into _BIF slot 9")
            << u"Store (^^EC0.BMN0, \nIndex (PBIF, 0x09))"_s << ec << u"GBIF"_s << bif
            << u"Store ("_s + stringBmn0 + u", \nIndex (PBIF, 0x09))"_s
            << QStringList{u"=> 电池字符串读取：GBIF[9] <- BMN0 (16 字节 ASCIIZ)"_s};
        // The slot is taken as a number, whatever its spelling: 9, 0xA and 0xb give the slots 9,
        // 10 and 11 in the notes. Both the Index form and the bracket form are recognised.
        QTest::newRow("slot written 9 and 0xA, C-style 0xb")
            << u"Store (BMN0, Index (Arg1, 9))\nStore (BMN0, Index (Arg1, 0xA))\nPBIF [0xb] = BMN0"_s << ec
            << u"_BIF"_s << bif
            << u"Store ("_s + stringBmn0 + u", Index (Arg1, 9))\nStore ("_s + stringBmn0 +
                   u", Index (Arg1, 0xA))\nPBIF [0xb] = "_s + stringBmn0
            << QStringList{u"=> 电池字符串读取：_BIF[9] <- BMN0 (16 字节 ASCIIZ)"_s,
                           u"=> 电池字符串读取：_BIF[10] <- BMN0 (16 字节 ASCIIZ)"_s,
                           u"=> 电池字符串读取：_BIF[11] <- BMN0 (16 字节 ASCIIZ)"_s};
        // Slot 8 lies just below the string slots 9 to 12, so the value is read as an integer and
        // no string note appears.
        QTest::newRow("slot 8 of _BIF holds an integer")
            << u"Store (BDC0, Index (PBIF, 0x08))"_s << ec << u"_BIF"_s << bif
            << u"Store ("_s + readBdc0 + u", Index (PBIF, 0x08))"_s << QStringList{};
        // Slot 0x10 is 16, the first of the string slots 16 to 19 in _BIX.
        QTest::newRow("_BIX string slot 0x10")
            << u"Store (BMN0, Index (PBIX, 0x10))"_s << ec << u"_BIX"_s << bix
            << u"Store ("_s + stringBmn0 + u", Index (PBIX, 0x10))"_s
            << QStringList{u"=> 电池字符串读取：_BIX[16] <- BMN0 (16 字节 ASCIIZ)"_s};
        // A method serving both: a slot only _BIX has, or one both type alike, is read as the
        // firmware reads it (a 128-bit field stays the buffer it is).
        QTest::newRow("both, 128 bits into _BIX slot 0x10")
            << u"Store (BMN0, \nIndex (Arg1, 0x10))"_s << ec << u"GBIX"_s << both
            << u"Store ("_s + bufferBmn0 + u", \nIndex (Arg1, 0x10))"_s
            << QStringList{u"=> EmbeddedControl宽Buffer读取：BMN0 (16 字节，不执行 B2IN)"_s};
        // Slot 3 is an integer in both packages, so the two flags cause no conflict and the read
        // is the usual one.
        QTest::newRow("both, 16 bits into slot 3")
            << u"Store (BDC0, Index (Arg1, 0x03))"_s << ec << u"GBIX"_s << both
            << u"Store ("_s + readBdc0 + u", Index (Arg1, 0x03))"_s << QStringList{};
        // No flag is set, so the ending BIF of the method's name decides that slot 12 is a string.
        QTest::newRow("slots by the method's name when it serves neither")
            << u"Store (BMN0, Index (Arg0, 0x0C))"_s << ec << u"UPBIF"_s << BatteryMethodSemantics{}
            << u"Store ("_s + stringBmn0 + u", Index (Arg0, 0x0C))"_s
            << QStringList{u"=> 电池字符串读取：UPBIF[12] <- BMN0 (16 字节 ASCIIZ)"_s};
        // The buffer takes the raw bytes, and the conversion to a string happens only where the
        // buffer goes on into slot 11. Its length is then asked of the buffer with SizeOf. The
        // slot's note comes before the buffer's, the reverse of the order in the body.
        QTest::newRow("legacy named buffer")
            << u"Name (BUF0, \nBuffer (0x10) {})\nStore (BMN0, BUF0) /* \\_SB_.BAT0.GBIF.BUF0 */\n"
               u"Store (BUF0, \nIndex (PBIF, 0x0B))"_s
            << ec << u"GBIF"_s << bif
            << u"Name (BUF0, \nBuffer (0x10) {})\nStore ("_s + bufferBmn0 +
                   u", BUF0) /* \\_SB_.BAT0.GBIF.BUF0 */\nStore (ToString (BUF0, SizeOf (BUF0)), \nIndex (PBIF, 0x0B))"_s
            << QStringList{u"=> 电池字符串读取：GBIF[11] <- Buffer BUF0"_s,
                           u"=> EmbeddedControl缓冲区读取：BUF0 <- BMN0 (16 字节)"_s};
        // The buffer is recognised by its Name declaration in the body. It is not stored into a
        // string slot afterwards, so no ToString is added.
        QTest::newRow("C-style named buffer")
            << u"Name (BUF0, Buffer (0x10) {})\nBUF0 = BMN0"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Name (BUF0, Buffer (0x10) {})\nBUF0 = "_s + bufferBmn0
            << QStringList{u"=> EmbeddedControl缓冲区读取：BUF0 <- BMN0 (16 字节)"_s};

        // An IndexField unit is read through its index and data fields: it stays as written.
        QTest::newRow("IndexField unit beside a 16-bit EC field")
            << u"Store (0xC9, BRAH)\nReturn (Add (^^EC0.IX16, BDC0))"_s
            << QList<AslFieldUnit>{field(u"IX16"_s, 16, 0x04 * 8, 0, u"EmbeddedControl"_s, {}, ec0,
                                         u"IndexField"_s),
                                   bdc0}
            << u"_BST"_s << BatteryMethodSemantics{}
            << u"Store (0xC9, BRAH)\nReturn (Add (^^EC0.IX16, "_s + readBdc0 + u"))"_s << QStringList{};

        // Strings and comments.
        QTest::newRow("strings keep their text")
            << u"Store (\"BDC0: fail // now\", Debug)\nReturn (BDC0)"_s << ec << u"_BST"_s
            << BatteryMethodSemantics{}
            << u"Store (\"BDC0: fail // now\", Debug)\nReturn ("_s + readBdc0 + u")"_s << QStringList{};
        // With no field named in the code the body is returned untouched, comment included.
        // Compare the next row, where the code names one as well.
        QTest::newRow("a field named only in a comment")
            << u"// BDC0\nReturn (Zero)"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"// BDC0\nReturn (Zero)"_s << QStringList{};
        // The replacement does not stop at comments, so the field's name inside one turns into the
        // read too. String literals, in contrast, keep their text.
        QTest::newRow("comments are rewritten with the code")
            << u"Return (BDC0) /* BDC0 */"_s << ec << u"_BST"_s << BatteryMethodSemantics{}
            << u"Return ("_s + readBdc0 + u") /* "_s + readBdc0 + u" */"_s << QStringList{};
    }
    void rewrites()
    {
        QFETCH(QString, body);
        QFETCH(QList<AslFieldUnit>, fields);
        QFETCH(QString, method);
        QFETCH(BatteryMethodSemantics, semantics);
        QFETCH(QString, expected);
        QFETCH(QStringList, notes);
        const BatteryBodyTransformResult result = run(body, fields, method, semantics);
        // Checked before the body so that an unexpected refusal shows its own text and not just a
        // difference between two bodies.
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.error, QString());
        QCOMPARE(result.body, expected);
        // The notes are compared as a list, so their order matters as well as their text.
        QCOMPARE(result.notes, notes);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<AslFieldUnit>>("fields");
        QTest::addColumn<BatteryMethodSemantics>("semantics");
        QTest::addColumn<QString>("error");

        // BUN0 joins the fields here because its start at bit 4 makes a buffer read of it
        // impossible.
        const QList<AslFieldUnit> ec{bdc0, bfc0, bmn0, bcn0, bun0};
        // The text speaks of the indexes 9 to 19, but the rows that expect it all use slots from 9
        // to 12.
        const QString ambiguous = u"方法同时服务 _BIF 与 _BIX，索引 9..19 的宽字段类型存在歧义。"_s;
        // Builds the refusal for a field used as a write target. The name of an ASL operator is
        // given in upper case, a C-style operator by its symbol.
        const auto target = [](const QString &name, const QString &op) {
            return u"字段 "_s + name + u" 被 "_s + op + u" 用作写入目标，当前无法可靠自动转换。"_s;
        };
        // Bit 516 is 0x40 * 8 + 4. Writing whole bytes would also overwrite the low four bits of
        // byte 0x40, which belong to something else.
        const QString unaligned = u"字段 BCN0 不是字节对齐的（起始位 516，长度 12 位），"_s
                                  u"按字节写入会改写相邻的位，当前无法安全转换。"_s;

        // A method serving both stores a wide field into a slot that is a string in _BIF and an
        // integer in _BIX.
        QTest::newRow("both, legacy Store into slot 0x0A")
            << u"Store (^^EC0.BDC0, \nIndex (Arg1, 0x0A))"_s << ec << both << ambiguous;
        QTest::newRow("both, C-style slot 0xA")
            << u"Local0 = One\nPBIF [0xA] = BDC0"_s << ec << both << ambiguous;
        // The first Store is harmless, since slot 2 has one type in both packages. One ambiguous
        // store later on is enough to refuse the whole body.
        QTest::newRow("both, 128 bits into slot 12 among other stores")
            << u"Store (BDC0, Index (STAX, 0x02))\nStore (BMN0, Index (STAX, 12))"_s << ec << both
            << ambiguous;
        // Without its closing parenthesis there is no telling where the value ends and the target
        // begins.
        QTest::newRow("Store without its closing parenthesis")
            << u"Store (Local0, BDC0"_s << ec << BatteryMethodSemantics{} << u"Store 表达式括号不完整。"_s;
        QTest::newRow("Store with one argument")
            << u"Store (BDC0)"_s << ec << BatteryMethodSemantics{} << u"Store 表达式参数不完整。"_s;
        // A string is taken from the bytes as they stand in the buffer. From bit 4 each character
        // would be split over two bytes, so the slot is refused rather than shifted.
        QTest::newRow("unaligned field into a string slot")
            << u"Store (BCN0, Index (PBIF, 0x09))"_s << ec << bif
            << u"电池字符串槽位 9 引用了非字节对齐字段 BCN0。"_s;
        // The same holds for a named buffer: it receives the bytes of RECB directly, and 128 bits
        // are too many to shift as an integer.
        QTest::newRow("unaligned field into a named buffer")
            << u"Name (BUFF, Buffer (0x10) {})\nStore (BUN0, BUFF)"_s << ec << BatteryMethodSemantics{}
            << u"Buffer BUFF 引用了非字节对齐字段 BUN0。"_s;
        // The third argument of Add receives the sum. A RECB call put there would be a read in a
        // place that must be written. The message names the field without its path.
        QTest::newRow("third argument of Add") << u"Add (Local0, One, ^^EC0.BDC0)"_s << ec
                                               << BatteryMethodSemantics{} << target(u"BDC0"_s, u"ADD"_s);
        QTest::newRow("second argument of Not")
            << u"Not (Local0, BDC0)"_s << ec << BatteryMethodSemantics{} << target(u"BDC0"_s, u"NOT"_s);
        QTest::newRow("Increment") << u"Increment (BDC0)"_s << ec << BatteryMethodSemantics{}
                                   << target(u"BDC0"_s, u"INCREMENT"_s);
        // Divide has two targets, the remainder in third and the quotient in fourth place, so both
        // positions have to be looked at.
        QTest::newRow("fourth argument of Divide")
            << u"Divide (Local0, 0x0A, Local1, BFC0)"_s << ec << BatteryMethodSemantics{}
            << target(u"BFC0"_s, u"DIVIDE"_s);
        // Each call puts BDC0 where its operator writes the result. That place varies: second in
        // ToInteger and CopyObject, third in ToString and ConcatenateResTemplate, fourth in Mid.
        for (const auto &[call, op] : QList<std::pair<QString, QString>>{
                 {u"ToInteger (Local0, BDC0)"_s, u"TOINTEGER"_s},
                 {u"ToBuffer (Local0, BDC0)"_s, u"TOBUFFER"_s},
                 {u"ToBCD (Local0, BDC0)"_s, u"TOBCD"_s},
                 {u"FromBCD (Local0, BDC0)"_s, u"FROMBCD"_s},
                 {u"ToHexString (Local0, BDC0)"_s, u"TOHEXSTRING"_s},
                 {u"ToDecimalString (Local0, BDC0)"_s, u"TODECIMALSTRING"_s},
                 {u"ToString (Local0, Ones, BDC0)"_s, u"TOSTRING"_s},
                 {u"Mid (Local0, Zero, 0x02, BDC0)"_s, u"MID"_s},
                 {u"FindSetLeftBit (Local0, BDC0)"_s, u"FINDSETLEFTBIT"_s},
                 {u"FindSetRightBit (Local0, BDC0)"_s, u"FINDSETRIGHTBIT"_s},
                 {u"ConcatenateResTemplate (Local0, Local1, BDC0)"_s, u"CONCATENATERESTEMPLATE"_s},
                 {u"CopyObject (Local0, BDC0)"_s, u"COPYOBJECT"_s},
             }) {
            QTest::newRow(qPrintable(op)) << call << ec << BatteryMethodSemantics{} << target(u"BDC0"_s, op);
        }
        // The outer Add writes to Local1 and would pass. The field is the target of the inner one,
        // so nested calls must be searched as well.
        QTest::newRow("target of an Add nested in an Add")
            << u"Add (Add (Local0, One, BDC0), 0x02, Local1)"_s << ec << BatteryMethodSemantics{}
            << target(u"BDC0"_s, u"ADD"_s);
        // The Store into BDC0 could be rewritten by itself, but its value writes BFC0 on the way.
        // The refusal names BFC0, the target inside the value.
        QTest::newRow("target of an Or inside a Store's value")
            << u"Store (Or (Local0, One, BFC0), BDC0)"_s << ec << BatteryMethodSemantics{}
            << target(u"BFC0"_s, u"OR"_s);
        // A compound assignment reads and writes the field in one step, which a single WECB or
        // RECB call cannot express.
        QTest::newRow("C-style compound assignment")
            << u"BDC0 += 0x02"_s << ec << BatteryMethodSemantics{} << target(u"BDC0"_s, u"+="_s);
        QTest::newRow("C-style increment")
            << u"Local0 = 1\nBDC0++"_s << ec << BatteryMethodSemantics{} << target(u"BDC0"_s, u"++"_s);
        // The same assignment on a line of its own is rewritten. Here it shares the line with the
        // If and its braces, so it is refused as a target.
        QTest::newRow("C-style assignment inside a line")
            << u"If (Arg0) { BDC0 = Local0 }"_s << ec << BatteryMethodSemantics{}
            << target(u"BDC0"_s, u"="_s);
        // The broken Add names no field, yet it stops the rewrite: its arguments cannot be told
        // apart, so a target in it could go unseen.
        QTest::newRow("an operator without its closing parenthesis")
            << u"Return (BDC0)\nAdd (Local0, One"_s << ec << BatteryMethodSemantics{}
            << u"ADD 表达式括号不完整。"_s;
        // RefOf needs the object itself. The result of a read is a value, so replacing the name
        // would change what the reference points to.
        QTest::newRow("RefOf") << u"Store (RefOf (BDC0), Local0)"_s << ec << BatteryMethodSemantics{}
                               << u"字段 BDC0 以对象引用方式使用，不能替换为 EC 读取表达式。"_s;
        // The field is recognised behind a full path too, and the message shortens it to its last
        // name.
        QTest::newRow("CondRefOf with a path")
            << u"If (CondRefOf (\\_SB.PCI0.LPCB.EC0.BDC0)) {}"_s << ec << BatteryMethodSemantics{}
            << u"字段 BDC0 以对象引用方式使用，不能替换为 EC 读取表达式。"_s;
        // Shift and mask work on integers of at most 64 bits, so the way BCN0 is read does not
        // help a field of 128 bits.
        QTest::newRow("unaligned 128-bit read")
            << u"Return (BUN0)"_s << ec << BatteryMethodSemantics{}
            << u"字段 BUN0 为非字节对齐的 128 位 Buffer，无法安全执行 RECB。"_s;
        // The length alone would fit an integer. With the 4 bits before it the read spans (64 + 4
        // + 7) / 8 = 9 bytes, which is 72 bits and one byte too many.
        QTest::newRow("64 bits from bit 4 span 9 bytes")
            << u"Return (B64U)"_s << QList<AslFieldUnit>{field(u"B64U"_s, 64, 0x48 * 8 + 4)}
            << BatteryMethodSemantics{}
            << u"字段 B64U 起始位 580、长度 64 位，跨越 9 个字节，超出 64 位整数，无法安全读取。"_s;
        // Reading BCN0 is allowed and writing it is not: a read can mask the neighbouring bits
        // away, while a write would have to preserve them.
        QTest::newRow("Store into an unaligned field")
            << u"Store (Local0, BCN0)"_s << ec << BatteryMethodSemantics{} << unaligned;
        QTest::newRow("C-style write of an unaligned field")
            << u"BCN0 = Local0"_s << ec << BatteryMethodSemantics{} << unaligned;
        // As a statement this Store becomes a WECB call. Inside Return its value is needed too,
        // and the rewritten form is expected to be a bare call, so it is refused.
        QTest::newRow("Store writing a field nested in an expression")
            << u"Return (Store (Local0, BDC0))"_s << ec << BatteryMethodSemantics{}
            << u"字段 BDC0 的 Store 写入嵌套在表达式中，当前无法可靠自动转换。"_s;
        // A unit of this kind is reached only after its bank is selected, so its offset is no
        // address by itself. Unlike the IndexField unit above, which stays as written, this one is
        // refused.
        QTest::newRow("BankField unit")
            << u"Store (One, BK16)"_s
            << QList<AslFieldUnit>{field(u"BK16"_s, 16, 0x40 * 8, 0, u"EmbeddedControl"_s, {}, ec0,
                                         u"BankField"_s)}
            << BatteryMethodSemantics{}
            << u"字段 BK16 属于 BankField，不是可直接寻址的 EC 寄存器，无法改写为按字节访问。"_s;
        // Local2 has its value only in the method that computes the region's start. ERMB in the
        // rows above can be used as a start because it is a named object.
        QTest::newRow("region start that only its method can compute")
            << u"Return (PDW0)"_s
            << QList<AslFieldUnit>{field(u"PDW0"_s, 32, 0, 0, u"SystemMemory"_s, u"Add (Local2, 0x04)"_s)}
            << BatteryMethodSemantics{}
            << u"字段 PDW0 所在区域 ERAM 的起始地址 Add (Local2, 0x04) 依赖方法内的局部值，无法在其他方法中计算。"_s;
    }
    void refusals()
    {
        QFETCH(QString, body);
        QFETCH(QList<AslFieldUnit>, fields);
        QFETCH(BatteryMethodSemantics, semantics);
        QFETCH(QString, error);
        // The method is called _BIF in every row, so a row without flags still has a name that
        // implies the string slots 9 to 12.
        const BatteryBodyTransformResult result = run(body, fields, u"_BIF"_s, semantics);
        QVERIFY(!result.ok);
        // The exact text is compared, so a body refused for another reason than the intended one
        // fails here.
        QCOMPARE(result.error, error);
    }

    // What is no refusal: the ambiguity needs both flags and a wide field itself stored into one of
    // _BIF's string slots 9..12 (a result computed from it, another value, or a slot only _BIX has
    // is typed alike for both); a string or comment holding a keyword is no code.
    void notRefused_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<BatteryMethodSemantics>("semantics");

        // 0x14 is 20, one past the last string slot of _BIX.
        QTest::newRow("both, index 20") << u"Store (One, Index (STAX, 0x14))\nReturn (BDC0)"_s << both;
        QTest::newRow("both, index 8") << u"PKG [0x08] = BDC0"_s << both;
        QTest::newRow("both, another value into 0x0D") << u"PKG [0x0D] = One\nReturn (BDC0)"_s << both;
        QTest::newRow("both, a call's result into 0x13")
            << u"Store (GBMN (), \nIndex (STAX, 0x13))\nReturn (BDC0)"_s << both;
        // BDC0 is the dividend, a source, and the slot receives the quotient. What lands there is
        // an integer whichever package it is.
        QTest::newRow("both, an operator's result into 9")
            << u"Divide (BDC0, 0x0A, Local0, Index (STAX, 9))"_s << both;
        // The field is read into Local0 as an integer, and the second Store no longer names a
        // field. Only a direct store counts as ambiguous.
        QTest::newRow("both, through a local into 0x0A")
            << u"Store (BDC0, Local0)\nStore (Local0, Index (STAX, 0x0A))"_s << both;
        QTest::newRow("both, _BIX's string slot 0x11") << u"Store (BDC0, Index (STAX, 0x11))"_s << both;
        QTest::newRow("both, slot 10 named in a comment")
            << u"Return (BDC0) // Store (BDC0, Index (STAX, 0x0A))"_s << both;
        QTest::newRow("both, no wide field") << u"Store (One, Index (STAX, 0x10))"_s << both;
        // With one flag alone slot 13 has just one meaning, and the value stored is not a field
        // anyway.
        QTest::newRow("_BIF only, index 0x0D") << u"Store (One, Index (STAX, 0x0D))\nReturn (BDC0)"_s << bif;
        // Both == and <= contain an equals sign right beside or after the field, and neither may
        // be taken for an assignment.
        QTest::newRow("comparison is no write")
            << u"If (BDC0 == 0x02) { Return (BDC0 <= 3) }"_s << BatteryMethodSemantics{};
        // The string holds an Add with no closing parenthesis and the comment an Increment of the
        // field. Read as code, either would be refused.
        QTest::newRow("keywords in strings and comments")
            << u"Store (\"Add (a, b, BDC0\", Debug) // Increment (BDC0)\nReturn (BDC0)"_s
            << BatteryMethodSemantics{};
    }
    void notRefused()
    {
        QFETCH(QString, body);
        QFETCH(BatteryMethodSemantics, semantics);
        // BDC0 is the only field known here. The name GBIX carries no weight in the rows with a
        // flag, since the flags decide first.
        const BatteryBodyTransformResult result = run(body, {bdc0}, u"GBIX"_s, semantics);
        QVERIFY2(result.ok, qPrintable(result.error));
    }

    // The first Store can be rewritten and would give a write note. The second makes the body
    // ambiguous, and the refusal must not carry notes about changes that were not delivered.
    void ambiguityRefusalHasNoNotes()
    {
        const BatteryBodyTransformResult result =
            run(u"Store (Local0, BDC0)\nStore (BMN0, Index (STAX, 0x0A))"_s, {bdc0, bmn0}, u"BIFX"_s, both);
        QVERIFY(!result.ok);
        QVERIFY(result.notes.isEmpty());
    }

    // A field list the method lays over a region of its own, at a start computed when the region
    // is declared: the declarations stay, the start is kept in a name of the method right there,
    // and the wide units are read byte by byte from it (also after the method changed Arg0).
    void methodFieldLists_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // "" for a refusal
        QTest::addColumn<QString>("error");
        const QString fields =
            u"Field (ECMR, ByteAcc, Lock, Preserve)\n{\n    BSRC,   16, \n    BSFC,   16, \n"
            u"    Offset (0x40), \n    BSDN,   256\n}"_s;
        // Arg0 is cleared after the region is declared and before BSRC is read. A read that used
        // Arg0 for the address would then start at zero, which is why the start has to be saved
        // earlier.
        const QString uses = u"Local1 = (BSFC * 0x0A)\nArg0 = Zero\nArg1 [0x09] = BSDN\nReturn (BSRC)"_s;
        // Each address is the saved start plus the unit's offset, with the Add left out at offset
        // 0. BSDN has 256 bits, so it is read as 0x100 bits and turned into a string of 0x20 bytes
        // for slot 9.
        const QString reads =
            u"Local1 = (B2IN (\\_SB.PCI0.LPCB.EC0.RMCB (Add (RGB0, 0x02), 0x10), 0x02) * 0x0A)\n"
            u"Arg0 = Zero\nArg1 [0x09] = ToString (\\_SB.PCI0.LPCB.EC0.RMCB (Add (RGB0, 0x40), "
            u"0x100), 0x20)\nReturn (B2IN (\\_SB.PCI0.LPCB.EC0.RMCB (RGB0, 0x10), 0x02))"_s;
        QTest::newRow("region at Arg0")
            << u"If (Arg2)\n{\n    Return (Arg1)\n}\nElse\n{\n    OperationRegion (ECMR, SystemMemory, Arg0, 0x80)\n"_s +
                   fields + u"\n}\n"_s + uses
            << u"If (Arg2)\n{\n    Return (Arg1)\n}\nElse\n{\n    Name (RGB0, Zero)\n    RGB0 = Arg0\n"
               u"    OperationRegion (ECMR, SystemMemory, RGB0, 0x80)\n"_s +
                   fields + u"\n}\n"_s + reads
            << QString();
        // The records give Arg0 as the start, while the body says Add (Arg0, 0x80). The expected
        // text saves the latter, so the start is taken from the declaration in the body.
        QTest::newRow("a computed start")
            << u"OperationRegion (ECMR, SystemMemory, Add (Arg0, 0x80), 0x80)\n"_s + fields + u"\n"_s + uses
            << u"Name (RGB0, Zero)\nRGB0 = Add (Arg0, 0x80)\nOperationRegion (ECMR, SystemMemory, RGB0, 0x80)\n"_s +
                   fields + u"\n"_s + reads
            << QString();
        // The reads are the same but for the saved name. RGB0 is already declared in this body,
        // and declaring it a second time would clash.
        QString taken = reads;
        taken.replace(u"RGB0"_s, u"RGB1"_s);
        QTest::newRow("the first free name")
            << u"Name (RGB0, One)\nOperationRegion (ECMR, SystemMemory, Arg0, 0x80)\n"_s + fields + u"\n"_s +
                   uses
            << u"Name (RGB0, One)\nName (RGB1, Zero)\nRGB1 = Arg0\nOperationRegion (ECMR, SystemMemory, RGB1, 0x80)\n"_s +
                   fields + u"\n"_s + taken
            << QString();
        // A literal cannot change while the method runs, so no name is declared and the sums are
        // folded: 0x7FFF0000 + 0x40 = 0x7FFF0040.
        QString literal = reads;
        literal.replace(u"Add (RGB0, 0x02)"_s, u"0x7FFF0002"_s)
            .replace(u"Add (RGB0, 0x40)"_s, u"0x7FFF0040"_s)
            .replace(u"RMCB (RGB0"_s, u"RMCB (0x7FFF0000"_s);
        QTest::newRow("region at a literal start")
            << u"OperationRegion (ECMR, SystemMemory, 0x7FFF0000, 0x80)\n"_s + fields + u"\n"_s + uses
            << u"OperationRegion (ECMR, SystemMemory, 0x7FFF0000, 0x80)\n"_s + fields + u"\n"_s + literal
            << QString();
        // The two declarations could leave the region at different starts, depending on Arg2, so
        // no single address can be given for BSRC.
        QTest::newRow("region declared twice")
            << u"If (Arg2)\n{\n    OperationRegion (ECMR, SystemMemory, Arg0, 0x10)\n}\n"
               u"OperationRegion (ECMR, SystemMemory, Arg0, 0x80)\n"_s +
                   fields + u"\n"_s + uses
            << QString() << u"字段 BSRC 所在的区域 ECMR 在方法中声明了 2 次，无法确定字段的地址。"_s;
    }
    void methodFieldLists()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        const QString gbif = ec0 + u".GBIF"_s;
        QList<AslFieldUnit> units;
        // Name, width in bits and offset in bytes of each unit in the field list above. The offset
        // is turned into bits for field(), so 0x40 becomes bit 512.
        for (const auto &[name, bits, offset] :
             {std::tuple{u"BSRC"_s, 16, 0x00}, std::tuple{u"BSFC"_s, 16, 0x02},
              std::tuple{u"BSDN"_s, 256, 0x40}}) {
            AslFieldUnit unit = field(name, bits, offset * 8, 0, u"SystemMemory"_s, u"Arg0"_s);
            unit.regionName = u"ECMR"_s;
            // Ties the unit to the method that declares it. The unit added after the loop has no
            // method and belongs to the controller.
            unit.method = gbif;
            units << unit;
        }
        // The controller has units of the same names (over other bytes): not these.
        units << field(u"BSFC"_s, 16, 0x82 * 8, 0xFE800000, u"SystemMemory"_s);
        // The paths are written without the leading backslash. BSFC is listed under EC0, so the
        // search has a second candidate besides the unit of the method.
        const BatteryNameSearch keys{u"_SB.PCI0.LPCB.EC0"_s, u"_SB.PCI0.LPCB.EC0.BSFC"_s,
                                     u"_SB.PCI0.LPCB.EC0.GBIF"_s};
        // The tag must match the row's name above exactly; after a renaming the units would keep
        // Arg0 as their start.
        if (QTest::currentDataTag() == QByteArray("region at a literal start")) {
            for (AslFieldUnit &unit : units) {
                // Leaves the controller's unit alone, with the start it was given.
                if (unit.method.isEmpty())
                    continue;
                // A literal start is held as a number, with no expression set.
                unit.originExpression.reset();
                unit.originOffset = 0x7FFF0000;
            }
        }
        const BatteryBodyTransformResult result = run(body, units, u"GBIF"_s, bif, {gbif, keys, {}});
        if (expected.isEmpty()) {
            QVERIFY(!result.ok);
            QCOMPARE(result.error, error);
            return;
        }
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, expected);
    }

    // A method that _BIF and _BIX share may store a wide field into slots 9..12 when the package
    // it fills is known to be laid out one way: what its callers pass there, or a package it
    // declares itself. Unknown, the store stays refused.
    void packageLayouts_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<PackageSizes>("sizes");
        QTest::addColumn<QString>("expected"); // "" for the refusal
        const QString stringBmn0 = u"ToString ("_s + bufferBmn0 + u", 0x10)"_s;
        // A _BIF package has 13 elements, so slot 0x0A is a string. The key is in upper case while
        // the body writes Arg1, so the two are matched without regard to case.
        QTest::newRow("callers pass _BIF's package")
            << u"Arg1 [0x0A] = BMN0"_s << QHash<QString, int>{{u"ARG1"_s, 13}}
            << u"Arg1 [0x0A] = "_s + stringBmn0;
        // 0x15 is 21 elements, the layout of _BIX, where slot 10 is an integer. The 128-bit field
        // therefore stays a raw buffer.
        QTest::newRow("callers pass _BIX's package")
            << u"Arg1 [0x0A] = BMN0"_s << QHash<QString, int>{{u"ARG1"_s, 0x15}}
            << u"Arg1 [0x0A] = "_s + bufferBmn0;
        // The key holds the package's path as the body spells it, carets included.
        QTest::newRow("a package of the battery, legacy store")
            << u"Store (BMN0, Index (^^BAT0.PBIF, 0x0C))"_s << QHash<QString, int>{{u"^^BAT0.PBIF"_s, 13}}
            << u"Store ("_s + stringBmn0 + u", Index (^^BAT0.PBIF, 0x0C))"_s;
        // No size is passed in; the 0x0D in the Name declaration settles the layout.
        QTest::newRow("a package the method declares")
            << u"Name (PKGX, Package (0x0D) {})\nPKGX [0x09] = BMN0"_s << QHash<QString, int>{}
            << u"Name (PKGX, Package (0x0D) {})\nPKGX [0x09] = "_s + stringBmn0;
        // Callers that disagree leave no size to pass, so the map is empty and the store is as
        // ambiguous as before.
        QTest::newRow("callers pass packages of both kinds")
            << u"Arg1 [0x0A] = BMN0"_s << QHash<QString, int>{} << QString();
        // Knowing the size of Arg1 says nothing about the package in Arg0, so it must not be
        // borrowed.
        QTest::newRow("another package than the one known")
            << u"Arg0 [0x0A] = BMN0"_s << QHash<QString, int>{{u"ARG1"_s, 13}} << QString();
    }
    void packageLayouts()
    {
        QFETCH(QString, body);
        QFETCH(PackageSizes, sizes);
        QFETCH(QString, expected);
        // Path and name list stay empty, so fields are matched as text and only the sizes can tell
        // the layouts apart.
        const BatteryBodyTransformResult result = run(body, {bmn0}, u"GBIF"_s, both, {{}, {}, sizes});
        if (expected.isEmpty()) {
            QVERIFY(!result.ok);
            QCOMPARE(result.error, u"方法同时服务 _BIF 与 _BIX，索引 9..19 的宽字段类型存在歧义。"_s);
            return;
        }
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, expected);
    }

    // With the method's scope, a reference is rewritten only when it names the field itself.
    void referencesResolvedFromTheMethod_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("methodPath");
        QTest::addColumn<QList<AslFieldUnit>>("fields");
        QTest::addColumn<QString>("expected");

        // This field and the next share a name but differ in controller and address, 0x40 against
        // 0x90, so the expected text shows which one was picked.
        const AslFieldUnit b0rc = field(u"B0RC"_s, 16, 0x40 * 8);
        const AslFieldUnit b0rcOfEc1 =
            field(u"B0RC"_s, 16, 0x90 * 8, 0, u"EmbeddedControl"_s, {}, u"\\_SB.PCI0.LPCB.EC1"_s);
        const QString readEc0 = u"B2IN (\\_SB.PCI0.LPCB.EC0.RECB (0x40, 0x10), 0x02)"_s;
        const QString readEc1 = u"B2IN (\\_SB.PCI0.LPCB.EC1.RECB (0x90, 0x10), 0x02)"_s;
        const QString battery = u"\\_SB.PCI0.LPCB.BAT0._BST"_s;

        // BAT0 has an object B0RC of its own, which the search meets first. The path with two
        // carets climbs from _BST over BAT0 to LPCB and then names the field in EC0.
        QTest::newRow("the battery's own B0RC stays")
            << u"Store (B0RC, Local0)\nReturn (^^EC0.B0RC)"_s << battery << QList<AslFieldUnit>{b0rc}
            << u"Store (B0RC, Local0)\nReturn ("_s + readEc0 + u")"_s;
        // From this method two carets lead to EC1, which has no EC0 below it, so the first
        // reference names no field and stays. The plain name is searched upwards and found in EC1.
        QTest::newRow("the same name in a second controller")
            << u"Return (Add (^^EC0.B0RC, B0RC))"_s << u"\\_SB.PCI0.LPCB.EC1.BAT1._BIF"_s
            << QList<AslFieldUnit>{b0rc, b0rcOfEc1} << u"Return (Add (^^EC0.B0RC, "_s + readEc1 + u"))"_s;
        QTest::newRow("both controllers' fields")
            << u"Return (Add (\\_SB.PCI0.LPCB.EC0.B0RC, ^^EC1.B0RC))"_s << battery
            << QList<AslFieldUnit>{b0rc, b0rcOfEc1}
            << u"Return (Add ("_s + readEc0 + u", "_s + readEc1 + u"))"_s;
        // The method lies inside EC0, so a plain B0RC would reach the field there. The
        // CreateWordField in the body declares the name first and hides it.
        QTest::newRow("a name the body declares")
            << u"CreateWordField (BUFF, Zero, B0RC)\nReturn (B0RC)"_s << u"\\_SB.PCI0.LPCB.EC0.GBST"_s
            << QList<AslFieldUnit>{b0rc} << u"CreateWordField (BUFF, Zero, B0RC)\nReturn (B0RC)"_s;
        // A target is resolved like a read. Turned into WECB, this Store would write to the
        // controller instead of the battery's object.
        QTest::newRow("a write to the battery's own name stays a Store")
            << u"Store (One, B0RC)"_s << battery << QList<AslFieldUnit>{b0rc} << u"Store (One, B0RC)"_s;
    }
    void referencesResolvedFromTheMethod()
    {
        QFETCH(QString, body);
        QFETCH(QString, methodPath);
        QFETCH(QList<AslFieldUnit>, fields);
        QFETCH(QString, expected);
        // The names known to exist besides the fields themselves. BAT0.B0RC is the entry that
        // makes the battery's own object win over the field in EC0.
        const BatteryReferenceScope scope{methodPath,
                                          {u"_SB.PCI0.LPCB.BAT0"_s, u"_SB.PCI0.LPCB.BAT0.B0RC"_s,
                                           u"_SB.PCI0.LPCB.EC0"_s, u"_SB.PCI0.LPCB.EC1"_s,
                                           u"_SB.PCI0.LPCB.EC1.BAT1"_s},
                                          {}};
        const BatteryBodyTransformResult result = run(body, fields, u"_BST"_s, {}, scope);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, expected);
        // Compared as text (no scope), every B0RC is the first field's.
        if (QTest::currentDataTag() == QByteArray("the battery's own B0RC stays"))
            QVERIFY(!run(body, fields).body.contains(u"Store (B0RC"_s));
    }

    void scanning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("closing");
        QTest::addColumn<int>("comma");
        QTest::addColumn<QStringList>("arguments");

        // The closing position counts the added opening parenthesis, so it is the text's length
        // plus one, 13 + 1 = 14. The comma is counted in the bare text, where the one inside the
        // call is skipped.
        QTest::newRow("nested calls")
            << u"Add (a, b), c"_s << 14 << 10 << QStringList{u"Add (a, b)"_s, u"c"_s};
        QTest::newRow("string with parentheses and commas")
            << u"\"a), (b\", c"_s << 12 << 8 << QStringList{u"\"a), (b\""_s, u"c"_s};
        QTest::newRow("comment with a parenthesis")
            << u"x /* ) , */, y"_s << 15 << 11 << QStringList{u"x /* ) , */"_s, u"y"_s};
        // Commas in brackets and braces belong to the argument around them, just as those in
        // parentheses do.
        QTest::newRow("brackets and braces")
            << u"P [1, 2], {3, 4}"_s << 17 << 8 << QStringList{u"P [1, 2]"_s, u"{3, 4}"_s};
        // The added closing parenthesis closes the inner one, so the outer stays open and gives
        // -1. Comma and arguments are still found.
        QTest::newRow("unbalanced") << u"a, (b"_s << -1 << 1 << QStringList{u"a"_s, u"(b"_s};
        // An empty text yields one empty argument and not an empty list.
        QTest::newRow("empty") << u""_s << 1 << -1 << QStringList{QString()};
    }
    void scanning()
    {
        QFETCH(QString, text);
        QFETCH(int, closing);
        QFETCH(int, comma);
        QFETCH(QStringList, arguments);
        // The parenthesis that closes "(" + text + ")" at 0; commas and arguments of the text.
        QCOMPARE(BatteryBodyTransformer::_matchingParen(u'(' + text + u')', 0), qsizetype(closing));
        QCOMPARE(BatteryBodyTransformer::_topLevelComma(text), qsizetype(comma));
        QCOMPARE(BatteryBodyTransformer::_topLevelArguments(text), arguments);
    }

    void stringSlots()
    {
        // Flags outrank the name: with both set there is no common list, although the method is
        // called _BIF. A name such as XYZ does no harm as long as one flag is set.
        QCOMPARE(BatteryBodyTransformer::_stringSlots(u"_BIF"_s, both), QList<int>{});
        QCOMPARE(BatteryBodyTransformer::_stringSlots(u"XYZ"_s, bif), (QList<int>{9, 10, 11, 12}));
        QCOMPARE(BatteryBodyTransformer::_stringSlots(u"XYZ"_s, bix), (QList<int>{16, 17, 18, 19}));
        // Only without flags does the name's ending choose the slots.
        QCOMPARE(BatteryBodyTransformer::_stringSlots(u"GBIX"_s, {}), (QList<int>{16, 17, 18, 19}));
        QCOMPARE(BatteryBodyTransformer::_stringSlots(u"GBST"_s, {false, false, true}), QList<int>{});
    }

    // The rewritten legacy bodies are ASL the real compiler takes (without -f), beside stand-ins
    // of the access methods with the arities the rewrite uses.
    void rewrittenBodiesCompile()
    {
        // A missing compiler makes the test fail instead of skipping it.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        // The start of MBDC is itself an Add over a full path, so the rewrite nests one Add in
        // another and the compiler has to accept that form too.
        const QList<AslFieldUnit> ec{
            bdc0, bfc0, bmn0, bcn0,
            field(u"MBDC"_s, 16, 0x08 * 8, 0, u"SystemMemory"_s, u"Add (\\_SB.PCI0.LPCB.EC0.ERMB, 0x10)"_s)};
        // The package has nine integers and four strings, 13 in all. The stores cover an integer
        // read, a read inside an operator, the unaligned field, SystemMemory, a string slot, a
        // named buffer and field writes.
        const QString bifBody =
            QStringList{
                u"Name (PBIF, Package (0x0D)"_s,
                u"{"_s,
                u"    Zero, Zero, Zero, Zero, Zero, Zero, Zero, Zero, Zero, \"\", \"\", \"\", \"\""_s,
                u"})"_s,
                u"Name (BUF0, Buffer (0x10) {})"_s,
                u"Store (\"EC: read // status\", Debug)"_s,
                u"Store (BDC0, Index (PBIF, One))"_s,
                u"Store (Multiply (BFC0, 0x0A), Index (PBIF, 0x02))"_s,
                u"Store (BCN0, Index (PBIF, 0x03))"_s,
                u"Store (MBDC, Index (PBIF, 0x04))"_s,
                u"Store (BMN0, Index (PBIF, 0x09))"_s,
                u"Store (BMN0, BUF0)"_s,
                u"Store (BUF0, Index (PBIF, 0x0A))"_s,
                u"Store (Local0, BDC0)"_s,
                u"Store (BFC0, BDC0)"_s,
                u"Return (PBIF)"_s,
            }
                .join(u'\n');
        const BatteryBodyTransformResult result = run(bifBody, ec, u"_BIF"_s, bif);
        QVERIFY2(result.ok, qPrintable(result.error));
        QString indented;
        // The indent only makes the listing readable when it is printed after a failure.
        for (const QString &line : result.body.split(u'\n'))
            indented += u"                "_s + line + u'\n';
        // The literal ends at the first closing parenthesis followed by a quote, so the ASL must
        // not contain that pair. The Store into Local0 ahead of the inserted body gives it a value
        // before the body reads it.
        const QString asl = uR"(DefinitionBlock ("", "SSDT", 2, "TABRI", "BATXFM", 0x1)
{
    Method (B2IN, 2, NotSerialized)
    {
        Return (Zero)
    }
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)
                Device (EC0)
                {
                    Name (_HID, EisaId ("PNP0C09"))
                    Name (ERMB, 0xFE0B0000)
                    Method (RECB, 2, Serialized)
                    {
                        Return (Buffer (0x10) {})
                    }
                    Method (WECB, 3, Serialized)
                    {
                    }
                    Method (RMCB, 2, Serialized)
                    {
                        Return (Buffer (0x10) {})
                    }
                    Method (WMCB, 3, Serialized)
                    {
                    }
                }
                Device (BAT0)
                {
                    Name (_HID, EisaId ("PNP0C0A"))
                    Method (_BIF, 0, Serialized)
                    {
                        Store (Zero, Local0)
)"_s + indented + uR"(                    }
                }
            }
        }
    }
}
)"_s;
        const IaslTable compiled = IaslFixture::compileText(asl, u"SSDT"_s);
        // The whole source is added to the message, since the compiler's complaints refer to lines
        // of the generated text.
        QVERIFY2(compiled.ok(), qPrintable(compiled.error + u"\n"_s + asl));
    }
};

QTEST_GUILESS_MAIN(TestBatteryBodyTransformer)
#include "tst_batterybodytransformer.moc"
