/*
 * Runs HTTP GET requests on one dedicated thread while the calling thread blocks until the result
 * is known. A request travels as a queued call to the HTTP thread, where a Transfer object drives
 * it through its phases and hands the body to the request's hooks. Errors and progress come back
 * through a Mailbox, which the blocked caller empties, so user callbacks run on the caller's own
 * thread. Each transfer finishes its mailbox exactly once, after its hooks have run, and this is
 * what releases the caller. Downloads to a file go through a temporary file and can continue a
 * partial one.
 */
#include "core/HttpClientManager.h"

#include "core/AtomicFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Hooks of one transfer into the operation that asked for it; all run on the HTTP thread. Each
// returns an error to end the transfer as a failure.
struct HttpTransferRequest {
    QString url;
    HttpHeaders headers;
    // May be null, in which case the request can't be cancelled through a token.
    DownloadCancelTokenPtr token;
    // Runs once, after the headers of a 2xx response and before the first onData, so it is the
    // place to prepare the target.
    std::function<std::optional<HttpError>(QNetworkReply &reply)> onResponse;
    std::function<std::optional<HttpError>(const QByteArray &chunk)> onData;
    // Runs after the last chunk and before the caller is released; an error here still turns the
    // transfer into a failure.
    std::function<std::optional<HttpError>()> onComplete;
    // Runs once when the transfer ends without a result.
    std::function<void()> onFailure;
    // Caller-side callbacks, run on the calling thread.
    HttpErrorCallback onError;
    HttpProgressCallback onProgress;
};

namespace {
const QString userAgentText = u"Mozilla/5.0 AppleWebKit/537.36 Chrome Safari"_s;

// Carries the callbacks' calls from the HTTP thread to the blocked caller, in order, and then the end.
class Mailbox {
public:
    // The zero and empty values are fillers: run() looks at `error` first and ignores the rest
    // when it is set.
    void postError(const HttpError &error) { post(Event{error, 0, {}, {}}); }

    void postProgress(double percentage, const QString &speed, const QString &remaining)
    {
        post(Event{std::nullopt, percentage, speed, remaining});
    }

    void finish(bool succeeded)
    {
        // Events posted earlier are still delivered, because run() takes the queue and this flag
        // under the same lock. Nothing resets the flag, so a mailbox serves a single transfer.
        std::lock_guard locker(_mutex);
        _finished = true;
        _succeeded = succeeded;
        _changed.notify_all();
    }

    // Caller side: runs the callbacks as their calls arrive until the transfer has ended. A callback
    // that throws ends the transfer (through `abort`) and its result is a failure.
    bool run(const HttpErrorCallback &onError, const HttpProgressCallback &onProgress,
             const std::function<void()> &abort)
    {
        bool callbacksFailed = false;
        for (;;) {
            std::deque<Event> batch;
            bool finished = false;
            bool succeeded = false;
            {
                std::unique_lock locker(_mutex);
                // The condition is checked under the lock, so an event or an end posted before the
                // caller got here is not missed.
                _changed.wait(locker, [this] { return !_events.empty() || _finished; });
                // Taking the whole queue at once lets the callbacks run without the lock; a slow
                // callback therefore doesn't hold up the HTTP thread when it posts.
                batch.swap(_events);
                finished = _finished;
                succeeded = _succeeded;
            }
            for (const Event &event : batch) {
                if (callbacksFailed)
                    break;
                try {
                    if (event.error) {
                        if (onError)
                            onError(*event.error);
                    } else if (onProgress) {
                        onProgress(event.percentage, event.speed, event.remaining);
                    }
                } catch (const std::exception &failure) {
                    // From here on events are dropped, but the loop goes on until the transfer
                    // reports its end. Returning at once would let the caller continue while the
                    // transfer's hooks may still be running.
                    callbacksFailed = true;
                    abort();
                    // A failing progress callback is reported to onError. When onError itself
                    // threw, it isn't called again.
                    if (onError && !event.error) {
                        try {
                            onError(HttpError{HttpError::Kind::other, QString::fromUtf8(failure.what())});
                        } catch (...) {
                        }
                    }
                } catch (...) {
                    callbacksFailed = true;
                    abort();
                }
            }
            // Checked after the batch, so the error posted just before the end is delivered before
            // the caller gets its result.
            if (finished)
                return succeeded && !callbacksFailed;
        }
    }

private:
    // Either an error or, when `error` is empty, a progress report.
    struct Event {
        std::optional<HttpError> error;
        double percentage;
        QString speed;
        QString remaining;
    };

