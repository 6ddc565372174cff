#include "acpi/PlistParser.h"

#include "acpi/AcpiError.h"
#include "core/AtomicFile.h"
#include "core/FileReader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtNumeric>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString declarationLine = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s;
const QString doctypeLine = u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s;

// The reader's own failures (not well-formed XML) carry its message; where it stopped is added
// to every failure of a parse.
void throwIfReaderFailed(const QXmlStreamReader &reader)
{
    if (reader.hasError())
        throw AcpiError(reader.errorString());
}

QString positionText(const QXmlStreamReader &reader)
{
    return u"第 "_s + QString::number(reader.lineNumber()) + u" 行, 第 "_s +
           QString::number(reader.columnNumber()) + u" 列"_s;
}

// What the bytes are when they cannot be a UTF-8 XML property list: empty, binary, another
// encoding, or not text at all. XML 1.0 has no NUL byte, so one anywhere means the file is not
// what the reader takes.
std::optional<QString> unreadableForm(const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty())
        return bytes.isEmpty()
                   ? u"文件为空 (0 字节)"_s
                   : u"文件只有空白字符 ("_s + QString::number(bytes.size()) + u" 字节)，没有内容"_s;
    if (bytes.startsWith("bplist"))
        return u"这是二进制格式的属性列表 (bplist)，本程序只读取 XML 格式的 plist；"
               "请先将其另存为 XML 格式 (例如 plutil -convert xml1) 后再试"_s;
    const auto otherEncoding = [](const QString &name) {
        return u"文件是 "_s + name +
               u" 编码的文本，本程序只读取 UTF-8 编码的 plist；请先将其另存为 UTF-8 后再试"_s;
    };
    if (bytes.startsWith(QByteArray("\xFF\xFE\x00\x00", 4)))
        return otherEncoding(u"UTF-32 (小端, 带 BOM)"_s);
    if (bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4)))
        return otherEncoding(u"UTF-32 (大端, 带 BOM)"_s);
    if (bytes.startsWith("\xFF\xFE"))
        return otherEncoding(u"UTF-16 (小端, 带 BOM)"_s);
    if (bytes.startsWith("\xFE\xFF"))
        return otherEncoding(u"UTF-16 (大端, 带 BOM)"_s);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul < 0)
        return std::nullopt;
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == '\0'; }))
        return u"文件的 "_s + QString::number(bytes.size()) + u" 个字节全部是空字节 (NUL)，文件已损坏"_s;
    // ASCII text in UTF-16 without a byte-order mark: every other byte is zero.
    if (bytes.size() >= 4) {
        const bool little =
            bytes.at(0) != '\0' && bytes.at(1) == '\0' && bytes.at(2) != '\0' && bytes.at(3) == '\0';
        const bool big =
            bytes.at(0) == '\0' && bytes.at(1) != '\0' && bytes.at(2) == '\0' && bytes.at(3) != '\0';
        if (little)
            return otherEncoding(u"UTF-16 (小端, 无 BOM)"_s);
        if (big)
            return otherEncoding(u"UTF-16 (大端, 无 BOM)"_s);
    }
    return u"文件含有空字节 (NUL，第一个位于第 "_s + QString::number(nul + 1) +
           u" 字节)，"
           "不是 UTF-8 文本，文件可能已损坏"_s;
}

// The encoding the XML declaration names, when it names one.
QString declaredEncoding(const QByteArray &bytes)
{
    static const QRegularExpression declaration(
        u"^(?:\\xEF\\xBB\\xBF)?\\s*<\\?xml[^>]*?\\sencoding\\s*=\\s*[\"']([^\"']*)[\"']"_s);
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(bytes.left(256)));
    return match.hasMatch() ? match.captured(1) : QString();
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
    const QString *text = nullptr; // what the reader reads
    QStringList where;             // keys, and "[index]" for array elements
    QList<PlistInexactValue> inexact;
    QList<PlistNoteAt> notes; // every comment and processing instruction, in document order
    int depth = 0;            // dictionaries and arrays open around the reader

    void note(const QString &reason) { inexact.append({locationText(where), reason}); }
    // The comment or processing instruction the reader stands on, recorded with its first line.
    QString keepNote(const QXmlStreamReader &reader);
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

