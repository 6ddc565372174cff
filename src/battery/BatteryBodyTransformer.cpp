#include "battery/BatteryBodyTransformer.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryNamespaceResolver.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

using namespace Qt::StringLiterals;

// The rewrite runs in phases over the text of one body; each phase works on the body the one
// before left. Structure (parentheses, commas, the words Store, Add, ...) is read from the code
// only: a string or comment may hold anything. A reference counts as a use of a wide field only
// when it names that very field from the method (see BatteryReferenceScope).

namespace {

using Kind = BatteryListing::CharacterKind;
using Kinds = QList<Kind>;

constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;

// The path a name may be written behind: \_SB.PCI0., ^^EC0., EC0.
const QString pathPrefix = uR"((?:[\\^A-Za-z0-9_]+\.)*)"_s;
// A package written as a name, optionally behind a path or carets (the package of an Index).
const QString packageName = uR"((?:[\\^A-Za-z0-9_]+\.)*[\\^]*[A-Za-z_][A-Za-z0-9_]*)"_s;

struct Span {
    qsizetype start = 0;
    qsizetype end = 0; // one past the last character
};

// One wide field the body names, with what the phases need of it.
struct Field {
    AslFieldUnit unit;
    QString name;
    int bits = 0;
    qint64 bitOffset = 0;
    bool aligned = false;
    QString key; // path key of the field (its scope and name)
    QRegularExpression reference;
    QRegularExpression whole; // the reference as the whole of a text
};

Field fieldOf(const AslFieldUnit &unit)
{
    Field field;
    field.unit = unit;
    field.name = unit.name;
    field.bits = BatteryBodyTransformer::_bitLength(unit);
    field.bitOffset = unit.bitOffset;
    field.aligned = field.bitOffset % 8 == 0 && field.bits % 8 == 0;
    field.key = BatteryExternalNormalizer::pathKey(unit.path());
    const QString reference = BatteryBodyTransformer::_fieldReference(unit.name);
    field.reference = QRegularExpression(reference, caseless);
    field.whole = QRegularExpression(u"^(?:"_s + reference + u")\\z"_s, caseless);
    return field;
}

// Where the body's references lead.
class Names {
public:
    Names(const BatteryReferenceScope &scope, const QString &body, const QList<Field> &fields)
        : _methodPath(scope.methodPath), _names(scope.names)
    {
        if (_methodPath.isEmpty())
            return;
        _locals = BatteryNamespaceResolver::localNames(body);
        // The fields exist whatever index the caller has.
        for (const Field &field : fields)
            _names.declare(field.key);
    }

    // The reference (as written) names this field from the method.
    [[nodiscard]] bool refersTo(const Field &field, const QString &reference) const
    {
        if (_methodPath.isEmpty())
            return true;
        const QString text = reference.trimmed();
        const bool plain = !text.startsWith(u'\\') && !text.startsWith(u'^') && !text.contains(u'.');
        if (plain && _locals.contains(text.toUpper()))
            return false;
        return _names.find(text, _methodPath) == field.key;
    }

private:
    QString _methodPath;
    BatteryNameSearch _names;
    QSet<QString> _locals;
};

// The characters of start..end that are code, the others blanked, trimmed.
QString codeText(const QString &text, const Kinds &kinds, qsizetype start, qsizetype end)
{
    QString code = text.mid(start, end - start);
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (kinds.at(start + i) != Kind::code)
            code[i] = u' ';
    }
    return code.trimmed();
}

qsizetype closingParen(const QString &text, const Kinds &kinds, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (kinds.at(i) != Kind::code)
            continue;
        const QChar c = text.at(i);
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (depth == 1)
                return i;
            --depth;
        }
    }
    return -1;
}

Span trimmedSpan(const QString &text, qsizetype start, qsizetype end)
{
    while (start < end && text.at(start).isSpace())
        ++start;
    while (end > start && text.at(end - 1).isSpace())
        --end;
    return {start, end};
}

// The arguments of from..to split at the commas outside brackets, each trimmed.
QList<Span> argumentSpans(const QString &text, const Kinds &kinds, qsizetype from, qsizetype to)
{
    QList<Span> spans;
    int depth = 0;
    qsizetype start = from;
    for (qsizetype i = from; i < to; ++i) {
        if (kinds.at(i) != Kind::code)
            continue;
        const QChar c = text.at(i);
        if (c == u'(' || c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u'}' || c == u']') {
            --depth;
        } else if (c == u',' && depth == 0) {
            spans.append(trimmedSpan(text, start, i));
            start = i + 1;
        }
    }
    spans.append(trimmedSpan(text, start, to));
    return spans;
}

// One call of an operator in the body: where its word starts, its parentheses and arguments.
struct Call {
    qsizetype start = 0;
    qsizetype open = 0;
    qsizetype close = -1; // -1: the parentheses never close
    QList<Span> arguments;
};

// Every call matched by pattern (which ends in its opening parenthesis) that stands in code, in
// text order, calls inside the arguments of another included. visit returns false to stop.
void forEachCall(const QString &body, const Kinds &kinds, const QRegularExpression &pattern,
                 const std::function<bool(const Call &)> &visit)
{
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(pattern, body)) {
        if (kinds.at(match.capturedStart(0)) != Kind::code)
            continue;
        Call call;
        call.start = match.capturedStart(0);
        call.open = match.capturedEnd(0) - 1;
        call.close = closingParen(body, kinds, call.open);
        if (call.close >= 0)
            call.arguments = argumentSpans(body, kinds, call.open + 1, call.close);
        if (!visit(call))
            return;
    }
}

