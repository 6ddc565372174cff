#pragma once

#include "acpi/DeferredLog.h"
#include "acpi/TableStore.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What the first part of a table load (DSDT::decompileTable) delivers to the others: the listings
// iasl wrote, waiting in their temporary folder until DSDT::readListings turns them into records,
// the failed tables, and the load's log lines, not yet written; DSDT::commitTableLoad then writes
// the lines and stores the records.
struct TableDecompile {
    TableStore records; // file name -> record, in the order the load named them; empty on failure
    QStringList failed; // file names of the tables whose listing was not produced
    DeferredLog log;
    std::shared_ptr<QTemporaryDir> folder; // holds the listings until they are read; then null
    QStringList unread;                    // the tables whose listing waits there, in order
    QHash<QString, QByteArray> bytes;      // their file bytes
    // Set when the temporary folder could not take a file: commitTableLoad throws it as a
    // TemporaryFolderError, for the whole load ends there.
    QString temporaryFailure;
    int iaslRuns = 0;           // the compiler runs of the load
    qint64 iaslNanoseconds = 0; // their wall time, one after the other
};
