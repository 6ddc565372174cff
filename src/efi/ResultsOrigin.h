#pragma once

#include "core/AcpiConfig.h"
#include "efi/EfiConfig.h"
#include "efi/EfiFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the tables of a results folder were made for: the EFI they were loaded as booted under
// (its config.plist's path and loader) and that EFI as it was then, as digests of what the model
// read: the configuration's bytes, the entries that decide what it boots, and each table file it
// loads. The program's own earlier tables and the renames that go with them are left out, as the
// tables made anew are made without them: a merge of these results into the same EFI leaves it
// the EFI they were made for. Kept as a small hidden record beside the snippets; tables made on
// the bare firmware have none.
//
// The record is advice, never an instruction: one that does not read is taken as none, and what
// it says only ever adds a line to a merge's plan.
class ResultsOrigin {
public:
    // The record's file name in a results folder.
    static const QString recordName;
    // Larger records are no record of ours.
    static constexpr qint64 maxRecordBytes = 1024 * 1024;

    struct Table {
        QString path;   // below the configuration's folder ("ACPI/SSDT-EC.aml")
        QString digest; // SHA-256 of its bytes; "" when it could not be read
        bool operator==(const Table &) const = default;
    };

    // What differs between the results and the EFI they are merged into.
    struct Difference {
        enum class Kind {
            none,           // made for this EFI as it is, or on the bare firmware with none loaded
            otherEfi,       // made for `madeFor`, another EFI
            changed,        // made for this EFI, whose `file` changed since
            madeOnFirmware, // made on the bare firmware, while the tables are loaded as `bootedFor` boots
        };
        Kind kind = Kind::none;
        QString madeFor;   // the configuration the results were made for
        QString file;      // changed: below the configuration's folder ("config.plist", "ACPI/SSDT-EC.aml")
        QString bootedFor; // madeOnFirmware: the configuration the loaded tables boot as
        [[nodiscard]] bool any() const { return kind != Kind::none; }
        bool operator==(const Difference &) const = default;
    };

    // The EFI as the model read it.
    [[nodiscard]] static ResultsOrigin of(const EfiConfig &config, const EfiFolder &folder);
    // The record's bytes (compact JSON), and the record read back; none for anything else.
    [[nodiscard]] QByteArray recordBytes() const;
    [[nodiscard]] static std::optional<ResultsOrigin> fromRecord(const QByteArray &bytes);
    // The record of a results folder (a regular file of its own, read through no link); none when
    // there is none, or it is no record of ours.
    [[nodiscard]] static std::optional<ResultsOrigin> readFrom(const QString &resultsFolder);

    // What differs when the results of `resultsFolder` go into the EFI of `configPath`, the
    // loaded tables booting as `bootedFor` ("" for the bare firmware). Reads the EFI again.
    [[nodiscard]] static Difference check(const QString &resultsFolder, const QString &configPath,
                                          const QString &bootedFor);

    QString configPath; // absolute
    PlistType loader = PlistType::unknown;
    QString configDigest;  // of config.plist's bytes
    QString entriesDigest; // of the entries that decide what it boots
    QList<Table> tables;

    bool operator==(const ResultsOrigin &) const = default;
};
