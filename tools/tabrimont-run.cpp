// Developer tool: loads a folder of tables as the program does and runs one action into a folder.
#include "RunActions.h"
#include "acpi/DSDT.h"

#include "core/AcpiConfig.h"
#include "core/Log.h"
#include "patch/ACPIToolManager.h"
#include "patch/MergeSummary.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchMerge.h"
#include "patch/SsdtPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns one command line into one run of the engine and an exit status. runTool parses the
// options, builds the configuration through engineOptions and then takes one of four paths: merge,
// dump, batch or a single action. Each path has its own SSDT engine, sets where output goes before
// it loads tables (the load itself may write there), and translates the engine's result into one
// of these codes. Status 3 is kept apart from 1 so that a caller can tell a run that stopped from
// one that failed. Whatever escapes a path is caught in main and ends as 1.
enum ExitCode { exitDone = 0, exitFailed = 1, exitUsage = 2, exitStopped = 3 };

// Builds the action part of the help from the same table that RunActions::find searches, so an
// action added there appears in the help with its options and no text has to be edited here.
QString actionList()
{
    QString text;
    for (const RunAction &action : RunActions::actions()) {
        // leftJustified pads but does not cut: "SSDT-QVNE" has 9 characters and gets 13 spaces
        // plus the separating one, while a name longer than 22 stays whole and pushes its summary
        // to the right.
        text += u"  "_s + action.name.leftJustified(22) + u' ' + action.summary + u'\n';
        for (const auto &[key, meaning] : action.options)
            text += u"      --option "_s + key + u"=VALUE  "_s + meaning + u'\n';
    }
    return text;
}

// Compares the whole name, case included. The empty result lets engineOptions refuse an unknown
// name instead of falling back to a default mode. A mode added here also has to be named in the
// help text of --match-mode.
std::optional<ACPIMatchMode> matchModeNamed(const QString &name)
{
    if (name == u"leastStrict"_s)
        return ACPIMatchMode::leastStrict;
    if (name == u"lengthOnly"_s)
        return ACPIMatchMode::lengthOnly;
    if (name == u"tableIDsAndLength"_s)
        return ACPIMatchMode::tableIDsAndLength;
    if (name == u"tableIDsAndLengthAndNormalizeHeaders"_s)
        return ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders;
    return std::nullopt;
}

// Returns the status as well as printing, so that a check can end its caller with a single return
// statement.
int usage(QTextStream &err, const QString &message)
{
    err << "tabrimont-run: " << message << "\n(see tabrimont-run --help)\n";
    return exitUsage;
}

// Shared by the table load and the dump, so that a folder held by another process ends both with
// status 3 and the same wording.
int busyFolder(QTextStream &err, const FolderUnavailable &busy)
{
    err << "tabrimont-run: stopped, nothing was written: " << busy.message() << '\n';
    return exitStopped;
}

// The load as the program does it; false, with the exit status in *exitCode when given, when the
// tables did not load or the output folder stayed busy for the load's own writes.
bool loadTables(RunActions &runner, const QString &tablesPath, QTextStream &err, int *exitCode = nullptr,
                const QString &efiConfig = {})
{
    try {
        // Success is the presence of a value; the folder it names is not needed here. An absent
        // value means the load gave up without throwing, and the message below is then the only
        // one this function adds.
        if (runner.loadTables(tablesPath, efiConfig))
            return true;
        err << "tabrimont-run: the tables of " << tablesPath << " did not load\n";
        // The pointer may be null because the parameter has a default, hence the test before each
        // write to it.
        if (exitCode)
            *exitCode = exitFailed;
    } catch (const FolderUnavailable &busy) {
        // A busy folder has a handler of its own because it must end as 3 (stopped), whereas any
        // other exception of the load ends as 1 (failed).
        const int code = busyFolder(err, busy);
        if (exitCode)
            *exitCode = code;
    } catch (const std::exception &failure) {
        // A full temporary folder, a table that cannot be read, memory: the load ends, in words.
        const QString why = QString::fromUtf8(failure.what());
        // The reason goes to the program's log and to the error stream, so it is found both among
        // the log lines and beside the tool's final message.
        Log::error(u"加载DSDT/ACPI失败: "_s + why);
        err << "tabrimont-run: the tables of " << tablesPath << " did not load: " << why << '\n';
        if (exitCode)
            *exitCode = exitFailed;
    }
    return false;
}

