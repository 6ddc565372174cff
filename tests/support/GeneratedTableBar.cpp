/*
 * Judges the output folder of one case against a folder of firmware tables: it recompiles the kept
 * sources with iasl, compares the OpenCore and Clover snippets with each other, replays their
 * patches on the firmware bytes and runs acpiexec on the result. Checker::run drives the steps,
 * which pass data on through members: readFirmware fills _firmware, readSnippets the entry lists,
 * checkPatches _patched and _ocMatches, and checkLoad leaves its folder, files and load commands
 * for checkBattery. A fault is recorded in _failures while checking goes on where it can, and run
 * turns failures and log into a BarReport.
 */
#include "support/GeneratedTableBar.h"
#include "support/NameSegmentCheck.h"

#include "support/BatteryBarCheck.h"

#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Five minutes for one whole acpiexec run; the limit covers loading the tables and all evaluations
// together, not each command.
constexpr int acpiexecTimeoutMs = 300'000;
// The default of runProcess; checkBattery passes a shorter limit when it compiles the probe table.
constexpr int toolTimeoutMs = 120'000;
// An ACPI table begins with a header of 36 bytes: the signature at 0, the length at 4, the
// checksum at 9 and the OEM table id at 16. A shorter firmware file is refused before these fields
// are used.
constexpr qsizetype headerSize = 36;

// What acpiexec's notify handler writes before the object's name:
// "ACPI Exec: Global:    Received a Device Notify on [LID0] 0x55d0... Value 0x80 (Status Change)".
const QString notifiedOn = uR"(Received an? (?:\S+ )?Notify on \[)"_s;

// ---------------------------------------------------------------------------------------------
// Small helpers

bool naturalLess(const QString &a, const QString &b)
{
    // Compares without regard to case, but takes a run of digits as a number, so "SSDT-2.aml"
    // comes before "SSDT-10.aml" where plain text order would put the 10 first. readFirmware sorts
    // by it, and that order later decides in which sequence the tables are patched and handed to
    // acpiexec.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            QStringView numberA = QStringView(a).mid(startA, i - startA);
            QStringView numberB = QStringView(b).mid(startB, j - startB);
            // Leading zeros go, but one digit always stays, so "000" still compares as 0.
            while (numberA.size() > 1 && numberA.front() == u'0')
                numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == u'0')
                numberB = numberB.mid(1);
            // Without leading zeros the longer run is the larger number, and runs of the same
            // length compare correctly as text: "10" beats "2" by its two digits. Nothing is
            // converted to an integer, so a very long run cannot overflow.
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            // Equal numbers, "01" and "1" included: both indexes already stand behind their runs,
            // and the comparison goes on from there.
            continue;
        }
        const QChar charA = a[i].toLower();
        const QChar charB = b[j].toLower();
        if (charA != charB)
            return charA < charB;
        ++i;
        ++j;
    }
    // One name is used up, and the one with less left sorts first: "SSDT" against "SSDT-1" leaves
    // 0 against 2 characters. Names that differ only in case or leading zeros leave 0 and 0 and
    // count as equivalent, as std::sort requires of its comparison.
    return (a.size() - i) < (b.size() - j);
}

QString quoted(const QString &text)
{
    return u"\""_s + text + u"\""_s;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Printable form of a 4- or 8-byte header field.
QString headerText(const QByteArray &bytes)
{
    // A byte outside printable ASCII becomes a dot, which keeps padding and binary bytes out of
    // the messages. checkDrops also compares this text with the expected drops of the case, where
    // a drop without a signature shows up as an empty string.
    QString text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        text += (u >= 0x20 && u < 0x7F) ? QChar(static_cast<char16_t>(u)) : QChar(u'.');
    }
    return text;
}

// Also true for an empty array, as there is no byte to contradict it. The table filters treat a
// field of nothing but zero bytes like an absent one, so it does not restrict a patch or a drop.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Keeps compiler output in a failure message short: with a count of 24, a text of 30 lines becomes
// 25 lines, the last of them an ellipsis. A text that fits comes back unchanged.
QString firstLines(const QString &text, int count)
{
    QStringList lines = text.split(u'\n');
    if (lines.size() > count) {
        lines = lines.mid(0, count);
        lines << u"…"_s;
    }
    return lines.join(u'\n');
}

// A case refers to a patch by the beginning of its comment. The empty key is refused because it
// would begin every comment; a key that begins several comments selects all of those patches.
bool commentMatches(const QString &comment, const QString &key)
{
    return !key.isEmpty() && comment.startsWith(key);
}

struct ProcessResult {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    double seconds = 0;
};

// Runs a tool to its end and collects both output channels. On a timeout the process is killed and
// `finished` stays false, but whatever it had written is still returned, so callers have to test
// `finished` before they rely on the output. If the start fails, `err` holds QProcess's own
// message.
ProcessResult runProcess(const QString &program, const QStringList &args, const QString &workingDir,
                         int timeoutMs = toolTimeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.setWorkingDirectory(workingDir);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    result.started = process.waitForStarted();
    if (!result.started) {
        result.err = process.errorString();
        return result;
    }
    // The tool sees end of file on its standard input, so one that asks a question does not sit
    // there until the timeout.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // kill() does not wait for the end. This second wait does, so the process object is not
        // destroyed while its program still runs.
        process.waitForFinished();
    }
    result.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    // A program that crashed or was killed counts as -1, so a test for exit code 0 fails for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// ---------------------------------------------------------------------------------------------
// ACPI tables

struct Table {
    // For a firmware table this is the name within the firmware folder, and it identifies the
    // table from then on: PatchMatches counts by it, patchTables of the case refers to it, and the
    // patched copy is written under it.
    QString file;
    QByteArray bytes;

    QByteArray signature() const { return bytes.left(4); }
    QByteArray oemTableId() const { return bytes.mid(16, 8); }
    // The length field at offset 4 is little-endian and put together byte by byte, which works
    // whatever the byte order of the host: the bytes 24 01 00 00 give 0x124, that is 292. The
    // number comes from the file and may differ from bytes.size(), so code that uses it as a bound
    // must cap it, as fixChecksum does.
    qsizetype headerLength() const
    {
        // There is no complete length field to read, so the real size stands in for it.
        if (bytes.size() < 8)
            return bytes.size();
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        return static_cast<qsizetype>(static_cast<quint32>(b[4]) | (static_cast<quint32>(b[5]) << 8) |
                                      (static_cast<quint32>(b[6]) << 16) |
                                      (static_cast<quint32>(b[7]) << 24));
    }
    bool isAml() const { return signature() == "DSDT" || signature() == "SSDT"; }
    bool isDsdt() const { return signature() == "DSDT"; }
};

