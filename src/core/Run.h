#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One external command. Only "args" is set by the callers of this program.
struct RunCommand {
    QStringList args;                        // the program followed by its arguments
    bool shell = false;                      // run through /bin/sh -c
    bool sudo = false;                       // accepted and ignored
    std::optional<QString> workingDirectory; // absent: the current one
    QMap<QString, QString> environment;      // added to the inherited environment
    std::optional<QString> message;          // printed on the console before the start
    bool show = false;                       // print the command line before the start
    bool discardOutput = false;              // what the child prints is not kept (both texts empty)
    // The child's addresses are not randomised, so that a program whose output depends on where
    // its memory lies (iasl reads freed memory while it re-parses a table against external
    // methods, and prints it as a name) prints the same for the same input every time.
    bool fixedAddressLayout = false;
};

// Runs external programs as child processes and returns what they printed and how they ended:
// [standard output, standard error, exit code] as texts, "1" for every failure of the runner.
class Run {
public:
    // Starts every command at once, waits for all, and returns the first one's result.
    QStringList run(const QList<RunCommand> &commands) const;
    // Convenience for the usual single command given by its argument list.
    QStringList run(const QStringList &args,
                    const std::optional<QString> &workingDirectory = std::nullopt) const;
};
