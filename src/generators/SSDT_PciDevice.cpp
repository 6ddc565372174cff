/*
 * Turns a device path given as text into the ACPI path that generated code refers to, and supplies
 * names and ASL text for what is injected there. _deviceAcpiPath tries three spellings in turn: an
 * ACPI path, a Windows location path and a PCI path, the last looked up in the map from
 * getDevicePaths. _firmwareDsmRename and _propertiesDsm belong together when the firmware already
 * has a _DSM: the first renames that method to XDSM, the second can forward calls to the renamed
 * one.
 */
#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/OptionText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

bool SSDT::declaredInTables(const QString &path) const
{
    return dsdt &&
           std::any_of(dsdt->tables.begin(), dsdt->tables.end(), [this, &path](const AcpiTableRecordPtr &t) {
               return !dsdt->getPathOfType(path, QString(), t).isEmpty();
           });
}

// The result and the reason together tell three cases apart: a path, none with an empty reason for
// absent or blank input, and none with a reason for text that cannot be used. An ACPI path comes
// back trimmed but otherwise as given.
std::optional<QString> SSDT::_deviceAcpiPath(const std::optional<QString> &path, QString *reason) const
{
    const auto fail = [reason](const QString &why) -> std::optional<QString> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (reason)
        reason->clear();
    if (!path)
        return std::nullopt;
    const QString text = path->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    if (Util::checkACPIPath(text)) {
        // The pattern lets a segment start with a digit, which no ACPI name does.
        const QStringList segments = QString(text).remove(0, text.startsWith(u'\\') ? 1 : 0).split(u'.');
        for (const QString &segment : segments) {
            if (!PciPathText::isAcpiName(segment))
                return fail(u"路径 "_s + text + u" 中的 "_s + segment + u" 不是有效的 ACPI 名称"_s);
        }
        return text;
    }

    // The Windows location form of an ACPI path: ACPI(_SB_)#ACPI(PCI0)#ACPI(GFX0).
    if (text.startsWith(u"ACPI("_s, Qt::CaseInsensitive)) {
        const auto malformed = [&] {
            return fail(u"位置路径 "_s + OptionText::quoted(text) + u" 不是有效的 ACPI 位置路径"_s);
        };
        const std::optional<QStringList> segments = sanitizeAcpiPath(text);
        if (!segments || segments->isEmpty())
            return malformed();
        for (const QString &segment : *segments) {
            if (!PciPathText::isAcpiName(segment))
                return malformed();
        }
        const QString acpiPath = u"\\"_s + segments->join(u'.');
        if (!Util::checkACPIPath(acpiPath))
            return malformed();
        Log::debug(u"=> 位置路径 "_s + text + u" 即 ACPI 路径 "_s + acpiPath);
        return acpiPath;
    }

    // A PCI device path names the ACPI device the tables place there.
    if (const std::optional<QString> pciPath = sanitizeDevicePath(text)) {
        if (!dsdt || !dsdt->getDsdt())
            return fail(u"PCI 路径 "_s + text + u" 须先加载 ACPI 表才能找到对应的 ACPI 设备"_s);
        const PciPathMap map = getDevicePaths().first;
        for (qsizetype i = 0; i < map.size(); ++i) {
            // The whole path is compared, so a bridge above the device does not match. If several
            // devices share one PCI path, the first in map order is returned.
            if (map.values().at(i).path.compare(*pciPath, Qt::CaseInsensitive) == 0) {
                Log::debug(u"=> PCI 路径 "_s + *pciPath + u" 对应 ACPI 设备 "_s + map.keys().at(i));
                return map.keys().at(i);
            }
        }
        return fail(u"已加载的 ACPI 表中没有位于 PCI 路径 "_s + *pciPath + u" 的设备"_s);
    }
    return fail(u"路径 "_s + OptionText::quoted(text) + u" 不是有效的 ACPI 路径、位置路径或 PCI 路径"_s);
}

std::optional<PatchSpec> SSDT::_firmwareDsmRename(const QString &devicePath, const QString &tableName) const
{
    const auto dsm = _firstMethodDeclaration(devicePath, u"_DSM"_s);
    if (!dsm)
        return std::nullopt;
    Log::debug(u"=> "_s + devicePath + u" 在 "_s + dsm->first->assembledName +
               u" 中已有 _DSM 方法，将其重命名为 XDSM"_s);
    return uniqueRename(renameComment(u"_DSM"_s, u"XDSM"_s, tableName), u"_DSM"_s, u"XDSM"_s,
                         dsm->second.lineIndex, dsm->first, tableName + u".aml"_s);
}

QString SSDT::_newChildName(const QString &parentPath, const QString &baseName) const
{
    if (!dsdt || !dsdt->getDsdt())
        return baseName;
    // A count of -1 makes getUniqueDevice try baseName unchanged before numbered variants.
    const QString name = getUniqueDevice(parentPath, baseName, -1, {}).first;
    if (name != baseName)
        Log::debug(u"=> "_s + parentPath + u"."_s + baseName + u" 已存在，改用 "_s + name);
    return name;
}

QString SSDT::_overflowParent(const QString &devicePath, const QString &child)
{
    Log::warning(u"=> 显卡设备 "_s + devicePath + u" 的 _ADR 地址存在溢出情况!"_s);
    // Drops the last segment: \_SB.PCI0.GFX0 gives \_SB.PCI0.
    const QString parent = devicePath.section(u'.', 0, -2);
    Log::warning(u"=> 回溯至父设备路径: "_s + parent + u" 并注入一个 "_s + child + u"!"_s);
    return parent;
}

// With a renamed method the _OSI test must come before the Arg2 test; in the other order another
// system asking for function 0 would get this method's mask instead of the firmware's answer.
QString SSDT::_propertiesDsm(const QString &package, const QString &renamedDsm)
{
    // Function index 0 asks a _DSM which functions it has; 0x03 sets the bits of functions 0 and
    // 1.
    const QString functions = u"Return (Buffer (One)\n{\n     0x03\n})"_s;
    const QString properties = u"Return ("_s + package + u')';
    QString body;
    if (renamedDsm.isEmpty()) {
        body = aslBlock(u"If ((!Arg2 || !_OSI (\"Darwin\")))"_s, functions) + u"\n\n"_s + properties;
    } else {
        // Other systems keep what the firmware's own _DSM answers.
        body = aslBlock(u"If (!_OSI (\"Darwin\"))"_s,
                        u"Return ("_s + renamedDsm + u" (Arg0, Arg1, Arg2, Arg3))"_s) +
               u"\n\n"_s + aslBlock(u"If (!Arg2)"_s, functions) + u"\n\n"_s + properties;
    }
    return aslBlock(u"Method (_DSM, 4, NotSerialized)"_s, body);
}
