/*
 * Builds and judges battery tests from two kinds of text: an acpiexec namespace dump and ASL
 * source. The dump becomes a list of objects, and helper names are recognised in a table's source
 * by the shape of their code. Both go into makeProbe, which writes an SSDT whose methods return
 * pairs of values; the printed result is cut up by splitProbes and each piece is judged by
 * probeAgrees. A second path collects the names that ASL code refers to with namesUsed and
 * resolves them against the same object list in checkNames. The functions share no changing state,
 * so the caller carries each result to the next step.
 */
#include "support/BatteryBarCheck.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Only the digits are upper-cased and padded, so the prefix stays "0x". The width is a minimum: 5
// gives 0x05, while 0x1234 keeps its four digits.
QString hex(quint64 value, int digits = 2)
{
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

// "\_SB.PCI0" gives "\_SB", and a path without a dot gives the root "\". The root is its own
// parent, so loops that climb with this must test for the root themselves.
QString parentOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? u"\\"_s : path.left(dot);
}

// The root already ends in its separator, so no dot follows it: "\" and "_SB" give "\_SB", while
// "\_SB" and "EC0" give "\_SB.EC0".
QString child(const QString &scope, const QString &name)
{
    return scope == u"\\"_s ? u"\\"_s + name : scope + u'.' + name;
}

// Distinct bytes per field, never 0x00 or 0xFF (which firmware reads as "absent").
QList<int> fieldBytes(int field, int count, int salt)
{
    QList<int> bytes;
    // The remainder is at most 0xDC, so a byte lies between 0x11 and 0xED. The salt gives a second
    // pattern for the same field: byte 0 of field 0 is 0x11 with salt 0 and 0x42 with salt 1.
    for (int k = 0; k < count; ++k)
        bytes.append(0x11 + (field * (13 + salt) + k * (7 + salt) + salt * 0x31) % 0xDD);
    return bytes;
}

// The first byte is the lowest: {0x11, 0x18} with 16 bits gives 0x1811, and with 12 bits the mask
// leaves 0x811. Bytes after the eighth are ignored.
quint64 littleEndian(const QList<int> &bytes, int bits)
{
    quint64 value = 0;
    for (qsizetype k = 0; k < bytes.size() && k < 8; ++k)
        value |= quint64(bytes.at(k)) << (8 * k);
    // Shifting a 64-bit value by 64 is undefined in C++, so the full width skips the mask.
    if (bits < 64)
        value &= (quint64(1) << bits) - 1;
    return value;
}

// Looks only at the _HID directly below the device. The ID can be stored as a compressed EISA
// integer or as a string, so the caller passes both forms of the same ID; a _HID that is a method
// does not match.
bool hasId(const QHash<QString, BarNamespaceObject> &byPath, const QString &device, quint64 eisaId,
           const QString &text)
{
    const auto hid = byPath.constFind(child(device, u"_HID"_s));
    if (hid == byPath.cend())
        return false;
    if (hid->type == u"Integer"_s) {
        static const QRegularExpression value(u"=\\s*([0-9A-Fa-f]+)"_s);
        const QRegularExpressionMatch match = value.match(hid->detail);
        return match.hasMatch() && match.captured(1).toULongLong(nullptr, 16) == eisaId;
    }
    return hid->type == u"String"_s && hid->detail.contains(u'"' + text + u'"');
}

} // namespace

// Rebuilds full paths from an indented listing. The stack holds the names from the root down to
// the last object, and the depth of a line says how many of them are its ancestors.
QList<BarNamespaceObject> BatteryBarCheck::parseNamespace(const QString &acpiexecOutput)
{
    // " 1    SBS0 Device       0x5648bd2ed7c0 001 <detail>": depth, name, type, address, owner.
    static const QRegularExpression line(
        uR"(^\s*(\d+)\s+([A-Za-z0-9_]{4})\s+(\S+)\s+0x[0-9A-Fa-f]+\s+\d+\s?(.*)$)"_s);
    QList<BarNamespaceObject> objects;
    QStringList stack;
    bool started = false;
    for (const QString &text : acpiexecOutput.split(u'\n')) {
        // Everything up to and including the heading is skipped, so earlier interpreter output
        // cannot be taken for objects.
        if (!started) {
            started = text.contains(u"ACPI Namespace"_s);
            continue;
        }
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const int depth = match.captured(1).toInt();
        // A line deeper than the stack has no known parent, so no path can be built for it.
        if (depth > stack.size())
            continue;
        // Drops the previous object and its descendants before adding this one: with _SB_, PCI0,
        // LPCB on the stack, a depth of 1 keeps _SB_ and the new name becomes its child.
        stack.resize(depth);
        stack.append(match.captured(2));
        objects.append({u"\\"_s + stack.join(u'.'), match.captured(3), match.captured(4).trimmed()});
    }
    return objects;
}

