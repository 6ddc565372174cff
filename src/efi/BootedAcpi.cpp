/*
 * Replays in memory what OpenCore or Clover does to the firmware's ACPI tables at boot. `boot`
 * stores the firmware tables, configuration and EFI folder as shared constant inputs, and `_boot`
 * works through them into the live tables, the removed ones, an outcome for each patch and drop,
 * and the problems met. The order decides the result: OpenCore deletes, patches, then adds; Clover
 * puts its DSDT in place, drops, patches, then loads its folder's tables. `with` does not alter a
 * result but replays everything from the same inputs with more what-if entries.
 */
#include "efi/BootedAcpi.h"

#include "acpi/NaturalOrder.h"
#include "acpi/TableHeader.h"
#include "efi/LoaderSchema.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using LoaderSchema::Section;
using Kind = BootProblem::Kind;

// `bytes` is the copy that patches change; `original` keeps the table as the firmware gave it.
BootedTable firmwareTable(const FirmwareTable &table)
{
    BootedTable booted;
    booted.name = table.name;
    booted.origin = BootedTable::Origin::firmware;
    booted.bytes = table.bytes;
    booted.original = table.bytes;
    return booted;
}

int indexOfSignature(const QList<BootedTable> &tables, const QByteArray &signature)
{
    for (int i = 0; i < tables.size(); ++i) {
        if (tables.at(i).signature() == signature)
            return i;
    }
    return -1;
}

// A table brought in a live one's place: the old one is kept among the removed.
void replaceAt(QList<BootedTable> &tables, QList<BootedTable> &removed, int at, BootedTable &&table)
{
    // Moved out before the slot is overwritten below, and the new table's `addedBy` is read before
    // that table is moved in.
    BootedTable old = std::move(tables[at]);
    old.replaced = true;
    // A table Clover loads without a SortedOrder has no entry, so a blank reference is stored:
    // `removedBy` is set either way.
    old.removedBy = table.addedBy ? table.addedBy : std::optional<EntryRef>(EntryRef{});
    // An EFI table pushed out by a later one is let go, since it was not part of the firmware's
    // set.
    if (old.origin == BootedTable::Origin::firmware)
        removed << std::move(old);
    tables[at] = std::move(table);
}

// Numbers what-if entries on from those already there, so each has a place of its own and can be
// switched off by its reference. With 3 patches in the configuration and 2 from earlier what-ifs,
// the next ones get 5 and 6.
template <typename Entry> void markExtra(QList<Entry> &entries, int from)
{
    for (int i = 0; i < entries.size(); ++i) {
        entries[i].ref.extra = true;
        entries[i].ref.index = from + i;
    }
}

} // namespace

qint64 PatchOutcome::replaced() const
{
    qint64 total = 0;
    for (const TableHit &hit : tables)
        total += hit.replaced;
    return total;
}

BootedAcpi BootedAcpi::boot(const QList<FirmwareTable> &firmware, const EfiConfig &config,
                            const EfiFolder &folder)
{
    BootedAcpi booted;
    // Shared and constant, so copies and the results of `with` use the same inputs without
    // duplicating the table bytes.
    booted._inputs = std::make_shared<const Inputs>(Inputs{firmware, config, folder});
    booted._boot();
    return booted;
}

QList<FirmwareTable> BootedAcpi::firmwareOf(const QList<AcpiTableRecordPtr> &records)
{
    QList<FirmwareTable> firmware;
    for (const AcpiTableRecordPtr &record : records) {
        if (record)
            firmware << FirmwareTable{record->assembledName, record->raw};
    }
    return firmware;
}

