#pragma once

#include "core/Log.h"

#include <QList>
#include <QString>

#include <utility>

// Log lines of work that runs off the engine thread, held back and written later, by the engine
// thread, in the order they were made: a concurrent table load logs exactly as a serial one.
class DeferredLog {
public:
    void debug(const QString &message) { _lines.append({LogLevel::debug, message}); }
    void warning(const QString &message) { _lines.append({LogLevel::warning, message}); }
    void error(const QString &message) { _lines.append({LogLevel::error, message}); }
    // Writes every held line to the log, in order, and forgets them.
    void flush();

    [[nodiscard]] const QList<std::pair<LogLevel, QString>> &lines() const { return _lines; }

private:
    QList<std::pair<LogLevel, QString>> _lines;
};
