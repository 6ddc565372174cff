/*
 * Holds the window's patch state and options and turns user actions into jobs for the tool
 * manager, which lives on the engine thread. _submit copies _engineConfig into each job; the work
 * part uses the manager, and the completion part writes results back through _updateState, which
 * signals the change. Loads and dumps gather a LoadResult on the engine thread, and _applyLoad
 * moves it into the state, the directories and the patch configs. While a load is in flight,
 * _whenLoaded queues actions that depend on its tables, and _loadEnded starts them in order.
 */
#include "patch/PatchViewModel.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"
#include "patch/EngineWorker.h"
#include "patch/PatchCatalogue.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// what() is decoded as UTF-8; bytes in another encoding would come out as replacement characters.
QString failureText(const std::exception &failure)
{
    return QString::fromUtf8(failure.what());
}

const QString legacyIaslWarning =
    u"注意:旧版iasl-legacy仅支持macOS 10.6及更早版本，目前主流系统使用可能存在兼容性问题,谨慎使用!!!\n"_s;

QString yesNo(bool value)
{
    return value ? u"是"_s : u"否"_s;
}

} // namespace

// What a load job hands back. The job fills it on the engine thread through a shared pointer and
// the completion reads it, so the job itself need not touch the view model's state.
struct PatchViewModel::LoadResult {
    // Absent and empty both mean that nothing was loaded; `config` then holds the options the job
    // began with, and the presets, devices and injected tables stay empty.
    std::optional<QString> loaded;
    AcpiConfig config;
    QList<std::pair<QString, QString>> presets;
    IrqDeviceList devs;
    // Kept apart from the load's own success: tables whose IRQ listing throws still count as
    // loaded.
    std::optional<QString> hpetFailure;
    // For a dump: the folder acpidump wrote, absent when it failed.
    std::optional<QString> dumped;
    QList<InjectedTable> injected;
    // The config.plist the tables were loaded as booted under ("" for the bare firmware).
    QString bootedFor;
};

PatchViewModel::PatchViewModel(QObject *parent)
    : QObject(parent), _patchState(PatchCatalogue::coreCategoryName(), u"C"_s)
{
    // Must come first: _updateOutputDirectory(nullopt) falls back to a folder below the desktop.
    // With "/Users/me/Desktop" the output directory starts as "/Users/me/Desktop/ACPIs".
    _desktopDirectory = ACPIToolManager::getDesktopDirectory();
    _updateOutputDirectory(std::nullopt);
    for (const QString &name : ACPIToolManager::actionKeys())
        _patchConfigs.append({name, new PatchConfig(this)});
    // Last: the engine thread starts at once and makes the manager (and with it the engine) there.
    _worker = std::make_unique<EngineWorker>(
        this, [this] { _manager = std::make_unique<ACPIToolManager>(); }, [this] { _manager.reset(); });
}

PatchViewModel::~PatchViewModel()
{
    shutdown();
}

// Can run twice, by a direct call and again from the destructor. _worker is kept after stop(), so
// stop() has to accept a repeated call.
void PatchViewModel::shutdown()
{
    if (_worker)
        _worker->stop();
}

// Searches by exact name and returns nullptr for an action without a config; the callers here test
// for that.
PatchConfig *PatchViewModel::patchConfig(const QString &action) const
{
    for (const auto &[name, config] : _patchConfigs) {
        if (name == action)
            return config;
    }
    return nullptr;
}

QStringList PatchViewModel::patchConfigNames() const
{
    QStringList names;
    for (const auto &entry : _patchConfigs)
        names.append(entry.first);
    return names;
}

const QList<PatchCategory> &PatchViewModel::patchCategories() const
{
    return PatchCatalogue::categories();
}

// Pairs of action name and table signature. _loadOnEngine looks up the table file for each
// signature and _applyLoad makes it the option value of the action, so one FACP table serves two
// actions.
const QList<std::pair<QString, QString>> &PatchViewModel::tablePresets()
{
    static const QList<std::pair<QString, QString>> presets{{u"SSDT-APIC"_s, u"APIC"_s},
                                                            {u"SSDT-DMAR"_s, u"DMAR"_s},
                                                            {u"SSDT-FACP"_s, u"FACP"_s},
                                                            {u"Check-AOAC"_s, u"FACP"_s}};
    return presets;
}

// ---- engine jobs ---------------------------------------------------------------------------------

