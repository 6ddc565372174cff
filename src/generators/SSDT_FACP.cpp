#include "generators/SSDT.h"

#include "core/Log.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString resetValueLabel = u"Value to cause reset :"_s;

bool isHex(const QString &text, qsizetype digits)
{
    static const QRegularExpression hex(u"\\A[0-9A-Fa-f]+\\z"_s);
    return text.size() == digits && hex.match(text).hasMatch();
}

// The space of the reset register ("01 [SystemIO]"): the "Space ID" line of its address structure,
// which stands between the structure's header and the address line. "" when the listing has none.
QString resetRegisterSpace(const QStringList &lines, qsizetype addressLine)
{
    for (qsizetype i = addressLine - 1; i >= 0 && i >= addressLine - 5; --i) {
        if (lines.at(i).contains(u"Space ID :"_s))
            return SSDT::findFacpField({lines.at(i)}, u"Space ID :"_s);
        if (lines.at(i).contains(u"Reset Register :"_s))
            break;
    }
    return {};
}

// The name of a space as the listing gives it in brackets ("01 [SystemIO]" -> "SystemIO"), else its
// code.
QString spaceName(const QString &space)
{
    static const QRegularExpression bracketed(u"\\[([^\\]]+)\\]"_s);
    const QRegularExpressionMatch match = bracketed.match(space);
    return match.hasMatch() ? match.captured(1) : space;
}

} // namespace

void SSDT::ssdtFACP(const QString &tablePath)
{
    const auto [valid, record] = validateTableSignature(u"FACP"_s, tablePath);
    if (!valid || !record)
        return;
    Log::debug(u"正在检查 Value to cause reset 值…"_s);
    const QStringList &lines = record->lines();
    const QString value = findFacpField(lines, resetValueLabel);
    if (value.isEmpty()) {
        Log::warning(u"未找到 Value to cause reset 值! 已终止操作!"_s);
        return;
    }
    Log::debug(u"获取到 Value to cause reset 值 : "_s + value);

    QString address;
    const auto valueLine = std::find_if(lines.cbegin(), lines.cend(),
                                        [](const QString &line) { return line.contains(resetValueLabel); });
    const qsizetype at = valueLine - lines.cbegin();
    if (at >= 3 && lines.at(at - 2).contains(u"Address :"_s))
        address = findFacpField({lines.at(at - 2)}, u"Address :"_s);
    if (address.isEmpty()) {
        Log::warning(u"未找到 Reset Register Address 值! 已终止操作!"_s);
        return;
    }
    Log::debug(u"获取到 Reset Register Address 值 : "_s + address);
    // The patch is made of these bytes: anything but a 64-bit address and one byte is no register.
    if (!isHex(address, 16) || !isHex(value, 2)) {
        Log::warning(u"Reset Register 的地址 "_s + address + u" 或值 "_s + value +
                     u" 无法识别! 已终止操作!"_s);
        return;
    }
    // 0x0E asks the reset control register (SystemIO port 0xCF9) for a reset with the power cycled;
    // it means that there alone. Many boards reset through another register, most often the SMI
    // command port 0xB2 with a command of their own: written there, 0x0E would be a different SMI
    // command on every restart.
    const QString space = resetRegisterSpace(lines, at - 2);
    const quint64 port = address.toULongLong(nullptr, 16);
    if (space.section(u' ', 0, 0) != u"01"_s || port != 0xCF9) {
        const QString smiPort = findFacpField(lines, u"SMI Command Port :"_s);
        const bool smi = isHex(smiPort, smiPort.size()) && smiPort.toULongLong(nullptr, 16) == port;
        Log::warning(
            u"=> Reset Register 位于 "_s + (space.isEmpty() ? u"未知空间"_s : spaceName(space)) +
            u" 地址 0x"_s + QString::number(port, 16).toUpper() + u", 复位值为 0x"_s + value.toUpper() +
            (smi ? u" (该地址是 SMI 命令端口, 复位值是固件自己的 SMI 命令)"_s : QString()) +
            u": 冷重启值 0x0E 只对 SystemIO 端口 0xCF9 (复位控制寄存器) 有效, 写到这里会变成另一条命令, "
            u"不生成补丁! 已终止操作!"_s);
        return;
    }

    PatchSpec patch;
    patch.comment = u"Force cold reboot (reset value 0x0E for macOS)"_s;
    const QString reversed = Util::splitHexStringIntoReversedChunks(address.toUpper());
    patch.find = reversed + value.toUpper();
    patch.replace = reversed + u"0E"_s;
    patch.signature = u"FACP"_s;
    patch.table = record;
    // The address and value stand once in the table; bytes that match elsewhere would be patched too.
    const QByteArray find = QByteArray::fromHex(patch.find.toLatin1());
    const qsizetype first = record->raw.indexOf(find);
    if (first < 0 || record->raw.indexOf(find, first + 1) >= 0) {
        Log::warning(u"FACP 表中的 Reset Register 字节 "_s + patch.find + u" 不是唯一的! 已终止操作!"_s);
        return;
    }
    Log::debug(u"需要修补的ACPI 补丁如下: "_s);
    Log::debug(u"=>       Find : "_s + patch.find);
    Log::debug(u"=> Replace : "_s + patch.replace);
    // Clover patches only the DSDT and SSDTs: its snippet leaves this patch out (and says so); a
    // Clover user sets the reset register in the configuration itself.
    Log::debug(u"=> Clover 请在 config.plist 的 ACPI 中设置 ResetAddress 为 0x"_s +
               QString::number(address.toULongLong(nullptr, 16), 16).toUpper() + u", ResetValue 为 0x0E"_s);

    SnippetEntries entries;
    entries.patches = {patch};
    entries.replace = true;
    makePlist(entries);
}
