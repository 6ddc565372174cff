/*
 * Checks the engine object on its own, without generating a table: its initial fields, the
 * readiness checks for compiler and DSDT, and the switch between compiler variants. Each test
 * builds its own SSDT, so configuration and loaded tables do not carry over, while the tool
 * directory and the in-memory log are shared by the whole run. Log checks therefore take a mark
 * first and count only what was logged after it. A variant switch reaches the tool later than the
 * configuration, so tests wait for the tool's state before they rely on the next readiness check.
 */
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "core/Log.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using LogMemory::logMark;

// Matches only the end of a line, so whatever stands before the level tag is ignored. Level ERROR
// with message m looks for lines ending in "[ERROR] m". The message must run to the very end of
// the line.
int countLogged(qsizetype from, const QString &level, const QString &message)
{
    const QStringList lines = Log::width()->memoryLines().mid(from);
    const QString tail = u"["_s + level + u"] "_s + message;
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString &line) { return line.endsWith(tail); }));
}

// Both texts are compared character for character with the engine's log output, including the
// full-width punctuation.
const QString notReady = u"iasl工具准备失败!请先更新或者使用内置的iasl工具!"_s;
const QString noDsdt = u"未找到有效的 DSDT ！请先选择一个 DSDT 文件或包含 DSDT 的文件目录!"_s;

// Decides which outcome the legacy tests expect, because a build may or may not carry this
// resource.
bool legacyPackaged()
{
    return QFile::exists(u":/assets/acpitool/linux/iasl-legacy"_s);
}

} // namespace

// The engine object: its fields, the readiness checks every generator runs first, and the switch
// of the compiler variant.
class TestSsdtEngine : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