    void post(Event event)
    {
        std::lock_guard locker(_mutex);
        _events.push_back(std::move(event));
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Event> _events;
    bool _finished = false;
    bool _succeeded = false;
};

QString formatRemainingTime(qint64 total, qint64 received, double speed)
{
    if (speed <= 0 || total <= 0)
        return u"??"_s;
    const double seconds = double(total - received) / speed;
    if (!std::isfinite(seconds))
        return u"??"_s;
    // More received than announced (a decoded body) leaves nothing to wait for.
    const qint64 whole = seconds > 0 ? static_cast<qint64>(std::floor(seconds)) : 0;
    const qint64 days = whole / 86400;
    const QString clock = u"%1:%2:%3"_s.arg((whole % 86400) / 3600, 2, 10, QChar(u'0'))
                              .arg((whole % 3600) / 60, 2, 10, QChar(u'0'))
                              .arg(whole % 60, 2, 10, QChar(u'0'));
    return days > 0 ? QString::number(days) + u':' + clock : clock;
}

// Tells failures of the connection, name lookup, TLS handshake or proxy from the remaining reply
// errors, which onFinished() reports as cancelled or other.
bool isSocketError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// One GET request on the HTTP thread, from opening the connection to the end of the body.
class Transfer : public QObject {
public:
    using Request = HttpTransferRequest;

    // Has to run on the HTTP thread: the timer belongs to the thread that constructs it, and
    // `parent` lives there. The parent is also how the manager finds its running transfers.
    Transfer(Request request, HttpTimeouts timeouts, std::shared_ptr<Mailbox> mailbox,
             DownloadCancelTokenPtr abortToken, QObject *parent)
        : QObject(parent), _request(std::move(request)), _timeouts(timeouts), _mailbox(std::move(mailbox)),
          _abortToken(std::move(abortToken))
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    }

    ~Transfer() override
    {
        // Comes first so that deleting the client below, which deletes its reply, can't call back
        // into a transfer that is being destroyed.
        if (_reply)
            QObject::disconnect(_reply, nullptr, this, nullptr);
        // A transfer destroyed while still running must release its caller. No deletion is
        // scheduled, as it is already under way.
        if (_phase != Phase::done)
            endWithFailure(HttpError{HttpError::Kind::cancelled, u"请求已中止"_s}, false);
        delete _network;
    }

