// The reusable controls as a user meets them: real clicks and keys, the texts found as shown, what
// each reports to its screen; a screenshot of each group in both themes.
#include "support/ui/UiTestInternals.h"
#include "support/ui/UiTestKit.h"

#include "ui/FileUtils.h"
#include "ui/UrlOpener.h"
#include "ui/widgets/ButtonSegmentWidget.h"
#include "ui/widgets/ChooseFileWidget.h"
#include "ui/widgets/CopyableText.h"
#include "ui/widgets/CustomDropdownButton.h"
#include "ui/widgets/CustomLinkButton.h"
#include "ui/widgets/CustomTextField.h"
#include "ui/widgets/InkWellWidget.h"
#include "ui/widgets/OverlayDialog.h"
#include "ui/widgets/RadioOptionGroup.h"
#include "ui/widgets/RadioOptionItem.h"
#include "ui/widgets/SnackBar.h"
#include "ui/widgets/TipSwitch.h"
#include "ui/widgets/ToggleSwitch.h"
#include "ui/widgets/checkbox/CheckboxTile.h"
#include "ui/widgets/checkbox/SmartCheckBoxList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A window of its own per case, so notices and dialogs have somewhere to go.
struct Host {
    // Declared before layout, because the layout's initialiser takes its address and members are
    // built in declaration order. A Host lives on the stack of its case, so the window and the
    // controls in it go when the case returns.
    QWidget window;
    // Owned by window, which is its parent, so nothing here deletes it.
    QVBoxLayout *layout;
    Host() : layout(new QVBoxLayout(&window)) { window.resize(480, 320); }
    // Hands the widget to the window, since addWidget reparents it, and returns the same pointer
    // with its own type. A case can therefore create, place and keep a control in one expression
    // and never deletes it.
    template <typename W> W *add(W *widget)
    {
        layout->addWidget(widget);
        return widget;
    }
    void show()
    {
        // The stretch takes the spare height, so the controls above it are not pulled taller than
        // they ask to be. Call this after the first controls are added; one added later lands
        // below the stretch.
        layout->addStretch(1);
        window.show();
        // Sizes and click points are read straight after show(), so the window has to be on screen
        // and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// rect() is in the widget's own coordinates, which is what mouseClick takes, so the point needs no
// mapping to the window.
void clickCentre(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

// QTest runs the private slots as cases in the order they are declared. A slot ending in _data
// fills the table for the case of the same name, which then runs once per row. Each case builds
// its own Host, so no control carries over to the next.
class TestControls : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this once, before the first case, so a theme is in place before any control is
    // built.
    void initTestCase() { UiTestKit::applyTheme(false); }
    // Runs after each case, also after one that a failed check left early. The fakes installed by
    // the cases capture local variables by reference, so a fake left in place would refer to
    // variables that are gone.
    void cleanup()
    {
        FileUtils::setPickerForTesting({});
        UrlOpener::setOpenerForTesting({});
    }

    void inkWellSizesAndTaps()
    {
        Host host;
        int taps = 0;
        auto *plain = host.add(InkWellWidget::common(u"执行补丁"_s, [&] { ++taps; }));
        // The two empty optionals leave their settings unset so that the last argument, the width,
        // can be given. Only the width differs in the check below: 120 instead of 68, both 28
        // high.
        auto *wide = host.add(InkWellWidget::common(
            u"宽按钮"_s, [] {}, std::nullopt, std::nullopt, 120));
        host.show();
        QCOMPARE(plain->size(), QSize(68, 28));
        QCOMPARE(wide->size(), QSize(120, 28));
        QCOMPARE(plain->text(), u"执行补丁"_s);
        clickCentre(plain);
        QCOMPARE(taps, 1);
        plain->setFocus();
        // The space bar must run the same callback as the mouse, taking the count from 1 to 2.
        QTest::keyClick(plain, Qt::Key_Space);
        QCOMPARE(taps, 2);
        UiTestKit::saveBothThemes(&host.window, u"controls-buttons"_s);
    }

    void linkButtonOpensOrShowsNotice()
    {
        Host host;
        QList<QUrl> opened;
        // Stands in for the system's opener: it records the address and claims success, so no
        // browser starts and a click can be checked by the list.
        UrlOpener::setOpenerForTesting([&](const QUrl &url) {
            opened << url;
            return true;
        });
        auto *link = host.add(new CustomLinkButton(u"https://example.org/releases"_s, u"发布页"_s));
        auto *bad = host.add(new CustomLinkButton(u"file:///etc/passwd"_s, u"本地文件"_s));
        host.show();
        clickCentre(link);
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://example.org/releases"_s)});
        // Only web addresses open: a local file is refused with the notice, for 4 s.
        clickCentre(bad);
        // Still the one address from the first link, so the refused one never got as far as the
        // opener.
        QCOMPARE(opened.size(), 1);
        SnackBar *notice = SnackBar::current(&host.window);
        QVERIFY(notice);
        QCOMPARE(notice->text(), u"无法打开链接"_s);
        // Brackets the notice's life instead of timing it exactly: it must still be up after 3.5 s
        // and be gone within the 2 s after that, which leaves room for a slow machine around the 4
        // s.
        QTest::qWait(3500);
        QVERIFY(SnackBar::current(&host.window));
        QVERIFY(UiTestKit::waitFor([&] { return !SnackBar::current(&host.window); }, 2000));
    }

    void chooseFileTakesPickedPathAndIgnoresCancel()
    {
        Host host;
        QStringList reported;
        // The fake picker reads this by reference at each call, so the case changes what the next
        // dialog returns by assigning here. An empty string plays the cancelled dialog.
        QString answer = u"/tmp/tables"_s;
        QList<std::tuple<bool, QString, QStringList>> asked;
        FileUtils::setPickerForTesting(
            [&](bool directory, const QString &start, const QStringList &extensions) {
                // Keeps what the widget asked for, in the order folder flag, start path,
                // extensions; the std::get indexes below follow that order.
                asked.append({directory, start, extensions});
                return answer;
            });
        ChooseFileWidget::Settings settings;
        settings.hint = u"请选择ACPI表所在目录"_s;
        // One button per entry, and button(0) and button(1) below use the same order. The folder
        // button has no extensions, as they matter for files alone.
        settings.buttons = {{u"选择目录"_s, OpenMode::directory, {}},
                            {u"选择文件"_s, OpenMode::file, {u"aml"_s, u"dat"_s}}};
        settings.onChanged = [&](const QString &path) { reported << path; };
        auto *chooser = host.add(new ChooseFileWidget(settings));
        host.show();
        QCOMPARE(chooser->fieldText(), QString());
        QCOMPARE(chooser->findChild<QLineEdit *>()->placeholderText(), u"请选择ACPI表所在目录"_s);
        QVERIFY(chooser->findChild<QLineEdit *>()->isReadOnly());

        clickCentre(chooser->button(0));
        // The report is waited for, not read at once, so the case holds even if the widget answers
        // after the click has returned.
        QVERIFY(UiTestKit::waitFor([&] { return !reported.isEmpty(); }));
        QCOMPARE(reported, QStringList{u"/tmp/tables"_s});
        QCOMPARE(chooser->fieldText(), u"/tmp/tables"_s);
        QCOMPARE(std::get<0>(asked.at(0)), true);

        // A cancelled dialog keeps the path and reports nothing.
        answer.clear();
        clickCentre(chooser->button(1));
        // There is no event to wait for when nothing should happen, so a short fixed wait gives a
        // late, wrong report time to show up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(reported.size(), 1);
        QCOMPARE(chooser->fieldText(), u"/tmp/tables"_s);
        QCOMPARE(std::get<0>(asked.at(1)), false);
        QCOMPARE(std::get<2>(asked.at(1)), (QStringList{u"aml"_s, u"dat"_s}));

        // The screen's new initial path is shown without a report.
        chooser->setInitialPath(u"/home/user/ACPI"_s);
        QCOMPARE(chooser->fieldText(), u"/home/user/ACPI"_s);
        QCOMPARE(reported.size(), 1);
        UiTestKit::saveBothThemes(&host.window, u"controls-choose-file"_s);
    }

    void checkboxTileReportsButShowsOnlyWhatItIsGiven()
    {
        Host host;
        QList<bool> reported;
        auto *tile = host.add(new CheckboxTile(
            u"SSDT-EC"_s, false, [&](bool value) { reported << value; }, u"嵌入式控制器"_s));
        host.show();
        QCOMPARE(tile->toolTip(), u"嵌入式控制器"_s);
        clickCentre(tile);
        // One click on the middle of the tile and one on its box. Both report true, because a
        // click reports the opposite of the value held and the tile stays false until setValue()
        // is called. Had it ticked itself, the second report would be false.
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->boxRect().center());
        QCOMPARE(reported, (QList<bool>{true, true}));
        QCOMPARE(tile->value(), false);
        // With true now given, the opposite is false, so the next click reports false.
        tile->setValue(true);
        clickCentre(tile);
        QCOMPARE(reported.last(), false);
    }

    void smartCheckBoxListChoices_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QStringList>("clicks");
        // One entry per click, each the whole selection after that click. The last entry also
        // serves as the ticks expected at the end.
        QTest::addColumn<QList<QStringList>>("reports");
        // Ticking A gives {A}, ticking B gives {B} as one choice replaces the other, and clicking
        // B again clears it, so a single choice may end up empty.
        QTest::newRow("single: B replaces A")
            << false << QStringList{u"A"_s, u"B"_s, u"B"_s} << QList<QStringList>{{u"A"_s}, {u"B"_s}, {}};
        // C then A gives {C, A}, in the order of ticking and not of the options; the second click
        // on C takes it out and leaves {A}.
        QTest::newRow("multiple: order of ticking")
            << true << QStringList{u"C"_s, u"A"_s, u"C"_s}
            << QList<QStringList>{{u"C"_s}, {u"C"_s, u"A"_s}, {u"A"_s}};
    }

