#include "efi/TableDeclarations.h"

#include "acpi/ListingCode.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// What a brace block belongs to.
enum class BlockKind {
    scope,     // Scope, Device, Processor, ThermalZone, PowerResource: names inside lie below it
    method,    // runs when called, not when the table loads
    condition, // If, Else, ElseIf, While, Switch, Case, Default
    fieldList, // the units of a Field, IndexField or BankField
    data,      // a package, buffer or resource template (what a Name holds)
};

struct Block {
    BlockKind kind = BlockKind::scope;
    QString path;       // the object the block's names lie in (a key)
    QStringList guards; // If (!CondRefOf (X)), also as one of the terms of an "and": X's key
    // Every CondRefOf term an If (or the Else after one) stands under, present or absent.
    QList<TableDeclarations::Guard> conditions;
    QString keyword;
    bool single = false; // an If of one CondRefOf term
    QStringList tested;  // the names its header's CondRefOf terms test, as written
    // The statement the block stands in, when it opened inside parentheses ("Name (_UPC, Package
    // (0x04) {"): it goes on after the block closes.
    QString statement;
    int depth = 0;
};

const QRegularExpression &firstWord()
{
    static const QRegularExpression pattern(u"^\\s*([A-Za-z_][A-Za-z0-9_]*)"_s);
    return pattern;
}

