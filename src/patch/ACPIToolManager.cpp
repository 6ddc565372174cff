#include "patch/ACPIToolManager.h"

#include "acpi/AcpiError.h"
#include "core/AtomicFile.h"
#include "core/FolderTransaction.h"
#include "core/Log.h"
#include "core/Util.h"
#include "generators/SSDT.h"
#include "patch/BatchSummary.h"
#include "patch/PatchOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cerrno>
#include <exception>
#include <filesystem>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Context = std::optional<PatchContext>;

bool prebuiltOf(const Context &context)
{
    return context && context->prebuilt();
}

QVariant optionOf(const Context &context)
{
    return context ? context->optionValue() : QVariant();
}

std::optional<QString> textOf(const Context &context)
{
    return PatchContext::valueAs<QString>(optionOf(context));
}

// An integer of any width: a preset's UID may come as int or as a 64-bit number.
std::optional<int> integerOf(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok && number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
        throw AcpiError(u"选项值超出整数范围: "_s + value.toString());
    }
    default:
        break;
    }
    // Not an integer: let the common check name both kinds.
    return PatchContext::valueAs<int>(value);
}

bool isKeyedMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

std::optional<QString> textForm(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return ActionDescriptor::valueText(value);
}

// Field index (0 to 2) of an option record, as text; absent for anything else.
std::optional<QString> recordField(const QVariant &data, int index)
{
    if (data.metaType() == QMetaType::fromType<PciDisableOptions>()) {
        const auto record = data.value<PciDisableOptions>();
        const QString fields[] = {record.acpiPath, record.disableMethod, record.type};
        return index >= 0 && index < 3 ? std::optional<QString>(fields[index]) : std::nullopt;
    }
    if (data.metaType() == QMetaType::fromType<GpuSpoofOptions>()) {
        const auto record = data.value<GpuSpoofOptions>();
        const QString fields[] = {record.acpiPath, record.deviceId, record.fakeModel};
        return index >= 0 && index < 3 ? std::optional<QString>(fields[index]) : std::nullopt;
    }
    return std::nullopt;
}

