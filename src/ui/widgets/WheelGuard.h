#pragma once

#include <QObject>

class QWidget;

// Keeps the mouse wheel from changing a control the user is not working in. Over a control without
// the keyboard focus the wheel scrolls what holds it: the event is ignored there and goes on to the
// parents, the enclosing scroll area among them; nor does the wheel hand such a control the focus.
// Once the user has given it the focus (a click, Tab) the control takes the wheel as Qt gives it.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards the control (a drop-down, a spin box, a slider) for as long as it lives; once.
    static void protect(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QWidget *control);

    QWidget *_control;
};
