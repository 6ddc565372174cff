#pragma once

// What the corpus benchmarks share. Each machine runs in a child process of the benchmark (so that
// its figures, peak memory among them, are its own) on a copy of the machine's folder, and reports
// on one marked line of its standard output (the engine's log goes there too).
#include "support/TestPaths.h"

#include "core/Log.h"
#include "generators/SSDT.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace BenchCorpus {

inline double cpuMilliseconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Copies the machine's tables into work (the engine's tools unpack below it too) and returns the
// copy's folder.
inline QString copyMachine(const QTemporaryDir &work, const QString &machine)
{
    using namespace Qt::StringLiterals;
    qputenv("TABRIMONT_TOOL_DIR", QDir(work.path()).filePath(u"tools"_s).toLocal8Bit());
    const QDir source(QDir(TestPaths::corpusDir()).filePath(machine));
    const QString folder = QDir(work.path()).filePath(machine);
    QDir().mkpath(folder);
    for (const QString &name : source.entryList({u"*.aml"_s}, QDir::Files))
        QFile::copy(source.filePath(name), QDir(folder).filePath(name));
    return folder;
}

// The engine ready to load: iasl checked, output below work. False when iasl is unusable.
inline bool prepare(SSDT &ssdt, const QTemporaryDir &work)
{
    using namespace Qt::StringLiterals;
    if (!ssdt.checkIasl())
        return false;
    AcpiConfig config;
    config.outputDirectory = QDir(work.path()).filePath(u"output"_s);
    ssdt.config = config;
    return true;
}

// The child's report: marker, "ok" or "FAILED", then the figures, separated by blanks.
inline void report(const QString &marker, bool ok, const QStringList &figures)
{
    using namespace Qt::StringLiterals;
    QTextStream(stdout) << marker << (ok ? u"ok"_s : u"FAILED"_s) << u' ' << figures.join(u' ') << Qt::endl;
    Log::shutdownAll();
}

// Runs `program` (the benchmark itself) with `arguments` in a child with a HOME of its own and
// returns the figures of its marked line; absent when the child failed or did not report "ok" and
// exactly figureCount figures. `reported` receives the marked line as it came (for the message).
inline std::optional<QStringList> runChild(const QString &program, const QStringList &arguments,
                                           const QString &marker, qsizetype figureCount, QString *reported)
{
    using namespace Qt::StringLiterals;
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    child.waitForFinished(-1);
    QString result;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(marker))
            result = line.mid(marker.size());
    }
    *reported = result;
    const QStringList fields = result.split(u' ');
    if (fields.size() != figureCount + 1 || fields.at(0) != u"ok"_s || child.exitCode() != 0)
        return std::nullopt;
    return fields.mid(1);
}

// The benchmark's main. With "--machine NAME" runs that machine in this process (runOne, which
// reports). Otherwise prints header, runs every corpus machine (or the ones named) in a child,
// and prints each machine's row from the figures it reported (printRow gets the machine and the
// figures); a child that fails or reports other than figureCount figures counts as a failure.
inline int main(QCoreApplication &app, const QString &marker, const QString &header, qsizetype figureCount,
                const std::function<int(const QString &)> &runOne,
                const std::function<QString(const QString &, const QStringList &)> &printRow)
{
    using namespace Qt::StringLiterals;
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
    out << u"machine"_s.leftJustified(34) << header << Qt::endl;
    int failures = 0;
    for (const QString &machine : std::as_const(machines)) {
        QString result;
        const std::optional<QStringList> figures =
            runChild(app.applicationFilePath(), {u"--machine"_s, machine}, marker, figureCount, &result);
        if (!figures) {
            std::fprintf(stderr, "%s: failed (%s)\n", qPrintable(machine), qPrintable(result));
            ++failures;
            continue;
        }
        out << machine.leftJustified(34) << printRow(machine, *figures) << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace BenchCorpus
