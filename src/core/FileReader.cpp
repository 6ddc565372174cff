/*
 * Reads regular files within a size limit and answers with the bytes or with a problem, a reason
 * for the user and an errno. read and readHead both go through readRegular, which has a Unix form
 * built on descriptors and a plain Qt form for other systems. readWhole turns a failed result into
 * an exception, while holds and sameFile build byte comparisons on read. No state is kept, so
 * calls may come in any order.
 */
#include "core/FileReader.h"

#include "core/AcpiError.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

using Result = FileReader::Result;
using Problem = FileReader::Problem;

QString readErrorText(int errorNumber)
{
    if (errorNumber == EACCES || errorNumber == EPERM)
        return u"没有读取权限"_s;
    if (errorNumber == 0)
        return u"读取失败"_s;
    // strerror gives text in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

Result failure(Problem problem, const QString &reason, int error = 0)
{
    Result result;
    result.problem = problem;
    result.reason = reason;
    result.error = error;
    return result;
}

Result unreadable(int error)
{
    return failure(Problem::unreadable, readErrorText(error), error);
}

Result tooLarge(qint64 size, qint64 limit)
{
    return failure(Problem::tooLarge, u"文件有 "_s + FileReader::sizeText(size) + u" ("_s +
                                          QString::number(size) + u" 字节)，超过此类文件 "_s +
                                          FileReader::sizeText(limit) + u" 的上限，不予读取"_s);
}

// "是指向 /dev/zero 的链接，" when the path is a link, so the user sees what it names.
QString linkPart(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return {};
    return u"是指向 "_s + info.symLinkTarget() + u" 的链接，"_s;
}

#ifdef Q_OS_UNIX

QString kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return u"文件夹"_s;
    if (S_ISFIFO(mode))
        return u"命名管道 (FIFO)"_s;
    if (S_ISCHR(mode))
        return u"字符设备"_s;
    if (S_ISBLK(mode))
        return u"块设备"_s;
    if (S_ISSOCK(mode))
        return u"套接字"_s;
    return u"特殊文件"_s;
}

QString notRegularText(const QString &path, mode_t mode)
{
    return linkPart(path) + u"不是普通文件，而是"_s + kindName(mode) + u"，不予读取"_s;
}

// `head` < 0: the whole file, up to `limit`; else at most `head` bytes.
Result readRegular(const QString &path, qint64 limit, qint64 head)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // Decided on the path first: opening a FIFO for reading waits for a writer.
    if (::stat(native.constData(), &status) != 0) {
        // errno is copied at once, because a later call may overwrite it.
        const int code = errno;
        // ENOTDIR arises when a parent in the path is a file, so nothing can exist at the path
        // either.
        if (code == ENOENT || code == ENOTDIR)
            return failure(Problem::missing, u"文件不存在"_s);
        return unreadable(code);
    }
    if (!S_ISREG(status.st_mode))
        return failure(Problem::notRegular, notRegularText(path, status.st_mode));
    // Skipped for a head read (head >= 0), which may take the start of a file of any size.
    if (head < 0 && status.st_size > limit)
        return tooLarge(status.st_size, limit);

    // Whatever took the file's place meanwhile, this open returns at once.
    int descriptor = -1;
    do {
        // O_NONBLOCK keeps the open of a FIFO from waiting, O_NOCTTY keeps a terminal from
        // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of started
        // programs.
        descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        const int code = errno;
        if (code == ENOENT)
            return failure(Problem::missing, u"文件不存在"_s);
        return unreadable(code);
    }
    // Every return below closes the descriptor through this guard.
    const auto closing = qScopeGuard([descriptor] { ::close(descriptor); });
    // The path may name another file since the stat above. fstat asks about the file really
    // opened, so type and size are judged again on what will be read.
    if (::fstat(descriptor, &status) != 0)
        return unreadable(errno);
    if (!S_ISREG(status.st_mode))
        return failure(Problem::notRegular, notRegularText(path, status.st_mode));
    if (head < 0 && status.st_size > limit)
        return tooLarge(status.st_size, limit);

    // A file that grows while it is read (one being written) is read to its end, up to one byte
    // past the limit, which tells that it went over.
    const qint64 most = head >= 0 ? head : limit + 1;
    Result result;
    QByteArray &bytes = result.bytes;
    // One byte more than the reported size lets the end be seen without growing the buffer: a
    // 100-byte file gets 101 bytes, the first read fills 100 and the next returns 0. A file
    // reporting size 0 starts with one byte and grows if data comes.
    bytes.resize(qsizetype(std::min<qint64>(head >= 0 ? head : status.st_size + 1, most)));
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= most)
                break;
            // Doubling, with at least 4096 bytes, keeps the number of reallocations low; the cap
            // at most means a whole-file read never takes more than limit + 1 bytes.
            bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(filled * 2, 4096), most)));
        }
        const ssize_t got = ::read(descriptor, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(errno);
        }
        if (got == 0)
            break;
        filled += got;
    }
    // Cuts off the unused tail of the buffer, which read never filled.
    bytes.truncate(qsizetype(filled));
    // With a limit of 1000, reading the 1001st byte is what shows the file has outgrown it. The
    // size reported is then the bytes read so far, not the file's full size.
    if (head < 0 && filled > limit)
        return tooLarge(filled, limit);
    return result;
}

