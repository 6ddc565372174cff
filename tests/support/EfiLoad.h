#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// A user's EFI booted as far as ACPI goes, for the merge's tests: the tables the boot loader
// hands the operating system under a config.plist, loaded together in acpiexec. Everything is
// read independently of the program: the configuration with python3's plistlib, the tables as
// files, the boot loader's rules written out here.
//
// OpenCore: the firmware's DSDT and SSDTs with the enabled ACPI.Patch entries applied to them
// (Find/Replace under Mask/ReplaceMask, Count, Skip, Limit, TableSignature, OemTableId,
// TableLength; with a Base the search starts at the BaseSkip-th object of that path as iasl's
// listing places it, and an empty Find writes Replace there; a table without the Base is passed
// by), without those an enabled ACPI.Delete entry names, then the enabled ACPI.Add entries' files
// of the ACPI folder beside the configuration, in their order (a DSDT among them in the
// firmware's DSDT's place).
// Clover: ACPI/patched/DSDT.aml (or ACPI.DSDT.Name) in place of the firmware's DSDT when present,
// the firmware's SSDTs less those ACPI.DropTables names (all of them with ACPI.SSDT.DropOem),
// ACPI.DSDT.Patches not Disabled applied to the DSDT and the SSDTs (Count, Skip; TgtBridge: within
// the Devices of that name, as iasl's listing places them), then the tables of ACPI/patched:
// those ACPI.SortedOrder lists, in its order, or without one every .aml there in natural order
// (names starting with "." left out); ACPI.DisabledAML left out either way.
namespace EfiLoad {

struct Tables {
    QString error;     // "" when the configuration could be followed
    QStringList files; // the tables to load, DSDT first, written into the folder given
    QStringList names; // what each one is: "firmware DSDT.aml", "ACPI/SSDT-EC.aml", ...
};

// The tables of the firmware folder (its .aml files of signature DSDT or SSDT) and of the EFI
// under the configuration, as the boot loader of its kind hands them on, written into `into`.
Tables openCore(const QString &config, const QString &firmwareDir, const QString &into);
Tables clover(const QString &config, const QString &firmwareDir, const QString &into);

struct Loaded {
    QString error; // acpiexec did not run to its end
    // The interpreter's errors while the tables load and initialise (a name created twice, one
    // not found), without addresses and source locations, in the order printed.
    QStringList errors;
    QString output;
};

// A declaration of a table as iasl's own listing ("-dl -l") shows it, with the offset of the AML
// that follows it: Scope, Device, Method, Processor, ThermalZone, PowerResource, Name, and Field
// (by its region's path).
struct ListedObject {
    QString path;    // "\\_SB.PCI0.LPCB", each segment without its padding
    QString keyword; // "Device", ...
    qint64 offset = -1;
};
QList<ListedObject> objectsOf(const QByteArray &table, QString *error);

// acpiexec loads the tables and initialises the namespace.
Loaded load(const Tables &tables);
// The errors of `loaded` that `baseline` does not show.
QStringList newErrors(const Loaded &loaded, const Loaded &baseline);

// The methods of the namespace once the tables are loaded, by path, with the number of arguments
// each takes (the interpreter's own, \_OSI and \_TI, left out); empty with `error` set when
// acpiexec did not run to its end.
QMap<QString, int> methods(const Tables &tables, QString *error);

// Each method evaluated once the tables are loaded, with zeros for its arguments: "" when it
// returned, else the status it failed with ("AE_NOT_FOUND", or "not run" when acpiexec stopped
// before it). With darwin, acpiexec answers _OSI ("Darwin") as macOS does, from before the first.
QMap<QString, QString> evaluate(const Tables &tables, const QMap<QString, int> &methods, QString *error,
                               bool darwin = false);

} // namespace EfiLoad
