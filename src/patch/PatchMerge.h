#pragma once

#include "acpi/PlistParser.h"
#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"
#include "core/FolderLock.h"
#include "patch/MergePlan.h"
#include "efi/TableOwnership.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// One snippet in a results folder: where it would be, whether it was there when looked up, its name.
struct PatchFileEntry {
    QString path;
    bool exists = false;
    QString fileName;
};

// A property list as the merge sees it: its kind, its root dictionary (empty when nothing could
// be read) and what went wrong while telling its kind.
struct PlistInfo {
    PlistType type = PlistType::unknown;
    PlistDict root;
    std::optional<QString> error;
    // The reader's message when the file did not load (missing, unreadable, malformed).
    QString loadMessage;
    // Values the reader could only take in a changed form (PlistParseResult::inexact).
    QList<PlistInexactValue> inexact;
    // The file's comments and processing instructions (PlistParseResult::notes).
    QList<PlistNoteAt> notes;
    // The text it was read from, for writing it back in its own form (PlistParseResult::source).
    PlistSource source;
    [[nodiscard]] bool loaded() const { return loadMessage.isEmpty(); }
};

// The sections one merge works on, inside the two documents. The pointers stay valid until a key
// is added to a dictionary that holds them: the quirk merge, which may add to Clover's ACPI
// dictionary, comes last.
struct MergeData {
    PlistArray *ssdts = nullptr; // the snippet's tables
    PlistArray *patch = nullptr; // the snippet's byte patches
    PlistArray *drops = nullptr; // the snippet's drops
    PlistDict *quirks = nullptr; // the snippet's quirks
    PlistArray *sOrig = nullptr; // the configuration's tables
    PlistArray *pOrig = nullptr; // the configuration's byte patches
    PlistArray *dOrig = nullptr; // the configuration's drops
    PlistDict *quirksOrig = nullptr;
    // OpenCore: NormalizeHeaders as the configuration had it; Clover: unset.
    std::optional<bool> normalizeHeaders;
    // The configuration's NormalizeHeaders is there but not a boolean.
    bool errorsFound = false;
    // Clover: the configuration had no SortedOrder of its own.
    bool sortedOrderMissing = false;
};

enum class MergeOutcome {
    merged,  // the merged configuration was saved
    stopped, // a check stopped the merge; nothing was written
    failed,  // a write failed; wroteFiles() tells whether anything of it stays
};

// What applying a plan came to.
struct MergeApplied {
    MergeOutcome outcome = MergeOutcome::stopped;
    // Stopped because this path, which the plan was made from, changed since ("" otherwise).
    QString changedSincePlan;
};

class DSDT;
class FolderTransaction;
class TransactionError;

// One merge as its caller asks for it.
struct MergeRequest {
    std::optional<QString> outputDir;  // the output directory, whose "Results" holds the snippets
    std::optional<QString> configPath; // the user's config.plist
    bool overwriteEFI = false;         // merge in place
    // How long the merge waits for another process's writes into a folder it needs.
    std::chrono::milliseconds lockWait = FolderLock::defaultWait;
    // The machine the results were made from. Its loaded tables are the firmware that the
    // configuration's renames and drops act on, and its loader reads the tables of the EFI and of
    // the results. Without one, nothing is read of the tables.
    const DSDT *machine = nullptr;
    // The config.plist the loaded tables boot as ("" for the bare firmware): results made on the
    // bare firmware meanwhile are said to be so.
    QString bootedFor;
    // Plan only (planMerge): no folder is locked, so nothing at all is made anywhere.
    bool dryRun = false;
};

