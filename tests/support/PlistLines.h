#pragma once

#include <QByteArray>
#include <QList>

// A property list's text line by line, for the tests of how a user's file keeps its form through
// a merge. Lines are split at "\n" and keep a "\r" before it.
namespace PlistLines {

// The text with each line's indentation (tabs, or blanks: `width` a level) written as `unit` per
// level, and each line ended with `lineBreak`.
QByteArray reindented(const QByteArray &text, const QByteArray &unit, const QByteArray &lineBreak,
                      int width = 4);

// What a line diff of the two texts shows: the lines only `before` has and those only `after` has
// (a longest common sequence of lines kept between them).
struct Diff {
    QList<QByteArray> removed;
    QList<QByteArray> added;
};
Diff diff(const QByteArray &before, const QByteArray &after);

// Every line is indented `unit` times the number of dictionaries and arrays open around it (the
// root's at its own level); the first line that is not, or "" when all are.
QByteArray misindented(const QByteArray &text, const QByteArray &unit);

} // namespace PlistLines
