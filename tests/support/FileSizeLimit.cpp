/*
 * Runs a process under a file-size limit, and lets a test executable start itself that way.
 * runSelf() puts the switch before the arguments, and testMain() in the new process recognises it
 * and calls child instead of the tests.
 */
#include "support/FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace FileSizeLimit {

namespace {

const QString childSwitch = u"--child"_s;

} // namespace

void apply(QProcess &process, qint64 bytes)
{
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([bytes] {
        // Soft and hard limit are both set, so an unprivileged child cannot raise its limit again.
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec.
        ::signal(SIGXFSZ, SIG_IGN);
    });
}

ChildRun runSelf(const QStringList &arguments, qint64 bytes, int timeoutMilliseconds)
{
    QProcess child;
    apply(child, bytes);
    child.start(QCoreApplication::applicationFilePath(), QStringList{childSwitch} + arguments);
    ChildRun run;
    // Also false when the program could not start; finished and exitCode then keep their defaults,
    // false and -1.
    if (!child.waitForFinished(timeoutMilliseconds)) {
        child.kill();
        child.waitForFinished();
    } else {
        run.finished = child.exitStatus() == QProcess::NormalExit;
        run.exitCode = child.exitCode();
    }
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    return run;
}

int testMain(int argc, char *argv[], const std::function<int(const QStringList &arguments)> &child,
             const std::function<int(int argc, char *argv[])> &tests)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // value(1) is empty without arguments, so a plain start runs the tests.
    if (arguments.value(1) == childSwitch)
        return child(arguments.mid(2));
    return tests(argc, argv);
}

} // namespace FileSizeLimit
