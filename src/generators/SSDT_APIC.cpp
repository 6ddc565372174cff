#include "generators/SSDT.h"

#include "core/Log.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isLocalApicHeader(const QString &line)
{
    return line.contains(u"Subtable Type :"_s) && line.contains(u"[Processor Local APIC]"_s) &&
           !line.contains(u"Unknown"_s);
}

bool isHexByte(const QString &text)
{
    return text.size() == 2 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
           });
}

QString withoutTrailingSpace(const QString &line)
{
    static const QRegularExpression trailing(u"\\s+\\z"_s);
    return QString(line).remove(trailing);
}

// The id of a declaration such as "Processor (CPU0, 0x01, 0x00000410, 0x06)", as two hex digits.
std::optional<QString> processorId(const QString &declaration)
{
    const QStringList items = declaration.split(u", "_s);
    if (items.size() < 2 || items.at(1).size() < 2)
        return std::nullopt;
    const QString id = items.at(1).mid(2).toUpper();
    if (!isHexByte(id))
        return std::nullopt;
    return id;
}

const QString allProcessors = u"FF"_s;

// How many NMI entries name each processor (by its id; FF names all of them).
QList<qsizetype> nmiCounts(const QStringList &processorIds, const QStringList &nmiIds)
{
    QList<qsizetype> counts;
    for (const QString &processor : processorIds)
        counts.append(std::count_if(nmiIds.cbegin(), nmiIds.cend(), [&processor](const QString &id) {
            return id == processor || id == allProcessors;
        }));
    return counts;
}

// The NMI entries after renumbering still reach every processor they reached, and none gets an
// entry more (than one, where it had none).
bool keepsNmiCoverage(const QList<qsizetype> &before, const QList<qsizetype> &after)
{
    for (qsizetype k = 0; k < before.size(); ++k) {
        if ((before.at(k) > 0 && after.at(k) == 0) || after.at(k) > std::max<qsizetype>(before.at(k), 1))
            return false;
    }
    return true;
}

// The NMI entries' Processor IDs set for the processors' new ids, as far as they can follow them;
// false after the warning when they cannot.
bool renumberNmiEntries(QStringList &lines, const QStringList &oldIds, const QStringList &newIds)
{
    QList<qsizetype> idLines;
    QStringList ids;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        if (!lines.at(i).contains(u"Subtable Type :"_s) || !lines.at(i).contains(u"[Local APIC NMI]"_s) ||
            !lines.at(i + 2).contains(u"Processor ID :"_s))
            continue;
        idLines.append(i + 2);
        ids.append(withoutTrailingSpace(lines.at(i + 2)).right(2).toUpper());
    }
    if (ids.isEmpty())
        return true;

    // An NMI entry follows its processor through the same map as the processor's own entry;
    // FF (all processors) and an id that no processor entry carried alone stay.
    QHash<QString, QString> renumbered;
    for (qsizetype k = 0; k < oldIds.size(); ++k) {
        if (oldIds.count(oldIds.at(k)) == 1)
            renumbered.insert(oldIds.at(k), newIds.at(k));
    }
    QStringList followed;
    for (const QString &id : std::as_const(ids))
        followed.append(id == allProcessors ? id : renumbered.value(id, id));

    const QList<qsizetype> before = nmiCounts(oldIds, ids);
    QStringList chosen = followed;
    if (!keepsNmiCoverage(before, nmiCounts(newIds, followed))) {
        // Some firmware numbers its NMI entries by its Processor objects already: renumbered, one
        // processor would get two entries and another none. They stay as they are when that
        // serves every processor.
        if (!keepsNmiCoverage(before, nmiCounts(newIds, ids))) {
            Log::warning(u"=> APIC 表的 Local APIC NMI 条目无法与 Processor 一一对应 (NMI Processor ID: "_s +
                         ids.join(u", "_s) + u"), 已停止修补!"_s);
            return false;
        }
        Log::debug(u"=> APIC NMI 条目已使用 Processor 对象的 ID, 保持不变"_s);
        chosen = ids;
    }
    for (qsizetype n = 0; n < ids.size(); ++n) {
        if (chosen.at(n) == ids.at(n))
            continue;
        Log::debug(u"=> 修正 APIC NMI Processor ID: "_s + ids.at(n) + u" -> "_s + chosen.at(n));
        const QString trimmed = withoutTrailingSpace(lines.at(idLines.at(n)));
        lines[idLines.at(n)] = trimmed.chopped(2) + chosen.at(n);
    }
    return true;
}

} // namespace

