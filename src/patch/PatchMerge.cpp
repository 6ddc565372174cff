#include "patch/PatchMerge.h"

#include "acpi/AcpiError.h"
#include "acpi/DSDT.h"
#include "acpi/NaturalOrder.h"
#include "acpi/PatchEntries.h"
#include "core/FileReader.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"
#include "core/Util.h"
#include "patch/ConfiguredFirmware.h"
#include "patch/MergeConflicts.h"
#include "patch/MergeTableReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString openCoreSnippet = u"patches_OC.plist"_s;
const QString cloverSnippet = u"patches_Clover.plist"_s;

// A section of one kind of configuration: where it is, what it is, what its entries are.
struct SectionKind {
    QStringList path;
    PlistValue::Type type;
    PlistValue::Type element = PlistValue::Type::null; // null: entries not checked
};

QList<SectionKind> sectionKinds(PlistType type)
{
    using T = PlistValue::Type;
    if (type == PlistType::openCore) {
        return {{{u"ACPI"_s}, T::dict},
                {{u"ACPI"_s, u"Add"_s}, T::array, T::dict},
                {{u"ACPI"_s, u"Patch"_s}, T::array, T::dict},
                {{u"ACPI"_s, u"Delete"_s}, T::array, T::dict},
                {{u"ACPI"_s, u"Quirks"_s}, T::dict}};
    }
    return {{{u"ACPI"_s}, T::dict},
            {{u"ACPI"_s, u"SortedOrder"_s}, T::array, T::string},
            {{u"ACPI"_s, u"DSDT"_s}, T::dict},
            {{u"ACPI"_s, u"DSDT"_s, u"Patches"_s}, T::array, T::dict},
            {{u"ACPI"_s, u"DropTables"_s}, T::array, T::dict}};
}

// Refuses a document whose sections (and, where asked, their entries) are not of their kind.
void checkKinds(const PlistDict &root, PlistType type, const QString &fileName, bool checkEntries)
{
    for (const SectionKind &section : sectionKinds(type)) {
        const PlistValue *value = PatchEntries::findAtPath(root, section.path);
        if (!value)
            continue;
        const QString where = fileName + u" 中的 "_s + section.path.join(u'.');
        if (value->type() != section.type) {
            throw AcpiError(where + u" 应为 "_s + PlistValue::typeName(section.type) + u"，而是 "_s +
                            value->typeName() + u"，未做任何修改"_s);
        }
        if (!checkEntries || section.element == PlistValue::Type::null)
            continue;
        const PlistArray &entries = value->toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).type() != section.element) {
                throw AcpiError(where + u" 的第 "_s + QString::number(i + 1) + u" 项应为 "_s +
                                PlistValue::typeName(section.element) + u"，而是 "_s +
                                entries.at(i).typeName() + u"，未做任何修改"_s);
            }
        }
    }
}

// The four sections of a document, created where missing: tables, patches, drops, quirks.
void createSections(PlistDict &root, PlistType type)
{
    using PatchEntries::ensurePath;
    if (type == PlistType::openCore) {
        ensurePath(root, {u"ACPI"_s, u"Add"_s});
        ensurePath(root, {u"ACPI"_s, u"Patch"_s});
        ensurePath(root, {u"ACPI"_s, u"Delete"_s});
        ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, PlistValue::Type::dict);
    } else {
        ensurePath(root, {u"ACPI"_s, u"SortedOrder"_s});
        ensurePath(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s});
        ensurePath(root, {u"ACPI"_s, u"DropTables"_s});
        ensurePath(root, {u"ACPI"_s}, PlistValue::Type::dict);
    }
}

// The sections of a document once they all exist (createSections made them).
struct Sections {
    PlistArray *tables;
    PlistArray *patches;
    PlistArray *drops;
    PlistDict *quirks;
};

Sections sectionsOf(PlistDict &root, PlistType type)
{
    using PatchEntries::ensurePath;
    if (type == PlistType::openCore) {
        return {&ensurePath(root, {u"ACPI"_s, u"Add"_s}).asArray(),
                &ensurePath(root, {u"ACPI"_s, u"Patch"_s}).asArray(),
                &ensurePath(root, {u"ACPI"_s, u"Delete"_s}).asArray(),
                &ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, PlistValue::Type::dict).asDict()};
    }
    return {&ensurePath(root, {u"ACPI"_s, u"SortedOrder"_s}).asArray(),
            &ensurePath(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s}).asArray(),
            &ensurePath(root, {u"ACPI"_s, u"DropTables"_s}).asArray(),
            &ensurePath(root, {u"ACPI"_s}, PlistValue::Type::dict).asDict()};
}

QString stringAt(const PlistValue &entry, const QString &key)
{
    return entry.toDict().value(key).toString();
}

bool sameValues(const PlistValue &a, const PlistValue &b, const QStringList &keys)
{
    if (!a.isDict() || !b.isDict())
        return false;
    return std::all_of(keys.cbegin(), keys.cend(),
                       [&](const QString &key) { return a.toDict().value(key) == b.toDict().value(key); });
}

QByteArray headerBytes(const PlistValue &value)
{
    if (value.isData())
        return value.toData();
    if (value.isString())
        return value.toString().toUtf8();
    return {};
}

// Names compared as a FAT volume compares them.
bool containsName(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

QStringList stringsAt(const PlistDict &root, const QStringList &path)
{
    QStringList names;
    const PlistValue *value = PatchEntries::findAtPath(root, path);
    if (!value)
        return names;
    for (const PlistValue &element : value->toArray()) {
        if (element.isString())
            names.append(element.toString());
    }
    return names;
}

// A table or a configuration read whole; a FIFO, a device or a file over the limit of its kind
// ends the merge before anything is written.
QByteArray readWholeFile(const QString &path, const QString &what, qint64 limit)
{
    FileReader::Result read = FileReader::read(path, limit);
    if (!read.ok())
        throw AcpiError(u"无法读取"_s + what + u' ' + path + u": "_s + read.reason);
    return std::move(read.bytes);
}

} // namespace

PatchMerge::PatchMerge(const QString &resultsFolderName)
    : _resultsFolderName(resultsFolderName), _patchFiles{{PlistType::openCore, openCoreSnippet},
                                                         {PlistType::clover, cloverSnippet}}
{
}

MergeOutcome PatchMerge::mergePlist(const MergeRequest &request)
{
    _request = request;
    _resultsFolder.reset();
    _wroteFiles = false;
    if (!_validateConfigPath())
        return MergeOutcome::stopped;
    if (!_findResultsFolder())
        return MergeOutcome::stopped;
    // Held from the first read to the last write: no batch replaces the snippets and tables
    // meanwhile, and two merges into one configuration never lose one of them.
    std::optional<FolderLock> holdingResults;
    std::optional<FolderLock> holdingConfig;
    if (!_holdFolders(holdingResults, holdingConfig))
        return MergeOutcome::stopped;

    PlistInfo config = getPlistInfo(*_request.configPath);
    if (!_handlePlistLoadingError(config))
        return MergeOutcome::stopped;
    Log::debug(u"=> 当前引导类型: "_s + plistTypeValue(config.type));
    Log::debug(u"=> 当前config路径: "_s + *_request.configPath);
    Log::debug(u"=> 当前补丁路径: "_s + *_resultsFolder);
    if (!_keepsEveryValue(config, _configFileName()))
        return MergeOutcome::stopped;

    const PatchFileEntry entry = _getPatchPlistForType(*_resultsFolder, config.type);
    if (!_validatePatchFile(entry))
        return MergeOutcome::stopped;
    PlistInfo snippet = getPlistInfo(entry.path);
    if (!_handlePatchFileLoadingError(snippet, entry) || !_keepsEveryValue(snippet, entry.fileName))
        return MergeOutcome::stopped;

    MergeData data = _setupData(config.root, snippet.root, config.type);
    if (!_hasEntriesToMerge(data, entry.fileName) || !_tablesMatchSnippet(config.type, data, entry.fileName))
        return MergeOutcome::stopped;
    // What the configuration loads now is read before anything of it changes.
    const TableVerdict verdict = _weighTables(config.type, config.root, data);
    if (data.sortedOrderMissing)
        _seedSortedOrder(config.root, *data.sOrig);
    _dropSuperseded(config.type, data, verdict);
    _handleSsdts(config.type, *data.ssdts, *data.sOrig);
    if (config.type == PlistType::clover) {
        // A table Clover is told to leave out stays out, whatever SortedOrder says.
        const QStringList disabled = stringsAt(config.root, {u"ACPI"_s, u"DisabledAML"_s});
        for (const PlistValue &name : std::as_const(*data.ssdts)) {
            if (containsName(disabled, name.toString()) && !verdict.disabledTables.contains(name.toString()))
                Log::warning(u"注意: "_s + name.toString() +
                             u" 位于 ACPI.DisabledAML 中，Clover 不会加载它！"_s);
        }
    }
    _handlePatches(config.type, *data.patch, *data.pOrig, data.normalizeHeaders);
    _handleDrops(config.type, *data.drops, *data.dOrig, data.normalizeHeaders);
    _handleQuirks(*data.quirks, *data.quirksOrig);
    if (config.type == PlistType::clover)
        _disableInClover(config.root, verdict);
    if (!_keepsEveryNote(config, _configFileName()))
        return MergeOutcome::stopped;
    return _saveConfig(config.type, config.root, data, verdict, data.errorsFound);
}

