#include "core/JournalKey.h"

#include "core/AcpiError.h"
#include "core/AtomicFile.h"
#include "core/FolderFiles.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using FolderFiles::Fd;

namespace {

const QByteArray folderName = "tabrimont";
const QByteArray fileName = "journal-key";

// Nobody but the user and root can change what the names of this folder stand for: it is theirs,
// and others may not write in it (a sticky folder such as /tmp lets them make names, never move the
// user's).
bool safeFolder(const struct stat &info, uid_t user)
{
    return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == user) &&
           ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The folder at an absolute path, reached one name at a time from "/": every folder on the way
// safe, a link followed only where the user or root made it. Invalid when the way is not safe or
// the folder is not there (errno ENOENT).
Fd openSafely(const QString &path, uid_t user)
{
    QStringList rest = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!current.valid() || ::fstat(current.get(), &info) != 0 || !safeFolder(info, user))
        return {};
    int links = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = FolderFiles::encoded(rest.takeFirst());
        if (::fstatat(current.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(info.st_mode)) {
            if ((info.st_uid != 0 && info.st_uid != user) || ++links > 40)
                return {};
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlinkat(current.get(), name.constData(), target.data(), 4096);
            if (length <= 0 || length >= 4096)
                return {};
            target.resize(length);
            const QString text = QFile::decodeName(target);
            rest = text.split(u'/', Qt::SkipEmptyParts) + rest;
            if (text.startsWith(u'/'))
                current = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        Fd next = name == "." ? Fd(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0))
                              : FolderFiles::openFolderAt(current.get(), name);
        if (!next.valid() || ::fstat(next.get(), &info) != 0 || !safeFolder(info, user))
            return {};
        current = std::move(next);
    }
    return current;
}

// The user's own folder at a name: a real folder of the user that nobody else can write in.
bool ownFolder(const struct stat &info, uid_t user)
{
    return S_ISDIR(info.st_mode) && info.st_uid == user && (info.st_mode & 022) == 0;
}

// The configuration folders to look at, in order: the environment's, then the home the system
// records for the user.
QStringList configFolders()
{
    QStringList folders;
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString home = qEnvironmentVariable("HOME");
    if (configHome.startsWith(u'/'))
        folders << configHome;
    else if (home.startsWith(u'/'))
        folders << QDir(home).filePath(u".config"_s);
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        folders << QDir(QFile::decodeName(entry->pw_dir)).filePath(u".config"_s);
    for (QString &folder : folders)
        folder = QDir::cleanPath(folder);
    folders.removeDuplicates();
    return folders;
}

// Where the key is kept: the configuration folder chosen (opened, or only its parent when it is
// not there yet) and the path of the key.
struct Place {
    Fd config;       // the configuration folder, when it exists
    Fd configParent; // its parent (to make it in)
    QString configPath;
};

// The first configuration folder that is the user's own (or can be made in a folder of the
// user's), the way to it safe. Absent when there is none.
std::optional<Place> choosePlace()
{
    const uid_t user = ::geteuid();
    for (const QString &folder : configFolders()) {
        Fd parent = openSafely(FolderFiles::parentOf(folder), user);
        if (!parent.valid())
            continue;
        const QByteArray name = FolderFiles::encoded(FolderFiles::nameOf(folder));
        struct stat info {};
        if (::fstatat(parent.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!ownFolder(info, user))
                continue;
            Fd config = FolderFiles::openFolderAt(parent.get(), name);
            struct stat opened {};
            if (!config.valid() || ::fstat(config.get(), &opened) != 0 || !ownFolder(opened, user))
                continue;
            return Place{std::move(config), std::move(parent), folder};
        }
        if (errno != ENOENT)
            continue;
        // Not there yet: made only in a folder of the user's own.
        struct stat parentInfo {};
        if (::fstat(parent.get(), &parentInfo) != 0 || !ownFolder(parentInfo, user))
            continue;
        return Place{Fd(), std::move(parent), folder};
    }
    return std::nullopt;
}

QString keyPathIn(const QString &config)
{
    return QDir(QDir(config).filePath(QFile::decodeName(folderName))).filePath(QFile::decodeName(fileName));
}

// The key in the key folder: absent with *error ENOENT when there is none, another errno (or
// EPERM) when what stands there is not a key the user alone can read.
std::optional<QByteArray> readKey(int folder, int *error)
{
    const Fd file(::openat(folder, fileName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        *error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
        info.st_size != JournalKey::size) {
        *error = EPERM;
        return std::nullopt;
    }
    QByteArray key(JournalKey::size, '\0');
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t part = ::read(file.get(), key.data() + got, size_t(key.size() - got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0) {
            *error = part < 0 ? errno : EIO;
            return std::nullopt;
        }
        got += part;
    }
    *error = 0;
    return key;
}

[[noreturn]] void cannotKeep(const QString &folder, int code)
{
    throw AcpiError(u"无法在配置文件夹 "_s + folder + u" 中保存本程序的密钥: "_s +
                        AtomicFile::reasonForError(code) + u"; 请检查该文件夹的权限后重试"_s,
                    FileCause{folder, code, FileCause::Operation::writeInto});
}

} // namespace

