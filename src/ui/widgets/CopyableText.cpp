/*
 * Puts a caption beside an underlined value that acts as a button through an event filter on its
 * label. The full value lives in _text, while the label may show a shortened form that is
 * recomputed on each resize. Copying and the notice both use _text.
 */
#include "ui/widgets/CopyableText.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/SnackBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

CopyableText::CopyableText(const QString &value, const QString &label, int noticeMs, int gap, QWidget *parent)
    : QWidget(parent), _text(value), _noticeMs(noticeMs)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    auto *caption = new QLabel(label, this);
    caption->setFont(ThemeUtil::font(11));
    row->addWidget(caption);
    _value = new QLabel(this);
    QFont valueFont = ThemeUtil::font(11);
    valueFont.setUnderline(true);
    _value->setFont(valueFont);
    _value->setCursor(Qt::PointingHandCursor);
    _value->setToolTip(value);
    _value->setText(value);
    // A plain label will not shrink below its text, so without this a long value would hold the
    // row wide and never be cut.
    _value->setMinimumWidth(20);
    _value->installEventFilter(this);
    row->addWidget(_value, 1);
}

void CopyableText::copyValue()
{
    QGuiApplication::clipboard()->setText(_text);
    SnackBar::showNotice(this, _text + u"\n文本已复制到剪贴板"_s, _noticeMs);
}

bool CopyableText::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _value) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            copyValue();
            return true;
        }
        // The cut starts from _text, so widening the label brings hidden characters back. The
        // event is passed on afterwards, unlike the handled click above.
        if (event->type() == QEvent::Resize) {
            // One line, cut with an ellipsis when too long.
            _value->setText(_value->fontMetrics().elidedText(_text, Qt::ElideRight, _value->width()));
        }
    }
    return QWidget::eventFilter(watched, event);
}
