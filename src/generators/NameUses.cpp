#include "generators/NameUses.h"

#include "acpi/AmlHex.h"
#include "acpi/NameSegments.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Frame {
    QString name; // as the declaration writes it
    int depth = 0;
    bool method = false;
};

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// The character an escape of iasl's string literals stands for ("n" for "\n"), or none.
std::optional<char> escaped(QChar c)
{
    switch (c.unicode()) {
    case u'a':
        return '\a';
    case u'b':
        return '\b';
    case u'f':
        return '\f';
    case u'n':
        return '\n';
    case u'r':
        return '\r';
    case u't':
        return '\t';
    case u'v':
        return '\v';
    case u'\\':
    case u'"':
    case u'\'':
        return char(c.unicode());
    default:
        return std::nullopt;
    }
}

// The line with string literals and comments blanked out; a block comment may go on over the
// next lines (`inComment`). The bytes of each string literal are added to `strings`.
QString codeOf(const QString &line, bool &inComment, QList<QByteArray> &strings)
{
    QString code = line;
    bool inString = false;
    QByteArray literal;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (inComment) {
            code[i] = u' ';
            if (c == u'*' && i + 1 < code.size() && code.at(i + 1) == u'/') {
                code[++i] = u' ';
                inComment = false;
            }
        } else if (inString) {
            code[i] = u' ';
            if (c == u'\\' && i + 1 < code.size()) {
                const QChar next = code.at(i + 1);
                code[++i] = u' ';
                if (next == u'x' && i + 2 < code.size()) {
                    bool ok = false;
                    const int value = code.mid(i + 1, 2).toInt(&ok, 16);
                    if (ok) {
                        literal.append(char(value));
                        code[++i] = u' ';
                        code[++i] = u' ';
                    }
                } else if (const std::optional<char> byte = escaped(next)) {
                    literal.append(*byte);
                }
            } else if (c == u'"') {
                inString = false;
                strings.append(literal);
            } else {
                literal.append(char(c.unicode() < 0x100 ? c.unicode() : u'?'));
            }
        } else if (c == u'"') {
            inString = true;
            literal.clear();
            code[i] = u' ';
        } else if (c == u'/' && i + 1 < code.size() && code.at(i + 1) == u'*') {
            code[i] = u' ';
            code[++i] = u' ';
            inComment = true;
        } else if (c == u'/' && i + 1 < code.size() && code.at(i + 1) == u'/') {
            code.truncate(i);
            break;
        }
    }
    return code;
}

// The path the frames name, as the namespace index builds it: a root "\", a root scope such as
// _SB or _PR, and each "^" going one name up.
QString pathOf(const QList<Frame> &frames, qsizetype count)
{
    QStringList segments;
    for (qsizetype k = 0; k < count; ++k) {
        QString name = frames.at(k).name;
        if (name.startsWith(u'\\')) {
            segments.clear();
            name.remove(0, 1);
        } else if (name.startsWith(u"_SB"_s) || name.startsWith(u"_PR"_s)) {
            const QString first = name.section(u'.', 0, 0);
            if (first == u"_SB"_s || first == u"_SB_"_s || first == u"_PR"_s || first == u"_PR_"_s)
                segments.clear();
        }
        while (name.startsWith(u'^')) {
            name.remove(0, 1);
            if (!segments.isEmpty())
                segments.removeLast();
        }
        if (!name.isEmpty())
            segments += name.split(u'.');
    }
    for (QString &segment : segments) {
        while (segment.size() > 1 && segment.endsWith(u'_'))
            segment.chop(1);
    }
    return u"\\"_s + segments.join(u'.');
}

} // namespace

