/*
 * Merges a generated snippet and its tables from a results folder into an OpenCore or Clover
 * configuration. A plan is worked out first: both documents are loaded and checked, MergeData
 * points into their sections, MergePlanner decides what happens to tables and entries, and the
 * configuration tree is edited and turned into its new text. Applying the plan is a separate step.
 * The request and the results folder live in members, so _begin or applyPlan has to set them
 * before the other steps. mergePlist keeps locks over both steps, while applyPlan locks again and
 * checks that nothing changed since planning.
 */
#include "patch/PatchMerge.h"

#include "acpi/AcpiError.h"
#include "acpi/DSDT.h"
#include "acpi/NaturalOrder.h"
#include "acpi/PatchEntries.h"
#include "acpi/PlistRewriter.h"
#include "core/FileReader.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"
#include "core/Util.h"
#include "efi/EfiBoundary.h"
#include "patch/MergePlanner.h"
#include "patch/MergeSummary.h"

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

// Parents stand before their children, so an ACPI of the wrong kind is reported as such before a
// section inside it is looked up. A type other than openCore gets the Clover layout.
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
        // An absent section is no error: createSections adds it later.
        if (!value)
            continue;
        const QString where = fileName + u" 中的 "_s + section.path.join(u'.');
        if (value->type() != section.type) {
            throw AcpiError(where + u" 应为 "_s + PlistValue::typeName(section.type) + u"，而是 "_s +
                            value->typeName() + u"，未做任何修改"_s);
        }
        // Entries are checked for the snippet alone. A malformed entry in the user's configuration
        // does not stop the merge; _mergeEntries counts it and reports it at the end.
        if (!checkEntries || section.element == PlistValue::Type::null)
            continue;
        const PlistArray &entries = value->toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).type() != section.element) {
                // Positions are counted from one for the reader: index 0 is reported as item 1.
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
    // Paths given without a kind are read back by sectionsOf as arrays; the dictionaries have to
    // name theirs.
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
    // These point into the document's own tree, so the document must outlive them, and a key added
    // to a dictionary above them may move what they point to.
    PlistArray *tables;
    PlistArray *patches;
    PlistArray *drops;
    PlistDict *quirks;
};

// Run createSections first: ensurePath then finds what is there and inserts nothing, so taking the
// second pointer cannot disturb the first.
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

// Gives the bytes of a header field whether it is stored as data or as text. A missing field or
// another kind gives no bytes, which _checkNormalize takes as nothing to warn about.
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
        // Elements that are not text are passed over, so one bad element does not hide the other
        // names.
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
// The OpenCore snippet has to be listed first: _getPatchPlistForType picks it by position 0 and
// the Clover one by position 1.
PatchMerge::PatchMerge(const QString &resultsFolderName)
    : _resultsFolderName(resultsFolderName), _patchFiles{{PlistType::openCore, openCoreSnippet},
                                                         {PlistType::clover, cloverSnippet}}
{
}

// Clears what an earlier run left in the members, so one object can merge several times.
// _planFailed matters most: left set, it would turn a later plain refusal into a failure. On false
// the reason has already been logged.
bool PatchMerge::_begin(const MergeRequest &request)
{
    _request = request;
    _resultsFolder.reset();
    _wroteFiles = false;
    _planFailed = false;
    return _validateConfigPath() && _findResultsFolder();
}

MergeOutcome PatchMerge::mergePlist(const MergeRequest &request)
{
    MergeRequest whole = request;
    // mergePlist goes on to write, so a dryRun flag that came with the request is dropped here.
    whole.dryRun = false;
    if (!_begin(whole))
        return MergeOutcome::stopped;
    // Held from the first read to the last write: no batch replaces the snippets and tables
    // meanwhile, and two merges into one configuration never lose one of them.
    std::optional<FolderLock> holdingResults;
    // The optionals let go of their locks when the function returns, by whichever path.
    std::optional<FolderLock> holdingConfig;
    if (!_holdFolders(holdingResults, holdingConfig))
        return MergeOutcome::stopped;
    const std::optional<MergePlan> plan = _plan();
    // An empty plan normally means a refusal the user can act on. _planFailed marks the other
    // case, such as a new text that could not be made.
    if (!plan)
        return _planFailed ? MergeOutcome::failed : MergeOutcome::stopped;
    return _apply(*plan);
}

// The locks end with this call, so the folders may change before the plan is used; applyPlan
// therefore compares them with what the plan observed.
std::optional<MergePlan> PatchMerge::planMerge(const MergeRequest &request)
{
    if (!_begin(request))
        return std::nullopt;
    std::optional<FolderLock> holdingResults;
    std::optional<FolderLock> holdingConfig;
    // A dry run takes no lock (taking one first undoes what a killed writer left, which writes): it
    // reads the folders as they are.
    if (!request.dryRun && !_holdFolders(holdingResults, holdingConfig))
        return std::nullopt;
    return _plan();
}

