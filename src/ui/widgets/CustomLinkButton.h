#pragma once

#include <QAbstractButton>
#include <QIcon>

// A link: the icon (or an image resource) and the label, as narrow as its content; a tap opens the
// address in the browser, or shows "无法打开链接" for 4 s when it cannot be opened.
class CustomLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    CustomLinkButton(const QString &address, const QString &label, const QIcon &icon = {},
                     const QString &imageResource = {}, int iconSize = 16, QWidget *parent = nullptr);

    [[nodiscard]] QString address() const { return _address; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _handleTap();

    QString _address;
    QIcon _icon;
    int _iconSize;
};
