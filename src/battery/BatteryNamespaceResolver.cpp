/*
 * Builds an index of the named objects in ACPI tables from their ASL text, and uses such an index
 * to turn the names in a method body into absolute paths with the External lines they need.
 * collectObjects reads the tables and mergeDeviceObjects adds what the battery and controller
 * inventories hold; resolveBody then looks up each name of a body in the index it is given.
 * Objects are compared by path key, and lookupCandidates gives the search order for names in
 * bodies and for Scope targets alike. The line helpers share one numbering: brace ends, ranges and
 * namespace entries must all count the same normalised lines.
 */
#include "battery/BatteryNamespaceResolver.h"

#include "acpi/AmlHex.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryNameSearch.h"
#include "battery/BatteryRegex.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Normalizer = BatteryExternalNormalizer;
using ObjectMap = QHash<QString, BatteryNamespaceObject>;

// The root has no path key of its own, so code that handles scopes compares with this path
// instead.
const QString rootPath = u"\\"_s;
const QString unknownType = u"UnknownObj"_s;

// Objects met under one key: a typed declaration beats an External line, an External line with a
// type beats an untyped declaration, and among equals the first one stays. A declared object stays
// declared when an External line only tells its type.
void enter(ObjectMap &objects, const QString &key, const BatteryNamespaceObject &object)
{
    const auto existing = objects.constFind(key);
    if (existing == objects.cend() || existing->confidence < object.confidence) {
        objects.insert(key, object);
    } else if (existing->type == unknownType && object.type != unknownType) {
        // The new entry replaces the old one whole, so the confidence has to be carried over:
        // UnknownObj with 2 held and MethodObj with 1 arriving gives MethodObj with 2. Without the
        // maximum, a declared object would drop to one known from an External line.
        BatteryNamespaceObject typed = object;
        typed.confidence = std::max(existing->confidence, object.confidence);
        objects.insert(key, typed);
    }
}

void add(ObjectMap &objects, const QString &path, const QString &type, int confidence)
{
    const QString normalized = Normalizer::normalizePath(path);
    const QString key = Normalizer::pathKey(normalized);
    // A path that yields no key, such as the root, cannot be looked up and gets no entry.
    if (key.isEmpty())
        return;
    enter(objects, key, {normalized, Normalizer::canonicalObjectType(type), confidence});
}

QList<BatteryNamespaceObject> sortedByPath(const ObjectMap &objects)
{
    // QHash hands out its values in no fixed order. Sorting keeps the index the same from run to
    // run, which matters because enter keeps the first of equal objects when the index is walked
    // again.
    QList<BatteryNamespaceObject> result = objects.values();
    std::sort(
        result.begin(), result.end(),
        [](const BatteryNamespaceObject &a, const BatteryNamespaceObject &b) { return a.path < b.path; });
    return result;
}

// A name declared directly in the scope `parent` ("\" for the root).
QString childPath(const QString &parent, const QString &name)
{
    return parent == rootPath ? rootPath + name : parent + u'.' + name;
}

// The first line of start..start+7 that opens a block, or -1.
int blockOpeningLine(const QList<int> &braceEnds, int start)
{
    if (start < 0)
        return -1;
    const int last = std::min<int>(start + 7, int(braceEnds.size()) - 1);
    for (int k = start; k <= last; ++k) {
        if (braceEnds.at(k) >= k)
            return k;
    }
    return -1;
}

// Entries whose block holds the declarations made in it: a method's own regions, fields and
// names live in the method (\_SB.EC0.GBIF.BSRC), not in the device around it.
bool isBlockKind(const QString &kind)
{
    const QString upper = kind.toUpper();
    return upper == u"DEVICE"_s || upper == u"PROCESSOR"_s || upper == u"POWERRESOURCE"_s ||
           upper == u"THERMALZONE"_s || upper == u"METHOD"_s;
}

