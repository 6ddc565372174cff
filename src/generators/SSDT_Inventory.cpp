#include "generators/SSDT.h"

#include "acpi/DeviceBlock.h"
#include "core/Log.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

StaInfo SSDT::getStaVar(const QString &hid, const QString &name, const QString &device,
                        const AcpiTableRecordPtr &table, const QString &varS, const QString &owner,
                        const QList<PatchSpec> &alongside) const
{
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    QList<NamespaceEntry> devices;
    if (!device.isEmpty()) {
        devices = dsdt->getDevicePaths(device, record);
        if (devices.isEmpty()) {
            Log::debug(u"=> 无法定位 "_s + device);
            return {};
        }
    } else {
        Log::debug(u"正在定位 "_s + hid + u" ("_s + name + u") 设备…"_s);
        devices = dsdt->getDevicePathsWithHid(hid, record);
        if (devices.isEmpty()) {
            Log::debug(u"=> 无法定位到任何 "_s + hid + u" 设备"_s);
            return {};
        }
    }

    StaInfo info;
    info.device = devices.constFirst();
    info.devName = name;
    info.devHid = hid;
    const QString &path = info.device.path;
    Log::debug(u"=> 找到 "_s + path);
    info.root = path.section(u'.', 0, 0);
    Log::debug(u"=> 正在查找验证 _STA…"_s);

    // The index files the objects of a PowerResource or ThermalZone under the device around it;
    // their _STA is not the device's (ThinkPad ECs hold such a power resource).
    const auto ownObjects = [&record](QList<NamespaceEntry> entries) {
        entries.removeIf([&record](const NamespaceEntry &entry) {
            return DeviceBlock::inPowerResourceOrThermalZone(record->lines(), entry.lineIndex);
        });
        return entries;
    };
    QList<NamespaceEntry> sta = ownObjects(dsdt->getMethodPaths(path + u"._STA"_s, record));
    QList<NamespaceEntry> xsta = ownObjects(dsdt->getMethodPaths(path + u".XSTA"_s, record));
    if (!sta.isEmpty() || !xsta.isEmpty()) {
        info.staType = u"MethodObj"_s;
    } else {
        sta = ownObjects(dsdt->getNamePaths(path + u"._STA"_s, record));
        xsta = ownObjects(dsdt->getNamePaths(path + u".XSTA"_s, record));
        info.staType = u"IntObj"_s;
    }

    if (!xsta.isEmpty() && sta.isEmpty()) {
        Log::debug(u"=> _STA 已经重命名为 XSTA！跳过其他检查…"_s);
        Log::debug(u"=> 请禁用DSDT中该设备的 _STA 到 XSTA 的重命名，重启后再试!\n"_s);
        info.alreadyRenamed = true;
        return info;
    }

    if (sta.isEmpty()) {
        Log::debug(u"=> 未找到 _STA 方法/名称"_s);
    } else if (!varS.isEmpty()) {
        const QString block = dsdt->getScope(sta.constFirst().lineIndex, true, record).join(u'\n');
        info.hasVar = block.contains(varS);
        Log::debug(u"=> "_s + varS + u" 变量"_s + (info.hasVar ? u"存在"_s : u"不存在"_s));
    }

    if (!sta.isEmpty() && !info.hasVar) {
        const int line = dsdt->findNextHex(sta.constFirst().lineIndex, record).firstLine;
        Log::debug(u"=> 在索引 "_s + QString::number(line) + u" 处找到 _STA 方法!"_s);
        Log::debug(u"=> 正在生成 _STA 到 XSTA 的重命名"_s);
        info.patches.append(uniqueRename(name + u" _STA to XSTA rename"_s, u"_STA"_s, u"XSTA"_s,
                                         sta.constFirst().lineIndex, record, owner, alongside));
    }

    info.valid = true;
    info.sta = sta;
    return info;
}

bool SSDT::staNeedsPatching(const StaInfo &info, const AcpiTableRecordPtr &table) const
{
    if (!info.hasSta())
        return false;
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    const int line = info.sta.isEmpty() ? -1 : info.sta.constFirst().lineIndex;
    const QString failure = info.sta.isEmpty() ? u"没有 _STA 条目"_s
                            : !record          ? u"没有可用的表"_s
                            : line < 0 || line >= record->lines().size()
                                ? u"行号 "_s + QString::number(line) + u" 超出范围"_s
                                : QString();

    if (info.staType == u"IntObj"_s) {
        if (!failure.isEmpty()) {
            Log::error(u"处理IntObj类型发生错误: "_s + failure);
            return true;
        }
        return !record->lines().at(line).contains(u"Name (_STA, 0x0F)"_s);
    }
    if (info.staType == u"MethodObj"_s) {
        if (!failure.isEmpty()) {
            Log::error(u"处理MethodObj类型发生错误: "_s + failure);
            return true;
        }
        const QString block = dsdt->getScope(line, true, record).join(u'\n');
        if (block.count(u"Return ("_s) <= 1 && block.contains(u"Return (0x0F)"_s))
            return false;
        Log::debug(u"=> 存在多个返回语句，或者返回值不是 Return (0x0F)"_s);
        return true;
    }
    return false;
}

