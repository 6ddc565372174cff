#pragma once

#include <QWidget>

#include <functional>

// One labelled check box drawn compact: the box at 0.8 of its size (ticked in primary), 2 px, the
// label (primary when ticked). A tap on the tile reports the opposite of the value, a tap on the
// box its new value; the tile shows what it is given, so it changes only with setValue.
class CheckboxTile : public QWidget {
    Q_OBJECT
public:
    CheckboxTile(const QString &label, bool value, std::function<void(bool)> onChanged,
                 const QString &tooltip = {}, QWidget *parent = nullptr);

    void setValue(bool value);
    [[nodiscard]] bool value() const { return _value; }
    [[nodiscard]] QString label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;
    // Where the box is drawn (a tap there is a tap on the box).
    [[nodiscard]] QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _label;
    bool _value;
    std::function<void(bool)> _onChanged;
    bool _hover = false;
};
