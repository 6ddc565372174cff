#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "acpi/PlistNotes.h"

#include <initializer_list>
#include <memory>
#include <utility>

class PlistValue;

// A property-list dictionary: text keys to values, in insertion order (the order is written to
// the file, so it must survive a load and a save). Setting a key that is present replaces its
// value in place. References to values stay valid until the dictionary itself changes. A key is
// found in constant time, so a document of any size is read and changed in time proportional to it.
class PlistDict {
public:
    PlistDict();
    PlistDict(std::initializer_list<std::pair<QString, PlistValue>> entries);

    [[nodiscard]] qsizetype size() const { return _keys.size(); }
    [[nodiscard]] bool isEmpty() const { return _keys.isEmpty(); }
    [[nodiscard]] bool contains(const QString &key) const { return indexOf(key) >= 0; }
    [[nodiscard]] const QStringList &keys() const { return _keys; }
    [[nodiscard]] qsizetype indexOf(const QString &key) const;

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
    PlistValue &insert(const QString &key, PlistValue &&value);
    bool remove(const QString &key);
    void clear();

    // The comments and processing instructions after the last entry and, for a root dictionary,
    // around it (PlistNotes); null when there are none. Copies share them.
    [[nodiscard]] const PlistNotes *notes() const { return _notes.get(); }
    void setNotes(const PlistNotes &notes);

    // Same keys with equal values; the order of the keys is not compared (nor the notes).
    bool operator==(const PlistDict &other) const;

private:
    // Small dictionaries (nearly all of a configuration's) are searched in order; from this size on
    // the keys are indexed.
    static constexpr qsizetype indexFrom = 16;
    void _indexKey(qsizetype index);

    QStringList _keys;
    QList<PlistValue> _values;
    QHash<QString, qsizetype> _index; // key -> position, once the dictionary has indexFrom keys
    std::shared_ptr<const PlistNotes> _notes;
};

// Completes PlistValue for every user of the dictionary.
#include "acpi/PlistValue.h"
