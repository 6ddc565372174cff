/*
 * Works out what a boot loader's configuration does to the firmware's ACPI tables. Entries of an
 * OpenCore or Clover plist are read by patchesOf and dropsOf into one common form, so that apply
 * need not know the boot loader. It copies the DSDT and SSDTs, marks the dropped ones, patches the
 * rest and then corrects checksums. Header filters are compared with the original record, not with
 * patched bytes, so a patch cannot alter which tables a later one applies to.
 */
#include "patch/ConfiguredFirmware.h"

#include "acpi/PatchEntries.h"
#include "acpi/RenameWidening.h"
#include "acpi/TableHeader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The result points at the dicts instead of copying them, so it holds only while root lives
// unchanged. A missing path or a value that is no array gives an empty list, and entries that are
// no dicts are skipped.
QList<const PlistDict *> entriesAt(const PlistDict &root, const QStringList &path)
{
    QList<const PlistDict *> entries;
    const PlistValue *list = PatchEntries::findAtPath(root, path);
    if (!list || !list->isArray())
        return entries;
    for (const PlistValue &entry : list->toArray()) {
        if (entry.isDict())
            entries << &entry.toDict();
    }
    return entries;
}

bool allZero(const QByteArray &bytes)
{
    // Empty input counts as all zero too, since there is no byte to contradict it.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// A header filter of the boot loader: empty or all zero matches every table.
QByteArray filter(const PlistValue &value)
{
    const QByteArray bytes = value.isData() ? value.toData() : value.toString().toLatin1();
    return allZero(bytes) ? QByteArray() : bytes;
}

QByteArray headerId(const AcpiTableRecord &record)
{
    // In the ACPI table header the OEM table id takes up bytes 16 to 23. Raw data that ends
    // earlier gives a shorter or empty id.
    return record.raw.mid(16, 8);
}

bool idMatches(const QByteArray &wanted, const AcpiTableRecord &record)
{
    if (wanted.isEmpty())
        return true;
    // A header id of "CpuPm" padded with three zero bytes differs from a wanted "CpuPm" in the
    // plain comparison but equals it in the last one, which strips the zeros from copies of both.
    const QByteArray id = headerId(record);
    // OpenCore compares the id as it stands or, with NormalizeHeaders, as it rewrote it.
    return id == wanted || PatchEntries::normalizedHeaderField(id) == wanted ||
           // Clover names a table by its id as text, without the zero padding.
           QByteArray(id).replace('\0', QByteArray()) == QByteArray(wanted).replace('\0', QByteArray());
}

bool matches(const QByteArray &signature, const QByteArray &tableId, qint64 length,
             const AcpiTableRecord &record)
{
    // All three conditions must hold, and an empty filter or a length of 0 leaves its condition
    // open. With none of them set, every table matches.
    return (signature.isEmpty() || record.raw.left(4) == signature) && idMatches(tableId, record) &&
           (length == 0 || record.length == length);
}

} // namespace

QList<ConfiguredFirmware::Patch> ConfiguredFirmware::patchesOf(const PlistDict &config, PlistType type)
{
    QList<Patch> patches;
    if (type == PlistType::openCore) {
        for (const PlistDict *entry : entriesAt(config, {u"ACPI"_s, u"Patch"_s})) {
            if (!entry->value(u"Enabled"_s).toBoolean())
                continue;
            Patch patch;
            patch.comment = entry->value(u"Comment"_s).toString();
            patch.find = entry->value(u"Find"_s).toData();
            patch.replace = entry->value(u"Replace"_s).toData();
            patch.mask = entry->value(u"Mask"_s).toData();
            patch.replaceMask = entry->value(u"ReplaceMask"_s).toData();
            patch.count = entry->value(u"Count"_s).toInteger();
            patch.skip = entry->value(u"Skip"_s).toInteger();
            patch.limit = entry->value(u"Limit"_s).toInteger();
            patch.signature = filter(entry->value(u"TableSignature"_s));
            patch.tableId = filter(entry->value(u"OemTableId"_s));
            patch.length = entry->value(u"TableLength"_s).toInteger();
            // A patch with a Base stays in the list and keeps its index, but apply passes over it.
            patch.fromBase = !entry->value(u"Base"_s).toString().isEmpty();
            // A patch with 4 bytes to find and 5 to replace them is left out, as is one with
            // nothing to find. The indexes that apply records count the kept patches, so they can
            // differ from the positions in the plist.
            if (!patch.find.isEmpty() && patch.find.size() == patch.replace.size())
                patches << patch;
        }
        return patches;
    }
    for (const PlistDict *entry : entriesAt(config, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s})) {
        // The flag is the reverse of OpenCore's: an entry here counts unless it is disabled, while
        // one above counts only if it is enabled.
        if (entry->value(u"Disabled"_s).toBoolean())
            continue;
        Patch patch;
        patch.comment = entry->value(u"Comment"_s).toString();
        patch.find = entry->value(u"Find"_s).toData();
        patch.replace = entry->value(u"Replace"_s).toData();
        // No filter, mask or count is read for these entries, so those fields keep the defaults of
        // Patch.
        if (!patch.find.isEmpty() && patch.find.size() == patch.replace.size())
            patches << patch;
    }
    return patches;
}

