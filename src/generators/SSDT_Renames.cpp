/*
 * Builds binary patches that rename one ACPI object in place and still hit just that object when
 * other patches run beside them. A request enters through uniqueRename() or _declarationRename(),
 * gets a Find pattern that is unique in the loaded tables, and ends in _survivingPatch(), which
 * simulates the neighbouring patches and widens the pattern if they disturb it. The methods share
 * the loaded tables in dsdt and throw AcpiError when no unique pattern can be had.
 * _bytesRenamedBy() uses the same simulation to tell which bytes of a table a set of patches
 * changes.
 */
#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/RenameWidening.h"
#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// Every table starts with its 36-byte header: its checksum changes with every patch applied.
constexpr qsizetype headerSize = 36;

// Also true for an empty array. A signature or table id of zeros places no limit on the table,
// like an empty one.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// An OpenCore patch entry and the tables it is applied to.
struct RegisteredPatch {
    BytePatch patch;
    QByteArray signature;
    QByteArray tableId;
    // Zero accepts a table of any length.
    qint64 length = 0;

    // In the ACPI header the signature takes bytes 0 to 3 and the OEM table id bytes 16 to 23. A
    // shorter id is padded with zero bytes before comparing, so QVNE is compared as those four
    // letters and four zeros. All three conditions must hold.
    [[nodiscard]] bool appliesTo(const AcpiTableRecord &table) const
    {
        return (signature.isEmpty() || allZero(signature) || table.raw.left(4) == signature) &&
               (tableId.isEmpty() || allZero(tableId) ||
                table.raw.mid(16, 8) == tableId.leftJustified(8, '\0')) &&
               (length == 0 || table.length == length);
    }
};

