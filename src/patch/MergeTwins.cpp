/*
 * Compares a rename or drop already in config.plist with one a snippet brings, for OpenCore and
 * Clover entries. Values are read through one lookup that tolerates a missing key, and drops and
 * differences compare them as bytes, so a string and data can match. Nothing here changes an entry
 * or keeps state.
 */
#include "patch/MergeTwins.h"

#include "efi/LoaderSchema.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QByteArray bytesOf(const PlistValue &value)
{
    if (value.isData())
        return value.toData();
    if (value.isString())
        return value.toString().toLatin1();
    // An integer becomes its decimal digits, so 5 equals the string "5"; 0 becomes no bytes and so
    // equals a missing key.
    if (value.isInteger())
        return value.toInteger() == 0 ? QByteArray() : QByteArray::number(value.toInteger());
    return {};
}

bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// The reference points into the entry or at the shared empty value, so it must not outlive the
// entry.
const PlistValue &at(const PlistValue &entry, const QString &key)
{
    static const PlistValue none;
    if (!entry.isDict())
        return none;
    const PlistValue *value = entry.toDict().find(key);
    return value ? *value : none;
}

} // namespace

namespace MergeTwins {

bool sameRename(PlistType type, const PlistValue &users, const PlistValue &added)
{
    if (!users.isDict() || !added.isDict())
        return false;
    if (at(users, u"Find"_s) != at(added, u"Find"_s) || at(users, u"Replace"_s) != at(added, u"Replace"_s))
        return false;
    // Clover renames are settled by the bytes alone; only OpenCore entries go on to the header
    // filters.
    if (type != PlistType::openCore)
        return true;
    return LoaderSchema::HeaderFilter::ofOpenCore(users.toDict())
        .meets(LoaderSchema::HeaderFilter::ofOpenCore(added.toDict()));
}

bool sameDrop(PlistType type, const PlistValue &users, const PlistValue &added)
{
    if (!users.isDict() || !added.isDict())
        return false;
    const QStringList keys = type == PlistType::openCore ? QStringList{u"TableSignature"_s, u"OemTableId"_s}
                                                         : QStringList{u"Signature"_s, u"TableId"_s};
    return std::all_of(keys.cbegin(), keys.cend(), [&](const QString &key) {
        return bytesOf(at(users, key)) == bytesOf(at(added, key));
    });
}

bool isOn(PlistType type, const PlistValue &entry)
{
    return LoaderSchema::isOn(type, entry);
}

QStringList differences(PlistType type, const PlistValue &users, const PlistValue &added)
{
    QStringList keys;
    if (isOn(type, users) != isOn(type, added))
        keys << (type == PlistType::openCore ? u"Enabled"_s : u"Disabled"_s);
    const QStringList compared =
        type == PlistType::openCore
            ? QStringList{u"TableSignature"_s, u"OemTableId"_s, u"TableLength"_s, u"Count"_s,      u"Skip"_s,
                          u"Limit"_s,          u"Base"_s,       u"Mask"_s,        u"ReplaceMask"_s}
            : QStringList{u"Count"_s, u"Skip"_s, u"TgtBridge"_s};
    // Zeros and nothing are one value to the boot loader (every table, no count).
    const auto valueOf = [](const PlistValue &value) {
        // An absent Count and Count 0 both come out empty and are not listed; Count 1 gives "1"
        // and is. An empty array counts as all zero too.
        const QByteArray bytes = bytesOf(value);
        return allZero(bytes) ? QByteArray() : bytes;
    };
    for (const QString &key : compared) {
        if (valueOf(at(users, key)) != valueOf(at(added, key)))
            keys << key;
    }
    return keys;
}

} // namespace MergeTwins
