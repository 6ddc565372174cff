#include "acpi/ListingReader.h"

#include "acpi/AcpiError.h"
#include "acpi/AmlHex.h"
#include "acpi/NamespaceIndex.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

QString strictUtf8(QByteArrayView bytes, const QString &what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AcpiError(u"Failed to decode data using encoding 'utf-8': "_s + what);
    return text;
}

// Header texts take one character per byte, as the signature test does: an OEM id with a byte
// above 127 is still an id and must not make the whole load fail.
QString headerText(const QByteArray &raw, qsizetype from, qsizetype size)
{
    QByteArray bytes = raw.mid(from, size);
    bytes.replace('\0', QByteArray());
    return QString::fromLatin1(bytes);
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

QString cleanListing(const QString &text)
{
    // Listings run to several megabytes: cut with views and copy once.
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
    return view.size() == text.size() ? text : view.toString();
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
    if (last < 0)
        return {};
    const QString &line = lines.at(last);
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
        tail.append(hexTailLine(tailOffset, piece));
        tailOffset += piece.size();
    }
    return tail;
}

AcpiTableRecord readRecord(const QString &assembledName, const QString &listing, const QByteArray &raw)
{
    AcpiTableRecord record;
    record.assembledName = assembledName;
    record.disassembledName = disassembledName(assembledName);
    record.table = cleanListing(listing);
    record.lines = record.table.split(u'\n');
    record.scopes = NamespaceIndex::getScopes(record.lines);
    record.paths = NamespaceIndex::getPaths(record.lines);
    readHeader(record, raw);
    if (jointSignatures().contains(record.signature)) {
        const QStringList tail = hexTail(record.lines, raw);
        for (const QString &line : tail) {
            record.lines.append(line);
            record.table += u'\n' + line;
        }
    }
    return record;
}

} // namespace ListingReader
