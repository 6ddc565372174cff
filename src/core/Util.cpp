/*
 * Turns typed output paths into absolute ones under the desktop folder, copies and deletes folder
 * trees, walks and compares nested QVariant values, converts hexadecimal text and searches bytes.
 * The two path resolvers catch exceptions and hand the text to a callback, while the folder
 * operations throw, with the path, errno and operation attached when the file system is at fault.
 * Tree copying has two routes: a fresh target is built from entries that must not exist yet, and
 * an existing one has each file replaced whole once its folder is known to resolve inside the
 * target. The only state kept between calls is the compiled device path expressions, one set per
 * thread.
 */
#include "core/Util.h"

#include "core/AtomicFile.h"
#include "core/FileReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

using namespace Qt::StringLiterals;

namespace fs = std::filesystem;

// The base class receives the errno as a generic code, so a handler for std::system_error can
// still test code(), while what() returns the stored text instead of the system's wording.
Util::FileSystemError::FileSystemError(const FileCause &cause, const QString &text)
    : std::system_error(std::error_code(cause.error, std::generic_category())), _cause(cause),
      _text(text.toUtf8().toStdString())
{
}

namespace {

// Exception messages are plain bytes, and the handlers in checkPath and resolvePath decode them
// with fromUtf8, so every message thrown here has to be encoded this way.
std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Uses Qt's own file name encoding, so that std::filesystem and the QFile calls on the same path
// name the same entry.
fs::path toFs(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// The value of code is passed on as an errno, which is what std::filesystem reports on POSIX
// systems. Only the reason is appended to what, so the caller puts the path into it.
[[noreturn]] void throwFileSystemError(const QString &what, const std::error_code &code, const QString &path,
                                       FileCause::Operation operation)
{
    throw Util::FileSystemError({path, code.value(), operation},
                                what + u": "_s + AtomicFile::reasonForError(code.value()));
}

// The refusal text is a prefix; the rejected path is appended to it.
void requireAbsolute(const QString &path, const QString &refusal)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        throw std::invalid_argument(utf8(refusal + path));
}

// Whether candidate is folder itself or lies inside it; both canonical.
bool isWithin(const QString &candidate, const QString &folder)
{
    if (candidate == folder)
        return true;
    // The slash keeps siblings apart: "/a/bc" starts with "/a/b" but not with "/a/b/". A folder
    // that already ends in a slash, such as "/", gets no second one.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return candidate.startsWith(prefix);
}

// Creates folder (and its missing parents) under root, refusing to go through a link that leads
// out of root. What already exists is checked in its resolved form; what is created is new and real.
void makeFolderWithin(const QString &folder, const QString &canonicalRoot)
{
    // Climbs to the deepest part that exists. With only "/t" present, "/t/new/sub" is probed
    // first, then "/t/new", and the loop stops at "/t".
    QString existing = folder;
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).path();
        // The parent of "/" is "/" itself, so without this test the climb could run forever.
        if (up == existing)
            break;
        existing = up;
    }
    // The check comes before anything is created, because create_directories would follow a link
    // in the existing part and make folders wherever it leads. An empty canonical path means the
    // part could not be resolved, which is refused as well.
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty() || !isWithin(resolved, canonicalRoot))
        throw std::invalid_argument(utf8(u"拒绝写入目标目录之外: "_s + folder));
    std::error_code code;
    fs::create_directories(toFs(folder), code);
    if (code)
        throwFileSystemError(u"无法创建目录 "_s + folder, code, folder, FileCause::Operation::makeFolder);
}

// Gives 0 to 15, or -1 for anything else, which getHexBytes turns into an exception. For example
// 'b' is 98 - 97 + 10 = 11.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Both kinds are accepted because toMap() converts either, which lets deepEquals compare a hash
// with a map.
bool isMap(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
}

// A QStringList counts as a list, since toList() turns it into the same form as a QVariantList.
bool isList(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

} // namespace

// --- paths and folders ------------------------------------------------------------------------

QString Util::getDesktopDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    // A relative home would make every output path depend on the working directory.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        throw std::runtime_error(utf8(u"无法获取主目录"_s));
    // Cleaning drops a doubled slash, so a HOME of "/home/u/" gives "/home/u/Desktop".
    return QDir::cleanPath(home + u"/Desktop"_s);
}

