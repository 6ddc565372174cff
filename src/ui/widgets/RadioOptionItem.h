#pragma once

#include <QWidget>

#include <functional>

// One choice of a radio group: the radio drawn at the scale in primary, then the label. A tap
// anywhere on the item reports its value.
class RadioOptionItem : public QWidget {
    Q_OBJECT
public:
    RadioOptionItem(const QString &value, const QString &label, double scale,
                    std::function<void(const QString &)> onTap, QWidget *parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return _selected; }
    [[nodiscard]] QString value() const { return _value; }
    [[nodiscard]] QString label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    [[nodiscard]] int radioSize() const;

    QString _value;
    QString _label;
    double _scale;
    std::function<void(const QString &)> _onTap;
    bool _selected = false;
    bool _hover = false;
};
