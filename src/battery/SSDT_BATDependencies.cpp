/*
 * Finds by text analysis which battery methods touch wide EC fields and what patching them needs.
 * _buildBatteryDependencyTable drives the rest: it gathers fields and mutexes, indexes method
 * texts, resolves calls to full path keys, spreads the _BIF, _BIX and _BST flags down the calls
 * and builds one shared node per method. Package sizes are then filled into those nodes, and a
 * walk over the trees collects the wide fields, mutex names and methods to patch. This order
 * matters, because the walk copies nodes. Lookups by name mostly work on upper-case text, so a new
 * one has to convert its key first.
 */
#include "generators/SSDT.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryNameSearch.h"
#include "battery/BatteryNamespaceResolver.h"
#include "battery/BatteryRegex.h"
#include "core/Log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

// The dependency table of the battery methods: every method of the loaded tables indexed, the
// call graph resolved by name lookup from each caller, and the call trees below the batteries'
// entry points reduced to the methods that lead to EC fields wider than 8 bits.

namespace {

using Normalizer = BatteryExternalNormalizer;

constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;

// Words followed by "(" that are ASL operators, not calls of a method.
const QSet<QString> &callStopWords()
{
    // Built on first use and shared afterwards. The words are in upper case and the lookup is
    // case-sensitive, so a caller must convert a word before asking.
    static const QSet<QString> words{
        u"METHOD"_s,
        u"IF"_s,
        u"ELSE"_s,
        u"ELSEIF"_s,
        u"RETURN"_s,
        u"STORE"_s,
        u"AND"_s,
        u"OR"_s,
        u"XOR"_s,
        u"DECREMENT"_s,
        u"NOT"_s,
        u"LAND"_s,
        u"LOR"_s,
        u"CASE"_s,
        u"SWITCH"_s,
        u"TOINTEGER"_s,
        u"TOBCD"_s,
        u"INCREMENT"_s,
        u"REFOF"_s,
        u"CREATEBYTEFIELD"_s,
        u"LNOT"_s,
        u"LEQUAL"_s,
        u"LNOTEQUAL"_s,
        u"LGREATER"_s,
        u"LGREATEREQUAL"_s,
        u"LLESS"_s,
        u"LLESSEQUAL"_s,
        u"SHIFTLEFT"_s,
        u"SHIFTRIGHT"_s,
        u"MULTIPLY"_s,
        u"DIVIDE"_s,
        u"SUBTRACT"_s,
        u"ADD"_s,
        u"SLEEP"_s,
        u"WHILE"_s,
        u"ACQUIRE"_s,
        u"RELEASE"_s,
        u"CONDREFOF"_s,
        u"DEREFOF"_s,
        u"INDEX"_s,
        u"PACKAGE"_s,
        u"BUFFER"_s,
        u"NAME"_s,
        u"SIZEOF"_s,
        u"NOTIFY"_s,
        u"TOSTRING"_s,
        u"TODECIMALSTRING"_s,
        u"MID"_s,
        u"CONCATENATE"_s,
        u"COPYOBJECT"_s,
        u"DEBUG"_s,
        u"_OSI"_s,
    };
    return words;
}

// Identifiers that are ASL words, locals or arguments, never a mutex or field of the firmware.
const QSet<QString> &variableStopWords()
{
    // A lambda run once fills the set, because the numbered arguments and locals are easier to
    // generate than to list.
    static const QSet<QString> words = [] {
        QSet<QString> set{
            u"METHOD"_s,
            u"IF"_s,
            u"ELSE"_s,
            u"ELSEIF"_s,
            u"RETURN"_s,
            u"STORE"_s,
            u"AND"_s,
            u"OR"_s,
            u"NOT"_s,
            u"LAND"_s,
            u"LOR"_s,
            u"LNOT"_s,
            u"LEQUAL"_s,
            u"LNOTEQUAL"_s,
            u"LGREATER"_s,
            u"LGREATEREQUAL"_s,
            u"LLESS"_s,
            u"LLESSEQUAL"_s,
            u"ADD"_s,
            u"SUBTRACT"_s,
            u"MULTIPLY"_s,
            u"DIVIDE"_s,
            u"MOD"_s,
            u"SHL"_s,
            u"SHR"_s,
            u"SAR"_s,
            u"XOR"_s,
            u"CONCAT"_s,
            u"MATCH"_s,
            u"FINDSET"_s,
            u"FINDSETREVERSE"_s,
            u"DEREF"_s,
            u"INDEX"_s,
            u"LENGTH"_s,
            u"SIZE"_s,
            u"TOSTRING"_s,
            u"TOINTEGER"_s,
            u"TOBUFFER"_s,
            u"TOUUID"_s,
            u"COPBUFF"_s,
            u"ALLOCATE"_s,
            u"FREE"_s,
            u"ACQUIRE"_s,
            u"RELEASE"_s,
            u"SLEEP"_s,
            u"STALL"_s,
            u"NOTIFY"_s,
            u"SIGNAL"_s,
            u"SYNCOPT"_s,
            u"DEBUG"_s,
            u"ASSERT"_s,
            u"RESET"_s,
            u"PWRSRC"_s,
            u"ACPI_METHOD"_s,
            u"TRUE"_s,
            u"FALSE"_s,
            u"ZERO"_s,
            u"ONE"_s,
            u"ONES"_s,
            u"ON"_s,
        };
        // One loop serves both families, giving ARG0 to ARG7 and LOCAL0 to LOCAL7. ASL itself ends
        // its arguments at Arg6.
        for (int i = 0; i < 8; ++i) {
            set.insert(u"ARG"_s + QString::number(i));
            set.insert(u"LOCAL"_s + QString::number(i));
        }
        return set;
    }();
    return words;
}

// Names that need no External declaration: ASL words and the bridges every table has.
const QSet<QString> &symbolStopWords()
{
    static const QSet<QString> words{
        u"IF"_s,          u"ELSE"_s,      u"ELSEIF"_s,    u"WHILE"_s,         u"RETURN"_s,
        u"STORE"_s,       u"AND"_s,       u"PCI0"_s,      u"LPCB"_s,          u"CASE"_s,
        u"OR"_s,          u"XOR"_s,       u"NOT"_s,       u"LAND"_s,          u"LOR"_s,
        u"LNOT"_s,        u"LEQUAL"_s,    u"LGREATER"_s,  u"LLESS"_s,         u"LGREATEREQUAL"_s,
        u"LLESSEQUAL"_s,  u"LNOTEQUAL"_s, u"ADD"_s,       u"SUBTRACT"_s,      u"MULTIPLY"_s,
        u"DIVIDE"_s,      u"MOD"_s,       u"SHIFTLEFT"_s, u"SHIFTRIGHT"_s,    u"CONCAT"_s,
        u"MATCH"_s,       u"INDEX"_s,     u"DEREFOF"_s,   u"SIZEOF"_s,        u"TOSTRING"_s,
        u"TOINTEGER"_s,   u"TOBUFFER"_s,  u"TOUUID"_s,    u"COPYOBJECT"_s,    u"ACQUIRE"_s,
        u"RELEASE"_s,     u"SLEEP"_s,     u"STALL"_s,     u"NOTIFY"_s,        u"DEBUG"_s,
        u"ASSERT"_s,      u"RESET"_s,     u"NAME"_s,      u"METHOD"_s,        u"DEVICE"_s,
        u"SCOPE"_s,       u"BUFFER"_s,    u"PACKAGE"_s,   u"POWERRESOURCE"_s, u"PROCESSOR"_s,
        u"THERMALZONE"_s, u"TRUE"_s,      u"FALSE"_s,     u"ZERO"_s,          u"ONE"_s,
        u"ONES"_s,
    };
    return words;
}

const QRegularExpression &referencePattern()
{
    // Matches a whole name path with an optional root or parent prefix, such as ^^EC0.B1FC, and
    // captures it as one reference. The lookbehind keeps a match from starting inside a word: in
    // 0x1F the "x" follows a digit, so the number yields no name.
    static const QRegularExpression pattern(
        uR"((?<![A-Za-z0-9_])((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))"_s, caseless);
    return pattern;
}

QString nameAfterLastDot(const QString &path)
{
    // Without a dot lastIndexOf gives -1, so mid(0) returns the whole text. A prefix on a single
    // segment therefore stays: ^GBIF comes back as ^GBIF, and callers that need the bare name
    // strip it themselves.
    return path.mid(path.lastIndexOf(u'.') + 1);
}

// The notify patterns of the batteries, compiled once per build.
QList<std::pair<QString, QRegularExpression>> notifyPatterns(const OrderedTextSet &batteryNames)
{
    QList<std::pair<QString, QRegularExpression>> patterns;
    for (const QString &name : batteryNames) {
        // The name must be followed by the comma, so BAT1 does not match a notification of BAT10.
        // A path in front is accepted when it ends in a dot, as in \_SB.PCI0.BAT1. The name is
        // escaped because it is pasted into a pattern.
        patterns.append(
            {name.toUpper(), QRegularExpression(uR"(Notify\s*\(\s*(?:[\\^A-Z0-9_\.]+\.)?)"_s +
                                                    QRegularExpression::escape(name) + uR"(\s*,)"_s,
                                                caseless)});
    }
    return patterns;
}

OrderedTextSet notifiedBatteries(const QString &text,
                                 const QList<std::pair<QString, QRegularExpression>> &patterns)
{
    OrderedTextSet targets;
    // Each pattern begins with the word Notify, so a text without it cannot match. The plain
    // search spares most methods one regular expression run per battery.
    if (!text.contains(u"Notify"_s, Qt::CaseInsensitive))
        return targets;
    for (const auto &[name, pattern] : patterns) {
        if (BatteryRegex::contains(pattern, text))
            targets.insert(name);
    }
    return targets;
}

BatteryMethodRecord recordOf(const AslMethodDecl &method)
{
    // Turns a declaration from a device inventory into the record form that the table scan also
    // produces. An empty type or flags gets a default, and path holds the enclosing scope, not the
    // method's own full path. The table name is not set here, which is one reason why scanned
    // records are indexed first.
    BatteryMethodRecord record;
    record.name = method.name.toUpper();
    record.text = method.text;
    record.type = method.type.isEmpty() ? u"MethodObj"_s : method.type;
    record.argCount = method.argCount;
    record.flags = method.flags.isEmpty() ? u"NotSerialized"_s : method.flags;
    record.syncLevel = method.syncLevel;
    record.line = method.line;
    record.scope = method.scope;
    record.path = method.scope;
    return record;
}

// Lists keyed by name (upper case, empty names dropped): the first element of a name kept, the
// result sorted by name.
template <typename Item> QList<Item> mergeFieldList(const QList<Item> &into, const QList<Item> &incoming)
{
    QList<Item> merged;
    QSet<QString> names;
    // The order of the two lists decides which duplicate survives: an item of "into" wins over one
    // of the same name in "incoming". Names are compared in upper case, while the sort below uses
    // the spelling the kept item has.
    for (const QList<Item> *list : {&into, &incoming}) {
        for (const Item &item : *list) {
            const QString name = item.name.toUpper();
            if (!name.isEmpty() && !names.contains(name)) {
                names.insert(name);
                merged.append(item);
            }
        }
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Item &a, const Item &b) { return a.name < b.name; });
    return merged;
}

