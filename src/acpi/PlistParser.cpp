#include "acpi/PlistParser.h"

#include "acpi/AcpiError.h"
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtNumeric>

using namespace Qt::StringLiterals;

namespace {

const QString declarationLine = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s;
const QString doctypeLine = u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s;

QString indentFor(int level)
{
    return QString(level * 2, u' ');
}

QString xmlError(const QXmlStreamReader &reader)
{
    return reader.errorString() + u" (第 "_s + QString::number(reader.lineNumber()) + u" 行, 第 "_s +
           QString::number(reader.columnNumber()) + u" 列)"_s;
}

void throwIfReaderFailed(const QXmlStreamReader &reader)
{
    if (reader.hasError())
        throw AcpiError(xmlError(reader));
}

// A place in the document as users know it from their editors: "ACPI/Patch[0]/Find".
QString locationText(const QStringList &where)
{
    QString text;
    for (const QString &part : where) {
        if (!text.isEmpty() && !part.startsWith(u'['))
            text += u'/';
        text += part;
    }
    return text.isEmpty() ? u"(根字典)"_s : text;
}

// Text as XML 1.0 can carry it: "&", "<" and "]]>" escaped; CR and the C1 controls as character
// references, so that readers hand back exactly this text (a literal CR would come back as LF).
// Characters XML 1.0 forbids even as references (C0 controls, lone surrogates, U+FFFE, U+FFFF)
// have no faithful form: the text is refused rather than written into an unreadable file.
QString escapedText(const QString &text, const QStringList &where)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        bool forbidden = false;
        if (c == u'&') {
            out += u"&amp;"_s;
        } else if (c == u'<') {
            out += u"&lt;"_s;
        } else if (c == u'>' && i >= 2 && text.at(i - 1) == u']' && text.at(i - 2) == u']') {
            out += u"&gt;"_s;
        } else if (c == u'\t' || c == u'\n') {
            out += QChar(c);
        } else if (c == u'\r' || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F)) {
            out += u"&#x"_s + QString::number(c, 16).toUpper() + u';';
        } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            forbidden = true;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += QChar(c);
                out += text.at(++i);
            } else {
                forbidden = true;
            }
        } else if (QChar::isLowSurrogate(c)) {
            forbidden = true;
        } else {
            out += QChar(c);
        }
        if (forbidden) {
            throw AcpiError(u"文本含有 XML 1.0 不允许的字符 U+"_s +
                            QString::number(c, 16).toUpper().rightJustified(4, u'0') + u"，位于 "_s +
                            locationText(where));
        }
    }
    return out;
}

QString textElement(const QString &name, const QString &escaped)
{
    if (escaped.isEmpty())
        return u'<' + name + u"/>"_s;
    return u'<' + name + u'>' + escaped + u"</"_s + name + u'>';
}

// The shortest text that reads back as the same double; integral values keep one decimal.
QString realText(double value)
{
    if (qIsNaN(value))
        return u"nan"_s;
    if (qIsInf(value))
        return value < 0 ? u"-inf"_s : u"inf"_s;
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

qint64 integerFromText(const QString &raw)
{
    QString text = raw.trimmed();
    const bool plus = text.startsWith(u'+');
    if (plus)
        text.remove(0, 1);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || (plus && (text.startsWith(u'-') || text.startsWith(u'+'))))
        throw AcpiError(u"无效的整数: \""_s + raw + u'"');
    return value;
}

double realFromText(const QString &raw)
{
    bool ok = false;
    const double value = raw.trimmed().toDouble(&ok);
    if (!ok)
        throw AcpiError(u"无效的实数: \""_s + raw + u'"');
    return value;
}

// What a file holds at a place, short enough for one log line.
QString quoted(const QString &raw)
{
    const QString text = raw.simplified();
    return u'"' + (text.size() > 64 ? text.left(64) + u'…' : text) + u'"';
}

QString dateText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate);
}

} // namespace

// Where the reader is in the document, and what it could not take exactly.
struct PlistReading {
    QStringList where; // keys, and "[index]" for array elements
    QList<PlistInexactValue> inexact;

    void note(const QString &reason) { inexact.append({locationText(where), reason}); }
};