QString Util::defaultOutputDirectory()
{
    return getDesktopDirectory() + u"/ACPIs"_s;
}

// What is on disk decides first. For a missing path the spelling decides: "out/ACPI" and
// "out/x.y/" are taken as folders, "out/config.plist" as a file. A missing "v1.2" also has a
// suffix, so it is taken as a file and checkPath creates only its parent.
bool Util::_isDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.isDir();
    return path.endsWith(u'/') || info.suffix().isEmpty();
}

QString Util::resolvePath(const QString &path, const std::function<void(const QString &)> &onError)
{
    try {
        // An absolute path is returned unchanged before HOME is looked at, so it resolves even
        // where no desktop folder can be determined.
        if (!path.isEmpty() && QDir::isAbsolutePath(path))
            return path;
        const QString desktop = getDesktopDirectory();
        if (desktop.isEmpty())
            throw std::runtime_error(utf8(u"无法获取桌面目录"_s));
        return path.isEmpty() ? desktop : desktop + u'/' + path;
    } catch (const std::exception &error) {
        if (onError)
            onError(u"处理路径错误: "_s + QString::fromUtf8(error.what()));
        return QString();
    }
}

QString Util::checkPath(const QString &path, const std::function<void(const QString &)> &onError)
{
    // Returns the empty text itself, so a failing branch can report and leave in one statement.
    const auto report = [&](const QString &text) {
        if (onError)
            onError(text);
        return QString();
    };
    try {
        const QString desktop = getDesktopDirectory();
        if (desktop.isEmpty())
            throw std::runtime_error(utf8(u"无法获取桌面目录"_s));
        if (path.isEmpty())
            return desktop;

        const QString resolved = QDir::isAbsolutePath(path) ? path : desktop + u'/' + path;
        // Decided on the resolved path, so the answer never depends on the working directory.
        const bool isFolder = _isDirectory(resolved);
        // For a file only the holding folder is created. "out/config.plist" makes "out" on the
        // desktop and returns the full path of a file that may not exist yet.
        const QString folder = isFolder ? resolved : QFileInfo(resolved).path();
        // isDir() follows links, so a link that leads to a folder is accepted as it stands.
        if (!QFileInfo(folder).isDir()) {
            std::error_code code;
            fs::create_directories(toFs(folder), code);
            if (code)
                // In words ("没有写入权限", "磁盘空间不足"), as every write failure of the program.
                return report(u"文件系统错误: "_s + AtomicFile::reasonForError(code.value()) + u": "_s +
                              folder);
        }
        return resolved;
    } catch (const std::exception &error) {
        return report(u"处理路径错误: "_s + QString::fromUtf8(error.what()));
    }
}

void Util::copyDirectory(const QString &source, const QString &target)
{
    // The defaults follow links in the source, allow the target to exist and replace its files one
    // by one.
    copyDirectory(source, target, CopyOptions());
}

