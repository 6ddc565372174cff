// The writing half of PatchMerge: a plan's writes, decided with the plan, and their application.

#include "patch/PatchMerge.h"

#include "core/FileReader.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"
#include "efi/EfiBoundary.h"
#include "patch/MergePlanner.h"
#include "patch/MergeSummary.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A dangling link is taken too: writing through it would land somewhere else.
bool isFree(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

MergeWrite fileWrite(const QString &target, const QByteArray &bytes,
                     std::optional<QFileDevice::Permissions> permissions = std::nullopt, bool verify = false)
{
    MergeWrite write;
    write.target = target;
    write.bytes = bytes;
    write.permissions = permissions;
    write.verify = verify;
    return write;
}

} // namespace

bool PatchMerge::_planWrites(MergePlan &plan, const QByteArray &original,
                             const TableOwnership &ownership) const
{
    QList<std::pair<QString, QString>> refused;
    QList<MergeWrite> before; // what goes before the backup and the configuration
    const QString folder = QFileInfo(plan.configPath).absolutePath();

    if (!plan.inPlace) {
        // The copy of the configuration goes into the results folder; the tables stay as the batch
        // made them (the manual steps name the ones to copy under a name of their own).
        const QString results = QFileInfo(plan.outputPath).absolutePath();
        if (!FileReader::holds(plan.outputPath, plan.configText)) {
            // The configuration picked from the results folder itself would be replaced without a copy.
            const QString existing = QFileInfo(plan.outputPath).canonicalFilePath();
            if (!existing.isEmpty() && existing == QFileInfo(plan.configPath).canonicalFilePath()) {
                if (const std::optional<int> number = _backupNumber(plan.configPath, false, refused)) {
                    plan.backupPath = _generateBackupFileName(plan.configPath, *number);
                    before << fileWrite(plan.backupPath, original, QFileInfo(plan.configFile).permissions(),
                                        true);
                }
            }
            plan.writes = before;
            plan.writes << fileWrite(plan.outputPath, plan.configText);
        } else {
            plan.writes = before;
        }
        if (!refused.isEmpty()) {
            _logRefusals(refused, results);
            return false;
        }
        plan.changesNothing = plan.writes.isEmpty();
        return true;
    }

    // In place. The older tables of ours that go (replaced by a new one of the same name, or covered
    // by the new ones) are kept beside the backup, never in the table folder itself: Clover loads
    // every table of ACPI/patched.
    QList<PlannedUserTable *> moving;
    for (PlannedUserTable &user : plan.userTables) {
        const QFileInfo file(user.file);
        if (user.superseded && file.isFile() && !file.isSymLink() && !user.bytes.isNull())
            moving << &user;
    }
    const bool keepsTables =
        !moving.isEmpty() ||
        std::any_of(plan.tables.cbegin(), plan.tables.cend(),
                    [](const PlannedTable &table) { return table.file == PlannedTable::File::replacesOurs; });
    const std::optional<int> number = _backupNumber(plan.configPath, keepsTables, refused);
    if (!number) {
        _logRefusals(refused, folder);
        return false;
    }
    const QString keptFolder = _tableBackupFolder(plan.configPath, *number);
    for (PlannedTable &table : plan.tables) {
        if (table.file != PlannedTable::File::replacesOurs)
            continue;
        const QString target = QDir(plan.tableFolder).filePath(table.name);
        table.keptAt = QDir(keptFolder).filePath(table.name);
        before << fileWrite(table.keptAt, table.replacedBytes, QFileInfo(target).permissions());
    }
    QStringList gone;
    for (PlannedUserTable *user : std::as_const(moving)) {
        user->keptAt = QDir(keptFolder).filePath(user->name);
        before << fileWrite(user->keptAt, user->bytes, QFileInfo(user->file).permissions());
        MergeWrite remove;
        remove.kind = MergeWrite::Kind::remove;
        remove.target = user->file;
        before << remove;
        gone << QDir(folder).relativeFilePath(user->file);
    }
    QMap<QString, QByteArray> placed;
    for (const PlannedTable &table : std::as_const(plan.tables)) {
        if (table.file == PlannedTable::File::notCopied)
            continue;
        const QString target = QDir(plan.tableFolder).filePath(table.name);
        if (table.file != PlannedTable::File::unchanged)
            before << fileWrite(target, table.bytes);
        if (TableOwnership::carriesOwnId(table.bytes))
            placed.insert(QDir(folder).relativeFilePath(target), table.bytes);
    }

    // The owner record, rewritten only when what it says changes.
    if (plan.tableFolderExists) {
        QStringList stillThere;
        for (const QString &path : ownership.paths()) {
            if (QFileInfo(QDir(folder).filePath(path)).isFile())
                stillThere << path;
        }
        const TableOwnership next = ownership.after(placed, gone, stillThere);
        const QString record = QDir(folder).filePath(TableOwnership::recordName);
        const bool present = QFileInfo(record).exists();
        if ((present || !next.isEmpty()) && !FileReader::holds(record, next.recordBytes()))
            before << fileWrite(record, next.recordBytes());
    }

    const bool configChanges = plan.configText != original;
    if (before.isEmpty() && !configChanges) {
        plan.changesNothing = true;
        return true;
    }
    plan.writes = before;
    // A configuration that stays as it is needs no copy (the tables it replaces are kept aside all
    // the same).
    if (!configChanges)
        return true;
    plan.backupPath = _generateBackupFileName(plan.configPath, *number);
    // The backup keeps the configuration's permissions (one may be the user's alone), and only one
    // read back whole lets the configuration be replaced.
    plan.writes << fileWrite(plan.backupPath, original, QFileInfo(plan.configFile).permissions(), true);
    // Last: should the folder be read before a killed merge is undone, the old configuration names
    // only tables it had.
    plan.writes << fileWrite(plan.configFile, plan.configText);
    return true;
}

