/*
 * Checks which ACPI tables stay when new tables are merged into a configuration that has tables of
 * its own. Small builders make tables from lists of object paths, with wrappers that set one
 * property each, and every data row pairs the user's tables, the new tables and an optional
 * firmware state with the expected findings. decide() answers with indexes into the two lists, and
 * describe() turns these into lines of text with table names. Both sides are sorted before they
 * are compared, so a row does not depend on the order in which findings are reported.
 */
#include "patch/MergeConflicts.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Table = MergeConflicts::Table;
using Tables = QList<Table>;

const QString lpcb = u"\\_SB.PCI0.LPCB"_s;
const QString ec = lpcb + u".EC"_s;
// A sibling of EC, although its path begins with the same text: telling "below a device" from
// "same beginning" needs the dot after the name.
const QString ec0 = lpcb + u".EC0"_s;

// A table creating `objects` whenever it loads.
Table table(const QString &name, const QStringList &objects, const QStringList &references = {})
{
    TableDeclarations declarations;
    declarations.objects = objects;
    declarations.references = references;
    Table made;
    made.name = name;
    made.declarations = declarations;
    return made;
}

// A table whose objects are created only where they are absent. They go into guardedObjects and
// `objects` stays empty.
Table guarded(const QString &name, const QStringList &objects)
{
    TableDeclarations declarations;
    declarations.guardedObjects = objects;
    Table made;
    made.name = name;
    made.declarations = declarations;
    return made;
}

// Like the wrappers below it takes the table by value and returns the changed copy, so the calls
// can be nested around table(). The declarations must be set, so it cannot wrap an unread() table.
Table runningCode(Table base)
{
    base.declarations->runsCodeWhenLoaded = true;
    return base;
}

// Adds names declared beside the ordinary objects, such as regions and fields. They matter for
// whether a new table covers the whole of this one.
Table withOther(Table base, const QStringList &other)
{
    base.declarations->otherObjects = other;
    return base;
}

// A table that could not be read: `declarations` stays unset, which is different from declarations
// that are set but empty, as in dataTable().
Table unread(const QString &name)
{
    Table made;
    made.name = name;
    return made;
}

// A user table that must not be replaced, even when new tables cover all of its objects.
Table fixed(Table base)
{
    base.supersedable = false;
    return base;
}

// A new table the configuration has on already: told what it meets, never disabled.
Table pinned(Table base)
{
    base.pinned = true;
    return base;
}

// A new table that does not load (its entry is off).
Table off(Table base)
{
    base.off = true;
    return base;
}

// A data table of one kind (it creates no object).
Table dataTable(const QString &name, const QString &signature)
{
    Table made = table(name, {});
    made.dataSignature = signature;
    return made;
}

// `before` holds the names of the bare firmware, `after` those left once the configuration has
// applied its renames and drops. A name only in `before` was taken away, one only in `after` was
// brought in. The return type is the optional itself so that the value fits the data column.
std::optional<MergeConflicts::Firmware> firmware(const QStringList &before, const QStringList &after)
{
    return MergeConflicts::Firmware{QSet<QString>(before.cbegin(), before.cend()),
                                    QSet<QString>(after.cbegin(), after.cend())};
}

// The decision in words: "<user> by <new>, ...", each disabled table, each reason.
QStringList describe(const MergeConflicts::Decision &decision, const Tables &users, const Tables &news)
{
    QStringList lines;
    // Indexes in `superseded` point into the user's tables, those in `disabled` into the new ones;
    // mixing up the two lists would name the wrong table.
    for (const int u : decision.superseded) {
        QStringList by;
        // The names keep the order given by the decision. Sorting the finished lines does not
        // touch the order inside a line, so rows with two names do fix it.
        for (const int n : decision.supersededBy.value(u))
            by << news.at(n).name;
        lines << u"superseded "_s + users.at(u).name + u" by "_s + by.join(u", "_s);
    }
    for (const int n : decision.disabled)
        lines << u"disabled "_s + news.at(n).name;
    for (const auto &overlap : decision.overlaps)
        lines << u"overlap "_s + news.at(overlap.newTable).name + u" with "_s +
                     users.at(overlap.userTable).name + u": "_s + overlap.shared.join(u' ');
    for (const auto &collision : decision.collisions)
        lines << u"collision "_s + news.at(collision.newTable).name + u": "_s + collision.objects.join(u' ');
    // `reference` is the path the new table uses, `missing` the path that was taken away. They
    // differ when the reference lies below the lost device.
    for (const auto &broken : decision.broken)
        lines << u"broken "_s + news.at(broken.newTable).name + u": "_s + broken.reference + u" ("_s +
                     broken.missing + u')';
    return lines;
}

} // namespace

