/*
 * Runs the battery dependency analysis on each corpus machine and feeds its results to the body
 * transformer. A row loads the tables, collects the namespace objects, finds batteries and ECs,
 * and stops there if either is absent. Otherwise the devices are merged into the namespace objects
 * held by the SSDT, the dependency table is built from them, and its wide fields are checked.
 * Finally the origins of the methods to patch are transformed, using the table's fields and a name
 * search over the merged objects.
 */
#include "support/TestInternals.h"
#include "support/FixtureTables.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"

#include "battery/BatteryBodyTransformer.h"
#include "battery/BatteryExternalNormalizer.h"
#include "battery/BatteryNameSearch.h"
#include "battery/BatteryNamespaceResolver.h"
#include "generators/SSDT.h"

#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The battery methods handed to the table builder as its root names.
const QStringList rootNames{u"_STA"_s, u"_BST"_s, u"_BIF"_s, u"_BIX"_s, u"_BTP"_s};

QString body(const QString &text)
{
    // Takes the text from the first opening to the last closing brace, so nested blocks stay
    // whole: "Method (_STA) { If (A) { Return (B) } }" gives "If (A) { Return (B) }". Text without
    // such a pair gives an empty string.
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

    void analysis_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("analysed"); // a usable battery and EC: the table is built
        QTest::addColumn<bool>("wide");     // wide EC fields in battery methods (as the corpus index says)

        // Columns are machine, analysed, wide. For a row that is not analysed, wide is never
        // compared, because the test returns first. The Dell row covers a table that is built but
        // holds no wide fields.
        const QList<std::tuple<QString, bool, bool>> rows{
            {u"acer-nitro-an515-54-coffeelake"_s, true, true},
            {u"apple-macbookpro11-1-haswell"_s, true, true},
            {u"asrock-b450m-pro4-ryzen-desktop"_s, false, false},
            {u"asus-k3502za-alderlake"_s, true, true},
            {u"asus-x509ja-icelake"_s, true, true},
            {u"dell-xps13-9350-skylake"_s, true, false},
            {u"gigabyte-z390-ud-desktop"_s, false, false},
            {u"hp-elitebook855g7-ryzen-renoir"_s, true, true},
            {u"intel-nuc7i5bnh-minipc"_s, false, false},
            {u"thinkpad-e495-ryzen-picasso"_s, true, true},
            {u"thinkpad-t480-kabylaker"_s, true, true},
            {u"thinkpad-x230-ivybridge"_s, true, true},
            // The second corpus: GBIF and GBST read units of a region they make themselves (the
            // HP ENVY), names across tables and at the root (the others).
            {u"hewlett-packard-envy-laptop-13-aq0xxx"_s, true, true},
            {u"hewlett-packard-mini-5101"_s, true, true},
            {u"lenovo-13w-yoga-82s1"_s, true, true},
            {u"mechrevo-wujie14xa"_s, true, true},
            {u"notebook-p15sm-a-sm1-a"_s, true, true},
        };
        // Every machine a sweep may meet has its row.
        for (const QString &machine : FixtureTables::corpusMachines())
            QVERIFY2(std::any_of(rows.cbegin(), rows.cend(),
                                 [&machine](const auto &row) { return std::get<0>(row) == machine; }),
                     qPrintable(machine));
        for (const auto &[machine, analysed, wide] : rows) {
            if (FixtureTables::inSweep(machine))
                QTest::newRow(qPrintable(machine)) << machine << analysed << wide;
        }
    }
    void analysis()
    {
        QFETCH(QString, machine);
        QFETCH(bool, analysed);
        QFETCH(bool, wide);

        SSDT ssdt;
        const QString error = FixtureTables::loadCorpusMachine(*ssdt.dsdt, machine);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // An exception thrown by the analysis is turned into a failure of this row carrying its
        // message, so the remaining machines still run.
        try {
            TestInternals::batteryReportedNotes(ssdt).clear();
            TestInternals::batteryNamespaceObjects(ssdt) = BatteryNamespaceResolver::collectObjects(
                ssdt.dsdt->tables.values(), [](const QString &text) { return DSDT::detectNameType(text); });
            const QList<BatteryDevice> batteries = TestInternals::findBatteryDevices(ssdt);
            const QList<EcDevice> ecs = TestInternals::findECDevices(ssdt);
            // Both kinds of device are required: a machine with a battery but no usable EC counts
            // as not analysed.
            QCOMPARE(!batteries.isEmpty() && !ecs.isEmpty(), analysed);
            if (!analysed)
                return;
            // The accessor returns a reference, so the merged list replaces the collected one
            // inside the SSDT. This has to follow the device search, which supplies the objects to
            // merge, and precede the name search built from the list below.
            TestInternals::batteryNamespaceObjects(ssdt) =
                BatteryNamespaceResolver::mergeDeviceObjects(batteries, ecs, TestInternals::batteryNamespaceObjects(ssdt));
            const LogLines log;
            // The last argument tells the builder whether there is more than one battery: false
            // for one, true for two.
            const BatteryDependencyTable table =
                TestInternals::buildBatteryDependencyTable(ssdt, batteries, ecs, rootNames, batteries.size() > 1);
            TestInternals::logBatteryDependencyTable(table.entries);
            QVERIFY(!table.entries.isEmpty());
            // The logged statistics must agree with the table: 12 entries need a message starting
            // with "=> 依赖表T统计: methods=12".
            QVERIFY(log.hasPrefix(u"DEBUG"_s,
                                  u"=> 依赖表T统计: methods="_s + QString::number(table.entries.size())));
            QCOMPARE(!table.wideFields.isEmpty(), wide);
            // The list and its lookup by name must be filled together, or both stay empty.
            QCOMPARE(table.wideFieldsByName.isEmpty(), table.wideFields.isEmpty());
            // Wide means more than one byte: an 8-bit field must not be listed, a 16-bit one may
            // be. Its region space must be known too, and fields of an IndexField block are
            // excluded.
            for (const AslFieldUnit &field : table.wideFields)
                QVERIFY2(field.bitLength > 8 && !field.regionSpace.isEmpty() &&
                             field.blockKind != u"IndexField"_s,
                         qPrintable(field.name));

            // Every origin of every method to patch goes through the transformer and is rewritten.
            const BatteryNameSearch names(TestInternals::batteryNamespaceObjects(ssdt));
            // Refusals are gathered over all methods and reported together after the loops, so one
            // run shows each method the transformer could not handle.
            QStringList refusals;
            for (const BatteryPatchMethod &method : table.methodsToPatch.values()) {
                QVERIFY(!method.origins.isEmpty());
                // One method name can have several origins, for instance _BST under two batteries,
                // and each is transformed with its own scope, semantics and package sizes.
                for (const BatteryDependencyNodePtr &origin : method.origins) {
                    QCOMPARE(origin->name, method.name);
                    const QString path = origin->scope + u'.' + origin->name;
                    const BatteryBodyTransformResult result = BatteryBodyTransformer::transform(
                        body(origin->text), table.wideFields, origin->name, origin->semantics(),
                        {path, names, origin->packageSizes});
                    if (!result.ok)
                        refusals.append(path + u' ' + result.error);
                    else if (!origin->fields.isEmpty())
                        QVERIFY2(result.body != body(origin->text), qPrintable(path));
                }
            }
            QVERIFY2(refusals.isEmpty(), qPrintable(refusals.join(u'\n')));
        } catch (const std::exception &failure) {
            QFAIL(failure.what());
        }
    }
};

// Needs no GUI. The moc file included after it belongs to the Q_OBJECT class defined above.
QTEST_GUILESS_MAIN(TestBatteryDependencyCorpus)
#include "tst_batterydependencycorpus.moc"