#else

Result readRegular(const QString &path, qint64 limit, qint64 head)
{
    const QFileInfo info(path);
    if (!info.exists())
        return failure(Problem::missing, u"文件不存在"_s);
    if (!info.isFile())
        return failure(Problem::notRegular, linkPart(path) + u"不是普通文件，不予读取"_s);
    if (head < 0 && info.size() > limit)
        return tooLarge(info.size(), limit);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(Problem::unreadable, file.errorString());
    Result result;
    // Asks for one byte past the limit, so a file that grew after the size check is still noticed
    // below.
    result.bytes = file.read(head >= 0 ? head : limit + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(Problem::unreadable, file.errorString());
    if (head < 0 && result.bytes.size() > limit)
        return tooLarge(result.bytes.size(), limit);
    return result;
}

#endif

} // namespace

FileReader::Result FileReader::read(const QString &path, qint64 limit)
{
    return readRegular(path, limit, -1);
}

QByteArray FileReader::readWhole(const QString &path, qint64 limit)
{
    Result read = FileReader::read(path, limit);
    // A missing file carries error 0 in its result, so ENOENT is filled in here; code that decides
    // on the FileCause can then tell it from an unknown failure.
    if (!read.ok())
        throw AcpiError(u"无法读取文件: "_s + path + u", "_s + read.reason,
                        FileCause{path, read.problem == Problem::missing ? ENOENT : read.error,
                                  FileCause::Operation::read});
    return std::move(read.bytes);
}

FileReader::Result FileReader::readHead(const QString &path, qint64 count)
{
    // A negative count becomes 0, since a negative head means the whole file to readRegular. The
    // limit of 0 plays no part in a head read.
    return readRegular(path, 0, std::max<qint64>(count, 0));
}

bool FileReader::holds(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size())
        return false;
    // The expected size is also the limit, so a file that grew since the size check is refused;
    // one that shrank fails the comparison.
    const Result read = FileReader::read(path, bytes.size());
    return read.ok() && read.bytes == bytes;
}

bool FileReader::sameFile(const QString &a, const QString &b)
{
    const QFileInfo other(b);
    if (other.isSymLink() || !other.isFile())
        return false;
    // b is read whole into memory first, then holds applies the link, type and size checks to a
    // before reading it.
    const Result read = FileReader::read(b, std::max<qint64>(other.size(), 0));
    return read.ok() && holds(a, read.bytes);
}

QString FileReader::specialFileReason(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    // A failed stat yields an empty text as well, so empty does not prove that the path can be
    // read.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return {};
    return notRegularText(path, status.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return {};
    return linkPart(path) + u"不是普通文件，不予读取"_s;
#endif
}

QString FileReader::sizeText(qint64 bytes)
{
    constexpr qint64 kilo = 1024;
    constexpr qint64 mega = kilo * 1024;
    constexpr qint64 giga = mega * 1024;
    // 1536 bytes are not a whole number of KB, so they give "1.5 KB" with one decimal; 2048 divide
    // evenly and give "2 KB".
    const auto scaled = [bytes](qint64 unit, const QString &name) {
        const double value = double(bytes) / double(unit);
        // Whole units without a point: "16 MB", not "16.0 MB".
        const QString number =
            bytes % unit == 0 ? QString::number(bytes / unit) : QString::number(value, 'f', 1);
        return number + u' ' + name;
    };
    if (bytes >= giga)
        return scaled(giga, u"GB"_s);
    if (bytes >= mega)
        return scaled(mega, u"MB"_s);
    if (bytes >= kilo)
        return scaled(kilo, u"KB"_s);
    return QString::number(bytes) + u" 字节"_s;
}
