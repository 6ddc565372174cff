#pragma once

#include <QTextEdit>

// The selected action's note: selectable text of 11 px in a thin rounded border, as high as the
// note needs between 10 and 200; a longer note scrolls inside.
class NoteBox : public QTextEdit {
    Q_OBJECT
public:
    explicit NoteBox(QWidget *parent = nullptr);

    void setNote(const QString &note);
    [[nodiscard]] QString note() const { return toPlainText(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    static constexpr int minimumHeight = 10;
    static constexpr int maximumHeight = 200;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] int _contentHeight() const;
    void _restyle();

    mutable int _measuredWidth = -1;
    mutable QString _measuredText;
    mutable int _measuredHeight = 0;
};
