// The option panels as a user meets them: real clicks and keys (and Chinese text through an input
// method), what each panel reports after its first frame and after every change, the error shown
// next to every field for input in no accepted form (which never reaches a report), and a
// screenshot of every panel in both themes.
#include "support/ui/UiTestKit.h"

#include "core/AcpiConfig.h"
#include "generators/SSDT.h"
#include "ui/panels/GpuSpoof.h"
#include "ui/panels/HPETPatchOptions.h"
#include "ui/panels/IMEIPatchOptions.h"
#include "ui/panels/PCIBridgePatchOptions.h"
#include "ui/panels/PNLFPatchOptions.h"
#include "ui/panels/PathTextField.h"
#include "ui/panels/PciDisable.h"
#include "ui/panels/TableSelectionWidget.h"
#include "ui/panels/USBXPatchOptions.h"
#include "ui/panels/XOSIPatchOptions.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/RadioOptionGroup.h"
#include "ui/widgets/RadioOptionItem.h"
#include "ui/widgets/TipSwitch.h"
#include "ui/widgets/ToggleSwitch.h"
#include "ui/widgets/checkbox/CheckboxTile.h"
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A window of its own for one panel, as wide as the main window's right column.
struct Window {
    QWidget window;
    // Adding the panel to the layout makes it a child of the window, so a panel made with a bare
    // new is deleted with this object. Tests declare the lists their callbacks write to before the
    // Window, so those lists outlive the panel.
    explicit Window(QWidget *panel, QSize size = {560, 300})
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(panel);
        window.resize(size);
        window.show();
        // Clicks, focus and the reports that follow the first frame need a window that is really
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// The position is in the widget's own coordinates, hence rect and not geometry. The click is
// delivered before the call returns, so callers can check the last report right away.
void clickCentre(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Looks the tile up anew on each click by its exact label, so a changed order of tiles does no
// harm. A label that matches no tile fails the test instead of passing silently.
void clickTile(SmartCheckBoxList *list, const QString &label)
{
    for (CheckboxTile *tile : list->tiles())
        if (tile->label() == label)
            return clickCentre(tile);
    QFAIL(qPrintable(u"no tile "_s + label));
}

// The labels come in the order of the tiles, not in the order of ticking.
QStringList ticked(SmartCheckBoxList *list)
{
    QStringList labels;
    for (CheckboxTile *tile : list->tiles())
        if (tile->value())
            labels << tile->label();
    return labels;
}

// Empties the field as a user does, then types the text: key by key, or committed at once
// through an input method (how Chinese text and full-width characters arrive).
void typeInto(CustomTextField *field, const QString &text, bool inputMethod = false)
{
    // With an empty text this only clears the field: the old text is selected and deleted, then
    // nothing is typed. The deletion is a real key press, so the panel reacts to it as it would to
    // a user's.
    QLineEdit *edit = field->lineEdit();
    edit->setFocus();
    // Focus may arrive only once the window is active, and keys sent earlier would not act as a
    // user's typing.
    QVERIFY(UiTestKit::waitFor([edit] { return edit->hasFocus(); }));
    if (!edit->text().isEmpty()) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    if (inputMethod) {
        QInputMethodEvent commit;
        // The whole text arrives as one change, much as a paste does, so the field has to filter a
        // complete string and not one character at a time.
        commit.setCommitString(text);
        QCoreApplication::sendEvent(edit, &commit);
    } else {
        QTest::keyClicks(edit, text);
    }
}

void leave(CustomTextField *field)
{
    // Losing the focus is what makes a panel treat the text as finished; the event pass after it
    // lets queued work run before the caller compares.
    field->lineEdit()->clearFocus();
    QApplication::processEvents();
}

QString uidText(const std::optional<int> &uid)
{
    // A report without a number gives "none", which must stay distinct from "(none)", the mark for
    // no report at all.
    return uid ? QString::number(*uid) : u"none"_s;
}

// One field of one panel, with what its panel reports for it.
struct FieldUnderTest {
    // Owns the panel. The field pointer and the finish step point into that panel, so they are
    // valid only as long as this window lives.
    std::unique_ptr<Window> window;
    CustomTextField *field = nullptr;
    // What a user does after typing: leave the field, or press "添加".
    std::function<void()> finish = [] {};
    // The panel's last report, for this field; "(none)" while it reported nothing after typing.
    std::function<QString()> reported;
};

// The part before the dash picks the panel and the rest picks the field, so "gpu-id" gives the
// device id field of the GPU panel. A name that matches no branch ends at the custom IRQ field.
FieldUnderTest fieldOf(const QString &which)
{
    FieldUnderTest test;
    // The panel's callbacks keep running after this function has returned, so the list is shared
    // and each lambda holds a reference to it.
    auto texts = std::make_shared<QStringList>();
    const auto last = [texts] { return texts->isEmpty() ? u"(none)"_s : texts->last(); };
    test.reported = last;
    QWidget *panel = nullptr;
    if (which.startsWith(u"gpu-"_s)) {
        // The panel reports all its values together. Only the one that belongs to the field under
        // test is recorded, so a single list of strings serves every panel.
        auto *gpu = new GpuSpoof([texts, which](const GpuSpoofOptions &value) {
            *texts << (which == u"gpu-path"_s ? value.acpiPath
                       : which == u"gpu-id"_s ? value.deviceId
                                              : value.fakeModel);
        });
        test.field = which == u"gpu-path"_s ? gpu->pathField()->field()
                     : which == u"gpu-id"_s ? gpu->deviceIdField()
                                            : gpu->modelField();
        panel = gpu;
    } else if (which == u"disable-path"_s) {
        auto *disable = new PciDisable([texts](const PciDisableOptions &value) { *texts << value.acpiPath; });
        test.field = disable->pathField()->field();
        panel = disable;
    } else if (which.startsWith(u"pnlf-"_s)) {
        auto *pnlf = new PNLFPatchOptions([texts, which](const PnlfOptions &value) {
            *texts << (which == u"pnlf-path"_s ? value.igpuPath : uidText(value.uid));
        });
        test.field = which == u"pnlf-path"_s ? pnlf->pathField()->field() : pnlf->uidField();
        panel = pnlf;
    } else if (which == u"bridge-path"_s) {
        // The rows add at most one path, so the joined text is that path itself; a separator would
        // show up if more than one had been added.
        auto *bridge =
            new PCIBridgePatchOptions([texts](const QStringList &paths) { *texts << paths.join(u'|'); });
        test.field = bridge->pathField()->field();
        // Typing alone adds nothing here: a path is reported only after the button is pressed.
        test.finish = [bridge] { clickCentre(bridge->addButton()); };
        panel = bridge;
    } else {
        // Of the two callbacks only the second, called when the field is left, is recorded.
        // Reports caused by ticking modes would otherwise mix with the result of the custom field.
        auto *hpet = new HPETPatchOptions(
            {}, [](const QString &) {}, [texts](const QString &choice) { *texts << choice; });
        test.field = hpet->customField();
        test.finish = [hpet] { leave(hpet->customField()); };
        panel = hpet;
    }
    test.window = std::make_unique<Window>(panel);
    // The first-frame reports are not what this test is about.
    QTest::qWait(30);
    // The reader made above shares this list, so from here on "(none)" means that nothing was
    // reported after typing began.
    texts->clear();
    return test;
}

} // namespace

class TestOptionPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiTestKit::applyTheme(false); }

    // Every field with valid and invalid forms: what stays in the field, the error shown next to
    // it, and what the panel reports (never the text in error).
    void typedForms_data()
    {
        // Values are streamed into a row in the order of these columns and must match their types;
        // the row helper below keeps that order in one place.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("inputMethod");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reported");

        const QString acpiError = u"无效ACPI路径"_s;
        const QString pciError = u"无效PCI路径"_s;
        const QString idError = u"需要4位十六进制字符"_s;
        const QString modelError = u"显卡名称只能包含ASCII字符,且不能包含双引号"_s;
        const QString irqError = u"自定义 IRQ 列表格式错误"_s;
        // An empty last argument means that a report came and carried no text, as for input in
        // error. The bridge rows expect "(none)" instead, because a refused path leads to no
        // report.
        const auto row = [](const char *name, const QString &field, const QString &typed, bool inputMethod,
                            const QString &shown, const QString &error, const QString &reported) {
            QTest::newRow(name) << field << typed << inputMethod << shown << error << reported;
        };

        row("gpu path: ACPI path as typed", u"gpu-path"_s, u"\\_SB.PCI0.XYZ"_s, false, u"\\_SB.PCI0.XYZ"_s,
            {}, u"\\_SB.PCI0.XYZ"_s);
        // A path may leave out the leading backslash as long as it starts at _SB; the disable row
        // with PCI0.PEG0 shows the other side of that rule.
        row("gpu path: unrooted", u"gpu-path"_s, u"_SB.PCI0.GFX0"_s, false, u"_SB.PCI0.GFX0"_s, {},
            u"_SB.PCI0.GFX0"_s);
        row("gpu path: lower-case segment", u"gpu-path"_s, u"\\_SB.pci0"_s, false, u"\\_SB.pci0"_s, acpiError,
            {});
        row("gpu path: PCI form in an ACPI field", u"gpu-path"_s, u"PciRoot(0x0)/Pci(0x1,0x0)"_s, false,
            u"PciRoot(0x0)/Pci(0x1,0x0)"_s, acpiError, {});
        // The field drops the two Chinese characters from the committed text, and what remains is
        // a valid path that is reported.
        row("gpu path: Chinese dropped", u"gpu-path"_s, u"\\_SB.显卡PCI0.GFX0"_s, true, u"\\_SB.PCI0.GFX0"_s,
            {}, u"\\_SB.PCI0.GFX0"_s);
        // Unlike Chinese characters, the full-width dot stays visible in the field, and the check
        // then rejects it with the error.
        row("gpu path: full-width dot kept", u"gpu-path"_s, u"\\_SB.PCI0．GFX0"_s, true,
            u"\\_SB.PCI0．GFX0"_s, acpiError, {});
        row("gpu id: four digits", u"gpu-id"_s, u"73bf"_s, false, u"73bf"_s, {}, u"73bf"_s);
        // Too few digits stay in the field with an error, while characters that do not fit, as in
        // the next rows, never get in and so cause no error.
        row("gpu id: three digits", u"gpu-id"_s, u"73b"_s, false, u"73b"_s, idError, {});
        // The expected report is empty text and not "(none)": the panel still reported, with no
        // id.
        row("gpu id: no letter g", u"gpu-id"_s, u"g"_s, false, {}, {}, {});
        row("gpu id: no fifth digit", u"gpu-id"_s, u"73BF1"_s, false, u"73BF"_s, {}, u"73BF"_s);
        // Dropping x, the dash and the Chinese characters leaves 067DF, and the limit of four cuts
        // that to 067D. The prefix is not understood as a whole, so its 0 counts as a digit.
        row("gpu id: pasted with junk", u"gpu-id"_s, u"0x67-DF显卡"_s, true, u"067D"_s, {}, u"067D"_s);
        row("gpu id: full-width digits dropped", u"gpu-id"_s, u"７３ＢＦ"_s, true, {}, {}, {});
        row("gpu model: plain", u"gpu-model"_s, u"AMD Radeon RX 580"_s, false, u"AMD Radeon RX 580"_s, {},
            u"AMD Radeon RX 580"_s);
        // Only the two Chinese characters go. The blanks on both sides of them stay, which leaves
        // two in a row in the field and in the report.
        row("gpu model: Chinese dropped", u"gpu-model"_s, u"AMD 显卡 RX"_s, true, u"AMD  RX"_s, {},
            u"AMD  RX"_s);
        // A double quote can be typed and is shown, but the name is then in error and the report
        // carries no name.
        row("gpu model: quote", u"gpu-model"_s, u"RX \"580\""_s, false, u"RX \"580\""_s, modelError, {});
        row("gpu model: full-width letters kept", u"gpu-model"_s, u"ＲＸ580"_s, true, u"ＲＸ580"_s,
            modelError, {});
        row("disable path: valid", u"disable-path"_s, u"\\_SB.PCI0.RP05.PXSX"_s, false,
            u"\\_SB.PCI0.RP05.PXSX"_s, {}, u"\\_SB.PCI0.RP05.PXSX"_s);
        row("disable path: not rooted at _SB", u"disable-path"_s, u"PCI0.PEG0"_s, false, u"PCI0.PEG0"_s,
            acpiError, {});
        row("backlight path: valid", u"pnlf-path"_s, u"\\_SB.PCI0.GFX0"_s, false, u"\\_SB.PCI0.GFX0"_s, {},
            u"\\_SB.PCI0.GFX0"_s);
        // IGPU0 has five characters, and a name segment in an ACPI path has at most four.
        row("backlight path: segment too long", u"pnlf-path"_s, u"\\_SB.PCI0.IGPU0"_s, false,
            u"\\_SB.PCI0.IGPU0"_s, acpiError, {});
        row("uid: 14", u"pnlf-uid"_s, u"14"_s, false, u"14"_s, {}, u"14"_s);
        // The field keeps the text as typed while the report holds a number: 020 is read as
        // decimal 20, not as octal 16.
        row("uid: 020", u"pnlf-uid"_s, u"020"_s, false, u"020"_s, {}, u"20"_s);
        // The filter takes decimal digits only, so a and b are dropped here although the device id
        // field would accept them.
        row("uid: letters dropped", u"pnlf-uid"_s, u"a1b"_s, false, u"1"_s, {}, u"1"_s);
        row("uid: no fourth digit", u"pnlf-uid"_s, u"1234"_s, false, u"123"_s, {}, u"123"_s);
        // The field ends up empty, yet the panel does report, with no number in it.
        row("uid: full-width digits dropped", u"pnlf-uid"_s, u"１４"_s, true, {}, {}, u"none"_s);
        row("bridge: macOS form", u"bridge-path"_s, u"PciRoot(0x0)/Pci(0x1,0x0)"_s, false,
            u"PciRoot(0x0)/Pci(0x1,0x0)"_s, {}, u"PciRoot(0x0)/Pci(0x1,0x0)"_s);
        row("bridge: Windows form", u"bridge-path"_s, u"PCIROOT(0)#PCI(0100)#PCI(0000)"_s, false,
            u"PCIROOT(0)#PCI(0100)#PCI(0000)"_s, {}, u"PCIROOT(0)#PCI(0100)#PCI(0000)"_s);
        // Both numbers need the 0x prefix in this form. The path is refused when the button is
        // pressed, so no list is reported.
        row("bridge: numbers without 0x", u"bridge-path"_s, u"PciRoot(0x0)/Pci(1,0)"_s, false,
            u"PciRoot(0x0)/Pci(1,0)"_s, pciError, u"(none)"_s);
        row("bridge: Chinese dropped", u"bridge-path"_s, u"PciRoot(0x0)/桥接Pci(0x1,0x0)"_s, true,
            u"PciRoot(0x0)/Pci(0x1,0x0)"_s, {}, u"PciRoot(0x0)/Pci(0x1,0x0)"_s);
        // What the note promises and the bridge table takes: a device name after a blank.
        const QString nvme = u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"_s;
        row("bridge: path and device name", u"bridge-path"_s, nvme + u" NVM0"_s, false, nvme + u" NVM0"_s, {},
            nvme + u" NVM0"_s);
        row("bridge: Windows path and device name", u"bridge-path"_s, u"PCIROOT(0)#PCI(1C04) nvm0"_s, false,
            u"PCIROOT(0)#PCI(1C04) nvm0"_s, {}, u"PCIROOT(0)#PCI(1C04) nvm0"_s);
        // The field shows the blanks exactly as typed. The added path has none at its ends, and
        // the three before the name have become one.
        row("bridge: blanks around, added without them", u"bridge-path"_s, u"  "_s + nvme + u"   NVM0 "_s,
            false, u"  "_s + nvme + u"   NVM0 "_s, {}, nvme + u" NVM0"_s);
        // The four refused rows from here set the limits of the device name: at most four
        // characters, no digit in front, one name only, and never without a path.
        row("bridge: five-character name", u"bridge-path"_s, nvme + u" NVME0"_s, false, nvme + u" NVME0"_s,
            pciError, u"(none)"_s);
        row("bridge: name begins with a digit", u"bridge-path"_s, nvme + u" 0NVM"_s, false, nvme + u" 0NVM"_s,
            pciError, u"(none)"_s);
        row("bridge: two names", u"bridge-path"_s, nvme + u" NVM0 GFX0"_s, false, nvme + u" NVM0 GFX0"_s,
            pciError, u"(none)"_s);
        row("bridge: name alone", u"bridge-path"_s, u"NVM0"_s, false, u"NVM0"_s, pciError, u"(none)"_s);
        row("irq: the hint's example", u"hpet-custom"_s, u"RTC:0 IPIC:2 TMR:8,11"_s, false,
            u"RTC:0 IPIC:2 TMR:8,11"_s, {}, u"RTC:0 IPIC:2 TMR:8,11"_s);
        // A name and colon with nothing after them are accepted, whereas a comma with no number
        // after it, as in the trailing comma row, is an error.
        row("irq: device without IRQs", u"hpet-custom"_s, u"TMR:"_s, false, u"TMR:"_s, {}, u"TMR:"_s);
        // A lone letter may stand in the list beside a device. The blanks are reported as typed,
        // unlike those around a bridge path.
        row("irq: blanks around and between", u"hpet-custom"_s, u" RTC:0  o "_s, false, u" RTC:0  o "_s, {},
            u" RTC:0  o "_s);
        row("irq: trailing comma", u"hpet-custom"_s, u"RTC:0,"_s, false, u"RTC:0,"_s, irqError, {});
        row("irq: blank after the colon", u"hpet-custom"_s, u"RTC: 0"_s, false, u"RTC: 0"_s, irqError, {});
        row("irq: name begins with a digit", u"hpet-custom"_s, u"1RTC:0"_s, false, u"1RTC:0"_s, irqError, {});
        row("irq: five-letter name", u"hpet-custom"_s, u"ABCDE:1"_s, false, u"ABCDE:1"_s, irqError, {});
        // Committed through the input method because a pressed Tab key would move the focus
        // instead of entering a tab. Only ordinary blanks separate devices, so the tab is an
        // error, as is the ideographic space in the next row.
        row("irq: tab between devices", u"hpet-custom"_s, u"RTC:0\tTMR:8"_s, true, u"RTC:0\tTMR:8"_s,
            irqError, {});
        row("irq: ideographic space", u"hpet-custom"_s, u"RTC:0　TMR:8"_s, true, u"RTC:0　TMR:8"_s, irqError,
            {});
        row("irq: Chinese device name", u"hpet-custom"_s, u"时钟:0"_s, true, u"时钟:0"_s, irqError, {});
    }

    void typedForms()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(bool, inputMethod);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        QFETCH(QString, reported);
        // Each row gets a new panel in its own window, so nothing typed in one row can affect
        // another.
        FieldUnderTest test = fieldOf(field);
        QVERIFY(test.field);
        typeInto(test.field, typed, inputMethod);
        // The bridge and IRQ panels report only after this step, so it has to come before the
        // compares. For the other panels it does nothing.
        test.finish();
        QCOMPARE(test.field->text(), shown);
        QCOMPARE(test.field->shownError(), error);
        QCOMPARE(test.reported(), reported);
    }

    void hpetReportsModesAndCustomLists()
    {
        QStringList choices, focusLosses;
        const QStringList listing{u"* RTC  0"_s, u"  PS2K 1"_s};
        // The first callback receives choices made through the modes, the second the outcome of
        // leaving the custom field. Keeping them in two lists shows which of the two ways a report
        // took.
        auto *panel = new HPETPatchOptions(
            listing, [&](const QString &choice) { choices << choice; },
            [&](const QString &choice) { focusLosses << choice; });
        Window window(panel, {620, 320});
        QVERIFY(UiTestKit::waitFor([&] { return !choices.isEmpty(); }));
        // Gives a wrong second report time to arrive; without the pause the compare below could
        // pass too early.
        QTest::qWait(20);
        QCOMPARE(choices, QStringList{u"C"_s}); // once, after the first frame
        QCOMPARE(panel->listing(), listing);
        SmartCheckBoxList *modes = panel->modeList();
        const QString modeC = u"C: 仅来自 * 设备冲突IRQ（0,2,8,11）"_s;
        const QString modeL = u"L: 仅来自 * 设备使用的IRQ"_s;
        QCOMPARE(ticked(modes), QStringList{modeC});
        UiTestKit::saveBothThemes(&window.window, u"panel-hpet"_s);

        // Ticking a mode empties the custom field and reports the letter.
        typeInto(panel->customField(), u"RTC:0"_s);
        // The typed list has already unticked mode C, yet no report follows until the field is
        // left or a mode is clicked.
        QCOMPARE(choices.size(), 1); // nothing while typing
        QCOMPARE(ticked(modes), QStringList{});
        clickTile(modes, modeL);
        QCOMPARE(choices.last(), u"L"_s);
        QCOMPARE(panel->customField()->text(), QString());
        // Unticking the mode ticked reports no choice and leaves the field as it is.
        typeInto(panel->customField(), u"l"_s);
        QCOMPARE(ticked(modes), QStringList{modeL});
        // The typed letter has ticked L, so this click unticks it. The report is empty text, which
        // stands for no choice.
        clickTile(modes, modeL);
        QCOMPARE(choices.last(), QString());
        QCOMPARE(panel->customField()->text(), u"l"_s);
        QCOMPARE(ticked(modes), QStringList{});

        // A lone mode letter ticks its mode at once; it is reported as typed when the field is left.
        typeInto(panel->customField(), u"c"_s);
        // The case of the letter does not matter: c ticks mode C just as l ticked mode L above.
        QCOMPARE(ticked(modes), QStringList{modeC});
        const qsizetype reportsBefore = choices.size();
        leave(panel->customField());
        QCOMPARE(focusLosses.last(), u"c"_s);
        // Leaving the field went through the other callback, so the count of choices must not have
        // moved.
        QCOMPARE(choices.size(), reportsBefore);

        // An invalid list unticks every mode and is reported as no choice.
        typeInto(panel->customField(), u"RTC:0,"_s);
        QCOMPARE(panel->customField()->shownError(), u"自定义 IRQ 列表格式错误"_s);
        QCOMPARE(ticked(modes), QStringList{});
        UiTestKit::saveScreenshot(&window.window, u"panel-hpet-error"_s);
        leave(panel->customField());
        // The text in error stays in the field, but the report for it is empty, so a malformed
        // list never gets out of the panel.
        QCOMPARE(focusLosses.last(), QString());

        // Leaving an empty field after a mode was ticked reports that mode again.
        clickTile(modes, modeL);
        // The click on L has emptied the invalid list, so the field is entered and left without
        // any text and the ticked mode is what counts.
        panel->customField()->lineEdit()->setFocus();
        QVERIFY(UiTestKit::waitFor([&] { return panel->customField()->lineEdit()->hasFocus(); }));
        leave(panel->customField());
        QCOMPARE(focusLosses.last(), u"L"_s);
        // Clearing a custom list and leaving reports no choice.
        typeInto(panel->customField(), u"TMR:8"_s);
        // The list typed before has unticked L, and deleting it does not tick L again. That is why
        // leaving the field now gives no choice, where the step above gave L.
        typeInto(panel->customField(), QString());
        QCOMPARE(panel->customField()->text(), QString());
        leave(panel->customField());
        QCOMPARE(focusLosses.last(), QString());

        // Narrow, the explanation keeps to three lines.
        window.window.resize(300, 420);
        UiTestKit::saveScreenshot(&window.window, u"panel-hpet-narrow"_s);
        window.window.resize(620, 320);

        // The listing follows the working state; the choice survives.
        panel->setLegacyIrqs({u"* TMR  2"_s});
        QCOMPARE(panel->listing(), QStringList{u"* TMR  2"_s});
    }

    void hpetTornDownWithFocusReportsNothing()
    {
        // Both callbacks raise the same counter, so a report by either way during the teardown
        // would be seen.
        int reports = 0;
        auto *panel = new HPETPatchOptions(
            {}, [&](const QString &) { ++reports; }, [&](const QString &) { ++reports; });
        auto window = std::make_unique<Window>(panel);
        QVERIFY(UiTestKit::waitFor([&] { return reports == 1; }));
        typeInto(panel->customField(), u"RTC:0"_s);
        // Makes sure the field really has the focus: deleting a focused widget can make it lose
        // the focus first, which is the moment a late report could slip out.
        QVERIFY(panel->customField()->lineEdit()->hasFocus());
        // A deleted child removes itself from its parent, so the window does not delete the panel
        // a second time when it goes.
        delete panel;
        QApplication::processEvents();
        QCOMPARE(reports, 1);
    }

    void gpuSpoofDefaultsAndCardTable()
    {
        QList<GpuSpoofOptions> reports;
        auto *panel = new GpuSpoof([&](const GpuSpoofOptions &value) { reports << value; });
        Window window(panel, {620, 260});
        // Waits for both early reports. With only one awaited, the second could arrive later and
        // be taken for the result of a step below.
        QVERIFY(UiTestKit::waitFor([&] { return reports.size() >= 2; }));
        // The panel's first report and the path field's own, both the defaults.
        for (const GpuSpoofOptions &report : std::as_const(reports))
            QVERIFY(report == (GpuSpoofOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, {}, {}}));
        UiTestKit::saveBothThemes(&window.window, u"panel-gpu-spoof"_s);

        CustomDropdownButton *cards = panel->dropdown();
        const QList<DropdownOption> entries = cards->entries();
        QCOMPARE(entries.first().label, u"选择需要仿冒的显卡设备"_s);
        // The table from its last row to its first.
        QCOMPARE(entries.last().value, u"AMD Radeon HD 3870 X2  :  [1002-950F]"_s);
        // Takes the index from the number of entries, so the case still picks the last card when
        // the table grows.
        const int index = int(entries.size()) - 1;
        cards->choose(index);
        // The expected id is 9505, not the 950F within the entry's text, so the id reported for a
        // card is not simply cut out of its label.
        QCOMPARE(reports.last().deviceId, u"9505"_s);
        QCOMPARE(reports.last().fakeModel, u"AMD Radeon HD 3870 X2"_s);
        QCOMPARE(panel->deviceIdField()->text(), u"9505"_s);
        QCOMPARE(cards->comboBox()->currentIndex(), index);
        UiTestKit::saveScreenshot(&window.window, u"panel-gpu-spoof-card"_s);
        // Entry 0 is the hint and not a card. Choosing it clears id and model and leaves the box
        // with no current entry, hence -1, while the path stays.
        cards->choose(0);
        QVERIFY(reports.last() == (GpuSpoofOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, {}, {}}));
        QCOMPARE(cards->comboBox()->currentIndex(), -1);
        QCOMPARE(panel->modelField()->text(), QString());

        // Three digits are one too few, so the picture shows the panel with the error beside the
        // field.
        typeInto(panel->deviceIdField(), u"73b"_s);
        UiTestKit::saveScreenshot(&window.window, u"panel-gpu-spoof-error"_s);
    }

    void pciDisableChoices()
    {
        QList<PciDisableOptions> reports;
        auto *panel = new PciDisable([&](const PciDisableOptions &value) { reports << value; });
        Window window(panel, {560, 220});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        QVERIFY(reports.first() == (PciDisableOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, u"OFF"_s, u"GPU"_s}));
        UiTestKit::saveBothThemes(&window.window, u"panel-pci-disable"_s);
        clickCentre(panel->methods()->item(u"IOName方法"_s));
        // Each report carries all three values. A click changes its own and keeps the rest, so the
        // path and the type are compared again here.
        QVERIFY(reports.last() == (PciDisableOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, u"IOName"_s, u"GPU"_s}));
        QVERIFY(panel->methods()->item(u"IOName方法"_s)->isSelected());
        clickCentre(panel->types()->item(u"NVMe固态硬盘"_s));
        QVERIFY(reports.last() == (PciDisableOptions{u"\\_SB.PCI0.PEG0.PEGP"_s, u"IOName"_s, u"NVMe"_s}));
        typeInto(panel->pathField()->field(), u"\\_SB.pci0"_s);
        // The invalid path is reported as empty text and not as the last valid one, while the
        // method and type chosen before remain.
        QVERIFY(reports.last() == (PciDisableOptions{QString(), u"IOName"_s, u"NVMe"_s}));
    }

    void bridgeAddsChipsOnce()
    {
        QList<QStringList> reports;
        auto *panel = new PCIBridgePatchOptions([&](const QStringList &paths) { reports << paths; });
        Window window(panel, {560, 300});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        QTest::qWait(20);
        // Expects exactly one report that holds an empty list, which is not the same as no report.
        QCOMPARE(reports, QList<QStringList>{QStringList{}});
        // Nothing typed: nothing added, nothing reported.
        clickCentre(panel->addButton());
        QCOMPARE(reports.size(), 1);
        const QString path = u"PciRoot(0x0)/Pci(0x1,0x0)"_s;
        typeInto(panel->pathField()->field(), path);
        clickCentre(panel->addButton());
        // The second click finds the same path in the field and must not add it again, so the last
        // report still holds it once.
        clickCentre(panel->addButton());
        QCOMPARE(reports.last(), QStringList{path});
        QCOMPARE(panel->pathField()->text(), path); // the field keeps its text
        typeInto(panel->pathField()->field(), u"PCIROOT(0)#PCI(0100)"_s);
        clickCentre(panel->addButton());
        // A new path goes to the end; the report is always the whole list and not just the
        // addition.
        QCOMPARE(reports.last(), (QStringList{path, u"PCIROOT(0)#PCI(0100)"_s}));
        QApplication::processEvents();
        UiTestKit::saveBothThemes(&window.window, u"panel-pci-bridge"_s);
        // Each added path has its own delete button, found by the path's text. A null result means
        // that the path is not in the list.
        QAbstractButton *remove = panel->deleteButton(path);
        QVERIFY(remove);
        QCOMPARE(remove->toolTip(), u"删除"_s);
        clickCentre(remove);
        QCOMPARE(reports.last(), QStringList{u"PCIROOT(0)#PCI(0100)"_s});
        // The report about the removal comes at once, but the button may disappear only later, so
        // its absence is waited for.
        QVERIFY(UiTestKit::waitFor([&] { return !panel->deleteButton(path); }));
        clickCentre(panel->deleteButton(u"PCIROOT(0)#PCI(0100)"_s));
        QCOMPARE(reports.last(), QStringList{});
    }

    // A path can be added by keyboard alone: Enter in the field adds it, Tab goes from the field
    // to "添加" (Shift+Tab back), and Space there adds as a click does.
    void bridgeByKeyboard()
    {
        QList<QStringList> reports;
        auto *panel = new PCIBridgePatchOptions([&](const QStringList &paths) { reports << paths; });
        Window window(panel, {560, 300});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        QLineEdit *edit = panel->pathField()->field()->lineEdit();
        edit->setFocus();
        // Key events only stand for a user's typing if the field has the focus, and the Tab steps
        // below start from it.
        QTRY_VERIFY(edit->hasFocus());
        const QString named = u"PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0) NVM0"_s;
        QTest::keyClicks(edit, named);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(reports.last(), QStringList{named});

        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(panel->addButton()->hasFocus());
        // Qt delivers Shift+Tab as the separate key Backtab, so both the key and the modifier are
        // given.
        QTest::keyClick(panel->addButton(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(edit->hasFocus());
        // The field still holds the first path after Enter. With everything selected, the first
        // key typed replaces it.
        edit->selectAll();
        QTest::keyClicks(edit, u"PCIROOT(0)#PCI(0100)"_s);
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(panel->addButton()->hasFocus());
        QTest::keyClick(panel->addButton(), Qt::Key_Space);
        QCOMPARE(reports.last(), (QStringList{named, u"PCIROOT(0)#PCI(0100)"_s}));
        UiTestKit::saveScreenshot(&window.window, u"panel-pci-bridge-keyboard"_s);
    }

    void imeiChoices()
    {
        QList<std::optional<QString>> reports;
        auto *panel = new IMEIPatchOptions([&](const std::optional<QString> &id) { reports << id; });
        Window window(panel, {560, 200});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        // The report has three kinds of result: no value while nothing is ticked, an empty string
        // for the choice that does not spoof, and the id itself for the others.
        QCOMPARE(reports.first(), std::optional<QString>());
        // Spelled out in full because the tiles are compared with them in order and later clicks
        // find a tile by this same text.
        const QStringList labels{u"启用仿冒IMEI: 3A1C, 适用于搭配 7 系列芯片组的 Sandy Bridge CPU"_s,
                                 u"启用仿冒IMEI: 3A1E, 适用于搭配 6 系列芯片组的 Ivy Bridge CPU"_s,
                                 u"未启用仿冒IMEI, 需要使用 DeviceProperties 设置device-id"_s};
        QStringList shown;
        for (CheckboxTile *tile : panel->choices()->tiles())
            shown << tile->label();
        QCOMPARE(shown, labels);
        UiTestKit::saveBothThemes(&window.window, u"panel-imei"_s);
        clickTile(panel->choices(), labels.at(2));
        // This optional does hold a value, an empty string, so it must not compare equal to the
        // one without a value that was reported first.
        QCOMPARE(reports.last(), std::optional<QString>(QString()));
        clickTile(panel->choices(), labels.at(0));
        QCOMPARE(reports.last(), std::optional<QString>(u"3A1C"_s));
        // A second click on the ticked tile unticks it, which leads back to no value and not to
        // the empty string of the third choice.
        clickTile(panel->choices(), labels.at(0));
        QCOMPARE(reports.last(), std::optional<QString>());
    }

    void usbxOrderOfTicking()
    {
        QList<SSDT::UsbxProperties> reports;
        auto *panel = new USBXPatchOptions([&](const SSDT::UsbxProperties &value) { reports << value; });
        Window window(panel, {560, 200});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        // The order matters here: the first report must list the properties in this sequence, and
        // the steps below derive their expected lists from it.
        const SSDT::UsbxProperties all{{u"kUSBSleepPowerSupply"_s, u"0x13EC"_s},
                                       {u"kUSBSleepPortCurrentLimit"_s, u"0x0834"_s},
                                       {u"kUSBWakePowerSupply"_s, u"0x13EC"_s},
                                       {u"kUSBWakePortCurrentLimit"_s, u"0x0834"_s}};
        QCOMPARE(reports.first(), all);
        UiTestKit::saveBothThemes(&window.window, u"panel-usbx"_s);
        const QString sleepSupply = u"kUSBSleepPowerSupply: 0x13EC"_s;
        clickTile(panel->choices(), sleepSupply);
        // Unticking the first property leaves the other three in their old order, which is the
        // list from index 1 on.
        QCOMPARE(reports.last(), all.mid(1));
        clickTile(panel->choices(), sleepSupply);
        QCOMPARE(reports.last(), all.mid(1) + all.mid(0, 1)); // ticked again: last
        // All four are ticked at this point, so one click on each unticks them all; the order
        // reached by ticking plays no part because tiles are found by label.
        for (const auto &property : all)
            clickTile(panel->choices(), USBXPatchOptions::label(property));
        QCOMPARE(reports.last(), SSDT::UsbxProperties{});
    }

    void xosiChoices()
    {
        QList<std::optional<QString>> reports;
        auto *panel = new XOSIPatchOptions([&](const std::optional<QString> &key) { reports << key; });
        Window window(panel, {560, 160});
        QVERIFY(UiTestKit::waitFor([&] { return !reports.isEmpty(); }));
        QCOMPARE(reports.first(), std::optional<QString>());
        const QList<DropdownOption> entries = panel->dropdown()->entries();
        // One more than the table of systems, because entry 0 is the hint. The systems therefore
        // start at index 1.
        QCOMPARE(entries.size(), osiStrings().size() + 1);
        QCOMPARE(entries.at(0).label, u"选择XOSI的目标系统"_s);
        QCOMPARE(entries.at(1).value, u"Windows 11, version 22H2"_s);
        QCOMPARE(entries.last().value, u"Windows 2000"_s);
        UiTestKit::saveBothThemes(&window.window, u"panel-xosi"_s);
        // Found by value, so that the case does not depend on where this system stands in the
        // list.
        int windows10 = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (entries.at(i).value == u"Windows 10"_s)
                windows10 = i;
        QCOMPARE(entries.at(windows10).label, u"Windows 10  (Windows 2015)"_s);
        panel->dropdown()->choose(windows10);
        QCOMPARE(reports.last(), std::optional<QString>(u"Windows 10"_s));
        QCOMPARE(panel->dropdown()->comboBox()->currentIndex(), windows10);
        panel->dropdown()->choose(0);
        // Choosing the hint takes the choice back: the report has no value, just as before
        // anything was chosen.
        QCOMPARE(reports.last(), std::optional<QString>());
    }

    void backlightUidPathAndSwitch()
    {
        QList<PnlfOptions> reports;
        auto *panel = new PNLFPatchOptions([&](const PnlfOptions &value) { reports << value; });
        Window window(panel, {600, 260});
        QVERIFY(UiTestKit::waitFor([&] { return reports.size() >= 2; }));
        // The panel's first report and the path field's, both the defaults.
        for (const PnlfOptions &report : std::as_const(reports))
            QVERIFY(report == PnlfOptions{});
        UiTestKit::saveBothThemes(&window.window, u"panel-pnlf"_s);

        CustomDropdownButton *uids = panel->dropdown();
        QCOMPARE(uids->entries().at(1).label,
                 u"UID: 14  |  Intel第1代Arrandale,第2代Sandy Bridge,第3代Ivy Bridge"_s);
        uids->choose(1);
        // Choosing an entry writes its number into the text field as well, so the field and the
        // report have to agree.
        QCOMPARE(panel->uidField()->text(), u"14"_s);
        QCOMPARE(reports.last().uid, std::optional<int>(14));
        typeInto(panel->uidField(), u"020"_s);
        QCOMPARE(reports.last().uid, std::optional<int>(20));
        // The box follows the typed text and not the number: 020 is reported as 20, yet it leaves
        // the box without a current entry.
        QCOMPARE(uids->comboBox()->currentIndex(), -1); // no option carries 020
        typeInto(panel->uidField(), u"19"_s);
        // The link works in the other direction too: a typed number that belongs to an entry
        // selects that entry in the box.
        QCOMPARE(uids->comboBox()->currentText(), uids->entries().at(6).label);
        uids->choose(0);
        QCOMPARE(panel->uidField()->text(), QString());
        QCOMPARE(reports.last().uid, std::optional<int>());

        ToggleSwitch *toggle = panel->registers()->toggle();
        // Aims at the middle of the track and not of the whole widget, so the click lands on the
        // switch itself.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
        QVERIFY(reports.last().includeRegisters);
        typeInto(panel->pathField()->field(), u"\\_SB.PCI0.GFX0"_s);
        // Checks the whole report. The number is absent since the hint was chosen above, and the
        // register setting has survived the change of path.
        QVERIFY(reports.last() == (PnlfOptions{std::nullopt, u"\\_SB.PCI0.GFX0"_s, true}));
        QTest::qWait(250); // the switch's knob has moved
        UiTestKit::saveScreenshot(&window.window, u"panel-pnlf-filled"_s);
    }

    void tableSelectionShowsThePathItIsGiven()
    {
        QStringList picked;
        // The callback only collects paths, so the end of the case can show whether it was called
        // at all.
        auto *panel = new TableSelectionWidget(u"选择DMAR"_s, u"请选择需要定制的DMAR表"_s, std::nullopt,
                                               [&](const QString &path) { picked << path; });
        Window window(panel, {560, 90});
        QCOMPARE(panel->chooser()->fieldText(), QString());
        QCOMPARE(panel->findChild<QLineEdit *>()->placeholderText(), u"请选择需要定制的DMAR表"_s);
        UiTestKit::saveBothThemes(&window.window, u"panel-table-selection"_s);
        panel->setPath(u"/tmp/ACPI/DMAR.aml"_s);
        QCOMPARE(panel->chooser()->fieldText(), u"/tmp/ACPI/DMAR.aml"_s);
        // No path empties the field again, so an earlier path does not stay on show.
        panel->setPath(std::nullopt);
        QCOMPARE(panel->chooser()->fieldText(), QString());
        // Paths set by code are shown without being reported back, which keeps a caller from
        // getting its own value as if a user had picked it.
        QVERIFY(picked.isEmpty());
    }
};

// Creates the application object and runs the cases in the order of their declaration. The class
// with Q_OBJECT is declared in a source file, so its generated moc code has to be included below.
QTEST_MAIN(TestOptionPanels)
#include "tst_optionpanels.moc"
