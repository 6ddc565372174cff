#pragma once

#include <QString>

// One method found by DSDT::getMethodInfo: its declaration as the listing gives it.
struct MethodInfo {
    // "Method (" + name + ", " + argument count + ", " + flags + ")"; the sync level, when the
    // listing declares one, stands as a fourth value: "Method (_PTS, 1, Serialized, 4)".
    QString declaration;
    int lineIndex = 0;     // the declaring line in the record's lines
    QString name;          // last path segment, upper-case
    int argumentCount = 0; // 0 to 7
    QString flags;         // "NotSerialized" or "Serialized", as written
    int syncLevel = 0;     // 0 to 15; 0 when the listing declares none

    bool operator==(const MethodInfo &) const = default;
};
