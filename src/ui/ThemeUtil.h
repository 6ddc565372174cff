#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QFrame;
class QWidget;

// One theme of the application: what every screen draws with.
struct AppTheme {
    bool isDarkMode = false;
    QColor primary;
    QPalette palette;
    // Body text: 12 px, in the interface family with CJK fallbacks.
    QFont font;
    QColor snackBarBackground;
    QColor snackBarText;
    // Colours the controls take from the theme beyond the palette.
    QColor hint;       // grey hint and placeholder text
    QColor underline;  // idle underline of a text field
    QColor focusLine;  // focused underline of a text field
    QColor error;      // error text and underline
    QColor unselected; // unselected controls (switch track off)
    QColor border;     // thin borders (segments, log pane)
};

// The light and dark themes on Qt's Fusion style. Keeps no state except the theme applied last.
class ThemeUtil {
public:
    ThemeUtil() = delete;

    // The font families, first choice first: the interface family, then CJK fallbacks present on
    // Linux desktops.
    static QStringList fontFamilies();
    // The primary colour both themes share (a dark blue shade).
    static QColor defaultPrimary();
    static AppTheme appTheme(const QColor &primary, bool isDarkMode = false);

    // Fusion style, the theme's palette and font for the whole application; with animate, the
    // palette moves from the one in force to the new one over 200 ms.
    static void apply(QApplication &app, const AppTheme &theme, bool animate = false);
    // The theme applied last (the light theme when none was applied).
    static const AppTheme &current();
    // Whether the desktop asks for dark mode: TABRIMONT_THEME=dark|light decides when set, else the
    // platform's own palette (a dark window colour) does.
    static bool systemPrefersDark(const QPalette &platformPalette);

    // A font of the theme's family at a pixel size.
    static QFont font(int pixelSize, bool bold = false);
    // A thin horizontal line in the palette's Mid colour, between parts of a screen.
    static QFrame *divider(QWidget *parent);
};