BootedAcpi BootedAcpi::with(const WhatIf &whatIf) const
{
    // Starts empty instead of copying this result, because `_boot` appends to its lists and would
    // otherwise count tables and problems twice.
    BootedAcpi next;
    next._inputs = _inputs ? _inputs : std::make_shared<const Inputs>();
    next._whatIf = _whatIf;
    const EfiConfig &config = next._inputs->config;
    WhatIf more = whatIf;
    // The offsets are taken before the new entries are appended. Extra tables need no numbering
    // here: their references are made during the replay from their position in the list, which
    // grows at its end.
    markExtra(more.patches, int(config.patches.size() + _whatIf.patches.size()));
    markExtra(more.deletes, int(config.deletes.size() + _whatIf.deletes.size()));
    markExtra(more.drops, int(config.dropTables.size() + _whatIf.drops.size()));
    next._whatIf.patches += more.patches;
    next._whatIf.deletes += more.deletes;
    next._whatIf.drops += more.drops;
    next._whatIf.tables += more.tables;
    next._whatIf.off += more.off;
    next._offTables = _offTables;
    next._boot();
    return next;
}

BootedAcpi BootedAcpi::with(const WhatIf &whatIf, const QStringList &offTables) const
{
    // The copy serves to carry the longer list of switched-off tables; its own tables are stale
    // and are not used, as `with` replays from the inputs.
    BootedAcpi without = *this;
    without._offTables += offTables;
    return without.with(whatIf);
}

PlistType BootedAcpi::loader() const
{
    return _inputs ? _inputs->config.kind : PlistType::unknown;
}

const QList<CloverFixes::Fix> &BootedAcpi::cloverMade() const
{
    // A static empty list gives the returned reference something to point to when there are no
    // inputs or the loader is not Clover.
    static const QList<CloverFixes::Fix> none;
    return _inputs && _inputs->config.kind == PlistType::clover ? _inputs->config.fixes : none;
}

const EfiConfig &BootedAcpi::config() const
{
    static const EfiConfig none;
    return _inputs ? _inputs->config : none;
}

const EfiFolder &BootedAcpi::folder() const
{
    static const EfiFolder none;
    return _inputs ? _inputs->folder : none;
}

