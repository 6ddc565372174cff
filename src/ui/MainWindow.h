#pragma once

#include <QMainWindow>

class AcpiPage;
class PatchViewModel;

// The application's single window: the product's title, at least 800 x 600, with the main screen
// AcpiPage inside. The view model it shows is provided to every screen below it.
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

private:
    AcpiPage *_page = nullptr;
};