// Sets byte 9 so that all bytes within the table's stated length add up to 0 modulo 256, as ACPI
// demands. Patching changes the sum, so checkLoad calls this before it writes a table for
// acpiexec. A stated length beyond the data is cut to the data, and an array without a byte 9 is
// left alone.
void fixChecksum(QByteArray &table)
{
    if (table.size() < 10)
        return;
    Table probe{QString(), table};
    const qsizetype length = std::min(probe.headerLength(), table.size());
    // The old checksum must not count towards the new one.
    table[9] = 0;
    unsigned int sum = 0;
    for (qsizetype i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(table[i]);
    // If the other bytes add up to 0x1234, the low byte is 0x34 and 0xCC is stored, as 0x34 + 0xCC
    // = 0x100. A low byte of 0 gives 0x100 here, which the outer mask turns back into 0.
    table[9] = static_cast<char>(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Property lists, read with python3's plistlib into a tagged JSON tree

// Prints one JSON array with, per file given, its tree or {"error": the parser's message}.
const char *plistDumpScript = R"PY(
import datetime, json, plistlib, sys
def c(v):
    if isinstance(v, bool): return {"t": "bool", "v": v}
    if isinstance(v, int): return {"t": "int", "v": str(v)}
    if isinstance(v, float): return {"t": "real", "v": repr(v)}
    if isinstance(v, (bytes, bytearray)): return {"t": "data", "v": bytes(v).hex()}
    if isinstance(v, str): return {"t": "string", "v": v}
    if isinstance(v, datetime.datetime): return {"t": "date", "v": v.isoformat()}
    if isinstance(v, dict): return {"t": "dict", "v": [[k, c(x)] for k, x in v.items()]}
    if isinstance(v, list): return {"t": "array", "v": [c(x) for x in v]}
    raise TypeError("unexpected value of type " + type(v).__name__)
out = []
for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            out.append(c(plistlib.load(f, fmt=plistlib.FMT_XML)))
    except Exception as e:
        out.append({"error": type(e).__name__ + ": " + str(e)})
sys.stdout.write(json.dumps(out))
)PY";

// A node of the tree is an object {"t": kind, "v": value}. An undefined node gives an empty text,
// which equals none of the kinds, so callers can compare the kind at once without first asking
// whether the key was there.
QString nodeType(const QJsonValue &node)
{
    return node.toObject().value(u"t"_s).toString();
}

// For a dictionary this is an array of [key, node] pairs instead of a JSON object, since
// QJsonObject would sort the keys and lose the order they have in the plist.
QJsonValue nodeValue(const QJsonValue &node)
{
    return node.toObject().value(u"v"_s);
}

// Undefined when the node is no dictionary or has no such key.
QJsonValue dictGet(const QJsonValue &node, const QString &key)
{
    // Testing the kind first matters because an array node also holds a JSON array, whose elements
    // must not be taken for key and value pairs.
    if (nodeType(node) != u"dict"_s)
        return QJsonValue(QJsonValue::Undefined);
    const QJsonArray pairs = nodeValue(node).toArray();
    for (const QJsonValue &pair : pairs) {
        const QJsonArray kv = pair.toArray();
        if (kv.size() == 2 && kv.at(0).toString() == key)
            return kv.at(1);
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Walks down nested dictionaries and ends with Undefined at the first key that is missing or the
// first node that is no dictionary. Asked for ACPI, DSDT, Patches in a plist without DSDT, it
// returns Undefined, and readClover reports that the array is missing. With no keys it returns the
// root.
QJsonValue pathGet(const QJsonValue &root, const QStringList &keys)
{
    QJsonValue node = root;
    for (const QString &key : keys) {
        node = dictGet(node, key);
        if (node.isUndefined())
            break;
    }
    return node;
}

QString typeWord(const QString &type)
{
    static const QHash<QString, QString> words{{u"bool"_s, u"a boolean"_s},    {u"int"_s, u"an integer"_s},
                                               {u"real"_s, u"a real"_s},       {u"data"_s, u"data"_s},
                                               {u"string"_s, u"a string"_s},   {u"date"_s, u"a date"_s},
                                               {u"dict"_s, u"a dictionary"_s}, {u"array"_s, u"an array"_s}};
    return words.value(type, type);
}

// Reads the fields of one entry with the kinds the boot loader expects; a field of another kind,
// or a required one that is missing, is a failure of the snippet.
class EntryReader {
public:
    // The list of failures is borrowed and must outlive the reader. Checker passes its own list,
    // so a fault found here fails the whole check although the reader carries on with a default
    // value.
    EntryReader(const QJsonValue &entry, QString where, QStringList *failures)
        : _entry(entry), _where(std::move(where)), _failures(failures)
    {
    }

    // Returns the bare value without its kind. An absent optional key and a value of the wrong
    // kind both come back as Undefined, but only the latter is recorded; the typed readers below
    // turn Undefined into their default. A Count written as a string, for example, is reported and
    // then read as 0.
    QJsonValue field(const QString &key, const QString &type, bool required)
    {
        const QJsonValue value = dictGet(_entry, key);
        if (value.isUndefined()) {
            if (required)
                _failures->append(u"[snippet] "_s + _where + u": key "_s + quoted(key) + u" is missing"_s);
            return value;
        }
        if (nodeType(value) != type) {
            _failures->append(u"[snippet] "_s + _where + u": "_s + quoted(key) + u" is "_s +
                              typeWord(nodeType(value)) + u", the boot loader expects "_s + typeWord(type));
            return QJsonValue(QJsonValue::Undefined);
        }
        return nodeValue(value);
    }
    QString string(const QString &key, bool required = false)
    {
        return field(key, u"string"_s, required).toString();
    }
    // The fallback also replaces a value of the wrong kind: an Enabled written as a string is
    // reported by field() and then read as false, and the patch is treated as disabled from there
    // on.
    bool boolean(const QString &key, bool fallback, bool required = false)
    {
        const QJsonValue v = field(key, u"bool"_s, required);
        return v.isUndefined() ? fallback : v.toBool();
    }
    // The script writes integers as text because a JSON number read as a double loses digits above
    // 2^53. Text that does not fit into 64 bits makes toLongLong() return 0.
    qint64 integer(const QString &key, bool required = false)
    {
        const QJsonValue v = field(key, u"int"_s, required);
        return v.isUndefined() ? 0 : v.toString().toLongLong();
    }
    // The script writes data as hex digits. An absent field and an empty data element both end up
    // as an empty array, so callers cannot tell them apart; for Mask and the table filters either
    // one means "not given".
    QByteArray data(const QString &key, bool required = false)
    {
        const QJsonValue v = field(key, u"data"_s, required);
        return v.isUndefined() ? QByteArray() : QByteArray::fromHex(v.toString().toLatin1());
    }
    // Gives the keys as they stand in the entry, which lets readClover find those it does not
    // handle.
    QStringList keys() const
    {
        QStringList result;
        const QJsonArray pairs = nodeValue(_entry).toArray();
        for (const QJsonValue &pair : pairs)
            result << pair.toArray().at(0).toString();
        return result;
    }

private:
    QJsonValue _entry;
    QString _where;
    QStringList *_failures;
};

struct OcAdd {
    int index = 0;
    QString comment;
    bool enabled = false;
    QString path;
};

// `index` must equal the position in _ocPatches, since checkSnippets and checkClover use it to
// look up the patch and its matches. That is why a patch with a fault stays in the list with
// `valid` off instead of being left out. A 0 in count, limit or tableLength means that this
// restriction is not in force.
struct OcPatch {
    int index = 0;
    QString comment;
    bool enabled = false;
    QString base;
    QByteArray find, replace, mask, replaceMask, tableSignature, oemTableId;
    qint64 baseSkip = 0, count = 0, limit = 0, skip = 0, tableLength = 0;
    bool valid = true;
};

// Clover patches only the DSDT and the SSDTs: a patch OpenCore applies to a data table alone
// (TableSignature "FACP", say) has no Clover twin.
bool dataTableOnly(const OcPatch &patch)
{
    // A patch without a signature filter does not count as one: it may hit the DSDT or an SSDT as
    // well and therefore needs its twin in the Clover snippet.
    return !patch.tableSignature.isEmpty() && !allZero(patch.tableSignature) &&
           patch.tableSignature != "DSDT" && patch.tableSignature != "SSDT";
}

// A filter that is empty, or 0 for the length, lets every table through, and a table has to pass
// all three. Without `all` only the first table that fits is taken out in checkLoad; with it, each
// one that fits.
struct OcDelete {
    int index = 0;
    QString comment;
    bool all = false;
    bool enabled = false;
    QByteArray tableSignature, oemTableId;
    qint64 tableLength = 0;
};

struct CloverPatch {
    int index = 0;
    QString comment;
    bool disabled = false;
    QByteArray find, replace;
    bool valid = true;
};

// Signature and table id are text here, not bytes as in OcDelete, which is why checkDrops first
// strips the padding from the id in the table's header.
struct CloverDrop {
    int index = 0;
    QString signature, tableId;
    qint64 length = 0;
};

QString ocPatchLabel(const OcPatch &patch)
{
    return u"patches_OC.plist ACPI.Patch["_s + QString::number(patch.index) + u"] "_s + quoted(patch.comment);
}

QString cloverPatchLabel(const CloverPatch &patch)
{
    return u"patches_Clover.plist ACPI.DSDT.Patches["_s + QString::number(patch.index) + u"] "_s +
           quoted(patch.comment);
}

// Where one patch matched, per firmware table, in application order.
struct PatchMatches {
    // Both lists grow together, one entry for each table that passed the filters of the patch, so
    // describe() can read them with a single index. `total` counts replacements, not occurrences,
    // and `inDataTables` is the part of it made outside the DSDT and SSDTs.
    QList<QPair<QString, int>> replaced;    // table file -> replacements made
    QList<QPair<QString, int>> occurrences; // table file -> occurrences found in the search range
    int total = 0;
    int inDataTables = 0;

    // 0 stands both for a table that the filters kept out and for one in which nothing was
    // replaced.
    int replacedIn(const QString &file) const
    {
        for (const auto &[name, n] : replaced)
            if (name == file)
                return n;
        return 0;
    }
    // Two occurrences in DSDT.aml with one replaced, and one of one in SSDT-1.aml, read "1 in
    // DSDT.aml (of 2 found), 1 in SSDT-1.aml". Tables without an occurrence are left out.
    QString describe() const
    {
        QStringList parts;
        for (int i = 0; i < occurrences.size(); ++i) {
            const int found = occurrences[i].second;
            const int done = replaced[i].second;
            if (found == 0)
                continue;
            QString part = QString::number(done) + u" in "_s + occurrences[i].first;
            if (found != done)
                part += u" (of "_s + QString::number(found) + u" found)"_s;
            parts << part;
        }
        return parts.isEmpty() ? u"no table"_s : parts.join(u", "_s);
    }
};

// The caller makes sure that the whole of Find fits into the data at this offset and that a mask,
// if there is one, is as long as Find; readOpenCore marks a patch with other sizes as invalid and
// it is never applied. Example: with Mask F0 and Find 50 the data byte 5A matches, because 5A & F0
// is 50.
bool matchesAt(const QByteArray &data, qsizetype offset, const QByteArray &find, const QByteArray &mask)
{
    for (qsizetype k = 0; k < find.size(); ++k) {
        const auto d = static_cast<unsigned char>(data[offset + k]);
        const auto f = static_cast<unsigned char>(find[k]);
        if (mask.isEmpty()) {
            if (d != f)
                return false;
        } else {
            // OpenCore compares the masked data with Find as it stands.
            const auto m = static_cast<unsigned char>(mask[k]);
            if ((d & m) != f)
                return false;
        }
    }
    return true;
}

// One patch on one table as OpenCore applies it: non-overlapping matches from the table start
// (header included) up to Limit bytes, the first Skip matches left alone, at most Count replaced
// (0: all). Returns the replacements; *found counts every match in the range.
int applyOcPatch(QByteArray &data, const OcPatch &patch, int *found)
{
    // Example: Find occurs three times, Skip is 1 and Count is 1. The first match uses up Skip,
    // the second is replaced, the third is only counted because Count is reached; the result is 1
    // and *found is 3.
    const qsizetype size = patch.find.size();
    qsizetype end = data.size();
    // Limit counts from the start of the table and a match has to end within it: with Limit 100
    // and a Find of 4 bytes the last offset tried is 96.
    if (patch.limit > 0 && patch.limit < end)
        end = static_cast<qsizetype>(patch.limit);
    qint64 skip = patch.skip;
    int replaced = 0;
    *found = 0;
    qsizetype offset = 0;
    // The test of the size guards against an empty Find, which would match at every offset without
    // ever moving forward and keep the loop running forever.
    while (size > 0 && offset + size <= end) {
        if (!matchesAt(data, offset, patch.find, patch.mask)) {
            ++offset;
            continue;
        }
        // Counted before Skip and Count are looked at, so that describe() can also show the
        // matches that were left alone.
        ++*found;
        const bool countReached = patch.count > 0 && replaced >= patch.count;
        if (skip > 0) {
            --skip;
        } else if (!countReached) {
            for (qsizetype k = 0; k < size; ++k) {
                if (patch.replaceMask.isEmpty()) {
                    data[offset + k] = patch.replace[k];
                } else {
                    const auto m = static_cast<unsigned char>(patch.replaceMask[k]);
                    const auto d = static_cast<unsigned char>(data[offset + k]);
                    const auto r = static_cast<unsigned char>(patch.replace[k]);
                    // Bits outside ReplaceMask keep what the table has: data 5A, Replace 30 and
                    // ReplaceMask F0 give 3A.
                    data[offset + k] = static_cast<char>((d & ~m) | (r & m));
                }
            }
            ++replaced;
        }
        // Steps over the whole match even when it was skipped or Count was reached. In the bytes
        // 41 41 41 41 a Find of 41 41 therefore matches at 0 and 2, never at 1.
        offset += size;
    }
    return replaced;
}

// Replaces every occurrence, without masks, limits or filters, which is how checkClover models
// Clover. Find and Replace must have the same size, as readClover ensures through `valid`;
// otherwise the table would change its length and the offset would no longer stand right behind
// the replacement. Going on behind it keeps a Replace that contains Find from being replaced
// again.
int applyPlainPatch(QByteArray &data, const QByteArray &find, const QByteArray &replace)
{
    int replaced = 0;
    qsizetype offset = 0;
    while (!find.isEmpty() && (offset = data.indexOf(find, offset)) >= 0) {
        data.replace(offset, find.size(), replace);
        offset += find.size();
        ++replaced;
    }
    return replaced;
}

// ---------------------------------------------------------------------------------------------
// acpiexec output

const QRegularExpression &interestingLine()
{
    // Selects the lines parseExecOutput may keep as errors: trouble with names, and lines that
    // begin with four asterisks. A status that is not listed, such as AE_AML_LOOP_TIMEOUT, does
    // not make a line an error; it is seen through the status of the evaluation instead.
    static const QRegularExpression re(
        u"AE_ALREADY_EXISTS|AE_NOT_FOUND|Could not resolve|Failure creating named "_s
        u"object|Failure looking up|Namespace lookup|unresolved|^\\*\\*\\*\\*"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Consequences of an error reported on an earlier line (the method that gave up, the debugger's
// status of an evaluation); they name callers, not the missing or doubled object.
const QRegularExpression &followUpLine()
{
    // Tested after interestingLine(), since such a line often repeats the status of the first
    // error. Without this filter one missing object could be reported again for each method that
    // called the failing one.
    static const QRegularExpression re(
        u"Aborting method .* due to previous error|, while executing |, during \\S+ "_s
        u"execution|^Evaluation of |Marking method .* as Serialized"_s);
    return re;
}

// Brings a line into a form that can be compared between two runs. A location at its end, such as
// "(12345678/name-90)", is cut off, addresses are replaced and blanks are folded. checkLoad
// recognises the firmware's own errors by this text, so a detail that changes from run to run must
// not survive here.
QString normalizedLine(const QString &line)
{
    static const QRegularExpression location(u"\\s*\\(\\d{8}/[A-Za-z0-9_]+-\\d+\\)\\s*\\z"_s);
    // Takes 6 to 16 digits, the length of an address, which changes with each run. A short number
    // such as 0x80 belongs to the message and stays.
    static const QRegularExpression address(u"0x[0-9A-Fa-f]{6,16}"_s);
    static const QRegularExpression spaces(u"\\s+"_s);
    QString text = line;
    text.replace(location, QString());
    text.replace(address, u"0x?"_s);
    text.replace(spaces, u" "_s);
    return text.trimmed();
}

// The phase of acpiexec's output before the first added table loads: the firmware's own load and
// initialisation (_INI, _STA).
const QString firmwarePhase = u"loading the firmware tables"_s;

// `phase` says what acpiexec was doing when the line came, `normalized` is what runs are compared
// by, and `raw` is what messages show.
struct ExecLine {
    QString phase;
    QString raw;
    QString normalized;
};

// There is one entry for each command asked for, even if acpiexec never got to it. `seen` is set
// when the evaluation begins and `status` when its end is recognised, so an entry that was seen
// but has no status belongs to an evaluation that never reported its end.
struct Evaluation {
    QString command;
    bool seen = false;
    QString status;            // "OK", or the failing status
    QString value;             // the value lines after "returned object", trimmed, or "failed with <status>"
    QStringList notifications; // "[<name>] <value>" per notification received meanwhile
    QStringList errors;        // the primary error lines meanwhile
};

// `evaluations` and `loaded` get their length from the lists of the caller and not from the
// output. Entries can therefore be paired by index with the commands, and with those of another
// run made from the same list, even if acpiexec stopped early.
struct ExecResult {
    ProcessResult process;
    QList<ExecLine> errors; // primary error lines in output order
    QList<Evaluation> evaluations;
    QList<bool> loaded; // per load command
    int loadsStarted = 0;
};

} // namespace

// Moves a notification that landed within another line in front of that line. "AE_NOT_" + "ACPI
// Exec: ... Notify on [LID0] ... Value 0x80" + newline + "FOUND" becomes the notification on a
// line of its own, followed by "AE_NOT_FOUND". parseExecOutput works line by line and would
// otherwise miss the torn error.
QString barUnspliceNotifications(const QString &output)
{
    // The handler writes each notification in one piece, newline included; the interpreter writes an
    // error line in several, so a notification can land inside one.
    static const QRegularExpression spliced(uR"(^([^\n]+?)(ACPI Exec: [^\n]*?)"_s + notifiedOn +
                                                uR"([^\]\n]*\][^\n]*\n))"_s,
                                            QRegularExpression::MultilineOption);
    QString text = output;
    // One line can hold more than one; each pass moves the first of every line.
    for (int pass = 0; pass < 64 && spliced.match(text).hasMatch(); ++pass)
        text.replace(spliced, u"\\2\\1"_s);
    // The limit of 64 passes bounds the work for any output; a notification that is still inside a
    // line after that stays there.
    return text;
}

namespace {

// Reads the output as a state machine: `loadIndex` and `evaluationIndex` say which command the
// current line belongs to. Results are assigned by position, not by name, so both lists must have
// the order in which the commands were given to acpiexec, with the loads before the evaluations.
ExecResult parseExecOutput(const ProcessResult &process, const QStringList &loadNames,
                           const QStringList &evaluateCommands)
{
    static const QRegularExpression evaluationEnd(
        u"^Evaluation of (.*) (returned object|failed with status (\\S+))"_s);
    static const QRegularExpression notification(notifiedOn +
                                                 uR"(([^\]]*)\]\s+\S+\s+Value (0x[0-9A-Fa-f]+))"_s);
    ExecResult result;
    result.process = process;
    result.loaded = QList<bool>(loadNames.size(), false);
    for (const QString &command : evaluateCommands)
        result.evaluations.append(
            Evaluation{command, false, QString(), QString(), QStringList(), QStringList()});
    QString phase = firmwarePhase;
    int loadIndex = -1;
    int evaluationIndex = -1;
    // Standard error is read after the whole of standard output, so its lines fall into whatever
    // phase came last.
    const QStringList lines = (barUnspliceNotifications(process.out) + u"\n"_s + process.err).split(u'\n');
    // The value lines of the evaluation that returned an object last, until a blank line.
    Evaluation *returning = nullptr;
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        // A value is printed on indented lines. They are collected without their indent, joined by
        // line breaks, and are not looked at for errors; the first blank line, or one that begins
        // in the first column, ends the value.
        if (returning && !line.isEmpty() && rawLine.startsWith(u' ')) {
            returning->value += (returning->value.isEmpty() ? u""_s : u"\n"_s) + line;
            continue;
        }
        returning = nullptr;
        if (line.isEmpty())
            continue;
        if (line.contains(u"Host-directed Dynamic ACPI Table Load:"_s)) {
            ++loadIndex;
            ++result.loadsStarted;
            // No evaluation is under way while a table loads, so errors and notifications must not
            // be credited to one. The test for a successful load below also relies on the index
            // being negative.
            evaluationIndex = -1;
            phase = u"loading "_s + loadNames.value(loadIndex, u"an added table"_s);
            continue;
        }
        if (line.startsWith(u"Evaluating "_s)) {
            // The index moves on even past the end of the list, so that the lines of an evaluation
            // nobody asked for are not credited to the last one that was.
            ++evaluationIndex;
            if (evaluationIndex < result.evaluations.size())
                result.evaluations[evaluationIndex].seen = true;
            // 11 is the length of "Evaluating " with its blank.
            phase = u"evaluating "_s + line.mid(11);
            continue;
        }
        // Counts only between a load command and the first evaluation. The same words during the
        // firmware's own load, when `loadIndex` is still -1, or during an evaluation say nothing
        // about the added table.
        if (loadIndex >= 0 && loadIndex < result.loaded.size() && evaluationIndex < 0 &&
            line.contains(u"successfully installed and loaded"_s))
            result.loaded[loadIndex] = true;
        // Stored in the form "[LID0] 0x80", without the address in between. A notification outside
        // an evaluation is dropped, and none is ever tested as an error line.
        if (const QRegularExpressionMatch notified = notification.match(line); notified.hasMatch()) {
            if (evaluationIndex >= 0 && evaluationIndex < result.evaluations.size())
                result.evaluations[evaluationIndex].notifications
                    << u'[' + notified.captured(1) + u"] "_s + notified.captured(2);
            continue;
        }
        // A method that returns nothing (an _INI run by hand) was evaluated all the same.
        if (line.startsWith(u"No object was returned from evaluation of "_s) && evaluationIndex >= 0 &&
            evaluationIndex < result.evaluations.size()) {
            // With status OK checkLoad takes the command as evaluated, and barNoObject gives the
            // case a value it can expect for "nothing returned".
            result.evaluations[evaluationIndex].status = u"OK"_s;
            result.evaluations[evaluationIndex].value = barNoObject;
            continue;
        }
        const QRegularExpressionMatch end = evaluationEnd.match(line);
        // A failure has its value at once, such as "failed with AE_NOT_FOUND", the form in which a
        // case can also expect it. After a success the value comes with the next lines, through
        // `returning`. The line itself goes on to the error test, where followUpLine() filters it
        // out.
        if (end.hasMatch() && evaluationIndex >= 0 && evaluationIndex < result.evaluations.size()) {
            Evaluation &evaluation = result.evaluations[evaluationIndex];
            evaluation.status = end.captured(3).isEmpty() ? u"OK"_s : end.captured(3);
            // The pointer stays valid because the list got its full length before the first line
            // was read.
            if (end.captured(3).isEmpty())
                returning = &evaluation;
            else
                evaluation.value = u"failed with "_s + end.captured(3);
        }
        if (!interestingLine().match(line).hasMatch() || followUpLine().match(line).hasMatch())
            continue;
        // An error is kept twice: in the list of the run, which checkLoad compares with the
        // firmware's own errors, and with the evaluation it came up in, for the report.
        result.errors.append(ExecLine{phase, line, normalizedLine(line)});
        if (evaluationIndex >= 0 && evaluationIndex < result.evaluations.size())
            result.evaluations[evaluationIndex].errors << line;
    }
    return result;
}

// The firmware alone gives the same output for every case on the same tables.
QHash<QByteArray, ExecResult> &baselineCache()
{
    // Lives until the process ends and is shared by all checks in it, so the key must cover all
    // that can change the result of a run; checkLoad builds it.
    static QHash<QByteArray, ExecResult> cache;
    return cache;
}

// Pairs of names that the patches rename (old, new): a firmware error about \X._STA.FOO reads
// \X.XSTA.FOO once _STA is renamed, and is still the firmware's own.
QList<QPair<QString, QString>> renamedNames(const QList<OcPatch> &patches)
{
    static const QRegularExpression nameSeg(u"^[A-Z_][A-Z0-9_]{3}\\z"_s);
    QList<QPair<QString, QString>> pairs;
    for (const OcPatch &patch : patches) {
        // The two sides are compared byte by byte, which needs equal sizes, and a name takes four
        // bytes, so a shorter Find cannot hold one. A disabled patch renames nothing.
        if (!patch.enabled || patch.find.size() != patch.replace.size() || patch.find.size() < 4)
            continue;
        // `first` and `last` bound the bytes in which Find and Replace differ. Find may hold more
        // than the name, such as an opcode in front of it, so the difference is what leads to the
        // name.
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype k = 0; k < patch.find.size(); ++k) {
            if (patch.find[k] != patch.replace[k]) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        if (first < 0)
            continue;
        // A name that covers every differing byte starts between last - 3 and `first`. For the
        // byte 14 followed by _STA, replaced by 14 and XSTA, both are 1: start 0 takes in the byte
        // 14 and is no valid name, start 1 gives _STA and XSTA. If the difference spans more than
        // four bytes the loop does not run and no pair results.
        for (qsizetype start = std::max<qsizetype>(0, last - 3); start <= first; ++start) {
            if (start + 4 > patch.find.size())
                break;
            const QString oldName = QString::fromLatin1(patch.find.mid(start, 4));
            const QString newName = QString::fromLatin1(patch.replace.mid(start, 4));
            if (nameSeg.match(oldName).hasMatch() && nameSeg.match(newName).hasMatch()) {
                pairs.append({oldName, newName});
                break;
            }
        }
    }
    return pairs;
}

QString renameInLine(const QString &line, const QString &oldName, const QString &newName)
{
    QString oldTrimmed = oldName;
    QString newTrimmed = newName;
    while (oldTrimmed.endsWith(u'_') && oldTrimmed.size() > 1)
        oldTrimmed.chop(1);
    while (newTrimmed.endsWith(u'_') && newTrimmed.size() > 1)
        newTrimmed.chop(1);
    const QRegularExpression re(u"(?<![A-Z0-9_])"_s + QRegularExpression::escape(oldTrimmed) +
                                u"_{0,3}(?![A-Z0-9_])"_s);
    QString result = line;
    result.replace(re, newTrimmed);
    return result;
}

// ---------------------------------------------------------------------------------------------

class Checker {
public:
    // Keeps a reference to the case, which must outlive the checker. The entry lists only grow
    // while the snippets are read, so an object serves for a single run().
    explicit Checker(const BarCase &barCase) : _case(barCase) {}

    BarReport run();

private:
    // Each text begins with a tag such as [setup], [rename] or [load] that names the kind of
    // fault. Recording one does not end the check; the report is ok only if this list is still
    // empty at the end.
    void fail(const QString &text) { _failures.append(text); }
    void note(const QString &text) { _log.append(text); }

    bool findTools();
    bool readFirmware();
    bool readSnippets();
    bool readOpenCore(const QJsonValue &root);
    bool readClover(const QJsonValue &root);
    QList<std::optional<QJsonValue>> dumpPlists(const QStringList &fileNames);
    void checkSnippets();
    void checkDrops();
    void checkCompiles();
    void checkPatches();
    void checkClover();
    void checkLoad();
    void checkBattery();
    void compareValues(const QMap<QString, QString> &expected, const QMap<QString, QString> &values,
                       const QString &when);

    std::unique_ptr<QProcess> startAcpiexec(const QStringList &commands, const QStringList &files,
                                            const QString &workingDir);
    ProcessResult finishAcpiexec(QProcess *process, const QElapsedTimer &timer);
    QStringList preCommands() const;

    // Accepts plain file names only: a path with a slash or backslash counts as missing even if it
    // leads to a file, since an entry has to name a file directly in the output folder.
    bool outputHas(const QString &fileName) const
    {
        return !fileName.isEmpty() && !fileName.contains(u'/') && !fileName.contains(u'\\') &&
               QFileInfo(QDir(_case.outputDir).filePath(fileName)).isFile();
    }

    const BarCase &_case;
    QStringList _failures;
    QStringList _log;
    QStringList _firmwareErrors;
    // The second map belongs to the additional run that checkLoad makes without installing
    // "Darwin"; it stays empty if the case asks for no such run.
    QMap<QString, QString> _values, _valuesOffDarwin;
    QList<BarEvaluation> _evaluations, _evaluationsOffDarwin;
    // The folder goes away with the checker unless run() turns that off.
    QTemporaryDir _temp{QDir::tempPath() + u"/tabrimont-bar-XXXXXX"_s};
    QString _iasl, _acpiexec, _python;
    // The patched run as checkLoad made it: folder, files handed to acpiexec, load commands.
    QString _patchedDir;
    QStringList _patchedRunFiles, _loadCommands, _loadNames;

    QList<Table> _firmware; // DSDT first, then the SSDTs, then the other tables
    QList<Table> _patched;  // the same tables after the OpenCore patches
    // Gets one entry for each element of _ocPatches, invalid ones included, so that the index of a
    // patch also finds its matches.
    QList<PatchMatches> _ocMatches;

    QList<OcAdd> _ocAdds;
    QList<OcPatch> _ocPatches;
    QList<OcDelete> _ocDeletes;
    QStringList _cloverOrder;
    QList<CloverPatch> _cloverPatches;
    QList<CloverDrop> _cloverDrops;
};

// Looks for all tools before it returns, so that one run names everything that is missing.
bool Checker::findTools()
{
    _iasl = TestPaths::iasl();
    _acpiexec = findTool(u"acpiexec"_s);
    // The system interpreter first: version-manager shims on PATH cost seconds per start.
    _python = QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s, u"/usr/local/bin"_s});
    if (_python.isEmpty())
        _python = findTool(u"python3"_s);
    bool ok = true;
    for (const auto &[path, name] : {std::pair{_iasl, u"iasl"_s}, std::pair{_acpiexec, u"acpiexec"_s},
                                     std::pair{_python, u"python3"_s}}) {
        if (path.isEmpty()) {
            fail(u"[setup] "_s + name + u" was not found on PATH; the bar cannot be checked without it"_s);
            ok = false;
        }
    }
    if (!_temp.isValid()) {
        fail(u"[setup] could not create a temporary folder: "_s + _temp.errorString());
        ok = false;
    }
    return ok;
}

// A file that cannot be read or is too short is recorded and left out while the rest is still
// read. Only a missing folder or a number of DSDTs other than one gives false, and run() then
// skips all further steps.
bool Checker::readFirmware()
{
    const QDir dir(_case.firmwareDir);
    if (_case.firmwareDir.isEmpty() || !dir.exists()) {
        fail(u"[setup] the firmware folder "_s + quoted(_case.firmwareDir) + u" does not exist"_s);
        return false;
    }
    QStringList names = dir.entryList({u"*.aml"_s, u"*.AML"_s, u"*.dat"_s, u"*.DAT"_s}, QDir::Files);
    std::sort(names.begin(), names.end(), naturalLess);
    QList<Table> dsdts, ssdts, others;
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(u"[setup] cannot read the firmware table "_s + name);
            continue;
        }
        Table table{name, file.readAll()};
        if (table.bytes.size() < headerSize) {
            fail(u"[setup] the firmware file "_s + name + u" is too short to be an ACPI table"_s);
            continue;
        }
        // Only noted, not a failure. The patches search all bytes of the file, whereas fixChecksum
        // covers just the stated length and the length filters compare with the header, so the
        // note helps to explain an odd result.
        if (table.headerLength() != table.bytes.size())
            note(u"note: "_s + name + u" is "_s + QString::number(table.bytes.size()) +
                 u" bytes, its header says "_s + QString::number(table.headerLength()));
        (table.isDsdt() ? dsdts : table.signature() == "SSDT" ? ssdts : others).append(table);
    }
    // checkPatches takes the first table as the DSDT without looking at it again and relies on
    // this test, which also guarantees that the list is not empty.
    if (dsdts.size() != 1) {
        fail(u"[setup] the firmware folder must hold exactly one DSDT, it holds "_s +
             QString::number(dsdts.size()));
        return false;
    }
    // The order holds for patching and for acpiexec's command line alike: the DSDT first, then the
    // SSDTs in natural order, so SSDT-2 loads before SSDT-10.
    _firmware = dsdts + ssdts + others;
    QStringList listed;
    for (const Table &table : std::as_const(_firmware))
        listed << table.file + u" ("_s + headerText(table.signature()) + u" "_s +
                      headerText(table.oemTableId()).trimmed() + u")"_s;
    note(u"firmware: "_s + listed.join(u", "_s));
    return true;
}

// Returns one slot for each name, in the order given. A slot stays empty if its file is missing or
// does not parse, and all stay empty if the script itself fails, so readSnippets can index the
// list without testing its length.
QList<std::optional<QJsonValue>> Checker::dumpPlists(const QStringList &fileNames)
{
    QList<std::optional<QJsonValue>> trees(fileNames.size());
    // With -I Python ignores its environment variables and the user's own packages, so neither can
    // change which modules the script imports.
    QStringList args{u"-I"_s, u"-c"_s, QString::fromUtf8(plistDumpScript)};
    for (const QString &fileName : fileNames)
        args << QDir(_case.outputDir).filePath(fileName);
    // One interpreter start for all files: it is the slow part of reading them.
    const ProcessResult result = runProcess(_python, args, _temp.path());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    if (!result.finished || result.exitCode != 0 || !document.isArray()) {
        fail(u"[setup] python3 could not dump the snippets: "_s + result.err.trimmed() + error.errorString());
        return trees;
    }
    const QJsonArray dumped = document.array();
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        const QJsonObject tree = dumped.at(i).toObject();
        // Asked before the script's answer, because the script reports a missing file as an error
        // too and that would read like a fault in the plist.
        if (!QFileInfo(QDir(_case.outputDir).filePath(fileNames[i])).isFile())
            fail(u"[snippet] "_s + fileNames[i] + u" is missing from the output folder"_s);
        else if (tree.contains(u"error"_s))
            fail(u"[snippet] "_s + fileNames[i] + u" does not parse with plistlib: "_s +
                 tree.value(u"error"_s).toString());
        else
            trees[i] = QJsonValue(tree);
    }
    return trees;
}

// Returns false only if there is no ACPI dictionary at all. A missing section is recorded and read
// as empty, and a faulty entry is recorded and read with defaults, so the later checks can still
// report on everything else.
bool Checker::readOpenCore(const QJsonValue &root)
{
    const QString file = u"patches_OC.plist"_s;
    const QJsonValue acpi = dictGet(root, u"ACPI"_s);
    if (nodeType(acpi) != u"dict"_s) {
        fail(u"[snippet] "_s + file + u" has no ACPI dictionary"_s);
        return false;
    }
    auto section = [&](const QString &name) {
        const QJsonValue node = dictGet(acpi, name);
        if (nodeType(node) != u"array"_s) {
            fail(u"[snippet] "_s + file + u" ACPI."_s + name + u" is missing or not an array"_s);
            return QJsonArray();
        }
        return nodeValue(node).toArray();
    };
    const QJsonArray adds = section(u"Add"_s);
    for (int i = 0; i < adds.size(); ++i) {
        EntryReader reader(adds[i], file + u" ACPI.Add["_s + QString::number(i) + u"]"_s, &_failures);
        OcAdd add;
        add.index = i;
        add.comment = reader.string(u"Comment"_s, true);
        add.enabled = reader.boolean(u"Enabled"_s, false, true);
        add.path = reader.string(u"Path"_s, true);
        _ocAdds.append(add);
    }
    const QJsonArray patches = section(u"Patch"_s);
    for (int i = 0; i < patches.size(); ++i) {
        const QString where = file + u" ACPI.Patch["_s + QString::number(i) + u"]"_s;
        EntryReader reader(patches[i], where, &_failures);
        OcPatch patch;
        patch.index = i;
        patch.base = reader.string(u"Base"_s);
        patch.baseSkip = reader.integer(u"BaseSkip"_s);
        patch.comment = reader.string(u"Comment"_s, true);
        patch.count = reader.integer(u"Count"_s);
        patch.enabled = reader.boolean(u"Enabled"_s, false, true);
        patch.find = reader.data(u"Find"_s, true);
        patch.limit = reader.integer(u"Limit"_s);
        patch.mask = reader.data(u"Mask"_s);
        patch.oemTableId = reader.data(u"OemTableId"_s);
        patch.replace = reader.data(u"Replace"_s, true);
        patch.replaceMask = reader.data(u"ReplaceMask"_s);
        patch.skip = reader.integer(u"Skip"_s);
        patch.tableLength = reader.integer(u"TableLength"_s);
        patch.tableSignature = reader.data(u"TableSignature"_s);
        const QString label = ocPatchLabel(patch);
        // Marks the patch instead of leaving it out: it keeps its index, checkSnippets still
        // compares it with the Clover snippet, and checkPatches does not apply it.
        auto invalid = [&](const QString &why) {
            fail(u"[rename] "_s + label + u": "_s + why);
            patch.valid = false;
        };
        if (patch.find.isEmpty())
            invalid(u"Find is empty"_s);
        if (patch.find.size() != patch.replace.size())
            invalid(u"Find has "_s + QString::number(patch.find.size()) + u" bytes, Replace "_s +
                    QString::number(patch.replace.size()) + u" (OpenCore refuses the patch)"_s);
        if (!patch.mask.isEmpty() && patch.mask.size() != patch.find.size())
            invalid(u"Mask and Find differ in size (OpenCore refuses the patch)"_s);
        if (!patch.replaceMask.isEmpty() && patch.replaceMask.size() != patch.find.size())
            invalid(u"ReplaceMask and Find differ in size (OpenCore refuses the patch)"_s);
        // Find 5A with Mask F0 has the bits 0A outside the mask. Data is masked before it is
        // compared and so never has these bits set, hence such a Find matches nowhere. Sizes that
        // differ pass here because they are either reported above or mean that no mask was given.
        auto properlyMasked = [](const QByteArray &bytes, const QByteArray &mask) {
            if (mask.size() != bytes.size())
                return true;
            for (qsizetype k = 0; k < bytes.size(); ++k)
                if ((bytes[k] & ~mask[k]) != 0)
                    return false;
            return true;
        };
        if (!properlyMasked(patch.find, patch.mask))
            invalid(u"Find has bits outside Mask (OpenCore's validator rejects it, and it never matches)"_s);
        if (!properlyMasked(patch.replace, patch.replaceMask))
            invalid(u"Replace has bits outside ReplaceMask (OpenCore's validator rejects it)"_s);
        if (!patch.tableSignature.isEmpty() && patch.tableSignature.size() != 4)
            invalid(u"TableSignature has "_s + QString::number(patch.tableSignature.size()) +
                    u" bytes, OpenCore takes 4"_s);
        if (!patch.oemTableId.isEmpty() && patch.oemTableId.size() != 8)
            invalid(u"OemTableId has "_s + QString::number(patch.oemTableId.size()) +
                    u" bytes, OpenCore takes 8"_s);
        // applyOcPatch always searches from the start of a table and knows no object to begin at.
        // A patch with a Base is therefore refused, as its matches would be counted in the wrong
        // range.
        if (!patch.base.isEmpty())
            invalid(u"Base "_s + quoted(patch.base) + u" is not modelled by this checker"_s);
        if (patch.count < 0 || patch.skip < 0 || patch.limit < 0 || patch.tableLength < 0)
            invalid(u"negative Count, Skip, Limit or TableLength"_s);
        _ocPatches.append(patch);
    }
    const QJsonArray deletes = section(u"Delete"_s);
    for (int i = 0; i < deletes.size(); ++i) {
        EntryReader reader(deletes[i], file + u" ACPI.Delete["_s + QString::number(i) + u"]"_s, &_failures);
        OcDelete drop;
        drop.index = i;
        drop.all = reader.boolean(u"All"_s, false);
        drop.comment = reader.string(u"Comment"_s);
        drop.enabled = reader.boolean(u"Enabled"_s, false, true);
        drop.oemTableId = reader.data(u"OemTableId"_s);
        drop.tableLength = reader.integer(u"TableLength"_s);
        drop.tableSignature = reader.data(u"TableSignature"_s);
        _ocDeletes.append(drop);
    }
    return true;
}

bool Checker::readClover(const QJsonValue &root)
{
    const QString file = u"patches_Clover.plist"_s;
    const QJsonValue acpi = dictGet(root, u"ACPI"_s);
    if (nodeType(acpi) != u"dict"_s) {
        fail(u"[snippet] "_s + file + u" has no ACPI dictionary"_s);
        return false;
    }
    const QJsonValue order = dictGet(acpi, u"SortedOrder"_s);
    if (nodeType(order) != u"array"_s) {
        fail(u"[snippet] "_s + file + u" ACPI.SortedOrder is missing or not an array"_s);
    } else {
        const QJsonArray names = nodeValue(order).toArray();
        for (int i = 0; i < names.size(); ++i) {
            if (nodeType(names[i]) != u"string"_s)
                fail(u"[snippet] "_s + file + u" ACPI.SortedOrder["_s + QString::number(i) + u"] is "_s +
                     typeWord(nodeType(names[i])) + u", Clover expects a string"_s);
            else
                _cloverOrder << nodeValue(names[i]).toString();
        }
    }
    const QJsonValue patches = pathGet(root, {u"ACPI"_s, u"DSDT"_s, u"Patches"_s});
    if (nodeType(patches) != u"array"_s) {
        fail(u"[snippet] "_s + file + u" ACPI.DSDT.Patches is missing or not an array"_s);
    } else {
        const QJsonArray entries = nodeValue(patches).toArray();
        // A further key may narrow down or change what Clover does with the patch, while
        // applyPlainPatch replaces every occurrence. Such a patch becomes invalid, so that no
        // count is derived from it.
        static const QStringList known{u"Comment"_s, u"Disabled"_s, u"Find"_s, u"Replace"_s};
        for (int i = 0; i < entries.size(); ++i) {
            EntryReader reader(entries[i], file + u" ACPI.DSDT.Patches["_s + QString::number(i) + u"]"_s,
                               &_failures);
            CloverPatch patch;
            patch.index = i;
            patch.comment = reader.string(u"Comment"_s, true);
            patch.disabled = reader.boolean(u"Disabled"_s, false);
            patch.find = reader.data(u"Find"_s, true);
            patch.replace = reader.data(u"Replace"_s, true);
            for (const QString &key : reader.keys()) {
                if (!known.contains(key)) {
                    fail(u"[rename] "_s + cloverPatchLabel(patch) + u": key "_s + quoted(key) +
                         u" is not modelled by this checker (Clover would restrict or change the patch)"_s);
                    patch.valid = false;
                }
            }
            if (patch.find.isEmpty() || patch.find.size() != patch.replace.size()) {
                fail(u"[rename] "_s + cloverPatchLabel(patch) +
                     u": Find is empty or differs in size from Replace"_s);
                patch.valid = false;
            }
            _cloverPatches.append(patch);
        }
    }
    const QJsonValue drops = dictGet(acpi, u"DropTables"_s);
    if (nodeType(drops) != u"array"_s) {
        fail(u"[snippet] "_s + file + u" ACPI.DropTables is missing or not an array"_s);
    } else {
        const QJsonArray entries = nodeValue(drops).toArray();
        for (int i = 0; i < entries.size(); ++i) {
            EntryReader reader(entries[i], file + u" ACPI.DropTables["_s + QString::number(i) + u"]"_s,
                               &_failures);
            CloverDrop drop;
            drop.index = i;
            drop.signature = reader.string(u"Signature"_s, true);
            drop.tableId = reader.string(u"TableId"_s);
            drop.length = reader.integer(u"Length"_s);
            _cloverDrops.append(drop);
        }
    }
    return true;
}

bool Checker::readSnippets()
{
    if (_case.outputDir.isEmpty() || !QDir(_case.outputDir).exists()) {
        fail(u"[setup] the output folder "_s + quoted(_case.outputDir) + u" does not exist"_s);
        return false;
    }
    const QList<std::optional<QJsonValue>> trees =
        dumpPlists({u"patches_OC.plist"_s, u"patches_Clover.plist"_s});
    const std::optional<QJsonValue> &oc = trees[0];
    const std::optional<QJsonValue> &clover = trees[1];
    bool ok = oc && readOpenCore(*oc);
    // `ok` stands last on purpose: in front it would keep readClover from running after a fault in
    // the OpenCore snippet, and the faults of the Clover snippet would stay unreported.
    ok = clover && readClover(*clover) && ok;
    return ok;
}

// Check 4: both snippets say what the action did, and nothing else.
void Checker::checkSnippets()
{
    // Add entries.
    QHash<QString, int> addCount;
    // The counts serve twice, to find doubled paths and to compare both snippets below. Disabled
    // entries count as well, and they too must point at a file that exists.
    for (const OcAdd &add : std::as_const(_ocAdds)) {
        ++addCount[add.path];
        if (!outputHas(add.path))
            fail(u"[snippet] patches_OC.plist ACPI.Add["_s + QString::number(add.index) + u"] points at "_s +
                 quoted(add.path) + u", which is not in the output folder (stale entry?)"_s);
    }
    for (auto it = addCount.cbegin(); it != addCount.cend(); ++it)
        if (it.value() > 1)
            fail(u"[snippet] patches_OC.plist ACPI.Add holds "_s + quoted(it.key()) + u" "_s +
                 QString::number(it.value()) + u" times"_s);
    QHash<QString, int> orderCount;
    for (const QString &name : std::as_const(_cloverOrder)) {
        ++orderCount[name];
        if (!outputHas(name))
            fail(u"[snippet] patches_Clover.plist ACPI.SortedOrder names "_s + quoted(name) +
                 u", which is not in the output folder (stale entry?)"_s);
    }
    // Together with the next loop this compares in both directions which names the snippets hold.
    // The order of the two lists is not compared.
    for (auto it = orderCount.cbegin(); it != orderCount.cend(); ++it) {
        if (it.value() > 1)
            fail(u"[snippet] patches_Clover.plist ACPI.SortedOrder holds "_s + quoted(it.key()) + u" "_s +
                 QString::number(it.value()) + u" times"_s);
        if (!addCount.contains(it.key()))
            fail(
                u"[snippet] "_s + quoted(it.key()) +
                u" is in patches_Clover.plist ACPI.SortedOrder but has no ACPI.Add entry in patches_OC.plist"_s);
    }
    for (auto it = addCount.cbegin(); it != addCount.cend(); ++it)
        if (!orderCount.contains(it.key()))
            fail(u"[snippet] "_s + quoted(it.key()) +
                 u" has an ACPI.Add entry in patches_OC.plist but is missing from patches_Clover.plist "_s
                 u"ACPI.SortedOrder"_s);
    for (const QString &expected : _case.expectedTables) {
        if (!outputHas(expected))
            fail(u"[snippet] the expected table "_s + expected + u" is not in the output folder"_s);
        bool found = false;
        for (const OcAdd &add : std::as_const(_ocAdds)) {
            if (add.path != expected)
                continue;
            // The loop goes on after a hit because every entry with this path has to be enabled
            // and to have a comment, not just the first one.
            found = true;
            if (!add.enabled)
                fail(u"[snippet] the ACPI.Add entry of "_s + expected +
                     u" in patches_OC.plist is not enabled"_s);
            if (add.comment.trimmed().isEmpty())
                fail(u"[snippet] the ACPI.Add entry of "_s + expected +
                     u" in patches_OC.plist has no comment"_s);
        }
        if (!found)
            fail(u"[snippet] patches_OC.plist has no ACPI.Add entry with Path "_s + quoted(expected));
        if (!orderCount.contains(expected))
            fail(u"[snippet] patches_Clover.plist ACPI.SortedOrder does not name "_s + quoted(expected));
    }

    // Patches: the same set in both snippets, each once.
    auto key = [](const QByteArray &find, const QByteArray &replace) {
        // The slash keeps different splits of the same digits apart: 41 and 4242 give "41/4242",
        // 4142 and 42 give "4142/42". Table filters are not part of the key, as a Clover entry has
        // none to compare with.
        return find.toHex() + '/' + replace.toHex();
    };
    QHash<QByteArray, int> ocByKey;
    for (const OcPatch &patch : std::as_const(_ocPatches)) {
        const QByteArray k = key(patch.find, patch.replace);
        if (ocByKey.contains(k))
            fail(u"[snippet] "_s + ocPatchLabel(patch) + u" repeats the Find/Replace of ACPI.Patch["_s +
                 QString::number(ocByKey.value(k)) + u"] (left from an earlier run?)"_s);
        else
            ocByKey.insert(k, patch.index);
    }
    QHash<QByteArray, int> cloverByKey;
    for (const CloverPatch &patch : std::as_const(_cloverPatches)) {
        const QByteArray k = key(patch.find, patch.replace);
        if (cloverByKey.contains(k)) {
            fail(u"[snippet] "_s + cloverPatchLabel(patch) +
                 u" repeats the Find/Replace of ACPI.DSDT.Patches["_s +
                 QString::number(cloverByKey.value(k)) + u"] (left from an earlier run?)"_s);
            continue;
        }
        cloverByKey.insert(k, patch.index);
        if (!ocByKey.contains(k)) {
            fail(u"[snippet] "_s + cloverPatchLabel(patch) +
                 u" has no patch with the same Find/Replace in "_s
                 u"patches_OC.plist"_s);
            continue;
        }
        const OcPatch &oc = _ocPatches[ocByKey.value(k)];
        if (oc.comment != patch.comment)
            fail(u"[snippet] "_s + cloverPatchLabel(patch) + u" and "_s + ocPatchLabel(oc) +
                 u" differ in Comment"_s);
        // The two flags have opposite senses, so equal values are the fault: enabled in OpenCore
        // together with Disabled true in Clover, or both false.
        if (oc.enabled == patch.disabled)
            fail(u"[snippet] "_s + ocPatchLabel(oc) + (oc.enabled ? u" is enabled"_s : u" is disabled"_s) +
                 u" but its Clover entry has Disabled "_s + (patch.disabled ? u"true"_s : u"false"_s));
    }
    // The loop above looked for Clover patches without a twin; this one goes the other way. For a
    // patch that is meant for a data table alone the rule is reversed, and a twin is the fault.
    for (const OcPatch &patch : std::as_const(_ocPatches)) {
        if (dataTableOnly(patch)) {
            if (cloverByKey.contains(key(patch.find, patch.replace)))
                fail(
                    u"[snippet] "_s + ocPatchLabel(patch) + u" is meant for the "_s +
                    headerText(patch.tableSignature) +
                    u" table alone, but patches_Clover.plist ACPI.DSDT.Patches applies it to the DSDT and SSDTs"_s);
            continue;
        }
        if (!cloverByKey.contains(key(patch.find, patch.replace)))
            fail(u"[snippet] "_s + ocPatchLabel(patch) +
                 u" has no patch with the same Find/Replace in "_s
                 u"patches_Clover.plist ACPI.DSDT.Patches"_s);
    }

    // A negative number switches the test off, while 0 demands that neither snippet holds a patch.
    if (_case.expectedPatchCount >= 0) {
        if (_ocPatches.size() != _case.expectedPatchCount)
            fail(u"[snippet] patches_OC.plist ACPI.Patch holds "_s + QString::number(_ocPatches.size()) +
                 u" patches, expected "_s + QString::number(_case.expectedPatchCount));
        if (_cloverPatches.size() != _case.expectedPatchCount)
            fail(u"[snippet] patches_Clover.plist ACPI.DSDT.Patches holds "_s +
                 QString::number(_cloverPatches.size()) + u" patches, expected "_s +
                 QString::number(_case.expectedPatchCount));
    }
    if (_case.expectedPatches) {
        // `actual` is taken by value because it is used up: each expected comment removes one
        // equal entry, and what is left over is unexpected. A comment that is expected twice must
        // therefore be there twice, while the order does not matter.
        auto compare = [&](const QString &where, QStringList actual, const QStringList &expected) {
            QStringList missing;
            for (const QString &comment : std::as_const(expected)) {
                if (!actual.removeOne(comment))
                    missing << quoted(comment);
            }
            if (!missing.isEmpty())
                fail(u"[snippet] "_s + where + u" lacks the expected patches "_s + missing.join(u", "_s));
            if (!actual.isEmpty()) {
                for (QString &comment : actual)
                    comment = quoted(comment);
                fail(u"[snippet] "_s + where + u" holds unexpected patches "_s + actual.join(u", "_s));
            }
        };
        QStringList oc, clover;
        // The case lists the patches of OpenCore. Those for a data table alone cannot be in the
        // Clover snippet, so their comments are taken out of what is expected there.
        QStringList cloverExpected = *_case.expectedPatches;
        for (const OcPatch &patch : std::as_const(_ocPatches)) {
            oc << patch.comment;
            if (dataTableOnly(patch))
                cloverExpected.removeOne(patch.comment);
        }
        for (const CloverPatch &patch : std::as_const(_cloverPatches))
            clover << patch.comment;
        compare(u"patches_OC.plist ACPI.Patch"_s, oc, *_case.expectedPatches);
        compare(u"patches_Clover.plist ACPI.DSDT.Patches"_s, clover, cloverExpected);
    }

    // A patch that names the table relying on it must not outlive that table.
    static const QRegularExpression requiresTable(u" - requires (\\S+\\.aml)"_s,
                                                  QRegularExpression::CaseInsensitiveOption);
    for (const OcPatch &patch : std::as_const(_ocPatches)) {
        // A comment that ends in " - requires SSDT-1.aml" is accepted only while that file is in
        // the output folder and also has an ACPI.Add entry.
        const QRegularExpressionMatch m = requiresTable.match(patch.comment);
        if (m.hasMatch() && (!outputHas(m.captured(1)) || !addCount.contains(m.captured(1))))
            fail(u"[snippet] "_s + ocPatchLabel(patch) + u" requires "_s + m.captured(1) +
                 u", which is not added from the output folder (stale patch?)"_s);
    }

    // Working sources of the compiler ("SSDT-X.<stamp>.dsl") never stay behind.
    static const QRegularExpression stamped(u"\\.\\d{10,}\\.(dsl|aml)\\z"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    // "SSDT-X.1234567890.dsl", with ten digits between the dots, would be reported; "SSDT-X.dsl",
    // the kept source, would not.
    const QStringList files = QDir(_case.outputDir).entryList(QDir::Files);
    for (const QString &name : files)
        if (stamped.match(name).hasMatch())
            fail(u"[snippet] the compiler's working file "_s + name + u" was left in the output folder"_s);

    // A key that begins no comment has no effect in checkPatches, and a slip in the case or a
    // changed comment would go unnoticed. The same holds for the keys of patchTables below.
    for (const QString &keyText : _case.everywhereRenames) {
        const bool used = std::any_of(_ocPatches.cbegin(), _ocPatches.cend(),
                                      [&](const OcPatch &p) { return commentMatches(p.comment, keyText); });
        if (!used)
            fail(u"[rename] no patch comment begins with the everywhere rename "_s + quoted(keyText));
    }
    for (auto it = _case.patchTables.cbegin(); it != _case.patchTables.cend(); ++it) {
        const bool used = std::any_of(_ocPatches.cbegin(), _ocPatches.cend(),
                                      [&](const OcPatch &p) { return commentMatches(p.comment, it.key()); });
        if (!used)
            fail(u"[rename] no patch comment begins with "_s + quoted(it.key()) + u" (patchTables)"_s);
    }
}

// Tests the filters of both snippets against the tables as read from the firmware folder. An
// enabled OpenCore entry that fits none is a failure, a disabled one is merely noted with its
// count.
void Checker::checkDrops()
{
    QStringList ocSignatures, cloverSignatures;
    for (const OcDelete &drop : std::as_const(_ocDeletes)) {
        ocSignatures << headerText(drop.tableSignature);
        int matched = 0;
        for (const Table &table : std::as_const(_firmware)) {
            if ((drop.tableSignature.isEmpty() || allZero(drop.tableSignature) ||
                 table.signature() == drop.tableSignature) &&
                (drop.oemTableId.isEmpty() || allZero(drop.oemTableId) ||
                 table.oemTableId() == drop.oemTableId) &&
                (drop.tableLength == 0 || table.headerLength() == drop.tableLength))
                ++matched;
        }
        note(u"OpenCore drop ACPI.Delete["_s + QString::number(drop.index) + u"] "_s + quoted(drop.comment) +
             u" matches "_s + QString::number(matched) + u" firmware table(s)"_s);
        if (drop.enabled && matched == 0)
            fail(u"[snippet] patches_OC.plist ACPI.Delete["_s + QString::number(drop.index) + u"] "_s +
                 quoted(drop.comment) + u" matches no firmware table"_s);
    }
    for (const CloverDrop &drop : std::as_const(_cloverDrops)) {
        cloverSignatures << drop.signature;
        const bool matched = std::any_of(_firmware.cbegin(), _firmware.cend(), [&](const Table &table) {
            // The id in the header is padded to eight bytes with blanks or zero bytes while the
            // plist holds plain text, so "CpuPm" followed by three zero bytes has to equal
            // "CpuPm".
            QString id = QString::fromLatin1(table.oemTableId());
            while (id.endsWith(u' ') || id.endsWith(QChar(0)))
                id.chop(1);
            return QString::fromLatin1(table.signature()) == drop.signature &&
                   (drop.tableId.isEmpty() || id == drop.tableId.trimmed()) &&
                   (drop.length == 0 || table.headerLength() == drop.length);
        });
        if (!matched)
            fail(u"[snippet] patches_Clover.plist ACPI.DropTables["_s + QString::number(drop.index) +
                 u"] "_s + drop.signature + u" "_s + quoted(drop.tableId) + u" matches no firmware table"_s);
    }
    // If the case sets no list nothing is compared, whereas an empty list demands that neither
    // snippet drops a table. Sorting makes the order irrelevant, but a signature that is dropped
    // twice must also be listed twice.
    if (_case.expectedDrops) {
        auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        const QStringList expected = sorted(*_case.expectedDrops);
        if (sorted(ocSignatures) != expected)
            fail(u"[snippet] patches_OC.plist ACPI.Delete drops ["_s + sorted(ocSignatures).join(u", "_s) +
                 u"], expected ["_s + expected.join(u", "_s) + u"]"_s);
        if (sorted(cloverSignatures) != expected)
            fail(u"[snippet] patches_Clover.plist ACPI.DropTables drops ["_s +
                 sorted(cloverSignatures).join(u", "_s) + u"], expected ["_s + expected.join(u", "_s) +
                 u"]"_s);
    }
}

// Check 1: the kept source compiles without "-f", and the table beside it is its compile.
void Checker::checkCompiles()
{
    static const QRegularExpression summary(
        u"Compilation (successful|failed)\\.\\s+(\\d+) Errors?,\\s+(\\d+) Warnings?"_s);
    // iasl writes its output beside the source, so it works on copies in a folder of its own and
    // leaves the output folder as the action left it.
    const QString compileDir = _temp.filePath(u"compile"_s);
    QDir().mkpath(compileDir);
    for (const QString &table : _case.expectedTables) {
        const QString base = table.endsWith(u".aml"_s, Qt::CaseInsensitive) ? table.chopped(4) : table;
        const QString dslName = base + u".dsl"_s;
        const QString dsl = QDir(_case.outputDir).filePath(dslName);
        if (!QFileInfo(dsl).isFile()) {
            fail(u"[compile] the kept source "_s + dslName +
                 u" is missing from the output folder (run the action with deleteDsl off)"_s);
            continue;
        }
        const QString copy = QDir(compileDir).filePath(dslName);
        // QFile::copy does not overwrite an existing file, so a copy that is already there has to
        // go first.
        QFile::remove(copy);
        QFile::copy(dsl, copy);
        const ProcessResult result = runProcess(_iasl, {dslName}, compileDir);
        const QRegularExpressionMatch m = summary.match(result.out);
        // -1 means that iasl printed no summary. As that is not 0, the source then counts as not
        // compiled, whatever the exit code says.
        const int errors = m.hasMatch() ? m.captured(2).toInt() : -1;
        const int warnings = m.hasMatch() ? m.captured(3).toInt() : -1;
        if (!result.finished || result.exitCode != 0 || errors != 0) {
            QStringList errorBlocks;
            // Blocks are split at blank lines, and only those that mention an error are shown, so
            // warnings do not use up the 24 lines of the message. If there is none, the whole
            // output stands in.
            const QStringList blocks = result.err.split(u"\n\n"_s);
            for (const QString &block : blocks)
                if (block.contains(u"Error"_s))
                    errorBlocks << block.trimmed();
            const QString count = errors >= 0 ? QString::number(errors) + u" errors"_s : u"no summary"_s;
            fail(u"[compile] "_s + dslName + u" does not compile cleanly without -f ("_s + count +
                 u", exit code "_s + QString::number(result.exitCode) + u"):\n"_s +
                 firstLines(errorBlocks.isEmpty() ? result.err.trimmed() + result.out.trimmed()
                                                  : errorBlocks.join(u"\n"_s),
                            24));
            continue;
        }
        note(u"compile "_s + dslName + u": 0 errors, "_s + QString::number(warnings) + u" warnings"_s);
        // The comparison takes in every byte, header included. The header also names the compiler
        // and its revision, so the table must have been built by the same iasl that is run here.
        QFile compiled(QDir(compileDir).filePath(base + u".aml"_s));
        QFile written(QDir(_case.outputDir).filePath(table));
        if (compiled.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly) &&
            compiled.readAll() != written.readAll())
            fail(u"[compile] "_s + table + u" in the output folder is not what "_s + dslName +
                 u" compiles to (a table left from an earlier run?)"_s);
    }
}

// Check 2: the OpenCore patches in order, the way OpenCore applies them.
void Checker::checkPatches()
{
    static const QRegularExpression namesDsdt(u"\\bDSDT\\b"_s);
    // All patches work on the same copy, one after the other, so a patch can hit bytes that an
    // earlier one wrote and the order of ACPI.Patch counts. _firmware stays as it was read, since
    // checkClover and the baseline of checkLoad start from it.
    _patched = _firmware;
    const QString dsdtFile = _firmware.first().file;
    for (const OcPatch &patch : std::as_const(_ocPatches)) {
        PatchMatches matches;
        if (patch.valid) {
            for (Table &table : _patched) {
                // The filters read the header as the earlier patches left it. A table has to pass
                // all of them, and a filter that is not set lets every table through.
                const bool signatureOk = patch.tableSignature.isEmpty() || allZero(patch.tableSignature) ||
                                         table.signature() == patch.tableSignature;
                const bool idOk = patch.oemTableId.isEmpty() || allZero(patch.oemTableId) ||
                                  table.oemTableId() == patch.oemTableId;
                const bool lengthOk = patch.tableLength == 0 || table.headerLength() == patch.tableLength;
                if (!signatureOk || !idOk || !lengthOk)
                    continue;
                // A disabled patch is counted on a scratch copy: it tells the reviewer where it would hit.
                QByteArray scratch = table.bytes;
                int found = 0;
                const int replaced = applyOcPatch(patch.enabled ? table.bytes : scratch, patch, &found);
                matches.occurrences.append({table.file, found});
                matches.replaced.append({table.file, replaced});
                matches.total += replaced;
                // Clover cannot reach these tables; checkClover compares no counts for a patch
                // with replacements here.
                if (!table.isAml())
                    matches.inDataTables += replaced;
            }
        }
        _ocMatches.append(matches);
        const QString label = ocPatchLabel(patch);
        QString filter;
        if (!patch.tableSignature.isEmpty() && !allZero(patch.tableSignature))
            filter += u" TableSignature "_s + headerText(patch.tableSignature);
        if (!patch.oemTableId.isEmpty() && !allZero(patch.oemTableId))
            filter += u" OemTableId "_s + quoted(headerText(patch.oemTableId));
        if (patch.tableLength != 0)
            filter += u" TableLength "_s + QString::number(patch.tableLength);
        note(u"OpenCore "_s + label + (patch.enabled ? u""_s : u" (disabled)"_s) + u" Find "_s +
             hex(patch.find) + u" Replace "_s + hex(patch.replace) +
             (filter.isEmpty() ? u" any table"_s : filter) + u": "_s + matches.describe());
        if (!patch.enabled || !patch.valid)
            continue;

        // An enabled patch has to replace in exactly one place, unless the case lists it as an
        // everywhere rename: a second hit would rename something it was not made for. Replacements
        // count, not occurrences, so a patch that uses Count or Skip to pick one of several
        // matches passes.
        const bool everywhere =
            std::any_of(_case.everywhereRenames.cbegin(), _case.everywhereRenames.cend(),
                        [&](const QString &k) { return commentMatches(patch.comment, k); });
        if (matches.total == 0 && _case.unmatchedRenamesAllowed)
            note(u"note: "_s + label + u" matches nothing (allowed here)"_s);
        else if (matches.total == 0)
            fail(u"[rename] "_s + label + u": Find "_s + hex(patch.find) + u" matches nothing"_s +
                 (filter.isEmpty() ? QString() : u" (filter"_s + filter + u")"_s));
        else if (!everywhere && matches.total != 1)
            fail(u"[rename] "_s + label + u": matched "_s + QString::number(matches.total) + u" times ("_s +
                 matches.describe() + u"), expected exactly once"_s);

        // The table named by the case comes first; if several keys fit the comment, the last one
        // visited wins. Without one, a signature filter for the DSDT or the word DSDT in the
        // comment points to the DSDT, and otherwise the place is not checked.
        QString meantFor;
        for (auto it = _case.patchTables.cbegin(); it != _case.patchTables.cend(); ++it)
            if (commentMatches(patch.comment, it.key()))
                meantFor = it.value();
        if (meantFor.isEmpty() &&
            (patch.tableSignature == "DSDT" || namesDsdt.match(patch.comment).hasMatch()))
            meantFor = dsdtFile;
        // Catches what the count alone lets through: a patch meant for SSDT-1.aml that replaced
        // once in DSDT.aml has a total of 1, but replacedIn() gives 0 for its own table.
        if (!meantFor.isEmpty() && matches.total > 0) {
            if (matches.replacedIn(meantFor) == 0)
                fail(u"[rename] "_s + label + u" is meant for "_s + meantFor + u" but matched: "_s +
                     matches.describe());
            else if (!everywhere && matches.replacedIn(meantFor) != matches.total)
                fail(u"[rename] "_s + label + u" is meant for "_s + meantFor +
                     u" but also matched elsewhere: "_s + matches.describe());
        }
    }
}

// Clover applies its DSDT patches, every occurrence, to the DSDT and the SSDTs.
void Checker::checkClover()
{
    // Starts again from the tables as read, not from _patched, because a machine boots with one
    // loader or the other and Clover sees none of OpenCore's changes. Data tables are left out.
    QList<Table> tables;
    for (const Table &table : std::as_const(_firmware))
        if (table.isAml())
            tables.append(table);
    for (const CloverPatch &patch : std::as_const(_cloverPatches)) {
        if (!patch.valid)
            continue;
        int total = 0;
        QStringList where;
        for (Table &table : tables) {
            QByteArray scratch = table.bytes;
            const int n = applyPlainPatch(patch.disabled ? scratch : table.bytes, patch.find, patch.replace);
            total += n;
            if (n > 0)
                where << QString::number(n) + u" in "_s + table.file;
        }
        note(u"Clover "_s + cloverPatchLabel(patch) + (patch.disabled ? u" (disabled)"_s : u""_s) + u": "_s +
             (where.isEmpty() ? u"no table"_s : where.join(u", "_s)));
        if (patch.disabled)
            continue;
        const auto oc = std::find_if(_ocPatches.cbegin(), _ocPatches.cend(), [&](const OcPatch &p) {
            return p.find == patch.find && p.replace == patch.replace;
        });
        if (oc == _ocPatches.cend() || !oc->enabled || !oc->valid)
            continue; // reported with the snippets
        const PatchMatches &ocMatches = _ocMatches[oc->index];
        // The two totals cannot agree in this case, as tables outside Clover's reach contributed
        // to one of them.
        if (ocMatches.inDataTables > 0) {
            note(u"note: "_s + cloverPatchLabel(patch) +
                 u" cannot act like the OpenCore patch, which matched in a "_s
                 u"data table (Clover patches only the DSDT and SSDTs)"_s);
            continue;
        }
        // Clover has no Count and no table filter here and replaces everything that fits. If a
        // filter holds the OpenCore patch to one replacement while the same bytes occur three
        // times in the DSDT and SSDTs, this compares 3 with 1 and reports that the patch does more
        // under Clover.
        if (total != ocMatches.total)
            fail(u"[rename] "_s + cloverPatchLabel(patch) + u" renames "_s + QString::number(total) +
                 u" occurrence(s) ("_s + (where.isEmpty() ? u"none"_s : where.join(u", "_s)) +
                 u"), the OpenCore patch "_s + QString::number(ocMatches.total) + u" ("_s +
                 ocMatches.describe() + u")"_s);
    }
}

// Goes in front of the other commands, so that _OSI already answers to "Darwin" when the added
// tables load and the objects are evaluated. The firmware alone is run with it too, which leaves
// the tables as the difference between both runs.
QStringList Checker::preCommands() const
{
    QStringList commands;
    if (_case.installDarwin)
        commands << u"osi install Darwin"_s;
    return commands;
}

// Returns while acpiexec is still running, which lets callers have two runs going at once;
// finishAcpiexec then waits for the end and reads the output. The commands become one argument
// separated by semicolons, and that is why checkLoad refuses an object with a semicolon or a line
// break in it.
std::unique_ptr<QProcess> Checker::startAcpiexec(const QStringList &commands, const QStringList &files,
                                                 const QString &workingDir)
{
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(workingDir);
    // Kept apart: acpiexec writes "Input file ..." to standard error at once but standard output
    // through a buffer, so merged they would land inside its buffered lines and garble them.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Without a closing "quit" acpiexec idles a second after the last command.
    const QString batch = (commands + QStringList{u"quit"_s}).join(u"; "_s);
    QStringList arguments{u"-b"_s, batch, u"-to"_s, u"1"_s, u"-te"_s};
    if (!_case.regionFill.isEmpty())
        arguments << u"-fv"_s << _case.regionFill;
    process->start(_acpiexec, arguments + files);
    // A failed start is not reported here; finishAcpiexec finds it in the state of the process.
    if (process->waitForStarted())
        process->closeWriteChannel();
    return process;
}

// The timer has to be started by the caller together with the process. If another run is collected
// first, `seconds` includes that wait. On a timeout the process is killed, and the output up to
// then is still returned.
ProcessResult Checker::finishAcpiexec(QProcess *process, const QElapsedTimer &timer)
{
    ProcessResult result;
    // A run that is already over is not running either, so the state alone does not tell whether
    // it ever started; the error does.
    result.started = process->state() != QProcess::NotRunning || process->error() != QProcess::FailedToStart;
    result.finished = process->waitForFinished(acpiexecTimeoutMs);
    if (!result.finished) {
        process->kill();
        process->waitForFinished();
    }
    result.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
}

// Check 3: acpiexec loads the patched firmware, then the added tables, without new name errors.
void Checker::checkLoad()
{
    // Compares two runs with the same evaluations: the firmware alone, and the patched firmware
    // with the added tables. Firmware may well have name errors of its own, so an error in the
    // second run counts against the tables only if the first does not show it, either as it stands
    // or under a renamed name.
    static const QRegularExpression safeCommand(u"^[^;\\n\\r]+\\z"_s);
    // An object with an expected value is evaluated even if the case does not list it. One that is
    // listed already is not added again, since a method can change state and give another value
    // the second time.
    QStringList evaluateList = _case.evaluate;
    for (auto it = _case.expectedValues.cbegin(); it != _case.expectedValues.cend(); ++it)
        if (!evaluateList.contains(it.key()))
            evaluateList << it.key();
    for (const QString &command :
         evaluateList + _case.evaluateOffDarwin + _case.expectedValuesOffDarwin.keys()) {
        if (!safeCommand.match(command).hasMatch()) {
            fail(u"[setup] the object to evaluate "_s + quoted(command) + u" holds a ';' or a line break"_s);
            return;
        }
    }
    QStringList evaluateCommands;
    for (const QString &command : std::as_const(evaluateList))
        evaluateCommands << u"evaluate "_s + command;

    // The firmware alone, started first; it runs while the patched tables are prepared.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList baselineFiles;
    for (const Table &table : std::as_const(_firmware)) {
        if (!table.isAml())
            continue;
        // The baseline reads the untouched files in the firmware folder. Their paths are absolute
        // because acpiexec runs in the temporary folder.
        baselineFiles << QFileInfo(QDir(_case.firmwareDir).filePath(table.file)).absoluteFilePath();
        hash.addData(table.file.toUtf8());
        hash.addData(table.bytes);
    }
    const QStringList baselineCommands = preCommands() + evaluateCommands;
    hash.addData(baselineCommands.join(u'\n').toUtf8());
    hash.addData(u"\n-fv "_s.toUtf8() + _case.regionFill.toUtf8());
    // The key covers the names and bytes of the tables, the commands and the region fill. Anything
    // new that influences the baseline run has to go into the hash as well, or a later case in
    // this process would get the result of another one.
    const QByteArray cacheKey = hash.result();
    std::unique_ptr<QProcess> baselineProcess;
    QElapsedTimer baselineTimer;
    // If the result is cached no process is started; `baselineProcess` then stays null, which the
    // code below takes as the sign that there is nothing to collect.
    if (!baselineCache().contains(cacheKey)) {
        baselineTimer.start();
        baselineProcess = startAcpiexec(baselineCommands, baselineFiles, _temp.path());
    }

    // The patched firmware, minus the tables OpenCore drops, plus the added tables in Add order.
    const QString patchedDir = _temp.filePath(u"patched"_s);
    const QString addedDir = QDir(patchedDir).filePath(u"added"_s);
    QDir().mkpath(addedDir);
    // Tables are taken out of a copy, and the filters see the headers after patching, unlike in
    // checkDrops, which tests them on the firmware as read.
    QList<Table> loadTables = _patched;
    for (const OcDelete &drop : std::as_const(_ocDeletes)) {
        if (!drop.enabled)
            continue;
        for (qsizetype i = 0; i < loadTables.size(); ++i) {
            const Table &table = loadTables[i];
            if ((drop.tableSignature.isEmpty() || allZero(drop.tableSignature) ||
                 table.signature() == drop.tableSignature) &&
                (drop.oemTableId.isEmpty() || allZero(drop.oemTableId) ||
                 table.oemTableId() == drop.oemTableId) &&
                (drop.tableLength == 0 || table.headerLength() == drop.tableLength)) {
                // The DSDT stays in the run whatever the filters say; an enabled drop that fits it
                // is a failure in itself.
                if (table.isDsdt()) {
                    fail(u"[snippet] patches_OC.plist ACPI.Delete["_s + QString::number(drop.index) +
                         u"] would drop the DSDT"_s);
                    continue;
                }
                note(u"dropped for the load: "_s + table.file);
                // Removing moves the next table to this index, so the index steps back: after a
                // drop at 2 it is 1, and the loop goes on with 2. The reference `table` no longer
                // holds after this call, hence the note before it.
                loadTables.removeAt(i--);
                // Without All the entry is done after the first table it removed.
                if (!drop.all)
                    break;
            }
        }
    }
    QStringList patchedFiles;
    // The patches changed bytes without touching the checksum. It is put right in this copy just
    // before writing, while _patched keeps the bytes as the patches left them.
    for (Table table : std::as_const(loadTables)) {
        fixChecksum(table.bytes);
        QFile file(QDir(patchedDir).filePath(table.file));
        if (!file.open(QIODevice::WriteOnly) || file.write(table.bytes) != table.bytes.size()) {
            fail(u"[setup] cannot write the patched table "_s + file.fileName());
            return;
        }
        // Data tables are written to the folder but not handed to acpiexec. The "./" keeps a file
        // name that begins with a dash from being read as an option.
        if (table.isAml())
            patchedFiles << u"./"_s + table.file;
    }
    static const QRegularExpression safeName(u"^[A-Za-z0-9._-]+\\z"_s);
    // withFirmware: added tables handed to acpiexec beside the firmware's (loadWithFirmware);
    // allAdded: every added table, for the check of errors seen before the loads.
    QStringList loadCommands, loadNames, withFirmware, allAdded;
    for (const OcAdd &add : std::as_const(_ocAdds)) {
        if (!add.enabled || !outputHas(add.path))
            continue;
        QFile source(QDir(_case.outputDir).filePath(add.path));
        if (!source.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = source.readAll();
        const Table table{add.path, bytes};
        if (bytes.size() < headerSize || !table.isAml()) {
            note(u"note: "_s + add.path + u" is a "_s + headerText(table.signature()) +
                 u" table, not loaded by acpiexec"_s);
            continue;
        }
        // The name goes into a "load" command without quotes, where a blank or a semicolon would
        // split it. Such a file gets a plain name, the entry at index 3 for example "added3.aml",
        // while `loadNames` keeps the original one for messages.
        const QString name = safeName.match(add.path).hasMatch() && !add.path.startsWith(u'-')
                                 ? add.path
                                 : u"added"_s + QString::number(add.index) + u".aml"_s;
        QFile target(QDir(addedDir).filePath(name));
        if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size()) {
            fail(u"[setup] cannot write "_s + target.fileName());
            return;
        }
        allAdded << u"./added/"_s + name;
        if (_case.loadWithFirmware) {
            // In the namespace before the firmware's _INI and _STA run, as at boot.
            withFirmware << u"./added/"_s + name;
            continue;
        }
        loadCommands << u"load added/"_s + name;
        loadNames << add.path;
    }
    note(u"patched tables written to "_s + patchedDir);

    QElapsedTimer patchedTimer;
    patchedTimer.start();
    const QStringList patchedCommands = preCommands() + loadCommands + evaluateCommands;
    const QStringList patchedRunFiles = patchedFiles + withFirmware;
    // checkBattery repeats the run with the same folder, files and loads. _patchedDir stays empty
    // if this point is not reached, and checkBattery tests for that.
    _patchedDir = patchedDir;
    _patchedRunFiles = patchedRunFiles;
    _loadCommands = loadCommands;
    _loadNames = loadNames;
    std::unique_ptr<QProcess> patchedProcess = startAcpiexec(patchedCommands, patchedRunFiles, patchedDir);
    ExecResult patched =
        parseExecOutput(finishAcpiexec(patchedProcess.get(), patchedTimer), loadNames, evaluateList);
    // Both processes have been running side by side; the baseline is collected second because the
    // patched run is needed in any case.
    if (baselineProcess)
        baselineCache().insert(cacheKey, parseExecOutput(finishAcpiexec(baselineProcess.get(), baselineTimer),
                                                         {}, evaluateList));
    // Refers to the entry within the cache, so nothing may be inserted there while this reference
    // is in use: a growing hash moves its entries.
    const ExecResult &baseline = baselineCache()[cacheKey];

    // acpiexec stops a While loop after one second of wall time, and firmware loops that wait with
    // Sleep can pass that on a busy machine. A loop timeout the firmware alone did not have is
    // looked at again once, in a run of its own; a loop the added tables made endless stays one.
    const auto timedOutAnew = [&baseline](const ExecResult &run) {
        for (qsizetype i = 0; i < run.evaluations.size(); ++i) {
            if (run.evaluations[i].status == u"AE_AML_LOOP_TIMEOUT"_s &&
                baseline.evaluations.value(i).status != u"AE_AML_LOOP_TIMEOUT"_s)
                return true;
        }
        return false;
    };
    if (timedOutAnew(patched)) {
        note(u"a loop timed out in the patched run only: run again"_s);
        patchedTimer.restart();
        patchedProcess = startAcpiexec(patchedCommands, patchedRunFiles, patchedDir);
        patched =
            parseExecOutput(finishAcpiexec(patchedProcess.get(), patchedTimer), loadNames, evaluateList);
    }

    note(u"acpiexec, firmware alone: "_s + QString::number(baseline.process.seconds, 'f', 2) + u" s, "_s +
         QString::number(baseline.errors.size()) + u" name error line(s) of its own"_s +
         (baselineProcess ? u""_s : u" (cached)"_s));
    note(u"acpiexec, patched firmware and "_s + QString::number(loadNames.size() + withFirmware.size()) +
         u" added table(s)"_s + (withFirmware.isEmpty() ? u""_s : u" (loaded with the firmware)"_s) +
         u": "_s + QString::number(patched.process.seconds, 'f', 2) + u" s; commands: "_s +
         patchedCommands.join(u"; "_s));
    // Both runs have to be complete. Against a baseline that was cut short, the firmware's own
    // errors would look like new ones.
    for (const ExecResult *run : {&baseline, static_cast<const ExecResult *>(&patched)}) {
        if (!run->process.started || !run->process.finished) {
            fail(u"[load] acpiexec "_s + (run == &baseline ? u"(firmware alone)"_s : u"(patched)"_s) +
                 (run->process.started ? u" did not finish in time"_s : u" did not start"_s));
            return;
        }
    }

    for (const ExecLine &line : baseline.errors)
        _firmwareErrors << line.raw;
    // The firmware's own errors, also as they read once the patches renamed what they name.
    QSet<QString> known, knownRenamed;
    const QList<QPair<QString, QString>> renames = renamedNames(_ocPatches);
    for (const ExecLine &line : baseline.errors)
        known.insert(line.normalized);
    // Each line is entered once for every single rename and once with all of them applied in turn,
    // as a message can name more than one renamed object. With _STA to XSTA and EC0_ to ECX_,
    // \_SB.EC0._STA is also known as \_SB.EC0.XSTA, \_SB.ECX._STA and \_SB.ECX.XSTA.
    for (const ExecLine &line : baseline.errors) {
        QString all = line.normalized;
        for (const auto &[oldName, newName] : renames) {
            knownRenamed.insert(renameInLine(line.normalized, oldName, newName));
            all = renameInLine(all, oldName, newName);
        }
        knownRenamed.insert(all);
    }
    int ownLines = 0;
    QStringList renamedLines;
    QSet<QString> reported;
    QList<ExecLine> beforeAdded;
    for (const ExecLine &line : patched.errors) {
        if (known.contains(line.normalized)) {
            ++ownLines;
            continue;
        }
        if (knownRenamed.contains(line.normalized)) {
            renamedLines << line.raw;
            continue;
        }
        // An error is reported once for each phase. The same text in another phase counts as new,
        // since the phase tells which load or evaluation met it.
        const QString once = line.phase + u'\n' + line.normalized;
        if (reported.contains(once))
            continue;
        reported.insert(once);
        // acpiexec initialises the firmware before the "load" commands add the new tables, while at
        // boot they are there first: the firmware's _INI may call a renamed object's old name,
        // which an added table declares again.
        if (line.phase == firmwarePhase && !loadNames.isEmpty()) {
            beforeAdded << line;
            continue;
        }
        fail(u"[load] new error while "_s + line.phase + u": "_s + line.raw);
    }
    note(u"acpiexec, patched run: "_s + QString::number(patched.errors.size()) + u" name error line(s), "_s +
         QString::number(ownLines) + u" known from the firmware alone, "_s +
         QString::number(renamedLines.size()) + u" known under a renamed name"_s);
    for (const QString &line : std::as_const(renamedLines))
        note(u"  firmware's own, renamed: "_s + line);
    if (!beforeAdded.isEmpty()) {
        // The same tables with the added ones loaded beside the firmware, as at boot.
        QElapsedTimer bootTimer;
        bootTimer.start();
        // Runs no commands, as only the errors of the start matter here; the parser gets empty
        // lists to match.
        std::unique_ptr<QProcess> bootProcess = startAcpiexec({}, patchedFiles + allAdded, patchedDir);
        const ExecResult boot = parseExecOutput(finishAcpiexec(bootProcess.get(), bootTimer), {}, {});
        QSet<QString> atBoot;
        for (const ExecLine &line : boot.errors)
            atBoot.insert(line.normalized);
        note(u"acpiexec, added tables loaded with the firmware: "_s +
             QString::number(boot.process.seconds, 'f', 2) + u" s"_s);
        for (const ExecLine &line : std::as_const(beforeAdded)) {
            // An error is excused only by a complete run that does not show it. If this run did
            // not finish, it proves nothing and the error stands.
            if (!boot.process.finished || atBoot.contains(line.normalized))
                fail(u"[load] new error while "_s + line.phase + u": "_s + line.raw);
            else
                note(u"  before the added tables loaded only (gone when they load with the firmware): "_s +
                     line.raw);
        }
    }
    // Too few starts mean that acpiexec did not get through its commands; the loop below then
    // names each table that was not loaded.
    if (patched.loadsStarted < loadNames.size())
        fail(u"[load] acpiexec started "_s + QString::number(patched.loadsStarted) + u" of "_s +
             QString::number(loadNames.size()) + u" table loads"_s);
    for (qsizetype i = 0; i < loadNames.size(); ++i)
        if (!patched.loaded.value(i))
            fail(u"[load] acpiexec did not load "_s + loadNames[i]);
    // Both runs were parsed with the same list, so equal indexes belong to the same command; for a
    // cached baseline the commands in the key guarantee it.
    for (qsizetype i = 0; i < patched.evaluations.size(); ++i) {
        const Evaluation &evaluation = patched.evaluations[i];
        const Evaluation &before = baseline.evaluations[i];
        if (!evaluation.seen || evaluation.status.isEmpty()) {
            fail(u"[load] acpiexec did not evaluate "_s + evaluation.command);
            continue;
        }
        note(u"evaluate "_s + evaluation.command + u": "_s + evaluation.status + u" (firmware alone: "_s +
             (before.status.isEmpty() ? u"-"_s : before.status) + u")"_s);
        if (evaluation.status == u"OK"_s)
            continue;
        // A case may expect the failure: an object the added tables take away on macOS.
        if (_case.expectedValues.value(evaluation.command) == u"failed with "_s + evaluation.status)
            continue;
        // If no name error came with AE_NOT_FOUND, the object itself is missing. With one, a
        // method ran and missed something it uses, and then, as for any other status, only a
        // difference from the firmware alone is a failure.
        if (evaluation.status == u"AE_NOT_FOUND"_s && evaluation.errors.isEmpty())
            fail(u"[load] "_s + evaluation.command + u" does not exist after the added tables are loaded"_s);
        else if (evaluation.status != before.status)
            fail(u"[load] evaluating "_s + evaluation.command + u" failed with "_s + evaluation.status +
                 u" (firmware alone: "_s + (before.status.isEmpty() ? u"not evaluated"_s : before.status) +
                 u")"_s);
    }

    // The values the case expects, on macOS and, in a run of its own, elsewhere.
    for (const Evaluation &evaluation : patched.evaluations) {
        _values.insert(evaluation.command, evaluation.value);
        _evaluations.append(
            {evaluation.command, evaluation.value, evaluation.notifications, evaluation.errors});
    }
    compareValues(_case.expectedValues, _values, u"under Darwin"_s);
    // The second run costs another start of acpiexec, so it is made only for a case that asks for
    // it.
    if (_case.expectedValuesOffDarwin.isEmpty() && _case.evaluateOffDarwin.isEmpty())
        return;
    QStringList offDarwinList = _case.evaluateOffDarwin;
    for (const QString &command : _case.expectedValuesOffDarwin.keys())
        if (!offDarwinList.contains(command))
            offDarwinList << command;
    // preCommands() is left out here, which is what makes this the run without Darwin; tables and
    // loads are the same as before.
    QStringList offDarwinCommands = loadCommands;
    for (const QString &command : offDarwinList)
        offDarwinCommands << u"evaluate "_s + command;
    QElapsedTimer offDarwinTimer;
    offDarwinTimer.start();
    std::unique_ptr<QProcess> offDarwinProcess =
        startAcpiexec(offDarwinCommands, patchedRunFiles, patchedDir);
    const ExecResult offDarwin =
        parseExecOutput(finishAcpiexec(offDarwinProcess.get(), offDarwinTimer), loadNames, offDarwinList);
    note(u"acpiexec, patched run without Darwin: "_s + QString::number(offDarwin.process.seconds, 'f', 2) +
         u" s; commands: "_s + offDarwinCommands.join(u"; "_s));
    for (const Evaluation &evaluation : offDarwin.evaluations) {
        _valuesOffDarwin.insert(evaluation.command, evaluation.value);
        _evaluationsOffDarwin.append(
            {evaluation.command, evaluation.value, evaluation.notifications, evaluation.errors});
    }
    compareValues(_case.expectedValuesOffDarwin, _valuesOffDarwin, u"without Darwin"_s);
}

// The battery check: the converted bodies give what the firmware's give, and the byte helpers reach
// the bytes of the firmware's own fields.
void Checker::checkBattery()
{
    // Works in three stages: it dumps the namespace of the patched machine, lets BatteryBarCheck
    // choose objects and probes from it, and then evaluates them in two runs, with and without
    // Darwin. It needs the folder and commands that checkLoad stored.
    if (_patchedDir.isEmpty()) {
        fail(u"[battery] the patched run was not prepared"_s);
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // The added tables are loaded for the dump too, since the namespace has to show their objects
    // beside those of the firmware.
    std::unique_ptr<QProcess> dump = startAcpiexec(
        preCommands() + _loadCommands + QStringList{u"namespace"_s}, _patchedRunFiles, _patchedDir);
    const ProcessResult dumped = finishAcpiexec(dump.get(), timer);
    if (!dumped.finished) {
        fail(u"[battery] acpiexec did not dump the namespace in time"_s);
        return;
    }
    // The sources of all expected tables are joined into one text before the helpers are looked
    // up; a source that cannot be opened adds nothing.
    QString sources;
    for (const QString &table : _case.expectedTables) {
        QFile source(QDir(_case.outputDir).filePath(QFileInfo(table).completeBaseName() + u".dsl"_s));
        if (source.open(QIODevice::ReadOnly))
            sources += QString::fromUtf8(source.readAll());
    }
    const BarBatteryProbe probe = BatteryBarCheck::makeProbe(BatteryBarCheck::parseNamespace(dumped.out),
                                                             BatteryBarCheck::helpersOf(sources));
    note(u"battery check: batteries "_s + probe.batteries.join(u", "_s) + u"; "_s +
         QString::number(probe.fields.size()) + u" wide EC field(s); "_s +
         QString::number(probe.readProbes.size()) + u" read and "_s +
         QString::number(probe.writeProbes.size()) + u" write probe(s)"_s);
    if (probe.batteries.isEmpty() || probe.compared.isEmpty()) {
        fail(u"[battery] acpiexec shows no battery (PNP0C0A) with _BST, _BIF or _BIX"_s);
        return;
    }
    QStringList loads = _loadCommands;
    QStringList loadNames = _loadNames;
    // The probe may come without a table of its own, and the runs then use just the loads of
    // checkLoad.
    if (!probe.asl.isEmpty()) {
        const QString source = QDir(_patchedDir).filePath(u"added/BATPROBE.asl"_s);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(probe.asl.toUtf8()) < 0) {
            fail(u"[setup] cannot write "_s + source);
            return;
        }
        file.close();
        const ProcessResult compiled =
            runProcess(_iasl, {source}, QDir(_patchedDir).filePath(u"added"_s), 60'000);
        if (compiled.exitCode != 0) {
            fail(u"[battery] the probe table does not compile: "_s +
                 firstLines(compiled.out + compiled.err, 20));
            note(probe.asl);
            return;
        }
        // `loads` and `loadNames` have to grow together, because parseExecOutput pairs them by
        // position.
        loads << u"load added/BATPROBE.aml"_s;
        loadNames << u"BATPROBE.aml"_s;
    }
    QStringList seed;
    if (!probe.seedMethod.isEmpty())
        seed << probe.seedMethod;
    // The seed comes first and in both runs, so that the compared objects start from the same
    // contents. What only the Darwin run evaluates stands last, where its writes can no longer
    // influence the compared values.
    const QStringList darwinList = seed + probe.compared + probe.darwinOnly +
                                   (probe.allProbes.isEmpty() ? QStringList() : QStringList{probe.allProbes});
    const QStringList otherList = seed + probe.compared;
    const auto commandsOf = [](const QStringList &list) {
        QStringList commands;
        for (const QString &command : list)
            commands << u"evaluate "_s + command;
        return commands;
    };
    QElapsedTimer darwinTimer, otherTimer;
    darwinTimer.start();
    // Installs Darwin directly and not through preCommands(): this check needs one run with it and
    // one without, whatever the case says.
    std::unique_ptr<QProcess> darwinProcess = startAcpiexec(
        QStringList{u"osi install Darwin"_s} + loads + commandsOf(darwinList), _patchedRunFiles, _patchedDir);
    otherTimer.start();
    std::unique_ptr<QProcess> otherProcess =
        startAcpiexec(loads + commandsOf(otherList), _patchedRunFiles, _patchedDir);
    // The other run goes on while this one is awaited, so its time in the note can include part of
    // the wait here.
    const ExecResult darwin =
        parseExecOutput(finishAcpiexec(darwinProcess.get(), darwinTimer), loadNames, darwinList);
    const ExecResult other =
        parseExecOutput(finishAcpiexec(otherProcess.get(), otherTimer), loadNames, otherList);
    note(u"battery check runs: "_s + QString::number(darwin.process.seconds, 'f', 2) + u" s with Darwin, "_s +
         QString::number(other.process.seconds, 'f', 2) + u" s without"_s);
    if (!darwin.process.finished || !other.process.finished) {
        fail(u"[battery] acpiexec did not finish the battery runs in time"_s);
        return;
    }
    for (qsizetype i = 0; i < loadNames.size(); ++i) {
        if (!darwin.loaded.value(i) || !other.loaded.value(i))
            fail(u"[battery] acpiexec did not load "_s + loadNames.at(i));
    }
    // Searches by the text of the command because the two lists differ in length, so an index from
    // one run does not fit the other. The pointer leads into the run and is null if the command
    // was not in its list.
    const auto valueOf = [](const ExecResult &run, const QString &command) -> const Evaluation * {
        for (const Evaluation &evaluation : run.evaluations) {
            if (evaluation.command == command)
                return &evaluation;
        }
        return nullptr;
    };
    if (!seed.isEmpty()) {
        for (const ExecResult *run : {&darwin, &other}) {
            const Evaluation *seeded = valueOf(*run, probe.seedMethod);
            if (!seeded || seeded->status != u"OK"_s)
                fail(u"[battery] seeding the EC fields failed"_s +
                     (run == &darwin ? u" with Darwin: "_s : u": "_s) +
                     (seeded ? seeded->value : u"not evaluated"_s));
        }
    }
    for (const QString &command : probe.compared) {
        const Evaluation *onMac = valueOf(darwin, command);
        const Evaluation *elsewhere = valueOf(other, command);
        const QString a = onMac ? onMac->value : QString();
        const QString b = elsewhere ? elsewhere->value : QString();
        note(u"battery "_s + command + u": "_s + QString(a).replace(u'\n', u"; "_s));
        // An empty value is a fault even if both sides are empty, or two evaluations that never
        // took place would pass as agreement. Two failures with the same status do agree, as both
        // read "failed with <status>", and are only noted. `onMac` needs no test there, since `a`
        // has text only if it exists.
        if (a.isEmpty() || a != b)
            fail(u"[battery] "_s + command + u" gives "_s + quoted(QString(a).replace(u'\n', u"; "_s)) +
                 u" with Darwin but "_s + quoted(QString(b).replace(u'\n', u"; "_s)) + u" without"_s);
        else if (onMac->status != u"OK"_s)
            note(u"  note: "_s + command + u" fails alike with and without Darwin ("_s + onMac->status +
                 u")"_s);
    }
    for (const QString &command : probe.darwinOnly) {
        const Evaluation *evaluation = valueOf(darwin, command);
        if (!evaluation || evaluation->status != u"OK"_s)
            fail(u"[battery] "_s + command + u" failed with Darwin: "_s +
                 (evaluation ? evaluation->value : u"not evaluated"_s));
        else
            note(u"battery "_s + command + u": "_s + QString(evaluation->value).replace(u'\n', u"; "_s));
    }
    // Values are paired with probes by position, so this order, reads before writes, has to be the
    // one in which the probe object returns its results.
    const QStringList probes = probe.readProbes + probe.writeProbes;
    if (!probes.isEmpty()) {
        const Evaluation *evaluation = valueOf(darwin, probe.allProbes);
        const QStringList values =
            evaluation ? BatteryBarCheck::splitProbes(evaluation->value) : QStringList();
        // A different number of values is a failure in itself; the loop below still judges as many
        // pairs as there are.
        if (!evaluation || evaluation->status != u"OK"_s || values.size() != probes.size())
            fail(u"[battery] "_s + probe.allProbes + u" did not return a value for each of the "_s +
                 QString::number(probes.size()) + u" probes: "_s +
                 (evaluation ? QString(evaluation->value).replace(u'\n', u"; "_s).left(300)
                             : u"not evaluated"_s));
        for (qsizetype i = 0; i < probes.size() && i < values.size(); ++i) {
            const QString &command = probes.at(i);
            QString reason;
            if (!BatteryBarCheck::probeAgrees(values.at(i), &reason))
                fail(u"[battery] "_s +
                     (probe.readProbes.contains(command) ? u"read back "_s : u"write back "_s) + command +
                     u": "_s + reason);
        }
    }
    for (const BarWideField &field : probe.fields)
        note(u"  wide field "_s + field.path + u" ("_s + field.space + u" byte "_s +
             QString::number(field.address, 16) + u", "_s + QString::number(field.bitLength) + u" bits)"_s +
             (field.readHelper.isEmpty() ? QString() : u" read by "_s + field.readHelper) +
             (field.writeHelper.isEmpty() ? QString() : u" written by "_s + field.writeHelper));
}

// Values are compared with their line breaks and shown with "; " in place of them. A command
// without an entry gives an empty text, reported as "nothing". Every value goes to the log, the
// right ones too.
void Checker::compareValues(const QMap<QString, QString> &expected, const QMap<QString, QString> &values,
                            const QString &when)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString value = values.value(it.key());
        note(u"value of "_s + it.key() + u" "_s + when + u": "_s + QString(value).replace(u'\n', u"; "_s));
        if (value != it.value())
            fail(u"[value] "_s + it.key() + u" "_s + when + u" returned "_s +
                 (value.isEmpty() ? u"nothing"_s : quoted(QString(value).replace(u'\n', u"; "_s))) +
                 u", expected "_s + quoted(QString(it.value()).replace(u'\n', u"; "_s)));
    }
}

