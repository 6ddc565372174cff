#pragma once

#include "acpi/PciPathEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// ACPI device path -> its PCI path entry, in the order the entries were made.
class PciPathMap {
public:
    [[nodiscard]] bool contains(const QString &acpiPath) const { return _index.contains(acpiPath); }
    // The entry of the path, or null when there is none.
    [[nodiscard]] const PciPathEntry *find(const QString &acpiPath) const;
    // Adds the entry at the end; a path already present keeps its place and gets the new entry.
    void insert(const QString &acpiPath, const PciPathEntry &entry);
    [[nodiscard]] const QStringList &keys() const { return _keys; }
    [[nodiscard]] const QList<PciPathEntry> &values() const { return _entries; }
    [[nodiscard]] qsizetype size() const { return _keys.size(); }
    [[nodiscard]] bool isEmpty() const { return _keys.isEmpty(); }

private:
    QStringList _keys;
    QList<PciPathEntry> _entries;
    QHash<QString, qsizetype> _index;
};
