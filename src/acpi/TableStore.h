#pragma once

#include "acpi/AcpiTableRecord.h"

#include <QHash>
#include <QList>
#include <QString>

// The loaded tables keyed by file name, in insertion order. Storing a record under a name that is
// already present replaces it in place (its position is kept).
class TableStore {
public:
    void insert(const QString &name, AcpiTableRecordPtr record);
    [[nodiscard]] AcpiTableRecordPtr value(const QString &name) const;
    [[nodiscard]] bool contains(const QString &name) const { return _index.contains(name); }
    [[nodiscard]] qsizetype size() const { return _names.size(); }
    [[nodiscard]] bool isEmpty() const { return _names.isEmpty(); }
    [[nodiscard]] const QStringList &keys() const { return _names; }
    [[nodiscard]] QList<AcpiTableRecordPtr> values() const { return _records; }
    void clear();

    // Iteration over the records in insertion order.
    [[nodiscard]] QList<AcpiTableRecordPtr>::const_iterator begin() const { return _records.cbegin(); }
    [[nodiscard]] QList<AcpiTableRecordPtr>::const_iterator end() const { return _records.cend(); }

private:
    QStringList _names;
    QList<AcpiTableRecordPtr> _records;
    QHash<QString, qsizetype> _index;
};
