#include "support/BatteryBarCheck.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QString hex(quint64 value, int digits = 2)
{
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

QString parentOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? u"\\"_s : path.left(dot);
}

QString child(const QString &scope, const QString &name)
{
    return scope == u"\\"_s ? u"\\"_s + name : scope + u'.' + name;
}

// Distinct bytes per field, never 0x00 or 0xFF (which firmware reads as "absent").
QList<int> fieldBytes(int field, int count, int salt)
{
    QList<int> bytes;
    for (int k = 0; k < count; ++k)
        bytes.append(0x11 + (field * (13 + salt) + k * (7 + salt) + salt * 0x31) % 0xDD);
    return bytes;
}

quint64 littleEndian(const QList<int> &bytes, int bits)
{
    quint64 value = 0;
    for (qsizetype k = 0; k < bytes.size() && k < 8; ++k)
        value |= quint64(bytes.at(k)) << (8 * k);
    if (bits < 64)
        value &= (quint64(1) << bits) - 1;
    return value;
}

bool hasId(const QHash<QString, BarNamespaceObject> &byPath, const QString &device, quint64 eisaId,
           const QString &text)
{
    const auto hid = byPath.constFind(child(device, u"_HID"_s));
    if (hid == byPath.cend())
        return false;
    if (hid->type == u"Integer"_s) {
        static const QRegularExpression value(u"=\\s*([0-9A-Fa-f]+)"_s);
        const QRegularExpressionMatch match = value.match(hid->detail);
        return match.hasMatch() && match.captured(1).toULongLong(nullptr, 16) == eisaId;
    }
    return hid->type == u"String"_s && hid->detail.contains(u'"' + text + u'"');
}

} // namespace

QList<BarNamespaceObject> BatteryBarCheck::parseNamespace(const QString &acpiexecOutput)
{
    // " 1    SBS0 Device       0x5648bd2ed7c0 001 <detail>": depth, name, type, address, owner.
    static const QRegularExpression line(
        uR"(^\s*(\d+)\s+([A-Za-z0-9_]{4})\s+(\S+)\s+0x[0-9A-Fa-f]+\s+\d+\s?(.*)$)"_s);
    QList<BarNamespaceObject> objects;
    QStringList stack;
    bool started = false;
    for (const QString &text : acpiexecOutput.split(u'\n')) {
        if (!started) {
            started = text.contains(u"ACPI Namespace"_s);
            continue;
        }
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const int depth = match.captured(1).toInt();
        if (depth > stack.size())
            continue;
        stack.resize(depth);
        stack.append(match.captured(2));
        objects.append({u"\\"_s + stack.join(u'.'), match.captured(3), match.captured(4).trimmed()});
    }
    return objects;
}

