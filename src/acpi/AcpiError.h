#pragma once

#include <QString>

#include <stdexcept>

// A failure that ends the running action; the action boundary reports message() to the log.
class AcpiError : public std::runtime_error {
public:
    explicit AcpiError(const QString &message) : std::runtime_error(message.toStdString()) {}

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// The temporary folder a load works in could not take a file (a full or read-only disk): no table
// is at fault, so the load ends with this instead of taking a table for damaged.
class TemporaryFolderError : public AcpiError {
public:
    using AcpiError::AcpiError;
};
