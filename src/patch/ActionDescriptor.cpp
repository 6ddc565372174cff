/*
 * Keeps an action's entries as two parallel lists, where the same index in keys and values belongs
 * to the same entry. Entries enter the lists through insert alone, which the constructor, make and
 * withExtra all reach, so keys stay unique and both lists equally long. The getters go through
 * value, a linear scan that yields an invalid QVariant for a missing key. For text output, toText
 * walks both lists in order and valueText writes each value, calling itself for nested lists and
 * maps.
 */
#include "patch/ActionDescriptor.h"

#include <QVariantHash>
#include <QVariantMap>

using namespace Qt::StringLiterals;

ActionDescriptor::ActionDescriptor(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    // A key given twice keeps its first position and takes the later value: a: 1, b: 2, a: 3 ends
    // as a: 3, b: 2.
    for (const auto &[key, value] : entries)
        insert(key, value);
}

ActionDescriptor ActionDescriptor::make(const QString &name, const QString &remark, const QString &note)
{
    return {{u"name"_s, name}, {u"remark"_s, remark}, {u"note"_s, note}};
}

QVariant ActionDescriptor::value(const QString &key) const
{
    const qsizetype index = _keys.indexOf(key);
    return index < 0 ? QVariant() : _values.at(index);
}

void ActionDescriptor::insert(const QString &key, const QVariant &value)
{
    const qsizetype index = _keys.indexOf(key);
    if (index >= 0) {
        _values[index] = value;
        return;
    }
    _keys.append(key);
    _values.append(value);
}

QString ActionDescriptor::name() const
{
    const QVariant name = value(u"name"_s);
    return name.isValid() ? name.toString() : QString();
}

QString ActionDescriptor::remark() const
{
    return value(u"remark"_s).toString();
}

QString ActionDescriptor::note() const
{
    return value(u"note"_s).toString();
}

bool ActionDescriptor::hasExtra() const
{
    return value(u"extra"_s).isValid();
}

QVariant ActionDescriptor::extra() const
{
    return value(u"extra"_s);
}

ActionDescriptor ActionDescriptor::withExtra(const QVariant &value) const
{
    ActionDescriptor copy = *this;
    // If "extra" is already there, its value is replaced where it stands and the key does not move
    // to the end.
    copy.insert(u"extra"_s, value);
    return copy;
}

QString ActionDescriptor::toText() const
{
    QStringList entries;
    for (qsizetype i = 0; i < _keys.size(); ++i)
        entries.append(_keys.at(i) + u": "_s + valueText(_values.at(i)));
    return u'{' + entries.join(u", "_s) + u'}';
}

QString ActionDescriptor::valueText(const QVariant &value)
{
    // In Qt 6 a valid QVariant holding a null QString is not null itself, so it gets past this
    // test and is written as empty text.
    if (!value.isValid() || value.isNull())
        return u"null"_s;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items.append(valueText(item));
        return u'[' + items.join(u", "_s) + u']';
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash has no order of its own; QVariant::toMap sorts it by key.
        const QVariantMap map = value.toMap();
        QStringList items;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            items.append(it.key() + u": "_s + valueText(it.value()));
        return u'{' + items.join(u", "_s) + u'}';
    }
    default:
        break;
    }
    // Numbers have no case above and are written here, 42 as "42".
    if (value.canConvert<QString>())
        return value.toString();
    // A record kind of its own (an option panel's value): its type, as the value has no text.
    return u'<' + QString::fromLatin1(value.metaType().name()) + u'>';
}

bool ActionDescriptor::operator==(const ActionDescriptor &other) const
{
    return _keys == other._keys && _values == other._values;
}
