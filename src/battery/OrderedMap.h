#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Text keys to values in the order the keys were first added: the battery engine's maps come out
// in walk order (methods to patch, wide fields), which the generated table and the log show.
template <typename Value> class OrderedMap {
public:
    [[nodiscard]] bool contains(const QString &key) const { return _index.contains(key); }
    [[nodiscard]] qsizetype size() const { return _keys.size(); }
    [[nodiscard]] bool isEmpty() const { return _keys.isEmpty(); }
    [[nodiscard]] const QStringList &keys() const { return _keys; }
    [[nodiscard]] const QList<Value> &values() const { return _values; }
    [[nodiscard]] const QString &keyAt(qsizetype i) const { return _keys.at(i); }
    [[nodiscard]] const Value &valueAt(qsizetype i) const { return _values.at(i); }

    // The value under key, or nullptr.
    [[nodiscard]] const Value *find(const QString &key) const
    {
        const auto at = _index.constFind(key);
        return at == _index.cend() ? nullptr : &_values.at(*at);
    }
    [[nodiscard]] Value *find(const QString &key)
    {
        const auto at = _index.constFind(key);
        return at == _index.cend() ? nullptr : &_values[*at];
    }
    [[nodiscard]] Value value(const QString &key, const Value &fallback = Value()) const
    {
        const Value *found = find(key);
        return found ? *found : fallback;
    }

    // Replaces the value of a present key in place, else appends the key.
    Value &insert(const QString &key, const Value &value)
    {
        if (Value *found = find(key)) {
            *found = value;
            return *found;
        }
        _index.insert(key, _keys.size());
        _keys.append(key);
        _values.append(value);
        return _values.last();
    }
    // Adds the key only when it is new; true when it was.
    bool insertNew(const QString &key, const Value &value)
    {
        if (contains(key))
            return false;
        insert(key, value);
        return true;
    }

private:
    QStringList _keys;
    QList<Value> _values;
    QHash<QString, qsizetype> _index;
};
