/*
 * Builds an SSDT whose XOSI method answers operating-system queries in place of _OSI, together
 * with the byte renames that send the firmware's calls to it. One route fits the list of Windows
 * strings to the loaded DSDT or to a chosen version, the other uses a fixed list; both hand a
 * GeneratedTable to finishTable. The renames start as a single patch for every _OSI and fall back
 * to one patch per use inside methods when load-time code or unrelated bytes rule that out. Patch
 * order matters, because later patches are worked out against the earlier ones. When no complete
 * set of renames can be found, no table is made.
 */
#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/NameSegments.h"
#include "acpi/RenameWidening.h"
#include "acpi/TableHeader.h"
#include "core/Log.h"
#include "generators/NameUses.h"

using namespace Qt::StringLiterals;

namespace {

const QString tableName = u"SSDT-XOSI"_s;

// Renamed every time they occur: the firmware's calls reach XOSI, and an OSID method follows first.
PatchSpec osidRename()
{
    PatchSpec rename;
    rename.comment = u"OSID to XSID rename - must come before _OSI to XOSI rename!"_s;
    rename.find = u"4F534944"_s;
    rename.replace = u"58534944"_s;
    return rename;
}

// Names no table, so it is not tied to one, unlike the patches from _nameUseRename. Find and
// replace are both four bytes, which keeps table lengths and offsets unchanged.
PatchSpec osiRename()
{
    PatchSpec rename;
    rename.comment = SSDT::renameComment(u"_OSI"_s, u"XOSI"_s, tableName);
    rename.find = u"5F4F5349"_s;
    rename.replace = u"584F5349"_s;
    return rename;
}

// The package text must store its strings in Local0, because the test placed after it reads
// Local0. Only the macOS branch uses the test; the other branch passes Arg0 on to the real _OSI.
QString osiTable(const QString &comments, const QString &package, const QString &test)
{
    const QString method =
        SSDT::aslBlock(u"Method (XOSI, 1, NotSerialized)"_s,
                       comments + u'\n' + package + u"\n"_s +
                           SSDT::darwinIf(u"Return ("_s + test + u')', u"Return (_OSI (Arg0))"_s));
    return SSDT::definitionBlock(u"XOSI"_s, u"0x00001000"_s, method);
}

} // namespace

void SSDT::ssdtXOSI(bool prebuilt, const QString &versionKey)
{
    _dispatch(
        prebuilt, [&] { _ssdtXOSI(versionKey); }, [&] { _ssdtXOSIPrebuilt(); });
}

void SSDT::_ssdtXOSI(const QString &versionKey)
{
    if (!ensureDSDT())
        return;
    const QList<QPair<QString, QString>> &versions = osiStrings();
    const AcpiTableRecordPtr dsdtRecord = dsdt->getDsdt();

    // The loop does not stop at the first hit, so the last matching entry wins: if entries 2 and 5
    // both occur in the DSDT, detected ends as 5.
    qsizetype detected = -1;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        if (dsdtRecord->table.contains(versions.at(i).second))
            detected = i;
    }
    Log::debug(u"正在检测XOSI方案..."_s);

    // An empty key skips the search and an unknown one matches nothing; both leave -1, which leads
    // to the automatic choice below.
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < versions.size() && !versionKey.isEmpty(); ++i) {
        if (versions.at(i).first == versionKey)
            chosen = i;
    }
    const auto describe = [&versions](qsizetype i) {
        return versions.at(i).first + u" ("_s + versions.at(i).second + u')';
    };
    if (chosen >= 0) {
        Log::debug(u"=> 已手动选择用于 "_s + describe(chosen) + u" 版本的"_s + tableName);
    } else {
        if (detected >= 0)
            Log::debug(u"=> 已自动检测到："_s + versions.at(detected).first + u"（"_s +
                       versions.at(detected).second + u"）"_s);
        // With no string found in the DSDT the first entry is used, so the package then holds a
        // single string.
        chosen = detected >= 0 ? detected : 0;
        Log::debug(u"=> 已自动选择用于 "_s + describe(chosen) + u" 版本的"_s + tableName);
    }
    Log::debug(u"正在创建支持 "_s + describe(chosen) + u" 版本的 "_s + tableName + u".dsl…"_s);

    QStringList entries;
    // Takes every entry up to and including the chosen one, so the order of osiStrings() decides
    // what is answered: chosen = 2 gives entries 0, 1 and 2.
    for (qsizetype i = 0; i <= chosen; ++i) {
        const QString &text = versions.at(i).second;
        // The comma has to stand before the "//", or the ASL comment would swallow it. The last
        // entry gets none.
        entries.append(QString(8, u' ') + u'"' + text + u'"' + (i < chosen ? u", // "_s : u" // "_s) +
                       versions.at(i).first);
    }
    // The entry lines keep their own indentation, one level deeper than the braces.
    const QString package = u"Store (Package ()\n{\n"_s + entries.join(u'\n') + u"\n}, Local0)"_s;
    const QString comments = u"// The Windows versions this firmware is answered as on macOS, up to\n"
                             u"// "_s +
                             versions.at(chosen).first + u"; other systems ask the real _OSI."_s;
    // Match returns the index of the first element equal to Arg0, or Ones if there is none. A
    // string found at index 1 gives 1, which differs from Ones, so the method returns true; an
    // unlisted string gives Ones and so false.
    const QString source =
        osiTable(comments, package, u"LNotEqual (Match (Local0, MEQ, Arg0, MTR, Zero, Zero), Ones)"_s);

    // Without the renames nothing in the firmware would call XOSI, so the table is dropped too.
    // The reason has already been logged by _osiRenames.
    const std::optional<QList<PatchSpec>> patches = _xosiPatches();
    if (!patches)
        return;

    GeneratedTable table;
    table.name = tableName;
    table.source = source;
    table.comment = u"_OSI override to return true through "_s + versions.at(chosen).first +
                    requiresRename(u"_OSI"_s, u"XOSI"_s);
    table.patches = *patches;
    table.progressLogged = true;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}

