// No generated table declares an object that a loaded table declares already: before the frame
// writes a table it reads the compiled table back and compares what it creates with what the
// loaded DSDT and SSDTs declare, taking the table's own renames into account. A dump taken while
// a boot loader ran holds the user's own tables, and a second declaration stops a table from
// loading at boot.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/Prebuilt.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The table in the store again, as a table the loader took from the user's EFI.
void markFromEfi(SSDT &ssdt, const QString &name)
{
    const AcpiTableRecordPtr record = ssdt.dsdt->tables.value(name);
    if (!record)
        return;
    auto efi = std::make_shared<AcpiTableRecord>(*record);
    efi->origin = TableOrigin::efi;
    ssdt.dsdt->tables.insert(name, efi);
}

// The table file a fixture compiles to, in the folder.
bool compileInto(const QString &fixturePath, const QString &folder, const QString &fileName, QString *error)
{
    const IaslTable table = IaslFixture::compileFile(fixturePath, QFileInfo(fileName).completeBaseName());
    if (!table.ok()) {
        *error = table.error;
        return false;
    }
    QDir().mkpath(folder);
    TestFiles::writeFile(QDir(folder).filePath(fileName), table.raw);
    return true;
}

} // namespace

class TestLoadedDeclarations : public QObject {
    Q_OBJECT

