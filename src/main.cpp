#include "core/AppInfo.h"
#include "core/Log.h"
#include "ui/MyApp.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The names pick the per-user data folder, and with it the log folder: set them before logging.
    QApplication::setOrganizationName(AppInfo::companyName());
    QApplication::setApplicationName(AppInfo::productName());
    QApplication::setApplicationVersion(AppInfo::version());

    std::unique_ptr<MyApp> root;
    try {
        root = std::make_unique<MyApp>(app);
    } catch (const std::exception &failure) {
        // Nothing is on screen yet: the reason goes to the terminal that started us.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(AppInfo::productName() + u" 无法启动"_s),
                     failure.what());
        Log::shutdownAll();
        return 1;
    }
    Log::debug(AppInfo::productName() + u"-v"_s + AppInfo::version() + u" 构建 "_s + AppInfo::buildNumber() +
               u" 启动"_s);
    root->start();
    const int code = QApplication::exec();
    // Engine stopped and joined, view model released, log shut down, in this order.
    root.reset();
    return code;
}
