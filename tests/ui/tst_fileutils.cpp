#include "ui/FileUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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
        QTest::newRow("tables") << QStringList{u"aml"_s, u"dat"_s} << u"*.aml *.AML *.dat *.DAT"_s;
        QTest::newRow("with dot") << QStringList{u".plist"_s} << u"*.plist *.PLIST"_s;
        QTest::newRow("with star") << QStringList{u"*.AML"_s} << u"*.aml *.AML"_s;
        QTest::newRow("repeated") << QStringList{u"aml"_s, u"AML"_s} << u"*.aml *.AML"_s;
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
        file.close();

        std::optional<QString> answer;
        QFileDialog *dialog = FileUtils::openFile(dir.path(), {u"aml"_s, u"dat"_s},
                                                  [&](const QString &path) { answer = path; });
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        QCOMPARE(dialog->nameFilters(), QStringList{u"*.aml *.AML *.dat *.DAT"_s});
        dialog->reject();
        QCOMPARE(answer, std::optional<QString>(QString()));

        answer.reset();
        dialog = FileUtils::openFile(dir.path(), {u"aml"_s}, [&](const QString &path) { answer = path; });
        dialog->selectFile(table);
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
        dialog->selectFile(dir.filePath(u"ACPI"_s));
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(answer);
        QCOMPARE(QFileInfo(*answer).canonicalFilePath(),
                 QFileInfo(dir.filePath(u"ACPI"_s)).canonicalFilePath());
    }
};

QTEST_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
