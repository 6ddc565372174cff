#pragma once

#include "efi/EfiBoundary.h"
#include "efi/EfiEntries.h"
#include "efi/PatchRule.h"

#include <QString>

#include <optional>

// Something of the configuration or its folder that the boot loader cannot follow as written,
// as data: what it is, the entry it comes from, the file it names, the evidence. The words are
// chosen where the user reads them.
struct BootProblem {
    enum class Kind {
        configNotRead,      // config.plist missing, unreadable, damaged or of no known loader (detail)
        sectionKind,        // a section, element or key of another kind (section)
        tableFolderMissing, // the table folder is not there, or is no folder, though entries need it
        linkOutside,        // a link on the way leads out of the EFI: nothing read through it (link)
        fileMissing,        // an entry names a file the table folder does not hold
        fileUnreadable,     // not a regular file, too large, refused by the system (detail)
        tableDamaged,       // the file's header does not hold a table (detail)
        wrongSignature,     // Clover's DSDT file is no DSDT (detail: the signature it has)
        patchMalformed,     // a patch the loader skips (malformed)
        ownerRecordIgnored, // the program's owner record beside config.plist was not taken (detail)
    };
    Kind kind = Kind::configNotRead;
    std::optional<EntryRef> entry;
    QString name; // the file or table concerned
    QString detail;
    std::optional<SectionProblem> section;
    std::optional<EfiBoundary::Link> link;
    PatchRule::Malformed malformed = PatchRule::Malformed::none;
};
