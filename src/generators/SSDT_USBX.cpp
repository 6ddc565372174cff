#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/OptionText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The property package: name and value per entry, in the order given; the values are integer
// constants (refusedProperty) and go in unquoted.
QString propertyPackage(const SSDT::UsbxProperties &properties)
{
    QStringList entries;
    for (const auto &[name, value] : properties)
        entries.append(u"\""_s + name + u"\", "_s + value);
    return SSDT::aslBlock(u"Return (Package ()"_s, entries.join(u",\n"_s)) + u')';
}

QString usbxTable(const SSDT::UsbxProperties &properties)
{
    const QString dsm =
        SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s,
                       SSDT::aslBlock(u"If (LNot (Arg2))"_s, u"Return (Buffer ()\n{\n     0x03\n})"_s) +
                           u"\n\n"_s + propertyPackage(properties));
    const QString device = SSDT::aslBlock(u"Device (USBX)"_s,
                                          u"Name (_ADR, Zero)\n"_s + dsm + u"\n\n"_s + SSDT::darwinOnlySta());
    return u"// Generic USBX Device with power properties injected\n"_s +
           SSDT::definitionBlock(u"SsdtUsbx"_s, u"0x00001000"_s, SSDT::aslBlock(u"Scope (\\_SB)"_s, device));
}

// A name goes between double quotes and a value unquoted into the package, so both are held to
// what macOS reads there: a short printable name that cannot end the string, and a 32-bit
// integer constant. The message of the first property that is neither, or "" when all are.
QString refusedProperty(const SSDT::UsbxProperties &properties)
{
    for (const auto &[name, value] : properties) {
        const bool nameFits =
            !name.isEmpty() && name.size() <= 64 && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
                return c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != u'"' && c != u'\\';
            });
        if (!nameFits)
            return u"USBX 属性名 "_s + OptionText::quoted(name) +
                   u" 无效: 须为 1 到 64 个可打印 ASCII 字符, 且不含 \" 和 \\! 已终止操作!"_s;
        if (!OptionText::dwordConstant(value))
            return u"USBX 属性 "_s + name + u" 的值 "_s + OptionText::quoted(value) +
                   u" 无效: 须为 0 到 0xFFFFFFFF 的整数 (0x 开头的十六进制或十进制)! 已终止操作!"_s;
    }
    return {};
}

} // namespace

SSDT::UsbxProperties SSDT::defaultUsbxProperties()
{
    return {{u"kUSBSleepPowerSupply"_s, u"0x13EC"_s},
            {u"kUSBSleepPortCurrentLimit"_s, u"0x0834"_s},
            {u"kUSBWakePowerSupply"_s, u"0x13EC"_s},
            {u"kUSBWakePortCurrentLimit"_s, u"0x0834"_s}};
}

void SSDT::ssdtUSBX(bool prebuilt, const UsbxProperties &properties)
{
    // The table is made from the user's properties alone; there is no fixed form.
    if (prebuilt)
        return;
    _ssdtUSBX(properties);
}

void SSDT::_ssdtUSBX(const UsbxProperties &properties)
{
    if (!ensureDSDT())
        return;
    if (properties.isEmpty()) {
        Log::warning(u"USBX属性补丁不能为空! 已终止操作!"_s);
        return;
    }
    if (const QString refused = refusedProperty(properties); !refused.isEmpty()) {
        Log::warning(refused);
        return;
    }
    GeneratedTable table;
    table.name = u"SSDT-USBX"_s;
    table.source = usbxTable(properties);
    table.comment = u"Generic USBX device for USB power properties"_s;
    table.replace = false;
    table.prebuilt = true; // its progress line is the prebuilt one
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}
