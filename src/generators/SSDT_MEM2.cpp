/*
 * Builds the SSDT-MEM2 table, which adds a macOS-only device claiming two fixed memory windows.
 * The searching path needs a DSDT and stops when a suitable PNP0C01 device is already there;
 * otherwise it ends in the same builder that the prebuilt path runs directly, without any search.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The names a firmware gives the motherboard resources that already cover these ranges.
const QStringList nativeNames{u"MEM2"_s, u"RMEM"_s, u"MEM"_s, u"AMDN"_s};

// Two 2 MiB windows of memory the integrated GPU uses, claimed as motherboard resources.
const QString mem2Resources = uR"(Name (_HID, EisaId ("PNP0C01"))  // _HID: Hardware ID
Name (_UID, 0x02)  // _UID: Unique ID
Name (CRS, ResourceTemplate ()
{
    Memory32Fixed (ReadWrite,
        0x20000000,         // Address Base
        0x00200000,         // Address Length
        )
    Memory32Fixed (ReadWrite,
        0x40000000,         // Address Base
        0x00200000,         // Address Length
        )
})
Method (_CRS, 0, NotSerialized)  // _CRS: Current Resource Settings
{
    Return (CRS) /* \MEM2.CRS_ */
})"_s;

} // namespace

void SSDT::ssdtMEM2(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtMEM2(); }, [this] { _ssdtMEM2Prebuilt(); });
}

void SSDT::_ssdtMEM2()
{
    if (!ensureDSDT())
        return;
    const QString found = _findDeviceWithHid(
        u"PNP0C01"_s, u"正在查找 PNP0C01 设备..."_s, u"=> 未找到 PNP0C01 设备!"_s, [](const QString &path) {
            // The test is a substring match on the whole path, so MEM alone also accepts RMEM and
            // MEM2, and a parent's name can match too.
            return std::any_of(nativeNames.cbegin(), nativeNames.cend(),
                               [&path](const QString &name) { return path.contains(name); });
        });
    if (!found.isEmpty()) {
        Log::warning(u"=> 无需仿冒MEM2设备,已在 "_s + found + u" 找到 PNP0C01 设备! 已终止操作！\n"_s);
        return;
    }
    Log::debug(u"=> 在上述所有ACPI表中均未找到 PNP0C01 设备!\n"_s);
    _ssdtMEM2Prebuilt();
}

void SSDT::_ssdtMEM2Prebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-MEM2"_s;
    // The guard and the Device both name MEM2 at the root, so renaming one means renaming the
    // other.
    table.source = definitionBlock(
        u"MEM2"_s, u"0"_s,
        unlessDeclared(u"\\MEM2"_s, u"DeviceObj"_s,
                       aslBlock(u"Device (MEM2)"_s, mem2Resources + u"\n\n"_s + darwinOnlySta())));
    table.comment = u"Fixing IGPU issues and memory mapping"_s;
    // Set on both paths, since the table text is fixed and takes nothing from the search.
    table.prebuilt = true;
    finishTable(table);
}
