/*
 * Checks the battery dependency table: which methods reached from a battery's root methods lead to
 * embedded-controller fields wider than 8 bits, and what is recorded about them. The first tests
 * run the text extraction helpers and the table's logger on short inputs. The later ones load
 * compiled ASL into an SSDT, let analyse() fill the namespace index, the batteries and the ECs,
 * and then call Loaded::build() for a single battery or for merged ones. Results are read as flat
 * entries, as maps keyed by name, and as a graph of shared nodes below rootNodes. A failed load
 * leaves a null ssdt, so that has to be checked before build().
 */
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The methods from which each build starts. sharedCalleesAreVisitedOnce hangs its whole graph on
// _BTP, so without that name its table would be empty.
const QStringList rootNames{u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s};

// A fixture loaded as the battery action sees it: the namespace index with the devices' objects.
struct Loaded {
    // Null after a failed load. build() dereferences it unchecked, so a test verifies it first.
    std::unique_ptr<SSDT> ssdt;
    // This list and ecs are filled by analyse() from the tables as they stand then; loading
    // another table later calls for a new analyse().
    QList<BatteryDevice> batteries;
    QList<EcDevice> ecs;

    // With multi false the table keeps just the methods that lead to a wide field; with true it
    // also holds reached methods that touch none, such as _STA. It can be called again on the same
    // object, as fieldKinds does.
    BatteryDependencyTable build(bool multi) const
    {
        return TestInternals::buildBatteryDependencyTable(*ssdt, batteries, ecs, rootNames, multi);
    }
};

