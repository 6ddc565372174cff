// What a Clover configuration has Clover make itself that a table of the program's repeats.
#include "efi/CloverFixes.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds the smallest configuration a row needs: the fixes under ACPI/DSDT/Fixes and, when given,
// ACPI/SSDT/Generate. Without the second argument there is no SSDT dictionary at all. It is a
// PlistValue because Generate can be a dictionary or a single boolean.
PlistDict cloverAcpi(const PlistDict &fixes, const std::optional<PlistValue> &generate = std::nullopt)
{
    PlistDict acpi{{u"DSDT"_s, PlistDict{{u"Fixes"_s, fixes}}}};
    if (generate)
        acpi.insert(u"SSDT"_s, PlistDict{{u"Generate"_s, *generate}});
    return PlistDict{{u"ACPI"_s, acpi}};
}

} // namespace

// addColumn and QFETCH carry the plist by its meta type. The macro belongs at global scope, ahead
// of the first use.
Q_DECLARE_METATYPE(PlistDict)

class TestCloverFixes : public QObject {
    Q_OBJECT

private slots:
    // The keys that stand for one table of ours, as the configuration spells them.
    void keysForATable_data()
    {
        QTest::addColumn<PlistDict>("root");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("keys");
        // The answers are whole key paths from the top of the configuration.
        const QString fixes = u"ACPI/DSDT/Fixes/"_s;
        QTest::newRow("FixHPET on") << cloverAcpi({{u"FixHPET"_s, true}}) << u"SSDT-HPET.aml"_s
                                    << QStringList{fixes + u"FixHPET"_s};
        // The suffix does not hinder the match, but it stays in the answer: the key is given as
        // written, not as plain FixHPET.
        QTest::newRow("the old bit suffix") << cloverAcpi({{u"FixHPET_0010"_s, true}}) << u"SSDT-HPET.aml"_s
                                            << QStringList{fixes + u"FixHPET_0010"_s};
        QTest::newRow("off") << cloverAcpi({{u"FixHPET"_s, false}}) << u"SSDT-HPET.aml"_s << QStringList{};
        QTest::newRow("a text as Clover reads one")
            << cloverAcpi({{u"FixRTC"_s, u"Yes"_s}}) << u"SSDT-RTC0-RANGE.aml"_s
            << QStringList{fixes + u"FixRTC"_s};
        QTest::newRow("a text that says no")
            << cloverAcpi({{u"FixRTC"_s, u"No"_s}}) << u"SSDT-RTC0-RANGE.aml"_s << QStringList{};
        // A # in front and a ? behind each switch a key off. Counting either one would fail the
        // row.
        QTest::newRow("commented out") << cloverAcpi({{u"#FixShutdown"_s, true}, {u"FixShutdown?"_s, true}})
                                       << u"SSDT-FixShutdown.aml"_s << QStringList{};
        // The lists are compared in order, so AddMCHC must come before FixSBUS_0080.
        QTest::newRow("two keys for one table")
            << cloverAcpi({{u"AddMCHC"_s, true}, {u"FixSBUS_0080"_s, true}}) << u"SSDT-SBUS-MCHC.aml"_s
            << QStringList{fixes + u"AddMCHC"_s, fixes + u"FixSBUS_0080"_s};
        QTest::newRow("FixDarwin7") << cloverAcpi({{u"FixDarwin7"_s, true}}) << u"SSDT-XOSI.aml"_s
                                    << QStringList{fixes + u"FixDarwin7"_s};
        // All three fixes are on, but only the one that belongs to the table asked about is named.
        QTest::newRow("AddDTGP, AddPNLF, AddIMEI")
            << cloverAcpi({{u"AddDTGP"_s, true}, {u"AddPNLF"_s, true}, {u"AddIMEI"_s, true}})
            << u"SSDT-PNLF.aml"_s << QStringList{fixes + u"AddPNLF"_s};
        QTest::newRow("a fix that no table of ours repeats")
            << cloverAcpi({{u"FixUSB"_s, true}, {u"FixHDA"_s, true}}) << u"SSDT-USBX.aml"_s << QStringList{};
        QTest::newRow("the plug-in type")
            << cloverAcpi({}, PlistDict{{u"PluginType"_s, true}}) << u"SSDT-PLUG.aml"_s
            << QStringList{u"ACPI/SSDT/Generate/PluginType"_s};
        QTest::newRow("the plug-in type for the other plug table")
            << cloverAcpi({}, PlistDict{{u"PluginType"_s, true}}) << u"SSDT-PLUG-ALT.aml"_s
            << QStringList{u"ACPI/SSDT/Generate/PluginType"_s};
        // CStates and PStates do not stand for the plug table; only PluginType does, and here it
        // is commented out.
        QTest::newRow("the plug-in type commented out, the states generated")
            << cloverAcpi({}, PlistDict{{u"PluginType?"_s, true}, {u"CStates"_s, true}, {u"PStates"_s, true}})
            << u"SSDT-PLUG.aml"_s << QStringList{};
        // A plain true covers the plug-in type as well. There is no key below Generate to name, so
        // the answer is Generate itself.
        QTest::newRow("every generator at once")
            << cloverAcpi({}, PlistValue(true)) << u"SSDT-PLUG.aml"_s << QStringList{u"ACPI/SSDT/Generate"_s};
        QTest::newRow("no ACPI at all") << PlistDict{} << u"SSDT-PLUG.aml"_s << QStringList{};
        // A text where a dictionary belongs counts as no fixes, even though it spells the name of
        // one.
        QTest::newRow("Fixes of the wrong kind")
            << PlistDict{{u"ACPI"_s, PlistDict{{u"DSDT"_s, PlistDict{{u"Fixes"_s, u"FixHPET"_s}}}}}}
            << u"SSDT-HPET.aml"_s << QStringList{};
    }
    void keysForATable()
    {
        QFETCH(PlistDict, root);
        QFETCH(QString, table);
        QFETCH(QStringList, keys);
        // of() reads the configuration without knowing the table, and keysFor() then picks the
        // keys for it.
        QCOMPARE(CloverFixes::keysFor(CloverFixes::of(root), table), keys);
    }
};

QTEST_GUILESS_MAIN(TestCloverFixes)
#include "tst_cloverfixes.moc"
