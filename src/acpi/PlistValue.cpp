/*
 * Reads, compares and describes a property list value, which holds separate members for its
 * possible contents and a type tag that says which one counts. The read accessors check that tag
 * and fall back to an empty container, while the in-place accessors only assert it. Notes sit
 * beside the value behind a shared pointer to const data, so they are replaced as a whole and not
 * edited in place.
 */
#include "acpi/PlistValue.h"

#include <QtNumeric>

using namespace Qt::StringLiterals;

const PlistArray &PlistValue::toArray() const &
{
    static const PlistArray empty;
    // The result is a reference, so the fallback must outlive the call; one static empty array
    // serves values of other kinds.
    return isArray() ? _array : empty;
}

PlistArray PlistValue::toArray() &&
{
    return isArray() ? std::move(_array) : PlistArray();
}

const PlistDict &PlistValue::toDict() const &
{
    static const PlistDict empty;
    return isDict() ? _dict : empty;
}

PlistDict PlistValue::toDict() &&
{
    return isDict() ? std::move(_dict) : PlistDict();
}

PlistArray &PlistValue::asArray()
{
    Q_ASSERT(isArray());
    return _array;
}

PlistDict &PlistValue::asDict()
{
    Q_ASSERT(isDict());
    return _dict;
}

void PlistValue::setNotes(const PlistNotes &notes)
{
    // Empty notes are stored as null, so callers need only test the pointer. Copies made earlier
    // keep the old notes, since only this value's pointer changes.
    _notes = notes.isEmpty() ? nullptr : std::make_shared<const PlistNotes>(notes);
}

void PlistValue::keepPlaceNotesOf(const PlistValue &previous)
{
    const PlistNotes *theirs = previous.notes();
    if (!theirs || (theirs->before.isEmpty() && theirs->afterKey.isEmpty()))
        return;
    // A note of its own in either place stops the takeover, so the two places are not mixed from
    // both values.
    if (_notes && (!_notes->before.isEmpty() || !_notes->afterKey.isEmpty()))
        return;
    // Starts from the value's own notes, so that an array's comments after its last element
    // survive the takeover.
    PlistNotes notes = _notes ? *_notes : PlistNotes();
    notes.before = theirs->before;
    notes.afterKey = theirs->afterKey;
    setNotes(notes);
}

QString PlistValue::typeName() const
{
    return typeName(_type);
}

QString PlistValue::typeName(Type type)
{
    switch (type) {
    case Type::null:
        return u"null"_s;
    case Type::dict:
        return u"dict"_s;
    case Type::array:
        return u"array"_s;
    case Type::string:
        return u"string"_s;
    case Type::integer:
        return u"integer"_s;
    case Type::real:
        return u"real"_s;
    case Type::boolean:
        return u"boolean"_s;
    case Type::data:
        return u"data"_s;
    case Type::date:
        return u"date"_s;
    }
    return u"null"_s;
}

QString PlistValue::displayText() const
{
    switch (_type) {
    case Type::null:
        return u"null"_s;
    case Type::dict:
        return u"{"_s + QString::number(_dict.size()) + u" keys}"_s;
    case Type::array:
        return u"["_s + QString::number(_array.size()) + u" items]"_s;
    case Type::string:
        return _string;
    case Type::integer:
        return QString::number(_integer);
    case Type::real:
        return QString::number(_real, 'g', QLocale::FloatingPointShortest);
    case Type::boolean:
        return _boolean ? u"true"_s : u"false"_s;
    case Type::data:
        return QString::fromLatin1(_data.toHex().toUpper());
    case Type::date:
        return _date.toUTC().toString(Qt::ISODate);
    }
    return {};
}

bool PlistValue::operator==(const PlistValue &other) const
{
    // The kind is compared first, so integer 1 and real 1.0 are different values.
    if (_type != other._type)
        return false;
    switch (_type) {
    case Type::null:
        return true;
    case Type::dict:
        return _dict == other._dict;
    case Type::array:
        return _array == other._array;
    case Type::string:
        return _string == other._string;
    case Type::integer:
        return _integer == other._integer;
    case Type::real:
        // NaN never equals itself, but a value read back must still compare equal.
        return _real == other._real || (qIsNaN(_real) && qIsNaN(other._real));
    case Type::boolean:
        return _boolean == other._boolean;
    case Type::data:
        return _data == other._data;
    case Type::date:
        return _date == other._date;
    }
    return false;
}
