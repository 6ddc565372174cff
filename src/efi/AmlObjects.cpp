/*
 * Reads a table's AML once and answers lookups from what that pass recorded. `of` cuts the table
 * to its stated length and runs a Walk, which fills two lists: the named objects with their
 * offsets, and the ranges it gave up on. Inside the Walk, `_termList` steps from term to term
 * through `_term`, and the readers return the offset just past what they read, or nothing. A
 * failure climbs to the nearest `_termList`, which marks the rest of its range unread, while
 * reading goes on after the enclosing frame. `find` and `devicesNamed` use the two lists alone, so
 * the table's bytes are no longer needed.
 */
#include "efi/AmlObjects.h"

#include "efi/TableDeclarations.h"

#include <QHash>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Kind = AmlObjects::Kind;

// The size of the standard ACPI table header; the AML starts right after it.
constexpr qsizetype headerSize = 36;
// Frames nest far less deeply in any table; deeper is no table the walk follows.
constexpr int maxDepth = 64;

// The operands of the expression opcodes a table may hold outside its methods: T a term, N a
// name, B/W/D a byte, word or double word.
const QHash<int, QByteArray> &operandsOf()
{
    // The letters are read left to right by `_operands`: 0x5B80 with "NBTT" takes a name, one byte
    // and two terms. An entry without letters is an opcode that stands alone, whereas an opcode
    // without an entry stops the walk. An omitted target is a zero byte, which reads as the
    // one-byte term Zero, so a "T" covers it too.
    static const QHash<int, QByteArray> table{
        {0x70, "TT"},
        {0x71, "T"},
        {0x72, "TTT"},
        {0x73, "TTT"},
        {0x74, "TTT"},
        {0x75, "T"},
        {0x76, "T"},
        {0x77, "TTT"},
        {0x78, "TTTT"},
        {0x79, "TTT"},
        {0x7A, "TTT"},
        {0x7B, "TTT"},
        {0x7C, "TTT"},
        {0x7D, "TTT"},
        {0x7E, "TTT"},
        {0x7F, "TTT"},
        {0x80, "TT"},
        {0x81, "TT"},
        {0x82, "TT"},
        {0x83, "T"},
        {0x84, "TTT"},
        {0x85, "TTT"},
        {0x86, "TT"},
        {0x87, "T"},
        {0x88, "TTT"},
        {0x89, "TBTBTT"},
        {0x8A, "TTN"},
        {0x8B, "TTN"},
        {0x8C, "TTN"},
        {0x8D, "TTN"},
        {0x8E, "T"},
        {0x8F, "TTN"},
        {0x90, "TT"},
        {0x91, "TT"},
        {0x92, "T"},
        {0x93, "TT"},
        {0x94, "TT"},
        {0x95, "TT"},
        {0x96, "TT"},
        {0x97, "TT"},
        {0x98, "TT"},
        {0x99, "TT"},
        {0x9C, "TTT"},
        {0x9D, "TT"},
        {0x9E, "TTTT"},
        {0x9F, ""},
        {0xA3, ""},
        {0xA4, "T"},
        {0xA5, ""},
        {0xCC, ""},
        // Extended opcodes (after 0x5B), as 0x5B00 + the second byte.
        {0x5B12, "TT"},
        {0x5B13, "TTTN"},
        {0x5B1F, "TTTTTT"},
        {0x5B20, "NT"},
        {0x5B21, "T"},
        {0x5B22, "T"},
        {0x5B23, "TW"},
        {0x5B24, "T"},
        {0x5B25, "TT"},
        {0x5B26, "T"},
        {0x5B27, "T"},
        {0x5B28, "TT"},
        {0x5B29, "TT"},
        {0x5B2A, "T"},
        {0x5B30, ""},
        {0x5B31, ""},
        {0x5B32, "BDT"},
        {0x5B33, ""},
        // Named objects that are no frame: Mutex, Event, OperationRegion, DataTableRegion.
        {0x5B01, "NB"},
        {0x5B02, "N"},
        {0x5B80, "NBTT"},
        {0x5B88, "NTTT"},
        // Alias, External.
        {0x06, "NN"},
        {0x15, "NBB"},
    };
    return table;
}

bool isLeadChar(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isLeadChar(c) || (c >= '0' && c <= '9');
}

// A name as written in the AML, not yet resolved: `up` counts its leading carets. The null name
// has no segments, so an empty list is a valid result and not a failure.
struct Name {
    bool root = false;
    int up = 0;
    QStringList segments;
};

// One pass over one table. It keeps a reference to the bytes, so the array given to it must
// outlive the walk; the two public lists are its result.
class Walk {
public:
    explicit Walk(const QByteArray &table) : _data(table) {}

    QList<AmlObjects::Object> objects;
    QList<std::pair<qsizetype, qsizetype>> unread;

