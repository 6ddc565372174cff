/*
 * Puts a text label along the bottom edge of a window and takes it away after a time. showNotice()
 * retires the notice that current() finds in the window, then shows a new child of that window and
 * starts its timer. The constructor watches the window, so place() runs again when it is resized.
 */
#include "ui/widgets/SnackBar.h"

#include "ui/ThemeUtil.h"

#include <QEvent>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const char *const noticeName = "snackBar";
}

SnackBar::SnackBar(QWidget *window, const QString &text) : QLabel(text, window)
{
    setObjectName(QString::fromLatin1(noticeName));
    const AppTheme &theme = ThemeUtil::current();
    setFont(ThemeUtil::font(11));
    setWordWrap(true);
    setMargin(14);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, theme.snackBarBackground);
    colours.setColor(QPalette::WindowText, theme.snackBarText);
    setPalette(colours);
    window->installEventFilter(this);
    place();
}

SnackBar *SnackBar::showNotice(QWidget *context, const QString &text, int durationMs)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    if (SnackBar *previous = current(window)) {
        // Hidden at once, as deleteLater() leaves it alive until control is back in the event
        // loop; current() skips it from here on.
        previous->hide();
        previous->deleteLater();
    }
    auto *notice = new SnackBar(window, text);
    notice->show();
    notice->raise();
    // With the notice as its context the timer does nothing once the notice is gone.
    QTimer::singleShot(durationMs, notice, &QObject::deleteLater);
    return notice;
}

SnackBar *SnackBar::current(QWidget *context)
{
    if (!context)
        return nullptr;
    const QList<SnackBar *> notices = context->window()->findChildren<SnackBar *>(
        QString::fromLatin1(noticeName), Qt::FindDirectChildrenOnly);
    for (SnackBar *notice : notices) {
        // One that gives way is already scheduled for deletion but still a child until then.
        if (notice->isVisible())
            return notice;
    }
    return nullptr;
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    const int width = window->width();
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // In a window of 800 x 600, a notice 45 high starts at y 555.
    setGeometry(0, window->height() - height, width, height);
}
