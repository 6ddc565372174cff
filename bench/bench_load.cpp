// The full table-set load of each corpus machine (SSDT::loadTables on a copy of its folder): the
// wall time, the time iasl spent (CPU time of the child processes), our own CPU time beside it and
// the peak memory. Each machine loads in a process of its own, so that its peak is its own. (The
// children's peak is not shown: a child's RSS counts the parent's pages it had at fork time.)
#include "BenchCorpus.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace {

const QString resultMarker = u"@@bench_load "_s;

// Loads one machine in this process and reports its figures.
int loadOne(const QString &machine)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString folder = BenchCorpus::copyMachine(work, machine);
    SSDT ssdt;
    if (!BenchCorpus::prepare(ssdt, work))
        return 1;

    rusage selfBefore{};
    rusage childrenBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    getrusage(RUSAGE_CHILDREN, &childrenBefore);
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> loaded = ssdt.loadTables(folder);
    const double wallMs = double(timer.nsecsElapsed()) / 1e6;
    rusage selfAfter{};
    rusage childrenAfter{};
    getrusage(RUSAGE_SELF, &selfAfter);
    getrusage(RUSAGE_CHILDREN, &childrenAfter);

    const double iaslMs =
        BenchCorpus::cpuMilliseconds(childrenAfter) - BenchCorpus::cpuMilliseconds(childrenBefore);
    const double ourCpuMs =
        BenchCorpus::cpuMilliseconds(selfAfter) - BenchCorpus::cpuMilliseconds(selfBefore);
    BenchCorpus::report(resultMarker, bool(loaded),
                        {QString::number(ssdt.dsdt->tables.size()), QString::number(wallMs, 'f', 0),
                         QString::number(iaslMs, 'f', 0), QString::number(ourCpuMs, 'f', 0),
                         QString::number(double(selfAfter.ru_maxrss) / 1024.0, 'f', 1)});
    return loaded ? 0 : 1;
}

// tables, wall ms, iasl ms, our ms, peak MB.
QString row(const QString &, const QStringList &figures)
{
    const double iaslMs = figures.at(2).toDouble();
    const double oursMs = figures.at(3).toDouble();
    return figures.at(0).rightJustified(7) + figures.at(1).rightJustified(10) +
           figures.at(2).rightJustified(13) + figures.at(3).rightJustified(12) +
           (QString::number(iaslMs > 0 ? 100.0 * oursMs / iaslMs : 0.0, 'f', 0) + u" %"_s)
               .rightJustified(11) +
           figures.at(4).rightJustified(9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchCorpus::main(app, resultMarker,
                             u" tables   load ms  iasl CPU ms  our CPU ms  ours/iasl  peak MB"_s, 5, loadOne,
                             row);
}
