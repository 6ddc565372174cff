#pragma once

#include "acpi/AdrDevice.h"
#include "acpi/DSDT.h"
#include "acpi/DeviceInventory.h"
#include "acpi/PatchEntries.h"
#include "acpi/PciPathEntry.h"
#include "acpi/PciPathMap.h"
#include "acpi/PciPathMatch.h"
#include "acpi/PciPathText.h"
#include "acpi/PlistParser.h"
#include "acpi/PlistValue.h"
#include "acpi/StaInfo.h"
#include "battery/BatteryDependencyTable.h"
#include "battery/BatteryDevices.h"
#include "battery/BatteryHelperNames.h"
#include "battery/BatteryNamespaceObject.h"
#include "battery/BatteryPatchData.h"
#include "battery/OrderedTextSet.h"
#include "core/AcpiConfig.h"
#include "core/FolderTransaction.h"
#include "core/Run.h"
#include "core/Util.h"
#include "efi/ResultsOrigin.h"
#include "efi/TableReader.h"
#include "generators/GeneratedTable.h"
#include "generators/InjectedTable.h"
#include "generators/IrqTypes.h"
#include "generators/OutputTarget.h"
#include "generators/PnlfDeviceMatch.h"
#include "generators/PrePatch.h"
#include "generators/ProcessorIds.h"
#include "generators/RenamedObject.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class LoadedDeclarations;

// The patch engine: table-set loading, namespace queries, output of generated tables and
// their boot-loader snippets, and one generator per kind of table. Runs on the engine's
// worker thread, one operation at a time.
class SSDT {
public:
    explicit SSDT(const AcpiConfig &config = AcpiConfig());
    ~SSDT();
    SSDT(const SSDT &) = delete;
    SSDT &operator=(const SSDT &) = delete;

    // ---- engine object -----------------------------------------------------------------
    Run run;
    Util util;
    // The IRQs the HPET fix offers to free.
    QList<int> defaultIrqs{0, 2, 8, 11};
    QStringList usbControllerNames{QStringLiteral("XHC1"), QStringLiteral("EHC1"), QStringLiteral("EHC2"),
                                   QStringLiteral("PXSX")};
    const QString legacyIaslWarning = QStringLiteral(
        "注意:旧版iasl-legacy仅支持macOS 10.6及更早版本，目前主流系统使用可能存在兼容性问题,谨慎使用!!!\n");
    // The options in force; replace through setConfig so that a change of compiler is checked.
    AcpiConfig config;
    // Renames that make a DSDT with duplicate objects decompile (loadTables only).
    QList<PrePatch> prePatches;
    // The table store; made last, as it runs the first check of the tools.
    std::unique_ptr<DSDT> dsdt;
    // What each table declares, read through the store's decompile once per table content: one
    // reader for the engine's life, shared by the generators' checks, the EFI check, the merge's
    // plan and a batch made for an EFI, so that none of them decompiles a table another has read.
    [[nodiscard]] TableReader &tableReader() const;

    // True when a compiler is ready; warns on every call while the legacy compiler is chosen.
    [[nodiscard]] bool checkIasl() const;
    // True when a compiler is ready and a DSDT is loaded; logs the reason otherwise.
    [[nodiscard]] bool ensureDSDT() const;
    // Switches the compiler variant and starts the check of the tools without waiting for it.
    void checkIaslValid(bool useLeagcyiAsl, bool useLocaliAsl);
    // Replaces the options; a change of either compiler option re-checks the tools.
    void setConfig(const AcpiConfig &newConfig);

    // ---- natural ordering of table names ------------------------------------------------
    // The leading name (`first`, case ignored, before the first ".") first, then natural order.
    static QStringList sortedNicely(const QStringList &names, const QString &first = QStringLiteral("DSDT"));

    // ---- table-set loading, dump, writing and compiling ---------------------------------
    // Loads a folder of tables (its "ACPI" subfolder when it holds none) or a single DSDT file into
    // the store in place of what was loaded before; a DSDT that does not decompile is tried again
    // after the built-in pre-patches. The folder whose tables are now loaded, or absent when
    // nothing usable was loaded (the store then holds the previous tables, except after "no DSDT"
    // (empty), a single file that is no DSDT (previous tables and its record) and the nested
    // "ACPI" load). Errors that escape a step are passed on after the time line.
    // `loadOutput` is where the load's own writes go (see outputFollowsLoad): the folder and how
    // long taking it waits; a folder that stays busy for that wait fails the load.
    //
    // With efiConfig (a config.plist), the tables loaded are the machine as that EFI boots it
    // (BootedAcpi): the firmware's under its drops, renames and replacement DSDT, and the tables it
    // adds, in the loader's order, each record telling its origin; the firmware's data tables as
    // they are. The program's own earlier tables and their renames are left out (what is made now
    // replaces them). One line says what was loaded; one that cannot be (the configuration or its
    // table folder cannot be read) says why, and the firmware is loaded as it is.
    std::optional<QString> loadTables(const QString &path, const OutputTarget &loadOutput = {},
                                      const QString &efiConfig = {});
    // What the store holds after a load as an EFI boots: for which configuration, what the results
    // made now are made for (written beside their snippets), and the bare firmware's records (the
    // merge weighs results against the firmware, which it boots itself). Absent after a load of
    // the firmware as it is.
    struct BootedLoad {
        QString configPath;
        PlistType loader = PlistType::unknown;
        ResultsOrigin madeFor;
        TableStore firmware;
    };
    std::optional<BootedLoad> bootedLoad;
    // fileName with "-Patched" before its extension, then "-Patched-1", "-Patched-2", ...: the
    // first that does not exist in folder (DSDT.aml gives DSDT-Patched.aml).
    [[nodiscard]] static QString getUniqueName(const QString &fileName, const QString &folder);
    // The pre-patches the tables in the store were loaded with (empty when the DSDT decompiled as
    // it was): renames every snippet the user merges has to carry, since the store holds the
    // patched DSDT bytes.
    QList<PrePatch> appliedPrePatches;
    // The tables of the last load (also one that failed) that a boot loader seems to have injected
    // or patched, in load order, each telling whether the load left it out.
    QList<InjectedTable> injectedTables;
    // Where the actions after a load write, and so where a load registers the pre-patches it
    // applied (and leaves the patched DSDT): true, the loaded folder's output folder, since the
    // program makes the loaded folder the output directory once a load succeeds; false, the
    // output directory of the load's target (else the one in force), which a caller that keeps its
    // own (the developer tool) set.
    bool outputFollowsLoad = true;
    // Registers the renames of those pre-patches in both snippets of the output folder of the open
    // scope, as DSDT patches; nothing for an empty list. A batch, which empties its folders first,
    // calls it again.
    void registerPrePatches(const QList<PrePatch> &patches);
    // Dumps the running machine's tables with acpidump into folder (created when missing) and
    // names the table files for loading; the folder, or absent on failure.
    std::optional<QString> dumpTables(const QString &folder);
    // Compiles the source of a generated table with iasl, in the output transaction's staging
    // folder, into name + ".aml" of the output folder, keeping name + ".dsl" unless deleteDsl; both
    // are staged in the open output transaction (see OutputScope), so they reach the folder with
    // the table's snippet entries or not at all. True when the compile gave the table; false when
    // it failed or the file iasl wrote is no whole table of the source's signature (a write the
    // disk lost), which fails the open scope: the output folder keeps what it held (an earlier
    // build and its entries). Throws AcpiError when the source cannot be written aside.
    // reportedErrors, when given, receives the errors iasl reported: above 0 only for a forced
    // compile that wrote the table despite them (true is returned then).
    bool writeSSDT(const QString &name, const QString &source, int *reportedErrors = nullptr);
    // The output folder in force: the one of the innermost open output scope, else the default
    // target's ("Results"). Nothing is created here (a commit makes the folder). Throws AcpiError,
    // after logging why, when there is no output directory to be had.
    [[nodiscard]] QString outputPath() const;
    // A target's folder: its output directory (the options' when absent;
    // Util::defaultOutputDirectory() when that is unset; relative ones under the desktop) joined
    // with its folder. Throws as outputPath().
    [[nodiscard]] QString outputPath(const OutputTarget &target) const;

    // ---- the output transaction -----------------------------------------------------------
    // Every change the engine makes to its output folder (tables, kept sources, both snippets and
    // their owner records, removals) is staged in one FolderTransaction on that folder, which
    // holds the folder's lock, and made at once when the outermost scope commits: whatever fails
    // or crashes, the folder holds all of an operation or none of it. While a scope is open both
    // snippets are held in memory (heldSnippets) and written at that commit.
    //
    // Scopes nest. An inner scope is a savepoint: when it ends without commit(), or after fail(),
    // what was staged in it is dropped (files, snippet entries, owner records) and, unless it is
    // contained, its parent fails too. A contained scope (one action of a batch) takes its
    // failure alone. The outermost scope writes on commit(), throwing AcpiError (the file and the
    // cause) when the write fails, after which the folder is as it was.
    //
    // A scope writes into its target: the one it is given, else its parent's, else the default
    // target ("Results" of the output directory in force). A target given to a scope inside
    // another must name the same folder (AcpiError otherwise): one operation writes one folder.
    class OutputScope {
    public:
        explicit OutputScope(SSDT &engine, bool contained = false);
        OutputScope(SSDT &engine, const OutputTarget &target, bool contained = false);
        ~OutputScope();
        OutputScope(const OutputScope &) = delete;
        OutputScope &operator=(const OutputScope &) = delete;
        // Keeps what was staged (the outermost writes it); false when the scope had failed, whose
        // staged changes are dropped instead. Throws AcpiError when the write fails.
        bool commit();
        void fail();
        [[nodiscard]] bool failed() const;

    private:
        SSDT &_engine;
        bool _open = true;
    };
    // The open transaction on the output folder, opened (taking the folder's lock) on first use
    // inside a scope. Throws AcpiError outside any scope, and when the output folder changed while
    // it is open.
    [[nodiscard]] FolderTransaction &output();
    // Whether path will hold a file or a folder once the open transaction commits (the disk when
    // none is open on that folder).
    [[nodiscard]] bool outputHolds(const QString &path) const;
    // A table's output (.aml and .dsl) removed and its add entry and the patches that name it taken
    // out of both snippets (removeEntries decides which), in the open scope; snippets that are
    // missing, do not read, or cannot be kept exactly are left as they are. Opens a scope of its
    // own when none is open.
    void removeTableOutput(const QString &name, const std::function<bool(PlistDict &root)> &removeEntries);

