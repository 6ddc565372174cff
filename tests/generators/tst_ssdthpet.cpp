// SSDT-HPET: the HPET's _CRS renamed and answered on macOS (or a new HPET), and the IRQNoFlags
// patches that free the chosen interrupts: matched on whole bytes, widened where unique, written
// disabled where the descriptors match more than once, replaced when the action runs again with
// another choice. Every corpus machine gets a table that passes the bar for each named choice.
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "generators/OptionText.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;

using IrqList = QList<int>;

const QString tableFile = u"SSDT-HPET.aml"_s;
// The HPET's path in most of the fixtures; hpet_missing.asl has no such device, and there the new
// one goes under SBRG.
const QString lpcHpet = u"\\_SB.PCI0.LPCB.HPET"_s;

QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// The choice is either one of the letters C, O and L or a list of tokens such as "RTC:8 TIMR:0".
// Patches are not set here, because they depend on both the fixture and the choice.
GeneratorCase hpetCase(const QString &fixtureName, const QString &choice = u"C"_s)
{
    GeneratorCase generatorCase;
    generatorCase.fixtures = {{u"DSDT.aml"_s, fixture(fixtureName)}};
    generatorCase.action = u"SSDT-HPET"_s;
    generatorCase.request.options = {{u"choice"_s, choice}};
    generatorCase.bar.expectedTables = {tableFile};
    generatorCase.bar.expectedDrops = QStringList{};
    return generatorCase;
}

// One value of a plistlib dict in the JSON form of PlistlibCheck.
QJsonValue dictValue(const QJsonValue &dict, const QString &key)
{
    // A dict is held as an object with the key "dict" and an array of [key, value] pairs, so the
    // pairs are walked in order and the first with this key wins.
    for (const QJsonValue &pair : dict.toObject().value(u"dict"_s).toArray()) {
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    }
    // A missing key gives a null value. Its toObject() is empty, so nested lookups run on to an
    // empty list, an empty string or false instead of needing a check at each level.
    return {};
}

// Comment -> (OpenCore Enabled, Clover Disabled) of every patch of the output folder's snippets.
QMap<QString, std::pair<bool, bool>> patchFlags(const QString &outputDir, QString *error)
{
    // The two flags have opposite senses: (true, false) is a patch switched on in both files,
    // (false, true) one switched off in both.
    QMap<QString, std::pair<bool, bool>> flags;
    const QJsonValue oc = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_OC.plist"_s), error);
    const QJsonValue clover = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_Clover.plist"_s), error);
    // Both files are loaded before the error is looked at. An unreadable one gives an empty map,
    // so callers have to check the error before they read flags.
    if (!error->isEmpty())
        return flags;
    // OpenCore keeps its patches under ACPI, Patch; Clover has them one level deeper, under ACPI,
    // DSDT, Patches. The comment joins the two entries of one patch.
    for (const QJsonValue &patch :
         dictValue(dictValue(oc, u"ACPI"_s), u"Patch"_s).toObject()[u"array"_s].toArray()) {
        const QString comment = dictValue(patch, u"Comment"_s).toObject()[u"string"_s].toString();
        flags[comment].first = dictValue(patch, u"Enabled"_s).toObject()[u"boolean"_s].toBool();
    }
    const QJsonValue cloverPatches =
        dictValue(dictValue(dictValue(clover, u"ACPI"_s), u"DSDT"_s), u"Patches"_s);
    for (const QJsonValue &patch : cloverPatches.toObject()[u"array"_s].toArray()) {
        const QString comment = dictValue(patch, u"Comment"_s).toObject()[u"string"_s].toString();
        flags[comment].second = dictValue(patch, u"Disabled"_s).toObject()[u"boolean"_s].toBool();
    }
    return flags;
}

