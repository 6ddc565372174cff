#include "ui/panels/OptionPanel.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/CustomTextField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Waits for the first paint of its parent, then hands the report to the event loop and goes.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(QWidget *widget, std::function<void()> report)
        : QObject(widget), _widget(widget), _report(std::move(report))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _widget && event->type() == QEvent::Paint) {
            _widget->removeEventFilter(this);
            // The widget as context: a panel closed before the loop comes round reports nothing.
            QTimer::singleShot(0, _widget, std::move(_report));
            deleteLater();
        }
        return false;
    }

private:
    QWidget *_widget;
    std::function<void()> _report;
};

} // namespace

OptionPanel::OptionPanel(QWidget *parent) : QFrame(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Rows that cannot wrap stay reachable in a very narrow column.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Transparent, so that the rounded border stays whole at the corners.
    _scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(_scroll);
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(10, 8, 10, 8);
    _body->setSpacing(6);
    _scroll->setWidget(content);
    outer->addWidget(_scroll);
}

void OptionPanel::afterFirstFrame(QWidget *widget, std::function<void()> report)
{
    new FirstFrameWatcher(widget, std::move(report));
}

QLabel *OptionPanel::caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemeUtil::font(11));
    return label;
}

QWidget *OptionPanel::onLineOf(const CustomTextField *field, QWidget *widget)
{
    auto *line = new QWidget(widget->parentWidget());
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget, 0, Qt::AlignVCenter);
    line->setFixedHeight(field->lineEdit()->sizeHint().height());
    return line;
}

void OptionPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeUtil::current().border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}
