// ACPIToolManager: the action map against the catalogue, how an action's record and context become
// the generator's arguments, the runner's messages, the SleepHook upkeep on snippet files, a table
// that does not compile leaving no registration, and the output folders held against other writers.
#include "support/EfiFixture.h"
#include "support/FileSizeLimit.h"
#include "support/FixtureTables.h"
#include "support/FolderLockHolder.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/MergeBoot.h"
#include "support/TestFiles.h"
#include "support/TestInternals.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "acpi/PlistParser.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"
#include "patch/ACPIToolManager.h"
#include "patch/BatchSummary.h"
#include "patch/MergeSummary.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

// Drives ACPIToolManager through its public calls and, by way of TestInternals, through some of
// its inner steps, then compares the messages, the log lines and what lies on disk. Tests that
// need a manager build their own Bench, so they share no output folder. A slot ending in "_data"
// fills the rows that Qt Test then feeds to the slot of the same name. The executable has a second
// role as well: failedCopyLeavesResultsAsItWas starts it again as a child process, and runChild
// does one copy there. ActionDescriptor is declared a metatype so that it can be a column of test
// data.
Q_DECLARE_METATYPE(ActionDescriptor)

namespace {

// An engine writing below a temporary output directory, and a manager on it.
struct Bench {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // manager goes before the engine it was made on, and the temporary directory is deleted after
    // both.
    QTemporaryDir work;
    std::unique_ptr<SSDT> engine;
    std::unique_ptr<ACPIToolManager> manager;

