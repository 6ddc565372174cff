// The text of an edited document that keeps the file's own form: a table of small byte cases, each
// the file as read, an edit of its values and the exact bytes that must come out; every result
// reads back (with our reader and with python3's plistlib) as exactly the edited document.
#include "acpi/PlistRewriter.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

using Edit = std::function<void(PlistDict &)>;
// A test table stores its cells through Qt's meta-type system, so the std::function type is
// declared to it before addColumn and QFETCH use it for the edit column. The macro has to stand
// outside any namespace, which is why the alias is not in the anonymous one below.
Q_DECLARE_METATYPE(Edit)

namespace {

// Ends with a line break, so the body given to doc() starts at column zero and its root element
// has no indentation unless the body brings some.
const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n";

// The body brings its own last line break. Without one the closing plist tag lands on the same
// line as the root, which the one-line row of styleOf_data() does on purpose.
QByteArray doc(const QByteArray &body)
{
    return head + body + "</plist>\n";
}

// Takes a copy because QByteArray::replace changes its object in place. The text must have plain
// LF ends: a CR LF already in it would come out as CR CR LF.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The value at a path of dictionary keys.
PlistValue &at(PlistDict &root, const QStringList &path)
{
    // The first key is looked up in the root itself, the others in the dictionary found before.
    // For Quirks, A the loop runs once, with i = 1. The path must have at least one key and each
    // key must exist, since the pointers are followed without a check.
    PlistValue *value = root.find(path.first());
    for (qsizetype i = 1; i < path.size(); ++i)
        value = value->asDict().find(path.at(i));
    // The reference points into the root, so that a change made through it is a change of the
    // edited document.
    return *value;
}

PlistValue noted(PlistValue value, const QStringList &before)
{
    // Starts from the notes the value already has, so that replacing the text before it loses
    // nothing else they hold. A value without notes starts from empty ones.
    PlistNotes notes = value.notes() ? *value.notes() : PlistNotes();
    notes.before = before;
    value.setNotes(notes);
    return value;
}

// The expected bytes of the appended entry list Comment, Enabled and Path in just this order, so a
// change here has to be made there too.
PlistDict addEntry(const QString &path)
{
    return PlistDict{{u"Comment"_s, u"new"_s}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

} // namespace

// Each function ending in _data fills a table, and Qt Test runs the function of the same name once
// per row. The rows share one temporary directory.
class TestPlistRewriter : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // The bytes go through a real file because the parser loads from a path. The file stays on
    // disk afterwards, and rewrite() relies on that to let Python read the same bytes. A name used
    // again by the next row is overwritten.
    PlistParseResult read(const QByteArray &bytes, const QString &name)
    {
        const QString path = _dir.filePath(name);
        TestFiles::writeFile(path, bytes);
        return PlistParser().loadPlist(path);
    }

private slots:
    // Qt Test calls this before the other tests and runs none of them if it fails, so read() does
    // not write into a directory that could not be created.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // An empty expected column means that the original must come back byte for byte. The whole
    // column tells whether the rewriter must give a reason for not editing in place.
    void rewrite_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("whole"); // written anew, with a reason

        const Edit nothing = [](PlistDict &) {};
        // Base of several rows. Their expected bytes are made by replace() on a copy, which
        // changes all matches, so the text searched for must occur once. A tab followed by the
        // closing dict tag does: the root's own closing tag stands at column zero.
        const QByteArray quirks = doc("<dict>\n"
                                      "\t<key>Quirks</key>\n"
                                      "\t<dict>\n"
                                      "\t\t<key>A</key>\n"
                                      "\t\t<false/>\n"
                                      "\t</dict>\n"
                                      "</dict>\n");

        // Whatever the file holds stays as it is while nothing changes: its head, comments, blank
        // lines, mixed line ends, open and self-closed empty elements, references, wrapped data.
        QTest::newRow("unchanged keeps every byte")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- mine -->\r\n<plist version=\"1.0\">\n"
                          "<dict>\r\n\n"
                          "    <key>a &amp; b</key>   <string>&#x41;<![CDATA[<x>]]></string>\n"
                          "\t<key>Blob</key>\n\t<data>\n\tAAEC\n\tAwQ=\n\t</data>\n"
                          "\t<key>Empty</key><string></string>\n"
                          "\t<key>List</key>\n\t<array   />\n"
                          "\t<key>N</key>\n\t<integer> 5 </integer>\n"
                          "</dict >\n</plist>")
            << nothing << QByteArray() << false;
        // Inserting under a key that exists changes its value. The key, its place and the
        // whitespace around it must come out untouched.
        QTest::newRow("quirk set in place")
            << quirks << Edit([](PlistDict &root) { at(root, {u"Quirks"_s}).asDict().insert(u"A"_s, true); })
            << QByteArray(quirks).replace("<false/>", "<true/>") << false;
        QTest::newRow("key added, tabs")
            << quirks << Edit([](PlistDict &root) { at(root, {u"Quirks"_s}).asDict().insert(u"B"_s, true); })
            << QByteArray(quirks).replace("\t</dict>", "\t\t<key>B</key>\n\t\t<true/>\n\t</dict>") << false;
        // The conversion is the outermost call, so the head and the closing plist tag get CR LF as
        // well and the file has no mixed line ends.
        const QByteArray spaced = crlf(doc("<dict>\n"
                                           "    <key>Quirks</key>\n"
                                           "    <dict>\n"
                                           "        <key>A</key>\n"
                                           "        <false/>\n"
                                           "    </dict>\n"
                                           "</dict>\n"));
        // Each level adds one step of four blanks: key B stands at eight like its sibling A, key C
        // at twelve. The inserted text spells out its CR LF because the original was converted
        // before the replacement.
        QTest::newRow("dict added, four blanks, CR LF")
            << spaced << Edit([](PlistDict &root) {
                   at(root, {u"Quirks"_s}).asDict().insert(u"B"_s, PlistDict{{u"C"_s, 1}});
               })
            << QByteArray(spaced).replace("    </dict>", "        <key>B</key>\r\n        <dict>\r\n"
                                                         "            <key>C</key>\r\n"
                                                         "            <integer>1</integer>\r\n"
                                                         "        </dict>\r\n    </dict>")
            << false;