    // Checks the address, builds the request, registers with both tokens and only then opens the
    // connection. Each early exit goes through endWithFailure(), so the caller is released there
    // too.
    void start()
    {
        const QUrl url(_request.url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
            (scheme != u"http"_s && scheme != u"https"_s)) {
            fail(HttpError{HttpError::Kind::other, u"无效的地址: "_s + _request.url});
            return;
        }

        QNetworkRequest request(url);
        // Set before the caller's headers, so a User-Agent among them replaces this one.
        request.setRawHeader("User-Agent", userAgentText.toUtf8());
        for (const auto &[name, value] : _request.headers) {
            // The network client asks for the encodings it can decode, and decodes them, only
            // while the request leaves Accept-Encoding to it.
            if (name.compare(u"Accept-Encoding"_s, Qt::CaseInsensitive) == 0)
                continue;
            request.setRawHeader(name.toUtf8(), value.toUtf8());
        }

        // Registering fails when a token is already cancelled, and then no connection is opened.
        // If only the second one fails, endWithFailure() removes the listener of the first.
        if (!watch(_request.token, &Transfer::cancelByToken, _tokenListener) ||
            !watch(_abortToken, &Transfer::abortByCaller, _abortListener)) {
            if (_request.token && _request.token->isCancelled())
                _mailbox->postError(HttpError{HttpError::Kind::message, u"下载已取消"_s});
            endWithFailure(std::nullopt, true);
            return;
        }

        // A fresh client per request: nothing is shared between requests.
        _network = new QNetworkAccessManager;
        _reply = _network->get(request);
        connect(_reply, &QNetworkReply::requestSent, this, [this] { onRequestSent(); });
        connect(_reply, &QNetworkReply::redirected, this, [this] { onRedirected(); });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
        connect(_reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        connect(_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        _phase = Phase::connecting;
        // One timer serves three limits in turn: connecting, waiting for the headers, and silence
        // within the body. Starting it again replaces the limit that was running.
        _timer.start(_timeouts.connect);
    }

    void cancelByManager() { fail(HttpError{HttpError::Kind::cancelled, u"请求已中止"_s}); }

private:
    // The normal path is idle, connecting, awaitingHeaders, body, done. A redirect leads back from
    // awaitingHeaders to connecting, and a failure leads from whichever phase to done. Nothing
    // leaves done, and the handlers test for it because signals and posted calls can still arrive
    // before the object is deleted.
    enum class Phase { idle, connecting, awaitingHeaders, body, done };

    // Arranges that cancelling `token` calls `handler` on this thread. False when it already is cancelled.
    bool watch(const DownloadCancelTokenPtr &token, void (Transfer::*handler)(), int &listener)
    {
        if (!token)
            return true;
        // An id of 0 means the token was already cancelled and no listener is registered;
        // unwatch() relies on the same meaning.
        listener = token->addCancelListener([this, handler] {
            // Posted, not run: the token may be cancelled on any thread. The transfer removes its
            // listener before it is deleted, and posted calls die with their receiver.
            QMetaObject::invokeMethod(
                this, [this, handler] { (this->*handler)(); }, Qt::QueuedConnection);
        });
        return listener != 0;
    }

    void onRequestSent()
    {
        if (_phase == Phase::connecting) {
            _phase = Phase::awaitingHeaders;
            _timer.start(_timeouts.response);
        }
    }

    void onRedirected()
    {
        // The next hop connects anew.
        if (_phase == Phase::awaitingHeaders) {
            _phase = Phase::connecting;
            _timer.start(_timeouts.connect);
        }
    }

    void onTimeout()
    {
        switch (_phase) {
        case Phase::connecting:
            // The caller's onError hears of a time-out twice: first as a message to show, then as
            // the typed error that ends the transfer. Error statuses and cancelled tokens are
            // reported the same way.
            _mailbox->postError(HttpError{HttpError::Kind::message, u"连接服务器超时"_s});
            fail(HttpError{HttpError::Kind::timeout, u"连接服务器超时"_s});
            break;
        case Phase::awaitingHeaders:
            _mailbox->postError(HttpError{HttpError::Kind::message, u"读取响应超时"_s});
            fail(HttpError{HttpError::Kind::timeout, u"读取响应超时"_s});
            break;
        case Phase::body:
            // A stalled body also cancels the caller's token, which stops whatever else watches
            // it. Our own listener only posts its call, and by the time that runs the phase is
            // done, so no cancellation message follows.
            if (_request.token)
                _request.token->cancel();
            fail(HttpError{HttpError::Kind::timeout, u"下载超时,10秒无进度,任务取消"_s});
            break;
        case Phase::idle:
        case Phase::done:
            break;
        }
    }

    // The response headers have arrived (once per transfer).
    void onHeaders()
    {
        // Called from metaDataChanged and again from onReadyRead() and onFinished(), so the
        // headers are handled whichever signal comes first; this test makes the later calls do
        // nothing.
        if (_phase == Phase::body || _phase == Phase::done)
            return;
        const QVariant statusAttribute = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            return;
        const int status = statusAttribute.toInt();
        // A redirect the client follows is not the response; one it refuses ends in an error.
        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 305 ||
                                status == 307 || status == 308;
        if (isRedirect && !_reply->rawHeader("location").isEmpty())
            return;
        // Any other 3xx, such as 304, also ends here as a failure, while 206 passes and is left to
        // onResponse.
        if (status < 200 || status > 299) {
            _mailbox->postError(HttpError{HttpError::Kind::message,
                                          u"获取服务器信息发生异常! 状态码: "_s + QString::number(status)});
            fail(HttpError{HttpError::Kind::status, u"请求失败，状态码: "_s + QString::number(status),
                           status});
            return;
        }
        // Set before the hook runs, so the headers can't be handled a second time.
        _phase = Phase::body;
        // The hook may take long, for instance when it copies a partial file; the idle limit
        // starts only after it.
        _timer.stop();
        if (_request.onResponse) {
            if (auto error = _request.onResponse(*_reply)) {
                fail(*error);
                return;
            }
        }
        bool isNumber = false;
        const qint64 length = _reply->rawHeader("content-length").trimmed().toLongLong(&isNumber);
        _total = isNumber ? length : -1;
        _started.start();
        _timer.start(_timeouts.idle);
    }

    void onReadyRead()
    {
        onHeaders();
        if (_phase != Phase::body)
            return;
        // The cancel call is posted and may still be queued behind this signal; checking here
        // keeps a further chunk from being written.
        if (_request.token && _request.token->isCancelled()) {
            cancelByToken();
            return;
        }
        const QByteArray chunk = _reply->readAll();
        if (chunk.isEmpty())
            return;
        // Only arriving data restarts the limit, so it measures silence and not the length of the
        // whole download.
        _timer.start(_timeouts.idle);
        if (_request.onData) {
            if (auto error = _request.onData(chunk)) {
                fail(*error);
                return;
            }
        }
        _received += chunk.size();
        reportProgress();
    }

    void onFinished()
    {
        if (_phase == Phase::done)
            return;
        // Looked at before the error: the reply reports a 404 as an error too, and this way it
        // ends as Kind::status with its code instead of Kind::other.
        onHeaders();
        if (_phase == Phase::done)
            return;
        const QNetworkReply::NetworkError error = _reply->error();
        if (error != QNetworkReply::NoError) {
            HttpError::Kind kind = HttpError::Kind::other;
            if (error == QNetworkReply::OperationCanceledError)
                kind = HttpError::Kind::cancelled;
            else if (isSocketError(error))
                kind = HttpError::Kind::socket;
            fail(HttpError{kind, _reply->errorString()});
            return;
        }
        // No error, but no final response was seen either, so no hook has prepared a target.
        if (_phase != Phase::body) {
            fail(HttpError{HttpError::Kind::other, u"服务器未返回响应"_s});
            return;
        }
        // Takes what is still buffered before onComplete runs; without it the end of the body
        // could be missing. It may itself fail the transfer, hence the test after it.
        onReadyRead();
        if (_phase == Phase::done)
            return;
        if (_request.onComplete) {
            if (auto failure = _request.onComplete()) {
                fail(*failure);
                return;
            }
        }
        _phase = Phase::done;
        _timer.stop();
        unwatch();
        // Last step towards the caller, which may go on as soon as this is called; the file is
        // already in place by then.
        _mailbox->finish(true);
        deleteLater();
    }

    void reportProgress()
    {
        const qint64 elapsedMs = _started.elapsed();
        const double seconds = double(elapsedMs) / 1000.0;
        // An average since the body began, not the current rate: 500 bytes after 2000 ms give 250
        // bytes per second, shown as "250.0 B/s".
        const double speed = seconds > 0 ? double(_received) / seconds : 0.0;
        const double percentage = _total < 1 ? 0.0 : double(_received) / double(_total) * 100.0;
        _mailbox->postProgress(percentage, HttpClientManager::getSize(static_cast<qint64>(speed)) + u"/s"_s,
                               formatRemainingTime(_total, _received, speed));
    }

    void cancelByToken()
    {
        if (_phase == Phase::done)
            return;
        _mailbox->postError(HttpError{HttpError::Kind::message, u"下载已取消"_s});
        fail(HttpError{HttpError::Kind::cancelled, u"请求已中止"_s});
    }

    void abortByCaller() { fail(HttpError{HttpError::Kind::cancelled, u"请求已中止"_s}); }

    void fail(const HttpError &error)
    {
        if (_phase == Phase::done)
            return;
        endWithFailure(error, true);
    }

    void endWithFailure(const std::optional<HttpError> &error, bool scheduleDeletion)
    {
        // Set first, so that whatever the steps below set off finds the transfer ended and can't
        // end it twice.
        _phase = Phase::done;
        _timer.stop();
        unwatch();
        if (error)
            _mailbox->postError(*error);
        // Runs before finish(), so the caller doesn't continue until the hook has cleaned up its
        // target.
        if (_request.onFailure)
            _request.onFailure();
        // Detached rather than aborted here: this may run inside one of the reply's own signals.
        // Deleting the transfer (just after) deletes the client, which closes the connection.
        if (_reply)
            QObject::disconnect(_reply, nullptr, this, nullptr);
        _mailbox->finish(false);
        if (scheduleDeletion)
            deleteLater();
    }

    void unwatch()
    {
        // Needed before deletion, as the listener holds a plain pointer to this object. The ids
        // are reset to 0, so a second call does nothing.
        if (_request.token && _tokenListener != 0)
            _request.token->removeCancelListener(_tokenListener);
        if (_abortToken && _abortListener != 0)
            _abortToken->removeCancelListener(_abortListener);
        _tokenListener = 0;
        _abortListener = 0;
    }

    Request _request;
    HttpTimeouts _timeouts;
    std::shared_ptr<Mailbox> _mailbox;
    DownloadCancelTokenPtr _abortToken;
    // Created in start() and deleted by the destructor. The reply belongs to it and must not be
    // deleted separately.
    QNetworkAccessManager *_network = nullptr;
    QNetworkReply *_reply = nullptr;
    QTimer _timer;
    QElapsedTimer _started;
    Phase _phase = Phase::idle;
    qint64 _total = -1;
    qint64 _received = 0;
    int _tokenListener = 0;
    int _abortListener = 0;
};

} // namespace

HttpClientManager::HttpClientManager(HttpTimeouts timeouts)
    : _timeouts(timeouts), _thread(std::make_unique<QThread>())
{
    _thread->setObjectName(u"http"_s);
    // Receives the calls queued for the HTTP thread and is the parent of the transfers. It has no
    // parent of its own, since an object with one can't be moved to another thread.
    _context = new QObject;
    _context->moveToThread(_thread.get());
    _thread->start();
}

HttpClientManager::~HttpClientManager()
{
    // Running transfers end as failures, so no caller stays blocked.
    QMetaObject::invokeMethod(
        _context,
        [context = _context] {
            // Calls queued earlier for this object have run by now, so requests made before the
            // destructor are among the children. Deleting each one finishes its mailbox. The
            // destructor must not run on the HTTP thread, where the blocking call would wait for
            // itself.
            const auto transfers = context->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
            qDeleteAll(transfers);
        },
        Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    // Only after the thread has ended, when no queued call can be using the object any more.
    delete _context;
}

QString HttpClientManager::userAgent() const
{
    return userAgentText;
}

HttpTimeouts HttpClientManager::timeouts() const
{
    return _timeouts;
}

// Returns at once; the transfers end later on the HTTP thread, with the error kind `cancelled`.
void HttpClientManager::cancelAll()
{
    QMetaObject::invokeMethod(
        _context,
        [context = _context] {
            // The cast picks out the transfers because Transfer has no Q_OBJECT macro, which a
            // typed findChildren needs. Failing a transfer only schedules its deletion, so the
            // pointers in the list stay valid during the loop.
            for (QObject *child : context->findChildren<QObject *>(Qt::FindDirectChildrenOnly)) {
                if (auto *transfer = dynamic_cast<Transfer *>(child))
                    transfer->cancelByManager();
            }
        },
        Qt::QueuedConnection);
}

// Starts the transfer and blocks until it has ended; true means that the hooks succeeded and no
// callback threw. The mailbox and the abort token are shared because both threads use them and
// either may let go last.
bool HttpClientManager::_downloadCore(const HttpTransferRequest &request)
{
    // On the HTTP thread the wait would never end, since the transfer needs that thread's event
    // loop.
    Q_ASSERT(QThread::currentThread() != _thread.get());
    auto mailbox = std::make_shared<Mailbox>();
    // Ends the transfer when a caller-side callback fails.
    auto abortToken = std::make_shared<DownloadCancelToken>();
    const HttpErrorCallback onError = request.onError;
    const HttpProgressCallback onProgress = request.onProgress;
    QMetaObject::invokeMethod(
        _context,
        [context = _context, request, timeouts = _timeouts, mailbox, abortToken] {
            auto *transfer = new Transfer(request, timeouts, mailbox, abortToken, context);
            transfer->start();
        },
        Qt::QueuedConnection);
    return mailbox->run(onError, onProgress, [abortToken] { abortToken->cancel(); });
}

std::optional<QString> HttpClientManager::getString(const QString &url, const HttpErrorCallback &onError,
                                                    const HttpHeaders &headers)
{
    const std::optional<QByteArray> body = getBytes(url, headers, onError);
    if (!body)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*body);
    // Decoding happens when the result is converted to QString, so this can only be asked
    // afterwards. Bad text throws, whereas a failed transfer gives nullopt and has been reported
    // through onError.
    if (decoder.hasError())
        throw std::runtime_error("响应内容不是有效的 UTF-8 文本: " + url.toStdString());
    return text;
}

std::optional<QByteArray> HttpClientManager::getBytes(const QString &url, const HttpHeaders &headers,
                                                      const HttpErrorCallback &onError)
{
    // Filled on the HTTP thread and read here only after a successful end. After a failure the
    // part received so far is dropped.
    auto body = std::make_shared<QByteArray>();
    HttpTransferRequest request;
    request.url = url;
    request.headers = headers;
    request.onData = [body](const QByteArray &chunk) -> std::optional<HttpError> {
        body->append(chunk);
        return std::nullopt;
    };
    request.onError = onError;
    if (!_downloadCore(request))
        return std::nullopt;
    return *body;
}

namespace {
// The target of one streamed download; used on the HTTP thread only.
struct StreamTarget {
    QString filePath;
    // Size of the file found before the request; 0 means a fresh download.
    qint64 resumeFrom = 0;
    // Null until open() runs and again after commit(). It writes to a temporary file, so filePath
    // keeps its old content until the commit, which lets open() copy from it.
    std::unique_ptr<QSaveFile> file;