    void run()
    {
        if (_data.size() < headerSize)
            return;
        _termList(headerSize, _data.size(), {}, 0);
    }

private:
    // The cast matters where char is signed: without it 0xA0 would come out negative and match
    // none of the opcode cases.
    [[nodiscard]] int _byte(qsizetype at) const { return static_cast<unsigned char>(_data.at(at)); }

    // The frame's end (its PkgLength counts itself), and where its contents start.
    [[nodiscard]] std::optional<std::pair<qsizetype, qsizetype>> _package(qsizetype at, qsizetype end) const
    {
        if (at >= end)
            return std::nullopt;
        const int lead = _byte(at);
        // The top two bits of the lead byte say how many more length bytes follow, 0 to 3.
        const int follow = lead >> 6;
        if (at + 1 + follow > end)
            return std::nullopt;
        // Alone, the lead byte holds the length in six bits. With bytes following it gives the low
        // four bits, and each further byte adds eight above them: 0x41 0x02 is 1 + (2 << 4) = 33.
        qsizetype length = follow == 0 ? (lead & 0x3F) : (lead & 0x0F);
        for (int i = 0; i < follow; ++i)
            length |= qsizetype(_byte(at + 1 + i)) << (4 + 8 * i);
        const qsizetype frameEnd = at + length;
        // A length too short to cover its own bytes would put the frame's end before its contents,
        // and one past `end` would leave the parent frame. Both are refused.
        if (length < 1 + follow || frameEnd > end)
            return std::nullopt;
        return std::pair{frameEnd, at + 1 + follow};
    }

    [[nodiscard]] std::optional<std::pair<Name, qsizetype>> _name(qsizetype at, qsizetype end) const
    {
        Name name;
        if (at < end && _data.at(at) == '\\') {
            name.root = true;
            ++at;
        }
        while (at < end && _data.at(at) == '^') {
            ++name.up;
            ++at;
        }
        if (at >= end)
            return std::nullopt;
        int count = 1;
        // The null name: the prefixes read so far are the whole name, and one byte is used up.
        if (_byte(at) == 0x00)
            return std::pair{name, at + 1};
        if (_byte(at) == 0x2E) {
            count = 2;
            ++at;
        } else if (_byte(at) == 0x2F) {
            if (at + 1 >= end)
                return std::nullopt;
            count = _byte(at + 1);
            at += 2;
        }
        // Checked once for all segments, four bytes each, before any is read. This also covers a
        // table that ends right after the prefix byte.
        if (at + 4 * qsizetype(count) > end)
            return std::nullopt;
        for (int s = 0; s < count; ++s, at += 4) {
            const QByteArray segment = _data.mid(at, 4);
            // Checking each character keeps bytes that are no name from being recorded as an
            // object's path.
            if (!isLeadChar(segment.at(0)) || !std::all_of(segment.cbegin() + 1, segment.cend(), isNameChar))
                return std::nullopt;
            name.segments << QString::fromLatin1(segment);
        }
        return std::pair{name, at};
    }

    // A rooted name ignores the scope. Any other gets its carets back, so `up` 1 with segment EC0_
    // becomes "^EC0_", and is resolved against the scope. The empty scope at the table's top level
    // counts as the root.
    [[nodiscard]] static QString _pathOf(const Name &name, const QString &scope)
    {
        if (name.root)
            return TableDeclarations::key(u'\\' + name.segments.join(u'.'));
        return TableDeclarations::resolved(QString(name.up, u'^') + name.segments.join(u'.'),
                                           scope.isEmpty() ? u"\\"_s : scope);
    }

    // The null name's 0x00 is left out on purpose: where a term is expected, that byte is the
    // constant Zero.
    [[nodiscard]] static bool _startsName(int byte)
    {
        return byte == '\\' || byte == '^' || byte == 0x2E || byte == 0x2F || isLeadChar(char(byte));
    }

    // Terms up to `end`; what follows a term it cannot read is unread.
    void _termList(qsizetype at, qsizetype end, const QString &scope, int depth)
    {
        while (at < end) {
            // Past the depth limit no term is tried, so the whole range becomes unread instead of
            // recursing further.
            const std::optional<qsizetype> next =
                depth > maxDepth ? std::nullopt : _term(at, end, scope, depth);
            if (!next || *next <= at) {
                // AML has no mark to pick up the thread at, so everything from the failed term to
                // the end of this range is given up. The caller still knows where its frame ends
                // and goes on from there.
                unread.append({at, end});
                return;
            }
            at = *next;
        }
    }

