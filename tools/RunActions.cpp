#include "RunActions.h"

#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "core/Log.h"
#include "core/LogStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// --option properties=NAME=VALUE,...: the USBX properties in order; absent gives the panel's defaults.
SSDT::UsbxProperties usbxProperties(const RunRequest &request)
{
    const auto option = request.options.constFind(u"properties"_s);
    if (option == request.options.cend())
        return SSDT::defaultUsbxProperties();
    SSDT::UsbxProperties properties;
    for (const QString &pair : option->split(u',', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals < 0)
            properties.append({pair.trimmed(), QString()});
        else
            properties.append({pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed()});
    }
    return properties;
}

// The value of --option key (else of fallback), absent when neither was given: the option value
// the program passes when the panel reported none.
std::optional<QString> optionValue(const RunRequest &request, const QString &key,
                                   const QString &fallback = {})
{
    if (request.options.contains(key))
        return request.options.value(key);
    if (!fallback.isEmpty() && request.options.contains(fallback))
        return request.options.value(fallback);
    return std::nullopt;
}

QList<RunAction> buildActions()
{
    QList<RunAction> rows;
    rows.append({u"SSDT-QVNE"_s,
                 u"fake wired network device for the NullEthernet driver (fixed table)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &) { ssdt.ssdtQVNE(); }});
    // ---- SSDT-HPET
    // As the program prepares it after a load: the DSDT's IRQ devices and the choice (C at first).
    rows.append({u"SSDT-HPET"_s,
                 u"HPET IRQ fix: the HPET's _CRS on macOS and IRQNoFlags patches freeing the chosen IRQs"_s,
                 {{u"choice"_s, u"C (legacy devices, default), O (every device), L (all IRQs of the legacy "
                                u"devices) or a list such as \"RTC:8 TMR:0,2\""_s}},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) {
                     const IrqDeviceList devs = ssdt.listIrqs();
                     const QString choice = request.options.value(u"choice"_s, u"C"_s);
                     IrqTargets targets;
                     if (!devs.isEmpty() && !choice.isEmpty())
                         targets = SSDT::getIrqChoice(devs, choice, ssdt.defaultIrqs).targetIrqs;
                     ssdt.ssdtHPET(devs, targets);
                 }});
    // ---- SSDT-PLUG, SSDT-PLUG-ALT, SSDT-USBX, SSDT-AWAC
    rows.append(
        {u"SSDT-PLUG"_s,
         u"CPU power management plug-in (custom: SSDT-PLUG or SSDT-PLUG-ALT by the firmware's CPUs)"_s,
         {},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtPLUG(request.prebuilt); }});
    rows.append({u"SSDT-PLUG-ALT"_s,
                 u"CPU power management for ACPI0007 CPUs (prebuilt: 12th generation and newer)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtPLUG(request.prebuilt, true); }});
    rows.append({u"SSDT-USBX"_s,
                 u"USB power properties device (no prebuilt form: --prebuilt does nothing)"_s,
                 {{u"properties"_s, u"NAME=VALUE,... in table order (default: the four panel properties; "
                                    u"empty: none)"_s}},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) {
                     ssdt.ssdtUSBX(request.prebuilt, usbxProperties(request));
                 }});
    rows.append({u"SSDT-AWAC"_s,
                 u"AWAC clock (ACPI000E) made absent on macOS"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtAWAC(request.prebuilt); }});
    // ==== embedded controller, backlight, OS identity ====
    for (const bool injectUSBPower : {false, true}) {
        for (const bool isLaptop : {false, true}) {
            rows.append({SSDT::ecTableName(injectUSBPower, isLaptop),
                         u"fake embedded controller EC for macOS ("_s +
                             (isLaptop ? u"laptop: the firmware's controller kept"_s
                                       : u"desktop: the firmware's controllers switched off"_s) +
                             (injectUSBPower ? u", with the USBX power device)"_s : u")"_s),
                         {},
                         RunOutput::table,
                         [injectUSBPower, isLaptop](SSDT &ssdt, const RunRequest &request) {
                             ssdt.ssdtEC(request.prebuilt, injectUSBPower, isLaptop);
                         }});
        }
    }
    rows.append({u"SSDT-PNLF"_s,
                 u"backlight device PNLF in the iGPU's scope (prebuilt: UID worked out at run time)"_s,
                 {{u"uid"_s, u"backlight UID, decimal (14-19, 99 or any other; absent: the run stops)"_s},
                  {u"igpu"_s, u"iGPU path such as \\_SB.PCI0.GFX0 (default: searched)"_s},
                  {u"registers"_s, u"true: add the iGPU's PCI and backlight registers (default false)"_s}},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) {
                     std::optional<int> uid;
                     if (request.options.contains(u"uid"_s)) {
                         bool ok = false;
                         const int value = request.options.value(u"uid"_s).trimmed().toInt(&ok);
                         if (ok)
                             uid = value;
                     }
                     std::optional<QString> igpu;
                     if (request.options.contains(u"igpu"_s))
                         igpu = request.options.value(u"igpu"_s);
                     std::optional<bool> registers;
                     if (request.options.contains(u"registers"_s))
                         registers = request.options.value(u"registers"_s).trimmed() == u"true"_s;
                     ssdt.ssdtPNLF(registers, igpu, request.prebuilt, uid);
                 }});
    rows.append(
        {u"SSDT-XOSI"_s,
         u"_OSI answered on macOS as a Windows version, every _OSI renamed to XOSI"_s,
         {{u"version"_s, u"Windows version name such as \"Windows 10\" (default: detected from the DSDT)"_s}},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) {
             ssdt.ssdtXOSI(request.prebuilt, request.options.value(u"version"_s));
         }});
    // (end of group)
    // ==== RTC range, ambient light sensor, GPIO, PMC and SMBus, APIC/DMAR/FACP ====
    rows.append(
        {u"SSDT-RTC0-RANGE"_s,
         u"RTC (PNP0B00) enabled on macOS and its IO ranges made adjoining (custom: or a fake RTC0)"_s,
         {},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtRTC0RANGE(request.prebuilt); }});
    rows.append({u"SSDT-ALS0"_s,
                 u"ambient light sensor (ACPI0008): the firmware's enabled on macOS, or a fake ALS0"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtALS0(request.prebuilt); }});
    rows.append({u"SSDT-GPI0"_s,
                 u"GPIO controller GPI0 present on macOS (prebuilt: GPEN set to One)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtGPI0(request.prebuilt); }});
    rows.append({u"SSDT-PMC"_s,
                 u"PMCR device under the LPC bridge for native 300-series NVRAM"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtPMC(request.prebuilt); }});
    rows.append({u"SSDT-SBUS-MCHC"_s,
                 u"MCHC beside the SMBus controller and BUS0 below it"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtSBUSMCHC(request.prebuilt); }});
    // As the program presets them after a load: the loaded table (empty: the one in the store).
    const QString tableOption = u"path of the table file (default: the loaded one)"_s;
    rows.append(
        {u"SSDT-APIC"_s,
         u"APIC table with the Processor IDs of the firmware's Processor objects, original dropped"_s,
         {{u"table"_s, tableOption}},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtAPIC(request.options.value(u"table"_s)); }});
    rows.append(
        {u"SSDT-DMAR"_s,
         u"DMAR table without Reserved Memory Regions, original dropped"_s,
         {{u"table"_s, tableOption}},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtDMAR(request.options.value(u"table"_s)); }});
    rows.append(
        {u"SSDT-FACP"_s,
         u"FACP patch: reset value 0x0E for a cold restart (OpenCore; no table)"_s,
         {{u"table"_s, tableOption}},
         RunOutput::patchOnly,
         [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtFACP(request.options.value(u"table"_s)); }});
    // (end of group)
    // ==== CPU renames, Intel ME, PCI bridges, PCI device disable, GPU spoof ====
    rows.append({u"SSDT-CPUR"_s,
                 u"legacy Processor objects for the ACPI0007 CPUs under PLTF (B550-class AMD boards)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtCPUR(request.prebuilt); }});
    rows.append({u"SSDT-IMEI"_s,
                 u"Intel ME interface IMEI at 0x00160000 where the firmware has none"_s,
                 {{u"deviceId"_s, u"fake device-id: 3A1C (6-series), 3A1E (7-series) or empty for none; "
                                  u"absent: nothing chosen (custom mode stops)"_s}},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) {
                     ssdt.ssdtIMEI(optionValue(request, u"deviceId"_s), request.prebuilt);
                 }});
    rows.append(
        {u"SSDT-Bridge"_s,
         u"missing PCI bridges above the given PCI devices (custom mode only)"_s,
         {{u"paths"_s, u"PCI device paths separated by \";\" or new lines, each optionally followed "
                       u"by a blank and a device name: \"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0) GFX0;"
                       u"PCIROOT(0)#PCI(1C04)#PCI(0000)\""_s}},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) {
             std::optional<QStringList> lines;
             if (const auto paths = optionValue(request, u"paths"_s)) {
                 static const QRegularExpression separators(u"[;\\n]"_s);
                 lines = paths->split(separators, Qt::SkipEmptyParts);
             }
             ssdt.ssdtPCIBridge(lines);
         }});
    rows.append(
        {u"SSDT-PCI-DISABLE"_s,
         u"keeps a PCI device from macOS (no prebuilt form; works without tables)"_s,
         {{u"acpiPath"_s, u"the device: an ACPI path (\\_SB.PCI0.PEG0.PEGP), its Windows location form "
                          u"(ACPI(_SB_)#ACPI(PCI0)#ACPI(PEG0)#ACPI(PEGP)) or, with tables, its PCI path"_s},
          {u"pciPath"_s, u"read when acpiPath is absent"_s},
          {u"disableMethod"_s, u"OFF (default), PS3 or IOName"_s},
          {u"type"_s, u"GPU (default), NVMe or PCIe"_s}},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &request) {
             ssdt.ssdtPCIDISABLE(optionValue(request, u"disableMethod"_s),
                                 optionValue(request, u"acpiPath"_s, u"pciPath"_s),
                                 optionValue(request, u"type"_s));
         }});
    rows.append({u"SSDT-GPU-SPOOF"_s,
                 u"a graphics card's device-id and model on macOS (no prebuilt form; works without tables)"_s,
                 {{u"acpiPath"_s, u"the card, in the forms SSDT-PCI-DISABLE takes"_s},
                  {u"gpuPath"_s, u"read when acpiPath is absent"_s},
                  {u"deviceId"_s, u"the device-id to report, four hexadecimal digits (73BF)"_s},
                  {u"fakeModel"_s, u"the model name to report (optional)"_s}},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) {
                     ssdt.ssdtGPUSPOOF(optionValue(request, u"deviceId"_s),
                                       optionValue(request, u"fakeModel"_s),
                                       optionValue(request, u"acpiPath"_s, u"gpuPath"_s));
                 }});
    // (end of group)
    // ==== SleepHook and its sources: lid, wake screen, LED, shutdown fix ====
    // SSDT-SleepHook has no row: --sleep-hook rebuilds it after a row's action.
    rows.append(
        {u"SSDT-LID"_s,
         u"lid reads closed on macOS from _PTS (3) until _WAK (hooks \\_SB.PCI9.PLID, WLID; custom only)"_s,
         {},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &) { ssdt.ssdtLID(); }});
    rows.append({u"SSDT-WakeScreen"_s,
                 u"lid device notified when macOS wakes from S3 (hook WSCN; custom only)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &) { ssdt.ssdtWakeScreen(); }});
    rows.append({u"SSDT-LED"_s,
                 u"_SST (1) when macOS wakes from S3, for status lights (hook WLED; custom only)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &) { ssdt.ssdtLED(); }});
    rows.append({u"SSDT-FixShutdown"_s,
                 u"USB controllers' PMEE cleared on the way to S5 (hook PFSH)"_s,
                 {},
                 RunOutput::table,
                 [](SSDT &ssdt, const RunRequest &request) { ssdt.ssdtFixShutdown(request.prebuilt); }});
    // (end of group)
    // ==== instant-wake fixes, S3 disable, buttons, auxiliary tables, USB hub reset, uncore bridges ====
    // Each takes the prebuilt flag only.
    const QList<std::tuple<QString, QString, void (SSDT::*)(bool)>> flagOnly{
        {u"SSDT-UPRW"_s,
         u"instant-wake fix: UPRW renamed to YPRW, GPEs 0x6D and 0x0D wake from no sleep state on macOS"_s,
         &SSDT::ssdtUPRW},
        {u"SSDT-GPRW"_s,
         u"instant-wake fix: GPRW renamed to XPRW, GPEs 0x6D and 0x0D wake from no sleep state on macOS"_s,
         &SSDT::ssdtGPRW},
        {u"SSDT-S3-DISABLE"_s,
         u"S3 sleep taken from macOS: _S3 renamed to XS3 and declared again off macOS (files SSDT-S3-Disable)"_s,
         &SSDT::ssdtS3Disable},
        {u"SSDT-PWRB"_s, u"PNP0C0C power button present on macOS, where the firmware has none"_s,
         &SSDT::ssdtPWRB},
        {u"SSDT-SLPB"_s, u"PNP0C0E sleep button reporting 0x0B on macOS (the firmware's, or a new one)"_s,
         &SSDT::ssdtSLPB},
        {u"SSDT-DTGP"_s, u"DTGP method, where no table has one"_s, &SSDT::ssdtDTGP},
        {u"SSDT-DMAC"_s, u"PNP0200 DMA controller under the LPC bridge (custom mode only reports)"_s,
         &SSDT::ssdtDMAC},
        {u"SSDT-MEM2"_s, u"PNP0C01 MEM2 device with the memory ranges of the integrated GPU"_s,
         &SSDT::ssdtMEM2},
        {u"SSDT-RHUB"_s, u"USB root hubs switched off on macOS, controllers XHC1/EHC1/EHC2/PXSX renamed"_s,
         &SSDT::ssdtRHUB},
        {u"SSDT-UNC"_s, u"uncore bridges of unpopulated sockets (X79/X99) hidden on macOS"_s, &SSDT::ssdtUNC},
    };
    for (const auto &[name, summary, entry] : flagOnly) {
        rows.append({name, summary, {}, RunOutput::table, [entry](SSDT &ssdt, const RunRequest &request) {
                         (ssdt.*entry)(request.prebuilt);
                     }});
    }
    // (end of group)
    // ==== battery ====
    rows.append(
        {u"SSDT-BAT"_s,
         u"battery EC fields wider than 8 bits read byte by byte on macOS (SSDT-BAT, or SSDT-BATC merging "
         u"several batteries; custom only)"_s,
         {},
         RunOutput::table,
         [](SSDT &ssdt, const RunRequest &) { ssdt.ssdtBAT(); }});
    // (end of group)
    return rows;
}

struct FileStamp {
    qint64 size = -1;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileStamp &) const = default;
};

using FolderStamps = QMap<QString, FileStamp>;

FolderStamps stampFolder(const QString &folder)
{
    FolderStamps stamps;
    if (folder.isEmpty())
        return stamps;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        std::error_code code;
        const auto modified = std::filesystem::last_write_time(
            std::filesystem::path(QFile::encodeName(file.absoluteFilePath()).toStdString()), code);
        stamps.insert(file.fileName(), {file.size(), code ? std::filesystem::file_time_type{} : modified});
    }
    return stamps;
}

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
        _connection = QObject::connect(Log::logStreamAll(), &LogStream::line, [this](const QString &line) {
            QMutexLocker lock(&_mutex);
            _lines.append(line);
        });
    }
    ~LineCollector() { QObject::disconnect(_connection); }
    LineCollector(const LineCollector &) = delete;
    LineCollector &operator=(const LineCollector &) = delete;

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
    static const QRegularExpression form(uR"(\A\S+ \S+ \[[^\]]*\] \[([A-Z]+)\] (.*)\z)"_s,
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

const QString sleepHookName = u"SSDT-SleepHook"_s;

// The snippet files of a folder, OpenCore's first.
QStringList snippetPaths(const QString &folder)
{
    return {QDir(folder).filePath(u"patches_OC.plist"_s), QDir(folder).filePath(u"patches_Clover.plist"_s)};
}

// Removes the elements of root's list at keys (under "ACPI") for which drop is true; true when any went.
bool removeFrom(PlistDict &root, const QStringList &keys, const std::function<bool(const PlistValue &)> &drop)
{
    PlistValue *node = root.find(u"ACPI"_s);
    for (const QString &key : keys) {
        if (!node || !node->isDict())
            return false;
        node = node->asDict().find(key);
    }
    if (!node || !node->isArray())
        return false;
    PlistArray &list = node->asArray();
    const qsizetype before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
    return list.size() != before;
}

// The add entry of aml stands in one of the folder's snippets.
bool registered(const QString &folder, const QString &aml)
{
    for (const QString &path : snippetPaths(folder)) {
        const PlistParseResult loaded = PlistParser().loadPlist(path);
        if (loaded.status != PlistParseStatus::success)
            continue;
        const PlistDict acpi = loaded.map.value(u"ACPI"_s).toDict();
        const PlistArray adds = acpi.value(u"Add"_s).toArray();
        const PlistArray order = acpi.value(u"SortedOrder"_s).toArray();
        if (std::any_of(
                adds.cbegin(), adds.cend(),
                [&aml](const PlistValue &add) { return add.toDict().value(u"Path"_s).toString() == aml; }) ||
            std::any_of(order.cbegin(), order.cend(),
                        [&aml](const PlistValue &name) { return name.toString() == aml; }))
            return true;
    }
    return false;
}

} // namespace

