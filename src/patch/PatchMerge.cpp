#include "patch/PatchMerge.h"

#include "acpi/AcpiError.h"
#include "acpi/NaturalOrder.h"
#include "acpi/PatchEntries.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"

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

// The value at the key path, or null when a key is missing or a node on the way is no dictionary.
const PlistValue *findAt(const PlistDict &root, const QStringList &path)
{
    const PlistDict *dict = &root;
    const PlistValue *value = nullptr;
    for (const QString &key : path) {
        if (!dict)
            return nullptr;
        value = dict->find(key);
        if (!value)
            return nullptr;
        dict = value->isDict() ? &value->toDict() : nullptr;
    }
    return value;
}

// Refuses a document whose sections (and, where asked, their entries) are not of their kind.
void checkKinds(const PlistDict &root, PlistType type, const QString &fileName, bool checkEntries)
{
    for (const SectionKind &section : sectionKinds(type)) {
        const PlistValue *value = findAt(root, section.path);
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
    const PlistValue *value = findAt(root, path);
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

MergeOutcome PatchMerge::mergePlist()
{
    _wroteFiles = false;
    if (!validateConfigPath())
        return MergeOutcome::stopped;
    if (!findResultsFolder())
        return MergeOutcome::stopped;

    PlistInfo config = getPlistInfo(*configPath);
    if (!handlePlistLoadingError(config))
        return MergeOutcome::stopped;
    Log::debug(u"=> 当前引导类型: "_s + plistTypeValue(config.type));
    Log::debug(u"=> 当前config路径: "_s + *configPath);
    Log::debug(u"=> 当前补丁路径: "_s + *resultsFolder);
    if (!_keepsEveryValue(config, _configFileName()))
        return MergeOutcome::stopped;

    const PatchFileEntry entry = getPatchPlistForType(*resultsFolder, config.type);
    if (!validatePatchFile(entry))
        return MergeOutcome::stopped;
    PlistInfo snippet = getPlistInfo(entry.path);
    if (!handlePatchFileLoadingError(snippet, entry) || !_keepsEveryValue(snippet, entry.fileName))
        return MergeOutcome::stopped;

    MergeData data = setupData(config.root, snippet.root, config.type);
    if (!_hasEntriesToMerge(data, entry.fileName) || !_tablesMatchSnippet(config.type, data, entry.fileName))
        return MergeOutcome::stopped;
    if (data.sortedOrderMissing)
        seedSortedOrder(config.root, *data.sOrig);
    handleSsdts(config.type, *data.ssdts, *data.sOrig, data.errorsFound);
    if (config.type == PlistType::clover) {
        // A table Clover is told to leave out stays out, whatever SortedOrder says.
        const QStringList disabled = stringsAt(config.root, {u"ACPI"_s, u"DisabledAML"_s});
        for (const PlistValue &name : std::as_const(*data.ssdts)) {
            if (containsName(disabled, name.toString()))
                Log::warning(u"注意: "_s + name.toString() +
                             u" 位于 ACPI.DisabledAML 中，Clover 不会加载它！"_s);
        }
    }
    handlePatches(config.type, *data.patch, *data.pOrig, data.normalizeHeaders, data.errorsFound);
    handleDrops(config.type, *data.drops, *data.dOrig, data.normalizeHeaders, data.errorsFound);
    handleQuirks(*data.quirks, *data.quirksOrig);
    if (!_keepsEveryNote(config, _configFileName()))
        return MergeOutcome::stopped;
    return saveConfig(config.type, config.root, data, data.errorsFound);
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

bool PatchMerge::validateConfigPath() const
{
    if (!configPath || configPath->isEmpty()) {
        Log::warning(u"未选择目标 config.plist 文件！"_s);
        return false;
    }
    if (!QFileInfo(*configPath).isFile()) {
        // A FIFO or a device is there, but is never read.
        const QString special = FileReader::specialFileReason(*configPath);
        if (!special.isEmpty())
            Log::warning(u"无法读取目标 config.plist 文件："_s + *configPath + u": "_s + special);
        else
            Log::warning(u"未找到目标 config.plist 文件："_s + *configPath);
        return false;
    }
    return true;
}

bool PatchMerge::findResultsFolder()
{
    resultsFolder = getDefaultResultsFolder();
    return resultsFolder && !resultsFolder->isEmpty();
}

std::optional<QString> PatchMerge::getDefaultResultsFolder() const
{
    const QString base = outputDir.value_or(QString());
    const QString candidate = base.isEmpty() ? _resultsFolderName : QDir(base).filePath(_resultsFolderName);
    // A relative candidate is the desktop's (selectResultsFolder), never the working directory's.
    if (QDir::isAbsolutePath(candidate) && QFileInfo(candidate).isDir()) {
        const QList<PatchFileEntry> entries = _getPatchesPlists(candidate);
        if (std::any_of(entries.cbegin(), entries.cend(), [](const PatchFileEntry &e) { return e.exists; }))
            return candidate;
    }
    return selectResultsFolder(candidate);
}

std::optional<QString> PatchMerge::selectResultsFolder(const QString &path) const
{
    try {
        const QString resolved = Util::checkPath(path);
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

QList<PatchFileEntry> PatchMerge::_getPatchesPlists(const QString &folder) const
{
    QList<PatchFileEntry> entries;
    for (const auto &[type, fileName] : _patchFiles) {
        const QString path = QDir(folder).filePath(fileName);
        entries.append({path, QFileInfo(path).isFile(), fileName});
    }
    return entries;
}

PatchFileEntry PatchMerge::getPatchPlistForType(const QString &folder, PlistType type) const
{
    const QList<PatchFileEntry> entries = _getPatchesPlists(folder);
    return type == PlistType::openCore ? entries.at(0) : entries.at(1);
}

bool PatchMerge::validatePatchFile(const PatchFileEntry &entry) const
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
    if (name.contains(u'/') || name.contains(u'\\') || name == u"."_s || name == u".."_s)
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
    const QString results = resultsFolder.value_or(QString());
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

bool PatchMerge::handlePlistLoadingError(const PlistInfo &config) const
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

bool PatchMerge::handlePatchFileLoadingError(const PlistInfo &snippet, const PatchFileEntry &entry) const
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

MergeData PatchMerge::setupData(PlistDict &config, PlistDict &snippet, PlistType type) const
{
    const QString snippetName = getPatchPlistForType(QString(), type).fileName;
    // Every section of both documents is checked before either changes.
    checkKinds(config, type, _configFileName(), false);
    checkKinds(snippet, type, snippetName, true);

    MergeData data;
    if (type == PlistType::openCore) {
        const PlistValue *quirk = findAt(config, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s});
        data.normalizeHeaders = quirk && quirk->isBoolean() && quirk->toBoolean();
        data.errorsFound = quirk && !quirk->isBoolean();
    } else {
        data.sortedOrderMissing = !findAt(config, {u"ACPI"_s, u"SortedOrder"_s});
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

void PatchMerge::seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const
{
    const QString patched = QDir(QFileInfo(*configPath).absolutePath()).filePath(u"ACPI/patched"_s);
    if (!QFileInfo(patched).isDir())
        return;
    // What Clover loads from there on its own: every table but the DSDT and those it is told to skip.
    const PlistValue *dsdtName = findAt(config, {u"ACPI"_s, u"DSDT"_s, u"Name"_s});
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

void PatchMerge::handleSsdts(PlistType type, const PlistArray &newEntries, PlistArray &entries, bool) const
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

void PatchMerge::handlePatches(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                               std::optional<bool> normalizeHeaders, bool) const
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

void PatchMerge::handleDrops(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                             std::optional<bool> normalizeHeaders, bool) const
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
            checkNormalize(added, normalizeHeaders, rule.headerCheck);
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

void PatchMerge::handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const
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

bool PatchMerge::checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                                const QString &checkType)
{
    const bool normalize = normalizeHeaders.value_or(false);
    for (const QString &key : {u"OemTableId"_s, u"TableSignature"_s}) {
        const QByteArray bytes = headerBytes(entry.toDict().value(key));
        const bool hit = normalize ? getAsciiPrint(bytes) : bytes.contains('?');
        if (!hit)
            continue;
        Log::warning(normalize ? u"\n注意: NormalizeHeaders 已启用，且表 ID 包含不可打印字符！"_s
                               : u"\n注意: NormalizeHeaders 未启用，且表 ID 包含 '?' 字符！"_s);
        Log::warning(checkType + u" 可能无法匹配或应用！\n"_s);
        return true;
    }
    return false;
}

bool PatchMerge::getAsciiPrint(const QByteArray &bytes)
{
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\0'; }))
        return false;
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte > 126;
    });
}

MergeOutcome PatchMerge::saveConfig(PlistType type, const PlistDict &config, const MergeData &data,
                                    bool errorsFound)
{
    Log::debug(QString());
    // The text is made before anything is written: a value without an XML form ends the merge here.
    QByteArray text;
    try {
        text = _parser.plistText(config, [](const QString &why) { Log::error(why); }).toUtf8();
    } catch (const AcpiError &failure) {
        Log::error(u"写入文件失败! 失败原因: "_s + failure.message());
        Log::error(u"合并失败!\n"_s);
        logWarningsAndErrors(type, errorsFound);
        return MergeOutcome::failed;
    }
    return overwriteEFI ? _saveInPlace(type, text, data, errorsFound)
                        : _saveIntoResults(type, text, errorsFound);
}

bool PatchMerge::copyAmlFiles(PlistType type, const QString &path, const MergeData &data,
                              FolderTransaction &transaction, TablePlan &plan) const
{
    plan.target = QDir(QFileInfo(path).absolutePath()).filePath(u"ACPI"_s);
    if (type == PlistType::clover)
        plan.target = QDir(plan.target).filePath(u"patched"_s);
    // The folder found when the merge began: looked up once, held by this merge.
    plan.source = resultsFolder.value_or(QString());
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
            table.unchanged = !there.isSymLink() && table.previous == table.bytes;
            table.replaces = !table.unchanged;
        }
        plan.tables.append(table);
    }
    if (!taken.isEmpty()) {
        Log::error(u"=> 无法拷贝 SSDT 文件: 以下路径已被目录或其他非普通文件占用:\n   "_s +
                   taken.join(u"\n   "_s) + u"\n请移走它们后再合并！已终止操作，未写入任何文件！\n"_s);
        return false;
    }
    // The user's own tables that new ones replace are kept beside the backup (same number), never
    // in the table folder itself: Clover loads every table of ACPI/patched.
    const bool keepsTables = std::any_of(plan.tables.cbegin(), plan.tables.cend(),
                                         [](const TableCopy &table) { return table.replaces; });
    plan.backupNumber = _backupNumber(path, keepsTables);
    const QString keptFolder = _tableBackupFolder(path, plan.backupNumber);
    for (TableCopy &table : plan.tables) {
        if (!table.replaces || table.previous.isNull())
            continue;
        table.kept = QDir(keptFolder).filePath(table.name);
        transaction.write(table.kept, table.previous);
        Log::warning(u"注意: "_s + table.target + u" 将被新生成的同名表替换，原文件已备份到: "_s +
                     table.kept);
    }
    for (const TableCopy &table : std::as_const(plan.tables)) {
        Log::debug(u"正在拷贝 \" "_s + table.name + u" \" 到 "_s + plan.target + u" 目录..."_s);
        if (!table.unchanged)
            transaction.write(table.target, table.bytes);
    }
    return true;
}

MergeOutcome PatchMerge::_saveInPlace(PlistType type, const QByteArray &text, const MergeData &data,
                                      bool errorsFound)
{
    const QString path = *configPath;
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
    try {
        // The configuration, its backup, the tables and the kept copies of replaced tables: one
        // change of the configuration's folder.
        FolderTransaction transaction(folder, lockWait);
        TablePlan plan;
        plan.backupNumber = _backupNumber(path, false);
        if (!copyAmlFiles(type, path, data, transaction, plan))
            return MergeOutcome::stopped;
        const QString backup = _backupFileName(path, plan.backupNumber);
        if (!backupConfig(file, backup, transaction))
            return MergeOutcome::stopped;
        Log::debug(u"正在保存配置到路径: "_s + path + u"..."_s);
        // Last: should the folder be read before a killed merge is undone, the old configuration
        // names only tables it had.
        transaction.write(file, text);
        transaction.commit();
        _wroteFiles = true;
        Log::debug(u"已成功备份文件到: "_s + backup);
    } catch (const TransactionError &failure) {
        return _failSave(type, failure.message(), file, untouched, errorsFound);
    }
    Log::debug(u"保存配置成功！"_s);
    Log::debug(u"合并已完成!\n"_s);
    logWarningsAndErrors(type, errorsFound);
    return MergeOutcome::merged;
}

MergeOutcome PatchMerge::_saveIntoResults(PlistType type, const QByteArray &text, bool errorsFound)
{
    const QString path = *configPath;
    const QString output = resolveOutputPath();
    try {
        FolderTransaction transaction(QFileInfo(output).absolutePath(), lockWait);
        // The configuration picked from the results folder itself would be replaced without a copy.
        const QString existing = QFileInfo(output).canonicalFilePath();
        if (!existing.isEmpty() && existing == QFileInfo(path).canonicalFilePath()) {
            if (!backupConfig(path, _generateBackupFileName(path), transaction))
                return MergeOutcome::stopped;
        }
        Log::debug(u"正在保存配置到路径: "_s + output + u"..."_s);
        transaction.write(output, text);
        transaction.commit();
    } catch (const TransactionError &failure) {
        return _failSave(type, failure.message(), output, output, errorsFound);
    }
    _wroteFiles = true;
    Log::debug(u"保存配置成功！"_s);
    Log::debug(u"合并已完成!\n"_s);
    logWarningsAndErrors(type, errorsFound);
    return MergeOutcome::merged;
}

MergeOutcome PatchMerge::_failSave(PlistType type, const QString &failure, const QString &saved,
                                   const QString &untouched, bool errorsFound)
{
    // The configuration's own save says so, as the writer of a configuration always did.
    const bool save = failure.startsWith(AtomicFile::writeVerb + saved + u": "_s);
    Log::error(save ? u"写入文件失败! 失败原因: "_s + failure : failure);
    Log::error(u"=> 已终止合并，未留下任何文件: "_s + untouched + u" 与合并前完全相同"_s);
    _wroteFiles = false;
    Log::error(u"合并失败!\n"_s);
    logWarningsAndErrors(type, errorsFound);
    return MergeOutcome::failed;
}

bool PatchMerge::backupConfig(const QString &path, const QString &target, FolderTransaction &transaction)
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

QString PatchMerge::resolveOutputPath() const
{
    if (overwriteEFI)
        return *configPath;
    return QDir(resultsFolder.value_or(QString())).filePath(_configFileName());
}

void PatchMerge::logWarningsAndErrors(PlistType type, bool errorsFound) const
{
    if (errorsFound) {
        Log::error(u"注意: 合并过程中发现潜在错误,请检查并修复！"_s);
        return;
    }
    if (overwriteEFI)
        return;
    const QString results = QFileInfo(resolveOutputPath()).absolutePath();
    const QString configFolder = QFileInfo(*configPath).absolutePath();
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
    return QFileInfo(configPath.value_or(QString())).fileName();
}
