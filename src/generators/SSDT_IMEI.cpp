#include "generators/SSDT.h"

#include "core/Log.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString noSpoofWarning = u"=> 未启用 SSDT 仿冒 IMEI，必须通过 DeviceProperties 设置 device-id!"_s;

// The device-id _DSM of the fake interface: 0x3A, 0x1<c> as the id's low bytes.
QString deviceIdDsm(QChar last)
{
    const QString zero =
        SSDT::aslBlock(u"If (LEqual (Arg2, Zero))"_s, u"Return (Buffer (One)\n{\n     0x03\n})"_s);
    const QString properties = u"Return (Package (0x02)\n{\n    \"device-id\",\n    Buffer (0x04)\n    {\n"
                               u"         0x3A, 0x1"_s +
                               last + u", 0x00, 0x00\n    }\n})"_s;
    return SSDT::aslBlock(u"Method (_DSM, 4, NotSerialized)"_s, zero + u"\n\n"_s + properties);
}

QString imeiDevice(const std::optional<QChar> &last)
{
    QString body = u"Name (_ADR, 0x00160000)"_s;
    if (last)
        body += u"\n"_s + deviceIdDsm(*last);
    return SSDT::aslBlock(u"Device (IMEI)"_s, body);
}

// The progress line of a recognised choice; false for any other.
bool logChoice(const QString &choice)
{
    const QString upper = choice.toUpper();
    if (upper == u"3A1E"_s) {
        Log::debug(u"=> 仿冒为7系主板IMEI (device-id: "_s + choice + u"),以匹配第3代 Ivy Bridge处理器"_s);
        return true;
    }
    if (upper == u"3A1C"_s) {
        Log::debug(u"=> 仿冒为6系主板IMEI (device-id: "_s + choice + u"),以匹配第2代Sandy Bridge处理器"_s);
        return true;
    }
    return false;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

void SSDT::ssdtIMEI(const std::optional<QString> &deviceId, bool prebuilt)
{
    _dispatch(
        prebuilt, [this, &deviceId] { _ssdtIMEI(deviceId); },
        [this, &deviceId] { _ssdtIMEIPrebuilt(deviceId); });
}

void SSDT::_ssdtIMEI(const std::optional<QString> &deviceId)
{
    if (!ensureDSDT())
        return;
    if (!deviceId) {
        Log::warning(u"请选择IMEI补丁!"_s);
        return;
    }
    const QString choice = *deviceId;
    // Only the last character reaches the table, as the digit of 0x1<c>: anything else would not compile.
    if (!choice.isEmpty() && !isHexDigit(choice.back())) {
        Log::warning(u"=> 仿冒 device-id \""_s + choice +
                     u"\" 无效: 最后一个字符须为十六进制数字!已终止操作!"_s);
        return;
    }

    // The interface and the iGPU sit on the root bus: a device of the same address below a bridge
    // (a Thunderbolt port's, say) is another device.
    QStringList roots;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        for (const QString &id : {u"PNP0A08"_s, u"PNP0A03"_s, u"ACPI0016"_s}) {
            for (const NamespaceEntry &root : dsdt->getDevicePathsWithId(id, {u"_HID"_s}, table)) {
                if (!roots.contains(root.path))
                    roots.append(root.path);
            }
        }
    }
    const auto onRootBus = [this, &roots](qint64 adr) -> std::optional<AdrDevice> {
        for (const QString &name : sortedNicely(dsdt->tables.keys())) {
            const AcpiTableRecordPtr table = dsdt->tables.value(name);
            for (const NamespaceEntry &entry : dsdt->getPathOfType(u"_ADR"_s, u"Name"_s, table)) {
                if (getAddressFromLine(entry.lineIndex, table) != adr)
                    continue;
                const QString device = entry.path.chopped(5);
                const QString parent = device.section(u'.', 0, -2);
                if (parent.isEmpty() || !roots.contains(parent) ||
                    device.section(u'.', -1).contains(u"XHC"_s, Qt::CaseInsensitive))
                    continue;
                return AdrDevice{parent, device, name};
            }
        }
        return std::nullopt;
    };

    Log::debug(u"正在通过地址 0x00160000 查找 IMEI 设备..."_s);
    if (const auto existing = onRootBus(0x00160000)) {
        Log::warning(u"=> 已在 "_s + existing->devicePath + u" 找到 IMEI 设备, 无需桥接仿冒!已终止操作！"_s);
        Log::debug(QString());
        return;
    }
    Log::debug(u"未找到 IMEI 设备, 需要仿冒该设备…"_s);
    Log::debug(u"正在校验父设备..."_s);
    Log::debug(u"正在寻找位于 0x00020000 的 iGPU 设备…"_s);
    QString parent;
    if (const auto igpu = onRootBus(0x00020000)) {
        Log::debug(u"=> 找到 iGPU 设备: "_s + igpu->devicePath);
        parent = igpu->parentPath;
        Log::debug(u"=> 使用父设备: "_s + parent);
    } else {
        Log::debug(u"=> 未找到 iGPU 设备!"_s);
        Log::debug(u"正在尝试定位 PCI 根设备..."_s);
        if (roots.isEmpty()) {
            Log::warning(u"=> 未找到 PCI 根设备!已终止操作!"_s);
            return;
        }
        parent = roots.constFirst();
        Log::debug(u"=> 找到 PCI 根设备: "_s + parent);
    }
    // A second IMEI under the bus (at another address) would not load beside it.
    const QString imeiPath = parent + u".IMEI"_s;
    if (declaredInTables(imeiPath)) {
        Log::warning(u"=> "_s + imeiPath +
                     u" 已存在, 但不在地址 0x00160000, 无法添加 IMEI 设备!已终止操作!"_s);
        return;
    }

    Log::debug(u"正在收集仿冒device-id方案…"_s);
    if (!logChoice(choice))
        Log::warning(noSpoofWarning);

    GeneratedTable generated;
    generated.name = u"SSDT-IMEI"_s;
    generated.source = definitionBlock(
        u"IMEI"_s, u"0x00000000"_s,
        external(parent, u"DeviceObj"_s) + u"\n\n"_s +
            guardedScope(parent,
                          imeiDevice(choice.isEmpty() ? std::nullopt : std::optional(choice.back()))));
    generated.comment = choice.toUpper() == u"3A1C"_s ? u"Faking IMEI as 6-series to match Sandy Bridge CPU"_s
                                                      : u"Faking IMEI as 7-series to match Ivy Bridge CPU"_s;
    generated.replace = false;
    generated.timing = SnippetTiming::beforeWrite;
    finishTable(generated);
}

