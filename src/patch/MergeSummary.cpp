#include "patch/MergeSummary.h"

#include "core/Log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Line = MergeSummary::Line;
using Level = MergeSummary::Line::Level;

QString quotedList(const QStringList &texts)
{
    QStringList quoted;
    for (const QString &text : texts)
        quoted << u'"' + text + u'"';
    return quoted.join(u", "_s);
}

QString configName(const MergePlan &plan)
{
    return QFileInfo(plan.configPath).fileName();
}

QString tableSection(const MergePlan &plan)
{
    return plan.type == PlistType::openCore ? u"ACPI.Add"_s : u"ACPI.SortedOrder"_s;
}

QString patchSection(const MergePlan &plan)
{
    return plan.type == PlistType::openCore ? u"ACPI.Patch"_s : u"ACPI.DSDT.Patches"_s;
}

QString dropSection(const MergePlan &plan)
{
    return plan.type == PlistType::openCore ? u"ACPI.Delete"_s : u"ACPI.DropTables"_s;
}

// What is said of one cause, without what follows from it.
QString causeText(const MergePlan &plan, const PlannedTable &table, const MergeCause &cause)
{
    const QString &name = table.name;
    const QString config = configName(plan);
    switch (cause.kind) {
    case MergeCause::Kind::sharesObjects:
        return name + u" 与 "_s + cause.other + u" 都定义了 "_s + MergeSummary::objectsText(cause.objects);
    case MergeCause::Kind::sameDataTable:
        return name + u" 与 "_s + cause.other + u" 都是 "_s + cause.objects.value(0) + u" 表"_s;
    case MergeCause::Kind::firmwareDeclares: {
        const QString origin = !cause.entries.isEmpty()
                                   ? u"固件 (经 "_s + config + u" 的 "_s + patchSection(plan) + u' ' +
                                         quotedList(cause.entries) + u" 改名后)"_s
                                   : (cause.other.isEmpty() ? u"固件"_s : cause.other);
        return name + u" 与"_s + origin + u"都定义了 "_s + MergeSummary::objectsText(cause.objects);
    }
    case MergeCause::Kind::referenceGone: {
        const QString head = name + u" 引用的 "_s + cause.objects.value(0);
        switch (cause.removal) {
        case MergeCause::Removal::rename:
            return head + u" 在 "_s + config + u" 的 "_s + patchSection(plan) + u' ' +
                   quotedList(cause.entries) + u" 改名后不再存在"_s;
        case MergeCause::Removal::drop:
            return head + u" 所在的固件表被 "_s + config + u" 的 "_s + dropSection(plan) + u' ' +
                   quotedList(cause.entries) + u" 删除"_s;
        case MergeCause::Removal::efiDsdt:
            return head + u" 在 EFI 中的 DSDT ("_s + cause.other +
                   u") 中不存在 (新表是按固件的 DSDT 生成的)"_s;
        case MergeCause::Removal::unknown:
            break;
        }
        return head + u" 在 "_s + config + u" 的改名与删除后不再存在"_s;
    }
    case MergeCause::Kind::cloverFix:
        return name + u": "_s + config + u" 中的 "_s + cause.entries.join(u"、"_s) +
               u" 已开启，Clover 自己会做同样的修复"_s;
    case MergeCause::Kind::renameOff:
        return name + u" 需要的改名 "_s + quotedList(cause.entries) + u" 在 "_s + config + u" 的 "_s +
               patchSection(plan) + u" 中是用户已停用的条目 (保持原样)"_s;
    case MergeCause::Kind::dropOff:
        return name + u" 需要的删除 "_s + quotedList(cause.entries) + u" 在 "_s + config + u" 的 "_s +
               dropSection(plan) + u" 中是用户已停用的条目 (保持原样)"_s;
    }
    return name;
}

// What the user does about it, once the table went in disabled.
QString adviceText(const MergeCause &cause)
{
    switch (cause.kind) {
    case MergeCause::Kind::sharesObjects:
    case MergeCause::Kind::sameDataTable:
    case MergeCause::Kind::firmwareDeclares:
        return u"：新表已添加为停用，请只启用其中一个"_s;
    case MergeCause::Kind::referenceGone:
        switch (cause.removal) {
        case MergeCause::Removal::rename:
            return u"：新表已添加为停用，请停用这个改名或不启用新表"_s;
        case MergeCause::Removal::drop:
            return u"：新表已添加为停用，请停用这项删除或不启用新表"_s;
        case MergeCause::Removal::efiDsdt:
            return u"：新表已添加为停用，请检查 EFI 中的 DSDT 后再启用新表"_s;
        case MergeCause::Removal::unknown:
            break;
        }
        return u"：新表已添加为停用，请检查改名与删除后再启用新表"_s;
    case MergeCause::Kind::cloverFix:
        return u"：新表已添加为停用，请只使用其中一个"_s;
    case MergeCause::Kind::renameOff:
        return u"：新表已添加为停用，如需使用请同时启用这个改名和新表"_s;
    case MergeCause::Kind::dropOff:
        return u"：新表已添加为停用，如需使用请同时启用这项删除和新表"_s;
    }
    return QString();
}

