/*
 * Maintains two patch snippets, one for OpenCore and one for Clover, that describe the same
 * tables, patches and drops. makePlist checks the entries, has _heldSnippet load both files into
 * the open output batch, and merges the entries into each section through _processSection;
 * committing the scope ends the transaction. Entries are matched by an identity made from their
 * content, and _snippetOwners records which tables registered each identity. That record decides
 * what a table may replace or remove when it registers again or is withdrawn. The snippets are
 * changed in memory within a batch, and _touchedSnippets notes which of them were worked on.
 */
#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString openCoreFileName = u"patches_OC.plist"_s;
const QString cloverFileName = u"patches_Clover.plist"_s;

QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

QString snippetFileName(PlistType type)
{
    return type == PlistType::clover ? cloverFileName : openCoreFileName;
}

// A value as part of an entry's identity: its kind and its content.
QString identityPart(const PlistValue &value)
{
    // The kind keeps values of different types apart that display alike, such as the string 1 and
    // the integer 1.
    return value.typeName() + u':' + value.displayText();
}

// Each key contributes one part in a fixed position, even when the entry lacks it. The control
// character between the parts keeps the end of one field from being read as the start of the next.
std::optional<QString> identityOfKeys(const PlistValue &entry, const QStringList &keys)
{
    if (!entry.isDict())
        return std::nullopt;
    QStringList parts;
    for (const QString &key : keys)
        parts.append(identityPart(entry.toDict().value(key)));
    return parts.join(u'\x1F');
}

// The entry must be a dictionary. The section callbacks that use this rely on their callers having
// checked the element type first.
QString stringAt(const PlistValue &entry, const QString &key)
{
    return entry.toDict().value(key).toString();
}

// The OEM table id as Clover's DropTables can name it, or none: printable ASCII, padded with zero
// bytes only at its end. Clover compares the text with the header's bytes; XML cannot carry a
// control byte at all, and a byte above 127 would reach Clover as another one.
std::optional<QString> cloverTableId(const AcpiTableRecord &record)
{
    for (const QChar c : record.id) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return std::nullopt;
    }
    // The OEM table id takes bytes 16 to 23 of an ACPI table header, so 24 bytes are needed to
    // read it. A shorter record is judged by its text alone.
    if (record.raw.size() >= 24) {
        QByteArray field = record.raw.mid(16, 8);
        // Zero bytes at the end are padding. A field of ABC and five zeros passes, while AB, a
        // zero and then CD fails the test below, since the text would not show where the zero was.
        while (field.endsWith('\0'))
            field.chop(1);
        if (field.contains('\0'))
            return std::nullopt;
    }
    return record.id;
}