// A path the table's namespace entries give for a declaration on `line`, with the ThermalZone or
// PowerResource around that line put back in: the entries skip those blocks (\_TZ.PPFG, and
// \_TZ._TMP.LOCL inside a method of the zone, for \_TZ.TZ0.PPFG and \_TZ.TZ0._TMP.LOCL).
QString withZone(const QString &path, int line, const QList<BatteryNamespaceRange> &zones)
{
    // The innermost zone wins, which is the one that starts last. Its header line is left out by
    // range.start < line, so a zone is not put inside itself.
    const BatteryNamespaceRange *zone = nullptr;
    for (const BatteryNamespaceRange &range : zones) {
        if (range.start < line && line <= range.end && (!zone || range.start > zone->start))
            zone = &range;
    }
    if (!zone)
        return path;
    // For \_TZ.PPFG in the zone \_TZ.TZ0 the zone key is _TZ.TZ0 and the prefix "_TZ."; what
    // follows the prefix, PPFG, is hung below the zone and gives \_TZ.TZ0.PPFG. For a zone at the
    // root the prefix is empty, which every key starts with.
    const QString key = Normalizer::pathKey(path);
    const QString zoneKey = Normalizer::pathKey(zone->path);
    const qsizetype dot = zoneKey.lastIndexOf(u'.');
    const QString parentKey = dot < 0 ? QString() : zoneKey.left(dot);
    const QString prefix = parentKey.isEmpty() ? QString() : parentKey + u'.';
    // The path stays as it is when it lies outside the zone's parent, is the zone itself, or
    // already runs through the zone; in the last case the zone's name would otherwise appear
    // twice.
    if (!key.startsWith(prefix) || key == zoneKey || key.startsWith(zoneKey + u'.'))
        return path;
    return Normalizer::normalizePath(zone->path + u'.' + key.mid(prefix.size()));
}

QList<BatteryNamespaceRange> zonesOf(const QList<BatteryNamespaceRange> &ranges)
{
    QList<BatteryNamespaceRange> zones;
    for (const BatteryNamespaceRange &range : ranges) {
        if (range.zoneOrResource)
            zones.append(range);
    }
    return zones;
}

// The interpreter's own objects at the root: every table may name them without an External.
bool isPredefined(const QString &reference)
{
    static const QSet<QString> predefined{u"_SB"_s,  u"_GPE"_s, u"_PR"_s,  u"_TZ"_s, u"_SI"_s,
                                          u"_OSI"_s, u"_OS"_s,  u"_REV"_s, u"_GL"_s};
    if (reference.startsWith(u'^'))
        return false;
    // The whole key has to match: \_SB is predefined, but \_SB.PCI0 is an object that some table
    // has to declare.
    return predefined.contains(Normalizer::pathKey(reference));
}

// A reference that can name an object: name segments of one to four characters, and no word of
// ASL when it stands alone.
bool namesAnObject(const QString &reference)
{
    QString rest = reference;
    const bool prefixed = rest.startsWith(u'\\') || rest.startsWith(u'^');
    while (rest.startsWith(u'\\') || rest.startsWith(u'^'))
        rest.remove(0, 1);
    const QStringList segments = rest.split(u'.');
    // Operators longer than four characters, such as While or Store, fail here, so the word list
    // is needed for short ones like If. An empty segment also fails, which covers a prefix with
    // nothing behind it.
    if (std::any_of(segments.cbegin(), segments.cend(),
                    [](const QString &segment) { return segment.isEmpty() || segment.size() > 4; }))
        return false;
    // A prefix or a dot shows that a path is meant, so the word list is asked about a bare single
    // name only.
    return prefixed || segments.size() > 1 || !BatteryNamespaceResolver::isAslWord(rest);
}

// The first arguments of the body's CondRefOf calls.
QList<BatteryListing::Span> condRefOfTargets(const QString &body)
{
    static const QRegularExpression condRefOf(uR"(\bCondRefOf\s*\()"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    QList<BatteryListing::Span> spans;
    // A cheap test first: the code view need not be built for a body that does not mention
    // CondRefOf.
    if (!body.contains(u"CondRefOf"_s, Qt::CaseInsensitive))
        return spans;
    const QString code = BatteryListing::codeView(body);
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(condRefOf, code)) {
        // The span runs from the opening parenthesis to the comma or parenthesis that ends the
        // first argument, both ends exclusive. In CondRefOf (\_SB.FOO, Local0) it is 10 to 19,
        // which leaves the 8 characters of \_SB.FOO. Commas in nested parentheses do not end it,
        // and without a closing character it runs to the end of the text. resolveBody applies
        // these offsets to the body itself, so the code view has to keep every character's
        // position.
        const qsizetype open = match.capturedEnd(0) - 1;
        qsizetype end = open + 1;
        for (int depth = 1; end < code.size(); ++end) {
            const QChar c = code.at(end);
            if (c == u'(') {
                ++depth;
            } else if (c == u')' && --depth == 0) {
                break;
            } else if (c == u',' && depth == 1) {
                break;
            }
        }
        spans.append({open, end});
    }
    return spans;
}

bool typesCompatible(const QString &a, const QString &b)
{
    // An unknown type says nothing against a match, so it goes with any other.
    return a == unknownType || b == unknownType || a == b;
}

} // namespace

