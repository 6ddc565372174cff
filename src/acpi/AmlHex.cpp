/*
 * Recognises the AML hex lines of a listing, joins them into runs of bytes, and widens a byte
 * pattern until it occurs once in the given tables. isHex decides which lines count, lineBytes
 * takes their digits, and the run functions collect consecutive hex lines or step to a
 * neighbouring run. getUniquePad finds the pattern in the listing, then takes the bytes around it
 * one at a time, crossing off the places in the raw tables that disagree. getShortestUniquePad
 * tries that in three ways and keeps the shortest pad. Nothing is kept between calls, and a failed
 * pad search throws AcpiError.
 */
#include "acpi/AmlHex.h"

#include "acpi/AcpiError.h"

#include <QList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// White space as the pattern's \s sees it (ASCII only).
bool isPatternSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

bool isUpperHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
}

bool isHexLine(const QStringList &lines, int line)
{
    // The range test lets the run walkers step one past either end, to -1 or lines.size(), and
    // stop there without reading a line.
    return line >= 0 && line < lines.size() && AmlHex::isHex(lines.at(line));
}

QByteArray bytesOfHexText(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

QString hexTextOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// The pattern as bytes; it must be whole bytes of hex text.
QByteArray patternBytes(const QString &hex)
{
    // QByteArray::fromHex skips characters that are not hex digits, so unchecked text such as
    // "5G82" would quietly become other bytes instead of an error.
    bool valid = !hex.isEmpty() && hex.size() % 2 == 0;
    for (const QChar c : hex) {
        if (!valid)
            break;
        const char16_t u = c.unicode();
        valid = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
    }
    if (!valid)
        throw AcpiError(u"无效的十六进制数据: "_s + hex);
    return bytesOfHexText(hex);
}

[[noreturn]] void failNoMoreHex()
{
    throw AcpiError(u"未没找到要定位的十六进制数据!"_s);
}

// Every start of `pattern` in `raw`, overlapping ones included.
QList<qsizetype> occurrences(const QByteArray &raw, const QByteArray &pattern)
{
    // Stepping by one rather than by the pattern's length matters for uniqueness: AA AA occurs at
    // 0 and at 1 in AA AA AA, which counts as two places.
    QList<qsizetype> found;
    for (qsizetype at = raw.indexOf(pattern); at >= 0; at = raw.indexOf(pattern, at + 1))
        found.append(at);
    return found;
}

} // namespace

namespace AmlHex {

// isHex restates this pattern by hand, so a change to one has to be made in the other.
QString hexLinePatternText()
{
    return uR"(^\s*[0-9A-F]{4,}:(\s[0-9A-F]{2})+(\s+\/\/.*)?$)"_s;
}

bool isHex(QStringView line)
{
    const QStringView s = line.trimmed();
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && isUpperHexDigit(s[i]))
        ++i;
    if (i < 4 || i >= n || s[i] != u':')
        return false;
    ++i;
    int groups = 0;
    // A group is one blank and two digits. In "0010: 5B 82 // x" the index goes from 5 to 8 to 11,
    // where the loop ends because no digit follows the blank.
    while (i + 3 <= n && isPatternSpace(s[i]) && isUpperHexDigit(s[i + 1]) && isUpperHexDigit(s[i + 2])) {
        i += 3;
        ++groups;
    }
    if (groups == 0)
        return false;
    if (i == n)
        return true;
    if (!isPatternSpace(s[i]))
        return false;
    while (i < n && isPatternSpace(s[i]))
        ++i;
    if (i + 2 > n || s[i] != u'/' || s[i + 1] != u'/')
        return false;
    // The comment runs to the end; "." stops at a line feed.
    return !s.sliced(i + 2).contains(u'\n');
}

QString lineBytes(QStringView line)
{
    const qsizetype first = line.indexOf(u':');
    if (first < 0)
        return {};
    QStringView bytes = line.sliced(first + 1);
    // A colon inside the comment is harmless: "0010: 5B 82 // a:b" is cut to " 5B 82 // a" here
    // and to " 5B 82 " below, giving "5B82".
    const qsizetype second = bytes.indexOf(u':');
    if (second >= 0)
        bytes = bytes.first(second);
    const qsizetype comment = bytes.indexOf(u"//");
    if (comment >= 0)
        bytes = bytes.first(comment);
    QString result;
    result.reserve(bytes.size());
    for (const QChar c : bytes) {
        if (!c.isSpace())
            result.append(c);
    }
    return result;
}

