#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the widget tests share: the application's themes and screenshots a reviewer can look at.
namespace UiTestKit {

// Applies the light or the dark theme to the running application.
void applyTheme(bool dark);
// Saves the widget as build/<preset>/screenshots/<name>.png (after letting it lay out); the path.
QString saveScreenshot(QWidget *widget, const QString &name);
// Saves it in both themes: <name>-light.png and <name>-dark.png; the theme is light afterwards.
void saveBothThemes(QWidget *widget, const QString &name);
// Runs the event loop until condition holds or timeoutMs passes; whether it held.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace UiTestKit
