#pragma once

#include <QString>

// Log levels written by the channel, in order.
enum class LogLevel { debug, warning, error };

// The one logging channel "default". Thread-safe: the engine logs from its worker thread.
// (Minimal form; the full channel with memory, streams and file writer replaces it.)
class Log {
public:
    static void debug(const QString &message);
    static void warning(const QString &message);
    static void error(const QString &message);
    // Lets a UI repaint during long work; engine work runs off the UI thread, so nothing to wait for.
    static void yieldToUi();
};