QString JournalKey::path()
{
    const std::optional<Place> place = choosePlace();
    return place ? keyPathIn(place->configPath) : QString();
}

std::optional<QByteArray> JournalKey::existing(QString *problem)
{
    if (problem)
        problem->clear();
    const std::optional<Place> place = choosePlace();
    if (!place || !place->config.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstatat(place->config.get(), folderName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    const Fd folder = FolderFiles::openFolderAt(place->config.get(), folderName);
    struct stat opened {};
    const QString where = keyPathIn(place->configPath);
    if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || !ownFolder(opened, ::geteuid())) {
        if (problem)
            *problem =
                u"存放本程序密钥的文件夹 "_s + FolderFiles::parentOf(where) + u" 不是本用户自己的文件夹"_s;
        return std::nullopt;
    }
    int error = 0;
    std::optional<QByteArray> key = readKey(folder.get(), &error);
    if (!key && error != ENOENT && problem)
        *problem = u"本程序的密钥 "_s + where + u" 不可用 (它应是只有本用户能读取的 32 字节文件)"_s;
    return key;
}

QByteArray JournalKey::obtain()
{
    std::optional<Place> place = choosePlace();
    if (!place)
        throw AcpiError(u"找不到本用户自己的配置文件夹来保存本程序的密钥 (HOME="_s +
                            qEnvironmentVariable("HOME") + u"); 请把 HOME 设为你自己的主目录后重试"_s,
                        FileCause{qEnvironmentVariable("HOME"), EACCES, FileCause::Operation::writeInto});
    const uid_t user = ::geteuid();
    if (!place->config.valid()) {
        const QByteArray name = FolderFiles::encoded(FolderFiles::nameOf(place->configPath));
        if (::mkdirat(place->configParent.get(), name.constData(), 0700) != 0 && errno != EEXIST)
            cannotKeep(place->configPath, errno);
        place->config = FolderFiles::openFolderAt(place->configParent.get(), name);
        struct stat info {};
        if (!place->config.valid() || ::fstat(place->config.get(), &info) != 0 || !ownFolder(info, user))
            cannotKeep(place->configPath, place->config.valid() ? EPERM : errno);
    }
    const QString folderPath = QDir(place->configPath).filePath(QFile::decodeName(folderName));
    if (::mkdirat(place->config.get(), folderName.constData(), 0700) != 0 && errno != EEXIST)
        cannotKeep(folderPath, errno);
    const Fd folder = FolderFiles::openFolderAt(place->config.get(), folderName);
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || !ownFolder(info, user))
        cannotKeep(folderPath, folder.valid() ? EPERM : errno);
    // Its own folder is the user's alone.
    if ((info.st_mode & 077) != 0)
        (void)::fchmod(folder.get(), 0700);
    int error = 0;
    if (std::optional<QByteArray> key = readKey(folder.get(), &error))
        return *key;
    if (error != ENOENT)
        throw AcpiError(u"本程序的密钥 "_s + keyPathIn(place->configPath) +
                            u" 不可用 (它应是只有本用户能读取的 32 字节文件); 请删除它后重试"_s,
                        FileCause{keyPathIn(place->configPath), error, FileCause::Operation::read});

    // Made whole under a name of its own, then linked to its name: of two runs making it at once,
    // the first one's stays and both use it.
    QByteArray key(size, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                         reinterpret_cast<quint32 *>(key.data() + key.size()));
    QByteArray nonce(8, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(nonce.data()),
                                         reinterpret_cast<quint32 *>(nonce.data() + nonce.size()));
    const QByteArray partial = fileName + ".new-" + nonce.toHex();
    const int fd = ::openat(folder.get(), partial.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        cannotKeep(folderPath, errno);
    int code = AtomicFile::writeDurably(fd, key, std::nullopt);
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 &&
        ::linkat(folder.get(), partial.constData(), folder.get(), fileName.constData(), 0) != 0) {
        code = errno;
        // A file system without hard links: renamed, never over one that came meanwhile.
        if (code != EEXIST && ::renameat2(folder.get(), partial.constData(), folder.get(),
                                          fileName.constData(), RENAME_NOREPLACE) == 0)
            code = 0;
        else if (code != EEXIST)
            code = errno;
    }
    ::unlinkat(folder.get(), partial.constData(), 0);
    if (code != 0 && code != EEXIST)
        cannotKeep(folderPath, code);
    (void)::fsync(folder.get());
    std::optional<QByteArray> made = readKey(folder.get(), &error);
    if (!made)
        cannotKeep(folderPath, error != 0 ? error : EIO);
    return *made;
}

QByteArray JournalKey::sign(const QByteArray &key, const QByteArray &text)
{
    return QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256);
}
