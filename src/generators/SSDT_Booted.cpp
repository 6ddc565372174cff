#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/TableHeader.h"
#include "core/AtomicFile.h"
#include "core/FolderLock.h"
#include "core/Log.h"
#include "efi/BootedAcpi.h"
#include "efi/EfiConfig.h"
#include "efi/EfiFolder.h"
#include "efi/ProgramEntries.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A key of the store for a table of the EFI: its file name, or, when a table already loaded has
// that name, the name with "-EFI" (then "-EFI-2", ...) before its extension.
QString storeKey(const QString &name, QSet<QString> &taken)
{
    const QString file = QFileInfo(name).fileName();
    // A dot in first position is not taken as the start of an extension, so a name such as ".aml"
    // counts as base in full.
    const qsizetype dot = file.lastIndexOf(u'.');
    const QString base = dot > 0 ? file.left(dot) : file;
    const QString extension = dot > 0 ? file.mid(dot) : QString();
    QString key = file;
    // Keys are compared in lower case because they also become file names in the temporary folder,
    // where two that differ in case alone could collide. With SSDT-1.aml taken the key is
    // SSDT-1-EFI.aml, and with that taken too it is SSDT-1-EFI-2.aml.
    for (int n = 1; taken.contains(key.toLower()); ++n)
        key = base + u"-EFI"_s + (n > 1 ? u'-' + QString::number(n) : QString()) + extension;
    taken.insert(key.toLower());
    return key;
}

// What the loader does not do as the configuration says, in one line each.
QString problemLine(const BootProblem &problem, const QString &configName)
{
    using Kind = BootProblem::Kind;
    switch (problem.kind) {
    case Kind::fileMissing:
        return u"=> "_s + configName + u" 要加载的 "_s + problem.name + u" 不在 EFI 中, 引导器不会加载它"_s;
    case Kind::fileUnreadable:
        return u"=> 无法读取 EFI 中的 "_s + problem.name + u" ("_s + problem.detail +
               u"), 引导器不会加载它"_s;
    case Kind::linkOutside:
        // An empty result tells the caller to log nothing for this problem.
        return problem.name.isEmpty() ? QString()
                                      : u"=> EFI 中的 "_s + problem.name +
                                            u" 是指向 EFI 之外的链接, 未读取, 视为引导器不会加载它"_s;
    case Kind::tableDamaged:
        return u"=> EFI 中的 "_s + problem.name + u" 已损坏 ("_s + problem.detail + u"), 引导器不会加载它"_s;
    case Kind::wrongSignature:
        return u"=> EFI 中的 "_s + problem.name + u" 不是 DSDT (签名为 "_s + problem.detail +
               u"), 不会取代固件的 DSDT"_s;
    case Kind::patchMalformed:
        return u"=> "_s + configName + u" 中的改名 \""_s +
               (problem.entry ? problem.entry->comment : QString()) +
               u"\" 的 Find 与 Replace 无法应用, 引导器会跳过它"_s;
    // These kinds yield no line. A missing table folder does not get this far, since _bootLoaded
    // gives up on it first.
    case Kind::configNotRead:
    case Kind::sectionKind:
    case Kind::tableFolderMissing:
    case Kind::ownerRecordIgnored:
        break;
    }
    return {};
}

} // namespace