MergeOutcome PatchMerge::_apply(const MergePlan &plan)
{
    Log::debug(QString());
    const QString root =
        plan.inPlace ? QFileInfo(plan.configPath).absolutePath() : QFileInfo(plan.outputPath).absolutePath();
    const QString saved = plan.inPlace ? plan.configFile : plan.outputPath;
    if (plan.changesNothing) {
        if (plan.inPlace)
            copyAmlFiles(plan, nullptr);
    } else {
        const QString untouched = plan.inPlace && plan.tableFolderExists
                                      ? plan.configPath + u" 和 "_s + plan.tableFolder + u" 目录中的文件"_s
                                      : saved;
        try {
            // Every file of the merge: one change of the folder, in the plan's order (the tables,
            // the backup, the configuration last).
            FolderTransaction transaction(root, plan.lockWait);
            if (plan.inPlace)
                copyAmlFiles(plan, &transaction);
            if (!backupConfig(plan, transaction))
                return MergeOutcome::stopped;
            for (const MergeWrite &write : plan.writes) {
                if (write.target != saved)
                    continue;
                Log::debug(u"正在保存配置到路径: "_s + (plan.inPlace ? plan.configPath : saved) + u"..."_s);
                transaction.write(write.target, write.bytes, write.permissions);
            }
            transaction.commit();
            _wroteFiles = true;
        } catch (const TransactionError &failure) {
            return _failSave(failure, saved, untouched, root, plan.inPlace, plan.errorsFound);
        }
        if (!plan.backupPath.isEmpty())
            Log::debug(u"已成功备份文件到: "_s + plan.backupPath);
        Log::debug(u"保存配置成功！"_s);
    }
    Log::debug(u"合并已完成!\n"_s);
    MergeSummary::log(MergeSummary::lines(plan, false));
    MergeSummary::log(MergeSummary::manualSteps(plan));
    return MergeOutcome::merged;
}

