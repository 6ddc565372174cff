// What a results folder was made for: the record of the EFI its tables were loaded as booted
// under, read back, and what differs when the results go into an EFI: another one, the same one
// changed since (which file), or none recorded while the tables are loaded as an EFI boots. The
// program's own earlier tables and their renames are no change: a merge of the results puts them.
#include "support/EfiFixture.h"
#include "support/MergeBoot.h"
#include "support/SpecialFiles.h"
#include "support/TestFiles.h"

#include "acpi/PlistParser.h"
#include "efi/ResultsOrigin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Kind = ResultsOrigin::Difference::Kind;

QByteArray usersTable(const QByteArray &body)
{
    QByteArray table = TestFiles::programTable(body);
    return table.replace(10, 6, "USER  ");
}

// An OpenCore EFI with one table of the user's and one rename.
EfiFixture::Efi usersEfi(QString *error)
{
    const PlistDict config = EfiFixture::openCore(
        {EfiFixture::add(u"SSDT-USER.aml"_s)}, {MergeBoot::openCoreRename(u"EC0 to EC"_s, "EC0_", "EC__")});
    return EfiFixture::make(PlistType::openCore, config, {{u"SSDT-USER.aml"_s, usersTable("user")}}, {},
                            error);
}

ResultsOrigin originOf(const QString &config)
{
    const EfiConfig read = EfiConfig::read(config);
    return ResultsOrigin::of(read, EfiFolder::read(read));
}

// The record of `config` as it is now, written into a results folder.
bool record(const QString &config, const QString &results)
{
    if (!QDir().mkpath(results))
        return false;
    TestFiles::writeFile(QDir(results).filePath(ResultsOrigin::recordName), originOf(config).recordBytes());
    return true;
}

// The configuration changed as `change` says, saved again.
bool edit(const QString &config, const std::function<void(PlistDict &acpi)> &change)
{
    PlistDict document = PlistParser().loadPlist(config).map;
    change(document.find(u"ACPI"_s)->asDict());
    return PlistParser().savePlist(config, document);
}

} // namespace

class TestResultsOrigin : public QObject {
    Q_OBJECT

private slots:
    // The record reads back as written; anything else is no record.
    void record()
    {
        QString error;
        const EfiFixture::Efi efi = usersEfi(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const ResultsOrigin origin = originOf(efi.config);
        QCOMPARE(origin.configPath, QDir::cleanPath(efi.config));
        QCOMPARE(origin.loader, PlistType::openCore);
        QCOMPARE(origin.tables.size(), 1);
        QCOMPARE(origin.tables.first().path, u"ACPI/SSDT-USER.aml"_s);
        QCOMPARE(origin.tables.first().digest.size(), 64);
        QCOMPARE(ResultsOrigin::fromRecord(origin.recordBytes()), std::optional<ResultsOrigin>(origin));

        for (const QByteArray &bytes :
             {QByteArray(), QByteArray("{}"), QByteArray("[1]"),
              QByteArray(origin.recordBytes()).replace("\"version\":1", "\"version\":2"),
              QByteArray(origin.recordBytes()).replace("OpenCore", "Other"),
              QByteArray(origin.recordBytes()).replace(efi.config.toUtf8(), "EFI/OC/config.plist")})
            QVERIFY2(!ResultsOrigin::fromRecord(bytes), bytes.constData());

        // A link in the record's place is no record of ours.
        const QString results = efi.root->filePath(u"Results"_s);
        QVERIFY(QDir().mkpath(results));
        const QString elsewhere = efi.root->filePath(u"elsewhere.json"_s);
        TestFiles::writeFile(elsewhere, origin.recordBytes());
        QVERIFY(QFile::link(elsewhere, QDir(results).filePath(ResultsOrigin::recordName)));
        QVERIFY(!ResultsOrigin::readFrom(results));
        QCOMPARE(ResultsOrigin::check(results, efi.config, {}), ResultsOrigin::Difference{});
    }

    // What a merge is told, by what the results were made for.
    void check()
    {
        QString error;
        const EfiFixture::Efi efi = usersEfi(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const EfiFixture::Efi other = usersEfi(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString results = efi.root->filePath(u"Results"_s);
        QVERIFY(QDir().mkpath(results));

        // Made on the bare firmware: nothing to say, unless the tables are loaded as an EFI boots.
        QCOMPARE(ResultsOrigin::check(results, efi.config, {}), ResultsOrigin::Difference{});
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config),
                 (ResultsOrigin::Difference{Kind::madeOnFirmware, {}, {}, efi.config}));

        QVERIFY(::record(efi.config, results));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config), ResultsOrigin::Difference{});
        // The same file however it is spelt.
        QCOMPARE(ResultsOrigin::check(results, efi.root->filePath(u"EFI/OC/../OC/config.plist"_s), {}),
                 ResultsOrigin::Difference{});
        QCOMPARE(ResultsOrigin::check(results, other.config, other.config),
                 (ResultsOrigin::Difference{Kind::otherEfi, QDir::cleanPath(efi.config), {}, {}}));

