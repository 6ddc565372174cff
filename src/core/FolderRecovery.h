#pragma once

#include "core/FileCause.h"
#include "core/JournalRecord.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Putting back what a commit changed: for the commit that failed (its own undo) and for the next
// holder of a folder's lock after a writer was killed part-way (the journal it left). Only what
// the commit placed is taken back, and only what it kept is put back.
class FolderRecovery {
public:
    // What an undo did, for the log and the caller.
    struct Report {
        QStringList restored; // targets put back as they were
        QStringList changed;  // targets left as the user made them since (with where the original went)
        QStringList lost;     // targets whose original could not be found any more
        QStringList failed;   // targets that could not be put back, with the cause in words
        std::optional<FileCause> cause;
        QSet<QString> folders; // folders changed by the undo (to be synced)
    };

    // The folders an undo works in: the folder that holds the journal and the staging folder.
    struct Places {
        int base = -1;
        int staging = -1; // -1: the staging folder is gone
        QString basePath;
        QString stagingPath;
        qsizetype undone = 0;
    };

    // Puts every step back, last first, from what the folder holds now: a step is undone only while
    // its target still is exactly what the step put there (the same file, by inode and time where
    // the journal knows them, and the same bytes), and a kept original goes back only while it is
    // what was kept (a regular file, or for a folder a real folder, with the digest the journal
    // gives). A step not made yet is left as it is, so this serves a failed commit and a killed one
    // alike, and may run again after a crash. Steps written through a link are undone only by the
    // commit itself (trusted).
    static Report undo(const QList<JournalEntry> &entries, Places &places, bool trusted);
    // Syncs the folders an undo changed; the paths that failed go into the report.
    static void syncUndone(Report &report);

    // See FolderTransaction::recover.
    static void recover(const QString &root);
    static bool journalKept(const QString &root);
};
