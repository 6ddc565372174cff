/*
 * Gives battery methods new names through byte patches on the loaded ACPI tables, then writes ASL
 * methods that take over the old names. The rename step runs first: it picks a free name per
 * method, counts the patch bytes in the tables and returns a map from old to new name. The wrapper
 * step needs that map, and converts each origin's body, resolves the names in it and adds a call
 * to the renamed method. While building wrappers it also fills the shared External lines and the
 * notes already reported. A patch that would match the wrong bytes, or a body that cannot be
 * converted or resolved, throws instead of giving partial output.
 */
#include "generators/SSDT.h"

#include "acpi/AcpiError.h"
#include "battery/BatteryBodyTransformer.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNamespaceResolver.h"
#include "battery/BatteryRegex.h"
#include "core/Log.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using Normalizer = BatteryExternalNormalizer;

// The battery methods' renames and the wrappers that take their place: the firmware body keeps
// running under the new name off macOS, the converted body runs on macOS.

namespace {

// The name segment as AML stores it: trimmed, upper-cased, cut or padded with "_" to four.
QString fourCharacterForm(const QString &name)
{
    QString form = name.trimmed().toUpper();
    if (form.size() > 4)
        form.truncate(4);
    while (form.size() < 4)
        form.append(u'_');
    return form;
}

// Replacement first letters in order of preference. X comes first, so a name without a conflict
// gets the same result as the unchecked fallback in _renamedMethodName.
const QString letterSequence = u"XYZWVUTSRQPONMLKJIHGFEDCBA"_s;

// The AML MethodFlags byte: argument count in bits 0-2, serialised in bit 3, sync level above.
QString methodFlagsByte(const BatteryDependencyNode &method)
{
    // Example: two arguments, Serialized, sync level 1 gives 0x02 | 0x08 | 0x10 = 0x1A, returned
    // as "1A". The masks keep an oversized count or level from spilling into the neighbouring
    // bits.
    int flags = method.argCount & 0x07;
    if (method.flags == u"Serialized"_s)
        flags |= 0x08;
    flags |= (method.syncLevel & 0x0F) << 4;
    // The result is joined to hex text, so it must be exactly two digits: a method with no
    // arguments and no flags gives "00", not "0".
    return QString::number(flags, 16).toUpper().rightJustified(2, u'0');
}

QString nameAfterLastDot(const QString &key)
{
    // Without a dot lastIndexOf returns -1, so mid(0) hands back the whole key.
    return key.mid(key.lastIndexOf(u'.') + 1);
}

QString parentKey(const QString &key)
{
    // A key without a dot has an empty parent, which puts such objects together under the empty
    // key in the children index.
    const qsizetype dot = key.lastIndexOf(u'.');
    return dot < 0 ? QString() : key.left(dot);
}

} // namespace

QList<BatteryDependencyNode> SSDT::_relatedMethodOrigins(const BatteryPatchMethod &method)
{
    // The result is never empty: null origins are skipped, and a method with none left stands in
    // as its own origin. Callers can therefore treat the first entry as the main declaration.
    QList<BatteryDependencyNode> origins;
    for (const BatteryDependencyNodePtr &origin : method.origins) {
        if (origin)
            origins.append(*origin);
    }
    if (origins.isEmpty())
        origins.append(static_cast<const BatteryDependencyNode &>(method));
    return origins;
}

QString SSDT::_renamedMethodName(const QString &name, const std::optional<QSet<QString>> &usedNames)
{
    // Only the first letter changes: _BST becomes XBST, or YBST when XBST is in the used set.
    // Without a set the X form is returned unchecked, which the caller uses to notice that a
    // conflict moved the name.
    const QString form = fourCharacterForm(name);
    const QString tail = form.mid(1);
    if (usedNames) {
        for (const QChar letter : letterSequence) {
            const QString candidate = letter + tail;
            // A name that already starts with the letter must not be renamed to itself: XBST skips
            // X and tries YBST.
            if (candidate != form && !usedNames->contains(candidate))
                return candidate;
        }
    }
    return u'X' + tail;
}

