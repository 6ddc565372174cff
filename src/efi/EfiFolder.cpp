/*
 * Reads what lies beside a configuration: the owner record, the listing of the table folder and
 * the table files. EfiFolder::read takes the record first, because _readFile asks it whether a
 * table is ours. It then checks the way to the table folder and returns early if that leads
 * outside or no folder is there. After that each distinct name goes once through _readFile, which
 * stores a File even for a table that is refused or absent. Refusals and observations gather along
 * the way.
 */
#include "efi/EfiFolder.h"

#include "efi/LoaderSchema.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

EfiObservation::Kind kindOf(const QFileInfo &info)
{
    using Kind = EfiObservation::Kind;
    // Asked before exists(), which follows links: a dangling link would otherwise count as absent.
    if (info.isSymLink())
        return Kind::link;
    if (!info.exists())
        return Kind::absent;
    if (info.isDir())
        return Kind::folder;
    return info.isFile() ? Kind::file : Kind::other;
}

} // namespace

EfiFolder EfiFolder::read(const EfiConfig &config)
{
    EfiFolder folder;
    if (!config.ok() || config.path.isEmpty())
        return folder;
    folder.configFolder = QFileInfo(config.path).absolutePath();
    const EfiBoundary boundary(folder.configFolder);
    if (!config.bytes.isEmpty() || QFileInfo::exists(config.path)) {
        const QFileInfo info(config.path);
        folder.observations << (info.isSymLink() ? EfiObservation::of(config.path)
                                                 : EfiObservation::ofFile(config.path, config.bytes));
    }

    // The owner record: its name is the program's, so a link there is someone else's doing.
    const QString record = QDir(folder.configFolder).filePath(TableOwnership::recordName);
    const QFileInfo recordInfo(record);
    // Unlike a table, the record is refused as a link even when the target lies inside the folder;
    // ownership then keeps its default.
    if (recordInfo.isSymLink()) {
        folder.refusals << Refusal{Refusal::Place::ownerRecord, {}, {record, EfiBoundary::resolved(record)}};
        folder.observations << EfiObservation::of(record);
    } else if (recordInfo.exists()) {
        const FileReader::Result read = FileReader::read(record, TableOwnership::maxRecordBytes);
        folder.ownership = read.ok() ? TableOwnership::fromRecord(read.bytes) : TableOwnership();
        folder.ownershipProblem = read.ok() ? folder.ownership.problem() : read.reason;
        folder.observations << (read.ok() ? EfiObservation::ofFile(record, read.bytes)
                                          : EfiObservation::of(record));
    } else {
        folder.observations << EfiObservation{record, Kind::absent, {}, {}};
    }

    // The table folder, and each folder on the way to it.
    QString path = folder.configFolder;
    // Goes one part at a time so that tableFolder names the part where the way leads out. In that
    // case tableFolderKind stays absent, and listing and files stay empty.
    for (const QString &part : LoaderSchema::tableFolder(config.kind).split(u'/')) {
        path = QDir(path).filePath(part);
        if (const std::optional<EfiBoundary::Link> link = boundary.linkOutside(path)) {
            folder.refusals << Refusal{Refusal::Place::tableFolder, {}, *link};
            folder.tableFolder = path;
            return folder;
        }
    }
    folder.tableFolder = path;
    const QFileInfo tableInfo(path);
    // kindOf says link for a linked folder, and tableFolderExists() accepts only Kind::folder, so
    // the kind is corrected below.
    folder.tableFolderKind = kindOf(tableInfo);
    if (tableInfo.isSymLink() && tableInfo.isDir())
        folder.tableFolderKind = Kind::folder; // a link that stays inside: the folder it names
    folder.observations << EfiObservation::of(path);
    if (!folder.tableFolderExists())
        return folder;
    // On Unix, QDir::System also lists dangling links, which then appear here as links.
    for (const QFileInfo &entry : QDir(path).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        folder.listing << Listed{entry.fileName(), kindOf(entry),
                                 entry.isSymLink() ? entry.symLinkTarget() : QString()};
    }

    QStringList names;
    if (config.kind == PlistType::openCore) {
        for (const AddEntry &entry : config.add)
            names << entry.path;
    } else {
        // The DSDT and the folder's own names come before SortedOrder, and the first spelling is
        // the one kept: SSDT-EC.aml in the folder and ssdt-ec.aml in SortedOrder give one File,
        // named SSDT-EC.aml. A sorted name that is not in the folder still gets a File, marked
        // missing.
        names << config.dsdtName << folder.tableNames();
        if (config.sortedOrder) {
            for (const NamedEntry &entry : *config.sortedOrder)
                names << entry.name;
        }
    }
    QSet<QString> seen;
    for (const QString &name : std::as_const(names)) {
        // Compares names as _byName does, in lower case, so that no two files share a key there.
        if (name.isEmpty() || seen.contains(name.toLower()))
            continue;
        seen.insert(name.toLower());
        folder._readFile(name, boundary);
    }
    return folder;
}