        const QByteArray add = doc("<dict>\n"
                                   "\t<key>Add</key>\n"
                                   "\t<array>\n"
                                   "\t\t<dict>\n"
                                   "\t\t\t<key>Path</key>\n"
                                   "\t\t\t<string>A.aml</string>\n"
                                   "\t\t</dict>\n"
                                   "\t</array>\n"
                                   "</dict>\n");
        // The new dictionary takes the depth of the entry before it, two tabs, and its keys stand
        // at three. It is written with all its keys although the older entry has Path alone.
        QTest::newRow("entry appended to an array")
            << add
            << Edit([](PlistDict &root) { at(root, {u"Add"_s}).asArray().append(addEntry(u"B.aml"_s)); })
            << QByteArray(add).replace("\t</array>", "\t\t<dict>\n\t\t\t<key>Comment</key>\n"
                                                     "\t\t\t<string>new</string>\n"
                                                     "\t\t\t<key>Enabled</key>\n\t\t\t<true/>\n"
                                                     "\t\t\t<key>Path</key>\n"
                                                     "\t\t\t<string>B.aml</string>\n"
                                                     "\t\t</dict>\n\t</array>")
            << false;
        // Needs an array under List in the row's document. The three growing rows and the closing
        // comment row share it.
        const Edit appendX = [](PlistDict &root) { at(root, {u"List"_s}).asArray().append(u"x"_s); };
        for (const auto &[row, empty] :
             {std::pair{"self-closed array grows", QByteArray("<array/>")},
              std::pair{"open empty array grows", QByteArray("<array></array>")},
              std::pair{"empty array on two lines grows", QByteArray("<array>\n\t</array>")}}) {
            // All three spellings of an empty array must end in the same bytes. The new string
            // goes one step deeper than the key, at two tabs, and the closing tag comes back to
            // the key's one tab.
            QTest::newRow(row) << doc("<dict>\n\t<key>List</key>\n\t" + empty + "\n</dict>\n") << appendX
                               << doc("<dict>\n\t<key>List</key>\n\t<array>\n\t\t<string>x</string>\n"
                                      "\t</array>\n</dict>\n")
                               << false;
        }
        // A section the file lacks goes in at the depth of its siblings, empty elements written as
        // the file writes them.
        const QByteArray acpi = doc("    <dict>\n"
                                    "        <key>ACPI</key>\n"
                                    "        <dict>\n"
                                    "            <key>Add</key>\n"
                                    "            <array></array>\n"
                                    "            <key>Id</key>\n"
                                    "            <data></data>\n"
                                    "        </dict>\n"
                                    "    </dict>\n");
        // The root itself is indented by four blanks here, so the new key belongs at twelve.
        // Counting nesting levels from column zero would give eight; the siblings give the right
        // depth.
        QTest::newRow("section created, open empties")
            << acpi
            << Edit([](PlistDict &root) { at(root, {u"ACPI"_s}).asDict().insert(u"Patch"_s, PlistArray()); })
            << QByteArray(acpi).replace("        </dict>\n    </dict>", "            <key>Patch</key>\n"
                                                                        "            <array></array>\n"
                                                                        "        </dict>\n    </dict>")
            << false;
        // This file has no empty array, dictionary or string to take the form from, and the
        // self-closed one is expected.
        QTest::newRow("section created, self-closed")
            << quirks << Edit([](PlistDict &root) { root.insert(u"Patch"_s, PlistArray()); })
            << QByteArray(quirks).replace("\t</dict>\n</dict>",
                                          "\t</dict>\n\t<key>Patch</key>\n\t<array/>\n</dict>")
            << false;

