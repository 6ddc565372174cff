// The full table-set load of each corpus machine (SSDT::loadTables on a copy of its folder), once
// serially and once with the decompiles running at once: the serial sum of the iasl runs (their
// wall times, one after the other, in the serial load), the wall time of each load, the CPU time
// iasl spent (children) beside our own (every thread of ours) and the peak memory, and the DSDT's
// own decompile timed alone (a load cannot end before it: the floor of its wall time). Each load runs
// in a process of its own, so that its peak is its own. (The children's peak is not shown: a
// child's RSS counts the parent's pages it had at fork time.)
//
//   bench_load [--repeat N] [machine...]
// every corpus machine when none is named; with --repeat each load runs N times and every figure
// is the best (lowest) of its runs, which keeps the noise of a busy machine out.
#include "BenchCorpus.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString resultMarker = u"@@bench_load "_s;

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// Loads one machine in this process with at most `threads` decompiles at once (0: one per core)
// and prints one marked result line.
int loadOne(const QString &machine, int threads)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString folder = BenchCorpus::copyMachine(work, machine);
    SSDT ssdt;
    if (!BenchCorpus::prepare(ssdt, work))
        return 1;
    ssdt.dsdt->decompileThreads = threads;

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

    // The DSDT's own decompile, once more alone: no load of the set can end before it has.
    const TableDecompile dsdtAlone =
        ssdt.dsdt->decompileTable(QDir(folder).filePath(u"DSDT.aml"_s), {}, false,
                                  ssdt.dsdt->tool ? ssdt.dsdt->tool->iasl() : QString(), QDir::tempPath());

    const double iaslMs =
        BenchCorpus::cpuMilliseconds(childrenAfter) - BenchCorpus::cpuMilliseconds(childrenBefore);
    const double ourCpuMs =
        BenchCorpus::cpuMilliseconds(selfAfter) - BenchCorpus::cpuMilliseconds(selfBefore);
    BenchCorpus::report(resultMarker, bool(loaded),
                        {QString::number(ssdt.dsdt->tables.size()), QString::number(wallMs, 'f', 0),
                         QString::number(iaslMs, 'f', 0), QString::number(ourCpuMs, 'f', 0),
                         QString::number(double(selfAfter.ru_maxrss) / 1024.0, 'f', 1),
                         QString::number(ssdt.dsdt->iaslRuns),
                         QString::number(double(ssdt.dsdt->iaslNanoseconds) / 1e6, 'f', 0),
                         QString::number(double(dsdtAlone.iaslNanoseconds) / 1e6, 'f', 0)});
    return loaded ? 0 : 1;
}

struct LoadFigures {
    int tables = 0;
    double wallMs = 0;
    double iaslCpuMs = 0;
    double ourCpuMs = 0;
    double peakMb = 0;
    int iaslRuns = 0;
    double iaslSumMs = 0;
    double dsdtMs = 0;
};

// Runs one load in a child process; absent when it failed.
std::optional<LoadFigures> measureOnce(const QString &program, const QString &machine, int threads)
{
    QString result;
    const std::optional<QStringList> fields = BenchCorpus::runChild(
        program, {u"--machine"_s, machine, QString::number(threads)}, resultMarker, 8, &result);
    if (!fields) {
        std::fprintf(stderr, "%s: load failed (%s)\n", qPrintable(machine), qPrintable(result));
        return std::nullopt;
    }
    return LoadFigures{fields->at(0).toInt(),    fields->at(1).toDouble(), fields->at(2).toDouble(),
                       fields->at(3).toDouble(), fields->at(4).toDouble(), fields->at(5).toInt(),
                       fields->at(6).toDouble(), fields->at(7).toDouble()};
}

// The best of `repeat` loads, figure by figure.
std::optional<LoadFigures> measure(const QString &program, const QString &machine, int threads, int repeat)
{
    std::optional<LoadFigures> best;
    for (int round = 0; round < repeat; ++round) {
        const std::optional<LoadFigures> figures = measureOnce(program, machine, threads);
        if (!figures)
            return std::nullopt;
        if (!best) {
            best = figures;
            continue;
        }
        best->wallMs = std::min(best->wallMs, figures->wallMs);
        best->iaslCpuMs = std::min(best->iaslCpuMs, figures->iaslCpuMs);
        best->ourCpuMs = std::min(best->ourCpuMs, figures->ourCpuMs);
        best->peakMb = std::min(best->peakMb, figures->peakMb);
        best->iaslSumMs = std::min(best->iaslSumMs, figures->iaslSumMs);
        best->dsdtMs = std::min(best->dsdtMs, figures->dsdtMs);
    }
    return best;
}

QString column(double value, int width, int decimals = 0)
{
    return QString::number(value, 'f', decimals).rightJustified(width);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == u"--machine"_s)
        return loadOne(arguments.at(2), arguments.at(3).toInt());

    QTextStream out(stdout);
    QStringList named = arguments.mid(1);
    int repeat = 1;
    if (named.size() >= 2 && named.first() == u"--repeat"_s) {
        repeat = std::max(1, named.at(1).toInt());
        named = named.mid(2);
    }
    const QDir corpus(TestPaths::corpusDir());
    QStringList machines = corpus.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (!named.isEmpty())
        machines = named;
    if (machines.isEmpty()) {
        std::fprintf(stderr, "no corpus at %s\n", qPrintable(corpus.path()));
        return 1;
    }
    out << QThread::idealThreadCount() << u" cores, load average "_s << loadAverage() << u", best of "_s
        << repeat << Qt::endl;
    out << u"iasl sum: the wall times of the serial load's iasl runs added up; serial, load: wall time of "
           u"the serial and the concurrent load; ratio: load / iasl sum; DSDT: the DSDT's own decompile "
           u"(iasl alone), the least a load can take; floor: DSDT / iasl sum; CPU and peak of the "
           u"concurrent load"_s
        << Qt::endl;
    out << u"machine"_s.leftJustified(32)
        << u" tables runs iasl sum ms serial ms load ms ratio DSDT ms floor iasl CPU ms our CPU ms ours/iasl "
           u"peak MB"_s
        << Qt::endl;
    int failures = 0;
    for (const QString &machine : std::as_const(machines)) {
        const std::optional<LoadFigures> serial = measure(app.applicationFilePath(), machine, 1, repeat);
        const std::optional<LoadFigures> concurrent = measure(app.applicationFilePath(), machine, 0, repeat);
        if (!serial || !concurrent) {
            ++failures;
            continue;
        }
        const double ratio = serial->iaslSumMs > 0 ? concurrent->wallMs / serial->iaslSumMs : 0.0;
        const double share =
            concurrent->iaslCpuMs > 0 ? 100.0 * concurrent->ourCpuMs / concurrent->iaslCpuMs : 0;
        out << machine.leftJustified(32) << QString::number(concurrent->tables).rightJustified(7)
            << QString::number(serial->iaslRuns).rightJustified(5) << column(serial->iaslSumMs, 12)
            << column(serial->wallMs, 10) << column(concurrent->wallMs, 8) << column(ratio, 6, 2)
            << column(serial->dsdtMs, 8)
            << column(serial->iaslSumMs > 0 ? serial->dsdtMs / serial->iaslSumMs : 0.0, 6, 2)
            << column(concurrent->iaslCpuMs, 12) << column(concurrent->ourCpuMs, 11)
            << (QString::number(share, 'f', 1) + u" %"_s).rightJustified(10)
            << column(concurrent->peakMb, 8, 1) << Qt::endl;
    }
    out << u"load average "_s << loadAverage() << Qt::endl;
    return failures == 0 ? 0 : 1;
}
