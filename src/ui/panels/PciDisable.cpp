#include "ui/panels/PciDisable.h"

#include "ui/panels/PathTextField.h"
#include "ui/widgets/RadioOptionGroup.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

PciDisable::PciDisable(std::function<void(const PciDisableOptions &)> onChanged, QWidget *parent)
    : OptionPanel(parent),
      _onChanged(std::move(onChanged)), _value{u"\\_SB.PCI0.PEG0.PEGP"_s, u"OFF"_s, u"GPU"_s}
{
    const auto addRow = [this](const QString &text, QWidget *input) {
        auto *row = new QHBoxLayout;
        row->addWidget(caption(text, this));
        row->addWidget(input);
        row->addStretch(1);
        body()->addLayout(row);
    };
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

    RadioOptionGroup::Settings methods;
    methods.options = {{u"OFF"_s, u"OFF方法"_s}, {u"PS3"_s, u"PS3方法"_s}, {u"IOName"_s, u"IOName方法"_s}};
    methods.selected = _value.disableMethod;
    methods.onChanged = [this](const QString &method) {
        _value.disableMethod = method;
        _methods->setSelected(method);
        _report();
    };
    _methods = new RadioOptionGroup(std::move(methods), this);
    addRow(u"禁用方式:"_s, _methods);

    RadioOptionGroup::Settings types;
    types.options = {{u"GPU"_s, u"GPU显卡"_s}, {u"NVMe"_s, u"NVMe固态硬盘"_s}, {u"PCIe"_s, u"其他PCIe"_s}};
    types.selected = _value.type;
    types.onChanged = [this](const QString &type) {
        _value.type = type;
        _types->setSelected(type);
        _report();
    };
    _types = new RadioOptionGroup(std::move(types), this);
    addRow(u"设备类型:"_s, _types);
    body()->addStretch(1);

    reportAfterFirstFrame([this] { _report(); });
}

void PciDisable::_report()
{
    if (_onChanged)
        _onChanged(_value);
}