void PatchViewModel::_submit(const QString &name, std::function<void(ACPIToolManager &manager)> work,
                             std::function<void(bool ok, bool cancelled, const QString &error)> done)
{
    // Counts jobs from submission to the end of their completion. The signal fires only on the
    // steps 0 to 1 and 1 to 0, so three queued jobs give one true and one false.
    if (++_pendingJobs == 1)
        emit busyChanged(true);
    // The options in force travel with the job: later changes do not reach it.
    const AcpiConfig options = _engineConfig;
    // A plain pointer for the stop hook stored in the manager. It holds because this same worker
    // is given the callbacks that make and reset the manager.
    const auto worker = _worker.get();
    _worker->submit(
        name,
        [this, worker, options, work = std::move(work)] {
            // _manager is only ever touched on this thread.
            if (!_manager)
                throw AcpiError(u"引擎未就绪"_s);
            _manager->stopRequested = [worker] { return worker->stopRequested(); };
            // Replaces whatever options the previous job left in the manager. A job submitted
            // before _applyLoad has run would bring back the old directories, which is why work
            // that depends on a load starts through _whenLoaded.
            _manager->setAcpiConfig(options);
            work(*_manager);
        },
        [this, done = std::move(done)](const EngineWorker::Outcome &outcome) {
            if (done) {
                try {
                    done(outcome.ok, outcome.cancelled, outcome.error);
                } catch (const std::exception &failure) {
                    qWarning().noquote() << u"处理任务结果失败: "_s + failureText(failure);
                } catch (...) {
                    // Nothing may leave a completion for the event loop, which would abort.
                    qWarning().noquote() << u"处理任务结果失败: 未知错误"_s;
                }
            }
            // Counted down after `done`, so a completion that submits a follow-up job takes the
            // count from 1 to 2 and back to 1, and the busy state does not flicker between the
            // two.
            if (--_pendingJobs == 0)
                emit busyChanged(false);
        });
}

void PatchViewModel::submitEngineJob(const QString &name,
                                     const std::function<void(ACPIToolManager &manager)> &work,
                                     const std::function<void(bool ok, const QString &error)> &done)
{
    // The cancelled flag is not passed on, so the caller has only `ok` and the error text to go
    // by. Such a job is queued at once, even while a load is in flight.
    _submit(name, work, [done](bool ok, bool, const QString &error) {
        if (done)
            done(ok, error);
    });
}

// ---- state ------------------------------------------------------------------------------------------

void PatchViewModel::_updateState(const PatchStateChanges &changes)
{
    // Signals on every call, even when the new values equal the old ones; a caller that wants
    // silence has to compare first, as _loadHpetData does.
    _patchState = _patchState.copyWith(changes);
    emit patchStateChanged();
}

QString PatchViewModel::_resolveValidOutputDir(const std::optional<QString> &dir) const
{
    // Absent, empty and blank paths all fall back: "   " gives the ACPIs folder on the desktop.
    if (dir && !dir->trimmed().isEmpty())
        return *dir;
    return QDir(_desktopDirectory).filePath(u"ACPIs"_s);
}

// Keeps two places in step: the options that later jobs copy and the folder shown in the state.
// The directory in which tables are looked for moves only when updateAcpiDir is set, and
// _acpiConfig is left alone.
void PatchViewModel::_updateOutputDirectory(const std::optional<QString> &dir, bool updateAcpiDir)
{
    const QString resolved = _resolveValidOutputDir(dir);
    AcpiConfigChanges changes;
    changes.outputDirectory = resolved;
    if (updateAcpiDir)
        changes.acpiDirectory = resolved;
    _engineConfig = _engineConfig.copyWith(changes);
    _updateState({.outputDir = resolved});
}

PatchContext PatchViewModel::_basePatchContext(bool prebuilt) const
{
    const PatchContext &current = _patchState.patchContext();
    // Carries over the IRQ data but leaves the option value empty, because that differs per
    // action; _contextForAction or the batch's contextFor fills it in.
    return PatchContext(QVariant(), current.devs(), current.targetIrqs(), prebuilt);
}

PatchContext PatchViewModel::_contextForAction(const ActionDescriptor &action, const PatchContext &base) const
{
    const PatchConfig *config = patchConfig(action.name());
    // An action without a config runs with an invalid QVariant as its option value.
    return base.withOptionValue(config ? config->optionValue() : QVariant());
}

void PatchViewModel::_setExtracting(bool value)
{
    if (_isExtracting == value)
        return;
    // Stored before the signal, so a slot that reads the flag sees the new value.
    _isExtracting = value;
    emit extractingChanged(value);
}

void PatchViewModel::_setGenerating(bool value)
{
    if (_isGenerating == value)
        return;
    _isGenerating = value;
    emit generatingChanged(value);
}

// ---- loading and dumping -------------------------------------------------------------------------------

PatchViewModel::LoadResult PatchViewModel::_loadOnEngine(ACPIToolManager &manager, const QString &path,
                                                         const AcpiConfig &config, const QString &efiConfig)
{
    // Runs on the engine thread and therefore uses only the manager and its arguments. What the
    // view model needs to know goes back in the result.
    LoadResult result;
    result.config = config;
    // A load that fails keeps the tables in use before it, whatever the loader left in the store
    // (nothing, a stray record, half a set): the window goes on showing that machine, and its
    // HPET data and table options, taken from those tables, stay true.
    SSDT &engine = manager.engine();
    // Copies, not references, because the load writes into these same objects. They serve both
    // failing exits below: the exception and the load that finds nothing.
    const TableStore previousTables = engine.dsdt->tables;
    const QList<PrePatch> previousPrePatches = engine.appliedPrePatches;
    const std::optional<SSDT::BootedLoad> previousBooted = engine.bootedLoad;
    const auto restorePrevious = [&] {
        engine.dsdt->tables = previousTables;
        engine.appliedPrePatches = previousPrePatches;
        engine.bootedLoad = previousBooted;
    };
    try {
        result.loaded = manager.loadTables(path, efiConfig);
    } catch (...) {
        restorePrevious();
        throw;
    }
    // This exit throws nothing, so the job still ends with ok set. Completions must test `loaded`
    // as well, or an empty load would be applied as a success.
    if (!result.loaded || result.loaded->isEmpty()) {
        restorePrevious();
        return result;
    }
    result.injected = engine.injectedTables;
    if (engine.bootedLoad)
        result.bootedFor = engine.bootedLoad->configPath;

    // The folder of the tables is the output and table directory from now on; the presets and
    // later runs look there.
    const QString folder = *result.loaded;
    AcpiConfigChanges changes;
    changes.outputDirectory = folder;
    changes.acpiDirectory = folder;
    result.config = config.copyWith(changes);
    // Needed at once, as the lookups below belong to this same job; the view model's own copy of
    // the directories follows in _applyLoad.
    manager.setAcpiConfig(result.config);

    // The first lookup that throws ends the loop but not the load. If DMAR throws, the APIC preset
    // is kept, and the remaining actions keep the option values they had.
    try {
        for (const auto &[action, signature] : tablePresets())
            result.presets.append({action, manager.getSSDTPathWithSignature(signature)});
    } catch (const std::exception &failure) {
        qDebug().noquote() << u"初始化ACPI路径失败: "_s + failureText(failure);
    }
    try {
        result.devs = manager.engine().listIrqs();
    } catch (const std::exception &failure) {
        result.hpetFailure = failureText(failure);
    }
    return result;
}

