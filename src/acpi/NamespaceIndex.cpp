#include "acpi/NamespaceIndex.h"

#include "acpi/AmlHex.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression &objectLinePattern()
{
    static const QRegularExpression pattern(NamespaceIndex::objectLinePatternText());
    return pattern;
}

// One opened name: as the declaration wrote it, and the brace depth after its line.
struct Frame {
    QString name;
    int depth = 0;
    bool rootMarker = false;
};

bool isRootMarker(QStringView name)
{
    return name == u"_SB" || name == u"_SB_" || name == u"_PR" || name == u"_PR_" || name.startsWith(u'\\') ||
           name.startsWith(u"_SB.") || name.startsWith(u"_SB_.") || name.startsWith(u"_PR.") ||
           name.startsWith(u"_PR_.");
}

// A keyword the object pattern can match ends right before this " (" (a cheap necessary test,
// so the pattern runs on declaring lines only).
bool mayDeclare(QStringView text)
{
    static const QStringView keywords[] = {u"Processor", u"Scope", u"Device", u"Method", u"Name"};
    for (qsizetype at = text.indexOf(u" ("); at >= 0; at = text.indexOf(u" (", at + 1)) {
        const QStringView before = text.first(at);
        for (const QStringView keyword : keywords) {
            if (before.endsWith(keyword))
                return true;
        }
    }
    return false;
}

// Which characters of a listing line are code, as opposed to the inside of a string literal or of
// a comment: braces and keywords there are text, not structure. A block comment may continue on
// the next lines; `inBlockComment` carries that over.
class CodeMask {
public:
    // Marks the line; false when every character is code (nothing to mask).
    bool scan(QStringView line)
    {
        if (!_inBlockComment && !line.contains(u'"') && !line.contains(u"/*")) {
            _masked.clear();
            return false;
        }
        _masked.assign(size_t(line.size()), false);
        bool inString = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            if (_inBlockComment) {
                _masked[size_t(i)] = true;
                if (c == u'*' && i + 1 < line.size() && line[i + 1] == u'/') {
                    _masked[size_t(i + 1)] = true;
                    ++i;
                    _inBlockComment = false;
                }
            } else if (inString) {
                if (c == u'"') {
                    inString = false;
                } else {
                    _masked[size_t(i)] = true;
                    if (c == u'\\' && i + 1 < line.size()) {
                        _masked[size_t(i + 1)] = true;
                        ++i;
                    }
                }
            } else if (c == u'"') {
                inString = true;
            } else if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'*') {
                _masked[size_t(i)] = _masked[size_t(i + 1)] = true;
                ++i;
                _inBlockComment = true;
            } else if (c == u'/' && i + 1 < line.size() && line[i + 1] == u'/') {
                break; // a line comment: the rest is cut away anyway
            }
        }
        return true;
    }

    [[nodiscard]] bool isMasked(qsizetype i) const { return !_masked.empty() && _masked[size_t(i)]; }

private:
    std::vector<bool> _masked;
    bool _inBlockComment = false;
};

} // namespace

namespace NamespaceIndex {

QString objectLinePatternText()
{
    return uR"(.*(Processor|Scope|Device|Method|Name) \(([^,\)]+).*)"_s;
}

QList<NamespaceEntry> getPaths(const QStringList &lines)
{
    QList<NamespaceEntry> entries;
    QList<Frame> stack;
    CodeMask mask;
    int depth = 0;
    QStringList collected;
    QString maskedText;

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        if (AmlHex::isHex(line))
            continue;
        const bool hasMask = mask.scan(line);

        // The text before "//"; with a ":" in it, the text between its first and second ":".
        qsizetype begin = 0;
        qsizetype end = line.indexOf(u"//");
        if (end < 0)
            end = line.size();
        const qsizetype colon = line.first(end).indexOf(u':');
        if (colon >= 0) {
            begin = colon + 1;
            const qsizetype second = line.first(end).indexOf(u':', begin);
            if (second >= 0)
                end = second;
        }
        QStringView text = line.sliced(begin, end - begin);
        if (hasMask) {
            maskedText = text.toString();
            for (qsizetype k = 0; k < maskedText.size(); ++k) {
                if (mask.isMasked(begin + k))
                    maskedText[k] = u' ';
            }
            text = maskedText;
        }

        for (const QChar c : text) {
            if (c == u'{')
                ++depth;
            else if (c == u'}')
                --depth;
        }
        while (!stack.isEmpty() && stack.constLast().depth >= depth)
            stack.removeLast();

        if (!mayDeclare(text))
            continue;
        const QRegularExpressionMatch match = objectLinePattern().match(text);
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(2);
        stack.append({name, depth, isRootMarker(name)});
        const QStringView keyword = match.capturedView(1);
        if (keyword == u"Scope")
            continue;

        // From the innermost root marker (or the bottom) up to the new object.
        qsizetype from = stack.size() - 1;
        while (from > 0 && !stack.at(from).rootMarker)
            --from;
        collected.clear();
        bool carets = false;
        for (qsizetype k = from; k < stack.size(); ++k) {
            collected.append(stack.at(k).name);
            carets = carets || stack.at(k).name.contains(u'^');
        }
        if (collected.constFirst() == u"\\")
            collected.removeFirst();
        if (carets) {
            // Each "^" removes one element (one declared name as written) from the names so far.
            QStringList rebuilt;
            for (const QString &segment : std::as_const(collected)) {
                const qsizetype up = segment.count(u'^');
                rebuilt.resize(std::max<qsizetype>(0, rebuilt.size() - up));
                rebuilt.append(QString(segment).remove(u'^'));
            }
            collected = rebuilt;
        }
        if (collected.isEmpty())
            continue;
        QString path = collected.join(u'.');
        if (!path.startsWith(u'\\'))
            path.prepend(u'\\');
        entries.append({path, int(i), keyword.toString()});
    }

    std::stable_sort(entries.begin(), entries.end(),
                     [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.path < b.path; });
    return entries;
}

QList<ScopeLineEntry> getScopes(const QStringList &lines)
{
    static const QStringView keywords[] = {u"Processor (", u"Scope (", u"Device (", u"Method (", u"Name ("};
    QList<ScopeLineEntry> scopes;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (!line.contains(u" (") || AmlHex::isHex(line))
            continue;
        if (std::any_of(std::begin(keywords), std::end(keywords),
                        [&](QStringView keyword) { return line.contains(keyword); }))
            scopes.append({line, int(i)});
    }
    return scopes;
}

QString detectNameType(const QString &nameLine)
{
    static const QRegularExpression constants(uR"(\b(ZERO|ONE|ONES)\b)"_s);
    static const QRegularExpression numbers(uR"(0X[0-9A-F]+|\b\d+\b)"_s);
    const QString upper = nameLine.toUpper();
    const qsizetype comma = upper.indexOf(u',');
    if (comma < 0)
        return u"UnknownObj"_s;
    const QStringView value = QStringView(upper).sliced(comma + 1);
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
    const QString directory = place.isDir() ? folder : place.path();
    const QFileInfo file(QDir(directory).filePath(name));
    return file.isFile() && file.size() > 0;
}

} // namespace NamespaceIndex
