/*
 * Answers HTTP requests from a table of scripted routes on a worker thread. The constructor opens
 * the listening socket on that thread through a blocking call, so the port is known when it
 * returns. An accepted socket gets a Connection that buffers the request head, records it, copies
 * the matching route and sends the answer, with timers for the scripted pauses. Routes and
 * recorded requests are shared between the caller's thread and the worker under one mutex. A route
 * has to be set before the request for it arrives, or the answer is 404.
 */
#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

QByteArray LoopbackRequest::header(const QByteArray &name) const
{
    // With a repeated header the first one wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One connection: reads one request, then plays its route's script.
class Connection : public QObject {
public:
    // The socket is the parent, so its deleteLater on disconnect also removes this object and with
    // it the pending timers, whose context it is.
    Connection(QTcpSocket *socket, LoopbackHttpServer *server)
        : QObject(socket), _socket(socket), _server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        // Once the head is complete, further bytes such as a request body or a second request are
        // ignored.
        if (_answered)
            return;
        _buffer += _socket->readAll();
        // A head may arrive in several pieces; it is complete at the blank line.
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        _answered = true;
        const QList<QByteArray> lines = _buffer.left(end).split('\n');
        LoopbackRequest request;
        // "GET /a?x=1 HTTP/1.1" gives the method "GET" and the path "/a". value() yields an empty
        // string for a missing part, so a malformed line is looked up under an empty path.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        request.path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting at the first colon keeps later ones in the value: "Host: localhost:80"
            // gives "localhost:80".
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // Recorded before the answer starts, so a client that has its response finds the request
        // counted; unknown paths and routes that do not answer count too.
        _server->_record(request);

        // The route is copied, so a later setRoute does not change an answer under way.
        if (!_server->_lookUp(request.path, _route)) {
            _route = LoopbackRoute{};
            _route.status = 404;
            _route.body = "not found";
        }
        prepare(request);
        if (_route.headerDelayMs < 0)
            return;
        QTimer::singleShot(_route.headerDelayMs, this, [this] { sendHeaders(); });
    }

    void prepare(const LoopbackRequest &request)
    {
        _status = _route.status;
        _body = _route.body;
        if (!_route.supportsRange)
            return;
        static const QRegularExpression range(u"^bytes=(\\d+)-\\z"_s);
        const QRegularExpressionMatch match = range.match(QString::fromLatin1(request.header("Range")));
        if (!match.hasMatch())
            return;
        // For a body of 10 bytes, "bytes=4-" gives from = 4, the header "bytes 4-9/10" and the
        // last 6 bytes with status 206. Other forms, such as "bytes=0-3", and a start at or past
        // the end get the full body with the route's own status.
        const qint64 from = match.captured(1).toLongLong();
        if (from >= _body.size())
            return;
        // Built before the body is cut, because it needs the full size.
        _contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(_body.size() - 1) +
                        '/' + QByteArray::number(_body.size());
        _body = _body.mid(from);
        _status = 206;
    }

    void sendHeaders()
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(_status) + ' ' + reasonPhrase(_status) + "\r\n";
        if (_route.sendContentLength)
            head += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
        if (_route.gzip)
            head += "Content-Encoding: gzip\r\n";
        if (_route.supportsRange)
            head += "Accept-Ranges: bytes\r\n";
        if (!_contentRange.isEmpty())
            head += "Content-Range: " + _contentRange + "\r\n";
        head += "Connection: close\r\n";
        for (const auto &[name, value] : _route.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        _socket->write(head);
        sendBody();
    }

    void sendBody()
    {
        // Resumes at _sent whenever a timer calls it again. With 10 bytes, chunkSize 4 and
        // stallAfterBytes 6 it writes 4, then 2 to stop exactly at the stall, and after the pause
        // the last 4.
        while (_sent < _body.size()) {
            // _stalled limits this to one stall per answer. A stall at 0 comes between headers and
            // body; one at or past the body's size does not happen, as the loop has ended by then.
            if (_route.stallAfterBytes >= 0 && !_stalled && _sent >= _route.stallAfterBytes) {
                _stalled = true;
                if (_route.stallMs >= 0)
                    QTimer::singleShot(_route.stallMs, this, [this] { sendBody(); });
                return;
            }
            qint64 size = _route.chunkSize > 0 ? _route.chunkSize : _body.size() - _sent;
            if (_route.stallAfterBytes >= 0 && !_stalled)
                size = qMin(size, _route.stallAfterBytes - _sent);
            size = qMin(size, _body.size() - _sent);
            _socket->write(_body.mid(_sent, size));
            _sent += size;
            if (_route.chunkDelayMs > 0 && _sent < _body.size()) {
                QTimer::singleShot(_route.chunkDelayMs, this, [this] { sendBody(); });
                return;
            }
        }
        // Qt sends the bytes still queued before it closes, and the close marks the end of a body
        // without Content-Length.
        _socket->disconnectFromHost();
    }

    QTcpSocket *_socket;
    LoopbackHttpServer *_server;
    QByteArray _buffer;
    bool _answered = false;
    LoopbackRoute _route;
    int _status = 200;
    QByteArray _body;
    QByteArray _contentRange;
    // Body bytes handed to the socket so far, headers not counted.
    qint64 _sent = 0;
    bool _stalled = false;
};
} // namespace