PlistInfo PatchMerge::getPlistInfo(const QString &path) const
{
    PlistInfo info;
    PlistParseResult result = _parser.loadPlist(path);
    if (result.status != PlistParseStatus::success) {
        info.root = std::move(result.map);
        info.loadMessage = result.message.isEmpty() ? plistParseStatusName(result.status) : result.message;
        return info;
    }
    try {
        if (_hasCloverFeatures(result.map))
            info.type = PlistType::clover;
        else if (_hasOpenCoreFeatures(result.map))
            info.type = PlistType::openCore;
        info.root = std::move(result.map);
        info.inexact = std::move(result.inexact);
        info.notes = std::move(result.notes);
    } catch (const AcpiError &failure) {
        info.type = PlistType::unknown;
        info.root = PlistDict();
        info.error = failure.message();
    }
    return info;
}

namespace {

bool hasAcpiKey(const PlistDict &root, const QStringList &keys)
{
    const PlistValue *acpi = root.find(u"ACPI"_s);
    if (!acpi)
        return false;
    if (!acpi->isDict())
        throw AcpiError(u"ACPI 应为 dict，而是 "_s + acpi->typeName());
    return std::any_of(keys.cbegin(), keys.cend(),
                       [acpi](const QString &key) { return acpi->toDict().contains(key); });
}

} // namespace

bool PatchMerge::_hasCloverFeatures(const PlistDict &root)
{
    return hasAcpiKey(root, {u"SortedOrder"_s, u"DSDT"_s, u"DropTables"_s}) || root.contains(u"SMBIOS"_s);
}

bool PatchMerge::_hasOpenCoreFeatures(const PlistDict &root)
{
    return hasAcpiKey(root, {u"Add"_s, u"Patch"_s, u"Delete"_s}) || root.contains(u"PlatformInfo"_s);
}

bool PatchMerge::_validateConfigPath() const
{
    if (!_request.configPath || _request.configPath->isEmpty()) {
        Log::warning(u"未选择目标 config.plist 文件！"_s);
        return false;
    }
    if (!QFileInfo(*_request.configPath).isFile()) {
        // A FIFO or a device is there, but is never read.
        const QString special = FileReader::specialFileReason(*_request.configPath);
        if (!special.isEmpty())
            Log::warning(u"无法读取目标 config.plist 文件："_s + *_request.configPath + u": "_s + special);
        else
            Log::warning(u"未找到目标 config.plist 文件："_s + *_request.configPath);
        return false;
    }
    return true;
}

bool PatchMerge::_findResultsFolder()
{
    _resultsFolder = _getDefaultResultsFolder();
    return _resultsFolder && !_resultsFolder->isEmpty();
}

std::optional<QString> PatchMerge::_getDefaultResultsFolder() const
{
    const QString base = _request.outputDir.value_or(QString());
    const QString candidate = base.isEmpty() ? _resultsFolderName : QDir(base).filePath(_resultsFolderName);
    // A relative candidate is the desktop's (_selectResultsFolder), never the working directory's.
    if (QDir::isAbsolutePath(candidate) && QFileInfo(candidate).isDir()) {
        const QList<PatchFileEntry> entries = _getPatchesPlists(candidate);
        if (std::any_of(entries.cbegin(), entries.cend(), [](const PatchFileEntry &e) { return e.exists; }))
            return candidate;
    }
    return _selectResultsFolder(candidate);
}

QString PatchMerge::_resolvedFolder(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    const QString desktop = Util::getDesktopDirectory();
    return desktop.isEmpty() ? QString() : QDir::cleanPath(QDir(desktop).filePath(path));
}

std::optional<QString> PatchMerge::_selectResultsFolder(const QString &path) const
{
    try {
        // Looked up, never made: a folder that is not there is said so.
        const QString resolved = _resolvedFolder(path);
        if (resolved.isEmpty()) {
            Log::error(u"路径检查失败，返回空路径"_s);
            return std::nullopt;
        }
        if (!QFileInfo(resolved).isDir()) {
            Log::warning(u"修补ACPI路径不存在: "_s + resolved);
            return std::nullopt;
        }
        const QList<PatchFileEntry> entries = _getPatchesPlists(resolved);
        if (std::none_of(entries.cbegin(), entries.cend(),
                         [](const PatchFileEntry &e) { return e.exists; })) {
            Log::warning(u"在修补ACPI路径: "_s + resolved + u" 下未找到 "_s + openCoreSnippet + u" 和 "_s +
                         cloverSnippet + u" 文件!请先制作需要的ACPI补丁后再尝试！"_s);
            return std::nullopt;
        }
        return resolved;
    } catch (const std::exception &failure) {
        Log::error(u"处理结果文件夹路径时发生错误: "_s + QString::fromUtf8(failure.what()));
        return std::nullopt;
    }
}

bool PatchMerge::_holdFolders(std::optional<FolderLock> &results, std::optional<FolderLock> &config) const
{
    try {
        results.emplace(*_resultsFolder, _request.lockWait);
    } catch (const FolderUnavailable &failure) {
        _logUnavailable(failure, *_resultsFolder, false);
        return false;
    }
    if (!_request.overwriteEFI)
        return true;
    const QString folder = QFileInfo(*_request.configPath).absolutePath();
    try {
        config.emplace(folder, _request.lockWait);
    } catch (const FolderUnavailable &failure) {
        results.reset();
        _logUnavailable(failure, folder, true);
        return false;
    }
    return true;
}

namespace {

// What the user can do about a folder that takes no file, by the cause.
QString adviceFor(const std::optional<FileCause> &cause, bool efi)
{
    if (cause && cause->isNoSpace())
        return efi ? u", 请释放磁盘空间后再合并"_s : u", 请释放磁盘空间或选择其他输出目录"_s;
    if (cause && cause->isNoPermission())
        return efi ? u", 请确认该目录可以写入 (EFI 分区已挂载为可读写, 且你有写入权限) 后再合并"_s
                   : u", 请选择可写的输出目录"_s;
    // Something of someone else's stands where the lock file goes.
    if (cause && (cause->error == EISDIR || cause->error == ELOOP))
        return u", 请移走它后再合并"_s;
    return efi ? u", 请检查该目录后再合并"_s : u", 请检查该目录或选择其他输出目录"_s;
}

QString folderWord(bool efi)
{
    return efi ? u"EFI 目录 "_s : u"结果目录 "_s;
}

} // namespace

void PatchMerge::_logUnavailable(const FolderUnavailable &failure, const QString &folder, bool efi) const
{
    const QString named = folderWord(efi) + QDir::toNativeSeparators(folder);
    if (dynamic_cast<const FolderBusy *>(&failure)) {
        Log::error(u"=> "_s + named +
                   u" 正在被另一个 Tabrimont 进程写入, 请等它完成后再合并！"
                   u"已终止操作，未写入任何文件！\n"_s);
        return;
    }
    // The lock says what stands in its way and what to do; the merge says which of its folders
    // that is.
    Log::error(failure.message());
    Log::error(u"=> 无法写入"_s + named + u"，已终止操作，未写入任何文件！\n"_s);
}