namespace {

// One more dictionary or array open while it is read. The values are read, compared, copied and
// written by walks that go one call deeper per level, so the depth a document may have is bounded
// where it is read.
class NestingLevel {
public:
    explicit NestingLevel(PlistReading &reading) : _reading(reading)
    {
        if (_reading.depth == PlistParser::maxDepth)
            refuse();
        ++_reading.depth;
    }
    ~NestingLevel() { --_reading.depth; }
    NestingLevel(const NestingLevel &) = delete;
    NestingLevel &operator=(const NestingLevel &) = delete;

private:
    [[noreturn]] Q_NEVER_INLINE static void refuse()
    {
        throw AcpiError(u"字典和数组嵌套超过 "_s + QString::number(PlistParser::maxDepth) +
                        u" 层 (正常的配置文件不到 10 层)，文件可能已损坏或是恶意构造的，不予读取"_s);
    }

    PlistReading &_reading;
};

// An entity the reader could not resolve (one the external document type might declare) would
// silently drop out of the text.
[[noreturn]] void refuseEntityReference(const QXmlStreamReader &reader)
{
    throw AcpiError(u"引用了未定义的实体 &"_s + reader.name().toString() +
                    u";，其内容无从得知，读取时会被悄悄丢掉"_s);
}

// The markup of the comment or processing instruction the reader stands on, as it will be written.
QString noteMarkup(const QXmlStreamReader &reader)
{
    if (reader.isComment())
        return u"<!--"_s + reader.text().toString() + u"-->"_s;
    const QString data = reader.processingInstructionData().toString();
    return u"<?"_s + reader.processingInstructionTarget().toString() +
           (data.isEmpty() ? QString() : u' ' + data) + u"?>"_s;
}

// Attributes carry nothing a property list keeps: they would be dropped on writing. The plist
// element's version is the one the writer writes.
void refuseAttributes(const QXmlStreamReader &reader)
{
    for (const QXmlStreamAttribute &attribute : reader.attributes()) {
        if (reader.name() == u"plist"_s && attribute.name() == u"version"_s)
            continue;
        throw AcpiError(u"<"_s + reader.name().toString() + u"> 元素带有属性 "_s +
                        attribute.qualifiedName().toString() + u"=\""_s + attribute.value().toString() +
                        u"\"，写回时会丢失，不予读取"_s);
    }
}

} // namespace

QString PlistReading::keepNote(const QXmlStreamReader &reader)
{
    QString markup = noteMarkup(reader);
    // The reader stands at the note's end; the message names the line it begins on.
    notes.append({markup, reader.lineNumber() - markup.count(u'\n')});
    return markup;
}

namespace {

// The text content of the element the reader stands on, its text and CDATA; the reader ends on
// its end tag. What such an element cannot hold as the writer writes it back (an element inside,
// which is mixed content; a comment or processing instruction, which would lose its place) is
// refused rather than dropped.
QString elementText(QXmlStreamReader &reader)
{
    const QString element = reader.name().toString();
    QString text;
    for (;;) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            text += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            refuseEntityReference(reader);
            break;
        case QXmlStreamReader::StartElement:
            throw AcpiError(u"<"_s + element + u"> 中含有元素 <"_s + reader.name().toString() +
                            u">（混合内容），写回时无法保留，不予读取"_s);
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            throw AcpiError(u"<"_s + element + u"> 的文本中含有 "_s + quoted(noteMarkup(reader)) +
                            u"，写回时无法保留在原处，不予读取"_s);
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::Invalid:
            throwIfReaderFailed(reader);
            throw AcpiError(u"文档意外结束"_s);
        default:
            break;
        }
    }
}

