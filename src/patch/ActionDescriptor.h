#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <utility>

// The record of one action as the catalogue, the presets and the action runner pass it on: text
// keys to values, in insertion order (the order shows in messages). A catalogue entry holds
// "name", "remark" and "note"; a preset copy adds "extra" (an Intel ME device id or a backlight
// UID); a preset item's map (SsdtItem::toMap) carries its tier flags and prebuilt flag as well. A
// key may hold an unset (invalid) value, which reads as absent.
class ActionDescriptor {
public:
    ActionDescriptor() = default;
    ActionDescriptor(std::initializer_list<std::pair<QString, QVariant>> entries);
    // A catalogue entry: "name", "remark", "note".
    static ActionDescriptor make(const QString &name, const QString &remark, const QString &note);

    [[nodiscard]] bool isEmpty() const { return _keys.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return _keys.size(); }
    [[nodiscard]] const QStringList &keys() const { return _keys; }
    [[nodiscard]] bool contains(const QString &key) const { return _keys.contains(key); }
    // The value under key; an invalid QVariant when the key is missing or unset.
    [[nodiscard]] QVariant value(const QString &key) const;
    // Replaces the value of an existing key in place, else appends the key.
    void insert(const QString &key, const QVariant &value);

    // "name" as text, "" when missing or unset: the key of the action map.
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString remark() const;
    [[nodiscard]] QString note() const;
    // "extra" is present and set.
    [[nodiscard]] bool hasExtra() const;
    [[nodiscard]] QVariant extra() const;
    // A copy with "extra" set to value (appended after the other keys).
    [[nodiscard]] ActionDescriptor withExtra(const QVariant &value) const;

    // "{name: SSDT-HPET, remark: ..., note: ...}": every entry in order as key, ": " and the
    // value's text, "null" for an unset value.
    [[nodiscard]] QString toText() const;
    // A value as toText writes it: texts as they are, flags as true/false, lists in brackets, maps
    // in braces.
    [[nodiscard]] static QString valueText(const QVariant &value);

    // The same keys in the same order with equal values.
    bool operator==(const ActionDescriptor &other) const;

private:
    QStringList _keys;
    QList<QVariant> _values;
};
