#pragma once

#include "acpi/PlistValue.h"
#include "core/AcpiConfig.h"

#include <QString>
#include <QStringList>

// When an entry the user already has in config.plist is the one a snippet brings: the merge then
// keeps the user's as it stands (its comment, Enabled, filters, Count, Skip, Limit, Base) and adds
// nothing. A rename is the same when it finds and writes the same bytes in tables that meet (a
// filter left empty or zero matches every table, so a rename limited to the DSDT meets one for
// every table, and one for the DSDT meets none for an SSDT only); a drop when it names the same
// table.
namespace MergeTwins {

// OpenCore ACPI.Patch / Clover ACPI.DSDT.Patches.
[[nodiscard]] bool sameRename(PlistType type, const PlistValue &users, const PlistValue &added);
// OpenCore ACPI.Delete / Clover ACPI.DropTables.
[[nodiscard]] bool sameDrop(PlistType type, const PlistValue &users, const PlistValue &added);
// Whether the configuration's entry is on (LoaderSchema::isOn: OpenCore Enabled, Clover not Disabled).
[[nodiscard]] bool isOn(PlistType type, const PlistValue &entry);
// The keys in which the user's entry differs from the snippet's, for the log ("TableSignature",
// "Count", ...), among those that decide what the entry does.
[[nodiscard]] QStringList differences(PlistType type, const PlistValue &users, const PlistValue &added);

} // namespace MergeTwins
