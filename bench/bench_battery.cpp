// The battery engine's analysis of each corpus laptop beside the load that precedes it: the load
// (SSDT::loadTables on a copy of the machine's folder) with the time iasl spent in it, then the
// analysis as the battery action runs it (namespace index, batteries and ECs, dependency table and
// its log), best of three runs. Each machine runs in a process of its own; the engine's log goes to
// standard output, so the child reports on one marked line.
#include "support/TestPaths.h"

#include "battery/BatteryNamespaceResolver.h"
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

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString resultMarker = u"@@bench_battery "_s;

double cpuMilliseconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One analysis as the battery action runs it; the number of rows of the table, -1 when the
// machine has no usable battery or EC.
qsizetype analyse(SSDT &ssdt)
{
    ssdt._batteryExternalLines.clear();
    ssdt._batteryReportedNotes.clear();
    ssdt._batteryNamespaceObjects = BatteryNamespaceResolver::collectObjects(
        ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
    const QList<BatteryDevice> batteries = ssdt._findBatteryDevices();
    const QList<EcDevice> ecs = ssdt._findECDevices();
    if (batteries.isEmpty() || ecs.isEmpty())
        return -1;
    ssdt._batteryNamespaceObjects =
        BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecs, ssdt._batteryNamespaceObjects);
    const BatteryDependencyTable table = ssdt._buildBatteryDependencyTable(
        batteries, ecs, {u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s}, batteries.size() > 1);
    SSDT::_logBatteryDependencyTable(table.entries);
    return table.entries.size();
}

int runOne(const QString &machine)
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

    rusage childrenBefore{};
    getrusage(RUSAGE_CHILDREN, &childrenBefore);
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> loaded = ssdt.loadTables(folder);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    rusage childrenAfter{};
    getrusage(RUSAGE_CHILDREN, &childrenAfter);
    const double iaslMs = cpuMilliseconds(childrenAfter) - cpuMilliseconds(childrenBefore);

    double bestMs = -1;
    qsizetype rows = -1;
    for (int run = 0; loaded && run < 3; ++run) {
        timer.restart();
        rows = analyse(ssdt);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        bestMs = bestMs < 0 ? ms : std::min(bestMs, ms);
    }
    QTextStream out(stdout);
    out << resultMarker << (loaded ? u"ok"_s : u"FAILED"_s) << u' ' << ssdt.dsdt->tables.size() << u' '
        << QString::number(loadMs, 'f', 0) << u' ' << QString::number(iaslMs, 'f', 0) << u' '
        << QString::number(bestMs, 'f', 1) << u' ' << rows << Qt::endl;
    Log::shutdownAll();
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"--machine"_s)
        return runOne(arguments.at(2));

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
        << u" tables   load ms  iasl CPU ms  battery ms  battery/iasl  table rows"_s << Qt::endl;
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
            std::fprintf(stderr, "%s: failed (%s)\n", qPrintable(machine), qPrintable(result));
            ++failures;
            continue;
        }
        const double iaslMs = fields.at(3).toDouble();
        const double batteryMs = fields.at(4).toDouble();
        const bool analysed = fields.at(5) != u"-1"_s;
        out << machine.leftJustified(34) << fields.at(1).rightJustified(7) << fields.at(2).rightJustified(10)
            << fields.at(3).rightJustified(13) << fields.at(4).rightJustified(12)
            << (QString::number(iaslMs > 0 ? 100.0 * batteryMs / iaslMs : 0.0, 'f', 1) + u" %"_s)
                   .rightJustified(14)
            << (analysed ? fields.at(5) : u"-"_s).rightJustified(12) << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}
