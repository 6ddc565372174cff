// The main window's right column at the smallest window and at a large one, as a user fills it:
// how the free height is shared between the note, the options and the log, and every option panel
// driven to its largest state (real clicks and keys, tables of a corpus machine loaded with the
// real iasl) with every part of it within reach, in view or once scrolled to. The screenshots of
// these states end in the window's size.
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/ui/UiTestKit.h"

#include "patch/PatchCatalogue.h"
#include "patch/PatchViewModel.h"
#include "ui/AcpiPage.h"
#include "ui/FileUtils.h"
#include "ui/ListTile.h"
#include "ui/MainWindow.h"
#include "ui/panels/GpuSpoof.h"
#include "ui/panels/HPETPatchOptions.h"
#include "ui/panels/IMEIPatchOptions.h"
#include "ui/panels/OptionPanel.h"
#include "ui/panels/PCIBridgePatchOptions.h"
#include "ui/panels/PNLFPatchOptions.h"
#include "ui/panels/PatchOptionHost.h"
#include "ui/panels/PathTextField.h"
#include "ui/panels/PciDisable.h"
#include "ui/panels/XOSIPatchOptions.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/checkbox/CheckboxTile.h"
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString machine = u"thinkpad-x230-ivybridge"_s;
constexpr int gap = 8; // between the parts of the right column

// The window a user sees, over its own view model.
struct Window {
    PatchViewModel viewModel;
    MainWindow window{&viewModel};

    explicit Window(QSize size)
    {
        window.resize(size);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    ~Window()
    {
        window.close();
        viewModel.shutdown();
    }
    AcpiPage *page() const { return window.acpiPage(); }
};

QString sizeName(QSize size)
{
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

void settle()
{
    QTest::qWait(60);
    QApplication::processEvents();
}

void typeInto(CustomTextField *field, const QString &text)
{
    QLineEdit *edit = field->lineEdit();
    UiTestKit::click(edit);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Opens the drop-down with a click and clicks the entry with the longest label in its list.
void chooseLongestEntry(CustomDropdownButton *dropdown)
{
    QComboBox *combo = dropdown->comboBox();
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) >
            combo->fontMetrics().horizontalAdvance(combo->itemText(longest)))
            longest = i;
    }
    const QString label = combo->itemText(longest);
    QVERIFY(UiTestKit::clickListEntry(combo, longest));
    QCOMPARE(combo->currentText(), label);
}

// Fills the panel of the action to its largest state: every error line shown, every list full,
// the longest entry chosen in every drop-down.
void fillToLargest(const QString &action, QWidget *panel)
{
    const QString badAcpiPath = u"\\_SB.pci0"_s;
    if (auto *hpet = qobject_cast<HPETPatchOptions *>(panel)) {
        typeInto(hpet->customField(), u"RTC:0,"_s);
        QVERIFY(hpet->customField()->hasError());
    } else if (auto *bridge = qobject_cast<PCIBridgePatchOptions *>(panel)) {
        for (const QString &path : {u"PciRoot(0x0)/Pci(0x1c,0x4)/Pci(0x0,0x0)"_s,
                                    u"PciRoot(0x0)/Pci(0x1c,0x5)/Pci(0x0,0x0)/Pci(0x0,0x0)"_s,
                                    u"PCIROOT(0)#PCI(1C07)#PCI(0000)"_s}) {
            typeInto(bridge->pathField()->field(), path);
            QVERIFY(UiTestKit::click(bridge->addButton()));
        }
        QCOMPARE(bridge->paths().size(), 3);
        typeInto(bridge->pathField()->field(), u"PciRoot(0x0)/Pci(0x1c"_s);
        QVERIFY(bridge->pathField()->field()->hasError());
    } else if (auto *pnlf = qobject_cast<PNLFPatchOptions *>(panel)) {
        typeInto(pnlf->pathField()->field(), badAcpiPath);
        QVERIFY(pnlf->pathField()->field()->hasError());
        chooseLongestEntry(pnlf->dropdown());
    } else if (auto *gpu = qobject_cast<GpuSpoof *>(panel)) {
        chooseLongestEntry(gpu->dropdown());
        typeInto(gpu->pathField()->field(), badAcpiPath);
        typeInto(gpu->deviceIdField(), u"73b"_s);
        typeInto(gpu->modelField(), u"Radeon \"Pro\""_s);
        QVERIFY(gpu->pathField()->field()->hasError() && gpu->deviceIdField()->hasError() &&
                gpu->modelField()->hasError());
    } else if (auto *disable = qobject_cast<PciDisable *>(panel)) {
        typeInto(disable->pathField()->field(), badAcpiPath);
        QVERIFY(disable->pathField()->field()->hasError());
    } else if (auto *osi = qobject_cast<XOSIPatchOptions *>(panel)) {
        chooseLongestEntry(osi->dropdown());
    } else if (auto *imei = qobject_cast<IMEIPatchOptions *>(panel)) {
        CheckboxTile *longest = imei->choices()->tiles().first();
        for (CheckboxTile *tile : imei->choices()->tiles())
            if (tile->label().size() > longest->label().size())
                longest = tile;
        QVERIFY(UiTestKit::click(longest));
    }
    // USB power starts with every property ticked; the table panels show the loaded table.
    Q_UNUSED(action);
}