QStringList mergeStringList(const QStringList &into, const QStringList &incoming)
{
    // Unlike the field merge, this changes the texts: they are stored in upper case, so bat0 and
    // BAT0 become one entry. Empty texts are dropped.
    QSet<QString> set;
    for (const QStringList *list : {&into, &incoming}) {
        for (const QString &text : *list) {
            if (!text.isEmpty())
                set.insert(text.toUpper());
        }
    }
    QStringList merged(set.cbegin(), set.cend());
    // A QSet has no defined order, so without the sort the result could differ from run to run.
    std::sort(merged.begin(), merged.end());
    return merged;
}

QStringList sorted(const QSet<QString> &set)
{
    // Gives a hash set a fixed order, so that whatever is built or logged from it comes out the
    // same on each run.
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

QList<BatteryMethodRecord> SSDT::_allBatteryNamespaceMethods() const
{
    // Captures the name, the argument count, the flags and an optional sync level. The pattern is
    // anchored to the start of the text, which is why the record's text is trimmed before the
    // match. A header without a count and flags does not match, and the record then keeps its
    // default values for them.
    static const QRegularExpression header(
        uR"(^\s*Method\s*\(\s*([^,]+)\s*,\s*(\d+)\s*,\s*([^,\)]+)(?:,\s*(0x[0-9A-Fa-f]+|\d+)\s*)?)"_s,
        caseless);
    QList<BatteryMethodRecord> records;
    for (const QString &tableName : dsdt->tables.keys()) {
        const AcpiTableRecordPtr table = dsdt->tables.value(tableName);
        if (!table)
            continue;
        for (const NamespaceEntry &entry : table->paths) {
            if (entry.kind.toUpper() != u"METHOD"_s)
                continue;
            const QString path = Normalizer::normalizePath(entry.path);
            const qsizetype dot = path.lastIndexOf(u'.');
            // A path without a dot is a method at the root: it has no scope to record and is left
            // out. A negative line index gives no place in the listing to read the body from.
            if (dot < 1 || entry.lineIndex < 0)
                continue;
            // Read string-aware: a "//" or ":" inside a string of the method stays as it is.
            const QStringList lines = BatteryListing::blockLines(table->lines(), entry.lineIndex);
            if (lines.isEmpty())
                continue;
            BatteryMethodRecord record;
            record.text = lines.join(u'\n').trimmed();
            const QRegularExpressionMatch match = BatteryRegex::match(header, record.text);
            if (match.hasMatch()) {
                record.argCount = match.captured(2).toInt();
                record.flags = match.captured(3).trimmed();
                const QString level = match.captured(4);
                // Hexadecimal and decimal levels are both accepted: 0x0A loses its prefix and is
                // read in base 16 as 10, and 10 is read as it stands. Without a fourth parameter
                // the capture is empty and toInt gives 0.
                record.syncLevel = level.startsWith(u"0x"_s, Qt::CaseInsensitive)
                                       ? level.mid(2).toInt(nullptr, 16)
                                       : level.toInt();
            }
            // Name and scope come from the namespace path, not from the header in the text, which
            // may spell the name relative to its scope. A path ending in EC0.GBIF gives the name
            // GBIF and a scope that ends in EC0.
            record.name = path.mid(dot + 1).toUpper();
            record.line = entry.lineIndex;
            record.scope = path.left(dot);
            record.path = record.scope;
            record.tableName = tableName;
            records.append(record);
        }
    }
    return records;
}

OrderedTextSet SSDT::_extractInvokedMethodReferences(const QString &text)
{
    // Collects name paths that stand directly before an opening parenthesis. These are only
    // candidates: operators look the same and are filtered below, and whether a method exists
    // under the name is settled later by _resolveMethodReference.
    static const QRegularExpression call(
        uR"((?<![A-Za-z0-9_])((?:[\\^]+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)\s*\()"_s,
        caseless);
    OrderedTextSet references;
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(call, text)) {
        const QString reference = match.captured(1).toUpper();
        const QString last = nameAfterLastDot(reference);
        // A name segment has up to four characters (a listing drops its trailing "_": GBI_ is
        // called as GBI). A single segment behind "\" is a method at the root, which the method
        // index does not hold.
        const QString bare = reference.contains(u'.') ? last : QString(reference).remove(u'^');
        // The length test drops long operators that the stop words do not list, such as
        // FindSetLeftBit, while short ones must be listed. ^^GBIF passes because its prefix is
        // removed before counting. What is stored is the full reference with its prefix, since the
        // lookup needs it to find the right scope.
        if (last.isEmpty() || callStopWords().contains(last) || bare.isEmpty() || bare.size() > 4 ||
            last.startsWith(u'\\'))
            continue;
        references.insert(reference);
    }
    return references;
}

