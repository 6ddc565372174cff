/*
 * Checks the choice of names for nine generated ACPI methods against the names already in use. The
 * rows give a taken set and the nine names expected in a fixed order, and a separate test covers
 * the case where one helper runs out of names. The result is optional, so callers have to handle
 * failure.
 */
#include "battery/BatteryHelperNames.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Names = QStringList;

// The byte helpers' names: the defaults, each giving way to the first free variant of its own
// where the loaded tables already have the name.
class TestBatteryHelperNames : public QObject {
    Q_OBJECT

private slots:
    void chooseFree_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<Names>("chosen"); // B2IN, RECB, RE1B, WECB, WE1B, RMCB, RM1B, WMCB, WM1B
        const Names defaults{u"B2IN"_s, u"RECB"_s, u"RE1B"_s, u"WECB"_s, u"WE1B"_s,
                             u"RMCB"_s, u"RM1B"_s, u"WMCB"_s, u"WM1B"_s};
        QTest::newRow("nothing taken") << QStringList() << defaults;
        QTest::newRow("names of other objects") << QStringList{u"EC0"_s, u"RECC"_s, u"B2I"_s} << defaults;
        Names recb = defaults;
        recb[1] = u"REC0"_s;
        QTest::newRow("an EC mailbox reader RECB") << QStringList{u"RECB"_s} << recb;
        // Index 1 is RECB and index 7 is WMCB. RECB, REC0 and REC1 are taken, so the search stops
        // at REC2, while WMCB moves to its first variant, WMC0.
        Names next = defaults;
        next[1] = u"REC2"_s;
        next[7] = u"WMC0"_s;
        QTest::newRow("variants taken too")
            << QStringList{u"RECB"_s, u"REC0"_s, u"REC1"_s, u"WMCB"_s} << next;
        Names all = defaults;
        for (QString &name : all)
            name = name.left(3) + u'0';
        QTest::newRow("every default taken") << defaults << all;
    }

    void chooseFree()
    {
        QFETCH(QStringList, taken);
        QFETCH(Names, chosen);
        const std::optional<BatteryHelperNames> names =
            BatteryHelperNames::chooseFree(QSet<QString>(taken.cbegin(), taken.cend()));
        QVERIFY(names);
        QCOMPARE(names->all(), chosen);
    }

    // One helper without a free name fails the whole choice, although the other eight defaults are
    // free. B2IN has 36 variants, digits before letters, so freeing B2IZ leaves just the last one.
    void noFreeName()
    {
        QSet<QString> taken{u"B2IN"_s};
        for (const QChar last : u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"_s)
            taken.insert(u"B2I"_s + last);
        QVERIFY(!BatteryHelperNames::chooseFree(taken));
        taken.remove(u"B2IZ"_s);
        QCOMPARE(BatteryHelperNames::chooseFree(taken).value().toInteger, u"B2IZ"_s);
    }
};

QTEST_GUILESS_MAIN(TestBatteryHelperNames)
#include "tst_batteryhelpernames.moc"
