/*
 * Turns the listing text of a device block into declaration records, and offers the small parsers
 * for integers, field lists and Return values that go with it. _collectScopeObjectsFromLines walks
 * normalized lines next to a parallel list holding only their code, keeps a brace depth, and hands
 * each declaration it meets to a helper that fills one record. Method bodies are skipped as a
 * whole there; _methodFieldLists feeds a method's text through the same walker when its regions
 * and fields are wanted. Records are appended to the caller's lists, so one list can gather
 * several blocks. The only member state touched is the set of notes already reported.
 */
#include "generators/SSDT.h"

#include "acpi/DeviceBlock.h"
#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"
#include "core/Log.h"

#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;

// The battery engine's scanner: a line walker with a brace-depth counter over the listing text
// of one device block. Braces and parentheses are counted in the code of a line only, so that a
// string or comment holding one does not end a block.

namespace {

// The first line at or after `from` whose code opens a brace, or -1.
int firstOpeningLine(const QStringList &code, int from)
{
    for (int i = from; i < code.size(); ++i) {
        if (code.at(i).contains(u'{'))
            return i;
    }
    return -1;
}

// The line that closes the first brace opened at or after `from` (the last line when none does);
// `from` itself when no brace opens.
int blockEndLine(const QStringList &code, int from)
{
    const int opening = firstOpeningLine(code, from);
    return opening < 0 ? from : DeviceBlock::matchingBraceLine(code, opening);
}

// Both ends are inclusive. Trimming removes the first line's indentation, while the lines after it
// keep theirs.
QString joinedLines(const QStringList &lines, int from, int to)
{
    return lines.mid(from, to - from + 1).join(u'\n').trimmed();
}

// The arguments between the first "(" and the last ")", split at commas outside strings and
// outside (), [] and {} nesting, trimmed.
QStringList declarationArguments(const QString &text)
{
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.lastIndexOf(u')');
    // Text without a pair of parentheses gives an empty list, which _operationRegion treats as too
    // few arguments.
    if (open < 0 || close <= open)
        return {};
    const QString inner = text.mid(open + 1, close - open - 1);
    // The flags are computed on `inner`, so both share the index i.
    const QList<bool> ignored = BatteryListing::ignoredCharacters(inner);
    QStringList parts;
    int nesting = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (ignored.at(i))
            continue;
        const QChar c = inner.at(i);
        // In "ERAM, SystemMemory, Add (BASE, 0x10), 0x0100" the comma after BASE is at nesting 1
        // and does not split, which leaves four arguments.
        if (c == u'(' || c == u'[' || c == u'{') {
            ++nesting;
        } else if (c == u')' || c == u']' || c == u'}') {
            --nesting;
        } else if (c == u',' && nesting == 0) {
            parts.append(inner.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    // The last argument has no comma behind it and is added here. Empty parentheses therefore give
    // one empty argument, not none.
    parts.append(inner.mid(start).trimmed());
    return parts;
}

// A level or width: hexadecimal after "0x", else decimal; none when it is not a number.
std::optional<qint64> parseNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    qint64 value = 0;
    // The prefix is cut off before the conversion: "0x10" gives 16 and "10" gives 10.
    if (trimmed.startsWith(u"0x"_s, Qt::CaseInsensitive))
        value = trimmed.mid(2).toLongLong(&ok, 16);
    else
        value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

AslNameDecl nameDeclaration(const QString &text, const QString &scope)
{
    AslNameDecl name;
    name.text = text;
    name.type = DSDT::detectNameType(text);
    const qsizetype open = text.indexOf(u'(');
    // The name ends at the first comma, or at the first ")" when there is none. With neither, the
    // length -1 takes the rest of the text. It is stored in upper case, while method and mutex
    // names keep the case of the listing.
    qsizetype end = text.indexOf(u',', open + 1);
    if (end < 0)
        end = text.indexOf(u')', open + 1);
    if (open >= 0)
        name.name = text.mid(open + 1, end < 0 ? -1 : end - open - 1).trimmed().toUpper();
    name.scope = scope;
    return name;
}

AslFieldBlock fieldBlock(const QString &text, const QString &scope)
{
    static const QRegularExpression header(uR"(^\s*(Field|IndexField|BankField)\s*\(([^)]*)\))"_s);
    AslFieldBlock block;
    block.text = text;
    block.scope = scope;
    const QRegularExpressionMatch match = BatteryRegex::match(header, text);
    if (match.hasMatch()) {
        block.kind = match.captured(1);
        block.indexed = block.kind.toLower() == u"indexfield"_s;
        QStringList parts = match.captured(2).split(u',');
        for (QString &part : parts)
            part = part.trimmed();
        // The three rules are counted from the end because the forms differ in their leading
        // arguments: Field has four in all, IndexField five and BankField six. For "IndexField
        // (IDXR, DATR, ByteAcc, NoLock, Preserve)" the access type is at 5 - 3 = 2, and regionName
        // holds IDXR.
        if (parts.size() >= 4) {
            block.regionName = parts.constFirst();
            block.accessType = parts.at(parts.size() - 3);
            block.lockRule = parts.at(parts.size() - 2);
            block.updateRule = parts.constLast();
        }
    }
    // The units are parsed even when the header did not match, so a block may have fields but no
    // region name.
    block.fields = SSDT::_parseFieldBlock(scope, text);
    return block;
}

AslMethodDecl methodDeclaration(const QString &text, int line, const QString &scope)
{
    // The sync level is optional: "Method (_BST, 0, Serialized, 4)" declares one.
    static const QRegularExpression header(
        uR"(^\s*Method\s*\(\s*([A-Za-z0-9_]+)\s*,\s*([0-9]+)\s*,\s*([A-Za-z]+)\s*(?:,\s*(0x[0-9A-Fa-f]+|[0-9]+)\s*)?\))"_s,
        QRegularExpression::CaseInsensitiveOption);
    // `line` is an index into the normalized lines of the scanned block, not a line of the table.
    // When the header does not match, the name stays empty and the text is still kept.
    AslMethodDecl method;
    method.text = text;
    method.line = line;
    method.scope = scope;
    const QRegularExpressionMatch match = BatteryRegex::match(header, text);
    if (match.hasMatch()) {
        method.name = match.captured(1);
        method.argCount = match.captured(2).toInt();
        method.flags = match.captured(3);
        // Without a sync level the fourth capture is empty, parseNumber gives none, and the level
        // becomes 0.
        method.syncLevel = int(parseNumber(match.captured(4)).value_or(0));
    }
    return method;
}

AslMutexDecl mutexDeclaration(const QString &line, const QString &scope)
{
    static const QRegularExpression pattern(
        uR"(^\s*Mutex\s*\(\s*([A-Za-z0-9_]+)\s*,\s*(0x[0-9A-Fa-f]+|[0-9]+)\s*\))"_s,
        QRegularExpression::CaseInsensitiveOption);
    // A line that does not match still yields a record with text and scope but no name.
    AslMutexDecl mutex;
    mutex.text = line.trimmed();
    mutex.scope = scope;
    const QRegularExpressionMatch match = BatteryRegex::match(pattern, line);
    if (match.hasMatch()) {
        mutex.name = match.captured(1);
        mutex.level = int(parseNumber(match.captured(2)).value_or(0));
    }
    return mutex;
}

} // namespace

QString SSDT::_methodFullPath(const QString &scope, const QString &name)
{
    return scope.trimmed() + u'.' + name.trimmed().toUpper();
}

// Appends what the block declares to the caller's lists. With `nested`, regions and field blocks
// are also taken from deeper levels, such as an If block; names, methods and mutexes are taken
// from depth 1 only. Each branch that consumes a declaration moves `i` past its last line, so the
// braces inside it never reach the depth counter.
void SSDT::_collectScopeObjectsFromLines(bool nested, const QStringList &blockLines, const QString &scope,
                                         QList<AslNameDecl> &names, QList<AslMethodDecl> &methods,
                                         QList<AslMutexDecl> &mutexes, QList<AslRegionDecl> &regions,
                                         QList<AslFieldBlock> &fieldBlocks, bool warnDynamicStarts)
{
    static const QRegularExpression nestedDevice(uR"(^\s*Device\s*\(\s*([A-Za-z0-9_]+)\s*\))"_s,
                                                 QRegularExpression::CaseInsensitiveOption);
    // What a Scope block inside the device declares lives where its target is (Scope (\) { Field
    // (LFCN, ...) { VAIM, 8 } } in Device (EC0) declares \VAIM), not in the device.
    static const QRegularExpression nestedScope(uR"(^\s*Scope\s*\()"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    // The tests below look for exact beginnings such as "Name (" and "Field (", so they depend on
    // the spacing of normalized lines. `lines` and `code` share one index.
    const QStringList lines = BatteryListing::normalizedLines(blockLines);
    const QStringList code = BatteryListing::codeLines(lines);

    // Scanning starts after the line that opens the block, which is why the depth begins at 1.
    // When no line opens a brace, the text is read as a bare body from its first line.
    const int opening = firstOpeningLine(code, 0);
    int i = opening < 0 ? 0 : opening + 1;
    int depth = 1;
    while (i < lines.size()) {
        const QString &line = lines.at(i);
        const QString text = line.trimmed();
        // The objects of a nested Device belong to that device, not to `scope`.
        if ((depth == 1 && BatteryRegex::contains(nestedDevice, line)) ||
            BatteryRegex::contains(nestedScope, code.at(i))) {
            // When no brace opens, blockEndLine returns `i` itself; the + 1 then still moves the
            // loop forward.
            i = blockEndLine(code, i) + 1;
            continue;
        }
        if (depth == 1 && text.startsWith(u"Name ("_s)) {
            // A Name may run over several lines, for example with a Package, so its text reaches
            // to the line where it balances.
            const int end = BatteryListing::balancedLine(code, i);
            names.append(nameDeclaration(joinedLines(lines, i, end), scope));
            i = end + 1;
            continue;
        }
        if ((depth == 1 || nested) && text.startsWith(u"OperationRegion"_s)) {
            const int end = BatteryListing::balancedLine(code, i);
            regions.append(_operationRegion(joinedLines(lines, i, end), scope, warnDynamicStarts));
            i = end + 1;
            continue;
        }
        if ((depth == 1 || nested) && (text.startsWith(u"Field ("_s) || text.startsWith(u"IndexField ("_s) ||
                                       text.startsWith(u"BankField ("_s))) {
            const int end = blockEndLine(code, i);
            fieldBlocks.append(fieldBlock(joinedLines(lines, i, end), scope));
            i = end + 1;
            continue;
        }
        // The whole body is consumed with the method, so fields declared in it are not collected
        // here even with `nested`.
        if (depth == 1 && text.startsWith(u"Method ("_s)) {
            const int end = blockEndLine(code, i);
            methods.append(methodDeclaration(joinedLines(lines, i, end), i, scope));
            i = end + 1;
            continue;
        }
        if (depth == 1 && text.startsWith(u"Mutex ("_s)) {
            mutexes.append(mutexDeclaration(line, scope));
            ++i;
            continue;
        }
        // The net count per line matters: "} Else {" leaves the depth unchanged. The block's own
        // closing brace brings it to 0 and ends the walk, so text after the block is not read.
        depth += int(code.at(i).count(u'{')) - int(code.at(i).count(u'}'));
        if (depth < 1)
            break;
        ++i;
    }
}

AslRegionDecl SSDT::_operationRegion(const QString &text, const QString &scope, bool warnDynamicStart)
{
    AslRegionDecl region;
    region.text = text;
    region.scope = scope;
    const QStringList parts = declarationArguments(text);
    // A declaration with fewer than four arguments keeps its text and scope, but no name, space or
    // numbers.
    if (parts.size() < 4)
        return region;
    region.name = parts.at(0);
    region.space = parts.at(1);
    const std::optional<qint64> offset = _tryParseAcpiIntegerLiteral(parts.at(2));
    region.offset = offset.value_or(0);
    region.length = _parseAcpiIntegerLiteral(parts.at(3));
    const bool addressed = region.space.compare(u"EmbeddedControl"_s, Qt::CaseInsensitive) == 0 ||
                           region.space.compare(u"SystemMemory"_s, Qt::CaseInsensitive) == 0;
    // An offset that is not a literal is kept as text with `offset` at 0. "(BASE + 0x10)" thus
    // gives offset 0 and that expression, while a literal Zero gives offset 0 and no expression.
    // Other address spaces do not record the expression.
    if (!offset && addressed) {
        region.offsetExpression = parts.at(2);
        const QString note = scope + u" 的 "_s + region.space + u" OperationRegion "_s + region.name +
                             u" 使用动态起始地址 "_s + parts.at(2) +
                             u"；将保留该 TermArg，并按 Field 相对偏移生成访问地址。"_s;
        // The flag is tested first, so a silent scan does not enter the note in the set and a
        // later scan with warnings on can still log it.
        if (warnDynamicStart && _batteryReportedNotes.insert(note))
            Log::warning(note);
    }
    return region;
}

// Collects the regions and field blocks declared inside a method's body. The method's text is
// scanned as a block of its own, so its opening brace takes the place of the device's.
void SSDT::_methodFieldLists(const AslMethodDecl &method, const QString &devicePath,
                             QList<AslRegionDecl> &regions, QList<AslFieldBlock> &fieldBlocks)
{
    if (method.name.isEmpty() || !method.text.contains(u"Field"_s, Qt::CaseInsensitive))
        return;
    const QString methodPath = (method.scope.isEmpty() ? devicePath : method.scope) + u'.' + method.name;
    QList<AslNameDecl> names;
    QList<AslMethodDecl> methods;
    QList<AslMutexDecl> mutexes;
    // The lists may already hold entries from the caller. Only those added from these positions on
    // are rewritten below.
    const qsizetype firstRegion = regions.size();
    const qsizetype firstBlock = fieldBlocks.size();
    _collectScopeObjectsFromLines(true, method.text.split(u'\n'), methodPath, names, methods, mutexes,
                                  regions, fieldBlocks, false);
    for (qsizetype i = firstBlock; i < fieldBlocks.size(); ++i) {
        AslFieldBlock &block = fieldBlocks[i];
        // The two kinds are labelled differently: field blocks and units get the device as scope,
        // with the method's path in unit.method, while regions keep the method's path as their
        // scope.
        block.scope = devicePath;
        for (AslFieldUnit &unit : block.fields) {
            unit.method = methodPath;
            unit.scope = devicePath;
        }
    }
    for (qsizetype i = firstRegion; i < regions.size(); ++i)
        regions[i].scope = methodPath;
}

QList<AslFieldUnit> SSDT::_parseFieldBlock(const QString &scope, const QString &blockText)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n]+"_s);
    static const QRegularExpression offsetValue(uR"(Offset\s*\(\s*([0-9xA-Fa-f]+)\s*\))"_s);
    // Only these keywords take a "(" in a field list; a unit may well be named LOCK or UPDT.
    static const QRegularExpression keywordLine(uR"(^(?:AccessAs|Connection)\s*\()"_s,
                                                QRegularExpression::CaseInsensitiveOption);

    const qsizetype first = blockText.indexOf(u'{');
    const qsizetype last = blockText.lastIndexOf(u'}');
    if (first < 0 || last <= first)
        return {};
    QList<AslFieldUnit> units;
    // The cursor counts bits from the start of the region and carries over from line to line.
    qint64 cursor = 0;
    int keywordDepth = 0; // a Connection's resource template may run over several lines
    bool inBlockComment = false;
    for (const QString &piece : blockText.mid(first + 1, last - first - 1).trimmed().split(lineBreaks)) {
        const QString line = piece.trimmed();
        if (line.isEmpty())
            continue;
        // AccessAs and Connection hold commas that would otherwise be read as name and width
        // pairs. A Connection left open keeps the following lines out until its parentheses
        // balance.
        if (keywordDepth > 0 || BatteryRegex::contains(keywordLine, line)) {
            const QString code = BatteryListing::codeOfLine(line, inBlockComment);
            keywordDepth += int(code.count(u'(')) - int(code.count(u')'));
            keywordDepth = std::max(keywordDepth, 0);
            continue;
        }
        // Offset counts bytes: "Offset (0x10)," moves the cursor to bit 128.
        if (line.startsWith(u"offset"_s, Qt::CaseInsensitive)) {
            const QRegularExpressionMatch match = BatteryRegex::match(offsetValue, line);
            if (match.hasMatch())
                cursor = 8 * parseNumber(match.captured(1)).value_or(0);
            continue;
        }
        const QStringList parts = line.split(u',');
        // The line is read as pairs of name and width, so the empty text after a trailing comma is
        // ignored. A reserved gap such as ", 4," becomes a unit with an empty name and still
        // advances the cursor.
        for (qsizetype p = 0; p + 1 < parts.size(); p += 2) {
            const QString width = parts.at(p + 1).trimmed();
            if (width.isEmpty())
                continue;
            AslFieldUnit unit;
            unit.name = parts.at(p).trimmed();
            unit.bitLength = int(parseNumber(width).value_or(8));
            unit.bitOffset = cursor;
            unit.offset = cursor / 8;
            // Counts the bytes the unit touches, not just its width. With the cursor at bit 20, a
            // 16-bit unit starts in byte 2 at bit 4 and needs (16 + 4 + 7) / 8 = 3 bytes.
            unit.byteLength = int((unit.bitLength + cursor % 8 + 7) / 8);
            unit.scope = scope;
            units.append(unit);
            cursor += unit.bitLength;
        }
    }
    return units;
}

// Reads Zero, One, hexadecimal and signed decimal literals. None means that the text is no such
// literal or does not fit, which lets _operationRegion tell a computed address from a literal 0.
std::optional<qint64> SSDT::_tryParseAcpiIntegerLiteral(const QString &text)
{
    static const QRegularExpression hexDigits(uR"(^[0-9A-Fa-f]+\z)"_s);
    static const QRegularExpression decimal(uR"(^[+-]?[0-9]+\z)"_s);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.compare(u"zero"_s, Qt::CaseInsensitive) == 0)
        return 0;
    if (trimmed.compare(u"one"_s, Qt::CaseInsensitive) == 0)
        return 1;
    bool ok = false;
    if (trimmed.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
        const QString digits = trimmed.mid(2);
        if (!BatteryRegex::contains(hexDigits, digits))
            return std::nullopt;
        const quint64 value = digits.toULongLong(&ok, 16);
        // A hexadecimal value above 0x7FFFFFFFFFFFFFFF does not fit the signed result and gives
        // none instead of turning negative.
        if (!ok || value > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    if (!BatteryRegex::contains(decimal, trimmed))
        return std::nullopt;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Text that is no literal becomes 0 here; use _tryParseAcpiIntegerLiteral where the difference
// matters.
qint64 SSDT::_parseAcpiIntegerLiteral(const QString &text)
{
    return _tryParseAcpiIntegerLiteral(text).value_or(0);
}

QStringList SSDT::extractReturns(const QString &text)
{
    // The capture stops at the first ")": "Return (FOO (One))" gives "FOO (ONE". That is enough
    // for the zero test, which needs the complete text of a plain constant.
    static const QRegularExpression returned(uR"(Return\s*\(\s*([^)]+)\s*\))"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(returned, text))
        values.append(match.captured(1).trimmed().toUpper());
    return values;
}

bool SSDT::isZeroValue(const QString &text)
{
    // Accepts ZERO, 0 and 0x followed by zeros only, such as 0x00.
    static const QRegularExpression zero(uR"(^(ZERO|0X0+|0)\z)"_s, QRegularExpression::CaseInsensitiveOption);
    return BatteryRegex::contains(zero, text);
}

bool SSDT::isMethodOnlyReturnZero(const QString &methodText)
{
    const QStringList values = extractReturns(methodText);
    // all_of is true for an empty list, so the first test keeps a method without a captured Return
    // from counting as zero. One other value, such as 0x0F in a branch, makes the result false.
    return !values.isEmpty() && std::all_of(values.cbegin(), values.cend(), isZeroValue);
}
