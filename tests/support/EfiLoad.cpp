/*
 * Replays what OpenCore and Clover do to a firmware's ACPI tables and runs acpiexec on the
 * outcome. Both loaders read the configuration in plistlib's JSON form, take the firmware's tables
 * with the DSDT first, edit that list in memory and write it out as numbered files. The order of
 * steps decides which tables a rule reaches: OpenCore patches, deletes, then adds; Clover replaces
 * the DSDT, drops, patches, then adds. The resulting Tables feed load(), methods() and evaluate(),
 * where the paths found by methods() are what evaluate() runs.
 */
#include "support/EfiLoad.h"

#include "support/PlistlibCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// ---- plistlib's JSON form ---------------------------------------------------------------------

QJsonValue entryOf(const QJsonValue &dict, const QString &key)
{
    // A dictionary is a list of [key, value] pairs here, not a JSON object, so it is searched in
    // order and the first pair with the key counts.
    for (const QJsonValue &pair : dict[u"dict"_s].toArray()) {
        if (pair[0].toString() == key)
            return pair[1];
    }
    return QJsonValue::Undefined;
}

QJsonValue entryAt(const QJsonValue &root, const QStringList &path)
{
    QJsonValue value = root;
    // A missing key gives Undefined, and looking further inside Undefined gives Undefined again,
    // so a path that breaks off early needs no check of its own.
    for (const QString &key : path)
        value = entryOf(value, key);
    return value;
}

QJsonArray itemsOf(const QJsonValue &array)
{
    return array[u"array"_s].toArray();
}

bool boolOf(const QJsonValue &dict, const QString &key)
{
    return entryOf(dict, key)[u"boolean"_s].toBool();
}

qint64 intOf(const QJsonValue &dict, const QString &key)
{
    // The integer is held as a string, which keeps all 64 bits where a JSON number would pass
    // through a double. A missing key gives 0, which the callers take as no limit or no condition.
    return entryOf(dict, key)[u"integer"_s].toString().toLongLong();
}

QString stringOf(const QJsonValue &dict, const QString &key)
{
    return entryOf(dict, key)[u"string"_s].toString();
}

QByteArray dataOf(const QJsonValue &dict, const QString &key)
{
    // Data is base64 text. A value given as a string is taken as its Latin-1 characters, so a
    // signature written as a string matches as well.
    const QJsonValue value = entryOf(dict, key);
    if (value[u"data"_s].isString())
        return QByteArray::fromBase64(value[u"data"_s].toString().toLatin1());
    return value[u"string"_s].toString().toLatin1();
}

// ---- tables -----------------------------------------------------------------------------------

struct Table {
    QString name;
    QByteArray bytes;

    // Offsets in the ACPI table header: signature at 0, length at 4, checksum at 9, OEM table ID
    // at 16.
    [[nodiscard]] QByteArray signature() const { return bytes.left(4); }
    [[nodiscard]] QByteArray tableId() const { return bytes.mid(16, 8); }
    [[nodiscard]] qint64 length() const
    {
        if (bytes.size() < 8)
            return 0;
        // char may be signed, so each byte passes through unsigned char; otherwise 0x80 and above
        // would extend their sign into the higher bytes.
        const auto byte = [this](int i) { return qint64(static_cast<unsigned char>(bytes.at(i))); };
        // Lowest byte first: 34 12 00 00 gives 0x1234.
        return byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    }
};

void fixChecksum(QByteArray &bytes)
{
    if (bytes.size() < 10)
        return;
    // The old checksum must not count in the sum. With the other bytes adding up to 0x1F3 the new
    // one is 0x100 - 0xF3 = 0x0D, which makes the whole table sum to 0 modulo 256. The last mask
    // turns 0x100 into 0 when the sum is already 0.
    bytes[9] = 0;
    unsigned int sum = 0;
    for (const char c : std::as_const(bytes))
        sum += static_cast<unsigned char>(c);
    bytes[9] = static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
}

