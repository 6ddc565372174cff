/*
 * Prepares listing text for the rest of the engine and finds where blocks, parentheses and field
 * lists end. Nesting is counted on the code view of the text, while blockLines hands back the
 * original lines so that their strings survive. Comment state that spans lines is carried in flags
 * owned by the caller, which means lines must be passed in order.
 */
#include "battery/BatteryListing.h"

#include "acpi/AmlHex.h"
#include "battery/BatteryRegex.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace BatteryListing {

QStringList normalizedLines(const QStringList &lines)
{
    // Searching first lets a list without "\r" be returned as it is, and the copy below is edited
    // from the first affected line on.
    qsizetype first = 0;
    while (first < lines.size() && !lines.at(first).endsWith(u'\r'))
        ++first;
    if (first == lines.size())
        return lines;
    QStringList result = lines;
    for (qsizetype i = first; i < result.size(); ++i) {
        if (result.at(i).endsWith(u'\r'))
            result[i].chop(1);
    }
    return result;
}

QString normalizedText(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    QString result = text;
    // The pair must go first: replacing a lone "\r" earlier would turn each "\r\n" into two line
    // ends.
    result.replace(u"\r\n"_s, u"\n"_s);
    result.replace(u'\r', u'\n');
    return result;
}

QString withoutLineComment(const QString &line, bool &inBlockComment)
{
    // Starts afresh on each call, so a string is taken to end with its line; only the block
    // comment state carries over.
    bool inString = false;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < size ? line.at(i + 1) : QChar();
        if (inBlockComment) {
            if (c == u'*' && next == u'/') {
                inBlockComment = false;
                ++i;
            }
        } else if (inString) {
            // Skips the escaped character, so a \" does not end the string.
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'/' && next == u'*') {
            inBlockComment = true;
            ++i;
        } else if (c == u'/' && next == u'/') {
            return line.left(i);
        }
    }
    return line;
}

QStringList blockLines(const QStringList &lines, int from)
{
    QStringList block;
    if (from < 0)
        return block;
    bool opened = false;
    int depth = 0;
    // Two flags, because both functions read the same line from its start: with one flag, the
    // second would begin with the state the first left at the line's end.
    bool codeInBlockComment = false;
    bool textInBlockComment = false;
    for (qsizetype i = from; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Skipped before either flag is touched, so nothing in a hex line can open a comment or
        // change the depth.
        if (AmlHex::isHex(line))
            continue;
        const QString code = codeOfLine(line, codeInBlockComment);
        block.append(withoutLineComment(line, textInBlockComment));
        const int opens = int(code.count(u'{'));
        if (!opened) {
            if (opens > 0) {
                opened = true;
                depth = opens;
            }
            continue;
        }
        // With "{", "If (One)", "{", "}", "}" the depth goes 1, 1, 2, 1, 0 and the last line ends
        // the block. A "} Else {" line adds and takes one, so it does not end it.
        depth += opens - int(code.count(u'}'));
        if (depth < 1)
            break;
    }
    return block;
}

int balancedLine(const QStringList &codeLines, int from)
{
    int depth = 0;
    bool opened = false;
    for (int i = from; i < codeLines.size(); ++i) {
        for (const QChar c : codeLines.at(i)) {
            if (c == u'(') {
                ++depth;
                opened = true;
            } else if (c == u')') {
                --depth;
            }
        }
        // Tested at the end of a line, not at each ")", so several groups on one line stay
        // together. `opened` lets lines before the first "(" pass.
        if (opened && depth < 1)
            return i;
    }
    return int(codeLines.size()) - 1;
}

QList<Span> fieldListSpans(const QString &text)
{
    // The word boundary keeps CreateField and its kin out, as there is none before their "Field".
    static const QRegularExpression header(uR"(\b(?:Field|IndexField|BankField)\s*\()"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    QList<Span> spans;
    if (!text.contains(u"Field"_s, Qt::CaseInsensitive))
        return spans;
    const QString code = codeView(text);
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch match = BatteryRegex::match(header, code, from);
        if (!match.hasMatch())
            break;
        // The header's parentheses, then the brace of its list.
        qsizetype i = match.capturedEnd(0);
        // The match already consumed the first "(", so the depth starts at 1 and i stops just
        // after its partner.
        for (int depth = 1; i < code.size() && depth > 0; ++i) {
            if (code.at(i) == u'(')
                ++depth;
            else if (code.at(i) == u')')
                --depth;
        }
        while (i < code.size() && code.at(i).isSpace())
            ++i;
        // Without a list, the search resumes right after the header's "(" and not after its ")",
        // so a header inside the parentheses is still found.
        if (i >= code.size() || code.at(i) != u'{') {
            from = match.capturedEnd(0);
            continue;
        }
        // The end of the text stands as the close until a matching "}" replaces it.
        Span span{i, code.size() - 1};
        int depth = 0;
        for (qsizetype k = i; k < code.size(); ++k) {
            if (code.at(k) == u'{') {
                ++depth;
            } else if (code.at(k) == u'}' && --depth == 0) {
                span.close = k;
                break;
            }
        }
        spans.append(span);
        from = span.close + 1;
    }
    return spans;
}

QStringList fieldListUnitNames(const QString &text)
{
    // A unit is a name of up to four characters, a comma and a bit count, as in "BCAP, 16". Offset
    // (0x10) and unnamed gaps like ", 8" do not fit and give no name.
    static const QRegularExpression unit(
        uR"((?<![A-Za-z0-9_])([A-Za-z_][A-Za-z0-9_]{0,3})\s*,\s*(?:0x[0-9A-Fa-f]+|\d+)\b)"_s);
    QStringList names;
    const QString code = codeView(text);
    for (const Span &span : fieldListSpans(text)) {
        const QString list = code.mid(span.open + 1, span.close - span.open - 1);
        for (const QRegularExpressionMatch &match : BatteryRegex::matches(unit, list)) {
            if (!names.contains(match.captured(1)))
                names.append(match.captured(1));
        }
    }
    return names;
}

} // namespace BatteryListing
