#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

class PlistValue;

// A property-list dictionary: text keys to values, in insertion order (the order is written to
// the file, so it must survive a load and a save). Setting a key that is present replaces its
// value in place. References to values stay valid until the dictionary itself changes.
class PlistDict {
public:
    PlistDict();
    PlistDict(std::initializer_list<std::pair<QString, PlistValue>> entries);

    [[nodiscard]] qsizetype size() const { return _keys.size(); }
    [[nodiscard]] bool isEmpty() const { return _keys.isEmpty(); }
    [[nodiscard]] bool contains(const QString &key) const { return _keys.contains(key); }
    [[nodiscard]] const QStringList &keys() const { return _keys; }
    [[nodiscard]] qsizetype indexOf(const QString &key) const { return _keys.indexOf(key); }

    // The value under key, or a null value when the key is missing.
    [[nodiscard]] PlistValue value(const QString &key) const;
    // The stored value under key, or nullptr.
    [[nodiscard]] PlistValue *find(const QString &key);
    [[nodiscard]] const PlistValue *find(const QString &key) const;

    [[nodiscard]] const QString &keyAt(qsizetype index) const { return _keys.at(index); }
    [[nodiscard]] const PlistValue &valueAt(qsizetype index) const;
    [[nodiscard]] PlistValue &valueAt(qsizetype index);

    // Replaces the value of an existing key in place, else appends the key.
    PlistValue &insert(const QString &key, const PlistValue &value);
    bool remove(const QString &key);
    void clear();

    // Same keys with equal values; the order of the keys is not compared.
    bool operator==(const PlistDict &other) const;

private:
    QStringList _keys;
    QList<PlistValue> _values;
};

// Completes PlistValue for every user of the dictionary.
#include "acpi/PlistValue.h"