// The call stands inside an expression (an argument of another call), not as a statement.
bool nestedCall(const QString &body, const Kinds &kinds, qsizetype start)
{
    for (qsizetype i = start - 1; i >= 0; --i) {
        if (kinds.at(i) != Kind::code || body.at(i).isSpace())
            continue;
        return body.at(i) == u'(' || body.at(i) == u',';
    }
    return false;
}

struct WriteOperator {
    QString name; // as refusals name it
    QList<int> targets;
    QRegularExpression pattern;
};

// The operators that write a result into an argument, with the positions (from 0) of those
// arguments. Store is rewritten where it writes a field; these are refused.
const QList<WriteOperator> &writeOperators()
{
    static const QList<WriteOperator> table = [] {
        const QList<std::pair<QString, QList<int>>> rows{
            {u"DECREMENT"_s, {0}},
            {u"INCREMENT"_s, {0}},
            {u"DIVIDE"_s, {2, 3}},
            {u"ADD"_s, {2}},
            {u"AND"_s, {2}},
            {u"CONCATENATE"_s, {2}},
            {u"COPYOBJECT"_s, {1}},
            {u"INDEX"_s, {2}},
            {u"MOD"_s, {2}},
            {u"MULTIPLY"_s, {2}},
            {u"NAND"_s, {2}},
            {u"NOR"_s, {2}},
            {u"NOT"_s, {1}},
            {u"OR"_s, {2}},
            {u"SHIFTLEFT"_s, {2}},
            {u"SHIFTRIGHT"_s, {2}},
            {u"SUBTRACT"_s, {2}},
            {u"XOR"_s, {2}},
            {u"TOINTEGER"_s, {1}},
            {u"TOBUFFER"_s, {1}},
            {u"TOBCD"_s, {1}},
            {u"FROMBCD"_s, {1}},
            {u"TOHEXSTRING"_s, {1}},
            {u"TODECIMALSTRING"_s, {1}},
            {u"TOSTRING"_s, {2}},
            {u"MID"_s, {3}},
            {u"FINDSETLEFTBIT"_s, {1}},
            {u"FINDSETRIGHTBIT"_s, {1}},
            {u"CONCATENATERESTEMPLATE"_s, {2}},
        };
        QList<WriteOperator> operators;
        for (const auto &[name, targets] : rows)
            operators.append({name, targets, QRegularExpression(u"\\b"_s + name + u"\\s*\\("_s, caseless)});
        return operators;
    }();
    return table;
}

const QRegularExpression &storePattern()
{
    static const QRegularExpression pattern(uR"(\bStore\s*\()"_s, caseless);
    return pattern;
}

QString unalignedWrite(const Field &field)
{
    return u"字段 "_s + field.name + u" 不是字节对齐的（起始位 "_s + QString::number(field.bitOffset) +
           u"，长度 "_s + QString::number(field.bits) +
           u" 位），按字节写入会改写相邻的位，当前无法安全转换。"_s;
}

// The state of one transform: the body as far as it is rewritten and the notes so far.
class Rewrite {
public:
    Rewrite(const QString &text, const QList<Field> &fields, const Names &names,
            const BatteryHelperNames &helpers)
        : body(text), _fields(fields), _names(names), _helpers(helpers)
    {
    }

    QString body;
    QStringList notes;

    // The uses of the field in the body: never inside a string, inside comments only when asked.
    // A method's own field list declares its units there: that is no use.
    [[nodiscard]] QList<Span> uses(const Field &field, bool withComments) const
    {
        const Kinds kinds = BatteryListing::characterKinds(body);
        const QList<BatteryListing::Span> declarations = BatteryListing::fieldListSpans(body);
        QList<Span> spans;
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(field.reference, body)) {
            const Kind kind = kinds.at(match.capturedStart(0));
            if (kind == Kind::string || (kind == Kind::comment && !withComments))
                continue;
            const qsizetype at = match.capturedStart(0);
            if (std::any_of(
                    declarations.cbegin(), declarations.cend(),
                    [at](const BatteryListing::Span &list) { return list.open < at && at < list.close; }))
                continue;
            if (_names.refersTo(field, match.captured(0)))
                spans.append({match.capturedStart(0), match.capturedEnd(0)});
        }
        return spans;
    }

    // The first field of the working list that the text names as a whole.
    [[nodiscard]] const Field *fieldNamedBy(const QString &text) const
    {
        for (const Field &field : _fields) {
            if (BatteryRegex::contains(field.whole, text) && _names.refersTo(field, text))
                return &field;
        }
        return nullptr;
    }

    // Every match of pattern whose group 2 stands in code and passes accept, in text order;
    // accept sees group 2's text.
    [[nodiscard]] QList<QRegularExpressionMatch>
    matches(const QRegularExpression &pattern, const std::function<bool(const QString &)> &accept) const
    {
        const Kinds kinds = BatteryListing::characterKinds(body);
        QList<QRegularExpressionMatch> accepted;
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(pattern, body)) {
            if (kinds.at(match.capturedStart(2)) == Kind::code && accept(match.captured(2)))
                accepted.append(match);
        }
        return accepted;
    }

    // The matches of pattern whose group 2 names the field from the method.
    [[nodiscard]] QList<QRegularExpressionMatch> matchesOf(const QRegularExpression &pattern,
                                                           const Field &field) const
    {
        return matches(pattern, [&](const QString &text) { return _names.refersTo(field, text); });
    }

    // Replaces group 2 of each match (in text order, not overlapping) by text.
    void replaceGroup(const QList<QRegularExpressionMatch> &found, const QString &text)
    {
        for (auto it = found.crbegin(); it != found.crend(); ++it)
            body.replace(it->capturedStart(2), it->capturedLength(2), text);
    }

    void replaceSpans(const QList<Span> &spans, const QString &text)
    {
        for (auto it = spans.crbegin(); it != spans.crend(); ++it)
            body.replace(it->start, it->end - it->start, text);
    }

    [[nodiscard]] const QList<Field> &fields() const { return _fields; }
    void setFields(const QList<Field> &fields) { _fields = fields; }
    [[nodiscard]] const Names &names() const { return _names; }
    [[nodiscard]] const BatteryHelperNames &helpers() const { return _helpers; }

