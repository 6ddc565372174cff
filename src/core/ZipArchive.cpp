/*
 * Unpacks a zip archive into a folder through libzip, refusing entries whose path would lead out
 * of it. An entry is tested by its name, its link attribute, its joined path and then by where the
 * folders already on disk really lead; one that fails is listed as skipped and the run goes on. A
 * folder that cannot be made or a file that cannot be written ends the run with an error, and the
 * files written before it stay in place and listed. Content goes to a temporary file first and is
 * then renamed over the target.
 */
#include "core/ZipArchive.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The archive is only read, so it is discarded, which frees it without writing anything back.
struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
// The entry handle lives inside writeEntry and the archive in extractAll, so an entry is closed
// before the archive it belongs to.
struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

QString normalizedEntryName(const QString &entryName)
{
    // Archives made on Windows may separate folders with backslashes.
    QString name = entryName;
    name.replace(u'\\', u'/');
    return name;
}

bool isSymlinkEntry(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Attributes that cannot be read, or that come from a system other than Unix, count as no
    // link.
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    if (opsys != ZIP_OPSYS_UNIX)
        return false;
    // Unix archivers keep the file mode in the upper 16 bits: A1FF0000 shifted is A1FF, and its
    // type bits A000 mean a symbolic link.
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool isInside(const QString &path, const QString &root)
{
    // The added slash keeps "/out2/x" from counting as inside "/out".
    return path == root || path.startsWith(root + u'/');
}

// The canonical form of the deepest existing folder on the way to dir, which must stay inside root
// (an existing link inside the target folder must not carry the entry elsewhere).
bool existingPartStaysInside(const QString &dir, const QString &canonicalRoot)
{
    QString probe = dir;
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).path();
        // The top was reached without finding anything that exists, so nothing can be vouched for.
        if (parent == probe)
            return false;
        probe = parent;
    }
    const QString canonical = QFileInfo(probe).canonicalFilePath();
    return !canonical.isEmpty() && isInside(canonical, canonicalRoot);
}

// On failure the reason is in *error, which must not be null, the temporary file is removed and an
// existing target is left as it was.
bool writeEntry(zip_t *archive, zip_uint64_t index, const QString &target, QString *error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        *error = QString::fromUtf8(zip_strerror(archive));
        return false;
    }
    // Written beside the target and renamed over it, so a program running from the old file keeps it.
    const QString temporary =
        target + u".unzip-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12) + u".tmp"_s;
    QFile out(temporary);
    // Cleared so that a failure without an errno of its own is not explained by an older one.
    errno = 0;
    const auto failed = [&] {
        *error = AtomicFile::reasonText(out.errorString(), errno);
        // Not out.remove(): it keeps a file whose closing flush failed.
        out.close();
        QFile::remove(temporary);
        return false;
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failed();
    // Copying in pieces keeps memory use the same however large the entry is.
    char buffer[64 * 1024];
    while (true) {
        const zip_int64_t count = zip_fread(entry.get(), buffer, sizeof buffer);
        // The fault lies in the archive here, such as damaged data, so the words come from libzip
        // instead of the output file and errno.
        if (count < 0) {
            *error = QString::fromUtf8(zip_file_strerror(entry.get()));
            out.close();
            QFile::remove(temporary);
            return false;
        }
        if (count == 0)
            break;
        if (out.write(buffer, count) != count)
            return failed();
    }
    // The last piece may still be buffered: a full disk shows here, before the rename.
    if (!out.flush())
        return failed();
    out.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = AtomicFile::reasonForError(errno);
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace

bool ZipArchive::isSafeEntryName(const QString &entryName)
{
    // Backslashes are turned first, so that "..\x" is seen as "../x" and refused below.
    const QString name = normalizedEntryName(entryName);
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    static const QRegularExpression drive(u"^[A-Za-z]:"_s);
    if (drive.match(name).hasMatch())
        return false;
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &part : parts) {
        // Only a whole part counts: "a/../b" is refused, "a..b" is allowed.
        if (part == u".."_s)
            return false;
    }
    return true;
}

ZipExtractResult ZipArchive::extractAll(const QString &zipPath, const QString &targetDir)
{
    ZipExtractResult result;
    int openError = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        // A failed open leaves no archive to ask, so the message is built from the bare error
        // code.
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, openError);
        result.error = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return result;
    }
    if (!QDir().mkpath(targetDir)) {
        result.error = u"无法创建目录: "_s + targetDir;
        return result;
    }
    // Taken after mkpath, since a missing folder has no canonical path. The checks below compare
    // against this resolved form.
    const QString root = QFileInfo(targetDir).canonicalFilePath();

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char *rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            continue;
        const QString entryName = QString::fromUtf8(rawName);
        if (!isSafeEntryName(entryName) || isSymlinkEntry(archive.get(), index)) {
            result.skipped << entryName;
            continue;
        }
        const QString name = normalizedEntryName(entryName);
        // Cleaning also removes the trailing slash, which is why isFolder is read from name and
        // not from target.
        const QString target = QDir::cleanPath(root + u'/' + name);
        if (!isInside(target, root)) {
            result.skipped << entryName;
            continue;
        }
        const bool isFolder = name.endsWith(u'/');
        const QString folder = isFolder ? target : QFileInfo(target).path();
        // Done before mkpath, which would otherwise create folders through a link that leads out
        // of root; the second call then checks the folder that really exists.
        if (!existingPartStaysInside(folder, root)) {
            result.skipped << entryName;
            continue;
        }
        if (!QDir().mkpath(folder) || !existingPartStaysInside(folder, root)) {
            result.error = u"无法创建目录: "_s + folder;
            return result;
        }
        if (isFolder)
            continue;
        // A rename cannot put a file over a folder, so this is reported before any content is
        // unpacked.
        if (QFileInfo(target).isDir()) {
            result.error = u"目标已是目录: "_s + target;
            return result;
        }
        QString error;
        if (!writeEntry(archive.get(), index, target, &error)) {
            result.error = entryName + u": "_s + error;
            return result;
        }
        result.written << target;
    }
    // Set only when the loop reached the end; skipped entries do not clear it, so callers find
    // them in the list.
    result.ok = true;
    return result;
}
