/*
 * Breaks a list of layout items into lines for a given width. One routine, doLayout, walks the
 * items and either only adds up line heights (heightForWidth) or also places the items
 * (setGeometry), so the measured and the placed lines agree. Hidden items are skipped there and in
 * sizeHint. The layout owns the items in its list until takeAt hands one out.
 */
#include "ui/widgets/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent), _itemSpacing(spacing), _lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

int FlowLayout::count() const
{
    return static_cast<int>(_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The zero height does no harm: doLayout reads only the position and width of the area.
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The largest single item, not a sum, since every item can have a line to itself.
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One line of everything: the width a parent gives decides the lines.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The spacing goes in only once something precedes the item: widths 40, 40 and 30 with
        // spacing 6 give 40, 86, 122.
        width += hint.width() + (width > 0 ? _itemSpacing : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect &rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int y = area.y();
    int lineStart = 0;
    while (lineStart < _items.size()) {
        // Take as many items as fit on this line (at least one).
        int lineWidth = 0;
        int lineHeight = 0;
        int lineEnd = lineStart;
        for (; lineEnd < _items.size(); ++lineEnd) {
            const QLayoutItem *item = _items.at(lineEnd);
            if (item->isEmpty())
                continue;
            const int width = item->sizeHint().width();
            const int next = lineWidth + (lineWidth > 0 ? _itemSpacing : 0) + width;
            // The lineWidth test lets an item wider than the area through as the first on its
            // line; without it lineEnd would not advance and the outer loop would never end. In a
            // width of 100, items of 40, 40 and 30 with spacing 6 reach 86, and the third, at 122,
            // starts the next line.
            if (lineWidth > 0 && next > area.width())
                break;
            lineWidth = next;
            lineHeight = std::max(lineHeight, item->sizeHint().height());
        }
        if (apply) {
            int x = area.x();
            for (int i = lineStart; i < lineEnd; ++i) {
                QLayoutItem *item = _items.at(i);
                if (item->isEmpty())
                    continue;
                const QSize hint = item->sizeHint();
                item->setGeometry(QRect(QPoint(x, y + (lineHeight - hint.height()) / 2), hint));
                x += hint.width() + _itemSpacing;
            }
        }
        y += lineHeight;
        lineStart = lineEnd;
        // A line breaks only before a visible item, so hidden items at the end add no extra line
        // spacing.
        if (lineStart < _items.size())
            y += _lineSpacing;
    }
    return y - rect.y() + margins.bottom();
}