std::pair<QList<PatchSpec>, OrderedMap<QString>>
SSDT::_generateRenamePatches(const OrderedMap<BatteryPatchMethod> &methodsToPatch, const QString &tableName)
{
    QStringList names = methodsToPatch.keys();
    // The order decides who gets the preferred letter. Names starting with an underscore go first,
    // so with _BST and ABST, which share a tail, _BST takes XBST and ABST gets YBST. Sorting also
    // makes the outcome independent of the map's insertion order.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const bool underscoreA = a.startsWith(u'_');
        const bool underscoreB = b.startsWith(u'_');
        if (underscoreA != underscoreB)
            return underscoreA;
        return a.toUpper() < b.toUpper();
    });

    // Children of each scope in the namespace index, by the scope's path key.
    QHash<QString, QSet<QString>> children;
    // Names are stored in their four-character form because the candidates they are compared with
    // have that form too.
    for (const BatteryNamespaceObject &object : std::as_const(_batteryNamespaceObjects)) {
        const QString key = Normalizer::pathKey(object.path);
        if (!key.isEmpty())
            children[parentKey(key)].insert(fourCharacterForm(nameAfterLastDot(key)));
    }

    QList<PatchSpec> patches;
    OrderedMap<QString> renames;
    QSet<QString> chosenNames;
    for (const QString &name : std::as_const(names)) {
        // The names are this map's own keys, so the lookup cannot fail.
        const BatteryPatchMethod &method = *methodsToPatch.find(name);
        const QList<BatteryDependencyNode> origins = _relatedMethodOrigins(method);
        // Starting from the names already chosen keeps two methods with the same tail apart even
        // when they live in different scopes. One new name serves all origins of a method, so it
        // must also be free in each origin's scope.
        QSet<QString> used = chosenNames;
        for (const BatteryDependencyNode &origin : origins)
            used.unite(children.value(Normalizer::pathKey(origin.scope)));
        const QString fallback = _renamedMethodName(name);
        const QString chosen = _renamedMethodName(name, used);
        if (fallback != chosen)
            Log::warning(u"=> 检测到重命名冲突: "_s + name + u" -> "_s + fallback +
                         u" 已占用, 自动调整为 "_s + chosen);
        chosenNames.insert(chosen);

        // One patch per Find and declaring table when its bytes occur there once per origin and in
        // no other table (the boot loaders may apply it to every table); otherwise one per origin,
        // widened from its declaration until it occurs once in all tables.
        struct Group {
            PatchSpec patch;
            QList<BatteryDependencyNode> origins;
        };
        QList<Group> groups;
        QHash<QString, QHash<QString, qsizetype>> expected; // Find -> table -> origins there
        // First pass: count the expected matches and group the origins. No patch is accepted yet,
        // because a count is complete only after the last origin has been seen.
        for (const BatteryDependencyNode &origin : origins) {
            const QString flags = methodFlagsByte(origin);
            const AcpiTableRecordPtr table = dsdt->tables.value(origin.tableName);
            if (!table)
                throw BatteryPatchStop(u"=> 无法确定方法 "_s + origin.scope + u'.' + name +
                                       u" 所在的表，不生成重命名补丁,已终止操作!"_s);
            // The flags byte follows the name in a method declaration, so including it rules out
            // many plain references. For _BST without arguments or flags the bytes are 5F 42 53 54
            // 00.
            const QString find = nameHex(fourCharacterForm(name)) + flags;
            QHash<QString, qsizetype> &counts = expected[find];
            // Counted before the group lookup, so an origin that joins an existing group still
            // raises the total. Two identical _BST declarations in one table give one patch with
            // two expected matches.
            counts[table->assembledName] += 1;
            const auto known = std::find_if(groups.begin(), groups.end(), [&](const Group &group) {
                return group.patch.find == find && group.patch.table == table;
            });
            if (known != groups.end()) {
                known->origins.append(origin);
                continue;
            }
            PatchSpec patch;
            patch.comment = u"Method ("_s + name + u","_s + QString::number(origin.argCount) + u","_s +
                            (origin.flags == u"Serialized"_s ? u"S"_s : u"N"_s) + u") to "_s + chosen +
                            u" rename - requires "_s + tableName + u".aml"_s;
            patch.find = find;
            // The replacement has the same length as the Find and repeats its flags byte, so no
            // AML package length or offset changes.
            patch.replace = nameHex(fourCharacterForm(chosen)) + flags;
            patch.table = table;
            groups.append({patch, {origin}});
        }
        // Second pass: the expected counts are keyed by Find alone, so matches belonging to a
        // group in another table are accounted for here as well.
        for (const Group &group : std::as_const(groups)) {
            const QString label = u"Method ("_s + name + u") to "_s + chosen;
            if (_batteryPatchMatchProblem(group.patch.find, expected.value(group.patch.find)).isEmpty()) {
                patches.append(group.patch);
                continue;
            }
            for (const BatteryDependencyNode &origin : group.origins) {
                PatchSpec widened;
                // The patches accepted so far are passed along to the widening. Its AcpiError is
                // turned into a BatteryPatchStop that also says why the short Find was rejected.
                try {
                    widened =
                        uniqueRename(group.patch.comment, fourCharacterForm(name), fourCharacterForm(chosen),
                                     origin.line, group.patch.table, tableName + u".aml"_s, patches);
                } catch (const AcpiError &) {
                    throw BatteryPatchStop(
                        u"=> "_s + label + u": "_s +
                        _batteryPatchMatchProblem(group.patch.find, expected.value(group.patch.find)) +
                        u"，且无法从 "_s + origin.scope + u'.' + name +
                        u" 的声明扩展出唯一的 Find；为免改错字节，已终止操作!"_s);
                }
                widened.table = group.patch.table;
                // Expects one match in the declaring table and none elsewhere. It sits outside the
                // try block, so its own stop message reaches the caller unchanged.
                _checkBatteryPatchMatches(widened.find, label, {{group.patch.table->assembledName, 1}});
                patches.append(widened);
            }
        }
        renames.insert(name, chosen);
    }
    return {patches, renames};
}

