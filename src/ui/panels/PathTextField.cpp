#include "ui/panels/PathTextField.h"

#include "acpi/PciPathText.h"
#include "core/Util.h"
#include "ui/panels/OptionPanel.h"
#include "ui/widgets/CustomTextField.h"

#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PathTextField::PathTextField(PathType type, Callback onChanged, const QString &initialText,
                             const std::optional<QString> &hint, int minWidth, int maxWidth, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    CustomTextField::Settings settings;
    settings.minWidth = minWidth;
    settings.maxWidth = maxWidth;
    settings.text = initialText;
    settings.alignment = Qt::AlignLeft;
    settings.inputFilters = {&CustomTextField::dropCjk};
    settings.hint = hint.value_or(defaultHint(type));
    settings.errorText = errorText(type);
    settings.validator = [type](const QString &text) { return isValid(type, text); };
    settings.onChanged = [onChanged](const QString &text) {
        if (onChanged)
            onChanged(text, std::nullopt);
    };
    _field = new CustomTextField(std::move(settings), this);
    column->addWidget(_field);
    // The starting text goes out unchanged and unchecked, as the panels' own first report does.
    OptionPanel::afterFirstFrame(this, [onChanged, initialText] {
        if (onChanged)
            onChanged(initialText, std::nullopt);
    });
}

QString PathTextField::defaultHint(PathType type)
{
    return type == PathType::acpi ? u"填写ACPI路径"_s : u"填写PCI路径"_s;
}

QString PathTextField::errorText(PathType type)
{
    return type == PathType::acpi ? u"无效ACPI路径"_s : u"无效PCI路径"_s;
}

bool PathTextField::isValid(PathType type, const QString &text)
{
    if (text.isEmpty())
        return true;
    if (type == PathType::acpi)
        return Util::checkACPIPath(text);
    // The path in one of the two forms, optionally a blank and the device name the bridge table
    // takes after it (up to four letters and digits, a letter first), as the table reads it.
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList words = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    return !words.isEmpty() && words.size() <= 2 && Util::checkPCIPath(words.first()) &&
           PciPathText::devicePathRequests({text}).size() == 1;
}

QString PathTextField::text() const
{
    return _field->text();
}