QString describe(const QWidget *part)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(part))
        text = label->text();
    else if (const auto *edit = qobject_cast<const QLineEdit *>(part))
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    else if (!part->accessibleName().isEmpty())
        text = part->accessibleName();
    return u"%1 \"%2\" at %3,%4 %5x%6"_s.arg(QString::fromLatin1(part->metaObject()->className()), text)
        .arg(part->x())
        .arg(part->y())
        .arg(part->width())
        .arg(part->height());
}

// Scrolls the span [start, start + length) into a view of that length, its start first.
void scrollTo(QScrollBar *bar, int start, int length, int view)
{
    if (start < bar->value())
        bar->setValue(start);
    else if (start + length > bar->value() + view)
        bar->setValue(std::min(start, start + length - view));
}

// The part's rectangle in the window, cut by everything around it up to the window's edge.
QRect shownInWindow(const QWidget *part)
{
    const QWidget *window = part->window();
    QRect shown(part->mapTo(window, QPoint(0, 0)), part->size());
    for (const QWidget *node = part->parentWidget(); node; node = node->parentWidget())
        shown &= node == window ? window->rect() : QRect(node->mapTo(window, QPoint(0, 0)), node->size());
    return shown;
}

// The parts of the panel a user cannot see whole: each is scrolled into view in every scroll
// area that holds it, and must then show as much of itself as those areas have room for, cut
// by nothing around it up to the window's edge.
QStringList outOfReach(OptionPanel *panel)
{
    QStringList faults;
    QWidget *window = panel->window();
    for (QWidget *part : panel->scrollArea()->widget()->findChildren<QWidget *>()) {
        if (!part->isVisible() || part->size().isEmpty())
            continue;
        QSize room = part->size();
        for (QWidget *node = part->parentWidget(); node && node != window; node = node->parentWidget()) {
            auto *scroll = qobject_cast<QScrollArea *>(node);
            if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(part))
                continue;
            const QPoint at = part->mapTo(scroll->widget(), QPoint(0, 0));
            const QSize view = scroll->viewport()->size();
            scrollTo(scroll->horizontalScrollBar(), at.x(), part->width(), view.width());
            scrollTo(scroll->verticalScrollBar(), at.y(), part->height(), view.height());
            room = room.boundedTo(view);
        }
        const QRect shown = shownInWindow(part);
        if (shown.width() < room.width() || shown.height() < room.height())
            faults << describe(part) + u": %1x%2 of %3x%4 in view"_s.arg(shown.width())
                                           .arg(shown.height())
                                           .arg(room.width())
                                           .arg(room.height());
    }
    return faults;
}

