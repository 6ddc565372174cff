#pragma once

#include <QString>

#include <atomic>
#include <thread>

// Holds an output folder's lock the way a writer in another process does, from a thread of its own
// (the lock is re-entrant only on the thread that holds it, so this process's operations wait for
// it as they would for another process), until the holder goes.
class FolderLockHolder {
public:
    explicit FolderLockHolder(const QString &folder);
    ~FolderLockHolder();
    FolderLockHolder(const FolderLockHolder &) = delete;
    FolderLockHolder &operator=(const FolderLockHolder &) = delete;

private:
    std::atomic<bool> _held{false};
    std::atomic<bool> _release{false};
    std::thread _thread;
};
