#include "generators/SSDT.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNamespaceResolver.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using Normalizer = BatteryExternalNormalizer;

// The External declarations of the battery table: every firmware object its wrappers and its merged
// battery device use, once, with one object type, so that the table compiles on its own.

namespace {

QString nameAfterLastDot(const QString &key)
{
    return key.mid(key.lastIndexOf(u'.') + 1);
}

QString parentKey(const QString &key)
{
    const qsizetype dot = key.lastIndexOf(u'.');
    return dot < 0 ? QString() : key.left(dot);
}

// The path key of an External line's object, "" for a line that is none.
QString externalKey(const QString &line)
{
    static const QRegularExpression external(uR"(^\s*External\s*\(\s*([^,\)]+))"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = BatteryRegex::match(external, line);
    return match.hasMatch() ? Normalizer::pathKey(match.captured(1).trimmed()) : QString();
}

struct RecordedObject {
    QString path;
    QString type;
};

} // namespace

QStringList SSDT::_buildBatteryExternals(const QList<BatteryDevice> &batteries,
                                         const QList<EcDevice> &ecDevices,
                                         const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                         const QList<AslFieldUnit> &wideFields,
                                         const QList<BatteryUsedSymbol> &usedSymbols) const
{
    OrderedTextSet lines;
    QList<BatteryUsedSymbol> open = usedSymbols;
    const auto isOpen = [&open](const QString &name) {
        const QString upper = name.toUpper();
        return std::any_of(open.cbegin(), open.cend(),
                           [&upper](const BatteryUsedSymbol &symbol) { return symbol.name == upper; });
    };
    const auto close = [&open](const QString &name) {
        const QString upper = name.toUpper();
        open.removeIf([&upper](const BatteryUsedSymbol &symbol) { return symbol.name == upper; });
    };

    // 1. The batteries.
    for (const BatteryDevice &battery : batteries) {
        const QString path = battery.path;
        lines.insert(external(path, u"DeviceObj"_s));
        if (batteries.size() > 1)
            lines.insert(external(path + u"._HID"_s, u"IntObj"_s));
        for (qsizetype i = 0; i < renamedMethods.size(); ++i) {
            const QString &newName = renamedMethods.keyAt(i);
            for (const BatteryDependencyNode &origin : _relatedMethodOrigins(renamedMethods.valueAt(i)))
                lines.insert(external(origin.scope + u'.' + newName, u"MethodObj"_s));
            close(newName);
        }
        for (const AslMethodDecl &method : battery.methods) {
            const QString name = method.name.toUpper();
            if (name == u"_STA"_s || name == u"_BST"_s || name == u"_BIF"_s || name == u"_BIX"_s) {
                lines.insert(external(path + u'.' + name, u"MethodObj"_s));
                close(name);
            }
        }
        for (const AslNameDecl &declaration : battery.names) {
            if (!isOpen(declaration.name))
                continue;
            lines.insert(external(path + u'.' + declaration.name, declaration.type));
            close(declaration.name);
        }
    }

    // A caret path as a method of the controller writes it (^ being the controller itself), when
    // the index knows that object; else read relative to the device.
    QHash<QString, QString> indexPaths;
    QHash<QString, QString> typeByKey;
    for (const BatteryNamespaceObject &object : _batteryNamespaceObjects) {
        const QString key = Normalizer::pathKey(object.path);
        indexPaths.insert(key, object.path);
        typeByKey.insert(key, object.type);
    }
    const QSet<QString> indexKeys(indexPaths.keyBegin(), indexPaths.keyEnd());
    const auto ecReference = [&](const QString &ecName, const QString &ecPath, const QString &reference) {
        if (reference.startsWith(u'^')) {
            const QString key =
                BatteryNamespaceResolver::resolvedKey(reference, ecPath + u"._Q00"_s, indexKeys);
            if (!key.isEmpty())
                return indexPaths.value(key);
        }
        return normalizePath(ecName, ecPath, reference);
    };

    // 2. The embedded controllers.
    for (const EcDevice &ec : ecDevices) {
        const QString &path = ec.path;
        const QString &ecName = ec.name;
        lines.insert(external(path, u"DeviceObj"_s));
        for (const AslNameDecl &declaration : ec.names) {
            if (!isOpen(declaration.name) || declaration.scope.isEmpty())
                continue;
            if (nameAfterLastDot(declaration.scope) == ecName)
                lines.insert(external(path + u'.' + declaration.name, declaration.type));
            else
                lines.insert(external(declaration.name, declaration.type));
            close(declaration.name);
        }
        for (const BatteryUsedSymbol &symbol : usedSymbols) {
            if (symbol.type != u"method"_s || symbol.path.isEmpty())
                continue;
            const QList<NamespaceEntry> declared = dsdt->getPathOfType(symbol.name, u"Method"_s);
            const QString methodPath =
                declared.size() == 1 ? declared.constFirst().path : ecReference(ecName, path, symbol.path);
            lines.insert(external(methodPath, u"MethodObj"_s));
            close(symbol.name);
        }
        for (const AslMethodDecl &method : ec.methods) {
            if (method.name.isEmpty() || !isOpen(method.name))
                continue;
            const QString upper = method.name.toUpper();
            const auto first = std::find_if(usedSymbols.cbegin(), usedSymbols.cend(),
                                            [&upper](const BatteryUsedSymbol &s) { return s.name == upper; });
            if (first != usedSymbols.cend() && first->path.contains(ecName))
                lines.insert(external(path + u'.' + method.name, u"MethodObj"_s));
            else
                lines.insert(external(method.name, u"MethodObj"_s));
            close(method.name);
        }
        for (const AslFieldBlock &block : ec.scopeFields) {
            if (block.scope.isEmpty())
                continue;
            for (const AslFieldUnit &field : block.fields) {
                if (field.name.isEmpty() || !isOpen(field.name) || field.bitLength > 8)
                    continue;
                const QString upper = field.name.toUpper();
                const auto symbol =
                    std::find_if(open.cbegin(), open.cend(),
                                 [&upper](const BatteryUsedSymbol &s) { return s.name == upper; });
                lines.insert(external(ecReference(ecName, path, symbol->path), u"FieldUnitObj"_s));
                close(field.name);
            }
        }
        for (const AslMutexDecl &mutex : ec.mutexs) {
            if (mutex.name.isEmpty() || !isOpen(mutex.name))
                continue;
            lines.insert(external(path + u'.' + mutex.name, u"MutexObj"_s));
            close(mutex.name);
        }
    }

    // The scopes the table opens Scope blocks in (the wrappers' and, for several batteries, theirs):
    // a Scope on an object the table does not know as a device does not compile.
    QStringList openedScopes;
    for (const BatteryPatchMethod &method : renamedMethods.values()) {
        for (const BatteryDependencyNode &origin : _relatedMethodOrigins(method))
            openedScopes << origin.scope;
    }
    if (batteries.size() > 1)
        openedScopes << batteries.constFirst().scope;
    static const QSet<QString> rootScopes{u""_s, u"_SB"_s, u"_PR"_s, u"_GPE"_s, u"_SI"_s, u"_TZ"_s};
    for (const QString &scope : std::as_const(openedScopes)) {
        const QString key = Normalizer::pathKey(scope);
        if (rootScopes.contains(key))
            continue;
        const QString type = typeByKey.value(key);
        lines.insert(external(scope, type.isEmpty() || type == u"UnknownObj"_s ? u"DeviceObj"_s : type));
    }

    // 3. Wide fields are reached through the byte helpers and get no line.
    for (const AslFieldUnit &field : wideFields)
        close(field.name);

    // 4. The rest, when they name methods of the DSDT.
    for (const BatteryUsedSymbol &symbol : std::as_const(open)) {
        const QList<NamespaceEntry> methods = dsdt->getMethodPaths(symbol.name);
        if (methods.size() == 1)
            lines.insert(external(methods.constFirst().path, u"MethodObj"_s));
        else if (methods.size() > 1)
            lines.insert(external(symbol.path, u"MethodObj"_s));
    }

    // 5. Objects by their last segment, from the inventories.
    OrderedMap<QList<RecordedObject>> byName;
    QSet<QString> recordedKeys;
    const auto record = [&byName, &recordedKeys](const QString &rawPath, const QString &rawType) {
        const QString path = Normalizer::normalizePath(rawPath);
        const QString key = Normalizer::pathKey(path);
        if (key.isEmpty() || recordedKeys.contains(key))
            return;
        recordedKeys.insert(key);
        const QString name = nameAfterLastDot(key);
        QList<RecordedObject> list = byName.value(name);
        list.append({path, Normalizer::canonicalObjectType(rawType)});
        byName.insert(name, list);
    };
    const auto recordDevice = [&record](const QString &devicePath, const QString &deviceScope,
                                        const QList<AslMethodDecl> &methods, const QList<AslNameDecl> &names,
                                        const QList<AslMutexDecl> &mutexs,
                                        const QList<AslFieldBlock> &blocks) {
        const QString base = devicePath.isEmpty() ? deviceScope : devicePath;
        if (base.isEmpty())
            return;
        record(base, u"DeviceObj"_s);
        const auto scoped = [&base](const QString &scope) { return scope.isEmpty() ? base : scope; };
        for (const AslMethodDecl &method : methods) {
            if (!method.name.isEmpty())
                record(scoped(method.scope) + u'.' + method.name, u"MethodObj"_s);
        }
        for (const AslNameDecl &name : names) {
            if (!name.name.isEmpty())
                record(scoped(name.scope) + u'.' + name.name,
                       name.type.isEmpty() ? u"UnknownObj"_s : name.type);
        }
        for (const AslMutexDecl &mutex : mutexs) {
            if (!mutex.name.isEmpty())
                record(scoped(mutex.scope) + u'.' + mutex.name, u"MutexObj"_s);
        }
        for (const AslFieldBlock &block : blocks) {
            for (const AslFieldUnit &field : block.fields) {
                if (!field.name.isEmpty())
                    record(scoped(field.scope) + u'.' + field.name, u"FieldUnitObj"_s);
            }
        }
    };
    for (const BatteryDevice &battery : batteries)
        recordDevice(battery.path, battery.scope, battery.methods, battery.names, battery.mutexs, {});
    for (const EcDevice &ec : ecDevices)
        recordDevice(ec.path, ec.scope, ec.methods, ec.names, ec.mutexs, ec.scopeFields);

    // 6. The namespace index.
    QSet<QString> methodKeys;
    for (auto it = typeByKey.cbegin(); it != typeByKey.cend(); ++it) {
        if (it.value() == u"MethodObj"_s)
            methodKeys.insert(it.key());
    }
    QSet<QString> methodLocalNames, rootNames;
    for (const BatteryNamespaceObject &object : _batteryNamespaceObjects) {
        const QString key = Normalizer::pathKey(object.path);
        if (key.contains(u'.')) {
            if (methodKeys.contains(parentKey(key)))
                methodLocalNames.insert(nameAfterLastDot(key));
            else
                record(object.path, object.type);
        } else if (!key.isEmpty() && object.confidence == 2) {
            rootNames.insert(key);
        }
    }

    // 7. The lines name resolution of the wrapper bodies produced.
    QSet<QString> resolverKeys, resolverLastSegments;
    for (const QString &line : _batteryExternalLines) {
        const QString key = externalKey(line);
        if (key.isEmpty())
            continue;
        resolverKeys.insert(key);
        resolverLastSegments.insert(nameAfterLastDot(key));
    }
    OrderedTextSet merged;
    for (const QString &line : lines) {
        const QString key = externalKey(line);
        if (!key.contains(u'.') && !resolverKeys.contains(key) && resolverLastSegments.contains(key))
            continue;
        merged.insert(line);
    }
    for (const QString &line : _batteryExternalLines)
        merged.insert(line);
    QStringList kept;
    for (const QString &line : merged) {
        const QString key = externalKey(line);
        if (!key.contains(u'.') && methodLocalNames.contains(key) && !rootNames.contains(key))
            continue;
        kept.append(line);
    }

    // 8. Aliases for bare names, with the type of the object they stand for.
    OrderedMap<QList<RecordedObject>> declaredByName;
    QSet<QString> declaredKeys;
    for (const BatteryNamespaceObject &object : _batteryNamespaceObjects) {
        const QString key = Normalizer::pathKey(object.path);
        if (object.confidence != 2 || key.isEmpty() || methodKeys.contains(parentKey(key)) ||
            declaredKeys.contains(key))
            continue;
        declaredKeys.insert(key);
        QList<RecordedObject> list = declaredByName.value(nameAfterLastDot(key));
        list.append({object.path, object.type});
        declaredByName.insert(nameAfterLastDot(key), list);
    }
    OrderedMap<QString> aliases, types;
    for (qsizetype i = 0; i < byName.size(); ++i) {
        const QString &name = byName.keyAt(i);
        const QList<RecordedObject> &recorded = byName.valueAt(i);
        const QList<RecordedObject> declared = declaredByName.value(name);
        const RecordedObject *chosen = recorded.size() == 1   ? &recorded.constFirst()
                                       : declared.size() == 1 ? &declared.constFirst()
                                                              : nullptr;
        if (!chosen)
            continue;
        aliases.insert(name, chosen->path);
        types.insert(chosen->path, chosen->type);
    }

    // 9. One line per object, sorted.
    QStringList result = Normalizer::canonicalize(kept, aliases, types).values();
    std::sort(result.begin(), result.end());
    return result;
}
