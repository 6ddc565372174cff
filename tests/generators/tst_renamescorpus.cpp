// Every action beside every corpus machine, custom and prebuilt: no byte patch the snippets
// register changes a name it was not made for, as OpenCore and Clover apply them (the kit's
// name-segment check), so that a Find running across two names is caught here, not by a user.
// The prebuilt renames are fixed: they are made once and checked against every machine.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/NameSegmentCheck.h"
#include "support/TestPaths.h"

#include "RunActions.h"
#include "generators/SSDT.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestRenamesCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl is required");
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_prebuiltWork.isValid());
        SSDT ssdt{AcpiConfig()};
        for (const RunAction &action : RunActions::actions()) {
            const QString output = _prebuiltWork.filePath(action.name);
            QVERIFY(RunActions::setOutput(ssdt, output));
            RunRequest request;
            request.prebuilt = true;
            RunActions::run(ssdt, action, request);
            QList<NameSegmentCheck::Patch> patches;
            QString error;
            if (QFileInfo::exists(output + u"/patches_OC.plist"_s))
                QVERIFY2(NameSegmentCheck::readPatches(output, &patches, &error), qPrintable(error));
            if (!patches.isEmpty())
                _prebuilt.append({action.name + u" (prebuilt)"_s, patches});
        }
        QVERIFY(!_prebuilt.isEmpty());
    }

    void everyActionsRenames_data()
    {
        QTest::addColumn<QString>("machine");
        for (const QString &machine : FixtureTables::sweepMachines())
            QTest::newRow(qPrintable(machine)) << machine;
    }

    void everyActionsRenames()
    {
        QFETCH(QString, machine);
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString firmware = FixtureTables::copyCorpusMachine(machine, work.path());
        QVERIFY(!firmware.isEmpty());
        SSDT ssdt{AcpiConfig()};
        QVERIFY(RunActions::setOutput(ssdt, work.filePath(u"load"_s)));
        QVERIFY(RunActions::loadTables(ssdt, firmware));
        const QList<NameSegmentCheck::Table> tables = NameSegmentCheck::readTables(firmware);
        QList<std::pair<QString, QList<NameSegmentCheck::Patch>>> made = _prebuilt;
        // Each action in a folder of its own, as a single run writes it.
        for (const RunAction &action : RunActions::actions()) {
            const QString output = work.filePath(u"custom-"_s + action.name);
            QVERIFY(RunActions::setOutput(ssdt, output));
            RunActions::run(ssdt, action, RunRequest{});
            if (!QFileInfo::exists(output + u"/patches_OC.plist"_s))
                continue;
            QList<NameSegmentCheck::Patch> patches;
            QString error;
            QVERIFY2(NameSegmentCheck::readPatches(output, &patches, &error), qPrintable(error));
            made.append({action.name, patches});
        }
        for (const auto &[name, patches] : std::as_const(made)) {
            const QStringList faults = NameSegmentCheck::check(tables, patches);
            QVERIFY2(faults.isEmpty(), qPrintable(name + u":\n"_s + faults.join(u'\n')));
        }
        qInfo().noquote() << machine << "every action's renames checked:" << timer.elapsed() << "ms";
    }

private:
    QTemporaryDir _prebuiltWork;
    QList<std::pair<QString, QList<NameSegmentCheck::Patch>>> _prebuilt;
};

QTEST_GUILESS_MAIN(TestRenamesCorpus)
#include "tst_renamescorpus.moc"
