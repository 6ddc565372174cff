// Every action of the prebuilt category beside every corpus machine, with the machine's tables
// loaded (a user who loaded them and then picked the prebuilt category): each fixed table is written
// and compiles, and together they load beside the firmware with no load error the firmware alone
// does not have. A fixed table that does not fit the machine declares nothing; where its rename
// finds nothing to rename in the loaded tables, the log says so.
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/SSDT.h"
#include "patch/PatchCatalogue.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Variants that declare the same objects as others of the category go into folders of their own.
const QList<QStringList> variantFolders{
    {u"SSDT-EC-LAPTOP"_s, u"SSDT-PLUG-ALT"_s}, {u"SSDT-EC-USBX-DESKTOP"_s}, {u"SSDT-EC-USBX-LAPTOP"_s}};

// The renames of fixed names that rename every occurrence, by the action that makes them.
const QMap<QString, QString> everywhereRenames{{u"SSDT-XOSI"_s, u"_OSI to XOSI"_s},
                                               {u"SSDT-S3-DISABLE"_s, u"_S3 to XS3"_s},
                                               {u"SSDT-GPRW"_s, u"GPRW to "_s},
                                               {u"SSDT-UPRW"_s, u"UPRW to "_s}};

// The machines whose code asks _OSI while a table loads (XOSI renames each use in a method then).
const QStringList osiAtLoadTime{u"asrock-b450m-pro4-ryzen-desktop"_s, u"hp-elitebook855g7-ryzen-renoir"_s,
                                u"thinkpad-e495-ryzen-picasso"_s, u"lenovo-13w-yoga-82s1"_s,
                                u"mechrevo-wujie14xa"_s};

// The prebuilt category's actions by folder: first all but the variants, in the category's order.
QList<QStringList> prebuiltFolders()
{
    QStringList variants;
    for (const QStringList &folder : variantFolders)
        variants << folder;
    QStringList first;
    for (const ActionDescriptor &action :
         PatchCatalogue::category(PatchCatalogue::prebuiltCategoryName())->actions)
        if (!variants.contains(action.name()))
            first << action.name();
    return QList<QStringList>{first} + variantFolders;
}

// The comment of each rename the log says matches nothing in the loaded tables.
QSet<QString> unmatchedWarnings(const QStringList &warnings)
{
    static const QRegularExpression unmatched(
        u"^=> 重命名补丁 \"(.*)\" \\(Find [0-9A-F]+\\) 在已加载的 ACPI 表中没有匹配项"_s);
    QSet<QString> comments;
    for (const QString &warning : warnings) {
        const QRegularExpressionMatch match = unmatched.match(warning);
        if (match.hasMatch())
            comments << match.captured(1);
    }
    return comments;
}

// The comment of each rename the bar found matching nothing.
QSet<QString> unmatchedInBar(const QString &barLog)
{
    static const QRegularExpression unmatched(
        u"note: patches_OC.plist ACPI.Patch\\[\\d+\\] \"(.*)\" matches nothing"_s);
    QSet<QString> comments;
    for (QRegularExpressionMatchIterator it = unmatched.globalMatch(barLog); it.hasNext();)
        comments << it.next().captured(1);
    return comments;
}

} // namespace

class TestPrebuiltCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
    }

    void everyPrebuiltTable_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void everyPrebuiltTable()
    {
        QFETCH(QString, machine);
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = FixtureTables::copyCorpusMachine(machine, work.path());
        QVERIFY(!firmware.isEmpty());
        AcpiConfigChanges keepDsl;
        keepDsl.deleteDsl = false; // the bar compiles the kept source
        SSDT ssdt(AcpiConfig().copyWith(keepDsl));
        RunActions runner(ssdt);
        QVERIFY(runner.setOutput(work.filePath(u"load"_s)));
        QVERIFY(runner.loadTables(firmware));

        const QList<QStringList> folders = prebuiltFolders();
        for (qsizetype f = 0; f < folders.size(); ++f) {
            const QString output = work.filePath(u"prebuilt-"_s + QString::number(f));
            QVERIFY(runner.setOutput(output));
            RunRequest request;
            request.prebuilt = true;
            QStringList tables;
            QStringList warnings;
            for (const QString &name : folders.at(f)) {
                const RunAction *action = RunActions::find(name);
                QVERIFY2(action, qPrintable(name));
                const RunResult result = runner.run(*action, request);
                // A fixed table is written whatever the firmware (SSDT-QVNE, SSDT-DMAC: always).
                QVERIFY2(result.done(),
                         qPrintable(name + u": "_s + result.reason + u'\n' + result.errors.join(u'\n')));
                warnings << result.warnings;
                for (const QString &file : result.writtenFiles)
                    if (file.endsWith(u".aml"_s) && !tables.contains(file))
                        tables << file;
            }

            BarCase bar;
            bar.firmwareDir = firmware;
            bar.outputDir = output;
            bar.expectedTables = tables;
            bar.expectedDrops = QStringList{};
            for (const QString &name : folders.at(f))
                if (everywhereRenames.contains(name))
                    bar.everywhereRenames << everywhereRenames.value(name);
            // Beside loaded tables XOSI's renames fit them: each _OSI in a method on its own where
            // code asks _OSI as its table loads, the OSID rename first where a method OSID exists.
            if (folders.at(f).contains(u"SSDT-XOSI"_s)) {
                if (osiAtLoadTime.contains(machine))
                    bar.everywhereRenames.removeAll(everywhereRenames.value(u"SSDT-XOSI"_s));
                if (machine == u"dell-xps13-9350-skylake"_s)
                    bar.everywhereRenames << u"OSID to XSID"_s;
            }
            bar.unmatchedRenamesAllowed = true;
            // XOSI answers the firmware's own renamed _OSI calls, made while it initialises.
            bar.loadWithFirmware = folders.at(f).contains(u"SSDT-XOSI"_s);
            const BarReport report = GeneratedTableBar::check(bar);
            if (!report.ok)
                qInfo().noquote() << report.log;
            QVERIFY2(report.ok,
                     qPrintable(folders.at(f).join(u", "_s) + u":\n"_s + report.failures.join(u'\n')));
            // The log names exactly the renames that find nothing here.
            QCOMPARE(unmatchedWarnings(warnings), unmatchedInBar(report.log));
        }
        qInfo().noquote() << machine << "every prebuilt table checked:" << timer.elapsed() << "ms";
    }
};

QTEST_GUILESS_MAIN(TestPrebuiltCorpus)
#include "tst_prebuiltcorpus.moc"
