// The EFI folder read once: the table files a configuration names, found as a FAT volume finds
// them, their bytes and the digests of exactly those bytes, the program's own tables, and every
// link on the way that leads out of the folder refused, never read through.
#include "acpi/PlistParser.h"
#include "efi/EfiFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A table of the program's own (OEM id "TABRI").
QByteArray ourTable()
{
    QByteArray bytes(40, '\0');
    bytes.replace(0, 4, "SSDT");
    bytes[4] = 40;
    bytes.replace(10, 6, "TABRI ");
    return bytes;
}

QByteArray userTable(char tag)
{
    QByteArray bytes(40, tag);
    bytes.replace(0, 4, "SSDT");
    bytes.replace(4, 4, QByteArray("\x28\0\0\0", 4));
    bytes.replace(10, 6, "ACDT  ");
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// EFI/OC/config.plist adding `paths`, in a fresh folder.
struct OpenCoreEfi {
    QTemporaryDir root;
    QString oc;
    QString acpi;

    explicit OpenCoreEfi(const QStringList &paths)
    {
        oc = root.filePath(u"EFI/OC"_s);
        acpi = oc + u"/ACPI"_s;
        QDir().mkpath(acpi);
        PlistArray add;
        for (const QString &path : paths)
            add.append(PlistDict{{u"Enabled"_s, true}, {u"Path"_s, path}});
        const PlistDict config{{u"ACPI"_s, PlistDict{{u"Add"_s, add}}}, {u"PlatformInfo"_s, PlistDict()}};
        if (!PlistParser().savePlist(oc + u"/config.plist"_s, config))
            qFatal("cannot write the configuration");
    }
    [[nodiscard]] EfiFolder read() const { return EfiFolder::read(EfiConfig::read(oc + u"/config.plist"_s)); }
};

} // namespace

class TestEfiFolder : public QObject {
    Q_OBJECT

private slots:
    // Each file an entry names, read once, its digest of the bytes read; the listing beside it.
    void filesTheConfigurationNames()
    {
        OpenCoreEfi efi({u"SSDT-A.aml"_s, u"SSDT-B.aml"_s, u"SSDT-GONE.aml"_s});
        writeFile(efi.acpi + u"/SSDT-A.aml"_s, userTable('a'));
        writeFile(efi.acpi + u"/SSDT-B.aml"_s, userTable('b'));
        writeFile(efi.acpi + u"/SSDT-UNLISTED.aml"_s, userTable('u'));
        const EfiFolder folder = efi.read();
        QVERIFY(folder.tableFolderExists());
        QCOMPARE(folder.tableNames(),
                 (QStringList{u"SSDT-A.aml"_s, u"SSDT-B.aml"_s, u"SSDT-UNLISTED.aml"_s}));
        QCOMPARE(folder.files.size(), 3);
        const EfiFolder::File *a = folder.file(u"SSDT-A.aml"_s);
        QVERIFY(a && a->ok());
        QCOMPARE(a->bytes, userTable('a'));
        QCOMPARE(a->digest, TableOwnership::digest(userTable('a')));
        QCOMPARE(a->relative, u"ACPI/SSDT-A.aml"_s);
        QVERIFY(!a->ours);
        const EfiFolder::File *gone = folder.file(u"SSDT-GONE.aml"_s);
        QVERIFY(gone && !gone->ok());
        QCOMPARE(gone->problem, FileReader::Problem::missing);
        QVERIFY(!folder.file(u"SSDT-UNLISTED.aml"_s)); // named by no entry
        QVERIFY(folder.refusals.isEmpty());
        // What a writer checks again: the configuration, the record, the folder and each file.
        const auto observed = [&](const QString &path) {
            return std::find_if(folder.observations.cbegin(), folder.observations.cend(),
                                [&](const EfiObservation &o) { return o.path == path; });
        };
        QVERIFY(observed(efi.oc + u"/config.plist"_s) != folder.observations.cend());
        const auto aSeen = observed(a->path);
        QVERIFY(aSeen != folder.observations.cend());
        QCOMPARE(*aSeen, EfiObservation::of(a->path));
        QCOMPARE(observed(gone->path)->kind, EfiObservation::Kind::absent);
    }

