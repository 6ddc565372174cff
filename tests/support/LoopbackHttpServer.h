#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <utility>

class QObject;
class QThread;
class QTcpServer;

// One scripted answer of the loopback server.
struct LoopbackRoute {
    int status = 200;
    // Sent after the server's own headers (Content-Length, Content-Encoding, Accept-Ranges, Connection).
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Send the body gzip-compressed, with Content-Encoding: gzip.
    bool gzip = false;
    // Without Content-Length the body ends when the server closes the connection.
    bool sendContentLength = true;
    // Pause before the status line; -1: never answer (the connection stays open).
    int headerDelayMs = 0;
    // Send the body in pieces of this size (0: all at once), with this pause between them.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    // After this many body bytes stop sending for stallMs (-1: for good; the connection stays open).
    qint64 stallAfterBytes = -1;
    int stallMs = -1;
    // Answer "Range: bytes=N-" with 206 and the rest of the body; advertises Accept-Ranges: bytes.
    bool supportsRange = false;
};

// A request as the server received it.
struct LoopbackRequest {
    QByteArray method;
    QByteArray path;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The value of a header (name in any letter case), empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) running on its own thread, so that a test's
// main thread may block in a client call. Serves the scripted routes by path (query ignored); other
// paths get 404. One request per connection.
class LoopbackHttpServer {
public:
    enum class Listening {
        accepting,
        // Accepts nothing and keeps its listen queue full: a connection attempt never completes.
        saturated,
    };

    explicit LoopbackHttpServer(Listening listening = Listening::accepting);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // baseUrl() followed by `path` (which starts with "/").
    QString url(const QString &path) const;

    void setRoute(const QString &path, const LoopbackRoute &route);
    QList<LoopbackRequest> requests() const;
    int requestCount(const QString &path) const;

    // `data` compressed by the gzip program.
    static QByteArray gzip(const QByteArray &data);

    // Used by the server thread.
    bool _lookUp(const QByteArray &path, LoopbackRoute &route) const;
    void _record(const LoopbackRequest &request);

private:
    std::unique_ptr<QThread> _thread;
    QObject *_context = nullptr;
    QTcpServer *_server = nullptr;
    quint16 _port = 0;
    bool _listening = false;
    mutable QMutex _mutex;
    QHash<QString, LoopbackRoute> _routes;
    QList<LoopbackRequest> _requests;
};
