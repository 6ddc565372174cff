#include "core/Run.h"

#include "core/ExecutablePermissionManager.h"

#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <memory>
#include <vector>

#include <sys/personality.h>

using namespace Qt::StringLiterals;

namespace {

const QString shellProgram = u"/bin/sh"_s;

QStringList failure(const QString &description)
{
    qDebug().noquote() << u"命令执行失败: "_s + description;
    return {QString(), u"Error: "_s + description, u"1"_s};
}

// Malformed UTF-8 becomes replacement characters: the exit code, not the bytes, tells success.
QString decoded(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

// One command on its way: either already answered (nothing to start, or the start failed) or running.
// What it prints goes to two files that are read when it has ended: a pipe would wake this thread
// for every line a child writes (iasl writes each of its messages on its own).
struct Started {
    std::unique_ptr<QProcess> process;
    std::unique_ptr<QTemporaryFile> output;
    std::unique_ptr<QTemporaryFile> errors;
    bool discarded = false;
    QStringList result;
};

std::unique_ptr<QTemporaryFile> outputFile()
{
    auto file = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(u"tabrimont-run-XXXXXX"_s));
    if (!file->open())
        return nullptr;
    return file;
}

// What a child printed on one channel: its file when it had one, else its pipe.
QByteArray printed(const Started &started, QProcess::ProcessChannel channel)
{
    if (started.discarded)
        return {};
    const bool output = channel == QProcess::StandardOutput;
    QTemporaryFile *file = output ? started.output.get() : started.errors.get();
    if (!file)
        return output ? started.process->readAllStandardOutput() : started.process->readAllStandardError();
    file->seek(0);
    return file->readAll();
}

Started start(const RunCommand &command)
{
    Started started;
    if (command.args.isEmpty()) {
        started.result = {u"No command"_s, QString(), u"1"_s};
        return started;
    }
    if (command.message)
        qDebug().noquote() << *command.message;
    if (command.show)
        qDebug().noquote() << u"执行命令: "_s + command.args.join(u' ');

    ExecutablePermissionManager::instance().ensureExecutable(command.args.first());

    auto process = std::make_unique<QProcess>();
    if (command.shell) {
        process->setProgram(shellProgram);
        process->setArguments({u"-c"_s, command.args.join(u' ')});
    } else {
        process->setProgram(command.args.first());
        process->setArguments(command.args.mid(1));
    }
    if (command.workingDirectory && !command.workingDirectory->isEmpty())
        process->setWorkingDirectory(*command.workingDirectory);
    if (!command.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
    }

    if (command.fixedAddressLayout) {
        // In the child, before it runs the program. Where the system refuses, it runs as usual.
        process->setChildProcessModifier([] {
            const int current = personality(0xffffffff);
            if (current != -1)
                personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
        });
    }

    // Nothing is ever fed to a child; an open input would keep a reading program waiting forever.
    process->setStandardInputFile(QProcess::nullDevice());
    started.discarded = command.discardOutput;
    if (command.discardOutput) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    } else {
        // Without room for the files (a full or read-only temporary folder) the pipes serve.
        started.output = outputFile();
        started.errors = started.output ? outputFile() : nullptr;
        if (!started.errors)
            started.output.reset();
        if (started.output) {
            process->setStandardOutputFile(started.output->fileName());
            process->setStandardErrorFile(started.errors->fileName());
        }
    }
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(-1)) {
        started.result = failure(process->errorString());
        return started;
    }
    started.process = std::move(process);
    return started;
}

QStringList finish(Started &started)
{
    QProcess &process = *started.process;
    if (!process.waitForFinished(-1) && process.state() != QProcess::NotRunning)
        return failure(process.errorString());
    const QString out = decoded(printed(started, QProcess::StandardOutput));
    const QString err = decoded(printed(started, QProcess::StandardError));
    // A child ended by a signal reports the negated signal number, as POSIX shells' callers expect;
    // it must never read as "0".
    const int code = process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
    return {out, err, QString::number(code)};
}

} // namespace

QStringList Run::run(const QList<RunCommand> &commands) const
{
    if (commands.isEmpty())
        return {QString(), QString(), u"1"_s};

    // Every child is started before any is waited for, so they all run at the same time.
    std::vector<Started> running;
    running.reserve(static_cast<std::size_t>(commands.size()));
    for (const RunCommand &command : commands)
        running.push_back(start(command));

    QStringList first;
    for (std::size_t i = 0; i < running.size(); ++i) {
        QStringList result = running[i].process ? finish(running[i]) : running[i].result;
        if (i == 0)
            first = std::move(result);
    }
    return first;
}

QStringList Run::run(const QStringList &args, const std::optional<QString> &workingDirectory) const
{
    RunCommand command;
    command.args = args;
    command.workingDirectory = workingDirectory;
    return run(QList<RunCommand>{command});
}
