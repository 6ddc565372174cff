/*
 * Checks that PatchConfig, the observable state of one action's option panel, announces changes of
 * its visibility flag and option value, and stays silent when the same value is set again. Most
 * tests drive the setters and read a running signal count from a QSignalSpy, so each expected
 * count includes the steps before it and the order of calls matters. Local record types with and
 * without equality show how the stored QVariant decides what counts as a change.
 */
#include "generators/SSDT.h"
#include "patch/PatchConfig.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct EqualRecord {
    int uid = 0;
    bool operator==(const EqualRecord &) const = default;
};

// No equality: every set is a new value.
struct PlainRecord {
    // QVariant can't compare two values of a type without equality and reports them as different,
    // even when the uid is the same.
    int uid = 0;
};

// A screen's view of one action, bound from outside the PatchConfig.
class PanelView : public QObject {
public:
    explicit PanelView(PatchConfig *config)
    {
        // Passing this as the context object ties the connection to both lifetimes: it ends when
        // either the config or the view is destroyed, so the lambda can't run on a dead view.
        connect(config, &PatchConfig::panelVisibleChanged, this, [this](bool visible) { shown = visible; });
        connect(config, &PatchConfig::optionValueChanged, this,
                [this](const QVariant &value) { last = value; });
    }
    bool shown = false;
    QVariant last;
};

} // namespace

class TestPatchConfig : public QObject {
    Q_OBJECT

private slots:
    void startsHiddenAndUnset();
    void panelFlagNotifiesOnRealChanges();
    void optionValueNotifiesOnRealChanges();
    void recordKindsCompareByTheirEquality();
    void anotherObjectBindsToTheSignals();
};

void TestPatchConfig::startsHiddenAndUnset()
{
    const PatchConfig config;
    QVERIFY(!config.panelVisible());
    QVERIFY(!config.optionValue().isValid());
    // Reads through the meta-object by name; an undeclared property would give an invalid variant,
    // which differs from false.
    QCOMPARE(config.property("panelVisible"), QVariant(false));
}

void TestPatchConfig::panelFlagNotifiesOnRealChanges()
{
    PatchConfig config;
    QSignalSpy spy(&config, &PatchConfig::panelVisibleChanged);
    config.setPanelVisible(false);
    QCOMPARE(spy.count(), 0);
    config.setPanelVisible(true);
    config.setPanelVisible(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0), QVariant(true));
    // Writing by property name has to take the notifying path too, hence the second signal.
    config.setProperty("panelVisible", false);
    QCOMPARE(spy.count(), 2);
    QVERIFY(!config.panelVisible());
}

void TestPatchConfig::optionValueNotifiesOnRealChanges()
{
    PatchConfig config;
    QSignalSpy spy(&config, &PatchConfig::optionValueChanged);
    // Clearing a value that is already unset is no change.
    config.clearOptionValue();
    QCOMPARE(spy.count(), 0);
    // The table preset: the empty text when no table of the signature was loaded is a value.
    config.setOptionValue(QString());
    QCOMPARE(spy.count(), 1);
    config.setOptionValue(QString());
    QCOMPARE(spy.count(), 1);
    config.setOptionValue(u"/t/APIC.aml"_s);
    config.setOptionValue(u"/t/APIC.aml"_s);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(0), QVariant(u"/t/APIC.aml"_s));
    // Equal numbers of another kind are another value.
    config.setOptionValue(1);
    // QVariant's own comparison promotes numbers and would call 1 and 1.0 equal, so the type has
    // to be compared as well. The two calls raise the count from 2 to 4.
    config.setOptionValue(1.0);
    QCOMPARE(spy.count(), 4);
    QCOMPARE(config.optionValue().typeId(), QMetaType::Double);
    config.clearOptionValue();
    QCOMPARE(spy.count(), 5);
    // value<QVariant>() yields the carried variant itself, so this checks that clearing announces
    // an invalid value.
    QVERIFY(!spy.last().at(0).value<QVariant>().isValid());
}

void TestPatchConfig::recordKindsCompareByTheirEquality()
{
    PatchConfig config;
    QSignalSpy spy(&config, &PatchConfig::optionValueChanged);
    config.setOptionValue(QVariant::fromValue(SSDT::defaultUsbxProperties()));
    // A second, separately built object with equal content is silent, so the comparison goes by
    // content.
    config.setOptionValue(QVariant::fromValue(SSDT::defaultUsbxProperties()));
    QCOMPARE(spy.count(), 1);
    config.setOptionValue(QVariant::fromValue(EqualRecord{16}));
    config.setOptionValue(QVariant::fromValue(EqualRecord{16}));
    QCOMPARE(spy.count(), 2);
    config.setOptionValue(QVariant::fromValue(EqualRecord{19}));
    QCOMPARE(spy.count(), 3);
    config.setOptionValue(QVariant::fromValue(PlainRecord{16}));
    config.setOptionValue(QVariant::fromValue(PlainRecord{16}));
    // Both PlainRecord calls notify, although they carry the same uid: 3 + 2 = 5.
    QCOMPARE(spy.count(), 5);
    QCOMPARE(config.optionValue().value<PlainRecord>().uid, 16);
}

void TestPatchConfig::anotherObjectBindsToTheSignals()
{
    // Held by pointer so that the config can be destroyed while the view is still alive.
    auto config = std::make_unique<PatchConfig>();
    PanelView view(config.get());
    config->setPanelVisible(true);
    config->setOptionValue(u"Windows 10"_s);
    QVERIFY(view.shown);
    QCOMPARE(view.last, QVariant(u"Windows 10"_s));
    // Disposing the config ends the binding.
    config.reset();
    QVERIFY(view.shown);
}

QTEST_GUILESS_MAIN(TestPatchConfig)
#include "tst_patchconfig.moc"
