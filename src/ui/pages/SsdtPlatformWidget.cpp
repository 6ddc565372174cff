/*
 * Turns a vendor, a form factor and a preset row into a set of ticked SSDT actions and hands them
 * to the patch view model as one batch. A segment tap stores its key and settles on a row the
 * presets hold; the row part is then rebuilt, the default ticks are worked out, and the checklist
 * and the check-all box follow them. Ticks are positions in _items, so the two must be replaced
 * together when the row changes. Ticks made in the checklist come back through the same setter,
 * which then leaves the list alone.
 */
#include "ui/pages/SsdtPlatformWidget.h"

#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"
#include "patch/SsdtPlatform.h"
#include "ui/ThemeUtil.h"
#include "ui/pages/SsdtListView.h"
#include "ui/widgets/ButtonSegmentWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/checkbox/CheckboxTile.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemeUtil::font(13, true));
    return label;
}

QStringList vendorKeys()
{
    QStringList keys;
    for (const auto &entry : SsdtPlatform::platform_mapping())
        keys.append(entry.first);
    return keys;
}

// Gives an empty list for a vendor the mapping does not have. The constructor asks once, for the
// starting vendor, and the form segments keep those keys when the vendor changes.
QStringList formKeys(const QString &vendor)
{
    QStringList keys;
    for (const auto &[name, forms] : SsdtPlatform::platform_mapping()) {
        if (name != vendor)
            continue;
        for (const auto &form : forms)
            keys.append(form.first);
    }
    return keys;
}

// One entry of the legend: the tier mark and its label in the tier's colour.
QWidget *legendEntry(const QString &label, const QColor &colour, QWidget *parent)
{
    auto *entry = new QWidget(parent);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto *mark = new QLabel(u"*"_s, entry);
    mark->setFont(ThemeUtil::font(15));
    mark->setContentsMargins(0, 2, 0, 0);
    auto *text = new QLabel(label, entry);
    text->setFont(ThemeUtil::font(11));
    // QLabel draws its text in the WindowText role, so setting it on both parts gives the mark and
    // its label the same tier colour.
    for (QLabel *part : {mark, text}) {
        QPalette colours = part->palette();
        colours.setColor(QPalette::WindowText, colour);
        part->setPalette(colours);
        row->addWidget(part);
    }
    return entry;
}

} // namespace