        // An older entry goes with the text before it; the comment it carried goes with the entry
        // that takes over.
        const QByteArray tables = doc("<dict>\n"
                                      "\t<key>List</key>\n"
                                      "\t<array>\n"
                                      "\t\t<!-- ours, older -->\n"
                                      "\t\t<string>OLD.aml</string>\n"
                                      "\t\t<string>USER.aml</string>\n"
                                      "\t</array>\n"
                                      "</dict>\n");
        QTest::newRow("entry removed, its comment handed on")
            << tables << Edit([](PlistDict &root) {
                   PlistArray &list = at(root, {u"List"_s}).asArray();
                   // The comment is copied out before removeFirst(), because the notes that hold
                   // it go away with the entry.
                   const QStringList comment = list.first().notes()->before;
                   list.removeFirst();
                   list.append(noted(PlistValue(u"NEW.aml"_s), comment));
               })
            << doc("<dict>\n\t<key>List</key>\n\t<array>\n\t\t<string>USER.aml</string>\n"
                   "\t\t<!-- ours, older -->\n\t\t<string>NEW.aml</string>\n\t</array>\n</dict>\n")
            << false;
        // The new names go directly after the opening tag, above the older comment, which stays
        // attached to OLD.aml.
        QTest::newRow("names put first")
            << tables << Edit([](PlistDict &root) {
                   PlistArray &list = at(root, {u"List"_s}).asArray();
                   // Prepending turns the order round, so the second name goes in first.
                   list.prepend(PlistValue(u"SSDT-2.aml"_s));
                   list.prepend(PlistValue(u"SSDT-1.aml"_s));
               })
            << QByteArray(tables).replace("\t<array>\n", "\t<array>\n\t\t<string>SSDT-1.aml</string>\n"
                                                         "\t\t<string>SSDT-2.aml</string>\n")
            << false;
        // The reverse of adding a key: the key, its value and the line breaks and tabs that came
        // with them all go, which leaves exactly the document without B.
        QTest::newRow("key removed")
            << QByteArray(quirks).replace("\t</dict>\n", "\t\t<key>B</key>\n\t\t<true/>\n\t</dict>\n")
            << Edit([](PlistDict &root) { at(root, {u"Quirks"_s}).asDict().remove(u"B"_s); }) << quirks
            << false;
        // The comment follows the last entry and precedes none, so the appended string has to go
        // between that entry and the comment.
        QTest::newRow("closing comment stays last")
            << doc("<dict>\n\t<key>List</key>\n\t<array>\n\t\t<string>a</string>\n\t\t<!-- end "
                   "-->\n\t</array>\n"
                   "</dict>\n")
            << appendX
            << doc("<dict>\n\t<key>List</key>\n\t<array>\n\t\t<string>a</string>\n\t\t<string>x</string>\n"
                   "\t\t<!-- end -->\n\t</array>\n</dict>\n")
            << false;
        // The note is set on the value, yet its text must come out before the key, since key and
        // value form one entry of the dictionary.
        QTest::newRow("comment added before a kept entry") << quirks << Edit([](PlistDict &root) {
            PlistValue &value = at(root, {u"Quirks"_s, u"A"_s});
            value = noted(value, {u"<!-- added -->"_s});
        }) << QByteArray(quirks).replace("\t\t<key>A</key>", "\t\t<!-- added -->\n\t\t<key>A</key>")
                                                           << false;
        QTest::newRow("blank lines stay, the new entry has none")
            << doc("<dict>\n\t<key>A</key>\n\t<true/>\n\n\t<key>B</key>\n\t<true/>\n</dict>\n")
            << Edit([](PlistDict &root) { root.insert(u"C"_s, false); })
            << doc("<dict>\n\t<key>A</key>\n\t<true/>\n\n\t<key>B</key>\n\t<true/>\n\t<key>C</key>\n\t<false/"
                   ">\n"
                   "</dict>\n")
            << false;
        // There is no whitespace between the siblings here, so none may be added, not even inside
        // the new nested dictionary. The two edits also touch an inner container and the one
        // around it in a single pass.
        QTest::newRow("elements on one line")
            << doc("<dict><key>L</key><array><string>a</string></array></dict>\n")
            << Edit([](PlistDict &root) {
                   at(root, {u"L"_s}).asArray().append(u"b"_s);
                   root.insert(u"D"_s, PlistDict{{u"x"_s, 1}});
               })
            << doc("<dict><key>L</key><array><string>a</string><string>b</string></array>"
                   "<key>D</key><dict><key>x</key><integer>1</integer></dict></dict>\n")
            << false;
        // The changed value loses its CDATA form and is escaped as plain text, while the data
        // before it, which did not change, keeps its line wrapping.
        QTest::newRow("changed text escaped, wrapped data kept")
            << doc("<dict>\n\t<key>Blob</key>\n\t<data>\n\tAAEC\n\tAwQ=\n\t</data>\n"
                   "\t<key>T</key>\n\t<string><![CDATA[x<y]]></string>\n</dict>\n")
            << Edit([](PlistDict &root) { root.insert(u"T"_s, u"x<z & w"_s); })
            << doc("<dict>\n\t<key>Blob</key>\n\t<data>\n\tAAEC\n\tAwQ=\n\t</data>\n"
                   "\t<key>T</key>\n\t<string>x&lt;z &amp; w</string>\n</dict>\n")
            << false;
        // The key stays and the whole element after it is replaced, with the contents of the new
        // array one step deeper.
        QTest::newRow("value of another kind")
            << quirks << Edit([](PlistDict &root) { root.insert(u"Quirks"_s, PlistArray{1}); })
            << doc("<dict>\n\t<key>Quirks</key>\n\t<array>\n\t\t<integer>1</integer>\n\t</array>\n</dict>\n")
            << false;
        // Offsets count UTF-16 units, as the reader does: text beyond the BMP before the edit.
        QTest::newRow("text beyond the BMP, a processing instruction")
            << crlf(doc("<dict>\n\t<key>\xF0\x9F\x98\x80</key>\n\t<string>\xC3\xA9\xF0\x9F\x98\x80</string>\n"
                        "\t<?editor fold?>\n\t<key>Quirks</key>\n\t<dict/>\n</dict>\n"))
            << Edit([](PlistDict &root) { at(root, {u"Quirks"_s}).asDict().insert(u"A"_s, true); })
            << crlf(doc("<dict>\n\t<key>\xF0\x9F\x98\x80</key>\n\t<string>\xC3\xA9\xF0\x9F\x98\x80</string>\n"
                        "\t<?editor fold?>\n\t<key>Quirks</key>\n\t<dict>\n\t\t<key>A</key>\n\t\t<true/>\n"
                        "\t</dict>\n</dict>\n"))
            << false;
        // The mark takes three bytes in the file but at most one UTF-16 unit once decoded, so a
        // miscount would move the edit away from the false element.
        QTest::newRow("byte-order mark kept")
            << "\xEF\xBB\xBF" + quirks
            << Edit([](PlistDict &root) { at(root, {u"Quirks"_s}).asDict().insert(u"A"_s, true); })
            << "\xEF\xBB\xBF" + QByteArray(quirks).replace("<false/>", "<true/>") << false;

