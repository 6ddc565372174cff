#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

enum class OpenMode {
    file,      // pick one file
    directory, // pick a folder
};

// One button of a ChooseFileWidget.
struct ChooseFileButton {
    QString label;
    OpenMode mode = OpenMode::file;
    QStringList extensions; // without the dot, for OpenMode::file
};

// A row of picker buttons and a read-only field with the current path (the hint, in grey, while
// it is empty). A picked path becomes the current path and is reported; a cancelled dialog
// changes nothing.
class ChooseFileWidget : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        std::function<void(const QString &path)> onChanged;
        QString hint;
        std::optional<QString> initialPath;
        int fontPixelSize = 11;
        int gap = 10;
        QList<ChooseFileButton> buttons;
    };

    explicit ChooseFileWidget(Settings settings, QWidget *parent = nullptr);

    // The screen's new initial path: taken (without a report) when it differs from the previous
    // one and from the path shown.
    void setInitialPath(const std::optional<QString> &initialPath);

    [[nodiscard]] QString outputPath() const { return _outputPath; }
    [[nodiscard]] QString fieldText() const;
    // The button made for buttons[index] (for the screen's tests and focus order).
    [[nodiscard]] QWidget *button(int index) const;

    void onClick(int buttonIndex);

private:
    void _take(const QString &path);

    Settings _settings;
    QString _outputPath;
    QLineEdit *_textController = nullptr;
    QList<QWidget *> _buttons;
};
