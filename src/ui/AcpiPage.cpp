/*
 * Builds the page with two columns: actions, paths and lists on the left, the notes, options and
 * log of the chosen action on the right. The page keeps no copy of the patch state. A click calls
 * the shared PatchViewModel, and its three signals lead back into slots that read the state again
 * and update the widgets. The widgets must therefore exist before the slots first run, which fixes
 * the order in the constructor. Loads end in callbacks that may arrive after the page is gone, so
 * these hold it through a QPointer.
 */
#include "ui/AcpiPage.h"

#include "core/Log.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"
#include "ui/ListTile.h"
#include "ui/LogWidget.h"
#include "ui/NoteBox.h"
#include "ui/ThemeUtil.h"
#include "ui/WindowSettings.h"
#include "ui/pages/AboutPage.h"
#include "ui/pages/MarkdownPage.h"
#include "ui/pages/MergePlanDialog.h"
#include "ui/pages/SsdtPlatformWidget.h"
#include "ui/pages/UpdateDialog.h"
#include "ui/panels/AcpiOptions.h"
#include "ui/panels/PatchOptionHost.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"
#include "ui/widgets/ShareColumnLayout.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int margin = 15;

// The messages of the view model's operations end in the log; none waits for the write.
void logError(const QString &message)
{
    Log::error(message);
}

void logWarning(const QString &message)
{
    Log::warning(message);
}

// Messages passed to the info callback go to the log at debug level, so a filter on that level
// hides them too.
void logInfo(const QString &message)
{
    Log::debug(message);
}

// A plain frame line is drawn in the widget's foreground role, so setting that role to Mid gives a
// muted line that follows the palette.
QFrame *verticalLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedWidth(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemeUtil::font(11));
    return label;
}

// A list that scrolls vertically; its rows go into the returned layout.
QScrollArea *scrollingList(QWidget *parent, QVBoxLayout *&rows)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(2);
    // The trailing stretch keeps a short list at the top. It must stay the last item, so callers
    // insert a row at count() - 1: with two rows the layout counts three items and the new row
    // goes in at index 2.
    rows->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// The view model is looked up from the parent, so the page must be created with a parent from
// which the provider can find it.
AcpiPage::AcpiPage(QWidget *parent) : QWidget(parent), _viewModel(PatchViewModelProvider::of(parent))
{
    setObjectName(u"acpiPage"_s);
    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(margin, margin, margin, margin);
    columns->setSpacing(margin);
    columns->addWidget(_buildLeftColumn(), 1);
    columns->addWidget(verticalLine(this));
    columns->addWidget(_buildRightColumn(), 1);

    connect(_viewModel, &PatchViewModel::patchStateChanged, this, &AcpiPage::_onStateChanged);
    connect(_viewModel, &PatchViewModel::injectedTablesChanged, this, &AcpiPage::_onInjectedTables);
    connect(_viewModel, &PatchViewModel::bootedForChanged, this, &AcpiPage::_onBootedFor);
    // The signals only report later changes, so the slots are run once by hand to show the state
    // the model already has. They use the pickers, lists and log panel without null checks and
    // must stay below both column builders.
    _onStateChanged();
    _onInjectedTables();
    _onBootedFor();
}

