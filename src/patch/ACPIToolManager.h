#pragma once

#include "acpi/PlistDict.h"
#include "core/AcpiConfig.h"
#include "core/FileCause.h"
#include "core/FolderLock.h"
#include "generators/OutputTarget.h"
#include "patch/ActionDescriptor.h"
#include "patch/PatchContext.h"
#include "patch/PatchMerge.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BatchSummary;
class SSDT;

// The single road of every action: the action map (action name -> generator call), single runs
// into the results folder, batches into a folder of their own, SSDT-SleepHook kept in step with
// the tables it calls, and the forwards the view model needs (loading, dump, merge).
//
// Everything here runs on the engine's thread and blocks until it has ended; the view model's
// worker makes sure that only one operation runs at a time. Where a run writes is its own
// (OutputTarget, handed to the engine's output scope for that run): a batch hands its folder to
// each of its actions, a single run and a load the results folder, and nothing stays set on the
// engine afterwards.
//
// Every change an operation makes to a folder is one transaction (FolderTransaction, through the
// engine's output scope): a single action with its SleepHook upkeep, each action of a prebuilt
// batch, a custom batch's whole output, the replacement of the results folder, the merge. Whatever
// fails or crashes, each folder holds all of such a change or none of it.
//
// Other processes of the program (another window, the developer tool) may write into the same
// folders: every operation that writes into an output folder holds that folder's lock
// (FolderLock) while it writes. One that cannot have it within outputLockWait throws
// FolderBusy, naming the folder, and has written nothing there; one whose lock cannot be taken at
// all throws FolderLockError.
class ACPIToolManager {
public:
    using Callback = std::function<void(const QString &message)>;
    // The context of one action of a batch, made from the batch's base context.
    using ContextForAction =
        std::function<PatchContext(const ActionDescriptor &action, const PatchContext &base)>;
    // An action's generator call: the action record (a catalogue entry or a preset item's map)
    // and the context (absent when the caller has none).
    using Operation = std::function<void(SSDT &engine, const ActionDescriptor &action,
                                         const std::optional<PatchContext> &context)>;

    struct ActionRow {
        QString name;
        Operation operation;
    };

    // Owns its engine, built on default options, and writes single runs into "Results".
    ACPIToolManager();
    // Runs actions on an engine someone else holds (the developer tool, tests), with single runs
    // and the SleepHook upkeep in resultsFolder of the engine's output directory. The engine's
    // options become the options in force.
    explicit ACPIToolManager(SSDT &engine, const QString &resultsFolder = QStringLiteral("Results"));
    ~ACPIToolManager();
    ACPIToolManager(const ACPIToolManager &) = delete;
    ACPIToolManager &operator=(const ACPIToolManager &) = delete;

    [[nodiscard]] SSDT &engine() { return *_engine; }
    [[nodiscard]] const SSDT &engine() const { return *_engine; }
    [[nodiscard]] PatchMerge &merge() { return _merge; }
    [[nodiscard]] const QString &resultsFolder() const { return _resultsFolder; }

    // The options in force; the setter hands them to the engine at once (a change of compiler
    // re-checks the tools).
    [[nodiscard]] const AcpiConfig &acpiConfig() const { return _acpiConfig; }
    void setAcpiConfig(const AcpiConfig &config);

    // ---- the action map -------------------------------------------------------------------
    // Every action of the catalogue, in the map's order: one row each.
    static const QList<ActionRow> &actionMap();
    static QStringList actionKeys();
    // The row of that action name, or null.
    static const ActionRow *action(const QString &name);
    // The four tables SSDT-SleepHook calls: "SSDT-LID", "SSDT-FixShutdown", "SSDT-WakeScreen",
    // "SSDT-LED".
    static const QStringList &sleepHookSources();

    // Runs one action: the engine writes into outputFolder (the results folder when absent); a
    // sleep-hook source first loses its earlier output there, and with generateSleepHook
    // SSDT-SleepHook is rebuilt in the results folder afterwards. Failures of the action reach
    // onError ("不支持的补丁操作: " + record, or actionFailureMessage) and the
    // call returns normally; a failure of onError or of the rebuild is passed on, and so is
    // FolderBusy when the folder stays busy (the action did not run).
    void runPatch(const ActionDescriptor &action, const std::optional<PatchContext> &context,
                  const Callback &onError, const std::optional<QString> &outputFolder = std::nullopt,
                  bool generateSleepHook = true);

