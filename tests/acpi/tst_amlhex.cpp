#include "support/IaslFixture.h"
#include "support/TestPaths.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/DSDT.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

// Lets a data table column hold the direction: false for backward, true for forward, empty for
// balanced.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// A listing made of statements, each an ASL line followed by its hex run. `runs` holds the runs'
// bytes as hex text separated by "|"; "/" starts a new hex line inside a run. The raw bytes are
// the runs one after the other.
struct Listing {
    // The lines and the raw bytes must describe the same table, since the pad search takes its
    // bytes from the one and counts occurrences in the other.
    QStringList lines;
    QByteArray raw;
    QList<int> runLines; // first line of each run
};

// For "01AA|02AA" the lines are "{", Stmt0, the hex line at 0000, a blank, Stmt1, the hex line at
// 0002, a blank and "}". runLines is then 2 and 5, and raw is 01AA02AA.
Listing makeListing(const QString &runs)
{
    Listing listing;
    listing.lines.append(u"{"_s);
    int statement = 0;
    for (const QString &run : runs.split(u'|')) {
        listing.lines.append(u"    Stmt%1 ()"_s.arg(statement++));
        // Taken after the statement is added, so the size is the index of the hex line that comes
        // next.
        listing.runLines.append(int(listing.lines.size()));
        for (const QString &part : run.split(u'/')) {
            const QByteArray bytes = QByteArray::fromHex(part.toLatin1());
            QString line =
                u"    "_s + QString::number(listing.raw.size(), 16).toUpper().rightJustified(4, u'0') + u':';
            // Without the cast to quint8 a byte such as AA could widen to a negative number where
            // char is signed.
            for (const char byte : bytes)
                line += u' ' + QString::number(quint8(byte), 16).toUpper().rightJustified(2, u'0');
            // The colon in the trailing comment makes sure that a reader takes the offset's colon
            // and drops the comment.
            line += u"  // ..:.."_s;
            listing.lines.append(line);
            // Added after the line is built, because the line's offset is the size of raw before
            // its own bytes.
            listing.raw += bytes;
        }
        listing.lines.append(QString());
    }
    listing.lines.append(u"}"_s);
    return listing;
}

// What a pad attempt gives: "prefix|suffix", or the message it failed with.
QString padOrError(const std::function<UniquePad()> &attempt)
{
    // A pad's text has the bar even when both sides are empty, so "already unique" reads as "|"
    // and not as an empty string.
    try {
        const UniquePad pad = attempt();
        return pad.prefix + u'|' + pad.suffix;
    } catch (const AcpiError &error) {
        return error.message();
    }
}

// Compared in full with the thrown message, so a change of wording there has to be made here too.
const QString noMoreHex = u"未没找到要定位的十六进制数据!"_s;
const QString noPad = u"未找到唯一的填充标识!"_s;

