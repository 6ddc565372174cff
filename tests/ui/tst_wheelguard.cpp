// The mouse wheel over the screens' controls: a control without the keyboard focus keeps its value
// and the wheel scrolls what holds it, in every option panel, the preferences and the platform
// screen of the real window at its smallest size; a focused drop-down still takes the wheel. The
// wheel events are delivered as the window system delivers them (UiTestKit::wheel).
#include "support/FixtureTables.h"
#include "support/GeneratorKit.h"
#include "support/ui/UiTestKit.h"

#include "patch/PatchCatalogue.h"
#include "patch/PatchConfig.h"
#include "patch/PatchOptions.h"
#include "patch/PatchViewModel.h"
#include "ui/AcpiPage.h"
#include "ui/FileUtils.h"
#include "ui/ListTile.h"
#include "ui/MainWindow.h"
#include "ui/panels/OptionPanel.h"
#include "ui/panels/PNLFPatchOptions.h"
#include "ui/panels/PatchOptionHost.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"
#include "ui/widgets/RadioOptionItem.h"
#include "ui/widgets/ToggleSwitch.h"
#include "ui/widgets/WheelGuard.h"
#include "ui/widgets/checkbox/CheckboxTile.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QSize smallest(800, 600);
constexpr int notch = 120; // one step of a mouse wheel, in eighths of a degree

// The window a user sees, over its own view model.
struct Window {
    PatchViewModel viewModel;
    MainWindow window{&viewModel};

    Window()
    {
        window.resize(smallest);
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

void settle()
{
    QTest::qWait(60);
    QApplication::processEvents();
}

// The kind of choice a widget offers, or empty for any other widget.
QString kindOf(const QWidget *widget)
{
    if (qobject_cast<const QComboBox *>(widget))
        return u"drop-down"_s;
    if (qobject_cast<const QAbstractSpinBox *>(widget))
        return u"spin box"_s;
    if (qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget))
        return u"slider"_s;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && button->isCheckable())
        return u"segment"_s;
    if (qobject_cast<const CheckboxTile *>(widget))
        return u"check box"_s;
    if (qobject_cast<const RadioOptionItem *>(widget))
        return u"radio"_s;
    if (qobject_cast<const ToggleSwitch *>(widget))
        return u"switch"_s;
    return {};
}

QString stateOf(const QWidget *widget)
{
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return QString::number(combo->currentIndex()) + u' ' + combo->currentText();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(widget))
        return spin->text();
    if (const auto *slider = qobject_cast<const QAbstractSlider *>(widget))
        return QString::number(slider->value());
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->isChecked() ? u"on"_s : u"off"_s;
    if (const auto *tile = qobject_cast<const CheckboxTile *>(widget))
        return tile->value() ? u"on"_s : u"off"_s;
    if (const auto *radio = qobject_cast<const RadioOptionItem *>(widget))
        return radio->isSelected() ? u"on"_s : u"off"_s;
    if (const auto *toggle = qobject_cast<const ToggleSwitch *>(widget))
        return toggle->currentValue() ? u"on"_s : u"off"_s;
    return {};
}

// Every control of the screen a user makes a choice with, shown or not.
QList<QWidget *> choiceControls(QWidget *screen)
{
    QList<QWidget *> controls;
    for (QWidget *widget : screen->findChildren<QWidget *>())
        if (!kindOf(widget).isEmpty())
            controls.append(widget);
    return controls;
}

// The control as a message names it: its kind and its label (a drop-down's shown text).
QString nameOf(const QWidget *control)
{
    QString label;
    if (const auto *combo = qobject_cast<const QComboBox *>(control))
        label = combo->currentText();
    else if (const auto *radio = qobject_cast<const RadioOptionItem *>(control))
        label = radio->label();
    else if (const auto *tile = qobject_cast<const CheckboxTile *>(control))
        label = tile->label();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        label = button->text();
    return kindOf(control) + u" \""_s + label + u'"';
}

// What every choice of the screen shows, one line each.
QStringList screenState(QWidget *screen)
{
    QStringList state;
    for (const QWidget *control : choiceControls(screen))
        state << nameOf(control) + u": "_s + stateOf(control);
    return state;
}

