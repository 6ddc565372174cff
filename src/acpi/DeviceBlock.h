#pragma once

#include "acpi/DeviceInventory.h"

#include <QString>
#include <QStringList>

// Reading what a device block of a listing declares at its own level, by counting braces.
namespace DeviceBlock {

// The line that closes the brace block opened at or after `from`: counting "{" and "}" in order,
// the first "}" met while at most one brace is open; the block's last line when none closes.
int matchingBraceLine(const QStringList &lines, int from);

// The inventory of a device block (lines as the device's scope gives them, comments cut): its
// Name, Method, OperationRegion, Field and child Device declarations at the device's own level.
DeviceInventory inventory(const QStringList &block, const QString &device);

// The lines between the first "{" and the last "}" of each field text, trimmed, empty ones left
// out; stops at the first field text without such a pair and returns what it has.
QStringList fieldUnitLines(const QStringList &fields);

// True when the object declared on listing line `line` stands in a PowerResource or ThermalZone
// block below the nearest Device, Scope, Method or Processor around it. The namespace index
// records such objects under that enclosing object (those blocks add no path segment), but they
// belong to the power resource or thermal zone: a PowerResource's _STA is no _STA of the device.
bool inPowerResourceOrThermalZone(const QStringList &lines, int line);

} // namespace DeviceBlock