QString holderText(PlannedTable::Holder holder)
{
    switch (holder) {
    case PlannedTable::Holder::usersTable:
        return u" 不是本程序生成的表 (是用户自己的，或生成后被修改过)"_s;
    case PlannedTable::Holder::link:
        return u" 是一个链接 (合并不会经链接写入)"_s;
    case PlannedTable::Holder::other:
        return u" 不是普通文件 (是目录或其他特殊文件)"_s;
    case PlannedTable::Holder::none:
        break;
    }
    return QString();
}

QString joined(const QStringList &names)
{
    return names.join(u", "_s);
}

QString entryLine(const MergePlan &plan, const PlannedEntry &entry)
{
    QString line = u"   已存在: \""_s + entry.label + u"\" → 保留 "_s + configName(plan) + u" 中的 "_s +
                   quotedList(entry.usersComments);
    QStringList notes;
    if (!entry.usersOn)
        notes << u"已停用"_s;
    QStringList others = entry.differences;
    others.removeAll(u"Enabled"_s);
    others.removeAll(u"Disabled"_s);
    if (!others.isEmpty())
        notes << others.join(u", "_s) + u" 与本程序的不同"_s;
    if (!notes.isEmpty())
        line += u" ("_s + notes.join(u"; "_s) + u')';
    return line;
}

void entryLines(QList<Line> &lines, const MergePlan &plan, const QList<PlannedEntry> &entries,
                const QString &what, const QString &section)
{
    if (entries.isEmpty())
        return;
    const auto count = [&](PlannedEntry::Fate fate) {
        return std::count_if(entries.cbegin(), entries.cend(),
                             [fate](const PlannedEntry &entry) { return entry.fate == fate; });
    };
    const qsizetype added = count(PlannedEntry::Fate::added);
    const qsizetype off = count(PlannedEntry::Fate::addedOff);
    const qsizetype there = count(PlannedEntry::Fate::alreadyThere);
    QString line = what + u" ("_s + section + u"): 新增 "_s + QString::number(added + off) + u" 个"_s;
    if (off > 0)
        line += u" (其中 "_s + QString::number(off) + u" 个随停用的新表停用)"_s;
    line += u"，已存在 "_s + QString::number(there) + u" 个 (保留用户原有的条目，未添加重复的)"_s;
    lines << Line{Level::debug, line};
    for (const PlannedEntry &entry : entries) {
        if (entry.fate == PlannedEntry::Fate::alreadyThere &&
            (!entry.usersOn || !entry.differences.isEmpty()))
            lines << Line{Level::debug, entryLine(plan, entry)};
    }
}

} // namespace