// Entities declared in the document type would be expanded (internal ones) or dropped unread
// (external ones): either way the value read is not the one the file shows. The standard Apple
// document type declares none.
void refuseEntityDeclarations(const QXmlStreamReader &reader)
{
    const QXmlStreamEntityDeclarations declarations = reader.entityDeclarations();
    if (declarations.isEmpty())
        return;
    QStringList names;
    for (const QXmlStreamEntityDeclaration &declaration : declarations)
        names.append(declaration.name().toString());
    throw AcpiError(u"文档类型声明 (DOCTYPE) 中定义了实体 "_s + names.join(u", "_s) +
                    u"；本程序不展开实体，以免悄悄改变配置的值或读取文件以外的内容，"
                    u"请删除这些实体声明后再试"_s);
}

// A file that is there but is no property list this reader reads.
PlistParseResult readFailure(const QString &path, const QString &why)
{
    return PlistParseResult{
        PlistParseStatus::parseError, {}, u"加载 "_s + path + u" 文件时出错: "_s + why, {}, {}, {}};
}

} // namespace

PlistParseResult PlistParser::loadPlist(const QString &path) const
{
    if (!QFileInfo::exists(path))
        return {PlistParseStatus::fileNotFound, {}, u"文件不存在: "_s + path, {}, {}, {}};
    // Never a FIFO or a device (the open would block, the read never end), nor a file larger than
    // any configuration: refused before it is read.
    const FileReader::Result read = FileReader::read(path, FileReader::maxPlistBytes);
    if (read.problem == FileReader::Problem::missing)
        return {PlistParseStatus::fileNotFound, {}, u"文件不存在: "_s + path, {}, {}, {}};
    if (!read.ok())
        return readFailure(path, read.reason);
    return parseBytes(read.bytes, path);
}

PlistParseResult PlistParser::parseBytes(const QByteArray &bytes, const QString &path) const
{
    if (const std::optional<QString> why = unreadableForm(bytes))
        return readFailure(path, *why);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        const QString declared = declaredEncoding(bytes);
        if (!declared.isEmpty() && declared.compare(u"UTF-8"_s, Qt::CaseInsensitive) != 0)
            return readFailure(path,
                               u"文件内容不是有效的 UTF-8 文本 (文件声明的编码为 "_s + declared +
                                   u")，本程序只读取 UTF-8 编码的 plist；请先将其另存为 UTF-8 后再试"_s);
        return readFailure(path, u"文件内容不是有效的 UTF-8 文本"_s);
    }
    PlistParseResult result = _parsePlist(text, path);
    // The decoder drops a byte-order mark; a text written back puts it where it was.
    result.source.byteOrderMark = bytes.startsWith("\xEF\xBB\xBF");
    return result;
}

PlistParseResult PlistParser::parseText(const QString &text, const QString &source) const
{
    return _parsePlist(text, source);
}

