/*
 * Replays the generated boot loader patches on firmware tables and reports replaced places that do
 * not fit the names there. checkFolder reads the patches from both snippets and the tables from
 * the firmware folder; check then runs the OpenCore and the Clover patches in separate passes,
 * carrying the changes from one patch to the next within a pass. Places are judged against names
 * decoded from the unpatched bytes. That works because a replacement is as long as what it
 * replaces, so offsets do not move.
 */
#include "support/NameSegmentCheck.h"

#include "support/PlistlibCheck.h"

#include "acpi/NameSegments.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QJsonValue dictGet(const QJsonValue &node, const QString &key)
{
    // A dictionary comes as an array of [key, value] pairs under "dict". A missing key, or a node
    // that is no dictionary, gives a null value; the other helpers read that as empty, 0 or their
    // fallback, so lookups can be chained unchecked.
    for (const QJsonValue &pair : node.toObject().value(u"dict"_s).toArray()) {
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    }
    return {};
}

QJsonValue pathGet(QJsonValue node, const QStringList &keys)
{
    for (const QString &key : keys)
        node = dictGet(node, key);
    return node;
}

QByteArray dataOf(const QJsonValue &node)
{
    return QByteArray::fromBase64(node.toObject().value(u"data"_s).toString().toLatin1());
}

qint64 integerOf(const QJsonValue &node)
{
    // The number is stored as text. A missing one becomes 0, which for Count, Skip, Limit and
    // TableLength means no restriction.
    return node.toObject().value(u"integer"_s).toString().toLongLong();
}

QString stringOf(const QJsonValue &node)
{
    return node.toObject().value(u"string"_s).toString();
}

bool booleanOf(const QJsonValue &node, bool fallback)
{
    // Both callers pass false: an OpenCore entry without Enabled is left out, a Clover entry
    // without Disabled is used.
    const QJsonValue value = node.toObject().value(u"boolean"_s);
    return value.isBool() ? value.toBool() : fallback;
}

bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

bool isDefinitionTable(const QByteArray &bytes)
{
    return bytes.startsWith("DSDT") || bytes.startsWith("SSDT");
}

bool matchesAt(const QByteArray &data, qsizetype at, const NameSegmentCheck::Patch &patch)
{
    // Bits cleared in the mask are ignored: Find 0x41 with mask 0xF0 also matches 0x4F. Bytes past
    // the end of the mask are compared in full. The caller ensures that the whole Find lies inside
    // the data.
    for (qsizetype k = 0; k < patch.find.size(); ++k) {
        const auto d = static_cast<unsigned char>(data.at(at + k));
        const auto f = static_cast<unsigned char>(patch.find.at(k));
        const auto m = k < patch.mask.size() ? static_cast<unsigned char>(patch.mask.at(k)) : 0xFF;
        if ((d & m) != (f & m))
            return false;
    }
    return true;
}

// The places the patch replaces in data, as the boot loader walks it; data is patched.
QList<qsizetype> apply(QByteArray &data, const NameSegmentCheck::Patch &patch)
{
    QList<qsizetype> places;
    const qsizetype size = patch.find.size();
    // An empty Find would match without moving on and loop forever; unequal lengths would shift
    // the bytes behind.
    if (size == 0 || size != patch.replace.size())
        return places;
    // Limit bounds the searched bytes from the start of the table, and a match has to end within
    // it.
    const qsizetype end =
        !patch.clover && patch.limit > 0 ? std::min<qsizetype>(patch.limit, data.size()) : data.size();
    qint64 skip = patch.clover ? 0 : patch.skip;
    qsizetype at = 0;
    // A match moves on by its whole length, so matches do not overlap. Find "AA" in "AAAA" gives
    // the places 0 and 2; with Skip 1 just 2, with Count 1 just 0.
    while (at + size <= end) {
        if (!matchesAt(data, at, patch)) {
            ++at;
            continue;
        }
        if (skip > 0) {
            --skip;
        } else if (patch.clover || patch.count == 0 || places.size() < patch.count) {
            places.append(at);
            // Bits set in the mask come from Replace, the others stay: 0x5F with Replace 0x03 and
            // mask 0x0F becomes 0x53.
            for (qsizetype k = 0; k < size; ++k) {
                const auto m =
                    k < patch.replaceMask.size() ? static_cast<unsigned char>(patch.replaceMask.at(k)) : 0xFF;
                const auto d = static_cast<unsigned char>(data.at(at + k));
                data[at + k] = char((d & ~m) | (static_cast<unsigned char>(patch.replace.at(k)) & m));
            }
        }
        at += size;
    }
    return places;
}

