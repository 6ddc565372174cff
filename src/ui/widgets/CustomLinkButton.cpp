/*
 * Draws a clickable icon and label by hand and opens the stored address when clicked. The base
 * button supplies the click and pressed state, _handleTap() acts on the click, and sizeHint() and
 * paintEvent() share one set of spacing constants so that the content fits the hinted size.
 */
#include "ui/widgets/CustomLinkButton.h"

#include "ui/ThemeUtil.h"
#include "ui/UrlOpener.h"
#include "ui/widgets/SnackBar.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace {
constexpr int innerMargin = 6;
constexpr int gap = 6;
} // namespace

CustomLinkButton::CustomLinkButton(const QString &address, const QString &label, const QIcon &icon,
                                   const QString &imageResource, int iconSize, QWidget *parent)
    : QAbstractButton(parent), _address(address), _icon(icon), _iconSize(iconSize)
{
    // The image resource is only a fallback: a non-null icon wins. With neither, both measuring
    // and painting leave out the icon and its gap.
    if (_icon.isNull() && !imageResource.isEmpty())
        _icon = QIcon(imageResource);
    setText(label);
    setFont(ThemeUtil::font(11));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setAccessibleDescription(u"链接: "_s + address);
    setToolTip(address);
    connect(this, &QAbstractButton::clicked, this, &CustomLinkButton::_handleTap);
}

void CustomLinkButton::_handleTap()
{
    if (!UrlOpener::open(QUrl(_address)))
        SnackBar::showNotice(this, u"无法打开链接"_s, 4000);
}

QSize CustomLinkButton::sizeHint() const
{
    // With a 16 px icon and a 50 px label, the width is 12 + 50 + 22 = 84; a 14 px font gives the
    // height 16 + 12 = 28.
    const QFontMetrics metrics(font());
    int width = innerMargin * 2 + metrics.horizontalAdvance(text());
    if (!_icon.isNull())
        width += _iconSize + gap;
    const int height = std::max(metrics.height(), _icon.isNull() ? 0 : _iconSize) + innerMargin * 2;
    return {width, height};
}

void CustomLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        QColor hover = ThemeUtil::current().primary;
        // The tint is stronger while pressed than under the mere pointer.
        hover.setAlpha(isDown() ? 60 : 30);
        painter.fillPath(path, hover);
    }
    int x = innerMargin;
    if (!_icon.isNull()) {
        _icon.paint(&painter, QRect(x, (height() - _iconSize) / 2, _iconSize, _iconSize));
        x += _iconSize + gap;
    }
    painter.setPen(palette().color(QPalette::Link));
    painter.setFont(font());
    // At the 84 px width, x is 28 and the text gets 84 - 28 - 6 = 50, its measured width. A change
    // to the spacing here must also be made in sizeHint().
    painter.drawText(QRect(x, 0, width() - x - innerMargin, height()), Qt::AlignVCenter | Qt::TextWordWrap,
                     text());
}
