/*
 * Holds the texts and grouping of the patches a user can pick: each has a name, a remark and a
 * bulleted note, and is listed in one or more categories. The descriptors are built first, once,
 * and the categories then copy them by name, so the name is the key that ties the two tables
 * together. Both lists are made on first use and never change afterwards, which is why lookups can
 * hand out pointers into them. The first call for the categories pulls in the name index and the
 * descriptors, so the descriptor builder must not call back into the catalogue.
 */
#include "patch/PatchCatalogue.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// A note as the note box shows it: one bullet line per entry, each ending with a line break; an
// entry that starts with two blanks continues the bullet before it.
QString note(const QStringList &lines, const QString &bullet = u"•\t"_s)
{
    QString text;
    // A continuation keeps its two leading blanks and still gets its own line break, so it shows
    // as a separate line without a bullet. The blanks are the only mark: an ordinary entry that
    // starts with two of them by mistake loses its bullet.
    for (const QString &line : lines)
        text += (line.startsWith(u"  "_s) ? QString() : bullet) + line + u'\n';
    return text;
}

// The EC variants share most of what they do; their notes differ in the platform and USBX lines.
QString desktopEcNote(bool usbx)
{
    // The first entries hold for both desktop variants. Adjacent literals without a comma between
    // them join into one entry, so a comma put at such a break would split a sentence over two
    // bullets.
    QStringList lines = {
        u"macOS 需要一个名为 EC 的嵌入式控制器设备，而台式机固件自带的 EC 往往与 macOS 的驱动不兼容。"_s,
        u"本补丁在 macOS 下停用固件中有效的 PNP0C09 设备（需要时生成 _STA to XSTA 重命名补丁），并仿冒一个 "
        u"EC 设备；"
        u"原设备已命名为 EC 时，同时生成 EC to EC0 重命名补丁。其他系统下保持固件原有行为。"_s,
    };
    // The two variants divide the processors between them without a gap: generation 6 and up here,
    // 5 and below in the other branch, which names this variant for newer machines. Change one
    // limit and the other, with the remarks in the descriptor list, has to follow.
    if (usbx) {
        lines.append(u"同时添加 USBX 设备，注入 USB 睡眠和唤醒时的供电属性，无需再单独使用 SSDT-USBX。"_s);
        lines.append(u"适用于 Intel 6代及以上的台式机和迷你主机，以及 AMD 台式机。"_s);
    } else {
        lines.append(u"适用于 Intel 5代及以下的台式机和迷你主机；6代及以上请使用 SSDT-EC-USBX-DESKTOP。"_s);
    }
    lines.append(u"预制版本只检查常见的 LPC 路径和 EC 名称，无需加载 ACPI 表，但不如定制版本准确。"_s);
    return note(lines);
}

// Kept apart from the desktop note because the promise is the opposite: the desktop patch turns
// the firmware's controller off under macOS, while this one leaves it running, since battery and
// hotkeys depend on it.
QString laptopEcNote(bool usbx)
{
    QStringList lines = {
        u"macOS 需要一个名为 EC 的嵌入式控制器设备；笔记本的电池、快捷键等功能依赖固件原有的 EC，本补丁不会停用它。"_s,
        u"固件中没有名为 EC 的设备时，仿冒一个只在 macOS 下生效的 EC 设备；原 EC 的 _STA 可能返回 0 时，"
        u"生成默认禁用的 _STA to XSTA 重命名补丁，确认需要后再手动启用。"_s,
    };
    if (usbx) {
        lines.append(u"同时添加 USBX 设备，注入 USB 睡眠和唤醒时的供电属性，无需再单独使用 SSDT-USBX。"_s);
        lines.append(u"适用于 Intel 6代及以上的笔记本，以及 AMD 笔记本。"_s);
        // When the firmware needs no fake EC the whole table is left out, and the USB power
        // properties go with it. That is why this variant sends the user to SSDT-USBX, while the
        // one without USBX just says that no patch is needed.
        lines.append(
            u"固件已有名为 EC 且无需修补的设备时不会生成本表，此时如需 USB 供电属性请改用 SSDT-USBX。"_s);
    } else {
        lines.append(u"适用于 Intel 5代及以下的笔记本；6代及以上请使用 SSDT-EC-USBX-LAPTOP。"_s);
        lines.append(u"固件已有名为 EC 且无需修补的设备时无需本补丁，不会生成表。"_s);
    }
    lines.append(u"预制版本在常见的 LPC 路径下都没有 EC 设备时才仿冒一个，无需加载 ACPI 表。"_s);
    return note(lines);
}

// The instant-wake fixes are one design for two method names.
QString instantWakeNote(const QString &method, const QString &other)
{
    // The argument is used twice: whole, as the patch to switch to, and without its first five
    // characters, as the method that patch renames. It must therefore start with "SSDT-"; a prefix
    // of another length would put a wrong method name into the note.
    const QString otherMethod = other.mid(5); // "SSDT-GPRW": GPRW
    // For GPRW with SSDT-UPRW as the other, the text speaks of the rename "GPRW to XPRW", of UPRW
    // having taken XPRW already, and of SSDT-UPRW as the patch to try when the DSDT has no GPRW.
    // Swapping the arguments gives the mirror image.
    return note({
        u"部分主板通过 "_s + method +
            u" 方法为 USB 控制器等设备设置唤醒能力（_PRW），导致 macOS 睡眠后立即被唤醒（秒醒）。"_s,
        u"本补丁将 "_s + method + u" 重命名为 XPRW（依赖 "_s + method + u" to XPRW 重命名补丁），并新建 "_s +
            method + u" 方法：macOS 下 GPE 0x6D 和 0x0D 不再唤醒系统，其余调用仍交给原方法。"_s,
        u"XPRW 已被占用时（同一结果中 "_s + otherMethod +
            u" 已重命名为 XPRW，或 ACPI 表中已有 XPRW），改用 YPRW "
            u"等未占用的名称，日志会说明，重命名补丁的注释与表中的名称随之改变。"_s,
        u"DSDT 中没有 "_s + method + u" 方法时请改用 "_s + other +
            u"；若只找到 XPRW 方法，说明 ACPI 表已被修改过，请重新提取原始 ACPI 表。"_s,
        u"定制版本只检查 DSDT 中是否存在 "_s + method + u"，生成的表与预制版本相同。"_s,
    });
}

