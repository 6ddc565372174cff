// TableHeader::compiledDamage against a table of damaged forms of one compiled table: what a
// lost or cut write of iasl's leaves, and which of them names which damage.
#include "acpi/TableHeader.h"

#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// A whole table of the signature: a 36-byte header, the body, the length and checksum set.
QByteArray wholeTable(const QByteArray &signature = "SSDT", const QByteArray &body = QByteArray(39, '\x5B'))
{
    // Bytes not set below stay zero. That includes the checksum at offset 9, which must still be
    // zero while the sum is taken.
    QByteArray header(TableHeader::headerSize, '\0');
    header.replace(0, 4, signature);
    header[8] = 2; // revision
    header.replace(10, 5, "TABRI");
    header.replace(16, 4, "Test");
    header.replace(28, 4, "INTL");
    QByteArray bytes = header + body;
    qToLittleEndian<quint32>(quint32(bytes.size()), bytes.data() + 4);
    quint8 sum = 0;
    for (const char byte : std::as_const(bytes))
        sum = quint8(sum + quint8(byte));
    // With the default arguments the bytes add up to 5041, which is 177 modulo 256, so byte 9
    // becomes 79 (0x4F) and the table sums to zero. A sum of zero gives 0x100, which the cast
    // wraps back to zero.
    bytes[9] = char(quint8(0x100 - sum));
    return bytes;
}

// Overwrites the length field alone; byte 9 keeps the checksum made for the old length.
QByteArray withLength(QByteArray bytes, quint32 length)
{
    qToLittleEndian<quint32>(length, bytes.data() + 4);
    return bytes;
}

} // namespace

class TestTableHeader : public QObject {
    Q_OBJECT

private slots:
    void compiledDamage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("damage"); // empty: whole

        const QByteArray whole = wholeTable();
        QCOMPARE(whole.size(), 75);
        QTest::newRow("whole") << whole << u"SSDT"_s << QString();
        QTest::newRow("whole data table") << wholeTable("APIC") << u"APIC"_s << QString();
        QTest::newRow("signature not compared") << wholeTable("DSDT") << QString() << QString();

        QTest::newRow("empty: the body's write lost, nothing else reached the file")
            << QByteArray() << u"SSDT"_s << u"文件只有 0 字节，不足 ACPI 表头的 36 字节"_s;
        // Nine zero bytes stand before the byte for offset 9, as when a write at that offset lands
        // in an empty file.
        QTest::newRow("only the checksum byte reached the file")
            << (QByteArray(9, '\0') + whole.mid(9, 1)) << u"SSDT"_s
            << u"文件只有 10 字节，不足 ACPI 表头的 36 字节"_s;
        QTest::newRow("one byte short of a header")
            << whole.left(35) << u"SSDT"_s << u"文件只有 35 字节，不足 ACPI 表头的 36 字节"_s;
        // The checksum is made for DSDT, so the signature is the only mismatch here.
        QTest::newRow("another signature")
            << wholeTable("DSDT") << u"SSDT"_s << u"签名为 \"DSDT\"，应为 \"SSDT\""_s;
        // Signature, length and checksum are all wrong in this form; the expected text shows that
        // the signature is reported first.
        QTest::newRow("the header lost to a hole") << (QByteArray(36, '\0') + whole.mid(36)) << u"SSDT"_s
                                                   << u"签名为 \"\\x00\\x00\\x00\\x00\"，应为 \"SSDT\""_s;
        QTest::newRow("cut short") << whole.left(60) << u"SSDT"_s
                                   << u"表头记录的长度为 75 字节，但文件有 60 字节"_s;
        // Five zero bytes leave the sum unchanged, so only the length gives them away.
        QTest::newRow("bytes after the table")
            << (whole + QByteArray(5, '\0')) << u"SSDT"_s << u"表头记录的长度为 75 字节，但文件有 80 字节"_s;
        // The checksum no longer fits either, yet the length is named, so it is compared ahead of
        // the checksum.
        QTest::newRow("length below a header")
            << withLength(whole, 0) << u"SSDT"_s << u"表头记录的长度为 0 字节，但文件有 75 字节"_s;
        // The row needs a right checksum other than zero. It is 0x4F here, which the expected text
        // gives as the value by content.
        QByteArray noChecksum = whole;
        noChecksum[9] = '\0';
        QTest::newRow("the checksum byte's write lost")
            << noChecksum << u"SSDT"_s
            << u"校验和不正确: 表头中为 0x00，按内容应为 0x"_s +
                   QString::number(quint8(whole.at(9)), 16).toUpper().rightJustified(2, u'0');
        // The hole is as long as the body, so the length still matches. Without the body the right
        // checksum is 79 + 39 * 91 = 3628, which is 44 (0x2C) modulo 256.
        QByteArray bodyLost = whole;
        bodyLost.replace(36, 39, QByteArray(39, '\0'));
        QTest::newRow("the body lost to a hole")
            << bodyLost << u"SSDT"_s
            << u"校验和不正确: 表头中为 0x"_s +
                   QString::number(quint8(whole.at(9)), 16).toUpper().rightJustified(2, u'0') +
                   u"，按内容应为 0x"_s +
                   QString::number(quint8(whole.at(9) + 39 * 0x5B), 16).toUpper().rightJustified(2, u'0');
    }

    void compiledDamage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, signature);
        QFETCH(QString, damage);
        const std::optional<QString> found = TableHeader::compiledDamage(bytes, signature);
        // An empty column demands that no value comes back, so even a report with an empty text
        // would fail.
        if (damage.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(u"(whole)"_s), damage);
    }

    void signatureText_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("text");
        QTest::newRow("printable") << QByteArray("SSDT") << u"SSDT"_s;
        QTest::newRow("blank and tilde") << QByteArray(" ~AB") << u" ~AB"_s;
        // The length is passed because the text begins with a zero byte, which would otherwise end
        // it at once.
        QTest::newRow("control and high bytes")
            << QByteArray("\x00\x1F\x7F\xFF", 4) << u"\\x00\\x1F\\x7F\\xFF"_s;
    }

    void signatureText()
    {
        QFETCH(QByteArray, signature);
        QFETCH(QString, text);
        QCOMPARE(TableHeader::signatureText(signature), text);
    }
};

QTEST_APPLESS_MAIN(TestTableHeader)
#include "tst_tableheader.moc"
