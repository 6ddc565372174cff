#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Reading and writing the small files a test prepares or checks.
namespace TestFiles {

// The file's bytes, or empty when it cannot be opened.
QByteArray readFile(const QString &path);
// The file's text as UTF-8, or empty when it cannot be opened.
QString readText(const QString &path);
// Writes the bytes; a failed open or short write fails the running test.
void writeFile(const QString &path, const QByteArray &bytes);

// Every entry below root by relative path: files as "file:" and their bytes, folders as "folder",
// links as "link:" and their target. Two equal snapshots mean nothing below root changed.
QMap<QString, QByteArray> treeSnapshot(const QString &root);
// What differs between two snapshots ("new a, changed b, gone c"), for a failure message.
QString treeChanges(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after);

} // namespace TestFiles