// Test data travels through QVariant, so these types must be known to the meta-type system; the
// macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Tables)
Q_DECLARE_METATYPE(std::optional<MergeConflicts::Firmware>)

class TestMergeConflicts : public QObject {
    Q_OBJECT

private slots:
    void decide_data()
    {
        QTest::addColumn<Tables>("users");
        QTest::addColumn<Tables>("news");
        QTest::addColumn<std::optional<MergeConflicts::Firmware>>("machine");
        QTest::addColumn<QStringList>("expected");
        // No firmware state given. The rows using it expect neither collisions nor broken
        // references, as there is nothing to compare with.
        const std::optional<MergeConflicts::Firmware> none;
        const QStringList ecUsbx{ec, ec + u"._HID"_s, u"\\_SB.USBX"_s, u"\\_SB.USBX._DSM"_s};

        // Both objects of the user's table, EC and its _HID, are among the four of the new one, so
        // nothing is lost when the old table goes.
        QTest::newRow("a table the new one covers goes")
            << Tables{table(u"SSDT-EC"_s, {ec, ec + u"._HID"_s})} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)}
            << none << QStringList{u"superseded SSDT-EC by SSDT-EC-USBX"_s};
        // EC comes from the first new table and PNLF from the second. Neither covers the user's
        // table alone, so the union decides and both are named.
        QTest::newRow("covered by two new tables together")
            << Tables{table(u"SSDT-MIX"_s, {ec, u"\\_SB.PNLF"_s})}
            << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx), table(u"SSDT-PNLF"_s, {u"\\_SB.PNLF"_s})} << none
            << QStringList{u"superseded SSDT-MIX by SSDT-EC-USBX, SSDT-PNLF"_s};
        // No new table has XQ1F, so SSDT-ALL is not fully covered and stays. The three new tables
        // that share an object with it are disabled, while SSDT-PLUG shares none and gets no line.
        QTest::newRow("an all-in-one table stays, each new table it meets is disabled")
            << Tables{table(u"SSDT-ALL"_s,
                            {ec, u"\\_SB.PNLF"_s, u"\\_SB.PCI0.LPCB.PMCR"_s, u"\\_SB.PCI0.LPCB.EC.XQ1F"_s})}
            << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx), table(u"SSDT-PNLF"_s, {u"\\_SB.PNLF"_s}),
                      table(u"SSDT-PMC"_s, {u"\\_SB.PCI0.LPCB.PMCR"_s}),
                      table(u"SSDT-PLUG"_s, {u"\\_PR.CPU0.DSM"_s})}
            << none
            << QStringList{u"disabled SSDT-EC-USBX"_s,
                           u"disabled SSDT-PNLF"_s,
                           u"disabled SSDT-PMC"_s,
                           u"overlap SSDT-EC-USBX with SSDT-ALL: "_s + ec,
                           u"overlap SSDT-PNLF with SSDT-ALL: \\_SB.PNLF"_s,
                           u"overlap SSDT-PMC with SSDT-ALL: \\_SB.PCI0.LPCB.PMCR"_s};
        QTest::newRow("nothing shared: both stay")
            << Tables{table(u"SSDT-ALS0"_s, {u"\\_SB.ALS0"_s})} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)}
            << none << QStringList{};
        // Both tables refer to GFX0 but create different objects. References do not make two
        // tables meet.
        QTest::newRow("a scope into the same device shares nothing")
            << Tables{table(u"SSDT-GPU"_s, {u"\\_SB.PCI0.GFX0.BRTL"_s}, {u"\\_SB.PCI0.GFX0"_s})}
            << Tables{table(u"SSDT-PNLF"_s, {u"\\_SB.PNLF"_s}, {u"\\_SB.PCI0.GFX0"_s})} << none
            << QStringList{};
        // EC is covered here, so by its objects alone the user's table would go. What its code
        // does on loading cannot be read from the object lists, so it stays and the new table
        // gives way.
        QTest::newRow("a table that runs code as it loads is never superseded")
            << Tables{runningCode(table(u"SSDT-EC"_s, {ec}))} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)}
            << none << QStringList{u"disabled SSDT-EC-USBX"_s, u"overlap SSDT-EC-USBX with SSDT-EC: "_s + ec};
        QTest::newRow("the EFI's own DSDT is never superseded")
            << Tables{fixed(table(u"DSDT"_s, {ec}))} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)} << none
            << QStringList{u"disabled SSDT-EC-USBX"_s, u"overlap SSDT-EC-USBX with DSDT: "_s + ec};
        // ERAM is offered by no new table, which breaks the cover although EC itself is there. The
        // overlap names just EC, the object both create.
        QTest::newRow("a region or field of the user's counts as declared")
            << Tables{withOther(table(u"SSDT-EC"_s, {ec}), {ec + u".ERAM"_s})}
            << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)} << none
            << QStringList{u"disabled SSDT-EC-USBX"_s, u"overlap SSDT-EC-USBX with SSDT-EC: "_s + ec};
        // With no declarations there is nothing to compare, so neither table is touched and no
        // overlap is reported.
        QTest::newRow("an unreadable user table is left as it is")
            << Tables{unread(u"SSDT-X"_s)} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)} << none
            << QStringList{};
        QTest::newRow("an unreadable new table supersedes nothing and is not disabled")
            << Tables{table(u"SSDT-EC"_s, {ec})} << Tables{unread(u"SSDT-EC-USBX"_s)} << none
            << QStringList{};
        QTest::newRow("the user's object made only where absent meets no new one")
            << Tables{guarded(u"SSDT-EC0"_s, {ec0})} << Tables{table(u"SSDT-EC0-NEW"_s, {ec0})} << none
            << QStringList{};
        // ALS0 keeps the user's table from being covered, so an empty result shows that the
        // guarded EC0 was not counted as a clash.
        QTest::newRow("a new object made only where absent meets no user one")
            << Tables{table(u"SSDT-EC0"_s, {ec0, u"\\_SB.ALS0"_s})}
            << Tables{guarded(u"SSDT-EC0-NEW"_s, {ec0})} << none << QStringList{};
        // The new tables that stay cover less once one is disabled: the user table that was to go
        // stays, and the new table meeting it is disabled in turn.
        QTest::newRow("one disabled table keeps a user table, which disables another")
            << Tables{table(u"SSDT-U"_s, {u"\\A"_s, u"\\B"_s}), table(u"SSDT-V"_s, {u"\\C"_s, u"\\D"_s})}
            << Tables{table(u"SSDT-N1"_s, {u"\\A"_s}), table(u"SSDT-N2"_s, {u"\\B"_s, u"\\C"_s})} << none
            << QStringList{u"disabled SSDT-N1"_s, u"disabled SSDT-N2"_s,
                           u"overlap SSDT-N2 with SSDT-V: \\C"_s, u"overlap SSDT-N1 with SSDT-U: \\A"_s};

        // The firmware under the configuration: its rename of EC0 to EC brings EC in and takes
        // EC0 away.
        const auto renamed = firmware({u"\\_SB"_s, u"\\_SB.PCI0"_s, lpcb, ec0, ec0 + u"._HID"_s},
                                      {u"\\_SB"_s, u"\\_SB.PCI0"_s, lpcb, ec, ec + u"._HID"_s});
        // EC and EC._HID are in the state after the rename, so creating them again collides. The
        // two USBX names are in neither state and are not listed.
        QTest::newRow("a new object the user's rename brings in")
            << Tables{} << Tables{table(u"SSDT-EC-USBX"_s, ecUsbx)} << renamed
            << QStringList{u"disabled SSDT-EC-USBX"_s,
                           u"collision SSDT-EC-USBX: "_s + ec + u' ' + ec + u"._HID"_s};
        // EC0 is in `before` and missing from `after`, so the reference is broken. Here the
        // reference and the missing path are the same.
        QTest::newRow("a device the user's rename takes away")
            << Tables{} << Tables{table(u"SSDT-BAT"_s, {ec0 + u".BAT0"_s}, {ec0})} << renamed
            << QStringList{u"disabled SSDT-BAT"_s, u"broken SSDT-BAT: "_s + ec0 + u" ("_s + ec0 + u')'};
        // XBIF itself is in neither state. The lost device above it, EC0, is what makes the
        // reference broken, and it is the path given in parentheses.
        QTest::newRow("below a device the rename takes away")
            << Tables{} << Tables{table(u"SSDT-BAT"_s, {}, {ec0 + u".XBIF"_s})} << renamed
            << QStringList{u"disabled SSDT-BAT"_s, u"broken SSDT-BAT: "_s + ec0 + u".XBIF ("_s + ec0 + u')'};
        // The firmware's EC0 is gone, but the user's table stays and creates it, so the reference
        // to EC0 holds.
        QTest::newRow("what a kept user table brings back is there")
            << Tables{table(u"SSDT-EC0"_s, {ec0, u"\\_SB.ALS0"_s})}
            << Tables{table(u"SSDT-BAT"_s, {ec0 + u".BAT0"_s}, {ec0})} << renamed << QStringList{};
        // GFX0 is absent from both states, so the configuration did not take it away; \_SB is
        // present in both.
        QTest::newRow("names the firmware never had are no loss")
            << Tables{}
            << Tables{table(u"SSDT-PNLF"_s, {u"\\_SB.PNLF"_s}, {u"\\_SB.PCI0.GFX0"_s, u"\\_SB"_s})} << renamed
            << QStringList{};
        // The two states are equal, so no rename is involved: being declared at boot is enough for
        // a collision.
        QTest::newRow("what the firmware declares at boot, renamed or not")
            << Tables{} << Tables{table(u"SSDT-LPCB"_s, {lpcb})}
            << firmware({u"\\_SB"_s, u"\\_SB.PCI0"_s, lpcb}, {u"\\_SB"_s, u"\\_SB.PCI0"_s, lpcb})
            << QStringList{u"disabled SSDT-LPCB"_s, u"collision SSDT-LPCB: "_s + lpcb};
        // The overlap is still reported, but the "disabled" line that an unpinned table would get
        // is missing.
        QTest::newRow("a table on already is told what it meets and stays")
            << Tables{fixed(table(u"SSDT-EC"_s, {ec}))} << Tables{pinned(table(u"SSDT-EC-USBX"_s, ecUsbx))}
            << none << QStringList{u"overlap SSDT-EC-USBX with SSDT-EC: "_s + ec};
        // The new table would cover EC if it loaded. As its entry is off, removing the user's
        // table would leave no EC at all.
        QTest::newRow("a table that does not load meets nothing and supersedes nothing")
            << Tables{table(u"SSDT-EC"_s, {ec})} << Tables{off(table(u"SSDT-EC-USBX"_s, ecUsbx))} << none
            << QStringList{};
        // Data tables have empty object lists, so they are compared by signature, and the
        // signature stands in the overlap where the shared objects would be.
        QTest::newRow("two data tables of one kind meet")
            << Tables{dataTable(u"DMAR-user"_s, u"DMAR"_s)} << Tables{dataTable(u"SSDT-DMAR"_s, u"DMAR"_s)}
            << none << QStringList{u"disabled SSDT-DMAR"_s, u"overlap SSDT-DMAR with DMAR-user: DMAR"_s};
        QTest::newRow("data tables of two kinds do not")
            << Tables{dataTable(u"APIC-user"_s, u"APIC"_s)} << Tables{dataTable(u"SSDT-DMAR"_s, u"DMAR"_s)}
            << none << QStringList{};
        // A drop shows in the two states just as a rename does: PEGP is in the first and not in
        // the second.
        QTest::newRow("a dropped firmware table takes its objects away")
            << Tables{} << Tables{table(u"SSDT-GPU"_s, {}, {u"\\_SB.PCI0.PEG0.PEGP"_s})}
            << firmware({u"\\_SB"_s, u"\\_SB.PCI0"_s, u"\\_SB.PCI0.PEG0"_s, u"\\_SB.PCI0.PEG0.PEGP"_s},
                        {u"\\_SB"_s, u"\\_SB.PCI0"_s, u"\\_SB.PCI0.PEG0"_s})
            << QStringList{u"disabled SSDT-GPU"_s,
                           u"broken SSDT-GPU: \\_SB.PCI0.PEG0.PEGP (\\_SB.PCI0.PEG0.PEGP)"_s};
    }
    void decide()
    {
        QFETCH(Tables, users);
        QFETCH(Tables, news);
        QFETCH(std::optional<MergeConflicts::Firmware>, machine);
        QFETCH(QStringList, expected);
        QStringList actual = describe(MergeConflicts::decide(users, news, machine), users, news);
        // The findings may come in any order, so both lists are sorted; a missing, extra or
        // doubled line still fails.
        actual.sort();
        expected.sort();
        QCOMPARE(actual, expected);
    }

    // The root, the predefined scopes and the interpreter's own names are never "taken away".
    void predefinedNames()
    {
        for (const QString &name : {u"\\"_s, u"\\_SB"_s, u"\\_GPE"_s, u"\\_PR"_s, u"\\_OSI"_s})
            QVERIFY2(MergeConflicts::isPredefined(name), qPrintable(name));
        // Depth does not decide: \PNLF sits directly below the root and is still an ordinary name,
        // and a child of a predefined scope is not predefined itself.
        for (const QString &name : {u"\\_SB.PCI0"_s, u"\\_PR.CPU0"_s, u"\\PNLF"_s})
            QVERIFY2(!MergeConflicts::isPredefined(name), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestMergeConflicts)
#include "tst_mergeconflicts.moc"