bool appliesTo(const NameSegmentCheck::Patch &patch, const QByteArray &table)
{
    // Clover patches carry no table filter here, so they go to DSDT and SSDT tables alike.
    if (patch.clover)
        return isDefinitionTable(table);
    // An empty or all-zero filter accepts any table. The signature is the header's first four
    // bytes, the OEM table id the eight at offset 16.
    if (!patch.tableSignature.isEmpty() && !allZero(patch.tableSignature) &&
        table.left(4) != patch.tableSignature)
        return false;
    if (!patch.oemTableId.isEmpty() && !allZero(patch.oemTableId) && table.mid(16, 8) != patch.oemTableId)
        return false;
    if (patch.tableLength != 0) {
        // The header's length field is little-endian: 24 01 00 00 is 0x124, or 292. A table too
        // short to hold it gives -1, which is no table length.
        const QByteArray length = table.mid(4, 4);
        const qint64 value = length.size() == 4
                                 ? qint64(quint8(length[0])) | qint64(quint8(length[1])) << 8 |
                                       qint64(quint8(length[2])) << 16 | qint64(quint8(length[3])) << 24
                                 : -1;
        if (value != patch.tableLength)
            return false;
    }
    return true;
}

// A Find and Replace of four bytes that are both name segments: a rename of a name.
bool renamesName(const NameSegmentCheck::Patch &patch)
{
    const auto isSegment = [](const QByteArray &bytes) {
        if (bytes.size() != 4)
            return false;
        for (qsizetype i = 0; i < 4; ++i) {
            // A digit may not come first, so "_DSM" to "XDSM" is a rename, while "0ABC" is not a
            // name.
            const char c = bytes.at(i);
            const bool name = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
            if (!name)
                return false;
        }
        return true;
    };
    return isSegment(patch.find) && isSegment(patch.replace);
}

// One replaced spot, with its verdict and description taken from the decoding of the unpatched
// table.
struct Place {
    QString file;
    qsizetype at;
    NameSegments::Hit hit;
    QString where;
};

} // namespace

namespace NameSegmentCheck {

QList<Table> readTables(const QString &folder)
{
    QList<Table> tables;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({u"*.aml"_s, u"*.AML"_s}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Table table{name, file.readAll()};
        // Decided by content, not file name: the DSDT goes to the front and the others keep their
        // name order.
        if (table.bytes.startsWith("DSDT"))
            tables.prepend(table);
        else
            tables.append(table);
    }
    return tables;
}

bool readPatches(const QString &outputDir, QList<Patch> *patches, QString *error)
{
    const QDir dir(outputDir);
    // Both files are loaded before the first patch is appended, so a failed read leaves the
    // caller's list as it was.
    const QJsonValue oc = PlistlibCheck::load(dir.filePath(u"patches_OC.plist"_s), error);
    if (oc.isUndefined())
        return false;
    const QJsonValue clover = PlistlibCheck::load(dir.filePath(u"patches_Clover.plist"_s), error);
    if (clover.isUndefined())
        return false;
    const QJsonArray ocPatches = pathGet(oc, {u"ACPI"_s, u"Patch"_s}).toObject().value(u"array"_s).toArray();
    for (qsizetype i = 0; i < ocPatches.size(); ++i) {
        const QJsonValue entry = ocPatches.at(i);
        // A Base ties a patch to a place in the ACPI namespace, which this search over plain bytes
        // does not model.
        if (!booleanOf(dictGet(entry, u"Enabled"_s), false) || !stringOf(dictGet(entry, u"Base"_s)).isEmpty())
            continue;
        Patch patch;
        // The index counts skipped entries too, so it points at the entry's real position in the
        // file.
        patch.label = u"patches_OC.plist ACPI.Patch["_s + QString::number(i) + u"] \""_s +
                      stringOf(dictGet(entry, u"Comment"_s)) + u'"';
        patch.find = dataOf(dictGet(entry, u"Find"_s));
        patch.replace = dataOf(dictGet(entry, u"Replace"_s));
        patch.mask = dataOf(dictGet(entry, u"Mask"_s));
        patch.replaceMask = dataOf(dictGet(entry, u"ReplaceMask"_s));
        patch.tableSignature = dataOf(dictGet(entry, u"TableSignature"_s));
        patch.oemTableId = dataOf(dictGet(entry, u"OemTableId"_s));
        patch.tableLength = integerOf(dictGet(entry, u"TableLength"_s));
        patch.count = integerOf(dictGet(entry, u"Count"_s));
        patch.skip = integerOf(dictGet(entry, u"Skip"_s));
        patch.limit = integerOf(dictGet(entry, u"Limit"_s));
        patches->append(patch);
    }
    const QJsonArray cloverPatches =
        pathGet(clover, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s}).toObject().value(u"array"_s).toArray();
    for (qsizetype i = 0; i < cloverPatches.size(); ++i) {
        const QJsonValue entry = cloverPatches.at(i);
        if (booleanOf(dictGet(entry, u"Disabled"_s), false))
            continue;
        Patch patch;
        patch.label = u"patches_Clover.plist ACPI.DSDT.Patches["_s + QString::number(i) + u"] \""_s +
                      stringOf(dictGet(entry, u"Comment"_s)) + u'"';
        patch.find = dataOf(dictGet(entry, u"Find"_s));
        patch.replace = dataOf(dictGet(entry, u"Replace"_s));
        // The flag makes apply ignore Skip, Count and Limit, and appliesTo go by the table's kind
        // alone.
        patch.clover = true;
        patches->append(patch);
    }
    return true;
}

