/*
 * Reads numbers and names out of listing lines and typed paths, and rewrites paths into one
 * spelling so that they can be compared as text. The path parsers strip prefixes and brackets
 * first; numbers then go to readHex, which accepts bare hex digits only. One bad part fails the
 * whole path instead of giving a partial result. devicePathRequests relies on sanitizeDevicePath
 * to recognise the same path typed in different forms. Apart from constant regular expressions,
 * the functions share no state.
 */
#include "acpi/PciPathText.h"

#include "core/Util.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Only a lower-case "0x" is found, so callers that accept "0X" lower-case the text first. A second
// "0x" stays and makes readHex refuse the text.
QString withoutFirst0x(QString text)
{
    const qsizetype at = text.indexOf(u"0x"_s);
    if (at >= 0)
        text.remove(at, 2);
    return text;
}

QString upperHex(qint64 value)
{
    return QString::number(value, 16).toUpper();
}

} // namespace

namespace PciPathText {

std::optional<qint64> readHex(const QString &text)
{
    // toLongLong with base 16 would also take a sign or a "0x" prefix; the pattern rules both out.
    static const QRegularExpression digits(u"\\A[0-9A-Fa-f]+\\z"_s);
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 16);
    // Digits alone can still overflow: 8000000000000000 does not fit a signed 64-bit number and
    // gives none.
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<qint64> valueFromLine(const QString &line, const QString &splitBy, QString *failure)
{
    // indexOf finds an empty text at position 0, so an empty splitBy is turned into "not found"
    // explicitly.
    const qsizetype at = splitBy.isEmpty() ? -1 : line.indexOf(splitBy);
    if (at < 0) {
        if (failure)
            *failure = u"no \""_s + splitBy + u"\" in line: "_s + line;
        return std::nullopt;
    }
    QString written = line.mid(at + splitBy.size());
    const qsizetype close = written.indexOf(u')');
    if (close >= 0)
        written.truncate(close);
    // Works on a copy so that the failure message shows the text as written. Zero becomes 0x0 and
    // then 0; Ones becomes 0x1s and then 1s, which readHex refuses.
    QString value = written;
    value.replace(u"Zero"_s, u"0x0"_s).replace(u"One"_s, u"0x1"_s);
    const std::optional<qint64> number = readHex(withoutFirst0x(value));
    if (!number && failure)
        *failure = u"not a hexadecimal value: "_s + written.trimmed();
    return number;
}

QString hexy(qint64 value)
{
    return Util::hexy(value);
}

std::optional<QStringList> sanitizeAcpiPath(const QString &path)
{
    static const QRegularExpression trailingUnderscores(u"_+\\z"_s);
    static const QRegularExpression nameCharacters(u"\\A[A-Z0-9_]*\\z"_s);
    QString text = path;
    text.remove(u"ACPI("_s).remove(u')').replace(u'#', u'.').remove(u'\\');
    QStringList segments = text.split(u'.');
    for (QString &segment : segments) {
        // Underscores go before the length check, so _SB_ and _SB give the same segment. A segment
        // that ends up empty is accepted.
        segment.remove(trailingUnderscores);
        segment = segment.toUpper();
        if (segment.size() > 4 || !nameCharacters.match(segment).hasMatch())
            return std::nullopt;
    }
    return segments;
}

// Only acpiPath is normalised here; segments must already be in the form sanitizeAcpiPath returns.
// A path that cannot be normalised matches nothing.
bool compareAcpiPaths(const QString &acpiPath, const QStringList &segments)
{
    const std::optional<QStringList> sanitized = sanitizeAcpiPath(acpiPath);
    return sanitized && *sanitized == segments;
}

std::optional<QString> sanitizeDevicePath(const QString &path)
{
    static const QRegularExpression separators(u"[#/\\\\]"_s);
    // Lower-casing first lets the prefixes and "0x" be matched in any case; upperHex restores
    // upper-case digits in the result.
    QString text = path.trimmed().toLower();
    if (!text.startsWith(u"pciroot("_s))
        return std::nullopt;
    text.remove(u"pciroot("_s).remove(u"pci("_s).remove(u')');
    // Empty parts are kept on purpose of the check below: a trailing or doubled separator gives an
    // empty part, which readHex refuses.
    const QStringList parts = text.split(separators);

    const QString &root = parts.constFirst();
    if (root.contains(u','))
        return std::nullopt;
    const std::optional<qint64> rootNumber = readHex(withoutFirst0x(root));
    if (!rootNumber)
        return std::nullopt;
    QStringList result{u"PciRoot(0x"_s + upperHex(*rootNumber) + u")"_s};

    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        std::optional<qint64> device;
        std::optional<qint64> function;
        if (part.contains(u',')) {
            const QStringList numbers = part.split(u',');
            device = readHex(withoutFirst0x(numbers.at(0)));
            function = readHex(withoutFirst0x(numbers.at(1)));
        } else {
            // The Windows location form: 1C04 is device 0x1C, function 4.
            const std::optional<qint64> value = readHex(withoutFirst0x(part));
            if (value) {
                // For 1C04 the shift by 8 gives 0x1C and the low byte gives 0x04, written as
                // Pci(0x1C,0x4).
                device = (*value >> 8) & 0xFF;
                function = *value & 0xFF;
            }
        }
        if (!device || !function)
            return std::nullopt;
        result.append(u"Pci(0x"_s + upperHex(*device) + u",0x"_s + upperHex(*function) + u")"_s);
    }
    return result.join(u'/');
}

