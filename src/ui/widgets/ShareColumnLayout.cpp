/*
 * Divides a column's height among stacked items. setGeometry gets a list of heights from _heights,
 * which first serves the items without shares and then splits the rest, and places the items
 * downwards in that order. The size hints come from _stacked, which ignores shares. Each change to
 * the entries invalidates the layout, so cached sizes are worked out again.
 */
#include "ui/widgets/ShareColumnLayout.h"

#include <QWidget>

#include <algorithm>

namespace {

int wantedHeight(const QLayoutItem *item, int width)
{
    const int hint = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // The upper bound is raised to the minimum, because std::clamp requires its lower bound not to
    // exceed the upper. A hint of 200 with limits 50 and 120 gives 120.
    return std::clamp(hint, item->minimumSize().height(),
                      std::max(item->minimumSize().height(), item->maximumSize().height()));
}

// By its own size policy: a widget item counts the policies of its children too, and a panel that
// scrolls would then always fill its part.
bool fillsItsPart(const QLayoutItem *item)
{
    // An item without a widget, such as a nested layout, has no size policy to read and answers
    // for itself.
    const Qt::Orientations expanding =
        item->widget() ? item->widget()->sizePolicy().expandingDirections() : item->expandingDirections();
    return expanding & Qt::Vertical;
}

} // namespace

ShareColumnLayout::ShareColumnLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

ShareColumnLayout::~ShareColumnLayout()
{
    // Deletes the layout items, not the widgets they wrap.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ShareColumnLayout::addWidget(QWidget *widget, int shares)
{
    // Gives the widget the layout's parent widget as its parent, which a layout must do itself
    // when it creates the item.
    addChildWidget(widget);
    // A negative share counts as 0, so the sum in _heights cannot be cancelled out.
    _entries.append({new QWidgetItem(widget), std::max(0, shares)});
    invalidate();
}

void ShareColumnLayout::addItem(QLayoutItem *item)
{
    _entries.append({item, 0});
    invalidate();
}

int ShareColumnLayout::count() const
{
    return static_cast<int>(_entries.size());
}

QLayoutItem *ShareColumnLayout::itemAt(int index) const
{
    return index >= 0 && index < _entries.size() ? _entries.at(index).item : nullptr;
}

QLayoutItem *ShareColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= _entries.size())
        return nullptr;
    // The caller owns the item from here on.
    QLayoutItem *item = _entries.takeAt(index).item;
    invalidate();
    return item;
}

Qt::Orientations ShareColumnLayout::expandingDirections() const
{
    Qt::Orientations directions;
    for (const Entry &entry : _entries)
        directions |= entry.item->expandingDirections();
    return directions;
}

QSize ShareColumnLayout::minimumSize() const
{
    return _stacked(&QLayoutItem::minimumSize);
}

QSize ShareColumnLayout::sizeHint() const
{
    return _stacked(&QLayoutItem::sizeHint);
}

// The measure is a member pointer, so minimumSize and sizeHint share one loop. The width is the
// widest item's; the heights add up: 20, 30 and 40 with spacing 5 and no margins give 100.
QSize ShareColumnLayout::_stacked(QSize (QLayoutItem::*measure)() const) const
{
    QSize size;
    int shown = 0;
    for (const Entry &entry : _entries) {
        if (entry.item->isEmpty())
            continue;
        const QSize item = (entry.item->*measure)();
        size = QSize(std::max(size.width(), item.width()), size.height() + item.height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(),
                        margins.top() + margins.bottom() + spacing() * std::max(0, shown - 1));
}

QList<int> ShareColumnLayout::_heights(int width, int height) const
{
    // Indexed like _entries; hidden items keep their 0 so that the positions still match.
    QList<int> heights(_entries.size(), 0);
    int used = 0;
    int shown = 0;
    int shares = 0;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry &entry = _entries.at(i);
        if (entry.item->isEmpty())
            continue;
        ++shown;
        if (entry.shares == 0) {
            heights[i] = wantedHeight(entry.item, width);
            used += heights.at(i);
        } else {
            shares += entry.shares;
        }
    }
    // In a height of 300 with spacing 10, one item of 50 and two with shares leave 300 - 50 - 20 =
    // 230.
    const int free = std::max(0, height - used - spacing() * std::max(0, shown - 1));
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry &entry = _entries.at(i);
        if (entry.item->isEmpty() || entry.shares == 0)
            continue;
        // The divisor is not 0, as this entry was itself counted above. Shares 1 and 2 of 230 get
        // 76 and 153; the pixel lost to rounding stays free.
        const int part = free * entry.shares / shares;
        // A filling item asks for its maximum, so the min below normally leaves it the whole part.
        const int wanted =
            fillsItsPart(entry.item) ? entry.item->maximumSize().height() : wantedHeight(entry.item, width);
        // The minimum beats the part, so in a low column the heights can add up to more than there
        // is.
        heights[i] = std::max(std::min(wanted, part), entry.item->minimumSize().height());
    }
    return heights;
}

void ShareColumnLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<int> heights = _heights(area.width(), area.height());
    int y = area.top();
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        QLayoutItem *item = _entries.at(i).item;
        if (item->isEmpty())
            continue;
        item->setGeometry(QRect(area.left(), y, area.width(), heights.at(i)));
        y += heights.at(i) + spacing();
    }
}
