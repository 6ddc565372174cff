/*
 * Assembles the ASL source of the two battery tables as text. Both builders gather pieces per
 * scope path in `parts`, wrap each scope's pieces in a Scope block, and let tableText put External
 * lines, the buffer-to-integer helper and the blocks into one DefinitionBlock. The wrappers are
 * examined before the helpers are added, because HelperUse decides from their text which helpers
 * the table needs. The table for several batteries also gets a BATC device that merges their
 * readings. Scopes and methods are sorted, so equal input gives equal text.
 */
#include "generators/SSDT.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryMultiTransformer.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using Normalizer = BatteryExternalNormalizer;

// The texts of SSDT-BAT and SSDT-BATC: External lines, the byte-access helpers the converted bodies
// call, the wrappers in the Scope blocks of their methods and, for several batteries, BATC.

namespace {

// Which helper families the wrappers call.
class HelperUse {
public:
    // toInteger is passed twice because call builds a pattern for two names and this helper has
    // just one.
    explicit HelperUse(const BatteryHelperNames &names)
        : _read(call(names.readEc, names.readMemory)), _write(call(names.writeEc, names.writeMemory)),
          _toInteger(call(names.toInteger, names.toInteger))
    {
    }

    // The flags only ever change from false to true, so `add` can be called once per wrapper in
    // any order.
    bool reads = false;
    bool writes = false;
    bool b2in = false;

    void add(const QString &text)
    {
        // Once a flag is set, the short circuit skips the search for it.
        reads = reads || BatteryRegex::contains(_read, text);
        writes = writes || BatteryRegex::contains(_write, text);
        b2in = b2in || BatteryRegex::contains(_toInteger, text);
    }

private:
    static QRegularExpression call(const QString &ec, const QString &memory)
    {
        // The word boundary and the "(" make only a call by the full name count. A longer
        // identifier that ends in the name does not match.
        return QRegularExpression(u"\\b(?:"_s + QRegularExpression::escape(ec) + u'|' +
                                      QRegularExpression::escape(memory) + u")\\s*\\("_s,
                                  QRegularExpression::CaseInsensitiveOption);
    }

    QRegularExpression _read;
    QRegularExpression _write;
    QRegularExpression _toInteger;
};

// Only the end is trimmed; the indentation of the first line has to survive for the dedent and
// indent steps.
QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Scope path -> the address spaces whose helpers it needs, in the order the scopes were first met.
OrderedMap<QStringList> scopeSpaces(const QList<AslFieldUnit> &wideFields, const QList<EcDevice> &ecDevices)
{
    // Each field adds the address space of its region to its scope. A controller with wide fields
    // in both spaces ends up with EmbeddedControl and SystemMemory, and therefore with both sets
    // of helpers.
    OrderedMap<QStringList> spaces;
    for (const AslFieldUnit &field : wideFields) {
        const QString scope = field.scope.trimmed();
        if (scope.isEmpty())
            continue;
        // Whatever is not SystemMemory is treated as EmbeddedControl, including an empty region
        // space.
        const QString space = field.regionSpace.compare(u"systemmemory"_s, Qt::CaseInsensitive) == 0
                                  ? u"SystemMemory"_s
                                  : u"EmbeddedControl"_s;
        QStringList list = spaces.value(scope);
        if (!list.contains(space))
            list.append(space);
        // Sorting makes the order of the helpers independent of the order of the fields.
        std::sort(list.begin(), list.end());
        spaces.insert(scope, list);
    }
    // Without a wide field that has a scope, each controller is listed for EmbeddedControl, so
    // helper calls in the wrappers still have a definition to reach. The builders write the
    // helpers only if HelperUse saw such calls.
    if (spaces.isEmpty()) {
        for (const EcDevice &ec : ecDevices) {
            if (!ec.path.trimmed().isEmpty())
                spaces.insert(ec.path.trimmed(), {u"EmbeddedControl"_s});
        }
    }
    return spaces;
}

// conditional: the firmware declares the scope's object only under a condition, so the block goes
// into If (CondRefOf (<scope>)) (a battery or EC that is missing would keep the table from loading).
QString scopeBlock(const QString &scope, const QStringList &parts, const QString &prefix, bool conditional)
{
    // Each part is brought to zero indentation first, so that pieces from different sources line
    // up after the common indent.
    QStringList kept;
    for (const QString &part : parts) {
        const QString text = trimmedEnd(SSDT::_dedentBlock(part));
        if (!text.trimmed().isEmpty())
            kept.append(text);
    }
    // With no text left the result is empty and the caller leaves the scope out.
    if (kept.isEmpty())
        return {};
    // The If adds one level, so the contents are indented by 12 instead of 8. The prefix goes on
    // the frame lines only.
    if (conditional)
        return QStringList{prefix + u"    If (CondRefOf ("_s + scope + u"))"_s,
                           prefix + u"    {"_s,
                           prefix + u"        Scope ("_s + scope + u")"_s,
                           prefix + u"        {"_s,
                           SSDT::_indentBlock(kept.join(u"\n\n"_s), 12),
                           prefix + u"        }"_s,
                           prefix + u"    }"_s}
            .join(u'\n');
    return QStringList{prefix + u"    Scope ("_s + scope + u")"_s, prefix + u"    {"_s,
                       SSDT::_indentBlock(kept.join(u"\n\n"_s), 8), prefix + u"    }"_s}
        .join(u'\n');
}

// Joins the sections that are not empty with one blank line between them. The integer helper
// stands directly in the DefinitionBlock, outside any Scope, so it lives in the root namespace,
// where ACPI's upward name search finds it from every scope.
QString tableText(const QString &head, const QString &open, const QString &close, const QString &externals,
                  bool b2in, const QString &blocks, const BatteryHelperNames &names)
{
    QStringList sections;
    if (!trimmedEnd(externals).trimmed().isEmpty())
        sections << trimmedEnd(externals);
    if (b2in)
        sections << SSDT::_indentBlock(trimmedEnd(SSDT::_dedentBlock(SSDT::_bufferToIntegerMethod(names))),
                                       4);
    if (!trimmedEnd(blocks).trimmed().isEmpty())
        sections << trimmedEnd(blocks);
    return head + open + sections.join(u"\n\n"_s) + close;
}

} // namespace