QList<ACPIToolManager::ActionRow> buildActionMap()
{
    using Row = ACPIToolManager::ActionRow;
    QList<Row> rows;
    const auto add = [&rows](const QString &name, ACPIToolManager::Operation operation) {
        rows.append(Row{name, std::move(operation)});
    };
    // In the catalogue's order of the action map; rows 2 to 5 share one generator, as do 17 and 18.
    add(u"SSDT-HPET"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtHPET(context ? context->devs() : IrqDeviceList{},
                        context ? context->targetIrqs() : IrqTargets{});
    });
    const auto embeddedController = [](bool isLaptop, bool injectUSBPower) {
        return [isLaptop, injectUSBPower](SSDT &engine, const ActionDescriptor &, const Context &context) {
            engine.ssdtEC(prebuiltOf(context), injectUSBPower, isLaptop);
        };
    };
    add(u"SSDT-EC-DESKTOP"_s, embeddedController(false, false));
    add(u"SSDT-EC-LAPTOP"_s, embeddedController(true, false));
    add(u"SSDT-EC-USBX-DESKTOP"_s, embeddedController(false, true));
    add(u"SSDT-EC-USBX-LAPTOP"_s, embeddedController(true, true));
    add(u"SSDT-USBX"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        const auto properties = PatchContext::valueAs<SSDT::UsbxProperties>(optionOf(context));
        engine.ssdtUSBX(prebuiltOf(context), properties.value_or(SSDT::UsbxProperties{}));
    });
    add(u"SSDT-PNLF"_s, [](SSDT &engine, const ActionDescriptor &action, const Context &context) {
        const auto options = PatchContext::valueAs<PnlfOptions>(optionOf(context));
        // A preset's UID wins over the panel's.
        const std::optional<int> uid =
            action.hasExtra() ? integerOf(action.extra()) : (options ? options->uid : std::nullopt);
        engine.ssdtPNLF(options ? std::optional<bool>(options->includeRegisters) : std::nullopt,
                        options ? std::optional<QString>(options->igpuPath) : std::nullopt,
                        prebuiltOf(context), uid);
    });
    add(u"SSDT-XOSI"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtXOSI(prebuiltOf(context), textOf(context).value_or(QString()));
    });
    add(u"SSDT-PMC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtPMC(prebuiltOf(context));
    });
    add(u"SSDT-APIC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtAPIC(textOf(context).value_or(QString()));
    });
    add(u"SSDT-DMAR"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtDMAR(textOf(context).value_or(QString()));
    });
    add(u"SSDT-FACP"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtFACP(textOf(context).value_or(QString()));
    });
    add(u"SSDT-SBUS-MCHC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtSBUSMCHC(prebuiltOf(context));
    });
    add(u"SSDT-BAT"_s, [](SSDT &engine, const ActionDescriptor &, const Context &) { engine.ssdtBAT(); });
    add(u"SSDT-AWAC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtAWAC(prebuiltOf(context));
    });
    add(u"SSDT-RTC0-RANGE"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtRTC0RANGE(prebuiltOf(context));
    });
    add(u"SSDT-PLUG"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtPLUG(prebuiltOf(context));
    });
    add(u"SSDT-PLUG-ALT"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtPLUG(prebuiltOf(context), true);
    });
    add(u"SSDT-PCI-DISABLE"_s, [](SSDT &engine, const ActionDescriptor &action, const Context &context) {
        const QVariant data = ACPIToolManager::_actionData(context, action);
        auto path = ACPIToolManager::_dataValue(data, 0, u"acpiPath"_s);
        if (!path)
            path = ACPIToolManager::_dataValue(data, 0, u"pciPath"_s);
        engine.ssdtPCIDISABLE(ACPIToolManager::_dataValue(data, 1, u"disableMethod"_s), path,
                              ACPIToolManager::_dataValue(data, 2, u"type"_s));
    });
    add(u"SSDT-GPU-SPOOF"_s, [](SSDT &engine, const ActionDescriptor &action, const Context &context) {
        const QVariant data = ACPIToolManager::_actionData(context, action);
        auto path = ACPIToolManager::_dataValue(data, 0, u"acpiPath"_s);
        if (!path)
            path = ACPIToolManager::_dataValue(data, 0, u"gpuPath"_s);
        engine.ssdtGPUSPOOF(ACPIToolManager::_dataValue(data, 1, u"deviceId"_s),
                            ACPIToolManager::_dataValue(data, 2, u"fakeModel"_s), path);
    });
    add(u"SSDT-Bridge"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtPCIBridge(PatchContext::valueAs<QStringList>(optionOf(context)));
    });
    add(u"SSDT-ALS0"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtALS0(prebuiltOf(context));
    });
    add(u"SSDT-IMEI"_s, [](SSDT &engine, const ActionDescriptor &action, const Context &context) {
        // A preset's device id wins over the panel's choice.
        const QVariant choice = action.hasExtra() ? action.extra() : optionOf(context);
        engine.ssdtIMEI(PatchContext::valueAs<QString>(choice), prebuiltOf(context));
    });
    add(u"SSDT-FixShutdown"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtFixShutdown(prebuiltOf(context));
    });
    add(u"Check-System-State"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        (void)engine.checkSystemState(textOf(context).value_or(QString()));
    });
    add(u"Check-AOAC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        (void)engine.checkAOAC(textOf(context).value_or(QString()));
    });
    add(u"SSDT-GPRW"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtGPRW(prebuiltOf(context));
    });
    add(u"SSDT-UPRW"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtUPRW(prebuiltOf(context));
    });
    add(u"SSDT-QVNE"_s, [](SSDT &engine, const ActionDescriptor &, const Context &) { engine.ssdtQVNE(); });
    add(u"SSDT-GPI0"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtGPI0(prebuiltOf(context));
    });
    add(u"SSDT-CPUR"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtCPUR(prebuiltOf(context));
    });
    add(u"SSDT-RHUB"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtRHUB(prebuiltOf(context));
    });
    add(u"SSDT-UNC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtUNC(prebuiltOf(context));
    });
    add(u"SSDT-DTGP"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtDTGP(prebuiltOf(context));
    });
    add(u"SSDT-DMAC"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtDMAC(prebuiltOf(context));
    });
    add(u"SSDT-LID"_s, [](SSDT &engine, const ActionDescriptor &, const Context &) { engine.ssdtLID(); });
    add(u"SSDT-PWRB"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtPWRB(prebuiltOf(context));
    });
    add(u"SSDT-WakeScreen"_s,
        [](SSDT &engine, const ActionDescriptor &, const Context &) { engine.ssdtWakeScreen(); });
    add(u"SSDT-LED"_s, [](SSDT &engine, const ActionDescriptor &, const Context &) { engine.ssdtLED(); });
    add(u"SSDT-S3-DISABLE"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtS3Disable(prebuiltOf(context));
    });
    add(u"SSDT-SLPB"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtSLPB(prebuiltOf(context));
    });
    add(u"SSDT-MEM2"_s, [](SSDT &engine, const ActionDescriptor &, const Context &context) {
        engine.ssdtMEM2(prebuiltOf(context));
    });
    return rows;
}