private:
    QList<Field> _fields;
    const Names &_names;
    const BatteryHelperNames &_helpers;
};

// C-style assignments at the start of a line: FIELD = value.
std::optional<QString> assignmentWrites(Rewrite &rewrite)
{
    for (const Field &field : rewrite.fields()) {
        const QRegularExpression pattern(uR"(^([ \t]*)()"_s + pathPrefix +
                                             QRegularExpression::escape(field.name) +
                                             uR"()\s*=\s*(?!=)([^\r\n;]+)[ \t]*;?[ \t]*$)"_s,
                                         caseless | QRegularExpression::MultilineOption);
        const QList<QRegularExpressionMatch> found = rewrite.matchesOf(pattern, field);
        if (found.isEmpty())
            continue;
        if (!field.aligned)
            return unalignedWrite(field);
        // The texts are taken before the body changes: a match reads the body it was made on.
        struct Write {
            qsizetype start;
            qsizetype length;
            QString indentation;
            QString target;
            QString value;
        };
        QList<Write> writes;
        for (const QRegularExpressionMatch &match : found)
            writes.append({match.capturedStart(0), match.capturedLength(0), match.captured(1),
                           match.captured(2).trimmed(), match.captured(3).trimmed()});
        for (auto it = writes.crbegin(); it != writes.crend(); ++it)
            rewrite.body.replace(it->start, it->length,
                                 it->indentation + BatteryBodyTransformer::_writeExpression(
                                                       field.unit, it->value, rewrite.helpers()));
        for (const Write &write : writes)
            rewrite.notes.append(u"=> "_s + BatteryBodyTransformer::_regionSpace(field.unit) +
                                 u"寄存器写入："_s + write.target + u" = "_s + write.value);
    }
    return std::nullopt;
}

// Store (value, FIELD) becomes the field's write call. Stores inside the arguments of another are
// examined too: one that writes a field there is refused, since its value would change.
std::optional<QString> storeWrites(Rewrite &rewrite)
{
    qsizetype from = 0;
    while (true) {
        const Kinds kinds = BatteryListing::characterKinds(rewrite.body);
        QRegularExpressionMatch match;
        qsizetype at = from;
        while (true) {
            match = BatteryRegex::match(storePattern(), rewrite.body, at);
            if (!match.hasMatch() || kinds.at(match.capturedStart(0)) == Kind::code)
                break;
            at = match.capturedStart(0) + 1;
        }
        if (!match.hasMatch())
            return std::nullopt;
        const qsizetype start = match.capturedStart(0);
        const qsizetype open = match.capturedEnd(0) - 1;
        const qsizetype close = closingParen(rewrite.body, kinds, open);
        if (close < 0)
            return u"Store 表达式括号不完整。"_s;
        const QList<Span> arguments = argumentSpans(rewrite.body, kinds, open + 1, close);
        if (arguments.size() < 2)
            return u"Store 表达式参数不完整。"_s;
        const Span source = arguments.at(0);
        const QString target = codeText(rewrite.body, kinds, arguments.at(1).start, close);
        const Field *field = rewrite.fieldNamedBy(target);
        if (!field) {
            from = open + 1;
            continue;
        }
        if (nestedCall(rewrite.body, kinds, start))
            return u"字段 "_s + field->name + u" 的 Store 写入嵌套在表达式中，当前无法可靠自动转换。"_s;
        if (!field->aligned)
            return unalignedWrite(*field);
        const QString value = rewrite.body.mid(source.start, source.end - source.start);
        rewrite.notes.append(u"=> "_s + BatteryBodyTransformer::_regionSpace(field->unit) +
                             u"寄存器写入："_s + target + u" = "_s + value);
        rewrite.body.replace(start, close + 1 - start,
                             BatteryBodyTransformer::_writeExpression(field->unit, value, rewrite.helpers()));
        from = start + 1; // a Store in the value is examined as well
    }
}

QString slotPattern(int slot)
{
    return u"(?:0x0*"_s + QString::number(slot, 16) + u"|"_s + QString::number(slot) + u")"_s;
}

// A store into slot s of a package: PKG[s] = <group 2> or Store (<group 2>, Index (PKG, s)).
QList<QRegularExpression> slotStores(const QString &slot, const QString &stored)
{
    return {QRegularExpression(uR"(((?:[\\^A-Za-z0-9_]+\.)*[A-Za-z_][A-Za-z0-9_]*\s*\[\s*)"_s + slot +
                                   uR"(\s*\]\s*=\s*)()"_s + stored + u")"_s,
                               caseless),
            QRegularExpression(uR"((\bStore\s*\(\s*)()"_s + stored + uR"()(\s*,\s*Index\s*\(\s*)"_s +
                                   packageName + uR"(\s*,\s*)"_s + slot + uR"(\s*\)\s*\)))"_s,
                               caseless)};
}

