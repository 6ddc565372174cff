// The window remembers: the program's root started, driven and started again offscreen, with a
// configuration folder of the test's own. What the user chose comes back (the tables reloaded);
// what is gone is dropped with its line; a damaged or planted settings file is never obeyed beyond
// what the window's own controls could give, and never hangs or crashes the start.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/LogLines.h"
#include "support/SpecialFiles.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ui/UiTestKit.h"

#include "acpi/PlistParser.h"
#include "patch/PatchViewModel.h"
#include "patch/SsdtPlatform.h"
#include "ui/AcpiPage.h"
#include "ui/FileUtils.h"
#include "ui/MainWindow.h"
#include "ui/MyApp.h"
#include "ui/WindowSettings.h"
#include "ui/pages/SsdtPlatformWidget.h"
#include "ui/panels/AcpiOptions.h"
#include "ui/widgets/ButtonSegmentWidget.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"
#include "ui/widgets/RadioOptionGroup.h"
#include "ui/widgets/RadioOptionItem.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs whole MyApp roots one after another in a single process and compares what a later one holds
// with what the settings file was left with. initTestCase() points XDG_CONFIG_HOME at a temporary
// folder and replaces the file picker; init() deletes the settings file before each slot. A slot
// then has a first root write the file, or writes it itself, calls startProgram(), and reads the
// outcome from the view model, the page, the dialogs and the recorded log lines. A root is
// destroyed before its settings file is checked or the next root starts.
const QString machine = u"thinkpad-x230-ivybridge"_s;

// The output folder expected whenever no remembered one could be used.
QString defaultOutput()
{
    return QDir(QDir::homePath()).filePath(u"Desktop/ACPIs"_s);
}

// The program's root, started as main() starts it, and waited for until its engine is idle.
std::unique_ptr<MyApp> startProgram()
{
    // The root borrows the one QApplication that QTEST_MAIN made, so successive roots share it,
    // along with whatever they set on it.
    auto root = std::make_unique<MyApp>(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    root->window()->resize(1100, 720);
    // Both waits below drop their result: a root still busy after 120 seconds is returned all the
    // same, and the caller's own checks have to notice it.
    root->start();
    (void)QTest::qWaitForWindowExposed(root->window());
    (void)UiTestKit::waitFor([&] { return !root->viewModel()->isBusy() && !root->viewModel()->isLoading(); },
                             120000);
    return root;
}

OverlayDialog *openDialog(MyApp &root, const QString &button)
{
    UiTestKit::click(root.window()->acpiPage()->button(button));
    return OverlayDialog::current(root.window());
}

// The settings file as a user or a stranger leaves it.
void writeSettings(const QString &path, const QByteArray &content)
{
    // The folder may not exist yet, since init() only deletes the file and creates nothing.
    QDir().mkpath(QFileInfo(path).path());
    TestFiles::writeFile(path, content);
}

// Compares field by field with a default-constructed AcpiConfig. A preference added to AcpiConfig
// has to be added here too, or a settings file that changes it would go unnoticed.
bool isDefaultPreferences(const AcpiConfig &config)
{
    const AcpiConfig defaults;
    return config.useLocaliAsl == defaults.useLocaliAsl && config.useLeagcyiAsl == defaults.useLeagcyiAsl &&
           config.deleteDsl == defaults.deleteDsl && config.force == defaults.force &&
           config.overwriteEFI == defaults.overwriteEFI && config.acpiMatchMode == defaults.acpiMatchMode &&
           config.withoutInjectedTables == defaults.withoutInjectedTables &&
           config.loadAsBooted == defaults.loadAsBooted;
}

} // namespace