QList<PatchFileEntry> PatchMerge::_getPatchesPlists(const QString &folder) const
{
    QList<PatchFileEntry> entries;
    for (const auto &[type, fileName] : _patchFiles) {
        const QString path = QDir(folder).filePath(fileName);
        entries.append({path, QFileInfo(path).isFile(), fileName});
    }
    return entries;
}

PatchFileEntry PatchMerge::_getPatchPlistForType(const QString &folder, PlistType type) const
{
    const QList<PatchFileEntry> entries = _getPatchesPlists(folder);
    return type == PlistType::openCore ? entries.at(0) : entries.at(1);
}

bool PatchMerge::_validatePatchFile(const PatchFileEntry &entry) const
{
    if (!entry.exists) {
        Log::error(u"未找到补丁路径下 "_s + entry.fileName + u" 文件！已终止操作！\n"_s);
        return false;
    }
    if (!QFileInfo(entry.path).isFile()) {
        Log::error(u"未找到所需修补文件："_s + entry.path + u"！已终止操作！\n"_s);
        return false;
    }
    Log::debug(u"正在加载补丁 "_s + entry.fileName + u"..."_s);
    return true;
}

bool PatchMerge::_keepsEveryValue(const PlistInfo &document, const QString &fileName) const
{
    if (document.inexact.isEmpty())
        return true;
    QString message = u"=> "_s + fileName + u" 中有 "_s + QString::number(document.inexact.size()) +
                      u" 个值无法原样写回，合并会改变它们："_s;
    for (const PlistInexactValue &value : document.inexact)
        message += u"\n   "_s + value.keyPath + u": "_s + value.reason;
    message += u"\n请先修正这些值(例如替换示例配置中的占位值)后再合并！已终止操作，未写入任何文件！\n"_s;
    Log::error(message);
    return false;
}

bool PatchMerge::_keepsEveryNote(const PlistInfo &document, const QString &fileName) const
{
    const std::optional<PlistNoteAt> lost = PlistParser::lostNote(document.notes, document.root);
    if (!lost)
        return true;
    Log::error(u"=> "_s + fileName + u" 第 "_s + QString::number(lost->line) + u" 行的 "_s + lost->markup +
               u" 在合并后无法保留！请删除或移动这条注释后再合并！已终止操作，未写入任何文件！\n"_s);
    return false;
}

bool PatchMerge::_hasEntriesToMerge(const MergeData &data, const QString &fileName) const
{
    if (!data.ssdts->isEmpty() || !data.patch->isEmpty() || !data.drops->isEmpty())
        return true;
    // Nothing would change but the backup and an unregistered copy of every table.
    Log::warning(u"=> "_s + fileName +
                 u" 中没有需要合并的 SSDT 表、Patch 补丁或 Drop 补丁！已终止操作，未写入任何文件！\n"_s);
    return false;
}

namespace {

// Why a table name of a snippet cannot be merged from the results folder, or "" when it can. The
// name is joined to the configuration's table folder, so it must stay a name inside it.
QString tableNameProblem(const QString &name, const QString &results)
{
    if (name.isEmpty())
        return u"名称为空"_s;
    if (!Util::isPlainName(name))
        return u"不是单纯的文件名 (不能含有 \"/\"、\"\\\" 或 \"..\")"_s;
    // Only the .aml files are copied.
    if (!name.endsWith(u".aml"_s))
        return u"不是 .aml 文件"_s;
    // A hidden file is no table of ours (macOS leaves "._" files beside copied ones).
    if (name.startsWith(u'.'))
        return u"是隐藏文件"_s;
    const QFileInfo file(QDir(results).filePath(name));
    // A link would be copied as the file it points to, whatever that is.
    if (file.isSymLink())
        return u"是一个链接, 不是普通文件"_s;
    if (!file.exists())
        return u"结果目录中没有这个文件 (它的编译可能失败了)"_s;
    if (!file.isFile())
        return u"不是普通文件"_s;
    return QString();
}

} // namespace

bool PatchMerge::_tablesMatchSnippet(PlistType type, const MergeData &data, const QString &fileName) const
{
    const QString results = _resultsFolder.value_or(QString());
    const QString section = type == PlistType::openCore ? u"ACPI.Add"_s : u"ACPI.SortedOrder"_s;
    QStringList problems;
    for (qsizetype i = 0; i < data.ssdts->size(); ++i) {
        const PlistValue &entry = data.ssdts->at(i);
        QString where = section + u" 第 "_s + QString::number(i + 1) + u" 项"_s;
        const PlistValue *name = type == PlistType::openCore ? entry.toDict().find(u"Path"_s) : &entry;
        if (!name || !name->isString()) {
            problems << where + u": 没有文本形式的 Path"_s;
            continue;
        }
        const QString problem = tableNameProblem(name->toString(), results);
        if (!problem.isEmpty())
            problems << where + u" \""_s + name->toString() + u"\": "_s + problem;
    }
    if (problems.isEmpty())
        return true;
    Log::error(u"=> "_s + fileName + u" 与 "_s + results + u" 中的表不一致:\n   "_s +
               problems.join(u"\n   "_s) + u"\n请重新生成这些补丁后再合并！已终止操作，未写入任何文件！\n"_s);
    return false;
}

bool PatchMerge::_handlePlistLoadingError(const PlistInfo &config) const
{
    Log::debug(u"正在加载 "_s + _configFileName() + u"..."_s);
    // A file that does not read is damaged or in a form we do not read, not of an unknown kind:
    // the reader says which and where.
    const std::optional<QString> error = config.loaded() ? config.error : config.loadMessage;
    if (error) {
        Log::error(u"=> 加载失败！失败原因: "_s + *error + u" \n"_s);
        return false;
    }
    if (config.type == PlistType::unknown) {
        Log::warning(u"=> 无法确定 config.plist 类型！\n"_s);
        return false;
    }
    return true;
}

bool PatchMerge::_handlePatchFileLoadingError(const PlistInfo &snippet, const PatchFileEntry &entry) const
{
    if (snippet.error) {
        Log::error(u"=> 加载失败！失败原因: "_s + *snippet.error + u"\n"_s);
        return false;
    }
    // A snippet that does not read would merge nothing and still be reported as done.
    if (!snippet.loaded()) {
        Log::error(u"=> 加载失败！失败原因: "_s + snippet.loadMessage + u"\n"_s);
        return false;
    }
    Log::debug(u"正在检查并确保 "_s + _configFileName() + u" 和 "_s + entry.fileName +
               u" 中的路径配置无误..."_s);
    return true;
}

MergeData PatchMerge::_setupData(PlistDict &config, PlistDict &snippet, PlistType type) const
{
    const QString snippetName = _getPatchPlistForType(QString(), type).fileName;
    // Every section of both documents is checked before either changes.
    checkKinds(config, type, _configFileName(), false);
    checkKinds(snippet, type, snippetName, true);

    MergeData data;
    if (type == PlistType::openCore) {
        const PlistValue *quirk =
            PatchEntries::findAtPath(config, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s});
        data.normalizeHeaders = quirk && quirk->isBoolean() && quirk->toBoolean();
        data.errorsFound = quirk && !quirk->isBoolean();
    } else {
        data.sortedOrderMissing = !PatchEntries::findAtPath(config, {u"ACPI"_s, u"SortedOrder"_s});
    }

    createSections(snippet, type);
    createSections(config, type);
    const Sections fromSnippet = sectionsOf(snippet, type);
    const Sections fromConfig = sectionsOf(config, type);
    data.ssdts = fromSnippet.tables;
    data.patch = fromSnippet.patches;
    data.drops = fromSnippet.drops;
    data.quirks = fromSnippet.quirks;
    data.sOrig = fromConfig.tables;
    data.pOrig = fromConfig.patches;
    data.dOrig = fromConfig.drops;
    data.quirksOrig = fromConfig.quirks;
    return data;
}

