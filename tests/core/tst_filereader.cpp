/*
 * Tests FileReader on ordinary files, links, pipes, devices, sockets, folders and very large
 * files. Each row of whatIsRead makes one such object under a fresh name, reads it whole and by
 * its first bytes, and checks the problem, the reason, the bytes and the time taken. A second,
 * smaller table checks how file sizes are put into words.
 */
#include "support/SpecialFiles.h"
#include "support/TestFiles.h"

#include "core/FileReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// FileReader on the files a folder may really hold: only a regular file is read, nothing blocks,
// and a file over its limit is refused by its size, never read.
class TestFileReader : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Rows share one temporary folder, so each takes a new name: f1, f2 and so on. With a fixed
    // name, a pipe or folder from an earlier row would be in the way.
    int _round = 0;

    QString freshPath() { return _dir.filePath(u"f"_s + QString::number(++_round)); }

private slots:
    // If this check fails, Qt Test skips the other test functions, so they may rely on the folder.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void whatIsRead_data()
    {
        QTest::addColumn<QString>("kind"); // "bytes:<content>", a SpecialFiles kind, "folder", "missing"
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("problem");
        // Holds a part of the expected message, not all of it, because some messages contain a
        // path that changes from run to run. An empty reason stands for a successful read.
        QTest::addColumn<QString>("reason");
        using P = FileReader::Problem;
        const qint64 tables = FileReader::maxTableBytes;
        QTest::newRow("regular") << u"bytes:SSDT table"_s << tables << int(P::none) << QString();
        QTest::newRow("empty") << u"bytes:"_s << tables << int(P::none) << QString();
        // The limit itself is still allowed: 10 bytes pass with a limit of 10, and the next row's
        // 11 do not.
        QTest::newRow("at the limit") << u"bytes:1234567890"_s << qint64(10) << int(P::none) << QString();
        QTest::newRow("one byte over")
            << u"bytes:12345678901"_s << qint64(10) << int(P::tooLarge)
            << u"文件有 11 字节 (11 字节)，超过此类文件 10 字节 的上限，不予读取"_s;
        // Units are steps of 1024: 17825792 is 17 times 1048576, one megabyte over the limit for
        // tables.
        QTest::newRow("17 MB table") << u"sparse"_s << tables << int(P::tooLarge)
                                     << u"文件有 17 MB (17825792 字节)，超过此类文件 16 MB 的上限"_s;
        // Read, it would take hours and all memory; refused, it takes no time.
        QTest::newRow("1 TB file") << u"huge"_s << FileReader::maxPlistBytes << int(P::tooLarge)
                                   << u"文件有 1024 GB (1099511627776 字节)，超过此类文件 64 MB 的上限"_s;
        QTest::newRow("fifo") << u"fifo"_s << tables << int(P::notRegular)
                              << u"不是普通文件，而是命名管道 (FIFO)，不予读取"_s;
        QTest::newRow("link to /dev/zero")
            << u"zero"_s << tables << int(P::notRegular)
            << u"是指向 /dev/zero 的链接，不是普通文件，而是字符设备，不予读取"_s;
        QTest::newRow("link to a fifo") << u"link to fifo"_s << tables << int(P::notRegular)
                                        << u"的链接，不是普通文件，而是命名管道 (FIFO)"_s;
        QTest::newRow("socket") << u"socket"_s << tables << int(P::notRegular) << u"而是套接字"_s;
        QTest::newRow("folder") << u"folder"_s << tables << int(P::notRegular) << u"而是文件夹"_s;
        // The link itself exists, but what counts is the file it leads to, so the problem is the
        // same as for no file at all.
        QTest::newRow("dangling link") << u"dangling"_s << tables << int(P::missing) << u"文件不存在"_s;
        QTest::newRow("missing") << u"missing"_s << tables << int(P::missing) << u"文件不存在"_s;
    }

    void whatIsRead()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        QFETCH(int, problem);
        QFETCH(QString, reason);
        using P = FileReader::Problem;
        const QString path = freshPath();
        QByteArray content;
        if (kind.startsWith(u"bytes:"_s)) {
            content = kind.mid(6).toUtf8();
            TestFiles::writeFile(path, content);
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind != u"missing"_s) {
            // The last argument is the content the special file starts with; the check of the head
            // below expects these four bytes.
            QVERIFY(SpecialFiles::make(kind, path, "SSDT"));
        }

        // The timer spans both reads, since either could hang on a pipe that has no writer.
        QElapsedTimer timer;
        timer.start();
        const FileReader::Result read = FileReader::read(path, limit);
        const FileReader::Result head = FileReader::readHead(path, 4);
        // Nothing waits for a writer or reads what it will not keep.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

        QCOMPARE(int(read.problem), problem);
        QVERIFY2(read.reason.contains(reason), qPrintable(read.reason));
        QCOMPARE(read.ok(), reason.isEmpty());
        // A refused file must give no bytes at all, not a part of them.
        QCOMPARE(read.bytes, read.ok() ? content : QByteArray());
        // The head is read under the same checks, whatever the size.
        const bool headRead = problem == int(P::none) || problem == int(P::tooLarge);
        QCOMPARE(head.ok(), headRead);
        if (headRead)
            QCOMPARE(head.bytes, kind.startsWith(u"bytes:"_s) ? content.left(4) : QByteArray("SSDT"));
        // This reason is about the kind of file alone, so it stays empty for files that are
        // missing or too large.
        QCOMPARE(FileReader::specialFileReason(path).isEmpty(), problem != int(P::notRegular));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(17) << u"17 字节"_s;
        // 1536 divided by 1024 is 1.5, shown with one decimal.
        QTest::newRow("kilobytes") << qint64(1536) << u"1.5 KB"_s;
        // A whole number is shown without a decimal: 16 MB, not 16.0 MB.
        QTest::newRow("whole megabytes") << FileReader::maxTableBytes << u"16 MB"_s;
        // 70000000 divided by 1048576 is about 66.76, which is rounded to 66.8.
        QTest::newRow("megabytes") << qint64(70000000) << u"66.8 MB"_s;
    }

    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileReader::sizeText(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"
