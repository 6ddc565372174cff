#pragma once

#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"
#include "efi/BootedAcpi.h"
#include "support/EfiLoad.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

class QTemporaryDir;

// Small EFIs for the model's tests: a firmware folder and an EFI folder (EFI/OC/config.plist with
// ACPI/, or EFI/CLOVER/config.plist with ACPI/patched/) in a fresh temporary folder, booted by the
// model and by the kit's own loader (EfiLoad) alike.
namespace EfiFixture {

// The table tests/fixtures/efi/<fixture> compiles to (empty, with error set, when it does not).
QByteArray compile(const QString &fixture, const QString &tableName, QString *error);

struct Efi {
    std::shared_ptr<QTemporaryDir> root;
    QString config;
    QString tables;   // the table folder of the loader
    QString firmware; // the firmware's tables as files (DSDT.aml first)
    QList<FirmwareTable> firmwareTables;
};

// A fresh EFI of the loader with `config` as its config.plist, `files` (name, bytes) in its table
// folder and `firmware` as the machine's tables. Empty root on failure, with error set.
Efi make(PlistType loader, const PlistDict &config, const QList<std::pair<QString, QByteArray>> &files,
         const QList<FirmwareTable> &firmware, QString *error);

// The model's reading of the EFI: config.plist, its folder, the tables booted.
BootedAcpi boot(const Efi &efi);

// The tables the kit's own loader hands on for the same EFI, in order, or error.
QList<QByteArray> oracle(PlistType loader, const Efi &efi, QString *error);

// The booted tables written as files (in load order) for acpiexec.
EfiLoad::Tables written(const BootedAcpi &booted, const QString &into);

// An OpenCore configuration of these sections (and NormalizeHeaders when asked).
PlistDict openCore(const PlistArray &add, const PlistArray &patches = {}, const PlistArray &deletes = {},
                   bool normalizeHeaders = false);
// An OpenCore ACPI/Add entry, enabled unless said.
PlistDict add(const QString &path, bool enabled = true);

} // namespace EfiFixture
