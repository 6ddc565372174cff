/*
 * Checks the ordered table store on its own and then through a DSDT object that holds one. The
 * first two tests fill a store with small records that carry just a name and a signature, and look
 * at what comes back by key, by position or by signature. Records are compared as pointers, so a
 * match means the same object and not an equal one. The last test reads the signature lists and
 * line patterns a new DSDT object starts with.
 */
#include "acpi/DSDT.h"
#include "acpi/TableStore.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

AcpiTableRecordPtr table(const QString &name, const QString &signature)
{
    auto record = std::make_shared<AcpiTableRecord>();
    record->assembledName = name;
    record->signature = signature;
    return record;
}

} // namespace

// The store of loaded tables and the lookup of the DSDT record.
class TestTableStore : public QObject {
    Q_OBJECT
private slots:
    void keepsInsertionOrderAndReplacesInPlace()
    {
        TableStore store;
        store.insert(u"SSDT-2.aml"_s, table(u"SSDT-2.aml"_s, u"SSDT"_s));
        store.insert(u"DSDT.aml"_s, table(u"DSDT.aml"_s, u"DSDT"_s));
        store.insert(u"APIC.aml"_s, table(u"APIC.aml"_s, u"APIC"_s));
        // Name and signature equal those of the record it replaces, so only the pointer tells
        // which one is stored.
        const AcpiTableRecordPtr newer = table(u"DSDT.aml"_s, u"DSDT"_s);
        store.insert(u"DSDT.aml"_s, newer);
        QCOMPARE(store.keys(), (QStringList{u"SSDT-2.aml"_s, u"DSDT.aml"_s, u"APIC.aml"_s}));
        QCOMPARE(store.size(), 3);
        QCOMPARE(store.value(u"DSDT.aml"_s), newer);
        QCOMPARE(store.values().at(1), newer);
        QVERIFY(!store.value(u"dsdt.aml"_s));
        store.clear();
        QVERIFY(store.isEmpty());
        QVERIFY(!store.contains(u"APIC.aml"_s));
    }

    void dsdtRecordIsTheFirstStored()
    {
        DSDT dsdt(false, true);
        QVERIFY(!dsdt.getTableWithSignature());
        dsdt.tables.insert(u"SSDT-1.aml"_s, table(u"SSDT-1.aml"_s, u"SSDT"_s));
        // Signatures are matched by case, so this record is passed over although it is stored
        // ahead of the real DSDT.
        dsdt.tables.insert(u"dsdt-like.aml"_s, table(u"dsdt-like.aml"_s, u"dsdt"_s));
        QVERIFY(!dsdt.getDsdt());
        const AcpiTableRecordPtr first = table(u"DSDT.aml"_s, u"DSDT"_s);
        dsdt.tables.insert(u"DSDT.aml"_s, first);
        dsdt.tables.insert(u"DSDT-2.aml"_s, table(u"DSDT-2.aml"_s, u"DSDT"_s));
        QCOMPARE(dsdt.getTableWithSignature(), first);
        QCOMPARE(dsdt.getDsdt(), first);
    }

    void signatureLists()
    {
        DSDT dsdt(false, true);
        QCOMPARE(dsdt.allowedSignatures,
                 (QStringList{u"APIC"_s, u"DMAR"_s, u"FACP"_s, u"DSDT"_s, u"SSDT"_s}));
        QCOMPARE(dsdt.jointSignatures, (QStringList{u"DSDT"_s, u"SSDT"_s}));
        QVERIFY(dsdt.hexLinePattern.isValid());
        QVERIFY(dsdt.objectLinePattern.isValid());
        const QRegularExpressionMatch match = dsdt.objectLinePattern.match(u"    Device (PCI0)"_s);
        QCOMPARE(match.captured(1), u"Device"_s);
        QCOMPARE(match.captured(2), u"PCI0"_s);
    }
};

QTEST_GUILESS_MAIN(TestTableStore)
#include "tst_tablestore.moc"
