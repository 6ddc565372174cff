// When an entry of the user's configuration is the one a snippet brings: a rename by what it finds
// and writes in tables whose filters meet, a drop by the table it names.
#include "patch/MergeTwins.h"

#include "acpi/PlistDict.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds pairs of configuration entries and checks whether MergeTwins takes them for the same one.
// One entry is the user's, the other is what a snippet brings. Qt Test fills the OpenCore rename
// and the drop tables from their data functions and runs the paired test once per row, while the
// Clover rename test changes one entry step by step. The renames share these two byte strings, so
// a row differs from its counterpart only in the keys it changes.
const QByteArray find = QByteArray::fromHex("5F535441");    // _STA
const QByteArray replace = QByteArray::fromHex("58535441"); // XSTA

// An OpenCore rename as the batch writes it (every filter empty), with `changes` over it.
PlistDict openCoreRename(const PlistDict &changes = {})
{
    // The blank filters have the widths of the ACPI header fields: eight zero bytes for the table
    // id, four for the signature.
    PlistDict entry{{u"Comment"_s, u"EC _STA to XSTA rename"_s},
                    {u"Count"_s, 0},
                    {u"Enabled"_s, true},
                    {u"Find"_s, find},
                    {u"Limit"_s, 0},
                    {u"OemTableId"_s, QByteArray(8, '\0')},
                    {u"Replace"_s, replace},
                    {u"Skip"_s, 0},
                    {u"TableLength"_s, 0},
                    {u"TableSignature"_s, QByteArray(4, '\0')}};
    // Every key the rows pass is already among the ten above, so a change has to replace the value
    // there for the row to test what its name says.
    for (qsizetype i = 0; i < changes.size(); ++i)
        entry.insert(changes.keyAt(i), changes.valueAt(i));
    return entry;
}

} // namespace

// The data table stores its cells as meta types. The macro has to stand outside any namespace and
// before the first column that uses the type.
Q_DECLARE_METATYPE(PlistDict)

class TestMergeTwins : public QObject {
    Q_OBJECT

private slots:
    // The user's entry against the batch's (which matches every table): the same when it finds and
    // writes the same bytes and its filters meet the batch's.
    void renames_data()
    {
        // The cells of a row are streamed in the order of these columns, and QFETCH finds them by
        // the same names and types.
        QTest::addColumn<PlistDict>("users");
        QTest::addColumn<PlistDict>("added");
        QTest::addColumn<bool>("same");
        QTest::addColumn<QStringList>("differences");
        const PlistDict any = openCoreRename();
        QTest::newRow("the very entry") << any << any << true << QStringList{};
        // The expected list has an order of its own, with TableSignature before Count although the
        // row sets Count first, and the changed Comment is not in it. QCOMPARE checks that order
        // too.
        QTest::newRow("other comment, off, Count 1, limited to the DSDT")
            << openCoreRename({{u"Comment"_s, u"my rename"_s},
                               {u"Enabled"_s, false},
                               {u"Count"_s, 1},
                               {u"TableSignature"_s, QByteArray("DSDT")}})
            << any << true << QStringList{u"Enabled"_s, u"TableSignature"_s, u"Count"_s};
        QTest::newRow("a signature given as text") << openCoreRename({{u"TableSignature"_s, u"DSDT"_s}})
                                                   << any << true << QStringList{u"TableSignature"_s};
        // The id is padded with three spaces to the full eight bytes.
        QTest::newRow("one table id meets every table")
            << openCoreRename({{u"OemTableId"_s, QByteArray("CB-01   ")}}) << any << true
            << QStringList{u"OemTableId"_s};
        // An empty byte array against four or eight zero bytes must not be listed as a difference
        // either.
        QTest::newRow("zeros and nothing are one filter")
            << openCoreRename({{u"OemTableId"_s, QByteArray()}, {u"TableSignature"_s, QByteArray()}}) << any
            << true << QStringList{};
        QTest::newRow("Skip and Limit are the user's") << openCoreRename({{u"Skip"_s, 2}, {u"Limit"_s, 64}})
                                                       << any << true << QStringList{u"Skip"_s, u"Limit"_s};
        // Both sides name a signature here, so neither filter is open and no table can satisfy
        // both.
        QTest::newRow("a rename for the DSDT meets none for an SSDT")
            << openCoreRename({{u"TableSignature"_s, QByteArray("DSDT")}})
            << openCoreRename({{u"TableSignature"_s, QByteArray("SSDT")}}) << false << QStringList{};
        QTest::newRow("two table lengths")
            << openCoreRename({{u"TableLength"_s, 512}}) << openCoreRename({{u"TableLength"_s, 1024}})
            << false << QStringList{};
        QTest::newRow("other bytes written")
            << openCoreRename({{u"Replace"_s, QByteArray::fromHex("59535441")}}) << any << false
            << QStringList{};
        // The first four bytes equal the batch's Find, so a comparison by prefix would wrongly
        // pass this row.
        QTest::newRow("other bytes found, one byte longer")
            << openCoreRename({{u"Find"_s, QByteArray::fromHex("5F53544100")}}) << any << false
            << QStringList{};
    }
    void renames()
    {
        QFETCH(PlistDict, users);
        QFETCH(PlistDict, added);
        QFETCH(bool, same);
        QFETCH(QStringList, differences);
        QCOMPARE(MergeTwins::sameRename(PlistType::openCore, users, added), same);
        // The answer must not depend on which side is the user's.
        QCOMPARE(MergeTwins::sameRename(PlistType::openCore, added, users), same);
        // Rows that are not the same carry an empty list only to fill the column; it is not
        // compared.
        if (same)
            QCOMPARE(MergeTwins::differences(PlistType::openCore, users, added), differences);
    }

