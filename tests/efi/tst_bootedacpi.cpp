// The tables the boot loaders hand macOS under a configuration: each rule of OpenCore's and
// Clover's order (drops, patches and their filters, Base, TgtBridge, added and replacing tables,
// the load order) as one row, held to the test kit's own loader of an EFI (EfiLoad) wherever
// that covers the rule, and to what the model says of each entry.
#include "support/EfiFixture.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"

#include "acpi/TableHeader.h"
#include "efi/BootedAcpi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Files = QList<std::pair<QString, QByteArray>>;
using Check = std::function<void(const BootedAcpi &)>;

// One configuration of one loader, what it boots, and what else the model must say of it.
struct Case {
    // Rows fill this struct by position, so adding or moving a field changes what the values in
    // each row mean. The order is loader, config, files, booted, removed, oracle, check.
    PlistType loader = PlistType::openCore;
    PlistDict config;
    Files files;
    // Compared in full and in order with the model's tables, so a row has to name the firmware's
    // surviving tables as well as the added ones.
    QStringList booted;  // names, in load order
    QStringList removed; // the firmware's tables taken away
    // When true, loaderRules() also compares every booted table byte for byte with what the kit's
    // loader makes of the same EFI. A row sets it to false where the two are meant to differ.
    bool oracle = true;  // the kit's loader covers the rule
    // May be left empty when the names and the byte comparison already settle the rule.
    Check check;
};

// Filled once by initTestCase() and read from then on. Sizes and offsets that the rows need are
// taken from these bytes, so a changed source file does not require new numbers in the rows.
struct Fixtures {
    QByteArray dsdt;            // the firmware's: GFX0 and HDAS with a _DSM and a _PS0 each
    QByteArray ssdtOne;         // FIRMSSD1, with a _DSM of its own
    QByteArray ssdtTwo;         // FIRMSSD2, no _DSM
    QByteArray userSsdt;        // the EFI's table with a _DSM
    QByteArray userDsdt;        // the EFI's DSDT
    QList<QByteArray> numbered; // DVA1, DVA2, DV10
    QString error;
};

// One shared instance, built on first use. The rows' checks are lambdas without captures, so they
// reach the compiled tables through this function when they run.
Fixtures &fixtures()
{
    // The object starts with empty arrays, so anything that reads a table has to run after
    // initTestCase().
    static Fixtures built;
    return built;
}

// The list order is the order in which the loaders see the firmware's tables, and it decides which
// SSDT counts as the first match of a delete.
QList<FirmwareTable> firmware()
{
    return {{u"DSDT.aml"_s, fixtures().dsdt},
            {u"SSDT-1.aml"_s, fixtures().ssdtOne},
            {u"SSDT-2.aml"_s, fixtures().ssdtTwo}};
}

// Two hex digits make one byte, so zero bytes can be written here that would end an ordinary C
// string: "5F445300" gives four bytes, the last of them zero.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// An OpenCore ACPI/Patch entry as users write one, every key there; `with` sets some.
PlistDict ocPatch(const QByteArray &find, const QByteArray &replace, const PlistDict &with = {})
{
    // The label is the hex of both sides, so it stays readable when they hold zero bytes: _DSM to
    // XDSM is labelled "5f44534d to 5844534d".
    PlistDict entry = MergeBoot::openCoreRename(
        QString::fromLatin1(find.toHex()) + u" to "_s + QString::fromLatin1(replace.toHex()), find, replace);
    // The overrides go in last, because a row such as the switched-off one depends on its Enabled
    // false taking the place of the value already in the entry.
    for (qsizetype i = 0; i < with.size(); ++i)
        entry.insert(with.keyAt(i), with.valueAt(i));
    return entry;
}

// Starts from an enabled entry that takes a single match. A row normally sets the signature and
// whatever else should narrow or widen the drop; the length and id left as they are here do not
// narrow it.
PlistDict ocDelete(const PlistDict &with)
{
    PlistDict entry{{u"All"_s, false},     {u"Comment"_s, u"drop"_s},
                    {u"Enabled"_s, true},  {u"OemTableId"_s, QByteArray(8, '\0')},
                    {u"TableLength"_s, 0}, {u"TableSignature"_s, QByteArray(4, '\0')}};
    // Later values win, so a row's All true or Enabled false replaces the default above.
    for (qsizetype i = 0; i < with.size(); ++i)
        entry.insert(with.keyAt(i), with.valueAt(i));
    return entry;
}

// A Clover configuration: ACPI's keys as given, beside the SMBIOS every Clover config has.
PlistDict clover(const PlistDict &acpi)
{
    // Works on a copy, so the caller's dictionary stays as it was.
    PlistDict full = acpi;
    // An empty patch list is put in when the caller gives no DSDT section. A section that is given
    // stays exactly as it is, even without Patches, as in the row whose DSDT holds nothing but a
    // Name.
    if (!full.contains(u"DSDT"_s))
        full.insert(u"DSDT"_s, PlistDict{{u"Patches"_s, PlistArray()}});
    return PlistDict{{u"ACPI"_s, full}, {u"SMBIOS"_s, PlistDict()}};
}

// Both sides are stored as given, with no check that they are equally long. The bad input row
// relies on this to write a five-byte Replace for a four-byte Find.
PlistDict cloverPatch(const QByteArray &find, const QByteArray &replace, const PlistDict &with = {})
{
    PlistDict entry{{u"Comment"_s, QString::fromLatin1(find) + u" to "_s + QString::fromLatin1(replace)},
                    {u"Disabled"_s, false},
                    {u"Find"_s, find},
                    {u"Replace"_s, replace}};
    // Adds keys such as TgtBridge, Skip and Count, or turns Disabled on over the default.
    for (qsizetype i = 0; i < with.size(); ++i)
        entry.insert(with.keyAt(i), with.valueAt(i));
    return entry;
}

// Builds the ACPI part that clover() wraps. The DSDT section is set last, so one already in `more`
// would be replaced as a whole and not merged.
PlistDict withPatches(const PlistArray &patches, const PlistDict &more = {})
{
    PlistDict acpi = more;
    acpi.insert(u"DSDT"_s, PlistDict{{u"Patches"_s, patches}});
    return acpi;
}

// Needs a configuration with at least one patch, since constFirst() may not be called on an empty
// list. Where a row has two patches, this is the first.
const PatchOutcome &onlyPatch(const BootedAcpi &booted)
{
    return booted.patches().constFirst();
}