    void smartCheckBoxListChoices()
    {
        QFETCH(bool, multiple);
        QFETCH(QStringList, clicks);
        QFETCH(QList<QStringList>, reports);
        Host host;
        QList<QStringList> reported;
        SmartCheckBoxList::Settings settings;
        settings.options = {u"A"_s, u"B"_s, u"C"_s};
        settings.multipleChoice = multiple;
        settings.title = u"可选补丁"_s;
        settings.onChanged = [&](const QStringList &selected) { reported << selected; };
        auto *list = host.add(new SmartCheckBoxList(settings));
        host.show();
        QVERIFY(list->findChild<QLabel *>()->text() == u"可选补丁"_s);
        for (const QString &option : clicks) {
            // The tiles are asked for again for each click and matched by label, so no tile
            // pointer is kept across a report.
            for (CheckboxTile *tile : list->tiles())
                if (tile->label() == option)
                    clickCentre(tile);
        }
        QCOMPARE(reported, reports);
        // Nothing calls update() here, so the list has ticked its own tiles. A CheckboxTile used
        // alone would have stayed as given.
        for (CheckboxTile *tile : list->tiles())
            QCOMPARE(tile->value(), reports.last().contains(tile->label()));
    }

    void smartCheckBoxListFollowsNewOptionsWithoutReport()
    {
        Host host;
        int reports = 0;
        SmartCheckBoxList::Settings settings;
        settings.options = {u"A"_s, u"B"_s, u"C"_s};
        settings.selected = {u"C"_s, u"A"_s};
        settings.multipleChoice = true;
        settings.onChanged = [&](const QStringList &) { ++reports; };
        auto *list = host.add(new SmartCheckBoxList(settings));
        host.show();
        // C is still in the selection passed but no longer among the options, so it is dropped:
        // {C, A} becomes {A}. The change comes from the program, so the report count stays at 0.
        list->update({u"A"_s, u"B"_s}, {u"C"_s, u"A"_s});
        QCOMPARE(list->selectedChoices(), QStringList{u"A"_s});
        QCOMPARE(list->tiles().size(), 2);
        QCOMPARE(reports, 0);
        UiTestKit::saveBothThemes(&host.window, u"controls-checkboxes"_s);

        // A screen that rebuilds with other options from inside the report keeps working.
        SmartCheckBoxList *rebuilding = nullptr;
        settings.selected = {};
        settings.onChanged = [&](const QStringList &selected) {
            rebuilding->update({u"A"_s, u"B"_s, u"D"_s}, selected);
        };
        rebuilding = host.add(new SmartCheckBoxList(settings));
        // This list joins a window that is already shown, so the layout has to run and show it
        // before a click can hit a tile.
        QApplication::processEvents();
        clickCentre(rebuilding->tiles().at(1));
        // Lets any work the list put off until after its own report run before the state is read.
        QTest::qWait(20);
        QCOMPARE(rebuilding->tiles().size(), 3);
        QCOMPARE(rebuilding->selectedChoices(), QStringList{u"B"_s});
        // The tiles are fetched anew, since the update from inside the report may have replaced
        // the ones clicked. There are three before and after, with D in the place of C.
        QVERIFY(rebuilding->tiles().at(1)->value());
    }

