#include "core/FolderLock.h"

#include "core/AtomicFile.h"
#include "core/FolderTransaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One lock this process holds: the open lock file, the thread and how often it took it.
struct HeldLock {
    int fd = -1;
    Qt::HANDLE thread = nullptr;
    int depth = 0;
};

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

// What a holder writes into its lock file: who it is, for the messages of those who wait.
QByteArray holderRecord()
{
    const QString application = QCoreApplication::applicationName();
    return ((application.isEmpty() ? QString() : application + u", "_s) + u"PID "_s +
            QString::number(QCoreApplication::applicationPid()))
        .toUtf8();
}

// " (tabrimont-run, PID 1234)", or nothing when the file names nobody.
QString holderText(int fd)
{
    char buffer[256];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (size <= 0)
        return {};
    const QString text = QString::fromUtf8(buffer, size).trimmed();
    return text.isEmpty() ? QString() : u" ("_s + text + u')';
}

// The longest name a folder's bookkeeping file may have before its suffix.
constexpr qsizetype longestSuffix = 16;
constexpr qsizetype nameLimit = 255;

QString notAFile(const QString &path, const QString &what)
{
    return u"无法获取写入锁: "_s + path + u" 是"_s + what +
           u", 不是普通文件; 请移走它后再试, 未写入任何文件"_s;
}

} // namespace

QString FolderLock::canonicalFolder(const QString &folder)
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

QString FolderLock::besidePath(const QString &folder, const QString &suffix)
{
    const QFileInfo info(canonicalFolder(folder));
    const QString name = info.fileName();
    QString stem = u'.' + name + u".tabrimont"_s;
    if (QFile::encodeName(stem).size() + longestSuffix > nameLimit) {
        // A long folder name: as much of it as fits, whole characters only, then a hash of all of it
        // so that two long names with one beginning still differ.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha256).toHex().left(16));
        const QString tail = u'~' + hash + u".tabrimont"_s;
        const qsizetype room = nameLimit - longestSuffix - QFile::encodeName(tail).size() - 1;
        QString head;
        for (const QChar c : name) {
            if (c.isLowSurrogate() && !head.isEmpty() && head.back().isHighSurrogate()) {
                head += c;
                continue;
            }
            if (QFile::encodeName(head + c).size() > room)
                break;
            head += c;
        }
        if (!head.isEmpty() && head.back().isHighSurrogate())
            head.chop(1);
        stem = u'.' + head + tail;
    }
    return QDir(info.absolutePath()).filePath(stem + suffix);
}

QString FolderLock::lockFilePath(const QString &folder)
{
    return besidePath(folder, u".lock"_s);
}

bool FolderLock::heldHere(const QString &folder)
{
    const QMutexLocker locker(&registryMutex);
    return heldLocks().contains(lockFilePath(folder));
}

FolderLock::FolderLock(const QString &folder, std::chrono::milliseconds wait)
{
    const QString path = lockFilePath(folder);
    const QByteArray encoded = QFile::encodeName(path);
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
                // Another thread of this process holds it: wait as for another process.
            } else {
                const QString parent = QFileInfo(path).absolutePath();
                errno = 0;
                if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
                    throw FolderLockError(u"无法获取写入锁: 无法创建文件夹 "_s + parent + u": "_s +
                                          AtomicFile::reasonText(QString(), errno) + u", 未写入任何文件"_s);
                }
                // O_NOFOLLOW: a lock path that is a link (dangling or not) is refused by name, never
                // followed to wherever it points; O_NONBLOCK: a FIFO there must not hang the run.
                const int fd =
                    ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
                if (fd < 0) {
                    const int code = errno;
                    if (code == ELOOP)
                        throw FolderLockError(notAFile(path, u"一个符号链接"_s));
                    if (code == EISDIR)
                        throw FolderLockError(notAFile(path, u"一个文件夹"_s));
                    throw FolderLockError(u"无法创建写入锁 "_s + path + u": "_s +
                                          AtomicFile::reasonForError(code) +
                                          u", 已停止操作, 未写入任何文件"_s);
                }
                struct stat opened {};
                if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                    ::close(fd);
                    throw FolderLockError(notAFile(path, u"一个特殊文件"_s));
                }
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    // The name may have been removed (its holder let it go) or replaced since it was
                    // opened: only the file the name stands for now is the lock.
                    struct stat named {};
                    if (::lstat(encoded.constData(), &named) != 0 || named.st_dev != opened.st_dev ||
                        named.st_ino != opened.st_ino) {
                        ::close(fd);
                        continue;
                    }
                    const QByteArray record = holderRecord();
                    if (::ftruncate(fd, 0) == 0)
                        (void)!::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0);
                    locks.insert(path, HeldLock{fd, self, 1});
                    _lockFile = path;
                } else {
                    const int code = errno;
                    if (code != EWOULDBLOCK && code != EINTR) {
                        ::close(fd);
                        throw FolderLockError(u"无法获取写入锁 "_s + path + u": "_s +
                                              AtomicFile::reasonForError(code) + u", 未写入任何文件"_s);
                    }
                    holder = holderText(fd);
                    ::close(fd);
                }
            }
        }
        if (!_lockFile.isEmpty()) {
            // Taken: a writer killed part-way left the folder half changed; it is made whole first.
            try {
                FolderTransaction::recover(folder);
            } catch (...) {
                FolderLock released(std::move(*this));
                throw;
            }
            return;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, 20)));
    }
    throw FolderBusy(u"输出文件夹 "_s + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
                     u" 正在被另一个 Tabrimont 进程写入"_s + holder + u", 等待 "_s + seconds(wait) +
                     u" 秒后仍未结束, 已停止操作, 未写入任何文件"_s);
}

FolderLock::FolderLock(FolderLock &&other) noexcept : _lockFile(std::move(other._lockFile))
{
    other._lockFile.clear();
}

FolderLock::~FolderLock()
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
    // The name goes while the lock is still held, so nobody takes a file that is about to vanish;
    // a waiter that opened it meanwhile finds the name gone and makes a new one.
    ::unlink(QFile::encodeName(_lockFile).constData());
    ::close(held->fd);
    locks.erase(held);
}