// Empty lines are indented too, so blank lines in the result contain n spaces.
QString SSDT::_indentBlock(const QString &text, int n)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line.prepend(QString(n, u' '));
    return lines.join(u'\n');
}

QString SSDT::_dedentBlock(const QString &text)
{
    // The frame's block re-indentation, to no indentation at all.
    return _indentAslBlock(QString(text).replace(u"\r\n"_s, u"\n"_s), 0);
}

// Builds the helper that turns a buffer into an integer, lowest byte first. Arg0 is the buffer and
// Arg1 the number of bytes to read, which must not exceed the buffer's length. For the bytes 0x34,
// 0x12 and a count of 2, the result is 0x34 | (0x12 << 8) = 0x1234; a count of 0 gives 0.
QString SSDT::_bufferToIntegerMethod(const BatteryHelperNames &names)
{
    return u"Method ("_s + names.toInteger + uR"(, 2, NotSerialized)
{
    Local0 = Zero
    Local1 = Zero
    While (Local1 < Arg1)
    {
        Local0 |= (DerefOf (Arg0 [Local1]) << (Local1 * 0x08))
        Local1++
    }

    Return (Local0)
})"_s;
}

// The buffer helpers are serialised at the highest sync level: a converted body may call them from
// a method of any level, and a call into a lower level fails (AE_AML_MUTEX_ORDER).
QString SSDT::_readBatteryBufferMethod(const QString &space, const BatteryHelperNames &names)
{
    // The text holds two methods. The first reads one byte through a one-byte region opened at
    // Arg0; the second calls it in a loop. That one takes the start offset in Arg0 and the width
    // in bits in Arg1: 32 >> 3 gives a buffer of 4 bytes, filled from Arg0 upwards.
    const bool memory = space.compare(u"systemmemory"_s, Qt::CaseInsensitive) == 0;
    const QString &one = names.readByte(memory);
    const QString &buffer = names.read(memory);
    const QString keyword = memory ? u"SystemMemory"_s : u"EmbeddedControl"_s;
    // In these raw strings the sequence )" ends the literal, so "Method ()" followed by a quote
    // yields only "Method (" in the table. Keep this in mind when editing the pieces.
    return u"Method ("_s + one + uR"(, 1, NotSerialized)
{
    OperationRegion (RREG, )"_s +
           keyword + uR"(, Arg0, One)
    Field (RREG, ByteAcc, NoLock, Preserve)
    {
        BYTE, 8
    }
    Return (BYTE)
}

Method ()"_s +
           buffer + uR"(, 2, Serialized, 15)
{
    Local0 = Arg0
    Local1 = (Arg1 >> 3)

    Name (BBUF, Buffer (Local1){})

    Local2 = Zero
    While (Local2 < Local1)
    {
        BBUF[Local2] = )"_s +
           one + uR"((Local0)
        Local0++
        Local2++
    }

    Return (BBUF)
})"_s;
}

