#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/PatchEntries.h"

#include <QList>
#include <QString>

// How a device's _STA is declared, with the rename of that _STA to XSTA made ready. Three shapes:
// found (valid), renamed before (alreadyRenamed: the device has XSTA but no _STA) and not found
// (valid false and nothing else set).
struct StaInfo {
    bool valid = false;
    // The _STA was renamed to XSTA by an earlier patch; the caller stops ("break").
    bool alreadyRenamed = false;
    // The device's first _STA block mentions the caller's variable (STAS by default); then no
    // rename is made, the caller sets that variable instead.
    bool hasVar = false;
    // The Method entries of _STA when the device has a _STA or XSTA method, else its Name
    // entries of _STA; empty when it has none.
    QList<NamespaceEntry> sta;
    // Empty, or the one _STA to XSTA rename, bound to the table the device was found in.
    QList<PatchSpec> patches;
    NamespaceEntry device;
    QString devName; // the short device name the caller gave
    QString devHid;  // the hardware id the caller gave
    QString root;    // first segment of the device's path, with its backslash (\_SB)
    // "MethodObj" when _STA or XSTA is a method, else "IntObj": the object type of the
    // External of <device>.XSTA.
    QString staType;
    // Set by the RTC generator when it added its _CRS rename to patches (read by AWAC).
    bool crs = false;

    // The found shape: the one that carries "sta".
    [[nodiscard]] bool hasSta() const { return valid; }
};
