/*
 * Reads the operand of each Return in a method's listing lines and gives up on the whole method as
 * soon as one is neither a constant nor a name. A line that is not a hex line is stripped of its
 * comments first, with the open-comment state carried on to the next line. Its Returns are then
 * counted by the bare word and again by the simple form, and the two counts have to agree.
 */
#include "acpi/MethodReturns.h"

#include "acpi/AmlHex.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The line without its comments; a block comment may go on over the next lines.
QString codeOf(const QString &line, bool &inComment)
{
    QString code;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (inComment) {
            if (line.mid(i, 2) == u"*/"_s) {
                inComment = false;
                // Steps over the second character of the mark, so that the slash does not end up
                // in the code.
                ++i;
            }
        } else if (line.mid(i, 2) == u"/*"_s) {
            inComment = true;
            ++i;
        } else if (line.mid(i, 2) == u"//"_s) {
            break;
        } else {
            code += line.at(i);
        }
    }
    return code;
}

std::optional<qint64> constantOf(const QString &text)
{
    if (text == u"Zero"_s)
        return 0;
    if (text == u"One"_s)
        return 1;
    // All bits set, which is -1 as a signed 64-bit number.
    if (text == u"Ones"_s)
        return -1;
    bool ok = false;
    // The prefix is cut off before the conversion: "0x001C0004" is read as "001C0004" in base 16.
    const qint64 value = text.startsWith(u"0x"_s, Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                       : text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

namespace MethodReturns {

std::optional<QList<Value>> of(const QStringList &lines)
{
    static const QRegularExpression returnWord(u"\\bReturn\\b"_s);
    static const QRegularExpression simpleReturn(uR"(\bReturn\s*\(\s*([^()\s]+)\s*\))"_s);
    static const QRegularExpression namePath(
        uR"(\A(\\|\^*)[A-Z_][A-Z0-9_]{0,3}(\.[A-Z_][A-Z0-9_]{0,3})*\z)"_s);
    QList<Value> values;
    bool inComment = false;
    for (const QString &line : lines) {
        if (AmlHex::isHex(line))
            continue;
        const QString code = codeOf(line, inComment);
        qsizetype returns = 0;
        for (auto it = returnWord.globalMatch(code); it.hasNext(); it.next())
            ++returns;
        qsizetype read = 0;
        for (auto it = simpleReturn.globalMatch(code); it.hasNext();) {
            const QString operand = it.next().captured(1);
            ++read;
            if (const std::optional<qint64> constant = constantOf(operand))
                values.append({constant, {}});
            else if (namePath.match(operand).hasMatch())
                values.append({std::nullopt, operand});
            else
                return std::nullopt;
        }
        // "Return (Add (One, Local0))" counts as one word but no simple form, so 0 against 1 ends
        // the reading.
        if (read != returns)
            return std::nullopt;
    }
    if (values.isEmpty())
        return std::nullopt;
    return values;
}

} // namespace MethodReturns
