/*
 * Shows an options record as six rows of radio choices and turns each choice into a new record.
 * The radio groups know only text: a chosen label is looked up in its row's choices, its typed
 * value becomes a change of one field, and _take merges that, redraws the rows and reports the
 * result. Labels are the keys throughout, so a caption or choice text must read the same where the
 * rows are built, explained and redrawn.
 */
#include "ui/panels/AcpiOptions.h"

#include "ui/ThemeUtil.h"
#include "ui/widgets/RadioOptionGroup.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

using namespace Qt::StringLiterals;

AcpiOptions::AcpiOptions(const AcpiConfig &config, std::function<void(const AcpiConfig &)> onChanged,
                         QWidget *parent)
    : QWidget(parent), _config(config), _onChanged(std::move(onChanged))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *title = new QLabel(u"偏好设置"_s, this);
    title->setFont(ThemeUtil::font(13, true));
    title->setContentsMargins(15, 10, 15, 10);
    title->setAutoFillBackground(true);
    QPalette band = title->palette();
    // Black at 179 of 255, about 70 % opaque. The label paints it only because autoFillBackground
    // is on.
    band.setColor(QPalette::Window, QColor(0, 0, 0, 179));
    band.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(band);
    column->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *rows = new QWidget(scroll);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(15, 10, 15, 10);
    rowsLayout->setSpacing(5);

    // Shared by the three yes/no rows; _take writes the same two labels when it redraws them.
    const QList<OptionItem<bool>> onOff{{true, u"是"_s}, {false, u"否"_s}};
    rowsLayout->addWidget(_buildOptionRow<bool>({{true, u"内置"_s}, {false, u"远程"_s}}, _config.useLocaliAsl,
                                                u"iasl模式"_s, [this](const bool &value) {
                                                    // Only the field of this row is set; copyWith keeps
                                                    // the others from the record held at that moment,
                                                    // not from the one the panel was opened with.
                                                    AcpiConfigChanges changes;
                                                    changes.useLocaliAsl = value;
                                                    _take(changes);
                                                }));
    // False stands first here, unlike in the row above. The order affects only the display, since
    // choices are matched by value and label.
    rowsLayout->addWidget(_buildOptionRow<bool>({{false, u"新版iasl"_s}, {true, u"旧版iasl-legacy"_s}},
                                                _config.useLeagcyiAsl, u"iasl编译类型"_s,
                                                [this](const bool &value) {
                                                    AcpiConfigChanges changes;
                                                    changes.useLeagcyiAsl = value;
                                                    _take(changes);
                                                }));
    rowsLayout->addWidget(
        _buildOptionRow<bool>(onOff, _config.deleteDsl, u"删除反编译.dsl文件"_s, [this](const bool &value) {
            AcpiConfigChanges changes;
            changes.deleteDsl = value;
            _take(changes);
        }));
    rowsLayout->addWidget(
        _buildOptionRow<bool>(onOff, _config.force, u"强制编译"_s, [this](const bool &value) {
            AcpiConfigChanges changes;
            changes.force = value;
            _take(changes);
        }));
    rowsLayout->addWidget(
        _buildOptionRow<bool>(onOff, _config.overwriteEFI, u"是否覆盖目标EFI"_s, [this](const bool &value) {
            AcpiConfigChanges changes;
            changes.overwriteEFI = value;
            _take(changes);
        }));
    // The labels come from acpiMatchModeValue, which _take also uses to select the current mode,
    // so the two cannot drift apart.
    QList<OptionItem<ACPIMatchMode>> modes;
    for (const ACPIMatchMode mode :
         {ACPIMatchMode::leastStrict, ACPIMatchMode::lengthOnly, ACPIMatchMode::tableIDsAndLength,
          ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders})
        modes.append({mode, acpiMatchModeValue(mode)});
    rowsLayout->addWidget(_buildOptionRow<ACPIMatchMode>(
        modes, _config.acpiMatchMode, u"ACPI匹配模式"_s,
        [this](const ACPIMatchMode &value) {
            AcpiConfigChanges changes;
            changes.acpiMatchMode = value;
            _take(changes);
        },
        true));
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
}

