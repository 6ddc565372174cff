#include "generators/LoadedDeclarations.h"

#include "acpi/AmlHex.h"
#include "acpi/NamespaceIndex.h"
#include "battery/BatteryListing.h"
#include "efi/TableDeclarations.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isDefinitionTable(const AcpiTableRecordPtr &table)
{
    return table && (table->signature == u"DSDT"_s || table->signature == u"SSDT"_s);
}

// What a block of the listing is: one that names a scope, a method's body, or another (a
// condition, a package, a field list), which stays in the scope around it.
struct Frame {
    enum class Kind { scope, method, other } kind = Kind::other;
    QString path;  // the scope names inside it lie in (a key)
    int line = -1; // its declaring line (-1 for the table's own block)
};

Frame frameOf(const QStringList &lines, int line, const Frame &around)
{
    static const QRegularExpression declaring(
        u"^\\s*(Scope|Device|Processor|ThermalZone|PowerResource|Method)\\s*\\(\\s*([\\\\^A-Za-z0-9_.]+)"_s);
    Frame frame{Frame::Kind::other, around.path, line};
    const QRegularExpressionMatch match =
        line >= 0 ? declaring.match(lines.at(line)) : QRegularExpressionMatch();
    if (match.hasMatch()) {
        frame.kind = match.captured(1) == u"Method"_s ? Frame::Kind::method : Frame::Kind::scope;
        frame.path = TableDeclarations::resolved(match.captured(2), around.path);
    }
    return frame;
}

// The opcode bytes of a declaring statement, and whether a package length follows them.
std::optional<std::pair<QByteArray, bool>> opcodeOf(QStringView keyword)
{
    if (keyword == u"Scope")
        return std::make_pair(QByteArray("\x10"), true);
    if (keyword == u"Method")
        return std::make_pair(QByteArray("\x14"), true);
    if (keyword == u"Name")
        return std::make_pair(QByteArray("\x08"), false);
    if (keyword == u"Device")
        return std::make_pair(QByteArray("\x5B\x82"), true);
    if (keyword == u"Processor")
        return std::make_pair(QByteArray("\x5B\x83"), true);
    return std::nullopt;
}

// The name string that follows the statement's opcode (and package length) at `offset` of the
// table: (offset, length), none where the bytes are no such statement.
std::optional<std::pair<qsizetype, qsizetype>> statementName(const QByteArray &raw, qsizetype offset,
                                                             const std::pair<QByteArray, bool> &opcode)
{
    if (raw.mid(offset, opcode.first.size()) != opcode.first)
        return std::nullopt;
    qsizetype p = offset + opcode.first.size();
    if (opcode.second && p < raw.size())
        p += 1 + (quint8(raw.at(p)) >> 6); // the lead byte says how many bytes follow it
    const qsizetype start = p;
    while (p < raw.size() && (raw.at(p) == '\\' || raw.at(p) == '^'))
        ++p;
    if (p >= raw.size())
        return std::nullopt;
    qsizetype segments = 1;
    if (raw.at(p) == '\x2E') {
        segments = 2;
        ++p;
    } else if (raw.at(p) == '\x2F' && p + 1 < raw.size()) {
        segments = quint8(raw.at(p + 1));
        p += 2;
    } else if (raw.at(p) == '\0') {
        return std::nullopt;
    }
    const qsizetype end = p + 4 * segments;
    if (segments < 1 || end > raw.size())
        return std::nullopt;
    return std::make_pair(start, end - start);
}

// The name string of the declaration on `line`, found at the offset of the hex run the listing
// writes after it; none where the run does not lie there or starts no such declaration.
std::optional<std::pair<qsizetype, qsizetype>> declaredName(const AcpiTableRecord &table, int line)
{
    const QStringList &lines = table.lines();
    const std::optional<NamespaceIndex::ObjectLine> object = NamespaceIndex::matchObjectLine(lines.at(line));
    const auto opcode = object ? opcodeOf(object->keyword) : std::nullopt;
    if (!opcode)
        return std::nullopt;
    const HexBlock run = AmlHex::findNextHex(lines, line);
    if (run.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qsizetype offset = lines.at(run.firstLine).section(u':', 0, 0).trimmed().toLongLong(&ok, 16);
    const QByteArray bytes = QByteArray::fromHex(run.hex.toLatin1());
    if (!ok || bytes.isEmpty() || table.raw.mid(offset, bytes.size()) != bytes)
        return std::nullopt;
    return statementName(table.raw, offset, *opcode);
}

// A key's last segment as the table's bytes spell it ("EC" -> "EC__").
QByteArray paddedLastSegment(const QString &key)
{
    return key.section(u'.', -1).remove(u'\\').leftJustified(4, u'_').toLatin1();
}

} // namespace