// The sleep-hook sources are called from the SleepHook table, which is rebuilt after they run.
QString sleepHookLine(const QString &renames)
{
    // Returns a bare entry without bullet or line break, because the callers put it in a list that
    // note() formats. The renames differ by caller: _PTS for work before shutdown, _WAK for work
    // after waking, both for the lid patch, which acts from falling asleep until waking.
    return u"需要配合 SSDT-SleepHook 才能生效（运行本补丁后自动生成，依赖 "_s + renames +
           u" 重命名补丁）。"_s;
}

// Makes one descriptor per patch, in an order that no category takes over: the categories list
// their names themselves. A new patch needs an entry here and its name in at least one category,
// or it is found by name but missing from categories() and actionNames().
QList<ActionDescriptor> buildDescriptors()
{
    QList<ActionDescriptor> list;
    // The name is matched exactly, case included, by the category lists and by descriptor().
    // Renaming a patch here without changing the lists below leaves a category entry that has a
    // name only.
    const auto add = [&list](const QString &name, const QString &remark, const QString &text) {
        list.append(ActionDescriptor::make(name, remark, text));
    };

    add(u"SSDT-HPET"_s, u"消除IRQ冲突,通常用于声卡修复"_s,
        note({
            u"修复 HPET（PNP0103）与 PIC、TMR、RTC 等传统设备之间的 IRQ 冲突，常用于修复声卡无法工作的问题。"_s,
            u"将 HPET 的 _CRS 重命名为 XCRS，macOS 下返回占用 IRQ 0 和 8 的新资源；DSDT 中没有 HPET 设备时，"
            u"在 LPC 总线下仿冒一个。依赖 _CRS to XCRS 重命名补丁（HPET 带 _STA 时还有 _STA to XSTA）。"_s,
            u"同时生成 IRQNoFlags 补丁，移除其他设备占用的 IRQ：C 从 * 标记的传统设备中移除 IRQ "
            u"0、2、8、11（默认），"
            u"O 从所有设备中移除这些 IRQ，L 移除传统设备的全部 IRQ，也可以自定义（如 RTC:8 TMR:0,2）。"_s,
            u"无法唯一匹配的 IRQ 补丁默认禁用，请确认后再启用。需要先加载 ACPI 表，没有预制版本。"_s,
        }));
    // The boolean must agree with the name: true for the two USBX variants, false for the two
    // plain ones further down. Nothing checks this, and a wrong value would show the other
    // variant's processor range.
    add(u"SSDT-EC-USBX-DESKTOP"_s, u"仿冒EC并注入USB电源属性(适用于Intel 6代及以上台式机)"_s,
        desktopEcNote(true));
    add(u"SSDT-EC-USBX-LAPTOP"_s,
        u"仅仿冒EC,不影响现有EC，同时注入USB电源属性(适用于Intel 6代及以上笔记本）"_s, laptopEcNote(true));
    add(u"SSDT-EC-DESKTOP"_s, u"仿冒EC(适用于Intel 5代及以下台式机)"_s, desktopEcNote(false));
    add(u"SSDT-EC-LAPTOP"_s, u"仅仿冒EC,不影响现有EC(适用于Intel 5代及以下笔记本）"_s, laptopEcNote(false));
    add(u"SSDT-USBX"_s, u"USB电源属性修正(适用于Intel 6代及更新平台)"_s,
        note({
            u"添加 USBX 设备（\\_SB.USBX），向 macOS 提供 USB 端口在睡眠和唤醒时的供电与电流限制属性，"
            u"改善 USB 设备供电不足和充电的问题。"_s,
            u"可在选项中勾选需要注入的属性（默认全部勾选），至少勾选一项；设备只在 macOS 下生效。"_s,
            u"适用于 Intel 6代及更新平台；已使用 SSDT-EC-USBX 系列补丁时无需再添加本补丁。"_s,
            u"本补丁不读取固件内容，但需要先加载 DSDT；没有预制版本，在预制模式下不会生成。"_s,
        }));
    // Shares the processors with SSDT-PLUG-ALT: generations 4 to 11 here, 12 and up there. The
    // note also says that a run on loaded tables picks the form by how the firmware declares its
    // CPUs, so the result can be named SSDT-PLUG-ALT though this patch was chosen.
    add(u"SSDT-PLUG"_s, u"CPU核心识别,启用频率调节与节能修正"_s,
        note({
            u"在第一个 CPU（Processor 对象）上添加 _DSM，设置 plugin-type = 1，使 macOS 加载 "
            u"X86PlatformPlugin，"
            u"启用原生 CPU 变频与节能。"_s,
            u"该 CPU 已有 _DSM 时，生成 _DSM to XDSM 重命名补丁，其他系统仍使用原有方法。"_s,
            u"定制版本按固件声明 CPU 的方式自动选择：固件只用 ACPI0007 设备声明 CPU 时，改为生成 SSDT-PLUG-ALT。"_s,
            u"适用于 Intel 4代 Haswell 至 11代平台；12代及以上请使用 SSDT-PLUG-ALT。"_s,
            u"预制版本检查常见的 CPU 路径（如 \\_PR.CPU0、\\_SB.PR00），无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-PMC"_s, u"启用NVRAM支持(通常适用于Intel原生300系列主板)"_s,
        note({
            u"在 LPC 总线下添加电源管理控制器设备 PMCR（APP9876），使 Intel 300 系列芯片组的主板"
            u"（如 Z390、B360、H370、H310）支持原生 NVRAM。"_s,
            u"设备只在 macOS 下生效，不重命名任何方法。"_s,
            u"定制版本把设备放在实际的 LPC 总线下；预制版本在常见的 LPC 路径（PCI0 或 PC00 下的 "
            u"LPCB、LPC、LPC0）"
            u"下各添加一个，无需加载 ACPI 表。"_s,
        }));
    // Belongs together with SSDT-RTC0-RANGE: turning AWAC off may leave macOS without a usable
    // clock, so this note points to that patch, and that one names this case among its uses. Keep
    // both in step.
    add(u"SSDT-AWAC"_s, u"禁用AWAC(现代计时器)(适用于Intel Coffee Lake 8代及以上)"_s,
        note({
            u"Intel 8代 Coffee Lake 及以上平台用 AWAC（ACPI000E）计时器取代了传统 RTC，而 macOS 只支持传统 RTC。"_s,
            u"本补丁在 macOS 下停用 AWAC：固件用 STAS 变量选择计时器时，只需将 STAS 设为 1；否则让 AWAC 的 "
            u"_STA "
            u"在 macOS 下返回 0（AWAC 有 _STA 时依赖 _STA to XSTA 重命名补丁）。"_s,
            u"DSDT 中没有 AWAC 设备时无需本补丁；停用 AWAC 后没有可用的 RTC 时，请同时使用 SSDT-RTC0-RANGE。"_s,
            u"预制版本只在 macOS 下将 STAS 设为 1，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-RTC0-RANGE"_s, u"启用或仿冒传统RTC计时器,并修复RTC范围(适用于所有原生X99(C612)和X299主板)"_s,
        note({
            u"检查 DSDT 中的 RTC（PNP0B00）设备：修正其 _CRS 中 IO 范围的长度，使相邻范围首尾相接"
            u"（依赖 _CRS to XCRS 重命名补丁）；RTC 被 _STA 或 STAS 变量禁用时，在 macOS 下将其启用。"_s,
            u"DSDT 中没有可用的 RTC 时，在 LPC 总线下仿冒一个 RTC0 设备；RTC 本身正常时不会生成表。"_s,
            u"适用于所有原生 X99（C612）和 X299 主板，以及停用 AWAC 后缺少 RTC 的平台。"_s,
            u"预制版本在常见路径下为每个 RTC 添加一个范围正确的新 RTC 设备，并在 macOS 下停用没有 _STA "
            u"的原设备，"
            u"无需加载 ACPI 表。"_s,
        }));
    // The entry with two leading blanks continues the UID 14 bullet before it. Moving it, or
    // putting another entry between the two, would attach its warning about limited brightness to
    // the wrong UID.
    add(u"SSDT-PNLF"_s, u"添加PNLF设备以提供背光支持(仅适用于笔记本和一体机)"_s,
        note({
            u"macOS 需要 PNLF 设备（Panel Brightness）才能正确控制笔记本屏幕的亮度。"_s,
            u"该补丁会在 ACPI 中创建一个 PNLF 设备,使 macOS 能够调节屏幕亮度，并在系统偏好设置中显示亮度控制选项。"_s,
            u"适用于笔记本和部分一体机,解决亮度调节不可用的问题。"_s,
            u"UID = 14, 适用于: Intel第1代Arrandale,第2代Sandy Bridge,第3代Ivy Bridge "_s,
            u"  注意:有些机器使用UID: 14 会遇到最大亮度受限或其他问题.为了解决这些问题,必须设置正确的 "
            u"iGPU（集成显卡）"
            u"的设备路径，并且可能需要补充IGPU寄存器信息"_s,
            u"UID = 15, 适用于: Intel第4代Haswell,第5代Broadwell"_s,
            u"UID = 16, 适用于: Intel第6代Skylake,第7代Kaby Lake, 某些第4代Haswell"_s,
            u"UID = 17, 适用于: 自定义亮度,通常用于一些非标准设备或特殊需求的 Hackintosh（黑苹果）设置"_s,
            u"UID = 18, 适用于: 自定义亮度,通常用于一些非标准设备或特殊需求的 Hackintosh（黑苹果）设置"_s,
            u"UID = 19, 适用于: Intel第8代CoffeeLake及以上,10代以下,以及AMD笔记本"_s,
            u"UID = 99, 适用于: 其他（需要自定义 applbkl-name / applbkl-data 设备属性）,可能根本无法正常工作"_s,
        }));
    add(u"SSDT-ALS0"_s, u"提供屏幕背光调节所需的传感器支持(仅适用于笔记本和一体机)"_s,
        note({
            u"macOS 借助环境光传感器（ACPI0008）调节屏幕亮度，部分机型缺少该设备或固件不启用它。"_s,
            u"固件中没有 ACPI0008 设备时，仿冒一个只在 macOS 下生效的 ALS0 设备；已有设备但其 _STA "
            u"没有明确启用它时，"
            u"在 macOS 下强制启用（依赖 _STA to XSTA 重命名补丁）。已有设备且已正确启用时不会生成表。"_s,
            u"适用于笔记本和一体机，通常与 SSDT-PNLF 一起使用。"_s,
            u"预制版本直接仿冒 ALS0 设备，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-XOSI"_s, u"macOS伪装成Windows,解锁被屏蔽的设备(如I2C触摸板)"_s,
        note({
            u"固件通过 _OSI 查询操作系统版本，只对识别的 Windows 版本启用部分设备（如 I2C 触摸板、电池管理等）。"_s,
            u"本补丁添加 XOSI 方法，并将固件中的 _OSI 全部重命名为 XOSI（依赖 _OSI to XOSI "
            u"重命名补丁，固件有 OSID "
            u"方法时还有 OSID to XSID）：macOS 下对所选及更早的 Windows 版本回答支持，其他系统仍交给原 _OSI。"_s,
            u"可在选项中选择要模拟的 Windows 版本；不选择时自动使用 DSDT 中查询的最新版本。"_s,
            u"预制版本使用固定的 Windows 版本列表，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-RHUB"_s, u"USB端口重置与修正"_s,
        note({
            u"在 macOS 下停用 USB 控制器的根集线器设备（RHUB、HUBN、URTH），让 macOS 自行建立 USB 端口，"
            u"修复 USB 端口无法使用或 USB 驱动无法正常加载的问题。"_s,
            u"控制器名为 XHC1、EHC1、EHC2、PXSX 或与前面的重名时，改为在 macOS 下停用整个控制器，"
            u"并以新名称（如 XHCI、EH01）在原地址重新声明。"_s,
            u"带 _STA 方法的设备会生成 _STA to XSTA 重命名补丁。常用于 Intel 10代及以上平台。"_s,
            u"预制版本在常见的控制器路径下停用 RHUB，无需加载 ACPI 表。"_s,
        }));
    // Both path forms describe the same place. In the Windows form the four digits are device and
    // function, two each: PCI(1C00) is device 1C, function 00, the same as Pci(0x1C,0x0), and
    // PCI(0000) is Pci(0x0,0x0).
    add(u"SSDT-Bridge"_s, u"为缺失的 PCI 设备路径创建桥接"_s,
        note({
            u"为 ACPI 表中缺少的 PCI 桥接设备补充声明，使桥后面的设备（如独立显卡、网卡、NVMe）有 ACPI 路径，"
            u"便于通过 DeviceProperties 或 SSDT 注入属性。"_s,
            u"在选项中每行填写一个 PCI 设备路径，如 PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)，"
            u"也支持 Windows 设备管理器中的位置路径 PCIROOT(0)#PCI(1C00)#PCI(0000)；路径后可加空格和四字符设备名。"_s,
            u"补丁为与该路径最接近的已有 ACPI 设备之后的每一级 Pci(...) 声明一个桥接设备（默认名 BRG0）；"
            u"路径已有对应设备时无需桥接，不会生成表。"_s,
            u"需要先加载 ACPI 表，没有预制版本。"_s,
        }));
    // This patch has two results that work only as a pair, the replacement table and the drop of
    // the original. The drop alone would leave no DMAR table, and the table alone would leave the
    // firmware's one in place, hence the line that both must be enabled.
    add(u"SSDT-DMAR"_s, u"移除DMAR保留内存区域,修复系统启动问题,网卡兼容性问题"_s,
        note({
            u"开启 VT-d 时，固件 DMAR 表中的保留内存区域（Reserved Memory Region）可能导致 macOS 启动卡住，"
            u"或使网卡等设备无法工作。"_s,
            u"本补丁复制固件的 DMAR 表并删除其中所有保留内存区域，生成替换表 SSDT-DMAR，同时生成丢弃原 DMAR "
            u"表的补丁，"
            u"两者需同时启用。"_s,
            u"可在选项中指定 DMAR 表文件，默认使用已加载的 DMAR 表；没有保留内存区域时无需本补丁，不会生成表。"_s,
            u"使用本补丁后通常可以保持 VT-d 开启，而无需启用 DisableIoMapper。"_s,
        }));
    // The addresses follow the ACPI form for PCI devices, with the device in the high word and the
    // function in the low one: 0x001F0004 is device 0x1F, function 4, and 0x00140000 is device
    // 0x14, function 0. They are given in the order in which the note says they are tried.
    add(u"SSDT-SBUS-MCHC"_s, u"添加系统总线SMBus支持"_s,
        note({
            u"在 SMBus 控制器所在的总线下添加内存控制器设备 MCHC（已有时不添加），并在 SMBus 控制器下添加 "
            u"BUS0 "
            u"设备，使 macOS 的 SMBus 驱动正常加载。"_s,
            u"SMBus 控制器按地址 0x001F0004、0x001F0003、0x00140000（AMD）依次查找；未找到时不会生成表。"_s,
            u"主要用于完善 ACPI 结构，属于可选补丁；设备只在 macOS 下生效。"_s,
            u"预制版本在 \\_SB.PCI0 和 \\_SB.PC00 下没有 SBUS 设备时添加 SBUS 和 BUS0，无需加载 ACPI 表。"_s,
        }));
    // The one note that passes its own bullet, a dot and a blank in place of a dot and a tab. The
    // result may also be named SSDT-BATC when several batteries are found, so the patch name does
    // not tell the file name.
    add(u"SSDT-BAT"_s, u"电池热补丁(修复电池不显示等问题)"_s,
        note(
            {
                u"自动查找电池设备（PNP0C0A）与嵌入式控制器（PNP0C09），分析电池方法的完整依赖关系。"_s,
                u"自动修复 EC 中超过 8 位的宽字段读写，并生成所需的字段、方法及 Mutex 重命名补丁。"_s,
                u"单电池生成 SSDT-BAT；检测到多电池时生成 SSDT-BATC，并合并电池状态与容量信息。"_s,
                u"如果检测到 B1B2/B1B4 方法，说明 ACPI 可能已经应用过同类电池补丁，请重新提取原始 ACPI 表后再操作。"_s,
            },
            u"• "_s));
    // The faked ID follows the processor and not the board: a Sandy Bridge processor on a 7 series
    // board takes the 6 series ID 3A1C, and an Ivy Bridge one on a 6 series board takes 3A1E.
    add(u"SSDT-IMEI"_s, u"修复核显加速失败问题(通常适用于Ivy Bridge和 Sandy Bridge)"_s,
        note({
            u"固件缺少 Intel 管理引擎接口（IMEI，地址 0x00160000）时添加该设备，修复核显硬件加速失败的问题。"_s,
            u"2代 Sandy Bridge 处理器搭配 7 系主板、或 3代 Ivy Bridge 处理器搭配 6 系主板时，可仿冒 IMEI 的 "
            u"device-id："
            u"3A1C（6 系，配合 Sandy Bridge）或 3A1E（7 系，配合 Ivy Bridge）。"_s,
            u"不选择 device-id 时只添加设备，仿冒 ID 需要通过 DeviceProperties 另行设置；固件已有 IMEI 设备时不会生成表。"_s,
            u"预制版本固定添加到 \\_SB.PCI0 下，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-FixShutdown"_s, u"修复关机变重启或关机不断电问题"_s,
        note({
            u"部分机型在 macOS 下关机会变成重启，或关机后仍不断电，通常是 USB 控制器的唤醒（PME）功能造成的。"_s,
            u"本补丁在系统进入 S5（关机）前清除 USB 控制器（XHC、XHCI、XDCI 等）的 PMEE 位；"
            u"只处理 DSDT 中带有 PMEE 字段的控制器，一个都没有时不会生成表。"_s,
            sleepHookLine(u"_PTS to ZPTS"_s),
            u"预制版本固定处理 \\_SB.PCI0.XHC（对所有系统生效），无需加载 ACPI 表。"_s,
        }));
    // The two calls mirror each other: each passes its own method and the other patch's full name.
    // A machine needs the one whose method its DSDT has, which is why each note names the other as
    // the way out.
    add(u"SSDT-GPRW"_s, u"修复由于USB控制器导致睡眠即醒问题"_s, instantWakeNote(u"GPRW"_s, u"SSDT-UPRW"_s));
    add(u"SSDT-UPRW"_s, u"修复由于USB控制器导致睡眠即醒问题"_s, instantWakeNote(u"UPRW"_s, u"SSDT-GPRW"_s));
    // Yields a configuration patch and no table, so the note says so outright; a user looking for
    // an .aml file would otherwise take the run for a failure.
    add(u"SSDT-FACP"_s, u"热重启修改为冷重启,修复部分硬件不可用的问题"_s,
        note({
            u"热重启修改为冷重启，修复部分平台从Windows重启到macOS后,导致部分硬件不可用的问题。(比如：声卡,WiFi,蓝牙)"_s,
            u"注意: 没有SSDT-FACP.aml生成! 只生成ACPI - Patch补丁! "_s,
        }));
    add(u"SSDT-QVNE"_s, u"仿冒有线网卡设备(适用于没有有线网卡的笔记本)"_s,
        note({
            u"为没有有线网卡的机器仿冒一个内建有线网卡（配合 NullEthernet.kext 驱动），"
            u"让 macOS 的部分在线服务（如 iCloud、App Store）识别到内建网络接口。"_s,
            u"设备只在 macOS 下出现，MAC 地址为固定值 11:22:33:44:55:66。"_s,
            u"本补丁是固定表，不读取 ACPI 表，在预制分类中运行的结果相同。"_s,
        }));
    // In an ACPI _STA value the low four bits stand for present, enabled, shown and working, so
    // 0x0F sets all four. SSDT-SLPB further down uses 0x0B, which leaves out the shown bit.
    add(u"SSDT-GPI0"_s, u"修复笔记本I2C触摸板问题(适用于笔记本)"_s,
        note({
            u"I2C 触摸板依赖 GPIO 控制器 GPI0，部分机型的固件在 macOS 下不启用它，导致触摸板无法使用。"_s,
            u"定制版本将 DSDT 中 GPI0 的 _STA 重命名为 XSTA（依赖 _STA to XSTA 重命名补丁），"
            u"新的 _STA 在 macOS 下返回 0x0F，其他系统仍使用原方法。"_s,
            u"预制版本只在固件存在 GPEN 变量时将其设为 1，无需加载 ACPI 表。"_s,
            u"适用于使用 I2C 触摸板的笔记本，通常与 SSDT-XOSI 和 VoodooI2C 驱动一起使用。"_s,
        }));
    add(u"SSDT-GPU-SPOOF"_s, u"仿冒显卡"_s,
        note({
            u"为 macOS 不能直接驱动的显卡仿冒一个受支持的 device-id（可同时设置型号名称），"
            u"通过在显卡设备上添加 _DSM 实现，只在 macOS 下生效。"_s,
            u"在选项中填写显卡的 ACPI 路径（如 \\_SB.PCI0.PEG0.PEGP）、4 位十六进制的仿冒 ID 和型号名称，"
            u"也可以从内置的 AMD 显卡列表中选择。"_s,
            u"显卡设备存在 _PRT 方法时在其下注入 GFX0 设备承载属性，_ADR 溢出时改在其父设备下注入；"
            u"生成的文件名为 SSDT-<ID>-GPU-SPOOF。"_s,
            u"已加载 ACPI 表时会先检查该路径的设备是否存在；未加载时按填写的路径直接生成。"_s,
        }));
    add(u"SSDT-PCI-DISABLE"_s, u"屏蔽PCI设备,包括不支持的显卡、NVMe固态硬盘等"_s,
        note({
            u"常见3种方法(OFF,PS3,IOName都可以屏蔽),屏蔽不支持的PCIe "
            u"设备,包括不支持的显卡、NVMe固态硬盘、无线网卡等,"
            u"方法优先顺序: OFF > PS3 > IOName"_s,
            u"SSDT-GPU-DISABLE-OFF (适用于笔记本,台式机一般不提供OFF方法)通过在 ACPI 层面禁用独立显卡,"
            u"可以做到macOS 系统完全检测不到独显,独显处于停止供电状态,从而节省功耗并降低温度。"_s,
            u"SSDT-GPU-DISABLE-PS3 (适用于笔记本,台式机一般不提供PS3方法) 通过在 ACPI 层面禁用独立显卡,"
            u"可以做到macOS 系统独显在S3 睡眠状态下停止供电,从而节省功耗并降低温度。"_s,
            u"SSDT-GPU-DISABLE-IOName (适用于所有平台) 修改显卡设备ID,macOS 系统仍然会检测到显卡,"
            u"只是不加载对应显卡驱动,显卡处于未驱动状态,因此存在一定功耗。"_s,
            u"笔记本原始ACPI表不存在OFF,PS3方法时,对应的SSDT-GPU-DISABLE-OFF,SSDT-GPU-DISABLE-"
            u"PS3方法屏蔽会失败,"
            u"建议退而求其次,使用IOName方法屏蔽PCI设备"_s,
        }));
    // As with SSDT-DMAR, a replacement table goes together with the drop of the original, and both
    // have to be enabled. It relies on Processor objects for the right IDs, so firmware that
    // declares its CPUs only as ACPI0007 devices is ruled out in the last entry.
    add(u"SSDT-APIC"_s, u"修正APIC表,解决CPU内核panic问题(适用于HEDT服务器平台)"_s,
        note({
            u"部分 Intel 服务器和 HEDT 平台（X58、X79、X99、X299）的 APIC（MADT）表中处理器 ID 与 DSDT 中 "
            u"Processor "
            u"对象的 ID 不一致，会导致 macOS 内核崩溃或 CPU 核心识别错误。"_s,
            u"本补丁按固件 Processor 对象的顺序改写 APIC 表中各 Processor Local APIC 的 ID，生成替换表 "
            u"SSDT-APIC，"
            u"同时生成丢弃原 APIC 表的补丁，两者需同时启用。"_s,
            u"可在选项中指定 APIC 表文件，默认使用已加载的 APIC 表；第一个 CPU 已经匹配时无需修补，不会生成表。"_s,
            u"固件只用 ACPI0007 设备声明 CPU（没有 Processor 对象）时不适用。"_s,
        }));
    add(u"SSDT-UNC"_s, u"所有原生X99(C612)主板和大多数原生X79(C602)主板需要"_s,
        note({
            u"X79（C602）和 X99（C612）平台的固件会为未安装 CPU 的插槽声明非核心（Uncore）PCI 桥接设备 UNC0 "
            u"~ UNC3，"
            u"macOS 看到这些并不存在的桥接时会内核崩溃。"_s,
            u"定制版本让 DSDT 中的 PNP0A03 桥接设备在 macOS 下隐藏（第一个必须是 UNC 设备，否则不会生成表），"
            u"带 _STA 的设备依赖 _STA to XSTA 重命名补丁。"_s,
            u"预制版本在 macOS 下将固件的 PRBM 变量设为 0 来隐藏这些桥接，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-CPUR"_s, u"B850,B650,B550,A520芯片组的CPU重命名(仅适用于Ryzen平台)"_s,
        note({
            u"AMD B850、B650、B550、A520 芯片组主板的固件只在 \\_SB.PLTF 下用 ACPI0007 设备声明 CPU，"
            u"macOS 无法正确识别这些 CPU。"_s,
            u"本补丁在 \\_SB 下为每个 CPU 声明对应的 Processor 对象；固件已有 Processor 对象或 CPU 不在 PLTF "
            u"下时"
            u"无需本补丁，不会生成表。"_s,
            u"仅适用于 AMD Ryzen 平台，Intel 平台不需要；预制版本最多声明 32 个 CPU，每个只在对应的 "
            u"\\_SB.PLTF 设备存在时声明，无需加载 ACPI 表。"_s,
        }));
    // This and Check-AOAC only write findings to the log. Their names lack the "SSDT-" prefix, so
    // code that works on action names cannot assume that each one starts with it or stands for a
    // table.
    add(u"Check-System-State"_s, u"检查当前系统状态,主要查看是否支持S3睡眠(非定制SSDT)"_s,
        note({
            u"检查已加载的 ACPI 表是否声明 _S0、_S3、_S4、_S5 系统状态，并结合 FACP 表判断是否为 AOAC 机器，"
            u"给出 S3 睡眠的建议。"_s,
            u"只在日志中输出检查结果，不生成任何 SSDT 或补丁。"_s,
            u"需要先加载 ACPI 表；AOAC 判断使用已加载的 FACP 表。"_s,
        }));
    add(u"Check-AOAC"_s, u"检查当前是否为AOAC机器(非定制SSDT)"_s,
        note({
            u"读取 FACP 表中的 Low Power S0 Idle (V5) 标志，判断当前是否为 AOAC（现代待机）机器；"
            u"AOAC 机器上 macOS 不支持 S3 睡眠。"_s,
            u"只在日志中输出检查结果，不生成任何 SSDT 或补丁。"_s,
            u"可在选项中指定 FACP 表文件，默认使用已加载的 FACP 表。"_s,
        }));
    add(u"SSDT-LID"_s, u"修复睡眠按键睡眠问题(适用于笔记本)"_s,
        note({
            u"部分笔记本按睡眠键（PNP0C0E）进入睡眠时会被 macOS 误认为关机，导致睡眠异常。"_s,
            u"本补丁将盖子设备（PNP0C0D）的 _LID 重命名为 XLID（依赖 _LID to XLID 重命名补丁），"
            u"从 macOS 进入 S3 睡眠到唤醒期间让盖子读作合上，把睡眠键睡眠转换为合盖睡眠。"_s,
            sleepHookLine(u"_PTS to ZPTS 和 _WAK to ZWAK"_s),
            u"适用于笔记本；需要先加载 ACPI 表，没有预制版本。"_s,
        }));
    add(u"SSDT-WakeScreen"_s, u"修复唤醒后需按任意键亮屏问题"_s,
        note({
            u"修复部分机型从 S3 睡眠唤醒后屏幕不亮、需要按任意键才能亮屏的问题。"_s,
            u"本补丁在 macOS 从 S3 唤醒时向盖子设备（PNP0C0D）发送通知（0x80），使屏幕立即点亮；不重命名任何方法。"_s,
            sleepHookLine(u"_WAK to ZWAK"_s),
            u"固件中没有盖子设备时不适用；需要先加载 ACPI 表，没有预制版本。"_s,
        }));
    add(u"SSDT-LED"_s, u"修复唤醒后电源键呼吸灯异常问题(适用于联想笔记本)"_s,
        note({
            u"修复联想等笔记本从 S3 睡眠唤醒后，电源键呼吸灯仍然保持睡眠状态的问题。"_s,
            u"本补丁在 macOS 从 S3 唤醒时调用固件的 _SST 方法，把系统状态指示灯恢复为工作状态；不重命名任何方法。"_s,
            sleepHookLine(u"_WAK to ZWAK"_s),
            u"固件中没有 _SST 方法时不适用；需要先加载 ACPI 表，没有预制版本。"_s,
        }));
    // The action's name ends in DISABLE while the note gives the file as SSDT-S3-Disable. The two
    // are separate strings: this one is the lookup key and has to match the category lists letter
    // for letter.
    add(u"SSDT-S3-DISABLE"_s, u"禁用系统 S3 睡眠状态(修复S3睡眠唤醒崩溃,重启或关机问题)"_s,
        note({
            u"在 macOS 下禁用 S3 睡眠：将固件的 _S3 重命名为 XS3（依赖 _S3 to XS3 重命名补丁），"
            u"新的 _S3 只在其他系统下存在，Windows 等系统不受影响。"_s,
            u"适用于从 S3 睡眠唤醒后崩溃、重启或关机的机器；禁用后 macOS 不再进入 S3 睡眠。"_s,
            u"固件没有 _S3 时无需本补丁；生成的文件名为 SSDT-S3-Disable。"_s,
            u"固件按设置决定是否声明 _S3 时，新的 _S3 只在原 _S3（XS3）存在时声明，没有 S3 的配置保持原样。"_s,
            u"预制版本按固件的 _S3 是方法的情况生成，无需加载 ACPI 表；固件的 _S3 是 Name 时请使用定制版本。"_s,
        }));
    add(u"SSDT-PWRB"_s, u"仿冒一个标准PWRB控制器"_s,
        note({
            u"macOS 的睡眠和唤醒需要 ACPI 电源按钮设备（PNP0C0C）；固件中没有时，本补丁仿冒一个只在 macOS "
            u"下生效的 PWRB 设备。"_s,
            u"固件已有电源按钮设备时无需本补丁，不会生成表。"_s,
            u"预制版本直接在 \\_SB 下添加 PWRB，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-SLPB"_s, u"仿冒一个标准SLPB控制器"_s,
        note({
            u"macOS 的睡眠和唤醒需要 ACPI 睡眠按钮设备（PNP0C0E）；固件中没有时，本补丁仿冒一个只在 macOS "
            u"下生效的 SLPB 设备。"_s,
            u"固件已有睡眠按钮设备时，在 macOS 下将其 _STA 设为 0x0B 以启用它。"_s,
            u"预制版本直接在 \\_SB 下添加 SLPB，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-DTGP"_s, u"添加DTGP支持"_s,
        note({
            u"添加 DTGP 方法：许多通过 _DSM 注入设备属性的 SSDT 都调用这个通用方法，缺少它时这些 SSDT 无法工作。"_s,
            u"已加载的 ACPI 表中已有 DTGP 方法时无需本补丁，不会生成表。"_s,
            u"方法只响应 macOS 的属性查询；预制版本直接生成，无需加载 ACPI 表。"_s,
        }));
    // A run on loaded tables only reports whether a DMA controller exists, and the table itself
    // comes from the prebuilt form. The patch is therefore listed in both the auxiliary and the
    // prebuilt category.
    add(u"SSDT-DMAC"_s, u"仿冒一个标准DMA控制器"_s,
        note({
            u"在 LPC 总线下仿冒一个 DMA 控制器（PNP0200），完善 macOS 对 LPC 总线设备和 DMA 的识别。"_s,
            u"定制版本只检查固件中是否已有 DMA 控制器并在日志中说明，不生成表；需要时请在预制补丁中生成。"_s,
            u"预制版本在常见的 LPC 路径下各添加一个只在 macOS 下生效的 DMAC 设备，无需加载 ACPI 表。"_s,
        }));
    add(u"SSDT-MEM2"_s, u"仿冒一个IGPU所需的MEM2设备"_s,
        note({
            u"添加主板资源设备 MEM2（PNP0C01），声明核显所需的两段内存区域，修复部分机型的核显问题。"_s,
            u"固件中已有 MEM2 一类的 PNP0C01 设备时无需本补丁，不会生成表。"_s,
            u"设备只在 macOS 下生效；预制版本直接生成，无需加载 ACPI 表。"_s,
        }));
    // Listed in the prebuilt category alone, because on loaded tables SSDT-PLUG chooses this form
    // by itself. The fixed version declares 64 CPUs, numbered CP00 to CP63.
    add(u"SSDT-PLUG-ALT"_s, u"修复电源管理(适用于Intel 12代及以上，部分AMD Ryzen等平台)"_s,
        note({
            u"Intel 12代及以上（以及部分 AMD Ryzen）平台的固件只用 ACPI0007 设备声明 CPU，没有 macOS 所需的 "
            u"Processor "
            u"对象。"_s,
            u"本补丁为每个 CPU 声明一个只在 macOS 下生效的 Processor 对象，并在第一个上添加 _DSM 设置 "
            u"plugin-type = 1，"
            u"启用原生 CPU 电源管理。"_s,
            u"预制版本在 \\_SB 下固定声明 64 个 CPU（CP00 ~ CP63），无需加载 ACPI 表；从已加载的 ACPI "
            u"表定制时，"
            u"按固件实际的 CPU 自动生成 SSDT-PLUG 或 SSDT-PLUG-ALT。"_s,
        }));
    return list;
}

const QList<ActionDescriptor> &descriptors()
{
    // Built by the first caller and kept until the program ends. C++ makes this initialisation
    // thread-safe, and as the list is const, pointers to its elements stay valid.
    static const QList<ActionDescriptor> list = buildDescriptors();
    return list;
}

QList<PatchCategory> buildCategories()
{
    // Turns a category's names into descriptors, keeping their order. Each one is copied, so a
    // patch listed in three categories, such as SSDT-IMEI, is three equal entries, and their
    // addresses do not identify the patch.
    const auto actions = [](const QStringList &names) {
        QList<ActionDescriptor> list;
        for (const QString &name : names) {
            // Every name here is one of the descriptors above; a slip shows as an entry without
            // remark or note, which the catalogue's tests catch.
            const ActionDescriptor *descriptor = PatchCatalogue::descriptor(name);
            list.append(descriptor ? *descriptor : ActionDescriptor{{u"name"_s, name}});
        }
        return list;
    };
    // The order here is the order of categories() and decides that of actionNames(). A patch may
    // stand in several categories, but belongs in the prebuilt one only if it can run without the
    // firmware's tables: SSDT-HPET and SSDT-LID, whose notes say they have no prebuilt version,
    // are absent there. That category is also the only one without a remark.
    return {
        {PatchCatalogue::coreCategoryName(), u"系统正常启动和电源管理必需的基础补丁"_s,
         actions({u"SSDT-HPET"_s, u"SSDT-EC-USBX-DESKTOP"_s, u"SSDT-EC-USBX-LAPTOP"_s, u"SSDT-EC-DESKTOP"_s,
                  u"SSDT-EC-LAPTOP"_s, u"SSDT-USBX"_s, u"SSDT-PLUG"_s, u"SSDT-PMC"_s, u"SSDT-AWAC"_s,
                  u"SSDT-RTC0-RANGE"_s})},
        {u"功能补丁"_s, u"提供额外功能或修复特性问题的补丁"_s,
         actions({u"SSDT-PNLF"_s, u"SSDT-ALS0"_s, u"SSDT-XOSI"_s, u"SSDT-RHUB"_s, u"SSDT-Bridge"_s,
                  u"SSDT-DMAR"_s, u"SSDT-SBUS-MCHC"_s, u"SSDT-BAT"_s, u"SSDT-IMEI"_s, u"SSDT-FixShutdown"_s,
                  u"SSDT-GPRW"_s, u"SSDT-UPRW"_s, u"SSDT-FACP"_s, u"SSDT-QVNE"_s, u"SSDT-GPI0"_s})},
        {u"设备补丁"_s, u"针对显卡硬件的补丁"_s, actions({u"SSDT-GPU-SPOOF"_s, u"SSDT-PCI-DISABLE"_s})},
        {u"专用补丁"_s, u"仅在特定主板或架构需要的补丁"_s,
         actions({u"SSDT-APIC"_s, u"SSDT-IMEI"_s, u"SSDT-UNC"_s, u"SSDT-RTC0-RANGE"_s, u"SSDT-CPUR"_s})},
        {u"睡眠补丁"_s, u"非必需，用于修复睡眠问题"_s,
         actions({u"Check-System-State"_s, u"Check-AOAC"_s, u"SSDT-GPRW"_s, u"SSDT-UPRW"_s, u"SSDT-LID"_s,
                  u"SSDT-WakeScreen"_s, u"SSDT-LED"_s, u"SSDT-S3-DISABLE"_s, u"SSDT-PWRB"_s,
                  u"SSDT-SLPB"_s})},
        {u"辅助补丁"_s, u"非必需，但可以补全ACPI结构或增强兼容性"_s,
         actions({u"SSDT-DTGP"_s, u"SSDT-DMAC"_s, u"SSDT-MEM2"_s})},
        {PatchCatalogue::prebuiltCategoryName(), std::nullopt,
         actions({u"SSDT-EC-DESKTOP"_s,
                  u"SSDT-EC-LAPTOP"_s,
                  u"SSDT-EC-USBX-DESKTOP"_s,
                  u"SSDT-EC-USBX-LAPTOP"_s,
                  u"SSDT-PLUG"_s,
                  u"SSDT-PLUG-ALT"_s,
                  u"SSDT-AWAC"_s,
                  u"SSDT-PMC"_s,
                  u"SSDT-PNLF"_s,
                  u"SSDT-IMEI"_s,
                  u"SSDT-XOSI"_s,
                  u"SSDT-ALS0"_s,
                  u"SSDT-CPUR"_s,
                  u"SSDT-RHUB"_s,
                  u"SSDT-UNC"_s,
                  u"SSDT-RTC0-RANGE"_s,
                  u"SSDT-FixShutdown"_s,
                  u"SSDT-SBUS-MCHC"_s,
                  u"SSDT-QVNE"_s,
                  u"SSDT-GPI0"_s,
                  u"SSDT-S3-DISABLE"_s,
                  u"SSDT-GPRW"_s,
                  u"SSDT-UPRW"_s,
                  u"SSDT-DTGP"_s,
                  u"SSDT-DMAC"_s,
                  u"SSDT-PWRB"_s,
                  u"SSDT-SLPB"_s,
                  u"SSDT-MEM2"_s})},
    };
}

} // namespace

// Returns the same string the category is built with, so category(coreCategoryName()) keeps
// finding it when the wording changes. Callers should use this instead of repeating the literal.
QString PatchCatalogue::coreCategoryName()
{
    return u"核心补丁"_s;
}

// Serves the prebuilt category in the same way: a single source for the name, used both when the
// list is built and when it is searched.
QString PatchCatalogue::prebuiltCategoryName()
{
    return u"预制补丁"_s;
}

const QList<PatchCategory> &PatchCatalogue::categories()
{
    // The first call runs the whole chain: each name goes through descriptor(), which fills its
    // index from the descriptor list. None of these steps asks for the categories again, which
    // would re-enter this initialisation before it has finished.
    static const QList<PatchCategory> list = buildCategories();
    return list;
}

// Goes through the seven categories and compares exact names. The pointer leads into the static
// list, so the caller must not delete it, and it is null for an unknown or empty name.
const PatchCategory *PatchCatalogue::category(const QString &name)
{
    for (const PatchCategory &category : categories()) {
        if (category.name == name)
            return &category;
    }
    return nullptr;
}

const ActionDescriptor *PatchCatalogue::descriptor(const QString &name)
{
    // Maps each name to its position in the descriptor list, once, so later lookups need no scan.
    // Should two descriptors share a name, the later insert replaces the earlier and only the last
    // would be found, so names have to stay unique.
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> positions;
        for (qsizetype i = 0; i < descriptors().size(); ++i)
            positions.insert(descriptors().at(i).name(), i);
        return positions;
    }();
    const auto it = index.constFind(name);
    // An unknown name gives null, which callers have to check, as buildCategories does. A found
    // one points into the descriptor list and not at the copy held by a category.
    return it == index.cend() ? nullptr : &descriptors().at(*it);
}

// Names each patch once, at the place where it first appears among the categories.
// SSDT-RTC0-RANGE, for instance, stands with the core patches and is skipped later under the
// special and prebuilt ones. The first six categories give 41 names, and the prebuilt one adds
// only SSDT-PLUG-ALT, which comes last as the 42nd.
QStringList PatchCatalogue::actionNames()
{
    QStringList names;
    for (const PatchCategory &category : categories()) {
        for (const ActionDescriptor &action : category.actions) {
            // The check scans the names gathered so far, which is cheap for a few dozen and keeps
            // their order, as a hash set alone would not.
            if (!names.contains(action.name()))
                names.append(action.name());
        }
    }
    return names;
}
