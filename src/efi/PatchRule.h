#pragma once

#include "acpi/BytePatch.h"
#include "core/AcpiConfig.h"
#include "efi/AmlObjects.h"
#include "efi/EfiEntries.h"

#include <QByteArray>

#include <optional>

// One byte patch of a configuration applied to one table exactly as its boot loader applies it.
// OpenCore (ACPI/Patch): Find under Mask becomes Replace under ReplaceMask, Skip occurrences
// skipped, at most Count replaced (0: all), within Limit bytes (0: to the end) of where the search
// starts: the table's start or, with a Base, the offset of the object it names (its BaseSkip-th
// occurrence); an empty Find with a Base writes Replace at that offset. A Base that cannot be found
// leaves the table as it is. Clover (ACPI/DSDT/Patches): Find becomes Replace, Skip and Count as
// above, within the body of each Device that TgtBridge names when it names one. The entry's
// header filter and on/off are the caller's (BootedAcpi): this is the byte rule alone.
namespace PatchRule {

// Why an entry is no patch the loader applies.
enum class Malformed {
    none,
    noReplace,       // OpenCore: an empty Replace
    noFind,          // an empty Find (OpenCore: without a Base)
    sizesDiffer,     // OpenCore: Find and Replace of different sizes
    maskSize,        // OpenCore: a Mask of another size than Find
    replaceMaskSize, // OpenCore: a ReplaceMask of another size than Replace
    resizes,         // Clover: Find and Replace of different sizes, which Clover fits by moving the
                     // rest of the table (and its frames' lengths); the model does not follow it
};
[[nodiscard]] Malformed malformed(const PatchEntry &patch, PlistType loader);

// Why a table the patch was for was left as it is.
enum class Miss {
    none,           // replaced at least once
    noMatch,        // Find does not occur (within Limit, from the Base, in the bridge's body)
    allSkipped,     // every occurrence fell to Skip
    baseNotFound,   // the table holds no object at Base (or fewer than BaseSkip + 1)
    baseUnreadable, // the walk of the table's AML could not follow it to the Base
    bridgeNotFound, // the table holds no Device named TgtBridge
};
struct Outcome {
    qint64 found = 0;    // occurrences met, skipped ones included
    qint64 replaced = 0; // replacements made (a byte may already have been as Replace writes it)
    Miss miss = Miss::none;
};

// Applies a well-formed patch to table. `objects` is the walk of table as it stands, made when
// needed and none is given (the caller keeps it while the bytes stay the same).
Outcome apply(QByteArray &table, const PatchEntry &patch, PlistType loader,
              const AmlObjects *objects = nullptr);

// The byte patch an entry stands for (Find, Replace, masks, Count, Skip, Limit).
[[nodiscard]] BytePatch bytePatchOf(const PatchEntry &patch);

} // namespace PatchRule