QString SSDT::_batteryPatchMatchProblem(const QString &findHex,
                                        const QHash<QString, qsizetype> &expected) const
{
    // Returns an empty string when the counts agree, otherwise a message about the first table
    // that differs.
    const QByteArray find = PatchEntries::hexBytes(findHex, u"Find "_s + findHex);
    for (const AcpiTableRecordPtr &loaded : dsdt->tables) {
        if (!loaded || !_isDefinitionTable(loaded))
            continue;
        const qsizetype found = loaded->raw.count(find);
        // A table missing from the expected map yields 0, so a stray match in an unrelated table
        // is a problem too, just as a missing match in the declaring one is.
        const qsizetype wanted = expected.value(loaded->assembledName);
        if (found != wanted)
            return u"Find "_s + findHex + u" 在 "_s + loaded->assembledName + u" 中出现 "_s +
                   QString::number(found) + u" 次，应为 "_s + QString::number(wanted) + u" 次"_s;
    }
    return {};
}

void SSDT::_checkBatteryPatchMatches(const QString &findHex, const QString &label,
                                     const QHash<QString, qsizetype> &expected) const
{
    // The throwing form of _batteryPatchMatchProblem, for patches that have no further fallback.
    const QString problem = _batteryPatchMatchProblem(findHex, expected);
    if (!problem.isEmpty())
        throw BatteryPatchStop(u"=> 补丁 "_s + label + u" 的 "_s + problem +
                               u"；为免改错字节，已终止操作!"_s);
}

