/*
 * Draws a small check box with its label and reports clicks without changing itself. A click or
 * key hands the opposite of the shown value to the callback, and the tick moves when the owner
 * answers with setValue(). Hover and focus affect the background shade, not the value. sizeHint(),
 * boxRect() and the painting share the same padding constants and must stay in step.
 */
#include "ui/widgets/checkbox/CheckboxTile.h"

#include "ui/ThemeUtil.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int boxSize = 14; // 0.8 of the usual 18 px box
constexpr int gap = 2;
const QMargins tilePadding(2, 2, 6, 2);
} // namespace

CheckboxTile::CheckboxTile(const QString &label, bool value, std::function<void(bool)> onChanged,
                           const QString &tooltip, QWidget *parent)
    : QWidget(parent), _label(label), _value(value), _onChanged(std::move(onChanged))
{
    setFont(ThemeUtil::font(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    if (!tooltip.isEmpty())
        setToolTip(tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Repaints without calling the callback, so an owner can call it from inside a report without a
// loop.
void CheckboxTile::setValue(bool value)
{
    if (_value == value)
        return;
    _value = value;
    update();
}

QSize CheckboxTile::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Around the label this adds 2 + 14 + 2 + 6 = 24 px of width.
    return {tilePadding.left() + boxSize + gap + metrics.horizontalAdvance(_label) + tilePadding.right(),
            tilePadding.top() + std::max(boxSize, metrics.height()) + tilePadding.bottom()};
}

QRect CheckboxTile::boxRect() const
{
    return {tilePadding.left(), (height() - boxSize) / 2, boxSize, boxSize};
}

void CheckboxTile::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = ThemeUtil::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_hover || hasFocus()) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), 6, 6);
        QColor shade = theme.primary;
        // Focus wins over hover when both hold, and gives the stronger shade.
        shade.setAlpha(hasFocus() ? 40 : 24);
        painter.fillPath(highlight, shade);
    }
    // The half-pixel inset runs the outline through pixel centres; the 14 px box becomes a path 13
    // px wide.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, 2, 2);
    if (_value) {
        painter.fillPath(boxPath, theme.primary);
        QPen tick(Qt::white, 1.8);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        // The tick's corners are fractions of the box, so it scales with boxSize. From a left edge
        // at 2.5 and a width of 13, the x values are 5.36, 7.96 and 12.64.
        const QPointF points[] = {{box.left() + box.width() * 0.22, box.top() + box.height() * 0.52},
                                  {box.left() + box.width() * 0.42, box.top() + box.height() * 0.72},
                                  {box.left() + box.width() * 0.78, box.top() + box.height() * 0.30}};
        painter.drawPolyline(points, 3);
    } else {
        // No brush is set, so an unticked box stays hollow and the highlight shows through.
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
        painter.drawPath(boxPath);
    }
    painter.setPen(_value ? theme.primary : palette().color(QPalette::WindowText));
    painter.setFont(font());
    // QRect::right() is the last column inside the box, hence the 1: 15 + 1 + 2 puts the text at
    // 18.
    const int textLeft = boxRect().right() + 1 + gap;
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     _label);
}

void CheckboxTile::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the tile before the release counts as cancelled.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The box and the tile both report the opposite of the value shown.
    if (_onChanged)
        _onChanged(!_value);
}

void CheckboxTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (_onChanged)
            _onChanged(!_value);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CheckboxTile::enterEvent(QEnterEvent *)
{
    _hover = true;
    update();
}

void CheckboxTile::leaveEvent(QEvent *)
{
    _hover = false;
    update();
}