// The field's value as a stored operand: its name, optionally behind a path.
QString fieldUse(const Field &field)
{
    return pathPrefix + QRegularExpression::escape(field.name) + u"(?![A-Za-z0-9_])"_s;
}

// The package a slot store writes (a match of slotStores), as written.
QString storedPackage(const QRegularExpressionMatch &match)
{
    static const QRegularExpression index(uR"(Index\s*\(\s*([^,\s]+)\s*,)"_s, caseless);
    const QString before = match.captured(1);
    if (before.contains(u'['))
        return before.left(before.indexOf(u'[')).trimmed();
    const QString written = match.captured(3);
    return BatteryRegex::match(index, written).captured(1);
}

// What is known of the packages a body stores into: their element counts, from the caller (the
// packages of its callers and of the batteries) and from the body's own Name declarations.
class PackageLayouts {
public:
    PackageLayouts(const QHash<QString, int> &sizes, const QString &body) : _sizes(sizes)
    {
        static const QRegularExpression declared(
            uR"(\bName\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*Package\s*\(\s*(0x[0-9A-Fa-f]+|\d+)\s*\))"_s,
            caseless);
        const QString code = BatteryListing::codeView(body);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(declared, code)) {
            const QString count = match.captured(2);
            bool ok = false;
            const int size = count.startsWith(u"0x"_s, Qt::CaseInsensitive) ? count.mid(2).toInt(&ok, 16)
                                                                            : count.toInt(&ok);
            if (ok)
                _sizes.insert(match.captured(1).toUpper(), size);
        }
    }

    // The string slots of the package: those of _BIF for 13 elements, of _BIX for 20 or more;
    // none known for any other package.
    [[nodiscard]] std::optional<QList<int>> stringSlots(const QString &package) const
    {
        const int size = _sizes.value(package.trimmed().toUpper());
        if (size == 13)
            return BatteryBodyTransformer::_stringSlots(QString(), {true, false, false});
        if (size >= 20)
            return BatteryBodyTransformer::_stringSlots(QString(), {false, true, false});
        return std::nullopt;
    }

private:
    QHash<QString, int> _sizes;
};

// A method serving both _BIF and _BIX cannot tell a string slot of _BIF (9..12) from the integer
// slot of the same index in _BIX, unless the package it writes is known to be one or the other
// (Lenovo's GBIF fills B0IP, of 13 elements, for both). _BIX's strings (16..19) lie beyond the 13
// elements of _BIF, so a method that writes there fills a _BIX package and nothing is ambiguous.
// The stores are found as the string slots find them: exactly where one interface alone would read
// the field otherwise.
bool storesIntoAmbiguousSlot(const Rewrite &rewrite, const PackageLayouts &layouts)
{
    for (const int slot : BatteryBodyTransformer::_stringSlots(QString(), {true, false, false})) {
        for (const Field &field : rewrite.fields()) {
            for (const QRegularExpression &pattern : slotStores(slotPattern(slot), fieldUse(field))) {
                for (const QRegularExpressionMatch &match : rewrite.matchesOf(pattern, field)) {
                    if (!layouts.stringSlots(storedPackage(match)))
                        return true;
                }
            }
        }
    }
    return false;
}