// Merges the snippets of the results folder (patches_OC.plist, patches_Clover.plist) into the
// user's OpenCore or Clover config.plist, keeping everything of the user's as it is: the snippet's
// tables, renames and drops that the configuration lacks are appended, its true quirks set; then
// the configuration is saved in place (after a verified backup, with the compiled tables copied
// into its ACPI folder) or as a copy in the results folder.
//
// The merge decides first, as a value (MergePlan, see MergePlanner for the rules): where each new
// table goes, whether it loads and why not, which tables of the EFI stay, which renames and drops
// the user has already. The log's closing summary, the window's confirmation, the tool's dry run
// and the writer all read that one plan. A merge that would change nothing writes nothing, not
// even a backup.
//
// This writes a user's boot configuration, so nothing is written before every check has passed
// (the snippet names only plain .aml files that the results folder holds, and has something to
// merge; no link on the merge's way leads out of the configuration's folder), and the save is one
// transaction of the configuration's folder (FolderTransaction): the tables, the copies of older
// tables of the program's that new ones replace or supersede (in ACPI-backup-N beside
// config-backup-N.plist), the owner record of the tables placed, the backup and the configuration
// reach the disk together or not at all, the configuration last. The results folder is held
// (FolderLock) for the whole merge, and in place the configuration's folder too, the results
// first; a folder that cannot be had stops the merge with a line naming it. A plan applied later
// (the window's, after the user confirmed it) is written only when every file it was made from is
// still as it was. The merge throws AcpiError when a check ends it on a refusal (a section of the
// wrong kind, a file that cannot be read), before anything is written.
class PatchMerge {
public:
    explicit PatchMerge(const QString &resultsFolderName = QStringLiteral("Results"));

    // The whole merge: the plan, then its writes, the folders held from the first read to the
    // last write. The log ends with the plan's summary.
    MergeOutcome mergePlist(const MergeRequest &request);
    // The plan alone: every check and decision, nothing written (with request.dryRun not even a
    // lock taken). Nothing when a check stopped the merge (the log says why).
    std::optional<MergePlan> planMerge(const MergeRequest &request);
    // Writes a plan that planMerge made, once the folders are held again and every file it was
    // made from is as it was; otherwise it stops, naming what changed, and writes nothing.
    MergeApplied applyPlan(const MergePlan &plan);

    // What the last merge left: whether anything it wrote stays, and where its configuration is
    // (or would have been) written.
    [[nodiscard]] bool wroteFiles() const { return _wroteFiles; }
    [[nodiscard]] QString outputPath() const { return _resolveOutputPath(); }

    // Kind of a configuration (never throws: a failure is in the answer's error).
    [[nodiscard]] PlistInfo getPlistInfo(const QString &path) const;

private:
    [[nodiscard]] static bool _hasCloverFeatures(const PlistDict &root);
    [[nodiscard]] static bool _hasOpenCoreFeatures(const PlistDict &root);

    bool _validateConfigPath() const;
    bool _findResultsFolder();
    [[nodiscard]] std::optional<QString> _getDefaultResultsFolder() const;
    [[nodiscard]] std::optional<QString> _selectResultsFolder(const QString &path) const;
    // The folder the path names, read only: a relative one lies in the desktop folder.
    [[nodiscard]] static QString _resolvedFolder(const QString &path);
    // Takes the folders the merge needs (the results, and in place the configuration's), or says
    // which cannot be had, why and what to do; false then.
    bool _holdFolders(std::optional<FolderLock> &results, std::optional<FolderLock> &config) const;
    void _logUnavailable(const FolderUnavailable &failure, const QString &folder, bool efi) const;

    [[nodiscard]] QList<PatchFileEntry> _getPatchesPlists(const QString &folder) const;
    [[nodiscard]] PatchFileEntry _getPatchPlistForType(const QString &folder, PlistType type) const;
    bool _validatePatchFile(const PatchFileEntry &entry) const;
    // Go or stop after loading the configuration: a file that did not read stops with the reader's
    // reason, one that read but is neither kind with the unknown-kind warning.
    bool _handlePlistLoadingError(const PlistInfo &config) const;
    bool _handlePatchFileLoadingError(const PlistInfo &snippet, const PatchFileEntry &entry) const;