PlistParseResult PlistParser::_parsePlist(const QString &text, const QString &source) const
{
    QXmlStreamReader reader(text);
    PlistReading reading;
    reading.text = &text;
    PlistSpan rootSpan;
    try {
        bool found = false;
        bool inPlist = false;     // between <plist> and </plist>
        bool elementSeen = false; // the document's element has begun
        PlistDict root;
        PlistNotes around;   // the root's notes outside it
        QStringList pending; // notes not yet placed
        // The document is a plist element holding the root dictionary, or that dictionary alone;
        // anything else around the root would not come back when the document is written, so it is
        // refused. The doctype is not examined beyond the entities it declares.
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                refuseEntityDeclarations(reader);
                break;
            case QXmlStreamReader::EntityReference:
                refuseEntityReference(reader);
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                pending.append(reading.keepNote(reader));
                break;
            case QXmlStreamReader::Characters:
                if (!reader.isWhitespace())
                    throw AcpiError(u"根字典之外有文本 "_s + quoted(reader.text().toString()) +
                                    u"，写回时会丢失，不予读取"_s);
                break;
            case QXmlStreamReader::StartElement: {
                const QString name = reader.name().toString();
                if (found)
                    throw AcpiError(u"根字典之后还有 <"_s + name +
                                    u"> 元素：属性列表只能有一个根，其余内容写回时会丢失，不予读取"_s);
                if (!elementSeen && name == u"plist"_s) {
                    refuseAttributes(reader);
                    elementSeen = inPlist = true;
                    around.prolog = std::exchange(pending, {});
                    break;
                }
                if (name != u"dict"_s || (elementSeen && !inPlist)) {
                    throw AcpiError(
                        (inPlist ? u"未找到根字典元素: <plist> 中应为 <dict>，而是 <"_s
                                 : u"未找到根字典元素: 文档应以 <plist> 或 <dict> 为根元素，而是 <"_s) +
                        name + u">，其中的内容写回时会丢失，不予读取"_s);
                }
                refuseAttributes(reader);
                (inPlist ? around.before : around.prolog) += std::exchange(pending, {});
                elementSeen = true;
                root = _parseDict(reader, reading, rootSpan);
                found = true;
                break;
            }
            case QXmlStreamReader::EndElement:
                // </plist>: what stood after the root inside it.
                around.after = std::exchange(pending, {});
                inPlist = false;
                break;
            default:
                break;
            }
        }
        throwIfReaderFailed(reader);
        if (!found) {
            return {PlistParseStatus::parseError,
                    {},
                    u"解析文件内容时出错: "_s + source + u": 未找到根字典元素"_s,
                    {},
                    {},
                    {}};
        }
        around.epilog = std::move(pending);
        if (!around.isEmpty()) {
            PlistNotes notes = root.notes() ? *root.notes() : PlistNotes();
            notes.prolog = around.prolog;
            notes.before = around.before;
            notes.after = around.after;
            notes.epilog = around.epilog;
            root.setNotes(notes);
        }
        PlistParseResult result{PlistParseStatus::success, root, {}, reading.inexact,
                                std::move(reading.notes),  {}};
        result.source.text = text;
        result.source.root = std::move(root);
        result.source.span = std::move(rootSpan);
        result.source.recorded = true;
        return result;
    } catch (const AcpiError &failure) {
        QString description;
        if (reader.hasError() && reader.error() != QXmlStreamReader::CustomError) {
            description = source + u" 不是格式正确的 XML 文件 ("_s + positionText(reader) + u"): "_s +
                          failure.message();
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                description += u" 文件在此处意外结束，可能不完整 (被截断)"_s;
        } else {
            description = source + u' ' + positionText(reader) + u": "_s + failure.message();
        }
        return {PlistParseStatus::parseError, {}, u"解析文件内容时出错: "_s + description, {}, {}, {}};
    }
}

