#pragma once

#include "acpi/PlistDict.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a Clover configuration has Clover make itself that a table of the program's makes too: the
// CPU plug-in type it generates (ACPI/SSDT/Generate/PluginType) and the DSDT fixes it applies
// (ACPI/DSDT/Fixes, whose keys may carry the old bit suffix: "FixHPET_0010"). A table of ours beside
// one of them would do the same thing twice.
class CloverFixes {
public:
    // One fix of the configuration that is on, and the tables of ours it stands for.
    struct Fix {
        QString key;        // as the configuration spells it, with its path: "ACPI/DSDT/Fixes/FixHPET_0010"
        QStringList tables; // file stems of ours: "SSDT-HPET"
    };

    // The fixes that are on in the configuration's root dictionary, in the configuration's order.
    [[nodiscard]] static QList<Fix> of(const PlistDict &root);
    // The keys among `fixes` that stand for the table named `fileName` (an .aml name).
    [[nodiscard]] static QStringList keysFor(const QList<Fix> &fixes, const QString &fileName);
};
