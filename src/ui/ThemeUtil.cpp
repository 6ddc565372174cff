/*
 * Builds the light and dark themes as plain values and sets one on the whole application.
 * appTheme() only computes a theme; apply() stores it in appliedTheme() and then changes the
 * application's palette, at once or in animated steps. current() reads the same stored theme, so
 * widgets that restyle themselves on a palette change, as NoteBox does, get the final colours from
 * the first step of an animation on.
 */
#include "ui/ThemeUtil.h"

#include <QApplication>
#include <QFrame>
#include <QStyleFactory>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// Built on the first call, not at program start: the light theme with the default primary colour
// stands until apply() assigns another one.
AppTheme &appliedTheme()
{
    static AppTheme theme = ThemeUtil::appTheme(ThemeUtil::defaultPrimary());
    return theme;
}

// Blends each channel in a straight line, alpha included: t = 0 gives from, t = 1 gives to. A red
// of 48 going to 250 is 149 at t = 0.5. t is not clamped here; the animation in apply() keeps it
// between 0 and 1.
QColor mix(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// Blends role by role within each colour group, because the disabled group can hold other colours
// than the active one.
QPalette mixPalettes(const QPalette &from, const QPalette &to, double t)
{
    QPalette result = to;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            result.setColor(g, r, mix(from.color(g, r), to.color(g, r), t));
        }
    }
    return result;
}

} // namespace

QStringList ThemeUtil::fontFamilies()
{
    return {u"Microsoft YaHei"_s,     u"Noto Sans CJK SC"_s, u"Noto Sans SC"_s,
            u"WenQuanYi Micro Hei"_s, u"Noto Sans"_s,        u"DejaVu Sans"_s};
}

QColor ThemeUtil::defaultPrimary()
{
    return QColor(0x19, 0x76, 0xD2); // blue, shade 700
}

// The size is in pixels, not points, and must be above 0: Qt refuses other pixel sizes.
QFont ThemeUtil::font(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies(fontFamilies());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFrame *ThemeUtil::divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A role instead of a fixed colour lets the line follow the palette when the theme changes.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Touches neither the application nor the stored theme, so a theme can be built without being
// shown. The primary colour becomes the highlight in both modes, but the link colour in the light
// one only; dark mode has a fixed, lighter blue for links.
AppTheme ThemeUtil::appTheme(const QColor &primary, bool isDarkMode)
{
    AppTheme theme;
    theme.isDarkMode = isDarkMode;
    theme.primary = primary;
    theme.font = font(12);

    QPalette palette;
    if (isDarkMode) {
        const QColor window(0x30, 0x30, 0x30);
        const QColor base(0x21, 0x21, 0x21);
        const QColor text(Qt::white);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
        palette.setColor(QPalette::ToolTipText, text);
        palette.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, QColor(0x42, 0x42, 0x42));
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::BrightText, Qt::red);
        palette.setColor(QPalette::Light, QColor(0x5A, 0x5A, 0x5A));
        palette.setColor(QPalette::Midlight, QColor(0x4A, 0x4A, 0x4A));
        palette.setColor(QPalette::Mid, QColor(0x3A, 0x3A, 0x3A));
        palette.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1A));
        palette.setColor(QPalette::Shadow, Qt::black);
        palette.setColor(QPalette::Link, QColor(0x64, 0xB5, 0xF6));
        // setColor() without a group writes all the groups, so the disabled greys have to come
        // after the general text colours above, or they would be overwritten.
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x75, 0x75, 0x75));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x75, 0x75, 0x75));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x75, 0x75, 0x75));
        theme.snackBarBackground = QColor(0x30, 0x30, 0x30); // grey 850
        theme.snackBarText = Qt::white;
        theme.hint = QColor(0x9E, 0x9E, 0x9E);      // grey 500
        theme.underline = QColor(0x61, 0x61, 0x61); // grey 700
        theme.focusLine = QColor(0x64, 0xB5, 0xF6); // light blue 300
        theme.unselected = QColor(0xB3, 0xB3, 0xB3);
        theme.border = QColor(0x9E, 0x9E, 0x9E, 153); // grey at 60 %
    } else {
        const QColor window(0xFA, 0xFA, 0xFA);
        const QColor text(Qt::black);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
        palette.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
        palette.setColor(QPalette::ToolTipText, Qt::white);
        palette.setColor(QPalette::PlaceholderText, QColor(0xBD, 0xBD, 0xBD));
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, QColor(0xEE, 0xEE, 0xEE));
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::BrightText, Qt::red);
        palette.setColor(QPalette::Link, primary);
        theme.snackBarBackground = Qt::white;
        theme.snackBarText = Qt::black;
        theme.hint = QColor(0xBD, 0xBD, 0xBD);      // grey 400
        theme.underline = QColor(0xBD, 0xBD, 0xBD); // grey 400
        theme.focusLine = QColor(0x21, 0x96, 0xF3); // blue
        theme.unselected = QColor(0x75, 0x75, 0x75);
        theme.border = QColor(0x9E, 0x9E, 0x9E, 128); // grey at 50 %
    }
    theme.error = QColor(0xE5, 0x39, 0x35); // red 600
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    theme.palette = palette;
    return theme;
}

void ThemeUtil::apply(QApplication &app, const AppTheme &theme, bool animate)
{
    // create() gives null when the style is not available, and the current style then stays.
    // QApplication takes ownership of the style it is given.
    if (QStyle *fusion = QStyleFactory::create(u"Fusion"_s))
        QApplication::setStyle(fusion);
    QApplication::setFont(theme.font);
    // Read after the style is set, since a new style can bring its own palette: the blend must
    // start from the colours in force now.
    const QPalette from = QApplication::palette();
    // Stored before any setPalette() call: that call announces the palette change, and listeners
    // read current() while handling it. The other way round they would style themselves with the
    // old theme.
    appliedTheme() = theme;
    if (!animate) {
        QApplication::setPalette(theme.palette);
        return;
    }
    auto *animation = new QVariantAnimation(&app);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    const QPalette to = theme.palette;
    // Both palettes are captured by value, as the steps run after apply() has returned. With the
    // default linear easing, 100 of the 200 ms give the value 0.5, halfway between the two.
    QObject::connect(animation, &QVariantAnimation::valueChanged, &app, [from, to](const QVariant &value) {
        QApplication::setPalette(mixPalettes(from, to, value.toDouble()));
    });
    // Ends on the exact palette of the theme, not on a blended copy of it.
    QObject::connect(animation, &QVariantAnimation::finished, &app, [to] { QApplication::setPalette(to); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The reference stays valid, but apply() changes what it refers to: copy the theme to keep the old
// one.
const AppTheme &ThemeUtil::current()
{
    return appliedTheme();
}

// Takes the platform's palette as an argument because, once apply() has run, the application's
// palette is the theme's own.
bool ThemeUtil::systemPrefersDark(const QPalette &platformPalette)
{
    // Case and outer blanks do not matter; an unset variable or another word falls through to the
    // palette.
    const QString forced = qEnvironmentVariable("TABRIMONT_THEME").trimmed().toLower();
    if (forced == u"dark"_s)
        return true;
    if (forced == u"light"_s)
        return false;
    // Lightness runs from 0 to 255: a window of 0x30 grey has 48 and counts as dark, one of 0xFA
    // has 250 and does not.
    return platformPalette.color(QPalette::Window).lightness() < 128;
}
