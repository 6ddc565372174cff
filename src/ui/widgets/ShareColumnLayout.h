#pragma once

#include <QLayout>
#include <QList>

// Stacks its items top to bottom. An item without shares is as high as it asks to be; the items
// given shares split the height the others leave, each taking at most its shares' part of it: an
// item whose size policy expands vertically fills its part, any other takes what it asks for within it. Part
// of the height an item does not use stays free at the bottom, so one item's growth never pushes
// another out of the column. Hidden items take no room and no share.
class ShareColumnLayout : public QLayout {
public:
    explicit ShareColumnLayout(QWidget *parent = nullptr);
    ~ShareColumnLayout() override;

    void addWidget(QWidget *widget, int shares = 0);
    void addItem(QLayoutItem *item) override; // without shares
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The items' sizes by that measure, stacked with the spacing between them.
    [[nodiscard]] QSize _stacked(QSize (QLayoutItem::*measure)() const) const;
    // The heights the items get in a column of that width and height (0 for a hidden item).
    [[nodiscard]] QList<int> _heights(int width, int height) const;

    struct Entry {
        QLayoutItem *item;
        int shares;
    };

    QList<Entry> _entries;
};