private slots:
    // Qt Test runs this once before the test functions, so the variable is set before the first
    // SSDT is constructed.
    void initTestCase()
    {
        QVERIFY(_toolDir.isValid());
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void fieldsStartAsTheEngineNeedsThem()
    {
        AcpiConfig config;
        config.outputDirectory = u"/tmp/out"_s;
        const SSDT ssdt(config);
        QCOMPARE(ssdt.config, config);
        // Outside any output scope the engine writes into "Results" of the output directory.
        QCOMPARE(ssdt.outputPath(), u"/tmp/out/Results"_s);
        QCOMPARE(ssdt.defaultIrqs, (QList<int>{0, 2, 8, 11}));
        QCOMPARE(ssdt.usbControllerNames, (QStringList{u"XHC1"_s, u"EHC1"_s, u"EHC2"_s, u"PXSX"_s}));
        QVERIFY(ssdt.legacyIaslWarning.startsWith(u"注意:旧版iasl-legacy仅支持macOS 10.6及更早版本"_s));
        QVERIFY(ssdt.legacyIaslWarning.endsWith(u"谨慎使用!!!\n"_s));
        QVERIFY(ssdt.dsdt);
        QVERIFY(ssdt.dsdt->tool);
        QCOMPARE(ssdt.dsdt->useLocaliAsl, config.useLocaliAsl);
        QVERIFY(ssdt.dsdt->tables.isEmpty());

        // The pre-patches rename inside one name: Find and Replace are hex of equal length.
        QCOMPARE(ssdt.prePatches.size(), 4);
        QCOMPARE(ssdt.prePatches.first().prePatch, u"GPP7 duplicate _PRW methods"_s);
        QCOMPARE(ssdt.prePatches.last().comment, u"GPP1.PTXH to XTXH to fix MSI's Mistake"_s);
        // The anchors demand whole bytes in upper-case hex: "5F50" passes, while "5F5" and "5f50"
        // fail.
        const QRegularExpression hex(u"\\A(?:[0-9A-F]{2})+\\z"_s);
        for (const PrePatch &patch : ssdt.prePatches) {
            QVERIFY(hex.match(patch.find).hasMatch());
            QVERIFY(hex.match(patch.replace).hasMatch());
            // AML stores package lengths in the table itself, so a replacement of another size
            // would leave them wrong.
            QCOMPARE(patch.find.size(), patch.replace.size());
            QVERIFY(patch.find != patch.replace);
        }
    }

    // Both counts must be zero, since with the default configuration a successful check logs
    // neither the failure nor the legacy warning.
    void compilerReadyWithThePackagedIasl()
    {
        const SSDT ssdt;
        const qsizetype mark = logMark();
        QVERIFY(ssdt.checkIasl());
        QCOMPARE(countLogged(mark, u"ERROR"_s, notReady), 0);
        QCOMPARE(countLogged(mark, u"WARNING"_s, ssdt.legacyIaslWarning), 0);
    }

    void legacyChoiceWarnsOnEveryCheck()
    {
        SSDT ssdt;
        ssdt.checkIaslValid(true, true);
        // The switch is recorded at once; the tool check runs without being waited for.
        QVERIFY(ssdt.config.useLeagcyiAsl);
        QVERIFY(ssdt.config.useLocaliAsl);
        // Keeps the event loop running until the tool has taken over the switch. Checking earlier
        // could still see the previous compiler.
        QTRY_VERIFY(ssdt.dsdt->tool->useLegacy());

        // The mark is taken after the switch, so the two warnings counted below come from the two
        // checkIasl calls alone.
        const qsizetype mark = logMark();
        const bool ready = ssdt.checkIasl();
        const bool again = ssdt.checkIasl();
        QCOMPARE(countLogged(mark, u"WARNING"_s, ssdt.legacyIaslWarning), 2);
        // Without a packaged legacy build the chosen compiler has no path: not ready, said plainly.
        QCOMPARE(ready, legacyPackaged());
        QCOMPARE(again, ready);
        // A failed check logs its error every time, so two failed calls give 2 and two successful
        // ones give 0.
        QCOMPARE(countLogged(mark, u"ERROR"_s, notReady), ready ? 0 : 2);
        QCOMPARE(ready, !ssdt.dsdt->tool->iasl().isEmpty());

        // Back to the current compiler: ready again.
        ssdt.checkIaslValid(false, true);
        QVERIFY(!ssdt.config.useLeagcyiAsl);
        QTRY_VERIFY(!ssdt.dsdt->tool->useLegacy());
        // The path is awaited separately from the flag, because the flag alone does not show that
        // a compiler has been found.
        QTRY_VERIFY(!ssdt.dsdt->tool->iasl().isEmpty());
        QVERIFY(ssdt.checkIasl());
    }

    void ensureDsdtWantsCompilerAndDsdt()
    {
        SSDT ssdt;
        qsizetype mark = logMark();
        // The compiler is ready here, so the missing DSDT is the only reason to refuse.
        QVERIFY(!ssdt.ensureDSDT());
        QCOMPARE(countLogged(mark, u"WARNING"_s, noDsdt), 1);

        const IaslTable dsdt =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"acpi"_s, u"dsdt_with_pci_root.asl"_s));
        QVERIFY2(dsdt.ok(), qPrintable(dsdt.error));
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(u"DSDT.aml"_s);
        QVERIFY(QFile::copy(dsdt.amlPath, path));
        QCOMPARE(ssdt.dsdt->loadTable(path, {}, false).records.size(), 1);
        mark = logMark();
        QVERIFY(ssdt.ensureDSDT());
        QCOMPARE(countLogged(mark, u"WARNING"_s, noDsdt), 0);

        // With a packaged legacy build the switch would leave a working compiler, and the state
        // needed below could not be reached.
        if (legacyPackaged())
            return;
        // No compiler: only the compiler's line, even though a DSDT is loaded.
        ssdt.checkIaslValid(true, true);
        QTRY_VERIFY(ssdt.dsdt->tool->useLegacy());
        mark = logMark();
        // The compiler is checked before the DSDT and ends the check, which is why the DSDT
        // warning must stay at zero.
        QVERIFY(!ssdt.ensureDSDT());
        QCOMPARE(countLogged(mark, u"ERROR"_s, notReady), 1);
        QCOMPARE(countLogged(mark, u"WARNING"_s, noDsdt), 0);
    }

    void changedToolOptionsAreCheckedAgain()
    {
        SSDT ssdt;
        AcpiConfig other = ssdt.config;
        // These two options do not select a compiler, so the tool must still be on the current
        // variant afterwards.
        other.deleteDsl = false;
        other.force = false;
        ssdt.setConfig(other);
        QCOMPARE(ssdt.config, other);
        QVERIFY(!ssdt.dsdt->tool->useLegacy());

        other.useLeagcyiAsl = true;
        ssdt.setConfig(other);
        QCOMPARE(ssdt.config, other);
        // Through setConfig, too, the new variant reaches the tool with a delay.
        QTRY_VERIFY(ssdt.dsdt->tool->useLegacy());
        QCOMPARE(ssdt.checkIasl(), legacyPackaged());
    }
};

// The guiless main still provides an event loop, which the QTRY checks need, but no display.
QTEST_GUILESS_MAIN(TestSsdtEngine)
#include "tst_ssdtengine.moc"
