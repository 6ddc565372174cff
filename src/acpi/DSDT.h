#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/AmlHex.h"
#include "acpi/MethodInfo.h"
#include "acpi/NamespaceIndex.h"
#include "acpi/TableDecompile.h"
#include "acpi/TableLoadResult.h"
#include "acpi/TableStore.h"
#include "core/ACPITool.h"
#include "core/Run.h"
#include "core/Util.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>

// The table store: every ACPI table loaded in this run, with its namespace index and queries.
class DSDT {
public:
    DSDT(bool useLeagcyiAsl, bool useLocaliAsl);

    // ---- tools, decompiling and loading (DSDT_Load.cpp) ---------------------------------
    // Gives the compiler (iasl()) and the tool folder of acpidump; made last by the constructor.
    std::unique_ptr<ACPITool> tool;
    Run run;
    Util util;

    // Decompiles the table file `path`, or the valid tables of the folder `path`, in a fresh
    // temporary folder and stores one record per decompiled table (replacing records of the same
    // file name). `externalTables` are table files iasl resolves external names against.
    TableLoadResult loadTable(const QString &path, const QStringList &externalTables = {},
                              bool logProgress = true);
    // loadTable in three steps, so that several tables can decompile at once. decompileTable runs
    // iasl and leaves the listings in its temporary folder; it touches neither the store nor the
    // log and may run on any thread; its log lines wait in the result. `compiler` is tool->iasl()
    // and `temporaryRoot` the folder for the fresh temporary folder (QDir::tempPath()), both read
    // by the caller; `knownBytes` holds table files the caller has read already, by path (`path`
    // itself or an external table), which are then not read again. readListings turns the
    // listings into records (once; the folder then goes), on any thread. commitTableLoad, on the
    // engine thread, reads them if that is still to do, writes the lines in their order and stores
    // the records: the three together do exactly what loadTable does.
    [[nodiscard]] TableDecompile decompileTable(const QString &path, const QStringList &externalTables,
                                                bool logProgress, const QString &compiler,
                                                const QString &temporaryRoot,
                                                const QHash<QString, QByteArray> &knownBytes = {}) const;
    void readListings(TableDecompile &decompiled) const;
    TableLoadResult commitTableLoad(TableDecompile &&decompiled);
    // How many tables a table-set load decompiles at once: 0 for one per core; 1 for one after the
    // other, each when its turn comes, as a serial load does.
    int decompileThreads = 0;
    // The iasl runs of the loads committed so far: their number and wall time one after the
    // other (the benchmark reads them).
    int iaslRuns = 0;
    qint64 iaslNanoseconds = 0;
    // The file (`path`, joined with `tableName` when given) is readable, not empty, is no plain
    // text (nonAsciiCountFunc above 0) and, with `checkSignature`, has one of allowedSignatures.
    [[nodiscard]] bool tableIsValid(const QString &path, const QString &tableName = {},
                                    bool checkSignature = true) const;
    // The same, giving the bytes it read of a valid table (absent for any other).
    [[nodiscard]] std::optional<QByteArray> readValidTable(const QString &path, const QString &tableName = {},
                                                           bool checkSignature = true) const;
    // Bytes that are no ASCII text: above 127, or control bytes other than white space.
    [[nodiscard]] static int nonAsciiCountFunc(const QByteArray &data);
    // The first 4 bytes (of `data` when given, else of the file), one character per byte; absent
    // when the file does not exist or there are fewer than 4 bytes.
    [[nodiscard]] std::optional<QString> tableSignature(const QString &path, const QString &tableName = {},
                                                        const std::optional<QByteArray> &data = {}) const;
    // The same with its log lines held in `log` (for work off the engine thread).
    [[nodiscard]] std::optional<QString> tableSignature(const QString &path, const QString &tableName,
                                                        const std::optional<QByteArray> &data,
                                                        DeferredLog &log) const;

    // ---- table dump (DSDT_Dump.cpp) -----------------------------------------------------
    // Runs acpidump ("-b", then "-b -n DSDT" when that wrote no DSDT) in the folder (created when
    // missing; an empty path is refused) and renames its .dat/.aml files to upper case with the
    // extension ".aml", replacing older files of those names. The folder, or absent on failure.
    std::optional<QString> dumpTables(const QString &folder);

    // ---- store and DSDT lookup --------------------------------------------------------
    bool useLocaliAsl = true;
    // Signatures a file needs to count as a table.
    QStringList allowedSignatures{QStringLiteral("APIC"), QStringLiteral("DMAR"), QStringLiteral("FACP"),
                                  QStringLiteral("DSDT"), QStringLiteral("SSDT")};
    // Signatures of the tables decompiled together and given a hex tail.
    QStringList jointSignatures{QStringLiteral("DSDT"), QStringLiteral("SSDT")};
    TableStore tables;
    // An AML hex line (tested on the trimmed line) and an object declaration (group 1 the keyword,
    // group 2 the name). Index passes use the equivalent fast tests of AmlHex and NamespaceIndex.
    QRegularExpression hexLinePattern{AmlHex::hexLinePatternText()};
    QRegularExpression objectLinePattern{NamespaceIndex::objectLinePatternText()};

    // The first stored record whose signature is "DSDT", or null.
    [[nodiscard]] AcpiTableRecordPtr getTableWithSignature() const;
    [[nodiscard]] AcpiTableRecordPtr getDsdt() const { return getTableWithSignature(); }

