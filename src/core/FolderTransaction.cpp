#include "core/FolderTransaction.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Step = FolderTransaction::Step;
using StepKind = FolderTransaction::StepKind;
using Kind = FolderTransaction::Kind;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString clean(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool isWithin(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + u'/');
}

// A failure of the write side, as the user reads it: the file and the cause in words.
[[noreturn]] void fail(const QString &path, int code, const QString &what = u"无法写入文件 "_s)
{
    throw TransactionError(what + path + u": "_s + AtomicFile::reasonForError(code));
}

Kind diskKind(const QString &path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0)
        return Kind::absent;
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::file;
}

std::optional<struct stat> statOf(const QString &path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// The device of the nearest existing folder on the way to path.
dev_t deviceOf(QString path)
{
    for (;;) {
        if (const auto info = statOf(path))
            return info->st_dev;
        const QString parent = parentOf(path);
        if (parent == path)
            return 0;
        path = parent;
    }
}

// 0 or the errno of the first failing call.
int writeWhole(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode)
{
    // 0666: a new file follows the umask, as files made by any program do.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int code = AtomicFile::writeDurably(fd, bytes, mode ? std::optional<unsigned>(*mode) : std::nullopt);
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        ::unlink(encoded(path).constData());
    return code;
}

int syncPath(const QString &path, bool directory)
{
    if (directory)
        return AtomicFile::syncFolder(path);
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int code = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return code;
}

// Every file and folder of a tree, made durable.
int syncTree(const QString &path)
{
    if (diskKind(path) != Kind::folder)
        return syncPath(path, false);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        if (const int code = syncPath(info.filePath(), info.isDir()))
            return code;
    }
    return syncPath(path, true);
}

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

int renamePath(const QString &from, const QString &to)
{
    return std::rename(encoded(from).constData(), encoded(to).constData()) == 0 ? 0 : errno;
}

void removeTree(const QString &path)
{
    if (diskKind(path) == Kind::folder)
        QDir(path).removeRecursively();
    else
        ::unlink(encoded(path).constData());
}

// A copy of the file that stays whole whatever happens while it is made: written beside, renamed.
int keepCopy(const QString &from, const QString &to)
{
    QFile source(from);
    errno = 0;
    if (!source.open(QIODevice::ReadOnly))
        return errno != 0 ? errno : EIO;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return errno != 0 ? errno : EIO;
    const auto info = statOf(from);
    const QString partial = to + u".part"_s;
    if (const int code =
            writeWhole(partial, bytes, info ? std::optional<mode_t>(info->st_mode & 07777) : std::nullopt))
        return code;
    if (const int code = renamePath(partial, to)) {
        ::unlink(encoded(partial).constData());
        return code;
    }
    return 0;
}

QString stepKindName(StepKind kind)
{
    switch (kind) {
    case StepKind::makeFolder:
        return u"makeFolder"_s;
    case StepKind::file:
        return u"file"_s;
    case StepKind::remove:
        return u"remove"_s;
    case StepKind::move:
        return u"move"_s;
    }
    return {};
}

