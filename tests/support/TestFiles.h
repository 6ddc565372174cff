#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing the small files a test prepares or checks.
namespace TestFiles {

// The file's bytes, or empty when it cannot be opened.
QByteArray readFile(const QString &path);
// The file's text as UTF-8, or empty when it cannot be opened.
QString readText(const QString &path);
// Writes the bytes; a failed open or short write fails the running test.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace TestFiles
