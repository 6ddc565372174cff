#include "acpi/ListingReader.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/NamespaceIndexBuilder.h"

#include <QFile>
#include <QStringDecoder>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Header texts take one character per byte, as the signature test does: an OEM id with a byte
// above 127 is still an id and must not make the whole load fail.
QString headerText(const QByteArray &raw, qsizetype from, qsizetype size)
{
    QByteArray bytes = raw.mid(from, size);
    bytes.replace('\0', QByteArray());
    return QString::fromLatin1(bytes);
}

// Maps in one go the pages of a large buffer that is about to be written, instead of one page
// fault per page (which costs most where the loader runs in a virtual machine). Only a hint.
void prefault(void *data, qsizetype bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    constexpr qsizetype large = qsizetype(1) << 18;
    if (bytes < large)
        return;
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr begin = (reinterpret_cast<quintptr>(data) + page - 1) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(data) + quintptr(bytes)) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

// The bytes as strict UTF-8, decoded straight into the text's own (prefaulted) buffer.
QString strictUtf8(QByteArrayView bytes, const QString &what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text(bytes.size(), Qt::Uninitialized);
    prefault(text.data(), text.size() * qsizetype(sizeof(QChar)));
    const QChar *end = decoder.appendToBuffer(text.data(), bytes);
    if (decoder.hasError())
        throw AcpiError(u"Failed to decode data using encoding 'utf-8': "_s + what);
    text.truncate(end - text.constData());
    return text;
}

// Where the cleaned listing lies in the text: after a leading "/* ... */" banner, before the last
// "\nTable Header:" or, when the text has none, before the last "\nRaw Table Data: Length"; trimmed.
std::pair<qsizetype, qsizetype> cleanRange(QStringView text)
{
    QStringView view = text;
    if (view.startsWith(u"/*")) {
        const qsizetype end = view.indexOf(u"*/");
        if (end >= 0)
            view = view.sliced(end + 2).trimmed();
    }
    for (const QStringView marker :
         {QStringView(u"\nTable Header:"), QStringView(u"\nRaw Table Data: Length")}) {
        const qsizetype at = view.lastIndexOf(marker);
        if (at >= 0) {
            view = view.first(at).trimmed();
            break;
        }
    }
    const qsizetype begin = view.isEmpty() ? 0 : view.constData() - text.constData();
    return {begin, begin + view.size()};
}

// The hex lines for the bytes of raw after those of `lastHexLine`, 16 bytes a line.
QStringList hexTailAfter(const QString &line, const QByteArray &raw)
{
    bool ok = false;
    const qint64 offset = line.left(line.indexOf(u':')).trimmed().toLongLong(&ok, 16);
    if (!ok)
        throw AcpiError(u"Invalid hex line offset: "_s + line.trimmed());
    const QByteArray bytes = QByteArray::fromHex(AmlHex::lineBytes(line).toLatin1());

    // The line's own offset says where its bytes are; only when the file disagrees is the last
    // occurrence taken (a later repeat of these bytes in the tail must not cut the tail short).
    qsizetype at = -1;
    if (offset >= 0 && offset + bytes.size() <= raw.size() && raw.mid(offset, bytes.size()) == bytes)
        at = qsizetype(offset);
    else
        at = raw.lastIndexOf(bytes);
    if (at < 0 || bytes.isEmpty() || at + bytes.size() >= raw.size())
        return {};

    QStringList tail;
    qint64 tailOffset = offset + bytes.size();
    for (qsizetype from = at + bytes.size(); from < raw.size(); from += 16) {
        const QByteArray piece = raw.mid(from, 16);
        tail.append(ListingReader::hexTailLine(tailOffset, piece));
        tailOffset += piece.size();
    }
    return tail;
}

} // namespace

