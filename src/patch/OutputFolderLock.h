#pragma once

#include "acpi/AcpiError.h"

#include <QString>

#include <chrono>

// Another Tabrimont process kept writing into the folder for the whole wait; nothing was written.
class OutputFolderBusy : public AcpiError {
public:
    using AcpiError::AcpiError;
};

// One writer per output folder among the processes of this program (the window and the developer
// tool alike): a hidden lock file beside the folder, in its parent directory
// (".<folder>.tabrimont.lock"), held while this process writes into the folder. It lies outside
// the folder because a batch deletes and copies whole folders.
//
// Re-entrant on the thread that holds it, so that a batch holding its folders can run each action,
// the SleepHook rebuild and the copy, which take them again. Another thread of this process waits
// like another process does. A lock left behind by a process that no longer runs is taken over.
// When the lock file cannot be made at all (a folder without write permission), the writes go on
// unlocked, as they did before there was a lock, and fail on their own if they must.
class OutputFolderLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{5000};

    // Takes the folder's lock, waiting up to `wait` for another writer to finish. Throws
    // OutputFolderBusy, naming the folder and the process that holds it, when the wait runs out.
    explicit OutputFolderLock(const QString &folder, std::chrono::milliseconds wait = defaultWait);
    ~OutputFolderLock();
    OutputFolderLock(OutputFolderLock &&other) noexcept;
    OutputFolderLock &operator=(OutputFolderLock &&) = delete;
    OutputFolderLock(const OutputFolderLock &) = delete;
    OutputFolderLock &operator=(const OutputFolderLock &) = delete;

    // The lock file of a folder (an absolute path): ".<name>.tabrimont.lock" in its parent, both as
    // the file system resolves them (a link to the folder takes the folder's lock).
    [[nodiscard]] static QString lockFilePath(const QString &folder);
    // This process holds the folder's lock now (on any thread).
    [[nodiscard]] static bool heldHere(const QString &folder);

private:
    QString _lockFile; // empty when nothing is held (moved from, or the lock file could not be made)
};
