#pragma once

#include <QString>

// A byte-level rename applied to a firmware DSDT that iasl cannot decompile because it holds two
// objects of the same name; the boot loader gets the same rename as a DSDT patch.
struct PrePatch {
    QString prePatch; // short title
    QString comment;  // the patch comment
    QString find;     // AML bytes, upper-case hex, two digits a byte
    QString replace;  // same length as find; differs inside one 4-character name

    bool operator==(const PrePatch &) const = default;
};