LoopbackHttpServer::LoopbackHttpServer(Listening listening) : _thread(std::make_unique<QThread>())
{
    _thread->setObjectName(u"loopback-http"_s);
    // Has no parent because an object with one cannot be moved to another thread. Calls invoked on
    // it run in the worker.
    _context = new QObject;
    _context->moveToThread(_thread.get());
    _thread->start();
    // The thread must already run, or this blocking call would wait forever. The server is created
    // inside it so that it belongs to the worker and its signals arrive there.
    QMetaObject::invokeMethod(
        _context,
        [this, listening] {
            _server = new QTcpServer(_context);
            if (listening == Listening::saturated)
                _server->setListenBacklogSize(0);
            // Port 0 lets the system choose a free port, which is read back afterwards.
            _listening = _server->listen(QHostAddress::LocalHost, 0);
            _port = _server->serverPort();
            if (listening == Listening::saturated) {
                // One connection fills a queue of length 0; the kernel then drops further attempts.
                _server->pauseAccepting();
                auto *filler = new QTcpSocket(_context);
                filler->connectToHost(QHostAddress::LocalHost, _port);
                filler->waitForConnected(2000);
                return;
            }
            QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
                // One signal may stand for several waiting connections, so the queue is drained.
                while (QTcpSocket *socket = _server->nextPendingConnection())
                    new Connection(socket, this);
            });
        },
        Qt::BlockingQueuedConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Sockets and server are deleted in their own thread while its event loop still runs. The
    // context itself goes after the thread has ended, when nothing else can use it.
    QMetaObject::invokeMethod(
        _context, [this] { qDeleteAll(_context->children()); }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _context;
}

bool LoopbackHttpServer::isListening() const
{
    return _listening;
}

quint16 LoopbackHttpServer::port() const
{
    return _port;
}

QString LoopbackHttpServer::baseUrl() const
{
    return u"http://127.0.0.1:"_s + QString::number(_port);
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return baseUrl() + path;
}

void LoopbackHttpServer::setRoute(const QString &path, const LoopbackRoute &route)
{
    // Compressed once here, outside the lock; Content-Length, ranges and stalls then count
    // compressed bytes.
    LoopbackRoute stored = route;
    if (stored.gzip)
        stored.body = gzip(stored.body);
    QMutexLocker locker(&_mutex);
    _routes.insert(path, stored);
}

QList<LoopbackRequest> LoopbackHttpServer::requests() const
{
    QMutexLocker locker(&_mutex);
    return _requests;
}

int LoopbackHttpServer::requestCount(const QString &path) const
{
    QMutexLocker locker(&_mutex);
    const QByteArray wanted = path.toUtf8();
    return int(std::count_if(_requests.cbegin(), _requests.cend(),
                             [&wanted](const LoopbackRequest &request) { return request.path == wanted; }));
}

QByteArray LoopbackHttpServer::gzip(const QByteArray &data)
{
    QProcess process;
    // "-n" leaves name and time out of the gzip header, so equal data gives equal bytes.
    process.start(u"gzip"_s, {u"-n"_s, u"-c"_s});
    process.waitForStarted();
    process.write(data);
    // gzip reads until its input ends; without this it would wait for more.
    process.closeWriteChannel();
    process.waitForFinished();
    return process.readAllStandardOutput();
}

bool LoopbackHttpServer::_lookUp(const QByteArray &path, LoopbackRoute &route) const
{
    QMutexLocker locker(&_mutex);
    const auto found = _routes.constFind(QString::fromUtf8(path));
    if (found == _routes.cend())
        return false;
    route = *found;
    return true;
}

void LoopbackHttpServer::_record(const LoopbackRequest &request)
{
    QMutexLocker locker(&_mutex);
    _requests.append(request);
}
