/*
 * Pins down how ACPI paths and object types are brought to one spelling, so that texts written
 * differently can be compared. Table-driven tests send a raw path through the normaliser and the
 * key builder, and a raw type word through two lookups that differ in what they accept. Plain
 * tests cover joining a scope to a method name and the set that keeps insertion order. Each data
 * function fills the columns that its test fetches by name, so both must change together.
 */
#include "support/TestInternals.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/OrderedTextSet.h"
#include "generators/SSDT.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The battery engine's path and type vocabulary: every listing spelling of one path compares
// equal, and object types come out as the keywords External declarations accept.
class TestBatteryExternalNormalizer : public QObject {
    Q_OBJECT

private slots:
    // The normalised form starts with a backslash and the key does not. In the first row _SB_
    // loses its padding underscore, the empty segment between the two dots goes, and EC__ shrinks
    // to EC.
    void paths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("key");
        QTest::newRow("trailing underscores and empty segments")
            << u"_SB_.PCI0..EC__"_s << u"\\_SB.PCI0.EC"_s << u"_SB.PCI0.EC"_s;
        QTest::newRow("already normal") << u"\\_SB.BAT0"_s << u"\\_SB.BAT0"_s << u"_SB.BAT0"_s;
        QTest::newRow("without backslash") << u"_SB.BAT0"_s << u"\\_SB.BAT0"_s << u"_SB.BAT0"_s;
        QTest::newRow("lower case, blanks around")
            << u"  \\_sb.pci0.lpcb.ec0_ "_s << u"\\_SB.PCI0.LPCB.EC0"_s << u"_SB.PCI0.LPCB.EC0"_s;
        QTest::newRow("root object") << u"\\XYZ"_s << u"\\XYZ"_s << u"XYZ"_s;
        // No scope is given here, so carets cannot be resolved: the text only gains a backslash
        // and the key keeps both carets.
        QTest::newRow("carets stay") << u"^^EC0"_s << u"\\^^EC0"_s << u"^^EC0"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("blank") << u"   "_s << QString() << QString();
        // The root has an empty key, the same as blank text, so only the normalised form tells the
        // two apart.
        QTest::newRow("root alone") << u"\\"_s << u"\\"_s << QString();
    }
    void paths()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QFETCH(QString, key);
        QCOMPARE(BatteryExternalNormalizer::normalizePath(text), normalized);
        QCOMPARE(BatteryExternalNormalizer::pathKey(text), key);
        // A normalised path has the key of the text it came from.
        QCOMPARE(BatteryExternalNormalizer::pathKey(normalized), key);
    }

    void samePathKey()
    {
        QCOMPARE(BatteryExternalNormalizer::pathKey(u"\\_SB_.PCI0"_s),
                 BatteryExternalNormalizer::pathKey(u"\\_SB.PCI0"_s));
        QCOMPARE(BatteryExternalNormalizer::pathKey(u"\\_SB.BAT0"_s),
                 BatteryExternalNormalizer::pathKey(u"_SB.BAT0"_s));
        QVERIFY(BatteryExternalNormalizer::pathKey(u"\\_SB.BAT0"_s) !=
                BatteryExternalNormalizer::pathKey(u"\\_SB.BAT1"_s));
    }

    // The two lookups part on ASL operators such as Method or Device. The canonical one knows only
    // External keywords, ignoring letter case, and answers UnknownObj for the operators, while the
    // declared one also maps an operator to the keyword of the object it creates.
    void objectTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("declared");
        QTest::newRow("keyword with blanks") << u" methodobj "_s << u"MethodObj"_s << u"MethodObj"_s;
        QTest::newRow("FieldUnit is no keyword") << u"FieldUnit"_s << u"UnknownObj"_s << u"UnknownObj"_s;
        QTest::newRow("every keyword: BuffFieldObj")
            << u"BUFFFIELDOBJ"_s << u"BuffFieldObj"_s << u"BuffFieldObj"_s;
        QTest::newRow("ThermalZoneObj") << u"thermalzoneobj"_s << u"ThermalZoneObj"_s << u"ThermalZoneObj"_s;
        QTest::newRow("unknownobj") << u"unknownobj"_s << u"UnknownObj"_s << u"UnknownObj"_s;
        QTest::newRow("Method declares MethodObj") << u"Method"_s << u"UnknownObj"_s << u"MethodObj"_s;
        QTest::newRow("Device") << u"device"_s << u"UnknownObj"_s << u"DeviceObj"_s;
        QTest::newRow("Mutex") << u"Mutex"_s << u"UnknownObj"_s << u"MutexObj"_s;
        QTest::newRow("PowerResource") << u"PowerResource"_s << u"UnknownObj"_s << u"PowerResObj"_s;
        QTest::newRow("ThermalZone") << u"ThermalZone"_s << u"UnknownObj"_s << u"ThermalZoneObj"_s;
        QTest::newRow("OperationRegion") << u"OperationRegion"_s << u"UnknownObj"_s << u"OpRegionObj"_s;
        QTest::newRow("DataTableRegion") << u"DataTableRegion"_s << u"UnknownObj"_s << u"OpRegionObj"_s;
        QTest::newRow("Event") << u"Event"_s << u"UnknownObj"_s << u"EventObj"_s;
        QTest::newRow("Processor has no type") << u"Processor"_s << u"UnknownObj"_s << u"UnknownObj"_s;
        // The type of a Name depends on its value, which the operator alone does not show.
        QTest::newRow("Name has no type") << u"Name"_s << u"UnknownObj"_s << u"UnknownObj"_s;
    }
    void objectTypes()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        QFETCH(QString, declared);
        QCOMPARE(BatteryExternalNormalizer::canonicalObjectType(text), canonical);
        QCOMPARE(BatteryExternalNormalizer::objectTypeForDeclaration(text), declared);
    }

    void methodKey()
    {
        QCOMPARE(TestInternals::methodFullPath(u" \\_SB.PCI0.LPCB.EC0 "_s, u" ecrd "_s),
                 u"\\_SB.PCI0.LPCB.EC0.ECRD"_s);
        // The scope is kept as written: method keys are built from inventory scopes.
        QCOMPARE(TestInternals::methodFullPath(u"\\_SB_.BAT0"_s, u"_bst"_s), u"\\_SB_.BAT0._BST"_s);
    }

    // A repeated insert returns false and leaves the first position alone, so b, a, b gives b, a.
    // After clear, b must be accepted again, which would fail if the record of seen texts outlived
    // the list.
    void orderedTextSet()
    {
        OrderedTextSet set;
        QVERIFY(set.insert(u"b"_s));
        QVERIFY(set.insert(u"a"_s));
        QVERIFY(!set.insert(u"b"_s));
        QCOMPARE(set.values(), (QStringList{u"b"_s, u"a"_s}));
        QVERIFY(set.contains(u"a"_s));
        set.clear();
        QVERIFY(set.isEmpty());
        QVERIFY(set.insert(u"b"_s));
    }
};

QTEST_GUILESS_MAIN(TestBatteryExternalNormalizer)
#include "tst_batteryexternalnormalizer.moc"
