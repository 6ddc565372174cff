// Test-only LD_PRELOAD library: makes the N-th call of one kind of file operation under a folder
// fail, as a full disk, a failing disk or a lost device makes it fail, so that a test can walk
// every write, fsync and rename a run makes. Set in the environment of the process under test:
//
//   TABRIMONT_FAULT_DIR    absolute folder; only operations on paths inside it count
//   TABRIMONT_FAULT_OP     write | fsync | rename | mkdir | link | unlink | chmod
//   TABRIMONT_FAULT_AT     the call to fail, from 1; 0 (or unset) fails nothing and only counts
//   TABRIMONT_FAULT_ERRNO  the errno number to fail with (default: ENOSPC for write and mkdir,
//                          EIO otherwise)
//   TABRIMONT_FAULT_STICKY 1: every call from the N-th on fails (a disk that stays full)
//   TABRIMONT_FAULT_SLOW_US microseconds each counted call waits first (room for a kill)
//   TABRIMONT_FAULT_COUNT  a file that receives "<op> <count>" for every kind when the process ends
//   TABRIMONT_FAULT_LOG    a file that receives one line per counted call as it is made:
//                          "<op> <path>" ("<op> <from> <to>" for rename and link; fsync and write
//                          name the file the descriptor stands for)
//   TABRIMONT_FAULT_NOCHMOD errno: every chmod under the folder fails with it, as on FAT or exFAT
//                          (ENOSYS, EPERM), beside whatever else is made to fail
//   TABRIMONT_FAULT_NOLINK errno: every hard link under the folder fails with it, as on a file
//                          system without hard links (EPERM)
//   TABRIMONT_FAULT_NOLOCK errno: every flock of a file or folder under the folder fails with it,
//                          as on a network file system without locks (ENOLCK)
//   TABRIMONT_FAULT_SUFFIX only paths whose name ends with this text count (".aml")
//   TABRIMONT_FAULT_LOSE   1: the write that is to fail reports success instead and its bytes
//                          never reach the file, as a device that acknowledges and loses them
//   TABRIMONT_FAULT_CHILDREN 1: the fault is for the programs the process starts (iasl): the
//                          process itself only hands the library on, and every program started
//                          below it counts its own calls from 1; each adds its counts to
//                          TABRIMONT_FAULT_COUNT under a line "program <pid> <name>" rather
//                          than replacing the file
//
// Unless TABRIMONT_FAULT_CHILDREN is set the library takes itself out of LD_PRELOAD at once, so
// the programs the process starts (iasl) run as they always do. write covers write, pwrite,
// writev, and the moments a stdio stream hands its buffered bytes to the system (fflush, fclose,
// fseek, fseeko, fsetpos, rewind: iasl writes with fwrite, and glibc's own flushes never pass
// through write; a single fwrite larger than the stream's buffer is not seen); fsync covers fsync
// and fdatasync; rename covers rename, renameat, renameat2; unlink covers unlink, unlinkat, rmdir;
// chmod covers chmod, fchmod, fchmodat.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { opWrite, opFsync, opRename, opMkdir, opLink, opUnlink, opChmod, opCount };
static const char *const opNames[opCount] = {"write", "fsync", "rename", "mkdir", "link", "unlink", "chmod"};

static char faultDir[PATH_MAX];
static size_t faultDirLength;
static int faultOp = -1;
static long faultAt;
static int faultErrno;
static int sticky;
static long slowMicroseconds;
static char countFile[PATH_MAX];
static char logFile[PATH_MAX];
static int noChmod;
static int noLink;
static int noLock;
static char suffix[NAME_MAX + 1];
static size_t suffixLength;
static int lose;
static int appendCounts; // a program started below the process the fault was set for
static long counts[opCount];

