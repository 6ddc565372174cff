/*
 * Wraps a ChooseFileWidget that has a single button for picking one file, passing picks out
 * through the callback and paths in through setPath.
 */
#include "ui/panels/TableSelectionWidget.h"

#include "ui/widgets/ChooseFileWidget.h"

#include <QVBoxLayout>

TableSelectionWidget::TableSelectionWidget(const QString &buttonLabel, const QString &hint,
                                           const std::optional<QString> &path,
                                           std::function<void(const QString &)> onChanged,
                                           const QStringList &extensions, QWidget *parent)
    : OptionPanel(parent)
{
    ChooseFileWidget::Settings settings;
    settings.hint = hint;
    settings.initialPath = path;
    settings.buttons = {{buttonLabel, OpenMode::file, extensions}};
    // Moved on to the chooser, so the panel has no copy and never calls it itself.
    settings.onChanged = std::move(onChanged);
    _chooser = new ChooseFileWidget(std::move(settings), this);
    body()->addWidget(_chooser);
    body()->addStretch(1);
}

// Replaces the path on show; none is passed on as it is.
void TableSelectionWidget::setPath(const std::optional<QString> &path)
{
    _chooser->showPath(path);
}
