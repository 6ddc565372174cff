// Reading, writing and merging a config.plist beside python3's plistlib on the same file, for
// configurations that hold 1,000, 10,000 and 100,000 keys more than a real one: our load
// (PlistParser::loadPlist), our text (PlistParser::plistText) and the whole merge (PatchMerge, as
// "合并config" runs it, the merged copy written into the results folder) beside plistlib's load and
// dump of the file. Each figure is the best of its runs, in milliseconds. The times must grow with
// the size of the file, and the merge stay within a few times plistlib's load and dump.
//
//   bench_plist [--repeat N] [keys...]
#include "acpi/PlistParser.h"
#include "core/Log.h"
#include "patch/PatchMerge.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// plistlib's best load and dump of a file, in milliseconds, as one JSON line.
const QString plistlibScript = uR"(
import json, plistlib, sys, time
path, repeat = sys.argv[1], int(sys.argv[2])
load = dump = float("inf")
for _ in range(repeat):
    with open(path, "rb") as f:
        start = time.perf_counter()
        value = plistlib.load(f)
        load = min(load, (time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    plistlib.dumps(value)
    dump = min(dump, (time.perf_counter() - start) * 1000)
print(json.dumps({"load": load, "dump": dump}))
)"_s;

// A configuration as users have them (OpenCore's sections, a few tables and patches) with `extra`
// keys more: half in one flat dictionary of device properties, half in small dictionaries of
// two keys each, under the NVRAM section.
PlistDict configWithKeys(int extra)
{
    PlistArray add;
    PlistArray patches;
    for (int i = 0; i < 20; ++i) {
        add.append(PlistDict{{u"Comment"_s, u"table "_s + QString::number(i)},
                             {u"Enabled"_s, true},
                             {u"Path"_s, u"SSDT-"_s + QString::number(i) + u".aml"_s}});
        patches.append(PlistDict{{u"Comment"_s, u"rename "_s + QString::number(i)},
                                 {u"Find"_s, QByteArray::number(i).rightJustified(4, '0')},
                                 {u"Replace"_s, QByteArray::number(i + 1).rightJustified(4, '0')}});
    }
    PlistDict flat;
    for (int i = 0; i < extra / 2; ++i)
        flat.insert(u"property-"_s + QString::number(i),
                    i % 2 ? PlistValue(i) : PlistValue(u"value "_s + QString::number(i)));
    PlistDict nested;
    for (int i = 0; i < extra / 4; ++i)
        nested.insert(
            u"device-"_s + QString::number(i),
            PlistDict{{u"model"_s, u"model "_s + QString::number(i)}, {u"id"_s, QByteArray::number(i)}});
    return PlistDict{
        {u"ACPI"_s, PlistDict{{u"Add"_s, add},
                              {u"Delete"_s, PlistArray()},
                              {u"Patch"_s, patches},
                              {u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, false}}}}},
        {u"DeviceProperties"_s, PlistDict{{u"Add"_s, nested}}},
        {u"NVRAM"_s, PlistDict{{u"Add"_s, PlistDict{{u"7C436110-AB2A-4BBB-A880-FE41995C9F82"_s, flat}}}}},
        {u"PlatformInfo"_s, PlistDict{{u"Automatic"_s, true}}}};
}

double bestOf(int repeat, const std::function<void()> &work)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

struct Figures {
    qint64 bytes = 0;
    double load = 0;
    double write = 0;
    double merge = 0;
    double plistlibLoad = 0;
    double plistlibDump = 0;
    bool ok = true;
};

