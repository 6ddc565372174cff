#pragma once

#include "patch/SsdtItem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class CheckboxTile;
class QVBoxLayout;

// The checklist of one preset row: one line per item with its tier mark, a check box, the action
// name and its remark. Basic items are always ticked; a tap on a line or its box toggles the
// others. Items are named by their position in the row; the selection it reports is in row order.
class SsdtListView : public QWidget {
    Q_OBJECT
public:
    using Selection = QList<int>;

    explicit SsdtListView(std::function<void(const Selection &)> onChanged, QWidget *parent = nullptr);

    // A row's items and the ticked ones; the ticks start from these (basic items always ticked)
    // and are reported after the next frame.
    void setItems(const QList<SsdtItem> &items, const Selection &ticked);

    [[nodiscard]] const QList<SsdtItem> &items() const { return _items; }
    // The line of the item at that position (for taps).
    [[nodiscard]] QWidget *line(int index) const { return _lines.value(index); }
    [[nodiscard]] CheckboxTile *checkBox(int index) const { return _boxes.value(index); }

private:
    // The ticked items, in row order.
    [[nodiscard]] Selection _getSelectedItems() const;
    // Toggles the first item of that name, unless it is basic.
    void _toggleByName(const QString &name);

    void _initSelectedMap(const Selection &ticked);
    void _rebuildLines();
    void _refreshBoxes();
    void _report();

    std::function<void(const Selection &)> _onChanged;
    QList<SsdtItem> _items;
    QHash<QString, bool> _selectedMap;
    QVBoxLayout *_layout = nullptr;
    QList<QWidget *> _lines;
    QList<CheckboxTile *> _boxes;
    int _generation = 0;
};
