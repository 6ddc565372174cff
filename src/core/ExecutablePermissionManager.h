#pragma once

#include <QString>

// Makes program files startable: tools copied out of the packaged resources or downloaded
// arrive without execute permission.
class ExecutablePermissionManager {
public:
    static ExecutablePermissionManager &instance();

    ExecutablePermissionManager(const ExecutablePermissionManager &) = delete;
    ExecutablePermissionManager &operator=(const ExecutablePermissionManager &) = delete;

    // Adds the owner, group and other execute bits the file lacks. Only absolute paths of existing
    // files are touched: a bare program name is found through PATH by the process start, and a
    // relative path would depend on the working directory. True when the file then carries all
    // three bits.
    bool ensureExecutable(const QString &path) const;

private:
    ExecutablePermissionManager() = default;
};