// The list is not filtered: a helper whose name is empty appears as an empty entry.
QStringList BarBatteryHelpers::names() const
{
    return QStringList{toInteger, readEc, writeEc, readMemory, writeMemory} + oneByte;
}

// Recognises helpers by their code because their names differ between tables. A later match for
// the same kind of helper replaces the earlier one, whereas the one-byte accessors accumulate.
BarBatteryHelpers BatteryBarCheck::helpersOf(const QString &tableSource)
{
    BarBatteryHelpers helpers;
    // Matches a pair: a one-byte accessor, known by its RREG or WREG region of length One at Arg0,
    // and then the nearest following Serialized method with two or three arguments, which is taken
    // as the multi-byte helper. Captures 1 and 5 are the two names, 3 the direction and 4 the
    // address space.
    static const QRegularExpression accessorThenBuffer(
        uR"(Method \(([A-Z0-9_]{4}), ([12]), NotSerialized\)\s*\{\s*OperationRegion \((RREG|WREG), (\w+), Arg0, One\))"_s
        uR"([\s\S]*?Method \(([A-Z0-9_]{4}), ([23]), Serialized)"_s);
    for (const QRegularExpressionMatch &match : accessorThenBuffer.globalMatch(tableSource)) {
        const bool write = match.captured(3) == u"WREG"_s;
        // Any region space other than SystemMemory is filed under the embedded controller helpers.
        const bool memory = match.captured(4) == u"SystemMemory"_s;
        helpers.oneByte.append(match.captured(1));
        (write ? (memory ? helpers.writeMemory : helpers.writeEc)
               : (memory ? helpers.readMemory : helpers.readEc)) = match.captured(5);
    }
    // The method that turns bytes into an integer is known by its opening: two locals set to zero,
    // then a loop counting up to Arg1. The whitespace may vary, but the order of these statements
    // may not.
    static const QRegularExpression assembler(
        uR"(Method \(([A-Z0-9_]{4}), 2, NotSerialized\)\s*\{\s*Local0 = Zero\s*Local1 = Zero\s*While \(Local1 < Arg1\))"_s);
    if (const QRegularExpressionMatch match = assembler.match(tableSource); match.hasMatch())
        helpers.toInteger = match.captured(1);
    helpers.oneByte.removeDuplicates();
    return helpers;
}

