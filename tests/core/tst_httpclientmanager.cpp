/*
 * Runs HttpClientManager against HTTP servers on the loopback interface and checks what its
 * blocking calls return, which errors they report and which files they leave behind. A typical
 * test describes an answer in a LoopbackRoute, registers it under a path, makes the call and then
 * compares the returned optional with the errors gathered in an ErrorLog and with the content of a
 * temporary folder. Slots ending in _data supply the rows for the slot of the same name without
 * that ending. The executable has a second role: downloadOntoAFullDisk starts it again as a child,
 * which runs runChild and reports back through its printed output.
 */
#include "core/HttpClientManager.h"

#include "support/FileSizeLimit.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(HttpError::Kind)

namespace {

using TestFiles::readFile;
// Short limits so that the time-out cases take a fraction of a second.
HttpTimeouts shortTimeouts()
{
    // One value fills all three limits, so whichever limit a case hits, it hits after 400 ms. The
    // 350 ms lower bound in serverThatNeverAnswersTimesOut and the 200 ms pause in
    // slowBodyWithinIdleLimitCompletes depend on this number and must change with it.
    return HttpTimeouts{400ms, 400ms, 400ms};
}

// Keeps reported errors in the order they arrive. There is no locking, so read it only once the
// call that uses its callback has returned.
struct ErrorLog {
    QList<HttpError> errors;

    // The returned function holds a pointer to this object, so the log must outlive the request
    // and stay where it is; a copy of the log would not receive the errors.
    HttpErrorCallback callback()
    {
        return [this](const HttpError &error) { errors.append(error); };
    }

    // The order of reporting is kept, so comparing this list with an expected one checks the
    // number and the sequence of errors as well as their wording.
    QStringList texts() const
    {
        QStringList result;
        for (const HttpError &error : errors)
            result.append(error.description);
        return result;
    }

