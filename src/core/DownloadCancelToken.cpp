/*
 * Joins an atomic flag, readable without the lock, to a listener list and id counter guarded by
 * the mutex.
 */
#include "core/DownloadCancelToken.h"

bool DownloadCancelToken::isCancelled() const
{
    return _isCancelled.load();
}

void DownloadCancelToken::cancel()
{
    // Listeners run under the lock, so that removeCancelListener() returning means the listener is done.
    std::lock_guard locker(_mutex);
    if (_isCancelled.exchange(true))
        return;
    const auto listeners = std::exchange(_listeners, {});
    for (const auto &[id, listener] : listeners)
        listener();
}

int DownloadCancelToken::addCancelListener(std::function<void()> listener)
{
    std::lock_guard locker(_mutex);
    // Checked under the lock, so a listener is either listed before cancel() takes the list or
    // refused here; real ids start at 1, so 0 is free.
    if (_isCancelled.load())
        return 0;
    const int id = _nextListenerId++;
    _listeners.append({id, std::move(listener)});
    return id;
}

void DownloadCancelToken::removeCancelListener(int id)
{
    std::lock_guard locker(_mutex);
    _listeners.removeIf([id](const auto &entry) { return entry.first == id; });
}
