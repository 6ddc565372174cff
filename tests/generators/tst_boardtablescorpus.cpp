// Every corpus machine, loaded once: the HPET fix with the RTC, ambient light sensor, GPIO, PMC and
// SMBus tables in one results folder, and the APIC, DMAR and FACP actions in another, each folder
// passing the bar as a whole. The replacement tables compile without "-f" and decompile to what
// they promise (no Reserved Memory Region, "Value to cause reset : 0E"); each machine's APIC table
// beside Processor objects whose ids it does not carry gets them in declaration order.
#include "support/DataTableListing.h"
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::readText;

const QStringList awacMachines{u"acer-nitro-an515-54-coffeelake"_s, u"asus-x509ja-icelake"_s,
                               u"asus-k3502za-alderlake"_s, u"hewlett-packard-envy-laptop-13-aq0xxx"_s};
const QStringList amdMachines{u"thinkpad-e495-ryzen-picasso"_s, u"hp-elitebook855g7-ryzen-renoir"_s,
                              u"asrock-b450m-pro4-ryzen-desktop"_s, u"lenovo-13w-yoga-82s1"_s,
                              u"mechrevo-wujie14xa"_s};

// The machines that reset through the SMI command port 0xB2, with the command their FACP names.
const QMap<QString, QString> smiPortResets{{u"acer-nitro-an515-54-coffeelake"_s, u"FB"_s},
                                           {u"dell-xps13-9350-skylake"_s, u"73"_s},
                                           {u"asrock-b450m-pro4-ryzen-desktop"_s, u"BE"_s},
                                           {u"hewlett-packard-envy-laptop-13-aq0xxx"_s, u"FB"_s},
                                           {u"mechrevo-wujie14xa"_s, u"BE"_s}};
// An Atom netbook of 2009: no DMAR, and a FACP without a reset register (address and value 0).
const QString netbook = u"hewlett-packard-mini-5101"_s;

// The warnings SSDT-FACP stops with on those machines and on the netbook.
QStringList smiPortResetStops()
{
    QStringList stops;
    for (const QString &value : smiPortResets)
        stops
            << u"=> Reset Register 位于 SystemIO 地址 0xB2, 复位值为 0x"_s + value +
                   u" (该地址是 SMI 命令端口, 复位值是固件自己的 SMI 命令): 冷重启值 0x0E 只对 SystemIO 端口 "
                   u"0xCF9 (复位控制寄存器) 有效, 写到这里会变成另一条命令, 不生成补丁! 已终止操作!"_s;
    stops
        << u"=> Reset Register 位于 SystemIO 地址 0x0, 复位值为 0x00: 冷重启值 0x0E 只对 SystemIO 端口 0xCF9 "
           u"(复位控制寄存器) 有效, 写到这里会变成另一条命令, 不生成补丁! 已终止操作!"_s;
    return stops;
}

// The warnings an action may stop with on real firmware: nothing to do, or nothing found.
const QMap<QString, QStringList> expectedStops{
    {u"SSDT-FACP"_s, smiPortResetStops()},
    {u"SSDT-RTC0-RANGE"_s, {u"=> 已找到有效的 PNP0B00 (RTC) 设备并通过验证,无需补丁及SSDT!已终止操作！"_s}},
    {u"SSDT-GPI0"_s, {u"=> 未找到 GPI0 设备！已终止操作！\n"_s, u"=> 未找到 _STA 方法！已终止操作！\n"_s}},
    // The HP Mini declares no device at the SMBus addresses.
    {u"SSDT-SBUS-MCHC"_s,
     {u"=> 固件已有 \\_SB.PCI0.MCHC 与 \\_SB.PCI0.SBUS.BUS0 设备, 无需补丁及SSDT!已终止操作!"_s,
      u"=> 未能找到有效的总线设备,已终止操作!"_s}},
    {u"SSDT-APIC"_s,
     {u"在 DSDT.aml 中第一个 CPU 已匹配, 无需修补 APIC 表!"_s,
      u"在 SSDT5.aml 中第一个 CPU 已匹配, 无需修补 APIC 表!"_s,
      u"=> 未找到 Processor 匹配项! 已终止操作!"_s}},
    {u"SSDT-DMAR"_s, {u"未发现有效 DMAR 表!"_s}},
};