// The interrupt matches a character-position search of the hex text finds: what a match without
// byte boundaries would have patched.
int characterMatches(const QString &hexRun, const QString &find)
{
    // The descriptor, up to eight characters of anything, then the start of an end tag, an IO
    // descriptor or a fixed memory descriptor. Nothing ties this to whole bytes: in
    // 4701000220100101 4701 it finds 220100 at character 7, with the odd gap 101 before 4701.
    const QRegularExpression pattern(u"("_s + find + u"(.{0,8})(7900|4701|8609))"_s);
    int count = 0;
    for (auto it = pattern.globalMatch(hexRun); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

// The tests go from the inside out: first the helpers that turn interrupts into masks, Finds and
// tails, then whole runs on small fixtures, then the corpus machines. A fault in a helper
// therefore shows in its own rows before it shows as a table that fails the bar.
class TestSsdtHpet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixtures are compiled from ASL and the results are checked with the same tool, so
        // nothing below can run without iasl.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void sameLineIrq_data()
    {
        QTest::addColumn<QString>("irqs");
        QTest::addColumn<int>("mask");
        // Each interrupt is one bit: 0 gives 0x0001 and 8 gives 0x0100, together 0x0101.
        QTest::newRow("0,8") << u"0,8"_s << 0x0101;
        // The character # stands for a descriptor without interrupts.
        QTest::newRow("empty braces") << u"#"_s << 0;
        // The prefix is dropped and 11 is read as decimal: bit 11 is 0x0800, bit 2 is 0x0004,
        // together 0x0804. Read as hex it would be 17, which the mask has no bit for.
        QTest::newRow("0x read as decimal") << u"0x11,2"_s << 0x0804;
        // The highest interrupt that the 16-bit mask can hold.
        QTest::newRow("15") << u"15"_s << 0x8000;
        // 16 is past the last bit, -1 is below the first and a is no number; what remains is 3,
        // bit value 0x0008. These are skipped without an error.
        QTest::newRow("out of range and unreadable skipped") << u"16,-1,a,3"_s << 0x0008;
    }

    void sameLineIrq()
    {
        QFETCH(QString, irqs);
        QFETCH(int, mask);
        QCOMPARE(SSDT::sameLineIrq(irqs), mask);
    }

    // A spec is a list of groups joined by "-", each an index, a bar and its interrupts. Inside a
    // group ":" separates descriptors and "," the interrupts of one descriptor. A descriptor
    // becomes the byte 22 and its mask, low byte first: 0 is mask 0x0001 and gives 220100, 8 is
    // mask 0x0100 and gives 220001.
    void hexFromIrqs_data()
    {
        QTest::addColumn<QString>("irqSpec");
        QTest::addColumn<IrqList>("remove");
        QTest::addColumn<QStringList>("finds");
        QTest::addColumn<QStringList>("repls");
        QTest::addColumn<IrqList>("removed");
        QTest::addColumn<QList<bool>>("changed");
        // Of the four interrupts to remove, just 0 is present, so the removed list names 0 alone
        // and not the whole request.
        QTest::newRow("TMR 0") << u"1207|0"_s << IrqList{0, 2, 8, 11} << QStringList{u"220100"_s}
                               << QStringList{u"220000"_s} << IrqList{0} << QList<bool>{true};
        // Two descriptors of one group make a single entry: their bytes are joined in Find and in
        // Replace.
        QTest::newRow("0:8 remove 0,8")
            << u"1207|0:8"_s << IrqList{0, 8} << QStringList{u"220100220001"_s}
            << QStringList{u"220000220000"_s} << IrqList{0, 8} << QList<bool>{true};
        // Interrupt 1 was not asked for, so Replace equals Find and the entry is marked unchanged;
        // it is still returned, and the caller has to look at the flag.
        QTest::newRow("none of them") << u"1207|1"_s << IrqList{0, 2, 8, 11} << QStringList{u"220200"_s}
                                      << QStringList{u"220200"_s} << IrqList{} << QList<bool>{false};
        QTest::newRow("two groups share the removed list")
            << u"1207|0:8-0x1215|2"_s << IrqList{2, 20} << QStringList{u"220100220001"_s, u"220400"_s}
            << QStringList{u"220100220001"_s, u"220000"_s} << IrqList{2} << QList<bool>{false, true};
        // An empty list removes every interrupt, and those are the ones it names.
        QTest::newRow("empty list removes all")
            << u"12|0,8-14|#"_s << IrqList{} << QStringList{u"220101"_s, u"220000"_s}
            << QStringList{u"220000"_s, u"220000"_s} << IrqList{0, 8} << QList<bool>{true, false};
    }

    void hexFromIrqs()
    {
        QFETCH(QString, irqSpec);
        QFETCH(IrqList, remove);
        QFETCH(QStringList, finds);
        QFETCH(QStringList, repls);
        QFETCH(IrqList, removed);
        QFETCH(QList<bool>, changed);
        const QList<IrqPatchEntry> entries = SSDT::getHexFromIrqs(irqSpec, remove);
        QCOMPARE(entries.size(), finds.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries.at(i).find, finds.at(i));
            QCOMPARE(entries.at(i).repl, repls.at(i));
            // The removed list covers the whole spec, so each entry carries the same one, even an
            // entry that did not change itself.
            QCOMPARE(entries.at(i).remd, removed);
            QCOMPARE(entries.at(i).changed, changed.at(i));
        }
        // The number before the first bar is the entry's index, read as decimal; it tells where in
        // the DSDT the search for the Find begins.
        QCOMPARE(entries.first().index, irqSpec.section(u'|', 0, 0).remove(u"0x"_s).toInt());
    }

    void descriptorTails_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QStringList>("tails");
        // A tail is what follows the Find up to and including the next marker. Here the end tag
        // 7900 comes at once, so the tail is the marker alone.
        QTest::newRow("end tag") << u"11100A0D47014000400001042201007900"_s << u"220100"_s
                                 << QStringList{u"7900"_s};
        // 0x0200-0x1020 puts "220100" at character 7, followed by the next IO descriptor.
        QTest::newRow("no match across bytes")
            << u"4701000220100101470140004000010422010079 00"_s.remove(u' ') << u"220100"_s
            << QStringList{u"7900"_s};
        // The four bytes between descriptor and end tag become part of the tail; that is the
        // longest gap accepted, as the next row shows with five.
        QTest::newRow("longest gap first")
            << u"220001AABBCCDD7900"_s << u"220001"_s << QStringList{u"AABBCCDD7900"_s};
        QTest::newRow("gap of five bytes") << u"220001AABBCCDDEE7900"_s << u"220001"_s << QStringList{};
        // The descriptor occurs twice, and each occurrence gives a tail, in the order of the run.
        // More than one tail is what makes a patch ambiguous later on.
        QTest::newRow("io and memory follow")
            << u"2200014701700070000102220001860901"_s << u"220001"_s << QStringList{u"4701"_s, u"8609"_s};
        QTest::newRow("lower-case run") << u"2201007900"_s.toLower() << u"220100"_s << QStringList{u"7900"_s};
        // 220400 is interrupt 2 and not 0, so the list is empty, which is no error.
        QTest::newRow("not there") << u"2204007900"_s << u"220100"_s << QStringList{};
    }

    void descriptorTails()
    {
        QFETCH(QString, run);
        QFETCH(QString, find);
        QFETCH(QStringList, tails);
        QCOMPARE(TestInternals::irqDescriptorTails(run, find), tails);
    }

    // Hex that is not whole bytes would give a Find that is no descriptor: refused, never patched.
    void descriptorTailsRefusesPartialBytes()
    {
        // The three calls differ in what is broken: a Find of five characters, a run of eleven,
        // and a run of even length whose last two characters are no hex digits.
        QVERIFY_THROWS_EXCEPTION(AcpiError, TestInternals::irqDescriptorTails(u"2201007900"_s, u"22010"_s));
        QVERIFY_THROWS_EXCEPTION(AcpiError, TestInternals::irqDescriptorTails(u"22010079000"_s, u"220100"_s));
        QVERIFY_THROWS_EXCEPTION(AcpiError, TestInternals::irqDescriptorTails(u"22010079ZZ"_s, u"220100"_s));
        try {
            (void)TestInternals::irqDescriptorTails(u"2201007"_s, u"220100"_s);
            // The macro above checks the type of the exception alone, so the message needs a try
            // block of its own; this line is reached when nothing was thrown.
            QFAIL("no error");
        } catch (const AcpiError &error) {
            QVERIFY2(error.message().contains(u"不是完整的字节"_s), qPrintable(error.message()));
        }
    }

    // Fixture firmware, one row per choice: exactly these patches, and the whole bar.
    void fixtureCase_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QStringList>("evaluate");
        // The fixture has _STA and _CRS as methods, so both are renamed and both are evaluated
        // afterwards.
        const QStringList renames{u"HPET _STA to XSTA rename"_s, u"HPET _CRS to XCRS rename"_s};
        const QStringList methodEvaluate{lpcHpet + u"._CRS"_s, lpcHpet + u"._STA"_s};
        // What the letters C and L give for this firmware: the one interrupt of each of the three
        // legacy devices.
        const QStringList legacy{u"IPIC IRQ 2 Patch"_s, u"TIMR IRQ 0 Patch"_s, u"RTC IRQ 8 Patch"_s};
        // SIO1 uses 0 and 8 as well, but C leaves it alone; the next row shows that O frees both
        // there.
        QTest::newRow("methods, C") << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"C"_s << renames + legacy
                                    << methodEvaluate;
        QTest::newRow("methods, O") << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"O"_s
                                    << renames + legacy + QStringList{u"SIO1 IRQ 0,8 Patch"_s}
                                    << methodEvaluate;
        // All of the legacy devices' interrupts: the comments still say which.
        QTest::newRow("methods, L") << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"L"_s << renames + legacy
                                    << methodEvaluate;
        // Case and extra spaces do not matter. A device with nothing after its colon loses all its
        // interrupts, which for RTC is 8, while SIO1 loses 8 and keeps 0.
        QTest::newRow("methods, custom")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"  sio1:8   rtc: "_s
            << renames + QStringList{u"RTC IRQ 8 Patch"_s, u"SIO1 IRQ 8 Patch"_s} << methodEvaluate;
        // The edges of the IRQs a mask holds: 0 is freed, RTC has no 15 to free.
        QTest::newRow("methods, custom IRQs 0 and 15")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"TIMR:0 RTC:15"_s
            << renames + QStringList{u"TIMR IRQ 0 Patch"_s} << methodEvaluate;
        // _CRS is a name here and there is no _STA to rename. The interrupt patches carry a
        // number, the interrupt and the Find in place of a device name: 220001 is interrupt 8.
        QTest::newRow("name _CRS, repeated IRQ")
            << u"hpet_name_crs_and_repeated_irq.asl"_s << u"C"_s
            << QStringList{u"HPET _CRS to XCRS rename"_s, u"Generic IRQ Patch 1 of 2 - 8 - 220001"_s,
                           u"Generic IRQ Patch 2 of 2 - 8 - 220001"_s}
            << QStringList{lpcHpet + u"._CRS"_s};
        // One patch is expected although a search by characters finds the descriptor twice;
        // oddCharacterMatchIsNotPatched shows both counts.
        QTest::newRow("IRQ at an odd character")
            << u"hpet_irq_at_odd_offset.asl"_s << u"C"_s
            << QStringList{u"HPET _CRS to XCRS rename"_s, u"TIMR IRQ 0 Patch"_s}
            << QStringList{lpcHpet + u"._CRS"_s};
        // With no HPET there is nothing to rename. The table brings a device of its own under
        // SBRG, so both of its methods have to answer.
        QTest::newRow("no HPET") << u"hpet_missing.asl"_s << u"C"_s << QStringList{u"RTC IRQ 8 Patch"_s}
                                 << QStringList{u"\\_SB.PCI0.SBRG.HPET._STA"_s,
                                                u"\\_SB.PCI0.SBRG.HPET._CRS"_s};
    }

    void fixtureCase()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, choice);
        QFETCH(QStringList, patches);
        QFETCH(QStringList, evaluate);
        GeneratorCase generatorCase = hpetCase(fixtureName, choice);
        generatorCase.bar.expectedPatches = patches;
        generatorCase.bar.evaluate = evaluate;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // Two spaces in a row would come from an empty interrupt list, as in "RTC IRQ  Patch".
        for (const QString &comment : patches)
            QVERIFY2(!comment.contains(u"  "_s), qPrintable(comment));
    }

    // An HPET declared only under If ((HPTE != Zero)): its _CRS is answered inside
    // If (CondRefOf (...)), so the table loads where HPTE reads zero (no HPET) and still answers
    // where it holds.
    void hpetDeclaredUnderCondition_data()
    {
        // The text with which the firmware's regions are filled when the table is evaluated; an
        // empty one leaves HPTE reading zero.
        QTest::addColumn<QString>("regionFill");
        QTest::addColumn<QStringList>("evaluate");
        QTest::addColumn<QMap<QString, QString>>("expectedValues");
        // The missing object is the expected answer here: the table has loaded, but its Scope was
        // skipped, so there is no _CRS to find.
        QTest::newRow("HPTE reads zero: no HPET")
            << QString() << QStringList{}
            << QMap<QString, QString>{{lpcHpet + u"._CRS"_s, u"failed with AE_NOT_FOUND"_s}};
        // The new _CRS and the firmware's renamed one are both evaluated, which shows that the
        // method passed on to is really there.
        QTest::newRow("HPTE reads one: the HPET")
            << u"0x01"_s << QStringList{lpcHpet + u"._CRS"_s, lpcHpet + u".XCRS"_s}
            << QMap<QString, QString>{};
    }

    void hpetDeclaredUnderCondition()
    {
        QFETCH(QString, regionFill);
        QFETCH(QStringList, evaluate);
        using Values = QMap<QString, QString>;
        // The alias is needed because the comma in QMap<QString, QString> would split the argument
        // of the macro.
        QFETCH(Values, expectedValues);
        GeneratorCase generatorCase = hpetCase(u"hpet_under_condition.asl"_s);
        // The patches are the same for both rows: they work on the bytes of the DSDT, where the
        // device stands whatever HPTE reads at load time.
        generatorCase.bar.expectedPatches = QStringList{u"HPET _CRS to XCRS rename"_s, u"RTC IRQ 8 Patch"_s};
        generatorCase.bar.regionFill = regionFill;
        generatorCase.bar.evaluate = evaluate;
        generatorCase.bar.expectedValues = expectedValues;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-HPET.dsl"_s));
        // The If has to enclose the Scope. A Scope on a device that does not exist would fail
        // while the table loads.
        QVERIFY2(source.contains(u"    If (CondRefOf (\\_SB.PCI0.LPCB.HPET))\n    {\n"
                                 u"        Scope (\\_SB.PCI0.LPCB.HPET)\n"_s),
                 qPrintable(source));
    }

    // What the table says about the firmware's _CRS, _STA and memory window.
    void tableText_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("addComment");
        // Renamed methods are declared as MethodObj and called with parentheses. The firmware's
        // own memory window was found, so its ReadOnly is kept and the comment in the table says
        // where it came from.
        QTest::newRow("methods") << u"hpet_method_crs_with_legacy_irqs.asl"_s
                                 << QStringList{u"External (\\_SB.PCI0.LPCB.HPET.XCRS, MethodObj)"_s,
                                                u"External (\\_SB.PCI0.LPCB.HPET.XSTA, MethodObj)"_s,
                                                u"Return (\\_SB.PCI0.LPCB.HPET.XCRS ())"_s,
                                                u"Return (\\_SB.PCI0.LPCB.HPET.XSTA ())"_s,
                                                u"// AccessType/Base/Length pulled from DSDT"_s,
                                                u"Memory32Fixed (ReadOnly, 0xFED00000, 0x00000400, )"_s,
                                                u"Method (_CRS, 0, Serialized)"_s}
                                 << QStringList{u"Device (HPET)"_s}
                                 << u"HPET _CRS - requires _CRS to XCRS rename"_s;
        // A _CRS that is a name is declared as BuffObj and returned without parentheses; a call
        // would not fit a buffer. The fixture has no _STA, so the table may not mention one, and
        // the window falls back to the default with ReadWrite.
        QTest::newRow("name, no window")
            << u"hpet_name_crs_and_repeated_irq.asl"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.HPET.XCRS, BuffObj)"_s,
                           u"Return (\\_SB.PCI0.LPCB.HPET.XCRS)"_s,
                           u"// Default AccessType/Base/Length - verify with your DSDT!"_s,
                           u"Memory32Fixed (ReadWrite, 0xFED00000, 0x00000400, )"_s}
            << QStringList{u"XSTA"_s, u"Method (_STA"_s} << u"HPET _CRS - requires _CRS to XCRS rename"_s;
        // The External names the parent, because the HPET itself is declared in this table. A
        // reference to XCRS would point at nothing here.
        QTest::newRow("fake device") << u"hpet_missing.asl"_s
                                     << QStringList{u"External (\\_SB.PCI0.SBRG, DeviceObj)"_s,
                                                    u"Scope (\\_SB.PCI0.SBRG)"_s,
                                                    u"Device (HPET)"_s,
                                                    u"Name (_HID, EisaId (\"PNP0103\"))"_s,
                                                    u"Name (_CID, EisaId (\"PNP0C01\"))"_s,
                                                    u"Memory32Fixed (ReadWrite, 0xFED00000, 0x00000400, )"_s}
                                     << QStringList{u"XCRS"_s, u"BUFX"_s} << u"HPET Device Fake"_s;
    }

    void tableText()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QString, addComment);
        const GeneratorRun run = GeneratorKit::run(hpetCase(fixtureName));
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-HPET.dsl"_s));
        // The header has to be the very first text of the source.
        QVERIFY(source.startsWith(u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"HPET\", 0x00000000)"_s));
        for (const QString &text : present)
            QVERIFY2(source.contains(text), qPrintable(text + u"\n---\n"_s + source));
        for (const QString &text : absent)
            QVERIFY2(!source.contains(text), qPrintable(text + u"\n---\n"_s + source));
        // The comment is searched for in the raw text of the snippet, without parsing the plist.
        QVERIFY2(readText(QDir(run.outputDir).filePath(u"patches_OC.plist"_s)).contains(addComment),
                 qPrintable(addComment));
    }

    // Descriptors matching twice in their run: written, unwidened, disabled in both snippets.
    void repeatedDescriptorsAreDisabled()
    {
        // Declared ahead of the run, whose log lines it is asked for afterwards.
        LogLines log;
        const GeneratorRun run = GeneratorKit::run(hpetCase(u"hpet_name_crs_and_repeated_irq.asl"_s));
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(log.has(u"WARNING"_s, u"以下可能不是唯一的，默认已禁用！\n"_s));
        QString error;
        const auto flags = patchFlags(run.outputDir, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The rename stays switched on; being ambiguous is judged for each patch and not for the
        // whole table.
        QCOMPARE(flags.value(u"HPET _CRS to XCRS rename"_s), std::make_pair(true, false));
        QCOMPARE(flags.value(u"Generic IRQ Patch 1 of 2 - 8 - 220001"_s), std::make_pair(false, true));
        QCOMPARE(flags.value(u"Generic IRQ Patch 2 of 2 - 8 - 220001"_s), std::make_pair(false, true));
        // Both Finds are the descriptor 220001 and the marker behind it, 4701 for the first and
        // 7900 for the second. No other bytes were added, which is why they may fit in more than
        // one place.
        QVERIFY(log.has(u"DEBUG"_s, u"         Find: 2200014701"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"         Find: 2200017900"_s));
    }

    // The fixture shows the fault: on characters the timer's descriptor matches twice, once
    // straddling bytes; on bytes it matches once and gets its widened, enabled patch.
    void oddCharacterMatchIsNotPatched()
    {
        const GeneratorRun run = GeneratorKit::run(hpetCase(u"hpet_irq_at_odd_offset.asl"_s));
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The listing is read again from the tables that the run still holds; it gives the spec
        // from which the same entry as in the run can be built.
        const IrqDeviceList devs = run.ssdt->listIrqs();
        const IrqDeviceEntry *timer = devs.find(u"TIMR"_s);
        QVERIFY(timer);
        // The timer has interrupt 0 in one descriptor, so the first entry is the one to search
        // for.
        const IrqPatchEntry entry = SSDT::getHexFromIrqs(timer->irq, {0}).first();
        const QString hexRun = run.ssdt->dsdt->getHexStartingAt(entry.index).first;
        // Checks the fixture as much as the code: if the two counts were equal, the fixture would
        // no longer hold a match across bytes and the flags below would prove nothing.
        QCOMPARE(characterMatches(hexRun, entry.find), 2);
        QCOMPARE(TestInternals::irqDescriptorTails(hexRun, entry.find).size(), 1);
        QString error;
        const auto flags = patchFlags(run.outputDir, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(flags.value(u"TIMR IRQ 0 Patch"_s), std::make_pair(true, false));
    }

    // A second run with another choice leaves the snippets as the second run alone would: SIO1's
    // descriptor keeps its Find, and the earlier Replace (IRQ 0 freed) must not stay in front.
    void runAgainWithAnotherChoice()
    {
        GeneratorCase generatorCase = hpetCase(u"hpet_method_crs_with_legacy_irqs.asl"_s);
        // The counter lives behind a shared pointer so that each copy of the callback, and the
        // check at the end, see the same number.
        auto runs = std::make_shared<int>(0);
        // The callback calls the generator directly, so the two runs can differ; the C that
        // hpetCase puts into the request is not what decides here.
        generatorCase.call = [runs](SSDT &ssdt) {
            const IrqDeviceList devs = ssdt.listIrqs();
            const QString choice = (*runs)++ == 0 ? u"SIO1:0 RTC:8"_s : u"SIO1:8"_s;
            // getIrqChoice turns the text into a target list for the devices of this listing, so
            // both calls have to be given the same devs.
            ssdt.ssdtHPET(devs, SSDT::getIrqChoice(devs, choice).targetIrqs);
        };
        generatorCase.runs = 2;
        // Neither "SIO1 IRQ 0 Patch" nor "RTC IRQ 8 Patch" of the first run may be left, although
        // the second choice does not mention RTC at all.
        generatorCase.bar.expectedPatches =
            QStringList{u"HPET _STA to XSTA rename"_s, u"HPET _CRS to XCRS rename"_s, u"SIO1 IRQ 8 Patch"_s};
        generatorCase.bar.evaluate = {lpcHpet + u"._CRS"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // Proves that the second choice was really run; otherwise the expectations would be about
        // a single run.
        QCOMPARE(*runs, 2);
    }

    // Each stop is its warnings, with no table and no snippet entry.
    void stops_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("no IRQ device")
            << u"irq_none.asl"_s << u"C"_s << QStringList{u"未找到有效的设备,跳过 HPET 操作!"_s};
        // An empty choice: the program then has no interrupts to remove.
        QTest::newRow("nothing chosen") << u"hpet_method_crs_with_legacy_irqs.asl"_s << QString()
                                        << QStringList{u"未提供有效的 IRQs 或者 IRQs 为空! 已终止操作!"_s};
        // A target the fix cannot patch stops it with the token named, whoever chose it: a name
        // that is no device of the listing, an IRQ that no mask bit stands for.
        const auto noDevice = [](const QString &token, const QString &name) {
            // The message holds the whole token and then the device name, both in upper case
            // whatever was typed.
            return QStringList{u"自定义IRQs 中的 \""_s + token + u"\" 无效: 设备 \""_s + name +
                               u"\" 不在 IRQ 设备列表中! 已终止操作!"_s};
        };
        const auto outOfRange = [](const QString &token) {
            return QStringList{u"自定义IRQs 中的 \""_s + token +
                               u"\" 无效: IRQ 须为 0 到 15 的整数! 已终止操作!"_s};
        };
        // Out of range is refused here and not dropped, unlike in sameLineIrq, which skips such
        // numbers when it reads the firmware's own lists.
        QTest::newRow("IRQ 999") << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"RTC:999"_s
                                 << outOfRange(u"RTC:999"_s);
        // One bad number stops the run as a whole: TIMR:0 and the 8 beside it are valid, yet
        // nothing is patched. The warning repeats the token with both of its numbers.
        QTest::newRow("IRQ 16") << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"TIMR:0 RTC:8,16"_s
                                << outOfRange(u"RTC:8,16"_s);
        QTest::newRow("unknown device")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"ZZZZ:8"_s << noDevice(u"ZZZZ:8"_s, u"ZZZZ"_s);
        // The devices before and after NONE are known, so the position of the bad token does not
        // matter.
        QTest::newRow("unknown device beside known ones")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"sio1:8 NONE:0 rtc:"_s
            << noDevice(u"NONE:0"_s, u"NONE"_s);
        // The letter counts as a choice when it stands alone. In a list it is read as a device
        // name, and with no colon the token and the name are the same.
        QTest::newRow("mode letter among the tokens")
            << u"hpet_method_crs_with_legacy_irqs.asl"_s << u"RTC:0 o"_s << noDevice(u"O"_s, u"O"_s);
        // The rename is already in the tables that were loaded, so there is no _CRS left to work
        // on. The three warnings have to come in this order.
        QTest::newRow("_CRS renamed before")
            << u"hpet_crs_already_renamed.asl"_s << u"C"_s
            << QStringList{u"=> 无法定位 \\_SB.PCI0.LPCB.HPET._CRS！"_s, u"=> _CRS似乎已经被命名为 XCRS！"_s,
                           u"=> 请禁用DSDT中该设备的 _CRS 到 XCRS 的重命名，重启后再试!\n"_s};
    }

    void stops()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, choice);
        QFETCH(QStringList, warnings);
        GeneratorCase generatorCase = hpetCase(fixtureName, choice);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The full list is compared, so an extra warning fails the case too.
        QCOMPARE(run.results.first().warnings, warnings);
        QCOMPARE(run.results.first().writtenFiles, QStringList{});
    }

    // A list in another form than the panel's field takes is malformed, from the tool as from the
    // window: the list's error, and nothing is written.
    void malformedListFails_data()
    {
        QTest::addColumn<QString>("choice");
        // A sign makes the list unreadable, which is a failure and not the stop that a readable
        // number out of range gives.
        QTest::newRow("sign") << u"RTC:-1"_s;
        // The prefix that sameLineIrq drops is not accepted in a list typed by hand.
        QTest::newRow("0x") << u"RTC:0x8"_s;
        // A space is the one separator taken between devices; a tab or a line break is not treated
        // as one, even though both tokens are fine by themselves.
        QTest::newRow("tab") << u"RTC:8\tTIMR:0"_s;
        QTest::newRow("newline") << u"RTC:8\nTIMR:0"_s;
    }

    void malformedListFails()
    {
        QFETCH(QString, choice);
        GeneratorCase generatorCase = hpetCase(u"hpet_method_crs_with_legacy_irqs.asl"_s, choice);
        // Failed, where stops() expects stopped: the error goes into the errors of the result, and
        // the warning beside it names the text that could not be read.
        generatorCase.expectedOutcome = RunOutcome::failed;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().errors,
                 QStringList{u"自定义 IRQ 列表格式错误！！!设备之间用空格分隔，IRQ之间用逗号分隔！！！"_s});
        // The value typed by hand is named.
        QVERIFY2(run.results.first().warnings.contains(u"=> 无法读取的自定义IRQs: "_s +
                                                       OptionText::quoted(choice) + u"! 已终止操作!"_s),
                 qPrintable(run.results.first().warnings.join(u'\n')));
        // Hidden entries are listed as well, so a leftover file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(run.outputDir).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The targets are checked in the generator, not only where a list is read: an engine caller
    // that hands over a negative IRQ is stopped the same way.
    void negativeTargetFromAnyCallerStops()
    {
        GeneratorCase generatorCase = hpetCase(u"hpet_method_crs_with_legacy_irqs.asl"_s);
        // The targets are built by hand, which goes round getIrqChoice and its reading of the
        // text; the generator has to find the -1 itself.
        generatorCase.call = [](SSDT &ssdt) { ssdt.ssdtHPET(ssdt.listIrqs(), {{u"RTC"_s, {8, -1}}}); };
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // There was no typed text, so the token in the warning is put together from the device and
        // its numbers: RTC with 8 and -1 becomes "RTC:8,-1".
        QCOMPARE(run.results.first().warnings,
                 QStringList{u"自定义IRQs 中的 \"RTC:8,-1\" 无效: IRQ 须为 0 到 15 的整数! 已终止操作!"_s});
        QCOMPARE(QDir(run.outputDir).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Every corpus machine, loaded once, gets a table that passes the whole bar for each choice.
    void corpusMachine_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("hasHpet");
        // The machines whose firmware has a device with the id PNP0103; corpusMachine checks that
        // against the tables, so a machine in the wrong group fails.
        const QStringList withHpet{u"thinkpad-x230-ivybridge"_s,
                                   u"apple-macbookpro11-1-haswell"_s,
                                   u"dell-xps13-9350-skylake"_s,
                                   u"thinkpad-t480-kabylaker"_s,
                                   u"acer-nitro-an515-54-coffeelake"_s,
                                   u"asus-x509ja-icelake"_s,
                                   u"asus-k3502za-alderlake"_s,
                                   u"hp-elitebook855g7-ryzen-renoir"_s,
                                   u"gigabyte-z390-ud-desktop"_s,
                                   u"asrock-b450m-pro4-ryzen-desktop"_s,
                                   u"intel-nuc7i5bnh-minipc"_s,
                                   u"hewlett-packard-envy-laptop-13-aq0xxx"_s,
                                   u"hewlett-packard-mini-5101"_s,
                                   u"lenovo-13w-yoga-82s1"_s,
                                   u"mechrevo-wujie14xa"_s,
                                   u"notebook-p15sm-a-sm1-a"_s};
        for (const QString &machine : withHpet)
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << true;
        // The machine without an HPET takes the other path through the generator, where the table
        // declares the device itself.
        if (FixtureTables::inSweep(u"thinkpad-e495-ryzen-picasso"_s))
            QTest::newRow("thinkpad-e495-ryzen-picasso") << u"thinkpad-e495-ryzen-picasso"_s << false;
    }

    void corpusMachine()
    {
        QFETCH(QString, machine);
        QFETCH(bool, hasHpet);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = work.filePath(u"firmware"_s);
        QVERIFY(QDir().mkpath(firmware));
        // The run works on a copy in the temporary folder, so the corpus folder is not used as the
        // firmware folder and the copy goes away with the test.
        QVERIFY(GeneratedTableBar::copyTables(TestPaths::machineDir(machine), firmware));

        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false; // the bar compiles the kept source
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        // Loading gets an output folder of its own; each choice below then sets another.
        QVERIFY(runner.setOutput(work.filePath(u"load"_s)));
        QVERIFY(runner.loadTables(firmware));
        const QList<NamespaceEntry> hpets = ssdt.dsdt->getDevicePathsWithHid(u"PNP0103"_s);
        // The flag from the row decides what is expected further down, so it is held against the
        // firmware first.
        QCOMPARE(!hpets.isEmpty(), hasHpet);
        const IrqDeviceList devs = ssdt.listIrqs();
        QVERIFY(!devs.isEmpty());

        const RunAction *action = RunActions::find(u"SSDT-HPET"_s);
        QVERIFY(action);
        // The tables are loaded once and serve all three choices. Separate output folders keep the
        // snippets of one choice from being merged into those of the next.
        for (const QString &choice : {u"C"_s, u"O"_s, u"L"_s}) {
            const QString outputDir = work.filePath(u"out-"_s + choice);
            QVERIFY(runner.setOutput(outputDir));
            // Measures the run and the bar together, for the line printed at the end; no limit is
            // checked.
            QElapsedTimer timer;
            timer.start();
            const RunResult result = runner.run(*action, RunRequest{false, {{u"choice"_s, choice}}});
            QVERIFY2(result.done(), qPrintable(choice + u": "_s + result.reason));

            const QString source = readText(QDir(outputDir).filePath(u"SSDT-HPET.dsl"_s));
            BarCase bar;
            bar.firmwareDir = firmware;
            bar.outputDir = outputDir;
            bar.expectedTables = {tableFile};
            bar.expectedDrops = QStringList{};
            // Captures the path in the first Scope of the source, the text between the
            // parentheses.
            static const QRegularExpression scope(uR"(Scope \(([^)]+)\))"_s);
            const QString scopePath = scope.match(source).captured(1);
            // With an HPET in the firmware the Scope is the device itself. Without one it is the
            // parent, and the new device is below it: \_SB.PCI0.SBRG becomes \_SB.PCI0.SBRG.HPET.
            const QString hpet = hasHpet ? scopePath : scopePath + u".HPET"_s;
            bar.evaluate = {hpet + u"._CRS"_s};
            // The table has a _STA for some firmware and none for others, so it is evaluated when
            // the source defines one.
            if (source.contains(u"Method (_STA"_s))
                bar.evaluate << hpet + u"._STA"_s;
            const BarReport report = GeneratedTableBar::check(bar);
            QVERIFY2(report.ok,
                     qPrintable(choice + u":\n"_s + report.failures.join(u'\n') + u'\n' + report.log));

            // The renames the table relies on, and at least one IRQ freed on every machine.
            const QString snippet = readText(QDir(outputDir).filePath(u"patches_OC.plist"_s));
            // Holds in both directions: a table that declares its own HPET must not come with a
            // rename of _CRS.
            QCOMPARE(snippet.contains(u" _CRS to XCRS rename</string>"_s), hasHpet);
            QVERIFY2(snippet.contains(u" IRQ "_s), qPrintable(choice));
            // Both texts are what an empty interrupt list would leave in a comment: "RTC IRQ
            // Patch" for a named device and "Generic IRQ Patch 1 of 2 -  - 220001" for a numbered
            // one.
            QVERIFY2(!snippet.contains(u"  Patch"_s) && !snippet.contains(u" -  - "_s), qPrintable(choice));
            qInfo().noquote() << machine << choice << "run and bar:" << timer.elapsed() << "ms";
        }
    }
};

// The class is declared in this source file, so the moc output has to be included after it; the
// main function comes without a GUI application.
QTEST_GUILESS_MAIN(TestSsdtHpet)
#include "tst_ssdthpet.moc"
