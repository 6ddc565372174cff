// SSDT-APIC, SSDT-DMAR and SSDT-FACP: the edited APIC and DMAR listings compile without "-f" into
// tables that replace the dropped firmware ones (Processor IDs in the order the processors are
// declared, no Reserved Memory Region), and the FACP reset patch lands in the OpenCore snippet
// alone, bound to the FACP.
#include "support/DataTableListing.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "generators/SSDT.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readText;
using Tables = QMap<QString, QString>; // table file name -> fixture

// Turns a bare listing name into its path among the "generators" fixtures. Files made during a
// test must not pass through here; they are inserted into the case with their own path.
QString fixture(const QString &name)
{
    return IaslFixture::fixturePath(u"generators"_s, name);
}

// Sets what most of these cases share: the given tables and the expectation that no patch is
// written. The FACP tests that do get a patch replace that empty list, and expected tables and
// drops are left to each test.
GeneratorCase dataCase(const QString &action, const Tables &tables)
{
    GeneratorCase generatorCase;
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        generatorCase.fixtures.insert(it.key(), fixture(it.value()));
    generatorCase.action = action;
    generatorCase.bar.expectedPatches = QStringList{};
    return generatorCase;
}

// Reads a compiled table back as a listing. On failure it returns the error text in place of the
// listing, so a check that prints its argument shows why nothing was found.
QString decompiled(const QString &amlPath)
{
    const IaslTable table = IaslFixture::decompileFile(amlPath);
    return table.ok() ? table.listing : table.error;
}

// Lists consecutive ids the way the listings print them, as two uppercase hexadecimal digits.
// hexSequence(1, 12) runs from "01" over "09" and "0A" to "0C"; a count of 0 gives an empty list.
QStringList hexSequence(int first, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString::number(first + i, 16).toUpper().rightJustified(2, u'0');
    return ids;
}

// The FACP fixture with another reset register: its space line, address and value, and the SMI
// command port.
QString facpVariant(const QString &folder, const QString &space, const QString &address, const QString &value,
                    const QString &smiPort)
{
    // Edits the text of one fixture instead of keeping a listing for each register. The search
    // strings below have to match that fixture to the letter, spaces included, so a change to the
    // fixture has to be carried over here.
    QString text = readText(fixture(u"facp_reset_value_0e.asl"_s));
    // The labels for address space and address belong to every Generic Address Structure in a FACP
    // listing. Searching from this heading makes sure that the reset register's own lines are the
    // ones replaced.
    const qsizetype reset = text.indexOf(u"Reset Register : [Generic Address Structure]"_s);
    // Replaces the first match after the heading. All these edits lie behind the offset in reset,
    // so it stays valid from one call to the next even if a replacement has another length.
    const auto replaceAfter = [&text, reset](const QString &from, const QString &to) {
        const qsizetype at = text.indexOf(from, reset);
        text.replace(at, from.size(), to);
    };
    replaceAfter(u"Space ID : 01 [SystemIO]"_s, u"Space ID : "_s + space);
    // The address has to be given with all 16 digits, since it takes the place of a complete
    // 64-bit field.
    replaceAfter(u"Address : 0000000000000CF9"_s, u"Address : "_s + address);
    replaceAfter(u"Value to cause reset : 0E"_s, u"Value to cause reset : "_s + value);
    // Searched through the whole listing and not from the reset heading, because this field is not
    // part of the reset register. As the last edit it cannot upset the offset used above.
    text.replace(u"SMI Command Port : 00000000"_s, u"SMI Command Port : "_s + smiPort);
    // The file lives in the caller's folder, so a temporary folder has to outlast the run that
    // reads it.
    const QString path = QDir(folder).filePath(u"facp.asl"_s);
    TestFiles::writeFile(path, text.toUtf8());
    return path;
}

