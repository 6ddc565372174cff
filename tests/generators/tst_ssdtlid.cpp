// SSDT-LID: the first PNP0C0D device reads closed on macOS between PLID (3) and WLID; only the
// declaration of that lid's own _LID is renamed, in the table that declares it, however the
// firmware calls it elsewhere; the lid is found in whatever table holds it.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;
// Table file name -> fixture.
using Fixtures = QMap<QString, QString>;

const QString tableFile = u"SSDT-LID.aml"_s;
const QString renameComment = u"_LID to XLID rename - requires SSDT-LID.aml"_s;
const QString closed = barInteger(0);
const QString open = barInteger(1);

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

GeneratorCase lidCase(const Fixtures &fixtures)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-LID"_s;
    generatorCase.fixtures = fixtures;
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{renameComment};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

} // namespace

class TestSsdtLid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The firmware also calls _LID where a Zero follows, so the declaration's bytes (name and flags
    // 00) occur twice: the rename is widened until it hits the declaration alone. On macOS the lid
    // reads closed from PLID (3) until WLID; elsewhere it reads what the firmware says.
    void lidReadsClosedBetweenTheHooks()
    {
        GeneratorCase generatorCase = lidCase({{u"DSDT.aml"_s, fixture(u"sleep_laptop.asl"_s)}});
        const QString lid = u"\\_SB.PCI0.LPCB.LID0._LID"_s;
        generatorCase.bar.evaluate = {
            lid, u"\\_SB.PCI9.PLID 3"_s, lid, u"\\_SB.PCI0.LPCB.LIDC"_s, u"\\_SB.PCI9.WLID 3"_s,
            lid, u"\\_SB.PCI9.PLID 4"_s, lid};
        generatorCase.bar.evaluateOffDarwin = {u"\\_SB.PCI9.PLID 3"_s, lid, u"\\_SB.PCI9._STA"_s};
        generatorCase.runs = 2;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The firmware's call of _LID reaches the new one: closed, so LIDC answers One.
        QCOMPARE(barValues(run.report.evaluations), (QStringList{open, barNoObject, closed, barInteger(1),
                                                                 barNoObject, open, barNoObject, open}));
        QCOMPARE(barValues(run.report.evaluationsOffDarwin), (QStringList{barNoObject, open, barInteger(0)}));

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-LID.dsl"_s));
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"LID\", 0x00000000)\n{\n"
                                  u"    External (\\_SB.PCI0.LPCB.LID0, DeviceObj)\n"
                                  u"    External (\\_SB.PCI0.LPCB.LID0.XLID, MethodObj)\n\n"
                                  u"    Scope (_SB)\n    {\n        Device (PCI9)\n"_s));
        for (const QString &text :
             {u"Name (FNOK, Zero)"_s, u"Method (PLID, 1, NotSerialized)"_s,
              u"Method (WLID, 1, NotSerialized)"_s,
              u"Scope (\\_SB.PCI0.LPCB.LID0)\n    {\n        Method (_LID, 0, NotSerialized)"_s,
              u"Return (\\_SB.PCI0.LPCB.LID0.XLID ())"_s})
            QVERIFY2(source.contains(text), qPrintable(text + u"\n--- in ---\n"_s + source));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Spoof a PNP0C0E sleep button for macOS sleep and wake - requires _LID to XLID "
                             u"rename"_s});
        QCOMPARE(snippets.openCorePatches, QStringList{renameComment});
        QCOMPARE(snippets.cloverPatches, QStringList{renameComment});
        const QByteArray find = snippets.openCoreFinds.value(0);
        QVERIFY2(find.contains("_LID") && find != QByteArray::fromHex("5F4C494400"),
                 find.toHex().constData());
    }

    // Where the lid and its _LID are, and what the rename is then: the declaration's own bytes where
    // they occur once, widened where not; bound to the table of the declaration.
    void lidForms_data()
    {
        QTest::addColumn<Fixtures>("fixtures");
        QTest::addColumn<QString>("lid");
        QTest::addColumn<QString>("find"); // hex; empty: widened
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("evaluate"); // what must still answer

        // The DSDT holds _TTS: the walk must not end there, the lid is in the SSDT.
        QTest::newRow("lid and Serialized _LID in an SSDT, _TTS in the DSDT")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"sleep_pts_in_dsdt.asl"_s)},
                        {u"SSDT1.aml"_s, fixture(u"sleep_lid_wak_in_ssdt.asl"_s)}}
            << u"\\_SB.PCI0.LPCB.LID0"_s << u"5F4C494408"_s << u"SSDT1.aml"_s << QStringList{}
            << QStringList{u"\\_SB.PCI0.LPCB.LID0._LID"_s};
        QTest::newRow("two lids: the first")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"lid_two_devices.asl"_s)}} << u"\\_SB.LID0"_s << QString()
            << u"DSDT.aml"_s << QStringList{} << QStringList{u"\\_SB.LID0._LID"_s, u"\\_SB.LID1._LID"_s};
        QTest::newRow("_TTS renamed before")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"lid_tts_renamed.asl"_s)}} << u"\\_SB.LID0"_s
            << u"5F4C494400"_s << u"DSDT.aml"_s
            << QStringList{u"=> 已找到 Method (ZTTS, 1, NotSerialized) 方法!"_s,
                           u"=> 当前方法已经被重命名,可能非原始ACPI表!请重新获取原始ACPI表后再尝试!\n"_s}
            << QStringList{u"\\_SB.LID0._LID"_s};
    }

    void lidForms()
    {
        QFETCH(Fixtures, fixtures);
        QFETCH(QString, lid);
        QFETCH(QString, find);
        QFETCH(QString, table);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, evaluate);

        GeneratorCase generatorCase = lidCase(fixtures);
        generatorCase.bar.patchTables = {{renameComment, table}};
        generatorCase.bar.evaluate = evaluate;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, warnings);

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-LID.dsl"_s));
        QVERIFY(source.contains(u"Scope ("_s + lid + u")\n"_s));
        QVERIFY(source.contains(u"External ("_s + lid + u".XLID, MethodObj)"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        const QByteArray found = snippets.openCoreFinds.value(0);
        if (find.isEmpty())
            QVERIFY2(found.size() > 5, found.toHex().constData());
        else
            QCOMPARE(found.toHex().toUpper(), find.toLatin1());
    }

    void stops_data()
    {
        QTest::addColumn<Fixtures>("fixtures");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no lid") << Fixtures{{u"DSDT.aml"_s, fixture(u"plug_no_cpus.asl"_s)}}
                                << u"=> 在上述ACPI表中均未找到 LID (PNP0C0D) 设备!已终止操作!\n"_s;
        QTest::newRow("no _LID") << Fixtures{{u"DSDT.aml"_s, fixture(u"lid_without_lid_method.asl"_s)}}
                                 << u"=> 在上述ACPI表中均未找到 Method _LID!已终止操作!\n"_s;
        // The table would call \_SB.LID0.XLID, which no rename makes.
        QTest::newRow("_LID of another device only")
            << Fixtures{{u"DSDT.aml"_s, fixture(u"lid_without_lid_method.asl"_s)},
                        {u"SSDT1.aml"_s, fixture(u"lid_method_on_other_device_ssdt.asl"_s)}}
            << u"=> 在上述ACPI表中均未找到 \\_SB.LID0._LID 方法!已终止操作!\n"_s;
    }

    void stops()
    {
        QFETCH(Fixtures, fixtures);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = lidCase(fixtures);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtLid)
#include "tst_ssdtlid.moc"
