/*
 * Answers questions about loaded ACPI tables from their namespace entries (path, kind, declaring
 * line), scope lines and listing text. Path queries compare normalised whole segments and filter
 * by kind; listing queries find a declaring line and let getScope cut out the brace block that
 * begins there. Apart from getScopesOfPath, which needs an explicit table, and isConditional,
 * which goes over the tables named by jointSignatures, the queries resolve their table through
 * _tableOrDsdt and return an empty result when it gives none.
 */
#include "acpi/DSDT.h"

#include "core/Log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Segment by segment: one trailing "_" dropped, upper-cased ("_SB_.PCI0.ec0_" -> "_SB.PCI0.EC0").
// One pass without splitting: the queries normalise every path of tables with 30000 entries.
QString normalizedPath(const QString &path)
{
    QString normalized;
    normalized.reserve(path.size());
    const qsizetype size = path.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = path.at(i);
        // The test looks at the next source character, so only the last of several trailing
        // underscores goes: "EC__" gives "EC_". ACPI pads names to four characters with "_", which
        // is why "EC0_" and "EC0" must compare equal.
        if (c == u'_' && (i + 1 == size || path.at(i + 1) == u'.'))
            continue;
        normalized.append(c.toUpper());
    }
    return normalized;
}

// `path` ends with `name` in whole segments. A plain text suffix would let "EC" find H_EC, and a
// generator taking the first hit would then patch Intel's disabled reference controller.
bool endsWithSegments(const QString &path, const QString &name)
{
    // An empty name matches every path, so a query may ask for a kind alone.
    if (name.isEmpty())
        return true;
    if (!path.endsWith(name))
        return false;
    // A name with a leading "." brings its own segment boundary: ".EC0" needs no further check
    // against "\_SB.PCI0.EC0".
    if (path.size() == name.size() || name.startsWith(u'.'))
        return true;
    // The path is longer than the name here, so the index is never negative. The backslash counts
    // as a boundary so that "_SB" is found in "\_SB".
    const QChar before = path.at(path.size() - name.size() - 1);
    return before == u'.' || before == u'\\';
}

// Serves as the sort key in getPathOfType and as the entry's description in log lines, for example
// "[\_SB.EC0, 120, Device]". Changing the format changes the order of query results.
QString textForm(const NamespaceEntry &entry)
{
    return u"["_s + entry.path + u", "_s + QString::number(entry.lineIndex) + u", "_s + entry.kind + u"]"_s;
}

QString lastSegment(const QString &path)
{
    // Without a dot lastIndexOf gives -1, so the whole text is returned, a leading backslash
    // included: "\_SB" stays "\_SB". Callers that want the bare name remove the backslash
    // themselves.
    return path.mid(path.lastIndexOf(u'.') + 1);
}

// The text of a listing line that counts for brace blocks: before "//", and of a line holding ":"
// only what stands between its first and second ":".
QString strippedLine(const QString &line)
{
    QString text = line;
    // The comment goes first, so a ":" inside it is not taken for a separator. "12: Device (EC0)
    // // a:b" leaves " Device (EC0) ".
    const qsizetype comment = text.indexOf(u"//"_s);
    if (comment >= 0)
        text.truncate(comment);
    const qsizetype first = text.indexOf(u':');
    if (first >= 0) {
        const qsizetype second = text.indexOf(u':', first + 1);
        text = second >= 0 ? text.mid(first + 1, second - first - 1) : text.mid(first + 1);
    }
    return text;
}

