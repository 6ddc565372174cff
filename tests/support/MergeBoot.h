#pragma once

#include "acpi/PlistValue.h"

#include <QString>

// A small OpenCore boot folder for the merge's tests: EFI/OC/config.plist registering
// SSDT-OWN.aml, an empty EFI/OC/ACPI, and a results folder named "out" (not "Results": the
// tool's folder is whatever the caller names) whose snippet registers the one table it holds,
// SSDT-NEW.aml.
namespace MergeBoot {

struct Boot {
    QString root;
    QString config;
    QString acpi;
    QString results;
};

// An ACPI/Add entry for the table at `path`, enabled.
PlistDict addEntry(const QString &path);
// An ACPI/Patch entry as users write one: every field there, the filters as given.
PlistDict openCoreRename(const QString &comment, const QByteArray &find, const QByteArray &replace,
                         bool enabled = true, const QByteArray &signature = QByteArray(4, '\0'),
                         int count = 0);
// The least an OpenCore config needs to be merged into, with `add` as its ACPI/Add.
PlistDict openCoreDocument(const PlistArray &add);
Boot makeBoot(const QString &root);

} // namespace MergeBoot
