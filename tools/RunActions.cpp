/*
 * Runs the program's table-building actions from a command line and judges what each run achieved.
 * Option panels are replaced by Panel entries that turn --option text into the option value an
 * action expects; that value, the DSDT's IRQ devices and the prebuilt flag form the PatchContext
 * handed to ACPIToolManager. A single run goes through _judged, which holds the output folder,
 * compares its files before and after, and reads the log lines written meanwhile to choose an
 * outcome and a reason. A batch leaves its files to the manager and reports the log lines together
 * with what lies under "Results". The output folder is shared state: setOutput has to come before
 * the runs that should write there.
 */
#include "RunActions.h"

#include "acpi/AcpiError.h"
#include "acpi/DSDT.h"
#include "core/Log.h"
#include "core/LogStream.h"
#include "generators/OptionText.h"
#include "patch/ACPIToolManager.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchOptions.h"
#include "patch/SsdtPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// --option properties=NAME=VALUE,...: the USBX properties in order; absent gives the panel's defaults.
SSDT::UsbxProperties usbxProperties(const RunRequest &request)
{
    // Absent and empty differ here: without the key the defaults apply, while an empty value goes
    // through the loop below without a pass and gives an empty list, meaning no properties.
    const auto option = request.options.constFind(u"properties"_s);
    if (option == request.options.cend())
        return SSDT::defaultUsbxProperties();
    SSDT::UsbxProperties properties;
    for (const QString &pair : option->split(u',', Qt::SkipEmptyParts)) {
        // Only the first "=" splits, so "A=1=2" becomes the name "A" with the value "1=2". A pair
        // without "=" is kept with an empty value rather than dropped, and nothing here checks
        // that a value is a number.
        const qsizetype equals = pair.indexOf(u'=');
        if (equals < 0)
            properties.append({pair.trimmed(), QString()});
        else
            properties.append({pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed()});
    }
    return properties;
}

// --option key as a text option value; unset when it was not given (the panel reported nothing).
QVariant textOption(const RunRequest &request, const QString &key)
{
    // A key given with an empty value yields a valid QVariant holding an empty string, which the
    // actions can tell from the invalid one for an absent key. SSDT-IMEI relies on this: an empty
    // deviceId means no fake id, an absent one means nothing was chosen.
    const auto option = request.options.constFind(key);
    return option == request.options.cend() ? QVariant() : QVariant(*option);
}

// The given keys as a keyed map, the form a preset's values take; unset when none was given.
QVariant keyedOptions(const RunRequest &request, const QStringList &keys)
{
    QVariantMap values;
    // Keys that were not given stay out of the map instead of being entered as empty strings, so
    // the receiver can see which were left out. A key given with an empty value is entered and
    // makes the map non-empty.
    for (const QString &key : keys) {
        if (request.options.contains(key))
            values.insert(key, request.options.value(key));
    }
    return values.isEmpty() ? QVariant() : QVariant(values);
}

// What an option panel of the program is to this tool: the --option keys an action takes and the
// option value they make, the value the panel would report. The action itself, and the generator
// call it makes, is the action map's (ACPIToolManager); here is only how the command line fills
// in what the program's screens would.
struct Panel {
    QString name;
    QString summary;
    // Pairs of key and help text. The keys also serve as the list of accepted options, since
    // RunActions::run refuses a request with a key that is not among them.
    QList<std::pair<QString, QString>> options;
    // Decides what _judged expects of a run: a table file, both patch snippets, or, for a report,
    // no file at all.
    RunOutput output = RunOutput::table;
    // Must be callable for each panel, because optionValueOf calls it without a check; buildPanels
    // fills in a default where a panel has no function of its own.
    std::function<QVariant(const RunRequest &request)> optionValue;
};