// runTool appends this text to the application description. Its exit status paragraph describes
// what runMerge returns, so a change to those returns has to be made here too.
const QString mergeHelp =
    u"\n"
    u"Merge mode: tabrimont-run --merge CONFIG_PLIST RESULTS_DIR [TABLES_DIR] [--no-overwrite-efi]\n"
    u"            [--dry-run]\n"
    u"  Merges the snippets and tables of RESULTS_DIR (standing for the program's \"Results\")\n"
    u"  into the OpenCore or Clover CONFIG_PLIST exactly as the program does: in place, after a\n"
    u"  verified numbered backup and with the tables the snippet registers copied into the ACPI\n"
    u"  folder beside it (Clover: ACPI/patched) when that folder exists. Everything of the user's\n"
    u"  stays as it is: a table there that the program did not make (an SSDT with OEM id TABRI\n"
    u"  whose bytes the owner record tabrimont-placed-tables.json beside CONFIG_PLIST does not\n"
    u"  contradict) is never replaced, superseded or switched off; the new table of that name goes\n"
    u"  in under a name of its own (SSDT-X-TABRI.aml). An older table of the program's may be\n"
    u"  replaced, kept first in ACPI-backup-N beside config-backup-N.plist. The configuration's own\n"
    u"  entries (tables, renames and drops with the same Find/Replace and filters) stay as written,\n"
    u"  on or off, and their twins are not added. A CONFIG_PLIST that is a link into its own folder\n"
    u"  is merged through it (the link stays); a link on the merge's way that leads out of that\n"
    u"  folder (CONFIG_PLIST, ACPI, a table, a backup name) is refused and nothing is written.\n"
    u"  All or nothing: everything is put in place at once, and a failed write leaves every file\n"
    u"  as it was. CONFIG_PLIST keeps its own form (indentation, line ends, comments): only the\n"
    u"  lines of what the merge adds or changes differ, and one that stays as it was gets no backup.\n"
    u"  A merge that would change nothing writes nothing, not even a backup. With\n"
    u"  --no-overwrite-efi the merged copy is written into RESULTS_DIR and CONFIG_PLIST is left\n"
    u"  alone. The snippet must have tables, patches or drops to merge, and name only plain .aml\n"
    u"  files that RESULTS_DIR holds.\n"
    u"  Before it writes, the merge reads the tables CONFIG_PLIST loads (OpenCore: the enabled\n"
    u"  ACPI.Add entries; Clover: ACPI/patched as SortedOrder lists it) and the new ones: an older\n"
    u"  table of the program's that declares nothing the new tables do not is superseded (its\n"
    u"  entry goes, its file is kept in ACPI-backup-N); a new table that would declare an object a\n"
    u"  table of the EFI declares too is added disabled, and the log names both, the objects and\n"
    u"  what to do. So is one that repeats a fix Clover makes itself (ACPI/DSDT/Fixes,\n"
    u"  ACPI/SSDT/Generate/PluginType) or needs a rename or drop the user has switched off.\n"
    u"  TABLES_DIR, the firmware tables the results were made from (as the program has them\n"
    u"  loaded), lets the merge also see what CONFIG_PLIST's own renames and drops do to them: a new\n"
    u"  table that names an object they take away, or declares one the firmware still declares, is\n"
    u"  added disabled, naming the rename or drop.\n"
    u"  The log ends with a summary: the tables added enabled, those added disabled with each\n"
    u"  reason, the user's tables kept beside, the renames and drops added or already there.\n"
    u"  --dry-run prints that summary as a plan and writes nothing (no lock, no backup).\n"
    u"  Exit status: 0 merged (--dry-run: planned); 3 the merge stopped and nothing was written;\n"
    u"  1 it failed (a write failed; every file is as it was unless the log says what stays); 2 a\n"
    u"  usage error. The merge also stops (3) while another Tabrimont process keeps writing into\n"
    u"  RESULTS_DIR or, in place, CONFIG_PLIST's folder, when their locks cannot be taken, or when\n"
    u"  a journal there is not this program's own (nothing is touched; remove it and run again).\n"_s;