MergeApplied PatchMerge::applyPlan(const MergePlan &plan)
{
    // The request is rebuilt from the plan without _begin, so the results folder is the one
    // planned with and is not looked up again. Fields that served the planning alone, such as
    // machine and bootedFor, keep their defaults.
    _request = MergeRequest();
    _request.outputDir = plan.outputDir;
    _request.configPath = plan.configPath;
    _request.overwriteEFI = plan.inPlace;
    _request.lockWait = plan.lockWait;
    _resultsFolder = plan.resultsFolder;
    _wroteFiles = false;
    std::optional<FolderLock> holdingResults;
    std::optional<FolderLock> holdingConfig;
    if (!_holdFolders(holdingResults, holdingConfig))
        return {};
    // Compared under the locks: done before them, another writer using the same locks could still
    // change the folders between the comparison and the write.
    if (const std::optional<QString> changed = _changedSince(plan))
        return {MergeOutcome::stopped, *changed};
    return {_apply(plan), QString()};
}

// Works on the documents in memory and the members _begin set. An empty result has been logged by
// the step that refused. _setupData and readWholeFile can also throw AcpiError, which is not
// caught here and reaches the caller.
std::optional<MergePlan> PatchMerge::_plan()
{
    PlistInfo config = getPlistInfo(*_request.configPath);
    if (!_handlePlistLoadingError(config))
        return std::nullopt;
    Log::debug(u"=> 当前引导类型: "_s + plistTypeValue(config.type));
    Log::debug(u"=> 当前config路径: "_s + *_request.configPath);
    Log::debug(u"=> 当前补丁路径: "_s + *_resultsFolder);
    if (!_keepsEveryValue(config, _configFileName()))
        return std::nullopt;

    // The kind of the configuration picks the snippet, so the other snippet may be absent without
    // harm to the merge.
    const PatchFileEntry entry = _getPatchPlistForType(*_resultsFolder, config.type);
    if (!_validatePatchFile(entry))
        return std::nullopt;
    PlistInfo snippet = getPlistInfo(entry.path);
    if (!_handlePatchFileLoadingError(snippet, entry) || !_keepsEveryValue(snippet, entry.fileName))
        return std::nullopt;

    // data holds pointers into config.root and snippet.root. Both locals have to stay where they
    // are, and neither root may be replaced, until the last merge step below has run.
    MergeData data = _setupData(config.root, snippet.root, config.type);
    if (!_hasEntriesToMerge(data, entry.fileName) || !_tablesMatchSnippet(config.type, data, entry.fileName))
        return std::nullopt;

    MergePlan plan;
    plan.configPath = *_request.configPath;
    // Said before anything is decided or written: the results may not be for this EFI as it is.
    plan.madeFor = ResultsOrigin::check(*_resultsFolder, plan.configPath, _request.bootedFor);
    if (plan.madeFor.any())
        Log::warning(MergeSummary::madeForText(plan));
    plan.outputDir = _request.outputDir.value_or(QString());
    plan.resultsFolder = *_resultsFolder;
    plan.inPlace = _request.overwriteEFI;
    plan.lockWait = _request.lockWait;
    plan.type = config.type;
    plan.snippetName = entry.fileName;
    plan.outputPath = _resolveOutputPath();
    plan.errorsFound = data.errorsFound;

    // The configuration is written where it is: through a link only while that leads to a file in
    // the configuration's own folder (a link from elsewhere would have the merge rewrite a file
    // outside the EFI).
    const QFileInfo given(plan.configPath);
    // The folder that holds the configuration is the boundary: links found to lead out of it are
    // refused.
    const QString folder = given.absolutePath();
    const EfiBoundary boundary(folder);
    QList<std::pair<QString, QString>> refused;
    plan.configFile = plan.configPath;
    if (plan.inPlace && given.isSymLink()) {
        const QString target = EfiBoundary::resolved(plan.configPath);
        if (boundary.contains(target)) {
            // From here the target is what gets read and observed as the file to write, while
            // messages and the planner keep the path the user gave.
            plan.configFile = target;
            Log::debug(u"=> "_s + plan.configPath + u" 是指向 "_s + target +
                       u" 的链接, 将合并到它指向的文件"_s);
        } else {
            // Label and path travel in one string, parted by the unit separator that _logRefusals
            // splits at. The refusal is collected instead of returned at once, so the user sees it
            // together with the links the planner refuses.
            refused.append({u"config.plist 本身"_s + u'\x1f' + plan.configPath, target});
        }
    }
    if (!plan.inPlace) {
        // The copy goes into the results folder, never through a link out of it.
        const EfiBoundary results(*_resultsFolder);
        if (const std::optional<EfiBoundary::Link> link = results.linkOutside(plan.outputPath)) {
            _logRefusals({{u"结果目录中的 "_s + _configFileName() + u'\x1f' + link->path, link->leadsTo}},
                         *_resultsFolder);
            return std::nullopt;
        }
    }

    // The input borrows the configuration tree and the snippet arrays by pointer, so it is of use
    // only while these are alive.
    MergePlanner::Input input;
    input.type = config.type;
    input.config = &config.root;
    input.snippetTables = data.ssdts;
    input.tableComments = _tableComments(config.type, data);
    input.snippetRenames = data.patch;
    input.snippetDrops = data.drops;
    input.configPath = plan.configPath;
    input.resultsFolder = *_resultsFolder;
    input.sortedOrderMissing = data.sortedOrderMissing;
    input.inPlace = plan.inPlace;
    input.machine = _request.machine;
    // Decided before the tree is edited: the positions it gives for the user's tables are indexes
    // into the list as it was loaded, and _mergeTables relies on them.
    MergePlanner::Result decided = MergePlanner::decide(input);
    for (const MergePlanner::Refusal &refusal : std::as_const(decided.refusals))
        refused.append({refusal.what + u'\x1f' + refusal.link.path, refusal.link.leadsTo});
    // Nothing has been written and the tree is still unedited, so leaving here needs no undo.
    if (!refused.isEmpty()) {
        _logRefusals(refused, folder);
        return std::nullopt;
    }
    if (config.type == PlistType::openCore && !data.patch->isEmpty() && !_request.machine)
        Log::debug(u"=> 没有加载固件的 ACPI 表: 未检查 "_s + _configFileName() +
                   u" 的改名与删除对新表的影响"_s);
    plan.tables = decided.tables;
    plan.userTables = decided.users;
    plan.renames = decided.renames;
    plan.drops = decided.drops;
    plan.tableFolder = decided.tableFolder;
    plan.tableFolderExists = decided.tableFolderExists;
    plan.observed = decided.observed;

    // The configuration as the merge leaves it: its own entries as they were, what it lacks after.
    if (data.sortedOrderMissing)
        plan.seeded = _seedSortedOrder(config.root, *data.sOrig);
    // The seeded names are in the list by now, so the new tables are appended behind those Clover
    // already loads from the folder.
    _mergeTables(config.type, plan, data);
    const bool openCore = config.type == PlistType::openCore;
    // The last argument names the entries in the NormalizeHeaders warning. An empty one turns that
    // check off, as it concerns an OpenCore quirk.
    _mergeEntries(config.type, u"Patch 补丁"_s, plan, plan.renames, *data.patch, *data.pOrig,
                  data.normalizeHeaders, openCore ? u"Patch"_s : QString());
    _mergeEntries(config.type, u"Drop 补丁"_s, plan, plan.drops, *data.drops, *data.dOrig,
                  data.normalizeHeaders, openCore ? u"Dropped table"_s : QString());
    // Quirks follow the tables and entries for a reason. For Clover quirksOrig is the ACPI
    // dictionary itself, which holds the arrays the earlier steps edit through data, and a key
    // inserted there could move them.
    plan.quirks = _handleQuirks(*data.quirks, *data.quirksOrig);
    if (!openCore) {
        // Clover has no switch per table: a table it is to leave out is listed in DisabledAML.
        PlistArray &disabled = PatchEntries::ensurePath(config.root, {u"ACPI"_s, u"DisabledAML"_s}).asArray();
        // The names the user had listed, read before the loop adds its own.
        QStringList listed;
        for (const PlistValue &name : std::as_const(disabled))
            listed << name.toString();
        for (const PlannedTable &table : std::as_const(plan.tables)) {
            // A table the user's list already keeps off stays off, with a warning. One the plan
            // wants off is added unless listed in whatever case: with ssdt-ec.aml there,
            // SSDT-EC.aml is not added.
            if (table.entryOff)
                Log::warning(u"注意: "_s + table.name + u" 位于 ACPI.DisabledAML 中，Clover 不会加载它！"_s);
            else if (table.fate == PlannedTable::Fate::disabled && !containsName(listed, table.name))
                disabled.append(table.name);
        }
    }
    // Asked once the tree has its final shape, since removing a superseded entry can take away the
    // place a comment was attached to.
    if (!_keepsEveryNote(config, _configFileName()))
        return std::nullopt;

    // The text is made before anything is written: a value without an XML form ends the merge here.
    // Only what the merge adds or changes differs from the file (users keep their EFI in git).
    try {
        // The rewriter gets the source text along with the edited tree, so parts the merge did not
        // touch can keep their bytes. When it has to rewrite the whole file it gives a reason,
        // which is passed on as a warning.
        const PlistRewriter::Result text =
            PlistRewriter::rewrite(config.source, config.root, [](const QString &why) { Log::error(why); });
        if (!text.rewrittenWhole.isEmpty())
            Log::warning(u"=> 无法只改动 "_s + _configFileName() + u" 中合并新增和修改的条目 ("_s +
                         text.rewrittenWhole + u")，已按其原有缩进重写整个文件"_s);
        plan.configText = text.bytes;
    } catch (const AcpiError &failure) {
        Log::error(u"写入文件失败! 失败原因: "_s + failure.message());
        Log::error(u"=> 已终止合并，未写入任何文件"_s);
        Log::error(u"合并失败!\n"_s);
        // Makes mergePlist answer failed where an empty plan alone would mean stopped.
        _planFailed = true;
        return std::nullopt;
    }
    // The bytes as they are on disk now, handed to _planWrites beside the new text.
    const QByteArray original = readWholeFile(plan.configFile, u"配置文件"_s, FileReader::maxPlistBytes);
    plan.observed << MergePlanner::observe(plan.configFile);
    // With a link both ends are recorded, because the link can be pointed elsewhere while its old
    // target stays the same.
    if (plan.configFile != plan.configPath)
        plan.observed << MergePlanner::observe(plan.configPath);
    plan.observed << MergePlanner::observe(entry.path);
    if (!_planWrites(plan, original, decided.ownership))
        return std::nullopt;
    return plan;
}