DeviceInventory SSDT::getDeviceAllInfo(const QString &devicePath) const
{
    const QStringList block = dsdt->getScopeOfDevice(devicePath, dsdt->getDsdt());
    if (block.isEmpty())
        Log::debug(u"=> 未找到设备 "_s + devicePath + u" 的 Scope"_s);
    return DeviceBlock::inventory(block, devicePath);
}

QStringList SSDT::getFieldVarWithPath(const QString &devicePath) const
{
    return DeviceBlock::fieldUnitLines(getDeviceAllInfo(devicePath).fields);
}

std::optional<QString> SSDT::getLpcName(bool skipCommonNames, bool skipEc) const
{
    Log::debug(u"正在定位 LPC(B)/SBRG…"_s);
    constexpr qint64 intelLpc = 0x001F0000;
    constexpr qint64 fchLpc = 0x00140003;
    const QStringList commonNames{u"LPCB"_s, u"LPC0"_s, u"LPC"_s, u"SBRG"_s, u"PX40"_s};
    const QStringList names = sortedNicely(dsdt->tables.keys());

    // Device path -> its _ADR value, over every table (a bridge may take its _ADR in one table and
    // its embedded controller in another).
    QHash<QString, qint64> addresses;
    for (const QString &name : names) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const NamespaceEntry &adr : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table)) {
            if (const std::optional<qint64> value = getAddressFromLine(adr.lineIndex, table))
                addresses.insert(adr.path.chopped(5), *value);
        }
    }
    // 0x00140003 is the LPC bridge of AMD's FCH only. On Intel that address holds the CNVi Wi-Fi
    // (CNVW) or, on X299, CAMR, whose names sort before the bridge's: it counts only where no
    // device of any table sits at the Intel bridge's address.
    const bool intelBridgeAddress =
        std::any_of(addresses.cbegin(), addresses.cend(), [](qint64 value) { return value == intelLpc; });

    const auto bridgeAt = [this](qint64 address, const AcpiTableRecordPtr &table) -> std::optional<QString> {
        for (const NamespaceEntry &adr : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table)) {
            if (getAddressFromLine(adr.lineIndex, table) != address)
                continue;
            const QString device = adr.path.chopped(5);
            // A device with a hardware id is no bridge.
            const QString hidPath = device + u"._HID"_s;
            const bool hasHid =
                std::any_of(table->paths.cbegin(), table->paths.cend(),
                            [&hidPath](const NamespaceEntry &e) { return e.path == hidPath; });
            if (!hasHid)
                return device;
        }
        return std::nullopt;
    };

    for (const QString &name : names) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        std::optional<QString> found;
        if (!skipEc) {
            // The embedded controller sits on the LPC bridge.
            const QList<NamespaceEntry> controllers =
                dsdt->getDevicePathsWithId(u"PNP0C09"_s, {u"_HID"_s}, table);
            if (!controllers.isEmpty()) {
                const QString &path = controllers.constFirst().path;
                const qsizetype dot = path.lastIndexOf(u'.');
                found = dot < 0 ? u"\\"_s : path.left(dot);
            }
        }
        if (!found && !skipCommonNames) {
            for (const QString &common : commonNames) {
                const QList<NamespaceEntry> devices = dsdt->getPathOfType(common, u"Device"_s, table);
                if (!devices.isEmpty()) {
                    found = devices.constFirst().path;
                    break;
                }
            }
        }
        if (!found)
            found = bridgeAt(intelLpc, table);
        if (!found && !intelBridgeAddress)
            found = bridgeAt(fchLpc, table);
        if (found) {
            const auto address = addresses.constFind(*found);
            Log::debug(u"=> 在 "_s + name + u" 中找到 "_s + *found +
                       (address == addresses.cend()
                            ? QString()
                            : u" (_ADR 0x"_s +
                                  QString::number(*address, 16).toUpper().rightJustified(8, u'0') + u')'));
            return found;
        }
    }
    Log::warning(u"=> 未能找到 LPC(B)！已终止操作！"_s);
    return std::nullopt;
}

bool SSDT::_hasMethodInTables(const QString &devicePath, const QStringList &methods) const
{
    const QString wanted = QString(devicePath).remove(u'\\');
    QSet<QString> found;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const QString &method : methods) {
            const QList<NamespaceEntry> entries = dsdt->getPathOfType(method, u"Method"_s, table);
            const bool here = std::any_of(entries.cbegin(), entries.cend(), [&](const NamespaceEntry &entry) {
                return QString(entry.path).remove(u'.' + method).remove(u'\\') == wanted;
            });
            if (here) {
                found.insert(method);
                Log::debug(u"=> 在 "_s + name + u" 中找到 "_s + devicePath + u"."_s + method + u" 方法"_s);
            }
            if (found.size() == methods.size())
                return true;
        }
    }
    if (!found.isEmpty() && found.size() < methods.size()) {
        QStringList missing;
        for (const QString &method : methods) {
            if (!found.contains(method))
                missing.append(method);
        }
        Log::warning(u"部分方法未找到: "_s + missing.join(u", "_s));
    }
    return false;
}