std::pair<QString, int> getHexStartingAt(const QStringList &lines, int line)
{
    if (!isHexLine(lines, line))
        return {QString(), -1};
    QString hex;
    int last = line;
    for (int i = line; isHexLine(lines, i); ++i) {
        hex += lineBytes(lines.at(i));
        last = i;
    }
    return {hex, last};
}

std::pair<QString, int> getHexEndingAt(const QStringList &lines, int line)
{
    if (!isHexLine(lines, line))
        return {QString(), -1};
    QStringList parts;
    int first = line;
    // Lines are met bottom up, so each one's bytes go in front to keep the listing's order.
    for (int i = line; isHexLine(lines, i); --i) {
        parts.prepend(lineBytes(lines.at(i)));
        first = i;
    }
    return {parts.join(QString()), first};
}

HexBlock findNextHex(const QStringList &lines, int line)
{
    // A negative line would pass as a non-hex line below, and the walk would return the first run
    // of the listing.
    if (line < 0)
        return {};
    const int n = int(lines.size());
    int i = line;
    while (i < n && isHexLine(lines, i))
        ++i;
    while (i < n && !isHexLine(lines, i))
        ++i;
    if (i >= n)
        return {};
    const auto [hex, last] = getHexStartingAt(lines, i);
    return {hex, i, last};
}

HexBlock findPreviousHex(const QStringList &lines, int line)
{
    if (lines.isEmpty() || line < 0 || line >= lines.size())
        return {};
    int i = line;
    while (i >= 0 && isHexLine(lines, i))
        --i;
    while (i >= 0 && !isHexLine(lines, i))
        --i;
    if (i < 0)
        return {};
    const auto [hex, first] = getHexEndingAt(lines, i);
    return {hex, first, i};
}

UniquePad getUniquePad(const QStringList &lines, const QByteArray &raw, const QString &hex,
                       std::optional<bool> forward, int line)
{
    return getUniquePad(lines, QList<QByteArray>{raw}, hex, forward, line);
}