// Fields and named buffers stored into the string slots of _BIF/_BIX, and fields stored into named
// buffers, are read as strings or buffers: an integer there would not be what the package needs.
// A method serving both has no string slots of its own: slots 9..12 are strings where the package
// is known to be laid out as _BIF's (what the ambiguity refusal lets through), every other slot is
// read as the firmware reads it.
std::optional<QString> stringSlotsAndBuffers(Rewrite &rewrite, const QString &methodName,
                                             const BatteryMethodSemantics &semantics,
                                             const PackageLayouts &layouts)
{
    const QStringList buffers = BatteryBodyTransformer::_namedBuffers(rewrite.body);
    const QList<int> methodSlots = BatteryBodyTransformer::_stringSlots(methodName, semantics);
    const bool shared = semantics.batteryBif && semantics.batteryBix;
    const auto stringSlot = [&](const QRegularExpressionMatch &match, int slot) {
        if (!shared || slot > 12)
            return methodSlots.contains(slot);
        const std::optional<QList<int>> known = layouts.stringSlots(storedPackage(match));
        return known && known->contains(slot);
    };
    for (const int slot : {9, 10, 11, 12, 16, 17, 18, 19}) {
        const QString slotText = slotPattern(slot);
        for (const Field &field : rewrite.fields()) {
            for (const QRegularExpression &pattern : slotStores(slotText, fieldUse(field))) {
                QList<QRegularExpressionMatch> found = rewrite.matchesOf(pattern, field);
                found.removeIf(
                    [&](const QRegularExpressionMatch &match) { return !stringSlot(match, slot); });
                if (found.isEmpty())
                    continue;
                if (!field.aligned)
                    return u"电池字符串槽位 "_s + QString::number(slot) + u" 引用了非字节对齐字段 "_s +
                           field.name + u"。"_s;
                rewrite.replaceGroup(
                    found, BatteryBodyTransformer::_stringReadExpression(field.unit, rewrite.helpers()));
                for (qsizetype i = 0; i < found.size(); ++i)
                    rewrite.notes.append(u"=> 电池字符串读取："_s + methodName + u"["_s +
                                         QString::number(slot) + u"] <- "_s + field.name + u" ("_s +
                                         QString::number(field.bits / 8) + u" 字节 ASCIIZ)"_s);
            }
        }
        for (const QString &buffer : buffers) {
            const QString escaped = QRegularExpression::escape(buffer);
            for (const QRegularExpression &pattern : slotStores(slotText, escaped + u"(?![A-Za-z0-9_])"_s)) {
                QList<QRegularExpressionMatch> found =
                    rewrite.matches(pattern, [](const QString &) { return true; });
                found.removeIf(
                    [&](const QRegularExpressionMatch &match) { return !stringSlot(match, slot); });
                rewrite.replaceGroup(found, u"ToString ("_s + buffer + u", SizeOf ("_s + buffer + u"))"_s);
                for (qsizetype i = 0; i < found.size(); ++i)
                    rewrite.notes.append(u"=> 电池字符串读取："_s + methodName + u"["_s +
                                         QString::number(slot) + u"] <- Buffer "_s + buffer);
            }
        }
    }
    for (const QString &buffer : buffers) {
        const QString escaped = QRegularExpression::escape(buffer);
        for (const Field &field : rewrite.fields()) {
            const QList<QRegularExpression> patterns{
                QRegularExpression(uR"((\b)"_s + escaped + uR"(\s*=(?!=)\s*)()"_s + fieldUse(field) + u")"_s,
                                   caseless),
                QRegularExpression(uR"((\bStore\s*\(\s*)()"_s + fieldUse(field) + uR"()(\s*,\s*)"_s +
                                       escaped + uR"(\s*\)))"_s,
                                   caseless)};
            for (const QRegularExpression &pattern : patterns) {
                const QList<QRegularExpressionMatch> found = rewrite.matchesOf(pattern, field);
                if (found.isEmpty())
                    continue;
                if (!field.aligned)
                    return u"Buffer "_s + buffer + u" 引用了非字节对齐字段 "_s + field.name + u"。"_s;
                rewrite.replaceGroup(
                    found, BatteryBodyTransformer::_bufferReadExpression(field.unit, rewrite.helpers()));
                for (qsizetype i = 0; i < found.size(); ++i)
                    rewrite.notes.append(u"=> "_s + BatteryBodyTransformer::_regionSpace(field.unit) +
                                         u"缓冲区读取："_s + buffer + u" <- "_s + field.name + u" ("_s +
                                         QString::number(field.bits / 8) + u" 字节)"_s);
            }
        }
    }
    return std::nullopt;
}

// Writes that cannot become a write call: the result argument of an operator, C-style compound
// assignments, and references to the field object.
std::optional<QString> unsupportedTarget(const Rewrite &rewrite)
{
    const QString &body = rewrite.body;
    const Kinds kinds = BatteryListing::characterKinds(body);
    for (const WriteOperator &op : writeOperators()) {
        std::optional<QString> refusal;
        forEachCall(body, kinds, op.pattern, [&](const Call &call) {
            if (call.close < 0) {
                refusal = op.name + u" 表达式括号不完整。"_s;
                return false;
            }
            for (const int position : op.targets) {
                if (position >= call.arguments.size())
                    continue;
                const Span span = call.arguments.at(position);
                if (const Field *field = rewrite.fieldNamedBy(codeText(body, kinds, span.start, span.end))) {
                    refusal = u"字段 "_s + field->name + u" 被 "_s + op.name +
                              u" 用作写入目标，当前无法可靠自动转换。"_s;
                    return false;
                }
            }
            return true;
        });
        if (refusal)
            return refusal;
    }
    for (const Field &field : rewrite.fields()) {
        // C-style writes that no write call can take: compound assignments, ++ and --, and plain
        // assignments that are no statement of their own line.
        const QString use = u"(?<![A-Za-z0-9_])("_s + pathPrefix + QRegularExpression::escape(field.name) +
                            u")(?![A-Za-z0-9_])"_s;
        const QRegularExpression suffixed(use + uR"(\s*(\+\+|--|<<=|>>=|[-+*/%&|^]=|=(?!=)))"_s, caseless);
        const QRegularExpression prefixed(uR"((\+\+|--)\s*)"_s + use, caseless);
        for (const auto &[pattern, fieldGroup, operatorGroup] :
             {std::tuple{&suffixed, 1, 2}, std::tuple{&prefixed, 2, 1}}) {
            for (const QRegularExpressionMatch &match : BatteryRegex::matches(*pattern, body)) {
                if (kinds.at(match.capturedStart(fieldGroup)) != Kind::code ||
                    !rewrite.names().refersTo(field, match.captured(fieldGroup)))
                    continue;
                return u"字段 "_s + field.name + u" 被 "_s + match.captured(operatorGroup) +
                       u" 用作写入目标，当前无法可靠自动转换。"_s;
            }
        }
        const QRegularExpression reference(uR"(\b(?:RefOf|CondRefOf)\s*\(\s*()"_s + pathPrefix +
                                               QRegularExpression::escape(field.name) + uR"()\s*\))"_s,
                                           caseless);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(reference, body)) {
            if (kinds.at(match.capturedStart(0)) == Kind::code &&
                rewrite.names().refersTo(field, match.captured(1)))
                return u"字段 "_s + field.name + u" 以对象引用方式使用，不能替换为 EC 读取表达式。"_s;
        }
    }
    return std::nullopt;
}

