#include "acpi/PlistRewriter.h"

#include <QHash>
#include <QtNumeric>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const PlistNotes noNotes;

const PlistNotes &notesOf(const PlistValue &value)
{
    return value.notes() ? *value.notes() : noNotes;
}

// The notes after the last entry: a dictionary's own, an array's on its value.
const QStringList &closingOf(const PlistDict &dict)
{
    return dict.notes() ? dict.notes()->closing : noNotes.closing;
}

const QStringList &closingOf(const PlistValue &value)
{
    return value.isDict() ? closingOf(value.toDict()) : notesOf(value).closing;
}

bool sameContent(const PlistValue &one, const PlistValue &other);

// The same value with the same notes before it and after its key.
bool identical(const PlistValue &one, const PlistValue &other)
{
    const PlistNotes &a = notesOf(one);
    const PlistNotes &b = notesOf(other);
    return a.before == b.before && a.afterKey == b.afterKey && sameContent(one, other);
}

bool sameDict(const PlistDict &one, const PlistDict &other)
{
    if (one.size() != other.size() || one.keys() != other.keys() || closingOf(one) != closingOf(other))
        return false;
    for (qsizetype i = 0; i < one.size(); ++i) {
        if (!identical(one.valueAt(i), other.valueAt(i)))
            return false;
    }
    return true;
}

// What the value's own element holds: its value, its entries in order with their notes, the notes
// inside it after the last one.
bool sameContent(const PlistValue &one, const PlistValue &other)
{
    if (one.type() != other.type())
        return false;
    switch (one.type()) {
    case PlistValue::Type::dict:
        return sameDict(one.toDict(), other.toDict());
    case PlistValue::Type::array: {
        const PlistArray &a = one.toArray();
        const PlistArray &b = other.toArray();
        if (a.size() != b.size() || closingOf(one) != closingOf(other))
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!identical(a.at(i), b.at(i)))
                return false;
        }
        return true;
    }
    case PlistValue::Type::real:
        return one.toReal() == other.toReal() || (qIsNaN(one.toReal()) && qIsNaN(other.toReal()));
    case PlistValue::Type::null:
        return true;
    default:
        return one == other;
    }
}

