/*
 * Reads a table's AML bytes after the header into a role per byte and a list of name strings, then
 * uses both to judge whether a byte replacement renames a single name segment. decode walks the
 * bytes twice: the first walk collects the argument counts of methods, the second reads calls with
 * them. Within a walk, term picks the reading by opcode and recurses through operands, block and
 * termList, while the current scope and the name read last are shared state. classify, segmentAt,
 * nameAt and describe work on the finished Table, whose lists have to be sorted.
 */
#include "acpi/NameSegments.h"

#include "acpi/TableHeader.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using NameSegments::NameString;
using NameSegments::Role;

// Digits and lower-case letters are refused as a first character. term and fieldList rely on this
// to tell a name from an opcode byte.
bool isLeadChar(char c)
{
    return (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isLeadChar(c) || (c >= '0' && c <= '9');
}

// Operand layouts of the plain opcodes: 't' a term, 's' a term that names an object rather than
// calls it (a target, RefOf's operand), 'b' a byte, 'w' a word, 'd' a double word, 'n' a name
// string that the opcode declares.
const char *layoutOf(unsigned char op)
{
    // The letters stand in the order in which the operands are encoded: "ts" for Store reads the
    // source as a value first and then the target as an object. An empty layout is a known opcode
    // without operands, while nullptr means the opcode has no layout here and makes term fail.
    switch (op) {
    case 0x70: // Store
    case 0x80: // Not
    case 0x81: // FindSetLeftBit
    case 0x82: // FindSetRightBit
    case 0x96: // ToBuffer
    case 0x97: // ToDecimalString
    case 0x98: // ToHexString
    case 0x99: // ToInteger
    case 0x9D: // CopyObject
        return "ts";
    case 0x86: // Notify
        return "st";
    case 0x90: // LAnd
    case 0x91: // LOr
    case 0x93: // LEqual
    case 0x94: // LGreater
    case 0x95: // LLess
        return "tt";
    case 0x71: // RefOf
    case 0x75: // Increment
    case 0x76: // Decrement
    case 0x87: // SizeOf
    case 0x8E: // ObjectType
        return "s";
    case 0x83: // DerefOf
    case 0x92: // LNot
    case 0xA4: // Return
        return "t";
    case 0x72: // Add
    case 0x73: // Concatenate
    case 0x74: // Subtract
    case 0x77: // Multiply
    case 0x79: // ShiftLeft
    case 0x7A: // ShiftRight
    case 0x7B: // And
    case 0x7C: // NAnd
    case 0x7D: // Or
    case 0x7E: // NOr
    case 0x7F: // XOr
    case 0x84: // ConcatenateResTemplate
    case 0x85: // Mod
    case 0x88: // Index
    case 0x9C: // ToString
        return "tts";
    case 0x78: // Divide
        return "ttss";
    case 0x9E: // Mid
        return "ttts";
    // The comparison operators of Match are raw bytes between the terms, so they are skipped as
    // data and not looked up as opcodes.
    case 0x89: // Match
        return "tbtbtt";
    case 0x8A: // CreateDWordField
    case 0x8B: // CreateWordField
    case 0x8C: // CreateByteField
    case 0x8D: // CreateBitField
    case 0x8F: // CreateQWordField
        return "ttn";
    case 0x9F: // Continue
    case 0xA3: // Noop
    case 0xA5: // Break
    case 0xCC: // BreakPoint
        return "";
    default:
        return nullptr;
    }
}

// The same for the opcodes after the extended prefix 0x5B that carry no package length.
const char *extendedLayoutOf(unsigned char op)
{
    switch (op) {
    case 0x01: // Mutex
        return "nb";
    case 0x02: // Event
        return "n";
    // Both operands name objects. Read as 't', a method named here would swallow the bytes after
    // it as its arguments.
    case 0x12: // CondRefOf
        return "ss";
    case 0x20: // Load
    case 0x28: // FromBCD
    case 0x29: // ToBCD
        return "ts";
    case 0x25: // Wait
        return "st";
    case 0x13: // CreateField
        return "tttn";
    case 0x1F: // LoadTable
        return "tttttt";
    case 0x21: // Stall
    case 0x22: // Sleep
        return "t";
    case 0x24: // Signal
    case 0x26: // Reset
    case 0x27: // Release
    case 0x2A: // Unload
        return "s";
    case 0x23: // Acquire
        return "sw";
    case 0x30: // Revision
    case 0x31: // Debug
    case 0x33: // Timer
        return "";
    case 0x32: // Fatal
        return "bdt";
    case 0x80: // OperationRegion
        return "nbtt";
    case 0x88: // DataRegion
        return "nttt";
    default:
        return nullptr;
    }
}

// One pass over a table, good for a single use: construct, walk, then take the results, which are
// moved out. The reading methods get an offset and the end of the enclosing package, and return
// the offset after what they read or `failed`. Roles are marked along the way, so a term that
// fails part-way keeps the roles its first bytes were given.
class Walker {
public:
    // objects holds what is known before the walk: nothing for the learning walk, the collected
    // argument counts for the second. The bytes are kept by reference and have to outlive the
    // walker.
    Walker(const QByteArray &bytes, QHash<QByteArray, int> objects)
        : _bytes(bytes), _roles(bytes.size(), char(Role::undecoded)), _objects(std::move(objects))
    {
    }

    void walk()
    {
        // A table no longer than its header has no terms to read, and its roles all stay
        // undecoded.
        if (_bytes.size() <= TableHeader::headerSize)
            return;
        termList(TableHeader::headerSize, _bytes.size(), false);
    }

    QByteArray takeRoles() { return std::move(_roles); }
    QList<NameString> takeNames() { return std::move(_names); }
    // Every object the table declares or names External, by its path ("\\_SB_.PCI0.OSIN"): the
    // argument count of a method, -1 for any other object.
    QHash<QByteArray, int> takeObjects() { return std::move(_objects); }

private:
    // Has to be tested before an offset is passed on: -1 lies below any end, so the range checks
    // would let it through and the bytes would be read at -1.
    static constexpr qsizetype failed = -1;

    // Unsigned, so that opcodes from 0x80 up equal their hex constants even where char is signed.
    unsigned char at(qsizetype p) const { return static_cast<unsigned char>(_bytes.at(p)); }

    void mark(qsizetype from, qsizetype count, Role role)
    {
        for (qsizetype i = from; i < from + count && i < _roles.size(); ++i)
            _roles[i] = char(role);
    }

    // A package length at p: the end of the package it measures (which starts at p) and the first
    // byte after the length.
    std::optional<std::pair<qsizetype, qsizetype>> pkgLength(qsizetype p, qsizetype end)
    {
        if (p >= end)
            return std::nullopt;
        const unsigned char lead = at(p);
        // The top two bits of the lead byte say how many bytes follow. Without any, the low six
        // bits are the length; otherwise the low four bits are its lowest part and each following
        // byte adds eight higher bits. 0x4A 0x12 has one following byte and gives 0x0A | 0x12 << 4
        // = 0x12A.
        const int follow = lead >> 6;
        if (p + 1 + follow > end)
            return std::nullopt;
        qsizetype length = follow == 0 ? (lead & 0x3F) : (lead & 0x0F);
        for (int i = 0; i < follow; ++i)
            length |= qsizetype(at(p + 1 + i)) << (4 + 8 * i);
        const qsizetype packageEnd = p + length;
        // The length counts its own bytes, so a smaller value would end the package before its
        // content starts. A package must not reach past the one around it either.
        if (length < 1 + follow || packageEnd > end)
            return std::nullopt;
        mark(p, 1 + follow, Role::code);
        return std::pair{packageEnd, p + 1 + follow};
    }

    // Reads an optional root or parent prefix, an optional count prefix and the four-byte
    // segments. A name that was read goes into _names and _last; on failure nothing is marked or
    // recorded. With declaration set, the name also becomes a known object.
    qsizetype nameString(qsizetype p, qsizetype end, bool inMethod, bool declaration)
    {
        const qsizetype start = p;
        QString text;
        if (p < end && at(p) == '\\') {
            text += u'\\';
            ++p;
        } else {
            while (p < end && at(p) == '^') {
                text += u'^';
                ++p;
            }
        }
        if (p >= end)
            return failed;
        int count = 1;
        if (at(p) == 0x00) {
            // Clears _last, so that a name read earlier is not taken for this one.
            _last = NameString{};
            mark(start, p + 1 - start, Role::code);
            return p + 1; // the null name
        }
        // 0x2E announces two segments and 0x2F a count byte before the segments; with neither, a
        // single segment follows directly.
        if (at(p) == 0x2E) {
            count = 2;
            ++p;
        } else if (at(p) == 0x2F) {
            if (p + 1 >= end)
                return failed;
            count = at(p + 1);
            p += 2;
        }
        if (count == 0 || p + 4 * qsizetype(count) > end)
            return failed;
        NameString name;
        name.offset = start;
        name.inMethod = inMethod;
        name.declaration = declaration;
        // All segments are checked before any byte is marked, so bytes that only look like the
        // start of a name keep their role.
        for (int s = 0; s < count; ++s) {
            const qsizetype seg = p + 4 * s;
            if (!isLeadChar(_bytes.at(seg)) || !isNameChar(_bytes.at(seg + 1)) ||
                !isNameChar(_bytes.at(seg + 2)) || !isNameChar(_bytes.at(seg + 3)))
                return failed;
            name.segments.append(seg);
        }
        mark(start, p - start, Role::code);
        for (qsizetype seg : std::as_const(name.segments)) {
            mark(seg, 4, Role::name);
            // No dot goes after a prefix: "\" followed by _SB_ and PCI0 becomes "\_SB_.PCI0", and
            // "^" followed by OSIN becomes "^OSIN".
            if (!text.isEmpty() && !text.endsWith(u'\\') && !text.endsWith(u'^'))
                text += u'.';
            text += QString::fromLatin1(_bytes.mid(seg, 4));
        }
        p += 4 * qsizetype(count);
        name.length = p - start;
        name.text = text;
        _names.append(name);
        _last = name;
        // An entry that exists already is kept. On the second walk it holds the argument count
        // learned before, and -1 would wipe it out for calls that come ahead of the declaration.
        if (declaration && !_objects.contains(key(pathOf(name))))
            _objects.insert(key(pathOf(name)), -1);
        return p;
    }

    qsizetype operands(const char *layout, qsizetype p, qsizetype end, bool inMethod)
    {
        // Stops at the first operand that cannot be read, and the failure goes back to the caller
        // as p.
        for (const char *k = layout; *k && p != failed; ++k) {
            switch (*k) {
            case 't':
            case 's':
                // For 's' the method's name is read alone; for 't' it is a call and its arguments
                // are read with it.
                p = term(p, end, inMethod, *k == 't');
                break;
            case 'n':
                p = nameString(p, end, inMethod, true);
                break;
            case 'b':
            case 'w':
            case 'd': {
                const qsizetype size = *k == 'b' ? 1 : *k == 'w' ? 2 : 4;
                if (p + size > end)
                    return failed;
                mark(p, size, Role::data);
                p += size;
                break;
            }
            default:
                return failed;
            }
        }
        return p;
    }

    // Reads terms up to end; a term it cannot read leaves the rest of the block undecoded.
    void termList(qsizetype p, qsizetype end, bool inMethod)
    {
        // Each successful term moves p forward, so the loop ends at `end` or at the first failure.
        while (p != failed && p < end)
            p = term(p, end, inMethod);
    }

    // A field list: named units (declared names), reserved and access entries, connections.
    qsizetype fieldList(qsizetype p, qsizetype end, bool inMethod)
    {
        // Entries are told apart by their first byte. The values 0x00 to 0x03 cannot start a name,
        // so a lead character there means a named unit.
        while (p < end) {
            const unsigned char op = at(p);
            if (op == 0x00) {
                mark(p, 1, Role::code);
                const auto length = bitLength(p + 1, end);
                if (!length)
                    return failed;
                p = *length;
            } else if (op == 0x01 || op == 0x03) {
                // An access entry has two bytes after its opcode, an extended one three.
                const qsizetype size = op == 0x01 ? 3 : 4;
                if (p + size > end)
                    return failed;
                mark(p, 1, Role::code);
                mark(p + 1, size - 1, Role::data);
                p += size;
            } else if (op == 0x02) {
                mark(p, 1, Role::code);
                // A connection is either a buffer written in place (0x11) or the name of an object
                // declared elsewhere.
                p = p + 1 < end && at(p + 1) == 0x11 ? term(p + 1, end, inMethod)
                                                     : nameString(p + 1, end, inMethod, false);
                if (p == failed)
                    return failed;
            } else if (isLeadChar(char(op))) {
                if (p + 4 > end)
                    return failed;
                // The end is set to p + 4 because a unit's name is one bare segment, with its
                // width directly after it.
                const qsizetype named = nameString(p, p + 4, inMethod, true);
                if (named == failed)
                    return failed;
                const auto length = bitLength(named, end);
                if (!length)
                    return failed;
                p = *length;
            } else {
                return failed;
            }
        }
        return p;
    }

    // The package-length encoding of a field unit's width in bits: only its own bytes.
    std::optional<qsizetype> bitLength(qsizetype p, qsizetype end)
    {
        if (p >= end)
            return std::nullopt;
        // The width itself is not needed, just the size of its encoding: 0x08 takes one byte,
        // while 0x40 0x10 has one following byte and takes two. Unlike a package length, the value
        // does not say where the next entry starts.
        const int follow = at(p) >> 6;
        if (p + 1 + follow > end)
            return std::nullopt;
        mark(p, 1 + follow, Role::data);
        return p + 1 + follow;
    }

    // Reads one term with all its operands, chosen by the opcode at p. `call` matters for a name
    // alone: when it is false, the name is read without arguments. An opcode that fits no case and
    // has no layout fails, which ends the term list around it.
    qsizetype term(qsizetype p, qsizetype end, bool inMethod, bool call = true)
    {
        if (p >= end)
            return failed;
        const unsigned char op = at(p);
        switch (op) {
        // These constants are a whole term in one byte, with no prefix before them, so the byte
        // counts as data and not as code.
        case 0x00:
        case 0x01:
        case 0xFF:
            mark(p, 1, Role::data);
            return p + 1;
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0E: {
            const qsizetype size = op == 0x0A ? 1 : op == 0x0B ? 2 : op == 0x0C ? 4 : 8;
            if (p + 1 + size > end)
                return failed;
            mark(p, 1, Role::code);
            mark(p + 1, size, Role::data);
            return p + 1 + size;
        }
        case 0x0D: {
            // The string has to end inside the enclosing package; a terminator found beyond `end`
            // belongs to something else. The terminator is marked as data with the characters.
            const qsizetype zero = _bytes.indexOf('\0', p + 1);
            if (zero < 0 || zero >= end)
                return failed;
            mark(p, 1, Role::code);
            mark(p + 1, zero - p, Role::data);
            return zero + 1;
        }
        // The existing object comes first and the new name second, so only the second is a
        // declaration.
        case 0x06: // Alias
            mark(p, 1, Role::code);
            p = nameString(p + 1, end, inMethod, false);
            return p == failed ? failed : nameString(p, end, inMethod, true);
        case 0x08: // Name
            mark(p, 1, Role::code);
            p = nameString(p + 1, end, inMethod, true);
            return p == failed ? failed : term(p, end, inMethod);
        case 0x10: // Scope
            return block(p, 1, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                q = nameString(q, blockEnd, inMethod, false);
                // inScope takes the scope from _last, so it has to run before another name is
                // read.
                if (q != failed)
                    inScope([&] { termList(q, blockEnd, inMethod); });
            });
        case 0x11: // Buffer: its size, then bytes
            return block(p, 1, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                // The size may be any term. What follows it up to the end of the package is raw
                // content, which must not be searched for names even where it looks like one.
                q = term(q, blockEnd, inMethod);
                if (q != failed)
                    mark(q, blockEnd - q, Role::data);
            });
        case 0x12: // Package
        case 0x13: // VarPackage
            return block(p, 1, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                // Package has its element count as one raw byte, VarPackage as a term. The
                // elements are then read up to the end of the package and not by that count.
                if (op == 0x12) {
                    if (q >= blockEnd)
                        return;
                    mark(q, 1, Role::data);
                    ++q;
                } else {
                    q = term(q, blockEnd, inMethod);
                }
                if (q != failed)
                    termList(q, blockEnd, inMethod);
            });
        case 0x14: // Method
            return block(p, 1, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                q = nameString(q, blockEnd, inMethod, true);
                if (q == failed || q >= blockEnd)
                    return;
                // The low three bits of the flags byte are the argument count, 0 to 7. This
                // replaces the -1 that nameString stored for the name.
                _objects.insert(key(pathOf(_last)), at(q) & 0x07);
                mark(q, 1, Role::data);
                // The method's own path becomes the scope of its body, and names read there are
                // marked as inside a method.
                inScope([&] { termList(q + 1, blockEnd, true); });
            });
        case 0x15: { // External
            mark(p, 1, Role::code);
            // After the name come the object type and the argument count, one byte each, hence q -
            // 2 and q - 1. Type 0x08 is a method; other types keep the -1 that nameString stored.
            const qsizetype q = operands("nbb", p + 1, end, inMethod);
            if (q != failed && at(q - 2) == 0x08)
                _objects.insert(key(pathOf(_last)), at(q - 1) & 0x07);
            return q;
        }
        case 0x5B:
            return extended(p, end, inMethod);
        case 0xA0: // If
        case 0xA2: // While
            return block(p, 1, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                q = term(q, blockEnd, inMethod);
                if (q != failed)
                    termList(q, blockEnd, inMethod);
            });
        // Read as a term of its own beside the If before it; nothing here ties the two together.
        case 0xA1: // Else
            return block(p, 1, end, inMethod,
                         [&](qsizetype q, qsizetype blockEnd) { termList(q, blockEnd, inMethod); });
        default:
            break;
        }
        // The eight locals and seven arguments of a method, each a single byte.
        if ((op >= 0x60 && op <= 0x67) || (op >= 0x68 && op <= 0x6E)) {
            mark(p, 1, Role::code);
            return p + 1;
        }
        if (op == '\\' || op == '^' || op == 0x2E || op == 0x2F || isLeadChar(char(op))) {
            // argumentsOf below looks up _last, which nameString has just set. An argument may be
            // a call itself and then reads its own arguments first, changing _last, so the count
            // is taken once before the loop.
            qsizetype q = nameString(p, end, inMethod, false);
            if (q == failed || !call)
                return q;
            // A method's name where a value is read calls it: its arguments follow as terms.
            for (int n = argumentsOf(_last); n > 0 && q != failed; --n)
                q = term(q, end, inMethod);
            return q;
        }
        if (const char *layout = layoutOf(op)) {
            mark(p, 1, Role::code);
            return operands(layout, p + 1, end, inMethod);
        }
        return failed;
    }

    // An opcode of `opSize` bytes followed by a package length; `body` reads what lies inside.
    // Returns the end of the package, whatever the body could read.
    template <typename Body>
    qsizetype block(qsizetype p, qsizetype opSize, qsizetype end, bool inMethod, Body body)
    {
        Q_UNUSED(inMethod);
        const auto length = pkgLength(p + opSize, end);
        if (!length)
            return failed;
        mark(p, opSize, Role::code);
        // A failure in the body stays inside this package: the length already tells where the next
        // term starts, so the enclosing list goes on there and only the rest of the body is left
        // undecoded.
        body(length->second, length->first);
        return length->first;
    }

    qsizetype extended(qsizetype p, qsizetype end, bool inMethod)
    {
        if (p + 1 >= end)
            return failed;
        const unsigned char op = at(p + 1);
        // Shared reading of the opcodes with a package length: `names` name strings, the operands
        // in `before`, then either a flags byte and a field list or a list of terms in the new
        // object's scope. BankField, for one, has two names, the bank value, the flags and its
        // units.
        const auto declared = [&](const char *before, bool fields, int names) {
            return block(p, 2, end, inMethod, [&](qsizetype q, qsizetype blockEnd) {
                // Field, IndexField and BankField refer to existing objects here; what they
                // declare are the units in their list.
                q = nameString(q, blockEnd, inMethod, !fields);
                for (int n = 1; n < names && q != failed; ++n)
                    q = nameString(q, blockEnd, inMethod, false);
                if (q != failed)
                    q = operands(before, q, blockEnd, inMethod);
                if (q == failed)
                    return;
                if (fields) {
                    if (q >= blockEnd)
                        return;
                    mark(q, 1, Role::data);
                    fieldList(q + 1, blockEnd, inMethod);
                } else {
                    // _last still holds the declared name, because the layouts used with a scope
                    // ("", "bdb", "bw") read plain bytes and no names. An operand that reads a
                    // name would give the body a wrong scope.
                    inScope([&] { termList(q, blockEnd, inMethod); });
                }
            });
        };
        switch (op) {
        case 0x81: // Field
            return declared("", true, 1);
        case 0x86: // IndexField
            return declared("", true, 2);
        case 0x87: // BankField
            return declared("t", true, 2);
        case 0x82: // Device
        case 0x85: // ThermalZone
            return declared("", false, 1);
        case 0x83: // Processor
            return declared("bdb", false, 1);
        case 0x84: // PowerResource
            return declared("bw", false, 1);
        default:
            break;
        }
        if (const char *layout = extendedLayoutOf(op)) {
            mark(p, 2, Role::code);
            return operands(layout, p + 2, end, inMethod);
        }
        return failed;
    }

    // The path a name string gives from the current scope, without the search up the tree.
    QList<QByteArray> pathOf(const NameString &name) const
    {
        // A name without a prefix is appended to the current scope, and "\" starts again from the
        // root.
        QList<QByteArray> path = _scope;
        if (name.text.startsWith(u'\\'))
            path.clear();
        // Each "^" drops one level and stops at the root: from \_SB_.PCI0.LPCB, "^^OSIN" leads to
        // \_SB_.OSIN.
        for (qsizetype i = 0; i < name.text.size() && name.text.at(i) == u'^' && !path.isEmpty(); ++i)
            path.removeLast();
        if (name.segments.isEmpty())
            return path;
        for (const qsizetype seg : name.segments)
            path.append(_bytes.mid(seg, 4));
        return path;
    }

    static QByteArray key(const QList<QByteArray> &path)
    {
        // The segments _SB_ and PCI0 become "\_SB_.PCI0", and an empty path is "\". Entries are
        // stored and looked up through this same form.
        QByteArray joined = "\\";
        for (qsizetype i = 0; i < path.size(); ++i)
            joined += (i ? "." : "") + path.at(i);
        return joined;
    }

    // The argument count of the method a reference calls; a lone segment is looked for from the
    // current scope up to the root. An object the table does not know takes none.
    int argumentsOf(const NameString &name) const
    {
        // Only a lone segment without a prefix is searched for up the tree. Any other name stands
        // for one path, looked up directly in the last line.
        if (name.segments.size() == 1 && !name.text.startsWith(u'\\') && !name.text.startsWith(u'^')) {
            const QByteArray segment = _bytes.mid(name.segments.constFirst(), 4);
            // From the scope \_SB_.PCI0, OSIN is tried as \_SB_.PCI0.OSIN, then \_SB_.OSIN, then
            // \OSIN. The nearest match wins, even when it is not a method; its -1 then becomes 0
            // arguments.
            for (qsizetype depth = _scope.size(); depth >= 0; --depth) {
                const auto found = _objects.constFind(key(_scope.mid(0, depth) << segment));
                if (found != _objects.cend())
                    return std::max(found.value(), 0);
            }
            return 0;
        }
        return std::max(_objects.value(key(pathOf(name)), 0), 0);
    }

    // Runs the body with the name declared last as the current scope.
    template <typename Body> void inScope(Body body)
    {
        const QList<QByteArray> outer = _scope;
        // Worked out before the body runs, since the body reads further names and overwrites
        // _last. The outer scope comes back even when the body stopped early.
        _scope = pathOf(_last);
        body();
        _scope = outer;
    }

    const QByteArray &_bytes;
    // One Role per byte of the table, header included, so that table offsets index it directly.
    QByteArray _roles;
    QList<NameString> _names;
    NameString _last; // the name string read last (none for the null name)
    QHash<QByteArray, int> _objects;
    // Path of the object whose body is being read, one segment per entry; empty at the root.
    QList<QByteArray> _scope;
};

} // namespace