// Each table gives objects from three sources: its namespace entries, then the region, mutex,
// event, zone and field declarations found in its code, both with confidence 2, and last its
// External lines with confidence 1. All of them go through add into one map shared by the tables,
// so a name that is External in one table and declared in another ends up declared.
QList<BatteryNamespaceObject>
BatteryNamespaceResolver::collectObjects(const QList<AcpiTableRecordPtr> &records,
                                         const NameTypeDetector &detector)
{
    static const QRegularExpression declaration(
        uR"(^\s*(Mutex|OperationRegion|DataTableRegion|Event|PowerResource|ThermalZone)\s*\(\s*([^,\)]+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fieldHeader(uR"(^\s*(?:Field|IndexField|BankField)\s*\()"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    // A unit is a name, a comma and a width in bits, such as "NBST, 8,". Offset (0x10) has no
    // comma behind the word and unnamed padding has no name, so neither becomes an object.
    static const QRegularExpression fieldUnit(
        uR"(^\s*([A-Za-z_][A-Za-z0-9_]{0,3})\s*,\s*(?:0x[0-9A-Fa-f]+|\d+)\s*,?)"_s);
    static const QRegularExpression externalLine(uR"(\bExternal\s*\(\s*([^,\)]+)\s*,\s*([^,\)]+))"_s,
                                                 QRegularExpression::CaseInsensitiveOption);

    ObjectMap objects;
    for (const AcpiTableRecordPtr &record : records) {
        if (!record)
            continue;
        const QStringList lines = BatteryListing::normalizedLines(record->lines());
        // lines and code must agree index for index: declarations are searched for in the code
        // view, while the text of a Name is taken from the full lines at the same index.
        const QStringList code = BatteryListing::codeLines(lines);
        const QList<int> braceEnds = _braceEndLinesOfCode(code);
        const QList<BatteryNamespaceRange> ranges = _namespaceRanges(code, record->paths, braceEnds);
        const QList<BatteryNamespaceRange> zones = zonesOf(ranges);

        for (const NamespaceEntry &entry : record->paths) {
            QString type;
            if (entry.kind.compare(u"Name"_s, Qt::CaseInsensitive) == 0) {
                // The detector is optional. Without one, or with a line index outside the table,
                // the name is still entered, but with no known type, which a later typed entry for
                // the same key can fill in.
                type = detector && entry.lineIndex >= 0 && entry.lineIndex < lines.size()
                           ? detector(_completeDeclaration(lines, code, entry.lineIndex))
                           : unknownType;
            } else {
                type = Normalizer::objectTypeForDeclaration(entry.kind);
            }
            add(objects, withZone(entry.path, entry.lineIndex, zones), type, 2);
        }

        for (int j = 0; j < code.size(); ++j) {
            const QString &line = code.at(j);
            // Both patterns below need a parenthesis, so most of the regular expression work is
            // saved on lines that have none.
            if (!line.contains(u'('))
                continue;
            const QRegularExpressionMatch declared = BatteryRegex::match(declaration, line);
            if (declared.hasMatch()) {
                // The object belongs to the block around line j. A ThermalZone or PowerResource
                // header does not count as inside its own range, so the zone is placed in its
                // parent.
                add(objects, childPath(_enclosingPath(j, ranges), declared.captured(2).trimmed()),
                    Normalizer::objectTypeForDeclaration(declared.captured(1)), 2);
                continue;
            }
            if (!BatteryRegex::contains(fieldHeader, line))
                continue;
            const int opening = blockOpeningLine(braceEnds, j);
            const int end = opening < 0 ? -1 : braceEnds.at(opening);
            if (end <= j)
                continue;
            // Units are named in the scope around the Field statement, not below the region: a
            // Field in \_SB.EC0 that lists NBST gives \_SB.EC0.NBST.
            const QString parent = _enclosingPath(j, ranges);
            for (int k = j + 1; k < end; ++k) {
                const QRegularExpressionMatch unit = BatteryRegex::match(fieldUnit, code.at(k));
                if (unit.hasMatch())
                    add(objects, childPath(parent, unit.captured(1)), u"FieldUnitObj"_s, 2);
            }
            j = end; // the loop goes on with the line after the block
        }

        // External lines name objects of other tables; those inside comments or strings do not.
        const QString text = lines.join(u'\n');
        if (!text.contains(u"External"_s, Qt::CaseInsensitive))
            continue;
        // The mask has one entry for each character of the joined text, so the offset of a match
        // can index it directly.
        const QList<bool> ignored = BatteryListing::ignoredCharacters(text, true);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(externalLine, text)) {
            // The name is entered without the scope around the line, so External (NBST,
            // FieldUnitObj) is filed at the root. resolveBody later ties such a bare name to its
            // declared object where it can.
            if (!ignored.at(match.capturedStart(0)))
                add(objects, match.captured(1), match.captured(2), 1);
        }
    }
    return sortedByPath(objects);
}

// The index goes in first, so its entry stays when an inventory names the same object with equal
// confidence and the type is known. The inventories enter with confidence 2: they turn an object
// known from an External line into a declared one and can supply a missing type.
QList<BatteryNamespaceObject>
BatteryNamespaceResolver::mergeDeviceObjects(const QList<BatteryDevice> &batteries,
                                             const QList<EcDevice> &ecDevices,
                                             const QList<BatteryNamespaceObject> &index)
{
    ObjectMap objects;
    for (const BatteryNamespaceObject &object : index)
        enter(objects, Normalizer::pathKey(object.path), object);

    // An object's own scope, where it has one, takes precedence over the path of its device.
    const auto scoped = [](const QString &scope, const QString &base, const QString &name) {
        return (scope.isEmpty() ? base : scope) + u'.' + name;
    };
    const auto addDevice = [&](const QString &path, const QString &scope, const QList<AslMethodDecl> &methods,
                               const QList<AslNameDecl> &names, const QList<AslMutexDecl> &mutexs,
                               const QList<AslFieldBlock> &fieldBlocks) {
        // A device with neither a path nor a scope gives no place to hang its objects on, so it is
        // left out with all of them.
        const QString base = path.isEmpty() ? scope : path;
        if (base.isEmpty())
            return;
        add(objects, base, u"DeviceObj"_s, 2);
        for (const AslMethodDecl &method : methods) {
            if (!method.name.isEmpty())
                add(objects, scoped(method.scope, base, method.name), u"MethodObj"_s, 2);
        }
        for (const AslNameDecl &name : names)
            add(objects, scoped(name.scope, base, name.name), name.type.isEmpty() ? unknownType : name.type,
                2);
        for (const AslMutexDecl &mutex : mutexs)
            add(objects, scoped(mutex.scope, base, mutex.name), u"MutexObj"_s, 2);
        for (const AslFieldBlock &block : fieldBlocks) {
            for (const AslFieldUnit &unit : block.fields) {
                if (!unit.name.isEmpty())
                    add(objects, scoped(unit.scope, base, unit.name), u"FieldUnitObj"_s, 2);
            }
        }
    };
    // Batteries bring no field blocks; a controller adds the units of its scopeFields as well.
    for (const BatteryDevice &battery : batteries)
        addDevice(battery.path, battery.scope, battery.methods, battery.names, battery.mutexs, {});
    for (const EcDevice &ec : ecDevices)
        addDevice(ec.path, ec.scope, ec.methods, ec.names, ec.mutexs, ec.scopeFields);
    return sortedByPath(objects);
}

// Prepares the lookup maps, walks the names of the body once and applies the replacements at the
// end. All offsets taken on the way, such as matches, masks and spans, refer to the body as it
// came in, so it must not be changed before the walk is over.
BatteryNamespaceResolution BatteryNamespaceResolver::resolveBody(const QString &body,
                                                                 const QSet<QString> &excludedKeys,
                                                                 const QString &methodPath,
                                                                 const QList<BatteryNamespaceObject> &index)
{
    // A dotted path is taken as one match, so its segments are not looked up one by one. The
    // lookbehind keeps a match from starting inside a word or number: the x80 of 0x80 is no name.
    static const QRegularExpression reference(
        uR"((?<![A-Za-z0-9_])((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))"_s,
        QRegularExpression::CaseInsensitiveOption);

    ObjectMap byKey;
    QSet<QString> methodKeys;
    // This loop has to finish before the next one, which asks of each object whether its parent is
    // a method, and that method may come later in the index.
    for (const BatteryNamespaceObject &object : index) {
        const QString key = Normalizer::pathKey(object.path);
        enter(byKey, key, object);
        if (object.type == u"MethodObj"_s)
            methodKeys.insert(key);
    }

    // Declared objects by their last name segment, so that an External line naming an object by
    // its bare name can stand for the one declared object of that name. An object a method
    // declares for itself exists only while that method runs: it stands for no such name.
    QHash<QString, ObjectMap> byLastName;
    for (const BatteryNamespaceObject &object : index) {
        const QString key = Normalizer::pathKey(object.path);
        const qsizetype dot = key.lastIndexOf(u'.');
        // The object \_SB.EC0.NBST is filed under NBST. \_SB.EC0.GBIF.BSRC is not filed, since the
        // key before its last dot is that of a method.
        if (object.confidence == 2 && dot >= 0 && !methodKeys.contains(key.left(dot)))
            enter(byLastName[key.mid(dot + 1)], key, object);
    }
    for (const BatteryNamespaceObject &object : index) {
        const QString key = Normalizer::pathKey(object.path);
        // A key without a dot is a name at the root, which is where a bare External name is filed.
        if (key.isEmpty() || key.contains(u'.'))
            continue;
        QList<BatteryNamespaceObject> candidates;
        for (const BatteryNamespaceObject &declared : std::as_const(byLastName[key])) {
            if (typesCompatible(object.type, declared.type))
                candidates.append(declared);
        }
        // With no match there is nothing to stand in, and with two or more the name is ambiguous;
        // the entry then stays as it was.
        if (candidates.size() != 1)
            continue;
        const auto held = byKey.constFind(key);
        // An object declared at the root with a known type is what the name means there, so no
        // object from deeper down takes its place.
        if (held != byKey.cend() && held->confidence == 2 && held->type != unknownType)
            continue;
        // From here on the entry's path can differ from its key: NBST may lead to
        // \_SB.PCI0.EC0.NBST. It also takes over confidence 2, so the search treats the root name
        // as declared.
        byKey.insert(key, candidates.constFirst());
    }

    const QList<bool> ignored = _ignoredCharacters(body);
    const QSet<QString> locals = declaredNames(body);
    const QList<BatteryListing::Span> fieldLists = BatteryListing::fieldListSpans(body);
    const QList<BatteryListing::Span> conditional = condRefOfTargets(body);
    // What the body asks CondRefOf about it expects may be missing, wherever it uses it.
    QSet<QString> guarded;
    // Names are held as spelled apart from case: CondRefOf (FOO) guards each FOO in the body, but
    // not a use written \_SB.FOO.
    for (const BatteryListing::Span &span : conditional)
        guarded.insert(body.mid(span.open + 1, span.close - span.open - 1).trimmed().toUpper());
    const auto within = [](const QList<BatteryListing::Span> &spans, qsizetype at) {
        return std::any_of(spans.cbegin(), spans.cend(), [at](const BatteryListing::Span &span) {
            return span.open < at && at < span.close;
        });
    };

    struct Replacement {
        qsizetype start;
        qsizetype end;
        QString text;
    };
    QList<Replacement> replacements;
    BatteryNamespaceResolution result;
    const QString methodKey = Normalizer::pathKey(methodPath);
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(reference, body)) {
        const qsizetype start = match.capturedStart(1);
        // Field lists declare their units: no name there is used.
        if (ignored.at(start) || within(fieldLists, start))
            continue;
        const QString text = match.captured(1);
        const bool plain = !text.startsWith(u'\\') && !text.startsWith(u'^') && !text.contains(u'.');
        // A bare name that the body declares is its own object and keeps its spelling. A name with
        // a prefix or a dot is looked up in any case.
        if (plain && locals.contains(text.toUpper()))
            continue;
        if (!namesAnObject(text))
            continue;

        // White space, line breaks included, may stand between a method name and its arguments, so
        // GBIF (One) and GBIF(One) both count as calls.
        qsizetype next = match.capturedEnd(1);
        while (next < body.size() && (body.at(next) == u' ' || body.at(next) == u'\t' ||
                                      body.at(next) == u'\r' || body.at(next) == u'\n'))
            ++next;
        const bool called = next < body.size() && body.at(next) == u'(';

        // The first place on the search path that declares the name; one that only an External
        // line names counts where none does. A call reaches the first method: a data object of
        // the same name nearer to the caller cannot be called (iasl: "Not a control method"), so
        // the firmware's compiler went on to the method (\ADBG beside a buffer \_SB.ADBG).
        const QStringList candidates = lookupCandidates(text, methodPath);
        const qsizetype chosen = BatteryNameSearch::choose(candidates, [&byKey, called](const QString &key) {
            const auto found = byKey.constFind(key);
            // In a call, an object of a known type other than MethodObj counts as absent, so the
            // search goes on to the outer scopes. An untyped one may still be a method and stays
            // eligible.
            if (found == byKey.cend() ||
                (called && found->type != u"MethodObj"_s && found->type != unknownType))
                return BatteryNameSearch::Standing::absent;
            return found->confidence >= 2 ? BatteryNameSearch::Standing::declared
                                          : BatteryNameSearch::Standing::externalOnly;
        });
        // Called, but no method of that name is within reach: the call would not compile.
        const BatteryNamespaceObject *object =
            chosen < 0 ? nullptr : &*byKey.constFind(candidates.at(chosen));
        // The pointer leads into byKey, so the map must stay unchanged while the names are walked.
        if (!object) {
            // The battery table's own objects, the interpreter's predefined ones, and what
            // CondRefOf asks about (it may well be missing) need nothing from the tables.
            const bool own =
                std::any_of(candidates.cbegin(), candidates.cend(),
                            [&excludedKeys](const QString &key) { return excludedKeys.contains(key); });
            // The name is reported as the body spells it, and once however often it is used.
            if (!own && !isPredefined(text) && !within(conditional, start) &&
                !result.unresolved.contains(text))
                result.unresolved.append(text);
            continue;
        }
        // Taken from the object's path and not from the chosen candidate, because a bare root name
        // may have led to an object deeper in the namespace.
        const QString objectKey = Normalizer::pathKey(object->path);
        // Nothing the tables declare: the firmware's own code finds no object there either.
        if (object->confidence < 2 && !guarded.contains(text.toUpper()) &&
            !result.externalOnly.contains(object->path))
            result.externalOnly.append(object->path);

        // An absolute path that already names the object keeps its spelling. Anything else is
        // written out, including an absolute one such as \NBST that led to \_SB.PCI0.EC0.NBST.
        if (!(text.startsWith(u'\\') && Normalizer::pathKey(text) == objectKey))
            replacements.append({start, match.capturedEnd(1), object->path});

        // No External is made for objects of the excluded set, for the method itself when it calls
        // itself, or for objects inside it. The added dot keeps a method GBI from taking in GBIF.
        if (excludedKeys.contains(objectKey) || objectKey == methodKey ||
            objectKey.startsWith(methodKey + u'.'))
            continue;
        QString type = object->type;
        // The call itself shows what an untyped object is, so the External line can name a method.
        if (type == unknownType && called)
            type = u"MethodObj"_s;
        result.externals.insert(u"External ("_s + object->path + u", "_s + type + u")"_s);
    }

    result.body = body;
    qsizetype lastStart = std::numeric_limits<qsizetype>::max();
    // Replacements were gathered from front to back, so going from the last to the first keeps the
    // offsets of those still to come valid. One that reaches into text already replaced is
    // skipped.
    for (auto it = replacements.crbegin(); it != replacements.crend(); ++it) {
        if (it->end > lastStart)
            continue;
        result.body.replace(it->start, it->end - it->start, it->text);
        lastStart = it->start;
    }
    return result;
}