    std::optional<HttpError> fileError(const QString &what, const QString &reason) const
    {
        return HttpError{HttpError::Kind::file, what + u": "_s + filePath + u" ("_s + reason + u')'};
    }

    // The open file's failure in words; errno is read before anything else can change it.
    std::optional<HttpError> fileError(const QString &what) const
    {
        // Saved in its own statement because calls such as errorString() may change errno.
        const int code = errno;
        return fileError(what, AtomicFile::reasonText(file ? file->errorString() : QString(), code));
    }

    std::optional<HttpError> open(QNetworkReply &reply)
    {
        bool append = false;
        if (resumeFrom > 0 && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206) {
            // Appending is only sound when the server continues exactly where the file ends.
            static const QRegularExpression range(u"^bytes\\s+(\\d+)-\\d+/(?:\\d+|\\*)\\z"_s);
            const QRegularExpressionMatch match =
                range.match(QString::fromLatin1(reply.rawHeader("content-range").trimmed()));
            // With 500 bytes on disk, "bytes 500-1999/2000" fits, while "bytes 0-1999/2000" is
            // refused because appending it would repeat the start.
            if (!match.hasMatch() || match.captured(1).toLongLong() != resumeFrom)
                return HttpError{HttpError::Kind::other, u"续传的范围与已有文件不符: "_s + filePath};
            append = true;
        }
        // Anything but 206 is the whole body: the file starts over.
        file = std::make_unique<QSaveFile>(filePath);
        // errno is only meaningful after a failure; clearing it keeps an older value from being
        // given as the reason.
        errno = 0;
        if (!file->open(QIODevice::WriteOnly))
            return fileError(u"无法写入文件"_s);
        if (append) {
            QFile existing(filePath);
            if (!existing.open(QIODevice::ReadOnly))
                return fileError(u"无法读取已有文件"_s,
                                 AtomicFile::reasonText(existing.errorString(), errno));
            qint64 copied = 0;
            // Copies the old part into the temporary file in blocks of at most 1 MiB: 2.5 MiB take
            // three reads. It stops at the size sent in the Range header, and an empty read before
            // that point is an error, as a gap would damage the result.
            while (copied < resumeFrom) {
                const QByteArray block = existing.read(qMin<qint64>(1 << 20, resumeFrom - copied));
                if (block.isEmpty())
                    return fileError(u"无法读取已有文件"_s,
                                     AtomicFile::reasonText(existing.errorString(), errno));
                if (file->write(block) != block.size())
                    return fileError(u"无法写入文件"_s);
                copied += block.size();
            }
        }
        return std::nullopt;
    }

