// What the program leaves on disk is one consistent state, whatever fails or crashes: the developer
// tool runs an action, a SleepHook source, a batch and a merge in child processes while the fault
// shim fails its N-th write, fsync, rename, mkdir, link or unlink under the folder, for every N of
// every kind, or while it is killed at random instants. After each run and the next holder of the
// folders' locks: the folder holds all of the run (a run that succeeded) or is byte for byte as it
// was (one that failed, with a red line naming the file and the cause), the snippets read (by our
// reader and python3's plistlib) and agree, every table they list is there and whole, and nothing
// of the transaction is left. Last, a batch and a merge of its results at the same time.
#include "support/FaultInjection.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/PlistParser.h"
#include "core/FolderLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Under the sanitizers each run is several times slower: every third N of each kind there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int stride = 3;
constexpr int killRounds = 4;
#else
constexpr int stride = 1;
constexpr int killRounds = 10;
#endif
constexpr int parallelRuns = 4;

using Snapshot = QMap<QString, QByteArray>;

struct ToolRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

QString describe(const ToolRun &run)
{
    return u"exit "_s + QString::number(run.exitCode) + (run.crashed ? u" (crashed)"_s : QString()) + u'\n' +
           run.err + u'\n' + run.out.right(2500);
}

std::unique_ptr<QProcess> startTool(const QStringList &arguments, const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    return process;
}

ToolRun finish(QProcess &process, int timeoutMs = 300'000)
{
    ToolRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish\n"_s;
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

ToolRun runTool(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    auto process = startTool(arguments, environment);
    return finish(*process);
}

// The next holder of the folders' locks: this executable takes them, which undoes what a killed
// or failed writer left half done.
QString holdLocks(const QStringList &folders)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{u"--hold"_s} + folders);
    if (!child.waitForFinished(60'000) || child.exitCode() != 0)
        return u"taking the locks failed: "_s + QString::fromUtf8(child.readAll());
    return {};
}

// Files a transaction of the program keeps while it runs: none may stay.
QStringList leftovers(const QString &base)
{
    QStringList found;
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    static const QRegularExpression stamped(u"\\.\\d{10,}\\.(aml|dsl)$"_s);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.contains(u".tabrimont"_s) || name.endsWith(u".part"_s) || stamped.match(name).hasMatch())
            found << QDir(base).relativeFilePath(path);
    }
    return found;
}

// A table is whole: its header's length is the file's, and its bytes sum to zero.
QString wholeTable(const QString &path)
{
    const QByteArray bytes = TestFiles::readFile(path);
    if (bytes.size() < 36)
        return path + u" is no table"_s;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const quint32 length =
        quint32(data[4]) | quint32(data[5]) << 8 | quint32(data[6]) << 16 | quint32(data[7]) << 24;
    if (length != quint32(bytes.size()))
        return path + u" is cut short"_s;
    unsigned char sum = 0;
    for (const char byte : bytes)
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(byte));
    return sum == 0 ? QString() : path + u" has a wrong checksum"_s;
}

// The snippets of an output folder read (our reader and plistlib), agree on the tables, and every
// table they list is there and whole; a table on disk is listed by both or by neither.
QString checkOutputFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return {};
    const QDir dir(folder);
    const QString openCore = dir.filePath(u"patches_OC.plist"_s);
    const QString clover = dir.filePath(u"patches_Clover.plist"_s);
    if (!QFileInfo::exists(openCore) && !QFileInfo::exists(clover))
        return {};
    for (const QString &snippet : {openCore, clover}) {
        if (PlistParser().loadPlist(snippet).status != PlistParseStatus::success)
            return snippet + u" does not read"_s;
        QString error;
        if (PlistlibCheck::load(snippet, &error).isUndefined())
            return snippet + u" does not read with plistlib: "_s + error;
    }
    SnippetSummary snippets;
    QString error;
    if (!GeneratorKit::readSnippets(folder, &snippets, &error))
        return error;
    QStringList adds = snippets.openCoreAdds;
    QStringList order = snippets.cloverOrder;
    adds.sort();
    order.sort();
    if (adds != order)
        return u"the snippets disagree: "_s + adds.join(u", "_s) + u" / "_s + order.join(u", "_s);
    for (const QString &table : std::as_const(adds)) {
        if (!QFileInfo(dir.filePath(table)).isFile())
            return table + u" is listed but not there"_s;
        if (const QString problem = wholeTable(dir.filePath(table)); !problem.isEmpty())
            return problem;
    }
    for (const QString &table : dir.entryList({u"*.aml"_s}, QDir::Files)) {
        if (!adds.contains(table))
            return table + u" is there but listed by no snippet"_s;
    }
    for (const QString &record : dir.entryList({u".patches_*.owners.json"_s}, QDir::Files | QDir::Hidden)) {
        QJsonParseError jsonError{};
        QJsonDocument::fromJson(TestFiles::readFile(dir.filePath(record)), &jsonError);
        if (jsonError.error != QJsonParseError::NoError)
            return record + u" does not read"_s;
    }
    return {};
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            TestFiles::writeFile(target, TestFiles::readFile(path));
    }
}

