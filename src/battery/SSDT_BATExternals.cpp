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

// The path key of an External line's object, "" for a line that is none.
QString externalKey(const QString &line)
{
    static const QRegularExpression external(uR"(^\s*External\s*\(\s*([^,\)]+))"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = BatteryRegex::match(external, line);
    return match.hasMatch() ? Normalizer::pathKey(match.captured(1).trimmed()) : QString();
}

} // namespace

QStringList SSDT::_buildBatteryExternals(const QList<BatteryDevice> &batteries,
                                         const QList<EcDevice> &ecDevices,
                                         const OrderedMap<BatteryPatchMethod> &renamedMethods) const
{
    // What the table's own frame names: the batteries (their Scope blocks, and for several the
    // methods and _HID that BATC reads and writes), the renamed firmware methods the wrappers call
    // off macOS, the controllers that get the byte helpers, and every scope a block opens.
    OrderedTextSet lines;
    for (const BatteryDevice &battery : batteries) {
        const QString path = battery.path;
        lines.insert(external(path, u"DeviceObj"_s));
        if (batteries.size() > 1)
            lines.insert(external(path + u"._HID"_s, u"IntObj"_s));
        for (const AslMethodDecl &method : battery.methods) {
            const QString name = method.name.toUpper();
            if (name == u"_STA"_s || name == u"_BST"_s || name == u"_BIF"_s || name == u"_BIX"_s)
                lines.insert(external(path + u'.' + name, u"MethodObj"_s));
        }
    }
    for (qsizetype i = 0; i < renamedMethods.size(); ++i) {
        const QString &newName = renamedMethods.keyAt(i);
        for (const BatteryDependencyNode &origin : _relatedMethodOrigins(renamedMethods.valueAt(i)))
            lines.insert(external(origin.scope + u'.' + newName, u"MethodObj"_s));
    }
    for (const EcDevice &ec : ecDevices)
        lines.insert(external(ec.path, u"DeviceObj"_s));

    QHash<QString, QString> typeByKey;
    for (const BatteryNamespaceObject &object : _batteryNamespaceObjects)
        typeByKey.insert(Normalizer::pathKey(object.path), object.type);
    // A Scope on an object the table does not know as a device does not compile.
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

    // Every other object is one a wrapper body names: resolved from the firmware method's own scope
    // by the lookup rules of ACPI, so each line carries the object's real path.
    for (const QString &line : _batteryExternalLines)
        lines.insert(line);

    // One line per object, with the type the tables declare it with.
    OrderedMap<QString> types;
    for (const QString &line : lines) {
        const QString key = externalKey(line);
        const QString type = typeByKey.value(key);
        if (!key.isEmpty() && !type.isEmpty() && type != u"UnknownObj"_s)
            types.insert(key, type);
    }
    QStringList result = Normalizer::canonicalize(lines.values(), {}, types).values();
    std::sort(result.begin(), result.end());
    return result;
}
