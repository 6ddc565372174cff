#pragma once

#include "core/FolderFiles.h"
#include "core/FolderTransaction.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/stat.h>

// One step of a commit as its journal records it: paths relative to the folder that holds the
// journal (its base), new files and kept originals relative to the staging folder.
struct JournalEntry {
    FolderTransaction::StepKind kind = FolderTransaction::StepKind::file;
    QString target; // relative to the base; absolute when outside
    bool outside = false;
    QString source; // file: relative to the staging folder (empty with aside); move: relative to the base
    QString aside;  // file: the name beside the target of its new file (another file system)
    bool existed = false;
    bool folder = false;
    QString kept;        // relative to the staging folder
    QByteArray placed;   // digest of what the step puts at target
    QByteArray placedAt; // which file that is (inode and time), when known before the commit
    QByteArray original; // digest of what target held before
};

// Where one transaction keeps its bookkeeping: the folder that holds journal and staging folder,
// the journal's name there, the staging folder's beginning, and which first names a step may have.
struct JournalLayout {
    QString base;          // the folder itself, links resolved
    QString lexicalBase;   // the same as the caller spells it
    QString journal;       // a name in base
    QString stagingPrefix; // followed by six characters of mkdtemp
    QString rootName;      // beside: the root's name; the steps lie in it or are its numbered copies
    bool beside = false;

    // Inside the root.
    static JournalLayout inside(const QString &root);
    // Beside the root, in its parent (links resolved), named after the root as it is spelled.
    static JournalLayout besideOf(const QString &root);

    [[nodiscard]] bool stagingName(const QString &name) const;
    // A path the steps may touch: inside the root (and not its bookkeeping), or a numbered copy of
    // the root beside it.
    [[nodiscard]] bool allowed(const QString &relative) const;
};

// A journal refused, in words: why it is none of this program's for this folder, and what the
// user can do about it.
struct JournalRefusal {
    QString reason;
    QString advice; // empty: delete it after a look
    int error = EINVAL;
};

// A commit's journal: what it changes and where, signed with the user's key (JournalKey) so that
// only a journal this program wrote for this user on this machine, for the very folder that holds
// it, is ever read back. The file is the compact JSON of the record, a line break, and the
// HMAC-SHA256 of the JSON in hexadecimal with a line break; the record names the folder that holds
// it by its path, device and inode, and its staging folder by name, device and inode and the nonce
// its record repeats.
class JournalRecord {
public:
    static constexpr int version = 3;
    static constexpr qint64 sizeLimit = 1 << 20;

    QString root;                       // the folder the transaction changes, as the writer named it
    QString base;                       // the folder that holds the journal, links resolved
    FolderFiles::FolderIdentity baseIs; // which folder that is
    QString name;                       // beside: the root's name
    bool beside = false;                // kept beside the root, not inside it
    QString staging;                    // the staging folder's name in base
    FolderFiles::FolderIdentity stagingIs;
    QByteArray nonce; // what the staging folder's record holds
    uint user = 0;    // the effective user that wrote it
    QList<JournalEntry> entries;

    // The journal's bytes, signed with key.
    [[nodiscard]] QByteArray signedText(const QByteArray &key) const;

    // The record a staging folder holds from its first moment: the nonce its journal will repeat,
    // signed for that folder (by name, device and inode in the folder base), so that only a
    // staging folder this program made for this user is ever removed as a killed writer's.
    static QByteArray stagingRecord(const QByteArray &key, const QString &base, const QString &name,
                                    const FolderFiles::FolderIdentity &staging, const QByteArray &nonce);
    // The nonce of a staging folder's record when it is signed so (absent otherwise).
    static std::optional<QByteArray> stagingNonce(const QByteArray &record, const QByteArray &key,
                                                  const QString &base, const QString &name,
                                                  const FolderFiles::FolderIdentity &staging);
    static constexpr qint64 stagingRecordLimit = 128;
    static const QString stagingRecordName; // the record's name in the staging folder

    // The record a journal's bytes hold when they prove to be this program's, signed with this
    // user's key (absent: the user has none), for the folder of the layout that `base` is; else
    // why not.
    static std::optional<JournalRecord> read(const QByteArray &text, const JournalLayout &layout,
                                             const FolderFiles::FolderIdentity &base,
                                             const std::optional<QByteArray> &key, JournalRefusal *refusal);
};
