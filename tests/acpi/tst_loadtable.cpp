/*
 * Drives DSDT::loadTable with table files written to fresh folders and compares four results: the
 * returned records, the list of failed names, the table store and the log. Tests reach it through
 * load(), which redirects the temporary folder and leaves its verdict in _cleanAfterLoad until the
 * next call. initTestCase() sets up the folders and the tool directory once; init() then gives
 * each test row its own DSDT object, so stored tables never carry over between rows. Tests that
 * look at messages take logMark() before the load. hexLinesMismatch() ties a listing back to the
 * bytes it came from.
 */
#include "support/FixtureTables.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include "acpi/AmlHex.h"
#include "acpi/DSDT.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace LogMemory;
using namespace TestFiles;

// Joins the log lines added since a mark, for use as a failure message. A mark at the end of the
// log gives an empty string.
QString lastLogLines(qsizetype from)
{
    // The lines are copied into a local list first, so the slice and the join work on one state of
    // the log.
    const QStringList lines = Log::width()->memoryLines();
    return lines.mid(from).join(u'\n');
}

// Every hex line of the record holds the bytes of the file at its offset, and together they reach
// the file's last byte.
QString hexLinesMismatch(const AcpiTableRecord &record)
{
    // -1 stands for no hex line seen, which differs from an end at offset 0.
    qint64 end = -1;
    for (const QString &line : record.lines()) {
        if (!AmlHex::isHex(line))
            continue;
        bool ok = false;
        // The text before the colon is the offset in hexadecimal, so a line starting with 002F is
        // compared from byte 47 of the file.
        const qint64 offset = line.left(line.indexOf(u':')).trimmed().toLongLong(&ok, 16);
        const QByteArray bytes = QByteArray::fromHex(AmlHex::lineBytes(line).toLatin1());
        // mid() returns fewer bytes when the range runs past the end of the file, so a hex line
        // that reaches too far fails this comparison as well.
        if (!ok || record.raw.mid(offset, bytes.size()) != bytes)
            return record.assembledName + u": hex line does not match the file: "_s + line;
        // Overwritten by each hex line, so after the loop it holds the end of the last one: a line
        // at 0x3F with 8 bytes gives 0x47.
        end = offset + bytes.size();
    }
    // 36 bytes is the size of the ACPI table header. Without this case a table that ends there
    // would be reported with an end of -1, though it has no body to print.
    if (end < 0 && record.raw.size() <= 36)
        return {}; // a header without a body
    if (end != record.raw.size())
        return record.assembledName + u": hex lines end at "_s + QString::number(end) + u" of "_s +
               QString::number(record.raw.size());
    return {};
}

// Table bytes with a corrected checksum.
QByteArray withChecksum(QByteArray table)
{
    // The old checksum is cleared first so that it does not count in the sum. The table needs at
    // least 10 bytes for this index to exist.
    table[9] = 0;
    quint8 sum = 0;
    for (const char byte : std::as_const(table))
        sum = quint8(sum + quint8(byte));
    // Makes all bytes add up to 0 modulo 256. A sum of 0x5A gives 0xA6; a sum of 0 gives 0x100,
    // which the cast turns into 0.
    table[9] = char(quint8(0x100 - sum));
    return table;
}

// An SSDT header followed by bytes that are no AML: iasl writes no usable listing for it.
QByteArray undecompilableSsdt()
{
    // The four zero bytes after the signature hold the place of the length, which is known only
    // when the body has been added.
    QByteArray table = "SSDT" + QByteArray(4, '\0') + QByteArray("\x02\x00", 2) + "TABRI\0" + "BADTABLE" +
                       QByteArray("\x01\x00\x00\x00", 4) + "INTL" + QByteArray("\x25\x09\x20\x20", 4);
    for (int i = 0; i < 8; ++i)
        table += QByteArray("\xFF\xFE\x80\x81", 4);
    const quint32 length = quint32(table.size());
    for (int i = 0; i < 4; ++i)
        table[4 + i] = char((length >> (8 * i)) & 0xFF);
    // Has to come last, because the checksum also covers the length bytes just written.
    return withChecksum(table);
}

} // namespace

