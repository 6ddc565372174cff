// The log pane as the main window holds it: every line since start-up (those before the pane
// replayed), lines written on the UI thread and on another thread, their order, the line cap,
// level colours, the clear marker and following the newest line.
#include "support/ui/UiTestKit.h"

#include "core/Log.h"
#include "core/LogStream.h"
#include "ui/LogTextFormatter.h"
#include "ui/LogWidget.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QWheelEvent>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QColor colourOfBlock(const LogWidget &pane, int block)
{
    const QTextBlock textBlock = pane.view()->document()->findBlockByNumber(block);
    return textBlock.begin().fragment().charFormat().foreground().color();
}

QString textOfBlock(const LogWidget &pane, int block)
{
    return pane.view()->document()->findBlockByNumber(block).text();
}

// A line in the stream's form with any level (the log writes only three of them).
QString streamLine(const QString &level, const QString &message)
{
    return u"2026-12-16 10:00:00.123 [default] ["_s + level + u"] "_s + message;
}

} // namespace

class TestLogWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiTestKit::applyTheme(false); }
    // Each case starts from an empty log: a pane shows what was logged before it.
    void init()
    {
        Log::clearAll();
        QCoreApplication::processEvents();
    }

    void formatterLevelsAndShapes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QColor>("colour"); // invalid: default text colour
        QTest::newRow("warning") << streamLine(u"WARNING"_s, u"已终止操作!"_s) << u"已终止操作!"_s
                                 << QColor(0xFF, 0x98, 0x00);
        QTest::newRow("error") << streamLine(u"ERROR"_s, u"失败"_s) << u"失败"_s << QColor(0xF4, 0x43, 0x36);
        QTest::newRow("info") << streamLine(u"INFO"_s, u"i"_s) << u"i"_s << QColor(0x21, 0x96, 0xF3);
        QTest::newRow("success") << streamLine(u"SUCCESS"_s, u"ok"_s) << u"ok"_s << QColor(0x4C, 0xAF, 0x50);
        QTest::newRow("debug, light")
            << streamLine(u"DEBUG"_s, u"=> 进度"_s) << u"=> 进度"_s << QColor(Qt::black);
        QTest::newRow("other level") << streamLine(u"NOTICE"_s, u"n"_s) << u"n"_s << QColor(0x67, 0x3A, 0xB7);
        QTest::newRow("lower-case level, whole")
            << u"2026-12-16 10:00:00 [default] [warning] x"_s
            << u"2026-12-16 10:00:00 [default] [warning] x"_s << QColor();
        QTest::newRow("nothing after the level")
            << u"2026-12-16 10:00:00.5 [default] [DEBUG]"_s << QString() << QColor(Qt::black);
        QTest::newRow("several rows")
            << streamLine(u"DEBUG"_s, u"a\nb\nc"_s) << u"a\nb\nc"_s << QColor(Qt::black);
        QTest::newRow("not a log line") << u"plain text"_s << u"plain text"_s << QColor();
    }

    void formatterLevelsAndShapes()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(QColor, colour);
        const LogTextFormatter::Styled styled = LogTextFormatter::format(line, false);
        QCOMPARE(styled.text, shown);
        QCOMPARE(styled.color, colour);
        QCOMPARE(LogTextFormatter::format(streamLine(u"DEBUG"_s, u"x"_s), true).color, QColor(Qt::white));
    }

    // Every line since start-up: those logged before the pane existed (on this thread and on
    // another, as the engine's tool check does at start) come first, then the new ones; a line
    // logged while the pane is being made is shown exactly once.
    void showsEveryLineSinceStartUp()
    {
        Log::debug(u"before the pane"_s);
        QThread *early = QThread::create([] { Log::warning(u"engine before the pane"_s); });
        early->start();
        QVERIFY(early->wait(10000));
        delete early;
        LogWidget pane;
        pane.resize(500, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        Log::warning(u"第一条警告"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 3; }));
        QTest::qWait(20);
        QCOMPARE(pane.lines().size(), 3);
        QCOMPARE(textOfBlock(pane, 0), u"before the pane"_s);
        QCOMPARE(textOfBlock(pane, 1), u"engine before the pane"_s);
        QCOMPARE(colourOfBlock(pane, 1), QColor(0xFF, 0x98, 0x00));
        QCOMPARE(textOfBlock(pane, 2), u"第一条警告"_s);
        QCOMPARE(pane.lines(), Log::width()->memoryLines());

        // Panes made while another thread logs without a pause: none misses a line or shows one twice.
        QThread *writer = QThread::create([] {
            for (int i = 0; i < 1500; ++i)
                Log::debug(u"busy "_s + QString::number(i));
        });
        writer->start();
        std::vector<std::unique_ptr<LogWidget>> panes;
        for (int i = 0; i < 5; ++i) {
            panes.push_back(std::make_unique<LogWidget>());
            QTest::qWait(1);
        }
        QVERIFY(writer->wait(20000));
        delete writer;
        const QStringList memory = Log::width()->memoryLines();
        for (const auto &later : panes)
            QVERIFY(UiTestKit::waitFor([&] { return later->lines() == memory; }));
    }

    void linesFromAnotherThreadKeepTheirOrder()
    {
        LogWidget pane;
        pane.show();
        QThread *worker = QThread::create([] {
            for (int i = 0; i < 300; ++i)
                Log::debug(u"engine "_s + QString::number(i));
        });
        worker->start();
        for (int i = 0; i < 100; ++i)
            Log::debug(u"ui "_s + QString::number(i));
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 400; }));
        // The pane's order is the order the log wrote: each thread's own lines ascend, and the
        // whole sequence equals the log's memory.
        QStringList fromLog = Log::width()->memoryLines();
        fromLog = fromLog.mid(fromLog.size() - 400);
        QCOMPARE(pane.lines(), fromLog);
        int lastEngine = -1, lastUi = -1;
        for (int block = 0; block < 400; ++block) {
            const QString text = textOfBlock(pane, block);
            int &last = text.startsWith(u"engine"_s) ? lastEngine : lastUi;
            const int n = text.section(u' ', 1).toInt();
            QCOMPARE(n, last + 1);
            last = n;
        }
    }

    void capAndClearMarker()
    {
        LogWidget pane;
        pane.show();
        for (int i = 0; i < 2001; ++i)
            Log::debug(u"line "_s + QString::number(i));
        QVERIFY(UiTestKit::waitFor(
            [&] { return pane.lines().size() == 2000 && pane.lines().last().endsWith(u"line 2000"_s); }));
        QVERIFY(pane.lines().first().endsWith(u"line 1"_s));
        QCOMPARE(pane.view()->document()->blockCount(), 2000);
        QCOMPARE(textOfBlock(pane, 0), u"line 1"_s);

        Log::clearAll();
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().isEmpty(); }));
        QCOMPARE(pane.view()->toPlainText(), QString());
        Log::error(u"after clearing"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 1; }));
        QCOMPARE(textOfBlock(pane, 0), u"after clearing"_s);
        QCOMPARE(colourOfBlock(pane, 0), QColor(0xF4, 0x43, 0x36));

        // A message that itself holds the marker also empties the pane.
        Log::debug(u"x [CLEARED] y"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().isEmpty(); }));
    }

    void severalRowsAndUnusualLevels()
    {
        LogWidget pane;
        pane.resize(420, 260);
        pane.show();
        emit Log::logStreamAll()->line(streamLine(u"NOTICE"_s, u"notice"_s));
        emit Log::logStreamAll()->line(u"2026-12-16 10:00:00 [default] [oops] whole line"_s);
        Log::debug(u"row one\nrow two"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 3; }));
        QCOMPARE(colourOfBlock(pane, 0), QColor(0x67, 0x3A, 0xB7));
        QCOMPARE(textOfBlock(pane, 1), u"2026-12-16 10:00:00 [default] [oops] whole line"_s);
        QCOMPARE(colourOfBlock(pane, 1), pane.palette().color(QPalette::Text));
        // One block per line: its rows are line separators inside it.
        QCOMPARE(textOfBlock(pane, 2), u"row one"_s + QChar(QChar::LineSeparator) + u"row two"_s);
        for (int i = 0; i < 12; ++i)
            Log::warning(u"警告 "_s + QString::number(i));
        UiTestKit::waitFor([&] { return pane.lines().size() == 15; });
        UiTestKit::saveBothThemes(&pane, u"log-pane"_s);
    }

    void followsTheEndUnlessScrolledUp()
    {
        LogWidget pane;
        pane.resize(400, 220);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        for (int i = 0; i < 200; ++i)
            Log::debug(u"row "_s + QString::number(i));
        QScrollBar *bar = pane.view()->verticalScrollBar();
        QVERIFY(UiTestKit::waitFor(
            [&] { return pane.lines().size() == 200 && bar->maximum() > 0 && pane.isAtEnd(); }));

        // The user scrolls up to read: new lines do not pull the view away.
        QTest::qWait(30);
        QVERIFY(pane.isAtEnd());
        for (int turn = 0; turn < 3; ++turn) {
            const QPointF at = pane.view()->viewport()->rect().center();
            QWheelEvent wheel(at, pane.view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(pane.view()->viewport(), &wheel);
        }
        const int reading = bar->value();
        QVERIFY(reading < bar->maximum());
        Log::debug(u"while reading"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 201; }));
        QTest::qWait(30);
        QCOMPARE(bar->value(), reading);

        // Back at the end it follows again.
        bar->setValue(bar->maximum());
        Log::debug(u"followed"_s);
        QVERIFY(UiTestKit::waitFor([&] { return pane.lines().size() == 202; }));
        QVERIFY(UiTestKit::waitFor([&] { return pane.isAtEnd(); }));
    }
};

QTEST_MAIN(TestLogWidget)
#include "tst_logwidget.moc"
