// Where a table's code uses _OSI: in a method or in code that runs as the table loads, at which
// bytes, and which uses cannot be told apart in the table's bytes.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/TestPaths.h"

#include "acpi/DSDT.h"
#include "generators/NameUses.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// "<path> <in method|load time>" of each use, in order.
QStringList described(const QList<NameUses::Use> &uses)
{
    QStringList lines;
    for (const NameUses::Use &use : uses)
        lines.append(use.path + (use.inMethod ? u" method"_s : u" load"_s));
    return lines;
}

} // namespace

class TestNameUses : public QObject {
    Q_OBJECT

    std::unique_ptr<DSDT> _dsdt;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
        _dsdt = std::make_unique<DSDT>(false, true);
        const QString error = FixtureTables::loadFixtures(*_dsdt, u"generators"_s,
                                                          {{u"xosi_load_time_dsdt.asl"_s, u"DSDT.aml"_s},
                                                           {u"xosi_load_time_ssdt.asl"_s, u"SSDT-1.aml"_s},
                                                           {u"name_uses_in_text.asl"_s, u"SSDT-2.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void usesOfTheName_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("uses");
        QTest::addColumn<QStringList>("unplaced");
        QTest::newRow("DSDT: code in a scope, beside methods")
            << u"DSDT.aml"_s
            << QStringList{u"\\_SB.PCI0._INI method"_s, u"\\_SB.PCI0._INI method"_s,
                           u"\\_SB.PCI0.LPCB load"_s, u"\\_SB.PCI0.LPCB load"_s,
                           u"\\_SB.PCI0.LPCB.MBT._STA method"_s}
            << QStringList{};
        QTest::newRow("SSDT: the top of a scope")
            << u"SSDT-1.aml"_s
            << QStringList{u"\\_SB.PC00.PEG0 load"_s, u"\\_SB.PC00.PEG0 load"_s,
                           u"\\_SB.PC00.PEG0.PSTA method"_s}
            << QStringList{};
        // The strings and the comment are no uses, nor is X_OS; ASK1's run also holds the name's
        // bytes across the two names of \\Y_OS.IABC, which are no segment of it.
        QTest::newRow("strings, comments, longer names")
            << u"SSDT-2.aml"_s << QStringList{u"\\ASK0 method"_s, u"\\ASK1 method"_s, u"\\ASK2 method"_s}
            << QStringList{};
    }

    void usesOfTheName()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, uses);
        QFETCH(QStringList, unplaced);
        const AcpiTableRecordPtr record = _dsdt->tables.value(table);
        QVERIFY(record);
        const NameUses::Scan scan = NameUses::scan(*record, u"_OSI"_s);
        QCOMPARE(described(scan.uses), uses);
        QCOMPARE(described(scan.unplaced), unplaced);
        // Each use is the name's own bytes, and no two share them.
        QList<qsizetype> offsets;
        for (const NameUses::Use &use : scan.uses) {
            QCOMPARE(record->raw.mid(use.offset, 4), QByteArray("_OSI"));
            QVERIFY(!offsets.contains(use.offset));
            QVERIFY(record->lines().at(use.line).contains(u"_OSI"_s));
            offsets.append(use.offset);
        }
        QVERIFY(std::is_sorted(offsets.cbegin(), offsets.cend()));
    }
};

QTEST_GUILESS_MAIN(TestNameUses)
#include "tst_nameuses.moc"