void PatchMerge::_seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const
{
    const QString patched = QDir(QFileInfo(*_request.configPath).absolutePath()).filePath(u"ACPI/patched"_s);
    if (!QFileInfo(patched).isDir())
        return;
    // What Clover loads from there on its own: every table but the DSDT and those it is told to skip.
    const PlistValue *dsdtName = PatchEntries::findAtPath(config, {u"ACPI"_s, u"DSDT"_s, u"Name"_s});
    const QString dsdt = dsdtName && !dsdtName->toString().isEmpty() ? dsdtName->toString() : u"DSDT.aml"_s;
    const QStringList disabled = stringsAt(config, {u"ACPI"_s, u"DisabledAML"_s});
    QStringList names;
    for (const QFileInfo &file : QDir(patched).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString name = file.fileName();
        if (name.endsWith(u".aml"_s, Qt::CaseInsensitive) && name.compare(dsdt, Qt::CaseInsensitive) != 0 &&
            !containsName(disabled, name))
            names.append(name);
    }
    if (names.isEmpty())
        return;
    names = NaturalOrder::sortedNicely(names);
    PlistArray seeded;
    for (const QString &name : std::as_const(names))
        seeded.append(name);
    sortedOrder = seeded + sortedOrder;
    Log::debug(u"=> "_s + _configFileName() +
               u" 中没有 SortedOrder，Clover 原本会加载 ACPI/patched 中的全部表；"
               u"已按名称顺序先加入其中已有的 "_s +
               QString::number(names.size()) + u" 个表: "_s + names.join(u", "_s));
}

namespace {

// Objects in a line of the log: the outermost (a device stands for what lies in it), the first
// few of them, and how many there are.
QString objectsText(const QStringList &all)
{
    QStringList objects;
    for (const QString &object : all) {
        if (std::none_of(all.cbegin(), all.cend(),
                         [&object](const QString &outer) { return object.startsWith(outer + u'.'); }))
            objects << object;
    }
    constexpr qsizetype shown = 4;
    if (objects.size() <= shown)
        return objects.join(u", "_s);
    return objects.mid(0, shown).join(u", "_s) + u" 等 "_s + QString::number(objects.size()) + u" 个对象"_s;
}

QString quotedList(const QStringList &texts)
{
    QStringList quoted;
    for (const QString &text : texts)
        quoted << u'"' + text + u'"';
    return quoted.join(u", "_s);
}

// A name segment as it stands in AML: four characters, padded with "_".
QByteArray nameSegBytes(const QString &segment)
{
    QByteArray bytes = segment.toLatin1().left(4);
    while (bytes.size() < 4)
        bytes.append('_');
    return bytes;
}

QString tableName(const PlistType type, const PlistValue &entry)
{
    return type == PlistType::openCore ? entry.toDict().value(u"Path"_s).toString() : entry.toString();
}

bool entryEnabled(const PlistType type, const PlistValue &entry)
{
    return type != PlistType::openCore || entry.toDict().value(u"Enabled"_s).toBoolean();
}

// A name below a folder that stays inside it.
bool staysInside(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(u'\\'))
        return false;
    const QStringList parts = name.split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.isEmpty() || part == u"."_s || part == u".."_s;
    });
}

} // namespace

QList<PatchMerge::UserTable> PatchMerge::_loadedUserTables(PlistType type, const PlistDict &config,
                                                           const MergeData &data) const
{
    QList<UserTable> tables;
    QString folder = QDir(QFileInfo(*_request.configPath).absolutePath()).filePath(u"ACPI"_s);
    if (type == PlistType::clover)
        folder = QDir(folder).filePath(u"patched"_s);
    QStringList added;
    for (const PlistValue &entry : std::as_const(*data.ssdts))
        added << tableName(type, entry);
    const auto take = [&](const QString &name, qsizetype position) {
        UserTable table;
        table.name = name;
        table.file = QDir(folder).filePath(name);
        table.position = position;
        const QFileInfo info(table.file);
        if (!info.exists() && !info.isSymLink()) {
            Log::debug(u"=> "_s + _configFileName() + u" 加载的 "_s + name + u" 不在 "_s + folder +
                       u" 中，跳过"_s);
            return;
        }
        FileReader::Result read = FileReader::read(table.file, FileReader::maxTableBytes);
        if (read.ok())
            table.bytes = std::move(read.bytes);
        else
            table.problem = read.reason;
        tables << table;
    };
    if (type == PlistType::openCore) {
        for (qsizetype i = 0; i < data.sOrig->size(); ++i) {
            const PlistValue &entry = data.sOrig->at(i);
            if (!entry.isDict() || !entryEnabled(type, entry))
                continue;
            const QString name = tableName(type, entry);
            // An entry of a new table's name is replaced by it, whatever it declares.
            if (staysInside(name) && !added.contains(name))
                take(name, i);
        }
        return tables;
    }
    const QStringList disabled = stringsAt(config, {u"ACPI"_s, u"DisabledAML"_s});
    QStringList names;
    if (!data.sortedOrderMissing) {
        names = stringsAt(config, {u"ACPI"_s, u"SortedOrder"_s});
    } else if (QFileInfo(folder).isDir()) {
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (file.fileName().endsWith(u".aml"_s, Qt::CaseInsensitive))
                names << file.fileName();
        }
    }
    // Clover loads ACPI/patched/DSDT.aml (or the name the configuration gives) in the firmware's place.
    const PlistValue *dsdtName = PatchEntries::findAtPath(config, {u"ACPI"_s, u"DSDT"_s, u"Name"_s});
    const QString dsdt = dsdtName && !dsdtName->toString().isEmpty() ? dsdtName->toString() : u"DSDT.aml"_s;
    names.removeIf([&](const QString &name) { return name.compare(dsdt, Qt::CaseInsensitive) == 0; });
    names.removeDuplicates();
    for (const QString &name : std::as_const(names)) {
        if (staysInside(name) && !name.contains(u'/') && !added.contains(name) &&
            !containsName(disabled, name))
            take(name, -1);
    }
    if (staysInside(dsdt) && QFileInfo(QDir(folder).filePath(dsdt)).isFile())
        take(dsdt, -1);
    return tables;
}

