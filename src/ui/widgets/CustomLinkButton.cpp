#include "ui/widgets/CustomLinkButton.h"

#include "ui/ThemeUtil.h"
#include "ui/UrlOpener.h"
#include "ui/widgets/SnackBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int innerMargin = 6;
constexpr int gap = 6;
} // namespace

CustomLinkButton::CustomLinkButton(const QString &address, const QString &label, const QIcon &icon,
                                   const QString &imageResource, int iconSize, QWidget *parent)
    : QAbstractButton(parent), _address(address), _icon(icon), _iconSize(iconSize)
{
    if (_icon.isNull() && !imageResource.isEmpty())
        _icon = QIcon(imageResource);
    setText(label);
    setFont(ThemeUtil::font(11));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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
    const QFontMetrics metrics(font());
    int width = innerMargin * 2 + metrics.horizontalAdvance(text());
    if (!_icon.isNull())
        width += _iconSize + gap;
    const int height = std::max(metrics.height(), _icon.isNull() ? 0 : _iconSize) + innerMargin * 2;
    return {width, height};
}

QSize CustomLinkButton::minimumSizeHint() const
{
    const int iconWidth = _icon.isNull() ? 0 : _iconSize + gap;
    // The layout asks heightForWidth at the width it gives; the least height is one line's.
    const int width = std::min(sizeHint().width(), innerMargin * 2 + iconWidth + 80);
    const int line = std::max(QFontMetrics(font()).height(), _icon.isNull() ? 0 : _iconSize);
    return {width, line + innerMargin * 2};
}

int CustomLinkButton::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const int iconWidth = _icon.isNull() ? 0 : _iconSize + gap;
    const int textWidth = std::max(1, width - innerMargin * 2 - iconWidth);
    const int textHeight =
        metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text()).height();
    return std::max(textHeight, _icon.isNull() ? 0 : _iconSize) + innerMargin * 2;
}

void CustomLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        QColor hover = ThemeUtil::current().primary;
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
    painter.drawText(QRect(x, 0, width() - x - innerMargin, height()), Qt::AlignVCenter | Qt::TextWordWrap,
                     text());
}