// The program's merge on a configuration and a results folder, with the firmware tables the
// results were made from when given.
int runMerge(const QStringList &positional, bool overwriteEFI, bool dryRun, const AcpiConfig &config,
             QTextStream &err)
{
    // The third argument is optional: without it the merge runs with an engine that has no tables
    // loaded.
    if (positional.size() != 2 && positional.size() != 3)
        return usage(err, u"--merge expects CONFIG_PLIST RESULTS_DIR [TABLES_DIR]"_s);
    // Making the path absolute and clean first gives the folder a proper last component. With
    // /home/u as working directory, "out/Results/" becomes "/home/u/out/Results", so fileName() is
    // "Results" rather than empty after the trailing slash.
    const QFileInfo results(QDir::cleanPath(QDir(positional.at(1)).absolutePath()));
    // PatchMerge is given the folder as a name plus a parent directory, so a path that lacks
    // either, such as "/", cannot be expressed and is refused.
    if (results.fileName().isEmpty() || results.absolutePath() == results.absoluteFilePath())
        return usage(err, u"the results folder must be a folder below another one: "_s + positional.at(1));

    // The loader that reads the tables, and the machine's tables as the program holds them loaded.
    SSDT ssdt(config);
    // The firmware tables are loaded before the merge is set up, so a folder that does not load
    // ends the tool with 1 before any file of the configuration is touched.
    if (positional.size() == 3) {
        const QString tables = QDir(positional.at(2)).absolutePath();
        try {
            // This loads straight into the engine's dsdt and not through a RunActions, since merge
            // mode has no runner. A load that returns no records counts as failed.
            if (ssdt.dsdt->loadTable(tables).records.isEmpty()) {
                err << "tabrimont-run: the tables of " << tables << " did not load\n";
                return exitFailed;
            }
        } catch (const std::exception &failure) {
            const QString why = QString::fromUtf8(failure.what());
            Log::error(u"加载DSDT/ACPI失败: "_s + why);
            err << "tabrimont-run: the tables of " << tables << " did not load: " << why << '\n';
            return exitFailed;
        }
    }
    // The program looks for "Results" in its output directory; here the folder is named by the caller.
    PatchMerge merge(results.fileName());
    MergeRequest request;
    // The parent of the results folder stands in for the output directory: for
    // "/home/u/out/Results" the merge gets the name "Results" above and "/home/u/out" here. The
    // two have to come from the same QFileInfo or the merge would look in another folder.
    request.outputDir = results.absolutePath();
    request.configPath = QFileInfo(positional.at(0)).absoluteFilePath();
    request.overwriteEFI = overwriteEFI;
    // The request only borrows this pointer. ssdt owns the tables and is declared before the merge
    // in this function, so it outlives both planMerge and mergePlist. The pointer is passed even
    // when no TABLES_DIR was given.
    request.machine = ssdt.dsdt.get();
    request.dryRun = dryRun;
    try {
        if (dryRun) {
            // An absent plan means that the merge would have stopped, so the dry run reports the
            // same status 3 as a real merge would.
            const std::optional<MergePlan> plan = merge.planMerge(request);
            if (!plan) {
                err << "tabrimont-run: the merge stopped; nothing was written\n";
                return exitStopped;
            }
            MergeSummary::log(MergeSummary::lines(*plan, true));
            MergeSummary::log(MergeSummary::manualSteps(*plan));
            // A plan with 0 file changes is still a success: the status says that planning worked,
            // not that there is something to write.
            err << "tabrimont-run: planned (dry run): " << plan->writes.size() << " file change(s) into "
                << merge.outputPath() << "; nothing was written\n";
            return exitDone;
        }
        // Each case returns. There is no default, so an outcome added to MergeOutcome without a
        // case here would leave the switch and end at the last return as a failure.
        switch (merge.mergePlist(request)) {
        case MergeOutcome::merged:
            err << "tabrimont-run: merged into " << merge.outputPath() << '\n';
            return exitDone;
        case MergeOutcome::stopped:
            err << "tabrimont-run: the merge stopped; nothing was written\n";
            return exitStopped;
        case MergeOutcome::failed:
            // wroteFiles() chooses only the wording here; a failed outcome ends as 1 either way.
            // In the exception handler below the same question also decides the status.
            if (merge.wroteFiles())
                err << "tabrimont-run: the merge failed part-way; the log says what was written\n";
            else
                err << "tabrimont-run: the merge failed; every file is as it was\n";
            return exitFailed;
        }
    } catch (const std::exception &failure) {
        // Reported as the program's merge button reports it.
        const QString why = QString::fromUtf8(failure.what());
        Log::error(u"合并plist文件失败: "_s + why);
        // Status 3 promises that nothing was written, so an exception may end with it only while
        // the merge has written no file. Once it has, the exception falls through to exitFailed.
        if (!merge.wroteFiles()) {
            err << "tabrimont-run: the merge stopped; nothing was written: " << why << '\n';
            return exitStopped;
        }
        err << "tabrimont-run: the merge failed after writing files: " << why << '\n';
    }
    return exitFailed;
}

// The default of 300 given in this text is also set in runTool's --stability-poll option and in
// BatchRequest, and the status list mirrors runBatchMode, so they have to be changed together.
const QString batchHelp =
    u"\n"
    u"Batch mode: tabrimont-run TABLES_DIR OUT_DIR --batch BATCH [--prebuilt] [--efi CONFIG_PLIST] "
    u"[--option ACTION:KEY=VALUE]...\n"
    u"  Runs a batch exactly as the program's platform screen does. OUT_DIR is the output directory:\n"
    u"  the batch folder below it is emptied, the actions run into the batch folder (a custom batch\n"
    u"  writes all of it, both snippets included, at once at the end), SSDT-SleepHook is rebuilt\n"
    u"  once from the sleep-hook tables the batch produced, and OUT_DIR/Results is replaced by a copy\n"
    u"  of the batch folder in one step; what Results held that the batch did not make is kept as\n"
    u"  Results-backup-N beside it. BATCH is a list of actions (SSDT-PLUG,SSDT-AWAC,...; the folder is\n"
    u"  \"Batch-定制SSDT\", or \"Batch-预制SSDT\" with --prebuilt) or a preset row by name\n"
    u"  (\"8代-Coffee Lake-笔记本\", or VENDOR/FORM/ROW), whose items ticked at first run into\n"
    u"  \"<row>-定制SSDT\" or \"<row>-预制SSDT\". --option sets an action's panel, ACTION:KEY=VALUE.\n"
    u"  --stability-poll MS sets how often the batch looks whether its folder still changes (300).\n"
    u"  Exit status: 0 the batch ran through and nothing failed; 1 the batch failed (\"Results\" is\n"
    u"  as it was then) or an action logged an error; 2 a usage error; 3 another Tabrimont process\n"
    u"  kept writing into the batch folder or \"Results\" (or their locks cannot be taken, or a\n"
    u"  journal there is not this program's own) and nothing was written.\n"_s;