bool sameAround(const PlistDict &one, const PlistDict &other)
{
    const PlistNotes &a = one.notes() ? *one.notes() : noNotes;
    const PlistNotes &b = other.notes() ? *other.notes() : noNotes;
    return a.prolog == b.prolog && a.before == b.before && a.after == b.after && a.epilog == b.epilog;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The blanks at the end of text[from, to): what stands right before the element at `to`.
QStringView trailingBlanks(const QString &text, qsizetype from, qsizetype to)
{
    qsizetype at = to;
    while (at > from && isBlank(text.at(at - 1)))
        --at;
    return QStringView(text).mid(at, to - at);
}

// The blanks that begin the line `at` lies on.
QString lineIndent(const QString &text, qsizetype at)
{
    const qsizetype start = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
    qsizetype end = start;
    while (end < at && (text.at(end) == u' ' || text.at(end) == u'\t'))
        ++end;
    return text.mid(start, end - start);
}

// Nothing but blanks before `at` on its line.
bool beginsLine(const QString &text, qsizetype at)
{
    const QString indent = lineIndent(text, at);
    const qsizetype start = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
    return start + indent.size() == at;
}

// Where the element of an entry begins: its key in a dictionary.
qsizetype entryBegin(const PlistSpan &span)
{
    return span.keyBegin >= 0 ? span.keyBegin : span.begin;
}

// Calls visit(value, span) for every value whose span was recorded with it.
template <class Visit> void forEachSpan(const PlistValue &value, const PlistSpan &span, Visit &visit)
{
    visit(value, span);
    if (value.isDict()) {
        const PlistDict &dict = value.toDict();
        if (std::size_t(dict.size()) != span.children.size())
            return;
        for (qsizetype i = 0; i < dict.size(); ++i)
            forEachSpan(dict.valueAt(i), span.children.at(std::size_t(i)), visit);
    } else if (value.isArray()) {
        const PlistArray &array = value.toArray();
        if (std::size_t(array.size()) != span.children.size())
            return;
        for (qsizetype i = 0; i < array.size(); ++i)
            forEachSpan(array.at(i), span.children.at(std::size_t(i)), visit);
    }
}

// The text cannot hold the edit where it belongs: the document is then written whole.
struct Unplaceable {
    QString why;
};

// How the children of one container are laid out, for what is written new among them.
struct ChildLayout {
    QString indent;         // the indentation of a child's line
    QString separator;      // what stands before each child: a line break and the indentation
    QString closeSeparator; // what stands before the end tag
    PlistTextStyle style;   // for the lines of what is written new
};

// One text being made: the read text copied wherever the values are the ones read.
class Rewriting {
public:
    Rewriting(const PlistSource &source, const PlistTextStyle &style,
              const PlistParser::ErrorCallback &onError)
        : _text(source.text), _style(style), _onError(onError)
    {
    }

    QString out;

    void copy(qsizetype from, qsizetype to) { out += QStringView(_text).mid(from, to - from); }

    void dict(const PlistDict &read, const PlistSpan &span, const PlistDict &edited)
    {
        if (std::size_t(read.size()) != span.children.size())
            throw Unplaceable{_place() + u" 中的键与读到的文本对不上 (有重复的键或不属于任何键的元素)"_s};
        const ChildLayout layout = _layoutOf(span, true);
        const bool grows = span.selfClosed() && (!edited.isEmpty() || !closingOf(edited).isEmpty());
        _open(span, grows, u"dict"_s);
        qsizetype lastKept = -1;
        for (qsizetype j = 0; j < edited.size(); ++j) {
            const QString &key = edited.keyAt(j);
            const PlistValue &value = edited.valueAt(j);
            _where.append(key);
            const qsizetype i = read.indexOf(key);
            if (i > lastKept) {
                // An entry of the file, in its order: its text stays, but for what changed inside.
                const PlistSpan &entry = span.children.at(std::size_t(i));
                const PlistNotes &was = notesOf(read.valueAt(i));
                const PlistNotes &is = notesOf(value);
                _lead(was.before == is.before, span.leadBegin(std::size_t(i)), entry.keyBegin, is.before,
                      layout.separator);
                copy(entry.keyBegin, entry.keyEnd);
                _lead(was.afterKey == is.afterKey, entry.keyEnd, entry.begin, is.afterKey, layout.separator);
                _value(read.valueAt(i), entry, value, layout);
                lastKept = i;
            } else {
                out += layout.separator +
                       _writer.entryText(&key, value, layout.style, layout.indent, _where, _onError);
            }
            _where.removeLast();
        }
        _close(span, grows, u"dict"_s, closingOf(read), closingOf(edited), !edited.isEmpty(), layout);
    }

private:
    // The text before an element (blanks and notes), the file's own while its notes are the same.
    void _lead(bool same, qsizetype from, qsizetype to, const QStringList &notes, const QString &separator)
    {
        if (same) {
            copy(from, to);
            return;
        }
        const QStringView blanks = trailingBlanks(_text, from, to);
        const QString own = _separatorOf(blanks, nullptr);
        const QString &before = own.isEmpty() ? separator : own;
        for (const QString &note : notes)
            out += before + note;
        out += before;
    }

    // The start tag: the file's own, or an open one where a self-closed element now holds something.
    void _open(const PlistSpan &span, bool grows, const QString &name)
    {
        if (grows)
            out += u'<' + name + u'>';
        else
            copy(span.begin, span.openEnd);
    }

    // The text between the last child and the end tag (the file's own while its notes are the
    // same and it still fits), then the end tag.
    void _close(const PlistSpan &span, bool grows, const QString &name, const QStringList &readNotes,
                const QStringList &notes, bool hasChildren, const ChildLayout &layout)
    {
        const qsizetype from = span.closingBegin();
        const bool spread = QStringView(_text).mid(from, span.closeBegin - from).contains(u'\n');
        if (readNotes == notes && (!span.children.empty() || !hasChildren || spread)) {
            copy(from, span.closeBegin);
        } else {
            for (const QString &note : notes)
                out += layout.separator + note;
            out += layout.closeSeparator;
        }
        if (grows)
            out += u"</"_s + name + u'>';
        else
            copy(span.closeBegin, span.end);
    }

    void _value(const PlistValue &read, const PlistSpan &span, const PlistValue &edited,
                const ChildLayout &layout)
    {
        if (sameContent(read, edited)) {
            copy(span.begin, span.end);
            return;
        }
        if (read.isDict() && edited.isDict()) {
            dict(read.toDict(), span, edited.toDict());
            return;
        }
        if (read.isArray() && edited.isArray()) {
            _array(read, span, edited);
            return;
        }
        // A value changed in place, or one of another kind: written new where the old one stood.
        out += _writer.valueText(edited, layout.style, lineIndent(_text, span.begin), _where, _onError);
    }

    void _array(const PlistValue &readValue, const PlistSpan &span, const PlistValue &editedValue)
    {
        const PlistArray &read = readValue.toArray();
        const PlistArray &edited = editedValue.toArray();
        if (std::size_t(read.size()) != span.children.size())
            throw Unplaceable{_place() + u" 中的元素与读到的文本对不上"_s};
        const ChildLayout layout = _layoutOf(span, false);
        const bool grows = span.selfClosed() && (!edited.isEmpty() || !closingOf(editedValue).isEmpty());
        _open(span, grows, u"array"_s);

        const auto kept = [&](qsizetype i, qsizetype j) {
            _where.append(u'[' + QString::number(j) + u']');
            const PlistSpan &element = span.children.at(std::size_t(i));
            const PlistNotes &was = notesOf(read.at(i));
            const PlistNotes &is = notesOf(edited.at(j));
            _lead(was.before == is.before && was.afterKey == is.afterKey, span.leadBegin(std::size_t(i)),
                  element.begin, is.before + is.afterKey, layout.separator);
            _value(read.at(i), element, edited.at(j), layout);
            _where.removeLast();
        };
        const auto added = [&](qsizetype j) {
            _where.append(u'[' + QString::number(j) + u']');
            out += layout.separator +
                   _writer.entryText(nullptr, edited.at(j), layout.style, layout.indent, _where, _onError);
            _where.removeLast();
        };
        // Between two elements both keep, the read ones are taken as changed in place when as many
        // stand there in both; otherwise they go and the edited ones are written new.
        const auto between = [&](qsizetype i0, qsizetype i1, qsizetype j0, qsizetype j1) {
            if (i1 - i0 == j1 - j0) {
                for (qsizetype k = 0; k < i1 - i0; ++k)
                    kept(i0 + k, j0 + k);
                return;
            }
            for (qsizetype j = j0; j < j1; ++j)
                added(j);
        };
        qsizetype i = 0;
        qsizetype j = 0;
        for (const auto &[r, e] : _matches(read, edited)) {
            between(i, r, j, e);
            kept(r, e);
            i = r + 1;
            j = e + 1;
        }
        between(i, read.size(), j, edited.size());

        _close(span, grows, u"array"_s, closingOf(readValue), closingOf(editedValue), !edited.isEmpty(),
               layout);
    }

    // The elements both arrays hold unchanged, as (read, edited) index pairs in order: the longest
    // such chain, after what both begin and end with.
    static QList<std::pair<qsizetype, qsizetype>> _matches(const PlistArray &read, const PlistArray &edited)
    {
        QList<std::pair<qsizetype, qsizetype>> pairs;
        const qsizetype n = read.size();
        const qsizetype m = edited.size();
        qsizetype head = 0;
        while (head < n && head < m && identical(read.at(head), edited.at(head))) {
            pairs.append({head, head});
            ++head;
        }
        qsizetype tail = 0;
        while (tail < n - head && tail < m - head &&
               identical(read.at(n - 1 - tail), edited.at(m - 1 - tail)))
            ++tail;
        const qsizetype rows = n - head - tail;
        const qsizetype columns = m - head - tail;
        // Beyond this the middle counts as replaced whole; merges change a few entries.
        constexpr qsizetype limit = qsizetype(1) << 20;
        if (rows > 0 && columns > 0 && rows * columns <= limit) {
            // lengths[r][c]: the longest chain in read[head + r..] and edited[head + c..].
            QList<qint32> lengths((rows + 1) * (columns + 1), 0);
            const auto at = [columns](qsizetype r, qsizetype c) { return r * (columns + 1) + c; };
            for (qsizetype r = rows - 1; r >= 0; --r) {
                for (qsizetype c = columns - 1; c >= 0; --c) {
                    lengths[at(r, c)] = identical(read.at(head + r), edited.at(head + c))
                                            ? lengths.at(at(r + 1, c + 1)) + 1
                                            : std::max(lengths.at(at(r + 1, c)), lengths.at(at(r, c + 1)));
                }
            }
            qsizetype r = 0;
            qsizetype c = 0;
            while (r < rows && c < columns) {
                if (lengths.at(at(r, c)) == lengths.at(at(r + 1, c + 1)) + 1 &&
                    identical(read.at(head + r), edited.at(head + c))) {
                    pairs.append({head + r, head + c});
                    ++r;
                    ++c;
                } else if (lengths.at(at(r + 1, c)) >= lengths.at(at(r, c + 1))) {
                    ++r;
                } else {
                    ++c;
                }
            }
        }
        for (qsizetype k = tail; k > 0; --k)
            pairs.append({n - k, m - k});
        return pairs;
    }

    // "\r\n" and the indentation when the blanks hold a line break (the line break the file uses
    // there, without the blank lines); the blanks themselves otherwise (elements on one line).
    static QString _separatorOf(QStringView blanks, QString *indent)
    {
        const qsizetype newline = blanks.lastIndexOf(u'\n');
        if (newline < 0) {
            if (indent)
                indent->clear();
            return blanks.toString();
        }
        const bool crlf = newline > 0 && blanks.at(newline - 1) == u'\r';
        const QString after = blanks.mid(newline + 1).toString();
        if (indent)
            *indent = after;
        return (crlf ? u"\r\n"_s : u"\n"_s) + after;
    }

    ChildLayout _layoutOf(const PlistSpan &span, bool isDict) const
    {
        ChildLayout layout;
        layout.style = _style;
        const QString own = lineIndent(_text, span.begin);
        if (span.children.empty()) {
            layout.indent = own + _style.indentUnit;
            layout.separator = _style.lineBreak + layout.indent;
            layout.closeSeparator = _style.lineBreak + own;
            return layout;
        }
        // New children look like the last one, which they follow.
        const std::size_t last = span.children.size() - 1;
        const qsizetype at = isDict ? span.children.back().keyBegin : span.children.back().begin;
        layout.separator = _separatorOf(trailingBlanks(_text, span.leadBegin(last), at), &layout.indent);
        layout.closeSeparator =
            _separatorOf(trailingBlanks(_text, span.closingBegin(), span.closeBegin), nullptr);
        if (!layout.separator.contains(u'\n')) {
            // Children on one line: so are the new ones, and what is inside them.
            layout.style.lineBreak.clear();
            layout.style.indentUnit.clear();
        } else {
            layout.style.lineBreak = layout.separator.startsWith(u'\r') ? u"\r\n"_s : u"\n"_s;
        }
        return layout;
    }

    QString _place() const { return _where.isEmpty() ? u"(根字典)"_s : _where.join(u'/'); }

    const QString &_text;
    const PlistTextStyle &_style;
    const PlistParser::ErrorCallback &_onError;
    PlistParser _writer;
    QStringList _where;
};

QByteArray encoded(const QString &text, bool byteOrderMark)
{
    const QByteArray bytes = text.toUtf8();
    return byteOrderMark ? QByteArray("\xEF\xBB\xBF") + bytes : bytes;
}

} // namespace

