#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// The property package: name and value per entry, in the order given; the values are ASL
// integer expressions and go in unquoted.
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
    GeneratedTable table;
    table.name = u"SSDT-USBX"_s;
    table.source = usbxTable(properties);
    table.comment = u"Generic USBX device for USB power properties"_s;
    table.replace = false;
    table.prebuilt = true; // its progress line is the prebuilt one
    table.timing = SnippetTiming::beforeWrite;
    _finishTable(table);
}
