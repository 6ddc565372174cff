/*
 * Classifies a path by the first test that fits, and puts a digest or a link's target beside the
 * kind for the later comparison.
 */
#include "efi/EfiObservation.h"

#include "core/FileReader.h"
#include "efi/TableOwnership.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

EfiObservation EfiObservation::of(const QString &path)
{
    EfiObservation seen;
    seen.path = path;
    const QFileInfo info(path);
    // Asked before exists(), which follows links and would report a dangling link as absent.
    if (info.isSymLink()) {
        seen.kind = Kind::link;
        seen.linkedTo = info.symLinkTarget();
        return seen;
    }
    if (!info.exists())
        return seen;
    if (info.isDir()) {
        seen.kind = Kind::folder;
        // Sorted by name, so the order on disk does not alter the digest.
        const QStringList names = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        seen.digest = TableOwnership::digest(names.join(u'\n').toUtf8());
        return seen;
    }
    if (!info.isFile()) {
        seen.kind = Kind::other;
        return seen;
    }
    const FileReader::Result read = FileReader::read(path, FileReader::maxPlistBytes);
    seen.kind = read.ok() ? Kind::file : Kind::other;
    // A file that cannot be read carries the reader's reason in place of a digest.
    seen.digest = read.ok() ? TableOwnership::digest(read.bytes) : read.reason;
    return seen;
}

EfiObservation EfiObservation::ofFile(const QString &path, const QByteArray &bytes)
{
    return EfiObservation{path, Kind::file, TableOwnership::digest(bytes), {}};
}
