#include "ui/widgets/OverlayDialog.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const char *const dialogName = "overlayDialog";
constexpr int minimumOptionsWidth = 440;

// The content's box: its own background, clipped to rounded corners.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        QWidget::resizeEvent(event);
    }
};

} // namespace

OverlayDialog::Placement OverlayDialog::optionsPlacement(double heightScale)
{
    return [heightScale](const QSize &window) {
        // Never narrower than the screens' fixed rows need (the preset screen's tabs), as long as
        // the window has room for that beside the margin.
        const int width = std::max(
            {1, static_cast<int>(window.width() * 0.45), std::min(minimumOptionsWidth, window.width() - 30)});
        const int available = std::max(1, window.height() - 50 - 15);
        const int height = std::clamp(static_cast<int>(window.height() * heightScale), 1, available);
        return QRect(15, 50, width, height);
    };
}

OverlayDialog::Placement OverlayDialog::centred(const QSize &size)
{
    return [size](const QSize &window) {
        const int width = std::min(size.width(), window.width() - 30);
        const int height = std::min(size.height(), window.height() - 30);
        return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
    };
}

OverlayDialog::OverlayDialog(QWidget *window, QWidget *content, Placement placement)
    : QWidget(window), _content(content), _placement(std::move(placement)),
      _previousFocus(window->focusWidget())
{
    setObjectName(QString::fromLatin1(dialogName));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    _frame = new RoundedFrame(this);
    _frame->setAutoFillBackground(true);
    _frame->setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(_frame);
    layout->addWidget(content);
    window->installEventFilter(this);
    // Escape closes the dialog from whatever inside it has the focus: a drop-down, a field or a
    // list may take the key for itself before the dialog would see it.
    qApp->installEventFilter(this);
    place();
}

OverlayDialog *OverlayDialog::open(QWidget *context, QWidget *content, Placement placement)
{
    QWidget *window = context->window();
    auto *dialog = new OverlayDialog(window, content, std::move(placement));
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    return dialog;
}

OverlayDialog *OverlayDialog::current(QWidget *context)
{
    if (!context)
        return nullptr;
    const QList<OverlayDialog *> open = context->window()->findChildren<OverlayDialog *>(
        QString::fromLatin1(dialogName), Qt::FindDirectChildrenOnly);
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}

QRect OverlayDialog::contentRect() const
{
    return _frame->geometry();
}

void OverlayDialog::dismiss()
{
    if (!isVisible())
        return;
    hide();
    if (_previousFocus)
        _previousFocus->setFocus();
    emit closed();
    close();
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 66)); // black at 26 %
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (_dismissOnBarrier && !_frame->geometry().contains(event->position().toPoint()))
        dismiss();
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        isVisible() && !QApplication::activePopupWidget()) {
        // An open list (a popup, a window of its own) closes first; the dialog on the next Escape.
        // A control that gave the focus up (a drop-down after a choice) leaves the key to the
        // window itself: the dialog on top of it takes it then.
        auto *target = qobject_cast<QWidget *>(watched);
        const bool ours = target && (target == this || isAncestorOf(target));
        const bool unfocused = target == parentWidget() && current(parentWidget()) == this;
        if (ours || unfocused) {
            dismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    _frame->setGeometry(_placement(window->size()));
}
