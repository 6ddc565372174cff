// The loaders' reading of a configuration's keys: which loader a configuration is for, when an
// entry is on, and when a header filter names a table, one row per rule.
#include "efi/LoaderSchema.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A table header (36 bytes) and a body making it `length` bytes long.
QByteArray table(const QByteArray &signature, const QByteArray &tableId, int length = 40)
{
    // What is not set below stays zero, the checksum included, so the result serves for comparing
    // header fields and not as a valid table. `length` should be at least 36 to hold a whole
    // header.
    QByteArray bytes(length, '\0');
    // Padding and cutting to exactly four bytes keeps the array's size: replacing four bytes by
    // three would move every later field one place forward.
    bytes.replace(0, 4, signature.leftJustified(4, '\0', true));
    // The length goes in at offset 4 with its lowest byte first, as ACPI holds it: 40 becomes 28
    // 00 00 00 and 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = char((length >> (8 * i)) & 0xFF);
    // The OEM table id takes the eight bytes from offset 16. "CpuSsdt" has seven letters and gets
    // one zero byte; "CpuSsdt " with its blank fills the field.
    bytes.replace(16, 8, tableId.leftJustified(8, '\0', true));
    return bytes;
}

} // namespace

// These types are used as test columns, which QTest stores through the meta-type system.
Q_DECLARE_METATYPE(PlistDict)
Q_DECLARE_METATYPE(PlistType)
Q_DECLARE_METATYPE(LoaderSchema::IdRule)
Q_DECLARE_METATYPE(LoaderSchema::HeaderFilter)