void SSDT::_ssdtIMEIPrebuilt(const std::optional<QString> &deviceId)
{
    if (!checkIasl())
        return;
    Log::debug(u"正在创建预编译 SSDT-IMEI.dsl..."_s);
    Log::debug(u"正在收集仿冒device-id方案…"_s);
    const QString choice = deviceId.value_or(QString());

    QString body;
    if (logChoice(choice)) {
        // The scope needs its External as much as the device does.
        body = external(u"_SB_.PCI0"_s, u"DeviceObj"_s) + u'\n' +
               external(u"_SB_.PCI0.IMEI"_s, u"DeviceObj"_s) + u"\n\n"_s +
               aslBlock(u"Scope (_SB_.PCI0)"_s, imeiDevice(choice.back()));
    } else {
        Log::warning(noSpoofWarning);
        // Only where the bus exists and names no interface of its own.
        body = external(u"_SB_.PCI0"_s, u"DeviceObj"_s) + u'\n' +
               external(u"_SB_.PCI0.IMEI"_s, u"DeviceObj"_s) + u'\n' +
               external(u"_SB_.PCI0.HECI"_s, u"DeviceObj"_s) + u'\n' +
               external(u"_SB_.PCI0.MEI"_s, u"DeviceObj"_s) + u"\n\n"_s +
               aslBlock(u"If ((CondRefOf (\\_SB.PCI0) && !CondRefOf (\\_SB.PCI0.IMEI) && "
                        u"!CondRefOf (\\_SB.PCI0.HECI) && !CondRefOf (\\_SB.PCI0.MEI)))"_s,
                        aslBlock(u"Scope (_SB.PCI0)"_s, imeiDevice(std::nullopt)));
    }

    GeneratedTable generated;
    generated.name = u"SSDT-IMEI"_s;
    generated.source = definitionBlock(u"IMEI"_s, u"0x00000000"_s, body);
    generated.comment = u"Adds missing IMEI device to fix Ivy Bridge and Sandy Bridge graphics"_s;
    generated.progressLogged = true;
    finishTable(generated);
}