namespace NameUses {

Scan scan(const AcpiTableRecord &table, const QString &name)
{
    static const QRegularExpression declaration(
        uR"(^\s*(Scope|Device|Method|Processor|ThermalZone|PowerResource|Name)\s*\(\s*([^\s,)]+))"_s);
    const QByteArray nameBytes = name.toLatin1();
    const QStringList &lines = table.lines();
    // The name's bytes count only where they are a whole name segment, not where they run across
    // two ("\_SB.OSIN" for _OSI); bytes the walk could not read still count.
    const NameSegments::Table segments = NameSegments::decode(table.raw);
    const auto isSegment = [&segments](qsizetype offset) {
        return segments.roleAt(offset) == NameSegments::Role::undecoded ||
               segments.segmentAt(offset) == offset;
    };

    Scan result;
    QList<Frame> frames;
    int depth = 0;
    bool inComment = false;
    QList<Use> pending;        // written since the last hex run
    QList<QByteArray> strings; // the string literals written since the last hex run
    qsizetype runOffset = -1;
    QString runHex;

    // The uses written before a run are its occurrences of the name outside the string literals
    // written there, in order, when the counts agree.
    const auto placeInRun = [&] {
        if (pending.isEmpty()) {
            runOffset = -1;
            runHex.clear();
            strings.clear();
            return;
        }
        const QByteArray bytes = QByteArray::fromHex(runHex.toLatin1());
        QList<std::pair<qsizetype, qsizetype>> inStrings; // [begin, end) of each literal found
        qsizetype cursor = 0;
        for (const QByteArray &literal : std::as_const(strings)) {
            const qsizetype at = bytes.indexOf('\x0D' + literal + '\0', cursor);
            if (at < 0)
                continue; // no string object (EisaId, ToUUID, a Unicode buffer)
            inStrings.append({at + 1, at + 1 + literal.size()});
            cursor = at + literal.size() + 2;
        }
        QList<qsizetype> found;
        if (runOffset >= 0 && table.raw.mid(runOffset, bytes.size()) == bytes) {
            for (qsizetype at = bytes.indexOf(nameBytes); at >= 0; at = bytes.indexOf(nameBytes, at + 1)) {
                const bool text = std::any_of(inStrings.cbegin(), inStrings.cend(), [at](const auto &range) {
                    return at >= range.first && at < range.second;
                });
                if (!text && isSegment(runOffset + at))
                    found.append(runOffset + at);
            }
        }
        if (found.size() == pending.size()) {
            for (qsizetype k = 0; k < pending.size(); ++k) {
                pending[k].offset = found.at(k);
                result.uses.append(pending.at(k));
            }
        } else {
            result.unplaced += pending;
        }
        pending.clear();
        strings.clear();
        runOffset = -1;
        runHex.clear();
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (AmlHex::isHex(line)) {
            if (runHex.isEmpty()) {
                bool ok = false;
                runOffset = line.section(u':', 0, 0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    runOffset = -1;
            }
            runHex += AmlHex::lineBytes(line);
            continue;
        }
        if (!runHex.isEmpty())
            placeInRun();

        const QString code = codeOf(line, inComment, strings);
        for (qsizetype at = code.indexOf(name); at >= 0; at = code.indexOf(name, at + 1)) {
            if ((at > 0 && isNameChar(code.at(at - 1))) ||
                (at + name.size() < code.size() && isNameChar(code.at(at + name.size()))))
                continue;
            Use use;
            use.line = int(i);
            qsizetype method = frames.size() - 1;
            while (method >= 0 && !frames.at(method).method)
                --method;
            use.inMethod = method >= 0;
            use.path = pathOf(frames, use.inMethod ? method + 1 : frames.size());
            pending.append(use);
        }

        for (const QChar c : code) {
            if (c == u'{')
                ++depth;
            else if (c == u'}')
                --depth;
        }
        while (!frames.isEmpty() && frames.constLast().depth >= depth)
            frames.removeLast();
        const QRegularExpressionMatch match = declaration.match(code);
        if (match.hasMatch())
            frames.append({match.captured(2), depth, match.captured(1) == u"Method"_s});
    }
    if (!runHex.isEmpty())
        placeInRun();
    result.unplaced += pending;
    return result;
}

} // namespace NameUses