PatchMerge::TableVerdict PatchMerge::_weighTables(PlistType type, const PlistDict &config,
                                                  MergeData &data) const
{
    TableVerdict verdict;
    if (!_request.machine)
        return verdict;
    const DSDT &machine = *_request.machine;
    const QString patchSection = type == PlistType::openCore ? u"ACPI.Patch"_s : u"ACPI.DSDT.Patches"_s;
    const QString dropSection = type == PlistType::openCore ? u"ACPI.Delete"_s : u"ACPI.DropTables"_s;

    // The new tables the snippet adds enabled.
    QList<qsizetype> newPositions;
    QList<MergeTableReader::Source> sources;
    for (qsizetype i = 0; i < data.ssdts->size(); ++i) {
        const PlistValue &entry = data.ssdts->at(i);
        if (!entryEnabled(type, entry))
            continue;
        const QString name = tableName(type, entry);
        FileReader::Result read =
            FileReader::read(QDir(*_resultsFolder).filePath(name), FileReader::maxTableBytes);
        newPositions << i;
        sources << MergeTableReader::Source{name, read.ok() ? read.bytes : QByteArray()};
    }
    if (newPositions.isEmpty())
        return verdict;
    const QList<UserTable> users = _loadedUserTables(type, config, data);

    // The firmware as the configuration leaves it.
    QList<AcpiTableRecordPtr> firmware;
    for (const AcpiTableRecordPtr &record : machine.tables) {
        if (record && (record->signature == u"DSDT"_s || record->signature == u"SSDT"_s))
            firmware << record;
    }
    const QList<ConfiguredFirmware::Patch> patches = ConfiguredFirmware::patchesOf(config, type);
    const QList<ConfiguredFirmware::Drop> drops = ConfiguredFirmware::dropsOf(config, type);
    const QList<ConfiguredFirmware::Table> configured = ConfiguredFirmware::apply(firmware, patches, drops);
    const bool userDsdt = std::any_of(users.cbegin(), users.cend(),
                                      [](const UserTable &table) { return table.bytes.startsWith("DSDT"); });
    const bool firmwareChanges = userDsdt || std::any_of(configured.cbegin(), configured.cend(),
                                                         [](const ConfiguredFirmware::Table &table) {
                                                             return table.dropped() || table.changed();
                                                         });
    if (firmware.isEmpty() && (!patches.isEmpty() || !drops.isEmpty()))
        Log::debug(u"=> 没有加载固件的 ACPI 表: 未检查 "_s + _configFileName() + u" 的 "_s + patchSection +
                   u" 和 "_s + dropSection + u" 对新表的影响"_s);
    if (users.isEmpty() && !(firmwareChanges && !firmware.isEmpty()))
        return verdict;

    const qsizetype userStart = sources.size();
    for (const UserTable &table : users)
        sources << MergeTableReader::Source{table.name, table.bytes};
    QList<qsizetype> changedAt(configured.size(), -1);
    if (!firmware.isEmpty()) {
        for (qsizetype i = 0; i < configured.size(); ++i) {
            if (configured.at(i).changed() && !configured.at(i).dropped()) {
                changedAt[i] = sources.size();
                sources << MergeTableReader::Source{configured.at(i).record->assembledName,
                                                    configured.at(i).bytes};
            }
        }
    }
    Log::debug(u"=> 正在检查 "_s + _configFileName() + u" 已加载的 "_s + QString::number(users.size()) +
               u" 个表与 "_s + QString::number(newPositions.size()) + u" 个新表定义的对象..."_s);
    const QList<MergeTableReader::Read> reads = MergeTableReader(machine).read(sources);

    QList<MergeConflicts::Table> newTables;
    for (qsizetype k = 0; k < newPositions.size(); ++k) {
        const MergeTableReader::Read &read = reads.at(k);
        if (!read.declarations)
            Log::debug(u"=> 无法读取新表 "_s + sources.at(k).name + u": "_s + read.problem +
                       u"，未检查它定义的对象"_s);
        newTables << MergeConflicts::Table{sources.at(k).name, read.declarations, true};
    }
    QList<MergeConflicts::Table> userTables;
    for (qsizetype k = 0; k < users.size(); ++k) {
        const MergeTableReader::Read &read = reads.at(userStart + k);
        const UserTable &user = users.at(k);
        if (!read.declarations) {
            const QString problem = !user.problem.isEmpty() ? user.problem : read.problem;
            Log::warning(u"=> 无法读取 EFI 中的 "_s + user.name + u": "_s + problem +
                         u"，未能检查它与新表是否定义了相同的对象"_s);
        }
        userTables << MergeConflicts::Table{user.name, read.declarations, read.signature != u"DSDT"_s};
    }

    std::optional<MergeConflicts::Firmware> sets;
    QList<TableDeclarations> before;
    if (firmwareChanges && !firmware.isEmpty()) {
        sets.emplace();
        for (qsizetype i = 0; i < configured.size(); ++i) {
            const ConfiguredFirmware::Table &table = configured.at(i);
            before << TableDeclarations::of(*table.record);
            for (const QString &path : before.last().everything())
                sets->before.insert(path);
            if (table.dropped() || (userDsdt && table.record->signature == u"DSDT"_s))
                continue;
            const MergeTableReader::Read *read = changedAt.at(i) >= 0 ? &reads.at(changedAt.at(i)) : nullptr;
            // A patched table that no longer decompiles is taken as it was.
            const TableDeclarations &after = read && read->declarations ? *read->declarations : before.last();
            for (const QString &path : after.everything())
                sets->after.insert(path);
        }
    }

    const MergeConflicts::Decision decision = MergeConflicts::decide(userTables, newTables, sets);

    // The patches that changed a firmware table and whose bytes name `segment`.
    const auto patchesNaming = [&](const QString &segment, bool inReplace) {
        QStringList comments;
        const QByteArray name = nameSegBytes(segment);
        for (const ConfiguredFirmware::Table &table : configured) {
            for (const int index : table.patchedBy) {
                const ConfiguredFirmware::Patch &patch = patches.at(index);
                if ((inReplace ? patch.replace : patch.find).contains(name) &&
                    !comments.contains(patch.comment))
                    comments << patch.comment;
            }
        }
        return comments;
    };
    const auto dropsOfObject = [&](const QString &object) {
        QStringList comments;
        for (qsizetype i = 0; i < configured.size() && i < before.size(); ++i) {
            if (configured.at(i).dropped() && before.at(i).everything().contains(object))
                comments += configured.at(i).droppedBy;
        }
        comments.removeDuplicates();
        return comments;
    };

    for (const int u : decision.superseded) {
        SupersededTable superseded;
        superseded.table = users.at(u);
        for (const int n : decision.supersededBy.value(u))
            superseded.by << newTables.at(n).name;
        superseded.objects = userTables.at(u).declarations->objects;
        Log::debug(u"=> "_s + users.at(u).name + u" 定义的对象新表 "_s + superseded.by.join(u", "_s) +
                   u" 中都有定义，将由新表取代"_s);
        verdict.superseded << superseded;
    }
    for (const int n : decision.disabled) {
        const QString name = newTables.at(n).name;
        verdict.disabledTables << name;
        for (const MergeConflicts::Overlap &overlap : decision.overlaps) {
            if (overlap.newTable == n)
                verdict.lines << name + u" 与 "_s + userTables.at(overlap.userTable).name + u" 都定义了 "_s +
                                     objectsText(overlap.shared) + u"：新表已添加为停用，请只启用其中一个"_s;
        }
        for (const MergeConflicts::Collision &collision : decision.collisions) {
            if (collision.newTable != n)
                continue;
            QStringList renames;
            for (const QString &object : collision.objects) {
                const QStringList segments = TableDeclarations::segments(object);
                if (!segments.isEmpty())
                    renames += patchesNaming(segments.last(), true);
            }
            renames.removeDuplicates();
            const QString origin = renames.isEmpty()
                                       ? (userDsdt ? u"EFI 中的 DSDT"_s : u"固件"_s)
                                       : u"固件 (经 "_s + _configFileName() + u" 的 "_s + patchSection +
                                             u' ' + quotedList(renames) + u" 改名后)"_s;
            verdict.lines << name + u" 与"_s + origin + u"都定义了 "_s + objectsText(collision.objects) +
                                 u"：新表已添加为停用，请只启用其中一个"_s;
        }
        // Each object that is gone once, however many of the table's names lie in it.
        QStringList missingNamed;
        for (const MergeConflicts::Broken &broken : decision.broken) {
            if (broken.newTable != n || missingNamed.contains(broken.missing))
                continue;
            missingNamed << broken.missing;
            // The first segment of the missing object that the configuration takes away.
            QStringList renames;
            const QStringList segments = TableDeclarations::segments(broken.missing);
            for (qsizetype depth = 1; depth <= segments.size() && renames.isEmpty(); ++depth) {
                const QString prefix = TableDeclarations::key(segments.mid(0, depth).join(u'.'));
                if (!sets || !sets->after.contains(prefix))
                    renames = patchesNaming(segments.at(depth - 1), false);
            }
            const QStringList removals = renames.isEmpty() ? dropsOfObject(broken.missing) : QStringList();
            QString why;
            if (!renames.isEmpty())
                why = u" 在 "_s + _configFileName() + u" 的 "_s + patchSection + u' ' + quotedList(renames) +
                      u" 改名后不再存在：新表已添加为停用，请停用这个改名或不启用新表"_s;
            else if (!removals.isEmpty())
                why = u" 所在的固件表被 "_s + _configFileName() + u" 的 "_s + dropSection + u' ' +
                      quotedList(removals) + u" 删除：新表已添加为停用，请停用这项删除或不启用新表"_s;
            else
                why = u" 在 "_s + _configFileName() +
                      u" 的改名与删除后不再存在：新表已添加为停用，请检查 "_s + patchSection + u" 和 "_s +
                      dropSection + u" 后再启用新表"_s;
            verdict.lines << name + u" 引用的 "_s + broken.missing + why;
        }
        if (type == PlistType::openCore)
            (*data.ssdts)[newPositions.at(n)].asDict().insert(u"Enabled"_s, false);
    }

    // The renames a disabled table needs go with it, unless the user has them on already.
    QList<QPair<PlistValue, PlistValue>> usersOwn;
    for (const PlistValue &entry : std::as_const(*data.pOrig)) {
        if (!entry.isDict())
            continue;
        const PlistDict &patch = entry.toDict();
        const bool on = type == PlistType::openCore ? patch.value(u"Enabled"_s).toBoolean()
                                                    : !patch.value(u"Disabled"_s).toBoolean();
        if (on)
            usersOwn << QPair<PlistValue, PlistValue>{patch.value(u"Find"_s), patch.value(u"Replace"_s)};
    }
    for (const QString &name : std::as_const(verdict.disabledTables)) {
        QStringList switchedOff;
        for (PlistValue &entry : *data.patch) {
            if (!entry.isDict() ||
                !entry.toDict().value(u"Comment"_s).toString().contains(u"requires "_s + name))
                continue;
            PlistDict &patch = entry.asDict();
            if (usersOwn.contains(
                    QPair<PlistValue, PlistValue>{patch.value(u"Find"_s), patch.value(u"Replace"_s)}))
                continue;
            if (type == PlistType::openCore)
                patch.insert(u"Enabled"_s, false);
            else
                patch.insert(u"Disabled"_s, true);
            switchedOff << patch.value(u"Comment"_s).toString();
        }
        if (!switchedOff.isEmpty())
            verdict.lines << u"=> "_s + name + u" 所需的补丁也已添加为停用: "_s + quotedList(switchedOff);
    }
    return verdict;
}

