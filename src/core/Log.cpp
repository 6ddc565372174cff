/*
 * Turns messages into log lines and passes each one to memory, the channel's stream, the global
 * stream, standard output and the file writer. The static calls go through width, which finds or
 * makes the channel and hands it the message. One process-wide mutex guards the channel map, the
 * kept lines and the disposed flags, so threads take turns at producing a line. Shutting down
 * takes the channel out of the map, and a line logged afterwards makes a new one.
 */
#include "core/Log.h"

#include "core/LogFileWriter.h"
#include "core/LogStream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRecursiveMutex>

#include <cstdio>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString defaultChannel = u"default"_s;

struct LogState {
    // Recursive: a direct stream listener may log while a line is being published.
    QRecursiveMutex mutex;
    std::map<QString, std::shared_ptr<Log>> channels;
    LogStream *globalLogStreamController = nullptr;
    // Keeps a channel made after a shutdown from registering the exit routine twice with the same
    // application.
    bool postRoutineAdded = false;
};

// Never destroyed: a line may still be logged while static objects are torn down.
LogState &state()
{
    static LogState *instance = new LogState;
    return *instance;
}

// Runs when the application object is destroyed. The lock is released before shutdownAll, which
// waits for the writer's thread while other threads may still want to log.
void shutdownAtApplicationExit()
{
    {
        QMutexLocker lock(&state().mutex);
        // The application forgets its routines once it has called them.
        state().postRoutineAdded = false;
    }
    Log::shutdownAll();
}

} // namespace

Log::Log(LogConfig config)
    : _channelName(defaultChannel), _logConfig(config), _channelStream(std::make_unique<LogStream>()),
      _fileWriter(std::make_unique<LogFileWriter>())
{
    _fileWriter->init();
}

// Defined here because the header only forward-declares the stream and writer types, and their
// unique_ptr members need the complete types to delete them.
Log::~Log() = default;

// Lookup, creation and logging happen under one hold of the lock, so two threads logging for the
// first time can't each make a channel.
std::shared_ptr<Log> Log::width(LogLevel level, std::optional<QString> message)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    std::shared_ptr<Log> log;
    const auto it = s.channels.find(defaultChannel);
    if (it != s.channels.end()) {
        log = it->second;
    } else {
        // The constructor is private, so make_shared can't reach it.
        log = std::shared_ptr<Log>(new Log(LogConfig{}));
        s.channels.emplace(defaultChannel, log);
        // An earlier shutdownAll may have closed the global stream, which outlives the channels.
        logStreamAll()->reopen();
        // Programs that end without shutting the log down still get every line into the file.
        if (!s.postRoutineAdded && QCoreApplication::instance()) {
            qAddPostRoutine(shutdownAtApplicationExit);
            s.postRoutineAdded = true;
        }
    }
    if (message)
        log->_add(*message, level);
    return log;
}

void Log::debug(const QString &message)
{
    width(LogLevel::debug, message);
}

void Log::warning(const QString &message)
{
    width(LogLevel::warning, message);
}

void Log::error(const QString &message)
{
    width(LogLevel::error, message);
}

void Log::yieldToUi() {}

// Made on first request and never deleted, so the pointer stays valid for the rest of the process.
LogStream *Log::logStreamAll()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.globalLogStreamController) {
        s.globalLogStreamController = new LogStream;
        // Keep it on the main thread whichever thread logs first.
        if (QCoreApplication *app = QCoreApplication::instance())
            s.globalLogStreamController->moveToThread(app->thread());
    }
    return s.globalLogStreamController;
}

QStringList Log::followWithReplay(QObject *receiver, const std::function<void(const QString &)> &onLine,
                                  QMetaObject::Connection *connection)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    QStringList kept;
    const auto it = s.channels.find(defaultChannel);
    if (it != s.channels.end())
        kept = it->second->_memoryLines;
    // Copying the kept lines and connecting under the same lock leaves no gap: a line from another
    // thread is either in the copy or published after the connection exists.
    const QMetaObject::Connection made =
        QObject::connect(logStreamAll(), &LogStream::line, receiver, onLine, Qt::QueuedConnection);
    if (connection)
        *connection = made;
    return kept;
}

void Log::clearAll()
{
    // A copy of the pointers keeps the channels alive once the lock is released; _clear takes it
    // again for each.
    std::vector<std::shared_ptr<Log>> channels;
    {
        QMutexLocker lock(&state().mutex);
        for (const auto &entry : state().channels)
            channels.push_back(entry.second);
    }
    for (const auto &log : channels)
        log->_clear();
}

std::optional<QString> Log::exportToDirectory(const Callback &onError, const Callback &onSuccess,
                                              const QString &targetFolder)
{
    const std::shared_ptr<Log> log = channel(defaultChannel);
    if (!log) {
        onError(u"日志通道不存在: "_s + defaultChannel);
        return std::nullopt;
    }
    if (!log->_fileWriter) {
        onError(u"当前日志未启用文件写入"_s);
        return std::nullopt;
    }
    return log->_fileWriter->exportCurrentLog(onError, onSuccess, targetFolder);
}

