// The two boot-loader snippets a table registers in: exact texts per match mode, the merge rules,
// dependency order, the batch, the refusals, and a table that registers again. After every test
// each snippet file written is read by python3's plistlib and must hold the same values.
#include "acpi/AcpiError.h"
#include "acpi/PlistParser.h"
#include "core/Log.h"
#include "core/Util.h"
#include "generators/SSDT.h"
#include "support/PlistlibCheck.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ACPIMatchMode)

namespace {

using TestFiles::readFile;

AcpiTableRecordPtr makeRecord(const QString &name, const QString &signature, const QString &id, qint64 length)
{
    auto record = std::make_shared<AcpiTableRecord>();
    record->assembledName = name;
    record->signature = signature;
    record->id = id;
    record->length = length;
    record->raw = QByteArray(static_cast<int>(length), '\0');
    return record;
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The messages logged from now on that concern the snippets (the tool check may log beside them).
class LogWatch {
public:
    LogWatch() : _start(Log::width()->memoryLines().size()) {}

    QStringList messages() const
    {
        QStringList found;
        const QStringList lines = Log::width()->memoryLines().mid(_start);
        for (const QString &line : lines) {
            const qsizetype level = line.indexOf(u"] ["_s);
            const qsizetype text = line.indexOf(u"] "_s, level + 3);
            const QString message = line.mid(text + 2);
            if (message.contains(u"patches_"_s))
                found.append(line.mid(level + 3, text - level - 3) + u' ' + message);
        }
        return found;
    }

    qsizetype count(const QString &part) const
    {
        qsizetype n = 0;
        for (const QString &message : messages())
            n += message.contains(part) ? 1 : 0;
        return n;
    }

private:
    qsizetype _start;
};

QStringList addPaths(const PlistDict &root, const QString &section)
{
    QStringList paths;
    for (const PlistValue &entry : root.value(u"ACPI"_s).toDict().value(section).toArray())
        paths.append(entry.isString() ? entry.toString() : entry.toDict().value(u"Path"_s).toString());
    return paths;
}

// SSDT-HPET's registration for a choice of IRQs: its add entry, the _CRS rename and one patch per IRQ.
SnippetEntries hpetRegistration(const QStringList &irqs)
{
    SnippetEntries entries{
        .acpi = AddSpec{u"HPET _CRS - requires _CRS to XCRS rename"_s, true, u"SSDT-HPET.aml"_s}};
    entries.patches.append(PatchSpec{
        .comment = u"HPET _CRS to XCRS rename"_s, .find = u"5F43525300"_s, .replace = u"5843525300"_s});
    for (const QString &irq : irqs)
        entries.patches.append(PatchSpec{.comment = u"IPIC IRQ "_s + irq + u" Patch"_s,
                                         .find = u"2201"_s + irq + u"79"_s,
                                         .replace = u"220000"_s + u"79"_s});
    return entries;
}

QStringList comments(const PlistArray &entries)
{
    QStringList texts;
    for (const PlistValue &entry : entries)
        texts.append(entry.toDict().value(u"Comment"_s).toString());
    return texts;
}

} // namespace

class TestSnippets : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _out;
    std::unique_ptr<SSDT> _engine;
    AcpiTableRecordPtr _dsdt;
    AcpiTableRecordPtr _ssdt;
    AcpiTableRecordPtr _apic;
    AcpiTableRecordPtr _facp;

    QString ocPath() const { return _out->filePath(u"Results/patches_OC.plist"_s); }
    QString cloverPath() const { return _out->filePath(u"Results/patches_Clover.plist"_s); }

    void setMode(ACPIMatchMode mode)
    {
        AcpiConfigChanges changes;
        changes.acpiMatchMode = mode;
        _engine->config = _engine->config.copyWith(changes);
    }

    PlistDict load(const QString &path) const
    {
        const PlistParseResult result = PlistParser().loadPlist(path);
        if (result.status != PlistParseStatus::success)
            qWarning("%s", qPrintable(result.message));
        return result.map;
    }

    PlistArray ocSection(const QString &name) const
    {
        return load(ocPath()).value(u"ACPI"_s).toDict().value(name).toArray();
    }

    PlistArray cloverPatches() const
    {
        return load(cloverPath())
            .value(u"ACPI"_s)
            .toDict()
            .value(u"DSDT"_s)
            .toDict()
            .value(u"Patches"_s)
            .toArray();
    }

    PlistArray cloverDrops() const
    {
        return load(cloverPath()).value(u"ACPI"_s).toDict().value(u"DropTables"_s).toArray();
    }

    // What every generator hands over: an add entry, renames for the DSDT and an SSDT, one to
    // review by hand, and a drop.
    SnippetEntries sampleRegistration() const
    {
        return {
            .acpi = AddSpec{u"Spoof TEST device - requires _STA to XSTA rename"_s, true, u"SSDT-TEST.aml"_s},
            .drops = {DropSpec{.comment = u"Drop APIC Table"_s, .table = _apic, .signature = u"APIC"_s}},
            .patches = {PatchSpec{.comment = u"TEST _STA to XSTA rename - requires SSDT-TEST.aml"_s,
                                  .find = u"5F53544108"_s,
                                  .replace = u"5853544108"_s},
                        PatchSpec{.comment = u"_LID to XLID rename - requires SSDT-TEST.aml"_s,
                                  .find = u"5F4C494400"_s,
                                  .replace = u"584C494400"_s,
                                  .table = _ssdt},
                        PatchSpec{.comment = u"Generic IRQ Patch 1 of 1 - review"_s,
                                  .find = u"22010079"_s,
                                  .replace = u"22000079"_s,
                                  .enabled = false,
                                  .disabled = true,
                                  .count = 1,
                                  .skip = 2}},
            .replace = true,
        };
    }

    SnippetEntries addOnly(const QString &path, bool replace = false,
                           const QString &comment = u"a table"_s) const
    {
        return {.acpi = AddSpec{comment, true, path}, .replace = replace};
    }

private slots:
    void init()
    {
        _out = std::make_unique<QTemporaryDir>();
        QVERIFY(_out->isValid());
        AcpiConfig config;
        config.outputDirectory = _out->path();
        _engine = std::make_unique<SSDT>(config);
        _dsdt = makeRecord(u"DSDT.aml"_s, u"DSDT"_s, u"ABCD"_s, 1000);
        _ssdt = makeRecord(u"SSDT-1.aml"_s, u"SSDT"_s, u"CpuPm"_s, 720);
        _apic = makeRecord(u"APIC.aml"_s, u"APIC"_s, u"A M I"_s, 188);
        _facp = makeRecord(u"FACP.aml"_s, u"FACP"_s, u"FACP1234"_s, 276);
        for (const AcpiTableRecordPtr &record : {_dsdt, _ssdt, _apic, _facp})
            _engine->dsdt->tables.insert(record->assembledName, record);
    }

