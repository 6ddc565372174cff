#pragma once

#include <QLabel>
#include <QPointer>

// A short notice at the bottom of a window (a copied text, a link that cannot be opened): white
// with black text in the light theme, grey 850 with white text in the dark one. Shown over the
// window's content for a while, then removed. Never logged.
class SnackBar : public QLabel {
    Q_OBJECT
public:
    // Shows text at the bottom of context's window for durationMs; a notice already shown there
    // gives way to the new one. Null when context is null.
    static SnackBar *showNotice(QWidget *context, const QString &text, int durationMs);
    // The notice shown in the window of context now, or null.
    static SnackBar *current(QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBar(QWidget *window, const QString &text);
    void place();
};
