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

// Runs the SSDT-USBX action through GeneratorKit and checks the outcome at three levels: the run's
// result and warnings, the snippet entries written beside the table, and the package that acpiexec
// gets from the compiled .aml. The tests that run the generator start from usbxCase and change
// only what their case needs. Accepted properties are followed from the input to the evaluated
// package, names and values in turn. Refused input must end as stopped, with no file left in the
// output directory.
const QString tableFile = u"SSDT-USBX.aml"_s;

QString fixture()
{
    return IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s);
}

// Properties are written as name=value pairs joined by commas. Without an argument the option is
// left out and the generator uses its own four defaults.
GeneratorCase usbxCase(const std::optional<QString> &properties = std::nullopt)
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-USBX"_s;
    // This asks whether the optional is set, not whether its text is empty: usbxCase(QString())
    // still inserts the key, which is how emptyPropertiesStop reaches the generator with an empty
    // choice.
    if (properties)
        generatorCase.request.options.insert(u"properties"_s, *properties);
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedPatches = QStringList{};
    generatorCase.bar.expectedDrops = QStringList{};
    // The third argument of _DSM is the function index. Function 0 is the standard query for
    // supported functions; function 1 returns the property package that packageElements reads.
    generatorCase.bar.evaluate = {u"\\_SB.USBX._STA"_s, u"\\_SB.USBX._DSM 0 0 0 0"_s,
                                  u"\\_SB.USBX._DSM 0 0 1 0"_s};
    return generatorCase;
}

// The elements of the package the _DSM returns, as acpiexec shows them for the table alone.
QStringList packageElements(const QString &table)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    // The message is returned as the only element, so the caller's QCOMPARE fails and shows the
    // reason instead of an unexplained empty list.
    if (acpiexec.isEmpty())
        return {u"acpiexec not found"_s};
    QProcess process;
    // Error text has to land in the same stream, because the whole output is what a failed
    // comparison shows.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the process as a list with no shell between, so the backslash, blanks
    // and semicolon of the command arrive unchanged as one argument.
    process.start(acpiexec,
                  {u"-b"_s, u"evaluate \\_SB.USBX._DSM 0 0 1 0; quit"_s, u"-to"_s, u"1"_s, u"-te"_s, table});
    // Blocks for two minutes at most; whatever was printed by then is parsed.
    process.waitForFinished(120'000);
    const QString output = QString::fromUtf8(process.readAll());
    // Parsing starts at this marker so that nothing printed while the table loads can be taken for
    // an element.
    const qsizetype at = output.indexOf(u"Evaluation of "_s);
    // No marker means that nothing was evaluated. The full output becomes the single element,
    // which puts the tool's own message into the test failure.
    if (at < 0)
        return {output};
    QStringList elements;
    // Strings are printed with a length and integers without, hence the optional group. An
    // indented [Integer] = 00000000000013EC yields the digits alone, while a string keeps its
    // quotes, which is why the expected names are quoted too.
    static const QRegularExpression element(uR"(^\s+\[(String|Integer)\] (?:Length \w+ )?= (.*)\z)"_s);
    for (const QString &line : output.mid(at).split(u'\n')) {
        const QRegularExpressionMatch match = element.match(line);
        if (match.hasMatch())
            elements << match.captured(2).trimmed();
    }
    return elements;
}

// The table must be added once for OpenCore and once for Clover, with no OpenCore patch. A failing
// check returns from this helper only: the failure is recorded, but the calling test goes on with
// its next line.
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