bool isZero(const QByteArray &bytes)
{
    // True for empty bytes as well, so a condition left out of an entry and one filled with zeros
    // both mean that anything matches.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

QByteArray withoutPadding(QByteArray id)
{
    while (!id.isEmpty() && (id.endsWith('\0') || id.endsWith(' ')))
        id.chop(1);
    return id;
}

// The firmware's DSDT and SSDTs, DSDT first, the others by file name.
QList<Table> firmwareTables(const QString &folder, QString *error)
{
    QList<Table> tables;
    QStringList files = QDir(folder).entryList({u"*.aml"_s, u"*.AML"_s}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        QFile in(QDir(folder).filePath(file));
        if (!in.open(QIODevice::ReadOnly)) {
            *error = u"cannot read "_s + in.fileName();
            return {};
        }
        Table table{u"firmware "_s + file, in.readAll()};
        // Tables with other signatures are not taken into the list, so the loaders below work on
        // definition blocks alone.
        if (table.signature() == "DSDT")
            tables.prepend(table);
        else if (table.signature() == "SSDT")
            tables.append(table);
    }
    if (tables.isEmpty() || tables.first().signature() != "DSDT")
        *error = u"the firmware folder has no DSDT: "_s + folder;
    return tables;
}

// One byte patch as the boot loaders apply it: from the Skip-th match within Limit bytes of
// `from` (or up to `to`), Count matches (0: all), compared under Mask and written under
// ReplaceMask. `skip` and `done` carry over between ranges of one table.
bool patchRange(QByteArray &bytes, qsizetype from, qsizetype to, const QByteArray &find,
                const QByteArray &replace, const QByteArray &mask, const QByteArray &replaceMask,
                qint64 count, qint64 &skip, qint64 &done, qint64 limit)
{
    // The search moves on past the end of a match, whether it was replaced or skipped, so matches
    // do not overlap: AA AA is found once in AA AA AA.
    const qsizetype size = find.size();
    qsizetype end = std::min<qsizetype>(to, bytes.size());
    // A match has to lie wholly before the end: with Limit 4 and two bytes to find, it can start
    // 0, 1 or 2 bytes after `from`.
    if (limit > 0)
        end = std::min<qsizetype>(end, from + limit);
    bool changed = false;
    for (qsizetype at = from; at + size <= end;) {
        if (count > 0 && done >= count)
            break;
        bool match = true;
        for (qsizetype i = 0; i < size && match; ++i) {
            // An empty mask compares all bits. A mask that is given must cover the length of
            // `find`, since it is read at the same index.
            const char m = mask.isEmpty() ? char(0xFF) : mask.at(i);
            match = (bytes.at(at + i) & m) == (find.at(i) & m);
        }
        if (!match) {
            ++at;
            continue;
        }
        if (skip > 0) {
            --skip;
            at += size;
            continue;
        }
        for (qsizetype i = 0; i < size; ++i) {
            const char m = replaceMask.isEmpty() ? char(0xFF) : replaceMask.at(i);
            // Bits outside the mask keep the table's value: 0xA5 with replacement 0x33 under mask
            // 0x0F becomes 0xA3.
            bytes[at + i] = static_cast<char>((bytes.at(at + i) & ~m) | (replace.at(i) & m));
        }
        changed = true;
        at += size;
        ++done;
    }
    return changed;
}

bool patch(QByteArray &bytes, qsizetype from, const QByteArray &find, const QByteArray &replace,
           const QByteArray &mask, const QByteArray &replaceMask, qint64 count, qint64 skip, qint64 limit)
{
    qint64 done = 0;
    return patchRange(bytes, from, bytes.size(), find, replace, mask, replaceMask, count, skip, done, limit);
}

// ---- where a table's objects stand, as iasl's listing shows them -------------------------------

QString segmentKey(QString segment)
{
    segment = segment.toUpper();
    // Short names are padded with underscores to four characters in AML, so EC0_ and EC0 must give
    // the same key. One character is kept, so a name of underscores does not become empty.
    while (segment.size() > 1 && segment.endsWith(u'_'))
        segment.chop(1);
    return segment;
}

// A name written inside `scope` as a path from the root.
QString pathFrom(const QString &scope, const QString &name)
{
    // From \_SB.PCI0 the name ^LPCB.EC0 drops PCI0 and gives \_SB.LPCB.EC0. A leading backslash
    // discards the scope, and a caret at the root stays at the root.
    QStringList parts = scope.mid(1).split(u'.', Qt::SkipEmptyParts);
    QString rest = name;
    if (rest.startsWith(u'\\')) {
        parts.clear();
        rest.remove(0, 1);
    }
    while (rest.startsWith(u'^')) {
        if (!parts.isEmpty())
            parts.removeLast();
        rest.remove(0, 1);
    }
    for (const QString &segment : rest.split(u'.', Qt::SkipEmptyParts))
        parts << segmentKey(segment);
    return u'\\' + parts.join(u'.');
}

// iasl's own listing of the table ("-dl -l"): each declaration with the offset of the AML that
// follows it (its opcode), the scopes followed by the braces.
QList<EfiLoad::ListedObject> listedObjects(const QByteArray &table, QString *error)
{
    QTemporaryDir folder;
    QFile out(folder.filePath(u"table.aml"_s));
    if (!folder.isValid() || !out.open(QIODevice::WriteOnly) || out.write(table) != table.size()) {
        *error = u"cannot write a table for iasl"_s;
        return {};
    }
    // The bytes must be on disk before iasl opens the file from its own process.
    out.close();
    QProcess iasl;
    iasl.setWorkingDirectory(folder.path());
    iasl.setProcessChannelMode(QProcess::MergedChannels);
    iasl.start(QStandardPaths::findExecutable(u"iasl"_s), {u"-dl"_s, u"-l"_s, u"table.aml"_s});
    iasl.waitForFinished(120000);
    // Success is judged by the listing being there, not by iasl's exit code; its output goes into
    // the error when there is none.
    QFile listing(folder.filePath(u"table.dsl"_s));
    if (!listing.open(QIODevice::ReadOnly)) {
        *error = u"iasl wrote no listing: "_s + QString::fromUtf8(iasl.readAll());
        return {};
    }
    static const QRegularExpression hex(u"^\\s*([0-9A-F]{4,8}):\\s"_s);
    static const QRegularExpression declaration(
        u"^\\s*(Scope|Device|Method|Processor|ThermalZone|PowerResource|Field|Name)\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)"_s);
    // Strings and comments are removed before matching, since a brace or a keyword inside them
    // would upset the scope stack.
    static const QRegularExpression noise(u"\"(?:[^\"\\\\]|\\\\.)*\"|//.*$|/\\*.*?\\*/"_s);
    static const QSet<QString> scopes{u"Scope"_s,     u"Device"_s,      u"Method"_s,
                                      u"Processor"_s, u"ThermalZone"_s, u"PowerResource"_s};
    QList<EfiLoad::ListedObject> objects;
    QList<int> waiting; // objects whose offset is the next hex line's
    QStringList stack{u"\\"_s};
    QString pending = u"\\"_s;
    for (QString line : QString::fromUtf8(listing.readAll()).split(u'\n')) {
        if (const QRegularExpressionMatch offset = hex.match(line); offset.hasMatch()) {
            // Several declarations may come before the next line of hex; they all take its offset.
            // One that no hex line follows keeps -1.
            for (const int k : std::as_const(waiting))
                objects[k].offset = offset.captured(1).toLongLong(nullptr, 16);
            waiting.clear();
            continue;
        }
        line.replace(noise, QString());
        if (line.trimmed().isEmpty())
            continue;
        // A line of braces opens what the line before declared.
        if (line.trimmed() != u"{"_s && line.trimmed() != u"}"_s)
            pending = stack.last();
        if (const QRegularExpressionMatch found = declaration.match(line); found.hasMatch()) {
            const QString path = pathFrom(stack.last(), found.captured(2));
            objects << EfiLoad::ListedObject{path, found.captured(1), -1};
            waiting << int(objects.size()) - 1;
            if (scopes.contains(found.captured(1)))
                pending = path;
        }
        for (const QChar c : std::as_const(line)) {
            // The brace of an If or of a field list pushes the scope it stands in once more, so
            // that each closing brace takes off just one level and the scope around it survives.
            if (c == u'{')
                stack << pending;
            else if (c == u'}' && stack.size() > 1)
                stack.removeLast();
        }
    }
    return objects;
}

// The offset of the skip-th object at `base` among those OpenCore looks for, or -1.
qint64 baseOffset(const QByteArray &table, const QString &base, qint64 skip, QString *error)
{
    // The configured path goes through the same normalising as the listed ones, so _SB_.PCI0 finds
    // \_SB.PCI0.
    const QString wanted = pathFrom(u"\\"_s, base);
    for (const EfiLoad::ListedObject &object : listedObjects(table, error)) {
        // The count goes down only on an object whose path matches, so a skip of 1 gives the
        // second such object. An iasl failure also ends in -1; the caller tells the two apart by
        // looking at `error` first.
        if (object.path == wanted && skip-- == 0)
            return object.offset;
    }
    return -1;
}

// The bytes each Device named `name` spans: its opcode, then its PkgLength's count.
QList<std::pair<qint64, qint64>> deviceBodies(const QByteArray &table, const QString &name, QString *error)
{
    QList<std::pair<qint64, qint64>> bodies;
    for (const EfiLoad::ListedObject &object : listedObjects(table, error)) {
        // A device directly under the root has no dot in its path, so the backslash is split off
        // as well before the names are compared.
        if (object.keyword != u"Device"_s || object.offset < 0 ||
            object.path.section(u'.', -1).section(u'\\', -1) != segmentKey(name))
            continue;
        // The opcode of Device takes two bytes, and the package length starts right after them.
        const qint64 at = object.offset + 2;
        const auto byte = [&](qint64 i) { return qint64(static_cast<unsigned char>(table.at(i))); };
        // The top two bits say how many bytes follow. With none, the low six bits are the length;
        // otherwise the low four bits are its lowest part and each further byte adds eight bits
        // above: 45 12 gives 5 | 0x12 << 4 = 0x125.
        const int follow = int(byte(at) >> 6);
        qint64 length = follow == 0 ? (byte(at) & 0x3F) : (byte(at) & 0x0F);
        for (int i = 0; i < follow; ++i)
            length |= byte(at + 1 + i) << (4 + 8 * i);
        // The package length counts from its own first byte, so the body ends at `at` plus the
        // length.
        bodies.append({object.offset, at + length});
    }
    return bodies;
}

// Natural order: runs of digits compare as numbers.
bool naturallyBefore(const QString &a, const QString &b)
{
    static const QRegularExpression run(u"\\d+|\\D+"_s);
    QRegularExpressionMatchIterator left = run.globalMatch(a.toLower());
    QRegularExpressionMatchIterator right = run.globalMatch(b.toLower());
    while (left.hasNext() && right.hasNext()) {
        const QString x = left.next().captured();
        const QString y = right.next().captured();
        if (x == y)
            continue;
        // For SSDT-2 and SSDT-10 the first runs are equal and 2 < 10 decides. Equal numbers
        // written differently, such as 01 and 1, fall back to comparing text, so the order stays
        // definite for std::sort.
        if (x.at(0).isDigit() && y.at(0).isDigit())
            return x.toLongLong() != y.toLongLong() ? x.toLongLong() < y.toLongLong() : x < y;
        return x < y;
    }
    return !left.hasNext() && right.hasNext();
}

EfiLoad::Tables written(const QList<Table> &tables, const QString &into)
{
    EfiLoad::Tables result;
    QDir().mkpath(into);
    for (qsizetype i = 0; i < tables.size(); ++i) {
        // The number keeps the load order visible and stops tables with the same file name from
        // overwriting each other.
        const QString file =
            QDir(into).filePath(QString::asprintf("%02d-", int(i)) + QFileInfo(tables.at(i).name).fileName());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(tables.at(i).bytes) < 0) {
            result.error = u"cannot write "_s + file;
            return result;
        }
        result.files << file;
        result.names << tables.at(i).name;
    }
    return result;
}

