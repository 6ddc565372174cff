#pragma once

#include <QString>
#include <QStringList>

// What unpacking an archive did.
struct ZipExtractResult {
    bool ok = false;     // the archive could be read; skipped entries do not make it fail
    QString error;       // why it failed
    QStringList written; // files written, as full paths
    QStringList skipped; // entry names refused because they would lead outside the folder
};

// Unpacks ZIP archives (libzip) into a folder, refusing entries that would escape it:
// absolute paths, drive letters, ".." components, symbolic links, and paths through a link.
class ZipArchive {
public:
    static ZipExtractResult extractAll(const QString &zipPath, const QString &targetDir);

    // Whether an entry name stays inside the folder it is unpacked into.
    static bool isSafeEntryName(const QString &entryName);
};