const QStringList &RunActions::sleepHookSources()
{
    static const QStringList sources{u"SSDT-LID"_s, u"SSDT-FixShutdown"_s, u"SSDT-WakeScreen"_s,
                                     u"SSDT-LED"_s};
    return sources;
}

void RunActions::removeTableOutput(SSDT &ssdt, const QString &name)
{
    const QString folder = ssdt.outputPath();
    for (const QString &extension : {u".aml"_s, u".dsl"_s})
        QFile::remove(QDir(folder).filePath(name + extension));
    const QString aml = name + u".aml"_s;
    const auto isOwnPatch = [&](const PlistValue &patch) {
        const QString comment = patch.toDict().value(u"Comment"_s).toString();
        return comment.contains(u"requires "_s + aml) ||
               (name == sleepHookName &&
                (comment.contains(u"_PTS to ZPTS"_s) || comment.contains(u"_WAK to ZWAK"_s)));
    };
    for (const QString &path : snippetPaths(folder)) {
        PlistParseResult loaded = PlistParser().loadPlist(path);
        if (loaded.status != PlistParseStatus::success)
            continue;
        PlistDict &root = loaded.map;
        bool changed = removeFrom(root, {u"Add"_s}, [&](const PlistValue &add) {
            return add.toDict().value(u"Path"_s).toString() == aml;
        });
        changed |= removeFrom(root, {u"SortedOrder"_s},
                              [&](const PlistValue &entry) { return entry.toString() == aml; });
        changed |= removeFrom(root, {u"Patch"_s}, isOwnPatch);
        changed |= removeFrom(root, {u"DSDT"_s, u"Patches"_s}, isOwnPatch);
        if (changed)
            PlistParser().savePlist(path, root, [](const QString &why) { Log::error(why); });
    }
}

