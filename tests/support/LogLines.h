#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

// The lines the log channel "default" writes from the moment this object is made (a copy shares
// the same record).
class LogLines {
public:
    LogLines();

    // The messages of the new lines, each as "LEVEL message" (DEBUG, WARNING, ERROR).
    [[nodiscard]] QStringList messages() const;
    // How many new lines carry exactly this message at this level.
    [[nodiscard]] int count(const QString &level, const QString &message) const;
    [[nodiscard]] bool has(const QString &level, const QString &message) const
    {
        return count(level, message) > 0;
    }
    // A new line at this level whose message starts with `prefix`.
    [[nodiscard]] bool hasPrefix(const QString &level, const QString &prefix) const;
    // The new lines at this level whose message holds every phrase ("LEVEL message" each): for
    // lines checked by what they say rather than word for word.
    [[nodiscard]] QStringList holding(const QString &level, const QStringList &phrases) const;

private:
    struct Record;
    std::shared_ptr<Record> _record;
};

// Positions in the channel's in-memory list of lines. That list is capped, so a mark holds only
// while few lines follow it; LogLines records without that limit.
namespace LogMemory {

// The current end of the list.
qsizetype logMark();
// The lines since the mark without time and channel: "[LEVEL] message".
QStringList messagesSince(qsizetype from);
// A line since the mark that ends with "[LEVEL] message".
bool logged(qsizetype from, const QString &level, const QString &message);
// A line since the mark whose message is exactly "[LEVEL] message".
bool loggedMessage(qsizetype from, const QString &level, const QString &message);

} // namespace LogMemory
