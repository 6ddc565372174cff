#pragma once

#include "generators/OutputTarget.h"
#include "generators/SSDT.h"
#include "patch/ActionDescriptor.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// What a finished run of an action leaves in the output folder; a run that leaves less stopped.
enum class RunOutput {
    table,     // a compiled table (.aml) written or rewritten
    patchOnly, // an entry in the snippets and no table
    report,    // only log lines
};

enum class RunOutcome { done, stopped, failed };

class RunActions;

// The values an action is run with: the prebuilt flag and the action's options (--option KEY=VALUE).
struct RunRequest {
    bool prebuilt = false;
    QMap<QString, QString> options;
    // --sleep-hook: run as the program runs a sleep-hook source on its own (its earlier output
    // removed first) and rebuild SSDT-SleepHook in the output folder afterwards.
    bool sleepHook = false;
};

// One action of the program's action map (ACPIToolManager) as the tool offers it.
struct RunAction {
    QString name;    // the action name ("SSDT-QVNE")
    QString summary; // one line for --help
    // The option keys the action takes, each with what it sets (for --help); others are refused.
    // They make the option value the action's panel would report in the program.
    QList<std::pair<QString, QString>> options;
    RunOutput output = RunOutput::table;
    // Runs the action through the program's action runner into the runner's folder (as a batch
    // does, or with request.sleepHook as a single run of the program); the runner's failure
    // message ("执行失败: ...") is thrown as AcpiError.
    std::function<void(RunActions &runner, const RunRequest &request)> call;
};

// A batch as the platform screen starts it.
struct BatchRequest {
    // Catalogue entries, or a preset row's items (SsdtItem::toMap) with their extra values.
    QList<ActionDescriptor> actions;
    // The batch folder below the engine's output directory ("<row>-预制SSDT", "<row>-定制SSDT").
    QString folder;
    bool prebuilt = false;
    // Action name -> the options its panel is set to (--option ACTION:KEY=VALUE); the HPET choice
    // of "SSDT-HPET" goes into every action's context.
    QMap<QString, QMap<QString, QString>> options;
    // How often the batch looks whether its folder still changes (the program's 300 ms).
    int stabilityPollMs = 300;
};

struct BatchResult {
    QString failure;          // the batch's own failure (folders, SleepHook, snippets, copy); empty when none
    QStringList lines;        // every log line of the batch
    QStringList warnings;     // the messages of its WARNING lines
    QStringList errors;       // the messages of its ERROR lines (failed actions, compiles, the batch)
    QStringList resultsFiles; // the files "Results" holds afterwards, by relative path, sorted
    bool busy = false;        // another process kept writing into its folders: nothing ran

    // The batch ran through and nothing in it failed.
    [[nodiscard]] bool ok() const { return failure.isEmpty() && errors.isEmpty(); }
};

struct RunResult {
    RunOutcome outcome = RunOutcome::failed;
    QString reason;           // why the run stopped or failed; empty when it is done
    QStringList lines;        // every log line of the run, as the log wrote them
    QStringList warnings;     // the messages of its WARNING lines
    QStringList errors;       // the messages of its ERROR lines
    QStringList writtenFiles; // files of the output folder the run created or rewrote, sorted

    [[nodiscard]] bool done() const { return outcome == RunOutcome::done; }
};

// The developer's way to run actions as the program does, outside the UI: every action of the
// program's action map (ACPIToolManager, the one table of actions) with the command-line options
// that stand for its panel, single runs and batches through the program's runner, the table load
// and the output folder.
//
// A runner writes into its own folder of the engine's output directory (its target): every run it
// makes hands that folder to the program's runner, so nothing of it is left set on the engine.
//
// How a run is judged: an exception that escapes the generator, or any ERROR line logged while it
// runs (a compile that failed, a compiler that is not ready, a snippet that could not be read or
// saved), fails it. Otherwise it is done when it left what its row says it leaves (a table file
// created or rewritten, or the snippets rewritten) and stopped when it did not: a generator stops
// with one warning and writes nothing. Warnings alone never fail a run that produced its output.
class RunActions {
public:
    // Writes into folder ("Results", as the program) of the engine's output directory.
    explicit RunActions(SSDT &ssdt, QString folder = QStringLiteral("Results"));

    static const QList<RunAction> &actions();
    // The row of that action name, or null.
    static const RunAction *find(const QString &name);
    // A preset row ("ROW", or "VENDOR/FORM/ROW" where a name stands in more than one form): the
    // items the platform screen ticks at first, marked prebuilt or not, and the batch folder name
    // the screen gives them. Absent, with the reason, for an unknown or ambiguous row.
    static std::optional<BatchRequest> presetBatch(const QString &row, bool prebuilt,
                                                   QString *error = nullptr);

    [[nodiscard]] SSDT &engine() const { return _ssdt; }
    // Where this runner's runs write: its folder, the engine's output directory, the program's
    // wait for a busy folder.
    [[nodiscard]] OutputTarget target() const;
    // That folder as a path. Throws AcpiError when there is no output directory to be had.
    [[nodiscard]] QString outputPath() const;

    // Results land in outputDir itself: the output directory becomes its parent and the runner's
    // folder its name. Nothing is created. False, with the reason, for a path that has no parent
    // folder.
    bool setOutput(const QString &outputDir, QString *error = nullptr);
    // Loads a folder of tables (or a DSDT file) exactly as the program does; the folder now loaded,
    // or absent. The output set before stays (the program would move it to the loaded folder), and
    // the renames of a DSDT that needed pre-patches are registered in the runner's folder. Throws
    // FolderUnavailable when those writes find the output folder busy. With efiConfig, the tables as
    // that config.plist's EFI boots them, as the program's "按EFI加载" loads them.
    std::optional<QString> loadTables(const QString &tablesPath, const QString &efiConfig = {});

    // A batch through the program's runner, exactly as the platform screen runs it: into the
    // batch folder below the engine's output directory, then "Results" there. Never throws.
    BatchResult runBatch(const BatchRequest &batch);

    // Deletes a table's .aml and .dsl in the runner's folder and, in both snippets there, its add
    // entry and the patches whose comment requires it (for SSDT-SleepHook also its _PTS and _WAK
    // renames). Snippets that are missing or do not parse are left alone.
    void removeTableOutput(const QString &name);
    // SSDT-SleepHook rebuilt in the runner's folder, as the program rebuilds it after a sleep-hook
    // source ran: its earlier table and entries removed, then, when a source is left, generated
    // from the sources whose .aml the folder holds and whose add entry a snippet there registers.
    void rebuildSleepHook();

    // Runs the action's call with the request, between the pauses the program makes, and judges
    // it (with request.sleepHook the rebuild of SSDT-SleepHook belongs to the run, but only the
    // action's own table makes it done). Never throws: an escaping exception is logged as the
    // program's action boundary does. The output folder is held throughout; when another process
    // keeps it busy the run stops with that message and nothing is written.
    RunResult run(const RunAction &action, const RunRequest &request);
    // The same for any engine call standing for an action named name; the call writes into the
    // runner's folder (it runs in an output scope there).
    RunResult run(const QString &name, RunOutput output, const std::function<void()> &call);

private:
    RunResult _judged(const QString &name, RunOutput output, const std::function<void()> &call);

    SSDT &_ssdt;
    QString _folder;
};