    // A frame that opens a scope of its own: `skip` fixed bytes after its name.
    std::optional<qsizetype> _scoped(qsizetype at, qsizetype body, qsizetype end, Kind kind,
                                     const QString &scope, int depth, int skip)
    {
        const auto package = _package(body, end);
        if (!package)
            return std::nullopt;
        // The name is bounded by the frame's own end, not the parent's, and the fixed bytes after
        // it must fit in the frame as well.
        const auto name = _name(package->second, package->first);
        if (!name || name->second + skip > package->first)
            return std::nullopt;
        const QString path = _pathOf(name->first, scope);
        // Appended before the body is walked, which keeps the list in table order with a frame
        // ahead of what it holds.
        objects.append({path, kind, at, package->first});
        if (kind != Kind::method)
            _termList(name->second + skip, package->first, path, depth + 1);
        // Returned even if part of the body was unreadable: the gap is already in `unread`, and
        // the objects after this frame can still be found.
        return package->first;
    }

    // Returns the offset after the last operand, or nothing as soon as one fails or passes `end`.
    // For an OperationRegion 5B 80 "ERAM" 03 00 0A FF the operands take 4 + 1 + 1 + 2 = 8 bytes.
    // Names read here are stepped over, not recorded.
    std::optional<qsizetype> _operands(qsizetype at, qsizetype end, const QByteArray &kinds,
                                       const QString &scope, int depth)
    {
        for (const char kind : kinds) {
            std::optional<qsizetype> next;
            switch (kind) {
            case 'T':
                next = _term(at, end, scope, depth + 1);
                break;
            case 'N':
                if (const auto name = _name(at, end))
                    next = name->second;
                break;
            case 'B':
                next = at + 1;
                break;
            case 'W':
                next = at + 2;
                break;
            case 'D':
                next = at + 4;
                break;
            }
            if (!next || *next > end)
                return std::nullopt;
            at = *next;
        }
        return at;
    }

    std::optional<qsizetype> _term(qsizetype at, qsizetype end, const QString &scope, int depth)
    {
        if (at >= end || depth > maxDepth)
            return std::nullopt;
        const int op = _byte(at);
        switch (op) {
        case 0x00: // Zero
        case 0x01: // One
        case 0xFF: // Ones
            return at + 1;
        // The four constant prefixes carry 1, 2, 4 and 8 bytes of data, hence steps of 2, 3, 5 and
        // 9 with the prefix.
        case 0x0A:
            return at + 2 <= end ? std::optional(at + 2) : std::nullopt;
        case 0x0B:
            return at + 3 <= end ? std::optional(at + 3) : std::nullopt;
        case 0x0C:
            return at + 5 <= end ? std::optional(at + 5) : std::nullopt;
        case 0x0E:
            return at + 9 <= end ? std::optional(at + 9) : std::nullopt;
        case 0x0D: { // a string, up to its NUL
            // The search runs over the whole table, so a NUL beyond this frame has to be refused
            // afterwards.
            const qsizetype nul = _data.indexOf('\0', at + 1);
            return nul >= 0 && nul < end ? std::optional(nul + 1) : std::nullopt;
        }
        case 0x08: { // Name
            const auto name = _name(at + 1, end);
            if (!name)
                return std::nullopt;
            const std::optional<qsizetype> value = _term(name->second, end, scope, depth + 1);
            if (!value)
                return std::nullopt;
            // Recorded once the value has been read, because the object's end is the value's end.
            // If the value fails, the Name is not listed and lies in the unread range.
            objects.append({_pathOf(name->first, scope), Kind::name, at, *value});
            return value;
        }
        case 0x10:
            return _scoped(at, at + 1, end, Kind::scope, scope, depth, 0);
        case 0x14:
            return _scoped(at, at + 1, end, Kind::method, scope, depth, 0);
        case 0x11: // Buffer
        case 0x12: // Package
        case 0x13: // VarPackage
        case 0xA2: // While: code
            // The length alone is used, so data bytes that look like opcodes are not taken for
            // terms.
            if (const auto package = _package(at + 1, end))
                return package->first;
            return std::nullopt;
        case 0xA0: { // If: a predicate, then what it declares where it holds
            const auto package = _package(at + 1, end);
            if (!package)
                return std::nullopt;
            const std::optional<qsizetype> predicate =
                _term(package->second, package->first, scope, depth + 1);
            if (!predicate)
                return std::nullopt;
            // The predicate is measured, not evaluated. If and Else bodies are both walked in the
            // surrounding scope, so one path can be recorded twice.
            _termList(*predicate, package->first, scope, depth + 1);
            return package->first;
        }
        case 0xA1: { // Else
            const auto package = _package(at + 1, end);
            if (!package)
                return std::nullopt;
            _termList(package->second, package->first, scope, depth + 1);
            return package->first;
        }
        case 0x5B:
            return _extended(at, end, scope, depth);
        default:
            break;
        }
        if (op >= 0x60 && op <= 0x6E) // Local0-7, Arg0-6
            return at + 1;
        if (_startsName(op)) {
            // A reference (a method call's arguments follow as terms of their own).
            if (const auto name = _name(at, end))
                return name->second;
            return std::nullopt;
        }
        const auto operands = operandsOf().constFind(op);
        if (operands == operandsOf().cend())
            return std::nullopt;
        return _operands(at + 1, end, *operands, scope, depth);
    }

