#include "ui/panels/GpuSpoof.h"

#include "patch/PciData.h"
#include "ui/ThemeUtil.h"
#include "ui/panels/PathTextField.h"
#include "ui/widgets/CustomTextField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString cardPlaceholder = u"选择需要仿冒的显卡设备"_s;
const QString labelSeparator = u"  :  "_s;

QString keepHexDigits(const QString &text)
{
    QString kept;
    for (const QChar c : text)
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
            kept.append(c);
    return kept.left(4);
}

// What a field stands for: its text while valid, nothing while in error.
QString reported(const CustomTextField *field)
{
    return field->hasError() ? QString() : field->text();
}

} // namespace

GpuSpoof::GpuSpoof(std::function<void(const GpuSpoofOptions &)> onChanged, QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged)), _acpiPath(u"\\_SB.PCI0.PEG0.PEGP"_s)
{
    auto *pathRow = new QHBoxLayout;
    _pathField = new PathTextField(
        PathType::acpi,
        [this](const QString &text, const std::optional<QString> &) {
            _acpiPath = text;
            _report();
        },
        _acpiPath);
    pathRow->addWidget(onLineOf(_pathField->field(), caption(u"设备ACPI路径:"_s, this)), 0, Qt::AlignTop);
    pathRow->addWidget(_pathField, 0, Qt::AlignTop);
    pathRow->addStretch(1);
    body()->addLayout(pathRow);

    // The card names are long: the row scrolls sideways rather than widen the panel.
    auto *cardRow = new QHBoxLayout;
    cardRow->addWidget(caption(u"仿冒显卡ID数据库:"_s, this));
    CustomDropdownButton::Settings cards;
    cards.options = cardOptions();
    cards.placeholder = cardPlaceholder;
    cards.placeholderEntry = true;
    cards.fontPixelSize = 11;
    cards.onChanged = [this](const std::optional<QString> &value) { _onCardChosen(value); };
    _dropdown = new CustomDropdownButton(std::move(cards));
    auto *cardScroll = new QScrollArea(this);
    cardScroll->setWidget(_dropdown);
    cardScroll->setWidgetResizable(true);
    cardScroll->setFrameShape(QFrame::NoFrame);
    cardScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cardScroll->viewport()->setAutoFillBackground(false);
    cardScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cardScroll->setFixedHeight(_dropdown->sizeHint().height() + 14);
    _keepCardWhole();
    cardRow->addWidget(cardScroll, 1);
    body()->addLayout(cardRow);

    auto *fakeRow = new QHBoxLayout;
    CustomTextField::Settings id;
    id.minWidth = 90;
    id.maxWidth = 90;
    id.alignment = Qt::AlignCenter;
    id.inputFilters = {&keepHexDigits};
    id.hint = u"例如: 73BF"_s;
    id.errorText = u"需要4位十六进制字符"_s;
    id.validator = &isValidDeviceId;
    id.onChanged = [this](const QString &) { _report(); };
    _deviceId = new CustomTextField(std::move(id), this);
    fakeRow->addWidget(onLineOf(_deviceId, caption(u" 仿冒显卡ID:"_s, this)), 0, Qt::AlignTop);
    fakeRow->addWidget(_deviceId, 0, Qt::AlignTop);
    fakeRow->addSpacing(12);
    CustomTextField::Settings model;
    model.minWidth = 160;
    model.maxWidth = 400;
    model.alignment = Qt::AlignLeft;
    model.inputFilters = {&CustomTextField::dropCjk};
    model.hint = u"选填项,显卡名称"_s;
    model.errorText = u"显卡名称只能包含ASCII字符,且不能包含双引号"_s;
    model.validator = &isValidModel;
    model.onChanged = [this](const QString &) { _report(); };
    _model = new CustomTextField(std::move(model), this);
    fakeRow->addWidget(onLineOf(_model, caption(u" 仿冒显卡名称:"_s, this)), 0, Qt::AlignTop);
    fakeRow->addWidget(_model, 0, Qt::AlignTop);
    fakeRow->addStretch(1);
    body()->addLayout(fakeRow);
    body()->addStretch(1);

    reportAfterFirstFrame([this] { _report(); });
}

QList<DropdownOption> GpuSpoof::cardOptions()
{
    QList<DropdownOption> options;
    const auto &table = PciData::gpuInfoMap();
    for (auto row = table.crbegin(); row != table.crend(); ++row) {
        const QString text = PciData::getGpuNameWithOriginId(row->first).value_or(u"未知显卡型号"_s) +
                             labelSeparator + u'[' + row->first + u']';
        options.append({text, text});
    }
    return options;
}

bool GpuSpoof::isValidDeviceId(const QString &text)
{
    static const QRegularExpression fourHexDigits(QRegularExpression::anchoredPattern(u"[0-9a-fA-F]{4}"_s));
    return text.isEmpty() || fourHexDigits.match(text).hasMatch();
}

bool GpuSpoof::isValidModel(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != u'"'; });
}

GpuSpoofOptions GpuSpoof::value() const
{
    return GpuSpoofOptions{_acpiPath, reported(_deviceId), reported(_model)};
}

void GpuSpoof::_onCardChosen(const std::optional<QString> &value)
{
    _shownCard = value.value_or(QString());
    _dropdown->update(_shownCard, cardOptions());
    _keepCardWhole();
    if (!value) {
        _deviceId->setText(QString());
        _model->setText(QString());
    } else if (const QStringList parts = value->split(labelSeparator); parts.size() == 2) {
        static const QRegularExpression brackets(u"^\\[|\\]$"_s);
        const QString key = parts.at(1).trimmed().remove(brackets);
        _deviceId->setText(PciData::getDevicespoofId(key).value_or(QString()));
        _model->setText(PciData::getGpuNameWithOriginId(key).value_or(QString()));
    }
    _report();
}

void GpuSpoof::_keepCardWhole()
{
    // The row scrolls sideways instead of cutting the card's name.
    _dropdown->setMinimumWidth(_dropdown->sizeHint().width());
}

void GpuSpoof::_report()
{
    if (_onChanged)
        _onChanged(value());
}
