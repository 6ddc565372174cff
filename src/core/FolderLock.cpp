#include "core/FolderLock.h"

#include "core/AtomicFile.h"
#include "core/FolderFiles.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using FolderFiles::Fd;

namespace {

using Key = QPair<quint64, quint64>; // device and inode

// One folder this process holds locked: its open descriptor (the kernel's lock belongs to it), the
// thread that holds it, how often, and what it holds along (the parent of a folder being replaced).
struct Held {
    int fd = -1;
    Qt::HANDLE thread = nullptr;
    int depth = 0;
    Key key;
    QList<int> companions;
};

QMutex registryMutex;
QHash<int, Held> &heldLocks()
{
    static QHash<int, Held> locks;
    return locks;
}
QHash<Key, int> &handleOf()
{
    static QHash<Key, int> handles;
    return handles;
}
int nextHandle = 0;

Key keyOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

void release(int handle)
{
    auto &locks = heldLocks();
    const auto held = locks.find(handle);
    if (held == locks.end() || --held->depth > 0)
        return;
    const QList<int> companions = held->companions;
    ::close(held->fd);
    handleOf().remove(held->key);
    locks.erase(held);
    for (const int companion : companions)
        release(companion);
}

QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(static_cast<double>(wait.count()) / 1000.0, 'g', 3);
}

QString shown(const QString &folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absolutePath()));
}

// The longest name a folder's bookkeeping file may have before its suffix.
constexpr qsizetype longestSuffix = 16;
constexpr qsizetype nameLimit = 255;

