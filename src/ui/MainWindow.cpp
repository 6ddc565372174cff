#include "ui/MainWindow.h"

#include "core/AppInfo.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"
#include "ui/AcpiPage.h"

#include <QEvent>
#include <QIcon>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(PatchViewModel *viewModel, QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(windowTitleText());
    setWindowIcon(QIcon(u":/assets/images/icon.png"_s));
    setMinimumSize(800, 600);
    new PatchViewModelProvider(viewModel, this);
    _page = new AcpiPage(this);
    setCentralWidget(_page);
}

QSize MainWindow::minimumSizeFor(const QSize &available, const QSize &frame)
{
    if (!available.isValid() || available.isEmpty())
        return {800, 600};
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    return {std::min(800, room.width()), std::min(600, room.height())};
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move: // the window manager has framed it (or moved it to another screen)
    case QEvent::ScreenChangeInternal:
        _fitMinimumSize();
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::_fitMinimumSize()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
    const QSize available = screen->availableGeometry().size();
    const QSize minimum = minimumSizeFor(available, frame);
    if (minimumSize() != minimum)
        setMinimumSize(minimum);
    // A window that with its frame is larger than the screen's room (800 x 600 inside the frame
    // on an 800 x 600 screen) would hide its lowest row, the log's buttons: it shrinks to fit,
    // unless someone gave it its size.
    if (!testAttribute(Qt::WA_Resized) && !isMaximized() && !isFullScreen() && available.isValid() &&
        !available.isEmpty() &&
        (frameGeometry().width() > available.width() || frameGeometry().height() > available.height()))
        resize(size().boundedTo(available - frame).expandedTo(minimum));
}

QString MainWindow::windowTitleText()
{
    return AppInfo::productName() + u"-v"_s + AppInfo::version() + u'(' + rightsNotice() + u')';
}

QString MainWindow::rightsNotice()
{
    return u"© 2026 Tabrimont"_s;
}
