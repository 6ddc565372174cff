/*
 * A dictionary that keeps insertion order in two parallel lists, _keys and _values. Small
 * dictionaries are searched by scanning the keys; from indexFrom entries on, the hash _index maps
 * each key to its position. Lookups go through indexOf, so insert, remove and clear must keep the
 * lists and the hash in step. Pointers and references handed out point into _values and may not
 * outlive the next insert or remove.
 */
#include "acpi/PlistDict.h"

PlistDict::PlistDict() = default;

PlistDict::PlistDict(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    // Going through insert means a repeated key keeps its first place and takes the last value.
    for (const auto &[key, value] : entries)
        insert(key, value);
}

PlistValue PlistDict::value(const QString &key) const
{
    // A missing key gives a default PlistValue; find tells it apart from a stored one.
    const PlistValue *found = find(key);
    return found ? *found : PlistValue();
}

qsizetype PlistDict::indexOf(const QString &key) const
{
    if (_keys.size() < indexFrom)
        return _keys.indexOf(key);
    return _index.value(key, -1);
}

void PlistDict::_indexKey(qsizetype index)
{
    if (_keys.size() < indexFrom)
        return;
    // Empty here means the threshold has just been reached, so the earlier keys are indexed as
    // well. This relies on remove emptying the hash when the size falls below indexFrom.
    if (_index.isEmpty()) {
        _index.reserve(_keys.size() * 2);
        for (qsizetype i = 0; i < _keys.size(); ++i)
            _index.insert(_keys.at(i), i);
        return;
    }
    _index.insert(_keys.at(index), index);
}

PlistValue *PlistDict::find(const QString &key)
{
    const qsizetype index = indexOf(key);
    return index < 0 ? nullptr : &_values[index];
}

const PlistValue *PlistDict::find(const QString &key) const
{
    const qsizetype index = indexOf(key);
    return index < 0 ? nullptr : &_values.at(index);
}

const PlistValue &PlistDict::valueAt(qsizetype index) const
{
    return _values.at(index);
}

PlistValue &PlistDict::valueAt(qsizetype index)
{
    return _values[index];
}

PlistValue &PlistDict::insert(const QString &key, const PlistValue &value)
{
    // The copy is made before the list changes, so value may itself be an element of this
    // dictionary.
    return insert(key, PlistValue(value));
}

PlistValue &PlistDict::insert(const QString &key, PlistValue &&value)
{
    const qsizetype index = indexOf(key);
    if (index >= 0) {
        // A comment that stood before the key stays there when the value changes.
        value.keepPlaceNotesOf(_values.at(index));
        _values[index] = std::move(value);
        return _values[index];
    }
    _keys.append(key);
    _values.append(std::move(value));
    _indexKey(_keys.size() - 1);
    return _values.last();
}

bool PlistDict::remove(const QString &key)
{
    const qsizetype index = indexOf(key);
    if (index < 0)
        return false;
    _keys.removeAt(index);
    _values.removeAt(index);
    if (_keys.size() < indexFrom) {
        _index.clear();
    } else {
        _index.remove(key);
        // Keys behind the removed one moved down a place, so their stored positions are rewritten.
        for (qsizetype i = index; i < _keys.size(); ++i)
            _index[_keys.at(i)] = i;
    }
    return true;
}

void PlistDict::setNotes(const PlistNotes &notes)
{
    _notes = notes.isEmpty() ? nullptr : std::make_shared<const PlistNotes>(notes);
}

void PlistDict::clear()
{
    // The notes are left as they are; only the entries go.
    _keys.clear();
    _values.clear();
    _index.clear();
}

bool PlistDict::operator==(const PlistDict &other) const
{
    if (_keys.size() != other._keys.size())
        return false;
    // Order and the dictionary's own notes do not count. Keys are unique and the sizes are equal,
    // so finding each key of one side in the other is enough.
    for (qsizetype i = 0; i < _keys.size(); ++i) {
        const PlistValue *theirs = other.find(_keys.at(i));
        if (!theirs || !(*theirs == _values.at(i)))
            return false;
    }
    return true;
}
