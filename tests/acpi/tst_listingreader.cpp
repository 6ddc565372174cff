#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/ListingReader.h"

#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace {

// Hex lines reach the end of the table: the last one's offset plus its bytes is the file size.
qint64 endOfHexLines(const QStringList &lines)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (AmlHex::isHex(lines.at(i))) {
            const QString &line = lines.at(i);
            return line.left(line.indexOf(u':')).trimmed().toLongLong(nullptr, 16) +
                   AmlHex::lineBytes(line).size() / 2;
        }
    }
    return -1;
}

} // namespace

// What the loader makes of a listing and its table file: clean-up, header fields and hex tail.
class TestListingReader : public QObject {
    Q_OBJECT
private slots:
    void disassembledName_data()
    {
        QTest::addColumn<QString>("assembled");
        QTest::addColumn<QString>("disassembled");
        QTest::newRow("aml") << u"SSDT-1.aml"_s << u"SSDT-1.dsl"_s;
        QTest::newRow("dat") << u"dsdt.dat"_s << u"dsdt.dsl"_s;
        QTest::newRow("two dots") << u"my.table.aml"_s << u"my.table.dsl"_s;
        // iasl names the listing of a file without extension after the whole name.
        QTest::newRow("no extension") << u"DSDT"_s << u"DSDT.dsl"_s;
    }

    void disassembledName()
    {
        QFETCH(QString, assembled);
        QFETCH(QString, disassembled);
        QCOMPARE(ListingReader::disassembledName(assembled), disassembled);
    }