void RunActions::rebuildSleepHook(SSDT &ssdt)
{
    const QString folder = ssdt.outputPath();
    QSet<QString> sources;
    for (const QString &source : sleepHookSources()) {
        const QString aml = source + u".aml"_s;
        if (QFileInfo::exists(QDir(folder).filePath(aml)) && registered(folder, aml))
            sources.insert(source);
    }
    removeTableOutput(ssdt, sleepHookName);
    const bool lid = sources.contains(u"SSDT-LID"_s);
    const bool fixShutdown = sources.contains(u"SSDT-FixShutdown"_s);
    const bool wakeScreen = sources.contains(u"SSDT-WakeScreen"_s);
    const bool led = sources.contains(u"SSDT-LED"_s);
    ssdt.ssdtSleepHook(fixShutdown, led, lid, wakeScreen, lid || fixShutdown, lid || wakeScreen || led);
}

const QList<RunAction> &RunActions::actions()
{
    static const QList<RunAction> rows = buildActions();
    return rows;
}

const RunAction *RunActions::find(const QString &name)
{
    for (const RunAction &action : actions()) {
        if (action.name == name)
            return &action;
    }
    return nullptr;
}

bool RunActions::setOutput(SSDT &ssdt, const QString &outputDir, QString *error)
{
    const QFileInfo info(QDir::cleanPath(QDir(outputDir).absolutePath()));
    const QString parent = info.absolutePath();
    if (outputDir.trimmed().isEmpty() || info.fileName().isEmpty() || parent == info.absoluteFilePath()) {
        if (error)
            *error = u"the output folder must be a folder below another one: "_s + outputDir;
        return false;
    }
    AcpiConfigChanges changes;
    changes.outputDirectory = parent;
    ssdt.setConfig(ssdt.config.copyWith(changes));
    ssdt.outputFolder = info.fileName();
    return true;
}

