#include "core/FolderRecovery.h"

#include "core/AtomicFile.h"
#include "core/FolderLock.h"
#include "core/JournalKey.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace FolderFiles;
using StepKind = FolderTransaction::StepKind;
using Operation = FileCause::Operation;
using Report = FolderRecovery::Report;
using Places = FolderRecovery::Places;

namespace {

QString shownPath(const Places &places, const JournalEntry &entry)
{
    return entry.outside ? entry.target : QDir(places.basePath).filePath(entry.target);
}

// The folder of a step's target and the target's name in it: from the base without following
// links, or (written through a link, trusted undo only) by its absolute path.
Fd targetParent(const Places &places, const JournalEntry &entry, QByteArray *name)
{
    if (entry.outside) {
        *name = encoded(nameOf(entry.target));
        return openFolder(parentOf(entry.target));
    }
    return openParentAt(places.base, entry.target, name);
}

// Whether the target still is exactly what the step put there: the same bytes and, where the
// journal knows it, the same file.
bool isPlaced(const JournalEntry &entry, const QByteArray &now, int dirfd, const QByteArray &name)
{
    if (now.isEmpty() || now != entry.placed)
        return false;
    if (entry.placedAt.isEmpty())
        return true;
    const auto folder = identityOfFolder(dirfd);
    return sameFile(entry.placedAt, identityAt(dirfd, name), !folder || folder->inodesPersist);
}

// The step's target moves into the staging folder, which goes as a whole (or is removed where it
// cannot move there).
int setAside(Places &places, int dirfd, const QByteArray &name)
{
    if (places.staging >= 0) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QByteArray place = "undone-" + QByteArray::number(++places.undone);
            if (::renameat(dirfd, name.constData(), places.staging, place.constData()) == 0)
                return 0;
            if (errno != EEXIST && errno != ENOTEMPTY)
                break;
        }
    }
    return removeTreeAt(dirfd, name);
}

