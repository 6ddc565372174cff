/*
 * Turns a merge plan into the user's Chinese text: what is about to happen, or, from the same
 * plan, what has happened. lines() walks the plan in a fixed order and gives a list of lines, each
 * with a level, a kind, the table or entry it concerns and its wording; the helpers above it build
 * that wording and choose future or past tense from one flag. manualSteps() adds what the user
 * still has to do when the merge was not made in place. text() and log() take such lists and join
 * them or send them on by level. The plan is only read, and no state is kept between calls.
 */
#include "patch/MergeSummary.h"

#include "core/Log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Line = MergeSummary::Line;
using Level = MergeSummary::Line::Level;
using LineKind = MergeSummary::Line::Kind;

// What will happen (the plan, before anything is written) or what happened (the summary).
QString when(bool planned, const QString &future, const QString &past)
{
    // Both wordings are built by the caller before one is chosen, so each must be valid to build
    // in either tense.
    return planned ? future : past;
}

QString quotedList(const QStringList &texts)
{
    // An empty list gives an empty string, not a pair of quotes; entriesIn() checks for that
    // itself so as not to leave a blank at the end.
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
    // Any type other than OpenCore gets the Clover section name, an unknown type included;
    // patchSection() and dropSection() choose the same way.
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

// The configuration's entries of a section: "config.plist 的 ACPI.Patch "EC0 to EC"".
QString entriesIn(const MergePlan &plan, const QString &section, const QStringList &entries)
{
    return configName(plan) + u" 的 "_s + section +
           (entries.isEmpty() ? QString() : u' ' + quotedList(entries));
}

QString goesInOff(bool planned)
{
    // Carries no punctuation at either end: offText() puts the mark before it and any advice after
    // it.
    return when(planned, u"新表将以停用状态添加"_s, u"新表已以停用状态添加"_s);
}

QString keptOn(const MergePlan &plan)
{
    // Needs no tense: the user's entry is on before the merge and stays on after it, so the same
    // words fit the plan and the summary.
    return configName(plan) + u" 中已启用这个表 (用户的条目)，保持启用"_s;
}

// The objects a table names that the configuration takes away, gathered into one line: the table
// was made on the bare firmware, and the remedy is one (make it again as the EFI boots).
QString goneText(const MergePlan &plan, const PlannedTable &table, const QList<MergeCause> &causes)
{
    // firmwareNames and bootNames run in parallel, the name at one index becoming the name at the
    // same index of the other, so they must grow together. The two joined lists in the clause
    // below can be read as pairs only because of that.
    QStringList firmwareNames;
    QStringList bootNames;
    QStringList renames;
    QStringList clauses;
    // Those without a name at boot, by what takes them away.
    QList<std::pair<MergeCause, QStringList>> others;
    for (const MergeCause &cause : causes) {
        // causeLines() hands over the table's whole list of causes, so the other kinds are passed
        // over here.
        if (cause.kind != MergeCause::Kind::referenceGone)
            continue;
        if (cause.removal == MergeCause::Removal::rename && !cause.bootName.isEmpty()) {
            // Several causes may share one renamed name. It is listed once, with the boot name of
            // the first, while the entries of the later causes are still gathered below.
            if (!firmwareNames.contains(cause.firmwareName)) {
                firmwareNames << cause.firmwareName;
                bootNames << cause.bootName;
            }
            for (const QString &entry : cause.entries) {
                if (!renames.contains(entry))
                    renames << entry;
            }
            continue;
        }
        // Causes are put together only when what takes the object away, the entries in their order
        // and the other table all agree, because one clause can name only one culprit. Two objects
        // lost to the same drop thus give one clause with both names.
        const auto same = std::find_if(others.begin(), others.end(), [&cause](const auto &other) {
            return other.first.removal == cause.removal && other.first.entries == cause.entries &&
                   other.first.other == cause.other;
        });
        // value(0) gives an empty string for a cause without objects, where an index would be out
        // of range.
        if (same == others.end())
            others.append({cause, {cause.objects.value(0)}});
        else
            same->second << cause.objects.value(0);
    }
    // With EC0 renamed to EC by the entry "EC0 to EC", the clause says the table was made for EC0,
    // which the EFI renames to EC, and names that entry in brackets. The pronoun is plural from
    // two names on.
    if (!firmwareNames.isEmpty())
        clauses << u"按固件名 "_s + firmwareNames.join(u"、"_s) + u" 生成, 而 EFI 把"_s +
                       (firmwareNames.size() == 1 ? u"它"_s : u"它们"_s) + u"改名为 "_s +
                       bootNames.join(u"、"_s) + u" ("_s + entriesIn(plan, patchSection(plan), renames) +
                       u')';
    for (const auto &[cause, objects] : std::as_const(others)) {
        const QString named = MergeSummary::objectsText(objects);
        switch (cause.removal) {
        // Only renames without a boot name get here, the others having gone into the paired
        // clause, so this one can say no more than that the object is gone.
        case MergeCause::Removal::rename:
            clauses << u"引用的 "_s + named + u" 在 "_s + entriesIn(plan, patchSection(plan), cause.entries) +
                           u" 改名后不再存在"_s;
            break;
        case MergeCause::Removal::drop:
            clauses << u"引用的 "_s + named + u" 所在的固件表被 EFI 删除 ("_s +
                           entriesIn(plan, dropSection(plan), cause.entries) + u')';
            break;
        case MergeCause::Removal::efiDsdt:
            clauses << u"按固件的 DSDT 生成, 而 EFI 用自己的 DSDT ("_s + cause.other +
                           u") 取代了它, 其中没有 "_s + named;
            break;
        case MergeCause::Removal::unknown:
            clauses << u"引用的 "_s + named + u" 在 "_s + configName(plan) + u" 的改名与删除后不再存在"_s;
            break;
        }
    }
    // The advice to generate the table again stands once at the end, however many clauses precede
    // it. Its colon is why the texts that follow this kind of cause go on with a semicolon.
    return table.name + u' ' + clauses.join(u"; "_s) + u": 请按 EFI 加载后重新生成"_s;
}

// What is said of one cause, without what follows from it.
QString causeText(const MergePlan &plan, const PlannedTable &table, const MergeCause &cause)
{
    const QString &name = table.name;
    const QString config = configName(plan);
    switch (cause.kind) {
    case MergeCause::Kind::sharesObjects:
        return name + u" 与 EFI 中的 "_s + cause.other + u" 都定义了 "_s +
               MergeSummary::objectsText(cause.objects);
    case MergeCause::Kind::sameDataTable:
        return name + u" 与 EFI 中的 "_s + cause.other + u" 都是 "_s + cause.objects.value(0) + u" 表"_s;
    case MergeCause::Kind::firmwareDeclares: {
        // The firmware cannot be switched off: what it provides, the new table is not needed for.
        const QString origin =
            !cause.entries.isEmpty()
                ? u"固件 (经 "_s + entriesIn(plan, patchSection(plan), cause.entries) + u" 改名后)"_s
                : (cause.other.isEmpty() ? u"固件"_s : cause.other);
        // A blank only after Latin text or a bracket.
        const QString gap = origin.back().unicode() < 0x2E80 ? u" "_s : QString();
        // The origin is never empty here, which back() relies on: each branch above gives a fixed
        // text or a name tested as not empty. The bound 0x2E80 is where the CJK blocks begin: a
        // name ending in "T" (0x54) or the closing bracket gets a blank, 固件 does not.
        return name + u": "_s + origin + gap + u"已提供 "_s + MergeSummary::objectsText(cause.objects) +
               u"，不需要这个表"_s;
    }
    case MergeCause::Kind::referenceGone:
        return goneText(plan, table, {cause});
    case MergeCause::Kind::cloverFix:
        return name + u": "_s + config + u" 中的 "_s + cause.entries.join(u"、"_s) +
               u" 已开启，Clover 自己会做同样的修复，不需要这个表"_s;
    case MergeCause::Kind::renameOff:
        return name + u" 需要的改名 "_s + quotedList(cause.entries) + u" 在 "_s + config + u" 的 "_s +
               patchSection(plan) + u" 中是用户已停用的条目 (保持原样)"_s;
    case MergeCause::Kind::dropOff:
        return name + u" 需要的删除 "_s + quotedList(cause.entries) + u" 在 "_s + config + u" 的 "_s +
               dropSection(plan) + u" 中是用户已停用的条目 (保持原样)"_s;
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // added later. Until it is handled, such a cause would show as the bare table name.
    return name;
}

// What follows for the new table, which goes in off. The user's own table, rename or drop stays as
// it is, and is never what the user is told to switch off.
QString offText(const MergeCause &cause, bool planned)
{
    switch (cause.kind) {
    case MergeCause::Kind::sharesObjects:
    case MergeCause::Kind::sameDataTable:
        // The other table is named as staying as it is, so the user can see which of the two gave
        // way.
        return u"：为免重复定义，"_s + goesInOff(planned) + u"，"_s + cause.other + u" 保持原样"_s;
    case MergeCause::Kind::firmwareDeclares:
    case MergeCause::Kind::cloverFix:
        return u"："_s + goesInOff(planned);
    case MergeCause::Kind::referenceGone:
        // A semicolon, since goneText() has already used its colon for the advice.
        return u"; "_s + goesInOff(planned);
    case MergeCause::Kind::renameOff:
        // Both must be switched on together: the table needs the rename, and both are off at this
        // point.
        return u"："_s + goesInOff(planned) + u"；如需使用，请同时启用这个改名和新表"_s;
    case MergeCause::Kind::dropOff:
        return u"："_s + goesInOff(planned) + u"；如需使用，请同时启用这项删除和新表"_s;
    }
    return QString();
}

// What the user may do about a table that stays on under the user's own entry.
QString keptOnText(const MergePlan &plan, const PlannedTable &table, const MergeCause &cause)
{
    // The same choice of mark as in offText(), for the same reason: the text of a lost reference
    // already holds a colon.
    const QString lead = cause.kind == MergeCause::Kind::referenceGone ? u"; "_s : u"："_s;
    QString remedy;
    switch (cause.kind) {
    case MergeCause::Kind::sharesObjects:
    case MergeCause::Kind::sameDataTable:
        // The advice is about the program's own table, not the one in cause.other, which may be
        // the user's.
        remedy = u"；两者只需其一时，请停用本程序的 "_s + table.name;
        break;
    case MergeCause::Kind::firmwareDeclares:
    case MergeCause::Kind::cloverFix:
        remedy = u"；不需要时可停用本程序的 "_s + table.name;
        break;
    // Nothing to add: goneText() already tells the user to generate the table again.
    case MergeCause::Kind::referenceGone:
        break;
    case MergeCause::Kind::renameOff:
        // Unlike in offText(), only the rename is asked for, because the table itself is already
        // on.
        remedy = u"；请同时启用这个改名"_s;
        break;
    case MergeCause::Kind::dropOff:
        remedy = u"；请同时启用这项删除"_s;
        break;
    }
    return lead + keptOn(plan) + remedy;
}

// One line per cause, the objects a rename or drop takes away in one line for the table.
void causeLines(QList<Line> &lines, const MergePlan &plan, const PlannedTable &table, bool planned)
{
    // The flag decides both the kind of the line and what follows from the cause, so each list
    // must be passed with its own value: true for the causes that put the table in off, false for
    // those it stays on in spite of.
    const auto add = [&](const QList<MergeCause> &causes, bool off) {
        // Counted afresh for each call, so a lost reference in both lists is told once in each.
        bool goneSaid = false;
        for (const MergeCause &cause : causes) {
            const bool gone = cause.kind == MergeCause::Kind::referenceGone;
            if (gone && goneSaid)
                continue;
            goneSaid = goneSaid || gone;
            // The first lost reference gets the whole list and speaks for the later ones, which
            // are then skipped. Causes of lost, shared, lost thus give two lines: one for both
            // lost objects, then one for the shared.
            const QString said = gone ? goneText(plan, table, causes) : causeText(plan, table, cause);
            lines << Line{Level::warning, off ? LineKind::tableOff : LineKind::tableKeptOn, table.name,
                          said + (off ? offText(cause, planned) : keptOnText(plan, table, cause))};
        }
    };
    add(table.causes, true);
    add(table.keptDespite, false);
}

QString holderText(PlannedTable::Holder holder)
{
    // Each text begins with a blank because it is put straight after the file name. The empty
    // result for none is not shown, as lines() asks only when the name is held.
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

// The user's entries that do what one of the snippet's does (Clover's drops may have no comment).
QString usersEntries(const QStringList &comments)
{
    // An entry without a comment gets a placeholder instead of being left out, so the user still
    // sees that an entry of theirs was matched.
    QStringList named;
    for (const QString &comment : comments)
        named << (comment.isEmpty() ? u"(无注释的条目)"_s : u'"' + comment + u'"');
    return named.join(u", "_s);
}

QString entryLine(const MergePlan &plan, const PlannedEntry &entry, bool planned)
{
    // asWritten() is applied to the shown text only; the line made in entryLines() carries the
    // label as the plan has it.
    const QString label = u'"' + plan.asWritten(entry.label) + u'"';
    const QString needs = entry.table.isEmpty() ? QString() : u" ("_s + entry.table + u" 需要)"_s;
    // The two added fates return at once; an entry already there leaves the switch for the longer
    // text below.
    switch (entry.fate) {
    case PlannedEntry::Fate::added:
        return u"   "_s + when(planned, u"将添加: "_s, u"已添加: "_s) + label + needs;
    case PlannedEntry::Fate::addedOff:
        // The table is named as the reason the entry is off, so the usual note that it needs the
        // entry would say it twice.
        return u"   "_s + when(planned, u"将以停用状态添加: "_s, u"已以停用状态添加: "_s) + label +
               u" (随停用的新表 "_s + entry.table + u')';
    case PlannedEntry::Fate::alreadyThere:
        break;
    }
    QString line = u"   已有: "_s + label + needs + u" → "_s + when(planned, u"保留 "_s, u"保留了 "_s) +
                   configName(plan) + u" 中的 "_s + usersEntries(entry.usersComments);
    QStringList notes;
    if (!entry.usersOn)
        notes << u"已停用"_s;
    // Works on a copy, as the plan is not to be changed. The on/off keys go because that state has
    // its own note: differences of Enabled and Find on an entry the user has off read as "off;
    // Find differs", not as two differences.
    QStringList others = entry.differences;
    others.removeAll(u"Enabled"_s);
    others.removeAll(u"Disabled"_s);
    if (!others.isEmpty())
        notes << others.join(u", "_s) + u" 与本程序的不同"_s;
    if (!notes.isEmpty())
        line += u" ("_s + notes.join(u"; "_s) + u')';
    return line + when(planned, u"，不会重复添加"_s, u"，未重复添加"_s);
}

void entryLines(QList<Line> &lines, const MergePlan &plan, const QList<PlannedEntry> &entries,
                const QString &what, const QString &section, LineKind kind, bool planned)
{
    // A section the snippet has nothing for gets no line at all, not a count of zero.
    if (entries.isEmpty())
        return;
    const auto count = [&](PlannedEntry::Fate fate) {
        return std::count_if(entries.cbegin(), entries.cend(),
                             [fate](const PlannedEntry &entry) { return entry.fate == fate; });
    };
    const qsizetype added = count(PlannedEntry::Fate::added);
    const qsizetype off = count(PlannedEntry::Fate::addedOff);
    const qsizetype there = count(PlannedEntry::Fate::alreadyThere);
    // Entries added off count among the new ones, since they are written too, and are then told
    // apart in brackets. With 3 added, 1 added off and 2 already there, it says 4 new, 1 of them
    // off, and 2 existing.
    QString line = what + u" ("_s + section + u"): "_s + when(planned, u"将新增 "_s, u"新增了 "_s) +
                   QString::number(added + off) + u" 个"_s;
    if (off > 0)
        line += u" (其中 "_s + QString::number(off) + u" 个随停用的新表停用)"_s;
    if (there > 0)
        line += u"，已有 "_s + QString::number(there) + u" 个 (保留用户原有的条目)"_s;
    lines << Line{Level::debug, LineKind::entryCount, QString(), line};
    for (const PlannedEntry &entry : entries)
        lines << Line{Level::debug, kind, entry.label, entryLine(plan, entry, planned)};
}

// Why a merge that changes nothing has nothing to write.
QString nothingText(const MergePlan &plan, bool planned)
{
    const QString written = when(planned, u"不会写入任何文件"_s, u"未写入任何文件"_s);
    // Out of place, the result is the output file, so that is what is said to be up to date; in
    // place, it is the configuration and the table folder.
    if (!plan.inPlace)
        return u"=> 无需合并: "_s + QDir::toNativeSeparators(plan.outputPath) +
               u" 已是本次合并的结果 (与将要写入的内容相同)，"_s + written;
    // The folder is named only if it exists, as nothing can be said to be in it otherwise.
    const QString where = plan.tableFolderExists
                              ? configName(plan) + u" 与 "_s + QDir::toNativeSeparators(plan.tableFolder)
                              : configName(plan);
    return u"=> 无需合并: "_s + where + u" 中已有本次合并的全部内容 (每个表、改名与删除都已在其中)，"_s +
           written;
}

} // namespace

namespace MergeSummary {

QString objectsText(const QStringList &all)
{
    QStringList objects;
    for (const QString &object : all) {
        // Drops repeats and whatever lies inside another object of the list. The dot keeps names
        // that merely begin alike: of _SB.EC, _SB.EC._STA and _SB.EC0, the first and last remain.
        // The test runs over the full list, not over what was kept so far, so an inner object is
        // dropped even when it comes before its outer one.
        if (!objects.contains(object) &&
            std::none_of(all.cbegin(), all.cend(),
                         [&object](const QString &outer) { return object.startsWith(outer + u'.'); }))
            objects << object;
    }
    // The number given at the end is that of all objects left after the dropping, not of those
    // hidden: six give four names and then a count of 6.
    constexpr qsizetype shown = 4;
    if (objects.size() <= shown)
        return objects.join(u", "_s);
    return objects.mid(0, shown).join(u", "_s) + u" 等 "_s + QString::number(objects.size()) + u" 个对象"_s;
}

QString madeForText(const MergePlan &plan)
{
    using Kind = ResultsOrigin::Difference::Kind;
    const ResultsOrigin::Difference &origin = plan.madeFor;
    const QString madeFor =
        u"这些表是按 EFI "_s + QDir::toNativeSeparators(origin.madeFor) + u" 的启动方式生成的, 而"_s;
    switch (origin.kind) {
    case Kind::otherEfi:
        return madeFor + u"这次合并到的是另一个 EFI ("_s + QDir::toNativeSeparators(plan.configPath) +
               u"): 建议按这个 EFI 加载后重新生成"_s;
    case Kind::changed:
        return madeFor + u"它的 "_s + origin.file + u" 此后已改动: 建议按 EFI 加载后重新生成"_s;
    case Kind::madeOnFirmware:
        // Does without the common beginning, because these results were not made for any EFI; the
        // one named is that by which the loaded tables were loaded.
        return u"这些表是按固件本身生成的, 而已加载的表是按 EFI "_s +
               QDir::toNativeSeparators(origin.bootedFor) + u" 的启动方式加载的: 建议重新生成后再合并"_s;
    case Kind::none:
        break;
    }
    return {};
}

QList<Line> lines(const MergePlan &plan, bool planned)
{
    QList<Line> lines;
    // Before anything else: it may make the rest of the plan moot.
    if (plan.madeFor.any())
        lines << Line{Level::warning, Line::Kind::madeFor, QString(), madeForText(plan)};
    // Ends the list here, so neither the warnings about single tables nor the counts appear; only
    // the note on what the tables were made for can stand before it.
    if (plan.changesNothing)
        return lines << Line{Level::debug, Line::Kind::nothingToDo, QString(), nothingText(plan, planned)};
    lines << Line{Level::debug, Line::Kind::heading, QString(),
                  when(planned, u"=> 合并计划 (尚未写入任何文件):"_s, u"=> 合并摘要:"_s)};

    // Whether a table is on and whether its file is already there are separate matters, so one
    // table may be in both lists.
    QStringList enabled;
    QStringList unchanged;
    for (const PlannedTable &table : plan.tables) {
        if (table.fate == PlannedTable::Fate::enabled)
            enabled << table.name;
        if (table.file == PlannedTable::File::unchanged)
            unchanged << table.name;
    }
    if (!enabled.isEmpty())
        lines << Line{Level::debug, Line::Kind::tablesOn, QString(),
                      when(planned, u"将启用的新表 ("_s, u"已启用的新表 ("_s) +
                          QString::number(enabled.size()) + u"): "_s + joined(enabled)};
    for (const PlannedTable &table : plan.tables) {
        causeLines(lines, plan, table, planned);
        // Independent of the causes: the user's own entry for this table is off and stays so, even
        // if nothing speaks against the table.
        if (table.entryOff)
            lines << Line{Level::warning, Line::Kind::entryOff, table.name,
                          table.name + u": "_s + configName(plan) +
                              u" 中已有这个表的条目且为停用，保持停用 (如需使用请自行启用)"_s};
    }
    // A second pass over the tables, so that the notes on files come after all those on what is
    // switched on or off.
    for (const PlannedTable &table : plan.tables) {
        // Two names are at work: snippetName is the one already held in the EFI, name the one the
        // new table goes in under.
        if (table.heldBy != PlannedTable::Holder::none)
            lines << Line{Level::warning, Line::Kind::heldName, table.name,
                          u"注意: EFI 中的 "_s + table.snippetName + holderText(table.heldBy) +
                              u"，保留原样；新表"_s + when(planned, u"将以 "_s, u"已以 "_s) + table.name +
                              u" 放入"_s};
        if (table.file == PlannedTable::File::replacesOurs)
            lines << Line{Level::warning, Line::Kind::replacesOurs, table.name,
                          u"注意: "_s + QDir(plan.tableFolder).filePath(table.name) +
                              when(planned, u" 将被新生成的同名表替换，原文件将备份到: "_s,
                                   u" 已被新生成的同名表替换，原文件已备份到: "_s) +
                              table.keptAt};
    }
    if (!unchanged.isEmpty())
        lines << Line{Level::debug, Line::Kind::sameBytes, QString(),
                      u"EFI 中已有且内容相同的新表 ("_s + QString::number(unchanged.size()) +
                          when(planned, u"，无需拷贝): "_s, u"，未重新拷贝): "_s) + joined(unchanged)};

    QStringList kept;
    for (const PlannedUserTable &user : plan.userTables) {
        // A superseded table gets a warning of its own and must not be counted among the kept
        // ones, whose line promises that nothing about them changes.
        if (!user.superseded) {
            kept << user.name;
            continue;
        }
        QString line = u"注意: "_s + user.name + when(planned, u" 将由新表 "_s, u" 已由新表 "_s) +
                       user.by.join(u", "_s) + u" 取代 (它定义的 "_s + objectsText(user.objects) +
                       u" 新表中都有定义)："_s + when(planned, u"将从 "_s, u"已从 "_s) + tableSection(plan) +
                       u" 中移除"_s;
        // Without a place for the old file, only the removal of its entry is told.
        if (!user.keptAt.isEmpty())
            line += when(planned, u"，原文件将移到: "_s, u"，原文件已移到: "_s) + user.keptAt;
        lines << Line{Level::warning, Line::Kind::superseded, user.name, line};
    }
    if (!kept.isEmpty())
        lines << Line{Level::debug, Line::Kind::keptTables, QString(),
                      when(planned, u"将保留 EFI 中已有的表 ("_s, u"保留了 EFI 中已有的表 ("_s) +
                          QString::number(kept.size()) +
                          when(planned, u"，不作任何改动): "_s, u"，未作任何改动): "_s) + joined(kept)};

    entryLines(lines, plan, plan.renames, u"改名补丁"_s, patchSection(plan), Line::Kind::rename, planned);
    entryLines(lines, plan, plan.drops, u"删除补丁"_s, dropSection(plan), Line::Kind::drop, planned);
    for (const QString &quirk : plan.quirks)
        lines << Line{Level::debug, Line::Kind::quirk, quirk,
                      u"Quirks: "_s + quirk + when(planned, u" 将设为 true"_s, u" 已设为 true"_s)};
    return lines;
}

QList<Line> manualSteps(const MergePlan &plan)
{
    // Comes before the test for an in-place merge, so errors are reported in both modes, and then
    // alone: no copying steps are given for a result that has to be checked first.
    if (plan.errorsFound)
        return {Line{Level::error, Line::Kind::errors, QString(),
                     u"注意: 合并过程中发现潜在错误,请检查并修复！"_s}};
    // The tables and the configuration are already where they belong, so nothing is left to do by
    // hand.
    if (plan.inPlace)
        return {};
    const QString results = QFileInfo(plan.outputPath).absolutePath();
    const QString configFolder = QFileInfo(plan.configPath).absolutePath();
    const auto step = [](const QString &text) {
        return Line{Level::warning, Line::Kind::manualStep, QString(), text};
    };
    QList<Line> steps{step(u"注意: 当前配置未设置为覆盖目标EFI模式!"_s), step(u"你需要手动进行以下操作:"_s),
                      step(u"1. 你需要手动将 "_s + results + u" 目录下 config.plist 文件替换到 "_s +
                           configFolder + u" 目录下！"_s)};
    // One held name is enough to change the wording for all tables, since copying every .aml file
    // would then overwrite the file that holds it.
    const bool renamed = std::any_of(plan.tables.cbegin(), plan.tables.cend(), [](const PlannedTable &table) {
        return table.heldBy != PlannedTable::Holder::none;
    });
    if (!renamed) {
        steps << step(u"2. 你需要手动将 "_s + results + u" 目录下所有 .aml 文件,拷贝到 "_s +
                      plan.tableFolder + u" 目录下！"_s);
        return steps;
    }
    // Some go in under a name of their own: the files of the snippet's names must not be copied
    // over the user's.
    QStringList names;
    for (const PlannedTable &table : plan.tables) {
        // A table under its snippet name is listed plainly; for the others the text gives the name
        // to copy from and, in brackets, the name to copy to.
        names << (table.name == table.snippetName ? table.name
                                                  : table.snippetName + u" (拷贝为 "_s + table.name + u')');
    }
    steps << step(u"2. 你需要手动将 "_s + results + u" 目录下的以下 .aml 文件拷贝到 "_s + plan.tableFolder +
                  u" 目录下 (不要覆盖其中用户自己的同名表): "_s + joined(names));
    return steps;
}

QString text(const QList<Line> &lines)
{
    // Newlines go between the lines only: none follows the last, and an empty list gives an empty
    // string.
    QStringList texts;
    for (const Line &line : lines)
        texts << line.text;
    return texts.join(u'\n');
}

void log(const QList<Line> &lines)
{
    // One call for each line, not one for the joined text, so that a warning keeps its level among
    // debug lines.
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