    // ---- patch snippets (patches_OC.plist / patches_Clover.plist) -----------------------
    // Add entries that must stand after others: SleepHook calls the hooks of these tables.
    // The EC tables with USBX declare it only when no table before them did: SSDT-USBX comes first.
    const AmlDependencies amlDependencies{
        {QStringLiteral("SSDT-SleepHook.aml"),
         {QStringLiteral("SSDT-LID.aml"), QStringLiteral("SSDT-FixShutdown.aml"),
          QStringLiteral("SSDT-WakeScreen.aml"), QStringLiteral("SSDT-LED.aml")}},
        {QStringLiteral("SSDT-EC-USBX-DESKTOP.aml"), {QStringLiteral("SSDT-USBX.aml")}},
        {QStringLiteral("SSDT-EC-USBX-LAPTOP.aml"), {QStringLiteral("SSDT-USBX.aml")}}};
    [[nodiscard]] ACPIMatchMode lastMatchMode() const { return _lastMatchMode; }
    // Whether an output scope is open, and the snippets it holds in memory until it commits, by
    // path (empty when none is open).
    [[nodiscard]] bool outputScopeOpen() const { return _plistBatchDepth > 0; }
    [[nodiscard]] const PlistDict &heldSnippets() const { return _batchedPlists; }

    // Registers a table's add entry, patches and drops in patches_OC.plist and then in
    // patches_Clover.plist of the output folder, in the open output scope (one of its own when
    // none is open: both snippets and their owner records are then written at once). A table that
    // registers again replaces what it registered before in these snippets. Both snippets are read
    // and checked before either takes an entry: throws AcpiError, naming the file and what is
    // wrong, for a snippet that does not read, cannot be kept exactly or has a section of the
    // wrong kind, and for a patch without valid Find/Replace hex of equal length or a drop that
    // does not name its table. True (a failed write throws).
    bool makePlist(const SnippetEntries &entries = {});
    // Takes a table out of both snippets of the output folder (in the open scope): its add entry
    // and the patches and drops only it registered; what another table, or a call without table,
    // registered too stays. The labels of what was taken out, each once. *unsaved is always false
    // now (a failed write throws); it stays for the callers that ask.
    QStringList withdrawTable(const QString &tableFile, bool *unsaved = nullptr);
    // An output scope without RAII, for callers that open and close it in two places (a custom
    // batch): begin opens one on target (its parent's when absent, as OutputScope; lazily: the
    // transaction is opened at its first change), end commits it (save) or drops it. Nothing when
    // none is open.
    void beginPlistBatch(const std::optional<OutputTarget> &target = std::nullopt);
    void endPlistBatch(bool save);
    // The entries of each boot loader, keys in the order of its own config.plist.
    [[nodiscard]] PlistDict getOpenCorePatch(const PatchSpec &patch) const;
    [[nodiscard]] PlistDict getOpenCoreDrop(const DropSpec &drop) const;
    [[nodiscard]] static PlistDict getOpenCoreQuirks(const PlistDict &quirks);
    [[nodiscard]] PlistDict getCloverPatch(const PatchSpec &patch) const;
    [[nodiscard]] PlistDict getCloverDrop(const DropSpec &drop) const;
    [[nodiscard]] static PlistDict getCloverQuirks(const PlistDict &quirks);
    [[nodiscard]] static QByteArray getData(const PlistValue &value, int padTo = 0);
    // The OpenCore patches the output folder's snippet holds now (the open batch's when one is
    // open), without those that owner (a table's file name) registered alone: they go when it
    // registers again.
    [[nodiscard]] QList<PlistDict> registeredPatches(const QString &owner) const;

    // ---- PCI device paths, device inventory, system checks ------------------------------
    // Nothing here is cached: every call reads the tables loaded now. A null table means the DSDT.

    // The PCI path of every device with a Name _ADR below a PCI root bridge (PNP0A08, PNP0A03,
    // ACPI0016; the root's number is its _UID), over all tables: (ACPI path -> entry, roots). With
    // `readAdrMethods` also every device whose _ADR is a method that returns one address the
    // tables give (_methodAdrs).
    [[nodiscard]] std::pair<PciPathMap, QList<PciPathEntry>>
    getDevicePaths(bool readAdrMethods = false) const;
    // A device whose _ADR is a method, and the addresses that method can return: its constants and
    // the values of the integer names it returns (found as the firmware looks them up, from the
    // device towards the root); none when a return cannot be read so (an expression, a call, a
    // field, a name no table gives).
    struct MethodAdr {
        QString devicePath;
        std::optional<QList<qint64>> values;
    };
    // The value after `splitBy` on listing line `line`; none when it cannot be read (reported to
    // the debug console only).
    [[nodiscard]] std::optional<qint64>
    getAddressFromLine(int line, const AcpiTableRecordPtr &table = nullptr,
                       const QString &splitBy = QStringLiteral("_ADR, ")) const;
    // "0x" + upper-case hexadecimal.
    [[nodiscard]] static QString hexy(qint64 value);
    // The devices whose PCI path is a prefix of `devicePath` (case ignored), in map order.
    [[nodiscard]] static QList<PciPathMatch> getAllMatches(const PciPathMap &map, const QString &devicePath);
    // The first device (tables in sortedNicely order) with this Name _ADR, two segments or more,
    // whose name holds none of `excludeNames` (case ignored).
    [[nodiscard]] std::optional<AdrDevice> getDevAtAdr(qint64 adr, const QStringList &excludeNames = {
                                                                       QStringLiteral("XHC")}) const;
    // The PCI path of the device named by the segments (from sanitizeAcpiPath), or none; the
    // bool is true when the device's own _ADR overflows (its position has no PCI numbers).
    [[nodiscard]] std::pair<std::optional<QString>, bool> acpiDevicePath(const QStringList &segments) const;
    [[nodiscard]] static bool compareAcpiPaths(const QString &acpiPath, const QStringList &segments);
    [[nodiscard]] static std::optional<QStringList> sanitizeAcpiPath(const QString &path);
    [[nodiscard]] static std::optional<QString> sanitizeDevicePath(const QString &path);
    // The user's bridge lines ("<PCI path> [name]") as normalised path -> four-character name.
    [[nodiscard]] static DevicePathRequests getDevicePath(const QStringList &lines);
    // The _ADR value of each level of a PCI path below a known device; empty on any error.
    [[nodiscard]] static QList<qint64> getBridgeDevices(const QString &path);
    // A device name for a new device under parentPath: baseName itself when count is below 0,
    // else baseName numbered with count, counting up until the name is a valid ACPI name that no
    // loaded table declares under the parent and `taken` does not hold. (name, count). Throws
    // AcpiError when no four-character name is left.
    [[nodiscard]] std::pair<QString, int> getUniqueDevice(const QString &parentPath, const QString &baseName,
                                                          int count, const QStringList &taken) const;

    // The device (by `device` path, else the first with hardware id `hid`) in `table` and how its
    // _STA is declared, with the _STA to XSTA rename (unless the _STA block mentions varS; an empty
    // varS always renames) made by uniqueRename for owner beside `alongside`. Throws AcpiError
    // when the _STA bytes cannot be made unique.
    [[nodiscard]] StaInfo getStaVar(const QString &hid, const QString &name, const QString &device = {},
                                    const AcpiTableRecordPtr &table = nullptr,
                                    const QString &varS = QStringLiteral("STAS"), const QString &owner = {},
                                    const QList<PatchSpec> &alongside = {}) const;
    // False when the _STA of the info (made from `table`) already reports 0x0F and nothing else.
    [[nodiscard]] bool staNeedsPatching(const StaInfo &info, const AcpiTableRecordPtr &table = nullptr) const;
    // What the device's block in the DSDT declares at its own level.
    [[nodiscard]] DeviceInventory getDeviceAllInfo(const QString &devicePath) const;
    // The Offset, AccessAs and field unit lines of the device's fields in the DSDT.
    [[nodiscard]] QStringList getFieldVarWithPath(const QString &devicePath) const;
    // The LPC bridge: the EC's parent, a device of a common LPC name, or the device without _HID
    // at _ADR 0x001F0000, or at 0x00140003 (AMD's FCH) only when no table has a device at
    // 0x001F0000; the first table that has one wins, logged with its _ADR. None is warned.
    [[nodiscard]] std::optional<QString> getLpcName(bool skipCommonNames = false, bool skipEc = false) const;

    // The first table of that signature (case ignored): decompiled from `path` when given (it
    // then enters the store too), else from the store. Null after a warning when there is none.
    AcpiTableRecordPtr loadTable(const QString &signature, const QString &path = {});
    // (its listing names the signature, the table or null).
    std::pair<bool, AcpiTableRecordPtr> validateTableSignature(const QString &signature,
                                                               const QString &path = {});
    // The value of the first field line holding the label ("" when there is none).
    [[nodiscard]] static QString findFacpField(const QStringList &lines, const QString &label);
    // Whether the FACP declares Low Power S0 Idle: true, false, none when it cannot be told.
    std::optional<bool> checkAOAC(const QString &path = {});
    // (supported, unsupported) sleep states of _S0, _S3, _S4, _S5 with advice; none without DSDT.
    std::optional<std::pair<QStringList, QStringList>> checkSystemState(const QString &path = {});

    // ---- generator frame -------------------------------------------------------------------
    // What every generator shares: the table header, the _OSI ("Darwin") gating forms, templates
    // and path clean-up, renames, the walk over the tables, dispatch and the ending.

    // DefinitionBlock ("", "SSDT", <complianceRevision>, "TABRI", "<tableId>", <oemRevision>), the
    // revision written as the table shows it ("0x00001000", "0"). Throws AcpiError for a table id
    // the 8-byte header field cannot hold.
    [[nodiscard]] static QString tableHeader(const QString &tableId, const QString &oemRevision,
                                             int complianceRevision = 2);
    // The header and the body (written at column 0) indented between braces, ending in "\n".
    [[nodiscard]] static QString definitionBlock(const QString &tableId, const QString &oemRevision,
                                                 const QString &body, int complianceRevision = 2);
    // "<head>\n{\n" + body indented one level + "\n}".
    [[nodiscard]] static QString aslBlock(const QString &head, const QString &body);
    // Each non-blank line preceded by four blanks per level; blank lines become empty.
    [[nodiscard]] static QString indented(const QString &text, int levels = 1);
    // "External (<path>, <objectType>)".
    [[nodiscard]] static QString external(const QString &path, const QString &objectType);