    void radioGroupReportsChosenValue()
    {
        Host host;
        QStringList reported;
        RadioOptionGroup::Settings settings;
        // Each option is a value and its label. Reports carry the value, while item() finds an
        // option by its label. The last one has a null value on purpose.
        settings.options = {{u"C"_s, u"传统设备"_s}, {u"O"_s, u"所有设备"_s}, {QString(), u"无值"_s}};
        settings.selected = u"C"_s;
        settings.direction = RadioGroupDirection::wrap;
        settings.onChanged = [&](const QString &value) { reported << value; };
        auto *group = host.add(new RadioOptionGroup(settings));
        host.show();
        QVERIFY(group->item(u"传统设备"_s)->isSelected());
        clickCentre(group->item(u"所有设备"_s));
        clickCentre(group->item(u"无值"_s)); // a choice without a value is ignored
        QCOMPARE(reported, QStringList{u"O"_s});
        // It shows what it is given.
        QVERIFY(group->item(u"传统设备"_s)->isSelected());
        group->setSelected(u"O"_s);
        QVERIFY(group->item(u"所有设备"_s)->isSelected());
        QVERIFY(!group->item(u"传统设备"_s)->isSelected());
        // The group shows O by now, so the space bar on the item for C is a new choice and must
        // report it.
        group->item(u"传统设备"_s)->setFocus();
        QTest::keyClick(group->item(u"传统设备"_s), Qt::Key_Space);
        QCOMPARE(reported.last(), u"C"_s);
        UiTestKit::saveBothThemes(&host.window, u"controls-radio"_s);
    }

