#include "ui/NoteBox.h"

#include "ui/ThemeUtil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTextDocument>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

NoteBox::NoteBox(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(u"noteBox"_s);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(ThemeUtil::font(11));
    setFrameShape(QFrame::NoFrame);
    _restyle();
    QCoreApplication::instance()->installEventFilter(this);
    document()->setDocumentMargin(12);
    // The notes' bullets are "•" and a tab: a tab as wide as a blank or two keeps them close.
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(u"• "_s));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMaximumHeight(maximumHeight);
    setMinimumHeight(minimumHeight);
}

void NoteBox::_restyle()
{
    // A style sheet keeps the colours it was given: it is set anew when the theme changes.
    const QPalette &colours = ThemeUtil::current().palette;
    const QString sheet =
        u"QTextEdit#noteBox { border: 1px solid %1; border-radius: 6px; background: %2; color: %3; }"_s.arg(
            ThemeUtil::current().border.name(QColor::HexArgb), colours.color(QPalette::Base).name(),
            colours.color(QPalette::Text).name());
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

bool NoteBox::eventFilter(QObject *watched, QEvent *event)
{
    // A widget with a style sheet keeps its own palette and hears nothing of the application's:
    // the application object does.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        _restyle();
    return QTextEdit::eventFilter(watched, event);
}

void NoteBox::setNote(const QString &note)
{
    if (note == toPlainText())
        return;
    setPlainText(note);
    updateGeometry();
}

int NoteBox::_contentHeight() const
{
    // Laid out on a copy at the width the box has: the view lays its own document out lazily.
    const int width = std::max(50, this->width() - 2 * frameWidth());
    if (width != _measuredWidth || _measuredText != toPlainText()) {
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(width);
        _measuredWidth = width;
        _measuredText = toPlainText();
        _measuredHeight = static_cast<int>(copy->size().height()) + 2 * frameWidth() + 2;
    }
    return _measuredHeight;
}

QSize NoteBox::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), std::clamp(_contentHeight(), minimumHeight, maximumHeight)};
}

QSize NoteBox::minimumSizeHint() const
{
    return {50, minimumHeight};
}

void NoteBox::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // Another width wraps the note anew: its height may change with it.
    if (sizeHint().height() != height())
        updateGeometry();
}