QString failureText(const std::exception &failure)
{
    return QString::fromUtf8(failure.what());
}

// What to do when the cause is one the user can change.
QString adviceFor(const FileCause &cause)
{
    if (cause.isNoSpace())
        return u", 请释放磁盘空间或选择其他输出目录"_s;
    if (cause.isNoPermission())
        return u", 请选择可写的输出目录"_s;
    return {};
}

// The kernel's own file systems (sysfs, procfs and the like), which hold no output.
bool isKernelFileSystem(__fsword_t type)
{
    switch (type) {
    case SYSFS_MAGIC:
    case PROC_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

// "无法写入输出目录 FOLDER: CAUSE", with what to do.
QString cannotWrite(const QString &folder, const FileCause &cause)
{
    return u"无法写入输出目录 "_s + QDir::toNativeSeparators(folder) + u": "_s +
           AtomicFile::reasonForError(cause.error) + adviceFor(cause);
}

} // namespace

void ACPIToolManager::_checkWritable(const QString &folder)
{
    namespace fs = std::filesystem;
    const fs::path path(folder.toStdU16String());
    std::error_code code;
    if (fs::exists(path, code))
        return;
    // Only a probe: the folder and its missing parents appear with the batch's own commits. What
    // decides is the nearest folder that exists, where the first of them would be made.
    fs::path existing = path.parent_path();
    while (!existing.empty() && !fs::exists(existing, code) && existing != existing.parent_path())
        existing = existing.parent_path();
    const QString shown = QString::fromStdU16String(existing.u16string());
    if (!fs::is_directory(existing, code))
        throw AcpiError(cannotWrite(folder, {shown, ENOTDIR, FileCause::Operation::makeFolder}));
    // Looked at, never written: a read-only file system answers EROFS here.
    const QByteArray encoded = QFile::encodeName(shown);
    if (::access(encoded.constData(), W_OK | X_OK) != 0)
        throw AcpiError(cannotWrite(folder, {shown, errno, FileCause::Operation::makeFolder}));
    // The kernel's own file systems take no new entries from anyone, root included, whatever the
    // permissions say.
    struct statfs kind {};
    if (::statfs(encoded.constData(), &kind) == 0 && isKernelFileSystem(kind.f_type))
        throw AcpiError(cannotWrite(folder, {shown, EPERM, FileCause::Operation::makeFolder}));
}

ACPIToolManager::Failure ACPIToolManager::Failure::of(const std::exception &failure)
{
    Failure said{failureText(failure), std::nullopt, true};
    if (const auto *acpi = dynamic_cast<const AcpiError *>(&failure))
        said.cause = acpi->cause();
    else if (const auto *system = dynamic_cast<const Util::FileSystemError *>(&failure))
        said.cause = system->cause();
    if (const auto *transaction = dynamic_cast<const TransactionError *>(&failure))
        said.restored = transaction->restored();
    return said;
}

std::optional<QString> ACPIToolManager::writeFailureWords(const QString &folder, const Failure &failure)
{
    const std::optional<FileCause> &cause = failure.cause;
    // Only a folder the user cannot write into, for want of room or permission, is theirs to change.
    if (!cause || !cause->isUsersToChange() || cause->operation == FileCause::Operation::read)
        return std::nullopt;
    // A write of one file that failed names that file (a full disk shows on the largest one), unless
    // it is one of the program's own hidden files, which tell the user nothing: then the folder. An
    // undo that could not be finished says what happens next instead of what to do.
    if (cause->operation == FileCause::Operation::write) {
        if (!failure.restored)
            return failure.message;
        if (const std::optional<QString> own = bookkeepingFolder(folder, cause->path))
            return cannotWrite(*own, *cause);
        return failure.message + adviceFor(*cause);
    }
    // Writing into a folder or taking its lock names that folder itself.
    const bool named =
        cause->operation == FileCause::Operation::writeInto || cause->operation == FileCause::Operation::lock;
    return cannotWrite(named ? cause->path : folder, *cause);
}

QString ACPIToolManager::failureWords(const QString &folder, const Failure &failure)
{
    if (const std::optional<QString> words = writeFailureWords(folder, failure))
        return *words;
    const std::optional<FileCause> &cause = failure.cause;
    if (cause && cause->error != 0 && failure.restored && cause->operation != FileCause::Operation::read) {
        if (const std::optional<QString> own = bookkeepingFolder(folder, cause->path))
            return cannotWrite(*own, *cause);
    }
    return failure.message;
}

std::optional<QString> ACPIToolManager::bookkeepingFolder(const QString &folder, const QString &path)
{
    const QString written = QDir::cleanPath(folder);
    const QString file = QDir::cleanPath(path);
    const QString base = QFileInfo(written).path();
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (written.isEmpty() || !file.startsWith(prefix)) {
        if (QFileInfo(file).fileName().startsWith(u'.'))
            return written;
        return std::nullopt;
    }
    QString shown = base;
    for (const QString &part : file.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts)) {
        if (part.startsWith(u'.'))
            return shown;
        shown = QDir(shown).filePath(part);
    }
    return std::nullopt;
}

