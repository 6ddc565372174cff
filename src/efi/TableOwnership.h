#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Which tables of an EFI this program made, so that a merge may replace them (keeping the old file
// aside) and never anyone else's. A table is the program's when it is an SSDT whose header carries
// the program's OEM id ("TABRI", every generator writes it) and the merge's owner record does not
// say otherwise.
//
// The owner record is a small file beside config.plist listing each table the merge placed (its
// path below the configuration's folder and the SHA-256 of the bytes placed). It can only narrow:
// a "TABRI" table whose bytes differ from what the record says was placed has been edited since
// and is the user's; a record naming a table without the program's OEM id proves nothing. So a
// record that was planted, copied with an EFI or lost can make no table of the user's the
// program's: the worst it can do is keep one of the program's tables from being replaced.
class TableOwnership {
public:
    // The record's file name, beside config.plist.
    static const QString recordName;
    // Records larger than this are no record of ours (one entry is about 100 bytes).
    static constexpr qint64 maxRecordBytes = 1024 * 1024;

    // No record.
    TableOwnership() = default;
    // A record's bytes as read; anything that is not a record of the exact form counts as none
    // (why, in words, in problem()).
    static TableOwnership fromRecord(const QByteArray &bytes);

    // The header says the program made it: an SSDT with OEM id "TABRI".
    [[nodiscard]] static bool carriesOwnId(const QByteArray &table);
    // The program made the table at `path` (relative to the configuration's folder, "/" between
    // parts) holding `bytes`.
    [[nodiscard]] bool isOurs(const QString &path, const QByteArray &bytes) const;
    // What the record says was placed at path (lower-case hex SHA-256), or "".
    [[nodiscard]] QString placed(const QString &path) const { return _placed.value(path); }
    // The paths the record names.
    [[nodiscard]] QStringList paths() const { return _placed.keys(); }

    // The record after a merge: `placed` are the tables it put in place or found in place (path ->
    // bytes); `gone` the paths it moved away. Entries of files still there are kept as they were
    // (an edited table stays the user's).
    [[nodiscard]] TableOwnership after(const QMap<QString, QByteArray> &placed, const QStringList &gone,
                                       const QStringList &stillThere) const;
    // The record's bytes: compact, sorted, the same for the same entries.
    [[nodiscard]] QByteArray recordBytes() const;
    [[nodiscard]] bool isEmpty() const { return _placed.isEmpty(); }
    [[nodiscard]] const QString &problem() const { return _problem; }

    [[nodiscard]] static QString digest(const QByteArray &bytes);

private:
    QMap<QString, QString> _placed; // path -> digest
    QString _problem;
};