// Maps a table's Path to its Comment, read from the OpenCore snippet for both kinds of
// configuration. If a Path occurs twice, the later entry's comment wins.
QHash<QString, QString> PatchMerge::_tableComments(PlistType type, const MergeData &data) const
{
    QHash<QString, QString> comments;
    const auto take = [&comments](const PlistArray &add) {
        for (const PlistValue &entry : add) {
            if (entry.isDict())
                comments.insert(stringAt(entry, u"Path"_s), stringAt(entry, u"Comment"_s));
        }
    };
    if (type == PlistType::openCore) {
        take(*data.ssdts);
        return comments;
    }
    // The batch writes both snippets at once: the OpenCore one holds the comments.
    const PatchFileEntry openCore = _getPatchPlistForType(*_resultsFolder, PlistType::openCore);
    // The comments are a help and not a condition: without the OpenCore snippet a Clover merge
    // goes on with an empty map.
    if (!openCore.exists)
        return comments;
    const PlistInfo snippet = getPlistInfo(openCore.path);
    // This snippet has not been through checkKinds, so the section's kind is tested here before it
    // is read as an array.
    if (const PlistValue *add = PatchEntries::findAtPath(snippet.root, {u"ACPI"_s, u"Add"_s});
        add && add->isArray())
        take(add->toArray());
    return comments;
}