// Without the tools or a usable firmware folder only the report is built. The compile check runs
// ahead of the snippets, as it does not depend on them and should still report if they cannot be
// read.
BarReport Checker::run()
{
    // The variable only has to be set, its value does not matter, so even 0 keeps the folder.
    if (qEnvironmentVariableIsSet("TABRIMONT_BAR_KEEP"))
        _temp.setAutoRemove(false);
    if (findTools() && readFirmware()) {
        note(u"output: "_s + QDir(_case.outputDir).entryList(QDir::Files).join(u", "_s));
        checkCompiles();
        if (readSnippets()) {
            checkSnippets();
            checkDrops();
            checkPatches();
            checkClover();
            // A rename changes only the names it was made for, never bytes across two names.
            for (const QString &fault : NameSegmentCheck::checkFolder(_case.firmwareDir, _case.outputDir))
                fail(u"[names] "_s + fault);
        } else {
            // Without readable snippets no patches are applied, but checkLoad takes its tables
            // from _patched. Left empty, acpiexec would have no firmware to load.
            _patched = _firmware;
        }
        checkLoad();
        if (_case.batteryCheck)
            checkBattery();
    }
    BarReport report;
    report.ok = _failures.isEmpty();
    report.failures = _failures;
    report.firmwareErrors = _firmwareErrors;
    report.values = _values;
    report.valuesOffDarwin = _valuesOffDarwin;
    report.evaluations = _evaluations;
    report.evaluationsOffDarwin = _evaluationsOffDarwin;
    QStringList log;
    log << u"== generated-table bar: "_s + _case.outputDir + u" on "_s + _case.firmwareDir;
    log << _log;
    if (!_failures.isEmpty()) {
        log << u"-- failures:"_s;
        log << _failures;
        if (_temp.autoRemove())
            log << u"(set TABRIMONT_BAR_KEEP=1 to keep the patched tables in "_s + _temp.path() + u")"_s;
    }
    report.log = log.join(u'\n');
    return report;
}

} // namespace

