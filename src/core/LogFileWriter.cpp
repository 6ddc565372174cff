/*
 * Writes log lines to numbered files on a thread of its own, so that callers don't wait for the
 * disk. LogFileWriter is the side callers use: it turns each request into a message and queues it
 * to FileWriterWorker, which collects lines and writes them in batches. Messages are handled in
 * the order they were sent, which puts the opening before the first line and the final flush after
 * the last. The writer's state and pointers are guarded by its mutex, while the worker's fields
 * belong to the worker's thread. Listing and exporting bypass the worker and read the folder
 * directly.
 */
#include "core/LogFileWriter.h"

#include "core/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Lives on the writer's thread and owns everything of the file side: folder, open file, index,
// buffer and flush timer. Flushes, roll-overs, opening and closing all run on that one thread, so
// they never interleave.
class FileWriterWorker : public QObject {
public:
    // Runs on the thread that calls init. The timer is a child of the worker, so moveToThread
    // takes it along and it fires on the writer's thread.
    explicit FileWriterWorker(std::function<void(const QString &)> onFailure)
        : _onFailure(std::move(onFailure)), _flushTimer(new QTimer(this))
    {
        _flushTimer->setSingleShot(true);
        _flushTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_flushTimer, &QTimer::timeout, this, [this] {
            flush();
            rollOverIfNeeded();
        });
    }

    void handle(const FileOp &op)
    {
        std::visit(
            [this](const auto &message) {
                using T = std::decay_t<decltype(message)>;
                // Chosen at compile time by message type; the last branch takes what remains, the
                // dispose message.
                if constexpr (std::is_same_v<T, FileInit>)
                    onInit(message);
                else if constexpr (std::is_same_v<T, FileWrite>)
                    onWrite(message);
                else if constexpr (std::is_same_v<T, FileClear>)
                    onClear();
                else
                    onDispose();
            },
            op);
    }

