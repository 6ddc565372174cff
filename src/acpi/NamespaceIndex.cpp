/*
 * Reads declarations out of disassembled ACPI listing text. One part finds the keyword and object
 * name of a declaration by scanning backwards from an opening parenthesis; the builder uses the
 * same matcher for its paths. The index functions feed a listing line by line through a fresh
 * builder and take one result from it. The rest guesses the type of a Name from its text, tidies
 * identifier names and checks for a listing on disk.
 */
#include "acpi/NamespaceIndex.h"

#include "acpi/AmlHex.h"
#include "acpi/NamespaceIndexBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace NamespaceIndex {

QString objectLinePatternText()
{
    return uR"(.*(Processor|Scope|Device|Method|Name) \(([^,\)]+).*)"_s;
}

qsizetype keywordEndingAt(QStringView text, qsizetype end)
{
    static const QStringView keywords[] = {u"Processor", u"Scope", u"Device", u"Method", u"Name"};
    if (end < 1)
        return 0;
    // Every keyword ends in "r", "e" or "d": most texts are told apart by that one character.
    const char16_t last = text[end - 1].unicode();
    if (last != u'r' && last != u'e' && last != u'd')
        return 0;
    // The character before the keyword is not tested, so "MyName" also yields 4, just as the
    // unanchored pattern would match it.
    for (const QStringView keyword : keywords) {
        const qsizetype size = keyword.size();
        if (size <= end && std::equal(keyword.begin(), keyword.end(), text.begin() + (end - size)))
            return size;
    }
    return 0;
}

std::optional<ObjectLine> matchObjectLine(QStringView text, qsizetype lastOpen)
{
    const qsizetype n = text.size();
    // The bounds keep text[open - 1] and text[open + 1] inside the text; a lastOpen of -1 skips
    // the loop. In "Name (_HID, x)" open is 5, the keyword has size 4 and the name runs from 6 up
    // to the comma at 10.
    for (qsizetype open = std::min(lastOpen, n - 2); open >= 1; --open) {
        if (text[open] != u'(' || text[open - 1] != u' ' || text[open + 1] == u',' || text[open + 1] == u')')
            continue;
        const qsizetype keyword = keywordEndingAt(text, open - 1);
        if (keyword == 0)
            continue;
        qsizetype end = open + 1;
        while (end < n && text[end] != u',' && text[end] != u')')
            ++end;
        // Both views point into the caller's text and must not outlive it.
        return ObjectLine{text.sliced(open - 1 - keyword, keyword), text.sliced(open + 1, end - open - 1)};
    }
    return std::nullopt;
}

std::optional<ObjectLine> matchObjectLine(QStringView text)
{
    return matchObjectLine(text, text.size() - 1);
}

QList<NamespaceEntry> getPaths(const QStringList &lines)
{
    NamespaceIndexBuilder builder(false, true);
    // Hex lines go in too, because the builder numbers lines by counting calls.
    for (const QString &line : lines)
        builder.addLine(line);
    return builder.takePaths();
}

QList<ScopeLineEntry> getScopes(const QStringList &lines)
{
    NamespaceIndexBuilder builder(true, false);
    for (const QString &line : lines)
        builder.addLine(line);
    return builder.takeScopes();
}

QString detectNameType(const QString &nameLine)
{
    static const QRegularExpression constants(uR"(\b(ZERO|ONE|ONES)\b)"_s);
    static const QRegularExpression numbers(uR"(0X[0-9A-F]+|\b\d+\b)"_s);
    const QString upper = nameLine.toUpper();
    const qsizetype comma = upper.indexOf(u',');
    if (comma < 0)
        return u"UnknownObj"_s;
    // Looking only after the comma keeps the object's own name out of the tests.
    const QStringView value = QStringView(upper).sliced(comma + 1);
    // Must come before the number test: "Package (0x02)" holds a number and would otherwise count
    // as IntObj.
    if (value.contains(u"PACKAGE"))
        return u"PkgObj"_s;
    if (value.contains(u"BUFFER"))
        return u"BuffObj"_s;
    if (value.contains(u"EISAID"))
        return u"IntObj"_s;
    if (constants.match(value).hasMatch() || numbers.match(value).hasMatch())
        return u"IntObj"_s;
    return u"UnknownObj"_s;
}

QString nameDeclaration(const QStringList &lines, int lineIndex)
{
    if (lineIndex < 0 || lineIndex >= lines.size())
        return {};
    const QString &line = lines.at(lineIndex);
    QStringView code = line;
    // Without this cut, a trailing comment would hide the comma that marks a split declaration.
    const qsizetype comment = code.indexOf(u"//");
    if (comment >= 0)
        code = code.first(comment);
    code = code.trimmed();
    if (!code.endsWith(u','))
        return line;
    // Split declaration: the value keyword stands on the next line that is neither hex nor blank.
    for (qsizetype j = lineIndex + 1; j < lines.size(); ++j) {
        const QString &next = lines.at(j);
        if (AmlHex::isHex(next) || next.trimmed().isEmpty())
            continue;
        return code.toString() + u' ' + next.trimmed();
    }
    return line;
}

QString detectNameType(const QStringList &lines, int lineIndex)
{
    return detectNameType(nameDeclaration(lines, lineIndex));
}

QStringList extractIdTypes(const QStringList &idNames)
{
    QStringList result;
    for (QString name : idNames) {
        name.remove(u'(').remove(u')').remove(u',');
        name = name.trimmed();
        if (!name.isEmpty())
            result.append(name.toUpper());
    }
    return result;
}

bool exists(const QString &folder, const QString &name)
{
    const QFileInfo place(folder);
    // For a path that is no directory, "out/DSDT.dsl" say, path() gives "out".
    const QString directory = place.isDir() ? folder : place.path();
    const QFileInfo file(QDir(directory).filePath(name));
    return file.isFile() && file.size() > 0;
}

} // namespace NamespaceIndex
