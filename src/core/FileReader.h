#pragma once

#include <QByteArray>
#include <QString>

// Reads a file of the user's folders whole: a table, a configuration, a snippet, a snippet's owner
// record. Only a regular file is read: a FIFO would block the open or the read for ever and a
// device such as /dev/zero never ends, so what the path names (a link is followed) is decided
// before any open, the open itself cannot block, and the opened file is checked again. A file
// larger than the limit of its kind is refused with its size and never read into memory.
class FileReader {
public:
    // ACPI tables: the largest firmware DSDTs are a few MB.
    static constexpr qint64 maxTableBytes = qint64(16) * 1024 * 1024;
    // Property lists (config.plist, the snippets) and the snippets' owner records: a configuration
    // with 100,000 keys of its own is about 5 MB.
    static constexpr qint64 maxPlistBytes = qint64(64) * 1024 * 1024;

    enum class Problem {
        none,
        missing,    // nothing at the path (a dangling link too)
        notRegular, // a folder, FIFO, device or socket, or a link to one
        tooLarge,   // over the limit
        unreadable, // the system refused the open or the read
    };

    struct Result {
        QByteArray bytes;
        Problem problem = Problem::none;
        // In words and without the path, which the caller names ("不是普通文件，而是命名管道 (FIFO)").
        QString reason;
        int error = 0; // the errno of an unreadable file (0 otherwise)
        [[nodiscard]] bool ok() const { return problem == Problem::none; }
    };

    // The whole file, or why not.
    [[nodiscard]] static Result read(const QString &path, qint64 limit);
    // The whole file, or AcpiError "无法读取文件: <path>, <reason>" with the cause as data: the one
    // way the table loaders read a file they must have.
    [[nodiscard]] static QByteArray readWhole(const QString &path, qint64 limit);
    // Its first `count` bytes (fewer when it is shorter), under the same checks but the size.
    [[nodiscard]] static Result readHead(const QString &path, qint64 count);
    // Whether path is a regular file of its own (no link, which could change meanwhile) holding
    // exactly `bytes`: the one test of "the same file" that decides whether a file needs writing
    // or keeping aside. A file of another size is not read.
    [[nodiscard]] static bool holds(const QString &path, const QByteArray &bytes);
    // holds() for two files: both regular files, neither a link, of the same bytes.
    [[nodiscard]] static bool sameFile(const QString &a, const QString &b);
    // Why the path names nothing a reader may open (a FIFO, a device, a socket, a folder, or a
    // link to one), in the words of Result::reason; empty for a regular file and for a missing one.
    [[nodiscard]] static QString specialFileReason(const QString &path);

    // "16 MB", "1.5 KB", "17 字节".
    [[nodiscard]] static QString sizeText(qint64 bytes);
};
