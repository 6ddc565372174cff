#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The code of an iasl listing, told apart from its strings and comments. Structure (braces,
// parentheses, keywords) is read from the code of a line only: AML hex lines, comments and string
// literals hold arbitrary characters ("// .BRCE.}{").
namespace ListingCode {

// One flag per character of text: inside a string literal (its quotes included; a backslash
// escapes the next character), a line comment ("//" to the line feed) or a block comment.
// With stringsEndAtLineEnd a string that is still open at a line feed ends there (a listing line
// cut at "//" must not turn the rest of the listing into a string).
QList<bool> ignoredCharacters(const QString &text, bool stringsEndAtLineEnd = false);

// What each character of a text belongs to, by the same rules as ignoredCharacters.
enum class CharacterKind : quint8 { code, string, comment };
QList<CharacterKind> characterKinds(const QString &text);
// The text with every character of its strings and comments replaced by a blank (line feeds
// kept, so that lines and positions stay as they are).
QString codeView(const QString &text);

// The code of one listing line (see codeLines); inBlockComment carries a block comment that is
// still open from the line before and is left telling whether one is open after this line.
QString codeOfLine(const QString &line, bool &inBlockComment);
// Each line's code: AML hex lines empty, characters of strings and comments replaced by blanks
// (positions kept); block comments carry over to the following lines.
QStringList codeLines(const QStringList &lines);

} // namespace ListingCode
