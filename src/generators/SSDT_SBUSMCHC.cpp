/*
 * Builds a table that puts an MCHC device next to a bus controller and a BUS0 device under it,
 * leaving alone what the firmware already declares. One route searches the loaded ACPI tables for
 * the controller by its address, then writes ASL around the paths it finds. The other takes
 * finished source from Prebuilt and needs no lookup. Both fill a GeneratedTable and end in
 * finishTable; ssdtSBUSMCHC passes the two to _dispatch along with the prebuilt flag.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-SBUS-MCHC"_s;
const QString addComment = u"Defines an MCHC and BUS0 device for SMBus compatibility"_s;

// The optional diagnostic device stays commented out: it is for debugging SMBus access only.
const QString diagnosticExample = uR"(/*
Device (BLAT)
{
    Name (_ADR, Zero)
    Name (_CID, "smbus-blacklist")
    Method (_STA, 0, NotSerialized)
    {
        If (_OSI ("Darwin"))
        {
            Return (0x0F)
        }
        Else
        {
            Return (Zero)
        }
    }
}
*/)"_s;

} // namespace

void SSDT::ssdtSBUSMCHC(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtSBUSMCHC(); }, [this] { _ssdtSBUSMCHCPrebuilt(); });
}

void SSDT::_ssdtSBUSMCHC()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在收集可能的总线设备…"_s);
    struct Address {
        qint64 adr;
        QStringList excluded;
    };
    // An _ADR holds the PCI device in its high word and the function in its low word: 0x001F0004
    // is device 0x1F, function 4. The list order is the order of preference, since the loop below
    // stops at the first address that yields a device.
    const QList<Address> addresses{
        {0x001F0004, {u"XHC"_s}}, {0x001F0003, {u"AZAL"_s, u"HDEF"_s, u"HDAS"_s}}, {0x00140000, {u"XHC"_s}}};
    std::optional<AdrDevice> bus;
    qint64 found = 0;
    for (const Address &address : addresses) {
        bus = getDevAtAdr(address.adr, address.excluded);
        if (bus) {
            found = address.adr;
            break;
        }
    }
    if (!bus) {
        Log::warning(u"=> 未能找到有效的总线设备,已终止操作!"_s);
        return;
    }
    // Hex output drops leading zeros, so 0x001F0004 comes out as "1F0004" and is padded back to
    // "001F0004".
    Log::debug(u"=> 在 "_s + bus->tableName + u" 中根据地址: 0x"_s +
               QString::number(found, 16).toUpper().rightJustified(8, u'0') + u" 找到 "_s + bus->devicePath +
               u' ');

    const QString parent = cleanPath(bus->parentPath);
    const QString device = cleanPath(bus->devicePath);
    // What the firmware already declares stays its own: a second BUS0 or MCHC would not load.
    const auto declared = [this](const QString &path) {
        // Looks through the DSDT and the other loaded tables alike, because either kind can
        // declare the device; empty records are skipped.
        for (const AcpiTableRecordPtr &table : dsdt->tables) {
            if (table && !dsdt->getDevicePaths(path, table).isEmpty())
                return true;
        }
        return false;
    };
    // Both devices must exist before the work is called off. With MCHC alone present, the table is
    // still made for BUS0.
    const bool hasBus0 = declared(device + u".BUS0"_s);
    if (hasBus0 && declared(parent + u".MCHC"_s)) {
        Log::warning(u"=> 固件已有 "_s + parent + u".MCHC 与 "_s + device +
                     u".BUS0 设备, 无需补丁及SSDT!已终止操作!"_s);
        return;
    }

    QStringList externals{external(parent, u"DeviceObj"_s), external(parent + u".MCHC"_s, u"DeviceObj"_s),
                          external(device, u"DeviceObj"_s)};
    // MCHC is tested when the table loads, through CondRefOf, so its block is written in either
    // case. BUS0 is settled here instead: its block is left out when hasBus0 is true.
    QString body =
        u"// Only create MCHC if it doesn't already exist\n"_s +
        guardedBlock(
            parent,
            aslBlock(u"If (LNot (CondRefOf ("_s + parent + u".MCHC)))"_s,
                     aslBlock(u"Scope ("_s + parent + u')',
                              aslBlock(u"Device (MCHC)"_s, u"Name (_ADR, Zero)\n"_s + darwinOnlySta()))),
            bus->parentPath);
    if (hasBus0) {
        Log::debug(u"=> 固件已有 "_s + device + u".BUS0 设备, 只添加 MCHC"_s);
    } else {
        body += u"\n\n"_s + guardedBlock(device,
                                          aslBlock(u"Device ("_s + device + u".BUS0)"_s,
                                                   u"Name (_CID, \"smbus\")\n"
                                                   u"Name (_ADR, Zero)\n"_s +
                                                       diagnosticExample + u'\n' + darwinOnlySta()),
                                          bus->devicePath);
    }

    GeneratedTable table;
    table.name = tableName;
    table.source = definitionBlock(u"SBUSMCHC"_s, u"0x00000000"_s, externals.join(u'\n') + u"\n\n"_s + body);
    table.comment = addComment;
    table.replace = false;
    table.prebuilt = true;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtSBUSMCHCPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = tableName;
    table.source = Prebuilt::ssdtSBUSMCHC();
    table.comment = addComment;
    table.prebuilt = true;
    finishTable(table);
}
