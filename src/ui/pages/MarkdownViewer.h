#pragma once

#include <QTextBrowser>

// A Markdown view for the guide and for release notes (text downloaded from the release host).
// It never navigates: a link goes to the browser, and only when it is an http or https address.
// Images come from the packaged resources only ("assets/..."); nothing is fetched or read from
// disk. Raw HTML in the text is shown as text.
class MarkdownViewer : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownViewer(const QString &markdown, QWidget *parent = nullptr);

    // Image references below "images/" point into the packaged images:
    // ![x](images/a.png) -> ![a.png](assets/images/images/a.png); others stay as they are.
    static QString rewriteImages(const QString &markdown);
    // Opens the address in the browser; false (and a line on the developer console) when it
    // cannot be opened.
    static bool launchURL(const QUrl &url);

    [[nodiscard]] QVariant loadResource(int type, const QUrl &name) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Pictures wider than the view are drawn at its width.
    void _fitImages();
    int _fittedWidth = -1;
};
