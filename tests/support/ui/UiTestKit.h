#pragma once

#include <QString>

#include <functional>

class QPoint;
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
// The visible widget of that type whose accessible name, text or title equals text, below root.
QWidget *findByText(QWidget *root, const QString &text);
// Runs the event loop until condition holds or timeoutMs passes; whether it held.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace UiTestKit