// Works in three stages: find the embedded controllers and batteries, collect the wide fields
// below those controllers with the helpers visible from them, then write the ASL that compares
// helper and field. The first stage must finish before the second, which needs the full list of
// controllers.
BarBatteryProbe BatteryBarCheck::makeProbe(const QList<BarNamespaceObject> &objects,
                                           const BarBatteryHelpers &table)
{
    // Lookups go by full path; if the dump lists a path twice, the later object wins.
    QHash<QString, BarNamespaceObject> byPath;
    for (const BarNamespaceObject &object : objects)
        byPath.insert(object.path, object);

    BarBatteryProbe probe;
    QStringList ecs;
    for (const BarNamespaceObject &object : objects) {
        if (object.type != u"Device"_s)
            continue;
        // 0x090CD041 is the compressed EISA form of PNP0C09, the ACPI embedded controller, and
        // 0x0A0CD041 that of PNP0C0A, the control method battery.
        if (hasId(byPath, object.path, 0x090CD041, u"PNP0C09"_s))
            ecs.append(object.path);
        // A device named BATC is kept out of the compared batteries even with the battery ID; its
        // methods go to a list of their own below.
        if (hasId(byPath, object.path, 0x0A0CD041, u"PNP0C0A"_s) && !object.path.endsWith(u".BATC"_s)) {
            probe.batteries.append(object.path);
            // Only methods are listed. A battery whose _BIF is a plain named package, for example,
            // adds nothing for that name.
            for (const QString &method : {u"_BST"_s, u"_BIF"_s, u"_BIX"_s}) {
                const auto found = byPath.constFind(child(object.path, method));
                if (found != byPath.cend() && found->type == u"Method"_s)
                    probe.compared.append(found->path);
            }
        }
        if (object.path.endsWith(u".BATC"_s)) {
            for (const QString &method : {u"_STA"_s, u"_BIF"_s, u"_BIX"_s, u"_BST"_s}) {
                const auto found = byPath.constFind(child(object.path, method));
                if (found != byPath.cend() && found->type == u"Method"_s)
                    probe.darwinOnly.append(found->path);
            }
        }
    }

    static const QRegularExpression fieldDetail(
        uR"(Rgn \[([A-Za-z0-9_]{4})\] Off ([0-9A-Fa-f]+) Len ([0-9A-Fa-f]+))"_s);
    static const QRegularExpression regionDetail(uR"(\[(\w+)\] Addr ([0-9A-Fa-f]+))"_s);
    for (const BarNamespaceObject &object : objects) {
        if (object.type != u"RegionField"_s)
            continue;
        // The added dot makes this a match on whole names, so "\_SB.EC0" does not claim the fields
        // of "\_SB.EC01". Fields in deeper scopes below the controller count too.
        const bool inEc = std::any_of(ecs.cbegin(), ecs.cend(), [&object](const QString &ec) {
            return object.path.startsWith(ec + u'.');
        });
        const QRegularExpressionMatch field = fieldDetail.match(object.detail);
        if (!inEc || !field.hasMatch())
            continue;
        // Offset and length are printed in hexadecimal and count bits: "Off 20 Len 10" is bit 32
        // with a length of 16 bits, which is byte 4 of the region.
        const int bitOffset = int(field.captured(2).toLongLong(nullptr, 16));
        const int bitLength = int(field.captured(3).toLongLong(nullptr, 16));
        // A field that fits in one byte is not wide and gets no probe.
        if (bitLength <= 8)
            continue;
        // The region of that name seen from the field's scope.
        QString region;
        // The detail gives only the region's short name, so the scopes are climbed from the
        // field's parent until a region of that name turns up. The root is tested last, and
        // without a hit the text stays empty and the field is dropped below.
        for (QString scope = parentOf(object.path);; scope = parentOf(scope)) {
            const auto found = byPath.constFind(child(scope, field.captured(1)));
            if (found != byPath.cend() && found->type == u"Region"_s) {
                region = found->detail;
                break;
            }
            if (scope == u"\\"_s)
                break;
        }
        const QRegularExpressionMatch space = regionDetail.match(region);
        if (!space.hasMatch() ||
            (space.captured(1) != u"EmbeddedControl"_s && space.captured(1) != u"SystemMemory"_s))
            continue;
        BarWideField wide;
        wide.path = object.path;
        wide.space = space.captured(1);
        wide.bitOffset = bitOffset;
        wide.bitLength = bitLength;
        // Whole bytes are added to the region's base: base 0x100 with bit offset 0x40 gives
        // address 0x108. Bits beyond a byte boundary are lost here, which is why unaligned fields
        // get no helper probe later.
        wide.address = space.captured(2).toULongLong(nullptr, 16) + quint64(bitOffset / 8);
        const bool memory = wide.space == u"SystemMemory"_s;
        // The climb goes on to the root because the read and write helpers may sit in different
        // scopes. The emptiness tests keep the nearest method of each kind.
        for (QString scope = parentOf(object.path);; scope = parentOf(scope)) {
            const auto read = byPath.constFind(child(scope, table.read(memory)));
            const auto write = byPath.constFind(child(scope, table.write(memory)));
            if (wide.readHelper.isEmpty() && read != byPath.cend() && read->type == u"Method"_s)
                wide.readHelper = read->path;
            if (wide.writeHelper.isEmpty() && write != byPath.cend() && write->type == u"Method"_s)
                wide.writeHelper = write->path;
            if (scope == u"\\"_s)
                break;
        }
        probe.fields.append(wide);
    }
    // Without wide fields there is nothing to compare, so no ASL is written, but the battery and
    // method lists found above are still returned.
    if (probe.fields.isEmpty())
        return probe;

    QStringList externals, seed, methods;
    QStringList helpers;
    // The position in the list picks both the byte pattern and the method names, so seed, read
    // probe and write probe of a field belong together through it.
    for (qsizetype i = 0; i < probe.fields.size(); ++i) {
        const BarWideField &field = probe.fields.at(i);
        externals << u"    External ("_s + field.path + u", FieldUnitObj)"_s;
        // Rounds up to whole bytes: 12 bits need 2.
        const int bytes = (field.bitLength + 7) / 8;
        const QList<int> seedBytes = fieldBytes(int(i), bytes, 0);
        // An ASL integer holds at most 64 bits, so a longer field is seeded with a buffer.
        if (field.bitLength <= 64) {
            seed << u"        "_s + field.path + u" = "_s + hex(littleEndian(seedBytes, field.bitLength));
        } else {
            QStringList list;
            for (const int b : seedBytes)
                list << hex(quint64(b));
            seed << u"        "_s + field.path + u" = Buffer ("_s + hex(quint64(bytes)) + u") {"_s +
                        list.join(u", "_s) + u"}"_s;
        }
        // Helpers move whole bytes: only fields on byte boundaries, read as integers, are compared.
        if (field.bitOffset % 8 != 0 || field.bitLength % 8 != 0 || field.bitLength > 64)
            continue;
        // At least two hexadecimal digits after R or W: field 10 becomes R0A and W0A. ACPI names
        // have at most four characters, which leaves room for a third digit.
        const QString index = QString::number(i, 16).toUpper().rightJustified(2, u'0');
        // The read probe returns what the helper reads at the address first and the field as the
        // interpreter reads it second. The two should be equal after seeding.
        if (!field.readHelper.isEmpty()) {
            helpers << field.readHelper;
            const QString name = u"\\TBPR.R"_s + index;
            methods << u"    Method (R"_s + index + u", 0, Serialized)"_s << u"    {"_s
                    << u"        Local0 = Package (0x02) {}"_s
                    << u"        Local0 [Zero] = ToInteger ("_s + field.readHelper + u" ("_s +
                           hex(field.address) + u", "_s + hex(quint64(field.bitLength)) + u"))"_s
                    << u"        Local0 [One] = ToInteger ("_s + field.path + u")"_s
                    << u"        Return (Local0)"_s << u"    }"_s;
            probe.readProbes << name;
        }
        if (!field.writeHelper.isEmpty()) {
            helpers << field.writeHelper;
            const QString name = u"\\TBPR.W"_s + index;
            // Salt 1 gives a pattern other than the seed's: a two-byte field 0 is seeded with
            // 0x1811 and written with 0x4A42. A helper that stored nothing would therefore leave a
            // visible difference.
            const QString value = hex(littleEndian(fieldBytes(int(i), bytes, 1), field.bitLength));
            methods << u"    Method (W"_s + index + u", 0, Serialized)"_s << u"    {"_s
                    << u"        "_s + field.writeHelper + u" ("_s + hex(field.address) + u", "_s +
                           hex(quint64(field.bitLength)) + u", "_s + value + u")"_s
                    << u"        Local0 = Package (0x02) {}"_s << u"        Local0 [Zero] = "_s + value
                    << u"        Local0 [One] = ToInteger ("_s + field.path + u")"_s
                    << u"        Return (Local0)"_s << u"    }"_s;
            probe.writeProbes << name;
        }
    }
    // A firmware field of more than 32 bits reads as a buffer where the DSDT's integers have 32
    // bits (revision 1): ToInteger makes both sides integers of the width the interpreter uses.
    const QStringList probes = probe.readProbes + probe.writeProbes;
    // PRBS runs all probes in one evaluation and returns a package of their packages. Read probes
    // come first, so they see the seeded values before a write probe changes them. PRBS does not
    // seed by itself; SEED has to run before it.
    if (!probes.isEmpty()) {
        methods << u"    Method (PRBS, 0, Serialized)"_s << u"    {"_s
                << u"        Local0 = Package ("_s + hex(quint64(probes.size())) + u") {}"_s;
        for (qsizetype i = 0; i < probes.size(); ++i)
            methods << u"        Local0 ["_s + hex(quint64(i)) + u"] = "_s + probes.at(i) + u" ()"_s;
        methods << u"        Return (Local0)"_s << u"    }"_s;
        probe.allProbes = u"\\TBPR.PRBS"_s;
    }
    // One helper usually serves several fields but needs only one External declaration.
    helpers.removeDuplicates();
    for (const QString &helper : std::as_const(helpers))
        externals << u"    External ("_s + helper + u", MethodObj)"_s;
    probe.seedMethod = u"\\TBPR.SEED"_s;
    QStringList text{u"DefinitionBlock (\"\", \"SSDT\", 2, \"TBAR\", \"BATPROBE\", 0x00000000)"_s, u"{"_s};
    // The probe's own device keeps its names apart from the firmware's.
    for (QString &line : methods)
        line.prepend(u"    "_s);
    text << externals << QString() << u"    Device (\\TBPR)"_s << u"    {"_s
         << u"        Method (SEED, 0, Serialized)"_s << u"        {"_s;
    for (const QString &line : std::as_const(seed))
        text << u"    "_s + line;
    text << u"            Return (Zero)"_s << u"        }"_s << methods << u"    }"_s << u"}"_s;
    probe.asl = text.join(u'\n') + u'\n';
    return probe;
}

