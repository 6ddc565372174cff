/*
 * Runs whole update checks against a loopback HTTP server, from the request to the texts handed to
 * the callbacks. Most tests build a service with makeService(), which takes its time from _now, so
 * throttling is tested by moving that value instead of waiting. start() launches a check and
 * returns an Outcome that the callbacks fill in, and check() also runs the event loop until the
 * check has finished. Request counts on the server show whether a check was really sent or was
 * refused beforehand.
 */
#include "core/RepoService.h"

#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Owner and name must match those passed in makeService(), or the request misses the route set by
// the tests.
const QString latestPath = u"/repos/tabrimont/Tabrimont/releases/latest"_s;

// One arg() call fills all three %1 places, so v0.3.0 also gives the asset name
// Tabrimont-v0.3.0-x86_64.AppImage. The notes hold non-ASCII text, hence toUtf8().
QByteArray releaseBody(const QString &tag)
{
    return u"{\"tag_name\": \"%1\", \"name\": \"%1\", \"body\": \"说明\", \"prerelease\": false, "
           "\"published_at\": \"2024-05-01T10:00:00Z\", \"assets\": [{\"name\": "
           "\"Tabrimont-%1-x86_64.AppImage\", "
           "\"browser_download_url\": \"https://example.invalid/a\", \"size\": 123}]}"_s.arg(tag)
               .toUtf8();
}

LoopbackRoute releaseRoute(const QString &tag)
{
    LoopbackRoute route;
    route.body = releaseBody(tag);
    route.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    return route;
}

// What one check reported, collected on the test's thread.
struct Outcome {
    QStringList errors;
    QStringList infos;
    QStringList updates;
    // Set only by the update callback, so it stays empty when nothing newer was found.
    std::optional<RepoContext> context;
    // Set by the last callback, whether or not the check succeeded; failure is then empty on
    // success.
    bool finished = false;
    QString failure;
    // Starts true and is and-ed in each callback, so one call on a wrong thread leaves it false
    // for good. It proves nothing when no callback came.
    bool onCallerThread = true;
};
} // namespace

class TestRepoService : public QObject {
    Q_OBJECT

    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};

    // The 400 ms limits let a request that gets no answer fail quickly. The clock lambda reads
    // _now at each call, so a test can move time on a service that already exists. _now is not
    // reset between tests; that does no harm because each test makes a new service and only the
    // steps after that count.
    std::unique_ptr<RepoService> makeService(const QString &apiHost)
    {
        auto http = std::make_shared<HttpClientManager>(HttpTimeouts{400ms, 400ms, 400ms});
        auto api = std::make_unique<GitHubApiClient>(http, apiHost, u"tabrimont"_s, u"Tabrimont"_s);
        return std::make_unique<RepoService>(
            std::make_unique<RepoChecker>(std::move(api)),
            RepoConfig{u"tabrimont"_s, u"Tabrimont"_s, u"https://web.invalid"_s}, [this] { return _now; });
    }

    // Starts a check; the outcome fills in as the callbacks arrive.
    std::shared_ptr<Outcome> start(RepoService &service, const QString &version, bool silent,
                                   QObject *context = nullptr)
    {
        // Each callback holds a share of the outcome, so one that arrives after the test has
        // dropped its own pointer still writes to live memory.
        auto outcome = std::make_shared<Outcome>();
        QThread *caller = QThread::currentThread();
        auto note = [outcome, caller] {
            outcome->onCallerThread = outcome->onCallerThread && QThread::currentThread() == caller;
        };
        service.checkLatestRelease(
            version,
            [outcome, note](const QString &text) {
                note();
                outcome->errors.append(text);
            },
            [outcome, note](const QString &text) {
                note();
                outcome->infos.append(text);
            },
            [outcome, note](const RepoContext &found, const QString &text) {
                note();
                outcome->updates.append(text);
                outcome->context = found;
            },
            silent, context ? context : this,
            [outcome, note](const QString &failure) {
                note();
                outcome->finished = true;
                outcome->failure = failure;
            });
        return outcome;
    }

    // Returns the outcome even after a timeout; the test is then already marked as failed and
    // finished is still false.
    std::shared_ptr<Outcome> check(RepoService &service, const QString &version, bool silent)
    {
        auto outcome = start(service, version, silent);
        // On failure the QTRY macro executes a plain return, which would not compile in a function
        // that returns a value. The lambda gives it a void function to leave. While it waits it
        // processes events, which lets callbacks queued for this thread run.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 10000); }();
        return outcome;
    }

