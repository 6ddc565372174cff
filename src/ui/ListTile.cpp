/*
 * Draws a clickable list row and works out how tall it must be for a given width. The height
 * calculation and the painting share the same fonts, paddings and _subtitleRect, so a change to
 * one must be matched in the other or texts get cut. A click leaves the selection as it is; the
 * owner sets it through setSelected.
 */
#include "ui/ListTile.h"

#include "ui/ThemeUtil.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int paddingX = 10;
constexpr int paddingY = 6;
constexpr int lineGap = 2;
constexpr int subtitleLines = 3;

QFont titleFont()
{
    QFont font = ThemeUtil::font(12);
    font.setWeight(QFont::ExtraBold);
    return font;
}

QFont subtitleFont()
{
    return ThemeUtil::font(11);
}

} // namespace

ListTile::ListTile(const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent), _subtitle(subtitle)
{
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ListTile::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

QRect ListTile::_subtitleRect(int width) const
{
    const QFontMetrics metrics(subtitleFont());
    // At least 1, so that a row no wider than its two paddings (20) still gives a usable wrapping
    // width. The height of 10000 lets the text wrap freely before it is cut: with a line spacing
    // of 15, five lines measure 75 and are held to 45.
    const int textWidth = std::max(1, width - 2 * paddingX);
    QRect bounds =
        metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap | Qt::AlignLeft, _subtitle);
    bounds.setHeight(std::min(bounds.height(), metrics.lineSpacing() * subtitleLines));
    return bounds;
}

int ListTile::heightForWidth(int width) const
{
    int height = 2 * paddingY + QFontMetrics(titleFont()).height();
    if (!_subtitle.isEmpty())
        height += lineGap + _subtitleRect(width).height();
    return height;
}

QSize ListTile::sizeHint() const
{
    // Follows the present width, since the subtitle wraps differently at each one; below 120 the
    // height would grow from needless wrapping.
    const int width = std::max(120, this->width());
    return {width, heightForWidth(width)};
}

QSize ListTile::minimumSizeHint() const
{
    return {60, heightForWidth(120)};
}

void ListTile::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = ThemeUtil::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background;
    if (_selected)
        background = theme.isDarkMode ? QColor(0x46, 0x46, 0x46) : QColor(0xE6, 0xE6, 0xE6);
    else
        background = theme.isDarkMode ? QColor(0x32, 0x32, 0x32) : QColor(Qt::white);
    // Pressed wins over hover, and a selected row shows no hover shade.
    if (isDown())
        background = background.darker(110);
    else if (_hover && !_selected)
        background = theme.isDarkMode ? background.lighter(125) : background.darker(103);
    QPainterPath shape;
    // Inset by half a pixel so that the one-pixel focus outline falls inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(shape, background);
    if (hasFocus()) {
        painter.setPen(QPen(theme.primary, 1));
        painter.drawPath(shape);
    }

    const QColor body = palette().color(QPalette::WindowText);
    const QColor titleColour = _selected ? theme.primary : body;
    QColor subtitleColour = _selected ? theme.primary : body;
    if (_selected)
        subtitleColour.setAlpha(200);

    const QFont title = titleFont();
    const QFontMetrics titleMetrics(title);
    painter.setFont(title);
    painter.setPen(titleColour);
    const QRect titleRect(paddingX, paddingY, width() - 2 * paddingX, titleMetrics.height());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, titleRect.width()));

    if (_subtitle.isEmpty())
        return;
    painter.setFont(subtitleFont());
    painter.setPen(subtitleColour);
    QRect subtitleRect = _subtitleRect(width());
    // bottom() is the last row inside the rectangle, hence the + 1. With a title 16 high, the
    // title covers 6 to 21 and the subtitle starts at 24, which is the 6 + 16 + 2 that
    // heightForWidth counts.
    subtitleRect.moveTo(paddingX, titleRect.bottom() + 1 + lineGap);
    // The text is laid out in full, and the clip hides whatever lies beyond the third line.
    painter.setClipRect(subtitleRect);
    painter.drawText(QRect(subtitleRect.topLeft(), QSize(subtitleRect.width(), 10000)),
                     Qt::TextWordWrap | Qt::AlignLeft, _subtitle);
}

void ListTile::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter click at once on the press; other keys, Space among them, go to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ListTile::enterEvent(QEnterEvent *event)
{
    _hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListTile::leaveEvent(QEvent *event)
{
    _hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}
