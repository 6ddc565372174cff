/*
 * Gives each CPU device a one-byte Processor id, keeping the _UID text wherever it is an integer
 * that fits. It works in two passes, since a replacement id must avoid the ids of later candidates
 * as well as earlier ones.
 */
#include "generators/ProcessorIds.h"

#include "core/Log.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

QString byteHex(int value)
{
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

std::optional<quint64> ProcessorIds::integerLiteral(const QString &text)
{
    const QString value = text.trimmed();
    if (value == u"Zero"_s)
        return 0;
    if (value == u"One"_s)
        return 1;
    // All 64 bits set, so assign treats Ones as too wide for a Processor id.
    if (value == u"Ones"_s)
        return ~quint64(0);
    bool ok = false;
    quint64 number = 0;
    if (value.startsWith(u"0x"_s, Qt::CaseInsensitive))
        number = value.mid(2).toULongLong(&ok, 16);
    else if (!value.isEmpty() && value.at(0).isDigit())
        number = value.toULongLong(&ok, 10);
    // Also reached for digits that overflow 64 bits or a bare 0x, because the conversion then
    // reports failure.
    if (!ok)
        return std::nullopt;
    return number;
}

QList<ProcessorIds::Assigned> ProcessorIds::assign(const QList<Candidate> &candidates, bool uidInside)
{
    QList<std::optional<quint64>> values;
    QSet<int> taken;
    for (const Candidate &candidate : candidates) {
        values.append(integerLiteral(candidate.uid));
        if (values.last() && *values.last() <= 0xFF)
            taken.insert(int(*values.last()));
    }

    QList<Assigned> ids;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate &candidate = candidates.at(i);
        const std::optional<quint64> &value = values.at(i);
        if (value && *value <= 0xFF) {
            ids.append({candidate.uid, candidate.uid});
            continue;
        }
        // With the _UIDs "CPU0", Zero and One, ids 0 and 1 are taken in the first pass; the
        // string's position 0 is not free, so it gets 0x02.
        int id = int(i & 0xFF);
        if (taken.contains(id)) {
            for (int free = 0; free <= 0xFF; ++free) {
                if (!taken.contains(free)) {
                    id = free;
                    break;
                }
            }
        }
        taken.insert(id);
        const QString idText = byteHex(id);
        // A wide integer such as 0x100 stays valid as a _UID and only the id changes; a string is
        // replaced in both places.
        if (value) {
            Log::warning(u"=> "_s + candidate.proc + u" 的 _UID "_s + candidate.uid +
                         u" 超出处理器 ID 的范围 (0 到 0xFF)，处理器 ID 改用 "_s + idText);
            ids.append({idText, candidate.uid});
        } else {
            Log::warning(u"=> "_s + candidate.proc + u" 的 _UID "_s + candidate.uid +
                         (uidInside ? u" 不是整数，不能用作处理器 ID，处理器 ID 和 _UID 改用 "_s
                                    : u" 不是整数，不能用作处理器 ID，处理器 ID 改用 "_s) +
                         idText);
            ids.append({idText, idText});
        }
    }
    return ids;
}