    // For cases where other errors may be reported beside the expected one and the exact list does
    // not matter.
    bool hasKind(HttpError::Kind kind) const
    {
        return std::any_of(errors.cbegin(), errors.cend(),
                           [kind](const HttpError &error) { return error.kind == kind; });
    }
};

// Builds a repeatable body of lower-case letters. Stepping by 7 through 26 letters visits each
// letter once before repeating: i = 0, 1, 2, 3, 4 gives a, h, o, v, c. Neighbouring bytes
// therefore differ, and a piece that is lost or shifted shows up in a comparison unless the shift
// is a multiple of 26.
QByteArray sampleBody(int size)
{
    QByteArray body;
    body.reserve(size);
    for (int i = 0; i < size; ++i)
        body.append(char('a' + (i * 7) % 26));
    return body;
}

// A failing QVERIFY in here marks the test as failed but returns only from this helper, so the
// calling test runs on. The bytes reach the file when the QFile is destroyed on return, before the
// caller starts its download.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file of the folder, hidden ones included: a download must leave nothing behind on failure.
QStringList filesIn(const QString &folder)
{
    // Gives bare names without the folder, which is why callers compare with u"iasl" and not a
    // full path. Subfolders are not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The child mode of this executable: "--child URL FILE" streams URL into FILE under the file-size
// limit its parent gave it, prints each error reported and ends with "result: " and the outcome.
constexpr qint64 limitBytes = 4096;

// Returns 0 even when the download fails, so the parent has to judge by the printed text and not
// by the exit code.
int runChild(const QStringList &arguments)
{
    QTextStream out(stdout);
    HttpClientManager http(shortTimeouts());
    // QStringList::value gives an empty string for a missing argument where operator[] would be
    // out of range. The null token means this download cannot be cancelled from here.
    const auto result =
        http.streamToFile(arguments.value(0), arguments.value(1), nullptr,
                          [&out](const HttpError &error) { out << error.description << '\n'; }, {});
    // This must stay the last output: the parent checks that the text ends with "result: absent"
    // and a newline. Qt::endl writes that newline and flushes the stream.
    out << u"result: "_s << (result ? u"file"_s : u"absent"_s) << Qt::endl;
    return 0;
}
} // namespace

// Qt Test runs the private slots as test functions. The class has no fields, so no test depends on
// what another one left behind. Q_OBJECT in a .cpp file is the reason the .moc file is included at
// the end.
class TestHttpClientManager : public QObject {
    Q_OBJECT
private slots:
    void getStringReturnsBodyAndSendsHeaders()
    {
        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        LoopbackRoute route;
        // Text outside ASCII makes the test notice a body that is decoded as anything but UTF-8.
        route.body = u"校验 checksums"_s.toUtf8();
        server.setRoute(u"/text"_s, route);

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        // The URL carries a query that the registered path lacks, so this relies on the server
        // finding the route by path alone.
        const auto text =
            http.getString(server.url(u"/text?x=1"_s), log.callback(),
                           {{u"Accept"_s, u"application/vnd.github+json"_s}, {u"X-Extra"_s, u"1"_s}});
        QCOMPARE(text, std::optional<QString>(u"校验 checksums"_s));
        QVERIFY(log.errors.isEmpty());

        const QList<LoopbackRequest> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // The caller passes no User-Agent, so this value has to come from the client itself, and
        // adding caller headers must not drop it.
        QCOMPARE(requests[0].header("User-Agent"),
                 QByteArray("Mozilla/5.0 AppleWebKit/537.36 Chrome Safari"));
        QCOMPARE(requests[0].header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(requests[0].header("X-Extra"), QByteArray("1"));
    }

    // Release downloads and raw-file hosts answer with redirects.
    void redirectIsFollowed()
    {
        LoopbackHttpServer server;
        LoopbackRoute moved;
        moved.status = 302;
        // The server's own port is part of the URL, so the Location value has to be built at run
        // time.
        moved.headers = {{"Location", server.url(u"/new"_s).toUtf8()}};
        server.setRoute(u"/old"_s, moved);
        LoopbackRoute target;
        target.body = "moved here";
        server.setRoute(u"/new"_s, target);
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        const auto body = http.getBytes(server.url(u"/old"_s), {}, log.callback());
        // The collected texts become the failure message, which shows why the redirect failed
        // instead of just that it did.
        QVERIFY2(log.errors.isEmpty(), qPrintable(log.texts().join(u" | "_s)));
        QCOMPARE(body, std::optional<QByteArray>("moved here"));
        QCOMPARE(server.requestCount(u"/new"_s), 1);
    }

    // The engine calls from its worker thread, which has no event loop; calls may overlap.
    void callsFromThreadsWithoutEventLoopOverlap()
    {
        LoopbackHttpServer server;
        LoopbackRoute silent;
        // A delay of -1 holds the answer back for good, which keeps the worker's call pending for
        // as long as the test needs it.
        silent.headerDelayMs = -1;
        server.setRoute(u"/silent"_s, silent);
        LoopbackRoute text;
        text.body = "checksums";
        server.setRoute(u"/text"_s, text);

        // Default limits on purpose: with the 400 ms ones the worker could time out before the
        // overlapping calls are done, and the check that it is still waiting would fail.
        HttpClientManager http;
        // Starts with a value so that finding it empty at the end proves that the worker stored an
        // absent result.
        std::optional<QByteArray> blocked = QByteArray("unset");
        // Atomic because this thread reads it while the worker may write it. The plain optional
        // above needs no such care, as it is read only after join().
        std::atomic<bool> returned = false;
        std::thread worker([&] {
            blocked = http.getBytes(server.url(u"/silent"_s));
            returned = true;
        });
        // Waits until the silent request has reached the server. Without this the next calls could
        // finish before the worker's call began, and nothing would overlap.
        QTRY_COMPARE(server.requestCount(u"/silent"_s), 1);
        // While the worker waits for its answer, other calls go through, from this thread and another.
        QCOMPARE(http.getBytes(server.url(u"/text"_s)), std::optional<QByteArray>("checksums"));
        std::optional<QString> fromThread;
        std::thread([&] { fromThread = http.getString(server.url(u"/text"_s)); }).join();
        QCOMPARE(fromThread, std::optional<QString>(u"checksums"_s));
        QVERIFY(!returned);
        // Releases the worker, whose request gets no answer; join() would otherwise block until a
        // time limit ended the call.
        http.cancelAll();
        worker.join();
        QVERIFY(!blocked);
    }

    // Each operation is tried with 404, since the three have separate entry points but must report
    // alike. The last row sends a redirect status without a Location header: there is nowhere to
    // go, so it has to count as a failed status.
    void statusOutside2xxFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("operation");
        QTest::newRow("404 getString") << 404 << u"string"_s;
        QTest::newRow("404 getBytes") << 404 << u"bytes"_s;
        QTest::newRow("404 streamToFile") << 404 << u"file"_s;
        QTest::newRow("500 getBytes") << 500 << u"bytes"_s;
        QTest::newRow("302 without target") << 302 << u"bytes"_s;
    }