void PatchViewModel::_applyLoad(const LoadResult &result, const QString &tablePath, bool isFile)
{
    // The runs write beside the loaded tables from now on: said when that moves them elsewhere.
    const QString before = QDir::cleanPath(_resolveValidOutputDir(_engineConfig.outputDirectory));
    // Has to come after `before` is taken, since it overwrites the directory that the message
    // below compares.
    _updateOutputDirectory(result.loaded, true);
    const QString after = QDir::cleanPath(_resolveValidOutputDir(_engineConfig.outputDirectory));
    // Both sides went through cleanPath, so a mere difference in spelling is not announced:
    // "/a/b/" and "/a/./b" both become "/a/b".
    if (after != before)
        Log::debug(u"=> 输出目录已改为 "_s + QDir::toNativeSeparators(after) +
                   u" (已加载的表所在的文件夹)"_s);
    PatchStateChanges changes;
    changes.tablePath = tablePath;
    if (isFile)
        changes.dsdtPath = tablePath;
    _updateState(changes);
    for (const auto &[action, path] : result.presets) {
        if (PatchConfig *config = patchConfig(action))
            config->setOptionValue(path);
    }
    // Follows the state update above on purpose: it reads tablePath to decide whether the HPET
    // panel shows, and on a first load that path would still be absent.
    _initHpetData(result.devs, result.hpetFailure);
    // Silent only when the list was empty and stays empty. Going from one table to none signals,
    // and so does loading the same non-empty list again.
    if (result.injected != _injectedTables || !result.injected.isEmpty()) {
        _injectedTables = result.injected;
        emit injectedTablesChanged();
    }
    if (result.bootedFor != _bootedFor) {
        _bootedFor = result.bootedFor;
        emit bootedForChanged();
    }
}

QString PatchViewModel::_efiToBoot() const
{
    // An empty result stands for the bare firmware. It is returned when the option is off and also
    // when it is on but no config.plist has been chosen.
    return _acpiConfig.loadAsBooted ? _patchState.configPath().value_or(QString()) : QString();
}

void PatchViewModel::reloadBooted(bool booted, const Callback &onError, const Done &done)
{
    // Turning the option on needs a config.plist, turning it off does not. Without loaded tables
    // the call passes this test and _reloadWith reports the missing tables instead.
    if (booted && _patchState.tablePath() && !_patchState.configPath()) {
        onError(u"请先选择EFI目录下config.plist文件!"_s);
        if (done)
            done();
        return;
    }
    AcpiConfigChanges changes;
    changes.loadAsBooted = booted;
    _reloadWith(changes, onError, done);
}

void PatchViewModel::chooseConfig(const QString &path, const Callback &onError, const Callback &onInfo)
{
    // Worked out before the new path is stored; afterwards configPath() would equal `path` and no
    // reload would ever follow. Choosing the same file again reloads nothing.
    const bool reload =
        _acpiConfig.loadAsBooted && _patchState.tablePath() && _patchState.configPath() != path;
    // The path is stored even if the plist check then reports it as missing or unreadable; that
    // check only informs.
    _updateState({.configPath = path});
    (void)getPlistType(path, onError, onInfo);
    // The tables in use boot as the chosen EFI: another one boots them otherwise.
    if (reload) {
        Log::debug(u"=> 将按新选择的 "_s + QDir::toNativeSeparators(path) + u" 的启动方式重新加载ACPI表"_s);
        loadTables(onError, *_patchState.tablePath());
    }
}

void PatchViewModel::reloadInjected(bool leaveOut, const Callback &onError, const Done &done)
{
    AcpiConfigChanges changes;
    changes.withoutInjectedTables = leaveOut;
    _reloadWith(changes, onError, done);
}