void PatchMerge::_dropSuperseded(PlistType type, const MergeData &data, const TableVerdict &verdict) const
{
    if (verdict.superseded.isEmpty())
        return;
    // Where the new table that takes over stands in the snippet.
    const auto heir = [&](const SupersededTable &superseded) -> PlistValue * {
        for (PlistValue &entry : *data.ssdts) {
            if (!superseded.by.isEmpty() && tableName(type, entry) == superseded.by.first())
                return &entry;
        }
        return nullptr;
    };
    const auto handOver = [](const PlistValue &from, PlistValue *to) {
        const QStringList carried = PlistParser::notesOf(from);
        if (!to || carried.isEmpty())
            return;
        PlistNotes notes = to->notes() ? *to->notes() : PlistNotes();
        notes.before = carried + notes.before;
        to->setNotes(notes);
    };
    if (type == PlistType::openCore) {
        QList<qsizetype> positions;
        for (const SupersededTable &superseded : verdict.superseded) {
            handOver(data.sOrig->at(superseded.table.position), heir(superseded));
            positions << superseded.table.position;
        }
        std::sort(positions.begin(), positions.end(), std::greater<>());
        for (const qsizetype position : std::as_const(positions))
            data.sOrig->removeAt(position);
        return;
    }
    for (const SupersededTable &superseded : verdict.superseded) {
        for (qsizetype i = data.sOrig->size() - 1; i >= 0; --i) {
            if (data.sOrig->at(i).isString() &&
                data.sOrig->at(i).toString().compare(superseded.table.name, Qt::CaseInsensitive) == 0) {
                handOver(data.sOrig->at(i), heir(superseded));
                data.sOrig->removeAt(i);
            }
        }
    }
}

void PatchMerge::_disableInClover(PlistDict &config, const TableVerdict &verdict) const
{
    if (verdict.disabledTables.isEmpty())
        return;
    PlistArray &disabled = PatchEntries::ensurePath(config, {u"ACPI"_s, u"DisabledAML"_s}).asArray();
    QStringList listed;
    for (const PlistValue &name : std::as_const(disabled))
        listed << name.toString();
    for (const QString &name : verdict.disabledTables) {
        if (!containsName(listed, name))
            disabled.append(name);
    }
}

QStringList PatchMerge::_supersededLines(PlistType type, const TableVerdict &verdict,
                                         const QHash<QString, QString> &kept) const
{
    QStringList lines;
    const QString list = type == PlistType::openCore ? u"ACPI.Add"_s : u"ACPI.SortedOrder"_s;
    for (const SupersededTable &superseded : verdict.superseded) {
        QString line = u"注意: "_s + superseded.table.name + u" 已由新表 "_s + superseded.by.join(u", "_s) +
                       u" 取代 (它定义的 "_s + objectsText(superseded.objects) +
                       u" 新表中都有定义)：已从 "_s + list + u" 中移除"_s;
        if (kept.contains(superseded.table.name))
            line += u"，原文件已移到: "_s + kept.value(superseded.table.name);
        lines << line;
    }
    return lines;
}

void PatchMerge::_handleSsdts(PlistType type, const PlistArray &newEntries, PlistArray &entries) const
{
    SectionRule rule;
    rule.what = u"SSDT 表"_s;
    rule.emptyMessage = u"=> 未找到 SSDT 表！跳过..."_s;
    rule.emptyIsWarning = true;
    // Clover's table list holds names, not dictionaries.
    rule.countMalformed = type == PlistType::openCore;
    rule.malformedMessage = u"\n注意: 已找到 %1 个格式错误的 SSDT 表,请修复 %2！"_s;
    if (type == PlistType::openCore) {
        rule.label = [](const PlistValue &entry) { return stringAt(entry, u"Path"_s); };
        rule.matches = [](const PlistValue &existing, const PlistValue &added) {
            return sameValues(existing, added, {u"Path"_s});
        };
    } else {
        rule.label = [](const PlistValue &entry) { return entry.toString(); };
        rule.matches = [](const PlistValue &existing, const PlistValue &added) { return existing == added; };
    }
    _mergeSection(rule, newEntries, entries, std::nullopt);
}

void PatchMerge::_handlePatches(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                                std::optional<bool> normalizeHeaders) const
{
    SectionRule rule;
    rule.what = u"Patch 补丁"_s;
    rule.emptyMessage = u"=> 未找到 Patch 补丁！跳过..."_s;
    rule.malformedMessage = u"\n注意: 已找到 %1 个格式错误的 Patch 补丁,请修复 %2！"_s;
    rule.headerCheck = type == PlistType::openCore ? u"Patch"_s : QString();
    rule.label = [](const PlistValue &entry) { return stringAt(entry, u"Comment"_s); };
    rule.matches = [](const PlistValue &existing, const PlistValue &added) {
        return sameValues(existing, added, {u"Find"_s, u"Replace"_s});
    };
    _mergeSection(rule, newEntries, entries, normalizeHeaders);
}

void PatchMerge::_handleDrops(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                              std::optional<bool> normalizeHeaders) const
{
    SectionRule rule;
    rule.what = u"Drop 补丁"_s;
    rule.emptyMessage = u"=> 未找到 Drop 补丁！跳过..."_s;
    rule.malformedMessage = u"\n注意: %1 个格式错误的 Drop 补丁,请修复 %2！"_s;
    if (type == PlistType::openCore) {
        rule.headerCheck = u"Dropped table"_s;
        rule.label = [](const PlistValue &entry) { return stringAt(entry, u"Comment"_s); };
        rule.matches = [](const PlistValue &existing, const PlistValue &added) {
            return sameValues(existing, added, {u"TableSignature"_s, u"OemTableId"_s});
        };
    } else {
        rule.label = [](const PlistValue &entry) {
            QStringList parts{stringAt(entry, u"Signature"_s), stringAt(entry, u"TableId"_s)};
            parts.removeAll(QString());
            return parts.join(u" - "_s);
        };
        rule.matches = [](const PlistValue &existing, const PlistValue &added) {
            return sameValues(existing, added, {u"Signature"_s, u"TableId"_s});
        };
    }
    _mergeSection(rule, newEntries, entries, normalizeHeaders);
}

