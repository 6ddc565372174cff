/*
 * Builds a replacement DMAR table by filtering the disassembled text of the firmware's own, line
 * by line. Reserved Memory Region subtables are left out, reserved fields are zeroed and the other
 * lines are kept as they are. The result goes out together with a drop entry for the original
 * table, which it is meant to replace.
 */
#include "generators/SSDT.h"

#include "core/Log.h"

using namespace Qt::StringLiterals;

namespace {

// A reserved field's value with every hexadecimal digit zeroed, up to the first character that is
// neither a digit nor a blank (a decoded comment after the value stays as it is).
QString zeroed(const QString &value)
{
    static const QString digits = u"0123456789ABCDEF"_s;
    QString result = value;
    // Blanks are stepped over so that the field keeps its width: "00 1F" becomes "00 00".
    // Lower-case letters are not in the digit list and end the loop.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c == u' ')
            continue;
        if (!digits.contains(c))
            break;
        result[i] = u'0';
    }
    return result;
}

} // namespace

void SSDT::ssdtDMAR(const QString &tablePath)
{
    const auto [valid, record] = validateTableSignature(u"DMAR"_s, tablePath);
    if (!valid || !record)
        return;
    Log::debug(u"正在检查 DMAR 表保留内存区域…"_s);

    QStringList kept;
    bool inRegion = false;
    int regions = 0;
    for (const QString &line : record->lines()) {
        // The region test must come first, because its line also contains the general "Subtable
        // Type : " text. Skipping lasts until a subtable of another type begins; two regions in a
        // row are both skipped and counted.
        if (line.contains(u"Subtable Type : 0001 [Reserved Memory Region]"_s)) {
            inRegion = true;
            ++regions;
        } else if (line.contains(u"Subtable Type : "_s)) {
            inRegion = false;
        }
        if (inRegion)
            continue;
        const QStringList parts = line.split(u" : "_s);
        if (line.contains(u"Reserved : "_s) && parts.size() == 2)
            kept.append(parts.at(0) + u" : "_s + zeroed(parts.at(1)));
        else
            kept.append(line);
    }
    // Without a region no table is written, even if reserved fields held nonzero values.
    if (regions == 0) {
        Log::debug(u"=> 未发现保留内存区域, 无需修补 DMAR!\n"_s);
        return;
    }
    Log::debug(u"发现 "_s + QString::number(regions) + u" 个保留内存区域, 正在生成新表…"_s);

    DropSpec drop;
    drop.comment = u"Drop DMAR Table"_s;
    drop.table = record;
    drop.signature = record->signature.isEmpty() ? u"DMAR"_s : record->signature;
    GeneratedTable table;
    table.name = u"SSDT-DMAR"_s;
    table.source = kept.join(u'\n');
    table.comment =
        u"Replacement DMAR table with Reserved Memory Regions stripped - requires DMAR table be dropped"_s;
    table.drops = {drop};
    table.replace = false;
    finishTable(table);
}
