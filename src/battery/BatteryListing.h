#pragma once

#include "acpi/ListingCode.h"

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

// What belongs to the code of a listing and what to its strings and comments (see ListingCode).
using ListingCode::CharacterKind;
using ListingCode::characterKinds;
using ListingCode::codeLines;
using ListingCode::codeOfLine;
using ListingCode::codeView;
using ListingCode::ignoredCharacters;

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

// Where the unit lists of the Field, IndexField and BankField declarations of a text lie: for each,
// the index of its "{" and of the "}" that closes it (read from the code; an unclosed list runs to
// the end). What stands there declares units; it is no use of any name.
struct Span {
    qsizetype open = 0;
    qsizetype close = 0;
};
QList<Span> fieldListSpans(const QString &text);
// The unit names a text's field lists declare, as written, in order.
QStringList fieldListUnitNames(const QString &text);

} // namespace BatteryListing
