/*
 * Builds one RadioOptionItem per option in the chosen layout and passes their taps to onChanged. A
 * tap does not alter the group's selection; only setSelected does, and it reports nothing back, so
 * calling it from the callback causes no loop.
 */
#include "ui/widgets/RadioOptionGroup.h"

#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/RadioOptionItem.h"

#include <QBoxLayout>

RadioOptionGroup::RadioOptionGroup(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings))
{
    QLayout *layout = nullptr;
    switch (_settings.direction) {
    case RadioGroupDirection::row:
        layout = new QHBoxLayout(this);
        layout->setSpacing(_settings.spacing);
        break;
    case RadioGroupDirection::column:
        layout = new QVBoxLayout(this);
        // A column has a fixed gap of 6 and ignores the spacing setting.
        layout->setSpacing(6);
        break;
    case RadioGroupDirection::wrap:
        layout = new FlowLayout(this, _settings.spacing, _settings.runSpacing);
        break;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    for (const RadioOptionData &option : std::as_const(_settings.options)) {
        auto *item = new RadioOptionItem(
            option.value, option.label, _settings.itemScale,
            [this](const QString &value) {
                if (value.isEmpty() || !_settings.onChanged)
                    return;
                _settings.onChanged(value);
            },
            this);
        item->setSelected(option.value == _settings.selected);
        layout->addWidget(item);
        _items.append(item);
    }
    // The stretch takes the spare room and keeps the items packed at the start. The cast gives
    // null for FlowLayout, which needs no stretch.
    if (auto *box = qobject_cast<QBoxLayout *>(layout))
        box->addStretch(1);
}

void RadioOptionGroup::setSelected(const QString &value)
{
    _settings.selected = value;
    // Every item is updated, so the old choice is cleared too; a value that no option has leaves
    // none selected.
    for (RadioOptionItem *item : std::as_const(_items))
        item->setSelected(item->value() == value);
}

RadioOptionItem *RadioOptionGroup::item(const QString &label) const
{
    // With equal labels the first option wins.
    for (RadioOptionItem *item : _items)
        if (item->label() == label)
            return item;
    return nullptr;
}
