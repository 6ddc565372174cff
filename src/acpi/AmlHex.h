#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

// One run of consecutive AML hex lines: its bytes as upper-case hex text and its line range.
struct HexBlock {
    QString hex;
    int firstLine = -1;
    int lastLine = -1;

    [[nodiscard]] bool isEmpty() const { return firstLine < 0; }
    bool operator==(const HexBlock &) const = default;
};

// Bytes to put around a pattern (before and after it) so that it occurs once in a table.
struct UniquePad {
    QString prefix;
    QString suffix;

    bool operator==(const UniquePad &) const = default;
};

// The AML hex lines of a listing: runs of them, and unique byte patterns in the table's bytes.
// Line numbers are 0-based indexes into the listing lines; walking never leaves the list.
namespace AmlHex {

// The pattern of an AML hex line, tested on the trimmed line.
QString hexLinePatternText();

// Same result as the hex-line pattern on the trimmed text, without a regular-expression run:
// listings have hundreds of thousands of lines and every pass tests each one.
bool isHex(QStringView line);

// The bytes of one hex line as hex text: between its first and second colon, cut before "//",
// blanks removed.
QString lineBytes(QStringView line);

// (hex text, last line) of the hex lines from `line` on; ("", -1) when `line` is not a hex line.
std::pair<QString, int> getHexStartingAt(const QStringList &lines, int line);
// (hex text, first line) of the hex lines ending at `line`; ("", -1) when `line` is not a hex line.
std::pair<QString, int> getHexEndingAt(const QStringList &lines, int line);
// The first run that begins after the first non-hex line at or after `line`.
HexBlock findNextHex(const QStringList &lines, int line);
// The nearest run that ends before the first non-hex line at or before `line`.
HexBlock findPreviousHex(const QStringList &lines, int line);

// Widens `hex`, found from the run at `line` on, with neighbouring bytes of the listing until it
// occurs once in `raw`: forward true adds after it, false before it, none alternates (after first).
// Throws AcpiError with the reason when that is not possible.
UniquePad getUniquePad(const QStringList &lines, const QByteArray &raw, const QString &hex,
                       std::optional<bool> forward, int line);
// The same against several haystacks at once, all of one length: the pattern must occur once in
// each, at the same offset. Used for the tables as they are and as earlier patches leave them, so
// that the bytes found are neither changed by those patches nor matched twice after them.
UniquePad getUniquePad(const QStringList &lines, const QList<QByteArray> &raws, const QString &hex,
                       std::optional<bool> forward, int line);
// The shortest of the backward, forward and balanced pads (earlier wins on equal length).
// Throws AcpiError "未找到唯一的填充标识!" when none exists.
UniquePad getShortestUniquePad(const QStringList &lines, const QByteArray &raw, const QString &hex, int line);
UniquePad getShortestUniquePad(const QStringList &lines, const QList<QByteArray> &raws, const QString &hex,
                               int line);

} // namespace AmlHex
