#pragma once

#include <QFrame>

#include <functional>

class CustomTextField;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The box every option panel sits in: a thin rounded border, as wide as the space given, as high
// as its content at that width, the content scrolling when the panel is given less. A change of
// the content's size (a row shown, a line added) reaches the panel's own size at once.
class OptionPanel : public QFrame {
    Q_OBJECT
public:
    explicit OptionPanel(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QScrollArea *scrollArea() const { return _scroll; }

    // Calls report once, on the next turn of the event loop after the widget was first painted.
    // The widget is the report's context: one that is gone by then reports nothing.
    static void afterFirstFrame(QWidget *widget, std::function<void()> report);

    // A row's caption (11 px).
    static QLabel *caption(const QString &text, QWidget *parent);
    // Keeps a widget of a row centred on the line of a text field (above its error text): the
    // row aligns its items to the top.
    static QWidget *onLineOf(const CustomTextField *field, QWidget *widget);

protected:
    // Where the panel puts its rows, top to bottom.
    [[nodiscard]] QVBoxLayout *body() const { return _body; }
    // The panel's own first-frame report (afterFirstFrame on the panel).
    void reportAfterFirstFrame(std::function<void()> report) { afterFirstFrame(this, std::move(report)); }

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_body = nullptr;
};
