#include "generators/SSDT.h"

#include "core/Log.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One of the two wake-package methods and the name it takes once renamed.
struct PrwMethod {
    QString name;    // the firmware's method: UPRW or GPRW
    QString renamed; // XPRW, unless that name is taken (renamedName)
};

const QString uprwName = u"UPRW"_s;
const QString gprwName = u"GPRW"_s;
// XPRW first; the others only where it is taken.
const QStringList renameCandidates{u"XPRW"_s, u"YPRW"_s, u"ZPRW"_s, u"WPRW"_s};

QString tableName(const QString &method)
{
    return u"SSDT-"_s + method;
}

// The flags byte of a two-argument method: bit 3 serialised, bits 4-7 its sync level.
QString flagsByte(bool serialized, int syncLevel)
{
    const int flags = 0x02 | (serialized ? 0x08 : 0x00) | ((syncLevel & 0x0F) << 4);
    return QString::number(flags, 16).rightJustified(2, u'0').toUpper();
}

// The rename of a NotSerialized declaration: the name and its flags byte 02. No call or reference
// is followed by that byte, so the pattern needs no widening.
PatchSpec fixedRename(const PrwMethod &method)
{
    PatchSpec patch;
    patch.comment = SSDT::renameComment(method.name, method.renamed, tableName(method.name));
    patch.find = SSDT::nameHex(method.name) + flagsByte(false, 0);
    patch.replace = SSDT::nameHex(method.renamed) + flagsByte(false, 0);
    return patch;
}

// The header comment iasl writes at the top of a listing, as the table has always carried it.
QString headerComment(const PrwMethod &method)
{
    return u"/*\n"
           u" * Original Table Header:\n"
           u" *     Signature        \"SSDT\"\n"
           u" *     Length           0x00000065 (101)\n"
           u" *     Revision         0x02\n"
           u" *     Checksum         0x87\n"
           u" *     OEM ID           \"TABRI\"\n"
           u" *     OEM Table ID     \""_s +
           method.name +
           u"\"\n"
           u" *     OEM Revision     0x00000000 (0)\n"
           u" *     Compiler ID      \"INTL\"\n"
           u" *     Compiler Version 0x20200528 (538969384)\n"
           u" */"_s;
}

QString sleepZeroFor(const QString &gpe)
{
    return SSDT::aslBlock(u"If (("_s + gpe + u" == Arg0))"_s,
                          SSDT::aslBlock(u"Return (Package (0x02)"_s, gpe + u", \nZero"_s) + u')');
}

// The method in place of the firmware's: on macOS the GPEs 0x6D and 0x0D wake from no sleep
// state; every other call, and every call elsewhere, goes to the renamed method. `scope` is where
// the firmware declares it ("" for the root). Declared only where the renamed method exists and
// the name is free, so firmware the rename did not match is left as it was.
QString prwTable(const PrwMethod &method, const QString &scope)
{
    const auto inScope = [&scope](const QString &name) {
        return scope.isEmpty() ? name : scope + u'.' + name;
    };
    const QString renamedPath = inScope(method.renamed);
    const QString body = SSDT::darwinIf(sleepZeroFor(u"0x6D"_s) + u"\n\n"_s + sleepZeroFor(u"0x0D"_s)) +
                         u"\n\nReturn ("_s + renamedPath + u" (Arg0, Arg1))"_s;
    QString methodText = SSDT::aslBlock(u"Method ("_s + method.name + u", 2, NotSerialized)"_s, body);
    QString externals = SSDT::external(renamedPath, u"MethodObj"_s) + u"    // 2 Arguments\n"_s +
                        // tested before this table declares it: a forward reference to iasl otherwise
                        SSDT::external(inScope(method.name), u"MethodObj"_s);
    if (!scope.isEmpty()) {
        externals.prepend(SSDT::external(scope, u"DeviceObj"_s) + u'\n');
        methodText = SSDT::aslBlock(u"Scope ("_s + scope + u')', methodText);
    }
    const QString guarded = SSDT::aslBlock(u"If (LAnd (CondRefOf ("_s + renamedPath +
                                               u"), LNot (CondRefOf ("_s + inScope(method.name) + u"))))"_s,
                                           methodText);
    return headerComment(method) + u'\n' +
           SSDT::definitionBlock(method.name, u"0x00000000"_s, externals + u"\n\n"_s + guarded);
}

QString addComment(const PrwMethod &method)
{
    return u"Fixing instant awake"_s + SSDT::requiresRename(method.name, method.renamed);
}

// The scope of a method path ("" for a method at the root).
QString scopeOf(const QString &methodPath)
{
    const QString clean = SSDT::cleanPath(methodPath);
    const qsizetype dot = clean.lastIndexOf(u'.');
    return dot < 0 ? QString() : clean.left(dot);
}

// The name the method takes: XPRW, unless an object of the loaded tables in its scope has that
// name or another rename of this results folder gives it (GPRW to XPRW beside UPRW): then the next
// free one, and the log says why. Empty, after a warning, when none is free.
QString renamedName(const SSDT &ssdt, const QString &method, const QString &scope)
{
    const QList<PlistDict> registered = ssdt.registeredPatches(tableName(method) + u".aml"_s);
    QStringList taken;
    for (const QString &candidate : renameCandidates) {
        const QByteArray bytes = candidate.toLatin1();
        QString reason;
        for (const PlistDict &entry : registered) {
            const PlistValue find = entry.value(u"Find"_s);
            const PlistValue replace = entry.value(u"Replace"_s);
            if (replace.toData().contains(bytes) && !find.toData().contains(bytes)) {
                reason = u"本结果中的补丁 \""_s + entry.value(u"Comment"_s).toString() + u"\" 已使用 "_s +
                         candidate;
                break;
            }
        }
        const QString path = (scope.isEmpty() ? u"\\"_s : scope + u'.') + candidate;
        if (reason.isEmpty() && ssdt.declaredInTables(path))
            reason = u"已加载的 ACPI 表中已有 "_s + path;
        if (reason.isEmpty()) {
            if (!taken.isEmpty())
                Log::warning(u"=> "_s + taken.join(u"; "_s) + u", "_s + method + u" 改为重命名为 "_s +
                             candidate + u" (重命名补丁与表中均使用 "_s + candidate + u")"_s);
            return candidate;
        }
        taken.append(reason);
    }
    Log::warning(u"=> "_s + taken.join(u"; "_s) + u", "_s + method + u" 没有可用的新名称! 已终止操作!"_s);
    return {};
}