    // Every snippet a test wrote must read the same with plistlib as with our reader.
    void cleanup()
    {
        QDirIterator files(_out->path(), {u"*.plist"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const PlistParseResult ours = PlistParser().loadPlist(path);
            if (ours.status != PlistParseStatus::success)
                continue; // a test's own unreadable file
            QString error;
            const QJsonValue theirs = PlistlibCheck::load(path, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(theirs, PlistlibCheck::canonical(ours.map));
        }
        _engine.reset();
        _out.reset();
    }

    void goldenTextsPerMatchMode_data()
    {
        QTest::addColumn<ACPIMatchMode>("mode");
        QTest::addColumn<QString>("folder");
        QTest::newRow("leastStrict") << ACPIMatchMode::leastStrict << u"leastStrict"_s;
        QTest::newRow("lengthOnly") << ACPIMatchMode::lengthOnly << u"lengthOnly"_s;
        QTest::newRow("tableIDsAndLength") << ACPIMatchMode::tableIDsAndLength << u"tableIDsAndLength"_s;
        QTest::newRow("tableIDsAndLengthAndNormalizeHeaders")
            << ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders
            << u"tableIDsAndLengthAndNormalizeHeaders"_s;
    }

    void goldenTextsPerMatchMode()
    {
        QFETCH(ACPIMatchMode, mode);
        QFETCH(QString, folder);
        setMode(mode);
        _engine->makePlist(sampleRegistration());
        const QString golden = TestPaths::fixturesDir() + u"/generators/snippets/"_s + folder + u'/';
        for (const QString &name : {u"patches_OC.plist"_s, u"patches_Clover.plist"_s}) {
            const QByteArray expected = readFile(golden + name);
            QVERIFY2(!expected.isEmpty(), qPrintable(golden + name));
            QCOMPARE(QString::fromUtf8(readFile(_out->filePath(u"Results/"_s + name))),
                     QString::fromUtf8(expected));
        }
    }

    void noEntriesStillWritesBothSnippets()
    {
        const LogWatch log;
        _engine->makePlist();
        const QString head = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n  <dict>\n    <key>ACPI</key>\n    <dict>\n"_s;
        const QString tail = u"    </dict>\n  </dict>\n</plist>"_s;
        QCOMPARE(QString::fromUtf8(readFile(ocPath())),
                 head +
                     u"      <key>Add</key>\n      <array/>\n      <key>Patch</key>\n      <array/>\n"
                     "      <key>Delete</key>\n      <array/>\n      <key>Quirks</key>\n      <dict>\n"
                     "        <key>NormalizeHeaders</key>\n        <false/>\n      </dict>\n"_s +
                     tail);
        QCOMPARE(
            QString::fromUtf8(readFile(cloverPath())),
            head +
                u"      <key>SortedOrder</key>\n      <array/>\n      <key>DSDT</key>\n      <dict>\n"
                "        <key>Patches</key>\n        <array/>\n      </dict>\n"
                "      <key>DropTables</key>\n      <array/>\n      <key>FixHeaders</key>\n      <false/>\n"_s +
                tail);
        // Both are read first and written together.
        QCOMPARE(log.messages(),
                 (QStringList{u"DEBUG 创建文件："_s + ocPath(), u"DEBUG 创建文件："_s + cloverPath(),
                              u"DEBUG 已成功保存文件到："_s + ocPath(),
                              u"DEBUG 已成功保存文件到："_s + cloverPath()}));
    }

    void quirkDecisionsLoggedAfterAModeChange()
    {
        _engine->makePlist();
        setMode(ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders);
        LogWatch log;
        _engine->makePlist();
        QCOMPARE(log.count(u"DEBUG => 更新键 \"NormalizeHeaders\" 的值为 \"true\" 于 patches_OC.plist"_s), 1);
        QCOMPARE(log.count(u"DEBUG => 更新键 \"FixHeaders\" 的值为 \"true\" 于 patches_Clover.plist"_s), 1);
        QCOMPARE(
            load(ocPath()).value(u"ACPI"_s).toDict().value(u"Quirks"_s).toDict().value(u"NormalizeHeaders"_s),
            PlistValue(true));
        QCOMPARE(load(cloverPath()).value(u"ACPI"_s).toDict().value(u"FixHeaders"_s), PlistValue(true));

        log = LogWatch();
        _engine->makePlist();
        QCOMPARE(log.count(u"键 "_s), 0);

        // A kept value is logged as kept only in the first call after a change.
        setMode(ACPIMatchMode::tableIDsAndLength);
        log = LogWatch();
        _engine->makePlist();
        QCOMPARE(log.count(u"DEBUG => 更新键 \"FixHeaders\" 的值为 \"false\" 于 patches_Clover.plist"_s), 1);
        QCOMPARE(load(cloverPath()).value(u"ACPI"_s).toDict().value(u"FixHeaders"_s), PlistValue(false));
    }

    void existingFixHeadersKeptInNormalizeMode()
    {
        QVERIFY(writeAll(cloverPath(), "<plist><dict><key>ACPI</key><dict><key>FixHeaders</key><true/>"
                                       "<key>Other</key><string>kept</string></dict></dict></plist>"));
        setMode(ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders);
        const LogWatch log;
        _engine->makePlist();
        QCOMPARE(log.count(u"DEBUG => 键 \"FixHeaders\" 的值已是最新，跳过 patches_Clover.plist"_s), 1);
        const PlistDict acpi = load(cloverPath()).value(u"ACPI"_s).toDict();
        QCOMPARE(acpi.keys(),
                 (QStringList{u"FixHeaders"_s, u"Other"_s, u"SortedOrder"_s, u"DSDT"_s, u"DropTables"_s}));
        QCOMPARE(acpi.value(u"FixHeaders"_s), PlistValue(true));
    }

    void sameAddEntrySkippedOrUpdated()
    {
        _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s));
        LogWatch log;
        _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s));
        QCOMPARE(log.count(u"DEBUG =>  \"SSDT-AWAC.aml\" 已存在于 patches_OC.plist，跳过..."_s), 1);
        QCOMPARE(log.count(u"DEBUG =>  \"SSDT-AWAC.aml\" 已存在于 patches_Clover.plist，跳过..."_s), 1);
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), QStringList{u"SSDT-AWAC.aml"_s});
        QCOMPARE(addPaths(load(cloverPath()), u"SortedOrder"_s), QStringList{u"SSDT-AWAC.aml"_s});

        log = LogWatch();
        _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s, true, u"new comment"_s));
        QCOMPARE(log.count(u"DEBUG => 更新 \"SSDT-AWAC.aml\" 到 patches_OC.plist"_s), 1);
        QCOMPARE(comments(ocSection(u"Add"_s)), QStringList{u"new comment"_s});
    }

    void patchWithNewCommentSkippedUnlessReplaced()
    {
        const auto patchOnly = [](const QString &comment, bool replace) {
            return SnippetEntries{
                .patches = {PatchSpec{.comment = comment, .find = u"5F535441"_s, .replace = u"58535441"_s}},
                .replace = replace};
        };
        _engine->makePlist(
            {.patches = {PatchSpec{.comment = u"before"_s, .find = u"AA"_s, .replace = u"BB"_s}}});
        _engine->makePlist(patchOnly(u"old"_s, false));
        _engine->makePlist(
            {.patches = {PatchSpec{.comment = u"after"_s, .find = u"CC"_s, .replace = u"DD"_s}}});

        LogWatch log;
        _engine->makePlist(patchOnly(u"new"_s, false));
        QCOMPARE(log.count(u"DEBUG => 补丁 \"new\" 已存在于 patches_OC.plist，跳过..."_s), 1);
        QCOMPARE(comments(ocSection(u"Patch"_s)), (QStringList{u"before"_s, u"old"_s, u"after"_s}));
        QCOMPARE(comments(cloverPatches()), (QStringList{u"before"_s, u"old"_s, u"after"_s}));

        log = LogWatch();
        _engine->makePlist(patchOnly(u"new"_s, true));
        QCOMPARE(log.count(u"DEBUG => 更新补丁 \"new\" 到 patches_OC.plist"_s), 1);
        QCOMPARE(comments(ocSection(u"Patch"_s)), (QStringList{u"before"_s, u"new"_s, u"after"_s}));
        QCOMPARE(comments(cloverPatches()), (QStringList{u"before"_s, u"new"_s, u"after"_s}));
    }

    void emptySpecsAreSkippedSilently()
    {
        const LogWatch log;
        _engine->makePlist({.acpi = AddSpec{u"no file"_s, true, QString()},
                            .drops = {DropSpec()},
                            .patches = {PatchSpec()}});
        QVERIFY(ocSection(u"Add"_s).isEmpty());
        QVERIFY(ocSection(u"Patch"_s).isEmpty());
        QVERIFY(ocSection(u"Delete"_s).isEmpty());
        QVERIFY(addPaths(load(cloverPath()), u"SortedOrder"_s).isEmpty());
        QCOMPARE(log.count(u"添加"_s), 0);
    }

    void addEntriesInDependencyOrder()
    {
        for (const QString &path :
             {u"SSDT-SleepHook.aml"_s, u"SSDT-EC.aml"_s, u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s})
            _engine->makePlist(addOnly(path, true));
        const QStringList expected{u"SSDT-LID.aml"_s, u"SSDT-LED.aml"_s, u"SSDT-SleepHook.aml"_s,
                                   u"SSDT-EC.aml"_s};
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), expected);
        QCOMPARE(addPaths(load(cloverPath()), u"SortedOrder"_s), expected);
    }

    void dropGivenTwiceWrittenOnce()
    {
        const auto drop = [this](const QString &comment, bool replace) {
            return SnippetEntries{
                .drops = {DropSpec{.comment = comment, .table = _apic, .signature = u"APIC"_s}},
                .replace = replace};
        };
        _engine->makePlist(drop(u"first"_s, false));
        _engine->makePlist(drop(u"second"_s, false));
        QCOMPARE(comments(ocSection(u"Delete"_s)), QStringList{u"first"_s});
        QCOMPARE(cloverDrops().size(), 1);
        _engine->makePlist(drop(u"third"_s, true));
        QCOMPARE(comments(ocSection(u"Delete"_s)), QStringList{u"third"_s});
        QCOMPARE(cloverDrops().size(), 1);
    }

    void cloverDropLengthByMatchMode()
    {
        const SnippetEntries drop{.drops = {DropSpec{.comment = u"Drop APIC Table"_s, .table = _apic}}};
        setMode(ACPIMatchMode::lengthOnly);
        _engine->makePlist(drop);
        QCOMPARE(cloverDrops(),
                 (PlistArray{PlistDict{
                     {u"Signature"_s, u"APIC"_s}, {u"TableId"_s, u"A M I"_s}, {u"Length"_s, 188}}}));
        QCOMPARE(cloverDrops().first().toDict().keys(),
                 (QStringList{u"Signature"_s, u"TableId"_s, u"Length"_s}));
        // An explicit length wins over the record's.
        _engine->makePlist({.drops = {DropSpec{.table = _apic, .length = 200}}, .replace = true});
        QCOMPARE(cloverDrops().first().toDict().value(u"Length"_s), PlistValue(200));
    }

    // An OEM table id Clover cannot name in text leaves its drop to the signature (and length);
    // OpenCore's keeps the id as data. Both snippets are saved.
    void cloverDropOfATableIdThatIsNoText_data()
    {
        QTest::addColumn<QByteArray>("idBytes"); // the header's 8 bytes
        QTest::addColumn<bool>("named");         // Clover's drop keeps a TableId
        QTest::newRow("control byte") << QByteArray("\x01\0\0\0\0\0\0\0", 8) << false;
        QTest::newRow("byte above 127") << QByteArray("HP\xE9"
                                                      "CORE\0",
                                                      8)
                                        << false;
        QTest::newRow("zero byte inside") << QByteArray("AB\0CD\0\0\0", 8) << false;
        QTest::newRow("text padded with zero bytes") << QByteArray("A M I\0\0\0", 8) << true;
        QTest::newRow("eight characters") << QByteArray("DMAR2R2 ", 8) << true;
    }

    void cloverDropOfATableIdThatIsNoText()
    {
        QFETCH(QByteArray, idBytes);
        QFETCH(bool, named);
        auto record = std::make_shared<AcpiTableRecord>(*_apic);
        record->raw.replace(16, 8, idBytes);
        record->id = QString::fromLatin1(QByteArray(idBytes).replace('\0', QByteArray()));
        setMode(ACPIMatchMode::tableIDsAndLength);
        const LogWatch log;
        _engine->makePlist({.drops = {DropSpec{.comment = u"Drop APIC Table"_s, .table = record}}});
        PlistDict expected{{u"Signature"_s, u"APIC"_s}};
        if (named)
            expected.insert(u"TableId"_s, record->id);
        expected.insert(u"Length"_s, 188);
        QCOMPARE(cloverDrops(), PlistArray{expected});
        const QByteArray openCoreId = record->id.toLatin1().leftJustified(8, '\0');
        QCOMPARE(ocSection(u"Delete"_s).first().toDict().value(u"OemTableId"_s), PlistValue(openCoreId));
        QCOMPARE(log.count(u"无法写入 patches_Clover.plist，Clover 改为按签名和长度删除该表"_s),
                 named ? 0 : 1);
    }

    void patchForAnotherTableStaysOutOfClover()
    {
        setMode(ACPIMatchMode::tableIDsAndLength);
        const LogWatch log;
        _engine->makePlist(
            {.patches = {PatchSpec{.comment = u"Force cold reboot (reset value 0x0E for macOS)"_s,
                                   .find = u"640000000000000006"_s,
                                   .replace = u"64000000000000000E"_s,
                                   .table = _facp,
                                   .signature = u"FACP"_s}},
             .replace = true});
        const PlistArray oc = ocSection(u"Patch"_s);
        QCOMPARE(oc.size(), 1);
        QCOMPARE(oc.first().toDict().value(u"TableSignature"_s), PlistValue(QByteArray("FACP")));
        QCOMPARE(oc.first().toDict().value(u"OemTableId"_s), PlistValue(QByteArray("FACP1234")));
        QCOMPARE(oc.first().toDict().value(u"TableLength"_s), PlistValue(276));
        QVERIFY(cloverPatches().isEmpty());
        QCOMPARE(
            log.count(u"WARNING => 补丁 \"Force cold reboot (reset value 0x0E for macOS)\" 作用于 FACP 表"_s),
            1);
    }

    void explicitSignatureWithoutTableKeepsTheDsdtIds()
    {
        setMode(ACPIMatchMode::tableIDsAndLength);
        _engine->makePlist(
            {.patches = {
                 PatchSpec{.comment = u"c"_s, .find = u"01"_s, .replace = u"02"_s, .signature = u"FAC"_s}}});
        const PlistDict entry = ocSection(u"Patch"_s).first().toDict();
        QCOMPARE(entry.value(u"TableSignature"_s), PlistValue(QByteArray("FAC\0", 4)));
        QCOMPARE(entry.value(u"OemTableId"_s), PlistValue(QByteArray("ABCD\0\0\0\0", 8)));
        QCOMPARE(entry.value(u"TableLength"_s), PlistValue(1000));
    }

    // The same bytes for the DSDT and for an SSDT are two patches wherever OpenCore can tell the
    // tables apart; Clover applies one entry to both.
    void sameRenameForTwoTables_data()
    {
        QTest::addColumn<ACPIMatchMode>("mode");
        QTest::addColumn<int>("openCoreEntries");
        QTest::newRow("leastStrict") << ACPIMatchMode::leastStrict << 1;
        QTest::newRow("lengthOnly") << ACPIMatchMode::lengthOnly << 2;
        QTest::newRow("tableIDsAndLength") << ACPIMatchMode::tableIDsAndLength << 2;
        QTest::newRow("normalize") << ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders << 2;
    }

    void sameRenameForTwoTables()
    {
        QFETCH(ACPIMatchMode, mode);
        QFETCH(int, openCoreEntries);
        setMode(mode);
        _engine->makePlist(
            {.patches = {PatchSpec{.comment = u"in DSDT"_s, .find = u"5F535441"_s, .replace = u"58535441"_s},
                         PatchSpec{.comment = u"in SSDT"_s,
                                   .find = u"5F535441"_s,
                                   .replace = u"58535441"_s,
                                   .table = _ssdt}}});
        QCOMPARE(ocSection(u"Patch"_s).size(), openCoreEntries);
        QCOMPARE(cloverPatches().size(), 1);
    }

    void normalizedHeadersForPatchesOnly()
    {
        setMode(ACPIMatchMode::tableIDsAndLengthAndNormalizeHeaders);
        _engine->makePlist(
            {.drops = {DropSpec{.comment = u"drop"_s, .table = _ssdt}},
             .patches = {
                 PatchSpec{.comment = u"by record"_s, .find = u"01"_s, .replace = u"02"_s, .table = _ssdt},
                 PatchSpec{.comment = u"given id"_s, .find = u"03"_s, .replace = u"04"_s, .tableId = u"Ab"_s},
                 PatchSpec{.comment = u"full id"_s,
                           .find = u"05"_s,
                           .replace = u"06"_s,
                           .table = makeRecord(u"SSDT-2.aml"_s, u"SSDT"_s, u"Cpu0 Ist"_s, 100)}}});
        const PlistArray patches = ocSection(u"Patch"_s);
        QCOMPARE(patches.at(0).toDict().value(u"OemTableId"_s), PlistValue(QByteArray("CpuPm???")));
        QCOMPARE(patches.at(1).toDict().value(u"OemTableId"_s), PlistValue(QByteArray("Ab??????")));
        QCOMPARE(patches.at(2).toDict().value(u"OemTableId"_s), PlistValue(QByteArray("Cpu0 Ist")));
        QCOMPARE(ocSection(u"Delete"_s).first().toDict().value(u"OemTableId"_s),
                 PlistValue(QByteArray("CpuPm\0\0\0", 8)));
    }

    void refusals_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("Find and Replace differ in length") << 0 << u"长度不同"_s;
        QTest::newRow("Find not hex") << 1 << u"的 Find 不是有效的十六进制文本"_s;
        QTest::newRow("Replace missing") << 2 << u"的 Replace 为空"_s;
        QTest::newRow("drop naming nothing (leastStrict, no signature)") << 3 << u"未指明要删除的表"_s;
        QTest::newRow("drop without any record") << 4 << u"无法在 Clover 中指明要删除的表"_s;
    }

    void refusals()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        const SnippetEntries good{.acpi = AddSpec{u"ok"_s, true, u"SSDT-OK.aml"_s}};
        SnippetEntries bad = good;
        switch (which) {
        case 0:
            bad.patches = {PatchSpec{.comment = u"c"_s, .find = u"5F535441"_s, .replace = u"5853544100"_s}};
            break;
        case 1:
            bad.patches = {PatchSpec{.comment = u"c"_s, .find = u"5G535441"_s, .replace = u"58535441"_s}};
            break;
        case 2:
            bad.patches = {PatchSpec{.comment = u"c"_s, .find = u"5F535441"_s}};
            break;
        case 3:
            bad.drops = {DropSpec{.comment = u"Drop APIC Table"_s, .table = _apic}};
            break;
        case 4:
            _engine->dsdt->tables.clear();
            setMode(ACPIMatchMode::tableIDsAndLength);
            bad.drops = {DropSpec{.comment = u"Drop APIC Table"_s, .signature = u"APIC"_s}};
            break;
        }
        _engine->makePlist(good);
        const QByteArray oc = readFile(ocPath());
        const QByteArray clover = readFile(cloverPath());
        try {
            _engine->makePlist(bad);
            QFAIL("accepted");
        } catch (const AcpiError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // Refused before either snippet was touched.
        QCOMPARE(readFile(ocPath()), oc);
        QCOMPARE(readFile(cloverPath()), clover);
    }

    void unreadableSnippetStopsBeforeAnyWrite_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // in the error
        QTest::newRow("not well-formed")
            << QByteArray("<plist><dict><key>ACPI</key></plist>") << u"不是格式正确的 XML 文件"_s;
        QTest::newRow("nested 30000 levels deep") << TestFiles::nestedPlist(30000) << u"嵌套超过 512 层"_s;
        QTest::newRow("entity declared")
            << QByteArray("<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><plist><dict>"
                          "<key>ACPI</key><dict><key>Add</key><array/></dict><key>k</key><string>&x;</string>"
                          "</dict></plist>")
            << u"定义了实体 x"_s;
    }

    // A snippet that cannot be read stops the registration before either snippet is written: the
    // other one alone would disagree with it. The stop names the file and why; so it is in a batch.
    void unreadableSnippetStopsBeforeAnyWrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        for (const bool batch : {false, true}) {
            QVERIFY(writeAll(ocPath(), content));
            QFile::remove(cloverPath());
            if (batch)
                _engine->beginPlistBatch();
            try {
                _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s));
                QFAIL("registered beside a snippet that does not read");
            } catch (const AcpiError &stop) {
                QVERIFY2(stop.message().startsWith(u"补丁文件 "_s + ocPath() +
                                                   u" 无法读取: 解析文件内容时出错: "_s),
                         qPrintable(stop.message()));
                QVERIFY2(stop.message().contains(reason), qPrintable(stop.message()));
                QVERIFY2(stop.message().endsWith(u"已停止操作，未写入任何文件"_s),
                         qPrintable(stop.message()));
            }
            if (batch)
                _engine->endPlistBatch(true);
            QCOMPARE(readFile(ocPath()), content);
            QVERIFY(!QFileInfo::exists(cloverPath()));
        }
    }

    // A user's comments and processing instructions in a snippet stay: one before an entry that is
    // updated stays before it, those around the root stay around it; one that would go with an
    // entry taken out keeps the whole file as it is, and says where.
    void commentsInASnippetAreKept()
    {
        _engine->makePlist(addOnly(u"SSDT-EC.aml"_s, true, u"first"_s));
        _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s, true));
        QString text = TestFiles::readText(ocPath());
        text.replace(u"        <dict>\n          <key>Comment</key>\n          <string>first</string>"_s,
                     u"        <!-- the EC of my board -->\n        <dict>\n          <key>Comment</key>\n"
                     "          <string>first</string>"_s);
        text.replace(
            u"<key>Path</key>\n          <string>SSDT-AWAC.aml</string>"_s,
            u"<key>Path</key>\n          <string>SSDT-AWAC.aml</string>\n          <!-- RTC fix -->"_s);
        // Around the root, and a processing instruction of the user's editor.
        QVERIFY(text.contains(u"<plist version=\"1.0\">\n"_s));
        text.replace(u"<plist version=\"1.0\">\n"_s,
                     u"<!-- made for my board -->\n<plist version=\"1.0\">\n<?editor fold=\"yes\"?>\n"_s);
        QVERIFY(writeAll(ocPath(), text.toUtf8()));
        const QString line = QString::number(text.left(text.indexOf(u"<!-- RTC fix -->"_s)).count(u'\n') + 1);

        _engine->makePlist(addOnly(u"SSDT-EC.aml"_s, true, u"second"_s));
        QString updated = TestFiles::readText(ocPath());
        QVERIFY2(updated.contains(
                     u"        <!-- the EC of my board -->\n        <dict>\n          <key>Comment</key>\n"
                     "          <string>second</string>"_s),
                 qPrintable(updated));
        QVERIFY(updated.contains(u"<!-- RTC fix -->"_s));
        QVERIFY2(
            updated.contains(
                u"<!-- made for my board -->\n<plist version=\"1.0\">\n  <?editor fold=\"yes\"?>\n  <dict>"_s),
            qPrintable(updated));

        // A withdrawal that would lose a comment changes neither snippet: the two keep agreeing.
        const QString clover = TestFiles::readText(cloverPath());
        try {
            _engine->withdrawTable(u"SSDT-AWAC.aml"_s);
            QFAIL("withdrawn");
        } catch (const AcpiError &error) {
            QVERIFY2(error.message().startsWith(u"无法原样保留 "_s + ocPath() + u" 第 "_s + line +
                                                u" 行的 \"<!-- RTC fix -->\""_s),
                     qPrintable(error.message()));
        }
        QCOMPARE(TestFiles::readText(ocPath()), updated);
        QCOMPARE(TestFiles::readText(cloverPath()), clover);
    }

    void sectionsOfTheWrongKindFail_data()
    {
        QTest::addColumn<bool>("clover");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("Add is text")
            << false
            << QByteArray("<plist><dict><key>ACPI</key><dict><key>Add</key><string>x</string>"
                          "</dict></dict></plist>")
            << u"patches_OC.plist 中的 ACPI.Add 应为 array，而是 string"_s;
        QTest::newRow("ACPI is text")
            << false << QByteArray("<plist><dict><key>ACPI</key><string>x</string></dict></plist>")
            << u"patches_OC.plist 中的 ACPI 应为 dict，而是 string"_s;
        QTest::newRow("Patch holds a text")
            << false
            << QByteArray(
                   "<plist><dict><key>ACPI</key><dict><key>Patch</key><array><string>x</string></array>"
                   "</dict></dict></plist>")
            << u"patches_OC.plist 中的 ACPI.Patch 的第 1 项应为 dict，而是 string"_s;
        // The OpenCore snippet comes first and is fine: it must not be written alone.
        QTest::newRow("Clover's SortedOrder is a dict")
            << true
            << QByteArray(
                   "<plist><dict><key>ACPI</key><dict><key>SortedOrder</key><dict/></dict></dict></plist>")
            << u"patches_Clover.plist 中的 ACPI.SortedOrder 应为 array，而是 dict"_s;
        QTest::newRow("Clover's ACPI is a list")
            << true << QByteArray("<plist><dict><key>ACPI</key><array/></dict></plist>")
            << u"patches_Clover.plist 中的 ACPI 应为 dict，而是 array"_s;
    }

    void sectionsOfTheWrongKindFail()
    {
        QFETCH(bool, clover);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString wrong = clover ? cloverPath() : ocPath();
        const QString other = clover ? ocPath() : cloverPath();
        _engine->makePlist(addOnly(u"SSDT-KEEP.aml"_s));
        const QByteArray otherBefore = readFile(other);
        QVERIFY(writeAll(wrong, content));
        try {
            _engine->makePlist(addOnly(u"SSDT-AWAC.aml"_s));
            QFAIL("accepted");
        } catch (const AcpiError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
            QVERIFY2(e.message().contains(wrong), qPrintable(e.message()));
        }
        QCOMPARE(readFile(wrong), content);
        QCOMPARE(readFile(other), otherBefore);
    }

    void batchLoadsAndSavesEachSnippetOnce()
    {
        QVERIFY(writeAll(ocPath(), PlistParser().plistText(PlistDict{{u"Kept"_s, u"yes"_s}}).toUtf8()));
        LogWatch log;
        _engine->beginPlistBatch();
        _engine->makePlist(addOnly(u"SSDT-A.aml"_s));
        _engine->makePlist(addOnly(u"SSDT-B.aml"_s));
        _engine->makePlist(addOnly(u"SSDT-C.aml"_s));
        QVERIFY(!QFile::exists(cloverPath()));
        QCOMPARE(load(ocPath()).keys(), QStringList{u"Kept"_s});
        _engine->endPlistBatch(true);
        QCOMPARE(log.count(u"读取文件："_s + ocPath()), 1);
        QCOMPARE(log.count(u"创建文件："_s + cloverPath()), 1);
        QCOMPARE(log.count(u"已成功保存文件到："_s), 2);
        QCOMPARE(log.count(u"已成功保存文件到："_s + ocPath()), 1);
        const QStringList all{u"SSDT-A.aml"_s, u"SSDT-B.aml"_s, u"SSDT-C.aml"_s};
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), all);
        QCOMPARE(load(ocPath()).value(u"Kept"_s).toString(), u"yes"_s);
        QCOMPARE(addPaths(load(cloverPath()), u"SortedOrder"_s), all);
        QCOMPARE(_engine->outputScopeOpen(), false);
        QVERIFY(_engine->heldSnippets().isEmpty());
    }

    void batchesNestAndCanBeDropped()
    {
        _engine->endPlistBatch(true); // nothing open: nothing happens
        QCOMPARE(_engine->outputScopeOpen(), false);

        _engine->beginPlistBatch();
        _engine->beginPlistBatch();
        _engine->makePlist(addOnly(u"SSDT-A.aml"_s));
        _engine->endPlistBatch(true);
        QVERIFY(!QFile::exists(ocPath())); // the inner end saves nothing
        _engine->endPlistBatch(true);
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), QStringList{u"SSDT-A.aml"_s});

        const QByteArray saved = readFile(ocPath());
        _engine->beginPlistBatch();
        _engine->makePlist(addOnly(u"SSDT-B.aml"_s));
        _engine->endPlistBatch(false);
        QCOMPARE(readFile(ocPath()), saved);
        QVERIFY(_engine->heldSnippets().isEmpty());
        // The next batch starts from the files again.
        _engine->beginPlistBatch();
        _engine->makePlist(addOnly(u"SSDT-C.aml"_s));
        _engine->endPlistBatch(true);
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), (QStringList{u"SSDT-A.aml"_s, u"SSDT-C.aml"_s}));
    }

    // A table registering again leaves the snippets as if it had registered once, with its latest
    // entries: an earlier IRQ choice must not stay in front.
    void registeringAgainReplacesTheEarlierRegistration_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("files") << false;
        QTest::newRow("batch") << true;
    }

    void registeringAgainReplacesTheEarlierRegistration()
    {
        QFETCH(bool, batch);
        const auto hpet = hpetRegistration;
        if (batch)
            _engine->beginPlistBatch();
        _engine->makePlist({.patches = {PatchSpec{
                                .comment = u"loader pre-patch"_s, .find = u"AAAA"_s, .replace = u"BBBB"_s}}});
        _engine->makePlist(hpet({u"00"_s, u"08"_s}));
        _engine->makePlist(addOnly(u"SSDT-EC.aml"_s, true));
        _engine->makePlist(hpet({u"02"_s}));
        if (batch)
            _engine->endPlistBatch(true);

        QCOMPARE(comments(ocSection(u"Patch"_s)),
                 (QStringList{u"loader pre-patch"_s, u"HPET _CRS to XCRS rename"_s, u"IPIC IRQ 02 Patch"_s}));
        QCOMPARE(comments(cloverPatches()),
                 (QStringList{u"loader pre-patch"_s, u"HPET _CRS to XCRS rename"_s, u"IPIC IRQ 02 Patch"_s}));
        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), (QStringList{u"SSDT-HPET.aml"_s, u"SSDT-EC.aml"_s}));
    }

    void entriesAnotherTableNeedsStay()
    {
        const PatchSpec shared{.comment = u"EC to EC0"_s, .find = u"45435F5F"_s, .replace = u"4543305F"_s};
        _engine->makePlist(
            {.acpi = AddSpec{u"a"_s, true, u"SSDT-EC.aml"_s}, .patches = {shared}, .replace = true});
        _engine->makePlist(
            {.acpi = AddSpec{u"b"_s, true, u"SSDT-EC-USBX.aml"_s}, .patches = {shared}, .replace = true});
        // SSDT-EC registers again without the rename: SSDT-EC-USBX still needs it.
        _engine->makePlist(addOnly(u"SSDT-EC.aml"_s, true));
        QCOMPARE(comments(ocSection(u"Patch"_s)), QStringList{u"EC to EC0"_s});
        // Now neither does.
        _engine->makePlist(addOnly(u"SSDT-EC-USBX.aml"_s, true));
        QVERIFY(ocSection(u"Patch"_s).isEmpty());
        QVERIFY(cloverPatches().isEmpty());
    }

    // A table that is not on disk is taken out of both snippets (or of the open batch): its add
    // entry and the patches and drops only it registered. A rename another table needs, and one
    // that a call without table (the loader's pre-patches) made, stay until nobody needs them.
    void withdrawnTableKeepsWhatOthersNeed_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("files") << false;
        QTest::newRow("batch") << true;
    }

    void withdrawnTableKeepsWhatOthersNeed()
    {
        QFETCH(bool, batch);
        const PatchSpec prePatch{.comment = u"loader pre-patch"_s, .find = u"AAAA"_s, .replace = u"BBBB"_s};
        const PatchSpec shared{.comment = u"EC to EC0"_s, .find = u"45435F5F"_s, .replace = u"4543305F"_s};
        if (batch)
            _engine->beginPlistBatch();
        _engine->makePlist({.patches = {prePatch}});
        _engine->makePlist(
            {.acpi = AddSpec{u"b"_s, true, u"SSDT-EC.aml"_s}, .patches = {shared}, .replace = true});
        SnippetEntries test = sampleRegistration();
        test.patches << shared << prePatch;
        _engine->makePlist(test);

        const LogWatch log;
        QCOMPARE(
            _engine->withdrawTable(u"SSDT-TEST.aml"_s),
            (QStringList{u"SSDT-TEST.aml"_s, u"TEST _STA to XSTA rename - requires SSDT-TEST.aml"_s,
                         u"_LID to XLID rename - requires SSDT-TEST.aml"_s,
                         u"Generic IRQ Patch 1 of 1 - review"_s, u"Drop APIC Table"_s, u"APIC - A M I"_s}));
        QCOMPARE(_engine->withdrawTable(u"SSDT-TEST.aml"_s), QStringList{});
        // In a batch nothing is written before its end.
        QCOMPARE(log.count(u"已成功保存文件到"_s), batch ? 0 : 2);
        if (batch)
            _engine->endPlistBatch(true);

        QCOMPARE(addPaths(load(ocPath()), u"Add"_s), QStringList{u"SSDT-EC.aml"_s});
        QCOMPARE(addPaths(load(cloverPath()), u"SortedOrder"_s), QStringList{u"SSDT-EC.aml"_s});
        QCOMPARE(comments(ocSection(u"Patch"_s)), (QStringList{prePatch.comment, shared.comment}));
        QCOMPARE(comments(cloverPatches()), (QStringList{prePatch.comment, shared.comment}));
        QVERIFY(ocSection(u"Delete"_s).isEmpty());
        QVERIFY(cloverDrops().isEmpty());

        // The last table that needed the rename takes it along; the loader's stays.
        QCOMPARE(_engine->withdrawTable(u"SSDT-EC.aml"_s), (QStringList{u"SSDT-EC.aml"_s, shared.comment}));
        QCOMPARE(comments(ocSection(u"Patch"_s)), QStringList{prePatch.comment});
        QCOMPARE(comments(cloverPatches()), QStringList{prePatch.comment});
        QVERIFY(ocSection(u"Add"_s).isEmpty());
    }

    // Withdrawing touches no snippet that does not hold the table: a missing one is not made; an
    // unreadable one stops it, naming the file, before either is written.
    void withdrawingFromSnippetsWithoutTheTable()
    {
        QCOMPARE(_engine->withdrawTable(u"SSDT-TEST.aml"_s), QStringList{});
        QVERIFY(!QFileInfo::exists(ocPath()));
        QVERIFY(!QFileInfo::exists(cloverPath()));
        _engine->makePlist(addOnly(u"SSDT-TEST.aml"_s));
        const QByteArray clover = readFile(cloverPath());
        QVERIFY(writeAll(ocPath(), "<plist"));
        QVERIFY_THROWS_EXCEPTION(AcpiError, _engine->withdrawTable(u"SSDT-TEST.aml"_s));
        QCOMPARE(readFile(ocPath()), QByteArray("<plist"));
        QCOMPARE(readFile(cloverPath()), clover);
    }

    void changedMatchModeLeavesNoStaleEntries()
    {
        _engine->makePlist(sampleRegistration());
        setMode(ACPIMatchMode::tableIDsAndLength);
        _engine->makePlist(sampleRegistration());
        const PlistArray patches = ocSection(u"Patch"_s);
        QCOMPARE(patches.size(), 3);
        for (const PlistValue &patch : patches)
            QVERIFY(!patch.toDict().value(u"TableSignature"_s).toData().isEmpty());
        QCOMPARE(ocSection(u"Delete"_s).size(), 1);
        QCOMPARE(ocSection(u"Delete"_s).first().toDict().value(u"OemTableId"_s),
                 PlistValue(QByteArray("A M I\0\0\0", 8)));
        QCOMPARE(cloverPatches().size(), 3);
    }

    void ownChangedCommentUpdatesWithoutReplace()
    {
        _engine->makePlist(addOnly(u"SSDT-HPET.aml"_s, false, u"HPET Device Fake"_s));
        const LogWatch log;
        _engine->makePlist(addOnly(u"SSDT-HPET.aml"_s, false, u"HPET _CRS - requires _CRS to XCRS rename"_s));
        QCOMPARE(comments(ocSection(u"Add"_s)), QStringList{u"HPET _CRS - requires _CRS to XCRS rename"_s});
        QCOMPARE(log.count(u"DEBUG => 更新 \"SSDT-HPET.aml\" 到 patches_OC.plist"_s), 1);
    }

    // Snippets from an earlier run of the program: the table's renames are found by their comment.
    void earlierRunsRenamesFoundByComment()
    {
        _engine->makePlist(
            {.acpi = AddSpec{u"x"_s, true, u"SSDT-XOSI.aml"_s},
             .patches = {PatchSpec{.comment = u"_OSI to XOSI rename - requires SSDT-XOSI.aml"_s,
                                   .find = u"5F4F5349"_s,
                                   .replace = u"584F5349"_s},
                         PatchSpec{.comment = u"OSID to XSID rename - must come before _OSI"_s,
                                   .find = u"4F534944"_s,
                                   .replace = u"58534944"_s}},
             .replace = true});
        AcpiConfig config = _engine->config;
        _engine = std::make_unique<SSDT>(config);
        QVERIFY(QFile::remove(_out->filePath(u"Results/.patches_OC.owners.json"_s)));
        QVERIFY(QFile::remove(_out->filePath(u"Results/.patches_Clover.owners.json"_s)));
        _engine->makePlist(addOnly(u"SSDT-XOSI.aml"_s, true));
        // Without a record of the earlier run only the rename that names the table is known as its own.
        QCOMPARE(comments(ocSection(u"Patch"_s)),
                 QStringList{u"OSID to XSID rename - must come before _OSI"_s});
        QCOMPARE(comments(cloverPatches()), QStringList{u"OSID to XSID rename - must come before _OSI"_s});
    }

    // The record of who registered what lies beside the snippets, so a run of the program after a
    // restart still replaces what the table registered before (an earlier IRQ choice of SSDT-HPET).
    void registeringAgainAfterARestart_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<QString>("record"); // what happens to the record before the restart
        QTest::addColumn<QStringList>("expected");
        const QStringList replaced{u"HPET _CRS to XCRS rename"_s, u"IPIC IRQ 02 Patch"_s};
        const QStringList kept{u"HPET _CRS to XCRS rename"_s, u"IPIC IRQ 00 Patch"_s, u"IPIC IRQ 08 Patch"_s,
                               u"IPIC IRQ 02 Patch"_s};
        QTest::newRow("files") << false << u"kept"_s << replaced;
        QTest::newRow("batch") << true << u"kept"_s << replaced;
        QTest::newRow("copied with the folder") << false << u"copied"_s << replaced;
        QTest::newRow("record missing") << false << u"deleted"_s << kept;
        // A damaged record stops the registration: without it the table's earlier entries could
        // not be told from others'. Nothing is written.
        QTest::newRow("record unreadable") << false << u"garbage"_s << QStringList();
        QTest::newRow("record nested too deep") << false << u"deep"_s << QStringList();
        QTest::newRow("record of the other snippet") << false << u"swapped"_s << kept;
    }
    void registeringAgainAfterARestart()
    {
        QFETCH(bool, batch);
        QFETCH(QString, record);
        QFETCH(QStringList, expected);
        const auto hpet = hpetRegistration;
        if (batch)
            _engine->beginPlistBatch();
        _engine->makePlist(hpet({u"00"_s, u"08"_s}));
        if (batch)
            _engine->endPlistBatch(true);
        const QString results = _out->filePath(u"Results"_s);
        const QString ocRecord = QDir(results).filePath(u".patches_OC.owners.json"_s);
        const QString cloverRecord = QDir(results).filePath(u".patches_Clover.owners.json"_s);
        QVERIFY(QFileInfo::exists(ocRecord));
        QVERIFY(QFileInfo::exists(cloverRecord));
        if (record == u"deleted"_s) {
            QVERIFY(QFile::remove(ocRecord) && QFile::remove(cloverRecord));
        } else if (record == u"garbage"_s) {
            QVERIFY(writeAll(ocRecord, "{not json") && writeAll(cloverRecord, QByteArray("\0\1", 2)));
        } else if (record == u"deep"_s) {
            const QByteArray deep = "{\"snippet\":\"patches_OC.plist\",\"owners\":" + QByteArray(30000, '[') +
                                    QByteArray(30000, ']') + "}";
            QVERIFY(writeAll(ocRecord, deep) && writeAll(cloverRecord, deep));
        } else if (record == u"swapped"_s) {
            const QByteArray oc = readFile(ocRecord);
            QVERIFY(writeAll(ocRecord, readFile(cloverRecord)) && writeAll(cloverRecord, oc));
        }

        // A new program run.
        AcpiConfig config = _engine->config;
        _engine = std::make_unique<SSDT>(config);
        if (record == u"copied"_s) {
            // As a batch's folder is copied to "Results": the record travels with the snippets.
            const QString other = _out->filePath(u"Other"_s);
            Util::copyDirectory(results, other);
            QVERIFY(QDir(results).removeRecursively());
            Util::copyDirectory(other, results);
        }
        if (expected.isEmpty()) {
            const QByteArray ocBefore = readFile(ocPath());
            const QByteArray cloverBefore = readFile(cloverPath());
            try {
                _engine->makePlist(hpet({u"02"_s}));
                QFAIL("registered beside a damaged record");
            } catch (const AcpiError &stop) {
                QVERIFY2(stop.message().startsWith(u"补丁归属记录 "_s + ocRecord + u" 已损坏"_s),
                         qPrintable(stop.message()));
            }
            QCOMPARE(readFile(ocPath()), ocBefore);
            QCOMPARE(readFile(cloverPath()), cloverBefore);
            return;
        }
        _engine->makePlist(hpet({u"02"_s}));
        QCOMPARE(comments(ocSection(u"Patch"_s)), expected);
        QCOMPARE(comments(cloverPatches()), expected);
    }

    // Entries that left the file meanwhile (a sleep-hook table's clean-up, the user) are nobody's:
    // the table that registers them later owns them alone.
    void entriesGoneFromTheFileAreForgotten()
    {
        const PatchSpec shared{.comment = u"EC to EC0"_s, .find = u"45435F5F"_s, .replace = u"4543305F"_s};
        _engine->makePlist(
            {.acpi = AddSpec{u"a"_s, true, u"SSDT-EC.aml"_s}, .patches = {shared}, .replace = true});
        PlistDict root = load(ocPath());
        root.find(u"ACPI"_s)->asDict().insert(u"Patch"_s, PlistArray{});
        QVERIFY(PlistParser().savePlist(ocPath(), root, {}));

        AcpiConfig config = _engine->config;
        _engine = std::make_unique<SSDT>(config);
        _engine->makePlist(
            {.acpi = AddSpec{u"b"_s, true, u"SSDT-EC-USBX.aml"_s}, .patches = {shared}, .replace = true});
        _engine->makePlist(addOnly(u"SSDT-EC-USBX.aml"_s, true));
        QVERIFY(ocSection(u"Patch"_s).isEmpty());
    }

    void lastMatchModeFollowsTheOptions()
    {
        QCOMPARE(_engine->lastMatchMode(), ACPIMatchMode::leastStrict);
        setMode(ACPIMatchMode::lengthOnly);
        _engine->makePlist();
        QCOMPARE(_engine->lastMatchMode(), ACPIMatchMode::lengthOnly);
    }

    // The snippets go where the open scope writes; after it, where the next one does.
    void outputFolderFollowsTheScope()
    {
        OutputTarget batch;
        batch.folder = u"Preset-定制SSDT"_s;
        {
            SSDT::OutputScope scope(*_engine, batch);
            _engine->makePlist(addOnly(u"SSDT-A.aml"_s));
            QVERIFY(scope.commit());
        }
        QVERIFY(QFile::exists(_out->filePath(u"Preset-定制SSDT/patches_OC.plist"_s)));
        QVERIFY(QFile::exists(_out->filePath(u"Preset-定制SSDT/patches_Clover.plist"_s)));
        QVERIFY(!QFile::exists(ocPath()));
        _engine->makePlist(addOnly(u"SSDT-B.aml"_s));
        QVERIFY(QFile::exists(ocPath()));

        // A part of one operation cannot write elsewhere: refused, and nothing of it is written.
        SSDT::OutputScope scope(*_engine, batch);
        OutputTarget results;
        QVERIFY_THROWS_EXCEPTION(AcpiError, SSDT::OutputScope(*_engine, results));
        QVERIFY_THROWS_EXCEPTION(AcpiError, _engine->beginPlistBatch(results));
    }
};

QTEST_GUILESS_MAIN(TestSnippets)
#include "tst_snippets.moc"
