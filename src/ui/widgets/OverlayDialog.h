#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// A modal dialog drawn inside a window: a black barrier at 26 % opacity over the whole window and
// the content in a box with corners of radius 8 on top of it. A click on the barrier or Escape
// closes it (the content is deleted with it).
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    // Where the content box goes for a window of that size.
    using Placement = std::function<QRect(const QSize &windowSize)>;

    // The options dialog of the main window: 15 from the left, 50 from the top and 15 from the
    // bottom, 45 % of the window's width wide (but at least 440 while the window has room for
    // that) and the window's height times heightScale high.
    static Placement optionsPlacement(double heightScale = 1.0);
    // A box of the given size in the middle of the window (shrunk to fit).
    static Placement centred(const QSize &size);

    // Shows content over context's window; the dialog, which deletes itself when closed.
    static OverlayDialog *open(QWidget *context, QWidget *content, Placement placement = optionsPlacement());
    // The dialog open over context's window now, or null.
    static OverlayDialog *current(QWidget *context);

    [[nodiscard]] QWidget *content() const { return _content; }
    // Whether a click on the barrier closes the dialog (on unless turned off).
    void setDismissOnBarrier(bool dismiss) { _dismissOnBarrier = dismiss; }
    // The content box in window coordinates.
    [[nodiscard]] QRect contentRect() const;

signals:
    void closed();

public slots:
    void dismiss();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OverlayDialog(QWidget *window, QWidget *content, Placement placement);
    void place();

    QWidget *_frame = nullptr;
    QPointer<QWidget> _content;
    Placement _placement;
    QPointer<QWidget> _previousFocus;
    bool _dismissOnBarrier = true;
};