// Expects the printed form of one probe's package: a header and exactly two value lines, with no
// line break at the end, since that would count as a fourth line. The reason is written only on
// failure and must point to a string.
bool BatteryBarCheck::probeAgrees(const QString &value, QString *reason)
{
    const QStringList lines = value.split(u'\n');
    if (lines.size() != 3 || !lines.at(0).startsWith(u"[Package]"_s)) {
        *reason = u"returned "_s + QString(value).replace(u'\n', u"; "_s);
        return false;
    }
    // Values are compared as printed text, so type and formatting have to match as well as the
    // number.
    if (lines.at(1) != lines.at(2)) {
        *reason = u"helper gives "_s + lines.at(1) + u", firmware field "_s + lines.at(2);
        return false;
    }
    return true;
}

// Undoes the nesting of PRBS: each returned string has the three-line form probeAgrees takes, in
// the order of the read probes followed by the write probes. Output that is not a package, such as
// an error, gives an empty list.
QStringList BatteryBarCheck::splitProbes(const QString &value)
{
    // "[Package] Contains N Elements:", then per probe its own header and two values.
    QStringList lines = value.split(u'\n');
    QStringList probes;
    if (lines.isEmpty() || !lines.constFirst().startsWith(u"[Package]"_s))
        return probes;
    lines.removeFirst();
    // Steps by header and two values: six lines after the outer header give two probes. An
    // incomplete group at the end is left out, so comparing the count with the number of probes
    // shows a cut-off result.
    for (qsizetype i = 0; i + 2 < lines.size(); i += 3)
        probes << QStringList{lines.at(i), lines.at(i + 1), lines.at(i + 2)}.join(u'\n');
    return probes;
}

