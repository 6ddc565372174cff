/*
 * Checks the Util functions for hexadecimal text, byte search, ACPI and PCI paths, nested variant
 * maps, output paths, folder copying and folder clearing. Pure functions are fed from data tables,
 * while the file functions work on real trees in temporary folders and are judged by what is on
 * disk afterwards. HomeGuard puts HOME back when a test ends, and Outside supplies a folder that
 * must survive whatever is done to the work folder. The full-disk test starts this executable
 * again in a child mode, where runChild performs the copy under a file-size limit and prints the
 * outcome for the parent to compare.
 */
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include "core/Util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <stdexcept>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;

// fromHex skips characters that are not hex digits, so a mistyped literal gives different data
// instead of an error.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Makes the parent folders first and replaces earlier content. A short write counts as failure, so
// callers wrap the call in QVERIFY to be sure their starting state exists.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content) == content.size();
}

// The message of the exception that body throws as E, or a note that it did not.
template <typename E, typename F> QString thrownMessage(F body)
{
    // E is tried first, and classes derived from it match too: a std::system_error is caught as
    // std::runtime_error. Other standard exceptions come back as a marked text, so a failed
    // comparison shows what was really thrown. Anything not derived from std::exception passes
    // through.
    try {
        body();
    } catch (const E &error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception &error) {
        return u"<other exception: "_s + QString::fromUtf8(error.what()) + u'>';
    }
    return u"<nothing thrown>"_s;
}

// The child mode of this executable: "--child SOURCE TARGET" copies the folder under the file-size
// limit its parent gave it and prints the failure (or "copied").
constexpr qint64 limitBytes = 4096;

// A failed copy also ends with 0, because the outcome travels as text on standard output and the
// parent compares that text. A missing argument becomes an empty path through value().
int runChild(const QStringList &arguments)
{
    QString said = u"copied"_s;
    try {
        Util::copyDirectory(arguments.value(0), arguments.value(1));
    } catch (const std::exception &error) {
        said = QString::fromUtf8(error.what());
    }
    QTextStream(stdout) << said << Qt::flush;
    return 0;
}

// Restores HOME after a test changed it.
class HomeGuard {
public:
    // qgetenv gives an empty array both for an empty and for an unset variable, so _had records
    // which of the two it was.
    HomeGuard() : _home(qgetenv("HOME")), _had(qEnvironmentVariableIsSet("HOME")) {}
    // Runs on every way out of the test function, including the early return of a failed QCOMPARE.
    ~HomeGuard()
    {
        if (_had)
            qputenv("HOME", _home);
        else
            qunsetenv("HOME");
    }
    // A copy would write HOME a second time when it is destroyed.
    HomeGuard(const HomeGuard &) = delete;
    HomeGuard &operator=(const HomeGuard &) = delete;

private:
    QByteArray _home;
    bool _had;
};

// An outside folder with a file that must survive every operation on the work folder.
struct Outside {
    // The folder and its file vanish with this object, so it has to live until the last intact()
    // check. prepare() must have succeeded first, otherwise intact() has nothing to compare.
    QTemporaryDir dir;
    QString file() const { return dir.filePath(u"keep.txt"_s); }
    bool prepare() { return dir.isValid() && writeFile(file(), "precious"); }
    bool intact() const { return readFile(file()) == "precious"; }
};

} // namespace

// Lets QVariant carry the optional count, as the data table of containsSublist needs. The macro
// has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(std::optional<qsizetype>)

class TestUtil : public QObject {
    Q_OBJECT
private slots:
    // --- hexadecimal text and numbers ---------------------------------------------------------

    void hexy_data()
    {
        // padTo counts the digits after "0x", not the whole text: 10 padded to 4 gives 0x000A. It
        // is a minimum, so 0x12345 with padTo 2 keeps its five digits, and a negative value pads
        // nothing.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<int>("padTo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("10") << qint64(10) << 0 << u"0xA"_s;
        QTest::newRow("10 padded to 4") << qint64(10) << 4 << u"0x000A"_s;
        QTest::newRow("zero") << qint64(0) << 0 << u"0x0"_s;
        QTest::newRow("UID 14") << qint64(14) << 0 << u"0xE"_s;
        QTest::newRow("UID 99") << qint64(99) << 0 << u"0x63"_s;
        QTest::newRow("negative padTo") << qint64(19) << -3 << u"0x13"_s;
        QTest::newRow("longer than padTo") << qint64(0x12345) << 2 << u"0x12345"_s;
    }

    void hexy()
    {
        QFETCH(qint64, value);
        QFETCH(int, padTo);
        QFETCH(QString, expected);
        QCOMPARE(Util::hexy(value, padTo), expected);
    }

    void getHexFromInt_data()
    {
        // The value is written with at least four digits and its byte pairs are then reversed: 500
        // is 01F4, which becomes F401, and 0 becomes 0000.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500") << qint64(500) << u"F401"_s;
        QTest::newRow("0x123456") << qint64(0x123456) << u"563412"_s;
        QTest::newRow("zero") << qint64(0) << u"0000"_s;
        QTest::newRow("IRQ mask 0x0101") << qint64(0x0101) << u"0101"_s;
        QTest::newRow("IRQ mask 0x0004") << qint64(0x0004) << u"0400"_s;
        QTest::newRow("0xFFFF") << qint64(0xFFFF) << u"FFFF"_s;
    }

    void getHexFromInt()
    {
        QFETCH(qint64, value);
        QFETCH(QString, expected);
        QCOMPARE(Util::getHexFromInt(value), expected);
    }

    void getHexFromIntRefusesOddDigitCounts()
    {
        // Five and seven digits cannot be cut into whole bytes. The negative value is refused with
        // the same exception type.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Util::getHexFromInt(0x12345));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Util::getHexFromInt(0x1234567));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Util::getHexFromInt(-1));
    }

