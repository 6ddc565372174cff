#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/OptionText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString owner = u"SSDT-HPET.aml"_s;

// Descriptors that may follow IRQNoFlags ones: the end tag, an IO port, a 32-bit fixed memory range.
const QStringList descriptorStarts{u"7900"_s, u"4701"_s, u"8609"_s};
// How many bytes may stand between the IRQ descriptors and the one that follows them.
constexpr qsizetype maxGapBytes = 4;

QString removedText(const QList<int> &removed)
{
    QList<int> numbers = removed;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QStringList texts;
    for (const int number : std::as_const(numbers))
        texts.append(QString::number(number));
    return texts.join(u',');
}

bool isHexText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    });
}

// The message of the first target that cannot be patched, or "" when all can: a name that is no
// device of the list (its interrupts would stay where they are without a word) or an IRQ that an
// IRQNoFlags mask has no bit for.
QString refusedTarget(const IrqDeviceList &devs, const IrqTargets &targetIrqs)
{
    for (auto it = targetIrqs.cbegin(); it != targetIrqs.cend(); ++it) {
        QStringList irqs;
        for (const int irq : it.value())
            irqs.append(QString::number(irq));
        const QString token =
            OptionText::quoted(irqs.isEmpty() ? it.key() : it.key() + u':' + irqs.join(u','));
        if (!devs.find(it.key()))
            return u"自定义IRQs 中的 "_s + token + u" 无效: 设备 "_s + OptionText::quoted(it.key()) +
                   u" 不在 IRQ 设备列表中! 已终止操作!"_s;
        const bool inRange = std::all_of(it.value().cbegin(), it.value().cend(),
                                         [](int irq) { return irq >= 0 && irq <= 15; });
        if (!inRange)
            return u"自定义IRQs 中的 "_s + token + u" 无效: IRQ 须为 0 到 15 的整数! 已终止操作!"_s;
    }
    return {};
}

struct IrqCandidate {
    QString remd;
    QString orig;
    QString find;
    QString repl;

    bool operator==(const IrqCandidate &) const = default;
};

struct MemoryWindow {
    QString access = u"ReadWrite"_s;
    QString base = u"0xFED00000"_s;
    QString length = u"0x00000400"_s;
    bool fromDsdt = false;
};

QString windowValue(const QString &line)
{
    QString value = line.trimmed();
    const qsizetype comma = value.indexOf(u',');
    if (comma >= 0)
        value.truncate(comma);
    value = value.trimmed();
    if (value == u"Zero"_s)
        return u"0x0"_s;
    if (value == u"One"_s)
        return u"0x1"_s;
    return value;
}

// The first Memory32Fixed of the device's block: access type, base and length.
MemoryWindow readMemoryWindow(const QStringList &scope)
{
    QString access;
    QString base;
    QString length;
    bool inDescriptor = false;
    for (const QString &line : scope) {
        if (!inDescriptor) {
            const qsizetype at = line.indexOf(u"Memory32Fixed ("_s);
            if (at < 0)
                continue;
            const qsizetype open = line.indexOf(u'(', at);
            const qsizetype comma = line.indexOf(u',', open + 1);
            access = (comma < 0 ? line.mid(open + 1) : line.mid(open + 1, comma - open - 1)).trimmed();
            inDescriptor = true;
            continue;
        }
        if (line.contains(u')'))
            break; // the descriptor ends before its length
        if (line.trimmed().isEmpty())
            continue;
        if (base.isEmpty()) {
            base = windowValue(line);
        } else {
            length = windowValue(line);
            break;
        }
    }
    MemoryWindow window;
    if (!access.isEmpty() && !base.isEmpty() && !length.isEmpty()) {
        window.access = access;
        window.base = base;
        window.length = length;
        window.fromDsdt = true;
    }
    return window;
}

