#include "battery/BatteryNamespaceResolver.h"

#include "acpi/AmlHex.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Normalizer = BatteryExternalNormalizer;
using ObjectMap = QHash<QString, BatteryNamespaceObject>;

const QString rootPath = u"\\"_s;
const QString unknownType = u"UnknownObj"_s;

// Objects met under one key: a typed declaration beats an External line, an External line with a
// type beats an untyped declaration, and among equals the first one stays.
void enter(ObjectMap &objects, const QString &key, const BatteryNamespaceObject &object)
{
    const auto existing = objects.constFind(key);
    if (existing == objects.cend() || existing->confidence < object.confidence ||
        (existing->type == unknownType && object.type != unknownType))
        objects.insert(key, object);
}

void add(ObjectMap &objects, const QString &path, const QString &type, int confidence)
{
    const QString normalized = Normalizer::normalizePath(path);
    const QString key = Normalizer::pathKey(normalized);
    if (key.isEmpty())
        return;
    enter(objects, key, {normalized, Normalizer::canonicalObjectType(type), confidence});
}

QList<BatteryNamespaceObject> sortedByPath(const ObjectMap &objects)
{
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

bool isBlockKind(const QString &kind)
{
    const QString upper = kind.toUpper();
    return upper == u"DEVICE"_s || upper == u"PROCESSOR"_s || upper == u"POWERRESOURCE"_s ||
           upper == u"THERMALZONE"_s;
}

bool typesCompatible(const QString &a, const QString &b)
{
    return a == unknownType || b == unknownType || a == b;
}

} // namespace