// The slots share _work for the whole run, so those that need files use subfolders of their own
// there, such as "remembered", "booted" and "gone".
class TestWindowSettings : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    // The answers of the replaced picker: this one when a folder is asked for, _nextFile when a
    // file is. Set the right one before clicking the picker's button.
    QString _nextFolder;
    QString _nextFile;

    // Worked out anew on each call, so it follows the XDG_CONFIG_HOME that initTestCase() sets.
    QString settingsPath() const { return WindowSettings::defaultPath(); }

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
        // The configuration folder is the test's own, as XDG has it.
        qputenv("XDG_CONFIG_HOME", _work.filePath(u"config"_s).toUtf8());
        // Stops the run here if the path lies outside the temporary folder: Qt Test runs no slot
        // after a failed initTestCase(), so the settings of the user running the tests are not
        // deleted or overwritten.
        QCOMPARE(settingsPath(), _work.filePath(u"config/Tabrimont/Tabrimont.conf"_s));
        // The lambda reads the two members when it is called, not now, so a slot can change the
        // answer between two clicks.
        FileUtils::setPickerForTesting([this](bool directory, const QString &, const QStringList &) {
            return directory ? _nextFolder : _nextFile;
        });
        UiTestKit::applyTheme(false);
    }

    // The picker holds a pointer to this object, so it is taken out before the object goes away.
    void cleanupTestCase() { FileUtils::setPickerForTesting({}); }

    // Runs before each data row as well. It removes a plain file but not a folder or a lock file;
    // hostileSettingsFile() clears those itself.
    void init() { QFile::remove(settingsPath()); }

    // Everything the user chose in one run is there in the next, the tables loaded again.
    void restartGivesTheLastChoicesBack()
    {
        const QString tables = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"remembered"_s));
        QVERIFY(!tables.isEmpty());
        const QString output = _work.filePath(u"remembered-output"_s);
        QVERIFY(QDir().mkpath(output));
        const QString config = _work.filePath(u"EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QVERIFY(
            QFile::copy(QDir(TestPaths::sharedDir()).filePath(u"configs/opencore-Sample.plist"_s), config));
        {
            // Declared before the root, so it is destroyed after it and is there for both the
            // lines of the start and those of the shutdown.
            LogLines log;
            std::unique_ptr<MyApp> root = startProgram();
            AcpiPage *page = root->window()->acpiPage();
            // The first start says where to begin.
            QVERIFY(page->firstStepBox()->isVisible());
            QCOMPARE(page->firstStepText(), AcpiPage::firstStepWithoutTables());
            QVERIFY(page->firstStepText().startsWith(u"先选择 ACPI 表所在的文件夹或 DSDT 文件"_s));
            UiTestKit::saveScreenshot(root->window(), u"first-start"_s);

            // Set before the click, because the click is what makes the picker ask for its answer.
            _nextFolder = tables;
            QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
            // The path is awaited before idleness: the load runs on after the click, and a check
            // for idleness alone could pass before it has begun.
            QTRY_VERIFY_WITH_TIMEOUT(root->viewModel()->patchState().tablePath() == tables, 120000);
            QTRY_VERIFY_WITH_TIMEOUT(!root->viewModel()->isBusy(), 120000);
            QVERIFY(!page->firstStepText().startsWith(u"先选择"_s));
            _nextFolder = output;
            QVERIFY(UiTestKit::click(page->outputPicker()->button(0)));
            QTRY_COMPARE(root->viewModel()->patchState().outputDir(), output);
            _nextFile = config;
            QVERIFY(UiTestKit::click(page->configPicker()->button(0)));
            QTRY_COMPARE(root->viewModel()->patchState().configPath(), std::optional<QString>(config));

            OverlayDialog *dialog = openDialog(*root, u"偏好设置"_s);
            auto *panel = qobject_cast<AcpiOptions *>(dialog->content());
            QVERIFY(panel);
            QVERIFY(UiTestKit::click(panel->row(u"强制编译"_s)->item(u"否"_s)));
            QVERIFY(UiTestKit::click(panel->row(u"ACPI匹配模式"_s)->item(u"仅长度"_s)));
            dialog->dismiss();
            // The overlay can outlast dismiss() for a moment. Without this wait the next
            // openDialog() could hand back the preferences dialog instead of the platform screen.
            QTRY_VERIFY(!OverlayDialog::current(root->window()));

            dialog = openDialog(*root, u"平台补丁"_s);
            auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
            QVERIFY(screen);
            // The form is chosen before the row is looked up, because findText() gives -1 for a
            // text that the list does not hold at that moment.
            QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"笔记本"_s)));
            QComboBox *rows = screen->rowDropdown()->comboBox();
            QVERIFY(UiTestKit::clickListEntry(rows, rows->findText(u"6代-Skylake-笔记本"_s)));
            QCOMPARE(screen->selectedRow(), std::optional<QString>(u"6代-Skylake-笔记本"_s));
            dialog->dismiss();
            QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
        }
        // Checked only after the brace above has destroyed the first root, so anything it writes
        // on the way out is included.
        QVERIFY(QFileInfo(settingsPath()).isFile());

        // A new recorder, so the lines found below belong to the second start alone.
        LogLines log;
        std::unique_ptr<MyApp> root = startProgram();
        PatchViewModel *model = root->viewModel();
        AcpiPage *page = root->window()->acpiPage();
        // Nothing is clicked in this run: the path can only come from the settings file, and the
        // load it sets off has to finish before the table checks below.
        QTRY_VERIFY_WITH_TIMEOUT(model->patchState().tablePath() == tables && !model->isBusy(), 120000);
        QVERIFY2(log.has(u"DEBUG"_s, u"=> 正在重新加载上次使用的ACPI表: "_s + tables),
                 qPrintable(log.messages().join(u'\n')));
        QTRY_COMPARE(model->patchState().outputDir(), output);
        // The folder has to reach the engine's configuration as well as the state behind the page;
        // the line above would pass with only the latter restored.
        QCOMPARE(model->engineConfig().outputDirectory, std::optional<QString>(output));
        QCOMPARE(page->tablePicker()->fieldText(), tables);
        QCOMPARE(page->outputPicker()->fieldText(), output);
        QCOMPARE(model->patchState().configPath(), std::optional<QString>(config));
        QCOMPARE(page->configPicker()->fieldText(), config);
        // Shows that the restored config.plist was examined again and its kind recognised, not
        // merely that its path was put back into the field.
        QVERIFY(log.has(u"DEBUG"_s, u"config.plist类型为 \"OpenCore\""_s));
        QVERIFY(!model->config().force);
        QCOMPARE(model->config().acpiMatchMode, ACPIMatchMode::lengthOnly);
        QVERIFY(log.has(u"DEBUG"_s, u"是否强制编译: 否"_s));
        // The tables of the last run are loaded: a table action shows its table at once.
        QCOMPARE(model->patchConfig(u"SSDT-APIC"_s)->optionValue().toString(),
                 QDir(tables).filePath(u"APIC.aml"_s));
        // Stricter than the check of the first run: a warning fails too, because that is how a
        // remembered path that was dropped would show itself.
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()) && !log.hasPrefix(u"WARNING"_s, QString()),
                 qPrintable(log.messages().join(u'\n')));

        OverlayDialog *dialog = openDialog(*root, u"偏好设置"_s);
        auto *panel = qobject_cast<AcpiOptions *>(dialog->content());
        QCOMPARE(panel->row(u"强制编译"_s)->selected(), u"否"_s);
        QCOMPARE(panel->row(u"ACPI匹配模式"_s)->selected(), u"仅长度"_s);
        dialog->dismiss();
        QTRY_VERIFY(!OverlayDialog::current(root->window()));
        dialog = openDialog(*root, u"平台补丁"_s);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        // Intel was not clicked in the first run. It is the type the screen already had, and it
        // has to come back together with the form and the row.
        QCOMPARE(screen->cpuType(), u"Intel"_s);
        QCOMPARE(screen->platformType(), u"笔记本"_s);
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"6代-Skylake-笔记本"_s));
        QCOMPARE(screen->rowDropdown()->comboBox()->currentText(), u"6代-Skylake-笔记本"_s);
        QVERIFY(screen->formSegments()->segment(u"笔记本"_s)->isChecked());
        // The expected ticks are worked out from the restored items with the default rule for a
        // laptop, since the first run ticked nothing by hand. The comparison of the two lists also
        // depends on their order.
        QStringList defaults;
        for (const SsdtItem &item : screen->items()) {
            if (SsdtPlatform::isDefaultSelected(item, u"笔记本"_s))
                defaults.append(item.name);
        }
        QCOMPARE(screen->tickedNames(), defaults);
        UiTestKit::saveScreenshot(root->window(), u"restart-remembers-preset"_s);
        dialog->dismiss();
        UiTestKit::saveScreenshot(root->window(), u"restart-remembers"_s);
    }

    // Leaving out the tables a boot loader injected (the choice the page offers after a load) is
    // an option as the others: the next start loads without them too.
    void leavingInjectedTablesOutIsRemembered()
    {
        {
            std::unique_ptr<MyApp> root = startProgram();
            PatchViewModel *model = root->viewModel();
            QVERIFY(!model->config().withoutInjectedTables);
            // Only this one field is set in the changes, which are applied to a copy of the
            // current configuration. The view model is called directly, so no tables need loading
            // to bring up the page's offer.
            AcpiConfigChanges changes;
            changes.withoutInjectedTables = true;
            model->updateConfig(
                model->config().copyWith(changes), [](const QString &) {}, [](const QString &) {});
        }
        // The ini format keeps a boolean as text, hence the comparison with "true". The file is
        // read after the first root is gone.
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat)
                     .value(u"preferences/withoutInjectedTables"_s)
                     .toString(),
                 u"true"_s);
        LogLines log;
        std::unique_ptr<MyApp> root = startProgram();
        // The view model has to hold the option as soon as startProgram() returns, while the
        // engine's copy may arrive later and is therefore awaited.
        QVERIFY(root->viewModel()->config().withoutInjectedTables);
        QTRY_VERIFY(root->viewModel()->engineConfig().withoutInjectedTables);
        QVERIFY(log.has(u"DEBUG"_s, u"是否不加载引导器注入的表: 是"_s));
    }

    // Loading the tables as the chosen EFI boots them ("按EFI加载") is remembered with the tables
    // and the configuration: the next start loads them so again, and says so.
    void bootedLoadIsRemembered()
    {
        const QString tables = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"booted"_s));
        QVERIFY(!tables.isEmpty());
        const QString config = _work.filePath(u"booted/EFI/OC/config.plist"_s);
        // Creates EFI/OC and the ACPI folder below it in one call; config.plist is then saved next
        // to that folder.
        QVERIFY(QDir().mkpath(QFileInfo(config).path() + u"/ACPI"_s));
        // With both lists empty, the configuration names no table to add and no patch to apply, so
        // the booted load works on the copied tables without needing further files.
        QVERIFY(PlistParser().savePlist(
            config, PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, PlistArray()}, {u"Patch"_s, PlistArray()}}},
                              {u"PlatformInfo"_s, PlistDict{{u"Automatic"_s, true}}}}));
        // Only the beginning of the logged line, up to its colon. That is why it is looked for
        // with holding() further down and not with has(), which the other slots give whole lines.
        const QString line = u"=> 已按 EFI "_s + config + u" 的启动方式加载: "_s;
        {
            std::unique_ptr<MyApp> root = startProgram();
            AcpiPage *page = root->window()->acpiPage();
            // The order matters: the booted load needs both the tables and the configuration, so
            // each is in place before bootedButton() is clicked.
            _nextFolder = tables;
            QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
            QTRY_VERIFY_WITH_TIMEOUT(root->viewModel()->patchState().tablePath() == tables, 120000);
            QTRY_VERIFY_WITH_TIMEOUT(!root->viewModel()->isBusy(), 120000);
            _nextFile = config;
            QVERIFY(UiTestKit::click(page->configPicker()->button(0)));
            QTRY_COMPARE(root->viewModel()->patchState().configPath(), std::optional<QString>(config));
            QVERIFY(UiTestKit::click(page->bootedButton()));
            QTRY_VERIFY_WITH_TIMEOUT(root->viewModel()->bootedFor() == config && !root->viewModel()->isBusy(),
                                     120000);
        }
        QCOMPARE(
            QSettings(settingsPath(), QSettings::IniFormat).value(u"preferences/loadAsBooted"_s).toString(),
            u"true"_s);
        LogLines log;
        std::unique_ptr<MyApp> root = startProgram();
        PatchViewModel *model = root->viewModel();
        // bootedFor() equal to the configuration tells a booted load from a plain reload, which
        // would give the same table path.
        QTRY_VERIFY_WITH_TIMEOUT(model->bootedFor() == config && !model->isBusy(), 120000);
        QCOMPARE(model->patchState().tablePath(), std::optional<QString>(tables));
        QVERIFY2(!log.holding(u"DEBUG"_s, {line}).isEmpty(), qPrintable(log.messages().join(u'\n')));
        // After a booted load the button offers the way back, loading as the firmware does, so its
        // label shows that the page knows which kind of load it has.
        QCOMPARE(root->window()->acpiPage()->bootedButton()->settings().label, u"按固件加载"_s);
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()) && !log.hasPrefix(u"WARNING"_s, QString()),
                 qPrintable(log.messages().join(u'\n')));
    }

    // Folders and files deleted since the last run are dropped, each with its line; nothing
    // else happens: no dialog, no load, no error, and the next start does not mention them.
    void whatIsGoneIsDropped()
    {
        // This folder is never created, so the three paths below look just like ones deleted since
        // the last run.
        const QString gone = _work.filePath(u"gone"_s);
        {
            // The braces matter: QSettings has written its values to the file at the latest when
            // it is destroyed, which must happen before the program starts.
            QSettings settings(settingsPath(), QSettings::IniFormat);
            settings.setValue(u"tables/path"_s, gone + u"/ACPI"_s);
            settings.setValue(u"output/directory"_s, gone + u"/out"_s);
            settings.setValue(u"config/path"_s, gone + u"/EFI/OC/config.plist"_s);
        }
        LogLines log;
        {
            std::unique_ptr<MyApp> root = startProgram();
            for (const QString &line :
                 {u"上次使用的ACPI表 "_s + gone + u"/ACPI 已不存在, 未重新加载"_s,
                  u"上次的输出目录 "_s + gone + u"/out 已不存在, 已忽略"_s,
                  u"上次选择的 config.plist "_s + gone + u"/EFI/OC/config.plist 已不存在, 已忽略"_s})
                QVERIFY2(log.has(u"WARNING"_s, line), qPrintable(log.messages().join(u'\n')));
            QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
            QVERIFY(!QApplication::activeModalWidget());
            const PatchState &state = root->viewModel()->patchState();
            QVERIFY(!state.tablePath() && !state.configPath());
            // A lost output folder falls back to the default, whereas the tables and the
            // configuration are left unset.
            QCOMPARE(state.outputDir(), defaultOutput());
            QCOMPARE(root->window()->acpiPage()->tablePicker()->fieldText(), QString());
            QVERIFY(root->window()->acpiPage()->firstStepBox()->isVisible());
        }
        // The keys themselves have to be gone from the file, as a path still stored there would
        // bring its warning back at the next start.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        QVERIFY(!settings.contains(u"tables/path"_s) && !settings.contains(u"output/directory"_s) &&
                !settings.contains(u"config/path"_s));
        // A recorder of its own, because log above still holds the three warnings of the first
        // start.
        LogLines next;
        std::unique_ptr<MyApp> root = startProgram();
        QVERIFY2(!next.hasPrefix(u"WARNING"_s, QString()), qPrintable(next.messages().join(u'\n')));
    }

    // A settings file that is damaged, planted or not a file at all: the start neither hangs nor
    // crashes, nothing of it is obeyed beyond what the window could have chosen, and a file that
    // was not read is never written over.
    void hostileSettingsFile_data()
    {
        // Prepares the settings file and says whether that worked. It is a function and not plain
        // text because some rows need a FIFO, a folder or a huge file in its place.
        QTest::addColumn<std::function<bool(const QString &path, const QString &work)>>("make");
        QTest::addColumn<QStringList>("lines"); // WARNING lines, "%1" the settings file, "%2" the folder
        QTest::addColumn<bool>("writable");
        const auto content = [](const QByteArray &text) {
            return std::function<bool(const QString &, const QString &)>(
                [text](const QString &path, const QString &work) {
                    // The work folder is created anew for each row, so its path is unknown while
                    // the table is built and can only be filled in here. The text is captured by
                    // value because the function outlives the call that made it.
                    writeSettings(path, QByteArray(text).replace("%2", work.toUtf8()));
                    return true;
                });
        };
        // Values of a form the window itself does not write. An unquoted comma makes QSettings
        // read a list, so "/tmp, /var" is no single path, and 0 and 1 are refused for booleans
        // just as "perhaps" is. The preset is judged as a whole and gets one line for its three
        // keys.
        QTest::newRow("values of other types")
            << content(
                   "[tables]\npath=@Variant(\\0\\0\\0\\f\\0\\0\\0\\x4test)\n"
                   "[output]\ndirectory=/tmp, /var\n"
                   "[config]\npath=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)\n"
                   "[preferences]\nforce=perhaps\nuseLocaliAsl=0\nacpiMatchMode=mostStrict\nloadAsBooted=1\n"
                   "[preset]\ncpuType=Intel\nplatformType=\\x53f0\\x5f0f\\x673a\nrow=none\n")
            << QStringList{u"设置文件 %1 中的 tables/path 无效, 已忽略"_s,
                           u"设置文件 %1 中的 output/directory 无效, 已忽略"_s,
                           u"设置文件 %1 中的 config/path 无效, 已忽略"_s,
                           u"设置文件 %1 中的 preferences/force 无效, 已忽略"_s,
                           u"设置文件 %1 中的 preferences/useLocaliAsl 无效, 已忽略"_s,
                           u"设置文件 %1 中的 preferences/acpiMatchMode 无效, 已忽略"_s,
                           u"设置文件 %1 中的 preferences/loadAsBooted 无效, 已忽略"_s,
                           u"设置文件 %1 中的平台补丁选择无效, 已忽略"_s}
            << true;
        // A relative path, one of 5001 characters (the slash and 5000 letters, beyond the 4096
        // bytes Linux allows) and an empty one.
        QTest::newRow("paths no picker gives")
            << content("[tables]\npath=relative/ACPI\n[output]\ndirectory=/" + QByteArray(5000, 'a') +
                       "\n[config]\npath=\n")
            << QStringList{u"设置文件 %1 中的 tables/path 无效, 已忽略"_s,
                           u"设置文件 %1 中的 output/directory 无效, 已忽略"_s,
                           u"设置文件 %1 中的 config/path 无效, 已忽略"_s}
            << true;
        // These paths are well formed, so only a look at what they lead to can refuse them.
        // Opening a FIFO without a writer blocks, and reading /dev/zero never comes to an end.
        QTest::newRow("paths to a FIFO and a device")
            << std::function<bool(const QString &, const QString &)>(
                   [](const QString &path, const QString &work) {
                       writeSettings(path, "[tables]\npath=" + work.toUtf8() +
                                               "/fifo\n[config]\npath=/dev/zero\n"
                                               "[output]\ndirectory=" +
                                               work.toUtf8() + "/fifo\n");
                       return SpecialFiles::fifo(QDir(work).filePath(u"fifo"_s));
                   })
            << QStringList{u"上次使用的ACPI表 %2/fifo 不是文件夹或普通文件, 已忽略"_s,
                           u"上次选择的 config.plist /dev/zero 不是普通文件, 已忽略"_s,
                           u"上次的输出目录 %2/fifo 不是文件夹, 已忽略"_s}
            << true;
        // Opening the settings file itself would block here, so its kind has to be checked before
        // QSettings touches it. The last column is false: nothing may be saved either.
        QTest::newRow("the file is a FIFO")
            << std::function<bool(const QString &, const QString &)>(
                   [](const QString &path, const QString &) {
                       QDir().mkpath(QFileInfo(path).path());
                       return SpecialFiles::fifo(path);
                   })
            << QStringList{u"设置文件 %1 不是普通文件, 本次不读取也不保存设置"_s} << false;
        // mkpath() creates a folder at the very path where the file belongs, along with its
        // parents.
        QTest::newRow("the file is a folder")
            << std::function<bool(const QString &, const QString &)>(
                   [](const QString &path, const QString &) { return QDir().mkpath(path); })
            << QStringList{u"设置文件 %1 不是普通文件, 本次不读取也不保存设置"_s} << false;
        QTest::newRow("the file is huge")
            << std::function<bool(const QString &, const QString &)>(
                   [](const QString &path, const QString &) {
                       QDir().mkpath(QFileInfo(path).path());
                       // 1 << 30 is 1073741824, the size the warning has to quote; being sparse,
                       // the file takes up little disk space. Its beginning is a usable setting,
                       // so a program that read it anyway would show "/" as its table path.
                       return SpecialFiles::sparse(path, 1 << 30, "[tables]\npath=/\n");
                   })
            << QStringList{u"设置文件 %1 过大 (1073741824 字节), 本次不读取也不保存设置"_s} << false;
        // QSettings locks an ini file through a second file with ".lock" added to the name. The
        // settings file is well formed here, yet it must be neither read nor saved.
        QTest::newRow("its lock file is a FIFO")
            << std::function<bool(const QString &, const QString &)>(
                   [](const QString &path, const QString &) {
                       writeSettings(path, "[preferences]\nforce=false\n");
                       return SpecialFiles::fifo(path + u".lock"_s);
                   })
            << QStringList{u"设置文件的锁文件 %1.lock 不是普通文件, 本次不读取也不保存设置"_s} << false;
        // Values nested thousands deep, and bytes that are no ini at all.
        QByteArray nested;
        // At 3000 levels, a decoder that calls itself once for each level could run out of stack.
        for (int i = 0; i < 3000; ++i)
            nested += "\\0\\0\\0\\t\\0\\0\\0\\0\\x1";
        QTest::newRow("nested thousands deep")
            << content("[tables]\npath=@Variant(" + nested + ")\n")
            << QStringList{u"设置文件 %1 中的 tables/path 无效, 已忽略"_s} << true;
        QByteArray garbage;
        // Gives the same bytes on every run: 7, 138, 13 and so on. As 131 is odd, all 256 values
        // turn up before the sequence repeats, so line breaks, brackets and equals signs are among
        // them.
        for (int i = 0; i < 4096; ++i)
            garbage += char((i * 131 + 7) % 256);
        // The empty list demands no particular warning. The row still requires default settings
        // and a file that can be saved to afterwards.
        QTest::newRow("binary garbage") << content(garbage) << QStringList{} << true;
    }

    void hostileSettingsFile()
    {
        QFETCH(std::function<bool(const QString &, const QString &)>, make);
        QFETCH(QStringList, lines);
        QFETCH(bool, writable);
        QTemporaryDir work;
        const QString path = settingsPath();
        // An earlier row that failed returned before its own cleaning up and may have left a file,
        // a FIFO or a folder. Removing a file and removing a folder are separate calls, so both
        // are made.
        QFile::remove(path + u".lock"_s);
        QDir(path).removeRecursively();
        QFile::remove(path);
        QVERIFY(make(path, work.path()));
        const QFileInfo before(path);

        LogLines log;
        std::unique_ptr<MyApp> root = startProgram();
        for (const QString &line : lines) {
            // replace() leaves a line without one of the markers alone. arg() would fill the
            // lowest marker present, putting the settings path into lines that only have %2.
            const QString said =
                QString(line).replace(u"%1"_s, QDir::toNativeSeparators(path)).replace(u"%2"_s, work.path());
            QVERIFY2(log.has(u"WARNING"_s, said),
                     qPrintable(said + u"\n--\n"_s + log.messages().join(u'\n')));
        }
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
        PatchViewModel *model = root->viewModel();
        QVERIFY(!model->patchState().tablePath() && !model->patchState().configPath());
        QCOMPARE(model->patchState().outputDir(), defaultOutput());
        QVERIFY(isDefaultPreferences(model->config()));
        QVERIFY(!QApplication::activeModalWidget());
        OverlayDialog *dialog = openDialog(*root, u"平台补丁"_s);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        // This is the row the platform screen shows when no preset is remembered, so a bad preset
        // must not leave part of itself behind.
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"4代-Haswell-1150平台"_s));
        dialog->dismiss();

        // A change is written to a file that was read, and never to one that was not.
        QVERIFY(UiTestKit::click(root->window()->acpiPage()->button(u"偏好设置"_s)));
        auto *panel = qobject_cast<AcpiOptions *>(OverlayDialog::current(root->window())->content());
        QVERIFY(UiTestKit::click(panel->row(u"强制编译"_s)->item(u"否"_s)));
        OverlayDialog::current(root->window())->dismiss();
        // Ends the program before the file is looked at, so that whatever it still saves on the
        // way out counts in the checks below.
        root.reset();
        const QFileInfo after(path);
        if (writable) {
            QVERIFY(after.isFile());
            // The file is opened only in this branch; in the other one it may be a FIFO, where
            // opening it could block the test.
            QCOMPARE(QSettings(path, QSettings::IniFormat).value(u"preferences/force"_s).toString(),
                     u"false"_s);
        } else {
            QCOMPARE(after.isFile(), before.isFile());
            QCOMPARE(after.isDir(), before.isDir());
            QCOMPARE(after.size(), before.size());
        }
        QFile::remove(path + u".lock"_s);
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
};

// Creates the QApplication that startProgram() looks up through QCoreApplication::instance(); the
// slots could not run without one.
QTEST_MAIN(TestWindowSettings)
#include "tst_windowsettings.moc"
