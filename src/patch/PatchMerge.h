#pragma once

#include "acpi/PlistParser.h"
#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"
#include "core/FolderLock.h"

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
};

// Merges the snippets of the results folder (patches_OC.plist, patches_Clover.plist) into the
// user's OpenCore or Clover config.plist: entries a snippet entry supersedes are removed, the
// snippet's tables, patches and drops appended, its true quirks set; then the configuration is
// saved in place (after a verified backup, with the compiled tables copied into its ACPI folder)
// or as a copy in the results folder.
//
// Before anything is written, the merge reads what the tables the configuration loads already
// declare, beside the new ones and the firmware as the configuration's renames and drops leave
// it (MergeConflicts): a user table that declares nothing the new tables do not is superseded
// (its entry goes, its file is kept in ACPI-backup-N), a new table that would declare an object
// twice or name one the configuration takes away is added disabled, and the log says which and
// what to do.
//
// This writes a user's boot configuration, so nothing is written before every check has passed
// (the snippet names only plain .aml files that the results folder holds, and has something to
// merge), and the save is one transaction of the configuration's folder (FolderTransaction): the
// tables the snippet registers, the copy of every table of the ACPI folder that a new one replaces
// or supersedes (in ACPI-backup-N beside config-backup-N.plist), the backup and the configuration
// (through a link, the file it points to) reach the disk together or not at all, the
// configuration last. The results folder is held (FolderLock) for the whole merge, and in place
// the configuration's folder too, the results first; a folder that cannot be had stops the merge
// with a line naming it. mergePlist throws AcpiError when a check ends it on a refusal (a section
// of the wrong kind, a file that cannot be read), before anything is written.

class PatchMerge {
public:
    explicit PatchMerge(const QString &resultsFolderName = QStringLiteral("Results"));

    // The whole merge (see above); its fields are the request's, for this merge only.
    MergeOutcome mergePlist(const MergeRequest &request);
    // What the last merge left: whether anything it wrote stays, and where its configuration is
    // (or would have been) written.
    [[nodiscard]] bool wroteFiles() const { return _wroteFiles; }
    [[nodiscard]] QString outputPath() const { return _resolveOutputPath(); }

    // Kind of a configuration (never throws: a failure is in the answer's error).
    [[nodiscard]] PlistInfo getPlistInfo(const QString &path) const;

private:
    // How one section names and recognises its entries.
    struct SectionRule {
        QString what;         // "SSDT 表", "Patch 补丁", "Drop 补丁"
        QString emptyMessage; // when the snippet has no entries for the section
        bool emptyIsWarning = false;
        bool countMalformed = true; // entries of the configuration that are not dictionaries are counted
        QString malformedMessage;   // %1 the count, %2 the configuration's file name
        QString headerCheck;        // OpenCore header check of each new entry ("" for none)
        std::function<QString(const PlistValue &)> label;
        std::function<bool(const PlistValue &existing, const PlistValue &added)> matches;
    };

    // A table of the user's EFI that the configuration loads.
    struct UserTable {
        QString name;            // as the configuration names it (ACPI.Add Path, a SortedOrder name)
        QString file;            // where it lies
        QByteArray bytes;        // as read
        QString problem;         // why it could not be read ("" when it was)
        qsizetype position = -1; // its entry in the configuration's table list (OpenCore)
    };
    // A user table the new ones take over from.
    struct SupersededTable {
        UserTable table;
        QStringList by;      // the new tables that declare what it did
        QStringList objects; // what it declared
    };
    // What reading the tables decided, for the merge and the save to carry out.
    struct TableVerdict {
        QList<SupersededTable> superseded; // their entries go, their files are kept aside
        QStringList disabledTables;        // new tables added disabled
        QStringList lines;                 // what to tell once the merge is saved
    };

    // One table of the results folder on its way into the configuration's table folder.
    struct TableCopy {
        QString name;
        QString target;         // in ACPI (Clover: ACPI/patched)
        QByteArray bytes;       // the new table
        QByteArray previous;    // what the target holds now, when it is a file there
        bool replaces = false;  // something with other bytes is there now: it is kept first
        bool unchanged = false; // the file there already holds these bytes: nothing to write
        QString kept;           // where the file it replaces is kept
    };
    struct TablePlan {
        QString target; // the configuration's table folder
        QString source; // the results folder ("" when the search found none)
        bool targetExists = false;
        bool sourceExists = false;
        QList<TableCopy> tables;
        int backupNumber = 1; // of config-backup-N and, when tables are kept, ACPI-backup-N
        // Lines that speak of copies kept aside: said only once they are on the disk.
        QStringList keptLines;
        // Superseded tables moved aside: name -> where the file is kept.
        QHash<QString, QString> keptSuperseded;
    };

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

    // Checks the kind of every section in both documents (throws AcpiError naming the first wrong
    // one, before anything changes), then creates the missing ones.
    MergeData _setupData(PlistDict &config, PlistDict &snippet, PlistType type) const;
    void _handleSsdts(PlistType type, const PlistArray &newEntries, PlistArray &entries) const;
    void _handlePatches(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                        std::optional<bool> normalizeHeaders) const;
    void _handleDrops(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                      std::optional<bool> normalizeHeaders) const;
    void _handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const;
    void _mergeSection(const SectionRule &rule, const PlistArray &newEntries, PlistArray &entries,
                       std::optional<bool> normalizeHeaders) const;
    // Clover without a SortedOrder loads every table of ACPI/patched; once the list exists it loads
    // only those listed, so the tables already there go in first.
    void _seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const;