BarReport GeneratedTableBar::check(const BarCase &barCase)
{
    Checker checker(barCase);
    return checker.run();
}

// For use within a Qt test. QTest::qFail records the failure at the caller's file and line but
// does not leave the test function, so the caller has to return when this gives false.
bool GeneratedTableBar::verify(const BarCase &barCase, const char *file, int line)
{
    const BarReport report = check(barCase);
    if (report.ok) {
        // A passing check prints its log only on request, a failing one always does.
        if (qEnvironmentVariableIsSet("TABRIMONT_BAR_VERBOSE"))
            qInfo().noquote() << report.log;
        return true;
    }
    qInfo().noquote() << report.log;
    const QString message = u"the generated tables fail the bar:\n"_s + report.failures.join(u'\n');
    QTest::qFail(message.toUtf8().constData(), file, line);
    return false;
}

// Returns the path of the table written, or an empty string with the reason in *error, which may
// be null. The work is done on a copy, so iasl leaves nothing beside the source. With `force` iasl
// writes a table in spite of errors, and so the exit code is not looked at: what counts is that it
// finished and the table exists.
QString GeneratedTableBar::compileAsl(const QString &sourcePath, const QString &destinationDir, bool force,
                                      const QString &amlName, QString *error)
{
    auto setError = [&](const QString &text) {
        if (error)
            *error = text;
        return QString();
    };
    const QString iasl = TestPaths::iasl();
    if (iasl.isEmpty())
        return setError(u"iasl was not found on PATH"_s);
    QTemporaryDir work(QDir::tempPath() + u"/tabrimont-asl-XXXXXX"_s);
    if (!work.isValid())
        return setError(u"cannot create a temporary folder"_s);
    const QFileInfo source(sourcePath);
    const QString copy = work.filePath(source.completeBaseName() + u".asl"_s);
    if (!QFile::copy(sourcePath, copy))
        return setError(u"cannot read "_s + sourcePath);
    QStringList args;
    if (force)
        args << u"-f"_s;
    args << QFileInfo(copy).fileName();
    const ProcessResult result = runProcess(iasl, args, work.path());
    const QString produced = work.filePath(source.completeBaseName() + u".aml"_s);
    if (!result.finished || !QFileInfo(produced).isFile())
        return setError(result.out + result.err);
    QDir().mkpath(destinationDir);
    const QString target =
        QDir(destinationDir).filePath(amlName.isEmpty() ? source.completeBaseName() + u".aml"_s : amlName);
    QFile::remove(target);
    if (!QFile::copy(produced, target))
        return setError(u"cannot write "_s + target);
    return target;
}