void Util::copyDirectory(const QString &source, const QString &target, const CopyOptions &options)
{
    requireAbsolute(source, u"路径必须是绝对路径: "_s);
    requireAbsolute(target, u"路径必须是绝对路径: "_s);
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir())
        throw std::runtime_error(utf8(u"源目录不存在"_s));
    // Only the failures of a fresh copy use this name; the other route reports the real
    // destination.
    const QString shown = options.shownAs.isEmpty() ? target : options.shownAs;
    const auto shownPath = [&](const QString &relative) { return QDir(shown).filePath(relative); };
    // Puts the shown path into both the message and the cause, so callers reading the data see the
    // same name as the user.
    const auto fail = [](const QString &what, const QString &path, int code, FileCause::Operation operation) {
        throw FileSystemError({path, code, operation},
                              what + path + u": "_s + AtomicFile::reasonForError(code));
    };

    std::error_code code;
    if (options.fresh) {
        // QDir reports failure only as false, so errno is cleared first; otherwise a value left by
        // an earlier call could be taken for the reason. EEXIST stands in when none was set.
        errno = 0;
        // mkdir makes a single level and fails when the folder is already there, which is how a
        // fresh copy insists on a new target. The parent must exist.
        if (!QDir().mkdir(target))
            fail(u"无法创建文件夹 "_s, shown, errno != 0 ? errno : EEXIST, FileCause::Operation::makeFolder);
    } else {
        // An existing folder is no error here, so copying into it merges the two trees.
        fs::create_directories(toFs(target), code);
        if (code)
            throwFileSystemError(u"无法创建目录 "_s + target, code, target, FileCause::Operation::makeFolder);
    }

    const QString canonicalSource = sourceInfo.canonicalFilePath();
    // Resolved only after the target has been made, because canonicalFilePath() gives an empty
    // text for a path that does not exist.
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    // Copying a folder onto itself would delete each file before copying it, into itself would
    // never end.
    if (isWithin(canonicalTarget, canonicalSource))
        throw std::invalid_argument(utf8(u"目标目录位于源目录之内: "_s + target));

    // The whole listing is taken first, in a fixed order, so nothing written below changes what is
    // copied.
    struct Entry {
        // The path below source: for source "/a", the file "/a/b/c" is held as "b/c" and later
        // joined to target.
        QString relative;
        QFileInfo info;
    };
    QList<Entry> entries;
    const QDir sourceDir(source);
    // Hidden brings in names that start with a dot, and System lists special files, which the loop
    // below then skips. When links are followed, QDirIterator detects link loops and does not
    // descend into them again.
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    options.followLinks ? QDirIterator::Subdirectories | QDirIterator::FollowSymlinks
                                        : QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append({sourceDir.relativeFilePath(it.filePath()), it.fileInfo()});
    }
    // Besides being fixed, this order puts a folder before its content, since "b" is a prefix of
    // "b/c" and so sorts first. The fresh route depends on that, as its mkdir makes one level
    // only.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.relative < b.relative; });

    for (const Entry &entry : std::as_const(entries)) {
        const QString destination = target + u'/' + entry.relative;
        // Has to come before the isDir() and isFile() tests, which follow links and would treat a
        // linked folder or file as a real one.
        if (!options.followLinks && entry.info.isSymLink())
            continue;
        if (entry.info.isDir()) {
            if (!options.fresh) {
                // Accepts a folder that already exists, as long as it resolves inside the target.
                makeFolderWithin(destination, canonicalTarget);
                continue;
            }
            // The parent was made by an earlier entry, so a failure here is a real one; errno is
            // cleared for the same reason as above.
            errno = 0;
            if (!QDir().mkdir(destination))
                fail(u"无法创建文件夹 "_s, shownPath(entry.relative), errno != 0 ? errno : EIO,
                     FileCause::Operation::makeFolder);
            continue;
        }
        if (!entry.info.isFile())
            continue; // sockets, devices and dangling links
        if (options.fresh) {
            // Read as every file of the user's is read: what the path names is decided before the
            // open, which never blocks.
            const FileReader::Result read =
                FileReader::read(entry.info.filePath(), FileReader::maxPlistBytes);
            // A read can be refused without an errno; EIO then keeps the cause from carrying 0,
            // which would read as success.
            if (!read.ok())
                throw FileSystemError(
                    {entry.info.filePath(), read.error != 0 ? read.error : EIO, FileCause::Operation::read},
                    AtomicFile::readVerb + entry.info.filePath() + u": "_s + read.reason);
            QFile out(destination);
            // NewOnly makes the open fail if the file already exists, and flush() is part of the
            // test because write() may only fill a buffer, so a full disk can first show there.
            errno = 0;
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                out.write(read.bytes) != read.bytes.size() || !out.flush())
                fail(AtomicFile::writeVerb, shownPath(entry.relative), errno != 0 ? errno : EIO,
                     FileCause::Operation::write);
            out.close();
            continue;
        }
        // Repeated for each file, so the folder is known to resolve inside the target just before
        // the file is put there.
        makeFolderWithin(QFileInfo(destination).path(), canonicalTarget);
        const fs::path to = toFs(destination);
        // Looks at the entry itself, not at what a link leads to. A missing file may set code too,
        // which is why the next test also asks for the type.
        const fs::file_status existing = fs::symlink_status(to, code);
        if (code && existing.type() != fs::file_type::not_found)
            throwFileSystemError(u"无法访问 "_s + destination, code, destination, FileCause::Operation::read);
        // A link to a folder is not a directory by this status, so it goes on and is replaced by
        // the file; only a real folder stops the copy.
        if (fs::is_directory(existing))
            throwFileSystemError(u"无法覆盖目录 "_s + destination,
                                 std::make_error_code(std::errc::is_a_directory), destination,
                                 FileCause::Operation::write);
        // An existing file or link is replaced by a whole copy, never written through; a failed
        // copy leaves it as it was.
        if (const AtomicFile::Result failed = AtomicFile::copyReplacing(entry.info.filePath(), destination))
            throw FileSystemError(failed->cause(),
                                  u"无法复制 "_s + entry.info.filePath() + u": "_s + failed->message());
    }
}

