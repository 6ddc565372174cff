/*
 * Brings a property list to one JSON form by two routes, so that a test can compare them: load
 * asks a Python process to read the file, and canonical walks a PlistValue in memory. The kind
 * tags and the number and date formats in the script and in canonical must stay equal, so a change
 * to one needs the same change in the other. The process starts at the first load, answers one
 * line for each path, and is ended by a post routine of the application.
 */
#include "support/PlistlibCheck.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// The bool test stands before the int test because Python's bool is a subclass of int.
// Dictionaries become lists of pairs since a QJsonObject would not keep their order. An exception
// becomes an answer too, so the loop lives on for the next path, and the flush is needed because
// output to a pipe is buffered while load waits for it.
const QString script = uR"(
import base64, datetime, json, plistlib, sys

def enc(v):
    if isinstance(v, dict):
        return {"dict": [[k, enc(x)] for k, x in v.items()]}
    if isinstance(v, list):
        return {"array": [enc(x) for x in v]}
    if isinstance(v, bool):
        return {"boolean": v}
    if isinstance(v, int):
        return {"integer": str(v)}
    if isinstance(v, float):
        return {"real": "%.17g" % v}
    if isinstance(v, str):
        return {"string": v}
    if isinstance(v, bytes):
        return {"data": base64.b64encode(v).decode("ascii")}
    if isinstance(v, datetime.datetime):
        return {"date": v.strftime("%Y-%m-%dT%H:%M:%S")}
    raise TypeError(type(v).__name__)

# One path a line on standard input, one JSON answer a line on standard output.
for line in sys.stdin:
    try:
        with open(line.rstrip("\n"), "rb") as f:
            answer = {"ok": enc(plistlib.load(f))}
    except Exception as e:
        answer = {"error": "%s: %s" % (type(e).__name__, e)}
    sys.stdout.write(json.dumps(answer, ensure_ascii=True) + "\n")
    sys.stdout.flush()
)"_s;

QJsonObject tagged(const QString &kind, const QJsonValue &value)
{
    return QJsonObject{{kind, value}};
}

} // namespace

namespace PlistlibCheck {

QJsonValue load(const QString &path, QString *error)
{
    // Python starts slowly; one reader serves every check of the test run.
    static QProcess *python = nullptr;
    if (!python) {
        python = new QProcess;
        python->start(u"python3"_s, {u"-c"_s, script});
        if (!python->waitForStarted(60000)) {
            *error = u"python3 does not start: "_s + python->errorString();
            // Resetting the pointer lets the next load try to start Python again.
            delete python;
            python = nullptr;
            return QJsonValue::Undefined;
        }
        // Closing the write channel ends the script's input loop, so Python exits by itself before
        // the object is deleted. The lambda needs no capture because the pointer is static.
        qAddPostRoutine([] {
            python->closeWriteChannel();
            python->waitForFinished(10000);
            delete python;
        });
    }
    // The script takes everything up to the newline as the path, so the path itself must not
    // contain one.
    python->write(path.toUtf8() + '\n');
    python->waitForBytesWritten(60000);
    // A long answer may arrive in pieces, so reading waits for a whole line; the 60 seconds start
    // again with each piece.
    while (!python->canReadLine()) {
        if (!python->waitForReadyRead(60000)) {
            *error = u"plistlib gave no answer for "_s + path + u": "_s +
                     QString::fromUtf8(python->readAllStandardError());
            return QJsonValue::Undefined;
        }
    }
    QJsonParseError parseError;
    const QJsonObject answer = QJsonDocument::fromJson(python->readLine(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = u"plistlib output is not JSON: "_s + parseError.errorString();
        return QJsonValue::Undefined;
    }
    if (answer.contains(u"error"_s)) {
        *error = u"plistlib could not read "_s + path + u": "_s + answer.value(u"error"_s).toString();
        return QJsonValue::Undefined;
    }
    return answer.value(u"ok"_s);
}

QJsonValue canonical(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::dict: {
        QJsonArray entries;
        const PlistDict &dict = value.toDict();
        // Pairs are appended in the dictionary's own order, so a difference in key order shows up
        // in the comparison.
        for (qsizetype i = 0; i < dict.size(); ++i)
            entries.append(QJsonArray{dict.keyAt(i), canonical(dict.valueAt(i))});
        return tagged(u"dict"_s, entries);
    }
    case PlistValue::Type::array: {
        QJsonArray elements;
        for (const PlistValue &element : value.toArray())
            elements.append(canonical(element));
        return tagged(u"array"_s, elements);
    }
    case PlistValue::Type::string:
        return tagged(u"string"_s, value.toString());
    case PlistValue::Type::integer:
        return tagged(u"integer"_s, QString::number(value.toInteger()));
    case PlistValue::Type::real:
        // Seventeen significant digits tell any two doubles apart and match the script's "%.17g":
        // 0.1 is 0.10000000000000001 on both sides.
        return tagged(u"real"_s, QString::number(value.toReal(), 'g', 17));
    case PlistValue::Type::boolean:
        return tagged(u"boolean"_s, value.toBoolean());
    case PlistValue::Type::data:
        return tagged(u"data"_s, QString::fromLatin1(value.toData().toBase64()));
    case PlistValue::Type::date:
        // Converted to UTC first, as the script prints the time without a zone; fractions of a
        // second are left out on both sides.
        return tagged(u"date"_s, value.toDate().toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss"_s));
    case PlistValue::Type::null:
        break;
    }
    // The script has no such tag, so a null value can never equal something plistlib read.
    return tagged(u"null"_s, QJsonValue::Null);
}

} // namespace PlistlibCheck