QList<BatteryNamespaceObject>
BatteryNamespaceResolver::collectObjects(const QList<AcpiTableRecordPtr> &records,
                                         const NameTypeDetector &detector)
{
    static const QRegularExpression declaration(
        uR"(^\s*(Mutex|OperationRegion|DataTableRegion|Event|PowerResource|ThermalZone)\s*\(\s*([^,\)]+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fieldHeader(uR"(^\s*(?:Field|IndexField|BankField)\s*\()"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fieldUnit(
        uR"(^\s*([A-Za-z_][A-Za-z0-9_]{0,3})\s*,\s*(?:0x[0-9A-Fa-f]+|\d+)\s*,?)"_s);
    static const QRegularExpression externalLine(uR"(\bExternal\s*\(\s*([^,\)]+)\s*,\s*([^,\)]+))"_s,
                                                 QRegularExpression::CaseInsensitiveOption);

    ObjectMap objects;
    for (const AcpiTableRecordPtr &record : records) {
        if (!record)
            continue;
        const QStringList lines = BatteryListing::normalizedLines(record->lines());
        const QStringList code = BatteryListing::codeLines(lines);

        for (const NamespaceEntry &entry : record->paths) {
            QString type;
            if (entry.kind.compare(u"Name"_s, Qt::CaseInsensitive) == 0) {
                type = detector && entry.lineIndex >= 0 && entry.lineIndex < lines.size()
                           ? detector(_completeDeclaration(lines, code, entry.lineIndex))
                           : unknownType;
            } else {
                type = Normalizer::objectTypeForDeclaration(entry.kind);
            }
            add(objects, entry.path, type, 2);
        }

        const QList<int> braceEnds = _braceEndLinesOfCode(code);
        const QList<BatteryNamespaceRange> ranges = _namespaceRanges(code, record->paths, braceEnds);

        for (int j = 0; j < code.size(); ++j) {
            const QString &line = code.at(j);
            if (!line.contains(u'('))
                continue;
            const QRegularExpressionMatch declared = BatteryRegex::match(declaration, line);
            if (declared.hasMatch()) {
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
        const QList<bool> ignored = BatteryListing::ignoredCharacters(text, true);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(externalLine, text)) {
            if (!ignored.at(match.capturedStart(0)))
                add(objects, match.captured(1), match.captured(2), 1);
        }
    }
    return sortedByPath(objects);
}

QList<BatteryNamespaceObject>
BatteryNamespaceResolver::mergeDeviceObjects(const QList<BatteryDevice> &batteries,
                                             const QList<EcDevice> &ecDevices,
                                             const QList<BatteryNamespaceObject> &index)
{
    ObjectMap objects;
    for (const BatteryNamespaceObject &object : index)
        enter(objects, Normalizer::pathKey(object.path), object);

    const auto scoped = [](const QString &scope, const QString &base, const QString &name) {
        return (scope.isEmpty() ? base : scope) + u'.' + name;
    };
    const auto addDevice = [&](const QString &path, const QString &scope, const QList<AslMethodDecl> &methods,
                               const QList<AslNameDecl> &names, const QList<AslMutexDecl> &mutexs,
                               const QList<AslFieldBlock> &fieldBlocks) {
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
    for (const BatteryDevice &battery : batteries)
        addDevice(battery.path, battery.scope, battery.methods, battery.names, battery.mutexs, {});
    for (const EcDevice &ec : ecDevices)
        addDevice(ec.path, ec.scope, ec.methods, ec.names, ec.mutexs, ec.scopeFields);
    return sortedByPath(objects);
}

BatteryNamespaceResolution BatteryNamespaceResolver::resolveBody(const QString &body,
                                                                 const QSet<QString> &excludedKeys,
                                                                 const QString &methodPath,
                                                                 const QList<BatteryNamespaceObject> &index)
{
    static const QRegularExpression reference(
        uR"((?<![A-Za-z0-9_])((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))"_s,
        QRegularExpression::CaseInsensitiveOption);

    ObjectMap byKey;
    for (const BatteryNamespaceObject &object : index)
        enter(byKey, Normalizer::pathKey(object.path), object);

    // Declared objects by their last name segment, so that an External line naming an object by
    // its bare name can stand for the one declared object of that name.
    QHash<QString, ObjectMap> byLastName;
    for (const BatteryNamespaceObject &object : index) {
        const QString key = Normalizer::pathKey(object.path);
        const qsizetype dot = key.lastIndexOf(u'.');
        if (object.confidence == 2 && dot >= 0)
            enter(byLastName[key.mid(dot + 1)], key, object);
    }
    for (const BatteryNamespaceObject &object : index) {
        const QString key = Normalizer::pathKey(object.path);
        if (key.isEmpty() || key.contains(u'.'))
            continue;
        QList<BatteryNamespaceObject> candidates;
        for (const BatteryNamespaceObject &declared : std::as_const(byLastName[key])) {
            if (typesCompatible(object.type, declared.type))
                candidates.append(declared);
        }
        if (candidates.size() != 1)
            continue;
        const auto held = byKey.constFind(key);
        if (held != byKey.cend() && held->confidence == 2 && held->type != unknownType)
            continue;
        byKey.insert(key, candidates.constFirst());
    }

    const QList<bool> ignored = _ignoredCharacters(body);
    const QSet<QString> locals = localNames(body);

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
        if (ignored.at(start))
            continue;
        const QString text = match.captured(1);
        const bool plain = !text.startsWith(u'\\') && !text.startsWith(u'^') && !text.contains(u'.');
        if (plain && locals.contains(text.toUpper()))
            continue;

        const BatteryNamespaceObject *object = nullptr;
        QString objectKey;
        for (const QString &candidate : lookupCandidates(text, methodPath)) {
            const auto found = byKey.constFind(candidate);
            if (found != byKey.cend()) {
                object = &*found;
                objectKey = Normalizer::pathKey(found->path);
                break;
            }
        }
        if (!object)
            continue;

        if (!(text.startsWith(u'\\') && Normalizer::pathKey(text) == objectKey))
            replacements.append({start, match.capturedEnd(1), object->path});

        if (excludedKeys.contains(objectKey) || objectKey == methodKey ||
            objectKey.startsWith(methodKey + u'.'))
            continue;
        QString type = object->type;
        if (type == unknownType) {
            qsizetype next = match.capturedEnd(1);
            while (next < body.size() && (body.at(next) == u' ' || body.at(next) == u'\t' ||
                                          body.at(next) == u'\r' || body.at(next) == u'\n'))
                ++next;
            if (next < body.size() && body.at(next) == u'(')
                type = u"MethodObj"_s;
        }
        result.externals.insert(u"External ("_s + object->path + u", "_s + type + u")"_s);
    }

    result.body = body;
    qsizetype lastStart = std::numeric_limits<qsizetype>::max();
    for (auto it = replacements.crbegin(); it != replacements.crend(); ++it) {
        if (it->end > lastStart)
            continue;
        result.body.replace(it->start, it->end - it->start, it->text);
        lastStart = it->start;
    }
    return result;
}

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
    base.resize(std::max<qsizetype>(0, base.size() - carets));

    QStringList candidates;
    const auto candidateFor = [&name](const QStringList &segments) {
        if (segments.isEmpty())
            return name;
        return name.isEmpty() ? segments.join(u'.') : segments.join(u'.') + u'.' + name;
    };
    const auto append = [&candidates](const QString &key) {
        if (!key.isEmpty() && !candidates.contains(key))
            candidates.append(key);
    };
    append(candidateFor(base));
    if (carets > 0)
        return candidates;
    while (!base.isEmpty()) {
        base.removeLast();
        append(candidateFor(base));
    }
    return candidates;
}

QString BatteryNamespaceResolver::resolvedKey(const QString &reference, const QString &scopePath,
                                              const QSet<QString> &knownKeys)
{
    for (const QString &candidate : lookupCandidates(reference, scopePath)) {
        if (knownKeys.contains(candidate))
            return candidate;
    }
    return {};
}

QSet<QString> BatteryNamespaceResolver::pathKeys(const QList<BatteryNamespaceObject> &index)
{
    QSet<QString> keys;
    keys.reserve(index.size());
    for (const BatteryNamespaceObject &object : index)
        keys.insert(Normalizer::pathKey(object.path));
    return keys;
}

QSet<QString> BatteryNamespaceResolver::localNames(const QString &body)
{
    static const QRegularExpression localName(uR"(\bName\s*\(\s*([A-Za-z_][A-Za-z0-9_]*))"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression localField(
        uR"(\bCreate(?:Bit|Byte|Word|DWord|QWord)?Field\s*\([^\r\n]*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QList<bool> ignored = _ignoredCharacters(body);
    QSet<QString> locals;
    for (const QRegularExpression *pattern : {&localName, &localField}) {
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(*pattern, body)) {
            if (!ignored.at(match.capturedStart(0)))
                locals.insert(match.captured(1).toUpper());
        }
    }
    return locals;
}

QList<BatteryNamespaceRange> BatteryNamespaceResolver::_namespaceRanges(const QStringList &lines,
                                                                        const QList<NamespaceEntry> &paths)
{
    const QStringList code = BatteryListing::codeLines(BatteryListing::normalizedLines(lines));
    return _namespaceRanges(code, paths, _braceEndLinesOfCode(code));
}

QList<BatteryNamespaceRange> BatteryNamespaceResolver::_namespaceRanges(const QStringList &codeLines,
                                                                        const QList<NamespaceEntry> &paths,
                                                                        const QList<int> &braceEnds)
{
    static const QRegularExpression scopeLine(uR"(^\s*Scope\s*\(\s*([^\)]+)\s*\))"_s,
                                              QRegularExpression::CaseInsensitiveOption);
    QList<BatteryNamespaceRange> ranges;
    for (const NamespaceEntry &entry : paths) {
        if (!isBlockKind(entry.kind) || entry.lineIndex >= codeLines.size())
            continue;
        const int opening = blockOpeningLine(braceEnds, entry.lineIndex);
        if (opening >= 0)
            ranges.append({braceEnds.at(opening), Normalizer::normalizePath(entry.path), entry.lineIndex});
    }
    for (int i = 0; i < codeLines.size(); ++i) {
        const QString &line = codeLines.at(i);
        if (!line.contains(u"Scope"_s, Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch match = BatteryRegex::match(scopeLine, line);
        if (!match.hasMatch())
            continue;
        const int opening = blockOpeningLine(braceEnds, i);
        if (opening < 0)
            continue;
        const QString target = match.captured(1).trimmed();
        if (target == rootPath) {
            ranges.append({braceEnds.at(opening), rootPath, i});
            continue;
        }
        const QStringList candidates = lookupCandidates(target, _enclosingPath(i, ranges));
        if (!candidates.isEmpty())
            ranges.append({braceEnds.at(opening), Normalizer::normalizePath(candidates.constFirst()), i});
    }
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
    const QStringList tail = BatteryListing::normalizedLines(lines.mid(line));
    return _completeDeclaration(tail, BatteryListing::codeLines(tail), 0);
}

QString BatteryNamespaceResolver::_completeDeclaration(const QStringList &lines, const QStringList &codeLines,
                                                       int line)
{
    const int end = BatteryListing::balancedLine(codeLines, line);
    QString text;
    for (int i = line; i <= end; ++i) {
        if (!AmlHex::isHex(lines.at(i)))
            text += lines.at(i) + u'\n';
    }
    return text.trimmed();
}

QList<bool> BatteryNamespaceResolver::_ignoredCharacters(const QString &text)
{
    return BatteryListing::ignoredCharacters(text);
}
