#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class PatchViewModel;
class QVBoxLayout;

// The option area below the selected action's note: shows the option panel of the selected
// action (when its PatchConfig says the panel is visible) and routes what the panel reports to the
// action's PatchConfig or to the view model. Follows the working state on its own.
class PatchOptionHost : public QWidget {
    Q_OBJECT
public:
    explicit PatchOptionHost(PatchViewModel *viewModel, QWidget *parent = nullptr);

    // The option panel of an action, or null for an action without options.
    [[nodiscard]] QWidget *buildPatchOption(const QString &action);
    // The panel shown now, or null.
    [[nodiscard]] QWidget *currentPanel() const { return _panel; }

private:
    void _rebuild();

    PatchViewModel *_viewModel;
    QVBoxLayout *_layout;
    QPointer<QWidget> _panel;
};