// The status list mirrors runDump, whose 1 covers both the dump and the load that follows it.
const QString dumpHelp =
    u"\n"
    u"Dump mode: tabrimont-run --dump OUT_DIR\n"
    u"  Extracts this machine's ACPI tables with the packaged acpidump into a new folder below\n"
    u"  OUT_DIR named by the time (ACPI-Dump-YYYY-MM-DD_hh-mm-ss) and loads them, exactly as the\n"
    u"  program's \"提取ACPI\" button does (acpidump needs root); no file of OUT_DIR is touched.\n"
    u"  Exit status: 0 dumped and loaded; 1 the dump or the load failed; 2 a usage error; 3 another\n"
    u"  Tabrimont process kept writing into OUT_DIR and nothing was dumped.\n"_s;

// The program's dump ("提取ACPI"): acpidump into the folder, then the load of what it wrote.
int runDump(SSDT &ssdt, const QStringList &positional, QTextStream &err)
{
    if (positional.size() != 1)
        return usage(err, u"--dump expects OUT_DIR"_s);
    QString why;
    RunActions runner(ssdt);
    // setOutput has to come before target() and the load, as it makes OUT_DIR the runner's folder.
    // It creates nothing, so a refused path can still end as a plain usage error.
    if (!runner.setOutput(positional.at(0), &why))
        return usage(err, why);
    const QString folder = QDir::cleanPath(QDir(positional.at(0)).absolutePath());
    std::optional<QString> dumped;
    try {
        // The manager gets the runner's folder name, so the dump and the later load agree on where
        // output goes. Only a busy folder is handled here; any other exception travels on to main,
        // which logs it and returns 1.
        dumped = ACPIToolManager(ssdt, runner.target().folder).dumpTables(folder);
    } catch (const FolderUnavailable &busy) {
        return busyFolder(err, busy);
    }
    if (!dumped) {
        err << "tabrimont-run: the dump failed\n";
        return exitFailed;
    }
    // Starts as a failure and is overwritten by loadTables, which may turn it into 3 when the
    // folder is busy.
    int exitCode = exitFailed;
    if (!loadTables(runner, *dumped, err, &exitCode))
        return exitCode;
    err << "tabrimont-run: dumped and loaded " << ssdt.dsdt->tables.size() << " tables from " << *dumped
        << '\n';
    return exitDone;
}

// The options every mode takes: the compiler's and the snippets'.
struct EngineOptions {
    // runTool fills this struct by position, and the six fields have the same type. Changing the
    // order here without changing it there still compiles but makes one switch act as another.
    QCommandLineOption deleteDsl;
    QCommandLineOption noForce;
    QCommandLineOption matchMode;
    QCommandLineOption iaslMode;
    QCommandLineOption iaslType;
    QCommandLineOption withoutInjected;
};

// Starts from a default AcpiConfig and lays the given options over it. The first unknown value
// ends the function with an absent result and its message in error, which must not be null. It
// runs before any engine exists, so a bad value costs nothing.
std::optional<AcpiConfig> engineOptions(const QCommandLineParser &parser, const EngineOptions &options,
                                        QString *error)
{
    AcpiConfigChanges changes;
    // Set even when the option is absent, because the tool keeps the .dsl where the program's
    // default deletes it. Leaving the field unset would bring that default back.
    changes.deleteDsl = parser.isSet(options.deleteDsl);
    // The option is a negative one, so its presence clears the flag: with --no-force, force is
    // false; without it, true.
    changes.force = !parser.isSet(options.noForce);
    changes.withoutInjectedTables = parser.isSet(options.withoutInjected);
    // The options that take a value touch their field only when given, so otherwise the default of
    // AcpiConfig stands.
    if (parser.isSet(options.iaslMode)) {
        const QString mode = parser.value(options.iaslMode);
        if (mode != u"local"_s && mode != u"remote"_s) {
            *error = u"unknown iasl mode "_s + mode;
            return std::nullopt;
        }
        // Only "local" and "remote" get past the check above, so one comparison is enough: "local"
        // gives true, "remote" gives false.
        changes.useLocaliAsl = mode == u"local"_s;
    }
    if (parser.isSet(options.iaslType)) {
        const QString type = parser.value(options.iaslType);
        if (type != u"new"_s && type != u"legacy"_s) {
            *error = u"unknown iasl type "_s + type;
            return std::nullopt;
        }
        // As with the mode, the check above leaves two values: "legacy" gives true and "new" gives
        // false.
        changes.useLeagcyiAsl = type == u"legacy"_s;
    }
    const QCommandLineOption &matchMode = options.matchMode;
    if (parser.isSet(matchMode)) {
        // The name is resolved before it is stored, so a misspelt mode is reported and does not
        // quietly become the default.
        const auto mode = matchModeNamed(parser.value(matchMode));
        if (!mode) {
            *error = u"unknown match mode "_s + parser.value(matchMode);
            return std::nullopt;
        }
        changes.acpiMatchMode = *mode;
    }
    return AcpiConfig().copyWith(changes);
}

