// Where a table's objects stand in its AML (the walk OpenCore's Base and Clover's TgtBridge
// need), held to iasl's own listing of the same bytes; and a walk that cannot follow a table
// says so instead of giving an offset.
#include "support/EfiFixture.h"
#include "support/EfiLoad.h"

#include "efi/AmlObjects.h"

#include <QHash>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray withChecksum(QByteArray table)
{
    table[9] = 0;
    unsigned int sum = 0;
    for (const char c : std::as_const(table))
        sum += static_cast<unsigned char>(c);
    table[9] = static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    return table;
}

} // namespace

class TestAmlObjects : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        for (const QString &fixture :
             {u"firmware_dsdt_two_dsm_devices.asl"_s, u"firmware_dsdt_pc00_lpc0.asl"_s,
              u"ssdt_names_older_paths.asl"_s, u"ssdt_ec_sta_guarded_by_absence.asl"_s}) {
            _tables.insert(fixture, EfiFixture::compile(fixture, u"SSDT"_s, &error));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // Every Device, Method, Name, Field, Scope and Processor iasl lists is found where iasl puts
    // its AML, occurrence by occurrence, and the walk finds nothing iasl does not list.
    void offsetsAsTheListingHasThem_data()
    {
        QTest::addColumn<QString>("fixture");
        for (auto it = _tables.cbegin(); it != _tables.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }
    void offsetsAsTheListingHasThem()
    {
        QFETCH(QString, fixture);
        const QByteArray table = _tables.value(fixture);
        QString error;
        const QList<EfiLoad::ListedObject> listed = EfiLoad::objectsOf(table, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const AmlObjects walked = AmlObjects::of(table);
        QVERIFY(walked.unread().isEmpty());
        QHash<QString, int> seen;
        int compared = 0;
        for (const EfiLoad::ListedObject &object : listed) {
            const int occurrence = seen[object.path]++;
            // The table's last statement has no AML line of its own in a listing.
            if (object.offset < 0)
                continue;
            const AmlObjects::Lookup found = walked.find(object.path, occurrence);
            QVERIFY2(found.result == AmlObjects::Lookup::Result::found,
                     qPrintable(object.path + u" not found; walked: "_s + [&] {
                         QStringList all;
                         for (const AmlObjects::Object &o : walked.objects())
                             all << o.path + u'@' + QString::number(o.offset, 16);
                         return all.join(u' ');
                     }()));
            QVERIFY2(found.offset == object.offset, qPrintable(object.path));
            ++compared;
        }
        QVERIFY(compared >= 2);
        QCOMPARE(walked.objects().size(), listed.size());
    }

    void devicesByName()
    {
        const QByteArray table = _tables.value(u"firmware_dsdt_two_dsm_devices.asl"_s);
        bool complete = false;
        const QList<AmlObjects::Object> devices = AmlObjects::of(table).devicesNamed(u"HDAS"_s, &complete);
        QVERIFY(complete);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().path, u"\\_SB.PCI0.HDAS"_s);
        // The body holds HDAS's methods and ends before the next device.
        const QByteArray body =
            table.mid(devices.first().offset, devices.first().end - devices.first().offset);
        QVERIFY(body.contains("_PS3"));
        QVERIFY(!body.contains("LPCB"));
        QVERIFY(AmlObjects::of(table).devicesNamed(u"XXXX"_s).isEmpty());
    }

    // A term the walk does not know hides what follows it in its frame: an object looked for there
    // (or after it) is unreadable, never found elsewhere; what stands before it is still found.
    void whatTheWalkCannotFollow_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        const QByteArray dsdt = _tables.value(u"firmware_dsdt_two_dsm_devices.asl"_s);
        // No opcode is 0x02: PCI0's _CID becomes a term the walk cannot read.
        QByteArray unknown = dsdt;
        unknown[dsdt.indexOf("_CID") - 1] = 0x02;
        unknown = withChecksum(unknown);
        using R = AmlObjects::Lookup::Result;
        QTest::newRow("before it") << unknown << u"\\_SB.PCI0._HID"_s << int(R::found);
        QTest::newRow("inside its frame") << unknown << u"\\_SB.PCI0.HDAS"_s << int(R::unreadable);
        QTest::newRow("after its frame") << unknown << u"\\LAST"_s << int(R::unreadable);
        QTest::newRow("nowhere") << unknown << u"\\_SB.NONE"_s << int(R::unreadable);
        QTest::newRow("nowhere in a table it follows") << dsdt << u"\\_SB.NONE"_s << int(R::notFound);
        // A frame whose length runs past the table.
        QByteArray overlong = dsdt;
        overlong[dsdt.indexOf("_SB_") - 1] = char(0x3F);
        overlong[dsdt.indexOf("_SB_") - 2] = char(0xFF);
        QTest::newRow("frame past its parent")
            << withChecksum(overlong) << u"\\_SB.PCI0"_s << int(R::unreadable);
        QTest::newRow("no body at all") << dsdt.left(36) << u"\\_SB"_s << int(R::notFound);
        QTest::newRow("shorter than a header") << QByteArray("DSDT") << u"\\_SB"_s << int(R::notFound);
        QTest::newRow("garbage body")
            << withChecksum(dsdt.left(36) + QByteArray(64, char(0xEE))) << u"\\_SB"_s << int(R::unreadable);
    }
    void whatTheWalkCannotFollow()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, path);
        QFETCH(int, result);
        QCOMPARE(int(AmlObjects::of(table).find(path, 0).result), result);
    }

private:
    QHash<QString, QByteArray> _tables;
};

QTEST_GUILESS_MAIN(TestAmlObjects)
#include "tst_amlobjects.moc"