// Each name must equal the action key ACPIToolManager uses, as panelOf finds a panel by exact
// comparison. A mismatch raises no error: the action would then run without options and with the
// catalogue's remark as its summary.
QList<Panel> buildPanels()
{
    QList<Panel> panels;
    const auto none = [](const RunRequest &) { return QVariant(); };
    const auto add = [&panels, &none](const QString &name, const QString &summary,
                                      const QList<std::pair<QString, QString>> &options = {},
                                      RunOutput output = RunOutput::table,
                                      std::function<QVariant(const RunRequest &)> optionValue = {}) {
        // The function is copied into the panel, so the panels stay usable after this method's
        // local lambdas are gone. An empty function would throw when called, hence the replacement
        // by the one that reports nothing.
        panels.append({name, summary, options, output, optionValue ? optionValue : none});
    };

    add(u"SSDT-QVNE"_s, u"fake wired network device for the NullEthernet driver (fixed table)"_s);
    // The HPET choice goes into every action's context, as the program keeps it after a load.
    add(u"SSDT-HPET"_s,
        u"HPET IRQ fix: the HPET's _CRS on macOS and IRQNoFlags patches freeing the chosen IRQs"_s,
        {{u"choice"_s,
          u"C (legacy devices, default), O (every device), L (all IRQs of the legacy "
          u"devices) or a list of the listing's devices and IRQs 0-15, such as \"RTC:8 TMR:0,2\""_s}});
    add(u"SSDT-PLUG"_s,
        u"CPU power management plug-in (custom: SSDT-PLUG or SSDT-PLUG-ALT by the firmware's CPUs)"_s);
    add(u"SSDT-PLUG-ALT"_s,
        u"CPU power management for ACPI0007 CPUs (prebuilt: 12th generation and newer)"_s);
    add(u"SSDT-USBX"_s, u"USB power properties device (no prebuilt form: --prebuilt does nothing)"_s,
        {{u"properties"_s, u"NAME=VALUE,... in table order, each value an integer 0 to 0xFFFFFFFF "
                           u"(default: the four panel properties; empty: none)"_s}},
        RunOutput::table,
        [](const RunRequest &request) { return QVariant::fromValue(usbxProperties(request)); });
    add(u"SSDT-AWAC"_s, u"AWAC clock (ACPI000E) made absent on macOS"_s);
    // ==== embedded controller, backlight, OS identity ====
    for (const bool injectUSBPower : {false, true}) {
        for (const bool isLaptop : {false, true}) {
            // The two flags give four entries. Their names come from the engine's own ecTableName
            // instead of literals, so a change of the naming there carries over to this list.
            add(SSDT::ecTableName(injectUSBPower, isLaptop),
                u"fake embedded controller EC for macOS ("_s +
                    (isLaptop ? u"laptop: the firmware's controller kept"_s
                              : u"desktop: the firmware's controllers switched off"_s) +
                    (injectUSBPower ? u", with the USBX power device)"_s : u")"_s));
        }
    }
    add(u"SSDT-PNLF"_s, u"backlight device PNLF in the iGPU's scope (prebuilt: UID worked out at run time)"_s,
        {{u"uid"_s, u"backlight UID, decimal (14-19, 99 or any other from 0; absent or negative: the run "
                    u"stops)"_s},
         {u"igpu"_s, u"iGPU path such as \\_SB.PCI0.GFX0 (default: searched)"_s},
         {u"registers"_s, u"true: add the iGPU's PCI and backlight registers (default false)"_s}},
        RunOutput::table, [](const RunRequest &request) {
            const QStringList keys{u"uid"_s, u"igpu"_s, u"registers"_s};
            // With none of the three keys given the value stays unset, as if the panel had
            // reported nothing. One key is enough to build a PnlfOptions, in which the missing
            // ones keep their fallback values.
            if (std::none_of(keys.cbegin(), keys.cend(),
                             [&](const QString &key) { return request.options.contains(key); }))
                return QVariant();
            PnlfOptions options;
            const auto uidText = request.options.constFind(u"uid"_s);
            if (uidText != request.options.cend()) {
                bool ok = false;
                // The whole trimmed text must be a decimal int: " 16 " gives 16, while "0x10", an
                // empty text or a number beyond the int range clears ok and leaves options.uid
                // untouched. A negative number such as -1 parses and is passed on, so it does not
                // cause the warning below.
                const int uid = uidText->trimmed().toInt(&ok);
                if (ok)
                    options.uid = uid;
                else
                    // No UID reaches the engine, which stops; this says which value that was.
                    Log::warning(u"选项 uid 的值 "_s + OptionText::quoted(*uidText) + u" 无效: 须为 0 到 "_s +
                                 QString::number(std::numeric_limits<int>::max()) + u" 的整数"_s);
            }
            options.igpuPath = request.options.value(u"igpu"_s);
            // Only the exact lower-case word counts, apart from surrounding blanks; "True", "1" or
            // "yes" leave the registers out.
            options.includeRegisters = request.options.value(u"registers"_s).trimmed() == u"true"_s;
            return QVariant::fromValue(options);
        });
    add(u"SSDT-XOSI"_s, u"_OSI answered on macOS as a Windows version, every _OSI renamed to XOSI"_s,
        {{u"version"_s, u"Windows version name such as \"Windows 10\" (default: detected from the DSDT)"_s}},
        RunOutput::table, [](const RunRequest &request) { return textOption(request, u"version"_s); });
    // (end of group)
    // ==== RTC range, ambient light sensor, GPIO, PMC and SMBus, APIC/DMAR/FACP ====
    add(u"SSDT-RTC0-RANGE"_s,
        u"RTC (PNP0B00) enabled on macOS and its IO ranges made adjoining (custom: or a fake RTC0)"_s);
    add(u"SSDT-ALS0"_s,
        u"ambient light sensor (ACPI0008): the firmware's enabled on macOS, or a fake ALS0"_s);
    add(u"SSDT-GPI0"_s, u"GPIO controller GPI0 present on macOS (prebuilt: GPEN set to One)"_s);
    add(u"SSDT-PMC"_s, u"PMCR device under the LPC bridge for native 300-series NVRAM"_s);
    add(u"SSDT-SBUS-MCHC"_s, u"MCHC beside the SMBus controller and BUS0 below it"_s);
    // As the program presets them after a load: the loaded table (empty: the one in the store).
    const QString tableOption = u"path of the table file (default: the loaded one)"_s;
    // Shared by the five panels below that take a table path. Without the option they get an unset
    // value, which leaves the choice of the table to the action.
    const auto table = [](const RunRequest &request) { return textOption(request, u"table"_s); };
    add(u"SSDT-APIC"_s,
        u"APIC table with the Processor IDs of the firmware's Processor objects, original dropped"_s,
        {{u"table"_s, tableOption}}, RunOutput::table, table);
    add(u"SSDT-DMAR"_s, u"DMAR table without Reserved Memory Regions, original dropped"_s,
        {{u"table"_s, tableOption}}, RunOutput::table, table);
    add(u"SSDT-FACP"_s, u"FACP patch: reset value 0x0E for a cold restart (OpenCore; no table)"_s,
        {{u"table"_s, tableOption}}, RunOutput::patchOnly, table);
    // A report run writes no file that could prove success, so _judged calls it done unless an
    // exception or a logged error speaks against it.
    add(u"Check-System-State"_s, u"reports the sleep states the firmware supports (log only)"_s,
        {{u"table"_s, u"path of the FACP table file (default: the loaded one)"_s}}, RunOutput::report, table);
    add(u"Check-AOAC"_s, u"reports whether the machine is an AOAC machine (log only)"_s,
        {{u"table"_s, u"path of the FACP table file (default: the loaded one)"_s}}, RunOutput::report, table);
    // (end of group)
    // ==== CPU renames, Intel ME, PCI bridges, PCI device disable, GPU spoof ====
    add(u"SSDT-CPUR"_s,
        u"legacy Processor objects for the ACPI0007 CPUs under PLTF (B550-class AMD boards)"_s);
    add(u"SSDT-IMEI"_s, u"Intel ME interface IMEI at 0x00160000 where the firmware has none"_s,
        {{u"deviceId"_s, u"fake device-id: 3A1C (6-series), 3A1E (7-series) or empty for none; "
                         u"absent: nothing chosen (custom mode stops)"_s}},
        RunOutput::table, [](const RunRequest &request) { return textOption(request, u"deviceId"_s); });
    add(u"SSDT-Bridge"_s, u"missing PCI bridges above the given PCI devices (custom mode only)"_s,
        {{u"paths"_s, u"PCI device paths separated by \";\" or new lines, each optionally followed "
                      u"by a blank and a device name: \"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) GFX0;"
                      u"PCIROOT(0)#PCI(1C04)#PCI(0000)\""_s}},
        RunOutput::table, [](const RunRequest &request) {
            // An absent key and an empty one part here: the first gives an unset value, the second
            // a valid but empty list.
            if (!request.options.contains(u"paths"_s))
                return QVariant();
            // Semicolons and line breaks separate alike and empty parts vanish, so "a;;b" gives
            // two entries. Blanks are kept, because a blank inside an entry divides the path from
            // the device name.
            static const QRegularExpression separators(u"[;\\n]"_s);
            return QVariant(request.options.value(u"paths"_s).split(separators, Qt::SkipEmptyParts));
        });
    add(u"SSDT-PCI-DISABLE"_s, u"keeps a PCI device from macOS (no prebuilt form; works without tables)"_s,
        {{u"acpiPath"_s, u"the device: an ACPI path (\\_SB.PCI0.PEG0.PEGP), its Windows location form "
                         u"(ACPI(_SB_)#ACPI(PCI0)#ACPI(PEG0)#ACPI(PEGP)) or, with tables, its PCI path"_s},
         {u"pciPath"_s, u"read when acpiPath is absent"_s},
         {u"disableMethod"_s, u"OFF (default), PS3 or IOName"_s},
         {u"type"_s, u"GPU (default), NVMe or PCIe"_s}},
        RunOutput::table, [](const RunRequest &request) {
            // Both path keys are passed on when both are given; the preference for acpiPath is not
            // applied here.
            return keyedOptions(request, {u"acpiPath"_s, u"pciPath"_s, u"disableMethod"_s, u"type"_s});
        });
    add(u"SSDT-GPU-SPOOF"_s,
        u"a graphics card's device-id and model on macOS (no prebuilt form; works without tables)"_s,
        {{u"acpiPath"_s, u"the card, in the forms SSDT-PCI-DISABLE takes"_s},
         {u"gpuPath"_s, u"read when acpiPath is absent"_s},
         {u"deviceId"_s, u"the device-id to report, four hexadecimal digits (73BF)"_s},
         {u"fakeModel"_s, u"the model name to report (optional)"_s}},
        RunOutput::table, [](const RunRequest &request) {
            return keyedOptions(request, {u"acpiPath"_s, u"gpuPath"_s, u"deviceId"_s, u"fakeModel"_s});
        });
    // (end of group)
    // ==== SleepHook and its sources: lid, wake screen, LED, shutdown fix ====
    add(u"SSDT-LID"_s,
        u"lid reads closed on macOS from _PTS (3) until _WAK (hooks \\_SB.PCI9.PLID, WLID; custom only)"_s);
    add(u"SSDT-WakeScreen"_s, u"lid device notified when macOS wakes from S3 (hook WSCN; custom only)"_s);
    add(u"SSDT-LED"_s, u"_SST (1) when macOS wakes from S3, for status lights (hook WLED; custom only)"_s);
    add(u"SSDT-FixShutdown"_s, u"USB controllers' PMEE cleared on the way to S5 (hook PFSH)"_s);
    // (end of group)
    // ==== instant-wake fixes, S3 disable, buttons, auxiliary tables, USB hub reset, uncore bridges ====
    add(u"SSDT-UPRW"_s,
        u"instant-wake fix: UPRW renamed to XPRW, GPEs 0x6D and 0x0D wake from no sleep state on macOS"_s);
    add(u"SSDT-GPRW"_s,
        u"instant-wake fix: GPRW renamed to XPRW, GPEs 0x6D and 0x0D wake from no sleep state on macOS"_s);
    add(u"SSDT-S3-DISABLE"_s,
        u"S3 sleep taken from macOS: _S3 renamed to XS3 and declared again off macOS (files SSDT-S3-Disable)"_s);
    add(u"SSDT-PWRB"_s, u"PNP0C0C power button present on macOS, where the firmware has none"_s);
    add(u"SSDT-SLPB"_s, u"PNP0C0E sleep button reporting 0x0B on macOS (the firmware's, or a new one)"_s);
    add(u"SSDT-DTGP"_s, u"DTGP method, where no table has one"_s);
    add(u"SSDT-DMAC"_s, u"PNP0200 DMA controller under the LPC bridge (custom mode only reports)"_s);
    add(u"SSDT-MEM2"_s, u"PNP0C01 MEM2 device with the memory ranges of the integrated GPU"_s);
    add(u"SSDT-RHUB"_s, u"USB root hubs switched off on macOS, controllers XHC1/EHC1/EHC2/PXSX renamed"_s);
    add(u"SSDT-UNC"_s, u"uncore bridges of unpopulated sockets (X79/X99) hidden on macOS"_s);
    // (end of group)
    // ==== battery ====
    add(u"SSDT-BAT"_s,
        u"battery EC fields wider than 8 bits read byte by byte on macOS (SSDT-BAT, or SSDT-BATC merging "
        u"several batteries; custom only)"_s);
    // (end of group)
    return panels;
}