// DSDT::loadTable with the real iasl: fixture tables, failures, data tables and the whole corpus.
class TestLoadTable : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;
    // Parent of the test folders and of the loader's temporary folder. QTemporaryDir deletes it
    // with its contents when the test object is destroyed.
    QTemporaryDir _work;
    QString _loaderTemp; // TMPDIR while the loader runs, to see that it leaves nothing behind
    // Replaced by init() before each test row. Records taken from it are shared pointers and stay
    // usable on their own.
    std::unique_ptr<DSDT> _dsdt;

    // Compiles a fixture and puts the table into `folder` as `fileName`.
    void compileInto(const QString &fixture, const QString &folder, const QString &fileName)
    {
        // The name TABLE serves only the compile. The bytes are then written under fileName, so a
        // test can pick names iasl would not produce by itself, such as one without an extension.
        const IaslTable table =
            IaslFixture::compileFile(IaslFixture::fixturePath(u"acpi"_s, fixture), u"TABLE"_s);
        // A failed check returns from this helper only: the failure is recorded, no file is
        // written, and the calling test goes on.
        QVERIFY2(table.ok(), qPrintable(table.error));
        QDir().mkpath(folder);
        writeFile(QDir(folder).filePath(fileName), table.raw);
    }

    QString freshFolder(const QString &name)
    {
        // The folder is emptied before it is handed out, because rows of one data-driven test can
        // ask for the same name and would otherwise find the files of the row before.
        const QString folder = QDir(_work.path()).filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    // loadTable, checking that the working directory stays and the temporary folder goes.
    TableLoadResult load(const QString &path, const QStringList &externals = {}, bool logProgress = true)
    {
        // Both the working directory and TMPDIR belong to the whole process, so they are noted
        // before the call: the first to compare, the second to put back.
        const QString before = QDir::currentPath();
        const QByteArray oldTemp = qgetenv("TMPDIR");
        // Points temporary files at a folder that nothing else in the test uses, so whatever is
        // found there afterwards was left by this load.
        qputenv("TMPDIR", _loaderTemp.toLocal8Bit());
        TableLoadResult result = _dsdt->loadTable(path, externals, logProgress);
        qputenv("TMPDIR", oldTemp);
        // This method returns a value, and the QtTest check macros expand to a plain return. So it
        // warns here and leaves the verdict in a flag for the test to check.
        if (QDir::currentPath() != before)
            qWarning("working directory changed to %s", qPrintable(QDir::currentPath()));
        // Hidden entries are listed too, so a leftover file whose name starts with a dot is also
        // noticed.
        const QStringList left =
            QDir(_loaderTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!left.isEmpty())
            qWarning("loader left %s in its temporary folder", qPrintable(left.join(u", "_s)));
        _cleanAfterLoad = QDir::currentPath() == before && left.isEmpty();
        return result;
    }
    // Describes the latest load() only. A test that calls load() several times has to check it
    // before the next call overwrites it.
    bool _cleanAfterLoad = false;

private slots:
    void initTestCase()
    {
        // Stops here when iasl is not installed. A failure in initTestCase() makes QtTest skip the
        // test functions, so one clear message replaces a failure in each of them.
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        QVERIFY(_work.isValid());
        // Set before init() creates the first DSDT, so the tool lookup of each DSDT object sees
        // this directory.
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
        // With a backslash, which iasl reads as a folder separator in a path: the loader hands it
        // bare file names in the temporary folder, so every load here shows that works.
        _loaderTemp = QDir(_work.path()).filePath(u"loader\\tmp"_s);
        QVERIFY(QDir().mkpath(_loaderTemp));
    }

    void init()
    {
        // A new object starts with an empty table store and a run counter of its own, which the
        // checks on tables and iaslRuns depend on.
        _dsdt = std::make_unique<DSDT>(false, true);
        QVERIFY2(!_dsdt->tool->iasl().isEmpty(), "the packaged iasl is not ready");
    }

    void folderOfDsdtAndSsdtsLoadsInOneRun()
    {
        const QString folder = freshFolder(u"joint"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        compileInto(u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
        compileInto(u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        // The two bytes above 127 keep this file from counting as plain text, so its first four
        // letters, which are no table signature, have to keep it out.
        writeFile(QDir(folder).filePath(u"notes.txt"_s), "no table here\xC3\xA9");
        // A table saved under a source name is never taken for a table of its own.
        writeFile(QDir(folder).filePath(u"Stale.dsl"_s), readFile(QDir(folder).filePath(u"SSDT-1.aml"_s)));

        // Taken before the load, so that a message logged earlier cannot satisfy the checks that
        // follow.
        const qsizetype mark = logMark();
        const TableLoadResult result = load(folder);
        QVERIFY(_cleanAfterLoad);
        QCOMPARE(result.failed, QStringList());
        QCOMPARE(result.records.keys(), (QStringList{u"APIC.aml"_s, u"DSDT.aml"_s, u"SSDT-1.aml"_s}));
        QCOMPARE(_dsdt->tables.keys(), result.records.keys());
        QVERIFY(logged(mark, u"DEBUG"_s, u"正在批量反编译 DSDT.aml 和 SSDT.aml 文件..."_s));
        QVERIFY(logged(mark, u"DEBUG"_s, u"=> SSDT-1.aml 反编译成功！"_s));
        QVERIFY(logged(mark, u"DEBUG"_s, u"=>  APIC.aml 反编译成功！"_s));

        const AcpiTableRecordPtr dsdt = _dsdt->tables.value(u"DSDT.aml"_s);
        // Compares pointers: the result and the store share one record object, they do not hold
        // equal copies.
        QCOMPARE(dsdt, result.records.value(u"DSDT.aml"_s));
        QCOMPARE(dsdt->assembledName, u"DSDT.aml"_s);
        QCOMPARE(dsdt->disassembledName, u"DSDT.dsl"_s);
        QCOMPARE(dsdt->signature, u"DSDT"_s);
        QCOMPARE(dsdt->revision, 2);
        QCOMPARE(dsdt->oem, u"TABRI"_s);
        QCOMPARE(dsdt->id, u"LOADER"_s);
        QCOMPARE(dsdt->oemRevision, 1u);
        QCOMPARE(dsdt->raw, readFile(QDir(folder).filePath(u"DSDT.aml"_s)));
        QCOMPARE(dsdt->length, dsdt->raw.size());
        QCOMPARE(dsdt->lines().first(), u"{"_s);
        // The text and its lines must agree after the hex tail was added, since users may read
        // either form.
        QCOMPARE(dsdt->table.split(u'\n'), dsdt->lines());
        QVERIFY(!dsdt->table.contains(u"Table Header:"_s));
        QVERIFY(std::any_of(dsdt->paths.cbegin(), dsdt->paths.cend(),
                            [](const NamespaceEntry &e) { return e.path == u"\\_SB.PCI0.DUPL"_s; }));
        QVERIFY(!dsdt->scopes.isEmpty());
        QCOMPARE(hexLinesMismatch(*dsdt), QString());

        const AcpiTableRecordPtr ssdt = _dsdt->tables.value(u"SSDT-1.aml"_s);
        // The file name and the table id are unrelated: tables are keyed by file name, while the
        // id is read from the header.
        QCOMPARE(ssdt->id, u"XHCTABLE"_s);
        QCOMPARE(ssdt->oemRevision, 0x1000u);
        QCOMPARE(hexLinesMismatch(*ssdt), QString());
        QVERIFY(std::any_of(ssdt->paths.cbegin(), ssdt->paths.cend(),
                            [](const NamespaceEntry &e) { return e.path == u"\\_SB.PCI0.XHC._PS0"_s; }));
    }

    void hexTailIsPlacedByTheLastHexLinesOffset()
    {
        // The last statement repeats the bytes of the last hex line: a search for those bytes
        // would find the repeat and cut the tail short.
        const QString folder = freshFolder(u"tail"_s);
        compileInto(u"hex_tail_repeats_last_hex_line.asl"_s, folder, u"DSDT.aml"_s);
        const TableLoadResult result = load(QDir(folder).filePath(u"DSDT.aml"_s));
        QVERIFY(_cleanAfterLoad);
        const AcpiTableRecordPtr record = result.records.value(u"DSDT.aml"_s);
        QVERIFY(record);
        // The tail covers the file from 0x2F to 0x47, which is 24 bytes. At 16 bytes a line that
        // makes one full line, then one of 8 bytes starting at 0x3F.
        QCOMPARE(record->raw.size(), 0x47);
        QCOMPARE(record->lines().mid(record->lines().size() - 2),
                 (QStringList{u"   002F: 11 17 0A 14 08 42 55 46 46 01 02 03 04 05 06 07"_s,
                              u"   003F: 08 09 0A 0B 0C 0D 0E FF"_s}));
        // Shows where the tail goes: after the closing brace, with no blank line before it and no
        // line break after it.
        QVERIFY(record->table.endsWith(u"})\n}\n   002F: 11 17 0A 14 08 42 55 46 46 01 02 03 04 05 06 07\n"
                                       u"   003F: 08 09 0A 0B 0C 0D 0E FF"_s));
        QCOMPARE(hexLinesMismatch(*record), QString());
        // The index is built before the tail: the tail lines are no declarations.
        for (const ScopeLineEntry &scope : record->scopes)
            QVERIFY(scope.lineIndex < record->lines().size() - 2);
    }

    void ssdtThatFailsWithTheDsdtLoadsAlone()
    {
        const QString folder = freshFolder(u"external"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        compileInto(u"ssdt_redeclaring_dsdt_method.asl"_s, folder, u"SSDT-2.aml"_s);
        compileInto(u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
        const QString dsdtPath = QDir(folder).filePath(u"DSDT.aml"_s);

        // Loads the DSDT by itself first, so the store holds a record that the later loads with
        // externals could replace by mistake.
        QCOMPARE(load(dsdtPath, {}, false).records.keys(), QStringList{u"DSDT.aml"_s});
        const AcpiTableRecordPtr dsdtRecord = _dsdt->tables.value(u"DSDT.aml"_s);

        qsizetype mark = logMark();
        const TableLoadResult good = load(QDir(folder).filePath(u"SSDT-1.aml"_s), {dsdtPath});
        QVERIFY(_cleanAfterLoad);
        // Only the given file gets a record; the DSDT was the external namespace.
        QCOMPARE(good.records.keys(), QStringList{u"SSDT-1.aml"_s});
        QCOMPARE(good.failed, QStringList());
        QVERIFY(logged(mark, u"DEBUG"_s, u"正在使用 DSDT.aml 作为外部命名空间联合反编译 SSDT-1.aml ..."_s));
        // The pointer is unchanged, so using the DSDT as an external table neither reloads nor
        // replaces its stored record.
        QCOMPARE(_dsdt->tables.value(u"DSDT.aml"_s), dsdtRecord);
        QCOMPARE(hexLinesMismatch(*good.records.value(u"SSDT-1.aml"_s)), QString());

        mark = logMark();
        const TableLoadResult withDsdt = load(QDir(folder).filePath(u"SSDT-2.aml"_s), {dsdtPath});
        QVERIFY(_cleanAfterLoad);
        QVERIFY(withDsdt.records.isEmpty());
        QCOMPARE(withDsdt.failed, QStringList{u"SSDT-2.aml"_s});
        QVERIFY(!_dsdt->tables.contains(u"SSDT-2.aml"_s));
        QVERIFY(logged(mark, u"WARNING"_s, u"=> SSDT-2.aml 与外部 ACPI 表联合反编译失败！"_s));
        QVERIFY(logged(mark, u"ERROR"_s, u"反编译失败: [SSDT-2.aml]"_s));

        // The retry is the caller's task: the same file with no externals has no second
        // declaration to clash with, and now it loads.
        const TableLoadResult alone = load(QDir(folder).filePath(u"SSDT-2.aml"_s), {}, false);
        QCOMPARE(alone.records.keys(), QStringList{u"SSDT-2.aml"_s});
        QCOMPARE(alone.failed, QStringList());
        const AcpiTableRecordPtr record = _dsdt->tables.value(u"SSDT-2.aml"_s);
        QCOMPARE(record->id, u"DUPLICAT"_s);
        QCOMPARE(hexLinesMismatch(*record), QString());
        QCOMPARE(_dsdt->tables.keys(), (QStringList{u"DSDT.aml"_s, u"SSDT-1.aml"_s, u"SSDT-2.aml"_s}));
    }

    void missingExternalTableIsSkipped()
    {
        const QString folder = freshFolder(u"missing-external"_s);
        compileInto(u"ssdt_extending_pci_root.asl"_s, folder, u"SSDT-1.aml"_s);
        const QString missing = QDir(folder).filePath(u"DSDT.aml"_s);
        const qsizetype mark = logMark();
        const TableLoadResult result = load(QDir(folder).filePath(u"SSDT-1.aml"_s), {missing});
        QVERIFY(logged(mark, u"WARNING"_s, u"外部 ACPI 表不存在，已跳过: "_s + missing));
        QCOMPARE(result.records.keys(), QStringList{u"SSDT-1.aml"_s});
    }

    void dataTableKeepsItsFieldListWithoutTheRawDump()
    {
        const QString folder = freshFolder(u"data"_s);
        compileInto(u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        const qsizetype mark = logMark();
        const TableLoadResult result = load(QDir(folder).filePath(u"APIC.aml"_s));
        QVERIFY(_cleanAfterLoad);
        const AcpiTableRecordPtr record = result.records.value(u"APIC.aml"_s);
        QVERIFY2(record, qPrintable(lastLogLines(mark)));
        QVERIFY(logged(mark, u"DEBUG"_s, u"正在反编译其他.aml文件..."_s));
        QCOMPARE(record->signature, u"APIC"_s);
        // The trailing space is part of the six-byte field and is kept. Zero padding is dropped,
        // which is why the DSDT fixture gives TABRI without a space.
        QCOMPARE(record->oem, u"TABRI "_s);
        QCOMPARE(record->id, u"MADTTEST"_s);
        QCOMPARE(record->revision, 5);
        // The banner comment is gone, the field list stays, the raw dump is cut off; no hex tail.
        QVERIFY2(record->lines().first().contains(u"Signature : \"APIC\""_s),
                 qPrintable(record->lines().first()));
        QVERIFY(record->table.contains(u"Interrupt : 00000002"_s));
        QVERIFY(!record->table.contains(u"Raw Table Data"_s));
        // A hex tail belongs to AML listings. In a data table such lines would only repeat values
        // the field list already shows.
        QVERIFY(!std::any_of(record->lines().cbegin(), record->lines().cend(),
                             [](const QString &l) { return AmlHex::isHex(l); }));
        QVERIFY(record->table.endsWith(u"Trigger Mode : 0"_s));
    }

    void headerBytesAboveAsciiStayCharacters()
    {
        // An OEM id and table id with bytes that are no UTF-8 must not cost the table.
        const QString folder = freshFolder(u"oem"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        compileInto(u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        for (const QString &name : {u"DSDT.aml"_s, u"APIC.aml"_s}) {
            const QString path = QDir(folder).filePath(name);
            QByteArray table = readFile(path);
            table[10] = char(0xE9);
            table[16] = char(0xFF);
            // The checksum is computed again after the change, so the altered ids are the one
            // unusual thing about the file.
            writeFile(path, withChecksum(table));
        }
        const TableLoadResult result = load(folder, {}, false);
        QCOMPARE(result.failed, QStringList());
        QCOMPARE(result.records.keys(), (QStringList{u"APIC.aml"_s, u"DSDT.aml"_s}));
        QCOMPARE(result.records.value(u"DSDT.aml"_s)->oem, u"\u00E9ABRI"_s);
        QCOMPARE(result.records.value(u"DSDT.aml"_s)->id, u"\u00FFOADER"_s);
        QCOMPARE(result.records.value(u"APIC.aml"_s)->oem, u"\u00E9ABRI "_s);
        QCOMPARE(result.records.value(u"APIC.aml"_s)->id, u"\u00FFADTTEST"_s);
        QCOMPARE(hexLinesMismatch(*result.records.value(u"DSDT.aml"_s)), QString());
    }

    void tableThatDoesNotDecompileLeavesTheStore()
    {
        const QString folder = freshFolder(u"broken"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        // Fills the store with a good table, so the test can tell that a failed load leaves
        // existing entries alone.
        QCOMPARE(load(QDir(folder).filePath(u"DSDT.aml"_s), {}, false).records.size(), 1);
        const QStringList before = _dsdt->tables.keys();

        writeFile(QDir(folder).filePath(u"SSDT-9.aml"_s), undecompilableSsdt());
        const qsizetype mark = logMark();
        const TableLoadResult result = load(QDir(folder).filePath(u"SSDT-9.aml"_s));
        QVERIFY(_cleanAfterLoad);
        QVERIFY(result.records.isEmpty());
        QCOMPARE(result.failed, QStringList{u"SSDT-9.aml"_s});
        QCOMPARE(_dsdt->tables.keys(), before);
        // Alone: the joint run, the second joint run and the single run all fail.
        QVERIFY(logged(mark, u"WARNING"_s, u"=> SSDT-9.aml 反编译失败！"_s));
        QVERIFY(logged(mark, u"ERROR"_s, u"=> SSDT-9.aml 反编译失败！"_s));
        QVERIFY(logged(mark, u"ERROR"_s, u"反编译失败: [SSDT-9.aml]"_s));

        // In a folder, the good table still loads beside the broken one.
        const TableLoadResult both = load(folder, {}, false);
        // One bad table makes the joint run fail for the whole folder, yet the DSDT still gets its
        // record and only the bad file is named as failed.
        QCOMPARE(both.records.keys(), QStringList{u"DSDT.aml"_s});
        QCOMPARE(both.failed, QStringList{u"SSDT-9.aml"_s});
    }

    // A table loaded on its own (a table file picked for one action) has its header read too: a
    // damaged one never reaches iasl, one with bytes after it loads without them.
    void headerIsCheckedBeforeDecompiling_data()
    {
        QTest::addColumn<bool>("inFolder"); // beside a good DSDT, else the file alone
        QTest::addColumn<int>("keep");      // bytes of the APIC table kept; -1 adds 100 zero bytes
        QTest::addColumn<QString>("warning");
        // The three rows cover the ways a file can disagree with its header: too short to hold
        // one, shorter than the length it states, and longer than that length. The first two drop
        // the table, the third trims it. The placeholders stand for sizes known only after the
        // fixture is compiled.
        QTest::newRow("cut below its header")
            << false << 30 << u"APIC.aml 已损坏: 文件只有 30 字节，不足 ACPI 表头的 36 字节，已跳过"_s;
        QTest::newRow("cut short, in a folder")
            << true << 40
            << u"APIC.aml 已损坏: 表头记录的长度为 %1 字节，但文件只有 40 字节 (缺少 %2 字节)，文件不完整，已跳过"_s;
        QTest::newRow("zeros after the table")
            << false << -1
            << u"APIC.aml 的文件有 %3 字节，比表头记录的长度 %1 字节 多出 100 字节；多出的字节不属于该表，只读取前 %1 字节"_s;
    }

    void headerIsCheckedBeforeDecompiling()
    {
        QFETCH(bool, inFolder);
        QFETCH(int, keep);
        QFETCH(QString, warning);
        const QString folder = freshFolder(u"header"_s);
        compileInto(u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        if (inFolder)
            compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        const QString apic = QDir(folder).filePath(u"APIC.aml"_s);
        // The intact bytes are kept in memory before the file is overwritten, both to work out the
        // sizes in the message and to compare with the record.
        const QByteArray table = readFile(apic);
        writeFile(apic, keep < 0 ? table + QByteArray(100, '\0') : table.left(keep));
        // Uses replace() because the rows hold different placeholders. arg() fills the lowest
        // number left, so in the row with %1 and %3 the second value would land in %3. For a row
        // that lacks a placeholder, its replace() does nothing, so the %2 value computed from a
        // keep of -1 is never shown.
        warning.replace(u"%1"_s, QString::number(table.size()))
            .replace(u"%2"_s, QString::number(table.size() - keep))
            .replace(u"%3"_s, QString::number(table.size() + 100));

        const qsizetype mark = logMark();
        const TableLoadResult result = load(inFolder ? folder : apic);
        QVERIFY(_cleanAfterLoad);
        QVERIFY2(logged(mark, u"WARNING"_s, warning), qPrintable(lastLogLines(mark)));
        if (keep < 0) {
            QCOMPARE(result.records.keys(), QStringList{u"APIC.aml"_s});
            // The record holds exactly the table as compiled: the 100 zero bytes are not in raw,
            // so they cannot show up in the length either.
            QCOMPARE(result.records.value(u"APIC.aml"_s)->raw, table);
            return;
        }
        // A damaged file counts as failed, and in a folder it does not stop the DSDT beside it
        // from loading.
        QCOMPARE(result.failed, QStringList{u"APIC.aml"_s});
        QVERIFY(!_dsdt->tables.contains(u"APIC.aml"_s));
        QCOMPARE(result.records.keys(), inFolder ? QStringList{u"DSDT.aml"_s} : QStringList());
        // Alone it reaches no iasl run at all, and says nothing of files it did not find.
        if (!inFolder) {
            // The counter is still 0, so the header check ended the load before any process was
            // started.
            QCOMPARE(_dsdt->iaslRuns, 0);
            QVERIFY(!lastLogLines(mark).contains(u"没有找到有效的"_s));
        }
    }

    void unusableInputLoadsNothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing path") << u"missing"_s << u"WARNING"_s << u"无效路径: %1"_s;
        QTest::newRow("folder without tables")
            << u"folder"_s << u"WARNING"_s << u"在%1 没有找到有效的.aml 或.dat 文件!"_s;
        QTest::newRow("ascii-only file")
            << u"ascii"_s << u"WARNING"_s << u"在%1 没有找到有效的.aml 或.dat 文件!"_s;
    }

    void unusableInputLoadsNothing()
    {
        QFETCH(QString, what);
        QFETCH(QString, level);
        QFETCH(QString, message);
        const QString folder = freshFolder(u"unusable-"_s + what);
        // Each row gets the same three files, each unusable for its own reason: plain text, three
        // bytes that cannot hold a signature, and a four-letter signature the loader does not
        // take.
        writeFile(QDir(folder).filePath(u"README.txt"_s), "plain text\n");
        writeFile(QDir(folder).filePath(u"SHORT.aml"_s), "SS\xFF");
        writeFile(QDir(folder).filePath(u"OTHER.aml"_s), "XSDT\xFF\xFF\xFF\xFF");
        // The folder itself is the default input. The other two rows replace it with a path that
        // does not exist or with the text file.
        QString path = folder;
        if (what == u"missing"_s)
            path = QDir(folder).filePath(u"nothing-here"_s);
        else if (what == u"ascii"_s)
            path = QDir(folder).filePath(u"README.txt"_s);

        const qsizetype mark = logMark();
        const TableLoadResult result = load(path);
        QVERIFY(_cleanAfterLoad);
        QVERIFY(result.records.isEmpty());
        // Nothing was recognised as a table, so nothing counts as failed. The warning in the log
        // is the only sign of the rejected input.
        QVERIFY(result.failed.isEmpty());
        QVERIFY(_dsdt->tables.isEmpty());
        // The message names the path that was passed in, so it differs by row even where the
        // wording is the same.
        QVERIFY2(logged(mark, level, message.arg(path)), qPrintable(lastLogLines(mark)));
    }

    void tableValidity_data()
    {
        // Two checks combine here: the bytes must not all be plain text, and on request the first
        // four must be a known signature. In the row with control bytes the fifth byte is the
        // character 3, which is 0x33, the 51 of the table length.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("checkSignature");
        QTest::addColumn<bool>("valid");
        // One byte above 127 is enough when the signature is not checked. The next row has the
        // same bytes but asks for a signature, which three bytes cannot supply.
        QTest::newRow("three bytes") << QByteArray("SS\xFF") << false << true;
        QTest::newRow("three bytes, signature") << QByteArray("SS\xFF") << true << false;
        // Tab, carriage return and line feed count as text, so a text file that happens to begin
        // with SSDT is still turned down.
        QTest::newRow("plain text") << QByteArray("SSDT plain\ttext\r\n") << false << false;
        // A real table can be all below 128 (a 51-byte SSDT of the corpus): its header has zeros.
        QTest::newRow("control bytes below 128") << QByteArray("SSDT3\x00\x00\x00\x01", 9) << true << true;
        QTest::newRow("empty") << QByteArray() << false << false;
        QTest::newRow("other signature") << QByteArray("XSDT\xFF") << true << false;
        QTest::newRow("other signature, unchecked") << QByteArray("XSDT\xFF") << false << true;
        QTest::newRow("facp") << QByteArray("FACP\x80") << true << true;
    }

    void tableValidity()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, checkSignature);
        QFETCH(bool, valid);
        const QString folder = freshFolder(u"validity"_s);
        writeFile(QDir(folder).filePath(u"T.aml"_s), bytes);
        // The method takes either a folder and a file name or a full path with an empty name. Both
        // forms must give the same answer.
        QCOMPARE(_dsdt->tableIsValid(folder, u"T.aml"_s, checkSignature), valid);
        QCOMPARE(_dsdt->tableIsValid(QDir(folder).filePath(u"T.aml"_s), {}, checkSignature), valid);
    }

    void tableSignatureReadsFourBytes()
    {
        const QString folder = freshFolder(u"signature"_s);
        writeFile(QDir(folder).filePath(u"A.aml"_s), "\xC4SDTmore");
        writeFile(QDir(folder).filePath(u"B.aml"_s), "SSD");
        // value_or() turns a missing signature into a dash, so a failure prints two readable
        // strings. The first byte, 0xC4, is read as one Latin-1 character.
        QCOMPARE(_dsdt->tableSignature(folder, u"A.aml"_s).value_or(u"-"_s), u"\u00C4SDT"_s);
        // Bytes passed in are used in place of the file's content, and those after the fourth are
        // ignored.
        QCOMPARE(_dsdt->tableSignature(folder, u"A.aml"_s, QByteArray("FACPxx")).value_or(u"-"_s), u"FACP"_s);

        qsizetype mark = logMark();
        QVERIFY(!_dsdt->tableSignature(folder, u"B.aml"_s).has_value());
        QVERIFY(logged(mark, u"DEBUG"_s, u"文件内容不足 4 字节: "_s + QDir(folder).filePath(u"B.aml"_s)));
        mark = logMark();
        // Bytes that are too short give no signature; the method does not fall back to reading the
        // file, although that one has enough.
        QVERIFY(!_dsdt->tableSignature(folder, u"A.aml"_s, QByteArray("AB")).has_value());
        QVERIFY(logged(mark, u"DEBUG"_s, u"传入数据长度不足 4 字节: "_s + QDir(folder).filePath(u"A.aml"_s)));
        mark = logMark();
        // The file has to exist even when the bytes are passed in, so a valid signature in memory
        // is not enough here.
        QVERIFY(!_dsdt->tableSignature(folder, u"C.aml"_s, QByteArray("FACP")).has_value());
        QVERIFY(logged(mark, u"DEBUG"_s, u"表不存在: "_s + QDir(folder).filePath(u"C.aml"_s)));
        // Counts 4 of the 9 bytes: 00, 80, FF and 7F. Tab, line feed, carriage return, space and
        // the letter are text. The explicit size is needed because the zero byte would otherwise
        // end the array.
        QCOMPARE(DSDT::nonAsciiCountFunc(QByteArray("\t\n\r a\x00\x80\xFF\x7F", 9)), 4);
    }

    void reloadReplacesTheRecordInPlace()
    {
        const QString folder = freshFolder(u"reload"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT.aml"_s);
        compileInto(u"data_table_apic.asl"_s, folder, u"APIC.aml"_s);
        QCOMPARE(load(folder, {}, false).records.size(), 2);
        // Holding this pointer keeps the old record alive, so the new one cannot be given the same
        // address and the comparison below is reliable.
        const AcpiTableRecordPtr first = _dsdt->tables.value(u"DSDT.aml"_s);
        // Replaces the file on disk with a different table under the same name; the id HEXTAIL
        // then proves that the new content was read.
        compileInto(u"hex_tail_repeats_last_hex_line.asl"_s, folder, u"DSDT.aml"_s);
        QCOMPARE(load(QDir(folder).filePath(u"DSDT.aml"_s), {}, false).records.size(), 1);
        QCOMPARE(_dsdt->tables.keys(), (QStringList{u"APIC.aml"_s, u"DSDT.aml"_s}));
        QVERIFY(_dsdt->tables.value(u"DSDT.aml"_s) != first);
        QCOMPARE(_dsdt->tables.value(u"DSDT.aml"_s)->id, u"HEXTAIL"_s);
    }

    void fileWithoutExtensionLoads()
    {
        // iasl names the listing DSDT.dsl; the record must look for that file.
        const QString folder = freshFolder(u"no-extension"_s);
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"DSDT"_s);
        const TableLoadResult result = load(QDir(folder).filePath(u"DSDT"_s), {}, false);
        QCOMPARE(result.records.keys(), QStringList{u"DSDT"_s});
        QCOMPARE(result.records.value(u"DSDT"_s)->disassembledName, u"DSDT.dsl"_s);
    }

    void fileNamedLikeAnOptionIsATable()
    {
        const QString folder = freshFolder(u"option-name"_s);
        // Passed bare on a command line, names starting with a dash would be read as iasl options.
        // The loader has to pass them in a form that still means a file.
        compileInto(u"dsdt_with_pci_root.asl"_s, folder, u"-f.aml"_s);
        compileInto(u"ssdt_extending_pci_root.asl"_s, folder, u"-l.aml"_s);
        const TableLoadResult result = load(folder, {}, false);
        QCOMPARE(result.failed, QStringList());
        QCOMPARE(result.records.keys(), (QStringList{u"-f.aml"_s, u"-l.aml"_s}));
        QCOMPARE(result.records.value(u"-f.aml"_s)->id, u"LOADER"_s);
        // Repeats the check with one such file as the table and the other as its external
        // namespace, where the names are passed in different roles.
        QCOMPARE(load(QDir(folder).filePath(u"-l.aml"_s), {QDir(folder).filePath(u"-f.aml"_s)}, false).failed,
                 QStringList());
    }

    // Every table of a real machine loads the way the table-set loader drives the loader: the
    // DSDT alone, each SSDT with the DSDT as external namespace (alone when that fails), then the
    // data tables.
    void corpusMachineLoadsEveryTable_data()
    {
        QTest::addColumn<QString>("machine");
        const QStringList machines = FixtureTables::corpusMachines();
        // The exact count guards against an incomplete corpus: missing machines would just produce
        // fewer rows, and the test would pass without them. It has to change when a machine is
        // added.
        QVERIFY2(machines.size() == 17, qPrintable(TestPaths::corpusDirs().join(u", "_s)));
        for (const QString &machine : machines)
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void corpusMachineLoadsEveryTable()
    {
        QFETCH(QString, machine);
        const QString folder = freshFolder(u"corpus-"_s + machine);
        const QDir source(TestPaths::machineDir(machine));
        QStringList tables;
        // The tables are copied, so the loads work on a folder of their own and leave the corpus
        // as it is.
        for (const QString &name : source.entryList({u"*.aml"_s}, QDir::Files, QDir::Name)) {
            QVERIFY(QFile::copy(source.filePath(name), QDir(folder).filePath(name)));
            tables.append(name);
        }
        const QString dsdtPath = QDir(folder).filePath(u"DSDT.aml"_s);
        QCOMPARE(load(dsdtPath, {}, false).records.keys(), QStringList{u"DSDT.aml"_s});

        QStringList retried;
        for (const QString &name : std::as_const(tables)) {
            if (name == u"DSDT.aml"_s)
                continue;
            const QString path = QDir(folder).filePath(name);
            // The signature is optional, and an empty one equals no string, so a file without a
            // readable signature takes the data table branch and fails there by name.
            if (_dsdt->tableSignature(path) == u"SSDT"_s) {
                if (load(path, {dsdtPath}, false).records.isEmpty()) {
                    retried.append(name);
                    QCOMPARE(load(path, {}, false).records.keys(), QStringList{name});
                }
            } else {
                QCOMPARE(load(path, {}, false).records.keys(), QStringList{name});
            }
            QVERIFY(_cleanAfterLoad);
        }
        // A retry is no failure, so the names are only printed, to show which tables of a machine
        // depend on it.
        if (!retried.isEmpty())
            qInfo("%s: loaded alone after failing with the DSDT: %s", qPrintable(machine),
                  qPrintable(retried.join(u", "_s)));

        // The store is keyed by file name, so equal counts mean that each copied table ended up
        // with a record of its own.
        QCOMPARE(_dsdt->tables.size(), tables.size());
        for (const AcpiTableRecordPtr &record : _dsdt->tables) {
            // Requires lines and paths of the DSDT only. For other signatures the first half is
            // already true, since such a table may declare nothing.
            QVERIFY2(record->signature != u"DSDT"_s ||
                         (!record->lines().isEmpty() && !record->paths.isEmpty()),
                     qPrintable(record->assembledName));
            QCOMPARE(record->raw, readFile(QDir(folder).filePath(record->assembledName)));
            // jointSignatures separates AML tables from data tables. The first kind is checked
            // byte by byte against the file, the second only for the absence of the raw dump.
            if (_dsdt->jointSignatures.contains(record->signature))
                QCOMPARE(hexLinesMismatch(*record), QString());
            else
                QVERIFY(!record->table.contains(u"Raw Table Data: Length"_s));
        }
    }

    // iasl reads memory it has freed while it re-parses this SSDT against the DSDT's methods, and
    // writes what it finds there as a name: the listing would follow where the memory lay, one
    // load in three another than the last. Every load gives the same record.
    void tableDecompiledFromFreedMemoryGivesOneListing()
    {
        const QString folder = freshFolder(u"freed-memory"_s);
        const QDir source(QDir(TestPaths::corpus2Dir()).filePath(u"notebook-p15sm-a-sm1-a"_s));
        for (const QString &name : {u"DSDT.aml"_s, u"SSDT3.aml"_s})
            QVERIFY(QFile::copy(source.filePath(name), QDir(folder).filePath(name)));
        const QString dsdtPath = QDir(folder).filePath(u"DSDT.aml"_s);
        const QString ssdtPath = QDir(folder).filePath(u"SSDT3.aml"_s);
        QString first;
        // Eight loads give seven comparisons with the first. If one load in three differed
        // independently, all seven would still agree about 6 times in 100, so fewer rounds would
        // miss a change more often.
        for (int round = 0; round < 8; ++round) {
            const TableLoadResult result = load(ssdtPath, {dsdtPath}, false);
            QCOMPARE(result.records.keys(), QStringList{u"SSDT3.aml"_s});
            // Takes the text from this round's result, so a record left in the store by an earlier
            // round cannot hide a difference.
            const QString table = result.records.value(u"SSDT3.aml"_s)->table;
            if (round == 0)
                first = table;
            QVERIFY2(table == first, qPrintable(u"load "_s + QString::number(round + 1) + u" differs"_s));
        }
    }

    void corpusFolderLoadsInOneCall()
    {
        // All tables of a machine in one load: "-da" over all of them fails on this firmware
        // (objects declared twice across its SSDTs), the second joint run decompiles them.
        const QString folder = freshFolder(u"corpus-folder"_s);
        const QDir source(QDir(TestPaths::corpusDir()).filePath(u"thinkpad-x230-ivybridge"_s));
        const QStringList names = source.entryList({u"*.aml"_s}, QDir::Files, QDir::Name);
        for (const QString &name : names)
            QVERIFY(QFile::copy(source.filePath(name), QDir(folder).filePath(name)));
        const TableLoadResult result = load(folder);
        QVERIFY(_cleanAfterLoad);
        QCOMPARE(result.failed, QStringList());
        // Compares with the sorted directory listing, so it checks both that no table is missing
        // and that the records keep file-name order.
        QCOMPARE(result.records.keys(), names);
        for (const AcpiTableRecordPtr &record : result.records) {
            if (_dsdt->jointSignatures.contains(record->signature))
                QCOMPARE(hexLinesMismatch(*record), QString());
        }
    }
};

// QtTest calls initTestCase() first, then init() before each row, and destroys the test object at
// the end, which removes both temporary directories.
QTEST_GUILESS_MAIN(TestLoadTable)
#include "tst_loadtable.moc"