    // If (_OSI ("Darwin")) { onDarwin } Else { otherwise }; no Else when otherwise is empty.
    [[nodiscard]] static QString darwinIf(const QString &onDarwin, const QString &otherwise = {});
    // If (LOr (_OSI ("Darwin"), LNot (CondRefOf (<renamed>)))) { onDarwin } Else { otherwise }: macOS,
    // or a firmware object that is missing after all.
    [[nodiscard]] static QString darwinOrMissing(const RenamedObject &renamed, const QString &onDarwin,
                                                 const QString &otherwise = {});
    enum class DarwinGate {
        ifElse,       // darwinIf: macOS value, else the renamed object's result
        orMissing,    // darwinOrMissing: the same, and the macOS value when the renamed object is gone
        fallbackName, // Name (Z<name>, fallback) that the renamed object's result overwrites off macOS
    };
    // Method (<methodName>, 0, <flags>) in place of the renamed firmware object: darwinValue on
    // macOS, the renamed object's result elsewhere, in the form of gate. fallbackName puts
    // "Name (ZSTA, <fallback>)" (Z + the name's last three characters) before the method.
    [[nodiscard]] static QString darwinOverride(const QString &methodName, const RenamedObject &renamed,
                                                const QString &darwinValue,
                                                DarwinGate gate = DarwinGate::ifElse,
                                                const QString &fallback = QStringLiteral("0x0F"),
                                                const QString &flags = QStringLiteral("NotSerialized"));
    // Method (_STA, 0, NotSerialized) returning onDarwin on macOS, otherwise elsewhere.
    [[nodiscard]] static QString staMethod(const QString &onDarwin, const QString &otherwise);
    // The _STA of a device new to the firmware: 0x0F on macOS, Zero elsewhere.
    [[nodiscard]] static QString darwinOnlySta();

    // Every "[[key]]" replaced by its value, one key after the other in the given order; a null
    // value leaves nothing.
    [[nodiscard]] static QString fillTemplate(const QString &text,
                                              const QList<std::pair<QString, QString>> &values);
    // A namespace path as it is written into ASL: the trailing "_" of the last segment cut
    // ("EC0_" -> "EC0"; inner segments keep theirs), one root "\" however many were written, and a
    // path starting at a root scope ("_SB_", "_SB", "_PR_", ...) rooted, "_SB_" spelt "_SB":
    // "_SB_.PCI0.LPCB" and "\_SB_.PCI0.LPCB" both give \_SB.PCI0.LPCB.
    [[nodiscard]] static QString cleanPath(const QString &path);
    // The last segment of a namespace path as written, without a root "\" ("\_SB.PCI0.GPI0" -> "GPI0").
    [[nodiscard]] static QString lastSegment(const QString &path);
    // Prebuilt tables that must fit any firmware: External (<candidate>, DeviceObj) for every
    // candidate as listed, an empty line, then per candidate
    // If (CondRefOf (<clean>)) { Scope (<clean>) { <addition> } }. With ownChild, a candidate that
    // already has an object of that name (its own _STA, a device of the name added) is skipped, as
    // a second one would not load: If (LAnd (CondRefOf (<clean>), LNot (CondRefOf (<clean>.<ownChild>)))),
    // the child declared External (<candidate>.<ownChild>, <ownChildType>) as well, since the table's
    // own declaration further down would be a forward reference.
    [[nodiscard]] static QString
    candidateScopes(const QStringList &candidates,
                    const std::function<QString(const QString &cleanPath)> &addition,
                    const QString &ownChild = {}, const QString &ownChildType = QStringLiteral("DeviceObj"));
    [[nodiscard]] static QString candidateScopes(const QStringList &candidates, const QString &addition,
                                                 const QString &ownChild = {},
                                                 const QString &ownChildType = QStringLiteral("DeviceObj"));
    // If (CondRefOf (<path>)) { <block> }: the block runs as the table loads only where the
    // object exists.
    [[nodiscard]] static QString ifExists(const QString &path, const QString &block);
    // A block at table level that opens Scope (<path>) or adds an object under <path>, as it must
    // stand: inside ifExists where the firmware declares that object only under a condition
    // (DSDT::isConditional of firmwarePath, which is `path` when empty), so that the table still
    // loads where the condition leaves the object out; otherwise unchanged. The table's External
    // declarations stay unguarded.
    [[nodiscard]] QString guardedBlock(const QString &path, const QString &block,
                                        const QString &firmwarePath = {}) const;
    // Scope (<path>) { <body> }, guarded as guardedBlock says.
    [[nodiscard]] QString guardedScope(const QString &path, const QString &body,
                                        const QString &firmwarePath = {}) const;

    // The hex of a name's characters, two upper-case digits each ("_STA" -> 5F535441).
    [[nodiscard]] static QString nameHex(const QString &name);
    // "<old> to <new> rename - requires <tableName>.aml" (the comment of a table's rename).
    [[nodiscard]] static QString renameComment(const QString &oldName, const QString &newName,
                                               const QString &tableName);
    // " - requires <old> to <new> rename" (the end of the add-entry comment of a table that needs it).
    [[nodiscard]] static QString requiresRename(const QString &oldName, const QString &newName);
    // Every widened patch keeps one rule, as the boot loaders apply an entry that names no table
    // (OpenCore in leastStrict, Clover always) to every table and run the entries of a results
    // folder one after the other: it names its table, its Find occurs once in all loaded tables
    // together, and it leans on no byte that another patch of the folder (registeredPatches) or an
    // earlier one of the same table (`alongside`) changes, so it matches whether they ran or not.
    // owner is the registering table's file name ("SSDT-GPI0.aml"): what it registered alone goes
    // when it registers again and is no obstacle ("" counts every registered patch).

    // The rename of the object declared on `line` of `table` (the DSDT when null), bound to that
    // table: Find and Replace widened with the neighbouring bytes of the first hex run after the
    // line (_uniquePatch). Throws AcpiError "未找到唯一的填充标识!" when no widening is unique.
    [[nodiscard]] PatchSpec uniqueRename(const QString &comment, const QString &oldName,
                                          const QString &newName, int line,
                                          const AcpiTableRecordPtr &table = nullptr,
                                          const QString &owner = {},
                                          const QList<PatchSpec> &alongside = {}) const;

    // How a generator ends once it has its text: the progress line, writeSSDT, and one makePlist
    // call with the add entry "<name>.aml", the patches and the drops (at table.timing), all in one
    // output scope. Entries this table registered on an earlier run and no longer registers are
    // removed, so a run again leaves the snippets as if it had run once with its latest options.
    // Returns whether the table was made; exceptions of writeSSDT and makePlist pass on (the scope
    // is dropped then). A table that did not compile, or (whenCompiled) compiled with errors, is
    // not made: the scope fails, so the folder keeps what it held, an earlier build of the table
    // and its entries included, and the enclosing scope fails too. So is an SSDT that would create
    // an object a loaded table declares already (see _loadedDeclarationOf), with one warning line
    // naming that table and the object, and one of which a rename it needs would not reach its
    // table at boot (_renamesReachTheirTables). tableRefused() tells these from a failed compile.
    bool finishTable(const GeneratedTable &table);
    // The last finishTable did not make its table for what the loaded tables are, having said why.
    [[nodiscard]] bool tableRefused() const { return _tableRefused; }

    // ---- generators, one group per table ------------------------------------------------
    // SSDT-QVNE: the fake wired network device of the NullEthernet driver; a fixed table.
    void ssdtQVNE();

    // ---- IRQ listing and choice (input of SSDT-HPET) ---------------------------------------
    // Every DSDT device with IRQNoFlags descriptors, where they lie and what they hold (empty
    // without a compiler or a DSDT). Throws AcpiError for an IRQNoFlags without interrupt list.
    [[nodiscard]] IrqDeviceList listIrqs() const;
    // The interrupts to remove per device for a choice: "C" the defaults from the legacy devices,
    // "O" the defaults from every device, "L" everything from the legacy devices, or a custom list
    // ("RTC:8 TMR:0,2", a name and colon alone for all of its interrupts); and one listing line
    // per device.
    // Pure (no engine state): the UI calls it from its own thread. A custom list outside
    // customIrqListPattern is refused as malformed. Throws AcpiError for an interrupt list of the
    // device list that is not decimal.
    [[nodiscard]] static IrqChoice getIrqChoice(const IrqDeviceList &devs, const QString &choice,
                                                const QList<int> &defaults = {0, 2, 8, 11});
    // The custom lists the HPET panel's field and getIrqChoice take ("RTC:0 IPIC:2 TMR:8,11").
    [[nodiscard]] static const QString &customIrqListPattern();
    // Every interrupt of an IrqSpec once, ascending. Throws AcpiError for a malformed IrqSpec.
    [[nodiscard]] static QList<int> getAllIrqs(const IrqSpec &irqSpec);

    // ---- SSDT-HPET: HPET IRQ fix -----------------------------------------------------------
    // The HPET's _CRS renamed to XCRS and answered on macOS with IRQs 0 and 8 and its memory window
    // (a new HPET under the LPC bridge when there is none), and the IRQNoFlags patches that free
    // the chosen interrupts of the other devices: widened (_uniquePatch) where the descriptor occurs
    // once in its hex run, left unwidened and disabled where it matches more than once. Stops on a
    // target that is no device of devs or an IRQ outside 0 to 15. Custom mode only.
    void ssdtHPET(const IrqDeviceList &devs, const IrqTargets &targetIrqs);
    // One entry per group of the IrqSpec; an empty remove list removes every interrupt (the entries'
    // remd then lists them).
    [[nodiscard]] static QList<IrqPatchEntry> getHexFromIrqs(const IrqSpec &irqSpec,
                                                             const QList<int> &remove);
    // The mask of one descriptor's interrupt list ("0,8" gives 0x0101).
    [[nodiscard]] static int sameLineIrq(const QString &irqs);

    // ---- SSDT-PLUG, SSDT-PLUG-ALT: CPU power management --------------------------------------
    // Prebuilt: the fixed SSDT-PLUG, or SSDT-PLUG-ALT with alderlakeOrLater. Custom: whichever form
    // the firmware's CPU objects call for (alderlakeOrLater is not read): the plug-in _DSM on the
    // first Processor object declared (a _DSM the firmware has there is renamed to XDSM), or
    // Processor objects for the ACPI0007 devices with a _UID (one that cannot be a Processor id, a
    // string or above 0xFF, is replaced by a free id, with a warning), named CP00 ... by position
    // with every name the loaded tables already have in that scope left out.
    void ssdtPLUG(bool prebuilt, bool alderlakeOrLater = false);

    // ---- SSDT-USBX: USB power properties -----------------------------------------------------
    // Property name -> its value as an ASL integer constant, in the order they go into the table.
    using UsbxProperties = QList<std::pair<QString, QString>>;
    // The four properties the option panel offers, ticked at first.
    [[nodiscard]] static UsbxProperties defaultUsbxProperties();
    // Does nothing at all when prebuilt: the table is made from the properties only. Stops on a
    // name that is not 1 to 64 printable ASCII characters without '"' and '\', or a value that is
    // no integer constant from 0 to 0xFFFFFFFF.
    void ssdtUSBX(bool prebuilt, const UsbxProperties &properties);

    // ---- SSDT-AWAC: AWAC clock -----------------------------------------------------------------
    // Custom: the DSDT's ACPI000E device made absent on macOS, through STAS when its _STA reads it
    // (set in a \_SB._INI, or as the table loads where the firmware has that _INI), else by a _STA
    // of the table's own; prebuilt: STAS set to One on macOS when the table loads.
    void ssdtAWAC(bool prebuilt);

