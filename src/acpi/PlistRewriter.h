#pragma once

#include "acpi/PlistParser.h"
#include "acpi/PlistSource.h"

#include <QByteArray>
#include <QString>

// The text of an edited copy of a document that keeps the file as its user wrote it (users keep
// their boot folders in version control): every value still equal to the one read keeps its text
// to the character (indentation, key order, comments, the head and document type, line ends,
// blank lines, the form of each element), and only what was added or changed is written, in the
// style the file shows (its indentation unit and depth, its line ends, its empty elements). An
// entry removed goes with the text before it. The result always reads back as the edited document:
// where an edit cannot be placed so, the whole document is written anew (in the file's style)
// and the result says why.
class PlistRewriter {
public:
    struct Result {
        QByteArray bytes;       // UTF-8, with the file's byte-order mark when it had one
        QString rewrittenWhole; // why the whole document was written anew; "" when the file's text was kept
    };

    // Throws AcpiError for a value that has no XML form, as PlistParser::plistText does (onError
    // hears of a value of no kind first).
    [[nodiscard]] static Result rewrite(const PlistSource &source, const PlistDict &edited,
                                        const PlistParser::ErrorCallback &onError = {});

    // The layout the file shows, for what is written new: its most common indentation step, its
    // line ends, and whether it writes empty elements open ("<array></array>").
    [[nodiscard]] static PlistTextStyle styleOf(const PlistSource &source);

    // The two documents give the same text where one is kept: the same values with their keys in
    // the same order, and the same comments in the same places.
    [[nodiscard]] static bool sameText(const PlistDict &one, const PlistDict &other);
};
