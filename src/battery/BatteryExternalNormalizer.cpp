/*
 * Merges the External lines of a listing into one line per object and supplies the spellings that
 * merge compares by. canonicalize first re-keys the alias and type maps through pathKey, then
 * reads the sorted lines into entries under the same kind of key, and at the end settles one type
 * for each entry. A path has two forms here: normalizePath makes the text that is written out,
 * pathKey the text that is compared. The lookup tables are constant once built, so calls share no
 * changing state.
 */
#include "battery/BatteryExternalNormalizer.h"

#include "battery/BatteryRegex.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A segment without its trailing run of "_", upper-cased.
QString segmentKey(QStringView segment)
{
    // The bound keeps a segment made of underscores alone from running past its start; it gives an
    // empty text.
    qsizetype end = segment.size();
    while (end > 0 && segment.at(end - 1) == u'_')
        --end;
    return segment.first(end).toString().toUpper();
}

// Keys are upper-cased because canonicalObjectType upper-cases its text before the lookup; the
// values are the spelling that ends up in the External line.
const QHash<QString, QString> &objectTypes()
{
    static const QHash<QString, QString> types{
        {u"UNKNOWNOBJ"_s, u"UnknownObj"_s},
        {u"INTOBJ"_s, u"IntObj"_s},
        {u"STROBJ"_s, u"StrObj"_s},
        {u"BUFFOBJ"_s, u"BuffObj"_s},
        {u"PKGOBJ"_s, u"PkgObj"_s},
        {u"FIELDUNITOBJ"_s, u"FieldUnitObj"_s},
        {u"DEVICEOBJ"_s, u"DeviceObj"_s},
        {u"EVENTOBJ"_s, u"EventObj"_s},
        {u"METHODOBJ"_s, u"MethodObj"_s},
        {u"MUTEXOBJ"_s, u"MutexObj"_s},
        {u"OPREGIONOBJ"_s, u"OpRegionObj"_s},
        {u"POWERRESOBJ"_s, u"PowerResObj"_s},
        {u"THERMALZONEOBJ"_s, u"ThermalZoneObj"_s},
        {u"BUFFFIELDOBJ"_s, u"BuffFieldObj"_s},
    };
    return types;
}

const QHash<QString, QString> &declarationTypes()
{
    static const QHash<QString, QString> types{
        {u"METHOD"_s, u"MethodObj"_s},
        {u"DEVICE"_s, u"DeviceObj"_s},
        {u"MUTEX"_s, u"MutexObj"_s},
        {u"POWERRESOURCE"_s, u"PowerResObj"_s},
        {u"THERMALZONE"_s, u"ThermalZoneObj"_s},
        {u"OPERATIONREGION"_s, u"OpRegionObj"_s},
        {u"DATATABLEREGION"_s, u"OpRegionObj"_s},
        {u"EVENT"_s, u"EventObj"_s},
    };
    return types;
}

// Doubles as the "not found" result of both type lookups, so callers compare with it to see
// whether a keyword was known.
const QString unknownType = u"UnknownObj"_s;

} // namespace

QString BatteryExternalNormalizer::normalizePath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // One leading backslash comes off here and one is put back below, so EC0 and \EC0 both give
    // \EC0. The view points into `trimmed`, which has to live as long as the segments are read.
    const QStringView body =
        trimmed.startsWith(u'\\') ? QStringView(trimmed).sliced(1) : QStringView(trimmed);
    QStringList segments;
    for (const QStringView segment : body.split(u'.', Qt::SkipEmptyParts))
        segments.append(segmentKey(segment));
    return u"\\"_s + segments.join(u'.');
}

QString BatteryExternalNormalizer::pathKey(const QString &text)
{
    QStringList segments;
    for (const QStringView segment : QStringView(text).trimmed().split(u'.', Qt::SkipEmptyParts)) {
        const QString key = segmentKey(segment.toString().remove(u'\\'));
        // A segment of backslashes or underscores alone is empty by now; appending it would leave
        // a stray "." in the key and break the comparison.
        if (!key.isEmpty())
            segments.append(key);
    }
    return segments.join(u'.');
}

QString BatteryExternalNormalizer::canonicalObjectType(const QString &text)
{
    return objectTypes().value(text.trimmed().toUpper(), unknownType);
}

