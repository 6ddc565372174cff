#pragma once

#include "core/AcpiError.h"
#include "core/FolderLock.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// A write that failed; every target of the transaction is as it was before it (the message says
// otherwise where something could not be put back).
class TransactionError : public AcpiError {
public:
    using AcpiError::AcpiError;
};

// Every change this program makes to a folder, made as one: whatever fails, crashes or runs beside
// it, what is on disk afterwards is either all of it or none of it.
//
// The transaction names the folder it changes (its root) and holds the root's FolderLock for its
// whole life. Callers stage writes (bytes, or a file already written into the staging folder such
// as a compiler's output), removals, new folders and moves of whole folders; nothing at a target
// changes until commit(). Targets are the root itself, paths inside it, or paths beside it (its
// numbered backups); a file that a link stands for may lie elsewhere.
//
// Everything the transaction keeps lies beside the root, named after it like its lock: the staging
// folder (".<root>.tabrimont.staging-XXXXXX", the new files written whole before the commit) and,
// while a commit runs, the journal (".<root>.tabrimont.journal"). A commit
//   1. makes every new file durable (written whole, fsynced, closed, every result checked),
//   2. writes and fsyncs the journal: each step with its target, its new file and whether there
//      was one before, and where that original is kept meanwhile (a hard link, or a copy where the
//      file system has no links),
//   3. keeps the originals, then makes the steps in the order they were staged (new folders
//      first) and fsyncs every folder it changed,
//   4. removes the journal: the commit point,
//   5. removes the staging folder with the kept originals.
// A failure in 1 to 4 undoes the steps made so far from the kept originals, so that every target
// is as it was, byte for byte, and nothing of the transaction stays; one TransactionError names
// the file and the cause. A journal the next holder of the root's lock finds means a writer died
// before its commit point: recover() undoes it the same way (a rollback journal, as SQLite keeps).
class FolderTransaction {
public:
    // Takes root's lock (see FolderLock); nothing else happens before the first staged change.
    explicit FolderTransaction(const QString &root, std::chrono::milliseconds wait = FolderLock::defaultWait);
    ~FolderTransaction(); // discards what was staged and not committed
    FolderTransaction(const FolderTransaction &) = delete;
    FolderTransaction &operator=(const FolderTransaction &) = delete;

    [[nodiscard]] const QString &root() const { return _root; }
    [[nodiscard]] bool isEmpty() const { return _steps.isEmpty(); }

    // ---- staging (throws TransactionError when the new file cannot be written aside; the staged
    // changes so far stay as they were) ----
    // target becomes a file holding bytes. Missing folders on its way are made too. A file that
    // replaces one keeps its permissions; a new one takes `permissions` when given (a backup
    // keeps its original's), else follows the umask.
    void write(const QString &target, const QByteArray &bytes,
               std::optional<QFileDevice::Permissions> permissions = std::nullopt);
    // The staging folder (made on first use), on the root's file system: for files others write
    // whole before they are adopted (a compiler's output).
    QString stagingFolder();
    // target becomes the file or folder `staged`, which lies in stagingFolder() and is whole.
    void adopt(const QString &target, const QString &staged);
    // The file or the whole folder at target goes (nothing when there is none at commit).
    void remove(const QString &target);
    void makeFolder(const QString &target);
    // The folder (or file) from is renamed to `to`, a name nothing holds.
    void move(const QString &from, const QString &to);

    // ---- the folder as the staged changes leave it ----
    enum class Kind { absent, file, folder };
    [[nodiscard]] Kind kind(const QString &path) const;
    [[nodiscard]] bool exists(const QString &path) const { return kind(path) != Kind::absent; }
    // The bytes the file at path will hold: staged ones, else the disk's; absent when there is no
    // file there or it cannot be read.
    [[nodiscard]] std::optional<QByteArray> read(const QString &path) const;

    // A point to come back to: the changes staged after it can be dropped alone.
    struct Savepoint {
        qsizetype steps = 0;
        qsizetype generation = 0;
    };
    [[nodiscard]] Savepoint savepoint() const;
    void rollbackTo(const Savepoint &point);

    // Makes every staged change at once (see above); nothing to do for an empty transaction. Throws
    // TransactionError on a failure, after which every target is as before. The transaction is
    // empty afterwards either way.
    void commit();
    // Drops what was staged; nothing at a target changed.
    void discard();

    // Undoes a commit that a killed writer left before its commit point, and removes the staging
    // folders of killed writers. Called by FolderLock when it takes a folder's lock; logs what it
    // did. Throws FolderLockError when it cannot (the run stops, the journal stays for the next).
    static void recover(const QString &root);

    enum class StepKind { makeFolder, file, remove, move };
    struct Step {
        Step() = default;
        Step(StepKind stepKind, QString path) : kind(stepKind), target(std::move(path)) {}
        StepKind kind = StepKind::file;
        QString target;
        QString source;                  // file: the new file (or folder); move: the path moved from
        std::optional<QByteArray> bytes; // file: the bytes, when written beside the target at commit
        std::optional<unsigned> mode;    // file: the new file's permissions, when not the umask's
        qsizetype generation = 0;        // when it was staged (savepoints)
        // Decided at commit:
        bool existed = false; // target held a file (or folder) before
        bool folder = false;  // remove: target was a folder
        QString kept;         // where the original is kept until the commit point
    };

private:
    void _stage(Step step);
    void _stageParents(const QString &target);
    QString _newStagingName(const QString &hint);
    void _cleanUp();

    QString _root;
    std::unique_ptr<FolderLock> _lock;
    QString _staging; // the staging folder, once made
    QList<Step> _steps;
    qsizetype _generation = 0;
    qsizetype _names = 0;
};
