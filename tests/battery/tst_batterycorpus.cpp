/*
 * Checks battery and EC discovery against what the corpus README records for each machine.
 * initTestCase reads the README's machine table into _index and adds the machines listed by hand,
 * so it has to run before a row can be judged. Each discovery row then loads one machine's tables,
 * calls the two find functions and compares the devices they announce, keep and skip with the
 * index. Index paths are matched by suffix, while the usable batteries must equal the row's list
 * exactly. The last part merges the found devices into the namespace index and checks that its
 * paths are absolute and unique.
 */
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the corpus index says of one machine: its PNP0C09 devices (path as the index writes it,
// and whether its _STA only returns Zero) and its PNP0C0A devices.
struct IndexedMachine {
    QList<std::pair<QString, bool>> ecs; // (path, _STA Zero)
    QStringList batteries;
};

// The machine table of the corpus README, by folder name.
QHash<QString, IndexedMachine> corpusIndex(QString *error)
{
    // A failure leaves its message in error, and success leaves error untouched, so the caller
    // passes an empty string and tests whether it is still empty.
    QFile file(QDir(TestPaths::corpusDir()).filePath(u"README.md"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read the corpus README"_s;
        return {};
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QHash<QString, IndexedMachine> machines;
    qsizetype ecColumn = -1;
    qsizetype batteryColumn = -1;
    // Captures the path and an optional bracketed note: "yes PCI0.LPCB.EC0 [_STA Zero]" gives
    // "PCI0.LPCB.EC0" and "_STA Zero". Entries that do not begin with "yes" and a path fail to
    // match, which leaves the machine with an empty EC list.
    static const QRegularExpression ecEntry(uR"(^yes\s+(\S+)\s*(?:\[([^\]]*)\])?)"_s);
    for (const QString &line : lines) {
        if (!line.startsWith(u'|'))
            continue;
        // A table row opens with a pipe, so cell 0 is the empty text before it and the first
        // column is cell 1.
        const QStringList cells = line.split(u'|');
        // Until the EC heading has been met, a table row is only searched for headings and then
        // dropped; the rows after the heading row are data.
        if (ecColumn < 0) {
            for (qsizetype i = 0; i < cells.size(); ++i) {
                if (cells.at(i).trimmed() == u"EC (PNP0C09)"_s)
                    ecColumn = i;
                else if (cells.at(i).trimmed() == u"Battery (PNP0C0A)"_s)
                    batteryColumn = i;
            }
            continue;
        }
        const QString name = cells.value(1).trimmed().remove(u'`');
        // Drops the dashed separator below the headings, and rows too short to hold both device
        // columns, where at() would run past the end.
        if (name.isEmpty() || name.startsWith(u'-') || cells.size() <= std::max(ecColumn, batteryColumn))
            continue;
        IndexedMachine machine;
        for (const QString &entry : cells.at(ecColumn).split(u';')) {
            const QRegularExpressionMatch match = ecEntry.match(entry.trimmed());
            if (match.hasMatch())
                machine.ecs.append({match.captured(1), match.captured(2).trimmed() == u"_STA Zero"_s});
        }
        const QString batteries = cells.at(batteryColumn).trimmed();
        // The paths follow the colon, separated by commas: "yes: BAT0, BAT1" gives "BAT0" and
        // "BAT1". A cell without "yes" leaves the list empty, which is how a desktop is recorded.
        if (batteries.startsWith(u"yes"_s)) {
            for (const QString &path : batteries.mid(batteries.indexOf(u':') + 1).split(u','))
                machine.batteries.append(path.trimmed());
        }
        machines.insert(name, machine);
    }
    // A changed heading or an empty table has to fail here, otherwise machines would merely seem
    // to be missing from the index.
    if (ecColumn < 0 || batteryColumn < 0 || machines.isEmpty())
        *error = u"no machine table in the corpus README"_s;
    return machines;
}

// The index names paths without "\_SB." and sometimes by their last segments only.
bool sameDevice(const QString &found, const QString &indexed)
{
    // The dot in front keeps the suffix on a segment boundary: "BAT0" matches
    // "\_SB.PCI0.LPCB.EC0.BAT0" but would not match a path ending in "XBAT0".
    return found == u"\\_SB."_s + indexed || found.endsWith(u'.' + indexed);
}

// Matches each indexed path to exactly one found path; the problem, or "".
QString compareDevices(const QStringList &found, const QStringList &indexed)
{
    // Devices the index does not know show up as a difference in size, since the loop below walks
    // only the indexed paths. Two empty lists agree.
    if (found.size() != indexed.size())
        return u"found ["_s + found.join(u", "_s) + u"], the index lists ["_s + indexed.join(u", "_s) +
               u"]"_s;
    for (const QString &path : indexed) {
        const qsizetype matches =
            std::count_if(found.cbegin(), found.cend(),
                          [&path](const QString &candidate) { return sameDevice(candidate, path); });
        // Zero matches means the device was not found; two or more mean the indexed path is too
        // short to tell the found devices apart, as "BAT0" would be with a BAT0 under two scopes.
        if (matches != 1)
            return path + u" matches "_s + QString::number(matches) + u" of ["_s + found.join(u", "_s) +
                   u"]"_s;
    }
    return {};
}

// Recovers device paths from the log: whatever follows the prefix in a message is taken as the
// path, so the prefix must include the colon and space, and a change to the logged wording breaks
// the tests that use it.
QStringList announced(const LogLines &log, const QString &prefix)
{
    QStringList paths;
    for (const QString &message : log.messages()) {
        if (message.startsWith(prefix))
            paths.append(message.mid(prefix.size()));
    }
    return paths;
}

} // namespace

// Battery and EC discovery on every corpus machine: the devices found match the corpus index,
// and the namespace index of all tables builds with the devices' own objects in it.
class TestBatteryCorpus : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    QHash<QString, IndexedMachine> _index;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        // Set before the first corpus machine is loaded. The directory is a member, so it lasts as
        // long as the test object and not just this function.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        QString error;
        _index = corpusIndex(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The second corpus's README has no device columns: its devices as the listings declare
        // them (read with iasl by hand), in the index's form.
        const QList<std::pair<QString, IndexedMachine>> second{
            {u"hewlett-packard-envy-laptop-13-aq0xxx"_s,
             {{{u"PCI0.LPCB.EC0"_s, false}}, {u"PCI0.LPCB.EC0.BAT0"_s}}},
            {u"hewlett-packard-mini-5101"_s, {{{u"C002.C003.C005"_s, false}}, {u"C1CA"_s, u"C1CB"_s}}},
            {u"lenovo-13w-yoga-82s1"_s, {{{u"PCI0.LPC0.EC0"_s, false}}, {u"PCI0.LPC0.EC0.BAT0"_s}}},
            {u"mechrevo-wujie14xa"_s, {{{u"PCI0.SBRG.EC0"_s, false}}, {u"BAT0"_s}}},
            {u"notebook-p15sm-a-sm1-a"_s, {{{u"PCI0.LPCB.EC"_s, false}}, {u"BAT0"_s}}},
        };
        // An entry read from the README wins; the hand-made one only fills a gap.
        for (const auto &[machine, devices] : second) {
            if (!_index.contains(machine))
                _index.insert(machine, devices);
        }
    }

    void discovery_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("usable");
        // The usable batteries: the other PNP0C0A devices lack _BST or both _BIF and _BIX.
        const QList<std::pair<QString, QStringList>> rows{
            {u"acer-nitro-an515-54-coffeelake"_s, {u"\\_SB.PCI0.LPCB.BAT1"_s}},
            {u"apple-macbookpro11-1-haswell"_s, {u"\\_SB.BAT0"_s}},
            {u"asrock-b450m-pro4-ryzen-desktop"_s, {}},
            {u"asus-k3502za-alderlake"_s, {u"\\_SB.PC00.BAT0"_s}},
            {u"asus-x509ja-icelake"_s, {u"\\_SB.PCI0.LPCB.EC0.BAT0"_s}},
            {u"dell-xps13-9350-skylake"_s, {u"\\_SB.BAT0"_s, u"\\_SB.BAT1"_s}},
            {u"gigabyte-z390-ud-desktop"_s, {}},
            {u"hp-elitebook855g7-ryzen-renoir"_s, {u"\\_SB.BAT0"_s, u"\\_SB.BAT1"_s}},
            {u"intel-nuc7i5bnh-minipc"_s, {}},
            {u"thinkpad-e495-ryzen-picasso"_s, {u"\\_SB.PCI0.LPC0.EC0.BAT0"_s}},
            {u"thinkpad-t480-kabylaker"_s, {u"\\_SB.PCI0.LPCB.EC.BAT0"_s, u"\\_SB.PCI0.LPCB.EC.BAT1"_s}},
            {u"thinkpad-x230-ivybridge"_s, {u"\\_SB.PCI0.LPC.EC.BAT0"_s, u"\\_SB.PCI0.LPC.EC.BAT1"_s}},
            {u"hewlett-packard-envy-laptop-13-aq0xxx"_s, {u"\\_SB.PCI0.LPCB.EC0.BAT0"_s}},
            {u"hewlett-packard-mini-5101"_s, {u"\\_SB.C1CA"_s, u"\\_SB.C1CB"_s}},
            {u"lenovo-13w-yoga-82s1"_s, {u"\\_SB.PCI0.LPC0.EC0.BAT0"_s}},
            {u"mechrevo-wujie14xa"_s, {u"\\_SB.BAT0"_s}},
            {u"notebook-p15sm-a-sm1-a"_s, {u"\\_SB.BAT0"_s}},
        };
        // Every machine a sweep may meet has its row.
        for (const QString &machine : FixtureTables::corpusMachines())
            QVERIFY2(std::any_of(rows.cbegin(), rows.cend(),
                                 [&machine](const auto &row) { return row.first == machine; }),
                     qPrintable(machine));
        // Rows outside the current sweep are left out here, so the full table above can stay fixed
        // whichever machines are selected.
        for (const auto &[machine, usable] : rows) {
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << usable;
        }
    }
    void discovery()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, usable);
        QVERIFY2(_index.contains(machine), "machine missing from the corpus index");
        // value() returns a copy, and binding it to a const reference keeps that copy alive until
        // the end of the function.
        const IndexedMachine &indexed = _index.value(machine);

        SSDT ssdt;
        const QString error = FixtureTables::loadCorpusMachine(*ssdt.dsdt, machine);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Created before the two find calls, because the checks below read the messages of both
        // through it.
        const LogLines log;
        const QList<BatteryDevice> batteries = TestInternals::findBatteryDevices(ssdt);
        const QList<EcDevice> ecs = TestInternals::findECDevices(ssdt);

        // Every PNP0C09 and PNP0C0A device of the index is met, and no other.
        QStringList indexedEcs;
        // Both lists are needed: a device with _STA Zero must still be announced, but must not be
        // among the ECs returned.
        QStringList validEcs;
        for (const auto &[path, staZero] : indexed.ecs) {
            indexedEcs.append(path);
            if (!staZero)
                validEcs.append(path);
        }
        QString problem = compareDevices(announced(log, u"DEBUG => EC设备: "_s), indexedEcs);
        QVERIFY2(problem.isEmpty(), qPrintable(u"EC devices: "_s + problem));
        problem = compareDevices(announced(log, u"DEBUG => 电池设备: "_s), indexed.batteries);
        QVERIFY2(problem.isEmpty(), qPrintable(u"batteries: "_s + problem));

        // ECs whose _STA only returns Zero are skipped, the others kept.
        QStringList ecPaths;
        for (const EcDevice &ec : ecs)
            ecPaths.append(ec.path);
        problem = compareDevices(ecPaths, validEcs);
        QVERIFY2(problem.isEmpty(), qPrintable(u"valid EC devices: "_s + problem));
        // One skip message per EC dropped: two indexed ECs, one of them with _STA Zero, require
        // exactly one. The battery message has two more characters after 无效, so this filter does
        // not count it.
        QCOMPARE(log.messages().filter(u"无效,已跳过!"_s).size(), indexedEcs.size() - validEcs.size());

        QStringList batteryPaths;
        for (const BatteryDevice &battery : batteries)
            batteryPaths.append(battery.path);
        // Full paths and their order must both agree here, unlike the suffix matching used for the
        // index.
        QCOMPARE(batteryPaths, usable);
        // The remaining indexed batteries must each have been reported as skipped: two indexed and
        // one usable require one message.
        QCOMPARE(log.messages().filter(u"无效电池,已跳过!"_s).size(),
                 indexed.batteries.size() - usable.size());

        for (const BatteryDevice &battery : batteries) {
            QVERIFY(battery.table);
            // The three values have to stay consistent: scope "\_SB.PCI0.LPCB.EC0" and name "BAT0"
            // make the path "\_SB.PCI0.LPCB.EC0.BAT0".
            QCOMPARE(battery.scope + u'.' + battery.name, battery.path);
        }
        for (const EcDevice &ec : ecs) {
            QVERIFY2(!ec.operationRegions.isEmpty(), qPrintable(ec.path));
            QVERIFY2(!ec.scopeFields.isEmpty(), qPrintable(ec.path));
        }

        // The namespace index of all tables, with the devices' own objects.
        const QList<BatteryNamespaceObject> index = BatteryNamespaceResolver::collectObjects(
            ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
        QVERIFY(!index.isEmpty());
        const QList<BatteryNamespaceObject> merged =
            BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecs, index);
        // Paths are compared by their normalised key. A set drops repeats, so equal sizes below
        // prove that no two merged objects share a key, even where a device's object was also in
        // the index.
        QSet<QString> keys;
        for (const BatteryNamespaceObject &object : merged) {
            QVERIFY2(object.path.startsWith(u'\\'), qPrintable(object.path));
            keys.insert(BatteryExternalNormalizer::pathKey(object.path));
        }
        QCOMPARE(keys.size(), merged.size());
        for (const BatteryDevice &battery : batteries) {
            // A usable battery needs at least these two methods, so their absence would mean its
            // child objects were lost on the way into the merged index.
            for (const QString &method : {u"_STA"_s, u"_BST"_s})
                QVERIFY2(keys.contains(BatteryExternalNormalizer::pathKey(battery.path + u'.' + method)),
                         qPrintable(battery.path + u'.' + method));
        }
        for (const EcDevice &ec : ecs)
            QVERIFY2(keys.contains(BatteryExternalNormalizer::pathKey(ec.path)), qPrintable(ec.path));
    }
};

// Runs without a GUI application. The class with Q_OBJECT is defined in this source file, so the
// generated moc file has to be included after it for the meta-object code to be built.
QTEST_GUILESS_MAIN(TestBatteryCorpus)
#include "tst_batterycorpus.moc"