// Builds the counterpart for writing: a method for one byte and one for a whole value.
QString SSDT::_writeBatteryBufferMethod(const QString &space, const BatteryHelperNames &names)
{
    const bool memory = space.compare(u"systemmemory"_s, Qt::CaseInsensitive) == 0;
    const QString &one = names.writeByte(memory);
    const QString &buffer = names.write(memory);
    const QString keyword = memory ? u"SystemMemory"_s : u"EmbeddedControl"_s;
    // The buffer method takes the start offset, the width in bits and the value. The width is
    // rounded up to bytes, then Arg1 is reused as the end address, so BBUF has to be created
    // before that. For offset 0x10 and 16 bits, (16 + 7) >> 3 = 2, the end is 0x12, and bytes go
    // to 0x10 and 0x11.
    return u"Method ("_s + one + uR"(, 2, NotSerialized)
{
    OperationRegion (WREG, )"_s +
           keyword + uR"(, Arg0, One)
    Field (WREG, ByteAcc, NoLock, Preserve)
    {
        BYTE,   8
    }

    BYTE = Arg1
}

Method ()"_s +
           buffer + uR"(, 3, Serialized, 15)
{
    Arg1 = ((Arg1 + 0x07) >> 0x03)
    Name (BBUF, Buffer (Arg1){})
    BBUF = Arg2
    Arg1 += Arg0
    Local0 = Zero
    While ((Arg0 < Arg1))
    {
        )"_s +
           one + uR"( (Arg0, DerefOf (BBUF [Local0]))
        Arg0++
        Local0++
    }
})"_s;
}

// Builds the table for one battery: helpers and wrappers are sorted into their scopes, and each
// scope becomes one block. Wrappers come ready-made in `wrappers` and are looked up by key.
QString SSDT::_buildSingleBatterySsdt(const QList<EcDevice> &ecDevices, const QString &externals,
                                      const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                      const QList<AslFieldUnit> &wideFields,
                                      const OrderedMap<QString> &wrappers) const
{
    // All wrappers have to be examined before the helper loop below, which relies on the finished
    // flags.
    HelperUse use(_batteryHelperNames);
    for (const QString &wrapper : wrappers.values())
        use.add(wrapper);

    OrderedMap<QStringList> parts;
    // Trims the scope before using it as a key, so spellings that differ only in outer blanks
    // share a block. Empty scopes and empty texts are ignored.
    const auto addPart = [&parts](const QString &scope, const QString &text) {
        const QString part = trimmedEnd(text);
        if (scope.trimmed().isEmpty() || part.trimmed().isEmpty())
            return;
        QStringList list = parts.value(scope.trimmed());
        list.append(part);
        parts.insert(scope.trimmed(), list);
    };
    // The helpers are added before the wrappers and so stand first in their Scope block.
    const OrderedMap<QStringList> spaces = scopeSpaces(wideFields, ecDevices);
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        for (const QString &space : spaces.valueAt(i)) {
            if (use.reads)
                addPart(spaces.keyAt(i), _readBatteryBufferMethod(space, _batteryHelperNames));
            if (use.writes)
                addPart(spaces.keyAt(i), _writeBatteryBufferMethod(space, _batteryHelperNames));
        }
    }

    QStringList names = methodsToPatch.keys();
    // Orders by scope, then by the line of the method, then by name, which makes the order total.
    // Dereferencing the result of find is valid because the names are the keys of the same map.
    std::sort(names.begin(), names.end(), [&methodsToPatch](const QString &a, const QString &b) {
        const BatteryPatchMethod &ma = *methodsToPatch.find(a);
        const BatteryPatchMethod &mb = *methodsToPatch.find(b);
        if (ma.scope != mb.scope)
            return ma.scope < mb.scope;
        if (ma.line != mb.line)
            return ma.line < mb.line;
        return a < b;
    });
    for (const QString &name : std::as_const(names)) {
        const QList<BatteryDependencyNode> origins = _relatedMethodOrigins(*methodsToPatch.find(name));
        for (qsizetype o = 0; o < origins.size(); ++o) {
            // The key depends on whether the origin is the first of its method. An origin without
            // a stored wrapper is skipped.
            const QString *wrapper = wrappers.find(_wrapperKey(origins.at(o), o == 0));
            if (wrapper)
                addPart(origins.at(o).scope, *wrapper);
        }
    }

    // Plain text order puts a scope before the scopes below it: "\_SB.EC0" comes before
    // "\_SB.EC0.BAT0".
    QStringList scopes = parts.keys();
    std::sort(scopes.begin(), scopes.end());
    QStringList blocks;
    for (const QString &scope : std::as_const(scopes)) {
        const QString block = scopeBlock(scope, parts.value(scope), {}, _isConditional(scope));
        if (!block.isEmpty())
            blocks.append(block);
    }
    return tableText(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"BAT\", 0x00000000)"_s, u"\n{\n"_s,
                     u"\n}\n"_s, externals, use.b2in, blocks.join(u"\n\n"_s), _batteryHelperNames);
}

