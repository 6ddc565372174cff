/*
 * Tests that AtomicFile leaves either the old file or the whole new one, and that a failure comes
 * back as a readable message. A Result that holds a value means failure, which is why successful
 * calls are checked with a negation. Plain cases run in the test process itself. For writes that
 * must break midway, the executable starts itself again in child mode, where runChild does one
 * operation and reports through its exit code and standard output, and the parent then inspects
 * the folder. The break comes from a file-size limit in one test and from a chosen system call
 * made to fail in another.
 */
#include "support/FaultInjection.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include "core/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The child mode of this executable: "--child write|copy|copy replacing|aside PATH [FROM]" does one operation
// with the file-size limit its parent gave it and prints the failure's message (or "ok").
constexpr qint64 limitBytes = 4096;

// The arguments are the operation, the target path and, for the two copies, the source path. The
// other operations ignore a third argument, so a parent may pass the same list for all of them.
int runChild(const QStringList &arguments)
{
    const QString operation = arguments.value(0);
    const QString path = arguments.value(1);
    // Three times the limit is 12288 bytes, so under a limit of 4096 the data cannot fit. Without
    // a limit the same bytes are written whole, which everyFailingCallKeepsOldFile relies on when
    // it checks the size.
    const QByteArray big(3 * limitBytes, 'n');
    AtomicFile::Result result;
    QString aside;
    if (operation == u"write"_s)
        result = AtomicFile::write(path, big);
    else if (operation == u"copy"_s)
        result = AtomicFile::copy(arguments.value(2), path);
    else if (operation == u"copy replacing"_s)
        result = AtomicFile::copyReplacing(arguments.value(2), path);
    else if (operation == u"aside"_s)
        result = AtomicFile::writeAside(path, big, &aside);
    else if (operation == u"new"_s)
        result = AtomicFile::writeNew(path, big);
    // The parent compares this text with the expected message, so nothing else may be printed to
    // standard output by the child.
    QTextStream(stdout) << (result ? result->message() : u"ok"_s) << Qt::flush;
    return result ? 1 : 0;
}

// Hidden files are listed too, so that a leftover temporary file with a leading dot makes the
// comparison fail. Folders are left out, and so are dangling links, which QDir lists only with its
// System filter. Sorting is case-sensitive: capitals come before small letters.
QStringList entryNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

private slots:
    void writeReplacesWhole();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void reasonInWords_data();
    void reasonInWords();
    void asideThenReplace();
    void newFileNeverReplaces();
    void copyOfMissingSource();
    void copyReplacingTakesThePlace();
    void everyFailingCallKeepsOldFile();
    void newFilesFollowTheUmask();
};

void TestAtomicFile::writeReplacesWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"patches_OC.plist"_s);
    QVERIFY(!AtomicFile::write(path, "first"));
    // The first call had to create the file and this one has to replace it; the listing below then
    // shows that neither left a temporary file behind.
    QVERIFY(!AtomicFile::write(path, "second, longer"));
    QCOMPARE(TestFiles::readFile(path), QByteArray("second, longer"));
    QCOMPARE(entryNames(dir.path()), QStringList{u"patches_OC.plist"_s});
    // A folder that is not there is a failure with the path, not a crash or a silent success.
    const AtomicFile::Result missing = AtomicFile::write(dir.filePath(u"nope/x.plist"_s), "x");
    QVERIFY(missing);
    QVERIFY2(missing->message().startsWith(u"无法写入文件 "_s + dir.filePath(u"nope/x.plist"_s) + u": "_s),
             qPrintable(missing->message()));
}

void TestAtomicFile::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("write") << u"write"_s;
    QTest::newRow("copy") << u"copy"_s;
    QTest::newRow("copy replacing") << u"copy replacing"_s;
    QTest::newRow("aside") << u"aside"_s;
    QTest::newRow("new") << u"new"_s;
}

