#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A journal as a stranger plants it in a folder they hand out (an EFI folder in an archive): the
// program's current format exactly, written with the program's own record and digests of the
// planter's own files (size and SHA-256), a staging folder holding the "originals" the planter
// chose and a record repeating the journal's nonce, every field right, the folder's path, device
// and inode included, but signed with a key of the planter's, never the user's.
namespace PlantedJournal {

enum class Kept {
    none,   // no original kept
    file,   // a regular file holding `original`
    link,   // a link to `original` (a path)
    folder, // a folder holding one file, `original`
};

struct Step {
    QString kind;   // "file", "remove", "move", "makeFolder"
    QString target; // relative to the folder (absolute with outside)
    Kept kept = Kept::none;
    QByteArray original{}; // the kept original's bytes (a link's target path)
    QString source{};      // move: relative to the folder
    bool outside = false;
    // "file" and "move": the step "placed" what the target (for a move, the source) holds now, as
    // the planter shipped it.
};

struct Journal {
    QString folder;      // the folder it is planted in
    QString root;        // the folder it claims to be for (empty: the folder itself)
    bool beside = false; // beside the folder, in its parent, as a whole-folder change keeps it
    QList<Step> steps;
    QByteArray key{}; // the planter's key (empty: a random one)
};

// Writes the staging folder, its record and the journal; the journal's path. Fails the running
// test when something cannot be written.
QString plant(const Journal &journal);

} // namespace PlantedJournal
