/*
 * Checks ZipArchive::extractAll against archives that are mostly built on the spot with libzip.
 * The tests work in a QTemporaryDir of their own, unpack into a folder below it and compare both
 * the returned result and what is then on disk. The disk-full case needs a process of its own: the
 * test starts this same executable again, runChild does the unpacking there, and its printed text
 * is the answer the test compares.
 */
#include "core/ZipArchive.h"

#include "support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>
#include <zip.h>

using namespace Qt::StringLiterals;

namespace {

// A name ending in '/' makes a folder, and then bytes and symlink are ignored. For a symlink,
// bytes holds the path the link points to.
struct Entry {
    QString name;
    QByteArray bytes;
    bool symlink = false;
};

// Builds an archive with libzip exactly as given, unsafe names included.
bool writeZip(const QString &path, const QList<Entry> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // libzip keeps the buffers until zip_close.
    QList<QByteArray> keep;
    for (const Entry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        // Only a forward slash marks a folder; a backslash goes into the archive as an ordinary
        // character of the name.
        if (name.endsWith('/')) {
            if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(archive);
                return false;
            }
            continue;
        }
        // The appended QByteArray shares its data with the entry, so when the list grows only the
        // handles move and pointers given to libzip earlier stay valid.
        keep.append(entry.bytes);
        // The final 0 tells libzip not to free the buffer, which still belongs to keep.
        zip_source_t *source =
            zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        // On success the archive owns the source. On failure it is still ours, so it has to be
        // freed before the archive is discarded.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        // For Unix entries the file mode sits in the upper 16 bits of the external attributes:
        // S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // libzip reads the buffers and writes the archive only now, so a write error shows in this
    // result and keep must live until here.
    return zip_close(archive) == 0;
}

// A file that cannot be opened reads as empty, so a missing file fails a comparison with non-empty
// contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists direct children only. Hidden and System bring in dot files and dangling links, so a
// leftover temporary file cannot go unnoticed.
QStringList filesUnder(const QString &folder)
{
    QStringList names;
    QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        names << info.fileName();
    return names;
}

// The child mode of this executable: "--child ARCHIVE FOLDER" unpacks under the file-size limit its
// parent gave it and prints the error (or "unpacked").
constexpr qint64 limitBytes = 4096;

// Returns 0 even when unpacking fails, because failure is the outcome the parent expects; the
// result travels in the printed text.
int runChild(const QStringList &arguments)
{
    const ZipExtractResult result = ZipArchive::extractAll(arguments.value(0), arguments.value(1));
    QTextStream(stdout) << (result.ok ? u"unpacked"_s : result.error) << Qt::flush;
    return 0;
}

} // namespace

