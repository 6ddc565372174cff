#include "core/AppInfo.h"
#include "core/Log.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(AppInfo::companyName());
    QApplication::setApplicationName(AppInfo::productName());
    QApplication::setApplicationVersion(AppInfo::version());

    MainWindow window;
    window.show();
    window.activateWindow();
    const int code = QApplication::exec();
    return code;
}