bool Util::isPlainName(const QString &name)
{
    // Trimming serves only the test for blank names: " a" passes and is used with its space. A NUL
    // would cut the name short in system calls.
    return !name.trimmed().isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

void Util::clearDirectory(const QString &parent, const QString &name)
{
    // Only one plain entry of parent may go: nothing that climbs out of it or reaches deeper.
    if (!isPlainName(name))
        throw std::invalid_argument(utf8(u"拒绝删除: 无效的文件夹名称 \""_s + name + u'"'));
    requireAbsolute(parent, u"拒绝删除: 上级目录必须是绝对路径: "_s);

    // Joining relies on the name check above: with std::filesystem an absolute right-hand side
    // would replace parent altogether.
    const fs::path folder = toFs(parent) / toFs(name);
    std::error_code code;
    // The status of the entry itself, so that a link is recognised as one and never handed to
    // remove_all.
    const fs::file_status own = fs::symlink_status(folder, code);
    if (code && own.type() != fs::file_type::not_found)
        throwFileSystemError(u"无法访问 "_s + parent + u'/' + name, code, parent + u'/' + name,
                             FileCause::Operation::read);
    // Nothing to delete counts as success, so clearing twice is harmless.
    if (!fs::exists(own))
        return;
    if (fs::is_symlink(own)) {
        // A link to a folder counts as the folder, but only the link goes, not what it points to.
        if (fs::is_directory(fs::status(folder, code)) && !fs::remove(folder, code))
            throwFileSystemError(u"无法删除 "_s + parent + u'/' + name, code, parent + u'/' + name,
                                 FileCause::Operation::remove);
        // Also reached for a link that leads to a file or nowhere; such a link stays in place.
        return;
    }
    // A file of that name is left alone without an error.
    if (!fs::is_directory(own))
        return;
    // remove_all removes links inside the tree themselves and never descends through them.
    fs::remove_all(folder, code);
    // The deletion is not undone on failure, so part of the tree may already be gone when this
    // throws.
    if (code)
        throwFileSystemError(u"无法删除 "_s + parent + u'/' + name, code, parent + u'/' + name,
                             FileCause::Operation::remove);
}

// --- nested dictionaries ----------------------------------------------------------------------

QVariant *Util::ensurePath(QVariantMap &root, const QStringList &keys, FinalType finalType)
{
    // The root is a map and not a QVariant, so there is no node to point to for an empty key list.
    if (keys.isEmpty())
        return nullptr;

    // The container in which the next key is looked up is held by map or list, with the other
    // null. After a plain value both are null, and a further key throws.
    QVariantMap *map = &root;
    QVariantList *list = nullptr;
    QVariant *node = nullptr;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString &key = keys.at(i);
        const bool last = i == keys.size() - 1;
        if (map) {
            // Only missing keys are created. With an empty root and the keys A, B, A becomes a
            // dictionary and B an empty node of finalType. A last node that exists is returned
            // whatever its type, without a look at finalType.
            if (!map->contains(key)) {
                if (!last)
                    map->insert(key, QVariantMap());
                else if (finalType == FinalType::list)
                    map->insert(key, QVariantList());
                else if (finalType == FinalType::dictionary)
                    map->insert(key, QVariantMap());
                else
                    throw std::invalid_argument(
                        utf8(u"Unsupported finalType: "_s + QString::number(static_cast<int>(finalType))));
            }
            // The non-const access detaches shared data first, so node points into root's own copy
            // and writes through it show in root.
            node = &(*map)[key];
        } else if (list) {
            // The prefix is dropped but the rest is still read as decimal, so "0x10" is index 10,
            // not 16.
            const QString digits = key.startsWith(u"0x"_s) ? key.mid(2) : key;
            bool ok = false;
            const qsizetype index = digits.toLongLong(&ok, 10);
            // Lists are never extended: the index must name an element that is already there.
            if (!ok || index < 0 || index >= list->size())
                throw std::invalid_argument(utf8(u"Invalid index \""_s + key + u"\" for List"_s));
            node = &(*list)[index];
        } else {
            throw std::invalid_argument(utf8(u"last should be either a Map or a List"_s));
        }

        map = nullptr;
        list = nullptr;
        // The non-const data() gives the container inside the variant, where toMap() would give a
        // copy and lose the changes. A QVariantHash matches neither branch, so it can be reached
        // but not walked through.
        if (node->typeId() == QMetaType::QVariantMap)
            map = static_cast<QVariantMap *>(node->data());
        else if (node->typeId() == QMetaType::QVariantList)
            list = static_cast<QVariantList *>(node->data());
    }
    return node;
}