    // Clover has no table filters on a DSDT patch: Find and Replace decide; Disabled is the user's.
    void cloverRenames()
    {
        const PlistDict batch{{u"Comment"_s, u"EC _STA to XSTA rename"_s},
                              {u"Disabled"_s, false},
                              {u"Find"_s, find},
                              {u"Replace"_s, replace}};
        PlistDict users = batch;
        users.insert(u"Comment"_s, u"mine"_s);
        users.insert(u"Disabled"_s, true);
        QVERIFY(MergeTwins::sameRename(PlistType::clover, users, batch));
        QVERIFY(!MergeTwins::isOn(PlistType::clover, users));
        QVERIFY(MergeTwins::isOn(PlistType::clover, batch));
        // Comment was changed as well, yet only Disabled is reported.
        QCOMPARE(MergeTwins::differences(PlistType::clover, users, batch), QStringList{u"Disabled"_s});
        // Only the first byte differs from XSTA, and Find stays equal, so Replace alone must
        // separate the two.
        users.insert(u"Replace"_s, QByteArray("YSTA"));
        QVERIFY(!MergeTwins::sameRename(PlistType::clover, users, batch));
        // A text where the entry should be is nobody's twin.
        QVERIFY(!MergeTwins::sameRename(PlistType::clover, PlistValue(u"junk"_s), batch));
    }

    // A drop is the same when it names the same table (signature and id), whatever else it says.
    void drops_data()
    {
        // The type travels as an int and is cast back to PlistType in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<PlistDict>("users");
        QTest::addColumn<PlistDict>("added");
        QTest::addColumn<bool>("same");
        const auto openCore = [](const QByteArray &signature, const QByteArray &id, bool enabled) {
            return PlistDict{{u"All"_s, false},       {u"Comment"_s, u"drop"_s},
                             {u"Enabled"_s, enabled}, {u"OemTableId"_s, id},
                             {u"TableLength"_s, 0},   {u"TableSignature"_s, signature}};
        };
        const int oc = int(PlistType::openCore);
        const int clover = int(PlistType::clover);
        // The explicit length of 8 keeps the trailing zeros, which a plain literal would lose:
        // five letters and three zeros.
        QTest::newRow("OpenCore, the same table, the user's off")
            << oc << openCore("SSDT", QByteArray("CpuPm\0\0\0", 8), false)
            << openCore("SSDT", QByteArray("CpuPm\0\0\0", 8), true) << true;
        QTest::newRow("OpenCore, another table id")
            << oc << openCore("SSDT", QByteArray("Cpu0Ist\0", 8), true)
            << openCore("SSDT", QByteArray("CpuPm\0\0\0", 8), true) << false;
        // Text and bytes of the same signature must compare equal, also in entries that have only
        // these two keys.
        QTest::newRow("OpenCore, the signature as text")
            << oc << PlistDict{{u"TableSignature"_s, u"DMAR"_s}, {u"OemTableId"_s, QByteArray()}}
            << PlistDict{{u"TableSignature"_s, QByteArray("DMAR")}, {u"OemTableId"_s, QByteArray()}} << true;
        // Length stands on the user's side alone and must not matter.
        QTest::newRow("Clover, the same table")
            << clover
            << PlistDict{{u"Signature"_s, u"SSDT"_s}, {u"TableId"_s, u"CpuPm"_s}, {u"Length"_s, 720}}
            << PlistDict{{u"Signature"_s, u"SSDT"_s}, {u"TableId"_s, u"CpuPm"_s}} << true;
        // Unlike a rename's open filter, a missing TableId does not match a given one: dropping
        // every SSDT is a different entry from dropping CpuPm.
        QTest::newRow("Clover, every SSDT against one")
            << clover << PlistDict{{u"Signature"_s, u"SSDT"_s}}
            << PlistDict{{u"Signature"_s, u"SSDT"_s}, {u"TableId"_s, u"CpuPm"_s}} << false;
    }
    void drops()
    {
        QFETCH(int, type);
        QFETCH(PlistDict, users);
        QFETCH(PlistDict, added);
        QFETCH(bool, same);
        QCOMPARE(MergeTwins::sameDrop(PlistType(type), users, added), same);
    }
};

QTEST_GUILESS_MAIN(TestMergeTwins)
#include "tst_mergetwins.moc"
