#pragma once

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LogFileWriter;
class LogStream;
class QObject;

// Log levels written by the channel, in order.
enum class LogLevel { debug, warning, error };

// Settings of a channel, fixed when it is made.
struct LogConfig {
    int memoryLineLimit = 2000;
};

// The logging channel "default": every line is kept in memory (the last 2000), published on the
// channel's stream and on the global stream, printed on standard output and handed to the
// background file writer. Thread-safe: the UI thread and the engine worker both log, and one
// lock around building, keeping and publishing a line makes the order of lines total.
class Log {
public:
    using Callback = std::function<void(const QString &)>;

    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    // The channel "default", made on first use; logs the message at the level when one is given.
    static std::shared_ptr<Log> width(LogLevel level = LogLevel::debug, std::optional<QString> message = {});
    static void debug(const QString &message);
    static void warning(const QString &message);
    static void error(const QString &message);
    // Lets a UI repaint during long work; engine work runs off the UI thread, so nothing to wait for.
    static void yieldToUi();

    // Every line of every channel and every clear marker, in the order they were produced.
    static LogStream *logStreamAll();
    // A listener that must miss no line, also none written before it existed: connects onLine to
    // the global stream (queued, in receiver's thread) and returns, taken at the same moment
    // under the log's lock, the lines kept in memory so far, oldest first. The listener shows
    // those first; every later line then arrives through onLine, none twice.
    static QStringList followWithReplay(QObject *receiver, const std::function<void(const QString &)> &onLine,
                                        QMetaObject::Connection *connection);
    // Empties the memory of every channel, publishes the clear marker and deletes the log files.
    static void clearAll();
    // Copies the newest log file of "default" into targetFolder; the copy's path, or absent after
    // onError has been told why.
    static std::optional<QString> exportToDirectory(const Callback &onError, const Callback &onSuccess,
                                                    const QString &targetFolder);
    // Disposes every channel (each writer flushes, closes its file and its thread is joined),
    // then closes the global stream.
    static void shutdownAll();

    // The channel of that name, or null when it does not exist.
    static std::shared_ptr<Log> channel(const QString &name);

    // The log line for a message logged at time: local time with milliseconds, three more digits
    // when the microseconds are not zero, then channel, level and message.
    static QString formatLine(std::chrono::system_clock::time_point time, LogLevel level,
                              const QString &message, const QString &channelName = QStringLiteral("default"));
    static QString levelName(LogLevel level);
    // Published on the streams only when a channel is cleared: "[default] [CLEARED]".
    static QString clearMarker(const QString &channelName = QStringLiteral("default"));

    QString channelName() const;
    LogConfig logConfig() const;
    QStringList memoryLines() const;
    bool disposed() const;
    LogStream *channelStream() const;
    LogFileWriter *fileWriter() const;

    void dispose();

private:
    explicit Log(LogConfig config);

    void _add(const QString &message, LogLevel level);
    void _clear();

    QString _channelName;
    LogConfig _logConfig;
    QStringList _memoryLines;
    bool _disposed = false;
    std::unique_ptr<LogStream> _channelStream;
    std::unique_ptr<LogFileWriter> _fileWriter;
};