// Every remaining use is a read: an integer of up to 64 bits, a buffer beyond.
std::optional<QString> reads(Rewrite &rewrite)
{
    QList<Field> order = rewrite.fields();
    std::stable_sort(order.begin(), order.end(),
                     [](const Field &a, const Field &b) { return a.name.size() > b.name.size(); });
    for (const Field &field : order) {
        if (rewrite.uses(field, false).isEmpty())
            continue;
        QString expression;
        if (field.bits <= 64) {
            const qint64 bytes = (field.bits + field.bitOffset % 8 + 7) / 8;
            if (bytes > 8)
                return u"字段 "_s + field.name + u" 起始位 "_s + QString::number(field.bitOffset) +
                       u"、长度 "_s + QString::number(field.bits) + u" 位，跨越 "_s + QString::number(bytes) +
                       u" 个字节，超出 64 位整数，无法安全读取。"_s;
            expression = BatteryBodyTransformer::_integerReadExpression(field.unit, rewrite.helpers());
        } else if (field.aligned) {
            expression = BatteryBodyTransformer::_bufferReadExpression(field.unit, rewrite.helpers());
            rewrite.notes.append(u"=> "_s + BatteryBodyTransformer::_regionSpace(field.unit) +
                                 u"宽Buffer读取："_s + field.name + u" ("_s +
                                 QString::number(field.bits / 8) + u" 字节，不执行 "_s +
                                 rewrite.helpers().toInteger + u")"_s);
        } else {
            return u"字段 "_s + field.name + u" 为非字节对齐的 "_s + QString::number(field.bits) +
                   u" 位 Buffer，无法安全执行 "_s +
                   rewrite.helpers().read(BatteryBodyTransformer::_systemMemory(field.unit)) + u"。"_s;
        }
        rewrite.replaceSpans(rewrite.uses(field, true), expression);
    }
    return std::nullopt;
}

// BankField units (a bank register selects them: no plain address), or fields whose region start
// only the declaring method can compute.
std::optional<QString> unaddressable(const Rewrite &rewrite)
{
    static const QRegularExpression methodLocal(uR"(\b(?:Local[0-7]|Arg[0-6])\b)"_s, caseless);
    for (const Field &field : rewrite.fields()) {
        if (rewrite.uses(field, false).isEmpty())
            continue;
        if (field.unit.blockKind.compare(u"BankField"_s, Qt::CaseInsensitive) == 0)
            return u"字段 "_s + field.name + u" 属于 "_s + field.unit.blockKind +
                   u"，不是可直接寻址的 EC 寄存器，无法改写为按字节访问。"_s;
        const QString expression = field.unit.originExpression.value_or(QString()).trimmed();
        if (!expression.isEmpty() && BatteryRegex::contains(methodLocal, expression))
            return u"字段 "_s + field.name + u" 所在区域 "_s + field.unit.regionName + u" 的起始地址 "_s +
                   expression + u" 依赖方法内的局部值，无法在其他方法中计算。"_s;
    }
    return std::nullopt;
}

bool integerLiteral(const QString &text)
{
    static const QRegularExpression literal(uR"(^(?:Zero|One|0x[0-9A-Fa-f]+|[0-9]+)\z)"_s, caseless);
    return BatteryRegex::contains(literal, text.trimmed());
}

// A name of up to four characters that no identifier of the body has (so it hides nothing the
// body names), from RGB0 on.
QString freeName(const QString &body, QSet<QString> &taken)
{
    static const QRegularExpression identifier(uR"([A-Za-z_][A-Za-z0-9_]*)"_s);
    if (taken.isEmpty()) {
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(identifier, body))
            taken.insert(match.captured(0).toUpper());
    }
    const QString digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"_s;
    for (const QString &stem : {u"RGB"_s, u"RGA"_s, u"RGC"_s}) {
        for (const QChar digit : digits) {
            const QString name = stem + digit;
            if (!taken.contains(name)) {
                taken.insert(name);
                return name;
            }
        }
    }
    return {};
}