// Builds the table for several batteries. Unlike the single case it creates the wrappers itself,
// with references to the batteries rewritten, and adds BATC. `externals` is a callback and runs
// only in the final tableText call; calling it sooner would hand it the state from before the
// wrappers were built.
QString SSDT::_buildMultiBatterySsdt(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                                     const std::function<QString()> &externals,
                                     const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                     const OrderedMap<QString> &renames,
                                     const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                     const QList<AslFieldUnit> &wideFields)
{
    QStringList batteryNames;
    for (const BatteryDevice &battery : batteries)
        batteryNames.append(battery.name);
    // BATC goes into the scope of the first battery in the list.
    const QString batteriesScope = batteries.isEmpty() ? QString() : batteries.constFirst().scope;
    const QString ecPath = ecDevices.isEmpty() ? QString() : ecDevices.constFirst().path;

    OrderedMap<QStringList> parts;
    // `atStart` lets helpers and BATC go in front of wrappers that were added before them.
    const auto addPart = [&parts](const QString &rawScope, const QString &text, bool atStart) {
        const QString scope = rawScope.trimmed();
        const QString part = trimmedEnd(text);
        if (scope.isEmpty() || part.trimmed().isEmpty())
            return;
        QStringList list = parts.value(scope);
        if (atStart)
            list.prepend(part);
        else
            list.append(part);
        parts.insert(scope, list);
    };
    const auto batteryHasMethod = [](const BatteryDevice &battery, const QString &name) {
        return std::any_of(battery.methods.cbegin(), battery.methods.cend(),
                           [&name](const AslMethodDecl &method) { return method.name.toUpper() == name; });
    };

    HelperUse use(_batteryHelperNames);
    QStringList names = renames.keys();
    // Here the line decides first and the name breaks ties; the scope plays no part, unlike in the
    // single table.
    std::sort(names.begin(), names.end(), [&methodsToPatch](const QString &a, const QString &b) {
        const int la = methodsToPatch.value(a).line;
        const int lb = methodsToPatch.value(b).line;
        return la != lb ? la < lb : a < b;
    });
    for (const QString &name : std::as_const(names)) {
        const QString newName = renames.value(name);
        // A renamed method without an entry among the methods to patch gets no wrapper.
        const BatteryPatchMethod *method = methodsToPatch.find(name);
        if (!method)
            continue;
        QList<BatteryDependencyNode> origins = _relatedMethodOrigins(*method);
        // One method name may have origins in several scopes. Sorting them fixes the order in
        // which their wrappers are built and added.
        std::stable_sort(origins.begin(), origins.end(),
                         [](const BatteryDependencyNode &a, const BatteryDependencyNode &b) {
                             return a.scope != b.scope ? a.scope < b.scope : a.line < b.line;
                         });
        for (const BatteryDependencyNode &origin : std::as_const(origins)) {
            QString wrapperScope = origin.path.isEmpty() ? ecPath : origin.path;
            // ACPI expects the query methods _Qxx under the embedded controller. A wrapper that
            // would land in a battery is moved to the battery's parent scope: for
            // "\_SB.PCI0.LPCB.EC0.BAT0" that is "\_SB.PCI0.LPCB.EC0".
            if (name.toUpper().startsWith(u"_Q"_s)) {
                for (const BatteryDevice &battery : batteries) {
                    if (Normalizer::pathKey(wrapperScope) == Normalizer::pathKey(battery.path)) {
                        wrapperScope = battery.scope.isEmpty() ? ecPath : battery.scope;
                        break;
                    }
                }
            }
            const QString wrapper = _buildBatteryMethodWrapper(
                origin, newName, renamedMethods, wideFields,
                [&](const QString &body) {
                    return BatteryMultiTransformer::rewriteBatteryReferences(batteries, body, ecPath);
                },
                newName, wrapperScope);
            use.add(wrapper);
            addPart(wrapperScope, wrapper, false);
        }
    }

    // The flags are complete only now, after the wrappers were added, so the helpers are put in
    // front. Writers are prepended first and readers second, which leaves the reader before the
    // writer for each space.
    const OrderedMap<QStringList> spaces = scopeSpaces(wideFields, ecDevices);
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        for (const QString &space : spaces.valueAt(i)) {
            if (use.writes)
                addPart(spaces.keyAt(i), _writeBatteryBufferMethod(space, _batteryHelperNames), true);
            if (use.reads)
                addPart(spaces.keyAt(i), _readBatteryBufferMethod(space, _batteryHelperNames), true);
        }
    }

    // all_of holds when each battery declares _BIF itself. A single battery without it switches
    // the merged device to _BIX.
    const bool allBif = std::all_of(batteries.cbegin(), batteries.cend(), [&](const BatteryDevice &battery) {
        return batteryHasMethod(battery, u"_BIF"_s);
    });
    // Two batteries that both have _BIF get the fixed device; three with _BIF, or two where one
    // lacks it, get the generic one.
    const QString device = batteries.size() == 2 && allBif
                               ? _buildFixedTwoBatteryDevice(batteries.at(0).name, batteries.at(1).name)
                               : _buildGenericMultiBatteryDevice(batteries, allBif ? u"_BIF"_s : u"_BIX"_s);
    // Prepended last, so BATC stands before the helpers and wrappers that share its scope.
    addPart(batteriesScope, device, true);

    QStringList scopes = parts.keys();
    std::sort(scopes.begin(), scopes.end());
    // The scope holding BATC is moved to the front, whatever its place in the sorted list.
    if (!batteriesScope.trimmed().isEmpty() && scopes.contains(batteriesScope.trimmed())) {
        scopes.removeAll(batteriesScope.trimmed());
        scopes.prepend(batteriesScope.trimmed());
    }
    QStringList blocks;
    for (const QString &scope : std::as_const(scopes)) {
        const QString block = scopeBlock(scope, parts.value(scope), u"\t"_s, _isConditional(scope));
        if (!block.isEmpty())
            blocks.append(block);
    }
    // This table's frame is indented by one tab, which is also the prefix given to scopeBlock.
    return tableText(u"\tDefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"BATC\", 0x00000000)"_s,
                     u"\n\t{\n"_s, u"\n\t}\n\t"_s, externals(), use.b2in, blocks.join(u"\n\n"_s),
                     _batteryHelperNames);
}