DevicePathRequests devicePathRequests(const QStringList &lines)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    // A device name must start with a letter: "1ABC" would make a table iasl refuses.
    static const QRegularExpression shortName(u"\\A[A-Z][A-Z0-9]{0,3}\\z"_s);
    DevicePathRequests requests;
    for (const QString &line : lines) {
        const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2)
            continue;
        std::optional<QString> name;
        if (words.size() == 2) {
            QString given = words.at(1);
            // The underscores are removed before the pattern test, so a name made of underscores
            // alone becomes empty and the line is skipped.
            given = given.remove(u'_').toUpper();
            if (!shortName.match(given).hasMatch())
                continue;
            name = given.leftJustified(4, u'0');
        }
        const std::optional<QString> key = sanitizeDevicePath(words.at(0));
        if (!key || key->isEmpty())
            continue;
        const auto existing = std::find_if(requests.begin(), requests.end(),
                                           [&key](const auto &request) { return request.first == *key; });
        // The request keeps its first position, but the name is replaced even by none: a later
        // line without a name clears an earlier one.
        if (existing != requests.end())
            existing->second = name;
        else
            requests.append({*key, name});
    }
    return requests;
}

QList<qint64> bridgeAddresses(const QString &path)
{
    static const QRegularExpression separators(u"#|/"_s);
    QString text = path.toLower();
    text.remove(u"pciroot("_s).remove(u"pci("_s).remove(u')');
    QList<qint64> addresses;
    for (const QString &part : text.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype comma = part.indexOf(u',');
        // An unreadable level empties the whole result, so an empty list can mean either a bad
        // path or a path without levels.
        if (comma < 0)
            return {};
        const std::optional<qint64> device = readHex(withoutFirst0x(part.left(comma)));
        const std::optional<qint64> function = readHex(withoutFirst0x(part.mid(comma + 1)));
        // The two halves of the _ADR the level becomes: a larger number is no PCI address and
        // would run past the 64 bits of the product.
        if (!device || !function || *device > 0xFFFF || *function > 0xFFFF)
            return {};
        // Device 0x1C with function 4 gives 0x1C0000 + 4 = 0x1C0004.
        addresses.append(*device * 0x10000 + *function);
    }
    return addresses;
}

bool isAcpiName(const QString &name)
{
    static const QRegularExpression acpiName(u"\\A[A-Za-z_][A-Za-z0-9_]{0,3}\\z"_s);
    return acpiName.match(name).hasMatch();
}

QString numberedName(const QString &baseName, qint64 count)
{
    // The digits replace the end of the base name. Once they are as long as the base they stand
    // alone: BRG0 with 0x1000 gives 1000.
    const QString number = upperHex(count);
    if (number.size() >= baseName.size())
        return number;
    return baseName.left(baseName.size() - number.size()) + number;
}

} // namespace PciPathText