const Panel *panelOf(const QString &name)
{
    // Built once, on first use, and never changed afterwards, so the returned pointers stay valid
    // for as long as the program runs. Callers must allow for nullptr, since an action key may
    // have no panel.
    static const QList<Panel> panels = buildPanels();
    for (const Panel &panel : panels) {
        if (panel.name == name)
            return &panel;
    }
    return nullptr;
}

// The action record as the program's action list hands it over: the catalogue's entry.
ActionDescriptor recordOf(const QString &name)
{
    // Returned as a copy, so callers need not care where the catalogue keeps its entry. For a name
    // the catalogue does not know, a record with just the name lets the action still be handed to
    // the manager.
    const ActionDescriptor *descriptor = PatchCatalogue::descriptor(name);
    return descriptor ? *descriptor : ActionDescriptor{{u"name"_s, name}};
}

// The context the program builds for an action after a load: the DSDT's IRQ devices with the HPET
// choice ("C" at first), the prebuilt flag, and the action's option value.
PatchContext baseContext(const SSDT &ssdt, const QString &choice, bool prebuilt)
{
    IrqDeviceList devs;
    // Without a loaded DSDT the program has no devices (and asks nothing, so nothing is logged).
    if (ssdt.dsdt && ssdt.dsdt->getDsdt()) {
        try {
            devs = ssdt.listIrqs();
        } catch (const std::exception &) {
            // The program goes on with no devices as well.
        }
    }
    IrqTargets targets;
    // The choice is applied only when there are devices to apply it to; with no devices or an
    // empty choice the targets stay empty.
    if (!devs.isEmpty() && !choice.isEmpty())
        targets = SSDT::getIrqChoice(devs, choice, ssdt.defaultIrqs).targetIrqs;
    // The option value is left unset here because it differs by action; both users of this context
    // add it with withOptionValue.
    return PatchContext(QVariant(), devs, targets, prebuilt);
}

