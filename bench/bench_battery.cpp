// The battery engine's analysis of each corpus laptop beside the load that precedes it: the load
// (SSDT::loadTables on a copy of the machine's folder) with the time iasl spent in it, then the
// analysis as the battery action runs it (namespace index, batteries and ECs, dependency table and
// its log), best of three runs. Each machine runs in a process of its own; the engine's log goes to
// standard output, so the child reports on one marked line.
#include "support/TestInternals.h"
#include "BenchCorpus.h"

#include "battery/BatteryNamespaceResolver.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString resultMarker = u"@@bench_battery "_s;

// One analysis as the battery action runs it; the number of rows of the table, -1 when the
// machine has no usable battery or EC.
qsizetype analyse(SSDT &ssdt)
{
    TestInternals::batteryExternalLines(ssdt).clear();
    TestInternals::batteryReportedNotes(ssdt).clear();
    TestInternals::batteryNamespaceObjects(ssdt) = BatteryNamespaceResolver::collectObjects(
        ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
    const QList<BatteryDevice> batteries = TestInternals::findBatteryDevices(ssdt);
    const QList<EcDevice> ecs = TestInternals::findECDevices(ssdt);
    if (batteries.isEmpty() || ecs.isEmpty())
        return -1;
    TestInternals::batteryNamespaceObjects(ssdt) =
        BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecs, TestInternals::batteryNamespaceObjects(ssdt));
    const BatteryDependencyTable table = TestInternals::buildBatteryDependencyTable(ssdt, 
        batteries, ecs, {u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s}, batteries.size() > 1);
    TestInternals::logBatteryDependencyTable(table.entries);
    return table.entries.size();
}

int runOne(const QString &machine)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString folder = BenchCorpus::copyMachine(work, machine);
    SSDT ssdt;
    if (!BenchCorpus::prepare(ssdt, work))
        return 1;

    rusage childrenBefore{};
    getrusage(RUSAGE_CHILDREN, &childrenBefore);
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> loaded = ssdt.loadTables(folder);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    rusage childrenAfter{};
    getrusage(RUSAGE_CHILDREN, &childrenAfter);
    const double iaslMs =
        BenchCorpus::cpuMilliseconds(childrenAfter) - BenchCorpus::cpuMilliseconds(childrenBefore);

    double bestMs = -1;
    qsizetype rows = -1;
    for (int run = 0; loaded && run < 3; ++run) {
        timer.restart();
        rows = analyse(ssdt);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        bestMs = bestMs < 0 ? ms : std::min(bestMs, ms);
    }
    BenchCorpus::report(resultMarker, bool(loaded),
                        {QString::number(ssdt.dsdt->tables.size()), QString::number(loadMs, 'f', 0),
                         QString::number(iaslMs, 'f', 0), QString::number(bestMs, 'f', 1),
                         QString::number(rows)});
    return loaded ? 0 : 1;
}

// tables, load ms, iasl ms, battery ms, table rows (-1: no usable battery or EC).
QString row(const QString &, const QStringList &figures)
{
    const double iaslMs = figures.at(2).toDouble();
    const double batteryMs = figures.at(3).toDouble();
    const bool analysed = figures.at(4) != u"-1"_s;
    return figures.at(0).rightJustified(7) + figures.at(1).rightJustified(10) +
           figures.at(2).rightJustified(13) + figures.at(3).rightJustified(12) +
           (QString::number(iaslMs > 0 ? 100.0 * batteryMs / iaslMs : 0.0, 'f', 1) + u" %"_s)
               .rightJustified(14) +
           (analysed ? figures.at(4) : u"-"_s).rightJustified(12);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchCorpus::main(app, resultMarker,
                             u" tables   load ms  iasl CPU ms  battery ms  battery/iasl  table rows"_s, 5,
                             runOne, row);
}
