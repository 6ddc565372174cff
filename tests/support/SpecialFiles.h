#pragma once

#include <QByteArray>
#include <QString>

// The files users' folders and disks really hold besides plain ones, made for a test: a FIFO, a
// socket, a link (to /dev/zero, to a FIFO, to nothing), and a file whose size is far beyond its
// bytes on disk. Each returns false, with the test failed, when the system refuses it.
namespace SpecialFiles {

bool fifo(const QString &path);
bool socket(const QString &path);
bool link(const QString &target, const QString &path);
// A file of `size` bytes that begins with `head` and holds nothing else on disk.
bool sparse(const QString &path, qint64 size, const QByteArray &head = {});

// Makes `kind` at path: "fifo", "socket", "zero" (a link to /dev/zero), "link to fifo" (a link to a
// FIFO beside it), "dangling" (a link to nothing), "sparse" (17 MB with `head`), "huge" (1 TB with
// `head`).
bool make(const QString &kind, const QString &path, const QByteArray &head = {});

} // namespace SpecialFiles
