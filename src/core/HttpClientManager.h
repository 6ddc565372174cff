#pragma once

#include "core/DownloadCancelToken.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QObject;
class QThread;
struct HttpTransferRequest;

// What a failed transfer reports to the error callback. A failure is reported first with a plain text
// (kind `message`: "连接服务器超时", "读取响应超时", "获取服务器信息发生异常! 状态码: 404",
// "下载已取消"), then with the error itself; some failures only with the error.
struct HttpError {
    enum class Kind {
        message,   // a text reported ahead of the error
        timeout,   // connect, response or idle time-out
        socket,    // refused, reset or closed connection, unknown host, TLS
        status,    // a status outside 200-299 (statusCode holds it)
        cancelled, // the request was aborted (token cancelled, manager shut down)
        file,      // the target file could not be written
        other,     // bad url, protocol or decoding failure
    };
    Kind kind = Kind::other;
    QString description;
    int statusCode = 0;
};

// The three limits of a transfer: to connect, to receive the response headers, and between two
// chunks of the body. Tests shorten them.
struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds response{10'000};
    std::chrono::milliseconds idle{10'000};
};

// Extra request headers, sent in this order after User-Agent.
using HttpHeaders = QList<std::pair<QString, QString>>;
using HttpErrorCallback = std::function<void(const HttpError &error)>;
// Percentage received (0 when the size is unknown), speed text ("1.5 KB/s"), remaining time ("00:00:05").
using HttpProgressCallback =
    std::function<void(double percentage, const QString &speed, const QString &remainingTime)>;

// HTTP GET transfers. The transfers run on a thread the manager owns; the public operations block
// the calling thread until the transfer has ended, so any thread may call them, with or without an
// event loop. The error and progress callbacks run on the calling thread, in order, while the call
// is blocked (a callback may therefore call the manager again). A transfer never throws for a network
// failure: the error callback hears about it and the result is absent. Each request uses a fresh
// network client; nothing is shared between requests. Any number of calls may run at once.
class HttpClientManager {
public:
    explicit HttpClientManager(HttpTimeouts timeouts = {});
    ~HttpClientManager();
    HttpClientManager(const HttpClientManager &) = delete;
    HttpClientManager &operator=(const HttpClientManager &) = delete;

    // Sent as User-Agent with every request: "Mozilla/5.0 AppleWebKit/537.36 Chrome Safari".
    QString userAgent() const;
    HttpTimeouts timeouts() const;

    // The body decoded as UTF-8, or absent when the transfer failed. Throws std::runtime_error when
    // the body is not valid UTF-8.
    std::optional<QString> getString(const QString &url, const HttpErrorCallback &onError = {},
                                     const HttpHeaders &headers = {});
    // The whole body, or absent on failure. A gzip content encoding is always decoded (the client asks
    // for the encodings it can decode; an Accept-Encoding among `headers` is therefore not sent).
    std::optional<QByteArray> getBytes(const QString &url, const HttpHeaders &headers = {},
                                       const HttpErrorCallback &onError = {});
    // Writes the body to `filePath` and returns `filePath`, or absent on failure or cancellation.
    // When `filePath` exists, asks for the rest of it (Range) and appends when the server answers 206;
    // a 200 starts the file over. The body goes to a temporary file beside `filePath` that replaces it
    // only once complete; on failure or cancellation neither the temporary file nor `filePath` is left.
    // Progress is reported after every received chunk.
    std::optional<QString> streamToFile(const QString &url, const QString &filePath,
                                        const DownloadCancelTokenPtr &token, const HttpErrorCallback &onError,
                                        const HttpProgressCallback &onProgress);

    // Aborts every running transfer (each ends absent with a `cancelled` error).
    void cancelAll();

    // 512 -> "512.0 B", 1500 -> "1.5 KB", -1 -> "Unknown"; units B, KB, MB, GB, TB, PB (1000 apart).
    static QString getSize(qint64 bytes);

private:
    friend class TestHttpClientManager;
    // Runs one transfer on the HTTP thread and blocks until it has ended; true on success.
    bool _downloadCore(const HttpTransferRequest &request);
    static QString _formatRemainingTime(qint64 total, qint64 received, double speed);

    HttpTimeouts _timeouts;
    std::unique_ptr<QThread> _thread;
    QObject *_context = nullptr; // lives on _thread; parent of the running transfers
};
