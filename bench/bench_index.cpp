// Per corpus DSDT: iasl's decompile time beside ours for the index build and one widening.
#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/ListingReader.h"
#include "acpi/NamespaceIndex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Fractional milliseconds from the nanosecond clock, because a widening can take well under one
// millisecond and is printed with three decimals.
double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main()
{
    QTextStream out(stdout);
    const QDir corpus(TestPaths::corpusDir());
    const QStringList machines = corpus.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // A missing corpus folder also gives an empty list, so it ends here like an empty one.
    if (machines.isEmpty()) {
        std::fprintf(stderr, "no corpus at %s\n", qPrintable(corpus.path()));
        return 1;
    }
    out << u"machine"_s.leftJustified(34) << u"   lines   iasl ms  record ms   index ms  widen ms  pad"_s
        << Qt::endl;
    int failures = 0;
    for (const QString &machine : machines) {
        QElapsedTimer timer;
        timer.start();
        const IaslTable table = IaslFixture::decompileFile(corpus.filePath(machine + u"/DSDT.aml"_s));
        const double iaslMs = milliseconds(timer);
        if (!table.ok()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(machine), qPrintable(table.error));
            ++failures;
            continue;
        }

        // Everything the loader does with the listing: clean-up, index, header and hex tail.
        timer.restart();
        const AcpiTableRecord record = ListingReader::readRecord(u"DSDT.aml"_s, table.listing, table.raw);
        const double recordMs = milliseconds(timer);

        // The index alone, once more on the finished lines.
        timer.restart();
        const QList<ScopeLineEntry> scopes = NamespaceIndex::getScopes(record.lines());
        const QList<NamespaceEntry> paths = NamespaceIndex::getPaths(record.lines());
        const double indexMs = milliseconds(timer);
        // Checks the rebuilt index against the one readRecord stored, entry by entry and in order.
        // A difference makes the exit status 1, but the machine's row is still printed.
        if (paths != record.paths || scopes != record.scopes)
            ++failures;

        // One widening: the _STA method declared last in the table (the longest walk from the top).
        const NamespaceEntry *target = nullptr;
        for (const NamespaceEntry &entry : record.paths) {
            if (entry.kind == u"Method" && entry.path.endsWith(u"._STA") &&
                (!target || entry.lineIndex > target->lineIndex))
                target = &entry;
        }
        // Without a matching method the row shows "-" and 0.000.
        QString pad = u"-"_s;
        double widenMs = 0;
        if (target) {
            timer.restart();
            try {
                const HexBlock block = AmlHex::findNextHex(record.lines(), target->lineIndex);
                // 5F 53 54 41 are the ASCII bytes of "_STA". The search for a unique pad starts
                // from the first line of the hex block found for the method.
                const UniquePad found =
                    AmlHex::getShortestUniquePad(record.lines(), record.raw, u"5F535441"_s, block.firstLine);
                pad = found.prefix + u"[_STA]"_s + found.suffix;
            } catch (const AcpiError &error) {
                // A widening that throws puts its message in the pad column and does not count as
                // a failure; its time runs up to the throw.
                pad = error.message();
            }
            widenMs = milliseconds(timer);
        }
        out << machine.leftJustified(34) << QString::number(record.lines().size()).rightJustified(8)
            << QString::number(iaslMs, 'f', 1).rightJustified(10)
            << QString::number(recordMs, 'f', 1).rightJustified(11)
            << QString::number(indexMs, 'f', 1).rightJustified(11)
            << QString::number(widenMs, 'f', 3).rightJustified(10) << u"  "_s << pad << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}