bool readTable(const QString &folder, const QString &relative, const QString &name, QList<Table> &tables,
               QString *error)
{
    QFile in(QDir(folder).filePath(relative));
    if (!in.open(QIODevice::ReadOnly)) {
        *error = u"the configuration loads "_s + relative + u", which is not in "_s + folder;
        return false;
    }
    tables.append(Table{name, in.readAll()});
    return true;
}

} // namespace

namespace EfiLoad {

QList<ListedObject> objectsOf(const QByteArray &table, QString *error)
{
    return listedObjects(table, error);
}

Tables openCore(const QString &config, const QString &firmwareDir, const QString &into)
{
    // Carries the error out of each early return; its table lists stay empty.
    Tables failed;
    const QJsonValue root = PlistlibCheck::load(config, &failed.error);
    if (root.isUndefined())
        return failed;
    QList<Table> tables = firmwareTables(firmwareDir, &failed.error);
    if (!failed.error.isEmpty())
        return failed;

    // Patches first, on the firmware's tables only.
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Patch"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        const QString base = stringOf(entry, u"Base"_s);
        const QByteArray find = dataOf(entry, u"Find"_s);
        const QByteArray replace = dataOf(entry, u"Replace"_s);
        // Patches work in place, so Find and Replace must be of one length and the table keeps its
        // size. An entry without Find needs a Base to say where to write.
        if (replace.isEmpty() || (find.isEmpty() && base.isEmpty()) ||
            (!find.isEmpty() && find.size() != replace.size()))
            continue;
        const QByteArray signature = dataOf(entry, u"TableSignature"_s);
        const QByteArray tableId = dataOf(entry, u"OemTableId"_s);
        const qint64 length = intOf(entry, u"TableLength"_s);
        for (Table &table : tables) {
            if ((!isZero(signature) && table.signature() != signature) ||
                (!isZero(tableId) && table.tableId() != tableId) || (length != 0 && table.length() != length))
                continue;
            qsizetype from = 0;
            if (!base.isEmpty()) {
                // Looked up afresh for each table and patch, from the bytes as the patches before
                // have left them. The match search and Limit then count from this offset.
                from = baseOffset(table.bytes, base, intOf(entry, u"BaseSkip"_s), &failed.error);
                if (!failed.error.isEmpty())
                    return failed;
                // A Base the table does not hold: the patch passes it by.
                if (from < 0)
                    continue;
            }
            // Without Find the replacement is written once, right at the object; Count, Skip and
            // Limit play no part.
            if (find.isEmpty()) {
                for (qsizetype i = 0; i < replace.size(); ++i) {
                    const QByteArray replaceMask = dataOf(entry, u"ReplaceMask"_s);
                    const char m = replaceMask.isEmpty() ? char(0xFF) : replaceMask.at(i);
                    table.bytes[from + i] =
                        static_cast<char>((table.bytes.at(from + i) & ~m) | (replace.at(i) & m));
                }
                fixChecksum(table.bytes);
                continue;
            }
            // The checksum is renewed only after a replacement, so a table without a match keeps
            // its bytes exactly.
            if (patch(table.bytes, from, find, replace, dataOf(entry, u"Mask"_s),
                      dataOf(entry, u"ReplaceMask"_s), intOf(entry, u"Count"_s), intOf(entry, u"Skip"_s),
                      intOf(entry, u"Limit"_s)))
                fixChecksum(table.bytes);
        }
    }
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Delete"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        const QByteArray signature = dataOf(entry, u"TableSignature"_s);
        const QByteArray tableId = dataOf(entry, u"OemTableId"_s);
        const qint64 length = intOf(entry, u"TableLength"_s);
        const bool all = boolOf(entry, u"All"_s);
        for (qsizetype i = 0; i < tables.size();) {
            const Table &table = tables.at(i);
            // Unlike in the patches, the signature is compared as it is, so zeros do not stand for
            // any table. Table ID and length still drop out when zero.
            if (table.signature() == signature && (isZero(tableId) || table.tableId() == tableId) &&
                (length == 0 || table.length() == length)) {
                // The next table moves into this place, so the index stays. `table` refers into
                // the list and must not be used after the removal.
                tables.removeAt(i);
                if (!all)
                    break;
                continue;
            }
            ++i;
        }
    }
    const QString acpi = QDir(QFileInfo(config).absolutePath()).filePath(u"ACPI"_s);
    // Added after the deletions, so a Delete entry cannot remove a table that the EFI brings
    // itself.
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"Add"_s}))) {
        if (!boolOf(entry, u"Enabled"_s))
            continue;
        const QString path = stringOf(entry, u"Path"_s);
        if (!readTable(acpi, path, u"ACPI/"_s + path, tables, &failed.error))
            return failed;
        // A DSDT of the EFI's takes the firmware's place, first.
        if (tables.last().signature() == "DSDT" && tables.size() > 1 && tables.first().signature() == "DSDT")
            tables.first() = tables.takeLast();
    }
    return written(tables, into);
}