// One kind of run: how its folder starts, the tool's arguments, the folders it locks, and what
// must hold of the folder whatever happened.
struct Scenario {
    QString name;
    std::function<void(const QString &base)> prepare;
    std::function<QStringList(const QString &base)> arguments;
    QStringList locked;        // relative to base
    QStringList outputFolders; // relative to base: snippets and tables checked
    // A batch changes two folders one after the other, each whole or not at all: "Results" (with
    // the numbered copy of what it held) and its own folder. Empty: the run changes one.
    QStringList units;
};

// The entries of a snapshot that belong to a unit (a path prefix).
Snapshot part(const Snapshot &snapshot, const QString &unit)
{
    Snapshot entries;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it.key().startsWith(unit))
            entries.insert(it.key(), it.value());
    }
    return entries;
}

// The files below one folder of a snapshot, by their path inside it.
Snapshot inside(const Snapshot &snapshot, const QString &folder)
{
    Snapshot entries;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it.key().startsWith(folder + u'/'))
            entries.insert(it.key().mid(folder.size() + 1), it.value());
    }
    return entries;
}

} // namespace

class TestFaultLoops : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware;
    QString _resultsA; // a batch's results: SSDT-HPET and SSDT-LID
    QString _resultsB; // a later batch's: SSDT-HPET, SSDT-LID and SSDT-LED

    QString base(const QString &name) const { return _work.filePath(name); }

    QStringList lockedIn(const Scenario &scenario, const QString &root) const
    {
        QStringList folders;
        for (const QString &folder : scenario.locked)
            folders << QDir(root).filePath(folder);
        return folders;
    }

    // After a run and the next holder: all of the run or none of it, consistent, nothing left.
    void checkAfter(const Scenario &scenario, const QString &root, const ToolRun &run, const Snapshot &before,
                    const Snapshot &after, const QString &what, bool killed = false)
    {
        const QString held = holdLocks(lockedIn(scenario, root));
        QVERIFY2(held.isEmpty(), qPrintable(what + u": "_s + held));
        const Snapshot state = TestFiles::treeSnapshot(root);
        const QStringList left = leftovers(root);
        QVERIFY2(left.isEmpty(),
                 qPrintable(what + u": left "_s + left.join(u", "_s) + u'\n' + describe(run)));
        for (const QString &folder : scenario.outputFolders) {
            const QString problem = checkOutputFolder(QDir(root).filePath(folder));
            QVERIFY2(problem.isEmpty(), qPrintable(what + u": "_s + problem + u'\n' + describe(run)));
        }
        // Killed: each folder the run changes is as before or as after, never between.
        const QStringList units = scenario.units.isEmpty() ? QStringList{QString()} : scenario.units;
        for (const QString &unit : killed ? units : QStringList()) {
            const Snapshot now = part(state, unit);
            QVERIFY2(now == part(before, unit) || now == part(after, unit),
                     qPrintable(what + u": "_s + (unit.isEmpty() ? u"the folder"_s : unit) +
                                u" neither as before nor as after: "_s +
                                TestFiles::treeChanges(part(after, unit), now) + u'\n' + describe(run)));
        }
        if (killed)
            return;
        QVERIFY2(!run.crashed, qPrintable(what + u'\n' + describe(run)));
        if (run.exitCode == 0) {
            QVERIFY2(state == after,
                     qPrintable(what + u" succeeded, but: "_s + TestFiles::treeChanges(after, state)));
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(what + u'\n' + describe(run)));
        if (!scenario.units.isEmpty() && !run.out.contains(u"批量生成SSDT失败"_s)) {
            // An action of the batch failed alone; the batch went on, and "Results" is its copy.
            QVERIFY2(inside(state, scenario.units.first()) == inside(state, scenario.units.last()),
                     qPrintable(what + u": Results is no copy of the batch folder\n"_s + describe(run)));
        } else {
            const QString unit = scenario.units.isEmpty() ? QString() : scenario.units.first();
            QVERIFY2(part(state, unit) == part(before, unit),
                     qPrintable(what + u" failed, but: "_s +
                                TestFiles::treeChanges(part(before, unit), part(state, unit)) + u'\n' +
                                describe(run)));
        }
        // One red line names the file and the cause in words.
        QVERIFY2(run.out.contains(u"[ERROR] "_s) && !run.out.contains(u"Unknown error"_s) &&
                     (run.out.contains(u"磁盘空间不足"_s) || run.out.contains(u"I/O 错误"_s)),
                 qPrintable(what + u'\n' + describe(run)));
        // A batch that failed as a whole never ends as done.
        if (run.out.contains(u"批量生成SSDT失败"_s))
            QVERIFY2(!run.out.contains(u"批量生成SSDT完成"_s), qPrintable(what + u'\n' + describe(run)));
    }

    // The run once undisturbed (how many calls of each kind it makes, what it leaves), then with
    // each call failing in turn, several runs at a time.
    // The folder a scenario starts from, made once and copied for every run.
    QString templateOf(const Scenario &scenario)
    {
        const QString folder = base(scenario.name + u"-template"_s);
        if (!QFileInfo::exists(folder))
            scenario.prepare(folder);
        return folder;
    }
    void freshCopy(const Scenario &scenario, const QString &root)
    {
        QDir(root).removeRecursively();
        copyTree(templateOf(scenario), root);
    }

    void loop(const Scenario &scenario)
    {
        const QString reference = base(scenario.name + u"-reference"_s);
        freshCopy(scenario, reference);
        const Snapshot before = TestFiles::treeSnapshot(reference);
        const QString countFile = base(scenario.name + u"-counts"_s);
        const ToolRun first = runTool(scenario.arguments(reference),
                                      FaultInjection::environment({reference, u"write"_s, 0}, countFile));
        QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
        QVERIFY(holdLocks(lockedIn(scenario, reference)).isEmpty());
        const Snapshot after = TestFiles::treeSnapshot(reference);
        QVERIFY2(after != before, "the run changed nothing");
        const QMap<QString, int> counts = FaultInjection::counts(countFile);
        QStringList calls;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            calls << it.key() + u' ' + QString::number(it.value());
        qInfo("%s: %s", qPrintable(scenario.name), qPrintable(calls.join(u", "_s)));

        struct Job {
            QString what;
            QString root;
            std::unique_ptr<QProcess> process;
        };
        QList<std::pair<QString, int>> faults;
        for (const QString &operation : FaultInjection::operations()) {
            for (int n = 1; n <= counts.value(operation); n += stride)
                faults.append({operation, n});
        }
        QVERIFY2(counts.value(u"write"_s) > 0 && counts.value(u"fsync"_s) > 0 &&
                     counts.value(u"rename"_s) > 0,
                 qPrintable(QStringList(counts.keys()).join(u", "_s)));
        for (qsizetype start = 0; start < faults.size(); start += parallelRuns) {
            std::vector<Job> jobs;
            for (qsizetype i = start; i < std::min(faults.size(), start + parallelRuns); ++i) {
                const auto &[operation, n] = faults.at(i);
                Job job;
                job.what = scenario.name + u": "_s + operation + u" #"_s + QString::number(n);
                job.root = base(scenario.name + u'-' + operation + u'-' + QString::number(n));
                freshCopy(scenario, job.root);
                job.process = startTool(scenario.arguments(job.root),
                                        FaultInjection::environment({job.root, operation, n}));
                jobs.push_back(std::move(job));
            }
            for (Job &job : jobs) {
                const ToolRun run = finish(*job.process);
                checkAfter(scenario, job.root, run, before, after, job.what);
                if (QTest::currentTestFailed())
                    return;
                QDir(job.root).removeRecursively();
            }
        }
    }

    // Killed at random instants of a slowed run: the next holder finds it whole or undone, and the
    // run made again ends as usual.
    void killAtRandom(const Scenario &scenario)
    {
        const QString reference = base(scenario.name + u"-kill-reference"_s);
        freshCopy(scenario, reference);
        const Snapshot before = TestFiles::treeSnapshot(reference);
        FaultInjection::Fault slow{reference, u"write"_s, 0};
        slow.slowMicroseconds = 4000;
        QElapsedTimer timer;
        timer.start();
        const ToolRun first = runTool(scenario.arguments(reference), FaultInjection::environment(slow));
        const int duration = int(timer.elapsed());
        QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
        QVERIFY(holdLocks(lockedIn(scenario, reference)).isEmpty());
        const Snapshot after = TestFiles::treeSnapshot(reference);
        int midway = 0;
        for (int round = 0; round < killRounds; ++round) {
            const QString root = base(scenario.name + u"-kill-"_s + QString::number(round));
            freshCopy(scenario, root);
            FaultInjection::Fault fault = slow;
            fault.folder = root;
            auto process = startTool(scenario.arguments(root), FaultInjection::environment(fault));
            const int at = int(QRandomGenerator::global()->bounded(std::max(duration, 50)));
            process->waitForStarted();
            QThread::msleep(static_cast<unsigned long>(at));
            process->kill();
            ToolRun run = finish(*process);
            run.crashed = true;
            const Snapshot killedState = TestFiles::treeSnapshot(root);
            if (killedState != before && killedState != after)
                ++midway;
            checkAfter(scenario, root, run, before, after,
                       scenario.name + u" killed after "_s + QString::number(at) + u" ms"_s, true);
            if (QTest::currentTestFailed())
                return;
            const ToolRun again = runTool(scenario.arguments(root));
            QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
            for (const QString &folder : scenario.outputFolders) {
                const QString problem = checkOutputFolder(QDir(root).filePath(folder));
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
            }
            QVERIFY(leftovers(root).isEmpty());
            QDir(root).removeRecursively();
        }
        qInfo("%s: killed with the folder half changed in %d of %d rounds", qPrintable(scenario.name), midway,
              killRounds);
    }

    Scenario actionScenario() const
    {
        // An earlier run of another table and of this one with another IRQ choice: the run
        // replaces its own entries beside another table's.
        const QString firmware = _firmware;
        return {u"action"_s,
                [firmware](const QString &root) {
                    QDir(root).removeRecursively();
                    const QString out = QDir(root).filePath(u"out"_s);
                    runTool({firmware, out, u"SSDT-LID"_s});
                    runTool({firmware, out, u"SSDT-HPET"_s, u"--option"_s, u"choice=RTC:8"_s});
                },
                [firmware](const QString &root) {
                    return QStringList{firmware, QDir(root).filePath(u"out"_s), u"SSDT-HPET"_s};
                },
                {u"out"_s},
                {u"out"_s},
                {}};
    }

    Scenario sleepHookScenario() const
    {
        const QString firmware = _firmware;
        return {
            u"sleep-hook"_s,
            [firmware](const QString &root) {
                QDir(root).removeRecursively();
                const QString out = QDir(root).filePath(u"out"_s);
                runTool({u"--sleep-hook"_s, firmware, out, u"SSDT-LID"_s});
                runTool({u"--sleep-hook"_s, firmware, out, u"SSDT-LED"_s});
            },
            [firmware](const QString &root) {
                return QStringList{u"--sleep-hook"_s, firmware, QDir(root).filePath(u"out"_s), u"SSDT-LID"_s};
            },
            {u"out"_s},
            {u"out"_s},
            {}};
    }

    Scenario batchScenario() const
    {
        // "Results" holds a merged configuration the batch did not make: it is kept aside.
        const QString firmware = _firmware;
        const QString resultsA = _resultsA;
        return {u"batch"_s,
                [resultsA](const QString &root) {
                    QDir(root).removeRecursively();
                    copyTree(resultsA, QDir(root).filePath(u"outdir/Results"_s));
                    TestFiles::writeFile(QDir(root).filePath(u"outdir/Results/config.plist"_s),
                                         "the user's merge");
                },
                [firmware](const QString &root) {
                    return QStringList{firmware,
                                       QDir(root).filePath(u"outdir"_s),
                                       u"--batch"_s,
                                       u"SSDT-HPET,SSDT-LID,SSDT-LED"_s,
                                       u"--stability-poll"_s,
                                       u"10"_s};
                },
                {u"outdir/Results"_s, u"outdir/Batch-定制SSDT"_s},
                {u"outdir/Results"_s, u"outdir/Batch-定制SSDT"_s},
                {u"outdir/Results"_s, u"outdir/Batch-定制SSDT"_s}};
    }

    Scenario mergeScenario() const
    {
        const QString resultsB = _resultsB;
        return {u"merge"_s,
                [resultsB](const QString &root) {
                    QDir(root).removeRecursively();
                    copyTree(resultsB, QDir(root).filePath(u"out"_s));
                    const QString oc = QDir(root).filePath(u"EFI/OC"_s);
                    QDir().mkpath(QDir(oc).filePath(u"ACPI"_s));
                    TestFiles::writeFile(QDir(oc).filePath(u"config.plist"_s),
                                         TestFiles::readFile(QString::fromUtf8(TABRIMONT_SHARED_DIR) +
                                                             u"/configs/opencore-Sample.plist"_s));
                    // The user's own table of a name the merge brings: kept aside first.
                    TestFiles::writeFile(QDir(oc).filePath(u"ACPI/SSDT-HPET.aml"_s),
                                         "the user's own HPET table");
                },
                [](const QString &root) {
                    return QStringList{u"--merge"_s, QDir(root).filePath(u"EFI/OC/config.plist"_s),
                                       QDir(root).filePath(u"out"_s)};
                },
                {u"out"_s, u"EFI/OC"_s},
                {u"out"_s},
                {}};
    }

    // The merged copy into the results folder ("是否覆盖目标EFI: 否"): the configuration stays as it
    // is, the copy and its bookkeeping are the folder's one change.
    Scenario mergeIntoResultsScenario() const
    {
        Scenario scenario = mergeScenario();
        scenario.name = u"merge-into-results"_s;
        scenario.arguments = [](const QString &root) {
            return QStringList{u"--merge"_s, QDir(root).filePath(u"EFI/OC/config.plist"_s),
                               QDir(root).filePath(u"out"_s), u"--no-overwrite-efi"_s};
        };
        scenario.locked = {u"out"_s};
        return scenario;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_work.isValid());
        GeneratorKit::useTemporaryToolDir();
        _firmware = _work.filePath(u"firmware"_s);
        QString error;
        QVERIFY2(
            !GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"tools"_s, u"fault_loop_laptop.asl"_s),
                                           _firmware, false, u"DSDT.aml"_s, &error)
                 .isEmpty(),
            qPrintable(error));
        const auto batch = [&](const QString &name, const QString &actions) {
            const QString out = _work.filePath(name);
            const ToolRun run =
                runTool({_firmware, out, u"--batch"_s, actions, u"--stability-poll"_s, u"10"_s});
            if (run.exitCode != 0)
                qWarning("%s", qPrintable(describe(run)));
            return QDir(out).filePath(u"Results"_s);
        };
        _resultsA = batch(u"batch-a"_s, u"SSDT-HPET,SSDT-LID"_s);
        _resultsB = batch(u"batch-b"_s, u"SSDT-HPET,SSDT-LID,SSDT-LED"_s);
        QVERIFY(QFileInfo::exists(QDir(_resultsA).filePath(u"SSDT-SleepHook.aml"_s)));
        QVERIFY(QFileInfo::exists(QDir(_resultsB).filePath(u"SSDT-LED.aml"_s)));
    }

    void everyFailingCallOfAnAction() { loop(actionScenario()); }
    void everyFailingCallOfASleepHookRun() { loop(sleepHookScenario()); }
    void everyFailingCallOfABatch() { loop(batchScenario()); }
    void everyFailingCallOfAMerge() { loop(mergeScenario()); }
    void everyFailingCallOfAMergeIntoTheResults() { loop(mergeIntoResultsScenario()); }

    // A disk whose every fsync fails (EIO): nothing is said to be saved, the run fails with the
    // cause, and the folder is as it was. The file's bytes would read right, so only the answer
    // of fsync tells the failure.
    void failingFsyncIsNeverReportedAsSaved_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("action") << u"action"_s;
        QTest::newRow("sleep hook") << u"sleep-hook"_s;
        QTest::newRow("merge in place") << u"merge"_s;
        QTest::newRow("merge into the results") << u"merge-into-results"_s;
    }
    void failingFsyncIsNeverReportedAsSaved()
    {
        QFETCH(QString, which);
        const Scenario scenario = which == u"action"_s       ? actionScenario()
                                  : which == u"sleep-hook"_s ? sleepHookScenario()
                                  : which == u"merge"_s      ? mergeScenario()
                                                             : mergeIntoResultsScenario();
        const QString root = base(scenario.name + u"-fsync"_s);
        freshCopy(scenario, root);
        const Snapshot before = TestFiles::treeSnapshot(root);
        FaultInjection::Fault fault{root, u"fsync"_s, 1};
        fault.sticky = true;
        const ToolRun run = runTool(scenario.arguments(root), FaultInjection::environment(fault));
        QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
        QVERIFY2(run.out.contains(u"I/O 错误"_s), qPrintable(describe(run)));
        for (const QString &said : {u"已成功保存文件到"_s, u"保存配置成功"_s, u"合并已完成"_s})
            QVERIFY2(!run.out.contains(said), qPrintable(describe(run)));
        QVERIFY(holdLocks(lockedIn(scenario, root)).isEmpty());
        const Snapshot after = TestFiles::treeSnapshot(root);
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        QVERIFY(leftovers(root).isEmpty());
    }

    void batchKilledAtRandomInstants() { killAtRandom(batchScenario()); }
    void mergeKilledAtRandomInstants() { killAtRandom(mergeScenario()); }

    // A batch and an in-place merge of its results at once, over and over: the merge takes one
    // results folder whole, the earlier or the later one, never a mix, and copies exactly its tables.
    void batchAndMergeOfItsResultsAtOnce()
    {
        const auto tablesOf = [](const QString &results) {
            SnippetSummary snippets;
            QString error;
            GeneratorKit::readSnippets(results, &snippets, &error);
            return snippets.openCoreAdds;
        };
        const QStringList tablesA = tablesOf(_resultsA);
        const QStringList tablesB = tablesOf(_resultsB);
        QVERIFY(tablesA != tablesB);
        int merged = 0;
        for (int round = 0; round < 6; ++round) {
            const QString root = base(u"race-"_s + QString::number(round));
            copyTree(_resultsA, QDir(root).filePath(u"outdir/Results"_s));
            const QString oc = QDir(root).filePath(u"EFI/OC"_s);
            QDir().mkpath(QDir(oc).filePath(u"ACPI"_s));
            const QString config = QDir(oc).filePath(u"config.plist"_s);
            TestFiles::writeFile(config, TestFiles::readFile(QString::fromUtf8(TABRIMONT_SHARED_DIR) +
                                                             u"/configs/opencore-Sample.plist"_s));
            auto batch = startTool({_firmware, QDir(root).filePath(u"outdir"_s), u"--batch"_s,
                                    u"SSDT-HPET,SSDT-LID,SSDT-LED"_s, u"--stability-poll"_s, u"10"_s},
                                   QProcessEnvironment::systemEnvironment());
            QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(300)));
            const ToolRun merge = runTool({u"--merge"_s, config, QDir(root).filePath(u"outdir/Results"_s)});
            const ToolRun batchRun = finish(*batch);
            QVERIFY2(batchRun.exitCode == 0, qPrintable(describe(batchRun)));
            QVERIFY2(merge.exitCode == 0 || merge.exitCode == 3, qPrintable(describe(merge)));
            if (merge.exitCode != 0)
                continue;
            ++merged;
            // The tables the configuration lists of either results folder.
            QStringList added;
            const PlistValue adds =
                PlistParser().loadPlist(config).map.value(u"ACPI"_s).toDict().value(u"Add"_s);
            for (const PlistValue &entry : adds.toArray()) {
                const QString path = entry.toDict().value(u"Path"_s).toString();
                if (tablesA.contains(path) || tablesB.contains(path))
                    added << path;
            }
            added.sort();
            QStringList sortedA = tablesA;
            QStringList sortedB = tablesB;
            sortedA.sort();
            sortedB.sort();
            const bool earlier = added == sortedA;
            QVERIFY2(earlier || added == sortedB, qPrintable(added.join(u", "_s)));
            const QString from = earlier ? _resultsA : _resultsB;
            QStringList copied = QDir(QDir(oc).filePath(u"ACPI"_s)).entryList(QDir::Files | QDir::Hidden);
            copied.sort();
            QCOMPARE(copied, added);
            for (const QString &table : std::as_const(added))
                QCOMPARE(TestFiles::readFile(QDir(oc).filePath(u"ACPI/"_s + table)),
                         TestFiles::readFile(QDir(from).filePath(table)));
            QVERIFY(leftovers(root).isEmpty());
        }
        QVERIFY2(merged > 0, "no merge ran beside a batch");
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == u"--hold"_s) {
        try {
            std::vector<std::unique_ptr<FolderLock>> locks;
            for (const QString &folder : arguments.mid(2))
                locks.push_back(std::make_unique<FolderLock>(folder));
        } catch (const std::exception &failure) {
            std::fputs(failure.what(), stdout);
            return 1;
        }
        return 0;
    }
    TestFaultLoops test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faultloops.moc"
