// The namespace the booted tables build, held to acpiexec loading the same tables: guards
// evaluated where their table loads, objects created twice, references that find nothing (at
// load and when methods run), device ids, and the nearest real path for a missing one.
#include "support/EfiFixture.h"
#include "support/EfiLoad.h"

#include "acpi/DSDT.h"
#include "acpi/TableHeader.h"
#include "efi/BootedNamespace.h"
#include "efi/TableReader.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order and any repeats of collisions(), so a test can ask with contains() whether one
// path was made twice, whichever tables made it.
QStringList collided(const BootedNamespace &space)
{
    QStringList objects;
    for (const BootedNamespace::Collision &collision : space.collisions())
        objects << collision.object;
    return objects;
}

} // namespace

// The tables are compiled once in initTestCase and shared. Each test puts some of them into an EFI
// of its own, boots it with EfiFixture::boot and hands the result to BootedNamespace::of. Two
// tests also write the same booted tables out for acpiexec, so the program's answer and the
// interpreter's are compared on the same bytes. In the table numbers below the DSDT comes first,
// so added tables count from 1.
class TestBootedNamespace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        // The short names are the keys the tests pass to _tables.value(). QHash::value gives an
        // empty array for a key it lacks, so the lookup itself does not report a misspelt name.
        for (const auto &[name, fixture] :
             QList<std::pair<QString, QString>>{{u"sbrg"_s, u"firmware_dsdt_sbrg_ec0.asl"_s},
                                                {u"pc00"_s, u"firmware_dsdt_pc00_lpc0.asl"_s},
                                                {u"shared"_s, u"ssdt_ec_sta_guarded_by_absence.asl"_s},
                                                {u"plain"_s, u"ssdt_ec_sta_plain.asl"_s},
                                                {u"older"_s, u"ssdt_names_older_paths.asl"_s}}) {
            _tables.insert(name, EfiFixture::compile(fixture, u"SSDT"_s, &error));
            // A failure here ends initTestCase, and Qt Test then runs none of the tests, so they
            // can rely on all five tables being there.
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        // The loader has to exist first, because the reader is built from *_loader.
        _loader = std::make_unique<DSDT>(false, true);
        _reader = std::make_unique<TableReader>(*_loader);
    }

    // The shared SSDT-EC makes EC0._STA where nothing made one before it: loaded before the new
    // table the two collide (acpiexec: AE_ALREADY_EXISTS), loaded after it its guard keeps it out.
    void guardsInLoadOrder_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("collision");
        QTest::newRow("shared SSDT-EC first")
            << QStringList{u"SSDT-EC.aml"_s, u"SSDT-EC-TABRI.aml"_s} << true;
        QTest::newRow("new table first") << QStringList{u"SSDT-EC-TABRI.aml"_s, u"SSDT-EC.aml"_s} << false;
    }
    void guardsInLoadOrder()
    {
        QFETCH(QStringList, order);
        QFETCH(bool, collision);
        // The load order comes from this list alone. The files handed to EfiFixture::make are the
        // same in both rows.
        PlistArray add;
        for (const QString &name : std::as_const(order))
            add << EfiFixture::add(name);
        QString error;
        const EfiFixture::Efi efi = EfiFixture::make(PlistType::openCore, EfiFixture::openCore(add),
                                                     {{u"SSDT-EC.aml"_s, _tables.value(u"shared"_s)},
                                                      {u"SSDT-EC-TABRI.aml"_s, _tables.value(u"plain"_s)}},
                                                     {{u"DSDT.aml"_s, _tables.value(u"sbrg"_s)}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(efi);
        const BootedNamespace space = BootedNamespace::of(booted, *_reader);
        QVERIFY(space.unread().isEmpty());
        const QString sta = u"\\_SB.PCI0.SBRG.EC0._STA"_s;
        QCOMPARE(collided(space).contains(sta), collision);
        // Only the shared table has a guard that can keep an object out. With the new table first,
        // table 1 makes _STA, and table 2 finds it and skips its own: one entry in notMade,
        // declaredBy gives {1}. The other way round both make it: notMade is empty, declaredBy
        // gives {1, 2}.
        QCOMPARE(space.notMade().size(), collision ? 0 : 1);
        if (!collision) {
            // The size compared above returns from the test when it is wrong, so first() is not
            // called on an empty list. The false in the guard is the state it asks for: the path
            // must be absent.
            QCOMPARE(space.notMade().first().object, sta);
            QCOMPARE(space.notMade().first().guard, (TableDeclarations::Guard{sta, false}));
            QCOMPARE(space.declaredBy(sta), QList<int>{1});
        } else {
            QCOMPARE(space.declaredBy(sta), (QList<int>{1, 2}));
        }

        // Now the same booted tables go to acpiexec. loaded.error means the load could not be
        // carried out, while loaded.errors holds the lines reported during it, which the collision
        // row expects to find.
        const EfiLoad::Loaded loaded =
            EfiLoad::load(EfiFixture::written(booted, efi.root->filePath(u"boot"_s)));
        QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
        const bool exists =
            std::any_of(loaded.errors.cbegin(), loaded.errors.cend(), [](const QString &line) {
                // Both texts must stand in one line, or a collision of some other object would
                // count as this one. The path is matched without its leading backslash.
                return line.contains(u"AE_ALREADY_EXISTS"_s) && line.contains(u"_SB.PCI0.SBRG.EC0._STA"_s);
            });
        QCOMPARE(exists, collision);
    }

    // A table made for another board on this one: what it opens is not there when it loads
    // (acpiexec: AE_NOT_FOUND while loading), what a method notifies is not there when it runs
    // (AE_NOT_FOUND from that method alone); a lone segment is found above the method, and what
    // the method first tests with CondRefOf is no reference.
    void referencesAsAcpiexecFindsThem()
    {
        QString error;
        const EfiFixture::Efi efi =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore({EfiFixture::add(u"SSDT-OLD.aml"_s)}),
                             {{u"SSDT-OLD.aml"_s, _tables.value(u"older"_s)}},
                             {{u"DSDT.aml"_s, _tables.value(u"pc00"_s)}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(efi);
        const BootedNamespace space = BootedNamespace::of(booted, *_reader);

        QSet<QString> failingMethods;
        QStringList scopes;
        // SSDT-OLD is the only added table, so every missing reference must come from table 1. One
        // from the DSDT would fail the test here.
        for (const BootedNamespace::Missing &missing : space.missing()) {
            QCOMPARE(missing.table, 1);
            // A set, because one method may miss several references and still fails only once. The
            // scopes go into a list, so the comparison after the loop also catches one reported
            // twice.
            if (missing.kind == BootedNamespace::Missing::Kind::method)
                failingMethods.insert(missing.method);
            if (missing.kind == BootedNamespace::Missing::Kind::scope) {
                scopes << missing.name;
                QCOMPARE(missing.nearest, u"\\_SB.PC00.LPC0"_s);
            }
            if (missing.name == u"\\_PR.CPU0"_s)
                QCOMPARE(missing.nearest, u"\\_SB.PR00"_s);
        }
        QCOMPARE(scopes, QStringList{u"\\_SB.PCI0.LPCB"_s});
        // A lone segment is looked for in the scope itself and then in each parent: below FIND,
        // SENS, EC0 and LPC0 there is no LPC0, below PC00 there is.
        QCOMPARE(space.resolve(u"LPC0"_s, u"\\_SB.PC00.LPC0.EC0.SENS.FIND"_s), u"\\_SB.PC00.LPC0"_s);

        const EfiLoad::Tables tables = EfiFixture::written(booted, efi.root->filePath(u"boot"_s));
        const EfiLoad::Loaded loaded = EfiLoad::load(tables);
        QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
        QVERIFY(std::any_of(loaded.errors.cbegin(), loaded.errors.cend(), [](const QString &line) {
            return line.contains(u"[\\_SB.PCI0.LPCB]"_s) && line.contains(u"AE_NOT_FOUND"_s);
        }));
        // The methods are listed first because evaluate() takes that list. Both calls use the
        // tables already written out for the load.
        const QMap<QString, int> methods = EfiLoad::methods(tables, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QMap<QString, QString> results = EfiLoad::evaluate(tables, methods, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> notFound;
        for (auto it = results.cbegin(); it != results.cend(); ++it) {
            // Only this exact result counts; a method that ends in another way is left out. key()
            // puts acpiexec's path into the form the declarations use, so the two sets can be
            // compared.
            if (it.value() == u"AE_NOT_FOUND"_s)
                notFound.insert(TableDeclarations::key(it.key()));
        }
        // Equal sets mean that the program names no method acpiexec runs without this error, and
        // leaves out none that fails with it. The next line fixes the answer itself, since two
        // empty sets would be equal too.
        QCOMPARE(failingMethods, notFound);
        QCOMPARE(notFound, QSet<QString>{u"\\_SB.PMCK"_s});
    }

    void deviceIdsAndNearestPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("nearest");
        QTest::newRow("processor by its number") << u"\\_PR.CPU0"_s << u"\\_SB.PR00"_s;
        QTest::newRow("the second processor") << u"\\_PR.CPU1"_s << u"\\_SB.PR01"_s;
        QTest::newRow("PCI root") << u"\\_SB.PCI0"_s << u"\\_SB.PC00"_s;
        QTest::newRow("LPC bridge below it") << u"\\_SB.PCI0.LPCB"_s << u"\\_SB.PC00.LPC0"_s;
        QTest::newRow("down to the EC") << u"\\_SB.PCI0.LPCB.EC0"_s << u"\\_SB.PC00.LPC0.EC0"_s;
        // The answer ends at the last segment that has a counterpart: PCI0 leads to PC00 and LPCB
        // to LPC0, but XXXX has none, so YYYY adds nothing.
        QTest::newRow("as far as one is found") << u"\\_SB.PCI0.LPCB.XXXX.YYYY"_s << u"\\_SB.PC00.LPC0"_s;
        // A path that exists comes back unchanged, even when it names an object inside a device
        // rather than a device.
        QTest::newRow("one that exists") << u"\\_SB.PR01._UID"_s << u"\\_SB.PR01._UID"_s;
        // Without a counterpart for the first segment the answer is an empty string, not the root.
        QTest::newRow("nothing on the way") << u"\\QQQQ.RRRR"_s << QString();
    }
    void deviceIdsAndNearestPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, nearest);
        QString error;
        // No table is added, so the DSDT alone builds the namespace. That is why collisions() and
        // missing() have to be empty at the end of each row.
        const EfiFixture::Efi efi = EfiFixture::make(PlistType::openCore, EfiFixture::openCore({}), {},
                                                     {{u"DSDT.aml"_s, _tables.value(u"pc00"_s)}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedNamespace space = BootedNamespace::of(EfiFixture::boot(efi), *_reader);
        QCOMPARE(space.nearest(path), nearest);
        // The main id stands apart from the compatible ones, and those are compared in order.
        QCOMPARE(space.ids(u"\\_SB.PC00.LPC0.EC0"_s),
                 (TableDeclarations::DeviceIds{u"PNP0C09"_s, {u"PNP0C0A"_s, u"ACPI0003"_s}}));
        QCOMPARE(space.ids(u"\\_SB.PC00"_s), (TableDeclarations::DeviceIds{u"PNP0A08"_s, {u"PNP0A03"_s}}));
        // ACPI0007 is the id of a processor device. Both processors are expected, in this order.
        QCOMPARE(space.devicesWithId(u"ACPI0007"_s), (QStringList{u"\\_SB.PR00"_s, u"\\_SB.PR01"_s}));
        QVERIFY(space.collisions().isEmpty());
        QVERIFY(space.missing().isEmpty());
    }

    // Read once per content: a second reading of the same machine (a merge after a check)
    // decompiles nothing, and a what-if decompiles only the table it changes.
    void decompilesOncePerContent()
    {
        QString error;
        const EfiFixture::Efi efi =
            EfiFixture::make(PlistType::openCore, EfiFixture::openCore({EfiFixture::add(u"SSDT-EC.aml"_s)}),
                             {{u"SSDT-EC.aml"_s, _tables.value(u"shared"_s)}},
                             {{u"DSDT.aml"_s, _tables.value(u"sbrg"_s)}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A reader of its own, because _reader may already know these tables from earlier tests
        // and its count would not start at zero.
        const TableReader reader(*_loader);
        const BootedAcpi booted = EfiFixture::boot(efi);
        (void)BootedNamespace::of(booted, reader);
        // One for the DSDT and one for SSDT-EC.aml.
        QCOMPARE(reader.decompiles(), 2);
        (void)BootedNamespace::of(EfiFixture::boot(efi), reader);
        // The second boot makes a new BootedAcpi with the same bytes. The count stays at 2, so
        // what was read is found by content and not by the object that holds it.
        QCOMPARE(reader.decompiles(), 2);
        const BootedAcpi next = booted.with(BootedAcpi::WhatIf{
            {}, {}, {}, {{u"SSDT-EC-TABRI.aml"_s, _tables.value(u"plain"_s), {}, true}}, {}});
        const BootedNamespace space = BootedNamespace::of(next, reader);
        // Two tables are known already and only the added one is new: 2 + 1 = 3.
        QCOMPARE(reader.decompiles(), 3);
        // The collision also shows that the added table loads after SSDT-EC.aml. Before it, the
        // guard would have kept the shared _STA out.
        QVERIFY(collided(space).contains(u"\\_SB.PCI0.SBRG.EC0._STA"_s));
    }

    // A booted table iasl cannot read is said as unread; the others build the namespace as before.
    void aTableIaslCannotRead()
    {
        // A method whose name is cut off: iasl gives up on it.
        QByteArray bad = _tables.value(u"plain"_s).left(36) + QByteArray("\x14\x05"
                                                                         "AB",
                                                                         4);
        // The length field is four bytes at offset 4, lowest byte first. The table is now 36 + 4 =
        // 40 bytes, which fits in the lowest byte, so the other three are cleared of the old
        // length.
        bad[4] = char(bad.size());
        bad[5] = bad[6] = bad[7] = 0;
        // Comes last, because the checksum covers the whole table, the length field included.
        TableHeader::fixChecksum(bad);
        QString error;
        const EfiFixture::Efi efi = EfiFixture::make(
            PlistType::openCore,
            EfiFixture::openCore({EfiFixture::add(u"SSDT-BAD.aml"_s), EfiFixture::add(u"SSDT-EC.aml"_s)}),
            {{u"SSDT-BAD.aml"_s, bad}, {u"SSDT-EC.aml"_s, _tables.value(u"plain"_s)}},
            {{u"DSDT.aml"_s, _tables.value(u"sbrg"_s)}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const BootedAcpi booted = EfiFixture::boot(efi);
        // The unreadable table still boots; only reading it fails.
        QCOMPARE(booted.tables().size(), 3);
        const BootedNamespace space = BootedNamespace::of(booted, *_reader);
        QCOMPARE(space.unread().size(), 1);
        // It keeps its number, so the good table after it stays number 2 and is not moved up to 1.
        QCOMPARE(space.unread().first().table, 1);
        QVERIFY(!space.unread().first().problem.isEmpty());
        QVERIFY(!space.declarations(1));
        QCOMPARE(space.declaredBy(u"\\_SB.PCI0.SBRG.EC0._STA"_s), QList<int>{2});
    }

private:
    // Filled in initTestCase and only read afterwards. Members are destroyed in reverse order, so
    // _reader goes before the _loader it was built from; keep the two in this order.
    QHash<QString, QByteArray> _tables;
    std::unique_ptr<DSDT> _loader;
    std::unique_ptr<TableReader> _reader;
};

QTEST_GUILESS_MAIN(TestBootedNamespace)
#include "tst_bootednamespace.moc"
