#pragma once

#include <QProcess>

// Failed writes without root: the child process of a test starts with a file-size limit
// (RLIMIT_FSIZE) and SIGXFSZ ignored, so a write that would grow a file past the limit fails with
// EFBIG, as on a full disk, instead of killing the child. The test itself keeps no limit.
namespace FileSizeLimit {

// Applies the limit to the program process starts from now on.
void apply(QProcess &process, qint64 bytes);

} // namespace FileSizeLimit
