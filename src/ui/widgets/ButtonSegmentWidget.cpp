/*
 * Shows a row of checkable tool buttons inside a sideways scroll area and keeps one of them
 * chosen. A click goes through _choose(), which stores the text, restyles the row and reports;
 * select() does the same for the program but stays silent. The set _selected is the single source
 * of truth, and _restyle() copies it onto the buttons' checked state and look.
 */
#include "ui/widgets/ButtonSegmentWidget.h"

#include "ui/ThemeUtil.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>

using namespace Qt::StringLiterals;

ButtonSegmentWidget::ButtonSegmentWidget(const QStringList &segments,
                                         std::function<void(const QSet<QString> &)> onChanged,
                                         QWidget *parent)
    : QWidget(parent), _segments(segments), _onChanged(std::move(onChanged))
{
    // With no segments the set stays empty, and no button exists that could fill it later.
    if (!_segments.isEmpty())
        _selected = {_segments.constFirst()};
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto *strip = new QWidget(scroll);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString &text : std::as_const(_segments)) {
        auto *button = new QToolButton(strip);
        button->setText(text);
        button->setAccessibleName(text);
        button->setFont(ThemeUtil::font(11));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoRaise(false);
        // The text is captured by value, since a click comes long after the loop's reference is
        // gone.
        connect(button, &QToolButton::clicked, this, [this, text] { _choose(text); });
        row->addWidget(button);
        _buttons.append(button);
    }
    row->addStretch(1);
    // Handed over once the strip has its layout and buttons; the scroll area then owns the strip
    // and sizes it.
    scroll->setWidget(strip);
    outer->addWidget(scroll);
    // A button hint of 24 gives 28 here and a fixed height of 42 below. The horizontal scroll bar,
    // when it appears, takes its space out of that height rather than making the widget taller.
    const int height = _buttons.isEmpty() ? 28 : _buttons.constFirst()->sizeHint().height() + 4;
    scroll->setFixedHeight(height + 14);
    setFixedHeight(height + 14);
    _restyle();
}

// The text is a segment's identity here and in _restyle(), so labels need to differ: of two equal
// ones this finds the first, while both would be drawn as chosen. Returns null for an unknown
// text.
QToolButton *ButtonSegmentWidget::segment(const QString &text) const
{
    for (QToolButton *button : _buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

bool ButtonSegmentWidget::select(const QString &text)
{
    if (!_segments.contains(text))
        return false;
    _selected = {text};
    _restyle();
    return true;
}

void ButtonSegmentWidget::_choose(const QString &text)
{
    if (_selected.contains(text)) {
        _restyle(); // undo the button's own toggle
        return;
    }
    // The new choice is stored and drawn before the report, so a callback that reads selected()
    // sees it.
    _selected = {text};
    _restyle();
    if (_onChanged)
        _onChanged(_selected);
}

void ButtonSegmentWidget::changeEvent(QEvent *event)
{
    // Theme colours are written into the style sheets as text, so a palette change has to build
    // them again.
    if (event->type() == QEvent::PaletteChange)
        _restyle();
    QWidget::changeEvent(event);
}

void ButtonSegmentWidget::_restyle()
{
    const AppTheme &theme = ThemeUtil::current();
    const QString idleText = theme.isDarkMode ? u"#9E9E9E"_s : u"#000000"_s;
    const QString border = theme.border.name(QColor::HexArgb);
    for (int i = 0; i < _buttons.size(); ++i) {
        QToolButton *button = _buttons.at(i);
        const bool chosen = _selected.contains(button->text());
        // setChecked() emits toggled but not clicked, so this cannot lead back into _choose().
        button->setChecked(chosen);
        // Of three segments, the first gets the left corners, the second none and the third the
        // right ones; a lone segment gets both pairs. Those after the first drop their left
        // border, so neighbours share one line.
        const QString corners =
            i == 0 ? u"border-top-left-radius: 14px; border-bottom-left-radius: 14px;"_s : QString();
        const QString end = i == _buttons.size() - 1
                                ? u"border-top-right-radius: 14px; border-bottom-right-radius: 14px;"_s
                                : QString();
        button->setStyleSheet(u"QToolButton { padding: 4px 14px; border: 1px solid "_s + border + u"; "_s +
                              (i > 0 ? u"border-left: none; "_s : QString()) + corners + end +
                              (chosen ? u"background: "_s + theme.primary.name() + u"; color: white; }"_s
                                      : u"background: transparent; color: "_s + idleText + u"; }"_s));
    }
}
