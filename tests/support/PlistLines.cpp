/*
 * Works on a property list's text as lines: rewriting its indentation, diffing two texts and
 * finding the first badly indented line. All three split the text the same way, and the two that
 * deal with indentation share levelOf, which turns leading tabs and blanks into a level and the
 * position of the content. Nothing is parsed as XML; nesting is followed from lines that hold a
 * dictionary or array tag.
 */
#include "support/PlistLines.h"

#include <algorithm>

namespace PlistLines {

namespace {

// A text ending in a line break yields an empty last element, which lets reindented give the final
// break back.
QList<QByteArray> linesOf(const QByteArray &text)
{
    return text.split('\n');
}

QByteArray withoutReturn(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The line's indentation in levels (a tab, or `width` blanks, each), and where its text begins.
std::pair<int, qsizetype> levelOf(const QByteArray &line, const QByteArray &unit, int width)
{
    int level = 0;
    qsizetype at = 0;
    int blanks = 0;
    while (at < line.size() && (line.at(at) == '\t' || line.at(at) == ' ')) {
        // A given unit is matched before single characters, so a unit of several blanks counts as
        // one level.
        if (!unit.isEmpty() && line.mid(at).startsWith(unit)) {
            ++level;
            at += unit.size();
            continue;
        }
        if (line.at(at) == '\t') {
            ++level;
        } else if (++blanks == width) {
            // Blanks short of a full level add nothing: six blanks at width 4 give level 1 with
            // the content at 6, so reindented drops the extra two.
            ++level;
            blanks = 0;
        }
        ++at;
    }
    return {level, at};
}

} // namespace

QByteArray reindented(const QByteArray &text, const QByteArray &unit, const QByteArray &lineBreak, int width)
{
    const QList<QByteArray> lines = linesOf(text);
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = withoutReturn(lines.at(i));
        const auto [level, at] = levelOf(line, QByteArray(), width);
        out += unit.repeated(level) + line.mid(at);
        // There is one break fewer than there are lines, so the last piece gets none.
        if (i + 1 < lines.size())
            out += lineBreak;
    }
    return out;
}

Diff diff(const QByteArray &before, const QByteArray &after)
{
    const QList<QByteArray> a = linesOf(before);
    const QList<QByteArray> b = linesOf(after);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a.at(head) == b.at(head))
        ++head;
    qsizetype tail = 0;
    // The tail may only use lines the head left over. With "a", "a" against "a", the head takes
    // one line and the tail none, so no line is matched twice.
    while (tail < a.size() - head && tail < b.size() - head &&
           a.at(a.size() - 1 - tail) == b.at(b.size() - 1 - tail))
        ++tail;
    const qsizetype rows = a.size() - head - tail;
    const qsizetype columns = b.size() - head - tail;
    // Each cell holds the length of the longest common sequence of the two middles from row r and
    // column c to their ends. The extra row and column stay zero, and filling runs backwards
    // because a cell needs its lower and right neighbours.
    QList<int> lengths((rows + 1) * (columns + 1), 0);
    const auto at = [columns](qsizetype r, qsizetype c) { return r * (columns + 1) + c; };
    for (qsizetype r = rows - 1; r >= 0; --r) {
        for (qsizetype c = columns - 1; c >= 0; --c) {
            lengths[at(r, c)] = a.at(head + r) == b.at(head + c)
                                    ? lengths.at(at(r + 1, c + 1)) + 1
                                    : std::max(lengths.at(at(r + 1, c)), lengths.at(at(r, c + 1)));
        }
    }
    Diff result;
    qsizetype r = 0;
    qsizetype c = 0;
    while (r < rows || c < columns) {
        if (r < rows && c < columns && a.at(head + r) == b.at(head + c)) {
            ++r;
            // On a tie the removal comes first: X replaced by Y lists X as removed, then Y as
            // added. Testing c == columns first keeps the lookup inside the table.
            ++c;
        } else if (c == columns || (r < rows && lengths.at(at(r + 1, c)) >= lengths.at(at(r, c + 1)))) {
            result.removed << a.at(head + r++);
        } else {
            result.added << b.at(head + c++);
        }
    }
    return result;
}

QByteArray misindented(const QByteArray &text, const QByteArray &unit)
{
    int depth = 0;
    int base = -1; // the level of the root dictionary
    for (const QByteArray &raw : linesOf(text)) {
        const QByteArray line = withoutReturn(raw);
        const auto [level, at] = levelOf(line, unit, int(unit.size()));
        const QByteArray content = line.mid(at);
        if (content.isEmpty() || content.startsWith("<?xml") || content.startsWith("<!DOCTYPE") ||
            content.startsWith("<plist") || content.startsWith("</plist"))
            continue;
        // A closing tag stands at the level of its opening tag, so depth falls before the check
        // and rises only after an opening line has passed it. An empty "<dict/>" changes nothing.
        const bool closes = content.startsWith("</dict>") || content.startsWith("</array>");
        if (closes)
            --depth;
        if (base < 0)
            base = level;
        // The second comparison catches a right level made of wrong characters, such as a tab
        // where the unit is four blanks.
        if (level != base + depth || line.left(at) != unit.repeated(level))
            return line;
        if (content == "<dict>" || content == "<array>")
            ++depth;
    }
    return {};
}

} // namespace PlistLines