// The write fails for real: the child runs under a file-size limit, as on a full disk.
void TestAtomicFile::failedWriteKeepsOldFile()
{
    QFETCH(QString, operation);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"SSDT-PLUG.aml"_s);
    const QByteArray old("the user's own table");
    // A new file is made only where none is: nothing may be left of it.
    const bool fresh = operation == u"new"_s;
    if (!fresh)
        TestFiles::writeFile(path, old);
    const QString source = dir.filePath(u"big.bin"_s);
    TestFiles::writeFile(source, QByteArray(3 * limitBytes, 'b'));

    const FileSizeLimit::ChildRun child =
        FileSizeLimit::runSelf({operation, path, source}, limitBytes, 30000);
    // The exit code means something only if the child ended in time, so this is checked first.
    QVERIFY2(child.finished, qPrintable(child.out));
    const QString said = child.out;
    QCOMPARE(child.exitCode, 1);
    // For the copies too the message names the target, not the source, because it is the writing
    // that failed.
    QCOMPARE(said, u"无法写入文件 "_s + path + u": 磁盘空间不足"_s);
    if (fresh) {
        QCOMPARE(entryNames(dir.path()), QStringList{u"big.bin"_s});
        return;
    }
    QCOMPARE(TestFiles::readFile(path), old);
    // The old content alone would not prove a clean failure: a partial temporary file would show
    // up in this list.
    QCOMPARE(entryNames(dir.path()), (QStringList{u"SSDT-PLUG.aml"_s, u"big.bin"_s}));
}

// The error text decides first. If it is empty or says the error is unknown, the error number
// decides, and a text with no known meaning is passed on as it is.
void TestAtomicFile::reasonInWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("reason");
    // The text is taken from strerror when the test runs, so the row follows the wording the
    // system itself uses.
    QTest::newRow("disk full") << QString::fromLocal8Bit(std::strerror(ENOSPC)) << 0 << u"磁盘空间不足"_s;
    QTest::newRow("file too large") << QString::fromLocal8Bit(std::strerror(EFBIG)) << 0 << u"磁盘空间不足"_s;
    QTest::newRow("permission") << u"Permission denied"_s << 0 << u"没有写入权限"_s;
    QTest::newRow("read-only") << QString::fromLocal8Bit(std::strerror(EROFS)) << 0 << u"没有写入权限"_s;
    // The text says nothing useful, so ENOSPC supplies the reason. The next row has 0 as its
    // number and falls back to the general wording.
    QTest::newRow("unknown, errno known") << u"Unknown error"_s << ENOSPC << u"磁盘空间不足"_s;
    QTest::newRow("unknown, no errno") << u"Unknown error"_s << 0 << u"写入失败"_s;
    QTest::newRow("empty") << QString() << EACCES << u"没有写入权限"_s;
    QTest::newRow("other") << u"Is a directory"_s << 0 << u"Is a directory"_s;
}

void TestAtomicFile::reasonInWords()
{
    QFETCH(QString, text);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);
    QCOMPARE(AtomicFile::reasonText(text, errorNumber), reason);
}

// Replacing in two steps: writeAside prepares the new content under another name, then replace
// puts it in place or discard drops it. Until replace is called the target keeps its old content.
void TestAtomicFile::asideThenReplace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"SSDT-EC.aml"_s);
    TestFiles::writeFile(path, "old");
    // This is mode 0640. Under a umask of 022 a new file would get 0644, so the comparison of
    // permissions below shows that the mode was taken from the target.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    QString aside;
    QVERIFY(!AtomicFile::writeAside(path, "new", &aside));
    const QFileInfo asideInfo(aside);
    // The prepared file has to be in the target's folder, since a rename is atomic only within one
    // file system.
    QCOMPARE(asideInfo.absolutePath(), QFileInfo(path).absolutePath());
    // A loader that takes every .aml of the folder must never see a half-made table.
    QVERIFY2(asideInfo.fileName().startsWith(u'.') && !asideInfo.fileName().endsWith(u".aml"_s),
             qPrintable(aside));
    QCOMPARE(TestFiles::readFile(path), QByteArray("old"));
    QCOMPARE(TestFiles::readFile(aside), QByteArray("new"));
    QCOMPARE(QFile::permissions(aside), QFile::permissions(path));

    QVERIFY(!AtomicFile::replace(aside, path));
    QCOMPARE(TestFiles::readFile(path), QByteArray("new"));
    // The prepared file was moved, not copied, so its own name is gone.
    QCOMPARE(entryNames(dir.path()), QStringList{u"SSDT-EC.aml"_s});

    QString second;
    QVERIFY(!AtomicFile::writeAside(path, "newer", &second));
    AtomicFile::discard(second);
    QCOMPARE(entryNames(dir.path()), QStringList{u"SSDT-EC.aml"_s});
    QCOMPARE(TestFiles::readFile(path), QByteArray("new"));
}