// The right column's free height (what the parts without shares and the gaps leave) and the
// shares it is split into: one each for the note and the options, two for the log.
struct Shares {
    int free = 0;
    int count = 2;
    [[nodiscard]] int part(int shares) const { return free * shares / count; }
};

Shares sharesOf(AcpiPage *page)
{
    Shares shares;
    shares.free = page->logPanel()->parentWidget()->height();
    int parts = 1;
    if (page->selectedActionLabel()->isVisible()) {
        shares.free -= page->selectedActionLabel()->height();
        ++parts;
    }
    for (const QWidget *shared :
         {page->firstStepBox(), page->noteBox(), static_cast<QWidget *>(page->optionHost())}) {
        if (shared->isVisible()) {
            ++shares.count;
            ++parts;
        }
    }
    shares.free -= gap * (parts - 1);
    return shares;
}

// Whether the option area is as high as the panel's content, up to one share: below that it shows
// all of the content and ends where the content ends; past that it takes the whole share and
// scrolls. The fault, or "".
QString heightFault(AcpiPage *page, OptionPanel *panel)
{
    const int share = sharesOf(page).part(1);
    const int height = page->optionHost()->height();
    const QScrollArea *scroll = panel->scrollArea();
    if (height > share)
        return u"the options are %1 high, one share is %2"_s.arg(height).arg(share);
    if (scroll->verticalScrollBar()->isVisible())
        return height == share ? QString()
                               : u"the options scroll at %1 of a share of %2"_s.arg(height).arg(share);
    int bottom = 0;
    for (const QWidget *part : scroll->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (part->isVisible())
            bottom = std::max(bottom, part->geometry().bottom() + 1);
    // The body's own margin below its last row, and the line of the border.
    const int blank = scroll->viewport()->height() - bottom;
    return blank <= 10 ? QString() : u"%1 blank below the content"_s.arg(blank);
}

// Scrolls each scroll area that holds the part just far enough to show it, as a user does who
// scrolls until the field comes into sight at the edge.
void scrollJustIntoView(QWidget *part)
{
    for (QWidget *node = part->parentWidget(); node; node = node->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(node))
            scroll->ensureWidgetVisible(part, 0, 0);
    }
    QApplication::processEvents();
}

// How much of the part shows when some of it is cut off; "" when all of it shows.
QString cutOff(const QWidget *part)
{
    const QRect shown = shownInWindow(part);
    if (shown.size() == part->size())
        return {};
    return describe(part) + u": %1x%2 in view"_s.arg(shown.width()).arg(shown.height());
}

} // namespace

