#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class MainWindow;
class PatchViewModel;
class QApplication;

// The application root: makes the one view model (and with it the engine and its thread), applies
// the theme that follows the desktop's light or dark setting, and builds the window with the main
// screen. Its teardown stops the engine (the worker is stopped and joined), releases the view
// model and then shuts the log down.
class MyApp : public QObject {
    Q_OBJECT
public:
    // Throws std::exception when the view model cannot be made (no home folder, say).
    explicit MyApp(QApplication &app, QObject *parent = nullptr);
    ~MyApp() override;

    // Shows the window in its normal state and gives it the focus, then gives it back what the
    // last run chose (WindowSettings, in the user's configuration folder).
    void start();

    [[nodiscard]] MainWindow *window() const;
    [[nodiscard]] PatchViewModel *viewModel() const { return _viewModel.get(); }
    [[nodiscard]] bool isDark() const { return _dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _followSystemTheme(bool animate);

    QApplication &_app;
    std::unique_ptr<PatchViewModel> _viewModel;
    QPointer<MainWindow> _window;
    bool _dark = false;
};