// Builds BATC for two batteries with _BIF. It names them as ^^NAME, which from a method of BATC
// leads to BATC's parent, so both have to be its siblings. A battery takes part when its _STA is
// 0x1F and the capacities and voltage checked are neither zero nor Ones. If only the second
// qualifies, its package is returned as it is. If both do, capacities are added, voltages averaged
// and the text elements joined with " / ". In _BST a differing state is settled by rank: 0x02 with
// 0x01 gives 0x02.
QString SSDT::_buildFixedTwoBatteryDevice(const QString &first, const QString &second)
{
    QStringList head{
        u"Device (BATC)"_s,
        u"{"_s,
        u"    Name (_HID, EisaId (\"PNP0C0A\"))"_s,
        u"    Name (_UID, 0x02)"_s,
        QString(),
        u"    Method (_INI, 0, NotSerialized)"_s,
        u"    {"_s,
        u"        If (_OSI (\"Darwin\"))"_s,
        u"        {"_s,
    };
    // On macOS _INI overwrites the _HID of both batteries with zero, so that they no longer match
    // as battery devices and BATC stands for them. CondRefOf skips a battery that has no _HID
    // object.
    for (const QString &name : {first, second})
        head << u"            If (CondRefOf (^^"_s + name + u"._HID))"_s << u"            {"_s
             << u"                Store (Zero, ^^"_s + name + u"._HID)"_s << u"            }"_s;
    // BATC reports the combined status bits of both batteries on macOS, for example 0x1F | 0x0F =
    // 0x1F. Elsewhere it returns zero, and the system keeps using the real batteries.
    head << u"        }"_s << u"    }"_s << QString() << u"    Method (_STA, 0, NotSerialized)"_s
         << u"    {"_s << u"        If (_OSI (\"Darwin\"))"_s << u"        {"_s
         << u"            Store (Zero, Local0)"_s;
    for (const QString &name : {first, second})
        head << u"            Or (Local0, ^^"_s + name + u"._STA (), Local0)"_s;
    head << u"            Return (Local0)"_s << u"        }"_s << u"        Return (Zero)"_s << u"    }"_s
         << QString();

    // Written for BAT0 (the first) and BAT1 (the second), renamed below in one pass.
    static const QString methods = uR"(    Method (_BIF, 0, NotSerialized)
    {
        // ^^BAT0 in Local0 / Local2, ^^BAT1 in Local1 / Local3
        Local0 = ^^BAT0._BIF ()
        Local2 = ^^BAT0._STA ()
        If (0x1F == Local2)
        {
            Local4 = DerefOf (Local0 [One])
            If (!Local4 || Ones == Local4) { Local2 = 0; }
            Local4 = DerefOf (Local0 [0x02])
            If (!Local4 || Ones == Local4) { Local2 = 0; }
            Local4 = DerefOf (Local0 [0x04])
            If (!Local4 || Ones == Local4) { Local2 = 0; }
        }
        Local1 = ^^BAT1._BIF ()
        Local3 = ^^BAT1._STA ()
        If (0x1F == Local3)
        {
            Local4 = DerefOf (Local1 [One])
            If (!Local4 || Ones == Local4) { Local3 = 0; }
            Local4 = DerefOf (Local1 [0x02])
            If (!Local4 || Ones == Local4) { Local3 = 0; }
            Local4 = DerefOf (Local1 [0x04])
            If (!Local4 || Ones == Local4) { Local3 = 0; }
        }
        If (0x1F != Local2 && 0x1F == Local3)
        {
            Local0 = Local1
            Local2 = Local3
            Local3 = 0
        }
        If (0x1F == Local2 && 0x1F == Local3)
        {
            Local4 = DerefOf (Local0 [One])
            Local5 = DerefOf (Local1 [One])
            If (0xFFFFFFFF != Local4 && 0xFFFFFFFF != Local5) { Local0 [One] = Local4 + Local5 }
            Local4 = DerefOf (Local0 [0x02])
            Local5 = DerefOf (Local1 [0x02])
            If (0xFFFFFFFF != Local4 && 0xFFFFFFFF != Local5) { Local0 [0x02] = Local4 + Local5 }
            Local4 = DerefOf (Local0 [0x04])
            Local5 = DerefOf (Local1 [0x04])
            If (0xFFFFFFFF != Local4 && 0xFFFFFFFF != Local5) { Local0 [0x04] = (Local4 + Local5) / 2 }
            Local0 [0x05] = DerefOf (Local0 [0x05]) + DerefOf (Local1 [0x05])
            Local0 [0x06] = DerefOf (Local0 [0x06]) + DerefOf (Local1 [0x06])
            Local4 = DerefOf (Local0 [0x07])
            Local5 = DerefOf (Local1 [0x07])
            If (0xFFFFFFFF != Local4 && 0xFFFFFFFF != Local5) { Local0 [0x07] = Local4 + Local5 }
            Local4 = DerefOf (Local0 [0x08])
            Local5 = DerefOf (Local1 [0x08])
            If (0xFFFFFFFF != Local4 && 0xFFFFFFFF != Local5) { Local0 [0x08] = Local4 + Local5 }
            Local0 [0x09] = Concatenate (Concatenate (DerefOf (Local0 [0x09]), " / "), DerefOf (Local1 [0x09]))
            Local0 [0x0A] = Concatenate (Concatenate (DerefOf (Local0 [0x0A]), " / "), DerefOf (Local1 [0x0A]))
            Local0 [0x0B] = Concatenate (Concatenate (DerefOf (Local0 [0x0B]), " / "), DerefOf (Local1 [0x0B]))
            Local0 [0x0C] = Concatenate (Concatenate (DerefOf (Local0 [0x0C]), " / "), DerefOf (Local1 [0x0C]))
        }
        Return (Local0)
    }

    Method (_BST, 0, NotSerialized)
    {
        // ^^BAT0 in Local0 / Local2, ^^BAT1 in Local1 / Local3
        Local0 = ^^BAT0._BST ()
        Local2 = ^^BAT0._STA ()
        If (0x1F == Local2)
        {
            Local4 = DerefOf (Local0 [0x02])
            If (!Local4 || Ones == Local4) { Local2 = 0; }
        }
        Local1 = ^^BAT1._BST ()
        Local3 = ^^BAT1._STA ()
        If (0x1F == Local3)
        {
            Local4 = DerefOf (Local1 [0x02])
            If (!Local4 || Ones == Local4) { Local3 = 0; }
        }
        If (0x1F != Local2 && 0x1F == Local3)
        {
            Local0 = Local1
            Local2 = Local3
            Local3 = 0
        }
        If (0x1F == Local2 && 0x1F == Local3)
        {
            Local4 = DerefOf (Local0 [Zero])
            Local5 = DerefOf (Local1 [Zero])
            If (Local4 != Local5)
            {
                If (Local4 == 0x02 || Local5 == 0x02) { Local4 = 0x02 }
                ElseIf (Local4 == One || Local5 == One) { Local4 = One }
                ElseIf (Local4 == 0x03 || Local5 == 0x03) { Local4 = 0x03 }
                ElseIf (Local4 == 0x04 || Local5 == 0x04) { Local4 = 0x04 }
                ElseIf (Local4 == 0x05 || Local5 == 0x05) { Local4 = 0x05 }
                Local0 [Zero] = Local4
            }
            Local0 [One] = DerefOf (Local0 [One]) + DerefOf (Local1 [One])
            Local0 [0x02] = DerefOf (Local0 [0x02]) + DerefOf (Local1 [0x02])
            Local0 [0x03] = (DerefOf (Local0 [0x03]) + DerefOf (Local1 [0x03])) / 2
        }
        Return (Local0)
    }
})"_s;
    static const QRegularExpression placeholder(u"BAT[01]"_s);
    QString renamed;
    qsizetype at = 0;
    // A single pass never looks at text it has already replaced. With first = "BAT1" and second =
    // "BAT0", two replacements in a row would turn both names into BAT0.
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(placeholder, methods)) {
        renamed += methods.mid(at, match.capturedStart() - at);
        renamed += match.captured() == u"BAT0"_s ? first : second;
        at = match.capturedEnd();
    }
    // Adds the text after the last placeholder; without it the end of the device would be missing.
    renamed += methods.mid(at);
    return head.join(u'\n') + u'\n' + renamed;
}

