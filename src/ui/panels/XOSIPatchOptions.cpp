/*
 * Builds a panel around one drop-down of target versions. The drop-down passes a choice to a
 * callback, which stores it in _selected, feeds it back to the list and then reports it outward.
 * The same report is queued for after the first frame, so the owner also hears of the starting
 * state, which is no choice.
 */
#include "ui/panels/XOSIPatchOptions.h"

#include "core/AcpiConfig.h"
#include "ui/ThemeUtil.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

XOSIPatchOptions::XOSIPatchOptions(std::function<void(const std::optional<QString> &)> onChanged,
                                   QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged))
{
    auto *note = new QLabel(u"不选择则会根据DSDT自动探测OSID版本"_s, this);
    note->setFont(ThemeUtil::font(11));
    body()->addWidget(note);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(u"OSID选择:"_s, this);
    label->setFont(ThemeUtil::font(11));
    row->addWidget(label);
    CustomDropdownButton::Settings settings;
    settings.options = versionOptions();
    settings.placeholder = u"选择XOSI的目标系统"_s;
    settings.placeholderEntry = true;
    settings.fontPixelSize = 11;
    // Captures this, because _dropdown is only assigned below; the drop-down calls back from
    // choose(). The placeholder entry arrives here as nullopt.
    settings.onChanged = [this](const std::optional<QString> &key) {
        _selected = key;
        // The drop-down shows what it is given.
        _dropdown->update(_selected, versionOptions());
        _report();
    };
    _dropdown = new CustomDropdownButton(std::move(settings), this);
    row->addWidget(_dropdown);
    row->addStretch(1);
    body()->addLayout(row);
    body()->addStretch(1);
    reportAfterFirstFrame([this] { _report(); });
}

QList<DropdownOption> XOSIPatchOptions::versionOptions()
{
    QList<DropdownOption> options;
    const auto &versions = osiStrings();
    // Walks backwards, so the last osiStrings() entry is listed first. A pair (A, B) becomes value
    // A with label "A  (B)".
    for (auto version = versions.crbegin(); version != versions.crend(); ++version)
        options.append({version->first, version->first + u"  ("_s + version->second + u')'});
    return options;
}

void XOSIPatchOptions::_report()
{
    if (_onChanged)
        _onChanged(_selected);
}