    std::optional<HttpError> write(const QByteArray &chunk)
    {
        errno = 0;
        if (!file || file->write(chunk) != chunk.size())
            return fileError(u"无法写入文件"_s);
        return std::nullopt;
    }

    std::optional<HttpError> commit()
    {
        if (!file)
            return fileError(u"无法保存文件"_s);
        // The buffered end of the body reaches the disk before the file replaces anything.
        if (const AtomicFile::Result failed = AtomicFile::commit(*file)) {
            file.reset();
            return fileError(u"无法保存文件"_s, failed->reason);
        }
        file.reset();
        if (!QFileInfo::exists(filePath))
            return HttpError{HttpError::Kind::file, u"文件不存在: "_s + filePath};
        return std::nullopt;
    }

    // Also runs when the transfer failed before open(), with `file` null, or after a failed
    // commit. Destroying the uncommitted file drops the temporary one.
    void discard()
    {
        if (file) {
            file->cancelWriting();
            file.reset();
        }
        // Whatever was there is not a whole download either.
        if (QFileInfo::exists(filePath))
            QFile::remove(filePath);
    }
};
} // namespace

std::optional<QString> HttpClientManager::streamToFile(const QString &url, const QString &filePath,
                                                       const DownloadCancelTokenPtr &token,
                                                       const HttpErrorCallback &onError,
                                                       const HttpProgressCallback &onProgress)
{
    // Shared by the four hooks, which are copied to the HTTP thread along with the request.
    auto target = std::make_shared<StreamTarget>();
    target->filePath = filePath;
    HttpTransferRequest request;
    request.url = url;
    request.token = token;
    const QFileInfo existing(filePath);
    if (existing.isFile() && existing.size() > 0) {
        target->resumeFrom = existing.size();
        // Asks for everything from the first missing byte: a file of 500 bytes, numbered 0 to 499,
        // gives "bytes=500-". A server may ignore this and answer 200, and open() then starts
        // over.
        request.headers.append({u"Range"_s, u"bytes="_s + QString::number(target->resumeFrom) + u'-'});
    }
    request.onResponse = [target](QNetworkReply &reply) { return target->open(reply); };
    request.onData = [target](const QByteArray &chunk) { return target->write(chunk); };
    request.onComplete = [target] { return target->commit(); };
    request.onFailure = [target] { target->discard(); };
    request.onError = onError;
    request.onProgress = onProgress;
    if (!_downloadCore(request))
        return std::nullopt;
    return filePath;
}

// Uses steps of 1000, not 1024: 1500000 is divided twice and gives "1.5 MB". Dividing stops at PB,
// so 10^18 bytes are "1000.0 PB". Only -1 counts as unknown.
QString HttpClientManager::getSize(qint64 bytes)
{
    if (bytes == -1)
        return u"Unknown"_s;
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    // The unit is chosen before rounding: 999960 is "1000.0 KB".
    while (value >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QString::fromLatin1(units[unit]);
}

// Makes the file-local formatter, which Transfer calls directly, reachable through the class.
QString HttpClientManager::_formatRemainingTime(qint64 total, qint64 received, double speed)
{
    return formatRemainingTime(total, received, speed);
}