// A free name beside the target for an original that cannot go back: "<name>.original-N".
QByteArray freeOriginalName(int dirfd, const QByteArray &name)
{
    for (int n = 1;; ++n) {
        const QByteArray candidate = name + ".original-" + QByteArray::number(n);
        struct stat info {};
        if (::fstatat(dirfd, candidate.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
}

// The original a step kept, in the staging folder: found only while it is what was kept (a regular
// file, or a real folder where the step kept one, with the digest the journal gives). A link the
// step replaced is put back only by the commit's own undo (trusted), never by a later recovery.
// *error: the errno of a look that failed for another reason than it being gone (or changed).
struct Kept {
    Fd folder;
    QByteArray name;
    struct stat info {};
};
std::optional<Kept> keptOriginal(const Places &places, const JournalEntry &entry, bool trusted, int *error)
{
    *error = 0;
    if (entry.kept.isEmpty() || places.staging < 0)
        return std::nullopt;
    Kept kept;
    kept.folder = openParentAt(places.staging, entry.kept, &kept.name);
    if (!kept.folder.valid() ||
        ::fstatat(kept.folder.get(), kept.name.constData(), &kept.info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            *error = errno;
        return std::nullopt;
    }
    const bool kind = entry.folder ? S_ISDIR(kept.info.st_mode)
                                   : S_ISREG(kept.info.st_mode) || (trusted && !S_ISDIR(kept.info.st_mode));
    if (!kind)
        return std::nullopt;
    int digestError = 0;
    const QByteArray digest = digestAt(kept.folder.get(), kept.name, &digestError);
    if (digestError != 0) {
        *error = digestError;
        return std::nullopt;
    }
    if (digest != entry.original)
        return std::nullopt;
    return kept;
}

// The kept original of a target that changed since is moved beside it, under a name the log gives.
void keepOriginalAside(Places &places, const JournalEntry &entry, int dirfd, const QByteArray &name,
                       bool trusted, Report &report)
{
    const QString target = shownPath(places, entry);
    int error = 0;
    const std::optional<Kept> kept = keptOriginal(places, entry, trusted, &error);
    if (!kept) {
        report.changed << target;
        return;
    }
    // Beside the target, in its own folder.
    const QString homePath = parentOf(target);
    const QByteArray aside = freeOriginalName(dirfd, name);
    int code =
        ::renameat(kept->folder.get(), kept->name.constData(), dirfd, aside.constData()) == 0 ? 0 : errno;
    if (code == EXDEV && S_ISREG(kept->info.st_mode))
        code = copyFileAt(kept->folder.get(), kept->name, dirfd, aside, std::nullopt);
    const QString where = QDir(homePath).filePath(QFile::decodeName(aside));
    if (code != 0) {
        report.failed << target + u" 的原文件无法移到 "_s + where + u": "_s +
                             AtomicFile::reasonForError(code);
        report.cause = FileCause{where, code, Operation::move};
        return;
    }
    report.folders.insert(homePath);
    report.changed << target + u" (原文件已保存为 "_s + where + u')';
}

// Puts the kept original of a step back at its target; the target's present content, if any, was
// what the step placed.
void restoreKept(Places &places, const JournalEntry &entry, int dirfd, const QByteArray &name, bool present,
                 bool trusted, Report &report)
{
    const QString target = shownPath(places, entry);
    int error = 0;
    const std::optional<Kept> kept = keptOriginal(places, entry, trusted, &error);
    if (!kept) {
        if (error != 0) {
            // Unreadable is no "absent": the journal stays until it can be read.
            report.failed << target + u": 无法读取保存的原文件: "_s + AtomicFile::readReasonForError(error);
            report.cause = FileCause{QDir(places.stagingPath).filePath(entry.kept), error, Operation::read};
        } else {
            report.lost << target;
        }
        return;
    }
    if (present && (S_ISDIR(kept->info.st_mode) || entry.folder)) {
        if (const int code = setAside(places, dirfd, name)) {
            report.failed << target + u": "_s + AtomicFile::reasonForError(code);
            report.cause = FileCause{target, code, Operation::move};
            return;
        }
    }
    int code =
        ::renameat(kept->folder.get(), kept->name.constData(), dirfd, name.constData()) == 0 ? 0 : errno;
    if (code == EXDEV && S_ISREG(kept->info.st_mode)) {
        // The original was copied into the staging folder from another file system: copied back
        // beside the target whole, then renamed over it.
        const QByteArray aside = '.' + name.left(64) + ".tabrimont-undo";
        ::unlinkat(dirfd, aside.constData(), 0);
        code = copyFileAt(kept->folder.get(), kept->name, dirfd, aside, std::nullopt);
        if (code == 0 && ::renameat(dirfd, aside.constData(), dirfd, name.constData()) != 0) {
            code = errno;
            ::unlinkat(dirfd, aside.constData(), 0);
        }
    }
    if (code != 0) {
        report.failed << target + u": "_s + AtomicFile::reasonForError(code);
        report.cause = FileCause{target, code, Operation::move};
        return;
    }
    report.restored << target;
}

} // namespace

Report FolderRecovery::undo(const QList<JournalEntry> &entries, Places &places, bool trusted)
{
    Report report;
    const auto note = [&](const QString &path, int code, Operation operation) {
        report.failed << path + u": "_s + AtomicFile::reasonForError(code);
        report.cause = FileCause{path, code, operation};
    };
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = entries.at(i);
        if (entry.outside && !trusted)
            continue;
        const QString target = shownPath(places, entry);
        QByteArray name;
        const Fd parent = targetParent(places, entry, &name);
        const int openError = errno;
        if (!parent.valid()) {
            // Its folder is gone: nothing the step made is there.
            if (openError != ENOENT && openError != ENOTDIR)
                note(target, openError, Operation::read);
            else if (entry.existed && entry.kind != StepKind::makeFolder)
                report.lost << target;
            continue;
        }
        int error = 0;
        const QByteArray now = digestAt(parent.get(), name, &error);
        if (error != 0) {
            note(target, error, Operation::read);
            continue;
        }
        const QString folder = parentOf(target);
        switch (entry.kind) {
        case StepKind::makeFolder:
            if (now.startsWith("folder:")) {
                if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0)
                    report.folders.insert(folder);
                else if (errno != ENOTEMPTY && errno != EEXIST)
                    note(target, errno, Operation::remove);
            }
            break;
        case StepKind::file: {
            if (!entry.aside.isEmpty())
                ::unlinkat(parent.get(), encoded(entry.aside).constData(), 0);
            if (now.isEmpty() && entry.existed && entry.folder) {
                // Killed between moving the old folder aside and putting the new one in its place.
                report.folders.insert(folder);
                restoreKept(places, entry, parent.get(), name, false, trusted, report);
                break;
            }
            if (!isPlaced(entry, now, parent.get(), name)) {
                // Not made, or changed since it was.
                if (entry.existed ? now != entry.original : !now.isEmpty())
                    keepOriginalAside(places, entry, parent.get(), name, trusted, report);
                break;
            }
            report.folders.insert(folder);
            if (!entry.existed) {
                if (const int code = setAside(places, parent.get(), name))
                    note(target, code, Operation::remove);
                else
                    report.restored << target;
                break;
            }
            restoreKept(places, entry, parent.get(), name, true, trusted, report);
            break;
        }
        case StepKind::remove:
            if (now.isEmpty()) {
                report.folders.insert(folder);
                restoreKept(places, entry, parent.get(), name, false, trusted, report);
            } else if (now != entry.original) {
                keepOriginalAside(places, entry, parent.get(), name, trusted, report);
            }
            break;
        case StepKind::move: {
            QByteArray sourceName;
            const Fd sourceParent = openParentAt(places.base, entry.source, &sourceName);
            const QString source = QDir(places.basePath).filePath(entry.source);
            int sourceError = 0;
            const QByteArray there =
                sourceParent.valid() ? digestAt(sourceParent.get(), sourceName, &sourceError) : QByteArray();
            const bool placed = isPlaced(entry, now, parent.get(), name);
            if (!placed || !there.isEmpty() || !sourceParent.valid()) {
                if (!now.isEmpty() && !placed)
                    report.changed << target;
                break;
            }
            if (::renameat(parent.get(), name.constData(), sourceParent.get(), sourceName.constData()) != 0) {
                note(source, errno, Operation::move);
                break;
            }
            report.folders.insert(folder);
            report.folders.insert(parentOf(source));
            report.restored << source;
            break;
        }
        }
    }
    return report;
}

void FolderRecovery::syncUndone(Report &report)
{
    for (const QString &folder : std::as_const(report.folders)) {
        if (diskKind(folder) != Kind::folder)
            continue;
        if (const int code = AtomicFile::syncFolder(folder)) {
            report.failed << folder + u": "_s + AtomicFile::reasonForError(code);
            report.cause = FileCause{folder, code, Operation::write};
        }
    }
}

namespace {

QString shown(const QString &folder)
{
    return QDir::toNativeSeparators(folder);
}

// A journal that is none of this program's for this folder: nothing is done, and one line says
// which folder, why, and what to do (the only line that names the journal, since the user is to
// delete it).
[[noreturn]] void refuseJournal(const QString &root, const JournalLayout &layout, const QString &reason,
                                const QString &advice = QString(), int code = EINVAL)
{
    const QString journal = QDir(layout.base).filePath(layout.journal);
    throw FolderLockError(
        u"文件夹 "_s + shown(root) + (layout.beside ? u" 旁"_s : u" 中"_s) +
            u"的写入日志不是本程序在本机为本用户写下的 ("_s + reason + u")，已停止操作，未修改任何文件；"_s +
            (advice.isEmpty() ? u"请检查该文件夹，确认无误后删除 "_s + shown(journal) + u" 再试"_s : advice),
        FileCause{journal, code, Operation::read});
}

// Whether another process (or another transaction of this one) is still using a staging folder:
// its writer holds a lock on it as long as it lives.
bool inUse(int staging)
{
    const Fd probe(::openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!probe.valid())
        return false;
    if (::flock(probe.get(), LOCK_EX | LOCK_NB) == 0)
        return false;
    return errno == EWOULDBLOCK;
}

// The staging folder a journal names, opened: a real folder of this user, the very one the journal
// was written with, whose record repeats the journal's nonce under this user's signature.
Fd openStaging(int base, const QString &root, const JournalLayout &layout, const JournalRecord &record,
               const QByteArray &key, bool *gone)
{
    *gone = false;
    const QByteArray name = encoded(record.staging);
    struct stat info {};
    if (::fstatat(base, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            refuseJournal(root, layout, u"无法读取它的暂存文件夹: "_s + AtomicFile::readReasonForError(errno),
                          u"请检查该文件夹的权限后重试"_s, errno);
        *gone = true;
        return {};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        refuseJournal(root, layout, u"它指向的暂存文件夹不是本用户的文件夹"_s);
    Fd staging = openFolderAt(base, name);
    const std::optional<FolderIdentity> identity =
        staging.valid() ? identityOfFolder(staging.get()) : std::nullopt;
    int error = staging.valid() ? 0 : errno;
    const std::optional<QByteArray> bytes =
        staging.valid() ? readSmallAt(staging.get(), encoded(JournalRecord::stagingRecordName),
                                      JournalRecord::stagingRecordLimit, &error)
                        : std::nullopt;
    if (!staging.valid() || !identity || (!bytes && error != ENOENT && error != EINVAL))
        throw FolderLockError(
            u"无法恢复文件夹 "_s + shown(root) + u" 中上次中断的写入: 无法读取它保存的原文件: "_s +
                AtomicFile::readReasonForError(error) + u"; 已保留记录, 请检查该文件夹的权限后重试"_s,
            FileCause{QDir(layout.base).filePath(record.staging), error, Operation::read});
    const std::optional<QByteArray> nonce =
        bytes ? JournalRecord::stagingNonce(*bytes, key, layout.base, record.staging, *identity)
              : std::nullopt;
    if (!nonce || *nonce != record.nonce || !sameFolder(record.stagingIs, *identity))
        refuseJournal(root, layout, u"它与它指向的暂存文件夹不对应"_s);
    if (inUse(staging.get()))
        throw FolderBusy(u"输出文件夹 "_s + shown(root) +
                             u" 正在被另一个 Tabrimont 进程写入, 已停止操作, 未写入任何文件"_s,
                         FileCause{root, EBUSY, Operation::lock});
    return staging;
}

// Undoes (or, where a write through a link was made, completes) the commit a killed writer left
// in one journal of the layout; nothing when there is none.
void recoverJournal(const QString &root, const JournalLayout &layout)
{
    const Fd base = openFolder(layout.base);
    if (!base.valid())
        return;
    const QByteArray journalName = encoded(layout.journal);
    struct stat info {};
    if (::fstatat(base.get(), journalName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        refuseJournal(root, layout, u"无法读取: "_s + AtomicFile::readReasonForError(errno),
                      u"请检查该文件夹的权限后重试"_s, errno);
    }
    if (S_ISLNK(info.st_mode))
        refuseJournal(root, layout, u"它是一个符号链接"_s);
    if (!S_ISREG(info.st_mode))
        refuseJournal(root, layout, u"它不是普通文件"_s);
    if (info.st_uid != ::geteuid())
        refuseJournal(root, layout,
                      u"它属于另一个用户 (uid "_s + QString::number(info.st_uid) +
                          u")，可能是以该用户 (如 root) 运行本程序时被中断留下的"_s,
                      u"请以该用户再次运行本程序以撤销那次写入，或检查后删除 "_s +
                          shown(QDir(layout.base).filePath(layout.journal)) + u" 再试"_s,
                      EPERM);
    if (info.st_size > JournalRecord::sizeLimit)
        refuseJournal(root, layout,
                      u"它有 "_s + QString::number(info.st_size) + u" 字节, 远大于本程序的日志"_s);
    int error = 0;
    const std::optional<QByteArray> text =
        readSmallAt(base.get(), journalName, JournalRecord::sizeLimit, &error);
    if (!text)
        refuseJournal(root, layout,
                      error == EINVAL ? u"它不是普通小文件"_s
                                      : u"无法读取: "_s + AtomicFile::readReasonForError(error),
                      error == EINVAL ? QString() : u"请检查该文件夹的权限后重试"_s, error);
    QString keyProblem;
    const std::optional<QByteArray> key = JournalKey::existing(&keyProblem);
    const std::optional<FolderIdentity> baseIs = identityOfFolder(base.get());
    JournalRefusal refusal;
    const std::optional<JournalRecord> record =
        baseIs ? JournalRecord::read(*text, layout, *baseIs, key, &refusal) : std::nullopt;
    if (!record)
        refuseJournal(root, layout,
                      keyProblem.isEmpty() ? refusal.reason : refusal.reason + u"; "_s + keyProblem,
                      refusal.advice);
    const QList<JournalEntry> &entries = record->entries;
    // Every path resolved from the folder, component by component: one that passes through a link
    // or a file is none this program wrote.
    for (const JournalEntry &entry : entries) {
        for (const QString &path : {entry.outside ? QString() : entry.target,
                                    entry.kind == StepKind::move ? entry.source : QString()}) {
            if (path.isEmpty())
                continue;
            QByteArray name;
            const Fd parent = openParentAt(base.get(), path, &name);
            if (!parent.valid() && errno != ENOENT)
                refuseJournal(root, layout, u"它的路径 "_s + path + u" 经过符号链接或文件"_s);
        }
    }
    bool gone = false;
    const Fd staging = openStaging(base.get(), root, layout, *record, *key, &gone);
    const QString stagingPath = QDir(layout.base).filePath(record->staging);

    const auto finish = [&] {
        ::unlinkat(base.get(), journalName.constData(), 0);
        (void)AtomicFile::syncFolder(layout.base);
        if (staging.valid())
            (void)removeTreeAt(base.get(), encoded(record->staging),
                               encoded(JournalRecord::stagingRecordName));
    };
    const auto digestHere = [&](const JournalEntry &entry, QByteArray *value) {
        QByteArray name;
        const Fd parent = entry.outside ? openFolder(parentOf(entry.target))
                                        : openParentAt(base.get(), entry.target, &name);
        if (entry.outside)
            name = encoded(nameOf(entry.target));
        int digestError = 0;
        *value = parent.valid() ? digestAt(parent.get(), name, &digestError) : QByteArray();
        return digestError;
    };

    if (gone) {
        // Its staging folder is gone with the originals it kept: the commit point was not reached,
        // and nothing can be put back. Nothing is changed; the log says where each target stands.
        QStringList fresh;
        QStringList old;
        QStringList other;
        for (const JournalEntry &entry : entries) {
            if (entry.kind == StepKind::makeFolder)
                continue;
            QByteArray now;
            digestHere(entry, &now);
            const QString target = entry.outside ? entry.target : QDir(layout.base).filePath(entry.target);
            if (!now.isEmpty() && now == entry.placed)
                fresh << target;
            else if (now == entry.original)
                old << target;
            else
                other << target;
        }
        finish();
        Log::warning(
            u"=> 上次写入 "_s + root +
            u" 时程序被中断, 且那次写入保存的原文件已被删除, 无法撤销; 未改动任何文件, 请检查以下文件: "_s +
            (fresh.isEmpty() ? QString() : u"已是新内容: "_s + fresh.join(u", "_s) + u"; "_s) +
            (old.isEmpty() ? QString() : u"仍是原内容: "_s + old.join(u", "_s) + u"; "_s) +
            (other.isEmpty() ? QString() : u"已被删除或更改: "_s + other.join(u", "_s)));
        return;
    }

    // A write through a link comes last and is never undone here: once it was made the commit had
    // made every other step, and is completed instead.
    QStringList throughLinks;
    bool linkWritten = false;
    for (const JournalEntry &entry : entries) {
        if (!entry.outside)
            continue;
        QByteArray now;
        digestHere(entry, &now);
        if (!now.isEmpty() && now == entry.placed)
            linkWritten = true;
        else
            throughLinks << entry.target;
    }
    if (linkWritten) {
        finish();
        Log::warning(u"=> 上次写入 "_s + root + u" 时程序在即将完成时被中断, 那次写入已完成"_s +
                     (throughLinks.isEmpty() ? QString()
                                             : u"; 以下经由链接写入的文件未能写入, 请重新操作: "_s +
                                                   throughLinks.join(u", "_s)));
        return;
    }

    Places places{base.get(), staging.get(), layout.base, stagingPath, 0};
    Report report = FolderRecovery::undo(entries, places, false);
    FolderRecovery::syncUndone(report);
    if (!report.failed.isEmpty())
        throw FolderLockError(u"无法恢复文件夹 "_s + shown(root) + u" 中上次中断的写入: "_s +
                                  report.failed.join(u", "_s) +
                                  u"; 已保留记录, 下次写入该文件夹时将再次尝试, 请检查这些文件的权限后重试"_s,
                              report.cause);
    finish();
    QString said = u"=> 上次写入 "_s + root + u" 时程序被中断, "_s;
    if (!report.restored.isEmpty())
        said += u"已撤销那次未完成的写入, 已恢复: "_s + report.restored.join(u", "_s);
    else if (!report.changed.isEmpty() || !report.lost.isEmpty())
        said += u"那次写入改动过的文件此后已被更改, 未恢复任何文件"_s;
    else
        said += u"那次写入还没有改动任何文件"_s;
    Log::warning(said);
    if (!report.changed.isEmpty())
        Log::warning(u"=> 以下文件在中断之后已被更改, 保持现状, 未恢复: "_s + report.changed.join(u", "_s));
    if (!report.lost.isEmpty())
        Log::warning(u"=> 以下文件的原文件已不存在, 无法恢复, 请检查: "_s + report.lost.join(u", "_s));
}

// A staging folder a killed writer left: named exactly as the transaction names them, a real
// folder of this user that no live writer holds, and either signed as this user's for this folder
// or holding nothing but the start of its record (its writer was killed while making it).
bool stale(int folder, const QByteArray &name, const QString &base, const std::optional<QByteArray> &key)
{
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    const Fd staging = openFolderAt(folder, name);
    const std::optional<FolderIdentity> identity =
        staging.valid() ? identityOfFolder(staging.get()) : std::nullopt;
    if (!identity || inUse(staging.get()))
        return false;
    int error = 0;
    const QList<QByteArray> names = namesIn(staging.get(), &error);
    const QByteArray recordName = encoded(JournalRecord::stagingRecordName);
    const std::optional<QByteArray> record =
        readSmallAt(staging.get(), recordName, JournalRecord::stagingRecordLimit, &error);
    if (names.isEmpty() || (names == QList<QByteArray>{recordName} && record && !record->contains('\n')))
        return error == 0 || error == ENOENT;
    return record && key &&
           JournalRecord::stagingNonce(*record, *key, base, QFile::decodeName(name), *identity).has_value();
}

// Removes the staging folders killed writers left in a folder (never through a link); one line
// says that the folder was cleaned, naming the folder, not the bookkeeping.
void sweep(const JournalLayout &layout)
{
    const Fd folder = openFolder(layout.base);
    if (!folder.valid())
        return;
    const QList<QByteArray> names = namesIn(folder.get());
    std::optional<QByteArray> key;
    bool keyRead = false;
    bool cleaned = false;
    for (const QByteArray &name : names) {
        if (!layout.stagingName(QFile::decodeName(name)))
            continue;
        if (!keyRead) {
            key = JournalKey::existing();
            keyRead = true;
        }
        if (stale(folder.get(), name, layout.base, key) &&
            removeTreeAt(folder.get(), name, encoded(JournalRecord::stagingRecordName)) == 0)
            cleaned = true;
    }
    if (cleaned)
        Log::debug(u"=> 已清理文件夹 "_s + shown(layout.lexicalBase) +
                   u" 中上次被中断的写入留下的临时文件"_s);
}

} // namespace

bool FolderRecovery::journalKept(const QString &folder)
{
    const QString root = clean(folder);
    for (const JournalLayout &layout : {JournalLayout::besideOf(root), JournalLayout::inside(root)}) {
        struct stat info {};
        if (::lstat(encoded(QDir(layout.base).filePath(layout.journal)).constData(), &info) == 0)
            return true;
    }
    return false;
}

void FolderRecovery::recover(const QString &folder)
{
    const QString root = clean(folder);
    // Beside first: it may put the root itself back in place.
    const JournalLayout beside = JournalLayout::besideOf(root);
    recoverJournal(root, beside);
    const JournalLayout inside = JournalLayout::inside(root);
    const bool isFolder = QFileInfo(inside.base).isDir();
    if (isFolder)
        recoverJournal(root, inside);
    sweep(beside);
    if (isFolder)
        sweep(inside);
}
