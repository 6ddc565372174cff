/*
 * Wraps a ToggleSwitch of fixed size and remembers the last value it reported. A tap goes through
 * the inner switch to the lambda set as its onChanged, which stores the value and passes it to the
 * caller's function.
 */
#include "ui/widgets/TipSwitch.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/ToggleSwitch.h"

#include <QHBoxLayout>

TipSwitch::TipSwitch(bool value, const QString &label, const QString &tooltip,
                     std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent), _checked(value), _onChanged(std::move(onChanged))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    ToggleSwitch::Settings settings;
    settings.value = value;
    settings.label = label;
    settings.width = 40;
    settings.height = 20;
    settings.activeColor = ThemeUtil::current().primary;
    QColor inactive = ThemeUtil::current().unselected;
    inactive.setAlpha(60);
    settings.inactiveColor = inactive;
    settings.animationMs = 200;
    settings.onChanged = [this](bool on) {
        // Stored before the report, so a callback that asks checked() gets the new value.
        _checked = on;
        if (_onChanged)
            _onChanged(on);
    };
    _switch = new ToggleSwitch(settings, this);
    row->addWidget(_switch, 0, Qt::AlignLeft);
    setToolTip(tooltip);
    _switch->setToolTip(tooltip);
}

void TipSwitch::setValue(bool) {}