    // Checks that a failed status yields an absent result and exactly two errors, in this order: a
    // general message, then one of kind status that carries the number. For 404 both texts end in
    // "404". The body "nothing here" must not end up in a file.
    void statusOutside2xxFails()
    {
        QFETCH(int, status);
        QFETCH(QString, operation);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.status = status;
        route.body = "nothing here";
        server.setRoute(u"/missing"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"iasl"_s);

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        bool absent = false;
        if (operation == u"string"_s)
            absent = !http.getString(server.url(u"/missing"_s), log.callback());
        else if (operation == u"bytes"_s)
            absent = !http.getBytes(server.url(u"/missing"_s), {}, log.callback());
        else
            absent = !http.streamToFile(server.url(u"/missing"_s), target, nullptr, log.callback(), {});
        QVERIFY(absent);
        const QString code = QString::number(status);
        QCOMPARE(log.texts(),
                 QStringList({u"获取服务器信息发生异常! 状态码: "_s + code, u"请求失败，状态码: "_s + code}));
        QCOMPARE(log.errors[0].kind, HttpError::Kind::message);
        QCOMPARE(log.errors[1].kind, HttpError::Kind::status);
        QCOMPARE(log.errors[1].statusCode, status);
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    void serverThatNeverAnswersTimesOut()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.headerDelayMs = -1;
        server.setRoute(u"/silent"_s, route);

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!http.getString(server.url(u"/silent"_s), log.callback()));
        // The same text is expected twice, as a timeout is also reported as two errors; the second
        // is the one whose kind is checked.
        QCOMPARE(log.texts(), QStringList({u"读取响应超时"_s, u"读取响应超时"_s}));
        QCOMPARE(log.errors[1].kind, HttpError::Kind::timeout);
        // The lower bound shows that the call really waited. It sits a little under the 400 ms
        // limit to allow for timer tolerance, while the upper bound leaves ample room for a busy
        // machine.
        QVERIFY(clock.elapsed() >= 350);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void connectionThatNeverCompletesTimesOut()
    {
        // A saturated listener leaves the connection attempt pending, so the connect limit has to
        // end the call. That is why the expected text differs from the one for a server that
        // accepts but stays silent.
        LoopbackHttpServer server(LoopbackHttpServer::Listening::saturated);
        QVERIFY(server.isListening());
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QVERIFY(!http.getBytes(server.url(u"/any"_s), {}, log.callback()));
        QCOMPARE(log.texts(), QStringList({u"连接服务器超时"_s, u"连接服务器超时"_s}));
        QCOMPARE(log.errors[1].kind, HttpError::Kind::timeout);
    }

    void refusedConnectionIsSocketError()
    {
        // Finds a port with no listener: port 0 lets the system pick a free one, and the probe
        // closes at the end of the inner block. The request after that is refused at once instead
        // of timing out.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QVERIFY(!http.getString(u"http://127.0.0.1:%1/x"_s.arg(port), log.callback()));
        // A refused connection is reported once, unlike timeouts and failed statuses, which are
        // reported twice.
        QCOMPARE(log.errors.size(), 1);
        QCOMPARE(log.errors[0].kind, HttpError::Kind::socket);
    }

    // Four ways a URL can be unusable: missing, without scheme and host, with a scheme other than
    // HTTP, and with a port above the maximum of 65535. No server is needed, because all of them
    // must fail as kind other.
    void unusableUrlFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << u"checksums.json"_s;
        QTest::newRow("local file") << u"file:///etc/passwd"_s;
        QTest::newRow("bad port") << u"http://127.0.0.1:99999/x"_s;
    }

    void unusableUrlFails()
    {
        QFETCH(QString, url);
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QVERIFY(!http.getBytes(url, {}, log.callback()));
        QCOMPARE(log.errors.size(), 1);
        QCOMPARE(log.errors[0].kind, HttpError::Kind::other);
    }