    // Changes two settings of a default configuration. With deleteDsl off the .dsl sources stay
    // beside the tables, which mergeAfterABootedLoad needs, since it reads SSDT-BAT.dsl to see
    // which path was generated.
    Bench()
    {
        AcpiConfigChanges changes;
        changes.outputDirectory = work.path();
        changes.deleteDsl = false;
        engine = std::make_unique<SSDT>(AcpiConfig().copyWith(changes));
        manager = std::make_unique<ACPIToolManager>(*engine);
    }
    // Gives the path alone and makes no folder. A test can therefore check that "Results" was not
    // created, and one that needs the folder makes it with mkpath, put or savePlist.
    [[nodiscard]] QString results() const { return work.filePath(u"Results"_s); }
};

// Writes a file, making its folder; safe off the test's thread (no QTest macros).
bool put(const QString &path, const QByteArray &bytes)
{
    // The result of mkpath is not looked at: if the folder can't be made, the open below fails and
    // the function returns false.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // WriteOnly truncates a file that is already there. QFile::write returns the number of bytes
    // taken or -1, so comparing it with the size turns a short write and a failed one alike into
    // false.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds one dictionary that serves as either snippet: "Add" and "Patch" hold the OpenCore
// entries, "SortedOrder" and "DSDT/Patches" the Clover ones. The four lists are present even when
// empty, so a test that removes entries meets empty lists rather than missing ones.
PlistDict plistWith(const PlistArray &adds, const PlistArray &patches, const PlistArray &order = {},
                    const PlistArray &cloverPatches = {})
{
    PlistDict acpi;
    acpi.insert(u"Add"_s, adds);
    acpi.insert(u"Patch"_s, patches);
    acpi.insert(u"SortedOrder"_s, order);
    acpi.insert(u"DSDT"_s, PlistDict{{u"Patches"_s, cloverPatches}});
    return PlistDict{{u"ACPI"_s, acpi}};
}

// The path doubles as the comment, so comments() returns it twice in a row for such an entry:
// "SSDT-LED.aml" comes back as "SSDT-LED.amlSSDT-LED.aml".
PlistValue add(const QString &path)
{
    return PlistDict{{u"Comment"_s, path}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

// Find and Replace are the same single bytes, 01 and 02, in each patch made here, so the comment
// is the one thing by which the removal tests can tell two patches apart.
PlistValue patch(const QString &comment)
{
    return PlistDict{
        {u"Comment"_s, comment}, {u"Find"_s, QByteArray("\x01", 1)}, {u"Replace"_s, QByteArray("\x02", 1)}};
}

// Follows the keys down from "ACPI" and turns the list found there into texts, so that one helper
// reads all four lists. A dictionary entry gives its Comment followed by its Path (a patch has no
// Path and gives the comment alone); a plain entry, as in "SortedOrder", gives its own text.
QStringList comments(const PlistDict &root, const QStringList &keys)
{
    PlistValue node = root.value(u"ACPI"_s);
    for (const QString &key : keys)
        node = node.toDict().value(key);
    QStringList result;
    for (const PlistValue &entry : node.toArray())
        result << (entry.isDict() ? entry.toDict().value(u"Comment"_s).toString() +
                                        entry.toDict().value(u"Path"_s).toString()
                                  : entry.toString());
    return result;
}

// A QVERIFY that fails here marks the test as failed but returns from this helper only, so the
// calling test goes on with the plist unsaved. Unlike put, it has to be called on the test's own
// thread.
void savePlist(const QString &path, const PlistDict &root)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(PlistParser().savePlist(path, root, {}));
}

// Takes just the map from the load result. A load that fails is not reported here and has to show
// in the caller's comparison.
PlistDict loadPlist(const QString &path)
{
    return PlistParser().loadPlist(path).map;
}

// Lies between the sizes of the files that failedCopyLeavesResultsAsItWas copies: the two small
// ones have 5 bytes and fit, the big one has 3 * 4096 = 12288 bytes and can't be written.
constexpr qint64 childLimitBytes = 4096;

// The child mode of this executable: "--child OUTPUT_DIR FOLDER" copies the batch folder FOLDER of
// the output directory into its "Results" under the file-size limit its parent gave it and prints
// the failure (or "ok").
int runChild(const QStringList &arguments)
{
    // The configuration is the default apart from the output directory, given as the first
    // argument. The exit code tells the parent what happened: 0 for a finished copy, 1 for a copy
    // that threw, 2 when stdout could not be opened.
    AcpiConfigChanges changes;
    changes.outputDirectory = arguments.value(0);
    SSDT engine(AcpiConfig().copyWith(changes));
    ACPIToolManager manager(engine);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 2;
    // The failure has to leave the process as text, because the parent sees nothing but the output
    // and the exit code. It looks for the disk-full words in what is printed here.
    try {
        manager.copyPatchOutputToResults(arguments.value(1));
    } catch (const std::exception &failure) {
        out.write(failure.what());
        return 1;
    }
    out.write("ok");
    return 0;
}

} // namespace

// Qt Test runs the private slots as tests and repeats a slot for each row of its "_data" partner.
// Because Q_OBJECT stands in a .cpp file, the generated .moc file has to be included at the end.
class TestAcpiToolManager : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot of this name once, before the first test, so the tool folder is set
    // before a Bench exists.
    void initTestCase() { GeneratorKit::useTemporaryToolDir(); }

    // The reason a batch's summary gives for an action that wrote nothing, from what it logged.
    void batchSummaryReason_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        // Builds a whole log line with time stamp, category and level, because reasonFrom receives
        // lines in that form and has to find the level and the message in them itself.
        const auto line = [](const QString &level, const QString &message) {
            return u"2026-12-16 10:00:00.123 [default] ["_s + level + u"] "_s + message;
        };
        // The debug line before it is passed over. From the warning, the lead "=> " and the
        // closing "!" with its line break are dropped, while the comma inside the sentence stays.
        QTest::newRow("its warning, without lead and exclamation marks")
            << QStringList{line(u"DEBUG"_s, u"正在定位 PNP0C09（EC）设备…"_s),
                           line(u"WARNING"_s, u"=> 已找到命名的 EC 设备, 无需仿冒!\n"_s)}
            << u"已找到命名的 EC 设备, 无需仿冒"_s;
        // Of two warnings the first gives the reason, although the second is nearer the end. Its
        // closing mark is the full-width "！", which has to go just like the ASCII one.
        QTest::newRow("the first of several warnings")
            << QStringList{line(u"WARNING"_s, u"=> 无法定位 \\_SB.HPET._CRS！"_s),
                           line(u"WARNING"_s,
                                u"=> 请禁用DSDT中该设备的 _CRS 到 XCRS 的重命名，重启后再试!\n"_s)}
            << u"无法定位 \\_SB.HPET._CRS"_s;
        QTest::newRow("an error") << QStringList{line(u"DEBUG"_s, u"x"_s),
                                                 line(u"ERROR"_s, u"执行失败: A, 错误: b"_s)}
                                  << u"执行失败: A, 错误: b"_s;
        // With no warning or error logged, the last line that has text is used; the empty debug
        // line at the end must not win. Only the closing mark is dropped: the "！" in the middle of
        // the message stays.
        QTest::newRow("a stop said as a debug line: the last line")
            << QStringList{line(u"DEBUG"_s, u"正在收集 PCI 桥接设备…"_s),
                           line(u"DEBUG"_s, u"PCI 桥接设备为空！已经终止操作！"_s),
                           line(u"DEBUG"_s, QString())}
            << u"PCI 桥接设备为空！已经终止操作"_s;
        // The message starts with a line break, so its first row is empty. The reason is the first
        // row with text, and the second row is left out.
        QTest::newRow("the first row of a message of several")
            << QStringList{line(u"WARNING"_s, u"\n以下可能不是唯一的\n第二行"_s)} << u"以下可能不是唯一的"_s;
        // With no lines at all there is nothing to quote, and a fixed sentence saying that no file
        // was made takes the place of a reason.
        QTest::newRow("nothing logged") << QStringList{} << u"未生成任何文件"_s;
    }
    void batchSummaryReason()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        QCOMPARE(BatchSummary::reasonFrom(lines), reason);
    }

    // A failure's words about a run into a folder: a hidden file of the program's in or beside it
    // stands for the folder the user sees; the user's own files are named as they are.
    void failureWordsNameWhatTheUserSees_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path"); // the failing file of the cause
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");         // "" for the failure's own message
        const QString out = u"/home/u/.acpi/out"_s; // the output directory may itself be hidden
        // The tail for ENOSPC when a folder is named: the cause and then the advice. Where a
        // user's own file failed, the expected words are the failure's own message plus the
        // advice, without the cause.
        const QString full = u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录"_s;
        QTest::newRow("an owner record in Results")
            << out + u"/Results"_s << out + u"/Results/.patches_OC.owners.json"_s << ENOSPC
            << u"无法写入输出目录 "_s + out + u"/Results"_s + full;
        QTest::newRow("a staging folder in the batch folder, I/O error")
            << out + u"/X-定制SSDT"_s << out + u"/X-定制SSDT/.tabrimont.staging-ab12/SSDT-PLUG.aml"_s << EIO
            << u"无法写入输出目录 "_s + out + u"/X-定制SSDT: 磁盘读写出错 (I/O 错误)"_s;
        // The staging folder lies next to "Results", directly in the output directory, so the
        // directory named is the output directory itself and not the batch folder the run writes
        // to.
        QTest::newRow("Results' staging folder beside it, from a batch")
            << out + u"/X-定制SSDT"_s << out + u"/.Results.tabrimont.staging-ab12/Results/patches_OC.plist"_s
            << ENOSPC << u"无法写入输出目录 "_s + out + full;
        // The run's folder is the batch folder, but the file that failed belongs to "Results". The
        // words must name "Results", or the user would check the permissions of the wrong folder.
        QTest::newRow("another folder's owner record")
            << out + u"/X-定制SSDT"_s << out + u"/Results/.patches_Clover.owners.json"_s << EACCES
            << u"无法写入输出目录 "_s + out + u"/Results: 没有写入权限, 请选择可写的输出目录"_s;
        // A visible file is not replaced by its folder. The failure's own "msg" stays in front,
        // and ENOSPC adds the advice behind it; EIO in the next row adds nothing, so "msg" stands
        // alone there.
        QTest::newRow("the user's snippet") << out + u"/Results"_s << out + u"/Results/patches_OC.plist"_s
                                            << ENOSPC << u"msg, 请释放磁盘空间或选择其他输出目录"_s;
        QTest::newRow("a table, I/O error")
            << out + u"/Results"_s << out + u"/Results/SSDT-PLUG.aml"_s << EIO << QString();
        // A hidden file that is neither in the run's folder nor beside it means nothing to the
        // user, so the run's own folder is named. The visible file in the row below keeps its own
        // message.
        QTest::newRow("a hidden file elsewhere") << out + u"/Results"_s << u"/tmp/.x/.work"_s << ENOSPC
                                                 << u"无法写入输出目录 "_s + out + u"/Results"_s + full;
        QTest::newRow("a plain file elsewhere") << out + u"/Results"_s << u"/tmp/x/table.aml"_s << ENOSPC
                                                << u"msg, 请释放磁盘空间或选择其他输出目录"_s;
    }
    void failureWordsNameWhatTheUserSees()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, words);
        const ACPIToolManager::Failure failure{u"msg"_s, FileCause{path, error, FileCause::Operation::write},
                                               true};
        // An empty "words" in a row means that the message comes back unchanged, so "msg" is what
        // has to appear.
        QCOMPARE(ACPIToolManager::failureWords(folder, failure), words.isEmpty() ? u"msg"_s : words);
        // In an action's line, the same words.
        const QString line = ACPIToolManager::actionFailureMessage(u"SSDT-PLUG"_s, folder, failure);
        QVERIFY2(line.endsWith(words.isEmpty() ? u"msg"_s : words), qPrintable(line));
        // "out/." would show a hidden entry directly in the output directory, such as a staging
        // folder. The hidden parent ".acpi" does not set it off, because that name comes before
        // "out" in the path.
        QVERIFY2(!line.contains(u"out/."_s) && !line.contains(u"/tmp/.x"_s), qPrintable(line));
    }

    void actionMapHoldsEveryCatalogueActionOnce()
    {
        const QStringList keys = ACPIToolManager::actionKeys();
        // An action added to the map alone fails the comparison of the sets below. One added to
        // both map and catalogue still has to raise this number, and if it is inserted before
        // SSDT-BAT or Check-AOAC it also shifts the positions 13 and 25 checked further down.
        QCOMPARE(keys.size(), 42);
        const QStringList catalogue = PatchCatalogue::actionNames();
        // Compared as sets, because map and catalogue may order the actions differently. The map's
        // own order is checked separately after this.
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()),
                 QSet<QString>(catalogue.cbegin(), catalogue.cend()));
        // The map's own order: HPET first, the four EC variants next, MEM2 last.
        QCOMPARE(keys.mid(0, 6),
                 (QStringList{u"SSDT-HPET"_s, u"SSDT-EC-DESKTOP"_s, u"SSDT-EC-LAPTOP"_s,
                              u"SSDT-EC-USBX-DESKTOP"_s, u"SSDT-EC-USBX-LAPTOP"_s, u"SSDT-USBX"_s}));
        QCOMPARE(keys.indexOf(u"SSDT-BAT"_s), 13);
        QCOMPARE(keys.indexOf(u"Check-AOAC"_s), 25);
        QCOMPARE(keys.last(), u"SSDT-MEM2"_s);
        // The pointer is tested before its operation is read, so a key that leads to no entry
        // fails with its name in the output instead of crashing. An entry without an operation
        // fails the same way.
        for (const QString &key : keys)
            QVERIFY2(ACPIToolManager::action(key) && ACPIToolManager::action(key)->operation,
                     qPrintable(key));
        QCOMPARE(ACPIToolManager::sleepHookSources(),
                 (QStringList{u"SSDT-LID"_s, u"SSDT-FixShutdown"_s, u"SSDT-WakeScreen"_s, u"SSDT-LED"_s}));
    }

    // The developer tool offers exactly the action map's actions, and every option it ever took.
    void developerToolRunsTheActionMap()
    {
        QStringList names;
        for (const RunAction &action : RunActions::actions())
            names << action.name;
        // Both sides are lists, so the tool has to offer the actions in the map's order too, not
        // merely the same names.
        QCOMPARE(names, ACPIToolManager::actionKeys());
        // The option keys in the order in which the tool lists them, since they are compared as
        // lists. An action missing from this table is not checked, so an action that gains options
        // needs a row here.
        const QList<std::pair<QString, QStringList>> options{
            {u"SSDT-HPET"_s, {u"choice"_s}},
            {u"SSDT-USBX"_s, {u"properties"_s}},
            {u"SSDT-PNLF"_s, {u"uid"_s, u"igpu"_s, u"registers"_s}},
            {u"SSDT-XOSI"_s, {u"version"_s}},
            {u"SSDT-APIC"_s, {u"table"_s}},
            {u"SSDT-DMAR"_s, {u"table"_s}},
            {u"SSDT-FACP"_s, {u"table"_s}},
            {u"SSDT-IMEI"_s, {u"deviceId"_s}},
            {u"SSDT-Bridge"_s, {u"paths"_s}},
            {u"SSDT-PCI-DISABLE"_s, {u"acpiPath"_s, u"pciPath"_s, u"disableMethod"_s, u"type"_s}},
            {u"SSDT-GPU-SPOOF"_s, {u"acpiPath"_s, u"gpuPath"_s, u"deviceId"_s, u"fakeModel"_s}},
            {u"Check-AOAC"_s, {u"table"_s}},
            {u"Check-System-State"_s, {u"table"_s}},
        };
        for (const auto &[name, keys] : options) {
            QStringList taken;
            for (const auto &option : RunActions::find(name)->options)
                taken << option.first;
            QCOMPARE(taken, keys);
        }
        QCOMPARE(RunActions::find(u"SSDT-FACP"_s)->output, RunOutput::patchOnly);
        QCOMPARE(RunActions::find(u"Check-AOAC"_s)->output, RunOutput::report);
    }

    void unknownActionIsOneMessage_data()
    {
        QTest::addColumn<ActionDescriptor>("action");
        // Four ways to name nothing that can be run: no "name" key, a "name" holding an unset
        // value, a name unknown to the map, and SSDT-SleepHook, which is the name of a table but
        // not of an action.
        QTest::newRow("no name") << ActionDescriptor{{u"remark"_s, u"x"_s}};
        QTest::newRow("unset name") << ActionDescriptor{{u"name"_s, QVariant()}, {u"note"_s, u"n"_s}};
        QTest::newRow("not an action") << ActionDescriptor::make(u"SSDT-NOPE"_s, u"r"_s, u"n"_s);
        QTest::newRow("SleepHook is none") << ActionDescriptor::make(u"SSDT-SleepHook"_s, u"r"_s, u"n"_s);
    }
    void unknownActionIsOneMessage()
    {
        QFETCH(ActionDescriptor, action);
        Bench bench;
        QStringList messages;
        bench.manager->runPatch(action, PatchContext(), [&](const QString &text) { messages << text; });
        // Exactly one message, holding the action's whole text, so that even an entry without a
        // name can be recognised by its remark or note.
        QCOMPARE(messages, QStringList{u"不支持的补丁操作: "_s + action.toText()});
        // The refusal comes before the output is prepared: not even an empty "Results" is left
        // behind.
        QVERIFY(!QFileInfo::exists(bench.results()));
    }

    void dataValue_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected"); // unset: absent

        // A map is read by key and the index has no effect. "disableMethod" is asked for with
        // index 1 and "pciPath" with index 0, and both are found by name.
        const QVariantMap map{{u"pciPath"_s, u"_SB.PCI0.PEG0"_s}, {u"disableMethod"_s, u"PS3"_s}};
        QTest::newRow("map by key") << QVariant(map) << 1 << u"disableMethod"_s << QVariant(u"PS3"_s);
        QTest::newRow("map without key") << QVariant(map) << 0 << u"acpiPath"_s << QVariant();
        QTest::newRow("map: index ignored")
            << QVariant(map) << 0 << u"pciPath"_s << QVariant(u"_SB.PCI0.PEG0"_s);
        // A list is read by position and the key has no effect. The second element is a number on
        // purpose: 29 has to come back as the text "29".
        const QVariantList list{u"_SB.PCI0.GFX0"_s, 29};
        QTest::newRow("list by index")
            << QVariant(list) << 0 << u"acpiPath"_s << QVariant(u"_SB.PCI0.GFX0"_s);
        QTest::newRow("list element in text form")
            << QVariant(list) << 1 << u"deviceId"_s << QVariant(u"29"_s);
        // The list has the positions 0 and 1, so 2 is past its end. That yields an absent value
        // and no error, which is how a preset can leave out trailing values.
        QTest::newRow("short list") << QVariant(list) << 2 << u"type"_s << QVariant();
        // A QStringList in a QVariant is another type than a QVariantList, so it needs a row of
        // its own.
        QTest::newRow("string list") << QVariant(QStringList{u"a"_s, u"b"_s}) << 1 << u"x"_s
                                     << QVariant(u"b"_s);
        // The panel's record is read by the position of its fields: 0 is the path, 1 the method, 2
        // the type. Position 3 lies beyond the record and is absent.
        const QVariant disable =
            QVariant::fromValue(PciDisableOptions{u"\\_SB.PCI0.RP05.PXSX"_s, u"IOName"_s, u"NVMe"_s});
        QTest::newRow("record field 1")
            << disable << 0 << u"acpiPath"_s << QVariant(u"\\_SB.PCI0.RP05.PXSX"_s);
        QTest::newRow("record field 2") << disable << 1 << u"disableMethod"_s << QVariant(u"IOName"_s);
        QTest::newRow("record field 3") << disable << 2 << u"type"_s << QVariant(u"NVMe"_s);
        QTest::newRow("record beyond") << disable << 3 << u"type"_s << QVariant();
        const QVariant spoof =
            QVariant::fromValue(GpuSpoofOptions{u"_SB.PCI0.PEG0.PEGP"_s, u"67DF"_s, u""_s});
        // A field that is present but empty must come back as an empty text and not as absent.
        // GpuSpoofOptions with an empty third field therefore gives a value at position 2.
        QTest::newRow("empty field is present") << spoof << 2 << u"fakeModel"_s << QVariant(u""_s);
        // A bare text is not treated as a list of one: position 0 gives nothing.
        QTest::newRow("text is no record") << QVariant(u"_SB.PCI0"_s) << 0 << u"acpiPath"_s << QVariant();
        QTest::newRow("unset") << QVariant() << 0 << u"acpiPath"_s << QVariant();
    }
    void dataValue()
    {
        QFETCH(QVariant, data);
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const std::optional<QString> value = TestInternals::dataValue(data, index, key);
        // Checked before the texts are compared, because an absent value and an empty one both
        // turn into "" and would look the same. An unset QVariant in the row stands for absent.
        QCOMPARE(value.has_value(), expected.isValid());
        if (value)
            QCOMPARE(*value, expected.toString());
    }

    void extraTakesPrecedenceOnlyAsMapOrList()
    {
        const PatchContext context(QVariant::fromValue(PciDisableOptions{u"A"_s, u"OFF"_s, u"GPU"_s}));
        const ActionDescriptor entry = ActionDescriptor::make(u"SSDT-PCI-DISABLE"_s, u"r"_s, u"n"_s);
        QCOMPARE(TestInternals::actionData(context, entry), context.optionValue());
        // The extra names one field, while the panel's record holds three. It takes the record's
        // place as a whole: what comes back is this map as it is, with no method or type filled in
        // from the record.
        const QVariantMap extra{{u"pciPath"_s, u"B"_s}};
        QCOMPARE(TestInternals::actionData(context, entry.withExtra(extra)), QVariant(extra));
        QCOMPARE(TestInternals::actionData(context, entry.withExtra(QVariantList{u"C"_s})),
                 QVariant(QVariantList{u"C"_s}));
        // A text extra is no record of values: the panel's record stands.
        QCOMPARE(TestInternals::actionData(context, entry.withExtra(u"3A1E"_s)), context.optionValue());
        // With neither a context nor an extra the result is an unset value, which dataValue in
        // turn reads as absent.
        QVERIFY(!TestInternals::actionData(std::nullopt, entry).isValid());
    }

    // What the generator is called with: the preset's "extra" where it takes precedence, else the
    // panel's value. These generators work without loaded tables; their output names the arguments.
    void recordAndPanelReachTheGenerator_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QVariant>("option");
        QTest::addColumn<bool>("prebuilt");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("line");    // a debug line the run logs
        QTest::addColumn<QString>("fixture"); // the DSDT loaded first; empty: no tables

        const QString gpu = u"\\_SB.PCI0.PEG0.PEGP"_s;
        const QVariant panelDisable = QVariant::fromValue(PciDisableOptions{gpu, u"IOName"_s, u"NVMe"_s});
        // The table's name carries the arguments: the type "NVMe" and the method "IOName" give
        // SSDT-NVMe-DISABLE-IOName. A wrong argument thus shows in the file name as well as in the
        // logged line.
        QTest::newRow("disable: the panel's record")
            << u"SSDT-PCI-DISABLE"_s << QVariant() << panelDisable << false << u"SSDT-NVMe-DISABLE-IOName"_s
            << u"=> 屏蔽方法: IOName 方法"_s << QString();
        // The extra has no type, and the panel's record says "NVMe". The result is named GPU,
        // which shows that the missing field falls back to a default and is not taken from the
        // record that the extra replaced.
        QTest::newRow("disable: extra map, no type")
            << u"SSDT-PCI-DISABLE"_s
            << QVariant(QVariantMap{{u"pciPath"_s, gpu}, {u"disableMethod"_s, u"PS3"_s}}) << panelDisable
            << false << u"SSDT-GPU-DISABLE-PS3"_s << u"=> 屏蔽方法: PS3 方法"_s << QString();
        // The device actions take several values, and a single text can't carry them, so the
        // panel's record decides here. For SSDT-IMEI further down, whose option is one value, a
        // text extra does win.
        QTest::newRow("disable: a text extra is ignored")
            << u"SSDT-PCI-DISABLE"_s << QVariant(u"PS3"_s) << panelDisable << false
            << u"SSDT-NVMe-DISABLE-IOName"_s << u"=> 屏蔽方法: IOName 方法"_s << QString();
        const QVariant panelSpoof =
            QVariant::fromValue(GpuSpoofOptions{gpu, u"73BF"_s, u"AMD Radeon RX 6900 XT"_s});
        QTest::newRow("spoof: the panel's record")
            << u"SSDT-GPU-SPOOF"_s << QVariant() << panelSpoof << false << u"SSDT-73BF-GPU-SPOOF"_s
            << u"=> 仿冒显卡ID:  73BF"_s << QString();
        // The extra gives two of the three values. Its id 67DF replaces the panel's 73BF, and the
        // absent model does not stop the run.
        QTest::newRow("spoof: short extra list")
            << u"SSDT-GPU-SPOOF"_s << QVariant(QVariantList{gpu, u"67DF"_s}) << panelSpoof << false
            << u"SSDT-67DF-GPU-SPOOF"_s << u"=> 仿冒显卡ID:  67DF"_s << QString();
        // The path is given under "gpuPath" and the panel has no value, so the path in the logged
        // line can have come from this key alone.
        QTest::newRow("spoof: extra map with gpuPath")
            << u"SSDT-GPU-SPOOF"_s << QVariant(QVariantMap{{u"gpuPath"_s, gpu}, {u"deviceId"_s, u"731F"_s}})
            << QVariant() << false << u"SSDT-731F-GPU-SPOOF"_s << u"=> 显卡设备路径:  \\_SB.PCI0.PEG0.PEGP"_s
            << QString();
        // The table is called SSDT-IMEI whichever id is used, so the logged line is what tells the
        // two rows apart: 3A1E for the preset's id, 3A1C for the panel's.
        QTest::newRow("imei: the preset's id wins")
            << u"SSDT-IMEI"_s << QVariant(u"3A1E"_s) << QVariant(u"3A1C"_s) << true << u"SSDT-IMEI"_s
            << u"=> 仿冒为7系主板IMEI (device-id: 3A1E),以匹配第3代 Ivy Bridge处理器"_s << QString();
        QTest::newRow("imei: the panel's id")
            << u"SSDT-IMEI"_s << QVariant() << QVariant(u"3A1C"_s) << true << u"SSDT-IMEI"_s
            << u"=> 仿冒为6系主板IMEI (device-id: 3A1C),以匹配第2代Sandy Bridge处理器"_s << QString();
        const QVariant panelBacklight =
            QVariant::fromValue(PnlfOptions{16, u"\\_SB.PCI0.PEG0.GFX1"_s, false});
        QTest::newRow("backlight: the panel's UID")
            << u"SSDT-PNLF"_s << QVariant() << panelBacklight << false << u"SSDT-PNLF"_s
            << u"=> 使用的UID: 16"_s << u"pnlf_igpu_behind_bridge.asl"_s;
        QTest::newRow("backlight: the preset's UID wins")
            << u"SSDT-PNLF"_s << QVariant(19) << panelBacklight << false << u"SSDT-PNLF"_s
            << u"=> 使用的UID: 19"_s << u"pnlf_igpu_behind_bridge.asl"_s;
        // The same input as the row above, looked at for another line. The preset replaces only
        // the UID (19 instead of 16), and the path typed in the panel still reaches the generator.
        QTest::newRow("backlight: the panel's path")
            << u"SSDT-PNLF"_s << QVariant(19) << panelBacklight << false << u"SSDT-PNLF"_s
            << u"=> 使用手动指定的 iGPU 路径: \\_SB.PCI0.PEG0.GFX1"_s << u"pnlf_igpu_behind_bridge.asl"_s;
    }
    void recordAndPanelReachTheGenerator()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, extra);
        QFETCH(QVariant, option);
        QFETCH(bool, prebuilt);
        QFETCH(QString, table);
        QFETCH(QString, line);
        QFETCH(QString, fixture);
        Bench bench;
        // Rows without a fixture run with no tables loaded. The backlight rows need a DSDT, and it
        // is loaded straight into the engine the manager was made on.
        if (!fixture.isEmpty())
            QCOMPARE(
                FixtureTables::loadFixtures(*bench.engine->dsdt, u"generators"_s, {{fixture, u"DSDT.aml"_s}}),
                QString());
        ActionDescriptor entry = *PatchCatalogue::descriptor(action);
        // withExtra gives back a changed entry, so its result has to be assigned. Rows without an
        // extra run the catalogue's entry as it stands.
        if (extra.isValid())
            entry = entry.withExtra(extra);
        QStringList messages;
        // Has to exist before runPatch is called, since it is asked afterwards for the lines of
        // that run.
        const LogLines lines;
        bench.manager->runPatch(entry, PatchContext(option, {}, {}, prebuilt),
                                [&](const QString &text) { messages << text; });
        QCOMPARE(messages, QStringList{});
        QVERIFY2(lines.has(u"DEBUG"_s, line), qPrintable(lines.messages().join(u'\n')));
        QVERIFY(QFileInfo::exists(QDir(bench.results()).filePath(table + u".aml"_s)));
    }

    // A value of the wrong kind fails before the generator starts, as one message of the runner.
    void wrongKindOfOptionIsOneFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("option");
        // Three actions, each given a kind of value it does not take: a single text, a number and
        // a list.
        QTest::newRow("USBX given a text") << u"SSDT-USBX"_s << QVariant(u"kUSBSleepPowerSupply"_s);
        QTest::newRow("AOAC given a number") << u"Check-AOAC"_s << QVariant(5);
        QTest::newRow("system state given a list")
            << u"Check-System-State"_s << QVariant(QStringList{u"a"_s});
    }
    void wrongKindOfOptionIsOneFailure()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, option);
        Bench bench;
        const ActionDescriptor entry = *PatchCatalogue::descriptor(action);
        QStringList messages;
        const LogLines lines;
        bench.manager->runPatch(entry, PatchContext(option), [&](const QString &text) { messages << text; });
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(u"执行失败: "_s + entry.name() + u", 错误: 选项值类型不符"_s),
                 qPrintable(messages.first()));
        // The listing of a missing folder is empty too, so this holds whether or not "Results" was
        // made before the value was checked.
        QVERIFY(QDir(bench.results()).entryList({u"*.aml"_s}, QDir::Files).isEmpty());
        // Nothing ran: no generator's lines.
        QVERIFY(!lines.hasPrefix(u"DEBUG"_s, u"正在"_s));
    }

    void failedActionIsReportedThroughOnError()
    {
        Bench bench;
        // An option of the wrong kind makes the action fail before its generator starts.
        const ActionDescriptor usbx = *PatchCatalogue::descriptor(u"SSDT-USBX"_s);
        QStringList messages;
        bench.manager->runPatch(usbx, PatchContext(QVariant(5)),
                                [&](const QString &text) { messages << text; });
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(u"执行失败: "_s + usbx.name() + u", 错误: 选项值类型不符"_s),
                 qPrintable(messages.first()));
    }

    // A failing callback still lets the SleepHook upkeep run, and then reaches the caller.
    void failingCallbackIsPassedOnAfterTheRebuild()
    {
        Bench bench;
        const QString results = bench.results();
        QVERIFY(QDir().mkpath(results));
        // Gives the upkeep a file it could delete, so that the last check of this test has
        // something to tell.
        QVERIFY(put(QDir(results).filePath(u"SSDT-SleepHook.aml"_s), "x"));
        // An option of the wrong kind: the action fails before its generator starts.
        const ActionDescriptor usbx = *PatchCatalogue::descriptor(u"SSDT-USBX"_s);
        bool thrown = false;
        try {
            // The callback throws the very text it is given. Finding the manager's failure words
            // in the caught exception shows that this exception, and not some other runtime_error,
            // came through runPatch.
            bench.manager->runPatch(usbx, PatchContext(QVariant(5)), [](const QString &text) {
                throw std::runtime_error(text.toStdString());
            });
        } catch (const std::runtime_error &failure) {
            thrown = QString::fromUtf8(failure.what()).startsWith(u"执行失败: "_s);
        }
        QVERIFY(thrown);
        // Not a sleep-hook source: its hook table is left alone.
        QVERIFY(QFileInfo::exists(QDir(results).filePath(u"SSDT-SleepHook.aml"_s)));
    }

    void removeSsdtFromPlist()
    {
        const QString lidRename = u"_LID to XLID rename - requires SSDT-LID.aml"_s;
        const QString pts = u"_PTS to ZPTS rename - requires SSDT-SleepHook.aml"_s;
        const QString wak = u"_WAK to ZWAK (older form)"_s;
        // Two tables and four patches. One patch names SSDT-LID.aml in its comment and one names
        // SSDT-SleepHook.aml; the "_WAK to ZWAK" patch names no table at all, and "other" belongs
        // to neither.
        PlistDict root = plistWith({add(u"SSDT-LID.aml"_s), add(u"SSDT-LED.aml"_s)},
                                   {patch(lidRename), patch(pts), patch(wak), patch(u"other"_s)},
                                   {u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s}, {patch(lidRename), patch(wak)});
        // True means that something was removed. This pass drops the table's entry from "Add", its
        // name from "SortedOrder" and the rename naming it from both patch lists; the sleep
        // renames stay.
        QVERIFY(TestInternals::removeSsdtFromPlist(root, u"SSDT-LID.aml"_s));
        QCOMPARE(comments(root, {u"Add"_s}), QStringList{u"SSDT-LED.amlSSDT-LED.aml"_s});
        QCOMPARE(comments(root, {u"SortedOrder"_s}), QStringList{u"SSDT-LED.aml"_s});
        QCOMPARE(comments(root, {u"Patch"_s}), (QStringList{pts, wak, u"other"_s}));
        QCOMPARE(comments(root, {u"DSDT"_s, u"Patches"_s}), QStringList{wak});

        // For SSDT-SleepHook the comment need not name the table: the older "_WAK to ZWAK" patch
        // goes as well, from the OpenCore list and from the Clover one. "other" is left over.
        QVERIFY(TestInternals::removeSsdtFromPlist(root, u"SSDT-SleepHook.aml"_s));
        QCOMPARE(comments(root, {u"Patch"_s}), QStringList{u"other"_s});
        QCOMPARE(comments(root, {u"DSDT"_s, u"Patches"_s}), QStringList{});
        // Nothing is left to remove, so the second call returns false. The result tells a change
        // from no change, not success from failure.
        QVERIFY(!TestInternals::removeSsdtFromPlist(root, u"SSDT-SleepHook.aml"_s));

        // Lists that are missing or of another kind are left as they are.
        PlistDict odd{{u"ACPI"_s, PlistDict{{u"Add"_s, u"SSDT-LID.aml"_s}}}};
        QVERIFY(!TestInternals::removeSsdtFromPlist(odd, u"SSDT-LID.aml"_s));
        PlistDict empty;
        QVERIFY(!TestInternals::removeSsdtFromPlist(empty, u"SSDT-LID.aml"_s));
    }

    void registrationIsReadFromEitherSnippet()
    {
        Bench bench;
        const QString results = bench.results();
        // Neither snippet: unknown, so not registered.
        QVERIFY(!TestInternals::plistContainsSsdt(*bench.manager, u"SSDT-LID.aml"_s).has_value());
        QVERIFY(!TestInternals::hasRegisteredSsdt(*bench.manager, u"SSDT-LID"_s));

        // Only the Clover snippet exists, and the table stands only in its "SortedOrder", so this
        // list alone has to be enough. SSDT-LED is missing from a snippet that was read, which
        // gives false and not unknown.
        savePlist(QDir(results).filePath(u"patches_Clover.plist"_s), plistWith({}, {}, {u"SSDT-LID.aml"_s}));
        QCOMPARE(TestInternals::plistContainsSsdt(*bench.manager, u"SSDT-LID.aml"_s), std::optional<bool>(true));
        QCOMPARE(TestInternals::plistContainsSsdt(*bench.manager, u"SSDT-LED.aml"_s), std::optional<bool>(false));
        // Registered needs the table file too.
        QVERIFY(!TestInternals::hasRegisteredSsdt(*bench.manager, u"SSDT-LID"_s));
        QVERIFY(put(QDir(results).filePath(u"SSDT-LID.aml"_s), "x"));
        QVERIFY(TestInternals::hasRegisteredSsdt(*bench.manager, u"SSDT-LID"_s));

        // A snippet that does not parse counts as not read.
        QVERIFY(put(QDir(results).filePath(u"patches_OC.plist"_s), "<plist"));
        // The OpenCore snippet is now broken, and the answer still comes from the Clover one. Once
        // that is removed below, only the unreadable file remains and the answer is unknown again.
        QCOMPARE(TestInternals::plistContainsSsdt(*bench.manager, u"SSDT-LID.aml"_s), std::optional<bool>(true));
        QFile::remove(QDir(results).filePath(u"patches_Clover.plist"_s));
        QVERIFY(!TestInternals::plistContainsSsdt(*bench.manager, u"SSDT-LID.aml"_s).has_value());

        // No output directory: nothing is known and nothing is touched.
        AcpiConfig none = bench.engine->config;
        // "none" is a copy of the configuration, so the manager learns of the missing directory
        // through setAcpiConfig and not from this line.
        none.outputDirectory.reset();
        bench.manager->setAcpiConfig(none);
        QVERIFY(!TestInternals::hasGeneratedSsdt(*bench.manager, u"SSDT-LID"_s, std::nullopt));
        TestInternals::removeSsdtArtifacts(*bench.manager, u"SSDT-LID"_s, std::nullopt);
        QVERIFY(QFileInfo::exists(QDir(results).filePath(u"SSDT-LID.aml"_s)));
    }

    void artifactsOfATableAreRemoved()
    {
        Bench bench;
        const QString folder = bench.work.filePath(u"Batch"_s);
        for (const QString &file : {u"SSDT-LID.aml"_s, u"SSDT-LID.dsl"_s, u"SSDT-LED.aml"_s})
            QVERIFY(put(QDir(folder).filePath(file), "x"));
        const QString lidRename = u"_LID to XLID rename - requires SSDT-LID.aml"_s;
        savePlist(QDir(folder).filePath(u"patches_OC.plist"_s),
                  plistWith({add(u"SSDT-LID.aml"_s), add(u"SSDT-LED.aml"_s)}, {patch(lidRename)}));
        savePlist(QDir(folder).filePath(u"patches_Clover.plist"_s),
                  plistWith({}, {}, {u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s}, {patch(lidRename)}));

        // The folder is given by its name within the output directory. Both files of the table
        // have to go, and its entries in both snippets, while SSDT-LED keeps its file and its
        // entries.
        TestInternals::removeSsdtArtifacts(*bench.manager, u"SSDT-LID"_s, u"Batch"_s);
        QCOMPARE(QDir(folder).entryList({u"SSDT-*"_s}, QDir::Files), QStringList{u"SSDT-LED.aml"_s});
        const PlistDict openCore = loadPlist(QDir(folder).filePath(u"patches_OC.plist"_s));
        QCOMPARE(comments(openCore, {u"Add"_s}), QStringList{u"SSDT-LED.amlSSDT-LED.aml"_s});
        QCOMPARE(comments(openCore, {u"Patch"_s}), QStringList{});
        const PlistDict clover = loadPlist(QDir(folder).filePath(u"patches_Clover.plist"_s));
        QCOMPARE(comments(clover, {u"SortedOrder"_s}), QStringList{u"SSDT-LED.aml"_s});
        QCOMPARE(comments(clover, {u"DSDT"_s, u"Patches"_s}), QStringList{});
    }

    // A sleep-hook source that writes nothing loses its earlier output, and SSDT-SleepHook goes
    // with its last source.
    void sourceThatStopsLeavesNothingBehind()
    {
        Bench bench;
        const QString results = bench.results();
        for (const QString &file :
             {u"SSDT-LID.aml"_s, u"SSDT-LID.dsl"_s, u"SSDT-SleepHook.aml"_s, u"SSDT-SleepHook.dsl"_s})
            QVERIFY(put(QDir(results).filePath(file), "x"));
        const QString pts = u"_PTS to ZPTS rename - requires SSDT-SleepHook.aml"_s;
        // One entry and one patch for the source, and one of each for SSDT-SleepHook. The lists
        // can end up empty only if both tables were taken out, which is what the checks at the end
        // look for.
        savePlist(QDir(results).filePath(u"patches_OC.plist"_s),
                  plistWith({add(u"SSDT-LID.aml"_s), add(u"SSDT-SleepHook.aml"_s)},
                            {patch(u"_LID to XLID rename - requires SSDT-LID.aml"_s), patch(pts)}));
        // No tables are loaded: SSDT-LID stops (or is not available) and writes nothing.
        QStringList messages;
        bench.manager->runPatch(*PatchCatalogue::descriptor(u"SSDT-LID"_s), PatchContext(),
                                [&](const QString &text) { messages << text; });
        // The filter leaves out patches_OC.plist, which stays in the folder and is read next.
        QCOMPARE(QDir(results).entryList({u"SSDT-*"_s}, QDir::Files), QStringList{});
        const PlistDict openCore = loadPlist(QDir(results).filePath(u"patches_OC.plist"_s));
        QCOMPARE(comments(openCore, {u"Add"_s}), QStringList{});
        QCOMPARE(comments(openCore, {u"Patch"_s}), QStringList{});
    }

    // A table iasl rejects (the firmware's AWAC clock bears a name with a byte no NameSeg may hold)
    // changes nothing: none of the entries its generator registered before the compile reach
    // either snippet, and an earlier good build stays with its entries, as the folder was.
    // Another table's entries stay. In a custom batch, which holds the snippets in memory, the same.
    void tableThatDoesNotCompileIsNotRegistered_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("builtBefore");
        QTest::newRow("single run") << false << false;
        QTest::newRow("single run after a good build") << false << true;
        QTest::newRow("custom batch") << true << false;
    }
    void tableThatDoesNotCompileIsNotRegistered()
    {
        QFETCH(bool, batch);
        QFETCH(bool, builtBefore);
        const QString fixture = IaslFixture::fixturePath(u"generators"_s, u"awac_name_with_odd_byte.asl"_s);
        QString error;
        // The fixture compiles with the valid name AWQC, and the bytes are exchanged afterwards,
        // since iasl would reject the source with "-" in a name. Old and new name both have four
        // bytes, so no length in the table changes.
        const QByteArray odd = IaslFixture::compileWithBytesReplaced(fixture, "AWQC", "AW-C", &error);
        QVERIFY2(!odd.isEmpty(), qPrintable(error));
        Bench bench;
        bench.manager->stabilityPollMs = 50;
        const QString oddFirmware = bench.work.filePath(u"odd"_s);
        QVERIFY(put(QDir(oddFirmware).filePath(u"DSDT.aml"_s), odd));
        const ActionDescriptor awac = *PatchCatalogue::descriptor(u"SSDT-AWAC"_s);
        const ActionDescriptor qvne = *PatchCatalogue::descriptor(u"SSDT-QVNE"_s);
        QStringList messages;
        const auto onError = [&messages](const QString &text) { messages << text; };
        // A snippet that can't be read gives an empty summary and a warning with the cause. The
        // comparisons then fail, because they expect at least one table.
        const auto snippetsOf = [](const QString &folder) {
            SnippetSummary snippets;
            QString why;
            if (!GeneratorKit::readSnippets(folder, &snippets, &why))
                qWarning("%s", qPrintable(why));
            return snippets;
        };

        if (builtBefore) {
            const QString goodFirmware = bench.work.filePath(u"good"_s);
            // The same source without the exchanged bytes: from it SSDT-AWAC compiles and leaves a
            // table, its entry and one _STA rename, which the failed build later has to leave in
            // place.
            QVERIFY2(
                !GeneratedTableBar::compileAsl(fixture, goodFirmware, false, u"DSDT.aml"_s, &error).isEmpty(),
                qPrintable(error));
            QVERIFY(bench.manager->loadTables(goodFirmware));
            bench.manager->runPatch(awac, PatchContext(), onError);
            QVERIFY(QFileInfo::exists(QDir(bench.results()).filePath(u"SSDT-AWAC.aml"_s)));
            const SnippetSummary good = snippetsOf(bench.results());
            QCOMPARE(good.openCoreAdds, QStringList{u"SSDT-AWAC.aml"_s});
            QCOMPARE(good.cloverPatches.size(), 1);
            QVERIFY2(good.openCorePatches.value(0).contains(u"_STA to XSTA"_s),
                     qPrintable(good.openCorePatches.join(u", "_s)));
        }

        // Replaces whatever was loaded before. From here on the AWAC generator works on the odd
        // name and its table fails to compile.
        QVERIFY(bench.manager->loadTables(oddFirmware));
        const LogLines lines;
        QString folder = u"Results"_s;
        if (batch) {
            folder = u"Odd-定制SSDT"_s;
            bench.manager->runBatch({qvne, awac}, PatchContext(), {}, onError, folder, false);
        } else {
            bench.manager->runPatch(qvne, PatchContext(), onError);
            bench.manager->runPatch(awac, PatchContext(), onError);
        }
        // A table that does not compile is logged as an error but not passed to onError, so the
        // callback stays silent in a single run and in a batch.
        QCOMPARE(messages, QStringList{});
        QVERIFY(lines.has(u"ERROR"_s, u"编译失败!"_s));
        // In byte order AWAC comes before QVNE, and in the row built before it was also registered
        // first, so one list fits the folder listing and both snippets.
        const QStringList tables = builtBefore ? QStringList{u"SSDT-AWAC.aml"_s, u"SSDT-QVNE.aml"_s}
                                               : QStringList{u"SSDT-QVNE.aml"_s};
        // A batch leaves its tables in its own folder and in "Results", and both have to agree.
        // For a single run the two names are the same and the set shrinks to one.
        for (const QString &written : QSet<QString>{folder, u"Results"_s}) {
            const QString path = bench.work.filePath(written);
            QCOMPARE(QDir(path).entryList({u"*.aml"_s}, QDir::Files), tables);
            const SnippetSummary snippets = snippetsOf(path);
            QCOMPARE(snippets.openCoreAdds, tables);
            QCOMPARE(snippets.cloverOrder, tables);
            // The single rename belongs to the earlier good SSDT-AWAC; SSDT-QVNE adds none.
            // Without the earlier build a count of 1 would mean that the failed table had left its
            // rename behind.
            QCOMPARE(snippets.openCorePatches.size(), builtBefore ? 1 : 0);
            QCOMPARE(snippets.cloverPatches.size(), builtBefore ? 1 : 0);
        }
        QVERIFY(lines.has(u"WARNING"_s,
                          builtBefore
                              ? u"=> SSDT-AWAC.aml 未生成, 之前生成的 SSDT-AWAC.aml 及其补丁条目保持不变"_s
                              : u"=> SSDT-AWAC.aml 未生成, 输出文件夹中的文件保持不变"_s));
    }

    // Another writer holds a folder an operation writes into (a thread of this process stands in
    // for another process of the program): the operation waits, then stops with
    // FolderBusy naming the folder, and has written nothing, deleted nothing.
    void busyFolderStopsAnOperationBeforeItWrites_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("held");
        QTest::newRow("single run") << u"run"_s << u"Results"_s;
        QTest::newRow("sleep-hook source") << u"lid"_s << u"Results"_s;
        QTest::newRow("batch, the results folder busy") << u"batch"_s << u"Results"_s;
        QTest::newRow("batch, its own folder busy") << u"batch"_s << u"Desk-预制SSDT"_s;
        QTest::newRow("merge into the results folder") << u"merge"_s << u"Results"_s;
        // An empty name means that the output directory itself is held, not a folder in it.
        QTest::newRow("dump into the output directory") << u"dump"_s << QString();
        QTest::newRow("load that repairs the DSDT") << u"load"_s << u"repair/Results"_s;
    }
    void busyFolderStopsAnOperationBeforeItWrites()
    {
        QFETCH(QString, operation);
        QFETCH(QString, held);
        Bench bench;
        const QStringList noErrors;
        QStringList messages;
        const auto onError = [&messages](const QString &text) { messages << text; };
        const ActionDescriptor qvne = *PatchCatalogue::descriptor(u"SSDT-QVNE"_s);
        const PatchContext prebuilt(QVariant(), {}, {}, true);
        // Fills "Results" before the folder is locked, so the snapshots hold a table and snippets
        // that a run not waiting for the lock would overwrite.
        bench.manager->runPatch(qvne, prebuilt, onError);
        // Earlier output of a sleep-hook source. The "lid" row runs with no tables loaded, where
        // the action would otherwise delete this file, so the row shows that the lock is waited
        // for before a deletion too.
        QVERIFY(put(QDir(bench.results()).filePath(u"SSDT-LID.aml"_s), "earlier"));
        const QString config = bench.work.filePath(u"EFI/OC/config.plist"_s);
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QVERIFY(QFile::copy(TestPaths::configsDir() + u"/opencore-Sample.plist"_s, config));
        const QString repair = bench.work.filePath(u"repair"_s);
        QString error;
        // Compiled despite its errors, as the duplicate objects are what the load has to repair.
        // The repair writes into "repair/Results", which is why a mere load can meet a busy
        // folder.
        const QByteArray broken = IaslFixture::compileForced(
            IaslFixture::fixturePath(u"generators"_s, u"dsdt_duplicate_objects_fixed_by_prepatches.asl"_s),
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(put(QDir(repair).filePath(u"DSDT.aml"_s), broken));

        // Shortens the wait, because each row sits it out in full: the holder keeps the folder
        // until the test ends.
        bench.manager->outputLockWait = std::chrono::milliseconds(300);
        // The batch folder of an earlier batch: a folder not made yet is locked by the folder it is
        // to be made in, which would hold "Results" beside it too.
        if (held == u"Desk-预制SSDT"_s)
            QVERIFY(QDir().mkpath(bench.work.filePath(held)));
        const FolderLockHolder holder(held.isEmpty() ? bench.work.path() : bench.work.filePath(held));
        // Taken after the folder is held, so that whatever the lock itself puts on disk is in both
        // snapshots and does not count as a change.
        const auto before = TestFiles::treeSnapshot(bench.work.path());
        const LogLines log;
        QString refused;
        // The merge reports the busy folder in the log and returns "stopped"; the other operations
        // throw FolderBusy. The message of the exception is kept here and compared after the
        // block.
        try {
            if (operation == u"run"_s) {
                bench.manager->runPatch(qvne, prebuilt, onError);
            } else if (operation == u"lid"_s) {
                bench.manager->runPatch(*PatchCatalogue::descriptor(u"SSDT-LID"_s), PatchContext(), onError);
            } else if (operation == u"batch"_s) {
                bench.manager->runBatch({qvne}, prebuilt, {}, onError, u"Desk-预制SSDT"_s, true);
            } else if (operation == u"merge"_s) {
                // The merge names the folder it waited for in its own line and stops.
                QCOMPARE(bench.manager->mergePlist(bench.work.path(), config, false), MergeOutcome::stopped);
            } else if (operation == u"dump"_s) {
                (void)bench.manager->dumpTables(bench.work.path());
            } else if (operation == u"load"_s) {
                (void)bench.manager->loadTables(repair);
            }
        } catch (const FolderBusy &busy) {
            refused = busy.message();
        }
        // The messages show paths in the platform's own form, so the expected one has to be
        // converted as well.
        const QString folder =
            QDir::toNativeSeparators(held.isEmpty() ? bench.work.path() : bench.work.filePath(held));
        if (operation == u"merge"_s) {
            QVERIFY2(log.hasPrefix(u"ERROR"_s, u"=> 结果目录 "_s + folder +
                                                   u" 正在被另一个 Tabrimont 进程写入, 请等它完成后再合并！"
                                                   u"已终止操作，未写入任何文件！"_s),
                     qPrintable(log.messages().join(u'\n')));
        } else {
            QVERIFY2(refused.startsWith(u"输出文件夹 "_s + folder + u" 正在被另一个 Tabrimont 进程写入"_s),
                     qPrintable(refused));
        }
        // FolderBusy goes to the caller and not through onError, so the callback has heard
        // nothing, neither from the first run nor from the one that was stopped.
        QCOMPARE(messages, noErrors);
        const auto after = TestFiles::treeSnapshot(bench.work.path());
        QVERIFY2(after == before, qPrintable(TestFiles::treeChanges(before, after)));
        // A load that stops keeps the tables it had (none here).
        if (operation == u"load"_s) {
            QVERIFY(bench.engine->dsdt->tables.isEmpty());
            QVERIFY(bench.engine->appliedPrePatches.isEmpty());
        }
    }

    // A batch into an output directory that does not exist yet, two folders deep, stopped by a busy
    // "Results": the look whether it could write there made none of those folders.
    void stoppedBatchLeavesNoFolders()
    {
        Bench bench;
        // None of the three folders exists, so a probe that makes its target first would leave
        // "new" behind.
        const QString output = bench.work.filePath(u"new/deeper/out"_s);
        AcpiConfigChanges changes;
        changes.outputDirectory = output;
        bench.manager->setAcpiConfig(bench.engine->config.copyWith(changes));
        bench.manager->outputLockWait = std::chrono::milliseconds(300);
        // The folder to be held does not exist either, and holding it must not create it, or the
        // last check would find the folders of the holder.
        const FolderLockHolder holder(QDir(output).filePath(u"Results"_s));
        QStringList messages;
        QVERIFY_THROWS_EXCEPTION(FolderBusy, bench.manager->runBatch(
                                                 {*PatchCatalogue::descriptor(u"SSDT-QVNE"_s)},
                                                 PatchContext(QVariant(), {}, {}, true), {},
                                                 [&messages](const QString &text) { messages << text; },
                                                 u"Desk-预制SSDT"_s, true));
        QCOMPARE(messages, QStringList());
        // Hidden entries are listed too, so a forgotten probe or staging folder would show. The
        // holder is still alive at this point and leaves no entry in the directory either.
        QCOMPARE(QDir(bench.work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void batchFolderMustBeOnePlainNameOtherThanResults_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << u"  "_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("separator") << u"a/b"_s;
        QTest::newRow("climbing") << u"../x"_s;
        QTest::newRow("backslash") << u"a\\b"_s;
        // A valid folder name, refused for another reason than the rest: "Results" is where a
        // batch is copied to, so it can't be the batch's own folder as well.
        QTest::newRow("the results folder") << u"Results"_s;
    }
    void batchFolderMustBeOnePlainNameOtherThanResults()
    {
        QFETCH(QString, folder);
        Bench bench;
        // Files that a wrongly accepted name could reach: this one for "Results", the next one for
        // names leading into "a". Without them the snapshots would have little to compare.
        QVERIFY(put(QDir(bench.results()).filePath(u"keep.aml"_s), "x"));
        QVERIFY(put(bench.work.filePath(u"a/keep.aml"_s), "x"));
        const auto before = TestFiles::treeSnapshot(bench.work.path());
        const QList<ActionDescriptor> actions{*PatchCatalogue::descriptor(u"SSDT-QVNE"_s)};
        // Both ways in have to refuse the name by themselves: the batch that would write the
        // folder and the copy that would read it.
        QVERIFY_THROWS_EXCEPTION(AcpiError,
                                 bench.manager->runPatches(actions, PatchContext(), {}, {}, folder));
        QVERIFY_THROWS_EXCEPTION(AcpiError, bench.manager->copyPatchOutputToResults(folder));
        const auto after = TestFiles::treeSnapshot(bench.work.path());
        QVERIFY2(before == after, qPrintable(TestFiles::treeChanges(before, after)));
    }

    // A copy into "Results" that fails part-way (a full disk) leaves "Results" as it was, never
    // half filled with tables its snippets do not match.
    void failedCopyLeavesResultsAsItWas()
    {
        Bench bench;
        QVERIFY(put(bench.work.filePath(u"B/patches_OC.plist"_s), "small"));
        // The one file above the limit. The two others would fit, so a copy that wrote directly
        // into "Results" could leave them there without the table that failed.
        QVERIFY(put(bench.work.filePath(u"B/SSDT-BIG.aml"_s), QByteArray(3 * childLimitBytes, 'b')));
        QVERIFY(put(bench.work.filePath(u"B/SSDT-SMALL.aml"_s), "small"));
        QVERIFY(put(QDir(bench.results()).filePath(u"earlier.aml"_s), "earlier"));
        // The copy runs in a process of its own, so the limit applies there and not to what this
        // process writes.
        const FileSizeLimit::ChildRun child =
            FileSizeLimit::runSelf({bench.work.path(), u"B"_s}, childLimitBytes, 60000);
        QVERIFY2(child.finished, qPrintable(child.out));
        // 1 is the code runChild returns for a copy that threw. 0 would mean that the limit did
        // not take effect, 2 that the child had no output to write to.
        QCOMPARE(child.exitCode, 1);
        QVERIFY2(child.out.contains(u"磁盘空间不足"_s), qPrintable(child.out));
        // Hidden files are listed as well, so "Results" may hold neither one of the small files
        // nor a bookkeeping file of the copy that was given up.
        QCOMPARE(QDir(bench.results()).entryList(QDir::Files | QDir::Hidden), QStringList{u"earlier.aml"_s});
        QCOMPARE(TestFiles::readFile(QDir(bench.results()).filePath(u"earlier.aml"_s)),
                 QByteArray("earlier"));
        // The staging folder sits beside "Results" and not in it, so the listing above would not
        // show one left over.
        QVERIFY(QDir(bench.work.path())
                    .entryList({u".Results.tabrimont*"_s}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
        // The batch folder itself is as it was.
        QCOMPARE(QDir(bench.work.filePath(u"B"_s)).entryList(QDir::Files),
                 (QStringList{u"patches_OC.plist"_s, u"SSDT-BIG.aml"_s, u"SSDT-SMALL.aml"_s}));
    }

    void batchNeedsAnOutputDirectory()
    {
        Bench bench;
        AcpiConfig none = bench.engine->config;
        // A directory of blanks counts as none. The batch stops with an error instead of writing
        // into a folder named " ".
        none.outputDirectory = u" "_s;
        bench.manager->setAcpiConfig(none);
        const QList<ActionDescriptor> actions{*PatchCatalogue::descriptor(u"SSDT-QVNE"_s)};
        QVERIFY_THROWS_EXCEPTION(AcpiError,
                                 bench.manager->runPatches(actions, PatchContext(), {}, {}, u"B"_s));
    }

    void stabilityWait()
    {
        Bench bench;
        bench.manager->stabilityPollMs = 60;
        QElapsedTimer timer;

        timer.start();
        TestInternals::waitForDirectoryStable(*bench.manager, bench.work.filePath(u"missing"_s));
        // A missing directory ends the wait at once: less than 50 ms means that not even one poll
        // of 60 ms was slept through.
        QVERIFY(timer.elapsed() < 50);

        const QString dir = bench.work.filePath(u"busy"_s);
        QVERIFY(QDir().mkpath(dir));
        timer.restart();
        TestInternals::waitForDirectoryStable(*bench.manager, dir);
        // Even an untouched directory takes three quiet polls in a row: 3 * 60 = 180 ms.
        QVERIFY(timer.elapsed() >= 180);

        // A writer that goes on for 600 ms delays the end until three quiet polls after it.
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            QElapsedTimer running;
            running.start();
            for (int i = 0; running.elapsed() < 600; ++i) {
                (void)put(QDir(dir).filePath(u"sub/f"_s + QString::number(i % 3)), QByteArray::number(i));
                QThread::msleep(25);
            }
            writing = false;
        });
        timer.restart();
        TestInternals::waitForDirectoryStable(*bench.manager, dir);
        const qint64 waited = timer.elapsed();
        // Read before the join: joining waits for the writer to finish, after which the flag is
        // false in any case and would prove nothing.
        const bool stillWriting = writing.load();
        writer.join();
        QVERIFY(!stillWriting);
        // 600 ms of writing and three quiet polls make 780 ms. One poll is taken off as tolerance,
        // since the last write may fall just before a poll, which leaves 720 ms.
        QVERIFY2(waited >= 600 + 3 * 60 - 60, qPrintable(QString::number(waited)));

        // Something that never stops writing: the cap ends the wait with a warning.
        bench.manager->stabilityCapMs = 400;
        std::atomic<bool> stop{false};
        // Writes every 20 ms until told to stop, so three quiet polls in a row should not come
        // about and only the cap of 400 ms ends the wait.
        std::thread endless([&] {
            for (int i = 0; !stop; ++i) {
                (void)put(QDir(dir).filePath(u"endless"_s), QByteArray::number(i));
                QThread::msleep(20);
            }
        });
        const LogLines lines;
        timer.restart();
        TestInternals::waitForDirectoryStable(*bench.manager, dir);
        const qint64 capped = timer.elapsed();
        // The thread is stopped and joined before the checks. A failing QVERIFY returns from the
        // function, and destroying a std::thread that is still joinable ends the whole program.
        stop = true;
        endless.join();
        QVERIFY2(capped >= 400 && capped < 2000, qPrintable(QString::number(capped)));
        QVERIFY(lines.hasPrefix(u"WARNING"_s, u"=> 目录 "_s + dir));

        // A stop request ends it too.
        bench.manager->stabilityCapMs = 120000;
        // With the cap at 120 seconds, and 180 ms needed even for a quiet folder, a return within
        // 100 ms can only come from this request.
        bench.manager->stopRequested = [] { return true; };
        timer.restart();
        TestInternals::waitForDirectoryStable(*bench.manager, dir);
        QVERIFY(timer.elapsed() < 100);
    }

    // Tables loaded as the user's EFI boots them: what is made for that machine is merged against
    // the firmware, which the merge boots under the configuration itself (the new battery table
    // goes in on, not twice renamed), and the loaded tables are the booted ones again after it.
    // Results made on the bare firmware and merged while the tables load as booted say so.
    void mergeAfterABootedLoad()
    {
        Bench bench;
        const QString firmware =
            FixtureTables::copyCorpusMachine(u"thinkpad-e495-ryzen-picasso"_s, bench.work.filePath(u"fw"_s));
        QVERIFY(!firmware.isEmpty());
        const QString config = bench.work.filePath(u"EFI/OC/config.plist"_s);
        const IaslTable users = IaslFixture::compileFile(
            IaslFixture::fixturePath(u"patch"_s, u"user_unrelated_method.asl"_s), u"SSDT-DTGP"_s);
        QVERIFY2(users.ok(), qPrintable(users.error));
        QVERIFY(QDir().mkpath(bench.work.filePath(u"EFI/OC/ACPI"_s)));
        TestFiles::writeFile(bench.work.filePath(u"EFI/OC/ACPI/SSDT-DTGP.aml"_s), users.raw);
        // The configuration enables the user's table and renames EC0 to EC. Both names are four
        // bytes long in a table (EC0_ and EC__). The rename is what makes the booted tables differ
        // visibly from the bare firmware.
        QVERIFY(PlistParser().savePlist(
            config, EfiFixture::openCore({EfiFixture::add(u"SSDT-DTGP.aml"_s)},
                                         {MergeBoot::openCoreRename(u"EC0 to EC"_s, "EC0_", "EC__")})));
        QVERIFY(bench.manager->loadTables(firmware, config));
        QVERIFY(bench.engine->bootedLoad);
        // Kept to compare with after planning and after merging: both may load other tables in
        // between, and both have to put these back.
        const QList<AcpiTableRecordPtr> booted = bench.engine->dsdt->tables.values();

        // Generates SSDT-BAT from whatever is loaded at the time and returns the messages of the
        // run. An empty list means that the action reported no failure.
        const auto runBattery = [&] {
            QStringList messages;
            bench.manager->runPatch(*PatchCatalogue::descriptor(u"SSDT-BAT"_s), PatchContext(),
                                    [&](const QString &text) { messages << text; });
            return messages;
        };
        QCOMPARE(runBattery(), QStringList());
        // The path says EC and not EC0, so the table was made for the names that hold after the
        // rename. Merged against tables that had been renamed a second time, it would not fit.
        QVERIFY(TestFiles::readFile(QDir(bench.results()).filePath(u"SSDT-BAT.dsl"_s))
                    .contains("\\_SB.PCI0.LPC0.EC.BAT0"));
        const std::optional<MergePlan> plan = bench.manager->planMerge(bench.work.path(), config, true);
        QVERIFY(plan);
        // The results were made under the same boot that the merge assumes, so the plan notes no
        // difference. The last part of this test covers the opposite case.
        QVERIFY(!plan->madeFor.any());
        for (const MergeSummary::Line &line : MergeSummary::lines(*plan, true))
            QVERIFY2(line.kind != MergeSummary::Line::Kind::tableOff, qPrintable(line.text));
        QCOMPARE(bench.engine->dsdt->tables.values(), booted);
        QCOMPARE(bench.manager->mergePlist(bench.work.path(), config, true), MergeOutcome::merged);
        QCOMPARE(bench.engine->dsdt->tables.values(), booted);
        const PlistArray add =
            PlistParser().loadPlist(config).map.value(u"ACPI"_s).toDict().value(u"Add"_s).toArray();
        // The entry has to be there and switched on. Looking at the saved configuration also
        // covers the writing, which the plan alone does not.
        QVERIFY(std::any_of(add.cbegin(), add.cend(), [](const PlistValue &entry) {
            return entry.toDict().value(u"Path"_s).toString() == u"SSDT-BAT.aml"_s &&
                   entry.toDict().value(u"Enabled"_s).toBoolean();
        }));

        // Made on the firmware alone, the results hold no record; merged while booted, they say so.
        QVERIFY(bench.manager->loadTables(firmware));
        QCOMPARE(runBattery(), QStringList());
        // The record of the booted run must not outlive the new one, or the results would pass for
        // made under a boot they were not made for.
        QVERIFY(!ResultsOrigin::readFrom(bench.results()));
        QVERIFY(bench.manager->loadTables(firmware, config));
        const std::optional<MergePlan> onFirmware = bench.manager->planMerge(bench.work.path(), config, true);
        QVERIFY(onFirmware);
        QCOMPARE(onFirmware->madeFor.kind, ResultsOrigin::Difference::Kind::madeOnFirmware);
        // The notice comes first in the summary, ahead of the lines about single tables.
        QCOMPARE(MergeSummary::lines(*onFirmware, true).first().kind, MergeSummary::Line::Kind::madeFor);
    }
};

// Supplies the main function: a start in child mode goes to runChild, any other start runs the
// tests.
FILE_SIZE_LIMIT_TEST_MAIN(TestAcpiToolManager, runChild)
#include "tst_acpitoolmanager.moc"
