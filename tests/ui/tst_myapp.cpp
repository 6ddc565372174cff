// The application root and the program itself: the window it makes, the theme that follows the
// desktop, the teardown order, and what the program does when it cannot start.
#include "support/GeneratorKit.h"
#include "support/ui/UiTestKit.h"

#include "core/AppInfo.h"
#include "core/Log.h"
#include "patch/PatchViewModel.h"
#include "ui/AcpiPage.h"
#include "ui/MainWindow.h"
#include "ui/MyApp.h"
#include "ui/ThemeUtil.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The child starts from this process's own environment, so library paths and settings made earlier
// with qputenv reach it too. The offscreen platform lets it run without a display, and both host
// variables name the loopback, so requests that honour them stay on this machine.
QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Never the real release host.
    env.insert(u"TABRIMONT_RELEASE_API_HOST"_s, u"http://127.0.0.1:9"_s);
    env.insert(u"TABRIMONT_TOOL_RAW_HOST"_s, u"http://127.0.0.1:9"_s);
    return env;
}

} // namespace

class TestMyApp : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the cases. The variables set here serve the roots built inside this
    // process, and a child started later inherits them as well.
    void initTestCase()
    {
        GeneratorKit::useTemporaryToolDir();
        qputenv("TABRIMONT_RELEASE_API_HOST", "http://127.0.0.1:9");
    }

    // Without a home folder there is no output folder: the reason on stderr and a failing exit
    // code, no crash and no window.
    void withoutHomeTheProgramSaysWhyAndFails_data()
    {
        QTest::addColumn<QString>("home");
        // A null string stands for no variable at all: HOME is removed first and put back only
        // when the row has text, so it is absent rather than empty.
        QTest::newRow("unset") << QString();
        QTest::newRow("relative") << u"relative/home"_s;
    }

    void withoutHomeTheProgramSaysWhyAndFails()
    {
        QFETCH(QString, home);
        QProcessEnvironment env = programEnvironment();
        env.remove(u"HOME"_s);
        if (!home.isEmpty())
            env.insert(u"HOME"_s, home);
        // Anything a relative home makes the program write lands under this folder. It is declared
        // before the process, so the process is gone before the folder is deleted.
        QTemporaryDir work;
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work.path());
        program.start(QStringLiteral(TABRIMONT_PROGRAM), {});
        QVERIFY(program.waitForFinished(30000));
        // The exit status comes first because an exit code means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString error = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(error.contains(u"Tabrimont 无法启动: 无法获取主目录"_s), qPrintable(error));
    }

    // The README's run command: the program comes up and stays up.
    void theProgramStarts()
    {
        QTemporaryDir home;
        QProcessEnvironment env = programEnvironment();
        env.insert(u"HOME"_s, home.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TABRIMONT_PROGRAM), {});
        QVERIFY(program.waitForStarted(10000));
        // Passing means the wait timed out: after three seconds the program has not ended. If it
        // has, its stderr becomes the failure message.
        QVERIFY2(!program.waitForFinished(3000), program.readAllStandardError().constData());
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        // Waits until the killed process is really gone, since its home folder is removed when the
        // function returns.
        program.waitForFinished(10000);
    }

    void theme_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light desktop") << QByteArray("light") << false;
        QTest::newRow("dark desktop") << QByteArray("dark") << true;
    }

    // The theme follows the desktop at start and when the desktop switches.
    void theme()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(bool, dark);
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        // Must be set before the root is built, because the dark flag is compared straight after
        // construction.
        qputenv("TABRIMONT_THEME", desktop);
        auto root = std::make_unique<MyApp>(*app);
        QCOMPARE(root->isDark(), dark);
        QCOMPARE(ThemeUtil::current().isDarkMode, dark);
        QCOMPARE(root->window()->windowTitle(),
                 u"Tabrimont-v"_s + AppInfo::version() + u"(© 2026 Tabrimont)"_s);
        QCOMPARE(root->window()->minimumSize(), QSize(800, 600));
        // Set on purpose before start, which must bring the window up neither maximized nor
        // minimized. The mask below leaves out other state bits, such as the active one.
        root->window()->setWindowState(Qt::WindowMaximized);
        root->start();
        QVERIFY(QTest::qWaitForWindowExposed(root->window()));
        QCOMPARE(root->window()->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized),
                 Qt::WindowNoState);
        QVERIFY(root->window()->acpiPage());

        qputenv("TABRIMONT_THEME", dark ? "light" : "dark");
        QEvent change(QEvent::ThemeChange);
        // Sent directly, so the handler has run when the call returns and the flag can be compared
        // at once. The application palette may follow later, hence the retrying compare.
        QApplication::sendEvent(root->window(), &change);
        QCOMPARE(root->isDark(), !dark);
        QTRY_COMPARE(QApplication::palette().color(QPalette::Window),
                     ThemeUtil::appTheme(ThemeUtil::defaultPrimary(), !dark).palette.color(QPalette::Window));
        qunsetenv("TABRIMONT_THEME");
        root->window()->resize(1100, 720);
        UiTestKit::saveScreenshot(root->window(), dark ? u"root-dark-desktop"_s : u"root-light-desktop"_s);
        root.reset();
    }

    // Last: the teardown waits for the engine's running job and joins its thread, then releases
    // the view model, then shuts the log down.
    void teardownOrder()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        auto root = std::make_unique<MyApp>(*app);
        root->start();
        Log::debug(u"before teardown"_s);
        QVERIFY(Log::channel(u"default"_s));
        // The flags are shared because the job holds its own copies on the engine's thread and
        // must not depend on this function's locals.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto logAlive = std::make_shared<std::atomic<bool>>(false);
        QPointer<PatchViewModel> model(root->viewModel());
        root->viewModel()->submitEngineJob(u"slow"_s, [=](ACPIToolManager &) {
            *started = true;
            // Keeps the job busy while the root is destroyed. The log is looked up only after the
            // sleep, so a log shut down too early would show as a missing channel.
            QThread::msleep(300);
            *logAlive = Log::channel(u"default"_s) != nullptr;
            *finished = true;
        });
        // Without this wait the root could be destroyed before the job had begun, and the case
        // would prove nothing about a running one.
        QTRY_VERIFY(started->load());
        root.reset();
        // Checked with no further wait: it can only hold if destroying the root blocked until the
        // job had ended.
        QVERIFY(finished->load());
        QVERIFY(logAlive->load());
        // A QPointer turns null when its object is deleted, so this shows that the view model went
        // with the root.
        QVERIFY(!model);
        QVERIFY(!Log::channel(u"default"_s));
    }
};

QTEST_MAIN(TestMyApp)
#include "tst_myapp.moc"
