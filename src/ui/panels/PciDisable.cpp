/*
 * Edits one PciDisableOptions value through a path field and two rows of radio choices. The value
 * is filled with its defaults before any control is made, and the controls take their starting
 * state from it, so screen and value agree from the beginning. Each change writes one field and
 * then reports the whole value through _report.
 */
#include "ui/panels/PciDisable.h"

#include "ui/panels/PathTextField.h"
#include "ui/widgets/RadioOptionGroup.h"

#include <QHBoxLayout>
#include <QLabel>

#include <memory>

using namespace Qt::StringLiterals;

PciDisable::PciDisable(std::function<void(const PciDisableOptions &)> onChanged, QWidget *parent)
    : OptionPanel(parent),
      _onChanged(std::move(onChanged)), _value{u"\\_SB.PCI0.PEG0.PEGP"_s, u"OFF"_s, u"GPU"_s}
{
    _pathField = new PathTextField(
        PathType::acpi,
        [this](const QString &text, const std::optional<QString> &) {
            _value.acpiPath = text;
            _report();
        },
        _value.acpiPath);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(onLineOf(_pathField->field(), caption(u"设备ACPI路径:"_s, this)), 0, Qt::AlignTop);
    pathRow->addWidget(_pathField, 0, Qt::AlignTop);
    pathRow->addStretch(1);
    body()->addLayout(pathRow);

    // A row of choices for one field of the value; the group shows the new choice after a report.
    const auto choiceRow = [this](const QString &text, QList<RadioOptionData> options,
                                  QString PciDisableOptions::*field) {
        RadioOptionGroup::Settings settings;
        settings.options = std::move(options);
        settings.selected = _value.*field;
        // The handler needs the group, but has to be handed over before the group exists. It
        // therefore shares this slot, which is filled right after construction, and must not run
        // before that.
        auto made = std::make_shared<RadioOptionGroup *>(nullptr);
        settings.onChanged = [this, made, field](const QString &chosen) {
            _value.*field = chosen;
            (*made)->setSelected(chosen);
            _report();
        };
        auto *group = new RadioOptionGroup(std::move(settings), this);
        *made = group;
        auto *row = new QHBoxLayout;
        row->addWidget(caption(text, this));
        row->addWidget(group);
        row->addStretch(1);
        body()->addLayout(row);
        return group;
    };
    _methods = choiceRow(u"禁用方式:"_s,
                         {{u"OFF"_s, u"OFF方法"_s}, {u"PS3"_s, u"PS3方法"_s}, {u"IOName"_s, u"IOName方法"_s}},
                         &PciDisableOptions::disableMethod);
    _types = choiceRow(u"设备类型:"_s,
                       {{u"GPU"_s, u"GPU显卡"_s}, {u"NVMe"_s, u"NVMe固态硬盘"_s}, {u"PCIe"_s, u"其他PCIe"_s}},
                       &PciDisableOptions::type);
    body()->addStretch(1);

    // The path field also reports by itself after its first frame, so the callback can run more
    // than once at the start.
    reportAfterFirstFrame([this] { _report(); });
}

void PciDisable::_report()
{
    if (_onChanged)
        _onChanged(_value);
}
