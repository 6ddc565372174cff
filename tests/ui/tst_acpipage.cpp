// The main window as a user drives it: the real AcpiPage over the real view model and engine,
// real iasl, a corpus machine copied to a temporary folder, file dialogs answered by a stub, and
// the release host played by a loopback server. Every screen is saved in both themes.
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/LoopbackHttpServer.h"
#include "support/PlantedJournal.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ui/UiTestKit.h"

#include "acpi/PlistParser.h"
#include "core/AppInfo.h"
#include "core/Log.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchViewModel.h"
#include "patch/SsdtPlatform.h"
#include "ui/AcpiPage.h"
#include "ui/FileUtils.h"
#include "ui/ListTile.h"
#include "ui/LogWidget.h"
#include "ui/MainWindow.h"
#include "ui/ThemeUtil.h"
#include "ui/UrlOpener.h"
#include "ui/pages/AboutPage.h"
#include "ui/pages/MarkdownPage.h"
#include "ui/pages/MarkdownViewer.h"
#include "ui/pages/MergePlanDialog.h"
#include "ui/pages/SsdtListView.h"
#include "ui/pages/SsdtPlatformWidget.h"
#include "ui/pages/UpdateDialog.h"
#include "ui/panels/AcpiOptions.h"
#include "ui/panels/PatchOptionHost.h"
#include "ui/widgets/ButtonSegmentWidget.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/CustomLinkButton.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"
#include "ui/widgets/RadioOptionGroup.h"
#include "ui/widgets/RadioOptionItem.h"
#include "ui/widgets/checkbox/CheckboxTile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

const QString machine = u"thinkpad-x230-ivybridge"_s;
const QString releasePath = u"/repos/tabrimont/Tabrimont/releases/latest"_s;

LoopbackRoute releaseRoute(const QString &tag, const QString &assetName)
{
    const QString notes =
        u"## 更新内容\\n\\n| 项目 | 说明 |\\n|---|---|\\n| 修复 | 合并 |\\n\\n```\\niasl -v\\n```\\n\\n"
        "[发布页](https://web.invalid/notes) [本地文件](file:///etc/hostname)\\n\\n"
        "![图](file:///etc/hostname)"_s;
    LoopbackRoute route;
    route.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    route.body = u"{\"tag_name\": \"%1\", \"name\": \"%1\", \"body\": \"%2\", \"prerelease\": false, "
                 "\"published_at\": \"2025-03-01T10:04:05Z\", \"assets\": [{\"name\": \"%3\", "
                 "\"browser_download_url\": \"https://web.invalid/download/%3\", \"size\": 1}]}"_s
                     .arg(tag, notes, assetName)
                     .toUtf8();
    return route;
}

LoopbackRoute failingRoute()
{
    LoopbackRoute route;
    route.status = 500;
    route.body = "{}";
    return route;
}

// The window a user sees, over its own view model.
struct Window {
    PatchViewModel viewModel;
    MainWindow window{&viewModel};

    Window()
    {
        window.resize(1100, 720);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    AcpiPage *page() const { return window.acpiPage(); }
    ~Window()
    {
        window.close();
        viewModel.shutdown();
    }
};

ListTile *tileNamed(const QList<ListTile *> &tiles, const QString &title)
{
    for (ListTile *tile : tiles) {
        if (tile->title() == title)
            return tile;
    }
    return nullptr;
}

QStringList titles(const QList<ListTile *> &tiles)
{
    QStringList names;
    for (ListTile *tile : tiles)
        names.append(tile->title());
    return names;
}

// Clicks a tile of a list after scrolling it into view.
bool clickTile(const QList<ListTile *> &tiles, const QString &title)
{
    return UiTestKit::clickInView(tileNamed(tiles, title));
}

QString copyMachine(const QTemporaryDir &work)
{
    return FixtureTables::copyCorpusMachine(machine, work.path());
}

QStringList amlFiles(const QString &folder)
{
    return QDir(folder).entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
}

// While it lives, a write that would grow a file of this process (and of the programs it starts)
// past `bytes` fails with EFBIG, as on a full disk: the window's own failures, for real.
class FileSizeLimitHere {
public:
    explicit FileSizeLimitHere(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_before);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, _before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimitHere()
    {
        ::setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _handler);
    }
    FileSizeLimitHere(const FileSizeLimitHere &) = delete;
    FileSizeLimitHere &operator=(const FileSizeLimitHere &) = delete;

private:
    rlimit _before{};
    void (*_handler)(int) = nullptr;
};

} // namespace