__attribute__((constructor)) static void faultInit(void)
{
    const char *dir = getenv("TABRIMONT_FAULT_DIR");
    if (dir && dir[0] == '/' && strlen(dir) < sizeof faultDir) {
        strcpy(faultDir, dir);
        faultDirLength = strlen(faultDir);
        while (faultDirLength > 1 && faultDir[faultDirLength - 1] == '/')
            faultDir[--faultDirLength] = '\0';
    }
    const char *op = getenv("TABRIMONT_FAULT_OP");
    for (int i = 0; op && i < opCount; ++i) {
        if (strcmp(op, opNames[i]) == 0)
            faultOp = i;
    }
    const char *at = getenv("TABRIMONT_FAULT_AT");
    faultAt = at ? atol(at) : 0;
    const char *number = getenv("TABRIMONT_FAULT_ERRNO");
    faultErrno = number ? atoi(number) : 0;
    if (faultErrno == 0)
        faultErrno = (faultOp == opWrite || faultOp == opMkdir) ? ENOSPC : EIO;
    const char *stickyText = getenv("TABRIMONT_FAULT_STICKY");
    sticky = stickyText && stickyText[0] == '1';
    const char *slow = getenv("TABRIMONT_FAULT_SLOW_US");
    slowMicroseconds = slow ? atol(slow) : 0;
    const char *count = getenv("TABRIMONT_FAULT_COUNT");
    if (count && strlen(count) < sizeof countFile)
        strcpy(countFile, count);
    const char *log = getenv("TABRIMONT_FAULT_LOG");
    if (log && strlen(log) < sizeof logFile)
        strcpy(logFile, log);
    const char *chmodErrno = getenv("TABRIMONT_FAULT_NOCHMOD");
    noChmod = chmodErrno ? atoi(chmodErrno) : 0;
    const char *linkErrno = getenv("TABRIMONT_FAULT_NOLINK");
    noLink = linkErrno ? atoi(linkErrno) : 0;
    const char *lockErrno = getenv("TABRIMONT_FAULT_NOLOCK");
    noLock = lockErrno ? atoi(lockErrno) : 0;
    const char *suffixText = getenv("TABRIMONT_FAULT_SUFFIX");
    if (suffixText && strlen(suffixText) < sizeof suffix) {
        strcpy(suffix, suffixText);
        suffixLength = strlen(suffix);
    }
    const char *loseText = getenv("TABRIMONT_FAULT_LOSE");
    lose = loseText && loseText[0] == '1';
    const char *children = getenv("TABRIMONT_FAULT_CHILDREN");
    if (children && children[0] == '1') {
        // Only handed on: nothing of this process lies in the folder as far as the shim goes.
        faultDirLength = 0;
        faultDir[0] = '\0';
        countFile[0] = '\0';
        logFile[0] = '\0';
        setenv("TABRIMONT_FAULT_CHILDREN", "2", 1);
    } else if (children && children[0] == '2') {
        appendCounts = 1;
    } else {
        unsetenv("LD_PRELOAD");
    }
}

static ssize_t (*realWrite)(int, const void *, size_t);