// Tries the candidate paths for the caller in order and returns the first indexed method, or null.
// The pointer leads into the index itself, so it holds only as long as the index is not changed;
// the table build fills the index completely before it resolves the first call.
const BatteryMethodRecord *SSDT::_resolveMethodReference(const BatteryMethodIndex &index,
                                                         const QString &callerKey, const QString &reference)
{
    // A candidate is a path key: its normalised path is the key behind one backslash.
    for (const QString &candidate : BatteryNamespaceResolver::lookupCandidates(reference, callerKey)) {
        if (const BatteryMethodRecord *record = index.byKey.find(u'\\' + candidate))
            return record;
        const auto byPath = index.byPathKey.constFind(candidate);
        if (byPath != index.byPathKey.cend())
            return &*byPath;
        // The namespace declares a method at this place but no text of it is indexed. The search
        // stops here, because going on could reach a method of the same name further along the
        // search path, which the call does not mean.
        if (index.declaredMethods && index.declaredMethods->contains(candidate))
            return nullptr;
    }
    // Where the namespace is known, a call that reaches no method on its search path reaches none.
    if (index.declaredMethods)
        return nullptr;
    const auto byName = index.byName.constFind(nameAfterLastDot(reference).remove(u'^').toUpper());
    // Without a namespace the bare name has to be enough, and it is accepted only when one single
    // method bears it. With two methods of that name in different scopes there is no ground to
    // prefer one, so the call stays unresolved.
    if (byName != index.byName.cend() && byName->size() == 1)
        return &byName->constFirst();
    return nullptr;
}

OrderedTextSet SSDT::_extractBatteryNotifyTargets(const QString &text, const OrderedTextSet &batteryNames)
{
    // Compiles the patterns anew on each call. The table build tests every indexed method, so it
    // prepares the patterns once and calls notifiedBatteries directly.
    return notifiedBatteries(text, notifyPatterns(batteryNames));
}

OrderedTextSet SSDT::_extractUsedVariables(const QString &text)
{
    // Takes each identifier on its own, so \_SB.EC0.B1FC yields _SB, EC0 and B1FC. The result also
    // holds names of methods and devices; callers compare it with the fields or mutexes they know
    // and ignore the rest.
    static const QRegularExpression identifier(uR"(\b([A-Za-z_][A-Za-z0-9_]*)\b)"_s);
    OrderedTextSet variables;
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(identifier, text)) {
        const QString name = match.captured(1).toUpper();
        if (!name.isEmpty() && !variableStopWords().contains(name))
            variables.insert(name);
    }
    return variables;
}

// Matches fields by name alone, without regard to scope. It serves the table build when no
// namespace is loaded; otherwise names are resolved to paths there.
std::pair<bool, OrderedTextSet> SSDT::_methodAccessesWideFields(const QList<AslFieldUnit> &ecFields,
                                                                const QString &text)
{
    OrderedTextSet names;
    if (text.isEmpty())
        return {false, names};
    QHash<QString, int> bitsByName;
    for (const AslFieldUnit &field : ecFields) {
        const QString name = field.name.toUpper();
        // The first field of a name sets its width. The table build fills fieldByName from the
        // same list by the same rule, so the names returned here lead to the very fields that were
        // measured.
        if (!bitsByName.contains(name))
            bitsByName.insert(name, field.bitLength);
    }
    for (const QString &identifier : _extractUsedVariables(text)) {
        // A name that is no field reads as 0 bits and drops out. With B1FC at 16 bits and B1ST at
        // 8, only B1FC is returned, because 8 bits is not yet wide.
        if (bitsByName.value(identifier, 0) > 8)
            names.insert(identifier);
    }
    return {!names.isEmpty(), names};
}

