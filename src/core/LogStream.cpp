/*
 * Guards the line signal with an atomic flag: exchange makes repeated closes emit closed once
 * until reopen clears it.
 */
#include "core/LogStream.h"

LogStream::LogStream(QObject *parent) : QObject(parent) {}

bool LogStream::isClosed() const
{
    return _closed.load();
}

void LogStream::add(const QString &text)
{
    if (!_closed.load())
        emit line(text);
}

void LogStream::close()
{
    if (!_closed.exchange(true))
        emit closed();
}

void LogStream::reopen()
{
    _closed.store(false);
}
