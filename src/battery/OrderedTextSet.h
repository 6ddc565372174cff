#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>

// A set of texts that remembers the order in which they were first added: External lines and
// warnings already logged come out in the order they were met.
class OrderedTextSet {
public:
    OrderedTextSet() = default;
    OrderedTextSet(std::initializer_list<QString> texts)
    {
        for (const QString &text : texts)
            insert(text);
    }

    // True when the text was not there yet.
    bool insert(const QString &text)
    {
        if (_index.contains(text))
            return false;
        _index.insert(text);
        _values.append(text);
        return true;
    }
    [[nodiscard]] bool contains(const QString &text) const { return _index.contains(text); }
    [[nodiscard]] const QStringList &values() const { return _values; }
    [[nodiscard]] qsizetype size() const { return _values.size(); }
    [[nodiscard]] bool isEmpty() const { return _values.isEmpty(); }
    void clear()
    {
        _values.clear();
        _index.clear();
    }

    [[nodiscard]] QStringList::const_iterator begin() const { return _values.cbegin(); }
    [[nodiscard]] QStringList::const_iterator end() const { return _values.cend(); }

    bool operator==(const OrderedTextSet &other) const { return _values == other._values; }

private:
    QStringList _values;
    QSet<QString> _index;
};
