/*
 * Captures what the log channel writes, in two independent ways. LogLines subscribes to the
 * channel's stream and appends the lines to a shared record under a mutex; its queries work on a
 * copy reshaped to "LEVEL message". The LogMemory functions read the channel's own list from a
 * position that logMark returned, so the mark has to be taken before the code under test logs.
 */
#include "support/LogLines.h"

#include "core/Log.h"
#include "core/LogStream.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

// Listens directly on the channel's stream: the in-memory list of the channel is capped, so a
// position in it is no mark.
struct LogLines::Record {
    QMutex mutex;
    QStringList lines;
    QMetaObject::Connection connection;

    // The slot holds a raw pointer to this record, so the connection has to end with it, when the
    // last copy of the LogLines goes.
    ~Record() { QObject::disconnect(connection); }
};

LogLines::LogLines() : _record(std::make_shared<Record>())
{
    // Capturing the shared pointer instead would let the connection keep the record alive, and its
    // destructor would not run to disconnect.
    Record *record = _record.get();
    // The direct connection runs the slot in the emitting thread, so a line is recorded before the
    // emit returns; that is why the list needs the mutex.
    _record->connection = QObject::connect(
        Log::width()->channelStream(), &LogStream::line, Log::width()->channelStream(),
        [record](const QString &line) {
            const QMutexLocker lock(&record->mutex);
            record->lines.append(line);
        },
        Qt::DirectConnection);
}

QStringList LogLines::messages() const
{
    QStringList lines;
    {
        const QMutexLocker lock(&_record->mutex);
        lines = _record->lines;
    }
    QStringList result;
    for (const QString &line : std::as_const(lines)) {
        // "<time> [default] [LEVEL] message"
        const qsizetype open = line.indexOf(u"] ["_s);
        // For "12:00 [default] [ERROR] disk full", open is the bracket that closes "default" and
        // close the one after "ERROR", which gives "ERROR disk full". A line without both marks is
        // skipped.
        const qsizetype close = open < 0 ? -1 : line.indexOf(u"] "_s, open + 3);
        if (close < 0)
            continue;
        result.append(line.mid(open + 3, close - open - 3) + u' ' + line.mid(close + 2));
    }
    return result;
}

int LogLines::count(const QString &level, const QString &message) const
{
    const QStringList lines = messages();
    return int(std::count(lines.cbegin(), lines.cend(), level + u' ' + message));
}

bool LogLines::hasPrefix(const QString &level, const QString &prefix) const
{
    const QStringList lines = messages();
    const QString wanted = level + u' ' + prefix;
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&wanted](const QString &line) { return line.startsWith(wanted); });
}

QStringList LogLines::holding(const QString &level, const QStringList &phrases) const
{
    QStringList found;
    for (const QString &line : messages()) {
        if (line.startsWith(level + u' ') &&
            std::all_of(phrases.cbegin(), phrases.cend(),
                        [&line](const QString &p) { return line.contains(p); }))
            found << line;
    }
    return found;
}

namespace LogMemory {

qsizetype logMark()
{
    return Log::width()->memoryLines().size();
}

QStringList messagesSince(qsizetype from)
{
    QStringList messages;
    // The lazy match stops at the first "[default] ", so a message that holds the same text keeps
    // it.
    static const QRegularExpression prefix(u"^.*?\\[default\\] "_s,
                                           QRegularExpression::DotMatchesEverythingOption);
    for (const QString &line : Log::width()->memoryLines().mid(from))
        messages.append(QString(line).remove(prefix));
    return messages;
}

bool logged(qsizetype from, const QString &level, const QString &message)
{
    const QStringList lines = Log::width()->memoryLines().mid(from);
    const QString tail = u"["_s + level + u"] "_s + message;
    // Comparing the end is looser than loggedMessage: a message "x [ERROR] y" also counts here as
    // an ERROR "y".
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString &line) { return line.endsWith(tail); });
}

bool loggedMessage(qsizetype from, const QString &level, const QString &message)
{
    return messagesSince(from).contains(u"["_s + level + u"] "_s + message);
}

} // namespace LogMemory