void PatchViewModel::_reloadWith(const AcpiConfigChanges &changes, const Callback &onError, const Done &done)
{
    // Without loaded tables the option is not changed at all; the caller gets the error and its
    // `done`.
    const std::optional<QString> tables = _patchState.tablePath();
    if (!tables) {
        onError(u"请先选择需要加载的ACPI表"_s);
        if (done)
            done();
        return;
    }
    // Must precede loadTables: the load takes loadAsBooted from _acpiConfig and its other options
    // from _engineConfig, and updateConfig refreshes both.
    updateConfig(
        _acpiConfig.copyWith(changes), [](const QString &message) { Log::warning(message); },
        [](const QString &message) { Log::debug(message); });
    loadTables(onError, *tables, done);
}

void PatchViewModel::_initHpetData(const IrqDeviceList &devs, const std::optional<QString> &failure)
{
    if (failure) {
        qDebug().noquote() << u"初始化HPET数据失败: "_s + *failure;
        _updateState({.patchContext = _patchState.patchContext().copyWith(IrqDeviceList{})});
        return;
    }
    // A copy, because each _updateState below replaces _patchState. It already holds the table
    // path that _applyLoad has just set.
    const PatchState before = _patchState;
    _updateState({.patchContext = before.patchContext().copyWith(devs)});
    if (!devs.isEmpty()) {
        // Set before _loadHpetData, which reads the choice from the state. A choice made for the
        // previous tables is dropped here.
        _updateState({.selectedHpet = u"C"_s});
        _loadHpetData();
    }
    // Only a panel whose action is already selected is adjusted here; selecting the action later
    // goes through updatePatchVisibility.
    if (before.selectedAction().name() == u"SSDT-HPET"_s) {
        if (PatchConfig *config = patchConfig(u"SSDT-HPET"_s))
            config->setPanelVisible(!devs.isEmpty() && (before.tablePath() || before.dsdtPath()));
    }
}

void PatchViewModel::_loadHpetData()
{
    // May refer into _patchState, so it is read only before _updateState replaces that state.
    const IrqDeviceList &devs = _patchState.patchContext().devs();
    if (devs.isEmpty())
        return;
    try {
        const IrqChoice choice = SSDT::getIrqChoice(devs, _patchState.selectedHpet());
        // An unchanged outcome ends here without a signal.
        if (choice.targetIrqs == _patchState.patchContext().targetIrqs() &&
            choice.legacyIrqs == _patchState.legacyIrqs())
            return;
        _updateState({.legacyIrqs = choice.legacyIrqs,
                      .patchContext = _patchState.patchContext().copyWith(std::nullopt, choice.targetIrqs)});
    } catch (const std::exception &failure) {
        qDebug().noquote() << u"加载HPET数据失败: "_s + failureText(failure);
        // A choice that getIrqChoice rejects clears the listing and the target IRQs together, so a
        // later run cannot take the targets of the choice before it. The selected choice itself
        // stays in the state.
        _updateState({.legacyIrqs = QStringList(),
                      .patchContext = _patchState.patchContext().copyWith(std::nullopt, IrqTargets{})});
    }
}

void PatchViewModel::loadTables(const Callback &onError, const QString &path, const Done &done)
{
    // Loads wait for each other as well: each start raises the counter first, so a second load is
    // queued until the first has ended.
    _whenLoaded([this, onError, path, done] {
        ++_loadsInFlight;
        // Has to be called once on every way out of the load. A missed call would leave
        // _loadsInFlight at 1 and hold back everything that waits. The caller's `done` runs before
        // the waiting actions start.
        const auto finish = [this, done] {
            if (done)
                done();
            _loadEnded();
        };
        bool isFile = false;
        try {
            const QFileInfo info(path);
            isFile = info.isFile();
            // A file stands for its folder: "/x/ACPI/DSDT.aml" shows "/x/ACPI", while a folder is
            // shown as given.
            const QString folder = isFile ? info.absolutePath() : path;
            // Shown at once; the engine keeps its output directory until the load has succeeded.
            _updateState({.outputDir = folder});
        } catch (const std::exception &failure) {
            onError(u"加载DSDT/ACPI失败: "_s + failureText(failure));
            return finish();
        }
        auto result = std::make_shared<LoadResult>();
        // Read when the load starts, not when it was asked for, so a config.plist chosen while it
        // waited is the one used.
        const QString efi = _efiToBoot();
        _submit(
            u"加载ACPI表"_s,
            [result, path, efi](ACPIToolManager &manager) {
                *result = _loadOnEngine(manager, path, manager.acpiConfig(), efi);
            },
            [this, result, path, isFile, onError, finish](bool ok, bool cancelled, const QString &error) {
                if (cancelled)
                    return finish();
                const bool loaded = ok && result->loaded && !result->loaded->isEmpty();
                if (loaded) {
                    try {
                        _applyLoad(*result, path, isFile);
                    } catch (const std::exception &failure) {
                        onError(u"加载DSDT/ACPI失败: "_s + failureText(failure));
                    }
                } else {
                    // The runs still write where they did: show that folder again, so that the
                    // merge looks where the results are.
                    _updateState({.outputDir = _resolveValidOutputDir(_engineConfig.outputDirectory)});
                    if (!ok)
                        onError(u"加载DSDT/ACPI失败: "_s + error);
                    _reportTablesInUse();
                }
                finish();
            });
    });
}