// Copies the files directly in the folder, whatever their type, and no subfolders; files of the
// same name in the target are replaced. It stops at the first copy that fails and leaves the
// earlier ones there.
bool GeneratedTableBar::copyTables(const QString &fromDir, const QString &toDir)
{
    const QDir from(fromDir);
    if (!from.exists() || !QDir().mkpath(toDir))
        return false;
    const QStringList files = from.entryList(QDir::Files);
    for (const QString &name : files) {
        const QString target = QDir(toDir).filePath(name);
        QFile::remove(target);
        if (!QFile::copy(from.filePath(name), target))
            return false;
        // The corpus is read-only; the copy is the test's own.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    }
    return true;
}

// Builds the text under which acpiexec's output shows an integer, for use as an expected value: 16
// upper-case hex digits, so 31 gives "[Integer] = 000000000000001F".
QString barInteger(quint64 value)
{
    return u"[Integer] = "_s + QString::number(value, 16).toUpper().rightJustified(16, u'0');
}

// Keeps the order and also the empty values, so an index in the result fits the same index in the
// evaluations.
QStringList barValues(const QList<BarEvaluation> &evaluations)
{
    QStringList values;
    for (const BarEvaluation &evaluation : evaluations)
        values << evaluation.value;
    return values;
}

// The command has to be written exactly as in the case. Notifications of several evaluations of it
// are joined in their order, and a command that was never evaluated gives an empty list, just like
// one that sent none.
QStringList barNotifications(const QList<BarEvaluation> &evaluations, const QString &command)
{
    QStringList notifications;
    for (const BarEvaluation &evaluation : evaluations) {
        if (evaluation.command == command)
            notifications += evaluation.notifications;
    }
    return notifications;
}
