/*
 * Table-driven checks of the order in which ACPI table names are sorted. A data row gives the
 * names, the name that should lead and the expected list; one test function runs it through
 * NaturalOrder::sortedNicely and SSDT::sortedNicely, so the two entry points have to agree. A last
 * test leaves out the leading name and relies on the default.
 */
#include "acpi/NaturalOrder.h"
#include "generators/SSDT.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The order in which table names are walked: the DSDT first, then digit runs by value.
class TestNaturalOrder : public QObject {
    Q_OBJECT
private slots:
    void sortedNicely_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("expected");
        // SSDT.aml ends up after SSDT-10.aml because '-' (0x2D) sorts before '.' (0x2E), while 2
        // comes before 10 by value.
        QTest::newRow("table files") << QStringList{u"SSDT-10.aml"_s, u"DSDT.aml"_s, u"SSDT-2.aml"_s,
                                                    u"SSDT.aml"_s, u"APIC.aml"_s}
                                     << u"DSDT"_s
                                     << QStringList{u"DSDT.aml"_s, u"APIC.aml"_s, u"SSDT-2.aml"_s,
                                                    u"SSDT-10.aml"_s, u"SSDT.aml"_s};
        QTest::newRow("leading name ignores case, DSDT-1 is not leading")
            << QStringList{u"DSDT-1.aml"_s, u"APIC.aml"_s, u"dsdt.dat"_s} << u"DSDT"_s
            << QStringList{u"dsdt.dat"_s, u"APIC.aml"_s, u"DSDT-1.aml"_s};
        QTest::newRow("two leading names in natural order")
            << QStringList{u"SSDT1.aml"_s, u"DSDT.dat"_s, u"DSDT.aml"_s} << u"DSDT"_s
            << QStringList{u"DSDT.aml"_s, u"DSDT.dat"_s, u"SSDT1.aml"_s};
        // With the dot in first, DSDT.aml gets no lead and falls between APIC.aml and SSDT.aml, so
        // first has to be given without its extension.
        QTest::newRow("first with a dot never leads")
            << QStringList{u"SSDT.aml"_s, u"DSDT.aml"_s, u"APIC.aml"_s} << u"DSDT.aml"_s
            << QStringList{u"APIC.aml"_s, u"DSDT.aml"_s, u"SSDT.aml"_s};
        QTest::newRow("case counts in text parts")
            << QStringList{u"SSDT-x.aml"_s, u"SSDT-X.aml"_s} << u"DSDT"_s
            << QStringList{u"SSDT-X.aml"_s, u"SSDT-x.aml"_s};
        QTest::newRow("digits before letters, fewer parts first")
            << QStringList{u"SSDTA"_s, u"SSDT"_s, u"SSDT1"_s, u"10.aml"_s, u"9.aml"_s} << u"DSDT"_s
            << QStringList{u"9.aml"_s, u"10.aml"_s, u"SSDT"_s, u"SSDT1"_s, u"SSDTA"_s};
        QTest::newRow("corpus dump names")
            << QStringList{u"SSDT10.aml"_s, u"SSDT2.aml"_s, u"FACP.aml"_s,
                           u"SSDT1.aml"_s,  u"DSDT.aml"_s,  u"DMAR.aml"_s}
            << u"DSDT"_s << QStringList{u"DSDT.aml"_s,  u"DMAR.aml"_s,  u"FACP.aml"_s,
                                        u"SSDT1.aml"_s, u"SSDT2.aml"_s, u"SSDT10.aml"_s};
        // Both numbers exceed the 64-bit limit of about 1.8e19, so converting them to an integer
        // would fail. The 20-digit value must still precede the 30-digit one, although as text '1'
        // sorts before '9'.
        QTest::newRow("numbers beyond 64 bits")
            << QStringList{u"T-123456789012345678901234567890"_s, u"T-99999999999999999999"_s} << u"DSDT"_s
            << QStringList{u"T-99999999999999999999"_s, u"T-123456789012345678901234567890"_s};
        // 001, 01 and 1 have the same value, so a further rule must break the tie; here the longer
        // run of zeros goes first.
        QTest::newRow("leading zeros keep a fixed order")
            << QStringList{u"SSDT-1.aml"_s, u"SSDT-01.aml"_s, u"SSDT-001.aml"_s} << u"DSDT"_s
            << QStringList{u"SSDT-001.aml"_s, u"SSDT-01.aml"_s, u"SSDT-1.aml"_s};
        QTest::newRow("empty") << QStringList{} << u"DSDT"_s << QStringList{};
        QTest::newRow("one name") << QStringList{u"x"_s} << u"DSDT"_s << QStringList{u"x"_s};
    }

    void sortedNicely()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, first);
        QFETCH(QStringList, expected);
        QCOMPARE(NaturalOrder::sortedNicely(names, first), expected);
        QCOMPARE(SSDT::sortedNicely(names, first), expected);
        // The order does not depend on where the names started.
        std::reverse(names.begin(), names.end());
        // In the leading-zeros row this second run shows that a tie isn't left to the input order,
        // as a stable sort by value alone would do.
        QCOMPARE(NaturalOrder::sortedNicely(names, first), expected);
    }

    void defaultLeadsWithTheDsdt()
    {
        QCOMPARE(SSDT::sortedNicely({u"SSDT-1.aml"_s, u"dsdt.aml"_s}),
                 (QStringList{u"dsdt.aml"_s, u"SSDT-1.aml"_s}));
    }
};

QTEST_GUILESS_MAIN(TestNaturalOrder)
#include "tst_naturalorder.moc"
