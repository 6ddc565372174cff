/*
 * Asks the repository service for a newer release on behalf of a screen and shows the answer in an
 * overlay. The answer arrives through a callback, which checks that the screen is still there,
 * logs the message and builds the dialog from the release context. The dialog keeps its own copy
 * of that context and finds the overlay around it only when it is closed.
 */
#include "ui/pages/UpdateDialog.h"

#include "core/AppInfo.h"
#include "core/Log.h"
#include "ui/ThemeUtil.h"
#include "ui/pages/MarkdownViewer.h"
#include "ui/widgets/CustomLinkButton.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QLabel *line(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemeUtil::font(12));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// At most 400 x 400, 24 away from the window's edges, in the middle.
QRect releasePlacement(const QSize &window)
{
    // A 1000 x 600 window gives 400 x 400 at (300, 100); one 300 wide gives a width of 252 at x =
    // 24. The lower bound of 1 keeps the size positive in windows of 48 or less.
    const int width = std::clamp(window.width() - 48, 1, 400);
    const int height = std::clamp(window.height() - 48, 1, 400);
    return {(window.width() - width) / 2, (window.height() - height) / 2, width, height};
}

} // namespace

UpdateDialog::UpdateDialog(const RepoContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"updateDialog"_s);
    const GitHubRelease &release = _context.latestRelease;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto *title = new QLabel(u"Tabrimont发现新版本"_s, this);
    title->setFont(ThemeUtil::font(16, true));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(line(u"版本号："_s + release.releaseTag, this));
    layout->addWidget(line(u"发布时间："_s + formatReleaseTime(release.releaseTime), this));

    auto *divider = ThemeUtil::divider(this);
    layout->addSpacing(11);
    layout->addWidget(divider);
    layout->addSpacing(12);

    auto *notes = new MarkdownViewer(release.releaseNotes, this);
    notes->document()->setDocumentMargin(4);
    layout->addWidget(notes, 1);
    layout->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(
        new CustomLinkButton(_context.repoConfig.releasesUrl(), u"访问 GitHub"_s, {}, {}, 16, this));
    // A release without a file for this platform gets no download button; the link to the releases
    // page is there either way.
    if (const auto asset = release.assetForCurrentPlatform())
        buttons->addWidget(new CustomLinkButton(asset->assetUrl, u"立即下载"_s, {}, {}, 16, this));
    InkWellWidget::Settings closeSettings;
    closeSettings.background = QColor(Qt::transparent);
    closeSettings.label = u"关闭"_s;
    closeSettings.labelColor = palette().color(QPalette::WindowText);
    closeSettings.labelPixelSize = 12;
    closeSettings.width = 60;
    closeSettings.height = 28;
    closeSettings.onTap = [this] {
        // Searched at tap time because _show creates this widget without a parent, so the overlay
        // is not yet an ancestor during construction. The nearest overlay is dismissed; without
        // one, the widget just hides itself.
        for (QWidget *node = parentWidget(); node; node = node->parentWidget()) {
            if (auto *dialog = qobject_cast<OverlayDialog *>(node)) {
                dialog->dismiss();
                return;
            }
        }
        hide();
    };
    auto *closeButton = new InkWellWidget(closeSettings, this);
    closeButton->setObjectName(u"closeButton"_s);
    closeButton->setFocusPolicy(Qt::StrongFocus);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
}

QString UpdateDialog::formatReleaseTime(const QDateTime &time)
{
    // The milliseconds are padded to three digits: 10:04:05 and 7 ms UTC reads 18:04:05.007 at
    // UTC+8. An invalid time gives an empty string.
    return time.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
}

void UpdateDialog::checkLatestRelease(QWidget *screen, bool silent)
{
    const QString version = AppInfo::version();
    // Without a version of its own the program has nothing to compare, so no check starts.
    if (version.isEmpty())
        return;
    // Becomes null when the screen is destroyed, where a raw pointer captured by the callback
    // would dangle.
    QPointer<QWidget> target(screen);
    RepoService::instance().checkLatestRelease(
        version, [](const QString &message) { Log::error(message); },
        [](const QString &message) { Log::debug(message); },
        [target](const RepoContext &context, const QString &message) {
            // A screen closed meanwhile hears nothing of it.
            if (!target || !target->isVisible())
                return;
            Log::debug(message);
            _show(target, context);
        },
        silent, screen);
}

OverlayDialog *UpdateDialog::_show(QWidget *screen, const RepoContext &context)
{
    // The placement is passed as a function because it depends on the window's size.
    OverlayDialog *dialog = OverlayDialog::open(screen, new UpdateDialog(context), releasePlacement);
    dialog->setDismissOnBarrier(false);
    return dialog;
}
