/*
 * Builds the ACPI object tree that a list of booted tables would create, and records where it
 * breaks. The tables are read first; then a pass in load order checks Scope targets, makes objects
 * and evaluates guards. A second pass, run once every object is in, looks up externals and the
 * names used in methods. Both passes share the map from object key to its makers, so the load pass
 * has to finish before the second starts. The later queries answer from that map, the child lists
 * and the stored declarations.
 */
#include "efi/BootedNamespace.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// What ACPICA creates before any table loads.
const QStringList &predefined()
{
    // These are entered with the maker -1, so a table that declares one of them counts as its
    // second maker and gives a collision whose first index is -1.
    static const QStringList names{u"\\_GPE"_s, u"\\_PR"_s,  u"\\_SB"_s, u"\\_SI"_s, u"\\_TZ"_s,
                                   u"\\_GL"_s,  u"\\_OSI"_s, u"\\_OS"_s, u"\\_REV"_s};
    return names;
}

// Names firmware gives the same kind of device (as keys: no padding "_").
const QList<QStringList> &families()
{
    static const QList<QStringList> all{
        {u"PCI0"_s, u"PC00"_s},
        {u"LPCB"_s, u"LPC0"_s, u"LPC"_s, u"SBRG"_s, u"PCEB"_s, u"LPCE"_s},
        {u"EC"_s, u"EC0"_s, u"EC1"_s, u"H_EC"_s, u"ECDV"_s, u"PGEC"_s},
        {u"GFX0"_s, u"IGPU"_s, u"VID"_s},
        {u"XHC"_s, u"XHCI"_s, u"XHC0"_s, u"XHC1"_s},
        {u"SBUS"_s, u"SMBS"_s, u"SMBU"_s},
        {u"HPET"_s, u"TIMR"_s},
        {u"RTC"_s, u"RTC0"_s},
        {u"HDEF"_s, u"HDAS"_s, u"AZAL"_s},
        {u"PEG0"_s, u"PEGP"_s},
    };
    return all;
}

// "\_SB.PCI0" gives "\_SB", and "\_SB" gives "\". The root is its own parent, so a loop that
// climbs with this must test for "\" itself or it never ends.
QString parentOf(const QString &key)
{
    const qsizetype dot = key.lastIndexOf(u'.');
    return dot < 0 ? u"\\"_s : key.left(dot);
}

QString childOf(const QString &parent, const QString &segment)
{
    // The root takes its child without a dot: "\_SB", not "\._SB".
    return TableDeclarations::key(parent == u"\\"_s ? u'\\' + segment : parent + u'.' + segment);
}

// The number a processor's name gives it (CPU0, PR00, P001, C00A...), or -1.
int processorNumber(const QString &segment)
{
    static const QRegularExpression pattern(u"^(?:CPU|CP|PR|P|C)([0-9A-F]+)\\z"_s);
    const QRegularExpressionMatch match = pattern.match(segment);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const QString digits = match.captured(1);
    // Decimal is tried first, so PR10 is 10 and not 16; only digits that fail as decimal are read
    // as hexadecimal, which makes C00A 10 as well.
    const int decimal = digits.toInt(&ok, 10);
    return ok ? decimal : digits.toInt(nullptr, 16);
}

} // namespace

