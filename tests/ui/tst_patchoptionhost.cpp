// The option host on a real view model: which panel each selected action shows, the first value
// each panel reports to its PatchConfig, a panel made afresh when shown again, reports that arrive
// after a panel closed (dropped), the table panels with the paths a real load presets, and the
// HPET panel on a corpus machine's real IRQ listing (real loader, real iasl).
#include "support/FixtureTables.h"
#include "support/GeneratedTableBar.h"
#include "support/GeneratorKit.h"
#include "support/LogLines.h"
#include "support/TestPaths.h"
#include "support/ui/UiTestKit.h"

#include "generators/SSDT.h"
#include "patch/PatchCatalogue.h"
#include "patch/PatchViewModel.h"
#include "ui/FileUtils.h"
#include "ui/panels/GpuSpoof.h"
#include "ui/panels/HPETPatchOptions.h"
#include "ui/panels/PatchOptionHost.h"
#include "ui/panels/PathTextField.h"
#include "ui/panels/TableSelectionWidget.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/checkbox/CheckboxTile.h"
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString machine = u"asrock-b450m-pro4-ryzen-desktop"_s;

// The right column of the main window, as wide as it is there.
struct Column {
    QWidget window;
    PatchOptionHost *host;
    explicit Column(PatchViewModel &viewModel) : host(new PatchOptionHost(&viewModel))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(host, 1);
        layout->addStretch(0);
        window.resize(600, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

void select(PatchViewModel &viewModel, const QString &action, bool prebuilt = false)
{
    const ActionDescriptor *descriptor = PatchCatalogue::descriptor(action);
    QVERIFY2(descriptor, qPrintable(action));
    viewModel.updatePatchVisibility(*descriptor, prebuilt);
}

void clickCentre(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QString copyMachine(const QTemporaryDir &work, const QString &name)
{
    return FixtureTables::copyCorpusMachine(name, work.path());
}

// A table file the user picks (only its existence matters to the panel); its path, "" on failure.
QString writeTable(const QTemporaryDir &folder, const QString &name)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write("DMAR") != 4)
        return {};
    return file.fileName();
}

QString stored(const PatchConfig *config)
{
    return config->optionValue().isValid() ? config->optionValue().toString() : u"(none)"_s;
}

} // namespace

class TestPatchOptionHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        UiTestKit::applyTheme(false);
        QVERIFY(_work.isValid());
        _folder = copyMachine(_work, machine);
        QVERIFY(!_folder.isEmpty());
        // One load for the table and HPET cases, through the view model as the window does it.
        _loaded = std::make_unique<PatchViewModel>();
        QStringList errors;
        bool done = false;
        _loaded->loadTables([&](const QString &error) { errors << error; }, _folder, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
        QCOMPARE(errors, QStringList{});
        QVERIFY(!_loaded->patchState().legacyIrqs().isEmpty());
    }
    void cleanup() { FileUtils::setPickerForTesting({}); }

    // The first value each panel reports after its first frame replaces what its action held.
    void firstValueReachesPatchConfig_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("USB power") << u"SSDT-USBX"_s << QVariant::fromValue(SSDT::defaultUsbxProperties());
        QTest::newRow("backlight") << u"SSDT-PNLF"_s << QVariant::fromValue(PnlfOptions{});
        QTest::newRow("OS identity: automatic") << u"SSDT-XOSI"_s << QVariant();
        QTest::newRow("PCI bridges: none") << u"SSDT-Bridge"_s << QVariant(QStringList());
        QTest::newRow("Intel ME: nothing chosen") << u"SSDT-IMEI"_s << QVariant();
        QTest::newRow("PCI disable") << u"SSDT-PCI-DISABLE"_s
                                     << QVariant::fromValue(
                                            PciDisableOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, u"OFF"_s, u"GPU"_s});
        QTest::newRow("GPU spoof") << u"SSDT-GPU-SPOOF"_s
                                   << QVariant::fromValue(GpuSpoofOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, {}, {}});
    }

    void firstValueReachesPatchConfig()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, expected);
        PatchViewModel viewModel;
        Column column(viewModel);
        PatchConfig *config = viewModel.patchConfig(action);
        config->setOptionValue(u"stale"_s);
        QSignalSpy changes(config, &PatchConfig::optionValueChanged);
        select(viewModel, action);
        QVERIFY(column.host->currentPanel());
        QCOMPARE(column.host->currentAction(), action);
        QVERIFY(UiTestKit::waitFor([&] { return !changes.isEmpty(); }));
        QTest::qWait(30);
        QCOMPARE(changes.first().first(), expected);
        QCOMPARE(config->optionValue(), expected);
        QCOMPARE(config->optionValue().metaType(), expected.metaType());
        UiTestKit::saveScreenshot(&column.window, u"host-"_s + action);
    }

    void noPanelWithoutOptions()
    {
        PatchViewModel viewModel;
        Column column(viewModel);
        QSignalSpy panels(column.host, &PatchOptionHost::panelChanged);
        QVERIFY(!column.host->currentPanel());
        // Without a panel the area takes no room in the column.
        QVERIFY(column.host->isHidden());
        // An action without options, its flag on.
        select(viewModel, u"SSDT-EC-DESKTOP"_s);
        QVERIFY(viewModel.patchConfig(u"SSDT-EC-DESKTOP"_s)->panelVisible());
        QVERIFY(!column.host->currentPanel());
        // A prebuilt run takes no options.
        select(viewModel, u"SSDT-USBX"_s, true);
        QVERIFY(!column.host->currentPanel());
        // No tables yet: no HPET panel.
        select(viewModel, u"SSDT-HPET"_s);
        QVERIFY(!column.host->currentPanel());
        QVERIFY(panels.isEmpty());
        // A panel, then a category: gone.
        select(viewModel, u"SSDT-XOSI"_s);
        QVERIFY(qobject_cast<OptionPanel *>(column.host->currentPanel()));
        QVERIFY(column.host->isVisible());
        viewModel.resetPatchStates(PatchCatalogue::coreCategoryName());
        QVERIFY(!column.host->currentPanel());
        QVERIFY(column.host->isHidden());
        QCOMPARE(panels.size(), 2);
        QCOMPARE(column.host->buildPatchOption(u"no such action"_s), nullptr);
        QCOMPARE(column.host->buildPatchOption(u"SSDT-PLUG"_s), nullptr);
    }

    void panelStartsAfreshWhenShownAgain()
    {
        PatchViewModel viewModel;
        Column column(viewModel);
        PatchConfig *config = viewModel.patchConfig(u"SSDT-GPU-SPOOF"_s);
        const GpuSpoofOptions defaults{u"\\_SB.PCI0.PEG0.PEGP"_s, {}, {}};
        select(viewModel, u"SSDT-GPU-SPOOF"_s);
        auto *panel = qobject_cast<GpuSpoof *>(column.host->currentPanel());
        QVERIFY(panel);
        QVERIFY(UiTestKit::waitFor([&] { return config->optionValue().isValid(); }));
        CustomTextField *path = panel->pathField()->field();
        path->lineEdit()->setFocus();
        path->lineEdit()->selectAll();
        QTest::keyClicks(path->lineEdit(), u"\\_SB.PCI0.GFX0"_s);
        QCOMPARE(config->optionValue().value<GpuSpoofOptions>().acpiPath, u"\\_SB.PCI0.GFX0"_s);

        // Hidden, the action keeps the last value; shown again, the panel starts from its defaults.
        select(viewModel, u"SSDT-PLUG"_s);
        QVERIFY(!column.host->currentPanel());
        QCOMPARE(config->optionValue().value<GpuSpoofOptions>().acpiPath, u"\\_SB.PCI0.GFX0"_s);
        select(viewModel, u"SSDT-GPU-SPOOF"_s);
        panel = qobject_cast<GpuSpoof *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(panel->pathField()->text(), u"\\_SB.PCI0.PEG0.PEGP"_s);
        QVERIFY(
            UiTestKit::waitFor([&] { return config->optionValue().value<GpuSpoofOptions>() == defaults; }));
    }

    // A first-frame report queued just before the panel closed, and a file picked after it closed,
    // never reach the view model.
    void lateReportsNeverReachAClosedPanel()
    {
        PatchViewModel viewModel;
        Column column(viewModel);
        PatchConfig *spoof = viewModel.patchConfig(u"SSDT-GPU-SPOOF"_s);
        spoof->setOptionValue(u"stale"_s);
        select(viewModel, u"SSDT-GPU-SPOOF"_s);
        QVERIFY(column.host->currentPanel());
        column.host->currentPanel()->repaint(); // its first frame: the report is queued now
        select(viewModel, u"SSDT-PLUG"_s);
        QTest::qWait(50);
        QCOMPARE(stored(spoof), u"stale"_s);

        QTemporaryDir other;
        const QString table = writeTable(other, u"DMAR.aml"_s);
        QVERIFY(!table.isEmpty());
        FileUtils::setPickerForTesting([&](bool, const QString &, const QStringList &) { return table; });
        PatchConfig *dmar = viewModel.patchConfig(u"SSDT-DMAR"_s);
        const QString outputDir = viewModel.patchState().outputDir();
        select(viewModel, u"SSDT-DMAR"_s);
        auto *panel = qobject_cast<TableSelectionWidget *>(column.host->currentPanel());
        QVERIFY(panel);
        clickCentre(panel->chooser()->button(0)); // the answer comes after this returns
        select(viewModel, u"SSDT-PLUG"_s);
        QTest::qWait(50);
        QCOMPARE(stored(dmar), u"(none)"_s);
        QCOMPARE(viewModel.patchState().outputDir(), outputDir);
    }

    void tablePanelsShowAndStoreTheirPaths()
    {
        PatchViewModel &viewModel = *_loaded;
        Column column(viewModel);
        LogLines log;

        // After the load the APIC panel shows the loaded table without any pick.
        select(viewModel, u"SSDT-APIC"_s);
        auto *panel = qobject_cast<TableSelectionWidget *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(panel->chooser()->fieldText(), QDir(_folder).filePath(u"APIC.aml"_s));
        QCOMPARE(static_cast<InkWellWidget *>(panel->chooser()->button(0))->text(), u"选择APIC"_s);
        UiTestKit::saveBothThemes(&column.window, u"host-SSDT-APIC"_s);

        // No DMAR on this machine: the hint. A picked file is stored and its folder becomes the
        // output directory.
        select(viewModel, u"SSDT-DMAR"_s);
        panel = qobject_cast<TableSelectionWidget *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(panel->chooser()->fieldText(), QString());
        QCOMPARE(panel->findChild<QLineEdit *>()->placeholderText(), u"请选择需要定制的DMAR表"_s);
        QTemporaryDir other;
        const QString table = writeTable(other, u"DMAR.aml"_s);
        QVERIFY(!table.isEmpty());
        QString answer = table;
        QStringList askedExtensions;
        FileUtils::setPickerForTesting([&](bool, const QString &, const QStringList &extensions) {
            askedExtensions = extensions;
            return answer;
        });
        clickCentre(panel->chooser()->button(0));
        QVERIFY(UiTestKit::waitFor([&] { return stored(viewModel.patchConfig(u"SSDT-DMAR"_s)) == table; }));
        QCOMPARE(askedExtensions, (QStringList{u"aml"_s, u"dat"_s}));
        QCOMPARE(viewModel.patchState().outputDir(), QFileInfo(table).absolutePath());
        QCOMPARE(panel->chooser()->fieldText(), table);

        // A cancelled pick changes nothing.
        answer.clear();
        clickCentre(panel->chooser()->button(0));
        QTest::qWait(30);
        QCOMPARE(stored(viewModel.patchConfig(u"SSDT-DMAR"_s)), table);
        QCOMPARE(panel->chooser()->fieldText(), table);

        // A file that is gone is refused with a warning, and the panel shows what is stored: nothing.
        answer = other.filePath(u"gone.aml"_s);
        clickCentre(panel->chooser()->button(0));
        QVERIFY(
            UiTestKit::waitFor([&] { return stored(viewModel.patchConfig(u"SSDT-DMAR"_s)) == u"(none)"_s; }));
        QVERIFY(log.has(u"WARNING"_s, u"SSDT-DMAR 选择的不是有效文件: "_s + answer));
        QCOMPARE(panel->chooser()->fieldText(), QString());

        // Check-AOAC and SSDT-FACP: the same texts, each its own path.
        answer = table;
        select(viewModel, u"SSDT-FACP"_s);
        panel = qobject_cast<TableSelectionWidget *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(static_cast<InkWellWidget *>(panel->chooser()->button(0))->text(), u"选择FACP"_s);
        QCOMPARE(panel->findChild<QLineEdit *>()->placeholderText(), u"请选择FACP表"_s);
        clickCentre(panel->chooser()->button(0));
        QVERIFY(UiTestKit::waitFor([&] { return stored(viewModel.patchConfig(u"SSDT-FACP"_s)) == table; }));
        select(viewModel, u"Check-AOAC"_s);
        panel = qobject_cast<TableSelectionWidget *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(static_cast<InkWellWidget *>(panel->chooser()->button(0))->text(), u"选择FACP"_s);
        QCOMPARE(panel->findChild<QLineEdit *>()->placeholderText(), u"请选择FACP表"_s);
        QCOMPARE(panel->chooser()->fieldText(), QDir(_folder).filePath(u"FACP.aml"_s));

        // A path the view model stores while the panel is shown is shown at once.
        viewModel.patchConfig(u"Check-AOAC"_s)->setOptionValue(table);
        QCOMPARE(panel->chooser()->fieldText(), table);
    }

    void hpetPanelOnTheMachinesIrqListing()
    {
        PatchViewModel &viewModel = *_loaded;
        viewModel.handleLegacyIrqsChange(u"O"_s);
        Column column(viewModel);
        column.window.resize(640, 420);
        select(viewModel, u"SSDT-HPET"_s);
        auto *panel = qobject_cast<HPETPatchOptions *>(column.host->currentPanel());
        QVERIFY(panel);
        // The new panel reports "C" after its first frame, and shows the listing of that choice.
        QVERIFY(UiTestKit::waitFor([&] { return viewModel.patchState().selectedHpet() == u"C"_s; }));
        const QStringList listingC = viewModel.patchState().legacyIrqs();
        QCOMPARE(panel->listing(), listingC);
        const IrqTargets targetsC = viewModel.patchState().patchContext().targetIrqs();
        QVERIFY(!targetsC.isEmpty());
        UiTestKit::saveBothThemes(&column.window, u"host-SSDT-HPET"_s);

        // Another mode: the view model recomputes, the panel shows the new listing.
        for (CheckboxTile *tile : panel->modeList()->tiles())
            if (tile->label().startsWith(u"L:"_s))
                clickCentre(tile);
        QCOMPARE(viewModel.patchState().selectedHpet(), u"L"_s);
        QCOMPARE(panel->listing(), viewModel.patchState().legacyIrqs());
        QVERIFY(!(viewModel.patchState().patchContext().targetIrqs() == targetsC) ||
                viewModel.patchState().legacyIrqs() != listingC);

        // A custom list goes to the view model when the field is left; one in error clears the IRQs.
        QLineEdit *edit = panel->customField()->lineEdit();
        QString device;
        static const QRegularExpression typable(u"^[A-Za-z][A-Za-z0-9]{0,3}$"_s);
        for (const QString &name : viewModel.patchState().patchContext().devs().names())
            if (device.isEmpty() && typable.match(name).hasMatch())
                device = name;
        QVERIFY(!device.isEmpty());
        edit->setFocus();
        QTest::keyClicks(edit, device + u":"_s);
        edit->clearFocus();
        QCOMPARE(viewModel.patchState().selectedHpet(), device + u":"_s);
        edit->setFocus();
        QTest::keyClicks(edit, u"1,"_s);
        edit->clearFocus();
        QVERIFY(viewModel.patchState().patchContext().targetIrqs().isEmpty());

        // Closed while its field has the focus: the torn-down panel reports nothing.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, u"O"_s);
        const QString before = viewModel.patchState().selectedHpet();
        select(viewModel, u"SSDT-PLUG"_s);
        QApplication::processEvents();
        QVERIFY(!column.host->currentPanel());
        QCOMPARE(viewModel.patchState().selectedHpet(), before);

        // Shown again: "C" ticked, an empty field, and "C" reported.
        select(viewModel, u"SSDT-HPET"_s);
        panel = qobject_cast<HPETPatchOptions *>(column.host->currentPanel());
        QVERIFY(panel);
        QCOMPARE(panel->customField()->text(), QString());
        QCOMPARE(panel->modeList()->selectedChoices(), QStringList{HPETPatchOptions::modes().first().first});
        QVERIFY(UiTestKit::waitFor([&] { return viewModel.patchState().selectedHpet() == u"C"_s; }));
        QCOMPARE(panel->listing(), listingC);
    }

private:
    QTemporaryDir _work;
    QString _folder;
    std::unique_ptr<PatchViewModel> _loaded;
};

QTEST_MAIN(TestPatchOptionHost)
#include "tst_patchoptionhost.moc"
