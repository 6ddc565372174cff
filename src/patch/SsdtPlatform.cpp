#include "patch/SsdtPlatform.h"

#include "patch/PatchCatalogue.h"

using namespace Qt::StringLiterals;

namespace {

using Entries = QList<ActionDescriptor>;

// The catalogue's descriptors of the actions, named without their common "SSDT-" prefix.
Entries a(const QStringList &shortNames)
{
    Entries entries;
    for (const QString &shortName : shortNames) {
        const QString name = u"SSDT-"_s + shortName;
        // A slip in a name shows as an entry without remark, which the presets' tests catch.
        const ActionDescriptor *descriptor = PatchCatalogue::descriptor(name);
        entries.append(descriptor ? *descriptor : ActionDescriptor{{u"name"_s, name}});
    }
    return entries;
}

// SSDT-IMEI faking the Intel ME of a 6-series (3A1C) or 7-series (3A1E) chipset.
Entries imei(const QString &deviceId)
{
    return {a({u"IMEI"_s}).first().withExtra(deviceId)};
}

// SSDT-PNLF with the backlight UID of the platform.
Entries pnlf(int uid)
{
    return {a({u"PNLF"_s}).first().withExtra(uid)};
}

const Entries &D()
{
    return SsdtPlatform::desktopOptional();
}

const Entries &L()
{
    return SsdtPlatform::laptopOptional();
}

SsdtPresetRows intelDesktop()
{
    const Entries sixthOnBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s});
    const Entries coffeeLakeBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"AWAC"_s, u"PMC"_s});
    const Entries cometLakeBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"AWAC"_s, u"RHUB"_s});
    const Entries raptorLakeBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG-ALT"_s, u"AWAC"_s, u"RHUB"_s, u"DMAR"_s});
    const Entries withMem2 = Entries(D()) << a({u"MEM2"_s});
    return {
        {u"0代-Penryn-775平台"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}), D()}},
        {u"1代-Lynnfield-1156平台"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}), D()}},
        {u"2代-Sandy Bridge-1155平台"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}) << imei(u"3A1C"_s), D()}},
        {u"3代-Ivy Bridge-1155平台"_s,
         {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}) << imei(u"3A1E"_s) << a({u"DMAR"_s}), D()}},
        {u"4代-Haswell-1150平台"_s, {a({u"EC-DESKTOP"_s, u"PLUG"_s}), a({u"HPET"_s, u"DMAR"_s}), withMem2}},
        {u"5代-Broadwell-1150平台"_s, {a({u"EC-DESKTOP"_s, u"PLUG"_s}), a({u"HPET"_s, u"DMAR"_s}), withMem2}},
        {u"6代-Skylake-1151平台"_s, {sixthOnBasic, a({u"HPET"_s, u"DMAR"_s}), withMem2}},
        {u"7代-Kaby Lake-1151平台"_s, {sixthOnBasic, a({u"HPET"_s, u"DMAR"_s}), withMem2}},
        {u"8代-Coffee Lake-1151平台"_s, {coffeeLakeBasic, a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"9代-Coffee Lake-1151平台"_s, {coffeeLakeBasic, a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"10代-Comet Lake-1200平台"_s, {cometLakeBasic, a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"11代-Rocket Lake-1200平台"_s, {cometLakeBasic, a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"12代-Alder Lake-1700平台"_s,
         {a({u"EC-USBX-DESKTOP"_s, u"PLUG-ALT"_s, u"AWAC"_s}), a({u"RHUB"_s, u"HPET"_s, u"PMC"_s, u"DMAR"_s}),
          D()}},
        {u"13代-Raptor Lake-1700平台"_s, {raptorLakeBasic, a({u"HPET"_s, u"PMC"_s}), D()}},
        {u"14代-Raptor Lake-1700平台"_s, {raptorLakeBasic, a({u"HPET"_s, u"PMC"_s}), D()}},
        {u"15代-Arrow Lake-1851平台"_s, {raptorLakeBasic, a({u"HPET"_s, u"PMC"_s}), D()}},
    };
}

SsdtPresetRows intelLaptop()
{
    const Entries gpioFirst = a({u"GPI0"_s}) << L();
    const Entries gpioWithMem2 = Entries(gpioFirst) << a({u"MEM2"_s});
    const Entries fourthBasic = a({u"EC-LAPTOP"_s, u"PLUG"_s}) << pnlf(15) << a({u"XOSI"_s});
    const Entries sixthBasic = a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(16) << a({u"XOSI"_s});
    const Entries sixthRecommend = a({u"HPET"_s, u"ALS0"_s, u"DMAR"_s});
    const Entries coffeeLakeRecommend = a({u"HPET"_s, u"PMC"_s, u"ALS0"_s, u"DMAR"_s});
    const Entries alderLakeBasic = a({u"EC-USBX-LAPTOP"_s, u"PLUG-ALT"_s, u"PNLF"_s, u"AWAC"_s, u"XOSI"_s});
    const Entries alderLakeRecommend = a({u"HPET"_s, u"PMC"_s, u"ALS0"_s, u"RHUB"_s, u"DMAR"_s});
    return {
        {u"0代-Penryn-笔记本"_s, {a({u"EC-LAPTOP"_s}) << pnlf(14), a({u"HPET"_s}), L()}},
        {u"1代-Arrandale-笔记本"_s, {a({u"EC-LAPTOP"_s}) << pnlf(14), a({u"HPET"_s}), L()}},
        {u"2代-Sandy Bridge-笔记本"_s,
         {a({u"EC-LAPTOP"_s}) << pnlf(14), a({u"HPET"_s}) << imei(u"3A1C"_s), L()}},
        {u"3代-Ivy Bridge-笔记本"_s,
         {a({u"EC-LAPTOP"_s}) << pnlf(14), a({u"HPET"_s}) << imei(u"3A1E"_s) << a({u"ALS0"_s, u"DMAR"_s}),
          L()}},
        {u"4代-Haswell-笔记本"_s, {fourthBasic, sixthRecommend, gpioWithMem2}},
        {u"5代-Broadwell-笔记本"_s, {fourthBasic, sixthRecommend, gpioWithMem2}},
        {u"6代-Skylake-笔记本"_s, {sixthBasic, sixthRecommend, gpioWithMem2}},
        {u"7代-Kaby Lake-笔记本"_s, {sixthBasic, sixthRecommend, gpioWithMem2}},
        {u"8代-Coffee Lake-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(19) << a({u"AWAC"_s, u"XOSI"_s}), coffeeLakeRecommend,
          gpioFirst}},
        {u"9代-Coffee Lake-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(19) << a({u"AWAC"_s, u"PMC"_s, u"XOSI"_s}),
          sixthRecommend, gpioFirst}},
        {u"10代-Comet Lake-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(19) << a({u"AWAC"_s, u"XOSI"_s}), coffeeLakeRecommend,
          gpioFirst}},
        {u"10代-Ice Lake-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(19) << a({u"AWAC"_s, u"XOSI"_s, u"RHUB"_s}),
          coffeeLakeRecommend, gpioFirst}},
        {u"11代-Rocket Lake-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s, u"PNLF"_s, u"AWAC"_s, u"XOSI"_s}), alderLakeRecommend,
          gpioFirst}},
        {u"12代-Alder Lake-笔记本"_s, {alderLakeBasic, alderLakeRecommend, gpioFirst}},
        {u"13代-Raptor Lake-笔记本"_s, {alderLakeBasic, alderLakeRecommend, gpioFirst}},
        {u"14代-Raptor Lake-笔记本"_s, {alderLakeBasic, alderLakeRecommend, gpioFirst}},
        {u"15代-Arrow Lake-笔记本"_s, {alderLakeBasic, alderLakeRecommend, gpioFirst}},
    };
}