    // ==== embedded controller, backlight, OS identity ====
    // ---- SSDT-EC-DESKTOP, SSDT-EC-LAPTOP, SSDT-EC-USBX-DESKTOP, SSDT-EC-USBX-LAPTOP ------------
    // The fake embedded controller EC (ACID0001) macOS expects. Desktop: the firmware's valid
    // PNP0C09 controllers switched off on macOS (their _STA renamed to XSTA), one named EC renamed
    // first, in every table, to EC0 (or the next free ECn); laptop: the firmware's controller kept,
    // its _STA overridden only behind disabled renames, no fake EC when one is named EC already.
    // injectUSBPower adds the USBX device unless another table declared \_SB.USBX first.
    void ssdtEC(bool prebuilt, bool injectUSBPower = false, bool isLaptop = false);
    // The output name of the variant ("SSDT-EC-USBX-LAPTOP").
    [[nodiscard]] static QString ecTableName(bool injectUSBPower, bool isLaptop);

    // ---- SSDT-PNLF: backlight -----------------------------------------------------------------
    // Custom: PNLF (APP0002) with the UID in the iGPU's scope (given, found by _ADR 0x00020000
    // below a PCI root, or by a common name; else at the root), optionally with the iGPU's
    // registers and an _INI that rescales the level; a firmware PNLF renamed to XNLF, NBCF turned
    // on. Prebuilt: PNLF in the first common iGPU that exists, its UID worked out from the device
    // id at run time. A null register flag counts as false; a null or negative UID stops.
    void ssdtPNLF(std::optional<bool> registers, const std::optional<QString> &igpuPath, bool prebuilt,
                  std::optional<int> uid);

    // ---- SSDT-XOSI: OS identity ----------------------------------------------------------------
    // XOSI answers _OSI on macOS as the chosen (or detected) Windows version would and hands the
    // question to _OSI elsewhere; the firmware's _OSI is renamed to XOSI (_osiRenames; OSID to XSID
    // where a method OSID exists). An empty or unknown key asks for detection.
    void ssdtXOSI(bool prebuilt, const QString &versionKey = {});
    // (end of group)

    // ==== RTC range, ambient light sensor, GPIO, PMC and SMBus, APIC/DMAR/FACP ====
    // ---- SSDT-RTC0-RANGE: RTC range --------------------------------------------------------------
    // Custom: the DSDT's RTC (PNP0B00) enabled on macOS (through STAS where its _STA reads it, else
    // a _STA over the renamed one), its adjoining IO ranges corrected in a renamed copy of its
    // _CRS buffer, or a fake RTC0 under the LPC bridge when the DSDT has none; prebuilt: a second
    // RTC with two four-port ranges beside every RTC at the usual paths, the old one hidden on macOS.
    void ssdtRTC0RANGE(bool prebuilt);

    // ---- SSDT-ALS0: ambient light sensor ----------------------------------------------------------
    // Custom: a fake \_SB.ALS0 when no table has an ACPI0008 device, else that sensor's _STA made
    // 0x0F on macOS (renamed to XSTA) unless it already plainly is; prebuilt: the fake sensor.
    void ssdtALS0(bool prebuilt);

    // ---- SSDT-GPI0: GPIO controller ---------------------------------------------------------------
    // Custom: the DSDT's GPI0 _STA method renamed to XSTA and answered 0x0F on macOS; prebuilt: the
    // firmware's GPEN set to One on macOS where it exists.
    void ssdtGPI0(bool prebuilt);

    // ---- SSDT-PMC, SSDT-SBUS-MCHC: PMC and SMBus devices --------------------------------------------
    // The PMCR device (APP9876) under the LPC bridge (prebuilt: under each usual LPC path).
    void ssdtPMC(bool prebuilt);
    // MCHC beside the SMBus controller and BUS0 below it, each where the firmware has none
    // (prebuilt: an SBUS with its BUS0 under each PCI root that has no SBUS).
    void ssdtSBUSMCHC(bool prebuilt);

    // ---- SSDT-APIC, SSDT-DMAR, SSDT-FACP: edited data tables and the reset patch ---------------------
    // The APIC table (from tablePath, else the store) with the Processor IDs of its Local APIC
    // entries, in order, set to those of the first table's Processor objects in declaration order;
    // registered with the drop of the firmware's APIC.
    void ssdtAPIC(const QString &tablePath = {});
    // The DMAR table without its Reserved Memory Regions, reserved fields zeroed; registered with
    // the drop of the firmware's DMAR. Nothing when it has no such region.
    void ssdtDMAR(const QString &tablePath = {});
    // The FACP patch that makes the reset register's value 0x0E (cold reset); OpenCore only, as
    // Clover patches no FACP bytes. No table.
    void ssdtFACP(const QString &tablePath = {});
    // (end of group)

    // ==== CPU renames, Intel ME, PCI bridges, PCI device disable, GPU spoof ====
    // ---- SSDT-CPUR: CPU renames --------------------------------------------------------------
    // For boards whose CPUs are ACPI0007 devices under a PLTF device only: one legacy Processor
    // object per CPU in \_SB, not gated. Custom: the CPUs of the first table that has ACPI0007
    // devices (none when a table declares Processor objects); a _UID that is no integer 0 to 0xFF
    // gives way to a free id, and a name \_SB already holds to the next free one. Prebuilt: 32
    // CPUs \_SB.PLTF.C000 ... C01F, each only where the device exists and its name is free.
    void ssdtCPUR(bool prebuilt);

    // ---- SSDT-IMEI: Intel ME -------------------------------------------------------------------
    // The Intel ME interface IMEI at 0x00160000 where the firmware has none, with a fake device-id
    // in its _DSM for the choice "3A1C" or "3A1E" (either case; "" gives none; another text its
    // last character, which must be a hexadecimal digit). Custom: on the root bus of the iGPU
    // (0x00020000), else on the first PCI root; none for a choice that is absent. Prebuilt: in
    // \_SB.PCI0 (with no choice only where the firmware has no IMEI, HECI or MEI there).
    void ssdtIMEI(const std::optional<QString> &deviceId, bool prebuilt);

    // ---- SSDT-Bridge: PCI bridges ----------------------------------------------------------------
    // The bridge devices the firmware leaves out above the requested PCI devices (lines "<PCI path>"
    // or "<PCI path> <name>", macOS or Windows form): below the deepest ACPI device on each path,
    // one nested device per remaining hop, each name unique across the loaded tables. Lines that
    // cannot be read and paths that no ACPI device leads to are reported with the reason.
    void ssdtPCIBridge(const std::optional<QStringList> &lines);
    void debugPrintFailedBridges(const QStringList &failed) const;
    void debugPrintAddressOverflow(const QStringList &overflow) const;
    void debugPrintUnmatched(const QStringList &unmatched,
                             const std::optional<QList<PciPathEntry>> &roots) const;

    // ---- SSDT-PCI-DISABLE: PCI device disable -------------------------------------------------
    // Keeps one PCI device from macOS: "OFF" calls its _OFF, "PS3" its _DSM and _PS3 from a fake
    // device's _INI; "IOName" gives it (or a BRG0 bridge child) a _DSM with placeholder identity.
    // Types "GPU", "NVMe", "PCIe" (either case). The path is an ACPI path, its Windows location
    // form or, with tables loaded, the device's PCI path. Absent method: "OFF"; absent type: "GPU".
    void ssdtPCIDISABLE(const std::optional<QString> &method, const std::optional<QString> &path,
                        const std::optional<QString> &type);

    // ---- SSDT-GPU-SPOOF: GPU spoof -------------------------------------------------------------
    // A graphics card's device-id (four hexadecimal digits) and optional model name on macOS,
    // through a _DSM on the card or on a GFX0 child; the card's own _DSM is renamed to XDSM and
    // still answers other systems. Paths as for SSDT-PCI-DISABLE.
    void ssdtGPUSPOOF(const std::optional<QString> &deviceId, const std::optional<QString> &model,
                      const std::optional<QString> &path);

    // ---- shared by these tables ------------------------------------------------------------------
    // Some loaded table declares an object (of any kind) at this path.
    [[nodiscard]] bool declaredInTables(const QString &path) const;
    // (end of group)

    // ==== SleepHook and its sources: lid, wake screen, LED, shutdown fix ====
    // The sources define hook methods, each taking the sleep state that _PTS or _WAK received:
    // SSDT-LID \_SB.PCI9.PLID (_PTS) and \_SB.PCI9.WLID (_WAK), in its own device, and at the
    // namespace root SSDT-FixShutdown PFSH (_PTS), SSDT-WakeScreen WSCN (_WAK), SSDT-LED WLED (_WAK).
    // SSDT-SleepHook alone takes over the firmware's _PTS and _WAK and calls them. All five wait for their
    // compile and register only a table that compiled without errors; a table that did not leaves no .aml
    // behind, so "its .aml exists" tells whether a source was produced (amlDependencies puts SleepHook's add
    // entry after theirs).

    // SSDT-SleepHook: the firmware's _PTS and _WAK (the first of each in sortedNicely order)
    // renamed to ZPTS and ZWAK and replaced by dispatchers that call the hooks of the sources
    // produced, then the firmware's method. The flags say which sources exist; needPts and needWak
    // ask for each dispatcher (with neither nothing happens, not even the checks). Not an action:
    // whoever rebuilds it removes its earlier output first and runs it in an output scope on the
    // folder that holds the sources. Each rename names the table its method was found in.
    void ssdtSleepHook(bool fixShutdown, bool led, bool lid, bool wakeScreen, bool needPts, bool needWak);

    // SSDT-LID: the lid (first PNP0C0D device) reads closed on macOS from _PTS (3) until _WAK; its
    // _LID is renamed to XLID in the table that declares it. Custom mode only.
    void ssdtLID();

    // SSDT-WakeScreen: the lid device is notified (0x80) when macOS wakes from S3. Custom mode only.
    void ssdtWakeScreen();

    // SSDT-LED: the firmware's _SST is told the working state (1) when macOS wakes from S3.
    // Custom mode only.
    void ssdtLED();

    // SSDT-FixShutdown: PMEE of the USB controllers cleared on the way to S5. Custom: the DSDT's
    // controllers that declare a PMEE field, on macOS; prebuilt: \_SB.PCI0.XHC.PMEE on every system,
    // where it exists.
    void ssdtFixShutdown(bool prebuilt);

    // (end of group)

    // ==== instant-wake fixes, S3 disable, buttons, auxiliary tables, USB hub reset, uncore bridges ====
    // Where the firmware declares an object of a device: the first table (sortedNicely order) whose
    // index has <devicePath>.<name> as a Method, else as a Name; objects of a PowerResource or
    // ThermalZone inside the device do not count.
    struct FirmwareObject {
        AcpiTableRecordPtr table;
        NamespaceEntry entry;
        bool isMethod = true;
    };
    // A fixed object added only where the firmware has nothing at that path (a second one would not
    // load): External (<path>, <objectType>), then If (LNot (CondRefOf (<path>))) { <body> }. The
    // External keeps the table's own declaration further down from being a forward reference.
    [[nodiscard]] static QString unlessDeclared(const QString &path, const QString &objectType,
                                                const QString &body);