// A batch on the tables of TABLES_DIR, as the platform screen runs it.
int runBatchMode(const QString &which, const QStringList &positional, bool prebuilt,
                 const QStringList &optionPairs, const AcpiConfig &config, int stabilityPollMs,
                 const QString &efiConfig, QTextStream &err)
{
    if (positional.size() != 2)
        return usage(err, u"--batch expects TABLES_DIR OUT_DIR"_s);
    BatchRequest batch;
    QStringList names;
    // Empty pieces are dropped and blanks trimmed, so "SSDT-PLUG,, SSDT-AWAC" gives two names.
    for (const QString &name : which.split(u',', Qt::SkipEmptyParts))
        names << name.trimmed();
    // The text is a list only when each piece names an action; one unknown name makes the whole
    // text a preset row. The emptiness test is needed because all_of is true for no elements: a
    // lone "," would otherwise count as a list and start a batch without actions.
    const bool list = !names.isEmpty() && std::all_of(names.cbegin(), names.cend(), [](const QString &name) {
        return RunActions::find(name) != nullptr;
    });
    if (list) {
        batch.prebuilt = prebuilt;
        batch.folder = SsdtPlatform::batchFolder(u"Batch"_s, prebuilt);
        // Each action that find accepts must have a catalogue entry, because the descriptor is
        // dereferenced directly. The order of the list is kept, and a name given twice is added
        // twice.
        for (const QString &name : names)
            batch.actions << *PatchCatalogue::descriptor(name);
    } else {
        // The preset lookup gets the text as typed, not the trimmed pieces, so a row name may
        // itself contain a comma. When it fails, its reason is extended, since the user may have
        // meant a list with a misspelt action.
        QString why;
        const auto preset = RunActions::presetBatch(which, prebuilt, &why);
        if (!preset)
            return usage(err, why + u" (nor is it a list of actions)"_s);
        // Replaces the whole request, folder and prebuilt flag included. The options and the poll
        // interval are therefore set only after this point; set earlier, they would be lost.
        batch = *preset;
    }

    for (const QString &pair : optionPairs) {
        // Both searches find the first occurrence, so the value may contain further "=" signs. In
        // "NAME:KEY=a=b" the colon is at 4 and the sign at 8: the name is the first 4 characters,
        // the key is the 3 from position 5, and the value is "a=b".
        const qsizetype colon = pair.indexOf(u':');
        const qsizetype equals = pair.indexOf(u'=');
        // indexOf gives -1 when nothing is found, so the first test catches a missing colon and an
        // empty name. The second catches a missing "=", one that stands before the colon, and an
        // empty key: "NAME:=x" has 4 and 5, and 5 <= 5 is refused. An empty value, as in
        // "NAME:KEY=", is accepted.
        if (colon <= 0 || equals <= colon + 1)
            return usage(err, u"in batch mode --option needs ACTION:KEY=VALUE, got "_s + pair);
        const QString name = pair.left(colon);
        const QString key = pair.mid(colon + 1, equals - colon - 1);
        // An option for an action outside the batch would have no effect, so it is refused rather
        // than dropped in silence.
        const bool inBatch =
            std::any_of(batch.actions.cbegin(), batch.actions.cend(),
                        [&name](const ActionDescriptor &action) { return action.name() == name; });
        if (!inBatch)
            return usage(err, name + u" is not an action of this batch"_s);
        const RunAction *action = RunActions::find(name);
        const bool known = std::any_of(action->options.cbegin(), action->options.cend(),
                                       [&key](const auto &option) { return option.first == key; });
        if (!known)
            return usage(err, name + u" takes no option "_s + key);
        // operator[] creates the action's map on its first option, and insert replaces an earlier
        // value, so the last of a repeated key wins.
        batch.options[name].insert(key, pair.mid(equals + 1));
    }

    batch.stabilityPollMs = stabilityPollMs;
    // Nothing is made before the batch holds its folders: the folders it writes are made by their
    // own commits, the output directory with them.
    const QString outputDir = QDir::cleanPath(QDir(positional.at(1)).absolutePath());
    SSDT ssdt(config);
    AcpiConfigChanges output;
    // Here OUT_DIR itself becomes the output directory, and the runner below keeps its default
    // folder "Results". The batch folder and "Results" thus end up side by side in OUT_DIR.
    // setOutput, as the other modes use it, would instead make OUT_DIR the runner's own folder.
    output.outputDirectory = outputDir;
    ssdt.setConfig(ssdt.config.copyWith(output));
    RunActions runner(ssdt);
    const QString &tablesPath = positional.at(0);
    int exitCode = exitFailed;
    // "-" skips the load for batches that need no firmware tables. On a failed load the status
    // comes from loadTables: 1, or 3 when the output folder was busy.
    if (tablesPath != u"-"_s && !loadTables(runner, tablesPath, err, &exitCode, efiConfig))
        return exitCode;

    const BatchResult result = runner.runBatch(batch);
    // Checked before failure because a busy batch carries its reason in that same field; in the
    // other order it would be reported as 1 instead of 3.
    if (result.busy) {
        err << "tabrimont-run: the batch " << batch.folder
            << " stopped, nothing was written: " << result.failure << '\n';
        return exitStopped;
    }
    if (!result.failure.isEmpty()) {
        err << "tabrimont-run: the batch " << batch.folder << " failed: " << result.failure << '\n';
        return exitFailed;
    }
    // Printed before the errors are looked at, because the batch got through to "Results" even
    // when single actions failed, and the caller should learn what is there.
    err << "tabrimont-run: the batch " << batch.folder
        << " ran; Results holds: " << result.resultsFiles.join(u", "_s) << '\n';
    // A failed action does not stop the batch but still makes the status 1. Only the first message
    // is repeated here; the others are in the log.
    if (!result.errors.isEmpty()) {
        err << "tabrimont-run: errors were logged: " << result.errors.first() << '\n';
        return exitFailed;
    }
    return exitDone;
}