private:
    // Numbering starts at 0 on each start, and files are opened for appending, so an existing file
    // 0 is continued. If it is already full, the first batch still goes into it and the next file
    // follows.
    void onInit(const FileInit &init)
    {
        _logFolder = init.logFolder;
        _channel = init.channel;
        _config = init.writerConfig;
        _index = 0;
        if (ensureFolder())
            openCurrent();
    }

    void onWrite(const FileWrite &write)
    {
        // After a failure the lines still reach memory, streams and console; only the file misses
        // them, and that was reported once.
        if (_failed)
            return;
        if (!_config) {
            fail(u"日志写入早于初始化"_s);
            return;
        }
        _buffer.append(write.logLine);
        // A full batch is written at once; a smaller one waits for the timer.
        if (_buffer.size() >= _config->batchSize) {
            flush();
            rollOverIfNeeded();
            // The buffer is empty now, so the next line should start a full interval of its own.
            _flushTimer->stop();
        } else if (!_flushTimer->isActive()) {
            // Not restarted by later lines, so no line waits longer than the interval.
            _flushTimer->start(_config->flushIntervalMs);
        }
    }

    void onClear()
    {
        if (!_config)
            return;
        // Empties the buffer into a file that is about to be deleted, so lines from before the
        // clear don't reach the new one.
        flush();
        // Must come before the deletion, or the worker would go on writing to a file that no
        // longer has a name.
        closeFile();
        const QDir dir(_logFolder);
        const QFileInfoList entries = dir.entryInfoList(QDir::Files);
        for (const QFileInfo &entry : entries) {
            // Only names this channel could have produced are deleted; other files in the folder
            // stay.
            if (LogFileWriter::isLogFileName(entry.fileName(), *_channel, *_config))
                QFile::remove(entry.absoluteFilePath());
        }
        _index = 0;
        // Starting again also gives a writer that failed earlier a fresh chance.
        _failed = false;
        if (ensureFolder())
            openCurrent();
    }

    // The last message a worker gets. Ending the event loop here, after the flush, is what lets
    // the wait in LogFileWriter::dispose return.
    void onDispose()
    {
        _flushTimer->stop();
        flush();
        closeFile();
        QThread::currentThread()->quit();
    }

    bool ensureFolder()
    {
        if (QDir().mkpath(_logFolder))
            return true;
        fail(u"无法创建日志文件夹: "_s + QDir::toNativeSeparators(_logFolder));
        return false;
    }

    void flush()
    {
        if (_buffer.isEmpty() || !_file)
            return;
        // Lines are joined by line breaks and closed with one, so "a" and "b" become four bytes
        // and the next batch starts on a fresh line.
        const QByteArray data = _buffer.join(u'\n').toUtf8() + '\n';
        // Emptied before the write, so a batch that fails is dropped and not tried again.
        _buffer.clear();
        const qint64 before = _file->size();
        // Reset so that the reason given below can't come from an earlier, unrelated call.
        errno = 0;
        if (_file->write(data) != data.size() || !_file->flush()) {
            // Taken before the resize, which could replace both the error text and errno.
            const QString reason = AtomicFile::reasonText(_file->errorString(), errno);
            // A batch is in the file whole or not at all: what part of it got there is cut off, so
            // the file never ends in half a line.
            _file->resize(before);
            fail(u"无法写入日志文件: "_s + QDir::toNativeSeparators(_file->fileName()) + u": "_s + reason);
        }
    }

    void rollOverIfNeeded()
    {
        if (!_file)
            return;
        const qint64 length = _file->size();
        // Whole kilobytes count: with a limit of 10, a file of 10239 bytes gives 9 and stays, one
        // of 10240 rolls over. As the check follows a flush, a file may exceed the limit by part
        // of a batch.
        if (length / 1024 >= _config->maxFileSizeKb) {
            ++_index;
            openCurrent();
        }
    }

    // The file becomes current only once it is open, so after a failure _file is null and flush
    // and rollOverIfNeeded do nothing.
    void openCurrent()
    {
        closeFile();
        const QString path = _logFolder + u'/' + LogFileWriter::logFileName(*_channel, _index, *_config);
        auto file = std::make_unique<QFile>(path);
        errno = 0;
        // Unbuffered: each batch goes out in one write, and a failed one leaves nothing behind that
        // a later flush would append.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            fail(u"无法打开日志文件: "_s + QDir::toNativeSeparators(path) + u": "_s +
                 AtomicFile::reasonText(file->errorString(), errno));
            return;
        }
        _file = std::move(file);
    }

    void closeFile()
    {
        if (!_file)
            return;
        // Failures while closing are of no further use.
        _file->flush();
        _file->close();
        _file.reset();
    }

    // Puts the worker into a resting state: nothing buffered, no timer running, no file open.
    // Later lines are ignored until a clear resets _failed, and only the first failure until then
    // is reported.
    void fail(const QString &text)
    {
        _buffer.clear();
        _flushTimer->stop();
        closeFile();
        if (_failed)
            return;
        _failed = true;
        qWarning("%s", qUtf8Printable(u"日志文件写入失败: "_s + text));
        _onFailure(text);
    }

    std::function<void(const QString &)> _onFailure;
    QTimer *_flushTimer;
    QString _logFolder;
    std::optional<QString> _channel;
    std::optional<FileWriterConfig> _config;
    std::unique_ptr<QFile> _file;
    int _index = 0;
    QStringList _buffer;
    bool _failed = false;
};

} // namespace

LogFileWriter::LogFileWriter(FileWriterConfig writerConfig)
    : _channel(u"default"_s), _writerConfig(std::move(writerConfig))
{
}

// The worker's failure callback points at this object, so its thread must have ended before the
// members go.
LogFileWriter::~LogFileWriter()
{
    dispose();
}

