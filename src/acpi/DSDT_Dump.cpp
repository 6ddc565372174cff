#include "acpi/DSDT.h"

#include "acpi/TableHeader.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

bool isTableFileName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(u".aml"_s) || lower.endsWith(u".dat"_s);
}

// The loader looks for upper-case names with the extension ".aml": dsdt.dat gives DSDT.aml.
QString dumpedTableName(const QString &name)
{
    return name.toUpper().replace(u".DAT"_s, u".aml"_s).replace(u".AML"_s, u".aml"_s);
}

// What acpidump said about a failed run: its output and, where the reason is (a missing
// permission, for one), its error output.
QString runFailure(const QStringList &outcome)
{
    QStringList parts;
    for (const int index : {0, 1}) {
        const QString text = outcome.value(index).trimmed();
        if (!text.isEmpty())
            parts.append(text);
    }
    parts.append(u"(退出代码 "_s + outcome.value(2) + u")"_s);
    return parts.join(u'\n');
}

// Renames within the folder, replacing a file of the new name: a second dump must not leave
// the DSDT of the first beside its own.
bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    namespace fs = std::filesystem;
    const fs::path source(QFile::encodeName(from).toStdString());
    const fs::path target(QFile::encodeName(to).toStdString());
    std::error_code code;
    if (QFileInfo(to).isDir()) {
        *error = u"目标是一个目录: "_s + to;
        return false;
    }
    fs::rename(source, target, code);
    if (code) {
        *error = AtomicFile::reasonForError(code.value()) + u": "_s + from + u" -> "_s + to;
        return false;
    }
    return true;
}

} // namespace

QString DSDT::_getDumpToolPath(bool useLocal) const
{
    if (!tool)
        return {};
    return tool->acpidumpPath(useLocal);
}

std::optional<QString> DSDT::dumpTables(const QString &folder)
{
    const QString toolPath = _getDumpToolPath(useLocaliAsl);
    if (toolPath.isEmpty() || !QFileInfo(toolPath).isFile()) {
        Log::warning(u"acpidump 工具未准备就绪！已终止操作！"_s);
        return std::nullopt;
    }
    Log::debug(u"正在导出 ACPI 表..."_s);

    // An empty choice would be the desktop itself, whose every file the renaming would touch.
    if (folder.trimmed().isEmpty()) {
        Log::error(u"导出目录为空，已终止操作！"_s);
        return std::nullopt;
    }
    const QString target = Util::checkPath(folder, [](const QString &error) { Log::error(error); });
    // A dump always goes into a folder, whatever its name looks like.
    if (!target.isEmpty() && !QFileInfo(target).exists())
        QDir().mkpath(target);
    if (target.isEmpty() || !QFileInfo(target).isDir()) {
        Log::error(u"导出目录不存在或无法创建: "_s + folder);
        return std::nullopt;
    }
    const QDir targetDir(target);

    const auto runDump = [&](const QStringList &arguments) {
        return run.run(QStringList{toolPath} + arguments, target);
    };
    const auto entries = [&] {
        return targetDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
    };

    // What the folder held before, so that only what this dump wrote is checked below.
    QHash<QString, std::pair<qint64, QDateTime>> earlier;
    for (const QFileInfo &info : targetDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        earlier.insert(info.fileName(), {info.size(), info.lastModified()});

    const QStringList first = runDump({u"-b"_s});
    if (first.value(2) != u"0"_s) {
        Log::error(u"发生错误: "_s + runFailure(first));
        return std::nullopt;
    }

    const QStringList dumped = entries();
    if (std::none_of(dumped.cbegin(), dumped.cend(), isTableFileName)) {
        Log::warning(u"当前平台提取 ACPI 表为空或不支持导出 ACPI 表！"_s);
        return std::nullopt;
    }
    if (std::none_of(dumped.cbegin(), dumped.cend(),
                     [](const QString &name) { return name.toLower().contains(u"dsdt."_s); })) {
        Log::warning(u"=> 未找到 DSDT，正在按签名导出…"_s);
        const QStringList second = runDump({u"-b"_s, u"-n"_s, u"DSDT"_s});
        if (second.value(2) != u"0"_s) {
            Log::error(u"发生错误: "_s + runFailure(second));
            return std::nullopt;
        }
    }

    Log::debug(u"正在更新表名…"_s);
    QHash<QString, QString> renamedFrom; // new name -> the name the file had
    for (const QString &name : entries()) {
        const QFileInfo info(targetDir.filePath(name));
        // Only table files: the user's other files in this folder keep their names.
        if (!info.isFile() || !isTableFileName(name))
            continue;
        const QString newName = dumpedTableName(name);
        if (newName == name)
            continue;
        QString error;
        if (!renameReplacing(info.filePath(), targetDir.filePath(newName), &error))
            Log::error(u"=> 重命名失败: "_s + error);
        else
            renamedFrom.insert(newName, name);
    }

    // acpidump says nothing of a write that failed (a full disk) and exits 0: a table it wrote cut
    // short is the only sign of it.
    bool whole = true;
    for (const QFileInfo &info : targetDir.entryInfoList(QDir::Files, QDir::Name)) {
        if (!isTableFileName(info.fileName()))
            continue;
        const auto before = earlier.constFind(renamedFrom.value(info.fileName(), info.fileName()));
        if (before != earlier.cend() && before->first == info.size() && before->second == info.lastModified())
            continue;
        const QByteArray bytes = FileReader::read(info.filePath(), FileReader::maxTableBytes).bytes;
        const TableHeaderCheck header = TableHeader::check(info.fileName(), bytes);
        if (!header.damaged())
            continue;
        whole = false;
        Log::error(u"导出的 "_s + info.fileName() + u" 不完整: "_s + *header.damage + u" (磁盘剩余 "_s +
                   QString::number(QStorageInfo(target).bytesAvailable()) + u" 字节)"_s);
    }
    if (!whole) {
        Log::error(u"导出 ACPI 表失败: 导出的表不完整"_s);
        return std::nullopt;
    }

    Log::debug(u"导出 ACPI 表成功!"_s);
    return target;
}
