/*
 * Separates code from string literals and comments in listing text. A single state machine,
 * markRange, walks the characters, and the functions differ in the mode they start from and in
 * what their callback records. Excluded characters are blanked, not removed, so columns stay those
 * of the source. For line by line use the caller keeps the block comment flag and must pass lines
 * in listing order, as codeLines does.
 */
#include "acpi/ListingCode.h"

#include "acpi/AmlHex.h"

namespace {

enum class Mode { code, string, lineComment, blockComment };

// Walks text from `mode` and calls mark(i, kind) for every character inside a string literal
// (its quotes included) or a comment (its delimiters included); the mode at its end.
template <typename Mark> Mode markRange(QStringView text, Mode mode, bool stringsEndAtLineEnd, Mark mark)
{
    using Kind = ListingCode::CharacterKind;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        switch (mode) {
        case Mode::code:
            if (c == u'"') {
                mark(i, Kind::string);
                mode = Mode::string;
            } else if (c == u'/' && i + 1 < size && (text.at(i + 1) == u'/' || text.at(i + 1) == u'*')) {
                mark(i, Kind::comment);
                mark(i + 1, Kind::comment);
                mode = text.at(i + 1) == u'/' ? Mode::lineComment : Mode::blockComment;
                ++i;
            }
            break;
        case Mode::string:
            // The line break itself stays unmarked, and an unclosed quote spoils no more than its
            // own line.
            if (c == u'\n' && stringsEndAtLineEnd) {
                mode = Mode::code;
                break;
            }
            mark(i, Kind::string);
            // The character after a backslash is taken along unread, so an escaped quote does not
            // end the string.
            if (c == u'\\' && i + 1 < size) {
                mark(i + 1, Kind::string);
                ++i;
            } else if (c == u'"') {
                mode = Mode::code;
            }
            break;
        case Mode::lineComment:
            mark(i, Kind::comment);
            if (c == u'\n')
                mode = Mode::code;
            break;
        case Mode::blockComment:
            mark(i, Kind::comment);
            if (c == u'*' && i + 1 < size && text.at(i + 1) == u'/') {
                mark(i + 1, Kind::comment);
                ++i;
                mode = Mode::code;
            }
            break;
        }
    }
    return mode;
}

} // namespace

namespace ListingCode {

QList<bool> ignoredCharacters(const QString &text, bool stringsEndAtLineEnd)
{
    QList<bool> flags(text.size(), false);
    markRange(text, Mode::code, stringsEndAtLineEnd,
              [&flags](qsizetype i, CharacterKind) { flags[i] = true; });
    return flags;
}

QList<CharacterKind> characterKinds(const QString &text)
{
    QList<CharacterKind> kinds(text.size(), CharacterKind::code);
    markRange(text, Mode::code, false, [&kinds](qsizetype i, CharacterKind kind) { kinds[i] = kind; });
    return kinds;
}

QString codeView(const QString &text)
{
    QString code = text;
    const QList<CharacterKind> kinds = characterKinds(text);
    for (qsizetype i = 0; i < code.size(); ++i) {
        // A line comment's mark includes its "\n"; keeping that character preserves the number of
        // lines.
        if (kinds.at(i) != CharacterKind::code && code.at(i) != u'\n')
            code[i] = u' ';
    }
    return code;
}

QString codeOfLine(const QString &line, bool &inBlockComment)
{
    // A hex line gives no code and leaves the flag as it was, so a block comment around it goes
    // on.
    if (AmlHex::isHex(line))
        return {};
    // Without a quote or slash nothing can open, so the line is returned unchanged. Inside a block
    // comment the shortcut would pass comment text off as code.
    if (!inBlockComment && !line.contains(u'"') && !line.contains(u'/'))
        return line;
    QList<bool> flags(line.size(), false);
    const Mode end = markRange(line, inBlockComment ? Mode::blockComment : Mode::code, true,
                               [&flags](qsizetype i, CharacterKind) { flags[i] = true; });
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

} // namespace ListingCode