// The value under a key path of dictionaries in plistlib's canonical form; undefined when missing.
QJsonValue plistAt(const QJsonValue &root, const QStringList &keys)
{
    // Walks one dictionary per key. In the canonical form a dictionary is an object whose "dict"
    // member is an array of [key, value] pairs, so each step searches that array. For ACPI,
    // DropTables it first finds the value of ACPI and then searches that value's pairs. With no
    // keys the root itself comes back.
    QJsonValue node = root;
    for (const QString &key : keys) {
        // Starts as undefined so that a missing key can be told from one that is there with an
        // empty value. The loop does not stop at a match, so the last of several equal keys would
        // win.
        QJsonValue found = QJsonValue::Undefined;
        for (const QJsonValue &pair : node.toObject().value(u"dict"_s).toArray()) {
            if (pair.toArray().at(0).toString() == key)
                found = pair.toArray().at(1);
        }
        // Ends the walk at the first missing key, so the rest of the path is not looked up in a
        // value that does not exist.
        if (found.isUndefined())
            return found;
        node = found;
    }
    return node;
}

} // namespace

class TestSsdtDataTables : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests. If iasl is missing, they do not run at all,
    // since both the fixtures and the generated tables have to be compiled.
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    // The listing compiles without "-f" into an APIC table whose Local APIC entries carry the ids of
    // the processors in the order they are declared; the NMI entry of the first processor follows
    // it, the one for all processors (FF) stays.
    void apic_data()
    {
        QTest::addColumn<Tables>("tables");
        // Both rows use the same APIC table and must give the same result; they differ only in the
        // table that holds the Processor objects.
        QTest::newRow("Processor objects in the DSDT") << Tables{
            {u"DSDT.aml"_s, u"apic_dsdt_twelve_cpus.asl"_s}, {u"APIC.aml"_s, u"apic_twelve_cpus.asl"_s}};
        // This DSDT has no Processor objects, so the search has to go on to SSDT1.aml.
        QTest::newRow("Processor objects in an SSDT")
            << Tables{{u"DSDT.aml"_s, u"rtc_missing.asl"_s},
                      {u"SSDT1.aml"_s, u"apic_ssdt_twelve_cpus.asl"_s},
                      {u"APIC.aml"_s, u"apic_twelve_cpus.asl"_s}};
    }

    // Follows one table from the firmware to the output: ids in the compiled table, the log lines
    // of the change, and the entries in the snippets.
    void apic()
    {
        QFETCH(Tables, tables);
        // Created before the run, because the messages it is asked for below are logged while the
        // generator works.
        LogLines log;
        GeneratorCase generatorCase = dataCase(u"SSDT-APIC"_s, tables);
        generatorCase.bar.expectedTables = {u"SSDT-APIC.aml"_s};
        // The new table carries the signature of the firmware's own, so that one has to be dropped
        // for the new one to take its place.
        generatorCase.bar.expectedDrops = QStringList{u"APIC"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        const QString listing = decompiled(QDir(run.outputDir).filePath(u"SSDT-APIC.aml"_s));
        // The file is called SSDT-APIC.aml, but its content must remain an APIC table. The listing
        // is printed on failure, and it is the error text if the table could not be read back.
        QVERIFY2(listing.contains(u"Signature : \"APIC\""_s), qPrintable(listing));
        // Twelve entries with the ids 01 to 0C, in the order of the declarations. The comparison
        // covers count, order and value at once.
        QCOMPARE(DataTableListing::fields(listing, u"Processor Local APIC"_s, u"Processor ID"_s),
                 hexSequence(1, 12));
        // Only the number of Local Apic IDs is checked here: one for each of the twelve entries.
        QCOMPARE(DataTableListing::fields(listing, u"Processor Local APIC"_s, u"Local Apic ID"_s).size(), 12);
        // The first entry has moved from 00 to 01 together with its processor. FF stands for all
        // processors and is no id to be mapped.
        QCOMPARE(DataTableListing::fields(listing, u"Local APIC NMI"_s, u"Processor ID"_s),
                 (QStringList{u"01"_s, u"FF"_s}));
        // An entry of another type, checked to show that the edit leaves it in place.
        QCOMPARE(DataTableListing::fields(listing, u"I/O APIC"_s, u"Address"_s), QStringList{u"FEC00000"_s});
        // The first and the last of the twelve changes. The last one also shows that the new ids
        // are written in hexadecimal.
        QVERIFY(log.has(u"DEBUG"_s, u"=> 修正 APIC Processor ID: 00 -> 01"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 修正 APIC Processor ID: 0B -> 0C"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> APIC 表修补完成!"_s));

        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // The comment has to tell the user that the table depends on the drop, since the two are
        // separate entries in the configuration.
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Pathing APIC table - requires original table dropped"_s});
        QCOMPARE(snippets.cloverOrder, QStringList{u"SSDT-APIC.aml"_s});
    }

    // The table option names the file to read: it need not be the one in the store.
    void apicFromTheChosenFile()
    {
        // Holds the chosen table outside the loaded firmware and has to exist until the run is
        // over.
        QTemporaryDir chosen;
        QVERIFY(chosen.isValid());
        QString why;
        // Compiles the same listing under another file name, so that the name alone shows which of
        // the two files was read.
        const QString path = GeneratedTableBar::compileAsl(fixture(u"apic_twelve_cpus.asl"_s), chosen.path(),
                                                           false, u"MADT-COPY.aml"_s, &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        GeneratorCase generatorCase =
            dataCase(u"SSDT-APIC"_s, {{u"DSDT.aml"_s, u"apic_dsdt_twelve_cpus.asl"_s},
                                      {u"APIC.aml"_s, u"apic_twelve_cpus.asl"_s}});
        // The option carries a full path, not the name of a loaded table.
        generatorCase.request.options = {{u"table"_s, path}};
        generatorCase.bar.expectedTables = {u"SSDT-APIC.aml"_s};
        generatorCase.bar.expectedDrops = QStringList{u"APIC"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // The chosen file must have been taken into the loaded tables under its own name, although
        // APIC.aml is there as well.
        QVERIFY(run.ssdt->dsdt->tables.contains(u"MADT-COPY.aml"_s));
        const QString listing = decompiled(QDir(run.outputDir).filePath(u"SSDT-APIC.aml"_s));
        // The result equals that of a run without the option, because both files were compiled
        // from one listing.
        QCOMPARE(DataTableListing::fields(listing, u"Processor Local APIC"_s, u"Processor ID"_s),
                 hexSequence(1, 12));
    }

    // Each row takes away one condition for the edit and names the single warning that must
    // follow.
    void apicStops_data()
    {
        QTest::addColumn<Tables>("tables");
        QTest::addColumn<QString>("warning");
        const QString apic = u"apic_twelve_cpus.asl"_s;
        // A match of the first processor is enough for the table to count as correct; the later
        // entries are not compared.
        QTest::newRow("first CPU matches")
            << Tables{{u"DSDT.aml"_s, u"apic_dsdt_first_matches.asl"_s}, {u"APIC.aml"_s, apic}}
            << u"在 DSDT.aml 中第一个 CPU 已匹配, 无需修补 APIC 表!"_s;
        // Only the first table with Processor objects counts, though the SSDT has enough.
        QTest::newRow("more entries than processors")
            << Tables{{u"DSDT.aml"_s, u"apic_dsdt_four_cpus.asl"_s},
                      {u"SSDT1.aml"_s, u"apic_ssdt_twelve_cpus.asl"_s},
                      {u"APIC.aml"_s, apic}}
            << u"=> APIC 处理器条目数量超过 DSDT.aml 中的 Processor 数量,已停止修补!"_s;
        // The DSDT has no Processor objects and there is no second table, so the search ends
        // without a list of ids.
        QTest::newRow("no Processor objects")
            << Tables{{u"DSDT.aml"_s, u"rtc_missing.asl"_s}, {u"APIC.aml"_s, apic}}
            << u"=> 未找到 Processor 匹配项! 已终止操作!"_s;
        // The processors are there, but no table with their Local APIC entries is loaded.
        QTest::newRow("no APIC table")
            << Tables{{u"DSDT.aml"_s, u"apic_dsdt_twelve_cpus.asl"_s}} << u"未发现有效 APIC 表!"_s;
    }

    // Compares the complete warning list, so a second message would fail the test as much as a
    // missing one. The empty folder shows that neither a table nor a snippet was left behind.
    void apicStops()
    {
        QFETCH(Tables, tables);
        QFETCH(QString, warning);
        GeneratorCase generatorCase = dataCase(u"SSDT-APIC"_s, tables);
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{warning});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // The NMI entries name the same processors after the Local APIC entries took the ids of the
    // Processor objects: they follow the ids through the same map, FF stays, and NMI entries that
    // carry the Processor objects' ids already stay as they are.
    void apicNmiEntries_data()
    {
        // nmiIds lists the ids expected after the edit, in the order of the entries in the table.
        QTest::addColumn<QString>("apic");
        QTest::addColumn<QString>("dsdt");
        QTest::addColumn<QStringList>("nmiIds");
        const QString fromOne = u"apic_dsdt_four_cpus.asl"_s;  // 0x01 ... 0x04
        const QString fromTwenty = u"apic_dsdt_32_cpus.asl"_s; // 0x20 ...
        // Each id moves up by one: 00 to 03 become 01 to 04. As 01 is both an old and a new id, an
        // entry must be mapped once, from its old value.
        QTest::newRow("ids from 0") << u"apic_nmi_ids_from_0.asl"_s << fromOne
                                    << QStringList{u"01"_s, u"02"_s, u"03"_s, u"04"_s};
        // Old and new ids do not overlap here: 01 becomes 20, 02 becomes 21, and so on. An NMI
        // entry left on its old id would match no processor in the new table.
        QTest::newRow("ids from 1") << u"apic_nmi_ids_from_1.asl"_s << fromTwenty
                                    << QStringList{u"20"_s, u"21"_s, u"22"_s, u"23"_s};
        // 00, 02, 04, 06 become 01, 02, 03, 04: 02 keeps its id, 06 is not taken twice.
        QTest::newRow("sparse ids") << u"apic_nmi_sparse_ids.asl"_s << fromOne
                                    << QStringList{u"02"_s, u"04"_s};
        // The expected FF shows that the value for all processors is not looked up in the map of
        // ids.
        QTest::newRow("all processors")
            << u"apic_nmi_all_processors.asl"_s << fromOne << QStringList{u"FF"_s};
        QTest::newRow("ids of the Processor objects") << u"apic_nmi_ids_of_processor_objects.asl"_s << fromOne
                                                      << QStringList{u"01"_s, u"02"_s, u"03"_s, u"04"_s};
    }

    // Checks the result twice: against the ids written down in the row, and by comparing the
    // firmware's table with the new one. In the sparse row, the expected 02 and 04 are the new ids
    // of the processors that were 02 and 06.
    void apicNmiEntries()
    {
        QFETCH(QString, apic);
        QFETCH(QString, dsdt);
        QFETCH(QStringList, nmiIds);
        GeneratorCase generatorCase =
            dataCase(u"SSDT-APIC"_s, {{u"DSDT.aml"_s, dsdt}, {u"APIC.aml"_s, apic}});
        generatorCase.bar.expectedTables = {u"SSDT-APIC.aml"_s};
        generatorCase.bar.expectedDrops = QStringList{u"APIC"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));

        // Read from the folder of the firmware the run was given, so the comparison starts from
        // the table the generator worked on.
        const QString before = decompiled(QDir(run.firmwareDir).filePath(u"APIC.aml"_s));
        const QString after = decompiled(QDir(run.outputDir).filePath(u"SSDT-APIC.aml"_s));
        QCOMPARE(DataTableListing::fields(after, u"Local APIC NMI"_s, u"Processor ID"_s), nmiIds);
        // Returns a description of the problem, empty when there is none. It looks at both tables
        // together, which a list of expected ids cannot do.
        const QString problem = DataTableListing::nmiCoverageProblem(before, after);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // NMI entries that reach their processors neither through the new ids nor as they stand: the
    // table is not written.
    void apicNmiEntriesThatFitNoProcessors()
    {
        // The ids of the NMI entries are plain enough, 00 to 03. What fails is the pairing with
        // the processors, so the generator has to refuse the table and not pick one of several
        // matches.
        GeneratorCase generatorCase =
            dataCase(u"SSDT-APIC"_s, {{u"DSDT.aml"_s, u"apic_dsdt_four_cpus.asl"_s},
                                      {u"APIC.aml"_s, u"apic_nmi_duplicate_processor_ids.asl"_s}});
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        // The warning lists the ids in question, so the user can find the entries in the
        // firmware's table.
        QCOMPARE(run.results.first().warnings,
                 QStringList{
                     u"=> APIC 表的 Local APIC NMI 条目无法与 Processor 一一对应 (NMI Processor ID: 00, 01, "
                     u"02, 03), 已停止修补!"_s});
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // Every Reserved Memory Region goes with its device scopes, everything else stays, reserved
    // bytes zeroed; the table compiles without "-f".
    void dmar_data()
    {
        // regions is the number the log has to report before the removal, unitBases the register
        // addresses of the units that have to remain, and ats the number of Root Port ATS
        // structures left.
        QTest::addColumn<QString>("dmar");
        QTest::addColumn<int>("regions");
        QTest::addColumn<QStringList>("unitBases");
        QTest::addColumn<int>("ats");
        QTest::newRow("two units, two regions")
            << u"dmar_two_units_two_regions.asl"_s << 2
            << QStringList{u"00000000FED90000"_s, u"00000000FED91000"_s} << 1;
        // One unit has to remain and no ATS structure is expected, hence the 0.
        QTest::newRow("region last") << u"dmar_region_last.asl"_s << 1 << QStringList{u"00000000FED91000"_s}
                                     << 0;
    }

    // Looks for what must be gone as well as for what must still be there, since removing too much
    // would also leave a table without regions.
    void dmar()
    {
        QFETCH(QString, dmar);
        QFETCH(int, regions);
        QFETCH(QStringList, unitBases);
        QFETCH(int, ats);
        LogLines log;
        GeneratorCase generatorCase =
            dataCase(u"SSDT-DMAR"_s, {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}, {u"DMAR.aml"_s, dmar}});
        generatorCase.bar.expectedTables = {u"SSDT-DMAR.aml"_s};
        // The replacement has the same signature as the firmware's table, which therefore has to
        // be dropped.
        generatorCase.bar.expectedDrops = QStringList{u"DMAR"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        QVERIFY(
            log.has(u"DEBUG"_s, u"发现 "_s + QString::number(regions) + u" 个保留内存区域, 正在生成新表…"_s));

        const QString listing = decompiled(QDir(run.outputDir).filePath(u"SSDT-DMAR.aml"_s));
        QVERIFY2(listing.contains(u"Signature : \"DMAR\""_s), qPrintable(listing));
        // The heading must not occur anywhere in the new listing, whatever the number of regions
        // before.
        QVERIFY2(!listing.contains(u"Reserved Memory Region"_s), qPrintable(listing));
        QCOMPARE(DataTableListing::fields(listing, u"Hardware Unit Definition"_s, u"Register Base Address"_s),
                 unitBases);
        // Only the number of segment fields is compared: one for each ATS structure that was kept.
        QCOMPARE(
            DataTableListing::fields(listing, u"Root Port ATS Capability"_s, u"PCI Segment Number"_s).size(),
            ats);
        // With zeros and spaces removed, a field such as "00" leaves nothing. Any other digit
        // remains and fails the check, with the field printed as it was.
        for (const QString &reserved :
             DataTableListing::fields(listing, u"Hardware Unit Definition"_s, u"Reserved"_s))
            QVERIFY2(QString(reserved).remove(u'0').remove(u' ').isEmpty(), qPrintable(reserved));
        // The source keeps the firmware's header lines; iasl works out length and checksum itself.
        const QString source = readText(QDir(run.outputDir).filePath(u"SSDT-DMAR.dsl"_s));
        QVERIFY(source.contains(u"Table Length : "_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        // Tells the user that the table depends on the drop, as the APIC comment does.
        QCOMPARE(snippets.openCoreAddComments,
                 QStringList{u"Replacement DMAR table with Reserved Memory Regions stripped - requires DMAR "
                             u"table be dropped"_s});
    }

    // An HP's DMAR whose OEM table id is the bytes 01 00 00 00 00 00 00 00, which XML cannot carry:
    // Clover's drop names the table by its signature (and its length where the match mode asks
    // for one), OpenCore's keeps the id as data; the table and both snippets are written.
    void dmarWithATableIdThatIsNoText_data()
    {
        // Held as a plain number and cast back to ACPIMatchMode where the configuration is built.
        QTest::addColumn<int>("matchMode");
        QTest::addColumn<bool>("length");        // Clover's drop has a Length
        QTest::addColumn<QString>("openCoreId"); // OemTableId of OpenCore's drop, base64
        // Clover's drop has the signature alone, and OpenCore's id stays empty because this mode
        // does not compare ids.
        QTest::newRow("leastStrict") << int(ACPIMatchMode::leastStrict) << false << QString();
        QTest::newRow("lengthOnly") << int(ACPIMatchMode::lengthOnly) << true << QString();
        // The one mode that compares ids, so OpenCore's drop has to carry the id while Clover's
        // falls back on signature and length.
        QTest::newRow("tableIDsAndLength")
            << int(ACPIMatchMode::tableIDsAndLength) << true << u"AQAAAAAAAAA="_s;
    }

    // Builds a DMAR whose table id is not text, runs the action under each match mode and reads
    // both snippets back through plistlib, so a file that is not valid XML fails here too.
    void dmarWithATableIdThatIsNoText()
    {
        QFETCH(int, matchMode);
        QFETCH(bool, length);
        QFETCH(QString, openCoreId);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QString error;
        // The searched id has eight characters with its trailing space, as many as the bytes that
        // replace it, so nothing in the table is shifted. The explicit length of 8 is needed
        // because the zero bytes would otherwise end the string after the first byte.
        const QByteArray dmar =
            IaslFixture::compileWithBytesReplaced(fixture(u"dmar_two_units_two_regions.asl"_s), "DMAR2R2 ",
                                                  QByteArray("\x01\0\0\0\0\0\0\0", 8), &error);
        QVERIFY2(!dmar.isEmpty(), qPrintable(error));
        const QString dmarPath = work.filePath(u"DMAR.aml"_s);
        TestFiles::writeFile(dmarPath, dmar);

        LogLines log;
        GeneratorCase generatorCase = dataCase(u"SSDT-DMAR"_s, {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}});
        // Inserted with its own path, since dataCase() would look for the file among the fixtures.
        generatorCase.fixtures.insert(u"DMAR.aml"_s, dmarPath);
        // Changes the match mode alone; every other setting keeps the value of a default
        // AcpiConfig.
        AcpiConfigChanges mode;
        mode.acpiMatchMode = ACPIMatchMode(matchMode);
        generatorCase.config = AcpiConfig().copyWith(mode);
        generatorCase.bar.expectedTables = {u"SSDT-DMAR.aml"_s};
        generatorCase.bar.expectedDrops = QStringList{u"DMAR"_s};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // An id that cannot be written is no error: the fallback is only noted in the debug log
        // checked next.
        QVERIFY(run.results.first().errors.isEmpty());
        QVERIFY(log.has(u"DEBUG"_s,
                        u"=> DMAR 表的 OEM 表 ID (01 00 00 00 00 00 00 00) 无法写入 patches_Clover.plist，"
                        u"Clover 改为按签名"_s +
                            (length ? u"和长度"_s : QString()) + u"删除该表"_s));

        const QJsonValue clover =
            PlistlibCheck::load(QDir(run.outputDir).filePath(u"patches_Clover.plist"_s), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The expected drop in the same canonical form, a list of [key, value] pairs. Being
        // arrays, the pairs have to come in this order, signature first.
        QJsonObject expected{
            {u"dict"_s, QJsonArray{QJsonArray{u"Signature"_s, QJsonObject{{u"string"_s, u"DMAR"_s}}}}}};
        // The length is that of the firmware's table, which is the one to be dropped, and not that
        // of the shorter replacement. Canonical integers are held as text.
        if (length) {
            QJsonArray pairs = expected.value(u"dict"_s).toArray();
            pairs.append(QJsonArray{u"Length"_s, QJsonObject{{u"integer"_s, QString::number(dmar.size())}}});
            expected = QJsonObject{{u"dict"_s, pairs}};
        }
        // Compares the complete array, so a second drop or an additional key such as a table id
        // would fail.
        QCOMPARE(plistAt(clover, {u"ACPI"_s, u"DropTables"_s}),
                 QJsonValue(QJsonObject{{u"array"_s, QJsonArray{expected}}}));
        const QJsonValue openCore =
            PlistlibCheck::load(QDir(run.outputDir).filePath(u"patches_OC.plist"_s), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Takes the first entry under Delete. If the array were empty, the lookup of the id below
        // would give undefined and the comparison would fail.
        const QJsonValue drop =
            plistAt(openCore, {u"ACPI"_s, u"Delete"_s}).toObject().value(u"array"_s).toArray().at(0);
        QCOMPARE(plistAt(drop, {u"OemTableId"_s}), QJsonValue(QJsonObject{{u"data"_s, openCoreId}}));
    }

    // Without a region the firmware's table can stay as it is, so the run stops. The reason is a
    // debug line and not a warning, and nothing may be written.
    void dmarWithoutRegions()
    {
        LogLines log;
        GeneratorCase generatorCase =
            dataCase(u"SSDT-DMAR"_s,
                     {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}, {u"DMAR.aml"_s, u"dmar_without_regions.asl"_s}});
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QVERIFY(log.has(u"DEBUG"_s, u"=> 未发现保留内存区域, 无需修补 DMAR!\n"_s));
        QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
    }

    // A reset value that is 0E already still gets its patch (Find equal to Replace), once however
    // often the action runs, in the OpenCore snippet alone and bound to the FACP.
    void facp()
    {
        // Needed before the run, because the patch bytes and the note about Clover are checked
        // through the log.
        LogLines log;
        GeneratorCase generatorCase =
            dataCase(u"SSDT-FACP"_s,
                     {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}, {u"FACP.aml"_s, u"facp_reset_value_0e.asl"_s}});
        // This action writes a patch and no table, so there is no compiled output to expect.
        generatorCase.output = RunOutput::patchOnly;
        // Two runs must leave one patch: the lists compared below hold a single entry.
        generatorCase.runs = 2;
        generatorCase.bar.expectedPatches = QStringList{u"Force cold reboot (reset value 0x0E for macOS)"_s};
        // The key is the beginning of the patch comment here, without the part in parentheses.
        generatorCase.bar.patchTables = {{u"Force cold reboot"_s, u"FACP.aml"_s}};
        generatorCase.bar.expectedDrops = QStringList{};
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // The bytes are the address as it lies in memory, followed by the reset value. 0x0CF9 as a
        // 64-bit little-endian number is F9 0C and six zero bytes; the 0E at the end is the value.
        // Taking in the address keeps the search from matching a lone 0E elsewhere in the table.
        QVERIFY(log.has(u"DEBUG"_s, u"=>       Find : F90C0000000000000E"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> Replace : F90C0000000000000E"_s));
        QVERIFY(log.has(u"WARNING"_s,
                        u"=> 补丁 \"Force cold reboot (reset value 0x0E for macOS)\" 作用于 FACP 表，"
                        u"Clover 只修补 DSDT 和 SSDT，未写入 patches_Clover.plist"_s));
        SnippetSummary snippets;
        QString error;
        QVERIFY2(GeneratorKit::readSnippets(run.outputDir, &snippets, &error), qPrintable(error));
        QCOMPARE(snippets.openCorePatches, QStringList{u"Force cold reboot (reset value 0x0E for macOS)"_s});
        // An FACP patch must not appear here, as the warning above explains, while OpenCore's list
        // has it.
        QCOMPARE(snippets.cloverPatches, QStringList{});
        QCOMPARE(snippets.openCoreAdds, QStringList{});
        const QString openCore = readText(QDir(run.outputDir).filePath(u"patches_OC.plist"_s));
        // Data in a plist is base64, so the signature cannot be searched for as plain text. The
        // key binds the patch to one kind of table.
        QVERIFY(openCore.contains(u"<key>TableSignature</key>\n          <data>RkFDUA==</data>"_s));
    }

    // The cold-reset value means something to the reset control register alone: the patch is made
    // for the SystemIO port 0xCF9 and for no other register, which keeps its value.
    void facpResetRegister_data()
    {
        // space, address, value and smiPort are put into the listing by facpVariant() as they
        // stand, so they have to be spelled like its fields.
        QTest::addColumn<QString>("space");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("smiPort");
        QTest::addColumn<QString>("warning"); // "" when the patch is made
        // The only row with the right address in the right space. Its value 06 differs from 0E, so
        // this patch really changes a byte.
        QTest::newRow("reset control register")
            << u"01 [SystemIO]"_s << u"0000000000000CF9"_s << u"06"_s << u"000000B2"_s << QString();
        // Reset register and SMI command port share the address 0xB2, which adds the explanation
        // in parentheses to the warning.
        QTest::newRow("SMI command port")
            << u"01 [SystemIO]"_s << u"00000000000000B2"_s << u"FB"_s << u"000000B2"_s
            << u"=> Reset Register 位于 SystemIO 地址 0xB2, 复位值为 0xFB (该地址是 SMI 命令端口, "
               u"复位值是固件自己的 "
               u"SMI 命令): 冷重启值 0x0E 只对 SystemIO 端口 0xCF9 (复位控制寄存器) 有效, "
               u"写到这里会变成另一条命令, "
               u"不生成补丁! 已终止操作!"_s;
        // The address 0x92 is not the SMI command port 0xB2, so the warning comes without that
        // explanation.
        QTest::newRow("another IO port")
            << u"01 [SystemIO]"_s << u"0000000000000092"_s << u"01"_s << u"000000B2"_s
            << u"=> Reset Register 位于 SystemIO 地址 0x92, 复位值为 0x01: 冷重启值 0x0E 只对 SystemIO 端口 "
               u"0xCF9 "
               u"(复位控制寄存器) 有效, 写到这里会变成另一条命令, 不生成补丁! 已终止操作!"_s;
        // The right number in the wrong address space: the decision must rest on both fields, not
        // on the address alone.
        QTest::newRow("0xCF9 in memory space")
            << u"00 [SystemMemory]"_s << u"0000000000000CF9"_s << u"06"_s << u"000000B2"_s
            << u"=> Reset Register 位于 SystemMemory 地址 0xCF9, 复位值为 0x06: 冷重启值 0x0E 只对 SystemIO "
               u"端口 "
               u"0xCF9 (复位控制寄存器) 有效, 写到这里会变成另一条命令, 不生成补丁! 已终止操作!"_s;
    }

    // An empty warning marks the row that gets a patch. It decides both the outcome asked of the
    // run and the checks made afterwards.
    void facpResetRegister()
    {
        QFETCH(QString, space);
        QFETCH(QString, address);
        QFETCH(QString, value);
        QFETCH(QString, smiPort);
        QFETCH(QString, warning);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LogLines log;
        GeneratorCase generatorCase = dataCase(u"SSDT-FACP"_s, {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}});
        // The variant is written while the case is being built and is inserted with its own path.
        // The folder above has to last until the end of the test.
        generatorCase.fixtures.insert(u"FACP.aml"_s,
                                      facpVariant(folder.path(), space, address, value, smiPort));
        generatorCase.output = RunOutput::patchOnly;
        generatorCase.bar.expectedDrops = QStringList{};
        // What the run should lead to is set before it starts, because run.ok() already judges the
        // outcome.
        if (warning.isEmpty()) {
            generatorCase.bar.expectedPatches =
                QStringList{u"Force cold reboot (reset value 0x0E for macOS)"_s};
            generatorCase.bar.patchTables = {{u"Force cold reboot"_s, u"FACP.aml"_s}};
        } else {
            generatorCase.expectedOutcome = RunOutcome::stopped;
        }
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe() + u'\n' + run.report.log));
        // Rows that stop have no patch bytes in the log, so they end here once the reason and the
        // empty folder are checked.
        if (!warning.isEmpty()) {
            QCOMPARE(run.results.first().warnings, QStringList{warning});
            QVERIFY(QDir(run.outputDir).entryList(QDir::Files).isEmpty());
            return;
        }
        // Find and Replace share the eight address bytes and differ in the last one, where 06
        // becomes 0E. The register keeps its address and only its value changes.
        QVERIFY(log.has(u"DEBUG"_s, u"=>       Find : F90C00000000000006"_s));
        QVERIFY(log.has(u"DEBUG"_s, u"=> Replace : F90C0000000000000E"_s));
    }

    // No FACP among the loaded tables: the action has nothing to read the register from and must
    // stop with one warning.
    void facpStops()
    {
        GeneratorCase generatorCase = dataCase(u"SSDT-FACP"_s, {{u"DSDT.aml"_s, u"rtc_missing.asl"_s}});
        generatorCase.output = RunOutput::patchOnly;
        generatorCase.expectedOutcome = RunOutcome::stopped;
        const GeneratorRun run = GeneratorKit::run(generatorCase);
        QVERIFY2(run.ok(), qPrintable(run.describe()));
        QCOMPARE(run.results.first().warnings, QStringList{u"未发现有效 FACP 表!"_s});
    }
};

// Provides a main() without a GUI application. The .moc file has to follow because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestSsdtDataTables)
#include "tst_ssdtdatatables.moc"