    // SSDT-UPRW, SSDT-GPRW: the firmware's wake-package method (GPE number, sleep state) renamed to
    // XPRW (to YPRW ... where the loaded tables have that name or the other method's rename in the
    // same results folder gives it) and answered on macOS with sleep state 0 for the GPEs 0x6D and
    // 0x0D; declared only where the renamed method exists. Custom mode checks the DSDT's method first.
    void ssdtUPRW(bool prebuilt);
    void ssdtGPRW(bool prebuilt);

    // SSDT-S3-Disable: the firmware's _S3 renamed to XS3 and declared again off macOS only, so that
    // macOS offers no S3 sleep.
    void ssdtS3Disable(bool prebuilt);

    // SSDT-PWRB: a PNP0C0C power button present on macOS only, where the firmware has none.
    void ssdtPWRB(bool prebuilt);
    // SSDT-SLPB: the firmware's PNP0C0E sleep button reporting 0x0B on macOS, or a new one where
    // there is none.
    void ssdtSLPB(bool prebuilt);

    // SSDT-DTGP: the DTGP method of device-property methods, where no table has one.
    void ssdtDTGP(bool prebuilt);
    // SSDT-DMAC: a PNP0200 DMA controller under the LPC bridge (prebuilt); custom mode only reports.
    void ssdtDMAC(bool prebuilt);
    // SSDT-MEM2: the PNP0C01 MEM2 device with the memory ranges the integrated GPU needs.
    void ssdtMEM2(bool prebuilt);

    // SSDT-RHUB: the USB root hubs (RHUB, HUBN, URTH) switched off on macOS; a controller named
    // XHC1, EHC1, EHC2 or PXSX, or one whose name already occurred, is switched off instead and
    // declared again under a new name.
    void ssdtRHUB(bool prebuilt);

    // SSDT-UNC: the uncore bridges (UNC0...) of unpopulated sockets hidden on macOS; prebuilt: PRBM
    // cleared from their _INI.
    void ssdtUNC(bool prebuilt);
    // (end of group)

    // What the table's Scope blocks named `name` declare, their objects scoped to `path`.
    BatteryDeviceInventory getScopeAllInfoWithScopeName(const QString &name, const QString &path,
                                                        const AcpiTableRecordPtr &table);
    // The method has at least one Return and every one returns zero.
    [[nodiscard]] static bool isMethodOnlyReturnZero(const QString &methodText);
    // The argument of every Return (...), trimmed and upper-cased.
    [[nodiscard]] static QStringList extractReturns(const QString &text);
    // Zero, 0, 0x0...
    [[nodiscard]] static bool isZeroValue(const QString &text);

    // ---- SSDT-BAT, SSDT-BATC: battery hot patch ----------------------------------------------
    // The batteries' methods that read or write embedded-controller fields wider than 8 bits keep
    // their firmware bodies under new names (rename patches bound to the table that declares them);
    // SSDT-BAT (one battery) or SSDT-BATC (several, merged into one BATC device) declares each
    // again with its body converted to byte accesses on macOS and calls the renamed one elsewhere.
    // Used mutexes above level 0 are set to 0. A body that cannot be converted is logged as
    // "SSDT-BAT 生成失败：..." and nothing is written; other failures pass on.
    void ssdtBAT();

    // (end of group)


    // ---- text helpers shared by the tables' own file-local steps (pure functions) -------
    // The backlight registers of the iGPU whose scope holds the region RMP3: its device id and
    // MMIO base from the PCI configuration, and the backlight fields at that base, written as
    // baseExpression (BAR1 without its low four bits, in the table's operator forms).
    [[nodiscard]] static QString _pnlfRegisterFields(const QString &baseExpression);
    // The block without its blank edge lines and common indentation, indented by `indent` blanks.
    [[nodiscard]] static QString _indentAslBlock(const QString &block, int indent);
    // The units of a Field, IndexField or BankField text with their bit and byte positions.
    [[nodiscard]] static QList<AslFieldUnit> _parseFieldBlock(const QString &scope, const QString &blockText);
    [[nodiscard]] static QString _bufferToIntegerMethod(const BatteryHelperNames &names = {});
    [[nodiscard]] static QString _indentBlock(const QString &text, int n);
    [[nodiscard]] static QString _dedentBlock(const QString &text);
    // A DSDT or an SSDT: the tables that declare and extend namespace objects.
    [[nodiscard]] static bool _isDefinitionTable(const AcpiTableRecordPtr &table);

private:
    friend struct TestInternals;

    // ---- the output transaction -----------------------------------------------------------
    std::optional<QString> _loadTableSet(const QString &path, const OutputTarget &loadOutput,
                                         const TableStore &previous, const QList<PrePatch> &previousApplied,
                                         bool &nested);
    // Says, a line each, which of the valid tables (their bytes by path) a boot loader seems to
    // have injected or patched (InjectedTable), keeps them in injectedTables, and with
    // withoutInjectedTables takes the SSDTs among them out of `valid`, naming them.
    void _noteInjectedTables(QStringList &valid, const QHash<QString, QByteArray> &bytes, const QDir &folder);
    // After a load: says so when its DSDT is one a boot loader patched (its header, or the
    // renamed methods it calls), which a load cannot leave out.
    void _notePatchedDsdt();
    // The loaded firmware (the store, loaded from loadedFolder) replaced by the tables the EFI of
    // configPath boots; false, with the line that says why, when that cannot be done (the store
    // then holds the firmware as loaded).
    bool _bootLoaded(const QString &configPath, const QString &loadedFolder, const OutputTarget &loadOutput);
    // Decompiles the valid tables of folder (their bytes by path, headers checked) into the store:
    // the DSDT, each SSDT with it as external namespace (failed ones again alone), the other
    // tables; a DSDT that does not decompile goes the pre-patch way. A record in `decided` is the
    // table's as it is (it is decompiled already): it takes its place without a decompile.
    // loadedFolder, what the load returns, is where the pre-patches' output goes. The folder
    // loaded, or absent (the store then holds `previous`).
    std::optional<QString> _decompileSet(const QDir &folder, const QString &dsdtName,
                                         const QStringList &jointTables, const QStringList &otherTables,
                                         const QStringList &valid,
                                         const QHash<QString, QByteArray> &validBytes,
                                         const TableStore &decided, const OutputTarget &loadOutput,
                                         const TableStore &previous, const QList<PrePatch> &previousApplied,
                                         const QString &loadedFolder);
    // `tableBytes`: the valid tables' bytes as their headers were checked, by path. The patched
    // copy goes to the output folder of loadedFolder (folder when empty).
    std::optional<QString> _loadWithPrePatches(const QString &folder, const QString &dsdtName,
                                               const QStringList &validTables,
                                               const QHash<QString, QByteArray> &tableBytes,
                                               const OutputTarget &loadOutput, const TableStore &previous,
                                               const QList<PrePatch> &previousApplied,
                                               const QString &loadedFolder = {});

    // ---- patch snippets (patches_OC.plist / patches_Clover.plist) -----------------------
    // Match mode of the previous makePlist; quirk decisions are logged only when it changed.
    ACPIMatchMode _lastMatchMode = ACPIMatchMode::leastStrict;
    // Open output scopes; while above 0 both snippets stay in _batchedPlists until the end.
    int _plistBatchDepth = 0;
    // Snippet path -> its root dictionary (a dict value), in the order first used.
    PlistDict _batchedPlists;
    QStringList _withdrawFromSinglePlist(PlistType type, const QString &tableFile);
    bool _makeSinglePlist(PlistType type, const SnippetEntries &entries);
    // The held root of the snippet at path, or null before it was read in the open scope.
    PlistDict *_batchedSnippet(const QString &path);
    // The snippet of that kind held in the open scope, read (and its owner record) on first use.
    // Throws AcpiError naming the file for one that does not read, cannot be kept exactly, or
    // whose owner record does not read; a missing one is held empty (create) or is null.
    PlistDict *_heldSnippet(PlistType type, bool create = true);
    void _checkSnippetEntries(const SnippetEntries &entries) const;
    void _prepareOpenCore(PlistDict &root, const SnippetEntries &entries, const PlistDict &quirks,
                          const QString &snippetPath);
    void _prepareClover(PlistDict &root, const SnippetEntries &entries, const PlistDict &quirks,
                        PlistType type, const QString &snippetPath);
    // Merges items into one section of a snippet; owner is the registering table's file name
    // ("" for a call without add entry).
    void _processSection(PlistType type, PlistDict &root, const SnippetSection &section,
                         const QList<SnippetItem> &items, bool replace, const QString &owner,
                         const QString &snippetPath);
    // Table identity by match mode: the length (0 in leastStrict), the "id" or "signature" bytes
    // (only in the two table-ID modes).
    [[nodiscard]] qint64 _getTableLength(const AcpiTableRecordPtr &record) const;
    [[nodiscard]] QByteArray _getTableId(const AcpiTableRecordPtr &record, const QString &key) const;
    [[nodiscard]] QStringList _dependencySortedPaths(const QStringList &names) const;
    void _sortOpenCoreAcpiAddByDependencies(PlistDict &root) const;
    void _sortCloverAcpiSortedOrderByDependencies(PlistDict &root) const;
    // The table a patch or drop is for: its own record, else the DSDT (null when none is loaded).
    [[nodiscard]] AcpiTableRecordPtr _recordOf(const AcpiTableRecordPtr &table) const;
    // The signature of the table a patch is meant for ("DSDT" when nothing says otherwise).
    [[nodiscard]] QString _patchTargetSignature(const PatchSpec &patch) const;
    // patches_OC.plist (openCore) or patches_Clover.plist in the output folder.
    [[nodiscard]] QString _patchesPlistPath(PlistType type) const;
    // Snippet path -> "section\nidentity" of an entry -> the tables that registered it since the
    // snippet was created ("" for calls without add entry): what a table registered earlier.
    QHash<QString, QHash<QString, QSet<QString>>> _snippetOwners;
    // Snippet path -> the comments and processing instructions its file held when it was read: a
    // snippet that would lose one (with an entry removed or replaced) is not written.
    QHash<QString, QList<PlistNoteAt>> _snippetNotes;
    // Who registered what is kept beside each snippet too (".patches_OC.owners.json"), so that a
    // table registering again after a restart still replaces its earlier entries. A missing or
    // unreadable record only means that nothing is known.
    static QString _snippetOwnersPath(const QString &snippetPath);
    // The owners of a snippet read from its file: what this run knows, else its record; entries
    // the snippet no longer holds are forgotten. Adopting keeps them for the run.
    [[nodiscard]] QHash<QString, QSet<QString>>
    _knownSnippetOwners(PlistType type, const QString &snippetPath, const PlistDict &root) const;
    void _adoptSnippetOwners(PlistType type, const QString &snippetPath, const PlistDict &root);
    // The record of a held snippet, as it is staged beside it.
    [[nodiscard]] QByteArray _snippetOwnersRecord(PlistType type, const QString &snippetPath,
                                                  const PlistDict &root) const;

