#pragma once

#include "acpi/PlistValue.h"

#include <QJsonValue>
#include <QString>

// python3's standard plistlib as an independent reader of the property lists the program writes.
// Both sides are brought to one JSON form that keeps every value's kind and the key order:
// {"dict": [[key, value], ...]}, {"array": [...]}, {"string": s}, {"integer": "decimal"},
// {"real": "%.17g"}, {"boolean": b}, {"data": base64}, {"date": "YYYY-MM-DDTHH:MM:SS"} (UTC).
namespace PlistlibCheck {

// The file as plistlib reads it; an undefined value after *error has been set.
QJsonValue load(const QString &path, QString *error);
// The same form of one of our values.
QJsonValue canonical(const PlistValue &value);

} // namespace PlistlibCheck