    // A failure as the runner words it: its text, its cause as data (the file or folder and the
    // errno, when it was one of a file operation) and whether everything it touched is as before.
    struct Failure {
        QString message;
        std::optional<FileCause> cause;
        bool restored = true;
        [[nodiscard]] static Failure of(const std::exception &failure);
    };
    // How a failed action reads in the log: "执行失败: " + the action's name + ", 错误: " + why, or,
    // when it could not write for want of permission or space, the action and writeFailureWords.
    [[nodiscard]] static QString actionFailureMessage(const QString &action, const QString &folder,
                                                      const Failure &failure);
    // A failure to write that the user can change (no room, no permission), with what to do: the
    // write of one file as its message says it ("无法写入文件 F: 磁盘空间不足, 请释放磁盘空间或选择
    // 其他输出目录"), anything else as "无法写入输出目录 " + the folder written into (the one the
    // cause names for a folder's bookkeeping or lock, else folder) + the cause in words. Absent for
    // every other failure.
    [[nodiscard]] static std::optional<QString> writeFailureWords(const QString &folder,
                                                                  const Failure &failure);
    // How a failure reads in a line about a run into folder: writeFailureWords when the user can
    // change its cause; "无法写入输出目录 " + a folder + the cause in words when it named one of
    // the program's own hidden files (bookkeepingFolder); else its message.
    [[nodiscard]] static QString failureWords(const QString &folder, const Failure &failure);
    // Where path lies in or beside folder behind a hidden name (the program's own bookkeeping:
    // the snippets' owner records, a staging folder, a journal), the folder the user sees in its
    // place: the deepest one on the way whose name is not hidden, which is folder's parent (the
    // output directory) for what lies beside folder. Absent for a file the user sees and for a
    // path elsewhere (a hidden file elsewhere stands for folder).
    [[nodiscard]] static std::optional<QString> bookkeepingFolder(const QString &folder, const QString &path);

    // The value an action's options come from: its "extra" when that is a keyed map or a list,
    // else the context's option value (unset without a context).
    [[nodiscard]] static QVariant _actionData(const std::optional<PatchContext> &context,
                                              const ActionDescriptor &action);
    // One text of such a value: the map's entry under key, the list's element at index, or field
    // index (0 to 2) of an option record; absent when there is none.
    [[nodiscard]] static std::optional<QString> _dataValue(const QVariant &data, int index,
                                                           const QString &key);

    // ---- forwards -------------------------------------------------------------------------
    [[nodiscard]] static QString getDesktopDirectory();
    // The engine's load; the writes a load may make (the pre-patch renames and the patched DSDT in
    // its output folder) hold that folder, and a folder that stays busy fails the load. With
    // efiConfig, the tables as that config.plist's EFI boots them (see SSDT::loadTables).
    std::optional<QString> loadTables(const QString &path, const QString &efiConfig = {});
    // This machine's tables, dumped into a new folder of their own below outputDir, named by the
    // time of the dump ("ACPI-Dump-2026-12-16_14-42-05"): a dump never writes over tables, also
    // when outputDir is a table folder loaded earlier. The folder, or absent when the dump failed.
    // Holds outputDir while it picks the folder and dumps.
    std::optional<QString> dumpTables(const QString &outputDir);
    [[nodiscard]] static QString dumpFolderName(const QDateTime &time);
    // "OpenCore", "Clover" or "未知". Reads only the file; throws AcpiError with the reader's
    // reason when it does not read.
    [[nodiscard]] static QString getPlistType(const QString &path);
    // The merge of the results folder's snippets into configPath (see PatchMerge), weighed against
    // the loaded tables as the firmware (the bare firmware of tables loaded as an EFI boots);
    // PatchMerge's outcome. Throws AcpiError on a refusal.
    MergeOutcome mergePlist(const std::optional<QString> &outputDir, const QString &configPath,
                            bool overwriteEFI);
    // The same merge in two steps, for the window's confirmation between them: its plan, made with
    // the folders held and nothing written (absent when a check stopped it, said in the log), then
    // the writes of that plan, only while every file it was made from is as it was.
    std::optional<MergePlan> planMerge(const std::optional<QString> &outputDir, const QString &configPath,
                                       bool overwriteEFI);
    MergeApplied applyMerge(const MergePlan &plan);
    // The output directory joined with the file name of the first loaded table of that
    // signature; "" when none is loaded. Throws AcpiError without an output directory.
    [[nodiscard]] QString getSSDTPathWithSignature(const QString &signature) const;

    // ---- batches, results folder and SleepHook ---------------------------------------------
    // Runs the actions into outputFolder (emptied first), each through runPatch without the
    // SleepHook rebuild, then rebuilds SSDT-SleepHook there once, waits until the folder is
    // stable and, with copyToResults, replaces the results folder with a copy of it.
    // Failures of single actions go to onError and the batch goes on; the batch's own failures
    // (the folders, the rebuild, the copy, a stop request) are thrown. Holds the results folder,
    // then outputFolder, throughout.
    void runPatches(const QList<ActionDescriptor> &actions, const PatchContext &base,
                    const ContextForAction &contextForAction, const Callback &onError,
                    const QString &outputFolder, bool copyToResults = true);
    // Runs body in one output scope on folder (below the output directory): both snippets held in
    // memory, and everything the actions write, written at once at the end; when body or that write
    // fails nothing of it is written and the failure is passed on (a batch that cannot save its
    // snippets ends failed). What body writes elsewhere is refused.
    void runPatchBatch(const QString &folder, const std::function<void()> &body);
    // Waits until the folder is stable, then replaces the results folder with a copy of it;
    // holds both.
    void copyPatchOutputToResults(const QString &folder);
    // A batch as the platform screen starts it: prebuilt, runPatches copying to the results
    // folder itself; custom, runPatches inside runPatchBatch (both snippets saved once), then
    // copyPatchOutputToResults; it ends with a summary (the tables written, each action that wrote
    // nothing with its reason) and a last line naming the results folder. Failures as runPatches
    // has them, thrown, not logged. Holds the results folder and outputFolder from the start to
    // the end of the copy, the custom batch's snippet save included.
    void runBatch(const QList<ActionDescriptor> &actions, const PatchContext &base,
                  const ContextForAction &contextForAction, const Callback &onError,
                  const QString &outputFolder, bool prebuilt);

