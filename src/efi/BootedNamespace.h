#pragma once

#include "efi/BootedAcpi.h"
#include "efi/TableDeclarations.h"
#include "efi/TableReader.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The namespace the booted tables build, as ACPICA builds it: the tables load in the loader's
// order and each object is tagged with the table that created it (as ACPICA tags each with its
// table's owner id). A table-level guard is evaluated where its table loads: an object under
// If (!CondRefOf (X)) is made only where nothing made X before, one under If (CondRefOf (X)) only
// where something did. So a widely shared SSDT-EC whose EC0._STA stands under
// If (!CondRefOf (EC0._STA)) does make it when it loads before a table that makes EC0._STA too,
// and that later table then fails (AE_ALREADY_EXISTS).
//
// References: the targets of a table's Scope statements must exist when it loads; its External
// declarations and the names its methods use must exist by the time the code runs (all tables
// loaded), a method's names found by ACPI's search rules (a lone segment in the method, then in
// each object above it). Names a method's code tests first (CondRefOf) are no reference.
// Everything here is read from the tables' listings (TableReader): what a listing does not show is
// not known.
class BootedNamespace {
public:
    // An object more than one booted table creates: the first (in load order) makes it, each later
    // one fails to load it.
    struct Collision {
        QString object;
        QList<int> tables; // indexes into BootedAcpi::tables(), in load order
    };
    // A reference that finds nothing.
    struct Missing {
        enum class Kind { scope, external, method };
        Kind kind = Kind::method;
        int table = -1;
        QString name;    // as written (a method's use) or its key (Scope target, External)
        QString method;  // the method that uses it (Kind::method)
        QString nearest; // the nearest object that does exist on the way ("" for none)
    };
    // A guarded object its guard kept from being made.
    struct NotMade {
        int table = -1;
        QString object;
        TableDeclarations::Guard guard; // the guard that did not hold
    };
    // A table whose declarations could not be read (its listing is unknown).
    struct Unread {
        int table = -1;
        QString problem;
    };

    // Reads the booted tables' declarations through the reader (each content decompiled once).
    [[nodiscard]] static BootedNamespace of(const BootedAcpi &booted, const TableReader &reader);

    [[nodiscard]] bool exists(const QString &path) const;
    // The tables that create the object (a key or any spelling of its path), in load order.
    [[nodiscard]] QList<int> declaredBy(const QString &path) const;
    // The object a name written inside `scope` (a key) finds by ACPI's search rules, or "".
    [[nodiscard]] QString resolve(const QString &name, const QString &scope) const;
    // The ids a device's _HID and _CID give (the first table's that makes them).
    [[nodiscard]] TableDeclarations::DeviceIds ids(const QString &device) const;
    // The devices whose _HID or _CID is `id`, in load order.
    [[nodiscard]] QStringList devicesWithId(const QString &id) const;
    // For a path that does not exist, the nearest that does on the way to it: each missing segment
    // taken as a name of the same kind that the namespace has there (PCI0 as PC00, LPCB as LPC0,
    // EC as EC0; a processor as the one of the same number, so \_PR.CPU0 as \_SB.PR00), as far as
    // one is found. "" when not even the first segment is found.
    [[nodiscard]] QString nearest(const QString &path) const;
    // The declarations of booted table i, or null when it holds none or was not read.
    [[nodiscard]] const TableDeclarations *declarations(int table) const;

    [[nodiscard]] const QList<Collision> &collisions() const { return _collisions; }
    [[nodiscard]] const QList<Missing> &missing() const { return _missing; }
    [[nodiscard]] const QList<NotMade> &notMade() const { return _notMade; }
    [[nodiscard]] const QList<Unread> &unread() const { return _unread; }

private:
    void _make(const QString &object, int table);
    [[nodiscard]] QString _sameKindIn(const QString &parent, const QString &segment) const;
    [[nodiscard]] QString _processorNumbered(const QString &segment) const;

    QList<std::optional<TableDeclarations>> _tables; // by booted table
    QHash<QString, QList<int>> _madeBy;              // key -> tables (-1: ACPICA's own)
    QHash<QString, QStringList> _children;           // key -> the keys of what lies directly in it
    QStringList _processors;                         // in load order
    QList<Collision> _collisions;
    QList<Missing> _missing;
    QList<NotMade> _notMade;
    QList<Unread> _unread;
};
