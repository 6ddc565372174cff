/*
 * Checks the three PciData lookups and the table behind them. Each lookup takes a card's origin id
 * and gives the name, the spoof id or the spoof's device part, or an empty optional when the id is
 * no key. lookups() runs once for every row that lookups_data() adds. tableForm() then walks the
 * whole table for rules that single samples cannot show.
 */
#include "patch/PciData.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPciData : public QObject {
    Q_OBJECT

private slots:
    void lookups_data();
    void lookups();
    void tableForm();
};

void TestPciData::lookups_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoofId");
    QTest::addColumn<QString>("deviceId");
    // An empty expected text stands for no answer.
    QTest::newRow("RX 550") << u"1002-699F"_s << u"AMD Radeon RX 550"_s << u"1002-67FF"_s << u"67FF"_s;
    QTest::newRow("first row") << u"1002-950F"_s << u"AMD Radeon HD 3870 X2"_s << u"1002-9505"_s << u"9505"_s;
    QTest::newRow("last row") << u"1002-73A5"_s << u"AMD Radeon RX 6950 XT"_s << u"1002-73BF"_s << u"73BF"_s;
    QTest::newRow("R7 240, one id") << u"1002-6613"_s << u"AMD Radeon R7 240"_s << u"1002-6798"_s
                                    << u"6798"_s;
    QTest::newRow("R7 240, the other")
        << u"1002-6617"_s << u"AMD Radeon R7 240"_s << u"1002-6798"_s << u"6798"_s;
    QTest::newRow("lower case") << u"1002-699f"_s << QString() << QString() << QString();
    QTest::newRow("blank around") << u" 1002-699F"_s << QString() << QString() << QString();
    QTest::newRow("device part alone") << u"699F"_s << QString() << QString() << QString();
    // 1002-67FF is the spoof id of the RX 550 row above, so this fails if the search ever looks at
    // values as well as keys.
    QTest::newRow("a spoof id is no key") << u"1002-67FF"_s << QString() << QString() << QString();
    QTest::newRow("unknown") << u"10DE-1B80"_s << QString() << QString() << QString();
    QTest::newRow("empty") << QString() << QString() << QString() << QString();
}

void TestPciData::lookups()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, spoofId);
    QFETCH(QString, deviceId);
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QString()); };
    // has_value() is compared before the texts, because text() turns a missing answer into an
    // empty string and would hide the difference.
    QCOMPARE(PciData::getGpuNameWithOriginId(id).has_value(), !name.isEmpty());
    QCOMPARE(PciData::getspoofId(id).has_value(), !spoofId.isEmpty());
    QCOMPARE(PciData::getDevicespoofId(id).has_value(), !deviceId.isEmpty());
    QCOMPARE(text(PciData::getGpuNameWithOriginId(id)), name);
    QCOMPARE(text(PciData::getspoofId(id)), spoofId);
    QCOMPARE(text(PciData::getDevicespoofId(id)), deviceId);
}

void TestPciData::tableForm()
{
    // \A and \z tie the pattern to the whole string, so a blank, a line break or lower-case hex
    // digits around or in an id fail.
    static const QRegularExpression idForm(uR"(\A1002-[0-9A-F]{4}\z)"_s);
    const auto &table = PciData::gpuInfoMap();
    QCOMPARE(table.size(), 37);
    QSet<QString> keys;
    int sharing6798 = 0;
    for (const auto &[key, info] : table) {
        QVERIFY2(idForm.match(key).hasMatch(), qPrintable(key));
        QVERIFY2(idForm.match(info.spoofId).hasMatch(), qPrintable(key));
        QVERIFY2(info.name.startsWith(u"AMD "_s), qPrintable(key));
        QVERIFY2(key != info.spoofId, qPrintable(key));
        // The set catches an id that stands in two rows, which the row count alone would accept.
        QVERIFY2(!keys.contains(key), qPrintable(key));
        keys.insert(key);
        if (info.spoofId == u"1002-6798"_s)
            ++sharing6798;
    }
    QCOMPARE(sharing6798, 5);
}

QTEST_GUILESS_MAIN(TestPciData)
#include "tst_pcidata.moc"
