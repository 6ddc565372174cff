#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class PatchViewModel;
class QVBoxLayout;

// The option area below the selected action's note: shows the option panel of the selected
// action (when its PatchConfig says the panel is visible) and routes what the panel reports to the
// action's PatchConfig or to the view model. Follows the working state on its own; without a
// panel it is hidden, so that it takes no room. It is as high as its panel asks to be.
//
// A panel is made anew each time it is shown and starts from its own defaults. What it reports
// reaches the view model only while it is the panel shown: a report that arrives after it was
// closed (its first-frame report, a picked file, a focus loss while it is torn down) is dropped.
class PatchOptionHost : public QWidget {
    Q_OBJECT
public:
    explicit PatchOptionHost(PatchViewModel *viewModel, QWidget *parent = nullptr);

    // The option panel of an action, bound to its PatchConfig, or null for an action without
    // options (or a name that is no action). The caller owns it.
    [[nodiscard]] QWidget *buildPatchOption(const QString &action);
    // The panel shown now, or null.
    [[nodiscard]] QWidget *currentPanel() const { return _panel; }
    // The action whose panel is shown ("" for none).
    [[nodiscard]] const QString &currentAction() const { return _shownAction; }

signals:
    // A panel was shown or taken away (null): the window may give the area its share or none.
    void panelChanged(QWidget *panel);

private:
    void _rebuild();
    void _closePanel();

    PatchViewModel *_viewModel;
    QVBoxLayout *_layout;
    QPointer<QWidget> _panel;
    QString _shownAction;
};
