/*
 * Holds the engine's life cycle: its options, the built-in pre-patches, the table store and the
 * checks made before other work. Options change through setConfig, which starts a tool check on a
 * thread pool only when a compiler option differs; checkIasl and ensureDSDT later ask whether a
 * compiler and a DSDT are there, and log what is missing. The pool's tasks use the store's tool
 * through a plain pointer, so the destructor has to finish them before the store is destroyed.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// Find and Replace of each entry are equally long, so a patched table keeps its length.
QList<PrePatch> builtInPrePatches()
{
    return {
        {u"GPP7 duplicate _PRW methods"_s, u"GPP7._PRW to XPRW to fix Gigabyte's Mistake"_s,
         u"3708584847500A021406535245470214065350525701085F505257"_s,
         u"3708584847500A0214065352454702140653505257010858505257"_s},
        {u"GPP7 duplicate UP00 devices"_s, u"GPP7.UP00 to UPXX to fix Gigabyte's Mistake"_s,
         u"1047052F035F53425F50434930475050375B82450455503030"_s,
         u"1047052F035F53425F50434930475050375B82450455505858"_s},
        {u"GPP6 duplicate _PRW methods"_s, u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s,
         u"47505036085F4144520C04000200140F5F505257"_s, u"47505036085F4144520C04000200140F58505257"_s},
        {u"GPP1 duplicate PTXH devices"_s, u"GPP1.PTXH to XTXH to fix MSI's Mistake"_s,
         u"50545848085F41445200140F"_s, u"58545848085F41445200140F"_s},
    };
}

} // namespace

SSDT::SSDT(const AcpiConfig &config_)
    : config(config_), prePatches(builtInPrePatches()),
      dsdt(std::make_unique<DSDT>(config_.useLeagcyiAsl, config_.useLocaliAsl))
{
}

SSDT::~SSDT()
{
    // A check still downloading would hold the tool provider; stop it before the store goes.
    if (dsdt && dsdt->tool)
        dsdt->tool->cancelAllDownloads();
    _toolChecks.waitForDone();
}

TableReader &SSDT::tableReader() const
{
    if (!_tableReader)
        _tableReader = std::make_unique<TableReader>(*dsdt);
    return *_tableReader;
}

bool SSDT::checkIasl() const
{
    if (config.useLeagcyiAsl)
        Log::warning(legacyIaslWarning);
    // Only the compiler of the current choice counts: another variant being ready does not make
    // this one runnable.
    if (dsdt && dsdt->tool && !dsdt->tool->iasl().isEmpty())
        return true;
    Log::error(u"iasl工具准备失败!请先更新或者使用内置的iasl工具!"_s);
    return false;
}

bool SSDT::_ensureDSDT() const
{
    return dsdt && dsdt->getTableWithSignature() != nullptr;
}

bool SSDT::ensureDSDT() const
{
    // The compiler is checked first, so a missing one is the only reason logged even when no DSDT
    // is loaded either.
    if (!checkIasl())
        return false;
    if (_ensureDSDT())
        return true;
    Log::warning(u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s);
    return false;
}

void SSDT::checkIaslValid(bool useLeagcyiAsl, bool useLocaliAsl)
{
    AcpiConfigChanges local;
    local.useLocaliAsl = useLocaliAsl;
    config = config.copyWith(local);
    dsdt->useLocaliAsl = useLocaliAsl;
    AcpiConfigChanges legacy;
    legacy.useLeagcyiAsl = useLeagcyiAsl;
    config = config.copyWith(legacy);
    ACPITool *tool = dsdt->tool.get();
    if (!tool)
        return;
    _toolChecks.start(
        [tool, useLeagcyiAsl, useLocaliAsl] { tool->checkIaslValid(useLeagcyiAsl, useLocaliAsl); });
}

void SSDT::setConfig(const AcpiConfig &newConfig)
{
    // Compared before config is overwritten, as the old choice is gone afterwards.
    const bool toolsChanged =
        newConfig.useLeagcyiAsl != config.useLeagcyiAsl || newConfig.useLocaliAsl != config.useLocaliAsl;
    config = newConfig;
    if (toolsChanged)
        checkIaslValid(newConfig.useLeagcyiAsl, newConfig.useLocaliAsl);
}

std::optional<NamespaceEntry> SSDT::_lidDevice(const AcpiTableRecordPtr &table, const QString &searching,
                                               const QString &notFound) const
{
    Log::debug(searching);
    // Only _HID is searched, so a device that carries the id just in its _CID is not asked for.
    // The first entry with a path ends the search, and notFound is logged only when the loop runs
    // out.
    for (const NamespaceEntry &device : dsdt->getDevicePathsWithId(u"PNP0C0D"_s, {u"_HID"_s}, table)) {
        if (device.path.isEmpty())
            continue;
        Log::debug(u"=> 已在 "_s + device.path + u" 找到 PNP0C0D 设备!"_s);
        return device;
    }
    Log::debug(notFound);
    return std::nullopt;
}
