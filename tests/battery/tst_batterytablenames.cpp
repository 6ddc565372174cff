// Every name a battery table uses names what the firmware's code means. SSDT-BAT or SSDT-BATC is
// made from a corpus machine or a battery fixture; acpiexec loads the firmware with the table's
// renames applied and the new table beside it and shows its namespace; each name of the table's
// methods and Scope lines (outside a CondRefOf guard) is then resolved there by ACPI's search
// rules, apart from the program's resolver. A name must name an object, one the firmware's code
// reaches from the same scope; a path that names none passes only where the firmware's own code
// finds nothing either, and the action's log names it.
#include "support/BatteryBarCheck.h"
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"

#include "RunActions.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A value of plistlib's canonical form under a key of a dictionary; undefined when missing.
QJsonValue member(const QJsonValue &node, const QString &key)
{
    // A dictionary in this form is an object whose "dict" entry is an array of [key, value] pairs.
    // A node that is no dictionary gives an empty array here, so calls can be nested without
    // checks between them: a missing outer key simply makes the inner lookup come back undefined
    // too.
    for (const QJsonValue &pair : node.toObject().value(u"dict"_s).toArray()) {
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    }
    return QJsonValue::Undefined;
}

// The bytes are kept as base64 text under "data". A missing or differently typed node gives empty
// bytes, which patchedFirmware reads as "field not set".
QByteArray dataOf(const QJsonValue &node)
{
    return QByteArray::fromBase64(node.toObject().value(u"data"_s).toString().toLatin1());
}

void fixChecksum(QByteArray &table)
{
    // An ACPI table header is 36 bytes long; anything shorter has no complete header to correct.
    if (table.size() < 36)
        return;
    // The old checksum must not count towards the new one, so its byte is cleared before summing.
    table[9] = 0;
    unsigned int sum = 0;
    for (const char byte : std::as_const(table))
        sum += static_cast<unsigned char>(byte);
    // The bytes of an ACPI table must add up to 0 modulo 256. With a sum of 0x1234 the low byte is
    // 0x34 and the checksum becomes 0xCC; with a low byte of 0 the outer mask turns 0x100 into 0.
    table[9] = static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
}