QWidget *AcpiPage::_buildLeftColumn()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(15);
    header->addWidget(_addButton(u"偏好设置"_s, [this] {
        // The callback captures the model alone and not the page, because it runs later, from
        // inside the dialog.
        PatchViewModel *model = _viewModel;
        showOptionsDialog(new AcpiOptions(model->config(), [model](const AcpiConfig &next) {
            model->updateConfig(next, logWarning, logInfo);
        }));
    }));
    header->addWidget(_addButton(u"平台补丁"_s, [this] {
        auto *screen = new SsdtPlatformWidget;
        // It opens at the row chosen last, in this run or the one before.
        if (QPointer<WindowSettings> settings = WindowSettings::of(this)) {
            // The remembered choice is restored before the callback is set, so restoring it cannot
            // be recorded as a new choice.
            if (settings->remembered().preset)
                (void)screen->restoreChoice(*settings->remembered().preset);
            // The settings are held through a QPointer and tested again on each choice, since the
            // callback can run long after this click.
            screen->setOnChoiceChanged([settings](const SsdtPlatformWidget::Choice &choice) {
                if (settings)
                    settings->rememberPreset(choice);
            });
        }
        showOptionsDialog(screen);
    }));
    header->addWidget(_addButton(
        u"补丁指南"_s, [this] { showOptionsDialog(new MarkdownPage(u"assets/guide/guide.md"_s)); }));
    header->addWidget(_addButton(u"关于应用"_s, [this] { showOptionsDialog(new AboutPage, 0.72); }));
    header->addStretch(1);
    layout->addLayout(header);

    const PatchState &state = _viewModel->patchState();

    auto *dumpRow = new QHBoxLayout;
    dumpRow->setSpacing(10);
    dumpRow->addWidget(_addButton(u"提取ACPI"_s, [this] { _viewModel->dumpTablesAndLoadPatches(logError); }));
    ChooseFileWidget::Settings output;
    output.hint = state.outputDir();
    output.initialPath = state.outputDir();
    output.buttons = {{u"输出目录"_s, OpenMode::directory, {}}};
    output.onChanged = [this](const QString &path) { chooseOutputFolder(path); };
    _outputPicker = new ChooseFileWidget(output, column);
    dumpRow->addWidget(_outputPicker, 1);
    layout->addLayout(dumpRow);

    // One picker serves both ways of loading: a single aml or dat file, or a whole folder. Both
    // buttons end in loadTables() with just the path.
    ChooseFileWidget::Settings tables;
    tables.hint = u"请选择DSDT文件或ACPIs目录"_s;
    tables.initialPath = state.tablePath();
    tables.buttons = {{u"选择DSDT"_s, OpenMode::file, {u"aml"_s, u"dat"_s}},
                      {u"选择ACPIs"_s, OpenMode::directory, {}}};
    tables.onChanged = [this](const QString &path) { loadTables(path); };
    _tablePicker = new ChooseFileWidget(tables, column);
    layout->addWidget(_tablePicker);

    auto *configRow = new QHBoxLayout;
    configRow->setSpacing(10);
    configRow->addWidget(
        _addButton(u"合并config"_s, [this] { MergePlanDialog::start(this, _viewModel, logError); }));
    ChooseFileWidget::Settings config;
    config.hint = u"请选择config.plist文件"_s;
    config.initialPath = state.configPath();
    config.buttons = {{u"选择config"_s, OpenMode::file, {u"plist"_s}}};
    config.onChanged = [this](const QString &path) { chooseConfig(path); };
    _configPicker = new ChooseFileWidget(config, column);
    configRow->addWidget(_configPicker, 1);
    // Beside the configuration it reads: the tables as that EFI boots them, or as the firmware is.
    _bootedButton = _addButton(u"按EFI加载"_s, [this] {
        QPointer<AcpiPage> self(this);
        // The first argument is the wanted mode, the reverse of the present one. With no EFI in
        // bootedFor() it is true and the tables load as that EFI boots them; otherwise it is false
        // and they load as the firmware has them. _onBootedFor() sets the label by the same test,
        // so the two must change together.
        _viewModel->reloadBooted(_viewModel->bootedFor().isEmpty(), logError, [self] {
            if (self)
                self->_showPathsInUse();
        });
    });
    _bootedButton->setObjectName(u"bootedButton"_s);
    configRow->addWidget(_bootedButton);
    layout->addLayout(configRow);

    auto *lists = new QHBoxLayout;
    lists->setSpacing(8);
    QVBoxLayout *categoryRows = nullptr;
    QScrollArea *categories = scrollingList(column, categoryRows);
    _categoryLayout = categoryRows;
    // The category tiles are built once and kept, while the action tiles are replaced whenever the
    // category changes. A tile's title doubles as its key: _onStateChanged() compares it with the
    // selected name, so a title has to stay exactly the category's name.
    for (const PatchCategory &category : _viewModel->patchCategories()) {
        ListTile *tile = _buildListTile(category.name == state.selectedCategory(), category.name, QString());
        const QString name = category.name;
        connect(tile, &QAbstractButton::clicked, this, [this, name] { _viewModel->resetPatchStates(name); });
        _categoryLayout->insertWidget(_categoryLayout->count() - 1, tile);
        _categoryTiles.append(tile);
    }
    QVBoxLayout *actionRows = nullptr;
    _actionScroll = scrollingList(column, actionRows);
    _actionLayout = actionRows;
    lists->addWidget(categories, 1);
    lists->addWidget(verticalLine(column));
    lists->addWidget(_actionScroll, 2);
    layout->addLayout(lists, 1);
    return column;
}