// With "multi" false, a method stays in the trees only if it reads a wide field itself or calls
// one that was kept. With "multi" true, each method reached is kept, and one that notifies a
// battery is patched even without a wide field.
BatteryDependencyTable SSDT::_buildBatteryDependencyTable(const QList<BatteryDevice> &batteries,
                                                          const QList<EcDevice> &ecDevices,
                                                          const QStringList &rootNames, bool multi)
{
    OrderedTextSet batteryNames;
    for (const BatteryDevice &battery : batteries) {
        if (!battery.name.isEmpty())
            batteryNames.insert(battery.name.toUpper());
    }
    const QList<std::pair<QString, QRegularExpression>> notify = notifyPatterns(batteryNames);

    // What the namespace index knows, to tell which object a name in a method means.
    QHash<QString, QString> objectPaths;
    objectPaths.reserve(_batteryNamespaceObjects.size());
    // Maps each path key back to the path as the namespace spells it, so that regionStart can
    // write a resolved name in full.
    for (const BatteryNamespaceObject &object : std::as_const(_batteryNamespaceObjects))
        objectPaths.insert(Normalizer::pathKey(object.path), object.path);
    BatteryNameSearch names(_batteryNamespaceObjects);

    // A region start written as an expression is evaluated in the region's own scope: its names
    // become absolute paths, so that the address means the same in a method of another scope.
    const auto regionStart = [&objectPaths, &names](const QString &expression, const QString &scope) {
        QString resolved = expression;
        const QList<BatteryListing::CharacterKind> kinds = BatteryListing::characterKinds(expression);
        const QList<QRegularExpressionMatch> references =
            BatteryRegex::matches(referencePattern(), expression);
        // Replacing from the last match to the first keeps the offsets of the matches still to
        // come valid, although each replacement may change the length of the text.
        for (auto it = references.crbegin(); it != references.crend(); ++it) {
            // A name inside a string is no reference, so only matches that begin in code are
            // replaced.
            if (kinds.at(it->capturedStart(1)) != BatteryListing::CharacterKind::code)
                continue;
            const QString key = names.find(it->captured(1), scope);
            if (!key.isEmpty())
                resolved.replace(it->capturedStart(1), it->capturedLength(1), objectPaths.value(key));
        }
        return resolved;
    };

    // The EC fields: units of the blocks on EmbeddedControl and SystemMemory regions of each EC,
    // and of its IndexFields (so that their names resolve; the nodes set them aside), with their
    // region data.
    QList<AslFieldUnit> ecFields;
    // Both maps hold positions in ecFields instead of pointers, because the list is still growing
    // while they are filled.
    QHash<QString, qsizetype> fieldByName;
    QHash<QString, qsizetype> fieldByKey;
    const auto addBlock = [&](const EcDevice &ec, const AslFieldBlock &block,
                              const QHash<QString, const AslRegionDecl *> &regions) {
        const AslRegionDecl *region = regions.value(block.regionName.trimmed().toUpper());
        if (block.indexed) {
            const QString note = ec.path +
                                 u" 包含间接 IndexField；其字段经索引/数据寄存器访问，"_s
                                 u"不是 EC 寄存器偏移，无需转换，电池方法中的这些字段保持固件原样。"_s;
            // The notes are kept in a member, so a controller with several IndexField blocks is
            // reported once and not for each block.
            if (_batteryReportedNotes.insert(note))
                Log::warning(note);
        } else {
            // A block whose region is not found has an empty space and is dropped by the next
            // test. Past this point "region" is therefore not null for a block that is not
            // indexed, which the assignments from it below rely on.
            const QString space = region ? region->space.toLower() : QString();
            if (space != u"embeddedcontrol"_s && space != u"systemmemory"_s)
                return;
        }
        for (AslFieldUnit unit : block.fields) {
            unit.blockKind =
                block.indexed ? u"IndexField"_s : (block.kind.isEmpty() ? u"Field"_s : block.kind);
            unit.regionName = block.regionName.trimmed();
            // An IndexField names no operation region, so its units get a fixed space and a zero
            // origin. Their blockKind is what counts afterwards: buildNode uses it to keep them
            // out of a method's fields.
            if (block.indexed) {
                unit.regionSpace = u"EmbeddedControl"_s;
                unit.originOffset = 0;
                unit.originExpression.reset();
            } else {
                unit.regionSpace = region->space;
                unit.originOffset = region->offset;
                if (region->offsetExpression)
                    unit.originExpression = regionStart(*region->offsetExpression, region->scope);
                else
                    unit.originExpression.reset();
            }
            ecFields.append(unit);
            // A unit without a name is kept in the list, but it cannot be referred to and so gets
            // no entry in the lookup maps.
            if (unit.name.isEmpty())
                continue;
            const QString name = unit.name.toUpper();
            // The first field wins in both maps. Blocks at the controller's scope are added before
            // those inside its methods, so a method's own field does not displace a controller
            // field of the same name or key.
            if (!fieldByName.contains(name))
                fieldByName.insert(name, ecFields.size() - 1);
            const QString key = Normalizer::pathKey(unit.path());
            if (!fieldByKey.contains(key))
                fieldByKey.insert(key, ecFields.size() - 1);
        }
    };
    for (const EcDevice &ec : ecDevices) {
        QHash<QString, const AslRegionDecl *> regions;
        for (const AslRegionDecl &region : ec.operationRegions) {
            const QString name = region.name.toUpper();
            if (!name.isEmpty() && !regions.contains(name))
                regions.insert(name, &region);
        }
        for (const AslFieldBlock &block : ec.scopeFields)
            addBlock(ec, block, regions);
        // A method of the controller may make a region of its own, at the address it is passed
        // (HP: OperationRegion (ECMR, SystemMemory, Arg0, 0x80) in GBIF), and lay a field list
        // over it: its units are the method's objects and read from that region at run time.
        for (const AslMethodDecl &method : ec.methods) {
            QList<AslRegionDecl> ownRegions;
            QList<AslFieldBlock> ownBlocks;
            _methodFieldLists(method, ec.path, ownRegions, ownBlocks);
            if (ownBlocks.isEmpty())
                continue;
            // A copy for each method, so that its private regions do not reach the next one. Here
            // insert overwrites on purpose: inside the method its own region hides a controller
            // region of the same name. The pointers into ownRegions need to last only until
            // addBlock has copied the region data into the units.
            QHash<QString, const AslRegionDecl *> reachable = regions;
            for (const AslRegionDecl &region : std::as_const(ownRegions)) {
                if (!region.name.isEmpty())
                    reachable.insert(region.name.toUpper(), &region);
            }
            for (const AslFieldBlock &block : std::as_const(ownBlocks))
                addBlock(ec, block, reachable);
        }
    }
    QSet<QString> wideNames;
    // Read before the loop below declares the field names, since the question is whether a
    // namespace was loaded, not whether any name is known.
    const bool resolveNames = !names.isEmpty();
    for (auto it = fieldByKey.cbegin(); it != fieldByKey.cend(); ++it) {
        // Declaring the field keys lets the search reach fields that the namespace objects do not
        // list, such as those a method creates.
        names.declare(it.key());
        // Only the last segment goes into wideNames. It is a quick filter for wideFieldsOf, which
        // then resolves the few names that pass.
        if (ecFields.at(it.value()).bitLength > 8)
            wideNames.insert(nameAfterLastDot(it.key()));
    }

    // The wide fields a method's text uses: each name that leads to a wide field from the
    // method (a battery's own Name B0RC is not the controller's field B0RC). Without a namespace
    // index, fields are matched by name.
    const auto wideFieldsOf = [&](const BatteryMethodRecord &record) {
        QList<AslFieldUnit> used;
        // ecFields is the list the names were taken from, so each name returned has an entry in
        // fieldByName and the lookup cannot fall back to position 0 by mistake.
        if (!resolveNames) {
            for (const QString &name : _methodAccessesWideFields(ecFields, record.text).second)
                used.append(ecFields.at(fieldByName.value(name)));
            return used;
        }
        const QString code = BatteryListing::codeView(record.text);
        const QSet<QString> locals = BatteryNamespaceResolver::localNames(record.text);
        const QString methodPath = record.scope.isEmpty() ? record.name : record.scope + u'.' + record.name;
        QSet<QString> seen;
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(referencePattern(), code)) {
            const QString reference = match.captured(1);
            // Most identifiers in a method are no wide fields. Testing the last segment first
            // avoids a search through the scopes for each of them.
            if (!wideNames.contains(Normalizer::pathKey(nameAfterLastDot(reference))))
                continue;
            const bool plain =
                !reference.startsWith(u'\\') && !reference.startsWith(u'^') && !reference.contains(u'.');
            // A name declared in the method itself hides a field of the same name. This holds for
            // plain names only: a path with a backslash, a caret or a dot states where to look.
            if (plain && locals.contains(reference.toUpper()))
                continue;
            const QString key = names.find(reference, methodPath);
            const auto field = fieldByKey.constFind(key);
            // The width is tested again because the filter knew only the last segment. If two
            // controllers have a field B1FC, one of 16 bits and one of 8, both pass the filter,
            // and the resolved key tells which one is meant. "seen" keeps a field used several
            // times to one entry.
            if (field == fieldByKey.cend() || seen.contains(key) || ecFields.at(*field).bitLength <= 8)
                continue;
            seen.insert(key);
            used.append(ecFields.at(*field));
        }
        return used;
    };

    // The mutexes of the batteries and the controllers, by name.
    QHash<QString, AslMutexDecl> mutexByName;
    const auto indexMutexes = [&mutexByName](const QList<AslMutexDecl> &mutexs) {
        for (const AslMutexDecl &mutex : mutexs) {
            const QString name = mutex.name.toUpper();
            // The first mutex of a name is kept, and batteries are indexed before controllers, so
            // a battery's mutex takes precedence.
            if (!name.isEmpty() && !mutexByName.contains(name))
                mutexByName.insert(name, mutex);
        }
    };
    for (const BatteryDevice &battery : batteries)
        indexMutexes(battery.mutexs);
    for (const EcDevice &ec : ecDevices)
        indexMutexes(ec.mutexs);

    // Every method of the loaded tables, then those the device inventories know.
    BatteryMethodIndex index;
    if (!_batteryNamespaceObjects.isEmpty()) {
        // The set exists only when a namespace is loaded, and its mere existence changes
        // _resolveMethodReference: a failed lookup then ends without the fallback to a unique
        // name.
        index.declaredMethods.emplace();
        for (const BatteryNamespaceObject &object : std::as_const(_batteryNamespaceObjects)) {
            // Objects below confidence 2 are left out, so a doubtful entry cannot stop the search
            // for a callee.
            if (object.confidence >= 2 && object.type == u"MethodObj"_s)
                index.declaredMethods->insert(Normalizer::pathKey(object.path));
        }
    }
    // The path keys each name's list already holds (thousands of _STA and _DSM would make a
    // search of the list quadratic).
    QHash<QString, QSet<QString>> namedPathKeys;
    // The first record of a key stays in byKey and byPathKey. The table scan runs before the
    // inventories, so its record, which carries the table name, is preferred to one from recordOf,
    // which does not. Records without a name or scope cannot form a key and are ignored.
    const auto indexMethod = [&index, &namedPathKeys](const BatteryMethodRecord &record) {
        if (record.name.isEmpty() || record.scope.isEmpty())
            return;
        const QString key = _methodFullPath(record.scope, record.name);
        index.byKey.insertNew(key, record);
        const QString pathKey = Normalizer::pathKey(key);
        if (!index.byPathKey.contains(pathKey))
            index.byPathKey.insert(pathKey, record);
        QSet<QString> &known = namedPathKeys[record.name];
        // A method found both by the scan and in an inventory must count once under its name.
        // Otherwise the list would hold two records and the test for a unique name in
        // _resolveMethodReference would fail for a method that exists once.
        if (!known.contains(pathKey)) {
            known.insert(pathKey);
            index.byName[record.name].append(record);
        }
    };
    for (const BatteryMethodRecord &record : _allBatteryNamespaceMethods())
        indexMethod(record);
    for (const BatteryDevice &battery : batteries) {
        for (const AslMethodDecl &method : battery.methods)
            indexMethod(recordOf(method));
    }
    for (const EcDevice &ec : ecDevices) {
        for (const AslMethodDecl &method : ec.methods)
            indexMethod(recordOf(method));
    }
    // Returns the callee's full path key, or an empty text when the call resolves to nothing. The
    // flags, the nodes and the package sizes all go through this lambda, so they agree on which
    // method a call means.
    const auto calleeKey = [&index](const QString &callerKey, const QString &reference) -> QString {
        const BatteryMethodRecord *callee = _resolveMethodReference(index, callerKey, reference);
        if (!callee || callee->scope.trimmed().isEmpty() || callee->name.trimmed().isEmpty())
            return {};
        return _methodFullPath(callee->scope, callee->name);
    };
    // The exact key is tried first, then the path key, because a root's key is put together from
    // the battery's path and may be spelled differently from the indexed one.
    const auto recordAt = [&index](const QString &key) -> const BatteryMethodRecord * {
        if (const BatteryMethodRecord *record = index.byKey.find(key))
            return record;
        const auto byPath = index.byPathKey.constFind(Normalizer::pathKey(key));
        return byPath == index.byPathKey.cend() ? nullptr : &*byPath;
    };

    // What each method serves, and whom it calls; the flags then flow down the calls until
    // nothing changes (they only ever turn on, so this ends).
    QHash<QString, BatteryMethodSemantics> semantics;
    QList<std::pair<QString, QStringList>> callees;
    for (qsizetype i = 0; i < index.byKey.size(); ++i) {
        const QString &key = index.byKey.keyAt(i);
        const BatteryMethodRecord &record = index.byKey.valueAt(i);
        const QString name = record.name.toUpper();
        // Only the three entry points start with a flag. Other methods begin without any and
        // receive theirs from their callers.
        const BatteryMethodSemantics own{name == u"_BIF"_s, name == u"_BIX"_s, name == u"_BST"_s};
        if (!own.isEmpty())
            semantics.insert(key, own);
        OrderedTextSet called;
        for (const QString &reference : _extractInvokedMethodReferences(record.text)) {
            const QString callee = calleeKey(key, reference);
            if (!callee.isEmpty())
                called.insert(callee);
        }
        callees.append({key, called.values()});
    }
    for (bool changed = true; changed;) {
        changed = false;
        // The list follows the order of the index, not of the calls, so a callee may come before
        // its caller and get its flags one pass later. If _BST calls GBST and GBST calls ECRD,
        // both end with the _BST flag; a helper that _BIF reaches as well carries both.
        for (const auto &[key, called] : std::as_const(callees)) {
            const BatteryMethodSemantics caller = semantics.value(key);
            if (caller.isEmpty())
                continue;
            for (const QString &callee : called) {
                const BatteryMethodSemantics before = semantics.value(callee);
                const BatteryMethodSemantics after = before.united(caller);
                if (after != before) {
                    semantics.insert(callee, after);
                    changed = true;
                }
            }
        }
    }

    // The roots: the batteries' entry points and every method that notifies a battery.
    QSet<QString> rootSet;
    for (const BatteryDevice &battery : batteries) {
        // The scope stands in when a battery has no path. If both are blank, no key can be formed
        // and the battery adds no entry points.
        const QString base = (battery.path.isEmpty() ? battery.scope : battery.path).trimmed();
        if (base.isEmpty())
            continue;
        for (const AslMethodDecl &method : battery.methods) {
            // The method name is compared with rootNames exactly as spelled, without conversion to
            // upper case.
            if (!method.name.isEmpty() && rootNames.contains(method.name))
                rootSet.insert(_methodFullPath(base, method.name));
        }
    }
    // The whole index is searched, not just the batteries' own methods, because a notification
    // often comes from elsewhere, such as a query method of the controller.
    for (qsizetype i = 0; i < index.byKey.size(); ++i) {
        if (!notifiedBatteries(index.byKey.valueAt(i).text, notify).isEmpty())
            rootSet.insert(index.byKey.keyAt(i));
    }
    // Sorting fixes the order in which the trees are built. The table often keeps the first of
    // several equal names, so an unordered set could change its content between runs.
    const QStringList roots = sorted(rootSet);

    // The nodes: each method key built once; a call cycle is cut where it closes.
    QList<AslFieldUnit> indexedFields;
    QSet<QString> indexedKeys;
    QHash<QString, BatteryDependencyNodePtr> memo;
    QHash<QString, std::shared_ptr<BatteryDependencyNode>> built; // the same nodes, still to complete
    QSet<QString> onStack;
    std::function<BatteryDependencyNodePtr(const QString &)> buildNode =
        [&](const QString &key) -> BatteryDependencyNodePtr {
        // The memo also holds null for methods that were dropped or not found, so they are not
        // examined again for each caller.
        const auto known = memo.constFind(key);
        if (known != memo.cend())
            return *known;
        // The method is already being built further up the chain: when A calls B and B calls A,
        // the second request for A ends here and B gets no child A. The null is not stored in the
        // memo, since A still has to receive its own result.
        if (onStack.contains(key))
            return nullptr;
        const BatteryMethodRecord *record = recordAt(key);
        if (!record) {
            memo.insert(key, nullptr);
            return nullptr;
        }
        onStack.insert(key);
        const OrderedTextSet targets = notifiedBatteries(record->text, notify);
        QList<AslFieldUnit> fields;
        for (const AslFieldUnit &field : wideFieldsOf(*record)) {
            if (field.blockKind != u"IndexField"_s) {
                fields.append(field);
                continue;
            }
            // Read through its index and data fields: the method needs no conversion for it.
            const QString fieldKey = Normalizer::pathKey(field.path());
            // Checked across all methods, so a field that several of them read is listed once in
            // the table.
            if (!indexedKeys.contains(fieldKey)) {
                indexedKeys.insert(fieldKey);
                indexedFields.append(field);
            }
        }
        QList<AslMutexDecl> mutexs;
        for (const QString &identifier : _extractUsedVariables(record->text)) {
            const auto mutex = mutexByName.constFind(identifier);
            if (mutex != mutexByName.cend())
                mutexs.append(*mutex);
        }
        QStringList references = _extractInvokedMethodReferences(record->text).values();
        // The children follow the sorted references, which gives the walk a fixed order.
        std::sort(references.begin(), references.end());
        QList<BatteryDependencyNodePtr> children;
        QSet<QString> childKeys;
        for (const QString &reference : std::as_const(references)) {
            const QString child = calleeKey(key, reference);
            // Different spellings can lead to one method: GBST and ^GBST may both resolve to the
            // same key, which then becomes a single child.
            if (child.isEmpty() || childKeys.contains(child))
                continue;
            childKeys.insert(child);
            if (BatteryDependencyNodePtr node = buildNode(child))
                children.append(node);
        }
        onStack.remove(key);
        // The children are decided before the method itself, so whole branches without a wide
        // field disappear from the bottom up. If _BST has none but calls GBST, which reads the
        // 16-bit B1FC, GBST is kept for its field and _BST as the link to it. The walk later
        // patches GBST only.
        if (!multi && fields.isEmpty() && children.isEmpty()) {
            memo.insert(key, nullptr);
            return nullptr;
        }
        auto node = std::make_shared<BatteryDependencyNode>();
        // Holds the node under a type that can still be changed, as _batteryPackageSizes has to
        // write into it after the trees are complete.
        built.insert(key, node);
        node->name = record->name.toUpper();
        node->text = record->text;
        node->type = u"MethodObj"_s;
        node->argCount = record->argCount;
        node->flags = record->flags.isEmpty() ? u"NotSerialized"_s : record->flags;
        node->syncLevel = record->syncLevel;
        node->line = record->line;
        node->scope = record->scope;
        node->path = record->path.isEmpty() ? record->scope : record->path;
        node->tableName = record->tableName;
        const BatteryMethodSemantics flags = semantics.value(key);
        node->batteryBif = flags.batteryBif;
        node->batteryBix = flags.batteryBix;
        node->batteryBst = flags.batteryBst;
        node->fields = fields;
        node->mutexs = mutexs;
        node->notifyTargets = targets.values();
        std::sort(node->notifyTargets.begin(), node->notifyTargets.end());
        node->methods = children;
        memo.insert(key, node);
        return node;
    };
    QList<BatteryDependencyNodePtr> rootNodes;
    for (const QString &root : roots) {
        if (BatteryDependencyNodePtr node = buildNode(root))
            rootNodes.append(node);
    }
    // Needs all trees to be built, because a method's callers may lie below another root, and must
    // come before the walk, which copies nodes into methodsToPatch. Sizes filled in later would be
    // missing from those copies.
    _batteryPackageSizes(batteries, ecDevices, built, calleeKey);

    // The walk: every node identity once; what it needs joins the table.
    BatteryDependencyTable table;
    QSet<QString> visited;
    QSet<QString> wideKeys;
    OrderedMap<OrderedTextSet> sameNameScopes;
    // Nodes are passed on without a null test: buildNode adds only real nodes to the children, and
    // the root list is filtered in the same way.
    std::function<void(const BatteryDependencyNodePtr &)> walk = [&](const BatteryDependencyNodePtr &node) {
        const QString name = node->name.toUpper();
        const QString identity = _methodFullPath(node->scope, name);
        if (visited.contains(identity))
            return;
        visited.insert(identity);
        for (const AslMutexDecl &mutex : node->mutexs) {
            if (!mutex.name.isEmpty())
                table.usedMutexNames.insert(mutex.name.toUpper());
        }
        for (const AslFieldUnit &field : node->fields) {
            if (!field.name.isEmpty())
                table.wideFieldsByName.insertNew(field.name.toUpper(), field);
            // The list keeps one field per path, the map above one per name. Two controllers that
            // each have a wide B1FC give two entries in wideFields, but only the first is found by
            // name.
            if (!wideKeys.contains(Normalizer::pathKey(field.path()))) {
                wideKeys.insert(Normalizer::pathKey(field.path()));
                table.wideFields.append(field);
            }
        }
        if (!node->fields.isEmpty() || (multi && !node->notifyTargets.isEmpty())) {
            // Methods are patched by name, whatever their scope. The first one met supplies the
            // method data, and others of the same name join its origins, once per path, so that
            // none of the places is lost.
            if (BatteryPatchMethod *method = table.methodsToPatch.find(name)) {
                const QString key = Normalizer::pathKey(_methodFullPath(node->scope, name));
                const bool known = std::any_of(
                    method->origins.cbegin(), method->origins.cend(),
                    [&key](const BatteryDependencyNodePtr &origin) {
                        return Normalizer::pathKey(_methodFullPath(origin->scope, origin->name)) == key;
                    });
                if (!known)
                    method->origins.append(node);
                if (method->scope != node->scope) {
                    // Seeded with the scope of the first method, as nothing was recorded for it
                    // while it was the only one of its name.
                    if (!sameNameScopes.contains(name))
                        sameNameScopes.insert(name, OrderedTextSet{method->scope});
                    sameNameScopes.find(name)->insert(node->scope);
                }
            } else {
                BatteryPatchMethod patched;
                // Copies the node part of the new patch method as it is now; later changes to the
                // node would not reach this copy.
                static_cast<BatteryDependencyNode &>(patched) = *node;
                patched.origins = {node};
                table.methodsToPatch.insert(name, patched);
            }
        }
        // The walk goes on below a method that is not patched itself, since it may have been kept
        // only for what it calls.
        for (const BatteryDependencyNodePtr &child : node->methods)
            walk(child);
    };
    for (const BatteryDependencyNodePtr &node : std::as_const(rootNodes))
        walk(node);

    // Reporting only: the scopes were collected during the walk so that each name is logged once
    // with all its places.
    for (qsizetype i = 0; i < sameNameScopes.size(); ++i) {
        QStringList scopes = sameNameScopes.valueAt(i).values();
        std::sort(scopes.begin(), scopes.end());
        Log::debug(u"=> 检测到同名方法 "_s + sameNameScopes.keyAt(i) + u" 位于多个作用域: "_s +
                   scopes.join(u", "_s) + u"；将共享同一 Rename 补丁，并分别生成包装器。"_s);
    }

    table.entries = _flattenBatteryDependencyTable(rootNodes);
    table.rootNodes = rootNodes;
    table.indexedFields = indexedFields;
    return table;
}

