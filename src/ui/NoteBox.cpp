#include "ui/NoteBox.h"

#include "ui/ThemeUtil.h"

#include <QTextDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

NoteBox::NoteBox(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(u"noteBox"_s);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(ThemeUtil::font(11));
    setFrameShape(QFrame::NoFrame);
    // palette(mid) follows the theme when it changes.
    setStyleSheet(u"QTextEdit#noteBox { border: 1px solid palette(mid); border-radius: 6px; "
                  "background: palette(base); }"_s);
    document()->setDocumentMargin(12);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMaximumHeight(maximumHeight);
    setMinimumHeight(minimumHeight);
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
    QTextDocument *doc = document();
    const int width = std::max(50, viewport()->width());
    doc->setTextWidth(width);
    return static_cast<int>(doc->size().height()) + 2 * frameWidth() + 2;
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
