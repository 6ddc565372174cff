/*
 * Checks the header of an ACPI table held as raw bytes and sets its checksum. compiledDamage is
 * strict: it returns the first deviation it meets as a message. check is tolerant: it sets damage
 * only where the header or the table is incomplete, and otherwise cuts surplus bytes and reports
 * them, like a wrong checksum, as warnings. Both rest on the rule that all bytes of a table sum to
 * 0 modulo 256.
 */
#include "acpi/TableHeader.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

QString bytesText(qint64 count)
{
    return QString::number(count) + u" 字节"_s;
}

QString hexByte(quint8 value)
{
    // Only the digits are upper-cased, so the prefix keeps its small x: 10 becomes 0x0A.
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// What the bytes of a table sum to; 0 for a whole one.
quint8 byteSum(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (const char byte : bytes)
        sum = quint8(sum + quint8(byte));
    return sum;
}

} // namespace

void TableHeader::fixChecksum(QByteArray &table)
{
    if (table.size() < 10)
        return;
    // The old checksum must be cleared first, because byteSum covers byte 9 too. If the rest sums
    // to 0x3C, the new byte is 0xC4; a sum of 0 wraps round to 0.
    table[9] = 0;
    table[9] = char(quint8(0x100 - byteSum(table)));
}

QString TableHeader::signatureText(const QByteArray &signature)
{
    QString text;
    for (const char c : signature) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text += QChar(char16_t(byte));
        else
            text += u"\\x"_s + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
    }
    return text;
}

std::optional<QString> TableHeader::compiledDamage(const QByteArray &bytes, const QString &signature)
{
    const qint64 size = bytes.size();
    if (size < headerSize)
        return u"文件只有 "_s + bytesText(size) + u"，不足 ACPI 表头的 "_s + bytesText(headerSize);
    const QByteArray found = bytes.left(4);
    if (!signature.isEmpty() && found != signature.toLatin1())
        return u"签名为 \""_s + signatureText(found) + u"\"，应为 \""_s + signature + u'"';
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 4);
    // Compared in 64 bits, so a file size beyond 32 bits is not cut down to a matching value.
    if (length != quint64(size))
        return u"表头记录的长度为 "_s + bytesText(length) + u"，但文件有 "_s + bytesText(size);
    if (const quint8 sum = byteSum(bytes); sum != 0) {
        const auto stored = quint8(bytes.at(9));
        return u"校验和不正确: 表头中为 "_s + hexByte(stored) + u"，按内容应为 "_s +
               hexByte(quint8(stored - sum));
    }
    return std::nullopt;
}

TableHeaderCheck TableHeader::check(const QString &name, const QByteArray &bytes)
{
    TableHeaderCheck result;
    result.table = bytes;
    const qint64 size = bytes.size();
    if (size < headerSize) {
        result.damage = u"文件只有 "_s + bytesText(size) + u"，不足 ACPI 表头的 "_s + bytesText(headerSize);
        return result;
    }
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 4);
    if (length > quint64(size)) {
        result.damage = u"表头记录的长度为 "_s + bytesText(length) + u"，但文件只有 "_s + bytesText(size) +
                        u" (缺少 "_s + bytesText(qint64(length) - size) + u")，文件不完整"_s;
        return result;
    }
    // Without this test the cut below could leave fewer than 10 bytes, and reading the checksum at
    // byte 9 would run past the end.
    if (length < quint32(headerSize)) {
        result.damage = u"表头记录的长度为 "_s + bytesText(length) + u"，小于 ACPI 表头的 "_s +
                        bytesText(headerSize) + u" (文件有 "_s + bytesText(size) + u")"_s;
        return result;
    }
    if (length < quint64(size)) {
        result.table = bytes.left(length);
        result.warnings.append(name + u" 的文件有 "_s + bytesText(size) + u"，比表头记录的长度 "_s +
                               bytesText(length) + u" 多出 "_s + bytesText(size - length) +
                               u"；多出的字节不属于该表，只读取前 "_s + bytesText(length));
    }
    // The sum is taken over the cut table, so surplus bytes in the file cannot make a good
    // checksum look wrong.
    if (const quint8 sum = byteSum(result.table); sum != 0) {
        const auto stored = quint8(result.table.at(9));
        result.warnings.append(name + u" 的校验和不正确: 表头中为 "_s + hexByte(stored) + u"，按内容应为 "_s +
                               hexByte(quint8(stored - sum)) + u"；iasl 仍可读取，继续加载"_s);
    }
    return result;
}
