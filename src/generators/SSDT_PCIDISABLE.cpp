/*
 * Builds a table that disables one PCI device under macOS by one of three methods. OFF and PS3 add
 * a fake device whose _INI calls methods of the target, while IOName attaches a _DSM with
 * substitute properties to the target or to a bridge child under it. _ssdtPCIDISABLE resolves the
 * path and both words first, checks the target against the loaded tables, settles its final path,
 * and only then calls the matching _buildSsdt function and hands the result to finishTable. With
 * no DSDT loaded, those checks are skipped.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// IOName has no test of its own in _ssdtPCIDISABLE: it is what the else branches handle, so a
// fourth word added here would be treated as IOName until it gets its own branches.
const QStringList methods{u"OFF"_s, u"PS3"_s, u"IOName"_s};
// The position in this list gives the digit in fakeDeviceName, so reordering it renames the
// generated devices: NVMe at index 1 yields QVD2 or NHG2.
const QStringList types{u"GPU"_s, u"NVMe"_s, u"PCIe"_s};

// The spelling of the list that the text names, case ignored; empty for none.
QString canonical(const QStringList &list, const QString &text)
{
    // Surrounding blanks are dropped too, so " nvme " comes back as "NVMe". No entry is empty, so
    // an empty text matches nothing and the caller can read an empty result as unknown.
    for (const QString &item : list) {
        if (item.compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return item;
    }
    return {};
}

// Each type gets its own fake device, so that the tables of two types load side by side
// (QVD1, QVD2, QVD3 for OFF; NHG1 ... for PS3).
QString fakeDeviceName(const QString &prefix, const QString &type)
{
    // indexOf is case-sensitive and gives -1 for a word outside the list; the clamp makes that 0,
    // so such a type would share the digit 1 with GPU. Pass the canonical spelling.
    return prefix + QString::number(std::max<qsizetype>(types.indexOf(type), 0) + 1);
}

// The IOName class of the type.
QString deviceClass(const QString &type)
{
    const QString lower = type.toLower();
    if (lower == u"gpu"_s)
        return u"#display"_s;
    if (lower == u"nvme"_s)
        return u"#storage"_s;
    if (lower == u"pcie"_s)
        return u"#pcie"_s;
    return u"#device"_s;
}

// A device of the table's own, present on macOS only, whose _INI runs `action` there.
QString fakeDevice(const QString &name, const QString &initFlags, const QString &action)
{
    // The digit carries over into the hardware ID, so it differs between types as well: QVD2
    // becomes "QVD20000".
    const QString body = u"Name (_HID, \""_s + name + u"0000\")\n"_s + SSDT::darwinOnlySta() + u"\n\n"_s +
                         SSDT::aslBlock(u"Method (_INI, 0, "_s + initFlags + u')', SSDT::darwinIf(action));
    return SSDT::aslBlock(u"Device ("_s + name + u')', body);
}

} // namespace

void SSDT::ssdtPCIDISABLE(const std::optional<QString> &method, const std::optional<QString> &path,
                          const std::optional<QString> &type)
{
    // Defaults apply only to absent values; an empty string is passed on and rejected as an
    // unknown word. The path has no default.
    _ssdtPCIDISABLE(method.value_or(u"OFF"_s), path, type.value_or(u"GPU"_s));
}

void SSDT::_ssdtPCIDISABLE(const QString &method, const std::optional<QString> &path, const QString &type)
{
    if (!checkIasl())
        return;
    QString reason;
    std::optional<QString> devicePath = _deviceAcpiPath(path, &reason);
    if (!devicePath) {
        Log::warning(reason.isEmpty() ? u"未提供有效PCI设备路径! 已终止操作!"_s
                                      : reason + u"! 已终止操作!"_s);
        return;
    }
    // Both name the output file: only the known words, spelt one way, so that a text never
    // reaches the file name and two spellings never make two tables of one kind.
    const QString disableMethod = canonical(methods, method);
    if (disableMethod.isEmpty()) {
        Log::warning(u"未知的屏蔽方法: "_s + method + u"，操作已终止。"_s);
        return;
    }
    const QString deviceType = canonical(types, type);
    if (deviceType.isEmpty()) {
        Log::warning(u"未知的设备类型: "_s + type + u"，仅支持 GPU、NVMe、PCIe，操作已终止。"_s);
        return;
    }

    QString target = *devicePath;
    bool bridge = false;
    bool overflow = false;
    const bool tablesLoaded = dsdt && dsdt->getDsdt();
    if (tablesLoaded) {
        if (disableMethod == u"OFF"_s) {
            Log::debug(u"正在检查设备 "_s + target + u" 是否存在 _ON 或 _OFF 方法..."_s);
            if (!_hasMethodInTables(target, {u"_ON"_s, u"_OFF"_s})) {
                Log::warning(u"在 DSDT 或 SSDT 中未找到 "_s + target +
                             u" 对应的 _ON 或 _OFF 方法! 已终止操作!"_s);
                return;
            }
        } else if (disableMethod == u"PS3"_s) {
            Log::debug(u"正在检查设备 "_s + target + u" 是否存在 _PS3 或 _DSM 方法..."_s);
            if (!_hasMethodInTables(target, {u"_PS3"_s, u"_DSM"_s})) {
                Log::warning(u"在 DSDT 或 SSDT 中未找到 "_s + target +
                             u" 对应的 _PS3 或 _DSM 方法! 已终止操作!"_s);
                return;
            }
        } else {
            Log::debug(u"正在检查设备 "_s + target + u"..."_s);
            // A path that cannot be sanitized becomes an empty list here, and a missing or empty
            // result ends the run before anything is built.
            const auto [pciPath, ownOverflow] =
                acpiDevicePath(sanitizeAcpiPath(target).value_or(QStringList()));
            if (!pciPath || pciPath->isEmpty()) {
                Log::warning(u"=> 设备 "_s + target + u" 不存在!"_s);
                return;
            }
            overflow = ownOverflow;
            // A _PRT on the target does not stop the run: it moves the _DSM from the device into a
            // bridge child.
            if (_hasMethodInTables(target, {u"_PRT"_s})) {
                Log::warning(u"=> 设备 "_s + target +
                             u" 存在 _PRT 方法,可能已隐藏真实设备,将注入一个 BRG0 桥接设备!"_s);
                bridge = true;
            } else {
                Log::debug(u"=> 在 DSDT 或 SSDT 中未找到 "_s + target + u" 对应的 _PRT 方法!"_s);
            }
        }
    }
    if (bridge)
        Log::warning(u"当前设备路径 "_s + target + u" 可能隐藏真实设备!"_s);
    // Only the IOName branch sets this flag. The target is replaced before the absolute path is
    // made and the table is built, so everything below refers to the replacement, and the
    // properties go into a child of it.
    if (overflow) {
        target = _overflowParent(target, u"BRG0 桥接设备"_s);
        bridge = true;
    }

    GeneratedTable generated;
    // Type and method together name the table, as in SSDT-NVMe-DISABLE-PS3, so each combination
    // has its own name.
    generated.name = u"SSDT-"_s + deviceType + u"-DISABLE-"_s + disableMethod;
    Log::debug(u"正在创建 "_s + generated.name + u".dsl..."_s);
    Log::debug(u"=> 需要屏蔽的 "_s + deviceType + u" 设备路径:  "_s + target);
    Log::debug(u"=> 屏蔽方法: "_s + disableMethod + u" 方法"_s);
    // The builders paste this path into External and Scope statements, and the renamed _DSM path
    // is derived from it, so it has to be absolute before any of them run.
    if (!target.startsWith(u'\\')) {
        target.prepend(u'\\');
        Log::debug(u"=> 设备相对路径已转换成绝对路径: "_s + target);
    }

    generated.comment = deviceType + u" disabled via "_s + disableMethod + u" method"_s;
    if (disableMethod == u"OFF"_s) {
        generated.source = _buildSsdtOFF(target, deviceType);
    } else if (disableMethod == u"PS3"_s) {
        generated.source = _buildSsdtPS3(target, deviceType);
    } else {
        // The _DSM goes into the device itself, or into a bridge child of a name the device is free of.
        QString renamedDsm;
        if (bridge) {
            generated.source = _buildSsdtIOName(target, deviceType, _newChildName(target, u"BRG0"_s),
                                                QString(), _isConditional(target));
        } else {
            if (tablesLoaded) {
                // When a rename is needed, its patch travels with the table, and the firmware
                // method is then addressed as XDSM under the target. The bridge case needs none of
                // this because its _DSM sits in a new child.
                if (const auto rename = _firmwareDsmRename(target, generated.name)) {
                    generated.patches.append(*rename);
                    generated.comment += requiresRename(u"_DSM"_s, u"XDSM"_s);
                    renamedDsm = target + u".XDSM"_s;
                }
            }
            generated.source =
                _buildSsdtIOName(target, deviceType, QString(), renamedDsm, _isConditional(target));
        }
    }
    generated.progressLogged = true;
    generated.timing = SnippetTiming::beforeWrite;
    finishTable(generated);
}

QString SSDT::_buildSsdtOFF(const QString &devicePath, const QString &type)
{
    const QString off = devicePath + u"._OFF"_s;
    // CondRefOf tests for _OFF at run time, so the call is skipped where the method does not
    // exist.
    const QString action = u"// disable discrete GPU if present\n"_s +
                           aslBlock(u"If (CondRefOf ("_s + off + u"))"_s, off + u" ()"_s);
    return definitionBlock(u"OFF"_s, u"0"_s,
                           external(off, u"MethodObj"_s) + u"\n\n"_s +
                               fakeDevice(fakeDeviceName(u"QVD"_s, type), u"NotSerialized"_s, action));
}

QString SSDT::_buildSsdtPS3(const QString &devicePath, const QString &type)
{
    const QString dsm = devicePath + u"._DSM"_s;
    const QString ps3 = devicePath + u"._PS3"_s;
    const QString calls = dsm +
                          u" (ToUUID (\"a486d8f8-0bda-471b-a72b-6042a6b5bee0\"), 0x0100, 0x1A, "
                          u"Buffer (0x04)\n{\n     0x01, 0x00, 0x00, 0x03\n})\n"_s +
                          ps3 + u" ()"_s;
    // Both methods must exist for either to be called; when they do, _DSM runs before _PS3.
    const QString action =
        aslBlock(u"If (LAnd (CondRefOf ("_s + dsm + u"), CondRefOf ("_s + ps3 + u")))"_s, calls);
    return definitionBlock(u"PS3"_s, u"0"_s,
                           external(dsm, u"MethodObj"_s) + u'\n' + external(ps3, u"MethodObj"_s) + u"\n\n"_s +
                               fakeDevice(fakeDeviceName(u"NHG"_s, type), u"NotSerialized"_s, action));
}

QString SSDT::_buildSsdtIOName(const QString &devicePath, const QString &type, const QString &bridgeName,
                               const QString &renamedDsm, bool conditional)
{
    const QString name = deviceClass(type);
    // The count 0x0A covers five keys with one value each. The 0x09 buffer holds the eight
    // characters of "#display" or "#storage" plus the terminating zero; a longer class name would
    // need a larger size, and a shorter one is padded with zeros.
    const QString package =
        u"Package (0x0A)\n{\n    \"name\",\n    Buffer (0x09)\n    {\n        \""_s + name +
        u"\"\n    },\n\n    \"IOName\",\n    \""_s + name +
        u"\",\n    \"class-code\",\n    Buffer (0x04)\n    {\n         0xFF, 0xFF, 0xFF, 0xFF\n"
        u"    },\n\n    \"vendor-id\",\n    Buffer (0x04)\n    {\n         0xFF, 0xFF, 0x00, 0x00\n"
        u"    },\n\n    \"device-id\",\n    Buffer (0x04)\n    {\n         0xFF, 0xFF, 0x00, 0x00\n"
        u"    }\n}"_s;
    QString inner = _propertiesDsm(package, renamedDsm);
    // An _ADR of zero places the bridge at device 0, function 0 below the target.
    if (!bridgeName.isEmpty())
        inner = aslBlock(u"Device ("_s + bridgeName + u')', u"Name (_ADR, Zero)\n"_s + inner);
    QString externals = external(devicePath, u"DeviceObj"_s);
    if (!renamedDsm.isEmpty())
        externals += u'\n' + external(renamedDsm, u"MethodObj"_s);
    const QString scope = aslBlock(u"Scope ("_s + devicePath + u')', inner);
    // The External declarations stay outside the existence check, since the check itself refers to
    // the device path.
    return definitionBlock(u"IOName"_s, u"0x00000000"_s,
                           externals + u"\n\n"_s + (conditional ? ifExists(devicePath, scope) : scope));
}