void Log::shutdownAll()
{
    // Disposing erases from the channel map, so the loop below must run over a copy and not over
    // the map itself.
    std::vector<std::shared_ptr<Log>> channels;
    {
        QMutexLocker lock(&state().mutex);
        for (const auto &entry : state().channels)
            channels.push_back(entry.second);
    }
    for (const auto &log : channels)
        log->dispose();
    QMutexLocker lock(&state().mutex);
    logStreamAll()->close();
}

std::shared_ptr<Log> Log::channel(const QString &name)
{
    QMutexLocker lock(&state().mutex);
    const auto it = state().channels.find(name);
    return it == state().channels.end() ? nullptr : it->second;
}

QString Log::formatLine(std::chrono::system_clock::time_point time, LogLevel level, const QString &message,
                        const QString &channelName)
{
    using namespace std::chrono;
    // 1234567 microseconds split into 1234 ms and 567, giving a fraction of .234567. For -1, the
    // division gives 0 and the remainder -1, corrected below to -1 ms and 999.
    const qint64 micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Floor division, so times before 1970 keep a positive microsecond part.
    qint64 millis = micros / 1000;
    qint64 extraMicros = micros % 1000;
    if (extraMicros < 0) {
        extraMicros += 1000;
        --millis;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    // Padded to three digits, so 42 microseconds are appended as 042 and don't read as 420.
    if (extraMicros != 0)
        text += u"%1"_s.arg(extraMicros, 3, 10, QChar(u'0'));
    return text + u" ["_s + channelName + u"] ["_s + levelName(level) + u"] "_s + message;
}

QString Log::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return u"DEBUG"_s;
    case LogLevel::warning:
        return u"WARNING"_s;
    case LogLevel::error:
        return u"ERROR"_s;
    }
    return {};
}

QString Log::clearMarker(const QString &channelName)
{
    return u"["_s + channelName + u"] [CLEARED]"_s;
}

// Needs no lock: the name is set in the constructor and not changed afterwards.
QString Log::channelName() const
{
    return _channelName;
}

LogConfig Log::logConfig() const
{
    return _logConfig;
}

QStringList Log::memoryLines() const
{
    QMutexLocker lock(&state().mutex);
    return _memoryLines;
}

bool Log::disposed() const
{
    QMutexLocker lock(&state().mutex);
    return _disposed;
}

// The channel owns the stream, so the pointer is good only while the caller keeps the channel
// alive.
LogStream *Log::channelStream() const
{
    return _channelStream.get();
}

LogFileWriter *Log::fileWriter() const
{
    return _fileWriter.get();
}

// Works in two locked steps with the wait for the writer between them, so other threads aren't
// held up by the last flush. A second call returns at once.
void Log::dispose()
{
    {
        QMutexLocker lock(&state().mutex);
        if (_disposed)
            return;
        // Set before the writer is stopped: from here on _add drops lines, so none is handed to a
        // writer that is closing.
        _disposed = true;
    }
    // Flushes, closes the file and joins the writer's thread.
    _fileWriter->dispose();

    // Held until the end: removing the channel may drop the last reference to this object.
    std::shared_ptr<Log> self;
    {
        QMutexLocker lock(&state().mutex);
        const auto it = state().channels.find(_channelName);
        // Compares the object too, so a different channel registered under the same name isn't
        // removed.
        if (it != state().channels.end() && it->second.get() == this) {
            self = it->second;
            state().channels.erase(it);
        }
        _channelStream->close();
    }
}

void Log::_add(const QString &message, LogLevel level)
{
    QMutexLocker lock(&state().mutex);
    if (_disposed)
        return;
    // The time is taken under the lock, so a thread that waited for it gets the time of its turn,
    // not of its call.
    const QString line = formatLine(std::chrono::system_clock::now(), level, message, _channelName);
    _memoryLines.append(line);
    while (_memoryLines.size() > _logConfig.memoryLineLimit)
        _memoryLines.removeFirst();
    _channelStream->add(line);
    logStreamAll()->add(line);

    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // A debug console shows each line as it happens, also when standard output is a pipe.
    std::fflush(stdout);

    // Still under the lock, so the file receives the lines in the order they were produced.
    _fileWriter->write(line);
}

// The marker goes to the streams only, so memory is empty afterwards and a later replay doesn't
// contain it.
void Log::_clear()
{
    QMutexLocker lock(&state().mutex);
    if (_disposed)
        return;
    _memoryLines.clear();
    const QString marker = clearMarker(_channelName);
    _channelStream->add(marker);
    logStreamAll()->add(marker);
    // Queued behind the lines already handed over, so those are deleted with the old files and
    // don't turn up in the new one.
    _fileWriter->clear();
}