namespace {

// The text with strings and comments blanked (line breaks kept), so that only code is scanned.
QString codeOnly(const QString &text)
{
    // Reads from the original and blanks a copy of the same length, so positions and line numbers
    // stay equal in both.
    QString code = text;
    enum class State { inCode, inString, lineComment, blockComment } state = State::inCode;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        switch (state) {
        case State::inCode:
            if (c == u'"') {
                state = State::inString;
                code[i] = u' ';
            } else if (c == u'/' && next == u'/') {
                state = State::lineComment;
                code[i] = u' ';
            } else if (c == u'/' && next == u'*') {
                state = State::blockComment;
                code[i] = u' ';
                code[++i] = u' ';
            }
            break;
        case State::inString:
            // The escaped character is blanked together with its backslash, so \" does not end the
            // string. A line break is left out of this to keep the line count.
            if (c == u'\\' && next != u'\n') {
                code[i] = u' ';
                if (i + 1 < code.size())
                    code[++i] = u' ';
                break;
            }
            if (c == u'"')
                state = State::inCode;
            if (c != u'\n')
                code[i] = u' ';
            break;
        case State::lineComment:
            if (c == u'\n')
                state = State::inCode;
            else
                code[i] = u' ';
            break;
        case State::blockComment:
            if (c == u'*' && next == u'/') {
                state = State::inCode;
                code[i] = u' ';
                code[++i] = u' ';
            } else if (c != u'\n') {
                code[i] = u' ';
            }
            break;
        }
    }
    return code;
}

// Upper-case segments without the padding "_" acpiexec and iasl write, joined by "."; "" for the
// root.
QString nameKey(const QString &path)
{
    QStringList segments;
    for (QString segment : QString(path).remove(u'\\').split(u'.', Qt::SkipEmptyParts)) {
        segment = segment.toUpper();
        // At least one character stays, so a name made only of underscores becomes "_".
        // "\_SB_.PCI0.EC0_" gives "_SB.PCI0.EC0"; leading underscores are part of the name.
        while (segment.size() > 1 && segment.endsWith(u'_'))
            segment.chop(1);
        segments << segment;
    }
    return segments.join(u'.');
}