void PatchMerge::_mergeSection(const SectionRule &rule, const PlistArray &newEntries, PlistArray &entries,
                               std::optional<bool> normalizeHeaders) const
{
    Log::debug(QString());
    if (newEntries.isEmpty()) {
        if (rule.emptyIsWarning)
            Log::warning(rule.emptyMessage);
        else
            Log::debug(rule.emptyMessage);
        return;
    }
    Log::debug(u"=> 正在检查目标 "_s + rule.what + u"（共 "_s + QString::number(newEntries.size()) +
               u" 个）..."_s);
    const qsizetype malformed =
        rule.countMalformed
            ? std::count_if(entries.cbegin(), entries.cend(), [](const PlistValue &e) { return !e.isDict(); })
            : 0;

    // Positions in the list as it stands now; each matching entry goes once, however many new
    // entries it matches, and the first new entry that matches it takes the comments it carried.
    QSet<qsizetype> replaced;
    PlistArray adding = newEntries;
    for (qsizetype k = 0; k < adding.size(); ++k) {
        const PlistValue &added = newEntries.at(k);
        Log::debug(u"=> 正在检查 "_s + rule.label(added) + u"..."_s);
        if (!rule.headerCheck.isEmpty())
            _checkNormalize(added, normalizeHeaders, rule.headerCheck);
        qsizetype found = 0;
        QStringList carried;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (rule.matches(entries.at(i), added)) {
                ++found;
                if (!replaced.contains(i))
                    carried += PlistParser::notesOf(entries.at(i));
                replaced.insert(i);
            }
        }
        if (!carried.isEmpty()) {
            PlistNotes notes = adding.at(k).notes() ? *adding.at(k).notes() : PlistNotes();
            notes.before = carried + notes.before;
            adding[k].setNotes(notes);
        }
        if (found > 0)
            Log::debug(u"=> 已找到 "_s + QString::number(found) + u" 个相同 "_s + rule.what +
                       u"，标记为替换..."_s);
    }

    if (!replaced.isEmpty()) {
        Log::debug(u"=> 正在移除 "_s + QString::number(replaced.size()) + u" 个重复 "_s + rule.what +
                   u"..."_s);
        QList<qsizetype> positions(replaced.cbegin(), replaced.cend());
        std::sort(positions.begin(), positions.end(), std::greater<>());
        for (const qsizetype position : std::as_const(positions))
            entries.removeAt(position);
    } else {
        Log::debug(u"=> 未找到重复 "_s + rule.what + u"！"_s);
    }

    Log::debug(u"=> 正在添加 "_s + QString::number(newEntries.size()) + u" 个 "_s + rule.what + u"..."_s);
    entries.append(adding);
    if (malformed > 0)
        Log::error(rule.malformedMessage.arg(QString::number(malformed), _configFileName()));
}

void PatchMerge::_handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const
{
    Log::debug(QString());
    if (quirks.isEmpty()) {
        Log::debug(u"=> 未找到需要更新的 Quirks 配置！跳过..."_s);
        return;
    }
    Log::debug(u"=> 正在检查目标 Quirks 配置..."_s);
    // For Clover the snippet's quirks are its whole ACPI dictionary: only its booleans are quirks.
    for (qsizetype i = 0; i < quirks.size(); ++i) {
        const QString &key = quirks.keyAt(i);
        const PlistValue &value = quirks.valueAt(i);
        if (!value.isBoolean())
            continue;
        // The snippet says false when its match mode did not ask for the quirk; that is no reason
        // to switch off what the user turned on.
        if (!value.toBoolean()) {
            Log::debug(u"=> 保留 "_s + key + u" 的原有设置 (补丁中为 false，不会关闭已有设置)"_s);
            continue;
        }
        Log::debug(u"=> 更新 "_s + key + u" 为 true"_s);
        quirksOrig.insert(key, true);
    }
}

bool PatchMerge::_checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                                 const QString &checkType)
{
    const bool normalize = normalizeHeaders.value_or(false);
    for (const QString &key : {u"OemTableId"_s, u"TableSignature"_s}) {
        const QByteArray bytes = headerBytes(entry.toDict().value(key));
        const bool hit = normalize ? _getAsciiPrint(bytes) : bytes.contains('?');
        if (!hit)
            continue;
        Log::warning(normalize ? u"\n注意: NormalizeHeaders 已启用，且表 ID 包含不可打印字符！"_s
                               : u"\n注意: NormalizeHeaders 未启用，且表 ID 包含 '?' 字符！"_s);
        Log::warning(checkType + u" 可能无法匹配或应用！\n"_s);
        return true;
    }
    return false;
}

bool PatchMerge::_getAsciiPrint(const QByteArray &bytes)
{
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\0'; }))
        return false;
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte > 126;
    });
}

MergeOutcome PatchMerge::_saveConfig(PlistType type, const PlistDict &config, const MergeData &data,
                                     const TableVerdict &verdict, bool errorsFound)
{
    Log::debug(QString());
    // The text is made before anything is written: a value without an XML form ends the merge here.
    QByteArray text;
    try {
        text = _parser.plistText(config, [](const QString &why) { Log::error(why); }).toUtf8();
    } catch (const AcpiError &failure) {
        Log::error(u"写入文件失败! 失败原因: "_s + failure.message());
        Log::error(u"=> 已终止合并，未写入任何文件"_s);
        Log::error(u"合并失败!\n"_s);
        return MergeOutcome::failed;
    }
    return _request.overwriteEFI ? _saveInPlace(type, text, data, verdict, errorsFound)
                                 : _saveIntoResults(type, text, verdict, errorsFound);
}

bool PatchMerge::_copyAmlFiles(PlistType type, const QString &path, const MergeData &data,
                               const TableVerdict &verdict, FolderTransaction &transaction,
                               TablePlan &plan) const
{
    plan.target = QDir(QFileInfo(path).absolutePath()).filePath(u"ACPI"_s);
    if (type == PlistType::clover)
        plan.target = QDir(plan.target).filePath(u"patched"_s);
    // The folder found when the merge began: looked up once, held by this merge.
    plan.source = _resultsFolder.value_or(QString());
    plan.targetExists = QFileInfo(plan.target).isDir();
    plan.sourceExists = !plan.source.isEmpty() && QFileInfo(plan.source).isDir();
    Log::debug(u"准备复制 SSDT 文件..."_s);
    if (!plan.targetExists) {
        Log::debug(u"未找到目录: "_s + plan.target);
        Log::debug(u"请手动将 "_s + plan.source + u" 目录下所有 .aml 文件,拷贝到 "_s + plan.target +
                   u" 目录下！"_s);
        return true;
    }
    if (!plan.sourceExists) {
        Log::debug(u"未找到目录: "_s + plan.source);
        return true;
    }
    // Exactly the tables the snippet registers (checked to be plain .aml files of the results
    // folder), each read whole, and every target looked at, before anything is staged.
    QStringList names;
    for (const PlistValue &entry : std::as_const(*data.ssdts)) {
        const PlistValue name = type == PlistType::openCore ? entry.toDict().value(u"Path"_s) : entry;
        if (name.isString() && !names.contains(name.toString()))
            names << name.toString();
    }
    QStringList taken;
    for (const QString &name : std::as_const(names)) {
        TableCopy table;
        table.name = name;
        table.target = QDir(plan.target).filePath(name);
        table.bytes = readWholeFile(QDir(plan.source).filePath(name), u"表文件"_s, FileReader::maxTableBytes);
        const QFileInfo there(table.target);
        if (there.exists() || there.isSymLink()) {
            // A link there is replaced, never written through; a folder (or a FIFO, a device) cannot
            // be, nor read.
            if (!there.isSymLink() && !there.isFile()) {
                taken << table.target;
                continue;
            }
            if (!there.isSymLink())
                table.previous = readWholeFile(table.target, u"表文件"_s, FileReader::maxTableBytes);
            table.unchanged = FileReader::holds(table.target, table.bytes);
            table.replaces = !table.unchanged;
        }
        plan.tables.append(table);
    }
    if (!taken.isEmpty()) {
        Log::error(u"=> 无法拷贝 SSDT 文件: 以下路径已被目录或其他非普通文件占用:\n   "_s +
                   taken.join(u"\n   "_s) + u"\n请移走它们后再合并！已终止操作，未写入任何文件！\n"_s);
        return false;
    }
    // The superseded tables that lie as plain files in the table folder leave it.
    QList<const SupersededTable *> moving;
    for (const SupersededTable &superseded : verdict.superseded) {
        const QFileInfo file(superseded.table.file);
        if (file.isFile() && !file.isSymLink() && !superseded.table.bytes.isNull())
            moving << &superseded;
    }
    // The user's own tables that new ones replace or take over from are kept beside the backup
    // (same number), never in the table folder itself: Clover loads every table of ACPI/patched.
    const bool keepsTables =
        !moving.isEmpty() || std::any_of(plan.tables.cbegin(), plan.tables.cend(),
                                         [](const TableCopy &table) { return table.replaces; });
    plan.backupNumber = _backupNumber(path, keepsTables);
    const QString keptFolder = _tableBackupFolder(path, plan.backupNumber);
    for (TableCopy &table : plan.tables) {
        if (!table.replaces || table.previous.isNull())
            continue;
        table.kept = QDir(keptFolder).filePath(table.name);
        transaction.write(table.kept, table.previous);
        // Said once it is so.
        plan.keptLines << u"注意: "_s + table.target + u" 将被新生成的同名表替换，原文件已备份到: "_s +
                              table.kept;
    }
    for (const SupersededTable *superseded : std::as_const(moving)) {
        const QString kept = QDir(keptFolder).filePath(superseded->table.name);
        transaction.write(kept, superseded->table.bytes, QFileInfo(superseded->table.file).permissions());
        transaction.remove(superseded->table.file);
        plan.keptSuperseded.insert(superseded->table.name, kept);
    }
    for (const TableCopy &table : std::as_const(plan.tables)) {
        Log::debug(u"正在拷贝 \" "_s + table.name + u" \" 到 "_s + plan.target + u" 目录..."_s);
        if (!table.unchanged)
            transaction.write(table.target, table.bytes);
    }
    return true;
}