private slots:
    void releaseComparedWithVersion_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("infos");
        QTest::addColumn<QStringList>("updates");
        const QStringList latest{u"当前 0.2.0 已是最新版本"_s};
        QTest::newRow("newer") << u"v0.3.0"_s << false << QStringList()
                               << QStringList{u"发现新版本：v0.3.0"_s};
        QTest::newRow("newer, silent")
            << u"v0.3.0"_s << true << QStringList() << QStringList{u"发现新版本：v0.3.0"_s};
        QTest::newRow("equal") << u"v0.2.0"_s << false << latest << QStringList();
        // A silent check that finds nothing newer calls neither the info nor the update callback,
        // though it still finishes.
        QTest::newRow("equal, silent") << u"v0.2.0"_s << true << QStringList() << QStringList();
        QTest::newRow("older") << u"0.1.9"_s << false << latest << QStringList();
        // 0.2.0-beta has the same numbers but ranks below 0.2.0, so the running version counts as
        // the latest.
        QTest::newRow("pre-release of this version") << u"v0.2.0-beta"_s << false << latest << QStringList();
    }

    void releaseComparedWithVersion()
    {
        QFETCH(QString, tag);
        QFETCH(bool, silent);
        QFETCH(QStringList, infos);
        QFETCH(QStringList, updates);
        LoopbackHttpServer server;
        server.setRoute(latestPath, releaseRoute(tag));
        auto service = makeService(server.baseUrl());

        const auto outcome = check(*service, u"0.2.0"_s, silent);
        QCOMPARE(outcome->errors, QStringList());
        QCOMPARE(outcome->infos, infos);
        QCOMPARE(outcome->updates, updates);
        QCOMPARE(outcome->failure, QString());
        QVERIFY(outcome->onCallerThread);
        QVERIFY(!service->isChecking());
        // The comparison of updates above has already shown that the update callback ran, and that
        // callback also sets context, so reading the optional here is valid.
        if (!updates.isEmpty()) {
            QCOMPARE(outcome->context->latestRelease.releaseTag, tag);
            QCOMPARE(outcome->context->repoConfig.releasesUrl(),
                     u"https://web.invalid/tabrimont/Tabrimont/releases"_s);
            QVERIFY(outcome->context->latestRelease.assetForCurrentPlatform());
        }
        const LoopbackRequest request = server.requests().value(0);
        QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0 AppleWebKit/537.36 Chrome Safari"));
    }

    // Nothing that failed may pass for "already the latest version".
    void failedCheckIsReported_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("headerDelayMs");
        // The rows with status 200 show that a good status alone is not enough: the body must also
        // decode and parse as a release.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>rate limited</html>") << 0;
        QTest::newRow("JSON array") << 200 << QByteArray("[]") << 0;
        // The tag is far newer than 0.2.0, so a check that skipped the missing date would report
        // an update instead of an error.
        QTest::newRow("no published_at")
            << 200 << QByteArray("{\"tag_name\": \"v9.0.0\", \"assets\": []}") << 0;
        // The byte 0xFF never occurs in valid UTF-8.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"tag_name\": \"\xff\"}") << 0;
        QTest::newRow("404") << 404 << QByteArray("{\"message\": \"Not Found\"}") << 0;
        QTest::newRow("403") << 403 << QByteArray("{\"message\": \"API rate limit exceeded\"}") << 0;
        // With -1 the server holds back its answer, so the 400 ms limit from makeService() has to
        // end the check.
        QTest::newRow("no answer") << 200 << QByteArray() << -1;
    }

    void failedCheckIsReported()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, headerDelayMs);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.status = status;
        route.body = body;
        route.headerDelayMs = headerDelayMs;
        server.setRoute(latestPath, route);
        auto service = makeService(server.baseUrl());

        const auto loud = check(*service, u"0.2.0"_s, false);
        QCOMPARE(loud->errors, QStringList{u"检查更新失败，请稍后重试"_s});
        QCOMPARE(loud->infos, QStringList());
        QCOMPARE(loud->updates, QStringList());
        QVERIFY(!loud->failure.isEmpty());

        // A failed check does not count for the throttle; a silent one says nothing.
        const auto silent = check(*service, u"0.2.0"_s, true);
        QCOMPARE(silent->errors, QStringList());
        QCOMPARE(silent->infos, QStringList());
        QVERIFY(!silent->failure.isEmpty());
        // _now has not moved between the two checks, so a second request can only arrive if the
        // failure left the throttle alone.
        QCOMPARE(server.requestCount(latestPath), 2);
    }

    void unreachableServiceIsReported()
    {
        // Port 0 lets the system pick a free port. The inner block closes the probe before the
        // check starts, so nothing is listening there any more; without the block the probe would
        // still accept the connection.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        auto service = makeService(u"http://127.0.0.1:%1"_s.arg(port));
        const auto outcome = check(*service, u"0.2.0"_s, false);
        QCOMPARE(outcome->errors, QStringList{u"检查更新失败，请稍后重试"_s});
        QCOMPARE(outcome->infos, QStringList());
    }

    void overlappingCheckIsRefused_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("loud") << false;
        QTest::newRow("silent") << true;
    }

    void overlappingCheckIsRefused()
    {
        QFETCH(bool, silent);
        LoopbackHttpServer server;
        LoopbackRoute route = releaseRoute(u"v0.2.0"_s);
        // Long enough for the second check to be refused first, yet below the 400 ms limit, so the
        // first check still succeeds. Raising it past that limit would turn the first result into
        // an error.
        route.headerDelayMs = 300;
        server.setRoute(latestPath, route);
        auto service = makeService(server.baseUrl());

        // The call returns at once; the request is still waiting for its answer.
        const auto first = start(*service, u"0.2.0"_s, false);
        QVERIFY(service->isChecking());
        const auto second = check(*service, u"0.2.0"_s, silent);
        // check() ran the event loop until the second outcome was finished, so this shows that the
        // refusal did not wait for the first answer.
        QVERIFY(!first->finished);
        QCOMPARE(second->infos, silent ? QStringList() : QStringList{u"正在检查更新，请稍后..."_s});
        QTRY_VERIFY_WITH_TIMEOUT(first->finished, 10000);
        QCOMPARE(first->infos, QStringList{u"当前 0.2.0 已是最新版本"_s});
        // The refused check sent nothing.
        QCOMPARE(server.requestCount(latestPath), 1);
    }

    void repeatedCheckWithinTenSecondsIsThrottled()
    {
        LoopbackHttpServer server;
        server.setRoute(latestPath, releaseRoute(u"v0.2.0"_s));
        auto service = makeService(server.baseUrl());

        QCOMPARE(check(*service, u"0.2.0"_s, false)->infos, QStringList{u"当前 0.2.0 已是最新版本"_s});
        // With the first check at T, T + 9999 ms is still refused and T + 10000 ms is accepted, so
        // the limit itself already counts as free.
        _now += 9999ms;
        QCOMPARE(check(*service, u"0.2.0"_s, false)->infos, QStringList{u"刚刚已检查过更新，请稍后再试"_s});
        QCOMPARE(check(*service, u"0.2.0"_s, true)->infos, QStringList());
        QCOMPARE(server.requestCount(latestPath), 1);
        // The refused requests did not move the mark: 10 s after the check is enough.
        _now += 1ms;
        QCOMPARE(check(*service, u"0.2.0"_s, false)->infos, QStringList{u"当前 0.2.0 已是最新版本"_s});
        QCOMPARE(server.requestCount(latestPath), 2);
    }

    void foundReleaseIsCheckedAgainAtOnce()
    {
        LoopbackHttpServer server;
        server.setRoute(latestPath, releaseRoute(u"v0.3.0"_s));
        auto service = makeService(server.baseUrl());

        QCOMPARE(check(*service, u"0.2.0"_s, true)->updates, QStringList{u"发现新版本：v0.3.0"_s});
        // One second is well inside the ten-second window, so the second request shows that a
        // found release does not start the throttle.
        _now += 1s;
        QCOMPARE(check(*service, u"0.2.0"_s, false)->updates, QStringList{u"发现新版本：v0.3.0"_s});
        QCOMPARE(server.requestCount(latestPath), 2);
        // Once the answer says "latest", the throttle applies again.
        server.setRoute(latestPath, releaseRoute(u"v0.2.0"_s));
        _now += 1s;
        QCOMPARE(check(*service, u"0.2.0"_s, false)->infos, QStringList{u"当前 0.2.0 已是最新版本"_s});
        // Only a second has passed since the "latest" answer, so this check is refused even though
        // the earlier ones with the same gap went through.
        _now += 1s;
        QCOMPARE(check(*service, u"0.2.0"_s, false)->infos, QStringList{u"刚刚已检查过更新，请稍后再试"_s});
    }

    void goneContextGetsNoCallbacks()
    {
        LoopbackHttpServer server;
        LoopbackRoute route = releaseRoute(u"v0.3.0"_s);
        // The delay keeps the answer back until page has been deleted.
        route.headerDelayMs = 100;
        server.setRoute(latestPath, route);
        auto service = makeService(server.baseUrl());
        auto *page = new QObject;
        const auto outcome = start(*service, u"0.2.0"_s, false, page);
        delete page;
        // The check must end for the service even though nobody is left to be told; if
        // isChecking() stayed true, later checks would be refused as overlapping.
        QTRY_VERIFY_WITH_TIMEOUT(!service->isChecking(), 10000);
        // Gives a callback that was wrongly queued time to show up before the outcome is
        // inspected.
        QTest::qWait(100);
        QVERIFY(!outcome->finished);
        QVERIFY(outcome->updates.isEmpty());
    }

    void destroyingServiceEndsRunningCheck()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.headerDelayMs = -1;
        server.setRoute(latestPath, route);
        // Built by hand with the default timeouts. The 400 ms limits of makeService() would end
        // the request on their own, and the test could no longer tell a cancelled request from one
        // that ran out of time.
        auto http = std::make_shared<HttpClientManager>();
        auto service = std::make_unique<RepoService>(
            std::make_unique<RepoChecker>(
                std::make_unique<GitHubApiClient>(http, server.baseUrl(), u"tabrimont"_s, u"Tabrimont"_s)),
            RepoConfig{u"tabrimont"_s, u"Tabrimont"_s, u"https://web.invalid"_s});
        start(*service, u"0.2.0"_s, false);
        // Waits until the request has reached the server, so the service is destroyed with a
        // request in flight and not before it was sent.
        QTRY_COMPARE(server.requestCount(latestPath), 1);
        QElapsedTimer clock;
        clock.start();
        // The clock measures how long the destructor blocks.
        service.reset();
        // Well before the 10 s response limit.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    }

    // The program's one service reads its hosts and names from the environment.
    void instanceUsesEnvironmentSettings()
    {
        LoopbackHttpServer server;
        server.setRoute(u"/repos/someone/fork/releases/latest"_s, releaseRoute(u"v99.0.0"_s));
        // The host ends in a slash, yet the request must still arrive at /repos/..., not at
        // //repos/..., to hit the route above.
        qputenv("TABRIMONT_RELEASE_API_HOST", server.baseUrl().toUtf8() + "/");
        qputenv("TABRIMONT_RELEASE_WEB_HOST", "https://web.invalid");
        qputenv("TABRIMONT_REPO_OWNER", "someone");
        qputenv("TABRIMONT_REPO_NAME", "fork");
        // The variables have to be set before the first instance() call in the process. The other
        // tests build their own services, so this is that first call; using instance() in an
        // earlier test would break this one.
        RepoService &service = RepoService::instance();
        QCOMPARE(&RepoService::instance(), &service);
        QCOMPARE(service.repoConfig().releasesUrl(), u"https://web.invalid/someone/fork/releases"_s);
        const auto outcome = check(service, u"1.0.0"_s, false);
        QCOMPARE(outcome->updates, QStringList{u"发现新版本：v99.0.0"_s});
    }
};

// Provides a QCoreApplication without a GUI, whose event loop the waiting macros and queued
// callbacks need.
QTEST_GUILESS_MAIN(TestRepoService)
#include "tst_reposervice.moc"