// Merges the nodes into one entry per method name, across scopes. Text, argument count, flags and
// line come from the first node of a name, while battery flags, fields, mutexes and notify targets
// are united over all of them. The list is therefore a summary by name and cannot tell two methods
// of the same name apart.
QList<BatteryDependencyEntry>
SSDT::_flattenBatteryDependencyTable(const QList<BatteryDependencyNodePtr> &rootNodes)
{
    OrderedMap<BatteryDependencyEntry> entries;
    QHash<QString, QSet<QString>> scopes;
    QHash<QString, QSet<QString>> callees;
    // Nodes are shared along the call graph: each is merged once, however many callers reach it.
    QSet<const BatteryDependencyNode *> seen;
    std::function<void(const BatteryDependencyNodePtr &)> visit = [&](const BatteryDependencyNodePtr &node) {
        if (!node || seen.contains(node.get()))
            return;
        // Marked before the children are visited and compared by address, which suffices because
        // buildNode creates one node per key.
        seen.insert(node.get());
        const QString name = node->name.toUpper();
        if (name.isEmpty())
            return;
        if (!node->scope.isEmpty())
            scopes[name].insert(node->scope);
        BatteryDependencyEntry *entry = entries.find(name);
        if (!entry) {
            BatteryDependencyEntry created;
            created.name = name;
            created.text = node->text;
            created.type = node->type.isEmpty() ? u"MethodObj"_s : node->type;
            created.argCount = node->argCount;
            created.flags = node->flags.isEmpty() ? u"NotSerialized"_s : node->flags;
            created.line = node->line;
            created.scope = node->scope;
            created.path = node->path.isEmpty() ? node->scope : node->path;
            // The entry has to be in the map before the merging below, which then works the same
            // way for a new entry and for one that already existed.
            entry = &entries.insert(name, created);
        }
        entry->batteryBif = entry->batteryBif || node->batteryBif;
        entry->batteryBix = entry->batteryBix || node->batteryBix;
        entry->batteryBst = entry->batteryBst || node->batteryBst;
        entry->fields = mergeFieldList(entry->fields, node->fields);
        entry->mutexs = mergeFieldList(entry->mutexs, node->mutexs);
        entry->notifyTargets = mergeStringList(entry->notifyTargets, node->notifyTargets);
        // From here on "entry" is not used any more. The recursive visit inserts further entries,
        // and a pointer into the map should not be relied on across that.
        for (const BatteryDependencyNodePtr &child : node->methods) {
            const QString childName = child ? child->name.toUpper() : QString();
            if (childName.isEmpty())
                continue;
            callees[name].insert(childName);
            visit(child);
        }
    };
    for (const BatteryDependencyNodePtr &node : rootNodes)
        visit(node);

    QList<BatteryDependencyEntry> result;
    for (BatteryDependencyEntry entry : entries.values()) {
        entry.scopes = sorted(scopes.value(entry.name));
        // The first node of the name had no scope, but a later one did. The first in sorted order
        // is taken, so the choice does not depend on the order of the visit.
        if (entry.scope.isEmpty() && !entry.scopes.isEmpty()) {
            entry.scope = entry.scopes.constFirst();
            entry.path = entry.scope;
        }
        entry.methods = sorted(callees.value(entry.name));
        result.append(entry);
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const BatteryDependencyEntry &a, const BatteryDependencyEntry &b) { return a.name < b.name; });
    return result;
}

