// config.plist read once into the loaders' typed entries: each key of each section as the loader
// takes it, each section or key of a kind the loader does not read as a problem (never a guess),
// and every file that is no configuration as a status, never a crash or a hang.
#include "acpi/PlistParser.h"
#include "efi/EfiConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using S = LoaderSchema::Section;
using T = PlistValue::Type;

// The configuration written to a file and read back.
EfiConfig written(const QTemporaryDir &dir, const PlistDict &config)
{
    // The name is fixed, so calls sharing one QTemporaryDir work on the same path. The directory
    // belongs to the caller and has to live as long as anything still opens `read.path`, as
    // digestOfTheBytesRead() does.
    const QString path = dir.filePath(u"config.plist"_s);
    QString reason;
    // QVERIFY fails by a plain return, which a function returning an EfiConfig cannot use, so a
    // failed write ends the whole run here with the reason savePlist gave.
    if (!PlistParser().savePlist(path, config, {}, &reason))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(reason));
    return EfiConfig::read(path);
}

// `marker` becomes a root key with an empty dictionary beside ACPI. It settles the loader whatever
// `acpi` holds: PlatformInfo makes the configuration OpenCore's, SMBIOS makes it Clover's.
PlistDict acpiOf(const PlistDict &acpi, const QString &marker)
{
    return PlistDict{{u"ACPI"_s, acpi}, {marker, PlistDict()}};
}

} // namespace

// Both types are columns of sectionProblems_data(); QTest carries columns through the meta-type
// system, and QFETCH gets them back by the same type.
Q_DECLARE_METATYPE(PlistDict)
Q_DECLARE_METATYPE(SectionProblem)

