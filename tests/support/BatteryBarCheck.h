#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The battery check of the bar, the parts that need no process: acpiexec's namespace dump read into
// objects, and the probe table that seeds the embedded-controller space through the firmware's own
// wide fields and reads and writes them back through the battery table's byte helpers.

// The byte helpers a battery table declares, told by what they are rather than by their names
// (which give way to the firmware's): each one-byte accessor (a region RREG or WREG at Arg0) and
// the buffer method declared right after it, per address space; and the integer assembler.
struct BarBatteryHelpers {
    QString toInteger = QStringLiteral("B2IN");
    QString readEc = QStringLiteral("RECB");
    QString writeEc = QStringLiteral("WECB");
    QString readMemory = QStringLiteral("RMCB");
    QString writeMemory = QStringLiteral("WMCB");
    QStringList oneByte; // the one-byte accessors found

    [[nodiscard]] QString read(bool memory) const { return memory ? readMemory : readEc; }
    [[nodiscard]] QString write(bool memory) const { return memory ? writeMemory : writeEc; }
    // Every helper name, the accessors included.
    [[nodiscard]] QStringList names() const;
};

// One object of acpiexec's "namespace" output.
struct BarNamespaceObject {
    QString path;   // \_SB.PCI0.LPCB.EC0.B1DC
    QString type;   // as acpiexec names it: Device, Method, Region, RegionField, Integer, ...
    QString detail; // the rest of its line
};

// An embedded-controller field wider than 8 bits, as the firmware declares it.
struct BarWideField {
    QString path;
    QString space;       // EmbeddedControl or SystemMemory
    quint64 address = 0; // the byte of the region's space where the field starts
    int bitOffset = 0;   // from the region's start
    int bitLength = 0;
    QString readHelper;  // the battery table's read helper (RECB/RMCB) that serves the field ("" when none)
    QString writeHelper; // its write helper (WECB/WMCB)
};

struct BarBatteryProbe {
    QStringList batteries;  // battery device paths (PNP0C0A)
    QStringList compared;   // evaluations that must give the same value with and without Darwin
    QStringList darwinOnly; // evaluations of the merged device, on macOS only
    QList<BarWideField> fields;
    QString asl;        // the probe table; empty when there is no wide field to seed
    QString seedMethod; // evaluated first in both runs
    // Methods returning Package {helper's value, firmware field's value}: read back (seeded value
    // through the read helper) and write back (a value written by the write helper, through the field).
    QStringList readProbes;
    QStringList writeProbes;
    // One method that runs the read probes and then the write probes in that order and returns
    // their packages in one package: acpiexec takes at most 1023 characters of batch commands,
    // too few for an evaluate per probe on a machine with many wide fields. "" without probes.
    QString allProbes;
    QStringList notes;
};

// A name a battery table uses, with the scope the interpreter looks it up from.
struct BarNameUse {
    QString scope;     // the path of the method that uses it, or the scope around a Scope line
    QString reference; // as written
    bool call = false;

    bool operator==(const BarNameUse &) const = default;
};

// The check of a battery table's names against the namespace acpiexec shows with the patched
// firmware and the new tables loaded, resolved by ACPI's search rules (a single name segment from
// the scope up to the root, a call reaching the first method; a path of several segments or with
// a prefix names one place), independently of the program's own resolver.
struct BarNameReport {
    QStringList faults;     // one readable line per use that does not name what it should
    QStringList unresolved; // absolute paths the firmware's own code cannot reach either
    int checked = 0;        // uses looked at
};

namespace BatteryBarCheck {

QList<BarNamespaceObject> parseNamespace(const QString &acpiexecOutput);
// The helpers of a battery table's source (the defaults for what the source does not declare).
BarBatteryHelpers helpersOf(const QString &tableSource);
BarBatteryProbe makeProbe(const QList<BarNamespaceObject> &objects, const BarBatteryHelpers &helpers = {});
// The two elements of a probe's package are equal integers; false with the reason otherwise.
bool probeAgrees(const QString &value, QString *reason);
// The value of allProbes split into the values of its probes (each as acpiexec prints a package of
// two elements); fewer than expected when the value is not such a package.
QStringList splitProbes(const QString &value);

// The names the table's methods use and the targets of its Scope lines. Left out: names in strings
// and comments, External lines, ASL words, what a method declares itself (Name, Create...Field,
// OperationRegion, Mutex, Event, the units of its field lists), and what a CondRefOf of the method
// asks about (throughout that method: the object may well be missing).
QList<BarNameUse> namesUsed(const QString &source);
// Each use must name an object. An absolute path that names none passes only when `log` names it
// and no object of its last name segment lies on the search path from its scope, where the
// firmware's own code would have found it. A use that names an object in a scope on its search
// path must not pass a nearer object of that name (for a call: a nearer method).
BarNameReport checkNames(const QList<BarNamespaceObject> &objects, const QList<BarNameUse> &uses,
                         const QStringList &log);

} // namespace BatteryBarCheck