class TestLoaderSchema : public QObject {
    Q_OBJECT

private slots:
    // The keys that say a configuration is Clover's or OpenCore's; Clover's first, as a
    // configuration holding both is read by Clover's keys.
    void kindOf_data()
    {
        QTest::addColumn<PlistDict>("root");
        QTest::addColumn<PlistType>("kind");
        // Each row made with this holds one key under ACPI and nothing else, so the result can
        // only come from that key.
        const auto acpi = [](const QString &key, const PlistValue &value) {
            return PlistDict{{u"ACPI"_s, PlistDict{{key, value}}}};
        };
        // The arrays and dictionaries in these rows are empty: the presence of the key decides,
        // not what it holds.
        QTest::newRow("OpenCore Add") << acpi(u"Add"_s, PlistArray{}) << PlistType::openCore;
        QTest::newRow("OpenCore Patch") << acpi(u"Patch"_s, PlistArray{}) << PlistType::openCore;
        QTest::newRow("OpenCore Delete") << acpi(u"Delete"_s, PlistArray{}) << PlistType::openCore;
        // There is no ACPI section at all here; the root key is enough.
        QTest::newRow("OpenCore PlatformInfo")
            << PlistDict{{u"PlatformInfo"_s, PlistDict{}}} << PlistType::openCore;
        QTest::newRow("Clover SortedOrder") << acpi(u"SortedOrder"_s, PlistArray{}) << PlistType::clover;
        QTest::newRow("Clover DSDT") << acpi(u"DSDT"_s, PlistDict{}) << PlistType::clover;
        QTest::newRow("Clover DropTables") << acpi(u"DropTables"_s, PlistArray{}) << PlistType::clover;
        QTest::newRow("Clover SMBIOS") << PlistDict{{u"SMBIOS"_s, PlistDict{}}} << PlistType::clover;
        QTest::newRow("both: Clover's keys win")
            << PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, PlistArray{}}, {u"DSDT"_s, PlistDict{}}}}}
            << PlistType::clover;
        QTest::newRow("neither") << PlistDict{{u"Kernel"_s, PlistDict{}}} << PlistType::unknown;
        QTest::newRow("empty") << PlistDict{} << PlistType::unknown;
        // Here ACPI is present but a text, and the result is unknown although PlatformInfo is
        // there, unlike the row with PlatformInfo alone. The text "Add" does not count as a key
        // either.
        QTest::newRow("ACPI no dictionary")
            << PlistDict{{u"ACPI"_s, u"Add"_s}, {u"PlatformInfo"_s, PlistDict{}}} << PlistType::unknown;
    }
    void kindOf()
    {
        QFETCH(PlistDict, root);
        QFETCH(PlistType, kind);
        QCOMPARE(LoaderSchema::kindOf(root), kind);
    }

    // OpenCore's entry is on only when Enabled is true; Clover's unless Disabled is switched on
    // (true, or a text starting with y).
    void isOn_data()
    {
        QTest::addColumn<PlistType>("loader");
        QTest::addColumn<PlistDict>("entry");
        QTest::addColumn<bool>("on");
        QTest::newRow("OpenCore enabled") << PlistType::openCore << PlistDict{{u"Enabled"_s, true}} << true;
        QTest::newRow("OpenCore disabled")
            << PlistType::openCore << PlistDict{{u"Enabled"_s, false}} << false;
        // A missing switch means off for OpenCore and on for Clover, as the row "Clover without
        // Disabled" shows with the same empty entry.
        QTest::newRow("OpenCore without Enabled") << PlistType::openCore << PlistDict{} << false;
        // OpenCore takes a boolean only, so a text that reads as agreement leaves the entry off.
        QTest::newRow("OpenCore Enabled as a text")
            << PlistType::openCore << PlistDict{{u"Enabled"_s, u"Yes"_s}} << false;
        QTest::newRow("Clover without Disabled") << PlistType::clover << PlistDict{} << true;
        QTest::newRow("Clover disabled") << PlistType::clover << PlistDict{{u"Disabled"_s, true}} << false;
        QTest::newRow("Clover not disabled")
            << PlistType::clover << PlistDict{{u"Disabled"_s, false}} << true;
        QTest::newRow("Clover Disabled yes")
            << PlistType::clover << PlistDict{{u"Disabled"_s, u"yes"_s}} << false;
        // One letter is enough, and its case does not matter.
        QTest::newRow("Clover Disabled Y")
            << PlistType::clover << PlistDict{{u"Disabled"_s, u"Y"_s}} << false;
        QTest::newRow("Clover Disabled no")
            << PlistType::clover << PlistDict{{u"Disabled"_s, u"No"_s}} << true;
        // A number is neither a boolean nor a text, so 1 does not switch Disabled on and the entry
        // stays on.
        QTest::newRow("Clover Disabled a number")
            << PlistType::clover << PlistDict{{u"Disabled"_s, 1}} << true;
    }
    void isOn()
    {
        QFETCH(PlistType, loader);
        QFETCH(PlistDict, entry);
        QFETCH(bool, on);
        QCOMPARE(LoaderSchema::isOn(loader, PlistValue(entry)), on);
    }

    void anEntryThatIsNoDictionaryIsOff()
    {
        QVERIFY(!LoaderSchema::isOn(PlistType::openCore, PlistValue(u"SSDT-EC.aml"_s)));
        // An empty Clover dictionary is on, but a text is not, so the check for a dictionary has
        // to come before the rule that a missing Disabled means on.
        QVERIFY(!LoaderSchema::isOn(PlistType::clover, PlistValue(u"SSDT-EC.aml"_s)));
    }

    // Whether a filter names a table: each field left open when empty or zero; OpenCore holds the
    // OEM table id as eight bytes, Clover as a text without its padding.
    void matches_data()
    {
        QTest::addColumn<LoaderSchema::HeaderFilter>("filter");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<LoaderSchema::IdRule>("rule");
        QTest::addColumn<bool>("matches");
        using Rule = LoaderSchema::IdRule;
        // The table is 40 bytes long by the helper's default and its id is "CpuSsdt" with one zero
        // byte; the length rows below rely on that 40.
        const QByteArray ssdt = table("SSDT", "CpuSsdt");
        QTest::newRow("open") << LoaderSchema::HeaderFilter{} << ssdt << Rule::exact << true;
        QTest::newRow("signature") << LoaderSchema::HeaderFilter{"SSDT", {}, 0} << ssdt << Rule::exact
                                   << true;
        QTest::newRow("another signature")
            << LoaderSchema::HeaderFilter{"DSDT", {}, 0} << ssdt << Rule::exact << false;
        // The filter has seven bytes and the field eight; the missing byte counts as zero, so this
        // row and the next one, with the zero written out, both match.
        QTest::newRow("id, padded with zeros")
            << LoaderSchema::HeaderFilter{{}, "CpuSsdt", 0} << ssdt << Rule::exact << true;
        QTest::newRow("id, eight bytes")
            << LoaderSchema::HeaderFilter{{}, QByteArray("CpuSsdt\0", 8), 0} << ssdt << Rule::exact << true;
        // The eighth byte of the table is a blank (20 in hex) and the filter's counts as zero, so
        // the exact rule sees two different ids. The next row has the same bytes under the
        // unpadded rule, where the blank falls away.
        QTest::newRow("OpenCore: blanks are bytes") << LoaderSchema::HeaderFilter{{}, "CpuSsdt", 0}
                                                    << table("SSDT", "CpuSsdt ") << Rule::exact << false;
        QTest::newRow("Clover: blanks pad") << LoaderSchema::HeaderFilter{{}, "CpuSsdt", 0}
                                            << table("SSDT", "CpuSsdt ") << Rule::unpadded << true;
        // "CpuSsd" is the beginning of "CpuSsdt", so this row fails if dropping the padding ever
        // turns into comparing beginnings.
        QTest::newRow("Clover: another id")
            << LoaderSchema::HeaderFilter{{}, "CpuSsd", 0} << ssdt << Rule::unpadded << false;
        // The byte 01 in the table's id cannot be printed and counts as a question mark under this
        // rule. The next row shows that the id as it stands matches too, so the rule accepts
        // either form.
        QTest::newRow("NormalizeHeaders: as rewritten")
            << LoaderSchema::HeaderFilter{{}, "Cpu?Ssdt", 0} << table("SSDT", "Cpu\x01Ssdt")
            << Rule::normalized << true;
        QTest::newRow("NormalizeHeaders: as it stands")
            << LoaderSchema::HeaderFilter{{}, "Cpu\x01Ssdt", 0} << table("SSDT", "Cpu\x01Ssdt")
            << Rule::normalized << true;
        QTest::newRow("without the quirk: not as rewritten")
            << LoaderSchema::HeaderFilter{{}, "Cpu?Ssdt", 0} << table("SSDT", "Cpu\x01Ssdt") << Rule::exact
            << false;
        QTest::newRow("length") << LoaderSchema::HeaderFilter{{}, {}, 40} << ssdt << Rule::exact << true;
        // The length has to be equal: 41 does not match a table of 40 bytes, close as it is.
        QTest::newRow("another length")
            << LoaderSchema::HeaderFilter{{}, {}, 41} << ssdt << Rule::exact << false;
        QTest::newRow("all three") << LoaderSchema::HeaderFilter{"SSDT", "CpuSsdt", 40} << ssdt << Rule::exact
                                   << true;
        // Signature and id fit and only the length is off, 44 against 40. Every field that is
        // given has to agree.
        QTest::newRow("all three, one off")
            << LoaderSchema::HeaderFilter{"SSDT", "CpuSsdt", 44} << ssdt << Rule::exact << false;
    }
    void matches()
    {
        // QFETCH declares a local variable with the column's name. In this function `table` is
        // therefore the fetched bytes and not the helper above, and `matches` is the expected
        // result and not this slot.
        QFETCH(LoaderSchema::HeaderFilter, filter);
        QFETCH(QByteArray, table);
        QFETCH(LoaderSchema::IdRule, rule);
        QFETCH(bool, matches);
        QCOMPARE(filter.matches(table, rule), matches);
    }

    // The filters as each loader's entries write them: zeros are open, a text is its bytes.
    void filtersOfEntries()
    {
        const PlistDict openCore{{u"TableSignature"_s, QByteArray(4, '\0')},
                                 {u"OemTableId"_s, QByteArray("CpuSsdt\0", 8)},
                                 {u"TableLength"_s, 0}};
        // The four zero bytes of the signature become an empty one, while the id keeps all eight
        // bytes because it is not wholly zero.
        QCOMPARE(LoaderSchema::HeaderFilter::ofOpenCore(openCore),
                 (LoaderSchema::HeaderFilter{{}, QByteArray("CpuSsdt\0", 8), 0}));
        QVERIFY(LoaderSchema::HeaderFilter::ofOpenCore(PlistDict{}).isOpen());
        // Clover names the same three fields Signature, TableId and Length, so the two readers
        // cannot be swapped: each looks for its own keys.
        const PlistDict clover{{u"Signature"_s, u"SSDT"_s}, {u"TableId"_s, u"CpuPm"_s}, {u"Length"_s, 1234}};
        QCOMPARE(LoaderSchema::HeaderFilter::ofClover(clover),
                 (LoaderSchema::HeaderFilter{"SSDT", "CpuPm", 1234}));
    }

    // Whether two filters could name one table.
    void meets_data()
    {
        QTest::addColumn<LoaderSchema::HeaderFilter>("a");
        QTest::addColumn<LoaderSchema::HeaderFilter>("b");
        QTest::addColumn<bool>("meet");
        QTest::newRow("open meets all")
            << LoaderSchema::HeaderFilter{} << LoaderSchema::HeaderFilter{"SSDT", "X", 9} << true;
        // The id is given on one side only, so a table with signature SSDT and id X satisfies both
        // filters.
        QTest::newRow("same signature") << LoaderSchema::HeaderFilter{"SSDT", {}, 0}
                                        << LoaderSchema::HeaderFilter{"SSDT", "X", 0} << true;
        QTest::newRow("other signatures") << LoaderSchema::HeaderFilter{"SSDT", {}, 0}
                                          << LoaderSchema::HeaderFilter{"DSDT", {}, 0} << false;
        // One field given on both sides with different values is enough to keep two filters apart,
        // even with the other fields open.
        QTest::newRow("other ids") << LoaderSchema::HeaderFilter{{}, "A", 0}
                                   << LoaderSchema::HeaderFilter{{}, "B", 0} << false;
        QTest::newRow("other lengths")
            << LoaderSchema::HeaderFilter{{}, {}, 1} << LoaderSchema::HeaderFilter{{}, {}, 2} << false;
    }
    void meets()
    {
        QFETCH(LoaderSchema::HeaderFilter, a);
        QFETCH(LoaderSchema::HeaderFilter, b);
        QFETCH(bool, meet);
        QCOMPARE(a.meets(b), meet);
        // The answer must not depend on which filter asks, so every row is checked in both
        // directions.
        QCOMPARE(b.meets(a), meet);
    }

    // Every section is spelled once, of its loader, and found only where every step is a
    // dictionary.
    void sections()
    {
        using S = LoaderSchema::Section;
        // The name is the path of keys from the root, joined by slashes.
        QCOMPARE(LoaderSchema::name(S::dsdtPatches), u"ACPI/DSDT/Patches"_s);
        QCOMPARE(LoaderSchema::name(S::normalizeHeaders), u"ACPI/Quirks/NormalizeHeaders"_s);
        QVERIFY(LoaderSchema::sectionsOf(PlistType::openCore).contains(S::patch));
        QVERIFY(!LoaderSchema::sectionsOf(PlistType::openCore).contains(S::dsdtPatches));
        QVERIFY(LoaderSchema::sectionsOf(PlistType::clover).contains(S::dsdtPatches));
        QVERIFY(LoaderSchema::sectionsOf(PlistType::clover).contains(S::acpi));
        const PlistDict root{{u"ACPI"_s, PlistDict{{u"DSDT"_s, u"text"_s}}}};
        // DSDT is a text here and is still found: only the steps leading to a section have to be
        // dictionaries, the section itself may be of any kind. That is how a section of the wrong
        // kind can be reported at all.
        QVERIFY(LoaderSchema::find(root, S::dsdt));
        // Patches would lie inside DSDT, which is no dictionary, so the search ends there with
        // nothing.
        QVERIFY(!LoaderSchema::find(root, S::dsdtPatches));
        QCOMPARE(LoaderSchema::tableFolder(PlistType::openCore), u"ACPI"_s);
        QCOMPARE(LoaderSchema::tableFolder(PlistType::clover), u"ACPI/patched"_s);
        // An unknown loader has no table folder, so a caller has to expect an empty text.
        QCOMPARE(LoaderSchema::tableFolder(PlistType::unknown), QString());
    }

    void listedTables()
    {
        QVERIFY(LoaderSchema::isListedTable("DSDT"));
        QVERIFY(LoaderSchema::isListedTable("SSDT"));
        QVERIFY(LoaderSchema::isListedTable("APIC"));
        // These three are not entries in the firmware's list of tables: RSDT and XSDT are that
        // list, and FACS is reached through the FADT.
        QVERIFY(!LoaderSchema::isListedTable("FACS"));
        QVERIFY(!LoaderSchema::isListedTable("XSDT"));
        QVERIFY(!LoaderSchema::isListedTable("RSDT"));
    }
};

QTEST_GUILESS_MAIN(TestLoaderSchema)
#include "tst_loaderschema.moc"
