#pragma once

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// Lets a caller cancel a running download from any thread. Goes from "not cancelled" to "cancelled"
// once and never back; a new download needs a new token.
class DownloadCancelToken {
public:
    DownloadCancelToken() = default;
    DownloadCancelToken(const DownloadCancelToken &) = delete;
    DownloadCancelToken &operator=(const DownloadCancelToken &) = delete;

    bool isCancelled() const;
    // Sets the flag and runs every listener, once; later calls do nothing.
    void cancel();

    // Registers `listener` to run when the token is cancelled, on the cancelling thread. When the
    // token already is cancelled, nothing is registered and 0 is returned. Listeners must be quick and
    // must not call back into the token.
    int addCancelListener(std::function<void()> listener);
    // After this returns the listener is neither running nor will it run.
    void removeCancelListener(int id);

private:
    mutable std::mutex _mutex;
    std::atomic<bool> _isCancelled{false};
    QList<std::pair<int, std::function<void()>>> _listeners;
    int _nextListenerId = 1;
};

using DownloadCancelTokenPtr = std::shared_ptr<DownloadCancelToken>;
