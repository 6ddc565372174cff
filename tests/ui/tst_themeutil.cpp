// The two themes: the same primary colour, the snack-bar colours, a CJK-capable font, Fusion.
#include "ui/ThemeUtil.h"

#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the light and dark themes first as plain values, then applied to the running application,
// then the choice between them. The second slot leaves the dark theme on the application, while
// the third hands in palettes of its own and so does not depend on that.
class TestThemeUtil : public QObject {
    Q_OBJECT

private slots:
    void lightAndDark()
    {
        const AppTheme light = ThemeUtil::appTheme(ThemeUtil::defaultPrimary());
        const AppTheme dark = ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), true);
        QVERIFY(!light.isDarkMode);
        QVERIFY(dark.isDarkMode);
        QCOMPARE(light.primary, dark.primary);
        QCOMPARE(light.snackBarBackground, QColor(Qt::white));
        QCOMPARE(light.snackBarText, QColor(Qt::black));
        QCOMPARE(dark.snackBarBackground, QColor(0x30, 0x30, 0x30));
        QCOMPARE(dark.snackBarText, QColor(Qt::white));
        // Lightness runs from 0 to 255, so 128 is the middle; the dark window grey 0x30 gives 48.
        QVERIFY(light.palette.color(QPalette::Window).lightness() > 128);
        QVERIFY(dark.palette.color(QPalette::Window).lightness() < 128);
        QCOMPARE(light.font.pixelSize(), 12);
    }

    void appliesFusionAndAFontThatShowsChinese()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        ThemeUtil::apply(*app, ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), true));
        QCOMPARE(QApplication::style()->name(), u"fusion"_s);
        QVERIFY(ThemeUtil::current().isDarkMode);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x30, 0x30, 0x30));
        const QFontMetrics metrics(QApplication::font());
        // 0x65E5 is the character 日. On failure QFontInfo names the family really in use, which
        // can differ from the one asked for.
        QVERIFY2(metrics.inFont(QChar(0x65E5)), qPrintable(QFontInfo(QApplication::font()).family()));
    }

    void followsTheDesktopOrTheSetting()
    {
        QPalette darkDesktop;
        darkDesktop.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        // A value inherited from the environment would decide instead of the palette, as "light"
        // does below.
        qunsetenv("TABRIMONT_THEME");
        QVERIFY(ThemeUtil::systemPrefersDark(darkDesktop));
        QVERIFY(!ThemeUtil::systemPrefersDark(QPalette(QColor(Qt::white))));
        qputenv("TABRIMONT_THEME", "light");
        QVERIFY(!ThemeUtil::systemPrefersDark(darkDesktop));
        qunsetenv("TABRIMONT_THEME");
    }
};

QTEST_MAIN(TestThemeUtil)
#include "tst_themeutil.moc"
