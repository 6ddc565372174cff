#pragma once

#include <QString>
#include <QWidget>

class QStackedLayout;

// A page showing a packaged Markdown text (the guide): a spinner while it is read, the red text
// "加载失败：" and the error when it cannot be read, else the text in a MarkdownViewer.
class MarkdownPage : public QWidget {
    Q_OBJECT
public:
    // resource: the packaged path, e.g. "assets/guide/guide.md".
    explicit MarkdownPage(const QString &resource, QWidget *parent = nullptr);

    [[nodiscard]] const QString &resource() const { return _resource; }
    // The viewer once the text has been read, else null.
    [[nodiscard]] QWidget *viewer() const { return _viewer; }
    // The failure shown, empty while there is none.
    [[nodiscard]] QString failureText() const;

private:
    void _load();

    QString _resource;
    QStackedLayout *_stack = nullptr;
    QWidget *_viewer = nullptr;
    QWidget *_failure = nullptr;
};
