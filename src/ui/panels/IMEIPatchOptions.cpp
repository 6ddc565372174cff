#include "ui/panels/IMEIPatchOptions.h"

#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

const QList<std::pair<QString, QString>> &IMEIPatchOptions::_titleToValue()
{
    static const QList<std::pair<QString, QString>> labels = [] {
        const QList<std::pair<QString, QString>> choices{
            {u"搭配 7 系列芯片组的 Sandy Bridge CPU"_s, u"3A1C"_s},
            {u"搭配 6 系列芯片组的 Ivy Bridge CPU"_s, u"3A1E"_s},
            {u"需要使用 DeviceProperties 设置device-id"_s, QString()},
        };
        QList<std::pair<QString, QString>> table;
        for (const auto &[description, id] : choices)
            table.append({id.isEmpty() ? u"未启用仿冒IMEI, "_s + description
                                       : u"启用仿冒IMEI: "_s + id + u", 适用于"_s + description,
                          id});
        return table;
    }();
    return labels;
}

IMEIPatchOptions::IMEIPatchOptions(std::function<void(const std::optional<QString> &)> onChanged,
                                   QWidget *parent)
    : OptionPanel(parent), _onChanged(std::move(onChanged))
{
    SmartCheckBoxList::Settings settings;
    settings.title = u"IMEI 补丁:"_s;
    for (const auto &entry : _titleToValue())
        settings.options.append(entry.first);
    settings.multipleChoice = false;
    settings.onChanged = [this](const QStringList &ticked) {
        _selected.reset();
        for (const auto &[label, id] : _titleToValue())
            if (!ticked.isEmpty() && label == ticked.first())
                _selected = id;
        _report();
    };
    _choices = new SmartCheckBoxList(std::move(settings), this);
    body()->addWidget(_choices);
    body()->addStretch(1);
    reportAfterFirstFrame([this] { _report(); });
}

void IMEIPatchOptions::_report()
{
    if (_onChanged)
        _onChanged(_selected);
}