MergeOutcome PatchMerge::_saveInPlace(PlistType type, const QByteArray &text, const MergeData &data,
                                      const TableVerdict &verdict, bool errorsFound)
{
    const QString path = *_request.configPath;
    // Merged through a link as editors save one: the file it stands for is backed up and
    // replaced, the link stays.
    const QFileInfo given(path);
    const QString file = given.isSymLink() ? given.canonicalFilePath() : path;
    if (file != path)
        Log::debug(u"=> "_s + path + u" 是指向 "_s + file + u" 的链接, 将合并到它指向的文件"_s);
    const QString folder = given.absolutePath();
    QString tableFolder = QDir(folder).filePath(u"ACPI"_s);
    if (type == PlistType::clover)
        tableFolder = QDir(tableFolder).filePath(u"patched"_s);
    const QString untouched =
        QFileInfo(tableFolder).isDir() ? path + u" 和 "_s + tableFolder + u" 目录中的文件"_s : path;
    TablePlan plan;
    QString backup;
    try {
        // The configuration, its backup, the tables and the kept copies of replaced tables: one
        // change of the configuration's folder.
        FolderTransaction transaction(folder, _request.lockWait);
        plan.backupNumber = _backupNumber(path, false);
        if (!_copyAmlFiles(type, path, data, verdict, transaction, plan))
            return MergeOutcome::stopped;
        backup = _backupFileName(path, plan.backupNumber);
        if (!_backupConfig(file, backup, transaction))
            return MergeOutcome::stopped;
        Log::debug(u"正在保存配置到路径: "_s + path + u"..."_s);
        // Last: should the folder be read before a killed merge is undone, the old configuration
        // names only tables it had.
        transaction.write(file, text);
        transaction.commit();
        _wroteFiles = true;
    } catch (const TransactionError &failure) {
        return _failSave(failure, file, untouched, folder, true, errorsFound);
    }
    Log::debug(u"已成功备份文件到: "_s + backup);
    for (const QString &line : std::as_const(plan.keptLines))
        Log::warning(line);
    for (const QString &line : _supersededLines(type, verdict, plan.keptSuperseded))
        Log::warning(line);
    for (const QString &line : verdict.lines)
        Log::warning(line);
    Log::debug(u"保存配置成功！"_s);
    Log::debug(u"合并已完成!\n"_s);
    _logWarningsAndErrors(type, errorsFound);
    return MergeOutcome::merged;
}

MergeOutcome PatchMerge::_saveIntoResults(PlistType type, const QByteArray &text, const TableVerdict &verdict,
                                          bool errorsFound)
{
    const QString path = *_request.configPath;
    const QString output = _resolveOutputPath();
    const QString folder = QFileInfo(output).absolutePath();
    try {
        FolderTransaction transaction(folder, _request.lockWait);
        // The configuration picked from the results folder itself would be replaced without a copy.
        const QString existing = QFileInfo(output).canonicalFilePath();
        if (!existing.isEmpty() && existing == QFileInfo(path).canonicalFilePath()) {
            if (!_backupConfig(path, _generateBackupFileName(path), transaction))
                return MergeOutcome::stopped;
        }
        Log::debug(u"正在保存配置到路径: "_s + output + u"..."_s);
        transaction.write(output, text);
        transaction.commit();
    } catch (const TransactionError &failure) {
        return _failSave(failure, output, output, folder, false, errorsFound);
    }
    _wroteFiles = true;
    for (const QString &line : _supersededLines(type, verdict, {}))
        Log::warning(line);
    for (const QString &line : verdict.lines)
        Log::warning(line);
    Log::debug(u"保存配置成功！"_s);
    Log::debug(u"合并已完成!\n"_s);
    _logWarningsAndErrors(type, errorsFound);
    return MergeOutcome::merged;
}

MergeOutcome PatchMerge::_failSave(const TransactionError &failure, const QString &saved,
                                   const QString &untouched, const QString &root, bool efi, bool errorsFound)
{
    const std::optional<FileCause> &cause = failure.cause();
    // The configuration's own save says so, as the writer of a configuration always did.
    const bool save = cause && cause->operation == FileCause::Operation::write &&
                      QDir::cleanPath(cause->path) == QDir::cleanPath(saved);
    QString line = save ? u"写入文件失败! 失败原因: "_s + failure.message() : failure.message();
    if (cause && cause->isUsersToChange())
        line += adviceFor(cause, efi);
    Log::error(line);
    // An undo that could not be finished leaves its journal for the next writer (the message says
    // so): what it left is not as it was until then.
    _wroteFiles = FolderTransaction::journalKept(root);
    if (!_wroteFiles)
        Log::error(u"=> 已终止合并，未留下任何文件: "_s + untouched + u" 与合并前完全相同"_s);
    Log::error(u"合并失败!\n"_s);
    if (errorsFound)
        Log::error(u"注意: 合并过程中发现潜在错误,请检查并修复！"_s);
    return MergeOutcome::failed;
}

bool PatchMerge::_backupConfig(const QString &path, const QString &target, FolderTransaction &transaction)
{
    Log::debug(u"正在备份当前config配置文件..."_s);
    const QByteArray original = readWholeFile(path, u"配置文件"_s, FileReader::maxPlistBytes);
    // The backup keeps the configuration's permissions (one may be the user's alone).
    transaction.write(target, original, QFileInfo(path).permissions());
    // Only a backup read back whole lets the configuration be replaced.
    if (transaction.read(target) != original) {
        Log::error(u"备份文件 "_s + target + u" 校验失败: 读回的内容与 "_s + path +
                   u" 不一致！已终止操作，未写入任何文件！\n"_s);
        return false;
    }
    return true;
}

namespace {

// A dangling link is taken too: writing through it would land somewhere else.
bool isFree(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

} // namespace

QString PatchMerge::_generateBackupFileName(const QString &path)
{
    return _backupFileName(path, _backupNumber(path, false));
}

int PatchMerge::_backupNumber(const QString &path, bool keepsTables)
{
    for (int n = 1;; ++n) {
        if (isFree(_backupFileName(path, n)) && (!keepsTables || isFree(_tableBackupFolder(path, n))))
            return n;
    }
}

QString PatchMerge::_backupFileName(const QString &path, int number)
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

void PatchMerge::_logWarningsAndErrors(PlistType type, bool errorsFound) const
{
    if (errorsFound) {
        Log::error(u"注意: 合并过程中发现潜在错误,请检查并修复！"_s);
        return;
    }
    if (_request.overwriteEFI)
        return;
    const QString results = QFileInfo(_resolveOutputPath()).absolutePath();
    const QString configFolder = QFileInfo(*_request.configPath).absolutePath();
    // Clover loads the tables of ACPI/patched, not of ACPI itself.
    QString tables = QDir(configFolder).filePath(u"ACPI"_s);
    if (type == PlistType::clover)
        tables = QDir(tables).filePath(u"patched"_s);
    Log::warning(u"注意: 当前配置未设置为覆盖目标EFI模式!"_s);
    Log::warning(u"你需要手动进行以下操作:"_s);
    Log::warning(u"1. 你需要手动将 "_s + results + u" 目录下 config.plist 文件替换到 "_s + configFolder +
                 u" 目录下！"_s);
    Log::warning(u"2. 你需要手动将 "_s + results + u" 目录下所有 .aml 文件,拷贝到 "_s + tables +
                 u" 目录下！"_s);
}

QString PatchMerge::_configFileName() const
{
    return QFileInfo(_request.configPath.value_or(QString())).fileName();
}
