// The words of a merge plan, against plans made by hand: each kind of line in the tense of the
// moment (before the writes, after them), one line for what the configuration takes away from a
// table, a firmware clash said as no choice, one line per rename and drop, one line for a plan that
// changes nothing, and no line that tells the user to switch off something of theirs.
#include "patch/MergeSummary.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Line = MergeSummary::Line;
using Kind = MergeSummary::Line::Kind;

// What a past line says and a planned one never does.
const QStringList pastWords{u"已添加"_s, u"已以"_s,       u"已被"_s,       u"已备份到"_s,     u"已由"_s,
                            u"已从"_s,   u"已移到"_s,     u"已设为"_s,     u"已启用的新表"_s, u"保留了"_s,
                            u"新增了"_s, u"未重复添加"_s, u"未重新拷贝"_s, u"未作任何改动"_s};

// What a rename takes away from the table: the objects below the renamed device, one cause each,
// as the planner makes them.
QList<MergeCause> renamedAway(const QString &device, const QString &firmwareName, const QString &bootName,
                              const QString &rename, int objects)
{
    QList<MergeCause> causes;
    for (int i = 0; i < objects; ++i) {
        // The objects of such a cause are the full path followed by its last segment. For EC0 and
        // 25 objects this gives EC0.F0 with F0 up to EC0.F24 with F24, all with the same rename.
        MergeCause gone =
            MergeCause::of(MergeCause::Kind::referenceGone, {},
                           {device + u".F"_s + QString::number(i), u"F"_s + QString::number(i)}, {rename});
        // The kind says that a referenced object is gone, `removal` says by what means. The
        // wording of the line depends on it.
        gone.removal = MergeCause::Removal::rename;
        gone.firmwareName = firmwareName;
        // May be empty, for a rename whose new name is not known. The line then has to list
        // objects instead of saying what the device is now called.
        gone.bootName = bootName;
        causes << gone;
    }
    return causes;
}

// Makes a table whose name is the one it has in the snippet. A case where the two differ sets
// `snippetName` afterwards, as everyKind() does.
PlannedTable table(const QString &name, PlannedTable::Fate fate = PlannedTable::Fate::enabled,
                   const QList<MergeCause> &causes = {})
{
    PlannedTable planned;
    planned.snippetName = name;
    planned.name = name;
    planned.fate = fate;
    planned.causes = causes;
    return planned;
}

// `needs` is the table the entry goes with, kept by name. It need not be among the plan's tables:
// the drop in everyKind() names DMAR.aml, which is not listed there.
PlannedEntry entry(const QString &label, PlannedEntry::Fate fate, const QString &needs)
{
    PlannedEntry planned;
    planned.label = label;
    planned.fate = fate;
    planned.table = needs;
    return planned;
}

// An OpenCore plan that writes back into the configuration it read, with no tables or entries yet.
// The tests add just what they are about.
MergePlan basePlan()
{
    MergePlan plan;
    plan.configPath = u"/efi/OC/config.plist"_s;
    plan.configFile = plan.configPath;
    // Must equal the configuration's path as long as `inPlace` is true; a test that clears the
    // flag sets another output path as well.
    plan.outputPath = plan.configPath;
    plan.type = PlistType::openCore;
    plan.inPlace = true;
    plan.tableFolder = u"/efi/OC/ACPI"_s;
    plan.tableFolderExists = true;
    return plan;
}