namespace {

// What the dictionary and array readers need besides recursing lives in these, out of line, so
// that each level of a document costs them little stack.

Q_NEVER_INLINE void noteRepeatedKey(PlistReading &reading)
{
    reading.note(u"键重复出现，写回时只能留下最后一个值"_s);
}

Q_NEVER_INLINE void skipStrayElement(QXmlStreamReader &reader, PlistReading &reading)
{
    reading.note(u"字典中的 <"_s + reader.name().toString() + u"> 元素不属于任何键，写回时会丢失"_s);
    reader.skipCurrentElement();
    throwIfReaderFailed(reader);
}

[[noreturn]] Q_NEVER_INLINE void refuseKeyWithoutValue(const QString &key)
{
    throw AcpiError(u"键 \""_s + key + u"\" 之后缺少值元素"_s);
}

Q_NEVER_INLINE void enterArrayElement(PlistReading &reading, qsizetype index)
{
    reading.where.append(u'[' + QString::number(index) + u']');
}

// A value that holds no other: string, integer, real, data, date, true, false.
Q_NEVER_INLINE PlistValue leafValue(QXmlStreamReader &reader, PlistReading &reading)
{
    const QString name = reader.name().toString();
    if (name == u"string"_s)
        return elementText(reader);
    if (name == u"integer"_s)
        return integerFromText(elementText(reader));
    if (name == u"real"_s)
        return realFromText(elementText(reader));
    if (name == u"data"_s)
        return dataFromText(elementText(reader), reading);
    if (name == u"date"_s)
        return dateFromText(elementText(reader), reading);
    if (name == u"true"_s || name == u"false"_s) {
        // The writer writes an empty element: anything in it but white space would be lost.
        const QString inside = elementText(reader);
        if (!inside.trimmed().isEmpty())
            throw AcpiError(u"<"_s + name + u"> 中含有内容 "_s + quoted(inside) +
                            u"，写回时会丢失，不予读取"_s);
        return name == u"true"_s;
    }
    throw AcpiError(u"Unsupported plist value type: "_s + name);
}

// Text between the elements of a dictionary or an array is mixed content: it would be dropped.
[[noreturn]] Q_NEVER_INLINE void refuseLooseText(const QXmlStreamReader &reader, const PlistReading &reading)
{
    throw AcpiError(locationText(reading.where) + u" 中有不属于任何值的文本 "_s +
                    quoted(reader.text().toString()) + u"，写回时会丢失，不予读取"_s);
}

// The reader stands just past a start tag: where that element began.
Q_NEVER_INLINE void openSpan(const QXmlStreamReader &reader, const PlistReading &reading, PlistSpan &span)
{
    span.openEnd = reader.characterOffset();
    // A start tag holds no "<" of its own (attributes are refused), however far the reader looked ahead.
    span.begin = reading.text->lastIndexOf(u'<', span.openEnd - 1);
}

// The reader stands just past the element's end tag, or its self-closed start tag.
Q_NEVER_INLINE void closeSpan(const QXmlStreamReader &reader, const PlistReading &reading, PlistSpan &span)
{
    span.end = reader.characterOffset();
    span.closeBegin = span.end == span.openEnd ? span.end : reading.text->lastIndexOf(u'<', span.end - 1);
}

// The key the reader stands on, and where its element stands.
Q_NEVER_INLINE QString readKey(QXmlStreamReader &reader, const PlistReading &reading, qsizetype &begin,
                               qsizetype &end)
{
    refuseAttributes(reader);
    PlistSpan span;
    openSpan(reader, reading, span);
    QString key = elementText(reader);
    closeSpan(reader, reading, span);
    begin = span.begin;
    end = span.end;
    return key;
}

// A note met between entries waits in `pending` for the entry it stands before.
Q_NEVER_INLINE void holdNote(const QXmlStreamReader &reader, PlistReading &reading, QStringList &pending)
{
    pending.append(reading.keepNote(reader));
}

// Gives a value read the notes that stood before it (before its key) and after its key.
Q_NEVER_INLINE void placeNotes(PlistValue &value, QStringList &before, QStringList &afterKey)
{
    if (before.isEmpty() && afterKey.isEmpty())
        return;
    PlistNotes notes = value.notes() ? *value.notes() : PlistNotes();
    notes.before = std::exchange(before, {});
    notes.afterKey = std::exchange(afterKey, {});
    value.setNotes(notes);
}

Q_NEVER_INLINE void closeDict(PlistDict &dict, QStringList &pending)
{
    if (pending.isEmpty())
        return;
    PlistNotes notes;
    notes.closing = std::exchange(pending, {});
    dict.setNotes(notes);
}

Q_NEVER_INLINE PlistValue closedArray(PlistArray &&array, QStringList &pending)
{
    PlistValue value(std::move(array));
    if (!pending.isEmpty()) {
        PlistNotes notes;
        notes.closing = std::exchange(pending, {});
        value.setNotes(notes);
    }
    return value;
}

} // namespace

