#include "ui/widgets/CustomDropdownButton.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/WheelGuard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace {

// As wide as the text it shows (the chosen entry, else the placeholder), not as its widest entry;
// in a narrow row it gives way down to a few characters (the open list still shows every entry
// whole).
class HintComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    [[nodiscard]] QSize sizeHint() const override { return _sizeFor(_shownTextWidth()); }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        return _sizeFor(std::min(_shownTextWidth(), fontMetrics().horizontalAdvance(u'x') * 8));
    }

    void showPopup() override
    {
        // Opening the list gives up the keyboard focus of whatever field had it.
        if (QWidget *focused = window()->focusWidget(); focused && focused != this)
            focused->clearFocus();
        QComboBox::showPopup();
    }

protected:
    // As the box draws itself, with a text longer than the box cut by an ellipsis.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        if (currentIndex() < 0 && !placeholderText().isEmpty()) {
            option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
            option.currentText = placeholderText();
        }
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

private:
    [[nodiscard]] int _shownTextWidth() const
    {
        const QString shown = currentIndex() >= 0 ? currentText() : placeholderText();
        // A pixel either side: the style draws the label inset by one.
        return fontMetrics().horizontalAdvance(shown) + 2;
    }

    [[nodiscard]] QSize _sizeFor(int textWidth) const
    {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize text(textWidth, std::max(fontMetrics().height(), 14) + 2);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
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
    // A wheel passing over the list on its way down the panel must not change the choice.
    WheelGuard::protect(_combo);
    // At the left, as wide as its text within what the row gives (the box may be wider).
    row->addWidget(_combo, 0, Qt::AlignLeft);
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
    // Another text shown, another width.
    _combo->updateGeometry();
}
