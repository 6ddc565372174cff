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
