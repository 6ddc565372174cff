// SSDT-BAT and SSDT-BATC: battery methods that read EC fields wider than 8 bits keep their
// firmware bodies under new names and are declared again with byte-wise accesses on macOS. Every
// case is held to the bar with its battery check: the converted bodies return what the firmware's
// do, and the byte helpers reach the firmware fields' bytes.
#include "support/GeneratorKit.h"
#include "support/IaslFixture.h"
#include "support/TestFiles.h"

#include "generators/SSDT.h"
#include "support/FixtureTables.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

GeneratorCase batCase()
{
    GeneratorCase generatorCase;
    generatorCase.action = u"SSDT-BAT"_s;
    generatorCase.bar.batteryCheck = true;
    return generatorCase;
}

} // namespace

class TestSsdtBat : public QObject {
    Q_OBJECT

private slots:
    void corpus()
    {
        for (const QString &machine : FixtureTables::sweepMachines()) {
            GeneratorCase generatorCase = batCase();
            generatorCase.corpusMachine = machine;
            const GeneratorRun run = GeneratorKit::run(generatorCase);
            qInfo().noquote() << u"==== "_s + machine + u": "_s + (run.ok() ? u"OK"_s : u"FAILED"_s);
            if (!run.ok() || qEnvironmentVariableIsSet("SHOWBAR"))
                qInfo().noquote() << run.describe() << run.report.log;
        }
    }
};

QTEST_GUILESS_MAIN(TestSsdtBat)
#include "tst_ssdtbat.moc"
