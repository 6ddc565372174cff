#pragma once

#include <QObject>
#include <QPointer>

class PatchViewModel;

// Hands the one view model to every screen below a holder: the application root places a
// provider on its window, and a screen or dialog finds it through its parents. The provider does
// not own the view model.
class PatchViewModelProvider : public QObject {
    Q_OBJECT
public:
    // Becomes a child of holder (the window), which keeps it.
    PatchViewModelProvider(PatchViewModel *viewModel, QObject *holder);

    [[nodiscard]] PatchViewModel *viewModel() const { return _viewModel; }

    // The view model of the nearest provider on screen or one of its parents. A screen without a
    // provider above it is a programming error: throws std::logic_error.
    static PatchViewModel *of(const QObject *screen);

private:
    QPointer<PatchViewModel> _viewModel;
};
