#pragma once

#include "acpi/PlistSource.h"
#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"

#include <QString>

#include <functional>
#include <optional>

class QXmlStreamReader;
struct PlistReading;
struct PlistWriting;

// Outcome of loading a property list.
enum class PlistParseStatus { success, fileNotFound, parseError };

// A value that the reader could only take in a changed form: saving the document would not give
// it back as the file has it (data that is not canonical Base64, a key given twice, an element
// outside any key). Whoever writes the document back must not do so behind the user's back.
struct PlistInexactValue {
    QString keyPath; // "PlatformInfo/Generic/ROM"; array elements by index, "ACPI/Patch[0]/Find"
    QString reason;  // what the file holds there and why it cannot be kept
};

// A comment or processing instruction of a file, and the line it begins on.
struct PlistNoteAt {
    QString markup; // "<!-- ... -->", "<?target data?>"
    qint64 line = 0;
};

struct PlistParseResult {
    PlistParseStatus status = PlistParseStatus::parseError;
    PlistDict map;   // the root dictionary; empty unless status is success
    QString message; // empty on success
    // On success, the values map holds in a changed form, in document order.
    QList<PlistInexactValue> inexact;
    // On success, every comment and processing instruction of the file, in document order; map
    // holds them where they stood (PlistNotes).
    QList<PlistNoteAt> notes;
    // On success, the text and where each value stood in it.
    PlistSource source;
};

// How the writer lays out a text: by default the program's own form; a user's file may show
// another (tabs, four blanks, CR LF line ends, "<array></array>").
struct PlistTextStyle {
    QString indentUnit = QStringLiteral("  ");
    QString lineBreak = QStringLiteral("\n");
    bool openEmptyElements = false; // "<string></string>", "<array></array>" rather than "<array/>"

    bool operator==(const PlistTextStyle &) const = default;
};

// "PlistParseStatus.success", "PlistType.clover": the enumerations as the log prints them.
QString plistParseStatusName(PlistParseStatus status);
QString plistTypeName(PlistType type);

// Reads and writes XML property lists: the patch snippets and users' config.plist files. The
// written text is fixed to the character (it lands in boot configurations): two blanks of
// indentation per level, line feeds only, empty elements self-closed, texts and keys exactly as
// they are, each comment of the file read on a line of its own where it stood; a style
// (PlistTextStyle) changes only the blanks, the line ends and the empty elements. A file read
// keeps its text and where each value stood in it (PlistSource), so that an edited copy can be
// written back in the file's own form (PlistRewriter). No state: every user makes its own instance.
class PlistParser {
public:
    using ErrorCallback = std::function<void(const QString &)>;

    // Dictionaries and arrays nested deeper than this are refused when read (OpenCore's and
    // Clover's configurations nest fewer than 10), so that every walk over the values stays well
    // inside the stack.
    static constexpr int maxDepth = 512;

    // Never throws: every failure is a result with a status and a message. A file that is no
    // regular file (a FIFO, a device) or is larger than FileReader::maxPlistBytes, is not a UTF-8
    // XML property list (empty, binary, UTF-16, NUL bytes), is nested deeper than maxDepth,
    // declares or refers to entities, or holds what the writer could not give back as it stands
    // (an element or a comment inside a text, text between values, a value inside <true/>,
    // anything but the root dictionary in <plist>, attributes), is a parseError whose message says
    // why and where (line and column). Comments and processing instructions between values are
    // kept (PlistNotes).
    [[nodiscard]] PlistParseResult loadPlist(const QString &path) const;
    // The same for a file's bytes already read (`path` names it in the messages): the reader that
    // keeps the bytes it decided on, and their digest, reads the file once.
    [[nodiscard]] PlistParseResult parseBytes(const QByteArray &bytes, const QString &path) const;
    // Writes map over path (creating its folder) whole, or reports through onError and returns
    // false, leaving an existing file untouched. A failed write is reported with the file and the
    // reason in words ("磁盘空间不足"); reason, when given, receives that reason alone, for callers
    // that name the file themselves. Never throws.
    bool savePlist(const QString &path, const PlistDict &map, const ErrorCallback &onError = {},
                   QString *reason = nullptr) const;

    // The exact text savePlist writes; throws AcpiError for a value that has no XML form.
    [[nodiscard]] QString plistText(const PlistDict &map, const ErrorCallback &onError = {}) const;
    // The same document laid out in another style.
    [[nodiscard]] QString plistText(const PlistDict &map, const PlistTextStyle &style,
                                    const ErrorCallback &onError = {}) const;
    // One value's element, as the writer writes it at the given indentation: from its "<" to its
    // last ">", each further line begun by the style's line break and the indentation (plus one
    // unit per level). `where` names its place in failure messages. Throws AcpiError as plistText.
    [[nodiscard]] QString valueText(const PlistValue &value, const PlistTextStyle &style,
                                    const QString &indent, const QStringList &where,
                                    const ErrorCallback &onError = {}) const;
    // The same for an entry: the notes before it, its key (none in an array), the notes after the
    // key, and the value.
    [[nodiscard]] QString entryText(const QString *key, const PlistValue &value, const PlistTextStyle &style,
                                    const QString &indent, const QStringList &where,
                                    const ErrorCallback &onError = {}) const;

    // Reads a document from its text, as loadPlist reads a file's (`source` names it in messages).
    [[nodiscard]] PlistParseResult parseText(const QString &text, const QString &source) const;

    // Every note (comment, processing instruction) the document holds, in document order.
    [[nodiscard]] static QStringList notesOf(const PlistDict &map);
    // Those of one value: before it, after its key, and everything inside it.
    [[nodiscard]] static QStringList notesOf(const PlistValue &value);
    // The first of the notes a file was read with (PlistParseResult::notes) that map no longer
    // holds: what a change of the document lost (an entry removed with the comment before it).
    [[nodiscard]] static std::optional<PlistNoteAt> lostNote(const QList<PlistNoteAt> &read,
                                                             const PlistDict &map);

private:
    // `source` names the file in the messages.
    [[nodiscard]] PlistParseResult _parsePlist(const QString &text, const QString &source) const;
    // Each records in `span` where the value stood (the reader is just past its start tag).
    [[nodiscard]] PlistDict _parseDict(QXmlStreamReader &reader, PlistReading &reading,
                                       PlistSpan &span) const;
    // The array as a value: the notes after its last element are the value's.
    [[nodiscard]] PlistValue _parseArray(QXmlStreamReader &reader, PlistReading &reading,
                                         PlistSpan &span) const;
    [[nodiscard]] PlistValue _parseValue(QXmlStreamReader &reader, PlistReading &reading,
                                         PlistSpan &span) const;
    void _buildDictElement(QString &out, const PlistDict &dict, int level, PlistWriting &writing) const;
    void _buildEntry(QString &out, const QString *key, const PlistValue &value, int level,
                     PlistWriting &writing) const;
    void _buildValueElement(QString &out, const PlistValue &value, int level, PlistWriting &writing) const;
};
