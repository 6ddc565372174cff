#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/TableStore.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

// What the loaded DSDT and SSDTs declare, by object (TableDeclarations::key), so that no generated
// table declares an object a loaded table has already: such a table would not load beside them
// (AE_ALREADY_EXISTS). The Devices, Methods, Names and Processors come from each record's
// namespace index, read once per set of tables; the other named objects (regions, field units,
// mutexes...) from the listing of a table whose bytes hold the name, read when first needed.
class LoadedDeclarations {
public:
    struct Declaration {
        AcpiTableRecordPtr table;
        // The declaring line; -1 for one of the other named objects, whose line is not kept.
        int line = -1;
    };

    // Where a declaration of the index stands, as the blocks of the listing give it.
    struct Placement {
        // The object's key: the index does not open every kind of block (a PowerResource), so
        // this may differ from the index's path.
        QString key;
        // It lies in a method: created only while the method runs.
        bool inMethod = false;
        // (offset, length) in the table's bytes of the name strings of its declaration and of the
        // blocks it lies in (Device, Scope, Processor...), its own first, as far as the listing
        // places them exactly: a rename that changes one of these bytes moves the object.
        QList<std::pair<qsizetype, qsizetype>> names;
    };

    explicit LoadedDeclarations(const TableStore &tables);

    // Built from the records the store holds now (a load, or a table loaded on demand, changes them).
    [[nodiscard]] bool isFor(const TableStore &tables) const;
    // Every declaration of the object the index or the listings give, tables in store order.
    [[nodiscard]] QList<Declaration> of(const QString &key) const;

    // The placements of the declarations on `lines` of the table, in one pass over its listing.
    [[nodiscard]] static QHash<int, Placement> place(const AcpiTableRecord &table, const QList<int> &lines);

private:
    QList<AcpiTableRecordPtr> _records;
    QHash<QString, QList<Declaration>> _index;
    // Per table, the other named objects of its listing, read when first needed.
    mutable QHash<const AcpiTableRecord *, QSet<QString>> _otherObjects;
};