SsdtPresetRows intelNuc()
{
    const Entries hpetDmar = a({u"HPET"_s, u"DMAR"_s});
    const Entries hpetRhubDmar = a({u"HPET"_s, u"RHUB"_s, u"DMAR"_s});
    const Entries withMem2 = Entries(D()) << a({u"MEM2"_s});
    const Entries coffeeLakeBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"PNLF"_s, u"AWAC"_s, u"PMC"_s});
    const Entries alderLakeBasic = a({u"EC-USBX-DESKTOP"_s, u"PLUG-ALT"_s, u"AWAC"_s});
    return {
        {u"0代-Penryn-迷你主机"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}), D()}},
        {u"1代-Arrandale-迷你主机"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}), D()}},
        {u"2代-Sandy Bridge-迷你主机"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}) << imei(u"3A1C"_s), D()}},
        {u"3代-Ivy Bridge-迷你主机"_s,
         {a({u"EC-DESKTOP"_s}), a({u"HPET"_s}) << imei(u"3A1E"_s) << a({u"DMAR"_s}), D()}},
        {u"4代-Haswell-迷你主机"_s, {a({u"EC-DESKTOP"_s, u"PLUG"_s}), hpetDmar, withMem2}},
        {u"5代-Broadwell-迷你主机"_s, {a({u"EC-DESKTOP"_s, u"PLUG"_s}), hpetDmar, withMem2}},
        {u"6代-Skylake-迷你主机"_s, {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s}), hpetDmar, withMem2}},
        {u"7代-Kaby Lake-迷你主机"_s, {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s}), hpetDmar, withMem2}},
        {u"8代-Coffee Lake-迷你主机"_s, {coffeeLakeBasic, hpetDmar, D()}},
        {u"9代-Coffee Lake-迷你主机"_s, {coffeeLakeBasic, hpetDmar, D()}},
        {u"10代-Comet Lake-迷你主机"_s,
         {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"AWAC"_s, u"RHUB"_s}), hpetDmar, D()}},
        {u"10代-Ice Lake-迷你主机"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s, u"AWAC"_s, u"RHUB"_s}), hpetDmar, D()}},
        {u"11代-Tiger Lake-迷你主机"_s, {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"AWAC"_s}), hpetRhubDmar, D()}},
        {u"12代-Alder Lake-迷你主机"_s, {alderLakeBasic, hpetRhubDmar, D()}},
        {u"13代-Raptor Lake-迷你主机"_s, {alderLakeBasic, hpetRhubDmar, D()}},
        {u"14代-Raptor Lake-迷你主机"_s, {alderLakeBasic, hpetRhubDmar, D()}},
        {u"15代-Arrow Lake-迷你主机"_s, {alderLakeBasic, hpetRhubDmar, D()}},
    };
}

