/*
 * Ties a folder of results to the configuration it was made for, through a small JSON record kept
 * in that folder. of() condenses a configuration and its table files into digests, recordBytes()
 * writes them out, and fromRecord() takes them back only when every field it needs has the right
 * form. check() builds the same picture again from the present EFI and compares it with the
 * record. The program's own tables and renames are left out both times, so merging them in does
 * not by itself count as a change.
 */
#include "efi/ResultsOrigin.h"

#include "acpi/NaturalOrder.h"
#include "core/FileReader.h"
#include "efi/ProgramEntries.h"
#include "efi/TableOwnership.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

const QString formatName = u"tabrimont-made-for"_s;
// fromRecord() accepts this number alone, so raising it makes the records already written count as
// none.
constexpr int formatVersion = 1;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QJsonArray filterOf(const LoaderSchema::HeaderFilter &filter)
{
    return {hex(filter.signature), hex(filter.tableId), filter.length};
}

// The tables Clover loads from its folder, in its order: those SortedOrder lists, or without one
// every .aml there in natural order; less the DSDT, DisabledAML's and the program's own.
QStringList cloverLoads(const EfiConfig &config, const EfiFolder &folder, const ProgramEntries &program)
{
    QStringList names;
    if (config.sortedOrder) {
        for (const NamedEntry &entry : *config.sortedOrder)
            names << entry.name;
    } else {
        // The folder's names come in no order this code relies on, so they are sorted here; a
        // SortedOrder is kept as it stands. Names with a leading dot are dropped from the folder's
        // list only.
        QStringList found = folder.tableNames();
        found.removeIf([](const QString &name) { return name.startsWith(u'.'); });
        names = NaturalOrder::sortedNicely(found);
    }
    // Names are compared in lower case. The set starts with the DSDT and the disabled tables and
    // grows with each name met, so a repeated one loads once: A.aml, a.aml, B.aml gives A.aml,
    // B.aml.
    QSet<QString> taken{config.dsdtName.toLower()};
    for (const NamedEntry &disabled : config.disabledAml)
        taken.insert(disabled.name.toLower());
    QStringList loads;
    for (const QString &name : std::as_const(names)) {
        if (!taken.contains(name.toLower()) && !program.holdsTable(name))
            loads << name;
        taken.insert(name.toLower());
    }
    return loads;
}

// The entries that decide which tables boot and how, in the configuration's order, each as the
// loader reads it; the program's own tables and their renames, and the quirks its snippets set,
// are left out.
QByteArray bootingEntries(const EfiConfig &config, const EfiFolder &folder, const ProgramEntries &program)
{
    // Each entry starts with a word for its sort, and its place in the array is part of the
    // digest: two patches that change places give another one. Entries that are off are kept with
    // their switch, so turning one on shows as well.
    QJsonArray entries;
    for (const AddEntry &add : config.add) {
        if (!program.holdsTable(add.path))
            entries.append(QJsonArray{u"add"_s, add.path, add.enabled});
    }
    for (const DeleteEntry &deletion : config.deletes)
        entries.append(QJsonArray{u"delete"_s, filterOf(deletion.filter), deletion.all, deletion.enabled});
    for (const PatchEntry &patch : config.patches) {
        if (program.holdsRename(patch.ref))
            continue;
        entries.append(QJsonArray{u"patch"_s, hex(patch.find), hex(patch.replace), hex(patch.mask),
                                  hex(patch.replaceMask), patch.count, patch.skip, patch.limit, patch.base,
                                  patch.baseSkip, filterOf(patch.filter), patch.tgtBridge, patch.on});
    }
    if (config.kind == PlistType::clover) {
        entries.append(QJsonArray{u"dsdtName"_s, config.dsdtName});
        // What it loads from its folder, however the configuration says so: its folder whole, or
        // a SortedOrder (one a merge writes lists what the folder held).
        entries.append(
            QJsonArray{u"loads"_s, QJsonArray::fromStringList(cloverLoads(config, folder, program))});
        for (const DropTableEntry &drop : config.dropTables)
            entries.append(QJsonArray{u"drop"_s, filterOf(drop.filter), drop.forAllOs});
        entries.append(QJsonArray{u"dropOem"_s, config.dropOem});
        for (const CloverFixes::Fix &fix : config.fixes)
            entries.append(QJsonArray{u"fix"_s, fix.key});
    }
    // The digest is taken of these very bytes. A change to the words, the fields or their order
    // here would make check() report existing records as changed though the EFI stayed the same.
    return QJsonDocument(QJsonArray{plistTypeValue(config.kind), entries}).toJson(QJsonDocument::Compact);
}

// The same file however it is spelt, where it can be told.
bool samePath(const QString &a, const QString &b)
{
    const auto spelt = [](const QString &path) {
        const QFileInfo info(path);
        // The canonical path resolves links but is empty for a file that does not exist. Such a
        // path is compared by its cleaned absolute spelling instead.
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    return spelt(a) == spelt(b);
}

bool isDigest(const QString &text)
{
    // Sixty-four lower-case hex digits are one SHA-256. The pattern ends in \z because $ would
    // also let a final newline through.
    static const QRegularExpression pattern(u"^[0-9a-f]{64}\\z"_s);
    return pattern.match(text).hasMatch();
}

} // namespace

const QString ResultsOrigin::recordName = u".tabrimont-made-for.json"_s;

