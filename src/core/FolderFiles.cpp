/*
 * Reads, writes, copies, syncs, fingerprints and removes files and folder trees, mostly relative
 * to an open folder descriptor, so that a folder renamed or replaced on the way does not redirect
 * the work. digestOf and removeTree open the parent folder and hand the last name to their
 * descriptor forms. digestAt and folderDigest call each other to walk down a tree. Failures travel
 * as errno values, with 0 for success, returned or stored through an error pointer.
 */
#include "core/FolderFiles.h"

#include "core/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace FolderFiles {

// Files bigger than this are told apart by size and time, not read for their digest.
constexpr qint64 hashLimit = 64 << 20;

namespace {

// Reads a file to its end, handing on every chunk; 0, the errno of a read that failed, or EINVAL
// when take refused a chunk (too much).
template <typename Take> int readEach(int fd, Take take)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A failed read must not come back as 0, which means success here, so EIO stands in if
        // errno is not set.
        if (got < 0)
            return errno != 0 ? errno : EIO;
        if (got == 0)
            return 0;
        if (!take(QByteArrayView(buffer, got)))
            return EINVAL;
    }
}

} // namespace

Fd::~Fd()
{
    // A negative descriptor marks a failed open and must not be closed.
    if (_fd >= 0)
        ::close(_fd);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString clean(const QString &path)
{
    // A relative path is completed from the working directory; ".." is then resolved in the text
    // alone, without asking the disk about links.
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

bool isWithin(const QString &path, const QString &folder)
{
    // The added slash keeps siblings apart: "/a/b/c" is within "/a/b", but "/a/bc" is not. The
    // comparison is purely textual, so both paths must be in the same cleaned form.
    return path == folder || path.startsWith(folder + u'/');
}

Kind diskKind(const QString &path)
{
    struct stat info {};
    // lstat looks at a link itself, so a link to a folder counts as a file. Any failure counts as
    // absent, a refused lookup too.
    if (::lstat(encoded(path).constData(), &info) != 0)
        return Kind::absent;
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::file;
}

std::optional<struct stat> statOf(const QString &path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Climbs to the nearest ancestor that can be looked up, so a path not yet created gets the device
// it would be created on: for "/a/b/c" with only "/a" present, the device of "/a". The root is its
// own parent, which ends the loop with 0.
dev_t deviceOf(QString path)
{
    for (;;) {
        if (const auto info = statOf(path))
            return info->st_dev;
        const QString parent = parentOf(path);
        if (parent == path)
            return 0;
        path = parent;
    }
}

bool modeless(int code)
{
    return code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
}

Fd openFolder(const QString &path)
{
    // Without O_NOFOLLOW, a link to a folder is accepted here; openFolderAt refuses one.
    return Fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openFolderAt(int dirfd, const QByteArray &name)
{
    return Fd(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd openParentAt(int dirfd, const QString &relative, QByteArray *name)
{
    const QStringList parts = relative.split(u'/');
    // Starting from a duplicate lets the result own its descriptor while dirfd stays open for the
    // caller. For "a/b/c" the loop opens a, then b inside it, and leaves "c" in name; for plain
    // "c" the duplicate itself is returned. A link or a missing folder on the way makes the result
    // invalid.
    Fd current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i + 1 < parts.size() && current.valid(); ++i)
        current = openFolderAt(current.get(), encoded(parts.at(i)));
    *name = encoded(parts.last());
    return current;
}

QList<QByteArray> namesIn(int fd, int *error)
{
    // closedir closes the descriptor given to fdopendir, so a copy is handed over and fd stays
    // open. The copy shares its read position with fd, so listing begins where fd stands; the
    // callers here pass a folder just opened.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        // Stored before the close below, which could change errno.
        if (error)
            *error = errno;
        if (copy >= 0)
            ::close(copy);
        return {};
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    if (error)
        *error = 0;
    return names;
}

// O_EXCL makes an existing name fail with EEXIST instead of being overwritten. It also means that
// the cleanup on failure removes a file created by this call, not one that was there before.
int writeWholeAt(int dirfd, const QByteArray &name, const QByteArray &bytes, std::optional<mode_t> mode)
{
    // 0666: a new file follows the umask, as files made by any program do.
    const int fd =
        ::openat(dirfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno;
    int code = AtomicFile::writeDurably(fd, bytes, mode ? std::optional<unsigned>(*mode) : std::nullopt);
    // close can report a write error that came late, so its result counts too, but an earlier
    // error is kept.
    if (::close(fd) != 0 && code == 0)
        code = errno;
    // A partly written file is not left under the name.
    if (code != 0)
        ::unlinkat(dirfd, name.constData(), 0);
    return code;
}

int writeWhole(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode)
{
    // AT_FDCWD resolves a relative path from the working directory; an absolute path is not
    // affected by it.
    return writeWholeAt(AT_FDCWD, encoded(path), bytes, mode);
}

int copyFileAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
               std::optional<mode_t> mode)
{
    // A link fails to open, and a FIFO opens without waiting, to be turned away by the type check
    // on the descriptor.
    const Fd source(::openat(fromDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid())
        return errno;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    // The source is read completely before the target is created, so a failed read leaves no
    // target behind; the price is holding the whole file in memory.
    QByteArray bytes;
    if (const int code = readEach(source.get(), [&bytes](QByteArrayView chunk) {
            bytes.append(chunk);
            return true;
        }))
        return code;
    // Without an explicit mode, the source's permission bits are taken along with setuid, setgid
    // and sticky. The mask drops the file type: 0100644 becomes 0644.
    return writeWholeAt(toDir, to, bytes, mode ? mode : std::optional<mode_t>(info.st_mode & 07777));
}

std::optional<QByteArray> readSmallAt(int dirfd, const QByteArray &name, qint64 limit, int *error)
{
    // O_NONBLOCK: a FIFO put there never hangs the run.
    const Fd file(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        *error = errno;
        return std::nullopt;
    }
    // A file of exactly limit bytes is accepted. The size is only a first check, since the file
    // may still grow.
    if (!S_ISREG(info.st_mode) || info.st_size > limit) {
        *error = EINVAL;
        return std::nullopt;
    }
    QByteArray bytes;
    *error = readEach(file.get(), [&bytes, limit](QByteArrayView chunk) {
        // Counting while reading stops a growing file at the first chunk that passes the limit, so
        // at most one 64 KiB buffer is taken beyond it.
        bytes.append(chunk);
        return bytes.size() <= limit;
    });
    if (*error != 0)
        return std::nullopt;
    return bytes;
}

int syncFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    // errno is kept before the close can change it.
    const int code = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return code;
}

int syncTree(const QString &path)
{
    if (diskKind(path) != Kind::folder)
        return syncFile(path);
    // Hidden and System bring in dot files and entries that are neither files nor folders. Linked
    // folders are not entered, as FollowSymlinks is not set.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A link has no contents of its own to sync; its entry is covered by syncing the folder
        // that holds it.
        if (info.isSymLink())
            continue;
        if (const int code =
                info.isDir() ? AtomicFile::syncFolder(info.filePath()) : syncFile(info.filePath()))
            return code;
    }
    // The iterator does not deliver the starting folder, so its own entries are synced here, after
    // everything below it.
    return AtomicFile::syncFolder(path);
}

int renamePath(const QString &from, const QString &to)
{
    // rename replaces an existing file at the target in one step, and fails with EXDEV when the
    // two paths lie on different file systems.
    return std::rename(encoded(from).constData(), encoded(to).constData()) == 0 ? 0 : errno;
}

namespace {

QByteArray timeOf(const struct stat &info)
{
    // Seconds and nanoseconds joined without padding: 5 s and 7 ns give "5.7". It is a text to
    // compare for equality, not a decimal number to order by.
    return QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec));
}

// Digests a folder from its names, the digests of its subfolders, and the type, size and
// modification time of the other entries. File contents are not read, so rewriting a file with the
// same bytes but a new time changes the result.
QByteArray folderDigest(int fd, int *error)
{
    const QList<QByteArray> unsorted = namesIn(fd, error);
    if (*error != 0)
        return {};
    QList<QByteArray> names = unsorted;
    // The system lists entries in no fixed order; sorting gives the same folder the same digest
    // each time.
    std::sort(names.begin(), names.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info {};
        if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = errno;
            return {};
        }
        hash.addData(name);
        // A name cannot contain a zero byte, so this marks where it ends. A regular 5-byte file
        // "a" feeds in "a", the zero byte, "32768:5:" with its time, and a newline.
        hash.addData(QByteArrayView("\0", 1));
        if (S_ISDIR(info.st_mode)) {
            const QByteArray inner = digestAt(fd, name, error);
            if (*error != 0)
                return {};
            hash.addData(inner);
        } else {
            hash.addData(QByteArray::number(quint64(info.st_mode & S_IFMT)) + ':' +
                         QByteArray::number(qint64(info.st_size)) + ':' + timeOf(info));
        }
        hash.addData(QByteArrayView("\n", 1));
    }
    return "folder:" + hash.result().toHex();
}

} // namespace

// Gives a text whose prefix tells the kind of entry and whose rest changes with it. An empty text
// with *error 0 means nothing is there; with another value it means the entry could not be
// examined.
QByteArray digestAt(int dirfd, const QByteArray &name, int *error)
{
    *error = 0;
    struct stat info {};
    if (::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name too long for the file system names nothing.
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            *error = errno;
        return {};
    }
    if (S_ISLNK(info.st_mode)) {
        QByteArray text(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(dirfd, name.constData(), text.data(), size_t(text.size()));
        if (size < 0) {
            *error = errno;
            return {};
        }
        // readlinkat returns a length and adds no terminator, so the buffer is cut to that length
        // before hashing. The target's path is hashed, not what it points to.
        text.resize(size);
        return "link:" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    }
    if (S_ISDIR(info.st_mode)) {
        const Fd folder = openFolderAt(dirfd, name);
        if (!folder.valid()) {
            *error = errno;
            return {};
        }
        return folderDigest(folder.get(), error);
    }
    if (!S_ISREG(info.st_mode))
        return "other:" + QByteArray::number(quint64(info.st_mode & S_IFMT));
    // Exactly 67108864 bytes (64 MB) are still hashed; one byte more gives the "large:" form,
    // which changes with size or time alone.
    if (info.st_size > hashLimit)
        return "large:" + QByteArray::number(qint64(info.st_size)) + ':' + timeOf(info);
    const Fd file(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        *error = errno;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    *error = readEach(file.get(), [&hash, &total](QByteArrayView chunk) {
        // The size in the text is counted from the bytes hashed, not taken from the stat, so both
        // parts describe the same data even if the file changed in between.
        total += chunk.size();
        hash.addData(chunk);
        return true;
    });
    if (*error != 0)
        return {};
    return "file:" + QByteArray::number(total) + ':' + hash.result().toHex();
}

QByteArray digestOf(const QString &path, int *error)
{
    const Fd parent = openFolder(parentOf(path));
    // If the parent folder does not exist, neither does the entry, so that is reported as absent
    // and not as an error.
    if (!parent.valid()) {
        *error = errno == ENOENT ? 0 : errno;
        return {};
    }
    return digestAt(parent.get(), encoded(nameOf(path)), error);
}

bool isDigestText(const QString &text)
{
    // Accepts the forms digestAt and folderDigest produce, so a change to either needs one here.
    // The empty first alternative stands for an absent entry, and \z, unlike $, does not let a
    // trailing newline through.
    static const QRegularExpression form(
        QStringLiteral("\\A(|file:\\d+:[0-9a-f]{64}|large:\\d+:\\d+\\.\\d+|link:[0-9a-f]{64}|"
                       "folder:[0-9a-f]{64}|other:\\d+)\\z"));
    return form.match(text).hasMatch();
}

QByteArray identityOf(const struct stat &info)
{
    return QByteArray::number(quint64(info.st_ino)) + '@' + timeOf(info);
}

QByteArray identityAt(int dirfd, const QByteArray &name)
{
    struct stat info {};
    if (::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return identityOf(info);
}

std::optional<FolderIdentity> identityOfFolder(int fd)
{
    struct stat info {};
    struct statfs system {};
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &system) != 0)
        return std::nullopt;
    // FAT (vfat, msdos), exFAT and FUSE (exfat-fuse among them).
    constexpr long fat = 0x4d44;
    constexpr long exfat = 0x2011BAB0;
    constexpr long fuse = 0x65735546;
    const long type = static_cast<long>(system.f_type);
    QByteArray fileSystem;
    // A file system id of zero is treated as none and left empty, so that sameFolder does not take
    // two unidentified file systems for the same one.
    if (system.f_fsid.__val[0] != 0 || system.f_fsid.__val[1] != 0)
        fileSystem = QByteArray::number(quint32(system.f_fsid.__val[0]), 16) + ':' +
                     QByteArray::number(quint32(system.f_fsid.__val[1]), 16);
    return FolderIdentity{quint64(info.st_dev), quint64(info.st_ino), fileSystem,
                          type != fat && type != exfat && type != fuse};
}

bool sameFolder(const FolderIdentity &recorded, const FolderIdentity &now)
{
    // Device numbers can change when a file system is mounted again, so a matching non-empty file
    // system id is enough as well.
    const bool sameSystem = recorded.device == now.device ||
                            (!recorded.fileSystem.isEmpty() && recorded.fileSystem == now.fileSystem);
    // Where inode numbers do not persist, a different inode proves nothing, and the file system
    // alone decides.
    return sameSystem && (recorded.inode == now.inode || !now.inodesPersist);
}

bool sameFile(const QByteArray &recorded, const QByteArray &now, bool inodesPersist)
{
    if (inodesPersist)
        return recorded == now;
    const auto time = [](const QByteArray &identity) { return identity.mid(identity.indexOf('@') + 1); };
    return !now.isEmpty() && time(recorded) == time(now);
}

// Removes an entry and, for a folder, everything below it first. An entry that is already gone
// counts as success, and a link is removed without touching its target. The first failure ends the
// run, leaving whatever was not yet removed.
int removeTreeAt(int dirfd, const QByteArray &name, const QByteArray &last)
{
    struct stat info {};
    if (::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(dirfd, name.constData(), 0) == 0 ? 0 : errno;
    {
        // The block closes this descriptor before the folder itself is removed at the end.
        const Fd folder = openFolderAt(dirfd, name);
        if (!folder.valid())
            return errno;
        struct stat inside {};
        // Goes on only if the opened folder is on the device seen when the entry was looked up.
        if (::fstat(folder.get(), &inside) != 0 || inside.st_dev != info.st_dev)
            return EXDEV;
        int error = 0;
        QList<QByteArray> names = namesIn(folder.get(), &error);
        if (error != 0)
            return error;
        // With entries a, j, b and last "j", the order becomes a, b, j, so a run that stops early
        // still leaves j in place. This holds for the top folder; the name is not passed down to
        // subfolders.
        if (!last.isEmpty() && names.removeAll(last) > 0)
            names.append(last);
        for (const QByteArray &entryName : std::as_const(names)) {
            if (const int code = removeTreeAt(folder.get(), entryName))
                return code;
        }
    }
    return ::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeTree(const QString &path, const QByteArray &last)
{
    const Fd parent = openFolder(parentOf(path));
    // A missing parent means there is nothing to remove, which counts as success.
    if (!parent.valid())
        return errno == ENOENT ? 0 : errno;
    return removeTreeAt(parent.get(), encoded(nameOf(path)), last);
}

} // namespace FolderFiles