// A single segment has the root "" as its parent, and so has the root itself; climbing loops must
// stop on the empty key.
QString parentKey(const QString &key)
{
    const qsizetype dot = key.lastIndexOf(u'.');
    return dot < 0 ? QString() : key.left(dot);
}

QString childKey(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + u'.' + name;
}

// Words of ASL short enough to read like a name segment.
bool aslWord(const QString &word)
{
    // Longer words need no entry, since namesUsed drops anything with a segment of more than four
    // characters. A firmware object that shares one of these names is passed over when written
    // plainly, but still counts when written with a path or caret.
    static const QSet<QString> words{
        u"IF"_s,   u"ELSE"_s, u"ONE"_s,  u"ONES"_s, u"ZERO"_s, u"NAME"_s, u"AND"_s,  u"OR"_s,   u"NOT"_s,
        u"NAND"_s, u"NOR"_s,  u"XOR"_s,  u"MOD"_s,  u"ADD"_s,  u"MID"_s,  u"WAIT"_s, u"LOAD"_s, u"LOCK"_s,
        u"NOOP"_s, u"LAND"_s, u"LOR"_s,  u"LNOT"_s, u"CASE"_s, u"ARG0"_s, u"ARG1"_s, u"ARG2"_s, u"ARG3"_s,
        u"ARG4"_s, u"ARG5"_s, u"ARG6"_s, u"IO"_s,   u"IRQ"_s,  u"DMA"_s,  u"EDGE"_s, u"MTR"_s,  u"MEQ"_s,
        u"MLE"_s,  u"MLT"_s,  u"MGE"_s,  u"MGT"_s,  u"PCC"_s,  u"IPMI"_s, u"CMOS"_s, u"GPIO"_s,
    };
    return words.contains(word.toUpper());
}

// One method found by the first pass of namesUsed, kept until its whole body is known, so that a
// declaration anywhere in it can be taken into account.
struct ScannedMethod {
    QString path;
    QString code; // the body, strings and comments blanked
};

} // namespace