UniquePad getUniquePad(const QStringList &lines, const QList<QByteArray> &raws, const QString &hex,
                       std::optional<bool> forward, int line)
{
    const auto [firstHex, firstLast] = getHexStartingAt(lines, line);
    if (firstLast < 0)
        throw AcpiError(u"未找到从 "_s + QString::number(line) + u" 这个位置开始的十六进制数据!"_s);
    // The search runs on bytes because hex text could match half a byte off: the text A5B2
    // contains 5B, the bytes A5 B2 do not.
    const QByteArray pattern = patternBytes(hex);
    if (raws.isEmpty())
        failNoMoreHex();

    // Locate the pattern in the run at `line`, reaching into following runs when it straddles them.
    QByteArray joined = bytesOfHexText(firstHex);
    // A match that begins in the first run ends before this size. With 16 bytes in the run and a
    // pattern of 4, the last such match starts at 15 and needs 19 bytes, so joining stops once 20
    // are there.
    const qsizetype limit = joined.size() + pattern.size();
    int appendedLast = -1; // first line of the run appended last
    while (!joined.contains(pattern) && joined.size() < limit) {
        const HexBlock next = findNextHex(lines, appendedLast < 0 ? firstLast : appendedLast);
        if (next.isEmpty())
            failNoMoreHex();
        joined += bytesOfHexText(next.hex);
        appendedLast = next.firstLine;
    }
    const qsizetype at = joined.indexOf(pattern);
    if (at < 0) {
        throw AcpiError(u"未在索引 "_s + QString::number(line) + u"-"_s +
                        QString::number(appendedLast < 0 ? firstLast : appendedLast) + u" 范围内找到 "_s +
                        hex + u" !"_s);
    }

    QByteArray before = joined.left(at);
    QByteArray after = joined.mid(at + pattern.size());
    int nextFrom = appendedLast < 0 ? line : appendedLast; // a line of the last run joined
    int previousFrom = line;                               // first line of the earliest run joined
    QByteArray prefix;
    QByteArray suffix;

    // Where prefix + pattern + suffix may still occur: each candidate is a start of the pattern in
    // the bytes, and every added byte only removes candidates, so each haystack is scanned once.
    QList<QList<qsizetype>> candidates;
    for (const QByteArray &raw : raws)
        candidates.append(occurrences(raw, pattern));
    // Each turn adds one byte on one side, so the loop ends with a pad, or with an exception once
    // the candidates or the listing run out. A pattern that is already unique gets two empty
    // strings in the first turn.
    for (;;) {
        // Done when every haystack holds it once, at one offset: the haystacks are one set of
        // tables before and after equal-length patches, so the one place is the same place.
        const bool anyEmpty = std::any_of(candidates.cbegin(), candidates.cend(),
                                          [](const QList<qsizetype> &c) { return c.isEmpty(); });
        if (anyEmpty)
            failNoMoreHex(); // no widening can make it occur again; the reserves would run out
        const bool allOnce = std::all_of(candidates.cbegin(), candidates.cend(),
                                         [](const QList<qsizetype> &c) { return c.size() == 1; });
        if (allOnce) {
            const qsizetype place = candidates.constFirst().constFirst();
            const bool samePlace =
                std::all_of(candidates.cbegin(), candidates.cend(),
                            [place](const QList<qsizetype> &c) { return c.constFirst() == place; });
            if (!samePlace)
                failNoMoreHex(); // the place meant is gone from one of them; widening cannot bring it back
            return {hexTextOf(prefix), hexTextOf(suffix)};
        }
        // With no direction given the shorter side grows and a tie goes to the suffix: sizes 0/0
        // add after, 0/1 before, 1/1 after.
        const bool addAfter = forward.has_value() ? *forward : prefix.size() >= suffix.size();
        if (addAfter) {
            if (after.isEmpty()) {
                const HexBlock next = findNextHex(lines, nextFrom);
                if (next.isEmpty())
                    failNoMoreHex();
                after = bytesOfHexText(next.hex);
                nextFrom = next.firstLine;
            }
            const char byte = after.front();
            after.remove(0, 1);
            // Taken before the append, so it points at the new byte. For a 2-byte pattern with 1
            // suffix byte the offset is 3, and a candidate at 10 stays only if byte 13 of the
            // table matches.
            const qsizetype offset = pattern.size() + suffix.size();
            suffix.append(byte);
            for (qsizetype i = 0; i < raws.size(); ++i) {
                const QByteArray &raw = raws.at(i);
                candidates[i].removeIf(
                    [&](qsizetype c) { return c + offset >= raw.size() || raw.at(c + offset) != byte; });
            }
        } else {
            if (before.isEmpty()) {
                const HexBlock previous = findPreviousHex(lines, previousFrom);
                if (previous.isEmpty())
                    failNoMoreHex();
                before = bytesOfHexText(previous.hex);
                previousFrom = previous.firstLine;
            }
            const char byte = before.back();
            before.chop(1);
            prefix.prepend(byte);
            // Taken after the prepend, unlike the suffix case: the first prefix byte has offset 1,
            // so a candidate at 10 is checked against byte 9.
            const qsizetype offset = prefix.size();
            for (qsizetype i = 0; i < raws.size(); ++i) {
                const QByteArray &raw = raws.at(i);
                candidates[i].removeIf(
                    [&](qsizetype c) { return c - offset < 0 || raw.at(c - offset) != byte; });
            }
        }
    }
}

UniquePad getShortestUniquePad(const QStringList &lines, const QByteArray &raw, const QString &hex, int line)
{
    return getShortestUniquePad(lines, QList<QByteArray>{raw}, hex, line);
}

UniquePad getShortestUniquePad(const QStringList &lines, const QList<QByteArray> &raws, const QString &hex,
                               int line)
{
    const std::optional<bool> directions[] = {false, true, std::nullopt};
    std::optional<UniquePad> best;
    for (const std::optional<bool> &direction : directions) {
        try {
            UniquePad pad = getUniquePad(lines, raws, hex, direction, line);
            if (!best || pad.prefix.size() + pad.suffix.size() < best->prefix.size() + best->suffix.size())
                best = std::move(pad);
        } catch (const AcpiError &) {
            // one direction failing only drops that attempt
        }
    }
    // The reason of each failed attempt was dropped above, so a line without hex or a malformed
    // pattern also ends in this message.
    if (!best)
        throw AcpiError(u"未找到唯一的填充标识!"_s);
    return *best;
}

} // namespace AmlHex