BootedNamespace BootedNamespace::of(const BootedAcpi &booted, const TableReader &reader)
{
    BootedNamespace space;
    const QList<BootedTable> &tables = booted.tables();
    QList<TableReader::Source> sources;
    // Maps a position in the reads back to the booted table. With DSDT, FACP and SSDT booted it
    // holds 0 and 2, so the second read belongs to table 2.
    QList<int> which;
    for (int i = 0; i < tables.size(); ++i) {
        if (tables.at(i).isDefinitionBlock()) {
            sources << TableReader::Source{tables.at(i).name, tables.at(i).bytes};
            which << i;
        }
    }
    const QList<TableReader::Read> reads = reader.read(sources);
    // Sized by the booted tables, not by the reads, so one index serves both lists; a table that
    // is no definition block or was not read keeps an empty entry.
    space._tables.resize(tables.size());
    for (qsizetype k = 0; k < reads.size(); ++k) {
        if (reads.at(k).declarations)
            space._tables[which.at(k)] = reads.at(k).declarations;
        else
            space._unread << Unread{which.at(k), reads.at(k).problem};
    }
    for (const QString &name : predefined())
        space._make(name, -1);

    for (int i = 0; i < space._tables.size(); ++i) {
        if (!space._tables.at(i))
            continue;
        const TableDeclarations &table = *space._tables.at(i);
        const QStringList everything = table.everything();
        // A Scope may open an object that its own table declares, wherever in the table that
        // stands, so these names count beside those already made.
        const QSet<QString> own(everything.cbegin(), everything.cend());
        // A Scope opens an object that must be there by the time its table loads.
        for (const QString &target : table.scopeTargets) {
            if (!space.exists(target) && !own.contains(target))
                space._missing << Missing{Missing::Kind::scope, i, target, {}, space.nearest(target)};
        }
        // Guarded objects wait until the table's unguarded ones are made, so a guard that tests
        // one of those sees it as present.
        QStringList guarded;
        for (const QString &object : everything) {
            if (table.guards.contains(object))
                guarded << object;
            else
                space._make(object, i);
        }
        for (const QString &object : std::as_const(guarded)) {
            const QList<TableDeclarations::Guard> &guards = table.guards.value(object);
            // All guards of an object must hold. For one that wants its target absent, present is
            // false; if the target exists, true != false makes this guard the failing one, and it
            // is kept as the reason.
            const auto failing =
                std::find_if(guards.cbegin(), guards.cend(), [&](const TableDeclarations::Guard &g) {
                    return space.exists(g.target) != g.present;
                });
            if (failing == guards.cend())
                space._make(object, i);
            else
                space._notMade << NotMade{i, object, *failing};
        }
        for (const QString &object : table.objects) {
            const QString kind = table.kinds.value(object);
            // Only the first maker lists a processor, which keeps a colliding one from being
            // listed by both tables. The default -2 stands for an object nobody made and equals
            // neither a table index nor -1.
            if (space.declaredBy(object).value(0, -2) == i &&
                (kind == u"Processor"_s ||
                 (kind == u"Device"_s && table.deviceIds.value(object).hid == u"ACPI0007"_s)))
                space._processors << object;
        }
    }

    // Externals and the names methods use are looked up once every table is in.
    for (int i = 0; i < space._tables.size(); ++i) {
        if (!space._tables.at(i))
            continue;
        const TableDeclarations &table = *space._tables.at(i);
        for (const QString &external : table.externals) {
            if (!space.exists(external))
                space._missing << Missing{Missing::Kind::external, i, external, {}, space.nearest(external)};
        }
        const QSet<QString> locals(table.methodLocals.cbegin(), table.methodLocals.cend());
        for (const TableDeclarations::NameUse &use : table.methodUses) {
            const QString found = space.resolve(use.name, use.method);
            if (!found.isEmpty())
                continue;
            // What the method (or a method it stands in) declares for itself is found first.
            bool local = false;
            // For a method \_SB.PCI0.MTHD the name is tried in the method, then in \_SB.PCI0 and
            // \_SB; the climb ends before the root.
            for (QString scope = use.method; !local && scope != u"\\"_s; scope = parentOf(scope))
                local = locals.contains(TableDeclarations::resolved(use.name, scope));
            if (!local)
                space._missing << Missing{
                    Missing::Kind::method, i, use.name, use.method,
                    space.nearest(TableDeclarations::resolved(use.name, parentOf(use.method)))};
        }
    }
    return space;
}

void BootedNamespace::_make(const QString &object, int table)
{
    // The key is used as given, so callers must pass it already normalised. The makers stay in
    // load order because tables are handled in that order, and the first one is the creator.
    QList<int> &makers = _madeBy[object];
    if (makers.contains(table))
        return;
    makers << table;
    if (makers.size() == 2) {
        _collisions << Collision{object, makers};
    } else if (makers.size() > 2) {
        // A collision holds a copy of the makers, so a third table has to refresh it: 1, 3 becomes
        // 1, 3, 5 in the same entry.
        for (Collision &collision : _collisions) {
            if (collision.object == object)
                collision.tables = makers;
        }
    }
    // Only the first maker enters the object below its parent, so a child is listed once however
    // many tables declare it.
    if (makers.size() == 1 && object != u"\\"_s)
        _children[parentOf(object)] << object;
}

