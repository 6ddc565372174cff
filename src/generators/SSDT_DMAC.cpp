/*
 * Reports whether the firmware already has a PNP0200 DMA controller, or writes the fixed table
 * that adds one, depending on the mode passed to the dispatcher.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"

using namespace Qt::StringLiterals;

void SSDT::ssdtDMAC(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtDMAC(); }, [this] { _ssdtDMACPrebuilt(); });
}

void SSDT::_ssdtDMAC()
{
    // The search needs loaded tables; the prebuilt path needs just the compiler check, so it
    // writes its table without looking for an existing controller.
    if (!ensureDSDT())
        return;
    // Custom mode only reports: the fixed table is the prebuilt one.
    const QString found = _findDeviceWithHid(u"PNP0200"_s, u"正在查找 DMA (PNP0200) 设备..."_s,
                                             u"=> 未找到 DMA (PNP0200) 设备!"_s);
    if (!found.isEmpty())
        Log::warning(u"=> 无需仿冒DMA设备,已在 "_s + found + u" 找到 PNP0200 设备! 已终止操作！\n"_s);
    else
        Log::warning(u"=> 在上述所有ACPI表中均未找到 DMA (PNP0200) 设备! 已终止操作！\n"_s);
}

void SSDT::_ssdtDMACPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-DMAC"_s;
    table.source = Prebuilt::ssdtDMAC();
    table.comment = u"Spoof a DMA controller for macOS LPC bus and DMA recognition"_s;
    table.prebuilt = true;
    finishTable(table);
}
