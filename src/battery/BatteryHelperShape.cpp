/*
 * Recognizes helper methods by what their bodies do, with pattern matching on the method text. The
 * header line is read for the argument count alone; the other tests work on the body from its
 * first brace, with strings and comments blanked. packsBytes and assemblesInteger combine the
 * simpler tests and exclude each other through loops. No state is kept between calls apart from
 * constant patterns and the word list.
 */
#include "battery/BatteryHelperShape.h"

#include "battery/BatteryListing.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;

// The code of the text after its Method line's "(...)": strings and comments blanked.
QString bodyCode(const QString &methodText)
{
    // Starting at the first brace keeps the method's own name and the word Method out of the tests
    // below, which would otherwise count them as names the body uses.
    const QString code = BatteryListing::codeView(methodText);
    const qsizetype open = code.indexOf(u'{');
    return open < 0 ? QString() : code.mid(open);
}

// ASL words such a helper is written with, upper-cased: operators in both forms, control flow,
// data words and the declarations a one-byte accessor makes.
const QSet<QString> &helperWords()
{
    // Name, Field and OperationRegion are not in the set, so a body that declares objects fails
    // onlyArgumentsAndLocals. calledNames also uses the set, to leave out operators written like
    // calls.
    static const QSet<QString> words{
        u"RETURN"_s,   u"STORE"_s, u"OR"_s,       u"AND"_s,       u"SHIFTLEFT"_s, u"SHIFTRIGHT"_s,
        u"MULTIPLY"_s, u"ADD"_s,   u"SUBTRACT"_s, u"INCREMENT"_s, u"DECREMENT"_s, u"WHILE"_s,
        u"IF"_s,       u"ELSE"_s,  u"LLESS"_s,    u"LGREATER"_s,  u"LEQUAL"_s,    u"LNOT"_s,
        u"LAND"_s,     u"LOR"_s,   u"DEREFOF"_s,  u"INDEX"_s,     u"SIZEOF"_s,    u"ZERO"_s,
        u"ONE"_s,      u"ONES"_s,  u"TOINTEGER"_s};
    return words;
}

const QRegularExpression &identifier()
{
    // The lookbehind stops a match from starting inside a word or number: the "x08" of 0x08 is no
    // identifier.
    static const QRegularExpression pattern(uR"((?<![A-Za-z0-9_])[A-Za-z_][A-Za-z0-9_]*)"_s);
    return pattern;
}

bool argumentOrLocal(const QString &word)
{
    // The pattern is case-sensitive, so the word must arrive upper-cased.
    static const QRegularExpression pattern(uR"(^(?:ARG[0-6]|LOCAL[0-7])$)"_s);
    return BatteryRegex::contains(pattern, word);
}

} // namespace

int BatteryHelperShape::argumentCount(const QString &methodText)
{
    // The count must be decimal digits directly after the name: "Method (RECB, 2, Serialized)"
    // gives 2, and a line without a count gives -1.
    static const QRegularExpression header(uR"(^\s*Method\s*\(\s*[^,\)]+,\s*(\d+)\s*[,\)])"_s, caseless);
    const QString code = BatteryListing::codeView(methodText);
    const QRegularExpressionMatch match = BatteryRegex::match(header, code);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool BatteryHelperShape::onlyArgumentsAndLocals(const QString &methodText)
{
    const QString code = bodyCode(methodText);
    // A text without a body names nothing, so the loop below would accept it.
    if (code.isEmpty())
        return false;
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(identifier(), code)) {
        const QString word = match.captured(0).toUpper();
        if (!helperWords().contains(word) && !argumentOrLocal(word))
            return false;
    }
    return true;
}

bool BatteryHelperShape::packsBytes(const QString &methodText, int argCount)
{
    // Multiply counts too, because multiplying by 0x0100 moves a byte up by eight bits just as a
    // shift does.
    static const QRegularExpression shift(uR"(\bShiftLeft\s*\(|<<|\bMultiply\s*\()"_s, caseless);
    static const QRegularExpression returns(uR"(\bReturn\s*\()"_s, caseless);
    // The bytes are the arguments themselves: no loop over a buffer (that is B2IN).
    if (argumentCount(methodText) != argCount || !onlyArgumentsAndLocals(methodText) || loops(methodText))
        return false;
    const QString code = bodyCode(methodText);
    // With argCount 4 this looks for Arg0 to Arg3; a method that leaves one unused is refused.
    for (int i = 0; i < argCount; ++i) {
        const QRegularExpression argument(u"\\bArg"_s + QString::number(i) + u"\\b"_s, caseless);
        if (!BatteryRegex::contains(argument, code))
            return false;
    }
    return BatteryRegex::contains(shift, code) && BatteryRegex::contains(returns, code);
}

bool BatteryHelperShape::accessesOneByte(const QString &methodText)
{
    // The address space may be any identifier, so EmbeddedControl and SystemMemory accessors both
    // match. The length must be One, 1 or 0x01; a two-byte region is refused.
    static const QRegularExpression region(
        uR"(\bOperationRegion\s*\(\s*[A-Za-z_][A-Za-z0-9_]*\s*,\s*[A-Za-z_][A-Za-z0-9_]*\s*,\s*Arg0\s*,\s*(?:One|0x0*1|1)\s*\))"_s,
        caseless);
    return BatteryRegex::contains(region, bodyCode(methodText));
}

bool BatteryHelperShape::assemblesInteger(const QString &methodText)
{
    // Covers both ASL forms, DerefOf (Index (Arg0, Local1)) and DerefOf (Arg0 [Local1]).
    static const QRegularExpression byteOfArgument(uR"(\bDerefOf\s*\(\s*(?:Index\s*\(\s*Arg0\b|Arg0\s*\[))"_s,
                                                   caseless);
    static const QRegularExpression shift(uR"(\bShiftLeft\s*\(|<<)"_s, caseless);
    // The required loop is what separates this shape from a two-argument packsBytes method, which
    // must have none.
    if (argumentCount(methodText) != 2 || !onlyArgumentsAndLocals(methodText) || !loops(methodText))
        return false;
    const QString code = bodyCode(methodText);
    return BatteryRegex::contains(byteOfArgument, code) && BatteryRegex::contains(shift, code);
}

bool BatteryHelperShape::loops(const QString &methodText)
{
    static const QRegularExpression loop(uR"(\bWhile\s*\()"_s, caseless);
    return BatteryRegex::contains(loop, bodyCode(methodText));
}

QStringList BatteryHelperShape::calledNames(const QString &methodText)
{
    // Words longer than four characters, such as While or Store, cannot match, and the lookbehind
    // keeps their tails from matching. It also drops names written after ".", "\" or "^", so calls
    // through a path are not reported.
    static const QRegularExpression call(uR"((?<![A-Za-z0-9_.\\^])([A-Za-z_][A-Za-z0-9_]{0,3})\s*\()"_s);
    QStringList names;
    // The matches look into the text they were made on: it must outlive them.
    const QString code = bodyCode(methodText);
    for (const QRegularExpressionMatch &match : BatteryRegex::matches(call, code)) {
        const QString name = match.captured(1).toUpper();
        // Short operators like If and Or look like calls here, as does a Name declaration, so they
        // are filtered by word.
        if (helperWords().contains(name) || name == u"NAME"_s || argumentOrLocal(name) ||
            names.contains(name))
            continue;
        names.append(name);
    }
    return names;
}
