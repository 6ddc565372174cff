/*
 * Turns hex text and plist values into bytes, puts entries into dependency order, and walks or
 * builds key paths in a plist tree. The two list sorters differ only in how they read a name from
 * an element; sortByDependencies does the rest with the order that dependencySortedPaths computes.
 * Of the path functions, findAtPath reports a gap with null, while the two building ones fill gaps
 * and throw AcpiError when a node on the way cannot be entered. No state is kept between calls.
 */
#include "acpi/PatchEntries.h"

#include "acpi/AcpiError.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

bool PatchSpec::isEmpty() const
{
    // enabled defaults to true, so a spec whose only change is enabled = false counts as set and
    // is not skipped.
    return comment.isEmpty() && find.isEmpty() && replace.isEmpty() && enabled && !disabled && !table &&
           !signature && !tableId && !length && base.isEmpty() && baseSkip == 0 && count == 0 && limit == 0 &&
           skip == 0 && mask.isEmpty() && replaceMask.isEmpty();
}

bool DropSpec::isEmpty() const
{
    // As with patches, the test is against the defaults: setting only all, or clearing only
    // enabled, makes the spec count.
    return comment.isEmpty() && !all && enabled && !table && !signature && !tableId && !length;
}

namespace PatchEntries {

QByteArray hexBytes(const QString &hex, const QString &what)
{
    if (hex.isEmpty())
        throw AcpiError(what + u" 为空"_s);
    if (hex.size() % 2 != 0)
        throw AcpiError(what + u" 的十六进制文本长度为奇数: "_s + hex);
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so each one
    // is checked first; otherwise a typing error would silently yield different bytes.
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        const bool digit = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!digit)
            throw AcpiError(what + u" 不是有效的十六进制文本: "_s + hex);
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QByteArray getData(const PlistValue &value, int padTo)
{
    QByteArray bytes;
    switch (value.type()) {
    case PlistValue::Type::null:
        break;
    case PlistValue::Type::string:
        bytes = value.toString().toLatin1();
        break;
    case PlistValue::Type::data:
        bytes = value.toData();
        break;
    case PlistValue::Type::array:
        for (const PlistValue &element : value.toArray()) {
            // One element of another kind discards the bytes gathered so far, and this return also
            // bypasses the padding below.
            if (!element.isInteger())
                return {};
            // The low byte of each integer is kept: 256 becomes 0x00 and -1 becomes 0xFF.
            bytes.append(static_cast<char>(element.toInteger() & 0xFF));
        }
        break;
    default:
        throw AcpiError(u"Data must be String, List<int> or Uint8List"_s);
    }
    // Empty stays empty whatever padTo is, so a missing value does not turn into a run of zeros.
    // Four bytes with padTo 8 gain four zeros; longer data is not cut.
    if (!bytes.isEmpty() && bytes.size() < padTo)
        bytes.append(QByteArray(padTo - bytes.size(), '\0'));
    return bytes;
}

QByteArray normalizedHeaderField(const QByteArray &field)
{
    QByteArray out = field;
    for (char &c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            c = '?';
    }
    return out;
}

// A depth-first walk that appends a name only after its dependencies. With the names A, B and A
// depending on B, visiting A first visits B, so the result is B, A.
QStringList dependencySortedPaths(const QStringList &names, const AmlDependencies &dependencies)
{
    QStringList unique;
    for (const QString &name : names) {
        if (!unique.contains(name))
            unique.append(name);
    }
    QStringList result;
    QSet<QString> placed;
    QSet<QString> visiting;
    std::function<void(const QString &)> visit = [&](const QString &name) {
        // A name still in visiting is being worked on further up the recursion, which means a
        // cycle. Returning ends it: if A and B need each other and A comes first, the result is B,
        // A.
        if (placed.contains(name) || visiting.contains(name))
            return;
        visiting.insert(name);
        for (const auto &[table, before] : dependencies) {
            if (table != name)
                continue;
            for (const QString &dependency : before) {
                // A dependency that is not in the list is neither added nor followed, so its own
                // dependencies have no effect through it.
                if (unique.contains(dependency))
                    visit(dependency);
            }
            // The first pair for a table decides; a later pair with the same table name is not
            // read.
            break;
        }
        visiting.remove(name);
        placed.insert(name);
        result.append(name);
    };
    for (const QString &name : unique)
        visit(name);
    return result;
}

namespace {

// Stable re-order: elements with a name by the name's place in dependency order (equal names in
// their old order), then the elements without a name in their old order.
void sortByDependencies(PlistArray &elements, const AmlDependencies &dependencies,
                        const std::function<std::optional<QString>(const PlistValue &)> &nameOf)
{
    if (elements.size() < 2)
        return;
    QStringList names;
    for (const PlistValue &element : elements) {
        if (const auto name = nameOf(element))
            names.append(*name);
    }
    const QStringList ordered = dependencySortedPaths(names, dependencies);
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < ordered.size(); ++i)
        position.insert(ordered.at(i), i);
    const auto rank = [&](const PlistValue &element) {
        const auto name = nameOf(element);
        // ordered.size() is one past the last position, which puts unnamed elements behind the
        // named ones. They all share this rank, so the stable sort keeps their order.
        return name ? position.value(*name) : ordered.size();
    };
    std::stable_sort(elements.begin(), elements.end(),
                     [&](const PlistValue &a, const PlistValue &b) { return rank(a) < rank(b); });
}

} // namespace

