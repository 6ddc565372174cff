#include "ui/widgets/CustomTextField.h"

#include "ui/ThemeUtil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

CustomTextField::CustomTextField(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings))
{
    if (_settings.errorText.isEmpty())
        _settings.errorText = u"输入不合法"_s;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _edit = new QLineEdit(this);
    _edit->setFont(ThemeUtil::font(11));
    _edit->setAlignment(_settings.alignment);
    _edit->setPlaceholderText(_settings.hint);
    _edit->setText(_settings.text);
    _edit->installEventFilter(this);
    column->addWidget(_edit);
    _error = new QLabel(this);
    _error->setFont(ThemeUtil::font(10));
    _error->setVisible(false);
    column->addWidget(_error);
    // The edit's text, not the signal's: a filter that rewrote a user edit has set the text again
    // before the edit's own change signal arrives with the unfiltered text.
    connect(_edit, &QLineEdit::textChanged, this, [this] {
        _validate(_edit->text());
        _fitWidth();
    });
    connect(_edit, &QLineEdit::textEdited, this, &CustomTextField::_onEdited);
    _validate(_edit->text());
    _fitWidth();
}

QString CustomTextField::dropCjk(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() < 0x4E00 || c.unicode() > 0x9FA5)
            kept.append(c);
    return kept;
}

void CustomTextField::setText(const QString &text)
{
    _edit->setText(text); // textChanged validates; textEdited does not fire
}

void CustomTextField::setMaxWidth(int maxWidth)
{
    if (_settings.maxWidth == maxWidth)
        return;
    _settings.maxWidth = maxWidth;
    _fitWidth();
}

QString CustomTextField::text() const
{
    return _edit->text();
}

QString CustomTextField::shownError() const
{
    return _hasError ? _error->text() : QString();
}

bool CustomTextField::_validate(const QString &text)
{
    const bool valid = !_settings.validator || _settings.validator(text);
    const bool appears = !valid && !_hasError;
    _hasError = !valid;
    _error->setText(valid ? QString() : _settings.errorText);
    _error->setVisible(!valid);
    _restyle();
    // An error line appearing under the field the user types in would often start below the edge
    // of a scrolled panel.
    if (appears && _edit->hasFocus())
        _revealLater();
    return valid;
}

void CustomTextField::_revealLater()
{
    QTimer::singleShot(0, this, [this] {
        // The field is only taller once the layouts around it have taken in the error line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!_hasError || !isVisible())
            return;
        // Innermost first: each area then sees where the one inside has put the field.
        for (QWidget *node = parentWidget(); node; node = node->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(node))
                scroll->ensureWidgetVisible(this, 0, 0);
        }
    });
}

void CustomTextField::_onEdited(const QString &typed)
{
    QString text = typed;
    for (const Filter &filter : std::as_const(_settings.inputFilters))
        text = filter(text);
    if (text != typed) {
        // Keep the cursor where the user was, less what the filters dropped before it.
        const int cursor = _edit->cursorPosition() - static_cast<int>(typed.size() - text.size());
        _edit->setText(text);
        _edit->setCursorPosition(std::max(0, cursor));
    }
    const bool valid = _validate(text);
    if (_settings.onChanged)
        _settings.onChanged(valid ? text : QString());
}

bool CustomTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _restyle();
    return QWidget::eventFilter(watched, event);
}

void CustomTextField::changeEvent(QEvent *event)
{
    // The style sheet fixes the edit's colours when it is applied: a new theme must apply it again.
    if (event->type() == QEvent::PaletteChange)
        _restyle();
    QWidget::changeEvent(event);
}

void CustomTextField::_restyle()
{
    const AppTheme &theme = ThemeUtil::current();
    const bool focused = _edit->hasFocus();
    const QColor line = _hasError ? theme.error : focused ? theme.focusLine : theme.underline;
    const int thickness = focused ? 2 : 1;
    _edit->setStyleSheet(u"QLineEdit { border: none; border-bottom: "_s + QString::number(thickness) +
                         u"px solid "_s + line.name() + u"; background: transparent; color: "_s +
                         palette().color(QPalette::Text).name() + u"; padding: "_s +
                         QString::number(12 - thickness + 1) + u"px 2px; }"_s);
    QPalette colours = _edit->palette();
    colours.setColor(QPalette::PlaceholderText, theme.hint);
    _edit->setPalette(colours);
    QPalette errorColours = _error->palette();
    errorColours.setColor(QPalette::WindowText, theme.error);
    _error->setPalette(errorColours);
}

void CustomTextField::_fitWidth()
{
    // Grows with its text in steps of 10 px, never below the minimum.
    const QFontMetrics metrics(_edit->font());
    const int needed =
        metrics.horizontalAdvance(_edit->text().isEmpty() ? _edit->placeholderText() : _edit->text()) + 12;
    const int stepped = ((needed + 9) / 10) * 10;
    _edit->setFixedWidth(
        std::clamp(stepped, _settings.minWidth, std::max(_settings.minWidth, _settings.maxWidth)));
}
