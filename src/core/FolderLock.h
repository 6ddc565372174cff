#pragma once

#include "core/AcpiError.h"

#include <QList>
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

// The folder's lock cannot be taken at all (the folder is a dangling link, lies below a file or
// is a file, cannot be read, lies on a file system without locks, or an interrupted write found
// there cannot be undone or is none of this program's).
class FolderLockError : public FolderUnavailable {
public:
    using FolderUnavailable::FolderUnavailable;
};

// One writer per folder among all processes of this program, whatever their user, environment,
// spelling of the folder, link or mount: a kernel lock (flock) on the folder itself, taken on a
// descriptor of the folder, so that it belongs to what the folder is (its inode), needs no write
// permission and no place of anyone's, and creates no file. The kernel lets it go when its process
// dies.
//
// A folder that does not exist yet is locked by its nearest existing ancestor, and everything in
// that ancestor waits meanwhile: two runs that make one new folder meet there, and a run that
// finds the folder made since takes the folder's own lock instead. A run that replaces or removes
// the folder itself (Scope::withParent) also holds its parent, for as long as it holds the folder,
// so that nobody takes the folder by its name while it is being replaced. Taking a folder's lock
// checks first that nobody holds its parent so: the lock is always taken on the folder the name
// stands for.
//
// Taking a folder's lock first undoes whatever a killed writer left half done there (see
// FolderTransaction::recover), so every holder finds the folder in one consistent state.
//
// Re-entrant on the thread that holds it, so that a batch holding its folders can run each
// action, the SleepHook rebuild and the copy, which take them again (the kernel keeps one lock per
// open descriptor, so this process keeps one descriptor per folder). Another thread of this process
// waits like another process does.
class FolderLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{5000};

    enum class Scope {
        folder,    // the folder's contents change
        withParent // the folder itself is replaced or removed (and its numbered copies made beside it)
    };

    // Takes the folder's lock, waiting up to `wait` for another writer to finish (the log says once
    // that it waits). Throws FolderBusy, naming the folder and the process that holds it, when the
    // wait runs out, and FolderLockError (naming the folder, the cause in words and what to do) when
    // the lock cannot be taken at all. Creates nothing in or beside the folder.
    explicit FolderLock(const QString &folder, std::chrono::milliseconds wait = defaultWait);
    FolderLock(const QString &folder, std::chrono::milliseconds wait, Scope scope);
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&) = delete;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // The folder as the file system resolves it (a link to a folder is the folder): its longest
    // existing part resolved, the rest as given.
    [[nodiscard]] static QString canonicalFolder(const QString &folder);
    // A hidden name beside the folder for the bookkeeping of a change that replaces the folder
    // itself, suffix one of ".journal", ".staging-XXXXXX": ".<name>.tabrimont<suffix>", the name
    // shortened and completed by a hash of it where the whole would not fit a file name (255 bytes).
    [[nodiscard]] static QString besidePath(const QString &folder, const QString &suffix);
    // This process holds the folder's lock now (on any thread).
    [[nodiscard]] static bool heldHere(const QString &folder);

private:
    void _take(const QString &folder, std::chrono::milliseconds wait, Scope scope);

    QList<int> _held; // what this lock holds in the process's record of folder locks
};
