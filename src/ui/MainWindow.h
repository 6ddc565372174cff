#pragma once

#include <QMainWindow>

class AcpiPage;
class PatchViewModel;

// The application's single window: the product's title, at least 800 x 600 (less where the
// screen, less the window's frame, has no room for that), with the main screen AcpiPage inside.
// The view model it shows is provided to every screen below it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Places a provider of viewModel on the window (the window does not own the view model), then
    // builds the main screen.
    explicit MainWindow(PatchViewModel *viewModel, QWidget *parent = nullptr);

    // "Tabrimont-v<version>(<rights notice>)", without blanks between the pieces.
    static QString windowTitleText();
    // The maker's rights notice.
    static QString rightsNotice();

    [[nodiscard]] AcpiPage *acpiPage() const { return _page; }

    // 800 x 600, or less in each direction where the room a screen leaves for windows, less the
    // window's frame, is smaller: a maximised window on an 800 x 600 screen shows all of itself.
    [[nodiscard]] static QSize minimumSizeFor(const QSize &available, const QSize &frame);

protected:
    bool event(QEvent *event) override;

private:
    // Takes the frame and the screen of now (both known only once the window is on screen).
    void _fitMinimumSize();

    AcpiPage *_page = nullptr;
};