// Logs one message for a whole set of refused links. Each pair holds the label and link path
// joined by the unit separator, then the place the link leads to.
void PatchMerge::_logRefusals(const QList<std::pair<QString, QString>> &links, const QString &folder) const
{
    QString message = u"=> 合并已拒绝: 以下链接指向 "_s + QDir::toNativeSeparators(folder) +
                      u" 之外，合并不会经链接读取或写入 EFI 之外的文件:"_s;
    for (const auto &[named, target] : links) {
        const QString what = named.section(u'\x1f', 0, 0);
        // Takes everything after the first separator, so the path comes back whole.
        const QString path = named.section(u'\x1f', 1);
        message += u"\n   "_s + what + u": "_s + QDir::toNativeSeparators(path) + u" 是一个链接，指向 "_s +
                   QDir::toNativeSeparators(target);
    }
    message +=
        u"\n请删除这些链接 (需要时把它们指向的文件复制到原处) 后再合并！已终止操作，未写入任何文件！\n"_s;
    Log::error(message);
}

// Edits the configuration's table list in place, in three steps: entries of superseded tables are
// removed, entries for the new tables are built from the snippet's, and these are appended. The
// user's other entries keep their order. What to do with each table was settled by the planner;
// nothing is decided anew here.
void PatchMerge::_mergeTables(PlistType type, const MergePlan &plan, MergeData &data) const
{
    PlistArray &entries = *data.sOrig;
    Log::debug(QString());
    if (plan.tables.isEmpty()) {
        Log::warning(u"=> 未找到 SSDT 表！跳过..."_s);
        return;
    }
    Log::debug(u"=> 正在检查目标 SSDT 表（共 "_s + QString::number(plan.tables.size()) + u" 个）..."_s);
    // Counted before the list changes, so the number covers the user's entries alone. Clover's
    // list holds names instead of dictionaries and is not counted.
    const qsizetype malformed =
        type == PlistType::openCore
            ? std::count_if(entries.cbegin(), entries.cend(), [](const PlistValue &e) { return !e.isDict(); })
            : 0;

    // Older tables of ours that the new ones cover leave the list; the comments they carried go to
    // the first new table that takes over.
    QList<PlistNotes> handedOver(plan.tables.size());
    const auto heirOf = [&](const PlannedUserTable &user) {
        for (qsizetype t = 0; t < plan.tables.size(); ++t) {
            if (!user.by.isEmpty() && plan.tables.at(t).name == user.by.first())
                return t;
        }
        // Without an heir the old entry's comments have no new place, and it is left to
        // _keepsEveryNote to stop the merge if one is lost.
        return qsizetype(-1);
    };
    QList<qsizetype> positions;
    for (const PlannedUserTable &user : plan.userTables) {
        if (!user.superseded)
            continue;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // An OpenCore entry is found by its index in the loaded list. For Clover the index may
            // no longer hold, because _seedSortedOrder can have put names in front, so the name is
            // compared, ignoring case.
            const bool same = type == PlistType::openCore
                                  ? i == user.position
                                  : entries.at(i).isString() &&
                                        entries.at(i).toString().compare(user.name, Qt::CaseInsensitive) == 0;
            // An index is taken once, even if two superseded tables match it. Listed twice, it
            // would also remove the neighbour that had moved into the gap. A Clover name that
            // stands in the list twice gives two indexes, and both go.
            if (!same || positions.contains(i))
                continue;
            positions << i;
            const qsizetype heir = heirOf(user);
            // Comments add up when several old tables have the same heir, in the order in which
            // the old tables are visited.
            if (heir >= 0)
                handedOver[heir].before += PlistParser::notesOf(entries.at(i));
        }
    }
    if (!positions.isEmpty()) {
        Log::debug(u"=> 正在移除 "_s + QString::number(positions.size()) + u" 个已被取代的本程序旧表..."_s);
        // Removed from the back so that the remaining indexes stay right: with 1 and 3, taking out
        // 3 first leaves 1 in place, whereas taking out 1 first would shift 3 to 2.
        std::sort(positions.begin(), positions.end(), std::greater<>());
        for (const qsizetype position : std::as_const(positions))
            entries.removeAt(position);
    }

    PlistArray adding;
    for (qsizetype t = 0; t < plan.tables.size(); ++t) {
        const PlannedTable &table = plan.tables.at(t);
        Log::debug(u"=> 正在检查 "_s + table.name + u"..."_s);
        // Nothing is copied from the snippet's entry, so the user's own switch and comment stand.
        if (table.entryExisted) {
            Log::debug(u"=> 已找到相同 SSDT 表 "_s + table.name + u"，保留 "_s + _configFileName() +
                       u" 中原有的条目..."_s);
            continue;
        }
        PlistValue added;
        for (const PlistValue &entry : std::as_const(*data.ssdts)) {
            // Matched by the name the snippet uses. table.name is the name it is written under,
            // which can differ, so searching for that could miss the entry. The first match is
            // taken.
            if ((type == PlistType::openCore ? entry.toDict().value(u"Path"_s).toString()
                                             : entry.toString()) == table.snippetName) {
                added = entry;
                break;
            }
        }
        // Both fields are overwritten from the plan: Path because the table may have been renamed,
        // Enabled because the planner can decide to add it switched off.
        if (type == PlistType::openCore) {
            PlistDict &dict = added.asDict();
            dict.insert(u"Path"_s, table.name);
            dict.insert(u"Enabled"_s, table.fate == PlannedTable::Fate::enabled);
        } else {
            // A Clover entry is nothing but the name, so a new value replaces it and the snippet's
            // comments have to be carried over by hand. A disabled table is listed here too; _plan
            // switches it off through DisabledAML.
            PlistValue name(table.name);
            if (added.notes())
                name.setNotes(*added.notes());
            added = name;
        }
        if (!handedOver.at(t).before.isEmpty()) {
            PlistNotes notes = added.notes() ? *added.notes() : PlistNotes();
            // The inherited comments go above those of the snippet's own entry, and neither set is
            // lost.
            notes.before = handedOver.at(t).before + notes.before;
            added.setNotes(notes);
        }
        adding.append(added);
    }
    Log::debug(u"=> 正在添加 "_s + QString::number(adding.size()) + u" 个 SSDT 表..."_s);
    // Appended in one go behind the user's entries, in the order of the plan.
    entries.append(adding);
    if (malformed > 0)
        Log::error(u"\n注意: 已找到 "_s + QString::number(malformed) + u" 个格式错误的 SSDT 表,请修复 "_s +
                   _configFileName() + u"！"_s);
}

