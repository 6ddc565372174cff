#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <functional>

class AcpiPage;
class ListTile;
class QComboBox;
class QWidget;

// What the widget tests share: the application's themes and screenshots a reviewer can look at.
namespace UiTestKit {

// Applies the light or the dark theme to the running application.
void applyTheme(bool dark);
// Saves the widget as build/<preset>/screenshots/<name>.png (after letting it lay out); the path.
QString saveScreenshot(QWidget *widget, const QString &name);
// Saves it in both themes: <name>-light.png and <name>-dark.png; the theme is light afterwards.
void saveBothThemes(QWidget *widget, const QString &name);
// A left click in the middle of the widget, as the user makes it (the widget must be on screen);
// whether the widget was visible to be clicked.
bool click(QWidget *widget);
// A left click at a point of the widget.
bool clickAt(QWidget *widget, const QPoint &point);
// A click in the middle of the widget after its nearest scroll area scrolled it into view.
bool clickInView(QWidget *widget);
// Opens the drop-down with a click and clicks its entry at index in the list, as the user does;
// whether the list opened and closed again.
bool clickListEntry(QComboBox *combo, int index);
// Clicks the tile of that title in a list after scrolling it into view; false when there is none.
bool clickTile(const QList<ListTile *> &tiles, const QString &title);
// Selects the action on the page in the first category that lists it (not the prebuilt one).
bool selectAction(AcpiPage *page, const QString &action);
// A turn of the mouse wheel (angleDelta in eighths of a degree: 120 is one notch, negative y
// scrolls down) at a point of the widget, delivered as the window system delivers it: to the
// widget that lies under that point of the window, as a spontaneous event, so that Qt gives wheel
// focus and hands an ignored event on to the parents as it does for a real wheel (a plain
// sendEvent does neither). Whether the widget was visible to receive it.
bool wheelAt(QWidget *widget, const QPoint &point, const QPoint &angleDelta = QPoint(0, -120));
// The same in the middle of the part of the widget that is in view.
bool wheel(QWidget *widget, const QPoint &angleDelta = QPoint(0, -120));
// The visible widget of that type whose accessible name, text or title equals text, below root.
QWidget *findByText(QWidget *root, const QString &text);
// Runs the event loop until condition holds or timeoutMs passes; whether it held.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace UiTestKit
