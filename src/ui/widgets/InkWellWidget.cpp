/*
 * Paints a rounded button from a Settings value and leaves the press, hover, focus and click
 * handling to QAbstractButton. The settings drive both sizeHint and paintEvent, and the base's
 * clicked signal is passed on to the onTap callback.
 */
#include "ui/widgets/InkWellWidget.h"

#include "ui/ThemeUtil.h"

#include <QPainter>
#include <QPainterPath>

InkWellWidget::InkWellWidget(Settings settings, QWidget *parent)
    : QAbstractButton(parent), _settings(std::move(settings))
{
    setText(_settings.label);
    setFont(ThemeUtil::font(_settings.labelPixelSize));
    setCursor(Qt::PointingHandCursor);
    // Taken after setFont, because sizeHint measures with the widget's font. A side with a set
    // length is fixed at that length plus the margins.
    const QSize hint = sizeHint();
    if (_settings.width)
        setFixedWidth(hint.width());
    if (_settings.height)
        setFixedHeight(hint.height());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Looked up at each click; an empty callback makes the click do nothing.
        if (_settings.onTap)
            _settings.onTap();
    });
}

InkWellWidget *InkWellWidget::common(const QString &label, std::function<void()> onTap,
                                     std::optional<QColor> background, std::optional<int> height,
                                     std::optional<int> width, QWidget *parent)
{
    Settings settings;
    settings.background = background;
    settings.label = label;
    settings.width = width.value_or(68);
    settings.height = height.value_or(28);
    settings.onTap = std::move(onTap);
    return new InkWellWidget(std::move(settings), parent);
}

void InkWellWidget::setLabel(const QString &label)
{
    _settings.label = label;
    setText(label);
    // With no set width the hint follows the label, so the parent layout has to ask again.
    updateGeometry();
    update();
}

QSize InkWellWidget::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins &m = _settings.margin;
    const QMargins &p = _settings.padding;
    // A set width replaces the text, the 16 and the padding, but the margins still come on top: a
    // 40 wide label without padding or margins gives 56.
    const int width =
        _settings.width.value_or(metrics.horizontalAdvance(_settings.label) + 16 + p.left() + p.right()) +
        m.left() + m.right();
    const int height =
        _settings.height.value_or(metrics.height() + 8 + p.top() + p.bottom()) + m.top() + m.bottom();
    return {width, height};
}

void InkWellWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The margin belongs to the widget's size but stays unpainted.
    const QRectF box = QRectF(rect()).marginsRemoved(_settings.margin.toMarginsF());
    QColor fill = _settings.background.value_or(ThemeUtil::current().primary);
    // The first match wins: a disabled button shows no hover, and a pressed one is darkened
    // although the mouse is over it.
    if (!isEnabled())
        fill.setAlphaF(0.4F);
    else if (isDown())
        fill = fill.darker(125);
    else if (underMouse())
        fill = fill.lighter(110);
    QPainterPath path;
    path.addRoundedRect(box, _settings.radius, _settings.radius);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        // Derived from the fill already adjusted for the state, so the outline follows it.
        painter.setPen(QPen(fill.darker(150), 1.5));
        painter.drawPath(path);
    }
    painter.setPen(_settings.labelColor);
    painter.setFont(font());
    painter.drawText(box.marginsRemoved(_settings.padding.toMarginsF()),
                     static_cast<int>(_settings.alignment), _settings.label);
}