ResultsOrigin ResultsOrigin::of(const EfiConfig &config, const EfiFolder &folder)
{
    ResultsOrigin origin;
    // Made absolute because fromRecord() refuses a relative path.
    origin.configPath = QDir::cleanPath(QFileInfo(config.path).absoluteFilePath());
    origin.loader = config.kind;
    origin.configDigest = config.digest;
    const ProgramEntries program = ProgramEntries::of(config, folder);
    origin.entriesDigest = TableOwnership::digest(bootingEntries(config, folder, program));
    for (const EfiFolder::File &file : folder.files) {
        // The configuration names it (Clover: its folder holds it), whether it is there or not.
        if (!file.ours)
            origin.tables << Table{file.relative, file.ok() ? file.digest : QString()};
    }
    return origin;
}

QByteArray ResultsOrigin::recordBytes() const
{
    QJsonArray files;
    for (const Table &table : tables)
        files.append(QJsonObject{{u"path"_s, table.path}, {u"sha256"_s, table.digest}});
    const QJsonObject record{{u"format"_s, formatName},
                             {u"version"_s, formatVersion},
                             {u"config"_s, configPath},
                             {u"loader"_s, plistTypeValue(loader)},
                             {u"configSha256"_s, configDigest},
                             {u"entriesSha256"_s, entriesDigest},
                             {u"tables"_s, files}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

std::optional<ResultsOrigin> ResultsOrigin::fromRecord(const QByteArray &bytes)
{
    // The size is tested before the parser sees the bytes.
    if (bytes.size() > maxRecordBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // A version that is missing or no number reads as 0 and is refused with the rest.
    if (root.value(u"format"_s).toString() != formatName || root.value(u"version"_s).toInt() != formatVersion)
        return std::nullopt;
    ResultsOrigin origin;
    origin.configPath = root.value(u"config"_s).toString();
    const QString loader = root.value(u"loader"_s).toString();
    // A word that is neither loader's becomes unknown, which the test below turns away.
    origin.loader = loader == plistTypeValue(PlistType::openCore) ? PlistType::openCore
                    : loader == plistTypeValue(PlistType::clover) ? PlistType::clover
                                                                  : PlistType::unknown;
    origin.configDigest = root.value(u"configSha256"_s).toString();
    origin.entriesDigest = root.value(u"entriesSha256"_s).toString();
    if (!QDir::isAbsolutePath(origin.configPath) || origin.loader == PlistType::unknown ||
        !isDigest(origin.configDigest) || !isDigest(origin.entriesDigest) ||
        !root.value(u"tables"_s).isArray())
        return std::nullopt;
    for (const QJsonValue &value : root.value(u"tables"_s).toArray()) {
        const QJsonObject table = value.toObject();
        const QString path = table.value(u"path"_s).toString();
        const QString digest = table.value(u"sha256"_s).toString();
        // A row that is no object reads as an empty one and fails by its empty path. An empty
        // digest is allowed, since of() writes it for a table it could not read. One bad row
        // refuses the whole record.
        if (path.isEmpty() || (!digest.isEmpty() && !isDigest(digest)))
            return std::nullopt;
        origin.tables << Table{path, digest};
    }
    return origin;
}

std::optional<ResultsOrigin> ResultsOrigin::readFrom(const QString &resultsFolder)
{
    const QString path = QDir(resultsFolder).filePath(recordName);
    // Its name is the program's: a link there is someone else's doing.
    if (QFileInfo(path).isSymLink())
        return std::nullopt;
    const FileReader::Result read = FileReader::read(path, maxRecordBytes);
    // A record that is missing, too large or malformed gives the same answer: none.
    return read.ok() ? fromRecord(read.bytes) : std::nullopt;
}

// Returns the first difference met, or an empty Difference when there is none to tell. The tests
// go from the coarse to the fine: no record, another EFI, an unreadable configuration, the table
// files, then the entries.
ResultsOrigin::Difference ResultsOrigin::check(const QString &resultsFolder, const QString &configPath,
                                               const QString &bootedFor)
{
    using Kind = Difference::Kind;
    const std::optional<ResultsOrigin> record = readFrom(resultsFolder);
    if (!record) {
        // Without a record only bootedFor can tell where the results come from; when that is empty
        // too, no difference is reported.
        if (bootedFor.isEmpty())
            return {};
        return {Kind::madeOnFirmware, {}, {}, bootedFor};
    }
    if (!samePath(record->configPath, configPath))
        return {Kind::otherEfi, record->configPath, {}, {}};
    const EfiConfig config = EfiConfig::read(configPath);
    const QString configFile = QFileInfo(configPath).fileName();
    if (!config.ok())
        return {Kind::changed, record->configPath, configFile, {}};
    // A table file first: a configuration that loads another one has changed by that file.
    const ResultsOrigin now = of(config, EfiFolder::read(config));
    for (const Table &then : record->tables) {
        const auto same = std::find_if(now.tables.cbegin(), now.tables.cend(),
                                       [&](const Table &table) { return table.path == then.path; });
        // A recorded table that is no longer listed counts as changed. One that was unreadable
        // then and still is has an empty digest both times and passes.
        if (same == now.tables.cend() || same->digest != then.digest)
            return {Kind::changed, record->configPath, then.path, {}};
    }
    // The first loop sees only the recorded tables, so added ones need this second pass: with
    // A.aml and B.aml recorded and C.aml new, it reports C.aml.
    for (const Table &table : now.tables) {
        const bool known = std::any_of(record->tables.cbegin(), record->tables.cend(),
                                       [&](const Table &then) { return then.path == table.path; });
        if (!known)
            return {Kind::changed, record->configPath, table.path, {}};
    }
    // configDigest is not compared here, so an edit of the configuration that leaves the loader,
    // the tables and the booting entries alone is no difference.
    if (now.loader != record->loader || now.entriesDigest != record->entriesDigest)
        return {Kind::changed, record->configPath, configFile, {}};
    return {};
}