QString BatteryExternalNormalizer::objectTypeForDeclaration(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QString canonical = canonicalObjectType(trimmed);
    // UnknownObj can mean "no such keyword" or be the keyword itself; the second test tells them
    // apart. "Device" passes both tests and gets DeviceObj from the declaration table.
    if (canonical != unknownType || trimmed.compare(unknownType, Qt::CaseInsensitive) == 0)
        return canonical;
    return declarationTypes().value(trimmed.toUpper(), unknownType);
}

int BatteryExternalNormalizer::_typePriority(const QString &keyword)
{
    static const QHash<QString, int> priorities{
        {u"METHODOBJ"_s, 100},  {u"DEVICEOBJ"_s, 90}, {u"POWERRESOBJ"_s, 80},  {u"THERMALZONEOBJ"_s, 80},
        {u"MUTEXOBJ"_s, 70},    {u"EVENTOBJ"_s, 70},  {u"FIELDUNITOBJ"_s, 60}, {u"BUFFFIELDOBJ"_s, 60},
        {u"OPREGIONOBJ"_s, 50}, {u"UNKNOWNOBJ"_s, 0},
    };
    // Types not listed, such as IntObj or PkgObj, rank 40: above UnknownObj (0) and below
    // OpRegionObj (50).
    return priorities.value(keyword.toUpper(), 40);
}

OrderedTextSet BatteryExternalNormalizer::canonicalize(const QStringList &lines,
                                                       const OrderedMap<QString> &aliases,
                                                       const OrderedMap<QString> &types)
{
    // Both maps are keyed by pathKey so that spelling differences do not hide a match; when two
    // names reduce to one key, the later one wins.
    QHash<QString, QString> aliasPaths;
    for (qsizetype i = 0; i < aliases.size(); ++i)
        aliasPaths.insert(pathKey(aliases.keyAt(i)), normalizePath(aliases.valueAt(i)));
    QHash<QString, QString> typeOf;
    for (qsizetype i = 0; i < types.size(); ++i)
        typeOf.insert(pathKey(types.keyAt(i)), canonicalObjectType(types.valueAt(i)));

    // Sorting a copy ties the output order to the text of the lines and not to the order in which
    // the caller gathered them.
    QStringList sortedLines = lines;
    std::sort(sortedLines.begin(), sortedLines.end(),
              [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    // Takes the first two arguments and leaves whatever follows them unread. A line without a
    // second argument does not match and is skipped.
    static const QRegularExpression external(uR"(^\s*External\s*\(\s*([^,\)]+)\s*,\s*([^,\)]+))"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    struct Entry {
        QString path;
        QStringList types;
    };
    OrderedMap<Entry> entries;
    for (const QString &line : std::as_const(sortedLines)) {
        const QRegularExpressionMatch match = BatteryRegex::match(external, line);
        if (!match.hasMatch())
            continue;
        QString path = normalizePath(match.captured(1).trimmed());
        QString key = pathKey(path);
        // The key is recomputed from the alias path, so a bare name merges with lines that write
        // the full path. A single step is followed: the new key is not looked up again.
        if (const auto alias = aliasPaths.constFind(key); alias != aliasPaths.cend()) {
            path = *alias;
            key = pathKey(path);
        }
        if (key.isEmpty())
            continue;
        const QString type = canonicalObjectType(match.captured(2));
        if (Entry *entry = entries.find(key)) {
            if (!entry->types.contains(type))
                entry->types.append(type);
            // Paths that differ but share a key settle on the smaller text, whichever line came
            // first.
            if (path.toLower() < entry->path.toLower())
                entry->path = path;
        } else {
            entries.insert(key, {path, {type}});
        }
    }
    OrderedTextSet result;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.valueAt(i);
        QString type = typeOf.value(entries.keyAt(i));
        if (type.isEmpty() || type == u"UnknownObj"_s) {
            QStringList ranked = entry.types;
            // Higher priority first, then by name, so the choice is the same on every run: IntObj
            // (40) with MethodObj (100) gives MethodObj, and PowerResObj with ThermalZoneObj (both
            // 80) gives PowerResObj.
            std::sort(ranked.begin(), ranked.end(), [](const QString &a, const QString &b) {
                const int pa = _typePriority(a);
                const int pb = _typePriority(b);
                return pa != pb ? pa > pb : a.toLower() < b.toLower();
            });
            // There is a first element to take because every entry is created with one type.
            type = ranked.constFirst();
        }
        result.insert(u"External ("_s + entry.path + u", "_s + type + u")"_s);
    }
    return result;
}