namespace {

// Data is read as forgivingly as Base64 allows (blanks and line breaks inside are normal), but
// only text the writer gives back unchanged counts as exact: a placeholder such as FILLTHISIN
// would otherwise come back as FILLTHISIA==.
QByteArray dataFromText(const QString &raw, PlistReading &reading)
{
    QByteArray compact = raw.toLatin1();
    compact.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    QByteArray decoded = QByteArray::fromBase64(compact);
    if (decoded.toBase64() != compact)
        reading.note(u"<data> 不是带填充的有效 Base64 文本: "_s + quoted(raw));
    return decoded;
}

QDateTime dateFromText(const QString &raw, PlistReading &reading)
{
    const QDateTime date = QDateTime::fromString(raw.trimmed(), Qt::ISODate);
    if (!date.isValid())
        throw AcpiError(u"无效的日期: \""_s + raw + u'"');
    // The written form has whole seconds.
    if (QDateTime::fromString(dateText(date), Qt::ISODate) != date)
        reading.note(u"<date> 的精度超出可写回的范围: "_s + quoted(raw));
    return date;
}

} // namespace

QString plistParseStatusName(PlistParseStatus status)
{
    switch (status) {
    case PlistParseStatus::success:
        return u"PlistParseStatus.success"_s;
    case PlistParseStatus::fileNotFound:
        return u"PlistParseStatus.fileNotFound"_s;
    case PlistParseStatus::parseError:
        return u"PlistParseStatus.parseError"_s;
    }
    return {};
}

QString plistTypeName(PlistType type)
{
    switch (type) {
    case PlistType::openCore:
        return u"PlistType.openCore"_s;
    case PlistType::clover:
        return u"PlistType.clover"_s;
    case PlistType::unknown:
        return u"PlistType.unknown"_s;
    }
    return {};
}

PlistParseResult PlistParser::loadPlist(const QString &path) const
{
    if (!QFileInfo::exists(path))
        return {PlistParseStatus::fileNotFound, {}, u"文件不存在: "_s + path, {}};
    const auto readFailure = [&path](const QString &why) {
        return PlistParseResult{
            PlistParseStatus::parseError, {}, u"加载 "_s + path + u" 文件时出错: "_s + why, {}};
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return readFailure(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return readFailure(file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return readFailure(u"文件内容不是有效的 UTF-8 文本"_s);
    return _parsePlist(text);
}

PlistParseResult PlistParser::_parsePlist(const QString &text) const
{
    QXmlStreamReader reader(text);
    PlistReading reading;
    try {
        bool found = false;
        PlistDict root;
        // The root is the first dict in document order; plist and the doctype are not examined.
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == u"dict"_s) {
                root = _parseDict(reader, reading);
                found = true;
                break;
            }
        }
        // The rest of the document must still be well-formed.
        while (!reader.atEnd())
            reader.readNext();
        throwIfReaderFailed(reader);
        if (!found)
            throw AcpiError(u"未找到根字典元素"_s);
        return {PlistParseStatus::success, root, {}, reading.inexact};
    } catch (const AcpiError &failure) {
        return {PlistParseStatus::parseError, {}, u"解析文件内容时出错: "_s + failure.message(), {}};
    }
}

PlistDict PlistParser::_parseDict(QXmlStreamReader &reader, PlistReading &reading) const
{
    PlistDict dict;
    QString key;
    bool keyPending = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        throwIfReaderFailed(reader);
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (keyPending) {
            // The element after a key is its value, whatever its name.
            reading.where.append(key);
            if (dict.contains(key))
                reading.note(u"键重复出现，写回时只能留下最后一个值"_s);
            dict.insert(key, _parseValue(reader, reading));
            reading.where.removeLast();
            keyPending = false;
        } else if (reader.name() == u"key"_s) {
            key = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            throwIfReaderFailed(reader);
            keyPending = true;
        } else {
            reading.note(u"字典中的 <"_s + reader.name().toString() + u"> 元素不属于任何键，写回时会丢失"_s);
            reader.skipCurrentElement();
            throwIfReaderFailed(reader);
        }
    }
    if (keyPending)
        throw AcpiError(u"键 \""_s + key + u"\" 之后缺少值元素"_s);
    return dict;
}

PlistArray PlistParser::_parseArray(QXmlStreamReader &reader, PlistReading &reading) const
{
    PlistArray array;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        throwIfReaderFailed(reader);
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::StartElement) {
            reading.where.append(u'[' + QString::number(array.size()) + u']');
            array.append(_parseValue(reader, reading));
            reading.where.removeLast();
        }
    }
    return array;
}

