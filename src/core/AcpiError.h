#pragma once

#include <QString>

#include <stdexcept>

// A failure that ends the running action; the action boundary reports message() to the log.
class AcpiError : public std::runtime_error {
public:
    explicit AcpiError(const QString &message) : std::runtime_error(message.toStdString()) {}

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};