QString SSDT::_wrapperKey(const BatteryDependencyNode &origin, bool first)
{
    // The first origin is keyed by its bare name, such as _BST, and later ones by scope and name,
    // so that several origins of one method do not overwrite each other in the wrapper map.
    if (first)
        return origin.name.trimmed().toUpper();
    return (origin.scope.trimmed() + u'.' + origin.name.trimmed()).toUpper();
}

OrderedMap<QString> SSDT::_generateMethodWrappers(const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                                  const OrderedMap<QString> &renames,
                                                  const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                                  const QList<AslFieldUnit> &wideFields)
{
    OrderedMap<QString> wrappers;
    for (qsizetype i = 0; i < methodsToPatch.size(); ++i) {
        const QString &name = methodsToPatch.keyAt(i);
        const QString *newName = renames.find(name);
        // A method without an entry in the rename map still owns its name, so it gets no wrapper.
        if (!newName)
            continue;
        const QList<BatteryDependencyNode> origins = _relatedMethodOrigins(methodsToPatch.valueAt(i));
        for (qsizetype o = 0; o < origins.size(); ++o)
            wrappers.insert(_wrapperKey(origins.at(o), o == 0),
                            _buildBatteryMethodWrapper(origins.at(o), *newName, renamedMethods, wideFields));
    }
    return wrappers;
}