    void splitHexStringIntoReversedChunks_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("expected");
        QTest::newRow("three pairs") << u"AABBCC"_s << u"CCBBAA"_s;
        // Pairs are counted from the right, so the single character is the leading one: A and BC,
        // reversed, give BCA. Cutting from the left would give CAB.
        QTest::newRow("odd length") << u"ABC"_s << u"BCA"_s;
        QTest::newRow("one character") << u"A"_s << u"A"_s;
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("reset register address") << u"0000000000000CF9"_s << u"F90C000000000000"_s;
    }

    void splitHexStringIntoReversedChunks()
    {
        QFETCH(QString, hex);
        QFETCH(QString, expected);
        QCOMPARE(Util::splitHexStringIntoReversedChunks(hex), expected);
    }

    // The bytes are listed last first, each with its own "0x": 73BF gives 0xBF, 0x73. The digits
    // are copied as they are, so lower case stays lower case.
    void convertDeviceIdToSpoof_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("expected");
        QTest::newRow("73BF") << u"73BF"_s << u"0xBF, 0x73"_s;
        QTest::newRow("one byte") << u"7F"_s << u"0x7F"_s;
        QTest::newRow("lower case kept") << u"67df"_s << u"0xdf, 0x67"_s;
        QTest::newRow("empty") << u""_s << u""_s;
    }

    void convertDeviceIdToSpoof()
    {
        QFETCH(QString, hex);
        QFETCH(QString, expected);
        QCOMPARE(Util::convertDeviceIdToSpoof(hex), expected);
    }

    void convertDeviceIdToSpoofRefusesOddLength()
    {
        // Unlike splitHexStringIntoReversedChunks, which accepts a lone leading digit, this
        // function has to name whole bytes.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, Util::convertDeviceIdToSpoof(u"73B"_s));
    }

    void getHexBytes_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("mixed case") << u"00FFaB10"_s << bytes("00ffab10");
        QTest::newRow("empty") << u""_s << QByteArray();
        // 5F 53 54 41 are the ASCII codes of _STA.
        QTest::newRow("rename") << u"5F535441"_s << QByteArray("_STA");
    }

    void getHexBytes()
    {
        QFETCH(QString, hex);
        QFETCH(QByteArray, expected);
        QCOMPARE(Util::getHexBytes(hex), expected);
    }

    void getHexBytesErrors_data()
    {
        // rangeError tells the two kinds of refusal apart: an odd number of digits is
        // std::out_of_range, a character that is no hex digit is std::invalid_argument. The rows
        // of the second kind all have an even length, so only their characters can be the cause.
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("rangeError");
        QTest::newRow("odd length") << u"ABC"_s << true;
        QTest::newRow("0x prefix") << u"0x12"_s << false;
        QTest::newRow("not hex") << u"GG"_s << false;
        QTest::newRow("blank inside") << u"1 "_s << false;
        QTest::newRow("sign") << u"+1"_s << false;
        QTest::newRow("separators") << u"12,34,"_s << false;
        // These two characters are digits to Unicode, so a test with QChar::isDigit would let them
        // through; only ASCII digits may pass.
        QTest::newRow("full-width digit") << u"１２"_s << false;
    }

    void getHexBytesErrors()
    {
        QFETCH(QString, hex);
        QFETCH(bool, rangeError);
        if (rangeError)
            QVERIFY_THROWS_EXCEPTION(std::out_of_range, Util::getHexBytes(hex));
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::getHexBytes(hex));
    }

    void littleEndianToInt_data()
    {
        // The first byte is the lowest: 01 02 03 04 is read as 0x04030201. No bytes at all give 0.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("01 02 03 04") << bytes("01020304") << quint64(0x4030201);
        QTest::newRow("empty") << QByteArray() << quint64(0);
        // Where char is signed, FF is -1; widening it without a cast to an unsigned type would
        // fill the upper half of the 64-bit result with ones.
        QTest::newRow("high bytes stay unsigned") << bytes("ffffffff") << quint64(0xFFFFFFFF);
        QTest::newRow("one byte") << bytes("80") << quint64(0x80);
    }

    void littleEndianToInt()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, expected);
        QCOMPARE(Util::littleEndianToInt(data), expected);
    }

    // --- byte search --------------------------------------------------------------------------

    void containsSublist_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<std::optional<qsizetype>>("count");
        QTest::addColumn<bool>("expected");
        // No count means that one or more matches will do; a given count has to be met exactly.
        const std::optional<qsizetype> any;
        // Matches may overlap: in the three bytes AA AA AA the pattern AA AA starts at 0 and at 1,
        // which makes 2. A search that jumped past each match would find only one.
        QTest::newRow("overlapping, count 2")
            << bytes("aaaaaa") << bytes("aaaa") << std::optional<qsizetype>(2) << true;
        QTest::newRow("overlapping, count 1")
            << bytes("aaaaaa") << bytes("aaaa") << std::optional<qsizetype>(1) << false;
        QTest::newRow("overlapping, any") << bytes("aaaaaa") << bytes("aaaa") << any << true;
        QTest::newRow("once, count 1")
            << bytes("0102030405") << bytes("0304") << std::optional<qsizetype>(1) << true;
        QTest::newRow("at the very end") << bytes("0102030405") << bytes("0405") << any << true;
        QTest::newRow("absent") << bytes("0102030405") << bytes("0503") << any << false;
        QTest::newRow("absent, count 1")
            << bytes("0102030405") << bytes("0503") << std::optional<qsizetype>(1) << false;
        // Zero matches were asked for and zero exist, yet the answer is false: a count below 1
        // never succeeds.
        QTest::newRow("count 0") << bytes("0102") << bytes("03") << std::optional<qsizetype>(0) << false;
        QTest::newRow("negative count")
            << bytes("0102") << bytes("01") << std::optional<qsizetype>(-1) << false;
        // An empty pattern is found nowhere, whatever the count, although QByteArray's own search
        // would find it at once.
        QTest::newRow("empty pattern") << bytes("0102") << QByteArray() << any << false;
        QTest::newRow("empty pattern, count 0")
            << bytes("0102") << QByteArray() << std::optional<qsizetype>(0) << false;
        QTest::newRow("pattern longer than data") << bytes("01") << bytes("0101") << any << false;
        QTest::newRow("whole data") << bytes("0102") << bytes("0102") << std::optional<qsizetype>(1) << true;
        // The pattern starts at 0, 2 and 4. Three matches are not "at least 2 is enough", so the
        // answer is false.
        QTest::newRow("three times, count 2")
            << bytes("01ff01ff01") << bytes("01") << std::optional<qsizetype>(2) << false;
    }

    void containsSublist()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, pattern);
        QFETCH(std::optional<qsizetype>, count);
        QFETCH(bool, expected);
        QCOMPARE(Util::containsSublist(data, pattern, count), expected);
    }

    void indexOfSubBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<qsizetype>("expected");
        // The last match counts, not the first: the pattern starts at 0 and 2, so 2 is returned.
        // -1 stands for no match.
        QTest::newRow("last of two") << bytes("01020102") << bytes("0102") << qsizetype(2);
        // The matches at 0 and 1 overlap, and the later one is still found.
        QTest::newRow("overlapping") << bytes("aaaaaa") << bytes("aaaa") << qsizetype(1);
        QTest::newRow("at start only") << bytes("010203") << bytes("0102") << qsizetype(0);
        QTest::newRow("absent") << bytes("010203") << bytes("0301") << qsizetype(-1);
        // An empty pattern gives -1, in line with containsSublist, which never finds one either.
        QTest::newRow("empty pattern") << bytes("010203") << QByteArray() << qsizetype(-1);
        QTest::newRow("longer pattern") << bytes("01") << bytes("0102") << qsizetype(-1);
        QTest::newRow("empty data") << QByteArray() << bytes("01") << qsizetype(-1);
    }

    void indexOfSubBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, pattern);
        QFETCH(qsizetype, expected);
        QCOMPARE(Util::indexOfSubBytes(data, pattern), expected);
    }

    // --- device paths -------------------------------------------------------------------------

    void checkACPIPath_data()
    {
        // The accepted rows have one optional backslash, the root _SB or _SB_, and then segments
        // of one to four characters joined by single dots. The refused rows each break one of
        // these points.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("full path") << uR"(\_SB.PCI0.GFX0)"_s << true;
        QTest::newRow("no backslash, _SB_") << u"_SB_.PCI0"_s << true;
        QTest::newRow("root only") << uR"(\_SB)"_s << true;
        QTest::newRow("_SB_ only") << u"_SB_"_s << true;
        QTest::newRow("one-character segment") << uR"(\_SB.P)"_s << true;
        QTest::newRow("underscore segment") << uR"(\_SB.PCI0.RP01.PXSX)"_s << true;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("lower case") << uR"(\_SB.pci0)"_s << false;
        QTest::newRow("five-character segment") << uR"(\_SB.PCI0.GFX00)"_s << false;
        QTest::newRow("other root") << uR"(\_PR.CPU0)"_s << false;
        QTest::newRow("two backslashes") << uR"(\\_SB.PCI0)"_s << false;
        QTest::newRow("trailing dot") << uR"(\_SB.PCI0.)"_s << false;
        QTest::newRow("empty segment") << uR"(\_SB..PCI0)"_s << false;
        // An ordinary literal, because a raw one would hold a backslash and an n instead of a real
        // line break. In a regular expression "$" also matches before a final line break, so a
        // pattern closed only by "$" would accept this row.
        QTest::newRow("trailing line break") << u"\\_SB.PCI0\n"_s << false;
        QTest::newRow("leading blank") << uR"( \_SB.PCI0)"_s << false;
        QTest::newRow("_SBX") << uR"(\_SBX.PCI0)"_s << false;
    }

    void checkACPIPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(Util::checkACPIPath(path), valid);
    }

    void checkPCIPath_data()
    {
        // Two notations are accepted and they do not mix. In the macOS form the numbers need "0x"
        // and carry no leading zero; in the Windows form the root has one or two hex digits and
        // each device four, with "0x" optional there.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("macOS form") << u"PciRoot(0x0)/Pci(0x1f,0x3)"_s << true;
        QTest::newRow("macOS root only") << u"PciRoot(0x0)"_s << true;
        QTest::newRow("macOS nested") << u"PciRoot(0x1)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s << true;
        QTest::newRow("Windows form") << u"PCIROOT(0)#PCI(1F03)"_s << true;
        QTest::newRow("Windows nested, 0x") << u"PCIROOT(1A)#PCI(0x1C04)#PCI(0000)"_s << true;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("leading zero root") << u"PciRoot(0x00)"_s << false;
        QTest::newRow("leading zero device") << u"PciRoot(0x0)/Pci(0x01,0x0)"_s << false;
        QTest::newRow("no 0x") << u"PciRoot(0)/Pci(0x1f,0x3)"_s << false;
        // The Windows form needs at least one device after the root, whereas the macOS root may
        // stand alone.
        QTest::newRow("bare PCIROOT") << u"PCIROOT(0)"_s << false;
        QTest::newRow("Windows three root digits") << u"PCIROOT(100)#PCI(1F03)"_s << false;
        // 1F3 has three digits where the device part needs exactly four.
        QTest::newRow("Windows short device") << u"PCIROOT(0)#PCI(1F3)"_s << false;
        QTest::newRow("mixed case name") << u"pciroot(0x0)"_s << false;
        QTest::newRow("trailing line break") << u"PciRoot(0x0)/Pci(0x1f,0x3)\n"_s << false;
        QTest::newRow("trailing slash") << u"PciRoot(0x0)/"_s << false;
        QTest::newRow("blank after comma") << u"PciRoot(0x0)/Pci(0x1f, 0x3)"_s << false;
    }

    void checkPCIPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(Util::checkPCIPath(path), valid);
    }

    // --- nested dictionaries ------------------------------------------------------------------

    void ensurePathCreatesAndReturnsTheNode()
    {
        QVariantMap root;
        // Neither key exists yet. The level on the way becomes a map, and the last one gets the
        // kind the third argument asks for.
        QVariant *quirks = Util::ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, Util::FinalType::dictionary);
        QVERIFY(quirks);
        QCOMPARE(quirks->typeId(), QMetaType::QVariantMap);
        QCOMPARE(root, (QVariantMap{{u"ACPI"_s, QVariantMap{{u"Quirks"_s, QVariantMap()}}}}));

        // The node is the one inside root: a change through it shows in root.
        *quirks = QVariantMap{{u"NormalizeHeaders"_s, true}};
        // The copy shares its data with root until one of them changes, and the next call may
        // separate them. The node is therefore asked for again instead of being reached through
        // quirks.
        const QVariantMap before = root;
        QVariant *again = Util::ensurePath(root, {u"ACPI"_s, u"Quirks"_s}, Util::FinalType::dictionary);
        QCOMPARE(root, before);
        QCOMPARE(again->toMap().value(u"NormalizeHeaders"_s), QVariant(true));

        // Without a third argument a missing last node becomes an empty list.
        QVariant *add = Util::ensurePath(root, {u"ACPI"_s, u"Add"_s});
        QCOMPARE(add->typeId(), QMetaType::QVariantList);
        // Quirks is still there next to Add. QVariantMap sorts its keys, so Add comes first
        // although it was added later.
        QCOMPARE(root.value(u"ACPI"_s).toMap().keys(), (QStringList{u"Add"_s, u"Quirks"_s}));

        // Only the last key becomes a list; DSDT, on the way to it, becomes a map.
        QVariant *patches = Util::ensurePath(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s});
        QCOMPARE(patches->typeId(), QMetaType::QVariantList);
        QCOMPARE(root.value(u"ACPI"_s).toMap().value(u"DSDT"_s).toMap().value(u"Patches"_s),
                 QVariant(QVariantList()));
    }

    void ensurePathKeepsExistingValues()
    {
        // An existing value is taken as it is, whatever its kind.
        QVariantMap root{{u"ACPI"_s, QVariantMap{{u"Add"_s, u"not a list"_s}}}};
        // The default kind would be a list, but the text is neither converted nor replaced. A
        // caller has to check the kind of the node it gets.
        QVariant *add = Util::ensurePath(root, {u"ACPI"_s, u"Add"_s});
        QCOMPARE(*add, QVariant(u"not a list"_s));
        // No keys means no node: the answer is a null pointer, not an exception and not root
        // itself.
        QCOMPARE(Util::ensurePath(root, {}), nullptr);
    }

    void ensurePathIndexesLists_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("decimal") << u"1"_s << u"b"_s;
        // The prefix is accepted in front of an index: 0x2 picks the element at 2, which is c.
        QTest::newRow("0x prefix") << u"0x2"_s << u"c"_s;
        QTest::newRow("zero") << u"0"_s << u"a"_s;
    }

    void ensurePathIndexesLists()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QVariantMap root{
            {u"list"_s, QVariantList{QVariantMap{{u"name"_s, u"a"_s}}, QVariantMap{{u"name"_s, u"b"_s}},
                                     QVariantMap{{u"name"_s, u"c"_s}}}}};
        // The key in the middle picks a map inside the list, and the walk goes on in that map.
        QVariant *name = Util::ensurePath(root, {u"list"_s, key, u"name"_s});
        QVERIFY(name);
        QCOMPARE(name->toString(), expected);
        // Missing keys below a list element are created in that element.
        Util::ensurePath(root, {u"list"_s, key, u"extra"_s});
        // Read back from root itself, so the test fails if the new key went into a detached copy
        // of the list.
        QVERIFY(ensureElement(root, key).contains(u"extra"_s));
    }

    void ensurePathErrors_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("message");
        // Only the prefix is tolerated; the digits behind it are still read as decimal, and 1A is
        // no decimal number. The message quotes the key as it was given.
        QTest::newRow("hex digits are no decimal index")
            << QStringList{u"list"_s, u"0x1A"_s} << u"Invalid index \"0x1A\" for List"_s;
        // The list has three elements, so 2 is the last valid index. Lists are not extended the
        // way maps are.
        QTest::newRow("out of range") << QStringList{u"list"_s, u"3"_s} << u"Invalid index \"3\" for List"_s;
        QTest::newRow("negative") << QStringList{u"list"_s, u"-1"_s} << u"Invalid index \"-1\" for List"_s;
        QTest::newRow("name at a list")
            << QStringList{u"list"_s, u"Add"_s} << u"Invalid index \"Add\" for List"_s;
        // Neither a text nor a number can hold further keys, so the walk stops there instead of
        // overwriting the value.
        QTest::newRow("through a text")
            << QStringList{u"text"_s, u"Add"_s} << u"last should be either a Map or a List"_s;
        QTest::newRow("through a number")
            << QStringList{u"list"_s, u"0"_s, u"Add"_s} << u"last should be either a Map or a List"_s;
    }

    void ensurePathErrors()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, message);
        QVariantMap root{{u"list"_s, QVariantList{1, 2, 3}}, {u"text"_s, u"ACPI"_s}};
        const QVariantMap before = root;
        QCOMPARE(thrownMessage<std::invalid_argument>([&] { Util::ensurePath(root, keys); }), message);
        // A refused path must leave no half-built levels behind.
        QCOMPARE(root, before);
    }

    void deepEquals_data()
    {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<bool>("equal");
        // ab is a map and ba a hash filled in the other order. The rows that pair them show that
        // neither the container kind nor the insertion order matters, only the keys and values.
        const QVariantMap ab{{u"a"_s, 1}, {u"b"_s, QVariantList{u"x"_s, QByteArray("\x01\x02")}}};
        QVariantHash ba;
        ba.insert(u"b"_s, QVariantList{u"x"_s, QByteArray("\x01\x02")});
        ba.insert(u"a"_s, 1);
        QTest::newRow("both none") << QVariant() << QVariant() << true;
        // An invalid variant equals only another invalid one; an empty text is already a value.
        QTest::newRow("none and text") << QVariant() << QVariant(u""_s) << false;
        QTest::newRow("same entries, other order") << QVariant(ab) << QVariant(ba) << true;
        QTest::newRow("one more key") << QVariant(ab) << QVariant(QVariantMap{{u"a"_s, 1}}) << false;
        QTest::newRow("other value")
            << QVariant(ab)
            << QVariant(QVariantMap{{u"a"_s, 2}, {u"b"_s, QVariantList{u"x"_s, QByteArray("\x01\x02")}}})
            << false;
        QTest::newRow("lists in order")
            << QVariant(QVariantList{1, 2}) << QVariant(QVariantList{1, 2}) << true;
        QTest::newRow("lists out of order")
            << QVariant(QVariantList{1, 2}) << QVariant(QVariantList{2, 1}) << false;
        QTest::newRow("list lengths") << QVariant(QVariantList{1}) << QVariant(QVariantList{1, 1}) << false;
        QTest::newRow("sets") << QVariant::fromValue(QSet<int>{1, 2}) << QVariant::fromValue(QSet<int>{2, 1})
                              << true;
        QTest::newRow("sets differ") << QVariant::fromValue(QSet<int>{1, 2})
                                     << QVariant::fromValue(QSet<int>{1, 3}) << false;
        QTest::newRow("bytes equal") << QVariant(QByteArray("\x0A\x0B")) << QVariant(QByteArray("\x0A\x0B"))
                                     << true;
        QTest::newRow("bytes differ")
            << QVariant(QByteArray("\x0A\x0B")) << QVariant(QByteArray("\x0A\x0C")) << false;
        // The contents look alike, but bytes and text stay different kinds, and no conversion may
        // make them equal.
        QTest::newRow("bytes never equal text") << QVariant(QByteArray("AB")) << QVariant(u"AB"_s) << false;
        QTest::newRow("map and list") << QVariant(QVariantMap()) << QVariant(QVariantList()) << false;
        // Integers are compared by value whatever their width, but a flag is never taken as 1 or
        // 0, as the next two rows show. A plain QVariant comparison would convert between them.
        QTest::newRow("integer kinds") << QVariant(qint64(7)) << QVariant(7) << true;
        QTest::newRow("flag is no number") << QVariant(true) << QVariant(1) << false;
        QTest::newRow("number is no flag") << QVariant(0) << QVariant(false) << false;
        QTest::newRow("nested maps in lists")
            << QVariant(QVariantList{QVariantMap{{u"Find"_s, QByteArray("\x5F\x53")}, {u"Enabled"_s, true}}})
            << QVariant(QVariantList{QVariantHash{{u"Enabled"_s, true}, {u"Find"_s, QByteArray("\x5F\x53")}}})
            << true;
    }

    void deepEquals()
    {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(bool, equal);
        QCOMPARE(Util::deepEquals(a, b), equal);
        // The swapped call checks symmetry, for instance that a missing key is noticed whichever
        // side lacks it.
        QCOMPARE(Util::deepEquals(b, a), equal);
    }

    // --- desktop and output paths -------------------------------------------------------------

    void desktopDirectory()
    {
        // Has to be created before HOME is changed, since it remembers the value it finds.
        HomeGuard guard;
        qputenv("HOME", "/home/someone/");
        // The slash at the end of HOME must not turn into a double one in the result.
        QCOMPARE(Util::getDesktopDirectory(), u"/home/someone/Desktop"_s);
        QCOMPARE(Util::defaultOutputDirectory(), u"/home/someone/Desktop/ACPIs"_s);
    }

    void desktopDirectoryNeedsAnAbsoluteHome_data()
    {
        QTest::addColumn<QByteArray>("home");
        // A byte array in the table cannot tell an unset variable from an empty one, so a separate
        // flag says which to produce.
        QTest::addColumn<bool>("unset");
        QTest::newRow("unset") << QByteArray() << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("relative") << QByteArray("home/someone") << false;
    }

    void desktopDirectoryNeedsAnAbsoluteHome()
    {
        QFETCH(QByteArray, home);
        QFETCH(bool, unset);
        HomeGuard guard;
        if (unset)
            qunsetenv("HOME");
        else
            qputenv("HOME", home);
        // The text says that the home directory cannot be determined. All three rows end in the
        // same error: a relative HOME is refused, not resolved against the working directory.
        QCOMPARE(thrownMessage<std::runtime_error>([] { Util::getDesktopDirectory(); }), u"无法获取主目录"_s);

        QStringList errors;
        // checkPath does not pass the exception on. It returns an empty path and hands the
        // message, with its own prefix in front, to the callback.
        QCOMPARE(Util::checkPath(u"out"_s, [&](const QString &e) { errors << e; }), QString());
        QCOMPARE(errors, QStringList{u"处理路径错误: 无法获取主目录"_s});
        QCOMPARE(Util::checkPath(u"out"_s), QString()); // silent without a callback
    }

    void checkPath()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        HomeGuard guard;
        // The environment holds bytes, so the path goes through the file-name encoding.
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString desktop = home.path() + u"/Desktop"_s;
        QStringList errors;
        const auto onError = [&](const QString &e) { errors << e; };

        // Empty: the desktop folder as it is, nothing created.
        QCOMPARE(Util::checkPath(QString(), onError), desktop);
        QVERIFY(!QFileInfo::exists(desktop));

        // A relative file in a subfolder: joined under the desktop, only the subfolder is made.
        QCOMPARE(Util::checkPath(u"sub/table.aml"_s, onError), desktop + u"/sub/table.aml"_s);
        // The extension marks the last part as a file, so creation stops at its parent folder.
        QVERIFY(QFileInfo(desktop + u"/sub"_s).isDir());
        QVERIFY(!QFileInfo::exists(desktop + u"/sub/table.aml"_s));

        // An absolute missing folder without extension is created with its parents.
        const QString folder = home.path() + u"/a/b/ACPIs"_s;
        // None of a, b and ACPIs exists before this call.
        QCOMPARE(Util::checkPath(folder, onError), folder);
        QVERIFY(QFileInfo(folder).isDir());

        // With a trailing separator a name with an extension is a folder.
        const QString dotted = home.path() + u"/tables.d/"_s;
        // The separator at the end is also kept in the returned path.
        QCOMPARE(Util::checkPath(dotted, onError), dotted);
        QVERIFY(QFileInfo(dotted).isDir());

        // An existing folder whose name has an extension stays a folder.
        QVERIFY(QDir().mkpath(home.path() + u"/x.y/inner"_s));
        QCOMPARE(Util::checkPath(home.path() + u"/x.y"_s, onError), home.path() + u"/x.y"_s);

        // An existing file: its folder is made (already there), the file is left alone.
        QVERIFY(writeFile(home.path() + u"/c/DSDT.aml"_s, "DSDT"));
        QCOMPARE(Util::checkPath(home.path() + u"/c/DSDT.aml"_s, onError), home.path() + u"/c/DSDT.aml"_s);
        QCOMPARE(readFile(home.path() + u"/c/DSDT.aml"_s), QByteArray("DSDT"));
        // No call so far reported anything, so the single error counted below belongs to the last
        // call.
        QCOMPARE(errors, QStringList());

        // A folder that cannot be made (a file is in the way) is a file-system error.
        QCOMPARE(Util::checkPath(home.path() + u"/c/DSDT.aml/deeper"_s, onError), QString());
        QCOMPARE(errors.size(), 1);
        // This prefix stands for a file-system error, unlike the one for a missing home folder, so
        // the two causes stay distinguishable in the text.
        QVERIFY2(errors.first().startsWith(u"文件系统错误: "_s), qPrintable(errors.first()));
    }

    // A path only read from resolves as checkPath does, and nothing is made for it.
    void resolvePathCreatesNothing()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        HomeGuard guard;
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString desktop = home.path() + u"/Desktop"_s;
        QStringList errors;
        const auto onError = [&](const QString &e) { errors << e; };
        QCOMPARE(Util::resolvePath(QString(), onError), desktop);
        // checkPath would create a missing folder like this one. Here a mistyped name must leave
        // no new folder behind.
        QCOMPARE(Util::resolvePath(u"typo/Resutls"_s, onError), desktop + u"/typo/Resutls"_s);
        QCOMPARE(Util::resolvePath(u"sub/table.aml"_s, onError), desktop + u"/sub/table.aml"_s);
        const QString absolute = home.path() + u"/a/b/ACPIs"_s;
        QCOMPARE(Util::resolvePath(absolute, onError), absolute);
        QCOMPARE(errors, QStringList());
        // The whole home folder is still empty, hidden entries included, so not even Desktop was
        // made. This has to be checked before HOME is removed below.
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        // Without a home folder a relative path has nowhere to go; an absolute one still does.
        qunsetenv("HOME");
        QCOMPARE(Util::resolvePath(u"out"_s, onError), QString());
        QCOMPARE(errors, QStringList{u"处理路径错误: 无法获取主目录"_s});
        QCOMPARE(Util::resolvePath(absolute), absolute);
    }

    void checkPathIgnoresTheWorkingDirectory()
    {
        // "out.d" exists as a folder in the working directory but not on the desktop: the relative
        // path means desktop/out.d, a missing name with an extension, so only the desktop is made.
        QTemporaryDir home;
        QTemporaryDir cwd;
        QVERIFY(home.isValid() && cwd.isValid());
        QVERIFY(QDir(cwd.path()).mkdir(u"out.d"_s));
        HomeGuard guard;
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        // Stored first so that the working directory is put back before any check can leave the
        // function.
        const QString result = Util::checkPath(u"out.d"_s);
        QDir::setCurrent(previous);
        QCOMPARE(result, home.path() + u"/Desktop/out.d"_s);
        QVERIFY(QFileInfo(home.path() + u"/Desktop"_s).isDir());
        // Had the folder in the working directory been looked at, out.d would have counted as a
        // folder and been created here.
        QVERIFY(!QFileInfo::exists(home.path() + u"/Desktop/out.d"_s));
    }

    // --- folder copy --------------------------------------------------------------------------

    void copyDirectoryCopiesTheTree()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = work.filePath(u"batch"_s);
        // Two levels deep, so that the target's parent is not simply the work folder.
        const QString target = work.filePath(u"out/Results"_s);
        QVERIFY(writeFile(source + u"/SSDT-EC.aml"_s, "new ec"));
        QVERIFY(writeFile(source + u"/patches_OC.plist"_s, "oc"));
        QVERIFY(writeFile(source + u"/sub/deeper/file.dsl"_s, "deep"));
        QVERIFY(writeFile(source + u"/.hidden"_s, "hidden"));
        QVERIFY(QDir().mkpath(source + u"/empty"_s));
        // The target already holds one file that the source also has and, below, one that it
        // lacks. Together they show that copying replaces the files of the same name and clears
        // nothing else.
        QVERIFY(writeFile(target + u"/SSDT-EC.aml"_s, "old ec"));
        QVERIFY(writeFile(target + u"/SSDT-OLD.aml"_s, "stays"));

        Util::copyDirectory(source, target);

        QCOMPARE(readFile(target + u"/SSDT-EC.aml"_s), QByteArray("new ec"));
        QCOMPARE(readFile(target + u"/patches_OC.plist"_s), QByteArray("oc"));
        QCOMPARE(readFile(target + u"/sub/deeper/file.dsl"_s), QByteArray("deep"));
        QCOMPARE(readFile(target + u"/.hidden"_s), QByteArray("hidden"));
        // An empty folder contains no file that would cause it to be made, so it has to be created
        // for its own sake.
        QVERIFY(QFileInfo(target + u"/empty"_s).isDir());
        QCOMPARE(readFile(target + u"/SSDT-OLD.aml"_s), QByteArray("stays"));
        QCOMPARE(readFile(source + u"/SSDT-EC.aml"_s), QByteArray("new ec"));
    }

    // The batch's copy into "Results" on a full disk, for real (a child under a file-size limit):
    // the copy stops at the file that does not fit, which keeps its earlier content, says why in
    // words and leaves no temporary file.
    void copyDirectoryOntoAFullDisk()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = work.filePath(u"batch"_s);
        const QString target = work.filePath(u"Results"_s);
        // 3 * 4096 is 12288 bytes, three times what the child may write into one file. The limit
        // applies to the child alone, so this process can still write the source.
        QVERIFY(writeFile(source + u"/patches_OC.plist"_s, QByteArray(3 * limitBytes, 'p')));
        QVERIFY(writeFile(target + u"/patches_OC.plist"_s, "earlier snippet"));

        // The two paths become the child's arguments, which runChild uses as source and target.
        const FileSizeLimit::ChildRun child = FileSizeLimit::runSelf({source, target}, limitBytes, 30000);
        // Checked first, because the output of a child that did not finish says nothing about the
        // copy.
        QVERIFY2(child.finished, qPrintable(child.out));
        // The message is nested: which source file could not be copied, which target file could
        // not be written, and that disk space ran out. With a successful copy the child would have
        // said "copied".
        QCOMPARE(child.out, u"无法复制 "_s + source + u"/patches_OC.plist: 无法写入文件 "_s + target +
                                u"/patches_OC.plist: 磁盘空间不足"_s);
        // A copy that emptied the target before writing would have lost this text.
        QCOMPARE(readFile(target + u"/patches_OC.plist"_s), QByteArray("earlier snippet"));
        // Hidden files are listed as well, so a temporary file with a leading dot would show up.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList{u"patches_OC.plist"_s});
    }

    void copyDirectoryFollowsSourceLinksWithoutLooping()
    {
        QTemporaryDir work;
        Outside outside;
        QVERIFY(work.isValid() && outside.prepare());
        const QString source = work.filePath(u"src"_s);
        QVERIFY(writeFile(source + u"/a/file.txt"_s, "a"));
        // The link leads back to the source from inside it. Following it blindly would descend
        // through a/loop/a/loop without end.
        QVERIFY(QFile::link(source, source + u"/a/loop"_s));
        QVERIFY(QFile::link(outside.dir.path(), source + u"/linked"_s));
        const QString target = work.filePath(u"dst"_s);
        Util::copyDirectory(source, target);
        QCOMPARE(readFile(target + u"/a/file.txt"_s), QByteArray("a"));
        // The linked folder arrives as a real folder with its content, so the copy no longer
        // depends on the link's destination.
        QCOMPARE(readFile(target + u"/linked/keep.txt"_s), QByteArray("precious"));
        QVERIFY(!QFileInfo(target + u"/linked"_s).isSymLink());
    }

    void copyDirectoryErrors()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // A missing source is a std::runtime_error, and so is a plain file below, while the
        // refused pairs of paths further down give std::invalid_argument.
        QCOMPARE(thrownMessage<std::runtime_error>(
                     [&] { Util::copyDirectory(work.filePath(u"missing"_s), work.filePath(u"t"_s)); }),
                 u"源目录不存在"_s);
        // The source is examined before anything is created, so a failed call leaves no empty
        // target.
        QVERIFY(!QFileInfo::exists(work.filePath(u"t"_s)));
        QVERIFY(writeFile(work.filePath(u"plain.txt"_s), "x"));
        QCOMPARE(thrownMessage<std::runtime_error>(
                     [&] { Util::copyDirectory(work.filePath(u"plain.txt"_s), work.filePath(u"t"_s)); }),
                 u"源目录不存在"_s);

        const QString source = work.filePath(u"src"_s);
        QVERIFY(writeFile(source + u"/f.aml"_s, "keep me"));
        // Onto itself (also through a link) and into itself are refused, the files stay.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::copyDirectory(source, source));
        QVERIFY(QFile::link(source, work.filePath(u"alias"_s)));
        // The two paths differ as text but name the same folder, so comparing the strings would
        // not be enough; links have to be resolved first.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 Util::copyDirectory(source, work.filePath(u"alias"_s)));
        // inner does not exist yet and still has to be recognised as lying inside the source;
        // otherwise the copy would meet its own output.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::copyDirectory(source, source + u"/inner"_s));
        QCOMPARE(readFile(source + u"/f.aml"_s), QByteArray("keep me"));

        // Relative paths would depend on the working directory.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::copyDirectory(u"src"_s, work.filePath(u"t"_s)));
        // Both sides are checked: the call above has the relative source, this one the relative
        // target.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::copyDirectory(source, u"t"_s));
    }

    void copyDirectoryNeverWritesThroughTargetLinks()
    {
        QTemporaryDir work;
        Outside outside;
        QVERIFY(work.isValid() && outside.prepare());
        const QString source = work.filePath(u"src"_s);
        const QString target = work.filePath(u"dst"_s);
        // The name is the same as that of the outside file, so a write that followed a link in the
        // target would replace "precious" with "copied" and intact() would notice.
        QVERIFY(writeFile(source + u"/keep.txt"_s, "copied"));
        QVERIFY(QDir().mkpath(target));
        // A file link in the target is replaced by the copy, its target keeps its content.
        QVERIFY(QFile::link(outside.file(), target + u"/keep.txt"_s));
        Util::copyDirectory(source, target);
        QVERIFY(outside.intact());
        // intact() alone would also hold if the file had been skipped. The missing link and the
        // new content prove that the copy took its place.
        QVERIFY(!QFileInfo(target + u"/keep.txt"_s).isSymLink());
        QCOMPARE(readFile(target + u"/keep.txt"_s), QByteArray("copied"));

        // A folder link in the target that leads outside is refused.
        QVERIFY(writeFile(source + u"/sub/keep.txt"_s, "copied"));
        // The outside folder has a keep.txt of its own, so copying sub/keep.txt through this link
        // would overwrite it.
        QVERIFY(QFile::link(outside.dir.path(), target + u"/sub"_s));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::copyDirectory(source, target));
        QVERIFY(outside.intact());
    }

    // --- folder clearing ----------------------------------------------------------------------

    void clearDirectoryDeletesTheTree()
    {
        QTemporaryDir work;
        Outside outside;
        QVERIFY(work.isValid() && outside.prepare());
        // The tree gets a plain file, a hidden file in a subfolder, and links to a folder and to a
        // file, so each kind of entry has to be removed.
        const QString results = work.filePath(u"Results"_s);
        QVERIFY(writeFile(results + u"/SSDT-EC.aml"_s, "x"));
        QVERIFY(writeFile(results + u"/sub/.hidden"_s, "x"));
        // Links inside the tree go themselves; what they point to stays.
        QVERIFY(QFile::link(outside.dir.path(), results + u"/sub/outside-folder"_s));
        QVERIFY(QFile::link(outside.file(), results + u"/outside-file"_s));
        // Shares its first letters with Results, so a deletion that matched by the start of the
        // path would take it too.
        QVERIFY(writeFile(work.filePath(u"Results-other/keep.txt"_s), "x"));

        // The parent and the name are passed separately, and only the named entry goes; the parent
        // itself stays.
        Util::clearDirectory(work.path(), u"Results"_s);

        QVERIFY(!QFileInfo::exists(results));
        QVERIFY(outside.intact());
        QVERIFY(QFileInfo::exists(work.filePath(u"Results-other/keep.txt"_s)));

        // Missing: nothing happens.
        Util::clearDirectory(work.path(), u"Results"_s);
        // Even the parent may be missing. Clearing something that is not there counts as done, not
        // as an error.
        Util::clearDirectory(work.filePath(u"no-such-parent"_s), u"Results"_s);
        // A plain file of that name is no folder: left alone.
        QVERIFY(writeFile(work.filePath(u"Results"_s), "file"));
        Util::clearDirectory(work.path(), u"Results"_s);
        // The call neither throws nor deletes, so a caller cannot conclude from its return that
        // the name is free.
        QCOMPARE(readFile(work.filePath(u"Results"_s)), QByteArray("file"));
    }

    void clearDirectoryRemovesALinkItself()
    {
        QTemporaryDir work;
        Outside outside;
        QVERIFY(work.isValid() && outside.prepare());
        const QString link = work.filePath(u"Results"_s);
        // Here the named entry itself is the link, not something inside the tree.
        QVERIFY(QFile::link(outside.dir.path(), link));
        Util::clearDirectory(work.path(), u"Results"_s);
        QVERIFY(!QFileInfo(link).isSymLink());
        // exists follows links while isSymLink looks at the entry itself. The check above
        // therefore catches a link that is still there but leads nowhere, which exists alone would
        // miss.
        QVERIFY(!QFileInfo::exists(link));
        QVERIFY(outside.intact());
    }

    void clearDirectoryRefusals_data()
    {
        // The name has to be a single plain folder name. Each row breaks this in another way:
        // nothing at all, the parent itself, something above it, something deeper, or another
        // place altogether.
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << u""_s;
        // A blank name is no folder the program makes (a batch folder of blanks is refused too).
        QTest::newRow("blank") << u"  "_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("climbing") << u"../outside"_s;
        QTest::newRow("nested") << u"Results/sub"_s;
        QTest::newRow("absolute") << u"/tmp"_s;
        // Without the separator this is the name other tests clear successfully, so the name is
        // refused as given and not tidied up first.
        QTest::newRow("trailing separator") << u"Results/"_s;
        // On Unix a backslash is an ordinary character in a file name; it is refused all the same.
        QTest::newRow("backslash") << u"..\\outside"_s;
        // The literal keeps its full length, so the name holds a NUL followed by x. A C function
        // would stop at the NUL and see just "Results", which exists in the test below.
        QTest::newRow("NUL") << u"Results\0x"_s;
    }

    void clearDirectoryRefusals()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // parent is root/work; its neighbours and its own content must all survive.
        const QString parent = root.filePath(u"work"_s);
        // The folders exist so that a name wrongly accepted would have something to delete:
        // Results/sub for the nested row, and outside, next to work, for the climbing one.
        QVERIFY(writeFile(parent + u"/Results/sub/keep.txt"_s, "x"));
        QVERIFY(writeFile(root.filePath(u"outside/keep.txt"_s), "x"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Util::clearDirectory(parent, name));
        QVERIFY(QFileInfo::exists(parent + u"/Results/sub/keep.txt"_s));
        QVERIFY(QFileInfo::exists(root.filePath(u"outside/keep.txt"_s)));
    }

    void clearDirectoryNeedsAnAbsoluteParent()
    {
        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        QVERIFY(writeFile(cwd.filePath(u"work/Results/keep.txt"_s), "x"));
        const QString previous = QDir::currentPath();
        // From here the relative "work" leads to a real folder with Results in it, so the refusal
        // can only come from the parent being relative, not from anything missing.
        QVERIFY(QDir::setCurrent(cwd.path()));
        const QString message =
            thrownMessage<std::invalid_argument>([] { Util::clearDirectory(u"work"_s, u"Results"_s); });
        QVERIFY(QDir::setCurrent(previous));
        // The prefix means that the deletion is refused. thrownMessage marks a missing or
        // different exception with another text, which would fail here.
        QVERIFY2(message.startsWith(u"拒绝删除: "_s), qPrintable(message));
        QVERIFY(QFileInfo::exists(cwd.filePath(u"work/Results/keep.txt"_s)));
    }

    void clearDirectoryReportsFileSystemErrors()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // A name longer than the file system allows cannot even be looked at.
        QVERIFY_THROWS_EXCEPTION(std::system_error, Util::clearDirectory(work.path(), QString(300, u'a')));

        // A folder whose entries may not be removed (root may remove anything, so only for others).
        if (geteuid() != 0) {
            const QString locked = work.filePath(u"Results/locked"_s);
            QVERIFY(writeFile(locked + u"/file.aml"_s, "x"));
            // Reading and entering stay allowed but writing does not, so the file inside can be
            // listed but not removed. This has to come after writeFile, which needs the write
            // permission to create it.
            QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QVERIFY_THROWS_EXCEPTION(std::system_error, Util::clearDirectory(work.path(), u"Results"_s));
            // Gives the write permission back so that QTemporaryDir can delete the folder when the
            // test ends.
            QFile::setPermissions(locked,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

private:
    // Works on a const copy and never creates anything, unlike ensurePath. The prefix is cut by
    // hand, so 0x2 becomes 2; an index outside the list gives an empty map through value(), and
    // the contains check then fails.
    static QVariantMap ensureElement(const QVariantMap &root, const QString &key)
    {
        const QString digits = key.startsWith(u"0x"_s) ? key.mid(2) : key;
        return root.value(u"list"_s).toList().value(digits.toInt()).toMap();
    }
};

// Supplies main for both roles of the executable: the test run, and the child mode in which
// runChild gets the arguments.
FILE_SIZE_LIMIT_TEST_MAIN(TestUtil, runChild)
#include "tst_util.moc"
