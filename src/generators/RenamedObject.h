#pragma once

#include <QString>

// A firmware object that a byte patch renamed (its _STA to XSTA, say), so that a generated table
// can declare an object of the old name and still hand other systems the firmware's own result.
struct RenamedObject {
    QString parent;                               // the object's scope, in any written form
    QString name = QStringLiteral("XSTA");        // its name after the rename
    bool isMethod = true;                         // a Method (called), else a Name (read)
    QString valueType = QStringLiteral("IntObj"); // External type of a Name: IntObj (_STA), BuffObj (_CRS)

    // The renamed object's path: the parent cleaned up as every path written into ASL, "." and name.
    [[nodiscard]] QString path() const;
    // "MethodObj" for a method, else valueType ([[sta_type]] / [[type]] of the templates).
    [[nodiscard]] QString externalType() const;
    // " ()" for a method, "" for a name ([[called]] / [[method]] of the templates).
    [[nodiscard]] QString callSuffix() const;
    // How the new table reads its result: "<path> ()" or "<path>".
    [[nodiscard]] QString reference() const;
    // "External (<path>, <type>)".
    [[nodiscard]] QString external() const;
};