RegisteredPatch registeredPatch(const PlistDict &entry)
{
    RegisteredPatch registered;
    registered.patch.find = entry.value(u"Find"_s).toData();
    registered.patch.replace = entry.value(u"Replace"_s).toData();
    registered.patch.mask = entry.value(u"Mask"_s).toData();
    registered.patch.replaceMask = entry.value(u"ReplaceMask"_s).toData();
    registered.patch.count = entry.value(u"Count"_s).toInteger();
    registered.patch.skip = entry.value(u"Skip"_s).toInteger();
    const PlistValue enabled = entry.value(u"Enabled"_s);
    // An entry without a boolean Enabled counts as enabled.
    registered.patch.enabled = enabled.isBoolean() ? enabled.toBoolean() : true;
    registered.signature = entry.value(u"TableSignature"_s).toData();
    registered.tableId = entry.value(u"OemTableId"_s).toData();
    registered.length = entry.value(u"TableLength"_s).toInteger();
    return registered;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

// Renames the object declared at the given listing line. A null table stands for the DSDT.
PatchSpec SSDT::uniqueRename(const QString &comment, const QString &oldName, const QString &newName,
                              int line, const AcpiTableRecordPtr &table, const QString &owner,
                              const QList<PatchSpec> &alongside) const
{
    const QString oldHex = nameHex(oldName);
    const QString newHex = nameHex(newName);
    // A rename overwrites bytes in place; a different length would shift everything behind it and
    // break the lengths encoded in the table.
    if (oldHex.size() != newHex.size())
        throw AcpiError(u"重命名 "_s + oldName + u" 与 "_s + newName + u" 长度不同"_s);
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    if (!record)
        throw AcpiError(u"未找到唯一的填充标识!"_s);
    PatchSpec core;
    core.comment = comment;
    core.find = oldHex;
    core.replace = newHex;
    PatchSpec patch = _uniquePatch(core, dsdt->findNextHex(line, record).firstLine, record, owner, alongside);
    // Puts back the caller's own table value, which may be null, in place of the record resolved
    // by _uniquePatch().
    patch.table = table;
    return patch;
}

// Widens the bare name by neighbouring bytes until it is unique. The line is one of the hex dump,
// not of the ASL listing, so callers convert it first.
PatchSpec SSDT::_uniquePatch(const PatchSpec &core, int hexLine, const AcpiTableRecordPtr &table,
                             const QString &owner, const QList<PatchSpec> &alongside) const
{
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    if (!record)
        throw AcpiError(u"未找到唯一的填充标识!"_s);
    if (core.find.size() != core.replace.size())
        throw AcpiError(u"补丁 \""_s + core.comment + u"\" 的 Find 与 Replace 长度不同"_s);

    // Where the boot loader looks for Find: every table, end to end (a match across two tables
    // only makes the widening longer).
    QByteArray everyTable;
    for (const AcpiTableRecordPtr &loaded : dsdt->tables) {
        if (loaded)
            everyTable += loaded->raw;
    }
    const UniquePad pad = AmlHex::getShortestUniquePad(record->lines(), everyTable, core.find, hexLine);
    PatchSpec patch = core;
    // The same bytes surround both sides, so only the core changes: _STA to XSTA with a following
    // 00 is 5F53544100 to 5853544100.
    patch.find = pad.prefix + core.find + pad.suffix;
    patch.replace = pad.prefix + core.replace + pad.suffix;
    patch.table = record;
    return _survivingPatch(patch, core.find, core.replace, owner, alongside);
}

// Takes a ready-made pattern and keeps it if it occurs exactly once across all loaded tables. With
// no match or several, it falls back to a pattern built around the declaration at the given line.
PatchSpec SSDT::_declarationRename(const PatchSpec &fixed, const QString &oldName, const QString &newName,
                                   int line, const AcpiTableRecordPtr &table, const QString &owner,
                                   const QList<PatchSpec> &alongside) const
{
    const AcpiTableRecordPtr record = table ? table : dsdt->getDsdt();
    const QByteArray find =
        PatchEntries::hexBytes(fixed.find, u"补丁 \""_s + fixed.comment + u"\" 的 Find"_s);
    qsizetype occurrences = 0;
    for (const AcpiTableRecordPtr &loaded : dsdt->tables) {
        if (loaded)
            occurrences += loaded->raw.count(find);
    }
    // A call of the method can be followed by the very byte its flags make (_LID () then Zero).
    if (occurrences != 1)
        return uniqueRename(fixed.comment, oldName, newName, line, record, owner, alongside);
    PatchSpec patch = fixed;
    patch.table = record;
    return _survivingPatch(patch, nameHex(oldName), nameHex(newName), owner, alongside);
}

// Checks a unique rename against the other patches of the same result, returning it unchanged if
// it still matches once and otherwise with a new Find and Replace around the same core. Throws if
// the pattern does not match its table exactly once, or if no suitable window exists.
PatchSpec SSDT::_survivingPatch(const PatchSpec &rename, const QString &coreFind, const QString &coreReplace,
                                const QString &owner, const QList<PatchSpec> &alongside) const
{
    const AcpiTableRecordPtr target = _recordOf(rename.table);
    if (!target || !dsdt)
        return rename;
    const QString name = u"补丁 \""_s + rename.comment + u'"';
    const QByteArray find = PatchEntries::hexBytes(rename.find, name + u" 的 Find"_s);
    const QByteArray replace = PatchEntries::hexBytes(rename.replace, name + u" 的 Replace"_s);
    const QByteArray oldBytes = PatchEntries::hexBytes(coreFind, name + u" 的 Find"_s);
    const QByteArray newBytes = PatchEntries::hexBytes(coreReplace, name + u" 的 Replace"_s);
    // The padding may itself contain the old name, so the core is the first place where Find has
    // the old bytes and Replace has the new ones at the same offset.
    qsizetype coreInFind = -1;
    for (qsizetype i = 0; i + oldBytes.size() <= find.size() && coreInFind < 0; ++i) {
        if (find.mid(i, oldBytes.size()) == oldBytes && replace.mid(i, newBytes.size()) == newBytes)
            coreInFind = i;
    }
    const qsizetype findAt = target->raw.indexOf(find);
    if (coreInFind < 0 || findAt < 0 || target->raw.indexOf(find, findAt + 1) >= 0)
        throw AcpiError(name + u" 的 Find 未在 "_s + target->assembledName + u" 中唯一匹配 "_s + coreFind);
    // Offset of the name within the whole table; the windows and change masks below use the same
    // coordinates.
    const qsizetype coreAt = findAt + coreInFind;

    QList<AcpiTableRecordPtr> tables;
    int targetIndex = -1;
    for (const AcpiTableRecordPtr &table : dsdt->tables) {
        if (!table)
            continue;
        // The index counts only the tables that are present, because it is later used on lists
        // built in step with this one.
        if (table == target)
            targetIndex = int(tables.size());
        tables.append(table);
    }
    if (targetIndex < 0)
        return rename;

    // Registered patches come first, then those being made in the same run. The loop below applies
    // them in this order, so a later one sees the bytes an earlier one left.
    QList<PlistDict> entries = registeredPatches(owner);
    for (const PatchSpec &patch : alongside) {
        if (!patch.isEmpty())
            entries.append(getOpenCorePatch(patch));
    }
    // A patch that changes the core itself patches this very object (an earlier registration of
    // the same table): it is no neighbour to keep clear of.
    QList<RegisteredPatch> others;
    QByteArray current = target->raw;
    for (const PlistDict &entry : std::as_const(entries)) {
        RegisteredPatch registered = registeredPatch(entry);
        // An entry with the same Find and Replace is this rename from an earlier run, not a
        // neighbour.
        if (registered.patch.find == find && registered.patch.replace == replace)
            continue;
        if (registered.appliesTo(*target)) {
            // Tried alone on the bytes as left by the patches accepted so far. The mask has one
            // byte per table byte, with 1 where something changes; a rejected patch does not
            // advance the current bytes.
            const RenameWidening::PatchedTable step =
                RenameWidening::applyPatches(current, {registered.patch});
            if (step.changed.mid(coreAt, oldBytes.size()).contains('\x01')) {
                Log::debug(u"=> 补丁 \""_s + entry.value(u"Comment"_s).toString() + u"\" 也修改 "_s +
                           coreFind + u"，不作为相邻补丁"_s);
                continue;
            }
            current = step.bytes;
        }
        others.append(registered);
    }

    // Two pictures of all tables, before and after the neighbouring patches. A pattern that is
    // unique in both works whether or not those patches have run.
    QList<QByteArray> asLoaded;
    QList<QByteArray> patched;
    QByteArray blocked;
    QByteArray blockedWhenEnabled;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const AcpiTableRecord &table = *tables.at(i);
        QList<BytePatch> applying;
        for (const RegisteredPatch &registered : std::as_const(others)) {
            if (registered.appliesTo(table))
                applying.append(registered.patch);
        }
        asLoaded.append(table.raw);
        // Only the target's changed bytes are looked at; another table no patch touches stays as it is.
        if (applying.isEmpty() && i != targetIndex) {
            patched.append(table.raw);
            continue;
        }
        const RenameWidening::PatchedTable result = RenameWidening::applyPatches(table.raw, applying);
        patched.append(result.bytes);
        if (i == targetIndex) {
            blocked = result.changed;
            blockedWhenEnabled = result.disabled;
        }
    }

    // The header is off limits because its checksum changes with each applied patch, and a pattern
    // that includes a byte changed by a neighbour would match in only one of the two pictures.
    const bool clear = findAt >= headerSize && !blocked.mid(findAt, find.size()).contains('\x01');
    if (clear && RenameWidening::occurrences(asLoaded, find) == 1 &&
        RenameWidening::occurrences(patched, find) == 1)
        return rename;

    // Clear of every byte the others change, it matches whether they were applied before it or not.
    QByteArray source = target->raw;
    // The window is a start offset and a length in the target table, enclosing the core.
    auto window = RenameWidening::uniqueWindow({asLoaded, patched}, targetIndex, coreAt, oldBytes.size(),
                                               blocked, headerSize);
    if (!window) {
        // Else it is made for the tables as the patches before it leave them (they stand before it
        // in the snippet, or are the table's own earlier ones), clear of what disabled ones change.
        window = RenameWidening::uniqueWindow({patched}, targetIndex, coreAt, oldBytes.size(),
                                              blockedWhenEnabled, headerSize);
        if (!window)
            throw AcpiError(u"未找到唯一的填充标识!"_s);
        // The window now refers to the patched bytes, so Find must be cut from them; the original
        // bytes might not match at that point.
        source = patched.at(targetIndex);
        Log::warning(u"=> "_s + rename.comment +
                     u" 只能在同一结果中排在它之前的补丁应用后匹配, 请勿单独禁用那些补丁!"_s);
    }
    const QByteArray newFind = source.mid(window->first, window->second);
    QByteArray newReplace = newFind;
    // For a core at offset 512 and a window of 7 bytes from 510, the name starts at index 2 and
    // bytes 2 to 5 are overwritten. The rest stays equal to Find.
    newReplace.replace(coreAt - window->first, newBytes.size(), newBytes);

    // Starts from the original request, so the comment and target table carry over and just the
    // two patterns are replaced.
    PatchSpec widened = rename;
    widened.find = hexOf(newFind);
    widened.replace = hexOf(newReplace);
    Log::debug(u"=> "_s + rename.comment +
               u" 已重新加宽，以便与同一结果中的其他补丁共存，且在所有表中唯一:"_s);
    Log::debug(u"           Find: "_s + widened.find);
    Log::debug(u"     Replace: "_s + widened.replace);
    return widened;
}

// Returns a mask as long as the changed bytes reported by the simulation, based on the table as
// loaded. Disabled patches, empty ones and those aimed at another table are left out, and a table
// not renamed at boot is run with an empty list.
QByteArray SSDT::_bytesRenamedBy(const QList<PatchSpec> &patches, const AcpiTableRecord &table) const
{
    QList<BytePatch> applying;
    // The boot loader renames nothing in a table the EFI adds (Clover's DSDT aside).
    for (const PatchSpec &patch : table.renamedAtBoot ? patches : QList<PatchSpec>()) {
        if (patch.isEmpty() || !patch.enabled)
            continue;
        try {
            const RegisteredPatch registered = registeredPatch(getOpenCorePatch(patch));
            if (registered.appliesTo(table))
                applying.append(registered.patch);
        } catch (const AcpiError &) {
            // A patch without valid bytes renames nothing (the snippets refuse it).
        }
    }
    return RenameWidening::applyPatches(table.raw, applying).changed;
}
