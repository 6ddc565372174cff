// What the generators make of their callers' values before any reaches ASL text: the 32-bit
// integer constants of the USB power properties, and how a refused value is named in a message.
#include "generators/OptionText.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

// Each _data slot fills a table, and Qt Test runs the slot without the suffix once per row. The
// column names and types must stay the same as those its QFETCH lines ask for.
class TestOptionText : public QObject {
    Q_OBJECT

private slots:
    void dwordConstant_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint32>>("value");
        // A row value must have exactly its column's type, so refused inputs stream this typed
        // empty optional; a bare std::nullopt would not match the column.
        const std::optional<quint32> none;
        QTest::newRow("0") << u"0"_s << std::optional<quint32>(0);
        QTest::newRow("0x0") << u"0x0"_s << std::optional<quint32>(0);
        QTest::newRow("panel value") << u"0x13EC"_s << std::optional<quint32>(0x13EC);
        QTest::newRow("upper-case prefix, lower-case digits") << u"0X0bb8"_s << std::optional<quint32>(0xBB8);
        QTest::newRow("0xFFFFFFFF") << u"0xFFFFFFFF"_s << std::optional<quint32>(0xFFFFFFFF);
        QTest::newRow("decimal") << u"5100"_s << std::optional<quint32>(5100);
        // The largest accepted decimal, 2^32 - 1; the row for 4294967296 is one more and must be
        // refused, not wrapped to 0.
        QTest::newRow("4294967295") << u"4294967295"_s << std::optional<quint32>(0xFFFFFFFF);
        QTest::newRow("0x100000000") << u"0x100000000"_s << none;
        // The value is 0x13EC, which would fit, so it is the ninth digit that gets this text
        // refused: the limit applies to the digits written as well as to the value.
        QTest::newRow("nine hexadecimal digits") << u"0x0000013EC"_s << none;
        QTest::newRow("4294967296") << u"4294967296"_s << none;
        QTest::newRow("far beyond 64 bits") << u"99999999999999999999999"_s << none;
        QTest::newRow("-1") << u"-1"_s << none;
        QTest::newRow("plus sign") << u"+1"_s << none;
        // ASL reads a leading zero as octal.
        QTest::newRow("leading zero") << u"010"_s << none;
        QTest::newRow("prefix alone") << u"0x"_s << none;
        QTest::newRow("empty") << QString() << none;
        QTest::newRow("blank before") << u" 0x13EC"_s << none;
        QTest::newRow("newline after") << u"0x13EC\n"_s << none;
        QTest::newRow("expression") << u"0x13EC + 1"_s << none;
        QTest::newRow("ASL keyword") << u"One"_s << none;
        // The whole text has to be the number. Reading only the leading 0x13EC would let the rest
        // of the value through into the ASL.
        QTest::newRow("ASL after the number") << u"0x13EC }) } Method (XINJ) {"_s << none;
        // QChar::isDigit() accepts these characters too, so a digit test has to be limited to
        // ASCII.
        QTest::newRow("full-width digits") << u"１２"_s << none;
    }

    void dwordConstant()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<quint32>, value);
        QCOMPARE(OptionText::dwordConstant(text), value);
    }

    void quoted_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"kUSBSleepPowerSupply"_s << u"\"kUSBSleepPowerSupply\""_s;
        QTest::newRow("empty") << QString() << u"\"\""_s;
        QTest::newRow("quote and backslash") << u"a\"b\\c"_s << u"\"a\\\"b\\\\c\""_s;
        QTest::newRow("line breaks and tab") << u"a\nb\r\tc"_s << u"\"a\\nb\\r\\tc\""_s;
        // Control characters without a short escape become \x and two upper-case hexadecimal
        // digits. 0x7F is among them although it lies above the printable characters.
        QTest::newRow("other control characters") << u"a\x01\x1f\x7f"_s << u"\"a\\x01\\x1F\\x7F\""_s;
        QTest::newRow("beyond ASCII unchanged") << u"背光"_s << u"\"背光\""_s;
        QTest::newRow("64 characters whole") << QString(64, u'x') << u'"' + QString(64, u'x') + u'"';
        QTest::newRow("65 characters cut")
            << QString(65, u'x') << u'"' + QString(64, u'x') + u"\"…（共 65 个字符）"_s;
        // Escapes count as the one character they stand for.
        QTest::newRow("cut after escapes")
            << QString(70, u'\n')
            << u'"' + QString(64, u'\n').replace(u"\n"_s, u"\\n"_s) + u"\"…（共 70 个字符）"_s;
    }

    void quoted()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(OptionText::quoted(value), shown);
    }
};

QTEST_GUILESS_MAIN(TestOptionText)
#include "tst_optiontext.moc"
