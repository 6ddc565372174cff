#include "support/IaslFixture.h"

#include "efi/TableDeclarations.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the fixture declares, read from the table iasl compiles of it and the loader's decompile.
std::optional<TableDeclarations> declarationsOf(const QString &fixture, QString *error,
                                                const QString &area = u"patch"_s)
{
    const IaslTable table = IaslFixture::compileFile(IaslFixture::fixturePath(area, fixture), u"SSDT-1"_s);
    if (!table.ok()) {
        *error = table.error;
        return std::nullopt;
    }
    const AcpiTableRecordPtr record = IaslFixture::record(table);
    if (!record) {
        *error = u"no record"_s;
        return std::nullopt;
    }
    return TableDeclarations::of(*record);
}

} // namespace

class TestTableDeclarations : public QObject {
    Q_OBJECT

private slots:
    // One object however it is written: padded segments, case, a root prefix, "^" going up.
    void keysAndResolution_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("key");
        QTest::newRow("padded, rooted") << u"\\_SB_.PCI0.EC__"_s << u"\\"_s << u"\\_SB.PCI0.EC"_s;
        QTest::newRow("unrooted at the root") << u"_SB.PCI0"_s << u"\\"_s << u"\\_SB.PCI0"_s;
        QTest::newRow("below a scope") << u"EC0"_s << u"\\_SB.PCI0.LPCB"_s << u"\\_SB.PCI0.LPCB.EC0"_s;
        QTest::newRow("rooted inside a scope") << u"\\_SB.USBX"_s << u"\\_SB.PCI0"_s << u"\\_SB.USBX"_s;
        QTest::newRow("one up") << u"^GFX0"_s << u"\\_SB.PCI0.LPCB"_s << u"\\_SB.PCI0.GFX0"_s;
        QTest::newRow("two up, then down") << u"^^PCI1.X"_s << u"\\_SB.PCI0.LPCB"_s << u"\\_SB.PCI1.X"_s;
        QTest::newRow("up past the root stays at it") << u"^^^X"_s << u"\\_SB"_s << u"\\X"_s;
        QTest::newRow("lower case") << u"_sb.pci0.ec0"_s << u"\\"_s << u"\\_SB.PCI0.EC0"_s;
        QTest::newRow("the root") << u"\\"_s << u"\\_SB"_s << u"\\"_s;
        QTest::newRow("an underscore name keeps one") << u"\\_SB.____"_s << u"\\"_s << u"\\_SB._"_s;
    }
    void keysAndResolution()
    {
        QFETCH(QString, name);
        QFETCH(QString, scope);
        QFETCH(QString, key);
        QCOMPARE(TableDeclarations::resolved(name, scope), key);
        QCOMPARE(TableDeclarations::key(key), key);
    }

    // A table of devices, names and methods: every object it makes whenever it loads, each once,
    // never the names a method makes while it runs nor what a package or resource holds; its
    // region, field units and mutex beside them; the firmware objects it scopes into and takes
    // from outside as references, not objects.
    void devicesNamesAndFields()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_embedded_controller_and_backlight.asl"_s, &error);
        QVERIFY2(table, qPrintable(error));
        const QString ec = u"\\_SB.PCI0.LPCB.EC"_s;
        const QStringList objects{ec,
                                  ec + u"._HID"_s,
                                  ec + u"._CRS"_s,
                                  ec + u"._STA"_s,
                                  u"\\_SB.PNLF"_s,
                                  u"\\_SB.PNLF._HID"_s,
                                  u"\\_SB.PNLF._UID"_s,
                                  u"\\_SB.PCI0.GFX0.BRTL"_s};
        QStringList sortedObjects = table->objects;
        sortedObjects.sort();
        QStringList expected = objects;
        expected.sort();
        QCOMPARE(sortedObjects, expected);
        QVERIFY(table->guardedObjects.isEmpty());
        QStringList other = table->otherObjects;
        other.sort();
        QCOMPARE(other, (QStringList{ec + u".B1ST"_s, ec + u".B2ST"_s, ec + u".ECMX"_s, ec + u".ERAM"_s}));
        QVERIFY(!table->runsCodeWhenLoaded);
        QStringList references = table->references;
        references.sort();
        QCOMPARE(references, (QStringList{u"\\_SB"_s, u"\\_SB.PCI0.GFX0"_s, u"\\_SB.PCI0.LPCB"_s}));
        QCOMPARE(table->everything().size(), objects.size() + other.size());
    }

    // Objects made only where nothing of the name exists yet (If (!CondRefOf (X)), or the Else of
    // If (CondRefOf (X)), around X or what lies in X) are kept apart; an object under another
    // condition is made whenever it holds.
    void objectsGuardedByTheirOwnAbsence()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_guarded_by_absence.asl"_s, &error);
        QVERIFY2(table, qPrintable(error));
        QStringList guarded = table->guardedObjects;
        guarded.sort();
        QCOMPARE(guarded,
                 (QStringList{u"\\_SB.PCI0.GFX0._DSM"_s, u"\\_SB.PCI0.GFX0._STA"_s, u"\\_SB.PCI0.LPCB.EC0"_s,
                              u"\\_SB.PCI0.LPCB.EC0._HID"_s, u"\\_SB.USBX"_s, u"\\_SB.USBX._ADR"_s}));
        QStringList objects = table->objects;
        objects.sort();
        QCOMPARE(objects, (QStringList{u"\\_SB.ALS0"_s, u"\\_SB.ALS0._HID"_s, u"\\_SB.PCI0.GFX0.HDSM"_s,
                                       u"\\_SB.PCI0.GFX0.PNLF"_s, u"\\_SB.PCI0.GFX0.PNLF._HID"_s}));
        QVERIFY(!table->runsCodeWhenLoaded);
        QVERIFY(table->everything().contains(u"\\_SB.USBX"_s));
    }

    // iasl writes what it could not resolve before the table's own block when a table is read
    // without the tables it names (a patched firmware table is, on its own): those lines are no
    // statement of the table, and every object after them is read as without them.
    void linesBeforeTheTablesBlock()
    {
        const IaslTable table = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"patch"_s, u"ssdt_embedded_controller_and_backlight.asl"_s),
            u"SSDT-1"_s);
        QVERIFY2(table.ok(), qPrintable(table.error));
        IaslTable unresolved = table;
        unresolved.listing =
            u"Firmware Error (ACPI): Could not resolve symbol [^^WMID.FEBC], AE_NOT_FOUND "
            u"(20200925/dswload-387)\n"
            u"Firmware Error (ACPI): Could not resolve symbol [^^GFX0.CLID], AE_NOT_FOUND (20200925/dswload2-371)\n"_s +
            table.listing;
        const AcpiTableRecordPtr plain = IaslFixture::record(table);
        const AcpiTableRecordPtr prefixed = IaslFixture::record(unresolved);
        QVERIFY(plain && prefixed);
        const TableDeclarations expected = TableDeclarations::of(*plain);
        const TableDeclarations read = TableDeclarations::of(*prefixed);
        QVERIFY(!expected.otherObjects.isEmpty());
        QCOMPARE(read.objects, expected.objects);
        QCOMPARE(read.otherObjects, expected.otherObjects);
        QCOMPARE(read.references, expected.references);
        QVERIFY(!read.runsCodeWhenLoaded);
    }

    // A store outside every method runs when the table loads: such a table is more than what it
    // declares.
    void codeThatRunsWhenLoaded()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_runs_code_when_loaded.asl"_s, &error);
        QVERIFY2(table, qPrintable(error));
        QVERIFY(table->runsCodeWhenLoaded);
        QVERIFY(table->objects.contains(u"\\_SB.RMCF"_s));
        QVERIFY(table->references.contains(u"\\STAS"_s));
    }

    // The condition each table-level object stands under that can be told when the table loads:
    // presence (If (CondRefOf)), absence (If (!CondRefOf)), the opposite in the Else of one such
    // term, each term of an "and"; an "or" and a condition on a value promise nothing.
    void guardsWithTheirConditions()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_guards_ids_and_uses.asl"_s, &error, u"efi"_s);
        QVERIFY2(table, qPrintable(error));
        using Guard = TableDeclarations::Guard;
        const QString ec0 = u"\\_SB.PCI0.LPCB.EC0"_s;
        QCOMPARE(table->guards.value(ec0 + u".ECRD"_s), (QList<Guard>{{ec0, true}}));
        QCOMPARE(table->guards.value(u"\\_SB.USBX"_s), (QList<Guard>{{u"\\_SB.USBX"_s, false}}));
        QCOMPARE(table->guards.value(u"\\_SB.USBX._ADR"_s), (QList<Guard>{{u"\\_SB.USBX"_s, false}}));
        QCOMPARE(table->guards.value(u"\\_SB.UOLD"_s), (QList<Guard>{{u"\\_SB.USBX"_s, true}}));
        QCOMPARE(table->guards.value(u"\\_SB.BOTH"_s),
                 (QList<Guard>{{u"\\_SB.PCI0.XHC"_s, true}, {u"\\_SB.PCI0.GFX0"_s, true}}));
        QVERIFY(!table->guards.contains(u"\\_SB.EITH"_s));
        QVERIFY(!table->guards.contains(u"\\_SB.NEWR"_s));
        QVERIFY(!table->guards.contains(u"\\_SB.PCI0.LPCB.EC"_s));
        // The guarded objects of old are still those standing under their own absence.
        QStringList guarded = table->guardedObjects;
        guarded.sort();
        QCOMPARE(guarded, (QStringList{u"\\_SB.USBX"_s, u"\\_SB.USBX._ADR"_s}));
        QVERIFY(table->objects.contains(u"\\_SB.UOLD"_s));
    }

    // What a table names without making it, apart: its Scope targets and its Externals.
    void scopeTargetsAndExternals()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_guards_ids_and_uses.asl"_s, &error, u"efi"_s);
        QVERIFY2(table, qPrintable(error));
        QStringList scopes = table->scopeTargets;
        scopes.sort();
        QCOMPARE(scopes, (QStringList{u"\\_SB.PCI0.LPCB"_s, u"\\_SB.PCI0.LPCB.EC0"_s}));
        QVERIFY(table->externals.contains(u"\\_SB.PCI0.LPCB.EC0.ECOK"_s));
        QVERIFY(table->externals.contains(u"\\OSYS"_s));
        QCOMPARE(table->externals.size(), 8);
        for (const QString &each : std::as_const(table->scopeTargets))
            QVERIFY(table->references.contains(each));
    }

    // A device's _HID and _CID as the ids they name, an EisaId as its text; what each object is.
    void deviceIdsAndKinds()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_guards_ids_and_uses.asl"_s, &error, u"efi"_s);
        QVERIFY2(table, qPrintable(error));
        const QString ec = u"\\_SB.PCI0.LPCB.EC"_s;
        QCOMPARE(table->deviceIds.value(ec),
                 (TableDeclarations::DeviceIds{u"PNP0C09"_s, {u"PNP0C0A"_s, u"ACPI0003"_s}}));
        QCOMPARE(table->deviceIds.value(u"\\_SB.ALS0"_s), (TableDeclarations::DeviceIds{u"ACPI0008"_s, {}}));
        QCOMPARE(table->deviceIds.size(), 2);
        QCOMPARE(table->kinds.value(ec), u"Device"_s);
        QCOMPARE(table->kinds.value(ec + u"._STA"_s), u"Method"_s);
        QCOMPARE(table->kinds.value(ec + u"._HID"_s), u"Name"_s);
    }

    // The names a method's code uses, as written, never one it first asks about with CondRefOf;
    // the names it makes for itself apart.
    void namesMethodsUse()
    {
        QString error;
        const auto table = declarationsOf(u"ssdt_guards_ids_and_uses.asl"_s, &error, u"efi"_s);
        QVERIFY2(table, qPrintable(error));
        const QString sta = u"\\_SB.PCI0.LPCB.EC._STA"_s;
        QStringList used;
        for (const TableDeclarations::NameUse &use : std::as_const(table->methodUses)) {
            QCOMPARE(use.method, sta);
            used << use.name;
        }
        used.sort();
        QCOMPARE(used, (QStringList{u"LOCL"_s, u"\\OSYS"_s, u"^^^XHC.PSTA"_s}));
        QCOMPARE(table->methodLocals, (QStringList{sta + u".LOCL"_s}));
        // What a method makes while it runs is no object of the table.
        QVERIFY(!table->everything().contains(sta + u".LOCL"_s));
    }
};

QTEST_GUILESS_MAIN(TestTableDeclarations)
#include "tst_tabledeclarations.moc"