// A backup is made only where nothing stands yet: a file (or a link) that is there is kept.
void TestAtomicFile::newFileNeverReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config-backup-1.plist"_s);
    QVERIFY(!AtomicFile::writeNew(path, "first"));
    QCOMPARE(TestFiles::readFile(path), QByteArray("first"));
    const AtomicFile::Result again = AtomicFile::writeNew(path, "second");
    QVERIFY(again);
    QCOMPARE(again->message(), u"无法写入文件 "_s + path + u": 文件已存在"_s);
    QCOMPARE(TestFiles::readFile(path), QByteArray("first"));
    const QString link = dir.filePath(u"config-backup-2.plist"_s);
    // The link dangles: its target does not exist. A check that follows links would find nothing
    // here, yet the name is taken and writeNew has to refuse it.
    QVERIFY(QFile::link(dir.filePath(u"elsewhere.plist"_s), link));
    QVERIFY(AtomicFile::writeNew(link, "third"));
    // Writing through the link would have created this file.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"elsewhere.plist"_s)));
    QVERIFY(QFileInfo(link).isSymLink());
    // The link still stands but is missing from the list because it dangles.
    QCOMPARE(entryNames(dir.path()), QStringList{u"config-backup-1.plist"_s});
}

void TestAtomicFile::copyOfMissingSource()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"SSDT-USBX.aml"_s);
    TestFiles::writeFile(target, "kept");
    const AtomicFile::Result result = AtomicFile::copy(dir.filePath(u"gone.aml"_s), target);
    QVERIFY(result);
    // The file that could not be read is named, as a failed read.
    QCOMPARE(result->message(), u"无法读取文件 "_s + dir.filePath(u"gone.aml"_s) + u": 文件不存在"_s);
    QCOMPARE(TestFiles::readFile(target), QByteArray("kept"));
    // The target is now used as a source, which shows that copy also creates a file where none
    // stood.
    QVERIFY(!AtomicFile::copy(target, dir.filePath(u"copy.aml"_s)));
    QCOMPARE(TestFiles::readFile(dir.filePath(u"copy.aml"_s)), QByteArray("kept"));
}

// As a plain copy does: a read-only file and a link are replaced, the link's target untouched, and
// the copy has the source's permissions.
void TestAtomicFile::copyReplacingTakesThePlace()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(u"SSDT-EC.aml"_s);
    TestFiles::writeFile(source, "new table");
    // The execute bit is there so that the copied permissions can be told apart from those a new
    // file gets by default.
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(u"outside.aml"_s);
    TestFiles::writeFile(outside, "not to be touched");
    const QString readOnly = dir.filePath(u"read-only.aml"_s);
    TestFiles::writeFile(readOnly, "old");
    // Without write permission the file could not be opened and overwritten by an ordinary user,
    // so the copy has to replace the folder entry.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    const QString link = dir.filePath(u"link.aml"_s);
    QVERIFY(QFile::link(outside, link));

    for (const QString &target : {readOnly, link}) {
        QVERIFY(!AtomicFile::copyReplacing(source, target));
        // For the link row this shows that the name now holds a file of its own; the content check
        // alone would also pass if the bytes had gone through the link.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(TestFiles::readFile(target), QByteArray("new table"));
        QCOMPARE(QFile::permissions(target), QFile::permissions(source));
    }
    QCOMPARE(TestFiles::readFile(outside), QByteArray("not to be touched"));
    QCOMPARE(entryNames(dir.path()), (QStringList{u"SSDT-EC.aml"_s, u"link.aml"_s, u"read-only.aml"_s}));
}