// A table id for the log: as text where Clover can name it, else its bytes.
QString tableIdText(const AcpiTableRecord &record)
{
    if (const std::optional<QString> id = cloverTableId(record))
        return *id;
    // With too little raw data the stored text is shown byte by byte instead. The bytes 41 00 42
    // read as "41 00 42".
    const QByteArray bytes = record.raw.size() >= 24 ? record.raw.mid(16, 8) : record.id.toLatin1();
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The log's kind word: entries that carry bytes or a table signature are patches.
QString kindWord(const PlistValue &entry)
{
    if (entry.isDict() && (entry.toDict().contains(u"Find"_s) || entry.toDict().contains(u"Signature"_s)))
        return u"补丁"_s;
    return {};
}

bool commentRequires(const PlistValue &entry, const QString &table)
{
    // This is a plain substring test, so the comment has to spell the table name exactly, case
    // included.
    return stringAt(entry, u"Comment"_s).contains(u"requires "_s + table);
}

QString commentLabel(const PlistValue &entry)
{
    return stringAt(entry, u"Comment"_s);
}

SnippetSection openCoreAddSection()
{
    // The fields of a section are its path below ACPI, the container kind, the element kind, and
    // three callbacks: the identity of an entry, whether its text names a table, and its label for
    // the log. An Add entry is identified by its Path; without a string there it has no identity
    // and is left alone.
    return {{u"Add"_s},
            PlistValue::Type::array,
            PlistValue::Type::dict,
            [](const PlistValue &entry) -> std::optional<QString> {
                const PlistValue path = entry.toDict().value(u"Path"_s);
                if (!path.isString())
                    return std::nullopt;
                return path.toString();
            },
            [](const PlistValue &entry, const QString &table) { return stringAt(entry, u"Path"_s) == table; },
            [](const PlistValue &entry) { return stringAt(entry, u"Path"_s); }};
}

// Same patch only when the bytes and the table it is meant for (as OpenCore reads it) agree:
// the same rename for the DSDT and for an SSDT are two entries.
SnippetSection openCorePatchSection()
{
    // Comment, Count, Enabled and the remaining fields are not part of the identity, so a patch
    // that differs just in those updates the present entry instead of adding a second one.
    return {{u"Patch"_s},
            PlistValue::Type::array,
            PlistValue::Type::dict,
            [](const PlistValue &entry) {
                return identityOfKeys(
                    entry, {u"Find"_s, u"Replace"_s, u"TableSignature"_s, u"OemTableId"_s, u"TableLength"_s});
            },
            commentRequires,
            commentLabel};
}

SnippetSection openCoreDeleteSection()
{
    // TableLength is not part of the identity: two deletions that differ in length alone count as
    // one. There is no callback for naming a table, so ownership rests on the record alone.
    return {{u"Delete"_s},
            PlistValue::Type::array,
            PlistValue::Type::dict,
            [](const PlistValue &entry) {
                return identityOfKeys(entry, {u"TableSignature"_s, u"OemTableId"_s});
            },
            {},
            commentLabel};
}

SnippetSection quirkSection(const QStringList &path)
{
    // The callbacks stay empty because _processSection handles a dictionary section key by key and
    // returns before it would call them.
    return {path, PlistValue::Type::dict, PlistValue::Type::dict, {}, {}, {}};
}

SnippetSection cloverSortedOrderSection()
{
    // The entries are bare file names, so the string serves as identity, as table name and as
    // label at once.
    return {{u"SortedOrder"_s},
            PlistValue::Type::array,
            PlistValue::Type::string,
            [](const PlistValue &entry) -> std::optional<QString> {
                if (!entry.isString())
                    return std::nullopt;
                return entry.toString();
            },
            [](const PlistValue &entry, const QString &table) { return entry.toString() == table; },
            [](const PlistValue &entry) { return entry.toString(); }};
}

// Clover entries name no table: it applies each to the DSDT and every SSDT, so the bytes alone
// make the patch.
SnippetSection cloverPatchSection()
{
    return {{u"DSDT"_s, u"Patches"_s},
            PlistValue::Type::array,
            PlistValue::Type::dict,
            [](const PlistValue &entry) {
                return identityOfKeys(entry, {u"Find"_s, u"Replace"_s});
            },
            commentRequires,
            commentLabel};
}

SnippetSection cloverDropSection()
{
    // Length is left out of the identity, as in the OpenCore deletions. The label has the same
    // "signature - id" form that _prepareClover gives its items, so log lines for adding and
    // removing agree.
    return {{u"DropTables"_s},
            PlistValue::Type::array,
            PlistValue::Type::dict,
            [](const PlistValue &entry) {
                return identityOfKeys(entry, {u"Signature"_s, u"TableId"_s});
            },
            {},
            [](const PlistValue &entry) {
                return stringAt(entry, u"Signature"_s) + u" - "_s + stringAt(entry, u"TableId"_s);
            }};
}

// The sections a snippet's entries are owned in.
QList<SnippetSection> ownedSections(PlistType type)
{
    // Quirks are missing from both lists on purpose of the merge rules: they belong to the whole
    // snippet, so no table owns them and withdrawing a table leaves them in place.
    if (type == PlistType::openCore)
        return {openCoreAddSection(), openCorePatchSection(), openCoreDeleteSection()};
    return {cloverSortedOrderSection(), cloverPatchSection(), cloverDropSection()};
}

QString ownerKey(const SnippetSection &section, const QString &identity)
{
    // A Clover patch gets the key "ACPI.DSDT.Patches", a line break, then its identity.
    // _processSection and registeredPatches build the same form themselves, and it is stored in
    // the owners file, so the places must change together and saved records depend on it.
    return (QStringList{u"ACPI"_s} + section.path).join(u'.') + u'\n' + identity;
}

// The value at a section's path below the snippet's ACPI dictionary; null where a step is missing
// or is no dictionary.
const PlistValue *sectionNode(const PlistDict &root, const SnippetSection &section)
{
    const PlistValue *node = root.find(u"ACPI"_s);
    for (const QString &key : section.path) {
        if (!node || !node->isDict())
            return nullptr;
        node = node->toDict().find(key);
    }
    return node;
}

PlistValue *sectionNode(PlistDict &root, const SnippetSection &section)
{
    // Casting const away is allowed here because root itself came in as a non-const reference.
    return const_cast<PlistValue *>(sectionNode(std::as_const(root), section));
}

// The owner keys of every entry the snippet holds.
QSet<QString> heldOwnerKeys(PlistType type, const PlistDict &root)
{
    QSet<QString> keys;
    for (const SnippetSection &section : ownedSections(type)) {
        const PlistValue *node = sectionNode(root, section);
        if (!node || !node->isArray())
            continue;
        for (const PlistValue &entry : node->toArray()) {
            // The callbacks expect the section's element kind, so entries of another kind are
            // passed over instead of being identified.
            if (entry.type() != section.element)
                continue;
            if (const auto identity = section.identity(entry))
                keys.insert(ownerKey(section, *identity));
        }
    }
    return keys;
}

// An entry is the registering table's own when the table registered it before (or its text names
// the table) and no other table, nor a call without table, registered it too. owners: the
// snippet's "section\nidentity" -> the tables that registered that entry.
bool ownedAlone(const QHash<QString, QSet<QString>> &owners, const QString &key,
                const SnippetSection &section, const PlistValue &entry, const QString &owner)
{
    // A call without table has no entries of its own to replace or remove.
    if (owner.isEmpty())
        return false;
    const QSet<QString> registered = owners.value(key);
    // The text of an entry is the second way to claim it, for a table that is not in the record.
    // Sections without the callback accept the record alone.
    if (!registered.contains(owner) && !(section.namesTable && section.namesTable(entry, owner)))
        return false;
    // An empty set passes, which covers an entry claimed by its text. A call without table is
    // recorded as an empty name, which differs from owner and therefore keeps the entry in place.
    return std::all_of(registered.cbegin(), registered.cend(),
                       [&owner](const QString &other) { return other == owner; });
}

} // namespace

QString SSDT::_snippetOwnersPath(const QString &snippetPath)
{
    const QFileInfo snippet(snippetPath);
    // The record is a hidden file beside the snippet: patches_OC.plist gets
    // .patches_OC.owners.json.
    return snippet.dir().filePath(u"."_s + snippet.completeBaseName() + u".owners.json"_s);
}