    // Reads the tables the configuration loads and the new ones, decides which may load together
    // (MergeConflicts) and marks the snippet's entries of the new tables that are to be added
    // disabled (with the patches that only they need); the verdict names the user's tables that go.
    TableVerdict _weighTables(PlistType type, const PlistDict &config, MergeData &data) const;
    [[nodiscard]] QList<UserTable> _loadedUserTables(PlistType type, const PlistDict &config,
                                                     const MergeData &data) const;
    // The superseded tables' entries leave the configuration's table list; the comments they
    // carried go to the new table that takes over.
    void _dropSuperseded(PlistType type, const MergeData &data, const TableVerdict &verdict) const;
    // Clover has no switch per table: a table it is told to leave out is listed in DisabledAML.
    void _disableInClover(PlistDict &config, const TableVerdict &verdict) const;
    // The lines that say which user tables went, and where their files are kept (empty: not moved).
    [[nodiscard]] QStringList _supersededLines(PlistType type, const TableVerdict &verdict,
                                               const QHash<QString, QString> &kept) const;

    static bool _checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                                const QString &checkType);
    // True when the bytes are not all printable (no bytes, or only zero bytes, count as printable).
    static bool _getAsciiPrint(const QByteArray &bytes);

    [[nodiscard]] QString _configFileName() const;
    // Saving would change the values the reader could not take exactly: the merge stops instead,
    // naming each of them. True when the document holds none.
    bool _keepsEveryValue(const PlistInfo &document, const QString &fileName) const;
    // Every comment and processing instruction the file was read with is still in the document
    // about to be written (an entry that was replaced hands its own to the entry replacing it);
    // otherwise an error naming the line, and false.
    bool _keepsEveryNote(const PlistInfo &document, const QString &fileName) const;
    // The snippet has tables, patches or drops to merge; otherwise the merge stops, saying so.
    bool _hasEntriesToMerge(const MergeData &data, const QString &fileName) const;
    // Every table the snippet adds is a plain .aml file name that the results folder holds; the
    // merge stops otherwise, naming each entry that is not.
    bool _tablesMatchSnippet(PlistType type, const MergeData &data, const QString &fileName) const;

    MergeOutcome _saveConfig(PlistType type, const PlistDict &config, const MergeData &data,
                             const TableVerdict &verdict, bool errorsFound);
    // Stages into transaction the copies of exactly the tables the snippet registers (data.ssdts:
    // plain .aml files of the results folder found when the merge began) into the ACPI folder
    // beside the configuration (Clover: ACPI/patched), when that folder exists; a table there that
    // one replaces is kept first, in ACPI-backup-N beside the backup (plan.backupNumber), and so is
    // each superseded table, which leaves the table folder. False, with the error logged, when a
    // target name is taken by a folder (nothing staged).
    bool _copyAmlFiles(PlistType type, const QString &path, const MergeData &data,
                       const TableVerdict &verdict, FolderTransaction &transaction, TablePlan &plan) const;
    MergeOutcome _saveInPlace(PlistType type, const QByteArray &text, const MergeData &data,
                              const TableVerdict &verdict, bool errorsFound);
    MergeOutcome _saveIntoResults(PlistType type, const QByteArray &text, const TableVerdict &verdict,
                                  bool errorsFound);
    // Logs a failed write (nothing of the merge was written: `untouched` is as it was), with what
    // to do, and ends the merge as failed. `saved` is the configuration that was to be written.
    MergeOutcome _failSave(const TransactionError &failure, const QString &saved, const QString &untouched,
                           const QString &root, bool efi, bool errorsFound);
    // Stages a copy of the configuration (path, read whole) at target, a free backup name, and
    // reads it back; false, with the error logged, when it does not hold the very bytes.
    bool _backupConfig(const QString &path, const QString &target, FolderTransaction &transaction);
    [[nodiscard]] static QString _generateBackupFileName(const QString &path);
    // The first n at which <stem>-backup-n<ext> is free and, when tables are kept, ACPI-backup-n
    // beside it too: the two copies of one merge bear the same number.
    [[nodiscard]] static int _backupNumber(const QString &path, bool keepsTables);
    [[nodiscard]] static QString _backupFileName(const QString &path, int number);
    [[nodiscard]] static QString _tableBackupFolder(const QString &path, int number);
    [[nodiscard]] QString _resolveOutputPath() const;
    // The closing lines of a merge that wrote: the potential error, or the steps left to the user.
    void _logWarningsAndErrors(PlistType type, bool errorsFound) const;

    PlistParser _parser;
    QString _resultsFolderName;
    QList<QPair<PlistType, QString>> _patchFiles;
    // The merge under way (mergePlist sets them; nothing of one merge is used by the next).
    MergeRequest _request;
    std::optional<QString> _resultsFolder;
    bool _wroteFiles = false;
};