// The pointer leads into the patch's own list and is valid as long as that list is. Null means the
// patch kept no record for this table, which is what the rows about added tables expect.
const TableHit *hitOn(const PatchOutcome &patch, const QString &table)
{
    for (const TableHit &hit : patch.tables) {
        if (hit.table == table)
            return &hit;
    }
    return nullptr;
}

// Keeps two cases apart: 0 means the patch has a record for the table but changed nothing, -1
// means it has no record for it at all.
qint64 replacedOn(const BootedAcpi &booted, const QString &table)
{
    const TableHit *hit = hitOn(onlyPatch(booted), table);
    return hit ? hit->replaced : -1;
}

// Keeps the list's order, so comparing the result checks the load order along with the names.
QStringList namesOf(const QList<BootedTable> &tables)
{
    QStringList names;
    for (const BootedTable &table : tables)
        names << table.name;
    return names;
}

// Which device's _DSM a patch renamed: where XDSM stands relative to the device names.
QString renamedIn(const QByteArray &dsdt, const QByteArray &name)
{
    // Looks at the first occurrence alone, which is why most rows using it limit the patch to one
    // replacement or check the count as well.
    const qsizetype at = dsdt.indexOf(name);
    if (at < 0)
        return {};
    // Depends on the firmware's DSDT naming HDAS before LPCB. With HDAS at 500 and LPCB at 800, a
    // name at 300 gives GFX0, one at 600 gives HDAS and one at 900 gives "after". A name that is
    // not found has already returned an empty text.
    return at < dsdt.indexOf("HDAS") ? u"GFX0"_s : (at < dsdt.indexOf("LPCB") ? u"HDAS"_s : u"after"_s);
}

// What breaks an EFI after it was made, and the problem the model must say for it.
struct BadInput {
    // Filled by position like Case, so the order of the fields matters to the rows.
    PlistType loader = PlistType::openCore;
    PlistDict config;
    Files files;
    // Run by badInput() between making the EFI and booting it, for states that a list of files
    // cannot describe, such as a missing folder or a link. Empty when the configuration or the
    // files are already bad enough.
    std::function<void(const EfiFixture::Efi &)> damage;
    // At least one of the reported problems has to be of this kind; others may stand beside it.
    BootProblem::Kind problem = BootProblem::Kind::configNotRead;
    QStringList booted;
};

// Replaces the whole content of the file. It is closed, and with that flushed, when it goes out of
// scope, so the new bytes are on disk before the boot reads them.
void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failure ends the run with qFatal, because a QVERIFY in a helper would return from the
    // helper alone and the test would go on with an undamaged file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// Lets QTest carry the two structs through its data table for addColumn and QFETCH. The macro has
// to stand outside any namespace, hence its place after the unnamed one closes.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(BadInput)