// The firmware's definition tables with the OpenCore patches of the snippet applied (Find to
// Replace, honouring TableSignature, OemTableId, Skip and Count) in patchedDir; their file names
// there, or "" with the reason.
QStringList patchedFirmware(const QString &firmwareDir, const QString &outputDir, const QString &patchedDir,
                            QString *error)
{
    const QJsonValue snippet = PlistlibCheck::load(QDir(outputDir).filePath(u"patches_OC.plist"_s), error);
    if (snippet.isUndefined())
        return {};
    const QJsonArray patches =
        member(member(snippet, u"ACPI"_s), u"Patch"_s).toObject().value(u"array"_s).toArray();
    QStringList files;
    // Sorting by name fixes the order in which acpiexec later gets the tables: DSDT.aml comes
    // before SSDT-1.aml.
    for (const QString &file : QDir(firmwareDir).entryList({u"*.aml"_s}, QDir::Files, QDir::Name)) {
        QByteArray table = TestFiles::readFile(QDir(firmwareDir).filePath(file));
        // The signature in the first four bytes decides, not the file name. Tables of other kinds
        // are neither patched nor copied to patchedDir.
        if (table.left(4) != "DSDT" && table.left(4) != "SSDT")
            continue;
        // Patches run in list order on the same bytes, so a later patch sees what an earlier one
        // has already replaced.
        for (const QJsonValue &patch : patches) {
            if (!member(patch, u"Enabled"_s).toObject().value(u"boolean"_s).toBool())
                continue;
            // The search below compares whole bytes and knows no masks. A masked patch therefore
            // ends the run with an error instead of being applied wrongly.
            if (!dataOf(member(patch, u"Mask"_s)).isEmpty() ||
                !dataOf(member(patch, u"ReplaceMask"_s)).isEmpty()) {
                *error = u"a patch with a mask: not what a battery table registers"_s;
                return {};
            }
            const QByteArray signature = dataOf(member(patch, u"TableSignature"_s));
            const QByteArray id = dataOf(member(patch, u"OemTableId"_s));
            // The header holds the signature in bytes 0 to 3 and the OEM table ID in bytes 16 to
            // 23. An empty field matches every table; a set ID is compared over all eight bytes,
            // padding included.
            if ((!signature.isEmpty() && signature != table.left(4)) ||
                (!id.isEmpty() && id != table.mid(16, 8)))
                continue;
            const QByteArray find = dataOf(member(patch, u"Find"_s));
            const QByteArray replace = dataOf(member(patch, u"Replace"_s));
            // Integers arrive as decimal text. A missing Count becomes 0, which the loop below
            // takes as "no limit".
            const qint64 count =
                member(patch, u"Count"_s).toObject().value(u"integer"_s).toString().toLongLong();
            qint64 skip = member(patch, u"Skip"_s).toObject().value(u"integer"_s).toString().toLongLong();
            // Equal lengths keep the table size and the lengths encoded inside the AML valid. An
            // empty Find is refused because it would match at every position.
            if (find.isEmpty() || find.size() != replace.size()) {
                *error = u"a patch whose Find and Replace differ in length"_s;
                return {};
            }
            qint64 done = 0;
            // The search starts behind the 36-byte header and continues after each match, so
            // matches never overlap and replaced bytes are not searched again by the same patch.
            // With Skip 1, Count 1 and matches at 40, 60 and 80, the one at 40 is passed over, the
            // one at 60 is replaced, and the loop stops before 80.
            for (qsizetype at = table.indexOf(find, 36); at >= 0 && (count == 0 || done < count);
                 at = table.indexOf(find, at + find.size())) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                table.replace(at, replace.size(), replace);
                ++done;
            }
        }
        // Any replacement changes the byte sum, so the checksum is redone once after the last
        // patch.
        fixChecksum(table);
        QFile out(QDir(patchedDir).filePath(file));
        if (!out.open(QIODevice::WriteOnly) || out.write(table) != table.size()) {
            *error = u"cannot write "_s + out.fileName();
            return {};
        }
        files << file;
    }
    return files;
}

// acpiexec's namespace with the given table files loaded (no _STA or _INI run), or "" with the
// reason.
QString namespaceDump(const QString &folder, const QStringList &files, QString *error)
{
    const QString acpiexec = QStandardPaths::findExecutable(u"acpiexec"_s);
    if (acpiexec.isEmpty()) {
        *error = u"acpiexec is missing"_s;
        return {};
    }
    QProcess process;
    // The file arguments below are relative, so acpiexec has to run inside the folder that holds
    // the tables.
    process.setWorkingDirectory(folder);
    // The batch string prints the namespace and then quits, which lets the process end without
    // anyone typing at its prompt.
    QStringList arguments{u"-di"_s, u"-b"_s, u"namespace; quit"_s};
    for (const QString &file : files)
        arguments << u"./"_s + file;
    process.start(acpiexec, arguments);
    process.closeWriteChannel();
    // This also fails when acpiexec could not be started. After a timeout the process is killed
    // and waited for, so that it is gone before the QProcess object is destroyed.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        *error = u"acpiexec did not finish"_s;
        return {};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // A missing heading sets the error, but the output is still returned. Callers must therefore
    // judge by the error and not by whether the text is empty.
    if (!out.contains(u"ACPI Namespace"_s))
        *error = u"acpiexec showed no namespace: "_s +
                 QString::fromUtf8(process.readAllStandardError()).left(2000);
    return out;
}

// The firmware of a case: a copy of a corpus machine's tables below parent, or fixtures compiled
// with iasl into parent/firmware. Its folder, or "" with the reason.
QString prepareFirmware(const QString &machine, const QStringList &fixtures, const QString &parent,
                        QString *error)
{
    // A machine name takes precedence; the fixture list is read only when the name is empty.
    if (!machine.isEmpty()) {
        const QString folder = FixtureTables::copyCorpusMachine(machine, parent);
        if (folder.isEmpty())
            *error = u"cannot copy "_s + machine;
        return folder;
    }
    const QString folder = QDir(parent).filePath(u"firmware"_s);
    // The list holds pairs: the table file to produce, then the ASL source it is compiled from.
    // {"DSDT.aml", "bat_one_battery_16bit.asl"} gives one round with i = 0. The first source that
    // does not compile ends the preparation.
    for (qsizetype i = 0; i + 1 < fixtures.size(); i += 2) {
        if (GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"battery"_s, fixtures.at(i + 1)), folder,
                                          false, fixtures.at(i), error)
                .isEmpty())
            return {};
    }
    return folder;
}

} // namespace