// Takes the owners from memory when they were loaded before, else from the record file, and then
// drops keys whose entries are not in root. It changes no member, so a read such as
// registeredPatches can use it outside a batch.
QHash<QString, QSet<QString>> SSDT::_knownSnippetOwners(PlistType type, const QString &snippetPath,
                                                        const PlistDict &root) const
{
    QHash<QString, QSet<QString>> owners;
    // The copy in memory comes first because it includes registrations made since the file was
    // read.
    if (const auto known = _snippetOwners.constFind(snippetPath); known != _snippetOwners.cend()) {
        owners = *known;
    } else {
        const QString recordPath = _snippetOwnersPath(snippetPath);
        // Only a regular file is read (a FIFO there must not hang the run); none means nothing is
        // known, one that cannot be read stops the run before anything is written.
        const FileReader::Result read = FileReader::read(recordPath, FileReader::maxPlistBytes);
        if (read.problem != FileReader::Problem::missing) {
            if (!read.ok())
                throw AcpiError(u"无法读取补丁归属记录 "_s + recordPath + u": "_s + read.reason +
                                u"，已停止操作，未写入任何文件"_s);
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
            // JSON that parses but is not an object, such as a list, is refused like a damaged
            // file.
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                // Without it a table registering again could not tell its old entries from others'.
                throw AcpiError(
                    u"补丁归属记录 "_s + recordPath + u" 已损坏 ("_s + error.errorString() +
                    u")，已停止操作，未写入任何文件；删除它后再试 (之后重新生成的表不会替换它们之前的条目)"_s);
            }
            const QJsonObject record = document.object();
            // A record of another snippet (a file copied over) tells nothing about this one.
            if (record.value(u"snippet"_s).toString() == QFileInfo(snippetPath).fileName()) {
                const QJsonObject entries = record.value(u"owners"_s).toObject();
                for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
                    QSet<QString> tables;
                    // Values that are not strings are passed over, and the key is kept with the
                    // names that remain.
                    for (const QJsonValue &table : it.value().toArray()) {
                        if (table.isString())
                            tables.insert(table.toString());
                    }
                    owners.insert(it.key(), tables);
                }
            }
        }
    }
    // Entries removed from the file meanwhile (by hand, or with a sleep-hook table's output) are
    // no longer anybody's.
    const QSet<QString> held = heldOwnerKeys(type, root);
    // erase returns the following position, so the iterator advances by itself in that branch and
    // by hand in the other.
    for (auto it = owners.begin(); it != owners.end();) {
        if (held.contains(it.key()))
            ++it;
        else
            it = owners.erase(it);
    }
    return owners;
}

void SSDT::_adoptSnippetOwners(PlistType type, const QString &snippetPath, const PlistDict &root)
{
    // Stores the owners with stale keys already removed. Root must be the snippet's current
    // content, or owners of entries still in the file would be lost.
    _snippetOwners.insert(snippetPath, _knownSnippetOwners(type, snippetPath, root));
}

// Writes down the owners of entries that root still holds, in the form _knownSnippetOwners reads
// back. Both the field names and the snippet's file name have to match what is checked there.
QByteArray SSDT::_snippetOwnersRecord(PlistType type, const QString &snippetPath, const PlistDict &root) const
{
    QJsonObject entries;
    const QHash<QString, QSet<QString>> owners = _snippetOwners.value(snippetPath);
    const QSet<QString> held = heldOwnerKeys(type, root);
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (!held.contains(it.key()))
            continue;
        // A set has no fixed order, so the names are sorted to give the same bytes for the same
        // owners.
        QStringList tables(it.value().cbegin(), it.value().cend());
        tables.sort();
        entries.insert(it.key(), QJsonArray::fromStringList(tables));
    }
    const QJsonObject record{{u"snippet"_s, QFileInfo(snippetPath).fileName()}, {u"owners"_s, entries}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Returns a pointer to the held dictionary, through which callers change the batch directly, or
// null when no batch is open or the snippet has not been loaded yet.
PlistDict *SSDT::_batchedSnippet(const QString &path)
{
    if (_plistBatchDepth == 0)
        return nullptr;
    PlistValue *held = _batchedPlists.find(path);
    return held ? &held->asDict() : nullptr;
}

namespace {

// The kinds the sections of a snippet must have before it takes entries; the first wrong one,
// named with its file, stops the call before either snippet changes.
void checkSnippetShape(PlistType type, const PlistDict &root, const QString &path)
{
    using T = PlistValue::Type;
    // A null element kind means that the children are not checked, as for dictionaries whose
    // content is free.
    struct Section {
        QStringList keys;
        T kind;
        T element = T::null;
    };
    // Parents come before their children, so a section of the wrong kind is reported under its own
    // name and not through something missing below it.
    const QList<Section> sections =
        type == PlistType::openCore
            ? QList<Section>{{{u"ACPI"_s}, T::dict},
                             {{u"ACPI"_s, u"Add"_s}, T::array, T::dict},
                             {{u"ACPI"_s, u"Patch"_s}, T::array, T::dict},
                             {{u"ACPI"_s, u"Delete"_s}, T::array, T::dict},
                             {{u"ACPI"_s, u"Quirks"_s}, T::dict}}
            : QList<Section>{{{u"ACPI"_s}, T::dict},
                             {{u"ACPI"_s, u"SortedOrder"_s}, T::array, T::string},
                             {{u"ACPI"_s, u"DSDT"_s}, T::dict},
                             {{u"ACPI"_s, u"DSDT"_s, u"Patches"_s}, T::array, T::dict},
                             {{u"ACPI"_s, u"DropTables"_s}, T::array, T::dict}};
    for (const Section &section : sections) {
        const PlistValue *node = nullptr;
        const PlistDict *dict = &root;
        for (const QString &key : section.keys) {
            // Once a step is missing or is no dictionary, dict is null and the next lookup ends
            // the walk.
            node = dict ? dict->find(key) : nullptr;
            dict = node && node->isDict() ? &node->toDict() : nullptr;
            if (!node)
                break;
        }
        // A missing section is acceptable, because _prepareOpenCore and _prepareClover create the
        // ones they need.
        if (!node)
            continue;
        const QString where = path + u" 中的 "_s + section.keys.join(u'.');
        if (node->type() != section.kind) {
            throw AcpiError(where + u" 应为 "_s + PlistValue::typeName(section.kind) + u"，而是 "_s +
                            node->typeName() + u"，已停止操作，未写入任何文件"_s);
        }
        if (section.element == T::null)
            continue;
        const PlistArray &list = node->toArray();
        // Positions are counted from 1 in the message, so index 0 is reported as item 1.
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).type() != section.element) {
                throw AcpiError(where + u" 的第 "_s + QString::number(i + 1) + u" 项应为 "_s +
                                PlistValue::typeName(section.element) + u"，而是 "_s + list.at(i).typeName() +
                                u"，已停止操作，未写入任何文件"_s);
            }
        }
    }
}

} // namespace