// A field list the method lays over a region of its own: the region's start is computed when its
// declaration runs (OperationRegion (ECMR, SystemMemory, Arg0, 0x80)). The start is kept in a
// name of the method right there, and the units are read byte by byte from that address, so that
// they read the very bytes the firmware's units do, whatever the method does with Arg0 later.
std::optional<QString> methodRegions(Rewrite &rewrite, QList<Field> &fields)
{
    QHash<QString, QString> captured; // region name (upper case) -> the name holding its start
    QSet<QString> taken;
    for (Field &field : fields) {
        if (field.unit.method.isEmpty() || field.unit.regionName.isEmpty())
            continue;
        const QString region = field.unit.regionName.toUpper();
        if (const auto known = captured.constFind(region); known != captured.cend()) {
            if (!known->isEmpty())
                field.unit.originExpression = *known;
            continue;
        }
        const QRegularExpression declaration(u"\\bOperationRegion\\s*\\(\\s*"_s +
                                                 QRegularExpression::escape(field.unit.regionName) +
                                                 u"\\s*,"_s,
                                             caseless);
        const Kinds kinds = BatteryListing::characterKinds(rewrite.body);
        QList<QRegularExpressionMatch> found;
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(declaration, rewrite.body)) {
            if (kinds.at(match.capturedStart(0)) == Kind::code)
                found.append(match);
        }
        if (found.isEmpty()) {
            captured.insert(region, QString()); // a region of the controller: its start is known
            continue;
        }
        if (found.size() > 1)
            return u"字段 "_s + field.name + u" 所在的区域 "_s + field.unit.regionName +
                   u" 在方法中声明了 "_s + QString::number(found.size()) + u" 次，无法确定字段的地址。"_s;
        const QRegularExpressionMatch &match = found.constFirst();
        const qsizetype open = rewrite.body.indexOf(u'(', match.capturedStart(0));
        const qsizetype close = closingParen(rewrite.body, kinds, open);
        const QList<Span> arguments =
            close < 0 ? QList<Span>() : argumentSpans(rewrite.body, kinds, open + 1, close);
        if (arguments.size() != 4)
            return u"字段 "_s + field.name + u" 所在的区域 "_s + field.unit.regionName +
                   u" 的声明无法解析，无法确定字段的地址。"_s;
        const Span base = arguments.at(2);
        const QString start = rewrite.body.mid(base.start, base.end - base.start);
        if (integerLiteral(start)) {
            captured.insert(region, QString());
            continue;
        }
        const QString name = freeName(rewrite.body, taken);
        if (name.isEmpty())
            return u"字段 "_s + field.name + u" 所在区域 "_s + field.unit.regionName +
                   u" 的起始地址无法保存：方法中没有可用的名称。"_s;
        // The declaration's line: its indentation for the lines put in front of it.
        const qsizetype lineStart = rewrite.body.lastIndexOf(u'\n', match.capturedStart(0)) + 1;
        qsizetype indentEnd = lineStart;
        while (indentEnd < rewrite.body.size() &&
               (rewrite.body.at(indentEnd) == u' ' || rewrite.body.at(indentEnd) == u'\t'))
            ++indentEnd;
        const QString indentation = rewrite.body.mid(lineStart, indentEnd - lineStart);
        rewrite.body.replace(base.start, base.end - base.start, name);
        rewrite.body.insert(match.capturedStart(0), u"Name ("_s + name + u", Zero)\n"_s + indentation + name +
                                                        u" = "_s + start + u"\n"_s + indentation);
        captured.insert(region, name);
        field.unit.originExpression = name;
        field.unit.originOffset = 0;
    }
    return std::nullopt;
}

BatteryBodyTransformResult refused(const Rewrite &rewrite, const QString &reason)
{
    return {rewrite.body, false, reason, rewrite.notes};
}

} // namespace

BatteryBodyTransformResult
BatteryBodyTransformer::transform(const QString &body, const QList<AslFieldUnit> &wideFields,
                                  const QString &methodName, const BatteryMethodSemantics &semantics,
                                  const BatteryReferenceScope &scope, const BatteryHelperNames &helpers)
{
    // The wide fields the body names, in the given order. An IndexField unit is no EC register: it
    // is read through its index and data fields, byte by byte already, and stays as written.
    QList<Field> named;
    for (const AslFieldUnit &unit : wideFields) {
        if (_bitLength(unit) <= 8 || unit.name.isEmpty() ||
            unit.blockKind.compare(u"IndexField"_s, Qt::CaseInsensitive) == 0)
            continue;
        Field field = fieldOf(unit);
        if (BatteryRegex::contains(field.reference, body))
            named.append(std::move(field));
    }
    const Names names(scope, body, named);
    QList<Field> working;
    {
        const Rewrite probe(body, named, names, helpers);
        for (const Field &field : named) {
            if (!probe.uses(field, true).isEmpty())
                working.append(field);
        }
    }
    Rewrite rewrite(body, working, names, helpers);

    const PackageLayouts layouts(scope.packageSizes, body);
    if (semantics.batteryBif && semantics.batteryBix && storesIntoAmbiguousSlot(rewrite, layouts))
        return {body, false, u"方法同时服务 _BIF 与 _BIX，索引 9..19 的宽字段类型存在歧义。"_s, {}};
    if (std::any_of(working.cbegin(), working.cend(),
                    [](const Field &field) { return !field.unit.method.isEmpty(); })) {
        if (const std::optional<QString> reason = methodRegions(rewrite, working))
            return refused(rewrite, *reason);
        rewrite.setFields(working);
    }

    const std::function<std::optional<QString>()> phases[] = {
        [&] { return unaddressable(rewrite); },
        [&] { return assignmentWrites(rewrite); },
        [&] { return storeWrites(rewrite); },
        [&] {
            // Nothing is rewritten for a body that names no wide field.
            return working.isEmpty() ? std::nullopt
                                     : stringSlotsAndBuffers(rewrite, methodName, semantics, layouts);
        },
        [&] { return unsupportedTarget(rewrite); },
        [&] { return reads(rewrite); },
    };
    for (const auto &phase : phases) {
        if (const std::optional<QString> reason = phase())
            return refused(rewrite, *reason);
    }
    return {rewrite.body, true, QString(), rewrite.notes};
}

QString BatteryBodyTransformer::_fieldReference(const QString &name)
{
    return u"(?<![A-Za-z0-9_])"_s + pathPrefix + QRegularExpression::escape(name) + u"(?![A-Za-z0-9_])"_s;
}

int BatteryBodyTransformer::_bitLength(const AslFieldUnit &field)
{
    return field.bitLength;
}

