/*
 * Keeps one PnlfOptions value in step with a path field, a UID field, a dropdown of known UIDs and
 * a switch. Each control's handler writes its own part of _value and then calls _report, which
 * hands the whole value to the callback. The UID can come from two controls: typing updates the
 * dropdown, and choosing rewrites the field. _showUidInDropdown reads the field's text, so the
 * field has to hold the new text before it is called.
 */
#include "ui/panels/PNLFPatchOptions.h"

#include "core/AcpiConfig.h"
#include "ui/panels/PathTextField.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/TipSwitch.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Keeps ASCII digits only and cuts the result to three, so what is left cannot exceed 999:
// "a1b4c999" becomes "14999" and then "149".
QString keepDigits(const QString &text)
{
    QString kept;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            kept.append(c);
    return kept.left(3);
}

// Gives none for text without a usable number. Empty text passes isValidUid, as a blank field is
// no error there, but it must not turn into a UID; "014" gives 14.
std::optional<int> uidOf(const QString &text)
{
    bool ok = false;
    const int uid = text.toInt(&ok, 10);
    if (!ok || !PNLFPatchOptions::isValidUid(text) || text.isEmpty())
        return std::nullopt;
    return uid;
}

} // namespace

PNLFPatchOptions::PNLFPatchOptions(std::function<void(const PnlfOptions &)> onChanged, QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged))
{
    auto *pathRow = new QHBoxLayout;
    _pathField = new PathTextField(
        PathType::acpi,
        [this](const QString &text, const std::optional<QString> &) {
            _value.igpuPath = text;
            _report();
        },
        QString(), u"当选择UID=14时,建议补充IGPU ACPI路径"_s, 280);
    pathRow->addWidget(onLineOf(_pathField->field(), caption(u"设备ACPI路径:"_s, this)), 0, Qt::AlignTop);
    pathRow->addWidget(_pathField, 0, Qt::AlignTop);
    pathRow->addStretch(1);
    body()->addLayout(pathRow);

    auto *uidRow = new QHBoxLayout;
    CustomTextField::Settings uid;
    uid.minWidth = 70;
    uid.maxWidth = 70;
    uid.alignment = Qt::AlignLeft;
    uid.inputFilters = {&keepDigits};
    uid.hint = u"必填项"_s;
    uid.errorText = u"UID值无效"_s;
    uid.validator = &isValidUid;
    // Uses _dropdown, which is made further down, so this handler must not run before the
    // constructor has got there.
    uid.onChanged = [this](const QString &text) {
        _value.uid = uidOf(text);
        _showUidInDropdown();
        _report();
    };
    _uidField = new CustomTextField(std::move(uid), this);
    uidRow->addWidget(onLineOf(_uidField, caption(u"UID类型:"_s, this)), 0, Qt::AlignTop);
    uidRow->addWidget(_uidField, 0, Qt::AlignTop);
    CustomDropdownButton::Settings uids;
    uids.options = uidOptions();
    uids.placeholder = u"为PNLF选择UID"_s;
    uids.placeholderEntry = true;
    uids.fontPixelSize = 11;
    // No choice empties the field and clears the UID.
    uids.onChanged = [this](const std::optional<QString> &chosen) {
        // Setting the field here is not an edit: its own report does not run.
        _uidField->setText(chosen.value_or(QString()));
        _value.uid = chosen ? uidOf(*chosen) : std::nullopt;
        // Has to come after setText above, since it passes on the text the field holds now.
        _showUidInDropdown();
        _report();
    };
    _dropdown = new CustomDropdownButton(std::move(uids), this);
    uidRow->addWidget(onLineOf(_uidField, _dropdown), 0, Qt::AlignTop);
    uidRow->addStretch(1);
    body()->addLayout(uidRow);

    _registers = new TipSwitch(_value.includeRegisters, u"是否补充IGPU寄存器信息"_s,
                               u"当选择UID=14时,建议开启。如果不开启,可能会遇到最大亮度受限或其他问题"_s,
                               [this](bool on) {
                                   _value.includeRegisters = on;
                                   _report();
                               });
    body()->addWidget(_registers, 0, Qt::AlignLeft);
    body()->addStretch(1);
    reportAfterFirstFrame([this] { _report(); });
}

QList<DropdownOption> PNLFPatchOptions::uidOptions()
{
    QList<DropdownOption> options;
    for (const PnlfUidRow &row : PNLFUIDs())
        options.append(
            {QString::number(row.uid), u"UID: "_s + QString::number(row.uid) + u"  |  "_s + row.platform});
    return options;
}

// The digit check is needed besides the range, because toInt also takes signs and surrounding
// blanks: "+14" converts to 14 and is in range, but is refused for its "+".
bool PNLFPatchOptions::isValidUid(const QString &text)
{
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int uid = text.toInt(&ok, 10);
    return ok && uid >= 0 && uid <= 999 &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Passes the option list again along with the text, so both are replaced in one call.
void PNLFPatchOptions::_showUidInDropdown()
{
    _dropdown->update(_uidField->text(), uidOptions());
}

void PNLFPatchOptions::_report()
{
    if (_onChanged)
        _onChanged(_value);
}
