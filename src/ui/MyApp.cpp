#include "ui/MyApp.h"

#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "ui/MainWindow.h"
#include "ui/ThemeUtil.h"
#include "ui/UiLanguage.h"
#include "ui/WindowSettings.h"

#include <QApplication>
#include <QPalette>
#include <QEvent>
#include <QIcon>

MyApp::MyApp(QApplication &app, QObject *parent)
    : QObject(parent), _app(app)
{
    // The desktop's own palette, read before ours replaces it, tells light from dark.
    _dark = ThemeUtil::systemPrefersDark(QApplication::palette());
    ThemeUtil::apply(_app, ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), _dark));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/icon.png")));
    // Qt's own dialogs and buttons speak the program's language.
    (void)UiLanguage::installQtCatalogue(_app);
    // Builds the engine's object tree on its thread and queues the first tool check.
    _viewModel = std::make_unique<PatchViewModel>();
    _window = new MainWindow(_viewModel.get());
    _window->setAttribute(Qt::WA_DeleteOnClose, false);
    _window->installEventFilter(this);
}

MyApp::~MyApp()
{
    // The screens go first: they watch the view model. The theme filter leaves the window before
    // it is torn down (its children's removal events would reach the filter mid-destruction).
    if (_window)
        _window->removeEventFilter(this);
    delete _window;
    if (_viewModel) {
        _viewModel->shutdown();
        _viewModel.reset();
    }
    Log::shutdownAll();
}

MainWindow *MyApp::window() const
{
    return _window;
}

void MyApp::start()
{
    _window->setWindowState(Qt::WindowNoState);
    _window->show();
    _window->raise();
    _window->activateWindow();
    // The last run's tables, folders, config.plist and preferences come back, and what changes
    // from now on is remembered for the next.
    auto *settings = new WindowSettings(WindowSettings::defaultPath(), _window);
    settings->restore(_window->acpiPage(), _viewModel.get());
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    // The desktop switched between light and dark.
    if (watched == _window && event->type() == QEvent::ThemeChange)
        _followSystemTheme(true);
    return QObject::eventFilter(watched, event);
}

void MyApp::_followSystemTheme(bool animate)
{
    // Our palette sets every role the screens use, so the desktop's own shows only through an
    // empty application palette, which Qt resolves against the platform's. Ours goes back at once,
    // before anything is drawn.
    QApplication::setPalette(QPalette());
    const bool dark = ThemeUtil::systemPrefersDark(QApplication::palette());
    const bool changed = dark != _dark;
    _dark = dark;
    ThemeUtil::apply(_app, ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), _dark), animate && changed);
}