// Does the typed part of a row for both bool and ACPIMatchMode. The definition can stay in this
// source file because it is used only here. The returned holder contains the row and its note, and
// the caller puts it into a layout.
template <typename T>
QWidget *AcpiOptions::_buildOptionRow(const QList<OptionItem<T>> &choices, const T &current,
                                      const QString &label, std::function<void(const T &)> onChosen,
                                      bool wrap)
{
    auto *row = new QWidget(this);
    // The casts give both branches one type; pointers to the two layout classes have no common
    // type that the conditional operator would pick by itself.
    QBoxLayout *layout = wrap ? static_cast<QBoxLayout *>(new QVBoxLayout(row))
                              : static_cast<QBoxLayout *>(new QHBoxLayout(row));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *caption = new QLabel(label + u':', row);
    caption->setFont(ThemeUtil::font(11));
    layout->addWidget(caption);

    RadioOptionGroup::Settings settings;
    for (const OptionItem<T> &choice : choices) {
        // The label serves as both key and text, so labels must differ within a row.
        settings.options.append({choice.label, choice.label});
        // The first choice with the current value wins. If none matches, selected stays empty.
        if (choice.value == current && settings.selected.isEmpty())
            settings.selected = choice.label;
    }
    settings.direction = wrap ? RadioGroupDirection::wrap : RadioGroupDirection::row;
    settings.spacing = 8;
    settings.runSpacing = 6;
    settings.itemScale = 0.8;
    // Choices and callback are captured by copy, because the group goes on calling this after the
    // references passed to this method have ended.
    settings.onChanged = [choices, onChosen](const QString &chosenLabel) {
        for (const OptionItem<T> &choice : choices) {
            if (choice.label == chosenLabel) {
                onChosen(choice.value);
                return;
            }
        }
    };
    auto *group = new RadioOptionGroup(settings, row);
    layout->addWidget(group);
    if (!wrap)
        layout->addStretch(1);
    // Stored under the caption without its colon: the screen shows "强制编译:", while row() expects
    // "强制编译".
    _rows.append({label, group});

    // Under the choices: what the option does, in one short line.
    auto *holder = new QWidget(this);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(row);
    auto *note = new QLabel(holder);
    // A caption that explanations() lacks leaves the note empty, so a new row needs an entry there
    // under exactly the same text.
    for (const auto &[rowLabel, text] : explanations()) {
        if (rowLabel == label)
            note->setText(text);
    }
    note->setFont(ThemeUtil::font(10));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    _explanations.append({label, note});
    return holder;
}

const QList<std::pair<QString, QString>> &AcpiOptions::explanations()
{
    // Said as the code does it: the tool folders, the compiler, writeSSDT's "-f" and kept source,
    // the merge in place, and what the match mode writes into each entry.
    static const QList<std::pair<QString, QString>> texts{
        {u"iasl模式"_s, u"内置: 使用程序自带的 iasl 与 acpidump; 远程: 使用从工具仓库下载并校验过的版本"_s},
        {u"iasl编译类型"_s,
         u"编译生成的表所用的编译器; 旧版 iasl-legacy 只适用于 macOS 10.6 及更早的系统, 未随程序提供时无法使用"_s},
        {u"删除反编译.dsl文件"_s, u"是: 编译成功后只保留 .aml; 否: 在 .aml 旁同时保留生成的 .dsl 源码"_s},
        {u"强制编译"_s, u"以 iasl -f 编译: 表中有错误时仍生成 .aml, 并在日志中警告错误个数"_s},
        {u"是否覆盖目标EFI"_s,
         u"是: 备份后直接合并进所选 config.plist, 并把表复制到它的 ACPI 文件夹; 否: 合并结果另存到 Results"_s},
        {u"ACPI匹配模式"_s,
         u"补丁条目如何限定作用的表: 最宽松不限定; 仅长度限定表长度; 表ID和长度再限定签名与 OEM 表 ID; "
         u"启用标准化头部时还打开 NormalizeHeaders / FixHeaders"_s},
    };
    return texts;
}

QString AcpiOptions::explanation(const QString &label) const
{
    // Reads the text from the label on screen, not from the table, so it tells what the row really
    // shows.
    for (const auto &[rowLabel, note] : _explanations) {
        if (rowLabel == label)
            return note->text();
    }
    return {};
}

// The single way in for a changed option. With force off, a change to force = true gives a record
// that differs in that field alone; the same change again gives an equal record and stops at the
// comparison.
void AcpiOptions::_take(const AcpiConfigChanges &changes)
{
    const AcpiConfig next = _config.copyWith(changes);
    // Pressing the choice already selected changes nothing and reports nothing.
    if (next == _config)
        return;
    // Stored before the redraw and the report, so whatever they call already sees the new record
    // through config().
    _config = next;
    // Redraw: every row shows the record now held.
    const auto select = [this](const QString &rowLabel, const QString &choice) {
        if (RadioOptionGroup *group = row(rowLabel))
            group->setSelected(choice);
    };
    // These texts must equal the choice labels given in the constructor, since setSelected is
    // handed nothing but the label.
    select(u"iasl模式"_s, _config.useLocaliAsl ? u"内置"_s : u"远程"_s);
    select(u"iasl编译类型"_s, _config.useLeagcyiAsl ? u"旧版iasl-legacy"_s : u"新版iasl"_s);
    select(u"删除反编译.dsl文件"_s, _config.deleteDsl ? u"是"_s : u"否"_s);
    select(u"强制编译"_s, _config.force ? u"是"_s : u"否"_s);
    select(u"是否覆盖目标EFI"_s, _config.overwriteEFI ? u"是"_s : u"否"_s);
    select(u"ACPI匹配模式"_s, acpiMatchModeValue(_config.acpiMatchMode));
    // Reported last, when record and rows agree. The test is needed because calling an empty
    // std::function throws.
    if (_onChanged)
        _onChanged(_config);
}

RadioOptionGroup *AcpiOptions::row(const QString &label) const
{
    for (const auto &[rowLabel, group] : _rows)
        if (rowLabel == label)
            return group;
    // An unknown label gives null, which is why the redraw tests the group before using it.
    return nullptr;
}
