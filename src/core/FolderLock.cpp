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
#include <QStandardPaths>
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

QString shown(const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absolutePath()));
}

// What a holder writes into its lock file: who it is, for the messages of those who wait.
QByteArray holderRecord(const QString &folder)
{
    const QString application = QCoreApplication::applicationName();
    return ((application.isEmpty() ? QString() : application + u", "_s) + u"PID "_s +
            QString::number(QCoreApplication::applicationPid()) + u'\n' + folder)
        .toUtf8();
}

// " (tabrimont-run, PID 1234)", or nothing when the file names nobody.
QString holderText(int fd)
{
    char buffer[256];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (size <= 0)
        return {};
    const QString text = QString::fromUtf8(buffer, size).section(u'\n', 0, 0).trimmed();
    return text.isEmpty() ? QString() : u" ("_s + text + u')';
}

// The longest name a folder's bookkeeping file may have before its suffix.
constexpr qsizetype longestSuffix = 16;
constexpr qsizetype nameLimit = 255;

[[noreturn]] void refuse(const QString &folder, const QString &cause, const QString &advice, int error,
                         FileCause::Operation operation = FileCause::Operation::lock)
{
    throw FolderLockError(
        u"无法锁定文件夹 "_s + shown(folder) + u": "_s + cause + u"; "_s + advice +
            u", 已停止操作, 未写入任何文件"_s,
        FileCause{QDir::cleanPath(QDir(folder).absolutePath()), error, operation});
}

// A folder given as a link that leads nowhere, or below something that is no folder, cannot be
// written; said of the folder before any lock is looked for.
void checkWay(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString way;
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        way += u'/' + parts.at(i);
        struct stat link {};
        if (::lstat(QFile::encodeName(way).constData(), &link) != 0) {
            const int code = errno;
            if (code == ENOENT)
                return; // the rest is made by whoever writes there
            refuse(folder, u"无法访问 "_s + way + u": "_s + AtomicFile::readReasonForError(code),
                   u"请检查该路径的权限或选择其他文件夹"_s, code, FileCause::Operation::read);
        }
        struct stat target {};
        if (S_ISLNK(link.st_mode) && ::stat(QFile::encodeName(way).constData(), &target) != 0) {
            refuse(folder,
                   (way == clean ? u"它是"_s : way + u" 是"_s) + u"一个指向不存在位置的符号链接 ("_s +
                       QFile::symLinkTarget(way) + u')',
                   u"请删除或修正该链接, 或选择其他文件夹"_s, ENOENT);
        }
        const mode_t mode = S_ISLNK(link.st_mode) ? target.st_mode : link.st_mode;
        if (i + 1 < parts.size() && !S_ISDIR(mode))
            refuse(folder, u"无法创建文件夹 "_s + way + u": 该位置已有一个文件"_s, u"请选择其他文件夹"_s,
                   ENOTDIR);
    }
}

