// The tables loaded as the user's EFI boots them, and the tables made for that machine. The load:
// the firmware under the EFI's renames, the tables it adds, each record telling where it comes
// from, one line saying so; one that cannot be said in one line, the firmware loaded as it is.
// The shapes users' EFIs have, each through a real batch (`tabrimont-run ... --efi`) and a real
// merge into that EFI, and booted as the boot loader hands the tables on (EfiLoad, read without
// the program): the new tables use the names the user's EFI leaves, the battery answers as the
// firmware's, nothing is defined twice, and merging again changes nothing.
#include "support/EfiFixture.h"
#include "support/EfiLoad.h"
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/IaslFixture.h"
#include "support/LogLines.h"
#include "support/MergeBoot.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ToolRun.h"

#include "acpi/PlistParser.h"
#include "efi/ResultsOrigin.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

using Files = QList<std::pair<QString, QByteArray>>;

QByteArray compiled(const QString &area, const QString &fixture, const QString &name)
{
    const IaslTable table = IaslFixture::compileFile(IaslFixture::fixturePath(area, fixture), name);
    if (!table.ok())
        qFatal("%s: %s", qPrintable(fixture), qPrintable(table.error));
    return table.raw;
}

// A table with names replaced, summed again as the user's compiler sums it.
QByteArray renamed(QByteArray table, const QList<std::pair<QByteArray, QByteArray>> &names)
{
    for (const auto &[from, to] : names)
        table.replace(from, to);
    table[9] = '\0';
    char sum = 0;
    for (const char byte : std::as_const(table))
        sum = char(sum + byte);
    table[9] = char(-sum);
    return table;
}

PlistDict cloverDocument(const PlistDict &acpi)
{
    return PlistDict{{u"ACPI"_s, acpi}, {u"SMBIOS"_s, PlistDict{{u"ProductName"_s, u"MacBookPro10,1"_s}}}};
}

// A user's machine: the firmware (a corpus machine, and what a dump taken under the boot loader
// adds to it), and the EFI.
struct Machine {
    std::shared_ptr<QTemporaryDir> root;
    QString firmware; // the machine's own tables: what the boot loader starts from
    QString dump;     // the tables the program loads
    QString config;
    QString tables;
    bool clover = false;
};

Machine makeMachine(const QString &corpus, bool clover, const PlistDict &document, const Files &efiTables,
                    const Files &injected = {})
{
    Machine machine;
    machine.root = std::make_shared<QTemporaryDir>();
    machine.clover = clover;
    machine.firmware = FixtureTables::copyCorpusMachine(corpus, machine.root->filePath(u"firmware"_s));
    machine.dump = machine.firmware;
    if (!injected.isEmpty()) {
        machine.dump = FixtureTables::copyCorpusMachine(corpus, machine.root->filePath(u"dump"_s));
        for (const auto &[name, bytes] : injected)
            writeFile(QDir(machine.dump).filePath(name), bytes);
    }
    const QString boot = machine.root->filePath(clover ? u"EFI/CLOVER"_s : u"EFI/OC"_s);
    machine.config = QDir(boot).filePath(u"config.plist"_s);
    machine.tables = QDir(boot).filePath(clover ? u"ACPI/patched"_s : u"ACPI"_s);
    QDir().mkpath(machine.tables);
    for (const auto &[name, bytes] : efiTables)
        writeFile(QDir(machine.tables).filePath(name), bytes);
    if (machine.firmware.isEmpty() || !PlistParser().savePlist(machine.config, document))
        qFatal("cannot make the machine of %s", qPrintable(corpus));
    return machine;
}

EfiLoad::Tables bootOf(const Machine &machine, const QString &into)
{
    return machine.clover ? EfiLoad::clover(machine.config, machine.firmware, into)
                          : EfiLoad::openCore(machine.config, machine.firmware, into);
}