// Gives an unset value for an action without a panel, the same as a panel that reports nothing.
QVariant optionValueOf(const QString &name, const RunRequest &request)
{
    const Panel *panel = panelOf(name);
    return panel ? panel->optionValue(request) : QVariant();
}

// Runs the action through the program's action runner, single-run style; failures reach onError.
void runThroughManager(RunActions &runner, const QString &name, const RunRequest &request,
                       const ACPIToolManager::Callback &onError)
{
    SSDT &ssdt = runner.engine();
    // Since run refuses keys an action does not list, only SSDT-HPET can bring its own choice
    // through there; the other actions get "C".
    const PatchContext base = baseContext(ssdt, request.options.value(u"choice"_s, u"C"_s), request.prebuilt);
    const PatchContext context = base.withOptionValue(optionValueOf(name, request));
    // The runner's folder stands for the program's "Results".
    ACPIToolManager manager(ssdt, runner.target().folder);
    manager.runPatch(recordOf(name), context, onError, std::nullopt, request.sleepHook);
}

QList<RunAction> buildActions()
{
    QList<RunAction> rows;
    // The manager's keys decide which rows exist and in which order; the panels only add to them.
    // A panel whose name is not among the keys therefore yields no row, and a key without a panel
    // yields a row that accepts no options.
    for (const QString &name : ACPIToolManager::actionKeys()) {
        const Panel *panel = panelOf(name);
        RunAction row;
        row.name = name;
        row.summary = panel ? panel->summary : recordOf(name).remark();
        if (panel) {
            row.options = panel->options;
            row.output = panel->output;
        }
        // The name is captured by value because the row outlives the loop. Here a reported failure
        // becomes an AcpiError, whereas RunActions::run passes Log::error and lets the action
        // continue after reporting.
        row.call = [name](RunActions &runner, const RunRequest &request) {
            runThroughManager(runner, name, request,
                              [](const QString &message) { throw AcpiError(message); });
        };
        rows.append(row);
    }
    return rows;
}