PlistDict PlistParser::_parseDict(QXmlStreamReader &reader, PlistReading &reading, PlistSpan &span) const
{
    const NestingLevel level(reading);
    openSpan(reader, reading, span);
    PlistDict dict;
    QString key;
    qsizetype keyBegin = 0; // where the pending key's element stands
    qsizetype keyEnd = 0;
    bool keyPending = false;
    QStringList pending;   // notes since the last entry
    QStringList beforeKey; // the notes before the pending key
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        throwIfReaderFailed(reader);
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::EntityReference)
            refuseEntityReference(reader);
        if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction)
            holdNote(reader, reading, pending);
        if (token == QXmlStreamReader::Characters && !reader.isWhitespace())
            refuseLooseText(reader, reading);
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (keyPending) {
            // The element after a key is its value, whatever its name.
            reading.where.append(key);
            if (dict.contains(key))
                noteRepeatedKey(reading);
            PlistSpan &entry = span.children.emplace_back();
            entry.keyBegin = keyBegin;
            entry.keyEnd = keyEnd;
            PlistValue value = _parseValue(reader, reading, entry);
            placeNotes(value, beforeKey, pending);
            dict.insert(key, std::move(value));
            reading.where.removeLast();
            keyPending = false;
        } else if (reader.name() == QLatin1StringView("key")) {
            key = readKey(reader, reading, keyBegin, keyEnd);
            keyPending = true;
            beforeKey = std::exchange(pending, {});
        } else {
            skipStrayElement(reader, reading);
        }
    }
    if (keyPending)
        refuseKeyWithoutValue(key);
    closeSpan(reader, reading, span);
    closeDict(dict, pending);
    return dict;
}

PlistValue PlistParser::_parseArray(QXmlStreamReader &reader, PlistReading &reading, PlistSpan &span) const
{
    const NestingLevel level(reading);
    openSpan(reader, reading, span);
    PlistArray array;
    QStringList pending; // notes since the last element
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        throwIfReaderFailed(reader);
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::EntityReference)
            refuseEntityReference(reader);
        if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction)
            holdNote(reader, reading, pending);
        if (token == QXmlStreamReader::Characters && !reader.isWhitespace())
            refuseLooseText(reader, reading);
        if (token == QXmlStreamReader::StartElement) {
            enterArrayElement(reading, array.size());
            PlistValue value = _parseValue(reader, reading, span.children.emplace_back());
            QStringList none;
            placeNotes(value, pending, none);
            array.append(std::move(value));
            reading.where.removeLast();
        }
    }
    closeSpan(reader, reading, span);
    return closedArray(std::move(array), pending);
}