void PatchViewModel::dumpTablesAndLoadPatches(const Callback &onError, const Done &done)
{
    if (_isExtracting) {
        onError(u"正在提取中，请勿重复操作!"_s);
        if (done)
            done();
        return;
    }
    // Raised before the wait, so a second request is refused even while this one is still queued
    // behind a load.
    _setExtracting(true);
    _whenLoaded([this, onError, done] {
        ++_loadsInFlight;
        auto result = std::make_shared<LoadResult>();
        // Read inside the deferred start: after a load that was under way, this is the folder that
        // load left in the state.
        const QString outputDir = _patchState.outputDir();
        const QString efi = _efiToBoot();
        _submit(
            u"提取ACPI表"_s,
            [result, outputDir, efi](ACPIToolManager &manager) {
                result->dumped = manager.dumpTables(outputDir);
                // A failed dump returns without throwing, so the job ends with ok set and the
                // completion recognises the failure by the absent `dumped`.
                if (!result->dumped)
                    return;
                // The assignment below replaces the whole struct, and _loadOnEngine returns it
                // with `dumped` absent. The folder is therefore set aside and put back.
                const std::optional<QString> dumped = result->dumped;
                *result = _loadOnEngine(manager, *dumped, manager.acpiConfig(), efi);
                result->dumped = dumped;
            },
            [this, result, onError, done](bool ok, bool cancelled, const QString &error) {
                // Cleared for every outcome, cancelling included, and before `done`, so that the
                // callback may ask for another dump. That one is queued until _loadEnded below has
                // run.
                _setExtracting(false);
                if (!cancelled) {
                    try {
                        if (!ok) {
                            onError(u"准备补丁失败: "_s + error);
                        } else if (!result->dumped) {
                            onError(u"提取ACPI失败!"_s);
                        } else {
                            // The dump succeeded even if its tables then fail to load, so its
                            // folder is recorded before that is tested.
                            _updateState({.dumpPath = *result->dumped});
                            if (result->loaded && !result->loaded->isEmpty())
                                _applyLoad(*result, *result->dumped, false);
                            else
                                _reportTablesInUse();
                        }
                    } catch (const std::exception &failure) {
                        onError(u"准备补丁失败: "_s + failureText(failure));
                    }
                }
                if (done)
                    done();
                _loadEnded();
            });
    });
}

void PatchViewModel::_whenLoaded(std::function<void()> start, const QString &what)
{
    // Nothing waits unless a load runs, and what comes later waits behind what waits already.
    if (_loadsInFlight == 0) {
        // Runs within this call, so an exception reaches the caller, whereas a queued start has
        // its std::exception caught in _loadEnded. As the start may run much later, closures
        // should capture copies and read the state only once they run.
        start();
        return;
    }
    // `what` serves only this message; callers that leave it empty wait without a word in the log.
    if (!what.isEmpty())
        Log::debug(u"正在加载ACPI表, "_s + what + u" 将在加载完成后开始"_s);
    _waitingForLoad.push_back(std::move(start));
}

void PatchViewModel::_loadEnded()
{
    --_loadsInFlight;
    // The count is tested again before each start because a started action may itself be a load.
    // With a run, a load and a merge waiting, the run and the load start, the count becomes 1, and
    // the merge waits for that load to end.
    while (_loadsInFlight == 0 && !_waitingForLoad.empty()) {
        // Taken off the queue before it is called: a load that fails at its start re-enters this
        // method, and would otherwise find the same entry at the front again.
        std::function<void()> next = std::move(_waitingForLoad.front());
        _waitingForLoad.pop_front();
        // One start that fails with a std::exception does not hold up those behind it.
        try {
            next();
        } catch (const std::exception &failure) {
            qWarning().noquote() << u"启动等待中的操作失败: "_s + failureText(failure);
        }
    }
}

void PatchViewModel::_reportTablesInUse() const
{
    // The message also names the shown output directory, so loadTables puts that back before it
    // calls this.
    const std::optional<QString> &tables = _patchState.tablePath();
    if (tables)
        Log::warning(u"仍在使用之前加载的ACPI表: "_s + *tables + u", 输出目录: "_s + _patchState.outputDir());
    else
        Log::warning(u"当前没有加载任何ACPI表"_s);
}

// ---- selections and options -----------------------------------------------------------------------

void PatchViewModel::handleLegacyIrqsChange(const QString &choice)
{
    // A load prepares its own HPET data: a choice made meanwhile applies to that.
    _whenLoaded([this, choice] {
        // An empty choice clears only the target IRQs; the stored choice and the IRQ listing stay
        // as they were.
        if (!choice.isEmpty()) {
            _updateState({.selectedHpet = choice});
            _loadHpetData();
            return;
        }
        _updateState({.patchContext = _patchState.patchContext().copyWith(std::nullopt, IrqTargets{})});
    });
}

// Moves the output only. The directory in which tables are looked for stays where it was, unlike
// after updatePatchConfigPath with a valid file.
void PatchViewModel::updateOutputDirectory(const QString &dir)
{
    // After a load under way, which makes the tables' folder the output directory first.
    _whenLoaded([this, dir] { _updateOutputDirectory(dir); }, u"新的输出目录"_s);
}