PlistRewriter::Result PlistRewriter::rewrite(const PlistSource &source, const PlistDict &edited,
                                             const PlistParser::ErrorCallback &onError)
{
    const PlistTextStyle style = styleOf(source);
    const auto whole = [&](const QString &why) {
        return Result{encoded(PlistParser().plistText(edited, style, onError), source.byteOrderMark), why};
    };
    if (!source.recorded)
        return whole(u"没有读到原文件的文本"_s);
    if (!sameAround(source.root, edited))
        return whole(u"根字典之外的注释有变"_s);
    if (sameText(source.root, edited))
        return {encoded(source.text, source.byteOrderMark), QString()};

    Rewriting rewriting(source, style, onError);
    try {
        rewriting.copy(0, source.span.begin);
        rewriting.dict(source.root, source.span, edited);
        rewriting.copy(source.span.end, source.text.size());
    } catch (const Unplaceable &failure) {
        return whole(failure.why);
    }
    // Never trusted unread: the text must give back exactly the edited document.
    const PlistParseResult reread = PlistParser().parseText(rewriting.out, u"config.plist"_s);
    if (reread.status != PlistParseStatus::success || !sameText(reread.map, edited) ||
        !sameAround(reread.map, edited))
        return whole(u"保留原文本的写法读回后与合并结果不一致"_s);
    return {encoded(rewriting.out, source.byteOrderMark), QString()};
}

