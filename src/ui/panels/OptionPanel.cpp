#include "ui/panels/OptionPanel.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/CustomTextField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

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
    content->installEventFilter(this);
    outer->addWidget(_scroll);
}

QSize OptionPanel::sizeHint() const
{
    const QWidget *content = _scroll->widget();
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    const int frame = 2 * _scroll->frameWidth();
    // Measured at the width the content has without a vertical scroll bar: a panel that needs one
    // is given less than it asks for anyway.
    const int width = std::max(1, _scroll->width() - frame);
    const QSize hint = content->sizeHint();
    const QSize minimum = content->minimumSizeHint();
    int height = std::max(content->hasHeightForWidth() ? content->heightForWidth(width) : hint.height(),
                          minimum.height());
    if (minimum.width() > width)
        height += _scroll->horizontalScrollBar()->sizeHint().height();
    return QSize(hint.width() + frame, height + frame).grownBy(margins).expandedTo(minimumSize());
}

QSize OptionPanel::minimumSizeHint() const
{
    // A short panel scrolls; it keeps room for a line of its content.
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    return QSize(60, std::min(sizeHint().height(), 40 + margins.top() + margins.bottom()));
}

void OptionPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Another width wraps the content anew: its height may change with it.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

bool OptionPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->widget() && event->type() == QEvent::LayoutRequest) {
        // The content's size changed: the panel asks its host for the new height.
        updateGeometry();
    }
    return QFrame::eventFilter(watched, event);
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
