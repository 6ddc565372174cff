#include "core/FolderTransaction.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Step = FolderTransaction::Step;
using StepKind = FolderTransaction::StepKind;
using Kind = FolderTransaction::Kind;
using Operation = FileCause::Operation;

// The journal's own names and limits: what is not exactly this is none of the program's.
const QString formatName = u"tabrimont-journal"_s;
constexpr int journalVersion = 2;
const QString insideJournal = u".tabrimont.journal"_s;
const QString insideStaging = u".tabrimont.staging-"_s;
const QString nonceRecord = u"journal-id"_s;
constexpr qint64 journalLimit = 1 << 20;
constexpr qsizetype stepLimit = 100000;
// Files bigger than this are told apart by size and time, not read for their digest.
constexpr qint64 hashLimit = 64 << 20;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString clean(const QString &path)
{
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
    return path == folder || path.startsWith(folder + u'/');
}

// A failure of the write side, as the user reads it: the file and the cause in words, and as data.
[[noreturn]] void fail(const QString &path, int code, const QString &what = u"无法写入文件 "_s,
                       Operation operation = Operation::write)
{
    throw TransactionError(what + path + u": "_s + AtomicFile::reasonForError(code),
                           FileCause{path, code, operation});
}

// One failure of a commit, carried to its rollback.
struct Failure {
    QString message;
    FileCause cause;
};

Failure failure(const QString &what, const QString &path, int code, Operation operation = Operation::write)
{
    return {what + path + u": "_s + AtomicFile::reasonForError(code), FileCause{path, code, operation}};
}

const QString folderVerb = u"无法写入文件夹 "_s;

Kind diskKind(const QString &path)
{
    struct stat info {};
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

// The device of the nearest existing folder on the way to path.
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

// A file system without modes (FAT, exFAT) refuses chmod in one of these ways; the file is written
// without one there.
bool modeless(int code)
{
    return code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
}

// 0 or the errno of the first failing call; the file is new (never one that stands there).
int writeWholeAt(int dirfd, const QByteArray &name, const QByteArray &bytes, std::optional<mode_t> mode)
{
    // 0666: a new file follows the umask, as files made by any program do.
    const int fd =
        ::openat(dirfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno;
    int code = AtomicFile::writeDurably(fd, bytes, mode ? std::optional<unsigned>(*mode) : std::nullopt);
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        ::unlinkat(dirfd, name.constData(), 0);
    return code;
}

int writeWhole(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode)
{
    return writeWholeAt(AT_FDCWD, encoded(path), bytes, mode);
}

int syncFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    const int code = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return code;
}

// Every file and folder of a tree, made durable, each once.
int syncTree(const QString &path)
{
    if (diskKind(path) != Kind::folder)
        return syncFile(path);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        if (const int code =
                info.isDir() ? AtomicFile::syncFolder(info.filePath()) : syncFile(info.filePath()))
            return code;
    }
    return AtomicFile::syncFolder(path);
}

// Qt's permission flags as the bits of a file's mode.
unsigned modeOf(QFileDevice::Permissions permissions)
{
    unsigned mode = 0;
    const std::pair<QFileDevice::Permission, unsigned> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 0040}, {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004}, {QFileDevice::WriteOther, 0002}, {QFileDevice::ExeOther, 0001}};
    for (const auto &[permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

int renamePath(const QString &from, const QString &to)
{
    return std::rename(encoded(from).constData(), encoded(to).constData()) == 0 ? 0 : errno;
}

// ---- folders reached from a descriptor, never through a link ----

// An open descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    Fd(Fd &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(_fd, other._fd);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    [[nodiscard]] int get() const { return _fd; }
    [[nodiscard]] bool valid() const { return _fd >= 0; }

private:
    int _fd = -1;
};

Fd openFolder(const QString &path)
{
    return Fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folder that holds `relative` (below dirfd, each component a real folder, no link followed);
// the last component in *name. Invalid with errno set when a component is missing or no folder.
Fd openParentAt(int dirfd, const QString &relative, QByteArray *name)
{
    const QStringList parts = relative.split(u'/');
    Fd current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i + 1 < parts.size() && current.valid(); ++i)
        current = Fd(::openat(current.get(), encoded(parts.at(i)).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    *name = encoded(parts.last());
    return current;
}

// What stands at a name, as a digest: empty when nothing does; a file by its size and the SHA-256
// of its bytes, a link by its text, a folder by the names, kinds, sizes and times of everything in
// it. *error: the errno of a look that failed for another reason than the name being free.
QByteArray digestAt(int dirfd, const QByteArray &name, int *error);

QByteArray folderDigest(int fd, int *error)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        *error = errno;
        return {};
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &name : std::as_const(names)) {
        struct stat info {};
        if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = errno;
            return {};
        }
        hash.addData(name);
        hash.addData(QByteArrayView("\0", 1));
        if (S_ISDIR(info.st_mode)) {
            const QByteArray inner = digestAt(fd, name, error);
            if (*error != 0)
                return {};
            hash.addData(inner);
        } else {
            hash.addData(QByteArray::number(quint64(info.st_mode & S_IFMT)) + ':' +
                         QByteArray::number(qint64(info.st_size)) + ':' +
                         QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
                         QByteArray::number(qint64(info.st_mtim.tv_nsec)));
        }
        hash.addData(QByteArrayView("\n", 1));
    }
    return "folder:" + hash.result().toHex();
}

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
        text.resize(size);
        return "link:" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    }
    if (S_ISDIR(info.st_mode)) {
        const Fd folder(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) {
            *error = errno;
            return {};
        }
        return folderDigest(folder.get(), error);
    }
    if (!S_ISREG(info.st_mode))
        return "other:" + QByteArray::number(quint64(info.st_mode & S_IFMT));
    if (info.st_size > hashLimit)
        return "large:" + QByteArray::number(qint64(info.st_size)) + ':' +
               QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qint64(info.st_mtim.tv_nsec));
    const Fd file(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        *error = errno;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return {};
        }
        if (got == 0)
            break;
        total += got;
        hash.addData(QByteArrayView(buffer, got));
    }
    return "file:" + QByteArray::number(total) + ':' + hash.result().toHex();
}

QByteArray digestOf(const QString &path, int *error)
{
    const Fd parent = openFolder(parentOf(path));
    if (!parent.valid()) {
        *error = errno == ENOENT ? 0 : errno;
        return {};
    }
    return digestAt(parent.get(), encoded(nameOf(path)), error);
}

