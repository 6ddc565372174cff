/*
 * Works out how generated ACPI tables, renames and drops would go into an OpenCore or Clover
 * configuration, and returns that as a plan without changing the configuration or its folder. One
 * Work object carries a run: its steps share _out, _slots, _users and _renameOwners, and each step
 * reads what earlier ones left there, so their order matters. Tables first get file names, then
 * entries are matched with those the user has, and then the firmware is simulated as the boot
 * loader would present it. That simulation repeats in rounds, because switching a table off also
 * withdraws its renames. A link leading out of the configuration's folder ends the run early with
 * a refusal.
 */
#include "patch/MergePlanner.h"

#include "acpi/AcpiError.h"
#include "acpi/DSDT.h"
#include "acpi/PatchEntries.h"
#include "core/FileReader.h"
#include "core/Log.h"
#include "efi/CloverFixes.h"
#include "efi/EfiObservation.h"
#include "efi/TableDeclarations.h"
#include "efi/TableReader.h"
#include "patch/ConfiguredFirmware.h"
#include "patch/MergeConflicts.h"
#include "patch/MergeTwins.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Kind = MergeCause::Kind;

// OpenCore lists a table as a dictionary with a Path, while Clover lists the bare file name as a
// string.
QString tableNameOf(PlistType type, const PlistValue &entry)
{
    return type == PlistType::openCore ? entry.toDict().value(u"Path"_s).toString() : entry.toString();
}

QStringList stringsAt(const PlistDict &root, const QStringList &path)
{
    // A missing path, or one that holds something other than an array, gives an empty list.
    // Elements that are not strings are skipped, so an index into the result need not be the index
    // in the plist array.
    QStringList names;
    const PlistValue *value = PatchEntries::findAtPath(root, path);
    if (!value || !value->isArray())
        return names;
    for (const PlistValue &element : value->toArray()) {
        if (element.isString())
            names.append(element.toString());
    }
    return names;
}

const PlistArray &arrayAt(const PlistDict &root, const QStringList &path)
{
    // The function returns a reference, so the empty result has to outlive the call; a static
    // array does that for every path that holds no array.
    static const PlistArray none;
    const PlistValue *value = PatchEntries::findAtPath(root, path);
    return value && value->isArray() ? value->toArray() : none;
}