    void malformedUtf8IsRaised()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        // The bytes ff and fe never occur in valid UTF-8. The length of 12 covers the whole
        // literal: 3 bytes, the 2 invalid ones, then 7 more.
        route.body = QByteArray("ok \xff\xfe broken", 12);
        server.setRoute(u"/latin"_s, route);
        HttpClientManager http(shortTimeouts());
        // Bad text is the one failure here that getString raises as an exception instead of
        // returning an absent value, so callers need to be ready for both.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, http.getString(server.url(u"/latin"_s)));
        // The bytes themselves are fine.
        QCOMPARE(http.getBytes(server.url(u"/latin"_s)), std::optional<QByteArray>(route.body));
    }

    void gzipBodyIsDecodedOnce_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("callerAsksForGzip");
        const QByteArray text = QByteArray("{\"windows/iasl.exe\": \"abc\"}\n").repeated(200);
        QTest::newRow("text") << text << false;
        QTest::newRow("caller sets Accept-Encoding") << text << true;
        // A gzip file sent with a gzip content encoding keeps its own compression.
        QTest::newRow("gzip file") << LoopbackHttpServer::gzip(text) << false;
    }

    // Expects exactly one layer of compression to be removed. In the "gzip file" row the payload
    // is already compressed and the server adds a second layer; decoding twice would return the
    // plain text and fail the comparison.
    void gzipBodyIsDecodedOnce()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, callerAsksForGzip);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = payload;
        route.gzip = true;
        server.setRoute(u"/packed"_s, route);

        HttpClientManager http(shortTimeouts());
        HttpHeaders headers;
        // Setting the header by hand must not switch decoding off: the caller still gets the plain
        // payload.
        if (callerAsksForGzip)
            headers.append({u"Accept-Encoding"_s, u"gzip"_s});
        ErrorLog log;
        QCOMPARE(http.getBytes(server.url(u"/packed"_s), headers, log.callback()),
                 std::optional<QByteArray>(payload));
        QVERIFY(log.errors.isEmpty());
        // Holds for rows where the caller set nothing, so the client asks for gzip by itself.
        // value(0) gives an empty request instead of reading out of range if none arrived.
        QVERIFY(server.requests().value(0).header("Accept-Encoding").contains("gzip"));
    }

    void corruptGzipBodyFails()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        // The length is passed because the fourth byte is zero, where a plain C string would end.
        // The start looks like a gzip header, so the failure comes from the data after it.
        route.body = QByteArray("\x1f\x8b\x08\x00garbage that is not deflate data", 36);
        // The header is set by hand and route.gzip stays off, so the damaged bytes are sent as
        // they are.
        route.headers = {{"Content-Encoding", "gzip"}};
        server.setRoute(u"/corrupt"_s, route);
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QVERIFY(!http.getBytes(server.url(u"/corrupt"_s), {}, log.callback()));
        QVERIFY(!log.errors.isEmpty());
    }

    void streamToFileWritesFileAndReportsProgress()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        // 40000 bytes in chunks of 10000 make four pieces with 20 ms between them, enough for
        // progress to be reported more than once.
        route.body = sampleBody(40000);
        route.chunkSize = 10000;
        route.chunkDelayMs = 20;
        server.setRoute(u"/linux/iasl"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"iasl"_s);

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QList<double> percentages;
        QStringList remaining;
        const Qt::HANDLE caller = QThread::currentThreadId();
        bool onCallerThread = true;
        const auto result = http.streamToFile(
            server.url(u"/linux/iasl"_s), target, std::make_shared<DownloadCancelToken>(), log.callback(),
            [&](double percentage, const QString &speed, const QString &left) {
                // Once false, this stays false, so a single call from a wrong thread is still
                // visible after the download.
                onCallerThread = onCallerThread && QThread::currentThreadId() == caller;
                percentages.append(percentage);
                remaining.append(left);
                // A failure here returns from the lambda only, so the download goes on although
                // the test is marked as failed.
                QVERIFY(speed.endsWith(u"/s"_s));
            });
        QCOMPARE(result, std::optional<QString>(target));
        QVERIFY(log.errors.isEmpty());
        QCOMPARE(readFile(target), route.body);
        QCOMPARE(filesIn(dir.path()), QStringList({u"iasl"_s}));
        QVERIFY(onCallerThread);
        // At least two and not exactly four, because pieces that arrive close together may be
        // reported in one call.
        QVERIFY(percentages.size() >= 2);
        QVERIFY(std::is_sorted(percentages.cbegin(), percentages.cend()));
        // Comparing text with two decimals avoids an exact comparison of floating-point values.
        QCOMPARE(QString::number(percentages.last(), 'f', 2), u"100.00"_s);
        QCOMPARE(remaining.last(), u"00:00:00"_s);
    }

    // A download onto a full disk, for real: a child under a file-size limit. A body that fits the
    // write buffer fails only when the end is flushed, a longer one while it streams; either way
    // the download is absent, says why in words and leaves no file.
    void downloadOntoAFullDisk_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        // 3 * 4096 = 12288 bytes, sent without chunking. The other row sends 40 * 4096 = 163840
        // bytes in 20 chunks of 8192. Both bodies exceed the limit, so neither can be stored in
        // full.
        QTest::newRow("fails at the last flush") << int(3 * limitBytes) << 0;
        QTest::newRow("fails while streaming") << int(40 * limitBytes) << int(2 * limitBytes);
    }

    void downloadOntoAFullDisk()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(size);
        route.chunkSize = chunk;
        server.setRoute(u"/linux/iasl"_s, route);
        QTemporaryDir dir;

        // The server stays in this process and only the child works under the limit. The two
        // arguments are the URL and FILE that runChild expects, in that order.
        const FileSizeLimit::ChildRun child = FileSizeLimit::runSelf(
            {server.url(u"/linux/iasl"_s), dir.filePath(u"iasl"_s)}, limitBytes, 30000);
        QVERIFY2(child.finished, qPrintable(child.out));
        const QString said = child.out;
        QVERIFY2(said.endsWith(u"result: absent\n"_s), qPrintable(said));
        // The error must name the target file followed by the reason in brackets, so that a user
        // can tell which path ran out of space.
        QVERIFY2(said.contains(dir.filePath(u"iasl"_s) + u" (磁盘空间不足)"_s), qPrintable(said));
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    void unknownSizeGivesZeroPercentAndUnknownTime()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(3000);
        // Without a Content-Length the total is unknown, so neither a percentage nor a remaining
        // time can be worked out.
        route.sendContentLength = false;
        route.chunkSize = 1000;
        route.chunkDelayMs = 20;
        server.setRoute(u"/unsized"_s, route);
        QTemporaryDir dir;
        HttpClientManager http(shortTimeouts());
        QList<double> percentages;
        QStringList remaining;
        QVERIFY(http.streamToFile(server.url(u"/unsized"_s), dir.filePath(u"f"_s), nullptr, {},
                                  [&](double percentage, const QString &, const QString &left) {
                                      percentages.append(percentage);
                                      remaining.append(left);
                                  }));
        QCOMPARE(readFile(dir.filePath(u"f"_s)), route.body);
        // std::all_of is true for an empty range, so the checks below would pass without a single
        // progress call. Both lists grow together, so testing one is enough.
        QVERIFY(!percentages.isEmpty());
        QVERIFY(std::all_of(percentages.cbegin(), percentages.cend(), [](double p) { return p == 0.0; }));
        QVERIFY(
            std::all_of(remaining.cbegin(), remaining.cend(), [](const QString &r) { return r == u"??"_s; }));
    }

    void stalledBodyTimesOutAndLeavesNoFile()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(20000);
        // A quarter of the body arrives and then nothing more, so the time limit strikes in the
        // middle of the body and not while waiting for the headers. The progress count below
        // confirms that data had come in.
        route.stallAfterBytes = 5000;
        server.setRoute(u"/stall"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"acpidump"_s);

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        auto token = std::make_shared<DownloadCancelToken>();
        int progressCalls = 0;
        QVERIFY(!http.streamToFile(server.url(u"/stall"_s), target, token, log.callback(),
                                   [&](double, const QString &, const QString &) { ++progressCalls; }));
        QVERIFY(progressCalls > 0);
        // The wording is fixed: it speaks of 10 seconds although this client was built with 400 ms
        // limits.
        QCOMPARE(log.texts().last(), u"下载超时,10秒无进度,任务取消"_s);
        QCOMPARE(log.errors.last().kind, HttpError::Kind::timeout);
        // Nothing in this test cancels the token, so the client does it when the download stalls.
        // Code that shares a token with streamToFile has to expect this.
        QVERIFY(token->isCancelled());
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    // A pause shorter than the idle limit is not a stall.
    void slowBodyWithinIdleLimitCompletes()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(3000);
        route.stallAfterBytes = 1000;
        // Half of the 400 ms limit, long enough to be a real gap and short enough to be tolerated.
        route.stallMs = 200;
        server.setRoute(u"/pause"_s, route);
        HttpClientManager http(shortTimeouts());
        QCOMPARE(http.getBytes(server.url(u"/pause"_s)), std::optional<QByteArray>(route.body));
    }

    void cancelMidStream_data()
    {
        QTest::addColumn<bool>("fromProgressCallback");
        QTest::newRow("from the progress callback") << true;
        QTest::newRow("from another thread") << false;
    }

    void cancelMidStream()
    {
        QFETCH(bool, fromProgressCallback);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(100 * 1000);
        route.chunkSize = 1000;
        route.chunkDelayMs = 100; // 10 s in all
        server.setRoute(u"/big"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"iasl"_s);
        // Puts an earlier file at the target. The folder must be empty at the end, so cancelling
        // also removes what was there before the download.
        writeFile(target, sampleBody(10));
        // A full-size limit: only the cancellation may end this download early.
        HttpClientManager http;
        ErrorLog log;
        auto token = std::make_shared<DownloadCancelToken>();
        std::thread canceller;
        if (!fromProgressCallback) {
            // Capturing the shared pointer by value gives the thread its own share, so the token
            // stays alive until cancel() has run.
            canceller = std::thread([token] {
                std::this_thread::sleep_for(350ms);
                token->cancel();
            });
        }
        int chunks = 0;
        QElapsedTimer clock;
        clock.start();
        const auto result = http.streamToFile(server.url(u"/big"_s), target, token, log.callback(),
                                              [&](double, const QString &, const QString &) {
                                                  // The increment comes first in the condition so that
                                                  // chunks are counted in both rows. Cancelling at the
                                                  // second call makes sure that the transfer is under
                                                  // way.
                                                  if (++chunks == 2 && fromProgressCallback)
                                                      token->cancel();
                                              });
        // Only one row starts the thread, and an empty std::thread must not be joined. Joining
        // comes before the checks because a failing QVERIFY returns, and destroying a thread that
        // is still joinable ends the program.
        if (canceller.joinable())
            canceller.join();
        QVERIFY(!result);
        // Uncancelled, the body would take 10 s.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(log.texts().contains(u"下载已取消"_s));
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    void alreadyCancelledTokenSendsNothing()
    {
        LoopbackHttpServer server;
        server.setRoute(u"/x"_s, LoopbackRoute{});
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        auto token = std::make_shared<DownloadCancelToken>();
        token->cancel();
        QTemporaryDir dir;
        QVERIFY(!http.streamToFile(server.url(u"/x"_s), dir.filePath(u"x"_s), token, log.callback(), {}));
        QCOMPARE(log.texts(), QStringList({u"下载已取消"_s}));
        // The token has to be checked before anything is sent; an absent result alone would not
        // show that.
        QCOMPARE(server.requests().size(), 0);
    }

    void resumeAppendsOnlyAfter206_data()
    {
        QTest::addColumn<bool>("serverSupportsRange");
        QTest::newRow("206: append") << true;
        QTest::newRow("200: start over") << false;
    }

    // The target already holds the first 1200 of 5000 bytes. With a 206 the missing 3800 are
    // appended; with a 200 the whole body arrives and must replace the old content, as appending
    // it would give 6200 bytes.
    void resumeAppendsOnlyAfter206()
    {
        QFETCH(bool, serverSupportsRange);
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(5000);
        route.supportsRange = serverSupportsRange;
        // Advertising ranges while ignoring them must not lead to appending.
        if (!serverSupportsRange)
            route.headers = {{"Accept-Ranges", "bytes"}};
        server.setRoute(u"/tool"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"tool"_s);
        writeFile(target, route.body.left(1200));

        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QCOMPARE(http.streamToFile(server.url(u"/tool"_s), target, nullptr, log.callback(), {}),
                 std::optional<QString>(target));
        QVERIFY(log.errors.isEmpty());
        QCOMPARE(readFile(target), route.body);
        // The range is requested in both rows, since only the answer tells the client whether the
        // server honours it.
        QCOMPARE(server.requests().value(0).header("Range"), QByteArray("bytes=1200-"));
        QCOMPARE(filesIn(dir.path()), QStringList({u"tool"_s}));
    }

    void resumeAtWrongOffsetFails()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.status = 206;
        route.body = sampleBody(100);
        // The client has 40 bytes and needs the range to start there, but this answer starts at 0.
        // Appending it would produce a damaged file of 140 bytes, so the download must fail, and
        // the partial file goes too.
        route.headers = {{"Content-Range", "bytes 0-99/100"}};
        server.setRoute(u"/tool"_s, route);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"tool"_s);
        writeFile(target, sampleBody(40));
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        QVERIFY(!http.streamToFile(server.url(u"/tool"_s), target, nullptr, log.callback(), {}));
        QVERIFY(!log.errors.isEmpty());
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    void failingProgressCallbackEndsTransfer()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.body = sampleBody(5000);
        route.chunkSize = 1000;
        route.chunkDelayMs = 50;
        server.setRoute(u"/f"_s, route);
        QTemporaryDir dir;
        HttpClientManager http(shortTimeouts());
        ErrorLog log;
        // The exception must not escape from streamToFile. It ends the transfer, its text is
        // reported as an error and the partly written file is removed.
        QVERIFY(!http.streamToFile(
            server.url(u"/f"_s), dir.filePath(u"f"_s), nullptr, log.callback(),
            [](double, const QString &, const QString &) { throw std::runtime_error("disk full"); }));
        QVERIFY(log.texts().contains(u"disk full"_s));
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    void cancelAllEndsRunningTransfers()
    {
        LoopbackHttpServer server;
        LoopbackRoute route;
        route.headerDelayMs = -1;
        server.setRoute(u"/silent"_s, route);
        // Default limits, so that the cancellation after 200 ms comes long before any timeout
        // could end the call.
        HttpClientManager http;
        std::thread stopper([&http] {
            std::this_thread::sleep_for(200ms);
            http.cancelAll();
        });
        ErrorLog log;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!http.getString(server.url(u"/silent"_s), log.callback()));
        stopper.join();
        // Well before the 10 s response limit.
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(log.hasKind(HttpError::Kind::cancelled));
    }

    // Units step by 1000, not 1024. The unit is chosen before rounding: 999960 is below 1000000
    // and so stays in KB, where 999.96 rounds to 1000.0. PB is the last unit, so 3 * 10^18 bytes
    // become 3000.0 PB. A negative size stands for unknown.
    void getSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << qint64(-1) << u"Unknown"_s;
        QTest::newRow("zero") << qint64(0) << u"0.0 B"_s;
        QTest::newRow("512") << qint64(512) << u"512.0 B"_s;
        QTest::newRow("999") << qint64(999) << u"999.0 B"_s;
        QTest::newRow("1000") << qint64(1000) << u"1.0 KB"_s;
        QTest::newRow("1500") << qint64(1500) << u"1.5 KB"_s;
        QTest::newRow("unit before rounding") << qint64(999960) << u"1000.0 KB"_s;
        QTest::newRow("MB") << qint64(2'500'000) << u"2.5 MB"_s;
        QTest::newRow("PB is the largest") << qint64(3'000'000'000'000'000'000) << u"3000.0 PB"_s;
    }

    void getSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(HttpClientManager::getSize(bytes), text);
    }

    void formatRemainingTime_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 s") << qint64(1000) << qint64(500) << 100.0 << u"00:00:05"_s;
        QTest::newRow("rounded down") << qint64(1000) << qint64(0) << 300.0 << u"00:00:03"_s;
        QTest::newRow("with days") << qint64(90061) << qint64(0) << 1.0 << u"1:01:01:01"_s;
        QTest::newRow("just under a day") << qint64(86399) << qint64(0) << 1.0 << u"23:59:59"_s;
        QTest::newRow("no speed") << qint64(1000) << qint64(0) << 0.0 << u"??"_s;
        QTest::newRow("unknown total") << qint64(-1) << qint64(10) << 5.0 << u"??"_s;
        QTest::newRow("more than announced") << qint64(100) << qint64(150) << 5.0 << u"00:00:00"_s;
    }

    void formatRemainingTime()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(HttpClientManager::_formatRemainingTime(total, received, speed), text);
    }
};

// Passes on both roles of the executable: the test class for a normal run and runChild for a run
// in child mode, which downloadOntoAFullDisk needs.
FILE_SIZE_LIMIT_TEST_MAIN(TestHttpClientManager, runChild)
#include "tst_httpclientmanager.moc"
