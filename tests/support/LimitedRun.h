#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// A program run as it would go on a user's machine when a file is hostile: under a time limit and
// a memory limit, optionally on a disk that takes no file above a size, or with a temporary folder
// on a small disk of its own. A run that blocks is killed at the time limit; one that eats memory
// fails its allocations at the memory limit.
namespace LimitedRun {

struct Limits {
    int milliseconds = 60000;
    // Address space of the program (RLIMIT_AS); the sanitizer build reserves terabytes of it, so
    // there the peak resident size of the run is checked instead (Outcome::peakKilobytes).
    qint64 memoryBytes = qint64(1) << 30;
    qint64 fileBytes = 0; // RLIMIT_FSIZE; 0: none
    // A tmpfs of this size mounted on `temporaryFolder` for the run alone (a mount namespace of its
    // own, so nothing is left mounted), given to the program as TMPDIR. Needs root.
    qint64 tmpfsBytes = 0;
    QString temporaryFolder;
};

struct Outcome {
    bool finished = false; // ended on its own within the time
    int exitCode = -1;     // -1 when it crashed or was killed
    QString out;
    QString err;
    qint64 milliseconds = 0;
    // The largest resident size of this process's children so far (getrusage RUSAGE_CHILDREN).
    qint64 peakKilobytes = 0;
};

Outcome run(const QString &program, const QStringList &arguments, const Limits &limits,
            const QMap<QString, QString> &environment = {});

// A tmpfs can be mounted for a run here (root, and a kernel that lets us make a mount namespace).
bool canMountTmpfs();

// The sanitizer build: its address space is not limited.
bool sanitized();

} // namespace LimitedRun