// The nearest scroll area around the widget that scrolls up and down, or none.
QScrollArea *scrollingAround(QWidget *widget)
{
    for (QWidget *node = widget->parentWidget(); node; node = node->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(node);
        if (area && area->verticalScrollBar()->maximum() > area->verticalScrollBar()->minimum())
            return area;
    }
    return nullptr;
}

// Records the widgets a wheel event reaches.
class WheelRecorder : public QObject {
public:
    WheelRecorder() { QApplication::instance()->installEventFilter(this); }
    ~WheelRecorder() override { QApplication::instance()->removeEventFilter(this); }
    QList<QObject *> reached;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel)
            reached.append(watched);
        return false;
    }
};

// A notch of the wheel over every choice control of the screen, scrolled into view first: each
// leaves every choice of the screen as it was and takes no focus, and the wheel scrolls the
// nearest area around the control that scrolls, or, where none does, travels out of the screen.
// The problems found, one line each.
QStringList wheelOverEveryControl(QWidget *screen)
{
    QStringList faults;
    const QStringList before = screenState(screen);
    const QList<QWidget *> controls = choiceControls(screen);
    QList<QPointer<QWidget>> alive(controls.cbegin(), controls.cend());
    for (const QPointer<QWidget> &guarded : alive) {
        // A choice made by the wheel can rebuild the screen under the sweep.
        if (!guarded) {
            faults << u"a control was replaced: the screen was rebuilt by a choice"_s;
            break;
        }
        QWidget *control = guarded;
        if (!control->isVisibleTo(screen))
            continue;
        for (QWidget *node = control->parentWidget(); node && node != screen; node = node->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(node))
                area->ensureWidgetVisible(control, 4, 4);
        settle();
        QScrollArea *area = scrollingAround(control);
        QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
        const int from = bar ? bar->value() : 0;
        // Towards the side the area still has room on.
        const int delta = bar && from == bar->maximum() ? notch : -notch;
        WheelRecorder recorder;
        if (!UiTestKit::wheel(control, QPoint(0, delta))) {
            faults << nameOf(control) + u": not in view"_s;
            continue;
        }
        if (!recorder.reached.contains(control) &&
            std::none_of(recorder.reached.cbegin(), recorder.reached.cend(), [control](QObject *object) {
                return object->isWidgetType() && control->isAncestorOf(static_cast<QWidget *>(object));
            }))
            faults << nameOf(control) + u": the wheel at its middle went to another widget"_s;
        if (screenState(screen) != before)
            faults << nameOf(control) + u": changed a choice: "_s + screenState(screen).join(u", "_s);
        if (control->hasFocus() ||
            (QApplication::focusWidget() && control->isAncestorOf(QApplication::focusWidget())))
            faults << nameOf(control) + u": took the focus"_s;
        if (bar && bar->value() == from)
            faults << nameOf(control) + u": the area around it did not scroll"_s;
        if (!bar && !recorder.reached.contains(screen))
            faults << nameOf(control) + u": the wheel stopped inside the screen"_s;
    }
    return faults;
}

// Opens the drop-down with a click and clicks the entry of that value in its list.
void chooseEntry(CustomDropdownButton *dropdown, const QString &value)
{
    QComboBox *combo = dropdown->comboBox();
    const int index = combo->findData(value);
    QVERIFY2(index >= 0, qPrintable(value));
    if (QScrollArea *area = scrollingAround(combo))
        area->ensureWidgetVisible(combo);
    QVERIFY(UiTestKit::clickListEntry(combo, index));
    QCOMPARE(combo->currentIndex(), index);
}

std::optional<int> reportedUid(const PatchViewModel &viewModel)
{
    return viewModel.patchConfig(u"SSDT-PNLF"_s)->optionValue().value<PnlfOptions>().uid;
}

} // namespace

class TestWheelGuard : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _tables;

