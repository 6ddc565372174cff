/*
 * Builds the SSDT that declares a PMCR device under the LPC device, for native NVRAM. The custom
 * path takes the parent from the loaded tables and stops without output if there is no LPC device
 * or a PMCR is already declared below it; the prebuilt path uses fixed text.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/Prebuilt.h"

using namespace Qt::StringLiterals;

void SSDT::ssdtPMC(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtPMC(); }, [this] { _ssdtPMCPrebuilt(); });
}

void SSDT::_ssdtPMC()
{
    if (!ensureDSDT())
        return;
    const std::optional<QString> lpc = getLpcName();
    if (!lpc) {
        Log::debug(u"获取LPC Name失败..."_s);
        return;
    }
    const QString parent = cleanPath(*lpc);
    // A second PMCR beside the firmware's would not load.
    for (const AcpiTableRecordPtr &table : dsdt->tables) {
        // Each loaded table is searched, not just the one that declares the LPC device, since a
        // child can be added from another table.
        if (table && !dsdt->getDevicePaths(parent + u".PMCR"_s, table).isEmpty()) {
            Log::warning(u"=> "_s + table->assembledName + u" 中已有 "_s + parent +
                         u".PMCR 设备, 无需补丁及SSDT!已终止操作!"_s);
            return;
        }
    }

    GeneratedTable table;
    table.name = u"SSDT-PMC"_s;
    table.source = definitionBlock(u"PMCR"_s, u"0x00001000"_s,
                                   external(parent, u"DeviceObj"_s) + u"\n\n"_s +
                                       guardedScope(parent, Prebuilt::pmcrDevice(), *lpc));
    table.comment = u"PMCR for native 300-series NVRAM"_s;
    table.replace = false;
    // Set on the custom path too: the device text is fixed and only its scope depends on the
    // firmware.
    table.prebuilt = true;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtPMCPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-PMC"_s;
    table.source = Prebuilt::ssdtPMC();
    table.comment = u"Native 300-series NVRAM support"_s;
    table.prebuilt = true;
    finishTable(table);
}
