/*
 * Checks how batteries and embedded controllers are discovered in ASL listings, and what is
 * collected for each: regions, field units, methods, mutexes and names. Most tests load one or two
 * fixtures into an SSDT, run a device search and compare the inventory with exact values. Several
 * also compare the namespace index built from the same tables, so that an object credited to the
 * wrong scope shows up in both views. Log output is part of the checks, including warnings that
 * may appear only once per run. The warnings already given are remembered in the SSDT, so the
 * order of searches and resets matters there.
 */
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Writes each unit as name:bits@bit offset/byte offset+bytes touched, with - for an unnamed unit.
// BDC0:16@128/16+2 is 16 bits at bit 128, thus byte 128 / 8 = 16, covering 2 bytes. The byte count
// depends on alignment too: 16 bits from bit 49 end at bit 64 and touch bytes 6, 7 and 8.
QString describeUnits(const QList<AslFieldUnit> &units)
{
    QStringList parts;
    for (const AslFieldUnit &unit : units)
        parts.append((unit.name.isEmpty() ? u"-"_s : unit.name) + u":"_s + QString::number(unit.bitLength) +
                     u"@"_s + QString::number(unit.bitOffset) + u"/"_s + QString::number(unit.offset) +
                     u"+"_s + QString::number(unit.byteLength));
    return parts.join(u' ');
}

// Listing order is kept, so comparisons also check the order in which methods were collected.
QStringList methodNames(const QList<AslMethodDecl> &methods)
{
    QStringList names;
    for (const AslMethodDecl &method : methods)
        names.append(method.name);
    return names;
}

QStringList regionNames(const QList<AslRegionDecl> &regions)
{
    QStringList names;
    for (const AslRegionDecl &region : regions)
        names.append(region.name);
    return names;
}

// The pointer leads into the list passed in, so that list has to outlive it.
const AslRegionDecl *regionNamed(const QList<AslRegionDecl> &regions, const QString &name)
{
    for (const AslRegionDecl &region : regions) {
        if (region.name == name)
            return &region;
    }
    return nullptr;
}

// The type of the index entry at path, or "" when the index has none.
QString indexed(const QList<BatteryNamespaceObject> &index, const QString &path)
{
    for (const BatteryNamespaceObject &object : index) {
        // Paths are compared as whole strings, so the expected path must be spelled as the index
        // spells it. A hit gives, for example, MutexObj/2: the type and the confidence.
        if (object.path == path)
            return object.type + u"/"_s + QString::number(object.confidence);
    }
    return {};
}

// Built from the table text alone, without any device search, and returned by value; the index
// stored in the SSDT is neither read nor changed.
QList<BatteryNamespaceObject> indexOf(const SSDT &ssdt)
{
    return BatteryNamespaceResolver::collectObjects(
        ssdt.dsdt->tables.values(),
        [](const QString &declaration) { return DSDT::detectNameType(declaration); });
}

} // namespace

// Batteries and embedded controllers found in tables compiled and decompiled with the real iasl
// and loaded through the loader: one fixture per listing construct the scanner must read right.
class TestBatteryDevices : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

    // Each pair gives a fixture source and the file name its table is loaded under. qFail does not
    // end the calling test, so callers check the returned pointer for null.
    std::unique_ptr<SSDT> load(const QList<std::pair<QString, QString>> &tables)
    {
        auto ssdt = std::make_unique<SSDT>();
        const QString error = FixtureTables::loadFixtures(*ssdt->dsdt, u"battery"_s, tables);
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return nullptr;
        }
        return ssdt;
    }

    // The single EC of a fixture DSDT.
    EcDevice onlyEc(SSDT &ssdt)
    {
        // Each call is a new search with its own logging, which regionAtNamedOffset relies on when
        // it counts warnings.
        const QList<EcDevice> ecs = TestInternals::findECDevices(ssdt);
        if (ecs.size() != 1) {
            QTest::qFail("expected one EC", __FILE__, __LINE__);
            // The failure is already recorded, but the caller goes on with this empty device, so
            // its own comparisons may fail too.
            return {};
        }
        // Returned by value, because the list it comes from ends with this function.
        return ecs.constFirst();
    }

