/*
 * Hides the uncore bridges, the UNC devices with hardware ID PNP0A03, from macOS. The generated
 * route gives each bridge it finds a new _STA that reports zero on macOS, renaming the firmware's
 * own _STA out of the way where there is one. The prebuilt route renames nothing: it adds an _INI
 * to the bridges that clears the socket mask PRBM their _STA reads.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// Also names the file, as "SSDT-UNC.aml", that is passed to _staRename.
const QString uncTableName = u"SSDT-UNC"_s;

// Sets PRBM, the mask of the populated sockets the bridges' _STA reads, to none on macOS.
QString clearPrbm(const QString &bridge)
{
    // The note is added for UNC0 alone, so the finished source carries it once rather than in four
    // scopes.
    QString body = SSDT::darwinIf(u"PRBM = Zero"_s);
    if (bridge.endsWith(u"UNC0"_s))
        body.prepend(u"// Remove the _OSI test when no older Windows version runs on this\n"
                     u"// machine: PRBM is then cleared for every system, not only for\n"
                     u"// macOS.\n"_s);
    return SSDT::aslBlock(u"Method (_INI, 0, NotSerialized)  // _INI: Initialize"_s, body);
}

} // namespace

void SSDT::ssdtUNC(bool prebuilt)
{
    _dispatch(
        prebuilt, [this] { _ssdtUNC(); }, [this] { _ssdtUNCPrebuilt(); });
}

void SSDT::_ssdtUNC()
{
    if (!ensureDSDT())
        return;
    Log::debug(u"正在查找 UNC (PNP0A03) 设备..."_s);
    const QList<NamespaceEntry> found = dsdt->getDevicePathsWithHid(u"PNP0A03"_s);
    // The empty test has to come first: constFirst needs at least one entry.
    if (found.isEmpty() || found.constFirst().path.isEmpty() ||
        !lastSegment(found.constFirst().path).startsWith(u"UNC"_s)) {
        Log::warning(u"未找到 UNC (PNP0A03) 设备!无需 SSDT-UNC 补丁!已终止操作！\n"_s);
        return;
    }
    // Another PNP0A03 device is a PCI root bridge with devices behind it: hidden, they would be gone.
    QList<NamespaceEntry> bridges;
    for (const NamespaceEntry &entry : found) {
        if (lastSegment(entry.path).startsWith(u"UNC"_s))
            bridges.append(entry);
        else
            Log::debug(u"=> 跳过 "_s + entry.path + u": 不是 UNC 设备"_s);
    }
    Log::debug(u"=> 共找到 "_s + QString::number(bridges.size()) + u" 个 UNC 设备"_s);
    for (qsizetype i = 0; i < bridges.size(); ++i)
        Log::debug(u"=> 第 "_s + QString::number(i + 1) + u" 个 UNC 设备: "_s + bridges.at(i).path);

    QStringList names;
    // These lists grow together in the loop: a bridge adds its External and its scope, and one
    // with its own _STA also adds a patch and an External for the renamed object.
    QStringList externals;
    QStringList scopes;
    QList<PatchSpec> patches;
    for (const NamespaceEntry &bridge : std::as_const(bridges)) {
        const QString name = lastSegment(bridge.path);
        names.append(name);
        externals.append(external(bridge.path, u"DeviceObj"_s));
        Log::debug(u"=> 检查 "_s + name + u": _STA 方法是否存在"_s);
        const QString clean = cleanPath(bridge.path);
        // Ends up in one of two forms. With a firmware _STA, macOS gets Zero and other systems get
        // the renamed object's answer. Without one, other systems get 0x0F, the ACPI status for
        // present, enabled, shown and working.
        QString sta;
        if (const std::optional<FirmwareObject> firmware = _firmwareObject(bridge.path)) {
            // The anchor serves the log line below; the rename itself works from the firmware
            // record.
            const int anchor = dsdt->findNextHex(firmware->entry.lineIndex, firmware->table).firstLine;
            Log::debug(u"=> 在索引 "_s + QString::number(anchor) + u" 找到 "_s + name + u": _STA 方法!"_s);
            Log::debug(u"=> 生成 "_s + name + u": _STA 到 XSTA 的补丁"_s);
            // Earlier patches are passed in, so this one must be appended before the next bridge
            // is handled. The External and the override are both built from the returned renamed
            // object, not from the XSTA text, so they refer to the same name.
            const auto [patch, renamed] =
                _staRename(renameComment(name + u" _STA"_s, u"XSTA"_s, uncTableName), bridge.path, *firmware,
                           uncTableName + u".aml"_s, patches);
            _logFindReplace(patch);
            patches.append(patch);
            externals.append(renamed.external());
            sta = darwinOverride(u"_STA"_s, renamed, u"Zero"_s);
        } else {
            Log::warning(u"=> "_s + name + u": _STA 方法不存在!"_s);
            // Without a _STA of its own the bridge was present: so it stays off macOS.
            sta = staMethod(u"Zero"_s, u"0x0F"_s);
        }
        // Adds a trailing ASL comment and nothing else. If the declaration text does not match
        // exactly, the replace does nothing and the method works the same.
        sta.replace(u"Method (_STA, 0, NotSerialized)"_s,
                    u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s);
        scopes.append(guardedScope(clean, sta, bridge.path));
    }

    GeneratedTable table;
    table.name = uncTableName;
    table.source = definitionBlock(u"UNC"_s, u"0x00001000"_s,
                                   externals.join(u'\n') + u"\n\n"_s + scopes.join(u"\n\n"_s));
    // Lists the bridges handled, as in "UNC0, UNC1".
    table.comment = u"Fixing Uncore Bridges with "_s + names.join(u", "_s) + u" _STA patching"_s;
    table.patches = patches;
    finishTable(table);
}

// Reads no firmware tables, so it works from four fixed bridge paths and carries no patches: the
// firmware's _STA keeps its name and its code, and sees a cleared mask on macOS.
void SSDT::_ssdtUNCPrebuilt()
{
    if (!checkIasl())
        return;
    // Placed ahead of the DefinitionBlock as ASL comments, so it explains the source and adds
    // nothing to the compiled table.
    const QString comment =
        u"// The uncore bridges UNC0 to UNC3 stand in ACPI for four CPU sockets, whether or not\n"
        u"// the sockets hold a CPU; their _STA reads the socket mask PRBM. Writing 0 to PRBM\n"
        u"// hides the bridges of sockets without hardware from macOS.\n"_s;
    // Only bridges the firmware declares get a scope, and none that has an _INI already.
    const QString body = u"External (PRBM, IntObj)\n"_s +
                         candidateScopes({u"_SB.UNC0"_s, u"_SB_.UNC1"_s, u"_SB_.UNC2"_s, u"_SB_.UNC3"_s},
                                         clearPrbm, u"_INI"_s, u"MethodObj"_s);
    GeneratedTable table;
    table.name = uncTableName;
    table.source = comment + definitionBlock(u"UNC"_s, u"0x00000000"_s, body);
    table.comment = u"Fixing Uncore Bridges (X79/C602,X99/C612 Required)"_s;
    table.prebuilt = true;
    finishTable(table);
}