    void segmentsStartAtFirstAndReportChanges()
    {
        Host host;
        QList<QSet<QString>> reported;
        auto *segments = host.add(new ButtonSegmentWidget(
            {u"Intel"_s, u"AMD"_s}, [&](const QSet<QString> &set) { reported << set; }));
        host.show();
        // No selection was passed in, so the first segment is the starting choice.
        QCOMPARE(segments->selected(), QSet<QString>{u"Intel"_s});
        QVERIFY(segments->segment(u"Intel"_s)->isChecked());
        // A click on the segment already chosen must neither report nor uncheck it; a plain
        // checkable button would switch off and leave nothing selected.
        clickCentre(segments->segment(u"Intel"_s));
        QVERIFY(reported.isEmpty());
        QVERIFY(segments->segment(u"Intel"_s)->isChecked());
        clickCentre(segments->segment(u"AMD"_s));
        // The set holds AMD alone: the new choice replaces the old one, and the segments move
        // their check mark without being told to.
        QCOMPARE(reported, QList<QSet<QString>>{QSet<QString>{u"AMD"_s}});
        QVERIFY(segments->segment(u"AMD"_s)->isChecked());
        QVERIFY(!segments->segment(u"Intel"_s)->isChecked());
        UiTestKit::saveBothThemes(&host.window, u"controls-segments"_s);
    }

