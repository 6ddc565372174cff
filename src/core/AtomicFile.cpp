#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

QString systemText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Qt words a few errno values itself (qt_error_string); the rest are the C library's texts.
bool isText(const QString &text, int errorNumber, const char *qtText)
{
    return text == systemText(errorNumber) || text == QLatin1StringView(qtText);
}

AtomicFile::Failure failure(const QString &path, const QString &text, int errorNumber)
{
    return {path, AtomicFile::reasonText(text, errorNumber)};
}

} // namespace

QString AtomicFile::Failure::message() const
{
    return u"无法写入文件 "_s + path + u": "_s + reason;
}

QString AtomicFile::reasonForError(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return u"磁盘空间不足"_s;
    case EACCES:
    case EPERM:
    case EROFS:
        return u"没有写入权限"_s;
    default:
        return systemText(errorNumber);
    }
}

std::optional<QString> AtomicFile::writeCauseIn(const QString &message)
{
    const auto mentions = [&message](int errorNumber, const char *qtText) {
        return message.contains(systemText(errorNumber)) || message.contains(QLatin1StringView(qtText));
    };
    const QString full = reasonForError(ENOSPC);
    if (message.contains(full) || mentions(ENOSPC, "No space left on device") ||
        mentions(EFBIG, "File too large")
#ifdef EDQUOT
        || mentions(EDQUOT, "Disk quota exceeded")
#endif
    )
        return full;
    const QString denied = reasonForError(EACCES);
    if (message.contains(denied) || mentions(EACCES, "Permission denied") ||
        mentions(EPERM, "Operation not permitted") || mentions(EROFS, "Read-only file system"))
        return denied;
    return std::nullopt;
}

QString AtomicFile::reasonText(const QString &text, int errorNumber)
{
    const QString trimmed = text.trimmed();
    if (isText(trimmed, ENOSPC, "No space left on device") || isText(trimmed, EFBIG, "File too large")
#ifdef EDQUOT
        || isText(trimmed, EDQUOT, "Disk quota exceeded")
#endif
    )
        return reasonForError(ENOSPC);
    if (isText(trimmed, EACCES, "Permission denied") || isText(trimmed, EPERM, "Operation not permitted") ||
        isText(trimmed, EROFS, "Read-only file system"))
        return reasonForError(EACCES);
    if (trimmed.isEmpty() || trimmed == u"Unknown error"_s)
        return errorNumber != 0 ? reasonForError(errorNumber) : u"写入失败"_s;
    return trimmed;
}

AtomicFile::Result AtomicFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const int code = errno;
        return failure(path, file.errorString(), code);
    }
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const int code = errno;
        const QString text = file.errorString();
        file.cancelWriting();
        return failure(path, text, code);
    }
    return commit(file);
}

AtomicFile::Result AtomicFile::commit(QSaveFile &file)
{
    const QString path = file.fileName();
    errno = 0;
    // write() may only fill the buffer; flush() is where a full disk shows, and commit() must not
    // be reached after it (it would rename the short temporary file over the target).
    if (!file.flush()) {
        const int code = errno;
        const QString text = file.errorString();
        file.cancelWriting();
        return failure(path, text, code);
    }
    if (!file.commit()) {
        const int code = errno;
        return failure(path, file.errorString(), code);
    }
    return std::nullopt;
}

AtomicFile::Result AtomicFile::copy(const QString &from, const QString &to)
{
    QByteArray bytes;
    if (Result failed = readWhole(from, to, &bytes))
        return failed;
    return write(to, bytes);
}

AtomicFile::Result AtomicFile::copyReplacing(const QString &from, const QString &to)
{
    QByteArray bytes;
    if (Result failed = readWhole(from, to, &bytes))
        return failed;
    QString aside;
    if (Result failed = writeAside(to, bytes, &aside))
        return failed;
    QFile::setPermissions(aside, QFile::permissions(from));
    if (Result failed = replace(aside, to)) {
        discard(aside);
        return failed;
    }
    return std::nullopt;
}

AtomicFile::Result AtomicFile::readWhole(const QString &from, const QString &to, QByteArray *bytes)
{
    QFile source(from);
    errno = 0;
    if (!source.open(QIODevice::ReadOnly)) {
        const int code = errno;
        return Failure{to, u"无法读取 "_s + from + u": "_s + reasonText(source.errorString(), code)};
    }
    // A file that grows while it is read (a log being written) is still read whole.
    const qint64 size = source.size();
    *bytes = source.readAll();
    if (source.error() != QFileDevice::NoError || bytes->size() < size) {
        const int code = errno;
        return Failure{to, u"无法读取 "_s + from + u": "_s + reasonText(source.errorString(), code)};
    }
    return std::nullopt;
}

AtomicFile::Result AtomicFile::writeAside(const QString &path, const QByteArray &bytes, QString *aside)
{
    const QFileInfo target(path);
    QTemporaryFile file(QDir(target.absolutePath()).filePath(u"."_s + target.fileName() + u".XXXXXX.part"_s));
    file.setAutoRemove(false);
    if (!file.open()) {
        const int code = errno;
        return failure(path, file.errorString(), code);
    }
    const QString name = file.fileName();
    const auto fail = [&](int code) {
        const QString text = file.errorString();
        file.close();
        QFile::remove(name);
        return failure(path, text, code);
    };
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(errno);
#ifdef Q_OS_UNIX
    // The aside file replaces the target later; it has to be on the disk by then.
    if (::fsync(file.handle()) != 0) {
        const int code = errno;
        file.close();
        QFile::remove(name);
        return Failure{path, reasonForError(code)};
    }
#endif
    file.close();
    // QTemporaryFile makes its files private; the aside file takes the target's place, so it takes
    // the target's permissions too (a new file gets those of a file made as usual).
    const QFileDevice::Permissions permissions = target.exists()
                                                     ? QFile::permissions(path)
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(name, permissions);
    if (aside)
        *aside = name;
    return std::nullopt;
}

AtomicFile::Result AtomicFile::replace(const QString &aside, const QString &path)
{
    // rename(2) replaces an existing target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0)
        return Failure{path, reasonForError(errno)};
    return std::nullopt;
}

AtomicFile::Result AtomicFile::writeNew(const QString &path, const QByteArray &bytes)
{
    QString aside;
    if (Result failed = writeAside(path, bytes, &aside))
        return failed;
    const QByteArray from = QFile::encodeName(aside);
    const QByteArray to = QFile::encodeName(path);
    const auto taken = [&] { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    int code = 0;
#ifdef Q_OS_LINUX
    // One step that never replaces what stands there, a link included.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // A file system without it: a hard link fails as well where a name is taken.
        if (::link(from.constData(), to.constData()) == 0) {
            discard(aside);
            return std::nullopt;
        }
        code = errno;
        if (code == EPERM || code == EOPNOTSUPP) {
            // Nor links (FAT): look, then rename.
            code = taken() ? EEXIST : (std::rename(from.constData(), to.constData()) == 0 ? 0 : errno);
            if (code == 0)
                return std::nullopt;
        }
    }
#else
    code = taken() ? EEXIST : (std::rename(from.constData(), to.constData()) == 0 ? 0 : errno);
    if (code == 0)
        return std::nullopt;
#endif
    discard(aside);
    if (code == EEXIST)
        return Failure{path, u"文件已存在"_s};
    return Failure{path, reasonForError(code)};
}

void AtomicFile::discard(const QString &aside)
{
    if (!aside.isEmpty())
        QFile::remove(aside);
}
