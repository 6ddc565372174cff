#pragma once

#include "core/AcpiConfig.h"
#include "generators/InjectedTable.h"
#include "patch/ActionDescriptor.h"
#include "patch/PatchCategory.h"
#include "patch/PatchConfig.h"
#include "patch/PatchContext.h"
#include "patch/PatchState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ACPIToolManager;
class EngineWorker;
struct MergePlan;
struct MergeApplied;

// The one object between the screens and the engine: the working state, the options shown in the
// preferences, one PatchConfig per action, the catalogue, and the ACPIToolManager with its engine.
//
// The engine runs on a thread of its own, owned here: every operation that needs it (loading,
// dumping, runs, batches, merges, tool checks) is queued as one job and runs after the jobs before
// it, never beside them. A job takes its options, its action's option value and its context when
// it is submitted, so what the screens change afterwards does not reach it. Its results are
// applied here, on the view model's thread, when it ends; the screens never touch the engine.
//
// A load (or a dump) changes what later operations run on: the tables, the output folder, the
// table options and the HPET data, all applied when it ends. So what the user starts while one is
// under way (a run, a batch, a merge, another load, a new output folder or table file, an HPET
// choice) waits and starts once it has ended, in the order it was started, on what the load left:
// the new machine's tables and folder, or after a failed load the previous machine's.
//
// Callbacks: guard messages (a refused operation) are called at once, on the caller's thread;
// messages of the engine's work while it runs (a failed action: "执行失败: ...") are called on the
// engine thread, in order with its log lines; messages of an operation's end (a failed load or
// merge) on the view model's thread. The screens pass the log's functions, which may be called
// from any thread. `done` callbacks always run on the view model's thread, once, also after a
// failure and when the job was cancelled at shutdown.
//
// Every state change is a signal; the view model never signals a change as a whole.
class PatchViewModel : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &message)>;
    using Done = std::function<void()>;
    // A batch's end: its own failure (folders, SleepHook, snippets, copy), absent when it ran through.
    using BatchDone = std::function<void(const std::optional<QString> &failure)>;

    // Throws when the desktop folder cannot be found (the default output directory lies there).
    explicit PatchViewModel(QObject *parent = nullptr);
    ~PatchViewModel() override;

    // ---- observable state ------------------------------------------------------------------
    [[nodiscard]] const PatchState &patchState() const { return _patchState; }
    // The options the preferences show (no output or table directory).
    [[nodiscard]] const AcpiConfig &config() const { return _acpiConfig; }
    // The options in force for the engine: config() plus the output and table directories.
    [[nodiscard]] const AcpiConfig &engineConfig() const { return _engineConfig; }
    // The PatchConfig of an action, or null for a name that is no action.
    [[nodiscard]] PatchConfig *patchConfig(const QString &action) const;
    [[nodiscard]] QStringList patchConfigNames() const;
    [[nodiscard]] bool isExtracting() const { return _isExtracting; }
    [[nodiscard]] bool isGenerating() const { return _isGenerating; }
    // The engine has a job queued or running.
    [[nodiscard]] bool isBusy() const { return _pendingJobs > 0; }
    // A load or dump is under way: operations started now wait for its end.
    [[nodiscard]] bool isLoading() const { return _loadsInFlight > 0; }
    [[nodiscard]] const QList<PatchCategory> &patchCategories() const;
    [[nodiscard]] const QString &desktopDirectory() const { return _desktopDirectory; }
    // Action -> the signature of the table its option presets to after a load.
    static const QList<std::pair<QString, QString>> &tablePresets();

    // ---- loading and dumping ------------------------------------------------------------------
    // Loads a folder of tables or a DSDT file; on success the output and table directory become
    // the folder of the tables, the table options are preset and the HPET data is prepared. A load
    // that fails leaves the previous tables in use, with everything that came from them (their
    // path, output folder, table options, HPET data), and a line in the log says so.
    void loadTables(const Callback &onError, const QString &path, const Done &done = {});
    // Dumps the machine's tables into a new folder below the output directory and loads them; that
    // folder becomes the table folder and the output directory.
    void dumpTablesAndLoadPatches(const Callback &onError, const Done &done = {});
    // The tables the last successful load found a boot loader injected or patched (see
    // InjectedTable), each telling whether it was left out.
    [[nodiscard]] const QList<InjectedTable> &injectedTables() const { return _injectedTables; }
    // Sets the option withoutInjectedTables (a preference, remembered with the others) and loads
    // the tables in use again with it.
    void reloadInjected(bool leaveOut, const Callback &onError, const Done &done = {});
    // The config.plist the tables in use were loaded as booted under ("" for the bare firmware, also
    // when a booted load could not be made and the firmware was loaded as it is).
    [[nodiscard]] const QString &bootedFor() const { return _bootedFor; }
    // Sets the option loadAsBooted (remembered with the others) and loads the tables in use again:
    // as the EFI of the chosen config.plist boots them, or as the firmware is. Refused without
    // tables, and without a config.plist for a booted load.
    void reloadBooted(bool booted, const Callback &onError, const Done &done = {});

    // ---- selections and options -----------------------------------------------------------------
    // The output folder the user picked (after a load under way).
    void updateOutputDirectory(const QString &dir);
    // The HPET panel's choice ("C", "L", "O" or custom IRQs); "" clears the IRQs to remove.
    void handleLegacyIrqsChange(const QString &choice);
    void updatePatchConfigPath(const QString &action, const std::optional<QString> &path,
                               const Callback &onMessage);
    // The config.plist to merge into: its kind goes to onInfo; while the tables load as an EFI
    // boots, they are loaded again as this one boots.
    void chooseConfig(const QString &path, const Callback &onError, const Callback &onInfo);
    void updatePatchVisibility(const ActionDescriptor &action, bool prebuilt);
    void resetPatchStates(const QString &category);
    [[nodiscard]] QString getActionNote() const;
    void updateConfig(const AcpiConfig &next, const Callback &onWarning, const Callback &onInfo);
    void checkIaslValid(bool useLegacy, bool useLocal, const Callback &onWarning);

    // ---- running --------------------------------------------------------------------------------
    // Runs one action into "Results" (with the SleepHook rebuild); returns at once.
    void runPatch(const ActionDescriptor &action, const Callback &onError, bool prebuilt,
                  const Done &done = {});
    // Runs the actions as one batch into folder and then "Results"; refused while one runs. Its
    // end is logged: the line naming "Results", or the batch's own failure as an error.
    void runPatches(const QList<ActionDescriptor> &actions, const Callback &onError, const QString &folder,
                    bool prebuilt, const BatchDone &done = {});

    // ---- configuration ----------------------------------------------------------------------------
    // The kind of a config.plist ("OpenCore", "Clover", "未知"), absent when it is missing.
    std::optional<QString> getPlistType(const QString &path, const Callback &onError,
                                        const Callback &onInfo) const;
    void mergePlist(const Callback &onError, const Done &done = {});
    // The same merge in two steps, for a confirmation between them. planMerge makes the plan with
    // the same checks and nothing written: planned gets it, or null when the merge stopped (said
    // through onError or the log). applyMerge writes that plan, as it was made, while every file it
    // was made from is as it was: merged gets the outcome (with the path that changed, when that
    // stopped it), absent when the job itself failed (said through onError) or was cancelled.
    using Planned = std::function<void(const std::shared_ptr<const MergePlan> &plan)>;
    using Merged = std::function<void(std::optional<MergeApplied> applied)>;
    void planMerge(const Callback &onError, const Planned &planned);
    void applyMerge(const std::shared_ptr<const MergePlan> &plan, const Callback &onError,
                    const Merged &merged);

    // Stops the engine: a batch ends after its running action, queued jobs are cancelled, the
    // thread is joined and the engine destroyed. Later operations are cancelled at once. The
    // destructor calls it; the application calls it before it shuts the log down.
    void shutdown();

    // Runs work on the engine thread as one more job (for checks that need the engine).
    void submitEngineJob(const QString &name, const std::function<void(ACPIToolManager &manager)> &work,
                         const std::function<void(bool ok, const QString &error)> &done = {});