// Lists the path keys a reference can mean, nearest first. From \_SB.EC0.GBIF the name NBST gives
// _SB.EC0.GBIF.NBST, _SB.EC0.NBST, _SB.NBST and NBST; ^NBST gives _SB.EC0.NBST alone. An empty
// reference gives no candidates.
QStringList BatteryNamespaceResolver::lookupCandidates(const QString &reference, const QString &scopePath)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.startsWith(u'\\')) {
        const QString key = Normalizer::pathKey(trimmed);
        return key.isEmpty() ? QStringList() : QStringList{key};
    }
    qsizetype carets = 0;
    while (carets < trimmed.size() && trimmed.at(carets) == u'^')
        ++carets;
    // The scope's segments are keys already: each candidate is a prefix of them and the name's key.
    const QString name = Normalizer::pathKey(trimmed.mid(carets));
    QStringList base = Normalizer::pathKey(scopePath).split(u'.', Qt::SkipEmptyParts);
    // Each caret drops one segment of the scope. More carets than segments end at the root instead
    // of giving a negative size.
    base.resize(std::max<qsizetype>(0, base.size() - carets));

    QStringList candidates;
    const auto candidateFor = [&name](const QStringList &segments) {
        if (segments.isEmpty())
            return name;
        // Carets with no name behind them mean the scope they lead to, so no dot is added.
        return name.isEmpty() ? segments.join(u'.') : segments.join(u'.') + u'.' + name;
    };
    const auto append = [&candidates](const QString &key) {
        if (!key.isEmpty() && !candidates.contains(key))
            candidates.append(key);
    };
    append(candidateFor(base));
    // Only a single name segment is searched for in the scopes above.
    if (carets > 0 || name.contains(u'.'))
        return candidates;
    // The last round empties base and adds the bare name at the root, after which the loop ends.
    while (!base.isEmpty()) {
        base.removeLast();
        append(candidateFor(base));
    }
    return candidates;
}