// Whether the merged configuration loads the table, on.
bool loadsOn(const Machine &machine, const QString &table)
{
    const PlistDict config = PlistParser().loadPlist(machine.config).map;
    const PlistDict acpi = config.value(u"ACPI"_s).toDict();
    if (machine.clover) {
        for (const PlistValue &name : acpi.value(u"DisabledAML"_s).toArray()) {
            if (name.toString() == table)
                return false;
        }
        const PlistArray order = acpi.value(u"SortedOrder"_s).toArray();
        return order.isEmpty() || order.contains(PlistValue(table));
    }
    for (const PlistValue &entry : acpi.value(u"Add"_s).toArray()) {
        if (entry.toDict().value(u"Path"_s).toString() == table)
            return entry.toDict().value(u"Enabled"_s).toBoolean();
    }
    return false;
}

// One shape of a user's EFI and what the tables made for it must be.
struct Shape {
    QString corpus;
    bool clover = false;
    PlistDict document;
    Files efiTables;
    Files injected; // in the dump, beside the firmware's tables
    QString batch;
    QStringList arguments; // more of the batch's (--option, --prebuilt)
    QStringList made;      // tables the batch makes ("SSDT-BAT")
    QStringList notMade;
    QStringList lines;             // the batch's log lines, by their phrases ("a|b": one line holds a and b)
    QMap<QString, QString> uses;   // table -> a name its source must use
    QMap<QString, QString> avoids; // table -> a name its source must not use
    bool battery = false;          // the battery check of the bar
    QStringList answerAfterMerge;  // method names (last segments) that must answer on macOS
};

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestBootedLoad : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

    // The EFI of the battery laptop: EC0 renamed EC, a table of the user's.
    static PlistDict e495Config(const PlistArray &add = {})
    {
        return EfiFixture::openCore(add, {MergeBoot::openCoreRename(u"EC0 to EC"_s, "EC0_", "EC__")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_toolDir.isValid());
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    // The store after a load as the EFI boots: the tables the loader hands on, in its order, each
    // record with its origin; the firmware's data tables beside them; one line. A load of the
    // firmware alone afterwards is the firmware again.
    void records()
    {
        const QByteArray users = compiled(u"patch"_s, u"user_unrelated_method.asl"_s, u"SSDT-DTGP"_s);
        const Machine machine =
            makeMachine(u"thinkpad-e495-ryzen-picasso"_s, false,
                        e495Config({EfiFixture::add(u"SSDT-DTGP.aml"_s)}), {{u"SSDT-DTGP.aml"_s, users}});
        SSDT ssdt;
        AcpiConfig config;
        config.outputDirectory = machine.root->filePath(u"out"_s);
        ssdt.config = config;
        ssdt.outputFollowsLoad = true;
        const LogLines log;
        QCOMPARE(ssdt.loadTables(machine.firmware, {}, machine.config),
                 std::optional<QString>(machine.firmware));

        const EfiLoad::Tables oracle = bootOf(machine, machine.root->filePath(u"oracle"_s));
        QVERIFY2(oracle.error.isEmpty(), qPrintable(oracle.error));
        QStringList definitions;
        QStringList data;
        for (const QString &key : ssdt.dsdt->tables.keys()) {
            const AcpiTableRecord &record = *ssdt.dsdt->tables.value(key);
            if (record.signature == u"DSDT"_s || record.signature == u"SSDT"_s) {
                definitions << key;
                const qsizetype i = definitions.size() - 1;
                QVERIFY2(i < oracle.files.size() && record.raw == readFile(oracle.files.at(i)),
                         qPrintable(key + u" is not what the loader hands on there"_s));
            } else {
                data << key;
                QCOMPARE(record.raw, readFile(QDir(machine.firmware).filePath(key)));
            }
        }
        QCOMPARE(definitions.size(), oracle.files.size());
        QVERIFY(!data.isEmpty());

        const AcpiTableRecordPtr dsdt = ssdt.dsdt->getDsdt();
        QVERIFY(dsdt && dsdt->origin == TableOrigin::firmware && dsdt->renamedAtBoot);
        QVERIFY(dsdt->raw.contains("EC__") && !dsdt->raw.contains("EC0_"));
        QVERIFY(dsdt->lines().join(u'\n').contains(u"Device (EC)"_s));
        const AcpiTableRecordPtr efiTable = ssdt.dsdt->tables.value(definitions.last());
        QCOMPARE(efiTable->origin, TableOrigin::efi);
        QVERIFY(!efiTable->renamedAtBoot);
        QCOMPARE(efiTable->originName(), u"EFI 中的 SSDT-DTGP.aml"_s);

        QVERIFY(ssdt.bootedLoad);
        QCOMPARE(ssdt.bootedLoad->configPath, machine.config);
        QCOMPARE(ssdt.bootedLoad->madeFor.configPath, machine.config);
        QCOMPARE(ssdt.bootedLoad->firmware.value(u"DSDT.aml"_s)->raw,
                 readFile(QDir(machine.firmware).filePath(u"DSDT.aml"_s)));
        const QString line = u"=> 已按 EFI "_s + machine.config + u" 的启动方式加载: 固件表 "_s +
                             QString::number(definitions.size() - 1 + data.size()) +
                             u" 个, 已应用改名 1 个, 替换的 DSDT 无, EFI 自带的表 1 个"_s;
        QVERIFY2(log.has(u"DEBUG"_s, line), qPrintable(line + u"\n\n"_s + log.messages().join(u'\n')));

        QCOMPARE(ssdt.loadTables(machine.firmware), std::optional<QString>(machine.firmware));
        QVERIFY(!ssdt.bootedLoad);
        QCOMPARE(ssdt.dsdt->getDsdt()->raw, readFile(QDir(machine.firmware).filePath(u"DSDT.aml"_s)));
        for (const AcpiTableRecordPtr &record : ssdt.dsdt->tables)
            QCOMPARE(record->origin, TableOrigin::firmware);
    }

    // What stops the load as the EFI boots is one line; the firmware is what is loaded.
    void cannotBoot_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("why");
        QTest::newRow("not a plist") << u"plist"_s << u""_s;
        QTest::newRow("neither OpenCore nor Clover")
            << u"kind"_s << u"它不是 OpenCore 或 Clover 的配置文件"_s;
        QTest::newRow("table folder missing") << u"folder"_s << u"表文件夹 "_s;
    }
    void cannotBoot()
    {
        QFETCH(QString, damage);
        QFETCH(QString, why);
        const Machine machine = makeMachine(u"thinkpad-e495-ryzen-picasso"_s, false,
                                            e495Config({EfiFixture::add(u"SSDT-DTGP.aml"_s)}), {});
        if (damage == u"plist"_s)
            writeFile(machine.config, "<plist><dict><key>ACPI</key>");
        else if (damage == u"kind"_s)
            QVERIFY(PlistParser().savePlist(machine.config, PlistDict{{u"Other"_s, true}}));
        else
            QVERIFY(QDir(machine.tables).removeRecursively());
        SSDT ssdt;
        const LogLines log;
        QCOMPARE(ssdt.loadTables(machine.firmware, {}, machine.config),
                 std::optional<QString>(machine.firmware));
        const QStringList lines =
            log.holding(u"WARNING"_s, {u"=> 无法按 EFI "_s + machine.config + u" 的启动方式加载: "_s + why,
                                       u"; 已加载的是固件本身的表"_s});
        QVERIFY2(lines.size() == 1, qPrintable(log.messages().join(u'\n')));
        QVERIFY(!ssdt.bootedLoad);
        QCOMPARE(ssdt.dsdt->getDsdt()->raw, readFile(QDir(machine.firmware).filePath(u"DSDT.aml"_s)));
    }

    void shapes_data()
    {
        QTest::addColumn<Shape>("shape");
        const QByteArray usersEc = compiled(u"patch"_s, u"user_ssdt_ec.asl"_s, u"SSDT-EC"_s);
        const QByteArray guideEc = compiled(u"generators"_s, u"guide_ssdt_ec.asl"_s, u"SSDT-EC"_s);

        Shape battery;
        battery.corpus = u"thinkpad-e495-ryzen-picasso"_s;
        battery.document = e495Config();
        battery.batch = u"SSDT-BAT,SSDT-EC-LAPTOP"_s;
        battery.made = {u"SSDT-BAT"_s};
        battery.notMade = {u"SSDT-EC-LAPTOP"_s};
        battery.lines = {u"[WARNING] SSDT-EC-LAPTOP: |已找到命名的 EC 设备"_s};
        battery.uses = {{u"SSDT-BAT"_s, u"\\_SB.PCI0.LPC0.EC.BAT0"_s}};
        battery.avoids = {{u"SSDT-BAT"_s, u"EC0"_s}};
        battery.battery = true;
        battery.answerAfterMerge = {u"_BST"_s, u"_BIF"_s, u"_BIX"_s};
        QTest::newRow("EC0 renamed EC: the battery") << battery;

        Shape backlight;
        backlight.corpus = u"acer-nitro-an515-54-coffeelake"_s;
        backlight.document =
            EfiFixture::openCore({}, {MergeBoot::openCoreRename(u"GFX0 to IGPU"_s, "GFX0", "IGPU")});
        backlight.batch = u"SSDT-PNLF"_s;
        backlight.arguments = {u"--option"_s, u"SSDT-PNLF:uid=19"_s};
        backlight.made = {u"SSDT-PNLF"_s};
        backlight.uses = {{u"SSDT-PNLF"_s, u"IGPU"_s}};
        backlight.avoids = {{u"SSDT-PNLF"_s, u"GFX0"_s}};
        backlight.answerAfterMerge = {u"_STA"_s};
        QTest::newRow("GFX0 renamed IGPU: the backlight") << backlight;

        Shape usb;
        usb.corpus = u"thinkpad-x230-ivybridge"_s;
        usb.clover = true;
        usb.document = cloverDocument(PlistDict{{u"DSDT"_s, PlistDict{{u"Patches"_s, PlistArray()}}}});
        usb.efiTables = {
            {u"DSDT.aml"_s, renamed(readFile(QDir(TestPaths::machineDir(usb.corpus)).filePath(u"DSDT.aml"_s)),
                                    {{"EHC1", "EH01"}, {"EHC2", "EH02"}})}};
        usb.batch = u"SSDT-RHUB,SSDT-PLUG"_s;
        usb.made = {u"SSDT-RHUB"_s, u"SSDT-PLUG"_s};
        usb.uses = {{u"SSDT-RHUB"_s, u"\\_SB.PCI0.EH01.URTH"_s}};
        usb.avoids = {{u"SSDT-RHUB"_s, u"\\_SB.PCI0.EHC1"_s}};
        QTest::newRow("Clover's patched DSDT: EHC1 renamed EH01") << usb;

        Shape ownEc;
        ownEc.corpus = u"gigabyte-z390-ud-desktop"_s;
        ownEc.document = EfiFixture::openCore({EfiFixture::add(u"SSDT-EC.aml"_s)});
        ownEc.efiTables = {{u"SSDT-EC.aml"_s, usersEc}};
        ownEc.batch = u"SSDT-EC-USBX-DESKTOP,SSDT-PLUG"_s;
        ownEc.made = {u"SSDT-PLUG"_s};
        ownEc.notMade = {u"SSDT-EC-USBX-DESKTOP"_s};
        ownEc.lines = {
            u"[WARNING] SSDT-EC-USBX-DESKTOP: EFI 中的 SSDT-EC.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s};
        QTest::newRow("the user's SSDT-EC in the EFI") << ownEc;

        Shape injected = ownEc;
        injected.efiTables = {{u"SSDT-EC.aml"_s, guideEc}};
        injected.injected = {{u"SSDT-19.aml"_s, guideEc}};
        injected.batch = u"9代-Coffee Lake-1151平台"_s;
        injected.made = {u"SSDT-PLUG"_s, u"SSDT-PMC"_s};
        injected.lines = {
            u"[WARNING] => SSDT-19.aml 与 EFI 中的 SSDT-EC.aml 相同, 是引导器注入的: 按 EFI 加载时只由 EFI 加载它"_s,
            u"[WARNING] SSDT-EC-USBX-DESKTOP: EFI 中的 SSDT-EC.aml 已定义 \\_SB.PCI0.LPCB.EC, 不再生成"_s};
        QTest::newRow("a dump with the injected SsdtEC") << injected;
        Shape prebuilt = injected;
        // The row's prebuilt AWAC table is for boards that have one: not this board.
        prebuilt.batch = u"SSDT-EC-USBX-DESKTOP,SSDT-PLUG,SSDT-PMC"_s;
        prebuilt.arguments = {u"--prebuilt"_s};
        prebuilt.notMade.clear();
        prebuilt.lines.removeLast();
        QTest::newRow("a dump with the injected SsdtEC, prebuilt") << prebuilt;

        // OpenCore renames no table the EFI adds: a battery table that needs its own DSDT renamed
        // is not made.
        Shape ownDsdt;
        ownDsdt.corpus = u"thinkpad-e495-ryzen-picasso"_s;
        ownDsdt.document = e495Config({EfiFixture::add(u"DSDT.aml"_s)});
        ownDsdt.efiTables = {
            {u"DSDT.aml"_s, readFile(QDir(TestPaths::machineDir(ownDsdt.corpus)).filePath(u"DSDT.aml"_s))}};
        ownDsdt.batch = u"SSDT-BAT,SSDT-PLUG"_s;
        ownDsdt.made = {u"SSDT-PLUG"_s};
        ownDsdt.notMade = {u"SSDT-BAT"_s};
        ownDsdt.lines = {
            u"[WARNING] SSDT-BAT: 改名 \"Method (GBIX,3,N) to XBIX rename\" 要改的对象位于 EFI 自带的表中 "
            u"(EFI 中的 DSDT.aml), OpenCore 不会对它应用改名, 不再生成"_s};
        QTest::newRow("OpenCore with the user's own DSDT") << ownDsdt;
    }
    void shapes()
    {
        QFETCH(Shape, shape);
        const Machine machine =
            makeMachine(shape.corpus, shape.clover, shape.document, shape.efiTables, shape.injected);
        const QString out = machine.root->filePath(u"out"_s);
        const ToolRun batch =
            ToolRun::of(QStringList{machine.dump, out, u"--batch"_s, shape.batch, u"--efi"_s, machine.config,
                                    u"--stability-poll"_s, u"10"_s} +
                        shape.arguments);
        QVERIFY2(batch.exitCode == 0, qPrintable(batch.describe()));
        QVERIFY2(
            batch.holding({u"[DEBUG] => 已按 EFI "_s + machine.config + u" 的启动方式加载: "_s}).size() == 1,
            qPrintable(batch.describe()));
        for (const QString &line : shape.lines)
            QVERIFY2(!batch.holding(line.split(u'|')).isEmpty(),
                     qPrintable(line + u"\n\n"_s + batch.describe()));
        const QString results = QDir(out).filePath(u"Results"_s);
        for (const QString &table : shape.made)
            QVERIFY2(QFileInfo::exists(QDir(results).filePath(table + u".aml"_s)), qPrintable(table));
        for (const QString &table : shape.notMade)
            QVERIFY2(!QFileInfo::exists(QDir(results).filePath(table + u".aml"_s)), qPrintable(table));
        for (auto it = shape.uses.cbegin(); it != shape.uses.cend(); ++it)
            QVERIFY2(readFile(QDir(results).filePath(it.key() + u".dsl"_s)).contains(it.value().toUtf8()),
                     qPrintable(it.key() + u" does not use "_s + it.value()));
        for (auto it = shape.avoids.cbegin(); it != shape.avoids.cend(); ++it)
            QVERIFY2(!readFile(QDir(results).filePath(it.key() + u".dsl"_s)).contains(it.value().toUtf8()),
                     qPrintable(it.key() + u" uses "_s + it.value()));
        const std::optional<ResultsOrigin> record = ResultsOrigin::readFrom(results);
        QVERIFY(record && record->configPath == machine.config);

        // The bar on the machine as the user's EFI hands it on: the new renames are found on the
        // tables as the user's leave them; the battery answers as the firmware's.
        const EfiLoad::Tables before = bootOf(machine, machine.root->filePath(u"boot-before"_s));
        QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
        BarCase bar;
        bar.firmwareDir = QFileInfo(before.files.first()).path();
        bar.outputDir = results;
        for (const QString &table : shape.made)
            bar.expectedTables << table + u".aml"_s;
        bar.batteryCheck = shape.battery;
        QVERIFY_GENERATED_TABLES(bar);

        // Merged into the EFI: the new tables go in on, and the machine boots without an error
        // the user's EFI lacks.
        const EfiLoad::Loaded loadedBefore = EfiLoad::load(before);
        QVERIFY2(loadedBefore.error.isEmpty(), qPrintable(loadedBefore.error));
        const ToolRun merge = ToolRun::of({u"--merge"_s, machine.config, results, machine.dump});
        QVERIFY2(merge.exitCode == 0, qPrintable(merge.describe()));
        QVERIFY2(!merge.out.contains(u"启动方式生成的"_s), qPrintable(merge.describe()));
        for (const QString &table : shape.made)
            QVERIFY2(loadsOn(machine, table + u".aml"_s), qPrintable(table + u"\n\n"_s + merge.describe()));
        const EfiLoad::Tables after = bootOf(machine, machine.root->filePath(u"boot-after"_s));
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        const EfiLoad::Loaded loadedAfter = EfiLoad::load(after);
        QVERIFY2(loadedAfter.error.isEmpty(), qPrintable(loadedAfter.error));
        const QStringList added = EfiLoad::newErrors(loadedAfter, loadedBefore);
        QVERIFY2(added.isEmpty(), qPrintable(added.join(u'\n') + u"\n\n"_s + after.names.join(u'\n')));
        if (!shape.answerAfterMerge.isEmpty()) {
            QString error;
            const QMap<QString, int> all = EfiLoad::methods(after, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QMap<QString, int> asked;
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                const QString last = it.key().section(u'.', -1);
                const QString device = it.key().section(u'.', -2, -2);
                if (shape.answerAfterMerge.contains(last) &&
                    (device.startsWith(u"BAT"_s) || device.startsWith(u"PNLF"_s)))
                    asked.insert(it.key(), it.value());
            }
            QVERIFY2(!asked.isEmpty(), qPrintable(QStringList(all.keys()).join(u", "_s)));
            const QMap<QString, QString> answered = EfiLoad::evaluate(after, asked, &error, true);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            for (auto it = answered.cbegin(); it != answered.cend(); ++it)
                QVERIFY2(it.value().isEmpty(), qPrintable(it.key() + u": "_s + it.value()));
        }

        // The same results again: nothing to merge, nothing written.
        const auto once = TestFiles::treeSnapshot(QFileInfo(machine.config).path());
        const ToolRun second = ToolRun::of({u"--merge"_s, machine.config, results, machine.dump});
        QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
        QVERIFY2(second.holding({u"=> 无需合并: "_s}).size() == 1, qPrintable(second.describe()));
        QVERIFY2(!second.out.contains(u"启动方式生成的"_s), qPrintable(second.describe()));
        const auto twice = TestFiles::treeSnapshot(QFileInfo(machine.config).path());
        QVERIFY2(twice == once, qPrintable(TestFiles::treeChanges(once, twice)));

        // Made again on the merged EFI: the program's own tables there are left out (the new ones
        // replace them), so the same tables come out, and they are what the EFI already holds.
        const QString again = machine.root->filePath(u"again"_s);
        const ToolRun remade =
            ToolRun::of(QStringList{machine.dump, again, u"--batch"_s, shape.batch, u"--efi"_s,
                                    machine.config, u"--stability-poll"_s, u"10"_s} +
                        shape.arguments);
        QVERIFY2(remade.exitCode == 0, qPrintable(remade.describe()));
        for (const QString &table : shape.made) {
            const QString file = table + u".aml"_s;
            QVERIFY2(readFile(QDir(again).filePath(u"Results/"_s + file)) ==
                         readFile(QDir(results).filePath(file)),
                     qPrintable(file + u"\n\n"_s + remade.describe()));
        }
        const ToolRun third =
            ToolRun::of({u"--merge"_s, machine.config, QDir(again).filePath(u"Results"_s), machine.dump});
        QVERIFY2(third.exitCode == 0, qPrintable(third.describe()));
        QVERIFY2(third.holding({u"=> 无需合并: "_s}).size() == 1, qPrintable(third.describe()));
    }
};

QTEST_GUILESS_MAIN(TestBootedLoad)
#include "tst_bootedload.moc"
