/*
 * Switches off the DSDT's USB root hubs on macOS. Where a hub's controller has a name that must
 * change, the controller is switched off in the hub's place and a new device with another name is
 * declared at its address. The generated path turns the hubs one by one into entries, gathers _STA
 * renames as patches along the way, and then writes one table from the finished list. The order of
 * the hubs matters, because names and patches from earlier hubs are inputs for later ones. The
 * prebuilt path needs neither the DSDT nor any patches.
 */
#include "generators/SSDT.h"

#include "acpi/NamespaceIndex.h"
#include "core/Log.h"
#include "generators/Prebuilt.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One device the table switches off on macOS.
struct HubEntry {
    QString device;                          // the hub, or the controller that is renamed in its place
    QString parent;                          // renamed controllers: where the new device goes
    // Empty when the hub itself is switched off; rhubTable() tells the two kinds of entry apart by
    // this field.
    QString rename;                          // renamed controllers: the new device's name
    QString address;                         // the _ADR line the new device takes
    std::optional<RenamedObject> renamedSta; // the firmware's _STA, renamed to XSTA
};

// \_SB.PCI0.XHC1.RHUB gives \_SB.PCI0.XHC1; a path without a dot gives an empty string.
QString parentOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : path.left(dot);
}

// Matches the exact header text, so a block that spells its _STA header differently passes through
// unchanged.
QString withStaComment(QString text)
{
    return text.replace(u"Method (_STA, 0, NotSerialized)"_s,
                        u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s);
}

QString rhubTable(const SSDT &ssdt, const QList<HubEntry> &entries)
{
    QStringList parents;
    for (const HubEntry &entry : entries) {
        if (!entry.rename.isEmpty() && !parents.contains(entry.parent))
            parents.append(entry.parent);
    }
    // Sorted, so the order of these declarations does not depend on the order in which the hubs
    // were found.
    std::sort(parents.begin(), parents.end());
    QStringList externals;
    // Compares whole lines, so a device that is named by several entries is still declared once.
    const auto declare = [&externals](const QString &line) {
        if (!externals.contains(line))
            externals.append(line);
    };
    for (const QString &parent : std::as_const(parents))
        declare(SSDT::external(parent, u"DeviceObj"_s));
    for (const HubEntry &entry : entries)
        declare(SSDT::external(entry.device, u"DeviceObj"_s));
    for (const HubEntry &entry : entries) {
        if (entry.renamedSta)
            declare(entry.renamedSta->external());
    }

    QStringList blocks;
    for (const HubEntry &entry : entries) {
        // Off on macOS; elsewhere what the firmware says, present when it says nothing.
        const QString off = entry.renamedSta ? SSDT::darwinOverride(u"_STA"_s, *entry.renamedSta, u"Zero"_s)
                                             : SSDT::staMethod(u"Zero"_s, u"0x0F"_s);
        // A second PCI root may be declared only where a condition holds (Meteor Lake's PC02).
        QString block = ssdt.guardedScope(entry.device, withStaComment(off));
        // A renamed controller gets a second scope, in its parent: the old device is off on macOS
        // and the new one stands beside it with the same _ADR.
        if (!entry.rename.isEmpty()) {
            const QString device =
                SSDT::aslBlock(u"Device ("_s + entry.rename + u')',
                               entry.address + u'\n' + withStaComment(SSDT::darwinOnlySta()));
            block += u"\n\n"_s + ssdt.guardedScope(entry.parent, device);
        }
        blocks.append(block);
    }
    return u"//\n"
           u"// SSDT to disable RHUB/HUBN/URTH devices and rename PXSX, XHC1, EHC1, and EHC2 devices\n"
           u"//\n"_s +
           SSDT::definitionBlock(u"UsbRHUB"_s, u"0x00001000"_s,
                                 externals.join(u'\n') + u"\n\n"_s + blocks.join(u"\n\n"_s));
}

} // namespace

void SSDT::ssdtRHUB(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtRHUB(); }, [this] { _ssdtRHUBPrebuilt(); });
}

