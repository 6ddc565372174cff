#include "core/Log.h"

#include <cstdio>

void Log::debug(const QString &message)
{
    std::fprintf(stdout, "[DEBUG] %s\n", message.toUtf8().constData());
}

void Log::warning(const QString &message)
{
    std::fprintf(stdout, "[WARNING] %s\n", message.toUtf8().constData());
}

void Log::error(const QString &message)
{
    std::fprintf(stdout, "[ERROR] %s\n", message.toUtf8().constData());
}

void Log::yieldToUi() {}