QString BatteryNamespaceResolver::resolvedKey(const QString &reference, const QString &scopePath,
                                              const QSet<QString> &knownKeys)
{
    // Takes the nearest candidate in the set. Unlike BatteryNameSearch it knows no difference
    // between declared and External keys, so the caller decides by what it puts in knownKeys.
    for (const QString &candidate : lookupCandidates(reference, scopePath)) {
        if (knownKeys.contains(candidate))
            return candidate;
    }
    return {};
}

QSet<QString> BatteryNamespaceResolver::localNames(const QString &body)
{
    static const QRegularExpression localName(uR"(\bName\s*\(\s*([A-Za-z_][A-Za-z0-9_]*))"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    // The name a Create...Field statement makes is its last argument. The greedy part runs to the
    // last fitting comma on the line, so CreateWordField (BUF0, 0x04, CAP0) gives CAP0 and not
    // BUF0.
    static const QRegularExpression localField(
        uR"(\bCreate(?:Bit|Byte|Word|DWord|QWord)?Field\s*\([^\r\n]*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QList<bool> ignored = _ignoredCharacters(body);
    QSet<QString> locals;
    for (const QRegularExpression *pattern : {&localName, &localField}) {
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(*pattern, body)) {
            // A declaration inside ignored text creates nothing; counting it would keep
            // resolveBody from looking the name up.
            if (!ignored.at(match.capturedStart(0)))
                locals.insert(match.captured(1).toUpper());
        }
    }
    return locals;
}

QSet<QString> BatteryNamespaceResolver::declaredNames(const QString &body)
{
    static const QRegularExpression declaration(
        uR"(\b(?:OperationRegion|DataTableRegion|Mutex|Event)\s*\(\s*([A-Za-z_][A-Za-z0-9_]*))"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Adds regions, mutexes, events and field units to the names localNames finds. They are kept
    // in upper case, so whoever asks must convert the name first, as resolveBody does.
    QSet<QString> names = localNames(body);
    const QList<bool> ignored = _ignoredCharacters(body);
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(declaration, body)) {
        if (!ignored.at(match.capturedStart(0)))
            names.insert(match.captured(1).toUpper());
    }
    for (const QString &unit : BatteryListing::fieldListUnitNames(body))
        names.insert(unit.toUpper());
    return names;
}

bool BatteryNamespaceResolver::isAslWord(const QString &word)
{
    // Words longer than four characters cannot name an object anyway.
    static const QSet<QString> words{
        u"IF"_s,   u"ELSE"_s, u"OR"_s,   u"AND"_s,  u"NOT"_s,  u"NAND"_s, u"NOR"_s,  u"XOR"_s,  u"MOD"_s,
        u"ADD"_s,  u"MID"_s,  u"ONE"_s,  u"ONES"_s, u"ZERO"_s, u"TRUE"_s, u"NAME"_s, u"CASE"_s, u"LOAD"_s,
        u"WAIT"_s, u"NOOP"_s, u"LAND"_s, u"LOR"_s,  u"LNOT"_s, u"LOCK"_s, u"ARG0"_s, u"ARG1"_s, u"ARG2"_s,
        u"ARG3"_s, u"ARG4"_s, u"ARG5"_s, u"ARG6"_s, u"MTR"_s,  u"MEQ"_s,  u"MLE"_s,  u"MLT"_s,  u"MGE"_s,
        u"MGT"_s,  u"PCC"_s,  u"IPMI"_s, u"IO"_s,   u"IRQ"_s,  u"DMA"_s,  u"EDGE"_s,
    };
    return words.contains(word.toUpper());
}

QList<BatteryNamespaceRange> BatteryNamespaceResolver::_namespaceRanges(const QStringList &lines,
                                                                        const QList<NamespaceEntry> &paths)
{
    const QStringList code = BatteryListing::codeLines(BatteryListing::normalizedLines(lines));
    return _namespaceRanges(code, paths, _braceEndLinesOfCode(code));
}

// Gives the line range and path of each block that forms a scope. Blocks from the namespace
// entries must be entered before the Scope and zone lines are read, because a relative target is
// placed in the block around it, and that block has to be in ranges by then.
QList<BatteryNamespaceRange> BatteryNamespaceResolver::_namespaceRanges(const QStringList &codeLines,
                                                                        const QList<NamespaceEntry> &paths,
                                                                        const QList<int> &braceEnds)
{
    static const QRegularExpression scopeLine(uR"(^\s*Scope\s*\(\s*([^\)]+)\s*\))"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression zoneLine(uR"(^\s*(?:ThermalZone|PowerResource)\s*\(\s*([^,\)\s]+))"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    QList<BatteryNamespaceRange> ranges;
    for (const NamespaceEntry &entry : paths) {
        if (!isBlockKind(entry.kind) || entry.lineIndex >= codeLines.size())
            continue;
        const int opening = blockOpeningLine(braceEnds, entry.lineIndex);
        // A range starts at the header and not at the line with the brace, so the rest of a split
        // header already counts as inside.
        if (opening >= 0)
            ranges.append({braceEnds.at(opening), Normalizer::normalizePath(entry.path), entry.lineIndex});
    }
    for (int i = 0; i < codeLines.size(); ++i) {
        const QString &line = codeLines.at(i);
        const bool scope = line.contains(u"Scope"_s, Qt::CaseInsensitive);
        if (!scope && !line.contains(u"ThermalZone"_s, Qt::CaseInsensitive) &&
            !line.contains(u"PowerResource"_s, Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch match = BatteryRegex::match(scope ? scopeLine : zoneLine, line);
        if (!match.hasMatch())
            continue;
        const int opening = blockOpeningLine(braceEnds, i);
        if (opening < 0)
            continue;
        const QString target = match.captured(1).trimmed();
        // Handled apart, because the root has no key and lookupCandidates would return nothing for
        // it.
        if (target == rootPath) {
            ranges.append({braceEnds.at(opening), rootPath, i});
            continue;
        }
        // Lines are read from top to bottom, so an outer Scope is known before the inner one:
        // Scope (EC0) inside Scope (\_SB.PCI0) gets the first candidate, \_SB.PCI0.EC0.
        const QStringList candidates = lookupCandidates(target, _enclosingPath(i, ranges));
        if (!candidates.isEmpty())
            ranges.append(
                {braceEnds.at(opening), Normalizer::normalizePath(candidates.constFirst()), i, !scope});
    }
    // Done once all zones are known, since an entry's range may have been added before the zone
    // around it. zones is a copy, so the paths in ranges can change while it is read.
    const QList<BatteryNamespaceRange> zones = zonesOf(ranges);
    if (!zones.isEmpty()) {
        for (BatteryNamespaceRange &range : ranges) {
            if (!range.zoneOrResource)
                range.path = withZone(range.path, range.start, zones);
        }
    }
    // Ranges with the same start keep their order, and _enclosingPath takes the first of them, so
    // a range from the namespace entries goes before one read from the line itself.
    std::stable_sort(
        ranges.begin(), ranges.end(),
        [](const BatteryNamespaceRange &a, const BatteryNamespaceRange &b) { return a.start < b.start; });
    return ranges;
}

QList<int> BatteryNamespaceResolver::_braceEndLines(const QStringList &lines)
{
    return _braceEndLinesOfCode(BatteryListing::codeLines(BatteryListing::normalizedLines(lines)));
}

QList<int> BatteryNamespaceResolver::_braceEndLinesOfCode(const QStringList &codeLines)
{
    // The entry at an opening line is the line that closes its block; -1 stands for a line that
    // opens none or whose brace is not closed.
    QList<int> ends(codeLines.size(), -1);
    QList<int> open;
    for (int i = 0; i < codeLines.size(); ++i) {
        for (const QChar c : codeLines.at(i)) {
            if (c == u'{') {
                open.append(i);
            } else if (c == u'}' && !open.isEmpty()) {
                ends[open.takeLast()] = i;
            }
        }
    }
    return ends;
}

QString BatteryNamespaceResolver::_enclosingPath(int line, const QList<BatteryNamespaceRange> &ranges)
{
    const BatteryNamespaceRange *best = nullptr;
    for (const BatteryNamespaceRange &range : ranges) {
        if (range.start < line && line <= range.end && (!best || range.start > best->start))
            best = &range;
    }
    return best ? best->path : rootPath;
}

QString BatteryNamespaceResolver::_completeDeclaration(const QStringList &lines, int line)
{
    if (line < 0 || line >= lines.size())
        return {};
    // Normalising starts at the declaration, so in the shortened list it stands at index 0.
    const QStringList tail = BatteryListing::normalizedLines(lines.mid(line));
    return _completeDeclaration(tail, BatteryListing::codeLines(tail), 0);
}

QString BatteryNamespaceResolver::_completeDeclaration(const QStringList &lines, const QStringList &codeLines,
                                                       int line)
{
    // The end is looked for in the code view, while the text is put together from the full lines.
    const int end = BatteryListing::balancedLine(codeLines, line);
    QString text;
    for (int i = line; i <= end; ++i) {
        // Lines of the listing that hold raw hex bytes are not part of the declaration and would
        // disturb the reading of its type.
        if (!AmlHex::isHex(lines.at(i)))
            text += lines.at(i) + u'\n';
    }
    return text.trimmed();
}

QList<bool> BatteryNamespaceResolver::_ignoredCharacters(const QString &text)
{
    return BatteryListing::ignoredCharacters(text);
}
