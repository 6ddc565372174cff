/*
 * Builds a table that takes over the firmware's _PTS and _WAK so that hooks from other tables run
 * on sleep and wake. The firmware methods are found first, then renamed to ZPTS and ZWAK by
 * patches, and new methods under the old names call the hooks and finally the renamed originals.
 * Table and patches belong together: the dispatchers call names that exist once the renames are
 * applied.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-SleepHook"_s;
// SSDT-LID keeps its hooks in its own device; the other sources' hooks are at the root.
const QString lidPtsHook = u"\\_SB.PCI9.PLID"_s;
const QString lidWakHook = u"\\_SB.PCI9.WLID"_s;

// A firmware method the table takes over and the table that declares it.
struct HookedMethod {
    // The line index in the method info counts within one table, so the two travel together until
    // _declarationRename uses them.
    MethodInfo method;
    AcpiTableRecordPtr table;
};

// Takes the first match when a table lists several, and gives nullopt when it has none.
std::optional<HookedMethod> findMethod(const DSDT &store, const QString &name,
                                       const AcpiTableRecordPtr &table)
{
    Log::debug(u"正在检查是否存在 "_s + name + u" 方法..."_s);
    const QList<MethodInfo> methods = store.getMethodInfo(name, table);
    if (methods.isEmpty()) {
        Log::debug(u"=> 未找到 "_s + name + u" 方法!"_s);
        return std::nullopt;
    }
    Log::debug(u"=> 已找到 "_s + methods.constFirst().declaration + u" 方法!"_s);
    return HookedMethod{methods.constFirst(), table};
}

// The calls of a dispatcher: each hook under CondRefOf, as its table may not be loaded.
QString hookCalls(const QStringList &hooks)
{
    // For the hook PFSH this gives "If (CondRefOf (PFSH))" around "PFSH (Arg0)". No hooks give an
    // empty string, which dispatcher checks for so that it adds no blank line.
    QStringList calls;
    for (const QString &hook : hooks)
        calls << SSDT::aslBlock(u"If (CondRefOf ("_s + hook + u"))"_s, hook + u" (Arg0)"_s);
    return calls.join(u'\n');
}

QString dispatcher(const QString &name, const QString &flag, const QStringList &hooks, const QString &last)
{
    const QString calls = hookCalls(hooks);
    return SSDT::aslBlock(u"Method ("_s + name + u", 1, "_s + flag + u')',
                          calls.isEmpty() ? last : calls + u'\n' + last);
}

} // namespace

// The hook flags count only for a method that is taken over: fixShutdown without needPts adds
// nothing, as pts then stays empty.
void SSDT::ssdtSleepHook(bool fixShutdown, bool led, bool lid, bool wakeScreen, bool needPts, bool needWak)
{
    if (!needPts && !needWak)
        return;
    if (!ensureDSDT())
        return;

    std::optional<HookedMethod> pts;
    std::optional<HookedMethod> wak;
    // The two methods may come from different tables. Once one is found it is kept, and the walk
    // can end when each wanted method has been found.
    _walkTables([&](const AcpiTableRecordPtr &table) {
        if (needPts && !pts)
            pts = findMethod(*dsdt, u"_PTS"_s, table);
        if (needWak && !wak)
            wak = findMethod(*dsdt, u"_WAK"_s, table);
        return (!needPts || pts) && (!needWak || wak);
    });
    if (needPts && !pts)
        Log::warning(u"=> 未找到 _PTS 方法, 将不生成 _PTS 调度入口和重命名补丁!"_s);
    if (needWak && !wak)
        Log::warning(u"=> 未找到 _WAK 方法, 将不生成 _WAK 调度入口和重命名补丁!"_s);
    if (!pts && !wak) {
        Log::warning(u"=> 未找到可调度的 _PTS/_WAK 方法, 已跳过 SSDT-SleepHook!\n"_s);
        return;
    }

    QStringList externals;
    QStringList methods;
    QList<PatchSpec> patches;
    // Adds one method's share to externals, methods and patches. The flag read from the firmware
    // method goes into both the dispatcher and the rename patch, so the two agree. The patches
    // gathered so far are passed on too, so the _WAK rename is worked out with the _PTS one known.
    const auto takeOver = [&](const HookedMethod &found, const QString &name, const QString &renamed,
                              const QStringList &hooks, const QString &last) {
        externals << external(renamed, u"MethodObj"_s);
        for (const QString &hook : hooks)
            externals << external(hook, u"MethodObj"_s);
        const QString flag = _methodFlag({found.method});
        methods << dispatcher(name, flag, hooks, last);
        const PatchSpec fixed = _renameMethodPatch(renameComment(name, renamed, tableName), flag, name,
                                                   renamed, found.method.syncLevel);
        patches << _declarationRename(fixed, name, renamed, found.method.lineIndex, found.table,
                                      tableName + u".aml"_s, patches);
    };
    if (pts) {
        QStringList hooks;
        if (lid)
            hooks << lidPtsHook;
        if (fixShutdown)
            hooks << u"PFSH"_s;
        takeOver(*pts, u"_PTS"_s, u"ZPTS"_s, hooks, u"ZPTS (Arg0)"_s);
    }
    if (wak) {
        // List order is call order: with all three flags set, WLID runs first, then WSCN, WLED and
        // last ZWAK.
        QStringList hooks;
        if (lid)
            hooks << lidWakHook;
        if (wakeScreen)
            hooks << u"WSCN"_s;
        if (led)
            hooks << u"WLED"_s;
        // ACPI defines a result for _WAK, so the firmware's answer is returned; _PTS has none and
        // just calls ZPTS.
        takeOver(*wak, u"_WAK"_s, u"ZWAK"_s, hooks, u"Return (ZWAK (Arg0))"_s);
    }

    GeneratedTable table;
    table.name = tableName;
    // Not gated on _OSI: each hook decides for itself where it acts.
    table.source = definitionBlock(u"SLPHOOK"_s, u"0x00000000"_s,
                                   externals.join(u'\n') + u"\n\n"_s + methods.join(u"\n\n"_s));
    table.comment = u"Dispatch _PTS/_WAK hooks for selected SSDTs"_s;
    table.patches = patches;
    table.timing = SnippetTiming::whenCompiled;
    finishTable(table);
}
