/*
 * Keeps a list of ticked options and mirrors it in a row of CheckboxTile widgets. A tile only
 * reports a click; _handleChipSelection() changes the list, sets the tiles from it and then
 * reports the whole list. update() brings in the screen's values without a report, and rebuilds
 * the tiles only when the options differ.
 */
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/checkbox/CheckboxTile.h"

#include <QLabel>
#include <QVBoxLayout>

SmartCheckBoxList::SmartCheckBoxList(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings)), _selectedChoices(_settings.selected)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!_settings.title.isEmpty()) {
        _title = new QLabel(_settings.title, this);
        _title->setFont(ThemeUtil::font(_settings.titlePixelSize, true));
        _title->setContentsMargins(0, 5, 0, 5);
        column->addWidget(_title);
    }
    auto *area = new QWidget(this);
    _flow = new FlowLayout(area, 4, 2);
    column->addWidget(area);
    _rebuildTiles();
}

void SmartCheckBoxList::update(const QStringList &options, const QStringList &selected)
{
    // Compared with what the screen gave last, not with the ticks. If it gave A and the user added
    // B, another A keeps both, while B alone replaces them. The test must come before the stored
    // list is overwritten.
    if (selected != _settings.selected)
        _selectedChoices = selected;
    _settings.selected = selected;
    if (options == _settings.options) {
        for (CheckboxTile *tile : std::as_const(_tiles))
            tile->setValue(_selectedChoices.contains(tile->label()));
        return;
    }
    _settings.options = options;
    // Filtering the ticks, not the options, keeps the order in which they were ticked.
    QStringList kept;
    for (const QString &choice : std::as_const(_selectedChoices))
        if (options.contains(choice))
            kept.append(choice);
    _selectedChoices = kept;
    _rebuildTiles();
}

void SmartCheckBoxList::_handleChipSelection(const QString &option, bool ticked)
{
    if (_settings.multipleChoice) {
        if (ticked)
            _selectedChoices.append(option);
        else
            _selectedChoices.removeOne(option);
    } else {
        _selectedChoices = ticked ? QStringList{option} : QStringList{};
    }
    // Tiles do not tick themselves, and in single choice the one ticked before must be cleared
    // too.
    for (CheckboxTile *tile : std::as_const(_tiles))
        tile->setValue(_selectedChoices.contains(tile->label()));
    // Comes last, as the callback may call update() and replace the tiles walked above.
    if (_settings.onChanged)
        _settings.onChanged(_selectedChoices);
}

void SmartCheckBoxList::_rebuildTiles()
{
    // A screen may rebuild from inside a tile's own report: the old tiles go once it has returned.
    for (CheckboxTile *tile : std::as_const(_tiles)) {
        // Hidden now because deletion waits for the event loop, and the old tiles would show
        // beside the new ones until then.
        tile->hide();
        tile->deleteLater();
    }
    _tiles.clear();
    for (const QString &option : std::as_const(_settings.options)) {
        auto *tile = new CheckboxTile(
            option, _selectedChoices.contains(option),
            [this, option](bool ticked) { _handleChipSelection(option, ticked); }, {}, _flow->parentWidget());
        _flow->addWidget(tile);
        _tiles.append(tile);
    }
}