// Returns true once dsdt->tables holds the booted tables and bootedLoad is set, and false after a
// warning when the boot could not be reproduced.
bool SSDT::_bootLoaded(const QString &configPath, const QString &loadedFolder, const OutputTarget &loadOutput)
{
    const QString path = QDir::cleanPath(QFileInfo(configPath).absoluteFilePath());
    const QString shown = native(path);
    // Its message says that the firmware's own tables are loaded, so a caller that has already
    // cleared dsdt->tables must restore them before using it.
    const auto cannot = [&](const QString &why) {
        Log::warning(u"=> 无法按 EFI "_s + shown + u" 的启动方式加载: "_s + why +
                     u"; 已加载的是固件本身的表"_s);
        return false;
    };
    const EfiConfig efi = EfiConfig::read(path);
    if (!efi.ok())
        return cannot(efi.status == EfiConfig::Status::unknownKind || efi.message.isEmpty()
                          ? u"它不是 OpenCore 或 Clover 的配置文件"_s
                          : efi.message);
    const EfiFolder folder = EfiFolder::read(efi);
    // Only a link in place of the table folder itself ends the load. Other refusals do not stop it
    // here.
    for (const EfiFolder::Refusal &refusal : folder.refusals) {
        if (refusal.place == EfiFolder::Refusal::Place::tableFolder)
            return cannot(u"表文件夹 "_s + native(refusal.link.path) + u" 是指向 "_s +
                          native(refusal.link.leadsTo) + u" 的链接, 在 EFI 之外"_s);
    }

    // This copy outlives the clearing of dsdt->tables below. It supplies the unchanged records,
    // restores the store on failure and ends up in bootedLoad.
    const TableStore firmwareStore = dsdt->tables;
    QList<FirmwareTable> firmware = BootedAcpi::firmwareOf(firmwareStore.values());
    // Made anew, the program's tables replace those its earlier merges placed: the EFI is taken
    // without them and the renames they brought.
    const ProgramEntries program = ProgramEntries::of(efi, folder);
    // The lambda reads firmware by reference, so a second call after entries were removed from
    // that list boots the shorter one.
    const auto boot = [&] {
        const BootedAcpi booted = BootedAcpi::boot(firmware, efi, folder);
        if (program.isEmpty())
            return booted;
        BootedAcpi::WhatIf without;
        without.off = program.renames;
        return booted.with(without, program.tables);
    };
    BootedAcpi booted = boot();
    // Checked before anything is changed: without its table folder the configuration's boot cannot
    // be shown at all.
    for (const BootProblem &problem : booted.problems()) {
        if (problem.kind == BootProblem::Kind::tableFolderMissing)
            return cannot(u"表文件夹 "_s + native(folder.tableFolder) + u" 不存在"_s);
    }

    // A dump taken while the boot loader ran holds the tables it added: such a table that is one
    // of the EFI's, byte for byte, is loaded once, as the EFI's.
    QStringList copies;
    // Only injected tables that are still in the store and were neither the DSDT nor left out are
    // compared with the EFI's files.
    for (const InjectedTable &injected : std::as_const(injectedTables)) {
        const AcpiTableRecordPtr record = firmwareStore.value(injected.file);
        if (injected.dsdt || injected.leftOut || !record)
            continue;
        for (const EfiFolder::File &file : folder.files) {
            if (file.ok() && TableHeader::check(file.name, file.bytes).table == record->raw) {
                copies << injected.file;
                Log::warning(u"=> "_s + injected.file + u" 与 EFI 中的 "_s + file.name +
                             u" 相同, 是引导器注入的: 按 EFI 加载时只由 EFI 加载它"_s);
                break;
            }
        }
    }
    // The boot is played again without the copies, otherwise such a table would be in the result
    // twice, as the firmware's and as the EFI's. The problems are logged after this, so they are
    // those of the final run.
    if (!copies.isEmpty()) {
        firmware.removeIf([&](const FirmwareTable &table) { return copies.contains(table.name); });
        booted = boot();
    }
    const QString configName = QFileInfo(path).fileName();
    for (const BootProblem &problem : booted.problems()) {
        if (const QString line = problemLine(problem, configName); !line.isEmpty())
            Log::warning(line);
    }

    // The booted tables in their order: a firmware table the configuration left as it was keeps
    // its record; a patched one, and each of the EFI's, is decompiled as a load decompiles.
    QSet<QString> taken;
    QStringList dataTables;
    for (const AcpiTableRecordPtr &record : firmwareStore) {
        if (record && !_isDefinitionTable(record)) {
            dataTables << record->assembledName;
            taken.insert(record->assembledName.toLower());
        }
    }
    // All firmware names are reserved before the first EFI key is made. In a single pass, an EFI
    // table placed earlier than a firmware table of the same name would take its key.
    for (const BootedTable &table : booted.tables()) {
        if (table.isDefinitionBlock() && table.origin == BootedTable::Origin::firmware)
            taken.insert(table.name.toLower());
    }
    // The pointer leads into the list that booted.tables() gives, so booted must not be reassigned
    // while placed is in use.
    struct Placed {
        QString key;
        const BootedTable *table = nullptr;
    };
    QList<Placed> placed;
    TableStore decided;
    for (const BootedTable &table : booted.tables()) {
        if (!table.isDefinitionBlock())
            continue; // the data tables are the firmware's
        if (table.origin == BootedTable::Origin::firmware) {
            const AcpiTableRecordPtr record = firmwareStore.value(table.name);
            if (record && record->raw == table.bytes)
                decided.insert(table.name, record);
            placed << Placed{table.name, &table};
        } else {
            placed << Placed{storeKey(table.name, taken), &table};
        }
    }
    if (placed.isEmpty() || placed.first().table->signature() != "DSDT")
        return cannot(u"启动后没有 DSDT"_s);

    QStringList joint;
    for (const Placed &table : std::as_const(placed))
        joint << table.key;
    if (decided.size() == joint.size()) {
        // Nothing the EFI changes or adds: the records are the firmware's.
        dsdt->tables.clear();
        for (const QString &key : std::as_const(joint))
            dsdt->tables.insert(key, decided.value(key));
    } else {
        QTemporaryDir work(QDir(QDir::tempPath()).filePath(u"tabrimont-booted-XXXXXX"_s));
        if (!work.isValid())
            return cannot(u"无法创建临时文件夹 "_s + QDir::tempPath() + u": "_s +
                          AtomicFile::reasonText(work.errorString(), errno));
        const QDir folderOfTables(work.path());
        QHash<QString, QByteArray> bytes;
        // With ten tables of which eight are decided, the DSDT among them, three files are
        // written: the two undecided ones and the DSDT.
        for (const Placed &table : std::as_const(placed)) {
            // The DSDT is every SSDT's namespace, decided or not.
            if (decided.contains(table.key) && table.table != placed.first().table)
                continue;
            const QString file = folderOfTables.filePath(table.key);
            if (const AtomicFile::Result failed = AtomicFile::write(file, table.table->bytes))
                return cannot(u"无法写入临时文件 "_s + file + u": "_s + failed->reason);
            bytes.insert(file, table.table->bytes);
        }
        const QList<PrePatch> applied = appliedPrePatches;
        try {
            dsdt->tables.clear();
            Log::debug(u"正在按 EFI 的启动方式加载 "_s + QString::number(joint.size() - decided.size()) +
                       u" 个经 EFI 修改或由 EFI 加载的表..."_s);
            if (!_decompileSet(folderOfTables, placed.first().key, joint, {}, joint, bytes, decided,
                               loadOutput, firmwareStore, applied, loadedFolder)) {
                dsdt->tables = firmwareStore;
                appliedPrePatches = applied;
                return cannot(placed.first().table->name + u" 反编译失败"_s);
            }
        } catch (const FolderUnavailable &) {
            // Passed on to the caller instead of being turned into a warning and a false result.
            throw;
        } catch (const std::exception &failure) {
            dsdt->tables = firmwareStore;
            appliedPrePatches = applied;
            return cannot(QString::fromUtf8(failure.what()));
        }
    }

    // The store in the loader's order, each record telling where it comes from.
    TableStore store;
    int firmwareTables = 0;
    int efiTables = 0;
    QString replacement;
    for (const Placed &table : std::as_const(placed)) {
        AcpiTableRecordPtr record = dsdt->tables.value(table.key);
        if (!record)
            continue; // said by the decompile
        if (table.table->origin == BootedTable::Origin::firmware) {
            ++firmwareTables;
        } else {
            // The record is changed in a copy, which then takes its place in the new store.
            AcpiTableRecord ofEfi = *record;
            ofEfi.origin = TableOrigin::efi;
            // The EFI's own name is noted only where the record's name differs by more than case,
            // as it can after storeKey added a suffix.
            if (ofEfi.assembledName.compare(table.table->name, Qt::CaseInsensitive) != 0)
                ofEfi.efiName = table.table->name;
            // Clover patches the DSDT it puts in the firmware's place; no loader patches a table it adds.
            ofEfi.renamedAtBoot =
                efi.kind == PlistType::clover && table.table->origin == BootedTable::Origin::replacementDsdt;
            // The replacement DSDT is named in the closing message and left out of the count of
            // added EFI tables.
            if (table.table->origin == BootedTable::Origin::replacementDsdt)
                replacement = table.table->file.isEmpty() ? table.table->name : table.table->file;
            else
                ++efiTables;
            record = std::make_shared<const AcpiTableRecord>(std::move(ofEfi));
        }
        store.insert(table.key, record);
    }
    // The configuration's effect on data tables is not followed: the firmware's records go in
    // unchanged, behind the definition blocks.
    for (const QString &name : std::as_const(dataTables)) {
        store.insert(name, firmwareStore.value(name));
        ++firmwareTables;
    }
    dsdt->tables = store;

    int renames = 0;
    // Counts renames that took effect, not places changed: one that replaced twelve occurrences
    // adds 1, one that found nothing adds 0.
    for (const PatchOutcome &patch : booted.patches())
        renames += patch.replaced() > 0 ? 1 : 0;
    if (!program.isEmpty())
        Log::debug(u"=> EFI 中本程序之前合并的表 "_s + program.tables.join(u", "_s) + u" (及其 "_s +
                   QString::number(program.renames.size()) +
                   u" 个改名) 未计入: 新生成的表合并时会取代它们"_s);
    Log::debug(u"=> 已按 EFI "_s + shown + u" 的启动方式加载: 固件表 "_s + QString::number(firmwareTables) +
               u" 个, 已应用改名 "_s + QString::number(renames) + u" 个, 替换的 DSDT "_s +
               (replacement.isEmpty() ? u"无"_s : native(replacement)) + u", EFI 自带的表 "_s +
               QString::number(efiTables) + u" 个"_s);
    // Set only on success, with the firmware's store as it was before this load.
    bootedLoad = BootedLoad{path, efi.kind, ResultsOrigin::of(efi, folder), firmwareStore};
    return true;
}