// Names compared as a FAT volume compares them.
bool containsName(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// A name segment as it stands in AML: four characters, padded with "_".
QByteArray nameSegBytes(const QString &segment)
{
    // "EC" becomes "EC__" and "_STA" stays as it is; a longer text is cut to its first four
    // characters.
    QByteArray bytes = segment.toLatin1().left(4);
    while (bytes.size() < 4)
        bytes.append('_');
    return bytes;
}

// The names a rename writes: each four-character name of Replace that differs from Find's at the
// same place (padding "_" left off, as the keys of TableDeclarations have them).
QStringList renamedTo(const QByteArray &find, const QByteArray &replace)
{
    QStringList names;
    // With different lengths the bytes of Find and Replace cannot be paired by position, so no
    // name is reported.
    if (find.size() != replace.size())
        return names;
    // A name segment may not start with a digit, so the first character has a stricter test than
    // the other three.
    const auto isLead = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto isName = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    // The window moves one byte at a time, because a name can start at any offset inside a byte
    // pattern. For Find "_CRS" and Replace "XCRS" the single window differs and gives "XCRS";
    // surrounding bytes that are equal on both sides give nothing.
    for (qsizetype i = 0; i + 4 <= replace.size(); ++i) {
        const QByteArray written = replace.mid(i, 4);
        if (written == find.mid(i, 4) || !isLead(written.at(0)) ||
            !std::all_of(written.cbegin() + 1, written.cend(), isName))
            continue;
        QString name = QString::fromLatin1(written);
        // "EC__" is reported as "EC". The size test keeps one character, so "____" ends as "_" and
        // not as an empty name.
        while (name.size() > 1 && name.endsWith(u'_'))
            name.chop(1);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QString dsdtNameOf(const PlistDict &config)
{
    const PlistValue *dsdtName = PatchEntries::findAtPath(config, {u"ACPI"_s, u"DSDT"_s, u"Name"_s});
    // A missing name and an empty one both fall back to DSDT.aml, the file Clover looks for by
    // default.
    return dsdtName && !dsdtName->toString().isEmpty() ? dsdtName->toString() : u"DSDT.aml"_s;
}

QString digestOf(const QByteArray &bytes)
{
    // The hex digest serves as the key under which _read keeps what it learned about a table's
    // bytes.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isDataTable(const QByteArray &bytes)
{
    // Any other four-byte signature, such as "APIC", counts as data. Content shorter than a
    // signature, including the empty bytes of a table that could not be read, does not.
    return bytes.size() >= 4 && !bytes.startsWith("SSDT") && !bytes.startsWith("DSDT");
}

// A record of a table the EFI brings in the firmware's place, for the byte patches to act on.
AcpiTableRecordPtr recordOf(const QString &name, const QByteArray &bytes)
{
    auto record = std::make_shared<AcpiTableRecord>();
    record->assembledName = name;
    record->raw = bytes;
    record->signature = QString::fromLatin1(bytes.left(4));
    // The offsets are those of the standard ACPI table header: signature at 0, OEM ID at 10 (6
    // bytes), OEM table ID at 16 (8 bytes). Both IDs can be padded with NUL characters, which are
    // taken out so that they compare as plain text.
    record->id = QString::fromLatin1(bytes.mid(16, 8)).remove(QChar(0));
    record->oem = QString::fromLatin1(bytes.mid(10, 6)).remove(QChar(0));
    // The length is that of the bytes at hand; the length field inside the header is not
    // consulted.
    record->length = bytes.size();
    return record;
}

// The state of a name in the table folder, for a new table.
struct Slot {
    enum class State {
        free,      // nothing there
        unchanged, // the very bytes
        ours,      // an older table of the program's: it may be replaced
        held,      // someone else's: see holder
    };
    State state = State::free;
    PlannedTable::Holder holder = PlannedTable::Holder::none;
    // What the file on disk holds. It stays empty when nothing is there, when the name is a link,
    // and when the file could not be read.
    QByteArray bytes;
};

// A table the configuration loads, as found.
struct UserTable {
    PlannedUserTable planned;
    bool dsdt = false; // brought in the firmware DSDT's place
};

// The state of a single planning run. run() adds to its members and does not reset them, so each
// plan needs a fresh object, and the configuration, snippet arrays and machine that the input
// points to must stay alive until it returns.
class Work {
public:
    explicit Work(const MergePlanner::Input &input)
        : _in(input), _configFolder(QFileInfo(input.configPath).absolutePath()), _boundary(_configFolder),
          _configName(QFileInfo(input.configPath).fileName())
    {
    }

    // Runs the steps in the order their data needs. The ownership record comes before placing,
    // since _slot() asks it whose a file is; placing comes before the entries and the user's
    // tables, which are compared with the final file names; the renames' fates come last, when no
    // table's fate can change any more.
    MergePlanner::Result run()
    {
        QString folder = QDir(_configFolder).filePath(u"ACPI"_s);
        _refuse(u"ACPI 目录"_s, folder);
        if (_in.type == PlistType::clover) {
            folder = QDir(folder).filePath(u"patched"_s);
            // Clover's tables sit one level deeper, and either level can be a link, so each is
            // checked by itself.
            _refuse(u"ACPI/patched 目录"_s, folder);
        }
        _out.tableFolder = folder;
        _note(folder);
        // After a refusal the folder counts as missing, even when the link leads to an existing
        // folder.
        _out.tableFolderExists = _out.refusals.isEmpty() && QFileInfo(folder).isDir();
        _readRecord();
        // The result returned here has the folder, the ownership and the refusals, but no tables
        // yet.
        if (!_out.refusals.isEmpty())
            return _out;
        _place();
        _matchEntries();
        _readUsers();
        // Placing and reading the user's tables can add refusals of their own. They are tested
        // once both are done, so one result names the links found in either step.
        if (!_out.refusals.isEmpty())
            return _out;
        _matchRenamesAndDrops();
        _cloverFixes();
        _weigh();
        _renamesOfOffTables();
        // The user's tables are copied out at the very end because _weigh() still fills in which
        // of them are superseded, and by what.
        for (const UserTable &user : std::as_const(_users))
            _out.users << user.planned;
        return _out;
    }

private:
    // ---- looking -------------------------------------------------------------------------------

    void _note(const QString &path)
    {
        // A path is observed at its first use, and the callers do this before they read the file.
        // A file that changes between the two then no longer matches its observation. Later calls
        // for the same path keep that first observation.
        if (!_noted.contains(path)) {
            _noted.insert(path);
            _out.observed << MergePlanner::observe(path);
        }
    }

    // A link on the way to path that leads out of the configuration's folder: refused. True when so.
    bool _refuse(const QString &what, const QString &path)
    {
        const std::optional<EfiBoundary::Link> link = _boundary.linkOutside(path);
        if (!link)
            return false;
        // Several tables can lie behind the same link. It is listed once, with the description of
        // whatever met it first, yet the answer is still true for each of them.
        const bool known =
            std::any_of(_out.refusals.cbegin(), _out.refusals.cend(),
                        [&](const MergePlanner::Refusal &r) { return r.link.path == link->path; });
        if (!known)
            _out.refusals << MergePlanner::Refusal{what, *link};
        return true;
    }

    // The ownership record is asked about paths relative to the configuration's folder, such as
    // "ACPI/patched/SSDT-EC.aml" for Clover, and not about absolute ones.
    QString _relative(const QString &path) const { return QDir(_configFolder).relativeFilePath(path); }

    void _readRecord()
    {
        // Loads the list of tables the program wrote earlier. A missing or unreadable record is no
        // error: the ownership stays empty, files that differ from the new tables then count as
        // the user's, and the new tables go in under other names.
        const QString path = QDir(_configFolder).filePath(TableOwnership::recordName);
        const QFileInfo info(path);
        _note(path);
        if (info.isSymLink()) {
            // The record's name is the program's: a link there is someone else's doing, and the next
            // record would be written through it.
            _out.refusals << MergePlanner::Refusal{u"本程序的记录文件"_s,
                                                   {path, EfiBoundary::resolved(path)}};
            return;
        }
        if (!info.exists())
            return;
        const FileReader::Result read = FileReader::read(path, TableOwnership::maxRecordBytes);
        _out.ownership = read.ok() ? TableOwnership::fromRecord(read.bytes) : TableOwnership();
        // Two failures end up in one message: the file could not be read, or it was read but its
        // content was not accepted as a record.
        const QString problem = read.ok() ? _out.ownership.problem() : read.reason;
        if (!problem.isEmpty())
            Log::debug(u"=> 已忽略 "_s + path + u": "_s + problem +
                       u" (它只会让更少的表被视为本程序生成的)"_s);
    }

    // Finds out what stands under a name in the table folder and whether the new table with these
    // bytes may take it. The tests go from links to absence, to readability, to content, and the
    // first that applies decides. A link out of the folder is also put into _out.refusals, which
    // later ends the run.
    Slot _slot(const QString &name, const QByteArray &bytes)
    {
        Slot slot;
        const QString path = QDir(_out.tableFolder).filePath(name);
        if (_refuse(u"表 "_s + name, path)) {
            slot.state = Slot::State::held;
            slot.holder = PlannedTable::Holder::link;
            return slot;
        }
        _note(path);
        const QFileInfo info(path);
        // This link stays inside the configuration's folder, so it is no refusal, but the name
        // still counts as held. The test has to come before exists(), which follows links: a link
        // with a missing target would otherwise look like a free name.
        if (info.isSymLink()) {
            slot.state = Slot::State::held;
            slot.holder = PlannedTable::Holder::link;
            return slot;
        }
        if (!info.exists())
            return slot;
        // A folder or device with this name is not opened. It gets a failed result instead and so
        // becomes "held" by the same path as a file that cannot be read.
        FileReader::Result read = info.isFile()
                                      ? FileReader::read(path, FileReader::maxTableBytes)
                                      : FileReader::Result{{}, FileReader::Problem::notRegular, {}, 0};
        if (!read.ok()) {
            slot.state = Slot::State::held;
            slot.holder = PlannedTable::Holder::other;
            return slot;
        }
        slot.bytes = std::move(read.bytes);
        // Equal bytes are tested before ownership, so a file the user copied there himself also
        // counts as unchanged when it is the same table.
        if (slot.bytes == bytes)
            slot.state = Slot::State::unchanged;
        else if (_out.ownership.isOurs(_relative(path), slot.bytes))
            slot.state = Slot::State::ours;
        else {
            // The file is readable, differs from the new table and is not in the ownership record,
            // so it belongs to the user and keeps its name.
            slot.state = Slot::State::held;
            slot.holder = PlannedTable::Holder::usersTable;
        }
        return slot;
    }

    // ---- where the new tables go ---------------------------------------------------------------

    void _place()
    {
        // File names already given out in this run, in lower case, because two names that differ
        // in case alone are one file on a FAT volume.
        QSet<QString> taken;
        QSet<QString> snippetNames;
        // The names of all snippet tables are collected before any is placed. Otherwise a fallback
        // name chosen for an early table could be the proper name of a later one.
        for (const PlistValue &entry : std::as_const(*_in.snippetTables))
            snippetNames.insert(tableNameOf(_in.type, entry).toLower());
        for (const PlistValue &entry : std::as_const(*_in.snippetTables)) {
            PlannedTable table;
            table.snippetName = tableNameOf(_in.type, entry);
            // A table the snippet lists twice is planned once, from its first entry.
            if (std::any_of(_out.tables.cbegin(), _out.tables.cend(),
                            [&](const PlannedTable &t) { return t.snippetName == table.snippetName; }))
                continue;
            const QString source = QDir(_in.resultsFolder).filePath(table.snippetName);
            _note(source);
            FileReader::Result read = FileReader::read(source, FileReader::maxTableBytes);
            table.bytes = std::move(read.bytes);
            table.name = table.snippetName;
            table.file = _in.inPlace ? PlannedTable::File::copied : PlannedTable::File::notCopied;
            // Without a folder there is nothing to compare with: the table keeps its own name and
            // counts as not copied. It gets no entry in _slots, so later lookups there yield a
            // default slot, which reads as free.
            if (!_out.tableFolderExists) {
                table.file = PlannedTable::File::notCopied;
                _out.tables << table;
                continue;
            }
            Slot slot = _slot(table.name, table.bytes);
            if (slot.state == Slot::State::held) {
                // This records who holds the name the table should have had. It is set before the
                // search, so holders of the fallback names do not overwrite it.
                table.heldBy = slot.holder;
                // A name of its own, the same one every time: "<name>-TABRI.aml", then "-TABRI-2"...
                QString stem = table.snippetName;
                if (stem.endsWith(u".aml"_s, Qt::CaseInsensitive))
                    stem.chop(4);
                // For SSDT-EC.aml the loop tries SSDT-EC-TABRI.aml, then SSDT-EC-TABRI-2.aml, up
                // to -TABRI-99. A candidate that is free ends it, and so does one that already
                // holds these bytes or an older table of the program's, which is how a repeated
                // run comes back to the same name.
                for (int k = 1; slot.state == Slot::State::held; ++k) {
                    // With all 99 names used up, the exception abandons the whole plan; no partial
                    // result is returned.
                    if (k > 99)
                        throw AcpiError(u"无法为新表 "_s + table.snippetName + u" 找到可用的文件名 ("_s +
                                        _out.tableFolder + u" 中 "_s + stem + u"-TABRI*.aml 都已被占用)"_s);
                    const QString candidate =
                        stem + u"-TABRI"_s + (k > 1 ? u'-' + QString::number(k) : QString()) + u".aml"_s;
                    // The slot is still "held" here, so the loop goes on with the next number.
                    if (taken.contains(candidate.toLower()) || snippetNames.contains(candidate.toLower()))
                        continue;
                    table.name = candidate;
                    slot = _slot(candidate, table.bytes);
                }
            }
            taken.insert(table.name.toLower());
            // When the plan is not for the configuration in place, the table stays "notCopied"
            // whatever the slot says. The slot still matters then, since it decided the name.
            if (_in.inPlace) {
                if (slot.state == Slot::State::unchanged)
                    table.file = PlannedTable::File::unchanged;
                else if (slot.state == Slot::State::ours) {
                    table.file = PlannedTable::File::replacesOurs;
                    // The older content is kept with the plan, since the new table takes over its
                    // file name.
                    table.replacedBytes = slot.bytes;
                }
            }
            // Kept under the final name, which may be a -TABRI one. _matchEntries() and
            // _readUsers() look the slot up by that same name.
            _slots.insert(table.name, slot);
            _out.tables << table;
        }
    }

    // The configuration's own entries of the names the tables go in under stay as they are.
    void _matchEntries()
    {
        // Marks each new table that the configuration already lists under its final file name, and
        // whether it is switched off there. A table listed and on is pinned from here on: later
        // reasons against it are noted in keptDespite and do not switch it off.
        const PlistDict &config = *_in.config;
        const QStringList disabled = stringsAt(config, {u"ACPI"_s, u"DisabledAML"_s});
        QStringList order = stringsAt(config, {u"ACPI"_s, u"SortedOrder"_s});
        const QString dsdt = dsdtNameOf(config);
        for (PlannedTable &table : _out.tables) {
            if (_in.type == PlistType::openCore) {
                // A path can be listed in several Add entries, and one enabled entry is enough for
                // the table to load. With one entry on and one off, the table counts as existing
                // and not off.
                bool on = false;
                for (const PlistValue &entry : arrayAt(config, {u"ACPI"_s, u"Add"_s})) {
                    if (!entry.isDict() || entry.toDict().value(u"Path"_s).toString().compare(
                                               table.name, Qt::CaseInsensitive) != 0)
                        continue;
                    table.entryExisted = true;
                    on = on || entry.toDict().value(u"Enabled"_s).toBoolean();
                }
                table.entryOff = table.entryExisted && !on;
            } else {
                // Without a SortedOrder Clover loads every table of ACPI/patched: one already there
                // is listed when the list is made.
                const Slot slot = _slots.value(table.name);
                // With a SortedOrder, being listed there counts. Without one, a file already in
                // the folder counts, except under the DSDT's name, which _readUsers() keeps out of
                // the ordinary tables too.
                table.entryExisted =
                    _in.sortedOrderMissing
                        ? (slot.state == Slot::State::unchanged || slot.state == Slot::State::ours) &&
                              table.name.compare(dsdt, Qt::CaseInsensitive) != 0
                        : containsName(order, table.name);
                // Clover switches tables off in the separate DisabledAML list, so a table can be
                // off there without being listed in SortedOrder.
                table.entryOff = containsName(disabled, table.name);
            }
            if (table.entryOff)
                table.fate = PlannedTable::Fate::disabled;
        }
    }

    // ---- what the configuration loads now ------------------------------------------------------

    void _take(const QString &name, qsizetype position, bool dsdt)
    {
        // Adds one table the configuration loads to _users. A missing file is logged and left out,
        // while one that cannot be read is kept with its problem, so that _weigh() can warn that
        // it was not checked. The position is the index in OpenCore's Add array, or -1 for Clover.
        UserTable user;
        user.planned.name = name;
        user.planned.file = QDir(_out.tableFolder).filePath(name);
        user.planned.position = position;
        user.dsdt = dsdt;
        if (_refuse(u"EFI 中的表 "_s + name, user.planned.file))
            return;
        _note(user.planned.file);
        const QFileInfo info(user.planned.file);
        // exists() follows links and is false for one whose target is gone. The second test keeps
        // such a link from being passed over as a missing file.
        if (!info.exists() && !info.isSymLink()) {
            Log::debug(u"=> "_s + _configName + u" 加载的 "_s + name + u" 不在 "_s + _out.tableFolder +
                       u" 中，跳过"_s);
            return;
        }
        FileReader::Result read = FileReader::read(user.planned.file, FileReader::maxTableBytes);
        if (read.ok())
            user.planned.bytes = std::move(read.bytes);
        else
            user.planned.problem = read.reason;
        // A link does not count as the program's own table, even when the bytes behind it match
        // the record.
        user.planned.ours =
            !info.isSymLink() && _out.ownership.isOurs(_relative(user.planned.file), user.planned.bytes);
        _users << user;
    }

    // Collects the tables that load beside the new ones. Files that a new table equals or replaces
    // are left out, as the new table would otherwise be found in conflict with itself.
    void _readUsers()
    {
        if (!_out.tableFolderExists)
            return;
        const PlistDict &config = *_in.config;
        // A new table's own file (the same bytes, or an older one of ours it replaces) is the new table.
        QStringList replaced;
        for (const PlannedTable &table : std::as_const(_out.tables)) {
            const Slot slot = _slots.value(table.name);
            if (slot.state == Slot::State::unchanged || slot.state == Slot::State::ours)
                replaced << table.name;
        }
        if (_in.type == PlistType::openCore) {
            // The index in the whole Add array is passed on as the position, so skipped entries
            // still count: with entry 0 disabled, the first table taken has position 1.
            const PlistArray &add = arrayAt(config, {u"ACPI"_s, u"Add"_s});
            for (qsizetype i = 0; i < add.size(); ++i) {
                const PlistValue &entry = add.at(i);
                if (!entry.isDict() || !entry.toDict().value(u"Enabled"_s).toBoolean())
                    continue;
                const QString name = tableNameOf(_in.type, entry);
                if (EfiBoundary::staysInside(name) && !containsName(replaced, name))
                    _take(name, i, false);
            }
            // In OpenCore a replacement DSDT is an ordinary Add entry under any name, so it is
            // recognised by its signature. A table that could not be read has no bytes and is not
            // taken for a DSDT.
            for (UserTable &user : _users)
                user.dsdt = user.planned.bytes.startsWith("DSDT");
            return;
        }
        const QStringList disabled = stringsAt(config, {u"ACPI"_s, u"DisabledAML"_s});
        QStringList names;
        if (!_in.sortedOrderMissing) {
            names = stringsAt(config, {u"ACPI"_s, u"SortedOrder"_s});
        } else {
            // Without a SortedOrder every .aml file of the folder loads. Hidden and system files
            // are asked for explicitly, as QDir leaves them out by default.
            for (const QFileInfo &file :
                 QDir(_out.tableFolder)
                     .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
                if (file.fileName().endsWith(u".aml"_s, Qt::CaseInsensitive))
                    names << file.fileName();
            }
        }
        // Clover loads ACPI/patched/DSDT.aml (or the name the configuration gives) in the firmware's place.
        const QString dsdt = dsdtNameOf(config);
        // The DSDT is removed here, even when SortedOrder names it, and is taken by itself below;
        // otherwise it would be in _users twice.
        names.removeIf([&](const QString &name) { return name.compare(dsdt, Qt::CaseInsensitive) == 0; });
        names.removeDuplicates();
        for (const QString &name : std::as_const(names)) {
            // Clover's list is taken as plain file names, so one with a slash is skipped. An
            // OpenCore Path may lead into a subfolder, and the branch above has no such test.
            if (EfiBoundary::staysInside(name) && !name.contains(u'/') && !containsName(replaced, name) &&
                !containsName(disabled, name))
                _take(name, -1, false);
        }
        // The DSDT is taken whenever a file or link of its name is there, whatever SortedOrder or
        // DisabledAML say.
        const QString dsdtPath = QDir(_out.tableFolder).filePath(dsdt);
        if (EfiBoundary::staysInside(dsdt) &&
            (QFileInfo(dsdtPath).isFile() || QFileInfo(dsdtPath).isSymLink()))
            _take(dsdt, -1, true);
    }

    // ---- renames and drops the user has already ------------------------------------------------

    // The table a rename of the snippet is for: the rename's comment names the table ("... - requires
    // SSDT-X.aml"), or the table's names the rename ("... - requires _CRS to XCRS rename").
    int _tableOf(const PlistValue &entry) const
    {
        // Finds the owner in two passes over all tables. A table's file name in the rename's
        // comment is the stronger sign, so it is tried for every table before the wording of the
        // tables' own comments. The result is an index into _out.tables, or -1 when neither fits,
        // which _tieRenamesByReferences() may still settle.
        const QString comment = entry.toDict().value(u"Comment"_s).toString();
        for (int t = 0; t < _out.tables.size(); ++t) {
            if (comment.contains(u"requires "_s + _out.tables.at(t).snippetName))
                return t;
        }
        for (int t = 0; t < _out.tables.size(); ++t) {
            const QString table = _in.tableComments.value(_out.tables.at(t).snippetName);
            const qsizetype at = table.indexOf(u" - requires "_s);
            if (at < 0)
                continue;
            // 12 is the length of " - requires ". From "Touchpad - requires _CRS to XCRS rename"
            // this leaves "_CRS to XCRS rename", which is then looked for in the rename's comment.
            // The test for the ending " rename" passes over tables that require something else.
            const QString needed = table.mid(at + 12).trimmed();
            if (needed.endsWith(u" rename"_s) && comment.contains(needed))
                return t;
        }
        return -1;
    }

    // Pairs each snippet entry with the user's equal entries. The result and owners get one
    // element per added entry, in the same order, and later code depends on it: index r means the
    // same rename in _in.snippetRenames, _out.renames and _renameOwners.
    QList<PlannedEntry> _match(const PlistArray &added, const PlistArray &users, bool renames,
                               QList<int> &owners) const
    {
        QList<PlannedEntry> planned;
        for (const PlistValue &entry : added) {
            PlannedEntry item;
            item.label = entry.toDict().value(u"Comment"_s).toString();
            if (item.label.isEmpty() && !renames) {
                // Clover's drops carry no comment: the table they name.
                QStringList parts{entry.toDict().value(u"Signature"_s).toString(),
                                  entry.toDict().value(u"TableId"_s).toString()};
                parts.removeAll(QString());
                item.label = parts.join(u" - "_s);
            }
            for (const PlistValue &user : users) {
                const bool same = renames ? MergeTwins::sameRename(_in.type, user, entry)
                                          : MergeTwins::sameDrop(_in.type, user, entry);
                if (!same)
                    continue;
                // The user may have the same entry several times. The differences are those of the
                // first match, the comments of all are collected, and one match that is on makes
                // the whole count as on. usersOn is set to false at the first match so that the
                // "or" below starts from there.
                if (item.fate != PlannedEntry::Fate::alreadyThere) {
                    item.fate = PlannedEntry::Fate::alreadyThere;
                    item.usersOn = false;
                    item.differences = MergeTwins::differences(_in.type, user, entry);
                }
                item.usersComments << user.toDict().value(u"Comment"_s).toString();
                item.usersOn = item.usersOn || MergeTwins::isOn(_in.type, user);
            }
            planned << item;
            // Drops get no owner from their comments; _matchRenamesAndDrops() ties them to data
            // tables by signature.
            owners << (renames ? _tableOf(entry) : -1);
        }
        return planned;
    }

    // Matches the snippet's renames and drops with the user's, then switches off tables that
    // depend on one the user has off. Both boot loaders go through the same code; the plist paths
    // and the signature's key are what differ.
    void _matchRenamesAndDrops()
    {
        const PlistDict &config = *_in.config;
        const bool openCore = _in.type == PlistType::openCore;
        _out.renames = _match(*_in.snippetRenames,
                              arrayAt(config, openCore ? QStringList{u"ACPI"_s, u"Patch"_s}
                                                       : QStringList{u"ACPI"_s, u"DSDT"_s, u"Patches"_s}),
                              true, _renameOwners);
        QList<int> none;
        _out.drops = _match(*_in.snippetDrops,
                            arrayAt(config, openCore ? QStringList{u"ACPI"_s, u"Delete"_s}
                                                     : QStringList{u"ACPI"_s, u"DropTables"_s}),
                            false, none);
        for (int t = 0; t < _out.tables.size(); ++t) {
            PlannedTable &table = _out.tables[t];
            if (table.entryOff)
                continue;
            _offForUsersRenames(t);
            // A data table replaces the firmware's of its kind, which a drop takes away.
            if (!isDataTable(table.bytes))
                continue;
            const QByteArray signature = table.bytes.left(4);
            QStringList dropsOff;
            bool anyOn = false;
            for (int d = 0; d < _out.drops.size(); ++d) {
                const PlistDict &drop = _in.snippetDrops->at(d).toDict();
                const PlistValue value = drop.value(openCore ? u"TableSignature"_s : u"Signature"_s);
                // The signature can be stored as data or as a string. Both are turned into bytes,
                // so that one comparison with the table's first four bytes serves both.
                const QByteArray named = value.isData() ? value.toData() : value.toString().toLatin1();
                if (named != signature)
                    continue;
                _out.drops[d].table = table.name;
                const PlannedEntry &entry = _out.drops.at(d);
                // The drop counts as off when the user has it and all his copies are disabled. One
                // that is newly added, or that the user has enabled, counts as on.
                if (entry.fate == PlannedEntry::Fate::alreadyThere && !entry.usersOn)
                    dropsOff += entry.usersComments;
                else
                    anyOn = true;
            }
            // One working drop for the signature is enough. With two matching drops, one off at
            // the user's and one newly added, the table stays on.
            if (!dropsOff.isEmpty() && !anyOn)
                _decideOff(table, MergeCause::of(Kind::dropOff, {}, {}, dropsOff));
        }
    }

    // A rename table t needs that the user has, switched off: t goes in off too.
    void _offForUsersRenames(int t)
    {
        // This can run twice for one table: when comments tie renames to it, and again when
        // _tieRenamesByReferences() finds another. The list is built anew from all its renames
        // each time, and the test at the end keeps an equal cause from being recorded twice.
        PlannedTable &table = _out.tables[t];
        QStringList off;
        for (int r = 0; r < _out.renames.size(); ++r) {
            const PlannedEntry &rename = _out.renames.at(r);
            if (_renameOwners.at(r) == t && rename.fate == PlannedEntry::Fate::alreadyThere &&
                !rename.usersOn)
                off += rename.usersComments;
        }
        const MergeCause cause = MergeCause::of(Kind::renameOff, {}, {}, off);
        if (!off.isEmpty() && !table.causes.contains(cause) && !table.keptDespite.contains(cause))
            _decideOff(table, cause);
    }

    // The renames no comment ties to a table, tied by what the tables name: a rename to XSTA is for
    // the one table that names an XSTA (where several do, the one whose path holds the first word of
    // the rename's comment, "HPET _STA to XSTA rename").
    void _tieRenamesByReferences(const QList<int> &candidates, const QList<TableReader::Read> &reads)
    {
        // Here candidates holds indexes into _out.tables, and reads must start with one result per
        // candidate in the same order; what follows in reads is not looked at.
        for (int r = 0; r < _out.renames.size(); ++r) {
            if (_renameOwners.at(r) >= 0)
                continue;
            const PlistDict &entry = _in.snippetRenames->at(r).toDict();
            const QStringList names =
                renamedTo(entry.value(u"Find"_s).toData(), entry.value(u"Replace"_s).toData());
            if (names.isEmpty())
                continue;
            // For "HPET _STA to XSTA rename" the word is "HPET". If two tables refer to an XSTA,
            // the one with a reference like _SB.PCI0.HPET.XSTA is preferred.
            const QString word = entry.value(u"Comment"_s).toString().section(u' ', 0, 0).toUpper();
            QList<int> naming;
            QList<int> namingWord;
            for (qsizetype k = 0; k < candidates.size(); ++k) {
                if (!reads.at(k).declarations)
                    continue;
                bool named = false;
                bool withWord = false;
                for (const QString &reference : reads.at(k).declarations->references) {
                    const QStringList segments = TableDeclarations::segments(reference);
                    // The last segment is the name the reference ends at, so that is the one
                    // compared with the names the rename writes.
                    if (segments.isEmpty() || !names.contains(segments.last()))
                        continue;
                    named = true;
                    withWord = withWord || segments.contains(word);
                }
                if (named)
                    naming << candidates.at(k);
                if (withWord)
                    namingWord << candidates.at(k);
            }
            // A tie needs exactly one table, first by the name alone and then with the word as
            // well. If both stay ambiguous the rename keeps -1 and is planned without depending on
            // any table.
            if (naming.size() == 1)
                _renameOwners[r] = naming.first();
            else if (namingWord.size() == 1)
                _renameOwners[r] = namingWord.first();
            // _matchRenamesAndDrops() ran before this owner was known, so a rename the user has
            // switched off has to be applied to its table now.
            if (_renameOwners.at(r) >= 0 && !_out.tables.at(_renameOwners.at(r)).entryOff)
                _offForUsersRenames(_renameOwners.at(r));
        }
    }

    // A table goes in off for this cause, unless the configuration has it on already.
    static void _decideOff(PlannedTable &table, const MergeCause &cause)
    {
        // An entry the user has on is left alone; the reason is still recorded, so the plan can
        // tell what speaks against the table.
        if (table.entryExisted && !table.entryOff) {
            table.keptDespite << cause;
            return;
        }
        table.fate = PlannedTable::Fate::disabled;
        table.causes << cause;
    }

    // Switches off tables whose work a Clover fix set in the configuration already does, with the
    // fixes' keys as the reason. The lookup uses the snippet's name, so a table placed under a
    // -TABRI name is still recognised.
    void _cloverFixes()
    {
        if (_in.type != PlistType::clover)
            return;
        const QList<CloverFixes::Fix> fixes = CloverFixes::of(*_in.config);
        for (PlannedTable &table : _out.tables) {
            if (table.entryOff)
                continue;
            const QStringList keys = CloverFixes::keysFor(fixes, table.snippetName);
            if (!keys.isEmpty())
                _decideOff(table, MergeCause::of(Kind::cloverFix, {}, {}, keys));
        }
    }

    // ---- what loads together -------------------------------------------------------------------

    // The tables' declarations, each table read once (by its bytes) on the loader's threads.
    QList<TableReader::Read> _read(const QList<TableReader::Source> &sources)
    {
        // Results are kept by digest for the whole run, so a table that comes out of the patches
        // the same in two weighing rounds is read once. Sources with equal bytes share one result,
        // whatever their names. The returned list has one element per source in the given order,
        // which the callers index by.
        QList<TableReader::Source> missing;
        for (const TableReader::Source &source : sources) {
            const QString digest = digestOf(source.bytes);
            if (!_reads.contains(digest) &&
                std::none_of(missing.cbegin(), missing.cend(),
                             [&](const auto &m) { return digestOf(m.bytes) == digest; }))
                missing << source;
        }
        if (!missing.isEmpty()) {
            const QList<TableReader::Read> reads = TableReader(*_in.machine).read(missing);
            // This pairing expects the reader to return its results in the order of the sources it
            // was given.
            for (qsizetype i = 0; i < missing.size(); ++i)
                _reads.insert(digestOf(missing.at(i).bytes), reads.at(i));
        }
        QList<TableReader::Read> reads;
        for (const TableReader::Source &source : sources)
            reads << _reads.value(digestOf(source.bytes));
        return reads;
    }

    // The configuration's enabled renames and drops with the snippet's that go in on: what the boot
    // loader applies to the firmware.
    PlistDict _inForce(const QSet<int> &off) const
    {
        // Builds a small document with nothing but the patch and drop arrays, the user's entries
        // first and the snippet's after them. The parameter holds indexes of tables that are off.
        // A rename without an owner has -1, which is not in that set, so it stays in force.
        const bool openCore = _in.type == PlistType::openCore;
        const QStringList patchPath =
            openCore ? QStringList{u"ACPI"_s, u"Patch"_s} : QStringList{u"ACPI"_s, u"DSDT"_s, u"Patches"_s};
        const QStringList dropPath =
            openCore ? QStringList{u"ACPI"_s, u"Delete"_s} : QStringList{u"ACPI"_s, u"DropTables"_s};
        PlistArray patches = arrayAt(*_in.config, patchPath);
        for (qsizetype r = 0; r < _out.renames.size(); ++r) {
            // An entry the user already has is in the copied array, and appending the snippet's
            // twin would apply it twice.
            if (_out.renames.at(r).fate == PlannedEntry::Fate::alreadyThere ||
                off.contains(_renameOwners.at(r)))
                continue;
            patches << _in.snippetRenames->at(r);
        }
        PlistArray drops = arrayAt(*_in.config, dropPath);
        // Drops are added whichever tables are off, as the parameter is compared with the owners
        // of renames alone.
        for (qsizetype d = 0; d < _out.drops.size(); ++d) {
            if (_out.drops.at(d).fate != PlannedEntry::Fate::alreadyThere)
                drops << _in.snippetDrops->at(d);
        }
        PlistDict document;
        PatchEntries::ensurePath(document, patchPath).asArray() = patches;
        PatchEntries::ensurePath(document, dropPath).asArray() = drops;
        return document;
    }

    // Switches off new tables that would clash with the user's tables or the firmware, or whose
    // references the configured firmware no longer provides. It reads all tables, repeats the
    // decision until it settles, and then translates the findings into causes. Without a machine
    // dump nothing is weighed, and the fates from the earlier steps stand.
    void _weigh()
    {
        if (!_in.machine)
            return;
        const DSDT &machine = *_in.machine;
        // Tables already off for a rename or a Clover fix stay candidates, so that they are read
        // and can have renames tied to them. Those the user's own entry has off are left out.
        QList<int> candidates;
        for (int t = 0; t < _out.tables.size(); ++t) {
            if (!_out.tables.at(t).entryOff)
                candidates << t;
        }
        if (candidates.isEmpty())
            return;

        // The firmware, and the DSDT the EFI brings in its place.
        QList<AcpiTableRecordPtr> firmware;
        // Data tables declare no ACPI objects, so the firmware side is made up of the DSDT and the
        // SSDTs.
        for (const AcpiTableRecordPtr &record : machine.tables) {
            if (record && (record->signature == u"DSDT"_s || record->signature == u"SSDT"_s))
                firmware << record;
        }
        // The index in _users of the DSDT from the EFI, or -1. One that could not be read has no
        // bytes to put in the firmware's place and is passed over.
        int ownDsdt = -1;
        for (int u = 0; u < _users.size(); ++u) {
            if (_users.at(u).dsdt && !_users.at(u).planned.bytes.isEmpty())
                ownDsdt = u;
        }
        if (firmware.isEmpty() && _users.isEmpty())
            return;

        // The new tables come first and the user's follow, so reads.at(k) belongs to candidate k
        // and reads.at(candidates.size() + u) to user table u. The code below depends on this
        // layout.
        QList<TableReader::Source> sources;
        for (const int t : std::as_const(candidates))
            sources << TableReader::Source{_out.tables.at(t).name, _out.tables.at(t).bytes};
        for (const UserTable &user : std::as_const(_users))
            sources << TableReader::Source{user.planned.name, user.planned.bytes};
        Log::debug(u"=> 正在检查 "_s + _configName + u" 已加载的 "_s + QString::number(_users.size()) +
                   u" 个表与 "_s + QString::number(candidates.size()) + u" 个新表定义的对象..."_s);
        const QList<TableReader::Read> reads = _read(sources);
        // This has to come before the fates are copied into newTables and the "off" set, since a
        // newly tied rename can switch its table off. The rounds also need the owners, to know
        // which renames leave with a table.
        _tieRenamesByReferences(candidates, reads);

        QList<MergeConflicts::Table> newTables;
        for (qsizetype k = 0; k < candidates.size(); ++k) {
            const PlannedTable &table = _out.tables.at(candidates.at(k));
            const TableReader::Read &read = reads.at(k);
            if (!read.declarations)
                Log::debug(u"=> 无法读取新表 "_s + table.name + u": "_s + read.problem +
                           u"，未检查它定义的对象"_s);
            MergeConflicts::Table entry;
            entry.name = table.name;
            entry.declarations = read.declarations;
            // Pinned tables are on in the user's configuration already. Reasons found against them
            // are recorded without switching them off.
            entry.pinned = table.entryExisted && !table.entryOff;
            entry.off = table.fate == PlannedTable::Fate::disabled;
            entry.dataSignature =
                isDataTable(table.bytes) ? QString::fromLatin1(table.bytes.left(4)) : QString();
            newTables << entry;
        }
        QList<MergeConflicts::Table> userTables;
        // The two lists part ways once the DSDT is left out: with _users of SSDT-A, DSDT and
        // SSDT-B, userTables has A and B and this list is 0, 2.
        QList<int> userIndex; // userTables -> _users
        std::optional<TableDeclarations> ownDsdtBefore;
        for (int u = 0; u < _users.size(); ++u) {
            const UserTable &user = _users.at(u);
            const TableReader::Read &read = reads.at(candidates.size() + u);
            if (!read.declarations) {
                const QString problem = !user.planned.problem.isEmpty() ? user.planned.problem : read.problem;
                Log::warning(u"=> 无法读取 EFI 中的 "_s + user.planned.name + u": "_s + problem +
                             u"，未能检查它与新表是否定义了相同的对象"_s);
            }
            // With no firmware tables there is no place to stand in, and the DSDT is then compared
            // like any other table of the user's.
            if (u == ownDsdt && !firmware.isEmpty()) {
                // It stands in the firmware DSDT's place: weighed as the firmware.
                ownDsdtBefore = read.declarations;
                continue;
            }
            MergeConflicts::Table entry;
            entry.name = user.planned.name;
            entry.declarations = read.declarations;
            // A table may be given up for new ones when the program wrote it earlier and it is an
            // SSDT. The user's own tables do not qualify.
            entry.supersedable = user.planned.ours && user.planned.bytes.startsWith("SSDT");
            entry.dataSignature =
                isDataTable(user.planned.bytes) ? QString::fromLatin1(user.planned.bytes.left(4)) : QString();
            userTables << entry;
            userIndex << u;
        }

        // The firmware as it is: every table's objects, and the EFI's DSDT's too.
        QList<TableDeclarations> before;
        QSet<QString> beforeSet;
        for (const AcpiTableRecordPtr &record : std::as_const(firmware)) {
            before << TableDeclarations::of(*record);
            for (const QString &path : before.last().everything())
                beforeSet.insert(path);
        }
        // Kept apart from the other sets so that an object lost by exchanging the DSDT can be told
        // from one lost to a rename or a drop.
        QSet<QString> machineDsdt;
        for (qsizetype i = 0; i < firmware.size(); ++i) {
            if (firmware.at(i)->signature == u"DSDT"_s) {
                const QStringList all = before.at(i).everything();
                machineDsdt = QSet<QString>(all.cbegin(), all.cend());
            }
        }
        QSet<QString> ownDsdtSet;
        if (ownDsdtBefore) {
            for (const QString &path : ownDsdtBefore->everything()) {
                ownDsdtSet.insert(path);
                beforeSet.insert(path);
            }
        }
        // Clover applies its DSDT patches to the DSDT from the EFI as well. This decides whether
        // that DSDT is put in before the patches are applied or after.
        const bool patchesOwnDsdt = _in.type == PlistType::clover;

        QSet<int> off; // planned tables off, by index into _out.tables
        for (int t = 0; t < _out.tables.size(); ++t) {
            if (_out.tables.at(t).fate == PlannedTable::Fate::disabled)
                off.insert(t);
        }
        // Off before any weighing (the configuration's entry, a rename the user has off, a Clover fix).
        const QSet<int> offAlready = off;
        // Each round weighs the tables anew, with the renames of those switched off so far out of
        // force; a table once switched off stays off, for the reasons of the last round that found any.
        QList<MergeConflicts::Decision> rounds;
        QList<ConfiguredFirmware::Patch> patches;
        QList<ConfiguredFirmware::Table> configured;
        QList<TableDeclarations> after; // by configured table
        QSet<QString> afterSet;
        // The loop ends because "off" only grows and can gain no more than the candidates. For
        // example, table A goes off and takes its rename to XSTA along; table B, which refers to
        // XSTA, may then lack it in the next round and go off too; a round that adds nothing is
        // the last.
        for (;;) {
            const PlistDict inForce = _inForce(off);
            patches = ConfiguredFirmware::patchesOf(inForce, _in.type);
            const QList<ConfiguredFirmware::Drop> drops = ConfiguredFirmware::dropsOf(inForce, _in.type);
            // A fresh copy of the list for each round, so putting in the EFI's DSDT below does not
            // alter the firmware list itself.
            QList<AcpiTableRecordPtr> tables = firmware;
            const int dsdtAt =
                int(std::find_if(tables.cbegin(), tables.cend(),
                                 [](const AcpiTableRecordPtr &r) { return r->signature == u"DSDT"_s; }) -
                    tables.cbegin());
            // When the dump has no DSDT, find_if gives the end and dsdtAt equals the size; there
            // is then nothing to replace.
            const bool replaceDsdt = ownDsdt >= 0 && dsdtAt < tables.size();
            if (replaceDsdt && patchesOwnDsdt)
                tables[dsdtAt] = recordOf(_users.at(ownDsdt).planned.name, _users.at(ownDsdt).planned.bytes);
            configured = ConfiguredFirmware::apply(tables, patches, drops);
            if (replaceDsdt && !patchesOwnDsdt) {
                // OpenCore patches the firmware's tables before it adds the EFI's.
                configured[dsdtAt].record =
                    recordOf(_users.at(ownDsdt).planned.name, _users.at(ownDsdt).planned.bytes);
                configured[dsdtAt].bytes = _users.at(ownDsdt).planned.bytes;
                // The patches went to the firmware's DSDT, which is no longer the one that loads.
                // Leaving them listed would blame renames for what the EFI's DSDT does or does not
                // declare.
                configured[dsdtAt].patchedBy.clear();
            }
            QList<TableReader::Source> changed;
            for (const ConfiguredFirmware::Table &table : std::as_const(configured)) {
                // Tables the configuration leaves alone keep the declarations already read, and
                // dropped ones are not needed, so the changed ones that load are what is read
                // again.
                if (table.changed() && !table.dropped())
                    changed << TableReader::Source{table.record->assembledName, table.bytes};
            }
            const QList<TableReader::Read> changedReads = _read(changed);
            after.clear();
            afterSet.clear();
            // Walks through changedReads, which has elements for changed and undropped tables
            // alone. The condition below must stay the same as the one that filled the list, or
            // results would go to the wrong tables.
            qsizetype next = 0;
            for (qsizetype i = 0; i < configured.size(); ++i) {
                const ConfiguredFirmware::Table &table = configured.at(i);
                const bool isOwnDsdt = replaceDsdt && i == dsdtAt;
                // For the exchanged DSDT the state before patching is the EFI's own, not that of
                // the firmware table at the same index.
                const TableDeclarations &unchanged =
                    isOwnDsdt ? (ownDsdtBefore ? *ownDsdtBefore : TableDeclarations()) : before.at(i);
                if (table.changed() && !table.dropped()) {
                    const TableReader::Read &read = changedReads.at(next++);
                    // A patched table that no longer decompiles is taken as it was.
                    after << (read.declarations ? *read.declarations : unchanged);
                } else {
                    after << unchanged;
                }
                // A dropped table keeps its place in "after" so the indexes still agree, but its
                // objects do not count as present at boot.
                if (table.dropped())
                    continue;
                for (const QString &path : after.last().everything())
                    afterSet.insert(path);
            }
            for (qsizetype k = 0; k < candidates.size(); ++k)
                newTables[k].off = offAlready.contains(candidates.at(k));
            // The firmware is handed over as two sets, before and after the configuration's
            // changes, so that an object which vanished can be told from one that was not there to
            // begin with. Without firmware tables the new tables are compared with the user's
            // alone.
            rounds << MergeConflicts::decide(
                userTables, newTables,
                firmware.isEmpty() ? std::nullopt
                                   : std::optional(MergeConflicts::Firmware{beforeSet, afterSet}));
            const MergeConflicts::Decision &decision = rounds.last();
            bool more = false;
            for (const int n : std::as_const(decision.disabled)) {
                if (!off.contains(candidates.at(n))) {
                    off.insert(candidates.at(n));
                    more = true;
                }
            }
            // Each table switched off takes its renames out of the firmware: weighed again.
            if (!more)
                break;
        }

        // The causes, as data.
        const auto patchesNaming = [&](const QString &segment, bool inReplace) {
            QStringList comments;
            const QByteArray name = nameSegBytes(segment);
            for (const ConfiguredFirmware::Table &table : std::as_const(configured)) {
                for (const int index : table.patchedBy) {
                    const ConfiguredFirmware::Patch &patch = patches.at(index);
                    if ((inReplace ? patch.replace : patch.find).contains(name) &&
                        !comments.contains(patch.comment))
                        comments << patch.comment;
                }
            }
            return comments;
        };
        // What the renames that find the segment make of it at boot: the bytes Replace writes where
        // Find holds it ("" when none says, or they disagree).
        const auto nameAtBoot = [&](const QString &segment) {
            const QByteArray name = nameSegBytes(segment);
            QString renamed;
            for (const ConfiguredFirmware::Table &table : std::as_const(configured)) {
                for (const int index : table.patchedBy) {
                    const ConfiguredFirmware::Patch &patch = patches.at(index);
                    const qsizetype at = patch.find.indexOf(name);
                    if (at < 0 || patch.find.size() != patch.replace.size())
                        continue;
                    // For segment _STA, with Find "_STA" and Replace "XSTA", this takes the four
                    // bytes at the same offset of Replace and gives "XSTA". An empty result means
                    // the patch leaves this name as it was or writes something that is not a name
                    // there.
                    const QStringList written = renamedTo(name, patch.replace.mid(at, 4));
                    if (written.isEmpty())
                        continue;
                    // Two patches that turn the same segment into different names leave no single
                    // answer, so none is given.
                    if (!renamed.isEmpty() && renamed != written.first())
                        return QString();
                    renamed = written.first();
                }
            }
            return renamed;
        };
        // The widest way to explain a missing object: all patches that changed a table which
        // declared it, whether or not they mention its name. It serves as the last resort below.
        const auto patchesOfTablesDeclaring = [&](const QString &object) {
            QStringList comments;
            for (qsizetype i = 0; i < configured.size() && i < before.size(); ++i) {
                if (!before.at(i).everything().contains(object))
                    continue;
                for (const int index : configured.at(i).patchedBy) {
                    if (!comments.contains(patches.at(index).comment))
                        comments << patches.at(index).comment;
                }
            }
            return comments;
        };
        const auto dropsOfObject = [&](const QString &object) {
            QStringList comments;
            for (qsizetype i = 0; i < configured.size() && i < before.size(); ++i) {
                if (configured.at(i).dropped() && before.at(i).everything().contains(object))
                    comments += configured.at(i).droppedBy;
            }
            comments.removeDuplicates();
            return comments;
        };
        const QString ownDsdtName = ownDsdt >= 0 ? _users.at(ownDsdt).planned.name : QString();
        // The round whose reasons each table takes: the first that found any (later rounds weigh it
        // with its own renames already out of force, which it then meets as the firmware's).
        QHash<int, int> roundOf;
        for (int r = 0; r < rounds.size(); ++r) {
            const MergeConflicts::Decision &round = rounds.at(r);
            // A finding counts here if the round switched the table off or the table is pinned. An
            // overlap that did neither gives the table no round, and so no cause.
            const auto foundIn = [&](int n, bool disabled) {
                if (!roundOf.contains(n) && (disabled || newTables.at(n).pinned))
                    roundOf.insert(n, r);
            };
            for (const int n : round.disabled)
                foundIn(n, true);
            for (const MergeConflicts::Overlap &overlap : round.overlaps)
                foundIn(overlap.newTable, false);
            for (const MergeConflicts::Collision &collision : round.collisions)
                foundIn(collision.newTable, false);
            for (const MergeConflicts::Broken &broken : round.broken)
                foundIn(broken.newTable, false);
        }
        // The index n is that of newTables, which runs parallel to candidates and not to
        // _out.tables. Pinned tables get the cause as a note, while the others are switched off
        // with it.
        const auto attach = [&](int n, const MergeCause &cause) {
            PlannedTable &table = _out.tables[candidates.at(n)];
            if (newTables.at(n).pinned) {
                if (!table.keptDespite.contains(cause))
                    table.keptDespite << cause;
                return;
            }
            table.fate = PlannedTable::Fate::disabled;
            if (!table.causes.contains(cause))
                table.causes << cause;
        };
        for (int r = 0; r < rounds.size(); ++r) {
            const MergeConflicts::Decision &decision = rounds.at(r);
            for (const MergeConflicts::Overlap &overlap : std::as_const(decision.overlaps)) {
                if (roundOf.value(overlap.newTable, -1) != r)
                    continue;
                attach(overlap.newTable,
                       MergeCause::of(overlap.sameDataTable ? Kind::sameDataTable : Kind::sharesObjects,
                                      userTables.at(overlap.userTable).name, overlap.shared, {}));
            }
            for (const MergeConflicts::Collision &collision : std::as_const(decision.collisions)) {
                if (roundOf.value(collision.newTable, -1) != r)
                    continue;
                QStringList renames;
                // An object the firmware lacked before the changes can have come from a rename, so
                // the patches that write its last segment are named. Objects that were there
                // before need no such explanation.
                for (const QString &object : collision.objects) {
                    const QStringList segments = TableDeclarations::segments(object);
                    if (!beforeSet.contains(object) && !segments.isEmpty())
                        renames += patchesNaming(segments.last(), true);
                }
                renames.removeDuplicates();
                // The EFI's DSDT is named as the source when it declares all the objects in
                // question; with a mixed set the firmware as a whole stands as the source.
                const bool fromOwnDsdt =
                    ownDsdt >= 0 && std::all_of(collision.objects.cbegin(), collision.objects.cend(),
                                                [&](const QString &o) { return ownDsdtSet.contains(o); });
                attach(collision.newTable,
                       MergeCause::of(Kind::firmwareDeclares, fromOwnDsdt ? u"EFI 中的 DSDT"_s : QString(),
                                      collision.objects, renames));
            }
            // A table may refer to the same missing object in many places. It gets one cause per
            // missing object, with the first reference as the example.
            QHash<int, QStringList> missingNamed;
            for (const MergeConflicts::Broken &broken : std::as_const(decision.broken)) {
                if (roundOf.value(broken.newTable, -1) != r ||
                    missingNamed.value(broken.newTable).contains(broken.missing))
                    continue;
                missingNamed[broken.newTable] << broken.missing;
                MergeCause cause =
                    MergeCause::of(Kind::referenceGone, {}, {broken.missing, broken.reference}, {});
                // The machine's DSDT had the object and the EFI's does not, so exchanging the DSDT
                // is the reason, and there is no need to look among renames and drops.
                if (ownDsdt >= 0 && machineDsdt.contains(broken.missing) &&
                    !ownDsdtSet.contains(broken.missing)) {
                    cause.removal = MergeCause::Removal::efiDsdt;
                    cause.other = ownDsdtName;
                } else {
                    // The first segment of the missing object that the configuration takes away.
                    const QStringList segments = TableDeclarations::segments(broken.missing);
                    // Goes from the root down to the first vanished prefix that a patch explains.
                    // If LPCB was renamed, _SB.PCI0.LPCB.EC0 is missing because of its third
                    // segment: the two prefixes before it are still there and are passed over. A
                    // vanished prefix that no patch names does not stop the search.
                    for (qsizetype depth = 1; depth <= segments.size() && cause.entries.isEmpty(); ++depth) {
                        const QString prefix = TableDeclarations::key(segments.mid(0, depth).join(u'.'));
                        if (afterSet.contains(prefix))
                            continue;
                        cause.entries = patchesNaming(segments.at(depth - 1), false);
                        if (!cause.entries.isEmpty()) {
                            cause.firmwareName = segments.at(depth - 1);
                            cause.bootName = nameAtBoot(cause.firmwareName);
                        }
                    }
                    // The explanations are tried from the most to the least specific: a rename of
                    // a segment, a drop of the declaring table, then any patch on that table. When
                    // none fits, the cause stays without a removal reason and still counts against
                    // the table.
                    if (!cause.entries.isEmpty()) {
                        cause.removal = MergeCause::Removal::rename;
                    } else if (const QStringList removals = dropsOfObject(broken.missing);
                               !removals.isEmpty()) {
                        cause.removal = MergeCause::Removal::drop;
                        cause.entries = removals;
                    } else if (const QStringList changedBy = patchesOfTablesDeclaring(broken.missing);
                               !changedBy.isEmpty()) {
                        cause.removal = MergeCause::Removal::rename;
                        cause.entries = changedBy;
                    }
                }
                attach(broken.newTable, cause);
            }
        }
        // The last round is the one that changed nothing more, so what it says about superseded
        // tables fits the final set of new ones.
        const MergeConflicts::Decision &decision = rounds.last();
        for (const int u : std::as_const(decision.superseded)) {
            // The decision counts in userTables, so userIndex leads back to the entry in _users.
            PlannedUserTable &user = _users[userIndex.at(u)].planned;
            user.superseded = true;
            for (const int n : decision.supersededBy.value(u))
                user.by << newTables.at(n).name;
            user.objects = userTables.at(u).declarations->objects;
            Log::debug(u"=> "_s + user.name + u" 定义的对象新表 "_s + user.by.join(u", "_s) +
                       u" 中都有定义，将由新表取代"_s);
        }
    }

    // Each rename names the table that needs it; those of a table that goes in off go in off with it.
    void _renamesOfOffTables()
    {
        // Runs after all fates are settled. A rename the user already has keeps its fate even if
        // its table is off, since that entry is his; one without an owner keeps its fate as well.
        for (qsizetype r = 0; r < _out.renames.size(); ++r) {
            PlannedEntry &rename = _out.renames[r];
            const int owner = _renameOwners.at(r);
            if (owner < 0)
                continue;
            rename.table = _out.tables.at(owner).name;
            if (rename.fate == PlannedEntry::Fate::added &&
                _out.tables.at(owner).fate == PlannedTable::Fate::disabled)
                rename.fate = PlannedEntry::Fate::addedOff;
        }
    }

    MergePlanner::Input _in;
    // The result under construction, which also serves as working state: the steps read the
    // tables, renames, refusals and ownership back from it.
    MergePlanner::Result _out;
    QString _configFolder;
    // Declared after _configFolder on purpose: members are initialised in the order of
    // declaration, and the constructor builds this one from that folder.
    EfiBoundary _boundary;
    QString _configName;
    QSet<QString> _noted;
    QHash<QString, Slot> _slots; // by the name a new table goes in under
    // The tables the configuration loads. The list is complete after _readUsers(), and _weigh()
    // holds indexes into it, so nothing may be inserted or removed later.
    QList<UserTable> _users;
    QList<int> _renameOwners; // snippet rename -> the table that needs it, or -1
    // Declarations read so far, by the SHA-256 digest of the table's bytes.
    QHash<QString, TableReader::Read> _reads;
};

} // namespace

MergePlanner::Result MergePlanner::decide(const Input &input)
{
    // Each call gets its own Work, so no observation, slot or cached table passes from one plan to
    // the next.
    return Work(input).run();
}

MergeObservation MergePlanner::observe(const QString &path)
{
    // The EFI model's observation, in the plan's own type (the writer checks the plan's).
    using K = MergeObservation::Kind;
    using E = EfiObservation::Kind;
    // The cast below carries the kind over by its number. This check stops the build if the two
    // enumerations stop agreeing on one of these values, so a change to either must be made in
    // both.
    static_assert(int(K::absent) == int(E::absent) && int(K::file) == int(E::file) &&
                  int(K::folder) == int(E::folder) && int(K::link) == int(E::link) &&
                  int(K::other) == int(E::other));
    const EfiObservation seen = EfiObservation::of(path);
    return MergeObservation{seen.path, static_cast<MergeObservation::Kind>(seen.kind), seen.digest,
                            seen.linkedTo};
}