SsdtPresetRows intelHedt()
{
    const Entries hpetApicDmar = a({u"HPET"_s, u"APIC"_s, u"DMAR"_s});
    const Entries x99Basic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"RTC0-RANGE"_s, u"UNC"_s});
    const Entries x299Basic = a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s, u"RTC0-RANGE"_s});
    return {
        {u"1代-Nehalem&Westmere-X58平台"_s, {a({u"EC-DESKTOP"_s}), a({u"HPET"_s, u"APIC"_s}), D()}},
        {u"2代-Sandy Bridge-E-X79平台"_s, {a({u"EC-DESKTOP"_s, u"UNC"_s}), hpetApicDmar, D()}},
        {u"3代-Ivy Bridge-E-X79平台"_s, {a({u"EC-DESKTOP"_s, u"UNC"_s}), hpetApicDmar, D()}},
        {u"4代-Haswell-E-X99平台"_s, {x99Basic, hpetApicDmar, D()}},
        {u"5代-Broadwell-E-X99平台"_s, {x99Basic, hpetApicDmar, D()}},
        {u"6代-Skylake-X&W-X299平台"_s, {x299Basic, hpetApicDmar, D()}},
        {u"10代-Cascade Lake-X&W-X599平台"_s, {x299Basic, hpetApicDmar, D()}},
    };
}

SsdtPresetRows amdDesktop()
{
    return {
        {u"Bulldozer(15h) and Jaguar(16h)"_s, {a({u"EC-USBX-DESKTOP"_s}), a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"Ryzen and Threadripper(17h and 19h)"_s,
         {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s}), a({u"CPUR"_s, u"HPET"_s, u"DMAR"_s}), D()}},
    };
}

SsdtPresetRows amdLaptop()
{
    return {
        {u"Bulldozer(15h) and Jaguar(16h)-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s}), a({u"HPET"_s, u"DMAR"_s}), L()}},
        {u"Ryzen-笔记本"_s,
         {a({u"EC-USBX-LAPTOP"_s, u"PLUG"_s}) << pnlf(19) << a({u"XOSI"_s}),
          a({u"CPUR"_s, u"HPET"_s, u"DMAR"_s}), L()}},
    };
}

SsdtPresetRows amdNuc()
{
    return {
        {u"Bulldozer(15h) and Jaguar(16h)-迷你主机"_s,
         {a({u"EC-USBX-DESKTOP"_s}), a({u"HPET"_s, u"DMAR"_s}), D()}},
        {u"Ryzen-迷你主机"_s,
         {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s}), a({u"CPUR"_s, u"HPET"_s, u"DMAR"_s}), D()}},
    };
}

SsdtPresetRows amdHedt()
{
    return {
        {u"Ryzen and Threadripper(17h and 19h)-高端服务器"_s,
         {a({u"EC-USBX-DESKTOP"_s, u"PLUG"_s}), a({u"HPET"_s, u"DMAR"_s, u"CPUR"_s}), D()}},
    };
}

SsdtPresetForms forms(const SsdtPresetRows &desktop, int desktopIndex, const SsdtPresetRows &laptop,
                      int laptopIndex, const SsdtPresetRows &nuc, int nucIndex, const SsdtPresetRows &hedt,
                      int hedtIndex)
{
    return {
        {u"台式机"_s, {desktop, desktopIndex}},
        {u"笔记本"_s, {laptop, laptopIndex}},
        {u"迷你主机"_s, {nuc, nucIndex}},
        {u"服务器"_s, {hedt, hedtIndex}},
    };
}