// What is compared to tell whether a file was written: its size and modification time, not its
// content. Equality needs both to agree.
struct FileStamp {
    qint64 size = -1;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileStamp &) const = default;
};

using FolderStamps = QMap<QString, FileStamp>;

// Covers the files directly in the folder, hidden ones included, but not those in subfolders. A
// folder that does not exist yet gives an empty map, so that whatever a run then creates counts as
// new.
FolderStamps stampFolder(const QString &folder)
{
    FolderStamps stamps;
    if (folder.isEmpty())
        return stamps;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        // The error_code form keeps a file whose time cannot be read from ending the scan with an
        // exception. Such a file gets the default time, so its size alone decides the comparison.
        // The filesystem's own time can also be finer than the milliseconds of a QDateTime.
        std::error_code code;
        const auto modified = std::filesystem::last_write_time(
            std::filesystem::path(QFile::encodeName(file.absoluteFilePath()).toStdString()), code);
        stamps.insert(file.fileName(), {file.size(), code ? std::filesystem::file_time_type{} : modified});
    }
    return stamps;
}

// Lists new and altered files in name order. With A at 10 bytes before and A at 12 plus B at 5
// after, the result is A and B. Deleted files are not listed, and a file rewritten with the same
// bytes counts if its time moved.
QStringList changedFiles(const FolderStamps &before, const FolderStamps &after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto previous = before.constFind(it.key());
        if (previous == before.cend() || !(*previous == it.value()))
            changed.append(it.key());
    }
    return changed;
}

// Collects the lines the log writes while a run is in progress; the log may write from any thread.
class LineCollector {
public:
    LineCollector()
    {
        // Without a receiver object the lambda runs directly in the thread that emits the line,
        // hence the lock around the append. It also holds this, so the collector must stay at one
        // address; that is why copying is deleted.
        _connection = QObject::connect(Log::logStreamAll(), &LogStream::line, [this](const QString &line) {
            QMutexLocker lock(&_mutex);
            _lines.append(line);
        });
    }
    // The connection has to be cut explicitly: with no receiver object whose destruction would end
    // it, a later log line would reach a collector that is gone.
    ~LineCollector() { QObject::disconnect(_connection); }
    LineCollector(const LineCollector &) = delete;
    LineCollector &operator=(const LineCollector &) = delete;