        // What cannot be placed is written whole, in the file's style, and said.
        const QByteArray whole =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "\t<dict>\n\t\t<key>A</key>\n\t\t<true/>\n\t\t<key>B</key>\n\t\t<true/>\n\t</dict>\n"
            "</plist>";
        const Edit addB = [](PlistDict &root) { root.insert(u"B"_s, true); };
        // Two A elements in the text stand against one A in the dictionary, which holds the later
        // value, true. The expected text shows the other way of writing: the root is indented by
        // one tab and no line break follows the closing plist tag.
        QTest::newRow("a key given twice")
            << doc("<dict>\n\t<key>A</key>\n\t<false/>\n\t<key>A</key>\n\t<true/>\n</dict>\n") << addB
            << whole << true;
        QTest::newRow("a comment outside the root dropped")
            << doc("<dict>\n\t<key>A</key>\n\t<true/>\n</dict>\n").replace("<plist", "<!-- gone -->\n<plist")
            << Edit([](PlistDict &root) {
                   // A comment before the plist element is kept in the notes of the root
                   // dictionary, so clearing them is what drops it.
                   root.setNotes(PlistNotes());
                   root.insert(u"B"_s, true);
               })
            << whole << true;
    }

    void rewrite()
    {
        QFETCH(QByteArray, original);
        QFETCH(Edit, edit);
        QFETCH(QByteArray, expected);
        QFETCH(bool, whole);
        const PlistParseResult source = read(original, u"original.plist"_s);
        QVERIFY2(source.status == PlistParseStatus::success, qPrintable(source.message));
        PlistDict edited = source.map;
        edit(edited);

        // The rewriter is given the source as read and the edited document, not the edit, so it
        // has to find the differences itself. The edit worked on a copy of the map.
        const PlistRewriter::Result result = PlistRewriter::rewrite(source.source, edited);
        QCOMPARE(result.bytes, expected.isEmpty() ? original : expected);
        // The field holds the reason as text, and an empty one means that the file's own form was
        // kept.
        QCOMPARE(!result.rewrittenWhole.isEmpty(), whole);

        // Both readers take it for exactly the edited document.
        const PlistParseResult reread = read(result.bytes, u"rewritten.plist"_s);
        QVERIFY2(reread.status == PlistParseStatus::success, qPrintable(reread.message));
        // Comparing bytes alone would not show that a row's expected text is itself wrong. Reading
        // it back ties it to the edited document.
        QVERIFY(PlistRewriter::sameText(reread.map, edited));
        QString error;
        // Loads the file that the read() just above wrote, so it has to come after it. An
        // undefined value means that Python could not load it, and the error text then explains
        // the failure.
        const QJsonValue python = PlistlibCheck::load(_dir.filePath(u"rewritten.plist"_s), &error);
        QVERIFY2(!python.isUndefined(), qPrintable(error));
        QCOMPARE(python, PlistlibCheck::canonical(PlistValue(edited)));
    }

    // What is written new follows the file: its most common indentation step, its line ends, its
    // empty elements.
    void styleOf_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("indentUnit");
        QTest::addColumn<QString>("lineBreak");
        QTest::addColumn<bool>("openEmptyElements");
        const QByteArray nested = doc("<dict>\n\t<key>A</key>\n\t<dict>\n\t\t<key>B</key>\n\t\t<string/>\n"
                                      "\t</dict>\n</dict>\n");
        // The steps in this document are all one tab, from the root to A and from A to B, and its
        // one empty string is self-closed.
        QTest::newRow("tabs") << nested << u"\t"_s << u"\n"_s << false;
        // The tabs become blanks before the line ends are converted; the two replacements do not
        // affect each other.
        QTest::newRow("four blanks, CR LF")
            << crlf(QByteArray(nested).replace("\t", "    ")) << u"    "_s << u"\r\n"_s << false;
        // The string is the one empty element of the document, so spelling it open is enough to
        // turn the flag to true.
        QTest::newRow("two blanks, open empties")
            << QByteArray(nested).replace("\t", "  ").replace("<string/>", "<string></string>") << u"  "_s
            << u"\n"_s << true;
        // Nothing is indented, so there is no step to measure and two blanks are expected. The
        // line breaks of the head are still there.
        QTest::newRow("one line: the program's own")
            << doc("<dict><key>A</key><true/></dict>") << u"  "_s << u"\n"_s << false;
    }

    void styleOf()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, indentUnit);
        QFETCH(QString, lineBreak);
        QFETCH(bool, openEmptyElements);
        const PlistParseResult source = read(original, u"style.plist"_s);
        QVERIFY2(source.status == PlistParseStatus::success, qPrintable(source.message));
        // Works on the same parsed source that rewrite() hands to the rewriter, so both tests look
        // at the file in the same form.
        const PlistTextStyle style = PlistRewriter::styleOf(source.source);
        QCOMPARE(style.indentUnit, indentUnit);
        QCOMPARE(style.lineBreak, lineBreak);
        QCOMPARE(style.openEmptyElements, openEmptyElements);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestPlistRewriter)
#include "tst_plistrewriter.moc"
