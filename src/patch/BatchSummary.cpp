/*
 * Finds the actions of a batch that wrote nothing by comparing file stamps and the engine's held
 * snippets before and after each one. The constructor connects a log listener that fills a shared
 * list of lines. For an action without any change, run files a reason: the failure passed to
 * failed, else one picked from those lines. Because run clears the failure before and after the
 * call, failed has to be called while the action is still running. At the end log reports the
 * tables and the idle actions.
 */
#include "patch/BatchSummary.h"

#include "core/Log.h"
#include "core/LogStream.h"
#include "generators/SSDT.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Every file under a folder with its size and time: what an action wrote shows as a difference.
QMap<QString, std::pair<qint64, qint64>> stamps(const QString &folder)
{
    // Two such maps are equal only if paths, sizes and times all agree, so a file added, removed
    // or altered in size or time makes them differ. A folder that does not exist gives an empty
    // map.
    QMap<QString, std::pair<qint64, qint64>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.insert(info.filePath(), {info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return files;
}

QStringList tablesOf(const QString &folder)
{
    // Looks at the top level only, while stamps goes into subfolders. QDir matches the name filter
    // without regard to case.
    return SSDT::sortedNicely(QDir(folder).entryList({u"*.aml"_s}, QDir::Files));
}

QString firstRow(const QString &message)
{
    for (const QString &row : message.split(u'\n')) {
        if (!row.trimmed().isEmpty())
            return row.trimmed();
    }
    return {};
}

QString cleaned(QString text)
{
    // Anchored to the start, so "=> => a => b!!" becomes "a => b": repeated leads go, an arrow
    // inside the text stays.
    static const QRegularExpression lead(u"^(=>\\s*)+"_s);
    static const QRegularExpression close(u"[!！\\s]+$"_s);
    text.remove(lead);
    text.remove(close);
    return text;
}

} // namespace

BatchSummary::BatchSummary(const SSDT &engine, const QString &results)
    : _engine(engine), _results(results), _resultsBefore(stamps(results)), _thread(QThread::currentThread()),
      _lines(std::make_shared<QStringList>())
{
    // Direct: inside each logging call, so that the lines of an action are complete when it
    // returns. Lines of other threads (the window) are none of the action's; the listener holds
    // nothing of this object, which another thread's line may still reach while it goes.
    _connection = QObject::connect(Log::logStreamAll(), &LogStream::line,
                                   [thread = _thread, lines = _lines](const QString &line) {
                                       // The listener runs in whichever thread logs. This test
                                       // also keeps the list on one thread, which is why it needs
                                       // no lock.
                                       if (QThread::currentThread() == thread)
                                           lines->append(line);
                                   });
}

BatchSummary::~BatchSummary()
{
    // The lambda was connected without a receiver object whose end would cut the connection, so it
    // has to be cut by hand.
    QObject::disconnect(_connection);
}

void BatchSummary::run(const QString &action, const QString &folder, const std::function<void()> &call)
{
    const auto filesBefore = stamps(folder);
    const PlistDict snippetsBefore = _engine.heldSnippets();
    // Lines logged since the previous action must not be taken for this one's reason.
    _lines->clear();
    _failure.reset();
    // If this throws, the action is not listed as idle, and its lines and failure stay until the
    // next run clears them.
    call();
    const bool wrote = stamps(folder) != filesBefore || !(_engine.heldSnippets() == snippetsBefore);
    if (!wrote)
        _idle.append({action, _failure ? firstRow(*_failure) : reasonFrom(*_lines)});
    _lines->clear();
    _failure.reset();
}

void BatchSummary::failed(const QString &reason, const std::optional<FileCause> &writeCause)
{
    // The first report of an action wins. The write cause is kept apart because run resets only
    // the failure, so it lasts for the whole batch.
    if (!_failure)
        _failure = reason;
    if (!_writeCause && writeCause)
        _writeCause = writeCause;
}

QString BatchSummary::reasonFrom(const QStringList &lines)
{
    // Two words, a bracketed name, the level and the message: "d t [default] [DEBUG] => a!"
    // captures "DEBUG" and "=> a!", which cleaned turns into "a". The dot has to match line
    // breaks, or a message of several rows would not match at all.
    static const QRegularExpression form(uR"(\A\S+ \S+ \[[^\]]*\] \[([A-Z]+)\] ?(.*)\z)"_s,
                                         QRegularExpression::DotMatchesEverythingOption);
    QString last;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = form.match(line);
        if (!match.hasMatch())
            continue;
        const QString level = match.captured(1);
        const QString message = cleaned(firstRow(match.captured(2)));
        if (message.isEmpty())
            continue;
        if (level == Log::levelName(LogLevel::warning) || level == Log::levelName(LogLevel::error))
            return message;
        // Only a fallback: the loop goes on, and a later warning or error still takes precedence.
        last = message;
    }
    return last.isEmpty() ? u"未生成任何文件"_s : last;
}

void BatchSummary::log(const QString &folder, bool failed) const
{
    const QStringList tables = tablesOf(folder);
    const QString count = QString::number(tables.size()) + u" 个表: "_s + tables.join(u", "_s);
    if (tables.isEmpty() && failed)
        Log::warning(u"=> 批量生成SSDT未完成, 没有生成任何表; 结果文件夹 "_s + _resultsAsLeft());
    else if (tables.isEmpty())
        Log::warning(u"=> 本次批量生成没有生成任何表"_s);
    else if (failed)
        // Never a count that reads as success: the tables are there, "Results" is as it was.
        Log::warning(u"=> 批量生成SSDT未完成, 结果文件夹未更新; "_s + QDir::toNativeSeparators(folder) +
                     u" 中已有 "_s + count);
    else
        Log::debug(u"=> 已生成 "_s + count);
    for (const auto &[action, reason] : _idle) {
        // The frame's own lines already start with the table's name.
        const bool named = reason.startsWith(action + u": "_s);
        Log::warning(named ? reason : action + u": "_s + reason);
    }
}

QString BatchSummary::_resultsAsLeft() const
{
    const QString results = QDir::toNativeSeparators(_results);
    // Compared with the stamps from the constructor, so a change at any point of the batch counts,
    // not just one by the last action.
    if (stamps(_results) != _resultsBefore)
        return results + u" 已有改动, 请查看上面的日志"_s;
    // A folder missing both before and after gives two equal empty maps and gets past the
    // comparison above, so it is told apart here.
    if (!QFileInfo(_results).isDir())
        return results + u" 未改动 (该文件夹不存在)"_s;
    const QStringList earlier = tablesOf(_results);
    if (earlier.isEmpty())
        return results + u" 未改动 (其中没有表)"_s;
    return results + u" 未改动, 仍是之前的 "_s + QString::number(earlier.size()) + u" 个表: "_s +
           earlier.join(u", "_s);
}