// Hands out the snippet's dictionary in the open batch and reads the file on first use; later
// calls get the same content with its pending changes. Null comes back only for a missing file
// when create is false, and a file that cannot be used throws.
PlistDict *SSDT::_heldSnippet(PlistType type, bool create)
{
    const QString path = _patchesPlistPath(type);
    if (PlistDict *held = _batchedSnippet(path))
        return held;
    // Changes are held in the batch until output is committed, so without an open one there would
    // be nothing to carry them.
    if (_plistBatchDepth == 0)
        throw AcpiError(u"内部错误: 读取补丁文件时没有打开的输出事务"_s);
    PlistParseResult result = PlistParser().loadPlist(path);
    if (result.status == PlistParseStatus::parseError) {
        // Never replace a file we cannot read (it may hold the user's work), nor write the other
        // alone: the two would disagree.
        throw AcpiError(u"补丁文件 "_s + path + u" 无法读取: "_s + result.message +
                        u"，已停止操作，未写入任何文件"_s);
    }
    // Saving writes the whole snippet anew, so a value the parser could not hold exactly would
    // come out altered. The first such value stops the run.
    if (!result.inexact.isEmpty()) {
        const PlistInexactValue &first = result.inexact.first();
        throw AcpiError(u"无法原样保留 "_s + path + u" 中的 "_s + first.keyPath + u" ("_s + first.reason +
                        u")，已停止操作，未写入任何文件"_s);
    }
    if (result.status == PlistParseStatus::success) {
        // The order matters: the shape is checked before owners are derived from the entries, and
        // both need result.map before it is moved into the batch at the end.
        checkSnippetShape(type, result.map, path);
        _adoptSnippetOwners(type, path, result.map);
        _snippetNotes.insert(path, std::move(result.notes));
        Log::debug(u"读取文件："_s + path);
    } else {
        if (!create)
            return nullptr;
        // "创建文件" is said once the file is written (see _commitOutput), never for one that is not.
        _snippetNotes.remove(path);
        // A new snippet: what tables registered in an earlier one no longer applies.
        _snippetOwners.remove(path);
    }
    // For a missing file the result's map starts the new snippet, and its sections are added
    // later.
    return &_batchedPlists.insert(path, std::move(result.map)).asDict();
}

// Registers the same entries in both snippets within one output scope. An exception from the
// checks, the loading or the merging leaves the function before commit is reached.
bool SSDT::makePlist(const SnippetEntries &entries)
{
    // Refuse bad entries before either snippet is touched, so the two never disagree.
    _checkSnippetEntries(entries);
    OutputScope scope(*this);
    // Both read and checked before either takes an entry.
    (void)_heldSnippet(PlistType::openCore);
    (void)_heldSnippet(PlistType::clover);
    _makeSinglePlist(PlistType::openCore, entries);
    _makeSinglePlist(PlistType::clover, entries);
    // Updated after both snippets, because _processSection compares it with the current mode to
    // decide whether quirk changes are logged. Setting it between the calls would silence the
    // second one.
    _lastMatchMode = config.acpiMatchMode;
    scope.commit();
    return true;
}

// Removes what the table alone registered from both snippets and returns the labels of the removed
// entries. A label found in both is listed once.
QStringList SSDT::withdrawTable(const QString &tableFile, bool *unsaved)
{
    if (unsaved)
        *unsaved = false;
    OutputScope scope(*this);
    QStringList withdrawn;
    for (const PlistType type : {PlistType::openCore, PlistType::clover}) {
        for (const QString &label : _withdrawFromSinglePlist(type, tableFile)) {
            if (!withdrawn.contains(label))
                withdrawn.append(label);
        }
    }
    scope.commit();
    return withdrawn;
}

QStringList SSDT::_withdrawFromSinglePlist(PlistType type, const QString &tableFile)
{
    // A missing snippet holds nothing of the table.
    PlistDict *root = _heldSnippet(type, false);
    if (!root)
        return {};
    const QString path = _patchesPlistPath(type);
    // Held by reference, so the removals below change the stored record. A path without a record
    // gets an empty one here.
    QHash<QString, QSet<QString>> &owners = _snippetOwners[path];
    QStringList removed;
    for (const SnippetSection &section : ownedSections(type)) {
        PlistValue *node = sectionNode(*root, section);
        if (!node || !node->isArray())
            continue;
        PlistArray &list = node->asArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const PlistValue &entry = list.at(i);
            // Entries of a foreign kind or without identity cannot be matched to an owner and stay
            // as they are.
            const auto identity = entry.type() == section.element ? section.identity(entry) : std::nullopt;
            if (!identity)
                continue;
            const QString key = ownerKey(section, *identity);
            if (ownedAlone(owners, key, section, entry, tableFile)) {
                // The label is taken before removeAt, since entry refers into the list and is no
                // longer valid afterwards.
                removed.append(section.label(entry));
                owners.remove(key);
                // The next entry moves into this position, so the index steps back to keep the
                // loop from skipping it.
                list.removeAt(i--);
                _touchedSnippets.insert(path);
            } else if (auto found = owners.find(key); found != owners.end() && found->remove(tableFile)) {
                // Another table still needs the entry; this one no longer does.
                _touchedSnippets.insert(path);
            }
        }
    }
    return removed;
}

// Checks the entries without changing anything and throws at the first bad one. Empty patches and
// drops are passed over here just as they are when the sections are filled.
void SSDT::_checkSnippetEntries(const SnippetEntries &entries) const
{
    for (const PatchSpec &patch : entries.patches) {
        if (patch.isEmpty())
            continue;
        const QString name = u"补丁 "_s + quoted(patch.comment);
        const QByteArray find = PatchEntries::hexBytes(patch.find, name + u" 的 Find"_s);
        const QByteArray replace = PatchEntries::hexBytes(patch.replace, name + u" 的 Replace"_s);
        // A rename of _DSM to XDSM passes, since 5F44534D and 5844534D are four bytes each.
        if (find.size() != replace.size()) {
            // OpenCore drops such an entry; Clover would change the table's length.
            throw AcpiError(name + u" 的 Find ("_s + QString::number(find.size()) + u" 字节) 与 Replace ("_s +
                            QString::number(replace.size()) + u" 字节) 长度不同，已拒绝"_s);
        }
    }
    for (const DropSpec &drop : entries.drops) {
        if (drop.isEmpty())
            continue;
        const QString name = u"删除表条目 "_s + quoted(drop.comment);
        // An OpenCore Delete without signature, table id and length removes whatever table comes
        // first; a Clover drop needs the record's signature.
        const PlistDict openCore = getOpenCoreDrop(drop);
        if (openCore.value(u"TableSignature"_s).toData().isEmpty() &&
            openCore.value(u"OemTableId"_s).toData().isEmpty() &&
            openCore.value(u"TableLength"_s).toInteger() == 0)
            throw AcpiError(name + u" 未指明要删除的表 (没有表签名、表 ID 和长度)，已拒绝"_s);
        const AcpiTableRecordPtr record = _recordOf(drop.table);
        if (!record || record->signature.isEmpty())
            throw AcpiError(name + u" 没有可用的表记录，无法在 Clover 中指明要删除的表，已拒绝"_s);
    }
}

