#include "support/FixtureTables.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "battery/BatteryBodyTransformer.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList rootNames{u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s};

QString body(const QString &text)
{
    const qsizetype open = text.indexOf(u'{');
    const qsizetype close = text.lastIndexOf(u'}');
    return open >= 0 && close > open ? text.mid(open + 1, close - open - 1).trimmed() : QString();
}

} // namespace

// The dependency analysis on every corpus machine, run as the battery action runs it: the index,
// the devices, the table and its log; then every method to patch through the body transformer.
class TestBatteryDependencyCorpus : public QObject {
    Q_OBJECT

    QTemporaryDir _toolDir;

private slots:
    void initTestCase()
    {
        QVERIFY2(!TestPaths::iasl().isEmpty(), "iasl not found: install acpica-tools");
        QVERIFY(_toolDir.isValid());
        qputenv("TABRIMONT_TOOL_DIR", _toolDir.path().toLocal8Bit());
    }

    void analysis()
    {
        for (const QString &machine : FixtureTables::sweepMachines()) {
            SSDT ssdt;
            const QString error = FixtureTables::loadCorpusMachine(*ssdt.dsdt, machine);
            QVERIFY2(error.isEmpty(), qPrintable(machine + u": "_s + error));
            ssdt._batteryReportedNotes.clear();
            ssdt._batteryNamespaceObjects = BatteryNamespaceResolver::collectObjects(
                ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
            const QList<BatteryDevice> batteries = ssdt._findBatteryDevices();
            const QList<EcDevice> ecs = ssdt._findECDevices();
            if (batteries.isEmpty() || ecs.isEmpty())
                continue;
            ssdt._batteryNamespaceObjects =
                BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecs, ssdt._batteryNamespaceObjects);
            const LogLines log;
            const BatteryDependencyTable table =
                ssdt._buildBatteryDependencyTable(batteries, ecs, rootNames, batteries.size() > 1);
            SSDT::_logBatteryDependencyTable(table.entries);
            for (const QString &line : log.messages())
                qInfo().noquote() << machine << line;
            const QSet<QString> keys = BatteryNamespaceResolver::pathKeys(ssdt._batteryNamespaceObjects);
            for (const BatteryPatchMethod &method : table.methodsToPatch.values()) {
                for (const BatteryDependencyNodePtr &origin : method.origins) {
                    const BatteryBodyTransformResult result = BatteryBodyTransformer::transform(
                        body(origin->text), table.wideFields, origin->name, origin->semantics(),
                        {origin->scope + u'.' + origin->name, keys});
                    qInfo().noquote()
                        << machine << origin->scope + u'.' + origin->name
                        << (result.ok ? u"ok"_s : u"REFUSED "_s + result.error) << result.notes.size();
                    if (qEnvironmentVariableIsSet("SHOWBODY"))
                        qInfo().noquote() << result.body << result.notes;
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBatteryDependencyCorpus)
#include "tst_batterydependencycorpus.moc"