void SSDT::_ssdtRHUB()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在收集 RHUB/HUBN/URTH 设备..."_s);
    QList<NamespaceEntry> hubs;
    // The name order is also the order of handling: RHUB devices are the first to claim controller
    // names and counter values.
    for (const QString &name : {u"RHUB"_s, u"HUBN"_s, u"URTH"_s})
        hubs += dsdt->getDevicePaths(name);
    if (hubs.isEmpty()) {
        Log::warning(u"=> 未找到任何设备！已终止操作！"_s);
        return;
    }
    Log::debug(u"=> 找到 "_s + QString::number(hubs.size()) + u" 个设备"_s);

    // Controller names in use, both those kept and those newly given. A later hub below a
    // controller of the same name is therefore sent down the rename path.
    QStringList taken;
    int ehcCount = 1;
    int xhcCount = 2;
    QList<HubEntry> entries;
    QList<PatchSpec> patches;
    for (const NamespaceEntry &hub : std::as_const(hubs)) {
        HubEntry entry;
        entry.device = hub.path;
        const QString controllerPath = parentOf(hub.path);
        Log::debug(u"=>  "_s + controllerPath);
        const QStringList segments = hub.path.split(u'.');
        // The segment before the last: XHC1 for \_SB.PCI0.XHC1.RHUB.
        const QString controller = segments.size() < 2 ? QString() : segments.at(segments.size() - 2);
        const bool rename = usbControllerNames.contains(controller) || taken.contains(controller);
        if (rename) {
            Log::debug(u"=>  需要重命名!"_s);
            entry.device = controllerPath;
            entry.parent = parentOf(controllerPath);
        }
        // One controller with two hubs, or a hub declared twice: a second _STA would not load.
        const bool handled = std::any_of(entries.cbegin(), entries.cend(), [&entry](const HubEntry &other) {
            return other.device == entry.device;
        });
        // Skipping here, before a name is chosen, keeps a repeated device from using up a name or
        // adding a second _STA patch.
        if (handled) {
            Log::debug(u"=>  "_s + entry.device + u" 已处理，跳过"_s);
            continue;
        }
        if (rename) {
            const bool ehc = controller.startsWith(u"EHC"_s);
            // A reference, so the assignment below advances the counter of the right family and
            // the next controller continues from there.
            int &counter = ehc ? ehcCount : xhcCount;
            const auto [name, count] =
                getUniqueDevice(entry.parent, ehc ? u"EH01"_s : u"XHCI"_s, counter, taken);
            entry.rename = name;
            counter = count + 1;
            taken.append(name);
        } else {
            taken.append(controller);
        }

        const QString deviceName = lastSegment(entry.device);
        Log::debug(u"=>  检查 "_s + deviceName + u": 是否存在 _STA 方法"_s);
        // Without a firmware _STA there is nothing to rename: renamedSta stays empty and the
        // table's own _STA answers 0x0F on other systems.
        if (const std::optional<FirmwareObject> sta = _firmwareObject(entry.device)) {
            const int anchor = dsdt->findNextHex(sta->entry.lineIndex, sta->table).firstLine;
            Log::debug(u"=>  在索引 "_s + QString::number(anchor) + u" 找到 _STA 方法!"_s);
            Log::debug(u"=>  生成 _STA 到 XSTA 的补丁"_s);
            // Takes the patches collected so far, so each new one has to be appended before the
            // next hub is handled.
            const auto [patch, renamed] = _staRename(deviceName + u" _STA to XSTA rename"_s, entry.device,
                                                     *sta, u"SSDT-RHUB.aml"_s, patches);
            _logFindReplace(patch);
            patches.append(patch);
            entry.renamedSta = renamed;
        } else {
            Log::debug(u"=>  未找到 _STA 方法!"_s);
        }

        const QList<NamespaceEntry> address = dsdt->getPathOfType(entry.device + u"._ADR"_s, u"Name"_s);
        const AcpiTableRecordPtr dsdtRecord = dsdt->getDsdt();
        // Copied as text from the DSDT listing, so the new device answers at the address of the
        // controller it replaces; zero is assumed when no _ADR is declared by name. Entries that
        // are not renamed carry the line unused.
        entry.address = address.isEmpty() ? u"Name (_ADR, Zero)  // _ADR: Address"_s
                                          : NamespaceIndex::nameDeclaration(dsdtRecord->lines(),
                                                                            address.constFirst().lineIndex)
                                                .trimmed();
        entries.append(entry);
    }
    Log::debug(QString());

    GeneratedTable table;
    table.name = u"SSDT-RHUB"_s;
    table.source = rhubTable(*this, entries);
    table.comment = u"Disable USB RHUB/HUBN/URTH and rename devices"_s;
    table.patches = patches;
    // Entries already in the snippets stay as they are.
    table.replace = false;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

void SSDT::_ssdtRHUBPrebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = u"SSDT-RHUB"_s;
    table.source = Prebuilt::ssdtRHUB();
    table.comment = u"Disable RHUB"_s;
    table.prebuilt = true;
    finishTable(table);
}