void SSDT::ssdtAPIC(const QString &tablePath)
{
    if (!ensureDSDT())
        return;
    const auto [valid, record] = validateTableSignature(u"APIC"_s, tablePath);
    if (!valid || !record)
        return;
    Log::debug(u"正在修补 APIC 表..."_s);
    QStringList lines = record->lines();

    QList<NamespaceEntry> processors;
    const AcpiTableRecordPtr source = _walkTables([this, &processors](const AcpiTableRecordPtr &table) {
        processors = dsdt->getPathOfType(QString(), u"Processor"_s, table);
        return !processors.isEmpty();
    });
    // The index lists objects by path text (CPU10 before CPU2); the APIC entries follow the
    // order the firmware declares its processors in.
    std::stable_sort(
        processors.begin(), processors.end(),
        [](const NamespaceEntry &a, const NamespaceEntry &b) { return a.lineIndex < b.lineIndex; });

    QString output;
    if (source) {
        const QString sourceName = source->assembledName;
        // First the new id of every Local APIC entry, then the listing: the Local APIC NMI entries
        // name their processor by the same id and must keep naming it.
        QList<qsizetype> idLines;
        QStringList oldIds;
        QStringList newIds;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!isLocalApicHeader(lines.at(i)) || i + 2 >= lines.size())
                continue;
            const qsizetype n = idLines.size();
            if (n >= processors.size()) {
                Log::warning(u"=> APIC 处理器条目数量超过 "_s + sourceName +
                             u" 中的 Processor 数量,已停止修补!"_s);
                return;
            }
            const QString idLine = lines.at(i + 2);
            const QString trimmed = withoutTrailingSpace(idLine);
            const QString current = trimmed.right(2);
            const int declaration = processors.at(n).lineIndex;
            const std::optional<QString> id = declaration >= 0 && declaration < source->lines().size()
                                                  ? processorId(source->lines().at(declaration))
                                                  : std::nullopt;
            if (!id || !idLine.contains(u"Processor ID :"_s) || !isHexByte(current)) {
                Log::warning(u"无法解析 "_s + sourceName + u" 中的 Processor ID，终止修补"_s);
                return;
            }
            if (n == 0 && current.toUpper() == *id) {
                Log::warning(u"在 "_s + sourceName + u" 中第一个 CPU 已匹配, 无需修补 APIC 表!"_s);
                return;
            }
            Log::debug(u"=> 修正 APIC Processor ID: "_s + current + u" -> "_s + *id);
            lines[i + 2] = trimmed.chopped(2) + *id;
            idLines.append(i + 2);
            oldIds.append(current.toUpper());
            newIds.append(*id);
        }

        if (!renumberNmiEntries(lines, oldIds, newIds))
            return;
        // A listing without Local APIC entries needs no replacement.
        if (!idLines.isEmpty()) {
            for (const QString &line : std::as_const(lines))
                output += line + u'\n';
        }
    }

    if (output.isEmpty() || lines.isEmpty()) {
        Log::warning(u"=> 未找到 Processor 匹配项! 已终止操作!"_s);
        return;
    }
    Log::debug(u"=> APIC 表修补完成!"_s);

    DropSpec drop;
    drop.comment = u"Drop APIC Table"_s;
    drop.table = record;
    drop.signature = record->signature.isEmpty() ? u"APIC"_s : record->signature;
    GeneratedTable table;
    table.name = u"SSDT-APIC"_s;
    table.source = output;
    table.comment = u"Pathing APIC table - requires original table dropped"_s;
    table.drops = {drop};
    table.replace = false;
    finishTable(table);
}
