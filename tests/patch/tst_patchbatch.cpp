// Single runs and both kinds of batch through the real engine on corpus machines: the batch folder
// and "Results" hold exactly the batch's files, what was there before is gone, and the snippets of
// a batch pass the bar as a whole.
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"
#include "patch/PatchCatalogue.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

ActionDescriptor action(const QString &name)
{
    return *PatchCatalogue::descriptor(name);
}

// Every file below a folder by relative path, hidden ones included.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

QStringList tablesIn(const QString &folder)
{
    return QDir(folder).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
}

// One corpus machine loaded into an engine whose output directory is a folder of its own.
struct Machine {
    QTemporaryDir work;
    QString firmware;
    QString output;
    std::unique_ptr<SSDT> engine;
    std::unique_ptr<ACPIToolManager> manager;
    QStringList errors;

    bool load(const QString &name)
    {
        firmware = work.filePath(u"firmware"_s);
        output = work.filePath(u"out"_s);
        if (!QDir().mkpath(firmware) || !QDir().mkpath(output) ||
            !GeneratedTableBar::copyTables(TestPaths::machineDir(name), firmware))
            return false;
        QFile::remove(QDir(firmware).filePath(u"SOURCE.txt"_s));
        AcpiConfigChanges changes;
        changes.outputDirectory = output;
        changes.deleteDsl = false; // the bar compiles the kept sources
        engine = std::make_unique<SSDT>(AcpiConfig().copyWith(changes));
        manager = std::make_unique<ACPIToolManager>(*engine);
        manager->stabilityPollMs = 100;
        return manager->loadTables(firmware).has_value();
    }

    ACPIToolManager::Callback onError()
    {
        return [this](const QString &text) { errors << text; };
    }

    // The context the view model builds after a load: the DSDT's IRQ devices and choice "C".
    PatchContext base(bool prebuilt) const
    {
        const IrqDeviceList devs = engine->listIrqs();
        return PatchContext(QVariant(), devs, SSDT::getIrqChoice(devs, u"C"_s).targetIrqs, prebuilt);
    }
};

PatchContext withPanelValues(const ActionDescriptor &entry, const PatchContext &base)
{
    QVariant option;
    if (entry.name() == u"SSDT-USBX"_s)
        option = QVariant::fromValue(SSDT::defaultUsbxProperties());
    return base.withOptionValue(option);
}

} // namespace

class TestPatchBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GeneratorKit::useTemporaryToolDir(); }

    void batchesOnCorpusMachines_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines()) {
            // Three machines of different makers and ages are enough for the batch's own behaviour;
            // the generators sweep the corpus themselves.
            if (machine == u"asrock-b450m-pro4-ryzen-desktop"_s || machine == u"thinkpad-t480-kabylaker"_s ||
                machine == u"asus-x509ja-icelake"_s)
                QTest::newRow(qPrintable(machine)) << machine;
        }
    }
    void batchesOnCorpusMachines()
    {
        QFETCH(QString, machine);
        Machine bench;
        QVERIFY2(bench.load(machine), qPrintable(machine));
        const QString results = QDir(bench.output).filePath(u"Results"_s);

        // A single run into "Results", and something an earlier run left there.
        bench.manager->runPatch(action(u"SSDT-HPET"_s), bench.base(false), bench.onError());
        QCOMPARE(bench.errors, QStringList{});
        QVERIFY(QFileInfo::exists(QDir(results).filePath(u"SSDT-HPET.aml"_s)));
        QVERIFY(QFile::copy(QDir(results).filePath(u"SSDT-HPET.aml"_s),
                            QDir(results).filePath(u"SSDT-OLD.aml"_s)));

        // Custom: from the loaded tables, both snippets saved once at the end.
        const QString custom = u"Row-定制SSDT"_s;
        const QList<ActionDescriptor> customActions{action(u"SSDT-HPET"_s), action(u"SSDT-PLUG"_s),
                                                    action(u"SSDT-AWAC"_s), action(u"SSDT-USBX"_s),
                                                    action(u"SSDT-QVNE"_s), action(u"Check-System-State"_s)};
        bench.manager->runPatchBatch(custom, [&] {
            bench.manager->runPatches(customActions, bench.base(false), withPanelValues, bench.onError(),
                                      custom, false);
        });
        bench.manager->copyPatchOutputToResults(custom);
        QCOMPARE(bench.errors, QStringList{});
        const QString customFolder = QDir(bench.output).filePath(custom);
        QCOMPARE(filesBelow(results), filesBelow(customFolder));
        QVERIFY(!QFileInfo::exists(QDir(results).filePath(u"SSDT-OLD.aml"_s)));
        QVERIFY(tablesIn(results).contains(u"SSDT-HPET.aml"_s));
        QVERIFY(tablesIn(results).contains(u"SSDT-QVNE.aml"_s));
        QVERIFY(tablesIn(results).contains(u"SSDT-USBX.aml"_s));
        BarCase bar;
        bar.firmwareDir = bench.firmware;
        bar.outputDir = results;
        bar.expectedTables = tablesIn(results);
        QVERIFY_GENERATED_TABLES(bar);

        // Prebuilt: the fixed templates, the snippets written by every action; the custom batch's
        // output leaves "Results".
        const QString prebuilt = u"Row-预制SSDT"_s;
        const QList<ActionDescriptor> prebuiltActions{action(u"SSDT-PLUG-ALT"_s), action(u"SSDT-QVNE"_s),
                                                      action(u"SSDT-USBX"_s)};
        bench.manager->runPatches(prebuiltActions, bench.base(true), withPanelValues, bench.onError(),
                                  prebuilt);
        QCOMPARE(bench.errors, QStringList{});
        QCOMPARE(filesBelow(results), filesBelow(QDir(bench.output).filePath(prebuilt)));
        // SSDT-USBX has no fixed form.
        QCOMPARE(tablesIn(results), (QStringList{u"SSDT-PLUG-ALT.aml"_s, u"SSDT-QVNE.aml"_s}));
        // The custom batch's folder is its own and stays.
        QVERIFY(QFileInfo::exists(QDir(customFolder).filePath(u"SSDT-HPET.aml"_s)));
        bar.expectedTables = tablesIn(results);
        QVERIFY_GENERATED_TABLES(bar);
    }

    // SSDT-SleepHook follows the sleep-hook tables a batch produced, once, at the batch's end; after
    // a single run it follows what "Results" holds and registers.
    void sleepHookFollowsItsSources()
    {
        const QString laptop = u"thinkpad-t480-kabylaker"_s;
        if (!FixtureTables::inSweep(laptop))
            QSKIP("the laptop is not in this corpus sweep");
        Machine bench;
        QVERIFY(bench.load(laptop));
        const QString results = QDir(bench.output).filePath(u"Results"_s);
        const auto hookSource = [&bench](const QString &folder) {
            return TestFiles::readText(QDir(bench.output).filePath(folder + u"/SSDT-SleepHook.dsl"_s));
        };

        // Three sources (one named twice): the hook is made once, after them, with both dispatchers.
        const QString all = u"Sleep-定制SSDT"_s;
        const LogLines lines;
        bench.manager->runPatchBatch(all, [&] {
            bench.manager->runPatches({action(u"SSDT-LID"_s), action(u"SSDT-LED"_s),
                                       action(u"SSDT-FixShutdown"_s), action(u"SSDT-LED"_s)},
                                      bench.base(false), withPanelValues, bench.onError(), all, false);
        });
        bench.manager->copyPatchOutputToResults(all);
        QCOMPARE(bench.errors, QStringList{});
        QCOMPARE(lines.count(u"DEBUG"_s, u"正在创建 SSDT-SleepHook.dsl..."_s), 1);
        const QString hook = hookSource(all);
        for (const QString &call : {u"PLID (Arg0)"_s, u"PFSH (Arg0)"_s, u"ZPTS (Arg0)"_s, u"WLID (Arg0)"_s,
                                    u"WLED (Arg0)"_s, u"Return (ZWAK (Arg0))"_s})
            QVERIFY2(hook.contains(call), qPrintable(call + u"\n"_s + hook));
        QVERIFY(!hook.contains(u"WSCN"_s));
        QCOMPARE(filesBelow(results), filesBelow(QDir(bench.output).filePath(all)));
        SnippetSummary snippets;
        QString why;
        QVERIFY2(GeneratorKit::readSnippets(results, &snippets, &why), qPrintable(why));
        QCOMPARE(snippets.openCoreAdds.last(), u"SSDT-SleepHook.aml"_s);
        QCOMPARE(snippets.cloverOrder.last(), u"SSDT-SleepHook.aml"_s);
        BarCase bar;
        bar.firmwareDir = bench.firmware;
        bar.outputDir = results;
        bar.expectedTables = tablesIn(results);
        QVERIFY_GENERATED_TABLES(bar);

        // Only SSDT-WakeScreen: only the _WAK dispatcher.
        const QString wake = u"Wake-预制SSDT"_s;
        bench.manager->runPatches({action(u"SSDT-WakeScreen"_s)}, bench.base(false), withPanelValues,
                                  bench.onError(), wake);
        const QString wakeHook = hookSource(wake);
        QVERIFY2(wakeHook.contains(u"WSCN (Arg0)"_s) && wakeHook.contains(u"Method (_WAK"_s),
                 qPrintable(wakeHook));
        QVERIFY(!wakeHook.contains(u"Method (_PTS"_s));

        // Single runs into "Results": each source rebuilds the hook from what "Results" holds.
        bench.manager->runPatch(action(u"SSDT-LED"_s), bench.base(false), bench.onError());
        QVERIFY(hookSource(u"Results"_s).contains(u"WSCN (Arg0)"_s));
        QVERIFY(hookSource(u"Results"_s).contains(u"WLED (Arg0)"_s));
        QCOMPARE(bench.errors, QStringList{});
        QVERIFY2(GeneratorKit::readSnippets(results, &snippets, &why), qPrintable(why));
        QCOMPARE(snippets.openCoreAdds,
                 (QStringList{u"SSDT-WakeScreen.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s}));
        bar.expectedTables = tablesIn(results);
        QVERIFY_GENERATED_TABLES(bar);
    }

    // A source that stops without a table is none: with no other source there is no hook.
    void sourceWithoutTableMakesNoHook()
    {
        Machine bench;
        QVERIFY(bench.load(u"asrock-b450m-pro4-ryzen-desktop"_s));
        const QString folder = u"Desk-定制SSDT"_s;
        bench.manager->runPatchBatch(folder, [&] {
            bench.manager->runPatches({action(u"SSDT-LID"_s), action(u"SSDT-QVNE"_s)}, bench.base(false),
                                      withPanelValues, bench.onError(), folder, false);
        });
        bench.manager->copyPatchOutputToResults(folder);
        QCOMPARE(bench.errors, QStringList{});
        const QString results = QDir(bench.output).filePath(u"Results"_s);
        QCOMPARE(tablesIn(results), QStringList{u"SSDT-QVNE.aml"_s});
        QVERIFY(!QFileInfo::exists(QDir(results).filePath(u"SSDT-SleepHook.dsl"_s)));
    }

    // Where a batch wrote is the batch's alone: a load after it that needs the pre-patches leaves
    // the patched DSDT and the renames in "Results", where the merge reads them, and so does every
    // action after it.
    void afterABatchEverythingGoesToResults_data()
    {
        QTest::addColumn<bool>("prebuilt");
        QTest::newRow("custom batch") << false;
        QTest::newRow("prebuilt batch") << true;
    }
    void afterABatchEverythingGoesToResults()
    {
        QFETCH(bool, prebuilt);
        Machine bench;
        QVERIFY(bench.load(u"asrock-b450m-pro4-ryzen-desktop"_s));
        const QString folder = prebuilt ? u"Row-预制SSDT"_s : u"Row-定制SSDT"_s;
        bench.manager->runBatch({action(u"SSDT-QVNE"_s)}, bench.base(prebuilt), withPanelValues,
                                bench.onError(), folder, prebuilt);
        QCOMPARE(bench.errors, QStringList{});
        QCOMPARE(tablesIn(QDir(bench.output).filePath(folder)), QStringList{u"SSDT-QVNE.aml"_s});

        // The load writes below the loaded folder, which the program makes the output directory.
        const QString repair = bench.work.filePath(u"repair"_s);
        QString error;
        const QByteArray firmware = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QDir().mkpath(repair));
        TestFiles::writeFile(QDir(repair).filePath(u"DSDT.aml"_s), firmware);
        const LogLines log;
        QCOMPARE(bench.manager->loadTables(repair), std::optional<QString>(repair));
        QVERIFY(log.hasPrefix(u"DEBUG"_s, u"=> 补丁已应用到修改后的文件，文件保存在 Results 文件夹中"_s));
        const QString repaired = QDir(repair).filePath(u"Results"_s);
        QVERIFY(QFileInfo::exists(QDir(repaired).filePath(u"DSDT-Patched.aml"_s)));
        for (const QString &snippet : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s}) {
            const QString text = TestFiles::readText(QDir(repaired).filePath(snippet));
            QVERIFY2(text.contains(u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s), qPrintable(text));
        }
        QCOMPARE(QDir(repair).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{u"DSDT.aml"_s, u"Results"_s}));

        // A single action after the batch: into "Results" of the output directory, not the batch.
        const QStringList batchFiles = filesBelow(QDir(bench.output).filePath(folder));
        bench.manager->runPatch(action(u"SSDT-PLUG"_s), bench.base(true), bench.onError());
        QCOMPARE(bench.errors, QStringList{});
        QVERIFY(tablesIn(QDir(bench.output).filePath(u"Results"_s)).contains(u"SSDT-PLUG.aml"_s));
        QCOMPARE(filesBelow(QDir(bench.output).filePath(folder)), batchFiles);
    }

    // The developer tool's runner after a batch: the load's renames and every run after it go
    // where the runner writes.
    void toolRunnerAfterABatch()
    {
        QTemporaryDir work;
        AcpiConfigChanges changes;
        changes.outputDirectory = work.filePath(u"out"_s);
        changes.deleteDsl = false;
        SSDT engine(AcpiConfig().copyWith(changes));
        RunActions runner(engine);
        BatchRequest batch;
        batch.actions = {action(u"SSDT-QVNE"_s), action(u"SSDT-PLUG"_s)};
        batch.folder = u"Batch-预制SSDT"_s;
        batch.prebuilt = true;
        batch.stabilityPollMs = 100;
        const BatchResult ran = runner.runBatch(batch);
        QVERIFY2(ran.ok(), qPrintable(ran.failure + ran.errors.join(u'\n')));

        const QString repair = work.filePath(u"repair"_s);
        QVERIFY(QDir().mkpath(repair));
        QString error;
        TestFiles::writeFile(QDir(repair).filePath(u"DSDT.aml"_s),
                             IaslFixture::compileForced(
                                 IaslFixture::fixturePath(
                                     u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
                                 &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList batchFiles = filesBelow(work.filePath(u"out/Batch-预制SSDT"_s));
        QVERIFY(runner.loadTables(repair));
        const RunResult result = runner.run(*RunActions::find(u"SSDT-QVNE"_s), RunRequest{});
        QVERIFY2(result.done(), qPrintable(result.reason));
        const QString results = work.filePath(u"out/Results"_s);
        QVERIFY(QFileInfo::exists(QDir(results).filePath(u"DSDT-Patched.aml"_s)));
        QVERIFY(TestFiles::readText(QDir(results).filePath(u"patches_OC.plist"_s))
                    .contains(u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s));
        QCOMPARE(filesBelow(work.filePath(u"out/Batch-预制SSDT"_s)), batchFiles);
        QVERIFY(!QFileInfo::exists(QDir(repair).filePath(u"Results"_s)));
    }

    // The choice of IRQs changes between two program runs: the second run replaces the first's IRQ
    // patches instead of adding to them.
    void rerunAfterARestartReplacesTheIrqPatches()
    {
        Machine first;
        QVERIFY(first.load(u"asrock-b450m-pro4-ryzen-desktop"_s));
        const IrqDeviceList devs = first.engine->listIrqs();
        first.manager->runPatch(action(u"SSDT-HPET"_s),
                                PatchContext(QVariant(), devs, SSDT::getIrqChoice(devs, u"O"_s).targetIrqs),
                                first.onError());
        SnippetSummary everyDevice;
        QString why;
        QVERIFY2(GeneratorKit::readSnippets(QDir(first.output).filePath(u"Results"_s), &everyDevice, &why),
                 qPrintable(why));

        // The program again, on the same folder.
        const QString output = first.output;
        first.manager.reset();
        AcpiConfig config = first.engine->config;
        first.engine = std::make_unique<SSDT>(config);
        first.manager = std::make_unique<ACPIToolManager>(*first.engine);
        QVERIFY(first.manager->loadTables(first.firmware));
        first.manager->runPatch(action(u"SSDT-HPET"_s), first.base(false), first.onError());
        QCOMPARE(first.errors, QStringList{});
        SnippetSummary afterRestart;
        QVERIFY2(GeneratorKit::readSnippets(QDir(output).filePath(u"Results"_s), &afterRestart, &why),
                 qPrintable(why));

        // What a single run of the second choice writes into an empty folder.
        Machine fresh;
        QVERIFY(fresh.load(u"asrock-b450m-pro4-ryzen-desktop"_s));
        fresh.manager->runPatch(action(u"SSDT-HPET"_s), fresh.base(false), fresh.onError());
        SnippetSummary once;
        QVERIFY2(GeneratorKit::readSnippets(QDir(fresh.output).filePath(u"Results"_s), &once, &why),
                 qPrintable(why));

        QVERIFY(everyDevice.openCorePatches != once.openCorePatches);
        QCOMPARE(afterRestart.openCorePatches, once.openCorePatches);
        QCOMPARE(afterRestart.openCoreFinds, once.openCoreFinds);
        QCOMPARE(afterRestart.cloverPatches, once.cloverPatches);
        QCOMPARE(afterRestart.openCoreAdds, once.openCoreAdds);
    }
};

QTEST_GUILESS_MAIN(TestPatchBatch)
#include "tst_patchbatch.moc"
