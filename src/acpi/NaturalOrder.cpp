#include "acpi/NaturalOrder.h"

#include <QStringView>

#include <algorithm>

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isLeading(QStringView name, const QString &first)
{
    const qsizetype dot = name.indexOf(u'.');
    const QStringView head = dot < 0 ? name : name.first(dot);
    return head.toString().toLower() == first.toLower();
}

// One part of a name's key: a text run, or a run of digits compared by its value.
struct Part {
    QStringView text; // for a number: its digits without leading zeros ("0" for zero)
    bool number = false;
};

QList<Part> keyOf(QStringView name)
{
    QList<Part> parts;
    qsizetype i = 0;
    while (i < name.size()) {
        const qsizetype start = i;
        const bool digits = isAsciiDigit(name[i]);
        while (i < name.size() && isAsciiDigit(name[i]) == digits)
            ++i;
        QStringView run = name.sliced(start, i - start);
        if (digits) {
            // Values of any length compare without overflow once the leading zeros are gone.
            while (run.size() > 1 && run.front() == u'0')
                run = run.sliced(1);
        }
        parts.append({run, digits});
    }
    return parts;
}

int compareParts(const Part &a, const Part &b)
{
    if (a.number && b.number && a.text.size() != b.text.size())
        return a.text.size() < b.text.size() ? -1 : 1;
    // Two values of equal digit count, or the decimal text of a number against a text part.
    return a.text.compare(b.text, Qt::CaseSensitive);
}

} // namespace

namespace NaturalOrder {

bool lessThan(const QString &a, const QString &b, const QString &first)
{
    const bool leadingA = isLeading(a, first);
    const bool leadingB = isLeading(b, first);
    if (leadingA != leadingB)
        return leadingA;
    const QList<Part> keyA = keyOf(a);
    const QList<Part> keyB = keyOf(b);
    const qsizetype common = std::min(keyA.size(), keyB.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int order = compareParts(keyA.at(i), keyB.at(i));
        if (order != 0)
            return order < 0;
    }
    if (keyA.size() != keyB.size())
        return keyA.size() < keyB.size();
    // Equal keys (digit runs differing in leading zeros only): plain text order keeps it total.
    return a < b;
}

QStringList sortedNicely(QStringList names, const QString &first)
{
    std::stable_sort(names.begin(), names.end(),
                     [&first](const QString &a, const QString &b) { return lessThan(a, b, first); });
    return names;
}

} // namespace NaturalOrder
