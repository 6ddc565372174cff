/*
 * Draws a radio circle with its label and turns a left click or a key press into a call of the
 * callback with the item's value. The item never changes its own selected state on a tap; its
 * owner does so through setSelected. Hover and focus affect only the painted highlight.
 */
#include "ui/widgets/RadioOptionItem.h"

#include "ui/ThemeUtil.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int leftPadding = 3;
constexpr int rightPadding = 9;
constexpr int labelGap = 4;
} // namespace

RadioOptionItem::RadioOptionItem(const QString &value, const QString &label, double scale,
                                 std::function<void(const QString &)> onTap, QWidget *parent)
    : QWidget(parent), _value(value), _label(label), _scale(scale), _onTap(std::move(onTap))
{
    setFont(ThemeUtil::font(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int RadioOptionItem::radioSize() const
{
    // Adding 0.5 before the cut rounds to the nearest pixel: a scale of 0.8 gives 16.5, so 16.
    return static_cast<int>(20 * _scale + 0.5);
}

void RadioOptionItem::setSelected(bool selected)
{
    // An owner can set every item in a group again and only the changed ones repaint.
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

QSize RadioOptionItem::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The same paddings and gap as in paintEvent, so the label fits exactly; change both together.
    // At scale 0.8 the width is 32 plus the label's.
    return {leftPadding + radioSize() + labelGap + metrics.horizontalAdvance(_label) + rightPadding,
            std::max(radioSize(), metrics.height()) + 6};
}

void RadioOptionItem::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = ThemeUtil::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_hover || hasFocus()) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), 6, 6);
        QColor shade = theme.primary;
        // Focus takes the stronger shade, also when the mouse is over the item.
        shade.setAlpha(hasFocus() ? 40 : 24);
        painter.fillPath(highlight, shade);
    }
    const qreal size = radioSize();
    // Set in by 1 on each side, as the 1.6 pen reaches 0.8 beyond the ellipse's line. A radio of
    // 16 gets a ring of 14.
    const QRectF ring(leftPadding + 1, (height() - size) / 2.0 + 1, size - 2, size - 2);
    painter.setPen(QPen(_selected ? theme.primary : palette().color(QPalette::WindowText), 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.primary);
        // These are radii, not diameters: a ring of 14 gets a dot with radius 3.78, about 54 % of
        // the ring's width.
        painter.drawEllipse(ring.center(), ring.width() * 0.27, ring.height() * 0.27);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const int textLeft = leftPadding + radioSize() + labelGap;
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     _label);
}

void RadioOptionItem::mouseReleaseEvent(QMouseEvent *event)
{
    // Moving off the item before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap(_value);
}

void RadioOptionItem::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        _onTap) {
        _onTap(_value);
        return;
    }
    // Other keys go on to the base class, as do these keys when there is no callback.
    QWidget::keyPressEvent(event);
}

void RadioOptionItem::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}

void RadioOptionItem::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}
