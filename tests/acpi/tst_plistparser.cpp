/*
 * Checks that a property list read by PlistParser, written and read again keeps its values, key
 * order and comments, and that input which can't be held or given back is refused or named. The
 * usual path is writeAll or savePlist into one shared temporary folder, then loadPlist, then a
 * look at the status, message, map, notes and inexact list of the result. comparePlistlib brings
 * in a second reader, so an error made alike by our reader and writer still shows. Failing loads
 * return a result with a status, while failing saves return false and report through a callback.
 */
#include "acpi/PlistParser.h"
#include "core/FileReader.h"
#include "support/PlistlibCheck.h"
#include "support/SpecialFiles.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Lets PlistValue travel through QTest::addColumn and QFETCH, which look a column's type up in the
// meta-type system.
Q_DECLARE_METATYPE(PlistValue)

namespace {

using TestFiles::readFile;

// The writer's fixed opening. It is three lines long: the document type is split over two literals
// without a line break between them.
const QString header = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"_s;

// The bytes go out as given, without text-mode translation of line ends, so a test controls
// exactly what the reader meets. A short write counts as a failure; the file is closed when the
// function returns.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A dictionary with every kind of value and the awkward texts.
PlistDict sampleOfEveryKind()
{
    // The writer treats these four differently: the tab and U+0085 go out as they are, the
    // carriage return and U+0080 as numeric references. A bare carriage return would come back
    // from an XML reader as a line feed.
    const QString controls = u"tab\there\rCR"_s + QChar(0x85) + u"NEL"_s + QChar(0x80) + u"C1"_s;
    // The insertion order matters: the expected text lists the entries in this order, not sorted.
    // 1.0 and 1e20 are whole numbers held as reals, to show that the kind survives the writing.
    return PlistDict{
        {u"ACPI"_s, PlistDict{{u"Add"_s, PlistArray{PlistDict{{u"Comment"_s, u"a < b & c"_s},
                                                              {u"Enabled"_s, true},
                                                              {u"Path"_s, u"SSDT-AWAC.aml"_s}}}},
                              {u"Delete"_s, PlistArray()},
                              {u"Quirks"_s, PlistDict()}}},
        {u" spaced  key "_s, u"  two  blanks\nand a line "_s},
        {u"data"_s, QByteArray("ABC")},
        {u"empty data"_s, QByteArray()},
        {u"empty string"_s, QString()},
        {u"integers"_s, PlistArray{0, -15, std::numeric_limits<qint64>::max()}},
        {u"reals"_s, PlistArray{1.0, 0.1, -2.5, 1e20}},
        {u"flags"_s, PlistArray{true, false}},
        {u"date"_s, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {u"cdata end"_s, u"]]> and ]]>"_s},
        {u"controls"_s, controls},
    };
}

// Spells out the writer's format by hand, so that a change of indentation or number form fails
// here. Empty values become self-closing elements, a whole real keeps its .0, text keeps its own
// line break without added indentation, and the bytes ABC become QUJD. The hostile-file test also
// cuts this text to make a truncated document.
QString sampleOfEveryKindText()
{
    return header +
           u"  <dict>\n"
           "    <key>ACPI</key>\n"
           "    <dict>\n"
           "      <key>Add</key>\n"
           "      <array>\n"
           "        <dict>\n"
           "          <key>Comment</key>\n"
           "          <string>a &lt; b &amp; c</string>\n"
           "          <key>Enabled</key>\n"
           "          <true/>\n"
           "          <key>Path</key>\n"
           "          <string>SSDT-AWAC.aml</string>\n"
           "        </dict>\n"
           "      </array>\n"
           "      <key>Delete</key>\n"
           "      <array/>\n"
           "      <key>Quirks</key>\n"
           "      <dict/>\n"
           "    </dict>\n"
           "    <key> spaced  key </key>\n"
           "    <string>  two  blanks\n"
           "and a line </string>\n"
           "    <key>data</key>\n"
           "    <data>QUJD</data>\n"
           "    <key>empty data</key>\n"
           "    <data/>\n"
           "    <key>empty string</key>\n"
           "    <string/>\n"
           "    <key>integers</key>\n"
           "    <array>\n"
           "      <integer>0</integer>\n"
           "      <integer>-15</integer>\n"
           "      <integer>9223372036854775807</integer>\n"
           "    </array>\n"
           "    <key>reals</key>\n"
           "    <array>\n"
           "      <real>1.0</real>\n"
           "      <real>0.1</real>\n"
           "      <real>-2.5</real>\n"
           "      <real>1e+20</real>\n"
           "    </array>\n"
           "    <key>flags</key>\n"
           "    <array>\n"
           "      <true/>\n"
           "      <false/>\n"
           "    </array>\n"
           "    <key>date</key>\n"
           "    <date>2024-01-02T03:04:05Z</date>\n"
           "    <key>cdata end</key>\n"
           "    <string>]]&gt; and ]]&gt;</string>\n"
           "    <key>controls</key>\n"
           "    <string>tab\there&#xD;CR"_s +
           QChar(0x85) +
           u"NEL&#x80;C1</string>\n"
           "  </dict>\n"
           "</plist>"_s;
}

} // namespace

// The property-list reader and writer: the exact text form, faithful round trips, the failure
// results, and python3's plistlib as an independent reader of everything written.
class TestPlistParser : public QObject {
    Q_OBJECT
private:
    // Removed with its contents when the test object goes. The tests share it, so a new test needs
    // a file name of its own unless overwriting is wanted.
    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