    // The lock of folder below the output directory (the results folder when absent), for writes
    // this process makes there; waits outputLockWait for another process's, then throws
    // FolderBusy.
    [[nodiscard]] FolderLock holdOutputFolder(const std::optional<QString> &folder) const;
    // What a run into folder (the results folder when absent) of the output directory in force
    // writes through: that folder and outputLockWait. Every run the manager makes hands the engine
    // its own; the engine keeps none of it once the run's output scope has ended.
    [[nodiscard]] OutputTarget outputTarget(const std::optional<QString> &folder) const;
    // How long a write waits for another process's writes into the same folder to end.
    std::chrono::milliseconds outputLockWait = FolderLock::defaultWait;

    // Asked between the actions of a batch and during the stability wait; true ends the batch
    // with a failure. Set by the worker that owns the manager.
    std::function<bool()> stopRequested;
    // The stability wait: interval between polls, and how long it waits at most.
    int stabilityPollMs = 300;
    qint64 stabilityCapMs = 120000;

private:
    friend struct TestInternals;
    // The developer tool runs the SleepHook rebuild and the removal as the program does.
    friend class RunActions;

    // Returns once no file under dir has changed for three polls in a row (at once when dir does
    // not exist), after stabilityCapMs with a warning, or when a stop is requested.
    void _waitForDirectoryStable(const QString &dir);
    // A merge of the results of the options in force, weighed against the loaded tables.
    [[nodiscard]] MergeRequest _mergeRequest(const std::optional<QString> &outputDir,
                                             const QString &configPath, bool overwriteEFI) const;
    // SSDT-SleepHook rebuilt in folder (the results folder when absent) for these sources:
    // removed first, generated only when a source needs _PTS or _WAK.
    void _rebuildSleepHook(const QStringList &sources, const std::optional<QString> &folder);
    // The same in the results folder, from the sources it holds and registers.
    void _rebuildSleepHookFromOutput();
    // Deletes name's .aml and .dsl in folder (the results folder when absent) and its entries in
    // both snippets there. Nothing without an output directory.
    void _removeSsdtArtifacts(const QString &name, const std::optional<QString> &folder);
    [[nodiscard]] bool _hasRegisteredSsdt(const QString &name) const;
    [[nodiscard]] bool _hasGeneratedSsdt(const QString &name, const std::optional<QString> &folder) const;
    // Whether a snippet of the results folder registers aml: yes, no, or absent (unknown) when
    // neither snippet could be read or there is no output directory.
    [[nodiscard]] std::optional<bool> _plistContainsSsdt(const QString &aml) const;
    // Removes aml's add entries and the patches that require it (for SSDT-SleepHook.aml also its
    // _PTS and _WAK renames); true when anything went.
    static bool _removeSsdtFromPlist(PlistDict &plist, const QString &aml);
    [[nodiscard]] static bool _isSleepHookRenamePatch(const QString &comment);

    // Replaces the results folder with a copy of a batch folder (absolute) in one step; what the
    // old one held that the batch did not make is kept as "Results-backup-N" beside it (the log
    // says where). A failure leaves the results folder as it was and is passed on.
    void _copyIntoResults(const QString &source);
    // Removes a folder whole in one step (nothing when there is none).
    void _emptyFolder(const QString &folder);
    // The output directory of the options in force, absolute; absent when unset or blank.
    [[nodiscard]] std::optional<QString> _outputDirectory() const;
    // An output directory as the engine takes it, absolute (a relative one under the desktop);
    // absent when unset or blank.
    [[nodiscard]] static std::optional<QString>
    _absoluteOutputDirectory(const std::optional<QString> &directory);
    [[nodiscard]] QString _requireOutputDirectory() const;
    // folder below outputDirectory as the engine resolves it: relative under the desktop, the
    // default output directory when unset or blank.
    [[nodiscard]] static QString _folderPath(const std::optional<QString> &outputDirectory,
                                             const QString &folder);
    // Throws, with the cause in words and what to do, when folder (absolute) does not exist and
    // cannot be made; leaves nothing behind.
    static void _checkWritable(const QString &folder);
    // Refuses a batch folder that is blank, not one plain name, or the results folder itself.
    void _checkBatchFolder(const QString &folder) const;
    [[nodiscard]] bool _stopRequested() const { return stopRequested && stopRequested(); }

    QString _resultsFolder;
    // While runBatch runs: notes what each action of the batch wrote, for the summary at its end.
    BatchSummary *_batchSummary = nullptr;
    PatchMerge _merge;
    AcpiConfig _acpiConfig;
    std::unique_ptr<SSDT> _ownEngine;
    SSDT *_engine = nullptr;
};
