#pragma once

#include "acpi/PlistParser.h"
#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"
#include "core/FolderLock.h"
#include "core/Util.h"

#include <QByteArray>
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

// Merges the snippets of the results folder (patches_OC.plist, patches_Clover.plist) into the
// user's OpenCore or Clover config.plist: entries a snippet entry supersedes are removed, the
// snippet's tables, patches and drops appended, its true quirks set; then the configuration is
// saved in place (after a verified backup, with the compiled tables copied into its ACPI folder)
// or as a copy in the results folder.
//
// This writes a user's boot configuration, so nothing is written before every check has passed
// (the snippet names only plain .aml files that the results folder holds, and has something to
// merge), and the save is one transaction of the configuration's folder (FolderTransaction): the
// tables the snippet registers, the copy of every table of the ACPI folder that a new one replaces
// (in ACPI-backup-N beside config-backup-N.plist), the backup and the configuration (through a
// link, the file it points to) reach the disk together or not at all, the configuration last.
// mergePlist throws AcpiError when a check ends it on a refusal (a section of the wrong kind, a
// file that cannot be read), before anything is written; wroteFiles() tells whether anything
// written stays.
class FolderTransaction;

class PatchMerge {
public:
    explicit PatchMerge(const QString &resultsFolderName = QStringLiteral("Results"));

    std::optional<QString> outputDir;     // the output directory; set before each merge
    std::optional<QString> configPath;    // the user's config.plist; set before each merge
    std::optional<QString> resultsFolder; // where the last search found the snippets
    bool overwriteEFI = false;            // merge in place
    // How long a save waits for another process's writes into the folder it writes to.
    std::chrono::milliseconds lockWait = FolderLock::defaultWait;

    MergeOutcome mergePlist();
    [[nodiscard]] bool wroteFiles() const { return _wroteFiles; }

    // Kind of a configuration (never throws: a failure is in the answer's error).
    [[nodiscard]] PlistInfo getPlistInfo(const QString &path) const;
    [[nodiscard]] static bool _hasCloverFeatures(const PlistDict &root);
    [[nodiscard]] static bool _hasOpenCoreFeatures(const PlistDict &root);

    bool validateConfigPath() const;
    bool findResultsFolder();
    [[nodiscard]] std::optional<QString> getDefaultResultsFolder() const;
    [[nodiscard]] std::optional<QString> selectResultsFolder(const QString &path) const;
    [[nodiscard]] QList<PatchFileEntry> _getPatchesPlists(const QString &folder) const;
    [[nodiscard]] PatchFileEntry getPatchPlistForType(const QString &folder, PlistType type) const;
    bool validatePatchFile(const PatchFileEntry &entry) const;
    // Go or stop after loading the configuration: a file that did not read stops with the reader's
    // reason, one that read but is neither kind with the unknown-kind warning.
    bool handlePlistLoadingError(const PlistInfo &config) const;
    bool handlePatchFileLoadingError(const PlistInfo &snippet, const PatchFileEntry &entry) const;

    // Checks the kind of every section in both documents (throws AcpiError naming the first wrong
    // one, before anything changes), then creates the missing ones.
    MergeData setupData(PlistDict &config, PlistDict &snippet, PlistType type) const;
    void handleSsdts(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                     bool errorsFound) const;
    void handlePatches(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                       std::optional<bool> normalizeHeaders, bool errorsFound) const;
    void handleDrops(PlistType type, const PlistArray &newEntries, PlistArray &entries,
                     std::optional<bool> normalizeHeaders, bool errorsFound) const;
    void handleQuirks(const PlistDict &quirks, PlistDict &quirksOrig) const;
    // Clover without a SortedOrder loads every table of ACPI/patched; once the list exists it loads
    // only those listed, so the tables already there go in first.
    void seedSortedOrder(const PlistDict &config, PlistArray &sortedOrder) const;

    static bool checkNormalize(const PlistValue &entry, std::optional<bool> normalizeHeaders,
                               const QString &checkType = QStringLiteral("Patch"));
    // True when the bytes are not all printable (no bytes, or only zero bytes, count as printable).
    static bool getAsciiPrint(const QByteArray &bytes);

    MergeOutcome saveConfig(PlistType type, const PlistDict &config, const MergeData &data, bool errorsFound);
    // Stages a copy of the configuration (path, read whole) at target, a free backup name, and
    // reads it back; false, with the error logged, when it does not hold the very bytes.
    bool backupConfig(const QString &path, const QString &target, FolderTransaction &transaction);
    [[nodiscard]] static QString _generateBackupFileName(const QString &path);
    // The first n at which <stem>-backup-n<ext> is free and, when tables are kept, ACPI-backup-n
    // beside it too: the two copies of one merge bear the same number.
    [[nodiscard]] static int _backupNumber(const QString &path, bool keepsTables);
    [[nodiscard]] static QString _backupFileName(const QString &path, int number);
    [[nodiscard]] static QString _tableBackupFolder(const QString &path, int number);
    [[nodiscard]] QString resolveOutputPath() const;
    void logWarningsAndErrors(PlistType type, bool errorsFound) const;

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
    void _mergeSection(const SectionRule &rule, const PlistArray &newEntries, PlistArray &entries,
                       std::optional<bool> normalizeHeaders) const;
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
    };
    // Stages into transaction the copies of exactly the tables the snippet registers (data.ssdts:
    // plain .aml files of the results folder found when the merge began) into the ACPI folder
    // beside the configuration (Clover: ACPI/patched), when that folder exists; a table there that
    // one replaces is kept first, in ACPI-backup-N beside the backup (plan.backupNumber). False,
    // with the error logged, when a target name is taken by a folder (nothing staged).
    bool copyAmlFiles(PlistType type, const QString &path, const MergeData &data,
                      FolderTransaction &transaction, TablePlan &plan) const;
    MergeOutcome _saveInPlace(PlistType type, const QByteArray &text, const MergeData &data,
                              bool errorsFound);
    MergeOutcome _saveIntoResults(PlistType type, const QByteArray &text, bool errorsFound);
    // Logs a failed write (nothing of the merge was written; saved is the configuration written)
    // and ends the merge as failed.
    MergeOutcome _failSave(PlistType type, const QString &failure, const QString &saved,
                           const QString &untouched, bool errorsFound);

    PlistParser _parser;
    QString _resultsFolderName;
    Util _util;
    QList<QPair<PlistType, QString>> _patchFiles;
    bool _wroteFiles = false;
};