    void cleanListing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("banner") << u"/*\n * banner\n */\n\n{\n}\n"_s << u"{\n}"_s;
        QTest::newRow("unterminated banner kept") << u"/* banner\n{\n}"_s << u"/* banner\n{\n}"_s;
        QTest::newRow("table header, last one")
            << u"{\n}\nTable Header: a\nTable Header: b\n"_s << u"{\n}\nTable Header: a"_s;
        QTest::newRow("raw data of a data table")
            << u"/* x */\n[000h 0000   4] Signature : \"APIC\"\n\nRaw Table Data: Length 152 (0x98)\n  0000: 41"_s
            << u"[000h 0000   4] Signature : \"APIC\""_s;
        QTest::newRow("table header wins over raw data")
            << u"{\n}\nRaw Table Data: Length 1\nx\nTable Header:\ny"_s
            << u"{\n}\nRaw Table Data: Length 1\nx"_s;
        QTest::newRow("marker at the very start is no marker")
            << u"Table Header:\n{"_s << u"Table Header:\n{"_s;
    }

    void cleanListing()
    {
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        QCOMPARE(ListingReader::cleanListing(text), cleaned);
    }

    void hexTail_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("tail");
        QByteArray table(0x1F30, '\x11');
        table += QByteArray::fromHex("0102030405");
        table.chop(1);
        QByteArray twenty;
        for (int i = 0; i < 20; ++i)
            twenty += char(0xE0 + i);
        QTest::newRow("twenty bytes make two lines")
            << QStringList{u"{"_s, u"    1F30: 01 02 03 04   // ...."_s, u"}"_s} << table + twenty
            << QStringList{u"   1F34: E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF"_s,
                           u"   1F44: F0 F1 F2 F3"_s};
        QTest::newRow("already at the end")
            << QStringList{u"{"_s, u"    1F30: 01 02 03 04"_s, u"}"_s} << table << QStringList{};
        QByteArray big(0xFFFE, '\x22');
        big += QByteArray::fromHex("0102A400");
        QTest::newRow("offset above FFFF")
            << QStringList{u"   FFFE: 01 02"_s} << big << QStringList{u"   10000: A4 00"_s};
        // The last line's bytes recur in the tail; the line's own offset tells the places apart.
        QByteArray repeat(0x24, '\0');
        repeat += QByteArray::fromHex("A400A400");
        QTest::newRow("bytes of the last line repeated in the tail")
            << QStringList{u"{"_s, u"    0024: A4 00"_s, u"Return (Zero)"_s} << repeat
            << QStringList{u"   0026: A4 00"_s};
        QTest::newRow("no hex line") << QStringList{u"{"_s, u"}"_s} << repeat << QStringList{};
        QTest::newRow("bytes not in the file")
            << QStringList{u"    0024: 77 77"_s} << repeat << QStringList{};
    }

    void hexTail()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, tail);
        QCOMPARE(ListingReader::hexTail(lines, raw), tail);
    }

    void headerFields()
    {
        QByteArray raw = "SSDT";
        raw += QByteArray::fromHex("40000000"); // length
        raw += char(2);                         // revision
        raw += char(0x5A);                      // checksum
        raw += QByteArray("AB\0C\0\0", 6);      // OEM id
        raw += QByteArray("TBL\0\0\0\0\0", 8);  // OEM table id
        raw += QByteArray::fromHex("01020304"); // OEM revision
        raw += QByteArray(28, 'x');
        AcpiTableRecord record;
        ListingReader::readHeader(record, raw);
        QCOMPARE(record.signature, u"SSDT"_s);
        QCOMPARE(record.revision, 2);
        QCOMPARE(record.oem, u"ABC"_s);
        QCOMPARE(record.id, u"TBL"_s);
        QCOMPARE(record.oemRevision, 0x04030201u);
        QCOMPARE(record.length, qint64(raw.size()));
        QCOMPARE(record.raw, raw);

        // A table cut short keeps what it has.
        AcpiTableRecord shortRecord;
        ListingReader::readHeader(shortRecord, "DSD");
        QCOMPARE(shortRecord.signature, u"DSD"_s);
        QCOMPARE(shortRecord.length, 3);
        QCOMPARE(shortRecord.oemRevision, 0u);
    }

    void listingMustBeUtf8()
    {
        QCOMPARE(ListingReader::decodeListing("{\n    Name (_STR, \"\xC3\xA9\")\n}", u"a.dsl"_s),
                 u"{\n    Name (_STR, \"\u00E9\")\n}"_s);
        try {
            (void)ListingReader::decodeListing("{\xB0\xA1}", u"a.dsl"_s);
            QFAIL("a listing in a local code page must not decode");
        } catch (const AcpiError &error) {
            QVERIFY(error.message().contains(u"Failed to decode data using encoding"_s));
        }
    }

    // Real iasl output: a DSDT whose last statement has no hex lines gets them from the tail.
    void recordOfACompiledTable()
    {
        const IaslTable table = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"acpi"_s, u"split_names_and_braces_in_strings.asl"_s));
        QVERIFY2(table.ok(), qPrintable(table.error));
        QVERIFY(table.listing.contains(u"Table Header:"_s));
        const AcpiTableRecord record = ListingReader::readRecord(u"DSDT.aml"_s, table.listing, table.raw);
        QCOMPARE(record.assembledName, u"DSDT.aml"_s);
        QCOMPARE(record.disassembledName, u"DSDT.dsl"_s);
        QCOMPARE(record.signature, u"DSDT"_s);
        QCOMPARE(record.oem, u"TABRI"_s);
        QCOMPARE(record.id, u"SPLIT"_s);
        QCOMPARE(record.oemRevision, 1u);
        QVERIFY(record.table.startsWith(u"{"_s));
        QVERIFY(!record.table.contains(u"Table Header:"_s));
        QCOMPARE(record.lines().constLast(), u"   0146: 08 5F 41 44 52 01"_s); // Name (_ADR, One)
        QVERIFY(record.table.endsWith(u"\n   0146: 08 5F 41 44 52 01"_s));
        QCOMPARE(record.lines(), record.table.split(u'\n'));
        QCOMPARE(endOfHexLines(record.lines()), record.length);
        // The index covers the listing's own lines.
        QVERIFY(!record.paths.isEmpty());
        QVERIFY(!record.scopes.isEmpty());
    }

    // A record's lines are made from its text when first asked for: once, whoever asks first and
    // however many ask at once. A copy made before that splits its own (possibly edited) text; a
    // copy made after takes the lines, as do lines given by hand.
    void linesAreMadeOnce()
    {
        AcpiTableRecord record;
        record.table = u"{\n    Name (A, One)\n\n}"_s;
        AcpiTableRecord early = record;
        early.table += u"\n   0000: 08"_s;

        QList<const QStringList *> seen(8, nullptr);
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        for (qsizetype k = 0; k < seen.size(); ++k)
            pool.start([&record, &seen, k] { seen[k] = &record.lines(); });
        pool.waitForDone();
        for (const QStringList *lines : std::as_const(seen))
            QCOMPARE(lines, &record.lines());
        const QStringList expected{u"{"_s, u"    Name (A, One)"_s, QString(), u"}"_s};
        QCOMPARE(record.lines(), expected);
        QCOMPARE(early.lines(), expected + QStringList{u"   0000: 08"_s});

        AcpiTableRecord late = record;
        late.table.clear();
        QCOMPARE(late.lines(), expected);
        late.setLines({u"given"_s});
        QCOMPARE(late.lines(), QStringList{u"given"_s});
        QCOMPARE(AcpiTableRecord().lines(), QStringList{QString()});
    }

    // Real tables of one machine: DSDT and SSDTs reach their last byte; a data table has no tail.
    void corpusRecords_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("joint");
        QTest::newRow("DSDT") << u"thinkpad-x230-ivybridge/DSDT.aml"_s << true;
        QTest::newRow("SSDT") << u"thinkpad-x230-ivybridge/SSDT1.aml"_s << true;
        QTest::newRow("APIC") << u"thinkpad-x230-ivybridge/APIC.aml"_s << false;
    }

    void corpusRecords()
    {
        QFETCH(QString, file);
        QFETCH(bool, joint);
        const IaslTable table = IaslFixture::decompileFile(TestPaths::corpusDir() + u'/' + file);
        QVERIFY2(table.ok(), qPrintable(table.error));
        const AcpiTableRecordPtr record = IaslFixture::record(table);
        QCOMPARE(record->length, qint64(table.raw.size()));
        if (joint) {
            QCOMPARE(endOfHexLines(record->lines()), record->length);
        } else {
            QCOMPARE(record->signature, u"APIC"_s);
            QVERIFY(!record->table.contains(u"Raw Table Data"_s));
            QVERIFY(record->table.startsWith(u"[000h 0000   4]"_s));
            QVERIFY(!AmlHex::isHex(record->lines().constLast()));
        }
    }

    // A listing whose writing stopped part-way (iasl exits 0 on a full disk) is told from a whole
    // one, at any point it was cut.
    void incompleteListings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("joint");
        QTest::addColumn<QString>("reason"); // of the cut listing
        QTest::newRow("DSDT") << u"thinkpad-x230-ivybridge/DSDT.aml"_s << true
                              << u"缺少结尾的 Table Header"_s;
        QTest::newRow("SSDT") << u"thinkpad-x230-ivybridge/SSDT1.aml"_s << true
                              << u"缺少结尾的 Table Header"_s;
        QTest::newRow("APIC") << u"thinkpad-x230-ivybridge/APIC.aml"_s << false << QString();
        QTest::newRow("FACP") << u"thinkpad-t480-kabylaker/FACP.aml"_s << false << QString();
    }

    void incompleteListings()
    {
        QFETCH(QString, file);
        QFETCH(bool, joint);
        QFETCH(QString, reason);
        const IaslTable table = IaslFixture::decompileFile(TestPaths::corpusDir() + u'/' + file);
        QVERIFY2(table.ok(), qPrintable(table.error));
        const QString &whole = table.listing;
        QCOMPARE(ListingReader::incompleteListing(whole, joint), std::nullopt);
        // Cut as stdio writes, in blocks of 4 KiB, and inside what the listing ends with: the
        // "Table Header:" line, or the bytes of the last hex line of the raw data.
        const qsizetype lastLine = whole.trimmed().lastIndexOf(u'\n') + 1;
        QList<qsizetype> cuts{joint ? whole.lastIndexOf(u"Table Header:"_s) + 6 : lastLine + 12};
        for (qsizetype at = 4096; at < whole.size() - 100; at += 4096)
            cuts << at;
        for (const qsizetype at : std::as_const(cuts)) {
            const std::optional<QString> why =
                ListingReader::incompleteListing(QStringView(whole).first(at), joint);
            QVERIFY2(why, qPrintable(file + u" cut at "_s + QString::number(at)));
            if (!reason.isEmpty())
                QVERIFY2(why->startsWith(reason), qPrintable(*why));
        }
    }
};

QTEST_GUILESS_MAIN(TestListingReader)
#include "tst_listingreader.moc"