Figures measure(int extra, int repeat, const QTemporaryDir &work)
{
    Figures figures;
    const QString folder = QDir(work.path()).filePath(QString::number(extra));
    const QString results = QDir(folder).filePath(u"Results"_s);
    QDir().mkpath(results);
    const QString config = QDir(folder).filePath(u"config.plist"_s);
    const PlistParser parser;
    figures.ok = parser.savePlist(config, configWithKeys(extra));
    figures.bytes = QFileInfo(config).size();
    // What a run of the generators leaves: a table and its entry.
    figures.ok =
        figures.ok &&
        parser.savePlist(
            QDir(results).filePath(u"patches_OC.plist"_s),
            PlistDict{{u"ACPI"_s, PlistDict{{u"Add"_s, PlistArray{PlistDict{{u"Comment"_s, u"EC"_s},
                                                                            {u"Enabled"_s, true},
                                                                            {u"Path"_s, u"SSDT-EC.aml"_s}}}},
                                            {u"Delete"_s, PlistArray()},
                                            {u"Patch"_s, PlistArray()},
                                            {u"Quirks"_s, PlistDict{{u"NormalizeHeaders"_s, false}}}}}});
    QFile table(QDir(results).filePath(u"SSDT-EC.aml"_s));
    figures.ok = figures.ok && table.open(QIODevice::WriteOnly) && table.write("SSDT table") == 10;
    table.close();

    PlistParseResult loaded;
    figures.load = bestOf(repeat, [&] { loaded = parser.loadPlist(config); });
    figures.ok = figures.ok && loaded.status == PlistParseStatus::success;
    QString text;
    figures.write = bestOf(repeat, [&] { text = parser.plistText(loaded.map); });
    figures.ok = figures.ok && text.size() > extra;
    figures.merge = bestOf(repeat, [&] {
        MergeRequest request;
        request.outputDir = folder;
        request.configPath = config;
        request.overwriteEFI = false;
        figures.ok = PatchMerge().mergePlist(request) == MergeOutcome::merged && figures.ok;
    });

    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, plistlibScript, config, QString::number(repeat)});
    python.waitForFinished(-1);
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    figures.ok = figures.ok && answer.contains(u"load"_s);
    figures.plistlibLoad = answer.value(u"load"_s).toDouble();
    figures.plistlibDump = answer.value(u"dump"_s).toDouble();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int repeat = 3;
    if (arguments.size() >= 2 && arguments.first() == u"--repeat"_s) {
        repeat = std::max(1, arguments.at(1).toInt());
        arguments = arguments.mid(2);
    }
    QList<int> sizes;
    for (const QString &argument : std::as_const(arguments))
        sizes.append(argument.toInt());
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};

    QTemporaryDir work;
    qputenv("HOME", work.path().toLocal8Bit());
    QList<std::pair<int, Figures>> rows;
    for (const int extra : std::as_const(sizes))
        rows.append({extra, measure(extra, repeat, work)});
    Log::shutdownAll();

    QTextStream out(stdout);
    out << u"\nconfig.plist with extra keys: ours beside python3's plistlib, best of "_s << repeat
        << u" runs, milliseconds\n"_s;
    out << u"   keys      size | our load  our text  our merge | plistlib load  dump  load+dump | merge / (load+dump)\n"_s;
    bool allOk = true;
    for (const auto &[extra, f] : std::as_const(rows)) {
        allOk = allOk && f.ok;
        const double peer = f.plistlibLoad + f.plistlibDump;
        out << QString::number(extra).rightJustified(7) << u' '
            << (QString::number(double(f.bytes) / 1e6, 'f', 1) + u" MB"_s).rightJustified(9) << u" | "_s
            << QString::number(f.load, 'f', 1).rightJustified(8) << u"  "_s
            << QString::number(f.write, 'f', 1).rightJustified(8) << u"  "_s
            << QString::number(f.merge, 'f', 1).rightJustified(9) << u" | "_s
            << QString::number(f.plistlibLoad, 'f', 1).rightJustified(13) << u"  "_s
            << QString::number(f.plistlibDump, 'f', 1).rightJustified(4) << u"  "_s
            << QString::number(peer, 'f', 1).rightJustified(9) << u" | "_s
            << QString::number(f.merge / peer, 'f', 2).rightJustified(6) << (f.ok ? u""_s : u"  FAILED"_s)
            << u'\n';
    }
    return allOk ? 0 : 1;
}