bool SSDT::_makeSinglePlist(PlistType type, const SnippetEntries &entries)
{
    const QString path = _patchesPlistPath(type);
    PlistDict *root = _heldSnippet(type);
    // Marked before the merge and whether or not an entry changes, unlike a withdrawal, which
    // marks the snippet only when it removed something.
    _touchedSnippets.insert(path);
    // One match mode drives both loaders: it becomes NormalizeHeaders for OpenCore and FixHeaders
    // for Clover.
    const bool normalize = config.acpiMatchMode == ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
    if (type == PlistType::openCore)
        _prepareOpenCore(*root, entries, PlistDict{{u"NormalizeHeaders"_s, normalize}}, path);
    else
        _prepareClover(*root, entries, PlistDict{{u"FixHeaders"_s, normalize}}, type, path);
    return true;
}

// Converts the entries to OpenCore's form and merges them section by section. The sections must
// exist first, and sorting comes last because it needs the new Add entry in the list.
void SSDT::_prepareOpenCore(PlistDict &root, const SnippetEntries &entries, const PlistDict &quirks,
                            const QString &snippetPath)
{
    using PatchEntries::ensurePath;
    ensurePath(root, {u"ACPI"_s, u"Add"_s});
    ensurePath(root, {u"ACPI"_s, u"Patch"_s});
    ensurePath(root, {u"ACPI"_s, u"Delete"_s});
    ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, PlistValue::Type::dict);

    // A call that brings patches but no table file has an empty owner, and with that it removes
    // nothing registered earlier.
    const bool hasAdd = entries.acpi && !entries.acpi->path.isEmpty();
    const QString owner = hasAdd ? entries.acpi->path : QString();

    QList<SnippetItem> adds;
    if (hasAdd) {
        const AddSpec &add = *entries.acpi;
        adds.append(
            {PlistDict{{u"Comment"_s, add.comment}, {u"Enabled"_s, add.enabled}, {u"Path"_s, add.path}},
             add.path, QString()});
    }
    _processSection(PlistType::openCore, root, openCoreAddSection(), adds, entries.replace, owner,
                    snippetPath);

    QList<SnippetItem> patches;
    for (const PatchSpec &patch : entries.patches) {
        if (!patch.isEmpty())
            patches.append({getOpenCorePatch(patch), patch.comment, u"补丁"_s});
    }
    // Called even when the list is empty: a table that registered patches before and has none now
    // gets its old ones removed by this step.
    _processSection(PlistType::openCore, root, openCorePatchSection(), patches, entries.replace, owner,
                    snippetPath);

    QList<SnippetItem> drops;
    for (const DropSpec &drop : entries.drops) {
        if (!drop.isEmpty())
            drops.append({getOpenCoreDrop(drop), drop.comment, drop.signature ? u"补丁"_s : QString()});
    }
    _processSection(PlistType::openCore, root, openCoreDeleteSection(), drops, entries.replace, owner,
                    snippetPath);

    // Kind and label stay empty because the dictionary branch logs keys and values instead.
    _processSection(PlistType::openCore, root, quirkSection({u"Quirks"_s}),
                    {{getOpenCoreQuirks(quirks), {}, {}}}, entries.replace, owner, snippetPath);

    _sortOpenCoreAcpiAddByDependencies(root);
}

// Follows the same course as _prepareOpenCore with Clover's sections. Patches are filtered by
// target table, and a drop is described by what Clover can express, so the two snippets may differ
// in these points.
void SSDT::_prepareClover(PlistDict &root, const SnippetEntries &entries, const PlistDict &quirks,
                          PlistType type, const QString &snippetPath)
{
    using PatchEntries::ensurePath;
    ensurePath(root, {u"ACPI"_s, u"SortedOrder"_s});
    ensurePath(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s});
    ensurePath(root, {u"ACPI"_s, u"DropTables"_s});

    const bool hasAdd = entries.acpi && !entries.acpi->path.isEmpty();
    const QString owner = hasAdd ? entries.acpi->path : QString();

    QList<SnippetItem> names;
    if (hasAdd)
        names.append({entries.acpi->path, entries.acpi->path, QString()});
    _processSection(type, root, cloverSortedOrderSection(), names, entries.replace, owner, snippetPath);

    QList<SnippetItem> patches;
    for (const PatchSpec &patch : entries.patches) {
        if (patch.isEmpty())
            continue;
        // The target comes from the patch or its table, whatever the match mode. A patch for the
        // signature DMAR, for example, is left out here with a warning, while the OpenCore snippet
        // still receives it.
        const QString target = _patchTargetSignature(patch);
        if (target != u"DSDT"_s && target != u"SSDT"_s) {
            // Clover patches only the DSDT and the SSDTs; elsewhere the entry would be wrong.
            Log::warning(u"=> 补丁 "_s + quoted(patch.comment) + u" 作用于 "_s + target +
                         u" 表，Clover 只修补 DSDT 和 SSDT，未写入 "_s + snippetFileName(type));
            continue;
        }
        patches.append({getCloverPatch(patch), patch.comment, u"补丁"_s});
    }
    _processSection(type, root, cloverPatchSection(), patches, entries.replace, owner, snippetPath);

    QList<SnippetItem> drops;
    for (const DropSpec &drop : entries.drops) {
        if (drop.isEmpty())
            continue;
        const AcpiTableRecordPtr record = _recordOf(drop.table);
        // An explicit signature takes precedence for the label. The entry itself gets its
        // signature from the record in getCloverDrop.
        const QString signature = drop.signature.value_or(record ? record->signature : QString());
        if (record && !cloverTableId(*record)) {
            Log::debug(u"=> "_s + record->signature + u" 表的 OEM 表 ID ("_s + tableIdText(*record) +
                       u") 无法写入 "_s + snippetFileName(type) + u"，Clover 改为按签名"_s +
                       (getCloverDrop(drop).contains(u"Length"_s) ? u"和长度"_s : QString()) + u"删除该表"_s);
        }
        // Where Clover cannot name the table id, the label shows its bytes, so the log still tells
        // which table is meant.
        drops.append({getCloverDrop(drop), signature + u" - "_s + (record ? tableIdText(*record) : QString()),
                      drop.signature ? u"补丁"_s : QString()});
    }
    _processSection(type, root, cloverDropSection(), drops, entries.replace, owner, snippetPath);

    _processSection(type, root, quirkSection({QString()}), {{getCloverQuirks(quirks), {}, {}}},
                    entries.replace, owner, snippetPath);

    _sortCloverAcpiSortedOrderByDependencies(root);
}

