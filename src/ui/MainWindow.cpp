#include "ui/MainWindow.h"

#include "core/AppInfo.h"

using namespace Qt::StringLiterals;

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(windowTitleText());
    setMinimumSize(800, 600);
}

QString MainWindow::windowTitleText()
{
    return u"Tabrimont-v"_s + AppInfo::version() + u"(© 2026 Tabrimont)"_s;
}
