#pragma once

#include "core/FileCause.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QSaveFile;

// Writing a file whole or not at all: on any failure the file that was there stays byte for byte as
// it was, no temporary file is left behind, and the caller gets the reason in words and as data.
// Single files the program writes outside a folder transaction (the tools, the logs, a dump) go
// through here; changes to an output or configuration folder go through FolderTransaction, which
// writes, syncs and chmods its staged files with writeDurably and syncFolder below.
//
// QSaveFile alone is not enough: its write() only buffers, and on Qt 6.4 commit() still renames the
// temporary file over the target when the buffered write failed (a full disk, a file-size limit),
// so the flush is checked here before the commit.
class AtomicFile {
public:
    static inline const QString writeVerb = QStringLiteral("无法写入文件 ");
    static inline const QString readVerb = QStringLiteral("无法读取文件 ");
    struct Failure {
        QString path;   // the file that was to be written (or read)
        QString reason; // why, in words ("磁盘空间不足", "没有写入权限" or the system's own text)
        QString verb = writeVerb;
        int error = 0; // the errno behind it (0 when the system gave none)

        // "无法写入文件 <path>: <reason>" ("无法读取文件 " for a file that could not be read)
        [[nodiscard]] QString message() const;
        // The same as data, for deciding what to do about it.
        [[nodiscard]] FileCause cause() const;
    };
    // Empty when the file was written.
    using Result = std::optional<Failure>;

    // Replaces path with bytes in one step (the folder must exist).
    [[nodiscard]] static Result write(const QString &path, const QByteArray &bytes);
    // Makes path with bytes, whole or not at all, only where no file stands there yet: one that came
    // meanwhile (another writer's) is never replaced, and the failure says it exists.
    [[nodiscard]] static Result writeNew(const QString &path, const QByteArray &bytes);
    // Replaces path with the whole of the file from (read first; a failed read is a failure too).
    [[nodiscard]] static Result copy(const QString &from, const QString &to);
    // The same, as a plain file copy replaces: the copy takes the place of whatever file or link
    // stands at to (a read-only file too; a link is never written through) and has from's
    // permissions.
    [[nodiscard]] static Result copyReplacing(const QString &from, const QString &to);

    // Two steps, for several files that must change together: writeAside puts the bytes, whole and
    // on disk, into a new hidden file beside path (its name starts with "." and never ends in the
    // target's extension) and gives its name in *aside; replace then renames it over path in one
    // step. A failed writeAside leaves nothing; whoever gave up after a writeAside removes the
    // aside file with discard.
    [[nodiscard]] static Result writeAside(const QString &path, const QByteArray &bytes, QString *aside);
    [[nodiscard]] static Result replace(const QString &aside, const QString &path);
    static void discard(const QString &aside);

    // The end of a file written in pieces through an open QSaveFile (a streamed download): flushes
    // what is buffered and commits only when that reached the disk; on a failure the writing is
    // cancelled, so the old file stays and the temporary one is gone.
    [[nodiscard]] static Result commit(QSaveFile &file);

    // A failure's text as the user reads it: the disk-full and no-permission texts of the system
    // (Qt's and the C library's) become "磁盘空间不足" and "没有写入权限"; an empty or "Unknown
    // error" text becomes the text of errorNumber when that is set, else a plain "写入失败".
    static QString reasonText(const QString &systemText, int errorNumber = 0);
    // The words for an errno value: ENOSPC, EFBIG and EDQUOT are "磁盘空间不足", EACCES, EPERM and
    // EROFS "没有写入权限", EIO "磁盘读写出错 (I/O 错误)", anything else the C library's text.
    static QString reasonForError(int errorNumber);
    // The words for a failed read: EACCES and EPERM "没有读取权限", ENOENT "文件不存在", anything else
    // the C library's text.
    static QString readReasonForError(int errorNumber);
    // fsync of a folder, so that a rename in it is on the disk; 0 or the errno (a file system that
    // cannot sync folders counts as done).
    static int syncFolder(const QString &folder);
    // Writes all of `bytes` to the open file `fd`, gives it `mode` when one is given (a file system
    // without modes, whose chmod fails with ENOSYS, EPERM or EOPNOTSUPP, is written without), and
    // makes it durable (fsync): 0, or the errno of the first step that failed. The caller closes
    // `fd`.
    static int writeDurably(int fd, const QByteArray &bytes, std::optional<unsigned> mode);

private:
    // The whole of from; a failure names from, as a failed read.
    [[nodiscard]] static Result readWhole(const QString &from, const QString &to, QByteArray *bytes);
};