private slots:
    // A failure here makes Qt Test skip the other slots, so the tests can take iasl for granted.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        // The directory belongs to the test object and so stays in place until all tests have run.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void regionAtLiteralOffset()
    {
        auto ssdt = load({{u"ec_region_at_literal_offset.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(ec.path, u"\\_SB.EC0"_s);
        QCOMPARE(ec.name, u"EC0"_s);
        QCOMPARE(ec.scope, u"\\_SB"_s);
        QCOMPARE(regionNames(ec.operationRegions), (QStringList{u"ERAM"_s, u"ECFL"_s}));
        const AslRegionDecl &eram = ec.operationRegions.at(0);
        QCOMPARE(eram.space, u"EmbeddedControl"_s);
        QCOMPARE(eram.offset, 0x80);
        QCOMPARE(eram.length, 0x7F);
        // A literal start is held as a number alone. The expression is set when the start is a
        // name, as regionAtNamedOffset shows.
        QVERIFY(!eram.offsetExpression);
        QCOMPARE(eram.text, u"OperationRegion (ERAM, EmbeddedControl, 0x80, 0x7F)"_s);
        QCOMPARE(eram.scope, u"\\_SB.EC0"_s);
        const AslRegionDecl &ecfl = ec.operationRegions.at(1);
        QCOMPARE(ecfl.offset, 0);
        QCOMPARE(ecfl.length, 255);
        QVERIFY(!ecfl.offsetExpression);

        QCOMPARE(ec.scopeFields.size(), 2);
        // The 128 expected below is a bit offset, hence byte 16, and not the region's start at
        // byte 0x80. With that start added, BDC0 would be at byte 0x90.
        const AslFieldBlock &block = ec.scopeFields.at(0);
        QCOMPARE(block.kind, u"Field"_s);
        QVERIFY(!block.indexed);
        QCOMPARE(block.regionName, u"ERAM"_s);
        QCOMPARE(block.accessType, u"ByteAcc"_s);
        QCOMPARE(block.lockRule, u"Lock"_s);
        QCOMPARE(block.updateRule, u"Preserve"_s);
        // The text of a block runs from its header to its closing brace, both included.
        QVERIFY(block.text.startsWith(u"Field (ERAM, ByteAcc, Lock, Preserve)"_s));
        QVERIFY(block.text.endsWith(u"}"_s));
        // Units count from their region's start: the region's own offset is not added here.
        QCOMPARE(describeUnits(block.fields), u"BDC0:16@128/16+2"_s);
        QCOMPARE(describeUnits(ec.scopeFields.at(1).fields), u"FLG0:8@0/0+1"_s);
    }

    void regionAtNamedOffset()
    {
        auto ssdt = load({{u"ec_region_at_named_offset.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        // The full message is needed, since the set of reported notes is searched for this very
        // text.
        const QString warning = u"\\_SB.EC0 的 SystemMemory OperationRegion ERMM 使用动态起始地址 ERMB；"_s
                                u"将保留该 TermArg，并按 Field 相对偏移生成访问地址。"_s;
        // Started before the first search, so that the first warning is counted too.
        const LogLines log;
        const EcDevice ec = onlyEc(*ssdt);
        const AslRegionDecl *ermm = regionNamed(ec.operationRegions, u"ERMM"_s);
        QVERIFY(ermm);
        // The 0 says nothing about the address here: the start is the name in offsetExpression,
        // kept as the listing writes it and not yet expanded to a full path.
        QCOMPARE(ermm->offset, 0);
        QCOMPARE(ermm->offsetExpression, std::optional<QString>(u"ERMB"_s));
        QCOMPARE(ermm->length, 0x100);
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields), u"MBDC:16@512/64+2"_s);
        // Met again in the same run (a second discovery): not warned again.
        QCOMPARE(TestInternals::findECDevices(*ssdt).size(), 1);
        QCOMPARE(log.count(u"WARNING"_s, warning), 1);
        QVERIFY(TestInternals::batteryReportedNotes(*ssdt).contains(warning));
        // A new run starts with an empty set, and warns again.
        TestInternals::batteryReportedNotes(*ssdt).clear();
        QCOMPARE(TestInternals::findECDevices(*ssdt).size(), 1);
        // The recorder was not restarted, so this is a running total: one warning from each of the
        // two runs.
        QCOMPARE(log.count(u"WARNING"_s, warning), 2);
    }

    void offsetJumps()
    {
        auto ssdt = load({{u"ec_field_offset_jumps.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(ec.scopeFields.size(), 2);
        // Offset (n) counts bytes and moves the position to bit n * 8: byte 96 is bit 768 and byte
        // 160 is bit 1280. BFC0 has no jump before it and follows BDC0 directly, at 768 + 16 =
        // 784.
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields),
                 u"BDC0:16@768/96+2 BFC0:16@784/98+2 B1CH:32@1280/160+4"_s);
        // The second block counts from 0 again, not from the end of the first. B0ST ends at bit
        // 136 but B0RC starts at 144, so one byte between them is skipped.
        QCOMPARE(describeUnits(ec.scopeFields.at(1).fields), u"B0ST:8@128/16+1 B0RC:16@144/18+2"_s);
    }

    void unnamedUnits()
    {
        auto ssdt = load({{u"ec_field_unnamed_units.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        // Unnamed units must advance the position even though nothing can refer to them. The 4
        // unnamed bits from bit 32 put NIB1 at bit 36, where its 12 bits reach bit 47 and touch
        // bytes 4 and 5. A later single bit puts WRD1 at 49.
        QCOMPARE(ec.scopeFields.size(), 1);
        // iasl writes the byte-aligned unnamed unit as Offset (0x03); the others stay ", n".
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields),
                 u"-:3@0/0+1 BIT3:1@3/0+1 -:2@4/0+1 BIT6:2@6/0+1 BYT1:8@8/1+1 BYT3:8@24/3+1 -:4@32/4+1 "
                 u"NIB1:12@36/4+2 -:1@48/6+1 WRD1:16@49/6+3"_s);
    }

    void unitNamedLock()
    {
        // iasl does not compile a unit named LOCK; rename it in the compiled bytes.
        const IaslTable compiled = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"battery"_s, u"ec_field_unit_named_lock.asl"_s));
        QVERIFY2(compiled.ok(), qPrintable(compiled.error));
        // A separate copy to patch; the compiled table itself stays as it was.
        QByteArray raw = compiled.raw;
        const qsizetype at = raw.indexOf("XLCK");
        // The marker must occur exactly once, since a second occurrence would keep its old name
        // and leave the table inconsistent.
        QVERIFY(at > 0 && raw.indexOf("XLCK", at + 1) < 0);
        // Old and new names both have four bytes, so the lengths stored in the table stay correct.
        raw.replace(at, 4, "LOCK");
        // Byte 9 of an ACPI table header is the checksum, chosen so that all bytes add up to 0
        // modulo 256. It is zeroed first, so that the old value does not enter the new sum.
        raw[9] = 0;
        quint8 sum = 0;
        // as_const keeps the loop from detaching the shared byte array merely to read it.
        for (const char byte : std::as_const(raw))
            sum = quint8(sum + quint8(byte));
        // A sum of 0x3C gives 0xC4, and 0x3C + 0xC4 = 0x100. For a sum of 0 the cast turns 0x100
        // back into 0.
        raw[9] = char(quint8(0x100 - sum));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(QDir(folder.path()).filePath(u"DSDT.aml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(raw) == raw.size());
        file.close();

        SSDT ssdt;
        const TableLoadResult result = ssdt.dsdt->loadTable(folder.path(), {}, false);
        // The loader has to accept the patched bytes before anything can be said about the
        // scanner.
        QVERIFY(result.failed.isEmpty());
        const AcpiTableRecordPtr dsdt = ssdt.dsdt->getDsdt();
        QVERIFY(dsdt);
        // Makes sure the listing really has a unit line starting with LOCK; without it the checks
        // below would not test the name.
        QVERIFY(dsdt->lines().filter(QRegularExpression(u"^\\s*LOCK,\\s+8,"_s)).size() == 1);

        const EcDevice ec = onlyEc(ssdt);
        // The unit differs from the keyword Lock in a field header only by case. It must be read
        // as a unit of 8 bits, with UPDT right after it at bit 520.
        QCOMPARE(ec.scopeFields.size(), 1);
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields),
                 u"LOCK:8@512/64+1 UPDT:8@520/65+1 BDC0:16@528/66+2"_s);
        QCOMPARE(indexed(indexOf(ssdt), u"\\_SB.EC0.LOCK"_s), u"FieldUnitObj/2"_s);
    }

    void closingBraceInHexLine()
    {
        auto ssdt = load({{u"ec_closing_brace_in_hex_line.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const AcpiTableRecordPtr dsdt = ssdt->dsdt->getDsdt();
        // The construct itself: a hex line whose dump shows the brace.
        QCOMPARE(dsdt->lines().filter(QRegularExpression(u"^\\s*[0-9A-F]{4}: .*// .*BRCE.*\\}"_s)).size(), 1);

        const QList<BatteryNamespaceObject> index = indexOf(*ssdt);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.ECMX"_s), u"MutexObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.ERAM"_s), u"OpRegionObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.BDC0"_s), u"FieldUnitObj/2"_s);
        // If the brace in the hex dump closed EC0 early, the mutex would be indexed one level up,
        // under LPCB. The empty result rules that out.
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.ECMX"_s), QString());
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.BRCE"_s), u"IntObj/2"_s);

        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(ec.mutexs.size(), 1);
        QCOMPARE(ec.mutexs.constFirst().name, u"ECMX"_s);
        // The sync level is read from the Mutex declaration as a number.
        QCOMPARE(ec.mutexs.constFirst().level, 1);
        QCOMPARE(regionNames(ec.operationRegions), QStringList{u"ERAM"_s});
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields), u"BDC0:16@768/96+2"_s);
    }

    // The opposite error to closingBraceInHexLine: a scan that runs past the end of EC0 would
    // credit it with LPC2 and LPMX, which belong to LPCB.
    void regionAfterEc()
    {
        auto ssdt = load({{u"region_after_ec.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const QList<BatteryNamespaceObject> index = indexOf(*ssdt);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.LPC2"_s), u"OpRegionObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.LPMX"_s), u"MutexObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.LPC2"_s), QString());
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.LPMX"_s), QString());
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.ERAM"_s), u"OpRegionObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.BDC0"_s), u"FieldUnitObj/2"_s);

        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(regionNames(ec.operationRegions), QStringList{u"ERAM"_s});
        QCOMPARE(methodNames(ec.methods), QStringList{u"ECRD"_s});
        // The brace in the method's string does not end the method early.
        QVERIFY(ec.methods.constFirst().text.contains(u"Return (BDC0)"_s));
        // LPMX is declared after the EC's block, so the EC has no mutex at all.
        QVERIFY(ec.mutexs.isEmpty());
    }

    // A Scope (\) block inside the controller declares its fields at the root: they are no fields of
    // the controller, in its inventory nor in the index it enters.
    void rootScopeInsideTheController()
    {
        auto ssdt = load({{u"bat_root_fields_in_ec_block.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        QStringList units;
        // Units of all blocks are put in one list, so a root field would show up here whichever
        // block held it.
        for (const AslFieldBlock &block : ec.scopeFields) {
            for (const AslFieldUnit &unit : block.fields)
                units << unit.name;
        }
        QCOMPARE(units, (QStringList{u"BRC0"_s, u"BFC0"_s, u"FCNT"_s}));
        QCOMPARE(methodNames(ec.methods), (QStringList{u"DYTC"_s, u"_Q37"_s}));
        // The merge is given the EC's inventory, so a root field wrongly kept there would enter
        // the index under the EC as well.
        const QList<BatteryNamespaceObject> merged =
            BatteryNamespaceResolver::mergeDeviceObjects({}, {ec}, indexOf(*ssdt));
        QCOMPARE(indexed(merged, u"\\VAIM"_s), u"FieldUnitObj/2"_s);
        QCOMPARE(indexed(merged, u"\\_SB.PCI0.LPC0.EC0.VAIM"_s), QString());
        QCOMPARE(indexed(merged, u"\\_SB.PCI0.LPC0.EC0.FCNT"_s), u"FieldUnitObj/2"_s);
    }

    void stringsKeepColonsAndSlashes()
    {
        auto ssdt = load({{u"ec_method_strings_with_colon_and_slashes.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(ec.names.size(), 2);
        // The colon and braces inside the string are text. They must neither cut the declaration
        // short nor count as block limits.
        QCOMPARE(ec.names.at(1).text, u"Name (ECST, \"state: {ok}\")"_s);
        QCOMPARE(methodNames(ec.methods), QStringList{u"ECRD"_s});
        const QString &text = ec.methods.constFirst().text;
        QStringList lines;
        // Indentation and blank lines are dropped, so the comparison rests on the wording of the
        // method and not on its layout.
        for (const QString &line : text.split(u'\n')) {
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
        }
        // Only // comments are cut. The block comment that iasl adds after Return (BDC0) stays,
        // and so do the slashes inside the string.
        QCOMPARE(lines,
                 (QStringList{u"Method (ECRD, 0, NotSerialized)"_s, u"{"_s, u"Store (\"EC: fail\", Debug)"_s,
                              u"Store (\"see http://example.invalid/ec\", Debug)"_s,
                              u"Return (BDC0) /* \\_SB_.EC0_.BDC0 */"_s, u"}"_s}));
        // Real comments are cut: the header's "// _HID: Hardware ID" is gone.
        QCOMPARE(ec.names.at(0).text,
                 u"Name (_HID, EisaId (\"PNP0C09\") /* Embedded Controller Device */)"_s);
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields), u"BDC0:16@0/0+2"_s);
    }

    void scopeBlocksExtendTheEc()
    {
        // The DSDT declares the controller, and the SSDT adds to it through Scope blocks.
        auto ssdt = load({{u"ec_extended_dsdt.asl"_s, u"DSDT.aml"_s},
                          {u"ec_extended_by_ssdt_scopes.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY(ssdt);
        const EcDevice ec = onlyEc(*ssdt);
        QCOMPARE(ec.path, u"\\_SB.PCI0.LPCB.EC0"_s);
        // The device keeps the table that declares it, even though part of its contents comes from
        // another one.
        QCOMPARE(ec.table, ssdt->dsdt->getDsdt());
        QCOMPARE(methodNames(ec.methods), (QStringList{u"_STA"_s, u"ECR2"_s, u"XQ01"_s}));
        // The SSDT's second _STA under the EC is not collected again: the DSDT's stays.
        QVERIFY(ec.methods.constFirst().text.contains(u"0x0F"_s));
        QCOMPARE(regionNames(ec.operationRegions), (QStringList{u"ERAM"_s, u"ERA2"_s}));
        // The comparison of region names above ends the test if ERA2 is missing, so the pointer is
        // not null here.
        const AslRegionDecl *era2 = regionNamed(ec.operationRegions, u"ERA2"_s);
        QCOMPARE(era2->offset, 0x80);
        QCOMPARE(era2->scope, u"\\_SB.PCI0.LPCB.EC0"_s);
        QCOMPARE(ec.scopeFields.size(), 2);
        // The units of the added block count from 0, although ERA2 itself starts at 0x80: the
        // region's offset is left out here as well.
        QCOMPARE(describeUnits(ec.scopeFields.at(1).fields), u"B2CH:16@0/0+2 B2VO:16@16/2+2"_s);
        // Methods from the Scope blocks must carry the EC's full path, just like those in its own
        // Device block.
        for (const AslMethodDecl &method : ec.methods)
            QCOMPARE(method.scope, u"\\_SB.PCI0.LPCB.EC0"_s);
        QVERIFY(ec.methods.at(1).text.contains(u"Store (\"ECR2: read\", Debug)"_s));
        for (const AslFieldUnit &unit : ec.scopeFields.at(1).fields)
            QCOMPARE(unit.scope, u"\\_SB.PCI0.LPCB.EC0"_s);

        // The index holds the SSDT's additions under the EC, declared there (not only External).
        const QList<BatteryNamespaceObject> index = indexOf(*ssdt);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.B2CH"_s), u"FieldUnitObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.ECR2"_s), u"MethodObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.XQ01"_s), u"MethodObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0.ERA2"_s), u"OpRegionObj/2"_s);
        QCOMPARE(indexed(index, u"\\_SB.PCI0.LPCB.EC0"_s), u"DeviceObj/2"_s);

        // The merged inventory enters the index with the batteries' and ECs' own objects.
        const QList<BatteryNamespaceObject> merged =
            BatteryNamespaceResolver::mergeDeviceObjects({}, {ec}, index);
        QCOMPARE(indexed(merged, u"\\_SB.PCI0.LPCB.EC0.B2VO"_s), u"FieldUnitObj/2"_s);
        // The merge has to leave the index ordered by path; this check accepts equal paths next to
        // each other.
        QVERIFY(std::is_sorted(merged.cbegin(), merged.cend(),
                               [](const auto &a, const auto &b) { return a.path < b.path; }));
    }

    void discoveryRules()
    {
        auto ssdt = load({{u"battery_discovery_rules.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        // One recorder for both searches: it starts before the battery search, and the EC search
        // further down adds to it.
        const LogLines log;
        const QList<BatteryDevice> batteries = TestInternals::findBatteryDevices(*ssdt);
        QStringList paths;
        for (const BatteryDevice &battery : batteries)
            paths.append(battery.path);
        // BAT0's _STA only returns zero: still a battery. BAT1's _BST has a sync level.
        QCOMPARE(paths, (QStringList{u"\\_SB.PCI0.LPCB.BAT1"_s, u"\\_SB.PCI0.LPCB.EC0.BAT0"_s}));
        // Results are ordered by path, so BAT1 under LPCB precedes BAT0, whose path goes on with
        // EC0.
        const BatteryDevice &bat1 = batteries.at(0);
        QCOMPARE(bat1.name, u"BAT1"_s);
        QCOMPARE(bat1.scope, u"\\_SB.PCI0.LPCB"_s);
        QVERIFY(bat1.usesSystemMemory);
        QCOMPARE(bat1.table, ssdt->dsdt->getDsdt());
        // Methods in an If block of the device are not the device's.
        QCOMPARE(methodNames(bat1.methods), (QStringList{u"_STA"_s, u"_BST"_s, u"_BIX"_s}));
        // The sync level is taken from the third position of the method header, after the
        // serialize rule, which is kept as text in flags.
        QCOMPARE(bat1.methods.at(1).syncLevel, 4);
        QCOMPARE(bat1.methods.at(1).flags, u"Serialized"_s);
        const BatteryDevice &bat0 = batteries.at(1);
        QVERIFY(!bat0.usesSystemMemory);
        QCOMPARE(bat0.names.size(), 2);
        QCOMPARE(bat0.names.at(1).name, u"_UID"_s);

        const QStringList messages = log.messages();
        // The exact order matters: all 4 candidates are listed before filtering starts. BAT2 and
        // BAT3 then lack required methods, which leaves the 2 batteries found above.
        QCOMPARE(messages.mid(0, 6), (QStringList{u"DEBUG => 在 DSDT.aml 中检测到 4 个电池设备:"_s,
                                                  u"DEBUG => 电池设备: \\_SB.BAT3"_s,
                                                  u"DEBUG => 电池设备: \\_SB.PCI0.LPCB.BAT1"_s,
                                                  u"DEBUG => 电池设备: \\_SB.PCI0.LPCB.BAT2"_s,
                                                  u"DEBUG => 电池设备: \\_SB.PCI0.LPCB.EC0.BAT0"_s,
                                                  u"DEBUG 正在筛选有效电池设备..."_s}));
        QVERIFY(log.has(
            u"WARNING"_s,
            u"=> 电池设备 \\_SB.PCI0.LPCB.BAT2 不包含必要的方法（_STA/_BST/_BIX 或 _BIF）,无效电池,已跳过!"_s));
        QVERIFY(
            log.has(u"WARNING"_s,
                    u"=> 电池设备 \\_SB.BAT3 不包含必要的方法（_STA/_BST/_BIX 或 _BIF）,无效电池,已跳过!"_s));
        QVERIFY(log.has(
            u"DEBUG"_s,
            u"=> 电池设备 \\_SB.PCI0.LPCB.EC0.BAT0 包含必要的方法（_STA/_BST/_BIX 或 _BIF）,有效电池!"_s));

        const QList<EcDevice> ecs = TestInternals::findECDevices(*ssdt);
        QCOMPARE(ecs.size(), 1);
        const EcDevice &ec = ecs.constFirst();
        QCOMPARE(ec.path, u"\\_SB.PCI0.LPCB.EC0"_s);
        // With two candidates the headline is a warning, while the line for each device stays at
        // debug level. H_EC is listed and then skipped, so one EC remains.
        QVERIFY(log.has(u"WARNING"_s, u"=> 在 DSDT.aml 中检测到 2 个EC设备:"_s));
        QVERIFY(log.has(u"WARNING"_s, u"=> EC设备 \\_SB.PCI0.LPCB.H_EC 无效,已跳过!"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> EC设备: \\_SB.PCI0.LPCB.H_EC"_s));
        // A region and field inside an If block count for the EC; the method there does not, and
        // the battery inside the EC adds nothing to it.
        QCOMPARE(regionNames(ec.operationRegions), (QStringList{u"ERAM"_s, u"ECOR"_s}));
        QCOMPARE(ec.scopeFields.size(), 1);
        QCOMPARE(describeUnits(ec.scopeFields.at(0).fields), u"IFLD:16@0/0+2"_s);
        QCOMPARE(methodNames(ec.methods), QStringList{u"_STA"_s});
        QCOMPARE(ec.mutexs.size(), 2);
        // Mutex levels are numbers, so a level listed in hexadecimal compares as plain 10.
        QCOMPARE(ec.mutexs.at(0).level, 10);
        QCOMPARE(ec.mutexs.at(1).level, 10);
        QCOMPARE(ec.names.size(), 2);
        QCOMPARE(ec.names.at(1).name, u"ECON"_s);
        // A Name gets its type from the value it is declared with; an integer gives IntObj.
        QCOMPARE(ec.names.at(1).type, u"IntObj"_s);
    }

    void missingBlock()
    {
        auto ssdt = load({{u"ec_extended_dsdt.asl"_s, u"DSDT.aml"_s}});
        QVERIFY(ssdt);
        const LogLines log;
        const BatteryDeviceInventory inventory = TestInternals::getBatteryDeviceAllInfo(*ssdt, u"\\_SB.NONE"_s);
        QVERIFY(!inventory.valid);
        // The name is taken from the last segment of the path asked for, so it is set even when no
        // block is found.
        QCOMPARE(inventory.name, u"NONE"_s);
        // This is an optional, and the negation tests that it is empty, not that it holds false.
        // Empty means the question was never answered; the EC found below holds a real false.
        QVERIFY(!inventory.usesSystemMemory);
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未找到设备 \\_SB.NONE 的 Scope"_s));
        // Found by its path when no line is given.
        const BatteryDeviceInventory ec = TestInternals::getBatteryDeviceAllInfo(*ssdt, u"\\_SB.PCI0.LPCB.EC0"_s);
        QVERIFY(ec.valid);
        // Only the DSDT is loaded here, so the methods that scopeBlocksExtendTheEc gets from the
        // SSDT are absent.
        QCOMPARE(methodNames(ec.methods), QStringList{u"_STA"_s});
        QCOMPARE(ec.usesSystemMemory, std::optional<bool>(false));
        // A direct lookup for a device that has a Device block in this table but yields no valid
        // result through this call.
        const BatteryDeviceInventory noScope =
            ssdt->getScopeAllInfoWithScopeName(u"EC0"_s, u"\\_SB.PCI0.LPCB.EC0"_s, ssdt->dsdt->getDsdt());
        QVERIFY(!noScope.valid);
        // A failed lookup leaves the table null even though one was passed in, so valid has to be
        // checked before table is used.
        QVERIFY(!noScope.table);
    }
};

// Expands to a main() with a core application only, which is enough for tests without windows.
QTEST_GUILESS_MAIN(TestBatteryDevices)
#include "tst_batterydevices.moc"
