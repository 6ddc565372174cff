#pragma once

#include "efi/EfiConfig.h"
#include "efi/EfiEntries.h"
#include "efi/EfiFolder.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the program's own earlier merges put into an EFI: the tables of its table folder that are
// the program's (TableOwnership), and the renames that say they are there for one of them (their
// comment ends in "requires <table>"). Tables made anew for the EFI are made without them, for the
// merge replaces them; and what the EFI is, as far as the tables made for it go, is the rest.
struct ProgramEntries {
    QStringList tables;      // their names as the configuration names them
    QList<EntryRef> renames; // ACPI/Patch or ACPI/DSDT/Patches entries

    [[nodiscard]] static ProgramEntries of(const EfiConfig &config, const EfiFolder &folder);
    [[nodiscard]] bool isEmpty() const { return tables.isEmpty(); }
    [[nodiscard]] bool holdsTable(const QString &name) const;
    [[nodiscard]] bool holdsRename(const EntryRef &ref) const;
};