    // The loader finds a name whatever its case, as a FAT volume does.
    void namesFoundAsFatFindsThem()
    {
        OpenCoreEfi efi({u"ssdt-ec.aml"_s});
        writeFile(efi.acpi + u"/SSDT-EC.aml"_s, userTable('e'));
        const EfiFolder folder = efi.read();
        const EfiFolder::File *file = folder.file(u"SSDT-EC.AML"_s);
        QVERIFY(file && file->ok());
        QCOMPARE(file->name, u"ssdt-ec.aml"_s);
        QVERIFY(file->path.endsWith(u"/SSDT-EC.aml"_s));
    }

    // A table the owner record says the program placed, as placed: ours; edited since: the user's.
    void ownTablesByTheRecord()
    {
        OpenCoreEfi efi({u"SSDT-OURS.aml"_s, u"SSDT-EDITED.aml"_s});
        writeFile(efi.acpi + u"/SSDT-OURS.aml"_s, ourTable());
        QByteArray edited = ourTable();
        edited[39] = 1;
        writeFile(efi.acpi + u"/SSDT-EDITED.aml"_s, edited);
        const TableOwnership record = TableOwnership().after(
            {{u"ACPI/SSDT-OURS.aml"_s, ourTable()}, {u"ACPI/SSDT-EDITED.aml"_s, ourTable()}}, {}, {});
        writeFile(efi.oc + u"/"_s + TableOwnership::recordName, record.recordBytes());
        const EfiFolder folder = efi.read();
        QVERIFY2(folder.ownershipProblem.isEmpty(), qPrintable(folder.ownershipProblem));
        QVERIFY(folder.file(u"SSDT-OURS.aml"_s)->ours);
        QVERIFY(!folder.file(u"SSDT-EDITED.aml"_s)->ours);
    }