// Serves both the renames and the drops. planned runs parallel to newEntries: item k of one is the
// decision on item k of the other, so neither list may be filtered or sorted on its own. The
// configuration's own entries are never altered, just added to.
void PatchMerge::_mergeEntries(PlistType type, const QString &what, const MergePlan &plan,
                               const QList<PlannedEntry> &planned, PlistArray &newEntries,
                               PlistArray &entries, std::optional<bool> normalizeHeaders,
                               const QString &headerCheck) const
{
    Log::debug(QString());
    if (newEntries.isEmpty()) {
        Log::debug(u"=> 未找到 "_s + what + u"！跳过..."_s);
        return;
    }
    Log::debug(u"=> 正在检查目标 "_s + what + u"（共 "_s + QString::number(newEntries.size()) +
               u" 个）..."_s);
    // Counted before the new entries join, so the message at the end speaks of the user's entries
    // alone.
    const qsizetype malformed =
        std::count_if(entries.cbegin(), entries.cend(), [](const PlistValue &e) { return !e.isDict(); });
    PlistArray adding;
    // The loop is bounded by both lists, so neither index can run past its end.
    for (qsizetype k = 0; k < newEntries.size() && k < planned.size(); ++k) {
        PlistValue entry = newEntries.at(k);
        Log::debug(u"=> 正在检查 "_s + planned.at(k).label + u"..."_s);
        // The user's equal entry wins: the snippet's is left out, and the comments of the entries
        // it matched are named in the log.
        if (planned.at(k).fate == PlannedEntry::Fate::alreadyThere) {
            Log::debug(u"=> 已找到相同 "_s + what + u"，保留 "_s + _configFileName() + u" 中原有的条目 ("_s +
                       QStringList(planned.at(k).usersComments).join(u", "_s) + u")，不添加重复的..."_s);
            continue;
        }
        // This only warns. The result is ignored and the entry is added either way.
        if (!headerCheck.isEmpty())
            _checkNormalize(entry, normalizeHeaders, headerCheck);
        PlistDict &dict = entry.asDict();
        // The two loaders have opposite switches: an entry added off gets Enabled = false for
        // OpenCore and Disabled = true for Clover. Other entries keep what the snippet says.
        if (planned.at(k).fate == PlannedEntry::Fate::addedOff) {
            if (type == PlistType::openCore)
                dict.insert(u"Enabled"_s, false);
            else
                dict.insert(u"Disabled"_s, true);
        }
        // The table it is for may go in under a name of its own.
        if (dict.contains(u"Comment"_s))
            dict.insert(u"Comment"_s, plan.asWritten(dict.value(u"Comment"_s).toString()));
        // The changes above were made to the local entry, and this is what joins the
        // configuration.
        adding.append(entry);
    }
    Log::debug(u"=> 正在添加 "_s + QString::number(adding.size()) + u" 个 "_s + what + u"..."_s);
    entries.append(adding);
    if (malformed > 0) {
        const QString drop = what.startsWith(u"Drop"_s) ? QString() : u"已找到 "_s;
        Log::error(u"\n注意: "_s + drop + QString::number(malformed) + u" 个格式错误的 "_s + what +
                   u",请修复 "_s + _configFileName() + u"！"_s);
    }
}