// Builds everything in this column at once. _onStateChanged() then switches between the first-step
// box and the label and note of the selected action, so just one of the two groups is visible.
QWidget *AcpiPage::_buildRightColumn()
{
    auto *column = new QWidget(this);
    // The free height goes in shares: one each at most to the note and the options, two at most
    // to the log. Each of them scrolls inside what it gets.
    auto *layout = new ShareColumnLayout(column);
    layout->setSpacing(8);
    // While no action is selected the column would hold the log alone: it says where to begin.
    _firstStep = new NoteBox(column);
    _firstStep->setObjectName(u"firstStep"_s);
    layout->addWidget(_firstStep, 1);
    _selectedLabel = caption(QString(), column);
    _selectedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_selectedLabel);
    _noteBox = new NoteBox(column);
    layout->addWidget(_noteBox, 1);
    _optionHost = new PatchOptionHost(_viewModel, column);
    layout->addWidget(_optionHost, 1);
    layout->addWidget(_buildLogPanel(), 2);
    return column;
}

QWidget *AcpiPage::_buildLogPanel()
{
    _logPanel = new QWidget(this);
    _logPanel->setObjectName(u"logPanel"_s);
    // Limits the panel on tall windows, even where its share of the free height would be larger.
    _logPanel->setMaximumHeight(600);
    // Fills its share: the pane shows as many lines as it can.
    _logPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(_logPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(caption(u"日志"_s, _logPanel));
    _logPane = new LogWidget(_logPanel);
    layout->addWidget(_logPane, 1);

    // Not a dialog: the log goes on, and the choice waits until the user takes it.
    _injectedPrompt = new QWidget(_logPanel);
    _injectedPrompt->setObjectName(u"injectedPrompt"_s);
    auto *prompt = new QHBoxLayout(_injectedPrompt);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(10);
    _injectedText = caption(QString(), _injectedPrompt);
    _injectedText->setWordWrap(true);
    _injectedText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prompt->addWidget(_injectedText, 1);
    // Made directly and not through _addButton(), so button() does not find it. Its label starts
    // empty and is set by _onInjectedTables().
    _injectedButton = InkWellWidget::common(
        QString(),
        [this] {
            const QList<InjectedTable> &found = _viewModel->injectedTables();
            // One table already left out is enough to turn the click into "load them all again":
            // with two found and one left out, leftOut is true and reloadInjected() gets false.
            // With none left out it gets true and the tables are dropped.
            const bool leftOut = std::any_of(found.cbegin(), found.cend(),
                                             [](const InjectedTable &table) { return table.leftOut; });
            QPointer<AcpiPage> self(this);
            _viewModel->reloadInjected(!leftOut, logError, [self] {
                if (self)
                    self->_showPathsInUse();
            });
        },
        std::nullopt, std::nullopt, 120, _injectedPrompt);
    _injectedButton->setFocusPolicy(Qt::StrongFocus);
    prompt->addWidget(_injectedButton, 0, Qt::AlignTop);
    _injectedPrompt->hide();
    layout->addWidget(_injectedPrompt);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 7, 0, 0);
    buttons->setSpacing(10);
    buttons->addWidget(_addButton(u"清除日志"_s, [] { Log::clearAll(); }));
    buttons->addWidget(_addButton(u"导出日志"_s, [this] {
        (void)Log::exportToDirectory(logError, logInfo, _viewModel->desktopDirectory());
    }));
    // Reads the state when pressed: it always runs the action and category selected now.
    buttons->addWidget(_addButton(u"执行补丁"_s, [this] {
        // Taken as a local value, so the choice of log level and the run itself use the same
        // action.
        const ActionDescriptor action = _viewModel->patchState().selectedAction();
        // No action chosen is a step the user must take; a run that fails ends red, as a batch.
        _viewModel->runPatch(action, action.isEmpty() ? logWarning : logError, _prebuiltSelected());
    }));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return _logPanel;
}

// Registers the button in _buttons, where button() looks it up. The new button has no parent yet;
// it gets one from the layout it is added to.
InkWellWidget *AcpiPage::_addButton(const QString &label, std::function<void()> onTap)
{
    InkWellWidget *button = InkWellWidget::common(label, std::move(onTap));
    button->setFocusPolicy(Qt::StrongFocus);
    _buttons.append(button);
    return button;
}