std::optional<QString> RunActions::loadTables(SSDT &ssdt, const QString &tablesPath)
{
    return ssdt.loadTables(QDir(tablesPath).absolutePath());
}

RunResult RunActions::run(SSDT &ssdt, const RunAction &action, const RunRequest &request)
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
    if (!request.sleepHook)
        return run(ssdt, action.name, action.output,
                   [&ssdt, &action, &request] { action.call(ssdt, request); });

    const bool source = sleepHookSources().contains(action.name);
    RunResult result = run(ssdt, action.name, action.output, [&] {
        if (source)
            removeTableOutput(ssdt, action.name);
        action.call(ssdt, request);
        rebuildSleepHook(ssdt);
    });
    // The hook is the run's too, but it does not make the action done.
    const QString hookTable = sleepHookName + u".aml"_s;
    const bool ownTable =
        std::any_of(result.writtenFiles.cbegin(), result.writtenFiles.cend(),
                    [&](const QString &file) { return file.endsWith(u".aml"_s) && file != hookTable; });
    if (result.done() && action.output == RunOutput::table && !ownTable) {
        result.outcome = RunOutcome::stopped;
        result.reason = u"no table of "_s + action.name + u" was written"_s +
                        (result.warnings.isEmpty() ? QString() : u": "_s + result.warnings.first());
    }
    return result;
}

RunResult RunActions::run(SSDT &ssdt, const QString &name, RunOutput output,
                          const std::function<void()> &call)
{
    RunResult result;
    QString folder;
    try {
        folder = ssdt.outputPath();
    } catch (const AcpiError &error) {
        result.reason = u"no output folder: "_s + error.message();
        return result;
    }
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
            Log::error(u"执行失败: "_s + name + u", 错误: "_s + failure);
        }
        Log::yieldToUi();
        result.lines = collector.lines();
    }

    for (const QString &line : std::as_const(result.lines)) {
        const auto parsed = levelAndMessage(line);
        if (!parsed)
            continue;
        if (parsed->first == u"WARNING"_s)
            result.warnings.append(parsed->second);
        else if (parsed->first == u"ERROR"_s)
            result.errors.append(parsed->second);
    }
    result.writtenFiles = changedFiles(before, stampFolder(folder));

    const bool wroteTable = std::any_of(result.writtenFiles.cbegin(), result.writtenFiles.cend(),
                                        [](const QString &file) { return file.endsWith(u".aml"_s); });
    const bool wroteSnippets = result.writtenFiles.contains(u"patches_OC.plist"_s) &&
                               result.writtenFiles.contains(u"patches_Clover.plist"_s);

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