LoadedDeclarations::LoadedDeclarations(const TableStore &tables) : _records(tables.values())
{
    for (const AcpiTableRecordPtr &table : std::as_const(_records)) {
        if (!isDefinitionTable(table))
            continue;
        for (const NamespaceEntry &entry : table->paths)
            _index[TableDeclarations::key(entry.path)].append({table, entry.lineIndex});
    }
}

bool LoadedDeclarations::isFor(const TableStore &tables) const
{
    return _records == tables.values();
}

QList<LoadedDeclarations::Declaration> LoadedDeclarations::of(const QString &key) const
{
    QList<Declaration> found = _index.value(key);
    // A name of ACPI's own ("_STA") only a Name or a Method carries: the index has them all. The
    // others are read from the listing of a table only where its bytes hold the name at all.
    const QByteArray segment = paddedLastSegment(key);
    if (segment.startsWith('_'))
        return found;
    for (const AcpiTableRecordPtr &table : std::as_const(_records)) {
        if (!isDefinitionTable(table) || !table->raw.contains(segment))
            continue;
        auto others = _otherObjects.constFind(table.get());
        if (others == _otherObjects.cend()) {
            const QStringList declared = TableDeclarations::of(*table).otherObjects;
            others = _otherObjects.insert(table.get(), QSet<QString>(declared.cbegin(), declared.cend()));
        }
        if (others->contains(key))
            found.append({table, -1});
    }
    return found;
}

QHash<int, LoadedDeclarations::Placement> LoadedDeclarations::place(const AcpiTableRecord &table,
                                                                    const QList<int> &wanted)
{
    QHash<int, Placement> placed;
    const QStringList &lines = table.lines();
    const QSet<int> pending(wanted.cbegin(), wanted.cend());
    const int last = wanted.isEmpty() ? -1 : *std::max_element(wanted.cbegin(), wanted.cend());
    QList<Frame> frames;
    bool inComment = false;
    int statement = -1; // the line of the statement a "{" on a line of its own opens
    for (int i = 0; i <= last && i < lines.size(); ++i) {
        if (pending.contains(i)) {
            Placement placement;
            const Frame around = frames.isEmpty() ? Frame{Frame::Kind::scope, u"\\"_s} : frames.last();
            if (const auto object = NamespaceIndex::matchObjectLine(lines.at(i)))
                placement.key = TableDeclarations::resolved(object->name.toString(), around.path);
            if (const auto name = declaredName(table, i))
                placement.names.append(*name);
            for (auto frame = frames.crbegin(); frame != frames.crend(); ++frame) {
                placement.inMethod = placement.inMethod || frame->kind == Frame::Kind::method;
                if (frame->kind == Frame::Kind::other || frame->line < 0)
                    continue;
                if (const auto name = declaredName(table, frame->line))
                    placement.names.append(*name);
            }
            placed.insert(i, placement);
        }
        const QString code = BatteryListing::codeOfLine(lines.at(i), inComment);
        bool written = false; // code on this line before the brace
        for (const QChar c : code) {
            if (c == u'{') {
                const Frame around = frames.isEmpty() ? Frame{Frame::Kind::scope, u"\\"_s} : frames.last();
                frames.append(frames.isEmpty() ? around : frameOf(lines, written ? i : statement, around));
            } else if (c == u'}') {
                if (!frames.isEmpty())
                    frames.removeLast();
            } else if (!c.isSpace()) {
                written = true;
                statement = i;
            }
        }
    }
    return placed;
}
