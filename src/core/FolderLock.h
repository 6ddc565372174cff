#pragma once

#include "core/AcpiError.h"

#include <QString>

#include <chrono>

// The folder could not be had for writing: the run stops, and nothing was written.
class FolderUnavailable : public AcpiError {
public:
    using AcpiError::AcpiError;
};

// Another Tabrimont process kept writing into the folder for the whole wait.
class FolderBusy : public FolderUnavailable {
public:
    using FolderUnavailable::FolderUnavailable;
};

// The folder's lock cannot be taken at all (its lock path is a folder or a link, the parent takes
// no new file, an interrupted write cannot be undone).
class FolderLockError : public FolderUnavailable {
public:
    using FolderUnavailable::FolderUnavailable;
};

// One writer per folder among the processes of this program (the window and the developer tool
// alike): a kernel lock (flock) on a hidden file beside the folder, in its parent directory
// (".<folder>.tabrimont.lock"), held while this process writes into the folder. It lies outside
// the folder because a batch replaces whole folders. The kernel drops the lock when its process
// dies, so a lock file a killed process left is simply taken; the file's text only names the
// holder for messages.
//
// Taking a folder's lock first undoes whatever a killed writer left half done there (see
// FolderTransaction::recover), so every holder finds the folder in one consistent state.
//
// Re-entrant on the thread that holds it, so that a batch holding its folders can run each
// action, the SleepHook rebuild and the copy, which take them again. Another thread of this
// process waits like another process does.
class FolderLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{5000};

    // Takes the folder's lock, waiting up to `wait` for another writer to finish. Throws FolderBusy,
    // naming the folder and the process that holds it, when the wait runs out, and FolderLockError
    // when the lock cannot be taken at all. Creates the folder's parent when it is missing, never
    // the folder itself.
    explicit FolderLock(const QString &folder, std::chrono::milliseconds wait = defaultWait);
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&) = delete;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // The folder as the file system resolves it (a link to a folder is the folder): its longest
    // existing part resolved, the rest as given. Two paths of one folder take one lock.
    [[nodiscard]] static QString canonicalFolder(const QString &folder);
    // A hidden file name beside the folder for its bookkeeping, suffix one of ".lock", ".journal",
    // ".staging-XXXXXX": ".<name>.tabrimont<suffix>", the name shortened and completed by a hash
    // of it where the whole would not fit a file name (255 bytes).
    [[nodiscard]] static QString besidePath(const QString &folder, const QString &suffix);
    [[nodiscard]] static QString lockFilePath(const QString &folder);
    // This process holds the folder's lock now (on any thread).
    [[nodiscard]] static bool heldHere(const QString &folder);

private:
    QString _lockFile; // empty when nothing is held (moved from)
};
