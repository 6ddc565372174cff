#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One case of the bar every generated table is held to: the firmware the action ran on, the folder
// it wrote, and what the action is meant to have produced there.
struct BarCase {
    // The machine's tables: DSDT.aml, SSDT*.aml and any other .aml (a copy of a corpus machine or
    // compiled fixtures). Tables are told apart by their header signature, not by their file name.
    QString firmwareDir;
    // The action's output folder: SSDT-*.aml, the kept SSDT-*.dsl, patches_OC.plist, patches_Clover.plist.
    QString outputDir;
    // Table files the action must have added ("SSDT-QVNE.aml"); each needs its kept .dsl beside it.
    QStringList expectedTables;
    // Run "osi install Darwin" before the new tables are loaded (a top-level If (_OSI ("Darwin"))
    // runs at load time).
    bool installDarwin = true;
    // Give the added tables to acpiexec together with the firmware's, so that they are in the
    // namespace before the firmware's _INI and _STA run, as at boot: for a table the firmware's own
    // methods call into once renamed (XOSI for every _OSI). "osi install Darwin" then runs only
    // after the load, so it suits tables that test _OSI ("Darwin") inside methods alone.
    bool loadWithFirmware = false;
    // acpiexec's fill value for operation regions ("-fv"), in every run of the case, the firmware's
    // alone too: what firmware fields read before anything writes them. "0x01" makes a condition on
    // such a field hold where acpiexec's own zero leaves it false (an object declared under
    // If ((PCHA != Zero)) then exists). Empty: acpiexec's own.
    QString regionFill;
    // Patch comments (whole, or their beginning) of renames that deliberately match every occurrence:
    // they must match at least once instead of exactly once.
    QStringList everywhereRenames;
    // Renames may match nothing: fixed tables beside firmware they were not made for, whose
    // declarations stay away where the object they rename is missing.
    bool unmatchedRenamesAllowed = false;
    // Objects evaluated with acpiexec after the new tables are loaded, as acpiexec's "evaluate" takes
    // them ("\\_SB.PCI0.LPCB.EC0._STA", optionally followed by arguments).
    QStringList evaluate;
    // What evaluations must return in the patched run (after "osi install Darwin" when installDarwin):
    // command as for `evaluate` (it need not be listed there) -> the value lines acpiexec prints after
    // "returned object", each trimmed, joined with "\n" ("[Integer] = 0000000000000000"; a package
    // starts with "[Package] Contains 2 Elements:"). An evaluation that fails has the value
    // "failed with <status>", a method that returns nothing "no object returned"; a failure expected
    // so (an object the new tables take away on macOS) does not fail the load check.
    QMap<QString, QString> expectedValues;
    // The same in a second patched run without "osi install Darwin": what other systems see.
    QMap<QString, QString> expectedValuesOffDarwin;
    // Objects evaluated in that run, in this order, before the keys of expectedValuesOffDarwin that
    // are not listed; the run is made when either is given. Read what they returned and notified in
    // BarReport::evaluationsOffDarwin.
    QStringList evaluateOffDarwin;
    // The battery check: acpiexec (renames applied, added tables loaded) seeds every embedded-
    // controller field wider than 8 bits through the firmware's own field (distinct values), then
    // evaluates each battery's _BST, _BIF and _BIX with and without Darwin: the values must be
    // equal. Each such field on byte boundaries is also read through the battery table's read
    // helper and written through its write helper, and the firmware field must agree. A merged BATC
    // device is evaluated on macOS and must not fail.
    bool batteryCheck = false;
    // Patch comment (whole, or its beginning) -> firmware table file the patch is meant for
    // ("DSDT.aml", "SSDT3.aml"); it must match there. A patch whose TableSignature is "DSDT", or whose
    // comment names the DSDT, is meant for the DSDT without an entry here.
    QMap<QString, QString> patchTables;
    // Number of entries in ACPI.Patch (OpenCore) and ACPI.DSDT.Patches (Clover); -1: not checked.
    int expectedPatchCount = -1;
    // The comments of the patches, exactly (in any order), when given.
    std::optional<QStringList> expectedPatches;
    // The signatures of the dropped tables ("APIC"), exactly (in any order), when given.
    std::optional<QStringList> expectedDrops;
};

// One evaluation of a patched run, as acpiexec made it.
struct BarEvaluation {
    QString command; // as given
    QString value;   // as in BarReport::values
    // The notifications acpiexec's handler received while it ran: "[<object's name>] <value>",
    // such as "[LID0] 0x80".
    QStringList notifications;
    // The error lines acpiexec printed while it ran ("Could not resolve symbol [\_S3.XS3], ..."):
    // none where the object asked for simply does not exist.
    QStringList errors;
};