Tables clover(const QString &config, const QString &firmwareDir, const QString &into)
{
    Tables failed;
    const QJsonValue root = PlistlibCheck::load(config, &failed.error);
    if (root.isUndefined())
        return failed;
    QList<Table> tables = firmwareTables(firmwareDir, &failed.error);
    if (!failed.error.isEmpty())
        return failed;
    const QString patched = QDir(QFileInfo(config).absolutePath()).filePath(u"ACPI/patched"_s);
    QString dsdtName = stringOf(entryAt(root, {u"ACPI"_s, u"DSDT"_s}), u"Name"_s);
    if (dsdtName.isEmpty())
        dsdtName = u"DSDT.aml"_s;
    QFile ownDsdt(QDir(patched).filePath(dsdtName));
    if (ownDsdt.exists()) {
        if (!ownDsdt.open(QIODevice::ReadOnly)) {
            failed.error = u"cannot read "_s + ownDsdt.fileName();
            return failed;
        }
        // firmwareTables() has reported an error unless a DSDT comes first, so first() is the one
        // to replace. The patches below then work on this DSDT too.
        tables.first() = Table{u"ACPI/patched/"_s + dsdtName, ownDsdt.readAll()};
    }
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"DropTables"_s}))) {
        const QByteArray signature = stringOf(entry, u"Signature"_s).toLatin1();
        const QByteArray tableId = stringOf(entry, u"TableId"_s).toLatin1();
        const qint64 length = intOf(entry, u"Length"_s);
        // Starting at the second table keeps the DSDT out of reach of a drop entry.
        tables.erase(std::remove_if(tables.begin() + 1, tables.end(),
                                    [&](const Table &table) {
                                        return table.signature() == signature &&
                                               (tableId.isEmpty() ||
                                                withoutPadding(table.tableId()) == tableId) &&
                                               (length == 0 || table.length() == length);
                                    }),
                     tables.end());
    }
    // The EFI's own SSDTs are read further down, so this empties the list of the firmware's alone.
    if (entryAt(root, {u"ACPI"_s, u"SSDT"_s, u"DropOem"_s})[u"boolean"_s].toBool())
        tables.erase(std::remove_if(tables.begin() + 1, tables.end(),
                                    [](const Table &table) { return table.signature() == "SSDT"; }),
                     tables.end());
    for (const QJsonValue &entry : itemsOf(entryAt(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s}))) {
        // The key is Disabled here, so an entry that does not have it is applied.
        if (boolOf(entry, u"Disabled"_s))
            continue;
        const QByteArray find = dataOf(entry, u"Find"_s);
        const QByteArray replace = dataOf(entry, u"Replace"_s);
        if (find.isEmpty() || find.size() != replace.size())
            continue;
        const QString bridge = QString::fromLatin1(dataOf(entry, u"TgtBridge"_s));
        for (Table &table : tables) {
            QList<std::pair<qint64, qint64>> ranges{{0, table.bytes.size()}};
            if (!bridge.isEmpty()) {
                // The spans stay right while they are patched, since a replacement is as long as
                // what it replaces.
                ranges = deviceBodies(table.bytes, bridge, &failed.error);
                if (!failed.error.isEmpty())
                    return failed;
            }
            // Skip and Count run across all spans of one table and start over with the next: with
            // Skip 1 and one match in each of two devices, only the second is replaced.
            qint64 skip = intOf(entry, u"Skip"_s);
            qint64 done = 0;
            bool changed = false;
            // The call stands left of the ||, so the later spans are still patched once an earlier
            // one has changed.
            for (const auto &[from, to] : std::as_const(ranges))
                changed = patchRange(table.bytes, from, to, find, replace, {}, {}, intOf(entry, u"Count"_s),
                                     skip, done, 0) ||
                          changed;
            if (changed)
                fixChecksum(table.bytes);
        }
    }
    QStringList disabled;
    for (const QJsonValue &name : itemsOf(entryAt(root, {u"ACPI"_s, u"DisabledAML"_s})))
        disabled << name[u"string"_s].toString();
    const QJsonValue order = entryAt(root, {u"ACPI"_s, u"SortedOrder"_s});
    QStringList names;
    // A missing SortedOrder loads the folder in natural order; one that is present but empty loads
    // nothing from it.
    if (order.isUndefined()) {
        names = QDir(patched).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        // The DSDT already stands first in the list and must not be loaded a second time.
        names.removeAll(dsdtName);
        names.removeIf([](const QString &name) { return name.startsWith(u'.'); });
        std::sort(names.begin(), names.end(), naturallyBefore);
    } else {
        for (const QJsonValue &name : itemsOf(order)) {
            // A listed table that is not there is passed over.
            if (QFileInfo(QDir(patched).filePath(name[u"string"_s].toString())).isFile())
                names << name[u"string"_s].toString();
        }
    }
    for (const QString &name : std::as_const(names)) {
        if (disabled.contains(name))
            continue;
        if (!readTable(patched, name, u"ACPI/patched/"_s + name, tables, &failed.error))
            return failed;
    }
    return written(tables, into);
}