__attribute__((destructor)) static void faultReport(void)
{
    if (!countFile[0])
        return;
    if (!realWrite)
        realWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    const int fd =
        realOpen(countFile, O_WRONLY | O_CREAT | (appendCounts ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[64];
    if (appendCounts) {
        // Each program's counts under a line of its own: "program <pid> <name>".
        char name[32] = "?";
        const int comm = realOpen("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        if (comm >= 0) {
            const ssize_t length = read(comm, name, sizeof name - 1);
            name[length > 0 ? length : 0] = '\0';
            name[strcspn(name, "\n")] = '\0';
            close(comm);
        }
        const int length = snprintf(line, sizeof line, "program %ld %s\n", (long)getpid(), name);
        if (realWrite(fd, line, (size_t)length) < 0) {
            close(fd);
            return;
        }
    }
    for (int i = 0; i < opCount; ++i) {
        const int length = snprintf(line, sizeof line, "%s %ld\n", opNames[i],
                                    __atomic_load_n(&counts[i], __ATOMIC_SEQ_CST));
        if (realWrite(fd, line, (size_t)length) < 0)
            break;
    }
    close(fd);
}

static int inFaultDir(const char *path)
{
    if (!faultDirLength || !path)
        return 0;
    if (suffixLength) {
        const size_t length = strlen(path);
        if (length < suffixLength || strcmp(path + length - suffixLength, suffix) != 0)
            return 0;
    }
    return strncmp(path, faultDir, faultDirLength) == 0 &&
           (path[faultDirLength] == '/' || path[faultDirLength] == '\0');
}

// The absolute form of path relative to dirfd (AT_FDCWD: the working directory).
static int pathInFaultDir(int dirfd, const char *path)
{
    if (!faultDirLength || !path)
        return 0;
    if (path[0] == '/')
        return inFaultDir(path);
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t length = readlink(link, base, sizeof base - 1);
        if (length <= 0)
            return 0;
        base[length] = '\0';
    }
    char full[PATH_MAX * 2];
    snprintf(full, sizeof full, "%s/%s", base, path);
    return inFaultDir(full);
}

static int fdInFaultDir(int fd)
{
    if (!faultDirLength)
        return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return inFaultDir(target);
}

// The absolute path a call names (relative to dirfd), or the file fd stands for (path NULL).
static void absoluteOf(int dirfd, const char *path, char *out, size_t size)
{
    out[0] = '\0';
    if (path && path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    base[0] = '\0';
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t length = readlink(link, base, sizeof base - 1);
        if (length <= 0)
            return;
        base[length] = '\0';
    }
    if (path)
        snprintf(out, size, "%s/%s", base, path);
    else
        snprintf(out, size, "%s", base);
}

// One line of the call log: the operation and the paths it names.
static void logCall(int op, int dirfd, const char *path, int dirfd2, const char *path2)
{
    if (!logFile[0])
        return;
    if (!realWrite)
        realWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    char first[PATH_MAX];
    char second[PATH_MAX];
    absoluteOf(dirfd, path, first, sizeof first);
    second[0] = '\0';
    if (path2)
        absoluteOf(dirfd2, path2, second, sizeof second);
    char line[PATH_MAX * 2 + 32];
    const int length =
        snprintf(line, sizeof line, "%s %s%s%s\n", opNames[op], first, path2 ? " " : "", second);
    const int fd = realOpen(logFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (realWrite(fd, line, (size_t)(length < (int)sizeof line ? length : (int)sizeof line - 1)) < 0) {
        // nothing to do: the log is only a help
    }
    close(fd);
}

// Counts a call of kind op that concerns the folder; nonzero when it is to fail.
static int shouldFail(int op)
{
    const long number = __atomic_add_fetch(&counts[op], 1, __ATOMIC_SEQ_CST);
    if (slowMicroseconds > 0)
        usleep((useconds_t)slowMicroseconds);
    if (op != faultOp || faultAt <= 0)
        return 0;
    return sticky ? number >= faultAt : number == faultAt;
}

// The next definition of name (libc's, or a sanitizer's in front of it).
#define REAL(name)                                                                                           \
    static __typeof__(&name) real_##name;                                                                    \
    if (!real_##name)                                                                                        \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

// A lost write: reported as made, its bytes never written. Where it would have moved the file's
// offset the offset moves past them, so what follows lands where it would have (over a hole).
static ssize_t lostWrite(int fd, size_t size, int movesOffset)
{
    if (movesOffset) {
        REAL(lseek);
        real_lseek(fd, (off_t)size, SEEK_CUR);
    }
    return (ssize_t)size;
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    if (!realWrite)
        realWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (fd > 2 && fdInFaultDir(fd))
        logCall(opWrite, fd, NULL, 0, NULL);
    if (fd > 2 && fdInFaultDir(fd) && shouldFail(opWrite)) {
        if (lose)
            return lostWrite(fd, size, 1);
        errno = faultErrno;
        return -1;
    }
    return realWrite(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL(pwrite);
    if (fdInFaultDir(fd))
        logCall(opWrite, fd, NULL, 0, NULL);
    if (fdInFaultDir(fd) && shouldFail(opWrite)) {
        if (lose)
            return lostWrite(fd, size, 0);
        errno = faultErrno;
        return -1;
    }
    return real_pwrite(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL(pwrite64);
    if (fdInFaultDir(fd))
        logCall(opWrite, fd, NULL, 0, NULL);
    if (fdInFaultDir(fd) && shouldFail(opWrite)) {
        if (lose)
            return lostWrite(fd, size, 0);
        errno = faultErrno;
        return -1;
    }
    return real_pwrite64(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    REAL(writev);
    if (fd > 2 && fdInFaultDir(fd))
        logCall(opWrite, fd, NULL, 0, NULL);
    if (fd > 2 && fdInFaultDir(fd) && shouldFail(opWrite)) {
        if (lose) {
            size_t size = 0;
            for (int i = 0; i < count; ++i)
                size += vector[i].iov_len;
            return lostWrite(fd, size, 1);
        }
        errno = faultErrno;
        return -1;
    }
    return real_writev(fd, vector, count);
}

// A stream about to hand its buffered bytes to the system: counted as one write of its file.
// Nonzero when that write is to fail; its bytes are dropped then, lost or failed.
static int streamWriteFails(FILE *stream)
{
    if (!stream || __fpending(stream) == 0)
        return 0;
    const int fd = fileno(stream);
    if (fd <= 2 || !fdInFaultDir(fd))
        return 0;
    logCall(opWrite, fd, NULL, 0, NULL);
    if (!shouldFail(opWrite))
        return 0;
    __fpurge(stream);
    return 1;
}

int fflush(FILE *stream)
{
    REAL(fflush);
    if (streamWriteFails(stream) && !lose) {
        errno = faultErrno;
        return EOF;
    }
    return real_fflush(stream);
}

int fclose(FILE *stream)
{
    REAL(fclose);
    if (streamWriteFails(stream) && !lose) {
        real_fclose(stream);
        errno = faultErrno;
        return EOF;
    }
    return real_fclose(stream);
}

int fseek(FILE *stream, long offset, int whence)
{
    REAL(fseek);
    if (streamWriteFails(stream) && !lose) {
        errno = faultErrno;
        return -1;
    }
    return real_fseek(stream, offset, whence);
}

int fseeko(FILE *stream, off_t offset, int whence)
{
    REAL(fseeko);
    if (streamWriteFails(stream) && !lose) {
        errno = faultErrno;
        return -1;
    }
    return real_fseeko(stream, offset, whence);
}

int fsetpos(FILE *stream, const fpos_t *position)
{
    REAL(fsetpos);
    if (streamWriteFails(stream) && !lose) {
        errno = faultErrno;
        return -1;
    }
    return real_fsetpos(stream, position);
}

void rewind(FILE *stream)
{
    REAL(rewind);
    if (streamWriteFails(stream) && !lose) {
        errno = faultErrno;
        return;
    }
    real_rewind(stream);
}

int fsync(int fd)
{
    REAL(fsync);
    if (fdInFaultDir(fd))
        logCall(opFsync, fd, NULL, 0, NULL);
    if (fdInFaultDir(fd) && shouldFail(opFsync)) {
        errno = faultErrno;
        return -1;
    }
    return real_fsync(fd);
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    if (fdInFaultDir(fd))
        logCall(opFsync, fd, NULL, 0, NULL);
    if (fdInFaultDir(fd) && shouldFail(opFsync)) {
        errno = faultErrno;
        return -1;
    }
    return real_fdatasync(fd);
}

int rename(const char *from, const char *to)
{
    REAL(rename);
    if (pathInFaultDir(AT_FDCWD, from) || pathInFaultDir(AT_FDCWD, to))
        logCall(opRename, AT_FDCWD, from, AT_FDCWD, to);
    if ((pathInFaultDir(AT_FDCWD, from) || pathInFaultDir(AT_FDCWD, to)) && shouldFail(opRename)) {
        errno = faultErrno;
        return -1;
    }
    return real_rename(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    REAL(renameat);
    if (pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to))
        logCall(opRename, fromDir, from, toDir, to);
    if ((pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to)) && shouldFail(opRename)) {
        errno = faultErrno;
        return -1;
    }
    return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2);
    if (pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to))
        logCall(opRename, fromDir, from, toDir, to);
    if ((pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to)) && shouldFail(opRename)) {
        errno = faultErrno;
        return -1;
    }
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int mkdir(const char *path, mode_t mode)
{
    REAL(mkdir);
    if (pathInFaultDir(AT_FDCWD, path))
        logCall(opMkdir, AT_FDCWD, path, 0, NULL);
    if (pathInFaultDir(AT_FDCWD, path) && shouldFail(opMkdir)) {
        errno = faultErrno;
        return -1;
    }
    return real_mkdir(path, mode);
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    REAL(mkdirat);
    if (pathInFaultDir(dir, path))
        logCall(opMkdir, dir, path, 0, NULL);
    if (pathInFaultDir(dir, path) && shouldFail(opMkdir)) {
        errno = faultErrno;
        return -1;
    }
    return real_mkdirat(dir, path, mode);
}

char *mkdtemp(char *pattern)
{
    REAL(mkdtemp);
    if (pathInFaultDir(AT_FDCWD, pattern))
        logCall(opMkdir, AT_FDCWD, pattern, 0, NULL);
    if (pathInFaultDir(AT_FDCWD, pattern) && shouldFail(opMkdir)) {
        errno = faultErrno;
        return NULL;
    }
    return real_mkdtemp(pattern);
}

int link(const char *from, const char *to)
{
    REAL(link);
    if (pathInFaultDir(AT_FDCWD, from) || pathInFaultDir(AT_FDCWD, to))
        logCall(opLink, AT_FDCWD, from, AT_FDCWD, to);
    if ((pathInFaultDir(AT_FDCWD, from) || pathInFaultDir(AT_FDCWD, to)) && shouldFail(opLink)) {
        errno = faultErrno;
        return -1;
    }
    if (noLink && (pathInFaultDir(AT_FDCWD, from) || pathInFaultDir(AT_FDCWD, to))) {
        errno = noLink;
        return -1;
    }
    return real_link(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    REAL(linkat);
    if (pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to))
        logCall(opLink, fromDir, from, toDir, to);
    if ((pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to)) && shouldFail(opLink)) {
        errno = faultErrno;
        return -1;
    }
    if (noLink && (pathInFaultDir(fromDir, from) || pathInFaultDir(toDir, to))) {
        errno = noLink;
        return -1;
    }
    return real_linkat(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    REAL(unlink);
    if (pathInFaultDir(AT_FDCWD, path))
        logCall(opUnlink, AT_FDCWD, path, 0, NULL);
    if (pathInFaultDir(AT_FDCWD, path) && shouldFail(opUnlink)) {
        errno = faultErrno;
        return -1;
    }
    return real_unlink(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    REAL(unlinkat);
    if (pathInFaultDir(dir, path))
        logCall(opUnlink, dir, path, 0, NULL);
    if (pathInFaultDir(dir, path) && shouldFail(opUnlink)) {
        errno = faultErrno;
        return -1;
    }
    return real_unlinkat(dir, path, flags);
}

int rmdir(const char *path)
{
    REAL(rmdir);
    if (pathInFaultDir(AT_FDCWD, path))
        logCall(opUnlink, AT_FDCWD, path, 0, NULL);
    if (pathInFaultDir(AT_FDCWD, path) && shouldFail(opUnlink)) {
        errno = faultErrno;
        return -1;
    }
    return real_rmdir(path);
}

// chmod: counted and made to fail like the others, and failing always where the file system is to
// have no modes.
static int chmodRefused(int inside)
{
    if (inside && shouldFail(opChmod)) {
        errno = faultErrno;
        return 1;
    }
    if (inside && noChmod) {
        errno = noChmod;
        return 1;
    }
    return 0;
}

int chmod(const char *path, mode_t mode)
{
    REAL(chmod);
    const int inside = pathInFaultDir(AT_FDCWD, path);
    if (inside)
        logCall(opChmod, AT_FDCWD, path, 0, NULL);
    if (chmodRefused(inside))
        return -1;
    return real_chmod(path, mode);
}

int fchmod(int fd, mode_t mode)
{
    REAL(fchmod);
    const int inside = fdInFaultDir(fd);
    if (inside)
        logCall(opChmod, fd, NULL, 0, NULL);
    if (chmodRefused(inside))
        return -1;
    return real_fchmod(fd, mode);
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    REAL(fchmodat);
    const int inside = pathInFaultDir(dir, path);
    if (inside)
        logCall(opChmod, dir, path, 0, NULL);
    if (chmodRefused(inside))
        return -1;
    return real_fchmodat(dir, path, mode, flags);
}

// flock: refused under the folder where the file system is to have no locks (not counted).
int flock(int fd, int operation)
{
    REAL(flock);
    if (noLock && fdInFaultDir(fd)) {
        errno = noLock;
        return -1;
    }
    return real_flock(fd, operation);
}