namespace NameSegments {

Role Table::roleAt(qsizetype offset) const
{
    // Offsets outside the table count as undecoded, so callers need no range check of their own.
    if (offset < 0 || offset >= roles.size())
        return Role::undecoded;
    return Role(roles.at(offset));
}

std::optional<qsizetype> Table::segmentAt(qsizetype offset) const
{
    if (roleAt(offset) != Role::name)
        return std::nullopt;
    // upper_bound finds the first start beyond the offset, and the one before it is the candidate.
    // With starts 40 and 44, offset 46 leads to 44 and passes, as 46 is below 48.
    const auto it = std::upper_bound(starts.cbegin(), starts.cend(), offset);
    if (it == starts.cbegin())
        return std::nullopt;
    const qsizetype start = *(it - 1);
    if (offset >= start + 4)
        return std::nullopt;
    return start;
}

const NameString *Table::nameAt(qsizetype offset) const
{
    // The same search over whole name strings, so an offset on a prefix or count byte finds its
    // name too. The pointer leads into table.names and is valid as long as that list is not
    // changed.
    const auto it = std::upper_bound(names.cbegin(), names.cend(), offset,
                                     [](qsizetype o, const NameString &name) { return o < name.offset; });
    if (it == names.cbegin())
        return nullptr;
    const NameString &name = *(it - 1);
    return offset < name.offset + name.length ? &name : nullptr;
}

Table decode(const QByteArray &bytes)
{
    // The first walk learns the methods' argument counts, which the calls of the second one need.
    Walker learn(bytes, {});
    learn.walk();
    // In the learning walk, a call to a method declared further on takes no arguments, and they
    // can be read as terms of their own or as operands of the wrong opcode. With the counts known
    // from the start, the call takes them along.
    Walker walker(bytes, learn.takeObjects());
    walker.walk();
    Table table;
    table.roles = walker.takeRoles();
    table.names = walker.takeNames();
    // segmentAt and nameAt use binary searches, which need both lists in ascending order.
    std::sort(table.names.begin(), table.names.end(),
              [](const NameString &a, const NameString &b) { return a.offset < b.offset; });
    for (const NameString &name : std::as_const(table.names))
        table.starts += name.segments;
    std::sort(table.starts.begin(), table.starts.end());
    // The header is never walked and its bytes are undecoded by nature, so they are left out of
    // the count.
    for (qsizetype i = TableHeader::headerSize; i < table.roles.size(); ++i) {
        if (table.roles.at(i) == char(Role::undecoded))
            ++table.undecoded;
    }
    return table;
}

// Judges what replacing `find` by `replace` at offset `at` does to the names. Only bytes that
// differ are looked at, so a pattern may carry unchanged opcodes around the name as context. If
// nothing differs, the result is noName.
Hit classify(const Table &table, qsizetype at, const QByteArray &find, const QByteArray &replace)
{
    std::optional<qsizetype> segment;
    bool touchesName = false;
    bool foreign = false;
    bool undecoded = false;
    for (qsizetype k = 0; k < find.size() && k < replace.size(); ++k) {
        if (find.at(k) == replace.at(k))
            continue;
        const qsizetype offset = at + k;
        const Role role = table.roleAt(offset);
        if (role == Role::undecoded) {
            undecoded = true;
            continue;
        }
        if (role != Role::name)
            continue;
        touchesName = true;
        const std::optional<qsizetype> start = table.segmentAt(offset);
        // A second changed name byte has to lie in the same segment as the first; a change spread
        // over two segments is foreign.
        if (!start || (segment && *segment != *start))
            foreign = true;
        segment = start;
    }
    // Checked first: one changed byte of unknown role outweighs whatever the other bytes showed.
    if (undecoded)
        return Hit::undecoded;
    if (!touchesName)
        return Hit::noName;
    // The pattern has to cover the whole segment. For eight bytes at 100, a segment at 103 ends at
    // 107 and fits within 108, while one at 105 ends at 109 and is foreign.
    if (foreign || !segment || *segment < at || *segment + 4 > at + find.size())
        return Hit::foreign;
    // Every changed byte must be a name byte: a rename that also changes an opcode is no rename.
    for (qsizetype k = 0; k < find.size() && k < replace.size(); ++k) {
        if (find.at(k) != replace.at(k) && table.roleAt(at + k) != Role::name)
            return Hit::foreign;
    }
    return Hit::name;
}

QString describe(const Table &table, qsizetype offset)
{
    const QString where = u"偏移 0x"_s + QString::number(offset, 16).toUpper();
    // Looks at four bytes from the offset, so a name that starts up to three bytes later is still
    // found. The text gives the name's full string and the offset asked for, not the one where the
    // name starts.
    for (qsizetype o = offset; o < offset + 4; ++o) {
        if (const NameString *name = table.nameAt(o))
            return name->text + u" ("_s + where + u')';
    }
    return where;
}

} // namespace NameSegments
