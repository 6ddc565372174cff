/*
 * Tests how FileIntegrity computes SHA-256 digests of files, compares them with an expected digest
 * or with a list of checksums, and reads such a list from JSON. The file tests write small files
 * into a temporary folder, mostly with the content "abc", and compare against the two known
 * digests below. Failures are expected as an empty digest, a status or an error text.
 */
#include "core/FileIntegrity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

// Both digests are 64 lower-case hex digits, the form digestFile returns.
const QString digestOfAbc = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
const QString digestOfNothing = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;

// Returns the path of the new file, or an empty string if it could not be opened. The file is
// closed when the function returns, so the bytes are on disk before a digest is taken. The folder
// must outlive the use of the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

} // namespace

// SHA-256 of tool files and their check against a checksum list.
class TestFileIntegrity : public QObject {
    Q_OBJECT
private slots:
    void digestFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("digest");
        QTest::newRow("abc") << QByteArray("abc") << digestOfAbc;
        QTest::newRow("empty file") << QByteArray() << digestOfNothing;
    }

    void digestFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, digest);
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"tool"_s, bytes);
        QString error;
        QCOMPARE(FileIntegrity().digestFile(path, &error), digest);
        // Success must leave the error text empty, so a caller may tell the outcomes apart by it.
        QVERIFY(error.isEmpty());
    }

    void digestOfLargeFileMatchesWholeBuffer()
    {
        // Read in pieces: the digest must not depend on how the file is read.
        QByteArray bytes;
        // Each value is cut to one byte: i = 37 gives 259, which is stored as 3. The reference
        // digest is then taken from the same bytes in memory.
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 7));
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"big"_s, bytes);
        QCOMPARE(FileIntegrity().digestFile(path),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    void missingFileIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"absent"_s);
        QString error;
        // Failure is shown by an empty digest. That is why a comparison with an empty expected
        // digest needs the separate check below.
        QVERIFY(FileIntegrity().digestFile(path, &error).isEmpty());
        QCOMPARE(error, u"File not found: "_s + path);
        // A missing file never matches, not even an empty expectation.
        QVERIFY(!FileIntegrity().verifyFile(path, QString()));
        QVERIFY(!FileIntegrity().verifyFileWithResult(path, digestOfNothing).digestsMatch);
        // A folder exists but has no content to digest, so it does not match either.
        QVERIFY(!FileIntegrity().verifyFile(dir.path(), digestOfNothing));
    }

    void verifyFile_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << digestOfAbc << true;
        // Checksum files often carry capitals or a line end, so case and surrounding blanks must
        // not count.
        QTest::newRow("upper case, blanks around") << u"  "_s + digestOfAbc.toUpper() + u"\n"_s << true;
        // The first 63 digits are kept and the last one, d, becomes e.
        QTest::newRow("one digit off") << digestOfAbc.left(63) + u"e"_s << false;
        QTest::newRow("empty") << QString() << false;
        // The first 32 digits are right, but a digest has to match in full.
        QTest::newRow("prefix only") << digestOfAbc.left(32) << false;
    }

    void verifyFile()
    {
        QFETCH(QString, expected);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"tool"_s, "abc");
        QCOMPARE(FileIntegrity().verifyFile(path, expected), matches);
        // Both ways of asking have to give the same answer for the same input.
        QCOMPARE(FileIntegrity().verifyFileWithResult(path, expected).digestsMatch, matches);
    }

    void verifyAgainstList_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QVariantMap>("list");
        QTest::addColumn<int>("status");
        const QVariantMap good{{u"linux/iasl"_s, digestOfAbc}, {u"linux/acpidump"_s, digestOfNothing}};
        QTest::newRow("matching digest") << true << good << int(FileVerifyStatus::valid);
        QTest::newRow("other digest")
            << true << QVariantMap{{u"linux/iasl"_s, digestOfNothing}} << int(FileVerifyStatus::invalid);
        // The status is unknown when the list has entries but none under the wanted key; the
        // digest stored under another key plays no part, even though it is the right one.
        QTest::newRow("key missing") << true << QVariantMap{{u"linux/acpidump"_s, digestOfAbc}}
                                     << int(FileVerifyStatus::unknown);
        // An empty list counts as invalid, not unknown, so a list without entries does not pass
        // for one that merely lacks this tool.
        QTest::newRow("empty list") << true << QVariantMap{} << int(FileVerifyStatus::invalid);
        // The list holds a good entry for the key, yet the absent file makes the result invalid.
        QTest::newRow("file missing") << false << good << int(FileVerifyStatus::invalid);
    }

    void verifyAgainstList()
    {
        QFETCH(bool, fileExists);
        QFETCH(QVariantMap, list);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = fileExists ? writeFile(dir, u"iasl"_s, "abc") : dir.filePath(u"iasl"_s);
        QMap<QString, QString> checksums;
        // The row carries its list as a QVariantMap, so the values are turned back into the
        // strings that verifyAgainstList takes.
        for (auto it = list.cbegin(); it != list.cend(); ++it)
            checksums.insert(it.key(), it.value().toString());
        // The entry is found by the key passed here, not by the path, which lies in a temporary
        // folder.
        QCOMPARE(int(FileIntegrity().verifyAgainstList(path, checksums, u"linux/iasl"_s)), status);
    }

    void parseChecksumList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("iaslValue");
        // Digests are compared in lower case, so the list is brought to that form while it is
        // parsed.
        QTest::newRow("values lower-cased")
            << QByteArray(R"({"linux/iasl": "ABCDEF", "linux/acpidump": "01"})") << true << u"abcdef"_s;
        QTest::newRow("number value becomes text") << QByteArray(R"({"linux/iasl": 12})") << true << u"12"_s;
        // An object without entries is still a valid list, in contrast to the rows below, where
        // there is no list at all.
        QTest::newRow("empty object") << QByteArray("{}") << true << QString();
        QTest::newRow("array") << QByteArray(R"(["linux/iasl"])") << false << QString();
        QTest::newRow("not JSON") << QByteArray("<html>404</html>") << false << QString();
        QTest::newRow("empty text") << QByteArray() << false << QString();
    }

    void parseChecksumList()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, parses);
        QFETCH(QString, iaslValue);
        QString error;
        const auto list = FileIntegrity::parseChecksumList(json, &error);
        QCOMPARE(list.has_value(), parses);
        if (!parses) {
            QVERIFY(!error.isEmpty());
            return;
        }
        // For the empty object the key is absent, and value() then gives an empty string, as the
        // row expects.
        QCOMPARE(list->value(u"linux/iasl"_s), iaslValue);
    }
};

QTEST_GUILESS_MAIN(TestFileIntegrity)
#include "tst_fileintegrity.moc"
