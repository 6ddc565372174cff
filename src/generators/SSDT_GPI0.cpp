#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-GPI0"_s;

// The header the prebuilt table was first written with, kept as its comment.
const QString prebuiltHeader = uR"(/*
 * Original Table Header:
 *     Signature        "SSDT"
 *     Length           0x00000057 (87)
 *     Revision         0x02
 *     Checksum         0x3D
 *     OEM ID           "TABRI"
 *     OEM Table ID     "GPI0"
 *     OEM Revision     0x00000000 (0)
 *     Compiler ID      "INTL"
 *     Compiler Version 0x20200110 (538968336)
 */
)"_s;

} // namespace

void SSDT::ssdtGPI0(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtGPI0(); }, [this] { _ssdtGPI0Prebuilt(); });
}

void SSDT::_ssdtGPI0()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在检查是否存在 GPI0 设备..."_s);
    const QList<NamespaceEntry> devices = dsdt->getDevicePaths(u"GPI0"_s);
    if (devices.isEmpty() || devices.constFirst().path.isEmpty()) {
        Log::warning(u"=> 未找到 GPI0 设备！已终止操作！\n"_s);
        return;
    }
    const QString path = devices.constFirst().path;
    const QString name = lastSegment(path);
    Log::debug(u"=> 已在 "_s + path + u" 找到 GPI0 设备！"_s);
    Log::debug(u"正在检查是否存在 _STA 方法..."_s);
    const QList<NamespaceEntry> sta = dsdt->getMethodPaths(path + u"._STA"_s);
    if (sta.isEmpty()) {
        Log::warning(u"=> 未找到 _STA 方法！已终止操作！\n"_s);
        return;
    }

    const int anchor = dsdt->findNextHex(sta.constFirst().lineIndex).firstLine;
    Log::debug(u"=> 在索引 "_s + QString::number(anchor) + u" 找到 "_s + name + u": _STA 方法!"_s);
    Log::debug(u"=> 生成 "_s + name + u": _STA 到 XSTA 的补丁"_s);
    const QString comment = name + u" _STA to XSTA - requires "_s + tableName + u".aml"_s;
    const PatchSpec rename = uniqueRename(comment, u"_STA"_s, u"XSTA"_s, sta.constFirst().lineIndex,
                                           dsdt->getDsdt(), tableName + u".aml"_s);
    _logFindReplace(rename);

    const QString device = cleanPath(path);
    const RenamedObject renamed{device, u"XSTA"_s, true, u"IntObj"_s};
    const QString method =
        aslBlock(u"Method (_STA, 0, NotSerialized)"_s,
                 darwinIf(u"Return (0x0F)"_s) + u"\n\nReturn ("_s + renamed.reference() + u')');
    GeneratedTable table;
    table.name = tableName;
    table.source = definitionBlock(u"GPI0"_s, u"0x00000000"_s,
                                   external(device, u"DeviceObj"_s) + u'\n' + renamed.external() + u"\n\n"_s +
                                       guardedScope(device, method, path));
    table.comment = u"Enable GPI0 device for I2C TouchPads"_s + requiresRename(u"_STA"_s, u"XSTA"_s);
    table.patches = {rename};
    finishTable(table);
}

void SSDT::_ssdtGPI0Prebuilt()
{
    if (!checkIasl())
        return;
    GeneratedTable table;
    table.name = tableName;
    // Runs once as the table loads; firmware without GPEN is left alone.
    table.source =
        prebuiltHeader +
        definitionBlock(
            u"GPI0"_s, u"0"_s,
            external(u"GPEN"_s, u"FieldUnitObj"_s) + u"\n\n"_s +
                aslBlock(u"Scope (\\)"_s, darwinIf(aslBlock(u"If (CondRefOf (\\GPEN))"_s, u"GPEN = One"_s))));
    table.comment = u"Enable GPI0 device for a I2C TouchPads"_s;
    table.prebuilt = true;
    finishTable(table);
}
