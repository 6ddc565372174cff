#include "acpi/PlistDict.h"

PlistDict::PlistDict() = default;

PlistDict::PlistDict(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

PlistValue PlistDict::value(const QString &key) const
{
    const PlistValue *found = find(key);
    return found ? *found : PlistValue();
}

PlistValue *PlistDict::find(const QString &key)
{
    const qsizetype index = _keys.indexOf(key);
    return index < 0 ? nullptr : &_values[index];
}

const PlistValue *PlistDict::find(const QString &key) const
{
    const qsizetype index = _keys.indexOf(key);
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
    const qsizetype index = _keys.indexOf(key);
    if (index >= 0) {
        _values[index] = value;
        return _values[index];
    }
    _keys.append(key);
    _values.append(value);
    return _values.last();
}

bool PlistDict::remove(const QString &key)
{
    const qsizetype index = _keys.indexOf(key);
    if (index < 0)
        return false;
    _keys.removeAt(index);
    _values.removeAt(index);
    return true;
}

void PlistDict::clear()
{
    _keys.clear();
    _values.clear();
}

bool PlistDict::operator==(const PlistDict &other) const
{
    if (_keys.size() != other._keys.size())
        return false;
    for (qsizetype i = 0; i < _keys.size(); ++i) {
        const PlistValue *theirs = other.find(_keys.at(i));
        if (!theirs || !(*theirs == _values.at(i)))
            return false;
    }
    return true;
}
