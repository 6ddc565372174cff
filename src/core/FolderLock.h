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

// The folder's lock cannot be taken at all (the folder is a dangling link or lies below a file, the
// user's lock folder is unusable, an interrupted write found there cannot be undone or is none of
// this program's).
class FolderLockError : public FolderUnavailable {
public:
    using FolderUnavailable::FolderUnavailable;
};

// One writer per folder among the processes of this program (the window and the developer tool
// alike): a kernel lock (flock) held while this process writes into the folder. The lock file lies
// in the user's own lock folder (the runtime folder, $XDG_RUNTIME_DIR/tabrimont-locks, which only
// the user can enter; without one, ~/.cache/tabrimont-locks-<uid>), named by a hash of the folder's
// canonical path with links resolved and case folded: nothing is made in or beside the folder, so
// a folder the user can write can be locked whatever its parent, one folder has one lock however
// it is spelled (Out and out on a case-insensitive file system; over-locking two case-distinct
// folders elsewhere is harmless), and a lock file another user left never stops anyone. The kernel
// drops the lock when its process dies, so a lock file a killed process left is simply taken; its
// text only names the holder for messages. Locks are per user: two users writing one folder at
// once are not kept apart (each has a lock folder of their own).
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
    // (naming the folder, the cause in words and what to do) when the lock cannot be taken at all.
    // Creates nothing in or beside the folder.
    explicit FolderLock(const QString &folder, std::chrono::milliseconds wait = defaultWait);
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&) = delete;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // The folder as the file system resolves it (a link to a folder is the folder): its longest
    // existing part resolved, the rest as given. Two paths of one folder take one lock.
    [[nodiscard]] static QString canonicalFolder(const QString &folder);
    // A hidden name beside the folder for the bookkeeping of a change that replaces the folder
    // itself, suffix one of ".journal", ".staging-XXXXXX": ".<name>.tabrimont<suffix>", the name
    // shortened and completed by a hash of it where the whole would not fit a file name (255 bytes).
    [[nodiscard]] static QString besidePath(const QString &folder, const QString &suffix);
    // The user's lock folder (not made here); empty when the user has none.
    [[nodiscard]] static QString lockFolder();
    // The folder's lock file in the lock folder; empty when there is no lock folder.
    [[nodiscard]] static QString lockFilePath(const QString &folder);
    // This process holds the folder's lock now (on any thread).
    [[nodiscard]] static bool heldHere(const QString &folder);

private:
    QString _lockFile; // empty when nothing is held (moved from)
};