BarBatteryProbe BatteryBarCheck::makeProbe(const QList<BarNamespaceObject> &objects)
{
    QHash<QString, BarNamespaceObject> byPath;
    for (const BarNamespaceObject &object : objects)
        byPath.insert(object.path, object);

    BarBatteryProbe probe;
    QStringList ecs;
    for (const BarNamespaceObject &object : objects) {
        if (object.type != u"Device"_s)
            continue;
        if (hasId(byPath, object.path, 0x090CD041, u"PNP0C09"_s))
            ecs.append(object.path);
        if (hasId(byPath, object.path, 0x0A0CD041, u"PNP0C0A"_s) && !object.path.endsWith(u".BATC"_s)) {
            probe.batteries.append(object.path);
            for (const QString &method : {u"_BST"_s, u"_BIF"_s, u"_BIX"_s}) {
                const auto found = byPath.constFind(child(object.path, method));
                if (found != byPath.cend() && found->type == u"Method"_s)
                    probe.compared.append(found->path);
            }
        }
        if (object.path.endsWith(u".BATC"_s)) {
            for (const QString &method : {u"_STA"_s, u"_BIF"_s, u"_BIX"_s, u"_BST"_s}) {
                const auto found = byPath.constFind(child(object.path, method));
                if (found != byPath.cend() && found->type == u"Method"_s)
                    probe.darwinOnly.append(found->path);
            }
        }
    }

    static const QRegularExpression fieldDetail(
        uR"(Rgn \[([A-Za-z0-9_]{4})\] Off ([0-9A-Fa-f]+) Len ([0-9A-Fa-f]+))"_s);
    static const QRegularExpression regionDetail(uR"(\[(\w+)\] Addr ([0-9A-Fa-f]+))"_s);
    for (const BarNamespaceObject &object : objects) {
        if (object.type != u"RegionField"_s)
            continue;
        const bool inEc = std::any_of(ecs.cbegin(), ecs.cend(), [&object](const QString &ec) {
            return object.path.startsWith(ec + u'.');
        });
        const QRegularExpressionMatch field = fieldDetail.match(object.detail);
        if (!inEc || !field.hasMatch())
            continue;
        const int bitOffset = int(field.captured(2).toLongLong(nullptr, 16));
        const int bitLength = int(field.captured(3).toLongLong(nullptr, 16));
        if (bitLength <= 8)
            continue;
        // The region of that name seen from the field's scope.
        QString region;
        for (QString scope = parentOf(object.path);; scope = parentOf(scope)) {
            const auto found = byPath.constFind(child(scope, field.captured(1)));
            if (found != byPath.cend() && found->type == u"Region"_s) {
                region = found->detail;
                break;
            }
            if (scope == u"\\"_s)
                break;
        }
        const QRegularExpressionMatch space = regionDetail.match(region);
        if (!space.hasMatch() ||
            (space.captured(1) != u"EmbeddedControl"_s && space.captured(1) != u"SystemMemory"_s))
            continue;
        BarWideField wide;
        wide.path = object.path;
        wide.space = space.captured(1);
        wide.bitOffset = bitOffset;
        wide.bitLength = bitLength;
        wide.address = space.captured(2).toULongLong(nullptr, 16) + quint64(bitOffset / 8);
        const bool memory = wide.space == u"SystemMemory"_s;
        for (QString scope = parentOf(object.path);; scope = parentOf(scope)) {
            const auto read = byPath.constFind(child(scope, memory ? u"RMCB"_s : u"RECB"_s));
            const auto write = byPath.constFind(child(scope, memory ? u"WMCB"_s : u"WECB"_s));
            if (wide.readHelper.isEmpty() && read != byPath.cend() && read->type == u"Method"_s)
                wide.readHelper = read->path;
            if (wide.writeHelper.isEmpty() && write != byPath.cend() && write->type == u"Method"_s)
                wide.writeHelper = write->path;
            if (scope == u"\\"_s)
                break;
        }
        probe.fields.append(wide);
    }
    if (probe.fields.isEmpty())
        return probe;

    QStringList externals, seed, methods;
    QStringList helpers;
    for (qsizetype i = 0; i < probe.fields.size(); ++i) {
        const BarWideField &field = probe.fields.at(i);
        externals << u"    External ("_s + field.path + u", FieldUnitObj)"_s;
        const int bytes = (field.bitLength + 7) / 8;
        const QList<int> seedBytes = fieldBytes(int(i), bytes, 0);
        if (field.bitLength <= 64) {
            seed << u"        "_s + field.path + u" = "_s + hex(littleEndian(seedBytes, field.bitLength));
        } else {
            QStringList list;
            for (const int b : seedBytes)
                list << hex(quint64(b));
            seed << u"        "_s + field.path + u" = Buffer ("_s + hex(quint64(bytes)) + u") {"_s +
                        list.join(u", "_s) + u"}"_s;
        }
        // Helpers move whole bytes: only fields on byte boundaries, read as integers, are compared.
        if (field.bitOffset % 8 != 0 || field.bitLength % 8 != 0 || field.bitLength > 64)
            continue;
        const QString index = QString::number(i, 16).toUpper().rightJustified(2, u'0');
        if (!field.readHelper.isEmpty()) {
            helpers << field.readHelper;
            const QString name = u"\\TBPR.R"_s + index;
            methods << u"    Method (R"_s + index + u", 0, Serialized)"_s << u"    {"_s
                    << u"        Local0 = Package (0x02) {}"_s
                    << u"        Local0 [Zero] = ToInteger ("_s + field.readHelper + u" ("_s +
                           hex(field.address) + u", "_s + hex(quint64(field.bitLength)) + u"))"_s
                    << u"        Local0 [One] = ToInteger ("_s + field.path + u")"_s
                    << u"        Return (Local0)"_s << u"    }"_s;
            probe.readProbes << name;
        }
        if (!field.writeHelper.isEmpty()) {
            helpers << field.writeHelper;
            const QString name = u"\\TBPR.W"_s + index;
            const QString value = hex(littleEndian(fieldBytes(int(i), bytes, 1), field.bitLength));
            methods << u"    Method (W"_s + index + u", 0, Serialized)"_s << u"    {"_s
                    << u"        "_s + field.writeHelper + u" ("_s + hex(field.address) + u", "_s +
                           hex(quint64(field.bitLength)) + u", "_s + value + u")"_s
                    << u"        Local0 = Package (0x02) {}"_s << u"        Local0 [Zero] = "_s + value
                    << u"        Local0 [One] = ToInteger ("_s + field.path + u")"_s
                    << u"        Return (Local0)"_s << u"    }"_s;
            probe.writeProbes << name;
        }
    }
    // A firmware field of more than 32 bits reads as a buffer where the DSDT's integers have 32
    // bits (revision 1): ToInteger makes both sides integers of the width the interpreter uses.
    const QStringList probes = probe.readProbes + probe.writeProbes;
    if (!probes.isEmpty()) {
        methods << u"    Method (PRBS, 0, Serialized)"_s << u"    {"_s
                << u"        Local0 = Package ("_s + hex(quint64(probes.size())) + u") {}"_s;
        for (qsizetype i = 0; i < probes.size(); ++i)
            methods << u"        Local0 ["_s + hex(quint64(i)) + u"] = "_s + probes.at(i) + u" ()"_s;
        methods << u"        Return (Local0)"_s << u"    }"_s;
        probe.allProbes = u"\\TBPR.PRBS"_s;
    }
    helpers.removeDuplicates();
    for (const QString &helper : std::as_const(helpers))
        externals << u"    External ("_s + helper + u", MethodObj)"_s;
    probe.seedMethod = u"\\TBPR.SEED"_s;
    QStringList text{u"DefinitionBlock (\"\", \"SSDT\", 2, \"TBAR\", \"BATPROBE\", 0x00000000)"_s, u"{"_s};
    // The probe's own device keeps its names apart from the firmware's.
    for (QString &line : methods)
        line.prepend(u"    "_s);
    text << externals << QString() << u"    Device (\\TBPR)"_s << u"    {"_s
         << u"        Method (SEED, 0, Serialized)"_s << u"        {"_s;
    for (const QString &line : std::as_const(seed))
        text << u"    "_s + line;
    text << u"            Return (Zero)"_s << u"        }"_s << methods << u"    }"_s << u"}"_s;
    probe.asl = text.join(u'\n') + u'\n';
    return probe;
}

bool BatteryBarCheck::probeAgrees(const QString &value, QString *reason)
{
    const QStringList lines = value.split(u'\n');
    if (lines.size() != 3 || !lines.at(0).startsWith(u"[Package]"_s)) {
        *reason = u"returned "_s + QString(value).replace(u'\n', u"; "_s);
        return false;
    }
    if (lines.at(1) != lines.at(2)) {
        *reason = u"helper gives "_s + lines.at(1) + u", firmware field "_s + lines.at(2);
        return false;
    }
    return true;
}

QStringList BatteryBarCheck::splitProbes(const QString &value)
{
    // "[Package] Contains N Elements:", then per probe its own header and two values.
    QStringList lines = value.split(u'\n');
    QStringList probes;
    if (lines.isEmpty() || !lines.constFirst().startsWith(u"[Package]"_s))
        return probes;
    lines.removeFirst();
    for (qsizetype i = 0; i + 2 < lines.size(); i += 3)
        probes << QStringList{lines.at(i), lines.at(i + 1), lines.at(i + 2)}.join(u'\n');
    return probes;
}