void SSDT::_logBatteryDependencyTable(const QList<BatteryDependencyEntry> &entries)
{
    if (entries.isEmpty()) {
        Log::debug(u"=> 电池依赖表T为空"_s);
        return;
    }
    // A sorted copy, so the log reads by name whatever order the caller's list has.
    QList<BatteryDependencyEntry> rows = entries;
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const BatteryDependencyEntry &a, const BatteryDependencyEntry &b) { return a.name < b.name; });
    const auto wide = std::count_if(rows.cbegin(), rows.cend(), [](const BatteryDependencyEntry &entry) {
        return !entry.fields.isEmpty();
    });
    const auto notifying = std::count_if(rows.cbegin(), rows.cend(), [](const BatteryDependencyEntry &entry) {
        return !entry.notifyTargets.isEmpty();
    });
    Log::debug(u"=> 依赖表T统计: methods="_s + QString::number(rows.size()) + u", wideMethods="_s +
               QString::number(wide) + u", notifyMethods="_s + QString::number(notifying));
    Log::debug(u"=> 依赖表T列表:"_s);

    // The warning after the loop spells out the number 250, so both must be changed together. The
    // counts logged above cover all rows, including those cut off here.
    constexpr qsizetype maxLines = 250;
    const auto names = [](const auto &items) {
        QSet<QString> set;
        for (const auto &item : items) {
            if (!item.name.isEmpty())
                set.insert(item.name);
        }
        return sorted(set);
    };
    // Builds one line per method and leaves out the parts that are empty, for example "GBST
    // @\_SB.PCI0.EC0 (Wide=B1FC+B1RC, Mutex=ECMX, Deps=ECRD)". Several scopes are joined with "|",
    // other names with "+".
    for (qsizetype i = 0; i < std::min(rows.size(), maxLines); ++i) {
        const BatteryDependencyEntry &entry = rows.at(i);
        QString line = u"  "_s + entry.name.toUpper();
        QStringList scopes = entry.scopes;
        scopes.removeAll(QString());
        if (!scopes.isEmpty())
            line += u" @"_s + scopes.join(u'|');
        QStringList details;
        if (!entry.fields.isEmpty()) {
            QStringList fieldNames;
            for (const AslFieldUnit &field : entry.fields) {
                if (!field.name.isEmpty())
                    fieldNames.append(field.name);
            }
            std::sort(fieldNames.begin(), fieldNames.end());
            details.append(u"Wide="_s + fieldNames.join(u'+'));
        }
        if (!entry.notifyTargets.isEmpty())
            details.append(u"Notify="_s + entry.notifyTargets.join(u'+'));
        if (const QStringList mutexNames = names(entry.mutexs); !mutexNames.isEmpty())
            details.append(u"Mutex="_s + mutexNames.join(u'+'));
        if (!entry.methods.isEmpty()) {
            QSet<QString> callees;
            for (const QString &method : entry.methods) {
                if (!method.isEmpty())
                    callees.insert(method.toUpper());
            }
            details.append(u"Deps="_s + sorted(callees).join(u'+'));
        }
        if (!details.isEmpty())
            line += u" ("_s + details.join(u", "_s) + u")"_s;
        Log::debug(line);
        // Hands control to the user interface after each 20 lines, so that a long table does not
        // block it.
        if ((i + 1) % 20 == 0)
            Log::yieldToUi();
    }
    if (rows.size() > maxLines)
        Log::warning(u"=> 依赖表T输出过长,已截断 (maxLines=250)"_s);
    Log::yieldToUi();
}

