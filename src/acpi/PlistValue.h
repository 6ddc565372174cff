#pragma once

#include "acpi/PlistDict.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <concepts>
#include <memory>

class PlistValue;
using PlistArray = QList<PlistValue>;

// One value of a property list: dictionary, array, text, 64-bit integer, real, boolean, data
// (bytes) or date. A default-constructed value is missing ("null"); it can be held, but the
// writer refuses it. Bytes are always data and lists always arrays, so a file read and written
// again keeps its element kinds.
class PlistValue {
public:
    enum class Type { null, dict, array, string, integer, real, boolean, data, date };

    PlistValue() = default;
    PlistValue(const PlistDict &dict) : _type(Type::dict), _dict(dict) {}
    PlistValue(PlistDict &&dict) : _type(Type::dict), _dict(std::move(dict)) {}
    PlistValue(const PlistArray &array) : _type(Type::array), _array(array) {}
    PlistValue(PlistArray &&array) : _type(Type::array), _array(std::move(array)) {}
    PlistValue(const QString &text) : _type(Type::string), _string(text) {}
    PlistValue(const QByteArray &bytes) : _type(Type::data), _data(bytes) {}
    PlistValue(const QDateTime &date) : _type(Type::date), _date(date) {}
    PlistValue(bool value) : _type(Type::boolean), _boolean(value) {}
    PlistValue(double value) : _type(Type::real), _real(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T value)
        : _type(Type::integer), _integer(static_cast<qint64>(value))
    {
    }
    // A C string literal would otherwise silently become a boolean.
    PlistValue(const char *) = delete;
    PlistValue(const char16_t *) = delete;

    [[nodiscard]] Type type() const { return _type; }
    [[nodiscard]] bool isNull() const { return _type == Type::null; }
    [[nodiscard]] bool isDict() const { return _type == Type::dict; }
    [[nodiscard]] bool isArray() const { return _type == Type::array; }
    [[nodiscard]] bool isString() const { return _type == Type::string; }
    [[nodiscard]] bool isInteger() const { return _type == Type::integer; }
    [[nodiscard]] bool isReal() const { return _type == Type::real; }
    [[nodiscard]] bool isBoolean() const { return _type == Type::boolean; }
    [[nodiscard]] bool isData() const { return _type == Type::data; }
    [[nodiscard]] bool isDate() const { return _type == Type::date; }

    // The value when it has that kind, else an empty or zero value.
    [[nodiscard]] QString toString() const { return isString() ? _string : QString(); }
    [[nodiscard]] qint64 toInteger() const { return isInteger() ? _integer : 0; }
    [[nodiscard]] double toReal() const { return isReal() ? _real : 0.0; }
    [[nodiscard]] bool toBoolean() const { return isBoolean() && _boolean; }
    [[nodiscard]] QByteArray toData() const { return isData() ? _data : QByteArray(); }
    [[nodiscard]] QDateTime toDate() const { return isDate() ? _date : QDateTime(); }
    // On a temporary value these hand out a copy, so a chain such as
    // root.value("ACPI").toDict().value("Add").toArray() never refers to a destroyed value.
    [[nodiscard]] const PlistArray &toArray() const &;
    [[nodiscard]] PlistArray toArray() &&;
    [[nodiscard]] const PlistDict &toDict() const &;
    [[nodiscard]] PlistDict toDict() &&;

    // The stored container, to change it in place; only for a value of that kind.
    [[nodiscard]] PlistArray &asArray();
    [[nodiscard]] PlistDict &asDict();

    // Name of the kind, as failure messages print it ("dict", "string", ..., "null").
    [[nodiscard]] QString typeName() const;
    [[nodiscard]] static QString typeName(Type type);
    // The value as one line of a log message: texts as they are, "true"/"false", numbers in
    // decimal, data in upper-case hex, containers summarised.
    [[nodiscard]] QString displayText() const;

    // The comments and processing instructions that stood before the value (in a dictionary,
    // before its key), between its key and it and, for an array, after its last element
    // (PlistNotes); null when there are none. Copies share them.
    [[nodiscard]] const PlistNotes *notes() const { return _notes.get(); }
    void setNotes(const PlistNotes &notes);
    // Takes the notes that stood before `previous` and after its key, when this value brings none
    // of its own: the value that takes another's place in a dictionary or an array keeps them.
    void keepPlaceNotesOf(const PlistValue &previous);

    // Structural equality: same kind and value; dictionaries regardless of key order; notes are
    // not compared.
    bool operator==(const PlistValue &other) const;

private:
    Type _type = Type::null;
    QString _string;
    qint64 _integer = 0;
    double _real = 0.0;
    bool _boolean = false;
    QByteArray _data;
    QDateTime _date;
    PlistArray _array;
    PlistDict _dict;
    std::shared_ptr<const PlistNotes> _notes;
};