void PatchViewModel::updatePatchConfigPath(const QString &action, const std::optional<QString> &path,
                                           const Callback &onMessage)
{
    // A load presets the table options: a file picked meanwhile comes after that.
    _whenLoaded([this, action, path, onMessage] {
        PatchConfig *config = patchConfig(action);
        // An absent or blank path is a request to clear the option, not an error; the directories
        // stay unchanged.
        if (!path || path->trimmed().isEmpty()) {
            if (config)
                config->clearOptionValue();
            onMessage(action + u" 配置路径清空"_s);
            return;
        }
        const QFileInfo file(*path);
        if (file.isFile()) {
            // Tested before anything is changed, so an unknown action does not move the
            // directories either.
            if (!config) {
                onMessage(u"未找到 "_s + action + u" 的补丁配置"_s);
                return;
            }
            config->setOptionValue(*path);
            // The file's folder becomes both output and table directory: "/x/T/APIC.aml" gives
            // "/x/T".
            _updateOutputDirectory(file.absolutePath(), true);
            return;
        }
        // The former option value is cleared as well, so that a later run does not quietly use the
        // file picked before.
        onMessage(action + u" 选择的不是有效文件: "_s + *path);
        if (config)
            config->clearOptionValue();
    });
}

void PatchViewModel::updatePatchVisibility(const ActionDescriptor &action, bool prebuilt)
{
    _updateState({.selectedAction = action});
    const bool hasTables = _patchState.tablePath() || _patchState.dsdtPath();
    const QString selected = action.name();
    // Visits every config, so that the panel of the previous selection is hidden in the same pass.
    // A prebuilt action shows no panel, and SSDT-HPET also needs loaded tables.
    for (const auto &[name, config] : _patchConfigs) {
        bool shown = name == selected && !prebuilt;
        if (name == u"SSDT-HPET"_s)
            shown = shown && hasTables;
        config->setPanelVisible(shown);
    }
}

void PatchViewModel::resetPatchStates(const QString &category)
{
    // Category and cleared action go out as one state, so listeners never see the new category
    // together with an action of the old one.
    _updateState({.selectedCategory = category, .selectedAction = ActionDescriptor()});
    for (const auto &entry : _patchConfigs)
        entry.second->setPanelVisible(false);
}

QString PatchViewModel::getActionNote() const
{
    try {
        // An unknown category, one without actions and an action that is not in it all give the
        // plain "no note" text; only an entry whose note is not a string takes the failure path
        // below.
        const PatchCategory *category = PatchCatalogue::category(_patchState.selectedCategory());
        if (!category || category->actions.isEmpty())
            return u"无补丁说明"_s;
        const ActionDescriptor *entry = category->action(_patchState.selectedAction().name());
        if (!entry)
            return u"无补丁说明"_s;
        const QVariant note = entry->value(u"note"_s);
        // Thrown only to reach the handler below, which logs the reason and returns the failure
        // text; it does not leave this method.
        if (note.typeId() != QMetaType::QString)
            throw AcpiError(u"补丁 "_s + entry->name() + u" 没有说明"_s);
        return note.toString();
    } catch (const std::exception &failure) {
        qDebug().noquote() << u"获取补丁说明失败: "_s + failureText(failure);
        return u"获取补丁说明失败"_s;
    }
}

void PatchViewModel::updateConfig(const AcpiConfig &next, const Callback &onWarning, const Callback &onInfo)
{
    const AcpiConfig current = _acpiConfig;
    // Either compiler option counts. With the legacy compiler already on, switching only the local
    // option therefore repeats the legacy warning.
    const bool toolsChanged =
        current.useLocaliAsl != next.useLocaliAsl || current.useLeagcyiAsl != next.useLeagcyiAsl;
    if (toolsChanged && next.useLeagcyiAsl)
        onWarning(legacyIaslWarning);
    if (current.deleteDsl != next.deleteDsl)
        onInfo(u"是否删除源.dsl文件: "_s + yesNo(next.deleteDsl));
    if (current.force != next.force)
        onInfo(u"是否强制编译: "_s + yesNo(next.force));
    if (current.overwriteEFI != next.overwriteEFI)
        onInfo(u"是否覆盖目标EFI: "_s + yesNo(next.overwriteEFI));
    if (current.acpiMatchMode != next.acpiMatchMode)
        onInfo(u"匹配模式: "_s + acpiMatchModeValue(next.acpiMatchMode));
    if (current.withoutInjectedTables != next.withoutInjectedTables)
        onInfo(u"是否不加载引导器注入的表: "_s + yesNo(next.withoutInjectedTables));
    if (current.loadAsBooted != next.loadAsBooted)
        onInfo(u"是否按 EFI 的启动方式加载ACPI表: "_s + yesNo(next.loadAsBooted));

    // Compares the options as a whole, whether or not one of the messages above was given.
    if (!(current == next)) {
        _acpiConfig = next;
        emit configChanged();
    }
    AcpiConfigChanges directories;
    // Directories that `next` leaves open come from _engineConfig, so changing an option does not
    // lose the folder set by the last load: after loading from "/x/ACPI" the output stays there.
    directories.outputDirectory = next.outputDirectory ? next.outputDirectory : _engineConfig.outputDirectory;
    directories.acpiDirectory = next.acpiDirectory ? next.acpiDirectory : _engineConfig.acpiDirectory;
    // Assigned before the check below is submitted, because _submit copies _engineConfig at that
    // moment.
    _engineConfig = next.copyWith(directories);
    // The engine takes the new options with the job; a change of compiler checks the tools there.
    if (toolsChanged)
        _submit(u"检查iasl"_s, [](ACPIToolManager &) {}, {});
}