QList<ConfiguredFirmware::Drop> ConfiguredFirmware::dropsOf(const PlistDict &config, PlistType type)
{
    QList<Drop> drops;
    if (type == PlistType::openCore) {
        for (const PlistDict *entry : entriesAt(config, {u"ACPI"_s, u"Delete"_s})) {
            if (!entry->value(u"Enabled"_s).toBoolean())
                continue;
            Drop drop;
            drop.comment = entry->value(u"Comment"_s).toString();
            drop.signature = filter(entry->value(u"TableSignature"_s));
            drop.tableId = filter(entry->value(u"OemTableId"_s));
            drop.length = entry->value(u"TableLength"_s).toInteger();
            drop.all = entry->value(u"All"_s).toBoolean();
            drops << drop;
        }
        return drops;
    }
    for (const PlistDict *entry : entriesAt(config, {u"ACPI"_s, u"DropTables"_s})) {
        Drop drop;
        drop.signature = entry->value(u"Signature"_s).toString().toLatin1();
        drop.tableId = entry->value(u"TableId"_s).toString().toLatin1();
        drop.length = entry->value(u"Length"_s).toInteger();
        // No comment is read from these entries, so one is built to name the drop: signature
        // "SSDT" and id "CpuPm" give "SSDT - CpuPm".
        drop.comment = QString::fromLatin1(drop.signature) +
                       (drop.tableId.isEmpty() ? QString() : u" - "_s + QString::fromLatin1(drop.tableId));
        // An empty signature would match tables of any kind, so such an entry is left out.
        if (!drop.signature.isEmpty())
            drops << drop;
    }
    return drops;
}

QList<ConfiguredFirmware::Table> ConfiguredFirmware::apply(const QList<AcpiTableRecordPtr> &firmware,
                                                           const QList<Patch> &patches,
                                                           const QList<Drop> &drops)
{
    QList<Table> tables;
    for (const AcpiTableRecordPtr &record : firmware) {
        // The record's raw bytes start off the working copy; patches change the copy and leave the
        // record as it was.
        if (record && (record->signature == u"DSDT"_s || record->signature == u"SSDT"_s))
            tables.append(Table{record, record->raw, {}, {}});
    }
    // Drops come before patches, so that a dropped table is neither patched nor listed as patched.
    for (const Drop &drop : drops) {
        for (Table &table : tables) {
            // The DSDT is never dropped: it is replaced, if at all.
            if (table.record->signature == u"DSDT"_s || table.dropped() ||
                !matches(drop.signature, drop.tableId, drop.length, *table.record))
                continue;
            table.droppedBy << drop.comment;
            // Without All, a drop takes only the first matching table not yet dropped. Two equal
            // drops therefore take the first and the second match.
            if (!drop.all)
                break;
        }
    }
    // Patches run in list order, each on the bytes the earlier ones left: if one turns A into B
    // and the next B into C, A ends as C and both indexes are recorded.
    for (int index = 0; index < patches.size(); ++index) {
        const Patch &patch = patches.at(index);
        if (patch.fromBase)
            continue;
        for (Table &table : tables) {
            if (table.dropped() || !matches(patch.signature, patch.tableId, patch.length, *table.record))
                continue;
            BytePatch bytes;
            bytes.find = patch.find;
            bytes.replace = patch.replace;
            bytes.mask = patch.mask;
            bytes.replaceMask = patch.replaceMask;
            bytes.count = patch.count;
            bytes.skip = patch.skip;
            bytes.limit = patch.limit;
            // Each patch is applied by itself, so that comparing the bytes shows whether this one
            // had an effect. One that finds nothing, or writes back the same bytes, is not
            // recorded.
            QByteArray patched = RenameWidening::applyPatches(table.bytes, {bytes}).bytes;
            if (patched == table.bytes)
                continue;
            table.bytes = std::move(patched);
            table.patchedBy << index;
        }
    }
    // Left until after the last patch, since any further change would upset the sum again: the
    // bytes of an ACPI table must add up to 0 modulo 256.
    for (Table &table : tables) {
        if (table.changed())
            TableHeader::fixChecksum(table.bytes);
    }
    // Dropped tables are still in the list, in firmware order, so a caller who wants only the
    // remaining ones has to check dropped().
    return tables;
}
