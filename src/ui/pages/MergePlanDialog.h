#pragma once

#include "patch/MergeSummary.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class InkWellWidget;
class PatchViewModel;
class QLabel;
class QTextBrowser;
struct MergeApplied;
struct MergePlan;

// The merge in the window: its plan first, in a dialog over the screen (the lines of the log's
// closing summary and the steps left to the user, nothing written yet), written only once the user
// confirms it with "确认合并"; then what the merge wrote, or that it did not finish (why, when a file
// the plan was made from changed meanwhile; else the log says). "取消" or Escape before the
// confirmation writes nothing, and says so in the log. A plan that changes nothing says so in one
// line and offers only "关闭". A click beside the dialog does not close it.
class MergePlanDialog : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString &message)>;
    enum class Stage {
        planned,   // shown, waiting for the user
        unchanged, // the plan changes nothing: shown with "关闭" alone
        merging,   // confirmed, the writes under way
        merged,    // written: the summary is shown
        notMerged, // the merge stopped or failed after the confirmation
        cancelled, // closed before the confirmation: nothing written
    };

    MergePlanDialog(PatchViewModel *viewModel, std::shared_ptr<const MergePlan> plan, Callback onError,
                    QWidget *parent = nullptr);

    // Plans the merge of the view model's state and shows the plan over the screen's window. A
    // merge that stops while planned (a refusal, nothing to merge, a folder that cannot be had)
    // opens nothing: onError or the log says why.
    static void start(QWidget *screen, PatchViewModel *viewModel, const Callback &onError);

    [[nodiscard]] Stage stage() const { return _stage; }
    // The title and the lines shown now, one per line.
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;

private:
    void _confirm();
    void _ended(const std::optional<MergeApplied> &applied);
    void _showLines(const QList<MergeSummary::Line> &lines);
    // Closes the overlay the dialog is shown in (or hides it when there is none).
    void _close();

    PatchViewModel *_viewModel;
    std::shared_ptr<const MergePlan> _plan;
    Callback _onError;
    Stage _stage = Stage::planned;
    QList<MergeSummary::Line> _shown;
    QLabel *_title = nullptr;
    QLabel *_note = nullptr;
    QTextBrowser *_lines = nullptr;
    InkWellWidget *_cancelButton = nullptr;
    InkWellWidget *_confirmButton = nullptr;
    InkWellWidget *_closeButton = nullptr;
};