    // Returns a copy taken under the lock, so the caller can go through it while other threads are
    // still logging. The mutex is mutable to allow this in a const method.
    QStringList lines() const
    {
        QMutexLocker lock(&_mutex);
        return _lines;
    }

private:
    mutable QMutex _mutex;
    QStringList _lines;
    QMetaObject::Connection _connection;
};

// "<date> <time> [<channel>] [<LEVEL>] <message>" -> (LEVEL, message).
std::optional<std::pair<QString, QString>> levelAndMessage(const QString &line)
{
    // "D T [main] [ERROR] disk full" gives ERROR and "disk full". The dot matches line breaks too,
    // so a message of several lines is captured whole instead of making the match fail.
    static const QRegularExpression form(uR"(\A\S+ \S+ \[[^\]]*\] \[([A-Z]+)\] (.*)\z)"_s,
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

// The messages of the WARNING and the ERROR lines among `lines`.
void splitLevels(const QStringList &lines, QStringList &warnings, QStringList &errors)
{
    for (const QString &line : lines) {
        // Lines in another form and levels other than the two below are passed over; they remain
        // visible in the full list of lines. The output lists are appended to, not cleared.
        const auto parsed = levelAndMessage(line);
        if (!parsed)
            continue;
        if (parsed->first == u"WARNING"_s)
            warnings.append(parsed->second);
        else if (parsed->first == u"ERROR"_s)
            errors.append(parsed->second);
    }
}

} // namespace

RunActions::RunActions(SSDT &ssdt, QString folder) : _ssdt(ssdt), _folder(std::move(folder)) {}

// Names the folder alone. The directory it lies in is kept in the engine's configuration, and
// setOutput changes the two together.
OutputTarget RunActions::target() const
{
    OutputTarget target;
    target.folder = _folder;
    return target;
}

QString RunActions::outputPath() const
{
    return _ssdt.outputPath(target());
}

void RunActions::removeTableOutput(const QString &name)
{
    ACPIToolManager(_ssdt, _folder)._removeSsdtArtifacts(name, std::nullopt);
}

void RunActions::rebuildSleepHook()
{
    ACPIToolManager(_ssdt, _folder)._rebuildSleepHookFromOutput();
}

// Reports problems through the result: a failed batch still returns its log lines, its warnings
// and errors, and the list of files now under "Results".
BatchResult RunActions::runBatch(const BatchRequest &batch)
{
    SSDT &ssdt = _ssdt;
    BatchResult result;
    {
        LineCollector collector;
        // Created without the runner's folder, unlike the managers for single runs; the batch
        // brings its own folder in the runBatch call below.
        ACPIToolManager manager(ssdt);
        manager.stabilityPollMs = batch.stabilityPollMs;
        // The options are grouped by action name, and the choice is read from the SSDT-HPET group
        // even if that action is not in the batch, because the one base context built from it
        // serves each action.
        const QString choice = batch.options.value(u"SSDT-HPET"_s).value(u"choice"_s, u"C"_s);
        const PatchContext base = baseContext(ssdt, choice, batch.prebuilt);
        // Gives each action only the options filed under its own name. The prebuilt flag is taken
        // from the context passed in, not from the batch, so the option value matches the mode of
        // the context it is added to.
        const auto contextFor = [&batch](const ActionDescriptor &action, const PatchContext &from) {
            RunRequest request;
            request.prebuilt = from.prebuilt();
            request.options = batch.options.value(action.name());
            return from.withOptionValue(optionValueOf(action.name(), request));
        };
        try {
            manager.runBatch(batch.actions, base, contextFor, Log::error, batch.folder, batch.prebuilt);
        } catch (const FolderUnavailable &busy) {
            // Nothing of the batch ran; what the other process writes stays as it is.
            result.busy = true;
            result.failure = busy.message();
            Log::error(u"批量生成SSDT失败: "_s + result.failure);
        } catch (const std::exception &failure) {
            // As the program logs it; "Results" is as it was.
            result.failure = QString::fromUtf8(failure.what());
            Log::error(u"批量生成SSDT失败: "_s + result.failure);
        }
        // Read after the handlers and while the collector still exists, so that the failure they
        // log can be among the lines sorted below.
        result.lines = collector.lines();
    }
    splitLevels(result.lines, result.warnings, result.errors);
    // Lists what is there now, through all subfolders and with paths relative to "Results", so
    // files from earlier runs appear as well. The list is sorted because QDirIterator promises no
    // order.
    if (ssdt.config.outputDirectory) {
        const QString results = QDir(*ssdt.config.outputDirectory).filePath(u"Results"_s);
        QDirIterator it(results, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            result.resultsFiles.append(QDir(results).relativeFilePath(it.next()));
        result.resultsFiles.sort();
    }
    return result;
}

// Accepts a bare row name or the full vendor/form/name path, and needs exactly one match. A name
// that stands under two forms is refused with both paths in the message, either of which can then
// be given instead. The error pointer may be null.
std::optional<BatchRequest> RunActions::presetBatch(const QString &row, bool prebuilt, QString *error)
{
    struct Found {
        QString path;
        QString form;
        // Points into the platform mapping instead of copying the row, so the mapping must stay
        // alive and unchanged until the items are read from it below.
        const SsdtPresetRow *row;
        QString name;
    };
    QList<Found> found;
    for (const auto &[vendor, forms] : SsdtPlatform::platform_mapping()) {
        for (const auto &[form, presets] : forms) {
            for (const auto &[name, preset] : presets.platform) {
                const QString path = vendor + u'/' + form + u'/' + name;
                if (name == row || path == row)
                    found.append({path, form, &preset, name});
            }
        }
    }
    if (found.size() != 1) {
        if (error) {
            QStringList paths;
            for (const Found &each : found)
                paths << each.path;
            *error = found.isEmpty()
                         ? u"no preset row "_s + row
                         : u"the preset row "_s + row + u" stands in several forms: "_s + paths.join(u", "_s);
        }
        return std::nullopt;
    }
    BatchRequest batch;
    batch.prebuilt = prebuilt;
    batch.folder = SsdtPlatform::batchFolder(found.first().name, prebuilt);
    // Taken by value because the prebuilt flag is overwritten for this batch. Whether an item is
    // selected by default depends on the form as well, which is why the form was kept with the
    // match.
    for (SsdtItem item : SsdtPlatform::items(*found.first().row)) {
        if (!SsdtPlatform::isDefaultSelected(item, found.first().form))
            continue;
        item.prebuilt = prebuilt;
        batch.actions.append(item.toMap());
    }
    return batch;
}

// Built on the first call and constant from then on, which keeps the pointers that find returns
// valid.
const QList<RunAction> &RunActions::actions()
{
    static const QList<RunAction> rows = buildActions();
    return rows;
}

// The comparison is exact, including case; nullptr means there is no such action.
const RunAction *RunActions::find(const QString &name)
{
    for (const RunAction &action : actions()) {
        if (action.name == name)
            return &action;
    }
    return nullptr;
}

// Splits the path into the engine's output directory and the runner's folder: "/a/b/Out" gives
// "/a/b" and "Out". When the path is refused, neither is changed.
bool RunActions::setOutput(const QString &outputDir, QString *error)
{
    SSDT &ssdt = _ssdt;
    const QFileInfo info(QDir::cleanPath(QDir(outputDir).absolutePath()));
    const QString parent = info.absolutePath();
    // The blank text needs its own test, since QDir takes an empty path as the current directory
    // and would hand back a usable name. A root has no last part to serve as the folder and is
    // refused by the other two tests.
    if (outputDir.trimmed().isEmpty() || info.fileName().isEmpty() || parent == info.absoluteFilePath()) {
        if (error)
            *error = u"the output folder must be a folder below another one: "_s + outputDir;
        return false;
    }
    // Only the output directory is set in the changes; copyWith takes the rest from the present
    // configuration.
    AcpiConfigChanges changes;
    changes.outputDirectory = parent;
    ssdt.setConfig(ssdt.config.copyWith(changes));
    _folder = info.fileName();
    return true;
}

std::optional<QString> RunActions::loadTables(const QString &tablesPath, const QString &efiConfig)
{
    // The output stays where it was set, so a DSDT's pre-patches are registered there too.
    _ssdt.outputFollowsLoad = false;
    // Relative paths are made absolute against the current directory. An empty efiConfig stays
    // empty, so that "not given" is not turned into a path.
    return ACPIToolManager(_ssdt, _folder)
        .loadTables(QDir(tablesPath).absolutePath(),
                    efiConfig.isEmpty() ? QString() : QFileInfo(efiConfig).absoluteFilePath());
}

// Checks the options before anything is locked or logged, so a request with an unknown key leaves
// the folder untouched and comes back with only a reason.
RunResult RunActions::run(const RunAction &action, const RunRequest &request)
{
    for (auto it = request.options.cbegin(); it != request.options.cend(); ++it) {
        const bool known = std::any_of(action.options.cbegin(), action.options.cend(),
                                       [&it](const auto &option) { return option.first == it.key(); });
        if (!known) {
            RunResult refused;
            refused.reason = action.name + u" takes no option "_s + it.key();
            return refused;
        }
    }
    // The runner's messages go where the platform screen sends them: to the log as errors.
    RunResult result = _judged(action.name, action.output,
                               [&] { runThroughManager(*this, action.name, request, Log::error); });
    if (!request.sleepHook)
        return result;
    // The hook is the run's too, but it does not make the action done.
    const QString hookTable = u"SSDT-SleepHook.aml"_s;
    // The hook's own file also ends in ".aml" and is enough for _judged to see a table. If
    // SSDT-SleepHook.aml is the only table written, the result arrives as done and is turned to
    // stopped below.
    const bool ownTable =
        std::any_of(result.writtenFiles.cbegin(), result.writtenFiles.cend(),
                    [&](const QString &file) { return file.endsWith(u".aml"_s) && file != hookTable; });
    // Only a result judged done is lowered; one that already failed or stopped keeps its more
    // precise reason.
    if (result.done() && action.output == RunOutput::table && !ownTable) {
        result.outcome = RunOutcome::stopped;
        result.reason = u"no table of "_s + action.name + u" was written"_s +
                        (result.warnings.isEmpty() ? QString() : u": "_s + result.warnings.first());
    }
    return result;
}

RunResult RunActions::run(const QString &name, RunOutput output, const std::function<void()> &call)
{
    return _judged(name, output, [&] {
        // The scope directs the engine's output to the runner's folder while the call runs. If the
        // call throws, commit is skipped and the exception goes on to _judged, which records it.
        SSDT::OutputScope scope(_ssdt, target());
        call();
        scope.commit();
    });
}

// The order matters: lock the folder, stamp it, run the call, then read the log and stamp again.
// Stamping before the lock could charge another process's files to this run. The lock is declared
// ahead of the rest and so lasts until the method returns.
RunResult RunActions::_judged(const QString &name, RunOutput output, const std::function<void()> &call)
{
    RunResult result;
    // What another process writes meanwhile must not count as this run's: the folder is held from
    // the first look at it to the last (the runner takes it again inside).
    std::optional<FolderLock> holding;
    try {
        holding.emplace(ACPIToolManager(_ssdt, _folder).holdOutputFolder(std::nullopt));
    } catch (const FolderUnavailable &busy) {
        // Logged before a collector exists, so this message is not in result.lines; the reason
        // carries it to the caller.
        Log::warning(busy.message());
        result.outcome = RunOutcome::stopped;
        result.reason = busy.message();
        return result;
    }
    QString folder;
    try {
        folder = outputPath();
    } catch (const AcpiError &error) {
        result.reason = u"no output folder: "_s + error.message();
        return result;
    }
    // Must be taken before the call, since the files already present can only be told from written
    // ones by comparison with it.
    const FolderStamps before = stampFolder(folder);

    QString failure;
    {
        LineCollector collector;
        Log::yieldToUi();
        try {
            call();
        } catch (const std::exception &error) {
            // Reported as the program's action boundary reports it.
            failure = QString::fromUtf8(error.what());
            // Logged inside the collector's scope so that the failure can also appear among the
            // run's own lines.
            Log::error(u"执行失败: "_s + name + u", 错误: "_s + failure);
        }
        Log::yieldToUi();
        result.lines = collector.lines();
    }

    splitLevels(result.lines, result.warnings, result.errors);
    result.writtenFiles = changedFiles(before, stampFolder(folder));

    const bool wroteTable = std::any_of(result.writtenFiles.cbegin(), result.writtenFiles.cend(),
                                        [](const QString &file) { return file.endsWith(u".aml"_s); });
    // Both files must have changed in this run; one alone, or a pair left over from an earlier
    // run, does not count as written snippets.
    const bool wroteSnippets = result.writtenFiles.contains(u"patches_OC.plist"_s) &&
                               result.writtenFiles.contains(u"patches_Clover.plist"_s);

    // The first matching case wins: an exception outranks a logged error, and either outranks the
    // files, so a run that wrote its table but logged an error is not done. The error reason
    // quotes the first error, whereas the missing-file reasons quote the last warning, the one
    // nearest to where the run stopped.
    if (!failure.isEmpty()) {
        result.reason = u"exception: "_s + failure;
    } else if (!result.errors.isEmpty()) {
        result.reason = u"error logged: "_s + result.errors.first();
    } else if (output == RunOutput::table && !wroteTable) {
        result.outcome = RunOutcome::stopped;
        result.reason = result.warnings.isEmpty() ? u"no table was written"_s
                                                  : u"no table was written: "_s + result.warnings.last();
    } else if (output == RunOutput::patchOnly && !wroteSnippets) {
        result.outcome = RunOutcome::stopped;
        result.reason = result.warnings.isEmpty()
                            ? u"the snippets were not written"_s
                            : u"the snippets were not written: "_s + result.warnings.last();
    } else {
        result.outcome = RunOutcome::done;
    }
    return result;
}