SsdtPlatformWidget::SsdtPlatformWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ssdtPlatform"_s);
    // A plain child widget does not paint its palette's background by itself; without this,
    // whatever lies behind would show through.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(15, 10, 15, 10);
    column->setSpacing(8);

    auto *vendorRow = new QHBoxLayout;
    vendorRow->setSpacing(10);
    vendorRow->addWidget(boldLabel(u"CPU类型:"_s, this));
    // An empty set leaves the stored vendor alone, so _cpuType keeps a usable key. Taking the
    // first element relies on a single choice, because a QSet has no order.
    _vendorSegments = new ButtonSegmentWidget(vendorKeys(), [this](const QSet<QString> &chosen) {
        if (chosen.isEmpty())
            return;
        _cpuType = *chosen.cbegin();
        _resolvePlatformSSDT();
    });
    vendorRow->addWidget(_vendorSegments, 1);
    column->addLayout(vendorRow);

    auto *formRow = new QHBoxLayout;
    formRow->setSpacing(10);
    formRow->addWidget(boldLabel(u"平台类型:"_s, this));
    // _cpuType already holds its in-class default here, so the keys fit the vendor that the first
    // resolve at the end of the constructor uses.
    _formSegments = new ButtonSegmentWidget(formKeys(_cpuType), [this](const QSet<QString> &chosen) {
        if (chosen.isEmpty())
            return;
        _platformType = *chosen.cbegin();
        _resolvePlatformSSDT();
    });
    formRow->addWidget(_formSegments, 1);
    column->addLayout(formRow);

    // The row line scrolls sideways when the dialog is narrow.
    auto *rowScroll = new QScrollArea(this);
    rowScroll->setFrameShape(QFrame::NoFrame);
    rowScroll->setWidgetResizable(true);
    rowScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *rowLine = new QWidget(rowScroll);
    auto *rowLayout = new QHBoxLayout(rowLine);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    rowLayout->addWidget(boldLabel(u"平台信息:"_s, rowLine));
    CustomDropdownButton::Settings dropdown;
    dropdown.placeholder = u"请选择"_s;
    dropdown.placeholderEntry = false;
    dropdown.fontPixelSize = 11;
    dropdown.onChanged = [this](const std::optional<QString> &row) { _onRowChosen(row); };
    _rowDropdown = new CustomDropdownButton(dropdown, rowLine);
    rowLayout->addWidget(_rowDropdown, 1);
    // Unticking this box does not empty the list: false goes to _resolveSSDTState, which brings
    // back the row's default ticks.
    _checkAll = new CheckboxTile(
        u"勾选所有"_s, false, [this](bool all) { _resolveSSDTState(all); }, QString(), rowLine);
    rowLayout->addWidget(_checkAll);
    rowScroll->setWidget(rowLine);
    // Measured once the row has its widgets. The vertical bar is switched off, so the extra 14
    // pixels keep the line in view when the horizontal bar takes space below it.
    rowScroll->setFixedHeight(rowLine->sizeHint().height() + 14);
    column->addWidget(rowScroll);

    _listScroll = new QScrollArea(this);
    _listScroll->setFrameShape(QFrame::NoFrame);
    _listScroll->setWidgetResizable(true);
    _listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list also reports the ticks it was given by setItems, one frame later; the comparison
    // drops that echo. A real change is stored with toList false, since the list already shows it
    // and setting it again would cause another report.
    _list = new SsdtListView([this](const QList<int> &selection) {
        if (selection != _ticked)
            _setTicked(selection, false);
    });
    _listScroll->setWidget(_list);
    column->addWidget(_listScroll, 1);

    auto *legend = new QHBoxLayout;
    legend->setSpacing(8);
    legend->addStretch(1);
    legend->addWidget(legendEntry(u"核心(官方推荐)"_s, QColor(0xF4, 0x43, 0x36), this));
    legend->addWidget(legendEntry(u"推荐(功能修复)"_s, QColor(0x21, 0x96, 0xF3), this));
    legend->addWidget(legendEntry(u"可选(功能完善)"_s, QColor(0xFF, 0x98, 0x00), this));
    legend->addStretch(1);
    column->addLayout(legend);

    auto *runRow = new QHBoxLayout;
    runRow->setContentsMargins(0, 5, 0, 5);
    runRow->setSpacing(10);
    runRow->addStretch(1);
    _customRun = InkWellWidget::common(u"定制SSDT"_s, [this] { _runSelectedSsdt(false); });
    _prebuiltRun = InkWellWidget::common(u"预制SSDT"_s, [this] { _runSelectedSsdt(true); });
    for (InkWellWidget *button : {_customRun, _prebuiltRun}) {
        button->setFocusPolicy(Qt::StrongFocus);
        runRow->addWidget(button);
    }
    runRow->addStretch(1);
    column->addLayout(runRow);

    // Must come last, because it fills the drop-down, the check-all box and the list made above.
    // No choice callback can be set yet, so this first resolve is not reported.
    _resolvePlatformSSDT();
}

// Looked up at the first run and then kept, so building the widget needs no provider.
PatchViewModel *SsdtPlatformWidget::_patchViewModel()
{
    if (!_viewModel)
        _viewModel = PatchViewModelProvider::of(this);
    return _viewModel;
}

QStringList SsdtPlatformWidget::tickedNames() const
{
    QStringList names;
    // Relies on _ticked holding only positions of the current _items; at() does not tolerate an
    // index out of range.
    for (int index : _ticked)
        names.append(_items.at(index).name);
    return names;
}

// Keeps the selected row if the new vendor and form factor have one of the same name, and
// otherwise takes the form's default. Without a preset form or rows the selection is cleared. The
// ticks go back to the defaults even when the row name stays.
void SsdtPlatformWidget::_resolvePlatformSSDT()
{
    const SsdtPresetForm *form = SsdtPlatform::form(_cpuType, _platformType);
    const QStringList rows = form ? form->rowNames() : QStringList();
    if (rows.isEmpty())
        _selectedRow.reset();
    else if (!_selectedRow || !rows.contains(*_selectedRow))
        _selectedRow = form->defaultRowName();
    _rebuildRowPart();
    _reportChoice();
}

void SsdtPlatformWidget::_onRowChosen(const std::optional<QString> &row)
{
    // Choosing the row already shown must not rebuild, or the user's own ticks would be lost.
    if (row == _selectedRow)
        return;
    _selectedRow = row;
    _rebuildRowPart();
    _reportChoice();
}

bool SsdtPlatformWidget::holds(const Choice &choice)
{
    const SsdtPresetForm *form = SsdtPlatform::form(choice.cpuType, choice.platformType);
    return form && form->row(choice.row);
}

