/*
 * Compiles and loads a DSDT and an SSDT once, collects their PCI path map, and compares lookups on
 * it with literal results. initTestCase fills the shared members before the other slots run, and
 * those only read them, so the slots do not depend on each other's order. Some tests read the
 * stored map and others call the SSDT object, whose acpiDevicePath collects a new map on each
 * call. The tests of the text normalisers and of the address parser use static functions and need
 * no table. Where a lookup may find nothing, an empty string, an empty list or -1 stands for that
 * in the expected data.
 */
#include "support/FixtureTables.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "acpi/PciPathText.h"
#include "generators/SSDT.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using OptionalText = std::optional<QString>;

// Keeps the order of the entries, so comparing the result checks their sequence as well as their
// paths.
QStringList pathsOf(const QList<PciPathEntry> &entries)
{
    QStringList paths;
    for (const PciPathEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

// Gives each match as path, kind and matched length, such as "\\_SB.PCI0 prefix 12", joined by ";
// ". One string comparison then covers the number, order and content of the matches, and a failure
// prints them readably.
QString describe(const QList<PciPathMatch> &matches)
{
    QStringList parts;
    for (const PciPathMatch &match : matches)
        parts.append(match.acpiPath + u' ' + (match.exact ? u"exact"_s : u"prefix"_s) + u' ' +
                     QString::number(match.pathLength));
    return parts.join(u"; "_s);
}

} // namespace

// PCI device paths of the loaded tables, their normalisers and the choice of free device names,
// on a DSDT and an SSDT compiled and loaded with the real iasl.
class TestPciPaths : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // A pointer, so that construction can wait until initTestCase has set the tool directory.
    std::unique_ptr<SSDT> _ssdt;
    // Looked up by ACPI path, yet its keys keep the order in which the entries were made; the
    // tests on roots and on parent-first order rely on that.
    PciPathMap _map;
    // The root entries alone, in the same order as the first keys of _map.
    QList<PciPathEntry> _roots;
    // What the collecting in initTestCase logged. It is stored because the LogLines object that
    // caught it ends with that slot.
    QStringList _collectLog;

private slots:
    // A failed QVERIFY here makes Qt Test skip the other slots, so they may use _ssdt without
    // testing it for null.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        // Set before the SSDT object is made and the fixtures are loaded, so that both steps run
        // with the temporary directory in the environment.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        _ssdt = std::make_unique<SSDT>();
        const QString error =
            FixtureTables::loadFixtures(*_ssdt->dsdt, u"generators"_s,
                                        {{u"pci_paths_roots_and_bridges.asl"_s, u"DSDT.aml"_s},
                                         {u"pci_paths_ssdt_below_dsdt.asl"_s, u"SSDT-1.aml"_s}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Created only after the fixtures are loaded, which keeps the messages of compiling and
        // loading out of _collectLog.
        const LogLines log;
        std::tie(_map, _roots) = _ssdt->getDevicePaths();
        _collectLog = log.messages();
    }

    // A _UID that cannot be read as a number counts as 0, as does a missing one. Several roots can
    // therefore share PciRoot(0x0), and only the ACPI path tells them apart.
    void rootsAreNumberedByTheirUid()
    {
        // _UID 0x01 (written One by iasl), a text _UID, 0x10; no _UID; a _UID method.
        QCOMPARE(pathsOf(_roots), (QStringList{u"PciRoot(0x1)"_s, u"PciRoot(0x0)"_s, u"PciRoot(0x10)"_s,
                                               u"PciRoot(0x0)"_s, u"PciRoot(0x0)"_s}));
        QCOMPARE(_map.keys().mid(0, 5), (QStringList{u"\\_SB.PCI0"_s, u"\\_SB.PCI3"_s, u"\\_SB.PCIA"_s,
                                                     u"\\_SB.PCI1"_s, u"\\_SB.PCI2"_s}));
        // The list and the map must agree entry by entry: the root at index i is the one stored
        // under the i-th key.
        for (qsizetype i = 0; i < _roots.size(); ++i) {
            QCOMPARE(*_map.find(_map.keys().at(i)), _roots.at(i));
            QVERIFY(!_roots.at(i).adrOverflow);
        }
        // The root's own _ADR does not replace its root entry.
        QCOMPARE(_map.find(u"\\_SB.PCI0"_s)->path, u"PciRoot(0x1)"_s);
    }

    // In a path, the upper 16 bits of _ADR give the device and the lower 16 the function. The
    // parent's path comes first, so a device has a path only if each level up to a root has one.
    void devicesFollowTheirAdrBelowTheRoots_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path"); // "" for no entry
        QTest::addColumn<bool>("adrOverflow");
        QTest::addColumn<QStringList>("devOverflow");
        const QStringList none;
        QTest::newRow("device") << u"\\_SB.PCI0.GFX0"_s << u"PciRoot(0x1)/Pci(0x2,0x0)"_s << false << none;
        // RP05 has _ADR 0x001C0004, which splits into device 0x1C and function 0x4.
        QTest::newRow("device and function")
            << u"\\_SB.PCI0.RP05"_s << u"PciRoot(0x1)/Pci(0x1C,0x4)"_s << false << none;
        QTest::newRow("Zero below a bridge")
            << u"\\_SB.PCI0.RP05.PXSX"_s << u"PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s << false << none;
        QTest::newRow("One, two bridges down")
            << u"\\_SB.PCI0.RP05.PXSX.DEV1"_s << u"PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Pci(0x0,0x1)"_s
            << false << none;
        QTest::newRow("SSDT device below a DSDT bridge")
            << u"\\_SB.PCI0.RP05.PXS2"_s << u"PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x1,0x0)"_s << false << none;
        QTest::newRow("root without _UID")
            << u"\\_SB.PCI1.DEV9"_s << u"PciRoot(0x0)/Pci(0x9,0x1)"_s << false << none;
        QTest::newRow("root 0x10") << u"\\_SB.PCIA.DEVX"_s << u"PciRoot(0x10)/Pci(0x3,0x0)"_s << false
                                   << none;
        // An address that overflows still gets an entry, here with function 0xFFFF. The flag marks
        // the path as unreliable and devOverflow names the device that caused it.
        QTest::newRow("own _ADR overflows") << u"\\_SB.PCI0.HUB0"_s << u"PciRoot(0x1)/Pci(0x0,0xFFFF)"_s
                                            << true << QStringList{u"\\_SB.PCI0.HUB0"_s};
        // The flag passes down to children, but devOverflow does not: PRT3's own _ADR is in range,
        // so its list is empty.
        QTest::newRow("below an overflow")
            << u"\\_SB.PCI0.HUB0.PRT3"_s << u"PciRoot(0x1)/Pci(0x0,0xFFFF)/Pci(0x0,0x3)"_s << true << none;
        // Both tables can give an _ADR for the same device; the table loaded later must not
        // replace the value already read.
        QTest::newRow("first table's _ADR wins")
            << u"\\_SB.PCI0.TWIC"_s << u"PciRoot(0x1)/Pci(0x7,0x0)"_s << false << none;
        // A method's result is not known from the table text, so the device gets no entry, and the
        // next row shows that its child gets none either.
        QTest::newRow("_ADR method") << u"\\_SB.PCI0.MADR"_s << QString() << false << none;
        QTest::newRow("below an _ADR method") << u"\\_SB.PCI0.MADR.MCHD"_s << QString() << false << none;
        QTest::newRow("parent without _ADR") << u"\\_SB.PCI0.NOAD.CHLD"_s << QString() << false << none;
        // Ones has all bits set and is not taken as an address, so it must not turn into a device
        // and function pair.
        QTest::newRow("Ones") << u"\\_SB.PCI0.DONE"_s << QString() << false << none;
        QTest::newRow("below the namespace root") << u"\\PCI9"_s << QString() << false << none;
    }

    void devicesFollowTheirAdrBelowTheRoots()
    {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QFETCH(bool, adrOverflow);
        QFETCH(QStringList, devOverflow);
        const PciPathEntry *entry = _map.find(device);
        // Rows without a path expect a null entry, and their overflow columns are not compared.
        if (path.isEmpty()) {
            QVERIFY2(!entry, qPrintable(entry ? entry->path : QString()));
            return;
        }
        QVERIFY(entry);
        QCOMPARE(entry->path, path);
        QCOMPARE(entry->adrOverflow, adrOverflow);
        QCOMPARE(entry->devOverflow, devOverflow);
    }

    void collectingLogsItsStepsAndRechecksOrphans()
    {
        QCOMPARE(_collectLog,
                 (QStringList{u"DEBUG 正在收集 ACPI 设备信息…"_s, u"DEBUG 正在收集 ACPI 设备路径…"_s,
                              u"DEBUG 正在重新检查孤立设备…"_s}));
        // Entries are made parent first: roots, then the devices in path order.
        const qsizetype gfx = _map.keys().indexOf(u"\\_SB.PCI0.GFX0"_s);
        const qsizetype bridge = _map.keys().indexOf(u"\\_SB.PCI0.GFX0.BRG0"_s);
        const qsizetype rp05 = _map.keys().indexOf(u"\\_SB.PCI0.RP05"_s);
        // The first five indexes, 0 to 4, belong to the roots. indexOf gives -1 for a missing key,
        // so this chain also fails if one of the three devices has no entry.
        QVERIFY(gfx > 4 && gfx < bridge && bridge < rp05);
    }

    // Reads a value back from the disassembled line on which a Name object stands. Without a
    // record and split text, the line is taken from the DSDT and the text "_ADR, " is looked for.
    void valueOnAListingLine()
    {
        const AcpiTableRecordPtr dsdt = _ssdt->dsdt->getDsdt();
        // Gives the line index of a Name object in the DSDT, or -1 if there is none, for which
        // getAddressFromLine has no value.
        const auto lineOf = [&](const QString &path) {
            const QList<NamespaceEntry> entries = _ssdt->dsdt->getPathOfType(path, u"Name"_s, dsdt);
            return entries.isEmpty() ? -1 : entries.constFirst().lineIndex;
        };
        QCOMPARE(_ssdt->getAddressFromLine(lineOf(u"\\_SB.PCI0.RP05._ADR"_s)).value_or(-1),
                 qint64(0x001C0004));
        QCOMPARE(_ssdt->getAddressFromLine(lineOf(u"\\_SB.PCIA._UID"_s), dsdt, u"_UID, "_s).value_or(-1),
                 qint64(0x10));
        // This _UID is text, so there is no number to read; the root falls back to PciRoot(0x0)
        // for the same reason.
        QCOMPARE(_ssdt->getAddressFromLine(lineOf(u"\\_SB.PCI3._UID"_s), dsdt, u"_UID, "_s).value_or(-1),
                 qint64(-1));
        QCOMPARE(_ssdt->getAddressFromLine(lineOf(u"\\_SB.PCI0.DONE._ADR"_s)).value_or(-1), qint64(-1));
        // Another table's line by its record; no such line; no such split text.
        const AcpiTableRecordPtr ssdt = _ssdt->dsdt->tables.value(u"SSDT-1.aml"_s);
        const QList<NamespaceEntry> imei =
            _ssdt->dsdt->getPathOfType(u"\\_SB.PCI0.IMEI._ADR"_s, u"Name"_s, ssdt);
        QCOMPARE(imei.size(), 1);
        // Line indexes count within one table, so a line of the SSDT means something only together
        // with the SSDT's record.
        QCOMPARE(_ssdt->getAddressFromLine(imei.constFirst().lineIndex, ssdt).value_or(-1),
                 qint64(0x00160000));
        // The number of lines is one past the last valid index, the nearest index that must be
        // refused.
        QCOMPARE(_ssdt->getAddressFromLine(int(dsdt->lines().size())).value_or(-1), qint64(-1));
        QCOMPARE(_ssdt->getAddressFromLine(lineOf(u"\\_SB.PCI0.RP05._ADR"_s), dsdt, u"_UID, "_s).value_or(-1),
                 qint64(-1));
        // Failures go to the debug console only, never to the log.
        const LogLines log;
        QCOMPARE(_ssdt->getAddressFromLine(-1).value_or(-1), qint64(-1));
        QCOMPARE(log.messages(), QStringList());
    }

    // The value is what follows splitBy in the line. -1 can stand for "none" because negative
    // numbers are refused as well.
    void valueFromLineText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("splitBy");
        QTest::addColumn<qint64>("value"); // -1 for none
        QTest::newRow("hex with comment")
            << u"        Name (_ADR, 0x001F0000)  // _ADR: Address"_s << u"_ADR, "_s << qint64(0x1F0000);
        QTest::newRow("Zero") << u"Name (_ADR, Zero)  // _ADR: Address"_s << u"_ADR, "_s << qint64(0);
        QTest::newRow("One") << u"Name (_ADR, One)"_s << u"_ADR, "_s << qint64(1);
        QTest::newRow("Ones") << u"Name (_ADR, Ones)"_s << u"_ADR, "_s << qint64(-1);
        // Digits are read as hexadecimal with or without the prefix, so 10 means 16 here and not
        // ten.
        QTest::newRow("digits without 0x are hex") << u"Name (_UID, 10)"_s << u"_UID, "_s << qint64(0x10);
        QTest::newRow("text") << u"Name (_UID, \"PCI0\")"_s << u"_UID, "_s << qint64(-1);
        QTest::newRow("no split text") << u"Name (_ADR, 0x02)"_s << u"_UID, "_s << qint64(-1);
        QTest::newRow("negative") << u"Name (_ADR, -1)"_s << u"_ADR, "_s << qint64(-1);
        QTest::newRow("empty") << u"Name (_ADR, )"_s << u"_ADR, "_s << qint64(-1);
    }

    void valueFromLineText()
    {
        QFETCH(QString, line);
        QFETCH(QString, splitBy);
        QFETCH(qint64, value);
        QString failure;
        const std::optional<qint64> read = PciPathText::valueFromLine(line, splitBy, &failure);
        QCOMPARE(read.value_or(-1), value);
        // The failure text is filled exactly when there is no value, so a caller may rely on
        // either one.
        QCOMPARE(failure.isEmpty(), read.has_value());
    }

    void hexyWritesUpperCaseWithoutPadding()
    {
        QCOMPARE(SSDT::hexy(0), u"0x0"_s);
        QCOMPARE(SSDT::hexy(0x1C), u"0x1C"_s);
        QCOMPARE(SSDT::hexy(0xFFFF), u"0xFFFF"_s);
    }

    // Matches come from the shortest to the longest and ignore case. Nothing in the map has
    // Pci(0x5,0x0) below PXSX, so the best match for this path is a prefix, not an exact one.
    void matchesArePrefixesEndingAtALevel()
    {
        const QString below = u"pciroot(0x1)/pci(0x1c,0x4)/Pci(0x0,0x0)/Pci(0x5,0x0)"_s;
        // The lengths count characters of the path: PciRoot(0x1) has 12, /Pci(0x1C,0x4) adds 14 to
        // make 26, and /Pci(0x0,0x0) adds 13 to make 39.
        QCOMPARE(describe(SSDT::getAllMatches(_map, below)),
                 u"\\_SB.PCI0 prefix 12; \\_SB.PCI0.RP05 prefix 26; \\_SB.PCI0.RP05.PXSX prefix 39"_s);
        const QList<PciPathMatch> exact = SSDT::getAllMatches(_map, u"PciRoot(0x1)/Pci(0x1C,0x4)"_s);
        QCOMPARE(describe(exact), u"\\_SB.PCI0 prefix 12; \\_SB.PCI0.RP05 exact 26"_s);
        // An exact match is the longest possible one and so comes last, with the complete map
        // entry attached.
        QCOMPARE(exact.last().entry, *_map.find(u"\\_SB.PCI0.RP05"_s));
        // PciRoot(0x1) is no prefix of PciRoot(0x10), nor Pci(0x3,0x0) of Pci(0x3,0x0F).
        QCOMPARE(describe(SSDT::getAllMatches(_map, u"PciRoot(0x10)/Pci(0x3,0x0)"_s)),
                 u"\\_SB.PCIA prefix 13; \\_SB.PCIA.DEVX exact 26"_s);
        QCOMPARE(describe(SSDT::getAllMatches(_map, u"PciRoot(0x10)/Pci(0x3,0x0F)"_s)),
                 u"\\_SB.PCIA prefix 13"_s);
        QVERIFY(SSDT::getAllMatches(_map, u"PciRoot(0x7)"_s).isEmpty());
    }

    void deviceAtAddress_data()
    {
        QTest::addColumn<qint64>("adr");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<QStringList>("device"); // parent, device, table; empty for none
        // An exclusion need not be a whole name: XHC keeps out both XHC1 and XHCX, which share the
        // address 0x00140000.
        const QStringList defaultExclude{u"XHC"_s};
        QTest::newRow("DSDT before SSDT, never below the root")
            << qint64(0x00020000) << defaultExclude
            << QStringList{u"\\_SB.PCI0"_s, u"\\_SB.PCI0.GFX0"_s, u"DSDT.aml"_s};
        QTest::newRow("only in the SSDT")
            << qint64(0x00160000) << defaultExclude
            << QStringList{u"\\_SB.PCI0"_s, u"\\_SB.PCI0.IMEI"_s, u"SSDT-1.aml"_s};
        QTest::newRow("USB controllers skipped") << qint64(0x00140000) << defaultExclude << QStringList();
        QTest::newRow("nothing excluded")
            << qint64(0x00140000) << QStringList()
            << QStringList{u"\\_SB.PCI0"_s, u"\\_SB.PCI0.XHC1"_s, u"DSDT.aml"_s};
        // With only XHC1 kept out, the search goes on past the DSDT and finds XHCX at the same
        // address in the SSDT.
        QTest::newRow("exclusion ignores case")
            << qint64(0x00140000) << QStringList{u"xhc1"_s}
            << QStringList{u"\\_SB.PCI0"_s, u"\\_SB.PCI0.XHCX"_s, u"SSDT-1.aml"_s};
        QTest::newRow("no such address") << qint64(0x12345678) << defaultExclude << QStringList();
    }

    void deviceAtAddress()
    {
        QFETCH(qint64, adr);
        QFETCH(QStringList, exclude);
        QFETCH(QStringList, device);
        const std::optional<AdrDevice> found = _ssdt->getDevAtAdr(adr, exclude);
        if (device.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        // Comparing the three texts together shows which device and table were chosen when an
        // address occurs more than once.
        QCOMPARE((QStringList{found->parentPath, found->devicePath, found->tableName}), device);
    }

    void pciPathOfAnAcpiDevice_data()
    {
        QTest::addColumn<QString>("acpiPath");
        QTest::addColumn<QString>("pciPath"); // "" for none
        QTest::addColumn<bool>("ownOverflow");
        QTest::addColumn<QStringList>("messages");
        // The warnings name the device whose _ADR overflows, not the one asked for, so the rows
        // for HUB0 and for PRT3 below it expect the same three lines.
        const QStringList warnings{u"WARNING 设备路径中存在地址 _ADR 溢出的情况!"_s,
                                   u"WARNING 以下设备可能会影响属性注入:"_s, u"WARNING => \\_SB.PCI0.HUB0"_s};
        QTest::newRow("ACPI form") << u"\\_SB.PCI0.GFX0"_s << u"PciRoot(0x1)/Pci(0x2,0x0)"_s << false
                                   << QStringList{u"DEBUG => 已匹配到PCI路径: PciRoot(0x1)/Pci(0x2,0x0)"_s};
        QTest::newRow("Windows location form")
            << u"ACPI(_SB_)#ACPI(PCI0)#ACPI(RP05)#ACPI(PXSX)"_s
            << u"PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s << false
            << QStringList{u"DEBUG => 已匹配到PCI路径: PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s};
        QTest::newRow("own _ADR overflows")
            << u"_SB.PCI0.HUB0"_s << u"PciRoot(0x1)/Pci(0x0,0xFFFF)"_s << true
            << QStringList{u"DEBUG => 已匹配到PCI路径: PciRoot(0x1)/Pci(0x0,0xFFFF)"_s} + warnings;
        // The path still holds an overflow, so the warnings appear, but the returned flag stays
        // false because it speaks only of the device asked for.
        QTest::newRow("an ancestor's _ADR overflows")
            << u"\\_SB.PCI0.HUB0.PRT3"_s << u"PciRoot(0x1)/Pci(0x0,0xFFFF)/Pci(0x0,0x3)"_s << false
            << QStringList{u"DEBUG => 已匹配到PCI路径: PciRoot(0x1)/Pci(0x0,0xFFFF)/Pci(0x0,0x3)"_s} +
                   warnings;
        QTest::newRow("no entry") << u"\\_SB.PCI0.NOAD.CHLD"_s << QString() << false
                                  << QStringList{u"DEBUG => 未找到!"_s};
    }

    void pciPathOfAnAcpiDevice()
    {
        QFETCH(QString, acpiPath);
        QFETCH(QString, pciPath);
        QFETCH(bool, ownOverflow);
        QFETCH(QStringList, messages);
        // Both the ACPI form and the Windows form are first turned into plain segments, since
        // acpiDevicePath takes a list and not a text.
        const std::optional<QStringList> segments = SSDT::sanitizeAcpiPath(acpiPath);
        QVERIFY(segments);
        const LogLines log;
        const auto [path, overflow] = _ssdt->acpiDevicePath(*segments);
        QCOMPARE(path.value_or(QString()), pciPath);
        QCOMPARE(overflow, ownOverflow);
        // The map is collected anew for every call.
        QCOMPARE(log.messages().mid(0, 2),
                 (QStringList{u"DEBUG 正在收集 ACPI 设备信息…"_s, u"DEBUG 正在收集 ACPI 设备路径…"_s}));
        // The first three messages come from collecting the map; what follows belongs to the
        // lookup itself.
        QCOMPARE(log.messages().mid(3), messages);
    }

    // An empty list returns before the map is collected, which the empty log proves.
    void noSegmentsNoPath()
    {
        const LogLines log;
        const auto [path, overflow] = _ssdt->acpiDevicePath({});
        QVERIFY(!path);
        QVERIFY(!overflow);
        QCOMPARE(log.messages(), QStringList());
    }

    // A count of -1 tries the base name as it stands, then numbered names. Other counts start at
    // that number, whose hexadecimal digits replace the end of the base name. The count returned
    // is the one that belongs to the chosen name.
    void freeDeviceName_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("finalCount");
        // BRG0 and BRG1 exist below GFX0, so the search passes both and ends at number 2.
        QTest::newRow("base name taken twice in the DSDT")
            << u"\\_SB.PCI0.GFX0"_s << u"BRG0"_s << -1 << QStringList() << u"BRG2"_s << 2;
        // An SSDT already adds BRG0 below RP05: a second BRG0 there would not load.
        QTest::newRow("taken by an SSDT")
            << u"\\_SB.PCI0.RP05"_s << u"BRG0"_s << -1 << QStringList() << u"BRG1"_s << 1;
        QTest::newRow("trailing dot")
            << u"\\_SB.PCI0.RP05."_s << u"BRG0"_s << -1 << QStringList() << u"BRG1"_s << 1;
        // BRG3 is a method there: any object of that name collides.
        QTest::newRow("taken list and a method")
            << u"\\_SB.PCI0.GFX0"_s << u"BRG0"_s << -1 << QStringList{u"BRG2"_s} << u"BRG4"_s << 4;
        QTest::newRow("base name free")
            << u"\\_SB.PCI0.XHC1"_s << u"BRG0"_s << -1 << QStringList() << u"BRG0"_s << 0;
        // The two digits of 0x10 take the place of the last two characters: BRG0 keeps BR and
        // becomes BR10, still four characters long.
        QTest::newRow("numbered 0x10")
            << u"\\_SB.PCI0.XHC1"_s << u"BRG0"_s << 0x10 << QStringList() << u"BR10"_s << 0x10;
        QTest::newRow("numbered 0x100")
            << u"\\_SB.PCI0.XHC1"_s << u"BRG0"_s << 0x100 << QStringList() << u"B100"_s << 0x100;
        QTest::newRow("count 0 is the number alone")
            << u"\\_SB.PCI0.XHC1"_s << u"BRG0"_s << 0 << QStringList() << u"BRG0"_s << 0;
        // "0FFF" and every name with a leading digit are no ACPI names.
        QTest::newRow("no leading digit")
            << u"\\_SB.PCI0.XHC1"_s << u"X"_s << 0 << QStringList() << u"A"_s << 0xA;
        QTest::newRow("largest") << u"\\_SB.PCI0.XHC1"_s << u"BRG0"_s << 0xFFFF << QStringList() << u"FFFF"_s
                                 << 0xFFFF;
    }

    void freeDeviceName()
    {
        QFETCH(QString, parent);
        QFETCH(QString, baseName);
        QFETCH(int, count);
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QFETCH(int, finalCount);
        QCOMPARE(_ssdt->getUniqueDevice(parent, baseName, count, taken), std::pair(name, finalCount));
    }

    void freeDeviceNamesRunOut()
    {
        // 0x10000 needs five hexadecimal digits and an ACPI name holds four characters, so no
        // candidate is left and the search must throw rather than shorten the number.
        QVERIFY_THROWS_EXCEPTION(AcpiError,
                                 (void)_ssdt->getUniqueDevice(u"\\_SB.PCI0"_s, u"BRG0"_s, 0x10000, {}));
    }

    // Accepted spellings end up in one form: upper-case hexadecimal digits, 0x before each number,
    // no padding and "/" between the parts. A single unreadable part refuses the whole path.
    void pciPathNormalised_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output"); // "" for none
        const QString rootPort = u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s;
        QTest::newRow("device path") << u"PciRoot(0x0)/Pci(0x1c,0x4)/Pci(0x0,0x0)"_s << rootPort;
        // The Windows form packs device and function into four hexadecimal digits, two each: 1C04
        // becomes 0x1C and 0x4.
        QTest::newRow("Windows location path") << u"PCIROOT(0)#PCI(1C04)#PCI(0000)"_s << rootPort;
        QTest::newRow("blanks and backslashes") << u"  pciroot(0x0)\\pci(0x1C,0x4)\\PCI(0,0) "_s << rootPort;
        QTest::newRow("root alone") << u"PciRoot(0x1)"_s << u"PciRoot(0x1)"_s;
        // PCI has only 32 devices on a bus, yet 0x100 passes: this step settles the spelling and
        // leaves the range alone.
        QTest::newRow("not range-checked")
            << u"PciRoot(0x0)/Pci(0x100,0x0)"_s << u"PciRoot(0x0)/Pci(0x100,0x0)"_s;
        QTest::newRow("third number ignored")
            << u"PciRoot(0x0)/Pci(0x1,0x2,0x3)"_s << u"PciRoot(0x0)/Pci(0x1,0x2)"_s;
        // The final slash leaves an empty part, which is refused here, whereas getBridgeDevices
        // skips empty parts.
        QTest::newRow("empty last part") << u"PciRoot(0x0)/Pci(0x1,0x0)/"_s << QString();
        QTest::newRow("no PciRoot") << u"acpi(_sb)"_s << QString();
        QTest::newRow("root with comma") << u"PciRoot(0x0,0x1)"_s << QString();
        QTest::newRow("not hexadecimal") << u"PciRoot(0x0)/Pci(0xZZ,0x0)"_s << QString();
        QTest::newRow("missing function") << u"PciRoot(0x0)/Pci(0x1,)"_s << QString();
        QTest::newRow("signed number") << u"PciRoot(0x0)/Pci(-1,0x0)"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void pciPathNormalised()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(SSDT::sanitizeDevicePath(input).value_or(QString()), output);
    }

    // Segments become upper case and lose the underscores that pad them to four characters; the
    // leading one of _SB stays.
    void acpiPathNormalised_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("segments"); // empty for none
        const QStringList gfx{u"_SB"_s, u"PCI0"_s, u"GFX0"_s};
        QTest::newRow("ACPI path") << u"\\_SB.PCI0.GFX0"_s << gfx;
        QTest::newRow("Windows location path") << u"ACPI(_SB_)#ACPI(PCI0)#ACPI(GFX0)"_s << gfx;
        QTest::newRow("padded and lower case") << u"_SB_.pci0.gfx0"_s << gfx;
        QTest::newRow("four segments")
            << u"\\_SB.PCI0.RP01.PXSX"_s << QStringList{u"_SB"_s, u"PCI0"_s, u"RP01"_s, u"PXSX"_s};
        QTest::newRow("trailing run of _")
            << u"\\_SB.PCI0.EC__"_s << QStringList{u"_SB"_s, u"PCI0"_s, u"EC"_s};
        // An ACPI name segment has at most four characters. A longer one refuses the whole path
        // instead of being cut, which could name another device.
        QTest::newRow("five characters") << u"_SB.PCI0.GFX0X"_s << QStringList();
        QTest::newRow("bad character") << u"_SB.PCI0.GF-0"_s << QStringList();
    }

    void acpiPathNormalised()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, segments);
        QCOMPARE(SSDT::sanitizeAcpiPath(input).value_or(QStringList()), segments);
    }

    void acpiPathsCompareByNormalisedSegments()
    {
        QVERIFY(SSDT::compareAcpiPaths(u"\\_SB_.PCI0.EC__"_s, {u"_SB"_s, u"PCI0"_s, u"EC"_s}));
        // The segments so far agree, but the counts differ: a parent's path does not equal its
        // child's.
        QVERIFY(!SSDT::compareAcpiPaths(u"\\_SB.PCI0.EC"_s, {u"_SB"_s, u"PCI0"_s}));
        // Both sides spell the same text, but LONGNAME is too long to normalise, and a path that
        // cannot be normalised equals nothing.
        QVERIFY(!SSDT::compareAcpiPaths(u"\\_SB.PCI0.LONGNAME"_s, {u"_SB"_s, u"PCI0"_s, u"LONGNAME"_s}));
    }

    // Each line is a PCI path with an optional name for the bridge. Names become upper case, lose
    // underscores and are filled up with zeros to four characters, so rp_1 turns into RP1 and then
    // RP10.
    void bridgeRequestsFromUserLines()
    {
        const DevicePathRequests requests = SSDT::getDevicePath({
            u"PciRoot(0x0)/Pci(0x1C,0x0) rp_1"_s,
            u"PciRoot(0x0)/Pci(0x1C,0x0) toolongname"_s,
            u"  PCIROOT(0)#PCI(0200)   gfx  "_s,
            u"PciRoot(0x0)/Pci(0x1,0x0)"_s,
            u"PciRoot(0x0)/Pci(0x3,0x0) 1abc"_s,
            u"PciRoot(0x0)/Pci(0x4,0x0) a b"_s,
            u"notapath NAME"_s,
            u""_s,
            u"pciroot(0x0)/pci(0x1,0x0) dev"_s,
        });
        // Lines with an unusable path or name are dropped whole. That is why toolongname leaves
        // RP10 in place for the same path, and why the paths of 1abc and "a b" do not appear at
        // all.
        const DevicePathRequests expected{
            {u"PciRoot(0x0)/Pci(0x1C,0x0)"_s, u"RP10"_s},
            {u"PciRoot(0x0)/Pci(0x2,0x0)"_s, u"GFX0"_s},
            // A later line for the same path replaces the earlier one in place.
            {u"PciRoot(0x0)/Pci(0x1,0x0)"_s, u"DEV0"_s},
        };
        QCOMPARE(requests, expected);
        // A path without a name is kept with an empty optional, which a caller can tell apart from
        // a line that was dropped.
        QCOMPARE(SSDT::getDevicePath({u"PciRoot(0x0)/Pci(0x1,0x0)"_s}),
                 (DevicePathRequests{{u"PciRoot(0x0)/Pci(0x1,0x0)"_s, std::nullopt}}));
    }

    // Each Pci level becomes one address, device * 0x10000 + function, so Pci(0x1,0x2) gives
    // 0x10002. One bad level empties the whole list, so a caller never gets part of a path.
    void bridgeAddresses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<qint64>>("addresses");
        QTest::newRow("two levels") << u"Pci(0x0,0x0)/Pci(0x1,0x2)"_s << QList<qint64>{0, 0x10002};
        QTest::newRow("lower case, no 0x") << u"pci(1c,4)"_s << QList<qint64>{0x1C0004};
        QTest::newRow("empty parts skipped") << u"#Pci(0x1,0x0)#"_s << QList<qint64>{0x10000};
        // Only Pci levels are accepted, so the caller has to remove the root or the matched prefix
        // first.
        QTest::newRow("leading root") << u"PciRoot(0x0)/Pci(0x1,0x0)"_s << QList<qint64>();
        QTest::newRow("Windows form level") << u"Pci(1C04)"_s << QList<qint64>();
        QTest::newRow("unreadable") << u"Pci(0x1,0x0)/Pci(0x1,zz)"_s << QList<qint64>();
        // The largest address fills 32 bits, which a signed 32-bit integer could not hold as a
        // positive number; hence the qint64 list.
        QTest::newRow("largest halves") << u"Pci(0xFFFF,0xFFFF)"_s << QList<qint64>{0xFFFFFFFF};
        QTest::newRow("device beyond 16 bits") << u"Pci(0x10000,0x0)"_s << QList<qint64>();
        QTest::newRow("function beyond 16 bits") << u"Pci(0x0,0x10000)"_s << QList<qint64>();
        // The product would run past 64 bits.
        QTest::newRow("device beyond 47 bits") << u"Pci(0x800000000000,0x0)"_s << QList<qint64>();
        QTest::newRow("backslash is no separator") << u"Pci(0x1,0x0)\\Pci(0x2,0x0)"_s << QList<qint64>();
        QTest::newRow("empty") << QString() << QList<qint64>();
    }

    void bridgeAddresses()
    {
        QFETCH(QString, path);
        QFETCH(QList<qint64>, addresses);
        QCOMPARE(SSDT::getBridgeDevices(path), addresses);
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPciPaths)
#include "tst_pcipaths.moc"
