#pragma once

#include "efi/TableDeclarations.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <optional>

class DSDT;

// What tables declare, read as the program reads firmware tables: each through the loader's
// decompile (the compiler in use, a fresh temporary folder) into a record with its namespace
// index, then its declarations. Nothing of it reaches the loaded tables or the log. A table is
// decompiled once per content: what was read is kept by the SHA-256 of the bytes, so every later
// reading of the same bytes (a merge after a check, each round of a plan) decompiles nothing.
// Safe to use from several threads.
class TableReader {
public:
    // One table to read: its file name and its bytes.
    struct Source {
        QString name;
        QByteArray bytes;
    };
    // What became of one.
    struct Read {
        std::optional<TableDeclarations> declarations;
        QString signature;
        // Why it was not read, in words ("" when it was): a damaged header, a table iasl cannot
        // read, a temporary folder that could not take it.
        QString problem;
        // The problem was the system's (a temporary folder), not the table's: not kept.
        bool transient = false;
    };

    explicit TableReader(const DSDT &loader);
    TableReader(const TableReader &) = delete;
    TableReader &operator=(const TableReader &) = delete;

    // The tables in order; those not read before are read side by side on the loader's
    // decompile threads.
    [[nodiscard]] QList<Read> read(const QList<Source> &sources) const;
    [[nodiscard]] Read read(const Source &source) const;
    // The decompiles run so far.
    [[nodiscard]] int decompiles() const { return _decompiles; }

private:
    [[nodiscard]] Read _readOne(const Source &source) const;

    const DSDT &_loader;
    mutable QMutex _mutex;
    mutable QHash<QString, Read> _byDigest;
    mutable std::atomic_int _decompiles = 0;
};
