#pragma once

#include "core/FileReader.h"
#include "efi/EfiBoundary.h"
#include "efi/EfiConfig.h"
#include "efi/EfiObservation.h"
#include "efi/TableOwnership.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The files of an EFI that a configuration loads, read once: the folder of config.plist, the
// table folder of its loader (OpenCore ACPI/, Clover ACPI/patched/) and its listing, each table
// file the configuration names (and, for Clover, every .aml the folder holds) with its bytes or
// the reason it was not read, the program's owner record, and every link on the way that leads
// out of the folder (refused: nothing is read through it). The observations are of exactly the
// bytes read: what a writer checks again before it writes.
class EfiFolder {
public:
    using Kind = EfiObservation::Kind;

    // One entry of the table folder's listing.
    struct Listed {
        QString name;
        Kind kind = Kind::absent;
        QString linkTarget;
    };
    // A table file as read.
    struct File {
        QString name;     // as the configuration names it, below the table folder
        QString path;     // the path read
        QString relative; // below the configuration's folder, "/" between parts ("ACPI/SSDT-EC.aml")
        Kind kind = Kind::absent;
        QByteArray bytes;
        FileReader::Problem problem = FileReader::Problem::none;
        QString reason; // FileReader's, in words
        // A link on the way that leads out of the folder: the file is not read.
        std::optional<EfiBoundary::Link> refused;
        QString digest;    // of bytes
        bool ours = false; // the program made it (TableOwnership), read through no link
        [[nodiscard]] bool ok() const { return problem == FileReader::Problem::none && !refused; }
    };
    // A link out of the folder met on the way to something the model reads.
    struct Refusal {
        enum class Place { tableFolder, table, ownerRecord };
        Place place = Place::table;
        QString name; // the table's name (Place::table)
        EfiBoundary::Link link;
    };

    // The folder beside the configuration as its loader reads it (nothing for a configuration
    // that was not read).
    [[nodiscard]] static EfiFolder read(const EfiConfig &config);

    // The file an entry names, compared as a FAT volume compares names (case ignored); null when
    // the configuration named none such.
    [[nodiscard]] const File *file(const QString &name) const;
    // The .aml files of the listing (regular files and links), in the listing's order.
    [[nodiscard]] QStringList tableNames() const;

    QString configFolder;
    QString tableFolder;
    Kind tableFolderKind = Kind::absent;
    [[nodiscard]] bool tableFolderExists() const { return tableFolderKind == Kind::folder; }
    QList<Listed> listing;
    QList<File> files;
    TableOwnership ownership;
    QString ownershipProblem; // why a record there was not taken ("" for none or a good one)
    QList<Refusal> refusals;
    QList<EfiObservation> observations;

private:
    void _readFile(const QString &name, const EfiBoundary &boundary);
    void _add(File &&file);

    QHash<QString, int> _byName; // lower-case name -> index into files
};