// Lists the names the given texts use, each with its spelling and whether it is called like a
// method or used as a variable. The key is the upper-case name, so one name yields one symbol over
// all texts.
QList<BatteryUsedSymbol> SSDT::_extractUsedSymbols(const QStringList &texts)
{
    static const QRegularExpression methodHeader(uR"(^\s*Method\s*\([^\)]*\))"_s,
                                                 QRegularExpression::MultilineOption);
    static const QRegularExpression pathReference(uR"((\\[A-Za-z0-9_.]+|\^{1,}[A-Za-z0-9_.]+))"_s);
    // Takes names of three or four characters. The character in front is consumed by the match but
    // the one behind is only looked at, so in ABC0,ABC1 the comma is still there to introduce the
    // second name. The name itself is capture 2.
    static const QRegularExpression bareName(
        uR"((^|[^A-Za-z0-9_])([A-Za-z_][A-Za-z0-9_]{2,3})(?=[^A-Za-z0-9_]|$))"_s);
    static const QRegularExpression methodLocal(uR"(^(?:ARG[0-7]|LOCAL[0-7])\z)"_s);

    OrderedMap<BatteryUsedSymbol> symbols;
    // Expects the name in upper case, as the stop words and the pattern for arguments and locals
    // are written that way.
    const auto skipped = [](const QString &name) {
        return name.isEmpty() || symbolStopWords().contains(name) ||
               BatteryRegex::contains(methodLocal, name);
    };
    // A name counts as a method when the next character that is not a space is an opening
    // parenthesis, otherwise as a variable, also at the end of the text.
    const auto typeAfter = [](const QString &text, qsizetype end) {
        while (end < text.size() && text.at(end).isSpace())
            ++end;
        return end < text.size() && text.at(end) == u'(' ? u"method"_s : u"variable"_s;
    };
    for (const QString &text : texts) {
        // Strings and comments out (string-aware: a "//" in a string is no comment), then the
        // method headers.
        QString cleaned = BatteryListing::codeView(BatteryListing::normalizedText(text));
        const QList<QRegularExpressionMatch> headers = BatteryRegex::matches(methodHeader, cleaned);
        // Removed from the last header to the first, so the positions of the earlier ones stay
        // right. Without this step the method's own name would be listed among the symbols it
        // uses.
        for (auto it = headers.crbegin(); it != headers.crend(); ++it)
            cleaned.remove(it->capturedStart(0), it->capturedLength(0));
        // Paths come first because the pass over bare names skips what is already known.
        // \_SB.PCI0.EC0.B1FC thus keeps its full path, where the second pass would have stored
        // only B1FC.
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(pathReference, cleaned)) {
            const QString name = nameAfterLastDot(match.captured(1)).toUpper();
            if (skipped(name))
                continue;
            symbols.insert(name, {name, match.captured(1), typeAfter(cleaned, match.capturedEnd(1))});
        }
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(bareName, cleaned)) {
            const QString name = match.captured(2).toUpper();
            if (skipped(name) || symbols.contains(name))
                continue;
            symbols.insert(name, {name, match.captured(2), typeAfter(cleaned, match.capturedEnd(2))});
        }
    }
    return symbols.values();
}