QString irqResourceTemplate(const QString &name, const MemoryWindow &window, bool withComment)
{
    QString body = u"IRQNoFlags ()\n    {0,8}\n"_s;
    if (withComment)
        body += u"// "_s +
                (window.fromDsdt ? u"AccessType/Base/Length pulled from DSDT"_s
                                 : u"Default AccessType/Base/Length - verify with your DSDT!"_s) +
                u'\n';
    body += u"Memory32Fixed ("_s + window.access + u", "_s + window.base + u", "_s + window.length + u", )"_s;
    return u"Name ("_s + name + u", ResourceTemplate ()\n{\n"_s + SSDT::indented(body) + u"\n})"_s;
}

// SSDT-HPET: the firmware HPET's _CRS (and _STA when it was renamed) answered on macOS, or a new
// HPET device under the LPC bridge when the firmware has none.
QString hpetTable(const SSDT &ssdt, const QString &hpetPath, bool crsIsMethod, const StaInfo &sta,
                  const QString &lpcPath, const MemoryWindow &window)
{
    if (hpetPath.isEmpty()) {
        const QString parent = SSDT::cleanPath(lpcPath);
        const QString device =
            SSDT::aslBlock(u"Device (HPET)"_s, u"Name (_HID, EisaId (\"PNP0103\"))\n"
                                               u"Name (_CID, EisaId (\"PNP0C01\"))\n"_s +
                                                   SSDT::darwinOnlySta() + u'\n' +
                                                   irqResourceTemplate(u"_CRS"_s, MemoryWindow{}, false));
        return SSDT::definitionBlock(u"HPET"_s, u"0x00000000"_s,
                                     SSDT::external(parent, u"DeviceObj"_s) + u"\n\n"_s +
                                         ssdt.guardedScope(parent, device, lpcPath));
    }

    const QString path = SSDT::cleanPath(hpetPath);
    const RenamedObject crs{path, u"XCRS"_s, crsIsMethod, u"BuffObj"_s};
    QStringList externals{SSDT::external(path, u"DeviceObj"_s), crs.external()};
    QString scope =
        irqResourceTemplate(u"BUFX"_s, window, true) + u'\n' +
        SSDT::darwinOverride(u"_CRS"_s, crs, u"BUFX"_s, SSDT::DarwinGate::orMissing, {}, u"Serialized"_s);
    if (!sta.patches.isEmpty()) {
        const RenamedObject renamedSta{path, u"XSTA"_s, sta.staType == u"MethodObj"_s, u"IntObj"_s};
        externals.append(renamedSta.external());
        scope += u'\n' + SSDT::darwinOverride(u"_STA"_s, renamedSta, u"0x0F"_s, SSDT::DarwinGate::orMissing);
    }
    return SSDT::definitionBlock(u"HPET"_s, u"0x00000000"_s,
                                 externals.join(u'\n') + u"\n\n"_s +
                                     ssdt.guardedScope(path, scope, hpetPath));
}

} // namespace

int SSDT::sameLineIrq(const QString &irqs)
{
    int mask = 0;
    for (const QString &item : irqs.split(u',')) {
        if (item == u"#"_s)
            continue;
        QString text = item;
        const qsizetype prefix = text.indexOf(u"0x"_s);
        if (prefix >= 0)
            text.remove(prefix, 2);
        bool ok = false;
        const int number = text.toInt(&ok, 10);
        if (!ok || number < 0 || number > 15)
            continue;
        mask |= 1 << number;
    }
    return mask;
}