        // The configuration's other sections, its formatting, the program's own tables and
        // their renames: the EFI the results were made for still.
        QVERIFY(edit(efi.config, [](PlistDict &acpi) {
            acpi.find(u"Add"_s)->asArray() << EfiFixture::add(u"SSDT-BAT.aml"_s);
            acpi.find(u"Patch"_s)->asArray()
                << MergeBoot::openCoreRename(u"GBST to XBST - requires SSDT-BAT.aml"_s, "GBST", "XBST");
            acpi.find(u"Quirks"_s)->asDict().insert(u"FadtEnableReset"_s, true);
        }));
        TestFiles::writeFile(QDir(efi.tables).filePath(u"SSDT-BAT.aml"_s), TestFiles::programTable("bat"));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config), ResultsOrigin::Difference{});

        // A rename of the user's changed.
        QVERIFY(edit(efi.config, [](PlistDict &acpi) {
            acpi.find(u"Patch"_s)->asArray().first().asDict().insert(u"Enabled"_s, false);
        }));
        QCOMPARE(
            ResultsOrigin::check(results, efi.config, efi.config),
            (ResultsOrigin::Difference{Kind::changed, QDir::cleanPath(efi.config), u"config.plist"_s, {}}));
        QVERIFY(::record(efi.config, results));

        // One of the user's tables changed, or is gone.
        TestFiles::writeFile(QDir(efi.tables).filePath(u"SSDT-USER.aml"_s), usersTable("edited"));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config),
                 (ResultsOrigin::Difference{
                     Kind::changed, QDir::cleanPath(efi.config), u"ACPI/SSDT-USER.aml"_s, {}}));
        QVERIFY(QFile::remove(QDir(efi.tables).filePath(u"SSDT-USER.aml"_s)));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config).file, u"ACPI/SSDT-USER.aml"_s);

        // A configuration that no longer reads.
        TestFiles::writeFile(efi.config, "not a plist");
        QCOMPARE(ResultsOrigin::check(results, efi.config, {}).kind, Kind::changed);
    }

    // Clover loads its folder whole: a table put there counts, one of the program's does not; nor
    // does the SortedOrder a merge writes, listing what the folder holds.
    void cloverFolder()
    {
        QString error;
        const PlistDict config{{u"ACPI"_s, PlistDict{{u"DSDT"_s, PlistDict{{u"Patches"_s, PlistArray()}}}}},
                               {u"SMBIOS"_s, PlistDict{{u"ProductName"_s, u"MacBookPro15,2"_s}}}};
        const EfiFixture::Efi efi = EfiFixture::make(PlistType::clover, config,
                                                     {{u"SSDT-USER.aml"_s, usersTable("user")}}, {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString results = efi.root->filePath(u"Results"_s);
        QVERIFY(::record(efi.config, results));
        QCOMPARE(originOf(efi.config).loader, PlistType::clover);
        TestFiles::writeFile(QDir(efi.tables).filePath(u"SSDT-PLUG.aml"_s), TestFiles::programTable("p"));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config), ResultsOrigin::Difference{});
        TestFiles::writeFile(QDir(efi.tables).filePath(u"SSDT-MINE.aml"_s), usersTable("mine"));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config),
                 (ResultsOrigin::Difference{
                     Kind::changed, QDir::cleanPath(efi.config), u"ACPI/patched/SSDT-MINE.aml"_s, {}}));
        QVERIFY(QFile::remove(QDir(efi.tables).filePath(u"SSDT-MINE.aml"_s)));

        QVERIFY(edit(efi.config, [](PlistDict &acpi) {
            acpi.insert(u"SortedOrder"_s, PlistArray{u"SSDT-USER.aml"_s, u"SSDT-PLUG.aml"_s});
            acpi.insert(u"DisabledAML"_s, PlistArray());
        }));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config), ResultsOrigin::Difference{});
        // One that leaves the user's table out is another EFI.
        QVERIFY(edit(efi.config,
                     [](PlistDict &acpi) { acpi.insert(u"SortedOrder"_s, PlistArray{u"SSDT-PLUG.aml"_s}); }));
        QCOMPARE(ResultsOrigin::check(results, efi.config, efi.config).file, u"config.plist"_s);
    }
};

QTEST_GUILESS_MAIN(TestResultsOrigin)
#include "tst_resultsorigin.moc"