class TestBootedAcpi : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other tests and their data functions, and skips them if it
    // fails, so no row is ever built from tables that did not compile.
    void initTestCase()
    {
        Fixtures &f = fixtures();
        f.dsdt = EfiFixture::compile(u"firmware_dsdt_two_dsm_devices.asl"_s, u"DSDT"_s, &f.error);
        // The DSDT is checked by itself first, so a compiler that does not work is reported here,
        // before the other sources are tried.
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        f.ssdtOne = EfiFixture::compile(u"firmware_ssdt_with_dsm.asl"_s, u"SSDT-1"_s, &f.error);
        f.ssdtTwo = EfiFixture::compile(u"firmware_ssdt_cpu_power.asl"_s, u"SSDT-2"_s, &f.error);
        f.userSsdt = EfiFixture::compile(u"efi_ssdt_with_dsm.asl"_s, u"SSDT-USER"_s, &f.error);
        f.userDsdt = EfiFixture::compile(u"efi_dsdt_replacement.asl"_s, u"DSDT"_s, &f.error);
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        const QString numbered = IaslFixture::fixturePath(u"efi"_s, u"efi_ssdt_numbered_device.asl"_s);
        // The names are four characters long like DEVX, the fixed size of a name in AML. Their
        // order here is the index used later: at(0) is DVA1, at(1) is DVA2 and at(2) is DV10.
        for (const char *name : {"DVA1", "DVA2", "DV10"}) {
            f.numbered << IaslFixture::compileWithBytesReplaced(numbered, "DEVX", name, &f.error);
            QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        }
    }

    // Builds the rows for loaderRules(), OpenCore's first and Clover's after them. Where a row's
    // patch or delete carries no filter, its expectations cover all three firmware tables.
    void loaderRules_data()
    {
        // The column's name has to be the name of the variable that QFETCH declares in
        // loaderRules().
        QTest::addColumn<Case>("rule");
        const Fixtures &f = fixtures();
        // What boots when nothing is dropped or added. Rows that add tables append to it, since
        // added tables load after the firmware's.
        const QStringList all{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s};
        using EfiFixture::openCore;
        const PlistDict dsdtOnly{{u"TableSignature"_s, QByteArray("DSDT")}};

        // ---- OpenCore: Delete ----
        QTest::newRow("OC delete, All false: the first match")
            << Case{PlistType::openCore,
                    openCore({}, {}, {ocDelete({{u"TableSignature"_s, QByteArray("SSDT")}})}),
                    {},
                    {u"DSDT.aml"_s, u"SSDT-2.aml"_s},
                    {u"SSDT-1.aml"_s},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(b.drops().size(), 1);
                        // Both SSDTs carry the signature, but with All false the drop ends at
                        // SSDT-1, the first in the firmware's order, and SSDT-2 stays.
                        QCOMPARE(b.drops().first().tables, QStringList{u"SSDT-1.aml"_s});
                        // A removed table points back at the entry that took it away, here one of
                        // OpenCore's Delete section.
                        QCOMPARE(b.removed().first().removedBy->section, LoaderSchema::Section::deletion);
                    }};
        // The same signature as in the row above, now with All true, so the drop goes on past
        // SSDT-1 and the DSDT is left alone.
        QTest::newRow("OC delete, All true: every match") << Case{
            PlistType::openCore,
            openCore({}, {}, {ocDelete({{u"TableSignature"_s, QByteArray("SSDT")}, {u"All"_s, true}})}),
            {},
            {u"DSDT.aml"_s},
            {u"SSDT-1.aml"_s, u"SSDT-2.aml"_s},
            true,
            {}};
        // All true does not loosen the other conditions: SSDT-1 has the right signature but
        // another table id, so it stays.
        QTest::newRow("OC delete by OEM table id")
            << Case{PlistType::openCore,
                    openCore({}, {},
                             {ocDelete({{u"TableSignature"_s, QByteArray("SSDT")},
                                        {u"OemTableId"_s, QByteArray("FIRMSSD2")},
                                        {u"All"_s, true}})}),
                    {},
                    {u"DSDT.aml"_s, u"SSDT-1.aml"_s},
                    {u"SSDT-2.aml"_s},
                    true,
                    {}};
        // The DSDT is no entry of the root table: OpenCore replaces it, never deletes it. (The
        // kit's loader deletes whatever a signature names.)
        QTest::newRow("OC delete of the DSDT deletes nothing") << Case{
            PlistType::openCore,
            openCore({}, {}, {ocDelete({{u"TableSignature"_s, QByteArray("DSDT")}, {u"All"_s, true}})}),
            {},
            all,
            {},
            false,
            [](const BootedAcpi &b) { QVERIFY(b.drops().first().tables.isEmpty()); }};
        // One switched-off entry in each of Add, Patch and Delete. The table's file is in the
        // folder, so it is Enabled alone that keeps it from loading.
        QTest::newRow("OC entries switched off change nothing")
            << Case{PlistType::openCore,
                    openCore({EfiFixture::add(u"SSDT-USER.aml"_s, false)},
                             {ocPatch("_DSM", "XDSM", {{u"Enabled"_s, false}})},
                             {ocDelete({{u"TableSignature"_s, QByteArray("SSDT")}, {u"Enabled"_s, false}})}),
                    {{u"SSDT-USER.aml"_s, f.userSsdt}},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // The patch is still listed, marked as off and with no tables tried, so
                        // the indexes of a configuration's patches do not shift when one is
                        // switched off.
                        QVERIFY(!onlyPatch(b).on);
                        QVERIFY(onlyPatch(b).tables.isEmpty());
                        QVERIFY(b.problems().isEmpty());
                    }};

        // ---- OpenCore: Patch ----
        QTest::newRow("OC patch of every table")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch("_DSM", "XDSM")}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // The DSDT has a _DSM in each of its two devices and SSDT-1 has one, so
                        // the counts are 2 and 1.
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 2);
                        QCOMPARE(replacedOn(b, u"SSDT-1.aml"_s), 1);
                        // A table without a match still gets a record, with the reason for the
                        // miss. That is what lets this line use the pointer without a null check.
                        QCOMPARE(hitOn(onlyPatch(b), u"SSDT-2.aml"_s)->miss, PatchRule::Miss::noMatch);
                        // patchedBy holds the indexes of the patches that changed the table: patch
                        // 0 for the DSDT, nothing for SSDT-2.
                        QCOMPARE(b.tables().at(0).patchedBy, QList<int>{0});
                        QVERIFY(b.tables().at(2).patchedBy.isEmpty());
                    }};
        QTest::newRow("OC patch whose filter excludes the DSDT")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch("_DSM", "XDSM", {{u"TableSignature"_s, QByteArray("SSDT")}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // An excluded table is recorded as filtered, which is not the same as
                        // having been searched without a match.
                        QVERIFY(hitOn(onlyPatch(b), u"DSDT.aml"_s)->filtered);
                        QCOMPARE(replacedOn(b, u"SSDT-1.aml"_s), 1);
                        // The bytes have to agree with the record: the old name is still in the
                        // DSDT.
                        QVERIFY(b.tables().at(0).bytes.contains("_DSM"));
                    }};
        // Both filters describe SSDT-1. The length is taken from the compiled table, so it stays
        // right when the fixture or the compiler's output changes.
        QTest::newRow("OC patch filtered by OEM table id and length")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch("_DSM", "XDSM",
                                          {{u"OemTableId"_s, QByteArray("FIRMSSD1")},
                                           {u"TableLength"_s, qint64(f.ssdtOne.size())}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QVERIFY(hitOn(onlyPatch(b), u"DSDT.aml"_s)->filtered);
                        QCOMPARE(replacedOn(b, u"SSDT-1.aml"_s), 1);
                    }};
        // The DSDT holds _DSM twice. Skip 1 passes over the one in GFX0, and Count 1 lets the one
        // in HDAS be replaced and then stops.
        QTest::newRow("OC Count and Skip land on the second device") << Case{
            PlistType::openCore,
            openCore({},
                     {ocPatch("_DSM", "XDSM",
                              {{u"TableSignature"_s, QByteArray("DSDT")}, {u"Skip"_s, 1}, {u"Count"_s, 1}})}),
            {},
            all,
            {},
            true,
            [](const BootedAcpi &b) {
                const TableHit *hit = hitOn(onlyPatch(b), u"DSDT.aml"_s);
                // found counts the skipped match too, so it is 2 while replaced is 1.
                QCOMPARE(hit->found, 2);
                QCOMPARE(hit->replaced, 1);
                QCOMPARE(renamedIn(b.tables().at(0).bytes, "XDSM"), u"HDAS"_s);
            }};
        // The limit is set just behind the first match. If _DSM starts at 200, the limit is 204:
        // bytes 200 to 203 lie inside it and the second _DSM lies beyond.
        const qsizetype firstDsm = f.dsdt.indexOf("_DSM");
        QTest::newRow("OC Limit stops after the first device")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch("_DSM", "XDSM",
                                          {{u"TableSignature"_s, QByteArray("DSDT")},
                                           {u"Limit"_s, qint64(firstDsm + 4)}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 1);
                        QCOMPARE(renamedIn(b.tables().at(0).bytes, "XDSM"), u"GFX0"_s);
                    }};
        // Find is _DS and a zero byte, and the mask's last 00 lets any byte stand there, so _DSM
        // matches. Replace is X and three zero bytes, but the replace mask writes the first byte
        // alone: 5F becomes 58 and DSM stays.
        QTest::newRow("OC Mask and ReplaceMask")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch(bytes("5F445300"), bytes("58000000"),
                                          {{u"TableSignature"_s, QByteArray("DSDT")},
                                           {u"Mask"_s, bytes("FFFFFF00")},
                                           {u"ReplaceMask"_s, bytes("FF000000")}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 2);
                        // Had the zero bytes of Replace been written too, the name would be X
                        // followed by zeros and this count would be 0.
                        QCOMPARE(b.tables().at(0).bytes.count("XDSM"), 2);
                    }};
        // GFX0 comes before HDAS and has a _DSM too, so without the Base the single replacement
        // would land in GFX0. No signature filter is set, so the SSDTs are tried as well and show
        // what a missing Base does.
        QTest::newRow("OC Base starts the search at its object") << Case{
            PlistType::openCore,
            openCore({}, {ocPatch("_DSM", "XDSM", {{u"Base"_s, u"\\_SB.PCI0.HDAS"_s}, {u"Count"_s, 1}})}),
            {},
            all,
            {},
            true,
            [](const BootedAcpi &b) {
                QCOMPARE(renamedIn(b.tables().at(0).bytes, "XDSM"), u"HDAS"_s);
                // The SSDT holds no HDAS: the patch passes it by.
                QCOMPARE(hitOn(onlyPatch(b), u"SSDT-1.aml"_s)->miss, PatchRule::Miss::baseNotFound);
                // A Base that is not found must leave the table as it was, and not fall back to a
                // search from the table's start.
                QVERIFY(b.tables().at(1).bytes.contains("_DSM"));
            }};
        // Limit counts from where the search starts: HDAS, so it reaches HDAS's _PS0 and no further.
        const qsizetype hdas = f.dsdt.indexOf("HDAS") - 3;
        // The search begins at HDAS because GFX0 has a _PS0 of its own further up, which would be
        // found first.
        const qsizetype hdasPs0 = f.dsdt.indexOf("_PS0", f.dsdt.indexOf("HDAS"));
        // If the search starts at 500 and HDAS's _PS0 is at 540, the limit is 44 and covers bytes
        // 500 to 543. Counted from the start of the table, 44 would end long before that _PS0 and
        // nothing would be replaced, so the row tells the two readings apart.
        QTest::newRow("OC Limit counts from the Base")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch("_PS0", "XPS0",
                                          {{u"TableSignature"_s, QByteArray("DSDT")},
                                           {u"Base"_s, u"\\_SB.PCI0.HDAS"_s},
                                           {u"Limit"_s, qint64(hdasPs0 + 4 - hdas)}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 1);
                        QCOMPARE(renamedIn(b.tables().at(0).bytes, "XPS0"), u"HDAS"_s);
                    }};
        // The Base is GFX0, yet the renamed _PS3 is past the name HDAS. A Base fixes where the
        // search starts and not where it ends, so the patch runs on beyond the device's body to
        // the next match.
        QTest::newRow("OC BaseSkip 0: the device") << Case{
            PlistType::openCore,
            openCore({}, {ocPatch("_PS3", "XPS3",
                                  {{u"TableSignature"_s, QByteArray("DSDT")},
                                   {u"Base"_s, u"\\_SB.PCI0.GFX0"_s},
                                   {u"Count"_s, 1}})}),
            {},
            all,
            {},
            true,
            [](const BootedAcpi &b) { QCOMPARE(renamedIn(b.tables().at(0).bytes, "XPS3"), u"HDAS"_s); }};
        // The path \_SB.PCI0.GFX0 occurs twice, first as the Device and then as a Scope after
        // LPCB. BaseSkip 1 passes over the Device, so the first _PS3 found is the one behind LPCB.
        QTest::newRow("OC BaseSkip 1: the Scope of the same path") << Case{
            PlistType::openCore,
            openCore({}, {ocPatch("_PS3", "XPS3",
                                  {{u"TableSignature"_s, QByteArray("DSDT")},
                                   {u"Base"_s, u"\\_SB.PCI0.GFX0"_s},
                                   {u"BaseSkip"_s, 1},
                                   {u"Count"_s, 1}})}),
            {},
            all,
            {},
            true,
            [](const BootedAcpi &b) { QCOMPARE(renamedIn(b.tables().at(0).bytes, "XPS3"), u"after"_s); }};
        // With nothing to find, the patch applies at the very start of the object. The replace
        // mask lets the third byte through alone, and 58 is X. That byte is the first letter of
        // the method's name, so _PS0 turns into XPS0 and the two bytes before it keep their
        // values.
        QTest::newRow("OC empty Find with a Base writes at the object")
            << Case{PlistType::openCore,
                    openCore({}, {ocPatch(QByteArray(), bytes("00005800"),
                                          {{u"TableSignature"_s, QByteArray("DSDT")},
                                           {u"Base"_s, u"\\_SB.PCI0.HDAS._PS0"_s},
                                           {u"ReplaceMask"_s, bytes("0000FF00")}})}),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // The empty Find counts as one replacement and does not repeat through the
                        // rest of the table.
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 1);
                        QCOMPARE(renamedIn(b.tables().at(0).bytes, "XPS0"), u"HDAS"_s);
                    }};
        QTest::newRow("OC patch never hits an added table")
            << Case{PlistType::openCore,
                    openCore({EfiFixture::add(u"SSDT-USER.aml"_s)}, {ocPatch("_DSM", "XDSM")}),
                    {{u"SSDT-USER.aml"_s, f.userSsdt}},
                    all + QStringList{u"SSDT-USER.aml"_s},
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // The added table does hold a _DSM. The model leaves it unpatched but
                        // names it here, so that a user can be told the rename does not reach it.
                        QCOMPARE(onlyPatch(b).wouldHitAdded, QStringList{u"SSDT-USER.aml"_s});
                        // Nor is there a hit record: the patch was never tried on the added table.
                        QVERIFY(!hitOn(onlyPatch(b), u"SSDT-USER.aml"_s));
                        const BootedTable *user = b.table(u"SSDT-USER.aml"_s);
                        QCOMPARE(user->origin, BootedTable::Origin::efi);
                        // The path starts with the table folder's name, unlike the plain name that
                        // the configuration's entry uses.
                        QCOMPARE(user->file, u"ACPI/SSDT-USER.aml"_s);
                        // Index 0 is the table's place among the Add entries, not its place in the
                        // load order, which is 3.
                        QCOMPARE(user->addedBy->index, 0);
                    }};
        QTest::newRow("OC added DSDT replaces the firmware's, unpatched")
            << Case{PlistType::openCore,
                    openCore({EfiFixture::add(u"DSDT.aml"_s)}, {ocPatch("_DSM", "XDSM")}),
                    {{u"DSDT.aml"_s, f.userDsdt}},
                    all,
                    {u"DSDT.aml"_s},
                    true,
                    [](const BootedAcpi &b) {
                        // The old and the new table are both called DSDT.aml, so the list of names
                        // cannot show the exchange. The origin and the bytes have to.
                        const BootedTable &dsdt = b.tables().first();
                        QCOMPARE(dsdt.origin, BootedTable::Origin::replacementDsdt);
                        QCOMPARE(dsdt.bytes, fixtures().userDsdt);
                        // Marks a table that gave way to another, as opposed to one dropped by a
                        // delete entry.
                        QVERIFY(b.removed().first().replaced);
                        // The firmware's DSDT was patched before the EFI's took its place.
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 2);
                        // The replacement counts as an added table: it holds the name, the patch
                        // did not touch it, and so it is listed.
                        QCOMPARE(onlyPatch(b).wouldHitAdded, QStringList{u"DSDT.aml"_s});
                        QCOMPARE(replacedOn(b, u"SSDT-1.aml"_s), 1);
                    }};

        // ---- Clover ----
        QTest::newRow("Clover DSDT.aml replaces the firmware's, patched")
            << Case{PlistType::clover,
                    clover(withPatches({cloverPatch("_DSM", "XDSM")})),
                    {{u"DSDT.aml"_s, f.userDsdt}},
                    all,
                    {u"DSDT.aml"_s},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(b.tables().first().origin, BootedTable::Origin::replacementDsdt);
                        // The EFI's DSDT gives one match where the firmware's would give two, so 1
                        // shows that the patch ran on the replacement. OpenCore's row above has 2
                        // at this point because its patches run before the exchange.
                        QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 1);
                        QVERIFY(b.tables().first().bytes.contains("XDSM"));
                        QCOMPARE(replacedOn(b, u"SSDT-1.aml"_s), 1);
                    }};
        // The replacement boots under its own file name and takes the first place, where the DSDT
        // stood.
        QTest::newRow("Clover DSDT/Name names the replacement")
            << Case{PlistType::clover,
                    clover(PlistDict{{u"DSDT"_s, PlistDict{{u"Name"_s, u"DSDT-MOD.aml"_s},
                                                           {u"Patches"_s, PlistArray()}}}}),
                    {{u"DSDT-MOD.aml"_s, f.userDsdt}},
                    {u"DSDT-MOD.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s},
                    {u"DSDT.aml"_s},
                    true,
                    [](const BootedAcpi &b) {
                        // The entry credited with the table is the Name key, since the
                        // configuration and not the folder chose this file.
                        QCOMPARE(b.tables().first().addedBy->section, LoaderSchema::Section::dsdtName);
                    }};
        // The signature and the table id are texts here, while OpenCore's entries hold the same
        // values as data.
        QTest::newRow("Clover DropTables by table id") << Case{
            PlistType::clover,
            clover(PlistDict{{u"DropTables"_s, PlistArray{PlistDict{{u"Signature"_s, u"SSDT"_s},
                                                                    {u"TableId"_s, u"FIRMSSD1"_s}}}}}),
            {},
            {u"DSDT.aml"_s, u"SSDT-2.aml"_s},
            {u"SSDT-1.aml"_s},
            true,
            {}};
        // Both SSDTs share the signature, so the length alone has to tell them apart. The row
        // holds as long as the two fixtures compile to different sizes.
        QTest::newRow("Clover DropTables by length")
            << Case{PlistType::clover,
                    clover(PlistDict{
                        {u"DropTables"_s, PlistArray{PlistDict{{u"Signature"_s, u"SSDT"_s},
                                                               {u"Length"_s, qint64(f.ssdtTwo.size())}}}}}),
                    {},
                    {u"DSDT.aml"_s, u"SSDT-1.aml"_s},
                    {u"SSDT-2.aml"_s},
                    true,
                    {}};
        // One switch drops every SSDT of the firmware without an entry for any of them. The DSDT
        // is not affected.
        QTest::newRow("Clover DropOem")
            << Case{PlistType::clover,
                    clover(PlistDict{{u"SSDT"_s, PlistDict{{u"DropOem"_s, true}}}}),
                    {},
                    {u"DSDT.aml"_s},
                    {u"SSDT-1.aml"_s, u"SSDT-2.aml"_s},
                    true,
                    [](const BootedAcpi &b) {
                        // The switch shows up as a drop of its own, so the removed tables have
                        // something to point back to.
                        QCOMPARE(b.drops().last().entry.section, LoaderSchema::Section::ssdtDropOem);
                    }};
        // Listed in neither natural nor alphabetical order, so the right order cannot come from
        // the list by chance. Each file has a device name of its own, which makes a mix-up visible
        // in the byte comparison too.
        const Files numbered{{u"SSDT-A10.aml"_s, f.numbered.at(2)},
                             {u"SSDT-A2.aml"_s, f.numbered.at(1)},
                             {u"SSDT-A1.aml"_s, f.numbered.at(0)},
                             // macOS's AppleDouble file beside a copy on FAT: no table.
                             {u"._SSDT-A1.aml"_s, QByteArray("\x00\x05\x16\x07", 4)}};
        // Numbers in the names are compared as numbers, so A2 comes before A10. A plain comparison
        // of the texts would give A1, A10, A2.
        QTest::newRow("Clover natural order without SortedOrder")
            << Case{PlistType::clover,
                    clover({}),
                    numbered,
                    all + QStringList{u"SSDT-A1.aml"_s, u"SSDT-A2.aml"_s, u"SSDT-A10.aml"_s},
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        // No entry of the configuration names these tables; they load because they
                        // are in the folder.
                        QVERIFY(!b.tables().last().addedBy);
                        // The AppleDouble file is passed over silently and not reported as a
                        // damaged table.
                        QVERIFY(b.problems().isEmpty());
                    }};
        // The list sets both the order and the choice: SSDT-A2.aml is in the folder but not in the
        // list, so it does not load.
        QTest::newRow("Clover SortedOrder decides")
            << Case{PlistType::clover,
                    clover(PlistDict{{u"SortedOrder"_s, PlistArray{u"SSDT-A10.aml"_s, u"SSDT-A1.aml"_s}}}),
                    numbered,
                    all + QStringList{u"SSDT-A10.aml"_s, u"SSDT-A1.aml"_s},
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(b.tables().last().addedBy->section, LoaderSchema::Section::sortedOrder);
                        // SSDT-A1.aml is second in the list, hence index 1.
                        QCOMPARE(b.tables().last().addedBy->index, 1);
                    }};
        // The named file is left out and the others keep their natural order.
        QTest::newRow("Clover DisabledAML")
            << Case{PlistType::clover,
                    clover(PlistDict{{u"DisabledAML"_s, PlistArray{u"SSDT-A2.aml"_s}}}),
                    numbered,
                    all + QStringList{u"SSDT-A1.aml"_s, u"SSDT-A10.aml"_s},
                    {},
                    true,
                    {}};
        // The text names SSDT-A2.aml, but a section of the wrong type is ignored as a whole, so
        // the table still loads and the mistake is reported instead.
        QTest::newRow("Clover DisabledAML held as a text is a section problem")
            << Case{PlistType::clover,
                    clover(PlistDict{{u"DisabledAML"_s, u"SSDT-A2.aml"_s}}),
                    numbered,
                    all + QStringList{u"SSDT-A1.aml"_s, u"SSDT-A2.aml"_s, u"SSDT-A10.aml"_s},
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(b.config().problems.size(), 1);
                        const SectionProblem &problem = b.config().problems.first();
                        QCOMPARE(problem.section, LoaderSchema::Section::disabledAml);
                        // -1 stands for the section itself; an index from 0 up would point at one
                        // entry inside it.
                        QCOMPARE(problem.index, -1);
                        QCOMPARE(problem.found, PlistValue::Type::string);
                        QCOMPARE(problem.expected, QList<PlistValue::Type>{PlistValue::Type::array});
                        // The configuration's problem is passed on into the boot's own list, so a
                        // caller who reads just that list sees it.
                        QCOMPARE(b.problems().first().kind, BootProblem::Kind::sectionKind);
                    }};
        // Both devices have a _PS0, and the bridge admits the one in HDAS alone. No Count is set,
        // so it is the bridge that keeps GFX0's from being renamed.
        QTest::newRow("Clover TgtBridge keeps a patch to the device's body") << Case{
            PlistType::clover,
            clover(withPatches({cloverPatch("_PS0", "XPS0", {{u"TgtBridge"_s, QByteArray("HDAS")}})})),
            {},
            all,
            {},
            true,
            [](const BootedAcpi &b) {
                QCOMPARE(replacedOn(b, u"DSDT.aml"_s), 1);
                QCOMPARE(renamedIn(b.tables().at(0).bytes, "XPS0"), u"HDAS"_s);
                // A table without the bridge's name is not patched at all; the search does not
                // widen to the whole table.
                QCOMPARE(hitOn(onlyPatch(b), u"SSDT-1.aml"_s)->miss, PatchRule::Miss::bridgeNotFound);
            }};
        // Skip starts anew in every table. In the DSDT it passes over GFX0's _DSM and HDAS's is
        // replaced; in SSDT-1 it uses up the table's single match.
        QTest::newRow("Clover Count and Skip, in each table")
            << Case{PlistType::clover,
                    clover(withPatches({cloverPatch("_DSM", "XDSM", {{u"Skip"_s, 1}, {u"Count"_s, 1}})})),
                    {},
                    all,
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(renamedIn(b.tables().at(0).bytes, "XDSM"), u"HDAS"_s);
                        // Told apart from noMatch, because the name was there and it was the Skip
                        // that left nothing to replace.
                        QCOMPARE(hitOn(onlyPatch(b), u"SSDT-1.aml"_s)->miss, PatchRule::Miss::allSkipped);
                    }};
        QTest::newRow("Clover patches spare its folder's tables and what is Disabled")
            << Case{PlistType::clover,
                    clover(withPatches(
                        {cloverPatch("_DSM", "XDSM"), cloverPatch("_PS0", "XPS0", {{u"Disabled"_s, true}})})),
                    {{u"SSDT-USER.aml"_s, f.userSsdt}},
                    all + QStringList{u"SSDT-USER.aml"_s},
                    {},
                    true,
                    [](const BootedAcpi &b) {
                        QCOMPARE(b.patches().first().wouldHitAdded, QStringList{u"SSDT-USER.aml"_s});
                        QVERIFY(!b.patches().last().on);
                        // The disabled rename left the DSDT's _PS0 in place, while the enabled one
                        // beside it ran.
                        QVERIFY(b.tables().at(0).bytes.contains("_PS0"));
                    }};
    }

    void loaderRules()
    {
        // Each row is written to disk as an EFI, booted by the model and compared in three steps:
        // names and headers, then the bytes against the kit's loader, then the row's own check.
        QFETCH(Case, rule);
        QString error;
        const EfiFixture::Efi efi =
            EfiFixture::make(rule.loader, rule.config, rule.files, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(efi);
        QCOMPARE(booted.loader(), rule.loader);
        QCOMPARE(namesOf(booted.tables()), rule.booted);
        QCOMPARE(namesOf(booted.removed()), rule.removed);
        // Patches change a table's bytes, so this makes sure that every booted table still has a
        // header TableHeader::check has nothing to say against.
        for (const BootedTable &table : booted.tables())
            QCOMPARE(TableHeader::check(table.name, table.bytes).warnings, QStringList());
        if (rule.oracle) {
            // The kit's loader reads the same EFI from disk and not the model's result, so the two
            // answers come about separately.
            const QList<QByteArray> expected = EfiFixture::oracle(rule.loader, efi, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QList<QByteArray> model;
            for (const BootedTable &table : booted.tables())
                model << table.bytes;
            // Has to come before the loop, which uses the model's index on the expected list and
            // would run past its end if that were shorter.
            QCOMPARE(model.size(), expected.size());
            for (qsizetype i = 0; i < model.size(); ++i)
                QVERIFY2(model.at(i) == expected.at(i), qPrintable(booted.tables().at(i).name));
        }
        // Calling an empty std::function throws, hence the test. A QCOMPARE that fails inside the
        // check returns from the lambda alone, but Qt Test still records the failure for this row.
        if (rule.check)
            rule.check(booted);
    }

    // What the merge asks: the same machine with its new table and rename, and an entry of the
    // configuration switched off; the value asked of stays as it was.
    void whatIf()
    {
        const Fixtures &f = fixtures();
        QString error;
        const EfiFixture::Efi efi =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore({EfiFixture::add(u"SSDT-USER.aml"_s)}),
                             {{u"SSDT-USER.aml"_s, f.userSsdt}}, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(efi);
        // The firmware's three tables and the added one.
        QCOMPARE(booted.tables().size(), 4);

        BootedAcpi::WhatIf whatIf;
        PatchEntry rename;
        // The index given here is 0, the first patch, as the configuration has none of its own.
        rename.ref = EntryRef{LoaderSchema::Section::patch, 0, u"_DSM to XDSM"_s, {}, false};
        rename.find = "_DSM";
        rename.replace = "XDSM";
        rename.on = true;
        whatIf.patches << rename;
        whatIf.tables << BootedAcpi::ExtraTable{u"SSDT-NEW.aml"_s, f.numbered.first(), u"new"_s, true};
        // Names the entry to switch off by its reference, copied from the table it loaded. The
        // last table is SSDT-USER.aml, since added tables come after the firmware's.
        whatIf.off << *booted.tables().last().addedBy;
        const BootedAcpi next = booted.with(whatIf);

        QCOMPARE(namesOf(next.tables()),
                 (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s, u"SSDT-NEW.aml"_s}));
        const EntryRef &added = *next.tables().last().addedBy;
        QVERIFY(added.extra);
        // The configuration has one Add entry, index 0. The extra table is numbered after it even
        // though that entry is switched off, so references to existing entries stay valid.
        QCOMPARE(added.index, 1);
        // The extra table exists only in memory, yet it gets the path it would have in the table
        // folder.
        QCOMPARE(next.tables().last().file, u"ACPI/SSDT-NEW.aml"_s);
        QCOMPARE(next.patches().size(), 1);
        QVERIFY(next.patches().first().entry.extra);
        // Two in the DSDT, one in SSDT-1 and none in SSDT-2.
        QCOMPARE(next.patches().first().replaced(), 3);
        // The switched-off table is not there for the rename to miss.
        QVERIFY(next.patches().first().wouldHitAdded.isEmpty());
        // Asked again, a what-if counts on after the first.
        const BootedAcpi again = next.with(BootedAcpi::WhatIf{{rename}, {}, {}, {}, {}});
        // The first what-if's rename has index 0 in `next`, so the same rename asked for again
        // gets 1.
        QCOMPARE(again.patches().last().entry.index, 1);
        // The earlier rename runs first and has already turned each of the three _DSM into XDSM,
        // so the second finds nothing.
        QCOMPARE(again.patches().last().replaced(), 0);

        // with() returns a new model. These lines make sure that the one it was called on still
        // has its four tables and no patch.
        QCOMPARE(booted.tables().size(), 4);
        QVERIFY(booted.patches().isEmpty());
        QCOMPARE(booted.tables().last().name, u"SSDT-USER.aml"_s);
    }

    // Tables taken as not there (the program's earlier ones, when tables are made anew): whatever
    // names them, the configuration's entry or Clover's folder, but not a table the what-if adds.
    void offTables()
    {
        const Fixtures &f = fixtures();
        QString error;
        const EfiFixture::Efi openCore =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore({EfiFixture::add(u"SSDT-USER.aml"_s)}),
                             {{u"SSDT-USER.aml"_s, f.userSsdt}}, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(openCore);
        // The name is given in lower case and still takes away SSDT-USER.aml: file names are
        // compared without regard to case.
        QCOMPARE(namesOf(booted.with({}, {u"ssdt-user.aml"_s}).tables()),
                 (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s}));

        // An empty Clover configuration loads whatever its folder holds, so there is no entry to
        // switch off here and the name alone has to keep a file out.
        const EfiFixture::Efi cloverEfi = EfiFixture::make(
            PlistType::clover, clover({}),
            {{u"SSDT-USER.aml"_s, f.userSsdt}, {u"SSDT-NEW.aml"_s, f.numbered.first()}}, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        BootedAcpi::WhatIf whatIf;
        // The extra table has the name of a file that is taken as not there, but other bytes:
        // DVA2, where the file holds DVA1. This shows which of the two was loaded.
        whatIf.tables << BootedAcpi::ExtraTable{u"SSDT-NEW.aml"_s, f.numbered.at(1), u"new"_s, true};
        const BootedAcpi folder =
            EfiFixture::boot(cloverEfi).with(whatIf, {u"SSDT-USER.aml"_s, u"SSDT-NEW.aml"_s});
        QCOMPARE(namesOf(folder.tables()),
                 (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s, u"SSDT-NEW.aml"_s}));
        // Names alone would also fit if the folder's file had loaded and the extra one had been
        // left out; the bytes rule that out.
        QCOMPARE(folder.tables().last().bytes, f.numbered.at(1));
        // Asked again, the tables stay off.
        QCOMPARE(folder.with({}).tables().size(), 4);
    }

    // Input the loader cannot follow is a problem of the model's result; the firmware's tables
    // are booted as far as the rest allows, never a crash.
    void badInput_data()
    {
        // Has to carry the name that QFETCH uses in badInput().
        QTest::addColumn<BadInput>("input");
        const Fixtures &f = fixtures();
        // Every row expects just these three: one bad entry or file costs its own effect and none
        // of the firmware's tables.
        const QStringList all{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s};
        // Shared by the rows that need a valid configuration and a valid table, so that the damage
        // alone is what goes wrong.
        const PlistDict addUser = EfiFixture::openCore({EfiFixture::add(u"SSDT-USER.aml"_s)});
        const Files user{{u"SSDT-USER.aml"_s, f.userSsdt}};
        // A well-formed property list, but with neither loader's ACPI section it cannot be taken
        // for a configuration of either.
        QTest::newRow("neither OpenCore's nor Clover's") << BadInput{PlistType::openCore,
                                                                     PlistDict{{u"Kernel"_s, PlistDict()}},
                                                                     {},
                                                                     {},
                                                                     BootProblem::Kind::configNotRead,
                                                                     all};
        // The EFI is made with a valid file first and then overwritten with XML that breaks off
        // inside the dictionary, so the parser fails and not the search for the file.
        QTest::newRow("a damaged property list") << BadInput{
            PlistType::openCore,
            addUser,
            user,
            [](const EfiFixture::Efi &efi) { overwrite(efi.config, "<?xml version=\"1.0\"?><plist><dict>"); },
            BootProblem::Kind::configNotRead,
            all};
        QTest::newRow("no table folder")
            << BadInput{PlistType::openCore,
                        addUser,
                        user,
                        [](const EfiFixture::Efi &efi) { QDir(efi.tables).removeRecursively(); },
                        BootProblem::Kind::tableFolderMissing,
                        all};
        // The opposite of a missing folder: the folder is there, and the entry names a file it
        // does not have.
        QTest::newRow("a table the folder does not hold")
            << BadInput{PlistType::openCore,
                        EfiFixture::openCore({EfiFixture::add(u"SSDT-NONE.aml"_s)}),
                        {},
                        {},
                        BootProblem::Kind::fileMissing,
                        all};
        // Twenty bytes are fewer than the 36 of an ACPI table header, so not even the header can
        // be read in full.
        QTest::newRow("a table cut short") << BadInput{PlistType::openCore,
                                                       addUser,
                                                       {{u"SSDT-USER.aml"_s, f.userSsdt.left(20)}},
                                                       {},
                                                       BootProblem::Kind::tableDamaged,
                                                       all};
        // The name exists but cannot be opened as a file, which is reported apart from a missing
        // one. The row lists no files, so that the name is free for the folder.
        QTest::newRow("a table that is a folder")
            << BadInput{PlistType::openCore,
                        addUser,
                        {},
                        [](const EfiFixture::Efi &efi) { QDir(efi.tables).mkdir(u"SSDT-USER.aml"_s); },
                        BootProblem::Kind::fileUnreadable,
                        all};
        QTest::newRow("a link out of the EFI")
            << BadInput{PlistType::openCore,
                        addUser,
                        {},
                        [](const EfiFixture::Efi &efi) {
                            // The link's target is a valid SSDT in the firmware's folder. The
                            // table would load if the link were followed, so it is the place it
                            // leads to that counts against it.
                            QFile::link(efi.firmware + u"/SSDT-1.aml"_s, efi.tables + u"/SSDT-USER.aml"_s);
                        },
                        BootProblem::Kind::linkOutside,
                        all};
        // Five bytes for four would move everything behind the match and leave the table's inner
        // lengths wrong, so the patch is reported and not applied.
        QTest::newRow("Clover: a patch that changes the length")
            << BadInput{PlistType::clover,
                        clover(withPatches({cloverPatch("_DSM", "XDSM0")})),
                        {},
                        {},
                        BootProblem::Kind::patchMalformed,
                        all};
        // The file's name makes it the replacement DSDT but its header says SSDT. The signature
        // decides: the file is refused and the firmware's DSDT stays.
        QTest::newRow("Clover: a DSDT file that is an SSDT") << BadInput{PlistType::clover,
                                                                         clover({}),
                                                                         {{u"DSDT.aml"_s, f.userSsdt}},
                                                                         {},
                                                                         BootProblem::Kind::wrongSignature,
                                                                         all};
        // A replacement that cannot be found must not cost the machine its DSDT, so the firmware's
        // is kept.
        QTest::newRow("Clover: DSDT/Name naming no file")
            << BadInput{PlistType::clover,
                        clover(PlistDict{{u"DSDT"_s, PlistDict{{u"Name"_s, u"DSDT-X.aml"_s}}}}),
                        {},
                        {},
                        BootProblem::Kind::fileMissing,
                        all};
    }
    void badInput()
    {
        QFETCH(BadInput, input);
        QString error;
        const EfiFixture::Efi efi =
            EfiFixture::make(input.loader, input.config, input.files, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Comes after make(), which writes the files that the damage changes, and before boot(),
        // which reads them.
        if (input.damage)
            input.damage(efi);
        const BootedAcpi booted = EfiFixture::boot(efi);
        // Looks for the expected kind among all the problems, because one cause may bring others
        // with it.
        QVERIFY(std::any_of(booted.problems().cbegin(), booted.problems().cend(),
                            [&](const BootProblem &p) { return p.kind == input.problem; }));
        QCOMPARE(namesOf(booted.tables()), input.booted);
        // The name is not enough, since a replacement may be called DSDT.aml too. The bytes show
        // that the firmware's own DSDT booted and that no patch touched it.
        QCOMPARE(booted.tables().first().bytes, fixtures().dsdt);
    }

    // The DSDT loads first, whatever order the firmware's tables were read in.
    void dsdtLoadsFirst()
    {
        QString error;
        // The DSDT stands second here, so a model that just kept the order given would start with
        // SSDT-1.
        const QList<FirmwareTable> readLater{{u"SSDT-1.aml"_s, fixtures().ssdtOne},
                                             {u"DSDT.aml"_s, fixtures().dsdt},
                                             {u"SSDT-2.aml"_s, fixtures().ssdtTwo}};
        const EfiFixture::Efi efi =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore({}), {}, readLater, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The DSDT moves to the front and the two SSDTs keep their order among themselves.
        QCOMPARE(namesOf(EfiFixture::boot(efi).tables()),
                 (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s}));
    }

    // A configuration of ten thousand entries is read and booted in seconds, not minutes.
    void tenThousandEntries()
    {
        PlistArray add;
        PlistArray patches;
        for (int i = 0; i < 5000; ++i) {
            // Entries with an even number are on, so 2500 of the 5000 ask for a table.
            add << EfiFixture::add(u"SSDT-%1.aml"_s.arg(i), i % 2 == 0);
            // Each Find is different: for 1234 it is the digits 1012 and a byte of value 234. A
            // hundred numbers in a row share the same four digits, and the last byte tells them
            // apart. Find and Replace are both five bytes long, so the lengths match.
            patches << ocPatch(QByteArray::number(100000 + i).left(4) + QByteArray(1, char(i % 250)),
                               QByteArray("ZZZZ") + QByteArray(1, char(i % 250)),
                               {{u"TableSignature"_s, QByteArray("DSDT")}});
        }
        QString error;
        // SSDT-0.aml is the one file in the folder, so every other enabled entry leads to a
        // missing table.
        const EfiFixture::Efi efi =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore(add, patches),
                             {{u"SSDT-0.aml"_s, fixtures().userSsdt}}, firmware(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QElapsedTimer clock;
        // Started after the EFI is made, so the time covers reading and booting and not the
        // writing of the fixture.
        clock.start();
        const BootedAcpi booted = EfiFixture::boot(efi);
        qInfo("10,000 entries read and booted in %lld ms", clock.elapsed());
        // The switched-off entries are counted too: they are read and kept, just not loaded.
        QCOMPARE(booted.config().add.size(), 5000);
        QCOMPARE(booted.patches().size(), 5000);
        // The added table still comes last, after the firmware's three.
        QCOMPARE(namesOf(booted.tables()).last(), u"SSDT-0.aml"_s);
        // Every other table the configuration loads is not in its folder.
        int missing = 0;
        for (const BootProblem &problem : booted.problems())
            missing += problem.kind == BootProblem::Kind::fileMissing;
        // 2500 entries are on and SSDT-0.aml is found, which leaves 2499. An entry that is off is
        // not reported for its missing file.
        QCOMPARE(missing, 2499);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestBootedAcpi)
#include "tst_bootedacpi.moc"
