/*
 * Checks functions that classify an ASL method by what its body does, whatever it is called.
 * Hand-written bodies come first, each run through the same checks, with look-alikes that must be
 * turned down. The second half builds an SSDT from the helper generators, compiles it with iasl,
 * cuts the methods out of the listing and asks the same questions of them. Generators and checks
 * are thus tied together: generated ASL that the checks no longer recognise fails here.
 */
#include "support/IaslFixture.h"
#include "support/TestInternals.h"
#include "support/TestPaths.h"

#include "battery/BatteryHelperShape.h"
#include "battery/BatteryListing.h"
#include "generators/SSDT.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The header carries the name, argument count and flags, so a row can declare more arguments than
// its body uses.
QString method(const QString &header, const QString &body)
{
    return u"Method ("_s + header + u")\n{\n"_s + body + u"\n}"_s;
}

} // namespace

// What tells the methods of an earlier battery patch from firmware methods of the same names:
// their shapes, read from method texts in both ASL forms and from the listing iasl makes of the
// battery table's own helpers.
class TestBatteryHelperShape : public QObject {
    Q_OBJECT

private slots:
    // Each row states the answer to every check, so a body that fits one shape must also be
    // refused by the others.
    void shapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("packsTwo");  // packsBytes (text, 2)
        QTest::addColumn<bool>("packsFour"); // packsBytes (text, 4)
        QTest::addColumn<bool>("oneByte");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<QStringList>("called");
        // The low byte comes first: arguments 0x34 and 0x12 give 0x34 | (0x12 << 8), which is
        // 0x1234.
        QTest::newRow("B1B2 as listed")
            << method(u"B1B2, 2, NotSerialized"_s, u"Return (\nOr (Arg0, ShiftLeft (Arg1, 0x08)))"_s) << true
            << false << false << false << QStringList();
        QTest::newRow("B1B2 in operators")
            << method(u"B1B2, 2, NotSerialized"_s, u"Return ((Arg0 | (Arg1 << 0x08)))"_s) << true << false
            << false << false << QStringList();
        // The value is built from the highest byte down. With arguments 0x78, 0x56, 0x34, 0x12,
        // Local0 runs through 0x12, 0x1234, 0x123456 and 0x12345678.
        QTest::newRow("B1B4 as listed")
            << method(u"B1B4, 4, NotSerialized"_s,
                      u"Store (Arg3, Local0)\nOr (Arg2, ShiftLeft (Local0, 0x08), Local0)\n"
                      u"Or (Arg1, ShiftLeft (Local0, 0x08), Local0)\nOr (Arg0, ShiftLeft (Local0, 0x08), "
                      u"Local0)\n"
                      u"Return (Local0)"_s)
            << false << true << false << false << QStringList();
        // Vendor methods of these names: they name the EC's fields, or leave an argument unused.
        QTest::newRow("vendor B1B2 selecting a block")
            << method(u"B1B2, 2, Serialized"_s, u"BSEL = Arg0\nBCMD = Arg1\nReturn ((BSTA << 0x08))"_s)
            << false << false << false << false << QStringList();
        QTest::newRow("vendor B1B4 packing a selector")
            << method(u"B1B4, 4, Serialized"_s,
                      u"BSEL = (Arg0 | (Arg1 << 0x08))\nBCMD = (Arg2 | (Arg3 << 0x08))\nReturn (BSTA)"_s)
            << false << false << false << false << QStringList();
        // The declared count of two is not enough for a match: Arg1 has to take part in the result
        // as well.
        QTest::newRow("two arguments, one used")
            << method(u"B1B2, 2, NotSerialized"_s, u"Return (ShiftLeft (Arg0, 0x08))"_s) << false << false
            << false << false << QStringList();
        // For the bytes 0x34, 0x12 and a length of 2, the first pass adds 0x34 << 0 and the second
        // 0x12 << 8, which gives 0x1234. Line breaks inside the operators stand where a listing
        // may wrap them and must not hide the shape.
        QTest::newRow("B2IN as listed")
            << method(u"B2IN, 2, NotSerialized"_s,
                      u"Store (Zero, Local0)\nStore (Zero, Local1)\nWhile (LLess (Local1, Arg1))\n{\n"
                      u"Or (Local0, ShiftLeft (DerefOf (\nIndex (Arg0, Local1)), Multiply (Local1, 0x08)\n), "
                      u"Local0)\n"
                      u"Increment (Local1)\n}\nReturn (Local0)"_s)
            << false << false << false << true << QStringList();
        QTest::newRow("B2IN in operators")
            << method(
                   u"B2IN, 2, NotSerialized"_s,
                   u"Local0 = Zero\nLocal1 = Zero\nWhile (Local1 < Arg1)\n{\n"
                   u"Local0 |= (DerefOf (Arg0 [Local1]) << (Local1 * 0x08))\nLocal1++\n}\nReturn (Local0)"_s)
            << false << false << false << true << QStringList();
        // It loops, dereferences and shifts like the real helper, but it rereads element zero,
        // shifts by a field and overwrites Local0 instead of adding to it.
        QTest::newRow("vendor B2IN reading a field")
            << method(
                   u"B2IN, 2, NotSerialized"_s,
                   u"While (Arg1)\n{\nLocal0 = (DerefOf (Arg0 [Zero]) << BSFT)\nArg1--\n}\nReturn (Local0)"_s)
            << false << false << false << false << QStringList();
        // The region starts at the argument and is one byte long. OperationRegion, Field and
        // Return are followed by parentheses too, yet the list of called names stays empty because
        // they are ASL words.
        QTest::newRow("one-byte reader")
            << method(u"RE1B, 1, NotSerialized"_s,
                      u"OperationRegion (ERAM, EmbeddedControl, Arg0, 1)\nField (ERAM, ByteAcc, NoLock, "
                      u"Preserve)\n"
                      u"{\nBYTE,   8\n}\nReturn (BYTE) /* \\_SB_.EC0_.RE1B.BYTE */"_s)
            << false << false << true << false << QStringList();
        // Apart from the field's name and width, only the region length differs from the row
        // above, and that is enough to refuse it.
        QTest::newRow("a region of two bytes")
            << method(u"RE1B, 1, NotSerialized"_s,
                      u"OperationRegion (ERAM, EmbeddedControl, Arg0, 0x02)\nField (ERAM, ByteAcc, NoLock, "
                      u"Preserve)\n{\nWORD,   16\n}\nReturn (WORD)"_s)
            << false << false << false << false << QStringList();
        QTest::newRow("the region named in a comment and a string")
            << method(u"RE1B, 1, NotSerialized"_s,
                      u"// OperationRegion (ERAM, EmbeddedControl, Arg0, One)\n"
                      u"Debug = \"OperationRegion (ERAM, EmbeddedControl, Arg0, One)\"\nReturn (MBDT)"_s)
            << false << false << false << false << QStringList();
        // Arg1 is a size in bits, turned into bytes by the shift: 0x80 >> 3 is 0x10 passes of the
        // loop. The method holds no region of its own, so what identifies it is the call to RE1B.
        QTest::newRow("buffer reader over RE1B")
            << method(u"RECB, 2, Serialized, 15"_s,
                      u"Store (Arg0, Local0)\nShiftRight (Arg1, 0x03, Local1)\nName (BBUF, \nBuffer (Local1) "
                      u"{})\n"
                      u"Store (Zero, Local2)\nWhile (LLess (Local2, Local1))\n{\n"
                      u"Store (RE1B (Local0), \nIndex (BBUF, Local2))\nIncrement (Local0)\nIncrement "
                      u"(Local2)\n}\n"
                      u"Return (BBUF)"_s)
            << false << false << false << false << QStringList{u"RE1B"_s};
        // It shares its name with a default helper, but the one method it calls is MBWT, a wait
        // routine rather than a one-byte accessor.
        QTest::newRow("EC mailbox writer")
            << method(u"WECB, 3, Serialized"_s,
                      u"Store (Arg2, MBDT)\nStore (Arg0, MBCM)\nStore (Arg1, MBAD)\nStore (0x64, Local0)\n"
                      u"While (LAnd (MBST, Local0))\n{\nMBWT (One)\nDecrement (Local0)\n}"_s)
            << false << false << false << false << QStringList{u"MBWT"_s};
    }

    void shapes()
    {
        QFETCH(QString, text);
        QFETCH(bool, packsTwo);
        QFETCH(bool, packsFour);
        QFETCH(bool, oneByte);
        QFETCH(bool, integer);
        QFETCH(QStringList, called);
        QCOMPARE(BatteryHelperShape::packsBytes(text, 2), packsTwo);
        QCOMPARE(BatteryHelperShape::packsBytes(text, 4), packsFour);
        QCOMPARE(BatteryHelperShape::accessesOneByte(text), oneByte);
        QCOMPARE(BatteryHelperShape::assemblesInteger(text), integer);
        QCOMPARE(BatteryHelperShape::calledNames(text), called);
    }

    // The battery table's own helpers, under their default names and under others, are known in the
    // listing the loader makes of them.
    void ownHelpersInTheirListing_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::newRow("default names") << true;
        QTest::newRow("names giving way to the firmware's") << false;
    }

    void ownHelpersInTheirListing()
    {
        QFETCH(bool, defaults);
        // A missing iasl fails the test instead of skipping it, since nothing below can run
        // without a listing.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        BatteryHelperNames names;
        // Five defaults are marked as taken, so for example B2IN becomes B2I0 and RECB becomes
        // REC0. The other names keep their defaults.
        if (!defaults)
            names = BatteryHelperNames::chooseFree(
                        QSet<QString>{u"B2IN"_s, u"RECB"_s, u"RE1B"_s, u"WMCB"_s, u"WM1B"_s})
                        .value();
        // The integer helper sits at the root and the accessors in the device. Reading uses
        // EmbeddedControl and writing SystemMemory, so both region spaces and both directions pass
        // through the checks.
        const QString source = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"BAT\", 0)\n{\n"_s +
                               SSDT::_bufferToIntegerMethod(names) + u"\nDevice (EC0)\n{\n"_s +
                               TestInternals::readBatteryBufferMethod(u"EmbeddedControl"_s, names) + u'\n' +
                               TestInternals::writeBatteryBufferMethod(u"SystemMemory"_s, names) +
                               u"\n}\n}\n"_s;
        const IaslTable table = IaslFixture::compileText(source, u"SSDT"_s);
        QVERIFY2(table.ok(), qPrintable(table.error + u'\n' + table.output));
        // Normalising comes before the header search and the block cutting, so both work on the
        // same lines and the index found by one is valid for the other.
        const QStringList lines = BatteryListing::normalizedLines(table.listing.split(u'\n'));
        // The pattern takes names of exactly four characters, which suits the defaults and their
        // variants alike.
        static const QRegularExpression header(uR"(^\s*Method \(([A-Z0-9_]{4}),)"_s);
        QMap<QString, QString> methods;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = header.match(lines.at(i));
            if (match.hasMatch())
                methods.insert(match.captured(1), BatteryListing::blockLines(lines, int(i)).join(u'\n'));
        }
        // One integer helper, plus a buffer method and a byte accessor each for reading and
        // writing. The count catches a header the pattern missed, which would otherwise show up
        // below as an empty text.
        QCOMPARE(methods.size(), 5);
        QVERIFY(BatteryHelperShape::assemblesInteger(methods.value(names.toInteger)));
        for (const QString &accessor : {names.readEcByte, names.writeMemoryByte})
            QVERIFY2(BatteryHelperShape::accessesOneByte(methods.value(accessor)), qPrintable(accessor));
        // Each buffer method must loop and call its own accessor and nothing else. The expected
        // name comes from the chosen set, so a generator that still wrote a default name would
        // fail in the second row.
        for (const auto &[buffer, accessor, arguments] :
             {std::tuple{names.readEc, names.readEcByte, 2}, {names.writeMemory, names.writeMemoryByte, 3}}) {
            const QString &text = methods.value(buffer);
            QCOMPARE(BatteryHelperShape::argumentCount(text), arguments);
            QVERIFY2(BatteryHelperShape::loops(text), qPrintable(text));
            QCOMPARE(BatteryHelperShape::calledNames(text), QStringList{accessor});
        }
    }
};

QTEST_GUILESS_MAIN(TestBatteryHelperShape)
#include "tst_batteryhelpershape.moc"
