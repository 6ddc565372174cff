/*
 * Exercises PatchEntries, which turns patch and table entries into values for a boot loader's
 * property list. The tests cover putting tables after the ones they depend on, converting and
 * padding data, applying byte renames, and finding or creating nodes in a nested PlistDict. Both
 * path functions hand back a reference into the root, and the ensurePath test writes through it
 * and looks the result up again. Bad input has to surface as an AcpiError, whose message is
 * checked in several tests.
 */
#include "acpi/AcpiError.h"
#include "acpi/PatchEntries.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Maps a table to those that must stand before it. The order inside the list counts too, since the
// sorted result follows it among the tables that are present.
const AmlDependencies sleepHook{
    {u"SSDT-SleepHook.aml"_s,
     {u"SSDT-LID.aml"_s, u"SSDT-FixShutdown.aml"_s, u"SSDT-WakeScreen.aml"_s, u"SSDT-LED.aml"_s}}};

PlistValue addEntry(const QString &path)
{
    return PlistDict{{u"Comment"_s, path}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

// A missing Path shows up as an empty string, and an entry that is no dictionary as its type name
// in angle brackets, so the list keeps one item per entry.
QStringList pathsOf(const PlistArray &entries)
{
    QStringList paths;
    for (const PlistValue &entry : entries)
        paths.append(entry.isDict() ? entry.toDict().value(u"Path"_s).toString()
                                    : u"<"_s + entry.typeName() + u'>');
    return paths;
}

} // namespace

// The value side of the snippet entries: bytes, header normalisation, dependency order and the
// key paths of the sections.
class TestPatchEntries : public QObject {
    Q_OBJECT
private slots:
    void dependencyOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // Visiting SleepHook first pulls LID and LED in front of it. The two sources that aren't
        // in the input are not added, and AWAC, which has no dependency, stays after SleepHook.
        QTest::newRow("sources move before SleepHook")
            << QStringList{u"SSDT-SleepHook.aml"_s, u"SSDT-AWAC.aml"_s, u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s}
            << QStringList{u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s, u"SSDT-AWAC.aml"_s};
        // The sources come in reverse here, so the result shows that the list in sleepHook decides
        // and not the input order.
        QTest::newRow("all four, in the map's order")
            << QStringList{u"SSDT-SleepHook.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-WakeScreen.aml"_s,
                           u"SSDT-FixShutdown.aml"_s, u"SSDT-LID.aml"_s}
            << QStringList{u"SSDT-LID.aml"_s, u"SSDT-FixShutdown.aml"_s, u"SSDT-WakeScreen.aml"_s,
                           u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s};
        QTest::newRow("already in order")
            << QStringList{u"SSDT-EC.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s}
            << QStringList{u"SSDT-EC.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s};
        QTest::newRow("repeats dropped") << QStringList{u"SSDT-B.aml"_s, u"SSDT-A.aml"_s, u"SSDT-B.aml"_s}
                                         << QStringList{u"SSDT-B.aml"_s, u"SSDT-A.aml"_s};
        QTest::newRow("SleepHook alone")
            << QStringList{u"SSDT-SleepHook.aml"_s} << QStringList{u"SSDT-SleepHook.aml"_s};
        QTest::newRow("empty") << QStringList() << QStringList();
    }

    void dependencyOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QCOMPARE(PatchEntries::dependencySortedPaths(names, sleepHook), expected);
    }

    void dependencyCycleEnds()
    {
        // A asks for B first, and B asks for A, which is already under way; the walk must drop
        // that second request to end. B is then placed before A, and C follows.
        const AmlDependencies cycle{{u"A"_s, {u"B"_s}}, {u"B"_s, {u"A"_s}}};
        QCOMPARE(PatchEntries::dependencySortedPaths({u"A"_s, u"B"_s, u"C"_s}, cycle),
                 (QStringList{u"B"_s, u"A"_s, u"C"_s}));
    }

    void addEntriesReordered()
    {
        // Unlike plain paths, two entries with the same Path both stay, next to each other. The
        // entry without a Path has no place in the dependency order and goes last instead of being
        // lost.
        PlistArray entries{addEntry(u"SSDT-SleepHook.aml"_s),       addEntry(u"SSDT-EC.aml"_s),
                           PlistDict{{u"Comment"_s, u"no path"_s}}, addEntry(u"SSDT-LID.aml"_s),
                           addEntry(u"SSDT-SleepHook.aml"_s),       addEntry(u"SSDT-LED.aml"_s)};
        PatchEntries::sortAddEntriesByDependencies(entries, sleepHook);
        QCOMPARE(pathsOf(entries), (QStringList{u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s,
                                                u"SSDT-SleepHook.aml"_s, u"SSDT-EC.aml"_s, QString()}));
        QCOMPARE(entries.last().toDict().value(u"Comment"_s).toString(), u"no path"_s);
    }

    void sortedOrderReordered()
    {
        // The number 7 is no table name; it is kept, but moves behind the names.
        PlistArray names{u"SSDT-SleepHook.aml"_s, PlistValue(7), u"SSDT-LED.aml"_s, u"SSDT-X.aml"_s};
        PatchEntries::sortSortedOrderByDependencies(names, sleepHook);
        QCOMPARE(names,
                 (PlistArray{u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s, u"SSDT-X.aml"_s, PlistValue(7)}));
    }

    void getData_data()
    {
        QTest::addColumn<PlistValue>("value");
        QTest::addColumn<int>("padTo");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("FACP to 4") << PlistValue(u"FACP"_s) << 4 << QByteArray("FACP");
        // The explicit length keeps the trailing NUL, which a QByteArray built from the bare
        // literal would leave out.
        QTest::newRow("ABC to 4") << PlistValue(u"ABC"_s) << 4 << QByteArray("ABC\0", 4);
        QTest::newRow("id to 8") << PlistValue(u"CpuPm"_s) << 8 << QByteArray("CpuPm\0\0\0", 8);
        QTest::newRow("longer stays whole") << PlistValue(u"TOOLONGID"_s) << 8 << QByteArray("TOOLONGID");
        // Padding needs data to extend: zero bytes stay zero bytes instead of growing to eight
        // NULs, and the null value below behaves alike.
        QTest::newRow("no bytes stay none") << PlistValue(QByteArray()) << 8 << QByteArray();
        QTest::newRow("null") << PlistValue() << 4 << QByteArray();
        QTest::newRow("bytes") << PlistValue(QByteArray("\x01\x02", 2)) << 0 << QByteArray("\x01\x02", 2);
        QTest::newRow("integer list") << PlistValue(PlistArray{0x41, 0x42}) << 3 << QByteArray("AB\0", 3);
        // One text element among the integers makes the whole list give no bytes, rather than a
        // partial result of 0x41.
        QTest::newRow("mixed list") << PlistValue(PlistArray{0x41, u"B"_s}) << 3 << QByteArray();
    }

    void getData()
    {
        QFETCH(PlistValue, value);
        QFETCH(int, padTo);
        QFETCH(QByteArray, expected);
        QCOMPARE(PatchEntries::getData(value, padTo), expected);
    }

    void getDataRefusesOtherKinds()
    {
        QVERIFY_THROWS_EXCEPTION(AcpiError, PatchEntries::getData(PlistValue(true)));
        try {
            PatchEntries::getData(PlistValue(12));
        } catch (const AcpiError &e) {
            QCOMPARE(e.message(), u"Data must be String, List<int> or Uint8List"_s);
        }
    }

    void normalizedHeaderField()
    {
        QCOMPARE(PatchEntries::normalizedHeaderField(QByteArray("ABCD\0\0\0\0", 8)), QByteArray("ABCD????"));
        QCOMPARE(PatchEntries::normalizedHeaderField(QByteArray("Cpu0 Ist")), QByteArray("Cpu0 Ist"));
        // 0x01, 0x7F and 0x80 lie outside printable ASCII and turn into '?', while '~' (0x7E) and
        // the blank (0x20), the two ends of that range, stay. The length doesn't change.
        QCOMPARE(PatchEntries::normalizedHeaderField(QByteArray("\x01\x7F\x80~ ", 5)), QByteArray("???~ "));
    }

    void hexBytes_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << u"5F535441"_s << true;
        QTest::newRow("lower") << u"45435f5f"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("odd") << u"5F5"_s << false;
        QTest::newRow("not hex") << u"5G"_s << false;
        // QByteArray::fromHex skips characters that aren't hex digits, so this row and the next
        // would be accepted if hexBytes relied on it alone.
        QTest::newRow("prefix") << u"0x5F"_s << false;
        QTest::newRow("blanks") << u"5F 53"_s << false;
    }

    void hexBytes()
    {
        QFETCH(QString, hex);
        QFETCH(bool, valid);
        if (valid) {
            QCOMPARE(PatchEntries::hexBytes(hex, u"Find"_s), QByteArray::fromHex(hex.toLatin1()));
            return;
        }
        try {
            // The second argument names the patch and field, and the message has to begin with it
            // unchanged.
            PatchEntries::hexBytes(hex, u"补丁 \"x\" 的 Find"_s);
            QFAIL("accepted");
        } catch (const AcpiError &e) {
            QVERIFY2(e.message().startsWith(u"补丁 \"x\" 的 Find"_s), qPrintable(e.message()));
        }
    }

    // As the boot loaders apply a plain rename: every occurrence, left to right, without overlaps,
    // each patch on the result of the one before.
    void applyEverywhere_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("patches"); // "FIND>REPLACE"
        QTest::addColumn<QString>("expected");
        QTest::newRow("every occurrence")
            << u"45435F5F0045435F5F"_s << QStringList{u"45435f5f>4543305f"_s} << u"4543305F004543305F"_s;
        // After the match at byte 0 the search resumes at byte 2, behind the replacement; the
        // single AA left over is too short for another match.
        QTest::newRow("no overlaps") << u"AAAAAA"_s << QStringList{u"AAAA>BBBB"_s} << u"BBBBAA"_s;
        // The first patch turns 01 02 into 02 02, and the second finds its bytes in that result,
        // not in the original data.
        QTest::newRow("in order") << u"0102"_s << QStringList{u"01>02"_s, u"0202>0303"_s} << u"0303"_s;
        QTest::newRow("nothing found") << u"0102"_s << QStringList{u"03>04"_s} << u"0102"_s;
    }

    void applyEverywhere()
    {
        QFETCH(QString, data);
        QFETCH(QStringList, patches);
        QFETCH(QString, expected);
        QList<PatchSpec> specs;
        for (const QString &patch : patches) {
            PatchSpec spec;
            spec.comment = patch;
            spec.find = patch.section(u'>', 0, 0);
            spec.replace = patch.section(u'>', 1, 1);
            specs.append(spec);
        }
        QCOMPARE(PatchEntries::applyEverywhere(QByteArray::fromHex(data.toLatin1()), specs).toHex().toUpper(),
                 expected.toLatin1());
        // Find and replace must be equally long: one byte against two is refused, even though the
        // data contains 01.
        PatchSpec uneven;
        uneven.find = u"01"_s;
        uneven.replace = u"0102"_s;
        QVERIFY_THROWS_EXCEPTION(AcpiError, PatchEntries::applyEverywhere(QByteArray("\x01"), {uneven}));
    }

    void getOrInitAtPath()
    {
        PlistDict root;
        // No kind is passed, so what a missing node becomes depends on the path: Patches turns
        // into an array, SomeMap into a dictionary.
        PlistValue &patches = PatchEntries::getOrInitAtPath(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s});
        QVERIFY(patches.isArray());
        PlistValue &map = PatchEntries::getOrInitAtPath(root, {u"ACPI"_s, u"SomeMap"_s});
        QVERIFY(map.isDict());
        // An empty last key stands for the node reached so far; the keys compared below show that
        // no entry with an empty name was added.
        PlistValue &acpi = PatchEntries::getOrInitAtPath(root, {u"ACPI"_s, QString()});
        QVERIFY(acpi.isDict());
        QCOMPARE(acpi.toDict().keys(), (QStringList{u"DSDT"_s, u"SomeMap"_s}));

        root.insert(u"ACPI"_s, PlistDict{{u"Add"_s, u"text"_s}});
        try {
            PatchEntries::getOrInitAtPath(root, {u"ACPI"_s, u"Add"_s});
            QFAIL("accepted a text section");
        } catch (const AcpiError &e) {
            QCOMPARE(e.message(), u"路径 ACPI.Add 既不是 List 也不是 Map，而是 string"_s);
        }
    }

    void ensurePath()
    {
        PlistDict root;
        // The wanted kind is given here; left out, as for Add further down, the new node becomes
        // an array.
        PlistValue &quirks = PatchEntries::ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, PlistValue::Type::dict);
        QVERIFY(quirks.isDict());
        quirks.asDict().insert(u"NormalizeHeaders"_s, true);
        // Again: the same node, nothing changed.
        PlistValue &again = PatchEntries::ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, PlistValue::Type::dict);
        QCOMPARE(again.toDict().value(u"NormalizeHeaders"_s), PlistValue(true));
        QCOMPARE(root.value(u"ACPI"_s).toDict().size(), 1);

        PlistValue &add = PatchEntries::ensurePath(root, {u"ACPI"_s, u"Add"_s});
        QVERIFY(add.isArray());
        add.asArray().append(PlistDict{{u"Path"_s, u"a.aml"_s}});
        // Inside an array a path part is an index, and 0x0 is accepted for element 0.
        QCOMPARE(PatchEntries::ensurePath(root, {u"ACPI"_s, u"Add"_s, u"0x0"_s, u"Path"_s}).toString(),
                 u"a.aml"_s);
        // The array holds one element, so index 3 doesn't exist; array elements aren't created on
        // the way as dictionary keys are.
        QVERIFY_THROWS_EXCEPTION(AcpiError, PatchEntries::ensurePath(root, {u"ACPI"_s, u"Add"_s, u"3"_s}));

        // Text in the middle of a path has no children; it must raise an error instead of being
        // replaced by a dictionary.
        PlistDict broken{{u"ACPI"_s, u"text"_s}};
        try {
            PatchEntries::ensurePath(broken, {u"ACPI"_s, u"Add"_s});
            QFAIL("walked through a text");
        } catch (const AcpiError &e) {
            QCOMPARE(e.message(), u"last should be either a Map or a List"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestPatchEntries)
#include "tst_patchentries.moc"