// How much of `query` (normalised, rooted) the entry's path equals, read the way normalizedPath
// reads it but without a copy: the length of that leading part when it ends at a segment boundary
// of the query, else -1.
qsizetype matchedPrefix(QStringView entryPath, QStringView query)
{
    // Counts the query characters matched so far. It falls behind i as soon as a padding
    // underscore of the entry is skipped.
    qsizetype at = 0;
    const qsizetype size = entryPath.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = entryPath[i];
        if (c == u'_' && (i + 1 == size || entryPath[i + 1] == u'.'))
            continue;
        // An entry that goes deeper than the query fails here too, since no query character is
        // left to compare.
        if (at >= query.size() || query[at] != c.toUpper())
            return -1;
        ++at;
    }
    // For the query "\_SB.PCI0.EC0" the entry "\_SB_.PCI0" gives 9, because a "." follows there,
    // while "\_SB.PCI" stops before "0" and gives -1. The size test must come first: it keeps
    // query[at] in range.
    return at == query.size() || (at > 1 && query[at] == u'.') ? at : -1;
}

} // namespace

// Keeps the entries whose normalised path ends with the normalised name and returns them sorted by
// their text form. An empty kind lets entries of every kind through; kinds are compared without
// regard to case.
QList<NamespaceEntry> DSDT::getPathOfType(const QString &name, const QString &kind,
                                          const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    if (!record)
        return {};
    const QString wanted = normalizedPath(name);
    const QString wantedKind = kind.toLower();

    // The text is stored beside its entry so that it is built once per hit and not again at each
    // comparison of the sort.
    QList<std::pair<QString, NamespaceEntry>> kept;
    for (const NamespaceEntry &entry : record->paths) {
        if (!wantedKind.isEmpty() && entry.kind.toLower() != wantedKind)
            continue;
        if (endsWithSegments(normalizedPath(entry.path), wanted))
            kept.append({textForm(entry), entry});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    QList<NamespaceEntry> result;
    result.reserve(kept.size());
    for (const auto &item : std::as_const(kept))
        result.append(item.second);
    return result;
}

QList<NamespaceEntry> DSDT::getDevicePaths(const QString &name, const AcpiTableRecordPtr &table) const
{
    return getPathOfType(name, u"Device"_s, table);
}

QList<NamespaceEntry> DSDT::getNamePaths(const QString &name, const AcpiTableRecordPtr &table) const
{
    return getPathOfType(name, u"Name"_s, table);
}

QList<NamespaceEntry> DSDT::getMethodPaths(const QString &name, const AcpiTableRecordPtr &table) const
{
    return getPathOfType(name, u"Method"_s, table);
}

// Works in two passes over the entries. The first finds id objects whose declaring line contains
// the id and cuts the object's name off the path: "\_SB.PCI0.EC0._HID" on a line with PNP0C09
// gives "\_SB.PCI0.EC0". The second returns the Device entries with exactly those paths, in table
// order, so a path declared twice yields two entries.
QList<NamespaceEntry> DSDT::getDevicePathsWithId(const QString &id, const QStringList &idTypes,
                                                 const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    // Without declared objects nothing can match (and the lines need not be made).
    if (!record || record->paths.isEmpty())
        return {};
    const QStringList idNames = _extractIdTypes(idTypes);
    if (idNames.isEmpty())
        return {};
    // Only the query is upper-cased: "pnp0c09" finds PNP0C09, while the listing line is compared
    // as it is written.
    const QString wanted = id.toUpper();
    const QStringList &lines = record->lines();

    QSet<QString> devices;
    for (const NamespaceEntry &entry : record->paths) {
        // An entry that points outside the listing is logged and left out; the remaining entries
        // are still searched.
        if (entry.lineIndex < 0 || entry.lineIndex >= lines.size()) {
            Log::error(u"getDevicePathsWithId方法处理路径发生错误 "_s + textForm(entry) + u": 行号 "_s +
                       QString::number(entry.lineIndex) + u" 超出范围"_s);
            continue;
        }
        const QString &line = lines.at(entry.lineIndex);
        for (const QString &idName : idNames) {
            if (!entry.path.endsWith(idName) || !line.contains(wanted))
                continue;
            QString device = entry.path.left(entry.path.size() - idName.size());
            // Cutting off "_HID" leaves the separating dot behind, and with it the path would
            // equal no Device entry in the second pass.
            while (device.endsWith(u'.'))
                device.chop(1);
            devices.insert(device);
            // One matching id object is enough for this entry, whatever other id names remain.
            break;
        }
    }

    QList<NamespaceEntry> result;
    for (const NamespaceEntry &entry : record->paths) {
        if (entry.kind == u"Device"_s && devices.contains(entry.path))
            result.append(entry);
    }
    return result;
}

QList<NamespaceEntry> DSDT::getDevicePathsWithHid(const QString &id, const AcpiTableRecordPtr &table) const
{
    return getDevicePathsWithId(id, {u"_HID"_s}, table);
}

// Parses the declaration text of each scope line again to obtain argument count, flags and sync
// level. The name must be a bare segment such as "_PTS", since it is compared with the last
// segment of the declared name: a dotted or rooted query matches nothing. Methods of the same name
// in different scopes are all returned, told apart by lineIndex.
QList<MethodInfo> DSDT::getMethodInfo(const QString &name, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    if (!record)
        return {};
    const QString wanted = normalizedPath(name);
    // The sync level is optional: "Method (_PTS, 1, Serialized, 4)" declares one.
    static const QRegularExpression declaration(
        uR"(Method\s*\(\s*([A-Za-z0-9_\.\\]+)\s*,\s*(\d+)\s*,\s*([A-Za-z]+)\s*(?:,\s*(\d+)\s*)?\))"_s,
        QRegularExpression::CaseInsensitiveOption);

    QList<MethodInfo> result;
    for (const ScopeLineEntry &scope : record->scopes) {
        QString text = scope.text.trimmed();
        if (!text.startsWith(u"Method"_s))
            continue;
        // The pattern is not anchored at its end, but cutting the comment first keeps it from
        // matching a declaration that stands only in a comment.
        const qsizetype comment = text.indexOf(u"//"_s);
        if (comment >= 0)
            text.truncate(comment);
        text = text.trimmed();
        const QRegularExpressionMatch match = declaration.match(text);
        if (!match.hasMatch())
            continue;

        MethodInfo info;
        const QString methodName = match.captured(1).trimmed();
        info.argumentCount = match.captured(2).toInt();
        info.flags = match.captured(3).trimmed();
        // A missing sync level is reported as 0, the same value as a declared 0; only the
        // declaration text keeps the two apart.
        info.syncLevel = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
        info.name = lastSegment(methodName).remove(u'\\').toUpper();
        if (info.name != wanted)
            continue;
        // Rebuilt from the parsed parts, so spacing is uniform: "Method(_PTS,1,NotSerialized)"
        // becomes "Method (_PTS, 1, NotSerialized)". The name keeps the path and case of the
        // source, unlike info.name.
        info.declaration =
            u"Method ("_s + methodName + u", "_s + QString::number(info.argumentCount) + u", "_s + info.flags;
        if (!match.captured(4).isEmpty())
            info.declaration += u", "_s + QString::number(info.syncLevel);
        info.declaration += u")"_s;
        info.lineIndex = scope.lineIndex;
        result.append(info);
    }
    return result;
}

// Collects lines from `line` until the braces balance. "Device (EC0)", "{", "Name (A, 1)", "}"
// leaves depth at 0, 1, 1 and 0, and returns four lines. If the block is never closed, or no brace
// follows, the result runs to the end of the listing; a negative line or one past the end gives an
// empty list.
QStringList DSDT::getScope(int line, bool stripComments, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    if (!record || line < 0)
        return {};
    const QStringList &lines = record->lines();

    QStringList block;
    bool opened = false;
    int depth = 0;
    for (qsizetype i = line; i < lines.size(); ++i) {
        // Hex dump lines are left out of the block and of the count, so an index into the result
        // is not an offset from `line` in the listing.
        if (AmlHex::isHex(lines.at(i)))
            continue;
        const QString text = stripComments ? strippedLine(lines.at(i)) : lines.at(i);
        block.append(text);
        const int opens = int(text.count(u'{'));
        // Lines before the first "{" belong to the declaration. They are kept, but their closing
        // braces do not count, as no block is open yet.
        if (!opened) {
            if (opens > 0) {
                opened = true;
                depth = opens;
            }
            continue;
        }
        depth += opens - int(text.count(u'}'));
        // The line was appended before it was counted, so the closing line is part of the block.
        if (depth < 1)
            break;
    }
    return block;
}

// Looks for the device in the namespace read from the listing and, only if that finds nothing,
// searches the lines for a matching Device declaration. An undotted name takes the first device
// with that last segment, wherever it stands; a dotted path must match as a whole, case aside, in
// the first step.
QStringList DSDT::getScopeOfDevice(const QString &devicePath, const AcpiTableRecordPtr &table) const
{
    const AcpiTableRecordPtr record = _tableOrDsdt(table);
    if (!record || record->lines().isEmpty()) {
        Log::debug(u"=> getScopeOfDevice: 无效的 table 参数"_s);
        return {};
    }
    const QString last = lastSegment(devicePath);
    const bool dotted = devicePath.contains(u'.');

    int line = -1;
    for (const NamespaceEntry &entry : NamespaceIndex::getPaths(record->lines())) {
        if (entry.kind != u"Device"_s)
            continue;
        if (entry.path.compare(devicePath, Qt::CaseInsensitive) == 0 ||
            (!dotted && lastSegment(entry.path).compare(last, Qt::CaseInsensitive) == 0)) {
            line = entry.lineIndex;
            break;
        }
    }

    if (line < 0) {
        // Only the last segment is looked for, because a nested declaration usually names just
        // that. The name is escaped since "\" and other characters would otherwise act as pattern
        // syntax.
        const QRegularExpression declaration(u"^\\s*Device\\s*\\(\\s*"_s + QRegularExpression::escape(last) +
                                                 u"\\s*\\)"_s,
                                             QRegularExpression::CaseInsensitiveOption);
        const QStringList segments = devicePath.toLower().split(u'.');
        const QString lastLower = last.toLower();
        const QStringList &lines = record->lines();
        for (qsizetype i = 0; i < lines.size() && line < 0; ++i) {
            const QString &candidate = lines.at(i);
            if (!candidate.contains(u"device"_s, Qt::CaseInsensitive) ||
                !declaration.match(candidate).hasMatch())
                continue;
            if (!dotted) {
                line = int(i);
                break;
            }
            // Several devices can share a last segment, so for a dotted path the candidate's own
            // block must contain each segment as text. For "_SB.PCI0.EC0" these are "_sb", "pci0"
            // and "ec0"; a block lacking one is passed over and the scan goes on.
            const QString text = getScope(int(i), true, record).join(u'\n').toLower();
            const bool mentioned = text.contains(lastLower) || text.contains(u"_adr"_s) ||
                                   text.contains(u"_hid"_s) || text.contains(u"_uid"_s);
            const bool allSegments =
                std::all_of(segments.cbegin(), segments.cend(),
                            [&text](const QString &segment) { return text.contains(segment); });
            if (mentioned && allSegments)
                line = int(i);
        }
    }

    if (line < 0) {
        Log::debug(u"=> 未在表中找到 Device ("_s + last + u") 的定义（devicePath="_s + devicePath + u"）"_s);
        return {};
    }
    const QStringList block = getScope(line, true, record);
    if (block.isEmpty()) {
        Log::debug(u"=> 找到 Device ("_s + last + u") 行 (index="_s + QString::number(line) +
                   u")，但无法提取 Scope"_s);
        return {};
    }
    // The check only writes a warning; the caller receives the block either way.
    if (dotted && !block.join(u'\n').toLower().contains(last.toLower()))
        Log::warning(u"=> 提取的 Scope 似乎不包含设备名 "_s + last + u"（devicePath="_s + devicePath +
                     u"），但仍返回内容。"_s);
    return block;
}

// Returns one block per matching Scope line, in listing order. The scan moves on by single lines
// and does not jump over a block it took, so a matching Scope nested in another one is returned as
// a block of its own as well.
QList<QStringList> DSDT::getScopesOfPath(const QString &path, const AcpiTableRecordPtr &table) const
{
    if (!table || table->lines().isEmpty()) {
        Log::debug(u"=> "_s + (table ? table->assembledName : u"null"_s) +
                   u" getScopesOfPath: 无效的 table 参数"_s);
        return {};
    }
    const QString last = lastSegment(path);
    const QString trimmed = path.trimmed();
    // Both spellings are compared, so the query "_SB.PCI0" finds "Scope (\_SB.PCI0)" and "Scope
    // (_SB.PCI0)". The target is taken as written and not resolved against the scope around it.
    const QString absolute = trimmed.startsWith(u'\\') ? trimmed : u"\\"_s + trimmed;
    const QString relative = trimmed.startsWith(u'\\') ? trimmed.mid(1) : trimmed;
    const bool dotted = path.contains(u'.');
    static const QRegularExpression scopeLine(uR"(^\s*Scope\s*\(\s*([^\)]+)\s*\))"_s,
                                              QRegularExpression::CaseInsensitiveOption);

    QList<QStringList> blocks;
    const QStringList &lines = table->lines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &candidate = lines.at(i);
        if (!candidate.contains(u"scope"_s, Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch match = scopeLine.match(candidate);
        if (!match.hasMatch())
            continue;
        const QString target = match.captured(1).trimmed();
        const bool equal = target.compare(absolute, Qt::CaseInsensitive) == 0 ||
                           target.compare(relative, Qt::CaseInsensitive) == 0;
        bool taken = equal;
        // An undotted name also matches the last segment of a longer target: "PCI0" takes "Scope
        // (\_SB.PCI0)". The root backslash is removed first so that "_SB" equals the target
        // "\_SB".
        if (!dotted && !taken) {
            const QString unrooted = target.startsWith(u'\\') ? target.mid(1) : target;
            taken = lastSegment(unrooted).compare(last, Qt::CaseInsensitive) == 0;
        }
        if (!taken)
            continue;
        const QStringList block = getScope(int(i), true, table);
        if (!block.isEmpty())
            blocks.append(block);
    }
    return blocks;
}

// True when the object or one of its declared parents exists only inside conditional blocks. For
// "\_SB.PCI0.EC0", a plain PCI0 (length 9) and an EC0 (length 13) declared only conditionally give
// true. Leading parts with no declaration have no say, and a path with none declared gives false.
bool DSDT::isConditional(const QString &path) const
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return false;
    // matchedPrefix compares from the first character, so the query has to start at the root just
    // as the entries' paths do.
    const QString query = normalizedPath(trimmed.startsWith(u'\\') ? trimmed : u'\\' + trimmed);
    // Per leading part of the path (by its length): declared somewhere, and declared somewhere
    // outside every conditional block.
    QHash<qsizetype, bool> declaredPlainly;
    for (const AcpiTableRecordPtr &table : tables) {
        if (!table || !jointSignatures.contains(table->signature))
            continue;
        for (const NamespaceEntry &entry : table->paths) {
            const qsizetype matched = matchedPrefix(entry.path, query);
            if (matched < 0)
                continue;
            // A new key starts as false, and one plain declaration in any of the tables turns it
            // true for good. The order of tables and entries therefore has no effect.
            bool &plain = declaredPlainly[matched];
            plain = plain || !entry.conditional;
        }
    }
    return std::any_of(declaredPlainly.cbegin(), declaredPlainly.cend(), [](bool plain) { return !plain; });
}
