#include "ui/LogWidget.h"

#include "core/Log.h"
#include "core/LogStream.h"
#include "ui/LogTextFormatter.h"
#include "ui/ThemeUtil.h"

#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

int lineCapOfDefault()
{
    const std::shared_ptr<Log> channel = Log::channel(u"default"_s);
    return channel ? channel->logConfig().memoryLineLimit : 2000;
}

} // namespace

LogWidget::LogWidget(QWidget *parent) : QFrame(parent), _cap(lineCapOfDefault())
{
    setObjectName(u"logPane"_s);
    // The window shares its height out; a few lines stay in view in the smallest one.
    setMinimumHeight(100);
    setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    _view = new QPlainTextEdit(this);
    _view->setReadOnly(true);
    _view->setFrameShape(QFrame::NoFrame);
    _view->viewport()->setAutoFillBackground(false);
    _view->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    _view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _view->setCursorWidth(0); // selectable, but not an editor: no caret
    _view->setMaximumBlockCount(_cap);
    _view->document()->setDocumentMargin(12);
    _view->setFont(ThemeUtil::font(11));
    layout->addWidget(_view);

    QScrollBar *bar = _view->verticalScrollBar();
    // The user scrolling away from the end stops the following; back at the end it resumes.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!_scrolling)
            _follow = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (_follow)
            _requestScrollToEnd();
    });

    // Every line since start-up, those written before the pane existed first (the engine's tool
    // check logs before the window is built); then the new ones, queued, so that lines logged on
    // the engine thread and on this one arrive in the order written.
    const QStringList earlier = Log::followWithReplay(
        this, [this](const QString &line) { _onLine(line); }, &_subscription);
    for (const QString &line : earlier)
        _onLine(line);
}

LogWidget::~LogWidget()
{
    disconnect(_subscription);
}

bool LogWidget::isAtEnd() const
{
    const QScrollBar *bar = _view->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void LogWidget::_onLine(const QString &line)
{
    if (line.contains(u"[CLEARED]"_s)) {
        _lines.clear();
        _view->clear();
        _viewEmpty = true;
        _follow = true;
        return;
    }
    _lines.append(line);
    if (_lines.size() > _cap)
        _lines.erase(_lines.begin(), _lines.begin() + (_lines.size() - _cap));
    _appendShown(line);
    if (_follow)
        _requestScrollToEnd();
}

void LogWidget::_appendShown(const QString &line)
{
    const LogTextFormatter::Styled styled = LogTextFormatter::format(line, ThemeUtil::current().isDarkMode);
    QTextCharFormat format;
    format.setFont(ThemeUtil::font(11));
    format.setForeground(styled.color.isValid() ? QBrush(styled.color) : palette().brush(QPalette::Text));
    // One block per stored line (the block cap then equals the line cap): rows of a message are
    // line separators inside its block.
    QString text = styled.text;
    text.replace(u"\r\n"_s, QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    const bool keepScroll = !_follow;
    QScrollBar *bar = _view->verticalScrollBar();
    const int before = bar->value();
    _scrolling = true;
    QTextCursor cursor(_view->document());
    cursor.movePosition(QTextCursor::End);
    if (!_viewEmpty)
        cursor.insertBlock();
    _viewEmpty = false;
    cursor.insertText(text, format);
    if (keepScroll)
        bar->setValue(std::min(before, bar->maximum()));
    _scrolling = false;
}

void LogWidget::_rebuild()
{
    _view->clear();
    _viewEmpty = true;
    const QStringList lines = _lines;
    _lines.clear();
    for (const QString &line : lines) {
        _lines.append(line);
        _appendShown(line);
    }
    if (_follow)
        _requestScrollToEnd();
}

void LogWidget::_requestScrollToEnd()
{
    if (_scrollPending)
        return;
    _scrollPending = true;
    // After the next frame, when late layout has settled; repeats until the end is stable.
    QTimer::singleShot(0, this, [this] {
        _scrollPending = false;
        if (!_follow)
            return;
        QScrollBar *bar = _view->verticalScrollBar();
        if (bar->value() != bar->maximum()) {
            _scrolling = true;
            bar->setValue(bar->maximum());
            _scrolling = false;
        }
    });
}

void LogWidget::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // A thin rounded border around the list.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeUtil::current().border, 1));
    painter.setBrush(palette().brush(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void LogWidget::changeEvent(QEvent *event)
{
    // A theme change recolours the lines (DEBUG is black or white).
    if (event->type() == QEvent::PaletteChange)
        _rebuild();
    QFrame::changeEvent(event);
}
