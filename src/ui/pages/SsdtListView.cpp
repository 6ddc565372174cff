/*
 * Shows items as a checklist and reports the ticked ones to a callback as indices into the current
 * list. Ticks are held by name in _selectedMap, and the boxes merely mirror that map, so items
 * sharing a name are ticked together. setItems fills the map, rebuilds the lines and reports later
 * from the event loop. A tap or key on a line goes through _toggleByName, which updates the map,
 * refreshes the boxes and reports at once.
 */
#include "ui/pages/SsdtListView.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/checkbox/CheckboxTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The first flag that is set wins, so an item both basic and recommended is red; one with no flag
// is grey.
QColor tierColour(const SsdtItem &item)
{
    if (item.isBasic)
        return QColor(0xF4, 0x43, 0x36); // red
    if (item.isRecommend)
        return QColor(0x21, 0x96, 0xF3); // blue
    if (item.isOptional)
        return QColor(0xFF, 0x98, 0x00); // orange
    return QColor(0x9E, 0x9E, 0x9E);
}

// One line of the checklist: a tap anywhere on it toggles its item.
class ChecklistLine : public QWidget {
public:
    ChecklistLine(std::function<void()> onTap, QWidget *parent) : QWidget(parent), _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing is drawn for an idle line. Focus gives the stronger tint, alpha 40 against 22
        // for hover, and wins when both apply.
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        QColor highlight = ThemeUtil::current().primary;
        highlight.setAlpha(hasFocus() ? 40 : 22);
        painter.fillPath(shape, highlight);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the line does nothing, which lets the user back out of a press by
        // dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            _onTap();
            return;
        }
        // Other keys go to the base class, so Tab and the window's own keys keep working.
        QWidget::keyPressEvent(event);
    }
    // The highlight depends on hover and focus, so each change of either asks for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }

private:
    std::function<void()> _onTap;
};

} // namespace

SsdtListView::SsdtListView(std::function<void(const Selection &)> onChanged, QWidget *parent)
    : QWidget(parent), _onChanged(std::move(onChanged))
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // This stretch stays the last entry of the layout and holds the lines at the top;
    // _rebuildLines inserts in front of it.
    _layout->addStretch(1);
}

void SsdtListView::setItems(const QList<SsdtItem> &items, const Selection &ticked)
{
    _items = items;
    // The order matters: the ticks are looked up in the new _items, and _rebuildLines ends by
    // reading the map into the boxes.
    _initSelectedMap(ticked);
    _rebuildLines();
    // The screen learns the ticks once the list is on screen; an older pending report is dropped.
    const int generation = ++_generation;
    QPointer<SsdtListView> self(this);
    QTimer::singleShot(0, this, [self, generation] {
        if (self && self->_generation == generation)
            self->_report();
    });
}

void SsdtListView::_initSelectedMap(const Selection &ticked)
{
    // Indices outside the list are ignored and the rest become names. With A (basic), B and C, and
    // ticks 2 and 9, the map holds A and C as true and B as false. For a repeated name the first
    // item decides.
    _selectedMap.clear();
    QStringList tickedNames;
    for (int index : ticked) {
        if (index >= 0 && index < _items.size())
            tickedNames.append(_items.at(index).name);
    }
    for (const SsdtItem &item : std::as_const(_items)) {
        if (_selectedMap.contains(item.name))
            continue;
        _selectedMap.insert(item.name, item.isBasic || tickedNames.contains(item.name));
    }
}

void SsdtListView::_rebuildLines()
{
    for (QWidget *line : std::as_const(_lines)) {
        _layout->removeWidget(line);
        line->hide();
        // Deletion is deferred because a rebuild may be triggered from inside a line's own tap, if
        // the callback calls setItems; hiding takes the old line off the screen immediately.
        line->deleteLater();
    }
    _lines.clear();
    _boxes.clear();
    for (int index = 0; index < _items.size(); ++index) {
        const SsdtItem &item = _items.at(index);
        // The handlers capture a copy of the name, so they do not depend on a position or on a
        // reference into _items.
        const QString name = item.name;
        auto *line = new ChecklistLine([this, name] { _toggleByName(name); }, this);
        line->setAccessibleName(name);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(4, 6, 4, 6);
        row->setSpacing(4);
        auto *mark = new QLabel(u"*"_s, line);
        mark->setFont(ThemeUtil::font(18));
        mark->setFixedWidth(10);
        mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        mark->setContentsMargins(0, 2, 0, 0);
        QPalette markColours = mark->palette();
        markColours.setColor(QPalette::WindowText, tierColour(item));
        mark->setPalette(markColours);
        // Clicks on the mark and the two labels fall through to the line, which makes its whole
        // width a target.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark);
        // The box's own value is ignored: the click toggles the map, and _refreshBoxes sets the
        // box from it.
        auto *box = new CheckboxTile(
            QString(), false, [this, name](bool) { _toggleByName(name); }, QString(), line);
        // The line itself takes the focus, so Tab stops once per item.
        box->setFocusPolicy(Qt::NoFocus);
        row->addWidget(box);
        auto *nameLabel = new QLabel(item.name, line);
        nameLabel->setFont(ThemeUtil::font(11));
        nameLabel->setWordWrap(true);
        nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(nameLabel, 2);
        auto *remarkLabel = new QLabel(item.remark, line);
        remarkLabel->setFont(ThemeUtil::font(11));
        remarkLabel->setWordWrap(true);
        remarkLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(remarkLabel, 3);
        // The index before the last is the place just ahead of the stretch, which keeps the lines
        // in list order.
        _layout->insertWidget(_layout->count() - 1, line);
        _lines.append(line);
        _boxes.append(box);
    }
    _refreshBoxes();
}

void SsdtListView::_refreshBoxes()
{
    for (int index = 0; index < _items.size() && index < _boxes.size(); ++index) {
        const SsdtItem &item = _items.at(index);
        _boxes.at(index)->setValue(_selectedMap.value(item.name, item.isBasic));
    }
}

SsdtListView::Selection SsdtListView::_getSelectedItems() const
{
    // Indices come out in ascending order. With names A, B, A and A ticked, the result is 0 and 2.
    Selection selection;
    for (int index = 0; index < _items.size(); ++index) {
        const SsdtItem &item = _items.at(index);
        if (_selectedMap.value(item.name, item.isBasic))
            selection.append(index);
    }
    return selection;
}

void SsdtListView::_toggleByName(const QString &name)
{
    // A name no longer in the list, as from a line about to be deleted, is ignored.
    const auto it = std::find_if(_items.cbegin(), _items.cend(),
                                 [&name](const SsdtItem &item) { return item.name == name; });
    // Basic items cannot be unticked.
    if (it == _items.cend() || it->isBasic)
        return;
    _selectedMap.insert(name, !_selectedMap.value(name, false));
    _refreshBoxes();
    _report();
}

void SsdtListView::_report()
{
    // Calling an empty std::function would throw, so a list without a callback reports nothing.
    if (_onChanged)
        _onChanged(_getSelectedItems());
}
