/*
 * Replays held log lines through Log, each at its own level.
 */
#include "acpi/DeferredLog.h"

void DeferredLog::flush()
{
    // Emptied before writing starts, so the loop runs over a list that nothing else changes.
    const QList<std::pair<LogLevel, QString>> lines = std::exchange(_lines, {});
    for (const auto &[level, message] : lines) {
        switch (level) {
        case LogLevel::debug:
            Log::debug(message);
            break;
        case LogLevel::warning:
            Log::warning(message);
            break;
        case LogLevel::error:
            Log::error(message);
            break;
        }
    }
}
