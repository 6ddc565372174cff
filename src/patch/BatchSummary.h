#pragma once

#include "core/FileCause.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class SSDT;
class QThread;

// What a batch made, told once at its end: the tables it wrote, and every action that wrote
// nothing (no table, no snippet entry) with the reason it gave, so that a batch never ends in
// "完成" over an action that silently made nothing.
//
// The reason is the action's failure as the runner reports it, else what the action itself logged
// on the engine's thread while it ran: its first warning or error, else its last line.
class BatchSummary {
public:
    // Watches the log of the calling thread (the engine's) from now on, and notes what the results
    // folder (an absolute path) holds before the batch.
    BatchSummary(const SSDT &engine, const QString &results);
    ~BatchSummary();
    BatchSummary(const BatchSummary &) = delete;
    BatchSummary &operator=(const BatchSummary &) = delete;

    // Runs one action of the batch (call) and notes whether it wrote anything into folder (an
    // absolute path) or into the snippets the engine holds; what call throws is passed on.
    void run(const QString &action, const QString &folder, const std::function<void()> &call);

    // The running action failed: why, in the runner's words without the action's name (they stand
    // before it in the summary), and the cause when it is one of writing that the user can change.
    void failed(const QString &reason, const std::optional<FileCause> &writeCause);
    // The first such cause of the batch: when nothing reached the batch's folder, it is why.
    [[nodiscard]] const std::optional<FileCause> &writeCause() const { return _writeCause; }

    // The actions that wrote nothing, each with its reason, in the order they ran.
    [[nodiscard]] const QList<std::pair<QString, QString>> &idle() const { return _idle; }

    // Logs the summary: one line with the tables of folder (its .aml files), then one warning
    // per action that wrote nothing ("SSDT-EC-LAPTOP: 已找到命名的 EC 设备, 无需仿冒"). Of a batch
    // that failed, the line says so before it counts the tables, which stay in folder and never
    // reached the results folder; one that made no table says whether the results folder is as
    // it was, and which tables it still holds.
    void log(const QString &folder, bool failed) const;

    // The reason an action gave, from the lines it logged ("<time> [default] [LEVEL] message"):
    // its first warning or error, else its last line that says anything, in one line without
    // the "=>" lead and closing exclamation marks; a plain text when it logged nothing.
    [[nodiscard]] static QString reasonFrom(const QStringList &lines);

private:
    // The results folder after a batch that made no table: as it was (and the tables it still
    // holds), or changed after all; the user cannot tell otherwise.
    [[nodiscard]] QString _resultsAsLeft() const;

    const SSDT &_engine;
    QString _results;
    // Every file of the results folder before the batch, with its size and time.
    QMap<QString, std::pair<qint64, qint64>> _resultsBefore;
    QThread *_thread;
    QMetaObject::Connection _connection;
    // The lines of the action running now, only ever touched on _thread.
    std::shared_ptr<QStringList> _lines;
    QList<std::pair<QString, QString>> _idle;
    // The running action's failure, as the runner said it.
    std::optional<QString> _failure;
    std::optional<FileCause> _writeCause;
};
