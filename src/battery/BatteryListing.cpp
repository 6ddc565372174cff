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

} // namespace BatteryListing
