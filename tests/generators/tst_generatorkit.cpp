// The generator kit must fail where a boot would: a case that writes a table with a duplicate
// object, or a rename that matches twice, comes back failed with the bar's reason, and so does an
// action that stops or logs an error instead of producing its table.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "core/Log.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString fixture()
{
    return IaslFixture::fixturePath(u"generators"_s, u"renamable_objects.asl"_s);
}

GeneratedTable table(const QString &body, const QList<PatchSpec> &patches = {})
{
    GeneratedTable generated;
    generated.name = u"SSDT-KIT"_s;
    generated.source = SSDT::definitionBlock(u"KIT"_s, u"0x00000000"_s, body);
    generated.comment = u"Table of the kit's own test"_s;
    generated.patches = patches;
    return generated;
}

bool anyContains(const QStringList &lines, const QString &part, const QString &also = {})
{
    for (const QString &line : lines) {
        if (line.contains(part) && line.contains(also))
            return true;
    }
    return false;
}

} // namespace

class TestGeneratorKit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(qEnvironmentVariableIsSet("TABRIMONT_TOOL_DIR"));
    }

    void duplicateObjectFailsTheCase()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        // The firmware declares \_SB.PCI0.LPCB.RTC already. With the firmware loaded the engine
        // would not write such a table: the bar must catch it on its own.
        generatorCase.loadFirmware = false;
        generatorCase.call = [](SSDT &ssdt) {
            ssdt.finishTable(
                table(u"External (\\_SB.PCI0.LPCB, DeviceObj)\n"_s +
                      SSDT::aslBlock(u"Scope (\\_SB.PCI0.LPCB)"_s,
                                     u"Device (RTC)\n{\n    Name (_HID, EisaId (\"PNP0B00\"))\n}"_s)));
        };
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY(run.checked);
        QVERIFY(!run.ok());
        QVERIFY2(anyContains(run.report.failures, u"[load]"_s, u"AE_ALREADY_EXISTS"_s),
                 qPrintable(run.report.failures.join(u'\n')));
        QVERIFY(run.describe().contains(u"AE_ALREADY_EXISTS"_s));
    }

    void renameMatchingTwiceFailsTheCase()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        // A bare _STA rename hits every _STA of the firmware, not the one the table overrides.
        generatorCase.call = [](SSDT &ssdt) {
            PatchSpec bare;
            bare.comment = SSDT::renameComment(u"_STA"_s, u"XSTA"_s, u"SSDT-KIT"_s);
            bare.find = SSDT::nameHex(u"_STA"_s);
            bare.replace = SSDT::nameHex(u"XSTA"_s);
            const RenamedObject gpio{u"\\_SB.GPI0"_s};
            ssdt.finishTable(table(
                u"External (\\_SB.GPI0, DeviceObj)\n"_s + gpio.external() + u'\n' +
                    SSDT::aslBlock(u"Scope (\\_SB.GPI0)"_s, SSDT::darwinOverride(u"_STA"_s, gpio, u"0x0F"_s)),
                {bare}));
        };
        generatorCase.bar.expectedPatchCount = 1;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY(run.checked);
        QVERIFY(!run.ok());
        QVERIFY2(anyContains(run.report.failures, u"[rename]"_s),
                 qPrintable(run.report.failures.join(u'\n')));
    }

    // The same table with the rename widened to its one place passes: the two failures above are
    // the bar's, not the kit's.
    void soundTablePasses()
    {
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        generatorCase.call = [](SSDT &ssdt) {
            const NamespaceEntry sta = ssdt.dsdt->getMethodPaths(u"GPI0._STA"_s).value(0);
            const RenamedObject gpio{u"\\_SB.GPI0"_s};
            ssdt.finishTable(table(
                u"External (\\_SB.GPI0, DeviceObj)\n"_s + gpio.external() + u'\n' +
                    SSDT::aslBlock(u"Scope (\\_SB.GPI0)"_s, SSDT::darwinOverride(u"_STA"_s, gpio, u"0x0F"_s)),
                {ssdt.uniqueRename(SSDT::renameComment(u"_STA"_s, u"XSTA"_s, u"SSDT-KIT"_s), u"_STA"_s,
                                    u"XSTA"_s, sta.lineIndex)}));
        };
        generatorCase.bar.expectedPatchCount = 1;
        generatorCase.bar.evaluate = {u"\\_SB.GPI0._STA"_s};
        QVERIFY_GENERATOR(generatorCase);
    }

    void outcomeOtherThanExpectedFailsTheCase_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("stop: one warning, no table") << 0 << u"stopped"_s;
        QTest::newRow("an error line") << 1 << u"failed"_s;
        QTest::newRow("an exception") << 2 << u"failed"_s;
    }

    void outcomeOtherThanExpectedFailsTheCase()
    {
        QFETCH(int, kind);
        QFETCH(QString, outcome);
        GeneratorCase generatorCase;
        generatorCase.fixtures = {{u"DSDT.aml"_s, fixture()}};
        generatorCase.call = [kind](SSDT &ssdt) {
            if (kind == 0) {
                Log::warning(u"=> 未找到 GPI0 设备！已终止操作！\n"_s);
            } else if (kind == 1) {
                // A compile that fails is logged as an error by writeSSDT.
                ssdt.finishTable(table(u"Name (\n"_s));
            } else {
                throw AcpiError(u"未找到唯一的填充标识!"_s);
            }
        };
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY(!run.ok());
        QVERIFY(!run.checked);
        QVERIFY2(run.error.contains(u"ended "_s + outcome), qPrintable(run.describe()));

        // Expecting the stop makes the same case pass without reaching the bar.
        generatorCase.expectedOutcome = kind == 0 ? RunOutcome::stopped : RunOutcome::failed;
        const GeneratorRun expected = GeneratorKit::run(generatorCase);
        QVERIFY2(expected.ok(), qPrintable(expected.describe()));
        QVERIFY(!expected.checked);
    }
};

QTEST_GUILESS_MAIN(TestGeneratorKit)
#include "tst_generatorkit.moc"
