/*
 * Lays out picker buttons before a read-only field and keeps the current path in _outputPath. A
 * click opens a file or folder dialog near that path, and its answer goes through _take(), which
 * updates the path and the field before reporting. setInitialPath() lets the owner replace the
 * path without a report.
 */
#include "ui/widgets/ChooseFileWidget.h"

#include "ui/FileUtils.h"
#include "ui/ThemeUtil.h"
#include "ui/widgets/InkWellWidget.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>

ChooseFileWidget::ChooseFileWidget(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(_settings.gap);
    for (int i = 0; i < _settings.buttons.size(); ++i) {
        QWidget *button = InkWellWidget::common(_settings.buttons.at(i).label, [this, i] { onClick(i); });
        _buttons.append(button);
        row->addWidget(button);
    }
    _textController = new QLineEdit(this);
    _textController->setReadOnly(true);
    _textController->setFont(ThemeUtil::font(_settings.fontPixelSize));
    _textController->setPlaceholderText(_settings.hint);
    QPalette colours = _textController->palette();
    colours.setColor(QPalette::PlaceholderText, ThemeUtil::current().hint);
    _textController->setPalette(colours);
    row->addWidget(_textController, 1);
    _outputPath = _settings.initialPath.value_or(QString());
    _textController->setText(_outputPath);
}

// A repeated initial path does not undo a pick: with "/a" given and "/b" picked, another "/a"
// leaves "/b", while "/c" replaces it. Null and empty count as the same path, and either clears
// the field if the previous one was not empty.
void ChooseFileWidget::setInitialPath(const std::optional<QString> &initialPath)
{
    const QString previous = _settings.initialPath.value_or(QString());
    const QString next = initialPath.value_or(QString());
    _settings.initialPath = initialPath;
    if (next != previous && next != _textController->text()) {
        _outputPath = next;
        _textController->setText(next);
    }
}

QString ChooseFileWidget::fieldText() const
{
    return _textController->text();
}

// Gives null for an index out of range, unlike onClick(), which needs a valid one.
QWidget *ChooseFileWidget::button(int index) const
{
    return _buttons.value(index);
}

void ChooseFileWidget::onClick(int buttonIndex)
{
    const ChooseFileButton &button = _settings.buttons.at(buttonIndex);
    // The dialog starts where the current path is: the folder itself, or the folder of a file.
    const QFileInfo current(_outputPath);
    // For a folder "/x/y" this is "/x/y", for a file "/x/f.txt" it is "/x". A path that no longer
    // exists is not a folder, so it gives its parent.
    const QString start = _outputPath.isEmpty() ? QString()
                          : current.isDir()     ? current.absoluteFilePath()
                                                : current.absolutePath();
    // The answer may come after this widget is destroyed; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<ChooseFileWidget> self(this);
    auto answer = [self](const QString &path) {
        if (self && !path.isEmpty())
            self->_take(path);
    };
    if (button.mode == OpenMode::directory)
        FileUtils::openFileExplorer(start, answer, window());
    else
        FileUtils::openFile(start, button.extensions, answer, window());
}

void ChooseFileWidget::_take(const QString &path)
{
    _outputPath = path;
    _textController->setText(path);
    if (_settings.onChanged)
        _settings.onChanged(path);
}
