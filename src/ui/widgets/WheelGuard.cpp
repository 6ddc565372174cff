#include "ui/widgets/WheelGuard.h"

#include <QEvent>
#include <QWidget>

WheelGuard::WheelGuard(QWidget *control) : QObject(control), _control(control)
{
    control->installEventFilter(this);
}

void WheelGuard::protect(QWidget *control)
{
    if (!control || control->findChild<WheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // Wheel focus would give the control the focus under a passing wheel, and the wheel with it.
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    new WheelGuard(control);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _control && event->type() == QEvent::Wheel && !_control->hasFocus()) {
        // Taken but ignored: the application hands the event on to the parents.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