QList<IrqPatchEntry> SSDT::getHexFromIrqs(const IrqSpec &irqSpec, const QList<int> &remove)
{
    QList<IrqPatchEntry> entries;
    QList<int> removed;
    for (const QString &group : irqSpec.split(u'-')) {
        const qsizetype bar = group.indexOf(u'|');
        if (bar < 0)
            throw AcpiError(u"IRQ 描述 \""_s + irqSpec + u"\" 的分组 \""_s + group + u"\" 缺少 \"|\""_s);
        QString lineText = group.left(bar);
        const qsizetype prefix = lineText.indexOf(u"0x"_s);
        if (prefix >= 0)
            lineText.remove(prefix, 2);
        bool ok = false;
        const int line = lineText.toInt(&ok, 10);
        if (!ok)
            throw AcpiError(u"IRQ 描述 \""_s + irqSpec + u"\" 的行号 \""_s + group.left(bar) + u"\" 无效"_s);

        IrqPatchEntry entry;
        entry.irq = group.mid(bar + 1);
        entry.index = line;
        QList<int> masks;
        for (const QString &descriptor : entry.irq.split(u':'))
            masks.append(sameLineIrq(descriptor));

        QList<int> newMasks = masks;
        if (remove.isEmpty()) {
            // Every interrupt goes; they are the ones removed, so the patch says which.
            for (int n = 0; n < 16; ++n) {
                if (std::any_of(masks.cbegin(), masks.cend(), [n](int mask) { return mask & (1 << n); }))
                    removed.append(n);
            }
            std::fill(newMasks.begin(), newMasks.end(), 0);
        } else {
            for (const int n : remove) {
                if (n < 0 || n > 15)
                    continue;
                bool changedAny = false;
                for (int &mask : newMasks) {
                    if (mask & (1 << n)) {
                        mask &= ~(1 << n);
                        changedAny = true;
                    }
                }
                if (changedAny)
                    removed.append(n);
            }
        }
        for (const int mask : std::as_const(masks))
            entry.find += u"22"_s + Util::getHexFromInt(mask);
        for (const int mask : std::as_const(newMasks))
            entry.repl += u"22"_s + Util::getHexFromInt(mask);
        entry.changed = entry.find != entry.repl;
        entries.append(entry);
    }
    for (IrqPatchEntry &entry : entries)
        entry.remd = removed;
    return entries;
}

QStringList SSDT::_irqDescriptorTails(const QString &hexRun, const QString &find)
{
    // Hex text is matched byte by byte: a match at an odd character would straddle two bytes and
    // give a Find that is not the descriptor.
    if (find.isEmpty() || find.size() % 2 != 0 || !isHexText(find))
        throw AcpiError(u"IRQ 描述符的十六进制 \""_s + find + u"\" 不是完整的字节，无法生成补丁"_s);
    if (hexRun.size() % 2 != 0 || !isHexText(hexRun))
        throw AcpiError(u"IRQ 描述符所在的 AML 十六进制数据不是完整的字节 ("_s +
                        QString::number(hexRun.size()) + u" 个字符)，无法生成补丁"_s);
    const QString hex = hexRun.toUpper();
    const QString pattern = find.toUpper();

    QStringList tails;
    qsizetype at = 0;
    while (at + pattern.size() <= hex.size()) {
        if (QStringView(hex).mid(at, pattern.size()) == pattern) {
            const qsizetype after = at + pattern.size();
            // The longest gap first, as a greedy match would take it.
            qsizetype matched = -1;
            for (qsizetype gap = maxGapBytes; gap >= 0 && matched < 0; --gap) {
                const qsizetype start = after + 2 * gap;
                if (start + 4 > hex.size())
                    continue;
                if (descriptorStarts.contains(hex.mid(start, 4)))
                    matched = gap;
            }
            if (matched >= 0) {
                const qsizetype tailLength = 2 * matched + 4;
                tails.append(hex.mid(after, tailLength));
                at = after + tailLength;
                continue;
            }
        }
        at += 2;
    }
    return tails;
}