// A row table built on its first use and then kept.
template <SsdtPresetRows (*build)()> const SsdtPresetRows &kept()
{
    static const SsdtPresetRows rows = build();
    return rows;
}

} // namespace

QStringList SsdtPresetForm::rowNames() const
{
    QStringList names;
    for (const auto &row : platform)
        names.append(row.first);
    return names;
}

const SsdtPresetRow *SsdtPresetForm::row(const QString &name) const
{
    for (const auto &row : platform) {
        if (row.first == name)
            return &row.second;
    }
    return nullptr;
}

std::optional<QString> SsdtPresetForm::defaultRowName() const
{
    if (platform.isEmpty())
        return std::nullopt;
    if (index < 0 || index >= platform.size())
        return platform.first().first;
    return platform.at(index).first;
}

const QList<ActionDescriptor> &SsdtPlatform::desktopOptional()
{
    static const Entries list =
        a({u"SBUS-MCHC"_s, u"GPRW"_s, u"FixShutdown"_s, u"FACP"_s, u"DMAC"_s, u"PWRB"_s, u"SLPB"_s});
    return list;
}

const QList<ActionDescriptor> &SsdtPlatform::laptopOptional()
{
    static const Entries list = a({u"SBUS-MCHC"_s, u"BAT"_s, u"GPRW"_s, u"FixShutdown"_s, u"FACP"_s,
                                   u"QVNE"_s, u"DMAC"_s, u"SLPB"_s, u"PWRB"_s});
    return list;
}

const SsdtPresetRows &SsdtPlatform::platform_intel_desktop()
{
    return kept<intelDesktop>();
}

const SsdtPresetRows &SsdtPlatform::platform_intel_laptop()
{
    return kept<intelLaptop>();
}

const SsdtPresetRows &SsdtPlatform::platform_intel_nuc()
{
    return kept<intelNuc>();
}

const SsdtPresetRows &SsdtPlatform::platform_intel_hedt()
{
    return kept<intelHedt>();
}

const SsdtPresetRows &SsdtPlatform::platform_amd_desktop()
{
    return kept<amdDesktop>();
}

const SsdtPresetRows &SsdtPlatform::platform_amd_laptop()
{
    return kept<amdLaptop>();
}

const SsdtPresetRows &SsdtPlatform::platform_amd_nuc()
{
    return kept<amdNuc>();
}

const SsdtPresetRows &SsdtPlatform::platform_amd_hedt()
{
    return kept<amdHedt>();
}

const SsdtPlatformMapping &SsdtPlatform::platform_mapping()
{
    static const SsdtPlatformMapping mapping = {
        {u"Intel"_s, forms(platform_intel_desktop(), 4, platform_intel_laptop(), 4, platform_intel_nuc(), 4,
                           platform_intel_hedt(), 3)},
        {u"AMD"_s, forms(platform_amd_desktop(), 1, platform_amd_laptop(), 1, platform_amd_nuc(), 1,
                         platform_amd_hedt(), 0)},
    };
    return mapping;
}

const SsdtPresetForm *SsdtPlatform::form(const QString &vendor, const QString &formFactor)
{
    for (const auto &[vendorName, vendorForms] : platform_mapping()) {
        if (vendorName != vendor)
            continue;
        for (const auto &[formName, presets] : vendorForms) {
            if (formName == formFactor)
                return &presets;
        }
    }
    return nullptr;
}

QList<SsdtItem> SsdtPlatform::items(const SsdtPresetRow &row)
{
    QList<SsdtItem> list;
    for (const ActionDescriptor &action : row.basic)
        list.append(SsdtItem::fromAction(action, SsdtItem::Tier::basic));
    for (const ActionDescriptor &action : row.recommend)
        list.append(SsdtItem::fromAction(action, SsdtItem::Tier::recommend));
    for (const ActionDescriptor &action : row.optional)
        list.append(SsdtItem::fromAction(action, SsdtItem::Tier::optional));
    return list;
}

bool SsdtPlatform::isDefaultSelected(const SsdtItem &item, const QString &formFactor)
{
    if (item.isBasic)
        return true;
    return item.isRecommend && (formFactor == u"服务器"_s || formFactor == u"笔记本"_s);
}

QString SsdtPlatform::batchFolder(const QString &row, bool prebuilt)
{
    return row + (prebuilt ? u"-预制SSDT"_s : u"-定制SSDT"_s);
}