// The fixed table: the method at the root, declared NotSerialized. Custom mode writes the same for
// such a firmware method.
std::optional<GeneratedTable> prebuiltPrwTable(const SSDT &ssdt, const QString &name)
{
    const PrwMethod method{name, renamedName(ssdt, name, {})};
    if (method.renamed.isEmpty())
        return std::nullopt;
    GeneratedTable table;
    table.name = tableName(name);
    table.source = prwTable(method, {});
    table.comment = addComment(method);
    table.patches = {fixedRename(method)};
    table.prebuilt = true;
    return table;
}

// The custom worker of both actions: the table for the DSDT's method, or none after the stop line.
std::optional<GeneratedTable> customPrwTable(const SSDT &ssdt, const QString &name)
{
    const DSDT &store = *ssdt.dsdt;
    Log::debug(u"正在检查是否存在 "_s + name + u" 方法..."_s);
    const QList<NamespaceEntry> paths = store.getMethodPaths(name);
    if (paths.isEmpty()) {
        Log::warning(u"=> 未找到 "_s + name + u" 方法！"_s);
        const QString usual = renameCandidates.constFirst();
        Log::debug(u"正在检查是否存在 "_s + usual + u" 方法..."_s);
        const QList<MethodInfo> renamed = store.getMethodInfo(usual);
        const bool wasRenamed = std::any_of(renamed.cbegin(), renamed.cend(),
                                            [](const MethodInfo &info) { return info.argumentCount == 2; });
        if (wasRenamed)
            Log::warning(u"=> 已找到 "_s + usual +
                         u" 方法！当前方法已经被重命名,可能非原始ACPI表!请重新获取原始ACPI表后再尝试!\n"_s);
        else
            Log::warning(u"=> 未找到 "_s + usual + u" 方法！已终止操作！"_s);
        return std::nullopt;
    }

    // Only the method that takes a GPE number and a sleep state hands out wake packages; a method
    // of that name with other arguments is something else.
    const QList<MethodInfo> infos = store.getMethodInfo(name);
    const auto info = std::find_if(infos.cbegin(), infos.cend(),
                                   [](const MethodInfo &candidate) { return candidate.argumentCount == 2; });
    if (info == infos.cend()) {
        Log::warning(u"=> "_s + paths.constFirst().path + u" 的 "_s + name +
                     u" 方法不是带 2 个参数的唤醒方法，无需此补丁！已终止操作！"_s);
        return std::nullopt;
    }
    const auto entry = std::find_if(paths.cbegin(), paths.cend(), [&info](const NamespaceEntry &candidate) {
        return candidate.lineIndex == info->lineIndex;
    });
    const QString path = entry == paths.cend() ? paths.constFirst().path : entry->path;
    Log::debug(u"=> 已在 "_s + path + u" 找到 "_s + name + u" 方法！"_s);

    const QString scope = scopeOf(path);
    const PrwMethod method{name, renamedName(ssdt, name, scope)};
    if (method.renamed.isEmpty())
        return std::nullopt;

    GeneratedTable table;
    table.name = tableName(name);
    table.comment = addComment(method);
    table.prebuilt = true;
    table.source = prwTable(method, scope);
    const bool serialized = info->flags != u"NotSerialized"_s;
    if (!serialized && info->syncLevel == 0) {
        table.patches = {fixedRename(method)};
    } else {
        // A Serialized declaration's flags byte (0A) also follows the name where a call passes a
        // byte constant: only the declaration's own bytes, made unique, may be renamed.
        Log::debug(u"=> "_s + name + u" 方法为 "_s + info->flags + u"，生成唯一的重命名补丁"_s);
        table.patches = {ssdt.uniqueRename(SSDT::renameComment(name, method.renamed, table.name), name,
                                            method.renamed, info->lineIndex, store.getDsdt(),
                                            table.name + u".aml"_s)};
    }
    return table;
}

void finishPrwTable(SSDT &ssdt, const std::optional<GeneratedTable> &table)
{
    if (table)
        ssdt.finishTable(*table);
}

} // namespace

void SSDT::ssdtUPRW(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtUPRW(); }, [this] { _ssdtUPRWPrebuilt(); });
}

void SSDT::_ssdtUPRW()
{
    if (ensureDSDT())
        finishPrwTable(*this, customPrwTable(*this, uprwName));
}

void SSDT::_ssdtUPRWPrebuilt()
{
    if (checkIasl())
        finishPrwTable(*this, prebuiltPrwTable(*this, uprwName));
}

void SSDT::ssdtGPRW(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtGPRW(); }, [this] { _ssdtGPRWPrebuilt(); });
}

void SSDT::_ssdtGPRW()
{
    if (ensureDSDT())
        finishPrwTable(*this, customPrwTable(*this, gprwName));
}

void SSDT::_ssdtGPRWPrebuilt()
{
    if (checkIasl())
        finishPrwTable(*this, prebuiltPrwTable(*this, gprwName));
}