void SSDT::ssdtHPET(const IrqDeviceList &devs, const IrqTargets &targetIrqs)
{
    if (!ensureDSDT())
        return;
    if (devs.isEmpty()) {
        Log::warning(u"未找到有效的设备,跳过 HPET 操作!"_s);
        return;
    }
    if (targetIrqs.isEmpty()) {
        Log::warning(u"未提供有效的 IRQs 或者 IRQs 为空! 已终止操作!"_s);
        return;
    }
    if (const QString refused = refusedTarget(devs, targetIrqs); !refused.isEmpty()) {
        Log::warning(refused);
        return;
    }

    const AcpiTableRecordPtr dsdtRecord = dsdt->getDsdt();
    Log::debug(u"正在定位 PNP0103 (HPET) 设备…"_s);
    const QList<NamespaceEntry> hpets = dsdt->getDevicePathsWithHid(u"PNP0103"_s);
    QList<PatchSpec> patches;

    QString path;
    QString lpcPath;
    StaInfo sta;
    bool crsIsMethod = true;
    MemoryWindow window;
    std::optional<PatchSpec> staRename;
    std::optional<PatchSpec> crsRename;

    if (hpets.isEmpty()) {
        Log::warning(u"=> 未找到！"_s);
        const std::optional<QString> lpc = getLpcName(true, true);
        if (!lpc)
            return;
        lpcPath = *lpc;
    } else {
        const NamespaceEntry &hpet = hpets.constFirst();
        path = hpet.path;
        Log::debug(u"=> 定位于 "_s + path);
        sta = getStaVar(u"PNP0103"_s, u"HPET"_s, QString(), nullptr, u"STAS"_s, owner);
        if (!sta.patches.isEmpty()) {
            staRename = sta.patches.constFirst();
            patches.append(sta.patches);
        }

        Log::debug(u"正在定位 HPET 的 _CRS 方法/名称…"_s);
        QList<NamespaceEntry> crs = dsdt->getMethodPaths(path + u"._CRS"_s);
        if (crs.isEmpty()) {
            crs = dsdt->getNamePaths(path + u"._CRS"_s);
            crsIsMethod = false;
        }
        if (crs.isEmpty()) {
            const bool renamed = !dsdt->getMethodPaths(path + u".XCRS"_s).isEmpty() ||
                                 !dsdt->getNamePaths(path + u".XCRS"_s).isEmpty();
            if (renamed) {
                Log::warning(u"=> 无法定位 "_s + path + u"._CRS！"_s);
                Log::warning(u"=> _CRS似乎已经被命名为 XCRS！"_s);
                Log::warning(u"=> 请禁用DSDT中该设备的 _CRS 到 XCRS 的重命名，重启后再试!\n"_s);
            } else {
                Log::warning(u"=> 无法定位 "_s + path + u"._CRS！已终止操作！"_s);
            }
            return;
        }
        Log::debug(u"=> 定位于 "_s + path + u"._CRS"_s);
        const int crsLine = dsdt->findNextHex(crs.constFirst().lineIndex).firstLine;
        Log::debug(u"=> 在索引: "_s + QString::number(crsLine) + u" 处找到"_s);
        Log::debug(u"=> 类型: "_s + (crsIsMethod ? u"Method"_s : u"Name"_s));

        Log::debug(u"=> 正在检查 Memory32Fixed…"_s);
        window = readMemoryWindow(dsdt->getScope(hpet.lineIndex, true));
        if (window.fromDsdt) {
            Log::debug(u"=> 获取到 "_s + window.access + u' ' + window.base + u" => "_s + window.length);
        } else {
            Log::warning(u"=> 未找到！"_s);
            Log::warning(u"=> 使用默认值 0xFED00000 => 0x00000400"_s);
        }

        crsRename = uniqueRename(lastSegment(path) + u" _CRS to XCRS rename"_s, u"_CRS"_s, u"XCRS"_s,
                                  crs.constFirst().lineIndex, dsdtRecord, owner, patches);
        patches.append(*crsRename);
    }

    Log::debug(QString());
    Log::debug(u"正在创建 IRQ 补丁…"_s);
    if (staRename) {
        Log::debug(u"=> "_s + lastSegment(path) + u" _STA to XSTA rename:"_s);
        Log::debug(u"           Find: "_s + staRename->find);
        Log::debug(u"     Replace: "_s + staRename->replace);
        Log::debug(QString());
    }
    if (crsRename) {
        Log::debug(u"=> "_s + lastSegment(path) + u" _CRS to XCRS rename:"_s);
        Log::debug(u"           Find: "_s + crsRename->find);
        Log::debug(u"     Replace: "_s + crsRename->replace);
        Log::debug(QString());
    }
    Log::debug(u"正在检查 IRQ…"_s);

    // Device name -> its patch candidates, in the order of the device list.
    QList<std::pair<QString, QList<IrqCandidate>>> devicePatches;
    QList<IrqCandidate> genericPatches;
    QList<PatchSpec> widenedIrqs;
    for (const auto &[name, entry] : devs.devices) {
        const auto target = targetIrqs.constFind(name);
        if (target == targetIrqs.cend())
            continue;
        QList<IrqCandidate> candidates;
        for (const IrqPatchEntry &irq : getHexFromIrqs(entry.irq, target.value())) {
            if (!irq.changed)
                continue;
            const QString remd = removedText(irq.remd);
            const QStringList tails = _irqDescriptorTails(dsdt->getHexStartingAt(irq.index).first, irq.find);
            if (tails.isEmpty()) {
                Log::debug(u"未找到匹配项。"_s);
                Log::warning(u"缺少 "_s + name + u" 的 IRQ 补丁结尾（"_s + irq.find + u"）！已跳过…"_s);
                continue;
            }
            if (tails.size() == 1) {
                // Applied after the renames and the IRQ patches before it, whose bytes it must not
                // lean on.
                PatchSpec core;
                core.comment = name + u" IRQ Patch"_s;
                core.find = irq.find + tails.constFirst();
                core.replace = irq.repl + tails.constFirst();
                const PatchSpec widened =
                    _uniquePatch(core, irq.index, dsdtRecord, owner, patches + widenedIrqs);
                widenedIrqs.append(widened);
                candidates.append({remd, irq.find, widened.find, widened.replace});
                continue;
            }
            for (const QString &tail : tails)
                genericPatches.append({remd, irq.find, irq.find + tail, irq.repl + tail});
        }
        if (!candidates.isEmpty())
            devicePatches.append({name, candidates});
    }

    for (const auto &[name, candidates] : std::as_const(devicePatches)) {
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const IrqCandidate &candidate = candidates.at(i);
            QString comment = name + u" IRQ "_s +
                              (candidate.remd.isEmpty() ? QString() : candidate.remd + u' ') + u"Patch"_s;
            if (candidates.size() > 1)
                comment += u" - "_s + QString::number(i + 1) + u" of "_s + QString::number(candidates.size());
            PatchSpec patch;
            patch.comment = comment;
            patch.find = candidate.find;
            patch.replace = candidate.repl;
            patch.table = dsdtRecord;
            patches.append(patch);
            Log::debug(u"=> "_s + comment);
            Log::debug(u"            Find: "_s + candidate.find);
            Log::debug(u"      Replace: "_s + candidate.repl);
            Log::debug(QString());
        }
    }

    if (!genericPatches.isEmpty()) {
        QList<IrqCandidate> unique;
        for (const IrqCandidate &candidate : std::as_const(genericPatches)) {
            if (!unique.contains(candidate))
                unique.append(candidate);
        }
        Log::warning(u"以下可能不是唯一的，默认已禁用！\n"_s);
        for (qsizetype i = 0; i < unique.size(); ++i) {
            const IrqCandidate &candidate = unique.at(i);
            const QString comment = u"Generic IRQ Patch "_s + QString::number(i + 1) + u" of "_s +
                                    QString::number(unique.size()) + u" - "_s +
                                    (candidate.remd.isEmpty() ? QString() : candidate.remd + u" - "_s) +
                                    candidate.orig;
            PatchSpec patch;
            patch.comment = comment;
            patch.find = candidate.find;
            patch.replace = candidate.repl;
            patch.enabled = false;
            patch.disabled = true;
            patch.table = dsdtRecord;
            patches.append(patch);
            Log::debug(u"=> "_s + comment);
            Log::debug(u"         Find: "_s + candidate.find);
            Log::debug(u"   Replace: "_s + candidate.repl);
            Log::debug(QString());
        }
    }

    if (path.isEmpty())
        Log::debug(u"正在创建一个仿冒 HPET 设备…"_s);
    GeneratedTable table;
    table.name = u"SSDT-HPET"_s;
    table.source = hpetTable(*this, path, crsIsMethod, sta, lpcPath, window);
    table.comment = path.isEmpty() ? u"HPET Device Fake"_s
                                   : lastSegment(path) + u" _CRS - requires _CRS to XCRS rename"_s;
    table.patches = patches;
    table.replace = false;
    table.prebuilt = true;
    finishTable(table);
}
