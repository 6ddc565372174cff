#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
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

// The errno behind a text of the system's, where it gave the text alone (Qt's file errors): 0 for
// any text but the no-room and no-permission ones.
int errorOfText(const QString &text)
{
    const QString trimmed = text.trimmed();
    static const std::pair<int, const char *> known[] = {
        {ENOSPC, "No space left on device"}, {EFBIG, "File too large"},
#ifdef EDQUOT
        {EDQUOT, "Disk quota exceeded"},
#endif
        {EACCES, "Permission denied"},       {EPERM, "Operation not permitted"},
        {EROFS, "Read-only file system"}};
    for (const auto &[code, qtText] : known) {
        if (isText(trimmed, code, qtText))
            return code;
    }
    return 0;
}

AtomicFile::Failure failure(const QString &path, const QString &text, int errorNumber)
{
    const int code = errorNumber != 0 ? errorNumber : errorOfText(text);
    return {path, AtomicFile::reasonText(text, code), AtomicFile::writeVerb, code};
}

AtomicFile::Failure writeFailure(const QString &path, int errorNumber)
{
    return {path, AtomicFile::reasonForError(errorNumber), AtomicFile::writeVerb, errorNumber};
}

AtomicFile::Failure readFailure(const QString &path, int errorNumber)
{
    return {path, AtomicFile::readReasonForError(errorNumber), AtomicFile::readVerb, errorNumber};
}

} // namespace

QString AtomicFile::Failure::message() const
{
    return verb + path + u": "_s + reason;
}

FileCause AtomicFile::Failure::cause() const
{
    return {path, error, verb == readVerb ? FileCause::Operation::read : FileCause::Operation::write};
}

QString AtomicFile::readReasonForError(int errorNumber)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return u"没有读取权限"_s;
    case ENOENT:
        return u"文件不存在"_s;
    case EISDIR:
        return u"它是一个文件夹"_s;
    default:
        return systemText(errorNumber);
    }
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
    case EIO:
        return u"磁盘读写出错 (I/O 错误)"_s;
    case ENAMETOOLONG:
        return u"文件名过长"_s;
    default:
        return systemText(errorNumber);
    }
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
    QString aside;
    if (Result failed = writeAside(path, bytes, &aside))
        return failed;
    if (Result failed = replace(aside, path)) {
        discard(aside);
        return failed;
    }
    return std::nullopt;
}

AtomicFile::Result AtomicFile::commit(QSaveFile &file)
{
    const QString path = file.fileName();
    errno = 0;
    // write() may only fill the buffer; flush() is where a full disk shows, and commit() must not
    // be reached after it (it would rename the short temporary file over the target). commit()
    // does not look at what fsync says either: a file the disk did not take is no saved file.
    if (!file.flush()) {
        const int code = errno;
        const QString text = file.errorString();
        file.cancelWriting();
        return failure(path, text, code);
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        const int code = errno;
        file.cancelWriting();
        return writeFailure(path, code);
    }
#endif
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

AtomicFile::Result AtomicFile::readWhole(const QString &from, const QString &, QByteArray *bytes)
{
    QFile source(from);
    errno = 0;
    if (!source.open(QIODevice::ReadOnly))
        return readFailure(from, errno != 0 ? errno : EIO);
    // A file that grows while it is read (a log being written) is still read whole.
    const qint64 size = source.size();
    *bytes = source.readAll();
    if (source.error() != QFileDevice::NoError || bytes->size() < size)
        return readFailure(from, errno != 0 ? errno : EIO);
    return std::nullopt;
}

AtomicFile::Result AtomicFile::writeAside(const QString &path, const QByteArray &bytes, QString *aside)
{
    const QFileInfo target(path);
    const QDir folder(target.absolutePath());
    // The target's permissions when it is replaced; a new file follows the umask (0666 masked), as
    // a file made by any program does.
    struct stat existing {};
    const bool replacing =
        ::stat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    int fd = -1;
    QString name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = folder.filePath(
            u'.' + target.fileName().left(100) + u'.' +
            QString::number(QRandomGenerator::global()->generate() % 1000000).rightJustified(6, u'0') +
            u".part"_s);
        fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return writeFailure(path, errno);
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(QFile::encodeName(name).constData());
        return writeFailure(path, code);
    };
    // The aside file replaces the target later; it has to be on the disk by then, and a disk that
    // does not take it is a failed write.
    if (const int code = writeDurably(
            fd, bytes, replacing ? std::optional<unsigned>(existing.st_mode & 07777) : std::nullopt))
        return fail(code);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(QFile::encodeName(name).constData());
        return writeFailure(path, code);
    }
    if (aside)
        *aside = name;
    return std::nullopt;
}

AtomicFile::Result AtomicFile::replace(const QString &aside, const QString &path)
{
    // rename(2) replaces an existing target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0)
        return writeFailure(path, errno);
    // The new name is on the disk only once its folder is.
    if (const int code = syncFolder(QFileInfo(path).absolutePath()))
        return writeFailure(path, code);
    return std::nullopt;
}

int AtomicFile::writeDurably(int fd, const QByteArray &bytes, std::optional<unsigned> mode)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    // A file system without modes (FAT, exFAT) refuses them; the file is written all the same.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0 && errno != ENOSYS && errno != EPERM &&
        errno != EOPNOTSUPP)
        return errno;
    if (::fsync(fd) != 0)
        return errno;
    return 0;
}

int AtomicFile::syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    // Some file systems cannot sync a folder; that is no failure of the write.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        code = errno;
    ::close(fd);
    return code;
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
        return Failure{path, u"文件已存在"_s, writeVerb, EEXIST};
    return writeFailure(path, code);
}

void AtomicFile::discard(const QString &aside)
{
    if (!aside.isEmpty())
        QFile::remove(aside);
}