// Unpacking downloaded tool archives into a tool folder.
class TestZipArchive : public QObject {
    Q_OBJECT
private slots:
    void unpacksFilesAndFolders()
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(u"tools.zip"_s);
        QVERIFY(writeZip(zip, {{u"linux/"_s, {}},
                               {u"linux/iasl"_s, "compiler"},
                               {u"acpidump"_s, "dumper"},
                               {u"empty/nested/"_s, {}},
                               {u"win\\sub\\tool"_s, "backslashes"}}));
        // Not created beforehand, so extraction has to make the target folder itself.
        const QString target = dir.filePath(u"remote"_s);
        const ZipExtractResult result = ZipArchive::extractAll(zip, target);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.skipped.isEmpty());
        QCOMPARE(readAll(target + u"/linux/iasl"_s), QByteArray("compiler"));
        QCOMPARE(readAll(target + u"/acpidump"_s), QByteArray("dumper"));
        // No entry exists for win or win/sub; the backslashes must be taken as separators and the
        // parents created.
        QCOMPARE(readAll(target + u"/win/sub/tool"_s), QByteArray("backslashes"));
        QVERIFY(QFileInfo(target + u"/empty/nested"_s).isDir());
        // Five entries go in, but the two folders do not count as written.
        QCOMPARE(result.written.size(), 3);
        // Unpacked files are not made executable here; that waits for their check.
        QVERIFY(!QFileInfo(target + u"/linux/iasl"_s).isExecutable());
    }

    void replacesExistingFileWithoutWritingIntoIt()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(u"remote"_s);
        QVERIFY(QDir().mkpath(target));
        const QString tool = target + u"/iasl"_s;
        QFile old(tool);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        // Opened before unpacking, so this handle stays on the old file. Had extraction truncated
        // and rewritten that file in place, the read below would return "new".
        QVERIFY(old.open(QIODevice::ReadOnly));

        const QString zip = dir.filePath(u"tools.zip"_s);
        QVERIFY(writeZip(zip, {{u"iasl"_s, "new"}}));
        QVERIFY(ZipArchive::extractAll(zip, target).ok);
        QCOMPARE(readAll(tool), QByteArray("new"));
        // A reader of the old file (a running program) still sees its own copy.
        QCOMPARE(old.readAll(), QByteArray("old contents"));
        QCOMPARE(filesUnder(target), QStringList{u"iasl"_s});
    }

    // On a full disk (a child under a file-size limit) an entry that does not fit keeps the file it
    // was to replace, says why in words and leaves no temporary file. Compressed, the entry is
    // far below the limit; unpacked it fits the write buffer, so only the last flush shows it.
    void fullDiskKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(u"remote"_s);
        QVERIFY(QDir().mkpath(target));
        QFile old(target + u"/iasl"_s);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        const QString zip = dir.filePath(u"tools.zip"_s);
        // Unpacks to 3 * 4096 = 12288 bytes, three times what the child may write to one file.
        QVERIFY(writeZip(zip, {{u"iasl"_s, QByteArray(3 * limitBytes, 'n')}}));

        const FileSizeLimit::ChildRun child = FileSizeLimit::runSelf({zip, target}, limitBytes, 30000);
        QVERIFY2(child.finished, qPrintable(child.out));
        QCOMPARE(child.out, u"iasl: 磁盘空间不足"_s);
        QCOMPARE(readAll(target + u"/iasl"_s), QByteArray("old contents"));
        QCOMPARE(filesUnder(target), QStringList{u"iasl"_s});
    }

    void skipsEntriesLeadingOutside_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("symlink");
        QTest::newRow("parent") << u"../evil"_s << false;
        QTest::newRow("parent after a folder") << u"bin/../../evil"_s << false;
        QTest::newRow("parent with backslashes") << u"..\\evil"_s << false;
        // The temporary path is known only at run time, so the test swaps the placeholder for it.
        QTest::newRow("absolute") << u"<outside>/evil"_s << false;
        QTest::newRow("drive letter") << u"C:/evil"_s << false;
        QTest::newRow("symbolic link") << u"link"_s << true;
        // The name itself looks harmless; it leads outside only because the test plants a link
        // called out in the target.
        QTest::newRow("through a link in the folder") << u"out/evil"_s << false;
    }

    void skipsEntriesLeadingOutside()
    {
        QFETCH(QString, entry);
        QFETCH(bool, symlink);
        QTemporaryDir dir;
        const QString outside = dir.filePath(u"outside"_s);
        // Two levels deep, so an escaping entry still lands inside the temporary folder: from
        // work/remote, both "../evil" and "bin/../../evil" resolve to work/evil, which is checked
        // below.
        const QString target = dir.filePath(u"work/remote"_s);
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(outside, target + u"/out"_s));
        entry.replace(u"<outside>"_s, outside);

        const QString zip = dir.filePath(u"tools.zip"_s);
        // The good entry comes second, showing that a skipped entry does not stop the ones after
        // it.
        QVERIFY(writeZip(
            zip, {{entry, symlink ? outside.toUtf8() : QByteArray("evil"), symlink}, {u"iasl"_s, "good"}}));
        const ZipExtractResult result = ZipArchive::extractAll(zip, target);
        QVERIFY2(result.ok, qPrintable(result.error));
        // Skipped names are reported as the archive spells them, backslashes included.
        QCOMPARE(result.skipped, QStringList{entry});
        QCOMPARE(readAll(target + u"/iasl"_s), QByteArray("good"));
        QVERIFY(filesUnder(outside).isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"work/evil"_s)));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"evil"_s)));
        QStringList left = filesUnder(target);
        left.sort();
        // The planted link must survive, and nothing but iasl may join it.
        QCOMPARE(left, (QStringList{u"iasl"_s, u"out"_s}));
    }

    void unreadableArchiveFails()
    {
        QTemporaryDir dir;
        const QString notZip = dir.filePath(u"tools.zip"_s);
        QFile file(notZip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not an archive");
        file.close();
        const ZipExtractResult result = ZipArchive::extractAll(notZip, dir.filePath(u"remote"_s));
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!ZipArchive::extractAll(dir.filePath(u"absent.zip"_s), dir.filePath(u"remote"_s)).ok);
    }
};

FILE_SIZE_LIMIT_TEST_MAIN(TestZipArchive, runChild)
#include "tst_ziparchive.moc"