// A plan with a line of every kind.
MergePlan everyKind()
{
    // The tests count on what is in here: five tables end up on (A, D-TABRI, E, F and H) and three
    // off (BAT, EC and G). Adding an enabled table changes the count expected in
    // tenseOfEachKind_data().
    MergePlan plan = basePlan();
    plan.tables << table(u"SSDT-A.aml"_s);
    // 25 causes with one rename behind them, to be told in a single line.
    plan.tables << table(u"SSDT-BAT.aml"_s, PlannedTable::Fate::disabled,
                         renamedAway(u"\\_SB.PCI0.LPCB.EC0"_s, u"EC0"_s, u"EC"_s, u"EC0 to EC"_s, 25));
    plan.tables << table(u"SSDT-EC.aml"_s, PlannedTable::Fate::disabled,
                         {MergeCause::of(MergeCause::Kind::firmwareDeclares, {},
                                         {u"\\_SB.PCI0.LPCB.EC"_s, u"\\_SB.PCI0.LPCB.EC._HID"_s})});
    // A table of the user's holds the snippet's name, so the new one goes in under a name of its
    // own, and both names are kept.
    PlannedTable held = table(u"SSDT-D-TABRI.aml"_s);
    held.snippetName = u"SSDT-D.aml"_s;
    held.heldBy = PlannedTable::Holder::usersTable;
    plan.tables << held;
    PlannedTable replacing = table(u"SSDT-E.aml"_s);
    // A generated table of the same name is replaced. `keptAt` is where the old file is kept, and
    // the line has to give that path.
    replacing.file = PlannedTable::File::replacesOurs;
    replacing.keptAt = u"/efi/OC/ACPI-backup-1/SSDT-E.aml"_s;
    plan.tables << replacing;
    PlannedTable same = table(u"SSDT-F.aml"_s);
    same.file = PlannedTable::File::unchanged;
    plan.tables << same;
    // Off because the configuration's existing entry is off, not because of a clash, so it carries
    // no causes.
    PlannedTable off = table(u"SSDT-G.aml"_s, PlannedTable::Fate::disabled);
    off.entryExisted = true;
    off.entryOff = true;
    plan.tables << off;
    PlannedTable on = table(u"SSDT-H.aml"_s);
    on.entryExisted = true;
    // The clash with SSDT-MINE.aml is recorded here and not in `causes`, because the existing
    // entry keeps the table on all the same.
    on.keptDespite << MergeCause::of(MergeCause::Kind::sharesObjects, u"SSDT-MINE.aml"_s,
                                     {u"\\_SB.PCI0.XHC"_s});
    plan.tables << on;

    // Neither generated nor superseded, so it belongs to the line about the tables that are kept.
    PlannedUserTable mine;
    mine.name = u"SSDT-MINE.aml"_s;
    plan.userTables << mine;
    // A superseded table needs all of these: the line names the new table that replaces it and the
    // place its file is moved to.
    PlannedUserTable older;
    older.name = u"SSDT-OLD.aml"_s;
    older.ours = true;
    older.superseded = true;
    older.by = {u"SSDT-A.aml"_s};
    older.objects = {u"\\_SB.PCI0.A"_s};
    older.keptAt = u"/efi/OC/ACPI-backup-1/SSDT-OLD.aml"_s;
    plan.userTables << older;

    plan.renames << entry(u"A rename - requires SSDT-A.aml"_s, PlannedEntry::Fate::added, u"SSDT-A.aml"_s);
    // Goes in switched off because the table it belongs to, SSDT-BAT.aml, is disabled in this
    // plan.
    plan.renames << entry(u"_BST to XBST - requires SSDT-BAT.aml"_s, PlannedEntry::Fate::addedOff,
                          u"SSDT-BAT.aml"_s);
    // The user has this rename already, under another comment, switched off and with another
    // Count. Nothing is added, and the line must describe the user's entry.
    PlannedEntry there = entry(u"HPET _CRS to XCRS"_s, PlannedEntry::Fate::alreadyThere, u"SSDT-A.aml"_s);
    there.usersComments = {u"my HPET rename"_s};
    there.usersOn = false;
    there.differences = {u"Enabled"_s, u"Count"_s};
    plan.renames << there;
    plan.drops << entry(u"Drop DMAR Table"_s, PlannedEntry::Fate::added, u"DMAR.aml"_s);
    plan.quirks = {u"NormalizeHeaders"_s};
    return plan;
}