void sortAddEntriesByDependencies(PlistArray &entries, const AmlDependencies &dependencies)
{
    sortByDependencies(entries, dependencies, [](const PlistValue &element) -> std::optional<QString> {
        const PlistValue *path = element.isDict() ? element.toDict().find(u"Path"_s) : nullptr;
        // An entry that is no dictionary, or whose Path is missing or not text, counts as unnamed
        // and moves to the end.
        if (!path || !path->isString())
            return std::nullopt;
        return path->toString();
    });
}

void sortSortedOrderByDependencies(PlistArray &names, const AmlDependencies &dependencies)
{
    sortByDependencies(names, dependencies, [](const PlistValue &element) -> std::optional<QString> {
        if (!element.isString())
            return std::nullopt;
        return element.toString();
    });
}

const PlistValue *findAtPath(const PlistDict &root, const QStringList &keys)
{
    const PlistDict *dict = &root;
    const PlistValue *value = nullptr;
    for (const QString &key : keys) {
        if (!dict)
            return nullptr;
        value = dict->find(key);
        if (!value)
            return nullptr;
        // Null matters only if another key follows; the last value may be of any kind.
        dict = value->isDict() ? &value->toDict() : nullptr;
    }
    return value;
}

// A node created here starts empty, so every key below it is created too. A throw can therefore
// come only from nodes that were there before, and it leaves the tree's content unchanged. The
// reference points into the parent's value list, so a later insert or remove there can invalidate
// it.
PlistValue &getOrInitAtPath(PlistDict &root, const QStringList &keys)
{
    Q_ASSERT(!keys.isEmpty());
    QStringList path = keys;
    // ("ACPI", "") is the ACPI dictionary itself.
    if (path.size() > 1 && path.last().isEmpty())
        path.removeLast();
    PlistDict *node = &root;
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        PlistValue *next = node->find(path.at(i));
        if (!next)
            next = &node->insert(path.at(i), PlistDict());
        if (!next->isDict())
            throw AcpiError(u"路径 "_s + path.mid(0, i + 1).join(u'.') + u" 不是 Map，而是 "_s +
                            next->typeName());
        node = &next->asDict();
    }
    const QString &last = path.last();
    PlistValue *found = node->find(last);
    if (!found) {
        if (last.toLower().contains(u"map"_s))
            return node->insert(last, PlistDict());
        return node->insert(last, PlistArray());
    }
    if (!found->isArray() && !found->isDict())
        throw AcpiError(u"路径 "_s + path.join(u'.') + u" 既不是 List 也不是 Map，而是 "_s +
                        found->typeName());
    return *found;
}

PlistValue &ensurePath(PlistDict &root, const QStringList &keys, PlistValue::Type finalType)
{
    Q_ASSERT(!keys.isEmpty());
    Q_ASSERT(finalType == PlistValue::Type::array || finalType == PlistValue::Type::dict);
    PlistValue *current = nullptr;
    PlistDict *dict = &root;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString &key = keys.at(i);
        const bool last = i + 1 == keys.size();
        if (dict) {
            current = dict->find(key);
            if (!current) {
                const PlistValue fresh = !last || finalType == PlistValue::Type::dict
                                             ? PlistValue(PlistDict())
                                             : PlistValue(PlistArray());
                current = &dict->insert(key, fresh);
            }
        } else if (current && current->isArray()) {
            // The prefix is dropped but the rest is still read as decimal: "0x10" picks element
            // 10, not 16.
            QString digits = key;
            if (digits.startsWith(u"0x"_s))
                digits.remove(0, 2);
            bool ok = false;
            const qsizetype index = digits.toLongLong(&ok, 10);
            // Lists are not grown: with three elements, index 3 throws.
            if (!ok || index < 0 || index >= current->asArray().size())
                throw AcpiError(u"Invalid index \""_s + key + u"\" for List"_s);
            current = &current->asArray()[index];
        } else {
            throw AcpiError(u"last should be either a Map or a List"_s);
        }
        // Null for a list or a plain value, which sends the next key to the index branch or to the
        // throw above.
        dict = current->isDict() ? &current->asDict() : nullptr;
    }
    return *current;
}

} // namespace PatchEntries