// Values set in the patch win over those of the table, and a patch without a table describes the
// DSDT. What the record contributes depends on the match mode, through _getTableId and
// _getTableLength.
PlistDict SSDT::getOpenCorePatch(const PatchSpec &patch) const
{
    const AcpiTableRecordPtr record = _recordOf(patch.table);
    // The id is padded to 8 bytes and the signature to 4, the sizes of these fields in an ACPI
    // table header.
    QByteArray oemTableId =
        patch.tableId ? getData(*patch.tableId, 8) : getData(_getTableId(record, u"id"_s), 8);
    // With NormalizeHeaders OpenCore rewrites the headers before it patches; the id must be
    // the one it will compare against, or the patch never applies.
    if (config.acpiMatchMode == ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders && !oemTableId.isEmpty())
        oemTableId = PatchEntries::normalizedHeaderField(oemTableId);
    const QByteArray signature =
        patch.signature ? getData(*patch.signature, 4) : getData(_getTableId(record, u"signature"_s), 4);
    const QString name = u"补丁 "_s + quoted(patch.comment);
    return PlistDict{
        {u"Base"_s, patch.base},
        {u"BaseSkip"_s, patch.baseSkip},
        {u"Comment"_s, patch.comment},
        {u"Count"_s, patch.count},
        {u"Enabled"_s, patch.enabled},
        {u"Find"_s, PatchEntries::hexBytes(patch.find, name + u" 的 Find"_s)},
        {u"Limit"_s, patch.limit},
        {u"Mask"_s, patch.mask},
        {u"OemTableId"_s, oemTableId},
        {u"Replace"_s, PatchEntries::hexBytes(patch.replace, name + u" 的 Replace"_s)},
        {u"ReplaceMask"_s, patch.replaceMask},
        {u"Skip"_s, patch.skip},
        {u"TableLength"_s, patch.length.value_or(_getTableLength(record))},
        {u"TableSignature"_s, signature},
    };
}

// Fills in what the drop leaves open from its table, under the same match mode rules as a patch.
// _checkSnippetEntries also calls this to see whether the entry would name a table at all.
PlistDict SSDT::getOpenCoreDrop(const DropSpec &drop) const
{
    // Delete runs before OpenCore normalises headers: the raw id is what it compares.
    const AcpiTableRecordPtr record = _recordOf(drop.table);
    const QByteArray oemTableId =
        drop.tableId ? getData(*drop.tableId, 8) : getData(_getTableId(record, u"id"_s), 8);
    const QByteArray signature =
        drop.signature ? getData(*drop.signature, 4) : getData(_getTableId(record, u"signature"_s), 4);
    return PlistDict{
        {u"All"_s, drop.all},
        {u"Comment"_s, drop.comment},
        {u"Enabled"_s, drop.enabled},
        {u"OemTableId"_s, oemTableId},
        {u"TableLength"_s, drop.length.value_or(_getTableLength(record))},
        {u"TableSignature"_s, signature},
    };
}

PlistDict SSDT::getOpenCoreQuirks(const PlistDict &quirks)
{
    // A missing setting is written as false, so the key is present in the snippet in either case.
    const PlistValue value = quirks.value(u"NormalizeHeaders"_s);
    return PlistDict{{u"NormalizeHeaders"_s, value.isNull() ? PlistValue(false) : value}};
}

// Carries no table fields, unlike its OpenCore counterpart; the choice by target table was made in
// _prepareClover. Find and Replace are decoded from their hexadecimal text, with the patch named
// if that fails.
PlistDict SSDT::getCloverPatch(const PatchSpec &patch) const
{
    const QString name = u"补丁 "_s + quoted(patch.comment);
    return PlistDict{
        {u"Comment"_s, patch.comment},
        {u"Disabled"_s, patch.disabled},
        {u"Find"_s, PatchEntries::hexBytes(patch.find, name + u" 的 Find"_s)},
        {u"Replace"_s, PatchEntries::hexBytes(patch.replace, name + u" 的 Replace"_s)},
    };
}

PlistDict SSDT::getCloverDrop(const DropSpec &drop) const
{
    const AcpiTableRecordPtr record = _recordOf(drop.table);
    PlistDict entry{{u"Signature"_s, record ? record->signature : QString()}};
    // An id Clover cannot name leaves the table named by its signature (and length) alone.
    if (const std::optional<QString> id = record ? cloverTableId(*record) : QString())
        entry.insert(u"TableId"_s, *id);
    // In the least strict mode the table's length is taken as 0 and the key is omitted, unless the
    // drop sets a length itself. Length is a further condition besides the signature, so a 0 must
    // not be written.
    const qint64 length = drop.length.value_or(_getTableLength(record));
    if (length > 0)
        entry.insert(u"Length"_s, length);
    return entry;
}