// Removes the file or the whole folder at a name, never following a link and never leaving the
// file system the folder lies on. 0 or the errno.
int removeTreeAt(int dirfd, const QByteArray &name)
{
    struct stat info {};
    if (::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(dirfd, name.constData(), 0) == 0 ? 0 : errno;
    {
        const Fd folder(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            return errno;
        struct stat inside {};
        if (::fstat(folder.get(), &inside) != 0 || inside.st_dev != info.st_dev)
            return EXDEV;
        const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            return errno;
        }
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray entryName(entry->d_name);
            if (entryName != "." && entryName != "..")
                names << entryName;
        }
        ::closedir(dir);
        for (const QByteArray &entryName : std::as_const(names)) {
            if (const int code = removeTreeAt(folder.get(), entryName))
                return code;
        }
    }
    return ::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeTree(const QString &path)
{
    const Fd parent = openFolder(parentOf(path));
    if (!parent.valid())
        return errno == ENOENT ? 0 : errno;
    return removeTreeAt(parent.get(), encoded(nameOf(path)));
}

// The whole of a file into a new file, made durable; 0 or the errno (a failed read is EIO where the
// system gives none).
int copyFileAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
               std::optional<mode_t> mode)
{
    const Fd source(::openat(fromDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid())
        return errno;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return writeWholeAt(toDir, to, bytes, mode ? mode : std::optional<mode_t>(info.st_mode & 07777));
}

// ---- the journal ----

QString stepKindName(StepKind kind)
{
    switch (kind) {
    case StepKind::makeFolder:
        return u"makeFolder"_s;
    case StepKind::file:
        return u"file"_s;
    case StepKind::remove:
        return u"remove"_s;
    case StepKind::move:
        return u"move"_s;
    }
    return {};
}

std::optional<StepKind> stepKindNamed(const QString &name)
{
    for (const StepKind kind : {StepKind::makeFolder, StepKind::file, StepKind::remove, StepKind::move}) {
        if (stepKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// A step as the journal records it: paths relative to the folder that holds the journal (its base),
// new files and kept originals relative to the staging folder.
struct Entry {
    StepKind kind = StepKind::file;
    QString target; // relative to the base; absolute when outside
    bool outside = false;
    QString source; // file: relative to the staging folder (empty with aside); move: relative to the base
    QString aside;  // file: the name beside the target of its new file (another file system)
    bool existed = false;
    bool folder = false;
    QString kept; // relative to the staging folder
    QByteArray placed;
    QByteArray original;
};

const QStringList &entryKeys()
{
    static const QStringList keys{u"aside"_s,    u"existed"_s, u"folder"_s, u"kept"_s,   u"kind"_s,
                                  u"original"_s, u"outside"_s, u"placed"_s, u"source"_s, u"target"_s};
    return keys;
}

const QStringList &journalKeys()
{
    static const QStringList keys{u"format"_s, u"name"_s,    u"nonce"_s, u"root"_s,
                                  u"scope"_s,  u"staging"_s, u"steps"_s, u"version"_s};
    return keys;
}

QJsonObject recordOf(const Entry &entry)
{
    return QJsonObject{{u"kind"_s, stepKindName(entry.kind)},
                       {u"target"_s, entry.outside ? QString() : entry.target},
                       {u"outside"_s, entry.outside ? entry.target : QString()},
                       {u"source"_s, entry.source},
                       {u"aside"_s, entry.aside},
                       {u"existed"_s, entry.existed},
                       {u"folder"_s, entry.folder},
                       {u"kept"_s, entry.kept},
                       {u"placed"_s, QString::fromLatin1(entry.placed)},
                       {u"original"_s, QString::fromLatin1(entry.original)}};
}

// A path the journal may name: relative, every component a plain name.
bool plainRelative(const QString &path)
{
    if (path.isEmpty() || path.size() > 4096 || path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    for (const QString &part : path.split(u'/')) {
        if (part.isEmpty() || part == u"."_s || part == u".."_s)
            return false;
    }
    return true;
}

bool plainName(const QString &name)
{
    return plainRelative(name) && !name.contains(u'/');
}

bool digestText(const QString &text)
{
    static const QRegularExpression form(
        u"\\A(|file:\\d+:[0-9a-f]{64}|large:\\d+:\\d+\\.\\d+|link:[0-9a-f]{64}|"
        u"folder:[0-9a-f]{64}|other:\\d+)\\z"_s);
    return form.match(text).hasMatch();
}

// Where one transaction keeps its bookkeeping: the folder that holds journal and staging folder,
// the journal's name there, the staging folder's beginning, and which first names a step may have.
struct Layout {
    QString base;          // the folder itself, links resolved
    QString lexicalBase;   // the same as the caller spells it
    QString journal;       // a name in base
    QString stagingPrefix; // followed by six characters of mkdtemp
    QString rootName;      // beside: the root's name; the steps lie in it or are its numbered copies
    bool beside = false;

    [[nodiscard]] bool stagingName(const QString &name) const
    {
        static const QRegularExpression six(u"\\A[A-Za-z0-9]{6}\\z"_s);
        return name.startsWith(stagingPrefix) && six.match(name.mid(stagingPrefix.size())).hasMatch();
    }
    // A path the steps may touch: inside the root (and not its bookkeeping), or a numbered copy of
    // the root beside it.
    [[nodiscard]] bool allowed(const QString &relative) const
    {
        if (!plainRelative(relative))
            return false;
        const QString first = relative.section(u'/', 0, 0);
        if (!beside)
            return first != journal && !stagingName(first) && first != nonceRecord;
        static const QRegularExpression numbered(u"\\A-backup-\\d{1,9}\\z"_s);
        return first == rootName ||
               (first.startsWith(rootName) && numbered.match(first.mid(rootName.size())).hasMatch());
    }
};

Layout insideLayout(const QString &root)
{
    return {FolderLock::canonicalFolder(root), root, insideJournal, insideStaging, nameOf(root), false};
}

// Beside the root, in its parent (links resolved), named after the root as it is spelled.
Layout besideLayout(const QString &root)
{
    return {FolderLock::canonicalFolder(parentOf(root)),
            parentOf(root),
            nameOf(FolderLock::besidePath(root, u".journal"_s)),
            nameOf(FolderLock::besidePath(root, u".staging-"_s)),
            nameOf(root),
            true};
}

// What an undo did, for the log and the caller.
struct Report {
    QStringList restored; // targets put back as they were
    QStringList changed;  // targets left as the user made them since (with where the original went)
    QStringList lost;     // targets whose original could not be found any more
    QStringList failed;   // targets that could not be put back, with the cause in words
    std::optional<FileCause> cause;
    QSet<QString> folders; // folders changed by the undo (to be synced)
};

// The folders and names an undo works in.
struct Places {
    int base = -1;
    int staging = -1; // -1: the staging folder is gone
    QString basePath;
    QString stagingPath;
    qsizetype undone = 0;
};

QString shownPath(const Places &places, const Entry &entry)
{
    return entry.outside ? entry.target : QDir(places.basePath).filePath(entry.target);
}

// The folder of a step's target and the target's name in it: from the base without following
// links, or (written through a link, trusted undo only) by its absolute path.
Fd targetParent(const Places &places, const Entry &entry, QByteArray *name)
{
    if (entry.outside) {
        *name = encoded(nameOf(entry.target));
        return openFolder(parentOf(entry.target));
    }
    return openParentAt(places.base, entry.target, name);
}

// The step's target moves into the staging folder, which goes as a whole (or is removed where it
// cannot move there).
int setAside(Places &places, int dirfd, const QByteArray &name)
{
    if (places.staging >= 0) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QByteArray place = "undone-" + QByteArray::number(++places.undone);
            if (::renameat(dirfd, name.constData(), places.staging, place.constData()) == 0)
                return 0;
            if (errno != EEXIST && errno != ENOTEMPTY)
                break;
        }
    }
    return removeTreeAt(dirfd, name);
}

// A free name beside the target for an original that cannot go back: "<name>.original-N".
QByteArray freeOriginalName(int dirfd, const QByteArray &name)
{
    for (int n = 1;; ++n) {
        const QByteArray candidate = name + ".original-" + QByteArray::number(n);
        struct stat info {};
        if (::fstatat(dirfd, candidate.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
}

// The kept original of a target that changed since is moved beside it, under a name the log gives.
void keepOriginalAside(Places &places, const Entry &entry, int dirfd, const QByteArray &name, Report &report)
{
    const QString target = shownPath(places, entry);
    QByteArray keptName;
    const Fd keptFolder = entry.kept.isEmpty() || places.staging < 0
                              ? Fd()
                              : openParentAt(places.staging, entry.kept, &keptName);
    struct stat info {};
    if (!keptFolder.valid() ||
        ::fstatat(keptFolder.get(), keptName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        report.changed << target;
        return;
    }
    // Beside the target, in its own folder.
    const QString homePath = parentOf(target);
    const QByteArray aside = freeOriginalName(dirfd, name);
    int code = ::renameat(keptFolder.get(), keptName.constData(), dirfd, aside.constData()) == 0 ? 0 : errno;
    if (code == EXDEV && S_ISREG(info.st_mode))
        code = copyFileAt(keptFolder.get(), keptName, dirfd, aside, std::nullopt);
    const QString where = QDir(homePath).filePath(QFile::decodeName(aside));
    if (code != 0) {
        report.failed << target + u" 的原文件无法移到 "_s + where + u": "_s +
                             AtomicFile::reasonForError(code);
        report.cause = FileCause{where, code, Operation::move};
        return;
    }
    report.folders.insert(homePath);
    report.changed << target + u" (原文件已保存为 "_s + where + u')';
}

// Puts the kept original of a step back at its target; the target's present content, if any, was
// what the step placed.
void restoreKept(Places &places, const Entry &entry, int dirfd, const QByteArray &name, bool present,
                 Report &report)
{
    const QString target = shownPath(places, entry);
    if (places.staging < 0) {
        report.lost << target;
        return;
    }
    QByteArray keptName;
    const Fd keptFolder = openParentAt(places.staging, entry.kept, &keptName);
    struct stat info {};
    if (!keptFolder.valid() ||
        ::fstatat(keptFolder.get(), keptName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        if (code != ENOENT && code != ENOTDIR) {
            // Unreadable is no "absent": the journal stays until it can be read.
            report.failed << target + u": 无法读取保存的原文件: "_s + AtomicFile::readReasonForError(code);
            report.cause = FileCause{QDir(places.stagingPath).filePath(entry.kept), code, Operation::read};
        } else {
            report.lost << target;
        }
        return;
    }
    if (present && (S_ISDIR(info.st_mode) || entry.folder)) {
        if (const int code = setAside(places, dirfd, name)) {
            report.failed << target + u": "_s + AtomicFile::reasonForError(code);
            report.cause = FileCause{target, code, Operation::move};
            return;
        }
    }
    int code = ::renameat(keptFolder.get(), keptName.constData(), dirfd, name.constData()) == 0 ? 0 : errno;
    if (code == EXDEV && S_ISREG(info.st_mode)) {
        // The original was copied into the staging folder from another file system: copied back
        // beside the target whole, then renamed over it.
        const QByteArray aside = '.' + name.left(64) + ".tabrimont-undo";
        ::unlinkat(dirfd, aside.constData(), 0);
        code = copyFileAt(keptFolder.get(), keptName, dirfd, aside, std::nullopt);
        if (code == 0 && ::renameat(dirfd, aside.constData(), dirfd, name.constData()) != 0) {
            code = errno;
            ::unlinkat(dirfd, aside.constData(), 0);
        }
    }
    if (code != 0) {
        report.failed << target + u": "_s + AtomicFile::reasonForError(code);
        report.cause = FileCause{target, code, Operation::move};
        return;
    }
    report.restored << target;
}

// Puts every step back, last first, from what the folder holds now: a step is undone only while
// its target still holds what the step put there; a step not made yet is left as it is, so this
// serves a failed commit and a killed one alike, and may run again after a crash. Steps written
// through a link are undone only by the commit itself (trusted).
Report undo(const QList<Entry> &entries, Places &places, bool trusted)
{
    Report report;
    const auto note = [&](const QString &path, int code, Operation operation) {
        report.failed << path + u": "_s + AtomicFile::reasonForError(code);
        report.cause = FileCause{path, code, operation};
    };
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        if (entry.outside && !trusted)
            continue;
        const QString target = shownPath(places, entry);
        QByteArray name;
        const Fd parent = targetParent(places, entry, &name);
        const int openError = errno;
        if (!parent.valid()) {
            // Its folder is gone: nothing the step made is there.
            if (openError != ENOENT && openError != ENOTDIR)
                note(target, openError, Operation::read);
            else if (entry.existed && entry.kind != StepKind::makeFolder)
                report.lost << target;
            continue;
        }
        int error = 0;
        const QByteArray now = digestAt(parent.get(), name, &error);
        if (error != 0) {
            note(target, error, Operation::read);
            continue;
        }
        const QString folder = parentOf(target);
        switch (entry.kind) {
        case StepKind::makeFolder:
            if (now.startsWith("folder:")) {
                if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0)
                    report.folders.insert(folder);
                else if (errno != ENOTEMPTY && errno != EEXIST)
                    note(target, errno, Operation::remove);
            }
            break;
        case StepKind::file: {
            if (!entry.aside.isEmpty())
                ::unlinkat(parent.get(), encoded(entry.aside).constData(), 0);
            if (now.isEmpty() && entry.existed && entry.folder) {
                // Killed between moving the old folder aside and putting the new one in its place.
                report.folders.insert(folder);
                restoreKept(places, entry, parent.get(), name, false, report);
                break;
            }
            if (now.isEmpty() || now != entry.placed) {
                // Not made, or changed since it was.
                if (entry.existed ? now != entry.original : !now.isEmpty())
                    keepOriginalAside(places, entry, parent.get(), name, report);
                break;
            }
            report.folders.insert(folder);
            if (!entry.existed) {
                if (const int code = setAside(places, parent.get(), name))
                    note(target, code, Operation::remove);
                else
                    report.restored << target;
                break;
            }
            restoreKept(places, entry, parent.get(), name, true, report);
            break;
        }
        case StepKind::remove:
            if (now.isEmpty()) {
                report.folders.insert(folder);
                restoreKept(places, entry, parent.get(), name, false, report);
            } else if (now != entry.original) {
                keepOriginalAside(places, entry, parent.get(), name, report);
            }
            break;
        case StepKind::move: {
            QByteArray sourceName;
            const Fd sourceParent = openParentAt(places.base, entry.source, &sourceName);
            const QString source = QDir(places.basePath).filePath(entry.source);
            int sourceError = 0;
            const QByteArray there =
                sourceParent.valid() ? digestAt(sourceParent.get(), sourceName, &sourceError) : QByteArray();
            if (now.isEmpty() || now != entry.placed || !there.isEmpty() || !sourceParent.valid()) {
                if (!now.isEmpty() && now != entry.placed)
                    report.changed << target;
                break;
            }
            if (::renameat(parent.get(), name.constData(), sourceParent.get(), sourceName.constData()) != 0) {
                note(source, errno, Operation::move);
                break;
            }
            report.folders.insert(folder);
            report.folders.insert(parentOf(source));
            report.restored << source;
            break;
        }
        }
    }
    return report;
}

// Syncs the folders an undo changed; the paths that failed, with the cause.
void syncUndone(Report &report)
{
    for (const QString &folder : std::as_const(report.folders)) {
        if (diskKind(folder) != Kind::folder)
            continue;
        if (const int code = AtomicFile::syncFolder(folder)) {
            report.failed << folder + u": "_s + AtomicFile::reasonForError(code);
            report.cause = FileCause{folder, code, Operation::write};
        }
    }
}

// What a commit writes at a name, for the next holder: the journal's text.
QByteArray journalText(const Layout &layout, const QString &root, const QString &staging,
                       const QByteArray &nonce, const QList<Entry> &entries)
{
    QJsonArray list;
    for (const Entry &entry : entries)
        list.append(recordOf(entry));
    return QJsonDocument(QJsonObject{{u"format"_s, formatName},
                                     {u"version"_s, journalVersion},
                                     {u"nonce"_s, QString::fromLatin1(nonce)},
                                     {u"root"_s, root},
                                     {u"scope"_s, layout.beside ? u"beside"_s : u"inside"_s},
                                     {u"name"_s, layout.rootName},
                                     {u"staging"_s, staging},
                                     {u"steps"_s, list}})
        .toJson(QJsonDocument::Compact);
}

// The folders a list of steps changed: each target's and source's parent, and new folders.
QSet<QString> changedFolders(const QList<Step> &steps)
{
    QSet<QString> folders;
    for (const Step &step : steps) {
        folders.insert(parentOf(step.target));
        if (step.kind == StepKind::move)
            folders.insert(parentOf(step.source));
        if (step.kind == StepKind::makeFolder)
            folders.insert(step.target);
    }
    return folders;
}

// What stands at path (clean) once the first `end` steps are made, else what the disk holds.
Kind kindAfter(const QList<Step> &steps, qsizetype end, const QString &path)
{
    for (qsizetype i = end - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        if (step.target == path) {
            switch (step.kind) {
            case StepKind::makeFolder:
                return Kind::folder;
            case StepKind::file:
                return !step.bytes && diskKind(step.source) == Kind::folder ? Kind::folder : Kind::file;
            case StepKind::remove:
                return Kind::absent;
            case StepKind::move:
                return kindAfter(steps, i, step.source);
            }
        }
        if (step.kind == StepKind::move && isWithin(path, step.source))
            return Kind::absent;
        if (step.kind == StepKind::move && isWithin(path, step.target))
            return kindAfter(steps, i, step.source + path.mid(step.target.size()));
        if (step.kind == StepKind::remove && isWithin(path, step.target))
            return Kind::absent;
        if (step.kind == StepKind::file && isWithin(path, step.target) && !step.bytes)
            return diskKind(step.source + path.mid(step.target.size()));
    }
    return diskKind(path);
}

// The path of a target relative to the base, when it lies there as the layout allows and no link
// stands on its way; empty otherwise (a target written through a link).
QString relativeTarget(const Layout &layout, const QString &path)
{
    QString relative;
    if (path.startsWith(layout.lexicalBase + u'/'))
        relative = path.mid(layout.lexicalBase.size() + 1);
    else if (path.startsWith(layout.base + u'/'))
        relative = path.mid(layout.base.size() + 1);
    else
        return {};
    if (!layout.allowed(relative))
        return {};
    QString way = layout.base;
    const QStringList parts = relative.split(u'/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        way += u'/' + parts.at(i);
        const auto info = statOf(way);
        if (!info)
            break; // made by a step
        if (!S_ISDIR(info->st_mode))
            return {};
    }
    return relative;
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    return QString::fromLatin1(raw.toHex());
}

} // namespace

FolderTransaction::FolderTransaction(const QString &root, std::chrono::milliseconds wait, Reach reach)
    : _root(clean(root)), _reach(reach), _lock(std::make_unique<FolderLock>(_root, wait))
{
}

FolderTransaction::~FolderTransaction()
{
    discard();
}

void FolderTransaction::discard()
{
    _steps.clear();
    _cleanUp();
}

void FolderTransaction::_cleanUp()
{
    if (!_staging.isEmpty()) {
        (void)removeTree(_staging);
        _staging.clear();
    }
}

QString FolderTransaction::stagingFolder()
{
    if (!_staging.isEmpty() && diskKind(_staging) == Kind::folder)
        return _staging;
    // Inside the root, so that nothing needs its parent; beside it where the root itself is replaced
    // or is not there yet.
    _stagingBeside = _reach == Reach::wholeFolder || !QFileInfo(_root).isDir();
    const Layout layout = _stagingBeside ? besideLayout(_root) : insideLayout(_root);
    // The staging folder and its record are the transaction's own: a failure there is said of the
    // folder the caller writes into.
    if (diskKind(layout.base) == Kind::absent && !QDir().mkpath(layout.base))
        fail(_root, errno != 0 ? errno : EACCES, folderVerb, Operation::writeInto);
    QByteArray pattern = encoded(QDir(layout.base).filePath(layout.stagingPrefix + u"XXXXXX"_s));
    errno = 0;
    if (!::mkdtemp(pattern.data()))
        fail(_root, errno != 0 ? errno : EIO, folderVerb, Operation::writeInto);
    const QString staging = QFile::decodeName(pattern);
    // The record that ties a journal to this staging folder: a journal whose nonce it does not
    // repeat is none of this run's.
    _nonce = randomHex(16).toLatin1();
    if (const int code = writeWhole(QDir(staging).filePath(nonceRecord), _nonce, std::nullopt)) {
        (void)removeTree(staging);
        fail(_root, code, folderVerb, Operation::writeInto);
    }
    _staging = staging;
    return _staging;
}

QString FolderTransaction::_newStagingName(const QString &hint)
{
    // A number makes it unique; the name's beginning tells a reader what it is.
    return QDir(stagingFolder()).filePath(QString::number(++_names) + u'-' + nameOf(hint).left(64));
}

void FolderTransaction::_stage(Step step)
{
    step.generation = ++_generation;
    _steps.append(std::move(step));
}

void FolderTransaction::_stageParents(const QString &target)
{
    QStringList missing;
    for (QString folder = parentOf(target); kind(folder) == Kind::absent; folder = parentOf(folder)) {
        if (parentOf(folder) == folder)
            break;
        missing.prepend(folder);
    }
    for (const QString &folder : std::as_const(missing))
        _stage(Step{StepKind::makeFolder, folder});
}

void FolderTransaction::write(const QString &target, const QByteArray &bytes,
                              std::optional<QFileDevice::Permissions> permissions)
{
    const QString path = clean(target);
    if (kind(path) == Kind::folder)
        throw TransactionError(u"无法写入文件 "_s + path + u": 该位置是一个文件夹"_s,
                               FileCause{path, EISDIR, Operation::write});
    Step step{StepKind::file, path};
    if (permissions)
        step.mode = modeOf(*permissions);
    QString staging;
    try {
        staging = stagingFolder();
    } catch (const TransactionError &error) {
        // Said of the file the caller writes: the staging folder is the transaction's own.
        fail(path, error.cause() ? error.cause()->error : EIO);
    }
    if (deviceOf(staging) == deviceOf(parentOf(path))) {
        const QString aside = _newStagingName(path);
        const auto existing = statOf(path);
        if (const int code = writeWhole(aside, bytes,
                                        existing && S_ISREG(existing->st_mode)
                                            ? std::optional<mode_t>(existing->st_mode & 07777)
                                            : std::optional<mode_t>(step.mode)))
            fail(path, code);
        step.source = aside;
        step.durable = true;
    } else {
        // Another file system (a mount inside the root, the file a link stands for): written beside
        // the target at the commit.
        step.bytes = bytes;
    }
    _stageParents(path);
    _stage(std::move(step));
}

void FolderTransaction::adopt(const QString &target, const QString &staged)
{
    const QString path = clean(target);
    const QString source = clean(staged);
    if (_staging.isEmpty() || !isWithin(source, _staging) || source == _staging ||
        diskKind(source) == Kind::absent)
        throw TransactionError(u"无法写入文件 "_s + path + u": 新文件不在暂存文件夹中: "_s + source,
                               FileCause{source, ENOENT, Operation::write});
    if (deviceOf(_staging) != deviceOf(parentOf(path))) {
        std::optional<QByteArray> bytes = read(source);
        if (!bytes || diskKind(source) != Kind::file)
            throw TransactionError(u"无法写入文件 "_s + path + u": 无法读取 "_s + source,
                                   FileCause{source, EIO, Operation::read});
        Step step{StepKind::file, path};
        step.bytes = std::move(bytes);
        _stageParents(path);
        _stage(std::move(step));
        return;
    }
    _stageParents(path);
    Step step{StepKind::file, path};
    step.source = source;
    _stage(std::move(step));
}

void FolderTransaction::remove(const QString &target)
{
    _stage(Step{StepKind::remove, clean(target)});
}

void FolderTransaction::makeFolder(const QString &target)
{
    const QString path = clean(target);
    if (kind(path) == Kind::folder)
        return;
    _stageParents(path);
    _stage(Step{StepKind::makeFolder, path});
}

void FolderTransaction::move(const QString &from, const QString &to)
{
    Step step{StepKind::move, clean(to)};
    step.source = clean(from);
    _stageParents(step.target);
    _stage(std::move(step));
}

Kind FolderTransaction::kind(const QString &path) const
{
    return kindAfter(_steps, _steps.size(), clean(path));
}

std::optional<QByteArray> FolderTransaction::read(const QString &path) const
{
    const QString wanted = clean(path);
    QString where = wanted;
    for (qsizetype i = _steps.size() - 1; i >= 0; --i) {
        const Step &step = _steps.at(i);
        if (step.target == wanted && step.kind == StepKind::file) {
            if (step.bytes)
                return step.bytes;
            where = step.source;
            break;
        }
        if (step.kind == StepKind::file && !step.bytes && isWithin(wanted, step.target)) {
            where = step.source + wanted.mid(step.target.size());
            break;
        }
        if (step.target == wanted || (step.kind != StepKind::makeFolder && isWithin(wanted, step.target)))
            break;
    }
    if (kind(wanted) != Kind::file)
        return std::nullopt;
    QFile file(where);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

FolderTransaction::Savepoint FolderTransaction::savepoint() const
{
    return {_steps.size(), _generation};
}

void FolderTransaction::rollbackTo(const Savepoint &point)
{
    // The files written aside for the dropped steps stay in the staging folder until it goes.
    if (point.steps < _steps.size())
        _steps.resize(point.steps);
}

void FolderTransaction::commit()
{
    // The last change staged for a target wins; folders and moves stay as staged.
    QList<Step> steps;
    for (qsizetype i = 0; i < _steps.size(); ++i) {
        const Step &step = _steps.at(i);
        if (step.kind == StepKind::file || step.kind == StepKind::remove) {
            bool superseded = false;
            for (qsizetype j = i + 1; j < _steps.size(); ++j) {
                const Step &later = _steps.at(j);
                if ((later.kind == StepKind::file || later.kind == StepKind::remove) &&
                    later.target == step.target) {
                    superseded = true;
                    break;
                }
            }
            if (superseded)
                continue;
        }
        steps.append(step);
    }
    _steps.clear();
    if (steps.isEmpty()) {
        _cleanUp();
        return;
    }

    const QString staging = stagingFolder();
    const Layout layout = _stagingBeside ? besideLayout(_root) : insideLayout(_root);
    const QString journal = QDir(layout.base).filePath(layout.journal);
    const dev_t stagingDevice = deviceOf(staging);
    qsizetype keptCount = 0;

    // What each step finds, as the steps before it leave the folder; steps with nothing to do go.
    QList<Step> plan;
    QList<Entry> entries;
    try {
        const auto kindBefore = [&](const QString &path) { return kindAfter(plan, plan.size(), path); };
        const auto digest = [](const QString &path) {
            int error = 0;
            QByteArray value = digestOf(path, &error);
            if (error != 0)
                throw TransactionError(AtomicFile::readVerb + path + u": "_s +
                                           AtomicFile::readReasonForError(error),
                                       FileCause{path, error, Operation::read});
            return value;
        };
        QList<Step> outsideSteps;
        QList<Entry> outsideEntries;
        for (Step step : steps) {
            const Kind found = kindBefore(step.target);
            Entry entry;
            entry.kind = step.kind;
            entry.target = relativeTarget(layout, step.target);
            if (entry.target.isEmpty()) {
                // Only a file may be written outside: through a link that stands inside the root.
                if (step.kind != StepKind::file)
                    throw TransactionError(u"无法写入 "_s + step.target + u": 它不在文件夹 "_s + _root +
                                               u" 之内"_s,
                                           FileCause{step.target, EXDEV, Operation::write});
                entry.outside = true;
                entry.target = step.target;
                step.outside = true;
            }
            switch (step.kind) {
            case StepKind::makeFolder:
                if (found == Kind::folder)
                    continue;
                if (found == Kind::file)
                    throw TransactionError(u"无法创建文件夹 "_s + step.target + u": 该位置已有一个文件"_s,
                                           FileCause{step.target, EEXIST, Operation::makeFolder});
                break;
            case StepKind::file: {
                const bool folderSource = !step.bytes && diskKind(step.source) == Kind::folder;
                if (found != Kind::absent && (found == Kind::folder) != folderSource)
                    throw TransactionError(
                        u"无法写入文件 "_s + step.target +
                            (found == Kind::folder ? u": 该位置是一个文件夹"_s : u": 该位置已有一个文件"_s),
                        FileCause{step.target, found == Kind::folder ? EISDIR : EEXIST, Operation::write});
                step.existed = found != Kind::absent;
                step.folder = folderSource;
                if (step.bytes) {
                    // Written beside its target at the commit, under a name of this run.
                    entry.aside = u'.' + nameOf(step.target).left(64) + u".tabrimont-new-"_s +
                                  QString::fromLatin1(_nonce.left(8)) + u'-' + QString::number(++keptCount);
                    step.source = QDir(parentOf(step.target)).filePath(entry.aside);
                    entry.placed = "file:" + QByteArray::number(step.bytes->size()) + ':' +
                                   QCryptographicHash::hash(*step.bytes, QCryptographicHash::Sha256).toHex();
                } else {
                    entry.source = step.source.mid(staging.size() + 1);
                    entry.placed = digest(step.source);
                }
                if (step.existed) {
                    step.kept = QDir(staging).filePath(u"kept-"_s + QString::number(++keptCount));
                    entry.kept = nameOf(step.kept);
                    entry.original = digest(step.target);
                }
                break;
            }
            case StepKind::remove:
                if (found == Kind::absent)
                    continue;
                step.existed = true;
                step.folder = found == Kind::folder;
                step.kept = QDir(staging).filePath(u"kept-"_s + QString::number(++keptCount));
                entry.kept = nameOf(step.kept);
                entry.original = digest(step.target);
                break;
            case StepKind::move:
                if (kindBefore(step.source) == Kind::absent)
                    throw TransactionError(u"无法移动 "_s + step.source + u": 它不存在"_s,
                                           FileCause{step.source, ENOENT, Operation::move});
                if (found != Kind::absent)
                    throw TransactionError(u"无法移动 "_s + step.source + u" 到 "_s + step.target +
                                               u": 目标已存在"_s,
                                           FileCause{step.target, EEXIST, Operation::move});
                entry.source = relativeTarget(layout, step.source);
                if (entry.source.isEmpty())
                    throw TransactionError(u"无法移动 "_s + step.source + u": 它不在文件夹 "_s + _root +
                                               u" 之内"_s,
                                           FileCause{step.source, EXDEV, Operation::move});
                entry.placed = digest(step.source);
                break;
            }
            entry.existed = step.existed;
            entry.folder = step.folder;
            // Writes through a link come last: a later recovery never undoes them, so once one was
            // made every other step was made before it.
            if (step.outside) {
                outsideSteps.append(step);
                outsideEntries.append(entry);
            } else {
                plan.append(step);
                entries.append(entry);
            }
        }
        plan += outsideSteps;
        entries += outsideEntries;
    } catch (...) {
        _cleanUp();
        throw;
    }
    if (plan.isEmpty()) {
        _cleanUp();
        return;
    }

    // The transaction's own files (the kept originals, the staging folder, the journal) are no file
    // of the caller's: their failure is one of writing into the folder, whatever the words name.
    const auto bookkeeping = [this](const QString &what, const QString &named, int code) {
        return Failure{what + named + u": "_s + AtomicFile::reasonForError(code),
                       FileCause{_root, code, Operation::writeInto}};
    };
    bool journalWritten = false;
    const auto rollBack = [&](const Failure &cause) {
        Report report;
        if (journalWritten) {
            const Fd base = openFolder(layout.base);
            const Fd stagingFd = openFolder(staging);
            Places places{base.get(), stagingFd.get(), layout.base, staging, 0};
            report = undo(entries, places, true);
            for (const QString &folder : changedFolders(plan))
                report.folders.insert(folder);
            syncUndone(report);
        }
        if (!report.failed.isEmpty()) {
            // The journal stays: the next run that takes the folder puts back what is left.
            _staging.clear();
            throw TransactionError(cause.message + u"; 且无法恢复: "_s + report.failed.join(u", "_s) +
                                       u"。下次写入该文件夹时将自动恢复"_s,
                                   cause.cause, false);
        }
        if (journalWritten) {
            ::unlink(encoded(journal).constData());
            (void)AtomicFile::syncFolder(layout.base);
        }
        for (const Step &step : std::as_const(plan)) {
            if (step.kind == StepKind::file && step.bytes)
                ::unlink(encoded(step.source).constData());
        }
        _cleanUp();
        throw TransactionError(cause.message, cause.cause);
    };

    // 1. The new files adopted from the staging folder are on the disk before anything refers to
    // them (written ones were synced when they were staged).
    for (const Step &step : std::as_const(plan)) {
        if (step.kind != StepKind::file || step.bytes)
            continue;
        if (step.existed && !step.folder) {
            // A replaced file keeps its permissions (where the file system has any).
            if (const auto info = statOf(step.target)) {
                const auto stagedInfo = statOf(step.source);
                if (stagedInfo && (stagedInfo->st_mode & 07777) != (info->st_mode & 07777) &&
                    ::chmod(encoded(step.source).constData(), info->st_mode & 07777) != 0 && !modeless(errno))
                    rollBack(failure(u"无法写入文件 "_s, step.target, errno));
            }
        }
        if (step.durable)
            continue;
        if (const int code = syncTree(step.source))
            rollBack(failure(u"无法写入文件 "_s, step.target, code));
    }

    // 2. The originals kept in the staging folder, then its one sync: names of the new files, the
    // kept originals and the nonce record are durable together.
    for (const Step &step : std::as_const(plan)) {
        if (!step.existed || step.kind != StepKind::file || step.folder)
            continue;
        if (deviceOf(step.target) != stagingDevice ||
            ::link(encoded(step.target).constData(), encoded(step.kept).constData()) != 0) {
            // No hard links on this file system (FAT), or another file system: a whole copy.
            const Fd from = openFolder(parentOf(step.target));
            const Fd to = openFolder(staging);
            const int code = from.valid() && to.valid()
                                 ? copyFileAt(from.get(), encoded(nameOf(step.target)), to.get(),
                                              encoded(nameOf(step.kept)), std::nullopt)
                                 : errno;
            if (code != 0)
                rollBack(bookkeeping(u"无法备份文件 "_s, step.target, code));
        }
    }
    if (const int code = AtomicFile::syncFolder(staging))
        rollBack(bookkeeping(folderVerb, _root, code));

    // 3. The journal, whole, before the first change to a target.
    {
        const QString partial = QDir(staging).filePath(u"journal"_s);
        const QByteArray text = journalText(layout, _root, nameOf(staging), _nonce, entries);
        if (const int code = writeWhole(partial, text, std::nullopt))
            rollBack(bookkeeping(folderVerb, _root, code));
        if (const int code = renamePath(partial, journal))
            rollBack(bookkeeping(folderVerb, _root, code));
        journalWritten = true;
        if (const int code = AtomicFile::syncFolder(layout.base))
            rollBack(bookkeeping(folderVerb, _root, code));
    }

    // 4. Files for other file systems beside their targets.
    for (const Step &step : std::as_const(plan)) {
        if (step.kind == StepKind::file && step.bytes) {
            const auto info = step.existed ? statOf(step.target) : std::nullopt;
            if (const int code = writeWhole(step.source, *step.bytes,
                                            info ? std::optional<mode_t>(info->st_mode & 07777)
                                                 : std::optional<mode_t>(step.mode)))
                rollBack(failure(u"无法写入文件 "_s, step.target, code));
        }
    }

    // 5. The steps, in their order; an original replaced by a file is already kept, one replaced
    // by a folder or removed moves into the staging folder.
    for (const Step &step : std::as_const(plan)) {
        switch (step.kind) {
        case StepKind::makeFolder:
            if (::mkdir(encoded(step.target).constData(), 0777) != 0)
                rollBack(failure(u"无法创建文件夹 "_s, step.target, errno, Operation::makeFolder));
            break;
        case StepKind::file:
            if (step.existed && step.folder) {
                if (const int code = renamePath(step.target, step.kept))
                    rollBack(failure(u"无法替换文件夹 "_s, step.target, code, Operation::move));
            }
            if (const int code = renamePath(step.source, step.target))
                rollBack(failure(u"无法写入文件 "_s, step.target, code));
            break;
        case StepKind::remove:
            if (const int code = renamePath(step.target, step.kept))
                rollBack(failure(u"无法删除 "_s, step.target, code, Operation::remove));
            break;
        case StepKind::move:
            if (const int code = renamePath(step.source, step.target))
                rollBack({u"无法移动 "_s + step.source + u" 到 "_s + step.target + u": "_s +
                              AtomicFile::reasonForError(code),
                          FileCause{step.source, code, Operation::move}});
            break;
        }
    }

    // 6. Every folder the steps changed, once.
    for (const QString &folder : changedFolders(plan)) {
        if (diskKind(folder) != Kind::folder)
            continue;
        if (const int code = AtomicFile::syncFolder(folder))
            rollBack(failure(folderVerb, folder, code, Operation::writeInto));
    }

    // 7. The commit point.
    if (::unlink(encoded(journal).constData()) != 0)
        rollBack(bookkeeping(folderVerb, _root, errno));
    (void)AtomicFile::syncFolder(layout.base);

    // 8. What was kept meanwhile goes; what a crash here leaves is removed by the next holder.
    _cleanUp();
}

namespace {

[[noreturn]] void refuseJournal(const QString &journal, const QString &reason,
                                const QString &advice = u"请检查或删除它后重试"_s, int code = EINVAL)
{
    throw FolderLockError(u"发现不属于本程序的日志文件 "_s + journal + u" ("_s + reason +
                              u")，已停止操作，未修改任何文件；"_s + advice,
                          FileCause{journal, code, Operation::read});
}

// The journal's entries, checked whole; refuses (throws) anything the program did not write.
QList<Entry> readJournal(int base, const Layout &layout, const QString &journal, QString *stagingName,
                         QByteArray *nonce)
{
    struct stat info {};
    if (::fstatat(base, encoded(layout.journal).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        refuseJournal(journal, u"无法读取: "_s + AtomicFile::readReasonForError(errno),
                      u"请检查它的权限后重试"_s, errno);
    if (S_ISLNK(info.st_mode))
        refuseJournal(journal, u"它是一个符号链接"_s);
    if (!S_ISREG(info.st_mode))
        refuseJournal(journal, u"它不是普通文件"_s);
    if (info.st_uid != ::geteuid())
        refuseJournal(journal,
                      u"它属于另一个用户 (uid "_s + QString::number(info.st_uid) +
                          u")，可能是以该用户 (如 root) 运行本程序时被中断留下的"_s,
                      u"请以该用户再次运行本程序以撤销那次写入，或检查后删除它再试"_s, EPERM);
    if (info.st_size > journalLimit)
        refuseJournal(journal, u"它有 "_s + QString::number(info.st_size) + u" 字节, 远大于本程序的日志"_s);
    // O_NONBLOCK: a FIFO put there since the look never hangs the run.
    const Fd file(
        ::openat(base, encoded(layout.journal).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0)
        refuseJournal(journal, u"无法读取: "_s + AtomicFile::readReasonForError(errno),
                      u"请检查它的权限后重试"_s, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_size > journalLimit || opened.st_uid != ::geteuid())
        refuseJournal(journal, u"它不是本用户的普通小文件"_s);
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            refuseJournal(journal, u"无法读取: "_s + AtomicFile::readReasonForError(errno),
                          u"请检查它的权限后重试"_s, errno);
        if (got == 0)
            break;
        text.append(buffer, got);
        if (text.size() > journalLimit)
            refuseJournal(journal, u"它远大于本程序的日志"_s);
    }
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        refuseJournal(journal, u"内容不是本程序的日志格式"_s);
    const QJsonObject record = document.object();
    QStringList keys = record.keys();
    keys.sort();
    if (keys != journalKeys() || record.value(u"format"_s) != QJsonValue(formatName))
        refuseJournal(journal, u"内容不是本程序的日志格式"_s);
    if (!record.value(u"version"_s).isDouble() || record.value(u"version"_s).toDouble() != journalVersion)
        refuseJournal(journal, u"日志版本不是本程序的"_s,
                      u"请用写下它的程序版本撤销那次写入，或检查后删除它再试"_s);
    static const QRegularExpression nonceForm(u"\\A[0-9a-f]{32}\\z"_s);
    const QString scope = record.value(u"scope"_s).toString();
    *stagingName = record.value(u"staging"_s).toString();
    *nonce = record.value(u"nonce"_s).toString().toLatin1();
    if (!nonceForm.match(QString::fromLatin1(*nonce)).hasMatch() || !record.value(u"root"_s).isString() ||
        scope != (layout.beside ? u"beside"_s : u"inside"_s) || !record.value(u"name"_s).isString() ||
        (layout.beside && record.value(u"name"_s).toString() != layout.rootName) ||
        !layout.stagingName(*stagingName) || !record.value(u"steps"_s).isArray())
        refuseJournal(journal, u"它不属于这个文件夹"_s);
    const QJsonArray list = record.value(u"steps"_s).toArray();
    if (list.size() > stepLimit)
        refuseJournal(journal, u"步骤过多"_s);
    QList<Entry> entries;
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        QStringList names = object.keys();
        names.sort();
        bool good = value.isObject() && names == entryKeys();
        for (const QString &key : {u"kind"_s, u"target"_s, u"outside"_s, u"source"_s, u"aside"_s, u"kept"_s,
                                   u"placed"_s, u"original"_s})
            good = good && object.value(key).isString();
        good = good && object.value(u"existed"_s).isBool() && object.value(u"folder"_s).isBool();
        const auto kind = stepKindNamed(object.value(u"kind"_s).toString());
        if (!good || !kind)
            refuseJournal(journal, u"内容不是本程序的日志格式"_s);
        Entry entry;
        entry.kind = *kind;
        const QString outside = object.value(u"outside"_s).toString();
        entry.outside = !outside.isEmpty();
        entry.target = entry.outside ? outside : object.value(u"target"_s).toString();
        entry.source = object.value(u"source"_s).toString();
        entry.aside = object.value(u"aside"_s).toString();
        entry.existed = object.value(u"existed"_s).toBool();
        entry.folder = object.value(u"folder"_s).toBool();
        entry.kept = object.value(u"kept"_s).toString();
        entry.placed = object.value(u"placed"_s).toString().toLatin1();
        entry.original = object.value(u"original"_s).toString().toLatin1();
        // Every path lies inside the folder (or is one of its names beside it), the new files and
        // kept originals inside the staging folder; only a file written through a link names a
        // place outside, which no recovery touches.
        bool inside = entry.outside
                          ? entry.kind == StepKind::file && QDir::isAbsolutePath(outside) &&
                                QDir::cleanPath(outside) == outside &&
                                object.value(u"target"_s).toString().isEmpty()
                          : layout.allowed(entry.target) && object.value(u"outside"_s).toString().isEmpty();
        switch (entry.kind) {
        case StepKind::makeFolder:
            inside = inside && entry.source.isEmpty() && entry.aside.isEmpty() && entry.kept.isEmpty() &&
                     !entry.existed && entry.placed.isEmpty() && entry.original.isEmpty();
            break;
        case StepKind::file:
            inside =
                inside && (entry.aside.isEmpty() ? plainRelative(entry.source) : entry.source.isEmpty()) &&
                (entry.aside.isEmpty() || plainName(entry.aside)) &&
                (entry.existed ? plainRelative(entry.kept) : entry.kept.isEmpty()) && !entry.placed.isEmpty();
            break;
        case StepKind::remove:
            inside = inside && entry.existed && plainRelative(entry.kept) && entry.source.isEmpty() &&
                     entry.aside.isEmpty();
            break;
        case StepKind::move:
            inside = inside && layout.allowed(entry.source) && entry.kept.isEmpty() &&
                     entry.aside.isEmpty() && !entry.placed.isEmpty();
            break;
        }
        if (!inside || !digestText(QString::fromLatin1(entry.placed)) ||
            !digestText(QString::fromLatin1(entry.original)))
            refuseJournal(journal, u"它指向这个文件夹之外或不是本程序写下的位置"_s);
        entries.append(entry);
    }
    return entries;
}

// Undoes (or, where a write through a link was made, completes) the commit a killed writer left
// in one journal of the layout; nothing when there is none.
void recoverJournal(const QString &root, const Layout &layout)
{
    const Fd base = openFolder(layout.base);
    if (!base.valid())
        return;
    struct stat info {};
    if (::fstatat(base.get(), encoded(layout.journal).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return;
    const QString journal = QDir(layout.base).filePath(layout.journal);
    QString stagingName;
    QByteArray nonce;
    const QList<Entry> entries = readJournal(base.get(), layout, journal, &stagingName, &nonce);
    const QString stagingPath = QDir(layout.base).filePath(stagingName);
    // Every path resolved from the folder, component by component: one that passes through a link
    // or a file is none this program wrote.
    for (const Entry &entry : entries) {
        for (const QString &path : {entry.outside ? QString() : entry.target,
                                    entry.kind == StepKind::move ? entry.source : QString()}) {
            if (path.isEmpty())
                continue;
            QByteArray name;
            const Fd parent = openParentAt(base.get(), path, &name);
            if (!parent.valid() && errno != ENOENT)
                refuseJournal(journal, u"它的路径 "_s + path + u" 经过符号链接或文件"_s);
        }
    }

    // The staging folder the journal names: a real folder of this user that repeats its nonce.
    Fd staging;
    struct stat stagingInfo {};
    if (::fstatat(base.get(), encoded(stagingName).constData(), &stagingInfo, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(stagingInfo.st_mode) || stagingInfo.st_uid != ::geteuid())
            refuseJournal(journal, u"它指向的暂存文件夹 "_s + stagingPath + u" 不是本用户的文件夹"_s);
        staging = Fd(::openat(base.get(), encoded(stagingName).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const Fd record(staging.valid() ? ::openat(staging.get(), encoded(nonceRecord).constData(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                        : -1);
        if (!staging.valid() || !record.valid())
            throw FolderLockError(u"无法恢复上次中断的写入 ("_s + journal + u"): 无法读取暂存文件夹 "_s +
                                      stagingPath + u": "_s + AtomicFile::readReasonForError(errno) +
                                      u"; 日志已保留, 请检查它的权限后重试"_s,
                                  FileCause{stagingPath, errno, Operation::read});
        char buffer[64];
        struct stat recordInfo {};
        const ssize_t got = ::fstat(record.get(), &recordInfo) == 0 && S_ISREG(recordInfo.st_mode)
                                ? ::read(record.get(), buffer, sizeof buffer)
                                : -1;
        if (got < 0 || QByteArray(buffer, int(got)) != nonce)
            refuseJournal(journal, u"它与暂存文件夹 "_s + stagingPath + u" 不对应"_s);
    } else if (errno != ENOENT) {
        refuseJournal(journal, u"无法读取它指向的暂存文件夹: "_s + AtomicFile::readReasonForError(errno),
                      u"请检查它的权限后重试"_s, errno);
    }

    const auto finish = [&] {
        ::unlinkat(base.get(), encoded(layout.journal).constData(), 0);
        (void)AtomicFile::syncFolder(layout.base);
        if (staging.valid())
            (void)removeTreeAt(base.get(), encoded(stagingName));
    };
    const auto digestHere = [&](const Entry &entry, QByteArray *value) {
        QByteArray name;
        const Fd parent = entry.outside ? openFolder(parentOf(entry.target))
                                        : openParentAt(base.get(), entry.target, &name);
        if (entry.outside)
            name = encoded(nameOf(entry.target));
        int error = 0;
        *value = parent.valid() ? digestAt(parent.get(), name, &error) : QByteArray();
        return error;
    };

    if (!staging.valid()) {
        // Its staging folder is gone with the originals it kept: the commit point was not reached,
        // and nothing can be put back. Nothing is changed; the log says where each target stands.
        QStringList fresh;
        QStringList old;
        QStringList other;
        for (const Entry &entry : entries) {
            if (entry.kind == StepKind::makeFolder)
                continue;
            QByteArray now;
            digestHere(entry, &now);
            const QString shown = entry.outside ? entry.target : QDir(layout.base).filePath(entry.target);
            if (!now.isEmpty() && now == entry.placed)
                fresh << shown;
            else if (now == entry.original)
                old << shown;
            else
                other << shown;
        }
        finish();
        Log::warning(u"=> 上次写入 "_s + root + u" 时程序被中断, 且那次写入的暂存文件夹 "_s + stagingPath +
                     u" 已不存在, 无法撤销; 已删除它的日志, 未改动任何文件, 请检查以下文件: "_s +
                     (fresh.isEmpty() ? QString() : u"已是新内容: "_s + fresh.join(u", "_s) + u"; "_s) +
                     (old.isEmpty() ? QString() : u"仍是原内容: "_s + old.join(u", "_s) + u"; "_s) +
                     (other.isEmpty() ? QString() : u"已被删除或更改: "_s + other.join(u", "_s)));
        return;
    }

    // A write through a link comes last and is never undone here: once it was made the commit had
    // made every other step, and is completed instead.
    QStringList throughLinks;
    bool linkWritten = false;
    for (const Entry &entry : entries) {
        if (!entry.outside)
            continue;
        QByteArray now;
        digestHere(entry, &now);
        if (!now.isEmpty() && now == entry.placed)
            linkWritten = true;
        else
            throughLinks << entry.target;
    }
    if (linkWritten) {
        finish();
        Log::warning(u"=> 上次写入 "_s + root + u" 时程序在即将完成时被中断, 那次写入已完成"_s +
                     (throughLinks.isEmpty() ? QString()
                                             : u"; 以下经由链接写入的文件未能写入, 请重新操作: "_s +
                                                   throughLinks.join(u", "_s)));
        return;
    }

    Places places{base.get(), staging.get(), layout.base, stagingPath, 0};
    Report report = undo(entries, places, false);
    syncUndone(report);
    if (!report.failed.isEmpty())
        throw FolderLockError(u"无法恢复上次中断的写入 ("_s + journal + u"): "_s +
                                  report.failed.join(u", "_s) +
                                  u"; 日志已保留, 下次写入该文件夹时将再次尝试, 请检查这些文件的权限后重试"_s,
                              report.cause);
    finish();
    QString said = u"=> 上次写入 "_s + root + u" 时程序被中断, "_s;
    if (!report.restored.isEmpty())
        said += u"已撤销那次未完成的写入, 已恢复: "_s + report.restored.join(u", "_s);
    else if (!report.changed.isEmpty() || !report.lost.isEmpty())
        said += u"那次写入改动过的文件此后已被更改, 未恢复任何文件, 已删除它的日志"_s;
    else
        said += u"那次写入还没有改动任何文件, 已删除它的日志"_s;
    Log::warning(said);
    if (!report.changed.isEmpty())
        Log::warning(u"=> 以下文件在中断之后已被更改, 保持现状, 未恢复: "_s + report.changed.join(u", "_s));
    if (!report.lost.isEmpty())
        Log::warning(u"=> 以下文件的原文件已不存在, 无法恢复, 请检查: "_s + report.lost.join(u", "_s));
}

// Removes what killed writers left in a folder under names only this program gives: staging
// folders (real folders of this user, never through a link), and copies and new files an older
// version of the program kept beside their targets.
void sweep(const QString &folder, const Layout &layout, bool olderLeftovers)
{
    const Fd dirFd = openFolder(folder);
    if (!dirFd.valid())
        return;
    const int copy = ::fcntl(dirFd.get(), F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    static const QRegularExpression older(u"\\A\\..+\\.tabrimont-(kept|new)-\\d+(\\.part)?\\z"_s);
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir))
        names << QByteArray(entry->d_name);
    ::closedir(dir);
    for (const QByteArray &name : std::as_const(names)) {
        const QString text = QFile::decodeName(name);
        const bool staging = layout.stagingName(text);
        if (!staging && !(olderLeftovers && older.match(text).hasMatch()))
            continue;
        struct stat info {};
        if (::fstatat(dirFd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_uid != ::geteuid() || (staging ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
            continue;
        if (removeTreeAt(dirFd.get(), name) == 0)
            Log::debug(u"=> 已删除上次被中断的写入留下的暂存文件 "_s + QDir(folder).filePath(text));
    }
}

} // namespace

bool FolderTransaction::journalKept(const QString &folder)
{
    const QString root = clean(folder);
    for (const Layout &layout : {besideLayout(root), insideLayout(root)}) {
        struct stat info {};
        if (::lstat(encoded(QDir(layout.base).filePath(layout.journal)).constData(), &info) == 0)
            return true;
    }
    return false;
}

void FolderTransaction::recover(const QString &folder)
{
    const QString root = clean(folder);
    // Beside first: it may put the root itself back in place.
    const Layout beside = besideLayout(root);
    recoverJournal(root, beside);
    const Layout inside = insideLayout(root);
    const bool isFolder = QFileInfo(inside.base).isDir();
    if (isFolder)
        recoverJournal(root, inside);
    sweep(beside.base, beside, false);
    if (isFolder)
        sweep(inside.base, inside, true);
}