// Leaves the created state once, for ready or notReady; further calls do nothing. The mutex is
// held until the waiting lines are queued, so a line written meanwhile by another thread can't
// overtake them.
void LogFileWriter::init()
{
    QMutexLocker lock(&_mutex);
    if (_state != State::created)
        return;
    const QString folder = defaultLogDirPath();
    QString problem;
    if (!QCoreApplication::instance())
        problem = u"没有应用程序对象"_s;
    else if (folder.isEmpty())
        problem = u"无法获得应用数据文件夹"_s;
    if (!problem.isEmpty()) {
        _state = State::notReady;
        // No worker will ever take these lines, and write drops later ones in this state.
        _pendingLines.clear();
        // Released first, so that the warning and the failure record don't run under the mutex.
        lock.unlock();
        qWarning("%s", qUtf8Printable(u"日志文件写入未启用: "_s + problem));
        _recordFailure(problem);
        return;
    }

    _logDirPath = folder;
    _workerThread = new QThread;
    _workerThread->setObjectName(u"log_file_writer_"_s + _channel);
    // Made without a parent, since an object with one can't be moved to another thread; dispose
    // deletes it.
    auto *worker = new FileWriterWorker([this](const QString &text) { _recordFailure(text); });
    worker->moveToThread(_workerThread);
    _workerPort = worker;
    _workerThread->start();
    _state = State::ready;
    // Queued before the thread's event loop runs; it handles them in this order.
    _send(FileInit{_logDirPath, _channel, _writerConfig});
    for (const QString &line : std::as_const(_pendingLines))
        _send(FileWrite{line});
    _pendingLines.clear();
}

// Becomes true once init has settled on a folder and stays true after dispose, so files already
// written can still be listed and exported. It doesn't tell whether the worker managed to open a
// file.
bool LogFileWriter::isReady() const
{
    QMutexLocker lock(&_mutex);
    return !_logDirPath.isEmpty();
}

// Queues the line when ready and keeps it for init when called earlier; in the other states the
// line is dropped.
void LogFileWriter::write(const QString &logLine)
{
    QMutexLocker lock(&_mutex);
    if (_state == State::ready)
        _send(FileWrite{logLine});
    else if (_state == State::created)
        _pendingLines.append(logLine);
}

void LogFileWriter::clear()
{
    QMutexLocker lock(&_mutex);
    if (_state == State::ready)
        _send(FileClear{});
}

// May be called repeatedly, and the destructor does so after an explicit call. In the created
// state it also keeps a later init from starting a thread.
void LogFileWriter::dispose()
{
    QObject *worker = nullptr;
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&_mutex);
        // Sent under the same lock that ends the ready state, so no write or clear can be queued
        // behind it.
        if (_state == State::ready)
            _send(FileDispose{});
        if (_state != State::notReady)
            _state = State::disposed;
        _pendingLines.clear();
        // Taking the pointers out under the lock gives them to one caller only, so nothing is
        // waited for or deleted twice.
        worker = std::exchange(_workerPort, nullptr);
        thread = std::exchange(_workerThread, nullptr);
    }
    if (thread) {
        // Outside the lock, so other calls aren't blocked during the last flush. The worker is
        // deleted only after its thread has ended and can't be using it.
        thread->wait();
        delete worker;
        delete thread;
    }
}

QFileInfoList LogFileWriter::listLogFiles() const
{
    const QString folder = logDirPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    QFileInfoList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (isLogFileName(entry.fileName(), _channel, _writerConfig))
            files.append(entry);
    }
    return files;
}

