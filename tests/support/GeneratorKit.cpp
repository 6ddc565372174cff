/*
 * Carries one generator case from firmware to verdict: it fills a temporary folder with tables,
 * runs an action or an engine call on them, and hands the written folder to the bar. A
 * GeneratorRun collects what each step leaves; a step that fails puts its reason into the run's
 * error and ends it, so the later fields keep their defaults. The tool folder is settled before
 * the engine is made, and the output folder before tables are loaded. Reading the snippets stands
 * apart from that path: it walks the JSON that plistlib's values are turned into, where each value
 * sits in an object under the name of its type.
 */
#include "support/GeneratorKit.h"

#include "support/PlistlibCheck.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString outcomeName(RunOutcome outcome)
{
    // A failed outcome leaves the switch and shares the return at the end, which also answers for
    // a value outside the enumeration.
    switch (outcome) {
    case RunOutcome::done:
        return u"done"_s;
    case RunOutcome::stopped:
        return u"stopped"_s;
    case RunOutcome::failed:
        break;
    }
    return u"failed"_s;
}

bool prepareFirmware(const GeneratorCase &generatorCase, const QString &firmwareDir, QString *error)
{
    if (!QDir().mkpath(firmwareDir)) {
        *error = u"cannot create "_s + firmwareDir;
        return false;
    }
    // A corpus machine and fixtures may be given together. The machine is copied first, and
    // QFile::copy does not overwrite, so an .aml fixture under the name of a corpus table ends the
    // preparation with an error.
    if (!generatorCase.corpusMachine.isEmpty()) {
        const QString machine = TestPaths::machineDir(generatorCase.corpusMachine);
        if (!QFileInfo(machine).isDir() || !GeneratedTableBar::copyTables(machine, firmwareDir)) {
            *error = u"cannot copy the corpus machine "_s + machine;
            return false;
        }
    }
    for (auto it = generatorCase.fixtures.cbegin(); it != generatorCase.fixtures.cend(); ++it) {
        if (it.value().endsWith(u".aml"_s)) {
            // A table made by the test itself (bytes no ASL source can give).
            if (!QFile::copy(it.value(), QDir(firmwareDir).filePath(it.key()))) {
                *error = u"cannot copy the table "_s + it.value();
                return false;
            }
            continue;
        }
        QString why;
        // The map's key becomes the table's file name whatever the source is called. Without
        // force, a fixture with semantic errors stops the case here.
        if (GeneratedTableBar::compileAsl(it.value(), firmwareDir, false, it.key(), &why).isEmpty()) {
            *error = u"the fixture "_s + it.value() + u" does not compile: "_s + why;
            return false;
        }
    }
    return true;
}

// A value of plistlib's canonical form under a key path of dictionaries; undefined when missing.
QJsonValue valueAt(const QJsonValue &root, const QStringList &keys)
{
    QJsonValue node = root;
    // Each key goes one dictionary deeper: for ACPI, Add the root's pairs are searched for ACPI,
    // then the pairs of the value found for Add. A node that is no dictionary has no pairs and
    // ends as undefined; an empty key list returns the root.
    for (const QString &key : keys) {
        const QJsonArray pairs = node.toObject().value(u"dict"_s).toArray();
        QJsonValue found = QJsonValue::Undefined;
        for (const QJsonValue &pair : pairs) {
            if (pair.toArray().at(0).toString() == key) {
                found = pair.toArray().at(1);
                break;
            }
        }
        if (found.isUndefined())
            return found;
        node = found;
    }
    return node;
}

QJsonArray arrayAt(const QJsonValue &root, const QStringList &keys)
{
    // A missing key and a value of another type both give an empty array, so the loops of
    // readSnippets simply add nothing for them.
    return valueAt(root, keys).toObject().value(u"array"_s).toArray();
}

QString stringOf(const QJsonValue &value)
{
    return value.toObject().value(u"string"_s).toString();
}

} // namespace

