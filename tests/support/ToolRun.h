#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// One run of the developer tool (tabrimont-run) as a process of its own, as a user starts it.
struct ToolRun {
    int exitCode = -1; // -1 when it crashed, was killed or did not finish
    QString out;
    QString err;

    // Runs the tool with these arguments and waits for its end; one that has not ended within
    // timeoutMs is killed and says so in err.
    static ToolRun of(const QStringList &arguments, int timeoutMs = 300'000);
    // Waits for a run someone else set up and started (another user, limits, an environment).
    static ToolRun finish(QProcess &process, int timeoutMs = 300'000);
    // The lines of its output ("[LEVEL] message", without time and channel) that hold every
    // phrase: for lines checked by what they say rather than word for word.
    [[nodiscard]] QStringList holding(const QStringList &phrases) const;
    // For a failed check: the exit status, what the tool said on error and the end of its output.
    [[nodiscard]] QString describe(int outputTail = 4000) const;
};
