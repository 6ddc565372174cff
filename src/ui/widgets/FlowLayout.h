#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right and starts a new line when the width is used up; the items of
// a line are centred on each other vertically.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6, int lineSpacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

    [[nodiscard]] int lineSpacing() const { return _lineSpacing; }

private:
    // Places the items in rect (only measures when apply is false); the height used.
    int doLayout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _itemSpacing;
    int _lineSpacing;
};