ListTile *AcpiPage::_buildListTile(bool selected, const QString &title, const QString &subtitle)
{
    auto *tile = new ListTile(title, subtitle);
    tile->setSelected(selected);
    return tile;
}

// Returns the first button whose current label matches exactly, or null. A button whose label
// changes with the state has to be looked up by the label it shows at that moment.
InkWellWidget *AcpiPage::button(const QString &label) const
{
    for (InkWellWidget *button : _buttons) {
        if (button->settings().label == label)
            return button;
    }
    return nullptr;
}

QWidget *AcpiPage::noteBox() const
{
    return _noteBox;
}

QString AcpiPage::noteText() const
{
    return _noteBox->note();
}

// Whether an action counts as prebuilt depends on the selected category and not on the action
// itself, so callers ask at the time of the click.
bool AcpiPage::_prebuiltSelected() const
{
    return _viewModel->patchState().selectedCategory() == PatchCatalogue::prebuiltCategoryName();
}

void AcpiPage::_rebuildActionList()
{
    const QString category = _viewModel->patchState().selectedCategory();
    // Recorded before the lookup, so a category the catalogue does not know leaves an empty list
    // and is not looked up again on every state change.
    _listedCategory = category;
    // Out of the list at once (the layout must not count them), deleted once their events are done.
    for (ListTile *tile : _actionTiles) {
        _actionLayout->removeWidget(tile);
        // Removing a widget from a layout neither hides nor deletes it; without this the old tile
        // would stay painted until its deferred deletion.
        tile->hide();
        tile->deleteLater();
    }
    _actionTiles.clear();
    const PatchCategory *entry = PatchCatalogue::category(category);
    if (!entry)
        return;
    const QString selected = _viewModel->patchState().selectedAction().name();
    for (const ActionDescriptor &action : entry->actions) {
        ListTile *tile = _buildListTile(action.name() == selected, action.name(), action.remark());
        // The action is captured by value, so the handler does not depend on the loop's reference,
        // while the prebuilt flag is read when the tile is clicked.
        connect(tile, &QAbstractButton::clicked, this,
                [this, action] { _viewModel->updatePatchVisibility(action, _prebuiltSelected()); });
        _actionLayout->insertWidget(_actionLayout->count() - 1, tile);
        _actionTiles.append(tile);
    }
}

void AcpiPage::_onStateChanged()
{
    const PatchState &state = _viewModel->patchState();
    _outputPicker->setInitialPath(state.outputDir());
    _tablePicker->setInitialPath(state.tablePath());
    _configPicker->setInitialPath(state.configPath());

    for (ListTile *tile : _categoryTiles)
        tile->setSelected(tile->title() == state.selectedCategory());
    // The tiles are rebuilt only for another category. Choosing an action within the same one just
    // moves the highlight below, which keeps the scroll position and the tile that was clicked.
    if (_listedCategory != state.selectedCategory()) {
        _rebuildActionList();
        _actionScroll->verticalScrollBar()->setValue(0);
    }
    const QString action = state.selectedAction().name();
    for (ListTile *tile : _actionTiles)
        tile->setSelected(tile->title() == action);

    // The button's enabled state depends on the table and config paths, which change with the
    // patch state and not only with bootedForChanged.
    _onBootedFor();
    const bool hasAction = !state.selectedAction().isEmpty();
    if (!hasAction)
        _firstStep->setNote(firstStepText());
    _firstStep->setVisible(!hasAction);
    _selectedLabel->setText(hasAction ? u"选择补丁: "_s + action : QString());
    _selectedLabel->setVisible(hasAction);
    if (hasAction)
        _noteBox->setNote(_viewModel->getActionNote());
    _noteBox->setVisible(hasAction);
}