// Fills packageSizes of the nodes: the element count of each package a method indexes by name and
// of those its callers pass as arguments. A size that cannot be established is left out, so a
// missing entry means unknown. The calls are resolved with the table build's own calleeKey, whose
// keys match those of "nodes".
void SSDT::_batteryPackageSizes(
    const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
    const QHash<QString, std::shared_ptr<BatteryDependencyNode>> &nodes,
    const std::function<QString(const QString &callerKey, const QString &reference)> &calleeKey)
{
    // Only a literal count is read: Package (0x0D) gives 13. A package with a computed count, or
    // with none, does not match and stays unknown.
    static const QRegularExpression count(uR"(\bPackage\s*\(\s*(0x[0-9A-Fa-f]+|\d+)\s*\))"_s, caseless);
    static const QRegularExpression indexed(
        uR"((?<![A-Za-z0-9_])((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)\s*\[)"_s);
    static const QRegularExpression indexCall(
        uR"(\bIndex\s*\(\s*((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)\s*,)"_s,
        caseless);
    static const QRegularExpression call(
        uR"((?<![A-Za-z0-9_])((?:[\\^]+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)\s*\()"_s);
    static const QRegularExpression argument(uR"(^Arg([0-6])\z)"_s, caseless);

    // The packages the batteries and controllers declare, by path key.
    QHash<QString, int> declared;
    const auto addNames = [&declared](const QString &owner, const QList<AslNameDecl> &names) {
        for (const AslNameDecl &name : names) {
            const QRegularExpressionMatch match = BatteryRegex::match(count, name.text);
            if (name.type != u"PkgObj"_s || !match.hasMatch())
                continue;
            const std::optional<qint64> size = _tryParseAcpiIntegerLiteral(match.captured(1));
            // Keyed by the name's own scope, or by the device's path when the scope is empty. A
            // later declaration of the same key replaces the earlier one, and controllers come
            // after batteries.
            if (size && *size > 0)
                declared.insert(
                    Normalizer::pathKey((name.scope.isEmpty() ? owner : name.scope) + u'.' + name.name),
                    int(*size));
        }
    };
    for (const BatteryDevice &battery : batteries)
        addNames(battery.path, battery.names);
    for (const EcDevice &ec : ecDevices)
        addNames(ec.path, ec.names);
    QSet<QString> declaredKeys;
    for (auto it = declared.cbegin(); it != declared.cend(); ++it)
        declaredKeys.insert(it.key());
    const auto methodPath = [](const BatteryDependencyNode &node) {
        return node.scope.isEmpty() ? node.name : node.scope + u'.' + node.name;
    };
    // Looks the reference up from the method's own path among the declared packages only. Any
    // other argument text, such as a number or an expression, is expected to resolve to nothing
    // and gives 0.
    const auto namedSize = [&](const BatteryDependencyNode &node, const QString &reference) {
        const QString key = BatteryNamespaceResolver::resolvedKey(reference, methodPath(node), declaredKeys);
        return key.isEmpty() ? 0 : declared.value(key);
    };

    // Who calls whom among the retained methods.
    QHash<QString, QList<const BatteryDependencyNode *>> callers;
    QHash<const BatteryDependencyNode *, QString> keys;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        keys.insert(it.value().get(), it.key());
        // Turns the tree around, from callee to callers. Only kept methods appear in it, so a call
        // from a method that was dropped has no influence on the sizes.
        for (const BatteryDependencyNodePtr &child : it.value()->methods)
            callers[_methodFullPath(child->scope, child->name)].append(it.value().get());
    }

    // What a method's callers pass as argument i: the count when every call passes a package of
    // that count (a caller's own argument as its callers pass it), 0 when unknown or mixed.
    QHash<QString, QHash<int, int>> passed;
    QSet<QString> onStack;
    std::function<QHash<int, int>(const QString &)> argumentSizes = [&](const QString &key) {
        if (const auto known = passed.constFind(key); known != passed.cend())
            return *known;
        // The methods call each other in a circle. An empty map makes each argument read as 0, so
        // a size handed around the circle counts as unknown and the recursion ends.
        if (onStack.contains(key))
            return QHash<int, int>();
        onStack.insert(key);
        QHash<int, int> sizes;
        bool first = true;
        for (const BatteryDependencyNode *caller : callers.value(key)) {
            // Strings and comments are taken out first, since a comma or bracket inside a string
            // would upset the splitting of arguments below.
            const QString code = BatteryListing::codeView(caller->text);
            for (const QRegularExpressionMatch &match : BatteryRegex::matches(call, code)) {
                if (calleeKey(keys.value(caller), match.captured(1).toUpper()) != key)
                    continue;
                // The match ends with the opening parenthesis, so this is its position. The scan
                // starts on it, which raises the depth to 1 for the arguments themselves.
                const qsizetype open = match.capturedEnd(0) - 1;
                QStringList arguments;
                int depth = 0;
                qsizetype start = open + 1;
                for (qsizetype i = open; i < code.size(); ++i) {
                    const QChar c = code.at(i);
                    if (c == u'(' || c == u'[' || c == u'{') {
                        ++depth;
                    } else if (c == u')' || c == u']' || c == u'}') {
                        if (--depth == 0) {
                            arguments << code.mid(start, i - start).trimmed();
                            break;
                        }
                    } else if (c == u',' && depth == 1) {
                        // A comma separates arguments only at depth 1. GBIF (Arg0, PAK0, Add (One,
                        // 0x02)) gives Arg0, PAK0 and Add (One, 0x02), because the last comma lies
                        // at depth 2. Empty parentheses give one empty argument.
                        arguments << code.mid(start, i - start).trimmed();
                        start = i + 1;
                    }
                }
                QHash<int, int> site;
                for (qsizetype a = 0; a < arguments.size(); ++a) {
                    const QRegularExpressionMatch own = BatteryRegex::match(argument, arguments.at(a));
                    // An argument passed on unchanged takes the size that the caller itself
                    // receives. If _BIF calls GBIF (PAK0) with PAK0 as Package (0x0D), Arg0 of
                    // GBIF is 13; if GBIF then calls XBIF (Arg0), Arg0 of XBIF is 13 as well.
                    const int size = own.hasMatch()
                                         ? argumentSizes(keys.value(caller)).value(own.captured(1).toInt())
                                         : namedSize(*caller, arguments.at(a));
                    site.insert(int(a), size);
                }
                if (first) {
                    sizes = site;
                    first = false;
                    continue;
                }
                // The first call sets the sizes and each further call can only confirm them or
                // reset them to 0. After calls with 13 and 20 elements the size is 0, and a third
                // call with 13 leaves it there. An argument a call does not have reads as 0.
                for (auto it = sizes.begin(); it != sizes.end(); ++it) {
                    if (site.value(it.key()) != it.value())
                        it.value() = 0;
                }
            }
        }
        onStack.remove(key);
        passed.insert(key, sizes);
        return sizes;
    };

    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        // The reference leads to the same node the trees share, so what is written here is seen by
        // the walk and by each caller's list of children.
        BatteryDependencyNode &node = *it.value();
        const QHash<int, int> sizes = argumentSizes(it.key());
        for (auto size = sizes.cbegin(); size != sizes.cend(); ++size) {
            if (size.value() > 0)
                node.packageSizes.insert(u"ARG"_s + QString::number(size.key()), size.value());
        }
        const QString code = BatteryListing::codeView(node.text);
        for (const QRegularExpression *pattern : {&indexed, &indexCall}) {
            for (const QRegularExpressionMatch &match : BatteryRegex::matches(*pattern, code)) {
                const QString reference = match.captured(1);
                // Arguments were settled above from the callers, and a name lookup could say
                // nothing about them.
                if (BatteryRegex::contains(argument, reference))
                    continue;
                // Stored under the reference as the method writes it, in upper case and with its
                // path, so a reader has to look it up by that same spelling.
                if (const int size = namedSize(node, reference); size > 0)
                    node.packageSizes.insert(reference.toUpper(), size);
            }
        }
    }
}
