#pragma once

#include "patch/TableDeclarations.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class DSDT;

// Reads tables for the merge as the program reads firmware tables: each through the loader's
// decompile (the compiler in use, a fresh temporary folder) into a record with its namespace
// index, then what it declares. Nothing of it reaches the loaded tables or the log.
class MergeTableReader {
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
        // Why it was not read, in words ("" when it was).
        QString problem;
    };

    explicit MergeTableReader(const DSDT &loader);

    // The tables in order, read side by side on the loader's decompile threads.
    [[nodiscard]] QList<Read> read(const QList<Source> &sources) const;

private:
    [[nodiscard]] Read _readOne(const Source &source) const;

    const DSDT &_loader;
};
