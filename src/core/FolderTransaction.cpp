#include "core/FolderTransaction.h"

#include "core/AtomicFile.h"
#include "core/FolderFiles.h"
#include "core/FolderRecovery.h"
#include "core/JournalKey.h"
#include "core/JournalRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace FolderFiles;

namespace {

using Step = FolderTransaction::Step;
using StepKind = FolderTransaction::StepKind;
using Operation = FileCause::Operation;

// A failure of the write side, as the user reads it: the file and the cause in words, and as data.
[[noreturn]] void fail(const QString &path, int code, const QString &what = u"无法写入文件 "_s,
                       Operation operation = Operation::write)
{
    throw TransactionError(what + path + u": "_s + AtomicFile::reasonForError(code),
                           FileCause{path, code, operation});
}

// One failure of a commit, carried to its rollback.
struct Failure {
    QString message;
    FileCause cause;
};

Failure failure(const QString &what, const QString &path, int code, Operation operation = Operation::write)
{
    return {what + path + u": "_s + AtomicFile::reasonForError(code), FileCause{path, code, operation}};
}

const QString folderVerb = u"无法写入文件夹 "_s;

// Qt's permission flags as the bits of a file's mode.
unsigned modeOf(QFileDevice::Permissions permissions)
{
    unsigned mode = 0;
    const std::pair<QFileDevice::Permission, unsigned> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 0040}, {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004}, {QFileDevice::WriteOther, 0002}, {QFileDevice::ExeOther, 0001}};
    for (const auto &[permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

// The folders a list of steps changed: each target's and source's parent, and new folders.
QSet<QString> changedFolders(const QList<Step> &steps)
{
    QSet<QString> folders;
    for (const Step &step : steps) {
        folders.insert(parentOf(step.target));
        if (step.kind == StepKind::move)
            folders.insert(parentOf(step.source));
        if (step.kind == StepKind::makeFolder)
            folders.insert(step.target);
    }
    return folders;
}

// What stands at path (clean) once the first `end` steps are made, else what the disk holds.
Kind kindAfter(const QList<Step> &steps, qsizetype end, const QString &path)
{
    for (qsizetype i = end - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        if (step.target == path) {
            switch (step.kind) {
            case StepKind::makeFolder:
                return Kind::folder;
            case StepKind::file:
                return !step.bytes && diskKind(step.source) == Kind::folder ? Kind::folder : Kind::file;
            case StepKind::remove:
                return Kind::absent;
            case StepKind::move:
                return kindAfter(steps, i, step.source);
            }
        }
        if (step.kind == StepKind::move && isWithin(path, step.source))
            return Kind::absent;
        if (step.kind == StepKind::move && isWithin(path, step.target))
            return kindAfter(steps, i, step.source + path.mid(step.target.size()));
        if (step.kind == StepKind::remove && isWithin(path, step.target))
            return Kind::absent;
        if (step.kind == StepKind::file && isWithin(path, step.target) && !step.bytes)
            return diskKind(step.source + path.mid(step.target.size()));
    }
    return diskKind(path);
}

// The path of a target relative to the base, when it lies there as the layout allows and no link
// stands on its way; empty otherwise (a target written through a link).
QString relativeTarget(const JournalLayout &layout, const QString &path)
{
    QString relative;
    if (path.startsWith(layout.lexicalBase + u'/'))
        relative = path.mid(layout.lexicalBase.size() + 1);
    else if (path.startsWith(layout.base + u'/'))
        relative = path.mid(layout.base.size() + 1);
    else
        return {};
    if (!layout.allowed(relative))
        return {};
    QString way = layout.base;
    const QStringList parts = relative.split(u'/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        way += u'/' + parts.at(i);
        const auto info = statOf(way);
        if (!info)
            break; // made by a step
        if (!S_ISDIR(info->st_mode))
            return {};
    }
    return relative;
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    return QString::fromLatin1(raw.toHex());
}

} // namespace

FolderTransaction::FolderTransaction(const QString &root, std::chrono::milliseconds wait, Reach reach)
    : _root(clean(root)), _reach(reach),
      _lock(std::make_unique<FolderLock>(_root, wait,
                                         reach == Reach::wholeFolder ? FolderLock::Scope::withParent
                                                                     : FolderLock::Scope::folder))
{
}

FolderTransaction::~FolderTransaction()
{
    discard();
}

void FolderTransaction::discard()
{
    _steps.clear();
    _cleanUp();
}

void FolderTransaction::_cleanUp()
{
    if (!_staging.isEmpty()) {
        (void)removeTree(_staging, encoded(JournalRecord::stagingRecordName));
        _staging.clear();
    }
    if (_stagingLock >= 0) {
        ::close(_stagingLock);
        _stagingLock = -1;
    }
}

QString FolderTransaction::stagingFolder()
{
    if (!_staging.isEmpty() && diskKind(_staging) == Kind::folder)
        return _staging;
    _cleanUp();
    // Inside the root, so that nothing needs its parent; beside it where the root itself is replaced
    // or is not there yet.
    _stagingBeside = _reach == Reach::wholeFolder || !QFileInfo(_root).isDir();
    const JournalLayout layout =
        _stagingBeside ? JournalLayout::besideOf(_root) : JournalLayout::inside(_root);
    // The user's key signs the staging folder's record and the journal: without it nothing is
    // written.
    try {
        _key = JournalKey::obtain();
    } catch (const AcpiError &error) {
        throw TransactionError(error.message(), error.cause());
    }
    // The staging folder and its record are the transaction's own: a failure there is said of the
    // folder the caller writes into.
    if (diskKind(layout.base) == Kind::absent && !QDir().mkpath(layout.base))
        fail(_root, errno != 0 ? errno : EACCES, folderVerb, Operation::writeInto);
    QByteArray pattern = encoded(QDir(layout.base).filePath(layout.stagingPrefix + u"XXXXXX"_s));
    errno = 0;
    if (!::mkdtemp(pattern.data()))
        fail(_root, errno != 0 ? errno : EIO, folderVerb, Operation::writeInto);
    const QString staging = QFile::decodeName(pattern);
    // Held as long as the transaction lives: a sweeper (of this process or another) never takes a
    // staging folder that is in use for a killed writer's.
    Fd lock = openFolder(staging);
    const std::optional<FolderIdentity> identity = lock.valid() ? identityOfFolder(lock.get()) : std::nullopt;
    if (!identity) {
        const int code = errno != 0 ? errno : EIO;
        (void)removeTree(staging);
        fail(_root, code, folderVerb, Operation::writeInto);
    }
    (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
    // The record that ties a journal to this staging folder, signed for it: a journal whose nonce it
    // does not repeat is none of this run's, and a staging folder whose record is not signed so is
    // none of this user's to remove.
    _nonce = randomHex(16).toLatin1();
    const QByteArray record =
        JournalRecord::stagingRecord(_key, layout.base, nameOf(staging), *identity, _nonce);
    if (const int code =
            writeWhole(QDir(staging).filePath(JournalRecord::stagingRecordName), record, std::nullopt)) {
        (void)removeTree(staging);
        fail(_root, code, folderVerb, Operation::writeInto);
    }
    _staging = staging;
    _stagingIs = *identity;
    _stagingLock = lock.release();
    return _staging;
}

QString FolderTransaction::_newStagingName(const QString &hint)
{
    // A number makes it unique; the name's beginning tells a reader what it is.
    return QDir(stagingFolder()).filePath(QString::number(++_names) + u'-' + nameOf(hint).left(64));
}

void FolderTransaction::_stage(Step step)
{
    step.generation = ++_generation;
    _steps.append(std::move(step));
}

void FolderTransaction::_stageParents(const QString &target)
{
    QStringList missing;
    for (QString folder = parentOf(target); kind(folder) == Kind::absent; folder = parentOf(folder)) {
        if (parentOf(folder) == folder)
            break;
        missing.prepend(folder);
    }
    for (const QString &folder : std::as_const(missing))
        _stage(Step{StepKind::makeFolder, folder});
}

void FolderTransaction::write(const QString &target, const QByteArray &bytes,
                              std::optional<QFileDevice::Permissions> permissions)
{
    const QString path = clean(target);
    if (kind(path) == Kind::folder)
        throw TransactionError(u"无法写入文件 "_s + path + u": 该位置是一个文件夹"_s,
                               FileCause{path, EISDIR, Operation::write});
    Step step{StepKind::file, path};
    if (permissions)
        step.mode = modeOf(*permissions);
    QString staging;
    try {
        staging = stagingFolder();
    } catch (const TransactionError &error) {
        // Said of the file the caller writes: the staging folder is the transaction's own.
        fail(path, error.cause() ? error.cause()->error : EIO);
    }
    if (deviceOf(staging) == deviceOf(parentOf(path))) {
        const QString aside = _newStagingName(path);
        const auto existing = statOf(path);
        if (const int code = writeWhole(aside, bytes,
                                        existing && S_ISREG(existing->st_mode)
                                            ? std::optional<mode_t>(existing->st_mode & 07777)
                                            : std::optional<mode_t>(step.mode)))
            fail(path, code);
        step.source = aside;
        step.durable = true;
    } else {
        // Another file system (a mount inside the root, the file a link stands for): written beside
        // the target at the commit.
        step.bytes = bytes;
    }
    _stageParents(path);
    _stage(std::move(step));
}

void FolderTransaction::adopt(const QString &target, const QString &staged)
{
    const QString path = clean(target);
    const QString source = clean(staged);
    if (_staging.isEmpty() || !isWithin(source, _staging) || source == _staging ||
        diskKind(source) == Kind::absent)
        throw TransactionError(u"无法写入文件 "_s + path + u": 新文件不在暂存文件夹中: "_s + source,
                               FileCause{source, ENOENT, Operation::write});
    if (deviceOf(_staging) != deviceOf(parentOf(path))) {
        std::optional<QByteArray> bytes = read(source);
        if (!bytes || diskKind(source) != Kind::file)
            throw TransactionError(u"无法写入文件 "_s + path + u": 无法读取 "_s + source,
                                   FileCause{source, EIO, Operation::read});
        Step step{StepKind::file, path};
        step.bytes = std::move(bytes);
        _stageParents(path);
        _stage(std::move(step));
        return;
    }
    _stageParents(path);
    Step step{StepKind::file, path};
    step.source = source;
    _stage(std::move(step));
}

void FolderTransaction::remove(const QString &target)
{
    _stage(Step{StepKind::remove, clean(target)});
}

void FolderTransaction::makeFolder(const QString &target)
{
    const QString path = clean(target);
    if (kind(path) == Kind::folder)
        return;
    _stageParents(path);
    _stage(Step{StepKind::makeFolder, path});
}

void FolderTransaction::move(const QString &from, const QString &to)
{
    Step step{StepKind::move, clean(to)};
    step.source = clean(from);
    _stageParents(step.target);
    _stage(std::move(step));
}

Kind FolderTransaction::kind(const QString &path) const
{
    return kindAfter(_steps, _steps.size(), clean(path));
}

std::optional<QByteArray> FolderTransaction::read(const QString &path) const
{
    const QString wanted = clean(path);
    QString where = wanted;
    for (qsizetype i = _steps.size() - 1; i >= 0; --i) {
        const Step &step = _steps.at(i);
        if (step.target == wanted && step.kind == StepKind::file) {
            if (step.bytes)
                return step.bytes;
            where = step.source;
            break;
        }
        if (step.kind == StepKind::file && !step.bytes && isWithin(wanted, step.target)) {
            where = step.source + wanted.mid(step.target.size());
            break;
        }
        if (step.target == wanted || (step.kind != StepKind::makeFolder && isWithin(wanted, step.target)))
            break;
    }
    if (kind(wanted) != Kind::file)
        return std::nullopt;
    QFile file(where);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

FolderTransaction::Savepoint FolderTransaction::savepoint() const
{
    return {_steps.size(), _generation};
}

void FolderTransaction::rollbackTo(const Savepoint &point)
{
    // The files written aside for the dropped steps stay in the staging folder until it goes.
    if (point.steps < _steps.size())
        _steps.resize(point.steps);
}

void FolderTransaction::commit()
{
    // The last change staged for a target wins; folders and moves stay as staged.
    QList<Step> steps;
    for (qsizetype i = 0; i < _steps.size(); ++i) {
        const Step &step = _steps.at(i);
        if (step.kind == StepKind::file || step.kind == StepKind::remove) {
            bool superseded = false;
            for (qsizetype j = i + 1; j < _steps.size(); ++j) {
                const Step &later = _steps.at(j);
                if ((later.kind == StepKind::file || later.kind == StepKind::remove) &&
                    later.target == step.target) {
                    superseded = true;
                    break;
                }
            }
            if (superseded)
                continue;
        }
        steps.append(step);
    }
    _steps.clear();
    if (steps.isEmpty()) {
        _cleanUp();
        return;
    }

    const QString staging = stagingFolder();
    const JournalLayout layout =
        _stagingBeside ? JournalLayout::besideOf(_root) : JournalLayout::inside(_root);
    const QString journal = QDir(layout.base).filePath(layout.journal);
    const dev_t stagingDevice = deviceOf(staging);
    qsizetype keptCount = 0;
    // Which file a step places (its inode and time), known before the commit where it is staged.
    const auto identity = [](const QString &path) {
        const auto info = statOf(path);
        return info ? identityOf(*info) : QByteArray();
    };

    // What each step finds, as the steps before it leave the folder; steps with nothing to do go.
    QList<Step> plan;
    QList<JournalEntry> entries;
    try {
        const auto kindBefore = [&](const QString &path) { return kindAfter(plan, plan.size(), path); };
        const auto digest = [](const QString &path) {
            int error = 0;
            QByteArray value = digestOf(path, &error);
            if (error != 0)
                throw TransactionError(AtomicFile::readVerb + path + u": "_s +
                                           AtomicFile::readReasonForError(error),
                                       FileCause{path, error, Operation::read});
            return value;
        };
        QList<Step> outsideSteps;
        QList<JournalEntry> outsideEntries;
        for (Step step : steps) {
            const Kind found = kindBefore(step.target);
            JournalEntry entry;
            entry.kind = step.kind;
            entry.target = relativeTarget(layout, step.target);
            if (entry.target.isEmpty()) {
                // Only a file may be written outside: through a link that stands inside the root.
                if (step.kind != StepKind::file)
                    throw TransactionError(u"无法写入 "_s + step.target + u": 它不在文件夹 "_s + _root +
                                               u" 之内"_s,
                                           FileCause{step.target, EXDEV, Operation::write});
                entry.outside = true;
                entry.target = step.target;
                step.outside = true;
            }
            switch (step.kind) {
            case StepKind::makeFolder:
                if (found == Kind::folder)
                    continue;
                if (found == Kind::file)
                    throw TransactionError(u"无法创建文件夹 "_s + step.target + u": 该位置已有一个文件"_s,
                                           FileCause{step.target, EEXIST, Operation::makeFolder});
                break;
            case StepKind::file: {
                const bool folderSource = !step.bytes && diskKind(step.source) == Kind::folder;
                if (found != Kind::absent && (found == Kind::folder) != folderSource)
                    throw TransactionError(
                        u"无法写入文件 "_s + step.target +
                            (found == Kind::folder ? u": 该位置是一个文件夹"_s : u": 该位置已有一个文件"_s),
                        FileCause{step.target, found == Kind::folder ? EISDIR : EEXIST, Operation::write});
                step.existed = found != Kind::absent;
                step.folder = folderSource;
                if (step.bytes) {
                    // Written beside its target at the commit, under a name of this run.
                    entry.aside = u'.' + nameOf(step.target).left(64) + u".tabrimont-new-"_s +
                                  QString::fromLatin1(_nonce.left(8)) + u'-' + QString::number(++keptCount);
                    step.source = QDir(parentOf(step.target)).filePath(entry.aside);
                    entry.placed = "file:" + QByteArray::number(step.bytes->size()) + ':' +
                                   QCryptographicHash::hash(*step.bytes, QCryptographicHash::Sha256).toHex();
                } else {
                    entry.source = step.source.mid(staging.size() + 1);
                    entry.placed = digest(step.source);
                    entry.placedAt = identity(step.source);
                }
                if (step.existed) {
                    step.kept = QDir(staging).filePath(u"kept-"_s + QString::number(++keptCount));
                    entry.kept = nameOf(step.kept);
                    entry.original = digest(step.target);
                }
                break;
            }
            case StepKind::remove:
                if (found == Kind::absent)
                    continue;
                step.existed = true;
                step.folder = found == Kind::folder;
                step.kept = QDir(staging).filePath(u"kept-"_s + QString::number(++keptCount));
                entry.kept = nameOf(step.kept);
                entry.original = digest(step.target);
                break;
            case StepKind::move:
                if (kindBefore(step.source) == Kind::absent)
                    throw TransactionError(u"无法移动 "_s + step.source + u": 它不存在"_s,
                                           FileCause{step.source, ENOENT, Operation::move});
                if (found != Kind::absent)
                    throw TransactionError(u"无法移动 "_s + step.source + u" 到 "_s + step.target +
                                               u": 目标已存在"_s,
                                           FileCause{step.target, EEXIST, Operation::move});
                entry.source = relativeTarget(layout, step.source);
                if (entry.source.isEmpty())
                    throw TransactionError(u"无法移动 "_s + step.source + u": 它不在文件夹 "_s + _root +
                                               u" 之内"_s,
                                           FileCause{step.source, EXDEV, Operation::move});
                entry.placed = digest(step.source);
                entry.placedAt = identity(step.source);
                break;
            }
            entry.existed = step.existed;
            entry.folder = step.folder;
            // Writes through a link come last: a later recovery never undoes them, so once one was
            // made every other step was made before it.
            if (step.outside) {
                outsideSteps.append(step);
                outsideEntries.append(entry);
            } else {
                plan.append(step);
                entries.append(entry);
            }
        }
        plan += outsideSteps;
        entries += outsideEntries;
    } catch (...) {
        _cleanUp();
        throw;
    }
    if (plan.isEmpty()) {
        _cleanUp();
        return;
    }

    // The transaction's own files (the kept originals, the staging folder, the journal) are no file
    // of the caller's: their failure is one of writing into the folder, whatever the words name.
    const auto bookkeeping = [this](const QString &what, const QString &named, int code) {
        return Failure{what + named + u": "_s + AtomicFile::reasonForError(code),
                       FileCause{_root, code, Operation::writeInto}};
    };
    bool journalWritten = false;
    const auto rollBack = [&](const Failure &cause) {
        FolderRecovery::Report report;
        if (journalWritten) {
            const Fd base = openFolder(layout.base);
            const Fd stagingFd = openFolder(staging);
            FolderRecovery::Places places{base.get(), stagingFd.get(), layout.base, staging, 0};
            report = FolderRecovery::undo(entries, places, true);
            for (const QString &folder : changedFolders(plan))
                report.folders.insert(folder);
            FolderRecovery::syncUndone(report);
        }
        if (!report.failed.isEmpty()) {
            // The journal stays: the next run that takes the folder puts back what is left.
            _staging.clear();
            _cleanUp();
            throw TransactionError(cause.message + u"; 且无法恢复: "_s + report.failed.join(u", "_s) +
                                       u"。下次写入该文件夹时将自动恢复"_s,
                                   cause.cause, false);
        }
        if (journalWritten) {
            ::unlink(encoded(journal).constData());
            (void)AtomicFile::syncFolder(layout.base);
        }
        for (const Step &step : std::as_const(plan)) {
            if (step.kind == StepKind::file && step.bytes)
                ::unlink(encoded(step.source).constData());
        }
        _cleanUp();
        throw TransactionError(cause.message, cause.cause);
    };

    // 1. The new files adopted from the staging folder are on the disk before anything refers to
    // them (written ones were synced when they were staged).
    for (const Step &step : std::as_const(plan)) {
        if (step.kind != StepKind::file || step.bytes)
            continue;
        if (step.existed && !step.folder) {
            // A replaced file keeps its permissions (where the file system has any).
            if (const auto info = statOf(step.target)) {
                const auto stagedInfo = statOf(step.source);
                if (stagedInfo && (stagedInfo->st_mode & 07777) != (info->st_mode & 07777) &&
                    ::chmod(encoded(step.source).constData(), info->st_mode & 07777) != 0 && !modeless(errno))
                    rollBack(failure(u"无法写入文件 "_s, step.target, errno));
            }
        }
        if (step.durable)
            continue;
        if (const int code = syncTree(step.source))
            rollBack(failure(u"无法写入文件 "_s, step.target, code));
    }

    // 2. The originals kept in the staging folder, then its one sync: names of the new files, the
    // kept originals and the nonce record are durable together. A file is kept as a copy: until its
    // step replaces it, it may still be changed in place (by the user after a kill, say), and a hard
    // link would change with it. What is no regular file (a link) cannot change in place, and is
    // linked where the file system has hard links.
    for (const Step &step : std::as_const(plan)) {
        if (!step.existed || step.kind != StepKind::file || step.folder)
            continue;
        const auto info = statOf(step.target);
        if (info && !S_ISREG(info->st_mode) && deviceOf(step.target) == stagingDevice &&
            ::link(encoded(step.target).constData(), encoded(step.kept).constData()) == 0)
            continue;
        const Fd from = openFolder(parentOf(step.target));
        const Fd to = openFolder(staging);
        const int code = from.valid() && to.valid()
                             ? copyFileAt(from.get(), encoded(nameOf(step.target)), to.get(),
                                          encoded(nameOf(step.kept)), std::nullopt)
                             : errno;
        if (code != 0)
            rollBack(bookkeeping(u"无法备份文件 "_s, step.target, code));
    }
    if (const int code = AtomicFile::syncFolder(staging))
        rollBack(bookkeeping(folderVerb, _root, code));

    // 3. The journal, whole, before the first change to a target.
    {
        const QString partial = QDir(staging).filePath(u"journal"_s);
        JournalRecord record;
        record.root = _root;
        record.base = layout.base;
        const Fd base = openFolder(layout.base);
        const std::optional<FolderIdentity> baseIs =
            base.valid() ? identityOfFolder(base.get()) : std::nullopt;
        if (!baseIs)
            rollBack(bookkeeping(folderVerb, _root, errno != 0 ? errno : EIO));
        record.baseIs = *baseIs;
        record.name = layout.rootName;
        record.beside = layout.beside;
        record.staging = nameOf(staging);
        record.stagingIs = _stagingIs;
        record.nonce = _nonce;
        record.user = ::geteuid();
        record.entries = entries;
        const QByteArray text = record.signedText(_key);
        if (const int code = writeWhole(partial, text, std::nullopt))
            rollBack(bookkeeping(folderVerb, _root, code));
        if (const int code = renamePath(partial, journal))
            rollBack(bookkeeping(folderVerb, _root, code));
        journalWritten = true;
        if (const int code = AtomicFile::syncFolder(layout.base))
            rollBack(bookkeeping(folderVerb, _root, code));
    }

    // 4. Files for other file systems beside their targets.
    for (const Step &step : std::as_const(plan)) {
        if (step.kind == StepKind::file && step.bytes) {
            const auto info = step.existed ? statOf(step.target) : std::nullopt;
            if (const int code = writeWhole(step.source, *step.bytes,
                                            info ? std::optional<mode_t>(info->st_mode & 07777)
                                                 : std::optional<mode_t>(step.mode)))
                rollBack(failure(u"无法写入文件 "_s, step.target, code));
        }
    }

    // 5. The steps, in their order; an original replaced by a file is already kept, one replaced
    // by a folder or removed moves into the staging folder.
    for (const Step &step : std::as_const(plan)) {
        switch (step.kind) {
        case StepKind::makeFolder:
            if (::mkdir(encoded(step.target).constData(), 0777) != 0)
                rollBack(failure(u"无法创建文件夹 "_s, step.target, errno, Operation::makeFolder));
            break;
        case StepKind::file:
            if (step.existed && step.folder) {
                if (const int code = renamePath(step.target, step.kept))
                    rollBack(failure(u"无法替换文件夹 "_s, step.target, code, Operation::move));
            }
            if (const int code = renamePath(step.source, step.target))
                rollBack(failure(u"无法写入文件 "_s, step.target, code));
            break;
        case StepKind::remove:
            if (const int code = renamePath(step.target, step.kept))
                rollBack(failure(u"无法删除 "_s, step.target, code, Operation::remove));
            break;
        case StepKind::move:
            if (const int code = renamePath(step.source, step.target))
                rollBack({u"无法移动 "_s + step.source + u" 到 "_s + step.target + u": "_s +
                              AtomicFile::reasonForError(code),
                          FileCause{step.source, code, Operation::move}});
            break;
        }
    }

    // 6. Every folder the steps changed, once.
    for (const QString &folder : changedFolders(plan)) {
        if (diskKind(folder) != Kind::folder)
            continue;
        if (const int code = AtomicFile::syncFolder(folder))
            rollBack(failure(folderVerb, folder, code, Operation::writeInto));
    }

    // 7. The commit point.
    if (::unlink(encoded(journal).constData()) != 0)
        rollBack(bookkeeping(folderVerb, _root, errno));
    (void)AtomicFile::syncFolder(layout.base);

    // 8. What was kept meanwhile goes; what a crash here leaves is removed by the next holder.
    _cleanUp();
}

void FolderTransaction::recover(const QString &root)
{
    FolderRecovery::recover(root);
}

bool FolderTransaction::journalKept(const QString &root)
{
    return FolderRecovery::journalKept(root);
}
