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
            const QString trimmed = QString(idLine).remove(QRegularExpression(u"\\s+\\z"_s));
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

        // An NMI entry for one processor (0xFF: all of them) follows that processor's new id; an
        // old id that two entries shared says nothing and stays.
        QHash<QString, QString> renumbered;
        for (qsizetype k = 0; k < oldIds.size(); ++k) {
            if (oldIds.count(oldIds.at(k)) == 1)
                renumbered.insert(oldIds.at(k), newIds.at(k));
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines.at(i).contains(u"Subtable Type :"_s) || !lines.at(i).contains(u"[Local APIC NMI]"_s) ||
                i + 2 >= lines.size() || !lines.at(i + 2).contains(u"Processor ID :"_s))
                continue;
            const QString trimmed = QString(lines.at(i + 2)).remove(QRegularExpression(u"\\s+\\z"_s));
            const QString current = trimmed.right(2).toUpper();
            const auto to = renumbered.constFind(current);
            if (to == renumbered.cend() || *to == current)
                continue;
            Log::debug(u"=> 修正 APIC NMI Processor ID: "_s + current + u" -> "_s + *to);
            lines[i + 2] = trimmed.chopped(2) + *to;
        }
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
    _finishTable(table);
}