// Returns the patches in the order they must be applied, or nothing when _OSI cannot be
// redirected.
std::optional<QList<PatchSpec>> SSDT::_xosiPatches() const
{
    QList<PatchSpec> patches;
    Log::debug(u"正在检查 OSID 方法…"_s);
    const QList<NamespaceEntry> osid = dsdt->getMethodPaths(u"OSID"_s, dsdt->getDsdt());
    if (osid.isEmpty()) {
        Log::debug(u"=> 未找到，无需将 OSID 重命名为 XSID"_s);
    } else {
        Log::debug(u"=> 在偏移量 "_s + QString::number(osid.constFirst().lineIndex) + u" 处找到了 "_s +
                   osid.constFirst().path + u" 方法"_s);
        // One patch is enough however many OSID methods were found, since it replaces each
        // occurrence. It must precede the _OSI rename: the name segments _SB_ and OSID side by
        // side contain the bytes of _OSI, but once OSID has become XSID they no longer do.
        patches.append(osidRename());
    }
    Log::debug(u"正在创建 _OSI 到 XOSI 的重命名…"_s);
    const std::optional<QList<PatchSpec>> osiRenames = _osiRenames(patches);
    if (!osiRenames)
        return std::nullopt;
    return patches + *osiRenames;
}

// Has three outcomes: a single patch for every _OSI, a list with one patch per use inside a
// method, or nothing after a logged warning. The patches in alongside are those applied earlier.
std::optional<QList<PatchSpec>> SSDT::_osiRenames(const QList<PatchSpec> &alongside) const
{
    struct TableUses {
        AcpiTableRecordPtr table;
        NameUses::Scan scan;
    };
    QList<TableUses> scans;
    QStringList loadTimeScopes; // "<table> 的 <scope>", each once
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table || !_isDefinitionTable(table))
            continue;
        TableUses uses{table, NameUses::scan(*table, u"_OSI"_s)};
        // Unplaced uses, whose bytes could not be located, count here as well: a call made at load
        // time rules out the general rename whether or not its offset is known.
        for (const QList<NameUses::Use> *list : {&uses.scan.uses, &uses.scan.unplaced}) {
            for (const NameUses::Use &use : *list) {
                const QString scope = name + u" 的 "_s + use.path;
                if (!use.inMethod && !loadTimeScopes.contains(scope))
                    loadTimeScopes.append(scope);
            }
        }
        scans.append(std::move(uses));
    }
    // The rename of every _OSI would also change these bytes where they are no _OSI: across two
    // names ("\_SB.OSIN", "\_TZ.OSIT"), in another name, in a string. The renames made before it
    // (OSID to XSID) have changed the table by then.
    const QStringList foreign = _foreignOsiBytes(alongside);
    // The general rename needs no offsets, so unplaced uses inside methods do no harm on this
    // path.
    if (loadTimeScopes.isEmpty() && foreign.isEmpty())
        return QList<PatchSpec>{osiRename()};

    QString why;
    if (!loadTimeScopes.isEmpty()) {
        const QString scopes = loadTimeScopes.join(u"、"_s);
        Log::debug(u"=> "_s + scopes +
                   u" 中的代码在表加载时调用 _OSI，那时 XOSI 还不存在：只逐个重命名方法中的 _OSI"_s);
        why = scopes + u" 中的代码在表加载时调用 _OSI"_s;
    }
    if (!foreign.isEmpty()) {
        const QString places = foreign.join(u"、"_s);
        Log::debug(u"=> "_s + places +
                   u" 中的字节 5F4F5349 不是 _OSI，重命名全部 _OSI 会改坏它们："_s
                   u"只逐个重命名方法中的 _OSI"_s);
        if (why.isEmpty())
            why = places + u" 中的字节 5F4F5349 不是 _OSI"_s;
    }
    // Ends the whole attempt, discarding patches already collected: a partial set would leave some
    // methods asking _OSI and others XOSI.
    const auto stop = [&why](const QString &reason) {
        Log::warning(u"=> "_s + why + u"，不能重命名全部 _OSI；"_s + reason +
                     u"，无法只重命名方法中的 _OSI! 已终止操作!"_s);
        return std::nullopt;
    };
    const QString owner = tableName + u".aml"_s;
    QList<PatchSpec> renames;
    for (const TableUses &uses : std::as_const(scans)) {
        const QString &table = uses.table->assembledName;
        // A single patch needs the offset of its use, so one unplaced use inside a method is
        // enough to give up. Unplaced load-time uses are passed over, as they keep calling _OSI
        // anyway.
        for (const NameUses::Use &use : uses.scan.unplaced) {
            if (use.inMethod)
                return stop(table + u" 的 "_s + use.path + u" 中的 _OSI 与表中的字节对应不上"_s);
        }
        for (const NameUses::Use &use : uses.scan.uses) {
            if (!use.inMethod)
                continue;
            try {
                // Each patch is worked out with the earlier ones passed along, in the order they
                // will be applied, so the list must not be reordered afterwards.
                PatchSpec rename =
                    _nameUseRename(renameComment(use.path + u" _OSI"_s, u"XOSI"_s, tableName), uses.table,
                                   use.offset, u"_OSI"_s, u"XOSI"_s, owner, alongside + renames);
                Log::debug(u"=> "_s + table + u" 的 "_s + use.path + u" 中的 _OSI (第 "_s +
                           QString::number(use.line) + u" 行):"_s);
                _logFindReplace(rename);
                renames.append(std::move(rename));
            } catch (const AcpiError &) {
                return stop(table + u" 的 "_s + use.path + u" 中的 _OSI 找不到唯一的填充标识"_s);
            }
        }
    }
    if (renames.isEmpty())
        return stop(u"而固件的方法中没有 _OSI"_s);
    return renames;
}