// Qt Test runs each private slot as a test, except initTestCase, which comes first, and the slots
// ending in _data, which supply the rows for the slot of the same name.
class TestSsdtUsbx : public QObject {
    Q_OBJECT

private slots:
    // A failure here keeps Qt Test from running the other slots, so a missing iasl is reported
    // once and not by every test.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // Values are compared as text, leading zero included: 0x834 would fail although it is the same
    // number as 0x0834.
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
        // The unset option leaves the choice to the generator. Integers are shown with 16 hex
        // digits, so 0x13EC appears as 00000000000013EC.
        QTest::newRow("the four defaults")
            << std::optional<QString>()
            << QStringList{u"\"kUSBSleepPowerSupply\""_s,      u"00000000000013EC"_s,
                           u"\"kUSBSleepPortCurrentLimit\""_s, u"0000000000000834"_s,
                           u"\"kUSBWakePowerSupply\""_s,       u"00000000000013EC"_s,
                           u"\"kUSBWakePortCurrentLimit\""_s,  u"0000000000000834"_s};
        QTest::newRow("one property")
            << std::optional<QString>(u"kUSBWakePortCurrentLimit=0x0BB8"_s)
            << QStringList{u"\"kUSBWakePortCurrentLimit\""_s, u"0000000000000BB8"_s};
        // Wake stands before Sleep here, the reverse of both the default order and the
        // alphabetical one, so a generator that sorted or used its own list would fail.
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
        // The compiled table is evaluated, so this covers what iasl made of the source; the checks
        // below cover the text of the source itself.
        QCOMPARE(packageElements(QDir(run.outputDir).filePath(tableFile)), elements);

        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-USBX.dsl"_s));
        QVERIFY(source.startsWith(
            u"// Generic USBX Device with power properties injected\n"
            u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"SsdtUsbx\", 0x00001000)\n"_s));
        QVERIFY(source.contains(u"Scope (\\_SB)\n    {\n        Device (USBX)\n        {\n"
                                u"            Name (_ADR, Zero)\n"_s));
        QVERIFY(!source.contains(u",\n            })"_s)); // no comma after the last value
        // The filter matches substrings, and a size of 1 also rules out a repeated log line.
        QCOMPARE(run.results.first().lines.filter(u"[DEBUG] 正在创建预编译 SSDT-USBX.dsl..."_s).size(), 1);
    }

    void passesTheBarOnACorpusMachine()
    {
        GeneratorCase generatorCase = usbxCase();
        // The fixture DSDT set by usbxCase has to go, since the tables come from the corpus
        // machine named next.
        generatorCase.fixtures.clear();
        generatorCase.corpusMachine = u"thinkpad-e495-ryzen-picasso"_s;
        QVERIFY_GENERATOR(generatorCase);
    }

    // Whoever passes them (the panel, a batch, the tool), names and values reach ASL text only
    // when they are what the package can hold: a name of 1 to 64 printable ASCII characters that
    // cannot end its string, a value that is an integer constant from 0 to 0xFFFFFFFF. Anything
    // else stops the action with one warning that names it, and nothing is written.
    void optionValues_data()
    {
        QTest::addColumn<SSDT::UsbxProperties>("properties");
        QTest::addColumn<QString>("refused");      // the warning, "" when the table is made
        QTest::addColumn<QStringList>("elements"); // what the package holds then
        const QString power = u"kUSBSleepPowerSupply"_s;
        const QString quotedPower = u"\"kUSBSleepPowerSupply\""_s;
        // The property name is fixed in the text, so this serves only rows whose bad value belongs
        // to power. The argument is the value as the warning shows it: quoted, escaped, and cut
        // after 64 characters with the full length added.
        const auto valueRefused = [](const QString &shown) {
            return u"USBX 属性 kUSBSleepPowerSupply 的值 "_s + shown +
                   u" 无效: 须为 0 到 0xFFFFFFFF 的整数 (0x 开头的十六进制或十进制)! 已终止操作!"_s;
        };
        const auto nameRefused = [](const QString &shown) {
            return u"USBX 属性名 "_s + shown +
                   u" 无效: 须为 1 到 64 个可打印 ASCII 字符, 且不含 \" 和 \\! 已终止操作!"_s;
        };
        // One k and 63 X make the longest name accepted; the row with one more X is refused.
        const QString name64 = u"k"_s + QString(63, u'X');

        QTest::newRow("value 0") << SSDT::UsbxProperties{{power, u"0"_s}} << QString()
                                 << QStringList{quotedPower, u"0000000000000000"_s};
        // The upper limit, 4294967295 in decimal. The next row gives the same number in decimal
        // and must produce the same integer.
        QTest::newRow("value 0xFFFFFFFF") << SSDT::UsbxProperties{{power, u"0xFFFFFFFF"_s}} << QString()
                                          << QStringList{quotedPower, u"00000000FFFFFFFF"_s};
        QTest::newRow("decimal 4294967295") << SSDT::UsbxProperties{{power, u"4294967295"_s}} << QString()
                                            << QStringList{quotedPower, u"00000000FFFFFFFF"_s};
        // One above the limit, so it no longer fits 32 bits. It must be refused, not cut down to
        // 0.
        QTest::newRow("value 0x100000000") << SSDT::UsbxProperties{{power, u"0x100000000"_s}}
                                           << valueRefused(u"\"0x100000000\""_s) << QStringList();
        QTest::newRow("decimal 4294967296") << SSDT::UsbxProperties{{power, u"4294967296"_s}}
                                            << valueRefused(u"\"4294967296\""_s) << QStringList();
        QTest::newRow("value -1") << SSDT::UsbxProperties{{power, u"-1"_s}} << valueRefused(u"\"-1\""_s)
                                  << QStringList();
        // An empty value is an error and does not count as 0.
        QTest::newRow("empty value") << SSDT::UsbxProperties{{power, QString()}} << valueRefused(u"\"\""_s)
                                     << QStringList();
        // ASL reads a leading zero as octal: 010 would be 8.
        QTest::newRow("leading zero")
            << SSDT::UsbxProperties{{power, u"010"_s}} << valueRefused(u"\"010\""_s) << QStringList();
        // Pasted into the source, this would close the package and add a method. It has 65
        // characters, so the warning drops the last one, the 0, and gives the count.
        QTest::newRow("ASL in the value")
            << SSDT::UsbxProperties{{power,
                                     u"0x13EC }) } Method (XINJ) { Sleep (0x2710) Return (Package () { 0"_s}}
            << valueRefused(
                   u"\"0x13EC }) } Method (XINJ) { Sleep (0x2710) Return (Package () { \"…（共 65 个字符）"_s)
            << QStringList();
        // The number alone would pass, but the trailing newline is not trimmed away. The warning
        // shows it as \n and so stays on one line.
        QTest::newRow("newline in the value") << SSDT::UsbxProperties{{power, u"0x13EC\n"_s}}
                                              << valueRefused(u"\"0x13EC\\n\""_s) << QStringList();
        QTest::newRow("name of 64 characters") << SSDT::UsbxProperties{{name64, u"0x0834"_s}} << QString()
                                               << QStringList{u'"' + name64 + u'"', u"0000000000000834"_s};
        // A blank is the lowest printable ASCII character and is allowed inside a name.
        QTest::newRow("name with a blank")
            << SSDT::UsbxProperties{{u"kUSB Sleep"_s, u"0x0834"_s}} << QString()
            << QStringList{u"\"kUSB Sleep\""_s, u"0000000000000834"_s};
        QTest::newRow("name of 65 characters")
            << SSDT::UsbxProperties{{name64 + u'X', u"0x0834"_s}}
            << nameRefused(u'"' + name64 + u"\"…（共 65 个字符）"_s) << QStringList();
        // 100 * 1024 is 102400 characters, yet the warning repeats only the first 64 of them.
        QTest::newRow("name of 100 KB")
            << SSDT::UsbxProperties{{QString(100 * 1024, u'N'), u"0x0834"_s}}
            << nameRefused(u'"' + QString(64, u'N') + u"\"…（共 102400 个字符）"_s) << QStringList();
        // An unescaped quote would end the ASL string early and turn the rest of the name into
        // code.
        QTest::newRow("quote in the name") << SSDT::UsbxProperties{{u"kUSB\", 0x13EC }) } //"_s, u"0x0834"_s}}
                                           << nameRefused(u"\"kUSB\\\", 0x13EC }) } //\""_s) << QStringList();
        // A backslash starts an escape sequence in an ASL string, so the name would not be kept as
        // written.
        QTest::newRow("backslash in the name") << SSDT::UsbxProperties{{u"kUSB\\x"_s, u"0x0834"_s}}
                                               << nameRefused(u"\"kUSB\\\\x\""_s) << QStringList();
        QTest::newRow("newline in the name") << SSDT::UsbxProperties{{u"kUSB\nSleep"_s, u"0x0834"_s}}
                                             << nameRefused(u"\"kUSB\\nSleep\""_s) << QStringList();
        QTest::newRow("empty name") << SSDT::UsbxProperties{{QString(), u"0x0834"_s}}
                                    << nameRefused(u"\"\""_s) << QStringList();
        QTest::newRow("name beyond ASCII") << SSDT::UsbxProperties{{u"kUSB睡眠"_s, u"0x0834"_s}}
                                           << nameRefused(u"\"kUSB睡眠\""_s) << QStringList();
        // One bad property stops the whole table, wherever it stands.
        QTest::newRow("bad value after good ones")
            << SSDT::UsbxProperties{{u"kUSBWakePowerSupply"_s, u"0x13EC"_s}, {power, u"-1"_s}}
            << valueRefused(u"\"-1\""_s) << QStringList();
    }

    // Properties go straight to ssdtUSBX instead of through the comma-separated option text, so
    // names and values holding commas, quotes or newlines arrive exactly as the row gives them.
    void optionValues()
    {
        QFETCH(SSDT::UsbxProperties, properties);
        QFETCH(QString, refused);
        QFETCH(QStringList, elements);
        GeneratorCase generatorCase = usbxCase();
        // The reference stays valid because the call happens inside GeneratorKit::run below, while
        // properties is still in scope.
        generatorCase.call = [&properties](SSDT &ssdt) { ssdt.ssdtUSBX(false, properties); };
        // The expected outcome must be set before the run, because run.ok() judges the result
        // against it.
        if (!refused.isEmpty())
            generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        if (!refused.isEmpty()) {
            QCOMPARE(run.results.first().warnings, QStringList{refused});
            // No .dsl, no .aml and no snippet entry.
            QCOMPARE(QDir(run.outputDir).entryList(QDir::Files | QDir::Hidden), QStringList());
            return;
        }
        verifyEntry(run.outputDir);
        QCOMPARE(packageElements(QDir(run.outputDir).filePath(tableFile)), elements);
    }

    // An option that is present but empty is not the same as a missing one: it does not fall back
    // on the defaults, and it has a warning of its own, apart from those for a bad name or value.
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
        // The properties are the valid defaults, which leaves the missing DSDT as the only reason
        // to stop.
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
        // A run that makes no table counts as stopped here, even though it gives no warning.
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // On failure the whole log is printed, since the unexpected line is what one needs to see.
        QVERIFY2(run.results.first().lines.filter(u"[default]"_s).isEmpty(),
                 qPrintable(run.results.first().lines.join(u'\n')));
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSsdtUsbx)
#include "tst_ssdtusbx.moc"
