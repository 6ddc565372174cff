#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/DSDT.h"

#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// The fixture kit every table test builds on: real compiles, loader-style decompiles.
class TestIaslFixture : public QObject {
    Q_OBJECT
private slots:
    void compilesInlineText()
    {
        // The table header takes 36 bytes, so the first Name starts at 0x24. It encodes to 8
        // bytes: 08, four letters, 0B and the value low byte first, 34 12. The second Name
        // therefore starts at 0x2C.
        const IaslTable table =
            IaslFixture::compileText(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"INLINE\", 0x2)\n{\n"
                                     u"    Name (VALU, 0x1234)\n    Name (LAST, 0x5678)\n}\n"_s,
                                     u"SSDT-7"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        QCOMPARE(table.fileName, u"SSDT-7.aml"_s);
        QCOMPARE(QFileInfo(table.listingPath).fileName(), u"SSDT-7.dsl"_s);
        QVERIFY(table.raw.startsWith("SSDT"));
        // The loader's listing form: no banner, the object, then its hex line.
        QVERIFY(table.listing.startsWith(u"{"_s));
        QVERIFY(table.listing.contains(u"Name (VALU, 0x1234)"_s));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        QCOMPARE(record->id, u"INLINE"_s);
        QCOMPARE(record->paths.size(), 2);
        QVERIFY(table.listing.contains(u"0024: 08 56 41 4C 55 0B 34 12"_s));
        // The last statement has no hex lines of its own: its bytes come from the hex tail.
        QCOMPARE(record->lines().constLast(), u"   002C: 08 4C 41 53 54 0B 78 56"_s);
    }

    void reportsCompileErrors()
    {
        const IaslTable table = IaslFixture::compileText(
            u"DefinitionBlock (\"\", \"DSDT\", 2, \"X\", \"Y\", 1)\n{\n    Nme (X, 1)\n}\n"_s);
        QVERIFY(!table.ok());
        QVERIFY2(table.error.contains(u"Error"_s), qPrintable(table.error));
        // A failed compile gives a null record, so a caller has to check ok() or the pointer
        // before using it. A source path that does not exist is reported in the same way.
        QVERIFY(!IaslFixture::record(table));
        QVERIFY(!IaslFixture::compileFile(u"/nonexistent/x.asl"_s).ok());
    }

    void decompilesTablesTogetherAndWithExternals()
    {
        const IaslTable dsdtTable =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"acpi"_s, u"nested_scopes_and_objects.asl"_s));
        const IaslTable ssdtTable = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"acpi"_s, u"external_scopes_ssdt.asl"_s), u"SSDT1"_s);
        QVERIFY2(dsdtTable.ok(), qPrintable(dsdtTable.error));
        QVERIFY2(ssdtTable.ok(), qPrintable(ssdtTable.error));
        // Results come back in the order of the paths given, so index 0 is the DSDT and index 1
        // the SSDT.
        const QList<IaslTable> tables =
            IaslFixture::decompileTogether({dsdtTable.amlPath, ssdtTable.amlPath});
        QCOMPARE(tables.size(), 2);
        for (const IaslTable &table : tables)
            QVERIFY2(table.ok(), qPrintable(table.error));
        QCOMPARE(tables.at(1).fileName, u"SSDT1.aml"_s);
        QCOMPARE(tables.at(1).raw, ssdtTable.raw);

        // Real firmware: an SSDT against its DSDT.
        const QString machine = TestPaths::corpusDir() + u"/thinkpad-x230-ivybridge/"_s;
        const IaslTable external =
            IaslFixture::decompileWithExternals(machine + u"SSDT1.aml"_s, {machine + u"DSDT.aml"_s});
        QVERIFY2(external.ok(), qPrintable(external.error));
        QCOMPARE(external.fileName, u"SSDT1.aml"_s);
        QVERIFY(IaslFixture::record(external)->paths.size() > 0);
        // Real tables share names, so "-da" fails and the second run decompiles them.
        const QList<IaslTable> machineTables =
            IaslFixture::decompileTogether({machine + u"DSDT.aml"_s, machine + u"SSDT1.aml"_s});
        for (const IaslTable &table : machineTables)
            QVERIFY2(table.ok(), qPrintable(table.error));
        QVERIFY(machineTables.at(1).output.contains(u"AE_ALREADY_EXISTS"_s));

        DSDT dsdt(false, true);
        // The SSDT goes in first on purpose: getDsdt() must stay null until a DSDT is stored, and
        // the keys must keep the order of storing, not the alphabetical one.
        QVERIFY(IaslFixture::storeIn(dsdt, tables.at(1)));
        QVERIFY(!dsdt.getDsdt());
        const AcpiTableRecordPtr stored = IaslFixture::storeIn(dsdt, tables.at(0));
        QCOMPARE(dsdt.getDsdt(), stored);
        QCOMPARE(dsdt.tables.keys(), (QStringList{u"SSDT1.aml"_s, u"DSDT.aml"_s}));
    }
};

// Starts the tests with a QCoreApplication, so they need no display. The moc include has to follow
// the class, since a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIaslFixture)
#include "tst_iaslfixture.moc"