    // `at` stays on the 0x5B, which is the offset recorded for the object, while the frame's
    // length starts two bytes on.
    std::optional<qsizetype> _extended(qsizetype at, qsizetype end, const QString &scope, int depth)
    {
        if (at + 1 >= end)
            return std::nullopt;
        const int op = _byte(at + 1);
        switch (op) {
        case 0x82:
            return _scoped(at, at + 2, end, Kind::device, scope, depth, 0);
        // The six bytes skipped are 1 + 4 + 1; a PowerResource below skips 1 + 2.
        case 0x83: // ProcID, PblkAddr, PblkLen
            return _scoped(at, at + 2, end, Kind::processor, scope, depth, 6);
        case 0x84: // SystemLevel, ResourceOrder
            return _scoped(at, at + 2, end, Kind::powerResource, scope, depth, 3);
        case 0x85:
            return _scoped(at, at + 2, end, Kind::thermalZone, scope, depth, 0);
        case 0x81: { // Field: found by its region
            const auto package = _package(at + 2, end);
            if (!package)
                return std::nullopt;
            // Several Fields over one region share its path, and `find` tells them apart by
            // `skip`.
            const auto region = _name(package->second, package->first);
            if (!region)
                return std::nullopt;
            objects.append({_pathOf(region->first, scope), Kind::field, at, package->first});
            return package->first;
        }
        case 0x86: // IndexField
        case 0x87: // BankField
            if (const auto package = _package(at + 2, end))
                return package->first;
            return std::nullopt;
        default:
            break;
        }
        const auto operands = operandsOf().constFind(0x5B00 | op);
        if (operands == operandsOf().cend())
            return std::nullopt;
        return _operands(at + 2, end, *operands, scope, depth);
    }

    const QByteArray &_data;
};

// The header keeps the table's length at offset 4, low byte first: 24 01 00 00 is 0x124, or 292
// bytes. Bytes beyond it are not walked, and a length larger than the data is cut to the data.
qsizetype tableEnd(const QByteArray &table)
{
    if (table.size() < headerSize)
        return table.size();
    const auto byte = [&table](int i) { return qsizetype(static_cast<unsigned char>(table.at(i))); };
    const qsizetype length = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    return std::min(length, table.size());
}

} // namespace

AmlObjects AmlObjects::of(const QByteArray &table)
{
    const QByteArray own = table.left(tableEnd(table));
    // The walk refers to `own`, which therefore has to be a named local that lives until the lists
    // are moved out.
    Walk walk(own);
    walk.run();
    AmlObjects result;
    result._objects = std::move(walk.objects);
    result._unread = std::move(walk.unread);
    return result;
}

AmlObjects::Lookup AmlObjects::find(const QString &path, qint64 skip) const
{
    const QString key = TableDeclarations::key(path);
    qint64 left = std::max<qint64>(skip, 0);
    for (const Object &object : _objects) {
        if (object.path != key)
            continue;
        if (left-- > 0)
            continue;
        // An unread range that starts before this object might hold an earlier occurrence, which
        // would make the count wrong. With matches at 100 and 300 and a range unread from 200,
        // skip 0 finds 100 but skip 1 is unreadable. A range inside the object starts after its
        // offset and does no harm.
        const bool hidden = std::any_of(_unread.cbegin(), _unread.cend(),
                                        [&](const auto &range) { return range.first < object.offset; });
        return hidden ? Lookup{Lookup::Result::unreadable, -1} : Lookup{Lookup::Result::found, object.offset};
    }
    return Lookup{_unread.isEmpty() ? Lookup::Result::notFound : Lookup::Result::unreadable, -1};
}

QList<AmlObjects::Object> AmlObjects::devicesNamed(const QString &segment, bool *complete) const
{
    // Keyed like the recorded paths so that the two compare equal. A name of more than one
    // segment, or of none, matches no device.
    const QStringList wanted = TableDeclarations::segments(TableDeclarations::key(segment));
    QList<Object> devices;
    for (const Object &object : _objects) {
        if (object.kind != Kind::device || wanted.size() != 1)
            continue;
        const QStringList segments = TableDeclarations::segments(object.path);
        if (!segments.isEmpty() && segments.last() == wanted.last())
            devices << object;
    }
    if (complete)
        *complete = _unread.isEmpty();
    return devices;
}
