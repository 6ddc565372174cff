#include "patch/PatchConfig.h"

PatchConfig::PatchConfig(QObject *parent) : QObject(parent) {}

void PatchConfig::setPanelVisible(bool visible)
{
    if (_panelVisible == visible)
        return;
    _panelVisible = visible;
    emit panelVisibleChanged(visible);
}

void PatchConfig::setOptionValue(const QVariant &value)
{
    // Same kind and equal: unset and unset are, an unset value and an empty text are not, nor is the
    // integer 1 and the real 1.0 (QVariant would compare those as numbers).
    if (_optionValue.metaType() == value.metaType() && _optionValue == value)
        return;
    _optionValue = value;
    emit optionValueChanged(value);
}