// Runs in two passes. The first follows the braces to learn the scope of each line and gathers the
// method bodies; the second takes the references out of each body, leaving out what the method
// declares itself or guards with CondRefOf. Outside methods, only the targets of Scope are
// recorded.
QList<BarNameUse> BatteryBarCheck::namesUsed(const QString &source)
{
    static const QRegularExpression opener(uR"(^\s*(Scope|Device|Method)\s*\(\s*([\\^A-Za-z0-9_.]+))"_s);
    // The look-behind stops a match from starting inside a word or number, so 0xFF yields no name.
    // A leading backslash or carets stay in the capture, because checkNames resolves them.
    static const QRegularExpression reference(
        uR"((?<![A-Za-z0-9_])((?:\\|\^+)?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))"_s);
    static const QRegularExpression declared(
        uR"(\b(?:Name|OperationRegion|DataTableRegion|Mutex|Event)\s*\(\s*([A-Za-z_][A-Za-z0-9_]*))"_s);
    // The new field's name is the last argument, so the greedy part before the final comma passes
    // over the source buffer and index.
    static const QRegularExpression createdField(
        uR"(\bCreate(?:Bit|Byte|Word|DWord|QWord)?Field\s*\([^\n]*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*\))"_s);
    // Matches a line that holds only a field unit, such as "BST0, 8,": a name of up to four
    // characters and a bit length.
    static const QRegularExpression fieldUnit(
        uR"(^\s*([A-Za-z_][A-Za-z0-9_]{0,3})\s*,\s*(?:0x[0-9A-Fa-f]+|\d+)\s*,?\s*$)"_s);
    static const QRegularExpression guard(uR"(\bCondRefOf\s*\(\s*([\\^A-Za-z0-9_.]+))"_s);

    // Makes an absolute path. Each caret removes one level and stops at the root: "^EC0" in
    // "\_SB.PCI0" gives "\_SB.EC0".
    const auto joined = [](const QString &scope, const QString &name) {
        if (name.startsWith(u'\\'))
            return name;
        QString base = scope;
        QString rest = name;
        while (rest.startsWith(u'^')) {
            rest.remove(0, 1);
            base = base == u"\\"_s
                       ? base
                       : (base.lastIndexOf(u'.') < 0 ? u"\\"_s : base.left(base.lastIndexOf(u'.')));
        }
        return base == u"\\"_s ? base + rest : base + u'.' + rest;
    };

    struct Frame {
        QString path; // "" for a block that opens no scope
        bool method = false;
    };
    QList<Frame> frames;
    // The scope named by an opener waits here until its brace arrives, which may be on the next
    // line.
    std::optional<Frame> pending;
    QList<BarNameUse> uses;
    QList<ScannedMethod> methods;
    const auto scope = [&frames] {
        for (qsizetype i = frames.size() - 1; i >= 0; --i) {
            if (!frames.at(i).path.isEmpty())
                return frames.at(i).path;
        }
        return u"\\"_s;
    };
    const auto inMethod = [&frames] {
        return std::any_of(frames.cbegin(), frames.cend(), [](const Frame &frame) { return frame.method; });
    };
    for (const QString &line : codeOnly(source).split(u'\n')) {
        if (!inMethod()) {
            if (line.trimmed().startsWith(u"External"_s))
                continue;
            const QRegularExpressionMatch match = opener.match(line);
            if (match.hasMatch()) {
                const QString name = match.captured(2);
                // Scope reopens an object that must already exist, so its name is a use, looked up
                // from the enclosing scope. Device and Method create their names and are not
                // recorded.
                if (match.captured(1) == u"Scope"_s)
                    uses.append({scope(), name, false});
                pending = Frame{joined(scope(), name), match.captured(1) == u"Method"_s};
                if (pending->method)
                    methods.append({pending->path, QString()});
            }
        } else {
            // Openers are not looked for inside a method, so the last entry is the one being read.
            // Its text begins on the line after the opening brace.
            methods.last().code += line + u'\n';
        }
        for (const QChar c : line) {
            if (c == u'{') {
                // Braces of If, While or Package push an empty frame, so that each closing brace
                // removes the frame it belongs to and the scope around it survives.
                frames.append(pending.value_or(Frame{}));
                pending.reset();
            } else if (c == u'}' && !frames.isEmpty()) {
                frames.removeLast();
            }
        }
    }

    for (const ScannedMethod &method : std::as_const(methods)) {
        QSet<QString> locals;
        QSet<QString> guarded;
        for (const QRegularExpression *pattern : {&declared, &createdField})
            for (const QRegularExpressionMatch &match : pattern->globalMatch(method.code))
                locals.insert(match.captured(1).toUpper());
        // A guarded name may be absent by design and is skipped throughout the method, but only in
        // the same spelling apart from case: a guard on \_SB.EC0 does not cover a plain EC0.
        for (const QRegularExpressionMatch &match : guard.globalMatch(method.code))
            guarded.insert(match.captured(1).toUpper());
        QStringList lines = method.code.split(u'\n');
        for (QString &line : lines) {
            // Field units are declarations, so the name becomes local and the line is emptied
            // before references are sought.
            if (const QRegularExpressionMatch unit = fieldUnit.match(line); unit.hasMatch()) {
                locals.insert(unit.captured(1).toUpper());
                line.clear();
            }
        }
        const QString code = lines.join(u'\n');
        for (const QRegularExpressionMatch &match : reference.globalMatch(code)) {
            const QString text = match.captured(1);
            const QString bare = QString(text).remove(u'\\').remove(u'^');
            const QStringList segments = bare.split(u'.');
            // ACPI name segments have at most four characters, so words like Return or Local0
            // cannot be object names.
            if (std::any_of(segments.cbegin(), segments.cend(),
                            [](const QString &segment) { return segment.size() > 4; }))
                continue;
            const bool plain = text == bare && segments.size() == 1;
            if (plain && (aslWord(bare) || locals.contains(bare.toUpper())))
                continue;
            if (guarded.contains(text.toUpper()))
                continue;
            // A parenthesis after the name, even across spaces or line breaks, marks a call, and
            // checkNames then accepts only a method.
            qsizetype next = match.capturedEnd(1);
            while (next < code.size() && code.at(next).isSpace())
                ++next;
            uses.append({method.path, text, next < code.size() && code.at(next) == u'('});
        }
    }
    return uses;
}