    // Loads the file with python's plistlib and compares its view with the expected value, both in
    // the form that canonical builds. The load error is checked first, since a failed load would
    // otherwise show up as a confusing difference. A failing check here ends this helper, not the
    // test that called it.
    void comparePlistlib(const QString &file, const PlistValue &expected)
    {
        QString error;
        const QJsonValue theirs = PlistlibCheck::load(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(theirs, PlistlibCheck::canonical(expected));
    }

private slots:
    // Runs before the other tests; if the folder couldn't be made, the run stops here instead of
    // failing again at the first file of one test after another.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void emptyPlistIsFiveLines()
    {
        const QString file = path(u"empty.plist"_s);
        QVERIFY(PlistParser().savePlist(file, PlistDict()));
        // No line break follows the closing plist tag, and the whole file is compared, so an extra
        // one would fail.
        QCOMPARE(QString::fromUtf8(readFile(file)), header + u"  <dict/>\n</plist>"_s);
        comparePlistlib(file, PlistDict());
    }

    void writesEveryKindInTheExactForm()
    {
        const QString file = path(u"kinds.plist"_s);
        QVERIFY(PlistParser().savePlist(file, sampleOfEveryKind()));
        const QByteArray bytes = readFile(file);
        QCOMPARE(QString::fromUtf8(bytes), sampleOfEveryKindText());
        // EF BB BF is the UTF-8 byte-order mark, which QString::fromUtf8 drops, so the text
        // comparison above wouldn't notice it.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        comparePlistlib(file, sampleOfEveryKind());
    }

    void readsBackWhatItWrote_data()
    {
        QTest::addColumn<PlistValue>("value");
        QTest::addColumn<bool>("plistlibToo"); // plistlib's JSON form has no NaN or infinity

        QTest::newRow("every kind") << PlistValue(sampleOfEveryKind()) << true;
        // Minus 2^63 has no positive counterpart in 64 bits, so reading the digits first and
        // negating afterwards would overflow at the lower limit.
        QTest::newRow("int64 limits")
            << PlistValue(PlistArray{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()})
            << true;
        // Corner cases of a double: negative zero, the smallest subnormal, the largest finite
        // value, a third, which has no finite decimal form, and whole values that must not come
        // back as integers.
        QTest::newRow("reals") << PlistValue(PlistArray{-0.0, 5e-324, 1.7976931348623157e308, 1.0 / 3.0,
                                                        123456789012.0, 1e16, 2.5e-5})
                               << true;
        // NaN isn't equal to itself under IEEE rules, so the map comparison in the test can pass
        // this row only if PlistValue treats two NaNs as equal.
        QTest::newRow("nan and infinities")
            << PlistValue(PlistArray{std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()})
            << false;
        // The six bytes encode to AP8QID8+, which also puts the plus sign from the end of the
        // Base64 alphabet through the reader.
        QTest::newRow("binary data") << PlistValue(QByteArray::fromHex("00FF10203F3E")) << true;
        QTest::newRow("nested containers")
            << PlistValue(
                   PlistArray{PlistArray(), PlistDict(), PlistArray{PlistArray{PlistDict{{u"x"_s, 1}}}}})
            << true;
        // XML readers turn a bare CR LF or CR into LF, so this text comes back unchanged only if
        // the writer sends carriage returns out as references.
        QTest::newRow("line ends") << PlistValue(u"a\r\nb\rc\nd\n"_s) << true;
        // The text already holds an escaped ampersand. It must come back as those five characters
        // and not as a single one, so the writer has to escape the ampersand itself too.
        QTest::newRow("markup") << PlistValue(u"<key>\"quoted\" 'single' & ]]> &amp;</key>"_s) << true;
        QTest::newRow("c1 controls") << PlistValue(QString(QChar(0x7F)) + QChar(0x84) + QChar(0x85) +
                                                   QChar(0x9F))
                                     << true;
        QTest::newRow("unicode") << PlistValue(u"补丁 — \U0001F600 \u00E9"_s) << true;
        QTest::newRow("blank text") << PlistValue(u"   "_s) << true;
        // 23:59:59 at one hour east of UTC is 22:59:59 UTC. The written form ends in Z, so the
        // comparison has to hold for the same instant and not for the same clock reading.
        QTest::newRow("local date") << PlistValue(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59),
                                                            Qt::OffsetFromUTC, 3600))
                                    << true;
    }

    void readsBackWhatItWrote()
    {
        QFETCH(PlistValue, value);
        QFETCH(bool, plistlibToo);
        // The value sits beside a key with a tab and outer blanks, so each row also shows that key
        // text isn't trimmed or collapsed.
        const PlistDict root{{u"value"_s, value}, {u"key with\ttab and  blanks "_s, true}};
        const QString file = path(u"roundtrip.plist"_s);
        QVERIFY(PlistParser().savePlist(file, root));
        const PlistParseResult loaded = PlistParser().loadPlist(file);
        QCOMPARE(loaded.status, PlistParseStatus::success);
        QCOMPARE(loaded.message, QString());
        QVERIFY(loaded.inexact.isEmpty());
        QVERIFY(loaded.map == root);
        // Order is compared separately, so a reordering would show even if the map comparison
        // ignored it.
        QCOMPARE(loaded.map.keys(), root.keys());
        // Written again: the same bytes.
        const QString again = path(u"roundtrip-again.plist"_s);
        QVERIFY(PlistParser().savePlist(again, loaded.map));
        QCOMPARE(readFile(again), readFile(file));
        if (plistlibToo)
            comparePlistlib(file, root);
    }

