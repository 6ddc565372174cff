#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

// The file operations a folder's transaction, its journal and its recovery share: folders reached
// from an open descriptor one component at a time, never through a link, files written whole and
// synced, trees removed without leaving their file system, and digests that tell what stands at a
// name. Every function gives 0 or the errno of the call that failed.
namespace FolderFiles {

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
    ~Fd();
    [[nodiscard]] int get() const { return _fd; }
    [[nodiscard]] bool valid() const { return _fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd = -1;
};

enum class Kind { absent, file, folder };

QByteArray encoded(const QString &path);
// The absolute path with "." and ".." taken out, as spelled (links are not resolved).
QString clean(const QString &path);
QString parentOf(const QString &path);
QString nameOf(const QString &path);
bool isWithin(const QString &path, const QString &folder);

// What stands at path, never following a link there (a link is a file).
Kind diskKind(const QString &path);
std::optional<struct stat> statOf(const QString &path);
// The device of the nearest existing folder on the way to path.
dev_t deviceOf(QString path);
// A file system without modes (FAT, exFAT) refuses chmod in one of these ways.
bool modeless(int code);

// A folder (following links to it).
Fd openFolder(const QString &path);
// A folder below dirfd, never through a link.
Fd openFolderAt(int dirfd, const QByteArray &name);
// The folder that holds `relative` (below dirfd, each component a real folder, no link followed);
// the last component in *name. Invalid with errno set when a component is missing or no folder.
Fd openParentAt(int dirfd, const QString &relative, QByteArray *name);
// The names in a folder, "." and ".." aside; empty with *error set when it cannot be read.
QList<QByteArray> namesIn(int fd, int *error = nullptr);

// A new file (never one that stands there) holding bytes, written, given `mode` and synced.
int writeWholeAt(int dirfd, const QByteArray &name, const QByteArray &bytes, std::optional<mode_t> mode);
int writeWhole(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode);
// The whole of a regular file into a new file, made durable; the copy takes `mode`, else the
// source's permissions. A failed read is EIO where the system gives none.
int copyFileAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
               std::optional<mode_t> mode);
// The bytes of a small regular file at a name, never through a link; absent with *error set.
std::optional<QByteArray> readSmallAt(int dirfd, const QByteArray &name, qint64 limit, int *error);

int syncFile(const QString &path);
// Every file and folder of a tree, made durable, each once.
int syncTree(const QString &path);
int renamePath(const QString &from, const QString &to);

// What stands at a name, as a digest: empty when nothing does; a file by its size and the SHA-256
// of its bytes, a link by its text, a folder by the names, kinds, sizes and times of everything in
// it. *error: the errno of a look that failed for another reason than the name being free.
QByteArray digestAt(int dirfd, const QByteArray &name, int *error);
QByteArray digestOf(const QString &path, int *error);
// A digest's text is one of the forms digestAt gives.
bool isDigestText(const QString &text);
// Which file stands at a name (its inode and modification time), "" when nothing does: tells
// the file a step placed from one the user put there with the same bytes.
QByteArray identityAt(int dirfd, const QByteArray &name);
QByteArray identityOf(const struct stat &info);

// What a folder is, whatever its name: its device, inode and the file system's own id (stable where
// device numbers change between boots), and whether that file system keeps inode numbers at all
// (FAT and exFAT make them up each time they are mounted, and a FUSE file system may).
struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray fileSystem; // the file system's id, hexadecimal ("" when it has none)
    bool inodesPersist = true;
};
std::optional<FolderIdentity> identityOfFolder(int fd);
// One folder is the other: the same inode (where inodes persist) on the same file system.
bool sameFolder(const FolderIdentity &recorded, const FolderIdentity &now);
// Where the file system keeps no inode numbers, which file stands at a name is told by its time.
bool sameFile(const QByteArray &recorded, const QByteArray &now, bool inodesPersist);

// Removes the file or the whole folder at a name, never following a link and never leaving the
// file system the folder lies on; a folder's entry named `last` goes after all others (a staging
// folder's record, so that a removal cut short leaves a folder that still proves whose it is).
int removeTreeAt(int dirfd, const QByteArray &name, const QByteArray &last = {});
int removeTree(const QString &path, const QByteArray &last = {});

} // namespace FolderFiles