    // ---- namespace index (NamespaceIndex) ----------------------------------------------
    // Paths of the table, the DSDT record when null; empty when there is neither.
    [[nodiscard]] QList<NamespaceEntry> getPaths(const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] static QList<NamespaceEntry> getPaths(const AcpiTableRecord &table);
    [[nodiscard]] static QList<ScopeLineEntry> getScopes(const AcpiTableRecord &table);
    [[nodiscard]] static QList<ScopeLineEntry> getScopes(const AcpiTableRecordPtr &table);
    [[nodiscard]] static QString detectNameType(const QString &nameLine);
    // Reads the value from its own line when iasl split the declaration on `lineIndex`.
    [[nodiscard]] static QString detectNameType(const QStringList &lines, int lineIndex);
    [[nodiscard]] static bool exists(const QString &folder, const QString &name);

    // ---- AML hex lines and unique byte patterns (AmlHex) -------------------------------
    // A null table means the DSDT record; without one the results are empty.
    [[nodiscard]] static bool isHex(QStringView line) { return AmlHex::isHex(line); }
    [[nodiscard]] std::pair<QString, int> getHexStartingAt(int line,
                                                           const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] std::pair<QString, int> getHexEndingAt(int line,
                                                         const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] HexBlock findNextHex(int line, const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] HexBlock findPreviousHex(int line, const AcpiTableRecordPtr &table = nullptr) const;
    // Throw AcpiError; without a table the pad is empty.
    [[nodiscard]] UniquePad getUniquePad(const QString &hex, std::optional<bool> forward, int line,
                                         const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] UniquePad getShortestUniquePad(const QString &hex, int line,
                                                 const AcpiTableRecordPtr &table = nullptr) const;

    // ---- namespace queries (DSDT_Queries.cpp) --------------------------------------------
    // A null table means the DSDT record; without one the results are empty.
    // Entries of `kind` ("" for any, case ignored) whose path ends with `name` in whole segments,
    // both compared with one trailing "_" per segment dropped and upper-cased; "EC" finds
    // \_SB.PCI0.LPCB.EC, not H_EC; a name starting with "\" matches whole paths only. Ordered
    // by the text form "[path, line, kind]".
    [[nodiscard]] QList<NamespaceEntry> getPathOfType(const QString &name, const QString &kind,
                                                      const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] QList<NamespaceEntry> getDevicePaths(const QString &name,
                                                       const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] QList<NamespaceEntry> getNamePaths(const QString &name,
                                                     const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] QList<NamespaceEntry> getMethodPaths(const QString &name,
                                                       const AcpiTableRecordPtr &table = nullptr) const;
    // Devices one of whose identifier objects (`idTypes`, e.g. {"_HID"}) holds `id` (upper-cased)
    // on its declaring line; in the order of the table's paths, each device once.
    [[nodiscard]] QList<NamespaceEntry> getDevicePathsWithId(const QString &id, const QStringList &idTypes,
                                                             const AcpiTableRecordPtr &table = nullptr) const;
    [[nodiscard]] QList<NamespaceEntry>
    getDevicePathsWithHid(const QString &id, const AcpiTableRecordPtr &table = nullptr) const;
    // Every method whose last name segment is `name`, in line order.
    [[nodiscard]] QList<MethodInfo> getMethodInfo(const QString &name,
                                                  const AcpiTableRecordPtr &table = nullptr) const;
    // The lines from `line` to the one closing the first brace block, hex lines skipped; with
    // `stripComments` each line is cut before "//" and reduced to its text between the first two ":".
    [[nodiscard]] QStringList getScope(int line, bool stripComments = false,
                                       const AcpiTableRecordPtr &table = nullptr) const;
    // The block of the device (a path, or a bare name), comments stripped; empty when not found.
    [[nodiscard]] QStringList getScopeOfDevice(const QString &devicePath,
                                               const AcpiTableRecordPtr &table = nullptr) const;
    // One block per `Scope (...)` statement aimed at `path` (a bare name also matches the last
    // segment of a Scope target), in line order.
    [[nodiscard]] QList<QStringList> getScopesOfPath(const QString &path,
                                                     const AcpiTableRecordPtr &table) const;
    // The object at `path` (rooted or not; segments compared without their trailing "_", case
    // ignored) exists only where a condition of the firmware holds: it, or an object it lies in,
    // is declared in the loaded DSDT and SSDTs, and every declaration of that object lies in a
    // conditional block (If, Else, ElseIf, While, or Switch and its Case and Default). A Scope on
    // it, or an object added under it, needs If (CondRefOf (...)) then. False where neither it nor
    // an object it lies in is declared.
    [[nodiscard]] bool isConditional(const QString &path) const;

    // ---- private helpers of loading and of the index ------------------------------------
private:
    friend struct TestInternals;

    // acpidump in the tool folder ("local" or "remote").
    [[nodiscard]] QString _getDumpToolPath(bool useLocal) const;

    // readValidTable with its log lines held in `log`. `refused`, when given, receives why a file
    // that is there was not read (a FIFO, a device, a file too large for a table), in words.
    [[nodiscard]] std::optional<QByteArray> _readValidTable(const QString &path, const QString &tableName,
                                                            bool checkSignature, DeferredLog &log,
                                                            QString *refused = nullptr) const;
    // The test on bytes already read from the file.
    [[nodiscard]] bool _isValidTable(const QString &path, const QString &tableName, const QByteArray &data,
                                     bool checkSignature, DeferredLog &log) const;
    [[nodiscard]] AcpiTableRecordPtr _tableOrDsdt(const AcpiTableRecordPtr &table) const;
    // Identifier names given to a device query, trimmed and upper-cased.
    [[nodiscard]] static QStringList _extractIdTypes(const QStringList &idNames);
};
