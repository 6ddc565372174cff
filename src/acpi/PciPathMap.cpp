/*
 * Keeps keys and entries in two parallel lists and a hash from path to their common position, so
 * insert must change all three together.
 */
#include "acpi/PciPathMap.h"

const PciPathEntry *PciPathMap::find(const QString &acpiPath) const
{
    const auto found = _index.constFind(acpiPath);
    return found == _index.cend() ? nullptr : &_entries.at(found.value());
}

void PciPathMap::insert(const QString &acpiPath, const PciPathEntry &entry)
{
    const auto found = _index.constFind(acpiPath);
    if (found != _index.cend()) {
        _entries[found.value()] = entry;
        return;
    }
    // The size before the append is the position the new pair takes.
    _index.insert(acpiPath, _keys.size());
    _keys.append(acpiPath);
    _entries.append(entry);
}