// Reads the text before the first colon as a hex number: "   1002A: 08 09" gives 65578. Text that
// is no number gives 0, which is also a real offset, so pass hex lines only.
qint64 offsetOf(const QString &hexLine)
{
    return hexLine.left(hexLine.indexOf(u':')).trimmed().toLongLong(nullptr, 16);
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data at its end. In
// _lines the offset jumps from 0029 to 1002A within the last run, so a run is expected to follow
// neighbouring lines, not continuous offsets.
class TestAmlHex : public QObject {
    Q_OBJECT
private:
    // Lines 0-9: "{", Stmt, two hex lines, blank, Stmt, one hex line, Stmt, two hex lines.
    const QStringList _lines = {
        u"{"_s,
        u"    Stmt0 ()"_s,
        u"    0024: 01 02  // a:b // c"_s,
        u"    0026: 03"_s,
        u""_s,
        u"    Stmt1 ()"_s,
        u"    0027: 04 05 06                 // ..."_s,
        u"    Stmt2 ()"_s,
        u"    0029: 07"_s,
        u"   1002A: 08 09"_s,
    };

private slots:
    // The bytes are expected as one string without blanks, whatever separates them and however
    // long the offset is.
    void lineBytes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("plain") << u"    0024: 10 4F 06"_s << u"104F06"_s;
        QTest::newRow("comment with colon and slashes") << u"    0024: 01 02  // a:b // c"_s << u"0102"_s;
        QTest::newRow("long offset") << u"   1002A: 08 09"_s << u"0809"_s;
        QTest::newRow("tab separated") << u"0024:\t0A\tFF"_s << u"0AFF"_s;
    }

    void lineBytes()
    {
        QFETCH(QString, line);
        QFETCH(QString, bytes);
        QVERIFY(AmlHex::isHex(line));
        QCOMPARE(AmlHex::lineBytes(line), bytes);
    }

    void hexStartingAt_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<int>("last");
        QTest::newRow("run start") << 2 << u"010203"_s << 3;
        QTest::newRow("inside a run") << 3 << u"03"_s << 3;
        QTest::newRow("ASL line") << 1 << u""_s << -1;
        QTest::newRow("run at the end of the listing") << 8 << u"070809"_s << 9;
        QTest::newRow("before the listing") << -1 << u""_s << -1;
        QTest::newRow("after the listing") << 10 << u""_s << -1;
    }

    void hexStartingAt()
    {
        QFETCH(int, line);
        QFETCH(QString, hex);
        QFETCH(int, last);
        QCOMPARE(AmlHex::getHexStartingAt(_lines, line), std::make_pair(hex, last));
    }

    void hexEndingAt_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<int>("first");
        QTest::newRow("run end") << 3 << u"010203"_s << 2;
        QTest::newRow("run start") << 2 << u"0102"_s << 2;
        QTest::newRow("last line") << 9 << u"070809"_s << 8;
        QTest::newRow("blank line") << 4 << u""_s << -1;
        QTest::newRow("line 0") << 0 << u""_s << -1;
    }

    void hexEndingAt()
    {
        QFETCH(int, line);
        QFETCH(QString, hex);
        QFETCH(int, first);
        QCOMPARE(AmlHex::getHexEndingAt(_lines, line), std::make_pair(hex, first));
    }

    void nextHex_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<HexBlock>("block");
        QTest::newRow("from an ASL line") << 0 << HexBlock{u"010203"_s, 2, 3};
        QTest::newRow("from a statement") << 1 << HexBlock{u"010203"_s, 2, 3};
        QTest::newRow("inside a run skips its rest") << 2 << HexBlock{u"040506"_s, 6, 6};
        QTest::newRow("end of a run") << 3 << HexBlock{u"040506"_s, 6, 6};
        QTest::newRow("to the last run") << 6 << HexBlock{u"070809"_s, 8, 9};
        QTest::newRow("on the last run") << 8 << HexBlock{};
        QTest::newRow("last line") << 9 << HexBlock{};
        QTest::newRow("negative") << -1 << HexBlock{};
    }

    void nextHex()
    {
        QFETCH(int, line);
        QFETCH(HexBlock, block);
        QCOMPARE(AmlHex::findNextHex(_lines, line), block);
    }

    void previousHex_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<HexBlock>("block");
        QTest::newRow("inside the last run") << 9 << HexBlock{u"040506"_s, 6, 6};
        QTest::newRow("from a statement") << 7 << HexBlock{u"040506"_s, 6, 6};
        QTest::newRow("over a blank line") << 5 << HexBlock{u"010203"_s, 2, 3};
        QTest::newRow("first run") << 2 << HexBlock{};
        QTest::newRow("line 0") << 0 << HexBlock{};
        QTest::newRow("after the listing") << 10 << HexBlock{};
        QTest::newRow("negative") << -1 << HexBlock{};
    }

    void previousHex()
    {
        QFETCH(int, line);
        QFETCH(HexBlock, block);
        QCOMPARE(AmlHex::findPreviousHex(_lines, line), block);
    }

    // One widening attempt per row: the runs, the run holding the pattern, the direction, and
    // "prefix|suffix" or the failure.
    void uniquePad_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("run");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<std::optional<bool>>("forward");
        QTest::addColumn<QString>("expected");
        const std::optional<bool> backward = false;
        const std::optional<bool> forward = true;
        const std::optional<bool> balanced = std::nullopt;

        // AA occurs once in 01AA020304, so no direction adds a byte.
        QTest::newRow("already unique, backward") << u"01AA02|0304"_s << 0 << u"AA"_s << backward << u"|"_s;
        QTest::newRow("already unique, forward") << u"01AA02|0304"_s << 0 << u"AA"_s << forward << u"|"_s;
        QTest::newRow("already unique, balanced") << u"01AA02|0304"_s << 0 << u"AA"_s << balanced << u"|"_s;

        // AA and AA05 both occur twice, and only the byte before tells the two runs apart.
        // Backward stops at 02, forward reaches the end of the listing, and balanced takes 05
        // along because it widens on both sides.
        QTest::newRow("prefix differs, backward")
            << u"01AA05|02AA05"_s << 1 << u"AA"_s << backward << u"02|"_s;
        QTest::newRow("prefix differs, forward runs out")
            << u"01AA05|02AA05"_s << 1 << u"AA"_s << forward << noMoreHex;
        QTest::newRow("prefix differs, balanced")
            << u"01AA05|02AA05"_s << 1 << u"AA"_s << balanced << u"02|05"_s;
        QTest::newRow("same, over several hex lines")
            << u"01/AA/05|02/AA/05"_s << 1 << u"AA"_s << backward << u"02|"_s;

        // 01AA02 is in the first two runs and AA0203 in the last two, so neither is enough;
        // 01AA0203 occurs once.
        QTest::newRow("balanced, third byte decides")
            << u"01AA0209|01AA0203|08AA0203"_s << 1 << u"AA"_s << balanced << u"01|0203"_s;
        // 01AA still occurs twice and its run has no byte further left, so the 09 that ends the
        // previous run is put in front: 0901AA.
        QTest::newRow("backward refills from the previous run")
            << u"01AA0209|01AA0203|08AA0203"_s << 1 << u"AA"_s << backward << u"0901|"_s;
        // AA0203 occurs twice, and the 08 that opens the next run decides.
        QTest::newRow("forward refills from the next run")
            << u"01AA0209|01AA0203|08AA0203"_s << 1 << u"AA"_s << forward << u"|020308"_s;

        QTest::newRow("end of the last run, backward")
            << u"01AA|02AA"_s << 1 << u"AA"_s << backward << u"02|"_s;
        QTest::newRow("end of the last run, forward")
            << u"01AA|02AA"_s << 1 << u"AA"_s << forward << noMoreHex;
        // Balanced fails here although backward alone finds 02, as there is no byte left to add
        // behind.
        QTest::newRow("end of the last run, balanced")
            << u"01AA|02AA"_s << 1 << u"AA"_s << balanced << noMoreHex;
        QTest::newRow("start of the first run, backward")
            << u"AA01|AA02"_s << 0 << u"AA"_s << backward << noMoreHex;

        // AAAA is found at bytes 0 and 1 of AAAAAA. A count that skipped past each match would see
        // one and wrongly expect an empty pad.
        QTest::newRow("overlapping occurrences count")
            << u"AAAAAA|01"_s << 0 << u"AAAA"_s << forward << u"|AA"_s;
        // The bytes are 0102AABB03AABB04, where AABB starts in one run and ends in the next. Both
        // this match and the later one count, and 02 in front or 03 behind separates them.
        QTest::newRow("pattern reaching into the next run")
            << u"0102AA|BB03|AABB04"_s << 0 << u"AABB"_s << backward << u"02|"_s;
        QTest::newRow("pattern reaching into the next run, forward")
            << u"0102AA|BB03|AABB04"_s << 0 << u"AABB"_s << forward << u"|03"_s;
        QTest::newRow("pattern not in the runs looked at")
            << u"0102|0304|BB"_s << 0 << u"BB"_s << backward << u"未在索引 2-5 范围内找到 BB !"_s;
        QTest::newRow("no run left to look in") << u"01AA"_s << 0 << u"AABB"_s << forward << noMoreHex;
        QTest::newRow("lower-case pattern") << u"01AA05|02AA05"_s << 1 << u"aa"_s << backward << u"02|"_s;
    }

    void uniquePad()
    {
        QFETCH(QString, runs);
        QFETCH(int, run);
        QFETCH(QString, pattern);
        QFETCH(std::optional<bool>, forward);
        QFETCH(QString, expected);
        const Listing listing = makeListing(runs);
        // Rows name a run by its number, so they need not count the lines that makeListing() adds.
        const int line = listing.runLines.at(run);
        QCOMPARE(padOrError([&] {
                     return AmlHex::getUniquePad(listing.lines, listing.raw, pattern, forward, line);
                 }),
                 expected);
    }

    void uniquePadFailures()
    {
        const Listing listing = makeListing(u"01AA05|02AA05"_s);
        // Not a hex line.
        QCOMPARE(
            padOrError([&] { return AmlHex::getUniquePad(listing.lines, listing.raw, u"AA"_s, false, 1); }),
            u"未找到从 1 这个位置开始的十六进制数据!"_s);
        // The listing's bytes are not in the table: no widening can help.
        QCOMPARE(padOrError([&] {
                     // Unique means exactly one occurrence. The pattern is in the listing but not
                     // in these raw bytes, so the count of zero must not pass as unique.
                     return AmlHex::getUniquePad(listing.lines, QByteArray::fromHex("0000"), u"AA"_s, true,
                                                 2);
                 }),
                 noMoreHex);
        // Not whole bytes of hex text.
        for (const QString &bad : {u""_s, u"A"_s, u"AZ"_s}) {
            // An empty text, half a byte and a letter that is no hex digit. Only the start of the
            // message is checked, so the rest may vary.
            QVERIFY(padOrError([&] {
                        return AmlHex::getUniquePad(listing.lines, listing.raw, bad, false, 2);
                    }).startsWith(u"无效的十六进制数据"_s));
        }
    }

    // The three directions compete by the number of bytes they add. In 01AA03|02AA04 backward and
    // forward need one byte each and backward is taken; in 01AA0209|01AA0203|08AA0203 backward
    // needs two and the others three. A direction that fails does not spoil the rest, as the last
    // row shows.
    void shortestPad_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("run");
        QTest::addColumn<QString>("expected");
        QTest::newRow("already unique") << u"01AA02|0304"_s << 0 << u"|"_s;
        QTest::newRow("backward needs one byte") << u"01AA05|02AA05"_s << 1 << u"02|"_s;
        QTest::newRow("tie goes to backward") << u"01AA03|02AA04"_s << 1 << u"02|"_s;
        QTest::newRow("forward shorter") << u"01AA03|01AA04"_s << 1 << u"|04"_s;
        QTest::newRow("backward shorter than balanced") << u"01AA0209|01AA0203|08AA0203"_s << 1 << u"0901|"_s;
        QTest::newRow("end of the last run") << u"01AA|02AA"_s << 1 << u"02|"_s;
    }

    void shortestPad()
    {
        QFETCH(QString, runs);
        QFETCH(int, run);
        QFETCH(QString, expected);
        const Listing listing = makeListing(runs);
        const int line = listing.runLines.at(run);
        QCOMPARE(padOrError(
                     [&] { return AmlHex::getShortestUniquePad(listing.lines, listing.raw, u"AA"_s, line); }),
                 expected);
    }

    void shortestPadOnAslLineFails()
    {
        const Listing listing = makeListing(u"01AA05|02AA05"_s);
        QCOMPARE(
            padOrError([&] { return AmlHex::getShortestUniquePad(listing.lines, listing.raw, u"AA"_s, 1); }),
            noPad);
    }

    // The store members: the DSDT by default, the empty pad without one.
    void storeDefaults()
    {
        DSDT dsdt(false, true);
        // With no table loaded these calls return empty results and do not throw.
        QCOMPARE(dsdt.getShortestUniquePad(u"AA"_s, 2), UniquePad());
        QCOMPARE(dsdt.findNextHex(0), HexBlock());
        QCOMPARE(dsdt.getHexStartingAt(2), std::make_pair(QString(), -1));

        // From here the same calls take the lines and raw bytes from the record stored in tables.
        const Listing listing = makeListing(u"01AA05|02AA05"_s);
        auto record = std::make_shared<AcpiTableRecord>();
        record->signature = u"DSDT"_s;
        record->setLines(listing.lines);
        record->raw = listing.raw;
        dsdt.tables.insert(u"DSDT.aml"_s, record);
        QCOMPARE(dsdt.getShortestUniquePad(u"AA"_s, listing.runLines.at(1)), (UniquePad{u"02"_s, QString()}));
        QCOMPARE(dsdt.findNextHex(0).firstLine, listing.runLines.at(0));
        QCOMPARE(dsdt.findPreviousHex(listing.runLines.at(1)).firstLine, listing.runLines.at(0));
        QCOMPARE(dsdt.getHexEndingAt(listing.runLines.at(1)).first, u"02AA05"_s);
        try {
            (void)dsdt.getShortestUniquePad(u"AA"_s, 0);
            // Reached only if nothing was thrown. Once a table is there, a line without hex such
            // as "{" must raise an error, not return the empty pad.
            QFAIL("no pad expected");
        } catch (const AcpiError &error) {
            QCOMPARE(error.message(), noPad);
        }
    }

    // Every _STA method of real firmware (with its hex tail): the pad makes the name occur once,
    // and that once is the method's own place in the table.
    void realMethodsBecomeUnique_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("thinkpad-e495 DSDT") << u"thinkpad-e495-ryzen-picasso/DSDT.aml"_s;
        QTest::newRow("macbookpro11-1 DSDT") << u"apple-macbookpro11-1-haswell/DSDT.aml"_s;
    }

    void realMethodsBecomeUnique()
    {
        QFETCH(QString, table);
        const IaslTable decompiled = IaslFixture::decompileFile(TestPaths::corpusDir() + u'/' + table);
        QVERIFY2(decompiled.ok(), qPrintable(decompiled.error));
        const AcpiTableRecordPtr record = IaslFixture::record(decompiled);
        const QString name = u"5F535441"_s; // _STA
        int methods = 0;
        for (const NamespaceEntry &entry : record->paths) {
            if (entry.kind != u"Method" || !entry.path.endsWith(u"._STA"))
                continue;
            ++methods;
            // The entry's line holds the method's ASL text; its bytes are in the first run after
            // it.
            const HexBlock block = AmlHex::findNextHex(record->lines(), entry.lineIndex);
            QVERIFY2(!block.isEmpty(), qPrintable(entry.path));
            const UniquePad pad =
                AmlHex::getShortestUniquePad(record->lines(), record->raw, name, block.firstLine);
            const QByteArray find = QByteArray::fromHex((pad.prefix + name + pad.suffix).toLatin1());
            const qsizetype at = record->raw.indexOf(find);
            // The second search starts one byte after the first match, so an overlapping repeat is
            // caught as well.
            QVERIFY2(at >= 0 && record->raw.indexOf(find, at + 1) < 0, qPrintable(entry.path));
            const qint64 runStart = offsetOf(record->lines().at(block.firstLine));
            // The prefix is hex text with two characters a byte: "0901" puts the name 2 bytes
            // after the match. The name must then start inside the method's own run, or the pad
            // would be unique for some other place.
            const qint64 nameAt = at + pad.prefix.size() / 2;
            QVERIFY2(nameAt >= runStart && nameAt < runStart + block.hex.size() / 2, qPrintable(entry.path));
        }
        // Keeps the test from passing with nothing checked if the loop finds no methods.
        QVERIFY(methods > 5);
    }
};

// Runs the tests without a GUI application. The moc include after it is needed because a Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestAmlHex)
#include "tst_amlhex.moc"