struct BarReport {
    bool ok = false;
    // One readable line per broken rule, prefixed with the check: [compile], [rename], [load], [snippet].
    QStringList failures;
    // What was checked: compiler summaries, per-patch matches per table, acpiexec findings, timings.
    QString log;
    // The name errors acpiexec shows for the unpatched firmware alone (they never fail the bar).
    QStringList firmwareErrors;
    // The value of every evaluation of the patched runs (command -> value as in expectedValues).
    QMap<QString, QString> values;
    QMap<QString, QString> valuesOffDarwin;
    // Every evaluation of the two patched runs in the order made (values keeps the last of a command
    // evaluated more than once).
    QList<BarEvaluation> evaluations;
    QList<BarEvaluation> evaluationsOffDarwin;
};

// The independent checker of a finished output folder. It uses only the real iasl, acpiexec and
// python3's plistlib, never the program's own readers, so that it can catch the program's faults:
//  1. each expected table's kept .dsl compiles with iasl without "-f" and with 0 errors, and the .aml
//     beside it is what that source compiles to;
//  2. every enabled OpenCore patch, applied in order to the firmware tables as OpenCore applies it
//     (TableSignature / OemTableId / TableLength filters, Mask, ReplaceMask, Count, Skip, Limit; all
//     tables, data tables included), matches exactly once (renames of every occurrence: at least
//     once), in the table it is meant for; each Clover patch, applied to the DSDT and the SSDTs,
//     renames as many occurrences as its OpenCore twin;
//  3. acpiexec loads the patched firmware tables (checksums fixed, OpenCore's drops left out), then,
//     after "osi install Darwin", every enabled ACPI.Add table of patches_OC.plist in its order (or
//     these with the firmware's, before its initialisation, with loadWithFirmware),
//     evaluates the given objects, and shows no AE_ALREADY_EXISTS, AE_NOT_FOUND or unresolved name
//     that the unpatched firmware alone does not show already (compared by message text);
//  4. both snippets carry the add entry of each expected table, the same patches (a patch OpenCore
//     applies to a data table alone, TableSignature "FACP" say, only in patches_OC.plist: Clover
//     patches the DSDT and SSDTs only), exactly the
//     expected patches and drops when given, and nothing that points at a table missing from the
//     output folder.
// TABRIMONT_BAR_KEEP=1 keeps the temporary folder with the patched tables; TABRIMONT_BAR_VERBOSE=1
// prints the report of passing cases too.
class GeneratedTableBar {
public:
    static BarReport check(const BarCase &barCase);

    // For QtTest: prints the report's log and fails the current test when the case fails the bar.
    // Returns false after a failure (use QVERIFY_GENERATED_TABLES, which returns from the test).
    static bool verify(const BarCase &barCase, const char *file, int line);

    // Compiles an ASL fixture with the real iasl into destinationDir (created when missing); the
    // result is named after the source ("x.asl" -> "x.aml") unless amlName is given. "force" passes
    // "-f" (a table with semantic errors still gets its .aml). Returns the .aml path, or empty with
    // the compiler's output in *error.
    static QString compileAsl(const QString &sourcePath, const QString &destinationDir, bool force = false,
                              const QString &amlName = {}, QString *error = nullptr);

    // Copies every file of a folder (not recursive), e.g. a corpus machine into a temporary folder.
    static bool copyTables(const QString &fromDir, const QString &toDir);
};

// acpiexec's output with every notification line its handler thread wrote into the middle of
// another line (between the pieces of an error message, say) moved out in front of that line, which
// is joined up again.
QString barUnspliceNotifications(const QString &output);

// Evaluated values as BarReport holds them: an integer as acpiexec prints it
// ("[Integer] = 0000000000000003") and what a method that returns nothing gives.
QString barInteger(quint64 value);
inline const QString barNoObject = QStringLiteral("no object returned");
// The values of the evaluations in their order; the notifications of those of one command.
QStringList barValues(const QList<BarEvaluation> &evaluations);
QStringList barNotifications(const QList<BarEvaluation> &evaluations, const QString &command);

inline BarReport checkGeneratedTables(const BarCase &barCase)
{
    return GeneratedTableBar::check(barCase);
}

#define QVERIFY_GENERATED_TABLES(barCase)                                                                    \
    do {                                                                                                     \
        if (!GeneratedTableBar::verify((barCase), __FILE__, __LINE__))                                       \
            return;                                                                                          \
    } while (false)
