// PatchViewModel: every guard and message, the working state after loads, the snapshot a job takes
// when it is submitted, jobs queued behind a batch, another process writing into "Results", and a
// shutdown in the middle of a batch.
#include "support/FixtureTables.h"
#include "support/FolderLockHolder.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestInternals.h"
#include "support/TestPaths.h"

#include "core/Log.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString machine = u"asrock-b450m-pro4-ryzen-desktop"_s;

// Messages of one callback; the engine thread may add to it.
class Messages {
public:
    PatchViewModel::Callback callback()
    {
        return [this](const QString &text) {
            QMutexLocker lock(&_mutex);
            _texts << text;
        };
    }
    QStringList texts() const
    {
        QMutexLocker lock(&_mutex);
        return _texts;
    }

private:
    mutable QMutex _mutex;
    QStringList _texts;
};

ActionDescriptor action(const QString &name)
{
    return *PatchCatalogue::descriptor(name);
}

// Holds the engine thread until released, so that what is submitted meanwhile queues up.
struct Gate {
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    void block(PatchViewModel &viewModel)
    {
        auto flag = open;
        viewModel.submitEngineJob(u"gate"_s, [flag](ACPIToolManager &manager) {
            while (!*flag && !(manager.stopRequested && manager.stopRequested()))
                QThread::msleep(2);
        });
    }
    void release() { *open = true; }
};

QString copyMachine(const QTemporaryDir &work, const QString &name)
{
    return FixtureTables::copyCorpusMachine(name, work.path());
}

} // namespace

class TestPatchViewModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GeneratorKit::useTemporaryToolDir(); }

    void startsOnTheDesktopDefault()
    {
        PatchViewModel viewModel;
        const QString acpis = QDir(Util::getDesktopDirectory()).filePath(u"ACPIs"_s);
        QCOMPARE(viewModel.patchState().selectedCategory(), u"核心补丁"_s);
        QCOMPARE(viewModel.patchState().selectedHpet(), u"C"_s);
        QCOMPARE(viewModel.patchState().outputDir(), acpis);
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(acpis));
        QVERIFY(!viewModel.config().outputDirectory);
        QCOMPARE(viewModel.patchConfigNames(), ACPIToolManager::actionKeys());
        QVERIFY(!viewModel.isBusy() && !viewModel.isGenerating() && !viewModel.isExtracting());
        QCOMPARE(viewModel.getActionNote(), u"无补丁说明"_s);
    }

    // Each guard answers through its callback, at once, and starts nothing.
    void guardsAndMessages_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected"); // "%1" stands for the scenario's path
        QTest::newRow("run without action")
            << u"run-empty"_s << QStringList{u"请先选择需要定制的SSDT后再进行操作!"_s};
        QTest::newRow("batch of nothing") << u"batch-empty"_s << QStringList{u"补丁列表为空!"_s};
        QTest::newRow("second batch") << u"batch-twice"_s << QStringList{u"正在生成SSDT，请勿重复操作!"_s};
        QTest::newRow("second dump") << u"dump-twice"_s << QStringList{u"正在提取中，请勿重复操作!"_s};
        QTest::newRow("merge without tables") << u"merge-no-tables"_s << QStringList{u"请先选择ACPIs目录!"_s};
        QTest::newRow("merge without config")
            << u"merge-no-config"_s << QStringList{u"请先选择EFI目录下config.plist文件!"_s};
        QTest::newRow("merge with tables gone")
            << u"merge-tables-gone"_s << QStringList{u"ACPI路径无效: %1"_s};
        QTest::newRow("merge with config gone")
            << u"merge-config-gone"_s << QStringList{u"config.plist文件不存在: %1"_s};
        QTest::newRow("kind of a missing config")
            << u"type-missing"_s << QStringList{u"config.plist文件不存在: %1"_s};
        QTest::newRow("kind of a config")
            << u"type-found"_s << QStringList{u"config.plist类型为 \"OpenCore\""_s};
        // A file that does not read is reported as such, not as of unknown kind.
        QTest::newRow("kind of a binary config")
            << u"type-binary"_s
            << QStringList{
                   u"解析plist类型失败: 加载 %1 文件时出错: 这是二进制格式的属性列表 (bplist)，"
                   "本程序只读取 XML 格式的 plist；请先将其另存为 XML 格式 (例如 plutil -convert xml1) 后再试"_s};
        QTest::newRow("table path cleared") << u"path-blank"_s << QStringList{u"SSDT-APIC 配置路径清空"_s};
        QTest::newRow("table path of no action")
            << u"path-no-config"_s << QStringList{u"未找到 SSDT-NOPE 的补丁配置"_s};
        QTest::newRow("table path not a file")
            << u"path-folder"_s << QStringList{u"SSDT-APIC 选择的不是有效文件: %1"_s};
        QTest::newRow("legacy compiler")
            << u"legacy"_s
            << QStringList{
                   u"注意:旧版iasl-legacy仅支持macOS 10.6及更早版本，目前主流系统使用可能存在兼容性问题,谨慎使用!!!\n"_s};
        QTest::newRow("match mode only") << u"match-mode"_s << QStringList{u"匹配模式: 仅长度"_s};
        QTest::newRow("three switches")
            << u"switches"_s
            << QStringList{u"是否删除源.dsl文件: 否"_s, u"是否强制编译: 否"_s, u"是否覆盖目标EFI: 否"_s};
    }
    void guardsAndMessages()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expected);
        QTemporaryDir work;
        PatchViewModel viewModel;
        Messages messages;
        const auto callback = messages.callback();
        Gate gate;
        QString path;
        const QString folder = work.filePath(u"tables"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString config = work.filePath(u"config.plist"_s);
        QVERIFY(QFile::copy(QDir(TestPaths::configsDir()).filePath(u"opencore-Sample.plist"_s), config));

        bool busyBefore = false;
        int stateChanges = 0;
        bool expectBusy = false;
        if (scenario == u"batch-twice"_s || scenario == u"dump-twice"_s) {
            gate.block(viewModel);
            expectBusy = true;
            if (scenario == u"batch-twice"_s)
                viewModel.runPatches({action(u"SSDT-QVNE"_s)}, {}, u"B-预制SSDT"_s, true);
            else
                viewModel.dumpTablesAndLoadPatches({});
        }
        if (scenario.startsWith(u"merge-"_s) && scenario != u"merge-no-tables"_s) {
            TestInternals::updateState(viewModel, {.tablePath = folder});
            if (scenario != u"merge-no-config"_s)
                TestInternals::updateState(viewModel, {.configPath = config});
        }
        busyBefore = viewModel.isBusy();
        QSignalSpy states(&viewModel, &PatchViewModel::patchStateChanged);

        if (scenario == u"run-empty"_s) {
            viewModel.runPatch(ActionDescriptor(), callback, false);
        } else if (scenario == u"batch-empty"_s) {
            viewModel.runPatches({}, callback, u"B-定制SSDT"_s, false);
        } else if (scenario == u"batch-twice"_s) {
            viewModel.runPatches({action(u"SSDT-QVNE"_s)}, callback, u"B-预制SSDT"_s, true);
        } else if (scenario == u"dump-twice"_s) {
            viewModel.dumpTablesAndLoadPatches(callback);
        } else if (scenario == u"merge-no-tables"_s || scenario == u"merge-no-config"_s) {
            viewModel.mergePlist(callback);
        } else if (scenario == u"merge-tables-gone"_s) {
            path = folder;
            QVERIFY(QDir(folder).removeRecursively());
            viewModel.mergePlist(callback);
        } else if (scenario == u"merge-config-gone"_s) {
            path = config;
            QVERIFY(QFile::remove(config));
            viewModel.mergePlist(callback);
        } else if (scenario == u"type-missing"_s) {
            path = work.filePath(u"none.plist"_s);
            QVERIFY(!viewModel.getPlistType(path, callback, callback));
        } else if (scenario == u"type-binary"_s) {
            path = work.filePath(u"binary.plist"_s);
            TestFiles::writeFile(path, QByteArray("bplist00\xD1\x01\x02", 11));
            QVERIFY(!viewModel.getPlistType(path, callback, callback));
        } else if (scenario == u"type-found"_s) {
            QCOMPARE(viewModel.getPlistType(config, callback, callback),
                     std::optional<QString>(u"OpenCore"_s));
        } else if (scenario == u"path-blank"_s) {
            viewModel.patchConfig(u"SSDT-APIC"_s)->setOptionValue(u"x"_s);
            viewModel.updatePatchConfigPath(u"SSDT-APIC"_s, u"  "_s, callback);
            QVERIFY(!viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue().isValid());
        } else if (scenario == u"path-no-config"_s) {
            viewModel.updatePatchConfigPath(u"SSDT-NOPE"_s, config, callback);
        } else if (scenario == u"path-folder"_s) {
            path = folder;
            viewModel.patchConfig(u"SSDT-APIC"_s)->setOptionValue(u"x"_s);
            viewModel.updatePatchConfigPath(u"SSDT-APIC"_s, folder, callback);
            QVERIFY(!viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue().isValid());
        } else if (scenario == u"legacy"_s) {
            viewModel.checkIaslValid(true, true, callback);
            expectBusy = true;
        } else if (scenario == u"match-mode"_s) {
            AcpiConfig next = viewModel.config();
            next.acpiMatchMode = ACPIMatchMode::lengthOnly;
            viewModel.updateConfig(next, callback, callback);
            QCOMPARE(viewModel.config().acpiMatchMode, ACPIMatchMode::lengthOnly);
            // The engine's copy keeps its output directory.
            QCOMPARE(viewModel.engineConfig().outputDirectory,
                     std::optional<QString>(viewModel.patchState().outputDir()));
        } else if (scenario == u"switches"_s) {
            AcpiConfig next = viewModel.config();
            next.deleteDsl = false;
            next.force = false;
            next.overwriteEFI = false;
            viewModel.updateConfig(next, callback, callback);
        } else {
            QFAIL(qPrintable(u"unknown scenario "_s + scenario));
        }
        stateChanges = states.count();

        QStringList want;
        for (const QString &text : expected)
            want << QString(text).replace(u"%1"_s, path);
        QCOMPARE(messages.texts(), want);
        // A refusal starts nothing on the engine (the legacy check does start the tool check).
        QCOMPARE(viewModel.isBusy(), expectBusy || busyBefore);
        if (scenario == u"run-empty"_s || scenario.startsWith(u"merge-"_s))
            QCOMPARE(stateChanges, 0);
        if (scenario == u"dump-twice"_s) {
            // The queued dump never reads this machine's tables: it is cancelled.
            viewModel.shutdown();
        } else {
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!viewModel.isBusy(), 60000);
        }
        QCOMPARE(messages.texts(), want);
    }

    void providerFindsTheNearestViewModel()
    {
        PatchViewModel viewModel;
        QObject window;
        QObject panel(&window);
        QObject field(&panel);
        new PatchViewModelProvider(&viewModel, &window);
        QCOMPARE(PatchViewModelProvider::of(&field), &viewModel);
        QCOMPARE(PatchViewModelProvider::of(&window), &viewModel);
        QObject stray;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)PatchViewModelProvider::of(&stray));
    }

    // Loads of a folder and of a single DSDT: paths, output directory (said in the log whenever a
    // load moves it), table presets and HPET data; a load that fails leaves the output directory
    // where the engine writes.
    void loadsUpdateTheWorkingState()
    {
        QTemporaryDir work;
        const QString folder = copyMachine(work, machine);
        QVERIFY(!folder.isEmpty());
        PatchViewModel viewModel;
        Messages errors;
        LogLines log;
        const auto moved = [&log](const QString &to) {
            return log.count(u"DEBUG"_s, u"=> 输出目录已改为 "_s + to + u" (已加载的表所在的文件夹)"_s);
        };
        const auto movesSaid = [&log] { return log.holding(u"DEBUG"_s, {u"=> 输出目录已改为 "_s}).size(); };

        // SSDT-HPET selected before any load: its panel stays hidden.
        viewModel.updatePatchVisibility(action(u"SSDT-HPET"_s), false);
        QVERIFY(!viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());

        bool loaded = false;
        viewModel.loadTables(errors.callback(), folder, [&] { loaded = true; });
        // Shown at once; the engine keeps its directory until the load succeeds.
        QCOMPARE(viewModel.patchState().outputDir(), folder);
        QVERIFY(viewModel.engineConfig().outputDirectory != std::optional<QString>(folder));
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        QCOMPARE(errors.texts(), QStringList{});

        const PatchState &state = viewModel.patchState();
        QCOMPARE(state.tablePath(), std::optional<QString>(folder));
        QVERIFY(!state.dsdtPath());
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(folder));
        QCOMPARE(viewModel.engineConfig().acpiDirectory, std::optional<QString>(folder));
        QCOMPARE(moved(folder), 1);
        QCOMPARE(movesSaid(), 1);
        QCOMPARE(viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue(),
                 QVariant(QDir(folder).filePath(u"APIC.aml"_s)));
        QCOMPARE(viewModel.patchConfig(u"SSDT-FACP"_s)->optionValue(),
                 QVariant(QDir(folder).filePath(u"FACP.aml"_s)));
        QCOMPARE(viewModel.patchConfig(u"Check-AOAC"_s)->optionValue(),
                 QVariant(QDir(folder).filePath(u"FACP.aml"_s)));
        // No DMAR on this machine: the empty text, not absent.
        QCOMPARE(viewModel.patchConfig(u"SSDT-DMAR"_s)->optionValue(), QVariant(QString()));
        QVERIFY(!state.patchContext().devs().isEmpty());
        QCOMPARE(state.selectedHpet(), u"C"_s);
        QVERIFY(!state.legacyIrqs().isEmpty());
        QCOMPARE(state.patchContext().targetIrqs(),
                 SSDT::getIrqChoice(state.patchContext().devs(), u"C"_s).targetIrqs);
        QVERIFY(viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());

        // An empty HPET choice clears the IRQs and keeps the listing and the choice.
        const QStringList listing = state.legacyIrqs();
        viewModel.handleLegacyIrqsChange(QString());
        QVERIFY(viewModel.patchState().patchContext().targetIrqs().isEmpty());
        QCOMPARE(viewModel.patchState().legacyIrqs(), listing);
        QCOMPARE(viewModel.patchState().selectedHpet(), u"C"_s);
        viewModel.handleLegacyIrqsChange(u"O"_s);
        QVERIFY(!viewModel.patchState().patchContext().targetIrqs().isEmpty());

        // The prebuilt category hides every panel.
        viewModel.updatePatchVisibility(action(u"SSDT-HPET"_s), true);
        QVERIFY(!viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());

        // A single DSDT: both paths; a later folder load keeps the file's path.
        const QString single = work.filePath(u"single"_s);
        QVERIFY(QDir().mkpath(single));
        QVERIFY(QFile::copy(QDir(folder).filePath(u"DSDT.aml"_s), QDir(single).filePath(u"DSDT.aml"_s)));
        const QString dsdt = QDir(single).filePath(u"DSDT.aml"_s);
        loaded = false;
        viewModel.loadTables(errors.callback(), dsdt, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        QCOMPARE(viewModel.patchState().tablePath(), std::optional<QString>(dsdt));
        QCOMPARE(viewModel.patchState().dsdtPath(), std::optional<QString>(dsdt));
        QCOMPARE(viewModel.patchState().outputDir(), single);
        QCOMPARE(moved(single), 1);
        // The same DSDT again: the output directory stays where it is, and nothing is said.
        loaded = false;
        viewModel.loadTables(errors.callback(), dsdt, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        QCOMPARE(movesSaid(), 2);

        // A folder without tables: nothing loads, and the shown output directory is the engine's again.
        const QString empty = work.filePath(u"empty"_s);
        QVERIFY(QDir().mkpath(empty));
        loaded = false;
        viewModel.loadTables(errors.callback(), empty, [&] { loaded = true; });
        QCOMPARE(viewModel.patchState().outputDir(), empty);
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 60000);
        QCOMPARE(viewModel.patchState().outputDir(), single);
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(single));
        QCOMPARE(viewModel.patchState().tablePath(), std::optional<QString>(dsdt));
        QCOMPARE(movesSaid(), 2);
        QCOMPARE(errors.texts(), QStringList{});
    }

    // A temporary folder the load cannot work in (TMPDIR names a file): the load ends with the
    // failure in words as one error line, and what was loaded before stays.
    void loadWithoutATemporaryFolderIsAnError()
    {
        QTemporaryDir work;
        const QString folder = copyMachine(work, machine);
        QVERIFY(!folder.isEmpty());
        PatchViewModel viewModel;
        Messages errors;
        bool loaded = false;
        viewModel.loadTables(errors.callback(), folder, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        QCOMPARE(errors.texts(), QStringList{});

        const QString notAFolder = work.filePath(u"tmp-is-a-file"_s);
        TestFiles::writeFile(notAFolder, "x");
        const QByteArray temporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", notAFolder.toLocal8Bit());
        loaded = false;
        viewModel.loadTables(errors.callback(), folder, [&] { loaded = true; });
        const bool ended = QTest::qWaitFor([&] { return loaded; }, 120000);
        qputenv("TMPDIR", temporary);
        QVERIFY(ended);
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts().first().startsWith(u"加载DSDT/ACPI失败: 无法创建临时文件夹 "_s + notAFolder),
                 qPrintable(errors.texts().first()));
        QCOMPARE(viewModel.patchState().tablePath(), std::optional<QString>(folder));
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(folder));
    }

    // "提取ACPI" after a folder was loaded (the output directory is that folder): a stand-in for the
    // packaged acpidump writes another machine's tables under acpidump's own names. They go into a
    // new folder of the dump's own, only they are loaded, and the loaded folder keeps every file.
    void dumpNeverWritesOverLoadedTables()
    {
        QTemporaryDir work;
        const QString folder = copyMachine(work, machine);
        const QString other =
            FixtureTables::copyCorpusMachine(u"thinkpad-e495-ryzen-picasso"_s, work.filePath(u"other"_s));
        QVERIFY(!folder.isEmpty() && !other.isEmpty());
        PatchViewModel viewModel;
        Messages errors;
        bool done = false;
        viewModel.loadTables(errors.callback(), folder, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel.isBusy(), 60000);
        QCOMPARE(viewModel.patchState().outputDir(), folder);
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(folder);

        // What the engine holds is read on its own thread.
        const auto onEngine = [&viewModel](const std::function<void(ACPIToolManager &)> &read) {
            bool ran = false;
            viewModel.submitEngineJob(u"read"_s, read, [&ran](bool, const QString &) { ran = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
        };
        QString tool;
        onEngine([&](ACPIToolManager &manager) {
            tool = TestInternals::dumpToolPath(*manager.engine().dsdt, true);
        });
        QVERIFY(QFileInfo(tool).isFile());
        QString script = u"#!/bin/sh\n"_s;
        const QStringList names = QDir(other).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        for (const QString &name : names)
            script += u"cp '"_s + QDir(other).filePath(name) + u"' '"_s +
                      QString(name).toLower().replace(u".aml"_s, u".dat"_s) + u"'\n"_s;
        QVERIFY(QFile::remove(tool));
        TestFiles::writeFile(tool, script.toUtf8());
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const LogLines log;
        done = false;
        viewModel.dumpTablesAndLoadPatches(errors.callback(), [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
        QCOMPARE(errors.texts(), QStringList{});

        // The loaded folder as it was, but for the dump's folder, which holds the dumped tables alone.
        QMap<QString, QByteArray> after = TestFiles::treeSnapshot(folder);
        const QStringList added = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(added.size(), 1);
        static const QRegularExpression dumpName(
            u"^ACPI-Dump-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\z"_s);
        QVERIFY2(dumpName.match(added.first()).hasMatch(), qPrintable(added.first()));
        const QString dump = QDir(folder).filePath(added.first());
        after.removeIf([&](const auto &entry) {
            return entry.key() == added.first() || entry.key().startsWith(added.first() + u'/');
        });
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        QCOMPARE(TestFiles::treeSnapshot(dump), TestFiles::treeSnapshot(other));
        QVERIFY(log.has(u"DEBUG"_s, u"=> ACPI 表已导出到: "_s + dump));

        // That folder is now the table folder and the output directory, and its tables alone loaded.
        QCOMPARE(viewModel.patchState().dumpPath(), std::optional<QString>(dump));
        QCOMPARE(viewModel.patchState().tablePath(), std::optional<QString>(dump));
        QCOMPARE(viewModel.patchState().outputDir(), dump);
        qsizetype loaded = 0;
        QByteArray dsdt;
        onEngine([&](ACPIToolManager &manager) {
            loaded = manager.engine().dsdt->tables.size();
            dsdt = manager.engine().dsdt->getTableWithSignature()->raw;
        });
        QCOMPARE(loaded, names.size());
        QCOMPARE(dsdt, TestFiles::readFile(QDir(other).filePath(u"DSDT.aml"_s)));
    }

    // What the user starts while tables load waits for the load and runs on what it leaves, in
    // the order started: a run right after picking another machine writes that machine's table
    // into its folder, an output folder picked meanwhile comes after the load's own, and a merge
    // right after takes that machine's results.
    void operationsWaitForTheLoad()
    {
        QTemporaryDir work;
        const QString first = FixtureTables::copyCorpusMachine(machine, work.filePath(u"a"_s));
        const QString second =
            FixtureTables::copyCorpusMachine(u"thinkpad-t480-kabylaker"_s, work.filePath(u"b"_s));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        PatchViewModel viewModel;
        AcpiConfig options = viewModel.config();
        options.deleteDsl = false;
        options.overwriteEFI = false;
        viewModel.updateConfig(options, {}, [](const QString &) {});
        Messages errors;
        bool loaded = false;
        viewModel.loadTables(errors.callback(), first, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        const QString config = work.filePath(u"EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QVERIFY(QFile::copy(QDir(TestPaths::configsDir()).filePath(u"opencore-Sample.plist"_s), config));
        QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner));
        TestInternals::updateState(viewModel, {.configPath = config});

        const LogLines log;
        QStringList order;
        viewModel.loadTables(errors.callback(), second, [&] { order << u"load"_s; });
        QVERIFY(viewModel.isLoading());
        viewModel.runPatch(action(u"SSDT-PLUG"_s), errors.callback(), false, [&] { order << u"run"_s; });
        viewModel.mergePlist(errors.callback(), [&] { order << u"merge"_s; });
        const QString picked = work.filePath(u"picked"_s);
        viewModel.updateOutputDirectory(picked);
        viewModel.runPatch(action(u"SSDT-PLUG"_s), errors.callback(), false,
                           [&] { order << u"run again"_s; });
        // Nothing has started on the old machine meanwhile.
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(first));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 120000);
        QCOMPARE(order, (QStringList{u"load"_s, u"run"_s, u"merge"_s, u"run again"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!viewModel.isBusy(), 60000);
        QCOMPARE(errors.texts(), QStringList{});
        QVERIFY(!viewModel.isLoading());
        QVERIFY(log.has(u"DEBUG"_s, u"正在加载ACPI表, 执行补丁 SSDT-PLUG 将在加载完成后开始"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"正在加载ACPI表, 合并config 将在加载完成后开始"_s));

        // The run and the merge went to the new machine's folder, the later run to the picked one.
        QVERIFY(!QFileInfo::exists(QDir(first).filePath(u"Results"_s)));
        const QString table = u"Results/SSDT-PLUG.dsl"_s;
        const QString fromSecond = TestFiles::readText(QDir(second).filePath(table));
        QVERIFY(!fromSecond.isEmpty());
        QCOMPARE(TestFiles::readText(QDir(picked).filePath(table)), fromSecond);
        const QString merged = TestFiles::readText(QDir(second).filePath(u"Results/config.plist"_s));
        QVERIFY2(merged.contains(u"SSDT-PLUG.aml"_s), qPrintable(merged));

        // Built from the new machine's tables: the old machine's table is another one.
        loaded = false;
        viewModel.loadTables(errors.callback(), first, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        bool ran = false;
        viewModel.runPatch(action(u"SSDT-PLUG"_s), errors.callback(), false, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
        const QString fromFirst = TestFiles::readText(QDir(first).filePath(table));
        QVERIFY(!fromFirst.isEmpty());
        QVERIFY(fromFirst != fromSecond);
    }

    // A load that fails leaves the previous machine in use, whole: the engine's tables (whatever
    // the loader had left in its store), the paths shown, the table options and the HPET data;
    // a line says which tables are still in use, and a run writes into that machine's folder.
    void failedLoadKeepsThePreviousMachine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("DSDT cut short") << u"cut"_s;
        QTest::newRow("a folder of SSDTs only") << u"ssdts"_s;
        QTest::newRow("a single table that is no DSDT") << u"apic"_s;
        QTest::newRow("nothing there") << u"missing"_s;
    }
    void failedLoadKeepsThePreviousMachine()
    {
        QFETCH(QString, kind);
        QTemporaryDir work;
        const QString folder = copyMachine(work, machine);
        QVERIFY(!folder.isEmpty());
        QString bad = work.filePath(u"bad"_s);
        QVERIFY(QDir().mkpath(bad));
        const QStringList tables = QDir(folder).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        if (kind == u"cut"_s) {
            for (const QString &name : tables)
                QVERIFY(QFile::copy(QDir(folder).filePath(name), QDir(bad).filePath(name)));
            QFile dsdt(QDir(bad).filePath(u"DSDT.aml"_s));
            QVERIFY(dsdt.resize(20));
        } else if (kind == u"ssdts"_s) {
            for (const QString &name : tables.filter(u"SSDT"_s))
                QVERIFY(QFile::copy(QDir(folder).filePath(name), QDir(bad).filePath(name)));
        } else if (kind == u"apic"_s) {
            bad = QDir(bad).filePath(u"APIC.aml"_s);
            QVERIFY(QFile::copy(QDir(folder).filePath(u"APIC.aml"_s), bad));
        } else {
            bad = work.filePath(u"gone"_s);
        }

        PatchViewModel viewModel;
        Messages errors;
        bool loaded = false;
        viewModel.loadTables(errors.callback(), folder, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        const auto onEngine = [&viewModel](const std::function<void(ACPIToolManager &)> &read) {
            bool ran = false;
            viewModel.submitEngineJob(u"read"_s, read, [&ran](bool, const QString &) { ran = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
        };
        const auto storeNow = [&] {
            QStringList keys;
            QByteArray dsdt;
            onEngine([&](ACPIToolManager &manager) {
                keys = manager.engine().dsdt->tables.keys();
                if (const AcpiTableRecordPtr table = manager.engine().dsdt->getTableWithSignature())
                    dsdt = table->raw;
            });
            return std::pair{keys, dsdt};
        };
        const auto before = storeNow();
        QVERIFY(before.first.contains(u"DSDT.aml"_s));
        const PatchState state = viewModel.patchState();
        const QVariant apic = viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue();

        const LogLines log;
        loaded = false;
        viewModel.loadTables(errors.callback(), bad, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        QCOMPARE(storeNow(), before);
        const PatchState &after = viewModel.patchState();
        QCOMPARE(after.tablePath(), std::optional<QString>(folder));
        QCOMPARE(after.outputDir(), folder);
        QCOMPARE(viewModel.engineConfig().outputDirectory, std::optional<QString>(folder));
        QCOMPARE(after.legacyIrqs(), state.legacyIrqs());
        QCOMPARE(after.patchContext().targetIrqs(), state.patchContext().targetIrqs());
        QCOMPARE(viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue(), apic);
        QVERIFY2(log.has(u"WARNING"_s, u"仍在使用之前加载的ACPI表: "_s + folder + u", 输出目录: "_s + folder),
                 qPrintable(log.messages().join(u'\n')));
        QCOMPARE(errors.texts(), QStringList{});

        bool ran = false;
        viewModel.runPatch(action(u"SSDT-HPET"_s), errors.callback(), false, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(u"Results/SSDT-HPET.aml"_s)));
        QVERIFY(!QFileInfo::exists(
            QDir(QFileInfo(bad).isFile() ? QFileInfo(bad).path() : bad).filePath(u"Results"_s)));
    }

    // The first load fails: nothing is in use, and the log says so.
    void failedFirstLoadLeavesNothingLoaded()
    {
        QTemporaryDir work;
        PatchViewModel viewModel;
        Messages errors;
        const LogLines log;
        bool loaded = false;
        viewModel.loadTables(errors.callback(), work.path(), [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 60000);
        QVERIFY(!viewModel.patchState().tablePath());
        QCOMPARE(viewModel.patchState().outputDir(), QDir(Util::getDesktopDirectory()).filePath(u"ACPIs"_s));
        QVERIFY(log.has(u"WARNING"_s, u"当前没有加载任何ACPI表"_s));
        QCOMPARE(errors.texts(), QStringList{});
    }

    // A job takes its options when it is submitted; a run submitted during a batch waits for it.
    void jobsTakeASnapshotAndQueueBehindABatch()
    {
        QTemporaryDir work;
        const QString folder = copyMachine(work, machine);
        QVERIFY(!folder.isEmpty());
        PatchViewModel viewModel;
        AcpiConfig keepSources = viewModel.config();
        keepSources.deleteDsl = false;
        viewModel.updateConfig(keepSources, {}, [](const QString &) {});
        Messages errors;
        bool loaded = false;
        viewModel.loadTables(errors.callback(), folder, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 120000);
        Gate gate;
        gate.block(viewModel);

        PatchConfig *usbx = viewModel.patchConfig(u"SSDT-USBX"_s);
        usbx->setOptionValue(
            QVariant::fromValue(SSDT::UsbxProperties{{u"kUSBSleepPowerSupply"_s, u"0x13EC"_s}}));
        QStringList order;
        std::optional<QString> batchFailure = u"not run"_s;
        viewModel.runPatches({action(u"SSDT-USBX"_s), action(u"SSDT-QVNE"_s)}, errors.callback(),
                             u"B-定制SSDT"_s, false, [&](const std::optional<QString> &failure) {
                                 batchFailure = failure;
                                 order << u"batch"_s;
                             });
        QVERIFY(viewModel.isGenerating());
        // Changed after submission: the batch does not see it, and neither does the moved output folder.
        usbx->setOptionValue(
            QVariant::fromValue(SSDT::UsbxProperties{{u"kUSBWakePowerSupply"_s, u"0x13EC"_s}}));
        const QString later = work.filePath(u"later"_s);
        TestInternals::updateOutputDirectory(viewModel, later);
        viewModel.runPatch(action(u"SSDT-QVNE"_s), errors.callback(), true, [&] { order << u"single"_s; });
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 60000);
        QCOMPARE(order, (QStringList{u"batch"_s, u"single"_s}));
        QCOMPARE(batchFailure, std::nullopt);
        QVERIFY(!viewModel.isGenerating());
        QCOMPARE(errors.texts(), QStringList{});

        const QString usbxSource = TestFiles::readText(QDir(folder).filePath(u"Results/SSDT-USBX.dsl"_s));
        QVERIFY2(usbxSource.contains(u"kUSBSleepPowerSupply"_s), qPrintable(usbxSource));
        QVERIFY(!usbxSource.contains(u"kUSBWakePowerSupply"_s));
        // The single run went to the directory it was submitted with.
        QVERIFY(QFileInfo::exists(QDir(later).filePath(u"Results/SSDT-QVNE.aml"_s)));
    }

    // A batch that writes nothing fails, and the failure is an error line of the log; "Results"
    // keeps what it held.
    void batchThatWritesNothingIsAnError()
    {
        QTemporaryDir work;
        PatchViewModel viewModel;
        TestInternals::updateOutputDirectory(viewModel, work.path());
        QVERIFY(QDir().mkpath(work.filePath(u"Results"_s)));
        TestFiles::writeFile(work.filePath(u"Results/old.aml"_s), "x");
        const LogLines lines;
        std::optional<QString> failure;
        bool done = false;
        // No tables loaded: SSDT-HPET stops before writing anything.
        viewModel.runPatches({action(u"SSDT-HPET"_s)}, Log::error, u"B-定制SSDT"_s, false,
                             [&](const std::optional<QString> &why) {
                                 failure = why;
                                 done = true;
                             });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QCOMPARE(failure, std::optional<QString>(u"源目录不存在"_s));
        QVERIFY(lines.has(u"ERROR"_s, u"批量生成SSDT失败: 源目录不存在"_s));
        QCOMPARE(QDir(work.filePath(u"Results"_s)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"old.aml"_s});
        QCOMPARE(TestFiles::readFile(work.filePath(u"Results/old.aml"_s)), QByteArray("x"));
    }

    // Another process writes into "Results" for longer than a run waits: the window hears of it,
    // a single run through the callback the main window passes, a batch as its failure in red,
    // and neither has written anything.
    void busyResultsIsReported()
    {
        QTemporaryDir work;
        PatchViewModel viewModel;
        TestInternals::updateOutputDirectory(viewModel, work.path());
        const QString results = work.filePath(u"Results"_s);
        const FolderLockHolder otherWriter(results);
        const QString busy =
            u"输出文件夹 "_s + QDir::toNativeSeparators(results) + u" 正在被另一个 Tabrimont 进程写入"_s;

        Messages warnings;
        bool ran = false;
        viewModel.runPatch(action(u"SSDT-QVNE"_s), warnings.callback(), true, [&] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
        QCOMPARE(warnings.texts().size(), 1);
        QVERIFY2(warnings.texts().first().startsWith(busy), qPrintable(warnings.texts().first()));

        const LogLines lines;
        std::optional<QString> failure;
        bool done = false;
        viewModel.runPatches({action(u"SSDT-QVNE"_s)}, Log::error, u"B-预制SSDT"_s, true,
                             [&](const std::optional<QString> &why) {
                                 failure = why;
                                 done = true;
                             });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QVERIFY2(failure && failure->startsWith(busy), qPrintable(failure.value_or(QString())));
        QVERIFY(lines.hasPrefix(u"ERROR"_s, u"批量生成SSDT失败: "_s + busy));
        QVERIFY(!viewModel.isGenerating());
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // Shutdown in the middle of a batch: the batch ends after its running action, its completion
    // still arrives, the thread is joined, and later work is cancelled at once.
    void shutdownDuringABatchEndsCleanly()
    {
        QTemporaryDir work;
        PatchViewModel viewModel;
        TestInternals::updateOutputDirectory(viewModel, work.path());
        QList<ActionDescriptor> actions;
        for (int i = 0; i < 30; ++i)
            actions << action(i % 2 ? u"SSDT-QVNE"_s : u"SSDT-AWAC"_s);
        const LogLines lines;
        std::optional<QString> failure;
        bool done = false;
        viewModel.runPatches(actions, Log::error, u"B-预制SSDT"_s, true,
                             [&](const std::optional<QString> &why) {
                                 failure = why;
                                 done = true;
                             });
        const QString batch = work.filePath(u"B-预制SSDT"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(batch).filePath(u"SSDT-QVNE.aml"_s)), 60000);
        QElapsedTimer timer;
        timer.start();
        viewModel.shutdown();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QTRY_VERIFY(done);
        QVERIFY(failure && failure->startsWith(u"已停止生成SSDT"_s));
        QVERIFY(!viewModel.isGenerating());
        // Stopped before its end: no copy to "Results", and far fewer actions ran than were asked.
        QVERIFY(!QFileInfo::exists(work.filePath(u"Results"_s)));
        const QString saved = u"DEBUG 已成功保存文件到："_s + QDir(batch).filePath(u"patches_OC.plist"_s);
        QVERIFY(lines.messages().count(saved) < 29);

        bool cancelled = false;
        viewModel.runPatch(action(u"SSDT-QVNE"_s), Log::warning, true, [&] { cancelled = true; });
        QTRY_VERIFY(cancelled);
        QVERIFY(!viewModel.isBusy());
    }
};

QTEST_GUILESS_MAIN(TestPatchViewModel)
#include "tst_patchviewmodel.moc"