signals:
    // A new working state (every _updateState): read patchState().
    void patchStateChanged();
    // The preferences' options changed: read config().
    void configChanged();
    void extractingChanged(bool extracting);
    void generatingChanged(bool generating);
    void busyChanged(bool busy);
    // After every successful load that found tables a boot loader injected, and after the first
    // that found none again: read injectedTables().
    void injectedTablesChanged();
    // After a load whose booted-or-not differs from the one before: read bootedFor().
    void bootedForChanged();

private:
    friend class AcpiPage; // the screen hands its edits to the state
    friend struct TestInternals;

    // ---- state helpers (the screen calls the first) ---------------------------------------
    void _updateState(const PatchStateChanges &changes);
    void _updateOutputDirectory(const std::optional<QString> &dir, bool updateAcpiDir = false);
    [[nodiscard]] QString _resolveValidOutputDir(const std::optional<QString> &dir) const;
    [[nodiscard]] PatchContext _basePatchContext(bool prebuilt) const;
    [[nodiscard]] PatchContext _contextForAction(const ActionDescriptor &action,
                                                 const PatchContext &base) const;

    struct LoadResult;
    // Loads on the engine thread and gathers what the view model applies afterwards.
    static LoadResult _loadOnEngine(ACPIToolManager &manager, const QString &path, const AcpiConfig &config,
                                    const QString &efiConfig);
    // The config.plist a load now boots the tables as ("" for the bare firmware).
    [[nodiscard]] QString _efiToBoot() const;
    // The preferences changed so, and the tables in use loaded again under them.
    void _reloadWith(const AcpiConfigChanges &changes, const Callback &onError, const Done &done);
    void _applyLoad(const LoadResult &result, const QString &tablePath, bool isFile);
    void _initHpetData(const IrqDeviceList &devs, const std::optional<QString> &failure);
    void _loadHpetData();
    void _runPatch(const ActionDescriptor &action, const PatchContext &base, const Callback &onError,
                   const Done &done);
    // The merge after its checks (a refusal said through onError): the whole merge, or with
    // planned its plan alone, handed to planned (null when a check stopped it).
    void _mergePlist(const Callback &onError, const Done &done, const Planned &planned = {});
    void _planMerge(const QString &outputDir, const QString &configPath, bool overwriteEFI,
                    const Callback &onError, const Planned &planned);
    void _submit(const QString &name, std::function<void(ACPIToolManager &manager)> work,
                 std::function<void(bool ok, bool cancelled, const QString &error)> done);
    void _setExtracting(bool value);
    void _setGenerating(bool value);
    // Runs start now, or once the loads under way have ended (after the operations that waited
    // before it). what, when given, names the operation in a line saying that it waits.
    void _whenLoaded(std::function<void()> start, const QString &what = {});
    // A load's end: the operations that waited for it start, up to the next load among them.
    void _loadEnded();
    // After a load that did not succeed: which tables are still the ones in use.
    void _reportTablesInUse() const;

    PatchState _patchState;
    QList<InjectedTable> _injectedTables;
    QString _bootedFor;
    QList<std::pair<QString, PatchConfig *>> _patchConfigs;
    bool _isExtracting = false;
    bool _isGenerating = false;
    QString _desktopDirectory;
    AcpiConfig _acpiConfig;
    AcpiConfig _engineConfig;
    int _pendingJobs = 0;
    int _loadsInFlight = 0;
    std::deque<std::function<void()>> _waitingForLoad;
    // Made on the engine thread by the worker, used and destroyed only there.
    std::unique_ptr<ACPIToolManager> _manager;
    std::unique_ptr<EngineWorker> _worker;
};