PlistTextStyle PlistRewriter::styleOf(const PlistSource &source)
{
    PlistTextStyle style;
    const QString &text = source.text;
    qsizetype crlf = 0;
    qsizetype lf = 0;
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        ++(i > 0 && text.at(i - 1) == u'\r' ? crlf : lf);
    if (crlf > lf)
        style.lineBreak = u"\r\n"_s;
    if (!source.recorded)
        return style;

    // The step from a container's line to its first child's, as most containers of the file have it.
    QHash<QString, qsizetype> steps;
    QString common;
    qsizetype open = 0;
    qsizetype selfClosed = 0;
    auto visit = [&](const PlistValue &value, const PlistSpan &span) {
        const bool container = value.isDict() || value.isArray();
        if (container && !span.children.empty()) {
            const qsizetype child = entryBegin(span.children.front());
            if (beginsLine(text, child)) {
                const QString own = lineIndent(text, span.begin);
                const QString inner = lineIndent(text, child);
                if (inner.size() > own.size() && inner.startsWith(own)) {
                    const QString step = inner.mid(own.size());
                    if (++steps[step] > steps.value(common))
                        common = step;
                }
            }
        }
        const bool empty = container ? span.children.empty()
                                     : (value.isString() && value.toString().isEmpty()) ||
                                           (value.isData() && value.toData().isEmpty());
        if (empty && (!container || closingOf(value).isEmpty()))
            ++(span.selfClosed() ? selfClosed : open);
    };
    forEachSpan(PlistValue(source.root), source.span, visit);
    if (!common.isEmpty())
        style.indentUnit = common;
    style.openEmptyElements = open > selfClosed;
    return style;
}

bool PlistRewriter::sameText(const PlistDict &one, const PlistDict &other)
{
    return sameDict(one, other);
}