// Runs the actions in order into the runner's output folder; the warnings that are not the load's
// own in `unexpected`, the tables written in `tables`.
bool runActions(RunActions &runner, const QStringList &actions, const QString &machine, QStringList *tables,
                QStringList *unexpected, QMap<QString, RunOutcome> *outcomes)
{
    for (const QString &name : actions) {
        const RunAction *action = RunActions::find(name);
        if (!action) {
            unexpected->append(u"no action "_s + name);
            return false;
        }
        RunRequest request;
        if (name == u"SSDT-HPET"_s)
            request.options = {{u"choice"_s, u"C"_s}};
        const RunResult result = runner.run(*action, request);
        outcomes->insert(name, result.outcome);
        if (result.outcome == RunOutcome::failed) {
            unexpected->append(machine + u' ' + name + u" failed: "_s + result.reason);
            continue;
        }
        for (const QString &warning : result.warnings) {
            const bool clover = warning.contains(u"Clover 只修补 DSDT 和 SSDT"_s) && name == u"SSDT-FACP"_s;
            const bool hpet = name == u"SSDT-HPET"_s; // the HPET fix's own notes
            if (!clover && !hpet && (result.done() || !expectedStops.value(name).contains(warning)))
                unexpected->append(machine + u' ' + name + u": "_s + warning);
        }
        for (const QString &file : result.writtenFiles) {
            if (file.endsWith(u".aml"_s) && !tables->contains(file))
                tables->append(file);
        }
    }
    return true;
}

} // namespace

class TestBoardTablesCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void corpusMachine_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void corpusMachine()
    {
        QFETCH(QString, machine);
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = work.filePath(u"firmware"_s);
        QVERIFY(QDir().mkpath(firmware));
        QVERIFY(GeneratedTableBar::copyTables(TestPaths::machineDir(machine), firmware));

        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false; // the bar compiles the kept source
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        QVERIFY(runner.setOutput(work.filePath(u"load"_s)));
        QVERIFY(runner.loadTables(firmware));
        const bool awac = awacMachines.contains(machine);
        const bool intel = !amdMachines.contains(machine) && machine != netbook; // with a DMAR

        // The DSDT tables beside the HPET fix.
        const QString dsdtFolder = work.filePath(u"dsdt"_s);
        QVERIFY(runner.setOutput(dsdtFolder));
        QStringList tables;
        QStringList unexpected;
        QMap<QString, RunOutcome> outcomes;
        runActions(runner,
                   {u"SSDT-HPET"_s, u"SSDT-RTC0-RANGE"_s, u"SSDT-ALS0"_s, u"SSDT-GPI0"_s, u"SSDT-PMC"_s,
                    u"SSDT-SBUS-MCHC"_s},
                   machine, &tables, &unexpected, &outcomes);
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'\n')));
        // Only the machines with an AWAC clock have an RTC that needs enabling (through STAS).
        QCOMPARE(outcomes.value(u"SSDT-RTC0-RANGE"_s), awac ? RunOutcome::done : RunOutcome::stopped);
        for (const QString &always : {u"SSDT-HPET"_s, u"SSDT-ALS0"_s, u"SSDT-PMC"_s})
            QVERIFY2(outcomes.value(always) == RunOutcome::done, qPrintable(always));

        BarCase bar;
        bar.firmwareDir = firmware;
        bar.outputDir = dsdtFolder;
        bar.expectedTables = tables;
        bar.expectedDrops = QStringList{};
        if (awac) {
            const QList<NamespaceEntry> clocks = ssdt.dsdt->getDevicePathsWithHid(u"PNP0B00"_s);
            QVERIFY(!clocks.isEmpty());
            bar.evaluate = {u"\\_INI"_s};
            bar.expectedValues = {
                {SSDT::cleanPath(clocks.first().path) + u"._STA"_s, u"[Integer] = 000000000000000F"_s}};
            QVERIFY(readText(QDir(dsdtFolder).filePath(u"SSDT-RTC0-RANGE.dsl"_s))
                        .contains(u"Store (One, STAS)"_s));
        }
        BarReport report = GeneratedTableBar::check(bar);
        if (!report.ok)
            qInfo().noquote() << report.log;
        QVERIFY2(report.ok,
                 qPrintable(u"DSDT tables:\n"_s + report.failures.join(u'\n') + u'\n' + report.log));

        // The data tables: APIC (which stops on all of these: their ids match already, or the
        // processors are ACPI0007 devices), DMAR on the Intel machines, the FACP patch where the
        // reset register is the reset control register 0xCF9.
        const QString dataFolder = work.filePath(u"data"_s);
        QVERIFY(runner.setOutput(dataFolder));
        tables.clear();
        outcomes.clear();
        runActions(runner, {u"SSDT-APIC"_s, u"SSDT-DMAR"_s, u"SSDT-FACP"_s}, machine, &tables, &unexpected,
                   &outcomes);
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'\n')));
        QCOMPARE(outcomes.value(u"SSDT-APIC"_s), RunOutcome::stopped);
        QCOMPARE(outcomes.value(u"SSDT-DMAR"_s), intel ? RunOutcome::done : RunOutcome::stopped);
        const bool smiReset = smiPortResets.contains(machine) || machine == netbook; // no 0xCF9 reset
        QCOMPARE(outcomes.value(u"SSDT-FACP"_s), smiReset ? RunOutcome::stopped : RunOutcome::done);

        // The AMD desktop writes nothing here (no DMAR, its reset through the SMI command port).
        if (!tables.isEmpty() || !smiReset) {
            bar = BarCase();
            bar.firmwareDir = firmware;
            bar.outputDir = dataFolder;
            bar.expectedTables = tables;
            bar.expectedDrops = intel ? QStringList{u"DMAR"_s} : QStringList{};
            bar.expectedPatches =
                smiReset ? QStringList{} : QStringList{u"Force cold reboot (reset value 0x0E for macOS)"_s};
            if (!smiReset)
                bar.patchTables = {{u"Force cold reboot"_s, u"FACP.aml"_s}};
            report = GeneratedTableBar::check(bar);
            if (!report.ok)
                qInfo().noquote() << report.log;
            QVERIFY2(report.ok,
                     qPrintable(u"data tables:\n"_s + report.failures.join(u'\n') + u'\n' + report.log));
        }

        if (intel) {
            const IaslTable dmar = IaslFixture::decompileFile(QDir(dataFolder).filePath(u"SSDT-DMAR.aml"_s));
            QVERIFY2(dmar.ok(), qPrintable(dmar.error));
            QVERIFY(dmar.listing.contains(u"Signature : \"DMAR\""_s));
            QVERIFY2(!dmar.listing.contains(u"Reserved Memory Region"_s), qPrintable(dmar.listing));
            const IaslTable original = IaslFixture::decompileFile(QDir(firmware).filePath(u"DMAR.aml"_s));
            QVERIFY(original.listing.contains(u"Reserved Memory Region"_s));
            QCOMPARE(DataTableListing::fields(dmar.listing, u"Hardware Unit Definition"_s,
                                              u"Register Base Address"_s),
                     DataTableListing::fields(original.listing, u"Hardware Unit Definition"_s,
                                              u"Register Base Address"_s));
        }

        // The FACP as OpenCore leaves it: the reset value 0E, or the firmware's own command at 0xB2.
        SnippetSummary snippets;
        QString error;
        if (smiReset) {
            QVERIFY(!QFileInfo::exists(QDir(dataFolder).filePath(u"patches_OC.plist"_s)) ||
                    (GeneratorKit::readSnippets(dataFolder, &snippets, &error) &&
                     snippets.openCoreFinds.isEmpty()));
        } else {
            QVERIFY2(GeneratorKit::readSnippets(dataFolder, &snippets, &error), qPrintable(error));
            QCOMPARE(snippets.cloverPatches, QStringList{});
            QCOMPARE(snippets.openCoreFinds.size(), 1);
            QByteArray facp = readFile(QDir(firmware).filePath(u"FACP.aml"_s));
            const QByteArray find = snippets.openCoreFinds.first();
            QCOMPARE(facp.count(find), 1);
            facp.replace(find, find.chopped(1) + '\x0E');
            char sum = 0;
            facp[9] = 0;
            for (const char byte : std::as_const(facp))
                sum = char(sum + byte);
            facp[9] = char(-sum);
            QTemporaryDir patched;
            QVERIFY(patched.isValid());
            TestFiles::writeFile(patched.filePath(u"FACP.aml"_s), facp);
            const IaslTable decompiledFacp = IaslFixture::decompileFile(patched.filePath(u"FACP.aml"_s));
            QVERIFY2(decompiledFacp.ok(), qPrintable(decompiledFacp.error));
            QVERIFY2(decompiledFacp.listing.contains(u"Value to cause reset : 0E"_s),
                     qPrintable(decompiledFacp.listing));
        }
        qInfo().noquote() << machine << "loaded, both folders run and checked:" << timer.elapsed() << "ms";
    }

    // The machine's own APIC table beside Processor objects with ids it does not carry: each Local
    // APIC entry gets the id of the processor declared at its place, each NMI entry follows its
    // processor, and the table compiles without "-f".
    void corpusApicRenumbered_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void corpusApicRenumbered()
    {
        QFETCH(QString, machine);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = work.filePath(u"firmware"_s);
        QVERIFY(QDir().mkpath(firmware));
        QString why;
        QVERIFY2(!GeneratedTableBar::compileAsl(
                      IaslFixture::fixturePath(u"generators"_s, u"apic_dsdt_32_cpus.asl"_s), firmware, false,
                      u"DSDT.aml"_s, &why)
                      .isEmpty(),
                 qPrintable(why));
        const QString apic = FixtureTables::copyCorpusTable(machine, u"APIC.aml"_s, firmware);
        QVERIFY(!apic.isEmpty());

        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false;
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        const QString output = work.filePath(u"out"_s);
        QVERIFY(runner.setOutput(output));
        QVERIFY(runner.loadTables(firmware));
        const RunAction *action = RunActions::find(u"SSDT-APIC"_s);
        QVERIFY(action);
        const RunResult result = runner.run(*action, RunRequest{});
        QVERIFY2(result.done(), qPrintable(result.reason));

        BarCase bar;
        bar.firmwareDir = firmware;
        bar.outputDir = output;
        bar.expectedTables = {u"SSDT-APIC.aml"_s};
        bar.expectedDrops = QStringList{u"APIC"_s};
        bar.expectedPatches = QStringList{};
        const BarReport report = GeneratedTableBar::check(bar);
        QVERIFY2(report.ok, qPrintable(report.failures.join(u'\n') + u'\n' + report.log));

        const IaslTable original = IaslFixture::decompileFile(apic);
        const IaslTable written = IaslFixture::decompileFile(QDir(output).filePath(u"SSDT-APIC.aml"_s));
        QVERIFY2(original.ok() && written.ok(), qPrintable(original.error + written.error));
        const QStringList oldIds =
            DataTableListing::fields(original.listing, u"Processor Local APIC"_s, u"Processor ID"_s);
        const QStringList newIds =
            DataTableListing::fields(written.listing, u"Processor Local APIC"_s, u"Processor ID"_s);
        QStringList expected;
        for (qsizetype i = 0; i < oldIds.size(); ++i)
            expected << QString::number(0x20 + i, 16).toUpper().rightJustified(2, u'0');
        QCOMPARE(newIds, expected);
        QCOMPARE(DataTableListing::fields(written.listing, u"Processor Local APIC"_s, u"Local Apic ID"_s),
                 DataTableListing::fields(original.listing, u"Processor Local APIC"_s, u"Local Apic ID"_s));
        QStringList expectedNmi;
        for (const QString &id :
             DataTableListing::fields(original.listing, u"Local APIC NMI"_s, u"Processor ID"_s)) {
            const bool unique = oldIds.count(id) == 1;
            expectedNmi << (unique ? expected.at(oldIds.indexOf(id)) : id);
        }
        QCOMPARE(DataTableListing::fields(written.listing, u"Local APIC NMI"_s, u"Processor ID"_s),
                 expectedNmi);
        const QString nmiProblem = DataTableListing::nmiCoverageProblem(original.listing, written.listing);
        QVERIFY2(nmiProblem.isEmpty(), qPrintable(nmiProblem));
    }
};

QTEST_GUILESS_MAIN(TestBoardTablesCorpus)
#include "tst_boardtablescorpus.moc"