void PatchViewModel::checkIaslValid(bool useLegacy, bool useLocal, const Callback &onWarning)
{
    if (useLegacy)
        onWarning(legacyIaslWarning);
    _submit(u"检查iasl"_s,
            [useLegacy, useLocal](ACPIToolManager &manager) {
                // Checks the pair passed in without storing it in the options. The callback
                // receives only the legacy warning.
                manager.engine().checkIaslValid(useLegacy, useLocal);
            },
            {});
}

// ---- running ------------------------------------------------------------------------------------------

void PatchViewModel::runPatch(const ActionDescriptor &action, const Callback &onError, bool prebuilt,
                              const Done &done)
{
    // Refused before any waiting, so the user hears of a missing selection at once and not after a
    // load.
    if (action.isEmpty()) {
        onError(u"请先选择需要定制的SSDT后再进行操作!"_s);
        if (done)
            done();
        return;
    }
    // Its context, option value and output folder are taken when it starts: after a load under
    // way, those of the tables that load leaves in use.
    _whenLoaded(
        [this, action, onError, prebuilt, done] {
            try {
                const PatchContext base = _basePatchContext(prebuilt);
                // The context stored in the state has no option value; the one that includes it is
                // made in _runPatch and travels with the job.
                _updateState({.patchContext = base});
                _runPatch(action, base, onError, done);
            } catch (const std::exception &failure) {
                onError(u"执行补丁失败: "_s + failureText(failure));
                if (done)
                    done();
            }
        },
        u"执行补丁 "_s + action.name());
}

void PatchViewModel::_runPatch(const ActionDescriptor &action, const PatchContext &base,
                               const Callback &onError, const Done &done)
{
    try {
        // The option value is read here, before the job is queued, so a change made while the job
        // waits does not affect it.
        const PatchContext context = _contextForAction(action, base);
        _submit(
            u"执行补丁"_s,
            [action, context, onError](ACPIToolManager &manager) {
                // onError is called from the engine thread in this block, so it must be able to
                // run there. A busy folder is caught here so that the job ends with ok set and the
                // completion does not log it a second time.
                try {
                    manager.runPatch(action, context, onError);
                } catch (const FolderBusy &busy) {
                    // Another process writes into "Results": the action did not run.
                    onError(busy.message());
                }
            },
            [action, done](bool ok, bool cancelled, const QString &error) {
                // The run reported its own failures; what it ended with (a failing callback, the
                // SleepHook rebuild) still belongs in the log.
                if (!ok && !cancelled)
                    Log::error(u"执行补丁["_s + action.name() + u"]失败: "_s + error);
                if (done)
                    done();
            });
    } catch (const std::exception &failure) {
        onError(u"执行补丁["_s + action.name() + u"]失败: "_s + failureText(failure));
        if (done)
            done();
    }
}

void PatchViewModel::runPatches(const QList<ActionDescriptor> &actions, const Callback &onError,
                                const QString &folder, bool prebuilt, const BatchDone &done)
{
    // On a refusal `done` receives an absent failure, as after a successful batch; the reason goes
    // through onError alone.
    if (_isGenerating) {
        onError(u"正在生成SSDT，请勿重复操作!"_s);
        if (done)
            done(std::nullopt);
        return;
    }
    if (actions.isEmpty()) {
        onError(u"补丁列表为空!"_s);
        if (done)
            done(std::nullopt);
        return;
    }
    // Raised before the wait, so a second batch is refused even while this one is queued behind a
    // load.
    _setGenerating(true);
    _whenLoaded(
        [this, actions, onError, folder, prebuilt, done] {
            const PatchContext base = _basePatchContext(prebuilt);
            // Every action's option value as it stands now: the batch runs with what was set when
            // it was started.
            QHash<QString, QVariant> options;
            for (const auto &[name, config] : _patchConfigs)
                options.insert(name, config->optionValue());
            _submit(
                u"批量生成SSDT"_s,
                [actions, base, options, onError, folder, prebuilt](ACPIToolManager &manager) {
                    // Holds `options` by reference, which belongs to the job's closure, so it must
                    // not be kept beyond runBatch. An action without an entry gets an invalid
                    // QVariant.
                    const auto contextFor = [&options](const ActionDescriptor &action,
                                                       const PatchContext &from) {
                        return from.withOptionValue(options.value(action.name()));
                    };
                    manager.runBatch(actions, base, contextFor, onError, folder, prebuilt);
                },
                [this, done](bool ok, bool cancelled, const QString &error) {
                    // Lowered before `done`, so that the callback can start another batch.
                    _setGenerating(false);
                    std::optional<QString> failure;
                    if (!ok) {
                        // A cancelled batch hands over its error text too; it is only left out of
                        // the log.
                        failure = error;
                        // The batch failed as a whole: the user must hear of it.
                        if (!cancelled)
                            Log::error(u"批量生成SSDT失败: "_s + error);
                    }
                    if (done)
                        done(failure);
                });
        },
        u"批量生成SSDT"_s);
}

// ---- configuration ---------------------------------------------------------------------------------------

