#pragma once

#include <QAbstractButton>

// One row of the main window's category and action lists: a title (12 px, heavy) and an optional
// subtitle (11 px, at most three lines). A selected row lies on grey with its texts in primary.
// A click, Space or Enter reports a tap.
class ListTile : public QAbstractButton {
    Q_OBJECT
public:
    ListTile(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    [[nodiscard]] QString title() const { return text(); }
    [[nodiscard]] QString subtitle() const { return _subtitle; }
    [[nodiscard]] bool isSelected() const { return _selected; }
    void setSelected(bool selected);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    [[nodiscard]] QRect _subtitleRect(int width) const;

    QString _subtitle;
    bool _selected = false;
    bool _hover = false;
};