bool Util::deepEquals(const QVariant &a, const QVariant &b)
{
    // QVariant compares booleans and numbers numerically; a flag is never a number here.
    if ((a.typeId() == QMetaType::Bool) != (b.typeId() == QMetaType::Bool))
        return false;
    if (a == b)
        return true;
    if (isMap(a) && isMap(b)) {
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        // With equal sizes, finding each left key on the right proves that the key sets are the
        // same, so one pass is enough.
        if (left.size() != right.size())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            // constFind tells a missing key from one that holds a null value, which value() would
            // not.
            const auto other = right.constFind(it.key());
            if (other == right.cend() || !deepEquals(it.value(), other.value()))
                return false;
        }
        return true;
    }
    // Lists are equal only with the same elements in the same order.
    if (isList(a) && isList(b)) {
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!deepEquals(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    return false;
}

// --- hexadecimal text and numbers -------------------------------------------------------------

QString Util::hexy(qint64 value, int padTo)
{
    // padTo is a minimum and never cuts digits off: 10 padded to 4 gives 0x000A, while 4096 padded
    // to 2 stays 0x1000.
    return u"0x"_s + QString::number(value, 16).toUpper().rightJustified(qMax(padTo, 0), u'0');
}

QString Util::getHexFromInt(qint64 value)
{
    if (value < 0)
        throw std::out_of_range(utf8(u"负数没有十六进制字节形式: "_s + QString::number(value)));
    // For 500 the text is "1F4", padded to "01F4"; taking pairs from the end gives "F4", then
    // "01".
    const QString hex = QString::number(value, 16).toUpper().rightJustified(4, u'0');
    // Padding makes anything up to 65535 four digits long, so this concerns larger values only:
    // 65536 is "10000" and throws, while 1048576 has six digits and passes.
    if (hex.size() % 2 != 0)
        throw std::out_of_range(utf8(u"十六进制位数为奇数: "_s + hex));
    QString reversed;
    reversed.reserve(hex.size());
    for (qsizetype i = hex.size() - 2; i >= 0; i -= 2)
        reversed += hex.mid(i, 2);
    return reversed;
}

QString Util::splitHexStringIntoReversedChunks(const QString &hex)
{
    QString result;
    result.reserve(hex.size());
    // An odd digit at the front becomes a chunk of its own: for ABC, end is 3 and then 1, which
    // takes "BC" and then "A".
    for (qsizetype end = hex.size(); end > 0; end -= 2) {
        const qsizetype start = qMax<qsizetype>(end - 2, 0);
        result += hex.mid(start, end - start);
    }
    return result;
}

QString Util::convertDeviceIdToSpoof(const QString &hex)
{
    if (hex.size() % 2 != 0)
        throw std::out_of_range(utf8(u"十六进制文本长度为奇数: "_s + hex));
    QStringList parts;
    // Only the length is checked; the characters are copied as they are, in their own case. An
    // empty text starts the loop at -2 and gives an empty result.
    for (qsizetype i = hex.size() - 2; i >= 0; i -= 2)
        parts.append(u"0x"_s + hex.mid(i, 2));
    return parts.join(u", "_s);
}

QByteArray Util::getHexBytes(const QString &hex)
{
    // Even length is also what keeps hex.at(i + 1) below in range.
    if (hex.size() % 2 != 0)
        throw std::out_of_range(utf8(u"十六进制文本长度为奇数: "_s + hex));
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex.at(i));
        const int low = hexDigit(hex.at(i + 1));
        if (high < 0 || low < 0)
            throw std::invalid_argument(utf8(u"无效的十六进制: "_s + hex.mid(i, 2)));
        // For "7f" this is 7 * 16 + 15 = 127.
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

quint64 Util::littleEndianToInt(const QByteArray &bytes)
{
    quint64 value = 0;
    // Starts from the last, most significant byte: F4 01 gives 1, then 1 * 256 + 244 = 500. The
    // cast to quint8 stops bytes from 80 up being added as negative numbers. Beyond eight bytes
    // the higher ones are shifted out, and no bytes give 0.
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        value = (value << 8) + static_cast<quint8>(bytes.at(i));
    return value;
}

// --- byte search ------------------------------------------------------------------------------

bool Util::containsSublist(const QByteArray &data, const QByteArray &pattern, std::optional<qsizetype> count)
{
    if (pattern.isEmpty() || pattern.size() > data.size())
        return false;
    if (!count)
        return data.contains(pattern);
    if (*count <= 0)
        return false;
    qsizetype found = 0;
    // Moving on by one byte instead of the pattern's length counts overlaps: AA AA is found twice
    // in AA AA AA, at 0 and at 1.
    for (qsizetype at = data.indexOf(pattern); at >= 0; at = data.indexOf(pattern, at + 1)) {
        // One occurrence too many settles the answer, so the rest of the data is not searched.
        if (++found > *count)
            return false;
    }
    return found == *count;
}

qsizetype Util::indexOfSubBytes(const QByteArray &data, const QByteArray &pattern)
{
    // Needed for the empty pattern, which lastIndexOf would report as found.
    if (pattern.isEmpty() || pattern.size() > data.size())
        return -1;
    return data.lastIndexOf(pattern);
}

// --- device paths -----------------------------------------------------------------------------

bool Util::checkACPIPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // One compiled expression per thread: the engine and the input fields check from different threads.
    static const thread_local QRegularExpression acpiPath(
        QRegularExpression::anchoredPattern(uR"(\\?_SB_?(?:\.[A-Z0-9_]{1,4})*)"_s));
    // The whole text must match: an optional backslash, _SB or _SB_, then dotted parts of one to
    // four upper-case letters, digits or underscores. "\_SB.PCI0.GFX0" passes; "_SB.pci0" and a
    // five-character part do not.
    return acpiPath.match(path).hasMatch();
}

bool Util::checkPCIPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Accepts "PciRoot(0x0)" alone or with parts such as "/Pci(0x1F,0x3)". Numbers carry no
    // leading zero, so "0x01" is refused.
    static const thread_local QRegularExpression macForm(QRegularExpression::anchoredPattern(
        uR"(PciRoot\(0x(0|[1-9a-fA-F][0-9a-fA-F]*)\)(\/Pci\(0x(0|[1-9a-fA-F][0-9a-fA-F]*),0x(0|[1-9a-fA-F][0-9a-fA-F]*)\))*)"_s));
    // Accepts forms such as "PCIROOT(0)#PCI(1F03)", with four digits in each part and at least one
    // part after the root.
    static const thread_local QRegularExpression windowsForm(QRegularExpression::anchoredPattern(
        uR"(PCIROOT\((0|[0-9a-fA-F]{1,2})\)(#PCI\((0x)?[0-9a-fA-F]{4}\))+)"_s));
    return macForm.match(path).hasMatch() || windowsForm.match(path).hasMatch();
}