void AcpiPage::_onInjectedTables()
{
    QStringList loaded;
    QStringList leftOut;
    QStringList dsdt;
    // The DSDT test comes first, so each table lands in exactly one list and a DSDT is never
    // counted among those that can be left out.
    for (const InjectedTable &table : _viewModel->injectedTables())
        (table.dsdt ? dsdt : table.leftOut ? leftOut : loaded).append(table.file);
    QStringList lines;
    if (!loaded.isEmpty())
        lines << u"已加载的表中有 "_s + QString::number(loaded.size()) + u" 个似乎是引导器注入的: "_s +
                     loaded.join(u", "_s) + u"。生成的表不会重复定义它们的对象; 也可以不加载它们。"_s;
    if (!leftOut.isEmpty())
        lines << u"已不加载 "_s + QString::number(leftOut.size()) + u" 个引导器注入的表: "_s +
                     leftOut.join(u", "_s) + u"。"_s;
    if (!dsdt.isEmpty())
        lines << dsdt.join(u", "_s) +
                     u" 似乎已被引导器修改, 不能不加载: 请改用不经引导器启动时提取的 ACPI 表。"_s;
    _injectedText->setText(lines.join(u'\n'));
    // Once they were left out, the same button brings them back.
    _injectedButton->setLabel(leftOut.isEmpty() ? u"不加载这些表"_s : u"加载全部表"_s);
    // With nothing but a modified DSDT found there is nothing to toggle: the button hides while
    // the prompt still shows the advice.
    _injectedButton->setVisible(!loaded.isEmpty() || !leftOut.isEmpty());
    _injectedPrompt->setVisible(!lines.isEmpty());
}

void AcpiPage::_onBootedFor()
{
    const PatchState &state = _viewModel->patchState();
    const bool booted = !_viewModel->bootedFor().isEmpty();
    // A second click goes back to the firmware as it is.
    _bootedButton->setLabel(booted ? u"按固件加载"_s : u"按EFI加载"_s);
    _bootedButton->setToolTip(
        booted ? u"已按 EFI "_s + QDir::toNativeSeparators(_viewModel->bootedFor()) +
                     u" 的启动方式加载; 点击改为按固件本身重新加载"_s
               : u"按所选 config.plist 的启动方式重新加载ACPI表: 生成的表适用于这个 EFI"_s);
    // It needs both: the tables to load again and the EFI that boots them (or, back, only the tables).
    _bootedButton->setEnabled(state.tablePath().has_value() && (booted || state.configPath().has_value()));
}

void AcpiPage::loadTables(const QString &path, const std::function<void()> &done)
{
    // The field shows what is loading; when the load has ended, the tables now in use (the
    // previous ones after a failure, none when there were none).
    QPointer<AcpiPage> self(this);
    _viewModel->loadTables(logError, path, [self, done] {
        if (self)
            self->_showPathsInUse();
        // Outside the page check, so the caller is told even if the page has gone meanwhile. An
        // empty function is allowed and skipped.
        if (done)
            done();
    });
}

void AcpiPage::_showPathsInUse()
{
    _tablePicker->showPath(_viewModel->patchState().tablePath());
    _outputPicker->showPath(_viewModel->patchState().outputDir());
}

void AcpiPage::chooseOutputFolder(const QString &path)
{
    _viewModel->updateOutputDirectory(path);
}

void AcpiPage::chooseConfig(const QString &path)
{
    _viewModel->chooseConfig(path, logError, logInfo);
}

QString AcpiPage::firstStepWithoutTables()
{
    return u"先选择 ACPI 表所在的文件夹或 DSDT 文件: 点击左侧的“选择ACPIs”或“选择DSDT”; "
           u"也可以点击“提取ACPI”导出本机的表 (需要 root 权限)。"_s;
}

// Either path is enough to count as loaded; the request to choose tables appears only when both
// are missing.
QString AcpiPage::firstStepText() const
{
    const PatchState &state = _viewModel->patchState();
    if (!state.tablePath() && !state.dsdtPath())
        return firstStepWithoutTables();
    return u"ACPI 表已加载。下一步: 在左侧的分类中选择一个补丁, 读过说明后点击“执行补丁”; "
           u"或点击“平台补丁”, 按 CPU 平台批量生成。结果写入输出目录下的 Results 文件夹。"_s;
}

QWidget *AcpiPage::firstStepBox() const
{
    return _firstStep;
}

OverlayDialog *AcpiPage::showOptionsDialog(QWidget *content, double heightScale)
{
    return OverlayDialog::open(this, content, OverlayDialog::optionsPlacement(heightScale));
}

void AcpiPage::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (_firstFrameDrawn)
        return;
    // Set before the check is scheduled, so later repaints return early and the check starts once
    // per page. The timer has the page as its context, so a page destroyed first cancels the call.
    _firstFrameDrawn = true;
    // After the first frame: a newer release opens its dialog over the laid-out window.
    QTimer::singleShot(0, this, &AcpiPage::_checkReleaseSilently);
}

void AcpiPage::_checkReleaseSilently()
{
    UpdateDialog::checkLatestRelease(this, true);
}
