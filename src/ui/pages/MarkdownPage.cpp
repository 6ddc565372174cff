/*
 * Shows a spinner at once and swaps it for the text or an error when _load runs from the event
 * loop. The pages share one stacked layout, and _load sets either _viewer or _failure, so callers
 * can tell the outcome from which of them is filled.
 */
#include "ui/pages/MarkdownPage.h"

#include "ui/ThemeUtil.h"
#include "ui/pages/MarkdownViewer.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

MarkdownPage::MarkdownPage(const QString &resource, QWidget *parent) : QWidget(parent), _resource(resource)
{
    setObjectName(u"markdownPage"_s);
    setAutoFillBackground(true);
    _stack = new QStackedLayout(this);
    auto *waiting = new QWidget(this);
    auto *centre = new QVBoxLayout(waiting);
    auto *spinner = new QProgressBar(waiting);
    // An empty range turns the bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    // The first widget added to the stack becomes the current one; later ones need
    // setCurrentWidget.
    _stack->addWidget(waiting);
    // Read once the page is up, so that the dialog opens at once.
    QTimer::singleShot(0, this, &MarkdownPage::_load);
}

QString MarkdownPage::failureText() const
{
    // The cast gives null for a null _failure, hence the empty text before loading and after
    // success.
    const auto *label = qobject_cast<QLabel *>(_failure);
    return label ? label->text() : QString();
}

void MarkdownPage::_load()
{
    // A path such as "assets/guide/guide.md" becomes ":/assets/guide/guide.md"; one that already
    // starts with a colon is kept.
    QFile file(_resource.startsWith(u':') ? _resource : u":/"_s + _resource);
    if (!file.open(QIODevice::ReadOnly)) {
        auto *label = new QLabel(u"加载失败："_s + file.errorString(), this);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(ThemeUtil::font(12));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, Qt::red);
        label->setPalette(colours);
        _failure = label;
        _stack->addWidget(label);
        _stack->setCurrentWidget(label);
        return;
    }
    _viewer = new MarkdownViewer(QString::fromUtf8(file.readAll()), this);
    _stack->addWidget(_viewer);
    _stack->setCurrentWidget(_viewer);
}
