#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/PlistDict.h"
#include "core/AcpiConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The firmware's DSDT and SSDTs as the boot loader hands them on under a user's configuration:
// the tables its drops leave (OpenCore ACPI.Delete, Clover ACPI.DropTables), with its enabled
// byte patches applied (OpenCore ACPI.Patch, Clover ACPI.DSDT.Patches), before the
// configuration's own tables are added.
class ConfiguredFirmware {
public:
    // One enabled byte patch of the configuration, with the tables it applies to.
    struct Patch {
        QString comment;
        QByteArray find;
        QByteArray replace;
        QByteArray mask;
        QByteArray replaceMask;
        qint64 count = 0;
        qint64 skip = 0;
        qint64 limit = 0;
        QByteArray signature; // empty: every table
        QByteArray tableId;   // empty: every table
        qint64 length = 0;    // 0: every table
        // OpenCore's Base starts the search at an object of the table, which is not followed here:
        // such a patch is left out, and said.
        bool fromBase = false;
    };
    // One enabled drop of the configuration.
    struct Drop {
        QString comment;
        QByteArray signature;
        QByteArray tableId; // empty: every table
        qint64 length = 0;  // 0: every table
        bool all = true;    // every matching table, not only the first
    };
    // What became of one firmware table.
    struct Table {
        AcpiTableRecordPtr record; // as the firmware has it
        QByteArray bytes;          // after the patches (the checksum made right again)
        QStringList droppedBy;     // the drops that take it away (empty: it loads)
        QList<int> patchedBy;      // the patches that changed it, by index
        [[nodiscard]] bool dropped() const { return !droppedBy.isEmpty(); }
        [[nodiscard]] bool changed() const { return !patchedBy.isEmpty(); }
    };

    // The enabled patches and drops of a configuration of that kind (entries of another shape are
    // passed over: the boot loader skips them too).
    [[nodiscard]] static QList<Patch> patchesOf(const PlistDict &config, PlistType type);
    [[nodiscard]] static QList<Drop> dropsOf(const PlistDict &config, PlistType type);

    // The DSDT and SSDTs of `firmware` under the patches and drops, in the firmware's order.
    [[nodiscard]] static QList<Table> apply(const QList<AcpiTableRecordPtr> &firmware,
                                            const QList<Patch> &patches, const QList<Drop> &drops);
};
