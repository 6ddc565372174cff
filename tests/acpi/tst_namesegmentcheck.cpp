// Where the names of a table's AML stand, and the kit's check that a byte patch changes only the
// names it was made for: a Find that runs across two names (\_SB_.OSIN holds the bytes of _OSI),
// or inside one, is caught; every corpus table is walked to its end.
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/IaslFixture.h"
#include "support/NameSegmentCheck.h"
#include "support/TestPaths.h"

#include "acpi/NameSegments.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray compiled(const QString &fixture, QTemporaryDir &dir)
{
    QString error;
    const QString aml = GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"generators"_s, fixture),
                                                      dir.path(), false, {}, &error);
    QFile file(aml);
    if (aml.isEmpty() || !file.open(QIODevice::ReadOnly))
        qWarning().noquote() << error;
    return file.readAll();
}

NameSegmentCheck::Patch patch(const char *find, const char *replace, bool clover = false, qint64 count = 0)
{
    NameSegmentCheck::Patch p;
    p.label = QString::fromLatin1(find) + u'>' + QString::fromLatin1(replace);
    p.find = QByteArray::fromHex(find);
    p.replace = QByteArray::fromHex(replace);
    p.clover = clover;
    p.count = count;
    return p;
}

} // namespace

Q_DECLARE_METATYPE(NameSegmentCheck::Patch)

class TestNameSegmentCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required"); }

    // The rooted call \_SB.OSIN: one name string of two segments after its prefixes, read in a
    // method; the bytes of _OSI across them are no name, the real _OSI calls are.
    void namePathsAndTheirSegments()
    {
        QTemporaryDir dir;
        const QByteArray bytes = compiled(u"xosi_names_holding_osi_bytes.asl"_s, dir);
        QVERIFY(!bytes.isEmpty());
        const NameSegments::Table table = NameSegments::decode(bytes);
        QCOMPARE(table.undecoded, qsizetype(0));
        const qsizetype call = bytes.indexOf(QByteArray::fromHex("5C2E5F53425F4F53494E"));
        QVERIFY(call > 0);
        const NameSegments::NameString *name = table.nameAt(call + 5);
        QVERIFY(name);
        QCOMPARE(name->offset, call);
        QCOMPARE(name->length, qsizetype(10));
        QCOMPARE(name->segments, (QList<qsizetype>{call + 2, call + 6}));
        QCOMPARE(name->text, u"\\_SB_.OSIN"_s);
        QVERIFY(name->inMethod);
        QVERIFY(!name->declaration);
        QVERIFY(table.roleAt(call) == NameSegments::Role::code);
        QVERIFY(table.segmentAt(call + 5) == call + 2);

        const QByteArray osi = "_OSI";
        QList<NameSegments::Hit> hits;
        for (qsizetype at = bytes.indexOf(osi); at >= 0; at = bytes.indexOf(osi, at + 1))
            hits.append(NameSegments::classify(table, at, osi, "XOSI"));
        QCOMPARE(hits.count(NameSegments::Hit::name), qsizetype(2));
        QCOMPARE(hits.count(NameSegments::Hit::foreign), qsizetype(3));
        QCOMPARE(hits.size(), qsizetype(5));
        // The version strings the calls pass are data.
        const qsizetype text = bytes.indexOf("Windows 2021");
        QVERIFY(text > 0);
        QVERIFY(table.roleAt(text) == NameSegments::Role::data);
        QVERIFY(NameSegments::classify(table, text, "Win", "Xin") == NameSegments::Hit::noName);
    }

    // Each patch over the fixture, as OpenCore and as Clover apply it: the faults name the patch,
    // the table and the names it runs across.
    void faultsOfPatches_data()
    {
        QTest::addColumn<NameSegmentCheck::Patch>("patch");
        QTest::addColumn<QStringList>("names"); // the names each fault names, in order
        const QStringList across{u"\\_TZ_.OSIT"_s, u"\\_TZ_.OSIT"_s, u"\\_SB_.OSIN"_s};
        QTest::newRow("every _OSI") << patch("5F4F5349", "584F5349") << across;
        QTest::newRow("every _OSI, Clover") << patch("5F4F5349", "584F5349", true) << across;
        QTest::newRow("first _OSI only") << patch("5F4F5349", "584F5349", false, 1) << QStringList{};
        QTest::newRow("every OSIT, declarations too") << patch("4F534954", "58534954") << QStringList{};
        QTest::newRow("last byte of OSIN") << patch("4F53494E", "4F53494F") << QStringList{};
        // Changes OSIN's bytes but holds only part of that name.
        QTest::newRow("part of a name") << patch("425F4F53", "425F5853") << QStringList{u"\\_SB_.OSIN"_s};
        // An integer: no name anywhere.
        QTest::newRow("an integer") << patch("0BB8", "0BB9") << QStringList{};
    }

    void faultsOfPatches()
    {
        QFETCH(NameSegmentCheck::Patch, patch);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QByteArray bytes = compiled(u"xosi_names_holding_osi_bytes.asl"_s, dir);
        const QStringList faults = NameSegmentCheck::check({{u"DSDT.aml"_s, bytes}}, {patch});
        QVERIFY2(faults.size() == names.size(), qPrintable(faults.join(u'\n')));
        for (qsizetype i = 0; i < faults.size(); ++i) {
            QVERIFY2(faults.at(i).startsWith(patch.label + u" changes DSDT.aml at 0x"_s),
                     qPrintable(faults.at(i)));
            QVERIFY2(faults.at(i).contains(u"across or inside names: "_s + names.at(i) + u" ("_s),
                     qPrintable(faults.at(i)));
        }
    }

    // A rename of a name that also matches where no name is (a string of the same bytes).
    void renameThatMeetsAString()
    {
        QTemporaryDir dir;
        const QByteArray bytes = compiled(u"name_uses_in_text.asl"_s, dir);
        const QStringList faults =
            NameSegmentCheck::check({{u"SSDT-2.aml"_s, bytes}}, {patch("5F4F5349", "584F5349")});
        QVERIFY(!faults.filter(u"where no name is, while it renames a name: 偏移 0x"_s).isEmpty());
        QCOMPARE(faults.filter(u"across or inside names: \\Y_OS.IABC ("_s).size(), 1);
    }

    // Every table of every corpus machine is walked to its end: every byte after the header is
    // an opcode, a name or data.
    void corpusTablesWalkToTheirEnd_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void corpusTablesWalkToTheirEnd()
    {
        QFETCH(QString, machine);
        QTemporaryDir dir;
        const QString folder = FixtureTables::copyCorpusMachine(machine, dir.path());
        QVERIFY(!folder.isEmpty());
        for (const NameSegmentCheck::Table &table : NameSegmentCheck::readTables(folder)) {
            if (!table.bytes.startsWith("DSDT") && !table.bytes.startsWith("SSDT"))
                continue;
            const NameSegments::Table decoded = NameSegments::decode(table.bytes);
            QVERIFY2(decoded.undecoded == 0,
                     qPrintable(table.file + u": "_s + QString::number(decoded.undecoded)));
        }
    }
};

QTEST_GUILESS_MAIN(TestNameSegmentCheck)
#include "tst_namesegmentcheck.moc"