// Every write, fsync and rename of a write under the folder fails in turn (the disk says so; the
// shim makes it): the write is a failure in words, never "saved", and the old file stays whole.
void TestAtomicFile::everyFailingCallKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"patches_OC.plist"_s);
    const QByteArray old("the snippet as it was");
    // The counts are kept in a folder of their own, so that their file does not appear in the
    // listing of the folder under test.
    QTemporaryDir counts;
    // Runs one write in a child under the given fault and returns its exit code and output. A
    // fault names the folder, the operation and which call of it is to fail, counted from 1; with
    // 0 none fails.
    const auto runWrite = [&](const FaultInjection::Fault &fault) {
        QProcess child;
        child.setProcessEnvironment(FaultInjection::environment(fault, counts.filePath(u"counts"_s)));
        child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, u"write"_s, path});
        child.waitForFinished(30000);
        return std::make_pair(child.exitCode(), QString::fromUtf8(child.readAllStandardOutput()));
    };
    TestFiles::writeFile(path, old);
    QCOMPARE(runWrite({dir.path(), u"write"_s, 0}).first, 0);
    // The counts come from the undisturbed run just made and are read once, before later runs use
    // the same path. They set how far the loop below goes: two fsync calls, for example, give one
    // run with n = 1 and one with n = 2.
    const QMap<QString, int> calls = FaultInjection::counts(counts.filePath(u"counts"_s));
    for (const QString &operation : {u"write"_s, u"fsync"_s, u"rename"_s}) {
        // Without this check an operation that was not counted at all would pass with its inner
        // loop skipped.
        QVERIFY2(calls.value(operation) > 0, qPrintable(operation));
        for (int n = 1; n <= calls.value(operation); ++n) {
            // The old content is put back before each run, because a failure after the rename
            // leaves the new bytes in place.
            TestFiles::writeFile(path, old);
            const auto [exitCode, said] = runWrite({dir.path(), operation, n});
            const QString what = operation + u" #"_s + QString::number(n) + u": "_s + said;
            QVERIFY2(exitCode == 1, qPrintable(what));
            QVERIFY2(said.startsWith(u"无法写入文件 "_s + path + u": "_s) && !said.contains(u"Unknown"_s),
                     qPrintable(what));
            // Only the directory's fsync may fail after the rename: the new bytes are there then,
            // but the write is still not reported as saved.
            const QByteArray now = TestFiles::readFile(path);
            QVERIFY2(now == old || (operation == u"fsync"_s && now.size() == 3 * limitBytes),
                     qPrintable(what));
            QCOMPARE(entryNames(dir.path()), QStringList{u"patches_OC.plist"_s});
        }
    }
}

void TestAtomicFile::newFilesFollowTheUmask()
{
    QTemporaryDir dir;
    // The umask belongs to the whole process, so it is put back right after the write, before a
    // failing check can leave the function. A mask of 027 turns the usual 0666 into 0640.
    const mode_t previous = ::umask(027);
    const AtomicFile::Result fresh = AtomicFile::write(dir.filePath(u"fresh.plist"_s), "x");
    ::umask(previous);
    QVERIFY(!fresh);
    // The User flags stand beside the Owner flags because Qt also reports what the current user
    // may do, and that user owns the file.
    QCOMPARE(QFile::permissions(dir.filePath(u"fresh.plist"_s)),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser | QFileDevice::ReadGroup);
}

// The tests above start this same executable with child arguments, so its main needs runChild as
// well as the test class.
FILE_SIZE_LIMIT_TEST_MAIN(TestAtomicFile, runChild)

#include "tst_atomicfile.moc"
