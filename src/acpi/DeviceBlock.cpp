/*
 * Finds out what belongs to a device block by counting braces over listing lines, without a full
 * parser. The inventory walks down the block at the device's own level and jumps over nested
 * declarations with the help of matchingBraceLine, while fieldUnitLines splits field texts of the
 * kind it gathers. The zone test goes the other way, upwards from a line to the blocks around it.
 * No state is shared; the functions work only on the lines passed in.
 */
#include "acpi/DeviceBlock.h"

#include "acpi/AmlHex.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The first line at or after `from` that opens a block, or -1.
int firstOpeningLine(const QStringList &lines, int from)
{
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(u'{'))
            return i;
    }
    return -1;
}

// The declaration from `line` to its closing brace, each line followed by "\n", trimmed; and the
// line to go on after. Without a brace the declaring line alone.
std::pair<QString, int> declarationText(const QStringList &lines, int line)
{
    // The brace may stand on a later line than the declaration, so the search starts at the
    // declaration and runs on.
    const int opening = firstOpeningLine(lines, line);
    if (opening < 0)
        return {lines.at(line).trimmed(), line + 1};
    const int closing = DeviceBlock::matchingBraceLine(lines, opening);
    QString text;
    for (int i = line; i <= closing; ++i)
        text += lines.at(i) + u'\n';
    return {text.trimmed(), closing + 1};
}

} // namespace

namespace DeviceBlock {

int matchingBraceLine(const QStringList &lines, int from)
{
    int open = 0;
    for (int i = from; i < lines.size(); ++i) {
        for (const QChar character : lines.at(i)) {
            if (character == u'{') {
                ++open;
            } else if (character == u'}') {
                if (open <= 1)
                    return i;
                --open;
            }
        }
    }
    return int(lines.size()) - 1;
}

DeviceInventory inventory(const QStringList &block, const QString &device)
{
    static const QRegularExpression childDevice(uR"(^\s*Device\s*\(\s*([A-Za-z0-9_]+)\s*\))"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    DeviceInventory result;
    result.device = device;
    if (block.isEmpty())
        return result;
    // Tells a device that declares nothing from one whose block was not found; only an empty block
    // leaves it false.
    result.valid = true;

    const int opening = firstOpeningLine(block, 0);
    // Reading starts after the line with the device's own "{", which is why depth begins at 1 and
    // not 0.
    int i = opening < 0 ? 0 : opening + 1;
    int depth = 1;
    while (i < block.size()) {
        const QString &line = block.at(i);
        const QString text = line.trimmed();
        if (depth == 1) {
            if (childDevice.match(line).hasMatch()) {
                result.devices.append(text);
                const int childOpening = firstOpeningLine(block, i);
                // Jumps behind the child's closing brace. Otherwise the child's names and methods
                // would be read as further lines of this device.
                i = childOpening < 0 ? i + 1 : matchingBraceLine(block, childOpening) + 1;
                continue;
            }
            if (text.startsWith(u"Name ("_s)) {
                result.names.append(text);
                ++i;
                continue;
            }
            if (text.startsWith(u"OperationRegion"_s)) {
                result.operationRegions.append(text);
                ++i;
                continue;
            }
            if (text.startsWith(u"Method ("_s) || text.startsWith(u"method ("_s)) {
                // Continuing at `next` keeps the method's braces out of depth: the text has
                // already been read to its closing brace.
                const auto [method, next] = declarationText(block, i);
                result.methods.append(method);
                i = next;
                continue;
            }
            if (text.startsWith(u"Field ("_s) || text.startsWith(u"field ("_s)) {
                const auto [field, next] = declarationText(block, i);
                result.fields.append(field);
                i = next;
                continue;
            }
        }
        // An If block raises depth to 2, so declarations in it are not listed until its "}" brings
        // depth back to 1. The device's own "}" gives 0 and ends the walk.
        depth += int(text.count(u'{')) - int(text.count(u'}'));
        if (depth < 1)
            break;
        ++i;
    }
    return result;
}

QStringList fieldUnitLines(const QStringList &fields)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n]+"_s);
    QStringList lines;
    for (const QString &field : fields) {
        const qsizetype first = field.indexOf(u'{');
        const qsizetype last = field.lastIndexOf(u'}');
        if (first < 0 || last < 0 || first >= last)
            break;
        // Splits at line breaks, not at commas: "A, 8," and "B, 8" on two lines give two entries,
        // with the comma kept.
        for (const QString &piece : field.mid(first + 1, last - first - 1).split(lineBreaks)) {
            const QString unit = piece.trimmed();
            if (!unit.isEmpty())
                lines.append(unit);
        }
    }
    return lines;
}

bool inPowerResourceOrThermalZone(const QStringList &lines, int line)
{
    static const QStringList namedBlocks{u"Device"_s, u"Scope"_s, u"Method"_s, u"Processor"_s,
                                         u"DefinitionBlock"_s};
    static const QStringList unnamedBlocks{u"PowerResource"_s, u"ThermalZone"_s};
    // Hex lines count as empty and comments are cut, so braces in them cannot disturb the upward
    // count.
    const auto code = [&lines](int i) {
        const QString &text = lines.at(i);
        const qsizetype comment = text.indexOf(u"//"_s);
        return AmlHex::isHex(text) ? QString() : (comment < 0 ? text : text.left(comment));
    };
    int depth = 0;
    // Begins on the line above the declaration; the minimum keeps a line number past the end
    // within the listing.
    for (int i = std::min(line, int(lines.size())) - 1; i >= 0; --i) {
        const QString text = code(i);
        // Going upwards, "}" enters a finished sibling block and "{" leaves it again. A "{"
        // without a counterpart takes depth below 0 and so opens a block around `line`.
        depth += int(text.count(u'}')) - int(text.count(u'{'));
        if (depth >= 0)
            continue;
        // Line i opens the block around `line`: its declaration stands before the "{" on that
        // line or on the nearest line above that holds any text.
        QString declaration = text.left(text.indexOf(u'{')).trimmed();
        int declaring = i;
        while (declaration.isEmpty() && declaring > 0) {
            --declaring;
            declaration = code(declaring).trimmed();
        }
        const auto startsWithAny = [&declaration](const QStringList &keywords) {
            return std::any_of(keywords.cbegin(), keywords.cend(), [&declaration](const QString &keyword) {
                return declaration.startsWith(keyword);
            });
        };
        // The innermost block with a known keyword decides. An object in a PowerResource gives
        // true, but one inside a Method of that PowerResource meets the Method first and gives
        // false.
        if (startsWithAny(unnamedBlocks))
            return true;
        if (startsWithAny(namedBlocks))
            return false;
        // An If, Else or While block: go on with the block around it.
        depth = 0;
        // Continues above the declaration found. Depth was reset because the block just left no
        // longer counts.
        i = declaring;
    }
    return false;
}

} // namespace DeviceBlock
