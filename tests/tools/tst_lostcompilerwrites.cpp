// A table iasl reports as made is taken into the output only when it is whole. The developer tool
// runs an action in a child process while the fault shim, following it into iasl, makes each of
// iasl's writes of the .aml report success and lose its bytes in turn (a disk that acknowledges a
// write and drops it): iasl still exits 0, but the file is cut short or misses the checksum it
// writes last. The action fails with words, no .aml of the table is taken, and the folder, its
// snippets and an earlier build of the table included, is byte for byte as it was.
#include "support/FaultInjection.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QString describe(const ToolRun &run)
{
    return u"exit "_s + QString::number(run.exitCode) + u'\n' + run.err + u'\n' + run.out.right(3000);
}

ToolRun runTool(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(TABRIMONT_RUN_TOOL), arguments);
    ToolRun run;
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
        run.err = u"the tool did not finish\n"_s;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Everything below base that a transaction or a compile keeps only while it runs.
QStringList leftovers(const QString &base)
{
    QStringList found;
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.contains(u".tabrimont"_s) || name.endsWith(u".part"_s))
            found << QDir(base).relativeFilePath(path);
    }
    return found;
}

} // namespace

class TestLostCompilerWrites : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _firmware;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        QVERIFY(_work.isValid());
        GeneratorKit::useTemporaryToolDir();
        _firmware = _work.filePath(u"firmware"_s);
        QString error;
        QVERIFY2(
            !GeneratedTableBar::compileAsl(IaslFixture::fixturePath(u"tools"_s, u"fault_loop_laptop.asl"_s),
                                           _firmware, false, u"DSDT.aml"_s, &error)
                 .isEmpty(),
            qPrintable(error));
    }

    // Arguments as the tool takes them ("FIRMWARE" for the fixture's tables, "-" for none): the
    // output folder goes after the tables.
    QStringList arguments(QStringList given, const QString &out) const
    {
        given.replaceInStrings(u"FIRMWARE"_s, _firmware);
        given.insert(given.first() == u"--sleep-hook"_s ? 2 : 1, out);
        return given;
    }

    // A folder as the earlier runs leave it.
    void prepare(const QString &root, const QList<QStringList> &earlier) const
    {
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(QDir(root).filePath(u"out"_s)));
        for (const QStringList &one : earlier) {
            const ToolRun made = runTool(arguments(one, QDir(root).filePath(u"out"_s)));
            QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
        }
    }

    void everyLostWriteOfTheTableFailsTheAction_data()
    {
        QTest::addColumn<QString>("table");              // the .aml that must not be taken
        QTest::addColumn<QList<QStringList>>("earlier"); // runs made first
        QTest::addColumn<QStringList>("run");            // the run whose compile loses a write
        QTest::addColumn<bool>("alwaysDamaged");         // iasl exits 0 whichever write was lost
        const QString firmware = u"FIRMWARE"_s;
        QTest::newRow("custom action over an earlier build of it")
            << u"SSDT-HPET"_s
            << QList<QStringList>{{firmware, u"SSDT-LID"_s},
                                  {firmware, u"SSDT-HPET"_s, u"--option"_s, u"choice=RTC:8"_s}}
            << QStringList{firmware, u"SSDT-HPET"_s} << true;
        QTest::newRow("prebuilt action into an empty folder")
            << u"SSDT-AWAC"_s << QList<QStringList>{} << QStringList{u"-"_s, u"SSDT-AWAC"_s, u"--prebuilt"_s}
            << true;
        QTest::newRow("sleep-hook source, registered only when compiled")
            << u"SSDT-LID"_s << QList<QStringList>{{u"--sleep-hook"_s, firmware, u"SSDT-LED"_s}}
            << QStringList{u"--sleep-hook"_s, firmware, u"SSDT-LID"_s} << true;
        // Without "-f" iasl refuses a table it finds cut short, which fails as any compile error;
        // the checksum it lost goes unnoticed by iasl.
        QTest::newRow("not forced") << u"SSDT-HPET"_s << QList<QStringList>{{firmware, u"SSDT-LID"_s}}
                                    << QStringList{firmware, u"SSDT-HPET"_s, u"--no-force"_s} << false;
    }

    void everyLostWriteOfTheTableFailsTheAction()
    {
        QFETCH(QString, table);
        QFETCH(QList<QStringList>, earlier);
        QFETCH(QStringList, run);
        QFETCH(bool, alwaysDamaged);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');

        // Undisturbed, counting: how many writes iasl makes of the table, and that the run takes it.
        const QString reference = _work.filePath(name + u"-reference"_s);
        prepare(reference, earlier);
        if (QTest::currentTestFailed())
            return;
        const QString countFile = _work.filePath(name + u"-counts"_s);
        QFile::remove(countFile);
        FaultInjection::Fault fault{reference, u"write"_s, 0};
        fault.suffix = u".aml"_s;
        fault.lose = true;
        fault.children = true;
        const ToolRun first = runTool(arguments(run, QDir(reference).filePath(u"out"_s)),
                                      FaultInjection::environment(fault, countFile));
        QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
        QVERIFY(QFileInfo(QDir(reference).filePath(u"out/"_s + table + u".aml"_s)).isFile());
        // Each compile counts its own writes; the N-th is lost in every compile of the run.
        int writes = 0;
        for (const QMap<QString, int> &program : FaultInjection::programCounts(countFile))
            writes = std::max(writes, program.value(u"write"_s));
        // The body, then the checksum byte iasl puts in last.
        QVERIFY2(writes >= 2, qPrintable(QString::number(writes)));

        const QString root = _work.filePath(name);
        prepare(root, earlier);
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QByteArray> before = TestFiles::treeSnapshot(root);
        fault.folder = root;
        int damaged = 0;
        for (int n = 1; n <= writes; ++n) {
            const QString what = u"write #"_s + QString::number(n) + u" lost"_s;
            fault.at = n;
            const ToolRun lost =
                runTool(arguments(run, QDir(root).filePath(u"out"_s)), FaultInjection::environment(fault));
            QVERIFY2(lost.exitCode == 1, qPrintable(what + u'\n' + describe(lost)));
            QVERIFY2(lost.out.contains(u"[ERROR] 编译失败!"_s), qPrintable(what + u'\n' + describe(lost)));
            if (lost.out.contains(u"[ERROR] iasl 写出的 "_s + table + u".aml 已损坏: "_s)) {
                ++damaged;
                QVERIFY2(lost.out.contains(u"；该表未被采用，请检查输出目录所在的磁盘后重试"_s),
                         qPrintable(what + u'\n' + describe(lost)));
            } else {
                QVERIFY2(!alwaysDamaged, qPrintable(what + u'\n' + describe(lost)));
            }
            const QMap<QString, QByteArray> after = TestFiles::treeSnapshot(root);
            QVERIFY2(after == before, qPrintable(what + u": "_s + TestFiles::treeChanges(before, after)));
            QVERIFY2(leftovers(root).isEmpty(),
                     qPrintable(what + u": left "_s + leftovers(root).join(u", "_s)));
        }
        QVERIFY2(damaged > 0, "no lost write left a table that iasl reported as made");
    }
};

QTEST_GUILESS_MAIN(TestLostCompilerWrites)
#include "tst_lostcompilerwrites.moc"
