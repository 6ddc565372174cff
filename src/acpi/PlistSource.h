#pragma once

#include "acpi/PlistDict.h"

#include <QString>

#include <vector>

// Where one value of a document stood in the text it was read from, as offsets into that text
// (UTF-16 units), each range from the "<" of its markup to just past its ">". What lies between
// (blanks, line ends, comments) is not recorded: it is the text between one range and the next.
struct PlistSpan {
    // An entry of a dictionary: its <key> element. -1 for an array's elements and the root.
    qsizetype keyBegin = -1;
    qsizetype keyEnd = -1;
    // The value's element.
    qsizetype begin = 0;
    qsizetype end = 0;
    // A dictionary or an array: just past its start tag, and where its end tag begins (both are
    // `end` when it was written self-closed, "<array/>").
    qsizetype openEnd = 0;
    qsizetype closeBegin = 0;
    // Its entries or elements, in the order of the text.
    std::vector<PlistSpan> children;

    [[nodiscard]] bool selfClosed() const { return openEnd == end; }
    // Where the text before child `index` (its blanks and comments) begins.
    [[nodiscard]] qsizetype leadBegin(std::size_t index) const
    {
        return index == 0 ? openEnd : children.at(index - 1).end;
    }
    // Where the text before the end tag (after the last child) begins.
    [[nodiscard]] qsizetype closingBegin() const { return children.empty() ? openEnd : children.back().end; }
};

// A document as it was read: its text, the values read from it and where each stood. What the
// text of an edited copy is made from, so that the file keeps its own form (PlistRewriter).
struct PlistSource {
    QString text;               // as decoded; a byte-order mark is not part of it
    bool byteOrderMark = false; // the file began with one
    PlistDict root;             // the root dictionary as read
    PlistSpan span;             // the root dictionary's
    bool recorded = false;      // false when nothing was read
};
