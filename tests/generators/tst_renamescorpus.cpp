// Every action beside every corpus machine, custom and prebuilt: no byte patch the snippets
// register changes a name it was not made for, as OpenCore and Clover apply them (the kit's
// name-segment check), so that a Find running across two names is caught here, not by a user.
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
        // The fixed tables that register patches at all: only these are run beside each machine.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        SSDT ssdt{AcpiConfig()};
        RunActions runner(ssdt);
        for (const RunAction &action : RunActions::actions()) {
            const QString output = work.filePath(action.name);
            QVERIFY(runner.setOutput(output));
            RunRequest request;
            request.prebuilt = true;
            runner.run(action, request);
            QList<NameSegmentCheck::Patch> patches;
            QString error;
            if (QFileInfo::exists(output + u"/patches_OC.plist"_s) &&
                NameSegmentCheck::readPatches(output, &patches, &error) && !patches.isEmpty())
                _prebuiltWithPatches.append(action.name);
        }
        QVERIFY(_prebuiltWithPatches.contains(u"SSDT-XOSI"_s));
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
        RunActions runner(ssdt);
        QVERIFY(runner.setOutput(work.filePath(u"load"_s)));
        QVERIFY(runner.loadTables(firmware));
        const QList<NameSegmentCheck::Table> tables = NameSegmentCheck::readTables(firmware);
        QList<std::pair<QString, QList<NameSegmentCheck::Patch>>> made;
        // Each action in a folder of its own, as a single run writes it; the prebuilt ones too,
        // whose renames fit the loaded tables.
        for (const bool prebuilt : {false, true}) {
            for (const RunAction &action : RunActions::actions()) {
                if (prebuilt && !_prebuiltWithPatches.contains(action.name))
                    continue;
                const QString name = action.name + (prebuilt ? u" (prebuilt)"_s : u""_s);
                const QString output = work.filePath(name);
                QVERIFY(runner.setOutput(output));
                RunRequest request;
                request.prebuilt = prebuilt;
                runner.run(action, request);
                if (!QFileInfo::exists(output + u"/patches_OC.plist"_s))
                    continue;
                QList<NameSegmentCheck::Patch> patches;
                QString error;
                QVERIFY2(NameSegmentCheck::readPatches(output, &patches, &error), qPrintable(error));
                made.append({name, patches});
            }
        }
        for (const auto &[name, patches] : std::as_const(made)) {
            const QStringList faults = NameSegmentCheck::check(tables, patches);
            QVERIFY2(faults.isEmpty(), qPrintable(name + u":\n"_s + faults.join(u'\n')));
        }
        qInfo().noquote() << machine << "every action's renames checked:" << timer.elapsed() << "ms";
    }

private:
    QStringList _prebuiltWithPatches;
};

QTEST_GUILESS_MAIN(TestRenamesCorpus)
#include "tst_renamescorpus.moc"
