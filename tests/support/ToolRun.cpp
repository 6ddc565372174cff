/*
 * Runs the tool as a child process and keeps its exit code and both output streams. ToolRun::of
 * starts the process and hands it to finish, which waits and collects; describe and holding then
 * only read the result.
 */
#include "support/ToolRun.h"

#include <QProcess>

#include <algorithm>

using namespace Qt::StringLiterals;

ToolRun ToolRun::of(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    return finish(process, timeoutMs);
}

ToolRun ToolRun::finish(QProcess &process, int timeoutMs)
{
    ToolRun run;
    // This is false also when the tool never started. The second wait gives the killed process
    // time to end before its QProcess is destroyed; out stays empty.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish: "_s + process.errorString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString ToolRun::describe(int outputTail) const
{
    return u"exit "_s + QString::number(exitCode) + u'\n' + err + u'\n' + out.right(outputTail);
}

QStringList ToolRun::holding(const QStringList &phrases) const
{
    QStringList found;
    for (const QString &line : out.split(u'\n')) {
        // "<time> [default] [LEVEL] message"
        const qsizetype level = line.indexOf(u"] ["_s);
        // From "12:00 [default] [INFO] done" this keeps "[INFO] done".
        const QString shown = level < 0 ? line : line.mid(level + 2);
        if (std::all_of(phrases.cbegin(), phrases.cend(),
                        [&shown](const QString &p) { return shown.contains(p); }))
            found << shown;
    }
    return found;
}