QString ACPIToolManager::actionFailureMessage(const QString &action, const QString &folder,
                                              const Failure &failure)
{
    if (const std::optional<QString> words = writeFailureWords(folder, failure))
        return action + u": "_s + *words;
    return u"执行失败: "_s + action + u", 错误: "_s + failureWords(folder, failure);
}

ACPIToolManager::ACPIToolManager()
    : _resultsFolder(u"Results"_s), _merge(_resultsFolder), _ownEngine(std::make_unique<SSDT>(AcpiConfig())),
      _engine(_ownEngine.get())
{
    (void)actionMap();
}

ACPIToolManager::ACPIToolManager(SSDT &engine, const QString &resultsFolder)
    : _resultsFolder(resultsFolder), _merge(resultsFolder), _acpiConfig(engine.config), _engine(&engine)
{
    (void)actionMap();
}

ACPIToolManager::~ACPIToolManager() = default;

void ACPIToolManager::setAcpiConfig(const AcpiConfig &config)
{
    _acpiConfig = config;
    _engine->setConfig(config);
}

const QList<ACPIToolManager::ActionRow> &ACPIToolManager::actionMap()
{
    static const QList<ActionRow> rows = buildActionMap();
    return rows;
}

QStringList ACPIToolManager::actionKeys()
{
    QStringList keys;
    for (const ActionRow &row : actionMap())
        keys.append(row.name);
    return keys;
}