namespace {

// acpiexec run in batch mode on the tables: its whole output, or "" with `error` set.
QString runBatch(const Tables &tables, const QString &commands, QString *error)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty()) {
        *error = u"acpiexec is required"_s;
        return {};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(acpiexec, QStringList{u"-b"_s, commands, u"-to"_s, u"1"_s, u"-te"_s} + tables.files);
    // Closing the input after the start means acpiexec meets its end instead of waiting for
    // commands. The comma lets this happen between the two waits.
    if (!process.waitForStarted(60000) || (process.closeWriteChannel(), !process.waitForFinished(300000))) {
        process.kill();
        process.waitForFinished();
        *error = u"acpiexec did not finish"_s;
        return {};
    }
    const QString output = QString::fromUtf8(process.readAll());
    // The output is returned even when loading failed, so the callers' results say nothing about
    // success; `error` does.
    if (!output.contains(u"successfully acquired and loaded"_s))
        *error = u"acpiexec did not load the tables:\n"_s + output.right(3000);
    return output;
}

} // namespace

QMap<QString, int> methods(const Tables &tables, QString *error)
{
    QMap<QString, int> found;
    const QString output = runBatch(tables, u"methods"_s, error);
    static const QRegularExpression line(u"^\\s*(\\\\\\S+) Method\\s+\\S+\\s+\\S+\\s+Args (\\d+)"_s);
    for (const QString &text : output.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString path = match.captured(1);
        if (path == u"\\_OSI"_s || path.startsWith(u"\\_TI."_s))
            continue;
        found.insert(path, match.captured(2).toInt());
    }
    return found;
}

