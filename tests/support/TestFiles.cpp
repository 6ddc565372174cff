/*
 * Builds and compares what tests work on: whole files, synthetic property lists and ACPI tables,
 * and records of a directory tree. The tree functions share one walk, eachBelow, which hands each
 * entry to a callback that stores it under its path relative to the root. A treeSnapshot taken
 * before a step and another taken after it go to treeChanges; treeTimes uses the same keys but
 * holds modification times.
 */
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace TestFiles {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure these macros return from writeFile alone, so the caller carries on with its next
    // statement.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray nestedPlist(int levels, const QString &kinds)
{
    QByteArray open;
    QByteArray close;
    for (int level = 1; level <= levels; ++level) {
        // With "mixed", 3 levels give dict, array, dict. Prepending each closing tag yields the
        // reverse order that nesting needs.
        const bool dict = level == 1 || kinds == u"dict"_s || (kinds == u"mixed"_s && level % 2 == 1);
        open += dict ? "<dict><key>k</key>\n" : "<array>\n";
        close.prepend(dict ? "</dict>" : "</array>");
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           open + "<string>innermost</string>" + close + "\n</plist>";
}

QByteArray programTable(const QByteArray &body, const QByteArray &tableId)
{
    QByteArray table("SSDT");
    // The header is 36 bytes, so a 4-byte body gives 40, stored low byte first as 28 00 00 00 in
    // hex.
    const quint32 length = quint32(36 + body.size());
    for (int shift = 0; shift < 32; shift += 8)
        table.append(char((length >> shift) & 0xFF));
    table.append('\x02'); // revision
    table.append('\0');   // checksum, below
    table.append(QByteArray("TABRI").leftJustified(6, ' '));
    table.append(tableId.leftJustified(8, ' ', true));
    // The explicit 12 keeps the zero bytes, at which a plain C string would end.
    table.append(QByteArray("\x00\x00\x00\x00INTL\x00\x00\x00\x00", 12));
    table.append(body);
    char sum = 0;
    for (const char byte : std::as_const(table))
        sum = char(sum + byte);
    // Offset 9 was still zero while summing, so storing the negated sum brings the table to 0
    // modulo 256: a sum of 0x30 stores 0xD0.
    table[9] = char(-sum);
    return table;
}

namespace {

// Every entry below root, hidden ones too, never through a link: visit(path, relative path).
template <typename Visit> void eachBelow(const QString &root, Visit visit)
{
    // System also lists FIFOs, sockets, devices and broken links, which would otherwise be left
    // out.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        visit(path, QDir(root).relativeFilePath(path));
    }
}

} // namespace

QMap<QString, QByteArray> treeSnapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    eachBelow(root, [&entries](const QString &path, const QString &relative) {
        const QFileInfo info(path);
        // Links are tested first because isDir and isFile follow them: a link to a folder would be
        // recorded as a folder.
        if (info.isSymLink())
            entries.insert(relative, "link:" + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(relative, "folder");
        else if (!info.isFile())
            entries.insert(relative, "special"); // a FIFO would block the read, a device never end it
        else if (info.size() > qint64(64) * 1024 * 1024)
            entries.insert(relative, "large file:" + QByteArray::number(info.size()) + ':' +
                                         QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
        else
            entries.insert(relative, "file:" + readFile(path));
    });
    return entries;
}

QMap<QString, QString> treeTimes(const QString &root)
{
    QMap<QString, QString> entries;
    eachBelow(root, [&entries](const QString &path, const QString &relative) {
        struct stat info {};
        const bool seen = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        // The nanoseconds are not zero-padded, so 5 s and 7 ns read "5.7": compare these texts for
        // equality only.
        entries.insert(relative, seen ? QString::number(info.st_mtim.tv_sec) + u'.' +
                                            QString::number(info.st_mtim.tv_nsec)
                                      : u"unseen"_s);
    });
    return entries;
}

QString treeChanges(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    // Going from a, b to a changed b and c gives "changed b, new c, gone a"; equal snapshots give
    // an empty string.
    QStringList changes;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changes << u"new "_s + it.key();
        else if (before.value(it.key()) != it.value())
            changes << u"changed "_s + it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            changes << u"gone "_s + it.key();
    }
    return changes.join(u", "_s);
}

} // namespace TestFiles
