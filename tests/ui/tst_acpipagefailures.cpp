// The window on a disk that fills up, for real: the window runs in a child process of this test
// (the test is its own child) under the fault shim, which makes the writes of the snippets' owner
// records, hidden files of the program's own, fail with ENOSPC from the N-th on. What the log
// pane then shows is checked as the user reads it: no line names a hidden file or folder of the
// program's, a failed action ends red, no "创建文件" appears for a file that was not written, and a
// failed batch says so before it counts the tables it made, its last line the failure.
#include "support/FaultInjection.h"
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/ui/UiTestKit.h"

#include "patch/PatchViewModel.h"
#include "ui/AcpiPage.h"
#include "ui/FileUtils.h"
#include "ui/LogWidget.h"
#include "ui/MainWindow.h"
#include "ui/pages/SsdtPlatformWidget.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString machine = u"thinkpad-x230-ivybridge"_s;
const QString batchFolder = u"4代-Haswell-1150平台-定制SSDT"_s;
const QString childSwitch = u"--window-child"_s;

// The child: the window over its own view model loads the tables with "选择ACPIs", then runs
// SSDT-PLUG with "执行补丁" ("single") or the platform screen's default row with "定制SSDT"
// ("batch"), and writes the log pane's lines into report as a JSON array.
int runWindow(const QString &mode, const QString &tables, const QString &report)
{
    GeneratorKit::useTemporaryToolDir();
    FileUtils::setPickerForTesting([tables](bool, const QString &, const QStringList &) { return tables; });
    PatchViewModel model;
    MainWindow window(&model);
    window.resize(1100, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    AcpiPage *page = window.acpiPage();
    const auto idle = [&] { return !model.isBusy() && !model.isLoading() && !model.isGenerating(); };
    if (!UiTestKit::click(page->tablePicker()->button(1)) ||
        !UiTestKit::waitFor([&] { return model.patchState().tablePath() == tables && idle(); }, 120000))
        return 2;
    if (mode == u"single"_s) {
        if (!UiTestKit::selectAction(page, u"SSDT-PLUG"_s) || !UiTestKit::click(page->button(u"执行补丁"_s)))
            return 2;
    } else {
        UiTestKit::click(page->button(u"平台补丁"_s));
        auto *screen = qobject_cast<SsdtPlatformWidget *>(OverlayDialog::current(&window)->content());
        if (!screen || !UiTestKit::click(screen->customRunButton()))
            return 2;
    }
    QTest::qWait(50);
    if (!UiTestKit::waitFor(idle, 120000))
        return 2;
    QTest::qWait(100); // the last lines reach the pane
    UiTestKit::saveScreenshot(&window, u"full-disk-"_s + mode);
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(page->logPane()->lines())).toJson();
    QFile out(report);
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size())
        return 2;
    out.close();
    model.shutdown();
    return 0;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

} // namespace

class TestAcpiPageFailures : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
    }

    void fullDiskLines_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("at");          // the owner record write that fails first
        QTest::addColumn<QString>("failed");  // the folder the failure line names, below the tables
        QTest::addColumn<bool>("tablesMade"); // the batch folder holds tables after the failure
        QTest::newRow("a single action") << u"single"_s << 1 << u"Results"_s << false;
        QTest::newRow("a batch, writing its own folder") << u"batch"_s << 1 << batchFolder << false;
        QTest::newRow("a batch, copying into Results") << u"batch"_s << 3 << u"Results"_s << true;
    }

    void fullDiskLines()
    {
        QFETCH(QString, mode);
        QFETCH(int, at);
        QFETCH(QString, failed);
        QFETCH(bool, tablesMade);
        const QString tables =
            FixtureTables::copyCorpusMachine(machine, _work.filePath(mode + QString::number(at)));
        QVERIFY(!tables.isEmpty());

        FaultInjection::Fault disk;
        disk.folder = tables; // after the load, the output directory
        disk.operation = u"write"_s;
        disk.at = at;
        disk.sticky = true;
        disk.error = ENOSPC;
        disk.suffix = u".owners.json"_s;
        QProcess child;
        child.setProcessEnvironment(FaultInjection::environment(disk));
        const QString report = _work.filePath(mode + QString::number(at) + u".json"_s);
        child.start(QCoreApplication::applicationFilePath(), {childSwitch, mode, tables, report});
        QVERIFY(child.waitForFinished(300000));
        const QString err = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(err.right(3000)));
        QStringList lines;
        QFile written(report);
        QVERIFY(written.open(QIODevice::ReadOnly));
        for (const QJsonValue &line : QJsonDocument::fromJson(written.readAll()).array())
            lines << line.toString();
        QVERIFY(!lines.isEmpty());
        const QString all = lines.join(u'\n');

        const QString advice = u": 磁盘空间不足, 请释放磁盘空间或选择其他输出目录"_s;
        const QString folder = QDir(tables).filePath(failed);
        const QString line = mode == u"single"_s
                                 ? u"[ERROR] SSDT-PLUG: 无法写入输出目录 "_s + folder + advice
                                 : u"[ERROR] 批量生成SSDT失败: 无法写入输出目录 "_s + folder + advice;
        QVERIFY2(lines.last().endsWith(line), qPrintable(line + u"\n--\n"_s + all));
        // No hidden file or folder of the program's, in any line.
        static const QRegularExpression hidden(u"/\\.[^/\\s.]"_s);
        for (const QString &shown : std::as_const(lines))
            QVERIFY2(!shown.contains(hidden) && !shown.contains(u"owners.json"_s), qPrintable(shown));
        // Nothing reached "Results", and no line said it did.
        const QString results = QDir(tables).filePath(u"Results"_s);
        QCOMPARE(filesUnder(results), QStringList());
        QVERIFY2(!all.contains(u"创建文件："_s + results), qPrintable(all));
        QVERIFY2(!all.contains(u"已成功保存文件到："_s + results), qPrintable(all));
        if (mode == u"batch"_s) {
            QVERIFY2(!all.contains(u"=> 已生成 "_s) && !all.contains(u"批量生成SSDT完成"_s), qPrintable(all));
            const QString batch = QDir(tables).filePath(batchFolder);
            const QStringList made = QDir(batch).entryList({u"*.aml"_s}, QDir::Files);
            QCOMPARE(!made.isEmpty(), tablesMade);
            if (tablesMade) {
                // The tables it made are counted after the words that it did not finish.
                const QString unfinished = u"[WARNING] => 批量生成SSDT未完成, 结果文件夹未更新; "_s + batch +
                                           u" 中已有 "_s + QString::number(made.size()) + u" 个表: "_s;
                QVERIFY2(all.contains(unfinished), qPrintable(unfinished + u"\n--\n"_s + all));
            } else {
                // Nothing made: "Results", which held nothing, is as it was, and the user is told.
                QVERIFY2(all.contains(u"[WARNING] => 批量生成SSDT未完成, 没有生成任何表; 结果文件夹 "_s +
                                      results + u" 未改动"_s),
                         qPrintable(all));
            }
        }
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == childSwitch)
        return runWindow(arguments.value(2), arguments.value(3), arguments.value(4));
    TestAcpiPageFailures test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_acpipagefailures.moc"