// The lock folder, made when missing: the user's own, entered by nobody else.
QString usableLockFolder(const QString &folder)
{
    const QString locks = FolderLock::lockFolder();
    if (locks.isEmpty())
        refuse(folder, u"找不到可放置本用户写入锁的文件夹"_s, u"请检查主目录和临时文件夹的权限"_s, EACCES);
    const QByteArray path = QFile::encodeName(locks);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        errno = 0;
        if (!QDir().mkpath(QFileInfo(locks).absolutePath()) ||
            (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) ||
            ::lstat(path.constData(), &info) != 0) {
            const int code = errno != 0 ? errno : EACCES;
            refuse(folder,
                   u"无法创建本用户的锁文件夹 "_s + locks + u": "_s + AtomicFile::reasonForError(code),
                   u"请检查主目录的权限"_s, code);
        }
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        refuse(folder, u"本用户的锁文件夹 "_s + locks + u" 不是本用户自己的文件夹"_s,
               u"请删除或移走它后再试"_s, EPERM);
    if ((info.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
    return locks;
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
    // The parent resolved, the folder's own name as it is spelled (a link named so is replaced
    // as itself).
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(
        QDir(canonicalFolder(QFileInfo(clean).absolutePath())).filePath(QFileInfo(clean).fileName()));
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

QString FolderLock::lockFolder()
{
    // The runtime folder only where it is the user's alone, as the desktop session makes it; else
    // a folder named after the user's id in their cache or, where that cannot be (a cache folder
    // a run under sudo made root's), in the temporary folder: the first that is the user's own or
    // can be made.
    const uint user = ::geteuid();
    QStringList candidates;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == user && (info.st_mode & 077) == 0)
        candidates << QDir(QFile::decodeName(runtime)).filePath(u"tabrimont-locks"_s);
    const QString named = u"tabrimont-locks-"_s + QString::number(user);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        candidates << QDir(cache).filePath(named);
    candidates << QDir(QDir::tempPath()).filePath(named);
    for (const QString &candidate : std::as_const(candidates)) {
        const QByteArray path = QFile::encodeName(candidate);
        if (::lstat(path.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode) && info.st_uid == user)
                return candidate;
            continue;
        }
        // Not there yet: taken when the way to it is the user's to make.
        QString way = QFileInfo(candidate).absolutePath();
        while (::access(QFile::encodeName(way).constData(), F_OK) != 0 &&
               QFileInfo(way).absolutePath() != way)
            way = QFileInfo(way).absolutePath();
        if (::access(QFile::encodeName(way).constData(), W_OK | X_OK) == 0)
            return candidate;
    }
    return {};
}

QString FolderLock::lockFilePath(const QString &folder)
{
    const QString locks = lockFolder();
    if (locks.isEmpty())
        return {};
    const QByteArray key = canonicalFolder(folder).toCaseFolded().toUtf8();
    return QDir(locks).filePath(
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40)) +
        u".lock"_s);
}

bool FolderLock::heldHere(const QString &folder)
{
    const QString path = lockFilePath(folder);
    const QMutexLocker locker(&registryMutex);
    return !path.isEmpty() && heldLocks().contains(path);
}

FolderLock::FolderLock(const QString &folder, std::chrono::milliseconds wait)
{
    checkWay(folder);
    (void)usableLockFolder(folder);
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
                // O_NOFOLLOW: a lock path that is a link is refused, never followed; O_NONBLOCK: a
                // FIFO there must not hang the run.
                const int fd =
                    ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
                if (fd < 0) {
                    const int code = errno;
                    if (code == ELOOP || code == EISDIR)
                        refuse(folder,
                               u"本用户锁文件夹 "_s + lockFolder() + u" 中它的锁位置被"_s +
                                   (code == ELOOP ? u"一个符号链接"_s : u"一个文件夹"_s) + u"占用"_s,
                               u"请删除该锁文件夹中的这一项后再试"_s, code);
                    refuse(folder,
                           u"无法在本用户的锁文件夹 "_s + lockFolder() + u" 中创建写入锁: "_s +
                               AtomicFile::reasonForError(code),
                           u"请检查主目录的权限和剩余空间"_s, code);
                }
                struct stat opened {};
                if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                    ::close(fd);
                    refuse(folder, u"本用户锁文件夹 "_s + lockFolder() + u" 中它的锁位置被一个特殊文件占用"_s,
                           u"请删除该锁文件夹中的这一项后再试"_s, EINVAL);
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
                    const QByteArray record = holderRecord(canonicalFolder(folder));
                    if (::ftruncate(fd, 0) == 0)
                        (void)!::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0);
                    locks.insert(path, HeldLock{fd, self, 1});
                    _lockFile = path;
                } else {
                    const int code = errno;
                    if (code != EWOULDBLOCK && code != EINTR) {
                        ::close(fd);
                        refuse(folder, u"无法获取写入锁: "_s + AtomicFile::reasonForError(code),
                               u"请稍后再试"_s, code);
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
    throw FolderBusy(
        u"输出文件夹 "_s + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
            u" 正在被另一个 Tabrimont 进程写入"_s + holder + u", 等待 "_s + seconds(wait) +
            u" 秒后仍未结束, 已停止操作, 未写入任何文件"_s,
        FileCause{QDir::cleanPath(QDir(folder).absolutePath()), EBUSY, FileCause::Operation::lock});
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
