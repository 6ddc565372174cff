// Merges into the shapes users' EFIs have, on a real machine: the program's batch on the Acer Nitro
// AN515-54's firmware, then `tabrimont-run --merge CONFIG RESULTS TABLES` into an EFI with the
// user's own tables, renames and Clover switches, twice. After each merge the user's EFI and the
// merged one boot as far as ACPI goes in acpiexec (as the boot loader hands the tables on), and
// every method of the user's own tables is evaluated on both: what answers before answers after,
// and the merged EFI shows no load error the user's lacks. The second merge writes nothing.
#include "support/EfiLoad.h"
#include "support/IaslFixture.h"
#include "support/MergeBoot.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/ToolRun.h"

#include "acpi/PlistParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using TestFiles::readFile;
using TestFiles::treeChanges;
using TestFiles::treeSnapshot;
using TestFiles::writeFile;

const QString machine = u"acer-nitro-an515-54-coffeelake"_s;

using MergeBoot::openCoreRename;

PlistDict cloverPatch(const QString &comment, const QByteArray &find, const QByteArray &replace)
{
    return PlistDict{
        {u"Comment"_s, comment}, {u"Disabled"_s, false}, {u"Find"_s, find}, {u"Replace"_s, replace}};
}

PlistDict addEntry(const QString &path)
{
    return PlistDict{{u"Comment"_s, u"the user's "_s + path}, {u"Enabled"_s, true}, {u"Path"_s, path}};
}

const PlistValue *at(const PlistDict &root, const QStringList &path)
{
    const PlistValue *value = nullptr;
    const PlistDict *dict = &root;
    for (const QString &key : path) {
        value = dict ? dict->find(key) : nullptr;
        if (!value)
            return nullptr;
        dict = value->isDict() ? &value->toDict() : nullptr;
    }
    return value;
}

// One EFI of a user, described: its kind, its tables (compiled fixtures, "fixture.asl=NAME.aml";
// "=DSDT.aml" stands for the firmware's DSDT as the user keeps it, "~DSDT.aml" for it already patched
// GFX0 to IGPU), the configuration's ACPI section.
struct UsersEfi {
    bool clover = false;
    QStringList tables;
    PlistDict acpi;
};

// What the merge must say and do.
struct Expected {
    QStringList disabled;      // new tables added disabled, as they go in
    QStringList lines;         // lines of the summary by their phrases ("a|b": one line holds a and b)
    QStringList warnedOnce;    // tables that exactly one warning names
    QStringList renamedTables; // new tables that go in under a name of their own
    QStringList offRenames;    // the snippet's renames added off, by comment
};

} // namespace

Q_DECLARE_METATYPE(UsersEfi)
Q_DECLARE_METATYPE(Expected)

