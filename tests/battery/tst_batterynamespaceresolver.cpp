/*
 * Covers the path from table listings to a method body that can be moved into another table.
 * Listings are turned into records, the records into a sorted index of paths with a type and a
 * confidence, and the index is used to rewrite the names in a body and to list the External lines
 * it then needs. A confidence of 2 marks a declared object and 1 an object known from an External
 * line only, and many expectations rest on that difference. The last tests take the text helpers
 * underneath one by one: brace matching, block ranges, declaration ends and the skipping of
 * strings and comments.
 */
#include "acpi/DSDT.h"
#include "acpi/NamespaceIndex.h"
#include "battery/BatteryNameSearch.h"
#include "battery/BatteryNamespaceResolver.h"
#include "support/TestInternals.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A table record as the loader makes it from a listing: its lines and their namespace index.
AcpiTableRecordPtr record(const QString &listing)
{
    // The paths are computed from the lines read back out of the record, so setLines has to come
    // first.
    auto table = std::make_shared<AcpiTableRecord>();
    table->setLines(listing.split(u'\n'));
    table->paths = NamespaceIndex::getPaths(table->lines());
    return table;
}

// Gives the type and confidence of the first entry with exactly this path, as in MethodObj/2. An
// absent path gives an empty text, so comparing with QString() states that the index must not hold
// the path.
QString typeAt(const QList<BatteryNamespaceObject> &index, const QString &path)
{
    for (const BatteryNamespaceObject &object : index) {
        if (object.path == path)
            return object.type + u"/"_s + QString::number(object.confidence);
    }
    return {};
}

// The type of a Name is worked out by a function passed in, here the one the DSDT code provides,
// so these results depend on its rules too.
QList<BatteryNamespaceObject> collect(const QList<AcpiTableRecordPtr> &records)
{
    return BatteryNamespaceResolver::collectObjects(
        records, [](const QString &declaration) { return DSDT::detectNameType(declaration); });
}

// The listing mixes real declarations with traps for a line-based reader: dump lines whose text
// column holds braces or parentheses, a brace inside a string, and a path reopened by a later
// Scope. The Field over LPC2 opens its block eight lines below its header, counting the comment
// and the blank line. Adding or removing lines there changes what the test proves.
const QString dsdtListing = uR"asl(DefinitionBlock ("", "DSDT", 2, "TABRI", "RESOLV", 0x00000001)
{
    Scope (_SB)
    {
        Device (PCI0)
        {
            Device (LPCB)
            {
            }
        }
    }

    Scope (_SB.PCI0.LPCB)
    {
        Device (EC0)
        {

    0061: 5B 82 45 43 30 5F 7D 7B 7B                    // [.EC0_}{{

            Name (_HID, EisaId ("PNP0C09") /* Embedded Controller Device */)  // _HID: Hardware ID
            Mutex (ECMX, 0x01)
            Name (PKG0, Package (0x02)

    0070: 08 50 4B 47 30 12 05 02 0A 28 0A 29                // .PKG0...(.).

            {
                0x28,
                0x29
            })
            OperationRegion (ERAM, EmbeddedControl, Zero, 0xFF)
            Field (ERAM, ByteAcc, Lock, Preserve)
            {
                Offset (0x60),
                BDC0,   16,
                LOCK,   8
            }
            Method (ECRD, 1, Serialized)
            {
                Store ("}", Debug)
                Return (Arg0)
            }
            Method (GBIF, 1, Serialized)
            {
                OperationRegion (ECMR, SystemMemory, Arg0, 0x10)
                Field (ECMR, ByteAcc, Lock, Preserve)
                {
                    BSRC,   16
                }
                Return (BSRC)
            }
        }

        OperationRegion (LPC2, PCI_Config, 0x40, 0x10)
        Field (LPC2, AnyAcc, NoLock, Preserve)
        /*
         * A header whose block starts too far below it: no units.
         *
         *
         *
         */

        {
            FARU,   8
        }
    }

    Device (_SB.BAT0)
    {
        PowerResource (PBAT, 0x00, 0x0000)
        {
            Name (_STA, One)
        }
    }

    Scope (_TZ)
    {
        ThermalZone (TZ0)
        {
            Name (PPFG, Zero)
            Method (_TMP, 0, Serialized)
            {
                Name (TMPV, 0x0BB8)
                Return (TMPV)
            }
        }
    }
})asl"_s;

// Raw string, so the backslash before _SB in the Store line is a literal one. The External lines
// use the padded spelling _SB_ and EC0_, and must still meet the DSDT's _SB and EC0 entries in the
// index.
const QString ssdtListing = uR"asl(DefinitionBlock ("", "SSDT", 2, "TABRI", "RESOLVS", 0x00000001)
{
    External (_SB_.PCI0.LPCB.EC0_.ECRD, MethodObj)    // 1 Arguments
    External (_SB_.PCI0.LPCB.EC0_.XTRA, IntObj)
    External (BAT0, DeviceObj)
    External (_SB_.PCI0.LPCB.EC0_.PKG0, UnknownObj)
    // External (_SB_.HIDE, MethodObj)
    /* External (_SB_.HID2, MethodObj) */

    OperationRegion (ROOT, SystemMemory, 0x10, 0x10)
    Method (_SB.PCI0.LPCB.EC0.XQ01, 0, NotSerialized)
    {
        Store ("External (\_SB.HID3, MethodObj)", Debug)
    }
})asl"_s;

} // namespace