// Lists the places where the general _OSI rename would hit bytes that are not that name. An empty
// list means it has no such side effects in the loaded definition tables.
QStringList SSDT::_foreignOsiBytes(const QList<PatchSpec> &alongside) const
{
    // These must stay the same bytes as in osiRename(), since this check predicts what that patch
    // would do.
    const QByteArray find = QByteArray::fromHex("5F4F5349");
    const QByteArray replace = QByteArray::fromHex("584F5349");
    QList<BytePatch> before;
    for (const PatchSpec &patch : alongside)
        before.append(
            {QByteArray::fromHex(patch.find.toLatin1()), QByteArray::fromHex(patch.replace.toLatin1())});
    QStringList places;
    for (const QString &name : sortedNicely(dsdt->tables.keys())) {
        const AcpiTableRecordPtr table = dsdt->tables.value(name);
        if (!table || !_isDefinitionTable(table))
            continue;
        // The search runs on the patched bytes, while the segments below are decoded from the raw
        // table. Offsets agree only because the earlier patches replace bytes with the same number
        // of bytes, as OSID to XSID does.
        const QByteArray bytes = RenameWidening::applyPatches(table->raw, before).bytes;
        if (!bytes.contains(find))
            continue;
        const NameSegments::Table segments = NameSegments::decode(table->raw);
        // Stepping over the whole match skips nothing, because the first byte of the pattern does
        // not recur in it and two matches cannot overlap.
        for (qsizetype at = bytes.indexOf(find); at >= 0; at = bytes.indexOf(find, at + find.size())) {
            if (NameSegments::classify(segments, at, find, replace) != NameSegments::Hit::name)
                places.append(name + u" 的 "_s + NameSegments::describe(segments, at));
        }
    }
    return places;
}