QString SSDT::_buildBatteryMethodWrapper(const BatteryDependencyNode &origin, const QString &newName,
                                         const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                         const QList<AslFieldUnit> &wideFields,
                                         const std::function<QString(const QString &)> &bodyTransformer,
                                         const QString &elseCallTarget, const QString &wrapperScope)
{
    const QString name = origin.name;
    const QString &text = origin.text;
    // The first opening and last closing brace enclose the whole body, nested blocks included.
    const qsizetype open = text.indexOf(u'{');
    const qsizetype close = text.lastIndexOf(u'}');
    QString body;
    if (open < 0 || open >= close) {
        // With no usable body there is nothing to convert, so the macOS branch just returns the
        // renamed method's result. No calling scope is passed, which makes _buildMethodCall write
        // the full path.
        const BatteryPatchMethod *renamed = renamedMethods.find(newName);
        body = u"Return ("_s +
               _buildMethodCall(newName,
                                renamed ? static_cast<const BatteryDependencyNode &>(*renamed) : origin) +
               u")"_s;
    } else {
        // The listing's own indentation and the blank lines its hex dump leaves go; the lines
        // keep their relative indentation.
        QStringList lines = _dedentBlock(text.mid(open + 1, close - open - 1)).split(u'\n');
        lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
        body = lines.join(u'\n');
    }

    const QString scope = origin.scope;
    const QString methodPath = scope.isEmpty() ? name : scope + u'.' + name;
    // Conversion comes before name resolution, because resolution has to see the body as it will
    // be written, including the helper calls.
    const BatteryBodyTransformResult converted = BatteryBodyTransformer::transform(
        body, wideFields, name.toUpper(), origin.semantics(),
        {methodPath, BatteryNameSearch(_batteryNamespaceObjects), origin.packageSizes}, _batteryHelperNames);
    if (!converted.ok)
        throw BatteryTransformError(name + u" 电池字段转换失败："_s + converted.error);
    for (const QString &note : converted.notes)
        Log::debug(note);
    body = converted.body;
    // The optional hook also runs before resolution, so names it brings in are resolved like the
    // rest.
    if (bodyTransformer)
        body = bodyTransformer(body);

    // These names are kept out of resolution. toInteger is entered bare, while the scoped helpers
    // and BATC are entered as paths below the method's scope.
    QSet<QString> excluded{_batteryHelperNames.toInteger};
    const QStringList helpers = _batteryHelperNames.scoped();
    for (const QString &helper : helpers + QStringList{u"BATC"_s})
        excluded.insert(Normalizer::pathKey(scope + u'.' + helper));
    // The helpers of every scope that holds a wide field are the table's own, wherever the body calls them.
    for (const AslFieldUnit &field : wideFields) {
        for (const QString &helper : helpers)
            excluded.insert(Normalizer::pathKey(field.scope + u'.' + helper));
    }
    const BatteryNamespaceResolution resolved =
        BatteryNamespaceResolver::resolveBody(body, excluded, methodPath, _batteryNamespaceObjects);
    if (!resolved.unresolved.isEmpty())
        throw BatteryTransformError(
            name + u" 名称解析失败：引用的 "_s + resolved.unresolved.join(u"、"_s) +
            u" 在已加载的表中没有相应的声明（被调用的对象须是方法），无法为其写出 External。"_s);
    // The resolver may rewrite the body, so its version replaces the converted one. The External
    // lines go into a member shared by all wrappers built for the table.
    body = resolved.body;
    for (const QString &line : resolved.externals)
        _batteryExternalLines.insert(line);
    for (const QString &path : resolved.externalOnly) {
        const QString note = u"=> "_s + methodPath + u" 引用的 "_s + path +
                             u" 只见于 External 声明，已加载的表中没有其定义，固件自身的方法同样找不到它；"_s
                             u"电池表照固件原样引用。"_s;
        // The insert tells whether the note is new, so building the same wrapper again does not
        // repeat the warning.
        if (_batteryReportedNotes.insert(note))
            Log::warning(note);
    }

    const QString target = elseCallTarget.isEmpty() ? newName : elseCallTarget;
    BatteryDependencyNode entry = origin;
    // A different call target may have its own scope and argument count, so its entry replaces the
    // origin's when it is known.
    if (target != newName) {
        if (const BatteryPatchMethod *renamed = renamedMethods.find(target))
            entry = *renamed;
    }
    // The scope the wrapper will stand in decides whether the call needs a path. It is the
    // origin's own scope unless the caller gives another.
    const QString call =
        _buildMethodCall(target, entry, wrapperScope.isEmpty() ? origin.scope : wrapperScope);
    static const QRegularExpression returns(u"\\bReturn\\b"_s, QRegularExpression::CaseInsensitiveOption);
    // The firmware text, not the converted body, decides this: if the original returns a value,
    // the Else branch must pass it on, otherwise a plain call is enough.
    const QString elseLine = BatteryRegex::contains(returns, text)
                                 ? QString(16, u' ') + u"Return ("_s + call + u")"_s
                                 : QString(15, u' ') + call;

    QStringList lines;
    // The wrapper keeps the original's name, argument count and serialisation, so existing callers
    // need no change. A sync level of 0 is the ASL default and is left out.
    lines << u"Method ("_s + name + u", "_s + QString::number(origin.argCount) + u", "_s + origin.flags +
                 (origin.syncLevel > 0 ? u", "_s + QString::number(origin.syncLevel) : QString()) + u")"_s;
    lines << u"{"_s << u"    If (_OSI (\"Darwin\"))"_s << u"    {"_s;
    for (const QString &line : body.split(u'\n'))
        lines << u"        "_s + line;
    lines << u"    }"_s << u"    Else"_s << u"    {"_s << elseLine << u"    }"_s << u"}"_s;
    return lines.join(u'\n');
}

QString SSDT::_buildMethodCall(const QString &newName, const BatteryDependencyNode &entry,
                               const std::optional<QString> &fromScope)
{
    QStringList arguments;
    // Arguments are passed through in order: a count of 2 gives "XBIX (Arg0, Arg1)" for a method
    // renamed XBIX.
    for (int i = 0; i < entry.argCount; ++i)
        arguments << u"Arg"_s + QString::number(i);
    const QString call = newName + u" ("_s + arguments.join(u", "_s) + u")"_s;
    // Scopes are compared as path keys rather than raw text. A bare name is used only when caller
    // and target share a scope; with a different scope, or none given, the target's full path is
    // written.
    if (fromScope && Normalizer::pathKey(*fromScope) == Normalizer::pathKey(entry.scope))
        return call;
    return entry.scope + u'.' + call;
}
