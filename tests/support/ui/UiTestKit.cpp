#include "support/ui/UiTestKit.h"

#include "ui/ThemeUtil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace UiTestKit {

void applyTheme(bool dark)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app)
        ThemeUtil::apply(*app, ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), dark));
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(TABRIMONT_BINARY_DIR) + u"/screenshots"_s;
    QDir().mkpath(folder);
    widget->show();
    QApplication::processEvents();
    QTest::qWait(50);
    const QString path = folder + u'/' + name + u".png"_s;
    widget->window()->grab().save(path);
    return path;
}

void saveBothThemes(QWidget *widget, const QString &name)
{
    applyTheme(false);
    saveScreenshot(widget, name + u"-light"_s);
    applyTheme(true);
    saveScreenshot(widget, name + u"-dark"_s);
    applyTheme(false);
    QApplication::processEvents();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace UiTestKit