    // The output transaction's state: one level per open scope.
    struct OutputLevel {
        qsizetype files = 0;   // the transaction's savepoint (steps staged before the scope)
        PlistDict snippets;    // _batchedPlists when the scope opened
        QSet<QString> touched; // _touchedSnippets then
        QHash<QString, QHash<QString, QSet<QString>>> owners;
        bool failed = false;
        bool contained = false;
        OutputTarget target;
    };
    QList<OutputLevel> _outputLevels;
    // The held snippets a registration or a removal changed: only those are written (a registration
    // always writes both, as every call did).
    QSet<QString> _touchedSnippets;
    std::unique_ptr<FolderTransaction> _output;
    // target: the scope's own, or null for its parent's (the default target's when outermost).
    void _openOutput(bool contained, bool eager, const OutputTarget *target);
    // Ends the innermost scope; true when its changes were kept. Throws on a failed write.
    bool _closeOutput(bool keep);
    // Stages the held snippets and their records, then commits; logs each snippet saved.
    void _commitOutput(FolderTransaction &transaction, const PlistDict &held, const QSet<QString> &touched);

    // ---- PCI device paths, device inventory, system checks ------------------------------
    [[nodiscard]] QList<MethodAdr> _methodAdrs() const;
    // The devices of `methodAdrs` right below `ancestor` that are not in the map and may sit at the
    // first hop of `remaining` (a path below the ancestor): their address is unknown, or one of the
    // addresses their method can return is that hop's.
    [[nodiscard]] static QStringList _unknownDevicesAt(const QList<MethodAdr> &methodAdrs,
                                                       const PciPathMap &map, const QString &ancestor,
                                                       const QString &remaining);
    // Every method of `methods` is declared under devicePath in some loaded table.
    [[nodiscard]] bool _hasMethodInTables(const QString &devicePath, const QStringList &methods) const;
    // ---- generator frame -------------------------------------------------------------------
    // The loaded tables declare the object only under a condition (DSDT::isConditional).
    [[nodiscard]] bool _isConditional(const QString &firmwarePath) const;
    // The debug lines that show a rename's Find and Replace, between empty lines.
    static void _logFindReplace(const PatchSpec &patch);
    // `core` (its Find and Replace as hex of equal length, its comment and flags) found in the hex
    // run at hexLine of `table` (the DSDT when null), bound to that table: widened with the
    // listing's neighbouring bytes until Find occurs once in all loaded tables, then kept by
    // _survivingPatch. Throws AcpiError "未找到唯一的填充标识!" when no widening is unique.
    [[nodiscard]] PatchSpec _uniquePatch(const PatchSpec &core, int hexLine, const AcpiTableRecordPtr &table,
                                         const QString &owner, const QList<PatchSpec> &alongside = {}) const;
    // The patch (Find holding coreFind where Replace holds coreReplace, Find once in its table) as
    // it must stand beside the folder's other patches and `alongside`: kept where Find touches no
    // byte that one of them changes and occurs once in all loaded tables, both as loaded and with
    // those patches applied; widened again from the core (on the table's bytes) where it did not.
    // Where no such widening exists it is made for the tables as those patches leave them (a
    // warning says it relies on them). Throws AcpiError "未找到唯一的填充标识!" when neither is
    // possible.
    [[nodiscard]] PatchSpec _survivingPatch(const PatchSpec &patch, const QString &coreFind,
                                            const QString &coreReplace, const QString &owner,
                                            const QList<PatchSpec> &alongside = {}) const;
    // The rename of a one-argument method with its flags byte, so only the declaration matches:
    // 01 for "NotSerialized", 09 otherwise, with the sync level in the high four bits
    // (_PTS -> ZPTS NotSerialized: 5F50545301 / 5A50545301). argumentCount gives the low three
    // bits for methods of another arity (_LID NotSerialized: 5F4C494400).
    [[nodiscard]] static PatchSpec _renameMethodPatch(const QString &comment, const QString &flag,
                                                      const QString &oldName, const QString &newName,
                                                      int syncLevel = 0, int argumentCount = 1);
    // A fixed rename of the object declared on `line` of `table` (the DSDT when null), such as a
    // method's name with its flags byte, bound to that table: kept where its Find occurs once in
    // all loaded tables together, else widened from the declaration (uniqueRename); either way
    // under the rule of widened patches. Throws AcpiError "未找到唯一的填充标识!" when no widening
    // is unique.
    [[nodiscard]] PatchSpec _declarationRename(const PatchSpec &fixed, const QString &oldName,
                                               const QString &newName, int line,
                                               const AcpiTableRecordPtr &table = nullptr,
                                               const QString &owner = {},
                                               const QList<PatchSpec> &alongside = {}) const;
    // The serialisation keyword of the first method found, "NotSerialized" when there is none.
    [[nodiscard]] static QString _methodFlag(const QList<MethodInfo> &methodInfo);
    // The tables of the store in sortedNicely order (the DSDT first), each announced as
    // "正在检查 <name>…"; the first for which query is true ends the walk and is returned.
    AcpiTableRecordPtr _walkTables(const std::function<bool(const AcpiTableRecordPtr &table)> &query) const;
    // The entry declared first in its table (the index orders by path text, where CP10 comes
    // before CPU0), or none for an empty list.
    [[nodiscard]] static std::optional<NamespaceEntry> _firstDeclared(const QList<NamespaceEntry> &entries);
    // The first declaration of the method under the device (a path, rooted or not) in the DSDT or
    // an SSDT, tables in sortedNicely order: (table, entry), or none.
    [[nodiscard]] std::optional<std::pair<AcpiTableRecordPtr, NamespaceEntry>>
    _firstMethodDeclaration(const QString &devicePath, const QString &method) const;
    // The entry of a generator with both modes: the prebuilt writer when prebuilt, else the
    // custom worker. Each runs its own check first (checkIasl, ensureDSDT). While a prebuilt
    // writer runs with tables loaded, finishTable warns of each of its renames that matches
    // nothing in them.
    void _dispatch(bool prebuilt, const std::function<void()> &customWorker,
                   const std::function<void()> &prebuiltWriter);
    // The first object the compiled table (an SSDT) creates whenever it loads, outside an
    // If (!CondRefOf (...)) of itself or an object it lies in, that a loaded DSDT or SSDT declares
    // too, where none of the table's enabled renames moves that declaration away (changes a byte
    // of its name, or of a block it lies in, in that table): (the object's key, the loaded table).
    // None when no table is loaded, for a data table, and when the table cannot be read back.
    [[nodiscard]] std::optional<std::pair<QString, AcpiTableRecordPtr>>
    _loadedDeclarationOf(const GeneratedTable &table, const QByteArray &compiled);
    // A rename of `patches` (the table's) whose object lies in a table the boot loader does not
    // patch (one the EFI adds) never happens: an enabled one stops the table (false, after a line
    // naming the rename and the table); one left off for the user to review is not registered.
    [[nodiscard]] bool _renamesReachTheirTables(const GeneratedTable &table, QList<PatchSpec> &patches) const;
    // One flag per byte of `table` (1 where the patches change it): the enabled patches applied in
    // order, each where its OpenCore entry applies to that table.
    [[nodiscard]] QByteArray _bytesRenamedBy(const QList<PatchSpec> &patches,
                                             const AcpiTableRecord &table) const;
    // ---- generators, one group per table ------------------------------------------------
    [[nodiscard]] static QString _ssdtQVNETable();
    // ---- SSDT-HPET: HPET IRQ fix -----------------------------------------------------------
    // The tails (gap and following descriptor tag) of the non-overlapping whole-byte matches of find
    // followed, within four bytes, by an end tag (7900), IO port (4701) or 32-bit fixed memory
    // (8609) descriptor. Throws AcpiError when find or the run are not whole bytes of hex.
    [[nodiscard]] static QStringList _irqDescriptorTails(const QString &hexRun, const QString &find);
    // ---- SSDT-PLUG, SSDT-PLUG-ALT: CPU power management --------------------------------------
    void _ssdtPLUG();
    void _ssdtPLUGPrebuilt();
    void _ssdtPLUGALTPrebuilt();
    // ---- SSDT-USBX: USB power properties -----------------------------------------------------
    void _ssdtUSBX(const UsbxProperties &properties);
    // ---- SSDT-AWAC: AWAC clock -----------------------------------------------------------------
    void _ssdtAWAC();
    void _ssdtAWACPrebuilt();
    // ---- SSDT-EC-DESKTOP, SSDT-EC-LAPTOP, SSDT-EC-USBX-DESKTOP, SSDT-EC-USBX-LAPTOP ------------
    void _ssdtEC(bool injectUSBPower, bool isLaptop);
    void _ssdtECPrebuilt(bool injectUSBPower, bool isLaptop);
    // ---- SSDT-PNLF: backlight -----------------------------------------------------------------
    void _ssdtPNLF(std::optional<bool> registers, const std::optional<QString> &igpuPath,
                   std::optional<int> uid);
    void _ssdtPNLFPrebuilt();
    // The iGPU as a direct child of a PCI root with Name (_ADR, 0x00020000); "" when none.
    [[nodiscard]] QString _findPnlfIgpuByAddress() const;
    // The first of IGPU, GFX0, _VID, VID0, VID1, VGA, _VGA below a PCI root that some table
    // declares or names as External DeviceObj; "" when none.
    [[nodiscard]] QString _findPnlfIgpuByCommonName() const;
    // The PCI root bridges (PNP0A08, then PNP0A03, per table in order), normalised, each once.
    [[nodiscard]] QStringList _pnlfPciRootPaths() const;
    // The value of a Name _ADR entry; none when it cannot be read.
    [[nodiscard]] std::optional<qint64> _pnlfAddressValue(const NamespaceEntry &entry,
                                                          const AcpiTableRecordPtr &table) const;
    [[nodiscard]] bool _pnlfDevicePathExists(const QString &path) const;
    [[nodiscard]] bool _pnlfExternalDevicePathExists(const QString &path) const;
    // How paths are compared: no backslash, segments without their trailing "_", upper case.
    [[nodiscard]] static QString _pnlfLookupPath(const QString &path);
    // "\" + the segments without their trailing "_", joined by "."; "" when none is left.
    [[nodiscard]] static QString _normalizePnlfPath(const QString &path);
    // The user's path upper-cased and normalised; "" when a segment is no ACPI name.
    [[nodiscard]] static QString _normalizeManualPnlfPath(const QString &text);
    // Every firmware Device whose last segment is PNLF, tables in order.
    [[nodiscard]] QList<PnlfDeviceMatch> _findNativePnlfDevices() const;
    [[nodiscard]] static bool _isExactPnlfDevicePath(const NamespaceEntry &entry);
    // The ASL of the PNLF device; the register block only with an iGPU and the register flag.
    [[nodiscard]] static QString _buildCustomPnlfDevice(int uid, bool hasIgpu, bool registers);
    // ---- SSDT-XOSI: OS identity ----------------------------------------------------------------
    void _ssdtXOSI(const QString &versionKey);
    void _ssdtXOSIPrebuilt();
    // The renames of _OSI to XOSI: the one of every occurrence, unless a loaded table asks _OSI in
    // code outside its methods, which runs as that table loads, before XOSI exists, or holds the
    // bytes of _OSI where they are no _OSI (_foreignOsiBytes); then one rename per use inside a
    // method, each bound to its table and unique with its neighbouring bytes (_nameUseRename), and
    // the others left alone. None, after a warning that names why, where a use inside a method
    // cannot be renamed on its own.
    [[nodiscard]] std::optional<QList<PatchSpec>> _osiRenames(const QList<PatchSpec> &alongside) const;
    // The renames of both modes over the loaded tables: OSID to XSID where the DSDT has a method
    // OSID, then _osiRenames; none where _osiRenames stops.
    [[nodiscard]] std::optional<QList<PatchSpec>> _xosiPatches() const;
    // Where the rename of every _OSI, applied after `alongside`, would change bytes that are no
    // _OSI name segment: "<table> 的 <name or offset>", in table order.
    [[nodiscard]] QStringList _foreignOsiBytes(const QList<PatchSpec> &alongside) const;
    // The rename of the name whose first byte is at `offset` of `table`: widened with the table's
    // neighbouring bytes until Find occurs once in all loaded tables, then kept by _survivingPatch.
    // Throws AcpiError "未找到唯一的填充标识!" when no widening is unique.
    [[nodiscard]] PatchSpec _nameUseRename(const QString &comment, const AcpiTableRecordPtr &table,
                                           qsizetype offset, const QString &oldName, const QString &newName,
                                           const QString &owner, const QList<PatchSpec> &alongside) const;
    // ---- SSDT-RTC0-RANGE: RTC range --------------------------------------------------------------
    void _ssdtRTC0RANGE();
    void _ssdtRTC0RANGEPrebuilt();
    // ---- SSDT-ALS0: ambient light sensor ----------------------------------------------------------
    void _ssdtALS0();
    void _ssdtALS0Prebuilt();
    // ---- SSDT-GPI0: GPIO controller ---------------------------------------------------------------
    void _ssdtGPI0();
    void _ssdtGPI0Prebuilt();
    // ---- SSDT-PMC, SSDT-SBUS-MCHC: PMC and SMBus devices --------------------------------------------
    void _ssdtPMC();
    void _ssdtPMCPrebuilt();
    void _ssdtSBUSMCHC();
    void _ssdtSBUSMCHCPrebuilt();
    // ---- SSDT-CPUR: CPU renames --------------------------------------------------------------
    void _ssdtCPUR();
    void _ssdtCPURPrebuilt();
    // The ACPI0007 devices of the table that have a _UID name, each with its value as the listing
    // writes it; the others are logged and left out (SSDT-PLUG-ALT reads them the same way).
    [[nodiscard]] QList<ProcessorIds::Candidate> _processorCandidates(const QList<NamespaceEntry> &devices,
                                                                      const AcpiTableRecordPtr &table) const;
    // ---- SSDT-IMEI: Intel ME -------------------------------------------------------------------
    void _ssdtIMEI(const std::optional<QString> &deviceId);
    void _ssdtIMEIPrebuilt(const std::optional<QString> &deviceId);
    // ---- SSDT-PCI-DISABLE: PCI device disable -------------------------------------------------
    void _ssdtPCIDISABLE(const QString &method, const std::optional<QString> &path, const QString &type);
    // The tables of each method for the absolute device path; the fake device's name depends on the
    // type, so tables for different types load side by side.
    [[nodiscard]] static QString _buildSsdtOFF(const QString &devicePath,
                                               const QString &type = QStringLiteral("GPU"));
    [[nodiscard]] static QString _buildSsdtPS3(const QString &devicePath,
                                               const QString &type = QStringLiteral("GPU"));
    // bridgeName: the child the _DSM goes into ("" for the device itself); renamedDsm: the
    // firmware's _DSM of the device, renamed, that still answers other systems ("" for none);
    // conditional: the firmware declares the device only under a condition (its Scope is guarded).
    [[nodiscard]] static QString _buildSsdtIOName(const QString &devicePath, const QString &type,
                                                  const QString &bridgeName = {},
                                                  const QString &renamedDsm = {}, bool conditional = false);
    // ---- SSDT-GPU-SPOOF: GPU spoof -------------------------------------------------------------
    void _ssdtGPUSPOOF(const std::optional<QString> &deviceId, const std::optional<QString> &model,
                       const std::optional<QString> &path);
    // ---- shared by these tables ------------------------------------------------------------------
    // The ACPI path a user's device path names: an ACPI path as given; the Windows location form
    // ACPI(_SB_)#ACPI(PCI0)#... rooted (\_SB.PCI0...); a PCI device path (PciRoot(0x0)/Pci(0x1,0x0)
    // or PCIROOT(0)#PCI(0100)) as the ACPI device the loaded tables place exactly there. None, with
    // the reason in *reason ("" when the text is simply no path), otherwise.
    [[nodiscard]] std::optional<QString> _deviceAcpiPath(const std::optional<QString> &path,
                                                         QString *reason) const;
    // The rename of the device's own _DSM to XDSM that a new _DSM in its place needs (unique across
    // all loaded tables, bound to the table that declares it), or none when it has none.
    [[nodiscard]] std::optional<PatchSpec> _firmwareDsmRename(const QString &devicePath,
                                                              const QString &tableName) const;
    // A free name for a device the table adds below parentPath (baseName first); baseName itself
    // when no tables are loaded.
    [[nodiscard]] QString _newChildName(const QString &parentPath, const QString &baseName) const;
    // For a device whose _ADR overflows PCI numbers: its parent, where `child` (a text for the log,
    // "GFX0 设备") is injected instead, with the warnings that say so.
    [[nodiscard]] static QString _overflowParent(const QString &devicePath, const QString &child);
    // Method (_DSM, 4, NotSerialized) with `package` on macOS (Buffer {0x03} for function 0); off
    // macOS Buffer {0x03}, or the answer of renamedDsm when given.
    [[nodiscard]] static QString _propertiesDsm(const QString &package, const QString &renamedDsm = {});
    void _ssdtLID();
    void _ssdtWakeScreen();
    void _ssdtLED();
    void _ssdtFixShutdown();
    void _ssdtFixShutdownPrebuilt();
    // The first device of the table with _HID PNP0C0D, logging what was found: the lid of SSDT-LID
    // and SSDT-WakeScreen, which search the tables the same way.
    [[nodiscard]] std::optional<NamespaceEntry>
    _lidDevice(const AcpiTableRecordPtr &table, const QString &searching, const QString &notFound) const;
    [[nodiscard]] std::optional<FirmwareObject>
    _firmwareObject(const QString &devicePath, const QString &name = QStringLiteral("_STA")) const;
    // The walk of the tables for a device with this _HID: per table the searching line, then the
    // first device of the table (when `accept` takes its path) ends the walk, else the notFound
    // line. Its path, or "" when no table has one.
    [[nodiscard]] QString
    _findDeviceWithHid(const QString &hid, const QString &searching, const QString &notFound,
                       const std::function<bool(const QString &path)> &accept = {}) const;
    // The firmware's _STA of the device renamed to XSTA in the table that declares it
    // (uniqueRename for owner beside `alongside`); the renamed object for the new _STA to fall
    // back on.
    [[nodiscard]] std::pair<PatchSpec, RenamedObject>
    _staRename(const QString &comment, const QString &devicePath, const FirmwareObject &sta,
               const QString &owner, const QList<PatchSpec> &alongside = {}) const;
    void _ssdtUPRW();
    void _ssdtUPRWPrebuilt();
    void _ssdtGPRW();
    void _ssdtGPRWPrebuilt();
    void _ssdtS3Disable();
    void _ssdtS3DisablePrebuilt();
    void _ssdtPWRB();
    void _ssdtPWRBPrebuilt();
    void _ssdtSLPB();
    void _ssdtSLPBPrebuilt();
    void _ssdtDTGP();
    void _ssdtDTGPPrebuilt();
    void _ssdtDMAC();
    void _ssdtDMACPrebuilt();
    void _ssdtMEM2();
    void _ssdtMEM2Prebuilt();
    void _ssdtRHUB();
    void _ssdtRHUBPrebuilt();
    void _ssdtUNC();
    void _ssdtUNCPrebuilt();
    // ==== battery ====
    // Working sets of one battery run, reset by the run once a DSDT is known to be loaded.
    // The namespace index of all loaded tables, later with the batteries' and ECs' own objects.
    QList<BatteryNamespaceObject> _batteryNamespaceObjects;
    // External lines the wrapper bodies need, in the order met.
    OrderedTextSet _batteryExternalLines;
    // Warnings already logged in this run: each odd firmware construct is reported once.
    OrderedTextSet _batteryReportedNotes;
    // The names of the table's byte-access methods, chosen once the renames are known.
    BatteryHelperNames _batteryHelperNames;
    // The key of a method: scope (trimmed) + "." + the name trimmed and upper-cased.
    [[nodiscard]] static QString _methodFullPath(const QString &scope, const QString &name);
    // The batteries (PNP0C0A with _STA, _BST and _BIF or _BIX) of all tables, DSDT first.
    QList<BatteryDevice> _findBatteryDevices();
    // The embedded controllers (PNP0C09) whose _STA does not only return zero, with what Scope
    // blocks named like them in any table add; sorted by path.
    QList<EcDevice> _findECDevices();
    // What the device's block declares (found from lineIndex, else from the path) in table (the
    // DSDT when null). collectNestedFieldLayouts also takes regions and fields of nested blocks.
    BatteryDeviceInventory _getBatteryDeviceAllInfo(const QString &devicePath,
                                                    std::optional<int> lineIndex = {},
                                                    const AcpiTableRecordPtr &table = nullptr,
                                                    bool collectNestedFieldLayouts = false);
    // Appends the declarations of one block (its lines from the declaring line to the closing brace)
    // to the lists. Nested Device blocks are skipped; Names, Methods and Mutexes count at the
    // block's own level only, regions and fields also deeper when nested.
    // warnDynamicStarts false: a region whose start is no literal goes unmentioned (a method's own
    // region at the address it is passed is nothing odd).
    void _collectScopeObjectsFromLines(bool nested, const QStringList &lines, const QString &scope,
                                       QList<AslNameDecl> &names, QList<AslMethodDecl> &methods,
                                       QList<AslMutexDecl> &mutexes, QList<AslRegionDecl> &regions,
                                       QList<AslFieldBlock> &fieldBlocks, bool warnDynamicStarts = true);
    // The OperationRegion record of a declaration text; a start that is no literal is warned once
    // per run for EmbeddedControl and SystemMemory regions (when warnDynamicStart).
    AslRegionDecl _operationRegion(const QString &text, const QString &scope, bool warnDynamicStart = true);
    // The field lists a method declares in its own body (at any depth) over regions of its own or
    // of the controller, with their regions, each unit an object of the method (AslFieldUnit::method).
    void _methodFieldLists(const AslMethodDecl &method, const QString &devicePath,
                           QList<AslRegionDecl> &regions, QList<AslFieldBlock> &fieldBlocks);
    // Zero, One, 0x.. or a decimal number with optional sign; none for anything else (Ones too).
    [[nodiscard]] static std::optional<qint64> _tryParseAcpiIntegerLiteral(const QString &text);
    [[nodiscard]] static qint64 _parseAcpiIntegerLiteral(const QString &text);
    // The dependency table of the battery methods: the call trees from the batteries' rootNames
    // methods (and, with multi, from every method that notifies a battery) down to the methods that
    // use EC fields wider than 8 bits, the methods to patch, those wide fields and the mutexes used.
    // Reads the namespace index _batteryNamespaceObjects to tell which object a name means; logs
    // each indirect IndexField warning once per run.
    BatteryDependencyTable _buildBatteryDependencyTable(const QList<BatteryDevice> &batteries,
                                                        const QList<EcDevice> &ecDevices,
                                                        const QStringList &rootNames, bool multi);
    // Fills each node's packageSizes: what its retained callers pass as package arguments, and the
    // packages of the batteries and controllers its text stores into (by element count). calleeKey
    // is the build's call resolution (caller's method key, reference -> callee's method key).
    static void _batteryPackageSizes(
        const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
        const QHash<QString, std::shared_ptr<BatteryDependencyNode>> &nodes,
        const std::function<QString(const QString &callerKey, const QString &reference)> &calleeKey);
    // Writes the table's rows to the log (at most 250).
    static void _logBatteryDependencyTable(const QList<BatteryDependencyEntry> &entries);
    // The names the texts use (paths and bare names of 3-4 characters), for External declarations.
    [[nodiscard]] static QList<BatteryUsedSymbol> _extractUsedSymbols(const QStringList &texts);
    // Every method of the loaded tables below the root, read string-aware from its table.
    [[nodiscard]] QList<BatteryMethodRecord> _allBatteryNamespaceMethods() const;
    // The upper-cased references of the calls in a text ("^^EC0.ECRD"), keywords left out.
    [[nodiscard]] static OrderedTextSet _extractInvokedMethodReferences(const QString &text);
    // The method a reference in the method callerKey calls, or nullptr.
    [[nodiscard]] static const BatteryMethodRecord *_resolveMethodReference(const BatteryMethodIndex &index,
                                                                            const QString &callerKey,
                                                                            const QString &reference);
    // The batteries (upper-case names) the text notifies.
    [[nodiscard]] static OrderedTextSet _extractBatteryNotifyTargets(const QString &text,
                                                                     const OrderedTextSet &batteryNames);
    // Every identifier of the text, upper-cased, ASL words left out.
    [[nodiscard]] static OrderedTextSet _extractUsedVariables(const QString &text);
    // Whether the text names fields of ecFields wider than 8 bits, and their names (by name only).
    [[nodiscard]] static std::pair<bool, OrderedTextSet>
    _methodAccessesWideFields(const QList<AslFieldUnit> &ecFields, const QString &text);
    // One row per method name of the trees below the root nodes; every node is merged once.
    [[nodiscard]] static QList<BatteryDependencyEntry>
    _flattenBatteryDependencyTable(const QList<BatteryDependencyNodePtr> &rootNodes);
    // ---- SSDT-BAT, SSDT-BATC: battery hot patch ----------------------------------------------
    void _ssdtBAT();
    void _handleSingleBatteryCase(const BatteryDevice &battery, const QList<EcDevice> &ecDevices,
                                  const BatteryDependencyTable &table);
    void _handleMultiBatteryCase(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                                 const BatteryDependencyTable &table);
    // Mutex patches, rename patches, wrappers and External lines. Throws BatteryTransformError for a
    // body that cannot be converted or that names an object no loaded table knows, and AcpiError
    // for a patch that would not match exactly.
    BatteryPatchData _generateBatteryData(const QList<BatteryDevice> &batteries,
                                          const QList<EcDevice> &ecDevices,
                                          const BatteryDependencyTable &table, const QString &tableName);
    // Compiles and, only when it compiled without errors, registers the table.
    bool _generateAcpiConfigAndWriteSsdt(const QString &comment, const QList<PatchSpec> &patches,
                                         const QString &text, const QString &tableName);
    // The text of the method declared at the entry (header and body, hex lines left out).
    [[nodiscard]] QString _batteryMethodText(const NamespaceEntry &entry,
                                             const AcpiTableRecordPtr &table) const;
    // The stop warning when the loaded tables hold an earlier battery patch, "" when they do not: a
    // table of this program, a method of a helper's name with the helper's shape, or one of a
    // helper's name beside a battery method a boot loader renamed.
    [[nodiscard]] QString _earlierBatteryPatch() const;
    // The table's byte-helper names: each default unless the namespace index or a rename target
    // has it (logged with what has it). Throws BatteryPatchStop when a helper finds no free name.
    [[nodiscard]] BatteryHelperNames _chooseBatteryHelperNames(const OrderedMap<QString> &renames) const;
    // Every Mutex declaration of the loaded tables, with its path, level and table.
    [[nodiscard]] QList<BatteryMutexDeclaration> _batteryMutexDeclarations() const;
    // The mutexes above level 0 that the walked methods acquire (resolved from each method's
    // scope), each once, in walk order; and the walked methods with a sync level of their own.
    [[nodiscard]] QList<BatteryMutexDeclaration>
    _acquiredBatteryMutexes(const BatteryDependencyTable &table,
                            const QList<BatteryMutexDeclaration> &declarations) const;
    // A Find counted in every definition table: as often as `expected` says (table file -> the
    // declarations it renames there), 0 in the others, as the boot loaders may apply it to every
    // table; throws AcpiError naming the patch (label) otherwise.
    void _checkBatteryPatchMatches(const QString &findHex, const QString &label,
                                   const QHash<QString, qsizetype> &expected) const;
    // What is wrong with the counts ("" when they are as expected).
    [[nodiscard]] QString _batteryPatchMatchProblem(const QString &findHex,
                                                    const QHash<QString, qsizetype> &expected) const;
    // Renames and wrappers.
    [[nodiscard]] static QList<BatteryDependencyNode> _relatedMethodOrigins(const BatteryPatchMethod &method);
    [[nodiscard]] static QString _renamedMethodName(const QString &name,
                                                    const std::optional<QSet<QString>> &usedNames = {});
    // One rename per distinct Find and declaring table; renames NAME -> new name.
    std::pair<QList<PatchSpec>, OrderedMap<QString>>
    _generateRenamePatches(const OrderedMap<BatteryPatchMethod> &methodsToPatch, const QString &tableName);
    OrderedMap<QString> _generateMethodWrappers(const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                                const OrderedMap<QString> &renames,
                                                const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                                const QList<AslFieldUnit> &wideFields);
    QString _buildBatteryMethodWrapper(const BatteryDependencyNode &origin, const QString &newName,
                                       const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                       const QList<AslFieldUnit> &wideFields,
                                       const std::function<QString(const QString &)> &bodyTransformer = {},
                                       const QString &elseCallTarget = {}, const QString &wrapperScope = {});
    [[nodiscard]] static QString _buildMethodCall(const QString &newName, const BatteryDependencyNode &entry,
                                                  const std::optional<QString> &fromScope = {});
    // The wrapper key of an origin: NAME for the first, scope.NAME for the others.
    [[nodiscard]] static QString _wrapperKey(const BatteryDependencyNode &origin, bool first);
    // External declarations, sorted: the objects the table's frame names and every object the
    // wrappers built so far name (_batteryExternalLines), each with its type in the tables.
    [[nodiscard]] QStringList
    _buildBatteryExternals(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                           const OrderedMap<BatteryPatchMethod> &renamedMethods) const;
    // Table texts and their helper methods.
    // Each Scope whose object the firmware declares only under a condition is guarded (_isConditional).
    [[nodiscard]] QString _buildSingleBatterySsdt(const QList<EcDevice> &ecDevices, const QString &externals,
                                                  const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                                  const QList<AslFieldUnit> &wideFields,
                                                  const OrderedMap<QString> &wrappers) const;
    // externals gives the External lines once the table's own wrappers are built (their names
    // are then among _batteryExternalLines).
    QString _buildMultiBatterySsdt(const QList<BatteryDevice> &batteries, const QList<EcDevice> &ecDevices,
                                   const std::function<QString()> &externals,
                                   const OrderedMap<BatteryPatchMethod> &methodsToPatch,
                                   const OrderedMap<QString> &renames,
                                   const OrderedMap<BatteryPatchMethod> &renamedMethods,
                                   const QList<AslFieldUnit> &wideFields);
    [[nodiscard]] static QString _buildGenericMultiBatteryDevice(const QList<BatteryDevice> &batteries,
                                                                 const QString &infoMethod);
    [[nodiscard]] static QString _buildFixedTwoBatteryDevice(const QString &first, const QString &second);
    [[nodiscard]] static QString _readBatteryBufferMethod(const QString &space,
                                                          const BatteryHelperNames &names = {});
    [[nodiscard]] static QString _writeBatteryBufferMethod(const QString &space,
                                                           const BatteryHelperNames &names = {});
    // ---- engine object (private) ----------------------------------------------------------
    // A DSDT record is in the store.
    [[nodiscard]] bool _ensureDSDT() const;
    // A prebuilt writer runs (_dispatch): its renames were not made from the loaded tables.
    bool _prebuiltWriterRunning = false;
    // What the loaded tables declare, made for the records loaded now (a new load rebuilds it).
    std::shared_ptr<const LoadedDeclarations> _loadedDeclarations;
    // See tableRefused().
    bool _tableRefused = false;
    // tableReader(): made on first use (it decompiles through dsdt).
    mutable std::unique_ptr<TableReader> _tableReader;
    // Compiles made by this engine: keeps the working files of two compiles of one table apart.
    qsizetype _compiles = 0;
    // Tool checks run here so that checkIaslValid returns at once; the destructor waits for them.
    QThreadPool _toolChecks;
};
