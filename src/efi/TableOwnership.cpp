/*
 * Parses and writes the JSON record of placed tables and decides from it whether a table counts as
 * the program's own. Parsing gives either a fully valid map of paths to digests or an empty one
 * with a problem text. The ownership test looks at the table's header first and at that map
 * second. A merge derives a new record from the old one, which stays unchanged.
 */
#include "efi/TableOwnership.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString formatName = u"tabrimont-placed-tables"_s;
constexpr int formatVersion = 1;

bool isDigest(const QString &text)
{
    // "\z" matches only at the very end, whereas "$" would also accept a digest followed by a
    // newline.
    static const QRegularExpression pattern(u"^[0-9a-f]{64}\\z"_s);
    return pattern.match(text).hasMatch();
}

bool isRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\'))
        return false;
    // Splitting keeps empty parts, so "ACPI//a.aml" and "ACPI/" are refused as well as "../a.aml".
    const QStringList parts = path.split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == u"."_s || part == u".."_s;
    });
}

} // namespace

const QString TableOwnership::recordName = u"tabrimont-placed-tables.json"_s;

TableOwnership TableOwnership::fromRecord(const QByteArray &bytes)
{
    TableOwnership record;
    if (bytes.size() > maxRecordBytes) {
        record._problem = u"文件过大"_s;
        return record;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        record._problem = u"不是有效的 JSON 对象"_s;
        return record;
    }
    const QJsonObject root = document.object();
    if (root.value(u"format"_s).toString() != formatName ||
        root.value(u"version"_s).toInt() != formatVersion || !root.value(u"tables"_s).isArray()) {
        record._problem = u"格式或版本不符"_s;
        return record;
    }
    for (const QJsonValue &entry : root.value(u"tables"_s).toArray()) {
        const QString path = entry.toObject().value(u"path"_s).toString();
        const QString sha = entry.toObject().value(u"sha256"_s).toString();
        if (!isRelativePath(path) || !isDigest(sha)) {
            // One bad entry voids the whole record, including entries already taken, so no caller
            // sees half of it.
            record._placed.clear();
            record._problem = u"含有无效的条目"_s;
            return record;
        }
        record._placed.insert(path, sha);
    }
    return record;
}

bool TableOwnership::carriesOwnId(const QByteArray &table)
{
    // An ACPI table header takes 36 bytes, with the OEM id at offsets 10 to 15.
    if (table.size() < 36 || !table.startsWith("SSDT"))
        return false;
    QByteArray oem = table.mid(10, 6);
    // iasl pads the six bytes with spaces, other compilers with zeros.
    while (oem.endsWith(' ') || oem.endsWith('\0'))
        oem.chop(1);
    return oem == "TABRI";
}

QString TableOwnership::digest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool TableOwnership::isOurs(const QString &path, const QByteArray &bytes) const
{
    if (!carriesOwnId(bytes))
        return false;
    const auto entry = _placed.constFind(path);
    // A path the record does not name is judged by the header alone; a named one must still hash
    // to its recorded digest.
    return entry == _placed.cend() || *entry == digest(bytes);
}

TableOwnership TableOwnership::after(const QMap<QString, QByteArray> &placed, const QStringList &gone,
                                     const QStringList &stillThere) const
{
    TableOwnership next;
    for (auto entry = _placed.cbegin(); entry != _placed.cend(); ++entry) {
        // A path in both lists is dropped, and so is one in neither.
        if (!gone.contains(entry.key()) && stillThere.contains(entry.key()))
            next._placed.insert(entry.key(), entry.value());
    }
    // Runs last so that a table just placed gets its new digest even where an old entry was
    // carried over.
    for (auto entry = placed.cbegin(); entry != placed.cend(); ++entry)
        next._placed.insert(entry.key(), digest(entry.value()));
    return next;
}

QByteArray TableOwnership::recordBytes() const
{
    QJsonArray tables;
    // The map iterates in path order, so the order of insertion does not show in the output.
    for (auto entry = _placed.cbegin(); entry != _placed.cend(); ++entry)
        tables.append(QJsonObject{{u"path"_s, entry.key()}, {u"sha256"_s, entry.value()}});
    const QJsonObject root{{u"format"_s, formatName}, {u"version"_s, formatVersion}, {u"tables"_s, tables}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