    // The comments of the snippet's tables by name, which say the renames each needs.
    [[nodiscard]] QHash<QString, QString> _tableComments(PlistType type, const MergeData &data) const;
    // A new merge of `request`: nothing of the last one kept; false when the configuration or the
    // results folder is not there (said).
    bool _begin(const MergeRequest &request);
    // The plan of the merge now asked for (the folders are held, unless it is a dry run).
    std::optional<MergePlan> _plan();
    // Checks the kind of every section in both documents (throws AcpiError naming the first wrong
    // one, before anything changes), then creates the missing ones.
    MergeData _setupData(PlistDict &config, PlistDict &snippet, PlistType type) const;
    // The plan's decisions carried into the configuration: its own entries stay as they are, what
    // it lacks is appended.
    void _mergeTables(PlistType type, const MergePlan &plan, MergeData &data) const;
    void _mergeEntries(PlistType type, const QString &what, const MergePlan &plan,
                       const QList<PlannedEntry> &planned, PlistArray &newEntries, PlistArray &entries,
                       std::optional<bool> normalizeHeaders, const QString &headerCheck) const;
    QStringList _handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const;
    // Clover without a SortedOrder loads every table of ACPI/patched; once the list exists it loads
    // only those listed, so the tables already there go in first.
    QStringList _seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const;
    // The writes of the plan (tables, kept copies, the owner record, the backup, the configuration).
    bool _planWrites(MergePlan &plan, const QByteArray &original, const TableOwnership &ownership) const;
    // A link on the merge's way out of the configuration's folder: one error naming each, with what
    // it is, where it leads and what to do.
    void _logRefusals(const QList<std::pair<QString, QString>> &links, const QString &folder) const;

    static bool _checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                                const QString &checkType);
    // True when the bytes are not all printable (no bytes, or only zero bytes, count as printable).
    static bool _getAsciiPrint(const QByteArray &bytes);

    [[nodiscard]] QString _configFileName() const;
    // Saving would change the values the reader could not take exactly: the merge stops instead,
    // naming each of them. True when the document holds none.
    bool _keepsEveryValue(const PlistInfo &document, const QString &fileName) const;
    // Every comment and processing instruction the file was read with is still in the document
    // about to be written (an entry that goes hands its own to the entry taking over); otherwise
    // an error naming the line, and false.
    bool _keepsEveryNote(const PlistInfo &document, const QString &fileName) const;
    // The snippet has tables, patches or drops to merge; otherwise the merge stops, saying so.
    bool _hasEntriesToMerge(const MergeData &data, const QString &fileName) const;
    // Every table the snippet adds is a plain .aml file name that the results folder holds; the
    // merge stops otherwise, naming each entry that is not.
    bool _tablesMatchSnippet(PlistType type, const MergeData &data, const QString &fileName) const;

    MergeOutcome _apply(const MergePlan &plan);
    // The plan's table writes: the older tables of ours kept aside and removed, the new tables, the
    // owner record; with no transaction (nothing to write) it only says what it finds.
    void copyAmlFiles(const MergePlan &plan, FolderTransaction *transaction) const;
    // The plan's backup of the configuration, when it makes one: written, then read back whole.
    // False, with the error logged, when the copy does not hold the very bytes.
    bool backupConfig(const MergePlan &plan, FolderTransaction &transaction) const;
    // The first path the plan looked at that no longer holds what it held then, said in an error
    // line; nothing when every one is as it was.
    [[nodiscard]] std::optional<QString> _changedSince(const MergePlan &plan) const;
    // Logs a failed write (nothing of the merge was written: `untouched` is as it was), with what
    // to do, and ends the merge as failed. `saved` is the configuration that was to be written.
    MergeOutcome _failSave(const TransactionError &failure, const QString &saved, const QString &untouched,
                           const QString &root, bool efi, bool errorsFound);
    // The first n at which <stem>-backup-n<ext> is free and, when tables are kept, ACPI-backup-n
    // beside it too: the two copies of one merge bear the same number.
    // A name on the way that is a link leading out of the folder is added to `refused`: nothing then.
    [[nodiscard]] static std::optional<int> _backupNumber(const QString &path, bool keepsTables,
                                                          QList<std::pair<QString, QString>> &refused);
    [[nodiscard]] static QString _generateBackupFileName(const QString &path, int number);
    [[nodiscard]] static QString _tableBackupFolder(const QString &path, int number);
    [[nodiscard]] QString _resolveOutputPath() const;

    PlistParser _parser;
    QString _resultsFolderName;
    QList<QPair<PlistType, QString>> _patchFiles;
    // The merge under way (mergePlist sets them; nothing of one merge is used by the next).
    MergeRequest _request;
    std::optional<QString> _resultsFolder;
    bool _wroteFiles = false;
    // The plan ended on a failure of its own (a value without an XML form), not on a check.
    bool _planFailed = false;
};