void EfiFolder::_readFile(const QString &name, const EfiBoundary &boundary)
{
    File file;
    file.name = name;
    // Only the path takes the spelling on disk; file.name keeps the one given. A name with a
    // folder part is not matched against the listing, which covers the table folder alone.
    QString onDisk = name;
    // A FAT volume finds "ssdt-ec.aml" as "SSDT-EC.aml": so does the loader.
    if (!name.contains(u'/') && !QFileInfo(QDir(tableFolder).filePath(name)).exists()) {
        for (const Listed &listed : std::as_const(listing)) {
            if (listed.name.compare(name, Qt::CaseInsensitive) == 0)
                onDisk = listed.name;
        }
    }
    file.path = QDir(tableFolder).filePath(onDisk);
    file.relative = QDir(configFolder).relativeFilePath(file.path);
    // Such a name is refused even if no link leads out: "../X.aml" in OpenCore's ACPI folder still
    // lies below the configuration's folder. The refusal then gives the path itself as the link.
    if (!EfiBoundary::staysInside(name)) {
        file.refused = boundary.linkOutside(file.path);
        if (!file.refused)
            file.refused = EfiBoundary::Link{file.path, EfiBoundary::resolved(file.path)};
    } else {
        file.refused = boundary.linkOutside(file.path);
    }
    if (file.refused) {
        // The file is added unread, so file() finds it and its refused member tells why; no
        // observation is made for it.
        refusals << Refusal{Refusal::Place::table, name, *file.refused};
        _add(std::move(file));
        return;
    }
    const QFileInfo info(file.path);
    file.kind = kindOf(info);
    if (file.kind == Kind::absent) {
        file.problem = FileReader::Problem::missing;
        observations << EfiObservation{file.path, Kind::absent, {}, {}};
        _add(std::move(file));
        return;
    }
    FileReader::Result read = FileReader::read(file.path, FileReader::maxTableBytes);
    file.problem = read.problem;
    file.reason = read.reason;
    file.bytes = std::move(read.bytes);
    // ok() looks at problem and refused, so both must be set by now.
    if (file.ok()) {
        file.digest = TableOwnership::digest(file.bytes);
        // A table that is itself a link is never ours, whatever the record says.
        file.ours = file.kind == Kind::file && ownership.isOurs(file.relative, file.bytes);
    }
    observations << (file.ok() && file.kind == Kind::file ? EfiObservation::ofFile(file.path, file.bytes)
                                                          : EfiObservation::of(file.path));
    _add(std::move(file));
}

void EfiFolder::_add(File &&file)
{
    // The size before the append is the index of the new file, so this line must stay ahead of the
    // append. Removing or reordering files afterwards would leave _byName pointing at the wrong
    // ones.
    _byName.insert(file.name.toLower(), int(files.size()));
    files << std::move(file);
}

const EfiFolder::File *EfiFolder::file(const QString &name) const
{
    const auto at = _byName.constFind(name.toLower());
    // Points into files and holds only while that list is unchanged.
    return at == _byName.cend() ? nullptr : &files.at(*at);
}

QStringList EfiFolder::tableNames() const
{
    QStringList names;
    for (const Listed &listed : listing) {
        // Links count whatever they lead to; _readFile checks the target later. The listing must
        // be filled before this is called.
        if ((listed.kind == Kind::file || listed.kind == Kind::link) &&
            listed.name.endsWith(u".aml"_s, Qt::CaseInsensitive))
            names << listed.name;
    }
    return names;
}
