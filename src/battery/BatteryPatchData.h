#pragma once

#include "acpi/AcpiTableRecord.h"
#include "acpi/PatchEntries.h"
#include "battery/BatteryDependencyTable.h"
#include "battery/OrderedMap.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A battery method body that cannot be converted; the message names the method and the reason.
class BatteryTransformError : public std::runtime_error {
public:
    explicit BatteryTransformError(const QString &message) : std::runtime_error(message.toStdString()) {}

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// A firmware construct the battery table cannot be made for safely; the message names it. The
// action stops with it as a warning and writes nothing.
class BatteryPatchStop : public std::runtime_error {
public:
    explicit BatteryPatchStop(const QString &message) : std::runtime_error(message.toStdString()) {}

    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// One Mutex declaration of a loaded table.
struct BatteryMutexDeclaration {
    QString path; // normalised (\_SB.PCI0.LPCB.EC0.ECMX)
    QString name; // as listed, upper-cased
    int level = 0;
    QString text; // the declaring line, trimmed
    AcpiTableRecordPtr table;
};

// What the battery table needs besides its text.
struct BatteryPatchData {
    QList<PatchSpec> patches;                      // mutex patches first, then renames
    OrderedMap<QString> renames;                   // NAME -> new name
    OrderedMap<BatteryPatchMethod> renamedMethods; // new name -> method to patch
    QStringList externals;                         // External lines, sorted
    OrderedMap<QString> wrappers;                  // wrapper key -> wrapper text
};
