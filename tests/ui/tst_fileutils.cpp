/*
 * Checks how FileUtils turns extensions into name patterns and how its file and folder dialogs
 * behave. The dialogs are returned while still open, so a case can inspect one, then accept or
 * reject it and read the path its callback received. A cancelled dialog calls back with an empty
 * path. The last case installs Qt's translation first and then reads the texts of the dialog's own
 * widgets, so it needs Qt's widget dialog and not a native one.
 */
#include "support/ui/UiTestKit.h"

#include "ui/FileUtils.h"
#include "ui/UiLanguage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

class TestFileUtils : public QObject {
    Q_OBJECT
private slots:
    void namePatternsListBothCases_data()
    {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("patterns");
        // Extensions keep their order, and each gives a lower-case pattern followed by an
        // upper-case one, for file systems that tell the cases apart.
        QTest::newRow("tables") << QStringList{u"aml"_s, u"dat"_s} << u"*.aml *.AML *.dat *.DAT"_s;
        QTest::newRow("with dot") << QStringList{u".plist"_s} << u"*.plist *.PLIST"_s;
        // A leading star and dot are stripped and the case is levelled first, so *.AML gives the
        // same two patterns as aml.
        QTest::newRow("with star") << QStringList{u"*.AML"_s} << u"*.aml *.AML"_s;
        QTest::newRow("repeated") << QStringList{u"aml"_s, u"AML"_s} << u"*.aml *.AML"_s;
        // An empty entry adds nothing; a bare "*." pattern must not appear.
        QTest::newRow("empty entry") << QStringList{u""_s, u"dsl"_s} << u"*.dsl *.DSL"_s;
    }

    void namePatternsListBothCases()
    {
        QFETCH(QStringList, extensions);
        QFETCH(QString, patterns);
        QCOMPARE(FileUtils::namePatterns(extensions), patterns);
    }

    void fileDialogPicksAFileOrNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString table = dir.filePath(u"DSDT.aml"_s);
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An empty file will do, as the dialog only asks that it exists.
        file.close();

        // The optional tells a callback that never came from one that came with an empty path,
        // which is what cancelling gives.
        std::optional<QString> answer;
        QFileDialog *dialog = FileUtils::openFile(dir.path(), {u"aml"_s, u"dat"_s},
                                                  [&](const QString &path) { answer = path; });
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // The temporary folder may be reached through a symbolic link, so both sides are resolved
        // before they are compared.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        QCOMPARE(dialog->nameFilters(), QStringList{u"*.aml *.AML *.dat *.DAT"_s});
        dialog->reject();
        QCOMPARE(answer, std::optional<QString>(QString()));

        // Clears the answer of the cancelled dialog, so the check below can only pass on a new
        // callback.
        answer.reset();
        dialog = FileUtils::openFile(dir.path(), {u"aml"_s}, [&](const QString &path) { answer = path; });
        dialog->selectFile(table);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // cast still runs the file dialog's own version with its checks.
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(answer);
        QCOMPARE(QFileInfo(*answer).canonicalFilePath(), QFileInfo(table).canonicalFilePath());
    }

    void folderDialogPicksAFolderOrNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(u"ACPI"_s));

        std::optional<QString> answer;
        QFileDialog *dialog =
            FileUtils::openFileExplorer(dir.path(), [&](const QString &path) { answer = path; });
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->reject();
        QCOMPARE(answer, std::optional<QString>(QString()));

        answer.reset();
        dialog = FileUtils::openFileExplorer(dir.path(), [&](const QString &path) { answer = path; });
        // The subfolder is selected, not the start folder, so the answer cannot be just the path
        // the dialog was opened with.
        dialog->selectFile(dir.filePath(u"ACPI"_s));
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(answer);
        QCOMPARE(QFileInfo(*answer).canonicalFilePath(),
                 QFileInfo(dir.filePath(u"ACPI"_s)).canonicalFilePath());
    }

    // Qt's own dialog, as the window opens it offscreen and under a bare X server (no desktop
    // offers one of its own), speaks Chinese once the program has installed Qt's catalogue.
    void dialogsSpeakTheProgramsLanguage_data()
    {
        QTest::addColumn<bool>("folder");
        // The accept button's text with its mnemonic; it differs between opening a file and
        // choosing a folder.
        QTest::addColumn<QString>("accept");
        QTest::newRow("file") << false << u"打开(&O)"_s;
        QTest::newRow("folder") << true << u"选择(&C)"_s;
    }

    void dialogsSpeakTheProgramsLanguage()
    {
        QFETCH(bool, folder);
        QFETCH(QString, accept);
        auto *app = QCoreApplication::instance();
        // Installed before any dialog is built, since the dialog fetches its texts while it is set
        // up.
        const std::optional<QString> catalogue = UiLanguage::installQtCatalogue(*app);
        QVERIFY2(catalogue, qPrintable(u"no catalogue at "_s + UiLanguage::cataloguePath()));
        QCOMPARE(*catalogue, UiLanguage::cataloguePath());
        // A second call must give the same path back and not fail because the catalogue is already
        // there.
        QVERIFY2(UiLanguage::installQtCatalogue(*app) == catalogue, "installed once");

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"ACPI"_s));
        QWidget window;
        window.resize(900, 620);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QFileDialog *dialog = folder ? FileUtils::openFileExplorer(
                                           dir.path(), [](const QString &) {}, &window)
                                     : FileUtils::openFile(
                                           dir.path(), {u"aml"_s}, [](const QString &) {}, &window);
        QVERIFY(dialog && dialog->isVisible());
        // Qt's widget dialog (a native one has no widgets of its own), in Chinese.
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY2(buttons && buttons->isVisible(), "Qt's own file dialog");
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), u"取消"_s);
        // Both modes use the standard Open button, and only its text changes with the mode.
        QPushButton *acceptButton = buttons->button(QDialogButtonBox::Open);
        QVERIFY(acceptButton);
        QCOMPARE(acceptButton->text(), accept);
        // The object name Qt gives this label inside its own dialog, so the lookup depends on Qt's
        // layout of it.
        auto *lookIn = dialog->findChild<QLabel *>(u"lookInLabel"_s);
        QVERIFY(lookIn);
        QCOMPARE(lookIn->text(), u"查找范围："_s);
        dialog->resize(760, 480);
        // Gives the dialog time to lay out and repaint at the new size before the screenshot.
        QTest::qWait(100);
        const QString shot =
            UiTestKit::saveScreenshot(dialog, folder ? u"file-dialog-folder-zh"_s : u"file-dialog-file-zh"_s);
        QVERIFY(QFileInfo(shot).size() > 0);
        dialog->reject();
    }
};

QTEST_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
