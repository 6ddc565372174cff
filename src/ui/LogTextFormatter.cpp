/*
 * Splits a stored log line with one regular expression and picks a colour from its level. A line
 * that doesn't match keeps its whole text and gets an invalid colour, which LogWidget replaces
 * with the palette's text colour.
 */
#include "ui/LogTextFormatter.h"

using namespace Qt::StringLiterals;

const QRegularExpression &LogTextFormatter::_logPattern()
{
    // The message may span several rows or be absent, which gives an empty text. Only one blank
    // after the level is swallowed, so further indentation stays. Levels must be capitals:
    // "[Info]" doesn't match.
    static const QRegularExpression pattern(
        uR"(\A(?<timestamp>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?)\s+\[(?<channel>[^\]]+)\]\s+\[(?<level>[A-Z]+)\](?:\s(?<message>[\s\S]*))?\z)"_s);
    return pattern;
}

QColor LogTextFormatter::_getLevelColor(const QString &level, bool isDarkMode)
{
    if (level == u"INFO"_s)
        return {0x21, 0x96, 0xF3}; // blue
    if (level == u"DEBUG"_s)
        return isDarkMode ? QColor(Qt::white) : QColor(Qt::black);
    if (level == u"WARNING"_s)
        return {0xFF, 0x98, 0x00}; // orange
    if (level == u"ERROR"_s)
        return {0xF4, 0x43, 0x36}; // red
    if (level == u"SUCCESS"_s)
        return {0x4C, 0xAF, 0x50}; // green
    return {0x67, 0x3A, 0xB7};     // deep purple
}

LogTextFormatter::Styled LogTextFormatter::format(const QString &line, bool isDarkMode)
{
    const QRegularExpressionMatch match = _logPattern().match(line);
    if (!match.hasMatch())
        return {line, QColor(), false, QString()};
    const QString level = match.captured(u"level"_s);
    return {match.captured(u"message"_s), _getLevelColor(level, isDarkMode), true, level};
}