class TestAcpiPage : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackHttpServer> _server;
    QTemporaryDir _work;
    QString _nextFolder;
    QString _nextFile;
    QList<QUrl> _opened;

    // Picks the tables with "选择ACPIs" and waits for the load.
    void loadMachine(Window &w, QString &folder)
    {
        folder = copyMachine(_work);
        QVERIFY(!folder.isEmpty());
        _nextFolder = folder;
        QVERIFY(UiTestKit::click(w.page()->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == folder, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 120000);
        QCOMPARE(w.page()->tablePicker()->fieldText(), folder);
        QCOMPARE(w.page()->outputPicker()->fieldText(), folder);
    }

    // The start of a merge: the machine loaded and SSDT-PLUG run into its "Results".
    void loadAndRunPlug(Window &w, QString &folder)
    {
        loadMachine(w, folder);
        QVERIFY(clickTile(w.page()->actionTiles(), u"SSDT-PLUG"_s));
        QVERIFY(UiTestKit::click(w.page()->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(amlFiles(QDir(folder).filePath(u"Results"_s)).contains(u"SSDT-PLUG.aml"_s),
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
    }

    // An EFI folder oc with OpenCore's sample config.plist and an ACPI folder, with `tables` (name,
    // bytes) in it, picked with "选择config"; its config.plist.
    QString pickSampleEfi(Window &w, const QString &oc,
                          const QList<std::pair<QString, QByteArray>> &tables = {})
    {
        const QString config = oc + u"/config.plist"_s;
        [&] {
            QVERIFY(QDir().mkpath(oc + u"/ACPI"_s));
            QVERIFY(QFile::copy(QDir(TestPaths::configsDir()).filePath(u"opencore-Sample.plist"_s), config));
            QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner));
            for (const auto &[name, bytes] : tables)
                TestFiles::writeFile(oc + u"/ACPI/"_s + name, bytes);
            _nextFile = config;
            QVERIFY(UiTestKit::click(w.page()->configPicker()->button(0)));
            QTRY_COMPARE(w.viewModel.patchState().configPath(), std::optional<QString>(config));
        }();
        return config;
    }

    OverlayDialog *openDialog(Window &w, const QString &button)
    {
        UiTestKit::click(w.page()->button(button));
        return OverlayDialog::current(&w.window);
    }

    // The merge's dialog over the window, or null.
    static MergePlanDialog *mergeDialog(Window &w)
    {
        OverlayDialog *dialog = OverlayDialog::current(&w.window);
        return dialog ? qobject_cast<MergePlanDialog *>(dialog->content()) : nullptr;
    }

    // "合并config" and, once its plan is shown, a click on "确认合并": waits for the dialog and then
    // for the merge, and leaves the dialog open with what it wrote (or that it did not).
    MergePlanDialog *mergeConfirmed(Window &w)
    {
        MergePlanDialog *dialog = nullptr;
        [&] {
            QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
            QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w), 60000);
            QCOMPARE(mergeDialog(w)->stage(), MergePlanDialog::Stage::planned);
            QVERIFY(UiTestKit::click(mergeDialog(w)->findChild<QWidget *>(u"confirmMergeButton"_s)));
            QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w)->stage() != MergePlanDialog::Stage::merging, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
            dialog = mergeDialog(w);
        }();
        return dialog;
    }

    // The same, and then "关闭": whether the merge wrote what it planned.
    bool mergedAfterConfirming(Window &w)
    {
        MergePlanDialog *dialog = mergeConfirmed(w);
        if (!dialog)
            return false;
        const bool merged = dialog->stage() == MergePlanDialog::Stage::merged;
        return UiTestKit::click(dialog->findChild<QWidget *>(u"closeButton"_s)) &&
               UiTestKit::waitFor([&w] { return !OverlayDialog::current(&w.window); }) && merged;
    }

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
        _server = std::make_unique<LoopbackHttpServer>();
        QVERIFY(_server->isListening());
        // A failing check is silent and does not hold the next one back.
        _server->setRoute(releasePath, failingRoute());
        qputenv("TABRIMONT_RELEASE_API_HOST", _server->baseUrl().toUtf8());
        qputenv("TABRIMONT_RELEASE_WEB_HOST", "https://web.invalid");
        qputenv("TABRIMONT_REPO_OWNER", "tabrimont");
        qputenv("TABRIMONT_REPO_NAME", "Tabrimont");
        FileUtils::setPickerForTesting([this](bool directory, const QString &, const QStringList &) {
            return directory ? _nextFolder : _nextFile;
        });
        UrlOpener::setOpenerForTesting([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        UiTestKit::applyTheme(false);
    }

    void cleanupTestCase()
    {
        FileUtils::setPickerForTesting({});
        UrlOpener::setOpenerForTesting({});
    }

    void startState()
    {
        LogLines log;
        Window w;
        AcpiPage *page = w.page();
        QCOMPARE(w.window.windowTitle(), u"Tabrimont-v"_s + AppInfo::version() + u"(© 2026 Tabrimont)"_s);
        // 800 x 600, less what the screen (this test's is 800 x 600) has no room for with the frame.
        const QSize frame = w.window.frameGeometry().size() - w.window.geometry().size();
        const QSize minimum =
            MainWindow::minimumSizeFor(w.window.screen()->availableGeometry().size(), frame);
        QCOMPARE(w.window.minimumSize(), minimum);
        QVERIFY(minimum.width() >= 780 && minimum.height() >= 560);
        w.window.resize(500, 400);
        QTRY_VERIFY(w.window.width() >= minimum.width() && w.window.height() >= minimum.height());
        w.window.resize(1100, 720);

        QStringList categories;
        for (const PatchCategory &category : PatchCatalogue::categories())
            categories.append(category.name);
        QCOMPARE(titles(page->categoryTiles()), categories);
        QCOMPARE(tileNamed(page->categoryTiles(), u"核心补丁"_s)->isSelected(), true);
        QStringList core;
        for (const ActionDescriptor &action : PatchCatalogue::category(u"核心补丁"_s)->actions)
            core.append(action.name());
        QCOMPARE(titles(page->actionTiles()), core);
        QCOMPARE(page->actionTiles().first()->subtitle(),
                 PatchCatalogue::category(u"核心补丁"_s)->actions.first().remark());
        for (ListTile *tile : page->actionTiles())
            QVERIFY(!tile->isSelected());
        // Only the log panel stands in the right column.
        QVERIFY(!page->selectedActionLabel()->isVisible());
        QVERIFY(!page->noteBox()->isVisible());
        QVERIFY(page->logPanel()->isVisible());
        QVERIFY(page->logPanel()->height() <= 600);

        const QString acpis = QDir(QDir::homePath()).filePath(u"Desktop/ACPIs"_s);
        QCOMPARE(page->outputPicker()->fieldText(), acpis);
        QCOMPARE(page->tablePicker()->fieldText(), QString());
        QCOMPARE(page->tablePicker()->findChild<QLineEdit *>()->placeholderText(),
                 u"请选择DSDT文件或ACPIs目录"_s);
        QCOMPARE(page->configPicker()->findChild<QLineEdit *>()->placeholderText(),
                 u"请选择config.plist文件"_s);
        for (const QString &label :
             {u"偏好设置"_s, u"平台补丁"_s, u"补丁指南"_s, u"关于应用"_s, u"提取ACPI"_s, u"合并config"_s,
              u"清除日志"_s, u"导出日志"_s, u"执行补丁"_s}) {
            QVERIFY2(page->button(label) && page->button(label)->isVisible(), qPrintable(label));
            QVERIFY(page->button(label)->isEnabled());
        }
        UiTestKit::saveBothThemes(&w.window, u"main-start"_s);

        // The guards of the view model answer in the log, which the pane shows at once.
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QVERIFY(log.has(u"WARNING"_s, u"请先选择需要定制的SSDT后再进行操作!"_s));
        QVERIFY(UiTestKit::click(page->button(u"合并config"_s)));
        QVERIFY(log.has(u"ERROR"_s, u"请先选择ACPIs目录!"_s));
        QTRY_VERIFY(page->logPane()->lines().join(u'\n').contains(u"请先选择ACPIs目录!"_s));
        QVERIFY(UiTestKit::click(page->button(u"导出日志"_s)));
        QTRY_VERIFY(log.hasPrefix(u"DEBUG"_s, u"文件导出成功: "_s) || log.has(u"ERROR"_s, u"没有日志文件"_s));
        QVERIFY(UiTestKit::click(page->button(u"清除日志"_s)));
        QTRY_VERIFY(page->logPane()->lines().isEmpty());

        // A prebuilt action shows its name and note, never an option panel.
        QVERIFY(clickTile(page->categoryTiles(), u"预制补丁"_s));
        QVERIFY(tileNamed(page->categoryTiles(), u"预制补丁"_s)->isSelected());
        QCOMPARE(titles(page->actionTiles()).first(), u"SSDT-EC-DESKTOP"_s);
        QVERIFY(clickTile(page->actionTiles(), u"SSDT-PLUG"_s));
        QVERIFY(tileNamed(page->actionTiles(), u"SSDT-PLUG"_s)->isSelected());
        QCOMPARE(page->selectedActionLabel()->text(), u"选择补丁: SSDT-PLUG"_s);
        QVERIFY(page->selectedActionLabel()->isVisible() && page->noteBox()->isVisible());
        QCOMPARE(page->noteText(), PatchCatalogue::descriptor(u"SSDT-PLUG"_s)->note());
        QVERIFY(page->noteBox()->height() <= 200);
        QVERIFY(!page->optionHost()->currentPanel());

        // SSDT-HPET before any load: no panel (the view model decides).
        QVERIFY(clickTile(page->categoryTiles(), u"核心补丁"_s));
        QVERIFY(!page->selectedActionLabel()->isVisible() && !page->noteBox()->isVisible());
        // The list starts at its top again, with nothing left of the previous category.
        QTest::qWait(20);
        QCOMPARE(page->actionTiles().first()->mapTo(page, QPoint(0, 0)).y(),
                 page->categoryTiles().first()->mapTo(page, QPoint(0, 0)).y());
        QVERIFY(clickTile(page->actionTiles(), u"SSDT-HPET"_s));
        QVERIFY(!w.viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());
        UiTestKit::saveBothThemes(&w.window, u"main-selected"_s);

        // The keyboard reaches the lists too.
        ListTile *awac = tileNamed(page->actionTiles(), u"SSDT-AWAC"_s);
        awac->setFocus();
        QTest::keyClick(awac, Qt::Key_Return);
        QCOMPARE(w.viewModel.patchState().selectedAction().name(), u"SSDT-AWAC"_s);
        // The silent start-up check against a failing host left nothing in the log.
        QVERIFY(!log.hasPrefix(u"ERROR"_s, u"检查更新失败"_s));
        QVERIFY(!log.hasPrefix(u"DEBUG"_s, u"发现新版本"_s));
    }

    void pickTablesAndRun()
    {
        LogLines log;
        Window w;
        AcpiPage *page = w.page();
        QString folder;
        loadMachine(w, folder);
        QVERIFY(!log.hasPrefix(u"ERROR"_s, u"加载DSDT/ACPI失败"_s));

        QVERIFY(clickTile(page->actionTiles(), u"SSDT-PLUG"_s));
        QCOMPARE(page->selectedActionLabel()->text(), u"选择补丁: SSDT-PLUG"_s);
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        const QString results = QDir(folder).filePath(u"Results"_s);
        QTRY_VERIFY_WITH_TIMEOUT(amlFiles(results).contains(u"SSDT-PLUG.aml"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QVERIFY(QFile::exists(QDir(results).filePath(u"patches_OC.plist"_s)));
        QVERIFY(page->logPane()->lines().join(u'\n').contains(u"SSDT-PLUG"_s));
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));

        // With tables loaded, SSDT-HPET's panel is on; the table actions show the loaded table.
        QVERIFY(clickTile(page->actionTiles(), u"SSDT-HPET"_s));
        QVERIFY(w.viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());
        QCOMPARE(w.viewModel.patchConfig(u"SSDT-APIC"_s)->optionValue().toString(),
                 QDir(folder).filePath(u"APIC.aml"_s));

        // The prebuilt form of an action from the prebuilt category.
        QVERIFY(clickTile(page->categoryTiles(), u"预制补丁"_s));
        QVERIFY(clickTile(page->actionTiles(), u"SSDT-EC-DESKTOP"_s));
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(amlFiles(results).size() >= 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        // The note box is as high as its note.
        QCOMPARE(page->noteBox()->height(), page->noteBox()->sizeHint().height());
        UiTestKit::applyTheme(true);
        QVERIFY2(
            page->noteBox()->styleSheet().contains(ThemeUtil::current().palette.color(QPalette::Base).name()),
            "the note box follows the theme");
        UiTestKit::applyTheme(false);
        UiTestKit::saveBothThemes(&w.window, u"main-after-run"_s);

        // A picked output folder is shown and used.
        const QString other = _work.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(other));
        _nextFolder = other;
        QVERIFY(UiTestKit::click(page->outputPicker()->button(0)));
        QTRY_COMPARE(w.viewModel.patchState().outputDir(), other);
        QCOMPARE(page->outputPicker()->fieldText(), other);
        QCOMPARE(w.viewModel.engineConfig().outputDirectory, std::optional<QString>(other));
        // A cancelled dialog changes nothing.
        _nextFolder.clear();
        QVERIFY(UiTestKit::click(page->outputPicker()->button(0)));
        QTest::qWait(50);
        QCOMPARE(w.viewModel.patchState().outputDir(), other);
    }

    void presetBatch()
    {
        LogLines log;
        Window w;
        QString folder;
        loadMachine(w, folder);
        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        QVERIFY(dialog);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QCOMPARE(dialog->contentRect(),
                 QRect(15, 50, static_cast<int>(w.window.width() * 0.45), w.window.height() - 65));
        QCOMPARE(screen->cpuType(), u"Intel"_s);
        QCOMPARE(screen->platformType(), u"台式机"_s);
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"4代-Haswell-1150平台"_s));
        QCOMPARE(screen->rowDropdown()->comboBox()->currentText(), u"4代-Haswell-1150平台"_s);
        QTRY_COMPARE(screen->tickedNames(), (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s}));
        QVERIFY(!screen->checkAllTile()->value());

        // A basic item cannot be unticked, by its line or by its box.
        QVERIFY(UiTestKit::click(screen->checklist()->line(0)));
        QVERIFY(UiTestKit::clickAt(screen->checklist()->checkBox(0),
                                   screen->checklist()->checkBox(0)->boxRect().center()));
        QCOMPARE(screen->tickedNames(), (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s}));

        // Laptops tick the recommended items too; "勾选所有" ticks everything and back to the defaults.
        QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"笔记本"_s)));
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"4代-Haswell-笔记本"_s));
        QStringList laptopDefaults;
        for (const SsdtItem &item : screen->items()) {
            if (SsdtPlatform::isDefaultSelected(item, u"笔记本"_s))
                laptopDefaults.append(item.name);
        }
        QCOMPARE(screen->tickedNames(), laptopDefaults);
        QVERIFY(UiTestKit::click(screen->checkAllTile()));
        QCOMPARE(screen->ticked().size(), screen->items().size());
        QVERIFY(screen->checkAllTile()->value());
        QVERIFY(UiTestKit::click(screen->checkAllTile()));
        QCOMPARE(screen->tickedNames(), laptopDefaults);

        // An optional item ticked on a desktop row joins in row order; another row forgets it.
        QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"台式机"_s)));
        const int last = static_cast<int>(screen->items().size()) - 1;
        QVERIFY(screen->items().at(last).isOptional);
        auto *scroll = qobject_cast<QScrollArea *>(screen->checklist()->parentWidget()->parentWidget());
        QVERIFY(scroll);
        QTest::qWait(20);
        scroll->ensureWidgetVisible(screen->checklist()->line(last));
        QTest::qWait(20);
        QWidget *lastLine = screen->checklist()->line(last);
        const QRect onScreen(lastLine->mapTo(&w.window, QPoint(0, 0)), lastLine->size());
        QVERIFY2(dialog->contentRect().contains(onScreen.center()), "the line is in view");
        QVERIFY(UiTestKit::click(lastLine));
        QCOMPARE(screen->tickedNames(),
                 (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s, screen->items().at(last).name}));
        QVERIFY2(OverlayDialog::current(&w.window), "the dialog stays open");
        QVERIFY(screen->vendorSegments()->segment(u"AMD"_s));
        QVERIFY(UiTestKit::click(screen->vendorSegments()->segment(u"AMD"_s)));
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"Ryzen and Threadripper(17h and 19h)"_s));
        QVERIFY(UiTestKit::click(screen->vendorSegments()->segment(u"Intel"_s)));
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"4代-Haswell-1150平台"_s));
        QCOMPARE(screen->tickedNames(), (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s}));
        QTest::qWait(20);
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        UiTestKit::saveBothThemes(&w.window, u"platform"_s);

        // The custom run; a second press while it runs is refused.
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QVERIFY(w.viewModel.isGenerating());
        QVERIFY(UiTestKit::click(screen->prebuiltRunButton()));
        QVERIFY(log.has(u"ERROR"_s, u"正在生成SSDT，请勿重复操作!"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"当前平台信息: 4代-Haswell-1150平台"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"定制 SSDT 列表: [SSDT-EC-DESKTOP, SSDT-PLUG]"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        const QString batch = QDir(folder).filePath(u"4代-Haswell-1150平台-定制SSDT"_s);
        QVERIFY2(amlFiles(batch).size() >= 2, qPrintable(amlFiles(batch).join(u", "_s)));
        QTRY_COMPARE(amlFiles(QDir(folder).filePath(u"Results"_s)), amlFiles(batch));
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, u"批量生成SSDT失败"_s), qPrintable(log.messages().join(u'\n')));

        // A click beside the dialog closes it.
        QVERIFY(UiTestKit::clickAt(dialog, QPoint(w.window.width() - 20, w.window.height() / 2)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
    }

    // A platform batch, then tables whose DSDT needs the pre-patches: the patched DSDT and its
    // renames land in "Results" of the loaded folder, where a merge reads them, and so does the
    // next action; no batch folder appears there.
    void loadAfterABatchWritesIntoResults()
    {
        LogLines log;
        Window w;
        QString folder;
        loadMachine(w, folder);
        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        QVERIFY(dialog);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        const QString batchName = u"4代-Haswell-1150平台-定制SSDT"_s;
        QVERIFY(!amlFiles(QDir(folder).filePath(batchName)).isEmpty());
        dialog->dismiss();
        QTRY_VERIFY(!OverlayDialog::current(&w.window));

        const QString repair = _work.filePath(u"repair-after-batch"_s);
        QVERIFY(QDir().mkpath(repair));
        QString error;
        const QByteArray firmware = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TestFiles::writeFile(QDir(repair).filePath(u"DSDT.aml"_s), firmware);
        _nextFolder = repair;
        QVERIFY(UiTestKit::click(w.page()->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == repair, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 120000);
        const QString results = QDir(repair).filePath(u"Results"_s);
        QVERIFY2(QFileInfo::exists(QDir(results).filePath(u"DSDT-Patched.aml"_s)),
                 qPrintable(log.messages().join(u'\n')));
        for (const QString &snippet : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s}) {
            const QString text = TestFiles::readText(QDir(results).filePath(snippet));
            QVERIFY2(text.contains(u"GPP6._PRW to XPRW to fix ASRock's Mistake"_s), qPrintable(text));
        }
        QTRY_VERIFY(w.page()->logPane()->lines().join(u'\n').contains(u"文件保存在 Results 文件夹中"_s));

        QVERIFY(UiTestKit::selectAction(w.page(), u"SSDT-QVNE"_s));
        QVERIFY(UiTestKit::click(w.page()->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(amlFiles(results).contains(u"SSDT-QVNE.aml"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QCOMPARE(QDir(repair).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{u"DSDT.aml"_s, u"Results"_s}));
        QVERIFY2(!log.hasPrefix(u"WARNING"_s, u"SSDT-QVNE"_s), qPrintable(log.messages().join(u'\n')));
    }

    // The preset screen in the smallest window an 800 x 600 screen leaves: every tab and the run
    // buttons show whole; Escape closes it in every state a user leaves it in, an open list first.
    void presetScreenSmallAndEscape_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("state");
        for (const QSize size : {QSize(800, 600), MainWindow::minimumSizeFor({800, 568}, {8, 38})}) {
            for (const QString &state : {u"opened"_s, u"row picked"_s, u"list open"_s, u"item ticked"_s,
                                         u"tab chosen"_s, u"all ticked"_s, u"run button focused"_s})
                QTest::addRow("%dx%d %s", size.width(), size.height(), qPrintable(state)) << size << state;
        }
    }
    void presetScreenSmallAndEscape()
    {
        QFETCH(QSize, size);
        QFETCH(QString, state);
        Window w;
        w.window.setMinimumSize(size);
        w.window.resize(size);
        QTRY_COMPARE(w.window.size(), size);
        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        QVERIFY(dialog);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QTest::qWait(30);
        // Every tab reads whole, within the dialog, without sideways scrolling.
        const QRect box = dialog->contentRect();
        for (ButtonSegmentWidget *segments : {screen->vendorSegments(), screen->formSegments()}) {
            for (QToolButton *tab : segments->findChildren<QToolButton *>()) {
                const QRect at(tab->mapTo(&w.window, QPoint(0, 0)), tab->size());
                QVERIFY2(box.contains(at), qPrintable(tab->text()));
                QVERIFY2(tab->width() >= tab->sizeHint().width(), qPrintable(tab->text()));
                QRect shown = at;
                for (const QWidget *node = tab->parentWidget(); node && node != &w.window;
                     node = node->parentWidget())
                    shown &= QRect(node->mapTo(&w.window, QPoint(0, 0)), node->size());
                QVERIFY2(shown == at, qPrintable(tab->text()));
            }
        }
        for (QWidget *button : {static_cast<QWidget *>(screen->customRunButton()),
                                static_cast<QWidget *>(screen->prebuiltRunButton())}) {
            const QRect at(button->mapTo(&w.window, QPoint(0, 0)), button->size());
            QVERIFY(box.contains(at));
        }

        QComboBox *rows = screen->rowDropdown()->comboBox();
        if (state == u"row picked"_s) {
            QVERIFY(UiTestKit::clickListEntry(rows, 1));
            QCOMPARE(screen->selectedRow(), std::optional<QString>(rows->itemText(1)));
        } else if (state == u"list open"_s) {
            QVERIFY(UiTestKit::click(rows));
            QTRY_VERIFY(rows->view()->isVisible());
            // The first Escape closes the list only.
            QTest::keyClick(rows->view(), Qt::Key_Escape);
            QTRY_VERIFY(!rows->view()->isVisible());
            QVERIFY(OverlayDialog::current(&w.window) == dialog);
        } else if (state == u"item ticked"_s) {
            const int last = static_cast<int>(screen->items().size()) - 1;
            QVERIFY(UiTestKit::clickInView(screen->checklist()->line(last)));
        } else if (state == u"tab chosen"_s) {
            QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"服务器"_s)));
            QCOMPARE(screen->platformType(), u"服务器"_s);
        } else if (state == u"all ticked"_s) {
            QVERIFY(UiTestKit::click(screen->checkAllTile()));
        } else if (state == u"run button focused"_s) {
            screen->customRunButton()->setFocus();
        }
        UiTestKit::saveScreenshot(
            &w.window, u"platform-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        // Where the key goes: the focus widget, or the window itself when no control has the focus
        // (the drop-down gives it up after a choice).
        QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : &w.window;
        QVERIFY2(focused == &w.window || dialog->isAncestorOf(focused),
                 qPrintable(QString::fromLatin1(focused->metaObject()->className())));
        QTest::keyClick(focused, Qt::Key_Escape);
        QTRY_VERIFY2(!OverlayDialog::current(&w.window),
                     qPrintable(QString::fromLatin1(focused->metaObject()->className())));
    }

    // The log pane says how a platform batch ended: where its tables went, or why the batch
    // failed, in red, as its last line.
    void batchEndInLogPane()
    {
        LogLines log;
        Window w;
        QString folder;
        loadMachine(w, folder);
        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        QVERIFY(dialog);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        const QString results = QDir(folder).filePath(u"Results"_s);
        const LogWidget *pane = w.page()->logPane();
        const auto lastLine = [pane] { return pane->lines().isEmpty() ? QString() : pane->lines().last(); };

        const QString done = u"=> 批量生成SSDT完成, 生成的文件已复制到: "_s + results;
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        QVERIFY2(log.has(u"DEBUG"_s, done), qPrintable(log.messages().join(u'\n')));
        QTRY_VERIFY2(lastLine().endsWith(u"[DEBUG] "_s + done), qPrintable(lastLine()));
        QVERIFY(amlFiles(results).contains(u"SSDT-PLUG.aml"_s));
        // The pane scrolls once the new lines are laid out, an event after they arrived.
        QTRY_VERIFY(pane->isAtEnd());
        UiTestKit::saveScreenshot(&w.window, u"batch-end-ok"_s);

        // "Results" cannot be locked (a file stands where the folder goes): the batch stops before
        // it writes anything, naming the folder.
        const QString away = results + u"-away"_s;
        QVERIFY(QDir().rename(results, away));
        TestFiles::writeFile(results, "a file of the user's");
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        QCOMPARE(TestFiles::readFile(results), QByteArray("a file of the user's"));
        // The next test loads this folder again.
        QVERIFY(QFile::remove(results));
        QVERIFY(QDir().rename(away, results));
        const QString failed =
            u"批量生成SSDT失败: 无法锁定文件夹 "_s + QDir::toNativeSeparators(results) + u": "_s;
        QVERIFY2(log.hasPrefix(u"ERROR"_s, failed), qPrintable(log.messages().join(u'\n')));
        QCOMPARE(log.count(u"DEBUG"_s, done), 1);
        QTRY_VERIFY2(lastLine().contains(u"[ERROR] "_s + failed), qPrintable(lastLine()));
        QTRY_VERIFY(pane->isAtEnd());
        UiTestKit::saveScreenshot(&w.window, u"batch-end-failed"_s);
        QVERIFY2(OverlayDialog::current(&w.window) == dialog, "the screen stays open and usable");
        QVERIFY(screen->customRunButton()->isEnabled());
    }

    // "选择ACPIs" another machine, then "执行补丁" at once, as a user clicks: the run waits for the
    // load and writes that machine's table into that machine's folder, never the previous one's.
    void clickRightAfterALoad()
    {
        LogLines log;
        Window w;
        w.window.resize(800, 600);
        const QString first = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"first"_s));
        const QString second =
            FixtureTables::copyCorpusMachine(u"thinkpad-t480-kabylaker"_s, _work.filePath(u"second"_s));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        AcpiPage *page = w.page();
        _nextFolder = first;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == first && !w.viewModel.isBusy(),
                                 120000);
        QVERIFY(UiTestKit::selectAction(page, u"SSDT-PLUG"_s));

        _nextFolder = second;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QVERIFY(w.viewModel.isLoading());
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QCOMPARE(page->tablePicker()->fieldText(), second);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isLoading() && !w.viewModel.isBusy(), 120000);
        const QString results = QDir(second).filePath(u"Results"_s);
        QCOMPARE(amlFiles(results), QStringList{u"SSDT-PLUG.aml"_s});
        QVERIFY2(!QFileInfo::exists(QDir(first).filePath(u"Results"_s)), "nothing went to the first machine");
        QVERIFY(log.has(u"DEBUG"_s, u"正在加载ACPI表, 执行补丁 SSDT-PLUG 将在加载完成后开始"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"已成功保存文件到："_s + QDir(results).filePath(u"patches_OC.plist"_s)));
        QCOMPARE(page->tablePicker()->fieldText(), second);
        QCOMPARE(page->outputPicker()->fieldText(), second);
        QTRY_VERIFY(page->logPane()->lines().join(u'\n').contains(results));
        UiTestKit::saveScreenshot(&w.window, u"click-right-after-a-load-800x600"_s);

        // A new output folder picked while a load runs comes after the load's own.
        const QString picked = _work.filePath(u"picked"_s);
        QVERIFY(QDir().mkpath(picked));
        _nextFolder = first;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        _nextFolder = picked;
        QVERIFY(UiTestKit::click(page->outputPicker()->button(0)));
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isLoading() && !w.viewModel.isBusy(), 120000);
        QCOMPARE(amlFiles(QDir(picked).filePath(u"Results"_s)), QStringList{u"SSDT-PLUG.aml"_s});
        QVERIFY(!QFileInfo::exists(QDir(first).filePath(u"Results"_s)));
        QCOMPARE(page->outputPicker()->fieldText(), picked);
        QCOMPARE(page->tablePicker()->fieldText(), first);
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
    }

    // A dump that holds a guide's SsdtEC a boot loader injected: after the load, below the log,
    // what it is and a button (no dialog) that loads the tables again without it; a second click
    // brings it back. The choice is an option, remembered as the others are.
    void injectedTablesPrompt()
    {
        LogLines log;
        Window w;
        AcpiPage *page = w.page();
        const QString folder = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"injected"_s));
        QVERIFY(!folder.isEmpty());
        const IaslTable guide = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"generators"_s, u"guide_ssdt_ec.asl"_s), u"SSDT9"_s);
        QVERIFY2(guide.ok(), qPrintable(guide.error));
        TestFiles::writeFile(QDir(folder).filePath(u"SSDT9.aml"_s), guide.raw);
        QVERIFY(!page->injectedPrompt()->isVisible());

        _nextFolder = folder;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == folder && !w.viewModel.isBusy(),
                                 120000);
        QVERIFY(log.has(u"WARNING"_s,
                        u"SSDT9.aml (OEM ACDT) 似乎是引导器注入的表: 常见教程的表, 并非固件原本的表"_s));
        QTRY_VERIFY(page->injectedPrompt()->isVisible());
        QCOMPARE(w.viewModel.injectedTables().size(), 1);
        QVERIFY(!w.viewModel.injectedTables().constFirst().leftOut);
        auto *text = page->injectedPrompt()->findChild<QLabel *>();
        QVERIFY(text && text->text().contains(u"SSDT9.aml"_s));
        QCOMPARE(page->injectedButton()->settings().label, u"不加载这些表"_s);
        UiTestKit::saveBothThemes(&w.window, u"injected-tables-prompt"_s);

        QVERIFY(UiTestKit::click(page->injectedButton()));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.injectedTables().value(0).leftOut && !w.viewModel.isBusy(),
                                 120000);
        QVERIFY(w.viewModel.config().withoutInjectedTables);
        QVERIFY(log.has(u"WARNING"_s, u"=> 已不加载 1 个引导器注入的表: SSDT9.aml"_s));
        QCOMPARE(page->injectedButton()->settings().label, u"加载全部表"_s);
        QVERIFY(text->text().contains(u"已不加载 1 个引导器注入的表: SSDT9.aml"_s));
        QCOMPARE(w.viewModel.patchState().tablePath(), std::optional<QString>(folder));
        QCOMPARE(page->tablePicker()->fieldText(), folder);
        UiTestKit::saveScreenshot(&w.window, u"injected-tables-left-out"_s);

        QVERIFY(UiTestKit::click(page->injectedButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.config().withoutInjectedTables && !w.viewModel.isBusy(),
                                 120000);
        QTRY_VERIFY(!w.viewModel.injectedTables().value(0).leftOut);
        QCOMPARE(page->injectedButton()->settings().label, u"不加载这些表"_s);
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));

        // Bare firmware again: the prompt goes.
        const QString bare = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"bare"_s));
        _nextFolder = bare;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == bare && !w.viewModel.isBusy(),
                                 120000);
        QTRY_VERIFY(!page->injectedPrompt()->isVisible());
        QVERIFY(w.viewModel.injectedTables().isEmpty());
    }

    // A load that fails keeps the previous machine: its path in the fields, a line that its tables
    // are still in use, and a run writes into its folder. A first load that fails leaves nothing.
    void failedLoadKeepsThePreviousMachine()
    {
        LogLines log;
        Window w;
        w.window.resize(800, 600);
        AcpiPage *page = w.page();
        const QString damaged = _work.filePath(u"damaged"_s);
        QVERIFY(QDir().mkpath(damaged));
        const QString good = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"good"_s));
        for (const QString &name : amlFiles(good))
            QVERIFY(QFile::copy(QDir(good).filePath(name), QDir(damaged).filePath(name)));
        QFile dsdt(QDir(damaged).filePath(u"DSDT.aml"_s));
        QVERIFY(dsdt.resize(20));

        _nextFolder = damaged;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isLoading() && !w.viewModel.isBusy(), 120000);
        QCOMPARE(page->tablePicker()->fieldText(), QString());
        QVERIFY(log.has(u"WARNING"_s, u"当前没有加载任何ACPI表"_s));

        _nextFolder = good;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == good && !w.viewModel.isBusy(),
                                 120000);
        _nextFolder = damaged;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isLoading() && !w.viewModel.isBusy(), 120000);
        QVERIFY(log.hasPrefix(u"ERROR"_s, u"DSDT.aml 已损坏: "_s));
        const QString inUse = u"仍在使用之前加载的ACPI表: "_s + good + u", 输出目录: "_s + good;
        QVERIFY2(log.has(u"WARNING"_s, inUse), qPrintable(log.messages().join(u'\n')));
        QCOMPARE(page->tablePicker()->fieldText(), good);
        QCOMPARE(page->outputPicker()->fieldText(), good);
        QTRY_VERIFY(page->logPane()->lines().join(u'\n').contains(inUse));
        UiTestKit::saveScreenshot(&w.window, u"failed-load-keeps-previous-800x600"_s);

        QVERIFY(UiTestKit::selectAction(page, u"SSDT-HPET"_s));
        QVERIFY(w.viewModel.patchConfig(u"SSDT-HPET"_s)->panelVisible());
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QVERIFY(amlFiles(QDir(good).filePath(u"Results"_s)).contains(u"SSDT-HPET.aml"_s));
        QVERIFY(!QFileInfo::exists(QDir(damaged).filePath(u"Results"_s)));
    }

    // An output folder nothing can be written into (sysfs refuses even root): a run and a batch
    // say so in words, with the folder and what to do, and show no internal record.
    void unwritableOutputFolder()
    {
        const QString refusing = u"/sys/kernel"_s;
        if (!QFileInfo(refusing).isDir() || QDir().mkdir(refusing + u"/tabrimont-probe"_s))
            QSKIP("no folder here that refuses to be written into");
        LogLines log;
        Window w;
        w.window.resize(800, 600);
        QString folder;
        loadMachine(w, folder);
        AcpiPage *page = w.page();
        _nextFolder = refusing;
        QVERIFY(UiTestKit::click(page->outputPicker()->button(0)));
        QTRY_COMPARE(w.viewModel.patchState().outputDir(), refusing);

        QVERIFY(UiTestKit::selectAction(page, u"SSDT-HPET"_s));
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        const QString said =
            u"SSDT-HPET: 无法写入输出目录 "_s + refusing + u"/Results: 没有写入权限, 请选择可写的输出目录"_s;
        // A failed action ends red, as a failed batch does.
        QVERIFY2(log.has(u"ERROR"_s, said), qPrintable(log.messages().join(u'\n')));
        for (const QString &line : log.messages()) {
            QVERIFY2(!line.contains(u"{name:"_s) && !line.contains(u"Operation not permitted"_s) &&
                         !line.contains(u"Read-only file system"_s) && !line.contains(u"Permission denied"_s),
                     qPrintable(line));
        }

        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        const QString failed = u"批量生成SSDT失败: 无法写入输出目录 "_s + refusing +
                               u"/4代-Haswell-1150平台-定制SSDT: 没有写入权限, 请选择可写的输出目录"_s;
        QVERIFY2(log.has(u"ERROR"_s, failed), qPrintable(log.messages().join(u'\n')));
        QVERIFY(!log.hasPrefix(u"ERROR"_s, u"批量生成SSDT失败: 源目录不存在"_s));
        dialog->dismiss();
        QTRY_VERIFY(page->logPane()->lines().join(u'\n').contains(failed));
        UiTestKit::saveScreenshot(&w.window, u"unwritable-output-folder-800x600"_s);
    }

    // A batch ends with what it made: its tables, then each action that wrote nothing with its
    // reason. The laptop rows' EC with USBX still gives the machine USBX where no fake EC is needed.
    void batchSummary()
    {
        LogLines log;
        Window w;
        w.window.resize(800, 600);
        QString folder;
        loadMachine(w, folder);
        OverlayDialog *dialog = openDialog(w, u"平台补丁"_s);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"笔记本"_s)));
        QCOMPARE(screen->selectedRow(), std::optional<QString>(u"4代-Haswell-笔记本"_s));
        QVERIFY(screen->tickedNames().contains(u"SSDT-EC-LAPTOP"_s));
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        const QString batch = QDir(folder).filePath(u"4代-Haswell-笔记本-定制SSDT"_s);
        const QString tables = u"=> 已生成 "_s + QString::number(amlFiles(batch).size()) + u" 个表: "_s +
                               SSDT::sortedNicely(amlFiles(batch)).join(u", "_s);
        QVERIFY2(log.has(u"DEBUG"_s, tables), qPrintable(log.messages().join(u'\n')));
        const QString idle = u"SSDT-EC-LAPTOP: 已找到命名的 EC 设备, 无需仿冒"_s;
        QVERIFY2(log.has(u"WARNING"_s, idle), qPrintable(log.messages().join(u'\n')));
        // The summary stands just before the batch's last line.
        const QStringList shown = w.page()->logPane()->lines();
        const qsizetype end = shown.lastIndexOf(QRegularExpression(u".*批量生成SSDT完成.*"_s));
        QVERIFY(end > 0);
        QVERIFY(shown.mid(0, end).join(u'\n').contains(idle));
        dialog->dismiss();
        UiTestKit::saveScreenshot(&w.window, u"batch-summary-800x600"_s);

        // A row whose EC with USBX needs no fake EC on this machine: its table holds USBX.
        dialog = openDialog(w, u"平台补丁"_s);
        screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(UiTestKit::click(screen->formSegments()->segment(u"笔记本"_s)));
        QComboBox *rows = screen->rowDropdown()->comboBox();
        QVERIFY(UiTestKit::clickListEntry(rows, rows->findText(u"6代-Skylake-笔记本"_s)));
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        const QString skylake = QDir(folder).filePath(u"6代-Skylake-笔记本-定制SSDT"_s);
        QVERIFY(amlFiles(skylake).contains(u"SSDT-EC-USBX-LAPTOP.aml"_s));
        QVERIFY(!log.has(u"WARNING"_s, u"SSDT-EC-USBX-LAPTOP: 已找到命名的 EC 设备, 无需仿冒"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 仍需 USBX 设备: SSDT-EC-USBX-LAPTOP.aml 只含 USBX"_s));
        dialog->dismiss();
    }

    // A single action, a merge that leaves its config.plist in "Results" ("是否覆盖目标EFI: 否"),
    // then a platform batch: what the batch did not make is kept whole beside "Results", and the
    // log pane names where; "Results" then holds the batch's tables only.
    void batchKeepsWhatResultsHeld()
    {
        LogLines log;
        Window w;
        w.window.resize(800, 600);
        AcpiPage *page = w.page();
        const QString folder = FixtureTables::copyCorpusMachine(machine, _work.filePath(u"kept"_s));
        QVERIFY(!folder.isEmpty());
        _nextFolder = folder;
        QVERIFY(UiTestKit::click(page->tablePicker()->button(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.patchState().tablePath() == folder && !w.viewModel.isBusy(),
                                 120000);
        const QString results = QDir(folder).filePath(u"Results"_s);
        QVERIFY(UiTestKit::selectAction(page, u"SSDT-HPET"_s));
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QVERIFY(amlFiles(results).contains(u"SSDT-HPET.aml"_s));

        OverlayDialog *dialog = openDialog(w, u"偏好设置"_s);
        auto *panel = qobject_cast<AcpiOptions *>(dialog->content());
        QVERIFY(panel);
        QVERIFY(UiTestKit::click(panel->row(u"是否覆盖目标EFI"_s)->item(u"否"_s)));
        QVERIFY(!w.viewModel.config().overwriteEFI);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        pickSampleEfi(w, _work.filePath(u"kept-EFI/OC"_s));
        QVERIFY(mergedAfterConfirming(w));
        QVERIFY(QFile::exists(QDir(results).filePath(u"config.plist"_s)));
        const QMap<QString, QByteArray> held = TestFiles::treeSnapshot(results);

        dialog = openDialog(w, u"平台补丁"_s);
        auto *screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(screen);
        QCOMPARE(screen->tickedNames(), (QStringList{u"SSDT-EC-DESKTOP"_s, u"SSDT-PLUG"_s}));
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        dialog->dismiss();
        QTRY_VERIFY(!OverlayDialog::current(&w.window));

        const QString kept = QDir(folder).filePath(u"Results-backup-1"_s);
        QCOMPARE(TestFiles::treeSnapshot(kept), held);
        const QString batch = QDir(folder).filePath(u"4代-Haswell-1150平台-定制SSDT"_s);
        QCOMPARE(amlFiles(results), amlFiles(batch));
        QVERIFY(!QFileInfo::exists(QDir(results).filePath(u"config.plist"_s)));
        const QString said = u"=> "_s + results + u" 中有本次批量生成之外的文件 ("_s;
        QVERIFY2(log.hasPrefix(u"WARNING"_s, said), qPrintable(log.messages().join(u'\n')));
        const QStringList saying = log.messages().filter(said);
        QVERIFY(saying.first().contains(u"config.plist"_s) && saying.first().contains(u"SSDT-HPET.aml"_s));
        QVERIFY(saying.first().trimmed().endsWith(u"已原样移到: "_s + kept));
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
        QTRY_VERIFY(page->logPane()->lines().join(u'\n').contains(u"已原样移到: "_s + kept));
        UiTestKit::saveScreenshot(&w.window, u"batch-keeps-results-800x600"_s);

        // A second batch finds "Results" as the first left it: nothing more is kept aside.
        dialog = openDialog(w, u"平台补丁"_s);
        screen = qobject_cast<SsdtPlatformWidget *>(dialog->content());
        QVERIFY(UiTestKit::click(screen->customRunButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isGenerating(), 120000);
        dialog->dismiss();
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(u"Results-backup-2"_s)));
        QCOMPARE(log.messages().filter(said).size(), 1);

        // The preference goes back for the tests after this one.
        dialog = openDialog(w, u"偏好设置"_s);
        panel = qobject_cast<AcpiOptions *>(dialog->content());
        QVERIFY(UiTestKit::click(panel->row(u"是否覆盖目标EFI"_s)->item(u"是"_s)));
        QVERIFY(w.viewModel.config().overwriteEFI);
        dialog->dismiss();
    }

    // "导出日志" twice: two files, the second numbered, and each export says where it went.
    void exportNeverReplaces()
    {
        LogLines log;
        Window w;
        const QString desktop = w.viewModel.desktopDirectory();
        QDir(desktop).removeRecursively();
        Log::debug(u"for the export"_s);
        QVERIFY(UiTestKit::click(w.page()->button(u"导出日志"_s)));
        QTRY_VERIFY(log.hasPrefix(u"DEBUG"_s, u"文件导出成功: "_s));
        QVERIFY(UiTestKit::click(w.page()->button(u"导出日志"_s)));
        QTRY_COMPARE(log.messages().filter(u"文件导出成功: "_s).size(), 2);
        const QStringList exported =
            QDir(desktop).entryList({u"log_default_*.txt"_s}, QDir::Files, QDir::Name);
        QCOMPARE(exported.size(), 2);
        const QStringList said = log.messages().filter(u"文件导出成功: "_s);
        QVERIFY(said.at(0) != said.at(1));
        for (const QString &name : exported)
            QVERIFY2(said.join(u'\n').contains(QDir(desktop).filePath(name)), qPrintable(name));
        QTRY_VERIFY(
            w.page()->logPane()->lines().join(u'\n').contains(QDir(desktop).filePath(exported.last())));
    }

    void mergeIntoSampleConfig()
    {
        LogLines log;
        Window w;
        QString folder;
        loadAndRunPlug(w, folder);
        const QString oc = _work.filePath(u"EFI/OC"_s);
        const QString config = pickSampleEfi(w, oc);
        QCOMPARE(w.page()->configPicker()->fieldText(), config);
        QVERIFY(log.has(u"DEBUG"_s, u"config.plist类型为 \"OpenCore\""_s));

        QVERIFY(mergedAfterConfirming(w));
        QVERIFY(QFile::exists(oc + u"/config-backup-1.plist"_s));
        QVERIFY(QFile::exists(oc + u"/ACPI/SSDT-PLUG.aml"_s));
        QFile merged(config);
        QVERIFY(merged.open(QIODevice::ReadOnly));
        QVERIFY(merged.readAll().contains("SSDT-PLUG.aml"));
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()), qPrintable(log.messages().join(u'\n')));
        merged.close();

        // A snippet with nothing in it: the window says the merge stopped, and nothing changes.
        const QString results = QDir(folder).filePath(u"Results"_s);
        for (const QString &name : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s})
            QVERIFY(PlistParser().savePlist(QDir(results).filePath(name), PlistDict()));
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(oc);
        const int mergedOnce = log.count(u"DEBUG"_s, u"合并已完成!\n"_s);
        const QString stopped =
            u"=> patches_OC.plist 中没有需要合并的 SSDT 表、Patch 补丁或 Drop 补丁！已终止操作，未写入任何文件！\n"_s;
        QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(log.has(u"WARNING"_s, stopped), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QTRY_VERIFY(w.page()->logPane()->lines().join(u'\n').contains(u"[WARNING] "_s + stopped.trimmed()));
        // Stopped while planned: no dialog asks for anything.
        QVERIFY(!OverlayDialog::current(&w.window));
        UiTestKit::saveScreenshot(&w.window, u"merge-nothing-to-merge"_s);
        QCOMPARE(log.count(u"DEBUG"_s, u"合并已完成!\n"_s), mergedOnce);
        QVERIFY(!log.hasPrefix(u"ERROR"_s, QString()));
        QCOMPARE(TestFiles::treeSnapshot(oc), before);

        // A config that is gone by the time it is picked is reported.
        _nextFile = oc + u"/missing.plist"_s;
        QVERIFY(UiTestKit::click(w.page()->configPicker()->button(0)));
        QTRY_VERIFY(log.has(u"ERROR"_s, u"config.plist文件不存在: "_s + _nextFile));
    }

    // "按EFI加载" beside the config.plist picker: on once tables are loaded and a config.plist is
    // chosen, it loads the tables as that EFI boots them (one line says so) and reads "按固件加载";
    // a second click loads the firmware as it is. What is made meanwhile records the EFI.
    void loadAsTheEfiBoots()
    {
        LogLines log;
        Window w;
        AcpiPage *page = w.page();
        InkWellWidget *booted = page->bootedButton();
        QVERIFY(booted && booted->isVisible());
        QCOMPARE(booted->settings().label, u"按EFI加载"_s);
        QVERIFY(!booted->isEnabled());
        QString folder;
        loadMachine(w, folder);
        QVERIFY(!booted->isEnabled());

        // The user's Clover DSDT names the USB controllers as macOS wants them.
        const QString clover = _work.filePath(u"booted/EFI/CLOVER"_s);
        QByteArray dsdt = TestFiles::readFile(QDir(folder).filePath(u"DSDT.aml"_s));
        dsdt.replace("EHC1", "EH01").replace("EHC2", "EH02");
        QVERIFY(QDir().mkpath(clover + u"/ACPI/patched"_s));
        TestFiles::writeFile(clover + u"/ACPI/patched/DSDT.aml"_s, dsdt);
        const QString config = clover + u"/config.plist"_s;
        QVERIFY(PlistParser().savePlist(
            config, PlistDict{{u"ACPI"_s, PlistDict{{u"DSDT"_s, PlistDict{{u"Patches"_s, PlistArray()}}}}},
                              {u"SMBIOS"_s, PlistDict{{u"ProductName"_s, u"MacBookPro10,1"_s}}}}));
        _nextFile = config;
        QVERIFY(UiTestKit::click(page->configPicker()->button(0)));
        QTRY_COMPARE(w.viewModel.patchState().configPath(), std::optional<QString>(config));
        QVERIFY(booted->isEnabled());
        QVERIFY(w.viewModel.bootedFor().isEmpty());

        const QString line = u"=> 已按 EFI "_s + config +
                             u" 的启动方式加载: 固件表 11 个, 已应用改名 0 个, 替换的 DSDT "_s +
                             u"ACPI/patched/DSDT.aml, EFI 自带的表 0 个"_s;
        QVERIFY(UiTestKit::click(booted));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.bootedFor() == config && !w.viewModel.isBusy(), 120000);
        QCOMPARE(booted->settings().label, u"按固件加载"_s);
        QVERIFY(w.viewModel.config().loadAsBooted);
        QTRY_VERIFY2(page->logPane()->lines().join(u'\n').contains(line),
                     qPrintable(log.messages().filter(u"已按 EFI"_s).join(u'\n')));
        QCOMPARE(page->tablePicker()->fieldText(), folder);
        QCOMPARE(page->outputPicker()->fieldText(), folder);
        UiTestKit::saveBothThemes(&w.window, u"loaded-as-the-efi-boots"_s);

        QVERIFY(clickTile(page->categoryTiles(), u"功能补丁"_s));
        QVERIFY(clickTile(page->actionTiles(), u"SSDT-RHUB"_s));
        QVERIFY(UiTestKit::click(page->button(u"执行补丁"_s)));
        const QString results = QDir(folder).filePath(u"Results"_s);
        QTRY_VERIFY_WITH_TIMEOUT(amlFiles(results).contains(u"SSDT-RHUB.aml"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        const QByteArray rhub = TestFiles::readFile(QDir(results).filePath(u"SSDT-RHUB.aml"_s));
        QVERIFY(rhub.contains("EH01") && !rhub.contains("EHC1"));
        QVERIFY(ResultsOrigin::readFrom(results));

        QVERIFY(UiTestKit::click(booted));
        QTRY_VERIFY_WITH_TIMEOUT(w.viewModel.bootedFor().isEmpty() && !w.viewModel.isBusy(), 120000);
        QCOMPARE(booted->settings().label, u"按EFI加载"_s);
        QVERIFY(!w.viewModel.config().loadAsBooted);
        QCOMPARE(log.count(u"DEBUG"_s, line), 1);
        QVERIFY2(!log.hasPrefix(u"ERROR"_s, QString()) &&
                     !log.hasPrefix(u"WARNING => 无法按 EFI"_s, QString()),
                 qPrintable(log.messages().join(u'\n')));
        UiTestKit::saveScreenshot(&w.window, u"loaded-as-the-firmware-is"_s);
        // The machine's folder is the next test's too.
        QVERIFY(QDir(results).removeRecursively());
    }

    // A merge that fails says what happened and what to do, and nothing a merge that wrote would
    // say: no steps for copying files that were never written, no line about a copy of the user's
    // table that the rollback took back. A folder the merge cannot have is named, with the cause
    // and what to do. Every file of the EFI stays as it was.
    void failedMergeSaysWhatToDo()
    {
        LogLines log;
        Window w;
        QString folder;
        loadAndRunPlug(w, folder);
        const QString results = QDir(folder).filePath(u"Results"_s);

        // The user's EFI, with an older SSDT-PLUG of the program's that a merge would keep aside.
        const QString efi = _work.filePath(u"failing-EFI"_s);
        const QString oc = efi + u"/OC"_s;
        const QByteArray older = TestFiles::programTable("an older SSDT-PLUG");
        const QString config = pickSampleEfi(w, oc, {{u"SSDT-PLUG.aml"_s, older}});
        // The sample registers SSDT-PLUG.aml already; under another name, the merge adds an entry and
        // so backs the configuration up (a configuration it leaves as it was gets no backup).
        QByteArray text = TestFiles::readFile(config);
        QVERIFY(text.contains("<string>SSDT-PLUG.aml</string>"));
        TestFiles::writeFile(config,
                             text.replace("<string>SSDT-PLUG.aml</string>", "<string>SSDT-CPU.aml</string>"));
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(efi);
        const auto pane = [&w] { return w.page()->logPane()->lines().join(u'\n'); };
        const QString copySteps = u"你需要手动将 "_s;
        const QString keptLine = u"原文件已备份到"_s;

        // In place, on a disk with no room for the backup of the configuration (57956 bytes).
        const QString backup = oc + u"/config-backup-1.plist"_s;
        const QString full = u"无法写入文件 "_s + backup + u": 磁盘空间不足, 请释放磁盘空间后再合并"_s;
        {
            const FileSizeLimitHere limit(50'000);
            QVERIFY(!mergedAfterConfirming(w));
            QVERIFY(log.has(u"ERROR"_s, u"合并失败!\n"_s));
        }
        QVERIFY2(log.has(u"ERROR"_s, full), qPrintable(log.messages().join(u'\n')));
        QVERIFY(log.has(u"ERROR"_s, u"=> 已终止合并，未留下任何文件: "_s + config + u" 和 "_s + oc +
                                        u"/ACPI 目录中的文件 与合并前完全相同"_s));
        QTRY_VERIFY(pane().contains(u"[ERROR] "_s + full));
        for (const QString &said : {copySteps, keptLine, u"合并已完成!"_s, u"已成功备份文件到"_s})
            QVERIFY2(log.messages().filter(said).isEmpty(), qPrintable(said));
        QCOMPARE(TestFiles::treeSnapshot(efi), before);
        UiTestKit::saveScreenshot(&w.window, u"merge-failed-in-place"_s);

        // Into "Results" (the user copies the files by hand): the failed save gives no steps.
        OverlayDialog *dialog = openDialog(w, u"偏好设置"_s);
        auto *panel = qobject_cast<AcpiOptions *>(dialog->content());
        QVERIFY(panel);
        QVERIFY(UiTestKit::click(panel->row(u"是否覆盖目标EFI"_s)->item(u"否"_s)));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        const QMap<QString, QByteArray> resultsBefore = TestFiles::treeSnapshot(results);
        const int failures = log.count(u"ERROR"_s, u"合并失败!\n"_s);
        const QString saved = QDir(results).filePath(u"config.plist"_s);
        const QString noRoom = u"写入文件失败! 失败原因: 无法写入文件 "_s + saved +
                               u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录"_s;
        {
            const FileSizeLimitHere limit(50'000);
            MergePlanDialog *failed = mergeConfirmed(w);
            QVERIFY(failed);
            QCOMPARE(failed->stage(), MergePlanDialog::Stage::notMerged);
            QCOMPARE(failed->title(), u"合并未完成"_s);
            QCOMPARE(failed->text(), u"合并失败，原因及是否留下了文件见日志"_s);
            QCOMPARE(log.count(u"ERROR"_s, u"合并失败!\n"_s), failures + 1);
        }
        UiTestKit::saveScreenshot(&w.window, u"merge-failed-dialog"_s);
        QVERIFY(UiTestKit::click(mergeDialog(w)->findChild<QWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        QVERIFY2(log.has(u"ERROR"_s, noRoom), qPrintable(log.messages().join(u'\n')));
        QTRY_VERIFY(pane().contains(u"[ERROR] "_s + noRoom));
        for (const QString &said : {copySteps, u"当前配置未设置为覆盖目标EFI模式"_s, u"合并已完成!"_s})
            QVERIFY2(log.messages().filter(said).isEmpty(), qPrintable(said));
        QCOMPARE(TestFiles::treeSnapshot(results), resultsBefore);
        QCOMPARE(TestFiles::treeSnapshot(efi), before);
        UiTestKit::saveScreenshot(&w.window, u"merge-failed-into-results"_s);
        dialog = openDialog(w, u"偏好设置"_s);
        panel = qobject_cast<AcpiOptions *>(dialog->content());
        QVERIFY(UiTestKit::click(panel->row(u"是否覆盖目标EFI"_s)->item(u"是"_s)));
        dialog->dismiss();
        QTRY_VERIFY(!OverlayDialog::current(&w.window));

        // A journal of someone else's in the EFI folder (it came with a downloaded EFI): the lock
        // says what is in the way and what to do, the merge that it was the EFI folder; nothing
        // is written.
        const QString journal = PlantedJournal::plant({oc, {}, false, {}, {}});
        const QMap<QString, QByteArray> planted = TestFiles::treeSnapshot(efi);
        const QString lockSaid = u"文件夹 "_s + oc + u" 中的写入日志不是本程序在本机为本用户写下的"_s;
        const QString unavailable = u"=> 无法写入EFI 目录 "_s + oc + u"，已终止操作，未写入任何文件！"_s;
        QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(log.hasPrefix(u"ERROR"_s, unavailable), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QVERIFY(!OverlayDialog::current(&w.window));
        QVERIFY2(log.hasPrefix(u"ERROR"_s, lockSaid), qPrintable(log.messages().join(u'\n')));
        QTRY_VERIFY(pane().contains(u"[ERROR] "_s + unavailable));
        QCOMPARE(TestFiles::treeSnapshot(efi), planted);
        UiTestKit::saveScreenshot(&w.window, u"merge-efi-folder-unavailable"_s);
        QVERIFY(QFile::remove(journal));
        QVERIFY(QDir(oc + u"/.tabrimont.staging-Pl4nt3"_s).removeRecursively());
        QCOMPARE(TestFiles::treeSnapshot(efi), before);

        // With room again the same merge goes through: the older table is kept, and said.
        QVERIFY(mergedAfterConfirming(w));
        QVERIFY(log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
        QVERIFY(log.has(u"WARNING"_s, u"注意: "_s + oc +
                                          u"/ACPI/SSDT-PLUG.aml 已被新生成的同名表替换，原文件已备份到: "_s +
                                          oc + u"/ACPI-backup-1/SSDT-PLUG.aml"_s));
        QCOMPARE(TestFiles::readFile(oc + u"/ACPI-backup-1/SSDT-PLUG.aml"_s), older);
    }

    // "合并config" shows the plan first, over the window, and writes nothing until "确认合并":
    // "取消" leaves the EFI as it was; the confirmation writes that plan and shows what it wrote; a
    // file that changed after the plan was shown stops the merge, and the dialog names it; a merge
    // of what the EFI holds already says so in one line, offers only "关闭" and writes nothing.
    void mergeShowsThePlanFirst()
    {
        LogLines log;
        Window w;
        QString folder;
        loadAndRunPlug(w, folder);

        // The user's EFI holds an SSDT-PLUG.aml of their own.
        const QString efi = _work.filePath(u"planned-EFI"_s);
        const QString oc = efi + u"/OC"_s;
        const IaslTable own = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"HACK\", \"UserPlug\", 0) { Scope (\\_SB) { Name (UPLG, One) } }"_s,
            u"SSDT-PLUG"_s);
        QVERIFY2(own.ok(), qPrintable(own.error));
        const QString config = pickSampleEfi(w, oc, {{u"SSDT-PLUG.aml"_s, own.raw}});
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(efi);
        const QString kept =
            u"注意: EFI 中的 SSDT-PLUG.aml 不是本程序生成的表 (是用户自己的，或生成后被修改过)，"_s
            u"保留原样；新表%1以 SSDT-PLUG-TABRI.aml 放入"_s;

        // The plan, with nothing written; "取消" writes nothing either.
        QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w), 60000);
        MergePlanDialog *dialog = mergeDialog(w);
        QCOMPARE(dialog->stage(), MergePlanDialog::Stage::planned);
        QCOMPARE(dialog->title(), u"合并计划"_s);
        const QStringList planned = dialog->text().split(u'\n');
        QCOMPARE(planned.first(), u"=> 合并计划 (尚未写入任何文件):"_s);
        // What will happen, not as if done.
        QVERIFY2(planned.contains(kept.arg(u"将"_s)), qPrintable(dialog->text()));
        QVERIFY(planned.contains(u"将启用的新表 (1): SSDT-PLUG-TABRI.aml"_s));
        QVERIFY(dialog->findChild<QWidget *>(u"confirmMergeButton"_s)->isVisible());
        QVERIFY(!dialog->findChild<QWidget *>(u"closeButton"_s)->isVisible());
        QVERIFY(!w.viewModel.isBusy());
        QCOMPARE(TestFiles::treeSnapshot(efi), before);
        UiTestKit::saveBothThemes(&w.window, u"merge-plan"_s);
        QVERIFY(UiTestKit::click(dialog->findChild<QWidget *>(u"cancelMergeButton"_s)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 已取消合并，未写入任何文件"_s));
        QVERIFY(!log.has(u"DEBUG"_s, u"合并已完成!\n"_s));
        QCOMPARE(TestFiles::treeSnapshot(efi), before);

        // A configuration changed while the plan is shown: the confirmed plan is not written.
        QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w), 60000);
        QByteArray edited = TestFiles::readFile(config);
        edited.replace("<key>ACPI</key>", "<!-- edited meanwhile --><key>ACPI</key>");
        TestFiles::writeFile(config, edited);
        const QMap<QString, QByteArray> editedTree = TestFiles::treeSnapshot(efi);
        QVERIFY(UiTestKit::click(mergeDialog(w)->findChild<QWidget *>(u"confirmMergeButton"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w)->stage() == MergePlanDialog::Stage::notMerged, 60000);
        // The dialog names the file, as the log does.
        QCOMPARE(mergeDialog(w)->text(),
                 u"合并已终止，未写入任何文件: "_s + config + u" 在生成合并计划之后已被改动，请重新合并"_s);
        UiTestKit::saveScreenshot(&w.window, u"merge-plan-outdated"_s);
        QVERIFY(log.has(
            u"ERROR"_s,
            u"=> "_s + config +
                u" 在生成合并计划之后已被改动，合并计划已失效！已终止操作，未写入任何文件，请重新合并！\n"_s));
        QCOMPARE(TestFiles::treeSnapshot(efi), editedTree);
        QVERIFY(UiTestKit::click(mergeDialog(w)->findChild<QWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));

        // Confirmed: that plan is written, and the dialog shows the summary the log ends with.
        dialog = mergeConfirmed(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->stage(), MergePlanDialog::Stage::merged);
        QCOMPARE(dialog->title(), u"合并完成"_s);
        const QStringList summary = dialog->text().split(u'\n');
        QCOMPARE(summary.first(), u"=> 合并摘要:"_s);
        QVERIFY(summary.contains(kept.arg(u"已"_s)));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 合并摘要:"_s));
        QVERIFY(log.has(u"WARNING"_s, kept.arg(u"已"_s)));
        QVERIFY(!dialog->findChild<QWidget *>(u"confirmMergeButton"_s)->isVisible());
        QCOMPARE(TestFiles::readFile(oc + u"/ACPI/SSDT-PLUG.aml"_s), own.raw);
        QVERIFY(QFile::exists(oc + u"/ACPI/SSDT-PLUG-TABRI.aml"_s));
        QVERIFY(TestFiles::readFile(config).contains("SSDT-PLUG-TABRI.aml"));
        QVERIFY(QFile::exists(oc + u"/config-backup-1.plist"_s));
        UiTestKit::saveBothThemes(&w.window, u"merge-summary"_s);
        QVERIFY(UiTestKit::click(dialog->findChild<QWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));

        // Merged again: one line says that nothing would change and why, there is nothing to
        // confirm, and nothing is written, not even a backup; the log ends with the same line.
        const QMap<QString, QByteArray> merged = TestFiles::treeSnapshot(efi);
        QVERIFY(UiTestKit::click(w.page()->button(u"合并config"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(mergeDialog(w), 60000);
        dialog = mergeDialog(w);
        QCOMPARE(dialog->stage(), MergePlanDialog::Stage::unchanged);
        QCOMPARE(dialog->title(), u"无需合并"_s);
        const QStringList nothing = dialog->text().split(u'\n');
        QCOMPARE(nothing.size(), 1);
        for (const QString &phrase :
             {u"=> 无需合并: config.plist 与 "_s + oc + u"/ACPI 中已有本次合并的全部内容"_s,
              u"每个表、改名与删除都已在其中"_s, u"不会写入任何文件"_s})
            QVERIFY2(nothing.first().contains(phrase), qPrintable(phrase + u'\n' + nothing.first()));
        QVERIFY(!dialog->findChild<QWidget *>(u"confirmMergeButton"_s)->isVisible());
        QVERIFY(!dialog->findChild<QWidget *>(u"cancelMergeButton"_s)->isVisible());
        QVERIFY(dialog->findChild<QWidget *>(u"closeButton"_s)->isVisible());
        QVERIFY(log.has(u"DEBUG"_s, nothing.first()));
        UiTestKit::saveScreenshot(&w.window, u"merge-plan-nothing-to-change"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!w.viewModel.isBusy(), 60000);
        QCOMPARE(TestFiles::treeSnapshot(efi), merged);
        QVERIFY(!QFileInfo::exists(oc + u"/config-backup-2.plist"_s));
        QCOMPARE(log.count(u"DEBUG"_s, u"正在拷贝 \" SSDT-PLUG-TABRI.aml \" 到 "_s + oc + u"/ACPI 目录..."_s),
                 1);
        QVERIFY(UiTestKit::click(mergeDialog(w)->findChild<QWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        // Only the one dialog closed before its confirmation was a cancellation.
        QCOMPARE(log.count(u"DEBUG"_s, u"=> 已取消合并，未写入任何文件"_s), 1);
    }

    void preferences()
    {
        LogLines log;
        Window w;
        OverlayDialog *dialog = openDialog(w, u"偏好设置"_s);
        QVERIFY(dialog);
        auto *panel = qobject_cast<AcpiOptions *>(dialog->content());
        QVERIFY(panel);
        RadioOptionItem *no = panel->row(u"强制编译"_s)->item(u"否"_s);
        QVERIFY(UiTestKit::click(no));
        QVERIFY(log.has(u"DEBUG"_s, u"是否强制编译: 否"_s));
        QVERIFY(!w.viewModel.config().force);
        UiTestKit::saveBothThemes(&w.window, u"main-preferences"_s);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!OverlayDialog::current(&w.window));
        dialog = openDialog(w, u"偏好设置"_s);
        panel = qobject_cast<AcpiOptions *>(dialog->content());
        QCOMPARE(panel->row(u"强制编译"_s)->selected(), u"否"_s);
        dialog->dismiss();
    }

    void guide()
    {
        Window w;
        OverlayDialog *dialog = openDialog(w, u"补丁指南"_s);
        QVERIFY(dialog);
        auto *page = qobject_cast<MarkdownPage *>(dialog->content());
        QVERIFY(page);
        QCOMPARE(page->resource(), u"assets/guide/guide.md"_s);
        QTRY_VERIFY(page->viewer());
        auto *viewer = qobject_cast<MarkdownViewer *>(page->viewer());
        const QString text = viewer->toPlainText();
        // It names the lines a batch ends with.
        for (const QString &part : {u"提取ACPI"_s, u"执行补丁"_s, u"合并config"_s, u"平台补丁"_s,
                                    u"=> 批量生成SSDT完成, 生成的文件已复制到: "_s, u"批量生成SSDT失败: "_s})
            QVERIFY2(text.contains(part), qPrintable(part));
        // Every picture of the guide is packaged.
        QFile source(u":/assets/guide/guide.md"_s);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString markdown = MarkdownViewer::rewriteImages(QString::fromUtf8(source.readAll()));
        static const QRegularExpression image(uR"(!\[.*?\]\((.*?)\))"_s);
        int pictures = 0;
        for (const QRegularExpressionMatch &match : image.globalMatch(markdown)) {
            ++pictures;
            const QVariant picture =
                viewer->loadResource(QTextDocument::ImageResource, QUrl(match.captured(1)));
            QVERIFY2(!picture.value<QImage>().isNull(), qPrintable(match.captured(1)));
        }
        QVERIFY(pictures >= 2);
        UiTestKit::saveBothThemes(&w.window, u"guide"_s);
    }

    void markdownViewerStaysPut_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("rewritten");
        QTest::newRow("packaged image")
            << u"a ![x](images/a.png) b"_s << u"a ![a.png](assets/images/images/a.png) b"_s;
        QTest::newRow("other folder") << u"![x](pics/a.png)"_s << u"![x](pics/a.png)"_s;
        QTest::newRow("web image") << u"![x](https://h.invalid/a.png)"_s
                                   << u"![x](https://h.invalid/a.png)"_s;
        QTest::newRow("two images")
            << u"![p](images/p.png)\n![q](images/q.png)"_s
            << u"![p.png](assets/images/images/p.png)\n![q.png](assets/images/images/q.png)"_s;
    }

    void markdownViewerStaysPut()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, rewritten);
        QCOMPARE(MarkdownViewer::rewriteImages(markdown), rewritten);
    }

    void startupCheckFindsNewerRelease()
    {
        _server->setRoute(releasePath, releaseRoute(u"v9.9.9"_s, u"Tabrimont-9.9.9-x86_64.AppImage"_s));
        LogLines log;
        Window w;
        QTRY_VERIFY_WITH_TIMEOUT(w.window.findChild<UpdateDialog *>(), 10000);
        QVERIFY(log.has(u"DEBUG"_s, u"发现新版本：v9.9.9"_s));
        auto *dialog = w.window.findChild<UpdateDialog *>();
        QVERIFY(UiTestKit::findByText(dialog, u"Tabrimont发现新版本"_s));
        QVERIFY(UiTestKit::findByText(dialog, u"版本号：v9.9.9"_s));
        const QString time =
            UpdateDialog::formatReleaseTime(QDateTime(QDate(2025, 3, 1), QTime(10, 4, 5), Qt::UTC));
        QVERIFY(UiTestKit::findByText(dialog, u"发布时间："_s + time));
        QVERIFY(QRegularExpression(uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)"_s).match(time).hasMatch());
        QVERIFY(dialog->width() <= 400 && dialog->height() <= 400);

        // Downloaded notes: the links that are not web addresses open nothing, and nothing is read.
        auto *notes = dialog->findChild<MarkdownViewer *>();
        QVERIFY(notes->toPlainText().contains(u"iasl -v"_s));
        _opened.clear();
        emit notes->anchorClicked(QUrl(u"file:///etc/hostname"_s));
        emit notes->anchorClicked(QUrl(u"https://web.invalid/notes"_s));
        QCOMPARE(_opened, (QList<QUrl>{QUrl(u"https://web.invalid/notes"_s)}));
        QVERIFY(notes->source().isEmpty());
        QVERIFY(notes->loadResource(QTextDocument::ImageResource, QUrl(u"file:///etc/hostname"_s)).isNull());
        QVERIFY(
            notes->loadResource(QTextDocument::ImageResource, QUrl(u"assets/../../etc/hostname"_s)).isNull());

        auto *download = qobject_cast<CustomLinkButton *>(UiTestKit::findByText(dialog, u"立即下载"_s));
        QVERIFY(download);
        QCOMPARE(download->address(), u"https://web.invalid/download/Tabrimont-9.9.9-x86_64.AppImage"_s);
        auto *releases = qobject_cast<CustomLinkButton *>(UiTestKit::findByText(dialog, u"访问 GitHub"_s));
        QVERIFY(UiTestKit::click(releases));
        QCOMPARE(_opened.last(), QUrl(u"https://web.invalid/tabrimont/Tabrimont/releases"_s));
        UiTestKit::saveBothThemes(&w.window, u"update-dialog"_s);

        // A click beside it does not close it; "关闭" does.
        QVERIFY(UiTestKit::clickAt(OverlayDialog::current(&w.window), QPoint(5, 5)));
        QVERIFY(w.window.findChild<UpdateDialog *>()->isVisible());
        QVERIFY(UiTestKit::click(dialog->findChild<InkWellWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!w.window.findChild<UpdateDialog *>());
    }

    void aboutPageChecksForUpdates()
    {
        _server->setRoute(releasePath, releaseRoute(u"v9.9.9"_s, u"Tabrimont-9.9.9-setup.exe"_s));
        LogLines log;
        Window w;
        // The start-up check finds it first; out of the way with it.
        QTRY_VERIFY_WITH_TIMEOUT(w.window.findChild<UpdateDialog *>(), 10000);
        OverlayDialog::current(&w.window)->dismiss();
        QTRY_VERIFY(!w.window.findChild<UpdateDialog *>());

        OverlayDialog *dialog = openDialog(w, u"关于应用"_s);
        auto *about = qobject_cast<AboutPage *>(dialog->content());
        QVERIFY(about);
        QCOMPARE(dialog->contentRect().height(), static_cast<int>(w.window.height() * 0.72));
        QTRY_COMPARE(about->versionText(),
                     AboutPage::versionLine(AppInfo::version(), AppInfo::buildNumber()));
        QCOMPARE(AboutPage::versionLine(u"1.2.3"_s, u"4"_s), u"版本：1.2.3  (Build 4)"_s);
        QCOMPARE(AboutPage::versionLine(QString(), QString()), u"版本：  (Build )"_s);
        _opened.clear();
        QVERIFY(UiTestKit::click(UiTestKit::findByText(about, u"访问作者 GitHub 开源地址"_s)));
        QCOMPARE(_opened, (QList<QUrl>{QUrl(u"https://web.invalid/tabrimont/Tabrimont"_s)}));
        UiTestKit::saveBothThemes(&w.window, u"about"_s);

        // A newer release without a file for this platform: no download link.
        QVERIFY(UiTestKit::click(about->checkButton()));
        QTRY_VERIFY_WITH_TIMEOUT(w.window.findChild<UpdateDialog *>(), 10000);
        auto *update = w.window.findChild<UpdateDialog *>();
        QVERIFY(!UiTestKit::findByText(update, u"立即下载"_s));
        QVERIFY(UiTestKit::findByText(update, u"访问 GitHub"_s));
        QVERIFY(UiTestKit::click(update->findChild<InkWellWidget *>(u"closeButton"_s)));
        QTRY_VERIFY(!w.window.findChild<UpdateDialog *>());

        // Nothing newer, then asked again at once.
        _server->setRoute(releasePath, releaseRoute(u"v"_s + AppInfo::version(), u"x.AppImage"_s));
        QVERIFY(UiTestKit::click(about->checkButton()));
        QTRY_VERIFY_WITH_TIMEOUT(log.has(u"DEBUG"_s, u"当前 "_s + AppInfo::version() + u" 已是最新版本"_s),
                                 10000);
        QVERIFY(UiTestKit::click(about->checkButton()));
        QTRY_VERIFY(log.has(u"DEBUG"_s, u"刚刚已检查过更新，请稍后再试"_s));
        QVERIFY(!w.window.findChild<UpdateDialog *>());
    }
};

QTEST_MAIN(TestAcpiPage)
#include "tst_acpipage.moc"