    // This program's prebuilt SSDT-EC-DESKTOP, as a boot loader loaded it when the dump was taken.
    IaslTable _earlierPrebuiltEc;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        GeneratorKit::useTemporaryToolDir();
        _earlierPrebuiltEc = IaslFixture::compileText(Prebuilt::ssdtECDesktop(), u"SSDT-3"_s);
        QVERIFY2(_earlierPrebuiltEc.ok(), qPrintable(_earlierPrebuiltEc.error));
    }

    // The table is not made, nothing of it is written, and one line names the table that has the
    // object already.
    void notGeneratedBesideADeclaration_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("ssdt"); // "" for this program's prebuilt EC of an earlier run
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<bool>("fromEfi");
        QTest::addColumn<QString>("line");

        const QString ec = u"ec_sta_reads_stas.asl"_s;
        const QString guideEc = fixture(u"guide_ssdt_ec.asl"_s);
        QTest::newRow("custom EC beside a guide's SsdtEC")
            << ec << guideEc << u"SSDT-EC-DESKTOP"_s << false << false
            << u"SSDT-EC-DESKTOP: SSDT-3.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s;
        QTest::newRow("custom EC with USBX beside a guide's SsdtEC")
            << ec << guideEc << u"SSDT-EC-USBX-DESKTOP"_s << false << false
            << u"SSDT-EC-USBX-DESKTOP: SSDT-3.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s;
        QTest::newRow("custom EC beside a guide's SsdtEC of the EFI")
            << ec << guideEc << u"SSDT-EC-DESKTOP"_s << false << true
            << u"SSDT-EC-DESKTOP: EFI 中的 SSDT-3.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s;
        QTest::newRow("prebuilt EC beside an earlier one")
            << ec << QString() << u"SSDT-EC-DESKTOP"_s << true << false
            << u"SSDT-EC-DESKTOP: SSDT-3.aml 已定义 \\_SB.EC, 不再生成"_s;
        QTest::newRow("prebuilt EC with USBX beside an earlier one")
            << ec << QString() << u"SSDT-EC-USBX-DESKTOP"_s << true << false
            << u"SSDT-EC-USBX-DESKTOP: SSDT-3.aml 已定义 \\_SB.EC, 不再生成"_s;
        // The rename of the firmware's _CRS to XCRS moves the DSDT's, not the SSDT's.
        QTest::newRow("HPET beside an earlier SSDT-HPET")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << fixture(u"earlier_ssdt_hpet.asl"_s)
            << u"SSDT-HPET"_s << false << false
            << u"SSDT-HPET: SSDT-3.aml 已定义 \\_SB.PCI0.LPCB.HPET._CRS, 不再生成"_s;
    }

    void notGeneratedBesideADeclaration()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, ssdt);
        QFETCH(QString, action);
        QFETCH(bool, prebuilt);
        QFETCH(bool, fromEfi);
        QFETCH(QString, line);

        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)},
                                  {u"SSDT-3.aml"_s, ssdt.isEmpty() ? _earlierPrebuiltEc.amlPath : ssdt}};
        generatorCase.expectedOutcome = RunOutcome::stopped;
        if (fromEfi) {
            generatorCase.call = [](SSDT &engine) {
                markFromEfi(engine, u"SSDT-3.aml"_s);
                engine.ssdtEC(false, false, false);
            };
        } else {
            generatorCase.action = action;
            generatorCase.request.prebuilt = prebuilt;
            if (action == u"SSDT-HPET"_s)
                generatorCase.request.options = {{u"choice"_s, u"C"_s}};
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.describe()));
        const RunResult &result = run.results.constFirst();
        QVERIFY2(result.writtenFiles.isEmpty(), qPrintable(result.writtenFiles.join(u", "_s)));
        QCOMPARE(result.warnings.filter(u"不再生成"_s), QStringList{line});
        QVERIFY2(result.warnings.filter(u"未生成"_s).isEmpty(), qPrintable(result.warnings.join(u'\n')));
    }

    // Where no loaded table has the object, or the table's own renames move the firmware's away,
    // the table is made as before, and it loads beside the firmware.
    void generatedWhereNothingClashes_data()
    {
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("prebuilt");

        // The controller's _STA is renamed to XSTA: the table's own _STA takes its place.
        QTest::newRow("custom EC") << u"ec_sta_reads_stas.asl"_s << u"SSDT-EC-DESKTOP"_s << false;
        // Its fallback _STA stands in the Else of a test for the controller's own.
        QTest::newRow("prebuilt EC beside a _STA")
            << u"ec_sta_reads_stas.asl"_s << u"SSDT-EC-DESKTOP"_s << true;
        // EC becomes EC1 with everything in it: the fake EC's _HID and _STA meet nothing.
        QTest::newRow("custom EC beside a controller named EC")
            << u"ec_named_ec_beside_ec0.asl"_s << u"SSDT-EC-DESKTOP"_s << false;
        QTest::newRow("HPET beside the firmware's _CRS")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"SSDT-HPET"_s << false;
    }

    void generatedWhereNothingClashes()
    {
        QFETCH(QString, dsdt);
        QFETCH(QString, action);
        QFETCH(bool, prebuilt);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(dsdt)}};
        generatorCase.action = action;
        generatorCase.request.prebuilt = prebuilt;
        if (action == u"SSDT-HPET"_s) {
            generatorCase.request.options = {{u"choice"_s, u"C"_s}};
            generatorCase.bar.expectedDrops = QStringList{};
        }
        generatorCase.bar.expectedTables = {action + u".aml"_s};
        QVERIFY_GENERATOR(generatorCase);
    }

    // A table not made this time leaves what an earlier run made of it as it was.
    void earlierBuildStays()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString bare = work.filePath(u"bare"_s);
        const QString dumped = work.filePath(u"dumped"_s);
        QString error;
        QVERIFY2(compileInto(fixture(u"ec_sta_reads_stas.asl"_s), bare, u"DSDT.aml"_s, &error),
                 qPrintable(error));
        QVERIFY2(compileInto(fixture(u"ec_sta_reads_stas.asl"_s), dumped, u"DSDT.aml"_s, &error),
                 qPrintable(error));
        QVERIFY2(compileInto(fixture(u"guide_ssdt_ec.asl"_s), dumped, u"SSDT-3.aml"_s, &error),
                 qPrintable(error));

        SSDT ssdt;
        RunActions runner(ssdt);
        const QString output = work.filePath(u"out"_s);
        QVERIFY2(runner.setOutput(output, &error), qPrintable(error));
        const RunAction *action = RunActions::find(u"SSDT-EC-DESKTOP"_s);
        QVERIFY(action);

        QVERIFY(runner.loadTables(bare));
        QVERIFY(runner.run(*action, {}).done());
        const QStringList files{u"SSDT-EC-DESKTOP.aml"_s, u"patches_OC.plist"_s, u"patches_Clover.plist"_s};
        QList<QByteArray> before;
        for (const QString &file : files)
            before << TestFiles::readFile(QDir(output).filePath(file));

        QVERIFY(runner.loadTables(dumped));
        const RunResult again = runner.run(*action, {});
        QCOMPARE(again.outcome, RunOutcome::stopped);
        QCOMPARE(again.warnings.filter(u"不再生成"_s).size(), 1);
        for (qsizetype i = 0; i < files.size(); ++i)
            QCOMPARE(TestFiles::readFile(QDir(output).filePath(files.at(i))), before.at(i));
    }
};

QTEST_GUILESS_MAIN(TestLoadedDeclarations)
#include "tst_loadeddeclarations.moc"