// The first test feeds the name check a small handmade namespace and proves that it reports
// faults; the second relies on that check and runs it on generated tables against the namespace
// acpiexec shows. Without the first, a check that never complained would let the second pass.
class TestBatteryTableNames : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function, so the tool folder is set before any
    // generator is created.
    void initTestCase() { GeneratorKit::useTemporaryToolDir(); }

    // The check itself catches a table that names an External-only path while the firmware's
    // object lies further up, and one that names a farther object of the name than the search
    // finds; what no table declares passes only when the log names it.
    void checkCatchesWrongNames_data()
    {
        // The body is placed inside the method BTST, and the log stands in for the lines of a
        // generator run. The last two columns are the exact lists the report must contain.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QStringList>("unresolved");
        QTest::newRow("the declared package")
            << u"\\_SB.NBST [Arg0] = \\_SB.NDBS"_s << QStringList() << QStringList() << QStringList();
        // NBST exists only directly below \_SB_, while the External line in the source claims it
        // below ITEC. The declaration alone must not make the name count as found.
        QTest::newRow("iasl's External path in the controller's scope")
            << u"\\_SB.PCI0.LPCB.ITEC.NBST [Arg0] = One"_s << QStringList{u"\\_SB.PCI0.LPCB.ITEC.NBST"_s}
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST: \\_SB.PCI0.LPCB.ITEC.NBST names no object, but "
                           u"\\_SB_.NBST is on its search path"_s}
            << QStringList();
        // Both BDC0 objects exist, so the path does resolve. It is still a fault, because a search
        // from BTST meets the one in ITEC before the one in \_SB_.
        QTest::newRow("a farther object of the name")
            << u"Return (\\_SB.BDC0)"_s << QStringList()
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST: \\_SB.BDC0 names \\_SB_.BDC0, but "
                           u"\\_SB_.PCI0.LPCB.ITEC.BDC0 is nearer on its search path"_s}
            << QStringList();
        // Going up from ITEC, the Buffer \_SB_.ADBG comes before the method \ADBG. The name is
        // used as a call, so the data object does not count as the nearer match.
        QTest::newRow("a call past a data object to the method")
            << u"\\ADBG (One)"_s << QStringList() << QStringList() << QStringList();
        QTest::newRow("a relative name that names nothing")
            << u"Return (NONE)"_s << QStringList()
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST: NONE names no object"_s} << QStringList();
        // This row and the next use the same body; only the log differs. The path may stand
        // anywhere within a log line to count as named.
        QTest::newRow("left unresolved by the firmware too, named in the log")
            << u"\\_SB.PCI0.LPCB.ITEC.BTEV (One)"_s
            << QStringList{u"WARNING => ... \\_SB.PCI0.LPCB.ITEC.BTEV ..."_s} << QStringList()
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTEV"_s};
        QTest::newRow("left unresolved, not in the log")
            << u"\\_SB.PCI0.LPCB.ITEC.BTEV (One)"_s << QStringList()
            << QStringList{u"\\_SB.PCI0.LPCB.ITEC.BTST: \\_SB.PCI0.LPCB.ITEC.BTEV names no object, and the "
                           u"log does not name it"_s}
            << QStringList();
        // GONE is covered by the CondRefOf around it, LOCL is declared by the table itself, and
        // the NONE in the string and in the comment is no use of a name.
        QTest::newRow("guarded, local, in strings and comments")
            << u"If (CondRefOf (\\_SB.GONE)) { \\_SB.GONE = One }\nName (LOCL, Zero)\nLOCL = One\n"
               u"Debug = \"NONE\" // NONE"_s
            << QStringList() << QStringList() << QStringList();
    }
    void checkCatchesWrongNames()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, log);
        QFETCH(QStringList, faults);
        QFETCH(QStringList, unresolved);
        // Name segments are padded to four characters as acpiexec prints them, hence \_SB_ here
        // against \_SB in the source. BTEV, NONE, GONE and LOCL are absent, and the rows above
        // depend on that.
        const QList<BarNamespaceObject> objects{
            {u"\\_SB_"_s, u"Device"_s, {}},
            {u"\\_SB_.NBST"_s, u"Package"_s, {}},
            {u"\\_SB_.NDBS"_s, u"Package"_s, {}},
            {u"\\_SB_.BDC0"_s, u"Integer"_s, {}},
            {u"\\_SB_.ADBG"_s, u"Buffer"_s, {}},
            {u"\\ADBG"_s, u"Method"_s, {}},
            {u"\\_SB_.PCI0"_s, u"Device"_s, {}},
            {u"\\_SB_.PCI0.LPCB"_s, u"Device"_s, {}},
            {u"\\_SB_.PCI0.LPCB.ITEC"_s, u"Device"_s, {}},
            {u"\\_SB_.PCI0.LPCB.ITEC.BDC0"_s, u"RegionField"_s, {}},
            {u"\\_SB_.PCI0.LPCB.ITEC.BTST"_s, u"Method"_s, {}},
        };
        const QString source = u"DefinitionBlock (\"\", \"SSDT\", 2, \"TABRI\", \"BAT\", 0x00000000)\n{\n"
                               u"    External (\\_SB_.PCI0.LPCB.ITEC.NBST, UnknownObj)\n"
                               u"    Scope (\\_SB.PCI0.LPCB.ITEC)\n    {\n"
                               u"        Method (BTST, 1, Serialized)\n        {\n"_s +
                               body + u"\n        }\n    }\n}\n"_s;
        const BarNameReport report =
            BatteryBarCheck::checkNames(objects, BatteryBarCheck::namesUsed(source), log);
        QCOMPARE(report.faults, faults);
        QCOMPARE(report.unresolved, unresolved);
        // A report without faults proves nothing if no name was looked at, so at least one must
        // have been checked.
        QVERIFY(report.checked > 0);
    }

    void batteryTables_data()
    {
        // A row fills either the machine or the fixtures and leaves the other empty. The table
        // column is the expected table name without its extension.
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("fixtures"); // file, fixture, file, fixture...
        QTest::addColumn<QString>("table");
        const QList<std::pair<QString, QString>> machines{
            {u"acer-nitro-an515-54-coffeelake"_s, u"SSDT-BAT"_s},
            {u"apple-macbookpro11-1-haswell"_s, u"SSDT-BAT"_s},
            {u"asus-k3502za-alderlake"_s, u"SSDT-BAT"_s},
            {u"asus-x509ja-icelake"_s, u"SSDT-BAT"_s},
            {u"dell-xps13-9350-skylake"_s, u"SSDT-BATC"_s},
            {u"hp-elitebook855g7-ryzen-renoir"_s, u"SSDT-BATC"_s},
            {u"thinkpad-e495-ryzen-picasso"_s, u"SSDT-BAT"_s},
            {u"thinkpad-t480-kabylaker"_s, u"SSDT-BATC"_s},
            {u"thinkpad-x230-ivybridge"_s, u"SSDT-BATC"_s},
            {u"hewlett-packard-envy-laptop-13-aq0xxx"_s, u"SSDT-BAT"_s},
            {u"hewlett-packard-mini-5101"_s, u"SSDT-BATC"_s},
            {u"lenovo-13w-yoga-82s1"_s, u"SSDT-BAT"_s},
            {u"mechrevo-wujie14xa"_s, u"SSDT-BAT"_s},
            {u"notebook-p15sm-a-sm1-a"_s, u"SSDT-BAT"_s},
        };
        for (const auto &[machine, table] : machines) {
            // Machines outside the sweep get no row, so the number of rows can vary.
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << QStringList() << table;
        }
        const QList<std::pair<QStringList, QString>> fixtures{
            {{u"DSDT.aml"_s, u"bat_one_battery_16bit.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_sync_level_and_outside_mutex.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_ec_for_ssdt_battery.asl"_s, u"SSDT-1.aml"_s, u"bat_battery_in_ssdt.asl"_s},
             u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_two_batteries_notify.asl"_s}, u"SSDT-BATC"_s},
            {{u"DSDT.aml"_s, u"bat_method_local_region.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_call_targets_dsdt.asl"_s, u"SSDT-1.aml"_s, u"bat_call_targets_ssdt.asl"_s},
             u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_relative_names_dsdt.asl"_s, u"SSDT-1.aml"_s,
              u"bat_relative_names_ssdt.asl"_s},
             u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_root_fields_in_ec_block.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_indexfield_beside_ec_field.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_ec_method_uses_later_root_packages.asl"_s}, u"SSDT-BAT"_s},
            {{u"DSDT.aml"_s, u"bat_ec_method_uses_own_packages.asl"_s}, u"SSDT-BAT"_s},
        };
        for (const auto &[tables, table] : fixtures) {
            // remove() changes the string in place, so it works on a copy. The row takes its name
            // from the first source: "bat_one_battery_16bit.asl" gives "bat_one_battery_16bit".
            QString name = tables.at(1);
            QTest::newRow(qPrintable(name.remove(u".asl"_s))) << QString() << tables << table;
        }
    }

    void batteryTables()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, fixtures);
        QFETCH(QString, table);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString outputDir = work.filePath(u"out"_s);
        const QString patchedDir = work.filePath(u"patched"_s);
        QVERIFY(QDir().mkpath(patchedDir));
        QString error;
        const QString firmwareDir = prepareFirmware(machine, fixtures, work.path(), &error);
        QVERIFY2(!firmwareDir.isEmpty(), qPrintable(error));

        AcpiConfigChanges changes;
        // The check at the end reads the .dsl source of the generated table, so the run must not
        // delete it.
        changes.deleteDsl = false;
        SSDT ssdt(AcpiConfig().copyWith(changes));
        RunActions runner(ssdt);
        QVERIFY2(runner.setOutput(outputDir, &error), qPrintable(error));
        QVERIFY(runner.loadTables(firmwareDir));
        // The same action is used for every row; whether it writes SSDT-BAT or SSDT-BATC depends
        // on the firmware, and the row says which one is expected.
        const RunAction *action = RunActions::find(u"SSDT-BAT"_s);
        QVERIFY(action);
        const RunResult result = runner.run(*action, {});
        QVERIFY2(result.done(), qPrintable(result.reason + u'\n' + result.lines.join(u'\n')));
        QVERIFY2(result.writtenFiles.contains(table + u".aml"_s),
                 qPrintable(result.writtenFiles.join(u", "_s)));

        // This has to follow the run, because the patches are read from the patches_OC.plist in
        // the output folder.
        QStringList files = patchedFirmware(firmwareDir, outputDir, patchedDir, &error);
        QVERIFY2(!files.isEmpty(), qPrintable(error));
        // The generated table is copied as it is, after the patching, so the renames are applied
        // to the firmware's tables alone.
        QVERIFY(QFile::copy(QDir(outputDir).filePath(table + u".aml"_s),
                            QDir(patchedDir).filePath(table + u".aml"_s)));
        // The new table goes last, so that the firmware objects it refers to are loaded before it.
        files << table + u".aml"_s;
        const QString dump = namespaceDump(patchedDir, files, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString source = TestFiles::readText(QDir(outputDir).filePath(table + u".dsl"_s));
        const QList<BarNameUse> uses = BatteryBarCheck::namesUsed(source);
        const BarNameReport report =
            BatteryBarCheck::checkNames(BatteryBarCheck::parseNamespace(dump), uses, result.lines);
        QVERIFY(report.checked > 0);
        QVERIFY2(report.faults.isEmpty(), qPrintable(report.faults.join(u'\n') + u"\n\n"_s + source));
        // Names in this list do not fail the test; they are printed so that they can be looked at.
        if (!report.unresolved.isEmpty())
            qInfo().noquote() << u"left unresolved as in the firmware: "_s + report.unresolved.join(u", "_s);
    }
};

QTEST_GUILESS_MAIN(TestBatteryTableNames)
#include "tst_batterytablenames.moc"