PlistValue PlistParser::_parseValue(QXmlStreamReader &reader, PlistReading &reading) const
{
    const QString name = reader.name().toString();
    const auto elementText = [&reader] {
        QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        throwIfReaderFailed(reader);
        return text;
    };
    if (name == u"dict"_s)
        return _parseDict(reader, reading);
    if (name == u"array"_s)
        return _parseArray(reader, reading);
    if (name == u"string"_s)
        return elementText();
    if (name == u"integer"_s)
        return integerFromText(elementText());
    if (name == u"real"_s)
        return realFromText(elementText());
    if (name == u"data"_s)
        return dataFromText(elementText(), reading);
    if (name == u"date"_s)
        return dateFromText(elementText(), reading);
    if (name == u"true"_s || name == u"false"_s) {
        reader.skipCurrentElement();
        throwIfReaderFailed(reader);
        return name == u"true"_s;
    }
    throw AcpiError(u"Unsupported plist value type: "_s + name);
}

bool PlistParser::savePlist(const QString &path, const PlistDict &map, const ErrorCallback &onError,
                            QString *reason) const
{
    const auto fail = [&onError, reason](const QString &why, const QString &shortReason) {
        if (reason)
            *reason = shortReason;
        if (onError)
            onError(u"写入文件失败! 失败原因: "_s + why);
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        const QString why = u"无法创建目录 "_s + folder;
        return fail(why, why);
    }
    QString text;
    try {
        text = plistText(map, onError);
    } catch (const AcpiError &failure) {
        return fail(failure.message(), failure.message());
    }
    // Written aside and renamed over the target only once it is whole on the disk.
    if (const AtomicFile::Result failed = AtomicFile::write(path, text.toUtf8()))
        return fail(failed->message(), failed->reason);
    return true;
}

QString PlistParser::plistText(const PlistDict &map, const ErrorCallback &onError) const
{
    QString out = declarationLine + u'\n' + doctypeLine + u"\n<plist version=\"1.0\">\n"_s;
    QStringList where;
    _buildDictElement(out, map, 1, where, onError);
    out += u"</plist>"_s;
    return out;
}

void PlistParser::_buildDictElement(QString &out, const PlistDict &dict, int level, QStringList &where,
                                    const ErrorCallback &onError) const
{
    const QString indent = indentFor(level);
    if (dict.isEmpty()) {
        out += indent + u"<dict/>\n"_s;
        return;
    }
    out += indent + u"<dict>\n"_s;
    const QString inner = indentFor(level + 1);
    for (qsizetype i = 0; i < dict.size(); ++i) {
        where.append(dict.keyAt(i));
        // Keys are written exactly as they are: a changed key is a different setting.
        out += inner + textElement(u"key"_s, escapedText(dict.keyAt(i), where)) + u'\n';
        _buildValueElement(out, dict.valueAt(i), level + 1, where, onError);
        where.removeLast();
    }
    out += indent + u"</dict>\n"_s;
}

void PlistParser::_buildValueElement(QString &out, const PlistValue &value, int level, QStringList &where,
                                     const ErrorCallback &onError) const
{
    const QString indent = indentFor(level);
    switch (value.type()) {
    case PlistValue::Type::dict:
        _buildDictElement(out, value.toDict(), level, where, onError);
        return;
    case PlistValue::Type::data:
        out += indent + textElement(u"data"_s, QString::fromLatin1(value.toData().toBase64())) + u'\n';
        return;
    case PlistValue::Type::array: {
        const PlistArray &array = value.toArray();
        if (array.isEmpty()) {
            out += indent + u"<array/>\n"_s;
            return;
        }
        out += indent + u"<array>\n"_s;
        for (qsizetype i = 0; i < array.size(); ++i) {
            where.append(u'[' + QString::number(i) + u']');
            _buildValueElement(out, array.at(i), level + 1, where, onError);
            where.removeLast();
        }
        out += indent + u"</array>\n"_s;
        return;
    }
    case PlistValue::Type::string:
        out += indent + textElement(u"string"_s, escapedText(value.toString(), where)) + u'\n';
        return;
    case PlistValue::Type::integer:
        out += indent + textElement(u"integer"_s, QString::number(value.toInteger())) + u'\n';
        return;
    case PlistValue::Type::real:
        out += indent + textElement(u"real"_s, realText(value.toReal())) + u'\n';
        return;
    case PlistValue::Type::boolean:
        out += indent + (value.toBoolean() ? u"<true/>\n"_s : u"<false/>\n"_s);
        return;
    case PlistValue::Type::date:
        if (!value.toDate().isValid())
            throw AcpiError(u"无效的日期值，位于 "_s + locationText(where));
        out += indent + textElement(u"date"_s, dateText(value.toDate())) + u'\n';
        return;
    case PlistValue::Type::null:
        break;
    }
    const QString message = u"Unsupported plist value type: "_s + value.typeName();
    if (onError)
        onError(message);
    throw AcpiError(message);
}