namespace MergeSummary {

QString objectsText(const QStringList &all)
{
    QStringList objects;
    for (const QString &object : all) {
        if (std::none_of(all.cbegin(), all.cend(),
                         [&object](const QString &outer) { return object.startsWith(outer + u'.'); }))
            objects << object;
    }
    constexpr qsizetype shown = 4;
    if (objects.size() <= shown)
        return objects.join(u", "_s);
    return objects.mid(0, shown).join(u", "_s) + u" 等 "_s + QString::number(objects.size()) + u" 个对象"_s;
}

QStringList reasons(const MergePlan &plan, const PlannedTable &table)
{
    QStringList texts;
    for (const MergeCause &cause : table.causes)
        texts << causeText(plan, table, cause) + adviceText(cause);
    for (const MergeCause &cause : table.keptDespite)
        texts << causeText(plan, table, cause) + u"："_s + configName(plan) +
                     u" 中已启用这个表，保持启用，请确认是否只需启用其中一个"_s;
    return texts;
}

QList<Line> lines(const MergePlan &plan, bool planned)
{
    QList<Line> lines;
    lines << Line{Level::debug, planned ? u"=> 合并计划 (尚未写入任何文件):"_s : u"=> 合并摘要:"_s};
    if (plan.changesNothing)
        lines << Line{Level::debug, configName(plan) + u" 与 "_s +
                                        QDir::toNativeSeparators(plan.tableFolder) +
                                        u" 中已有本次合并的全部内容，无需写入任何文件"_s};

    QStringList enabled;
    QStringList unchanged;
    for (const PlannedTable &table : plan.tables) {
        if (table.fate == PlannedTable::Fate::enabled)
            enabled << table.name;
        if (table.file == PlannedTable::File::unchanged)
            unchanged << table.name;
    }
    if (!enabled.isEmpty())
        lines << Line{Level::debug,
                      u"启用的新表 ("_s + QString::number(enabled.size()) + u"): "_s + joined(enabled)};
    for (const PlannedTable &table : plan.tables) {
        for (const QString &reason : reasons(plan, table))
            lines << Line{Level::warning, reason};
        if (table.entryOff)
            lines << Line{Level::warning,
                          table.name + u": "_s + configName(plan) +
                              u" 中已有这个表的条目且为停用，保持停用 (如需使用请自行启用)"_s};
    }
    for (const PlannedTable &table : plan.tables) {
        if (table.heldBy != PlannedTable::Holder::none)
            lines << Line{Level::warning, u"注意: EFI 中的 "_s + table.snippetName +
                                              holderText(table.heldBy) + u"，保留原样；新表以 "_s +
                                              table.name + u" 放入"_s};
        if (table.file == PlannedTable::File::replacesOurs)
            lines << Line{Level::warning, u"注意: "_s + QDir(plan.tableFolder).filePath(table.name) +
                                              u" 将被新生成的同名表替换，原文件已备份到: "_s + table.keptAt};
    }
    if (!unchanged.isEmpty())
        lines << Line{Level::debug, u"EFI 中已有且内容相同的新表 ("_s + QString::number(unchanged.size()) +
                                        u"): "_s + joined(unchanged)};

    QStringList kept;
    for (const PlannedUserTable &user : plan.userTables) {
        if (!user.superseded) {
            kept << user.name;
            continue;
        }
        QString line = u"注意: "_s + user.name + u" 已由新表 "_s + user.by.join(u", "_s) +
                       u" 取代 (它定义的 "_s + objectsText(user.objects) + u" 新表中都有定义)：已从 "_s +
                       tableSection(plan) + u" 中移除"_s;
        if (!user.keptAt.isEmpty())
            line += u"，原文件已移到: "_s + user.keptAt;
        lines << Line{Level::warning, line};
    }
    if (!kept.isEmpty())
        lines << Line{Level::debug, u"保留 EFI 中已有的表 ("_s + QString::number(kept.size()) +
                                        u"，未作任何改动): "_s + joined(kept)};

    entryLines(lines, plan, plan.renames, u"改名补丁"_s, patchSection(plan));
    entryLines(lines, plan, plan.drops, u"删除补丁"_s, dropSection(plan));
    for (const QString &quirk : plan.quirks)
        lines << Line{Level::debug, u"Quirks: "_s + quirk + u" 已设为 true"_s};
    return lines;
}

QList<Line> manualSteps(const MergePlan &plan)
{
    if (plan.errorsFound)
        return {Line{Level::error, u"注意: 合并过程中发现潜在错误,请检查并修复！"_s}};
    if (plan.inPlace)
        return {};
    const QString results = QFileInfo(plan.outputPath).absolutePath();
    const QString configFolder = QFileInfo(plan.configPath).absolutePath();
    QList<Line> steps{Line{Level::warning, u"注意: 当前配置未设置为覆盖目标EFI模式!"_s},
                      Line{Level::warning, u"你需要手动进行以下操作:"_s},
                      Line{Level::warning, u"1. 你需要手动将 "_s + results +
                                               u" 目录下 config.plist 文件替换到 "_s + configFolder +
                                               u" 目录下！"_s}};
    const bool renamed = std::any_of(plan.tables.cbegin(), plan.tables.cend(), [](const PlannedTable &table) {
        return table.heldBy != PlannedTable::Holder::none;
    });
    if (!renamed) {
        steps << Line{Level::warning, u"2. 你需要手动将 "_s + results + u" 目录下所有 .aml 文件,拷贝到 "_s +
                                          plan.tableFolder + u" 目录下！"_s};
        return steps;
    }
    // Some go in under a name of their own: the files of the snippet's names must not be copied
    // over the user's.
    QStringList names;
    for (const PlannedTable &table : plan.tables) {
        names << (table.name == table.snippetName ? table.name
                                                  : table.snippetName + u" (拷贝为 "_s + table.name + u')');
    }
    steps << Line{Level::warning, u"2. 你需要手动将 "_s + results + u" 目录下的以下 .aml 文件拷贝到 "_s +
                                      plan.tableFolder + u" 目录下 (不要覆盖其中用户自己的同名表): "_s +
                                      joined(names)};
    return steps;
}

QString text(const QList<Line> &lines)
{
    QStringList texts;
    for (const Line &line : lines)
        texts << line.text;
    return texts.join(u'\n');
}

void log(const QList<Line> &lines)
{
    for (const Line &line : lines) {
        switch (line.level) {
        case Level::debug:
            Log::debug(line.text);
            break;
        case Level::warning:
            Log::warning(line.text);
            break;
        case Level::error:
            Log::error(line.text);
            break;
        }
    }
}

} // namespace MergeSummary
