#include "core/AppInfo.h"
#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "patch/PatchViewModelProvider.h"
#include "ui/MainWindow.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The names pick the per-user data folder, and with it the log folder: set them before logging.
    QApplication::setOrganizationName(AppInfo::companyName());
    QApplication::setApplicationName(AppInfo::productName());
    QApplication::setApplicationVersion(AppInfo::version());
    Log::debug(AppInfo::productName() + u"-v"_s + AppInfo::version() + u" 构建 "_s + AppInfo::buildNumber() +
               u" 启动"_s);

    int code = 0;
    {
        // The one view model, with the engine thread; every screen below the window finds it.
        PatchViewModel viewModel;
        MainWindow window;
        new PatchViewModelProvider(&viewModel, &window);
        window.show();
        window.activateWindow();
        code = QApplication::exec();
        // The engine stops between two actions and its thread is joined before anything goes.
        viewModel.shutdown();
    }
    // Last logging operation: every buffered line reaches the file and the writer thread is joined.
    Log::shutdownAll();
    return code;
}