PlistDict SSDT::getCloverQuirks(const PlistDict &quirks)
{
    const PlistValue value = quirks.value(u"FixHeaders"_s);
    return PlistDict{{u"FixHeaders"_s, value.isNull() ? PlistValue(false) : value}};
}

// Merges items into one section of the snippet. A dictionary is merged key by key; a list is first
// cleared of what owner registered alone and no longer brings, then each item is updated in place,
// skipped or appended by identity. Without replace, a differing entry is overwritten only if it is
// the owner's own.
void SSDT::_processSection(PlistType type, PlistDict &root, const SnippetSection &section,
                           const QList<SnippetItem> &items, bool replace, const QString &owner,
                           const QString &snippetPath)
{
    const QString fileName = snippetFileName(type);
    const QString sectionName = (QStringList{u"ACPI"_s} + section.path).join(u'.');
    PlistValue &node = PatchEntries::getOrInitAtPath(root, QStringList{u"ACPI"_s} + section.path);
    if (node.type() != section.container) {
        throw AcpiError(u"路径 "_s + sectionName + u" 应为 "_s + PlistValue::typeName(section.container) +
                        u"，而是 "_s + node.typeName());
    }

    if (node.isDict()) {
        PlistDict &target = node.asDict();
        // Quirk decisions are news only right after the user changed the match mode.
        const bool logDecisions = _lastMatchMode != config.acpiMatchMode;
        for (const SnippetItem &item : items) {
            if (!item.entry.isDict())
                continue;
            const PlistDict &values = item.entry.toDict();
            // Just the keys in the item are set, and other keys in the section keep their values.
            for (qsizetype i = 0; i < values.size(); ++i) {
                const QString &key = values.keyAt(i);
                const PlistValue &value = values.valueAt(i);
                const PlistValue *current = target.find(key);
                if (!current) {
                    target.insert(key, value);
                    if (logDecisions)
                        Log::debug(u"=> 添加键 "_s + quoted(key) + u" 值 "_s + quoted(value.displayText()) +
                                   u" 到 "_s + fileName);
                } else if (replace || !(*current == value)) {
                    target.insert(key, value);
                    if (logDecisions)
                        Log::debug(u"=> 更新键 "_s + quoted(key) + u" 的值为 "_s +
                                   quoted(value.displayText()) + u" 于 "_s + fileName);
                } else if (logDecisions) {
                    Log::debug(u"=> 键 "_s + quoted(key) + u" 的值已是最新，跳过 "_s + fileName);
                }
            }
        }
        return;
    }

    PlistArray &list = node.asArray();
    // The whole list is checked before the first change, since the identity and label callbacks
    // below rely on the element kind.
    for (const PlistValue &existing : list) {
        if (existing.type() != section.element) {
            throw AcpiError(u"路径 "_s + sectionName + u" 中有一项是 "_s + existing.typeName() +
                            u"，应为 "_s + PlistValue::typeName(section.element));
        }
    }

    // A reference into the shared record, so registrations and removals here are seen by the next
    // section and by the record written later.
    QHash<QString, QSet<QString>> &owners = _snippetOwners[snippetPath];
    const auto ownerKey = [&sectionName](const QString &identity) { return sectionName + u'\n' + identity; };
    const auto ownEntry = [&](const PlistValue &entry, const QString &identity) {
        return ownedAlone(owners, ownerKey(identity), section, entry, owner);
    };

    // Collected before the clean-up, so an entry that is registered again keeps its place in the
    // list and is not removed and appended at the end.
    QSet<QString> newIdentities;
    for (const SnippetItem &item : items) {
        if (const auto identity = section.identity(item.entry))
            newIdentities.insert(*identity);
    }

    // A table registering again: what it registered before and no longer does goes, so the
    // snippet reads as if it had run once with its latest options.
    if (!owner.isEmpty()) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const auto identity = section.identity(list.at(i));
            if (!identity || newIdentities.contains(*identity))
                continue;
            if (ownEntry(list.at(i), *identity)) {
                // Logged first, because kind and label are read from the entry that is about to
                // go.
                Log::debug(u"=> 移除旧"_s + kindWord(list.at(i)) + u' ' + quoted(section.label(list.at(i))) +
                           u" 自 "_s + fileName);
                owners.remove(ownerKey(*identity));
                // Steps back by one, as the following entry moves into the freed position.
                list.removeAt(i--);
            } else if (auto found = owners.find(ownerKey(*identity)); found != owners.end()) {
                // The entry is shared with another table, so it stays and merely loses this owner.
                found->remove(owner);
            }
        }
    }

    for (const SnippetItem &item : items) {
        const auto identity = section.identity(item.entry);
        qsizetype index = -1;
        // Without an identity nothing can be compared, so such an item is appended. Two items with
        // the same identity in one call meet here too: the second finds the entry the first one
        // added.
        if (identity) {
            for (qsizetype j = 0; j < list.size(); ++j) {
                if (section.identity(list.at(j)) == identity) {
                    index = j;
                    break;
                }
            }
        }
        if (index < 0) {
            list.append(item.entry);
            Log::debug(u"=> 添加"_s + item.kind + u' ' + quoted(item.label) + u" 到 "_s + fileName);
        } else if (replace || (ownEntry(list.at(index), *identity) && !(list.at(index) == item.entry))) {
            // A comment written before the entry stays before it.
            PlistValue entry = item.entry;
            entry.keepPlaceNotesOf(list.at(index));
            list[index] = std::move(entry);
            Log::debug(u"=> 更新"_s + item.kind + u' ' + quoted(item.label) + u" 到 "_s + fileName);
        } else {
            Log::debug(u"=> "_s + item.kind + u' ' + quoted(item.label) + u" 已存在于 "_s + fileName +
                       u"，跳过..."_s);
        }
        // Recorded after the decision above. Adding the owner earlier would make an entry that
        // nobody had registered look like its own and let it be overwritten. A call without table
        // enters an empty name, which protects the entry from later removal.
        if (identity)
            owners[ownerKey(*identity)].insert(owner);
    }
}

