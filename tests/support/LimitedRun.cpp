/*
 * Starts a program through QProcess with resource limits set in the child, waits for it, then
 * collects its exit state, its output and the peak memory of the children. With a tmpfs size
 * given, the start goes through unshare and a short shell script that mounts the tmpfs first.
 * canMountTmpfs tries that same command line with a harmless program to learn whether it works
 * here. The limits are set before exec, so they also bind unshare and the shell.
 */
#include "support/LimitedRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace LimitedRun {

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

namespace {

const QString unshareProgram = u"/usr/bin/unshare"_s;

// Mounts the tmpfs in a namespace of the run's own, then runs the program there: "$1" is the size,
// "$2" the folder, the rest the program and its arguments (never pasted into the line).
QStringList inOwnTmpfs(const QString &program, const QStringList &arguments, const Limits &limits)
{
    // The word after the script becomes $0, so the size lands in $1 and the folder in $2. After
    // shift 2 the rest is the program with its arguments, and exec puts it in the shell's place,
    // so its exit code comes back unchanged.
    return QStringList{u"--mount"_s,
                       u"--propagation"_s,
                       u"private"_s,
                       u"/bin/sh"_s,
                       u"-c"_s,
                       u"mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && shift 2 && exec \"$@\""_s,
                       u"sh"_s,
                       QString::number(limits.tmpfsBytes),
                       limits.temporaryFolder,
                       program} +
           arguments;
}

} // namespace

bool canMountTmpfs()
{
    // The static initialiser runs the probe once per process; later calls return the stored
    // answer.
    static const bool can = [] {
        if (!QFileInfo::exists(unshareProgram))
            return false;
        const QString folder = QDir::temp().filePath(u"limited-run-probe"_s);
        QDir().mkpath(folder);
        Limits probe;
        probe.tmpfsBytes = 64 * 1024;
        probe.temporaryFolder = folder;
        QProcess process;
        process.start(unshareProgram, inOwnTmpfs(u"/bin/true"_s, {}, probe));
        const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
        QDir().rmdir(folder);
        return ok;
    }();
    return can;
}

Outcome run(const QString &program, const QStringList &arguments, const Limits &limits,
            const QMap<QString, QString> &environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    if (!limits.temporaryFolder.isEmpty())
        env.insert(u"TMPDIR"_s, limits.temporaryFolder);
    process.setProcessEnvironment(env);
    // Zero switches the RLIMIT_AS step in the child off.
    const qint64 memory = sanitized() ? 0 : limits.memoryBytes;
    const qint64 fileBytes = limits.fileBytes;
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([memory, fileBytes] {
        if (memory > 0) {
            const rlimit limit{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (fileBytes > 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of ending the program.
            const rlimit limit{static_cast<rlim_t>(fileBytes), static_cast<rlim_t>(fileBytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
    });
    QElapsedTimer timer;
    timer.start();
    if (limits.tmpfsBytes > 0)
        process.start(unshareProgram, inOwnTmpfs(program, arguments, limits));
    else
        process.start(program, arguments);
    Outcome outcome;
    // The wait also returns false when the program could not be started, so that case too ends
    // with finished false and exitCode -1.
    if (!process.waitForFinished(limits.milliseconds)) {
        process.kill();
        process.waitForFinished();
    } else {
        outcome.finished = true;
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    outcome.milliseconds = timer.elapsed();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    // ru_maxrss is a maximum over the children waited for: a 20 MB run after a 200 MB one still
    // reports 200 MB.
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) == 0)
        outcome.peakKilobytes = usage.ru_maxrss;
    return outcome;
}

} // namespace LimitedRun