QStringList check(const QList<Table> &tables, const QList<Patch> &patches)
{
    QStringList faults;
    // Filled before any patch runs. The file name is the key, so names must differ between tables.
    QHash<QString, NameSegments::Table> decoded;
    for (const Table &table : tables) {
        if (isDefinitionTable(table.bytes))
            decoded.insert(table.file, NameSegments::decode(table.bytes));
    }
    for (const bool clover : {false, true}) {
        // A fresh copy per pass keeps one loader's changes out of the other's search.
        QList<Table> patched = tables;
        for (const Patch &patch : patches) {
            if (patch.clover != clover)
                continue;
            QList<Place> places;
            for (Table &table : patched) {
                if (!appliesTo(patch, table.bytes))
                    continue;
                // Runs before the check for a decoding, so other table kinds are patched too and
                // later patches see their new bytes, but their places are not judged.
                const QList<qsizetype> at = apply(table.bytes, patch);
                const auto segments = decoded.constFind(table.file);
                if (segments == decoded.cend())
                    continue;
                for (const qsizetype offset : at) {
                    // The header holds no AML names (a rename that changes an OEM table id is
                    // another matter).
                    if (offset < 36)
                        continue;
                    places.append({table.file, offset,
                                   NameSegments::classify(*segments, offset, patch.find, patch.replace),
                                   NameSegments::describe(*segments, offset)});
                }
            }
            // Settled over all places before the first is reported, since a patch counts as a
            // rename by its form or by hitting a name somewhere. A longer Find that hits a name in
            // the DSDT and plain data in an SSDT is reported for the SSDT; if it hits plain data
            // alone, it is not.
            const bool name =
                renamesName(patch) || std::any_of(places.cbegin(), places.cend(), [](const Place &place) {
                    return place.hit == NameSegments::Hit::name;
                });
            for (const Place &place : std::as_const(places)) {
                const QString head = patch.label + u" changes "_s + place.file + u" at 0x"_s +
                                     QString::number(place.at, 16).toUpper() + u' ';
                switch (place.hit) {
                case NameSegments::Hit::name:
                    break;
                case NameSegments::Hit::foreign:
                    faults.append(head + u"across or inside names: "_s + place.where);
                    break;
                case NameSegments::Hit::undecoded:
                    faults.append(head + u"in AML that cannot be walked: "_s + place.where);
                    break;
                case NameSegments::Hit::noName:
                    if (name)
                        faults.append(head + u"where no name is, while it renames a name: "_s + place.where);
                    break;
                }
            }
        }
    }
    return faults;
}

QStringList checkFolder(const QString &firmwareDir, const QString &outputDir)
{
    QList<Patch> patches;
    QString error;
    // A failed read comes back as a fault of its own, so an empty list means that both snippets
    // were read.
    if (!readPatches(outputDir, &patches, &error))
        return {u"snippets of "_s + outputDir + u" cannot be read: "_s + error};
    return check(readTables(firmwareDir), patches);
}

} // namespace NameSegmentCheck