class TestAcpiPageLayout : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _tables;
    std::unique_ptr<Window> _loaded;

    // A window of that size with the machine's tables loaded through "选择ACPIs"; kept for the rows
    // of one size.
    Window *loadedWindow(QSize size)
    {
        if (_loaded && _loaded->window.size() == size)
            return _loaded.get();
        _loaded.reset();
        _loaded = std::make_unique<Window>(size);
        if (!UiTestKit::click(_loaded->page()->tablePicker()->button(1)))
            return nullptr;
        const PatchViewModel &viewModel = _loaded->viewModel;
        if (!UiTestKit::waitFor(
                [&] { return viewModel.patchState().tablePath() == _tables && !viewModel.isBusy(); }, 120000))
            return nullptr;
        return _loaded.get();
    }

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
        _tables = FixtureTables::copyCorpusMachine(machine, _work.path());
        QVERIFY(!_tables.isEmpty());
        FileUtils::setPickerForTesting(
            [this](bool, const QString &, const QStringList &) { return _tables; });
        UiTestKit::applyTheme(false);
    }

    void cleanupTestCase()
    {
        _loaded.reset();
        FileUtils::setPickerForTesting({});
    }

    // The log fills two shares up to 600; the note and the options take what they need up to one
    // share each; what they leave stays free below the log.
    void rightColumnShares_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("action");
        for (const QSize size : {QSize(800, 600), QSize(1600, 1000)}) {
            for (const QString &action : {QString(), u"SSDT-PLUG"_s, u"SSDT-USBX"_s, u"SSDT-PNLF"_s})
                QTest::addRow("%s %s", qPrintable(sizeName(size)),
                              action.isEmpty() ? "nothing selected" : qPrintable(action))
                    << size << action;
        }
    }

    void rightColumnShares()
    {
        QFETCH(QSize, size);
        QFETCH(QString, action);
        Window w(size);
        AcpiPage *page = w.page();
        if (!action.isEmpty())
            QVERIFY(UiTestKit::selectAction(page, action));
        settle();
        const Shares shares = sharesOf(page);
        const int share = shares.part(1);
        QCOMPARE(page->logPanel()->height(), std::min(600, shares.part(2)));
        if (page->noteBox()->isVisible())
            QCOMPARE(page->noteBox()->height(), std::min(page->noteBox()->sizeHint().height(), share));
        // Nothing selected: the first step stands where the note would, as high as its text.
        QCOMPARE(page->firstStepBox()->isVisible(), action.isEmpty());
        if (page->firstStepBox()->isVisible())
            QCOMPARE(page->firstStepBox()->height(),
                     std::min(page->firstStepBox()->sizeHint().height(), share));
        if (auto *panel = qobject_cast<OptionPanel *>(page->optionHost()->currentPanel())) {
            const QString fault = heightFault(page, panel);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        } else {
            QVERIFY(!page->optionHost()->isVisible());
        }
        // Top to bottom, none over the next, all within the column.
        int bottom = 0;
        for (const QWidget *part :
             {page->firstStepBox(), static_cast<QWidget *>(page->selectedActionLabel()), page->noteBox(),
              static_cast<QWidget *>(page->optionHost()), page->logPanel()}) {
            if (!part->isVisible())
                continue;
            QVERIFY(part->y() >= bottom);
            bottom = part->geometry().bottom() + 1;
        }
        QVERIFY(bottom <= page->logPanel()->parentWidget()->height());
    }

    // Every action with an option panel, at both sizes, its panel in its largest state.
    void everyPanelWithinReach_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("action");
        for (const QSize size : {QSize(800, 600), QSize(1600, 1000)}) {
            for (const QString &action :
                 {u"SSDT-HPET"_s, u"SSDT-USBX"_s, u"SSDT-PNLF"_s, u"SSDT-XOSI"_s, u"SSDT-Bridge"_s,
                  u"SSDT-DMAR"_s, u"SSDT-APIC"_s, u"SSDT-IMEI"_s, u"Check-AOAC"_s, u"SSDT-FACP"_s,
                  u"SSDT-PCI-DISABLE"_s, u"SSDT-GPU-SPOOF"_s})
                QTest::addRow("%s %s", qPrintable(sizeName(size)), qPrintable(action)) << size << action;
        }
    }

    void everyPanelWithinReach()
    {
        QFETCH(QSize, size);
        QFETCH(QString, action);
        Window *w = loadedWindow(size);
        QVERIFY2(w, "the machine's tables load");
        AcpiPage *page = w->page();
        QVERIFY(UiTestKit::selectAction(page, action));
        auto *panel = qobject_cast<OptionPanel *>(page->optionHost()->currentPanel());
        QVERIFY2(panel, qPrintable(action));
        settle();
        fillToLargest(action, panel);
        if (QTest::currentTestFailed())
            return;
        settle();
        UiTestKit::saveScreenshot(&w->window, u"panel-"_s + action + u'-' + sizeName(size));

        const QString fault = heightFault(page, panel);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QStringList faults = outOfReach(panel);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        // Where the row has room, the drop-downs show their chosen text whole.
        if (size.width() >= 1600) {
            for (const QComboBox *combo : panel->findChildren<QComboBox *>()) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                   QStyle::SC_ComboBoxEditField, combo);
                QVERIFY2(field.width() >= combo->fontMetrics().horizontalAdvance(combo->currentText()),
                         qPrintable(combo->currentText()));
            }
        }
    }

    // On an 800 x 600 screen the window's frame takes part of the height: the window's minimum
    // leaves room for it, and at that size everything is in reach without sideways scrolling.
    void minimumSizeLeavesRoomForTheFrame_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("no frame") << QSize(800, 600) << QSize(0, 0) << QSize(800, 600);
        QTest::newRow("800x600 with a title bar") << QSize(800, 600) << QSize(2, 30) << QSize(798, 570);
        QTest::newRow("800x600 with a panel and a frame")
            << QSize(800, 568) << QSize(8, 38) << QSize(792, 530);
        QTest::newRow("a large screen") << QSize(1920, 1040) << QSize(2, 30) << QSize(800, 600);
        QTest::newRow("no screen known") << QSize() << QSize(2, 30) << QSize(800, 600);
    }
    void minimumSizeLeavesRoomForTheFrame()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, frame);
        QFETCH(QSize, minimum);
        QCOMPARE(MainWindow::minimumSizeFor(available, frame), minimum);
    }

    // The smallest window an 800 x 600 screen leaves (a title bar and a panel take their part):
    // the three log buttons stay in view whatever is selected, the HPET modes read whole and the
    // bridge field keeps "添加" beside it, without sideways scrolling.
    void smallestWindowWithinReach_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("action");
        for (const QSize size : {QSize(800, 600), MainWindow::minimumSizeFor({800, 568}, {8, 38})}) {
            for (const QString &action : {u"SSDT-HPET"_s, u"SSDT-Bridge"_s, u"SSDT-GPU-SPOOF"_s})
                QTest::addRow("%s %s", qPrintable(sizeName(size)), qPrintable(action)) << size << action;
        }
    }
    void smallestWindowWithinReach()
    {
        QFETCH(QSize, size);
        QFETCH(QString, action);
        Window *w = loadedWindow(size);
        QVERIFY2(w, "the machine's tables load");
        w->window.setMinimumSize(size);
        w->window.resize(size);
        settle();
        QCOMPARE(w->window.size(), size);
        AcpiPage *page = w->page();
        QVERIFY(UiTestKit::selectAction(page, action));
        auto *panel = qobject_cast<OptionPanel *>(page->optionHost()->currentPanel());
        QVERIFY2(panel, qPrintable(action));
        settle();
        if (auto *bridge = qobject_cast<PCIBridgePatchOptions *>(panel)) {
            typeInto(bridge->pathField()->field(),
                     u"PciRoot(0x0)/Pci(0x1c,0x4)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0) NVM0"_s);
            settle();
            QVERIFY(!bridge->pathField()->field()->hasError());
            // As a user scrolls to the field to press "添加" after it.
            scrollJustIntoView(bridge->pathField());
            settle();
            UiTestKit::saveScreenshot(&w->window, u"smallest-"_s + action + u'-' + sizeName(size));
            const QString field = cutOff(bridge->pathField()->field()->lineEdit());
            QVERIFY2(field.isEmpty(), qPrintable(field));
            const QString add = cutOff(bridge->addButton());
            QVERIFY2(add.isEmpty(), qPrintable(add));
        } else {
            fillToLargest(action, panel);
        }
        settle();
        UiTestKit::saveScreenshot(&w->window, u"smallest-"_s + action + u'-' + sizeName(size));
        if (qobject_cast<HPETPatchOptions *>(panel) || qobject_cast<PCIBridgePatchOptions *>(panel)) {
            QVERIFY2(!panel->scrollArea()->horizontalScrollBar()->isVisible(), "no sideways scrolling");
            for (CheckboxTile *tile : panel->findChildren<CheckboxTile *>()) {
                scrollJustIntoView(tile);
                QVERIFY2(tile->width() >= tile->sizeHint().width() || tile->hasHeightForWidth(),
                         qPrintable(describe(tile)));
                const QString fault = cutOff(tile);
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
            if (auto *hpet = qobject_cast<HPETPatchOptions *>(panel)) {
                scrollJustIntoView(hpet->modeList()->tiles().first());
                settle();
                UiTestKit::saveScreenshot(&w->window, u"smallest-SSDT-HPET-modes-"_s + sizeName(size));
            }
        }
        for (const QString &label :
             {u"清除日志"_s, u"导出日志"_s, u"执行补丁"_s, u"偏好设置"_s, u"关于应用"_s}) {
            const QString fault = cutOff(page->button(label));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // Every tile of the category list, and the tables row, in view.
        for (ListTile *tile : page->categoryTiles()) {
            const QString fault = cutOff(tile);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }

    // An error line that appears under the field the user types in shows whole with its field,
    // in the smallest window, whatever the panel had scrolled to before.
    void errorLineInView_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("bridges");
        QTest::addColumn<QString>("typed");
        QTest::newRow("HPET custom IRQs") << u"SSDT-HPET"_s << 0 << u"RTC:0,"_s;
        QTest::newRow("bridge path") << u"SSDT-Bridge"_s << 0 << u"PciRoot(0x0)/Pci(0x1c"_s;
        QTest::newRow("bridge path below three bridges")
            << u"SSDT-Bridge"_s << 3 << u"PciRoot(0x0)/Pci(0x1c"_s;
    }

    void errorLineInView()
    {
        QFETCH(QString, action);
        QFETCH(int, bridges);
        QFETCH(QString, typed);
        const QSize size(800, 600);
        _loaded.reset(); // the panels as a user first sees them
        Window *w = loadedWindow(size);
        QVERIFY2(w, "the machine's tables load");
        QVERIFY(UiTestKit::selectAction(w->page(), action));
        auto *panel = qobject_cast<OptionPanel *>(w->page()->optionHost()->currentPanel());
        QVERIFY2(panel, qPrintable(action));
        settle();
        CustomTextField *field = nullptr;
        if (auto *hpet = qobject_cast<HPETPatchOptions *>(panel)) {
            field = hpet->customField();
        } else if (auto *bridge = qobject_cast<PCIBridgePatchOptions *>(panel)) {
            field = bridge->pathField()->field();
            for (int i = 0; i < bridges; ++i) {
                scrollJustIntoView(field->lineEdit());
                typeInto(field, u"PciRoot(0x0)/Pci(0x1c,0x%1)/Pci(0x0,0x0)"_s.arg(i));
                QVERIFY(UiTestKit::clickInView(bridge->addButton()));
            }
            QCOMPARE(bridge->paths().size(), bridges);
        }
        QVERIFY(field);
        settle();
        QVERIFY(!field->hasError());

        scrollJustIntoView(field->lineEdit());
        typeInto(field, typed);
        QVERIFY(field->hasError());
        settle();
        UiTestKit::saveScreenshot(
            &w->window, u"error-line-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                            u'-' + sizeName(size));
        QLabel *error = nullptr;
        for (QLabel *label : field->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == field->shownError())
                error = label;
        QVERIFY2(error, "the error line shows");
        for (const QWidget *part :
             {static_cast<QWidget *>(field->lineEdit()), static_cast<QWidget *>(error)}) {
            const QString fault = cutOff(part);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // The field keeps the keyboard: the user goes on typing.
        QVERIFY(field->lineEdit()->hasFocus());
    }
};

QTEST_MAIN(TestAcpiPageLayout)
#include "tst_acpipagelayout.moc"
