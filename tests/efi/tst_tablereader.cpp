// Tables read through the loader's decompile into what they declare, once per content: a second
// reading of the same bytes (under any name, from any thread) decompiles nothing, and a table that
// is damaged or that iasl cannot read is a problem in words, never a crash.
#include "support/EfiFixture.h"

#include "acpi/DSDT.h"
#include "efi/TableReader.h"

#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An SSDT holding `body` as its AML, its header and checksum right.
QByteArray ssdtOf(const QByteArray &body)
{
    QByteArray table(36, '\0');
    table.replace(0, 4, "SSDT");
    const int length = int(36 + body.size());
    for (int i = 0; i < 4; ++i)
        table[4 + i] = char((length >> (8 * i)) & 0xFF);
    table[8] = 2;
    table.replace(10, 6, "ACDT  ");
    table.replace(16, 8, QByteArray("BADAML\0\0", 8));
    table.replace(28, 4, "INTL");
    table += body;
    quint8 sum = 0;
    for (const char c : std::as_const(table))
        sum = quint8(sum + quint8(c));
    table[9] = char(quint8(-sum));
    return table;
}

} // namespace

class TestTableReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _loader = std::make_unique<DSDT>(false, true);
        QString error;
        _table = EfiFixture::compile(u"ssdt_ec_sta_plain.asl"_s, u"SSDT-EC"_s, &error);
        QVERIFY2(!_table.isEmpty(), qPrintable(error));
    }

    // Read once; the same bytes again, under another name too, are not decompiled again.
    void oncePerContent()
    {
        const TableReader reader(*_loader);
        const TableReader::Read first = reader.read({u"SSDT-EC.aml"_s, _table});
        QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
        QVERIFY(first.declarations);
        QCOMPARE(first.signature, u"SSDT"_s);
        QVERIFY(first.declarations->everything().contains(u"\\_SB.PCI0.SBRG.EC0._STA"_s));
        QCOMPARE(reader.decompiles(), 1);
        const QList<TableReader::Read> again =
            reader.read(QList<TableReader::Source>{{u"SSDT-EC.aml"_s, _table}, {u"SSDT-COPY.aml"_s, _table}});
        QCOMPARE(reader.decompiles(), 1);
        QCOMPARE(again.size(), 2);
        QCOMPARE(again[0].declarations->objects, first.declarations->objects);
        QCOMPARE(again[1].declarations->objects, first.declarations->objects);
    }

    // Twice in one call: read once, given to both.
    void twiceInOneCall()
    {
        const TableReader reader(*_loader);
        const QList<TableReader::Read> read =
            reader.read(QList<TableReader::Source>{{u"A.aml"_s, _table}, {u"B.aml"_s, _table}});
        QCOMPARE(reader.decompiles(), 1);
        QVERIFY(read[0].declarations && read[1].declarations);
        QCOMPARE(read[1].declarations->objects, read[0].declarations->objects);
    }

    // A damaged header is said without a decompile; a data table declares nothing.
    void damagedAndDataTables()
    {
        const TableReader reader(*_loader);
        const TableReader::Read cut = reader.read({u"SSDT-CUT.aml"_s, _table.left(30)});
        QVERIFY(!cut.declarations);
        QVERIFY(!cut.problem.isEmpty());
        QByteArray longer = _table;
        longer[4] = char(longer[4] + 40); // says it is longer than it is
        const TableReader::Read damaged = reader.read({u"SSDT-LONG.aml"_s, longer});
        QVERIFY(!damaged.declarations);
        QVERIFY(!damaged.problem.isEmpty());
        QByteArray apic = ssdtOf({});
        apic.replace(0, 4, "APIC");
        const TableReader::Read data = reader.read({u"APIC.aml"_s, apic});
        QVERIFY(data.problem.isEmpty());
        QVERIFY(data.declarations && data.declarations->everything().isEmpty());
        QCOMPARE(reader.decompiles(), 0);
    }

    // AML iasl cannot follow (it fails, or it crashes): a problem in words, and the reading goes on.
    void amlIaslCannotRead_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::newRow("a method whose name is cut (iasl crashes)") << ssdtOf(QByteArray("\x14\x05"
                                                                                        "AB",
                                                                                        4));
        QTest::newRow("a name path past the end (iasl fails)")
            << ssdtOf(QByteArray("\x08\x5c\x2f\xff", 4) + QByteArray(8, 'A'));
    }
    void amlIaslCannotRead()
    {
        QFETCH(QByteArray, table);
        const TableReader reader(*_loader);
        const QList<TableReader::Read> read =
            reader.read(QList<TableReader::Source>{{u"SSDT-BAD.aml"_s, table}, {u"SSDT-EC.aml"_s, _table}});
        QVERIFY(!read[0].declarations);
        QVERIFY(!read[0].problem.isEmpty());
        QVERIFY(!read[0].transient); // the table's own: not tried again
        QCOMPARE(reader.decompiles(), 2);
        (void)reader.read({u"SSDT-BAD.aml"_s, table});
        QCOMPARE(reader.decompiles(), 2);
        QVERIFY(read[1].declarations);
        QVERIFY(read[1].declarations->everything().contains(u"\\_SB.PCI0.SBRG.EC0._STA"_s));
    }

    // From several threads at once: each reading sees the same, the content read once.
    void fromSeveralThreads()
    {
        const TableReader reader(*_loader);
        QList<QStringList> objects(8);
        QList<QThread *> threads;
        for (QStringList &slot : objects) {
            threads << QThread::create([&reader, &slot, this] {
                const TableReader::Read read = reader.read({u"SSDT-EC.aml"_s, _table});
                slot = read.declarations ? read.declarations->objects : QStringList{u"none"_s};
            });
            threads.last()->start();
        }
        for (QThread *thread : std::as_const(threads)) {
            thread->wait();
            delete thread;
        }
        for (const QStringList &each : objects)
            QCOMPARE(each, objects.first());
        QVERIFY(!objects.first().contains(u"none"_s));
        QVERIFY(reader.decompiles() >= 1);
        const int afterwards = reader.decompiles();
        (void)reader.read({u"SSDT-EC.aml"_s, _table});
        QCOMPARE(reader.decompiles(), afterwards);
    }

private:
    std::unique_ptr<DSDT> _loader;
    QByteArray _table;
};

QTEST_GUILESS_MAIN(TestTableReader)
#include "tst_tablereader.moc"