// Every mode of the tool; the application object is made by main.
int runTool()
{
    QCoreApplication::setApplicationName(u"tabrimont-run"_s);
    // Only the help goes to standard output through this stream; the tool's own messages use err,
    // apart from the log lines. Both streams buffer and are flushed at the latest when they are
    // destroyed as runTool ends.
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    // Assembled at run time because two parts come from the code: the action list, and the wait
    // for a busy folder, which is divided by 1000 to show seconds, so that 5000 would read as 5.
    // The texts of the other modes follow the actions.
    parser.setApplicationDescription(
        u"Loads a folder of ACPI tables exactly as Tabrimont does and runs one action into OUT_DIR\n"
        u"through the program's action runner (its one table of actions):\n"
        u"the table (.aml, and its .dsl) and both snippets, patches_OC.plist and patches_Clover.plist.\n"
        u"Every log line is printed on standard output as the program logs it.\n"
        u"\n"
        u"TABLES_DIR  a folder of .aml/.dat tables (or its \"ACPI\" subfolder), a single DSDT file,\n"
        u"            or \"-\" to run without loaded tables (prebuilt and fixed tables).\n"
        u"OUT_DIR     the folder the results land in (created when missing); an earlier run's\n"
        u"            snippets there are merged into, as the program does with its \"Results\".\n"
        u"\n"
        u"Exit status: 0 the action produced its output; 1 it failed (the tables did not load, an\n"
        u"exception, or an ERROR line was logged while it ran); 2 a usage error; 3 it stopped:\n"
        u"it logged no error but left no table (or, for a patch-only action, no snippets) behind,\n"
        u"or OUT_DIR stayed busy: another Tabrimont process (the program or this tool) was writing\n"
        u"into it for the whole wait of "_s +
        QString::number(FolderLock::defaultWait.count() / 1000) +
        u" s, and nothing was written.\n"
        u"\n"
        u"SSDT-SleepHook is no action: with --sleep-hook a run of SSDT-LID, SSDT-FixShutdown,\n"
        u"SSDT-WakeScreen or SSDT-LED first removes that table's earlier output in OUT_DIR, and after\n"
        u"the action SSDT-SleepHook is rebuilt there from the sources OUT_DIR holds and registers, as\n"
        u"the program does. Run each source into the same OUT_DIR with it to hook them all.\n"
        u"\n"
        u"Actions:\n"_s +
        actionList() + batchHelp + mergeHelp + dumpHelp);
    parser.addHelpOption();
    // These declarations only feed the help text. The parser does not enforce their number, so
    // each mode counts its own arguments.
    parser.addPositionalArgument(u"TABLES_DIR"_s, u"Tables to load, or \"-\"."_s);
    parser.addPositionalArgument(u"OUT_DIR"_s, u"Folder the results land in."_s);
    parser.addPositionalArgument(u"ACTION"_s, u"Action name, such as SSDT-QVNE."_s);
    const QCommandLineOption prebuiltOption(u"prebuilt"_s,
                                            u"Run the action as picked in the prebuilt category (fixed "
                                            u"template). Actions without a prebuilt form ignore it."_s);
    const QCommandLineOption optionOption(u"option"_s, u"An option of the action (repeatable)."_s,
                                          u"KEY=VALUE"_s);
    const EngineOptions engine{
        QCommandLineOption(u"delete-dsl"_s, u"Delete the .dsl after compiling, as the program's default "
                                            u"does (the tool keeps it)."_s),
        QCommandLineOption(u"no-force"_s, u"Compile without \"-f\"."_s),
        QCommandLineOption(u"match-mode"_s,
                           u"How snippet entries name their table: leastStrict (default), lengthOnly, "
                           u"tableIDsAndLength, tableIDsAndLengthAndNormalizeHeaders."_s,
                           u"MODE"_s),
        QCommandLineOption(u"iasl-mode"_s,
                           u"Which iasl: local (the packaged one, default) or remote (the downloaded one)."_s,
                           u"MODE"_s),
        QCommandLineOption(u"iasl-type"_s, u"Which iasl build: new (default) or legacy (iasl-legacy)."_s,
                           u"TYPE"_s),
        QCommandLineOption(
            u"without-injected"_s,
            u"Leave out the SSDTs of TABLES_DIR that a boot loader seems to have injected (the "
            u"load names them: this program's OEM id TABRI, a well-known guide's)."_s)};
    const QCommandLineOption sleepHookOption(
        u"sleep-hook"_s, u"Rebuild SSDT-SleepHook in OUT_DIR after the action (see above)."_s);
    // An option has to be added before parse is called, or the parser treats it as unknown and the
    // whole command line is refused.
    parser.addOption(prebuiltOption);
    parser.addOption(optionOption);
    parser.addOption(sleepHookOption);
    parser.addOption(engine.deleteDsl);
    parser.addOption(engine.noForce);
    parser.addOption(engine.matchMode);
    parser.addOption(engine.iaslMode);
    parser.addOption(engine.iaslType);
    parser.addOption(engine.withoutInjected);
    const QCommandLineOption mergeOption(
        u"merge"_s, u"Merge mode: the arguments are CONFIG_PLIST RESULTS_DIR [TABLES_DIR] (see below)."_s);
    const QCommandLineOption noOverwriteOption(
        u"no-overwrite-efi"_s, u"With --merge: write the merged copy into RESULTS_DIR, not in place."_s);
    const QCommandLineOption dryRunOption(u"dry-run"_s,
                                          u"With --merge: print the merge's plan and write nothing."_s);
    parser.addOption(mergeOption);
    parser.addOption(noOverwriteOption);
    parser.addOption(dryRunOption);
    const QCommandLineOption batchOption(
        u"batch"_s,
        u"Batch mode: a list of actions or a preset row (see below); the arguments are TABLES_DIR OUT_DIR."_s,
        u"BATCH"_s);
    parser.addOption(batchOption);
    // With the default value "300", value() yields a number even when the option is absent, while
    // isSet() stays false. That is why the check that ties it to --batch fires only when the user
    // typed it.
    const QCommandLineOption pollOption(
        u"stability-poll"_s,
        u"With --batch: how often, in ms, the batch looks whether its folder still changes before the "
        u"copy (default 300, as the program; three unchanged looks end the wait)."_s,
        u"MS"_s, u"300"_s);
    parser.addOption(pollOption);
    const QCommandLineOption dumpOption(u"dump"_s, u"Dump mode: the argument is OUT_DIR (see below)."_s);
    parser.addOption(dumpOption);
    const QCommandLineOption efiOption(
        u"efi"_s,
        u"Load TABLES_DIR as the EFI of CONFIG_PLIST boots it (OpenCore or Clover): the firmware's "
        u"tables under its deletes, renames and replacement DSDT, then the tables it adds, in the "
        u"loader's order; the tables made are for that EFI, and the results folder records it, so "
        u"that a merge into another EFI, or into this one once it changed, says so. The program's "
        u"own earlier tables in it (and their renames) are left out: what is made replaces them. "
        u"When CONFIG_PLIST or its table folder cannot be read, the log says so and the firmware "
        u"is loaded as it is. For single runs and batches."_s,
        u"CONFIG_PLIST"_s);
    parser.addOption(efiOption);
    // parse only reports an error, where process would end the application itself with a status of
    // its own. This keeps usage errors at 2 and leaves --help to the branch below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(err, parser.errorText());
    // Answered before arguments and values are checked, so --help works without any of them. It
    // does come after parse, so an unknown option beside it is still a usage error.
    if (parser.isSet(u"help"_s)) {
        out << parser.helpText();
        return exitDone;
    }

    const QStringList positional = parser.positionalArguments();
    // An option that belongs to another mode is refused here, before anything runs, because
    // ignoring it could mislead: someone who typed --dry-run without --merge would expect nothing
    // to be written.
    if (parser.isSet(noOverwriteOption) && !parser.isSet(mergeOption))
        return usage(err, u"--no-overwrite-efi goes with --merge"_s);
    if (parser.isSet(dryRunOption) && !parser.isSet(mergeOption))
        return usage(err, u"--dry-run goes with --merge"_s);
    if (parser.isSet(pollOption) && !parser.isSet(batchOption))
        return usage(err, u"--stability-poll goes with --batch"_s);
    if (parser.isSet(efiOption) && (parser.isSet(mergeOption) || parser.isSet(dumpOption)))
        return usage(err, u"--efi goes with a run or a batch"_s);
    // With "-" no firmware tables are loaded, so there is nothing for the configuration's changes
    // to apply to. The emptiness test must stay in front of first(), which needs a non-empty list.
    if (parser.isSet(efiOption) && !positional.isEmpty() && positional.first() == u"-"_s)
        return usage(err, u"--efi needs the firmware's tables (TABLES_DIR), not \"-\""_s);
    QString why;
    // Done before a mode is chosen, so a wrong engine option ends each of them with 2 in the same
    // way.
    const auto config = engineOptions(parser, engine, &why);
    if (!config)
        return usage(err, why);
    if (parser.isSet(mergeOption))
        return runMerge(positional, !parser.isSet(noOverwriteOption), parser.isSet(dryRunOption), *config,
                        err);
    if (parser.isSet(dumpOption)) {
        if (parser.isSet(batchOption) || parser.isSet(sleepHookOption) || parser.isSet(prebuiltOption))
            return usage(err, u"--dump takes none of --batch, --sleep-hook, --prebuilt"_s);
        // Lives here for the whole call, since runDump and the runner inside it hold only a
        // reference to it.
        SSDT ssdt(*config);
        return runDump(ssdt, positional, err);
    }
    if (parser.isSet(batchOption)) {
        if (parser.isSet(sleepHookOption))
            return usage(err, u"a batch always rebuilds SSDT-SleepHook; --sleep-hook goes with one action"_s);
        bool pollOk = false;
        // toInt clears pollOk for text such as "300ms" and for numbers too large for an int; zero
        // and negative numbers pass it and are caught by the comparison.
        const int poll = parser.value(pollOption).toInt(&pollOk);
        if (!pollOk || poll < 1)
            return usage(err, u"--stability-poll needs a number of milliseconds from 1"_s);
        return runBatchMode(parser.value(batchOption), positional, parser.isSet(prebuiltOption),
                            parser.values(optionOption), *config, poll, parser.value(efiOption), err);
    }
    if (positional.size() != 3)
        return usage(err, u"expected TABLES_DIR OUT_DIR ACTION"_s);
    const QString &tablesPath = positional.at(0);
    const QString &outputDir = positional.at(1);
    // Looked up before any engine exists, so a misspelt action ends with 2 without waiting for a
    // table load.
    const RunAction *action = RunActions::find(positional.at(2));
    if (!action)
        return usage(err, u"unknown action "_s + positional.at(2));

    RunRequest request;
    request.prebuilt = parser.isSet(prebuiltOption);
    request.sleepHook = parser.isSet(sleepHookOption);
    for (const QString &pair : parser.values(optionOption)) {
        const qsizetype equals = pair.indexOf(u'=');
        // Covers both a missing "=" (-1) and an empty key (0). The split is at the first sign, so
        // "KEY=a=b" gives the value "a=b", and "KEY=" gives an empty one.
        if (equals <= 0)
            return usage(err, u"--option needs KEY=VALUE, got "_s + pair);
        const QString key = pair.left(equals);
        const bool known = std::any_of(action->options.cbegin(), action->options.cend(),
                                       [&key](const auto &option) { return option.first == key; });
        // The keys are checked against the action's own row, so a misspelt key is refused instead
        // of leaving the action on its default unnoticed.
        if (!known)
            return usage(err, action->name + u" takes no option "_s + key);
        request.options.insert(key, pair.mid(equals + 1));
    }

    // Declared before the runner, which keeps a reference to it, and so destroyed after it.
    SSDT ssdt(*config);
    RunActions runner(ssdt);
    // Set before the load too: a DSDT that needs a pre-patch leaves its patched copy there.
    if (!runner.setOutput(outputDir, &why))
        return usage(err, why);

    int exitCode = exitFailed;
    if (tablesPath != u"-"_s && !loadTables(runner, tablesPath, err, &exitCode, parser.value(efiOption)))
        return exitCode;

    // run does not throw: a failure inside the action comes back as an outcome with its reason, so
    // no handler is needed here.
    const RunResult result = runner.run(*action, request);
    // Done and stopped return from their cases; failed leaves the switch for the message at the
    // end, which also serves as the fallback for an outcome without a case.
    switch (result.outcome) {
    case RunOutcome::done:
        err << "tabrimont-run: " << action->name << " done: " << result.writtenFiles.join(u", "_s) << '\n';
        return exitDone;
    case RunOutcome::stopped:
        err << "tabrimont-run: " << action->name << " stopped: " << result.reason << '\n';
        return exitStopped;
    case RunOutcome::failed:
        break;
    }
    err << "tabrimont-run: " << action->name << " failed: " << result.reason << '\n';
    return exitFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before runTool asks for the arguments, and stands outside the try block so that
    // it is still alive while the handlers log.
    QCoreApplication app(argc, argv);
    // Whatever a mode lets escape still ends as an error line and a failure, never as an abort.
    try {
        return runTool();
    } catch (const std::exception &failure) {
        const QString why = QString::fromUtf8(failure.what());
        Log::error(u"执行失败: "_s + why);
        // A stream of its own is needed because runTool's was destroyed as the exception left it.
        // This one is a temporary, so its text is flushed at the end of the statement.
        QTextStream(stderr) << "tabrimont-run: failed: " << why << '\n';
    } catch (...) {
        // Reached by exceptions not derived from std::exception, which carry no text that could be
        // read here.
        Log::error(u"执行失败: 未知错误"_s);
        QTextStream(stderr) << "tabrimont-run: failed: unknown error\n";
    }
    // Both handlers fall through to this line; a normal run has already returned its own status.
    return exitFailed;
}