bool GeneratorKit::readSnippets(const QString &outputDir, SnippetSummary *summary, QString *error)
{
    QString why;
    // Both files are read before the summary is reset, so a failure leaves the caller's summary as
    // it was.
    const QJsonValue openCore = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_OC.plist"_s), &why);
    if (openCore.isUndefined()) {
        *error = u"patches_OC.plist: "_s + why;
        return false;
    }
    const QJsonValue clover = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_Clover.plist"_s), &why);
    if (clover.isUndefined()) {
        *error = u"patches_Clover.plist: "_s + why;
        return false;
    }
    *summary = {};
    for (const QJsonValue &entry : arrayAt(openCore, {u"ACPI"_s, u"Add"_s})) {
        summary->openCoreAdds << stringOf(valueAt(entry, {u"Path"_s}));
        summary->openCoreAddComments << stringOf(valueAt(entry, {u"Comment"_s}));
    }
    // Each patch appends one element to all four lists, an empty one where the key is missing, so
    // the same index means the same patch in each of them.
    for (const QJsonValue &entry : arrayAt(openCore, {u"ACPI"_s, u"Patch"_s})) {
        summary->openCorePatches << stringOf(valueAt(entry, {u"Comment"_s}));
        // Data values arrive as base64 text; a missing key decodes to no bytes.
        const auto data = [&entry](const QString &key) {
            return QByteArray::fromBase64(
                valueAt(entry, {key}).toObject().value(u"data"_s).toString().toLatin1());
        };
        summary->openCoreFinds << data(u"Find"_s);
        summary->openCoreTableSignatures << data(u"TableSignature"_s);
        summary->openCoreTableIds << data(u"OemTableId"_s);
    }
    // These entries are plain strings, not dictionaries, so no key is looked up in them.
    for (const QJsonValue &entry : arrayAt(clover, {u"ACPI"_s, u"SortedOrder"_s}))
        summary->cloverOrder << stringOf(entry);
    for (const QJsonValue &entry : arrayAt(clover, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s}))
        summary->cloverPatches << stringOf(valueAt(entry, {u"Comment"_s}));
    return true;
}

bool GeneratorRun::ok() const
{
    // A case that was expected to stop or fail never reaches the bar; it passes with checked still
    // false, as long as no error was recorded.
    return error.isEmpty() && (!checked || report.ok);
}

QString GeneratorRun::describe() const
{
    QStringList text;
    if (!error.isEmpty())
        text << error;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const RunResult &result = results.at(i);
        text << u"run "_s + QString::number(i + 1) + u": "_s + outcomeName(result.outcome) +
                    (result.reason.isEmpty() ? QString() : u" ("_s + result.reason + u')') + u", wrote "_s +
                    (result.writtenFiles.isEmpty() ? u"nothing"_s : result.writtenFiles.join(u", "_s));
        for (const QString &warning : result.warnings)
            text << u"  warning: "_s + warning;
        for (const QString &logged : result.errors)
            text << u"  error: "_s + logged;
    }
    if (checked && !report.ok)
        text << u"the generated tables fail the bar:"_s << report.failures;
    return text.join(u'\n');
}

void GeneratorKit::useTemporaryToolDir()
{
    // A folder chosen from outside wins. After the first successful call the variable is set by
    // this function itself, so later calls return here too.
    if (qEnvironmentVariableIsSet("TABRIMONT_TOOL_DIR"))
        return;
    // Lives until the process ends: engines made later still find their tools there.
    static QTemporaryDir tools(QDir::tempPath() + u"/tabrimont-kit-tools-XXXXXX"_s);
    if (tools.isValid())
        qputenv("TABRIMONT_TOOL_DIR", QFile::encodeName(tools.path()));
}

