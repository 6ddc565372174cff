/*
 * Draws a sliding switch and keeps three states apart: the value last given by the screen, the
 * value shown, and the knob's position between its two ends. A tap or key changes the shown value
 * and reports it, while setValue() changes it without a report. Both end in _animateTo(), whose
 * animation moves the position and repaints at each step.
 */
#include "ui/widgets/ToggleSwitch.h"

#include "ui/ThemeUtil.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int labelGap = 15;
constexpr int knob = 12;
} // namespace

ToggleSwitch::ToggleSwitch(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings)), _currentValue(_settings.value),
      _position(_settings.value ? 1.0 : 0.0)
{
    setFont(ThemeUtil::font(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(_settings.label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation = new QVariantAnimation(this);
    _animation->setDuration(_settings.animationMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _position = value.toDouble();
        update();
    });
}

// Compared with the screen's previous value, not with the one shown. After the screen gave false
// and the user switched on, another false is ignored and the knob stays on. A true is then
// recorded without an animation, and a false after that moves the knob back.
void ToggleSwitch::setValue(bool value)
{
    if (value == _settings.value)
        return;
    _settings.value = value;
    if (_currentValue != value) {
        _currentValue = value;
        _animateTo(value);
    }
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int labelWidth =
        _settings.label.isEmpty() ? 0 : metrics.horizontalAdvance(_settings.label) + labelGap;
    // A label 60 px wide gives 60 + 15 + 40 = 115 px; without a label the gap goes too.
    return {labelWidth + _settings.width, std::max(_settings.height, metrics.height()) + 4};
}

QRect ToggleSwitch::trackRect() const
{
    return {width() - _settings.width, (height() - _settings.height) / 2, _settings.width, _settings.height};
}

void ToggleSwitch::_toggle()
{
    // Changed before the report, so a callback may read currentValue() or hand the value back
    // through setValue() without starting a second animation.
    _currentValue = !_currentValue;
    _animateTo(_currentValue);
    if (_settings.onChanged)
        _settings.onChanged(_currentValue);
}

void ToggleSwitch::_animateTo(bool on)
{
    _animation->stop();
    // Starts from where the knob is now, so a tap halfway through a slide turns it round without a
    // jump.
    _animation->setStartValue(_position);
    _animation->setEndValue(on ? 1.0 : 0.0);
    _animation->start();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = ThemeUtil::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!_settings.label.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(QRect(0, 0, trackRect().left() - labelGap, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, _settings.label);
    }
    const QColor active = _settings.activeColor.value_or(theme.primary);
    const QColor inactive = _settings.inactiveColor.value_or(theme.unselected);
    const double t = _position;
    // Each channel, alpha included, is blended by the knob's position: t = 0 gives the inactive
    // colour, t = 1 the active one.
    const QColor track =
        QColor::fromRgbF(static_cast<float>(inactive.redF() + (active.redF() - inactive.redF()) * t),
                         static_cast<float>(inactive.greenF() + (active.greenF() - inactive.greenF()) * t),
                         static_cast<float>(inactive.blueF() + (active.blueF() - inactive.blueF()) * t),
                         static_cast<float>(inactive.alphaF() + (active.alphaF() - inactive.alphaF()) * t));
    const QRectF bar = trackRect();
    painter.setPen(hasFocus() ? QPen(theme.focusLine, 1.5) : Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(bar, 10, 10);
    const double margin = (bar.height() - knob) / 2.0;
    // For a track of 40 x 20 the margin is (20 - 12) / 2 = 4 and the travel 40 - 12 - 8 = 20, so
    // the knob starts 4 px in when off and 24 px in when on.
    const double left = bar.left() + margin + (bar.width() - knob - 2 * margin) * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(left, bar.top() + margin, knob, knob));
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _toggle();
}

void ToggleSwitch::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}