PlistValue PlistParser::_parseValue(QXmlStreamReader &reader, PlistReading &reading, PlistSpan &span) const
{
    refuseAttributes(reader);
    const QStringView name = reader.name();
    if (name == QLatin1StringView("dict"))
        return _parseDict(reader, reading, span);
    if (name == QLatin1StringView("array"))
        return _parseArray(reader, reading, span);
    openSpan(reader, reading, span);
    PlistValue value = leafValue(reader, reading);
    closeSpan(reader, reading, span);
    return value;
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

// A text being written: its style, the indentation it starts at, and where in the document the
// writer is (for the messages).
struct PlistWriting {
    const PlistTextStyle &style;
    QString base; // the indentation of level 0
    QStringList where;
    PlistParser::ErrorCallback onError;
    QStringList indents; // by level, made once

    const QString &indent(int level)
    {
        while (indents.size() <= level)
            indents.append(base + style.indentUnit.repeated(indents.size()));
        return indents.at(level);
    }
    QString element(const QString &name, const QString &escaped) const
    {
        if (escaped.isEmpty())
            return style.openEmptyElements ? u'<' + name + u"></"_s + name + u'>' : u'<' + name + u"/>"_s;
        return u'<' + name + u'>' + escaped + u"</"_s + name + u'>';
    }
    // Notes stand each on a line of its own, at the indentation of what they stood beside.
    void notes(QString &out, const QStringList &notes, int level)
    {
        for (const QString &note : notes)
            out += indent(level) + note + style.lineBreak;
    }
};

namespace {

const PlistNotes noNotes;

// What the writer wrote for one element or entry at `base`, without the indentation before its
// first line and the line break after its last.
QString trimmedLines(QString text, const PlistWriting &writing)
{
    text.chop(writing.style.lineBreak.size());
    return text.mid(writing.base.size());
}

} // namespace

QString PlistParser::plistText(const PlistDict &map, const ErrorCallback &onError) const
{
    return plistText(map, PlistTextStyle(), onError);
}

QString PlistParser::plistText(const PlistDict &map, const PlistTextStyle &style,
                               const ErrorCallback &onError) const
{
    PlistWriting writing{style, QString(), {}, onError, {}};
    const QString &lineBreak = style.lineBreak;
    const PlistNotes &notes = map.notes() ? *map.notes() : noNotes;
    QString out = declarationLine + lineBreak + doctypeLine + lineBreak;
    writing.notes(out, notes.prolog, 0);
    out += u"<plist version=\"1.0\">"_s + lineBreak;
    writing.notes(out, notes.before, 1);
    _buildDictElement(out, map, 1, writing);
    writing.notes(out, notes.after, 1);
    out += u"</plist>"_s;
    for (const QString &note : notes.epilog)
        out += lineBreak + note;
    return out;
}

QString PlistParser::valueText(const PlistValue &value, const PlistTextStyle &style, const QString &indent,
                               const QStringList &where, const ErrorCallback &onError) const
{
    PlistWriting writing{style, indent, where, onError, {}};
    QString out;
    _buildValueElement(out, value, 0, writing);
    return trimmedLines(std::move(out), writing);
}

QString PlistParser::entryText(const QString *key, const PlistValue &value, const PlistTextStyle &style,
                               const QString &indent, const QStringList &where,
                               const ErrorCallback &onError) const
{
    PlistWriting writing{style, indent, where, onError, {}};
    QString out;
    _buildEntry(out, key, value, 0, writing);
    return trimmedLines(std::move(out), writing);
}

QStringList PlistParser::notesOf(const PlistValue &value)
{
    QStringList notes;
    const PlistNotes *own = value.notes();
    if (own)
        notes += own->before + own->afterKey;
    if (value.isDict()) {
        const PlistDict &dict = value.toDict();
        for (qsizetype i = 0; i < dict.size(); ++i)
            notes += notesOf(dict.valueAt(i));
        if (const PlistNotes *closing = dict.notes())
            notes += closing->closing;
    } else if (value.isArray()) {
        for (const PlistValue &element : value.toArray())
            notes += notesOf(element);
    }
    if (own)
        notes += own->closing;
    return notes;
}

QStringList PlistParser::notesOf(const PlistDict &map)
{
    QStringList notes;
    const PlistNotes *root = map.notes();
    if (root)
        notes += root->prolog + root->before;
    for (qsizetype i = 0; i < map.size(); ++i)
        notes += notesOf(map.valueAt(i));
    if (root)
        notes += root->closing + root->after + root->epilog;
    return notes;
}

std::optional<PlistNoteAt> PlistParser::lostNote(const QList<PlistNoteAt> &read, const PlistDict &map)
{
    if (read.isEmpty())
        return std::nullopt;
    QHash<QString, qsizetype> held;
    for (const QString &note : notesOf(map))
        ++held[note];
    for (const PlistNoteAt &note : read) {
        qsizetype &left = held[note.markup];
        if (left == 0)
            return note;
        --left;
    }
    return std::nullopt;
}

void PlistParser::_buildDictElement(QString &out, const PlistDict &dict, int level,
                                    PlistWriting &writing) const
{
    const QString &lineBreak = writing.style.lineBreak;
    const QStringList &closing = dict.notes() ? dict.notes()->closing : noNotes.closing;
    if (dict.isEmpty() && closing.isEmpty()) {
        out += writing.indent(level) + writing.element(u"dict"_s, QString()) + lineBreak;
        return;
    }
    out += writing.indent(level) + u"<dict>"_s + lineBreak;
    for (qsizetype i = 0; i < dict.size(); ++i) {
        writing.where.append(dict.keyAt(i));
        _buildEntry(out, &dict.keyAt(i), dict.valueAt(i), level + 1, writing);
        writing.where.removeLast();
    }
    writing.notes(out, closing, level + 1);
    out += writing.indent(level) + u"</dict>"_s + lineBreak;
}

void PlistParser::_buildEntry(QString &out, const QString *key, const PlistValue &value, int level,
                              PlistWriting &writing) const
{
    const PlistNotes *notes = value.notes();
    if (!key) {
        if (notes)
            writing.notes(out, notes->before + notes->afterKey, level);
        _buildValueElement(out, value, level, writing);
        return;
    }
    if (notes)
        writing.notes(out, notes->before, level);
    // Keys are written exactly as they are: a changed key is a different setting.
    out += writing.indent(level) + writing.element(u"key"_s, escapedText(*key, writing.where)) +
           writing.style.lineBreak;
    if (notes)
        writing.notes(out, notes->afterKey, level);
    _buildValueElement(out, value, level, writing);
}

void PlistParser::_buildValueElement(QString &out, const PlistValue &value, int level,
                                     PlistWriting &writing) const
{
    const QString &lineBreak = writing.style.lineBreak;
    const QStringList &where = writing.where;
    switch (value.type()) {
    case PlistValue::Type::dict:
        _buildDictElement(out, value.toDict(), level, writing);
        return;
    case PlistValue::Type::data:
        out += writing.indent(level) +
               writing.element(u"data"_s, QString::fromLatin1(value.toData().toBase64())) + lineBreak;
        return;
    case PlistValue::Type::array: {
        const PlistArray &array = value.toArray();
        const QStringList &closing = value.notes() ? value.notes()->closing : noNotes.closing;
        if (array.isEmpty() && closing.isEmpty()) {
            out += writing.indent(level) + writing.element(u"array"_s, QString()) + lineBreak;
            return;
        }
        out += writing.indent(level) + u"<array>"_s + lineBreak;
        for (qsizetype i = 0; i < array.size(); ++i) {
            writing.where.append(u'[' + QString::number(i) + u']');
            _buildEntry(out, nullptr, array.at(i), level + 1, writing);
            writing.where.removeLast();
        }
        writing.notes(out, closing, level + 1);
        out += writing.indent(level) + u"</array>"_s + lineBreak;
        return;
    }
    case PlistValue::Type::string:
        out += writing.indent(level) + writing.element(u"string"_s, escapedText(value.toString(), where)) +
               lineBreak;
        return;
    case PlistValue::Type::integer:
        out += writing.indent(level) + writing.element(u"integer"_s, QString::number(value.toInteger())) +
               lineBreak;
        return;
    case PlistValue::Type::real:
        out += writing.indent(level) + writing.element(u"real"_s, realText(value.toReal())) + lineBreak;
        return;
    case PlistValue::Type::boolean:
        out += writing.indent(level) + (value.toBoolean() ? u"<true/>"_s : u"<false/>"_s) + lineBreak;
        return;
    case PlistValue::Type::date:
        if (!value.toDate().isValid())
            throw AcpiError(u"无效的日期值，位于 "_s + locationText(where));
        out += writing.indent(level) + writing.element(u"date"_s, dateText(value.toDate())) + lineBreak;
        return;
    case PlistValue::Type::null:
        break;
    }
    const QString message = u"Unsupported plist value type: "_s + value.typeName();
    if (writing.onError)
        writing.onError(message);
    throw AcpiError(message);
}
