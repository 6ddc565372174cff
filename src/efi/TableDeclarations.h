#pragma once

#include "acpi/AcpiTableRecord.h"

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

    // objects, guardedObjects and otherObjects: everything the table may create.
    [[nodiscard]] QStringList everything() const;
};
