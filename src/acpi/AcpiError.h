#pragma once

// The engine's failure type lives with the core services, which throw it too (locks, transactions).
#include "core/AcpiError.h"

// The temporary folder a load works in could not take a file (a full or read-only disk): no table
// is at fault, so the load ends with this instead of taking a table for damaged.
class TemporaryFolderError : public AcpiError {
public:
    using AcpiError::AcpiError;
};