// Picks the lines of one kind in their order. An empty subject matches all subjects, which is how
// the rows without a subject below work.
QList<Line> ofKind(const QList<Line> &lines, Kind kind, const QString &subject = {})
{
    QList<Line> found;
    for (const Line &line : lines) {
        if (line.kind == kind && (subject.isEmpty() || line.subject == subject))
            found << line;
    }
    return found;
}

// The whole text, shown as the message when a check fails.
QString said(const QList<Line> &lines)
{
    return MergeSummary::text(lines);
}

} // namespace

// Lets a cause be a data column. Qt registers a QList of a declared type by itself, so the column
// of cause lists needs no line of its own.
Q_DECLARE_METATYPE(MergeCause)

class TestMergeSummary : public QObject {
    Q_OBJECT

private slots:
    // Before the writes every line says what will happen, afterwards what happened.
    void tenseOfEachKind_data()
    {
        // The kind travels as an int and is cast back in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<QStringList>("written");
        const auto row = [](const char *name, Kind kind, const QString &subject, const QStringList &planned,
                            const QStringList &written) {
            QTest::newRow(name) << int(kind) << subject << planned << written;
        };
        // The five tables that are on in everyKind(), including H, whose entry was there before.
        row("tables on", Kind::tablesOn, {}, {u"将启用的新表 (5)"_s}, {u"已启用的新表 (5)"_s});
        row("table off", Kind::tableOff, u"SSDT-EC.aml"_s, {u"新表将以停用状态添加"_s},
            {u"新表已以停用状态添加"_s});
        row("name of its own", Kind::heldName, u"SSDT-D-TABRI.aml"_s, {u"新表将以 SSDT-D-TABRI.aml 放入"_s},
            {u"新表已以 SSDT-D-TABRI.aml 放入"_s});
        // The phrase holds the backup path too, so a line that leaves out where the old file went
        // fails.
        row("replaces ours", Kind::replacesOurs, u"SSDT-E.aml"_s,
            {u"将被新生成的同名表替换，原文件将备份到: /efi/OC/ACPI-backup-1/SSDT-E.aml"_s},
            {u"已被新生成的同名表替换，原文件已备份到: /efi/OC/ACPI-backup-1/SSDT-E.aml"_s});
        row("same bytes", Kind::sameBytes, {}, {u"无需拷贝"_s}, {u"未重新拷贝"_s});
        // All three phrases must be in the same line: who replaces the table, that its entry goes,
        // and that its file is moved.
        row("superseded", Kind::superseded, u"SSDT-OLD.aml"_s,
            {u"将由新表 SSDT-A.aml 取代"_s, u"将从 ACPI.Add 中移除"_s, u"原文件将移到"_s},
            {u"已由新表 SSDT-A.aml 取代"_s, u"已从 ACPI.Add 中移除"_s, u"原文件已移到"_s});
        row("kept tables", Kind::keptTables, {}, {u"将保留 EFI 中已有的表"_s}, {u"保留了 EFI 中已有的表"_s});
        // Matches two lines, one counting renames and one counting drops, and both have to contain
        // the phrase.
        row("count", Kind::entryCount, {}, {u"将新增 "_s}, {u"新增了 "_s});
        row("rename added", Kind::rename, u"A rename - requires SSDT-A.aml"_s, {u"将添加: "_s},
            {u"已添加: "_s});
        row("rename off", Kind::rename, u"_BST to XBST - requires SSDT-BAT.aml"_s, {u"将以停用状态添加: "_s},
            {u"已以停用状态添加: "_s});
        // The user has this one already, so the verb is about not adding it again, and this too
        // changes with the moment.
        row("rename there", Kind::rename, u"HPET _CRS to XCRS"_s, {u"不会重复添加"_s}, {u"未重复添加"_s});
        row("drop", Kind::drop, u"Drop DMAR Table"_s, {u"将添加: "_s}, {u"已添加: "_s});
        row("quirk", Kind::quirk, u"NormalizeHeaders"_s, {u"将设为 true"_s}, {u"已设为 true"_s});
    }
    void tenseOfEachKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, subject);
        QFETCH(QStringList, planned);
        QFETCH(QStringList, written);
        const MergePlan plan = everyKind();
        // One plan is worded twice, and the flag passed to lines() is the only difference: true
        // before the writes, false after them.
        for (const bool before : {true, false}) {
            const QList<Line> lines = ofKind(MergeSummary::lines(plan, before), Kind(kind), subject);
            // Without this check a kind that produced no line would pass, since the loop below
            // would have nothing to look at.
            QVERIFY2(!lines.isEmpty(), qPrintable(said(MergeSummary::lines(plan, before))));
            for (const Line &line : lines) {
                for (const QString &phrase : before ? planned : written)
                    QVERIFY2(line.text.contains(phrase), qPrintable(phrase + u"\n"_s + line.text));
            }
        }
    }

    // No line of the plan reads as done, and none of the summary as still to come.
    void noLineInTheWrongTense()
    {
        const MergePlan plan = everyKind();
        const QList<Line> planned = MergeSummary::lines(plan, true);
        // The heading comes first and must say that no file has been written yet.
        QCOMPARE(planned.first().kind, Kind::heading);
        QVERIFY(planned.first().text.contains(u"尚未写入任何文件"_s));
        for (const Line &line : planned) {
            // Whole words are listed because the character 已 alone is allowed in a planned line:
            // "已有" says what the user has before anything is written.
            for (const QString &word : pastWords)
                QVERIFY2(!line.text.contains(word), qPrintable(word + u"\n"_s + line.text));
        }
        const QList<Line> written = MergeSummary::lines(plan, false);
        // Both versions must have the same lines in the same order, or the comparison by index
        // below would pair unrelated ones.
        QCOMPARE(written.size(), planned.size());
        for (qsizetype i = 0; i < written.size(); ++i) {
            QCOMPARE(written.at(i).kind, planned.at(i).kind);
            QCOMPARE(written.at(i).subject, planned.at(i).subject);
            // In this direction one character is enough: 将 marks the future in these texts, and no
            // line about finished work may contain it.
            QVERIFY2(!written.at(i).text.contains(u'将'), qPrintable(written.at(i).text));
        }
    }

    // What the configuration takes away from a table made on the bare firmware is one line for
    // the table, with the firmware's name, the name at boot and the remedy; never a line per object.
    void oneLineForWhatTheEfiTakesAway_data()
    {
        QTest::addColumn<QList<MergeCause>>("causes");
        QTest::addColumn<bool>("keptOn"); // the configuration has the table on already
        QTest::addColumn<QStringList>("phrases");
        // Asked for in every row: whatever took the object away, the way out is to generate the
        // table again with the EFI loaded.
        const QString remedy = u"请按 EFI 加载后重新生成"_s;
        QTest::newRow("25 objects below a renamed device")
            << renamedAway(u"\\_SB.PCI0.LPCB.EC0"_s, u"EC0"_s, u"EC"_s, u"EC0 to EC"_s, 25) << false
            << QStringList{u"SSDT-BAT.aml 按固件名 EC0 生成, 而 EFI 把它改名为 EC"_s,
                           u"(config.plist 的 ACPI.Patch \"EC0 to EC\")"_s, remedy,
                           u"新表将以停用状态添加"_s};
        // Five causes from two renames. The firmware names and the new names are each joined into
        // one list in the same order, so that EC0 pairs with EC and GFX0 with IGPU.
        QTest::newRow("two renamed devices")
            << renamedAway(u"\\_SB.PCI0.LPCB.EC0"_s, u"EC0"_s, u"EC"_s, u"EC0 to EC"_s, 3) +
                   renamedAway(u"\\_SB.PCI0.GFX0"_s, u"GFX0"_s, u"IGPU"_s, u"GFX0 to IGPU"_s, 2)
            << false
            << QStringList{u"按固件名 EC0、GFX0 生成, 而 EFI 把它们改名为 EC、IGPU"_s,
                           u"\"EC0 to EC\", \"GFX0 to IGPU\""_s, remedy};
        // With no new name to tell, the line lists the lost objects: the first four of the six by
        // path, then the total.
        QTest::newRow("a rename that does not say the new name")
            << renamedAway(u"\\_SB.PCI0.LPCB.EC0"_s, u"EC0"_s, QString(), u"EC0 patch"_s, 6) << false
            << QStringList{u"引用的 \\_SB.PCI0.LPCB.EC0.F0, \\_SB.PCI0.LPCB.EC0.F1, \\_SB.PCI0.LPCB.EC0.F2, "
                           u"\\_SB.PCI0.LPCB.EC0.F3 等 6 个对象"_s,
                           u"在 config.plist 的 ACPI.Patch \"EC0 patch\" 改名后不再存在"_s, remedy};
        // A drop has no new name either. The line blames ACPI.Delete instead of ACPI.Patch and
        // quotes the entry's comment.
        MergeCause dropped = MergeCause::of(MergeCause::Kind::referenceGone, {},
                                            {u"\\_SB.PCI0.XDEV"_s, u"XDEV"_s}, {u"Drop OEM SSDT"_s});
        dropped.removal = MergeCause::Removal::drop;
        QTest::newRow("a drop")
            << QList<MergeCause>{dropped} << false
            << QStringList{u"引用的 \\_SB.PCI0.XDEV 所在的固件表被 EFI 删除 (config.plist 的 ACPI.Delete "
                           u"\"Drop OEM SSDT\")"_s,
                           remedy};
        // No entry of the configuration is to blame here, so the cause has none; the second
        // argument is the file that replaces the firmware's DSDT.
        MergeCause ownDsdt =
            MergeCause::of(MergeCause::Kind::referenceGone, u"DSDT.aml"_s, {u"\\_SB.PCI0.GFX0"_s, u"GFX0"_s});
        ownDsdt.removal = MergeCause::Removal::efiDsdt;
        QTest::newRow("the EFI's own DSDT")
            << QList<MergeCause>{ownDsdt} << false
            << QStringList{
                   u"按固件的 DSDT 生成, 而 EFI 用自己的 DSDT (DSDT.aml) 取代了它, 其中没有 \\_SB.PCI0.GFX0"_s,
                   remedy};
        // Same causes as the first row, but the line has to say that the table stays on instead of
        // being added off.
        QTest::newRow("on already under the user's entry")
            << renamedAway(u"\\_SB.PCI0.LPCB.EC0"_s, u"EC0"_s, u"EC"_s, u"EC0 to EC"_s, 25) << true
            << QStringList{u"按固件名 EC0 生成, 而 EFI 把它改名为 EC"_s, remedy, u"保持启用"_s};
    }
    void oneLineForWhatTheEfiTakesAway()
    {
        QFETCH(QList<MergeCause>, causes);
        QFETCH(bool, keptOn);
        QFETCH(QStringList, phrases);
        MergePlan plan = basePlan();
        PlannedTable bat = table(u"SSDT-BAT.aml"_s);
        // The same causes go into one of two fields: `keptDespite` for a table that an existing
        // entry keeps on, `causes` for one that is switched off.
        if (keptOn) {
            bat.entryExisted = true;
            bat.keptDespite = causes;
        } else {
            bat.fate = PlannedTable::Fate::disabled;
            bat.causes = causes;
        }
        plan.tables << bat;
        const QList<Line> lines = MergeSummary::lines(plan, true);
        // Collects by the text and not by the kind, so a stray line about the table under any
        // other kind would be caught as well.
        QList<Line> named;
        for (const Line &line : lines) {
            // Besides the list of the tables that load.
            if (line.text.contains(u"SSDT-BAT.aml"_s) && line.kind != Kind::tablesOn)
                named << line;
        }
        // One line whatever the number of causes, be it 25 or 1.
        QCOMPARE(named.size(), 1);
        QCOMPARE(named.first().kind, keptOn ? Kind::tableKeptOn : Kind::tableOff);
        QCOMPARE(named.first().subject, u"SSDT-BAT.aml"_s);
        // A warning in both cases, also when the table stays on: its references are gone either
        // way.
        QCOMPARE(named.first().level, Line::Level::warning);
        for (const QString &phrase : phrases)
            QVERIFY2(named.first().text.contains(phrase), qPrintable(phrase + u"\n"_s + named.first().text));
    }

    // The firmware cannot be switched off: it provides the objects, the new table is not needed.
    void firmwareClashIsNoChoice_data()
    {
        QTest::addColumn<MergeCause>("clash");
        QTest::addColumn<QString>("origin"); // who provides the objects, as said
        // A device and an object below it. The text is expected to name just the device.
        const QStringList objects{u"\\_SB.PCI0.LPCB.EC"_s, u"\\_SB.PCI0.LPCB.EC._HID"_s};
        QTest::newRow("the firmware")
            << MergeCause::of(MergeCause::Kind::firmwareDeclares, {}, objects) << u"固件已提供"_s;
        // The rename is the fourth argument of the cause and shows up in parentheses, because the
        // firmware has these names only after it.
        QTest::newRow("the firmware as the user's rename leaves it")
            << MergeCause::of(MergeCause::Kind::firmwareDeclares, {}, objects, {u"EC0_ to EC__"_s})
            << u"固件 (经 config.plist 的 ACPI.Patch \"EC0_ to EC__\" 改名后) 已提供"_s;
        // A name in the second argument takes the place of the word for the firmware.
        QTest::newRow("the EFI's own DSDT")
            << MergeCause::of(MergeCause::Kind::firmwareDeclares, u"EFI 中的 DSDT"_s, objects)
            << u"EFI 中的 DSDT 已提供"_s;
    }
    void firmwareClashIsNoChoice()
    {
        QFETCH(MergeCause, clash);
        QFETCH(QString, origin);
        MergePlan plan = basePlan();
        plan.tables << table(u"SSDT-EC.aml"_s, PlannedTable::Fate::disabled, {clash});
        const QList<Line> off = ofKind(MergeSummary::lines(plan, true), Kind::tableOff, u"SSDT-EC.aml"_s);
        QCOMPARE(off.size(), 1);
        const QString text = off.first().text;
        // The origin and the objects must follow each other directly, so the line says who
        // provides what, then that the table is not needed and goes in off.
        for (const QString &phrase : {origin + u' ' + MergeSummary::objectsText(clash.objects),
                                      u"不需要这个表"_s, u"新表将以停用状态添加"_s})
            QVERIFY2(text.contains(phrase), qPrintable(phrase + u"\n"_s + text));
        // EC._HID lies below EC and is left out, since naming the device covers it.
        QCOMPARE(MergeSummary::objectsText(clash.objects), u"\\_SB.PCI0.LPCB.EC"_s);
        // Wording for two tables between which the user can choose ("both define", "one of them").
        // The firmware leaves no such choice, so it must not appear.
        for (const QString &choice : {u"都定义了"_s, u"其中一个"_s})
            QVERIFY2(!text.contains(choice), qPrintable(text));
    }

    // Whatever the cause, whether the new table goes in off or stays on under the user's entry,
    // no line tells the user to switch off a table, rename or drop of theirs: at most the
    // program's own table, by name.
    void noAdviceToSwitchOffTheUsers()
    {
        MergeCause gone =
            renamedAway(u"\\_SB.PCI0.GFX0"_s, u"GFX0"_s, u"IGPU"_s, u"GFX0 to IGPU"_s, 1).first();
        // The copies differ from `gone` only in how the object was removed, so the wording for
        // each way is tried with otherwise equal data.
        MergeCause dropped = gone;
        dropped.removal = MergeCause::Removal::drop;
        MergeCause ownDsdt = gone;
        ownDsdt.removal = MergeCause::Removal::efiDsdt;
        MergeCause unknown = gone;
        unknown.removal = MergeCause::Removal::unknown;
        // Ten causes, and each is used twice below, once for a table that is off and once for a
        // table kept on. A new kind of cause has to be added here to be checked.
        const QList<MergeCause> causes{
            MergeCause::of(MergeCause::Kind::sharesObjects, u"SSDT-MINE.aml"_s, {u"\\_SB.PCI0.XHC"_s}),
            MergeCause::of(MergeCause::Kind::sameDataTable, u"APIC-MINE.aml"_s, {u"APIC"_s}),
            MergeCause::of(MergeCause::Kind::firmwareDeclares, {}, {u"\\_SB.PNLF"_s}),
            MergeCause::of(MergeCause::Kind::cloverFix, {}, {}, {u"ACPI/DSDT/Fixes/FixHPET"_s}),
            MergeCause::of(MergeCause::Kind::renameOff, {}, {}, {u"my rename"_s}),
            MergeCause::of(MergeCause::Kind::dropOff, {}, {}, {u"my drop"_s}),
            gone,
            dropped,
            ownDsdt,
            unknown};
        MergePlan plan = basePlan();
        for (const MergeCause &each : causes) {
            // The number is the current table count, which grows by two per cause, so the names
            // are unique: N0, K1, N2, K3 and so on up to K19.
            const QString name = u"SSDT-N"_s + QString::number(plan.tables.size()) + u".aml"_s;
            plan.tables << table(name, PlannedTable::Fate::disabled, {each});
            PlannedTable on = table(u"SSDT-K"_s + QString::number(plan.tables.size()) + u".aml"_s);
            on.entryExisted = true;
            on.keptDespite = {each};
            plan.tables << on;
        }
        // Matches a request to switch something off, or to enable or use only one of several. The
        // lookahead lets the program's own tables through: "请停用 SSDT-MINE.aml" matches, "请停用本程序的
        // SSDT-K1.aml" does not.
        static const QRegularExpression offTheUsers(
            u"[请可](只|同时)?停用(?!本程序的 SSDT-)|请只(启用|使用)其中"_s);
        for (const bool planned : {true, false}) {
            const QList<Line> lines = MergeSummary::lines(plan, planned);
            // One line per table for every cause. Should a cause yield no line, the checks below
            // would have nothing to test for it.
            QCOMPARE(ofKind(lines, Kind::tableOff).size(), causes.size());
            QCOMPARE(ofKind(lines, Kind::tableKeptOn).size(), causes.size());
            for (const Line &line : lines) {
                QVERIFY2(!offTheUsers.match(line.text).hasMatch(), qPrintable(line.text));
                // Advice about the program's own table must name the very table the line is about,
                // not another one of the plan.
                if (line.text.contains(u"停用本程序的 "_s))
                    QVERIFY2(line.text.contains(u"停用本程序的 "_s + line.subject), qPrintable(line.text));
            }
        }
    }

    // Each rename and drop of the snippet is a line of its own, by its comment, with the table
    // it goes with and, when the user has one already, which of theirs and how it stands.
    void oneLinePerRenameAndDrop()
    {
        const MergePlan plan = everyKind();
        const QList<Line> lines = MergeSummary::lines(plan, true);
        const QList<Line> renames = ofKind(lines, Kind::rename);
        QCOMPARE(renames.size(), plan.renames.size());
        // The lines follow the plan's order, which the checks by position below depend on.
        for (qsizetype i = 0; i < renames.size(); ++i)
            QCOMPARE(renames.at(i).subject, plan.renames.at(i).label);
        QVERIFY2(renames.at(0).text.contains(u"\"A rename - requires SSDT-A.aml\" (SSDT-A.aml 需要)"_s),
                 qPrintable(renames.at(0).text));
        // An entry added off says which disabled table it goes with, so the reader can see why it
        // is off.
        QVERIFY2(renames.at(1).text.contains(u"(随停用的新表 SSDT-BAT.aml)"_s),
                 qPrintable(renames.at(1).text));
        // The user's comment is quoted, not the snippet's. Of the two differences, Enabled is told
        // as being off, and just Count is listed as different.
        for (const QString &phrase :
             {u"已有: \"HPET _CRS to XCRS\" (SSDT-A.aml 需要)"_s,
              u"保留 config.plist 中的 \"my HPET rename\" (已停用; Count 与本程序的不同)"_s})
            QVERIFY2(renames.at(2).text.contains(phrase), qPrintable(phrase + u'\n' + renames.at(2).text));
        const QList<Line> drops = ofKind(lines, Kind::drop);
        QCOMPARE(drops.size(), 1);
        QVERIFY2(drops.first().text.contains(u"\"Drop DMAR Table\" (DMAR.aml 需要)"_s),
                 qPrintable(drops.first().text));
        // The counts stay, before the lines they count.
        const QList<Line> counts = ofKind(lines, Kind::entryCount);
        // One for the renames and one for the drops.
        QCOMPARE(counts.size(), 2);
        // The one the user has already is the HPET rename; it is counted apart from those that are
        // added.
        QVERIFY2(counts.first().text.contains(u"ACPI.Patch"_s) &&
                     counts.first().text.contains(u"已有 1 个"_s),
                 qPrintable(counts.first().text));
        // Position matters to the reader: the count introduces the lines that follow it.
        QVERIFY(lines.indexOf(counts.first()) < lines.indexOf(renames.first()));
    }

    // A plan that changes nothing is one line: that nothing would change, and why.
    void nothingToDo_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("tableFolder");
        QTest::addColumn<QString>("why");
        // With a table folder the reason names both places, the configuration and the folder.
        QTest::newRow("in place")
            << true << true
            << u"config.plist 与 /efi/OC/ACPI 中已有本次合并的全部内容 (每个表、改名与删除都已在其中)"_s;
        // Without the folder there are no tables to speak of, so the reason is about config.plist
        // alone.
        QTest::newRow("in place, no table folder")
            << true << false << u"config.plist 中已有本次合并的全部内容"_s;
        QTest::newRow("into the results")
            << false << true << u"/out/Results/config.plist 已是本次合并的结果"_s;
    }
    void nothingToDo()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, tableFolder);
        QFETCH(QString, why);
        // Deliberately a full plan: the flag set below has to win over all the tables, renames and
        // drops in it.
        MergePlan plan = everyKind();
        plan.inPlace = inPlace;
        plan.tableFolderExists = tableFolder;
        // Away from the user's configuration, the output path must be another one, and the reason
        // is expected to quote it.
        if (!inPlace)
            plan.outputPath = u"/out/Results/config.plist"_s;
        plan.changesNothing = true;
        // The reason is the same before and after; just the statement about writing files changes
        // its tense.
        for (const bool planned : {true, false}) {
            const QList<Line> lines = MergeSummary::lines(plan, planned);
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().kind, Kind::nothingToDo);
            const QString text = lines.first().text;
            for (const QString &phrase :
                 {u"=> 无需合并: "_s, why, planned ? u"不会写入任何文件"_s : u"未写入任何文件"_s})
                QVERIFY2(text.contains(phrase), qPrintable(phrase + u'\n' + text));
        }
        // Into the results the files are still the user's to copy.
        QCOMPARE(MergeSummary::manualSteps(plan).isEmpty(), inPlace);
    }
};

QTEST_GUILESS_MAIN(TestMergeSummary)
#include "tst_mergesummary.moc"
