#include "battery/BatteryListing.h"

#include "acpi/AmlHex.h"

using namespace Qt::StringLiterals;

namespace {

enum class Mode { code, string, lineComment, blockComment };

// Flags the ignored characters of text, starting in `mode`; the mode at its end.
Mode markRange(QStringView text, Mode mode, bool stringsEndAtLineEnd, QList<bool> &flags)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        switch (mode) {
        case Mode::code:
            if (c == u'"') {
                flags[i] = true;
                mode = Mode::string;
            } else if (c == u'/' && i + 1 < size && (text.at(i + 1) == u'/' || text.at(i + 1) == u'*')) {
                flags[i] = flags[i + 1] = true;
                mode = text.at(i + 1) == u'/' ? Mode::lineComment : Mode::blockComment;
                ++i;
            }
            break;
        case Mode::string:
            if (c == u'\n' && stringsEndAtLineEnd) {
                mode = Mode::code;
                break;
            }
            flags[i] = true;
            if (c == u'\\' && i + 1 < size) {
                flags[i + 1] = true;
                ++i;
            } else if (c == u'"') {
                mode = Mode::code;
            }
            break;
        case Mode::lineComment:
            flags[i] = true;
            if (c == u'\n')
                mode = Mode::code;
            break;
        case Mode::blockComment:
            flags[i] = true;
            if (c == u'*' && i + 1 < size && text.at(i + 1) == u'/') {
                flags[i + 1] = true;
                ++i;
                mode = Mode::code;
            }
            break;
        }
    }
    return mode;
}

} // namespace

namespace BatteryListing {

QStringList normalizedLines(const QStringList &lines)
{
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
    result.replace(u"\r\n"_s, u"\n"_s);
    result.replace(u'\r', u'\n');
    return result;
}

QList<bool> ignoredCharacters(const QString &text, bool stringsEndAtLineEnd)
{
    QList<bool> flags(text.size(), false);
    markRange(text, Mode::code, stringsEndAtLineEnd, flags);
    return flags;
}

QString codeOfLine(const QString &line, bool &inBlockComment)
{
    if (AmlHex::isHex(line))
        return {};
    if (!inBlockComment && !line.contains(u'"') && !line.contains(u'/'))
        return line;
    QList<bool> flags(line.size(), false);
    const Mode end = markRange(line, inBlockComment ? Mode::blockComment : Mode::code, true, flags);
    inBlockComment = end == Mode::blockComment;
    QString code = line;
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (flags.at(i))
            code[i] = u' ';
    }
    return code;
}

QStringList codeLines(const QStringList &lines)
{
    QStringList result;
    result.reserve(lines.size());
    bool inBlockComment = false;
    for (const QString &line : lines)
        result.append(codeOfLine(line, inBlockComment));
    return result;
}

QString withoutLineComment(const QString &line, bool &inBlockComment)
{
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
    bool codeInBlockComment = false;
    bool textInBlockComment = false;
    for (qsizetype i = from; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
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
        if (opened && depth < 1)
            return i;
    }
    return int(codeLines.size()) - 1;
}

} // namespace BatteryListing
