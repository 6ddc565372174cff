#include "patch/OutputFolderLock.h"

#include "core/Log.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct HeldLock {
    std::shared_ptr<QLockFile> file;
    Qt::HANDLE thread = nullptr;
    int depth = 0;
};

// The locks this process holds, by lock file: QLockFile cannot be taken twice by one process.
QMutex registryMutex;
QHash<QString, HeldLock> &heldLocks()
{
    static QHash<QString, HeldLock> locks;
    return locks;
}

QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(static_cast<double>(wait.count()) / 1000.0, 'g', 3);
}

// Who holds the lock, as far as its file tells.
QString holderText(const QLockFile &file)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!file.getLockInfo(&pid, &host, &application))
        return {};
    return u" ("_s + (application.isEmpty() ? QString() : application + u", "_s) + u"PID "_s +
           QString::number(pid) + u')';
}

// How long a lock file that tells nothing is given: a writer writes its name into the lock file
// right after making it.
constexpr std::chrono::milliseconds namelessGrace{2000};

bool olderThanGrace(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    return info.exists() && modified.isValid() &&
           std::abs(modified.msecsTo(QDateTime::currentDateTime())) > namelessGrace.count();
}

// The folder by the path the file system resolves it to, so that two paths of one folder (one
// through a link) take one lock: its longest existing part resolved, the rest as given.
QString canonicalFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString existing = clean;
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.absolutePath();
        if (parent == existing)
            return clean;
        rest.prepend(info.fileName());
        existing = parent;
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return clean;
    return rest.isEmpty() ? resolved : QDir(resolved).filePath(rest.join(u'/'));
}

} // namespace

QString OutputFolderLock::lockFilePath(const QString &folder)
{
    const QFileInfo info(canonicalFolder(folder));
    return QDir(info.absolutePath()).filePath(u'.' + info.fileName() + u".tabrimont.lock"_s);
}

bool OutputFolderLock::heldHere(const QString &folder)
{
    const QMutexLocker locker(&registryMutex);
    return heldLocks().contains(lockFilePath(folder));
}

OutputFolderLock::OutputFolderLock(const QString &folder, std::chrono::milliseconds wait)
{
    const QString path = lockFilePath(folder);
    const Qt::HANDLE self = QThread::currentThreadId();
    const QDeadlineTimer deadline(wait);
    QString holder;
    for (;;) {
        {
            const QMutexLocker locker(&registryMutex);
            auto &locks = heldLocks();
            const auto held = locks.find(path);
            if (held != locks.end()) {
                if (held->thread == self) {
                    ++held->depth;
                    _lockFile = path;
                    return;
                }
            } else {
                // A lock file is stale when its process no longer runs, or when it tells nothing
                // and is older than QLockFile's stale time; a holder that runs keeps its file
                // locked natively, so a long batch keeps its lock however long it takes.
                auto file = std::make_shared<QLockFile>(path);
                if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file->tryLock(0)) {
                    if (file->error() != QLockFile::LockFailedError) {
                        Log::debug(u"=> 无法创建写入锁 "_s + path + u", 不加锁继续"_s);
                        return;
                    }
                    holder = holderText(*file);
                    // A writer killed between making its lock file and writing its name into it
                    // leaves a file that tells nothing; QLockFile would respect it for its whole
                    // stale time, longer than any wait. Past a short grace it is removed, which
                    // succeeds only where no running process holds it natively.
                    if (holder.isEmpty() && olderThanGrace(path) && file->removeStaleLockFile())
                        continue;
                } else {
                    locks.insert(path, HeldLock{file, self, 1});
                    _lockFile = path;
                    return;
                }
            }
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    }
    throw OutputFolderBusy(u"输出文件夹 "_s + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
                           u" 正在被另一个 Tabrimont 进程写入"_s + holder + u", 等待 "_s + seconds(wait) +
                           u" 秒后仍未结束, 已停止操作, 未写入任何文件"_s);
}

OutputFolderLock::OutputFolderLock(OutputFolderLock &&other) noexcept : _lockFile(std::move(other._lockFile))
{
    other._lockFile.clear();
}

OutputFolderLock::~OutputFolderLock()
{
    if (_lockFile.isEmpty())
        return;
    const QMutexLocker locker(&registryMutex);
    auto &locks = heldLocks();
    const auto held = locks.find(_lockFile);
    if (held == locks.end())
        return;
    if (--held->depth > 0)
        return;
    // Unlocking removes the file; the next writer takes the folder at once.
    held->file->unlock();
    locks.erase(held);
}