// Copies the most recently modified log file, on the caller's thread. Each way out calls exactly
// one of the two callbacks, and the returned path is present only on success.
std::optional<QString> LogFileWriter::exportCurrentLog(const Callback &onError, const Callback &onSuccess,
                                                       const QString &targetFolder) const
{
    if (!isReady()) {
        // Never waits: a writer that is not ready by now will not become ready.
        onError(u"日志文件写入未就绪"_s);
        return std::nullopt;
    }
    QFileInfoList files = listLogFiles();
    if (files.isEmpty()) {
        onError(u"没有日志文件"_s);
        return std::nullopt;
    }
    // Newest first; files with equal times keep the order of the listing.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.fileTime(QFileDevice::FileModificationTime) > b.fileTime(QFileDevice::FileModificationTime);
    });
    const QFileInfo &newest = files.constFirst();
    const QString own = QDir(targetFolder).filePath(newest.fileName());
    // Canonical paths resolve links, so the log folder is recognised however targetFolder is
    // spelled.
    if (QFileInfo(own).exists() && QFileInfo(own).canonicalFilePath() == newest.canonicalFilePath()) {
        // Exporting into the log folder itself: the file is already there.
        onSuccess(u"文件导出成功: "_s + QDir::toNativeSeparators(own));
        return own;
    }
    if (!QDir().mkpath(targetFolder)) {
        onError(u"文件导出失败: "_s + QDir::toNativeSeparators(own) + u": 无法创建目录 "_s +
                QDir::toNativeSeparators(targetFolder));
        return std::nullopt;
    }
    QFile source(newest.absoluteFilePath());
    if (!source.open(QIODevice::ReadOnly)) {
        onError(u"文件导出失败: "_s + QDir::toNativeSeparators(own) + u": 无法读取日志文件: "_s +
                AtomicFile::reasonText(source.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = source.readAll();
    // Split at the last dot, so that a number goes before the extension: x_0.log is followed by
    // x_0-1.log, then x_0-2.log.
    const QString base = newest.completeBaseName();
    const QString suffix = newest.suffix().isEmpty() ? QString() : u'.' + newest.suffix();
    QString target = own;
    for (int number = 1;; ++number) {
        // Made only where no file stands: one that appears meanwhile moves the copy on a number.
        const AtomicFile::Result failed = AtomicFile::writeNew(target, bytes);
        if (!failed)
            break;
        // A taken name leads to the next number; with the name free, the failure has another cause
        // and trying on would never end. The link is asked for separately because exists follows
        // it and says no when its target is missing.
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            onError(u"文件导出失败: "_s + QDir::toNativeSeparators(target) + u": "_s + failed->reason);
            return std::nullopt;
        }
        target = QDir(targetFolder).filePath(base + u'-' + QString::number(number) + suffix);
    }
    onSuccess(u"文件导出成功: "_s + QDir::toNativeSeparators(target));
    return target;
}

QString LogFileWriter::channel() const
{
    return _channel;
}

QString LogFileWriter::logDirPath() const
{
    QMutexLocker lock(&_mutex);
    return _logDirPath;
}

std::optional<QString> LogFileWriter::failure() const
{
    QMutexLocker lock(&_failureMutex);
    return _failure;
}

bool LogFileWriter::workerRunning() const
{
    QMutexLocker lock(&_mutex);
    return _workerThread && _workerThread->isRunning();
}

QString LogFileWriter::defaultLogDirPath()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (appData.isEmpty())
        return {};
    return appData + u"/logs"_s;
}

QString LogFileWriter::logFileName(const QString &channel, int index, const FileWriterConfig &writerConfig)
{
    return writerConfig.filePrefix + u'_' + channel + u'_' + QString::number(index) +
           writerConfig.fileExtension;
}

// Accepts exactly what logFileName can build: with prefix "app", channel "default" and extension
// ".log", app_default_12.log passes. A numbered export such as app_default_0-1.log fails on the
// hyphen, so it is neither listed nor cleared as a log.
bool LogFileWriter::isLogFileName(const QString &fileName, const QString &channel,
                                  const FileWriterConfig &writerConfig)
{
    const QString head = writerConfig.filePrefix + u'_' + channel + u'_';
    if (!fileName.startsWith(head) || !fileName.endsWith(writerConfig.fileExtension))
        return false;
    // Zero when there is no number, negative when beginning and extension overlap in a short name.
    const qsizetype digits = fileName.size() - head.size() - writerConfig.fileExtension.size();
    if (digits <= 0)
        return false;
    const QStringView index = QStringView(fileName).mid(head.size(), digits);
    // Compares with plain 0 to 9, since QChar::isDigit would also accept digits of other scripts.
    return std::all_of(index.begin(), index.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Callers hold the mutex and have checked that the state is ready, so the worker exists and
// messages queue in the order of the calls.
void LogFileWriter::_send(FileOp op)
{
    auto *worker = static_cast<FileWriterWorker *>(_workerPort);
    QMetaObject::invokeMethod(
        worker, [worker, message = std::move(op)] { worker->handle(message); }, Qt::QueuedConnection);
}

// Called from the worker's thread as well as from init, so the text has a mutex of its own. A
// later failure replaces the earlier one.
void LogFileWriter::_recordFailure(const QString &text)
{
    QMutexLocker lock(&_failureMutex);
    _failure = text;
}