bool BootedNamespace::exists(const QString &path) const
{
    const QString key = TableDeclarations::key(path);
    return key == u"\\"_s || _madeBy.contains(key);
}

QList<int> BootedNamespace::declaredBy(const QString &path) const
{
    return _madeBy.value(TableDeclarations::key(path));
}

QString BootedNamespace::resolve(const QString &name, const QString &scope) const
{
    // A name with a root or parent prefix gets a single lookup; the upward search is for plain
    // names only.
    if (name.startsWith(u'\\') || name.startsWith(u'^')) {
        const QString key = TableDeclarations::resolved(name, scope);
        return exists(key) ? key : QString();
    }
    // A lone segment is looked for upward; a longer relative path is taken from each object on the
    // way too (firmware writes both, and a reader that missed one would see a break that is none).
    for (QString at = TableDeclarations::key(scope);; at = parentOf(at)) {
        const QString key = TableDeclarations::resolved(name, at);
        if (exists(key))
            return key;
        // Tested after the lookup, so the root is searched too before the name is given up.
        if (at == u"\\"_s)
            return {};
    }
}

TableDeclarations::DeviceIds BootedNamespace::ids(const QString &device) const
{
    const QString key = TableDeclarations::key(device);
    for (const std::optional<TableDeclarations> &table : _tables) {
        if (table && table->deviceIds.contains(key))
            return table->deviceIds.value(key);
    }
    return {};
}

QStringList BootedNamespace::devicesWithId(const QString &id) const
{
    QStringList devices;
    for (const std::optional<TableDeclarations> &table : _tables) {
        if (!table)
            continue;
        for (auto it = table->deviceIds.cbegin(); it != table->deviceIds.cend(); ++it) {
            // A device that several tables give a matching id is listed once, at the first of
            // them.
            if ((it->hid == id || it->cids.contains(id)) && !devices.contains(it.key()))
                devices << it.key();
        }
    }
    return devices;
}

QString BootedNamespace::_sameKindIn(const QString &parent, const QString &segment) const
{
    for (const QStringList &family : families()) {
        if (!family.contains(segment))
            continue;
        // Children stand in the order they were made, so the earliest of the same kind wins.
        for (const QString &child : _children.value(parent)) {
            const QStringList segments = TableDeclarations::segments(child);
            if (!segments.isEmpty() && family.contains(segments.last()))
                return child;
        }
    }
    return {};
}

QString BootedNamespace::_processorNumbered(const QString &segment) const
{
    const int number = processorNumber(segment);
    // Without this a name that holds no number would match any processor whose name holds none
    // either, both being -1.
    if (number < 0)
        return {};
    // The whole namespace is searched, not one parent, which lets a path under \_PR continue under
    // \_SB.
    for (const QString &processor : _processors) {
        if (processorNumber(TableDeclarations::segments(processor).constLast()) == number)
            return processor;
    }
    return {};
}

QString BootedNamespace::nearest(const QString &path) const
{
    QString at = u"\\"_s;
    for (const QString &segment : TableDeclarations::segments(TableDeclarations::key(path))) {
        const QString next = childOf(at, segment);
        if (exists(next)) {
            at = next;
            continue;
        }
        QString other = _sameKindIn(at, segment);
        if (other.isEmpty())
            other = _processorNumbered(segment);
        if (other.isEmpty())
            break;
        // The substitute becomes the base for the next segment: with PC00 and LPC0 present,
        // \_SB.PCI0.LPCB leads to \_SB.PC00 and then \_SB.PC00.LPC0.
        at = other;
    }
    return at == u"\\"_s ? QString() : at;
}

const TableDeclarations *BootedNamespace::declarations(int table) const
{
    // The pointer leads into this object's own list, so it must not outlive the namespace. An
    // index of -1 gives null.
    return table >= 0 && table < _tables.size() && _tables.at(table) ? &*_tables.at(table) : nullptr;
}