class TestEfiConfig : public QObject {
    Q_OBJECT

private slots:
    // OpenCore's sections, every key of an entry as OpenCore reads it.
    void openCoreEntries()
    {
        QTemporaryDir dir;
        // The numbers all differ (BaseSkip 1, Count 2, Skip 3, Limit 300, TableLength 1234), as do
        // the two masks, so a key read into a neighbouring field fails a comparison below instead
        // of passing by chance.
        const PlistDict patch{{u"Base"_s, u"\\_SB.PCI0.LPCB"_s},
                              {u"BaseSkip"_s, 1},
                              {u"Comment"_s, u"EC0 to EC"_s},
                              {u"Count"_s, 2},
                              {u"Enabled"_s, true},
                              {u"Find"_s, QByteArray("EC0_")},
                              {u"Limit"_s, 300},
                              {u"Mask"_s, QByteArray("\xff\xff\xff\x00", 4)},
                              {u"OemTableId"_s, QByteArray("SaSsdt\0\0", 8)},
                              {u"Replace"_s, QByteArray("EC__")},
                              {u"ReplaceMask"_s, QByteArray("\xff\xff\x00\x00", 4)},
                              {u"Skip"_s, 3},
                              {u"TableLength"_s, 1234},
                              {u"TableSignature"_s, QByteArray("SSDT")}};
        // The second Add entry has no Comment and is disabled, and the Delete entry has an id of
        // eight zero bytes and a length of 0: the cases where a field is left out or left open.
        const PlistDict config = acpiOf(
            PlistDict{{u"Add"_s, PlistArray{PlistDict{{u"Comment"_s, u"ec"_s},
                                                      {u"Enabled"_s, true},
                                                      {u"Path"_s, u"SSDT-EC.aml"_s}},
                                            PlistDict{{u"Enabled"_s, false}, {u"Path"_s, u"SSDT-X.aml"_s}}}},
                      {u"Delete"_s, PlistArray{PlistDict{{u"All"_s, true},
                                                         {u"Enabled"_s, true},
                                                         {u"OemTableId"_s, QByteArray(8, '\0')},
                                                         {u"TableLength"_s, 0},
                                                         {u"TableSignature"_s, QByteArray("DMAR")}}}},
                      {u"Patch"_s, PlistArray{patch}},
                      {u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, true}}}},
            u"PlatformInfo"_s);
        const EfiConfig read = written(dir, config);
        QVERIFY2(read.ok(), qPrintable(read.message));
        QCOMPARE(read.kind, PlistType::openCore);
        // Every key above is of the kind OpenCore reads, so a single problem here means the
        // reader's expected kinds and these values have drifted apart.
        QVERIFY(read.problems.isEmpty());
        QCOMPARE(read.add.size(), 2);
        QCOMPARE(read.add[0].path, u"SSDT-EC.aml"_s);
        QVERIFY(read.add[0].enabled);
        // The parentheses around the braces are needed: the preprocessor does not group by braces,
        // and the commas would otherwise be taken as further arguments of QCOMPARE.
        QCOMPARE(read.add[0].ref, (EntryRef{S::add, 0, u"ec"_s, u"SSDT-EC.aml"_s, false}));
        QVERIFY(!read.add[1].enabled);
        // The index is the place in the plist array, counted from 0, and a disabled entry keeps
        // both its place and its number.
        QCOMPARE(read.add[1].ref.index, 1);
        QCOMPARE(read.deletes.size(), 1);
        // The eight zero bytes of OemTableId come back as an empty id and TableLength 0 stays 0,
        // so this entry filters by signature alone.
        QCOMPARE(read.deletes[0].filter, (LoaderSchema::HeaderFilter{"DMAR", {}, 0}));
        QVERIFY(read.deletes[0].all);
        QVERIFY(read.deletes[0].enabled);
        QCOMPARE(read.patches.size(), 1);
        const PatchEntry &p = read.patches[0];
        // A patch has no Path, so the name in its reference stays empty and only the Comment tells
        // it apart for a reader.
        QCOMPARE(p.ref, (EntryRef{S::patch, 0, u"EC0 to EC"_s, {}, false}));
        QCOMPARE(p.find, QByteArray("EC0_"));
        QCOMPARE(p.replace, QByteArray("EC__"));
        // The length is passed because the last byte is zero: built from the pointer alone, the
        // QByteArray would stop there and hold three bytes instead of four.
        QCOMPARE(p.mask, QByteArray("\xff\xff\xff\x00", 4));
        QCOMPARE(p.replaceMask, QByteArray("\xff\xff\x00\x00", 4));
        QCOMPARE(p.count, 2);
        QCOMPARE(p.skip, 3);
        QCOMPARE(p.limit, 300);
        QCOMPARE(p.base, u"\\_SB.PCI0.LPCB"_s);
        QCOMPARE(p.baseSkip, 1);
        // Unlike the all-zero id of the Delete entry, this one keeps its padding: six letters and
        // two zero bytes, eight in all.
        QCOMPARE(p.filter, (LoaderSchema::HeaderFilter{"SSDT", QByteArray("SaSsdt\0\0", 8), 1234}));
        QVERIFY(p.on);
        QVERIFY(read.normalizeHeaders);
        // SortedOrder is a key of Clover's, so an OpenCore configuration leaves the list unset.
        QVERIFY(!read.sortedOrder);
    }

    // Clover's sections: data as hex text too, switches as texts, its own names for the filters.
    void cloverEntries()
    {
        QTemporaryDir dir;
        // Find is given as hex text and the Replace beside it as data, and the switches as "Yes",
        // "yes" and true, so both spellings of each pass through one read.
        const PlistDict config = acpiOf(
            PlistDict{{u"DSDT"_s,
                       PlistDict{{u"Name"_s, u"DSDT-mine.aml"_s},
                                 {u"Patches"_s, PlistArray{PlistDict{{u"Comment"_s, u"GFX0 to IGPU"_s},
                                                                     {u"Find"_s, u"47465830"_s},
                                                                     {u"Replace"_s, QByteArray("IGPU")},
                                                                     {u"TgtBridge"_s, u"PEG0"_s}},
                                                           PlistDict{{u"Disabled"_s, u"Yes"_s},
                                                                     {u"Find"_s, QByteArray("HDAS")},
                                                                     {u"Replace"_s, QByteArray("HDEF")}}}},
                                 {u"Fixes"_s, PlistDict{{u"AddPNLF"_s, true}}}}},
                      {u"DisabledAML"_s, PlistArray{u"SSDT-OFF.aml"_s}},
                      {u"DropTables"_s, PlistArray{PlistDict{{u"Signature"_s, u"SSDT"_s},
                                                             {u"TableId"_s, u"CpuPm"_s},
                                                             {u"Length"_s, 2000},
                                                             {u"DropForAllOS"_s, u"Yes"_s}}}},
                      {u"FixHeaders"_s, true},
                      {u"SSDT"_s, PlistDict{{u"DropOem"_s, u"yes"_s}}},
                      {u"SortedOrder"_s, PlistArray{u"SSDT-B.aml"_s, u"SSDT-A.aml"_s}}},
            u"SMBIOS"_s);
        const EfiConfig read = written(dir, config);
        QVERIFY2(read.ok(), qPrintable(read.message));
        QCOMPARE(read.kind, PlistType::clover);
        QVERIFY(read.problems.isEmpty());
        QCOMPARE(read.dsdtName, u"DSDT-mine.aml"_s);
        // The flag tells a name written in the configuration from the default one, which
        // cloverDefaults() checks with the flag down.
        QVERIFY(read.dsdtNameGiven);
        QCOMPARE(read.patches.size(), 2);
        // The text 47465830 is read in pairs of hex digits: 47 is G, 46 is F, 58 is X and 30 is 0,
        // giving the four bytes GFX0.
        QCOMPARE(read.patches[0].find, QByteArray("GFX0"));
        QCOMPARE(read.patches[0].replace, QByteArray("IGPU"));
        QCOMPARE(read.patches[0].tgtBridge, u"PEG0"_s);
        // Patches of both loaders land in the same list, so the section in the reference is what
        // says that these came from ACPI/DSDT/Patches and not from ACPI/Patch.
        QCOMPARE(read.patches[0].ref.section, S::dsdtPatches);
        // The first patch has no Disabled key and is on; the second has Disabled as the text "Yes"
        // and is off. This is the reverse of OpenCore, where a missing switch means off.
        QVERIFY(read.patches[0].on);
        QVERIFY(!read.patches[1].on);
        QCOMPARE(read.disabledAml.size(), 1);
        QCOMPARE(read.disabledAml[0].name, u"SSDT-OFF.aml"_s);
        QCOMPARE(read.dropTables.size(), 1);
        // Clover's id is a text, so it stays the five bytes of "CpuPm" with no padding added,
        // where OpenCore's keeps its eight.
        QCOMPARE(read.dropTables[0].filter, (LoaderSchema::HeaderFilter{"SSDT", "CpuPm", 2000}));
        QVERIFY(read.dropTables[0].forAllOs);
        // This entry has neither Comment nor Path, so its name is put together from the signature
        // and the table id.
        QCOMPARE(read.dropTables[0].ref.name, u"SSDT - CpuPm"_s);
        QVERIFY(read.dropOem);
        QVERIFY(read.fixHeaders);
        // This has to come before the lines that use `->`: QVERIFY leaves the test when it fails,
        // so an unset list is never dereferenced.
        QVERIFY(read.sortedOrder);
        QCOMPARE(read.sortedOrder->size(), 2);
        // The order is the one written, B before A; a list sorted by name would fail here.
        QCOMPARE(read.sortedOrder->at(0).name, u"SSDT-B.aml"_s);
        QCOMPARE(read.sortedOrder->at(1).ref.index, 1);
        QVERIFY(!read.fixes.isEmpty());
    }

    // Clover without the keys: the DSDT named as Clover names it, the whole folder loaded.
    void cloverDefaults()
    {
        // There is no marker key here: DSDT under ACPI is enough by itself to make the
        // configuration Clover's.
        const EfiConfig read =
            EfiConfig::fromDocument(PlistDict{{u"ACPI"_s, PlistDict{{u"DSDT"_s, PlistDict()}}}});
        QVERIFY(read.ok());
        QCOMPARE(read.kind, PlistType::clover);
        QCOMPARE(read.dsdtName, u"DSDT.aml"_s);
        QVERIFY(!read.dsdtNameGiven);
        // Without the key the list is unset, not filled with a default order, so code using it has
        // to test it first.
        QVERIFY(!read.sortedOrder);
        QVERIFY(!read.dropOem);
    }

    // A section, an element or a key of a kind the loader does not read: said, and passed over as
    // the loader passes over it.
    void sectionProblems_data()
    {
        QTest::addColumn<PlistDict>("config");
        // The fields are the section, the index of the element (-1 when the section itself is of
        // the wrong kind), the key inside the element (empty when the element itself is wrong),
        // the kinds accepted and the kind found.
        QTest::addColumn<SectionProblem>("problem");
        // The number is the sum over the four lists added up in sectionProblems(). A row about
        // another list, such as DropTables, needs that sum extended first.
        QTest::addColumn<int>("entriesLeft");
        const PlistDict goodAdd{{u"Enabled"_s, true}, {u"Path"_s, u"SSDT-EC.aml"_s}};
        // A lone text is not taken as a list of one, so no entry is left.
        QTest::newRow("DisabledAML held as a text")
            << acpiOf(PlistDict{{u"DisabledAML"_s, u"SSDT-X.aml"_s}, {u"DSDT"_s, PlistDict()}}, u"SMBIOS"_s)
            << SectionProblem{S::disabledAml, -1, {}, {T::array}, T::string} << 0;
        // Only the text at index 0 is lost; the good entry after it is still read, which leaves 1.
        QTest::newRow("an ACPI/Add entry that is a text")
            << acpiOf(PlistDict{{u"Add"_s, PlistArray{u"SSDT-EC.aml"_s, goodAdd}}}, u"PlatformInfo"_s)
            << SectionProblem{S::add, 0, {}, {T::dict}, T::string} << 1;
        // A wrong key does not cost the entry: the patch stays in the list and the problem names
        // the key.
        QTest::newRow("a Find that is a number")
            << acpiOf(PlistDict{{u"Patch"_s, PlistArray{PlistDict{{u"Enabled"_s, true}, {u"Find"_s, 7}}}}},
                      u"PlatformInfo"_s)
            << SectionProblem{S::patch, 0, u"Find"_s, {T::data}, T::integer} << 1;
        QTest::newRow("Enabled as a text")
            << acpiOf(PlistDict{{u"Add"_s, PlistArray{PlistDict{{u"Enabled"_s, u"true"_s},
                                                                {u"Path"_s, u"SSDT-EC.aml"_s}}}}},
                      u"PlatformInfo"_s)
            << SectionProblem{S::add, 0, u"Enabled"_s, {T::boolean}, T::string} << 1;
        // Even an empty dictionary is a problem where an array belongs, and the sound Add section
        // beside it is still read.
        QTest::newRow("Patch held as a dictionary")
            << acpiOf(PlistDict{{u"Patch"_s, PlistDict()}, {u"Add"_s, PlistArray{goodAdd}}},
                      u"PlatformInfo"_s)
            << SectionProblem{S::patch, -1, {}, {T::array}, T::dict} << 1;
        QTest::newRow("SortedOrder entry no text")
            << acpiOf(PlistDict{{u"SortedOrder"_s, PlistArray{PlistDict(), u"SSDT-A.aml"_s}}}, u"SMBIOS"_s)
            << SectionProblem{S::sortedOrder, 0, {}, {T::string}, T::dict} << 1;
        // This row is built by hand because acpiOf() takes only a dictionary for ACPI.
        // LoaderSchema::kindOf() calls this shape of document unknown, yet the problem has to be
        // reported all the same.
        QTest::newRow("ACPI no dictionary")
            << PlistDict{{u"ACPI"_s, u"none"_s}, {u"PlatformInfo"_s, PlistDict()}}
            << SectionProblem{S::acpi, -1, {}, {T::dict}, T::string} << 0;
    }
    void sectionProblems()
    {
        QFETCH(PlistDict, config);
        QFETCH(SectionProblem, problem);
        QFETCH(int, entriesLeft);
        const EfiConfig read = EfiConfig::fromDocument(config);
        QVERIFY(read.problems.contains(problem));
        // Together with the line above this says that the expected problem is the only one: no
        // second report for the same fault and none for the sound parts.
        QCOMPARE(read.problems.size(), 1);
        const qsizetype entries = read.add.size() + read.patches.size() + read.disabledAml.size() +
                                  (read.sortedOrder ? read.sortedOrder->size() : 0);
        // QCOMPARE wants both sides of one type, and the sizes are qsizetype while the column is
        // an int.
        QCOMPARE(int(entries), entriesLeft);
    }

    // What is no configuration is a status with a reason, never a crash or a hang.
    void statuses()
    {
        QTemporaryDir dir;
        const EfiConfig missing = EfiConfig::read(dir.filePath(u"none.plist"_s));
        QCOMPARE(missing.status, EfiConfig::Status::missing);
        QVERIFY(!missing.message.isEmpty());

        const QString damagedPath = dir.filePath(u"damaged.plist"_s);
        QFile damagedFile(damagedPath);
        QVERIFY(damagedFile.open(QIODevice::WriteOnly));
        // The text breaks off after a key: it has no value, and neither the dictionary nor the
        // plist is closed.
        damagedFile.write("<?xml version=\"1.0\"?><plist><dict><key>ACPI</key>");
        damagedFile.close();
        const EfiConfig damaged = EfiConfig::read(damagedPath);
        QCOMPARE(damaged.status, EfiConfig::Status::damaged);
        QVERIFY(!damaged.message.isEmpty());
        // The bytes are kept even though they could not be parsed.
        QVERIFY(!damaged.bytes.isEmpty());

        const QString fifo = dir.filePath(u"fifo.plist"_s);
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here, so a reader that simply opened the path would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const EfiConfig pipe = EfiConfig::read(fifo);
        QCOMPARE(pipe.status, EfiConfig::Status::unreadable);
        QVERIFY(!pipe.message.isEmpty());

        QVERIFY(QDir(dir.path()).mkdir(u"folder.plist"_s));
        QCOMPARE(EfiConfig::read(dir.filePath(u"folder.plist"_s)).status, EfiConfig::Status::unreadable);

        // This file is a sound plist, unlike the ones above, but Kernel alone says nothing about
        // the loader, so reading succeeds and ok() is still false.
        const EfiConfig neither = written(dir, PlistDict{{u"Kernel"_s, PlistDict()}});
        QCOMPARE(neither.status, EfiConfig::Status::unknownKind);
        QVERIFY(!neither.ok());
    }

    // The document is parsed from exactly the bytes read, and the digest is theirs.
    void digestOfTheBytesRead()
    {
        QTemporaryDir dir;
        const EfiConfig read = written(dir, acpiOf(PlistDict{{u"Add"_s, PlistArray{}}}, u"PlatformInfo"_s));
        QVERIFY(read.ok());
        // The file is opened again on its own, so the comparison is with what is on disk and not
        // with another copy made by the reader.
        QFile file(read.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(read.bytes, file.readAll());
        // The digest is SHA-256 as lower-case hex, 64 characters, so a change of algorithm or
        // letter case fails here.
        QCOMPARE(read.digest, QString::fromLatin1(
                                  QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(read.parsed.status, PlistParseStatus::success);
    }

    // A document in memory is read by the same rules, for the loader given.
    void fromDocumentOfTheLoaderGiven()
    {
        const PlistDict document{
            {u"ACPI"_s, PlistDict{{u"Patch"_s, PlistArray{PlistDict{{u"Enabled"_s, true}}}}}}};
        const EfiConfig asOpenCore = EfiConfig::fromDocument(document);
        QCOMPARE(asOpenCore.kind, PlistType::openCore);
        QCOMPARE(asOpenCore.patches.size(), 1);
        // The loader passed in overrides the one the keys point to. Clover keeps its patches under
        // ACPI/DSDT/Patches, so the same ACPI/Patch array gives it none.
        const EfiConfig asClover = EfiConfig::fromDocument(document, PlistType::clover);
        QCOMPARE(asClover.kind, PlistType::clover);
        QVERIFY(asClover.patches.isEmpty());
    }
};

// The test has its own main with a QCoreApplication and needs no display. The moc file is included
// below because the class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestEfiConfig)
#include "tst_eficonfig.moc"