    // A link out of the folder is refused and nothing is read through it; a link that stays
    // inside is followed.
    void linksOutRefused()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath(u"SSDT-OUT.aml"_s), userTable('o'));
        OpenCoreEfi efi({u"SSDT-OUT.aml"_s, u"SSDT-IN.aml"_s, u"../../secret.aml"_s});
        writeFile(efi.acpi + u"/Real/SSDT-IN.aml"_s, userTable('i'));
        QVERIFY(QFile::link(outside.filePath(u"SSDT-OUT.aml"_s), efi.acpi + u"/SSDT-OUT.aml"_s));
        QVERIFY(QFile::link(efi.acpi + u"/Real/SSDT-IN.aml"_s, efi.acpi + u"/SSDT-IN.aml"_s));
        const EfiFolder folder = efi.read();
        const EfiFolder::File *out = folder.file(u"SSDT-OUT.aml"_s);
        QVERIFY(out && out->refused);
        QVERIFY(out->bytes.isEmpty());
        QVERIFY(!out->ok());
        const EfiFolder::File *in = folder.file(u"SSDT-IN.aml"_s);
        QVERIFY(in && in->ok());
        QCOMPARE(in->bytes, userTable('i'));
        QCOMPARE(in->kind, EfiObservation::Kind::link);
        const EfiFolder::File *up = folder.file(u"../../secret.aml"_s);
        QVERIFY(up && up->refused && up->bytes.isEmpty());
        QCOMPARE(folder.refusals.size(), 2);
    }

    // A table folder that is a link out: refused whole, no listing, nothing read.
    void tableFolderLinkedOut()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath(u"SSDT-A.aml"_s), userTable('a'));
        OpenCoreEfi efi({u"SSDT-A.aml"_s});
        QVERIFY(QDir(efi.acpi).removeRecursively());
        QVERIFY(QFile::link(outside.path(), efi.acpi));
        const EfiFolder folder = efi.read();
        QCOMPARE(folder.refusals.size(), 1);
        QCOMPARE(folder.refusals[0].place, EfiFolder::Refusal::Place::tableFolder);
        QVERIFY(folder.listing.isEmpty());
        QVERIFY(folder.files.isEmpty());
    }

    // An owner record that is a link: refused (a record written next would go through it), and
    // nothing is read through it.
    void ownerRecordLinked()
    {
        QTemporaryDir outside;
        OpenCoreEfi efi({u"SSDT-OURS.aml"_s});
        writeFile(efi.acpi + u"/SSDT-OURS.aml"_s, ourTable());
        const TableOwnership record = TableOwnership().after({{u"ACPI/SSDT-OURS.aml"_s, ourTable()}}, {}, {});
        writeFile(outside.filePath(u"record"_s), record.recordBytes());
        QVERIFY(QFile::link(outside.filePath(u"record"_s), efi.oc + u"/"_s + TableOwnership::recordName));
        const EfiFolder folder = efi.read();
        QCOMPARE(folder.refusals.size(), 1);
        QCOMPARE(folder.refusals[0].place, EfiFolder::Refusal::Place::ownerRecord);
        QVERIFY(folder.ownership.isEmpty());
        QCOMPARE(folder.observations.at(1).kind, EfiObservation::Kind::link);
    }

    // No table folder: said, nothing read; a FIFO where a table should be: a problem, no hang.
    void missingFolderAndFifo()
    {
        OpenCoreEfi efi({u"SSDT-PIPE.aml"_s});
        const QString pipe = efi.acpi + u"/SSDT-PIPE.aml"_s;
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const EfiFolder withPipe = efi.read();
        const EfiFolder::File *file = withPipe.file(u"SSDT-PIPE.aml"_s);
        QVERIFY(file && !file->ok());
        QCOMPARE(file->kind, EfiObservation::Kind::other);
        QVERIFY(!file->reason.isEmpty());

        QVERIFY(QDir(efi.acpi).removeRecursively());
        const EfiFolder missing = efi.read();
        QCOMPARE(missing.tableFolderKind, EfiObservation::Kind::absent);
        QVERIFY(!missing.tableFolderExists());
        QVERIFY(missing.files.isEmpty());
    }

    // Clover reads every .aml of ACPI/patched and the DSDT it names.
    void cloverReadsTheWholeFolder()
    {
        QTemporaryDir root;
        const QString clover = root.filePath(u"EFI/CLOVER"_s);
        writeFile(clover + u"/ACPI/patched/SSDT-A.aml"_s, userTable('a'));
        writeFile(clover + u"/ACPI/patched/DSDT-MINE.aml"_s, userTable('d'));
        writeFile(clover + u"/ACPI/patched/notes.txt"_s, "notes");
        const PlistDict config{
            {u"ACPI"_s, PlistDict{{u"DSDT"_s, PlistDict{{u"Name"_s, u"DSDT-MINE.aml"_s}}}}}};
        QVERIFY(PlistParser().savePlist(clover + u"/config.plist"_s, config));
        const EfiFolder folder = EfiFolder::read(EfiConfig::read(clover + u"/config.plist"_s));
        QVERIFY(folder.tableFolder.endsWith(u"ACPI/patched"_s));
        QVERIFY(folder.file(u"SSDT-A.aml"_s) && folder.file(u"SSDT-A.aml"_s)->ok());
        QVERIFY(folder.file(u"DSDT-MINE.aml"_s) && folder.file(u"DSDT-MINE.aml"_s)->ok());
        QVERIFY(!folder.file(u"notes.txt"_s));
        QCOMPARE(folder.files.size(), 2);
    }

    // A configuration not read has no folder.
    void nothingForAConfigurationNotRead()
    {
        QTemporaryDir root;
        const EfiFolder folder = EfiFolder::read(EfiConfig::read(root.filePath(u"config.plist"_s)));
        QVERIFY(folder.configFolder.isEmpty());
        QVERIFY(folder.files.isEmpty());
        QVERIFY(folder.observations.isEmpty());
    }

    // An observation read again sees a changed file.
    void observationsSeeChanges()
    {
        QTemporaryDir root;
        const QString path = root.filePath(u"SSDT-A.aml"_s);
        writeFile(path, userTable('a'));
        const EfiObservation before = EfiObservation::ofFile(path, userTable('a'));
        QCOMPARE(EfiObservation::of(path), before);
        writeFile(path, userTable('b'));
        QVERIFY(!(EfiObservation::of(path) == before));
        QVERIFY(QFile::remove(path));
        QCOMPARE(EfiObservation::of(path).kind, EfiObservation::Kind::absent);
        QVERIFY(QFile::link(root.filePath(u"elsewhere"_s), path));
        QCOMPARE(EfiObservation::of(path).kind, EfiObservation::Kind::link);
        QCOMPARE(EfiObservation::of(path).linkedTo, root.filePath(u"elsewhere"_s));
    }
};

QTEST_GUILESS_MAIN(TestEfiFolder)
#include "tst_efifolder.moc"