    // XML 1.0 has no way to carry these characters, not even as a numeric reference, so the writer
    // has to refuse them. The code column is how the message names the culprit; for the lone
    // surrogate that is the unit itself, U+D800.
    void refusesCharactersXmlCannotCarry_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("SOH in a string") << u"Comment"_s << u"a\u0001b"_s << u"U+0001"_s;
        QTest::newRow("US in a string") << u"Comment"_s << u"\u001F"_s << u"U+001F"_s;
        QTest::newRow("NUL in a string") << u"Comment"_s << QString(QChar(0)) << u"U+0000"_s;
        QTest::newRow("FFFE in a string") << u"Comment"_s << u"\uFFFE"_s << u"U+FFFE"_s;
        QTest::newRow("lone surrogate") << u"Comment"_s << QString(QChar(0xD800)) + u"x"_s << u"U+D800"_s;
        // The same check has to cover keys. The message must still contain ACPI/Patch[0], the
        // dictionary that holds the bad key.
        QTest::newRow("control in a key") << u"bad\u0008key"_s << u"fine"_s << u"U+0008"_s;
    }

    void refusesCharactersXmlCannotCarry()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, code);
        const QString file = path(u"refused.plist"_s);
        // The target exists beforehand, so the last check can tell whether a refused save touches
        // it; the bad character has to be found before the file is replaced.
        QVERIFY(writeAll(file, "old content"));
        QStringList errors;
        const PlistDict root{{u"ACPI"_s, PlistDict{{u"Patch"_s, PlistArray{PlistDict{{key, text}}}}}}};
        QVERIFY(!PlistParser().savePlist(file, root, [&](const QString &e) { errors.append(e); }));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(u"写入文件失败! 失败原因: "_s), qPrintable(errors.first()));
        QVERIFY2(errors.first().contains(code), qPrintable(errors.first()));
        // Dictionary steps are joined by a slash and array elements given by index in brackets,
        // which leads from ACPI to the first element of Patch.
        QVERIFY2(errors.first().contains(u"ACPI/Patch[0]"_s), qPrintable(errors.first()));
        QCOMPARE(readFile(file), QByteArray("old content"));
    }

    void missingValueReportsTwiceAndKeepsTheFile()
    {
        const QString file = path(u"null.plist"_s);
        QVERIFY(writeAll(file, "old content"));
        QStringList errors;
        const PlistDict root{{u"a"_s, 1}, {u"b"_s, PlistValue()}};
        QVERIFY(!PlistParser().savePlist(file, root, [&](const QString &e) { errors.append(e); }));
        // One failure calls the callback twice: first with the bare cause, then with the same
        // cause behind the general prefix for a failed write. A caller that counts messages must
        // expect both; the forbidden characters above give one.
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.at(0), u"Unsupported plist value type: null"_s);
        QCOMPARE(errors.at(1), u"写入文件失败! 失败原因: Unsupported plist value type: null"_s);
        QCOMPARE(readFile(file), QByteArray("old content"));
        // Without a callback it fails just the same.
        QVERIFY(!PlistParser().savePlist(file, root));
    }

    void unwritablePathReportsTheFailure()
    {
        // A plain file stands where a folder is needed, so sub can't be created beneath it. This
        // fails whatever rights the user running the test has, which a test based on permissions
        // would not.
        const QString blocker = path(u"a-file"_s);
        QVERIFY(writeAll(blocker, "x"));
        QStringList errors;
        QVERIFY(!PlistParser().savePlist(blocker + u"/sub/out.plist"_s, PlistDict(),
                                         [&](const QString &e) { errors.append(e); }));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(u"写入文件失败! 失败原因: "_s));
    }

    // A file that cannot be replaced is named with the reason, and the reason alone is handed to
    // a caller that names the file itself.
    void failedWriteNamesTheFileAndWhy()
    {
        const QString file = path(u"blocked/folder.plist"_s);
        // The target path is itself a folder with something inside, so no file can be put in its
        // place.
        QVERIFY(QDir().mkpath(file + u"/inside"_s));
        QStringList errors;
        QString reason;
        QVERIFY(!PlistParser().savePlist(
            file, PlistDict{{u"k"_s, u"v"_s}}, [&](const QString &e) { errors.append(e); }, &reason));
        QVERIFY(!reason.isEmpty());
        // The callback message is the prefix, the file and the very text handed out in reason, so
        // a caller that names the file itself can use reason without cutting anything off.
        QCOMPARE(errors, QStringList{u"写入文件失败! 失败原因: 无法写入文件 "_s + file + u": "_s + reason});
        QVERIFY(QFileInfo(file + u"/inside"_s).isDir());
        // Nothing may stay behind beside the target, such as a hidden temporary file from the
        // failed attempt.
        QCOMPARE(QDir(path(u"blocked"_s)).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void createsMissingFolders()
    {
        // Neither deep nor er exists yet; savePlist has to make the whole chain of folders.
        const QString file = path(u"deep/er/out.plist"_s);
        QVERIFY(PlistParser().savePlist(file, PlistDict{{u"k"_s, u"v"_s}}));
        QCOMPARE(PlistParser().loadPlist(file).map.value(u"k"_s).toString(), u"v"_s);
    }

    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("contains");
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        QTest::newRow("no dict") << head + "<array/>\n</plist>" << u"未找到根字典元素"_s;
        // Rows with QString() in the second column check the status, the empty map and the message
        // prefix alone, as an empty text is contained in any message.
        QTest::newRow("not well-formed") << head + "<dict><key>a</key><string>x</dict></plist>" << QString();
        QTest::newRow("key without value") << head + "<dict><key>a</key></dict></plist>" << u"\"a\""_s;
        QTest::newRow("unknown element")
            << head + "<dict><key>a</key><foo/></dict></plist>" << u"Unsupported plist value type: foo"_s;
        // The second key stands where the value of a is expected, and key isn't a value type,
        // hence the message about an unsupported type.
        QTest::newRow("key after key") << head + "<dict><key>a</key><key>b</key><true/></dict></plist>"
                                       << u"Unsupported plist value type: key"_s;
        QTest::newRow("bad integer") << head + "<dict><key>a</key><integer>12x</integer></dict></plist>"
                                     << u"12x"_s;
        // 2^63 is one above the largest qint64; it must be refused, not wrapped to a negative
        // number or turned into a real.
        QTest::newRow("integer too big")
            << head + "<dict><key>a</key><integer>9223372036854775808</integer></dict></plist>" << QString();
        QTest::newRow("bad real") << head + "<dict><key>a</key><real>one</real></dict></plist>" << QString();
        QTest::newRow("bad date") << head + "<dict><key>a</key><date>yesterday</date></dict></plist>"
                                  << QString();
        QTest::newRow("forbidden reference")
            << head + "<dict><key>a</key><string>&#x1;</string></dict></plist>" << QString();
        QTest::newRow("junk after the root") << head + "<dict/></plist><extra/>" << QString();
    }

    void loadFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, contains);
        const QString file = path(u"broken.plist"_s);
        QVERIFY(writeAll(file, content));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QCOMPARE(result.status, PlistParseStatus::parseError);
        // A failed load returns an empty map and not the part read before the fault, so a caller
        // can't save half a document back.
        QVERIFY(result.map.isEmpty());
        QVERIFY2(result.message.startsWith(u"解析文件内容时出错: "_s), qPrintable(result.message));
        QVERIFY2(result.message.contains(contains), qPrintable(result.message));
    }

    // Files that are damaged, in a form the reader does not take, or built to harm: each is a
    // parseError that says what is wrong, naming the file and, for what the XML reader meets, the
    // line. None of them crashes the reader or comes back with a changed value.
    void refusesHostileFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unread"); // refused before parsing: "加载 <file> 文件时出错: "
        QTest::addColumn<QStringList>("fragments"); // after the prefix (parsed: "解析文件内容时出错: <file>")
        // A valid document, used as the body where the fault lies in what precedes it or in the
        // encoding.
        const QByteArray doc = "<plist version=\"1.0\"><dict><key>a</key><string>x</string></dict></plist>";
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        const QString tooDeep = u"字典和数组嵌套超过 512 层"_s;

        // Level 513 opens on line 516.
        QTest::newRow("one level too deep") << TestFiles::nestedPlist(PlistParser::maxDepth + 1) << false
                                            << QStringList{u" 第 516 行, 第 "_s, tooDeep};
        QTest::newRow("30000 dictionaries deep") << TestFiles::nestedPlist(30000, u"dict"_s) << false
                                                 << QStringList{u" 第 516 行, 第 "_s, tooDeep};
        QTest::newRow("30000 arrays deep") << TestFiles::nestedPlist(30000, u"array"_s) << false
                                           << QStringList{u" 第 516 行, 第 "_s, tooDeep};

        QTest::newRow("internal entity")
            << declaration + "<!DOCTYPE plist [<!ENTITY boot \"OpenCore\">]>\n"
                             "<plist><dict><key>a</key><string>&boot;</string></dict></plist>"
            << false << QStringList{u" 第 2 行, 第 "_s, u"定义了实体 boot"_s};
        QTest::newRow("external entity")
            << declaration + "<!DOCTYPE plist [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
                             "<plist><dict><key>a</key><string>&xxe;</string></dict></plist>"
            << false << QStringList{u"定义了实体 xxe"_s};
        // A parameter entity is named without its percent sign. The body after it is valid by
        // itself, so the refusal has to come from the declaration.
        QTest::newRow("external parameter entity")
            << declaration +
                   "<!DOCTYPE plist [<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/x.dtd\"> %remote;]>\n" +
                   doc
            << false << QStringList{u"定义了实体 remote"_s};
        QTest::newRow("entity beside the standard document type")
            << declaration +
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\" [<!ENTITY a \"b\">]>\n" +
                   doc
            << false << QStringList{u"定义了实体 a"_s};
        // The standard document type is external: the reader cannot tell an entity it might declare.
        QTest::newRow("undeclared entity in a value")
            << declaration + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist><dict>\n<key>a</key><string>x&ssdt;y</string></dict></plist>"
            << false << QStringList{u" 第 4 行, 第 "_s, u"引用了未定义的实体 &ssdt;"_s};
        QTest::newRow("undeclared entity in a key")
            << declaration + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist><dict><key>&k;</key><true/></dict></plist>"
            << false << QStringList{u"引用了未定义的实体 &k;"_s};

        const QByteArray whole = sampleOfEveryKindText().toUtf8();
        // Nine characters into the matched text is the middle of the word integers, so the input
        // ends inside a key with the dictionary and the plist still open. The expected line is the
        // number of line breaks before the cut plus one.
        const QByteArray cut = whole.left(whole.indexOf("<key>integers</key>") + 9);
        QTest::newRow("truncated") << cut << false
                                   << QStringList{u" 不是格式正确的 XML 文件 (第 "_s +
                                                      QString::number(cut.count('\n') + 1) + u" 行"_s,
                                                  u"Premature end of document"_s, u"可能不完整 (被截断)"_s};
        // The key takes 12 columns, the string tag 8 and x one, so the wrong end tag covers
        // columns 22 to 28; the reported position is its last character.
        QTest::newRow("tags that do not match")
            << declaration + "<plist><dict>\n<key>a</key><string>x</data></dict></plist>" << false
            << QStringList{
                   u" 不是格式正确的 XML 文件 (第 3 行, 第 28 列): Opening and ending tag mismatch."_s};

        // The length is passed because the bytes contain NULs, at which a plain literal would end.
        // This form has to be recognised before the XML reader sees it, so that the message can
        // say what to do instead of reporting a syntax error.
        QTest::newRow("binary property list")
            << QByteArray("bplist00\xD1\x01\x02QaQb\x08\x0B\x0D\x00\x00\x00\x00", 22) << true
            << QStringList{u"这是二进制格式的属性列表 (bplist)"_s, u"请先将其另存为 XML 格式"_s};
        const QString text = QString::fromUtf8(declaration + doc);
        // Copies the memory of the QString, two bytes per QChar. That gives little-endian UTF-16
        // on a little-endian host, and the rows built from it depend on that.
        QByteArray littleEndian(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        QByteArray bigEndian;
        // Swaps the bytes of each pair: '<' is 3C 00 in the first array and 00 3C in the second.
        for (qsizetype i = 0; i < littleEndian.size(); i += 2)
            bigEndian += littleEndian.mid(i + 1, 1) + littleEndian.mid(i, 1);
        QTest::newRow("UTF-16 with byte-order mark")
            << "\xFF\xFE" + littleEndian << true
            << QStringList{u"UTF-16 (小端, 带 BOM)"_s, u"另存为 UTF-8"_s};
        QTest::newRow("UTF-16 big-endian with byte-order mark")
            << "\xFE\xFF" + bigEndian << true << QStringList{u"UTF-16 (大端, 带 BOM)"_s};
        // With no mark to go by, the byte order has to be told from the content: for ASCII text
        // the NULs lie at odd offsets here and at even ones in the next row.
        QTest::newRow("UTF-16 without byte-order mark")
            << littleEndian << true << QStringList{u"UTF-16 (小端, 无 BOM)"_s};
        QTest::newRow("UTF-16 big-endian without byte-order mark")
            << bigEndian << true << QStringList{u"UTF-16 (大端, 无 BOM)"_s};
        // FF FE is also the little-endian UTF-16 mark, so the four-byte mark has to be recognised
        // before the two-byte one.
        QTest::newRow("UTF-32 with byte-order mark") << QByteArray("\xFF\xFE\x00\x00<\x00\x00\x00", 8) << true
                                                     << QStringList{u"UTF-32 (小端, 带 BOM)"_s};
        QTest::newRow("NUL-filled") << QByteArray(4096, '\0') << true
                                    << QStringList{u"4096 个字节全部是空字节 (NUL)，文件已损坏"_s};
        // What a write cut short by a crash can leave: the text, then blocks of zeros.
        QTest::newRow("text followed by NUL bytes")
            << whole.left(100) + QByteArray(512, '\0') << true << QStringList{u"第一个位于第 101 字节"_s};
        QTest::newRow("empty") << QByteArray() << true << QStringList{u"文件为空 (0 字节)"_s};
        // A file of blanks is reported apart from an empty one, with its size: a blank, a line
        // feed, a tab and a line feed make 4 bytes.
        QTest::newRow("only blanks") << QByteArray(" \n\t\n") << true
                                     << QStringList{u"文件只有空白字符 (4 字节)"_s};
        // E9 followed by '<' isn't valid UTF-8. The declared encoding isn't used to decode the
        // file; it appears in the message to explain the failure.
        QTest::newRow("another encoding declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>\xE9</key>"
                          "<true/></dict></plist>")
            << true << QStringList{u"不是有效的 UTF-8 文本 (文件声明的编码为 ISO-8859-1)"_s};

        // What the writer could not give back as it stands: refused with the line and column where
        // the reader met it, never dropped.
        const QByteArray open = declaration + "<plist version=\"1.0\">\n<dict>\n";
        const QByteArray close = "\n</dict>\n</plist>";
        // The key takes 12 columns, the string tag 8 and abc 3, so the start tag of b covers 24 to
        // 26.
        QTest::newRow("an element inside a string")
            << open + "<key>a</key><string>abc<b>def</b>ghi</string>" + close << false
            << QStringList{u" 第 4 行, 第 26 列: <string> 中含有元素 <b>（混合内容）"_s};
        // The content is reported once the end tag has been read, hence column 27: 18 before the
        // text, 2 for the text and 7 for the end tag.
        QTest::newRow("a value inside true")
            << open + "<key>a</key><true>no</true>" + close << false
            << QStringList{u" 第 4 行, 第 27 列: <true> 中含有内容 \"no\"，写回时会丢失"_s};
        // Elsewhere a comment is kept as a note on its place, but a string is one piece of text
        // with no place inside it to put the comment back.
        QTest::newRow("a comment inside a string")
            << open + "<key>a</key><string>x<!-- why -->y</string>" + close << false
            << QStringList{u" 第 4 行, 第 33 列: <string> 的文本中含有 \"<!-- why -->\""_s};
        QTest::newRow("a comment inside a key") << open + "<key>a<!-- why --></key><true/>" + close << false
                                                << QStringList{u" 第 4 行, 第 18 列: <key> 的文本中含有"_s};
        QTest::newRow("text between the values of a dictionary")
            << open + "<key>a</key><true/>\n  loose words\n<key>b</key><true/>" + close << false
            << QStringList{u" 第 6 行, 第 1 列: (根字典) 中有不属于任何值的文本 \"loose words\""_s};
        // a is the key path of the array. Key, array tag, first integer and x fill 40 columns, so
        // the '<' that ends the text is in column 41.
        QTest::newRow("text between the elements of an array")
            << open + "<key>a</key><array><integer>1</integer>x<integer>2</integer></array>" + close << false
            << QStringList{u" 第 4 行, 第 41 列: a 中有不属于任何值的文本 \"x\""_s};
        QTest::newRow("a second root")
            << declaration + "<plist version=\"1.0\">\n<dict/>\n<dict><key>a</key><true/></dict>\n</plist>"
            << false << QStringList{u" 第 4 行, 第 6 列: 根字典之后还有 <dict> 元素"_s};
        // The reader doesn't go deeper in search of a dictionary: taking the inner one would lose
        // the array around it on writing.
        QTest::newRow("an array around the root")
            << declaration + "<plist version=\"1.0\">\n<array>\n<dict/>\n</array>\n</plist>" << false
            << QStringList{u" 第 3 行, 第 7 列: 未找到根字典元素: <plist> 中应为 <dict>，而是 <array>"_s};
        QTest::newRow("a string before the root")
            << declaration + "<plist version=\"1.0\">\n<string>note</string>\n<dict/>\n</plist>" << false
            << QStringList{u" 第 3 行, 第 8 列: 未找到根字典元素: <plist> 中应为 <dict>，而是 <string>"_s};
        QTest::newRow("text before the root")
            << declaration + "<plist version=\"1.0\">\nnote\n<dict/>\n</plist>" << false
            << QStringList{u" 第 4 行, 第 1 列: 根字典之外有文本 \"note\""_s};
        QTest::newRow("another document element")
            << declaration + "<array>\n<dict/>\n</array>" << false
            << QStringList{
                   u" 第 2 行, 第 7 列: 未找到根字典元素: 文档应以 <plist> 或 <dict> 为根元素，而是 <array>"_s};
        // The version attribute on plist is accepted, but a value has nowhere to keep one. The
        // start tag is 15 characters long after 12 for the key, which gives column 27.
        QTest::newRow("an attribute on a value")
            << open + "<key>a</key><string id=\"x\">v</string>" + close << false
            << QStringList{u" 第 4 行, 第 27 列: <string> 元素带有属性 id=\"x\"，写回时会丢失"_s};
    }

    void refusesHostileFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, unread);
        QFETCH(QStringList, fragments);
        const QString file = path(u"hostile.plist"_s);
        QVERIFY(writeAll(file, content));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QCOMPARE(result.status, PlistParseStatus::parseError);
        QVERIFY(result.map.isEmpty());
        // Two prefixes tell the stages apart: refused while loading the bytes, or while parsing
        // them. Both name the file, and the fragments are then looked for anywhere in the message.
        const QString prefix =
            unread ? u"加载 "_s + file + u" 文件时出错: "_s : u"解析文件内容时出错: "_s + file;
        QVERIFY2(result.message.startsWith(prefix), qPrintable(result.message));
        for (const QString &fragment : std::as_const(fragments))
            QVERIFY2(result.message.contains(fragment), qPrintable(fragment + u"\nin: "_s + result.message));
        // Messages can quote what the file holds, and a NUL among it could cut the text short
        // where it is shown.
        QVERIFY(!result.message.contains(QChar(u'\0')));
    }

    // A snippet or a configuration that is a FIFO, a link to a device, or larger than any
    // configuration: refused at once, before a byte is read, with what it is.
    void refusesFilesThatAreNoPlainFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Opening a FIFO for reading can block until a writer comes, and /dev/zero has no end, so
        // the kind of file has to be settled before the content is touched.
        QTest::newRow("fifo") << u"fifo"_s << u"不是普通文件，而是命名管道 (FIFO)，不予读取"_s;
        QTest::newRow("link to /dev/zero")
            << u"zero"_s << u"是指向 /dev/zero 的链接，不是普通文件，而是字符设备"_s;
        QTest::newRow("1 TB") << u"huge"_s << u"超过此类文件 64 MB 的上限，不予读取"_s;
    }

    void refusesFilesThatAreNoPlainFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // The number is the code of the row name's first character, 102 for fifo, 108 for link and
        // 49 for 1 TB, which keeps the three file names apart. A new row needs a different first
        // character.
        const QString file = path(u"special-"_s + QString::number(QTest::currentDataTag()[0]) + u".plist"_s);
        QFile::remove(file);
        QVERIFY(SpecialFiles::make(kind, file, "<plist><dict>"));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QCOMPARE(result.status, PlistParseStatus::parseError);
        // loadPlist has to pass on the reason from FileReader word for word. The read here takes
        // the same limit, maxPlistBytes, because the reason in the 1 TB row depends on it.
        QCOMPARE(result.message, u"加载 "_s + file + u" 文件时出错: "_s +
                                     FileReader::read(file, FileReader::maxPlistBytes).reason);
        QVERIFY2(result.message.contains(reason), qPrintable(result.message));
    }

    // Comments and processing instructions stay where they stood, each on a line of its own at the
    // indentation of what it stood beside; the text is stable over further round trips and
    // plistlib reads the same values.
    void keepsCommentsWhereTheyStood()
    {
        // The comments stand in awkward places: before the document type, on the same line as a
        // tag, between a key and its value, at the end of a dictionary, and around a whole entry
        // that is switched off.
        const QByteArray written =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- made by hand -->\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><!-- before the root -->\n"
            "<dict>\n"
            "\t<!-- ACPI first -->\n"
            "\t<key>ACPI</key> <!-- between key and value -->\n"
            "\t<dict>\n"
            "\t\t<key>Add</key>\n"
            "\t\t<array>\n"
            "\t\t\t<!-- my EC table --><dict><key>Path</key><string>SSDT-EC.aml</string><!-- last in Add[0] "
            "--></dict>\n"
            "\t\t\t<!--\n"
            "\t\t\t<dict><key>Path</key><string>SSDT-OFF.aml</string></dict>\n"
            "\t\t\t-->\n"
            "\t\t</array>\n"
            "\t\t<key>Quirks</key><dict><!-- nothing yet --></dict>\n"
            "\t\t<?editor fold=\"yes\"?>\n"
            "\t</dict>\n"
            "</dict>\n"
            "<!-- after the root -->\n"
            "</plist>\n"
            "<!-- the end -->\n";
        // The comment above the document type moves below it, and comments that shared a line get
        // their own. Tabs inside the multi-line comment stay, because its text is given back as it
        // was and isn't indented anew.
        const QString expected = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<!-- made by hand -->\n"
                                 "<plist version=\"1.0\">\n"
                                 "  <!-- before the root -->\n"
                                 "  <dict>\n"
                                 "    <!-- ACPI first -->\n"
                                 "    <key>ACPI</key>\n"
                                 "    <!-- between key and value -->\n"
                                 "    <dict>\n"
                                 "      <key>Add</key>\n"
                                 "      <array>\n"
                                 "        <!-- my EC table -->\n"
                                 "        <dict>\n"
                                 "          <key>Path</key>\n"
                                 "          <string>SSDT-EC.aml</string>\n"
                                 "          <!-- last in Add[0] -->\n"
                                 "        </dict>\n"
                                 "        <!--\n"
                                 "\t\t\t<dict><key>Path</key><string>SSDT-OFF.aml</string></dict>\n"
                                 "\t\t\t-->\n"
                                 "      </array>\n"
                                 "      <key>Quirks</key>\n"
                                 "      <dict>\n"
                                 "        <!-- nothing yet -->\n"
                                 "      </dict>\n"
                                 "      <?editor fold=\"yes\"?>\n"
                                 "    </dict>\n"
                                 "  </dict>\n"
                                 "  <!-- after the root -->\n"
                                 "</plist>\n"
                                 "<!-- the end -->"_s;
        const QString file = path(u"commented.plist"_s);
        QVERIFY(writeAll(file, written));
        const PlistParseResult read = PlistParser().loadPlist(file);
        QVERIFY2(read.status == PlistParseStatus::success, qPrintable(read.message));
        QVERIFY(read.inexact.isEmpty());
        QList<qint64> lines;
        QStringList markups;
        for (const PlistNoteAt &note : read.notes) {
            lines << note.line;
            markups << note.markup;
        }
        QCOMPARE(lines, (QList<qint64>{2, 4, 6, 7, 11, 11, 12, 16, 17, 20, 22}));
        QCOMPARE(markups.first(), u"<!-- made by hand -->"_s);
        QCOMPARE(markups.at(6),
                 u"<!--\n\t\t\t<dict><key>Path</key><string>SSDT-OFF.aml</string></dict>\n\t\t\t-->"_s);
        QCOMPARE(markups.at(8), u"<?editor fold=\"yes\"?>"_s);
        // The notes also travel inside the map, which is how plistText and savePlist can write
        // them without being handed read.notes.
        QCOMPARE(PlistParser::notesOf(read.map).size(), read.notes.size());
        QCOMPARE(PlistParser().plistText(read.map), expected);

        // Written and read again: the same text, the same values for plistlib.
        const QString again = path(u"commented-again.plist"_s);
        QVERIFY(PlistParser().savePlist(again, read.map));
        const PlistParseResult reread = PlistParser().loadPlist(again);
        QVERIFY2(reread.status == PlistParseStatus::success, qPrintable(reread.message));
        QCOMPARE(PlistParser().plistText(reread.map), expected);
        QVERIFY(reread.map == read.map);
        comparePlistlib(again, PlistValue(read.map));

        // Values that change keep the comments of their place; one that goes with its entry is lost,
        // and that is what lostNote names.
        PlistDict changed = reread.map;
        // A reference into changed, so the insert below already alters it: the old Quirks
        // dictionary goes, and with it the comment that stood inside.
        PlistDict &acpi = changed.find(u"ACPI"_s)->asDict();
        acpi.insert(u"Quirks"_s, PlistDict{{u"FadtEnableReset"_s, true}});
        changed.insert(u"ACPI"_s, PlistValue(acpi));
        // lostNote has to name the comment from Quirks and not those around ACPI, which belong to
        // the place and outlive the new value.
        QCOMPARE(PlistParser::lostNote(read.notes, changed)->markup, u"<!-- nothing yet -->"_s);
        PlistDict removed = reread.map;
        removed.find(u"ACPI"_s)->asDict().find(u"Add"_s)->asArray().removeFirst();
        const std::optional<PlistNoteAt> lost = PlistParser::lostNote(read.notes, removed);
        QVERIFY(lost);
        QCOMPARE(lost->markup, u"<!-- my EC table -->"_s);
        QCOMPARE(lost->line, 11);
        QVERIFY(!PlistParser::lostNote(read.notes, reread.map));
    }

    // Up to the limit a document reads whole, and every walk over its values (copy, compare,
    // write, read again) goes all the way down.
    void readsNestingUpToTheLimit_data()
    {
        QTest::addColumn<QString>("kinds");
        QTest::newRow("dictionaries and arrays") << u"mixed"_s;
        QTest::newRow("dictionaries") << u"dict"_s;
        QTest::newRow("arrays") << u"array"_s;
    }

    void readsNestingUpToTheLimit()
    {
        QFETCH(QString, kinds);
        const QString file = path(u"deep.plist"_s);
        // Exactly maxDepth levels, the counterpart to the row with maxDepth + 1 that must be
        // refused.
        QVERIFY(writeAll(file, TestFiles::nestedPlist(PlistParser::maxDepth, kinds)));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QVERIFY2(result.status == PlistParseStatus::success, qPrintable(result.message));
        // The root is level 1, and each step into a dictionary's k or an array's first element
        // adds one, so 512 levels take 511 steps.
        int levels = 1;
        PlistValue value = result.map.value(u"k"_s);
        for (; value.isDict() || value.isArray(); ++levels)
            value = value.isDict() ? value.toDict().value(u"k"_s) : value.toArray().value(0);
        QCOMPARE(levels, PlistParser::maxDepth);
        // The loop also ends when an entry is missing; the text found here proves that it got to
        // the bottom.
        QCOMPARE(value.toString(), u"innermost"_s);

        const QString written = path(u"deep-written.plist"_s);
        QVERIFY(PlistParser().savePlist(written, result.map));
        const PlistParseResult again = PlistParser().loadPlist(written);
        QVERIFY2(again.status == PlistParseStatus::success, qPrintable(again.message));
        QVERIFY(PlistValue(again.map) == PlistValue(result.map));
        const PlistDict copy = again.map;
        QVERIFY(copy == result.map);
    }

    void independentReaderRefusesWhatXmlForbids()
    {
        // The checker must be able to fail: a C0 control written as a reference is unreadable.
        const QString file = path(u"unreadable.plist"_s);
        QVERIFY(writeAll(file, "<plist><dict><key>a</key><string>&#x1;</string></dict></plist>"));
        QString error;
        // An undefined value marks a failed load. The error text must be filled as well, because
        // comparePlistlib decides by that text whether the load worked.
        QVERIFY(PlistlibCheck::load(file, &error).isUndefined());
        QVERIFY(!error.isEmpty());
    }

    void missingFileAndUnreadableText()
    {
        const QString missing = path(u"nothing-here.plist"_s);
        PlistParseResult result = PlistParser().loadPlist(missing);
        QCOMPARE(result.status, PlistParseStatus::fileNotFound);
        QCOMPARE(result.message, u"文件不存在: "_s + missing);

        const QString latin1 = path(u"latin1.plist"_s);
        // E9 opens a three-byte sequence in UTF-8, and '<' can't continue it. The text fails
        // before the XML is looked at, so the message has the prefix for loading and not the one
        // for parsing.
        QVERIFY(writeAll(latin1, "<plist><dict><key>\xE9</key><true/></dict></plist>"));
        result = PlistParser().loadPlist(latin1);
        QCOMPARE(result.status, PlistParseStatus::parseError);
        QVERIFY2(result.message.startsWith(u"加载 "_s + latin1 + u" 文件时出错: "_s),
                 qPrintable(result.message));

        // A folder exists, so it gives parseError; fileNotFound is kept for a path where nothing
        // is found.
        result = PlistParser().loadPlist(_dir.path());
        QCOMPARE(result.status, PlistParseStatus::parseError);
        QVERIFY(result.message.startsWith(u"加载 "_s));
    }

    void readsWhatOthersWrite_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<PlistValue>("expected");
        QTest::newRow("comments before the root")
            << QByteArray("<?xml version=\"1.0\"?>\n<!-- made by hand -->\n  <!DOCTYPE plist>\n<plist "
                          "version=\"1.0\">\n<!-- x "
                          "-->\n\t<dict><key>a</key><integer>1</integer></dict>\n</plist>\n")
            << PlistValue(PlistDict{{u"a"_s, 1}});
        // The later value wins but takes the earlier place: a becomes 2 and still precedes b,
        // which the comparison of keys in the test checks.
        QTest::newRow("repeated key keeps its first place")
            << QByteArray("<plist><dict><key>a</key><integer>1</integer><key>b</key><true/>"
                          "<key>a</key><integer>2</integer></dict></plist>")
            << PlistValue(PlistDict{{u"a"_s, 2}, {u"b"_s, true}});
        // Plain text, CDATA and both kinds of reference join into one string. A carriage return
        // given as a reference isn't subject to line-end conversion and has to survive.
        QTest::newRow("text from cdata and references")
            << QByteArray("<plist><dict><key>k&#x20;1</key><string>x<![CDATA[<y>]]>z&amp;&#x41;&#xD;"
                          "</string></dict></plist>")
            << PlistValue(PlistDict{{u"k 1"_s, u"x<y>z&A\r"_s}});
        // Blanks and line breaks are dropped before decoding: QUJD gives ABC and REVG gives DEF.
        QTest::newRow("data over lines")
            << QByteArray("<plist><dict><key>d</key><data>\n\t\tQUJD\n\t\tREVG\n\t</data></dict></plist>")
            << PlistValue(PlistDict{{u"d"_s, QByteArray("ABCDEF")}});
        // Three characters carry 18 bits, of which the first 16 are the bytes A and B. The missing
        // padding is tolerated, but the value is listed as inexact, as namesWhatItCannotWriteBack
        // checks for the same text.
        QTest::newRow("data without padding")
            << QByteArray("<plist><dict><key>d</key><data>QUI</data></dict></plist>")
            << PlistValue(PlistDict{{u"d"_s, QByteArray("AB")}});
        // A plus sign and outer blanks are accepted for numbers, in contrast to strings and keys,
        // where blanks belong to the value.
        QTest::newRow("signed numbers with blanks")
            << QByteArray("<plist><dict><key>i</key><integer> +42 </integer><key>j</key><integer>-7</integer>"
                          "<key>r</key><real> 2.5E3 </real></dict></plist>")
            << PlistValue(PlistDict{{u"i"_s, 42}, {u"j"_s, -7}, {u"r"_s, 2500.0}});
        QTest::newRow("a bare dictionary as the document")
            << QByteArray("<dict><key>k</key><string>v</string></dict>")
            << PlistValue(PlistDict{{u"k"_s, u"v"_s}});
        QTest::newRow("comments and blanks between values")
            << QByteArray("<plist><dict> <!-- a --> <key>a</key><false/>\n"
                          "<key>b</key><array><!-- c --><integer>1</integer> <integer>2</integer></array>"
                          "</dict></plist>")
            << PlistValue(PlistDict{{u"a"_s, false}, {u"b"_s, PlistArray{1, 2}}});
        // The string has no key, so it can't go into the map; loading still succeeds, and the loss
        // is left to the inexact list.
        QTest::newRow("a stray element is read (and named as inexact)")
            << QByteArray("<plist><dict><string>stray</string><key>a</key><false/></dict></plist>")
            << PlistValue(PlistDict{{u"a"_s, false}});
        // The first two elements give an empty key with an empty string. A true written with
        // separate start and end tags passes as long as nothing stands between them.
        QTest::newRow("self-closed and empty")
            << QByteArray("<plist><dict><key/><string/><key>e</key><dict></dict><key>f</key><array></array>"
                          "<key>t</key><true></true></dict></plist>")
            << PlistValue(PlistDict{
                   {QString(), QString()}, {u"e"_s, PlistDict()}, {u"f"_s, PlistArray()}, {u"t"_s, true}});
        // The UTF-8 mark is skipped, unlike the UTF-16 and UTF-32 ones, which lead to a refusal.
        QTest::newRow("byte-order mark")
            << QByteArray(
                   "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict><key>a</key><true/>"
                   "</dict></plist>")
            << PlistValue(PlistDict{{u"a"_s, true}});
        QTest::newRow("the standard document type")
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                   "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\"><dict><key>a</key><string>&lt;&amp;&#x41;</string></dict></plist>")
            << PlistValue(PlistDict{{u"a"_s, u"<&A"_s}});
        QTest::newRow("date")
            << QByteArray("<plist><dict><key>d</key><date>2020-02-29T12:00:00Z</date></dict></plist>")
            << PlistValue(PlistDict{{u"d"_s, QDateTime(QDate(2020, 2, 29), QTime(12, 0), Qt::UTC)}});
    }

    void readsWhatOthersWrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(PlistValue, expected);
        const QString file = path(u"foreign.plist"_s);
        QVERIFY(writeAll(file, content));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QVERIFY2(result.status == PlistParseStatus::success, qPrintable(result.message));
        QVERIFY(PlistValue(result.map) == expected);
        QCOMPARE(result.map.keys(), expected.toDict().keys());
    }

    // What the reader can hold only in a changed form is read, and named by its key path, so that
    // whoever would write the document back can refuse to.
    void namesWhatItCannotWriteBack_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("inexact"); // "path: start of the reason"
        // head opens the root and two nested dictionaries and tail closes the three, so a key
        // placed between them has a path starting with PlatformInfo/Generic.
        const QByteArray head = "<plist><dict><key>PlatformInfo</key><dict><key>Generic</key><dict>";
        const QByteArray tail = "</dict></dict></dict></plist>";
        // Ten letters from the Base64 alphabet, but ten isn't a multiple of four, so the text
        // isn't valid with padding. Writing back the decoded bytes would replace the placeholder
        // with something else.
        QTest::newRow("placeholder data")
            << head + "<key>ROM</key><data>FILLTHISIN</data>" + tail
            << QStringList{
                   u"PlatformInfo/Generic/ROM: <data> 不是带填充的有效 Base64 文本: \"FILLTHISIN\""_s};
        QTest::newRow("data without padding")
            << head + "<key>ROM</key><data>QUI</data>" + tail
            << QStringList{u"PlatformInfo/Generic/ROM: <data> 不是带填充的有效 Base64"_s};
        // J stands for 9, binary 001001, and with one padding character its last two bits, 01, are
        // left over. QUJ= decodes to AB, but AB is encoded as QUI=, so the text wouldn't come
        // back.
        QTest::newRow("data with stray bits") << head + "<key>ROM</key><data>QUJ=</data>" + tail
                                              << QStringList{u"PlatformInfo/Generic/ROM: <data>"_s};
        QTest::newRow("data with a character outside Base64")
            << head + "<key>ROM</key><data>QU!J</data>" + tail
            << QStringList{u"PlatformInfo/Generic/ROM: <data> 不是带填充的有效 Base64 文本: \"QU!J\""_s};
        // Elements count from 0: the empty dictionary is Patch[0], so the unpadded Find is in
        // Patch[1].
        QTest::newRow("array elements by index")
            << QByteArray("<plist><dict><key>ACPI</key><dict><key>Patch</key><array><dict/><dict>"
                          "<key>Find</key><data>AAA</data></dict></array></dict></dict></plist>")
            << QStringList{u"ACPI/Patch[1]/Find: <data>"_s};
        // Both strings have the same path and the map has room for one, so the first value is
        // lost; the key is named once.
        QTest::newRow("key given twice")
            << head + "<key>MLB</key><string>A</string><key>MLB</key><string>B</string>" + tail
            << QStringList{u"PlatformInfo/Generic/MLB: 键重复出现"_s};
        QTest::newRow("element outside any key")
            << head + "<string>stray</string><key>MLB</key><string>A</string>" + tail
            << QStringList{u"PlatformInfo/Generic: 字典中的 <string> 元素不属于任何键"_s};
        // The writer gives dates in whole seconds, so the 250 milliseconds would be lost.
        QTest::newRow("date finer than seconds")
            << head + "<key>D</key><date>2020-02-29T12:00:00.250Z</date>" + tail
            << QStringList{u"PlatformInfo/Generic/D: <date>"_s};
        // The same path is named twice for different reasons: the first value for its missing
        // padding, the second for repeating the key. QUJD by itself is exact.
        QTest::newRow("all of them in document order")
            << head + "<key>ROM</key><data>QUI</data><key>ROM</key><data>QUJD</data>" + tail
            << QStringList{u"PlatformInfo/Generic/ROM: <data>"_s, u"PlatformInfo/Generic/ROM: 键重复出现"_s};
        // Forms the writer changes only in their text keep their values: nothing to name.
        QTest::newRow("exact values in other forms")
            << head +
                   "<key>ROM</key><data>\n\t\tQUJD\n\t\tREVG\n\t</data><key>E</key><data></data>"
                   "<key>I</key><integer> +42 </integer><key>R</key><real>2.5E3</real>"
                   "<key>D</key><date>2020-02-29T12:00:00Z</date>" +
                   tail
            << QStringList();
    }

    void namesWhatItCannotWriteBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, inexact);
        const QString file = path(u"inexact.plist"_s);
        QVERIFY(writeAll(file, content));
        const PlistParseResult result = PlistParser().loadPlist(file);
        QVERIFY2(result.status == PlistParseStatus::success, qPrintable(result.message));
        QStringList named;
        for (const PlistInexactValue &value : result.inexact)
            named << value.keyPath + u": "_s + value.reason;
        // The sizes are compared first because the loop below reads inexact by the indexes of
        // named; a mismatch ends the test before that.
        QCOMPARE(named.size(), inexact.size());
        for (qsizetype i = 0; i < named.size(); ++i)
            QVERIFY2(named.at(i).startsWith(inexact.at(i)), qPrintable(named.join(u'\n')));
    }

    // The boot loaders' own sample configurations: read, written, and read back by plistlib
    // with the same values in the same order.
    void sampleConfigsSurviveARoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("OpenCore Sample") << u"opencore-Sample.plist"_s;
        QTest::newRow("OpenCore SampleCustom") << u"opencore-SampleCustom.plist"_s;
        QTest::newRow("Clover config-sample") << u"clover-config-sample.plist"_s;
    }

    void sampleConfigsSurviveARoundTrip()
    {
        QFETCH(QString, name);
        // The sample files are read where they lie, outside the temporary folder; the rewritten
        // copies go to _dir under the same name.
        const QString original = TestPaths::configsDir() + u'/' + name;
        QVERIFY2(QFile::exists(original), qPrintable(original));

        const PlistParseResult loaded = PlistParser().loadPlist(original);
        QVERIFY2(loaded.status == PlistParseStatus::success, qPrintable(loaded.message));
        QVERIFY(loaded.map.contains(u"ACPI"_s));
        // An empty inexact list means that no value in the file had to be changed to be held,
        // which the strict comparisons below depend on.
        QVERIFY(loaded.inexact.isEmpty());

        QString error;
        // plistlib's view of the untouched original is the reference for three comparisons: our
        // reading of it, plistlib's reading of what we wrote, and our own reading of the same.
        const QJsonValue reference = PlistlibCheck::load(original, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Our reader agrees with plistlib on the original...
        QCOMPARE(PlistlibCheck::canonical(loaded.map), reference);

        // ...and what we write reads back, for plistlib and for us, as the same values.
        const QString written = path(name);
        QVERIFY(PlistParser().savePlist(written, loaded.map));
        QCOMPARE(PlistlibCheck::load(written, &error), reference);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const PlistParseResult reloaded = PlistParser().loadPlist(written);
        QVERIFY(reloaded.status == PlistParseStatus::success);
        QCOMPARE(PlistlibCheck::canonical(reloaded.map), reference);
        const QString again = path(u"again-"_s + name);
        QVERIFY(PlistParser().savePlist(again, reloaded.map));
        // The second write starts from values read out of the first, so equal bytes show that the
        // format has settled.
        QCOMPARE(readFile(again), readFile(written));
    }

    void enumerationsPrintTheirNames()
    {
        // The printed name is the type, a dot and the enumerator, compared in full, so renaming an
        // enumerator or type without its text shows here.
        QCOMPARE(plistParseStatusName(PlistParseStatus::success), u"PlistParseStatus.success"_s);
        QCOMPARE(plistParseStatusName(PlistParseStatus::fileNotFound), u"PlistParseStatus.fileNotFound"_s);
        QCOMPARE(plistParseStatusName(PlistParseStatus::parseError), u"PlistParseStatus.parseError"_s);
        QCOMPARE(plistTypeName(PlistType::openCore), u"PlistType.openCore"_s);
        QCOMPARE(plistTypeName(PlistType::clover), u"PlistType.clover"_s);
        QCOMPARE(plistTypeName(PlistType::unknown), u"PlistType.unknown"_s);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlistParser)
#include "tst_plistparser.moc"