class TestMergeUsersEfi : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware;
    QString _results;

    // The tables the boot loader hands on under `config`, loaded in acpiexec.
    EfiLoad::Tables boot(const QString &config, bool clover, const QString &into)
    {
        return clover ? EfiLoad::clover(config, _firmware, into) : EfiLoad::openCore(config, _firmware, into);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_work.isValid());
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        _firmware = TestPaths::machineDir(machine);
        const QString out = _work.filePath(u"out"_s);
        const ToolRun batch = ToolRun::of(
            {_firmware, out, u"--batch"_s,
             u"SSDT-AWAC,SSDT-BAT,SSDT-PLUG,SSDT-HPET,SSDT-RTC0-RANGE,SSDT-FixShutdown,SSDT-PNLF"_s,
             u"--option"_s, u"SSDT-PNLF:uid=19"_s, u"--stability-poll"_s, u"10"_s});
        QVERIFY2(batch.exitCode == 0, qPrintable(batch.describe()));
        _results = QDir(out).filePath(u"Results"_s);
        for (const QString &name :
             {u"SSDT-AWAC"_s, u"SSDT-BAT"_s, u"SSDT-PLUG"_s, u"SSDT-HPET"_s, u"SSDT-RTC0-RANGE"_s,
              u"SSDT-FixShutdown"_s, u"SSDT-PNLF"_s, u"SSDT-SleepHook"_s})
            QVERIFY2(QFileInfo::exists(QDir(_results).filePath(name + u".aml"_s)), qPrintable(name));
    }

    void mergeTwice_data()
    {
        QTest::addColumn<UsersEfi>("efi");
        QTest::addColumn<Expected>("expected");
        const QByteArray bst = QByteArray::fromHex("5F42535400");
        const QByteArray xbst = QByteArray::fromHex("5842535400");
        const QString off = u"新表已以停用状态添加"_s;
        // Beside a table of the user's that declares the same: the user's stays as it is.
        const auto beside = [&off](const QString &table, const QString &users, const QString &objects) {
            return table + u" 与 EFI 中的 "_s + users + u" 都定义了 "_s + objects + u"|为免重复定义，"_s +
                   off + u"，"_s + users + u" 保持原样"_s;
        };
        const QString remade = u"请按 EFI 加载后重新生成; "_s + off;

        {
            // The user's battery table under the program's file name, with the rename it needs as
            // the user wrote it (for the DSDT, once, a comment of its own).
            UsersEfi efi;
            efi.tables = {u"user_acer_ssdt_bat.asl=SSDT-BAT.aml"_s};
            efi.acpi =
                PlistDict{{u"Add"_s, PlistArray{addEntry(u"SSDT-BAT.aml"_s)}},
                          {u"Patch"_s,
                           PlistArray{openCoreRename(u"BAT1: _BST to XBST"_s, bst, xbst, true, "DSDT", 1)}}};
            Expected expected;
            expected.renamedTables = {u"SSDT-BAT-TABRI.aml"_s};
            expected.disabled = {u"SSDT-BAT-TABRI.aml"_s};
            expected.lines = {
                beside(u"SSDT-BAT-TABRI.aml"_s, u"SSDT-BAT.aml"_s, u"\\_SB.PCI0.LPCB.BAT1._BST"_s),
                u"注意: EFI 中的 SSDT-BAT.aml 不是本程序生成的表|新表已以 SSDT-BAT-TABRI.aml 放入"_s,
                // The rename the user has, by the snippet's comment: with the table that needs it
                // and the user's own entry that does the same.
                u"[DEBUG]    已有: \"Method (_BST,0,N) to XBST rename - requires SSDT-BAT-TABRI.aml\" "
                u"(SSDT-BAT-TABRI.aml 需要)|"
                u"保留了 config.plist 中的 \"BAT1: _BST to XBST\" (TableSignature, Count 与本程序的不同)"_s,
                u"[DEBUG]    已以停用状态添加: \"Method (_BTP,1,N) to XBTP rename - requires "
                u"SSDT-BAT-TABRI.aml\""
                u" (随停用的新表 SSDT-BAT-TABRI.aml)"_s};
            // The battery's other renames go in off with the table that needs them.
            expected.offRenames = {u"Method (_BTP,1,N) to XBTP rename - requires SSDT-BAT-TABRI.aml"_s,
                                   u"Method (GBMN,0,N) to XBMN rename - requires SSDT-BAT-TABRI.aml"_s};
            QTest::newRow("OpenCore: the user's SSDT-BAT of another origin") << efi << expected;
        }
        {
            // The user renames the battery's EC: the battery table, made on the bare firmware, names
            // 25 objects below EC0 that are gone at boot. One line says why and what to do.
            UsersEfi efi;
            efi.acpi =
                PlistDict{{u"Add"_s, PlistArray{}},
                          {u"Patch"_s, PlistArray{openCoreRename(u"EC0 to EC"_s, "EC0_", "EC__", true)}}};
            Expected expected;
            expected.disabled = {u"SSDT-BAT.aml"_s};
            expected.lines = {
                u"[WARNING] SSDT-BAT.aml 按固件名 EC0 生成, 而 EFI 把它改名为 EC (config.plist 的 "
                u"ACPI.Patch \"EC0 to EC\")|"_s +
                remade};
            expected.warnedOnce = {u"SSDT-BAT.aml"_s};
            expected.offRenames = {u"Method (_BST,0,N) to XBST rename - requires SSDT-BAT.aml"_s};
            QTest::newRow("OpenCore: the user's rename of the EC") << efi << expected;
        }
        {
            // Tables whose names are all among a new table's, with bodies of their own.
            UsersEfi efi;
            efi.tables = {u"user_ptswak.asl=SSDT-PTSWAK.aml"_s, u"user_sb_ini.asl=SSDT-ALSD.aml"_s};
            efi.acpi = PlistDict{
                {u"Add"_s, PlistArray{addEntry(u"SSDT-PTSWAK.aml"_s), addEntry(u"SSDT-ALSD.aml"_s)}},
                {u"Patch"_s, PlistArray{openCoreRename(u"_PTS to XPTS"_s, QByteArray::fromHex("5F50545301"),
                                                       QByteArray::fromHex("5850545301"), true),
                                        openCoreRename(u"_WAK to XWAK"_s, QByteArray::fromHex("5F57414B09"),
                                                       QByteArray::fromHex("5857414B09"), true)}}};
            Expected expected;
            expected.disabled = {u"SSDT-SleepHook.aml"_s, u"SSDT-AWAC.aml"_s};
            expected.lines = {beside(u"SSDT-SleepHook.aml"_s, u"SSDT-PTSWAK.aml"_s, u"\\_PTS"_s),
                              beside(u"SSDT-AWAC.aml"_s, u"SSDT-ALSD.aml"_s, u"\\_SB._INI"_s)};
            expected.offRenames = {u"_PTS to ZPTS rename - requires SSDT-SleepHook.aml"_s};
            QTest::newRow("OpenCore: a _PTS/_WAK table and a \\_SB._INI table") << efi << expected;
        }
        {
            // No table of the user's: the battery's EC fields and AWAC's NVS field STAS are the
            // firmware's field units; the user's HPET rename is there, off.
            UsersEfi efi;
            efi.acpi = PlistDict{{u"Add"_s, PlistArray{}},
                                 {u"Patch"_s, PlistArray{openCoreRename(
                                                  u"my HPET _CRS rename"_s, QByteArray::fromHex("255F435253"),
                                                  QByteArray::fromHex("2558435253"), false, "DSDT", 1)}}};
            Expected expected;
            expected.disabled = {u"SSDT-HPET.aml"_s};
            expected.lines = {
                u"SSDT-HPET.aml 需要的改名 \"my HPET _CRS rename\" 在 config.plist 的 ACPI.Patch "
                u"中是用户已停用的条目 (保持原样)|"_s +
                    off + u"；如需使用，请同时启用这个改名和新表"_s,
                u"已启用的新表 (7): SSDT-AWAC.aml, SSDT-BAT.aml, SSDT-PLUG.aml, SSDT-RTC0-RANGE.aml, "
                u"SSDT-FixShutdown.aml, SSDT-PNLF.aml, SSDT-SleepHook.aml"_s};
            expected.offRenames = {u"HPET _STA to XSTA rename"_s};
            QTest::newRow("OpenCore: field units only, the user's rename off") << efi << expected;
        }
        {
            // Clover makes the plug-in type and these fixes itself.
            UsersEfi efi;
            efi.clover = true;
            efi.acpi = PlistDict{{u"SortedOrder"_s, PlistArray{}},
                                 {u"SSDT"_s, PlistDict{{u"Generate"_s, PlistDict{{u"PluginType"_s, true},
                                                                                 {u"PStates"_s, true}}}}},
                                 {u"DSDT"_s, PlistDict{{u"Fixes"_s, PlistDict{{u"FixHPET_0010"_s, true},
                                                                              {u"FixRTC"_s, true},
                                                                              {u"FixShutdown"_s, true},
                                                                              {u"FixUSB"_s, true}}},
                                                       {u"Patches"_s, PlistArray{}}}}};
            Expected expected;
            expected.disabled = {u"SSDT-PLUG.aml"_s, u"SSDT-HPET.aml"_s, u"SSDT-RTC0-RANGE.aml"_s,
                                 u"SSDT-FixShutdown.aml"_s};
            const QString fix = u" 已开启，Clover 自己会做同样的修复，不需要这个表："_s + off;
            expected.lines = {u"SSDT-PLUG.aml: config.plist 中的 ACPI/SSDT/Generate/PluginType"_s + fix,
                              u"SSDT-HPET.aml: config.plist 中的 ACPI/DSDT/Fixes/FixHPET_0010"_s + fix,
                              u"SSDT-RTC0-RANGE.aml: config.plist 中的 ACPI/DSDT/Fixes/FixRTC"_s + fix,
                              u"SSDT-FixShutdown.aml: config.plist 中的 ACPI/DSDT/Fixes/FixShutdown"_s + fix};
            expected.offRenames = {u"HPET _CRS to XCRS rename"_s, u"HPET _STA to XSTA rename"_s};
            QTest::newRow("Clover: Generate/PluginType and Fixes") << efi << expected;
        }
        {
            // The user's own DSDT, which Clover patches GFX0 to IGPU at boot.
            UsersEfi efi;
            efi.clover = true;
            efi.tables = {u"=DSDT.aml"_s};
            efi.acpi = PlistDict{
                {u"SortedOrder"_s, PlistArray{}},
                {u"DSDT"_s,
                 PlistDict{{u"Patches"_s, PlistArray{cloverPatch(u"GFX0 to IGPU"_s, "GFX0", "IGPU")}}}}};
            Expected expected;
            expected.disabled = {u"SSDT-PNLF.aml"_s};
            expected.lines = {u"SSDT-PNLF.aml 按固件名 GFX0 生成, 而 EFI 把它改名为 IGPU (config.plist 的 "
                              u"ACPI.DSDT.Patches \"GFX0 to IGPU\")|"_s +
                              remade};
            QTest::newRow("Clover: the user's DSDT in ACPI/patched, patched at boot") << efi << expected;
        }
        {
            // The user's DSDT patched already: it says IGPU, and no rename does.
            UsersEfi efi;
            efi.clover = true;
            efi.tables = {u"~DSDT.aml"_s};
            efi.acpi = PlistDict{{u"SortedOrder"_s, PlistArray{}},
                                 {u"DSDT"_s, PlistDict{{u"Patches"_s, PlistArray{}}}}};
            Expected expected;
            expected.disabled = {u"SSDT-PNLF.aml"_s};
            expected.lines = {
                u"SSDT-PNLF.aml 按固件的 DSDT 生成, 而 EFI 用自己的 DSDT (DSDT.aml) 取代了它, 其中没有 "
                u"\\_SB.PCI0.GFX0|"_s +
                remade};
            QTest::newRow("Clover: the user's DSDT in ACPI/patched, patched already") << efi << expected;
        }
    }

    void mergeTwice()
    {
        QFETCH(UsersEfi, efi);
        QFETCH(Expected, expected);
        QTemporaryDir root;
        const QString bootFolder = root.filePath(efi.clover ? u"EFI/CLOVER"_s : u"EFI/OC"_s);
        const QString tables = QDir(bootFolder).filePath(efi.clover ? u"ACPI/patched"_s : u"ACPI"_s);
        QVERIFY(QDir().mkpath(tables));
        const QString config = QDir(bootFolder).filePath(u"config.plist"_s);

        // The user's tables, and the configuration as it boots without them (the renames as they are).
        QStringList userTables;
        for (const QString &entry : efi.tables) {
            const QString name = entry.section(u'=', -1).section(u'~', -1);
            if (entry.startsWith(u'=') || entry.startsWith(u'~')) {
                QByteArray dsdt = readFile(QDir(_firmware).filePath(u"DSDT.aml"_s));
                if (entry.startsWith(u'~')) {
                    dsdt.replace("GFX0", "IGPU");
                    // The user's compiler sums it again.
                    dsdt[9] = '\0';
                    char sum = 0;
                    for (const char byte : std::as_const(dsdt))
                        sum = char(sum + byte);
                    dsdt[9] = char(-sum);
                }
                writeFile(QDir(tables).filePath(name), dsdt);
                continue;
            }
            const IaslTable table = IaslFixture::compileFile(
                IaslFixture::fixturePath(u"patch"_s, entry.section(u'=', 0, 0)), u"SSDT"_s);
            QVERIFY2(table.ok(), qPrintable(table.error));
            writeFile(QDir(tables).filePath(name), table.raw);
            userTables << name;
        }
        PlistDict acpi = efi.acpi;
        PlistDict document =
            efi.clover ? PlistDict{{u"ACPI"_s, acpi},
                                   {u"SMBIOS"_s, PlistDict{{u"ProductName"_s, u"MacBookPro15,2"_s}}}}
                       : PlistDict{{u"ACPI"_s, acpi}, {u"PlatformInfo"_s, PlistDict{{u"Automatic"_s, true}}}};
        if (efi.clover) {
            PlistArray order;
            for (const QString &name : userTables)
                order << name;
            document.find(u"ACPI"_s)->asDict().insert(u"SortedOrder"_s, order);
        }
        QVERIFY(PlistParser().savePlist(config, document));
        PlistDict without = document;
        without.find(u"ACPI"_s)->asDict().insert(efi.clover ? u"SortedOrder"_s : u"Add"_s, PlistArray());
        const QString bare = root.filePath(u"without-the-users-tables.plist"_s);
        QVERIFY(PlistParser().savePlist(bare, without));
        QVERIFY(QFile::copy(bare, QDir(bootFolder).filePath(u"bare.plist"_s)));

        QString error;
        const EfiLoad::Tables before = boot(config, efi.clover, root.filePath(u"boot-before"_s));
        QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
        const EfiLoad::Tables bareTables =
            boot(QDir(bootFolder).filePath(u"bare.plist"_s), efi.clover, root.filePath(u"boot-bare"_s));
        QVERIFY2(bareTables.error.isEmpty(), qPrintable(bareTables.error));
        QVERIFY(QFile::remove(QDir(bootFolder).filePath(u"bare.plist"_s)));
        // The methods the user's own tables bring.
        QMap<QString, int> usersMethods = EfiLoad::methods(before, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QMap<QString, int> bareMethods = EfiLoad::methods(bareTables, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (auto it = bareMethods.cbegin(); it != bareMethods.cend(); ++it)
            usersMethods.remove(it.key());
        QCOMPARE(usersMethods.isEmpty(), userTables.isEmpty());
        const QMap<QString, QString> answeredBefore = EfiLoad::evaluate(before, usersMethods, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Something of the user's answers on the user's own EFI: the check below weighs something.
        QCOMPARE(std::count(answeredBefore.cbegin(), answeredBefore.cend(), QString()) > 0,
                 !userTables.isEmpty());
        qInfo("%s", qPrintable(u"methods of the user's tables: "_s +
                               QStringList(answeredBefore.keys()).join(u", "_s)));
        const EfiLoad::Loaded loadedBefore = EfiLoad::load(before);
        QVERIFY2(loadedBefore.error.isEmpty(), qPrintable(loadedBefore.error));
        QMap<QString, QByteArray> usersFiles;
        for (const QString &name : userTables)
            usersFiles.insert(name, readFile(QDir(tables).filePath(name)));

        const ToolRun first = ToolRun::of({u"--merge"_s, config, _results, _firmware});
        QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
        for (const QString &line : expected.lines)
            QVERIFY2(first.holding(line.split(u'|')).size() == 1,
                     qPrintable(line + u"\n\n"_s + first.describe()));
        for (const QString &table : expected.warnedOnce)
            QVERIFY2(first.holding({u"[WARNING] "_s, table}).size() == 1,
                     qPrintable(table + u"\n\n"_s + first.describe()));

        // What the configuration holds now.
        const PlistDict merged = PlistParser().loadPlist(config).map;
        QStringList off;
        if (efi.clover) {
            for (const PlistValue &name : at(merged, {u"ACPI"_s, u"DisabledAML"_s})->toArray())
                off << name.toString();
        } else {
            for (const PlistValue &entry : at(merged, {u"ACPI"_s, u"Add"_s})->toArray()) {
                if (!entry.toDict().value(u"Enabled"_s).toBoolean())
                    off << entry.toDict().value(u"Path"_s).toString();
            }
        }
        off.sort();
        QStringList disabled = expected.disabled;
        disabled.sort();
        QCOMPARE(off, disabled);
        const PlistValue *patches = at(merged, efi.clover ? QStringList{u"ACPI"_s, u"DSDT"_s, u"Patches"_s}
                                                          : QStringList{u"ACPI"_s, u"Patch"_s});
        const PlistArray usersPatches =
            (at(document, efi.clover ? QStringList{u"ACPI"_s, u"DSDT"_s, u"Patches"_s}
                                     : QStringList{u"ACPI"_s, u"Patch"_s})
                 ->toArray());
        // The user's entries first, as they were; then the new ones.
        QCOMPARE(patches->toArray().mid(0, usersPatches.size()), usersPatches);
        for (const QString &comment : expected.offRenames) {
            bool found = false;
            for (const PlistValue &entry : patches->toArray()) {
                if (entry.toDict().value(u"Comment"_s).toString() != comment)
                    continue;
                found = true;
                const bool on = efi.clover ? !entry.toDict().value(u"Disabled"_s).toBoolean()
                                           : entry.toDict().value(u"Enabled"_s).toBoolean();
                QVERIFY2(!on, qPrintable(comment));
            }
            QVERIFY2(found, qPrintable(comment));
        }
        for (const QString &name : userTables)
            QVERIFY2(readFile(QDir(tables).filePath(name)) == usersFiles.value(name), qPrintable(name));
        for (const QString &name : expected.renamedTables)
            QVERIFY2(QFileInfo::exists(QDir(tables).filePath(name)), qPrintable(name));
        QVERIFY2(first.out.contains(u"=> 合并摘要:"_s), qPrintable(first.describe()));

        // The merged EFI: nothing of the user's stops answering, no new load error.
        const EfiLoad::Tables after = boot(config, efi.clover, root.filePath(u"boot-after"_s));
        QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
        const QMap<QString, QString> answeredAfter = EfiLoad::evaluate(after, usersMethods, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (auto it = answeredBefore.cbegin(); it != answeredBefore.cend(); ++it) {
            if (it.value().isEmpty())
                QVERIFY2(answeredAfter.value(it.key()).isEmpty(),
                         qPrintable(it.key() + u" answered before, now: "_s + answeredAfter.value(it.key())));
        }
        const EfiLoad::Loaded loadedAfter = EfiLoad::load(after);
        QVERIFY2(loadedAfter.error.isEmpty(), qPrintable(loadedAfter.error));
        QStringList added;
        for (const QString &line : loadedAfter.errors) {
            if (!loadedBefore.errors.contains(line))
                added << line;
        }
        QVERIFY2(added.isEmpty(), qPrintable(added.join(u'\n') + u"\n\n"_s + after.names.join(u'\n')));

        // The same results again: nothing to change, nothing written.
        const auto once = treeSnapshot(root.path());
        const ToolRun second = ToolRun::of({u"--merge"_s, config, _results, _firmware});
        QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
        const auto twice = treeSnapshot(root.path());
        QVERIFY2(twice == once, qPrintable(treeChanges(once, twice)));
        QVERIFY2(second.holding({u"=> 无需合并: "_s, u"未写入任何文件"_s}).size() == 1,
                 qPrintable(second.describe()));
        QVERIFY(!second.out.contains(u"正在备份当前config配置文件"_s));
    }
};

QTEST_GUILESS_MAIN(TestMergeUsersEfi)
#include "tst_mergeusersefi.moc"
