// The full table-set load of each corpus machine (SSDT::loadTables on a copy of its folder): the
// wall time, the time iasl spent (CPU time of the child processes), our own CPU time beside it and
// the peak memory. Each machine loads in a process of its own, so that its peak is its own. (The
// children's peak is not shown: a child's RSS counts the parent's pages it had at fork time.)
#include "support/TestPaths.h"

#include "core/Log.h"
#include "generators/SSDT.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString resultMarker = u"@@bench_load "_s;

double cpuMilliseconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Loads one machine in this process and prints one marked result line.
int loadOne(const QString &machine)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    qputenv("TABRIMONT_TOOL_DIR", QDir(work.path()).filePath(u"tools"_s).toLocal8Bit());
    const QDir source(QDir(TestPaths::corpusDir()).filePath(machine));
    const QString folder = QDir(work.path()).filePath(machine);
    QDir().mkpath(folder);
    for (const QString &name : source.entryList({u"*.aml"_s}, QDir::Files))
        QFile::copy(source.filePath(name), QDir(folder).filePath(name));

    SSDT ssdt;
    if (!ssdt.checkIasl())
        return 1;
    AcpiConfig config;
    config.outputDirectory = QDir(work.path()).filePath(u"output"_s);
    ssdt.config = config;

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

    const double iaslMs = cpuMilliseconds(childrenAfter) - cpuMilliseconds(childrenBefore);
    const double ourCpuMs = cpuMilliseconds(selfAfter) - cpuMilliseconds(selfBefore);
    QTextStream out(stdout);
    out << resultMarker << (loaded ? u"ok"_s : u"FAILED"_s) << u' ' << ssdt.dsdt->tables.size() << u' '
        << QString::number(wallMs, 'f', 0) << u' ' << QString::number(iaslMs, 'f', 0) << u' '
        << QString::number(ourCpuMs, 'f', 0) << u' '
        << QString::number(double(selfAfter.ru_maxrss) / 1024.0, 'f', 1) << Qt::endl;
    Log::shutdownAll();
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"--machine"_s)
        return loadOne(arguments.at(2));

    QTextStream out(stdout);
    const QDir corpus(TestPaths::corpusDir());
    QStringList machines = corpus.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (arguments.size() > 1)
        machines = arguments.mid(1);
    if (machines.isEmpty()) {
        std::fprintf(stderr, "no corpus at %s\n", qPrintable(corpus.path()));
        return 1;
    }
    out << u"machine"_s.leftJustified(34)
        << u" tables   load ms  iasl CPU ms  our CPU ms  ours/iasl  peak MB"_s << Qt::endl;
    int failures = 0;
    for (const QString &machine : std::as_const(machines)) {
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        child.setProcessEnvironment(environment);
        child.start(app.applicationFilePath(), {u"--machine"_s, machine});
        child.waitForFinished(-1);
        QString result;
        for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(resultMarker))
                result = line.mid(resultMarker.size());
        }
        const QStringList fields = result.split(u' ');
        if (fields.size() != 6 || fields.at(0) != u"ok"_s || child.exitCode() != 0) {
            std::fprintf(stderr, "%s: load failed (%s)\n", qPrintable(machine), qPrintable(result));
            ++failures;
            continue;
        }
        const double iaslMs = fields.at(3).toDouble();
        const double oursMs = fields.at(4).toDouble();
        out << machine.leftJustified(34) << fields.at(1).rightJustified(7) << fields.at(2).rightJustified(10)
            << fields.at(3).rightJustified(13) << fields.at(4).rightJustified(12)
            << (QString::number(iaslMs > 0 ? 100.0 * oursMs / iaslMs : 0.0, 'f', 0) + u" %"_s)
                   .rightJustified(11)
            << fields.at(5).rightJustified(9) << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}
