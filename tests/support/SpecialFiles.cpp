/*
 * Makes unusual files through direct system calls and, for sparse files, QFile. Each maker reports
 * a refusal through failed, which fails the running test with the errno text and returns false, so
 * results can be returned or chained directly. make maps a kind's name to one of these makers and
 * picks the helper paths and sizes.
 */
#include "support/SpecialFiles.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace SpecialFiles {

namespace {

// Reads errno, so it has to be called before anything else can change it.
bool failed(const char *what, const QString &path)
{
    QTest::qFail(qPrintable(QString::fromLatin1(what) + u' ' + path + u": "_s +
                            QString::fromLocal8Bit(std::strerror(errno))),
                 __FILE__, __LINE__);
    return false;
}

} // namespace

bool fifo(const QString &path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0644) != 0)
        return failed("mkfifo", path);
    return true;
}

bool socket(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // Equality is refused too, which leaves room for the terminating zero byte. No system call has
    // failed here, so errno is set by hand for the message.
    if (native.size() >= qsizetype(sizeof(address.sun_path))) {
        errno = ENAMETOOLONG;
        return failed("socket", path);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0)
        return failed("socket", path);
    // The socket file stays after the descriptor is closed: nobody listens, as after a crash.
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    // close may overwrite the errno that bind left, so it is saved and put back for failed.
    const int code = errno;
    ::close(descriptor);
    errno = code;
    return bound || failed("bind", path);
}

bool link(const QString &target, const QString &path)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        return failed("symlink", path);
    return true;
}

bool sparse(const QString &path, qint64 size, const QByteArray &head)
{
    QFile file(path);
    // The head is written before the resize, which then extends the file without writing data; a
    // size below the head's length would cut it.
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(size))
        return failed("sparse file", path);
    return true;
}

bool make(const QString &kind, const QString &path, const QByteArray &head)
{
    if (kind == u"fifo"_s)
        return fifo(path);
    if (kind == u"socket"_s)
        return socket(path);
    if (kind == u"zero"_s)
        return link(u"/dev/zero"_s, path);
    // The FIFO is made first, at the path with ".fifo" added, and the link is tried only if that
    // worked.
    if (kind == u"link to fifo"_s)
        return fifo(path + u".fifo"_s) && link(path + u".fifo"_s, path);
    if (kind == u"dangling"_s)
        return link(path + u".nothing"_s, path);
    if (kind == u"sparse"_s)
        return sparse(path, qint64(17) * 1024 * 1024, head);
    // The cast comes before the shift because 1 << 40 does not fit a 32-bit int; the result is
    // 1,099,511,627,776 bytes.
    if (kind == u"huge"_s)
        return sparse(path, qint64(1) << 40, head);
    // An unknown kind fails the test, so a misspelt name in a test's data does not pass unnoticed.
    QTest::qFail(qPrintable(u"no special file of kind "_s + kind), __FILE__, __LINE__);
    return false;
}

} // namespace SpecialFiles