    void dropdownUniqueOptionsAndPlaceholder()
    {
        Host host;
        QList<std::optional<QString>> reported;
        CustomDropdownButton::Settings settings;
        // The value a appears twice on purpose. The entry keeps the first one's place and takes
        // the last one's label, so the list becomes a with C, then b with B.
        settings.options = {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"a"_s, u"C"_s}};
        settings.placeholder = u"请选择"_s;
        settings.placeholderEntry = true;
        settings.value = u"z"_s; // no entry carries it
        settings.onChanged = [&](const std::optional<QString> &value) { reported << value; };
        auto *dropdown = host.add(new CustomDropdownButton(settings));
        host.show();
        const QList<DropdownOption> unique = UiTestInternals::uniqueOptions(settings.options);
        QCOMPARE(unique.size(), 2);
        QCOMPARE(unique.at(0).value, u"a"_s);
        QCOMPARE(unique.at(0).label, u"C"_s);
        QCOMPARE(unique.at(1).label, u"B"_s);
        QComboBox *combo = dropdown->comboBox();
        // The placeholder entry at index 0 plus the two unique options: C is at 1 and B at 2, the
        // indexes that choose() takes below.
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(0), u"请选择"_s);
        // A value that no entry carries selects nothing. The combo box then draws its placeholder
        // text, which reads the same as entry 0 but is not a choice of it. Building it this way
        // must not report.
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->placeholderText(), u"请选择"_s);
        QVERIFY(reported.isEmpty());

        // Keys as a user would press them: open, move, choose.
        combo->setFocus();
        // Alt with the down arrow opens a combo box's list. The keys after it go to the list's
        // view, which takes the input while it is open.
        QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(UiTestKit::waitFor([&] { return combo->view()->isVisible(); }));
        QTest::keyClick(combo->view(), Qt::Key_Down);
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QVERIFY(UiTestKit::waitFor([&] { return !reported.isEmpty(); }));
        // A value here rules out the placeholder entry, which reports an empty optional when
        // chosen, as the next step shows.
        QVERIFY(reported.last().has_value());

        dropdown->choose(0);
        QCOMPARE(reported.last(), std::optional<QString>());
        dropdown->update(u"b"_s, settings.options);
        QCOMPARE(combo->currentText(), u"B"_s);
        dropdown->choose(2);
        dropdown->choose(2); // the entry shown reports again
        QCOMPARE(reported.last(), std::optional<QString>(u"b"_s));
        QCOMPARE(reported.at(reported.size() - 2), std::optional<QString>(u"b"_s));
        // The placeholder's own text given as the value selects the placeholder entry, index 0,
        // where the unknown z gave -1.
        dropdown->update(u"请选择"_s, settings.options);
        QCOMPARE(combo->currentIndex(), 0);

        // Without the placeholder entry only the two unique options remain, and an unmatched value
        // shows no text at all, though the settings still hold a placeholder.
        settings.placeholderEntry = false;
        settings.value = u"z"_s;
        auto *plain = host.add(new CustomDropdownButton(settings));
        QCOMPARE(plain->comboBox()->count(), 2);
        QCOMPARE(plain->comboBox()->currentIndex(), -1);
        QCOMPARE(plain->comboBox()->placeholderText(), QString());
        UiTestKit::saveBothThemes(&host.window, u"controls-dropdown"_s);
    }

    // As wide as the text it shows, not as its widest entry; in a row too narrow for it, within
    // the row with the text cut; the open list shows every entry whole.
    void dropdownTakesTheWidthOfItsText()
    {
        Host host;
        const QString longLabel =
            u"UID: 99  |  其他（需要自定义 applbkl-name / applbkl-data 设备属性）,可能不受支持"_s;
        CustomDropdownButton::Settings settings;
        settings.options = {{u"14"_s, u"UID: 14"_s}, {u"99"_s, longLabel}};
        settings.placeholder = u"为PNLF选择UID"_s;
        settings.placeholderEntry = true;
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        // Without margins the row's width is all the room the dropdown can have, and the stretch
        // after it takes what is left, so the dropdown is not widened to fill the row.
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *dropdown = new CustomDropdownButton(settings, row);
        rowLayout->addWidget(dropdown);
        rowLayout->addStretch(1);
        host.add(row);
        host.window.resize(800, 200);
        host.show();
        QComboBox *combo = dropdown->comboBox();
        // Asks the style for the part of the combo box left for text, without frame and arrow, and
        // compares it with the text's width. The full width of the combo box would count room the
        // text cannot use.
        const auto fits = [combo](const QString &text) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            return field.width() >= combo->fontMetrics().horizontalAdvance(text);
        };
        // A changed text or window size reaches the widgets through posted layout events, so
        // geometry may be read only after these have run.
        const auto settle = [] {
            QTest::qWait(20);
            QApplication::processEvents();
        };
        settle();
        QVERIFY(fits(settings.placeholder));
        // Kept as the yardstick: the widest entry needs more than this, and the shorter UID: 14
        // must later make the box narrower.
        const int placeholderWidth = combo->width();
        QVERIFY(placeholderWidth < combo->fontMetrics().horizontalAdvance(longLabel));

        dropdown->update(u"99"_s, settings.options);
        settle();
        QVERIFY(fits(longLabel));
        // The long text fits with room to spare at 800, so its width comes from the text and not
        // from the edge of the row.
        QVERIFY(combo->width() < row->width());
        dropdown->update(u"14"_s, settings.options);
        settle();
        QVERIFY(fits(u"UID: 14"_s));
        QVERIFY(combo->width() < placeholderWidth);

        host.window.resize(240, 200);
        dropdown->update(u"99"_s, settings.options);
        settle();
        QVERIFY(!fits(longLabel));
        // right() is the left edge plus the width less one, so a value below the row's width puts
        // the last pixel inside the row.
        QVERIFY(combo->geometry().right() < row->width());
        QVERIFY(UiTestKit::click(combo));
        QVERIFY(UiTestKit::waitFor([combo] { return combo->view()->isVisible(); }));
        QVERIFY(combo->view()->width() >= combo->fontMetrics().horizontalAdvance(longLabel));
        // The list is a window of its own, so it is closed before the host window goes.
        combo->hidePopup();
    }

    void textFieldValidatesAndReports()
    {
        Host host;
        QStringList reported;
        CustomTextField::Settings settings;
        settings.hint = u"最多三位数字"_s;
        settings.validator = [](const QString &text) {
            // An empty text passes, since its size is 0 and all_of is true for an empty range.
            return text.size() <= 3 &&
                   std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
        };
        settings.onChanged = [&](const QString &text) { reported << text; };
        auto *field = host.add(new CustomTextField(settings));
        host.show();
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, u"12"_s);
        // One report per key, each with the whole text so far.
        QCOMPARE(reported, (QStringList{u"1"_s, u"12"_s}));
        QVERIFY(!field->hasError());
        QTest::keyClicks(edit, u"34"_s);
        // At 1234 the text has four characters and fails the validator, so the screen gets an
        // empty string and not the invalid text. The error shown is the default one, as the
        // settings give no errorText.
        QCOMPARE(reported.last(), QString());
        QCOMPARE(field->shownError(), u"输入不合法"_s);
        QCOMPARE(field->text(), u"1234"_s); // the typed text stays
        UiTestKit::saveBothThemes(&host.window, u"controls-text-field-error"_s);

        // Text the program sets is validated without a report.
        const qsizetype before = reported.size();
        field->setText(u"5"_s);
        QVERIFY(!field->hasError());
        field->setText(u"5678"_s);
        QVERIFY(field->hasError());
        QCOMPARE(reported.size(), before);
        QVERIFY(field->lineEdit()->width() >= 40);
    }

    void textFieldFiltersTypedChineseText()
    {
        Host host;
        QStringList reported;
        CustomTextField::Settings settings;
        settings.inputFilters = {&CustomTextField::dropCjk};
        settings.errorText = u"路径格式不正确"_s;
        settings.validator = [](const QString &text) {
            // Refuses a space as well as anything the filter would remove. It can therefore tell
            // whether it was given the filtered text or the raw one.
            return !text.contains(u' ') && CustomTextField::dropCjk(text) == text;
        };
        settings.onChanged = [&](const QString &text) { reported << text; };
        auto *field = host.add(new CustomTextField(settings));
        host.show();
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, u"PCI0"_s);
        // Chinese text committed through an input method is dropped, the rest kept.
        QInputMethodEvent commit;
        // The first two characters are dropped, which leaves .GFX0 to follow the PCI0 typed
        // before. Key clicks cannot produce such a commit, so the event is sent directly.
        commit.setCommitString(u"显卡.GFX0"_s);
        QCoreApplication::sendEvent(edit, &commit);
        QCOMPARE(field->text(), u"PCI0.GFX0"_s);
        QCOMPARE(reported.last(), u"PCI0.GFX0"_s);
        // Judged on what the filter kept, not on what was typed.
        QVERIFY(!field->hasError());
        // The filter lets the space through, so the validator is what refuses it, with the field's
        // own error text this time.
        QTest::keyClicks(edit, u" x"_s);
        QCOMPARE(field->shownError(), u"路径格式不正确"_s);
        QCOMPARE(reported.last(), QString());
    }

    void copyableTextCopiesAndNotifies()
    {
        Host host;
        auto *copyable = host.add(new CopyableText(u"V"_s, u"版本:"_s));
        host.show();
        QTest::mouseClick(copyable->valueLabel(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"V"_s);
        SnackBar *notice = SnackBar::current(&host.window);
        QVERIFY(notice);
        // The notice repeats the copied text on its first line, above the message.
        QCOMPARE(notice->text(), u"V\n文本已复制到剪贴板"_s);
        // Taken while the notice is up, as it closes by itself.
        UiTestKit::saveBothThemes(&host.window, u"controls-snackbar"_s);
        QVERIFY(UiTestKit::waitFor([&] { return !SnackBar::current(&host.window); }, 3000));
    }

    void switchesFollowOrKeepTheirValue()
    {
        Host host;
        QList<bool> toggled, tipped;
        ToggleSwitch::Settings settings;
        settings.label = u"覆盖EFI"_s;
        settings.onChanged = [&](bool value) { toggled << value; };
        auto *toggle = host.add(new ToggleSwitch(settings));
        auto *tip =
            host.add(new TipSwitch(true, u"预制"_s, u"使用预制模板"_s, [&](bool value) { tipped << value; }));
        host.show();
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->trackRect().center());
        QCOMPARE(toggled, QList<bool>{true});
        // The switch has moved by itself on the click, before any setValue().
        QVERIFY(toggle->currentValue());
        toggle->setValue(true); // the screen catches up: nothing changes
        toggle->setValue(false);
        QVERIFY(!toggle->currentValue());
        QCOMPARE(toggled.size(), 1);

        QCOMPARE(tip->toolTip(), u"使用预制模板"_s);
        QTest::mouseClick(tip->toggle(), Qt::LeftButton, {}, tip->toggle()->trackRect().center());
        QCOMPARE(tipped, QList<bool>{false});
        // The user's click stands: this call leaves the switch off, whereas the toggle above
        // followed setValue(false).
        tip->setValue(true);
        QVERIFY(!tip->checked());
        UiTestKit::saveBothThemes(&host.window, u"controls-switches"_s);
    }

    void overlayDialogPlacementAndBarrier()
    {
        Host host;
        host.window.resize(1000, 700);
        host.show();
        auto *content = new QLabel(u"偏好设置"_s);
        OverlayDialog *dialog = OverlayDialog::open(&host.window, content);
        QVERIFY(OverlayDialog::current(&host.window) == dialog);
        // In a window of 1000 by 700 the content starts 50 from the top and ends 15 from the
        // bottom: 700 - 50 - 15 = 635.
        QCOMPARE(dialog->contentRect(), QRect(15, 50, 450, 635));
        UiTestKit::saveBothThemes(&host.window, u"controls-overlay-dialog"_s);
        QSignalSpy closed(dialog, &OverlayDialog::closed);
        // A click inside the content keeps it; one on the barrier closes it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(closed.size(), 0);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(900, 300));
        QCOMPARE(closed.size(), 1);
        // closed is emitted first and the dialog may leave the window a little later, so its
        // absence is waited for.
        QVERIFY(UiTestKit::waitFor([&] { return !OverlayDialog::current(&host.window); }));

        OverlayDialog *about =
            OverlayDialog::open(&host.window, new QLabel(u"关于"_s), OverlayDialog::optionsPlacement(0.72));
        // The argument is the share of the window's height: 0.72 of 700 is 504.
        QCOMPARE(about->contentRect().height(), 504);
        QTest::keyClick(about, Qt::Key_Escape);
        QVERIFY(UiTestKit::waitFor([&] { return !OverlayDialog::current(&host.window); }));

        // In a small window the dialog keeps the width its screens' rows need, while there is room.
        QCOMPARE(OverlayDialog::optionsPlacement()(QSize(800, 600)), QRect(15, 50, 440, 535));
        QCOMPARE(OverlayDialog::optionsPlacement()(QSize(400, 300)).width(), 370);
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
