#pragma once

#include <QString>

#include <cerrno>

// Why a file operation failed, as data: the path it was about and the errno (0 when the system gave
// none). Behaviour is decided on these; words are chosen once, where the user reads them
// (AtomicFile::reasonForError and the messages built on it).
struct FileCause {
    // What was being done to path. writeInto: writing into the folder at path, not one file of it
    // (the bookkeeping of a change of the folder: its staging folder, journal and kept originals).
    enum class Operation { write, read, makeFolder, remove, move, lock, writeInto };

    QString path;
    int error = 0;
    Operation operation = Operation::write;

    // Nothing could be written for want of room (a full disk, a file-size limit, a quota).
    [[nodiscard]] bool isNoSpace() const
    {
        return error == ENOSPC || error == EFBIG
#ifdef EDQUOT
               || error == EDQUOT
#endif
            ;
    }
    // Nothing could be written for want of permission (a read-only file system too).
    [[nodiscard]] bool isNoPermission() const
    {
        return error == EACCES || error == EPERM || error == EROFS;
    }
    // A cause the user can change by freeing room or choosing another folder.
    [[nodiscard]] bool isUsersToChange() const
    {
        return isNoSpace() || isNoPermission();
    }
};
