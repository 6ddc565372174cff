/*
 * Presents a merge plan, has it applied on confirmation and reports the result, all in one widget
 * whose _stage decides what each event means. start asks the view model for a plan and puts the
 * dialog in an overlay; the constructor settles on planned or unchanged. _confirm moves to merging
 * and hands the same plan to applyMerge, whose answer reaches _ended and fixes the final stage.
 * Every list of lines goes through _showLines, which also keeps it for text().
 */
#include "ui/pages/MergePlanDialog.h"

#include "core/Log.h"
#include "patch/MergePlan.h"
#include "patch/PatchMerge.h"
#include "patch/PatchViewModel.h"
#include "ui/ThemeUtil.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QLabel *noteLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(ThemeUtil::font(12));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A primary button keeps the default colours of Settings; the others are transparent, with the
// parent's text colour, and narrower. Strong focus lets the keyboard reach them as well as the
// mouse.
InkWellWidget *button(const QString &label, const QString &name, bool primary, std::function<void()> onTap,
                      QWidget *parent)
{
    InkWellWidget::Settings settings;
    if (!primary) {
        settings.background = QColor(Qt::transparent);
        settings.labelColor = parent->palette().color(QPalette::WindowText);
    }
    settings.label = label;
    settings.labelPixelSize = 12;
    settings.width = primary ? 80 : 60;
    settings.height = 28;
    settings.onTap = std::move(onTap);
    auto *widget = new InkWellWidget(settings, parent);
    widget->setObjectName(name);
    widget->setFocusPolicy(Qt::StrongFocus);
    return widget;
}

// The colour of a line's level, as the log pane shows it.
QString levelColour(MergeSummary::Line::Level level)
{
    switch (level) {
    case MergeSummary::Line::Level::warning:
        return u"#FF9800"_s;
    case MergeSummary::Line::Level::error:
        return ThemeUtil::current().error.name();
    case MergeSummary::Line::Level::debug:
        // Leaves the switch for the empty string, which _showLines takes to mean the view's normal
        // text colour.
        break;
    }
    return QString();
}

} // namespace

// The plan is read without a check from here on, so it must not be null; start sees to that before
// it creates a dialog.
MergePlanDialog::MergePlanDialog(PatchViewModel *viewModel, std::shared_ptr<const MergePlan> plan,
                                 Callback onError, QWidget *parent)
    : QWidget(parent), _viewModel(viewModel), _plan(std::move(plan)), _onError(std::move(onError))
{
    setObjectName(u"mergePlanDialog"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    _title = new QLabel(u"合并计划"_s, this);
    _title->setFont(ThemeUtil::font(16, true));
    _title->setAlignment(Qt::AlignCenter);
    layout->addWidget(_title);
    layout->addSpacing(6);
    auto *target = noteLabel(this);
    target->setText(u"config.plist: "_s + QDir::toNativeSeparators(_plan->configPath));
    layout->addWidget(target);
    _note = noteLabel(this);
    _note->setText(
        _plan->inPlace
            ? u"尚未写入任何文件。确认后将按以下计划修改 EFI 中的文件 (先备份当前 config.plist)。"_s
            : u"尚未写入任何文件。确认后合并结果将保存到: "_s + QDir::toNativeSeparators(_plan->outputPath));
    layout->addWidget(_note);

    auto *divider = ThemeUtil::divider(this);
    layout->addSpacing(11);
    layout->addWidget(divider);
    layout->addSpacing(12);

    _lines = new QTextBrowser(this);
    _lines->setObjectName(u"mergePlanLines"_s);
    _lines->setFont(ThemeUtil::font(12));
    _lines->setFrameShape(QFrame::NoFrame);
    _lines->setOpenLinks(false);
    _lines->document()->setDocumentMargin(4);
    layout->addWidget(_lines, 1);
    layout->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // All three buttons are created up front, and from then on the stage changes only which of
    // them are visible.
    _cancelButton = button(
        u"取消"_s, u"cancelMergeButton"_s, false, [this] { _close(); }, this);
    _confirmButton = button(
        u"确认合并"_s, u"confirmMergeButton"_s, true, [this] { _confirm(); }, this);
    _closeButton = button(
        u"关闭"_s, u"closeButton"_s, false, [this] { _close(); }, this);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_confirmButton);
    buttons->addWidget(_closeButton);
    layout->addLayout(buttons);

    if (_plan->changesNothing) {
        // Nothing to confirm: the one line says why.
        _stage = Stage::unchanged;
        _title->setText(u"无需合并"_s);
        _note->setText(u"没有需要写入的内容，合并不会改变任何文件。"_s);
        _cancelButton->hide();
        _confirmButton->hide();
    } else {
        _closeButton->hide();
    }
    // The flag is true while the lines describe a plan and false when _ended shows what was
    // written.
    _showLines(MergeSummary::lines(*_plan, true) + MergeSummary::manualSteps(*_plan));
}