// The pointer leads into this object's own list, so it must not be kept beyond the object or a
// change to it. The name is compared without regard to case, and null means no such table.
const BootedTable *BootedAcpi::table(const QString &name) const
{
    for (const BootedTable &table : _tables) {
        if (table.name.compare(name, Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

bool BootedAcpi::_isOff(const EntryRef &ref) const
{
    return std::any_of(_whatIf.off.cbegin(), _whatIf.off.cend(),
                       [&](const EntryRef &off) { return off.samePlace(ref); });
}

bool BootedAcpi::_isOffTable(const QString &name) const
{
    return std::any_of(_offTables.cbegin(), _offTables.cend(),
                       [&](const QString &off) { return off.compare(name, Qt::CaseInsensitive) == 0; });
}

// Moves the matching firmware tables to the removed list and notes their names in `drop`. Without
// `all` it stops after the first match.
void BootedAcpi::_dropWhere(DropOutcome &drop, const std::function<bool(const BootedTable &)> &matches,
                            bool all)
{
    // The loop has no step of its own: after a removal the next table has moved into position `t`,
    // and stepping on would pass over it.
    for (int t = 0; t < _tables.size();) {
        const BootedTable &table = _tables.at(t);
        // The DSDT is no entry of the root table: it is replaced, never dropped; the EFI's tables
        // come after the drops.
        if (table.origin != BootedTable::Origin::firmware || table.signature() == "DSDT" ||
            !LoaderSchema::isListedTable(table.signature()) || !matches(table)) {
            ++t;
            continue;
        }
        // The name is noted first, because `table` refers to the list element that `takeAt`
        // removes.
        drop.tables << table.name;
        BootedTable gone = _tables.takeAt(t);
        gone.removedBy = drop.entry;
        _removed << std::move(gone);
        if (!all)
            return;
    }
}

// Runs once on a fresh object. Its lists are only appended to, so a second run would double them.
void BootedAcpi::_boot()
{
    const EfiConfig &config = _inputs->config;
    const EfiFolder &folder = _inputs->folder;
    for (const FirmwareTable &table : _inputs->firmware)
        _tables << firmwareTable(table);
    // ACPICA loads the DSDT before the tables the root table lists, whatever order they were read in.
    std::stable_partition(_tables.begin(), _tables.end(),
                          [](const BootedTable &table) { return table.signature() == "DSDT"; });
    // Without a readable configuration there is nothing to replay: the firmware's tables stay as
    // they are, with no patches, drops or digests.
    if (!config.ok()) {
        _problems << BootProblem{Kind::configNotRead, {}, config.path, config.message, {}, {}, {}};
        for (const SectionProblem &section : config.problems)
            _problems << BootProblem{Kind::sectionKind, {}, {}, {}, section, {}, {}};
        return;
    }
    // Unlike an unreadable configuration, a section of the wrong kind is reported and the replay
    // goes on with the rest.
    for (const SectionProblem &section : config.problems)
        _problems << BootProblem{Kind::sectionKind, {}, {}, {}, section, {}, {}};
    for (const EfiFolder::Refusal &refusal : folder.refusals) {
        // A table's refusal is said where an entry loads it.
        if (refusal.place != EfiFolder::Refusal::Place::table)
            _problems << BootProblem{Kind::linkOutside, {}, refusal.name, {}, {}, refusal.link, {}};
    }
    if (!folder.ownershipProblem.isEmpty())
        _problems << BootProblem{
            Kind::ownerRecordIgnored, {}, TableOwnership::recordName, folder.ownershipProblem, {}, {}, {}};
    if (config.kind == PlistType::openCore)
        _bootOpenCore();
    else
        _bootClover();
    for (BootedTable &table : _tables) {
        // The checksum is set once, after the last patch, and just for tables that a patch
        // changed. The digest comes after it because the checksum byte is part of what it covers.
        if (!table.patchedBy.isEmpty())
            TableHeader::fixChecksum(table.bytes);
        table.digest = TableOwnership::digest(table.bytes);
    }
}

// Builds the table an entry loads. On failure it records the problem itself and returns nothing,
// so callers can go on to the next entry without reporting again.
std::optional<BootedTable> BootedAcpi::_efiTable(const QString &name, const std::optional<EntryRef> &entry)
{
    const EfiFolder &folder = _inputs->folder;
    BootedTable table;
    table.name = name;
    table.origin = BootedTable::Origin::efi;
    table.addedBy = entry;
    QByteArray bytes;
    // A what-if's own table stands for the file the merge is to write.
    const auto extra = std::find_if(_whatIf.tables.cbegin(), _whatIf.tables.cend(), [&](const ExtraTable &t) {
        return entry && entry->extra && t.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (extra != _whatIf.tables.cend()) {
        bytes = extra->bytes;
        table.file = QDir(QDir(folder.configFolder).relativeFilePath(folder.tableFolder)).filePath(name);
    } else {
        const EfiFolder::File *file = folder.file(name);
        // A missing folder is reported ahead of a missing file, as it is the wider cause. A file
        // refused for its link is let through to its own message below.
        if (!folder.tableFolderExists() && (!file || !file->refused)) {
            _problems << BootProblem{Kind::tableFolderMissing, entry, name, folder.tableFolder, {}, {}, {}};
            return std::nullopt;
        }
        if (!file || file->problem == FileReader::Problem::missing) {
            _problems << BootProblem{Kind::fileMissing, entry, name, {}, {}, {}, {}};
            return std::nullopt;
        }
        if (file->refused) {
            _problems << BootProblem{Kind::linkOutside, entry, name, {}, {}, file->refused, {}};
            return std::nullopt;
        }
        if (!file->ok()) {
            _problems << BootProblem{Kind::fileUnreadable, entry, name, file->reason, {}, {}, {}};
            return std::nullopt;
        }
        bytes = file->bytes;
        table.file = file->relative;
        table.ours = file->ours;
    }
    // The table is taken from the check's result and not from the bytes read, so from here on the
    // replay works with what the header check accepted.
    const TableHeaderCheck header = TableHeader::check(name, bytes);
    if (header.damaged()) {
        _problems << BootProblem{Kind::tableDamaged, entry, name, *header.damage, {}, {}, {}};
        return std::nullopt;
    }
    table.bytes = header.table;
    table.original = header.table;
    return table;
}

// Each patch goes over all tables before the next one starts, so a later patch sees the bytes an
// earlier one left. Patches that are off or malformed still get an outcome, which keeps `_patches`
// in step with the list given here; `_wouldHit` depends on that.
void BootedAcpi::_patch(const QList<PatchEntry> &patches)
{
    const PlistType loader = _inputs->config.kind;
    const LoaderSchema::IdRule rule =
        _inputs->config.normalizeHeaders ? LoaderSchema::IdRule::normalized : LoaderSchema::IdRule::exact;
    // The walk of each table's AML, made when a Base or TgtBridge first needs it and again only
    // once a patch changed the table.
    QHash<int, AmlObjects> walks;
    for (const PatchEntry &patch : patches) {
        PatchOutcome outcome{
            patch.ref, patch.on && !_isOff(patch.ref), PatchRule::malformed(patch, loader), {}, {}};
        // The place this patch's outcome will take in `_patches`, which is what a table's
        // `patchedBy` refers to.
        const int index = int(_patches.size());
        if (outcome.on && outcome.malformed != PatchRule::Malformed::none)
            _problems << BootProblem{Kind::patchMalformed, patch.ref, {}, {}, {}, {}, outcome.malformed};
        if (!outcome.on || outcome.malformed != PatchRule::Malformed::none) {
            _patches << outcome;
            continue;
        }
        // Each loader has its own way to confine a patch to an object: Clover's TgtBridge,
        // OpenCore's Base. Walking the AML is left out for patches that use neither.
        const bool needsWalk =
            loader == PlistType::clover ? !patch.tgtBridge.isEmpty() : !patch.base.isEmpty();
        for (int t = 0; t < _tables.size(); ++t) {
            BootedTable &table = _tables[t];
            // Tables added from the EFI are not patched, but a DSDT that Clover put in the
            // firmware's place has another origin and passes.
            if (table.origin == BootedTable::Origin::efi || !LoaderSchema::isListedTable(table.signature()))
                continue;
            // Clover patches the DSDT and the SSDTs, OpenCore what its filter names.
            if (loader == PlistType::clover ? !table.isDefinitionBlock()
                                            : !patch.filter.matches(table.bytes, rule)) {
                // A table the patch does not apply to is still listed, marked as filtered out, so
                // that it differs from one that was searched without a match.
                outcome.tables << TableHit{table.name, true, 0, 0, PatchRule::Miss::noMatch};
                continue;
            }
            // The walks are keyed by position in the table list, which holds because nothing is
            // added to or removed from that list during patching.
            if (needsWalk && !walks.contains(t))
                walks.insert(t, AmlObjects::of(table.bytes));
            const QByteArray before = table.bytes;
            const PatchRule::Outcome applied =
                PatchRule::apply(table.bytes, patch, loader, needsWalk ? &walks[t] : nullptr);
            outcome.tables << TableHit{table.name, false, applied.found, applied.replaced, applied.miss};
            // The bytes are compared instead of trusting the count, since a replacement equal to
            // what it replaces changes nothing. After a real change the recorded offsets may be
            // wrong, so the walk is dropped.
            if (table.bytes != before) {
                table.patchedBy << index;
                walks.remove(t);
            }
        }
        _patches << outcome;
    }
}

// Finds the patches that would match a table added after patching, where the loader itself does
// not apply them. It has to run after the last table is added.
void BootedAcpi::_wouldHit()
{
    const PlistType loader = _inputs->config.kind;
    const LoaderSchema::IdRule rule =
        _inputs->config.normalizeHeaders ? LoaderSchema::IdRule::normalized : LoaderSchema::IdRule::exact;
    // Joined in the same order as the list given to `_patch`, so index `p` means the same patch in
    // both lists.
    const QList<PatchEntry> all = _inputs->config.patches + _whatIf.patches;
    for (int p = 0; p < _patches.size() && p < all.size(); ++p) {
        PatchOutcome &outcome = _patches[p];
        if (!outcome.on || outcome.malformed != PatchRule::Malformed::none)
            continue;
        for (const BootedTable &table : std::as_const(_tables)) {
            if (table.origin == BootedTable::Origin::firmware)
                continue;
            if (loader == PlistType::clover ? !table.isDefinitionBlock()
                                            : !all.at(p).filter.matches(table.bytes, rule))
                continue;
            // The EFI's DSDT in the firmware's place is patched by Clover: no "would".
            if (loader == PlistType::clover && table.origin == BootedTable::Origin::replacementDsdt)
                continue;
            // The patch is tried on a copy, as the live table must keep the bytes that the system
            // will see.
            QByteArray copy = table.bytes;
            if (PatchRule::apply(copy, all.at(p), loader).replaced > 0)
                outcome.wouldHitAdded << table.name;
        }
    }
}

void BootedAcpi::_bootOpenCore()
{
    const EfiConfig &config = _inputs->config;
    const LoaderSchema::IdRule rule =
        config.normalizeHeaders ? LoaderSchema::IdRule::normalized : LoaderSchema::IdRule::exact;
    // Deletes come before the patches, so a deleted table is neither patched nor listed among a
    // patch's hits. An entry that is off is recorded too, with no tables.
    for (const DeleteEntry &entry : config.deletes + _whatIf.deletes) {
        DropOutcome drop{entry.ref, entry.enabled && !_isOff(entry.ref), {}};
        if (drop.on)
            _dropWhere(
                drop, [&](const BootedTable &table) { return entry.filter.matches(table.bytes, rule); },
                entry.all);
        _drops << drop;
    }
    _patch(config.patches + _whatIf.patches);

    QList<std::pair<QString, EntryRef>> adds;
    for (const AddEntry &entry : config.add) {
        // Switching off by table name affects the configuration's entries and not the what-if
        // tables below, so a what-if table can take the place of a file of the same name.
        if (entry.enabled && !_isOff(entry.ref) && !_isOffTable(entry.path))
            adds.append({entry.path, entry.ref});
    }
    for (int i = 0; i < _whatIf.tables.size(); ++i) {
        const ExtraTable &extra = _whatIf.tables.at(i);
        // Numbered on from the configuration's own entries: with 4 of them, the second what-if
        // table gets index 5. The `true` marks it as extra, which lets `_efiTable` use its bytes
        // instead of a file.
        const EntryRef ref{Section::add, int(config.add.size()) + i, extra.comment, extra.name, true};
        if (extra.on && !_isOff(ref))
            adds.append({extra.name, ref});
    }
    for (const auto &[name, ref] : std::as_const(adds)) {
        std::optional<BootedTable> table = _efiTable(name, ref);
        if (!table)
            continue;
        const int dsdt = indexOfSignature(_tables, "DSDT");
        // A DSDT takes over the slot of the live one, so it keeps its place in the load order.
        // Other tables, and a DSDT when none is there, are appended in entry order.
        if (table->signature() == "DSDT" && dsdt >= 0) {
            table->origin = BootedTable::Origin::replacementDsdt;
            replaceAt(_tables, _removed, dsdt, std::move(*table));
        } else {
            _tables << std::move(*table);
        }
    }
    _wouldHit();
}

void BootedAcpi::_bootClover()
{
    const EfiConfig &config = _inputs->config;
    const EfiFolder &folder = _inputs->folder;
    // Index -1, since the DSDT name is a single setting and not an item of a list.
    const EntryRef dsdtRef{Section::dsdtName, -1, {}, config.dsdtName, false};
    // The EFI's DSDT first: the patches apply to it.
    const EfiFolder::File *dsdtFile = folder.file(config.dsdtName);
    if (dsdtFile && dsdtFile->problem != FileReader::Problem::missing) {
        std::optional<BootedTable> table = _efiTable(config.dsdtName, dsdtRef);
        const int dsdt = indexOfSignature(_tables, "DSDT");
        // A file with another signature is reported and left out, and the firmware's DSDT stays in
        // use. If `_efiTable` returned nothing, it has already said why.
        if (table && table->signature() != "DSDT") {
            _problems << BootProblem{Kind::wrongSignature,
                                     dsdtRef,
                                     config.dsdtName,
                                     TableHeader::signatureText(table->signature()),
                                     {},
                                     {},
                                     {}};
        } else if (table && dsdt >= 0) {
            table->origin = BootedTable::Origin::replacementDsdt;
            replaceAt(_tables, _removed, dsdt, std::move(*table));
        } else if (table) {
            table->origin = BootedTable::Origin::replacementDsdt;
            // With no DSDT to replace, the table goes to the front, where the DSDT is expected.
            _tables.prepend(std::move(*table));
        }
    } else if (config.dsdtNameGiven) {
        // Absence is a problem only when the configuration gives the name itself; otherwise a
        // missing file just leaves the firmware's DSDT in use.
        _problems << BootProblem{Kind::fileMissing, dsdtRef, config.dsdtName, {}, {}, {}, {}};
    }

    for (const DropTableEntry &entry : config.dropTables + _whatIf.drops) {
        DropOutcome drop{entry.ref, !_isOff(entry.ref), {}};
        // Clover drops nothing by an entry without a signature.
        if (drop.on && !entry.filter.signature.isEmpty())
            _dropWhere(
                drop,
                [&](const BootedTable &table) {
                    return entry.filter.matches(table.bytes, LoaderSchema::IdRule::unpadded);
                },
                true);
        _drops << drop;
    }
    // Runs after the single drop entries, so its outcome names just the SSDTs they left.
    if (config.dropOem) {
        DropOutcome drop{EntryRef{Section::ssdtDropOem, -1, {}, {}, false}, true, {}};
        _dropWhere(
            drop, [](const BootedTable &table) { return table.signature() == "SSDT"; }, true);
        _drops << drop;
    }
    // Patching happens before the folder's tables are loaded, so those stay unpatched; what a
    // patch would have matched in them is worked out at the end.
    _patch(config.patches + _whatIf.patches);

    // What Clover loads from its folder, in its order.
    QList<std::pair<QString, std::optional<EntryRef>>> names;
    // A SortedOrder that is given replaces the folder listing altogether, even when it is empty.
    // From the listing, tables come without an entry reference.
    if (config.sortedOrder) {
        for (const NamedEntry &entry : *config.sortedOrder)
            names.append({entry.name, entry.ref});
    } else {
        QStringList found = folder.tableNames();
        // macOS leaves "._" files beside each file it copies onto FAT: they are no tables.
        found.removeIf([](const QString &name) { return name.startsWith(u'.'); });
        for (const QString &name : NaturalOrder::sortedNicely(found))
            names.append({name, std::nullopt});
    }
    const int ordered = config.sortedOrder ? int(config.sortedOrder->size()) : 0;
    for (int i = 0; i < _whatIf.tables.size(); ++i) {
        const ExtraTable &extra = _whatIf.tables.at(i);
        if (extra.on)
            names.append(
                {extra.name, EntryRef{Section::sortedOrder, ordered + i, extra.comment, extra.name, true}});
    }
    // Names not to be loaded, or already loaded, in lower case so that spelling differences do not
    // matter. The DSDT file is in from the start, as it was dealt with above.
    QSet<QString> taken{config.dsdtName.toLower()};
    for (const NamedEntry &disabled : config.disabledAml)
        taken.insert(disabled.name.toLower());
    for (const auto &[name, ref] : std::as_const(names)) {
        // A name skipped here for being switched off is not added to `taken`, so a what-if table
        // of the same name can still load later in the list.
        if (taken.contains(name.toLower()) || (ref && _isOff(*ref)) ||
            ((!ref || !ref->extra) && _isOffTable(name)))
            continue;
        // Added before loading, so a name listed twice is loaded once and a failing file is
        // reported once.
        taken.insert(name.toLower());
        std::optional<BootedTable> table = _efiTable(name, ref);
        if (!table)
            continue;
        // SSDTs add up, so each is appended. A table of another signature takes the place of the
        // first live one with that signature, if there is one.
        const int same = table->signature() == "SSDT" ? -1 : indexOfSignature(_tables, table->signature());
        if (same >= 0)
            replaceAt(_tables, _removed, same, std::move(*table));
        else
            _tables << std::move(*table);
    }
    _wouldHit();
}
