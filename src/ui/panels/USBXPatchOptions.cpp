/*
 * Turns a list of ticked labels back into the USB properties they stand for. The labels are the
 * only link between the check boxes and the property table, so label and the change handler must
 * agree on the separator. _current starts as the full default list and is rebuilt from the ticks
 * at each change.
 */
#include "ui/panels/USBXPatchOptions.h"

#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString separator = u": "_s;

} // namespace

USBXPatchOptions::USBXPatchOptions(std::function<void(const SSDT::UsbxProperties &)> onChanged,
                                   QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged)), _current(SSDT::defaultUsbxProperties())
{
    SmartCheckBoxList::Settings settings;
    settings.title = u"USBX 补丁:"_s;
    settings.multipleChoice = true;
    for (const auto &property : SSDT::defaultUsbxProperties())
        settings.options.append(label(property));
    for (const auto &property : std::as_const(_current))
        settings.selected.append(label(property));
    // The outer loop runs over the ticks, so the result keeps their order and not the table's.
    // "kUSBSleepPowerSupply: 0x13EC" is cut to the name before the separator, and the value is
    // taken from the table; a property with an empty value is left out.
    settings.onChanged = [this](const QStringList &ticked) {
        const SSDT::UsbxProperties table = SSDT::defaultUsbxProperties();
        SSDT::UsbxProperties next;
        for (const QString &tickedLabel : ticked) {
            const QString name = tickedLabel.section(separator, 0, 0);
            for (const auto &property : table)
                if (property.first == name && !property.second.isEmpty())
                    next.append(property);
        }
        _current = next;
        _report();
    };
    _choices = new SmartCheckBoxList(std::move(settings), this);
    body()->addWidget(_choices);
    body()->addStretch(1);
    reportAfterFirstFrame([this] { _report(); });
}

QString USBXPatchOptions::label(const std::pair<QString, QString> &property)
{
    return property.first + separator + property.second;
}

void USBXPatchOptions::_report()
{
    if (_onChanged)
        _onChanged(_current);
}
