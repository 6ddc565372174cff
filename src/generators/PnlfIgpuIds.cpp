/*
 * Holds the id lists and writes a list as the size and the items of an ASL package; both must come
 * from the same list, or the declared size would not match the items.
 */
#include "generators/PnlfIgpuIds.h"

#include "core/Util.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace PnlfIgpuIds {

const QList<quint16> range0x710{0x010B, 0x0102, 0x0106, 0x1106, 0x1601, 0x0116, 0x0126, 0x0112,
                                0x0122, 0x0152, 0x0156, 0x0162, 0x0166, 0x016A, 0x0046, 0x0042};

const QList<quint16> range0xFFFF{0x3E9B, 0x3EA5, 0x3E92, 0x3E91, 0x3EA0, 0x3EA6, 0x3E98, 0x9BC8, 0x9BC5,
                                 0x9BC4, 0xFF05, 0x8A70, 0x8A71, 0x8A51, 0x8A5C, 0x8A5D, 0x8A52, 0x8A53,
                                 0x8A56, 0x8A5A, 0x8A5B, 0x9B41, 0x9B21, 0x9BCA, 0x9BA4};

// 0x0A1E stands twice, as the table has always had it.
const QList<quint16> range0xAD9{0x0D26, 0x0A26, 0x0D22, 0x0412, 0x0416, 0x0A16, 0x0A1E, 0x0A1E,
                                0x0A2E, 0x041E, 0x041A, 0x0BD1, 0x0BD2, 0x0BD3, 0x1606, 0x160E,
                                0x1616, 0x161E, 0x1626, 0x1622, 0x1612, 0x162B};

QString packageSize(const QList<quint16> &ids)
{
    // A repeated id counts each time, as packageItems writes it each time: the 22 entries of
    // range0xAD9 give 0x16.
    return Util::hexy(ids.size(), 2);
}

QString packageItems(const QList<quint16> &ids, int indent, Digits digits)
{
    QStringList lines;
    for (const quint16 id : ids) {
        // With asDisassembled, 0x0046 takes two digits and 0x0102 takes four.
        const int width = digits == Digits::four || id > 0xFF ? 4 : 2;
        lines << QString(indent, u' ') + Util::hexy(id, width);
    }
    return lines.join(u",\n"_s);
}

} // namespace PnlfIgpuIds
