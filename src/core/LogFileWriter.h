#pragma once

#include <QFileInfoList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

class QObject;
class QThread;

enum class LogRotateType { size };

// Settings of the file writer.
struct FileWriterConfig {
    int flushIntervalMs = 200; // longest wait of a line in the worker's buffer
    int batchSize = 20;        // a buffer of this many lines is written at once
    int maxFileSizeKb = 1024;  // size at which the worker goes on in the next file
    LogRotateType rotateType = LogRotateType::size;
    QString filePrefix = QStringLiteral("log");
    QString fileExtension = QStringLiteral(".txt");
    // Files are always opened for appending, never truncated.
};

// Messages from the writer to its worker, handled one by one in the order they were sent.
struct FileInit {
    QString logFolder;
    QString channel;
    FileWriterConfig writerConfig;
};
struct FileWrite {
    QString logLine;
};
// Deletes the channel's log files and starts again at index 0.
struct FileClear {};
// Writes what is buffered, closes the file and ends the worker's thread.
struct FileDispose {};
using FileOp = std::variant<FileInit, FileWrite, FileClear, FileDispose>;

// Stores a channel's lines in numbered files (log_default_0.txt, log_default_1.txt, ...) in the
// "logs" folder of the per-user application-data folder. The writing happens on a worker thread
// of its own, so logging never waits for the disk; every member may be called from any thread.
class LogFileWriter {
public:
    using Callback = std::function<void(const QString &)>;

    explicit LogFileWriter(FileWriterConfig writerConfig = {});
    ~LogFileWriter();
    LogFileWriter(const LogFileWriter &) = delete;
    LogFileWriter &operator=(const LogFileWriter &) = delete;

    // Starts the worker. Without an application-data folder (or an application object) the writer
    // never becomes ready: this is reported once on standard error and lines reach no file.
    void init();
    // The worker runs and knows its folder; stays true after dispose.
    bool isReady() const;

    // Lines written before init wait and are sent first, in order.
    void write(const QString &logLine);
    // Before init: nothing.
    void clear();
    // Flushes the buffer, closes the file and joins the worker's thread; returns when it has ended.
    void dispose();

    // The channel's log files directly in the log folder; none when the folder does not exist.
    QFileInfoList listLogFiles() const;
    // Copies the most recently modified log file into targetFolder under a name no file there has
    // (the log file's own, else with "-1", "-2", ... before its extension: an earlier export is
    // never replaced) and returns the copy's path; absent after onError has been told why.
    std::optional<QString> exportCurrentLog(const Callback &onError, const Callback &onSuccess,
                                            const QString &targetFolder) const;

    QString channel() const;
    QString logDirPath() const;
    // The last failure of the file side (folder, open, write), if any.
    std::optional<QString> failure() const;
    bool workerRunning() const;

    // QStandardPaths::AppDataLocation + "/logs"; empty when the platform gives no such folder.
    static QString defaultLogDirPath();
    static QString logFileName(const QString &channel, int index, const FileWriterConfig &writerConfig = {});
    // Exactly prefix_channel_N + extension; other files of the folder are never touched.
    static bool isLogFileName(const QString &fileName, const QString &channel,
                              const FileWriterConfig &writerConfig = {});

private:
    enum class State { created, ready, notReady, disposed };

    void _send(FileOp op);
    void _recordFailure(const QString &text);

    mutable QMutex _mutex;
    QString _channel;
    FileWriterConfig _writerConfig;
    State _state = State::created;
    QObject *_workerPort = nullptr;
    QThread *_workerThread = nullptr;
    QStringList _pendingLines;
    QString _logDirPath;

    mutable QMutex _failureMutex;
    std::optional<QString> _failure;
};