void PatchMerge::copyAmlFiles(const MergePlan &plan, FolderTransaction *transaction) const
{
    Log::debug(u"准备复制 SSDT 文件..."_s);
    if (!plan.tableFolderExists) {
        Log::debug(u"未找到目录: "_s + plan.tableFolder);
        Log::debug(u"请手动将 "_s + plan.resultsFolder + u" 目录下所有 .aml 文件,拷贝到 "_s +
                   plan.tableFolder + u" 目录下！"_s);
    } else {
        // A table the folder holds already with these bytes is not copied again.
        for (const PlannedTable &table : plan.tables) {
            if (table.file != PlannedTable::File::unchanged)
                Log::debug(u"正在拷贝 \" "_s + table.name + u" \" 到 "_s + plan.tableFolder + u" 目录..."_s);
        }
    }
    if (!transaction)
        return;
    for (const MergeWrite &write : plan.writes) {
        if (write.target == plan.backupPath || write.target == plan.configFile)
            continue;
        if (write.kind == MergeWrite::Kind::remove)
            transaction->remove(write.target);
        else
            transaction->write(write.target, write.bytes, write.permissions);
    }
}

bool PatchMerge::backupConfig(const MergePlan &plan, FolderTransaction &transaction) const
{
    for (const MergeWrite &write : plan.writes) {
        if (plan.backupPath.isEmpty() || write.target != plan.backupPath)
            continue;
        Log::debug(u"正在备份当前config配置文件..."_s);
        transaction.write(write.target, write.bytes, write.permissions);
        if (write.verify && transaction.read(write.target) != write.bytes) {
            Log::error(u"备份文件 "_s + write.target + u" 校验失败: 读回的内容与 "_s + plan.configFile +
                       u" 不一致！已终止操作，未写入任何文件！\n"_s);
            return false;
        }
    }
    return true;
}

std::optional<QString> PatchMerge::_changedSince(const MergePlan &plan) const
{
    for (const MergeObservation &seen : plan.observed) {
        if (MergePlanner::observe(seen.path) == seen)
            continue;
        Log::error(
            u"=> "_s + QDir::toNativeSeparators(seen.path) +
            u" 在生成合并计划之后已被改动，合并计划已失效！已终止操作，未写入任何文件，请重新合并！\n"_s);
        return seen.path;
    }
    return std::nullopt;
}

std::optional<int> PatchMerge::_backupNumber(const QString &path, bool keepsTables,
                                             QList<std::pair<QString, QString>> &refused)
{
    const EfiBoundary boundary(QFileInfo(path).absolutePath());
    for (int n = 1;; ++n) {
        const QString backup = _generateBackupFileName(path, n);
        const QString tables = _tableBackupFolder(path, n);
        bool outside = false;
        for (const QString &name : {backup, tables}) {
            if (const std::optional<EfiBoundary::Link> link = boundary.linkOutside(name)) {
                refused.append(
                    {u"备份名 "_s + QFileInfo(name).fileName() + u'\x1f' + link->path, link->leadsTo});
                outside = true;
            }
        }
        if (outside)
            return std::nullopt;
        if (isFree(backup) && (!keepsTables || isFree(tables)))
            return n;
    }
}

QString PatchMerge::_generateBackupFileName(const QString &path, int number)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // ".config" is a name without extension; "README" has none either.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return QDir(info.absolutePath()).filePath(stem + u"-backup-"_s + QString::number(number) + extension);
}

QString PatchMerge::_tableBackupFolder(const QString &path, int number)
{
    return QDir(QFileInfo(path).absolutePath()).filePath(u"ACPI-backup-"_s + QString::number(number));
}

QString PatchMerge::_resolveOutputPath() const
{
    if (_request.overwriteEFI)
        return *_request.configPath;
    return QDir(_resultsFolder.value_or(QString())).filePath(_configFileName());
}
