#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// A broadcast of log lines, emitted on whichever thread logs. A listener connects with
// Qt::QueuedConnection and receives the lines in the order they were written (an automatic
// connection would run lines of the listener's own thread ahead of queued ones from the engine
// thread). A direct listener runs inside the add. Lines added while nobody listens are lost for
// the stream.
class LogStream : public QObject {
    Q_OBJECT
public:
    explicit LogStream(QObject *parent = nullptr);

    bool isClosed() const;

signals:
    void line(const QString &line);
    void closed();

private:
    friend class Log;
    // Only the log emits, always under its lock, so the order of lines is total.
    void add(const QString &text);
    void close();
    void reopen();

    std::atomic<bool> _closed{false};
};
