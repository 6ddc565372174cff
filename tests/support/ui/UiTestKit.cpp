/*
 * Drives real widgets in tests through mouse and wheel events, and takes screenshots of them. The
 * helpers build on each other: a tile click scrolls the tile into view, clicks its centre and ends
 * in clickAt, which refuses a widget that is not visible. Failure comes back as false or a null
 * pointer, so the test decides what to assert. Event processing follows the input, so a caller
 * sees its immediate effects; slower ones are polled with waitFor.
 */
#include "support/ui/UiTestKit.h"

#include "patch/PatchCatalogue.h"
#include "ui/AcpiPage.h"
#include "ui/ListTile.h"
#include "ui/ThemeUtil.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

using namespace Qt::StringLiterals;

namespace UiTestKit {

void applyTheme(bool dark)
{
    // The cast gives null when no application exists or it is a plain QCoreApplication; the theme
    // is then left alone.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app)
        ThemeUtil::apply(*app, ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), dark));
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(TABRIMONT_BINARY_DIR) + u"/screenshots"_s;
    QDir().mkpath(folder);
    widget->show();
    QApplication::processEvents();
    QTest::qWait(50);
    const QString path = folder + u'/' + name + u".png"_s;
    // Grabs the whole top-level window, even when the widget is a child in it.
    widget->window()->grab().save(path);
    return path;
}

void saveBothThemes(QWidget *widget, const QString &name)
{
    applyTheme(false);
    saveScreenshot(widget, name + u"-light"_s);
    applyTheme(true);
    saveScreenshot(widget, name + u"-dark"_s);
    applyTheme(false);
    QApplication::processEvents();
}

bool clickAt(QWidget *widget, const QPoint &point)
{
    if (!widget || !widget->isVisible())
        return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
    QApplication::processEvents();
    return true;
}

bool click(QWidget *widget)
{
    return widget && clickAt(widget, widget->rect().center());
}

bool clickInView(QWidget *widget)
{
    if (!widget)
        return false;
    // Walks up to the nearest scroll area and stops there, so outer ones stay as they are. Without
    // a scroll area the click is still tried.
    for (QWidget *node = widget->parentWidget(); node; node = node->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(node)) {
            scroll->ensureWidgetVisible(widget);
            break;
        }
    }
    QApplication::processEvents();
    return click(widget);
}

bool clickListEntry(QComboBox *combo, int index)
{
    if (!click(combo))
        return false;
    QAbstractItemView *list = combo->view();
    if (!waitFor([list] { return list->isVisible(); }))
        return false;
    // The list ignores a release that comes as quickly as the second half of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QModelIndex entry = list->model()->index(index, 0);
    // An entry outside the viewport has a rectangle outside it too, so the click below would miss.
    list->scrollTo(entry);
    QApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(entry).center());
    // Success means that the popup closed; the combo's current index is not compared with the
    // requested one.
    return waitFor([list] { return !list->isVisible(); });
}

bool clickTile(const QList<ListTile *> &tiles, const QString &title)
{
    for (ListTile *tile : tiles)
        if (tile->title() == title)
            return clickInView(tile);
    return false;
}

bool selectAction(AcpiPage *page, const QString &action)
{
    for (const PatchCategory &category : PatchCatalogue::categories()) {
        if (category.name == PatchCatalogue::prebuiltCategoryName())
            continue;
        for (const ActionDescriptor &entry : category.actions) {
            // The action tiles are fetched after the category click has succeeded, as && evaluates
            // its right side last.
            if (entry.name() == action)
                return clickTile(page->categoryTiles(), category.name) &&
                       clickTile(page->actionTiles(), action);
        }
    }
    return false;
}

bool wheelAt(QWidget *widget, const QPoint &point, const QPoint &angleDelta)
{
    if (!widget || !widget->isVisible())
        return false;
    QWidget *window = widget->window();
    // For a child at (20, 30) in its window, point (5, 5) becomes (25, 35); the deepest widget
    // there gets the event, in its own coordinates.
    const QPoint inWindow = widget->mapTo(window, point);
    QWidget *target = window->childAt(inWindow);
    if (!target)
        target = window;
    const QPointF local = target->mapFrom(window, inWindow);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As QTest marks the key events it sends a widget.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Calls notify directly because sendEvent would clear the spontaneous mark set above.
    QApplication::instance()->notify(target, &event);
    QApplication::processEvents();
    return true;
}

bool wheel(QWidget *widget, const QPoint &angleDelta)
{
    if (!widget)
        return false;
    // If only rows 300 to 399 of a tall widget show, the wheel turns at y 349. A widget scrolled
    // fully out of view gives false.
    const QRect shown = widget->visibleRegion().boundingRect();
    return !shown.isEmpty() && wheelAt(widget, shown.center(), angleDelta);
}

QWidget *findByText(QWidget *root, const QString &text)
{
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        const auto *label = qobject_cast<QLabel *>(widget);
        if ((button && button->text() == text) || (label && label->text() == text) ||
            widget->accessibleName() == text)
            return widget;
    }
    return nullptr;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns at once, even
    // with a timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace UiTestKit