QMap<QString, QString> evaluate(const Tables &tables, const QMap<QString, int> &methods, QString *error,
                               bool darwin)
{
    QStringList commands;
    // Installed before the first method runs, so that a method asking _OSI for Darwin gets yes
    // during this batch.
    if (darwin)
        commands << u"osi install Darwin"_s;
    QMap<QString, QString> results;
    for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
        // A method of two arguments is run as "execute PATH 0 0".
        QString command = u"execute "_s + it.key();
        for (int argument = 0; argument < it.value(); ++argument)
            command += u" 0"_s;
        commands << command;
        // Stays when the output has no line for the method, for instance because acpiexec stopped
        // early. Otherwise the entry becomes empty on return or the status on failure.
        results.insert(it.key(), u"not run"_s);
    }
    const QString output = runBatch(tables, commands.join(u"; "_s), error);
    static const QRegularExpression returned(u"^Evaluation of (\\S+) returned"_s);
    static const QRegularExpression failed(u"^Evaluation of (\\S+) failed with status (\\S+)"_s);
    for (const QString &text : output.split(u'\n')) {
        if (const QRegularExpressionMatch match = returned.match(text); match.hasMatch())
            results.insert(match.captured(1), QString());
        else if (const QRegularExpressionMatch miss = failed.match(text); miss.hasMatch())
            results.insert(miss.captured(1), miss.captured(2));
    }
    return results;
}

