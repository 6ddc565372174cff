#pragma once

#include "core/AcpiError.h"
#include "core/FolderFiles.h"
#include "core/FolderLock.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// A write that failed; every target of the transaction is as it was before it (the message says
// otherwise where something could not be put back). cause() names the file and the errno.
class TransactionError : public AcpiError {
public:
    explicit TransactionError(const QString &message, std::optional<FileCause> cause = std::nullopt,
                              bool restored = true)
        : AcpiError(message, std::move(cause)), _restored(restored)
    {
    }
    // False when the undo could not be finished: its journal stays for the next holder of the lock.
    [[nodiscard]] bool restored() const { return _restored; }

private:
    bool _restored = true;
};

// Every change this program makes to a folder, made as one: whatever fails, crashes or runs beside
// it, what is on disk afterwards is either all of it or none of it.
//
// The transaction names the folder it changes (its root) and holds the root's FolderLock for its
// whole life. Callers stage writes (bytes, or a file already written into the staging folder such
// as a compiler's output), removals, new folders and moves of whole folders; nothing at a target
// changes until commit(). Targets lie inside the root; a transaction made to replace the root
// itself (Reach::wholeFolder) may also change the root and its numbered copies beside it
// ("<root>-backup-N"). A file that a link inside the root stands for may lie elsewhere: it is
// written through the link and put back by the failed commit itself, never by a later recovery.
//
// What the transaction keeps lies inside the root under hidden names of its own: the staging
// folder (".tabrimont.staging-XXXXXX", the new files written whole and the originals kept) and,
// while a commit runs, the journal (".tabrimont.journal"); so nothing needs the root's parent to
// be writable. A transaction that replaces the root, or whose root does not exist yet, keeps them
// beside the root instead (".<root>.tabrimont.staging-XXXXXX", ".<root>.tabrimont.journal").
//
// The journal (JournalRecord) names the folder that holds it by path, device and inode, its
// staging folder by name and inode and the nonce the staging folder's record repeats, and the
// steps, each with its target relative to the folder that holds the journal, the new file relative
// to the staging folder, whether there was something before and where it is kept, digests of what
// the step puts there and of what was there, and which file it puts there (inode and time). It is
// signed with the user's key (JournalKey), and so is the staging folder's record: only what this
// program wrote for this user on this machine is ever read back or removed.
//
// A commit, in this order, each sync once:
//   1. the new files (written and fsynced when they were staged; those adopted from the staging
//      folder are fsynced here, file and folder, each once),
//   2. the originals kept in the staging folder (a whole copy of each file: a file not replaced
//      yet may still change in place; a link is linked), then one fsync of the staging folder,
//      which makes the new files' names, the kept originals and the record durable,
//   3. the journal, written and fsynced, renamed into place, its folder fsynced,
//   4. new files for targets on another file system, written and fsynced beside them,
//   5. the steps in the order they were staged (new folders first, writes through a link last),
//   6. one fsync of every folder the steps changed,
//   7. the journal unlinked: the commit point,
//   8. the staging folder removed.
// A failure in 1 to 7 undoes the steps made so far from the kept originals, so that every target
// is as it was, byte for byte, and nothing of the transaction stays; one TransactionError names the
// file and the cause. A failure of the undo or of its folder syncs keeps the journal for the next
// holder of the lock.
class FolderTransaction {
public:
    enum class Reach {
        inside,     // targets lie inside the root
        wholeFolder // the root itself is replaced or removed, its numbered copies made beside it
    };

    // Takes root's lock (see FolderLock); nothing else happens before the first staged change.
    explicit FolderTransaction(const QString &root, std::chrono::milliseconds wait = FolderLock::defaultWait,
                               Reach reach = Reach::inside);
    ~FolderTransaction(); // discards what was staged and not committed
    FolderTransaction(const FolderTransaction &) = delete;
    FolderTransaction &operator=(const FolderTransaction &) = delete;

    [[nodiscard]] const QString &root() const { return _root; }
    [[nodiscard]] bool isEmpty() const { return _steps.isEmpty(); }

    // ---- staging (throws TransactionError when the new file cannot be written aside; the staged
    // changes so far stay as they were) ----
    // target becomes a file holding bytes. Missing folders on its way are made too. A file that
    // replaces one keeps its permissions; a new one takes `permissions` when given (a backup
    // keeps its original's), else follows the umask. On a file system without modes (FAT) files
    // are written without them.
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
    using Kind = FolderFiles::Kind; // absent, file, folder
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

    // Called by FolderLock when it takes a folder's lock. A journal found in or beside the folder
    // is evidence, never an order: it is read only when it proves to be this program's, written for
    // this user on this machine and for this very folder (a small regular file of the user, signed
    // with the user's key, naming this folder by path, device and inode, its staging folder there
    // with the record the journal's nonce is signed in); anything else, journals of earlier
    // versions too, is refused (FolderLockError: one line naming the folder, why and what to do;
    // nothing anywhere changed). A journal of a writer killed before its commit point is undone
    // step by step, each target only while it still is the very file the commit put there, each
    // original only while it is what was kept (a regular file or a real folder in the staging
    // folder); a target changed since stays as it is, its original kept aside under a name the log
    // gives. The staging folders killed writers left (real folders of this user, named as the
    // transaction names them, signed as this user's, held by no live writer) are removed. Throws
    // FolderLockError when the undo cannot be made; the journal then stays for the next.
    static void recover(const QString &root);
    // A journal lies in or beside root: a commit that failed could not undo everything, and the
    // next holder of the lock will (what a caller tells the user then differs).
    [[nodiscard]] static bool journalKept(const QString &root);

    enum class StepKind { makeFolder, file, remove, move };
    struct Step {
        Step() = default;
        Step(StepKind stepKind, QString path) : kind(stepKind), target(std::move(path)) {}
        StepKind kind = StepKind::file;
        QString target;
        QString source;                  // file: the new file (or folder); move: the path moved from
        std::optional<QByteArray> bytes; // file: the bytes, when written beside the target at commit
        std::optional<unsigned> mode;    // file: the new file's permissions, when not the umask's
        bool durable = false;            // file: written and synced when it was staged
        qsizetype generation = 0;        // when it was staged (savepoints)
        // Decided at commit:
        bool existed = false; // target held a file (or folder) before
        bool folder = false;  // remove: target was a folder
        bool outside = false; // target lies outside the root (written through a link)
        QString kept;         // where the original is kept until the commit point
        QByteArray placed;    // digest of what the step puts at target
        QByteArray original;  // digest of what target held before
    };

private:
    void _stage(Step step);
    void _stageParents(const QString &target);
    QString _newStagingName(const QString &hint);
    void _cleanUp();

    QString _root;
    Reach _reach = Reach::inside;
    std::unique_ptr<FolderLock> _lock;
    QString _staging; // the staging folder, once made
    FolderFiles::FolderIdentity _stagingIs;
    int _stagingLock = -1; // a descriptor of the staging folder, locked while the transaction lives
    QByteArray _key;       // the user's key, which signs the staging folder's record and the journal
    QByteArray _nonce;
    bool _stagingBeside = false;
    QList<Step> _steps;
    qsizetype _generation = 0;
    qsizetype _names = 0;
};
