/*
 * Writes a staging folder, its record and a signed journal from a short list of steps. The real
 * folder decides where the files go and whose identities are recorded, while the claimed root only
 * decides the paths written into the journal. Kept originals are written first and then digested.
 * Targets are only read, so a test has to put their content in place before it calls plant. The
 * journal is written last, when its entries are complete.
 */
#include "support/PlantedJournal.h"

#include "support/TestFiles.h"

#include "core/FolderFiles.h"
#include "core/JournalRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace PlantedJournal {

namespace {

// The size has to be a multiple of four, because the generator fills whole 32-bit words between
// the two pointers; the calls here ask for 32 and 16.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes;
}

// The error code is dropped, so an entry simply records whatever digestOf returns for the path.
QByteArray digest(const QString &path)
{
    int error = 0;
    return FolderFiles::digestOf(path, &error);
}

// Empty when the path has no status to read, as with a target that does not exist.
QByteArray identity(const QString &path)
{
    const auto info = FolderFiles::statOf(path);
    return info ? FolderFiles::identityOf(*info) : QByteArray();
}

// The identity is read through an open descriptor; a folder that cannot be opened or identified
// gives a default identity instead of failing the test.
FolderFiles::FolderIdentity folderIdentity(const QString &path)
{
    const FolderFiles::Fd fd = FolderFiles::openFolder(path);
    return fd.valid() ? FolderFiles::identityOfFolder(fd.get()).value_or(FolderFiles::FolderIdentity{})
                      : FolderFiles::FolderIdentity{};
}

// A name that matches none of the three comparisons becomes a file step, a misspelt one included.
FolderTransaction::StepKind kindNamed(const QString &name)
{
    if (name == u"remove"_s)
        return FolderTransaction::StepKind::remove;
    if (name == u"move"_s)
        return FolderTransaction::StepKind::move;
    if (name == u"makeFolder"_s)
        return FolderTransaction::StepKind::makeFolder;
    return FolderTransaction::StepKind::file;
}

} // namespace

QString plant(const Journal &journal)
{
    const QString folder = QDir::cleanPath(journal.folder);
    const JournalLayout layout =
        journal.beside ? JournalLayout::besideOf(folder) : JournalLayout::inside(folder);
    const QByteArray key = journal.key.isEmpty() ? randomBytes(32) : journal.key;
    const QString stagingName = layout.stagingPrefix + u"Pl4nt3"_s;
    const QString staging = QDir(layout.base).filePath(stagingName);
    if (!QDir().mkpath(staging)) {
        // qFail only marks the test as failed and does not leave the function, hence the explicit
        // return of an empty path.
        QTest::qFail("the planted staging folder cannot be made", __FILE__, __LINE__);
        return {};
    }
    // Read after mkpath, since the folder has no identity before it exists; the record and the
    // journal both carry this value.
    const FolderFiles::FolderIdentity stagingIs = folderIdentity(staging);
    // Sixteen bytes become 32 hex digits. The same text goes into the staging record and the
    // journal, which ties the two together.
    const QByteArray nonce = randomBytes(16).toHex();
    TestFiles::writeFile(QDir(staging).filePath(JournalRecord::stagingRecordName),
                         JournalRecord::stagingRecord(key, layout.base, stagingName, stagingIs, nonce));

    JournalRecord record;
    const QString claimed = journal.root.isEmpty() ? folder : QDir::cleanPath(journal.root);
    const JournalLayout claimedLayout =
        journal.beside ? JournalLayout::besideOf(claimed) : JournalLayout::inside(claimed);
    record.root = claimed;
    record.base = claimedLayout.base;
    // Taken from the folder really written to, even when the path above it names another root.
    record.baseIs = folderIdentity(layout.base);
    record.name = claimedLayout.rootName;
    record.beside = journal.beside;
    record.staging = stagingName;
    record.stagingIs = stagingIs;
    record.nonce = nonce;
    record.user = ::geteuid();
    for (qsizetype i = 0; i < journal.steps.size(); ++i) {
        const Step &step = journal.steps.at(i);
        JournalEntry entry;
        entry.kind = kindNamed(step.kind);
        entry.outside = step.outside;
        entry.target = step.target;
        const QString target = step.outside ? step.target : QDir(layout.base).filePath(step.target);
        if (step.kept != Kept::none) {
            entry.existed = true;
            // Numbers follow the step's position from 1, so the third step uses kept-3 and new-3
            // whatever the steps before it kept.
            entry.kept = u"kept-"_s + QString::number(i + 1);
            const QString kept = QDir(staging).filePath(entry.kept);
            if (step.kept == Kept::file) {
                TestFiles::writeFile(kept, step.original);
            } else if (step.kept == Kept::link) {
                // The bytes are the link's target path, which is not checked for existence.
                if (!QFile::link(QString::fromUtf8(step.original), kept))
                    QTest::qFail("the planted link cannot be made", __FILE__, __LINE__);
            } else {
                QDir().mkpath(kept);
                TestFiles::writeFile(QDir(kept).filePath(u"x"_s), step.original);
                entry.folder = true;
            }
            // What the planter says was there before is what it left in the staging folder.
            entry.original = digest(kept);
        }
        if (entry.kind == FolderTransaction::StepKind::file) {
            // Only the name is recorded: no file new-N is put in the staging folder, and the
            // digest and identity come from the target.
            entry.source = u"new-"_s + QString::number(i + 1);
            entry.placed = digest(target);
            entry.placedAt = identity(target);
        } else if (entry.kind == FolderTransaction::StepKind::move) {
            entry.source = step.source;
            entry.placed = digest(target);
            entry.placedAt = identity(target);
        }
        record.entries << entry;
    }
    const QString path = QDir(layout.base).filePath(layout.journal);
    TestFiles::writeFile(path, record.signedText(key));
    return path;
}

} // namespace PlantedJournal
