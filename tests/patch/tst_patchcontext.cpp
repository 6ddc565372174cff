/*
 * Checks PatchContext, the bundle of inputs handed to a patch: an option value of varying type,
 * the IRQ device list, the target IRQs and a prebuilt flag. The tests build contexts directly,
 * derive changed copies and read the option value back by its exact type. An unset value reads as
 * an empty optional, while a value of another type raises an AcpiError, whose message the
 * failure() helper turns into a comparable string.
 */
#include "generators/SSDT.h"
#include "patch/PatchContext.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A record kind of an option panel, as the backlight, PCI disable and GPU spoof panels report.
struct PanelRecord {
    std::optional<int> uid;
    QString path;
    bool flag = false;
    bool operator==(const PanelRecord &) const = default;
};

// The message of the AcpiError that body throws, or a note that it threw none.
template <typename F> QString failure(F body)
{
    // Only AcpiError is turned into text; another exception passes through and fails the test. The
    // fallback text matches no expected message, so a missing throw shows up in the comparison.
    try {
        body();
    } catch (const AcpiError &error) {
        return error.message();
    }
    return u"<nothing thrown>"_s;
}

} // namespace

class TestPatchContext : public QObject {
    Q_OBJECT

private slots:
    void defaults();
    void copyWithReplacesOnlyTheTables();
    void optionKindsReadBack();
    void absentAndWrongKindsAreTold();
};

void TestPatchContext::defaults()
{
    const PatchContext context;
    QVERIFY(!context.hasOptionValue());
    QVERIFY(!context.optionValue().isValid());
    QVERIFY(context.devs().isEmpty());
    QVERIFY(context.targetIrqs().isEmpty());
    QVERIFY(!context.prebuilt());
}

void TestPatchContext::copyWithReplacesOnlyTheTables()
{
    IrqDeviceList devs;
    devs.entry(u"TMR"_s).irq = u"1207|0"_s;
    const PatchContext context(u"Windows 10"_s, devs, {{u"TMR"_s, {0, 2}}}, true);

    // An empty optional keeps the table, whereas an empty table replaces it. Here the devices stay
    // and the targets are cleared.
    const PatchContext cleared = context.copyWith(std::nullopt, IrqTargets());
    QVERIFY(cleared.targetIrqs().isEmpty());
    QVERIFY(cleared.devs() == devs);
    QCOMPARE(cleared.optionValue(), QVariant(u"Windows 10"_s));
    QVERIFY(cleared.prebuilt());

    // Leaving out the second argument means the same as passing std::nullopt: the targets are
    // kept.
    const PatchContext noDevices = context.copyWith(IrqDeviceList());
    QVERIFY(noDevices.devs().isEmpty());
    QCOMPARE(noDevices.targetIrqs(), (IrqTargets{{u"TMR"_s, {0, 2}}}));
    // The source context is not changed by either copy.
    QVERIFY(context.devs() == devs);
    QCOMPARE(context.targetIrqs().size(), 1);
}

void TestPatchContext::optionKindsReadBack()
{
    const SSDT::UsbxProperties usbx = SSDT::defaultUsbxProperties();
    QCOMPARE(PatchContext(QVariant::fromValue(usbx)).optionAs<SSDT::UsbxProperties>(),
             std::optional<SSDT::UsbxProperties>(usbx));
    QCOMPARE(PatchContext(u"/t/DMAR.aml"_s).optionAs<QString>(), std::optional<QString>(u"/t/DMAR.aml"_s));
    const QStringList paths = {u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"_s};
    QCOMPARE(PatchContext(paths).optionAs<QStringList>(), std::optional<QStringList>(paths));
    const PanelRecord record{16, u"\\_SB.PCI0.GFX0"_s, true};
    // A custom record survives the trip through QVariant whole, including its optional uid.
    const std::optional<PanelRecord> back = PatchContext(QVariant::fromValue(record)).optionAs<PanelRecord>();
    QVERIFY(back);
    QVERIFY(*back == record);
    // An empty text is a value of its own, not an absence.
    QCOMPARE(PatchContext(QString()).optionAs<QString>(), std::optional<QString>(QString()));
    // The static form applies to a bare variant, without a context around it.
    QCOMPARE(PatchContext::valueAs<int>(QVariant(19)), std::optional<int>(19));
}

void TestPatchContext::absentAndWrongKindsAreTold()
{
    // With no value set, the requested type doesn't matter: the result is empty and nothing is
    // thrown.
    QCOMPARE(PatchContext().optionAs<QString>(), std::nullopt);
    QCOMPARE(PatchContext().optionAs<SSDT::UsbxProperties>(), std::nullopt);
    QCOMPARE(PatchContext::valueAs<int>(QVariant()), std::nullopt);

    // The message names the requested type first and the held type second. The cast to void
    // discards the result, since the throw is what counts.
    QCOMPARE(failure([] { (void)PatchContext(QVariant(42)).optionAs<QString>(); }),
             u"选项值类型不符: 需要 QString, 实际为 int"_s);
    // No conversion between kinds that QVariant would otherwise make.
    QVERIFY(
        failure([] { (void)PatchContext::valueAs<int>(QVariant(u"19"_s)); }).startsWith(u"选项值类型不符"_s));
    // Likewise a single text is not accepted as a one-element list, so a caller has to ask for the
    // type that was stored.
    QVERIFY(
        failure([] { (void)PatchContext(u"a"_s).optionAs<QStringList>(); }).startsWith(u"选项值类型不符"_s));
    QVERIFY(failure([] {
                (void)PatchContext(QVariant::fromValue(PanelRecord{})).optionAs<QString>();
            }).startsWith(u"选项值类型不符"_s));
}

QTEST_GUILESS_MAIN(TestPatchContext)
#include "tst_patchcontext.moc"