[[noreturn]] void refuse(const QString &folder, const QString &cause, const QString &advice, int error,
                         FileCause::Operation operation = FileCause::Operation::lock)
{
    throw FolderLockError(u"无法锁定文件夹 "_s + shown(folder) + u": "_s + cause + u"; "_s + advice +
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

// Who holds a folder's lock, for the message of one who waited in vain: " (tabrimont-run, PID
// 1234)" from the kernel's list of locks, or nothing when it names nobody.
QString holderOf(const Key &key)
{
    int error = 0;
    const std::optional<QByteArray> locks =
        FolderFiles::readSmallAt(AT_FDCWD, "/proc/locks", 1 << 22, &error);
    if (!locks)
        return {};
    const dev_t device = dev_t(key.first);
    const QByteArray where = QByteArray::number(::major(device), 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(::minor(device), 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(key.second);
    for (const QByteArray &line : locks->split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131075 0 EOF"
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype kind = fields.indexOf("FLOCK");
        if (kind < 0 || fields.size() < kind + 5 || fields.at(kind + 2) != "WRITE" ||
            fields.at(kind + 4) != where)
            continue;
        const QByteArray pid = fields.at(kind + 3);
        if (pid.toLongLong() == ::getpid())
            continue;
        QByteArray name = FolderFiles::readSmallAt(AT_FDCWD, "/proc/" + pid + "/comm", 256, &error)
                              .value_or(QByteArray())
                              .trimmed();
        return u" ("_s + (name.isEmpty() ? QString() : QString::fromUtf8(name) + u", "_s) + u"PID "_s +
               QString::fromLatin1(pid) + u')';
    }
    return {};
}

// The folders a lock takes: each held exclusively, or only found free of an exclusive holder (the
// parent of an existing folder: nobody is replacing the folder under its name right now).
struct Target {
    QString path;
    bool exclusive = true;
    bool operator==(const Target &) const = default;
};

QList<Target> planFor(const QString &folder, FolderLock::Scope scope)
{
    const QString canonical = FolderLock::canonicalFolder(folder);
    QString existing = canonical;
    struct stat info {};
    while (::stat(QFile::encodeName(existing).constData(), &info) != 0) {
        const QString parent = FolderFiles::parentOf(existing);
        if (parent == existing)
            break;
        existing = parent;
    }
    const QString parent = FolderFiles::parentOf(existing);
    QList<Target> targets;
    if (parent != existing)
        targets << Target{parent, existing == canonical && scope == FolderLock::Scope::withParent};
    targets << Target{existing, true};
    return targets;
}

enum class Outcome { taken, busy, again };
struct Attempt {
    Outcome outcome = Outcome::again;
    QList<int> handles; // taken: every folder held, in the plan's order
    bool fresh = false; // taken: some of it was not held before
    Key busy;
};

// One try at every folder of the plan, none waited for; under the registry's lock.
Attempt attempt(const QString &folder, const QList<Target> &plan, FolderLock::Scope scope)
{
    const Qt::HANDLE self = QThread::currentThreadId();
    auto &locks = heldLocks();
    std::vector<std::pair<Fd, Key>> taken; // not held before: let go again unless all is taken
    QList<std::pair<int, Key>> reused;
    Attempt result;
    for (const Target &target : plan) {
        Fd fd(::open(QFile::encodeName(target.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
            const int code = errno;
            if (code == ENOENT)
                return result; // gone meanwhile: looked at again
            // A parent the user may pass through but not read: only its being free was to be seen,
            // and a run replacing the folder holds the folder itself too, which is taken next and
            // looked at again by its name afterwards.
            if (!target.exclusive && (code == EACCES || code == EPERM))
                continue;
            if (code == ENOTDIR)
                refuse(folder, u"该位置是一个文件, 不是文件夹"_s, u"请移走它或选择其他文件夹"_s, code);
            refuse(folder,
                   u"无法打开 "_s + shown(target.path) + u": "_s + AtomicFile::readReasonForError(code),
                   u"请检查该文件夹的权限或选择其他文件夹"_s, code, FileCause::Operation::read);
        }
        const Key key = keyOf(info);
        if (const auto handle = handleOf().constFind(key); handle != handleOf().cend()) {
            if (locks.value(*handle).thread != self) {
                result.outcome = Outcome::busy;
                result.busy = key;
                return result;
            }
            if (target.exclusive)
                reused.append({*handle, key});
            continue;
        }
        if (::flock(fd.get(), (target.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int code = errno;
            if (code == EWOULDBLOCK) {
                result.outcome = Outcome::busy;
                result.busy = key;
                return result;
            }
            if (code == EINTR)
                return result;
            // A parent on a file system without locks holds nobody off.
            if (!target.exclusive)
                continue;
            refuse(folder,
                   u"该文件夹所在的文件系统不支持文件锁 ("_s + AtomicFile::reasonForError(code) + u')',
                   u"请选择本机磁盘上的文件夹"_s, code);
        }
        if (target.exclusive)
            taken.emplace_back(std::move(fd), key);
        // The parent's shared lock goes again with its descriptor at once: only its being free counted.
    }
    // Still the same folders under the same names: else the folder was made, replaced or removed
    // meanwhile, and everything is looked at again.
    if (planFor(folder, scope) != plan)
        return result;
    QList<Key> keys;
    for (const Target &target : plan) {
        struct stat now {};
        if (!target.exclusive)
            continue;
        if (::stat(QFile::encodeName(target.path).constData(), &now) != 0)
            return result;
        const Key key = keyOf(now);
        const auto takenHere = [&key](const auto &entry) { return entry.second == key; };
        if (std::none_of(taken.cbegin(), taken.cend(), takenHere) &&
            std::none_of(reused.cbegin(), reused.cend(), takenHere))
            return result;
        keys << key;
    }
    result.fresh = !taken.empty();
    for (const Key &key : std::as_const(keys)) {
        int handle = handleOf().value(key, -1);
        if (handle < 0) {
            const auto entry = std::find_if(taken.begin(), taken.end(), [&key](const auto &candidate) {
                return candidate.second == key;
            });
            handle = nextHandle++;
            locks.insert(handle, Held{entry->first.release(), self, 0, key, {}});
            handleOf().insert(key, handle);
        }
        ++locks[handle].depth;
        result.handles << handle;
    }
    // The parent of a folder being replaced stays held as long as the folder is.
    if (scope == FolderLock::Scope::withParent && result.handles.size() == 2) {
        Held &folderHeld = locks[result.handles.last()];
        const int parent = result.handles.first();
        if (!folderHeld.companions.contains(parent)) {
            folderHeld.companions << parent;
            ++locks[parent].depth;
        }
    }
    result.outcome = Outcome::taken;
    return result;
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

bool FolderLock::heldHere(const QString &folder)
{
    const QList<Target> plan = planFor(folder, Scope::folder);
    const QMutexLocker locker(&registryMutex);
    for (const Target &target : plan) {
        struct stat info {};
        if (target.exclusive && (::stat(QFile::encodeName(target.path).constData(), &info) != 0 ||
                                 !handleOf().contains(keyOf(info))))
            return false;
    }
    return true;
}

FolderLock::FolderLock(const QString &folder, std::chrono::milliseconds wait)
{
    _take(folder, wait, Scope::folder);
}

FolderLock::FolderLock(const QString &folder, std::chrono::milliseconds wait, Scope scope)
{
    _take(folder, wait, scope);
}

void FolderLock::_take(const QString &folder, std::chrono::milliseconds wait, Scope scope)
{
    checkWay(folder);
    const QDeadlineTimer deadline(wait);
    bool announced = false;
    QString holder;
    for (int looks = 0;; ++looks) {
        const QList<Target> plan = planFor(folder, scope);
        Attempt result;
        {
            const QMutexLocker locker(&registryMutex);
            result = attempt(folder, plan, scope);
        }
        if (result.outcome == Outcome::taken) {
            _held = result.handles;
            if (result.fresh) {
                // Taken: a writer killed part-way left the folder half changed; it is made whole first.
                try {
                    FolderTransaction::recover(folder);
                } catch (...) {
                    FolderLock released(std::move(*this));
                    throw;
                }
            }
            return;
        }
        if (result.outcome == Outcome::again && looks < 1000)
            continue;
        holder = holderOf(result.busy);
        if (deadline.hasExpired())
            break;
        if (!announced) {
            Log::debug(u"正在等待另一个 Tabrimont 进程写完 "_s + shown(folder));
            announced = true;
        }
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, 20)));
    }
    throw FolderBusy(
        u"输出文件夹 "_s + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
            u" 正在被另一个 Tabrimont 进程写入"_s + holder + u", 等待 "_s + seconds(wait) +
            u" 秒后仍未结束, 已停止操作, 未写入任何文件"_s,
        FileCause{QDir::cleanPath(QDir(folder).absolutePath()), EBUSY, FileCause::Operation::lock});
}

FolderLock::FolderLock(FolderLock &&other) noexcept : _held(std::move(other._held))
{
    other._held.clear();
}

FolderLock::~FolderLock()
{
    if (_held.isEmpty())
        return;
    const QMutexLocker locker(&registryMutex);
    for (const int handle : std::as_const(_held))
        release(handle);
}
