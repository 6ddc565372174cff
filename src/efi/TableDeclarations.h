#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What one loaded ACPI table creates in the namespace and what it expects there, as the merge
// weighs a table against the others a boot loader loads beside it. The objects are those of the
// table's namespace index (its Devices, Methods, Names and Processors); the listing gives what
// the index does not hold: the table's other named objects, the code it runs while it loads, the
// conditions its objects stand under and the names it takes from other tables.
//
// Paths are keys (see key()): "\_SB_.PCI0.EC0_" and "_SB.PCI0.EC0" are one object.
class TableDeclarations {
public:
    [[nodiscard]] static TableDeclarations of(const AcpiTableRecord &record);

    // Upper case, rooted, each segment without its padding "_" (the root's own "\" stays).
    [[nodiscard]] static QString key(const QString &path);
    // The key of a name as written inside the object `scope` (a key): rooted names stand as they
    // are, each "^" goes one level up, anything else lies below the scope.
    [[nodiscard]] static QString resolved(const QString &name, const QString &scope);
    // The key's segments, the root left out.
    [[nodiscard]] static QStringList segments(const QString &key);

    // The objects the table creates whenever it loads, in index order, each once. One declared
    // only where nothing of that name exists yet (inside If (!CondRefOf (itself)), or of an
    // object it lies in) never meets another table's: it is in guardedObjects instead.
    QStringList objects;
    QStringList guardedObjects;
    // Named objects the index does not hold, outside methods: operation regions and their field
    // units, mutexes, events, aliases, buffer fields, power resources, thermal zones.
    QStringList otherObjects;
    // A statement outside every method that is no declaration (STAS = One in a Scope): the table
    // does something when it loads besides creating objects.
    bool runsCodeWhenLoaded = false;
    // The objects it names without creating them: its External declarations and the targets of its
    // Scope statements, each once.
    QStringList references;

    // The objects it names without creating them, apart: the targets of its Scope statements (which
    // must exist when the table loads) and its External declarations.
    QStringList scopeTargets;
    QStringList externals;

    // A condition a table-level object stands under that can be told when the table loads: that an
    // object exists (If (CondRefOf (X))) or does not (If (!CondRefOf (X)); the Else of an If with
    // one such term; each such term of an "and").
    struct Guard {
        QString target; // a key
        bool present = true;
        bool operator==(const Guard &) const = default;
    };
    // The guards of each object (of objects and guardedObjects) declared under any; an object also
    // declared without one has none. Other conditions (If (OSYS >= ...)) are taken to hold.
    QHash<QString, QList<Guard>> guards;

    // The ids a device's _HID and _CID name (Name objects outside methods: EisaId ("PNP0C09"),
    // "ACPI0007", a package of them), by the device's key.
    struct DeviceIds {
        QString hid;
        QStringList cids;
        bool operator==(const DeviceIds &) const = default;
    };
    QMap<QString, DeviceIds> deviceIds;
    // What each object of the index is ("Device", "Method", "Name", "Processor"), by key.
    QHash<QString, QString> kinds;

    // A name a method uses, as written, and the method it stands in (a key): resolved when the
    // method runs, by ACPI's search rules (a lone segment is looked for in the method, then in each
    // object above it).
    struct NameUse {
        QString name;
        QString method;
        bool operator==(const NameUse &) const = default;
    };
    QList<NameUse> methodUses;
    // The names the table's methods declare for themselves (their Names, buffer fields, field
    // units), as keys below each method: what a use finds before it looks further.
    QStringList methodLocals;

    // objects, guardedObjects and otherObjects: everything the table may create.
    [[nodiscard]] QStringList everything() const;
};