QStringList newErrors(const Loaded &loaded, const Loaded &baseline)
{
    QStringList added;
    for (const QString &line : loaded.errors) {
        // Compared as text, which works because load() has removed what differs between runs. A
        // line that the baseline has once covers any number of repeats.
        if (!baseline.errors.contains(line))
            added << line;
    }
    return added;
}

Loaded load(const Tables &tables)
{
    Loaded loaded;
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty()) {
        loaded.error = u"acpiexec is required"_s;
        return loaded;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The one command is quit, so what gets reported comes from loading the tables and not from
    // running chosen methods.
    process.start(acpiexec, QStringList{u"-b"_s, u"quit"_s, u"-to"_s, u"1"_s, u"-te"_s} + tables.files);
    if (!process.waitForStarted(60000) || (process.closeWriteChannel(), !process.waitForFinished(300000))) {
        process.kill();
        process.waitForFinished();
        loaded.error = u"acpiexec did not finish"_s;
        return loaded;
    }
    loaded.output = QString::fromUtf8(process.readAll());
    if (!loaded.output.contains(u"successfully acquired and loaded"_s))
        loaded.error = u"acpiexec did not load the tables"_s;
    static const QRegularExpression error(u"(ACPI|Firmware) (Error|Exception)|AE_[A-Z_]+"_s);
    static const QRegularExpression location(u"\\s*\\(\\d{8}/[A-Za-z0-9_]+-\\d+\\)"_s);
    static const QRegularExpression address(u"0x[0-9A-Fa-f]{6,16}"_s);
    for (const QString &line : loaded.output.split(u'\n')) {
        if (!error.match(line).hasMatch())
            continue;
        QString text = line;
        // Places in the interpreter's source and long addresses would make the same error look
        // new. Numbers of fewer than six hex digits stay as they are, since they may tell errors
        // apart.
        text.replace(location, QString()).replace(address, u"0x?"_s);
        loaded.errors << text.simplified();
    }
    return loaded;
}

} // namespace EfiLoad