// Loads a document and tells its kind by its keys. There are three outcomes besides a usable
// document: loadMessage is set when the file does not read, error when its ACPI is not a
// dictionary, and the type stays unknown when it reads but has the marks of neither loader.
PlistInfo PatchMerge::getPlistInfo(const QString &path) const
{
    PlistInfo info;
    PlistParseResult result = _parser.loadPlist(path);
    if (result.status != PlistParseStatus::success) {
        info.root = std::move(result.map);
        // The message must not stay empty, so a parser that gives no reason is represented by the
        // name of its status.
        info.loadMessage = result.message.isEmpty() ? plistParseStatusName(result.status) : result.message;
        return info;
    }
    try {
        // Clover is asked first, so a document with marks of both, say SMBIOS and PlatformInfo,
        // counts as Clover.
        if (_hasCloverFeatures(result.map))
            info.type = PlistType::clover;
        else if (_hasOpenCoreFeatures(result.map))
            info.type = PlistType::openCore;
        // Moved out after the two tests, which still read the map.
        info.root = std::move(result.map);
        info.inexact = std::move(result.inexact);
        info.notes = std::move(result.notes);
        info.source = std::move(result.source);
    } catch (const AcpiError &failure) {
        // Leaves an empty document beside the error, so no caller can go on with sections of the
        // wrong kind.
        info.type = PlistType::unknown;
        info.root = PlistDict();
        info.error = failure.message();
    }
    return info;
}

namespace {

// Tells whether ACPI holds at least one of the keys, whatever their values. No ACPI at all is a
// plain no, while an ACPI that is not a dictionary throws, which getPlistInfo turns into its
// error.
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
    // The second test recognises a configuration whose ACPI has none of these keys, or that has no
    // ACPI, by its SMBIOS section.
    return hasAcpiKey(root, {u"SortedOrder"_s, u"DSDT"_s, u"DropTables"_s}) || root.contains(u"SMBIOS"_s);
}

bool PatchMerge::_hasOpenCoreFeatures(const PlistDict &root)
{
    // None of these three keys is shared with the Clover test, and PlatformInfo settles it for a
    // document without them.
    return hasAcpiKey(root, {u"Add"_s, u"Patch"_s, u"Delete"_s}) || root.contains(u"PlatformInfo"_s);
}

bool PatchMerge::_validateConfigPath() const
{
    if (!_request.configPath || _request.configPath->isEmpty()) {
        Log::warning(u"未选择目标 config.plist 文件！"_s);
        return false;
    }
    // isFile() follows links, so a link to a regular file passes here; where it leads is judged
    // later in _plan.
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
    // With the output folder /out and the name Results this gives /out/Results. Without an output
    // folder the bare name stays relative.
    const QString candidate = base.isEmpty() ? _resultsFolderName : QDir(base).filePath(_resultsFolderName);
    // A relative candidate is the desktop's (_selectResultsFolder), never the working directory's.
    if (QDir::isAbsolutePath(candidate) && QFileInfo(candidate).isDir()) {
        const QList<PatchFileEntry> entries = _getPatchesPlists(candidate);
        // One snippet is enough at this point: which of the two is needed is known only after the
        // configuration has been read.
        if (std::any_of(entries.cbegin(), entries.cend(), [](const PatchFileEntry &e) { return e.exists; }))
            return candidate;
    }
    // An absolute candidate also ends up here when it is missing or holds no snippet, so that the
    // reason gets logged in one place.
    return _selectResultsFolder(candidate);
}

// Cleans an absolute path and places a relative one on the desktop. Empty when the desktop is not
// known, which _selectResultsFolder reports as a failure.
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
        // The same test as in _getDefaultResultsFolder, repeated because a relative path has now
        // become another folder.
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

