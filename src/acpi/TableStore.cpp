/*
 * Finds records by name through a hash of positions into two parallel lists.
 */
#include "acpi/TableStore.h"

void TableStore::insert(const QString &name, AcpiTableRecordPtr record)
{
    const auto it = _index.constFind(name);
    if (it != _index.constEnd()) {
        _records[*it] = std::move(record);
        return;
    }
    // Must run before the append, while the size still equals the new entry's position: 0 for the
    // first.
    _index.insert(name, _names.size());
    _names.append(name);
    _records.append(std::move(record));
}

AcpiTableRecordPtr TableStore::value(const QString &name) const
{
    const auto it = _index.constFind(name);
    return it == _index.constEnd() ? nullptr : _records.at(*it);
}

void TableStore::clear()
{
    _names.clear();
    _records.clear();
    _index.clear();
}