// Builds a patch for the one name at offset, widening the search bytes with their neighbours until
// they are unique. Throws AcpiError when that is impossible, which _osiRenames turns into a stop.
PatchSpec SSDT::_nameUseRename(const QString &comment, const AcpiTableRecordPtr &table, qsizetype offset,
                               const QString &oldName, const QString &newName, const QString &owner,
                               const QList<PatchSpec> &alongside) const
{
    const QByteArray oldBytes = oldName.toLatin1();
    QList<QByteArray> tables;
    int target = -1;
    for (const AcpiTableRecordPtr &loaded : dsdt->tables) {
        if (!loaded)
            continue;
        // The size before the append is the index this table is about to get. Null records are
        // skipped, so it can differ from the position in the store.
        if (loaded == table)
            target = int(tables.size());
        tables.append(loaded->raw);
    }
    // Guards the equal-length replacement and catches an offset that does not point at the old
    // name.
    if (target < 0 || oldBytes.size() != newName.size() ||
        table->raw.mid(offset, oldBytes.size()) != oldBytes)
        throw AcpiError(u"未找到唯一的填充标识!"_s);
    const auto window =
        RenameWidening::uniqueWindow({tables}, target, offset, oldBytes.size(),
                                     QByteArray(table->raw.size(), '\0'), TableHeader::headerSize);
    if (!window)
        throw AcpiError(u"未找到唯一的填充标识!"_s);
    const QByteArray find = table->raw.mid(window->first, window->second);
    QByteArray replace = find;
    // The window may begin before the name, so the offset is made relative to it: a name at 100 in
    // a window starting at 96 is replaced from byte 4. The surrounding bytes stay as they were.
    replace.replace(offset - window->first, oldBytes.size(), newName.toLatin1());
    PatchSpec patch;
    patch.comment = comment;
    patch.find = QString::fromLatin1(find.toHex().toUpper());
    patch.replace = QString::fromLatin1(replace.toHex().toUpper());
    patch.table = table;
    return _survivingPatch(patch, nameHex(oldName), nameHex(newName), owner, alongside);
}

void SSDT::_ssdtXOSIPrebuilt()
{
    if (!checkIasl())
        return;
    // Match compares whole strings, so each service pack needs its own entry. The order has no
    // effect on the answer here, unlike the list cut off at a chosen version.
    const QStringList strings{u"Windows 2001"_s,      u"Windows 2001.1"_s,
                              u"Windows 2001 SP1"_s,  u"Windows 2001 SP2"_s,
                              u"Windows 2001 SP3"_s,  u"Windows 2006"_s,
                              u"Windows 2006 SP1"_s,  u"Windows 2009"_s,
                              u"Windows 2012"_s,      u"Windows 2013"_s,
                              u"Windows 2015"_s,      u"Windows 2016"_s,
                              u"Windows 2017"_s,      u"Windows 2018"_s,
                              u"Windows 2019"_s,      u"Windows 2020"_s,
                              u"Windows 2021"_s,      u"Microsoft Windows NT"_s,
                              u"Microsoft Windows"_s, u"Microsoft WindowsME: Millennium Edition"_s};
    QStringList quoted;
    for (const QString &text : strings)
        quoted.append(u'"' + text + u'"');
    const QString package = aslBlock(u"Local0 = Package ()"_s, quoted.join(u",\n"_s));
    const QString comments =
        u"// The Windows versions macOS is answered as; other systems ask the real _OSI."_s;

    GeneratedTable table;
    table.name = tableName;
    // The same test as in _ssdtXOSI, written with the != operator instead of LNotEqual.
    table.source = osiTable(comments, package, u"(Ones != Match (Local0, MEQ, Arg0, MTR, Zero, Zero))"_s);
    table.comment = u"_OSI override"_s + requiresRename(u"_OSI"_s, u"XOSI"_s);
    table.patches = {osiRename()};
    // Beside loaded tables the fixed table gets the renames they allow (OSID first, _OSI on its
    // own where the rename of every _OSI would break them); without tables only the plain rename.
    if (dsdt->getDsdt()) {
        // Even the fixed table is given up when the loaded firmware allows no complete set of
        // renames.
        const std::optional<QList<PatchSpec>> patches = _xosiPatches();
        if (!patches)
            return;
        table.patches = *patches;
    }
    table.prebuilt = true;
    table.timing = SnippetTiming::beforeWrite;
    finishTable(table);
}
