#pragma once

#include <QString>

// One object of the battery engine's namespace index: what the loaded tables declare (confidence
// 2) or only name in an External line (confidence 1).
struct BatteryNamespaceObject {
    QString path;       // normalised absolute path: "\" + upper-case segments without trailing "_"
    QString type;       // canonical object type keyword ("MethodObj", "FieldUnitObj", ...)
    int confidence = 2; // 2 declared or inventoried, 1 known from an External line only

    bool operator==(const BatteryNamespaceObject &) const = default;
};