// Builds BATC for any number of batteries, addressed by absolute path, so they need not share a
// scope. `infoMethod` selects the package layout: "_BIX" is compared exactly, and everything else
// is handled as _BIF. The generated methods convert each present battery to current-based units
// before adding, because batteries may report in different units.
QString SSDT::_buildGenericMultiBatteryDevice(const QList<BatteryDevice> &batteries,
                                              const QString &infoMethod)
{
    // _BIX begins with a revision element, which shifts these entries by one against _BIF: the
    // power unit is at 1 instead of 0, the design voltage at 5 instead of 4.
    const bool bix = infoMethod == u"_BIX"_s;
    const int unit = bix ? 1 : 0, capacity = bix ? 2 : 1, full = bix ? 3 : 2, voltage = bix ? 5 : 4,
              warning = bix ? 6 : 5, low = bix ? 7 : 6;
    QStringList paths;
    for (const BatteryDevice &battery : batteries) {
        // The generated code lies inside BATC, so a path without the leading backslash would be
        // looked up relative to it.
        QString path = battery.path.trimmed();
        if (!path.startsWith(u'\\'))
            path.prepend(u'\\');
        paths.append(path);
    }
    const auto n = [](int value) { return QString::number(value); };
    QStringList lines{u"Device (BATC)"_s,
                      u"{"_s,
                      u"    Name (_HID, EisaId (\"PNP0C0A\"))"_s,
                      u"    Name (_UID, 0x02)"_s,
                      u"    Name (_PCL, Package (One) { \\_SB })"_s,
                      QString(),
                      u"    Method (_INI, 0, NotSerialized)"_s,
                      u"    {"_s,
                      u"        If (_OSI (\"Darwin\"))"_s,
                      u"        {"_s};
    for (const QString &path : std::as_const(paths))
        lines << u"            If (CondRefOf ("_s + path + u"._HID))"_s << u"            {"_s
              << u"                Store (Zero, "_s + path + u"._HID)"_s << u"            }"_s;
    // Off macOS the status is zero, which hides BATC there. On macOS the bits of all batteries are
    // combined, so one present battery is enough to make BATC present.
    lines << u"        }"_s << u"    }"_s << QString() << u"    Method (_STA, 0, NotSerialized)"_s
          << u"    {"_s << u"        If (LNot (_OSI (\"Darwin\"))) { Return (Zero) }"_s
          << u"        Local0 = Zero"_s;
    for (const QString &path : std::as_const(paths))
        lines << u"        Or (Local0, "_s + path + u"._STA (), Local0)"_s;
    // CVWA converts a value from milliwatt to milliampere units: Arg0 is the value, Arg1 the
    // voltage in millivolts, Arg2 the power unit. A nonzero unit means milliampere already, and a
    // zero voltage would divide by zero, so both return Arg0 unchanged. For 50000 mWh at 12500 mV
    // the result is 50000 * 1000 / 12500 = 4000 mAh. Divide puts the remainder in Local0 and the
    // quotient in Local1.
    lines << u"        Return (Local0)"_s << u"    }"_s << QString()
          << u"    Method (CVWA, 3, NotSerialized)"_s << u"    {"_s
          << u"        If (Arg2) { Return (Arg0) }"_s
          << u"        If (LEqual (Arg1, Zero)) { Return (Arg0) }"_s
          << u"        Divide (Multiply (Arg0, 0x03E8), Arg1, Local0, Local1)"_s
          << u"        Return (Local1)"_s << u"    }"_s << QString();

    // Loads the unit into Local4 and the design voltage into Local5. These lines have to come
    // before any CVWA call for the same battery, because the calls read both.
    const auto unitAndVoltage = [&n, unit, voltage](const QString &from, const QString &indent) {
        return QStringList{
            indent + u"Store (DerefOf (Index ("_s + from + u", "_s + n(unit) + u")), Local4)"_s,
            indent + u"Store (DerefOf (Index ("_s + from + u", "_s + n(voltage) + u")), Local5)"_s};
    };
    lines << u"    Method ("_s + infoMethod + u", 0, Serialized)"_s
          << u"    {"_s
          // While no battery is present the answer is a well-formed package of unknown values,
          // never one of uninitialised elements (which the OS's package checks reject).
          << (bix ? u"        Local0 = Package (0x15) { One, Zero, 0xFFFFFFFF, 0xFFFFFFFF, One, 0xFFFFFFFF, "
                    u"Zero, Zero, 0xFFFFFFFF, Zero, 0xFFFFFFFF, 0xFFFFFFFF, Zero, Zero, Zero, Zero, "
                    u"\"\", \"\", \"\", \"\", Zero }"_s
                  : u"        Local0 = Package (0x0D) { Zero, 0xFFFFFFFF, 0xFFFFFFFF, One, 0xFFFFFFFF, "
                    u"Zero, Zero, Zero, Zero, \"\", \"\", \"\", \"\" }"_s)
          << u"        Local6 = Zero"_s;
    // Bit 0x10 of _STA tells whether a battery is present, and Local6 counts those seen so far.
    // The first one supplies the whole package, so elements that are not recalculated, such as the
    // texts, stay those of that battery.
    for (const QString &path : std::as_const(paths)) {
        lines << u"        If (LNotEqual (And ("_s + path + u"._STA (), 0x10), Zero))"_s << u"        {"_s
              << u"            Store ("_s + path + u"."_s + infoMethod + u" (), Local1)"_s
              << u"            If (LEqual (Local6, Zero))"_s << u"            {"_s
              << u"                Store (Local1, Local0)"_s;
        lines << unitAndVoltage(u"Local1"_s, u"                "_s);
        // The result is marked as milliampere-based. Local4 was read from Local1 before this and
        // still holds the battery's own unit for the conversions below.
        lines << u"                Store (One, Index (Local0, "_s + n(unit) + u"))"_s;
        for (const int i : {capacity, full, warning, low})
            lines << u"                Store (CVWA (DerefOf (Index (Local1, "_s + n(i) +
                         u")), Local5, Local4), Index (Local0, "_s + n(i) + u"))"_s;
        lines << u"            }"_s << u"            Else"_s << u"            {"_s;
        lines << unitAndVoltage(u"Local1"_s, u"                "_s);
        // Later batteries are converted with their own voltage and unit and then added to the sums
        // in Local0.
        for (const int i : {capacity, full, warning, low})
            lines << u"                Store (Add (DerefOf (Index (Local0, "_s + n(i) +
                         u")), CVWA (DerefOf (Index (Local1, "_s + n(i) +
                         u")), Local5, Local4)), Index (Local0, "_s + n(i) + u"))"_s;
        // Keeps a running mean of the design voltage: (mean * count + new) / (count + 1). With
        // 11400 and 11600 the mean is 23000 / 2 = 11500; a third battery at 11800 gives (11500 * 2
        // + 11800) / 3 = 11600. The remainder goes to Local7 and is not used.
        lines << u"                Divide (Add (Multiply (DerefOf (Index (Local0, "_s + n(voltage) +
                     u")), Local6), Local5), Add (Local6, One), Local7, Index (Local0, "_s + n(voltage) +
                     u"))"_s;
        // The increment stands inside the presence test, so absent batteries do not weigh on the
        // mean.
        lines << u"            }"_s << u"            Increment (Local6)"_s << u"        }"_s;
    }
    lines << u"        Return (Local0)"_s << u"    }"_s << QString();

    // The four elements are state, rate, remaining capacity and voltage. They stay zero while no
    // battery is present.
    lines << u"    Method (_BST, 0, Serialized)"_s << u"    {"_s
          << u"        Local0 = Package (0x04) { Zero, Zero, Zero, Zero }"_s << u"        Local6 = Zero"_s;
    for (const QString &path : std::as_const(paths)) {
        // _BST does not say which unit its numbers are in, so the info method is called as well
        // and its unit and design voltage are used. The same voltage converts the full capacity
        // there, which keeps remaining and full capacity on one scale.
        lines << u"        If (LNotEqual (And ("_s + path + u"._STA (), 0x10), Zero))"_s << u"        {"_s
              << u"            Store ("_s + path + u"._BST (), Local1)"_s
              << u"            Store ("_s + path + u"."_s + infoMethod + u" (), Local2)"_s;
        lines << unitAndVoltage(u"Local2"_s, u"            "_s);
        // Rate and remaining capacity are converted and added, and the voltage is a running mean
        // as in the info method. The states are combined bit by bit, unlike the ranking in the
        // fixed device: 0x01 for discharging and 0x04 for critical give 0x05.
        lines
            << u"            If (LEqual (Local6, Zero))"_s << u"            {"_s
            << u"                Store (Local1, Local0)"_s
            << u"                Store (CVWA (DerefOf (Index (Local1, One)), Local5, Local4), Index (Local0, One))"_s
            << u"                Store (CVWA (DerefOf (Index (Local1, 0x02)), Local5, Local4), Index (Local0, 0x02))"_s
            << u"            }"_s << u"            Else"_s << u"            {"_s
            << u"                Store (Or (DerefOf (Index (Local0, Zero)), DerefOf (Index (Local1, Zero))), Index (Local0, Zero))"_s
            << u"                Store (Add (DerefOf (Index (Local0, One)), CVWA (DerefOf (Index (Local1, One)), Local5, Local4)), Index (Local0, One))"_s
            << u"                Store (Add (DerefOf (Index (Local0, 0x02)), CVWA (DerefOf (Index (Local1, 0x02)), Local5, Local4)), Index (Local0, 0x02))"_s
            << u"                Divide (Add (Multiply (DerefOf (Index (Local0, 0x03)), Local6), DerefOf (Index (Local1, 0x03))), Add (Local6, One), Local7, Index (Local0, 0x03))"_s
            << u"            }"_s << u"            Increment (Local6)"_s << u"        }"_s;
    }
    lines << u"        Return (Local0)"_s << u"    }"_s << u"}"_s;
    return lines.join(u'\n');
}
