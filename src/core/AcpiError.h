#pragma once

#include "core/FileCause.h"

#include <QString>

#include <optional>
#include <stdexcept>

// A failure that ends the running action; the action boundary reports message() to the log. A
// failure of a file operation carries its cause as data too, so that what is done about it never
// depends on the message's words.
class AcpiError : public std::runtime_error {
public:
    explicit AcpiError(const QString &message, std::optional<FileCause> cause = std::nullopt)
        : std::runtime_error(message.toStdString()), _cause(std::move(cause))
    {
    }

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
    [[nodiscard]] const std::optional<FileCause> &cause() const { return _cause; }

private:
    std::optional<FileCause> _cause;
};