// The namespace index of the loaded tables and the resolution of names in a moved method body.
class TestBatteryNamespaceResolver : public QObject {
    Q_OBJECT

private slots:
    // Candidates are keys, without a leading backslash, in the order they are to be tried. A plain
    // name is tried in the scope itself and then with one segment less each time, down to the
    // root.
    void lookupCandidates_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("plain name searches upward") << u"ECRD"_s << u"\\_SB.PCI0.LPCB.EC0.BAT0"_s
                                                    << QStringList{u"_SB.PCI0.LPCB.EC0.BAT0.ECRD"_s,
                                                                   u"_SB.PCI0.LPCB.EC0.ECRD"_s,
                                                                   u"_SB.PCI0.LPCB.ECRD"_s,
                                                                   u"_SB.PCI0.ECRD"_s,
                                                                   u"_SB.ECRD"_s,
                                                                   u"ECRD"_s};
        // Each caret drops one segment of the scope: BAT0, then EC0, which leaves _SB.PCI0.LPCB. A
        // prefix also turns the upward search off, so there is one candidate.
        QTest::newRow("carets name one place")
            << u"^^ECRD"_s << u"\\_SB.PCI0.LPCB.EC0.BAT0"_s << QStringList{u"_SB.PCI0.LPCB.ECRD"_s};
        // The scope has two segments for three carets. The surplus caret stops at the root and the
        // name is still looked up there.
        QTest::newRow("more carets than segments") << u"^^^X"_s << u"\\_SB.EC0"_s << QStringList{u"X"_s};
        QTest::newRow("absolute") << u"\\_SB_.PCI0.EC0_"_s << u"\\_SB.BAT0"_s
                                  << QStringList{u"_SB.PCI0.EC0"_s};
        // The interpreter searches the scopes above for a single name segment only.
        QTest::newRow("dotted names one place")
            << u"EC0.B1CH"_s << u"\\_SB.PCI0"_s << QStringList{u"_SB.PCI0.EC0.B1CH"_s};
        QTest::newRow("from the root") << u"XYZ"_s << u"\\"_s << QStringList{u"XYZ"_s};
        // The reference is upper-cased and loses its padding underscore before the candidates are
        // built, so they compare directly with index keys.
        QTest::newRow("name as a key")
            << u"gbi_"_s << u"\\_SB.EC0"_s << QStringList{u"_SB.EC0.GBI"_s, u"_SB.GBI"_s, u"GBI"_s};
        QTest::newRow("caret alone names the parent") << u"^"_s << u"\\_SB.EC0"_s << QStringList{u"_SB"_s};
        // With no name after the carets and no scope left, there is nothing to name, so the list
        // is empty rather than holding an empty key.
        QTest::newRow("carets alone above the root") << u"^^^"_s << u"\\_SB.EC0"_s << QStringList();
        QTest::newRow("blank") << u"  "_s << u"\\_SB"_s << QStringList();
        QTest::newRow("backslash alone") << u"\\"_s << u"\\_SB"_s << QStringList();
    }
    void lookupCandidates()
    {
        QFETCH(QString, reference);
        QFETCH(QString, scope);
        QFETCH(QStringList, candidates);
        QCOMPARE(BatteryNamespaceResolver::lookupCandidates(reference, scope), candidates);
    }

    // Declared objects win wherever they are on the search path; an entry that only an External
    // line gives counts where none is declared.
    void nameSearch_data()
    {
        // All rows search from the method \_SB.PCI0.EC0.BTST, so the first caret leads to EC0 and
        // the second to PCI0.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("found");
        // EC0.NBST is nearer but has confidence 1. The search goes on to _SB.NBST with confidence
        // 2 and takes that.
        QTest::newRow("declared above an External-only entry of the scope") << u"NBST"_s << u"_SB.NBST"_s;
        QTest::newRow("declared in the scope itself") << u"BDC0"_s << u"_SB.PCI0.EC0.BDC0"_s;
        QTest::newRow("External-only where nothing is declared") << u"XTRA"_s << u"_SB.PCI0.EC0.XTRA"_s;
        // With no declared XTR2 the order of the search decides, so the entry in PCI0 comes before
        // the one at the root.
        QTest::newRow("the nearest of two External-only entries") << u"XTR2"_s << u"_SB.PCI0.XTR2"_s;
        // From a method a relative path of several segments names objects in the method only.
        QTest::newRow("dotted is not searched upward") << u"PCI0.EC0.BDC0"_s << QString();
        QTest::newRow("dotted from the method") << u"EC0.BDC0"_s << QString();
        QTest::newRow("a prefix names one place, External-only or not")
            << u"^NBST"_s << u"_SB.PCI0.EC0.NBST"_s;
        QTest::newRow("a prefixed path") << u"^^EC0.BDC0"_s << u"_SB.PCI0.EC0.BDC0"_s;
        QTest::newRow("absolute External-only") << u"\\_SB.PCI0.EC0.NBST"_s << u"_SB.PCI0.EC0.NBST"_s;
        QTest::newRow("nothing") << u"NONE"_s << QString();
    }
    void nameSearch()
    {
        QFETCH(QString, reference);
        QFETCH(QString, found);
        // The third value is the confidence. NBST and BDC0 both appear twice, once with the near
        // entry External-only and once with both declared, so distance and confidence are tested
        // apart.
        const BatteryNameSearch search(QList<BatteryNamespaceObject>{
            {u"\\_SB.PCI0.EC0.NBST"_s, u"UnknownObj"_s, 1},
            {u"\\_SB.NBST"_s, u"PkgObj"_s, 2},
            {u"\\_SB.PCI0.EC0.BDC0"_s, u"FieldUnitObj"_s, 2},
            {u"\\_SB.BDC0"_s, u"IntObj"_s, 2},
            {u"\\_SB.PCI0.EC0.XTRA"_s, u"IntObj"_s, 1},
            {u"\\_SB.PCI0.XTR2"_s, u"IntObj"_s, 1},
            {u"\\XTR2"_s, u"IntObj"_s, 1},
        });
        QCOMPARE(search.find(reference, u"\\_SB.PCI0.EC0.BTST"_s), found);
        // A declaration the engine learns of later (a controller's field) is declared from then on.
        BatteryNameSearch learned = search;
        // The entry for EC0.NBST already exists with confidence 1. Declaring it lifts it above
        // _SB.NBST, so the nearer path now wins. A copy is used because the first search is const,
        // and the check repeats unchanged for each row.
        learned.declare(u"_SB.PCI0.EC0.NBST"_s);
        QCOMPARE(learned.find(u"NBST"_s, u"\\_SB.PCI0.EC0.BTST"_s), u"_SB.PCI0.EC0.NBST"_s);
    }

    // Both records go into one call, so that External lines of the SSDT can meet declarations of
    // the DSDT.
    void collectObjects()
    {
        const QList<BatteryNamespaceObject> index = collect({record(dsdtListing), record(ssdtListing)});
        // Plain string order of the paths. Equal neighbours would pass this check, so it says
        // nothing about duplicates.
        QVERIFY(std::is_sorted(index.cbegin(), index.cend(),
                               [](const auto &a, const auto &b) { return a.path < b.path; }));
        // Declared in a Device inside a Scope, behind hex lines whose dump shows braces.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.ECMX"_s), u"MutexObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.ERAM"_s), u"OpRegionObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.BDC0"_s), u"FieldUnitObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.LOCK"_s), u"FieldUnitObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0"_s), u"DeviceObj/2"_s);
        // The Name is read across the hex line and its "(" and ")" bytes.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.PKG0"_s), u"PkgObj/2"_s);
        // EisaId yields an integer, so the Name counts as IntObj although its value is written as
        // a string.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0._HID"_s), u"IntObj/2"_s);
        // After the EC, in the bridge's scope.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.LPC2"_s), u"OpRegionObj/2"_s);
        // This fails if the braces in the dump line or in the string of ECRD are counted, since
        // EC0 would then seem to reach past its end.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.LPC2"_s), QString());
        // A field whose block opens more than seven lines below its header has no units.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.FARU"_s), QString());
        // The External line of a declared method: the declaration's entry.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.ECRD"_s), u"MethodObj/2"_s);
        // Known from an External line only.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.XTRA"_s), u"IntObj/1"_s);
        // The External line gives the bare name BAT0, which is entered at the root. It is not
        // merged with the declared \_SB.BAT0.
        QCOMPARE(typeAt(index, u"\\BAT0"_s), u"DeviceObj/1"_s);
        // An SSDT's root region, and the method it declares by path.
        QCOMPARE(typeAt(index, u"\\ROOT"_s), u"OpRegionObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.XQ01"_s), u"MethodObj/2"_s);
        // A method's own region and field list are objects of the method, not of the device.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.GBIF.ECMR"_s), u"OpRegionObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.GBIF.BSRC"_s), u"FieldUnitObj/2"_s);
        // The unit must not turn up a level too high, where a name search from another method of
        // the device would find it.
        QCOMPARE(typeAt(index, u"\\_SB.PCI0.LPCB.EC0.BSRC"_s), QString());
        // Declarations in a ThermalZone or a PowerResource (a method of it too) are in its scope,
        // though the table's namespace entries leave it out of their paths.
        QCOMPARE(typeAt(index, u"\\_TZ.TZ0"_s), u"ThermalZoneObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_TZ.TZ0.PPFG"_s), u"IntObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_TZ.TZ0._TMP"_s), u"MethodObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_TZ.TZ0._TMP.TMPV"_s), u"IntObj/2"_s);
        // Had the thermal zone been left out of the scope, PPFG would be entered here instead.
        QCOMPARE(typeAt(index, u"\\_TZ.PPFG"_s), QString());
        QCOMPARE(typeAt(index, u"\\_SB.BAT0.PBAT"_s), u"PowerResObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.BAT0.PBAT._STA"_s), u"IntObj/2"_s);
        // The same check for the power resource: its _STA must not pass for the battery's own.
        QCOMPARE(typeAt(index, u"\\_SB.BAT0._STA"_s), QString());
        // External lines inside comments and strings are no External lines.
        QCOMPARE(typeAt(index, u"\\_SB.HIDE"_s), QString());
        QCOMPARE(typeAt(index, u"\\_SB.HID2"_s), QString());
        // The string holds a complete External line, so a plain text search would have entered it.
        QCOMPARE(typeAt(index, u"\\_SB.HID3"_s), QString());
    }

    // PKG1 is given a bare name as its value, which shows no type. The External line supplies
    // PkgObj, while the confidence stays at 2 because the Name is a declaration. The records hold
    // bare lines without a DefinitionBlock, which is enough for both kinds of entry.
    void entryRule()
    {
        // An untyped declaration takes the type of a typed External line and stays declared; a
        // typed declaration keeps its own.
        const AcpiTableRecordPtr ssdt =
            record(u"External (_SB_.PKG1, PkgObj)\nExternal (_SB_.NAM1, IntObj)"_s);
        const AcpiTableRecordPtr dsdt =
            record(u"Scope (_SB)\n{\n    Name (PKG1, XYZW)\n    Name (NAM1, \"text\")\n}"_s);
        const QList<BatteryNamespaceObject> index = collect({dsdt, ssdt});
        QCOMPARE(typeAt(index, u"\\_SB.PKG1"_s), u"PkgObj/2"_s);
        QCOMPARE(typeAt(index, u"\\_SB.NAM1"_s), u"IntObj/2"_s);
        const QList<BatteryNamespaceObject> typed =
            collect({record(u"Scope (_SB)\n{\n    Name (PKG1, Package (0x01) { One })\n}"_s), ssdt});
        QCOMPARE(typeAt(typed, u"\\_SB.PKG1"_s), u"PkgObj/2"_s);
    }

    // Objects known from parsed devices are laid over the index. B1CH rises from UnknownObj/1 to
    // FieldUnitObj/2, and ECRD, which no device declares, keeps its MethodObj/1. The devices
    // themselves become entries too.
    void mergeDeviceObjects()
    {
        const QList<BatteryNamespaceObject> index{{u"\\_SB.EC0.B1CH"_s, u"UnknownObj"_s, 1},
                                                  {u"\\_SB.EC0.ECRD"_s, u"MethodObj"_s, 1}};
        BatteryDevice battery;
        battery.path = u"\\_SB.EC0.BAT0"_s;
        battery.scope = u"\\_SB.EC0"_s;
        AslMethodDecl bst;
        bst.name = u"_BST"_s;
        bst.scope = battery.path;
        // The second method is default-made and has no name. It must be left out, as its path
        // would otherwise be the bare scope or a broken one.
        battery.methods = {bst, AslMethodDecl{}};
        battery.names = {{u"Name (PBST, Package (0x04) {})"_s, u"PkgObj"_s, u"PBST"_s, battery.path}};
        EcDevice ec;
        ec.path = u"\\_SB.EC0"_s;
        AslFieldBlock block;
        AslFieldUnit b1ch;
        b1ch.name = u"B1CH"_s;
        b1ch.bitLength = 16;
        b1ch.scope = ec.path;
        // The same for field units: the nameless one adds no entry.
        block.fields = {b1ch, AslFieldUnit{}};
        ec.scopeFields = {block};
        ec.mutexs = {{u"Mutex (ECMX, 0x01)"_s, u"MutexObj"_s, u"ECMX"_s, 1, u"\\_SB.EC0"_s}};
        const QList<BatteryNamespaceObject> merged =
            BatteryNamespaceResolver::mergeDeviceObjects({battery}, {ec}, index);
        // The result is sorted again after the merge. Digits come before letters and the
        // underscore after the capitals, hence B1CH before BAT0 and PBST before _BST.
        QCOMPARE(merged, (QList<BatteryNamespaceObject>{{u"\\_SB.EC0"_s, u"DeviceObj"_s, 2},
                                                        {u"\\_SB.EC0.B1CH"_s, u"FieldUnitObj"_s, 2},
                                                        {u"\\_SB.EC0.BAT0"_s, u"DeviceObj"_s, 2},
                                                        {u"\\_SB.EC0.BAT0.PBST"_s, u"PkgObj"_s, 2},
                                                        {u"\\_SB.EC0.BAT0._BST"_s, u"MethodObj"_s, 2},
                                                        {u"\\_SB.EC0.ECMX"_s, u"MutexObj"_s, 2},
                                                        {u"\\_SB.EC0.ECRD"_s, u"MethodObj"_s, 1}}));
    }

    // The columns are the body, the keys that must get no External line, the rewritten body, the
    // External lines in order of first use, and the names left over as written. Every body is
    // treated as that of \_SB.PCI0.LPCB.EC0.BAT0._BST, so searches begin there.
    void resolveBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QStringList>("externals");
        QTest::addColumn<QStringList>("unresolved");
        // An External-only ECRD lies nearer, in BAT0, but the declared one in EC0 is taken. ECRD
        // stands before B1CH in the text and so comes first among the External lines.
        QTest::newRow("relative name becomes its path")
            << u"Return (ECRD (B1CH))"_s << QStringList()
            << u"Return (\\_SB.PCI0.LPCB.EC0.ECRD (\\_SB.PCI0.LPCB.EC0.B1CH))"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.ECRD, MethodObj)"_s,
                           u"External (\\_SB.PCI0.LPCB.EC0.B1CH, FieldUnitObj)"_s}
            << QStringList();
        // The text needs no change, yet the object still lives in another table, so the External
        // line is needed all the same.
        QTest::newRow("absolute stays, still External")
            << u"Return (\\_SB.PCI0.LPCB.EC0.ECRD ())"_s << QStringList()
            << u"Return (\\_SB.PCI0.LPCB.EC0.ECRD ())"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.ECRD, MethodObj)"_s} << QStringList();
        // The first caret leaves the method for BAT0 and the second leaves BAT0 for EC0, where
        // B1CH is declared.
        QTest::newRow("carets") << u"Store (^^B1CH, Local0)"_s << QStringList()
                                << u"Store (\\_SB.PCI0.LPCB.EC0.B1CH, Local0)"_s
                                << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.B1CH, FieldUnitObj)"_s}
                                << QStringList();
        // A relative path of several segments names the one place below the method: not searched
        // upward (the interpreter does not, so it names nothing here).
        QTest::newRow("dotted path is not searched upward")
            << u"Store (PCI0.LPCB.EC0.B1CH, Local0)"_s << QStringList()
            << u"Store (PCI0.LPCB.EC0.B1CH, Local0)"_s << QStringList()
            << QStringList{u"PCI0.LPCB.EC0.B1CH"_s};
        // iasl's External lines in the method's scope (\_SB.PCI0.LPCB.EC0.BAT0.NBST) are no
        // objects: the package \_SB declares further up is what the interpreter finds.
        QTest::newRow("a declaration above an External-only entry")
            << u"Store (NDBS, Index (NBST, Arg0))"_s << QStringList()
            << u"Store (\\_SB.NDBS, Index (\\_SB.NBST, Arg0))"_s
            << QStringList{u"External (\\_SB.NDBS, PkgObj)"_s, u"External (\\_SB.NBST, PkgObj)"_s}
            << QStringList();
        // PBST is declared both in BAT0 and in \_SB. With equal confidence the nearer one is
        // taken.
        QTest::newRow("a nearer declaration wins")
            << u"Return (PBST)"_s << QStringList() << u"Return (\\_SB.PCI0.LPCB.EC0.BAT0.PBST)"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.BAT0.PBST, PkgObj)"_s} << QStringList();
        QTest::newRow("External-only where nothing is declared")
            << u"Return (XTRA)"_s << QStringList() << u"Return (\\_SB.PCI0.LPCB.EC0.XTRA)"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.XTRA, IntObj)"_s} << QStringList();
        // The firmware expects it may be missing: nothing to report.
        QTest::newRow("External-only behind a CondRefOf")
            << u"If (CondRefOf (XTRA)) { Return (XTRA) }"_s << QStringList()
            << u"If (CondRefOf (\\_SB.PCI0.LPCB.EC0.XTRA)) { Return (\\_SB.PCI0.LPCB.EC0.XTRA) }"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.XTRA, IntObj)"_s} << QStringList();
        // Name declares B1CH and CreateWordField declares ECRD inside the body, so both stay bare
        // although the index holds objects of those names. PBST is only used there and is
        // rewritten.
        QTest::newRow("local names stay")
            << u"Name (B1CH, Zero)\nCreateWordField (PBST, One, ECRD)\nStore (ECRD, B1CH)"_s << QStringList()
            << u"Name (B1CH, Zero)\nCreateWordField (\\_SB.PCI0.LPCB.EC0.BAT0.PBST, One, ECRD)\nStore (ECRD, B1CH)"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.BAT0.PBST, PkgObj)"_s} << QStringList();
        QTest::newRow("strings and comments stay")
            << u"Store (\"ECRD B1CH\", Debug) // ECRD\n/* B1CH */ Return (One)"_s << QStringList()
            << u"Store (\"ECRD B1CH\", Debug) // ECRD\n/* B1CH */ Return (One)"_s << QStringList()
            << QStringList();
        // The name is found and rewritten like others, but it is the very method being moved, so
        // no External line is made for it.
        QTest::newRow("inside the method itself: no External")
            << u"Return (_BST)"_s << QStringList() << u"Return (\\_SB.PCI0.LPCB.EC0.BAT0._BST)"_s
            << QStringList() << QStringList();
        // Exclusion works on keys, without the leading backslash, and suppresses the External line
        // only. The reference still becomes a full path.
        QTest::newRow("excluded key: rewritten, no External")
            << u"Return (B1CH)"_s << QStringList{u"_SB.PCI0.LPCB.EC0.B1CH"_s}
            << u"Return (\\_SB.PCI0.LPCB.EC0.B1CH)"_s << QStringList() << QStringList();
        // Both objects are UnknownObj in the index. UNKM is followed by an opening parenthesis,
        // which makes it MethodObj in the External line, while UNKV stays UnknownObj. The argument
        // on the next line shows that a call may span lines.
        QTest::newRow("unknown object called is a method")
            << u"UNKM (\n  One)\nStore (UNKV, Local0)"_s << QStringList()
            << u"\\_SB.PCI0.UNKM (\n  One)\nStore (\\_SB.PCI0.UNKV, Local0)"_s
            << QStringList{u"External (\\_SB.PCI0.UNKM, MethodObj)"_s,
                           u"External (\\_SB.PCI0.UNKV, UnknownObj)"_s}
            << QStringList();
        // A name that is not found stays as written and gets no External line. It is reported
        // instead, so that the caller can act on it.
        QTest::newRow("not in the index") << u"Return (NONE)"_s << QStringList() << u"Return (NONE)"_s
                                          << QStringList() << QStringList{u"NONE"_s};
        QTest::newRow("one External per object")
            << u"Add (B1CH, B1CH, Local0)"_s << QStringList()
            << u"Add (\\_SB.PCI0.LPCB.EC0.B1CH, \\_SB.PCI0.LPCB.EC0.B1CH, Local0)"_s
            << QStringList{u"External (\\_SB.PCI0.LPCB.EC0.B1CH, FieldUnitObj)"_s} << QStringList();
        // A call reaches the first method up the search path, past a data object of that name; a
        // reference that is no call takes the nearest object.
        QTest::newRow("call past a buffer of the same name")
            << u"ADBG (\"x\")\nStore (ADBG, Local0)"_s << QStringList()
            << u"\\ADBG (\"x\")\nStore (\\_SB.ADBG, Local0)"_s
            << QStringList{u"External (\\ADBG, MethodObj)"_s, u"External (\\_SB.ADBG, BuffObj)"_s}
            << QStringList();
        // The path is absolute, so there is no search upward to \ADBG. It names a buffer, which
        // cannot be called, and is reported in the spelling of the body.
        QTest::newRow("call with no method in reach")
            << u"Return (\\_SB.ADBG (One))"_s << QStringList() << u"Return (\\_SB.ADBG (One))"_s
            << QStringList() << QStringList{u"\\_SB.ADBG"_s};
        // CondRefOf tests whether an object exists, so a missing one is an expected case and is
        // not reported.
        QTest::newRow("CondRefOf may ask for what is missing")
            << u"If (CondRefOf (\\_SB.NOPE)) { Return (One) }"_s << QStringList()
            << u"If (CondRefOf (\\_SB.NOPE)) { Return (One) }"_s << QStringList() << QStringList();
        // Everything here is declared by the body itself or belongs to ASL: the region, the unit
        // after Offset, the mutex, and words such as ByteAcc and Preserve. Nothing may be
        // rewritten or reported.
        QTest::newRow("the body's own declarations and ASL words")
            << u"OperationRegion (ECMR, SystemMemory, Arg0, 0x10)\nField (ECMR, ByteAcc, Lock, Preserve)\n"
               u"{\n    Offset (0x02), BSRC, 16\n}\nMutex (MX00, 0x00)\nIf (One) { Return (Or (BSRC, Zero)) }"_s
            << QStringList()
            << u"OperationRegion (ECMR, SystemMemory, Arg0, 0x10)\nField (ECMR, ByteAcc, Lock, Preserve)\n"
               u"{\n    Offset (0x02), BSRC, 16\n}\nMutex (MX00, 0x00)\nIf (One) { Return (Or (BSRC, Zero)) }"_s
            << QStringList() << QStringList();
        // RECB is excluded but absent from the index. It stays bare, unlike the excluded B1CH
        // above, which the index holds, and it is not reported because the exclusion shows that it
        // will exist.
        QTest::newRow("the interpreter's own objects and the table's own")
            << u"Notify (\\_SB, One)\nIf (_OSI (\"Linux\")) { Return (RECB (0x10, 0x10)) }"_s
            << QStringList{u"_SB.PCI0.LPCB.EC0.RECB"_s}
            << u"Notify (\\_SB, One)\nIf (_OSI (\"Linux\")) { Return (RECB (0x10, 0x10)) }"_s << QStringList()
            << QStringList();
    }
    void resolveBody()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, excluded);
        QFETCH(QString, resolved);
        QFETCH(QStringList, externals);
        QFETCH(QStringList, unresolved);
        const QList<BatteryNamespaceObject> index{
            // External lines of a disassembly where the firmware's code uses these names.
            {u"\\_SB.PCI0.LPCB.EC0.BAT0.ECRD"_s, u"MethodObj"_s, 1},
            {u"\\_SB.PCI0.LPCB.EC0.BAT0.NBST"_s, u"UnknownObj"_s, 1},
            {u"\\_SB.PCI0.LPCB.EC0.BAT0.NDBS"_s, u"UnknownObj"_s, 1},
            {u"\\NDBS"_s, u"IntObj"_s, 1},
            {u"\\_SB.PCI0.LPCB.EC0.XTRA"_s, u"IntObj"_s, 1},
            {u"\\_SB.NBST"_s, u"PkgObj"_s, 2},
            {u"\\_SB.NDBS"_s, u"PkgObj"_s, 2},
            {u"\\_SB.PBST"_s, u"PkgObj"_s, 2},
            {u"\\ADBG"_s, u"MethodObj"_s, 2},
            {u"\\_SB.ADBG"_s, u"BuffObj"_s, 2},
            {u"\\BAT0"_s, u"DeviceObj"_s, 1},
            {u"\\_SB.PCI0.LPCB.EC0"_s, u"DeviceObj"_s, 2},
            {u"\\_SB.PCI0.LPCB.EC0.B1CH"_s, u"FieldUnitObj"_s, 2},
            {u"\\_SB.PCI0.LPCB.EC0.BAT0"_s, u"DeviceObj"_s, 2},
            {u"\\_SB.PCI0.LPCB.EC0.BAT0.PBST"_s, u"PkgObj"_s, 2},
            {u"\\_SB.PCI0.LPCB.EC0.BAT0._BST"_s, u"MethodObj"_s, 2},
            {u"\\_SB.PCI0.LPCB.EC0.ECRD"_s, u"MethodObj"_s, 2},
            {u"\\_SB.PCI0.UNKM"_s, u"UnknownObj"_s, 2},
            {u"\\_SB.PCI0.UNKV"_s, u"UnknownObj"_s, 2},
        };
        // The third argument is the full path of the method, not of its device: it sets where the
        // search starts and which object counts as the method itself.
        const BatteryNamespaceResolution resolution =
            BatteryNamespaceResolver::resolveBody(body, QSet<QString>(excluded.cbegin(), excluded.cend()),
                                                  u"\\_SB.PCI0.LPCB.EC0.BAT0._BST"_s, index);
        QCOMPARE(resolution.body, resolved);
        QCOMPARE(resolution.externals.values(), externals);
        QCOMPARE(resolution.unresolved, unresolved);
        // Only what no table declares is reported as such.
        const QStringList externalOnly =
            QTest::currentDataTag() == QByteArray("External-only where nothing is declared")
                ? QStringList{u"\\_SB.PCI0.LPCB.EC0.XTRA"_s}
                : QStringList();
        // The expected list is picked by the name of the data row, so renaming that row means
        // changing the text compared above as well. The CondRefOf row uses the same object and
        // must leave this list empty.
        QCOMPARE(resolution.externalOnly, externalOnly);
    }

    // From \_SB.BATC._BST the search for BAT0 ends at the root entry, which is External-only. The
    // single declared device with that last segment, \_SB.PCI0.BAT0, then takes its place in the
    // body and in the External line.
    void bareExternalNames()
    {
        // External (BAT0, DeviceObj) with one declared device BAT0: the bare name is that device.
        QList<BatteryNamespaceObject> index{{u"\\BAT0"_s, u"DeviceObj"_s, 1},
                                            {u"\\_SB.PCI0.BAT0"_s, u"DeviceObj"_s, 2}};
        BatteryNamespaceResolution resolution =
            BatteryNamespaceResolver::resolveBody(u"Notify (BAT0, 0x80)"_s, {}, u"\\_SB.BATC._BST"_s, index);
        QCOMPARE(resolution.body, u"Notify (\\_SB.PCI0.BAT0, 0x80)"_s);
        QCOMPARE(resolution.externals.values(), QStringList{u"External (\\_SB.PCI0.BAT0, DeviceObj)"_s});
        // With two declared devices of that name the External line stays what it is.
        index.append({u"\\_SB.BAT0.BAT0"_s, u"DeviceObj"_s, 2});
        // Now \_SB.PCI0.BAT0 and \_SB.BAT0.BAT0 both fit, and picking one would be a guess. The
        // reference therefore keeps the root path.
        resolution = BatteryNamespaceResolver::resolveBody(u"Notify (\\BAT0, 0x80)"_s, {},
                                                           u"\\_SB.BATC._BST"_s, index);
        QCOMPARE(resolution.body, u"Notify (\\BAT0, 0x80)"_s);
        QCOMPARE(resolution.externals.values(), QStringList{u"External (\\BAT0, DeviceObj)"_s});
    }

    // A declaration runs until its parentheses balance. The parenthesis in the trailing comment,
    // those in the dump line and the one in the string must not count, or the end would be found
    // on the wrong line. The first line loses its indentation, the carriage return goes, and the
    // dump line is dropped from the result.
    void completeDeclaration()
    {
        const QStringList lines = (u"    Name (PKG0, Package (0x02) // (\r\n"
                                   u"    0070: 08 50 4B 47 30 12 05 02 0A 28 0A 29   // .PKG0...(.).\n"
                                   u"    {\n"
                                   u"        \")\",\n"
                                   u"        0x29\n"
                                   u"    })\n"
                                   u"    Name (NEXT, One)"_s)
                                      .split(u'\n');
        QCOMPARE(TestInternals::completeDeclaration(lines, 0),
                 u"Name (PKG0, Package (0x02) // (\n    {\n        \")\",\n        0x29\n    })"_s);
        QCOMPARE(TestInternals::completeDeclaration(lines, 6), u"Name (NEXT, One)"_s);
        QCOMPARE(TestInternals::completeDeclaration(lines, 7), QString());
        // Unbalanced: to the last line.
        QCOMPARE(TestInternals::completeDeclaration({u"Name (X, Package ("_s, u"One"_s}, 0),
                 u"Name (X, Package (\nOne"_s);
    }

    void braceEnds()
    {
        const QStringList lines{u"A {"_s,
                                u"  B { {"_s,
                                u"    0061: 5B 82 7D 7D   // [.}}"_s,
                                u"    Store (\"}\", Debug) // }"_s,
                                u"  } }"_s,
                                u"}"_s,
                                u"}"_s};
        QCOMPARE(TestInternals::braceEndLines(lines), (QList<int>{5, 4, -1, -1, -1, -1, -1}));
    }

    // Ranges come in the order in which their blocks start. The bridge appears twice, once for its
    // Device and once for the later Scope that reopens it.
    void rangesAndEnclosingPaths()
    {
        const AcpiTableRecordPtr table = record(dsdtListing);
        const QList<BatteryNamespaceRange> ranges =
            TestInternals::namespaceRanges(table->lines(), table->paths);
        QStringList paths;
        for (const BatteryNamespaceRange &range : ranges)
            paths.append(range.path);
        // Methods are ranges too: what they declare lives in them.
        QCOMPARE(paths, (QStringList{u"\\_SB"_s, u"\\_SB.PCI0"_s, u"\\_SB.PCI0.LPCB"_s, u"\\_SB.PCI0.LPCB"_s,
                                     u"\\_SB.PCI0.LPCB.EC0"_s, u"\\_SB.PCI0.LPCB.EC0.ECRD"_s,
                                     u"\\_SB.PCI0.LPCB.EC0.GBIF"_s, u"\\_SB.BAT0"_s, u"\\_SB.BAT0.PBAT"_s,
                                     u"\\_TZ"_s, u"\\_TZ.TZ0"_s, u"\\_TZ.TZ0._TMP"_s}));
        // The line is looked up by its full text, so its indentation has to match the listing
        // above exactly.
        const int mutexLine = int(table->lines().indexOf(u"            Mutex (ECMX, 0x01)"_s));
        QCOMPARE(TestInternals::enclosingPath(mutexLine, ranges), u"\\_SB.PCI0.LPCB.EC0"_s);
        // The declaring line is outside its own block, the closing line inside.
        const BatteryNamespaceRange &ec = ranges.at(4);
        // Index 4 is the EC0 device in the order checked above. Its own declaration belongs to the
        // parent, since that is where the name EC0 is created.
        QCOMPARE(TestInternals::enclosingPath(ec.start, ranges), u"\\_SB.PCI0.LPCB"_s);
        QCOMPARE(TestInternals::enclosingPath(ec.end, ranges), u"\\_SB.PCI0.LPCB.EC0"_s);
        QCOMPARE(TestInternals::enclosingPath(0, ranges), u"\\"_s);

        // A Scope on the root, and one named relative to the scope around it.
        const AcpiTableRecordPtr scopes = record(
            u"Scope (\\)\n{\n    Scope (_SB)\n    {\n        Scope (EC0)\n        {\n        }\n    }\n}"_s);
        QList<BatteryNamespaceRange> expected{{8, u"\\"_s, 0}, {7, u"\\_SB"_s, 2}, {6, u"\\_SB.EC0"_s, 4}};
        QCOMPARE(TestInternals::namespaceRanges(scopes->lines(), scopes->paths), expected);
    }

    // There is one flag for each character, so positions in the text can be used directly. The
    // quotes and comment marks are flagged along with what they enclose, the escaped quote does
    // not end the string, and the newline that ends the line comment is flagged too. Only a, d, f
    // and h remain as code.
    void ignoredCharacters()
    {
        const QString text = u"a\"b\\\"c\"d//e\nf/*g\n*/h"_s;
        const QList<bool> flags = TestInternals::ignoredCharacters(text);
        QString marks;
        for (const bool flag : flags)
            marks += flag ? u'x' : u'.';
        QCOMPARE(marks, u".xxxxxx.xxxx.xxxxxx."_s);
    }
};

QTEST_GUILESS_MAIN(TestBatteryNamespaceResolver)
#include "tst_batterynamespaceresolver.moc"