namespace ListingReader {

QStringList jointSignatures()
{
    return {u"DSDT"_s, u"SSDT"_s};
}

QString disassembledName(const QString &assembledName)
{
    const qsizetype dot = assembledName.lastIndexOf(u'.');
    return (dot < 0 ? assembledName : assembledName.left(dot)) + u".dsl"_s;
}

QString decodeListing(const QByteArray &bytes, const QString &path)
{
    return strictUtf8(bytes, path);
}

std::optional<QString> incompleteListing(QStringView text, bool joint)
{
    if (joint) {
        const qsizetype header = text.lastIndexOf(u"\nTable Header:");
        if (header < 0 || !text.sliced(header).contains(u"\nTable Body (Length"))
            return u"缺少结尾的 Table Header 和 Table Body"_s;
        return std::nullopt;
    }
    const QStringView marker = u"\nRaw Table Data: Length ";
    const qsizetype raw = text.lastIndexOf(marker);
    if (raw < 0)
        return u"缺少结尾的 Raw Table Data"_s;
    QStringView rest = text.sliced(raw + marker.size());
    const qsizetype blank = rest.indexOf(u' ');
    bool ok = false;
    const qint64 length = rest.first(blank < 0 ? 0 : blank).toLongLong(&ok);
    if (!ok)
        return u"Raw Table Data 的长度无法读取"_s;
    // The last hex line of the dump: its offset and bytes end where the table does.
    qint64 end = 0;
    QStringView lines = rest.trimmed();
    const qsizetype lastBreak = lines.lastIndexOf(u'\n');
    const QStringView last = lastBreak < 0 ? lines : lines.sliced(lastBreak + 1);
    if (AmlHex::isHex(last)) {
        const qint64 offset = last.first(last.indexOf(u':')).trimmed().toLongLong(&ok, 16);
        if (ok)
            end = offset + AmlHex::lineBytes(last).size() / 2;
    }
    if (end != length)
        return u"原始数据只到 "_s + QString::number(end) + u" 字节，表长 "_s + QString::number(length) +
               u" 字节"_s;
    return std::nullopt;
}

QString cleanListing(const QString &text)
{
    const auto [begin, end] = cleanRange(text);
    return begin == 0 && end == text.size() ? text : text.sliced(begin, end - begin);
}

void readHeader(AcpiTableRecord &record, const QByteArray &raw)
{
    record.raw = raw;
    record.signature = QString::fromLatin1(raw.left(4));
    record.revision = raw.size() > 8 ? quint8(raw.at(8)) : 0;
    record.oem = headerText(raw, 10, 6);
    record.id = headerText(raw, 16, 8);
    quint32 oemRevision = 0;
    const QByteArray revisionBytes = raw.mid(24, 4);
    for (qsizetype i = revisionBytes.size() - 1; i >= 0; --i)
        oemRevision = (oemRevision << 8) + quint8(revisionBytes.at(i));
    record.oemRevision = oemRevision;
    record.length = raw.size();
}

QString hexTailLine(qint64 offset, const QByteArray &bytes)
{
    QString line = u"   "_s + QString::number(offset, 16).toUpper().rightJustified(4, u'0') + u": "_s;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            line += u' ';
        line += QString::number(quint8(bytes.at(i)), 16).toUpper().rightJustified(2, u'0');
    }
    return line;
}

QStringList hexTail(const QStringList &lines, const QByteArray &raw)
{
    qsizetype last = lines.size() - 1;
    while (last >= 0 && !AmlHex::isHex(lines.at(last)))
        --last;
    return last < 0 ? QStringList() : hexTailAfter(lines.at(last), raw);
}

QString readListing(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AcpiError(u"无法读取文件: "_s + path + u", "_s + file.errorString());
    const qint64 size = file.size();
    QByteArray read;
    QByteArrayView bytes;
    // Decoded straight from the page cache where the file can be mapped.
    if (const uchar *mapped = size > 0 ? file.map(0, size) : nullptr) {
        bytes = QByteArrayView(mapped, size);
    } else {
        read = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw AcpiError(u"无法读取文件: "_s + path + u", "_s + file.errorString());
        bytes = read;
    }
    return strictUtf8(bytes, path);
}

AcpiTableRecord readRecord(const QString &assembledName, const QString &listing, const QByteArray &raw)
{
    return readRecord(assembledName, QString(listing), raw);
}

AcpiTableRecord readRecord(const QString &assembledName, QString &&listing, const QByteArray &raw)
{
    AcpiTableRecord record;
    record.assembledName = assembledName;
    record.disassembledName = disassembledName(assembledName);
    readHeader(record, raw);

    // Cleaned in place: a listing runs to megabytes and is kept whole as "table".
    const auto [begin, end] = cleanRange(listing);
    if (end < listing.size())
        listing.truncate(end);
    if (begin > 0)
        listing.remove(0, begin);
    record.table = std::move(listing);

    // One pass over the text, indexing each line as it is split off; no line is copied (the
    // record makes its lines when they are first asked for).
    NamespaceIndexBuilder index;
    const QStringView text = record.table;
    QStringView lastHexLine;
    for (qsizetype from = 0;;) {
        const qsizetype newline = text.indexOf(u'\n', from);
        const qsizetype to = newline < 0 ? text.size() : newline;
        const QStringView line = text.sliced(from, to - from);
        if (!index.addLine(line))
            lastHexLine = line;
        if (newline < 0)
            break;
        from = newline + 1;
    }
    record.scopes = index.takeScopes();
    record.paths = index.takePaths();

    if (jointSignatures().contains(record.signature) && index.lastHexLine() >= 0) {
        const QStringList tail = hexTailAfter(lastHexLine.toString(), raw);
        qsizetype extra = 0;
        for (const QString &line : tail)
            extra += line.size() + 1;
        record.table.reserve(record.table.size() + extra);
        for (const QString &line : tail) {
            record.table += u'\n';
            record.table += line;
        }
    }
    return record;
}

} // namespace ListingReader
