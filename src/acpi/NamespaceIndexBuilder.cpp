#include "acpi/NamespaceIndexBuilder.h"

#include "acpi/AmlHex.h"
#include "acpi/NamespaceIndex.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The declaring keywords, shared by every entry that names them.
const QString &kindText(QStringView keyword)
{
    static const QString processor = u"Processor"_s;
    static const QString device = u"Device"_s;
    static const QString method = u"Method"_s;
    static const QString name = u"Name"_s;
    static const QString scope = u"Scope"_s;
    switch (keyword.front().unicode()) {
    case u'P':
        return processor;
    case u'D':
        return device;
    case u'M':
        return method;
    case u'N':
        return name;
    default:
        return scope;
    }
}

bool isRootMarker(QStringView name)
{
    return name == u"_SB" || name == u"_SB_" || name == u"_PR" || name == u"_PR_" || name.startsWith(u'\\') ||
           name.startsWith(u"_SB.") || name.startsWith(u"_SB_.") || name.startsWith(u"_PR.") ||
           name.startsWith(u"_PR_.");
}

// A "Processor", "Scope", "Device", "Method" or "Name" (with a blank after it) ends right before
// the "(" at `open`.
bool declaresAt(QStringView text, qsizetype open)
{
    return open >= 2 && text[open - 1] == u' ' && NamespaceIndex::keywordEndingAt(text, open - 1) > 0;
}

// The line starts, after its indentation, with the keyword of a conditional block: If, ElseIf,
// Else or While, or Switch, Case and Default, which iasl writes for a While holding If tests.
// Objects in such a block exist only where its condition holds.
bool opensConditional(QStringView line)
{
    static const QStringView keywords[] = {u"If",     u"ElseIf", u"Else",   u"While",
                                           u"Switch", u"Case",   u"Default"};
    qsizetype start = 0;
    while (start < line.size() && (line[start] == u' ' || line[start] == u'\t'))
        ++start;
    if (start == line.size() || !QStringView(u"IEWSCD").contains(line[start]))
        return false;
    const QStringView rest = line.sliced(start);
    for (const QStringView keyword : keywords) {
        if (!rest.startsWith(keyword))
            continue;
        if (rest.size() == keyword.size())
            return true;
        const QChar next = rest[keyword.size()];
        if (next == u' ' || next == u'\t' || next == u'(' || next == u'{' || next == u'/')
            return true;
    }
    return false;
}

} // namespace

NamespaceIndexBuilder::NamespaceIndexBuilder(bool wantScopes, bool wantPaths)
    : _wantScopes(wantScopes), _wantPaths(wantPaths)
{
}

bool NamespaceIndexBuilder::addLine(QStringView line)
{
    const int index = _nextLine++;
    if (AmlHex::isHex(line)) {
        _lastHexLine = index;
        return false;
    }

    // One look at every character: a declaring keyword anywhere (comments are not cut for the
    // declaring lines), where a line comment starts, the first two colons, and whether a string
    // literal or a block comment may need masking.
    const qsizetype n = line.size();
    const QChar *chars = line.constData();
    bool declares = false;
    LineShape shape;
    for (qsizetype i = 0; i < n; ++i) {
        switch (chars[i].unicode()) {
        case u'(':
            declares = declares || declaresAt(line, i);
            break;
        case u'/':
            if (i + 1 < n) {
                const char16_t next = chars[i + 1].unicode();
                if (next == u'/' && shape.lineComment < 0)
                    shape.lineComment = i;
                else if (next == u'*')
                    shape.mayMask = true;
            }
            break;
        case u':':
            if (shape.firstColon < 0)
                shape.firstColon = i;
            else if (shape.secondColon < 0)
                shape.secondColon = i;
            break;
        case u'"':
            shape.mayMask = true;
            break;
        default:
            break;
        }
    }
    if (_wantScopes && declares)
        _scopes.append({line.toString(), index});
    if (_wantPaths)
        _addPaths(line, shape);
    return true;
}

