// The links on the merge's way that lead out of the folder holding config.plist.
#include "support/TestFiles.h"

#include "efi/EfiBoundary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// initTestCase lays out one tree in a temporary folder: EFI/OC, which is the boundary, and
// elsewhere beside EFI, which is outside it. The links between them are made there once, and the
// tests then ask EfiBoundary about paths through them.
class TestEfiBoundary : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _efi;     // EFI/OC
    QString _outside; // beside the EFI

    // filePath only joins the names and follows no link, so the links are still in the path when
    // the boundary is asked.
    QString efi(const QString &path) const { return QDir(_efi).filePath(path); }
    QString outside(const QString &path) const { return QDir(_outside).filePath(path); }

private slots:
    void initTestCase()
    {
        QVERIFY(_work.isValid());
        _efi = _work.filePath(u"EFI/OC"_s);
        _outside = _work.filePath(u"elsewhere"_s);
        // mkpath makes the parents too, so EFI/OC and elsewhere come into being here. The ACPI
        // folder outside is there for the row that goes through OUT to a name below it.
        for (const QString &folder : {efi(u"ACPI"_s), efi(u"Kexts"_s), outside(u"ACPI"_s)})
            QVERIFY(QDir().mkpath(folder));
        TestFiles::writeFile(efi(u"ACPI/SSDT-A.aml"_s), "inside");
        TestFiles::writeFile(outside(u"SSDT-X.aml"_s), "outside");
        // Links of every kind an unpacked archive can carry.
        QVERIFY(QFile::link(_outside, efi(u"OUT"_s)));
        // The first argument is what the link points to, the second is the link that is made.
        QVERIFY(QFile::link(outside(u"SSDT-X.aml"_s), efi(u"ACPI/SSDT-OUT.aml"_s)));
        QVERIFY(QFile::link(efi(u"ACPI/SSDT-A.aml"_s), efi(u"ACPI/SSDT-IN.aml"_s)));
        // A relative target counts from the folder that holds the link, here ACPI, not from the
        // working directory.
        QVERIFY(QFile::link(u"SSDT-A.aml"_s, efi(u"ACPI/SSDT-REL.aml"_s)));
        // Nothing ever makes this target. Where the link leads has to decide, not whether a file
        // is there.
        QVERIFY(QFile::link(outside(u"not-yet.aml"_s), efi(u"ACPI/SSDT-DANGLING.aml"_s)));
        // The first step stays inside, at SSDT-OUT.aml, and only the second leaves. Following one
        // link only would miss it.
        QVERIFY(QFile::link(efi(u"ACPI/SSDT-OUT.aml"_s), efi(u"ACPI/SSDT-CHAIN.aml"_s)));
        QVERIFY(QFile::link(efi(u"Kexts"_s), efi(u"KEXTS-LINK"_s)));
        // From EFI/OC, where the link lies, the first .. leads to EFI and the second to the work
        // folder, which holds elsewhere.
        QVERIFY(QFile::link(u"../../elsewhere/SSDT-X.aml"_s, efi(u"ACPI-UP.aml"_s)));
    }

    void linksOnTheWay_data()
    {
        QTest::addColumn<QString>("path");    // below EFI/OC
        QTest::addColumn<QString>("link");    // below EFI/OC: the link refused, "" for none
        QTest::addColumn<QString>("leadsTo"); // below the work folder
        QTest::newRow("a file") << u"ACPI/SSDT-A.aml"_s << QString() << QString();
        QTest::newRow("a name nothing holds") << u"ACPI/SSDT-NEW.aml"_s << QString() << QString();
        QTest::newRow("the folder itself") << QString() << QString() << QString();
        QTest::newRow("a link to a table inside") << u"ACPI/SSDT-IN.aml"_s << QString() << QString();
        QTest::newRow("a relative link inside") << u"ACPI/SSDT-REL.aml"_s << QString() << QString();
        QTest::newRow("a folder link inside") << u"KEXTS-LINK/x.kext"_s << QString() << QString();
        QTest::newRow("a table that links out")
            << u"ACPI/SSDT-OUT.aml"_s << u"ACPI/SSDT-OUT.aml"_s << u"elsewhere/SSDT-X.aml"_s;
        QTest::newRow("a dangling link out")
            << u"ACPI/SSDT-DANGLING.aml"_s << u"ACPI/SSDT-DANGLING.aml"_s << u"elsewhere/not-yet.aml"_s;
        // The link named is the one on the path asked about, while leadsTo is the end of the chain
        // and not SSDT-OUT.aml in between.
        QTest::newRow("a link to a link out")
            << u"ACPI/SSDT-CHAIN.aml"_s << u"ACPI/SSDT-CHAIN.aml"_s << u"elsewhere/SSDT-X.aml"_s;
        // The link is reported with its own target, elsewhere, without the rest of the path added
        // to it.
        QTest::newRow("a folder link out, and a name below it")
            << u"OUT/ACPI/SSDT-NEW.aml"_s << u"OUT"_s << u"elsewhere"_s;
        QTest::newRow("a relative link up and out")
            << u"ACPI-UP.aml"_s << u"ACPI-UP.aml"_s << u"elsewhere/SSDT-X.aml"_s;
    }
    void linksOnTheWay()
    {
        QFETCH(QString, path);
        QFETCH(QString, link);
        QFETCH(QString, leadsTo);
        const EfiBoundary boundary(_efi);
        const std::optional<EfiBoundary::Link> found =
            boundary.linkOutside(path.isEmpty() ? _efi : efi(path));
        if (link.isEmpty()) {
            // The message looks at found before using it, since an empty optional must not be
            // dereferenced.
            QVERIFY2(!found, qPrintable(found ? found->path + u" -> "_s + found->leadsTo : QString()));
            return;
        }
        // Returns from the test when nothing was found, so the two lines below always have a value
        // to read.
        QVERIFY(found);
        QCOMPARE(found->path, efi(link));
        QCOMPARE(found->leadsTo, QDir(_work.path()).filePath(leadsTo));
    }

    // A path that is not below the folder at all, and the folder reached through a link of its own
    // (the user picked it so): the folder's own files stay inside.
    void theFolderAndBeyond()
    {
        const EfiBoundary boundary(_efi);
        const std::optional<EfiBoundary::Link> beyond = boundary.linkOutside(outside(u"SSDT-X.aml"_s));
        // There is no link on this path, yet a result is expected: lying outside is enough.
        QVERIFY(beyond);
        // contains() is given a path whose links are already followed. SSDT-IN.aml below thus
        // counts as SSDT-A.aml, which is inside.
        QVERIFY(!boundary.contains(EfiBoundary::resolved(outside(u"SSDT-X.aml"_s))));
        QVERIFY(boundary.contains(EfiBoundary::resolved(efi(u"ACPI/SSDT-IN.aml"_s))));

        const QString picked = _work.filePath(u"picked-OC"_s);
        QVERIFY(QFile::link(_efi, picked));
        // The folder's own link has to be followed as well. Otherwise its files, which really lie
        // in EFI/OC, would not seem to be below picked-OC, and each would be refused. A link out
        // from within is still found.
        const EfiBoundary throughLink(picked);
        QVERIFY(!throughLink.linkOutside(QDir(picked).filePath(u"ACPI/SSDT-A.aml"_s)));
        QVERIFY(throughLink.linkOutside(QDir(picked).filePath(u"ACPI/SSDT-OUT.aml"_s)));
    }

    // A name a configuration writes stays in its folder by its words, before any link is asked.
    void namesThatStayInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inside");
        QTest::newRow("a file") << u"SSDT-EC.aml"_s << true;
        QTest::newRow("below a subfolder") << u"Sub/SSDT-EC.aml"_s << true;
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("absolute") << u"/etc/passwd"_s << false;
        QTest::newRow("up") << u"../SSDT-EC.aml"_s << false;
        // One step down and two up ends above the folder, although the name begins with a
        // subfolder.
        QTest::newRow("up on the way") << u"Sub/../../SSDT-EC.aml"_s << false;
        // This and the empty part below would still lead to a file inside. They are refused all
        // the same: the name is judged part by part as written, not tidied first.
        QTest::newRow("here") << u"./SSDT-EC.aml"_s << false;
        QTest::newRow("an empty part") << u"Sub//SSDT-EC.aml"_s << false;
        // A separator on Windows but an ordinary character elsewhere, so it is refused on every
        // platform.
        QTest::newRow("a backslash") << u"Sub\\SSDT-EC.aml"_s << false;
    }
    void namesThatStayInside()
    {
        QFETCH(QString, name);
        QFETCH(bool, inside);
        // Needs no boundary object and no folder: the answer depends on the name alone.
        QCOMPARE(EfiBoundary::staysInside(name), inside);
    }
};

QTEST_GUILESS_MAIN(TestEfiBoundary)
#include "tst_efiboundary.moc"