std::optional<StepKind> stepKindNamed(const QString &name)
{
    for (const StepKind kind : {StepKind::makeFolder, StepKind::file, StepKind::remove, StepKind::move}) {
        if (stepKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

QJsonObject journalOf(const QString &root, const QString &staging, const QList<Step> &steps)
{
    QJsonArray list;
    for (const Step &step : steps) {
        list.append(QJsonObject{{u"kind"_s, stepKindName(step.kind)},
                                {u"target"_s, step.target},
                                {u"source"_s, step.source},
                                {u"existed"_s, step.existed},
                                {u"folder"_s, step.folder},
                                {u"kept"_s, step.kept}});
    }
    return QJsonObject{{u"version"_s, 1}, {u"root"_s, root}, {u"staging"_s, staging}, {u"steps"_s, list}};
}

QString journalPath(const QString &root)
{
    return FolderLock::besidePath(root, u".journal"_s);
}

// The two are one file (a hard link), or two files with the same bytes and permissions.
bool holdsTheSame(const QString &a, const QString &b)
{
    const auto left = statOf(a);
    const auto right = statOf(b);
    if (!left || !right || !S_ISREG(left->st_mode) || !S_ISREG(right->st_mode))
        return false;
    if (left->st_dev == right->st_dev && left->st_ino == right->st_ino)
        return true;
    if (left->st_size != right->st_size || (left->st_mode & 07777) != (right->st_mode & 07777))
        return false;
    QFile first(a);
    QFile second(b);
    return first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) &&
           first.readAll() == second.readAll();
}

// Puts every step back, last first, from what the folder holds now: a step not yet made is left as
// it is, so this serves a failed commit and a killed one alike, and may run again after a crash.
// The paths that could not be put back, each with its cause.
QStringList undo(const QList<Step> &steps, const QString &staging)
{
    QStringList left;
    qsizetype undone = 0;
    const auto setAside = [&](const QString &path) {
        // What a step brought in goes into the staging folder, which goes as a whole.
        const QString place = QDir(staging).filePath(u"undone-"_s + QString::number(++undone));
        return renamePath(path, place) == 0 || (removeTree(path), diskKind(path) == Kind::absent);
    };
    const auto note = [&](const QString &path, int code) {
        left << path + u": "_s + AtomicFile::reasonForError(code);
    };
    for (qsizetype i = steps.size() - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        switch (step.kind) {
        case StepKind::makeFolder:
            if (diskKind(step.target) == Kind::folder && ::rmdir(encoded(step.target).constData()) != 0 &&
                errno != ENOTEMPTY && errno != EEXIST)
                note(step.target, errno);
            break;
        case StepKind::file:
            if (!step.existed) {
                if (diskKind(step.source) == Kind::absent && diskKind(step.target) != Kind::absent &&
                    !setAside(step.target))
                    note(step.target, errno);
            } else if (diskKind(step.kept) != Kind::absent) {
                // Not replaced yet: the kept original is the very file there (or a copy of it).
                if (!step.folder && holdsTheSame(step.kept, step.target))
                    break;
                if (step.folder && diskKind(step.target) != Kind::absent &&
                    diskKind(step.source) == Kind::absent && !setAside(step.target)) {
                    note(step.target, errno);
                    break;
                }
                if (const int code = renamePath(step.kept, step.target))
                    note(step.target, code);
            }
            break;
        case StepKind::remove:
            if (diskKind(step.kept) != Kind::absent && diskKind(step.target) == Kind::absent) {
                if (const int code = renamePath(step.kept, step.target))
                    note(step.target, code);
            }
            break;
        case StepKind::move:
            if (diskKind(step.target) != Kind::absent && diskKind(step.source) == Kind::absent) {
                if (const int code = renamePath(step.target, step.source))
                    note(step.source, code);
            }
            break;
        }
    }
    return left;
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

// Files written beside their targets (a target on another file system than the staging folder).
void removeBesideFiles(const QList<Step> &steps, const QString &staging)
{
    for (const Step &step : steps) {
        for (const QString &path : {step.source, step.kept}) {
            if (!path.isEmpty() && !isWithin(path, staging) && step.kind != StepKind::move &&
                QFileInfo(path).fileName().startsWith(u'.'))
                removeTree(path);
        }
    }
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

} // namespace

FolderTransaction::FolderTransaction(const QString &root, std::chrono::milliseconds wait)
    : _root(clean(root)), _lock(std::make_unique<FolderLock>(_root, wait))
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
        QDir(_staging).removeRecursively();
        _staging.clear();
    }
}

QString FolderTransaction::stagingFolder()
{
    if (!_staging.isEmpty() && diskKind(_staging) == Kind::folder)
        return _staging;
    QByteArray pattern = encoded(FolderLock::besidePath(_root, u".staging-XXXXXX"_s));
    errno = 0;
    if (!::mkdtemp(pattern.data()))
        fail(QFile::decodeName(pattern), errno, u"无法创建文件夹 "_s);
    _staging = QFile::decodeName(pattern);
    return _staging;
}

QString FolderTransaction::_newStagingName(const QString &hint)
{
    // A number makes it unique; the name's beginning tells a reader what it is.
    return QDir(stagingFolder())
        .filePath(QString::number(++_names) + u'-' + QFileInfo(hint).fileName().left(64));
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
        throw TransactionError(u"无法写入文件 "_s + path + u": 该位置是一个文件夹"_s);
    Step step{StepKind::file, path};
    if (permissions)
        step.mode = modeOf(*permissions);
    if (deviceOf(parentOf(_root)) == deviceOf(parentOf(path))) {
        const QString aside = _newStagingName(path);
        const auto existing = statOf(path);
        if (const int code = writeWhole(aside, bytes,
                                        existing && S_ISREG(existing->st_mode)
                                            ? std::optional<mode_t>(existing->st_mode & 07777)
                                            : std::optional<mode_t>(step.mode)))
            fail(path, code);
        step.source = aside;
    } else {
        // Another file system (the file a link stands for): written beside it at the commit.
        step.bytes = bytes;
    }
    _stageParents(path);
    _stage(std::move(step));
}

void FolderTransaction::adopt(const QString &target, const QString &staged)
{
    const QString path = clean(target);
    const QString source = clean(staged);
    if (_staging.isEmpty() || !isWithin(source, _staging) || diskKind(source) == Kind::absent)
        throw TransactionError(u"无法写入文件 "_s + path + u": 新文件不在暂存文件夹中: "_s + source);
    if (deviceOf(parentOf(_root)) != deviceOf(parentOf(path))) {
        std::optional<QByteArray> bytes = read(source);
        if (!bytes || diskKind(source) != Kind::file)
            throw TransactionError(u"无法写入文件 "_s + path + u": 无法读取 "_s + source);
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
    const QString journal = journalPath(_root);
    qsizetype keptCount = 0;
    const auto keptName = [&](const Step &step) {
        const QString name = u"kept-"_s + QString::number(++keptCount);
        if (deviceOf(staging) == deviceOf(parentOf(step.target)))
            return QDir(staging).filePath(name);
        return QDir(parentOf(step.target))
            .filePath(u'.' + QFileInfo(step.target).fileName().left(64) + u".tabrimont-"_s + name);
    };

    // What each step finds, as the steps before it leave the folder; steps with nothing to do go.
    QList<Step> plan;
    {
        QList<Step> planned;
        const auto kindBefore = [&](const QString &path) { return kindAfter(planned, planned.size(), path); };
        try {
            for (Step step : steps) {
                const Kind found = kindBefore(step.target);
                switch (step.kind) {
                case StepKind::makeFolder:
                    if (found == Kind::folder)
                        continue;
                    if (found == Kind::file)
                        throw TransactionError(u"无法创建文件夹 "_s + step.target +
                                               u": 该位置已有一个文件"_s);
                    break;
                case StepKind::file: {
                    const bool folderSource = !step.bytes && diskKind(step.source) == Kind::folder;
                    if (found != Kind::absent && (found == Kind::folder) != folderSource)
                        throw TransactionError(
                            u"无法写入文件 "_s + step.target +
                            (found == Kind::folder ? u": 该位置是一个文件夹"_s : u": 该位置已有一个文件"_s));
                    step.existed = found != Kind::absent;
                    step.folder = folderSource;
                    if (step.bytes)
                        step.source = QDir(parentOf(step.target))
                                          .filePath(u'.' + QFileInfo(step.target).fileName().left(64) +
                                                    u".tabrimont-new-"_s + QString::number(++keptCount));
                    if (step.existed)
                        step.kept = keptName(step);
                    break;
                }
                case StepKind::remove:
                    if (found == Kind::absent)
                        continue;
                    step.existed = true;
                    step.folder = found == Kind::folder;
                    step.kept = keptName(step);
                    break;
                case StepKind::move:
                    if (kindBefore(step.source) == Kind::absent)
                        throw TransactionError(u"无法移动 "_s + step.source + u": 它不存在"_s);
                    if (found != Kind::absent)
                        throw TransactionError(u"无法移动 "_s + step.source + u" 到 "_s + step.target +
                                               u": 目标已存在"_s);
                    break;
                }
                planned.append(step);
            }
        } catch (...) {
            _cleanUp();
            throw;
        }
        plan = planned;
    }
    if (plan.isEmpty()) {
        _cleanUp();
        return;
    }

    bool journalWritten = false;
    const auto rollBack = [&](const QString &failure) {
        const QStringList left = journalWritten ? undo(plan, staging) : QStringList();
        for (const QString &folder : changedFolders(plan)) {
            if (diskKind(folder) == Kind::folder)
                (void)syncPath(folder, true);
        }
        if (!left.isEmpty()) {
            // The journal stays: the next run that takes the folder puts back what is left.
            _staging.clear();
            throw TransactionError(failure + u"; 且无法恢复: "_s + left.join(u", "_s) +
                                   u"。下次写入该文件夹时将自动恢复"_s);
        }
        if (journalWritten) {
            ::unlink(encoded(journal).constData());
            (void)syncPath(parentOf(journal), true);
        }
        removeBesideFiles(plan, staging);
        _cleanUp();
        throw TransactionError(failure);
    };

    // 1. The new files are on the disk before anything refers to them.
    for (const Step &step : std::as_const(plan)) {
        if (step.kind != StepKind::file || step.bytes)
            continue;
        if (step.existed && !step.folder) {
            // A replaced file keeps its permissions.
            if (const auto info = statOf(step.target))
                ::chmod(encoded(step.source).constData(), info->st_mode & 07777);
        }
        if (const int code = syncTree(step.source))
            rollBack(u"无法写入文件 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
    }
    if (const int code = syncPath(staging, true))
        rollBack(u"无法写入文件夹 "_s + staging + u": "_s + AtomicFile::reasonForError(code));

    // 2. The journal, whole, before the first change to a target.
    {
        const QString partial = QDir(staging).filePath(u"journal"_s);
        const QByteArray text = QJsonDocument(journalOf(_root, staging, plan)).toJson(QJsonDocument::Compact);
        if (const int code = writeWhole(partial, text, std::nullopt))
            rollBack(u"无法写入文件 "_s + journal + u": "_s + AtomicFile::reasonForError(code));
        if (const int code = renamePath(partial, journal))
            rollBack(u"无法写入文件 "_s + journal + u": "_s + AtomicFile::reasonForError(code));
        journalWritten = true;
        if (const int code = syncPath(parentOf(journal), true))
            rollBack(u"无法写入文件 "_s + journal + u": "_s + AtomicFile::reasonForError(code));
    }

    // 3. Files for other file systems beside their targets, and the originals kept.
    QSet<QString> keptFolders;
    for (const Step &step : std::as_const(plan)) {
        if (step.kind == StepKind::file && step.bytes) {
            const auto info = step.existed ? statOf(step.target) : std::nullopt;
            if (const int code = writeWhole(step.source, *step.bytes,
                                            info ? std::optional<mode_t>(info->st_mode & 07777)
                                                 : std::optional<mode_t>(step.mode)))
                rollBack(u"无法写入文件 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
            keptFolders.insert(parentOf(step.source));
        }
        if (step.kind == StepKind::file && step.existed && !step.folder) {
            if (::link(encoded(step.target).constData(), encoded(step.kept).constData()) != 0) {
                // No hard links on this file system (FAT): a whole copy instead.
                if (const int code = keepCopy(step.target, step.kept))
                    rollBack(u"无法备份文件 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
            }
            keptFolders.insert(parentOf(step.kept));
        }
    }
    for (const QString &folder : std::as_const(keptFolders)) {
        if (const int code = syncPath(folder, true))
            rollBack(u"无法写入文件夹 "_s + folder + u": "_s + AtomicFile::reasonForError(code));
    }

    // 4. The steps, in their order.
    for (const Step &step : std::as_const(plan)) {
        switch (step.kind) {
        case StepKind::makeFolder:
            if (::mkdir(encoded(step.target).constData(), 0777) != 0)
                rollBack(u"无法创建文件夹 "_s + step.target + u": "_s + AtomicFile::reasonForError(errno));
            break;
        case StepKind::file:
            if (step.existed && step.folder) {
                if (const int code = renamePath(step.target, step.kept))
                    rollBack(u"无法替换文件夹 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
            }
            if (const int code = renamePath(step.source, step.target))
                rollBack(u"无法写入文件 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
            break;
        case StepKind::remove:
            if (const int code = renamePath(step.target, step.kept))
                rollBack(u"无法删除 "_s + step.target + u": "_s + AtomicFile::reasonForError(code));
            break;
        case StepKind::move:
            if (const int code = renamePath(step.source, step.target))
                rollBack(u"无法移动 "_s + step.source + u" 到 "_s + step.target + u": "_s +
                         AtomicFile::reasonForError(code));
            break;
        }
    }
    for (const QString &folder : changedFolders(plan)) {
        if (diskKind(folder) != Kind::folder)
            continue;
        if (const int code = syncPath(folder, true))
            rollBack(u"无法写入文件夹 "_s + folder + u": "_s + AtomicFile::reasonForError(code));
    }

    // 5. The commit point.
    if (::unlink(encoded(journal).constData()) != 0)
        rollBack(u"无法删除 "_s + journal + u": "_s + AtomicFile::reasonForError(errno));
    (void)syncPath(parentOf(journal), true);

    // 6. What was kept meanwhile goes; what a crash here leaves is removed by the next holder.
    removeBesideFiles(plan, staging);
    _cleanUp();
}

void FolderTransaction::recover(const QString &root)
{
    const QString journal = journalPath(root);
    QString inUse;
    if (diskKind(journal) != Kind::absent) {
        QFile file(journal);
        QJsonParseError error{};
        QJsonObject record;
        if (file.open(QIODevice::ReadOnly))
            record = QJsonDocument::fromJson(file.readAll(), &error).object();
        const QJsonArray list = record.value(u"steps"_s).toArray();
        const QString staging = record.value(u"staging"_s).toString();
        QList<Step> steps;
        bool readable = record.value(u"version"_s).toInt() == 1 && !staging.isEmpty();
        for (const QJsonValue &value : list) {
            const QJsonObject object = value.toObject();
            const auto kind = stepKindNamed(object.value(u"kind"_s).toString());
            if (!kind) {
                readable = false;
                break;
            }
            Step step{*kind, object.value(u"target"_s).toString()};
            step.source = object.value(u"source"_s).toString();
            step.existed = object.value(u"existed"_s).toBool();
            step.folder = object.value(u"folder"_s).toBool();
            step.kept = object.value(u"kept"_s).toString();
            steps.append(step);
        }
        if (!readable)
            throw FolderLockError(u"无法恢复上次中断的写入: 日志 "_s + journal +
                                  u" 无法读取或已损坏; 请检查该文件夹后删除此文件, 未写入任何文件"_s);
        const QStringList left = undo(steps, staging);
        if (!left.isEmpty())
            throw FolderLockError(u"无法恢复上次中断的写入 ("_s + journal + u"): "_s + left.join(u", "_s) +
                                  u"; 未写入任何文件"_s);
        for (const QString &folder : changedFolders(steps)) {
            if (diskKind(folder) == Kind::folder)
                (void)syncPath(folder, true);
        }
        ::unlink(encoded(journal).constData());
        (void)syncPath(parentOf(journal), true);
        removeBesideFiles(steps, staging);
        QDir(staging).removeRecursively();
        Log::warning(u"=> 上次写入 "_s + root +
                     u" 时程序被中断, 已撤销那次未完成的写入, 文件已恢复为写入前的状态"_s);
        inUse = staging;
    }
    // Staging folders of writers killed before their commit began: nothing refers to them.
    const QFileInfo pattern(FolderLock::besidePath(root, u".staging-"_s));
    const QDir parent(pattern.absolutePath());
    for (const QString &name : parent.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = parent.filePath(name);
        if (!name.startsWith(pattern.fileName()) || path == inUse)
            continue;
        if (QDir(path).removeRecursively())
            Log::debug(u"=> 已删除上次被中断的写入留下的暂存文件夹 "_s + path);
    }
}