// The order matters: the index is first built from the table text, then the device searches run,
// and their results are merged into that index. build() is meant to see the merged one.
void analyse(Loaded &loaded)
{
    SSDT &ssdt = *loaded.ssdt;
    // Warnings already reported are remembered in the SSDT. Emptying the set marks the start of a
    // new run, in which they may be logged again.
    TestInternals::batteryReportedNotes(ssdt).clear();
    TestInternals::batteryNamespaceObjects(ssdt) = BatteryNamespaceResolver::collectObjects(
        ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
    loaded.batteries = TestInternals::findBatteryDevices(ssdt);
    loaded.ecs = TestInternals::findECDevices(ssdt);
    // The current index is an argument of the call that yields its replacement, so the objects
    // collected above go into the merge instead of being lost.
    TestInternals::batteryNamespaceObjects(ssdt) = BatteryNamespaceResolver::mergeDeviceObjects(
        loaded.batteries, loaded.ecs, TestInternals::batteryNamespaceObjects(ssdt));
}

// Keeps the given order and any duplicates, so a QCOMPARE on the result checks sorting and
// repetition as well as membership.
QStringList entryNames(const QList<BatteryDependencyEntry> &entries)
{
    QStringList names;
    for (const BatteryDependencyEntry &entry : entries)
        names.append(entry.name);
    return names;
}

// The pointer leads into the list passed in and lasts no longer than that list. On a temporary, as
// in namesByTheSearchRules, it may be tested for null but not kept.
const BatteryDependencyEntry *entryNamed(const QList<BatteryDependencyEntry> &entries, const QString &name)
{
    for (const BatteryDependencyEntry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

QStringList fieldNames(const QList<AslFieldUnit> &fields)
{
    QStringList names;
    for (const AslFieldUnit &field : fields)
        names.append(field.name);
    return names;
}

// "SCOPE.NAME" of every origin of a method to patch.
QStringList originPaths(const BatteryPatchMethod &method)
{
    // The order of origins is kept, because the call graph test compares it.
    QStringList paths;
    for (const BatteryDependencyNodePtr &origin : method.origins)
        paths.append(origin->scope + u'.' + origin->name);
    return paths;
}

// The node of the method key below the root nodes (depth first), or null.
BatteryDependencyNodePtr findNode(const QList<BatteryDependencyNodePtr> &nodes, const QString &path,
                                  QSet<const BatteryDependencyNode *> &seen)
{
    for (const BatteryDependencyNodePtr &node : nodes) {
        if (!node || seen.contains(node.get()))
            continue;
        // Marked by address for the whole search, not for the current path: a callee shared by
        // many callers is entered once, and a cycle of nodes would still end.
        seen.insert(node.get());
        if (node->scope + u'.' + node->name == path)
            return node;
        // A match anywhere below this node wins over its later siblings, and the non-null result
        // is handed straight up through the recursion.
        if (BatteryDependencyNodePtr found = findNode(node->methods, path, seen))
            return found;
    }
    return nullptr;
}

BatteryDependencyNodePtr nodeOf(const BatteryDependencyTable &table, const QString &path)
{
    // Each lookup needs its own set. With a reused one, nodes passed by an earlier lookup would be
    // skipped and reported as absent.
    QSet<const BatteryDependencyNode *> seen;
    return findNode(table.rootNodes, path, seen);
}

} // namespace

// The dependency table of fixtures compiled and decompiled with the real iasl and loaded through
// the loader, read as the battery action reads them.
class TestBatteryDependencyTable : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

    // qFail records the failure but does not leave the calling test. The null ssdt is the signal
    // for that, so each caller follows with QVERIFY(loaded.ssdt).
    Loaded load(const QString &asl)
    {
        Loaded loaded;
        loaded.ssdt = std::make_unique<SSDT>();
        const QString error =
            FixtureTables::loadFixtures(*loaded.ssdt->dsdt, u"battery"_s, {{asl, u"DSDT.aml"_s}});
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            loaded.ssdt.reset();
            return loaded;
        }
        analyse(loaded);
        return loaded;
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so a missing iasl gives
    // one clear message instead of a failure per fixture.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        // The directory is a member, so it outlives the last test, and the variable is set before
        // any table is loaded.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void invokedReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("references");
        QTest::newRow("calls, keywords left out")
            << u"Store (^^EC0.ECRD (RefOf (BDC0)), Local0)\nIf (GBST (One)) { Return (\\_SB.PCI0.GBI_ ()) }"_s
            << QStringList{u"^^EC0.ECRD"_s, u"GBST"_s, u"\\_SB.PCI0.GBI_"_s};
        // ACPI pads name segments to four characters with underscores, and a listing may show GBI_
        // as GBI, so a shorter name must still count as a call.
        QTest::newRow("three-character name, listed without its _")
            << u"Return (GBI ())"_s << QStringList{u"GBI"_s};
        QTest::newRow("a method at the root is no reference") << u"\\XYZW (One)"_s << QStringList{};
        // A name segment has at most four characters, so neither the 11 letters of ToHexString nor
        // the 6 of FOOBAR can be a method name.
        QTest::newRow("longer than a name segment")
            << u"Return (ToHexString (Local0))\nFOOBAR ()"_s << QStringList{};
        // The two calls differ only in case. Upper-casing before insertion into the set makes them
        // one reference.
        QTest::newRow("upper-cased, once") << u"gbst (0)\nGBST (1)"_s << QStringList{u"GBST"_s};
    }
    void invokedReferences()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, references);
        QCOMPARE(TestInternals::extractInvokedMethodReferences(text).values(), references);
    }

    void notifyTargets()
    {
        const OrderedTextSet batteries{u"BAT0"_s, u"BAT1"_s, u"BATC"_s};
        // The target is the last segment of the first argument: BAT1 from a full path, and bat0 in
        // spite of its case and the space before the comma. XBATC must not match BATC. The text
        // names BAT1 first, yet BAT0 leads the result, as it does in the set of batteries.
        QCOMPARE(TestInternals::extractBatteryNotifyTargets(
                     u"Notify (\\_SB.PCI0.LPCB.EC0.BAT1, 0x80)\nnotify (bat0 , 0x81)\nNotify (XBATC, 0x80)"_s,
                     batteries)
                     .values(),
                 (QStringList{u"BAT0"_s, u"BAT1"_s}));
        // BAT0 stands in the second argument here; the notified object is AC, so nothing may be
        // found.
        QVERIFY(TestInternals::extractBatteryNotifyTargets(u"Notify (\\_SB.AC, BAT0)"_s, batteries).isEmpty());
    }

    void usedVariablesAndWideNames()
    {
        const QString text = u"Method (GBST, 1) { Acquire (ECMX, 0xFFFF)\nStore (BDC0, Local0) // BST0\n}"_s;
        // The text is scanned raw: BST0 occurs only in the comment and is still collected, while
        // Method, Acquire, Store, Local0 and the number are left out.
        QCOMPARE(TestInternals::extractUsedVariables(text).values(),
                 (QStringList{u"GBST"_s, u"ECMX"_s, u"BDC0"_s, u"BST0"_s}));
        AslFieldUnit wide;
        wide.name = u"BDC0"_s;
        // The smallest width that counts as wide. Both field names occur in the text, so 9 against
        // 8 bits alone decides which one is returned.
        wide.bitLength = 9;
        AslFieldUnit narrow;
        narrow.name = u"BST0"_s;
        narrow.bitLength = 8;
        const auto [any, names] = TestInternals::methodAccessesWideFields({wide, narrow}, text);
        QVERIFY(any);
        QCOMPARE(names.values(), QStringList{u"BDC0"_s});
        // A wide field is not enough: its name must occur in the text, and an empty text holds no
        // names.
        QVERIFY(!TestInternals::methodAccessesWideFields({wide}, QString()).first);
    }

    void usedSymbols_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("symbols"); // name|path|type
        // The last segment comes first, with the full path. Of the segments above it, _SB and EC0
        // follow as bare names, while PCI0 and LPCB yield nothing.
        QTest::newRow("an absolute path to a field")
            << QStringList{u"Return (\\_SB.PCI0.LPCB.EC0.B1RC)"_s}
            << QStringList{u"B1RC|\\_SB.PCI0.LPCB.EC0.B1RC|variable"_s, u"_SB|_SB|variable"_s,
                           u"EC0|EC0|variable"_s};
        // ECRD is called in the first text and stands bare in the second. One entry is expected
        // for both, typed as a method and with the path of the call. XBST in the header, GBST in
        // the string and FOO in the comment yield none.
        QTest::newRow("calls, headers, strings and comments")
            << QStringList{u"Method (XBST, 0, NotSerialized)\n{\n    Store (\"http://GBST\", Debug) // ECRD "
                           u"()\n"
                           u"    Return (^^EC0.ECRD (Arg0, Local1))\n}"_s,
                           u"Store (ECRD, Local0) /* FOO */"_s}
            << QStringList{u"ECRD|^^EC0.ECRD|method"_s, u"EC0|EC0|variable"_s};
    }
    void usedSymbols()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, symbols);
        QStringList found;
        for (const BatteryUsedSymbol &symbol : TestInternals::extractUsedSymbols(texts))
            found.append(symbol.name + u'|' + symbol.path + u'|' + symbol.type);
        QCOMPARE(found, symbols);
    }

    // The limit itself and one past it: 250 rows must all appear without a warning, and 251 must
    // lose one and warn.
    void logIsCutAfter250Entries_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("250") << 250;
        QTest::newRow("251") << 251;
    }
    void logIsCutAfter250Entries()
    {
        QFETCH(int, entries);
        QList<BatteryDependencyEntry> rows;
        // Rows run downwards to M000. Padding to three digits makes the names sort as the numbers
        // do, so M099 comes before M100.
        for (int i = entries - 1; i >= 0; --i) {
            BatteryDependencyEntry entry;
            entry.name = u"M"_s + QString::number(i).rightJustified(3, u'0');
            rows.append(entry);
        }
        const LogLines log;
        TestInternals::logBatteryDependencyTable(rows);
        // A message reads as level, space, text, and table rows are indented by two spaces. The
        // three spaces before M therefore count rows and leave out the headline and the warning.
        QCOMPARE(log.messages().filter(u"DEBUG   M"_s).size(), 250);
        QVERIFY(log.has(u"DEBUG"_s, u"  M249"_s));
        // Comparing the two truth values checks both directions: the warning must appear for 251
        // rows and must be absent for 250.
        QCOMPARE(log.has(u"WARNING"_s, u"=> 依赖表T输出过长,已截断 (maxLines=250)"_s), entries > 250);
        // A second recorder, started after the long table was logged, so the exact comparison
        // covers the empty table alone.
        const LogLines empty;
        TestInternals::logBatteryDependencyTable({});
        QCOMPARE(empty.messages(), QStringList{u"DEBUG => 电池依赖表T为空"_s});
    }

    void callGraphOfOneBattery()
    {
        Loaded loaded = load(u"dependency_call_graph.asl"_s);
        QVERIFY(loaded.ssdt);
        QCOMPARE(loaded.batteries.size(), 1);
        // Started before the build, because the line about the method name shared by two scopes is
        // logged while the table is being made.
        const LogLines log;
        // Entries come out sorted by name. The underscore follows the capital letters in character
        // order, which puts SELF before _BIF.
        const BatteryDependencyTable table = loaded.build(false);

        // Only methods that lead to a wide field: BST0 (8 bits) and the notify method do not.
        QCOMPARE(entryNames(table.entries), (QStringList{u"BTRD"_s, u"GBI"_s, u"PING"_s, u"PONG"_s, u"RDBT"_s,
                                                         u"SELF"_s, u"_BIF"_s, u"_BIX"_s, u"_BST"_s}));
        // These are the methods that touch wide fields themselves. PING and _BST only call such
        // methods, so they are entries but not to be patched. The keys are not sorted as the
        // entries are.
        QCOMPARE(table.methodsToPatch.keys(),
                 (QStringList{u"BTRD"_s, u"GBI"_s, u"SELF"_s, u"PONG"_s, u"RDBT"_s}));
        QCOMPARE(fieldNames(table.wideFieldsByName.values()), (QStringList{u"BFC0"_s, u"BDC0"_s, u"BVO0"_s}));
        QCOMPARE(table.usedMutexNames.values(), QStringList{u"ECMX"_s});

        // The same name in two scopes: one method with two origins, and the line that says so.
        const BatteryPatchMethod *btrd = table.methodsToPatch.find(u"BTRD"_s);
        QVERIFY(btrd);
        QCOMPARE(originPaths(*btrd),
                 (QStringList{u"\\_SB.PCI0.LPCB.EC0.BTRD"_s, u"\\_SB.PCI0.LPCB.BAT0.BTRD"_s}));
        QVERIFY(btrd->origins.constFirst()->name == btrd->name);
        QVERIFY(log.has(u"DEBUG"_s, u"=> 检测到同名方法 BTRD 位于多个作用域: \\_SB.PCI0.LPCB.BAT0, "_s
                                    u"\\_SB.PCI0.LPCB.EC0；将共享同一 Rename 补丁，并分别生成包装器。"_s));
        const BatteryDependencyEntry *btrdEntry = entryNamed(table.entries, u"BTRD"_s);
        QVERIFY(btrdEntry);
        // The entry lists its scopes sorted, BAT0 before EC0, whereas the origins above have EC0
        // first.
        QCOMPARE(btrdEntry->scopes, (QStringList{u"\\_SB.PCI0.LPCB.BAT0"_s, u"\\_SB.PCI0.LPCB.EC0"_s}));
        QCOMPARE(fieldNames(btrdEntry->fields), (QStringList{u"BDC0"_s, u"BFC0"_s}));

        // GBI_ is listed and called as GBI: still a call, and the method keeps its table.
        const BatteryDependencyNodePtr gbi = nodeOf(table, u"\\_SB.PCI0.LPCB.EC0.GBI"_s);
        QVERIFY(gbi);
        QCOMPARE(gbi->tableName, u"DSDT.aml"_s);
        // The flags tell which battery root leads to a node. GBI is reached from _BIF alone, SELF
        // below from _BIX alone.
        QVERIFY(gbi->batteryBif && !gbi->batteryBix && !gbi->batteryBst);

        // A call cycle is cut where it closes: SELF has no child; PONG, built while PING is on
        // the stack, lacks PING, and PING has PONG.
        const BatteryDependencyNodePtr self = nodeOf(table, u"\\_SB.PCI0.LPCB.EC0.SELF"_s);
        QVERIFY(self);
        QVERIFY(self->methods.isEmpty());
        QVERIFY(self->batteryBix && !self->batteryBif);
        const BatteryDependencyNodePtr ping = nodeOf(table, u"\\_SB.PCI0.LPCB.EC0.PING"_s);
        QVERIFY(ping);
        QCOMPARE(ping->methods.size(), 1);
        QCOMPARE(ping->methods.constFirst()->name, u"PONG"_s);
        QVERIFY(ping->methods.constFirst()->methods.isEmpty());
        // PING is in the table for the sake of PONG, which it calls; it has no wide field of its
        // own.
        QVERIFY(ping->fields.isEmpty());

        // The method text is read string-aware: "//" and ":" in its string survive.
        const BatteryDependencyNodePtr rdbt = nodeOf(table, u"\\_SB.PCI0.LPCB.EC0.RDBT"_s);
        QVERIFY(rdbt);
        QVERIFY2(rdbt->text.contains(u"\"EC: read // status\""_s), qPrintable(rdbt->text));
        QCOMPARE(rdbt->flags, u"Serialized"_s);
        QCOMPARE(rdbt->mutexs.size(), 1);

        // The log of T.
        const LogLines tableLog;
        TestInternals::logBatteryDependencyTable(table.entries);
        // The totals agree with the checks above: 9 entries, 5 methods to patch, and no notify
        // method, since the build for one battery leaves _Q20 out.
        QVERIFY(tableLog.has(u"DEBUG"_s, u"=> 依赖表T统计: methods=9, wideMethods=5, notifyMethods=0"_s));
        QVERIFY(tableLog.has(u"DEBUG"_s, u"  PING @\\_SB.PCI0.LPCB.EC0 (Deps=PONG)"_s));
        QVERIFY(tableLog.has(u"DEBUG"_s, u"  RDBT @\\_SB.PCI0.LPCB.EC0 (Wide=BVO0, Mutex=ECMX)"_s));
        // Several callees are joined with a plus sign, and a part with nothing to show is omitted:
        // no Wide or Mutex appears for _BST.
        QVERIFY(tableLog.has(u"DEBUG"_s, u"  _BST @\\_SB.PCI0.LPCB.BAT0 (Deps=BTRD+PING+RDBT)"_s));
    }

    // The same fixture as in callGraphOfOneBattery, so the differences come from the multi flag
    // alone.
    void callGraphOfMergedBatteries()
    {
        Loaded loaded = load(u"dependency_call_graph.asl"_s);
        QVERIFY(loaded.ssdt);
        const BatteryDependencyTable table = loaded.build(true);
        // Every resolvable method below a root is in T; a method that notifies a battery is one
        // to patch without any wide field.
        QVERIFY(entryNamed(table.entries, u"_STA"_s));
        const BatteryDependencyEntry *q20 = entryNamed(table.entries, u"_Q20"_s);
        QVERIFY(q20);
        QCOMPARE(q20->notifyTargets, QStringList{u"BAT0"_s});
        QVERIFY(q20->fields.isEmpty());
        QVERIFY(table.methodsToPatch.contains(u"_Q20"_s));
        // Being in the table does not imply a patch: _STA has neither a wide field nor a notified
        // battery.
        QVERIFY(!table.methodsToPatch.contains(u"_STA"_s));
    }

    // A name counts by the object it resolves to from the method's own scope, not by its spelling.
    void localNameShadowsField()
    {
        Loaded loaded = load(u"dependency_local_name_shadows_ec_field.asl"_s);
        QVERIFY(loaded.ssdt);
        const BatteryDependencyTable table = loaded.build(false);
        // _BST reads only the battery's own B0RC; _BIF also writes the EC's B0FC.
        QCOMPARE(entryNames(table.entries), QStringList{u"_BIF"_s});
        QCOMPARE(fieldNames(table.entries.constFirst().fields), QStringList{u"B0FC"_s});
        QCOMPARE(table.wideFieldsByName.keys(), QStringList{u"B0FC"_s});
    }

    void secondControllerOfTheSameFieldName()
    {
        Loaded loaded = load(u"dependency_two_ecs_same_field_name.asl"_s);
        QVERIFY(loaded.ssdt);
        QCOMPARE(loaded.ecs.size(), 2);
        const BatteryDependencyTable table = loaded.build(false);
        // Two controllers are found, but a single unit may remain. Scope and offset show that it
        // is the one under EC1.
        QCOMPARE(table.wideFields.size(), 1);
        const AslFieldUnit field = table.wideFields.constFirst();
        QCOMPARE(field.scope, u"\\_SB.PCI0.LPCB.EC1"_s);
        QCOMPARE(field.offset, 0x90);
        QCOMPARE(table.wideFieldsByName.value(u"BDC0"_s).scope, u"\\_SB.PCI0.LPCB.EC1"_s);
    }

    // Names found as the interpreter finds them: the controller's field past the External line of
    // the battery's own scope, and the call of the method at the root, not of another method of
    // that name that no search from the caller reaches.
    void namesByTheSearchRules()
    {
        Loaded loaded = load(u"dependency_names_by_the_search_rules.asl"_s);
        QVERIFY(loaded.ssdt);
        const BatteryDependencyTable table = loaded.build(false);
        QCOMPARE(entryNames(table.entries), QStringList{u"_BST"_s});
        QCOMPARE(fieldNames(table.entries.constFirst().fields), QStringList{u"B1RC"_s});
        QCOMPARE(table.wideFieldsByName.value(u"B1RC"_s).scope, u"\\_SB.PCI0.LPCB.EC0"_s);
        QCOMPARE(table.methodsToPatch.keys(), QStringList{u"_BST"_s});
        // With several batteries every method reached is in T: still not SIO1's RDRT.
        QVERIFY(!entryNamed(loaded.build(true).entries, u"RDRT"_s));
    }

    void regionStartResolvedFromItsScope()
    {
        Loaded loaded = load(u"dependency_region_base_expression.asl"_s);
        QVERIFY(loaded.ssdt);
        const BatteryDependencyTable table = loaded.build(false);
        QCOMPARE(fieldNames(table.wideFields), (QStringList{u"MBDC"_s, u"MBFC"_s}));
        const AslFieldUnit mbdc = table.wideFieldsByName.value(u"MBDC"_s);
        QCOMPARE(mbdc.regionName, u"ERMM"_s);
        QCOMPARE(mbdc.regionSpace, u"SystemMemory"_s);
        // A start given by a name has no number, so the offset stays 0 and the expression carries
        // the start. ERMB is written with its full path there, since code in another scope could
        // not resolve the bare name.
        QCOMPARE(mbdc.originOffset, 0);
        QCOMPARE(mbdc.originExpression.value_or(QString()), u"\\_SB.PCI0.LPCB.EC0.ERMB"_s);
        // Inside a compound start only the name is qualified; the Add and its constant stand as
        // they are.
        QCOMPARE(table.wideFieldsByName.value(u"MBFC"_s).originExpression.value_or(QString()),
                 u"Add (\\_SB.PCI0.LPCB.EC0.ERMB, 0x0100)"_s);
    }

    void fieldKinds()
    {
        Loaded loaded = load(u"dependency_field_kinds.asl"_s);
        QVERIFY(loaded.ssdt);
        const LogLines log;
        // Not const, because the second build below assigns to it.
        BatteryDependencyTable table = loaded.build(false);
        // 9 bits is wide, 8 is not; a SystemIO unit is no EC field; IndexField units are read
        // through their index and data fields and set aside.
        QCOMPARE(fieldNames(table.wideFields), (QStringList{u"FL09"_s, u"BK16"_s}));
        QCOMPARE(fieldNames(table.indexedFields), (QStringList{u"IX16"_s, u"IY16"_s}));
        // The entry sorts its fields by name, while wideFields above has FL09 ahead of BK16.
        QCOMPARE(fieldNames(table.entries.constFirst().fields), (QStringList{u"BK16"_s, u"FL09"_s}));
        const AslFieldUnit fl09 = table.wideFieldsByName.value(u"FL09"_s);
        QCOMPARE(fl09.blockKind, u"Field"_s);
        // The start of the region is kept apart from the unit's own offset, so the two have to be
        // added to get an EC register address.
        QCOMPARE(fl09.originOffset, 0x10);
        QCOMPARE(fl09.regionSpace, u"EmbeddedControl"_s);
        QCOMPARE(table.indexedFields.constFirst().blockKind, u"IndexField"_s);
        QCOMPARE(table.indexedFields.constFirst().regionName, u"IDX0"_s);
        QVERIFY(!table.wideFieldsByName.contains(u"IX16"_s));
        QCOMPARE(table.wideFieldsByName.value(u"BK16"_s).blockKind, u"BankField"_s);

        // The IndexField warning: once per EC and run, however many blocks and builds.
        const QString warning = u"\\_SB.EC0 包含间接 IndexField；其字段经索引/数据寄存器访问，"_s
                                u"不是 EC 寄存器偏移，无需转换，电池方法中的这些字段保持固件原样。"_s;
        // No analyse() runs between the two builds, so both belong to one run and the count has to
        // stay at 1.
        table = loaded.build(false);
        QCOMPARE(log.count(u"WARNING"_s, warning), 1);
    }

    // 26 levels of two methods, each calling both of the next level: 2^26 paths through one
    // graph of 52 methods. Each node is built, walked and merged once, and shared by its callers.
    void sharedCalleesAreVisitedOnce()
    {
        const int levels = 26;
        QString methods;
        for (int level = 0; level < levels; ++level) {
            for (const QChar side : {u'A', u'B'}) {
                // Level 7 on side A gives L07A. Two digits and a letter keep each name at four
                // characters, the length of an ACPI name segment.
                const QString name = u"L"_s + QString::number(level).rightJustified(2, u'0') + side;
                QString bodyText;
                // Only the two methods of the last level read the 16-bit BDC0. All the others lead
                // to it through calls, which keeps them in a table built for one battery.
                if (level + 1 < levels) {
                    const QString next = u"L"_s + QString::number(level + 1).rightJustified(2, u'0');
                    bodyText = u"Return (Add ("_s + next + u"A (), "_s + next + u"B ()))"_s;
                } else {
                    bodyText = u"Return (BDC0)"_s;
                }
                methods += u"Method ("_s + name + u", 0, NotSerialized) { "_s + bodyText + u" }\n"_s;
            }
        }
        // The generated methods go inside EC0, where BDC0 resolves without a path. From _BTP, ^^
        // climbs past BAT0 to \_SB, hence ^^EC0. The other methods of BAT0 return constants, so
        // _BTP is the one root that leads to the field.
        const QString asl = uR"(DefinitionBlock ("", "DSDT", 2, "TABRI", "BATDAG", 0x1)
{
    Scope (\_SB)
    {
        Device (EC0)
        {
            Name (_HID, EisaId ("PNP0C09"))
            OperationRegion (ERAM, EmbeddedControl, Zero, 0xFF)
            Field (ERAM, ByteAcc, Lock, Preserve)
            {
                Offset (0x60),
                BDC0,   16
            }
)"_s + methods + uR"(        }
        Device (BAT0)
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Method (_STA, 0, NotSerialized) { Return (0x1F) }
            Method (_BIF, 0, NotSerialized)
            {
                Return (Package (0x0D) { Zero, Zero, Zero, Zero, Zero, Zero, Zero, Zero, Zero, "", "", "", "" })
            }
            Method (_BST, 0, NotSerialized)
            {
                Return (Package (0x04) { Zero, Zero, Zero, Zero })
            }
            Method (_BTP, 1, NotSerialized) { Return (Add (^^EC0.L00A (), ^^EC0.L00B ())) }
        }
    }
}
)"_s;
        // The source is generated, not a fixture file, so the steps of load() are done by hand
        // here: compile, write, load, analyse.
        const IaslTable compiled = IaslFixture::compileText(asl);
        QVERIFY2(compiled.ok(), qPrintable(compiled.error));
        QTemporaryDir folder;
        QFile file(QDir(folder.path()).filePath(u"DSDT.aml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(compiled.raw) == compiled.raw.size());
        // Closing flushes QFile's buffer; the loader might otherwise read a short table.
        file.close();
        Loaded loaded;
        loaded.ssdt = std::make_unique<SSDT>();
        QVERIFY(loaded.ssdt->dsdt->loadTable(folder.path(), {}, false).failed.isEmpty());
        analyse(loaded);

        QElapsedTimer timer;
        // Started after loading and analysis, so the limit applies to the build alone.
        timer.start();
        const BatteryDependencyTable table = loaded.build(false);
        // Two choices on each of 26 levels make 67,108,864 paths. The limit is wide enough for a
        // slow machine with 52 shared nodes, but not meant to allow a walk along each path.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
        QCOMPARE(table.entries.size(), 2 * levels + 1); // the methods and _BTP
        QCOMPARE(table.methodsToPatch.keys(), (QStringList{u"L25A"_s, u"L25B"_s}));
        const BatteryDependencyEntry *first = entryNamed(table.entries, u"L00A"_s);
        QVERIFY(first);
        QCOMPARE(first->methods, (QStringList{u"L01A"_s, u"L01B"_s}));

        // L01A is one node, the child of both L00A and L00B.
        QCOMPARE(table.rootNodes.size(), 1);
        const BatteryDependencyNodePtr btp = table.rootNodes.constFirst();
        QCOMPARE(btp->methods.size(), 2);
        const BatteryDependencyNodePtr l00a = btp->methods.at(0);
        const BatteryDependencyNodePtr l00b = btp->methods.at(1);
        QCOMPARE(l00a->name, u"L00A"_s);
        QCOMPARE(l00b->name, u"L00B"_s);
        // get() compares addresses: both callers must hold the very same node, not two nodes with
        // equal content.
        QCOMPARE(l00a->methods.at(0).get(), l00b->methods.at(0).get());
        QCOMPARE(l00a->methods.at(1).get(), l00b->methods.at(1).get());
    }
};

// No GUI application is needed. The moc file is included below because the Q_OBJECT class is
// defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestBatteryDependencyTable)
#include "tst_batterydependencytable.moc"
