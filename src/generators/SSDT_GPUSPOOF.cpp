#include "generators/SSDT.h"

#include "core/Log.h"
#include "generators/OptionText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The own names of a graphics device: without tables, a path ending elsewhere gets a GFX0 child.
const QStringList graphicsNames{u"PEGP"_s, u"GFX0"_s, u"GFX1"_s, u"GFX2"_s, u"VGA"_s, u"VID"_s, u"H000"_s};

// The model as an ASL string: quote and backslash escaped. None when it holds a character an ASL
// string cannot (anything outside printable ASCII).
std::optional<QString> aslString(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return std::nullopt;
        if (c == u'"' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

QString spoofPackage(const QString &deviceId, const std::optional<QString> &model)
{
    QString package = u"Package ("_s + (model ? u"0x04"_s : u"0x02"_s) +
                      u")\n{\n    \"device-id\",\n"
                      u"    Buffer (0x02)\n    {\n         "_s +
                      Util::convertDeviceIdToSpoof(deviceId) + u"\n    }"_s;
    if (model)
        package += u",\n\n    \"model\",\n    Buffer ()\n    {\n        \""_s + *model + u"\"\n    }"_s;
    return package + u"\n}"_s;
}

} // namespace

void SSDT::ssdtGPUSPOOF(const std::optional<QString> &deviceId, const std::optional<QString> &model,
                        const std::optional<QString> &path)
{
    _ssdtGPUSPOOF(deviceId, model, path);
}

void SSDT::_ssdtGPUSPOOF(const std::optional<QString> &deviceId, const std::optional<QString> &model,
                         const std::optional<QString> &path)
{
    if (!checkIasl())
        return;
    QString reason;
    std::optional<QString> devicePath = _deviceAcpiPath(path, &reason);
    if (!devicePath) {
        Log::warning(reason.isEmpty() ? u"未提供有效的显卡ACPI路径! 已终止操作!"_s
                                      : reason + u"! 已终止操作!"_s);
        return;
    }
    // Two bytes of the id go into the table and its text into the file name: four hexadecimal
    // digits and nothing else.
    static const QRegularExpression fourHexDigits(QRegularExpression::anchoredPattern(u"[0-9A-Fa-f]{4}"_s));
    if (!deviceId || deviceId->isEmpty()) {
        Log::warning(u"未提供有效的仿冒显卡ID! 已终止操作!"_s);
        return;
    }
    if (!fourHexDigits.match(*deviceId).hasMatch()) {
        Log::warning(u"仿冒显卡ID "_s + OptionText::quoted(*deviceId) +
                     u" 无效: 须为 4 位十六进制数字! 已终止操作!"_s);
        return;
    }
    const QString id = deviceId->toUpper();
    std::optional<QString> modelText;
    if (!model || model->isEmpty()) {
        Log::warning(u"未提供有效的仿冒显卡名称！不会注入仿冒名称!"_s);
    } else {
        modelText = aslString(*model);
        if (!modelText) {
            Log::warning(u"仿冒显卡名称 "_s + OptionText::quoted(*model) +
                         u" 只能包含 ASCII 可打印字符! 已终止操作!"_s);
            return;
        }
    }

    QString target = *devicePath;
    bool child = false;
    bool overflow = false;
    const bool tablesLoaded = dsdt && dsdt->getDsdt();
    if (!tablesLoaded) {
        child = !graphicsNames.contains(target.section(u'.', -1));
    } else {
        Log::debug(u"正在检查显卡设备 "_s + target + u"..."_s);
        const auto [pciPath, ownOverflow] = acpiDevicePath(sanitizeAcpiPath(target).value_or(QStringList()));
        if (!pciPath || pciPath->isEmpty()) {
            Log::warning(u"=> 在 DSDT 或 SSDT 中未找到设备 "_s + target + u"! 已终止操作!"_s);
            return;
        }
        overflow = ownOverflow;
        if (_hasMethodInTables(target, {u"_PRT"_s})) {
            Log::warning(u"当前显卡路径 "_s + target + u" 可能隐藏真实设备!"_s);
            Log::warning(u"=> 设备 "_s + target +
                         u" 存在 _PRT 方法,可能已隐藏真实设备,将注入一个 GFX0 设备!"_s);
            child = true;
        } else {
            Log::debug(u"=> 在 DSDT 或 SSDT 中未找到 "_s + target + u" 对应的 _PRT 方法!"_s);
        }
    }
    if (overflow) {
        target = _overflowParent(target, u"GFX0 设备"_s);
        child = true;
    }

    GeneratedTable generated;
    generated.name = u"SSDT-"_s + id + u"-GPU-SPOOF"_s;
    generated.comment = u"GPU Spoof"_s;
    Log::debug(u"正在创建 "_s + generated.name + u".dsl..."_s);
    Log::debug(u"=> 显卡设备路径:  "_s + target);
    Log::debug(u"=> 仿冒显卡ID:  "_s + id);
    Log::debug(u"=> 仿冒显卡名称:  "_s + (modelText ? *model : u"null"_s));

    // Inside the scope a path of several segments is resolved from there: references are rooted.
    const QString rooted = target.startsWith(u'\\') ? target : u'\\' + target;
    QString externals = external(target, u"DeviceObj"_s);
    QString inner;
    if (child) {
        inner = aslBlock(u"Device ("_s + _newChildName(rooted, u"GFX0"_s) + u')',
                         u"Name (_ADR, Zero)\n"_s + _propertiesDsm(spoofPackage(id, modelText)));
    } else {
        // The card's own _DSM would stand beside the new one: renamed, it answers other systems.
        QString renamedDsm;
        if (tablesLoaded) {
            if (const auto rename = _firmwareDsmRename(rooted, generated.name)) {
                generated.patches.append(*rename);
                generated.comment += requiresRename(u"_DSM"_s, u"XDSM"_s);
                renamedDsm = rooted + u".XDSM"_s;
                externals += u'\n' + external(renamedDsm, u"MethodObj"_s);
            }
        }
        inner = _propertiesDsm(spoofPackage(id, modelText), renamedDsm);
    }
    generated.source =
        definitionBlock(u"GPUSPOOF"_s, u"0x00001000"_s, externals + u"\n\n"_s + guardedScope(target, inner));
    generated.replace = false;
    generated.progressLogged = true;
    generated.timing = SnippetTiming::beforeWrite;
    finishTable(generated);
}