// Takes both locks it needs or leaves none held. The order is fixed, results before configuration,
// so two merges over the same folders cannot each hold what the other waits for.
bool PatchMerge::_holdFolders(std::optional<FolderLock> &results, std::optional<FolderLock> &config) const
{
    try {
        results.emplace(*_resultsFolder, _request.lockWait);
    } catch (const FolderUnavailable &failure) {
        _logUnavailable(failure, *_resultsFolder, false);
        return false;
    }
    // Without overwriteEFI the merged configuration is a copy in the results folder, so the
    // configuration's own folder needs no lock.
    if (!_request.overwriteEFI)
        return true;
    const QString folder = QFileInfo(*_request.configPath).absolutePath();
    try {
        config.emplace(folder, _request.lockWait);
    } catch (const FolderUnavailable &failure) {
        // The first lock is given back before the failure is reported, so no other writer is kept
        // waiting by a merge that will not run.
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
    // The efi flag changes the advice, not the cause: another output folder can be chosen for
    // results, but the folder of a configuration merged in place has to be put right itself.
    if (cause && cause->isNoSpace())
        return efi ? u", 请释放磁盘空间后再合并"_s : u", 请释放磁盘空间或选择其他输出目录"_s;
    if (cause && cause->isNoPermission())
        return efi ? u", 请确认该目录可以写入 (EFI 分区已挂载为可读写, 且你有写入权限) 后再合并"_s
                   : u", 请选择可写的输出目录"_s;
    // Something of someone else's stands where the folder goes (a folder link loop, a file).
    if (cause && (cause->error == EISDIR || cause->error == ELOOP))
        return u", 请移走它后再合并"_s;
    // Reached when the cause is unknown or is none of those above.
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
    // A busy folder arrives as the general failure, so its actual type is tested. It gets a
    // message of its own because waiting is the remedy, and the lock's message is then not logged.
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

// Returns an entry for both snippets even if a file is absent, with exists saying so. Leaving
// absent ones out would shift the positions _getPatchPlistForType depends on.
QList<PatchFileEntry> PatchMerge::_getPatchesPlists(const QString &folder) const
{
    QList<PatchFileEntry> entries;
    for (const auto &[type, fileName] : _patchFiles) {
        const QString path = QDir(folder).filePath(fileName);
        entries.append({path, QFileInfo(path).isFile(), fileName});
    }
    return entries;
}

// A type other than openCore gives the Clover entry. _setupData calls this with no folder just to
// learn the file name, so path and exists mean nothing there.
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
    // exists dates from the listing of the folder; the disk is asked again right before loading.
    if (!QFileInfo(entry.path).isFile()) {
        Log::error(u"未找到所需修补文件："_s + entry.path + u"！已终止操作！\n"_s);
        return false;
    }
    Log::debug(u"正在加载补丁 "_s + entry.fileName + u"..."_s);
    return true;
}

// One value that cannot be written back as it was is enough to refuse, wherever in the document it
// stands. All of them are listed with their key paths, so the user can correct them in one go.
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

// Compares the comments found at loading with the tree after the merge. It names a single lost
// comment, so the user may meet another on the next try.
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
    // Quirks do not count here: a snippet that does nothing but set quirks ends the merge.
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
    // The tests on the name alone come before the path is built, so a name such as ../x.aml never
    // reaches the disk. The suffix is compared with its case: SSDT-EC.AML is refused.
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
    // Asked after the link test because exists() follows links: a link to nothing would otherwise
    // be reported as a missing table.
    if (!file.exists())
        return u"结果目录中没有这个文件 (它的编译可能失败了)"_s;
    if (!file.isFile())
        return u"不是普通文件"_s;
    return QString();
}

} // namespace

