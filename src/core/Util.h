#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "core/FileCause.h"

#include <functional>
#include <optional>
#include <string>
#include <system_error>

// Small operations many parts share: output paths under the desktop folder, folder copy and
// clearing, walking and comparing nested property-list values, hexadecimal text and bytes, byte
// pattern search, and the ACPI and PCI device paths users type. No state: everything is static,
// and an instance may still be held and called through.
//
// Errors are thrown as standard exceptions with UTF-8 messages: std::out_of_range (odd hex length,
// a value that has no byte form), std::invalid_argument (a bad hex digit, a bad key path, a folder
// operation refused), std::runtime_error (no home folder) and std::system_error (file system).
class Util {
public:
    enum class FinalType { list, dictionary };

    // A failure of the folder operations below: its words ("无法删除 X: 没有写入权限") and, as data,
    // the path and the errno.
    class FileSystemError : public std::system_error {
    public:
        FileSystemError(const FileCause &cause, const QString &text);
        [[nodiscard]] const char *what() const noexcept override { return _text.c_str(); }
        [[nodiscard]] const FileCause &cause() const { return _cause; }

    private:
        FileCause _cause;
        std::string _text;
    };

    // How copyDirectory treats what it meets.
    struct CopyOptions {
        // Links in the source are followed (a linked folder is copied as a folder); when false they
        // are left out, with what they lead to.
        bool followLinks = true;
        // The target is a new folder made here, its files written as new ones without a sync of
        // their own (the caller's transaction makes the copy durable); when false the target may
        // exist, and each of its files is replaced whole.
        bool fresh = false;
        // The name failures give the target (a staging copy is said of where it is going); the
        // target itself when empty.
        QString shownAs;
    };

    // Paths and folders. Relative paths are never resolved against the working directory.

    // HOME joined with "Desktop"; throws std::runtime_error "无法获取主目录" when HOME is unset,
    // empty or not absolute.
    static QString getDesktopDirectory();
    // The output directory a run starts with: "ACPIs" in the desktop folder.
    static QString defaultOutputDirectory();
    // A user's output path made usable: empty gives the desktop folder; a relative path is taken
    // under the desktop folder; the folder it names (or, for a file, the folder holding it) is
    // created when missing. Never throws: reports through onError and returns the empty text.
    static QString checkPath(const QString &path, const std::function<void(const QString &)> &onError = {});
    // The same resolution for a path that is only read, or written later by whoever holds it: empty
    // gives the desktop folder, a relative path is taken under it. Creates nothing. Never throws:
    // reports through onError ("处理路径错误: " and why) and returns the empty text.
    static QString resolvePath(const QString &path, const std::function<void(const QString &)> &onError = {});
    // Copies the tree of source into target (created when missing), overwriting files of the same
    // name and keeping the others. Throws "源目录不存在" when source is no folder. Both must be
    // absolute; a target inside source, or a target folder that leads out of target through a
    // link, is refused. Sockets, devices and dangling links are skipped. The one folder tree copy
    // of the program: the batch's copy into the results folder goes through here too.
    static void copyDirectory(const QString &source, const QString &target);
    static void copyDirectory(const QString &source, const QString &target, const CopyOptions &options);
    // Deletes the folder name in parent with all it holds, when it exists. name must be one plain
    // entry name ("Results"), parent absolute. A link named so is removed itself; links inside the
    // tree are removed, never followed.
    static void clearDirectory(const QString &parent, const QString &name);
    // One plain entry name of a folder: not blank, not "." or "..", without "/", "\\" or NUL. Every
    // name the program makes a file or folder of from outside text is checked here.
    static bool isPlainName(const QString &name);

    // Nested dictionaries of property lists.

    // Walks root along keys, creating missing nodes (dictionaries, and for the last key a node of
    // finalType), and returns the node reached, or nullptr for an empty key list. Inside a list a
    // key is a decimal index, optionally after "0x". The pointer stays valid until root changes.
    static QVariant *ensurePath(QVariantMap &root, const QStringList &keys,
                                FinalType finalType = FinalType::list);
    static bool deepEquals(const QVariant &a, const QVariant &b);

    // Hexadecimal text and numbers.

    // "0x" and upper-case hex digits, left-padded with "0" to padTo digits: 10 gives 0xA.
    static QString hexy(qint64 value, int padTo = 0);
    // Little-endian hex of a 16-bit value (at least 4 digits): 500 gives F401.
    static QString getHexFromInt(qint64 value);
    // Pairs taken from the end: AABBCC gives CCBBAA, ABC gives BCA.
    static QString splitHexStringIntoReversedChunks(const QString &hex);
    // 73BF gives "0xBF, 0x73".
    static QString convertDeviceIdToSpoof(const QString &hex);
    // Two hex digits (either case) per byte, no separators, no "0x".
    static QByteArray getHexBytes(const QString &hex);
    // The bytes as an unsigned little-endian number.
    static quint64 littleEndianToInt(const QByteArray &bytes);

    // Byte search.

    // Without count: pattern occurs at least once. With count: exactly count times, overlapping
    // occurrences counted. An empty pattern, or one longer than data, never occurs.
    static bool containsSublist(const QByteArray &data, const QByteArray &pattern,
                                std::optional<qsizetype> count = std::nullopt);
    // Start of the last occurrence, or -1.
    static qsizetype indexOfSubBytes(const QByteArray &data, const QByteArray &pattern);

    // Device paths typed by users.
    static bool checkACPIPath(const QString &path);
    static bool checkPCIPath(const QString &path);

private:
    static bool _isDirectory(const QString &path);
};