QString BatteryBodyTransformer::_regionSpace(const AslFieldUnit &field)
{
    return field.regionSpace.isEmpty() ? u"EmbeddedControl"_s : field.regionSpace;
}

bool BatteryBodyTransformer::_systemMemory(const AslFieldUnit &field)
{
    return _regionSpace(field).toLower() == u"systemmemory"_s;
}

QString BatteryBodyTransformer::_helper(const AslFieldUnit &field, bool write,
                                        const BatteryHelperNames &helpers)
{
    return write ? helpers.write(_systemMemory(field)) : helpers.read(_systemMemory(field));
}

QString BatteryBodyTransformer::_scope(const AslFieldUnit &field)
{
    const QString scope = field.scope.trimmed();
    return scope.startsWith(u'\\') ? scope : u'\\' + scope;
}

QString BatteryBodyTransformer::_hex(qint64 n)
{
    return u"0x"_s + QString::number(n, 16).toUpper().rightJustified(2, u'0');
}

qint64 BatteryBodyTransformer::_absoluteByteOffset(const AslFieldUnit &field)
{
    return field.originOffset + field.offset;
}

QString BatteryBodyTransformer::_addressExpression(const AslFieldUnit &field)
{
    const QString expression = field.originExpression.value_or(QString()).trimmed();
    if (expression.isEmpty())
        return _hex(_absoluteByteOffset(field));
    if (field.offset != 0)
        return u"Add ("_s + expression + u", "_s + _hex(field.offset) + u")"_s;
    return expression;
}

QString BatteryBodyTransformer::_integerReadExpression(const AslFieldUnit &field,
                                                       const BatteryHelperNames &helpers)
{
    const int bits = _bitLength(field);
    const qint64 shift = field.bitOffset % 8;
    const qint64 bytes = (bits + shift + 7) / 8;
    const QString whole = helpers.toInteger + u" ("_s + _scope(field) + u'.' +
                          _helper(field, false, helpers) + u" ("_s + _addressExpression(field) + u", "_s +
                          _hex(8 * bytes) + u"), "_s + _hex(bytes) + u")"_s;
    if (shift == 0 && bits % 8 == 0)
        return whole;
    const QString mask = bits >= 64 ? u"0xFFFFFFFFFFFFFFFF"_s
                                    : u"0x"_s + QString::number((quint64(1) << bits) - 1, 16).toUpper();
    return u"And (ShiftRight ("_s + whole + u", "_s + QString::number(shift) + u"), "_s + mask + u")"_s;
}

QString BatteryBodyTransformer::_bufferReadExpression(const AslFieldUnit &field,
                                                      const BatteryHelperNames &helpers)
{
    return _scope(field) + u'.' + _helper(field, false, helpers) + u" ("_s + _addressExpression(field) +
           u", "_s + _hex(_bitLength(field)) + u")"_s;
}

QString BatteryBodyTransformer::_stringReadExpression(const AslFieldUnit &field,
                                                      const BatteryHelperNames &helpers)
{
    return u"ToString ("_s + _bufferReadExpression(field, helpers) + u", "_s + _hex(_bitLength(field) / 8) +
           u")"_s;
}

QString BatteryBodyTransformer::_writeExpression(const AslFieldUnit &field, const QString &value,
                                                 const BatteryHelperNames &helpers)
{
    return _scope(field) + u'.' + _helper(field, true, helpers) + u" ("_s + _addressExpression(field) +
           u", "_s + _hex(_bitLength(field)) + u", "_s + value + u")"_s;
}

QStringList BatteryBodyTransformer::_namedBuffers(const QString &body)
{
    static const QRegularExpression declaration(
        uR"(\bName\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*Buffer\s*\()"_s, caseless);
    QStringList names;
    const QString code = BatteryListing::codeView(body); // the matches read their subject
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(declaration, code)) {
        if (!names.contains(match.captured(1)))
            names.append(match.captured(1));
    }
    return names;
}

QList<int> BatteryBodyTransformer::_stringSlots(const QString &methodName,
                                                const BatteryMethodSemantics &semantics)
{
    const QList<int> bif{9, 10, 11, 12};
    const QList<int> bix{16, 17, 18, 19};
    if (semantics.batteryBif && semantics.batteryBix)
        return {};
    if (semantics.batteryBif)
        return bif;
    if (semantics.batteryBix)
        return bix;
    const QString name = methodName.toUpper();
    if (name.endsWith(u"BIF"_s))
        return bif;
    if (name.endsWith(u"BIX"_s))
        return bix;
    return {};
}

qsizetype BatteryBodyTransformer::_matchingParen(const QString &text, qsizetype start)
{
    if (start < 0 || start >= text.size())
        return -1;
    return closingParen(text, BatteryListing::characterKinds(text), start);
}

qsizetype BatteryBodyTransformer::_topLevelComma(const QString &text)
{
    const Kinds kinds = BatteryListing::characterKinds(text);
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (kinds.at(i) != Kind::code)
            continue;
        const QChar c = text.at(i);
        if (c == u'(' || c == u'{' || c == u'[')
            ++depth;
        else if (c == u')' || c == u'}' || c == u']')
            --depth;
        else if (c == u',' && depth == 0)
            return i;
    }
    return -1;
}

QStringList BatteryBodyTransformer::_topLevelArguments(const QString &text)
{
    QStringList arguments;
    for (const Span &span : argumentSpans(text, BatteryListing::characterKinds(text), 0, text.size()))
        arguments.append(text.mid(span.start, span.end - span.start));
    return arguments;
}