// Resolves each use as ACPI name lookup does and sorts the misses. A relative name without an
// object is a fault; an absolute one is merely unresolved if the log mentions it and no object of
// that name is reachable from the use. Names that resolve are also checked for a nearer object of
// the same name.
BarNameReport BatteryBarCheck::checkNames(const QList<BarNamespaceObject> &objects,
                                          const QList<BarNameUse> &uses, const QStringList &log)
{
    // The pointers refer to the elements of the list passed in, which must stay unchanged while
    // they are used.
    QHash<QString, const BarNamespaceObject *> byKey;
    for (const BarNamespaceObject &object : objects)
        byKey.insert(nameKey(object.path), &object);
    const auto holds = [&byKey](const QString &key, bool call) {
        const auto found = byKey.constFind(key);
        return found != byKey.cend() && (!call || (*found)->type == u"Method"_s);
    };
    const auto path = [&byKey](const QString &key) {
        const auto found = byKey.constFind(key);
        return found == byKey.cend() ? u"\\"_s + key : (*found)->path;
    };

    BarNameReport report;
    for (const BarNameUse &use : uses) {
        ++report.checked;
        const QString scopeKey = nameKey(use.scope);
        QString rest = use.reference;
        const bool absolute = rest.startsWith(u'\\');
        qsizetype carets = 0;
        while (rest.startsWith(u'^') || rest.startsWith(u'\\')) {
            carets += rest.startsWith(u'^') ? 1 : 0;
            rest.remove(0, 1);
        }
        const QString restKey = nameKey(rest);
        const QString name = restKey.mid(restKey.lastIndexOf(u'.') + 1);
        QString base = absolute ? QString() : scopeKey;
        for (qsizetype i = 0; i < carets; ++i)
            base = parentKey(base);
        // The scopes searched, nearest first: one place unless a single name is looked for.
        QStringList places{childKey(base, restKey)};
        // Only a single name without prefix is searched upwards. BAT0 used in _SB.PCI0._BST is
        // tried as _SB.PCI0._BST.BAT0, _SB.PCI0.BAT0, _SB.BAT0 and finally BAT0; a path or caret
        // form gets one place.
        const bool searched = !absolute && carets == 0 && !restKey.contains(u'.');
        for (QString up = base; searched && !up.isEmpty();) {
            up = parentKey(up);
            places << childKey(up, restKey);
        }
        const auto found = std::find_if(places.cbegin(), places.cend(),
                                        [&](const QString &key) { return holds(key, use.call); });
        const QString where = use.scope + u": "_s + use.reference;
        // Where a single name of the firmware's code would have been found from the use's scope.
        const auto nearest = [&]() -> QString {
            // Searches for the last segment alone, however the use was written, from its scope up
            // to and including the root. An empty key means nothing was found.
            for (QString up = scopeKey;; up = parentKey(up)) {
                if (holds(childKey(up, name), use.call))
                    return childKey(up, name);
                if (up.isEmpty())
                    return {};
            }
        };
        if (found == places.cend()) {
            if (!absolute) {
                report.faults << where + u" names no object"_s;
                continue;
            }
            if (const QString nearer = nearest(); !nearer.isEmpty()) {
                report.faults << where + u" names no object, but "_s + path(nearer) +
                                     u" is on its search path"_s;
                continue;
            }
            // The log is searched for the reference exactly as the source spells it, including
            // case and padding.
            if (!std::any_of(log.cbegin(), log.cend(),
                             [&use](const QString &line) { return line.contains(use.reference); })) {
                report.faults << where + u" names no object, and the log does not name it"_s;
                continue;
            }
            if (!report.unresolved.contains(use.reference))
                report.unresolved << use.reference;
            continue;
        }
        // An object in a scope the search passes: no nearer one of that name may stand before it.
        const QString owner = parentKey(*found);
        // True if the object's owner is the scope of the use or one of its ancestors. The dot
        // again keeps _SB.EC0 from matching _SB.EC01.
        const bool onPath = owner.isEmpty() || scopeKey == owner || scopeKey.startsWith(owner + u'.');
        // A path such as \_SB.EC0.STAT used in _SB.EC0.BAT0._BST is a fault if BAT0 has a STAT
        // too, because the plain name would reach that one first. With the owner on the path the
        // search finds at least the object itself, so the nearer key is not empty.
        if (const QString nearer = nearest(); onPath && nearer != *found)
            report.faults << where + u" names "_s + path(*found) + u", but "_s + path(nearer) +
                                 u" is nearer on its search path"_s;
    }
    // A method that repeats a reference would report the same fault each time; the count of
    // checked uses still includes the repeats.
    report.faults.removeDuplicates();
    return report;
}