bool SsdtPlatformWidget::restoreChoice(const Choice &choice)
{
    // Only what the segments and the drop-down could have chosen.
    if (!holds(choice) || !_vendorSegments->select(choice.cpuType))
        return false;
    _cpuType = choice.cpuType;
    (void)_formSegments->select(choice.platformType);
    _platformType = choice.platformType;
    _selectedRow = choice.row;
    // Rebuilt only after vendor, form factor and row all belong to the new choice; the lookup uses
    // the three together.
    _rebuildRowPart();
    return true;
}

void SsdtPlatformWidget::setOnChoiceChanged(std::function<void(const Choice &)> onChanged)
{
    _onChoiceChanged = std::move(onChanged);
}

void SsdtPlatformWidget::_reportChoice() const
{
    // With no row selected there is no complete choice to pass on, so the callback is not called.
    if (_onChoiceChanged && _selectedRow)
        _onChoiceChanged({_cpuType, _platformType, *_selectedRow});
}

void SsdtPlatformWidget::_rebuildRowPart()
{
    const SsdtPresetForm *form = SsdtPlatform::form(_cpuType, _platformType);
    QList<DropdownOption> options;
    if (form) {
        for (const QString &name : form->rowNames())
            options.append({name, name});
    }
    _rowDropdown->update(_selectedRow, options);
    // Each missing step, be it form, selection or row, ends in a null row and so in an empty item
    // list.
    const SsdtPresetRow *row = form && _selectedRow ? form->row(*_selectedRow) : nullptr;
    _items = row ? SsdtPlatform::items(*row) : QList<SsdtItem>();
    // The old positions refer to the previous row's items and mean nothing in the new list.
    _ticked.clear();
    _resolveSSDTState();
    // Another row starts at its top, where its basic items are.
    _listScroll->verticalScrollBar()->setValue(0);
}

// Walks the items upwards, so the ticks are in row order, as the checklist reports them; the echo
// test in the constructor compares lists and depends on that. Defaults depend on the form factor
// as well as on the item.
void SsdtPlatformWidget::_resolveSSDTState(bool all)
{
    QList<int> ticked;
    for (int index = 0; index < _items.size(); ++index) {
        if (all || SsdtPlatform::isDefaultSelected(_items.at(index), _platformType))
            ticked.append(index);
    }
    _setTicked(ticked, true);
}

void SsdtPlatformWidget::_setTicked(const QList<int> &ticked, bool toList)
{
    _ticked = ticked;
    // Comparing sizes is enough because each position occurs at most once: with 7 items, 7 ticks
    // set the box and 6 clear it.
    _checkAll->setValue(_ticked.size() == _items.size());
    if (toList)
        _list->setItems(_items, _ticked);
}

void SsdtPlatformWidget::_runSelectedSsdt(bool prebuilt)
{
    PatchViewModel *model = _patchViewModel();
    // Checked before anything is logged or collected, so a second press during a run only leaves
    // the error line.
    if (model->isGenerating()) {
        Log::error(u"正在生成SSDT，请勿重复操作!"_s);
        return;
    }
    if (_ticked.isEmpty()) {
        Log::debug(u"未选择任何 SSDT"_s);
        return;
    }
    QList<ActionDescriptor> actions;
    QStringList names;
    for (int index : std::as_const(_ticked)) {
        // A copy, so the prebuilt flag goes into this batch only and _items stays unmarked for the
        // next run of either kind.
        SsdtItem item = _items.at(index);
        item.prebuilt = prebuilt;
        actions.append(item.toMap());
        names.append(item.name);
    }
    const QString row = _selectedRow.value_or(QString());
    const QString kind = prebuilt ? u"预制"_s : u"定制"_s;
    Log::debug(u"当前平台信息: "_s + row);
    Log::debug(kind + u" SSDT 列表: ["_s + names.join(u", "_s) + u']');
    Log::debug(QString());
    const QString folder = SsdtPlatform::batchFolder(row, prebuilt);
    // None of the callbacks captures the widget, so they stay valid if the dialog is destroyed
    // before the batch ends.
    model->runPatches(
        actions, [](const QString &message) { Log::error(message); }, folder, prebuilt,
        [](const std::optional<QString> &failure) {
            // The view model has put the batch's own failure into the log, in red; the developer
            // console keeps a line of it too.
            if (failure)
                qDebug().noquote() << u"批量生成SSDT失败: "_s + *failure;
        });
}
