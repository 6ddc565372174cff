// The instant-wake fixes, S3 disable, buttons, auxiliary tables, hub reset and uncore bridges on the
// corpus: every action run into one results folder, as a preset batch does, in custom and in
// prebuilt mode. The tables each machine calls for are written, and all of them pass the bar
// together: on macOS _S3 is gone, GPRW answers GPE 0x6D with sleep state 0 and the sleep button
// reports 0x0B.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDebug>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList allActions{u"SSDT-UPRW"_s, u"SSDT-GPRW"_s, u"SSDT-S3-DISABLE"_s, u"SSDT-PWRB"_s,
                             u"SSDT-SLPB"_s, u"SSDT-DTGP"_s, u"SSDT-DMAC"_s,       u"SSDT-MEM2"_s,
                             u"SSDT-RHUB"_s, u"SSDT-UNC"_s};

const QString gprwRename = u"GPRW to XPRW rename - requires SSDT-GPRW.aml"_s;
const QString s3Rename = u"_S3 to XS3 rename - requires SSDT-S3-Disable.aml"_s;

QString tableOf(const QString &action)
{
    return action == u"SSDT-S3-DISABLE"_s ? u"SSDT-S3-Disable.aml"_s : action + u".aml"_s;
}

// Into the folder the kit's call writes into (its open output scope's).
void runActions(SSDT &ssdt, const QStringList &actions, bool prebuilt)
{
    RunActions runner(ssdt, QFileInfo(ssdt.outputPath()).fileName());
    RunRequest request;
    request.prebuilt = prebuilt;
    for (const QString &action : actions)
        RunActions::find(action)->call(runner, request);
}

// What macOS sees once the tables are loaded.
QMap<QString, QString> darwinValues(const QStringList &actions, const QString &sleepButton)
{
    QMap<QString, QString> values;
    if (actions.contains(u"SSDT-S3-DISABLE"_s))
        values.insert(u"\\_S3"_s, u"failed with AE_NOT_FOUND"_s);
    if (actions.contains(u"SSDT-GPRW"_s))
        values.insert(u"\\GPRW 0x6D 0x03"_s, u"[Package] Contains 2 Elements:\n[Integer] = 000000000000006D\n"
                                             u"[Integer] = 0000000000000000"_s);
    if (actions.contains(u"SSDT-SLPB"_s))
        values.insert(sleepButton + u"._STA"_s, u"[Integer] = 000000000000000B"_s);
    if (actions.contains(u"SSDT-PWRB"_s))
        values.insert(u"\\_SB.PWRB._STA"_s, u"[Integer] = 000000000000000F"_s);
    if (actions.contains(u"SSDT-MEM2"_s))
        values.insert(u"\\MEM2._STA"_s, u"[Integer] = 000000000000000F"_s);
    return values;
}

// Every action of the group into one results folder; the bar checks the tables `written` and what
// macOS sees of those in `checked`.
GeneratorCase corpusCase(const QString &machine, const QStringList &written, const QStringList &checked,
                         bool prebuilt, const QString &sleepButton)
{
    GeneratorCase generatorCase;
    generatorCase.corpusMachine = machine;
    generatorCase.loadFirmware = !prebuilt;
    const QStringList actions = prebuilt ? written : allActions;
    generatorCase.call = [actions, prebuilt](SSDT &ssdt) { runActions(ssdt, actions, prebuilt); };
    for (const QString &action : written)
        generatorCase.bar.expectedTables << tableOf(action);
    generatorCase.bar.everywhereRenames.clear();
    if (written.contains(u"SSDT-S3-DISABLE"_s))
        generatorCase.bar.everywhereRenames << s3Rename;
    if (written.contains(u"SSDT-GPRW"_s))
        generatorCase.bar.everywhereRenames << gprwRename;
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.expectedValues = darwinValues(checked, sleepButton);
    return generatorCase;
}

} // namespace

class TestSsdtSleepAuxCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void corpus_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("custom"); // the actions that write a table in custom mode
        // The fixed tables that add to this machine what custom mode adds (the others add nothing
        // where the firmware has the object already).
        QTest::addColumn<QStringList>("fits");
        QTest::addColumn<QString>("sleepButton");

        const auto row = [](const QString &machine, const QStringList &custom, const QStringList &fits,
                            const QString &sleepButton = u"\\_SB.SLPB"_s) {
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << custom << fits << sleepButton;
        };
        const QString gprw = u"SSDT-GPRW"_s, s3 = u"SSDT-S3-DISABLE"_s, pwrb = u"SSDT-PWRB"_s,
                      slpb = u"SSDT-SLPB"_s, dtgp = u"SSDT-DTGP"_s, mem2 = u"SSDT-MEM2"_s,
                      rhub = u"SSDT-RHUB"_s;
        // A Name _STA of 0x0B on the sleep button.
        row(u"acer-nitro-an515-54-coffeelake"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, dtgp, mem2});
        // Its own DTGP and MEM2, no USB hubs, _S3 in an SSDT.
        row(u"apple-macbookpro11-1-haswell"_s, {s3, slpb}, {s3});
        // No sleep button: the fixed one.
        row(u"asrock-b450m-pro4-ryzen-desktop"_s, {gprw, s3, slpb, dtgp, rhub}, {gprw, s3, slpb, dtgp});
        row(u"asus-k3502za-alderlake"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, slpb, dtgp, mem2});
        row(u"asus-x509ja-icelake"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, dtgp, mem2});
        // A UPRW without arguments; the sleep button SBTN has no _STA.
        row(u"dell-xps13-9350-skylake"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, dtgp, mem2},
            u"\\_SB.SBTN"_s);
        row(u"gigabyte-z390-ud-desktop"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, dtgp, mem2});
        // Two XHCI controllers, the second named XHC1: switched off and declared again as XHC2.
        row(u"hp-elitebook855g7-ryzen-renoir"_s, {gprw, s3, slpb, dtgp, rhub}, {gprw, s3, dtgp});
        // A Thunderbolt hub besides the XHCI one.
        row(u"intel-nuc7i5bnh-minipc"_s, {gprw, s3, slpb, dtgp, mem2, rhub}, {gprw, s3, dtgp, mem2});
        row(u"thinkpad-e495-ryzen-picasso"_s, {s3, slpb, dtgp, rhub}, {s3, dtgp});
        // No power button; an XPRW of its own below a root port.
        row(u"thinkpad-t480-kabylaker"_s, {gprw, s3, pwrb, slpb, dtgp, rhub}, {gprw, s3, pwrb, dtgp});
        // EHC1 and EHC2 switched off and declared again as EH01 and EH02.
        row(u"thinkpad-x230-ivybridge"_s, {s3, pwrb, slpb, dtgp, rhub}, {s3, pwrb, dtgp});
        row(u"hewlett-packard-envy-laptop-13-aq0xxx"_s, {gprw, s3, slpb, dtgp, mem2, rhub},
            {gprw, s3, dtgp, mem2});
        // Its sleep button C201 is named by code, like every name of this firmware; no GPRW.
        row(u"hewlett-packard-mini-5101"_s, {s3, pwrb, slpb, dtgp, mem2}, {s3, pwrb, dtgp, mem2},
            u"\\_SB.C201"_s);
        // These two have no _S3 (they sleep in S0 only); the Lenovo has no sleep button either.
        row(u"lenovo-13w-yoga-82s1"_s, {gprw, slpb, dtgp, rhub}, {gprw, slpb, dtgp});
        row(u"mechrevo-wujie14xa"_s, {gprw, slpb, dtgp, rhub}, {gprw, dtgp});
        row(u"notebook-p15sm-a-sm1-a"_s, {gprw, s3, slpb, dtgp, rhub}, {gprw, s3, dtgp});
    }

    void corpus()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, custom);
        QFETCH(QStringList, fits);
        QFETCH(QString, sleepButton);

        const GeneratorRun customRun =
            GeneratorKit::run(corpusCase(machine, custom, custom, false, sleepButton));
        if (!customRun.ok())
            qInfo().noquote() << customRun.report.log;
        QVERIFY2(customRun.ok(), qPrintable(customRun.describe()));
        QVERIFY(customRun.checked);
        QStringList written = customRun.results.first().writtenFiles.filter(u".aml"_s);
        QStringList expected;
        for (const QString &action : std::as_const(custom))
            expected << tableOf(action);
        written.sort();
        expected.sort();
        QCOMPARE(written, expected);

        // Written without loaded tables, every fixed table loads beside the firmware, whatever it
        // has already (GPRW's and S3-Disable's only where the firmware has what they rename).
        QStringList prebuilt = allActions;
        prebuilt.removeAll(u"SSDT-UPRW"_s);
        for (const QString &renaming : {u"SSDT-GPRW"_s, u"SSDT-S3-DISABLE"_s}) {
            if (!custom.contains(renaming))
                prebuilt.removeAll(renaming);
        }
        const GeneratorRun prebuiltRun =
            GeneratorKit::run(corpusCase(machine, prebuilt, fits, true, sleepButton));
        if (!prebuiltRun.ok())
            qInfo().noquote() << prebuiltRun.report.log;
        QVERIFY2(prebuiltRun.ok(), qPrintable(prebuiltRun.describe()));
        QVERIFY(prebuiltRun.checked);
    }
};

QTEST_GUILESS_MAIN(TestSsdtSleepAuxCorpus)
#include "tst_ssdtsleepauxcorpus.moc"
