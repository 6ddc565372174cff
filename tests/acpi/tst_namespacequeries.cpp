/*
 * Checks what DSDT answers when asked for objects by name, kind, device id, line or scope, and
 * whether an object is conditional. initTestCase compiles and loads the tables into three DSDT
 * objects, and the later slots only query them, so they share state but do not depend on each
 * other's order. Slots with a _data partner run once per row of it. Entries are flattened to
 * strings before comparing, which makes a mismatch readable and checks the order of the results as
 * well.
 */
#include "support/FixtureTables.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "acpi/DSDT.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using LogMemory::logged;

// Keeps the order and any duplicates of the entries, so comparing the result also pins how many
// were found and in what sequence.
QStringList pathsOf(const QList<NamespaceEntry> &entries)
{
    QStringList paths;
    for (const NamespaceEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

// Joins path and kind into one string such as "\_SB.PCI0.LPCB.EC Device", so a single list
// comparison catches a right path reported with the wrong kind.
QStringList describe(const QList<NamespaceEntry> &entries)
{
    QStringList result;
    for (const NamespaceEntry &entry : entries)
        result.append(entry.path + u' ' + entry.kind);
    return result;
}

// The line of the listing that declares `path` as `kind`.
int declaringLine(const AcpiTableRecord &record, const QString &path, const QString &kind)
{
    // Both fields are compared exactly, so the path must be spelled as the index stores it:
    // rooted, upper case, without padding underscores. The first match wins, and -1 means there is
    // none.
    for (const NamespaceEntry &entry : record.paths) {
        if (entry.path == path && entry.kind == kind)
            return entry.lineIndex;
    }
    return -1;
}

// Removes only the indentation that depends on nesting depth. Blank lines stay in the list as
// empty strings, so they still count in a comparison.
QStringList trimmed(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines)
        result.append(line.trimmed());
    return result;
}

} // namespace

// The namespace queries on a fixture table and on the DSDTs of the real machines of the corpus,
// all loaded through DSDT::loadTable with the real iasl.
class TestNamespaceQueries : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // Receives the copies of the tables under test. Its lifetime is that of the test object, and
    // the directory is deleted with it.
    QTemporaryDir _work;
    std::unique_ptr<DSDT> _dsdt;        // the fixture DSDT
    std::unique_ptr<DSDT> _corpus;      // every corpus DSDT, stored under its machine's name
    std::unique_ptr<DSDT> _conditional; // a DSDT and an SSDT with objects declared under conditions
    // The record of the fixture DSDT, set in initTestCase and passed to the queries that take a
    // table. Its paths and lines give the line numbers the tests expect.
    AcpiTableRecordPtr _table;