QString keywordOf(const QString &statement)
{
    const QRegularExpressionMatch match = firstWord().match(statement);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The arguments between the statement's first "(" and the parenthesis that closes it, split at the
// commas of that level, trimmed.
QStringList argumentsOf(const QString &statement)
{
    QStringList arguments;
    const qsizetype open = statement.indexOf(u'(');
    if (open < 0)
        return arguments;
    int depth = 0;
    QString current;
    for (qsizetype i = open + 1; i < statement.size(); ++i) {
        const QChar c = statement.at(i);
        if (c == u'(' || c == u'{') {
            ++depth;
        } else if (c == u')' || c == u'}') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == u',' && depth == 0) {
            arguments << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    arguments << current.trimmed();
    return arguments;
}

// If (!CondRefOf (X)) or If (LNot (CondRefOf (X))): the object is created only where X is missing.
const QRegularExpression &absenceGuard()
{
    static const QRegularExpression pattern(
        u"^\\s*If\\s*\\(\\s*(?:!|LNot\\s*\\()\\s*CondRefOf\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)\\s*\\)"_s);
    return pattern;
}

// A named field unit ("B1ST,   8,"); offsets, access changes and unnamed units have no name.
const QRegularExpression &fieldUnit()
{
    static const QRegularExpression pattern(
        u"^\\s*([A-Za-z_][A-Za-z0-9_]{0,3})\\s*,\\s*(?:0x[0-9A-Fa-f]+|\\d+)"_s);
    return pattern;
}

bool isName(const QString &text)
{
    static const QRegularExpression pattern(
        u"^[\\\\^]*[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*\\z"_s);
    return text == u"\\"_s || pattern.match(text).hasMatch();
}

const QSet<QString> &scopeKeywords()
{
    static const QSet<QString> words{u"Scope"_s, u"Device"_s, u"Processor"_s, u"ThermalZone"_s,
                                     u"PowerResource"_s};
    return words;
}

const QSet<QString> &conditionKeywords()
{
    static const QSet<QString> words{u"If"_s,     u"Else"_s, u"ElseIf"_s, u"While"_s,
                                     u"Switch"_s, u"Case"_s, u"Default"_s};
    return words;
}

const QSet<QString> &fieldKeywords()
{
    static const QSet<QString> words{u"Field"_s, u"IndexField"_s, u"BankField"_s};
    return words;
}

// Statements that declare or open something rather than run: what a table may hold outside its
// methods without doing anything when it loads.
const QSet<QString> &declaringKeywords()
{
    static const QSet<QString> words{u"Scope"_s,
                                     u"Device"_s,
                                     u"Processor"_s,
                                     u"ThermalZone"_s,
                                     u"PowerResource"_s,
                                     u"Method"_s,
                                     u"Name"_s,
                                     u"External"_s,
                                     u"OperationRegion"_s,
                                     u"Field"_s,
                                     u"IndexField"_s,
                                     u"BankField"_s,
                                     u"Mutex"_s,
                                     u"Event"_s,
                                     u"Alias"_s,
                                     u"DataTableRegion"_s,
                                     u"If"_s,
                                     u"Else"_s,
                                     u"ElseIf"_s,
                                     u"CreateBitField"_s,
                                     u"CreateByteField"_s,
                                     u"CreateWordField"_s,
                                     u"CreateDWordField"_s,
                                     u"CreateQWordField"_s,
                                     u"CreateField"_s};
    return words;
}

// The argument that names the object a declaring statement creates, or -1 (the last for the
// buffer fields and an alias).
int namedArgument(const QString &keyword, int count)
{
    if (keyword == u"OperationRegion"_s || keyword == u"Mutex"_s || keyword == u"Event"_s ||
        keyword == u"DataTableRegion"_s)
        return 0;
    if (keyword == u"Alias"_s || keyword.startsWith(u"Create"_s))
        return count - 1;
    return -1;
}

struct LineState {
    bool inMethod = false;
    QStringList guards;
    QList<TableDeclarations::Guard> conditions;
};

// A name as a method's code writes it: rooted or not, "^" prefixes, segments of up to four
// characters in upper case (ASL's own words are mixed case: Local0, One, Store).
const QRegularExpression &nameToken()
{
    static const QRegularExpression pattern(
        uR"((?<![A-Za-z0-9_\\^.])(\\?\^*[A-Z_][A-Z0-9_]{0,3}(?:\.[A-Z_][A-Z0-9_]{0,3})*)(?![A-Za-z0-9_.])(\s*\()?)"_s);
    return pattern;
}

// The names CondRefOf terms of a text test, as written.
QStringList testedNames(const QString &text)
{
    static const QRegularExpression term(uR"(CondRefOf\s*\(\s*([\\^A-Za-z0-9_.]+))"_s);
    QStringList names;
    if (!text.contains(u"CondRefOf"_s))
        return names;
    for (QRegularExpressionMatchIterator it = term.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// Resource descriptors ASL writes in upper case, and iasl's names for a descriptor's fields
// (_Y00...), which are offsets in a buffer, no objects.
bool isDescriptorWord(const QString &token, bool called)
{
    static const QRegularExpression tag(uR"((?:^|\\|\.)_Y[0-9A-F]{2}(?:\.|\z))"_s);
    return (called && (token == u"IO"_s || token == u"IRQ"_s || token == u"DMA"_s)) ||
           tag.match(token).hasMatch();
}

class Scanner {
public:
    Scanner(TableDeclarations &result, const QSet<int> &wanted) : _result(result), _wanted(wanted) {}

    void scan(const QStringList &code)
    {
        for (int index = 0; index < code.size(); ++index) {
            if (_wanted.contains(index))
                _states.insert(index, _state());
            const QString &line = code.at(index);
            for (const QChar c : line) {
                if (c == u'{') {
                    _open();
                } else if (c == u'}') {
                    _close();
                } else {
                    if (c == u'(')
                        ++_depth;
                    else if (c == u')')
                        _depth = std::max(0, _depth - 1);
                    _statement += c;
                }
            }
            if (_depth == 0 && !_statement.trimmed().isEmpty())
                _complete();
            else if (!_statement.isEmpty())
                _statement += u' ';
        }
    }

    [[nodiscard]] const QHash<int, LineState> &states() const { return _states; }

private:
    [[nodiscard]] QString _path() const { return _blocks.isEmpty() ? u"\\"_s : _blocks.last().path; }
    [[nodiscard]] bool _inMethod() const
    {
        return std::any_of(_blocks.cbegin(), _blocks.cend(),
                           [](const Block &block) { return block.kind == BlockKind::method; });
    }
    [[nodiscard]] bool _inData() const
    {
        return std::any_of(_blocks.cbegin(), _blocks.cend(),
                           [](const Block &block) { return block.kind == BlockKind::data; });
    }
    [[nodiscard]] LineState _state() const
    {
        LineState state;
        state.inMethod = _inMethod();
        for (const Block &block : _blocks) {
            state.guards += block.guards;
            state.conditions += block.conditions;
        }
        return state;
    }

    // If (A && !CondRefOf (X)) or If (LAnd (A, LNot (CondRefOf (X)))): the block runs only where X
    // is missing too. An "or" promises nothing.
    [[nodiscard]] QStringList _conjunctionGuards(const QString &header) const
    {
        static const QRegularExpression conjunction(u"^\\s*If\\s*\\(.*(?:&&|LAnd\\s*\\()"_s);
        static const QRegularExpression disjunction(u"\\|\\||LOr\\s*\\(|LNot\\s*\\(\\s*LAnd|!\\s*\\("_s);
        static const QRegularExpression absent(
            u"(?:!|LNot\\s*\\()\\s*CondRefOf\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)\\s*\\)"_s);
        QStringList guards;
        if (!conjunction.match(header).hasMatch() || disjunction.match(header).hasMatch())
            return guards;
        for (QRegularExpressionMatchIterator it = absent.globalMatch(header); it.hasNext();)
            guards << TableDeclarations::resolved(it.next().captured(1), _path());
        return guards;
    }

    // The CondRefOf terms an If stands under when all of them must hold (one term, or an "and" of
    // terms): each with whether it asks for presence. An "or" promises nothing.
    [[nodiscard]] QList<TableDeclarations::Guard> _conditionsOf(const QString &header, bool *single) const
    {
        static const QRegularExpression one(
            u"^\\s*(?:If|ElseIf)\\s*\\(\\s*(!\\s*|LNot\\s*\\(\\s*)?CondRefOf\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)"
            u"\\s*\\)\\s*\\)?\\s*\\)\\s*\\z"_s);
        static const QRegularExpression conjunction(u"^\\s*(?:If|ElseIf)\\s*\\(.*(?:&&|LAnd\\s*\\()"_s);
        static const QRegularExpression disjunction(u"\\|\\||LOr\\s*\\(|LNot\\s*\\(\\s*LAnd|!\\s*\\("_s);
        static const QRegularExpression term(u"CondRefOf\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)\\s*\\)"_s);
        static const QRegularExpression negation(u"(?:!|LNot\\s*\\()\\s*\\z"_s);
        QList<TableDeclarations::Guard> conditions;
        *single = false;
        if (const QRegularExpressionMatch match = one.match(header); match.hasMatch()) {
            *single = true;
            conditions.append(
                {TableDeclarations::resolved(match.captured(2), _path()), match.captured(1).isEmpty()});
            return conditions;
        }
        if (!conjunction.match(header).hasMatch() || disjunction.match(header).hasMatch())
            return conditions;
        for (QRegularExpressionMatchIterator it = term.globalMatch(header); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const bool absent = negation.match(header.left(match.capturedStart())).hasMatch();
            conditions.append({TableDeclarations::resolved(match.captured(1), _path()), !absent});
        }
        return conditions;
    }

    // The method the scan stands in (its key), or "".
    [[nodiscard]] QString _method() const
    {
        for (auto block = _blocks.crbegin(); block != _blocks.crend(); ++block) {
            if (block->kind == BlockKind::method)
                return block->path;
        }
        return {};
    }

    // Whether a name the method uses is one its code first asks about: CondRefOf (X) itself, or
    // X and what lies in it inside a block that tests X.
    [[nodiscard]] bool _tested(const QString &name, const QStringList &inText, const QString &method) const
    {
        const QString key = TableDeclarations::resolved(name, method);
        const auto covers = [&](const QString &tested) {
            const QString target = TableDeclarations::resolved(tested, method);
            return key == target || key.startsWith(target + u'.');
        };
        if (std::any_of(inText.cbegin(), inText.cend(), covers))
            return true;
        return std::any_of(_blocks.cbegin(), _blocks.cend(), [&](const Block &block) {
            return std::any_of(block.tested.cbegin(), block.tested.cend(), covers);
        });
    }

    void _uses(const QString &text)
    {
        const QString method = _method();
        const QStringList inText = testedNames(text);
        for (QRegularExpressionMatchIterator it = nameToken().globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString name = match.captured(1);
            if (isDescriptorWord(name, match.capturedLength(2) > 0) || _tested(name, inText, method))
                continue;
            const QString seen = name + u'\n' + method;
            if (_seenUses.contains(seen))
                continue;
            _seenUses.insert(seen);
            _result.methodUses.append({name, method});
        }
    }

    // A statement of a method's code: what it names, and what it declares for the method.
    void _methodStatement(const QString &statement)
    {
        const QString method = _method();
        if (!_blocks.isEmpty() && _blocks.last().kind == BlockKind::fieldList) {
            const QRegularExpressionMatch unit = fieldUnit().match(statement);
            if (unit.hasMatch() && keywordOf(statement) != u"Offset"_s)
                _local(TableDeclarations::resolved(unit.captured(1), method));
            return;
        }
        const QString keyword = keywordOf(statement);
        const QStringList arguments = argumentsOf(statement);
        // A method may declare names, buffer fields and even methods of its own while it runs.
        const bool declares =
            keyword == u"Name"_s || keyword == u"Method"_s || scopeKeywords().contains(keyword);
        const int named = declares ? 0 : namedArgument(keyword, int(arguments.size()));
        if (named >= 0 && isName(arguments.value(named)))
            _local(TableDeclarations::resolved(arguments.value(named), method));
        _uses(statement);
    }

    void _local(const QString &key)
    {
        if (!_seenLocals.contains(key)) {
            _seenLocals.insert(key);
            _result.methodLocals << key;
        }
    }

    void _open()
    {
        const QString header = _statement.trimmed().isEmpty() ? _lastStatement : _statement.trimmed();
        if (_inMethod() && !_statement.trimmed().isEmpty())
            _uses(header);
        const QList<TableDeclarations::Guard> lastIf = std::exchange(_lastIf, {});
        Block block;
        block.path = _path();
        if (_blocks.isEmpty()) {
            // The table's own block: its names lie at the root. What iasl writes before it (a
            // banner, "Firmware Error (ACPI): Could not resolve symbol [...]" lines when the table
            // was read without the tables it names) belongs to no statement of the table.
            block.kind = BlockKind::scope;
        } else if (_depth > 0) {
            // Inside parentheses: the value of a Name, an argument.
            block.kind = BlockKind::data;
            block.statement = _statement;
            block.depth = _depth;
        } else {
            const QString keyword = keywordOf(header);
            const QStringList arguments = argumentsOf(header);
            const QString name = arguments.value(0);
            if (scopeKeywords().contains(keyword) && isName(name)) {
                block.kind = BlockKind::scope;
                block.path = TableDeclarations::resolved(name, _path());
            } else if (keyword == u"Method"_s && isName(name)) {
                block.kind = BlockKind::method;
                block.path = TableDeclarations::resolved(name, _path());
            } else if (conditionKeywords().contains(keyword)) {
                block.kind = BlockKind::condition;
                block.keyword = keyword;
                bool single = false;
                if (keyword == u"If"_s || keyword == u"ElseIf"_s)
                    block.conditions = _conditionsOf(header, &single);
                else if (keyword == u"Else"_s && lastIf.size() == 1)
                    block.conditions = {{lastIf.first().target, !lastIf.first().present}};
                block.single = single;
                block.tested = testedNames(header);
                const QRegularExpressionMatch guard = absenceGuard().match(header);
                if (guard.hasMatch())
                    block.guards << TableDeclarations::resolved(guard.captured(1), _path());
                else if (keyword == u"Else"_s && lastIf.size() == 1 && lastIf.first().present)
                    // The Else of If (CondRefOf (X)) runs only where X is absent.
                    block.guards << lastIf.first().target;
                else
                    block.guards = _conjunctionGuards(header);
            } else if (fieldKeywords().contains(keyword)) {
                block.kind = BlockKind::fieldList;
            } else {
                block.kind = BlockKind::data;
            }
        }
        _blocks.append(block);
        _statement.clear();
        _lastStatement.clear();
        _depth = 0;
    }

    void _close()
    {
        if (_blocks.isEmpty())
            return;
        const Block block = _blocks.takeLast();
        _lastStatement.clear();
        // The Else after an If of one term stands under its opposite.
        if (block.kind == BlockKind::condition && block.keyword == u"If"_s && block.single)
            _lastIf = block.conditions;
        if (block.depth > 0) {
            // The statement the block stood in goes on: "})" closes it.
            _statement = block.statement + u"{}"_s;
            _depth = block.depth;
        } else {
            _statement.clear();
            _depth = 0;
        }
    }

    void _complete()
    {
        const QString statement = _statement.trimmed();
        _statement.clear();
        _lastStatement = statement;
        const QString statementKeyword = keywordOf(statement);
        if (statementKeyword != u"Else"_s && statementKeyword != u"ElseIf"_s)
            _lastIf.clear();
        if (!_blocks.isEmpty() && _inMethod()) {
            _methodStatement(statement);
            return;
        }
        // Outside the table's block nothing is the table's.
        if (_blocks.isEmpty() || _inData())
            return;
        if (!_blocks.isEmpty() && _blocks.last().kind == BlockKind::fieldList) {
            const QRegularExpressionMatch unit = fieldUnit().match(statement);
            if (unit.hasMatch() && keywordOf(statement) != u"Offset"_s)
                _add(_result.otherObjects, TableDeclarations::resolved(unit.captured(1), _path()));
            return;
        }
        const QString keyword = keywordOf(statement);
        const QStringList arguments = argumentsOf(statement);
        if (keyword == u"External"_s) {
            if (isName(arguments.value(0))) {
                _add(_result.references, TableDeclarations::resolved(arguments.value(0), u"\\"_s));
                _add(_result.externals, TableDeclarations::resolved(arguments.value(0), u"\\"_s));
            }
            return;
        }
        if (keyword == u"Scope"_s) {
            const QString target = arguments.value(0);
            if (isName(target) && target != u"\\"_s) {
                _add(_result.references, TableDeclarations::resolved(target, _path()));
                _add(_result.scopeTargets, TableDeclarations::resolved(target, _path()));
            }
            return;
        }
        if (keyword == u"ThermalZone"_s || keyword == u"PowerResource"_s) {
            if (isName(arguments.value(0)))
                _add(_result.otherObjects, TableDeclarations::resolved(arguments.value(0), _path()));
            return;
        }
        const int named = namedArgument(keyword, int(arguments.size()));
        if (named >= 0) {
            if (isName(arguments.value(named)))
                _add(_result.otherObjects, TableDeclarations::resolved(arguments.value(named), _path()));
            return;
        }
        if (!declaringKeywords().contains(keyword))
            _result.runsCodeWhenLoaded = true;
    }

    static void _add(QStringList &list, const QString &key)
    {
        if (!list.contains(key))
            list << key;
    }

    TableDeclarations &_result;
    const QSet<int> &_wanted;
    QHash<int, LineState> _states;
    QList<Block> _blocks;
    QList<TableDeclarations::Guard> _lastIf;
    QSet<QString> _seenUses;
    QSet<QString> _seenLocals;
    QString _statement;
    QString _lastStatement;
    int _depth = 0;
};

// The ids a Name declared on `line` holds: its string literals (EisaId ("PNP0C09") gives
// "PNP0C09"), read up to where its parentheses close.
QStringList idsDeclaredAt(const QStringList &lines, const QStringList &code, int line)
{
    QString text;
    int depth = 0;
    bool opened = false;
    // A package of ids spans a few lines; no declaration of one spans hundreds.
    for (int i = line; i < lines.size() && i < line + 200; ++i) {
        if (code.at(i).isEmpty())
            continue;
        text += lines.at(i) + u'\n';
        for (const QChar c : code.at(i)) {
            if (c == u'(') {
                ++depth;
                opened = true;
            } else if (c == u')') {
                --depth;
            }
        }
        if (opened && depth <= 0)
            break;
    }
    QStringList ids;
    const QList<ListingCode::CharacterKind> kinds = ListingCode::characterKinds(text);
    QString literal;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (kinds.at(i) == ListingCode::CharacterKind::string) {
            literal += text.at(i);
        } else if (!literal.isEmpty()) {
            ids << literal.mid(1, literal.size() - 2);
            literal.clear();
        }
    }
    return ids;
}

bool liesIn(const QString &path, const QString &object)
{
    return path == object || path.startsWith(object + u'.') || object == u"\\"_s;
}

} // namespace

QString TableDeclarations::key(const QString &path)
{
    QString text = path.trimmed();
    while (text.startsWith(u'\\'))
        text.remove(0, 1);
    if (text.isEmpty())
        return u"\\"_s;
    QStringList parts = text.split(u'.');
    for (QString &part : parts) {
        part = part.toUpper();
        while (part.size() > 1 && part.endsWith(u'_'))
            part.chop(1);
    }
    return u'\\' + parts.join(u'.');
}

QString TableDeclarations::resolved(const QString &name, const QString &scope)
{
    if (name.startsWith(u'\\'))
        return key(name);
    QStringList base = segments(key(scope));
    qsizetype up = 0;
    while (up < name.size() && name.at(up) == u'^')
        ++up;
    for (qsizetype i = 0; i < up && !base.isEmpty(); ++i)
        base.removeLast();
    const QString rest = name.mid(up);
    if (!rest.isEmpty())
        base += segments(key(rest));
    return key(base.join(u'.'));
}

QStringList TableDeclarations::segments(const QString &key)
{
    const QString path = key.startsWith(u'\\') ? key.mid(1) : key;
    return path.isEmpty() ? QStringList() : path.split(u'.');
}

QStringList TableDeclarations::everything() const
{
    QStringList all = objects;
    for (const QStringList *more : {&guardedObjects, &otherObjects}) {
        for (const QString &path : *more) {
            if (!all.contains(path))
                all << path;
        }
    }
    return all;
}

TableDeclarations TableDeclarations::of(const AcpiTableRecord &record)
{
    TableDeclarations result;
    QSet<int> lines;
    for (const NamespaceEntry &entry : record.paths)
        lines.insert(entry.lineIndex);
    Scanner scanner(result, lines);
    const QStringList code = ListingCode::codeLines(record.lines());
    scanner.scan(code);
    QSet<QString> seen;
    QSet<QString> unguarded; // declared at least once under no condition the table can tell
    for (const NamespaceEntry &entry : record.paths) {
        const LineState state = scanner.states().value(entry.lineIndex);
        // A method's own names come and go with each call of it.
        if (state.inMethod)
            continue;
        const QString path = key(entry.path);
        if (state.conditions.isEmpty())
            unguarded.insert(path);
        else if (!unguarded.contains(path) && !result.guards.contains(path))
            result.guards.insert(path, state.conditions);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        result.kinds.insert(path, entry.kind);
        const bool guarded =
            entry.conditional &&
            std::any_of(state.guards.cbegin(), state.guards.cend(),
                        [&path](const QString &guard) { return guard != u"\\"_s && liesIn(path, guard); });
        (guarded ? result.guardedObjects : result.objects) << path;
        const QStringList segments = TableDeclarations::segments(path);
        if (entry.kind == u"Name"_s && segments.size() > 1 &&
            (segments.last() == u"_HID"_s || segments.last() == u"_CID"_s)) {
            const QString device = key(segments.mid(0, segments.size() - 1).join(u'.'));
            const QStringList ids = idsDeclaredAt(record.lines(), code, entry.lineIndex);
            DeviceIds &declared = result.deviceIds[device];
            if (segments.last() == u"_HID"_s)
                declared.hid = ids.value(0);
            else
                declared.cids = ids;
        }
    }
    for (const QString &path : std::as_const(unguarded))
        result.guards.remove(path);
    // An object both guarded and not (declared twice) is created whenever the table loads.
    for (const QString &path : std::as_const(result.objects))
        result.guardedObjects.removeAll(path);
    return result;
}
