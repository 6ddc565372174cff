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
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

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
    quint8 sum = 0;
    for (const char byte : std::as_const(result.table))
        sum = quint8(sum + quint8(byte));
    if (sum != 0) {
        const auto stored = quint8(result.table.at(9));
        result.warnings.append(name + u" 的校验和不正确: 表头中为 "_s + hexByte(stored) + u"，按内容应为 "_s +
                               hexByte(quint8(stored - sum)) + u"；iasl 仍可读取，继续加载"_s);
    }
    return result;
}