private slots:
    // Qt Test calls this once before the other slots. A failing check returns at once and the
    // remaining tests are not run, so they may rely on the pointers set here.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid() && _work.isValid());
        // Set before the first DSDT is constructed, so the variable is already in the process
        // environment when that object and its tool come into being.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());

        const IaslTable compiled =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"acpi"_s, u"queries_namespace.asl"_s));
        QVERIFY2(compiled.ok(), qPrintable(compiled.error));
        const QString path = QDir(_work.path()).filePath(u"DSDT.aml"_s);
        // QFile::copy refuses to overwrite and returns false, so each table copied into _work
        // needs a file name of its own.
        QVERIFY(QFile::copy(compiled.amlPath, path));
        _dsdt = std::make_unique<DSDT>(false, true);
        QVERIFY(!_dsdt->tool->iasl().isEmpty());
        QCOMPARE(_dsdt->loadTable(path, {}, false).records.size(), 1);
        // This DSDT holds a single table, so the call without arguments can only yield the
        // fixture's record.
        _table = _dsdt->getTableWithSignature();
        QVERIFY(_table);

        // One DSDT per machine, each copied out of the read-only corpus first.
        _corpus = std::make_unique<DSDT>(false, true);
        const QStringList machines = FixtureTables::corpusMachines();
        // Pins the corpus size, so adding or removing a machine needs a change here. corpusDevices
        // has rows for only twelve of them; the others are covered just by loading.
        QCOMPARE(machines.size(), 17);
        for (const QString &machine : machines) {
            // The source files are all called DSDT.aml. Renaming each copy after its machine
            // avoids a clash in _work and gives corpusDevices the key it looks up in tables.
            const QString copy = QDir(_work.path()).filePath(machine + u".aml"_s);
            QVERIFY(QFile::copy(TestPaths::machineDir(machine) + u"/DSDT.aml"_s, copy));
            QCOMPARE(_corpus->loadTable(copy, {}, false).records.size(), 1);
        }

        _conditional = std::make_unique<DSDT>(false, true);
        // Both tables go into one DSDT because the conditions reach across them: a device in the
        // SSDT can lie below an object that the DSDT declares under an If. An empty string means
        // success.
        const QString error =
            FixtureTables::loadFixtures(*_conditional, u"acpi"_s,
                                        {{u"conditional_objects_dsdt.asl"_s, u"DSDT.aml"_s},
                                         {u"conditional_objects_ssdt.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Whether an object exists only where a condition of the firmware holds, over the DSDT and the
    // SSDT as iasl lists them: its own declarations, and the objects it lies in.
    void isConditional_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conditional");
        // The values must be streamed in the order of the addColumn calls above.
        const auto row = [](const char *name, const QString &path, bool conditional) {
            QTest::newRow(name) << path << conditional;
        };
        row("unconditional root", u"\\_SB.PC00"_s, false);
        // The If stands inside the method's braces, not around its declaration, so it does not
        // make the method itself conditional.
        row("method whose body holds an If", u"\\_SB.PC00._STA"_s, false);
        row("Name under an If of a device", u"\\_SB.PC00.WAKE"_s, true);
        row("device after the If block", u"\\_SB.PC00.GFX0"_s, false);
        row("device under an If on a field", u"\\_SB.PC02"_s, true);
        row("device inside it", u"\\_SB.PC02.XHCI"_s, true);
        // No leading backslash and a padded _SB_, yet it must give the same answer as
        // "\_SB.PC02.XHCI" in the row before.
        row("the listing's spelling, unrooted", u"_SB_.PC02.XHCI"_s, true);
        row("SSDT device added under the conditional root", u"\\_SB.PC02.XHC9"_s, true);
        row("a new child of the conditional root", u"\\_SB.PC02.NEW0"_s, true);
        row("ElseIf branch", u"\\_SB.PC03"_s, true);
        row("Else branch", u"\\_SB.PC04"_s, true);
        // One declaration without a condition is enough to make the object unconditional, even
        // when the other table declares it under one.
        row("declared again without a condition in the SSDT", u"\\_SB.DUAL"_s, false);
        row("plain device", u"\\_SB.LAST"_s, false);
        // An unknown path answers false, just like an unconditional one, so false does not prove
        // that the object exists.
        row("declared nowhere", u"\\_SB.NONE"_s, false);
        row("root scope", u"\\_SB"_s, false);
    }

    void isConditional()
    {
        QFETCH(QString, path);
        QFETCH(bool, conditional);
        QCOMPARE(_conditional->isConditional(path), conditional);
    }

    void pathOfType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        // Whole segments only: the Intel reference controller H_EC is no "EC".
        QTest::newRow("EC is not H_EC")
            << u"EC"_s << u"Device"_s << QStringList{u"\\_SB.PCI0.LPCB.EC Device"_s};
        QTest::newRow("H_EC") << u"H_EC"_s << u"Device"_s << QStringList{u"\\_SB.PCI0.LPCB.H_EC Device"_s};
        // Case is ignored and the padding underscore dropped, which turns "lpcb.ec_" into LPCB.EC.
        // That matches the last two segments of \_SB.PCI0.LPCB.EC.
        QTest::newRow("case and trailing _")
            << u"lpcb.ec_"_s << u"device"_s << QStringList{u"\\_SB.PCI0.LPCB.EC Device"_s};
        // Only trailing underscores are padding: _SB_ equals _SB, while the leading one of _STA
        // belongs to the name.
        QTest::newRow("full path") << u"\\_SB_.PCI0.LPCB.EC._STA"_s << u"Method"_s
                                   << QStringList{u"\\_SB.PCI0.LPCB.EC._STA Method"_s};
        // The path exists, but as a Method, so asking for a Name must find nothing.
        QTest::newRow("full path, other kind") << u"\\_SB.PCI0.LPCB.EC._STA"_s << u"Name"_s << QStringList{};
        // A leading backslash anchors the name at the root. Without it, LPCB.EC would match the
        // end of \_SB.PCI0.LPCB.EC.
        QTest::newRow("rooted path matches whole paths") << u"\\LPCB.EC"_s << u""_s << QStringList{};
        // An empty kind switches the kind filter off, so the Method _STA of one device and the
        // Name _STA of the other both come back.
        QTest::newRow("any kind") << u"_STA"_s << u""_s
                                  << QStringList{u"\\_SB.PCI0.LPCB.EC._STA Method"_s,
                                                 u"\\_SB.PCI0.LPCB.H_EC._STA Name"_s};
        // An empty name matches every object, leaving the kind as the only filter.
        QTest::newRow("every processor")
            << u""_s << u"Processor"_s << QStringList{u"\\_PR.CPU0 Processor"_s, u"\\_PR.CPU1 Processor"_s};
        // A Scope reopens an object rather than declaring one, so the index has no entry of that
        // kind.
        QTest::newRow("scopes are no entries") << u"_SB"_s << u"Scope"_s << QStringList{};
        QTest::newRow("method written without its _")
            << u"UPS_"_s << u"Method"_s << QStringList{u"\\UPS Method"_s};
    }

    void pathOfType()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        // Asked once without a table and once with the record. Only one table is loaded, so both
        // forms must agree, in order too.
        QCOMPARE(describe(_dsdt->getPathOfType(name, kind)), expected);
        QCOMPARE(describe(_dsdt->getPathOfType(name, kind, _table)), expected);
    }

    void wrappersAskForTheirKind()
    {
        QCOMPARE(pathsOf(_dsdt->getDevicePaths(u"BAT0"_s)), QStringList{u"\\_SB.BAT0"_s});
        // H_EC._STA is declared as a Name. This wrapper finds it, and the method wrapper on the
        // next line, given the same text, must not.
        QCOMPARE(pathsOf(_dsdt->getNamePaths(u"H_EC._STA"_s)), QStringList{u"\\_SB.PCI0.LPCB.H_EC._STA"_s});
        QCOMPARE(pathsOf(_dsdt->getMethodPaths(u"H_EC._STA"_s)), QStringList{});
        QCOMPARE(pathsOf(_dsdt->getMethodPaths(u"_Q10"_s)), QStringList{u"\\_SB.PCI0.LPCB.EC._Q10"_s});
        // The entries handed out are the stored ones.
        const QList<NamespaceEntry> methods = _dsdt->getMethodPaths(u"_PTS"_s);
        QCOMPARE(methods.size(), 1);
        // lineIndex is an index into the record's lines. The expected declaration is 31 characters
        // long, so left(31) cuts off whatever follows its closing parenthesis.
        QCOMPARE(_table->lines().at(methods.first().lineIndex).trimmed().left(31),
                 u"Method (_PTS, 1, Serialized, 4)"_s);
    }

    void noTableFindsNothing()
    {
        // No table is loaded here, so queries that leave the table out have nothing to fall back
        // on. They must return empty lists rather than fail.
        DSDT empty(false, true);
        QVERIFY(empty.getPathOfType(u""_s, u""_s).isEmpty());
        QVERIFY(empty.getDevicePathsWithHid(u"PNP0C09"_s).isEmpty());
        QVERIFY(empty.getMethodInfo(u"_PTS"_s).isEmpty());
        QVERIFY(empty.getScope(0).isEmpty());
        // Taken before the two calls that log, so the search for their messages starts behind what
        // earlier tests wrote.
        const qsizetype mark = Log::width()->memoryLines().size();
        QVERIFY(empty.getScopeOfDevice(u"EC"_s).isEmpty());
        QVERIFY(logged(mark, u"DEBUG"_s, u"=> getScopeOfDevice: 无效的 table 参数"_s));
        // An explicit null table is handled like a missing one: an empty result and a DEBUG line.
        // The message text is spelled out in the check, so rewording it means changing this test.
        QVERIFY(empty.getScopesOfPath(u"EC"_s, nullptr).isEmpty());
        QVERIFY(logged(mark, u"DEBUG"_s, u"=> null getScopesOfPath: 无效的 table 参数"_s));
    }

    void devicesWithId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("idTypes");
        QTest::addColumn<QStringList>("expected");
        // Two devices share this id, and both are expected, in the order given.
        QTest::newRow("EisaId") << u"PNP0C09"_s << QStringList{u"_HID"_s}
                                << QStringList{u"\\_SB.PCI0.LPCB.EC"_s, u"\\_SB.PCI0.LPCB.H_EC"_s};
        QTest::newRow("lower-case id")
            << u"pnp0c0a"_s << QStringList{u"_HID"_s} << QStringList{u"\\_SB.BAT0"_s};
        // ALS0's id stands on its Name line inside an If; ALS1 returns its id from a method.
        QTest::newRow("text id, not from a method")
            << u"ACPI0008"_s << QStringList{u"_HID"_s} << QStringList{u"\\_SB.PCI0.LPCB.ALS0"_s};
        // Id names are trimmed and upper-cased, and empty ones ignored, so this list works like a
        // plain _HID.
        QTest::newRow("id names normalised")
            << u"PNP0A08"_s << QStringList{u" _hid "_s, u""_s} << QStringList{u"\\_SB.PCI0"_s};
        // The id is the one the row above finds. With no id names there is nothing to look in, and
        // _HID is not assumed.
        QTest::newRow("no id names") << u"PNP0A08"_s << QStringList{} << QStringList{};
        QTest::newRow("unknown id") << u"PNP0103"_s << QStringList{u"_HID"_s} << QStringList{};
    }

    void devicesWithId()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, idTypes);
        QFETCH(QStringList, expected);
        const QList<NamespaceEntry> found = _dsdt->getDevicePathsWithId(id, idTypes, _table);
        QCOMPARE(pathsOf(found), expected);
        // The result holds the devices that carry the id, not the Name entries in which the id is
        // written.
        for (const NamespaceEntry &entry : found)
            QCOMPARE(entry.kind, u"Device"_s);
        // The shorthand searches _HID alone, so it is comparable only for rows with exactly that
        // list. It also runs without a table here.
        if (idTypes == QStringList{u"_HID"_s})
            QCOMPARE(pathsOf(_dsdt->getDevicePathsWithHid(id)), expected);
    }

    void methodInfo()
    {
        // A sync level is a fourth value in the declaration; the method is still found.
        QList<MethodInfo> info = _dsdt->getMethodInfo(u"_PTS"_s);
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first().declaration, u"Method (_PTS, 1, Serialized, 4)"_s);
        QCOMPARE(info.first().name, u"_PTS"_s);
        QCOMPARE(info.first().argumentCount, 1);
        QCOMPARE(info.first().flags, u"Serialized"_s);
        QCOMPARE(info.first().syncLevel, 4);
        // The line must be the one the namespace index gives for the same method, which ties the
        // two lookups together.
        QCOMPARE(info.first().lineIndex, declaringLine(*_table, u"\\_PTS"_s, u"Method"_s));

        info = _dsdt->getMethodInfo(u"_wak"_s, _table);
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first().declaration, u"Method (_WAK, 1, NotSerialized)"_s);
        QCOMPARE(info.first().flags, u"NotSerialized"_s);
        // A declaration with only three values has no sync level, and 0 is reported for it.
        QCOMPARE(info.first().syncLevel, 0);

        QCOMPARE(_dsdt->getMethodInfo(u"UPS_"_s).size(), 1); // iasl writes it UPS
        QCOMPARE(_dsdt->getMethodInfo(u"_STA"_s).size(), 1); // the Name _STA of H_EC is no method
        QVERIFY(_dsdt->getMethodInfo(u"_TTS"_s).isEmpty());
    }

    void scopeFromLine()
    {
        const int sta = declaringLine(*_table, u"\\_SB.PCI0.LPCB.EC._STA"_s, u"Method"_s);
        // Rules out the -1 of declaringLine, which would otherwise turn up below as an empty
        // block.
        QVERIFY(sta > 0);
        // Hex lines are skipped; the comment stays unless stripped.
        QStringList block = _dsdt->getScope(sta);
        // Compared in full, so blank lines inside the body are shown to survive: six entries, two
        // of them empty.
        QCOMPARE(trimmed(block), (QStringList{u"Method (_STA, 0, NotSerialized)  // _STA: Status"_s, u"{"_s,
                                              u""_s, u""_s, u"Return (0x0F)"_s, u"}"_s}));
        block = _dsdt->getScope(sta, true, _table);
        QCOMPARE(block.first().trimmed(), u"Method (_STA, 0, NotSerialized)"_s);
        QCOMPARE(block.last().trimmed(), u"}"_s);

        // A Name line without braces runs on through the next brace block.
        const int name = declaringLine(*_table, u"\\_SB.PCI0.LPCB.H_EC._STA"_s, u"Name"_s);
        // Collection ends only once an opened brace has closed again. Starting at the Name line,
        // it therefore takes in Device (ALS0) and stops before Device (ALS1).
        block = trimmed(_dsdt->getScope(name, true));
        QCOMPARE(block.first(), u"Name (_STA, Zero)"_s);
        QVERIFY(block.contains(u"Device (ALS0)"_s));
        QVERIFY(!block.contains(u"Device (ALS1)"_s));

        // One past the last index, and below it -1: a line outside the listing gives an empty
        // block.
        QVERIFY(_dsdt->getScope(int(_table->lines().size())).isEmpty());
        QVERIFY(_dsdt->getScope(-1).isEmpty());
        // After the last block: every non-hex line to the end (the hex tail is skipped).
        const int closing = int(_table->lines().lastIndexOf(u"}"_s));
        // The second condition proves that lines follow the brace. Without them, the next check
        // could not show that the tail is skipped.
        QVERIFY(closing > 0 && closing < _table->lines().size() - 1);
        QCOMPARE(_dsdt->getScope(closing), QStringList{u"}"_s});
    }

    void scopeOfDevice_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("firstLine");
        // A rooted path is looked up in the index, while the bare name two rows below is found by
        // searching the text.
        QTest::newRow("full path") << u"\\_SB.PCI0.LPCB.EC"_s << u"Device (EC)"_s;
        QTest::newRow("case ignored") << u"\\_sb.pci0.lpcb.h_ec"_s << u"Device (H_EC)"_s;
        QTest::newRow("bare name") << u"H_EC"_s << u"Device (H_EC)"_s;
        // Not in the index (no backslash): the text search wants every segment in the block.
        QTest::newRow("unrooted path") << u"_SB.PCI0.LPCB.EC"_s << QString();
        QTest::newRow("missing device") << u"EC9"_s << QString();
    }

    void scopeOfDevice()
    {
        QFETCH(QString, device);
        QFETCH(QString, firstLine);
        const QStringList block = _dsdt->getScopeOfDevice(device, _table);
        // An empty firstLine stands for "no block expected". Returning here also keeps first() and
        // last() from being called on an empty list.
        if (firstLine.isEmpty()) {
            QVERIFY(block.isEmpty());
            return;
        }
        QVERIFY(!block.isEmpty());
        QCOMPARE(block.first().trimmed(), firstLine);
        QCOMPARE(block.last().trimmed(), u"}"_s);
        QVERIFY(block.join(u'\n').contains(u"PNP0C09"_s));
        // Comments are dropped here without asking, whereas getScope keeps them unless its second
        // argument is true.
        QVERIFY(!block.join(u'\n').contains(u"// _HID"_s)); // comments stripped
    }

    void scopesOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("firstLines");
        // The listing writes the target without the backslash, so the leading one is ignored. The
        // relative Scope (LPCB.EC) is not found by a full path.
        QTest::newRow("full path") << u"\\_SB.PCI0.LPCB.EC"_s << QStringList{u"Scope (_SB.PCI0.LPCB.EC)"_s};
        QTest::newRow("unrooted, any case")
            << u"_sb.pci0.lpcb.ec"_s << QStringList{u"Scope (_SB.PCI0.LPCB.EC)"_s};
        // A name without dots is compared with the last segment of each target, so absolute and
        // relative spellings both match.
        QTest::newRow("bare name finds relative scopes")
            << u"EC"_s << QStringList{u"Scope (_SB.PCI0.LPCB.EC)"_s, u"Scope (LPCB.EC)"_s};
        // Unlike getPathOfType, a dotted path does not match the end of a longer one: the target
        // reads _SB.PCI0.LPCB.EC.
        QTest::newRow("dotted path wants the whole target") << u"PCI0.LPCB.EC"_s << QStringList{};
        QTest::newRow("bare name of a scope") << u"PCI0"_s << QStringList{u"Scope (_SB.PCI0)"_s};
        // The path is only the beginning of another target. No Scope names it exactly, so the list
        // is empty.
        QTest::newRow("nothing") << u"\\_SB.PCI0.LPCB"_s << QStringList{};
    }

    void scopesOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, firstLines);
        const QList<QStringList> blocks = _dsdt->getScopesOfPath(path, _table);
        QStringList found;
        for (const QStringList &block : blocks) {
            found.append(block.first().trimmed());
            QCOMPARE(block.last().trimmed(), u"}"_s);
        }
        QCOMPARE(found, firstLines);
    }

    // What the corpus README lists for each machine's DSDT, as path suffixes.
    void corpusDevices_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("ecs");
        QTest::addColumn<QStringList>("batteries");
        QTest::addColumn<bool>("hpet");
        QTest::addColumn<bool>("awac");
        const auto row = [](const char *machine, const QStringList &ecs, const QStringList &batteries,
                            bool hpet, bool awac) {
            QTest::newRow(machine) << QString::fromUtf8(machine) << ecs << batteries << hpet << awac;
        };
        row("thinkpad-x230-ivybridge", {u"PCI0.LPC.EC"_s}, {u"PCI0.LPC.EC.BAT0"_s, u"PCI0.LPC.EC.BAT1"_s},
            true, false);
        row("apple-macbookpro11-1-haswell", {u"PCI0.LPCB.EC"_s}, {u"BAT0"_s}, true, false);
        row("dell-xps13-9350-skylake", {u"PCI0.LPCB.ECDV"_s, u"PCI0.LPCB.H_EC"_s}, {u"BAT0"_s, u"BAT1"_s},
            true, false);
        row("thinkpad-t480-kabylaker", {u"PCI0.LPCB.EC"_s}, {u"PCI0.LPCB.EC.BAT0"_s, u"PCI0.LPCB.EC.BAT1"_s},
            true, false);
        row("acer-nitro-an515-54-coffeelake", {u"PCI0.LPCB.EC0"_s}, {u"PCI0.LPCB.BAT1"_s}, true, true);
        row("asus-x509ja-icelake", {u"PCI0.LPCB.EC0"_s, u"PCI0.LPCB.H_EC"_s},
            {u"PCI0.LPCB.EC0.BAT0"_s, u"PCI0.LPCB.H_EC.BAT0"_s, u"PCI0.LPCB.H_EC.BAT1"_s,
             u"PCI0.LPCB.H_EC.BAT2"_s},
            true, true);
        row("asus-k3502za-alderlake", {u"PC00.LPCB.EC0"_s, u"PC00.LPCB.H_EC"_s},
            {u"PC00.BAT0"_s, u"PC00.LPCB.BAT0"_s, u"PC00.LPCB.H_EC.BAT0"_s, u"PC00.LPCB.H_EC.BAT1"_s,
             u"PC00.LPCB.H_EC.BAT2"_s},
            true, true);
        row("thinkpad-e495-ryzen-picasso", {u"PCI0.LPC0.EC0"_s}, {u"PCI0.LPC0.EC0.BAT0"_s}, false, false);
        row("hp-elitebook855g7-ryzen-renoir", {u"PCI0.LPCB.EC0"_s}, {u"BAT0"_s, u"BAT1"_s}, true, false);
        row("gigabyte-z390-ud-desktop", {u"PCI0.LPCB.H_EC"_s},
            {u"PCI0.LPCB.H_EC.BAT0"_s, u"PCI0.LPCB.H_EC.BAT1"_s, u"PCI0.LPCB.H_EC.BAT2"_s}, true, false);
        // Empty lists are a real expectation: the table must contain no device with either id.
        row("asrock-b450m-pro4-ryzen-desktop", {}, {}, true, false);
        row("intel-nuc7i5bnh-minipc", {u"PCI0.LPCB.H_EC"_s},
            {u"PCI0.LPCB.H_EC.BAT0"_s, u"PCI0.LPCB.H_EC.BAT1"_s, u"PCI0.LPCB.H_EC.BAT2"_s}, true, false);
    }

    void corpusDevices()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, ecs);
        QFETCH(QStringList, batteries);
        QFETCH(bool, hpet);
        QFETCH(bool, awac);
        // value() returns a null pointer for an unknown key, so a misspelled machine name stops at
        // the check below.
        const AcpiTableRecordPtr table = _corpus->tables.value(machine + u".aml"_s);
        QVERIFY(table);

        // True when the counts agree and each suffix fits exactly one path, in any order. The
        // added dot forces whole segments: "EC" fits \_SB.PCI0.LPCB.EC but not
        // \_SB.PCI0.LPCB.H_EC.
        const auto matches = [](const QStringList &found, const QStringList &suffixes) {
            if (found.size() != suffixes.size())
                return false;
            return std::all_of(suffixes.cbegin(), suffixes.cend(), [&](const QString &suffix) {
                return std::count_if(found.cbegin(), found.cend(),
                                     [&](const QString &path) { return path.endsWith(u'.' + suffix); }) == 1;
            });
        };
        const QStringList foundEcs = pathsOf(_corpus->getDevicePathsWithHid(u"PNP0C09"_s, table));
        QVERIFY2(matches(foundEcs, ecs), qPrintable(foundEcs.join(u", "_s)));
        const QStringList foundBatteries = pathsOf(_corpus->getDevicePathsWithHid(u"PNP0C0A"_s, table));
        QVERIFY2(matches(foundBatteries, batteries), qPrintable(foundBatteries.join(u", "_s)));
        // Only presence is compared, not the number or the paths of the devices.
        QCOMPARE(!_corpus->getDevicePathsWithHid(u"PNP0103"_s, table).isEmpty(), hpet);
        QCOMPARE(!_corpus->getDevicePathsWithHid(u"ACPI000E"_s, table).isEmpty(), awac);

        // A device named EC is found by its name, never Intel's H_EC in its place.
        const QStringList namedEc = pathsOf(_corpus->getDevicePaths(u"EC"_s, table));
        // The expected list is derived from the id search by keeping paths whose last segment is
        // exactly EC. Where the controllers are called EC0 or H_EC it is empty, and the name query
        // must then find nothing.
        QCOMPARE(namedEc, foundEcs.filter(QRegularExpression(u"\\.EC\\z"_s)));

        // Each EC's block is found by its path and holds its id.
        for (const QString &ec : foundEcs) {
            const QStringList block = _corpus->getScopeOfDevice(ec, table);
            QVERIFY2(block.join(u'\n').contains(u"PNP0C09"_s), qPrintable(ec));
        }

        // Every machine has a sleep method, declared in one of the listing's forms.
        const QList<MethodInfo> pts = _corpus->getMethodInfo(u"_PTS"_s, table);
        QCOMPARE(pts.size(), 1);
        QCOMPARE(pts.first().argumentCount, 1);
        // The declaration is returned as the listing writes it, so a root prefix before _PTS is
        // kept even though the query was made without one.
        QVERIFY(pts.first().declaration.startsWith(u"Method (_PTS, 1, "_s) ||
                pts.first().declaration.startsWith(u"Method (\\_PTS, 1, "_s));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNamespaceQueries)
#include "tst_namespacequeries.moc"