private slots:
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        QVERIFY(_work.isValid());
        _tables = FixtureTables::copyCorpusMachine(u"thinkpad-x230-ivybridge"_s, _work.path());
        QVERIFY(!_tables.isEmpty());
        FileUtils::setPickerForTesting(
            [this](bool, const QString &, const QStringList &) { return _tables; });
        UiTestKit::applyTheme(false);
    }

    void cleanupTestCase() { FileUtils::setPickerForTesting({}); }

    // Each kind of control the guard serves, in a scrolling column: without the focus the wheel
    // scrolls the column and leaves the value; with it the value moves and the column stays.
    void guardedControl_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("drop-down") << u"drop-down"_s;
        QTest::newRow("spin box") << u"spin box"_s;
        QTest::newRow("slider") << u"slider"_s;
    }

    void guardedControl()
    {
        QFETCH(QString, kind);
        QScrollArea area;
        area.resize(300, 200);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *before = new QLineEdit(content);
        column->addWidget(before);
        QWidget *control = nullptr;
        if (kind == u"drop-down"_s) {
            auto *combo = new QComboBox(content);
            for (int i = 0; i < 10; ++i)
                combo->addItem(QString::number(i));
            combo->setCurrentIndex(5);
            control = combo;
        } else if (kind == u"spin box"_s) {
            auto *spin = new QSpinBox(content);
            spin->setValue(5);
            control = spin;
        } else {
            auto *slider = new QSlider(Qt::Horizontal, content);
            slider->setRange(0, 10);
            slider->setValue(5);
            control = slider;
        }
        WheelGuard::protect(control);
        WheelGuard::protect(control); // once is enough; twice changes nothing
        column->addWidget(control);
        column->addSpacing(1000);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
        before->setFocus();

        const QString start = stateOf(control);
        QVERIFY(UiTestKit::wheel(control));
        QCOMPARE(stateOf(control), start);
        QVERIFY(!control->hasFocus());
        QVERIFY(area.verticalScrollBar()->value() > 0);

        // Tab moves the focus onto the control as a user moves it (the area scrolls it into view).
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(control->hasFocus());
        const int scrolled = area.verticalScrollBar()->value();
        QVERIFY(UiTestKit::wheel(control));
        QVERIFY2(stateOf(control) != start, qPrintable(stateOf(control)));
        QCOMPARE(area.verticalScrollBar()->value(), scrolled);
    }

    // Every screen that holds choices, in the smallest window: a wheel over any of its controls
    // changes nothing, and the area around it scrolls.
    void everyScreen_data()
    {
        QTest::addColumn<bool>("loaded");       // the machine's tables loaded first
        QTest::addColumn<QString>("action");    // the option panel's action, or empty
        QTest::addColumn<QString>("button");    // the header button that opens the screen, or empty
        QTest::addColumn<QStringList>("kinds"); // the kinds of choice the screen offers
        const QStringList boxes{u"check box"_s};
        QTest::newRow("HPET") << true << u"SSDT-HPET"_s << QString() << boxes;
        QTest::newRow("USBX") << false << u"SSDT-USBX"_s << QString() << boxes;
        QTest::newRow("PNLF") << false << u"SSDT-PNLF"_s << QString()
                              << QStringList{u"drop-down"_s, u"switch"_s};
        QTest::newRow("XOSI") << false << u"SSDT-XOSI"_s << QString() << QStringList{u"drop-down"_s};
        QTest::newRow("IMEI") << false << u"SSDT-IMEI"_s << QString() << boxes;
        QTest::newRow("PCI disable") << false << u"SSDT-PCI-DISABLE"_s << QString()
                                     << QStringList{u"radio"_s};
        QTest::newRow("GPU spoof") << false << u"SSDT-GPU-SPOOF"_s << QString()
                                   << QStringList{u"drop-down"_s};
        QTest::newRow("preferences") << false << QString() << u"偏好设置"_s << QStringList{u"radio"_s};
        QTest::newRow("platform screen") << false << QString() << u"平台补丁"_s
                                         << QStringList{u"check box"_s, u"drop-down"_s, u"segment"_s};
    }

    void everyScreen()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, action);
        QFETCH(QString, button);
        QFETCH(QStringList, kinds);
        Window w;
        if (loaded) {
            QVERIFY(UiTestKit::click(w.page()->tablePicker()->button(1)));
            QVERIFY(UiTestKit::waitFor(
                [&] { return w.viewModel.patchState().tablePath() == _tables && !w.viewModel.isBusy(); },
                120000));
        }
        QWidget *screen = nullptr;
        std::unique_ptr<QSignalSpy> reports;
        if (!action.isEmpty()) {
            QVERIFY(UiTestKit::selectAction(w.page(), action));
            screen = w.page()->optionHost()->currentPanel();
            reports = std::make_unique<QSignalSpy>(w.viewModel.patchConfig(action),
                                                   &PatchConfig::optionValueChanged);
        } else {
            QVERIFY(UiTestKit::click(w.page()->button(button)));
            OverlayDialog *dialog = OverlayDialog::current(&w.window);
            QVERIFY(dialog);
            screen = dialog->content();
        }
        QVERIFY(screen);
        settle();
        if (reports)
            reports->clear(); // the panel's first report, after its first frame
        QSignalSpy options(&w.viewModel, &PatchViewModel::configChanged);

        QStringList found;
        for (const QWidget *control : choiceControls(screen))
            if (!found.contains(kindOf(control)))
                found << kindOf(control);
        found.sort();
        QCOMPARE(found, kinds);

        const QStringList faults = wheelOverEveryControl(screen);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        if (reports)
            QCOMPARE(reports->count(), 0);
        QCOMPARE(options.count(), 0);
    }

    // The PNLF panel of the smallest window with UID 19 chosen: the wheel turned down and up over
    // the drop-down scrolls the panel and the table is still made with UID 19.
    void pnlfUidStaysWhileScrolling()
    {
        Window w;
        QVERIFY(UiTestKit::selectAction(w.page(), u"SSDT-PNLF"_s));
        auto *panel = qobject_cast<PNLFPatchOptions *>(w.page()->optionHost()->currentPanel());
        QVERIFY(panel);
        settle();
        chooseEntry(panel->dropdown(), u"19"_s);
        QTRY_COMPARE(reportedUid(w.viewModel), std::optional<int>(19));
        QCOMPARE(panel->uidField()->text(), u"19"_s);

        QComboBox *combo = panel->dropdown()->comboBox();
        const QString chosen = combo->currentText();
        QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the panel scrolls in the smallest window");
        bar->setValue(0);
        settle();
        int moves = 0;
        for (const int delta : {-notch, -notch, -notch, notch, notch, notch}) {
            const int from = bar->value();
            QVERIFY(UiTestKit::wheel(combo, QPoint(0, delta)));
            moves += bar->value() != from ? 1 : 0;
            QCOMPARE(combo->currentText(), chosen);
            QCOMPARE(reportedUid(w.viewModel), std::optional<int>(19));
        }
        QVERIFY2(moves > 0, "the wheel scrolled the panel");
        QVERIFY(UiTestKit::wheel(combo));
        settle();
        UiTestKit::saveScreenshot(&w.window, u"wheel-pnlf-uid-800x600"_s);
        QCOMPARE(panel->uidField()->text(), u"19"_s);
        QCOMPARE(reportedUid(w.viewModel), std::optional<int>(19));
    }

    // Tabbed to from the UID field, the drop-down takes the wheel: the next UID is chosen and
    // reported, and the panel stays where it was.
    void focusedDropdownTakesTheWheel()
    {
        Window w;
        QVERIFY(UiTestKit::selectAction(w.page(), u"SSDT-PNLF"_s));
        auto *panel = qobject_cast<PNLFPatchOptions *>(w.page()->optionHost()->currentPanel());
        QVERIFY(panel);
        settle();
        chooseEntry(panel->dropdown(), u"19"_s);
        QLineEdit *uid = panel->uidField()->lineEdit();
        QVERIFY(UiTestKit::click(uid));
        QTest::keyClick(uid, Qt::Key_Tab);
        QComboBox *combo = panel->dropdown()->comboBox();
        QVERIFY(combo->hasFocus());
        QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
        const int from = bar->value();
        const int index = combo->currentIndex();
        QVERIFY(UiTestKit::wheel(combo));
        QCOMPARE(combo->currentIndex(), index + 1);
        const std::optional<int> next = combo->currentData().toString().toInt();
        QTRY_COMPARE(reportedUid(w.viewModel), next);
        QCOMPARE(panel->uidField()->text(), combo->currentData().toString());
        QCOMPARE(bar->value(), from);
    }
};

QTEST_MAIN(TestWheelGuard)
#include "tst_wheelguard.moc"