const ACPIToolManager::ActionRow *ACPIToolManager::action(const QString &name)
{
    for (const ActionRow &row : actionMap()) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

const QStringList &ACPIToolManager::sleepHookSources()
{
    static const QStringList sources{u"SSDT-LID"_s, u"SSDT-FixShutdown"_s, u"SSDT-WakeScreen"_s,
                                     u"SSDT-LED"_s};
    return sources;
}

void ACPIToolManager::runPatch(const ActionDescriptor &action, const std::optional<PatchContext> &context,
                               const Callback &onError, const std::optional<QString> &outputFolder,
                               bool generateSleepHook)
{
    const QString name = action.name();
    const ActionRow *row = ACPIToolManager::action(name);
    if (!row) {
        onError(u"不支持的补丁操作: "_s + action.toText());
        return;
    }
    const bool sleepHookSource = sleepHookSources().contains(name);
    // Where this action writes is its own: nothing of it stays set on the engine afterwards.
    const OutputTarget target = outputTarget(outputFolder);
    // The action is one change of its folder, with (for a sleep-hook source) the removal of its
    // earlier output and the SleepHook rebuild: whatever fails, the folder holds all of it or
    // none. The folder is taken first; one that stays busy ends the run here, with nothing done.
    // Contained: in a batch, a failed action takes only its own changes back.
    std::exception_ptr callbackFailure;
    const auto report = [&](const Failure &why) {
        const QString folder = _folderPath(_acpiConfig.outputDirectory, target.folder);
        // A batch tells in its summary why the action made nothing, in the same words.
        if (_batchSummary)
            _batchSummary->failed(failureWords(folder, why),
                                  why.cause && why.cause->isUsersToChange() ? why.cause : std::nullopt);
        try {
            onError(actionFailureMessage(name, folder, why));
        } catch (...) {
            callbackFailure = std::current_exception();
        }
    };
    std::optional<SSDT::OutputScope> opened;
    try {
        opened.emplace(*_engine, target, true);
    } catch (const FolderBusy &) {
        throw;
    } catch (const std::exception &failure) {
        // A folder whose lock cannot even be made (no permission, no room) is one the action
        // cannot write into: said as such.
        report(Failure::of(failure));
        if (callbackFailure)
            std::rethrow_exception(callbackFailure);
        return;
    }
    SSDT::OutputScope &scope = *opened;
    bool ran = false;
    try {
        if (sleepHookSource)
            _removeSsdtArtifacts(name, outputFolder);
        Log::yieldToUi();
        row->operation(*_engine, action, context);
        Log::yieldToUi();
        ran = true;
    } catch (const std::exception &failure) {
        scope.fail();
        report(Failure::of(failure));
    } catch (...) {
        scope.fail();
        report(Failure{u"未知错误"_s, std::nullopt, true});
    }
    // The hook table follows its sources; an action that made nothing leaves both as they were.
    if (ran && !scope.failed() && generateSleepHook && sleepHookSource)
        _rebuildSleepHookFromOutput();
    try {
        scope.commit();
    } catch (const std::exception &failure) {
        // Nothing of the action reached the folder.
        report(Failure::of(failure));
    }
    if (callbackFailure)
        std::rethrow_exception(callbackFailure);
}

QVariant ACPIToolManager::_actionData(const std::optional<PatchContext> &context,
                                      const ActionDescriptor &action)
{
    const QVariant extra = action.extra();
    if (isKeyedMap(extra) || isList(extra))
        return extra;
    return context ? context->optionValue() : QVariant();
}

std::optional<QString> ACPIToolManager::_dataValue(const QVariant &data, int index, const QString &key)
{
    if (isKeyedMap(data)) {
        const QVariantMap map = data.toMap();
        const auto found = map.constFind(key);
        return found == map.cend() ? std::nullopt : textForm(*found);
    }
    if (isList(data)) {
        const QVariantList list = data.toList();
        if (index >= 0 && index < list.size())
            return textForm(list.at(index));
    }
    return recordField(data, index);
}

QString ACPIToolManager::getDesktopDirectory()
{
    return Util::getDesktopDirectory();
}

std::optional<QString> ACPIToolManager::loadTables(const QString &path, const QString &efiConfig)
{
    // The pre-patch renames and the patched DSDT go where the actions after the load write.
    return _engine->loadTables(path, outputTarget(std::nullopt), efiConfig);
}

QString ACPIToolManager::dumpFolderName(const QDateTime &time)
{
    return u"ACPI-Dump-"_s + time.toString(u"yyyy-MM-dd_HH-mm-ss"_s);
}

std::optional<QString> ACPIToolManager::dumpTables(const QString &outputDir)
{
    // Without an output directory the engine refuses the dump itself.
    if (outputDir.trimmed().isEmpty())
        return _engine->dumpTables(outputDir);
    // Resolved, not made: the output directory appears with the dump's folder, once that is whole.
    const QString base = Util::resolvePath(outputDir, [](const QString &error) { Log::error(error); });
    if (base.isEmpty())
        return std::nullopt;
    // Two dumps at once must not pick the same new folder.
    const FolderLock holding(base, outputLockWait);
    const QString name = dumpFolderName(QDateTime::currentDateTime());
    QString folder = QDir(base).filePath(name);
    for (int number = 2; QFileInfo::exists(folder) || QFileInfo(folder).isSymLink(); ++number)
        folder = QDir(base).filePath(name + u'-' + QString::number(number));
    // The dump is written aside and put in place whole: one that fails or is killed half-way
    // leaves no folder to be taken for a machine (what a killed one left aside goes when the output
    // directory is next taken).
    FolderTransaction transaction(base, outputLockWait);
    const QString staged = QDir(transaction.stagingFolder()).filePath(QFileInfo(folder).fileName());
    if (!_engine->dumpTables(staged))
        return std::nullopt;
    try {
        transaction.adopt(folder, staged);
        transaction.commit();
    } catch (const std::exception &failure) {
        Log::error(u"导出 ACPI 表失败: "_s + QString::fromUtf8(failure.what()));
        return std::nullopt;
    }
    Log::debug(u"=> ACPI 表已导出到: "_s + folder);
    return folder;
}

QString ACPIToolManager::getPlistType(const QString &path)
{
    const PlistInfo info = PatchMerge().getPlistInfo(path);
    // A damaged file is not "unknown": the reader's reason goes to the caller's error report.
    if (!info.loaded())
        throw AcpiError(info.loadMessage);
    return plistTypeValue(info.type);
}

MergeRequest ACPIToolManager::_mergeRequest(const std::optional<QString> &outputDir,
                                            const QString &configPath, bool overwriteEFI) const
{
    MergeRequest request;
    request.outputDir = outputDir;
    request.configPath = configPath;
    request.overwriteEFI = overwriteEFI;
    request.lockWait = outputLockWait;
    // The loaded tables are the firmware the results were made from (see FirmwareForMerge).
    request.machine = _engine->dsdt.get();
    if (_engine->bootedLoad)
        request.bootedFor = _engine->bootedLoad->configPath;
    return request;
}

namespace {

// The merge boots the firmware under the configuration itself: while it weighs the results, the
// store holds the bare firmware the booted tables were loaded from, and then the booted ones again.
class FirmwareForMerge {
public:
    explicit FirmwareForMerge(SSDT &engine) : _engine(engine)
    {
        if (!engine.bootedLoad)
            return;
        _booted = engine.dsdt->tables;
        engine.dsdt->tables = engine.bootedLoad->firmware;
    }
    ~FirmwareForMerge()
    {
        if (_booted)
            _engine.dsdt->tables = *_booted;
    }
    FirmwareForMerge(const FirmwareForMerge &) = delete;
    FirmwareForMerge &operator=(const FirmwareForMerge &) = delete;

private:
    SSDT &_engine;
    std::optional<TableStore> _booted;
};

} // namespace

MergeOutcome ACPIToolManager::mergePlist(const std::optional<QString> &outputDir, const QString &configPath,
                                         bool overwriteEFI)
{
    const FirmwareForMerge firmware(*_engine);
    return _merge.mergePlist(_mergeRequest(outputDir, configPath, overwriteEFI));
}

std::optional<MergePlan> ACPIToolManager::planMerge(const std::optional<QString> &outputDir,
                                                    const QString &configPath, bool overwriteEFI)
{
    const FirmwareForMerge firmware(*_engine);
    return _merge.planMerge(_mergeRequest(outputDir, configPath, overwriteEFI));
}

MergeApplied ACPIToolManager::applyMerge(const MergePlan &plan)
{
    return _merge.applyPlan(plan);
}

OutputTarget ACPIToolManager::outputTarget(const std::optional<QString> &folder) const
{
    OutputTarget target;
    target.folder = folder.value_or(_resultsFolder);
    target.lockWait = outputLockWait;
    return target;
}

FolderLock ACPIToolManager::holdOutputFolder(const std::optional<QString> &folder) const
{
    return FolderLock(_folderPath(_engine->config.outputDirectory, folder.value_or(_resultsFolder)),
                      outputLockWait);
}

QString ACPIToolManager::_folderPath(const std::optional<QString> &outputDirectory, const QString &folder)
{
    const QString directory =
        _absoluteOutputDirectory(outputDirectory).value_or(Util::defaultOutputDirectory());
    return QDir::cleanPath(directory + u'/' + folder);
}

QString ACPIToolManager::getSSDTPathWithSignature(const QString &signature) const
{
    const QString directory = _requireOutputDirectory();
    const TableStore &tables = _engine->dsdt->tables;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const QString &name = tables.keys().at(i);
        const AcpiTableRecordPtr record = tables.value(name);
        if (record && record->signature == signature)
            return QDir(directory).filePath(name);
    }
    return {};
}

std::optional<QString> ACPIToolManager::_outputDirectory() const
{
    return _absoluteOutputDirectory(_engine->config.outputDirectory);
}

std::optional<QString> ACPIToolManager::_absoluteOutputDirectory(const std::optional<QString> &directory)
{
    if (!directory || directory->trimmed().isEmpty())
        return std::nullopt;
    if (QDir::isAbsolutePath(*directory))
        return QDir::cleanPath(*directory);
    // The engine takes a relative output directory under the desktop; so does everything here.
    try {
        return QDir::cleanPath(Util::getDesktopDirectory() + u'/' + *directory);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString ACPIToolManager::_requireOutputDirectory() const
{
    const auto directory = _outputDirectory();
    if (!directory)
        throw AcpiError(u"未设置输出目录"_s);
    return *directory;
}
