// SSDT-USBX: the device \_SB.USBX with the USB power properties the user ticked, in their order;
// it needs a loaded DSDT but reads nothing of it, and with the prebuilt flag it does nothing.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

const QString tableFile = u"SSDT-USBX.aml"_s;

QString fixture()
{
    return IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s);
}

GeneratorCase usbxCase(const std::optional<QString> &properties = std::nullopt)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-USBX"_s;
    if (properties)
        generatorCase.request.options.insert(u"properties"_s, *properties);
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    generatorCase.bar.evaluate = {u"\\_SB.USBX._STA"_s, u"\\_SB.USBX._DSM 0 0 0 0"_s,
                                  u"\\_SB.USBX._DSM 0 0 1 0"_s};
    return generatorCase;
}

// The elements of the package the _DSM returns, as acpiexec shows them for the table alone.
QStringList packageElements(const QString &table)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty())
        return {u"acpiexec not found"_s};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(acpiexec,
                  {u"-b"_s, u"evaluate \\_SB.USBX._DSM 0 0 1 0; quit"_s, u"-to"_s, u"1"_s, u"-te"_s, table});
    process.waitForFinished(120'000);
    const QString output = QString::fromUtf8(process.readAll());
    const qsizetype at = output.indexOf(u"Evaluation of "_s);
    if (at < 0)
        return {output};
    QStringList elements;
    static const QRegularExpression element(uR"(^\s+\[(String|Integer)\] (?:Length \w+ )?= (.*)\z)"_s);
    for (const QString &line : output.mid(at).split(u'\n')) {
        const QRegularExpressionMatch match = element.match(line);
        if (match.hasMatch())
            elements << match.captured(2).trimmed();
    }
    return elements;
}

void verifyEntry(const QString &outputDir)
{
    SnippetSummary snippets;
    QString error;
    QVERIFY2(GeneratorKit::readSnippets(outputDir, &snippets, &error), qPrintable(error));
    QCOMPARE(snippets.openCoreAdds, QStringList{tableFile});
    QCOMPARE(snippets.cloverOrder, QStringList{tableFile});
    QCOMPARE(snippets.openCoreAddComments, QStringList{u"Generic USBX device for USB power properties"_s});
    QVERIFY(snippets.openCorePatches.isEmpty());
}

} // namespace

class TestSsdtUsbx : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void defaultPropertiesAreTheFourOfThePanel()
    {
        const SSDT::UsbxProperties expected{{u"kUSBSleepPowerSupply"_s, u"0x13EC"_s},
                                            {u"kUSBSleepPortCurrentLimit"_s, u"0x0834"_s},
                                            {u"kUSBWakePowerSupply"_s, u"0x13EC"_s},
                                            {u"kUSBWakePortCurrentLimit"_s, u"0x0834"_s}};
        QCOMPARE(SSDT::defaultUsbxProperties(), expected);
    }

    // The package holds each property's name and value, in the order given (not sorted).
    void propertiesReachThePackageInOrder_data()
    {
        QTest::addColumn<std::optional<QString>>("option");
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("the four defaults")
            << std::optional<QString>()
            << QStringList{u"\"kUSBSleepPowerSupply\""_s,      u"00000000000013EC"_s,
                           u"\"kUSBSleepPortCurrentLimit\""_s, u"0000000000000834"_s,
                           u"\"kUSBWakePowerSupply\""_s,       u"00000000000013EC"_s,
                           u"\"kUSBWakePortCurrentLimit\""_s,  u"0000000000000834"_s};
        QTest::newRow("one property")
            << std::optional<QString>(u"kUSBWakePortCurrentLimit=0x0BB8"_s)
            << QStringList{u"\"kUSBWakePortCurrentLimit\""_s, u"0000000000000BB8"_s};
        QTest::newRow("custom order")
            << std::optional<QString>(u"kUSBWakePowerSupply=0x0C80,kUSBSleepPowerSupply=0x0A00"_s)
            << QStringList{u"\"kUSBWakePowerSupply\""_s, u"0000000000000C80"_s, u"\"kUSBSleepPowerSupply\""_s,
                           u"0000000000000A00"_s};
    }

    void propertiesReachThePackageInOrder()
    {
        QFETCH(std::optional<QString>, option);
        QFETCH(QStringList, elements);
        const GeneratorRun run = GeneratorKit::run(usbxCase(option));
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        verifyEntry(run.outputDir);
        QCOMPARE(packageElements(QDir(run.outputDir).filePath(tableFile)), elements);

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-USBX.dsl"_s));
        QVERIFY(source.startsWith(
            u"// Generic USBX Device with power properties injected\n"
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SsdtUsbx\", 0x00001000)\n"_s));
        QVERIFY(source.contains(u"Scope (\\_SB)\n    {\n        Device (USBX)\n        {\n"
                                u"            Name (_ADR, Zero)\n"_s));
        QVERIFY(!source.contains(u",\n            })"_s)); // no comma after the last value
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-USBX.dsl..."_s).size(), 1);
    }

    void passesTheBarOnACorpusMachine()
    {
        GeneratorCase generatorCase = usbxCase();
        generatorCase.fixtures.clear();
        generatorCase.corpusMachine = u"thinkpad-e495-ryzen-picasso"_s;
        QVERIFY_GENERATOR(generatorCase);
    }

    void emptyPropertiesStop()
    {
        GeneratorCase generatorCase = usbxCase(QString());
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{u"USBX属性补丁不能为空! 已终止操作!"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The table reads nothing of the DSDT, but a custom run still wants one loaded.
    void needsALoadedDsdt()
    {
        GeneratorCase generatorCase = usbxCase();
        generatorCase.loadFirmware = false;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // No fixed form: nothing at all, not even a log line, with tables loaded or without.
    void prebuiltDoesNothing_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("tables loaded") << true;
        QTest::newRow("no tables") << false;
    }

    void prebuiltDoesNothing()
    {
        QFETCH(bool, loaded);
        GeneratorCase generatorCase = usbxCase();
        generatorCase.request.prebuilt = true;
        generatorCase.loadFirmware = loaded;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY2(run.results.first().lines.filter(u"[default]"_s).isEmpty(),
                 qPrintable(run.results.first().lines.join(u'\n')));
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSsdtUsbx)
#include "tst_ssdtusbx.moc"