std::optional<QString> PatchViewModel::getPlistType(const QString &path, const Callback &onError,
                                                    const Callback &onInfo) const
{
    // Works within the call and needs no manager, so it does not wait for queued jobs. An absent
    // result means that onError has already been given the reason.
    try {
        if (!QFileInfo(path).isFile()) {
            onError(u"config.plist文件不存在: "_s + path);
            return std::nullopt;
        }
        const QString kind = ACPIToolManager::getPlistType(path);
        onInfo(u"config.plist类型为 \""_s + kind + u'"');
        return kind;
    } catch (const std::exception &failure) {
        onError(u"解析plist类型失败: "_s + failureText(failure));
        return std::nullopt;
    }
}

void PatchViewModel::mergePlist(const Callback &onError, const Done &done)
{
    // The state it merges from is the one a load under way leaves.
    _whenLoaded([this, onError, done] { _mergePlist(onError, done); }, u"合并config"_s);
}

// `planned` selects the outcome: with it the checks lead to a plan and nothing is merged, without
// it they lead to the merge itself.
void PatchViewModel::_mergePlist(const Callback &onError, const Done &done, const Planned &planned)
{
    // Ends a refused request in either mode, so a caller waiting for a plan gets nullptr and is
    // not left waiting.
    const auto finish = [done, planned] {
        if (done)
            done();
        if (planned)
            planned(nullptr);
    };
    const PatchState state = _patchState;
    if (!state.tablePath()) {
        onError(u"请先选择ACPIs目录!"_s);
        return finish();
    }
    if (!state.configPath()) {
        onError(u"请先选择EFI目录下config.plist文件!"_s);
        return finish();
    }
    // A single file is accepted as well as a folder, because tables can be loaded from either.
    const QFileInfo tables(*state.tablePath());
    if (!tables.isDir() && !tables.isFile()) {
        onError(u"ACPI路径无效: "_s + *state.tablePath());
        return finish();
    }
    if (!QFileInfo(*state.configPath()).isFile()) {
        onError(u"config.plist文件不存在: "_s + *state.configPath());
        return finish();
    }
    // The merge reads the output directory, not the table path, which was needed only for the
    // checks. With tables from "/x" and the output set to "/y", it looks in "/y".
    const QString outputDir = state.outputDir();
    const QString configPath = *state.configPath();
    // Read now and carried by the job, so toggling the option later does not change a merge
    // already queued.
    const bool overwriteEFI = _acpiConfig.overwriteEFI;
    if (planned)
        return _planMerge(outputDir, configPath, overwriteEFI, onError, planned);
    _submit(
        u"合并plist文件"_s,
        [outputDir, configPath, overwriteEFI](ACPIToolManager &manager) {
            (void)manager.mergePlist(outputDir, configPath, overwriteEFI);
        },
        [onError, finish](bool ok, bool cancelled, const QString &error) {
            if (!ok && !cancelled)
                onError(u"合并plist文件失败: "_s + error);
            finish();
        });
}

void PatchViewModel::planMerge(const Callback &onError, const Planned &planned)
{
    // Never the whole merge, even for a caller that does not want the plan.
    const Planned handed = planned ? planned : [](const std::shared_ptr<const MergePlan> &) {};
    // `handed` must not be empty here, as _mergePlist takes an empty one as the request for the
    // real merge.
    _whenLoaded([this, onError, handed] { _mergePlist(onError, {}, handed); }, u"合并config"_s);
}

void PatchViewModel::_planMerge(const QString &outputDir, const QString &configPath, bool overwriteEFI,
                                const Callback &onError, const Planned &planned)
{
    // Made on the engine thread, handed over once the job has ended.
    auto plan = std::make_shared<std::optional<MergePlan>>();
    _submit(
        u"合并plist文件"_s,
        [outputDir, configPath, overwriteEFI, plan](ACPIToolManager &manager) {
            *plan = manager.planMerge(outputDir, configPath, overwriteEFI);
        },
        [onError, planned, plan](bool ok, bool cancelled, const QString &error) {
            if (!ok && !cancelled)
                onError(u"合并plist文件失败: "_s + error);
            // Moves the plan out of the job's holder into a shared constant object, which the
            // caller can keep and give to applyMerge. Failure, cancelling and a missing plan all
            // give nullptr, so `planned` is called in each case.
            if (ok && *plan)
                planned(std::make_shared<const MergePlan>(std::move(**plan)));
            else
                planned(nullptr);
        });
}

// `plan` must not be null: the job dereferences it, so a caller has to test what `planned` handed
// over. The merge works from the plan and not from the current state, so it is submitted without
// waiting for a load.
void PatchViewModel::applyMerge(const std::shared_ptr<const MergePlan> &plan, const Callback &onError,
                                const Merged &merged)
{
    auto outcome = std::make_shared<std::optional<MergeApplied>>();
    _submit(
        u"合并plist文件"_s,
        [plan, outcome](ACPIToolManager &manager) { *outcome = manager.applyMerge(*plan); },
        [onError, merged, outcome](bool ok, bool cancelled, const QString &error) {
            if (!ok && !cancelled)
                onError(u"合并plist文件失败: "_s + error);
            // An absent value tells the caller that the merge failed or was cancelled; only a
            // failure has also gone through onError.
            if (merged)
                merged(ok ? *outcome : std::nullopt);
        });
}