void MergePlanDialog::start(QWidget *screen, PatchViewModel *viewModel, const Callback &onError)
{
    // The plan arrives through a callback, and the screen or the view model may be gone by then;
    // the guarded pointers turn null in that case.
    QPointer<QWidget> target(screen);
    QPointer<PatchViewModel> model(viewModel);
    viewModel->planMerge(onError, [target, model, onError](const std::shared_ptr<const MergePlan> &plan) {
        // A screen closed meanwhile shows nothing; nothing has been written.
        if (!plan || !target || !model || !target->isVisible())
            return;
        auto *content = new MergePlanDialog(model, plan, onError);
        // Such a merge ends here: the log ends with the same line as the dialog.
        if (content->_stage == Stage::unchanged)
            MergeSummary::log(content->_shown);
        // Opened after the stage is settled by the constructor, so the handler connected below can
        // rely on it.
        OverlayDialog *dialog = OverlayDialog::open(target, content, OverlayDialog::centred(QSize(760, 540)));
        dialog->setDismissOnBarrier(false);
        const QPointer<MergePlanDialog> shown(content);
        // Only a dialog still in the planned stage counts as cancelled. Closing an unchanged,
        // running or finished one leaves its stage and the log alone, and moving to cancelled
        // keeps a repeated signal from logging twice.
        QObject::connect(dialog, &OverlayDialog::closed, content, [shown] {
            if (shown && shown->_stage == Stage::planned) {
                shown->_stage = Stage::cancelled;
                Log::debug(u"=> 已取消合并，未写入任何文件"_s);
            }
        });
    });
}

QString MergePlanDialog::title() const
{
    return _title->text();
}

QString MergePlanDialog::text() const
{
    return MergeSummary::text(_shown);
}

void MergePlanDialog::_confirm()
{
    // A second tap, or one after the dialog was closed, must not start another merge.
    if (_stage != Stage::planned)
        return;
    // The stage changes before applyMerge is called: closing the dialog during the writes is then
    // not logged as a cancellation, and a result delivered before the call returns is not
    // overwritten.
    _stage = Stage::merging;
    _title->setText(u"正在合并..."_s);
    // No button is left while the merge runs, as the close button was hidden by the constructor;
    // _ended brings that one back.
    _cancelButton->hide();
    _confirmButton->hide();
    const QPointer<MergePlanDialog> self(this);
    _viewModel->applyMerge(_plan, _onError, [self](const std::optional<MergeApplied> &applied) {
        // Closed meanwhile: the log still ends with the merge's summary.
        if (self)
            self->_ended(applied);
    });
}

void MergePlanDialog::_ended(const std::optional<MergeApplied> &applied)
{
    // Without a result the outcome stays empty. An empty optional equals none of the MergeOutcome
    // values, so the comparisons below all fail and the general "see the log" text is shown.
    const std::optional<MergeOutcome> outcome =
        applied ? std::optional(applied->outcome) : std::optional<MergeOutcome>();
    const bool merged = outcome == MergeOutcome::merged;
    _stage = merged ? Stage::merged : Stage::notMerged;
    _title->setText(merged ? u"合并完成"_s : u"合并未完成"_s);
    if (merged) {
        if (_plan->inPlace && !_plan->backupPath.isEmpty())
            _note->setText(u"已写入。原 config.plist 已备份到: "_s +
                           QDir::toNativeSeparators(_plan->backupPath));
        else if (_plan->inPlace)
            // Only tables were written: config.plist stayed as it was, so there is no backup of it.
            _note->setText(u"已写入。config.plist 未改动，未另做备份"_s);
        else
            _note->setText(u"已保存到: "_s + QDir::toNativeSeparators(_plan->outputPath));
        _showLines(MergeSummary::lines(*_plan, false) + MergeSummary::manualSteps(*_plan));
    } else {
        // Why, and whether anything of it stays, the log has said.
        QString said = u"合并未完成，原因见日志"_s;
        // The more specific case comes first, since the next branch matches every stopped merge.
        // Reading through applied is allowed here because an outcome of stopped implies that it
        // holds a value.
        if (outcome == MergeOutcome::stopped && !applied->changedSincePlan.isEmpty())
            said = u"合并已终止，未写入任何文件: "_s + QDir::toNativeSeparators(applied->changedSincePlan) +
                   u" 在生成合并计划之后已被改动，请重新合并"_s;
        else if (outcome == MergeOutcome::stopped)
            said = u"合并已终止，未写入任何文件，原因见日志"_s;
        else if (outcome == MergeOutcome::failed)
            said = u"合并失败，原因及是否留下了文件见日志"_s;
        // The note still says that nothing has been written or where the result will go, which no
        // longer fits once the merge has ended; the error line takes over.
        _note->clear();
        _showLines({MergeSummary::Line{MergeSummary::Line::Level::error, MergeSummary::Line::Kind::notMerged,
                                       QString(), said}});
    }
    _closeButton->show();
    // The buttons that could hold the focus are hidden, so it is given to the one that remains and
    // the keyboard can close the dialog.
    _closeButton->setFocus();
}

void MergePlanDialog::_showLines(const QList<MergeSummary::Line> &lines)
{
    // The lines are kept in their original form, so text() does not have to read them back from
    // the HTML.
    _shown = lines;
    QString html;
    for (const MergeSummary::Line &line : lines) {
        const QString colour = levelColour(line.level);
        // Each line becomes a paragraph of its own. Escaping keeps markup characters in paths or
        // names visible as text, and pre-wrap preserves runs of spaces inside a line. A warning
        // adds the colour #FF9800 to the style, while a line without a colour adds nothing.
        html += u"<p style=\"margin: 0 0 4px 0; white-space: pre-wrap;"_s +
                (colour.isEmpty() ? QString() : u" color: "_s + colour + u';') + u"\">"_s +
                line.text.trimmed().toHtmlEscaped() + u"</p>"_s;
    }
    _lines->setHtml(html);
}

void MergePlanDialog::_close()
{
    // The overlay is dismissed only when its content is this very dialog, so one showing something
    // else is not closed by mistake.
    OverlayDialog *dialog = OverlayDialog::current(this);
    if (dialog && dialog->content() == this)
        dialog->dismiss();
    else
        hide();
}
