/*
 * Makes a file executable for owner, group and others, changing its permissions only when one of
 * those bits is missing.
 */
#include "core/ExecutablePermissionManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ExecutablePermissionManager &ExecutablePermissionManager::instance()
{
    static ExecutablePermissionManager manager;
    return manager;
}

bool ExecutablePermissionManager::ensureExecutable(const QString &path) const
{
    // A relative path would depend on the current working directory.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    constexpr QFileDevice::Permissions executeBits =
        QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = QFile::permissions(path);
    // All three bits must be set: 0744 fails this test and becomes 0755 below.
    if ((current & executeBits) == executeBits)
        return true;
    // A file of another owner cannot be changed; the start then reports its own error.
    return QFile::setPermissions(path, current | executeBits);
}
