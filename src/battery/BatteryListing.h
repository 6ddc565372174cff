#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Listing text as the battery engine reads it. Listings written on Windows end their lines in
// "\r\n"; the engine drops the "\r" once where a listing enters it, so that no pattern and no
// joined text sees it. Structure (braces, parentheses, keywords) is read from the code of a line
// only: AML hex lines, comments and string literals hold arbitrary characters ("// .BRCE.}{").
namespace BatteryListing {

// The lines without a trailing "\r" (the same list when no line has one).
QStringList normalizedLines(const QStringList &lines);
// "\r\n" and a lone "\r" as "\n".
QString normalizedText(const QString &text);

// One flag per character of text: inside a string literal (its quotes included; a backslash
// escapes the next character), a line comment ("//" to the line feed) or a block comment.
// With stringsEndAtLineEnd a string that is still open at a line feed ends there (a listing line
// cut at "//" must not turn the rest of the listing into a string).
QList<bool> ignoredCharacters(const QString &text, bool stringsEndAtLineEnd = false);

// The code of one listing line (see codeLines); inBlockComment carries a block comment that is
// still open from the line before and is left telling whether one is open after this line.
QString codeOfLine(const QString &line, bool &inBlockComment);
// Each line's code: AML hex lines empty, characters of strings and comments replaced by blanks
// (positions kept); block comments carry over to the following lines.
QStringList codeLines(const QStringList &lines);

// The line without its line comment: cut at the first "//" that stands outside strings and block
// comments (a "//" in "http://..." or in "/* ... */" stays). inBlockComment as for codeOfLine.
QString withoutLineComment(const QString &line, bool &inBlockComment);

// The lines of the block declared on line `from`: from there to the line that closes it, AML hex
// lines left out and line comments cut. The first line that opens a brace sets the depth to its
// number of "{"; each later line adds its "{" and takes its "}"; the line that brings the depth
// below 1 is the last. Braces and comments are read from the code only, and strings stay intact
// ("EC: fail" and "http://..." inside a method survive).
QStringList blockLines(const QStringList &lines, int from);

// The line after which the parentheses opened from line `from` of the code lines balance again
// (the last line when they never do).
int balancedLine(const QStringList &codeLines, int from);

} // namespace BatteryListing