qint64 SSDT::_getTableLength(const AcpiTableRecordPtr &record) const
{
    // OpenCore takes a TableLength of 0 as no condition, so the least strict mode and a missing
    // table both leave the length unchecked.
    if (!record || config.acpiMatchMode == ACPIMatchMode::leastStrict)
        return 0;
    return record->length;
}

// Only the two modes that match table ids yield bytes here. In the other modes, without a table or
// with an unknown key the result is empty.
QByteArray SSDT::_getTableId(const AcpiTableRecordPtr &record, const QString &key) const
{
    const bool tableIds = config.acpiMatchMode == ACPIMatchMode::tableIDsAndLength ||
                          config.acpiMatchMode == ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
    if (!tableIds || !record)
        return {};
    if (key == u"id"_s)
        return record->id.toLatin1();
    if (key == u"signature"_s)
        return record->signature.toLatin1();
    return {};
}

QByteArray SSDT::getData(const PlistValue &value, int padTo)
{
    return PatchEntries::getData(value, padTo);
}

QStringList SSDT::_dependencySortedPaths(const QStringList &names) const
{
    return PatchEntries::dependencySortedPaths(names, amlDependencies);
}

void SSDT::_sortOpenCoreAcpiAddByDependencies(PlistDict &root) const
{
    PlistValue *acpi = root.find(u"ACPI"_s);
    // A missing section or one of another kind leaves nothing to sort, so this does not require
    // the sections to have been created.
    PlistValue *add = acpi && acpi->isDict() ? acpi->asDict().find(u"Add"_s) : nullptr;
    // amlDependencies is shared with the Clover sort, so both snippets are ordered from the same
    // dependencies.
    if (add && add->isArray())
        PatchEntries::sortAddEntriesByDependencies(add->asArray(), amlDependencies);
}

void SSDT::_sortCloverAcpiSortedOrderByDependencies(PlistDict &root) const
{
    PlistValue *acpi = root.find(u"ACPI"_s);
    PlistValue *order = acpi && acpi->isDict() ? acpi->asDict().find(u"SortedOrder"_s) : nullptr;
    if (order && order->isArray())
        PatchEntries::sortSortedOrderByDependencies(order->asArray(), amlDependencies);
}

// No table means the DSDT. The result is still null when no tables are loaded, so callers have to
// allow for that.
AcpiTableRecordPtr SSDT::_recordOf(const AcpiTableRecordPtr &table) const
{
    if (table)
        return table;
    return dsdt ? dsdt->getDsdt() : nullptr;
}

// Looks at the patch's own signature, then at its table, and falls back to DSDT. Unlike
// _getTableId it ignores the match mode, because the question is where the patch applies and not
// what is written into the entry.
QString SSDT::_patchTargetSignature(const PatchSpec &patch) const
{
    // An empty signature names no table: the patch is for every table, the DSDT among them.
    if (patch.signature && !patch.signature->isEmpty())
        return *patch.signature;
    const AcpiTableRecordPtr record = _recordOf(patch.table);
    return record && !record->signature.isEmpty() ? record->signature : u"DSDT"_s;
}

QString SSDT::_patchesPlistPath(PlistType type) const
{
    // The same folder writeSSDT compiles into.
    return QDir(outputPath()).filePath(snippetFileName(type));
}

// Opens one output level that callers close with endPlistBatch. While it is open, snippets are
// kept in memory, so several registrations can build on each other's changes.
void SSDT::beginPlistBatch(const std::optional<OutputTarget> &target)
{
    _openOutput(false, false, target ? &*target : nullptr);
}

void SSDT::endPlistBatch(bool save)
{
    // With no open level there is nothing to close, so an extra call has no effect.
    if (_outputLevels.isEmpty())
        return;
    _closeOutput(save);
}

// Lists the patches of the OpenCore snippet as they stand now, pending changes included, except
// those that owner alone registered. An empty owner gets the full list.
QList<PlistDict> SSDT::registeredPatches(const QString &owner) const
{
    const QString path = _patchesPlistPath(PlistType::openCore);
    // Declared out here because root may point to it for the rest of the function.
    PlistDict loaded;
    const PlistDict *root = nullptr;
    const PlistValue *batched = _plistBatchDepth > 0 ? _batchedPlists.find(path) : nullptr;
    if (batched && batched->isDict()) {
        root = &batched->toDict();
    } else {
        PlistParseResult result = PlistParser().loadPlist(path);
        // A missing and an unreadable snippet both give an empty list; it is _heldSnippet that
        // refuses the unreadable one when output is written.
        if (result.status != PlistParseStatus::success)
            return {};
        loaded = std::move(result.map);
        root = &loaded;
    }
    const PlistValue acpi = root->value(u"ACPI"_s);
    const PlistValue patches = acpi.isDict() ? acpi.toDict().value(u"Patch"_s) : PlistValue();
    if (!patches.isArray())
        return {};

    // What a registration of owner would remove or replace is not in the way of its new renames.
    const SnippetSection section = openCorePatchSection();
    const QString sectionName = (QStringList{u"ACPI"_s} + section.path).join(u'.');
    // Within a batch the owners in memory already match the held snippet. From disk they are read
    // and reduced to the entries just loaded, which throws if the owners record is damaged.
    const QHash<QString, QSet<QString>> owners =
        batched ? _snippetOwners.value(path) : _knownSnippetOwners(PlistType::openCore, path, *root);
    QList<PlistDict> result;
    for (const PlistValue &entry : patches.toArray()) {
        if (!entry.isDict())
            continue;
        const auto identity = section.identity(entry);
        if (identity && !owner.isEmpty()) {
            const QSet<QString> registered = owners.value(sectionName + u'\n' + *identity);
            // The same rule as in ownedAlone: the table is recorded or named in the comment, and
            // no other registration exists. If a second table registered the patch too, it stays
            // in the result.
            const bool named = registered.contains(owner) || section.namesTable(entry, owner);
            const bool alone = std::all_of(registered.cbegin(), registered.cend(),
                                           [&owner](const QString &other) { return other == owner; });
            if (named && alone)
                continue;
        }
        result.append(entry.toDict());
    }
    return result;
}
