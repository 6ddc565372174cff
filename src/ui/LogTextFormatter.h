#pragma once

#include <QColor>
#include <QRegularExpression>
#include <QString>

// Turns one stored log line into what the log pane shows: the message alone, in the colour of its
// level, for a well-formed line; any other line whole, in the default text colour.
class LogTextFormatter {
public:
    LogTextFormatter() = delete;

    struct Styled {
        QString text;
        QColor color; // invalid: the default text colour
        bool matched = false;
        QString level;
    };

    static Styled format(const QString &line, bool isDarkMode);
private:
    static QColor _getLevelColor(const QString &level, bool isDarkMode);
    // Compiled once for the process.
    static const QRegularExpression &_logPattern();

};