// Every table the snippet names has to be in the results folder as a regular file before anything
// is planned. Problems are gathered over the whole list and logged together.
bool PatchMerge::_tablesMatchSnippet(PlistType type, const MergeData &data, const QString &fileName) const
{
    const QString results = _resultsFolder.value_or(QString());
    const QString section = type == PlistType::openCore ? u"ACPI.Add"_s : u"ACPI.SortedOrder"_s;
    QStringList problems;
    for (qsizetype i = 0; i < data.ssdts->size(); ++i) {
        const PlistValue &entry = data.ssdts->at(i);
        QString where = section + u" 第 "_s + QString::number(i + 1) + u" 项"_s;
        // In OpenCore's list the name is the entry's Path, in Clover's the element is the name.
        const PlistValue *name = type == PlistType::openCore ? entry.toDict().find(u"Path"_s) : &entry;
        // checkKinds has made sure that an OpenCore entry is a dictionary, but not that it has a
        // Path or that this is text.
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
    // The file was read without trouble but shows the marks of neither loader, so there is no
    // layout to merge by.
    if (config.type == PlistType::unknown) {
        Log::warning(u"=> 无法确定 config.plist 类型！\n"_s);
        return false;
    }
    return true;
}

// The snippet's detected type is not looked at: which snippet this is follows from its file name,
// and checkKinds then tests its sections against the configuration's layout.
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

// Makes both documents ready for merging and returns pointers into them. It adds missing sections
// to both trees in memory, and throws AcpiError when a section has the wrong kind, before either
// tree is touched.
MergeData PatchMerge::_setupData(PlistDict &config, PlistDict &snippet, PlistType type) const
{
    const QString snippetName = _getPatchPlistForType(QString(), type).fileName;
    // Every section of both documents is checked before either changes.
    checkKinds(config, type, _configFileName(), false);
    // The snippet's entries are checked one by one, since the merge steps treat them as
    // dictionaries or names without looking again.
    checkKinds(snippet, type, snippetName, true);

    MergeData data;
    if (type == PlistType::openCore) {
        const PlistValue *quirk =
            PatchEntries::findAtPath(config, {u"ACPI"_s, u"Quirks"_s, u"NormalizeHeaders"_s});
        // An absent quirk counts as off. So does one of another kind, such as the text "true", but
        // that also sets errorsFound. For Clover the value stays unset.
        data.normalizeHeaders = quirk && quirk->isBoolean() && quirk->toBoolean();
        data.errorsFound = quirk && !quirk->isBoolean();
    } else {
        // Has to be asked before createSections, which adds an empty SortedOrder and would make
        // the answer always no.
        data.sortedOrderMissing = !PatchEntries::findAtPath(config, {u"ACPI"_s, u"SortedOrder"_s});
    }

    createSections(snippet, type);
    createSections(config, type);
    // Both documents have all their sections by now, so nothing is inserted while the pointers are
    // gathered.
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

// Keeps tables loading that Clover picked up without a list. Once the merge creates SortedOrder, a
// list of the new tables alone would leave those out, so their names go in first. Returns the
// names added, or none when the folder is absent or has no such table.
QStringList PatchMerge::_seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const
{
    // The folder is found beside the configuration: CLOVER/config.plist leads to
    // CLOVER/ACPI/patched.
    const QString patched = QDir(QFileInfo(*_request.configPath).absolutePath()).filePath(u"ACPI/patched"_s);
    if (!QFileInfo(patched).isDir())
        return {};
    // What Clover loads from there on its own: every table but the DSDT and those it is told to skip.
    const PlistValue *dsdtName = PatchEntries::findAtPath(config, {u"ACPI"_s, u"DSDT"_s, u"Name"_s});
    // A missing or empty Name falls back to DSDT.aml; whichever applies is left out of the list
    // below.
    const QString dsdt = dsdtName && !dsdtName->toString().isEmpty() ? dsdtName->toString() : u"DSDT.aml"_s;
    const QStringList disabled = stringsAt(config, {u"ACPI"_s, u"DisabledAML"_s});
    QStringList names;
    for (const QFileInfo &file : QDir(patched).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString name = file.fileName();
        // Names are compared without case, as on the FAT volume they come from, so SSDT-1.AML is
        // taken and dsdt.aml is recognised as the DSDT.
        if (name.endsWith(u".aml"_s, Qt::CaseInsensitive) && name.compare(dsdt, Qt::CaseInsensitive) != 0 &&
            !containsName(disabled, name))
            names.append(name);
    }
    if (names.isEmpty())
        return {};
    names = NaturalOrder::sortedNicely(names);
    PlistArray seeded;
    for (const QString &name : std::as_const(names))
        seeded.append(name);
    // Put in front of whatever the list holds, so the existing tables come first.
    sortedOrder = seeded + sortedOrder;
    Log::debug(u"=> "_s + _configFileName() +
               u" 中没有 SortedOrder，Clover 原本会加载 ACPI/patched 中的全部表；"
               u"已按名称顺序先加入其中已有的 "_s +
               QString::number(names.size()) + u" 个表: "_s + names.join(u", "_s));
    return names;
}

// Copies the snippet's true booleans into the configuration and returns the keys whose setting
// really changed. A quirk is never switched off here, and one the snippet does not mention is left
// alone.
QStringList PatchMerge::_handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const
{
    Log::debug(QString());
    if (quirks.isEmpty()) {
        Log::debug(u"=> 未找到需要更新的 Quirks 配置！跳过..."_s);
        return {};
    }
    Log::debug(u"=> 正在检查目标 Quirks 配置..."_s);
    QStringList set;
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
        // Already true: nothing changes, and the summary does not claim it.
        const PlistValue *before = quirksOrig.find(key);
        // A key that was missing, false or not a boolean counts as changed.
        if (!before || !before->isBoolean() || !before->toBoolean())
            set << key;
        // Replaces a value of another kind too. before is not used after this, as the insertion
        // may move what it points to.
        quirksOrig.insert(key, true);
    }
    return set;
}

// Warns when an entry's table ID may not match under the current setting, and returns whether it
// did. The first suspicious field ends the check, so an entry brings one warning even if both
// fields qualify.
bool PatchMerge::_checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                                 const QString &checkType)
{
    const bool normalize = normalizeHeaders.value_or(false);
    for (const QString &key : {u"OemTableId"_s, u"TableSignature"_s}) {
        const QByteArray bytes = headerBytes(entry.toDict().value(key));
        // The two settings look for opposite signs: with NormalizeHeaders on, an unprintable byte
        // in the ID is suspicious; with it off, a question mark is.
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

// Goes against its name: true means that a byte outside printable ASCII was found. Empty or
// all-zero bytes give false, as such a field names no particular table.
bool PatchMerge::_getAsciiPrint(const QByteArray &bytes)
{
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\0'; }))
        return false;
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable runs from 32, the space, to 126, the tilde. A 0x7F byte is 127 and counts as
        // unprintable, and so does 0xE9, which is 233.
        return byte < 32 || byte > 126;
    });
}
// Reports a transaction that failed and always returns failed, so a caller can return its result
// directly. saved is the path of the configuration being written, untouched is what the message
// says is unchanged, and root is the folder whose journal is looked for.
MergeOutcome PatchMerge::_failSave(const TransactionError &failure, const QString &saved,
                                   const QString &untouched, const QString &root, bool efi, bool errorsFound)
{
    const std::optional<FileCause> &cause = failure.cause();
    // The configuration's own save says so, as the writer of a configuration always did.
    const bool save = cause && cause->operation == FileCause::Operation::write &&
                      QDir::cleanPath(cause->path) == QDir::cleanPath(saved);
    // The prefix about a failed write is added just when the configuration itself could not be
    // written; a failure on another path shows its own message. Both paths were cleaned before
    // comparing, so a doubled slash makes no difference.
    QString line = save ? u"写入文件失败! 失败原因: "_s + failure.message() : failure.message();
    if (cause && cause->isUsersToChange())
        line += adviceFor(cause, efi);
    Log::error(line);
    // An undo that could not be finished leaves its journal for the next writer (the message says
    // so): what it left is not as it was until then.
    _wroteFiles = FolderTransaction::journalKept(root);
    // Said only when no journal remains, because with one left the folder is not yet back in its
    // former state.
    if (!_wroteFiles)
        Log::error(u"=> 已终止合并，未留下任何文件: "_s + untouched + u" 与合并前完全相同"_s);
    Log::error(u"合并失败!\n"_s);
    if (errorsFound)
        Log::error(u"注意: 合并过程中发现潜在错误,请检查并修复！"_s);
    return MergeOutcome::failed;
}
// The name as the user gave it: for a link this is the link's own name, not its target's. Empty
// when no path is set.
QString PatchMerge::_configFileName() const
{
    return QFileInfo(_request.configPath.value_or(QString())).fileName();
}
