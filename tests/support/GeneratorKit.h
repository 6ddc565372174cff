#pragma once

#include "support/GeneratedTableBar.h"

#include "RunActions.h"
#include "core/AcpiConfig.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;
class SSDT;

// One generator case held to the bar: the firmware it runs on, the action, and what it must leave.
struct GeneratorCase {
    // The firmware: ASL fixtures compiled with the real iasl (table file name -> fixture path, such
    // as {"DSDT.aml", IaslFixture::fixturePath("generators", "frame_dsdt.asl")}), or a machine of
    // the corpus (its folder name), copied to a temporary folder. A fixture path ending in ".aml" is
    // a table file the test made, copied as it is.
    QMap<QString, QString> fixtures;
    QString corpusMachine;
    // Load the firmware into the engine through the real loader; false runs the action with an
    // empty store (prebuilt tables) and keeps the firmware only for the bar.
    bool loadFirmware = true;

    // The action: a row of the developer tool's action table with its request, or, when `call` is
    // set, any engine call standing for an action (then `output` says what it must leave).
    QString action;
    RunRequest request;
    std::function<void(SSDT &ssdt)> call;
    RunOutput output = RunOutput::table;
    // Runs into the same output folder; a later run must leave the snippets as one run would.
    int runs = 1;
    // Every run must end so; the bar is checked only when they are done.
    RunOutcome expectedOutcome = RunOutcome::done;

    // The bar: firmwareDir and outputDir are filled in by the kit, and expectedTables, when empty,
    // with the table files the runs wrote.
    BarCase bar;
    // The engine's options; the kit keeps the .dsl (the bar compiles it) and writes into its folder.
    AcpiConfig config;
};

struct GeneratorRun {
    QString error;            // what kept the case from the bar: a fixture, the load, a run's outcome
    QList<RunResult> results; // one per run
    bool checked = false;     // the bar ran
    BarReport report;
    QString firmwareDir;
    QString outputDir;
    std::shared_ptr<QTemporaryDir> work; // keeps both folders while the value lives
    std::shared_ptr<SSDT> ssdt;          // the engine, as the runs left it
    std::shared_ptr<RunActions> runner;  // the runner that wrote into outputDir, on that engine

    // Every run ended as expected and, where the bar was due, it passed.
    [[nodiscard]] bool ok() const;
    // Runs, their outcome and log lines that matter, and the bar's report, for a failure message.
    [[nodiscard]] QString describe() const;
};

// What both snippets of an output folder hold, read with python3's plistlib (not the program's
// reader), in the order of the files.
struct SnippetSummary {
    QStringList openCoreAdds;                  // ACPI.Add: Path of each entry
    QStringList openCoreAddComments;           // ACPI.Add: Comment of each entry
    QStringList openCorePatches;               // ACPI.Patch: Comment of each entry
    QList<QByteArray> openCoreFinds;           // ACPI.Patch: Find of each entry
    QList<QByteArray> openCoreTableSignatures; // ACPI.Patch: TableSignature of each entry
    QList<QByteArray> openCoreTableIds;        // ACPI.Patch: OemTableId of each entry
    QStringList cloverOrder;                   // ACPI.SortedOrder
    QStringList cloverPatches;                 // ACPI.DSDT.Patches: Comment of each entry
};

// One call per case: firmware into a temporary folder, load, run, and check the bar
// (../shared/GENERATED-TABLES.md): compile without "-f", exact renames, acpiexec load, snippets.
namespace GeneratorKit {

GeneratorRun run(const GeneratorCase &generatorCase);
// For QtTest: fails the current test with the run's description unless ok().
bool verify(const GeneratorCase &generatorCase, const char *file, int line);
// Both snippets of the folder; false, with the reason, when one is missing or malformed.
bool readSnippets(const QString &outputDir, SnippetSummary *summary, QString *error);
// Points TABRIMONT_TOOL_DIR at a folder of this process (unless it is set), so that the packaged
// tools are not copied beside the test binary. run() calls it before it makes an engine.
void useTemporaryToolDir();

} // namespace GeneratorKit

#define QVERIFY_GENERATOR(generatorCase)                                                                     \
    do {                                                                                                     \
        if (!GeneratorKit::verify((generatorCase), __FILE__, __LINE__))                                      \
            return;                                                                                          \
    } while (false)