GeneratorRun GeneratorKit::run(const GeneratorCase &generatorCase)
{
    GeneratorRun run;
    useTemporaryToolDir();
    run.work = std::make_shared<QTemporaryDir>(QDir::tempPath() + u"/tabrimont-kit-XXXXXX"_s);
    if (!run.work->isValid()) {
        run.error = u"cannot create a temporary folder"_s;
        return run;
    }
    if (qEnvironmentVariableIsSet("TABRIMONT_BAR_KEEP"))
        run.work->setAutoRemove(false);
    run.firmwareDir = run.work->filePath(u"firmware"_s);
    run.outputDir = run.work->filePath(u"out"_s);

    const bool hasFirmware = !generatorCase.corpusMachine.isEmpty() || !generatorCase.fixtures.isEmpty();
    if (hasFirmware && !prepareFirmware(generatorCase, run.firmwareDir, &run.error))
        return run;

    // Stays null when the case brings its own call; the loop below chooses between the two by this
    // pointer.
    const RunAction *action = nullptr;
    if (!generatorCase.call) {
        action = RunActions::find(generatorCase.action);
        if (!action) {
            run.error = u"no action "_s + generatorCase.action + u" in the action table"_s;
            return run;
        }
    }

    // Overrides only this option of the case's config, because the bar needs the .dsl beside each
    // expected table.
    AcpiConfigChanges changes;
    changes.deleteDsl = false;
    run.ssdt = std::make_shared<SSDT>(generatorCase.config.copyWith(changes));
    run.runner = std::make_shared<RunActions>(*run.ssdt);
    QString why;
    if (!run.runner->setOutput(run.outputDir, &why)) {
        run.error = why;
        return run;
    }
    if (hasFirmware && generatorCase.loadFirmware && !run.runner->loadTables(run.firmwareDir)) {
        run.error = u"the firmware tables of "_s + run.firmwareDir + u" did not load"_s;
        return run;
    }

    // A count of zero or less still gives one run. All runs share one engine and one output
    // folder, so a later run meets what the earlier ones left.
    for (int i = 0; i < std::max(generatorCase.runs, 1); ++i) {
        SSDT &ssdt = *run.ssdt;
        run.results.append(action ? run.runner->run(*action, generatorCase.request)
                                  : run.runner->run(u"test call"_s, generatorCase.output,
                                                    [&] { generatorCase.call(ssdt); }));
        // The result is appended before it is judged, so describe() can show the warnings and
        // errors of the run that ended the case.
        if (run.results.last().outcome != generatorCase.expectedOutcome) {
            run.error = u"run "_s + QString::number(i + 1) + u" ended "_s +
                        outcomeName(run.results.last().outcome) + u", expected "_s +
                        outcomeName(generatorCase.expectedOutcome);
            return run;
        }
    }
    // An expected stop or failure ends here with no error and no report, which ok() accepts.
    if (generatorCase.expectedOutcome != RunOutcome::done)
        return run;
    if (!hasFirmware) {
        run.error = u"the bar needs firmware to load the new tables beside: give fixtures or a corpus "
                    u"machine (loadFirmware false runs without loading them)"_s;
        return run;
    }

    BarCase bar = generatorCase.bar;
    bar.firmwareDir = run.firmwareDir;
    bar.outputDir = run.outputDir;
    // Tables are gathered over all runs without duplicates: with two runs that both write
    // SSDT-QVNE.aml, it is expected once. Plists and .dsl files are passed over.
    if (bar.expectedTables.isEmpty()) {
        for (const RunResult &result : std::as_const(run.results)) {
            for (const QString &file : result.writtenFiles) {
                if (file.endsWith(u".aml"_s) && !bar.expectedTables.contains(file))
                    bar.expectedTables << file;
            }
        }
    }
    run.report = GeneratedTableBar::check(bar);
    run.checked = true;
    return run;
}

bool GeneratorKit::verify(const GeneratorCase &generatorCase, const char *file, int line)
{
    const GeneratorRun run = GeneratorKit::run(generatorCase);
    if (run.ok()) {
        if (qEnvironmentVariableIsSet("TABRIMONT_BAR_VERBOSE"))
            qInfo().noquote() << run.report.log;
        return true;
    }
    if (run.checked)
        qInfo().noquote() << run.report.log;
    // qFail records the failure but does not leave the test function; the false returned below
    // lets the macro do that.
    QTest::qFail(run.describe().toUtf8().constData(), file, line);
    return false;
}
