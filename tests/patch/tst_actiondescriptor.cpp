/*
 * Checks a record of named values that keeps its entries in insertion order and can print itself
 * as text. The cases build records through make() or from key and value pairs, then change or copy
 * them and compare the keys, accessors and printed form. Order is part of a record's identity, so
 * it shows in keys(), in toText() and in equality. The table-driven case at the end feeds single
 * values through the static text conversion, which yields the same "null" for an unset value as
 * toText() does.
 */
#include "patch/ActionDescriptor.h"

#include <QTest>
#include <QVariantMap>

using namespace Qt::StringLiterals;

// A value kind without a text form (an option panel's record).
struct OpaqueRecord {
    int value = 0;
};

class TestActionDescriptor : public QObject {
    Q_OBJECT

private slots:
    void keepsInsertionOrder();
    void nameOfRecordsWithout();
    void extraCopies();
    void valueText_data();
    void valueText();
};

void TestActionDescriptor::keepsInsertionOrder()
{
    ActionDescriptor record = ActionDescriptor::make(u"SSDT-HPET"_s, u"remark"_s, u"note"_s);
    QCOMPARE(record.keys(), (QStringList{u"name"_s, u"remark"_s, u"note"_s}));
    // Inserting under a present key replaces the value in place; the key keeps its position and is
    // not moved to the end.
    record.insert(u"remark"_s, u"other"_s);
    QCOMPARE(record.keys(), (QStringList{u"name"_s, u"remark"_s, u"note"_s}));
    QCOMPARE(record.remark(), u"other"_s);
    record.insert(u"isBasic"_s, true);
    QCOMPARE(record.toText(), u"{name: SSDT-HPET, remark: other, note: note, isBasic: true}"_s);
    // Same entries in another order are another record.
    const ActionDescriptor swapped{{u"remark"_s, u"other"_s}, {u"name"_s, u"SSDT-HPET"_s}};
    const ActionDescriptor same{{u"name"_s, u"SSDT-HPET"_s}, {u"remark"_s, u"other"_s}};
    QVERIFY(!(swapped == same));
    QVERIFY((same == ActionDescriptor{{u"name"_s, u"SSDT-HPET"_s}, {u"remark"_s, u"other"_s}}));
}

void TestActionDescriptor::nameOfRecordsWithout()
{
    QCOMPARE(ActionDescriptor().name(), QString());
    QVERIFY(ActionDescriptor().isEmpty());
    QCOMPARE(ActionDescriptor().toText(), u"{}"_s);
    // An entry holding an invalid QVariant is still an entry: contains() finds it and toText()
    // prints null, while name() gives an empty string.
    const ActionDescriptor unset{{u"name"_s, QVariant()}};
    QCOMPARE(unset.name(), QString());
    QVERIFY(unset.contains(u"name"_s));
    QCOMPARE(unset.toText(), u"{name: null}"_s);
    QVERIFY(!unset.value(u"missing"_s).isValid());
}

void TestActionDescriptor::extraCopies()
{
    const ActionDescriptor imei = ActionDescriptor::make(u"SSDT-IMEI"_s, u"r"_s, u"n"_s);
    const ActionDescriptor faked = imei.withExtra(u"3A1C"_s);
    QVERIFY(!imei.hasExtra());
    QVERIFY(faked.hasExtra());
    QCOMPARE(faked.extra(), QVariant(u"3A1C"_s));
    QCOMPARE(faked.keys().last(), u"extra"_s);
    // A second withExtra() replaces the first, so the size stays at name, remark, note and extra.
    QCOMPARE(faked.withExtra(14).extra(), QVariant(14));
    QCOMPARE(faked.withExtra(14).size(), 4);
    QVERIFY(!faked.withExtra(QVariant()).hasExtra());
}

void TestActionDescriptor::valueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("unset") << QVariant() << u"null"_s;
    QTest::newRow("text") << QVariant(u"3A1E"_s) << u"3A1E"_s;
    // A null QString inside a QVariant is still a valid variant, so it yields empty text and not
    // "null".
    QTest::newRow("empty text") << QVariant(QString()) << QString();
    QTest::newRow("integer") << QVariant(19) << u"19"_s;
    QTest::newRow("flags") << QVariant(false) << u"false"_s;
    QTest::newRow("list") << QVariant(QVariantList{u"a"_s, 2, QVariant()}) << u"[a, 2, null]"_s;
    QTest::newRow("text list") << QVariant(QStringList{u"x"_s, u"y"_s}) << u"[x, y]"_s;
    // QVariantMap sorts by key, so disableMethod comes out first although pciPath is listed first.
    QTest::newRow("map") << QVariant(QVariantMap{{u"pciPath"_s, u"p"_s}, {u"disableMethod"_s, u"OFF"_s}})
                         << u"{disableMethod: OFF, pciPath: p}"_s;
    QTest::newRow("record") << QVariant::fromValue(OpaqueRecord{}) << u"<OpaqueRecord>"_s;
}

void TestActionDescriptor::valueText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(ActionDescriptor::valueText(value), text);
}

QTEST_GUILESS_MAIN(TestActionDescriptor)
#include "tst_actiondescriptor.moc"
