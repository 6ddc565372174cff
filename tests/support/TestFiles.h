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

// A property list whose root dictionary holds containers nested `levels` deep (the root is level
// 1), one opening tag per line from line 4 on, so level n opens on line n + 3: dictionaries and
// arrays in turn ("mixed"), or only "dict" or only "array" below the root; the innermost holds a
// string.
QByteArray nestedPlist(int levels, const QString &kinds = QStringLiteral("mixed"));

// A table with the header the program's generators write (an SSDT, OEM id "TABRI") and `body`
// after it: what a merge takes for an older table of the program's.
QByteArray programTable(const QByteArray &body, const QByteArray &tableId = QByteArrayLiteral("TABRI"));

// Every entry below root by relative path: files as "file:" and their bytes, folders as "folder",
// links as "link:" and their target, FIFOs, devices and sockets as "special" (never opened), files
// over 64 MB by their size and time. Two equal snapshots mean nothing below root changed.
QMap<QString, QByteArray> treeSnapshot(const QString &root);
// Every entry below root by relative path with its modification time ("seconds.nanoseconds", of
// a link itself), to tell an entry written again with the same bytes from one nothing touched.
QMap<QString, QString> treeTimes(const QString &root);
// What differs between two snapshots ("new a, changed b, gone c"), for a failure message.
QString treeChanges(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after);

} // namespace TestFiles
