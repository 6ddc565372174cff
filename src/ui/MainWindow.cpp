#include "ui/MainWindow.h"

#include "core/AppInfo.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"
#include "ui/AcpiPage.h"

#include <QIcon>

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

QString MainWindow::windowTitleText()
{
    return AppInfo::productName() + u"-v"_s + AppInfo::version() + u'(' + rightsNotice() + u')';
}

QString MainWindow::rightsNotice()
{
    return u"© 2026 Tabrimont"_s;
}
