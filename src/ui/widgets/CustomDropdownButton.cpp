#include "ui/widgets/CustomDropdownButton.h"

#include "ui/ThemeUtil.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace {

// Shows a hint while no entry is chosen: a read-only line edit carries the placeholder text.
class HintComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        // Opening the list gives up the keyboard focus of whatever field had it.
        if (QWidget *focused = window()->focusWidget(); focused && focused != this)
            focused->clearFocus();
        QComboBox::showPopup();
    }
};

} // namespace

CustomDropdownButton::CustomDropdownButton(Settings settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _combo = new HintComboBox(this);
    _combo->setFont(ThemeUtil::font(_settings.fontPixelSize));
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(_combo);
    row->addStretch(1);
    connect(_combo, &QComboBox::activated, this, [this](int index) { choose(index); });
    _rebuild();
}

QList<DropdownOption> CustomDropdownButton::_getUniqueOptions(const QList<DropdownOption> &options)
{
    QList<DropdownOption> unique;
    for (const DropdownOption &option : options) {
        auto existing = std::find_if(unique.begin(), unique.end(), [&option](const DropdownOption &kept) {
            return kept.value == option.value;
        });
        if (existing == unique.end())
            unique.append(option);
        else
            existing->label = option.label;
    }
    return unique;
}

QList<DropdownOption> CustomDropdownButton::entries() const
{
    QList<DropdownOption> list;
    if (_settings.placeholderEntry)
        list.append({_settings.placeholder, _settings.placeholder});
    list.append(_getUniqueOptions(_settings.options));
    return list;
}

std::optional<QString> CustomDropdownButton::_getValidValue() const
{
    if (!_settings.value)
        return std::nullopt;
    if (_settings.placeholderEntry && _settings.value->isEmpty())
        return std::nullopt;
    for (const DropdownOption &entry : entries())
        if (entry.value == *_settings.value)
            return _settings.value;
    return std::nullopt;
}

void CustomDropdownButton::update(const std::optional<QString> &value, const QList<DropdownOption> &options)
{
    _settings.value = value;
    _settings.options = options;
    _rebuild();
}

void CustomDropdownButton::choose(int index)
{
    const QList<DropdownOption> list = entries();
    if (index < 0 || index >= list.size())
        return;
    _combo->clearFocus();
    const DropdownOption &entry = list.at(index);
    if (!_settings.onChanged)
        return;
    if (_settings.placeholderEntry && entry.value == _settings.placeholder)
        _settings.onChanged(std::nullopt);
    else
        _settings.onChanged(entry.value);
}

void CustomDropdownButton::_rebuild()
{
    const QSignalBlocker blocker(_combo);
    _combo->clear();
    const QList<DropdownOption> list = entries();
    for (const DropdownOption &entry : list)
        _combo->addItem(entry.label, entry.value);
    const std::optional<QString> shown = _getValidValue();
    int index = -1;
    if (shown) {
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).value == *shown) {
                index = i;
                break;
            }
        }
    }
    _combo->setCurrentIndex(index);
    _combo->setPlaceholderText(_settings.placeholderEntry ? _settings.placeholder : QString());
}
