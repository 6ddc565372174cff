// Which tables of an EFI the program made: its OEM id, narrowed by the owner record of the merges.
#include "support/TestFiles.h"

#include "efi/TableOwnership.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray record(const QJsonArray &tables, const QString &format = u"tabrimont-placed-tables"_s,
                  int version = 1)
{
    return QJsonDocument(QJsonObject{{u"format"_s, format}, {u"version"_s, version}, {u"tables"_s, tables}})
        .toJson();
}

QJsonObject entry(const QString &path, const QByteArray &bytes)
{
    return QJsonObject{{u"path"_s, path}, {u"sha256"_s, TableOwnership::digest(bytes)}};
}

} // namespace

class TestTableOwnership : public QObject {
    Q_OBJECT

private slots:
    // The header alone: an SSDT whose OEM id is the program's, padded as iasl or another compiler pads.
    void ownId_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("ours");
        const QByteArray ours = TestFiles::programTable("body");
        QTest::newRow("as the generators write it") << ours << true;
        QByteArray zeros = ours;
        zeros[15] = '\0';
        QTest::newRow("padded with a zero") << zeros << true;
        QTest::newRow("another OEM") << QByteArray(ours).replace(10, 6, "ACDT  ") << false;
        QTest::newRow("a longer OEM that starts alike") << QByteArray(ours).replace(10, 6, "TABRIX") << false;
        QTest::newRow("a DSDT with the program's id") << QByteArray("DSDT") + ours.mid(4) << false;
        QTest::newRow("shorter than a header") << ours.left(20) << false;
    }
    void ownId()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, ours);
        QCOMPARE(TableOwnership::carriesOwnId(table), ours);
        QCOMPARE(TableOwnership().isOurs(u"ACPI/SSDT-X.aml"_s, table), ours);
    }

    // The record only narrows: a table it names with other bytes has been edited since (the user's);
    // a table without the program's id is the user's whatever the record says.
    void recordNarrows()
    {
        const QByteArray placed = TestFiles::programTable("placed");
        const QByteArray edited = TestFiles::programTable("edited by the user");
        const QByteArray foreign("SSDT plain table of someone else's, 36 bytes at least....");
        const TableOwnership owner = TableOwnership::fromRecord(
            record({entry(u"ACPI/SSDT-A.aml"_s, placed), entry(u"ACPI/SSDT-F.aml"_s, foreign)}));
        QVERIFY2(owner.problem().isEmpty(), qPrintable(owner.problem()));
        QVERIFY(owner.isOurs(u"ACPI/SSDT-A.aml"_s, placed));
        QVERIFY(!owner.isOurs(u"ACPI/SSDT-A.aml"_s, edited));
        QVERIFY(!owner.isOurs(u"ACPI/SSDT-F.aml"_s, foreign));
        // A table the record does not name is told by its header.
        QVERIFY(owner.isOurs(u"ACPI/SSDT-B.aml"_s, edited));
    }

    // Anything but a record of the exact form is none (so nothing is narrowed, nothing widened).
    void recordsThatAreNone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray table = TestFiles::programTable("x");
        QTest::newRow("no JSON") << QByteArray("not json");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("another format") << record({entry(u"ACPI/SSDT-A.aml"_s, table)}, u"other"_s);
        QTest::newRow("a later version")
            << record({entry(u"ACPI/SSDT-A.aml"_s, table)}, u"tabrimont-placed-tables"_s, 2);
        QTest::newRow("a path out of the folder") << record({entry(u"../SSDT-A.aml"_s, table)});
        QTest::newRow("an absolute path") << record({entry(u"/etc/SSDT-A.aml"_s, table)});
        QTest::newRow("no digest") << record(
            {QJsonObject{{u"path"_s, u"ACPI/SSDT-A.aml"_s}, {u"sha256"_s, u"abc"_s}}});
        QTest::newRow("too large") << QByteArray(TableOwnership::maxRecordBytes + 1, ' ');
    }
    void recordsThatAreNone()
    {
        QFETCH(QByteArray, bytes);
        const TableOwnership owner = TableOwnership::fromRecord(bytes);
        QVERIFY(owner.isEmpty());
        QVERIFY(!owner.problem().isEmpty());
        // The one table it tried to name is as its header says.
        QVERIFY(owner.isOurs(u"ACPI/SSDT-A.aml"_s, TestFiles::programTable("other bytes")));
    }

    // After a merge: what it placed, what was there and stays, not what it moved away or what is gone.
    void afterAMerge()
    {
        const QByteArray a = TestFiles::programTable("a");
        const QByteArray b = TestFiles::programTable("b");
        const QByteArray c = TestFiles::programTable("c");
        const TableOwnership before =
            TableOwnership::fromRecord(record({entry(u"ACPI/SSDT-A.aml"_s, a), entry(u"ACPI/SSDT-B.aml"_s, b),
                                               entry(u"ACPI/SSDT-GONE.aml"_s, b)}));
        const TableOwnership next = before.after({{u"ACPI/SSDT-C.aml"_s, c}}, {u"ACPI/SSDT-B.aml"_s},
                                                 {u"ACPI/SSDT-A.aml"_s, u"ACPI/SSDT-B.aml"_s});
        QCOMPARE(next.paths(), (QStringList{u"ACPI/SSDT-A.aml"_s, u"ACPI/SSDT-C.aml"_s}));
        QCOMPARE(next.placed(u"ACPI/SSDT-C.aml"_s), TableOwnership::digest(c));
        // Written the same way each time, and read back as written.
        QCOMPARE(next.recordBytes(), before
                                         .after({{u"ACPI/SSDT-C.aml"_s, c}}, {u"ACPI/SSDT-B.aml"_s},
                                                {u"ACPI/SSDT-A.aml"_s, u"ACPI/SSDT-B.aml"_s})
                                         .recordBytes());
        const TableOwnership read = TableOwnership::fromRecord(next.recordBytes());
        QVERIFY(read.problem().isEmpty());
        QCOMPARE(read.paths(), next.paths());
        QVERIFY(read.isOurs(u"ACPI/SSDT-C.aml"_s, c));
        QVERIFY(!read.isOurs(u"ACPI/SSDT-C.aml"_s, a));
    }
};

QTEST_GUILESS_MAIN(TestTableOwnership)
#include "tst_tableownership.moc"