bool NamespaceIndexBuilder::_scanMask(QStringView line, bool mayMask)
{
    if (!_inBlockComment && !mayMask) {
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

void NamespaceIndexBuilder::_addPaths(QStringView line, const LineShape &shape)
{
    const int index = _nextLine - 1;
    const bool startsInComment = _inBlockComment;
    // Braces and keywords inside a string literal or a comment are text, not structure.
    const bool hasMask = _scanMask(line, shape.mayMask);

    // The text before "//"; with a ":" in it, the text between its first and second ":".
    qsizetype begin = 0;
    qsizetype end = shape.lineComment < 0 ? line.size() : shape.lineComment;
    if (shape.firstColon >= 0 && shape.firstColon < end) {
        begin = shape.firstColon + 1;
        if (shape.secondColon >= 0 && shape.secondColon < end)
            end = shape.secondColon;
    }
    QStringView text = line.sliced(begin, end - begin);
    if (hasMask) {
        _maskedText.resize(text.size());
        QChar *out = _maskedText.data();
        for (qsizetype k = 0; k < text.size(); ++k)
            out[k] = _masked[size_t(begin + k)] ? u' ' : text[k];
        text = _maskedText;
    }

    const int depthBefore = _depth;
    qsizetype lastOpen = -1;
    for (qsizetype k = 0; k < text.size(); ++k) {
        switch (text[k].unicode()) {
        case u'{':
            ++_depth;
            break;
        case u'}':
            --_depth;
            break;
        case u'(':
            lastOpen = k;
            break;
        default:
            break;
        }
    }
    while (!_stack.isEmpty() && _stack.constLast().depth >= _depth)
        _stack.removeLast();
    while (!_conditionalDepths.isEmpty() && _conditionalDepths.constLast() > _depth)
        _conditionalDepths.removeLast();
    const bool conditionLine = !startsInComment && opensConditional(line);
    _conditionPending = _conditionPending || conditionLine;
    if (_conditionPending && _depth > depthBefore) {
        _conditionalDepths.append(depthBefore + 1);
        _conditionPending = false;
    }

    const std::optional<NamespaceIndex::ObjectLine> match = NamespaceIndex::matchObjectLine(text, lastOpen);
    if (!match)
        return;
    // A keyword that was followed by a declaration instead of its block opened none.
    if (!conditionLine)
        _conditionPending = false;
    const QString name = match->name.toString();
    _stack.append({name, _depth, isRootMarker(name)});
    const QString &kind = kindText(match->keyword);
    if (match->keyword.front() == u'S')
        return;

    // From the innermost root marker (or the bottom) up to the new object.
    qsizetype from = _stack.size() - 1;
    while (from > 0 && !_stack.at(from).rootMarker)
        --from;
    _collected.clear();
    bool carets = false;
    for (qsizetype k = from; k < _stack.size(); ++k) {
        _collected.append(_stack.at(k).name);
        carets = carets || _stack.at(k).name.contains(u'^');
    }
    if (_collected.constFirst() == u"\\")
        _collected.removeFirst();
    if (carets) {
        // Each "^" removes one element (one declared name as written) from the names so far.
        QStringList rebuilt;
        for (const QString &segment : std::as_const(_collected)) {
            const qsizetype up = segment.count(u'^');
            rebuilt.resize(std::max<qsizetype>(0, rebuilt.size() - up));
            rebuilt.append(QString(segment).remove(u'^'));
        }
        _collected = rebuilt;
    }
    if (_collected.isEmpty())
        return;
    QString path = _collected.join(u'.');
    if (!path.startsWith(u'\\'))
        path.prepend(u'\\');
    _paths.append({path, index, kind, !_conditionalDepths.isEmpty()});
}

QList<ScopeLineEntry> NamespaceIndexBuilder::takeScopes()
{
    return std::move(_scopes);
}

QList<NamespaceEntry> NamespaceIndexBuilder::takePaths()
{
    std::stable_sort(_paths.begin(), _paths.end(),
                     [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.path < b.path; });
    return std::move(_paths);
}
